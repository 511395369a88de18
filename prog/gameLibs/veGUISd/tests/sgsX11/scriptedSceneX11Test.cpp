// The scripted scene host embedded under real X input: XTest clicks on a two-button scene reach the script
// handlers through the mouse driver, and the same clicks through simulateMouseClick give the same calls.
#include "support/sceneHarness.h"
#include "sceneMsgLine.h"
#include <veGUI/factoryRendElem.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUISd/ves_guiSdBind.h>

#include <bindDravik/bindDravik.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiKeyboard.h>
#include <humanInput/hiMouse.h>
#include <sdplus/sdplus.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <d3dDouble.h>
#include <driverLikeWindow.h>
#include <vestaTest/privateXServer.h>

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <functional>
#include <string>

// The program draws through the recording renderer over the d3d double, never the real GUI renderer: its
// screen size comes from here rather than pulling the renderer (and the real driver) in.
namespace StdGuiRender
{
// The same 256 x 256 size is used for the X screen, the d3d double, the window and the scene root,
// so a pointer position in the window is also a position in scene coordinates.
float screen_width() { return 256.f; }
float screen_height() { return 256.f; }
} // namespace StdGuiRender

namespace vegui_test
{
namespace
{
// Brings the X server up before the first test and down after the last, which is why SetUp can
// call XOpenDisplay with no display name.
struct OwnServer : testing::Environment
{
  vesta_test::PrivateXServer server;
  void SetUp() override { server.start("256x256x24"); }
  void TearDown() override { server.stop(); }
};
// Registered during static initialisation, so it is in place before the tests run; gtest takes
// ownership of the object.
[[maybe_unused]] testing::Environment *const own_server = testing::AddGlobalTestEnvironment(new OwnServer);

constexpr int MARKER = 88; // F12
// Stands still unless the test moves it, so a press and its release carry the same time, while
// successive clicks are 100000 ms apart.
int clock_now = 100000;
int case_clock() { return clock_now; }

// Client of both device drivers: mouse events go on to the scripted scene, and from the keyboard
// only releases of the marker key are counted, for settle().
struct Host : HumanInput::IGenKeyboardClient, HumanInput::IGenPointingClient
{
  ScriptedGuiScene *sgs = nullptr;
  int markerUps = 0;
  void attached(HumanInput::IGenKeyboard *) override {}
  void detached(HumanInput::IGenKeyboard *) override {}
  void gkcButtonDown(HumanInput::IGenKeyboard *, int, bool, wchar_t) override {}
  void gkcButtonUp(HumanInput::IGenKeyboard *, int key) override { markerUps += key == MARKER; }
  void gkcMagicCtrlAltEnd() override {}
  void gkcMagicCtrlAltF() override {}
  // Takes position and button mask from the driver's raw state. Events are dropped while sgs is
  // null, which covers the settle() in SetUp that runs before the scene exists.
  void send(HumanInput::IGenPointing *m, InputEvent ev, int btn)
  {
    if (!sgs || !sgs->scene)
      return;
    const HumanInput::PointingRawState &st = m->getRawState();
    sgs->scene->onMouseEvent(ev, btn, (short)st.x, (short)st.y, (int)st.buttons);
  }
  void attached(HumanInput::IGenPointing *) override {}
  void detached(HumanInput::IGenPointing *) override {}
  void gmcMouseMove(HumanInput::IGenPointing *m, float, float) override { send(m, IEV_MOUSE_MOVE, -1); }
  void gmcMouseButtonDown(HumanInput::IGenPointing *m, int b) override { send(m, IEV_MOUSE_DOWN, b); }
  void gmcMouseButtonUp(HumanInput::IGenPointing *m, int b) override { send(m, IEV_MOUSE_UP, b); }
  void gmcMouseWheel(HumanInput::IGenPointing *m, int s) override { send(m, IEV_MOUSE_WHEEL, s); }
};

// Box a covers x 20..100 and b x 120..200, both y 20..60. The handlers differ in parameter count,
// so the test covers calls with and without the third argument. Doubled quotes are the escape
// inside the @"" string. takeCalls() joins the recorded calls with "|" and empties the list, so
// each read returns only what is new.
const char SCRIPT[] = R"(
calls <- []
H <- {
  function clickA(o, i) { calls.append("a:" + o.getFinalProp("id") + ":" + i) }
  function clickB(o, i, t) { calls.append("b:" + o.getFinalProp("id") + ":" + i + ":" + t) }
}
sceneText <- @"
box{ id:t=""a"" position:t=""absolute"" pos:t=""20, 20"" size:t=""80, 40"" behaviour:t=""button"" on_click:t=""clickA"" }
box{ id:t=""b"" position:t=""absolute"" pos:t=""120, 20"" size:t=""80, 40"" behaviour:t=""button"" on_click:t=""clickB"" }
"
S <- ScriptedGuiScene()
S.loadSceneFromText(sceneText, sceneText.len(), H)
function takeCalls() {
  local s = ""
  foreach (i, c in calls) s += (i ? "|" : "") + c
  calls.clear()
  return s
}
)";

struct SgsX11 : testing::Test
{
  Display *peer = nullptr;
  workcycle_test::DriverLikeWindow window;
  HumanInput::IGenKeyboardClassDrv *kbd = nullptr, *prevKbd = nullptr;
  HumanInput::IGenPointingClassDrv *mouse = nullptr, *prevPnt = nullptr;
  Host host;
  std::unique_ptr<SceneHarness> env; // renderer, property names and element types

