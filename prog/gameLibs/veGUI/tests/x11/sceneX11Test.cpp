// Real pointer input under an X server of the program's own: xdotool moves, clicks, double clicks and wheel
// steps reach the scene through the mouse driver and a pointing client, and queue the same messages as the
// same input given to the scene directly; the gamepad cursor moves the X pointer through the same driver.
#include "../veguiTestEnv.h"
#include "sceneMsgLine.h"
#include <veGUI/guiScene.h>
#include <veGUI/gamepadCursor.h>
#include <veGUI/guiObject.h>
#include <veGUI/renderElem.h>
#include <veGUI/guiRenderSeam.h>
#include <humanInput/hiGlobals.h>
#include <vestaTest/inputDoubles.h>
#include <humanInput/hiMouse.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <d3dDouble.h>
#include <driverLikeWindow.h>
#include <vestaTest/privateXServer.h>
#include <ioSys/genIo.h>

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <memory>
#include <vector>

using namespace HumanInput;
using Bytes = std::vector<uint8_t>;

namespace
{
// Starts an X server for the whole run, sends it real input with xdotool, and compares the
// messages this leaves in a scene with those of direct onMouseEvent calls. Input goes from the X
// window through the mouse driver to a client that passes it to the scene, and drain() then reads
// the queue as raw bytes. After each command a marker key is sent and waited for, so the input
// before it has been handled. The gamepad test runs the opposite way: it moves the X pointer and
// asks X where it is.
struct OwnServer : testing::Environment
{
  vesta_test::PrivateXServer server;
  void SetUp() override { server.start("1280x1024x24"); }
  void TearDown() override { server.stop(); }
};
// GoogleTest owns the environment and deletes it; the variable exists only so that the
// registration runs before main.
[[maybe_unused]] testing::Environment *const own_server = testing::AddGlobalTestEnvironment(new OwnServer);

// Real and scripted input both see this one moment, so telling double clicks does not depend on
// how fast the run is.
int fixed_clock()
{
  return 5000;
} // every second press of a button comes in time

struct KeyWatch : IWndProcComponent
{
  std::vector<uintptr_t> released;
  int process(void *, unsigned msg, uintptr_t wparam, intptr_t, intptr_t &) override
  {
    if (msg == VWM_KEYUP) released.push_back(wparam);
    return PROCEED_OTHER_COMPONENTS;
  }
};

// What a GUI host does with pointer input: position and buttons from the device, the event to the scene.
struct SceneClient : IGenPointingClient
{
  vegui::ObjScene *scene = nullptr;
  // Position and button mask are taken from the device at the time of the event. btn means
  // different things: the button number, -1 for a move, the step for the wheel.
  void send(IGenPointing *m, vegui::InputEvent ev, int btn)
  {
    if (!scene) return;
    const PointingRawState &st = m->getRawState();
    scene->onMouseEvent(ev, btn, (short)st.x, (short)st.y, (int)st.buttons);
  }
  void attached(IGenPointing *) override {}
  void detached(IGenPointing *) override {}
  void gmcMouseMove(IGenPointing *m, float, float) override { send(m, vegui::IEV_MOUSE_MOVE, -1); }
  void gmcMouseButtonDown(IGenPointing *m, int b) override { send(m, vegui::IEV_MOUSE_DOWN, b); }
  void gmcMouseButtonUp(IGenPointing *m, int b) override { send(m, vegui::IEV_MOUSE_UP, b); }
  void gmcMouseWheel(IGenPointing *m, int s) override { send(m, vegui::IEV_MOUSE_WHEEL, s); }
};

std::unique_ptr<vegui::ObjScene> new_scene()
{
  std::unique_ptr<vegui::ObjScene> s(new vegui::ObjScene(nullptr, 1 << 16));
  s->createEmptyScene();
  return s;
}

std::vector<Bytes> drain(vegui::ObjScene &s)
{
  // The last move is still held back here; without the flush it would be missing from the end of
  // the list.
  s.pendingMove.flush(s.msg_line);
  std::vector<Bytes> out;
  int n = 0;
  IGenLoad *r = s.msg_line->startRead(n);
  for (int i = 0; r && i < n; i++)
  {
    Bytes b(r->beginBlock());
    r->read(b.data(), (int)b.size());
    r->endBlock();
    out.push_back(b);
  }
  if (r) s.msg_line->endRead();
  return out;
}

struct SceneX11 : testing::Test
{
  // The render space is twice the window, so window position (100, 50) reaches the scene as (200,
  // 100). A derived fixture changes these before it calls this SetUp.
  int winW = 640, winH = 480, screenW = 1280, screenH = 960;
  Display *peer = nullptr;
  workcycle_test::DriverLikeWindow window;
  KeyWatch keys;
  IGenPointingClassDrv *drv = nullptr;
  SceneClient cli;
  std::unique_ptr<vegui::ObjScene> scene;

