// A tabbed panel on a loaded scene with the standard elements, driven by XTest clicks and `xdotool key` on an
// X server of the test's own and drawn through the GUI renderer on the software driver (one driver start):
// the shown page starts right under the header row and follows clicks, Left/Right/Home/End and value sets,
// against the CPU rasteriser drawing its rectangles.
#include "../support/sceneHarness.h"
#include "sceneMsgLine.h"
#include <kernel/vestaTime.h>
#include "../support/scenePixels.h"
#include <vestaTest/cpuRaster.h>
#include <vestaTest/inputDoubles.h>
#include <vestaTest/privateXServer.h>

#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <gui/ves_stdGuiRender.h>
#include <humanInput/hiGlobals.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <veGUI/accessKey.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiUtils.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElems.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

using vesta_test::CpuRaster;

namespace
{
using namespace vegui;
constexpr int W = 256, H = 256;
constexpr uint32_t CLEAR = 0xFF000000u;
const E3DCOLOR GREY(0xFF787878u), RED(0xFFFA1414u), BLUE(0xFF1E3CF0u), GREEN(0xFF14E628u), YELLOW(0xFFE6D214u);

int &clock_ms()
{
  static int t = 100000;
  return t;
}
int clock_now() { return clock_ms(); }

// A window of the test's own X server; the buttons and keys it receives go to the scene.
struct XInput
{
  vesta_test::PrivateXServer server;
  std::string prevDisplay;
  Display *dpy = nullptr;
  Window win = 0;
  bool open()
  {
    if (const char *d = getenv("DISPLAY"))
      prevDisplay = d;
    if (!server.start("256x256x24") || !(dpy = XOpenDisplay(nullptr)))
      return false;
    win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, W, H, 0, 0, 0);
    XSelectInput(dpy, win, StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
    XMapRaised(dpy, win);
    XEvent ev;
    do
      XNextEvent(dpy, &ev);
    while (ev.type != MapNotify);
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    XSync(dpy, False);
    return true;
  }
  ~XInput()
  {
    if (dpy)
      XCloseDisplay(dpy);
    server.stop();
    if (!prevDisplay.empty())
      setenv("DISPLAY", prevDisplay.c_str(), 1);
  }
  // The engine's numbers of the keys, as its keyboard driver gives them for the X key symbols.
  static int engine_key(XKeyEvent &e)
  {
    switch (XLookupKeysym(&e, 0))
    {
      case XK_Home: return 199;
      case XK_Left: return 203;
      case XK_Right: return 205;
      case XK_End: return 207;
      default: return (int)e.keycode - 8;
    }
  }
  // Hands the events to the scene until one of the given type.
  void pass(ObjScene &scene, int type)
  {
    for (;;)
    {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == ButtonPress || ev.type == ButtonRelease)
      {
        const bool down = ev.type == ButtonPress;
        scene.onMouseEvent(IEV_MOUSE_MOVE, -1, (short)ev.xbutton.x, (short)ev.xbutton.y, 0);
        scene.onMouseEvent(down ? IEV_MOUSE_DOWN : IEV_MOUSE_UP, 0, (short)ev.xbutton.x, (short)ev.xbutton.y, down ? 1 : 0);
      }
      else if (ev.type == KeyPress || ev.type == KeyRelease)
        scene.onKbdEvent(ev.type == KeyPress ? IEV_KBD_DOWN : IEV_KBD_UP, engine_key(ev.xkey), 0, 0);
      if (ev.type == type)
        return;
    }
  }
  // Clicks a second apart: the scene's clock moves on, so that no click is a double click.
  void click(ObjScene &scene, int x, int y)
  {
    clock_ms() += 1000;
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XSync(dpy, False);
    pass(scene, ButtonPress);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    pass(scene, ButtonRelease);
  }
  // A press and release typed by xdotool into the focused window.
  bool key(ObjScene &scene, const char *name)
  {
    const std::string cmd = std::string("xdotool key ") + name;
    if (system(cmd.c_str()) != 0)
      return false;
    pass(scene, KeyRelease);
    return true;
  }
};

struct Listener : ObjScene::IUserEventNotify
{
  std::vector<std::string> selects;
  bool onGuiEvent(int ev, Object *obj, void *, InitializerType) override
  {
    if (ev != EVENT_SELECT)
      return true;
    const char *id = obj ? obj->props.getProp(PROPID_ID) : nullptr;
    selects.push_back(id ? id : "?");
    return true;
  }
  void onUserDataDelete(Object *) override {}
};

struct TabsPixels : vegui_test::ScenePixels<TabsPixels>
{
  static HumanInput::IGenKeyboardClassDrv *prevKbd;
  static vesta_test::FakeKeyboardDrv<> &kbd()
  {
    static vesta_test::FakeKeyboardDrv<> k{1};
    return k;
  }