  void SetUp() override
  {
    // Swapped in before the drivers are created and put back in TearDown, as the pointer is
    // global.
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
    // Fake key events go to the focused window, so without focus the marker key of settle() would
    // not arrive. The pointer is then parked at 250,250, outside both boxes.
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

    env.reset(new SceneHarness);
    reset_test_registries();
    if (IRenderElemFactory::getReNameId("root") < 0)
      register_test_rendelem_type("root", []() -> IRenderElem * { return new LayoutElem; });
    register_std_behaviour_button();
    init_scene_events();
    binddravik::init_vm(0);
    register_vegui_script_classes();
    ScriptedGuiScene::register_script_class();
    ASSERT_EQ(binddravik::exec_script_code(SCRIPT), nullptr);
    SdoradivObject s = SdoradivVM::GetRootTable()->GetValue("S");
    // A borrowed pointer: the instance belongs to the script object "S" and must not be used once
    // the VM is closed.
    host.sgs = (ScriptedGuiScene *)s.GetInstanceUP(SdPlus::ClassType<ScriptedGuiScene>::type());
    ASSERT_TRUE(host.sgs && host.sgs->scene && host.sgs->scene->root);
    host.sgs->scene->isObjectsInputTransparent = false;
    host.sgs->scene->calc->rootWidth = 256;
    host.sgs->scene->calc->rootHeight = 256;
    host.sgs->scene->markChanged();
    frame();
  }
  void TearDown() override
  {
    if (host.sgs && host.sgs->scene)
    {
      host.sgs->scene->onMouseEvent(IEV_MOUSE_UP, 0, 255, 255, 0); // the held-button mask is process-wide
      frame();
    }
    // Cleared before the VM closes, so that a late mouse event or frame cannot reach the destroyed
    // scene.
    host.sgs = nullptr;
    binddravik::close_vm(true);
    clear_devices();
    reset_hotkeys();
    // gtest runs TearDown even when an ASSERT ended SetUp early, so the drivers and the display
    // may still be null here.
    if (kbd)
      kbd->destroy();
    if (mouse)
      mouse->destroy();
    global_cls_drv_kbd = prevKbd, global_cls_drv_pnt = prevPnt;
    window.close();
    if (peer)
      XCloseDisplay(peer);
    env.reset();
    reset_test_registries();
    input_clock_msec = &get_time_msec;
    workcycle_internal::window_initing = true;
  }
  // One frame of the embedding application: the host's act, then layout and drawing.
  void frame()
  {
    host.sgs->act(0.01f);
    ObjScene *s = host.sgs->scene;
    s->beforeRender();
    // Elements created now were absent from the layout just done, so the scene is marked changed
    // and laid out again before drawing.
    if (SceneHarness::createElems(s->root))
    {
      s->markChanged();
      s->beforeRender();
    }
    s->render();
  }
  void key(KeySym sym, bool down)
  {
    XTestFakeKeyEvent(peer, XKeysymToKeycode(peer, sym), down ? True : False, CurrentTime);
    XSync(peer, False);
  }
  // A barrier for input: F12 is sent after the events under test, so once its release has been
  // counted, the earlier ones have been delivered too. The count is compared with its value on
  // entry because it is never reset.
  void settle()
  {
    const int before = host.markerUps;
    key(XK_F12, true);
    key(XK_F12, false);
    ASSERT_TRUE(workcycle_test::pump_until([&] { return host.markerUps > before; }));
  }
  void button(int x, int y, bool down)
  {
    // The move comes first so that the button event lands at x, y. Settling on each call makes
    // press and release arrive as separate steps.
    XTestFakeMotionEvent(peer, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(peer, Button1, down ? True : False, CurrentTime);
    XSync(peer, False);
    settle();
  }
  std::string calls()
  {
    SdoradivObject res;
    if (const char *err = binddravik::exec_script_code("return takeCalls()", &res))
      return std::string("error: ") + err;
    return res.ToString() ? res.ToString() : "";
  }
};

TEST_F(SgsX11, RealAndSimulatedClicksCallTheSameHandlers)
{
  const struct
  {
    // Inside a, inside b, outside both, then a again at another spot.
    int x, y;
  } points[] = {{40, 40}, {150, 30}, {230, 200}, {60, 50}};
  std::string real, simulated;
  for (auto p : points)
  {
    clock_now += 100000;
    button(p.x, p.y, true);
    button(p.x, p.y, false);
    frame();
    real += "[" + calls() + "]";
  }
  for (auto p : points)
  {
    clock_now += 100000;
    std::string code = "S.simulateMouseClick(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", 0)";
    ASSERT_EQ(binddravik::exec_script_code(code.c_str()), nullptr);
    frame();
    simulated += "[" + calls() + "]";
  }
  // One bracket per point: the miss at 230,200 gives an empty pair, and b's entry ends in a colon
  // because its third argument is an empty string. Comparing with a literal first means the two
  // paths cannot pass by failing alike.
  EXPECT_EQ(real, "[a:a:1][b:b:1:][][a:a:1]");
  EXPECT_EQ(simulated, real);
}
} // namespace
} // namespace vegui_test
