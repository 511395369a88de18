// Slide list boxes under real X input on an X server of the program's own: XTest clicks on the arrows of a
// plain and a circular box, the arrow keys, Home, End and Enter on a horizontal and a vertical box, and the
// wheel with and without "disable_wheel", through the mouse and keyboard drivers.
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
namespace
{
struct OwnServer : testing::Environment
{
  vesta_test::PrivateXServer server;
  void SetUp() override { server.start("256x256x24"); }
  void TearDown() override { server.stop(); }
};
[[maybe_unused]] testing::Environment *const own_server = testing::AddGlobalTestEnvironment(new OwnServer);

constexpr int MARKER = 88; // F12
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

// hs: horizontal, cs: circular, vs: vertical, ws: the wheel switched off. The items stay clear of the arrows'
// centres: items are hit as they are laid out, also where the box clips them under an arrow.
const char *const scene_text = R"(
box{ id:t="top" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="hs" position:t="absolute" pos:t="10, 10" size:t="120, 40" flow:t="horizontal" behaviour:t="listbox+slide"
    slide-time:t="100"
    box{ id:t="h0" text:t="a" size:t="10, 20" } box{ id:t="h1" text:t="b" size:t="10, 20" }
    box{ id:t="h2" text:t="c" size:t="10, 20" } }
  box{ id:t="cs" position:t="absolute" pos:t="10, 60" size:t="120, 40" flow:t="horizontal" behaviour:t="listbox+slide"
    slide-time:t="100" circular:t="yes"
    box{ id:t="c0" text:t="a" size:t="10, 20" position:t="relative" } box{ id:t="c1" text:t="b" size:t="10, 20" position:t="relative" }
    box{ id:t="c2" text:t="c" size:t="10, 20" position:t="relative" } }
  box{ id:t="vs" position:t="absolute" pos:t="150, 10" size:t="40, 120" flow:t="vertical" behaviour:t="listbox+slide"
    slide-time:t="100"
    box{ id:t="v0" text:t="a" size:t="40, 20" } box{ id:t="v1" text:t="b" size:t="40, 20" }
    box{ id:t="v2" text:t="c" size:t="40, 20" } }
  box{ id:t="ws" position:t="absolute" pos:t="10, 150" size:t="120, 40" flow:t="horizontal" disable_wheel:t="yes"
    behaviour:t="listbox+slide"
    box{ id:t="w0" text:t="a" size:t="40, 20" } box{ id:t="w1" text:t="b" size:t="40, 20" } }
}
)";
const char *const css = "SlideListBoxButton { behaviour: button; }\n";

struct SlideListX11 : testing::Test
{
  Display *peer = nullptr;
  workcycle_test::DriverLikeWindow window;
  HumanInput::IGenKeyboardClassDrv *kbd = nullptr, *prevKbd = nullptr;
  HumanInput::IGenPointingClassDrv *mouse = nullptr, *prevPnt = nullptr;
  Host host;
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

    h.reset(new SceneHarness); // starts the property names: the behaviours register after it
    reset_test_registries();
    if (IRenderElemFactory::getReNameId("root") < 0)
      register_test_rendelem_type("root", []() -> IRenderElem * { return new LayoutElem; });
    // Only the box, its list and its buttons: the whole standard set brings text measuring, and with it the
    // real driver, which this program replaces with the recording double.
    register_std_behaviour_button();
    register_std_behaviour_list_box();
    register_std_behaviour_slideList_box();
    register_device_keyboard();
    h->scene->isObjectsInputTransparent = false;
    ASSERT_TRUE(h->load(scene_text, css));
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
  Object *aux(const char *sp, const char *name) { return (Object *)(intptr_t)o(sp)->stProps.getProp(get_prop_name_id(name), 0); }
  Object *btn(const char *sp, bool down)
  {
    return aux(sp, down ? "slide_list_box_elemnt_button_down" : "slide_list_box_elemnt_button_up");
  }
  IPoint2 centre(Object *b) { return IPoint2(b->rendElem->x + b->rendElem->width / 2, b->rendElem->y + b->rendElem->height / 2); }
  bool enabled(const char *sp, bool next)
  {
    return !(btn(sp, next)->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED));
  }
  int sel(const char *sp) { return (int)aux(sp, "slide_list_box_elemnt_list")->stProps.getProp(PROPID_ITEM_SEL, -100); }
  bool sliding(const char *sp) { return (o(sp)->stProps.stFlags2 & 0x800000u) != 0; }
  void finish(const char *sp)
  {
    for (int i = 0; i < 100 && sliding(sp); i++) h->frame(0.05f);
  }
  std::vector<int> userEvents(const char *sp)
  {
    std::vector<int> r;
    for (auto &e : h->events)
      if (e.uid == o(sp)->uid) r.push_back(e.ev);
    return r;
  }
  int selects(const char *sp)
  {
    int n = 0;
    for (auto &e : h->events) n += e.ev == EVENT_SELECT && e.uid == o(sp)->uid;
    return n;
  }
};

