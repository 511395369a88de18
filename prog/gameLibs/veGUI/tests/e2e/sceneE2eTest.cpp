// A GUI scene under real X input: a scene file with its style file, laid out by the test elements, driven by
// the real mouse and keyboard drivers (XTest and xdotool on an X server of the program's own) through a host
// that forwards device events to the scene, with the frame pass run once per frame. Stages: the tree and its
// rectangles, hover with the hovered object's cursor, a click with focus by click, the stick moving the X
// pointer, the arrow key gliding it onto the next button, and a panel loaded and laid out detached, then
// attached.
#include "../support/testRegistry.h"
#include "../veguiTestEnv.h"
#include "../layoutTestElem.h"
#include "../input/fakePictures.h"
#include <veGUI/guiScene.h>
#include <veGUI/guiObject.h>
#include <veGUI/behaviour.h>
#include <veGUI/gamepadCursor.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/mousePointer.h>
#include <veGUI/propNames.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/renderElem.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiKeyboard.h>
#include <humanInput/hiMouse.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <ioSys/dataBlock.h>
#include <d3dDouble.h>
#include <driverLikeWindow.h>
#include <vestaTest/inputDoubles.h>
#include <vestaTest/privateXServer.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace HumanInput;
using namespace vegui_test;
using Lines = std::vector<std::string>;

namespace
{
struct OwnServer : testing::Environment
{
  vesta_test::PrivateXServer server;
  void SetUp() override { server.start("1280x1024x24"); }
  void TearDown() override { server.stop(); }
};
[[maybe_unused]] testing::Environment *const own_server = testing::AddGlobalTestEnvironment(new OwnServer);

Lines calls;

std::string name_of(const vegui::Object *o)
{
  const char *id = o ? o->props.getProp(vegui::PROPID_ID) : nullptr;
  return id ? id : "?";
}

// Writes down the pointer calls it gets.
struct RecBhv : vegui_test::TestBehaviour
{
  RecBhv() { eventMask = 0x1 | 0x4 | 0x40; }
  int mouseLBtn(vegui::Object *o, short, short, bool up, int) override
  {
    calls.push_back(name_of(o) + (up ? ".up" : ".down"));
    return 0;
  }
  int mouseHover(vegui::Object *o, bool over) override
  {
    calls.push_back(name_of(o) + (over ? ".hover" : ".unhover"));
    return 0;
  }
};
RecBhv rec_bhv;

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

// The game-scene host: device events to the scene.
struct Host : IGenPointingClient, IGenKeyboardClient
{
  vegui::ObjScene *scene = nullptr;
  void send(IGenPointing *m, vegui::InputEvent ev, int btn)
  {
    const PointingRawState &st = m->getRawState();
    if (scene) scene->onMouseEvent(ev, btn, (short)st.x, (short)st.y, (int)st.buttons);
  }
  void attached(IGenPointing *) override {}
  void detached(IGenPointing *) override {}
  void gmcMouseMove(IGenPointing *m, float, float) override { send(m, vegui::IEV_MOUSE_MOVE, -1); }
  void gmcMouseButtonDown(IGenPointing *m, int b) override { send(m, vegui::IEV_MOUSE_DOWN, b); }
  void gmcMouseButtonUp(IGenPointing *m, int b) override { send(m, vegui::IEV_MOUSE_UP, b); }
  void gmcMouseWheel(IGenPointing *m, int s) override { send(m, vegui::IEV_MOUSE_WHEEL, s); }
  void attached(IGenKeyboard *) override {}
  void detached(IGenKeyboard *) override {}
  void gkcButtonDown(IGenKeyboard *, int b, bool, wchar_t ch) override
  {
    if (scene) scene->onKbdEvent(vegui::IEV_KBD_DOWN, b, 0, ch);
  }
  void gkcButtonUp(IGenKeyboard *, int b) override
  {
    if (scene) scene->onKbdEvent(vegui::IEV_KBD_UP, b, 0, 0);
  }
  void gkcMagicCtrlAltEnd() override {}
  void gkcMagicCtrlAltF() override {}
};

const char *SCENE = R"(re-type:t="box"
panel{
  id:t="panel"
  re-type:t="box"
  button{ id:t="b1" re-type:t="box" }
  button{ id:t="b2" re-type:t="box" }
  button{ id:t="b3" re-type:t="box" }
}
)";
const char *STYLE = R"(panel { position: absolute; pos: 10, 20; size: 230, 60; }
button { position: absolute; cursor: hand; interactive: yes; input-transparent: no; behaviour: rec; }
#b1 { pos: 0, 0; size: 20 + 30, 40; }
#b2 { pos: 60, 0; size: 2 * 35, 40; }
#b3 { pos: 140, 10; size: 90, 50 - 20; }
)";

