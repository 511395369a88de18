// A list under real X input on an X server of the program's own: XTest clicks and xdotool keys reach a
// loaded scene through the mouse and keyboard drivers; "itemSel", the "selected" marks, the parent's spy and
// the listener show what the list did.
#include "../support/spyBehaviour.h"
#include "../support/x11Scene.h"
#include "sceneMsgLine.h"
#include <veGUI/factoryRendElem.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiKeyboard.h>
#include <humanInput/hiMouse.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <d3dDouble.h>
#include <driverLikeWindow.h>
#include <vestaTest/privateXServer.h>

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <functional>
#include <stdlib.h>
#include <string>

namespace vegui_test
{
namespace
{
using Lines = std::vector<std::string>;

// The items stack downwards from y 20, so i2, the disabled one, covers y 60 to 80. The parent "p"
// carries the spy behaviour, which logs the notifications the list sends up.
const char *const scene_text = R"(
box{ id:t="p" position:t="absolute" pos:t="0, 0" size:t="256, 256" behaviour:t="spy"
  box{ id:t="lb" behaviour:t="select" position:t="absolute" pos:t="20, 20"
    box{ id:t="i0" size:t="100, 20" text:t="zero" }
    box{ id:t="i1" size:t="100, 20" text:t="one" }
    box{ id:t="i2" size:t="100, 20" text:t="two" enable:t="no" }
    box{ id:t="i3" size:t="100, 20" text:t="three" }
    box{ id:t="i4" size:t="100, 20" text:t="four" } } }
)";
const char *const css_text = "#lb { shortcutDown: Down; shortcutUp: Up; shortcutLeft: Left; shortcutRight: Right; "
                               "shortcutActivate: Enter; shortcutCancel: Esc; }\n";

struct ListBoxX11 : X11SceneTest
{
  SpyLog log;
  std::unique_ptr<SpyBehaviour> spy;

