// The standard elements drawn through the GUI renderer on the software driver (one driver start for the
// table), read back from a 256 x 256 target and compared with the CPU rasteriser drawing the expected quads:
// factor-scaled and faded backgrounds, unfaded frames, children clipped to the inner box, a foreground
// over its children, a nine-slice background picture.
#include "../support/scenePixels.h"
#include <vestaTest/cpuRaster.h>

#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <gui/ves_stdGuiRender.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/propNames.h>
#include <veGUI/stdRendElems.h>
#include <veGUI/pictureLoad.h>
#include <3d/texMgr.h>
#include <vestaTest/privateXServer.h>

#include <X11/Xlib.h>

#include <stdlib.h>
#include <string.h>
#include <functional>
#include <string>
#include <vector>

using vesta_test::CpuRaster;

namespace
{
constexpr int W = 256, H = 256;
constexpr uint32_t CLEAR = 0xFF000000u;

// One object of a case tree: its element type, box, padding and own properties.
struct Node
{
  int parent;
  const char *type;
  int x, y, w, h, pad;
  std::vector<std::pair<int, const char *>> props;
};

struct Oracle
{
  CpuRaster cpu{W, H, CLEAR};
  void box(float l, float t, float r, float b, E3DCOLOR c)
  {
    CpuRaster::Vertex v[4] = {{l, t, CpuRaster::unpack(c.u), 0, 0}, {r, t, CpuRaster::unpack(c.u), 0, 0},
      {r, b, CpuRaster::unpack(c.u), 0, 0}, {l, b, CpuRaster::unpack(c.u), 0, 0}};
    cpu.quad(v[0], v[1], v[2], v[3], nullptr, c.a() < 255 ? CpuRaster::ALPHA_ALPHA : CpuRaster::OPAQUE);
  }
  // The frame drawn one pixel outside the box, one pixel thick.
  void frame(float l, float t, float r, float b, E3DCOLOR c)
  {
    l -= 1, t -= 1, r += 1, b += 1;
    box(l, t, r, t + 1, c);
    box(l, b - 1, r, b, c);
    box(l, t + 1, l + 1, b - 1, c);
    box(r - 1, t + 1, r, b - 1, c);
  }
};

struct ElemPixels : vegui_test::ScenePixels<ElemPixels>
{
  static void SetUpTestSuite()
  {
    if (!startSuite("veGUI element pixel test", W, H))
      return;
    vegui::add_std_rendelem_creator_factory();
    vegui::set_gui_renderer(vegui::std_gui_renderer());
  }
  static void TearDownTestSuite() { finishSuite(); }

  // Builds the tree, styles it, creates the elements with the given boxes (no layout pass) and draws one frame.
  static std::vector<uint32_t> frame(const std::vector<Node> &nodes)
  {
    vegui::ObjScene scene(nullptr, 1 << 16);
    build(scene, nodes);
    return draw(scene);
  }
  static std::vector<vegui::Object *> build(vegui::ObjScene &scene, const std::vector<Node> &nodes)
  {
    std::vector<vegui::Object *> objs;
    for (const Node &n : nodes)
    {
      vegui::Object *p = n.parent >= 0 ? objs[n.parent] : nullptr;
      vegui::Object *o = new vegui::Object(scene, p, -1, -1);
      if (p)
        p->children.push_back(o);
      else
        scene.root = o;
      o->props.setProp(vegui::PROPID_RE_TYPE, n.type);
      for (auto &kv : n.props)
        o->props.setProp(kv.first, kv.second);
      objs.push_back(o);
    }
    scene.root->applyCss(true, false);
    for (size_t i = 0; i < nodes.size(); i++)
    {
      objs[i]->renderCreate();
      vegui::IRenderElem *re = objs[i]->rendElem;
      EXPECT_NE(re, nullptr);
      if (!re)
        continue;
      re->x = nodes[i].x, re->y = nodes[i].y, re->width = nodes[i].w, re->height = nodes[i].h;
      re->paddingL = re->paddingT = re->paddingR = re->paddingB = (int16_t)nodes[i].pad;
      re->afterSizeRecalc(objs[i]); // as the size pass does: picture insets from the final box
    }
    scene.root->applyCss(true, false);
    return objs;
  }
  static std::vector<uint32_t> draw(vegui::ObjScene &scene)
  {
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(CLEAR), 0.f, 0));
    StdGuiRender::start_render();
    StdGuiRender::GuiVertex::resetViewTm();
    vegui::setViewportSimple(true);
    Tab<vegui::Object *> popups(uimem);
    scene.root->render(popups, vegui::RENDER_STAGE_NORMAL);
    StdGuiRender::end_render();
    d3d::set_render_target();
    return readTarget();
  }
};

