#pragma once
// The standard behaviours on a scene of the harness, with a spy on the parent that hears the events its
// children send, a listener hook that may act on events (delete the sender), input through the scene's queue
// and a clock that the test can stop, so that a second click is or is not a double click.
#include "../support/sceneHarness.h"
#include "../support/spyBehaviour.h"
#include "sceneMsgLine.h"
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiUtils.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>
#include <vestaTest/checkCapture.h>
#include <kernel/vestaTime.h>
#include <vestaTest/inputDoubles.h>
#include <humanInput/hiGlobals.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <utility>

namespace vegui_test
{
using Lines = std::vector<std::string>;
using Listener = std::function<void(int ev, Object *obj, void *data)>;

struct ListeningHarness : SceneHarness
{
  Listener *hook = nullptr;
  std::vector<std::pair<int, unsigned>> *seen = nullptr;
  bool onGuiEvent(int ev, Object *obj, void *data, InitializerType init) override
  {
    SceneHarness::onGuiEvent(ev, obj, data, init);
    if (seen)
      seen->push_back({ev, obj ? obj->uid : 0u});
    if (hook && *hook)
      (*hook)(ev, obj, data);
    return true;
  }
};

inline int &controls_clock()
{
  static int t = 100000;
  return t;
}
inline int controls_clock_now() { return controls_clock(); }

inline size_t count_text(const Lines &l, const char *text) { return (size_t)std::count(l.begin(), l.end(), std::string(text)); }

struct ControlsFixture : testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  SpyLog log;
  std::unique_ptr<SpyBehaviour> spy;
  std::unique_ptr<ListeningHarness> h;
  Listener listener;
  std::vector<std::pair<int, unsigned>> events; // (event, uid) as the listener heard them
  bool clockFrozen = false;
  // Key names come from the keyboard driver's first device; the special names (Space, F1..) need one.
  vesta_test::FakeKeyboardDrv<> kbd{1};
  HumanInput::IGenKeyboardClassDrv *prevKbd = nullptr;

  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    spy.reset(new SpyBehaviour("spy", &log, 0, {{"receiveEvent", 0}}));
    input_clock_msec = &controls_clock_now;
    prevKbd = global_cls_drv_kbd;
    global_cls_drv_kbd = &kbd;
    register_device_keyboard();
    newHarness();
  }
  void TearDown() override
  {
    if (h)
    {
      for (int b = 0; b < 3; b++) // the held-button mask is process-wide
        h->scene->onMouseEvent(IEV_MOUSE_UP, b, 255, 255, 0);
      h->frame();
    }
    listener = nullptr;
    clear_devices();
    reset_hotkeys();
    h.reset();
    AccessKey::resetState();
    global_cls_drv_kbd = prevKbd;
    reset_test_registries();
    input_clock_msec = &get_time_msec;
    hooks.restore();
  }
  // The harness starts the property names anew, so the behaviours register after it and cache new ids.
  void newHarness()
  {
    h.reset();
    reset_test_registries();
    h.reset(new ListeningHarness);
    // Bound after "root", so that no element counts as the "transparent" type: the scene resolves that name
    // once and would take "root" for an unknown one.
    if (IRenderElemFactory::getReNameId("transparent") < 0)
      register_test_rendelem_type("transparent", []() -> IRenderElem * { return new LayoutElem; });
    h->hook = &listener;
    h->seen = &events;
    // Objects take the input that reaches them, as the items of a popup do in the launcher's scenes.
    h->scene->isObjectsInputTransparent = false;
    register_all_std_behaviours();
    register_test_behaviour("spy", spy.get());
  }
  void clear()
  {
    events.clear();
    h->events.clear();
    h->messages.clear();
    log.take();
  }

  void press(int x, int y, int btn = 0)
  {
    if (!clockFrozen)
      controls_clock() += 1000;
    h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, (short)x, (short)y, 0);
    h->scene->onMouseEvent(IEV_MOUSE_DOWN, btn, (short)x, (short)y, 1 << btn);
    h->frame();
  }
  void release(int x, int y, int btn = 0)
  {
    h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, (short)x, (short)y, 1 << btn);
    h->scene->onMouseEvent(IEV_MOUSE_UP, btn, (short)x, (short)y, 0);
    h->frame();
  }
  void click(int x, int y, int btn = 0)
  {
    press(x, y, btn);
    release(x, y, btn);
  }
  void key(int k, bool down)
  {
    h->scene->onKbdEvent(down ? IEV_KBD_DOWN : IEV_KBD_UP, k, 0, 0);
    h->frame();
  }

  // The listener's events without those of hover and focus.
  std::vector<std::pair<int, unsigned>> buttonEvents()
  {
    std::vector<std::pair<int, unsigned>> r;
    for (auto &e : events)
      if (e.first != EVENT_HOVER && e.first != EVENT_UNHOVER && e.first != EVENT_MOUSE_ENTER &&
          e.first != EVENT_MOUSE_LEAVE && e.first != EVENT_SET_FOCUS)
        r.push_back(e);
    return r;
  }
  std::vector<int> listenerEvents(const char *id)
  {
    std::vector<int> r;
    unsigned uid = h->uid(id);
    for (auto &e : buttonEvents())
      if (e.second == uid)
        r.push_back(e.first);
    return r;
  }
  Lines parentEvents() { return only_slots(log.take(), {"receiveEvent"}); }
  bool pushedBit(const char *id)
  {
    Object *o = h->byId(id);
    return o && (o->stProps.stFlags2 & 0x40000000u);
  }
  bool checkedBit(const char *id)
  {
    Object *o = h->byId(id);
    return o && (o->stProps.stFlags2 & 0x10000000u);
  }
  static IBehaviour *bhv(const char *name) { return get_gui_behaviour(get_gui_behaviour_id(name)); }
  bool hiddenFlag(const char *id)
  {
    Object *o = h->byId(id);
    return o && (o->stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE));
  }
};
} // namespace vegui_test
