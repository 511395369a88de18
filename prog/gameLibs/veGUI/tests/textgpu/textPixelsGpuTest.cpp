// Text drawn by the render elements' draw_text on the software driver (one driver start for the program):
// white DejaVu Sans at 12 and 16 px on black, compared with FreeType's coverage placed at the pen by
// HarfBuzz's positions of the same run; the glyph cache settles over frames and a tab draws nothing.
#include <gpuSupport/startedDriver.h>

#include "font.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_stdGuiRender.h>
#include <kernel/restartProc.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/rendElemUtils.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr int W = 256, H = 64;

struct Driver : vesta_gpu_test::StartedDriver
{
  Driver() : StartedDriver("veGUI text pixel test") {}
};

// FreeType's coverage of each glyph blended over black as the GUI blends white text.
struct TextOracle
{
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  hb_font_t *hb = nullptr;
  // Coverage from 0 to 1, kept as floats so that overlapping glyphs blend without rounding until
  // the comparison.
  std::vector<float> img = std::vector<float>(size_t(W) * H, 0.f);

  explicit TextOracle(int h)
  {
    FT_Init_FreeType(&lib);
    EXPECT_EQ(FT_New_Face(lib, FONT_TEST_TTF_DIR "/DejaVuSans.ttf", 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 0, h);
    // The HarfBuzz font takes its own reference to the face, and the destructor releases it before
    // the face and the library.
    hb = hb_ft_font_create_referenced(face);
    // The same hinting flag is used when the glyphs are rendered in draw(). With different flags
    // the advances would not belong to the bitmaps.
    hb_ft_font_set_load_flags(hb, FT_LOAD_FORCE_AUTOHINT);
  }
  ~TextOracle()
  {
    hb_font_destroy(hb);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
  // Shapes the run and blends its glyphs into img, with (x, y) as the pen on the baseline.
  // Repeated calls add to the same picture.
  void draw(const char *utf8, int x, int y)
  {
    hb_buffer_t *b = hb_buffer_create();
    hb_buffer_add_utf8(b, utf8, -1, 0, -1);
    hb_buffer_set_direction(b, HB_DIRECTION_LTR);
    hb_buffer_set_script(b, HB_SCRIPT_LATIN);
    hb_buffer_set_language(b, hb_language_from_string("ru", -1));
    hb_shape(hb, b, nullptr, 0);
    unsigned n = 0;
    hb_glyph_info_t *gi = hb_buffer_get_glyph_infos(b, &n);
    hb_glyph_position_t *gp = hb_buffer_get_glyph_positions(b, &n);
    // Kept in 1/64 px and rounded per glyph, so that rounding errors do not add up along the run.
    int64_t pen = 0;
    for (unsigned i = 0; i < n; i++)
    {
      hb_glyph_extents_t e;
      // A glyph without an outline, such as the space, has nothing to blend, but its advance below
      // still moves the pen.
      if (hb_font_get_glyph_extents(hb, gi[i].codepoint, &e) && e.width && e.height)
      {
        // Adding 32 before dividing by 64 rounds to whole pixels: a pen at 100 gives 2, and a
        // bearing of 70 adds 1, so the bitmap starts at x + 3.
        const int gx = x + int((pen + gp[i].x_offset + 32) / 64) + int(lround(e.x_bearing / 64.0));
        // Font coordinates grow upwards and image rows downwards, so both vertical values are
        // subtracted or turned accordingly: the bearing is taken off to reach the bitmap's top
        // row.
        const int gy = y + int((gp[i].y_offset + 32) / 64) - int(lround(e.y_bearing / 64.0));
        FT_Load_Glyph(face, gi[i].codepoint, FT_LOAD_FORCE_AUTOHINT | FT_LOAD_RENDER);
        const FT_Bitmap &bm = face->glyph->bitmap;
        for (int r = 0; r < (int)bm.rows; r++)
          for (int c = 0; c < (int)bm.width; c++)
          {
            const int px = gx + c, py = gy + r;
            if (px < 0 || py < 0 || px >= W || py >= H)
              continue;
            // Rows are pitch bytes apart, which can be more than the bitmap's width.
            const float a = bm.buffer[r * bm.pitch + c] / 255.f;
            float &d = img[size_t(py) * W + px];
            // White over what is there: coverage 0.5 on top of 0.5 gives 0.75.
            d = a + d * (1 - a);
          }
      }
      pen += gp[i].x_advance;
    }
    hb_buffer_destroy(b);
  }
};

struct TextPixels : ::testing::Test
{
  static inline Driver *driver = nullptr;
  static inline BaseTexture *target = nullptr;
  // Setup failures are stored here and turned into a test failure by SetUp, while a driver that
  // did not start makes the tests skip.
  static inline std::string setupError, dir;
  static inline std::vector<std::max_align_t> dumpWords;

  static void SetUpTestSuite()
  {
    driver = new Driver;
    if (!driver->ok)
      return;
    vd_init_local_conv();
    init_main_thread_id();
    if (!gui_gpu::load_gui_dump(SHDUMP_DIR, dumpWords))
      return (void)(setupError = "the GUI dump did not load");
    char tmpl[] = "/tmp/vegui_textgpu_XXXXXX";
    dir = mkdtemp(tmpl);
    // Both configuration files are written by temporary streams, which close at once, so they are
    // complete before startup_gui_base reads them.
    std::ofstream(dir + "/text.dynFont.blk") << "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\n"
                                                "font{ name:t=\"text\"; ht:i=16; baseFontData:i=0; }\n";
    std::ofstream(dir + "/fonts.blk") << "dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=1; }\n"
                                         "fontbins{ f:t=\""
                                      << dir << "/text\"; }\n";
    StdGuiRender::init_dynamic_buffers(1024, 64);
    startup_gui_base((dir + "/fonts.blk").c_str());
    startup_game(RESTART_ALL);
    if (!StdGuiRender::get_stdgui_context())
      return (void)(setupError = "GUIbase made no context");
    // The 32-bit format matches the way the tests take red, green and blue out of a pixel.
    target = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, "veGUI text target");
    if (!target)
      setupError = "no target";
    vegui::set_gui_renderer(vegui::std_gui_renderer());
  }
  // This also runs when setup stopped early, hence the check of the target. The target is
  // destroyed before the driver, and the two files go before rmdir, which needs an empty
  // directory.
  static void TearDownTestSuite()
  {
    vegui::set_gui_renderer(nullptr);
    if (target)
      target->destroy();
    target = nullptr;
    shutdown_game(RESTART_ALL);
    gui_gpu::unload_gui_dump();
    unlink((dir + "/text.dynFont.blk").c_str());
    unlink((dir + "/fonts.blk").c_str());
    rmdir(dir.c_str());
    delete driver;
    driver = nullptr;
  }
  void SetUp() override
  {
    if (!driver->ok)
      GTEST_SKIP() << driver->why;
    ASSERT_EQ(setupError, "");
    // Drops what was recorded during setup or an earlier test, so that TearDown judges this test
    // alone.
    driver->oracle.clear();
  }
  void TearDown() override
  {
    // TearDown runs after a skipped SetUp as well, so the driver state is checked again.
    if (driver->ok)
      driver->oracle.expectClean();
  }

  static std::vector<uint32_t> frame(const std::function<void()> &draw)
  {
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0));
    StdGuiRender::start_render();
    draw();
    StdGuiRender::end_render();
    d3d::set_render_target();
    // The fill is not black, so pixels that were not copied cannot pass for background.
    std::vector<uint32_t> out(size_t(W) * H, 0xDEADBEEFu);
    void *p = nullptr;
    int stride = 0;
    // The stride can be larger than a row of W pixels, so the rows are copied one at a time.
    if (target->lockimg(&p, stride, 0, TEXLOCK_READ) && p)
      for (int y = 0; y < H; y++)
        memcpy(&out[size_t(y) * W], (const char *)p + size_t(y) * stride, W * 4);
    else
      ADD_FAILURE() << "the target could not be read";
    target->unlockimg();
    d3d::update_screen();
    vesta_frame_no++;
    return out;
  }
};

