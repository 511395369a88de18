// Push buttons under real X input on an X server of the program's own: XTest presses, releases, double
// clicks, the right button and a held Space with the server's autorepeat reach a loaded scene through the
// mouse and keyboard drivers; the parent's spy and the listener show what the buttons sent.
#include "../support/sceneHarness.h"
#include "../support/spyBehaviour.h"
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

struct OwnServer : testing::Environment
{
  vesta_test::PrivateXServer server;
  void SetUp() override { server.start("256x256x24"); }
  void TearDown() override { server.stop(); }
};
[[maybe_unused]] testing::Environment *const own_server = testing::AddGlobalTestEnvironment(new OwnServer);

constexpr int MARKER = 88; // F12
constexpr int TAB = 15;

// Stands still within a case, so that a second press is a double click, and jumps between cases.
int clock_now = 100000;
int case_clock() { return clock_now; }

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

struct Host : HumanInput::IGenKeyboardClient, HumanInput::IGenPointingClient
{
  ObjScene *scene = nullptr;
  int markerUps = 0, spaceRepeats = 0;
  void attached(HumanInput::IGenKeyboard *) override {}
  void detached(HumanInput::IGenKeyboard *) override {}
  void gkcButtonDown(HumanInput::IGenKeyboard *, int key, bool repeat, wchar_t c) override
  {
    if (repeat && key == 57)
      spaceRepeats++;
    if (key != MARKER && scene)
      scene->onKbdEvent(IEV_KBD_DOWN, key, 0, c);
  }
  void gkcButtonUp(HumanInput::IGenKeyboard *, int key) override
  {
    if (key == MARKER)
      markerUps++;
    else if (scene)
      scene->onKbdEvent(IEV_KBD_UP, key, 0, 0);
  }
  void gkcMagicCtrlAltEnd() override {}
  void gkcMagicCtrlAltF() override {}
  void send(HumanInput::IGenPointing *m, InputEvent ev, int btn)
  {
    if (!scene)
      return;
    const HumanInput::PointingRawState &st = m->getRawState();
    scene->onMouseEvent(ev, btn, (short)st.x, (short)st.y, (int)st.buttons);
  }
  void attached(HumanInput::IGenPointing *) override {}
  void detached(HumanInput::IGenPointing *) override {}
  void gmcMouseMove(HumanInput::IGenPointing *m, float, float) override { send(m, IEV_MOUSE_MOVE, -1); }
  void gmcMouseButtonDown(HumanInput::IGenPointing *m, int b) override { send(m, IEV_MOUSE_DOWN, b); }
  void gmcMouseButtonUp(HumanInput::IGenPointing *m, int b) override { send(m, IEV_MOUSE_UP, b); }
  void gmcMouseWheel(HumanInput::IGenPointing *m, int s) override { send(m, IEV_MOUSE_WHEEL, s); }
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

struct ButtonX11 : testing::Test
{
  Display *peer = nullptr;
  workcycle_test::DriverLikeWindow window;
  HumanInput::IGenKeyboardClassDrv *kbd = nullptr, *prevKbd = nullptr;
  HumanInput::IGenPointingClassDrv *mouse = nullptr, *prevPnt = nullptr;
  Host host;
  SpyLog log;
  std::unique_ptr<SpyBehaviour> spy;
  std::unique_ptr<TabHarness> h;

  void SetUp() override
  {
    input_clock_msec = &case_clock;
    HumanInput::stg_pnt = HumanInput::PointingSettings();
    workcycle_internal::window_initing = false;
    workcycle_internal::application_active = vgs_app_active = true;
    peer = XOpenDisplay(nullptr);
    ASSERT_NE(peer, nullptr) << "the program's own X server";
    workcycle_test::d3d_double().reset();
    workcycle_test::d3d_double().screenWidth = 256;
    workcycle_test::d3d_double().screenHeight = 256;
    ASSERT_TRUE(window.open(256, 256));
    XSetInputFocus(peer, x11.window, RevertToParent, CurrentTime);
    XTestFakeMotionEvent(peer, -1, 250, 250, CurrentTime);
    XSync(peer, False);
    prevKbd = global_cls_drv_kbd, prevPnt = global_cls_drv_pnt;
    kbd = HumanInput::createWinKeyboardClassDriver();
    mouse = HumanInput::createWinMouseClassDriver();
    ASSERT_TRUE(kbd && mouse);
    global_cls_drv_kbd = kbd, global_cls_drv_pnt = mouse;
    kbd->useDefClient(&host);
    mouse->useDefClient(&host);
    settle();

    h.reset(new TabHarness); // starts the property names: the behaviours register after it
    reset_test_registries();
    if (IRenderElemFactory::getReNameId("root") < 0)
      register_test_rendelem_type("root", []() -> IRenderElem * { return new LayoutElem; });
    if (IRenderElemFactory::getReNameId("transparent") < 0)
      register_test_rendelem_type("transparent", []() -> IRenderElem * { return new LayoutElem; });
    // Only the button: the whole standard set brings text measuring, and with it the real driver, which this
    // program replaces with the recording double.
    register_std_behaviour_button();
    spy.reset(new SpyBehaviour("spy", &log, 0, {{"receiveEvent", 0}}));
    register_test_behaviour("spy", spy.get());
    register_device_keyboard();
    h->scene->isObjectsInputTransparent = false;
    ASSERT_TRUE(h->load(scene_text));
    host.scene = h->scene.get();
    h->events.clear();
    log.take();
  }
  void TearDown() override
  {
    host.scene = nullptr;
    if (h)
    {
      h->scene->onMouseEvent(IEV_MOUSE_UP, 0, 255, 255, 0); // the held-button mask is shared by all scenes
      h->frame();
    }
    clear_devices();
    reset_hotkeys();
    if (kbd)
      kbd->destroy();
    if (mouse)
      mouse->destroy();
    global_cls_drv_kbd = prevKbd, global_cls_drv_pnt = prevPnt;
    window.close();
    if (peer)
    {
      XAutoRepeatOff(peer);
      XCloseDisplay(peer);
    }
    h.reset();
    reset_test_registries();
    input_clock_msec = &get_time_msec;
    workcycle_internal::window_initing = true;
  }
  void key(KeySym sym, bool down)
  {
    XTestFakeKeyEvent(peer, XKeysymToKeycode(peer, sym), down ? True : False, CurrentTime);
    XSync(peer, False);
  }
  // Everything sent before has been read by the drivers once the marker's release is back.
  void settle()
  {
    const int before = host.markerUps;
    key(XK_F12, true);
    key(XK_F12, false);
    ASSERT_TRUE(workcycle_test::pump_until([&] { return host.markerUps > before; }));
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
