// The nine-box, check, tabs, table and progress elements drawn through the GUI renderer on the software driver
// (one driver start for the program, the cases as rows of one test), read back from a 256 x 256 target and
// compared with the CPU rasteriser drawing the expected quads.
#include "../support/testRegistry.h"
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
#include <veGUI/stdRendElemsExt.h>
#include <veGUI/pictureLoad.h>
#include <3d/texMgr.h>

#include <stdio.h>
#include <string.h>
#include <functional>
#include <string>
#include <vector>

using vesta_test::CpuRaster;

namespace
{
using namespace vegui;

// Each case is a list of nodes, an optional step that adjusts the built elements, and a function
// that paints the expected picture. frame() turns the nodes into a scene of its own, draws it once
// into the target and returns the pixels, while an Oracle paints the same picture on the CPU for
// comparison. The suite setup creates the textures and installs the picture loader that the
// elements' image names resolve to, and the teardown puts the former loader back. The checker
// texels are shared: the uploaded texture and the CPU drawing both read them.
constexpr int W = 256, H = 256;
constexpr uint32_t CLEAR = 0xFF000000u;
const E3DCOLOR GREY(0xFF787878u), RED(0xFFFA1414u), BLUE(0xFF1E3CF0u), GREEN(0xFF14E628u), WHITE(0xFFFFFFFFu);

// One object: its element type, box (w < 0: sized by the element), padding and own properties.
struct Node
{
  // Index into the same node list, or -1 for the root. A parent must stand before its children,
  // because frame() looks it up among the objects built so far.
  int parent;
  const char *type;
  // A negative w leaves the height alone too, so h is ignored then.
  int x, y, w, h, pad;
  std::vector<std::pair<int, const char *>> props;
};

// "c<W>x<H>" names are a checker of 8-texel cells, "w<W>x<H>" white; both report that pixel size.
struct Pictures final : IPictureLoader
{
  int checkerTex = -1, whiteTex = -1;
  bool load(const char *name, PictureDescLight &pic) override
  {
    int w = 0, h = 0;
    // The first letter is skipped here and picks the texture below. A name without both numbers is
    // refused.
    if (sscanf(name + 1, "%dx%d", &w, &h) != 2)
      return false;
    // The reported size comes from the name, not from the texture: "w24x20" gives the 4 x 4 white
    // texture but a size of 24 x 20.
    pic.texId = name[0] == 'c' ? checkerTex : whiteTex, pic.picId = -1, pic.size = Point2((float)w, (float)h);
    return true;
  }
  void free(int &t, int &p) override { t = p = -1; }
  bool pictureTc(int, Point2 &, Point2 &) override { return false; }
};

struct Oracle
{
  CpuRaster cpu{W, H, CLEAR};
  void box(float l, float t, float r, float b, E3DCOLOR c)
  {
    CpuRaster::Vertex v[4] = {{l, t, CpuRaster::unpack(c.u), 0, 0}, {r, t, CpuRaster::unpack(c.u), 0, 0},
      {r, b, CpuRaster::unpack(c.u), 0, 0}, {l, b, CpuRaster::unpack(c.u), 0, 0}};
    // Colours with an alpha below 255 are blended over what is already there, so expected boxes
    // must be painted in the order the GUI draws them.
    cpu.quad(v[0], v[1], v[2], v[3], nullptr, c.a() < 255 ? CpuRaster::ALPHA_ALPHA : CpuRaster::OPAQUE);
  }
  void tex(float l, float t, float r, float b, float u0, float v0, float u1, float v1, const CpuRaster::Texture *tx)
  {
    const CpuRaster::Colour w = CpuRaster::unpack(0xFFFFFFFFu);
    cpu.quad(CpuRaster::Vertex{l, t, w, u0, v0}, CpuRaster::Vertex{r, t, w, u1, v0}, CpuRaster::Vertex{r, b, w, u1, v1},
      CpuRaster::Vertex{l, b, w, u0, v1}, tx);
  }
  // The frame drawn one pixel outside the box, one pixel thick.
  void frame(float l, float t, float r, float b, E3DCOLOR c)
  {
    // The horizontal strips take the corners and the vertical ones run between them, so no pixel
    // is painted twice, which would show with a translucent colour. For the box 10..110 the frame
    // covers 9..111.
    l -= 1, t -= 1, r += 1, b += 1;
    box(l, t, r, t + 1, c);
    box(l, b - 1, r, b, c);
    box(l, t + 1, l + 1, b - 1, c);
    box(r - 1, t + 1, r, b - 1, c);
  }
  // A nine-slice of the whole texture with 8-pixel corners (a quarter of the 32-texel picture).
  void nine(float x, float y, float w, float h, const CpuRaster::Texture *tx)
  {
    // The width and height must be at least 16, or the middle slice turns inside out. The 17-pixel
    // slider at x 164 gives 164, 172, 173, 181, a middle column of one pixel. The texture
    // coordinate 0.25 is 8 / 32.
    const float xs[4] = {x, x + 8, x + w - 8, x + w}, ys[4] = {y, y + 8, y + h - 8, y + h}, tcs[4] = {0, 0.25f, 0.75f, 1};
    for (int j = 0; j < 3; j++)
      for (int i = 0; i < 3; i++)
        tex(xs[i], ys[j], xs[i + 1], ys[j + 1], tcs[i], tcs[j], tcs[i + 1], tcs[j + 1], tx);
  }
};

E3DCOLOR scaled(E3DCOLOR c, int num, int den)
{
  // Integer division truncates. GREEN (20, 230, 40, 255) at 128 / 255 becomes (10, 115, 20, 128),
  // and BLUE (30, 60, 240, 255) at 50 / 100 becomes (15, 30, 120, 127).
  return E3DCOLOR(c.r() * num / den, c.g() * num / den, c.b() * num / den, c.a() * num / den);
}

struct FramePixels : vegui_test::ScenePixels<FramePixels>
{
  static inline BaseTexture *checker = nullptr, *white = nullptr;
  static inline Pictures pictures;
  static inline CpuRaster::Texture checkerTexels;
  static inline IPictureLoader *prevLoader = nullptr;