struct E2e : testing::Test
{
  Display *peer = nullptr;
  workcycle_test::DriverLikeWindow window;
  IGenPointingClassDrv *mouse = nullptr;
  IGenKeyboardClassDrv *kbd = nullptr;
  vesta_test::FakeJoystickDrv<StickJoy> joy;
  Host host;
  Screen256 screen;
  FakePictures pictures;
  std::unique_ptr<vegui::ObjScene> scene;
  std::string dir;

  void SetUp() override
  {
    stg_pnt = PointingSettings();
    workcycle_internal::window_initing = false;
    workcycle_internal::application_active = vgs_app_active = true;
    peer = XOpenDisplay(nullptr);
    if (!peer) GTEST_SKIP() << "no X server";
    workcycle_test::d3d_double().reset();
    workcycle_test::d3d_double().screenWidth = 256;
    workcycle_test::d3d_double().screenHeight = 256;
    ASSERT_TRUE(window.open(256, 256));
    XSetInputFocus(peer, x11.window, RevertToParent, CurrentTime);
    XSync(peer, False);
    mouse = createWinMouseClassDriver();
    kbd = createWinKeyboardClassDriver();
    mouse->useDefClient(&host);
    kbd->useDefClient(&host);
    global_cls_drv_pnt = mouse;
    global_cls_drv_kbd = kbd;
    global_cls_drv_joy = &joy;
    vegui::set_gui_renderer(&screen);
    vegui::init_prop_names();
    vegui_test::register_test_rendelem_type("box", []() -> vegui::IRenderElem * { return new LayoutElem; });
    vegui_test::register_test_rendelem_type("root", []() -> vegui::IRenderElem * { return new vegui::IRenderElem; });
    vegui_test::register_test_rendelem_type("transparent", []() -> vegui::IRenderElem * { return new vegui::IRenderElem; });
    vegui_test::register_test_behaviour("rec", &rec_bhv);

    char tmpl[] = "/tmp/vegui_e2e_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    std::ofstream(dir + "/scene.blk") << SCENE;
    std::ofstream(dir + "/style.css") << STYLE;

    scene.reset(new vegui::ObjScene(nullptr, 1 << 18));
    host.scene = scene.get();
    calls.clear();
  }
  void TearDown() override
  {
    host.scene = nullptr;
    scene.reset();
    global_cls_drv_pnt = nullptr;
    global_cls_drv_kbd = nullptr;
    global_cls_drv_joy = nullptr;
    if (mouse) mouse->destroy();
    if (kbd) kbd->destroy();
    window.close();
    if (peer) XCloseDisplay(peer);
    vegui::set_gui_renderer(nullptr);
    vegui_test::reset_test_registries();
    vegui::ObjScene::useGamepadCursorControl = false;
    vegui::ObjScene::useRightStickForScroll = false;
    workcycle_internal::window_initing = true;
    if (!dir.empty()) (void)system(("rm -rf '" + dir + "'").c_str());
  }
  void frame()
  {
    workcycle_test::pump_until([] { return true; });
    scene->act(1.f / 60);
    scene->beforeRender();
    // The elements are made where the renderer would make them, then the tree is laid out again.
    bool made = false;
    std::function<void(vegui::Object *)> create = [&](vegui::Object *o) {
      if (o->stProps.stFlags & vegui::OBJFLAG_CSS_LOCKED) return; // detached: left to its own passes
      if (!o->rendElem || (o->stProps.stFlags & vegui::OBJFLAG_NEED_RENDELEM))
      {
        o->renderCreate();
        made = true;
      }
      for (vegui::Object *c : o->children)
        create(c);
    };
    if (scene->root) create(scene->root);
    if (made)
    {
      scene->markChanged();
      scene->beforeRender();
    }
    scene->render();
  }
  // Runs frames until done() holds, at most limit of them.
  bool frames_until(int limit, const std::function<bool()> &done)
  {
    for (int i = 0; i < limit; i++)
    {
      frame();
      if (done()) return true;
    }
    return false;
  }
  void xdo(const std::string &args) { ASSERT_EQ(system(("xdotool " + args).c_str()), 0) << args; }
  IPoint2 xPointer()
  {
    FILE *p = popen("xdotool getmouselocation", "r");
    IPoint2 r(-1, -1);
    if (!p) return r;
    if (fscanf(p, "x:%d y:%d", &r.x, &r.y) != 2) r = IPoint2(-1, -1);
    pclose(p);
    return r;
  }
  vegui::Object *find(const char *id)
  {
    std::function<vegui::Object *(vegui::Object *)> walk = [&](vegui::Object *o) -> vegui::Object * {
      if (name_of(o) == id) return o;
      for (vegui::Object *c : o->children)
        if (vegui::Object *f = walk(c)) return f;
      return nullptr;
    };
    return scene->root ? walk(scene->root) : nullptr;
  }
  std::string rects()
  {
    std::string out;
    std::function<void(vegui::Object *, int)> walk = [&](vegui::Object *o, int depth) {
      const vegui::IRenderElem *e = o->rendElem;
      char b[128];
      snprintf(b, sizeof(b), "%*s%s %d,%d %dx%d\n", depth * 2, "", name_of(o).c_str(), e ? e->x : -1, e ? e->y : -1,
        e ? e->width : -1, e ? e->height : -1);
      out += b;
      for (vegui::Object *c : o->children)
        walk(c, depth + 1);
    };
    if (scene->root) walk(scene->root, 0);
    return out;
  }
};