// Every name loads as one 16 x 16 texture.
struct CheckerPicture final : vegui::IPictureLoader
{
  int tex = -1;
  bool load(const char *, vegui::PictureDescLight &pic) override
  {
    pic.texId = tex, pic.picId = -1, pic.size = Point2(16, 16);
    return true;
  }
  void free(int &t, int &p) override { t = p = -1; }
  bool pictureTc(int, Point2 &, Point2 &) override { return false; }
};

using namespace vegui;
} // namespace

TEST_F(ElemPixels, StandardElementsMatchTheCpuRasteriser)
{
  const E3DCOLOR GREY(0xFF787878u), RED(0xFFFA1414u), BLUE(0xFF1E3CF0u), GREEN(0xFF14E628u);
  struct Case
  {
    const char *name;
    std::vector<Node> nodes;
    std::function<void(Oracle &)> expect;
    int tol;
  } cases[] = {
    {"a background at colour factor 128",
      {{-1, "root", 0, 0, 256, 256, 0, {{PROPID_BG_COLOR, "#FF787878"}}},
        {0, "root", 20, 20, 100, 80, 0, {{PROPID_BG_COLOR, "#FFFA1414"}, {PROPID_COLOR_FACTOR, "128"}}}},
      [&](Oracle &o) {
        o.box(0, 0, 256, 256, GREY);
        o.box(20, 20, 120, 100, E3DCOLOR(0xFA * 128 / 255, 0x14 * 128 / 255, 0x14 * 128 / 255, 128));
      },
      1},
    {"a faded background with an unfaded border",
      {{-1, "root", 0, 0, 256, 256, 0, {{PROPID_BG_COLOR, "#FF1E3CF0"}}},
        {0, "text", 40, 40, 100, 60, 0,
          {{PROPID_BG_COLOR, "#FFFA1414"}, {PROPID_TRANSP, "50"}, {PROPID_BORDER, "yes"},
            {PROPID_BORDER_COLOR, "#FF14E628"}}}},
      [&](Oracle &o) {
        o.box(0, 0, 256, 256, BLUE);
        o.box(40, 40, 140, 100, E3DCOLOR(0xFA * 50 / 100, 0x14 * 50 / 100, 0x14 * 50 / 100, 255 * 50 / 100));
        o.frame(40, 40, 140, 100, GREEN);
      },
      1},
    {"children clipped to the inner box",
      {{-1, "root", 0, 0, 256, 256, 0, {{PROPID_BG_COLOR, "#FF787878"}}},
        {0, "root", 30, 30, 120, 100, 10, {{PROPID_BG_COLOR, "#FF1E3CF0"}, {PROPID_OVERFLOW, "hidden"}}},
        {1, "root", 0, 0, 256, 256, 0, {{PROPID_BG_COLOR, "#FFFA1414"}}}},
      [&](Oracle &o) {
        o.box(0, 0, 256, 256, GREY);
        o.box(30, 30, 150, 130, BLUE);
        o.box(40, 40, 140, 120, RED);
      },
      0},
    {"a foreground over its clipped children, not clipped itself",
      {{-1, "root", 0, 0, 256, 256, 0, {{PROPID_BG_COLOR, "#FF787878"}}},
        {0, "fgPict", 50, 50, 100, 100, 20, {{PROPID_FG_COLOR, "#FF14E628"}, {PROPID_OVERFLOW, "hidden"}}},
        {1, "root", 60, 60, 80, 80, 0, {{PROPID_BG_COLOR, "#FFFA1414"}}}},
      [&](Oracle &o) {
        o.box(0, 0, 256, 256, GREY);
        o.box(70, 70, 130, 130, RED);
        o.box(50, 50, 150, 150, GREEN);
      },
      0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> got = frame(c.nodes);
    Oracle o;
    c.expect(o);
    EXPECT_EQ(o.cpu.compare(got, c.tol), "");
  }
}

// A 16 x 16 checker of 4-px squares as an "expand" background with 4-px insets: the corners keep their
// size, the edges stretch along one axis and the middle along both.
TEST_F(ElemPixels, NineSliceBackgroundPicture)
{
  CpuRaster::Texture checker = CpuRaster::Texture::checker(16, 16, 4, 0xFFFA1414u, 0xFF1E3CF0u);
  checker.bilinear = true;
  checker.wrap = true; // the GUI sampler repeats
  std::vector<uint32_t> img(1 + 16 * 16);
  TexImage32 *ti = reinterpret_cast<TexImage32 *>(img.data());
  ti->w = ti->h = 16;
  memcpy(ti->pixels(), checker.texels.data(), 16 * 16 * 4);
  BaseTexture *tex = d3d::create_tex(ti, 16, 16, TEXFMT_A8R8G8B8, 1, "vegui nine-slice");
  ASSERT_NE(tex, nullptr);
  CheckerPicture pics;
  pics.tex = register_managed_tex("vegui_nine_slice_test", tex);
  ASSERT_GE(pics.tex, 0);
  IPictureLoader *prev = set_picture_loader(&pics);

  std::vector<uint32_t> got = frame({{-1, "root", 0, 0, 256, 256, 0, {{PROPID_BG_COLOR, "#FF787878"}}},
    {0, "root", 40, 40, 96, 64, 0,
      {{PROPID_BG_IMG, "nine.png"}, {PROPID_BG_COLOR, "#FFFFFFFF"}, {PROPID_BG_REPEAT, "expand"},
        {PROPID_BG_POS, "4"}}}});
  set_picture_loader(prev);
  unregister_managed_res(pics.tex);
  tex->destroy();

  Oracle o;
  o.box(0, 0, 256, 256, E3DCOLOR(0xFF787878u));
  const float xs[4] = {40, 44, 132, 136}, ys[4] = {40, 44, 100, 104}, tcs[4] = {0, 0.25f, 0.75f, 1};
  CpuRaster::Colour white = CpuRaster::unpack(0xFFFFFFFFu);
  for (int j = 0; j < 3; j++)
    for (int i = 0; i < 3; i++)
      o.cpu.quad(CpuRaster::Vertex{xs[i], ys[j], white, tcs[i], tcs[j]},
        CpuRaster::Vertex{xs[i + 1], ys[j], white, tcs[i + 1], tcs[j]},
        CpuRaster::Vertex{xs[i + 1], ys[j + 1], white, tcs[i + 1], tcs[j + 1]},
        CpuRaster::Vertex{xs[i], ys[j + 1], white, tcs[i], tcs[j + 1]}, &checker);
  EXPECT_EQ(o.cpu.compare(got, 1), "");
}

// Clicks sent with XTest (xdotool) to a window on an X server of the test's own, which no other program's
// windows can cover; each press and release the window receives goes to the scene at the window's
// coordinates. A click on a "selected-border" object focuses it and its focus frame is drawn; a click on the
// padding of a clipping object misses it, a click on its inner box hits it.
struct XClicks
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
    win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 256, 256, 0, 0, 0);
    XSelectInput(dpy, win, StructureNotifyMask | ButtonPressMask | ButtonReleaseMask);
    XMapRaised(dpy, win);
    XEvent ev;
    do
      XNextEvent(dpy, &ev);
    while (ev.type != MapNotify);
    return true;
  }
  ~XClicks()
  {
    if (dpy)
      XCloseDisplay(dpy);
    server.stop();
    if (!prevDisplay.empty())
      setenv("DISPLAY", prevDisplay.c_str(), 1);
  }
  // Clicks button 1 at (x, y) of the window, hands the press and the release to the scene and runs its input.
  void click(vegui::ObjScene &scene, int x, int y)
  {
    const std::string cmd = "xdotool mousemove --window " + std::to_string(win) + " " + std::to_string(x) + " " +
                            std::to_string(y) + " click 1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    for (bool released = false; !released;)
    {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == ButtonPress && ev.xbutton.button == Button1)
        scene.onMouseEvent(vegui::IEV_MOUSE_DOWN, 0, (short)ev.xbutton.x, (short)ev.xbutton.y, 1);
      else if (ev.type == ButtonRelease && ev.xbutton.button == Button1)
      {
        scene.onMouseEvent(vegui::IEV_MOUSE_UP, 0, (short)ev.xbutton.x, (short)ev.xbutton.y, 0);
        released = true;
      }
    }
    scene.act(0.01f); // the scene dispatches its queued input here
  }
};

