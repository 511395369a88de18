// Text drawn through the module's free functions on the software driver (one driver start for the program):
// white DejaVu Sans on black into a 256 x 64 target, every pixel compared with FreeType's own coverage
// placed at the pen plus the rounded bearings from HarfBuzz's positions of the same run, and the ink box
// within a pixel of hb-view's rendering with the same FreeType load flags. The fonts come up
// through the restart procedure "GUIbase"; a restart and a device reset between frames change no pixel.
#include <gpuSupport/startedDriver.h>

#include "../font/fontTestSupport.h"
#include "font.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuSuite.h"
#include "guiRenderCache.h"

#include <3d/ves_resetDevice.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_stdGuiRender.h>
#include <kernel/restartProc.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <fstream>
#include <algorithm>
#include <functional>
#include <string>

using namespace StdGuiRender;

namespace
{
constexpr int W = 256, H = 64;

// The expected image: FreeType's coverage of each glyph blended over black as the GUI blends white text.
struct TextOracle
{
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  hb_font_t *hb = nullptr;
  std::vector<float> img = std::vector<float>(size_t(W) * H, 0.f);

  TextOracle(int h)
  {
    FT_Init_FreeType(&lib);
    EXPECT_EQ(FT_New_Face(lib, FONT_TEST_TTF_DIR "/DejaVuSans.ttf", 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 0, h);
    hb = hb_ft_font_create_referenced(face);
    hb_ft_font_set_load_flags(hb, FT_LOAD_FORCE_AUTOHINT);
  }
  ~TextOracle()
  {
    hb_font_destroy(hb);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
  // Lays the text out with its pen at (x, y); the advance in pixels.
  int draw(const std::u32string &t, int x, int y)
  {
    hb_buffer_t *b = hb_buffer_create();
    hb_buffer_add_utf32(b, (const uint32_t *)t.data(), (int)t.size(), 0, (int)t.size());
    hb_buffer_set_direction(b, HB_DIRECTION_LTR);
    hb_buffer_set_script(b, HB_SCRIPT_LATIN);
    hb_buffer_set_language(b, hb_language_from_string("ru", -1));
    hb_shape(hb, b, nullptr, 0);
    unsigned n = 0;
    hb_glyph_info_t *gi = hb_buffer_get_glyph_infos(b, &n);
    hb_glyph_position_t *gp = hb_buffer_get_glyph_positions(b, &n);
    int64_t pen = 0;
    for (unsigned i = 0; i < n; i++)
    {
      hb_glyph_extents_t e;
      if (hb_font_get_glyph_extents(hb, gi[i].codepoint, &e) && e.width && e.height)
      {
        const int gx = x + int((pen + gp[i].x_offset + 32) / 64) + int(lround(e.x_bearing / 64.0));
        const int gy = y + int((gp[i].y_offset + 32) / 64) - int(lround(e.y_bearing / 64.0));
        FT_Load_Glyph(face, gi[i].codepoint, FT_LOAD_FORCE_AUTOHINT | FT_LOAD_RENDER);
        const FT_Bitmap &bm = face->glyph->bitmap;
        for (int r = 0; r < (int)bm.rows; r++)
          for (int c = 0; c < (int)bm.width; c++)
          {
            const int px = gx + c, py = gy + r;
            if (px < 0 || py < 0 || px >= W || py >= H) continue;
            const float a = bm.buffer[r * bm.pitch + c] / 255.f;
            float &d = img[size_t(py) * W + px];
            d = a + d * (1 - a);
          }
      }
      pen += gp[i].x_advance;
    }
    hb_buffer_destroy(b);
    return int((pen + 32) / 64);
  }
};

struct TextPixels : gui_gpu::GpuSuite<TextPixels>
{
  static BaseTexture *target;
  static std::string dir;

  static void SetUpTestSuite()
  {
    if (!startSuite("GUI text pixel test", SHDUMP_DIR)) return;
    char tmpl[] = "/tmp/vesta_textgpu_XXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir + "/text.dynFont.blk") << "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\n"
                                                "font{ name:t=\"text\"; ht:i=16; baseFontData:i=0; }\n";
    std::ofstream(dir + "/fonts.blk") << "dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=1; }\n"
                                         "fontbins{ f:t=\""
                                      << dir << "/text\"; }\n";
    init_dynamic_buffers(1024, 64);
    startup_gui_base((dir + "/fonts.blk").c_str());
    startup_game(RESTART_ALL);
    if (!get_stdgui_context()) return (void)(setupError = "GUIbase made no context");
    if (get_fonts_count() != 1) return (void)(setupError = "GUIbase loaded no font");
    target = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, "gui text target");
    if (!target) setupError = "no target";
  }
  static void TearDownTestSuite()
  {
    if (target) target->destroy();
    target = nullptr;
    shutdown_game(RESTART_ALL);
    finishSuite();
  }

  // One GUI frame into the target; the frame then ends as a real one so staging textures come back.
  static std::vector<uint32_t> frame(const std::function<void()> &draw)
  {
    reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0));
    start_render();
    draw();
    end_render();
    d3d::set_render_target();
    std::vector<uint32_t> out = readTarget(target, W, H);
    d3d::update_screen();
    vesta_frame_no++;
    return out;
  }
  // Frames until no glyph is pending (at most a few); the last one.
  static std::vector<uint32_t> settled(const std::function<void()> &draw)
  {
    std::vector<uint32_t> img;
    for (int i = 0; i < 4; i++)
    {
      img = frame(draw);
      if (!font_internal::reqCharGenChanged) img = frame(draw);
      if (!font_internal::reqCharGenChanged) break;
    }
    return img;
  }
};
BaseTexture *TextPixels::target = nullptr;
std::string TextPixels::dir;

