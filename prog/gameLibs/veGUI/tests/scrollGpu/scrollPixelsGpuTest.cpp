// A scroll bar and a scroll box drawn through the GUI renderer on the software driver (one driver start),
// driven by real X input (xdotool on an X server of the test's own) and read back from a 256 x 256 target:
// the slider's drawn top edge follows the value after the wheel, a held button and a drag, and the content
// of the box never draws outside the box's inner rectangle.
#include "../support/sceneHarness.h"
#include "bhvScroll.h"
#include "../support/scenePixels.h"

#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <gui/ves_stdGuiRender.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <veGUI/guiUtils.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElems.h>
#include <vestaTest/privateXServer.h>

#include <X11/Xlib.h>

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
using namespace vegui;

constexpr int W = 256, H = 256;
constexpr uint32_t CLEAR = 0xFF000000u;
constexpr uint32_t GREY = 0xFF787878u, SLIDER = 0xFF14E628u, CONTENT = 0xFFFA1414u;

// A vertical bar at (200, 20), 20 x 200: buttons of 20, a track of 160, 300 values, a slider of 55; and a box
// at (20, 20), 150 x 150, whose 120 x 400 child overflows downwards.
const char *SCENE = R"(
root{
  re-type:t="root" background-color:t="#FF787878" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  bar{ id:t="bar" behaviour:t="scrollbar" flow:t="v-flow" position:t="absolute" pos:t="200, 20" size:t="20, 200"
       max:t="300" background-color:t="#FF202020" }
  sb{ id:t="box" behaviour:t="ScrollBox" position:t="absolute" pos:t="20, 20" size:t="150, 150" overflow:t="auto"
      background-color:t="#FFFFFFFF"
      item{ id:t="item" size:t="120, 400" background-color:t="#FFFA1414" } }
}
)";
const char *STYLE = R"(ScrollBar { behaviour: scrollbar; background-color: #FF202020; }
ScrollButtonUp { background-color: #FF1E3CF0; }
ScrollButtonDown { background-color: #FF1E3CF0; }
ScrollSlider { background-color: #FF14E628; }
)";

// X input on a window of a private server: what the window receives goes to the scene at its coordinates.
struct XInput
{
  vesta_test::PrivateXServer server;
  std::string prevDisplay;
  Display *dpy = nullptr;
  Window win = 0;
  ObjScene *scene = nullptr;

  bool open()
  {
    if (const char *d = getenv("DISPLAY"))
      prevDisplay = d;
    if (!server.start("256x256x24") || !(dpy = XOpenDisplay(nullptr)))
      return false;
    win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 256, 256, 0, 0, 0);
    XSelectInput(dpy, win, StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask);
    XMapRaised(dpy, win);
    XEvent ev;
    do
      XNextEvent(dpy, &ev);
    while (ev.type != MapNotify);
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
  bool run(const std::string &args)
  {
    const std::string cmd = "xdotool " + args;
    return system(cmd.c_str()) == 0;
  }
  std::string at(int x, int y) const
  {
    return "mousemove --window " + std::to_string(win) + " " + std::to_string(x) + " " + std::to_string(y);
  }
  // Hands window events to the scene until one of the given type arrives (button for presses and releases).
  void until(int type, unsigned button = 0)
  {
    for (;;)
    {
      XEvent ev;
      XNextEvent(dpy, &ev);
      const XButtonEvent &b = ev.xbutton;
      if (ev.type == MotionNotify)
        scene->onMouseEvent(IEV_MOUSE_MOVE, -1, (short)ev.xmotion.x, (short)ev.xmotion.y, held ? 1 : 0);
      else if (ev.type == ButtonPress && (b.button == Button4 || b.button == Button5))
        scene->onMouseEvent(IEV_MOUSE_WHEEL, b.button == Button4 ? 1 : -1, (short)b.x, (short)b.y, 0);
      else if (ev.type == ButtonPress && b.button == Button1)
      {
        held = true;
        scene->onMouseEvent(IEV_MOUSE_DOWN, 0, (short)b.x, (short)b.y, 1);
      }
      else if (ev.type == ButtonRelease && b.button == Button1)
      {
        held = false;
        scene->onMouseEvent(IEV_MOUSE_UP, 0, (short)b.x, (short)b.y, 0);
      }
      if (ev.type == type && (!button || b.button == button))
        return;
    }
  }
  bool held = false;
};

struct ScrollPixels : vegui_test::ScenePixels<ScrollPixels>
{

  static void SetUpTestSuite()
  {
    if (!startSuite("veGUI scroll pixel test", W, H))
      return;
    add_std_rendelem_creator_factory();
    register_std_behaviour_scroll_bar();
    register_std_behaviour_scroll_box();
    set_gui_renderer(std_gui_renderer());
  }
  static void TearDownTestSuite()
  {
    finishSuite();
  }
  // The host's frame: act (input, timers), style and layout, then drawing into the target, read back.
  static std::vector<uint32_t> frame(ObjScene &scene)
  {
    scene.act(0.01f);
    scene.beforeRender();
    if (vegui_test::SceneHarness::createElems(scene.root))
    {
      scene.markChanged();
      scene.beforeRender();
    }
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(CLEAR), 0.f, 0));
    StdGuiRender::start_render();
    StdGuiRender::GuiVertex::resetViewTm();
    setViewportSimple(true);
    // As the scene's own pass, without its view-transform reset to the screen's: the drawn list is the
    // mouse's walk list.
    scene.rendObjs.clear();
    Tab<Object *> popups(uimem);
    scene.root->render(popups, RENDER_STAGE_NORMAL);
    StdGuiRender::end_render();
    d3d::set_render_target();
    return readTarget();
  }
  static uint32_t px(const std::vector<uint32_t> &img, int x, int y) { return img[size_t(y) * W + x] | 0xFF000000u; }
  // The first row of the slider's colour down the column, -1 for none.
  static int sliderTop(const std::vector<uint32_t> &img, int x)
  {
    for (int y = 0; y < H; y++)
      if (px(img, x, y) == SLIDER)
        return y;
    return -1;
  }
};
} // namespace