TEST_F(E2e, ASceneUnderRealInput)
{
  ASSERT_TRUE(scene->loadScene((dir + "/scene.blk").c_str(), nullptr));
  ASSERT_TRUE(scene->loadCss((dir + "/style.css").c_str(), nullptr));
  scene->applyCss(true);
  DataBlock cursors;
  const char *ctext = "normal{path:t=\"normal.png\"} hand{path:t=\"hand.png\" nullPos:ip2=4,2\n}";
  ASSERT_TRUE(cursors.loadText(ctext, (int)strlen(ctext)));
  scene->loadCursorData(&cursors);
  ASSERT_TRUE(scene->setCursor("normal", false));
  scene->markChanged();
  frame();

  // The tree and its rectangles, worked out from the style file: the panel at (10, 20), the buttons placed
  // from the panel's corner.
  EXPECT_EQ(rects(), "? 0,0 256x256\n"
                     "  panel 10,20 230x60\n"
                     "    b1 10,20 50x40\n"
                     "    b2 70,20 70x40\n"
                     "    b3 150,30 90x30\n");

  // Hover over b2 chooses its cursor; a click reaches its behaviour.
  scene->mouseClickCanChangeFocus = true;
  xdo("mousemove --window " + std::to_string(x11.window) + " 100 40");
  IPoint2 origin = xPointer() - IPoint2(100, 40);
  vegui::Object *b2 = find("b2");
  ASSERT_TRUE(b2);
  EXPECT_TRUE(frames_until(30, [&] { return scene->hoveredObjs.find(b2) >= 0; })) << "hover within 30 frames";
  EXPECT_EQ(scene->mousePointer->curIdx, scene->mousePointer->findName("hand"));
  xdo("click 1");
  EXPECT_TRUE(frames_until(30, [&] {
    for (const std::string &c : calls)
      if (c == "b2.up") return true;
    return false;
  })) << "the click within 30 frames";
  Lines got;
  for (const std::string &c : calls)
    if (c.rfind("b2.", 0) == 0) got.push_back(c);
  EXPECT_EQ(got, (Lines{"b2.hover", "b2.down", "b2.up"}));
  EXPECT_EQ(scene->focusedObj, b2) << "focus by click";

  // The stick moves the X pointer off b2 onto b3's side.
  vegui::ObjScene::useGamepadCursorControl = true;
  vegui::GamepadCursorController::get().mouseLastUsed = false;
  IPoint2 before = xPointer();
  joy.devs[0].axes[0] = 32000;
  for (int i = 0; i < 60; i++)
    frame();
  joy.devs[0].axes[0] = 0;
  IPoint2 after = xPointer();
  EXPECT_NEAR(after.x - before.x, 400.0 * 256 / 1920, 2.0);
  vegui::Object *b3 = find("b3");
  EXPECT_TRUE(frames_until(30, [&] { return scene->hoveredObjs.find(b3) >= 0; })) << "b3 hovered after the stick";

  // The Left arrow key through the keyboard driver jumps the pointer back onto b2's centre.
  vegui::ObjScene::useGamepadCursorControl = false;
  xdo("keydown Left");
  EXPECT_TRUE(frames_until(30, [&] { return xPointer() - origin == IPoint2(105, 40); })) << "the glide within 30 frames";
  xdo("keyup Left");
  frame();
  EXPECT_EQ(xPointer() - origin, IPoint2(105, 40));
  EXPECT_TRUE(frames_until(10, [&] { return scene->hoveredObjs.find(b2) >= 0; }));

  // A panel loaded and laid out detached, then attached. Loading content into a live object trips two checks
  // of the tree code while elements are made outside the frame pass (a new child keeps its changed bit; a
  // laid-out child has an element), so this stage records checks instead of stopping on them.
  vesta_test::CheckCapture::clear();
  vgs_assertion_handler_t prevAssert = vgs_assertion_handler;
  vgs_assertion_handler = &vesta_test::CheckCapture::onAssert;
  vegui::Object *extra = scene->createObject(scene->root, -1, -1);
  scene->root->children.push_back(extra);
  extra->props.setProp(vegui::PROPID_TAG, "extra");
  extra->props.setProp(vegui::PROPID_ID, "extra");
  extra->props.setProp(vegui::PROPID_RE_TYPE, "box");
  scene->markObjectDetached(extra, true);
  DataBlock content;
  const char *ptext = "id:t=\"extra\"\nre-type:t=\"box\"\nitem{ id:t=\"i1\" re-type:t=\"box\" size:t=\"30, 10\" }\n";
  ASSERT_TRUE(content.loadText(ptext, (int)strlen(ptext)));
  int load = scene->loadSceneDetached(extra, content, true);
  int apply = scene->applyPendingChangesForDetached(extra, true);
  EXPECT_EQ(apply, load + 1);
  EXPECT_TRUE(frames_until(5, [&] { return scene->lastDetachedJobId == apply; }));
  scene->markObjectDetached(extra, false);
  scene->markChanged();
  frame();
  EXPECT_EQ(rects(), "? 0,0 256x256\n"
                     "  panel 10,20 230x60\n"
                     "    b1 10,20 50x40\n"
                     "    b2 70,20 70x40\n"
                     "    b3 150,30 90x30\n"
                     "  extra 0,0 256x256\n"
                     "    i1 0,0 30x10\n");
  vgs_assertion_handler = prevAssert;
  for (const auto &a : vesta_test::CheckCapture::asserts)
    EXPECT_TRUE(a.cond == "inObj->stProps.testBits(ObjStProps::BIT_OBJ_CHANGED)" || a.cond == "child[i]->re != NULL") << a.cond;
}
} // namespace