// Counts the pixels where a channel is more than tol away from the oracle and prints the first
// six. White text on black has equal channels, so one wanted value serves all three. ink returns
// the number of lit pixels, without which an empty picture could go unnoticed.
int count_bad(const std::vector<uint32_t> &got, const TextOracle &o, int tol, int &ink)
{
  int bad = 0;
  ink = 0;
  for (int i = 0; i < W * H; i++)
  {
    const int want = int(lroundf(o.img[i] * 255.f));
    const uint32_t c = got[i];
    const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    ink += r > 0;
    if ((abs(r - want) > tol || abs(g - want) > tol || abs(b - want) > tol) && bad++ < 6)
      ADD_FAILURE() << "pixel (" << i % W << ", " << i / W << ") is " << std::hex << c << std::dec << ", want " << want;
  }
  return bad;
}
} // namespace

TEST_F(TextPixels, DrawTextEqualsFreeTypeAtThePenAndKeepsItsCache)
{
  for (int h : {12, 16})
  {
    SCOPED_TRACE(h);
    vegui::FontAttr a;
    a.font = 0;
    // The font file is set up at 16 px. The height given here selects the size to draw, so the 12
    // px round tests a size other than the configured one.
    a.fontHt = (int16_t)h;
    vegui::GuiTextCache cache;
    const int y = h + 10;
    auto draw = [&] {
      vegui::draw_text(Point2(3, float(y)), E3DCOLOR(0xFFFFFFFFu), a, StdGuiRender::FFT_NONE, 0, 0, E3DCOLOR(0u), 0,
        "Hello, World!", cache);
    };
    // Glyphs that are not in the atlas yet are not kept; the cache settles within a few frames.
    std::vector<uint32_t> img;
    // Stops early once the cache is valid and no glyph generation is pending, and gives up after
    // six frames.
    for (int i = 0; i < 6 && !(cache.isValid() && !font_internal::reqCharGenChanged); i++)
      img = frame(draw);
    ASSERT_TRUE(cache.isValid()) << "the cache is kept once every glyph is in the atlas";
    // One more frame with the settled cache must leave the number of quads unchanged, and that
    // frame is the one compared with the oracle.
    const size_t quads = cache.quads.size();
    img = frame(draw);
    EXPECT_EQ(cache.quads.size(), quads) << "reused";
    TextOracle o(h);
    o.draw("Hello, World!", 3, y);
    int ink = 0;
    // The tolerance of 2 out of 255 leaves room for rounding in the blend, not for a glyph that is
    // one pixel off.
    EXPECT_EQ(count_bad(img, o, 2, ink), 0);
    EXPECT_GT(ink, 20) << "nothing drawn";
  }
}

TEST_F(TextPixels, ATabDrawsNothing)
{
  vegui::FontAttr a;
  a.font = 0;
  a.fontHt = 16;
  vegui::GuiTextCache cache;
  std::vector<uint32_t> img;
  // Several frames are drawn because a glyph can appear later than the first frame, once it is in
  // the atlas.
  for (int i = 0; i < 3; i++)
    img = frame([&] {
      vegui::draw_text(Point2(3, 30), E3DCOLOR(0xFFFFFFFFu), a, StdGuiRender::FFT_NONE, 0, 0, E3DCOLOR(0u), 0, "\t\t",
        cache);
    });
  int lit = 0;
  // The mask leaves out alpha, which the clear sets to 0xFF across the target.
  for (uint32_t c : img)
    lit += (c & 0xFFFFFF) != 0;
  EXPECT_EQ(lit, 0);
}
