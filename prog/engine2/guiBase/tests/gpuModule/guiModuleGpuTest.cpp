// GUI frames drawn through the module's free functions with the GUI shader of the generated dump on the
// software driver (one driver start for the program), read back from a 256 x 256 target and compared with
// the CPU rasteriser fed the primitives' own geometry: exact where nothing blends, one step per channel
// where it does. A device reset between two frames changes nothing but the reported screen size.
#include <gpuSupport/startedDriver.h>
#include <vestaTest/cpuRaster.h>

#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuSuite.h"

#include <3d/texMgr.h>
#include <3d/ves_resetDevice.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dTextures.h>
#include <baseUtil/globalNameMap.h>
#include <gui/ves_guiCursor.h>
#include <gui/ves_imgui_drawlist.h>
#include <gui/ves_stdGuiRender.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <startup/vestaSettings.h>

#include <math.h>
#include <string.h>
#include <functional>

using namespace StdGuiRender;
using vesta_test::CpuRaster;

namespace
{
// Target, readback and reference raster all use this size. frame() also expects screen_width() to
// equal W, because the GUI takes its size from the bound render target rather than from the back
// buffer.
constexpr int W = 256, H = 256;
// Used both to clear the target and to fill the reference raster, so pixels no shape touches
// compare equal. Its red is 0, which red_coverage() needs to count the background as nothing.
constexpr uint32_t CLEAR = 0xFF000000u;

// What the CPU side draws: one GUI quad in stored corner order, through the identity view transform.
struct Oracle
{
  CpuRaster cpu{W, H, CLEAR};
  // Borrowed, not owned: the caller sets it before a textured quad and may point it elsewhere
  // between quads, as the colour matrix test does.
  const CpuRaster::Texture *tex = nullptr;

  // The corners pass through GuiVertex, so they take on the same stored coordinates that the GUI's
  // own vertices have before the raster sees them. The divisions turn those units back into pixels
  // and texture coordinates: a px of 162 is 40.5 pixels, and a tc0u of 4096 is 1.0.
  void quad(const Point2 p[4], E3DCOLOR c, const Point2 uv[4], bool textured, bool blend)
  {
    GuiVertexTransform identity;
    CpuRaster::Vertex v[4];
    for (int i = 0; i < 4; i++)
    {
      GuiVertex gv{};
      gv.setPos(identity, p[i]);
      gv.setTc0(uv[i]);
      v[i] = CpuRaster::Vertex{gv.px / 4.f, gv.py / 4.f, CpuRaster::unpack(c.u), gv.tc0u / 4096.f, gv.tc0v / 4096.f};
    }
    cpu.quad(v[0], v[1], v[2], v[3], textured ? tex : nullptr, blend ? CpuRaster::ALPHA_ALPHA : CpuRaster::OPAQUE);
  }
  void box(float l, float t, float r, float b, E3DCOLOR c, bool blend = false)
  {
    const Point2 p[4] = {Point2(l, t), Point2(r, t), Point2(r, b), Point2(l, b)};
    const Point2 uv[4] = {};
    quad(p, c, uv, false, blend);
  }
  // The top and bottom strips take the full width and the sides fill only the height between them,
  // so no corner is drawn twice. For (10, 60)-(90, 120) with thickness 3 the strips cover y 60 to
  // 63 and 117 to 120, and the sides 63 to 117.
  void frame(float l, float t, float r, float b, float th, E3DCOLOR c)
  {
    box(l, t, r, t + th, c);
    box(l, b - th, r, b, c);
    box(l, t + th, l + th, b - th, c);
    box(r - th, t + th, r, b - th, c);
  }
  // A line of width w from (x0, y0) to (x1, y1): its four corners as the caller sees them.
  void line(float x0, float y0, float x1, float y1, float w, E3DCOLOR c)
  {
    const float h = w / 2;
    // The ends may come in either order, hence min and max. A line along an axis is a box widened
    // by half the width on both sides: y = 40.5 with width 2 covers 39.5 to 41.5.
    if (x0 == x1) return box(x0 - h, std::min(y0, y1), x0 + h, std::max(y0, y1), c);
    if (y0 == y1) return box(std::min(x0, x1), y0 - h, std::max(x0, x1), y0 + h, c);
    // Cannot be zero: equal x or equal y has already returned above, and a line of no length ends
    // there as an empty box.
    const double len = sqrt(double(x1 - x0) * (x1 - x0) + double(y1 - y0) * (y1 - y0));
    // The line's normal, scaled to half the width. For (60, 110) to (140, 190) with width 2, len
    // is about 113.14 and the offset about (-0.707, 0.707), so the first two corners are (60.707,
    // 109.293) and (59.293, 110.707).
    const float ox = float(h * (y0 - y1) / len), oy = float(h * (x1 - x0) / len);
    const Point2 p[4] = {Point2(x0 - ox, y0 - oy), Point2(x0 + ox, y0 + oy), Point2(x1 + ox, y1 + oy), Point2(x1 - ox, y1 - oy)};
    const Point2 uv[4] = {};
    quad(p, c, uv, false, false);
  }
  void rect(float l, float t, float r, float b, Point2 uv_lt, Point2 uv_rb, E3DCOLOR c, bool blend)
  {
    const Point2 p[4] = {Point2(l, t), Point2(r, t), Point2(r, b), Point2(l, b)};
    // Only two corners' coordinates are given; the other two mix them. Mirroring is therefore
    // written as sorted positions with swapped texture coordinates.
    const Point2 uv[4] = {uv_lt, Point2(uv_rb.x, uv_lt.y), uv_rb, Point2(uv_lt.x, uv_rb.y)};
    quad(p, c, uv, true, blend);
  }
};

// The driver, the target and the checker are made once and shared by all tests here, so they are
// static. A test draws through frame(), builds the same picture in an Oracle and compares the two.
struct GuiModulePixels : gui_gpu::GpuSuite<GuiModulePixels>
{
  static BaseTexture *target;
  static int checkerId;
  static CpuRaster::Texture checker;

