// Sectors, rotated elements and animation frames drawn through the GUI renderer on the software driver (one
// driver start for all rows), read back from a 256 x 256 target and compared with the CPU rasteriser drawing
// the expected shapes; then XTest clicks on a rotated element, which hit where it is drawn.
#include "../support/testRegistry.h"
#include "../support/scenePixels.h"
#include <vestaTest/cpuRaster.h>
#include <vestaTest/privateXServer.h>

#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <gui/ves_stdGuiRender.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/propNames.h>
#include <veGUI/reAnimated.h>
#include <veGUI/stdRendElems.h>
#include <veGUI/pictureLoad.h>
#include <3d/texMgr.h>

#include <X11/Xlib.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

using vesta_test::CpuRaster;

namespace
{
using namespace vegui;
// The target size, and also the X screen and click window size, so a window coordinate is a scene
// coordinate and a target pixel. Readback is indexed as y * W + x.
constexpr int W = 256, H = 256;
// GREY is the same colour as the "#FF787878" background of the root in the scenes, while CLEAR is
// black, so a root that fails to draw shows up as a difference.
constexpr uint32_t CLEAR = 0xFF000000u, GREY = 0xFF787878u;

struct Node
{
  // Index of the parent in the same list, or -1 for the root. A parent has to come before its
  // children, because build() looks it up among the objects already made.
  int parent;
  const char *type;
  // The box is written straight into the render element. The roots here start at 0,0 and fill the
  // target, so these numbers are target pixels.
  int x, y, w, h;
  std::vector<std::pair<int, const char *>> props;
};

// Edges of the GPU and the CPU rasteriser may differ: within 1 everywhere except on at most 0.5 % of the
// oracle's edge pixels (pixels whose neighbours differ), which may be off by up to 24. Empty when it holds.
std::string compare_edges(const CpuRaster &want, const std::vector<uint32_t> &got)
{
  int edge = 0, loose = 0;
  std::string out;
  // The largest difference over the four bytes, alpha included: 0xFF787878 against 0xFF7A7879
  // gives 2.
  auto diff = [](uint32_t a, uint32_t b) {
    int d = 0;
    for (int s = 0; s < 32; s += 8)
      d = std::max(d, abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return d;
  };
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
    {
      const uint32_t r = want.at(x, y);
      bool isEdge = false;
      // Looks at the 3 x 3 block around the pixel in the expected image only. Neighbours outside
      // the target are skipped, so the border of the image is not an edge by itself.
      for (int dy = -1; dy <= 1 && !isEdge; dy++)
        for (int dx = -1; dx <= 1; dx++)
          if (x + dx >= 0 && y + dy >= 0 && x + dx < W && y + dy < H && want.at(x + dx, y + dy) != r)
            isEdge = true;
      edge += isEdge;
      const int d = diff(got[size_t(y) * W + x], r);
      if (d <= 1)
        continue;
      if (isEdge && d <= 24)
      {
        loose++;
        continue;
      }
      char b[96];
      snprintf(b, sizeof(b), "(%d,%d) got %08X want %08X%s\n", x, y, got[size_t(y) * W + x], r, isEdge ? " (edge)" : "");
      // The text stops growing once it reaches 800 bytes, which keeps a wholly wrong image
      // readable. The first bad pixel is always written, so the result cannot end up empty after a
      // failure.
      if (out.size() < 800)
        out += b;
    }
  // Integer division: 1000 edge pixels allow 5 loose ones. Below 400 the quotient is 0 or 1, and
  // the floor of 1 still allows a single one.
  if (loose > std::max(1, edge / 200))
    out += std::to_string(loose) + " of " + std::to_string(edge) + " edge pixels off by more than 1\n";
  return out;
}

// Names load as textures of the test: "chk" a plain texture, "anim/f<N>" frame N as a picture covering its
// whole texture, as the picture manager hands out frames. Every load is one reference.
struct TestPictures final : IPictureLoader
{
  // Registered texture ids by name. The test fills it before it builds a scene, since load() only
  // looks names up.
  std::map<std::string, int> tex;
  int loads = 0, frees = 0;
  bool load(const char *name, PictureDescLight &pic) override
  {
    auto it = tex.find(name);
    // An unknown name leaves pic untouched and is not counted, so loads and frees can still
    // balance.
    if (it == tex.end())
      return false;
    loads++;
    // A frame gets a picture id besides its texture id, for example texture 7 becomes picture 107;
    // a plain texture has -1 there.
    pic.texId = it->second, pic.picId = strncmp(name, "anim/", 5) ? -1 : 100 + it->second, pic.size = Point2(16, 16);
    return true;
  }
  void free(int &t, int &p) override
  {
    // A pair that is already -1, -1 holds no reference and is not counted. Resetting both below
    // makes a repeated free of the same pair harmless to the count.
    if (t != -1 || p != -1)
      frees++;
    t = p = -1;
  }
  bool pictureTc(int, Point2 &lt, Point2 &rb) override
  {
    lt = Point2(0, 0), rb = Point2(1, 1);
    return true;
  }
  bool pictureSize(int, Point2 &size) override
  {
    size = Point2(16, 16);
    return true;
  }
};

// The time the animated element sees while pinned_clock is installed. It moves only when the test
// assigns it, so a frame never depends on how long drawing takes.
int64_t pinned_ticks = 0;
int64_t pinned_clock() { return pinned_ticks; }

struct MotionPixels : vegui_test::ScenePixels<MotionPixels>
{

  static void SetUpTestSuite()
  {
    if (!startSuite("veGUI sector and rotation pixel test", W, H))
      return;
    add_std_rendelem_creator_factory();
    set_gui_renderer(std_gui_renderer());
  }
  static void TearDownTestSuite()
  {
    finishSuite();
  }
  // The tree with the given boxes (no layout pass), styled, its elements created.
  static std::vector<Object *> build(ObjScene &scene, const std::vector<Node> &nodes)
  {
    // Filled in node order, so objs[i] belongs to nodes[i]; the loop below and the click test both
    // rely on that.
    std::vector<Object *> objs;
    for (const Node &n : nodes)
    {
      Object *p = n.parent >= 0 ? objs[n.parent] : nullptr;
      Object *o = new Object(scene, p, -1, -1);
      if (p)
        p->children.push_back(o);
      else
        scene.root = o;
      o->props.setProp(PROPID_RE_TYPE, n.type);
      for (auto &kv : n.props)
        o->props.setProp(kv.first, kv.second);
      objs.push_back(o);
    }
    // Styles are applied once before the render elements exist and once more after they have been
    // created and sized.
    scene.root->applyCss(true, false);
    for (size_t i = 0; i < nodes.size(); i++)
    {
      objs[i]->renderCreate();
      IRenderElem *re = objs[i]->rendElem;
      EXPECT_NE(re, nullptr);
      // A missing element is reported as a failure and skipped, so the remaining nodes are still
      // set up.
      if (!re)
        continue;
      // With no layout pass, nothing else fills in the box. It has to be set before
      // afterSizeRecalc, which tells the element that its size is now known.
      re->x = nodes[i].x, re->y = nodes[i].y, re->width = nodes[i].w, re->height = nodes[i].h;
      re->afterSizeRecalc(objs[i]);
    }
    scene.root->applyCss(true, false);
    return objs;
  }
  static std::vector<uint32_t> draw(ObjScene &scene)
  {
    // Each call is a frame of its own, so the dynamic buffer is rewound first. The target is then
    // bound and cleared before the GUI renderer starts.
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(CLEAR), 0.f, 0));
    StdGuiRender::start_render();
    StdGuiRender::GuiVertex::resetViewTm();
    setViewportSimple(true);
    Tab<Object *> popups(uimem);
    scene.root->render(popups, RENDER_STAGE_NORMAL);
    StdGuiRender::end_render();
    // The target is switched away from once rendering has ended and before its pixels are read
    // back.
    d3d::set_render_target();
    return readTarget();
  }
  static BaseTexture *make_tex(const CpuRaster::Texture &t, const char *name)
  {
    // One 32-bit word for the size header, then the texels: a 16 x 16 texture takes 257 words. The
    // copy length comes from the texel vector, which therefore has to hold exactly w * h entries.
    std::vector<uint32_t> img(1 + size_t(t.w) * t.h);
    TexImage32 *ti = reinterpret_cast<TexImage32 *>(img.data());
    ti->w = t.w, ti->h = t.h;
    memcpy(ti->pixels(), t.texels.data(), t.texels.size() * 4);
    return d3d::create_tex(ti, t.w, t.h, TEXFMT_A8R8G8B8, 1, name);
  }
};