  static void SetUpTestSuite()
  {
    if (!startSuite("veGUI tabs pixel test", W, H))
      return;
    add_std_rendelem_creator_factory();
    register_all_std_behaviours();
    set_gui_renderer(std_gui_renderer());
    input_clock_msec = &clock_now;
    prevKbd = global_cls_drv_kbd;
    global_cls_drv_kbd = &kbd();
    register_device_keyboard(); // the key names of the hot-key strings
  }
  static void TearDownTestSuite()
  {
    if (global_cls_drv_kbd == &kbd())
    {
      clear_devices();
      global_cls_drv_kbd = prevKbd;
    }
    AccessKey::resetState();
    input_clock_msec = &get_time_msec;
    finishSuite();
  }
  static std::unique_ptr<ObjScene> load(const char *text, const char *css, Listener *l)
  {
    std::unique_ptr<ObjScene> s(new ObjScene(nullptr, 1 << 16));
    s->calc->rootWidth = W;
    s->calc->rootHeight = H;
    s->isObjectsInputTransparent = false;
    s->userEventNotify = l;
    DataBlock blk;
    bool prev = DataBlock::allowSimpleString;
    DataBlock::allowSimpleString = true;
    EXPECT_TRUE(blk.loadText(text, (int)strlen(text)));
    DataBlock::allowSimpleString = prev;
    blk.setStr("cssText", css);
    EXPECT_TRUE(s->loadScene(blk, nullptr, ""));
    return s;
  }
  static std::vector<uint32_t> frame(ObjScene &s)
  {
    for (int i = 0; i < 3; i++)
    {
      s.act(0.01f);
      s.beforeRender();
      if (vegui_test::SceneHarness::createElems(s.root))
      {
        s.markChanged();
        s.beforeRender();
      }
    }
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(CLEAR), 0.f, 0));
    StdGuiRender::start_render();
    StdGuiRender::GuiVertex::resetViewTm();
    s.render();
    StdGuiRender::end_render();
    d3d::set_render_target();
    return readTarget();
  }
  // The grey container, the three blue headers of 40 x 20 and the shown page filling the rest under them.
  static std::string expect(const std::vector<uint32_t> &px, E3DCOLOR page)
  {
    CpuRaster cpu{W, H, CLEAR};
    auto box = [&](float l, float t, float r, float b, E3DCOLOR c) {
      CpuRaster::Vertex v[4] = {{l, t, CpuRaster::unpack(c.u), 0, 0}, {r, t, CpuRaster::unpack(c.u), 0, 0},
        {r, b, CpuRaster::unpack(c.u), 0, 0}, {l, b, CpuRaster::unpack(c.u), 0, 0}};
      cpu.quad(v[0], v[1], v[2], v[3], nullptr, CpuRaster::OPAQUE);
    };
    box(0, 0, W, H, GREY);
    for (int i = 0; i < 3; i++)
      box(40.f * i, 0, 40.f * i + 40, 20, BLUE);
    if (page.u)
      box(0, 20, W, H, page);
    return cpu.compare(px, 0);
  }
};
HumanInput::IGenKeyboardClassDrv *TabsPixels::prevKbd = nullptr;

const char *const tabs_scene = R"(
box{ id:t="c" position:t="absolute" pos:t="0, 0" size:t="256, 256" flow:t="vertical" behaviour:t="tabs"
  tab_strip{ id:t="s" %s
    tab{ id:t="h0" class:t="hd" panel:t="p0" size:t="40, 20" }
    tab{ id:t="h1" class:t="hd" panel:t="p1" size:t="40, 20" selected:t="yes" }
    tab{ id:t="h2" class:t="hd" panel:t="p2" size:t="40, 20" }
  }
  page{ id:t="g0" name:t="p0" }
  page{ id:t="g1" name:t="p1" }
  page{ id:t="g2" name:t="p2" }
}
)";
const char *const tabs_css = "#c { background-color: #FF787878; }\n"
                             ".hd { background-color: #FF1E3CF0; }\n"
                             "#g0 { background-color: #FFFA1414; }\n"
                             "#g1 { background-color: #FF14E628; }\n"
                             "#g2 { background-color: #FFE6D214; }\n";

std::string scene_text(const char *strip)
{
  char buf[1024];
  snprintf(buf, sizeof(buf), tabs_scene, strip);
  return buf;
}
} // namespace

TEST_F(TabsPixels, TheShownPageFollowsClicksKeysAndValues)
{
  if (system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no xdotool";
  XInput x;
  if (!x.open())
    GTEST_SKIP() << "no X server of our own";

  Listener l;
  std::unique_ptr<ObjScene> s = load(scene_text("").c_str(), tabs_css, &l);
  frame(*s);
  EXPECT_EQ(expect(frame(*s), GREEN), "") << "the marked header's page, right under the strip";
  x.click(*s, 10, 10);
  EXPECT_EQ(expect(frame(*s), RED), "") << "a click on the first header";
  x.click(*s, 90, 10);
  EXPECT_EQ(expect(frame(*s), YELLOW), "") << "a click on the third header";

  Object *strip = s->findObject("s", s->root, PROPID_ID);
  struct Step
  {
    const char *key;
    E3DCOLOR page;
  } steps[] = {{"Home", RED}, {"Left", RED}, {"Right", GREEN}, {"Right", YELLOW}, {"Right", YELLOW}, {"Left", GREEN},
    {"End", YELLOW}, {"Home", RED}};
  for (const Step &st : steps)
  {
    SCOPED_TRACE(st.key);
    s->focusedObj = strip; // the strip holds the focus
    ASSERT_TRUE(x.key(*s, st.key));
    EXPECT_EQ(expect(frame(*s), st.page), "");
  }
  EXPECT_TRUE(l.selects.empty());
  s.reset();

  // Manual switching: the listener hears the wish, the page changes only by a value set.
  s = load(scene_text("manualSwitch:t=\"yes\"").c_str(), tabs_css, &l);
  frame(*s);
  x.click(*s, 90, 10);
  EXPECT_EQ(expect(frame(*s), GREEN), "");
  strip = s->findObject("s", s->root, PROPID_ID);
  s->focusedObj = strip;
  ASSERT_TRUE(x.key(*s, "Home"));
  EXPECT_EQ(expect(frame(*s), GREEN), "");
  EXPECT_EQ(l.selects, (std::vector<std::string>{"h2", "h0"}));
  set_value_str(s->findObject("c", s->root, PROPID_ID), "p2");
  EXPECT_EQ(expect(frame(*s), YELLOW), "") << "a value set switches";
  s.reset();
}