  static void SetUpTestSuite()
  {
    // When the start fails nothing below is made, and the statics keep their initial null and -1.
    if (!startSuite("GUI module pixel test", SHDUMP_DIR)) return;
    init_dynamic_buffers(1024, 64);
    init_render();
    if (!get_stdgui_context()) return (void)(setupError = "init_render made no context");
    target = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, "gui module target");
    // A 16 x 16 checker of 4-texel cells, clamped, with translucent cells to show blending.
    checker = CpuRaster::Texture::checker(16, 16, 4, 0xFFE03010u, 0x801040C0u);
    // Point sampling gives a pixel the colour of a single texel. A 32-pixel rectangle then shows
    // each of the 16 texels as a 2 x 2 block, with no filtered mix for the raster to imitate.
    checkerId = gui_gpu::register_checker(checker, "gui_module_checker", TEXFILTER_POINT);
    if (!target || checkerId < 0) return (void)(setupError = "textures were not made");
  }
  static void TearDownTestSuite()
  {
    // The renderer closes first, while the checker and the target still exist. The null test on
    // the target covers a setup that stopped early.
    close_render();
    gui_gpu::unregister_checker(checkerId);
    if (target) target->destroy();
    target = nullptr;
    finishSuite();
  }

  // One GUI frame into the target through the free functions; the target read back.
  static std::vector<uint32_t> frame(const std::function<void()> &draw)
  {
    // Each frame starts over in the dynamic buffers, so frames do not add up against the sizes
    // given to init_dynamic_buffers().
    reset_per_frame_dynamic_buffer_pos();
    // Must come before start_render(): the width checked below is that of the bound target, not of
    // the back buffer.
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(CLEAR), 0.f, 0));
    start_render();
    EXPECT_EQ(screen_width(), float(W));
    draw();
    end_render();
    // The target is unbound before it is read back.
    d3d::set_render_target();
    return readTarget(target, W, H);
  }
};
BaseTexture *GuiModulePixels::target = nullptr;
int GuiModulePixels::checkerId = -1;
CpuRaster::Texture GuiModulePixels::checker;

const E3DCOLOR RED(250, 20, 20), GREEN(20, 230, 40), BLUE(30, 60, 240), GREY(120, 120, 120), WHITE(255, 255, 255);