TEST_F(ScrollPixels, SliderFollowsRealInputAndContentStaysClipped)
{
  if (system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no xdotool";
  XInput x;
  if (!x.open())
    GTEST_SKIP() << "no X server of our own";

  ObjScene scene(nullptr, 1 << 18);
  scene.dblClickTime = 0;
  scene.calc->rootWidth = W, scene.calc->rootHeight = H;
  x.scene = &scene;
  {
    DataBlock blk;
    const bool prev = DataBlock::allowSimpleString;
    DataBlock::allowSimpleString = true;
    ASSERT_TRUE(blk.loadText(SCENE, (int)strlen(SCENE)));
    DataBlock::allowSimpleString = prev;
    blk.setStr("cssText", STYLE);
    ASSERT_TRUE(scene.loadScene(blk, nullptr, ""));
  }
  std::vector<uint32_t> img;
  for (int i = 0; i < 4; i++)
    img = frame(scene);
  Object *bar = scene.findObject("bar", scene.root, PROPID_ID), *box = scene.findObject("box", scene.root, PROPID_ID);
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(bar->children.size(), 3);

  const int BAR_X = 210, TRACK = 160, LEN = 160 * 160 / (160 + 300), TOP = 20 + 20;
  auto value = [&] { return (int)bar->stProps.getProp(PROPID_VALUE, -1); };
  // The slider's top as the value places it: trunc((track - L) * f + up + padding) below the bar's top.
  auto expectedTop = [&] { return TOP + (int)((TRACK - LEN) * (double)value() / 300.0); };
  auto checkSlider = [&](const char *what) {
    SCOPED_TRACE(what);
    const int got = sliderTop(img, BAR_X);
    EXPECT_NEAR(got, expectedTop(), 1) << "value " << value();
    EXPECT_EQ(px(img, BAR_X, got + LEN - 1), SLIDER);
    EXPECT_NE(px(img, BAR_X, got + LEN + 1), SLIDER);
  };
  checkSlider("at the start");
  EXPECT_EQ(value(), 0);

  // The wheel turned down over the bar steps by 7.
  ASSERT_TRUE(x.run(x.at(BAR_X, 150) + " click 5"));
  x.until(ButtonRelease, Button5);
  img = frame(scene);
  EXPECT_EQ(value(), 7);
  checkSlider("after the wheel");

  // A held down button: nothing for 0.2 s of acts, then one step per act until the release.
  ASSERT_TRUE(x.run(x.at(BAR_X, 210) + " mousedown 1"));
  x.until(ButtonPress, Button1);
  int acts = 0;
  while (value() == 7 && acts < 50)
  {
    img = frame(scene);
    acts++;
  }
  EXPECT_EQ(acts, 20) << "the repeat starts after 0.2 s";
  EXPECT_EQ(value(), 14);
  for (int i = 0; i < 4; i++)
    img = frame(scene);
  EXPECT_EQ(value(), 14 + 4 * 7);
  ASSERT_TRUE(x.run("mouseup 1"));
  x.until(ButtonRelease, Button1);
  img = frame(scene);
  EXPECT_EQ(value(), 14 + 5 * 7) << "the release applies one more step";
  img = frame(scene);
  checkSlider("after the held button");

  // A drag of the slider by 40 pixels sets the value from its place.
  const int startTop = bar->children[2]->rendElem->y;
  const int grab = sliderTop(img, BAR_X) + LEN / 2;
  ASSERT_TRUE(x.run(x.at(BAR_X, grab) + " mousedown 1"));
  x.until(ButtonPress, Button1);
  img = frame(scene);
  ASSERT_TRUE(x.run(x.at(BAR_X, grab + 40)));
  x.until(MotionNotify);
  img = frame(scene);
  ASSERT_TRUE(x.run("mouseup 1"));
  x.until(ButtonRelease, Button1);
  img = frame(scene);
  img = frame(scene);
  // The value of the place the pointer dragged the slider to; the slider is then put where that value goes.
  EXPECT_EQ(value(), (int)(300.f * (float)(startTop + 40 - TOP) / (float)(TRACK - LEN)));
  checkSlider("after the drag");

  // The box: its content overflows, so a vertical bar shows; the red child stays inside the inner box.
  Object *vbar = scroll_box_bhv().vertBar(box);
  ASSERT_NE(vbar, nullptr);
  EXPECT_EQ(vbar->finalProps.getPropInt(PROPID_MAX, -1), 400 - 150);
  auto clipped = [&](const char *what) {
    SCOPED_TRACE(what);
    const int right = 20 + 150 - (int)box->stProps.getProp(scroll_box_bhv().rightVpId, 0);
    int outside = 0, inside = 0;
    for (int y = 0; y < H; y++)
      for (int xx = 0; xx < W; xx++)
      {
        const bool in = xx >= 20 && xx < right && y >= 20 && y < 170;
        if (px(img, xx, y) == CONTENT)
          (in ? inside : outside)++;
      }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(inside, 120 * 150) << "the child fills the visible part of its column";
  };
  clipped("at the top");
  ASSERT_TRUE(x.run(x.at(60, 100) + " click 5 click 5"));
  x.until(ButtonRelease, Button5);
  x.until(ButtonRelease, Button5);
  img = frame(scene);
  img = frame(scene);
  EXPECT_EQ(get_scroll_pos_y(box), 14);
  EXPECT_EQ(scene.findObject("item", scene.root, PROPID_ID)->rendElem->y, 20 - 14);
  clipped("scrolled by 14");
}