  static BaseTexture *makeTex(const CpuRaster::Texture &t, const char *name, int &id)
  {
    // One extra 32-bit word in front of the texels holds the width and height.
    std::vector<uint32_t> img(1 + t.texels.size());
    TexImage32 *ti = reinterpret_cast<TexImage32 *>(img.data());
    ti->w = t.w, ti->h = t.h;
    memcpy(ti->pixels(), t.texels.data(), t.texels.size() * 4);
    BaseTexture *tex = d3d::create_tex(ti, t.w, t.h, TEXFMT_A8R8G8B8, 1, name);
    // The id stays -1 when creation fails, and the teardown then skips unregistering it.
    id = tex ? register_managed_tex(name, tex) : -1;
    return tex;
  }

  static void SetUpTestSuite()
  {
    if (!startSuite("veGUI frame element pixel test", W, H))
      return;
    checkerTexels = CpuRaster::Texture::checker(32, 32, 8, 0xFFFA1414u, 0xFF1E3CF0u);
    // The CPU copy has to filter the way the GUI does, or the stretched slices would differ
    // between cells.
    checkerTexels.bilinear = true;
    checkerTexels.wrap = true; // the GUI sampler repeats
    checker = makeTex(checkerTexels, "vegui_frames_checker", pictures.checkerTex);
    CpuRaster::Texture w;
    w.w = w.h = 4;
    w.texels.assign(16, 0xFFFFFFFFu);
    white = makeTex(w, "vegui_frames_white", pictures.whiteTex);
    if (!checker || !white)
      return (void)(setupError = "no textures");
    prevLoader = set_picture_loader(&pictures);
    add_std_rendelem_creator_factory();
    set_gui_renderer(std_gui_renderer());
  }
  static void TearDownTestSuite()
  {
    // The loader is replaced first, so the GUI no longer asks for these textures when they are
    // released.
    set_picture_loader(prevLoader);
    for (BaseTexture **t : {&checker, &white})
      if (*t)
      {
        (*t)->destroy();
        *t = nullptr;
      }
    if (pictures.checkerTex >= 0)
      unregister_managed_res(pictures.checkerTex);
    if (pictures.whiteTex >= 0)
      unregister_managed_res(pictures.whiteTex);
    finishSuite();
  }
  // Builds the tree, styles it, sizes each element from its properties, then sets the boxes given (no layout
  // pass); prepare runs before the frame is drawn.
  static std::vector<uint32_t> frame(const std::vector<Node> &nodes,
    const std::function<void(std::vector<Object *> &)> &prepare = nullptr)
  {
    ObjScene scene(nullptr, 1 << 16);
    std::vector<Object *> objs;
    for (const Node &n : nodes)
    {
      // A node with no parent becomes the scene's root, so a case has just one of them.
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
    scene.root->applyCss(true, false);
    for (size_t i = 0; i < nodes.size(); i++)
    {
      objs[i]->renderCreate();
      IRenderElem *re = objs[i]->rendElem;
      // The function returns a value, so a fatal ASSERT can't be used here. The missing element is
      // reported and skipped.
      EXPECT_NE(re, nullptr);
      if (!re)
        continue;
      // This runs before the box is set: an element with a negative w keeps the size it gets here,
      // and the others have it overwritten.
      re->updateData(objs[i]);
      re->x = nodes[i].x, re->y = nodes[i].y;
      if (nodes[i].w >= 0)
        re->width = nodes[i].w, re->height = nodes[i].h;
      re->paddingL = re->paddingT = re->paddingR = re->paddingB = (int16_t)nodes[i].pad;
      // Called once the box and the padding are final, since values derived from them are worked
      // out here.
      re->afterSizeRecalc(objs[i]);
    }
    scene.root->applyCss(true, false);
    // Runs after styling and sizing, so what a case changes on the elements is what gets drawn.
    if (prepare)
      prepare(objs);

    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(CLEAR), 0.f, 0));
    StdGuiRender::start_render();
    StdGuiRender::GuiVertex::resetViewTm();
    setViewportSimple(true);
    Tab<Object *> popups(uimem);
    scene.root->render(popups, RENDER_STAGE_NORMAL);
    // Rendering is ended while the target is still bound, and the pixels are read only after that.
    StdGuiRender::end_render();
    d3d::set_render_target();
    return readTarget();
  }
};
} // namespace