// render_box and render_frame use the colour last set, while solid_frame brings its own fill and
// frame colours. expect_boxes() must be kept in step with every change here.
void draw_boxes()
{
  set_color(RED);
  render_box(10, 10, 60, 40);
  set_color(GREEN);
  render_box(100, 30, 70, 10); // given backwards
  set_color(BLUE);
  render_frame(10, 60, 90, 120, 3);
  solid_frame(110, 60, 200, 130, 4, GREY, WHITE);
  solid_frame(10, 140, 50, 180, 0, GREEN, RED); // no frame: the whole box filled
  set_color(RED);
  render_frame(60, 140, 100, 180, 0); // nothing
  render_box(240, 200, 300, 300);     // clipped by the target
}

void expect_boxes(Oracle &o)
{
  o.box(10, 10, 60, 40, RED);
  // The corners (100, 30) and (70, 10) in sorted order.
  o.box(70, 10, 100, 30, GREEN);
  o.frame(10, 60, 90, 120, 3, BLUE);
  // The fill is inset by the thickness 4, 110 + 4 = 114 to 200 - 4 = 196 across, and the white
  // frame takes the rest.
  o.box(114, 64, 196, 126, GREY);
  o.frame(110, 60, 200, 130, 4, WHITE);
  // With thickness 0 the fill reaches the edges and no pixel gets the frame colour. The zero-width
  // render_frame has no counterpart in this list.
  o.box(10, 140, 50, 180, GREEN);
  o.box(240, 200, 256, 256, RED);
}

// Lines of widths 1, 2 and 3 at 0, 45 and 90 degrees.
struct Line
{
  float x0, y0, x1, y1, w;
};
const Line lines[] = {
    {10, 20, 90, 20, 1}, {10, 40.5f, 90, 40.5f, 2}, {10, 60, 90, 60, 3},
    {120, 10, 120, 90, 1}, {140.5f, 10, 140.5f, 90, 2}, {160, 10, 160, 90, 3},
    {20, 110, 100, 190, 1}, {60, 110, 140, 190, 2}, {100, 110, 180, 190, 3},
    {250, 120, 190, 180, 2}, // 45 degrees the other way, drawn right to left
};

void draw_lines()
{
  E3DCOLOR c[] = {RED, GREEN, BLUE, WHITE};
  int i = 0;
  for (const Line &l : lines)
  {
    // The colours go round in table order and expect_lines() counts the same way, so the fifth
    // line is red again. Reordering the table keeps the two in step.
    set_color(c[i++ % 4]);
    draw_line(l.x0, l.y0, l.x1, l.y1, l.w);
  }
}

void expect_lines(Oracle &o)
{
  E3DCOLOR c[] = {RED, GREEN, BLUE, WHITE};
  int i = 0;
  for (const Line &l : lines) o.line(l.x0, l.y0, l.x1, l.y1, l.w, c[i++ % 4]);
}
} // namespace

