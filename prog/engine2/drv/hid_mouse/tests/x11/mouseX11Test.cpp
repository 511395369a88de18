// The mouse device under the real event pump, on an X server of the program's own: a 640 x 480 window
// whose driver renders at 1280 x 960, input from XTest and xdotool, the cursor read back through XFixes.
#include "mouseApi.h"
#include "mouseDevice.h"
#include <humanInput/hiMouse.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <d3dDouble.h>
#include <kernel/vestaTime.h>
#include <vestaTest/inputDoubles.h>
#include <vestaTest/privateXServer.h>

#include <gtest/gtest.h>
#include <driverLikeWindow.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <stdlib.h>
#include <functional>
#include <string>
#include <vector>

using namespace HumanInput;

namespace
{
struct OwnServer : testing::Environment
{
  vesta_test::PrivateXServer server;
  void SetUp() override { server.start("1280x1024x24"); }
  void TearDown() override { server.stop(); }
};
[[maybe_unused]] testing::Environment *const own_server = testing::AddGlobalTestEnvironment(new OwnServer);

// Key releases the pump posted, to know when everything sent before a marker key has been handled.
struct KeyWatch : IWndProcComponent
{
  std::vector<uintptr_t> released;
  int process(void *, unsigned msg, uintptr_t wparam, intptr_t, intptr_t &) override
  {
    if (msg == VWM_KEYUP)
      released.push_back(wparam);
    return PROCEED_OTHER_COMPONENTS;
  }
};

struct Client : vesta_test::RecordingPointingClient
{
  std::vector<std::pair<float, float>> deltas;
  void gmcMouseMove(IGenPointing *m, float dx, float dy) override
  {
    RecordingPointingClient::gmcMouseMove(m, dx, dy);
    deltas.push_back({dx, dy});
  }
};

struct Mouse : testing::Test
{
  Display *peer = nullptr;
  workcycle_test::DriverLikeWindow window;
  KeyWatch keys;
  IGenPointingClassDrv *drv = nullptr;
  IGenPointing *dev = nullptr;
  Client cli;

  void SetUp() override
  {
    stg_pnt = PointingSettings();
    workcycle_internal::window_initing = false;
    workcycle_internal::application_active = vgs_app_active = true;
    peer = XOpenDisplay(nullptr);
    if (!peer)
      GTEST_SKIP() << "no X server";
    int ev, err, major, minor;
    ASSERT_TRUE(XTestQueryExtension(peer, &ev, &err, &major, &minor));
    open(640, 480, 1280, 960);
  }
  void open(int w, int h, int screen_w, int screen_h)
  {
    closeAll();
    workcycle_test::d3d_double().reset();
    workcycle_test::d3d_double().screenWidth = screen_w;
    workcycle_test::d3d_double().screenHeight = screen_h;
    ASSERT_TRUE(window.open(w, h));
    add_wnd_proc_component(&keys);
    XSetInputFocus(peer, x11.window, RevertToParent, CurrentTime);
    moveTo(10, 10);
    drv = createWinMouseClassDriver();
    dev = drv->getDevice(0);
    drv->useDefClient(&cli);
    sentinel();
    cli.calls.clear();
    cli.deltas.clear();
  }
  void closeAll()
  {
    if (drv)
      drv->destroy();
    drv = nullptr;
    dev = nullptr;
    del_wnd_proc_component(&keys);
    window.close();
  }
  void TearDown() override
  {
    closeAll();
    if (peer)
      XCloseDisplay(peer);
    stg_pnt = PointingSettings();
    workcycle_internal::window_initing = true;
    workcycle_internal::application_active = vgs_app_active = true;
  }