  // Only the list: the whole standard set brings text measuring and the real driver.
  void registerBehaviours() override
  {
    register_std_behaviour_list_box();
    // The fixture owns the spy while the registry is handed a raw pointer. In loadScene the old
    // scene is destroyed and the registries are reset before this runs, so nothing there still
    // uses the previous spy when it is freed.
    spy.reset(new SpyBehaviour("spy", &log, 0, {{"receiveEvent", 0}}));
    register_test_behaviour("spy", spy.get());
  }
  const char *sceneText() override { return scene_text; }
  const char *sceneCss() override { return css_text; }
  // A fresh scene per case, with the list focused.
  void loadScene() override
  {
    // The host's pointer is cleared before the scene it points to is destroyed, and is set again
    // only once the new scene is loaded and focused.
    host.scene = nullptr;
    h.reset();
    h.reset(new SceneHarness);
    reset_test_registries();
    if (IRenderElemFactory::getReNameId("root") < 0)
      register_test_rendelem_type("root", []() -> IRenderElem * { return new LayoutElem; });
    registerBehaviours();
    register_device_keyboard();
    init_scene_events();
    ASSERT_TRUE(h->load(scene_text, css_text));
    for (int i = 0; i < 3; i++)
      h->frame();
    // Focus is needed for the keys to reach the list. Focusing and loading may raise events
    // themselves, so both logs are emptied at the end and a case sees only what its own input
    // caused.
    h->scene->selectTrg(h->byId("lb"), false, false);
    h->frame();
    host.scene = h->scene.get();
    h->events.clear();
    log.take();
  }
  void button(int x, int y, bool down)
  {
    // The pointer moves first, since a button event takes place wherever the pointer is; screen -1
    // means the screen it is on now. XSync makes the server process the requests before settle and
    // the frame let the scene see them. Press and release thus land in separate frames.
    XTestFakeMotionEvent(peer, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(peer, Button1, down ? True : False, CurrentTime);
    XSync(peer, False);
    settle();
    h->frame();
  }
  void click(int x, int y)
  {
    button(x, y, true);
    button(x, y, false);
  }
  void xkey(const char *name)
  {
    // xdotool takes X keysym names, so the cases say "Return" and "Escape" where the style sheet
    // says "Enter" and "Esc".
    std::string cmd = std::string("xdotool key ") + name;
    ASSERT_EQ(system(cmd.c_str()), 0);
    settle();
    h->frame();
  }
  Object *lb() { return h->byId("lb"); }
  int sel() { return (int)lb()->stProps.getProp(PROPID_ITEM_SEL, -1); }
  // One digit per child in order: "01000" means that only i1 carries the "selected" property. It
  // is compared next to sel() because the index and the marks are separate state that must agree.
  std::string marks()
  {
    std::string s;
    for (Object *c : lb()->children)
      s += c->props.getProp(PROPID_SELECTED) ? "1" : "0";
    return s;
  }
  Lines heard()
  {
    Lines r;
    for (const UserEventRec &e : h->events)
    {
      // Hover, enter, leave and focus events depend on where the pointer happened to be before the
      // case, so they are left out of the comparison.
      if (e.ev == EVENT_HOVER || e.ev == EVENT_UNHOVER || e.ev == EVENT_MOUSE_ENTER || e.ev == EVENT_MOUSE_LEAVE ||
          e.ev == EVENT_SET_FOCUS)
        continue;
      Object *o = h->byUid(e.uid);
      const char *name = get_event_name_by_id(e.ev);
      r.push_back((name ? std::string(name) : std::to_string(e.ev)) + "@" + (o ? spy_id(o) : "?"));
    }
    return r;
  }
  Lines parentHeard() { return only_slots(log.take(), {"receiveEvent"}); }
};

// Item i's centre: items are 100 x 20 from (20, 20) down.
int cy(int i) { return 30 + 20 * i; }

TEST_F(ListBoxX11, InputTable)
{
  if (system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no xdotool";
  // A start of -1 leaves the list without a selection. The parent column holds what the spy
  // received and the listener column what heard() returns; the two differ, as a key that moves the
  // selection reaches the listener as "select" but gives the parent nothing.
  struct Case
  {
    const char *what;
    int start;
    std::function<void(ListBoxX11 &)> input;
    int itemSel;
    const char *marks;
    Lines parent, listener;
  } cases[] = {
    {"click", -1, [](ListBoxX11 &t) { t.click(60, cy(1)); }, 1, "01000", {"spy.receiveEvent(p, 0, lb, 1)"},
      {"select@lb", "click@lb"}},
    {"click on the disabled item", 0, [](ListBoxX11 &t) { t.click(60, cy(2)); }, 0, "10000", {}, {}},
    {"press on one item, release on another", -1,
      [](ListBoxX11 &t) {
        // Press and release fall on different enabled items, y 30 and y 90, so this must count as
        // no click at all.
        t.button(60, cy(0), true);
        t.button(60, cy(3), false);
      },
      -1, "00000", {}, {}},
    {"double click", -1,
      [](ListBoxX11 &t) {
        // The second click replaces "click" with "dbl_click" for the listener, and the parent gets
        // event 16 after event 0.
        t.click(60, cy(3));
        t.click(60, cy(3));
      },
      3, "00010", {"spy.receiveEvent(p, 0, lb, 1)", "spy.receiveEvent(p, 16, lb, 1)"},
      {"select@lb", "click@lb", "dbl_click@lb"}},
    {"down from none", -1, [](ListBoxX11 &t) { t.xkey("Down"); }, 0, "10000", {}, {"select@lb"}},
    {"down over the disabled item", 1, [](ListBoxX11 &t) { t.xkey("Down"); }, 3, "00010", {}, {"select@lb"}},
    {"down past the last", 4, [](ListBoxX11 &t) { t.xkey("Down"); }, 4, "00001", {}, {"wrap_down@lb"}},
    {"right on a vertical list", 1, [](ListBoxX11 &t) { t.xkey("Right"); }, 1, "01000", {}, {"wrap_right@lb"}},
    {"up from none", -1, [](ListBoxX11 &t) { t.xkey("Up"); }, 4, "00001", {}, {"select@lb"}},
    {"home", 3, [](ListBoxX11 &t) { t.xkey("Home"); }, 0, "10000", {}, {"select@lb"}},
    {"end", 0, [](ListBoxX11 &t) { t.xkey("End"); }, 4, "00001", {}, {"select@lb"}},
    {"activate", 1, [](ListBoxX11 &t) { t.xkey("Return"); }, 1, "01000", {}, {"select@lb", "dbl_click@lb"}},
    {"cancel", 1, [](ListBoxX11 &t) { t.xkey("Escape"); }, 1, "01000", {"spy.receiveEvent(p, 10, lb, 1)"},
      {"cancel_edit@lb"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    clock_now += 10000; // no double click across cases
    loadScene();
    if (c.start >= 0)
    {
      // The starting selection is written straight into both the index and the mark, after the
      // logs were emptied. No selection event is raised, so nothing of the preparation shows up in
      // the expected lists.
      lb()->stProps.setProp(PROPID_ITEM_SEL, c.start);
      lb()->children[c.start]->props.setProp(PROPID_SELECTED, BSID_yes);
    }
    c.input(*this);
    EXPECT_EQ(sel(), c.itemSel);
    EXPECT_EQ(marks(), c.marks);
    EXPECT_EQ(parentHeard(), c.parent);
    EXPECT_EQ(heard(), c.listener);
  }
}
} // namespace
} // namespace vegui_test