// The GUI vertex keeps positions in quarter pixels, rounded.
float quarter(float v) { return floorf(v * 4 + 0.5f) / 4; }
CpuRaster::Vertex vtx(float x, float y, uint32_t c, float u = 0, float v = 0)
{
  return CpuRaster::Vertex{quarter(x), quarter(y), CpuRaster::unpack(c), u, v};
}
void box(CpuRaster &o, float l, float t, float r, float b, uint32_t c, CpuRaster::Blend m = CpuRaster::OPAQUE)
{
  o.quad(vtx(l, t, c), vtx(r, t, c), vtx(r, b, c), vtx(l, b, c), nullptr, m);
}
void tri(CpuRaster &o, Point2 a, Point2 b, Point2 c, uint32_t col)
{
  o.triangle(vtx(a.x, a.y, col), vtx(b.x, b.y, col), vtx(c.x, c.y, col));
}

// Clicks sent with xdotool to a window on an X server of the test's own; each press and release goes to
// the scene at the window's coordinates.
struct XClicks
{
  vesta_test::PrivateXServer server;
  std::string prevDisplay;
  Display *dpy = nullptr;
  Window win = 0;
  bool open()
  {
    // XOpenDisplay(nullptr) below takes its server from DISPLAY, so the previous value is saved
    // before the private server starts and put back by the destructor.
    if (const char *d = getenv("DISPLAY"))
      prevDisplay = d;
    if (!server.start("256x256x24") || !(dpy = XOpenDisplay(nullptr)))
      return false;
    win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, W, H, 0, 0, 0);
    // Events are selected before the window is mapped. Otherwise MapNotify would not be delivered
    // and the loop below would wait forever.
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
    // The connection is closed while the server still runs, because Xlib ends the process when it
    // uses a connection whose server is gone.
    if (dpy)
      XCloseDisplay(dpy);
    server.stop();
    if (!prevDisplay.empty())
      setenv("DISPLAY", prevDisplay.c_str(), 1);
  }
  void click(ObjScene &scene, int x, int y)
  {
    const std::string cmd = "xdotool mousemove --window " + std::to_string(win) + " " + std::to_string(x) + " " +
                            std::to_string(y) + " click 1";
    // A failed command returns here, before the loop below would block on a release that never
    // arrives.
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    // Reads events until the release of button 1, passing the press to the scene on the way. Other
    // events are dropped, so leftovers from mapping do no harm.
    for (bool released = false; !released;)
    {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == ButtonPress && ev.xbutton.button == Button1)
        scene.onMouseEvent(IEV_MOUSE_DOWN, 0, (short)ev.xbutton.x, (short)ev.xbutton.y, 1);
      else if (ev.type == ButtonRelease && ev.xbutton.button == Button1)
      {
        scene.onMouseEvent(IEV_MOUSE_UP, 0, (short)ev.xbutton.x, (short)ev.xbutton.y, 0);
        released = true;
      }
    }
    // One short step of the scene after the release, before the caller looks at the focus.
    scene.act(0.01f);
  }
};
} // namespace

