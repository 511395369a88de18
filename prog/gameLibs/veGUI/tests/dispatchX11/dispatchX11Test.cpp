// Behaviours on nested objects driven by real X input on an X server of the program's own: XTest and
// xdotool moves, clicks, double clicks, wheel steps and keys reach a loaded scene through the mouse and
// keyboard drivers, and the spies' call logs show the order of the calls and what their answers did.
#include "../support/sceneHarness.h"
#include "../support/spyBehaviour.h"
#include "sceneMsgLine.h"
#include <veGUI/behaviour.h>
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
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdlib.h>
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

// Stands still within a case, so that a second press is a double click, and jumps between cases.
int clock_now = 100000;
int case_clock()
{
  return clock_now;
}

struct Host : HumanInput::IGenKeyboardClient, HumanInput::IGenPointingClient
{
  ObjScene *scene = nullptr;
  int markerUps = 0;
  void attached(HumanInput::IGenKeyboard *) override {}
  void detached(HumanInput::IGenKeyboard *) override {}
  void gkcButtonDown(HumanInput::IGenKeyboard *, int key, bool, wchar_t c) override
  {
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

// p (0,0)-(200,200) holds a (40,40)-(140,140); "first" is attached to a before "second".
const char *const scene_text = R"(
box{ id:t="p" position:t="absolute" pos:t="0, 0" size:t="200, 200" behaviour:t="anc"
  box{ id:t="a" position:t="absolute" pos:t="40, 40" size:t="100, 100" behaviour:t="first" behaviour:t="second" } }
)";

struct DispatchX11 : testing::Test
{
  Display *peer = nullptr;
  workcycle_test::DriverLikeWindow window;
  HumanInput::IGenKeyboardClassDrv *kbd = nullptr, *prevKbd = nullptr;
  HumanInput::IGenPointingClassDrv *mouse = nullptr, *prevPnt = nullptr;
  Host host;
  SpyLog log;
  std::unique_ptr<SpyBehaviour> first, second, anc;
  std::unique_ptr<SceneHarness> h;

