#pragma once
// Tabbed containers on a loaded scene with the standard behaviours: the page that is shown, the header that
// is marked, the links the tabs behaviour writes, keys and clicks through the scene's queue.
#include "../controls/controlsFixture.h"
#include <veGUI/renderElem.h>
#include <string>

namespace vegui_test
{
enum : int
{
  KEY_HOME = 199,
  KEY_UP = 200,
  KEY_LEFT = 203,
  KEY_RIGHT = 205,
  KEY_END = 207,
  KEY_DOWN = 208,
};

struct TabsFixture : ControlsFixture
{
  // Which of the pages are shown, as a string of '1' and '0' ("010": the second one).
  std::string shown(std::initializer_list<const char *> ids)
  {
    h->frame(0.f); // the style pass turns "display" into the hidden flag; no time passes
    std::string r;
    for (const char *id : ids)
    {
      Object *o = h->byId(id);
      r += o && !o->props.getProp(PROPID_DISPLAY) && !(o->stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE)) ? '1' : '0';
    }
    return r;
  }
  std::string marked(std::initializer_list<const char *> ids)
  {
    std::string r;
    for (const char *id : ids)
    {
      const char *s = h->byId(id)->props.getProp(PROPID_SELECTED);
      r += s && *s ? '1' : '0';
    }
    return r;
  }
  int64_t st(const char *id, int pid, int64_t def = -99) { return h->byId(id)->stProps.getProp(pid, def); }
  // The listener's "select" events, as the ids of their objects.
  std::vector<std::string> selects()
  {
    std::vector<std::string> r;
    for (auto &e : events)
      if (e.first == EVENT_SELECT)
      {
        Object *o = h->byUid(e.second);
        const char *id = o ? o->props.getProp(PROPID_ID) : nullptr;
        r.push_back(id ? id : "?");
      }
    return r;
  }
  // Keys go to the focused object and the strip takes them, as when it holds the focus.
  void tap(int k)
  {
    if (Object *s = h->byId("s"))
      h->scene->focusedObj = s;
    key(k, true);
    key(k, false);
  }
  std::string valueOf(const char *id)
  {
    const char *v = nullptr;
    if (!get_value_str(h->byId(id), &v))
      return "(none)";
    return v ? v : "(null)";
  }
};
} // namespace vegui_test