std::wstring W32(const std::u32string &s) { return std::wstring(s.begin(), s.end()); }

struct InkBox
{
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  int w() const { return x1 - x0 + 1; }
  int h() const { return y1 - y0 + 1; }
};

// Pixels with any ink in the read-back frame.
InkBox ink_box(const std::vector<uint32_t> &img)
{
  InkBox b;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      if (((img[size_t(y) * W + x] >> 16) & 0xFF) > 0)
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
  return b;
}

// The same box of hb-view's rendering (black on white, cairo's own anti-aliasing); false when it is missing.
bool hb_view_box(const std::string &text_utf8, int h, const std::string &dir, InkBox &out)
{
  const std::string png = dir + "/hbview.png";
  const std::string cmd = "hb-view --font-funcs=ft --ft-load-flags=32 --font-ppem=" + std::to_string(h) + " --font-size=" + std::to_string(h) + " --margin=0 --script=latn --language=ru -o '" + png +
                          "' " FONT_TEST_TTF_DIR "/DejaVuSans.ttf '" + text_utf8 + "' 2>/dev/null";
  if (system(cmd.c_str()) != 0) return false;
  const std::string py = FONT_TEST_PYTHON " -c \"from PIL import Image; im = Image.open('" + png +
                         "').convert('L').point(lambda v: 255 if v < 255 else 0); print(*(im.getbbox() or (0, 0, 0, 0)))\"";
  FILE *f = popen(py.c_str(), "r");
  if (!f) return false;
  int l = 0, t = 0, r = 0, b = 0;
  const bool ok = fscanf(f, "%d %d %d %d", &l, &t, &r, &b) == 4;
  pclose(f);
  out.x0 = l, out.y0 = t, out.x1 = r - 1, out.y1 = b - 1;
  return ok && r > l;
}

void expect_pixels(const std::vector<uint32_t> &got, const TextOracle &o, const char *what)
{
  int bad = 0, ink = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
    {
      const int want = int(lroundf(o.img[size_t(y) * W + x] * 255.f));
      const uint32_t c = got[size_t(y) * W + x];
      const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      ink += r > 0;
      if (abs(r - want) > 1 || abs(g - want) > 1 || abs(b - want) > 1)
      {
        if (bad++ < 8) ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex << c << std::dec << ", want " << want;
      }
    }
  EXPECT_EQ(bad, 0) << what;
  EXPECT_GT(ink, 20) << what << ": nothing drawn";
}