// Each case gets a frame and an Oracle of its own, so no clip, texture or pixel carries over on
// the reference side. compare() returns an empty string on a match, and otherwise its text appears
// in the failure.
TEST_F(GuiModulePixels, PrimitivesMatchTheCpuRasteriser)
{
  const int tex = checkerId;
  struct Case
  {
    const char *name;
    std::function<void()> draw;
    std::function<void(Oracle &)> expect;
    // Largest difference allowed in a channel; 0 demands identical pixels.
    int tol;
  } cases[] = {
      {"boxes, frames and solid frames", draw_boxes, expect_boxes, 0},
      {"lines of widths 1, 2 and 3 at 0, 45 and 90 degrees", draw_lines, expect_lines, 1},
      {"textured and mirrored rectangles",
       [=] {
         set_color(GREY);
         render_box(0, 0, W, H);
         set_textures(tex, -1);
         set_color(WHITE);
         render_rect_t(10, 10, 42, 42, Point2(0, 0), Point2(1, 1));
         render_rect_t(90, 10, 58, 42, Point2(0, 0), Point2(1, 1));   // mirrored across
         render_rect_t(10, 90, 42, 58, Point2(0, 0), Point2(1, 1));   // mirrored down
         // The last three arguments are an origin and the steps across and down: (0, 0) + (1, 0) +
         // (0, 1) puts (1, 1) at the far corner.
         render_rect(100, 100, 164, 132, Point2(0, 0), Point2(1, 0), Point2(0, 1));
         render_rect(220, 100, 180, 140, Point2(0.5f, 0), Point2(0.5f, 0), Point2(0, 1)); // mirrored, right half
         set_textures(-1, -1);
         render_rect_t(10, 200, 40, 230, Point2(0, 0), Point2(1, 1)); // no texture: a plain box
       },
       [](Oracle &o) {
         o.box(0, 0, W, H, GREY);
         o.rect(10, 10, 42, 42, Point2(0, 0), Point2(1, 1), WHITE, true);
         // The call put u = 0 at x = 90 and u = 1 at x = 58, so from left to right u runs from 1
         // to 0.
         o.rect(58, 10, 90, 42, Point2(1, 0), Point2(0, 1), WHITE, true);
         o.rect(10, 58, 42, 90, Point2(0, 1), Point2(1, 0), WHITE, true);
         o.rect(100, 100, 164, 132, Point2(0, 0), Point2(1, 1), WHITE, true);
         // Origin 0.5 plus step 0.5 gives u = 0.5 at x = 220 and u = 1 at x = 180, hence 1 to 0.5
         // from left to right.
         o.rect(180, 100, 220, 140, Point2(1, 0), Point2(0.5f, 1), WHITE, true);
         o.box(10, 200, 40, 230, WHITE, true);
       },
       1},
      {"nested viewports",
       [] {
         set_viewport(GuiViewPort(20.6f, 20.2f, 180.9f, 150.5f)); // snapped to (20, 20)-(180, 150)
         set_color(GREY);
         render_box(0, 0, W, H);
         // Each set_viewport() stacks on the one before and is cut to it: (100, 100)-(300, 300)
         // inside (20, 20)-(180, 150) leaves (100, 100)-(180, 150).
         set_viewport(GuiViewPort(100, 100, 300, 300)); // clipped by the outer one
         set_color(RED);
         render_box(0, 0, W, H);
         set_viewport(GuiViewPort(200, 0, 250, 50)); // outside: nothing
         set_color(GREEN);
         render_box(0, 0, W, H);
         // Two restores drop the empty viewport and the red one. The third, further down, drops
         // the outer one, so three sets are matched by three restores.
         restore_viewport();
         restore_viewport();
         set_color(BLUE);
         render_box(10, 10, 60, 60); // the outer viewport again
         restore_viewport();
         render_box(230, 230, 250, 250); // the whole target
       },
       [](Oracle &o) {
         o.cpu.setClip(20, 20, 180, 150);
         o.box(0, 0, W, H, GREY);
         o.cpu.setClip(100, 100, 180, 150);
         o.box(0, 0, W, H, RED);
         o.cpu.setClip(20, 20, 180, 150);
         o.box(10, 10, 60, 60, BLUE);
         o.cpu.resetClip();
         o.box(230, 230, 250, 250, BLUE);
       },
       0},
      {"blend modes",
       [=] {
         set_color(BLUE);
         render_box(20, 20, 200, 200);
         set_color(E3DCOLOR(255, 200, 0, 100)); // translucent: blended
         render_box(40, 40, 120, 120);
         // The forced mode does not last: once set_textures() and set_color() have run below, the
         // first textured rectangle blends again, which is why the call is repeated for the
         // second.
         set_alpha_blend(0); // forced opaque: the colour replaces what is there
         render_box(140, 40, 220, 120);
         set_color(E3DCOLOR(20, 255, 20, 255)); // opaque with no texture ever set: not blended
         render_box(40, 140, 80, 180);
         set_textures(tex, -1); // a texture: opaque colours blend from now on
         set_color(WHITE);
         render_rect_t(100, 140, 164, 204, Point2(0, 0), Point2(1, 1));
         set_alpha_blend(0);
         render_rect_t(180, 140, 244, 204, Point2(0, 0), Point2(1, 1));
       },
       [](Oracle &o) {
         o.box(20, 20, 200, 200, BLUE);
         o.box(40, 40, 120, 120, E3DCOLOR(255, 200, 0, 100), true);
         o.box(140, 40, 220, 120, E3DCOLOR(255, 200, 0, 100));
         o.box(40, 140, 80, 180, E3DCOLOR(20, 255, 20, 255));
         o.rect(100, 140, 164, 204, Point2(0, 0), Point2(1, 1), WHITE, true);
         // Unblended, the translucent cells land as 0x801040C0, alpha included, instead of mixing
         // with the blue beneath.
         o.rect(180, 140, 244, 204, Point2(0, 0), Point2(1, 1), WHITE, false);
       },
       1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> got = frame(c.draw);
    Oracle o;
    o.tex = &checker;
    c.expect(o);
    EXPECT_EQ(o.cpu.compare(got, c.tol), "");
  }
}

TEST_F(GuiModulePixels, TheCursorIsDrawnFromItsHotSpot)
{
  const int name = GuiGlobalNameMap::nameMap.addNameId("gpu_cursor");
  IGenGuiCursor *cursor = create_gui_cursor_lite();
  // With a 16 x 16 size and the hot spot at (8, 8), rendering at (100, 50) covers (92, 42) to
  // (108, 58), one texel to a pixel.
  ASSERT_TRUE(cursor->setModeCursor(name, 16, 16, 8, 8, checkerId));
  cursor->setMode(name);
  ASSERT_TRUE(cursor->getVisible());
  const std::vector<uint32_t> got = frame([&] {
    set_color(GREY);
    render_box(0, 0, W, H);
    cursor->render(Point2(100, 50), nullptr);
  });
  Oracle o;
  o.tex = &checker;
  o.box(0, 0, W, H, GREY);
  // White although the context's colour is grey when the cursor is drawn: the cursor does not take
  // its tint from the caller.
  o.rect(92, 42, 108, 58, Point2(0, 0), Point2(1, 1), WHITE, true);
  EXPECT_EQ(o.cpu.compare(got, 1), "");
  // This cell of the checker is opaque, so blending leaves its colour exact and no tolerance is
  // needed.
  EXPECT_EQ(got[42 * W + 92], 0xFFE03010u) << "the texture's first texel at (92, 42)";
  EXPECT_EQ(got[41 * W + 91], o.cpu.at(0, 0)) << "nothing above and left of it";
  delete cursor;
  GuiGlobalNameMap::nameMap.releaseNameId(name);
}

TEST_F(GuiModulePixels, ADeviceResetDrawsTheSamePixelsAndReportsTheNewSize)
{
  const std::vector<uint32_t> before = frame([] {
    draw_boxes();
    draw_lines();
  });
  d3d::set_render_target();
  DataBlock *video = get_settings_blk()->addBlock("video");
  // The reset takes the back buffer's size from this setting, which has to be in place before
  // reset_device().
  video->setStr("resolution", "128 x 96");
  // The two calls must bracket the reset, one before the device goes and one after it is back.
  before_reset_3d_device(false);
  ASSERT_TRUE(d3d::reset_device());
  after_reset_3d_device(false);
  int sw = 0, sh = 0;
  d3d::get_screen_size(sw, sh);
  EXPECT_EQ(sw, 128);
  // No target is bound here, so the back buffer's size shows; within frame() the width is 256
  // again.
  EXPECT_EQ(screen_width(), 128.f) << "the new back buffer";
  EXPECT_EQ(screen_height(), 96.f);
  const std::vector<uint32_t> after = frame([] {
    draw_boxes();
    draw_lines();
  });
  // Compared frame against frame, with no tolerance, so the reset may not move a single channel by
  // one step.
  EXPECT_TRUE(before == after);
  // A second reset to another size. The other tests draw into their own 256 x 256 target and do
  // not depend on the size left behind.
  video->setStr("resolution", "64 x 64");
  before_reset_3d_device(false);
  EXPECT_TRUE(d3d::reset_device());
  after_reset_3d_device(false);
}

namespace
{
// The checker as the matrix makes it: each texel's colour through the rows, rounded like the target.
CpuRaster::Texture transformed(const CpuRaster::Texture &t, const TMatrix4 &m)
{
  CpuRaster::Texture out = t;
  for (uint32_t &texel : out.texels)
  {
    // Unpacked to red, green, blue, alpha, the order in which the matrix's rows and columns count.
    const float c[4] = {((texel >> 16) & 0xFF) / 255.f, ((texel >> 8) & 0xFF) / 255.f, (texel & 0xFF) / 255.f, (texel >> 24) / 255.f};
    uint32_t ch[4];
    for (int i = 0; i < 4; i++)
    {
      // m[i][j] is the share of input channel j in output channel i. With red and blue exchanged,
      // 0xFFE03010 becomes 0xFF1030E0.
      const float v = m[i][0] * c[0] + m[i][1] * c[1] + m[i][2] * c[2] + m[i][3] * c[3];
      // Clamped before packing, since a sum above 1 would spill into the neighbouring channel's
      // bits.
      ch[i] = (uint32_t)lroundf(std::min(std::max(v, 0.f), 1.f) * 255.f);
    }
    texel = ch[3] << 24 | ch[0] << 16 | ch[1] << 8 | ch[2];
  }
  return out;
}
} // namespace

TEST_F(GuiModulePixels, ColourMatricesReachThePixels)
{
  TMatrix4 swap = TMatrix4::IDENT; // red and blue exchanged
  swap[0][0] = swap[2][2] = 0, swap[0][2] = swap[2][0] = 1;
  struct Rect
  {
    float x, y;
    std::function<void()> set;
    TMatrix4 m; // taken from the context once set
  };
  std::vector<Rect> rects = {
      {10, 10, [] {}, {}},
      {60, 10, [] { set_picquad_color_matrix_saturate(0); }, {}},
      {110, 10, [] { set_picquad_color_matrix_saturate(0.5f); }, {}},
      {160, 10, [] { set_picquad_color_matrix_sepia(1); }, {}},
      {10, 60, [&] { set_picquad_color_matrix(&swap); }, {}},
      {60, 60, [] { set_picquad_color_matrix(nullptr); }, {}}, // the identity again after a matrix
      {110, 60, [] { set_picquad_color_matrix_sepia(0.5f); }, {}},
  };
  const std::vector<uint32_t> got = frame([&] {
    set_color(GREY);
    render_box(0, 0, W, H);
    set_textures(checkerId, -1);
    set_color(WHITE);
    set_alpha_blend(0); // the matrix's result replaces the target, alpha included
    // All rectangles go into one frame, so a changed matrix must affect only the quads drawn after
    // it.
    for (Rect &r : rects)
    {
      r.set();
      // The expected picture uses the matrix the context really holds. The test thus checks that
      // the matrix reaches the shader, not the formulas for saturation or sepia.
      r.m = get_stdgui_context()->state.params.colorMatrix;
      render_rect_t(r.x, r.y, r.x + 32, r.y + 32, Point2(0, 0), Point2(1, 1));
    }
  });
  Oracle o;
  o.box(0, 0, W, H, GREY);
  std::vector<CpuRaster::Texture> texs;
  // Reserved up front so that a later push_back does not move the textures o.tex has pointed to.
  texs.reserve(rects.size());
  for (const Rect &r : rects)
  {
    texs.push_back(transformed(checker, r.m));
    o.tex = &texs.back();
    o.rect(r.x, r.y, r.x + 32, r.y + 32, Point2(0, 0), Point2(1, 1), WHITE, false);
  }
  EXPECT_EQ(o.cpu.compare(got, 1), "");
  // Both pixels lie 10 in from their rectangle's corner and show the same texel. The check is
  // needed because the expectation follows the context: were every matrix the identity, the
  // comparison above would still pass.
  EXPECT_NE(got[20 * W + 20], got[20 * W + 70]) << "the grey matrix changed something";
}

namespace
{
// Coverage of a white shape drawn opaque on black: the sum of the red channel in pixels.
double red_coverage(const std::vector<uint32_t> &px)
{
  // A pixel half covered at a smoothed edge has about half the red and adds about 0.5, so the sum
  // approximates the shape's area.
  double sum = 0;
  for (uint32_t p : px) sum += ((p >> 16) & 0xFF) / 255.0;
  return sum;
}
} // namespace

TEST_F(GuiModulePixels, DrawListCommandsKeepTheirClipRectangleAndTexture)
{
  const int tex = checkerId;
  const std::vector<uint32_t> got = frame(
      [=]
      {
        set_color(GREY);
        render_box(0, 0, W, H);
        GuiContext &c = *get_stdgui_context();
        ves_imgui_drawlist::ImDrawList &dl = *c.drawList;
        // Holds for the image only. The rectangle added after the pop must come out whole, and
        // without the image's texture.
        dl.PushClipRect(Point2(20, 24), Point2(60, 68));
        dl.AddImage(tex, Point2(0, 0), Point2(128, 128), Point2(0, 0), Point2(1, 1), WHITE.u);
        dl.PopClipRect();
        dl.AddRectFilled(Point2(120, 20), Point2(200, 80), GREEN.u, Point4(0, 0, 0, 0), 0);
        // The list's commands are drawn here, before the box that follows.
        c.render_imgui_list();
        render_box(210, 200, 240, 230); // the context's own state afterwards: grey, untextured
      });
  Oracle o;
  o.tex = &checker;
  o.box(0, 0, W, H, GREY);
  o.cpu.setClip(20, 24, 60, 68);
  // The clip cuts the picture without rescaling it: the 16 texels still span 128 pixels, 8 each,
  // and only (20, 24)-(60, 68) shows.
  o.rect(0, 0, 128, 128, Point2(0, 0), Point2(1, 1), WHITE, true);
  o.cpu.resetClip();
  o.box(120, 20, 200, 80, GREEN, true);
  o.box(210, 200, 240, 230, GREY);
  EXPECT_EQ(o.cpu.compare(got, 1), "");
}

TEST_F(GuiModulePixels, AntiAliasedShapesCoverTheirAnalyticAreas)
{
  const double pi = 3.14159265358979323846;
  auto ellipse = [=](double a, double b) { return pi * a * b; };
  // With blending off this writes red 0 inside the shape, so the interior adds nothing to the
  // coverage.
  const E3DCOLOR none(0u);
  struct Case
  {
    const char *name;
    std::function<void(GuiContext &)> draw;
    // Expected area in pixels. Ellipse, sector and framed rectangle centre their line on the
    // outline: radius 80 with width 6 runs from 77 to 83, and 190 x 160 with width 5 gives 195 x
    // 165 less 185 x 155, or 3500. The rounded frame lies inside its box: 160 x 120 less 152 x 112
    // is 2176. Each rounded corner loses a square less a quarter circle, together (4 - pi) * 20 *
    // 20, about 343.
    double area;
  } cases[] = {
      {"solid ellipse", [&](GuiContext &c) { c.render_ellipse_aa(Point2(128, 128), Point2(90, 60), 1, WHITE, WHITE); },
       ellipse(90.5, 60.5)},
      {"ring", [&](GuiContext &c) { c.render_ellipse_aa(Point2(128, 128), Point2(80, 80), 6, WHITE, none); },
       ellipse(83, 83) - ellipse(77, 77)},
      {"three-quarter sector ring",
       [&](GuiContext &c) { c.render_sector_aa(Point2(128, 128), Point2(90, 90), Point2(pi / 2, 0), 8, WHITE, none); },
       0.75 * (ellipse(94, 94) - ellipse(86, 86))},
      {"framed rectangle", [&](GuiContext &c) { c.render_rectangle_aa(Point2(30, 40), Point2(220, 200), 5, WHITE, none); },
       195.0 * 165 - 185.0 * 155},
      {"rounded box", [&](GuiContext &c) { c.render_rounded_box(Point2(40, 40), Point2(200, 160), WHITE, none, Point4(20, 20, 20, 20), 0); },
       160.0 * 120 - (4 - pi) * 400},
      {"rounded frame", [&](GuiContext &c) { c.render_rounded_frame(Point2(40, 40), Point2(200, 160), WHITE, Point4(0, 0, 0, 0), 4); },
       160.0 * 120 - 152.0 * 112},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> got = frame(
        [&]
        {
          GuiContext &ctx = *get_stdgui_context();
          // Opaque, so that the pixels hold the shapes' colour ramps unblended.
          ctx.set_color(WHITE);
          // Comes after set_color(), which may choose a blend mode of its own.
          ctx.set_alpha_blend(0);
          c.draw(ctx);
        });
    // One per cent of the area, about 30 pixels for the ring's 3016.
    EXPECT_NEAR(red_coverage(got), c.area, c.area * 0.01);
  }
}
