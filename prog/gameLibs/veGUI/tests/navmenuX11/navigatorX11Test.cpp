// The navigator's table of taps played with real keys: XTest key events on an X server of the program's own
// (a 256 x 256 window) reach the grid through the keyboard driver and the event pump.
#include "../navmenu/navTable.h"
#include <veGUI/factoryRendElem.h>
#include <veGUI/accessKey.h>
#include <veGUI/stdBehaviours.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiKeyboard.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <d3dDouble.h>
#include <driverLikeWindow.h>
#include <vestaTest/privateXServer.h>

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{
using namespace vegui;
using namespace vegui_test;
using namespace vegui_test::navtable;

// Global environments are set up before the first test runs, so the server is already up when
// SetUp opens the default display. It is stopped after the last test.
struct OwnServer : testing::Environment
{
  vesta_test::PrivateXServer server;
  void SetUp() override { server.start("256x256x24"); }
  void TearDown() override { server.stop(); }
};
// Registered during static initialisation, ahead of main. GoogleTest takes ownership of the
// object, so nothing here deletes it, and the pointer exists just to make the call happen.
[[maybe_unused]] testing::Environment *const own_server = testing::AddGlobalTestEnvironment(new OwnServer);

constexpr int MARKER = 88; // F12: its release says the drivers have read everything sent before it

// Passes the keyboard driver's key events on to the scene and keeps the marker key to itself, so
// that marker taps between table steps are not seen by the grid. While scene is null, other keys
// are dropped.
struct KeyHost : HumanInput::IGenKeyboardClient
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
    // Counted without looking at scene, because SetUp already waits for a marker before the grid
    // exists.
    if (key == MARKER)
      markerUps++;
    else if (scene)
      scene->onKbdEvent(IEV_KBD_UP, key, 0, 0);
  }
  void gkcMagicCtrlAltEnd() override {}
  void gkcMagicCtrlAltF() override {}
};

struct NavigatorX11 : testing::Test, NavTableRunner
{
  Display *peer = nullptr;
  workcycle_test::DriverLikeWindow window;
  HumanInput::IGenKeyboardClassDrv *kbd = nullptr, *prevKbd = nullptr;
  KeyHost host;
  std::unique_ptr<NavHarness> harness;
  vesta_test::CheckCaptureHooks hooks;

  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    reset_test_registries();
    workcycle_internal::window_initing = false;
    workcycle_internal::application_active = vgs_app_active = true;
    peer = XOpenDisplay(nullptr);
    ASSERT_NE(peer, nullptr) << "the program's own X server";
    workcycle_test::d3d_double().reset();
    workcycle_test::d3d_double().screenWidth = 256;
    workcycle_test::d3d_double().screenHeight = 256;
    ASSERT_TRUE(window.open(256, 256));
    // XTest key events go to the window that holds the focus, so without this the test window
    // would not receive them.
    XSetInputFocus(peer, x11.window, RevertToParent, CurrentTime);
    XSync(peer, False);
    prevKbd = global_cls_drv_kbd;
    kbd = HumanInput::createWinKeyboardClassDriver();
    ASSERT_NE(kbd, nullptr);
    global_cls_drv_kbd = kbd;
    kbd->useDefClient(&host);
    settle();

    harness.reset(new NavHarness);
    h = harness.get();
    register_std_behaviour_navigator();
    navEvent = get_event_name_id("navEvent");
    register_device_keyboard();
    ASSERT_TRUE(h->load(grid_text));
    h->frame();
    // Set last, after the load and the first frame, so no key reaches a half-built scene.
    host.scene = h->scene.get();
  }
  void TearDown() override
  {
    // Cleared before the harness is destroyed, since the keyboard client outlives the scene it
    // points to.
    host.scene = nullptr;
    harness.reset();
    h = nullptr;
    clear_devices();
    // TearDown also runs after a failed assertion in SetUp, so the driver and the display may
    // still be null.
    if (kbd)
      kbd->destroy();
    global_cls_drv_kbd = prevKbd;
    window.close();
    if (peer)
      XCloseDisplay(peer);
    reset_test_registries();
    workcycle_internal::window_initing = true;
    hooks.restore();
  }
  // XSync returns once the server has processed the request. The window's own connection still has
  // to be pumped before the driver sees the key.
  void key(KeySym sym, bool down)
  {
    XTestFakeKeyEvent(peer, XKeysymToKeycode(peer, sym), down ? True : False, CurrentTime);
    XSync(peer, False);
  }
  // Taps the marker key and pumps events until one more release has been counted than before.
  // Events arrive in the order they were sent, so every key sent earlier has been delivered by
  // then.
  void settle()
  {
    const int before = host.markerUps;
    key(XK_F12, true);
    key(XK_F12, false);
    ASSERT_TRUE(workcycle_test::pump_until([&] { return host.markerUps > before; }));
  }
};

TEST_F(NavigatorX11, RealKeyTable)
{
  // Indexed by Key, so the order must follow that enum.
  static const KeySym syms[] = {XK_Left, XK_Right, XK_Up, XK_Down, XK_Return, XK_Escape, XK_Home};
  run(
    [&](Key k, bool down) {
      key(syms[k], down);
      settle();
    },
    false);
}
} // namespace