TEST_F(MotionPixels, SectorsRotationsAndFramesMatchTheCpuRasteriser)
{
  const uint32_t RED = 0xFFFA1414u, BLUE = 0xFF1E3CF0u;
  const uint32_t FRAME_COLOURS[4] = {0xFFFA1414u, 0xFF14E628u, 0xFF1E3CF0u, 0xFFF0F014u};
  // The same texels go to the GPU and to the CPU rasteriser, so a difference can only come from
  // the drawing.
  CpuRaster::Texture checker = CpuRaster::Texture::checker(16, 16, 4, 0xFFFA1414u, 0xFF1E3CF0u);
  TestPictures pics;
  checker.bilinear = true;
  checker.wrap = true; // the GUI sampler repeats
  std::vector<BaseTexture *> texs;
  // Keeps both handles of a texture: the pointer for destroy() and the managed id for the loader
  // and for unregistering at the end.
  auto add_tex = [&](const char *name, const CpuRaster::Texture &t) {
    BaseTexture *tex = make_tex(t, name);
    ASSERT_NE(tex, nullptr);
    texs.push_back(tex);
    pics.tex[name] = register_managed_tex(name, tex);
  };
  add_tex("chk", checker);
  for (int i = 0; i < 4; i++)
  {
    // Both checker colours are equal, so a frame is one solid colour that filtering cannot change,
    // and each frame can be told from the others.
    CpuRaster::Texture solid = CpuRaster::Texture::checker(4, 4, 4, FRAME_COLOURS[i], FRAME_COLOURS[i]);
    add_tex(("anim/f" + std::to_string(i)).c_str(), solid);
  }
  // The loader and the clock are global. They are installed before any scene is built, and the
  // previous ones are kept to be restored.
  IPictureLoader *prevLoader = set_picture_loader(&pics);
  RendElemAnimated::Clock prevClock = RendElemAnimated::setClock(&pinned_clock);
  const int64_t t0 = 1000000;
  pinned_ticks = t0;

  const float L = 28, T = 28, R = 228, B = 228, CX = 128, CY = 128; // the 200 x 200 box of most rows
  // A null angle leaves that property unset. The extra properties come last and are set in order,
  // so a second PROPID_BG_COLOR replaces the red one.
  auto sector = [&](const char *a1, const char *a2, std::vector<std::pair<int, const char *>> more = {}) {
    std::vector<std::pair<int, const char *>> p = {{PROPID_BG_COLOR, "#FFFA1414"}};
    if (a1)
      p.push_back({PROPID_ANGLE_1, a1});
    if (a2)
      p.push_back({PROPID_ANGLE_2, a2});
    p.insert(p.end(), more.begin(), more.end());
    return std::vector<Node>{{-1, "root", 0, 0, W, H, {{PROPID_BG_COLOR, "#FF787878"}}},
      {0, "sector", (int)L, (int)T, 200, 200, p}};
  };
  // A ray 30 degrees off vertical meets the top of the box 100 * 0.577 = 57.7 pixels beside the
  // centre, at x = 70.3 for the -30 row.
  const double t30 = tan(30 * M_PI / 180);
  // Angles start at the top and grow clockwise: 0-90 is the upper-right quarter, and 270-90 runs
  // through 0 to give the upper half. 45 on a 200 x 100 box points at its corner, so angles are
  // stretched with the box.
  struct Row
  {
    const char *name;
    std::vector<Node> nodes;
    std::function<void(CpuRaster &)> expect;
    int usec = 0;
  } rows[] = {
    {"sector 0-360: the whole box", sector("0", "360"), [&](CpuRaster &o) { box(o, L, T, R, B, RED); }},
    {"sector 0-90: the upper-right quarter", sector("0", "90"), [&](CpuRaster &o) { box(o, CX, T, R, CY, RED); }},
    {"sector 0-45: centre, top middle, corner", sector("0", "45"),
      [&](CpuRaster &o) { tri(o, Point2(CX, CY), Point2(CX, T), Point2(R, T), RED); }},
    {"sector with equal angles: nothing", sector("120", "120"), [](CpuRaster &) {}},
    {"sector without angles: nothing", sector(nullptr, nullptr), [](CpuRaster &) {}},
    {"sector 270-90: the upper half", sector("270", "90"), [&](CpuRaster &o) { box(o, L, T, R, CY, RED); }},
    {"sector 450 is 90", sector("0", "450"), [&](CpuRaster &o) { box(o, CX, T, R, CY, RED); }},
    {"sector -30 is 330", sector("-30", "360"),
      [&](CpuRaster &o) { tri(o, Point2(CX, CY), Point2((float)(CX - 100 * t30), T), Point2(CX, T), RED); }},
    {"sector 0-45 on a 200 x 100 box: its corner",
      {{-1, "root", 0, 0, W, H, {{PROPID_BG_COLOR, "#FF787878"}}},
        {0, "sector", 28, 78, 200, 100, {{PROPID_BG_COLOR, "#FFFA1414"}, {PROPID_ANGLE_1, "0"}, {PROPID_ANGLE_2, "45"}}}},
      [&](CpuRaster &o) { tri(o, Point2(128, 128), Point2(128, 78), Point2(228, 78), RED); }},
    {"sector at alpha 50: every byte halved", sector("0", "360", {{PROPID_BG_COLOR, "#FF808080"}, {PROPID_TRANSP, "50"}}),
      [&](CpuRaster &o) { box(o, L, T, R, B, 0x7F404040u, CpuRaster::ALPHA_ALPHA); }},
    {"sector of a picture: the texels stay put",
      sector("0", "45", {{PROPID_BG_COLOR, "#FFFFFFFF"}, {PROPID_BG_IMG, "chk"}}),
      [&](CpuRaster &o) {
        // Texture coordinates follow the position in the full box: centre 0.5, 0.5, top middle
        // 0.5, 0 and corner 1, 0. The sector cuts the picture without rescaling it.
        o.triangle(vtx(CX, CY, 0xFFFFFFFFu, 0.5f, 0.5f), vtx(CX, T, 0xFFFFFFFFu, 0.5f, 0),
          vtx(R, T, 0xFFFFFFFFu, 1, 0), &checker);
      }},
    {"rotation by 90: the box turned about its centre",
      {{-1, "root", 0, 0, W, H, {{PROPID_BG_COLOR, "#FF787878"}}},
        {0, "rotation", 68, 108, 120, 40, {{PROPID_BG_COLOR, "#FF1E3CF0"}, {PROPID_BG_ROTATION, "90"}}}},
      [&](CpuRaster &o) { box(o, 108, 68, 148, 188, BLUE); }},
    {"rotation by 30",
      {{-1, "root", 0, 0, W, H, {{PROPID_BG_COLOR, "#FF787878"}}},
        {0, "rotation", 68, 108, 120, 40, {{PROPID_BG_COLOR, "#FF1E3CF0"}, {PROPID_BG_ROTATION, "30"}}}},
      [&](CpuRaster &o) {
        // With y growing downwards a positive angle turns clockwise. The corner at 60, -20 lands
        // at 128 + 51.96 + 10 = 189.96 and 128 + 30 - 17.32 = 140.68, which snaps to 190, 140.75.
        const float c = cosf((float)(M_PI / 6)), s = sinf((float)(M_PI / 6));
        auto p = [&](float dx, float dy) { return vtx(128 + dx * c - dy * s, 128 + dx * s + dy * c, BLUE); };
        o.quad(p(-60, -20), p(60, -20), p(60, 20), p(-60, 20));
      }},
    {"rotationFg: a foreground turned by its own angle over an unturned background",
      {{-1, "root", 0, 0, W, H, {{PROPID_BG_COLOR, "#FF787878"}}},
        {0, "rotationFg", 68, 108, 120, 40,
          {{PROPID_BG_COLOR, "#FFFA1414"}, {PROPID_FG_COLOR, "#FF1E3CF0"}, {PROPID_FG_ROTATION, "90"}}}},
      [&](CpuRaster &o) {
        // The order matters: the blue foreground covers the middle of the red bar, which stays
        // visible on both sides.
        box(o, 68, 108, 188, 148, RED);
        box(o, 108, 68, 148, 188, BLUE);
      }},
    {"rotationFg with \"ffffff\": no foreground",
      {{-1, "root", 0, 0, W, H, {{PROPID_BG_COLOR, "#FF787878"}}},
        {0, "rotationFg", 68, 108, 120, 40, {{PROPID_BG_COLOR, "#FFFA1414"}, {PROPID_FG_COLOR, "ffffff"}}}},
      [&](CpuRaster &o) { box(o, 68, 108, 188, 148, RED); }},
  };
  for (const Row &row : rows)
  {
    SCOPED_TRACE(row.name);
    std::vector<uint32_t> got;
    {
      // The scene lives only inside this block, so its pictures are released before the next row,
      // and the pixels are copied out first.
      ObjScene scene(nullptr, 1 << 16);
      build(scene, row.nodes);
      got = draw(scene);
    }
    CpuRaster o(W, H, CLEAR);
    box(o, 0, 0, W, H, GREY);
    row.expect(o);
    EXPECT_EQ(compare_edges(o, got), "");
  }

  // Four frames at 8 fps under the pinned clock: frame 2 at 0.25 s and 0.374 s, frame 0 again at 0.5 s.
  {
    ObjScene scene(nullptr, 1 << 16);
    build(scene, {{-1, "root", 0, 0, W, H, {{PROPID_BG_COLOR, "#FF787878"}}},
                   {0, "animated", 40, 40, 100, 60,
                     {{PROPID_BG_COLOR, "#FFFFFFFF"}, {PROPID_BG_IMG, "#anim/f%d"}, {PROPID_BG_ANIM_FRAMES, "4"},
                       {PROPID_BG_ANIM_FPS, "8"}}}});
    // The expected frame is the elapsed time times 8, rounded down, modulo 4: 0.374 s gives 2.992
    // and so 2, and 0.5 s gives 4 and so 0. The last entry steps back in time and must show frame
    // 1.
    struct Frame
    {
      int usec, frame;
    } frames[] = {{250000, 2}, {374000, 2}, {500000, 0}, {125000, 1}};
    for (const Frame &f : frames)
    {
      SCOPED_TRACE(f.usec);
      // The scene was built with the clock at t0, so each entry is measured from there.
      pinned_ticks = rel_ref_time_ticks(t0, f.usec);
      std::vector<uint32_t> got = draw(scene);
      CpuRaster o(W, H, CLEAR);
      box(o, 0, 0, W, H, GREY);
      box(o, 40, 40, 140, 100, FRAME_COLOURS[f.frame]);
      EXPECT_EQ(compare_edges(o, got), "");
    }
    // Four animation frames plus the one "chk" load from the picture sector row.
    EXPECT_GE(pics.loads, 4 + 1);
  }
  // Checked after the block above has ended, since the last references go away with the animated
  // scene.
  EXPECT_EQ(pics.frees, pics.loads) << "every frame and picture released once";

  RendElemAnimated::setClock(prevClock);
  // pics is local to this test, so the global loader must not keep pointing at it.
  set_picture_loader(prevLoader);
  // The managed ids are dropped first, and the textures behind them are destroyed after that.
  for (auto &kv : pics.tex)
    unregister_managed_res(kv.second);
  for (BaseTexture *t : texs)
    t->destroy();

  // XTest clicks on an element turned a quarter: its box (68..188, 108..148) becomes 108..148 x 68..188.
  if (system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no xdotool";
  XClicks x;
  if (!x.open())
    GTEST_SKIP() << "no X server of our own";
  ObjScene scene(nullptr, 1 << 16);
  // The focused object is how the test sees which element a click hit, so clicks must be able to
  // move the focus.
  scene.mouseClickCanChangeFocus = true;
  scene.dblClickTime = 0;
  std::vector<Object *> objs = build(scene,
    {{-1, "root", 0, 0, W, H, {{PROPID_BG_COLOR, "#FF787878"}}},
      {0, "rotation", 68, 108, 120, 40,
        {{PROPID_BG_COLOR, "#FF1E3CF0"}, {PROPID_BG_ROTATION, "90"}, {PROPID_SELECT_BORDER, "yes"},
          {PROPID_INPUT_TRANSP, "no"}}},
      {0, "root", 4, 4, 20, 20, {{PROPID_BG_COLOR, "#FFFA1414"}, {PROPID_SELECT_BORDER, "yes"}, {PROPID_INPUT_TRANSP, "no"}}}});
  Object *rot = objs[1], *other = objs[2];
  // Both clickable objects are put in the scene's list by hand, as build() only links them into
  // the tree.
  scene.rendObjs.push_back(rot);
  scene.rendObjs.push_back(other);
  draw(scene); // the viewports the hit tests use
  // Comes first, while nothing has the focus yet, so a null focus means that no element took the
  // click. x = 75 lies within 68..188 but left of 108, where the turned box begins.
  x.click(scene, 75, 128); // in the unturned box, outside the turned one
  EXPECT_EQ(scene.focusedObj, nullptr) << "misses where the element is no longer drawn";
  x.click(scene, 128, 75); // outside the unturned box, inside the turned one
  EXPECT_EQ(scene.focusedObj, rot) << "hits where the element is drawn now";
  // Moves the focus away from the turned element, so the last click has to set it again to pass.
  x.click(scene, 10, 10);
  EXPECT_EQ(scene.focusedObj, other);
  x.click(scene, 128, 128); // inside both
  EXPECT_EQ(scene.focusedObj, rot);
}