TEST_F(FramePixels, ElementsMatchTheCpuRasteriser)
{
  // Opaque grey over the whole target, so each expected picture starts with the same full box.
  const Node root{-1, "root", 0, 0, 256, 256, 0, {{PROPID_BG_COLOR, "#FF787878"}}};
  const std::vector<std::pair<int, const char *>> nineProps = {{PROPID_FG_IMG, "c32x32"},
    {PROPID_FG_COLOR, "#FFFFFFFF"}, {PROPID_FG_REPEAT, "expand"}, {PROPID_FG_POS, "8"}};
  auto checkProps = [](const char *bg, const char *fg, const char *size) {
    std::vector<std::pair<int, const char *>> p = {{PROPID_BG_IMG, bg}, {PROPID_BG_COLOR, "#FFFA1414"},
      {PROPID_FG_IMG, fg}, {PROPID_FG_COLOR, "#FF14E628"}};
    // Without a size the element takes its size from its two pictures.
    if (size)
      p.push_back({PROPID_SIZE, size});
    return p;
  };
  auto tabsProps = [](bool border) {
    std::vector<std::pair<int, const char *>> p = {{PROPID_BG_COLOR, "#FF1E3CF0"}, {PROPID_TRANSP, "50"}};
    if (border)
      p.insert(p.end(), {{PROPID_BORDER, "yes"}, {PROPID_BORDER_COLOR, "#FF14E628"}});
    return p;
  };
  auto progress = [](std::vector<Object *> &objs, size_t i, int dir, float fx, float fy) {
    const float f[2] = {fx, fy};
    // The direction and the fill pair go in by address. The cast only drops the const that the
    // parameter type doesn't accept.
    EXPECT_TRUE(objs[i]->rendElem->specDataIo(REPROGRESS_SET_FILL, &dir, (void *)f));
  };
  const CpuRaster::Texture *cb = &checkerTexels;

  struct Case
  {
    const char *name;
    std::vector<Node> nodes;
    std::function<void(std::vector<Object *> &)> prepare;
    std::function<void(Oracle &)> expect;
    int tol;
  } cases[] = {
    {"nine-slice frames keep 8 x 8 corners at every size",
      {root, {0, "9rect", 8, 8, 40, 40, 0, nineProps}, {0, "9rect", 56, 8, 100, 60, 0, nineProps},
        {0, "slider", 164, 8, 17, 200, 0, nineProps}},
      nullptr,
      [&](Oracle &o) {
        o.box(0, 0, 256, 256, GREY);
        o.nine(8, 8, 40, 40, cb);
        o.nine(56, 8, 100, 60, cb);
        o.nine(164, 8, 17, 200, cb);
      },
      1},
    {"a foreground colour without '#' draws nothing; colour factor 128 halves all four channels",
      {root, {0, "9rect", 10, 10, 60, 60, 0, {{PROPID_FG_COLOR, "FF14E628"}}},
        {0, "9rect", 100, 10, 60, 60, 0, {{PROPID_FG_COLOR, "#FF14E628"}, {PROPID_COLOR_FACTOR, "128"}}}},
      nullptr,
      [&](Oracle &o) {
        o.box(0, 0, 256, 256, GREY);
        // Only the second object is expected: the first one's colour string has no '#', so its
        // place stays grey.
        o.box(100, 10, 160, 70, scaled(GREEN, 128, 255));
      },
      1},
    {"check boxes sized to their pictures, capped by a size, centred vertically",
      {root, {0, "check", 10, 10, -1, -1, 0, checkProps("w24x20", "w16x30", nullptr)},
        {0, "radioButton", 60, 10, -1, -1, 0, checkProps("w24x20", "w16x30", "20, 20")},
        {0, "check", 110, 10, -1, -1, 0, checkProps("w10x10", "w6x11", "40, 30")}},
      [&](std::vector<Object *> &objs) {
        // The larger picture wins on each axis: 24 x 20 and 16 x 30 give 24 x 30. The size "20,
        // 20" replaces that for the second element.
        EXPECT_EQ(IPoint2(objs[1]->rendElem->width, objs[1]->rendElem->height), IPoint2(24, 30));
        EXPECT_EQ(IPoint2(objs[2]->rendElem->width, objs[2]->rendElem->height), IPoint2(20, 20));
      },
      [&](Oracle &o) {
        o.box(0, 0, 256, 256, GREY);
        // The 20-high background is centred in the 30-high box: 10 + (30 - 20) / 2 = 15. Pictures
        // stay at the left edge.
        o.box(10, 15, 34, 35, RED);
        o.box(10, 10, 26, 40, GREEN);
        // The 24-pixel background is cut to the 20-pixel width, and the 30-pixel mark below to the
        // 20-pixel height.
        o.box(60, 10, 80, 30, RED);
        o.box(60, 10, 76, 30, GREEN);
        o.box(110, 20, 120, 30, RED);   // a float half: y + 10
        o.box(110, 19, 116, 30, GREEN); // a truncated half: y + 9
      },
      0},
    {"tab panels below and right of their tab row, faded, with unfaded frames",
      {root, {0, "tabs", 10, 10, 100, 80, 0, tabsProps(false)}, {0, "tabs", 130, 10, 100, 80, 0, tabsProps(true)},
        {0, "tabs", 10, 130, 100, 80, 0, tabsProps(false)}, {0, "tabs", 130, 130, 100, 80, 0, tabsProps(true)}},
      [&](std::vector<Object *> &objs) {
        // Indices count the root as 0, so these are the two lower panels.
        for (size_t i : {3, 4})
        {
          objs[i]->stProps.setProp(PROPID_TABPOS, pack_2x16_prop(30, 20));
          // The element reads the tab position here, and the box is then set again because this
          // call can change it.
          objs[i]->rendElem->updateData(objs[i]);
          objs[i]->rendElem->x = i == 3 ? 10 : 130, objs[i]->rendElem->y = 130;
          objs[i]->rendElem->width = 100, objs[i]->rendElem->height = 80;
        }
      },
      [&](Oracle &o) {
        const E3DCOLOR half = scaled(BLUE, 50, 100);
        o.box(0, 0, 256, 256, GREY);
        o.box(10, 10, 110, 90, half);
        o.frame(130, 10, 230, 90, GREEN);
        o.box(130, 10, 230, 90, half);
        // The tab position (30, 20) moves the left and top edges: 10 + 30 = 40 and 130 + 20 = 150.
        // The right and bottom edges stay, and the frame of the next panel follows the reduced
        // box.
        o.box(40, 150, 110, 210, half);
        o.frame(160, 150, 230, 210, GREEN);
        o.box(160, 150, 230, 210, half);
      },
      1},
    {"a table line between its columns and none after the last",
      {root, {0, "table", 10, 10, 200, 100, 3, {{PROPID_BORDER, "yes"}, {PROPID_BORDER_COLOR, "#FF14E628"}}}},
      [&](std::vector<Object *> &objs) {
        Tab<IPoint2> cols(tmpmem), rows(tmpmem);
        // Each pair is a size and the gap after it. The last column's gap of 4 must not produce a
        // line.
        cols.push_back(IPoint2(100, 10));
        cols.push_back(IPoint2(50, 4));
        rows.push_back(IPoint2(40, 0));
        objs[1]->rendElem->specDataIo(RETABLE_IN_COLUMNS, &cols, nullptr);
        objs[1]->rendElem->specDataIo(RETABLE_IN_ROWS, &rows, nullptr);
      },
      [&](Oracle &o) {
        o.box(0, 0, 256, 256, GREY);
        o.frame(10, 10, 210, 110, GREEN); // the base element's border
        // The line stands in the middle of the first gap: 10 + 3 + 100 + 10 / 2 = 118, one pixel
        // wide. It runs from the element's top through both paddings and the 40-pixel row, to 56.
        o.box(10 + 3 + 105, 10, 10 + 3 + 106, 10 + 6 + 40, GREEN);
      },
      0},
    {"progress fills forward and backward; stretched, the picture is revealed in proportion",
      {root, {0, "progress", 10, 10, 220, 30, 10, {{PROPID_FG_COLOR, "#FF14E628"}}},
        {0, "progress", 10, 50, 220, 30, 10, {{PROPID_FG_COLOR, "#FF14E628"}}},
        {0, "progress", 10, 90, 220, 30, 10, {{PROPID_FG_COLOR, "#FF14E628"}}},
        {0, "progress", 10, 130, 220, 52, 10, {{PROPID_FG_COLOR, "#FFFFFFFF"}, {PROPID_FG_IMG, "c32x32"}}}},
      [&](std::vector<Object *> &objs) {
        progress(objs, 1, 1, 0.5f, 1.f);
        progress(objs, 2, 0, 0.5f, 0.f);
        // Direction -1 draws nothing, so the expected picture has no box in the band from y 90.
        progress(objs, 3, -1, 0.5f, 1.f);
        progress(objs, 4, 1, 0.5f, 1.f);
      },
      [&](Oracle &o) {
        o.box(0, 0, 256, 256, GREY);
        // Padding 10 leaves an inner box of 20..220, and half of its 200 pixels is 20..120. The
        // backward bar fills the other half, 120..220.
        o.box(20, 20, 120, 30, GREEN);
        o.box(120, 60, 220, 70, GREEN);
        // The picture is spread over the full 200 pixels and cut at the fill, so u ends at 0.5 and
        // 16 of its 32 texels show.
        o.tex(20, 140, 120, 172, 0, 0, 0.5f, 1, cb);
      },
      1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> got = frame(c.nodes, c.prepare);
    Oracle o;
    c.expect(o);
    // compare() gives an empty string on a match, so a mismatch prints its own description under
    // the case name.
    EXPECT_EQ(o.cpu.compare(got, c.tol), "");
  }
}