TEST_F(SlideListX11, ArrowsKeysAndWheel)
{
  // Arrow clicks, plain: no step before 0 or past the end.
  EXPECT_EQ(sel("hs"), 0);
  EXPECT_FALSE(enabled("hs", false));
  clickAt(centre(btn("hs", true)));
  finish("hs");
  EXPECT_EQ(sel("hs"), 1);
  clickAt(centre(btn("hs", true)));
  finish("hs");
  EXPECT_EQ(sel("hs"), 2);
  EXPECT_FALSE(enabled("hs", true)) << "at the end";
  clickAt(centre(btn("hs", true)));
  EXPECT_EQ(sel("hs"), 2);
  clickAt(centre(btn("hs", false)));
  finish("hs");
  EXPECT_EQ(sel("hs"), 1);

  // Circular: the up arrow wraps from 0 to the last item, the down arrow back to 0.
  EXPECT_TRUE(enabled("cs", false));
  clickAt(centre(btn("cs", false)));
  EXPECT_EQ(sel("cs"), 2);
  finish("cs");
  clickAt(centre(btn("cs", true)));
  EXPECT_EQ(sel("cs"), 0);
  finish("cs");

  // Keys on the vertical box: Up/Down step, Left/Right do not, End, Home, then Enter reports to the host.
  h->scene->selectTrg(o("vs"), false, false);
  h->frame(0);
  keyStroke(XK_Down, true);
  keyStroke(XK_Down, false);
  finish("vs");
  EXPECT_EQ(sel("vs"), 1);
  keyStroke(XK_Right, true);
  keyStroke(XK_Right, false);
  finish("vs");
  EXPECT_EQ(sel("vs"), 1) << "a vertical box takes no Right";
  keyStroke(XK_End, true);
  keyStroke(XK_End, false);
  finish("vs");
  EXPECT_EQ(sel("vs"), 2);
  keyStroke(XK_Home, true);
  keyStroke(XK_Home, false);
  finish("vs");
  EXPECT_EQ(sel("vs"), 0);
  h->events.clear();
  keyStroke(XK_Return, true);
  keyStroke(XK_Return, false);
  EXPECT_EQ(userEvents("vs"), std::vector<int>({EVENT_SELECT, EVENT_DBL_CLICK}));

  // Keys on the horizontal box: Right steps.
  h->scene->selectTrg(o("hs"), false, false);
  h->frame(0);
  keyStroke(XK_Right, true);
  keyStroke(XK_Right, false);
  finish("hs");
  EXPECT_EQ(sel("hs"), 2);
  keyStroke(XK_Left, true);
  keyStroke(XK_Left, false);
  finish("hs");
  EXPECT_EQ(sel("hs"), 1);

  // The wheel: a step on hs, nothing on ws.
  clickAt(centre(o("hs")), Button5);
  finish("hs");
  EXPECT_EQ(sel("hs"), 2);
  clickAt(centre(o("hs")), Button4);
  finish("hs");
  EXPECT_EQ(sel("hs"), 1);
  clickAt(centre(o("ws")), Button5);
  EXPECT_EQ(sel("ws"), 0);
}
} // namespace
} // namespace vegui_test