  void SetUp() override
  {
    reset_test_registries();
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

    const uint32_t mouse_mask = EV_MOUSE_L_BTN | EV_MOUSE_EXT_BTN | EV_MOUSE_MOVE | EV_MOUSE_WHEEL | EV_MOUSE_DBL_CLICK;
    first.reset(new SpyBehaviour("first", &log, mouse_mask | EV_KBD_DOWN | EV_KBD_UP,
      {{"mouseLBtn", 0}, {"mouseExtBtn", 0}, {"kbdEvent", 0}}));
    second.reset(new SpyBehaviour("second", &log, mouse_mask | EV_KBD_DOWN,
      {{"mouseLBtn", 0}, {"mouseMove", 0}, {"mouseWheel", 0}, {"kbdEvent", 0}}));
    anc.reset(new SpyBehaviour("anc", &log, mouse_mask | EV_KBD_DOWN, {{"kbdEvent", 0}}));
    register_test_behaviour("first", first.get());
    register_test_behaviour("second", second.get());
    register_test_behaviour("anc", anc.get());
    h.reset(new SceneHarness);
    ASSERT_TRUE(h->load(scene_text));
    host.scene = h->scene.get();
    h->scene->selectTrg(h->byId("a"), false, false);
    log.take();
  }
  void TearDown() override
  {
    host.scene = nullptr;
    if (kbd)
      kbd->destroy();
    if (mouse)
      mouse->destroy();
    global_cls_drv_kbd = prevKbd, global_cls_drv_pnt = prevPnt;
    window.close();
    if (peer)
      XCloseDisplay(peer);
    if (h)
    {
      h->scene->onMouseEvent(IEV_MOUSE_UP, 0, 255, 255, 0); // the held-button mask is shared by all scenes
      h->frame();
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
  void xdo(const std::string &args)
  {
    std::string cmd = "xdotool " + args;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  // Runs the input, settles, and passes one frame; the calls that were logged.
  Lines run(const std::function<void()> &input)
  {
    input();
    settle();
    h->frame();
    return only_slots(log.take(), {"mouseLBtn", "mouseExtBtn", "mouseMove", "mouseWheel", "kbdEvent"});
  }
};

TEST_F(DispatchX11, RealInputCallsTheSlotsInOrderAndAnswersStopIt)
{
  // 30 is the driver's code of the A key.
  struct Case
  {
    const char *what;
    std::map<std::string, int> secondAnswers;
    std::function<void(DispatchX11 &)> input;
    Lines calls;
    Lines unconsumed;
  } cases[] = {
    {"a move reaches only the behaviour that overrides mouseMove", {},
      [](DispatchX11 &t) { t.xdo("mousemove 60 70"); }, {"second.mouseMove(a, 60, 70, 0)"}, {}},
    {"a click goes last attached first; taken by none, it reaches the host", {},
      [](DispatchX11 &t) { t.xdo("click 1"); },
      {"second.mouseLBtn(a, 60, 70, down, 1)", "first.mouseLBtn(a, 60, 70, down, 1)", "second.mouseLBtn(a, 60, 70, up, 0)",
        "first.mouseLBtn(a, 60, 70, up, 0)"},
      {"mouse(1, 0)", "mouse(2, 0)"}},
    {"two taking answers: both are called and the press is consumed once", {{"mouseLBtn", 1}},
      [](DispatchX11 &t) { t.xdo("click 1"); },
      {"second.mouseLBtn(a, 60, 70, down, 1)", "first.mouseLBtn(a, 60, 70, down, 1)", "second.mouseLBtn(a, 60, 70, up, 0)",
        "first.mouseLBtn(a, 60, 70, up, 0)"},
      {}},
    {"a double click carries the double-click flag and replaces the first release", {{"mouseLBtn", 1}},
      [](DispatchX11 &t) { t.xdo("click --repeat 2 --delay 20 1"); },
      {"second.mouseLBtn(a, 60, 70, down, 1)", "first.mouseLBtn(a, 60, 70, down, 1)", "second.mouseLBtn(a, 60, 70, down, 80000001)",
        "first.mouseLBtn(a, 60, 70, down, 80000001)", "second.mouseLBtn(a, 60, 70, up, 80000000)",
        "first.mouseLBtn(a, 60, 70, up, 80000000)"},
      {}},
    {"the right button goes to mouseExtBtn with bit 2", {},
      [](DispatchX11 &t) { t.xdo("click 3"); }, {"first.mouseExtBtn(a, 60, 70, 2, down, 2)", "first.mouseExtBtn(a, 60, 70, 2, up, 0)"},
      {"mouse(1, 1)", "mouse(2, 1)"}},
    {"a wheel step reaches the overriding behaviour; taken, a move follows", {{"mouseWheel", 4}},
      [](DispatchX11 &t) { t.xdo("click 4"); }, {"second.mouseWheel(a, 60, 70, up, 0)", "second.mouseMove(a, 60, 70, 0)"}, {}},
    {"kbdEvent 2 stops before the object's next behaviour and consumes the key", {{"kbdEvent", 2}},
      [](DispatchX11 &t) {
        t.key(XK_a, true);
        t.key(XK_a, false);
      },
      {"second.kbdEvent(a, 2000, 30)", "first.kbdEvent(a, 1000, 30)"}, {"kbd(5, 30)"}},
    {"kbdEvent 1 lets the object's other behaviour run but not the parent, and does not consume", {{"kbdEvent", 1}},
      [](DispatchX11 &t) {
        t.key(XK_a, true);
        t.key(XK_a, false);
      },
      {"second.kbdEvent(a, 2000, 30)", "first.kbdEvent(a, 2000, 30)", "first.kbdEvent(a, 1000, 30)"},
      {"kbd(4, 30)", "kbd(5, 30)"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    clock_now += 10000;
    second->answers = c.secondAnswers;
    h->unconsumed.clear();
    EXPECT_EQ(run([&] { c.input(*this); }), c.calls);
    EXPECT_EQ(h->unconsumed, c.unconsumed);
  }
}
} // namespace
} // namespace vegui_test