TEST_F(TextPixels, GlyphsEqualFreeTypeCoverageAtThePen)
{
  const std::u32string texts[] = {U"Hello, World!", U"Съешь же ещё"};
  const char *utf8[] = {"Hello, World!", "Съешь же ещё"};
  const bool haveHbView = system("hb-view --version >/dev/null 2>&1") == 0;
  int compared = 0;
  for (int h : {12, 16, 24})
    for (int ti = 0; ti < 2; ti++)
    {
      const std::u32string &t = texts[ti];
      SCOPED_TRACE(h);
      const std::wstring w = W32(t);
      const int y = h + 8;
      std::vector<uint32_t> img = settled([&] {
        set_font(0);
        set_font_ht(h);
        set_color(E3DCOLOR(0xFFFFFFFFu));
        goto_xy(3, float(y));
        draw_str_u(w.c_str());
      });
      TextOracle o(h);
      const int adv = o.draw(t, 3, y);
      expect_pixels(img, o, "text");
      // The measured width is the drawn advance.
      StdGuiFontContext fc;
      ASSERT_TRUE(get_font_context(fc, 0, 0, 0, h));
      EXPECT_EQ(get_str_bbox_u(w.c_str(), -1, fc)[1].x, float(adv));
      // A coarse check against HarfBuzz's own viewer: the ink box's size within a pixel.
      InkBox ours = ink_box(img), theirs;
      if (haveHbView && hb_view_box(utf8[ti], h, dir, theirs))
      {
        EXPECT_NEAR(ours.w(), theirs.w(), 1) << utf8[ti];
        EXPECT_NEAR(ours.h(), theirs.h(), 1) << utf8[ti];
        compared++;
      }
    }
  if (haveHbView)
  {
    EXPECT_EQ(compared, 6) << "hb-view's renderings were not read";
  }
}

TEST_F(TextPixels, ARestartAndADeviceResetBetweenFramesChangeNoPixel)
{
  const std::wstring w = L"Restart Рестарт";
  auto draw = [&] {
    set_font(0);
    set_font_ht(16);
    goto_xy(2, 30);
    draw_str_u(w.c_str());
  };
  const std::vector<uint32_t> before = settled(draw);
  restart_gui_base();
  ASSERT_EQ(get_fonts_count(), 1);
  const std::vector<uint32_t> restarted = settled(draw);
  EXPECT_EQ(restarted, before);

  // A prebuilt buffer made now draws nothing after the reset, and the atlases are made again.
  TextVertexList verts;
  TextTexList tex;
  frame([&] {
    set_font(0);
    goto_xy(2, 30);
    EXPECT_TRUE(draw_str_scaled_u_buf(verts, tex, 0, 1.f, w.c_str()));
  });
  ASSERT_TRUE(d3d::reset_device());
  after_reset_3d_device(false);
  EXPECT_EQ(font_internal::dynFontTex[0].tex, nullptr);
  const std::vector<uint32_t> empty = frame([&] {
    goto_xy(2, 30);
    render_str_buf(verts, tex, 0);
  });
  for (uint32_t c : empty) ASSERT_EQ(c, 0xFF000000u);
  const std::vector<uint32_t> reset = settled(draw);
  EXPECT_NE(font_internal::dynFontTex[0].tex, nullptr);
  EXPECT_EQ(reset, before);
}

TEST_F(TextPixels, PrebuiltBuffersReportPendingGlyphsThenReplayAsDrawn)
{
  const std::wstring w = L"Buffer буфер 42";
  auto direct = [&] {
    set_font(0);
    set_font_ht(14);
    goto_xy(5, 30);
    draw_str_u(w.c_str());
  };
  // A height not drawn before: the first build finds every glyph missing.
  TextVertexList verts;
  TextTexList tex;
  bool first = true;
  frame([&] {
    set_font(0);
    set_font_ht(14);
    first = draw_str_scaled_u_buf(verts, tex, 0, 1.f, w.c_str());
  });
  EXPECT_FALSE(first);
  bool complete = false;
  for (int i = 0; i < 4 && !complete; i++)
    frame([&] {
      set_font(0);
      set_font_ht(14);
      complete = draw_str_scaled_u_buf(verts, tex, 0, 1.f, w.c_str());
    });
  ASSERT_TRUE(complete);
  const std::vector<uint32_t> want = settled(direct);
  const std::vector<uint32_t> replay = frame([&] {
    goto_xy(5, 30);
    render_str_buf(verts, tex, 0);
  });
  EXPECT_EQ(replay, want);
  // With the current colour instead of the recorded one.
  const std::vector<uint32_t> grey = frame([&] {
    set_color(E3DCOLOR(0xFF808080u));
    goto_xy(5, 30);
    render_str_buf(verts, tex, DSBFLAG_curColor);
  });
  int lit = 0;
  for (size_t i = 0; i < grey.size(); i++)
  {
    EXPECT_LE((grey[i] >> 16) & 0xFF, 0x81u);
    lit += ((grey[i] >> 16) & 0xFF) > 0;
  }
  EXPECT_GT(lit, 20);
}