  void SetUp() override
  {
    vegui::input_clock_msec = &fixed_clock;
    stg_pnt = PointingSettings();
    workcycle_internal::window_initing = false;
    workcycle_internal::application_active = vgs_app_active = true;
    peer = XOpenDisplay(nullptr);
    if (!peer) GTEST_SKIP() << "no X server";
    workcycle_test::d3d_double().reset();
    workcycle_test::d3d_double().screenWidth = screenW;
    workcycle_test::d3d_double().screenHeight = screenH;
    ASSERT_TRUE(window.open(winW, winH));
    add_wnd_proc_component(&keys);
    XSetInputFocus(peer, x11.window, RevertToParent, CurrentTime);
    XTestFakeMotionEvent(peer, -1, 10, 10, CurrentTime);
    XSync(peer, False);
    drv = createWinMouseClassDriver();
    drv->useDefClient(&cli);
    // Uses up the motion above before the scene is attached, so it never gets into the compared
    // messages.
    sentinel();
    scene = new_scene();
    cli.scene = scene.get();
  }
  void TearDown() override
  {
    cli.scene = nullptr;
    // TearDown also runs after a skip or a failed check in SetUp, when the driver and the
    // connection can still be null.
    if (drv) drv->destroy();
    del_wnd_proc_component(&keys);
    window.close();
    if (peer) XCloseDisplay(peer);
    scene.reset();
    vegui::input_clock_msec = &get_time_msec;
    workcycle_internal::window_initing = true;
  }
  // X delivers events in the order they were made, so once the release of this key has arrived,
  // the window has also got the pointer input sent before it.
  void sentinel()
  {
    const unsigned code = XKeysymToKeycode(peer, XK_F12);
    // Otherwise a release left from an earlier call would end the wait at once.
    keys.released.clear();
    XTestFakeKeyEvent(peer, code, True, CurrentTime);
    XTestFakeKeyEvent(peer, code, False, CurrentTime);
    XSync(peer, False);
    ASSERT_TRUE(workcycle_test::pump_until(
        [&]
        {
          for (uintptr_t k : keys.released)
            if (k == code) return true;
          return false;
        }));
  }
  void xdo(const char *args)
  {
    std::string cmd = std::string("xdotool ") + args;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    sentinel();
  }
};

TEST_F(SceneX11, PointerInputQueuesTheSameMessagesAsScriptedInput)
{
  ASSERT_TRUE(scene->root);
  // Two moves come first, but a single move message is expected at the front: a move still pending
  // is replaced by the next, and the press sends out (220, 110).
  xdo("mousemove 100 50");
  xdo("mousemove 110 55");
  xdo("click 1");
  xdo("click 1");
  xdo("click 3");
  xdo("click 4");
  xdo("click 5");
  xdo("mousemove 120 60");
  std::vector<Bytes> real = drain(*scene);

  // The same input given directly; positions are in the 1280 x 960 render space.
  auto scripted = new_scene();
  vegui::ObjScene &s = *scripted;
  s.onMouseEvent(vegui::IEV_MOUSE_MOVE, -1, 200, 100, 0);
  s.onMouseEvent(vegui::IEV_MOUSE_MOVE, -1, 220, 110, 0);
  s.onMouseEvent(vegui::IEV_MOUSE_DOWN, 0, 220, 110, 1);
  s.onMouseEvent(vegui::IEV_MOUSE_UP, 0, 220, 110, 0);
  s.onMouseEvent(vegui::IEV_MOUSE_DOWN, 0, 220, 110, 1);
  s.onMouseEvent(vegui::IEV_MOUSE_UP, 0, 220, 110, 0);
  // X button 3 is the scene's button 1 with mask 2; X buttons 4 and 5 are the wheel, one step of
  // +100 or -100 each.
  s.onMouseEvent(vegui::IEV_MOUSE_DOWN, 1, 220, 110, 2);
  s.onMouseEvent(vegui::IEV_MOUSE_UP, 1, 220, 110, 0);
  s.onMouseEvent(vegui::IEV_MOUSE_WHEEL, 100, 220, 110, 0);
  s.onMouseEvent(vegui::IEV_MOUSE_WHEEL, -100, 220, 110, 0);
  s.onMouseEvent(vegui::IEV_MOUSE_MOVE, -1, 240, 120, 0);
  std::vector<Bytes> want = drain(s);

  ASSERT_EQ(real.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(real[i], want[i]) << "message " << i;
  // move, press, release, double down, double up, press, release, two wheel steps, move
  std::vector<int> ev;
  for (const Bytes &b : real) ev.push_back(b[0]);
  EXPECT_EQ(ev, (std::vector<int>{0, 1, 2, 7, 6, 1, 2, 3, 3, 0}));
}

// The GUI's screen as the gamepad cursor sees it.
struct Screen256 : vegui::IGuiRenderer
{
  float screenWidth() override { return 256; }
  float screenHeight() override { return 256; }
  void getViewTm(float m[2][3], bool) override
  {
    const float id[2][3] = {{1, 0, 0}, {0, 1, 0}};
    memcpy(m, id, sizeof(id));
  }
  void setViewTm(const float[2][3]) override {}
  void resetViewTm() override {}
  void setRotViewTm(float, float, float, float, bool) override {}
};

struct StickJoy : vesta_test::FakeJoystick
{
  int axes[8] = {};
  int getAxisPosRaw(int a) const override { return a >= 0 && a < 8 ? axes[a] : 0; }
};

struct GamepadX11 : SceneX11
{
  Screen256 screen;
  vesta_test::FakeJoystickDrv<StickJoy> joy;
  vegui::GamepadCursorController gc;
  void SetUp() override
  {
    // Set before the base SetUp, which opens the window with them. At 256 everywhere one X pixel
    // is one screen unit, so distances need no scaling.
    winW = winH = screenW = screenH = 256;
    SceneX11::SetUp();
    vegui::set_gui_renderer(&screen);
    global_cls_drv_pnt = drv;
    global_cls_drv_joy = &joy;
    vegui::ObjScene::useGamepadCursorControl = true;
    vegui::ObjScene::config = vegui::ObjScene::Config();
    gc.mouseLastUsed = false;
  }
  void TearDown() override
  {
    // Cleared before the base class destroys the driver, so the global never points to a dead one.
    global_cls_drv_pnt = nullptr;
    global_cls_drv_joy = nullptr;
    vegui::ObjScene::useGamepadCursorControl = false;
    vegui::ObjScene::useRightStickForScroll = false;
    vegui::set_gui_renderer(nullptr);
    SceneX11::TearDown();
  }
  IPoint2 xPointer()
  {
    FILE *p = popen("xdotool getmouselocation", "r");
    IPoint2 r(-1, -1);
    if (!p) return r;
    // A half-read answer is thrown away whole, so x == -1 is enough for the caller to see a
    // failure.
    if (fscanf(p, "x:%d y:%d", &r.x, &r.y) != 2) r = IPoint2(-1, -1);
    pclose(p);
    return r;
  }
};

TEST_F(GamepadX11, AFullStickForOneSecondMovesTheXPointerAndAGlideLandsOnItsTarget)
{
  drv->getDevice(0)->setPosition(20, 100);
  // Later checks use differences from this reading, so it does not matter where the window lies on
  // the screen.
  IPoint2 start = xPointer();
  ASSERT_NE(start.x, -1) << "xdotool getmouselocation";
  joy.devs[0].axes[0] = 32000;
  for (int f = 0; f < 60; f++)
    gc.act(*scene, 1.f / 60);
  IPoint2 end = xPointer();
  // 400 px/s on a 1920-wide reference is 53 1/3 px here; the sub-pixel carry may hold back one pixel more.
  EXPECT_NEAR(end.x - start.x + gc.fracX, 400.0 * 256 / 1920, 1.0);
  EXPECT_EQ(end.y, start.y);
  EXPECT_EQ((int)drv->getDevice(0)->getRawState().x - 20, end.x - start.x);

  // A glide onto an object ends on its truncated anchor point.
  joy.devs[0].axes[0] = 0;
  vegui::Object *o = scene->createObject(scene->root, -1, -1);
  scene->root->children.push_back(o);
  o->rendElem = new vegui::IRenderElem;
  o->rendElem->addRef();
  o->rendElem->x = 150;
  o->rendElem->y = 40;
  o->rendElem->width = 41;
  o->rendElem->height = 21;
  // The anchor is the middle of the box: 150 + 41 / 2 = 170.5 and 40 + 21 / 2 = 50.5, cut to (170,
  // 50). Seen from (20, 100) that is +150 and -50.
  gc.setMouseTargetObj(o, false, false);
  for (int f = 0; f < 6; f++)
    gc.act(*scene, 1.f / 60);
  IPoint2 landed = xPointer();
  EXPECT_EQ(landed.x - start.x, 170 - 20);
  EXPECT_EQ(landed.y - start.y, 50 - 100);
}
} // namespace