  // Everything sent before it has been handled once the marker key's release is back.
  void sentinel()
  {
    const unsigned code = XKeysymToKeycode(peer, XK_F12);
    keys.released.clear();
    XTestFakeKeyEvent(peer, code, True, CurrentTime);
    XTestFakeKeyEvent(peer, code, False, CurrentTime);
    XSync(peer, False);
    EXPECT_TRUE(workcycle_test::pump_until([&] {
      for (uintptr_t k : keys.released)
        if (k == code)
          return true;
      return false;
    })) << "the marker key came back";
  }
  void moveTo(int x, int y)
  {
    XTestFakeMotionEvent(peer, -1, x, y, CurrentTime);
    XSync(peer, False);
  }
  void button(unsigned b, bool down)
  {
    XTestFakeButtonEvent(peer, b, down ? True : False, CurrentTime);
    XSync(peer, False);
  }
  void click(unsigned b) { button(b, true), button(b, false); }
  // The pointer as the server has it, relative to the window.
  std::pair<int, int> pointer()
  {
    Window root, child;
    int rx, ry, wx = -1, wy = -1;
    unsigned mask;
    XQueryPointer(peer, x11.window, &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {wx, wy};
  }
  // Whether the cursor the server shows now is fully transparent.
  bool cursorBlank()
  {
    XSync(x11.rootDisplay, False);
    XFixesCursorImage *img = XFixesGetCursorImage(peer);
    if (!img)
      return false;
    bool blank = true;
    for (int i = 0; i < int(img->width) * int(img->height); i++)
      if ((img->pixels[i] >> 24) & 0xFF)
        blank = false;
    XFree(img);
    return blank;
  }
};
} // namespace

TEST_F(Mouse, PositionsAreScaledToTheScreen)
{
  ASSERT_EQ(system("xdotool mousemove 100 50"), 0);
  sentinel();
  EXPECT_EQ(raw_state_pnt.x, 200);
  EXPECT_EQ(raw_state_pnt.y, 100);
  EXPECT_EQ(dev->getRawState().x, 200);
  EXPECT_EQ(dev->getRawState().y, 100);
  EXPECT_FALSE(cli.only("move").empty());
  EXPECT_EQ(cli.lastDevice, dev);
  EXPECT_TRUE(dev->isPointerOverWindow());

  // over the window the position stays inside the clip rectangle, (0, 0, 1024, 1024) at first
  moveTo(600, 470);
  sentinel();
  EXPECT_EQ(raw_state_pnt.x, 1024);
  EXPECT_EQ(raw_state_pnt.y, 940);

  // a screen size of 0 leaves window pixels
  workcycle_test::d3d_double().screenWidth = workcycle_test::d3d_double().screenHeight = 0;
  moveTo(120, 60);
  sentinel();
  EXPECT_EQ(raw_state_pnt.x, 120);
  EXPECT_EQ(raw_state_pnt.y, 60);
}

TEST_F(Mouse, MovementDeltasStartOnceAPositionIsKnown)
{
  mouse_api_reset_deltas();
  moveTo(100, 100);
  sentinel();
  moveTo(110, 95);
  sentinel();
  ASSERT_GE(cli.deltas.size(), 2u);
  EXPECT_EQ(cli.deltas.front(), std::make_pair(0.0f, 0.0f)); // nothing known before the first read
  EXPECT_EQ(cli.deltas.back(), std::make_pair(10.0f, -5.0f)); // window pixels
}

TEST_F(Mouse, ClicksAndWheelSteps)
{
  struct Row
  {
    int x, y; // window pixels; the right half is over the window too
    unsigned button;
    std::vector<std::string> heard;
  } rows[] = {
    {100, 100, 1, {"down 0", "up 0"}},
    {500, 400, 1, {"down 0", "up 0"}},
    {300, 200, 3, {"down 1", "up 1"}},
    {300, 200, 2, {"down 2", "up 2"}},
    {300, 200, 4, {"wheel 100"}},
    {300, 200, 5, {"wheel -100"}},
  };
  for (const Row &r : rows)
  {
    moveTo(r.x, r.y);
    sentinel();
    cli.calls.clear();
    click(r.button);
    sentinel();
    std::vector<std::string> heard;
    for (const std::string &c : cli.calls)
      if (c != "move")
        heard.push_back(c);
    EXPECT_EQ(heard, r.heard) << "button " << r.button << " at " << r.x << ", " << r.y;
    EXPECT_EQ(raw_state_pnt.buttons, 0u);
  }
  cli.calls.clear();
  click(4);
  click(4);
  sentinel();
  EXPECT_EQ(cli.only("wheel"), (std::vector<std::string>{"wheel 100", "wheel 100"}));
  EXPECT_EQ(raw_state_pnt.wheelDelta, 100 - 100 + 100 + 100); // the rows' two steps cancel, then two up
}

// While the left button holds the pointer (the server's implicit grab), presses and the wheel outside the
// window still reach it.
TEST_F(Mouse, OutsideTheWindowPressesAreNotSentButReleasesAre)
{
  moveTo(100, 100);
  button(1, true);
  moveTo(900, 700); // outside the 640 x 480 window
  sentinel();
  EXPECT_FALSE(dev->isPointerOverWindow());
  cli.calls.clear();
  button(3, true);
  sentinel();
  EXPECT_TRUE(cli.only("down").empty());
  EXPECT_EQ(raw_state_pnt.buttons, 0x3u); // the raw state has it
  button(3, false);
  sentinel();
  EXPECT_EQ(cli.only("up"), std::vector<std::string>{"up 1"});
  button(1, false);
  sentinel();
  EXPECT_EQ(cli.only("up"), (std::vector<std::string>{"up 1", "up 0"}));
}

TEST_F(Mouse, WheelOutsideTheWindowIsKeptForTheNextStepOver)
{
  moveTo(100, 100);
  button(1, true);
  moveTo(900, 700);
  sentinel();
  cli.calls.clear();
  click(4);
  sentinel();
  EXPECT_TRUE(cli.only("wheel").empty());
  moveTo(200, 200);
  click(4);
  sentinel();
  EXPECT_EQ(cli.only("wheel"), std::vector<std::string>{"wheel 200"});
  click(5);
  sentinel();
  EXPECT_EQ(cli.only("wheel"), (std::vector<std::string>{"wheel 200", "wheel -100"}));
  button(1, false);
  sentinel();

  // without a client a step is dropped, not kept
  cli.calls.clear();
  dev->setClient(nullptr);
  click(4);
  sentinel();
  dev->setClient(&cli);
  click(4);
  sentinel();
  EXPECT_EQ(cli.only("wheel"), std::vector<std::string>{"wheel 100"});
}

TEST_F(Mouse, ClipRectMovesThePointerOnlyWhenItHasTo)
{
  moveTo(100, 50);
  sentinel();
  cli.calls.clear();
  dev->setClipRect(0, 0, 1280, 960); // holds (200, 100): nothing moves
  EXPECT_TRUE(cli.calls.empty());
  EXPECT_EQ(pointer(), std::make_pair(100, 50));

  dev->setClipRect(0, 0, 150, 80);
  EXPECT_EQ(cli.calls, std::vector<std::string>{"move"});
  XSync(x11.rootDisplay, False);
  EXPECT_EQ(pointer(), std::make_pair(75, 40)); // (150, 80) in window pixels
  EXPECT_EQ(raw_state_pnt.x, 150);
  EXPECT_EQ(raw_state_pnt.y, 80);
}

TEST_F(Mouse, RelativeModeWrapsInsideTheClip)
{
  open(1100, 800, 1100, 800); // window pixels are screen pixels here
  struct Row
  {
    bool touchScreen, noWrap;
    int expectX;
  } rows[] = {
    {false, false, 7}, // 5 + (1020 - 5) mod 1013
    {true, false, 1020},
    {false, true, 1020},
  };
  dev->setClipRect(0, 0, 1024, 768);
  dev->setRelativeMovementMode(true);
  EXPECT_TRUE(dev->getRelativeMovementMode());
  for (const Row &r : rows)
  {
    stg_pnt.touchScreen = r.touchScreen;
    stg_pnt.noRelativeWrap = r.noWrap;
    moveTo(500, 300);
    sentinel();
    moveTo(1020, 300);
    sentinel();
    XSync(x11.rootDisplay, False);
    EXPECT_EQ(pointer(), std::make_pair(r.expectX, 300)) << r.touchScreen << r.noWrap;
    EXPECT_EQ(raw_state_pnt.x, r.expectX > 1024 ? 1024 : r.expectX); // over the window: clamped to the clip
  }
  stg_pnt = PointingSettings();
  dev->setRelativeMovementMode(false);
  moveTo(1020, 300);
  sentinel();
  EXPECT_EQ(pointer(), std::make_pair(1020, 300));
}

TEST_F(Mouse, SystemCursorHiddenOverTheWindowUntilDeactivated)
{
  int ev, err;
  ASSERT_TRUE(XFixesQueryExtension(peer, &ev, &err));
  moveTo(300, 200);
  sentinel();
  EXPECT_TRUE(dev->isMouseCursorHidden());
  EXPECT_TRUE(cursorBlank());

  intptr_t r = 0;
  // the device never consumes a message
  EXPECT_FALSE(perform_wnd_proc_components(win32_get_main_wnd(), VWM_ACTIVATE, 0, 0, r));
  EXPECT_FALSE(cursorBlank());
  EXPECT_TRUE(dev->isMouseCursorHidden()); // the wish stays for the next activation
  perform_wnd_proc_components(win32_get_main_wnd(), VWM_ACTIVATE, 1, 0, r);
  EXPECT_TRUE(cursorBlank());

  dev->hideMouseCursor(false);
  EXPECT_FALSE(cursorBlank());
  EXPECT_FALSE(dev->isMouseCursorHidden());
  perform_wnd_proc_components(win32_get_main_wnd(), VWM_ACTIVATE, 2, 0, r);
  EXPECT_FALSE(cursorBlank());
}