TEST_F(TextPixels, BitmapGlyphsDrawTheirTexelsExactly)
{
  // The generator's pixel font: one 16 x 16 texture, A on texels (2, 3)-(8, 11), V on (9, 1)-(14, 8), the
  // pair A-V kerned by -2; origin (1, -15).
  std::vector<VestaFontBinDump> &reg = font_internal::registry_fonts();
  const int id = (int)reg.size();
  VestaFontBinDump::loadFonts(reg, (font_test::files() + "/pix").c_str(), 720);
  ASSERT_EQ((int)reg.size(), id + 1);
  ASSERT_EQ(reg[id].tex.count(), 1);
  const std::vector<uint32_t> img = settled([&] {
    set_font(id);
    goto_xy(10, 30);
    draw_str_u(L"AV");
  });
  // The file's colour textures are read as sRGB: the sampler sees decoded texels.
  auto texel = [](int x, int y) {
    const float v = ((std::clamp(x, 0, 15) * 16 + std::clamp(y, 0, 15) * 7 + 30) & 0xFF) / 255.f;
    return 255.f * (v <= 0.04045f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f));
  };
  // Linear sampling at a point in texels.
  auto sample = [&](float sx, float sy) {
    const float fx = sx - 0.5f, fy = sy - 0.5f;
    const int x0 = (int)floorf(fx), y0 = (int)floorf(fy);
    const float wx = fx - x0, wy = fy - y0;
    return (texel(x0, y0) * (1 - wx) + texel(x0 + 1, y0) * wx) * (1 - wy) +
           (texel(x0, y0 + 1) * (1 - wx) + texel(x0 + 1, y0 + 1) * wx) * wy;
  };
  struct Glyph
  {
    int pen, x0, y0, x1, y1, tx, ty;
  };
  const Glyph glyphs[] = {{10, 0, 2, 6, 10, 2, 3}, {10 + 8 - 2, 1, 1, 6, 8, 9, 1}};
  // Each box pixel shows its own texel. The half texel the quad is widened by adds the pixel row above and
  // the column left of the box (centres on the quad's top and left edges): they sample between texels,
  // as the sampler filters, and are only required to stay within the widened box.
  std::vector<int> want(size_t(W) * H, 0);
  std::vector<bool> border(size_t(W) * H, false);
  for (const Glyph &g : glyphs)
    for (int y = g.y0 - 1; y < g.y1; y++)
      for (int x = g.x0 - 1; x < g.x1; x++)
      {
        const size_t at = size_t(30 - 15 + y) * W + g.pen + 1 + x;
        if (x < g.x0 || y < g.y0)
          border[at] = true;
        else
          want[at] = (int)lroundf(sample(g.tx + (x - g.x0) + 0.5f, g.ty + (y - g.y0) + 0.5f));
      }
  int bad = 0;
  for (int i = 0; i < W * H; i++)
    if (!border[i] && abs(int((img[i] >> 16) & 0xFF) - want[i]) > 1 && bad++ < 8)
      ADD_FAILURE() << "pixel (" << i % W << ", " << i / W << ") is " << ((img[i] >> 16) & 0xFF) << ", want " << want[i];
  EXPECT_EQ(bad, 0);
  reg[id].clear();
  reg.pop_back();
}
} // namespace
