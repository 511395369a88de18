// Push buttons under real X input on an X server of the program's own: XTest presses, releases, double
// clicks, the right button and a held Space with the server's autorepeat reach a loaded scene through the
// mouse and keyboard drivers; the parent's spy and the listener show what the buttons sent.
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
#include <string>

namespace vegui_test
{
namespace
{
using Lines = std::vector<std::string>;

constexpr int TAB = 15;

// A Tab that no object takes moves the focus, as a host does.
struct TabHarness : SceneHarness
{
  void onKbdCallback(InputEvent ev, int key, int shifts, wchar_t ch) override
  {
    SceneHarness::onKbdCallback(ev, key, shifts, ch);
    if (ev == IEV_KBD_DOWN && key == TAB)
      scene->selectNextTrg(false);
  }
};

// b and b2 are tab stops; p's spy hears what they send.
const char *const scene_text = R"(
box{ id:t="p" position:t="absolute" pos:t="0, 0" size:t="256, 256" behaviour:t="spy"
  box{ id:t="b" name:t="ok" up:t="u1" position:t="absolute" pos:t="20, 20" size:t="80, 40" tabStop:t="yes"
    behaviour:t="button" }
  box{ id:t="b2" name:t="two" up:t="u2" position:t="absolute" pos:t="120, 20" size:t="80, 40" tabStop:t="yes"
    behaviour:t="button" }
}
)";

struct ButtonX11 : X11SceneTest
{
  SpyLog log;
  std::unique_ptr<SpyBehaviour> spy;

  // Only the button: the whole standard set brings text measuring, and with it the real driver, which this
  // program replaces with the recording double.
  void registerBehaviours() override
  {
    register_std_behaviour_button();
    spy.reset(new SpyBehaviour("spy", &log, 0, {{"receiveEvent", 0}}));
    register_test_behaviour("spy", spy.get());
  }
  const char *sceneText() override { return scene_text; }
  const char *sceneCss() override { return ""; }
  void loadScene() override
  {
    host.scene = nullptr;
    h.reset();
    h.reset(new TabHarness); // starts the property names: the behaviours register after it
    reset_test_registries();
    if (IRenderElemFactory::getReNameId("root") < 0)
      register_test_rendelem_type("root", []() -> IRenderElem * { return new LayoutElem; });
    if (IRenderElemFactory::getReNameId("transparent") < 0)
      register_test_rendelem_type("transparent", []() -> IRenderElem * { return new LayoutElem; });
    registerBehaviours();
    register_device_keyboard();
    h->scene->isObjectsInputTransparent = false;
    ASSERT_TRUE(h->load(scene_text));
    host.scene = h->scene.get();
    h->events.clear();
    log.take();
  }
  void TearDown() override
  {
    if (peer)
      XAutoRepeatOff(peer);
    X11SceneTest::TearDown();
  }
  // Settled after each: the driver reports a button with the pointer position it has read by then.
  void button(int x, int y, unsigned b, bool down)
  {
    XTestFakeMotionEvent(peer, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(peer, b, down ? True : False, CurrentTime);
    XSync(peer, False);
    settle();
  }
  void run(const std::function<void()> &input)
  {
    input();
    settle();
    h->frame();
  }
  // The listener's button events (hover and focus left out) as "event@id".
  Lines heard()
  {
    Lines r;
    for (const UserEventRec &e : h->events)
    {
      if (e.ev == EVENT_HOVER || e.ev == EVENT_UNHOVER || e.ev == EVENT_MOUSE_ENTER || e.ev == EVENT_MOUSE_LEAVE ||
          e.ev == EVENT_SET_FOCUS)
        continue;
      Object *o = h->byUid(e.uid);
      r.push_back(std::to_string(e.ev) + "@" + (o ? spy_id(o) : "?"));
    }
    h->events.clear();
    return r;
  }
  Lines parentHeard() { return only_slots(log.take(), {"receiveEvent"}); }
};

TEST_F(ButtonX11, MouseEdges)
{
  struct Case
  {
    const char *what;
    std::function<void(ButtonX11 &)> input;
    Lines listener, parent;
  } cases[] = {
    {"press and release inside",
      [](ButtonX11 &t) {
        t.button(40, 40, Button1, true);
        t.button(40, 40, Button1, false);
      },
      {"2@b", "0@b"}, {"spy.receiveEvent(p, 2, b, 1)", "spy.receiveEvent(p, 0, b, 1)"}},
    {"press inside, release outside",
      [](ButtonX11 &t) {
        t.button(40, 40, Button1, true);
        t.button(230, 200, Button1, false);
      },
      {"2@b"}, {"spy.receiveEvent(p, 2, b, 1)"}},
    {"a double click",
      [](ButtonX11 &t) {
        for (int i = 0; i < 2; i++)
        {
          t.button(40, 40, Button1, true);
          t.button(40, 40, Button1, false);
        }
      },
      {"2@b", "0@b", "2@b", "16@b"},
      {"spy.receiveEvent(p, 2, b, 1)", "spy.receiveEvent(p, 0, b, 1)", "spy.receiveEvent(p, 2, b, 1)",
        "spy.receiveEvent(p, 16, b, 1)"}},
    {"right button inside",
      [](ButtonX11 &t) {
        t.button(40, 40, Button3, true);
        t.button(40, 40, Button3, false);
      },
      {"15@b"}, {"spy.receiveEvent(p, 15, b, 1)"}},
    {"right button released outside",
      [](ButtonX11 &t) {
        t.button(40, 40, Button3, true);
        t.button(230, 200, Button3, false);
      },
      {}, {}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    clock_now += 100000;
    run([&] { c.input(*this); });
    EXPECT_EQ(heard(), c.listener);
    EXPECT_EQ(parentHeard(), c.parent);
    EXPECT_EQ(h->scene->mouseCaptureObj, nullptr);
  }
}

TEST_F(ButtonX11, HeldSpaceRepeatsWithTheServersAutorepeat)
{
  h->scene->selectTrg(h->byId("b"), false, false);
  XAutoRepeatOn(peer);
  XkbSetAutoRepeatRate(peer, XkbUseCoreKbd, 50, 20);
  XSync(peer, False);
  const int before = host.spaceRepeats;
  key(XK_space, true);
  ASSERT_TRUE(workcycle_test::pump_until([&] { return host.spaceRepeats >= before + 3; })) << "autorepeat";
  key(XK_space, false);
  XAutoRepeatOff(peer);
  settle();
  h->frame();
  Lines got = heard();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), "2@b");
  EXPECT_EQ(got.back(), "0@b");
  for (size_t i = 1; i + 1 < got.size(); i++)
    EXPECT_EQ(got[i], "1@b") << i;
  EXPECT_EQ((int)got.size() - 2, host.spaceRepeats - before) << "one click_repeat per repeat";
}

TEST_F(ButtonX11, TabMidPressLeavesTheReleaseUnprocessed)
{
  h->scene->selectTrg(h->byId("b"), false, false);
  run([&] {
    key(XK_space, true);
    key(XK_Tab, true);
    key(XK_Tab, false);
  });
  ASSERT_EQ(h->scene->focusedObj, h->byId("b2")) << "Tab moved the focus";
  EXPECT_FALSE(h->byId("b")->stProps.stFlags2 & 0x40000000u) << "the focus loss released b";
  h->messages.clear();
  run([&] { key(XK_space, false); });
  EXPECT_EQ(h->messageTexts(0), Lines{"bhvButton key not precessed: [two][u2]"});
  EXPECT_EQ(heard(), Lines{"2@b"});
}
} // namespace
} // namespace vegui_test