TEST_F(ElemPixels, FocusFrameAfterAnXTestClickAndClicksOnAClippingPadding)
{
  if (system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no xdotool";
  XClicks x;
  if (!x.open())
    GTEST_SKIP() << "no X server of our own";
  const E3DCOLOR GREY(0xFF787878u), RED(0xFFFA1414u), BLUE(0xFF1E3CF0u), GREEN(0xFF14E628u);
  vegui::ObjScene scene(nullptr, 1 << 16);
  scene.mouseClickCanChangeFocus = true;
  scene.dblClickTime = 0; // the clicks follow faster than a double click's time; each is a single click
  std::vector<Object *> objs = build(scene,
    {{-1, "root", 0, 0, 256, 256, 0, {{PROPID_BG_COLOR, "#FF787878"}}},
      {0, "root", 20, 20, 60, 40, 0,
        {{PROPID_BG_COLOR, "#FFFA1414"}, {PROPID_SELECT_BORDER, "yes"}, {PROPID_FOCUS_COLOR, "#FF14E628"},
          {PROPID_INPUT_TRANSP, "no"}}},
      {0, "root", 120, 20, 100, 80, 10,
        {{PROPID_BG_COLOR, "#FF1E3CF0"}, {PROPID_OVERFLOW, "hidden"}, {PROPID_SELECT_BORDER, "yes"},
          {PROPID_FOCUS_COLOR, "#FF14E628"}, {PROPID_INPUT_TRANSP, "no"}}}});
  Object *sel = objs[1], *clip = objs[2];
  // The drawn objects the mouse walk offers, as the scene's own frame pass lists them.
  scene.rendObjs.push_back(sel);
  scene.rendObjs.push_back(clip);
  draw(scene); // the viewports the hit tests use
  auto redraw = [&] {
    for (Object *o : objs)
      o->rendElem->update(o);
    return draw(scene);
  };
  auto expect = [&](bool sel_frame, bool clip_frame) {
    Oracle o;
    o.box(0, 0, 256, 256, GREY);
    o.box(20, 20, 80, 60, RED);
    o.box(120, 20, 220, 100, BLUE);
    // The focus padding of 1 pulls the frame in by one pixel: onto the box's own edge pixels.
    if (sel_frame)
      o.frame(21, 21, 79, 59, GREEN);
    if (clip_frame)
      o.frame(121, 21, 219, 99, GREEN);
    return o;
  };

  x.click(scene, 125, 25); // on the clipping object's padding
  EXPECT_EQ(scene.focusedObj, nullptr) << "a click on the padding misses the clipping object";
  EXPECT_EQ(expect(false, false).cpu.compare(redraw(), 0), "");

  x.click(scene, 30, 30);
  EXPECT_EQ(scene.focusedObj, sel);
  EXPECT_EQ(expect(true, false).cpu.compare(redraw(), 0), "") << "the focus frame of the clicked object";
  x.click(scene, 219, 99); // the padding's far corner: the focus stays
  EXPECT_EQ(scene.focusedObj, sel);

  x.click(scene, 170, 60); // on its inner box
  EXPECT_EQ(scene.focusedObj, clip);
  EXPECT_EQ(expect(false, true).cpu.compare(redraw(), 0), "") << "the frame moves with the focus";
}
