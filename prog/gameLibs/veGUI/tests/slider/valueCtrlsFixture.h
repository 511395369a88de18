#pragma once
// The slider, spin, progress and radio behaviours on a scene of the standard set, with fake elements whose
// boxes the test sets: "fakeTrack" for tracks and bars, "fakeKnob" for slider buttons.
#include "../controls/controlsFixture.h"
#include "../support/fakeRenderElem.h"
#include <veGUI/renderElem.h>
#include <veGUI/gamepadCursor.h>

#include <array>
#include <string>
#include <vector>

namespace vegui_test
{
struct ValueCtrlsFixture : ControlsFixture
{
  void SetUp() override
  {
    ControlsFixture::SetUp();
    registerFakes();
  }
  void registerFakes()
  {
    register_fake_render_elem("fakeTrack");
    register_fake_render_elem("fakeKnob");
  }
  void load(const char *blk, const char *css = "sliderButton { re-type: fakeKnob; }")
  {
    ASSERT_TRUE(h->load(blk, css));
    h->frame();
  }
  Object *obj(const char *id) { return h->byId(id); }
  static FakeRenderElem *fake(Object *o) { return o ? dynamic_cast<FakeRenderElem *>(o->rendElem) : nullptr; }
  // Sets the track box and, when the object has a button with a fake element, the button's size; then lays out.
  void setTrack(const char *id, int x, int y, int w, int h_, int bw = 10, int bh = 10)
  {
    Object *o = obj(id);
    ASSERT_NE(fake(o), nullptr) << id;
    fake(o)->setBox(x, y, w, h_);
    if (!o->children.empty())
      if (FakeRenderElem *b = fake(o->children.back()))
        b->setBox(0, 0, bw, bh);
    h->scene->markChanged();
    h->frame();
  }
  static int var(Object *o) { return (int)o->stProps.getProp(PROPID_VAR, -999); }
  static std::string raw(Object *o, int pid)
  {
    const char *v = o->props.getProp(pid);
    return v ? v : "<none>";
  }
  static std::string fin(Object *o, int pid)
  {
    const char *v = o->finalProps.getProp(pid);
    return v ? v : "<none>";
  }
  // The listener's value events (change, end, cancel, wraps) of one object, in order.
  std::vector<int> eventsOf(Object *o, int init = -1)
  {
    std::vector<int> r;
    for (const UserEventRec &e : h->events)
      if (e.uid == o->uid && (init < 0 || e.init == init) &&
          (e.ev == EVENT_CHANGE_VALUE || e.ev == EVENT_END_EDIT || e.ev == EVENT_CANCEL_EDIT ||
            (e.ev >= EVENT_WRAP_UP && e.ev <= EVENT_WRAP_RIGHT)))
        r.push_back(e.ev);
    return r;
  }
  int countOf(Object *o, int ev)
  {
    int n = 0;
    for (int e : eventsOf(o))
      n += e == ev;
    return n;
  }
};

// Records the fill handed to a child (event 37) and answers as told.
struct FillChild : TestBehaviour
{
  std::vector<std::array<float, 3>> got;
  int answer = 0;
  FillChild() { overriddenSlots = BHV_SLOT_RECEIVE_EVENT; }
  int receiveEvent(Object *, int ev, Object *, void *data, InitializerType init) override
  {
    if (ev != 37 || !data || init != INITIALIZER_INTERNAL_EVENT)
      return 0;
    const float *f = (const float *)data;
    got.push_back({f[0], f[1], f[2]});
    return answer;
  }
};
} // namespace vegui_test
