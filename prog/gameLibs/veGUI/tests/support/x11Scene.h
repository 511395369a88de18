#pragma once
// Scenes of the scene harness under real X input on an X server of the program's own: the mouse and keyboard
// drivers under the event pump over the recording d3d double hand their events to the scene; a marker key
// tells when the server's events have all been read; clicks step the scene's input clock by a second so that
// no two of them pair into a double click.
#include "../support/sceneHarness.h"
#include "sceneMsgLine.h"
#include <veGUI/factoryRendElem.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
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
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>


namespace vegui_test
{
struct X11SceneServer : testing::Environment
{
  vesta_test::PrivateXServer server;
  void SetUp() override { server.start("256x256x24"); }
  void TearDown() override { server.stop(); }
};
[[maybe_unused]] inline testing::Environment *const x11_scene_server = testing::AddGlobalTestEnvironment(new X11SceneServer);

constexpr int MARKER = 88; // F12
inline int clock_now = 100000;
inline int case_clock()
{
  return clock_now;
}

struct X11SceneHost : HumanInput::IGenKeyboardClient, HumanInput::IGenPointingClient
{
  ObjScene *scene = nullptr;
  int markerUps = 0, spaceRepeats = 0; // the server's autorepeats of Space
  void attached(HumanInput::IGenKeyboard *) override {}
  void detached(HumanInput::IGenKeyboard *) override {}
  void gkcButtonDown(HumanInput::IGenKeyboard *, int key, bool repeat, wchar_t c) override
  {
    if (repeat && key == 57) spaceRepeats++;
    if (key != MARKER && scene) scene->onKbdEvent(IEV_KBD_DOWN, key, 0, c);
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
    if (!scene) return;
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

struct X11SceneTest : testing::Test
{
  // The behaviours the scene uses: the whole standard set brings text measuring, and with it the real driver,
  // which these programs replace with the recording double.
  virtual void registerBehaviours() = 0;
  virtual const char *sceneText() = 0;
  virtual const char *sceneCss() = 0;

  Display *peer = nullptr;
  workcycle_test::DriverLikeWindow window;
  HumanInput::IGenKeyboardClassDrv *kbd = nullptr, *prevKbd = nullptr;
  HumanInput::IGenPointingClassDrv *mouse = nullptr, *prevPnt = nullptr;
  X11SceneHost host;
  std::unique_ptr<SceneHarness> h;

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
    loadScene();
  }
  // A fresh scene; programs that load one per case call it again.
  virtual void loadScene()
  {
    host.scene = nullptr;
    h.reset();
    h.reset(new SceneHarness); // starts the property names: the behaviours register after it
    reset_test_registries();
    if (IRenderElemFactory::getReNameId("root") < 0)
      register_test_rendelem_type("root", []() -> IRenderElem * { return new LayoutElem; });
    registerBehaviours();
    register_device_keyboard();
    h->scene->isObjectsInputTransparent = false;
    ASSERT_TRUE(h->load(sceneText(), sceneCss()));
    h->frame(0);
    host.scene = h->scene.get();
    h->events.clear();
  }
  void TearDown() override
  {
    host.scene = nullptr;
    if (h)
    {
      h->scene->onMouseEvent(IEV_MOUSE_UP, 0, 255, 255, 0);
      h->frame();
    }
    clear_devices();
    reset_hotkeys();
    if (kbd) kbd->destroy();
    if (mouse) mouse->destroy();
    global_cls_drv_kbd = prevKbd, global_cls_drv_pnt = prevPnt;
    window.close();
    if (peer) XCloseDisplay(peer);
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
  void settle()
  {
    const int before = host.markerUps;
    key(XK_F12, true);
    key(XK_F12, false);
    ASSERT_TRUE(workcycle_test::pump_until([&] { return host.markerUps > before; }));
  }
  // One scene act after the input was read.
  void keyStroke(KeySym sym, bool down)
  {
    key(sym, down);
    settle();
    h->frame(0.02f);
  }
  void clickAt(IPoint2 p, unsigned b = Button1)
  {
    clock_now += 1000;
    XTestFakeMotionEvent(peer, -1, p.x, p.y, CurrentTime);
    XTestFakeButtonEvent(peer, b, True, CurrentTime);
    XSync(peer, False);
    settle();
    h->frame(0.02f);
    XTestFakeButtonEvent(peer, b, False, CurrentTime);
    XSync(peer, False);
    settle();
    h->frame(0.02f);
  }
  Object *o(const char *id) { return h->byId(id); }
};
} // namespace vegui_test
