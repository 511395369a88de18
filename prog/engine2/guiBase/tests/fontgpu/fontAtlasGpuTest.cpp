// Glyph generation on the software driver (one driver start for the program): glyphs rasterised into the
// atlas through the staging textures, read back and compared with FreeType's own rendering byte for byte,
// at several heights and again after the atlas ran full and was reset.
#include "../font/fontTestSupport.h"
#include "font.h"

#include <3d/texMgr.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gpuSupport/startedDriver.h>
#include <ioSys/dataBlock.h>
#include <ioSys/romFsData.h>
#include <osApiWrappers/romFsMount.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <osApiWrappers/basePath.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>
#include <hb-ft.h>
#include "inscriptionsAtlas.h"
#include <gui/ves_stdGuiRender.h>
#include <math/bbox.h>

#include <unistd.h>
#include <atomic>
#include <thread>
#include <fstream>
#include <set>

using font_test::Capture;
using namespace font_internal;

namespace
{
struct Driver : vesta_gpu_test::StartedDriver
{
  Driver() : StartedDriver("font atlas test") {}
};
Driver *driver = nullptr;

struct FontAtlas : ::testing::Test
{
  Capture *cap = nullptr;
  char oldDir[1024] = "";
  FT_Library lib = nullptr;
  FT_Face face = nullptr;

  static void SetUpTestSuite()
  {
    init_main_thread_id(); // the texture manager is used from the main thread only
    vd_init_local_conv();  // names are compared through the case tables
    if (!driver) driver = new Driver;
  }
  static void TearDownTestSuite()
  {
    delete driver;
    driver = nullptr;
  }
  void SetUp() override
  {
    if (!driver->ok) GTEST_SKIP() << driver->why;
    driver->oracle.clear();
    ASSERT_NE(getcwd(oldDir, sizeof(oldDir)), nullptr);
    ASSERT_EQ(chdir(font_test::files().c_str()), 0);
    vd_add_base_path("./");
    std::ofstream("atlas.dynFont.blk") << "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\n"
                                          "font{ name:t=\"text\"; ht:i=16; baseFontData:i=0; }\n";
    FT_Init_FreeType(&lib);
    ASSERT_EQ(FT_New_Face(lib, FONT_TEST_TTF_DIR "/DejaVuSans.ttf", 0, &face), 0);
    cap = new Capture;
  }
  void TearDown() override
  {
    if (!driver->ok) return;
    StdGuiRender::close_fonts();
    delete cap;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    vd_remove_base_path("./");
    EXPECT_EQ(chdir(oldDir), 0);
    driver->oracle.expectClean();
  }
  void init(int atlas)
  {
    const std::string s = "dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=" + std::to_string(atlas) +
                          "; texCount:i=1; } genSysTexSz:ip2=256,128; fontbins{ f:t=\"atlas\"; }";
    DataBlock blk;
    ASSERT_TRUE(blk.loadText(s.c_str(), (int)s.size(), "fonts.blk"));
    StdGuiRender::init_fonts(blk);
    ASSERT_EQ(StdGuiRender::get_fonts_count(), 1);
  }
  // Shapes the text at h and requests every measured glyph, as drawing does; the glyph ids.
  std::set<uint32_t> request(const std::wstring &text, int h)
  {
    VestaFontBinDump &f = *StdGuiRender::get_font(0);
    hb_buffer_t *b = VestaFontBinDump::dynfont_str_begin();
    int hi = -1;
    f.dynfont_prepare_str(b, h, text.c_str(), (int)text.size(), &hi);
    unsigned n = 0;
    hb_glyph_info_t *gi = hb_buffer_get_glyph_infos(b, &n);
    std::set<uint32_t> ids;
    for (unsigned i = 0; i < n; i++)
    {
      ids.insert(gi[i].codepoint);
      const auto &p = f.fontGlyphs[hi][gi[i].codepoint >> 8][gi[i].codepoint & 0xFF];
      if (p.state() == VestaFontBinDump::GlyphPlace::ST_MEASURED) f.reqCharGen(uint16_t(gi[i].codepoint), h);
    }
    VestaFontBinDump::dynfont_str_done(b);
    return ids;
  }
  // The atlas rectangle of every generated glyph equals FreeType's rendering with the same flags.
  void expect_atlas_matches(const std::set<uint32_t> &ids, int h)
  {
    VestaFontBinDump &f = *StdGuiRender::get_font(0);
    const int hi = f.heightIndex(h);
    ASSERT_GE(hi, 0);
    DynamicFontAtlas &a = dynFontTex[0];
    ASSERT_NE(a.tex, nullptr);
    void *p = nullptr;
    int stride = 0;
    ASSERT_TRUE(a.tex->lockimg(&p, stride, 0, TEXLOCK_READ) && p);
    const uint8_t *px = (const uint8_t *)p;
    FT_Set_Pixel_Sizes(face, 0, h);
    int checked = 0, drawn = 0;
    for (uint32_t id : ids)
    {
      const auto &pl = f.fontGlyphs[hi][id >> 8][id & 0xFF];
      if (pl.state() == VestaFontBinDump::GlyphPlace::ST_EMPTY) continue;
      drawn++;
      ASSERT_EQ(pl.state(), 0) << "glyph " << id << " at " << h;
      ASSERT_EQ(FT_Load_Glyph(face, id, FT_LOAD_FORCE_AUTOHINT | FT_LOAD_RENDER), 0);
      const FT_Bitmap &bm = face->glyph->bitmap;
      for (int y = pl.y0; y < pl.y1; y++)
        for (int x = pl.x0; x < pl.x1; x++)
        {
          const int bx = x - pl.x0, by = y - pl.y0;
          const uint8_t want = (bx < (int)bm.width && by < (int)bm.rows) ? bm.buffer[by * bm.pitch + bx] : 0;
          if (px[y * stride + x] != want)
          {
            ADD_FAILURE() << "glyph " << id << " at " << h << ": (" << bx << ", " << by << ") is "
                          << int(px[y * stride + x]) << ", FreeType " << int(want);
            a.tex->unlockimg();
            return;
          }
        }
      checked++;
    }
    a.tex->unlockimg();
    EXPECT_GT(drawn, 1);
    EXPECT_EQ(checked, drawn);
  }
};
} // namespace

TEST_F(FontAtlas, GeneratedGlyphsEqualFreeTypeAtEveryHeight)
{
  init(256);
  const std::wstring text = L"Hamburgefonstiv \u0421\u044a\u0435\u0448\u044c 0123";
  for (int h : {12, 16, 24, 48})
  {
    SCOPED_TRACE(h);
    const std::set<uint32_t> ids = request(text, h);
    request(text, h); // asked twice in one frame: generated once
    EXPECT_TRUE(reqCharGenChanged);
    // A pass stops at its time budget (a loaded machine reaches it at 48 px); the next passes finish.
    for (int pass = 0; pass < 20 && reqCharGenChanged; pass++)
      StdGuiRender::update_dyn_fonts();
    EXPECT_FALSE(reqCharGenChanged);
    expect_atlas_matches(ids, h);
  }
  EXPECT_TRUE(Capture::logged("dynFontAtlas[0] 256x256,"));
  ASSERT_NE(get_managed_res_name(dynFontTex[0].texId), nullptr);
  EXPECT_STREQ(get_managed_res_name(dynFontTex[0].texId), "dynFontAtlas0");
  EXPECT_LE(gen_sys_tex.count, 3);
}

TEST_F(FontAtlas, AFullAtlasIsResetAndTheGlyphsComeBackAlike)
{
  init(64);
  const uint16_t gen0 = StdGuiRender::dyn_font_atlas_reset_generation;
  const std::wstring text = L"WMQ@&%#Bg";
  std::set<uint32_t> ids = request(text, 48);
  StdGuiRender::update_dyn_fonts();
  EXPECT_TRUE(Capture::logged("out of area, trying to reset font cache"));
  EXPECT_EQ(StdGuiRender::dyn_font_atlas_reset_generation, uint16_t(gen0 + 1));
  ASSERT_EQ(dynFontTex.size(), 1u);
  EXPECT_EQ(dynFontTex[0].tex, nullptr);
  EXPECT_EQ(dynFontTex[0].size, 64);
  for (uint16_t v : dynFontTex[0].skyline) ASSERT_EQ(v, 0);
  // The next frame's drawing asks again; what fits now is generated as before.
  ids = request(L"ag", 24);
  StdGuiRender::update_dyn_fonts();
  expect_atlas_matches(ids, 24);
}

TEST_F(FontAtlas, RequestsAreDroppedWhileRasterisingIsNotAllowed)
{
  init(256);
  vgs_gui_may_rasterize_glyphs_cb = [] { return false; };
  request(L"xyz", 20);
  StdGuiRender::update_dyn_fonts();
  vgs_gui_may_rasterize_glyphs_cb = nullptr;
  VestaFontBinDump &f = *StdGuiRender::get_font(0);
  EXPECT_TRUE(!f.genReq || f.genReq->empty());
  EXPECT_EQ(dynFontTex[0].tex, nullptr);
  // Drawing asks again, and now it is generated.
  const std::set<uint32_t> ids = request(L"xyz", 20);
  StdGuiRender::update_dyn_fonts();
  expect_atlas_matches(ids, 20);
}

TEST_F(FontAtlas, GlyphsOfABitmapFontsGroupAreRasterisedFromTheirFace)
{
  const std::string s = "dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=1; } "
                        "genSysTexSz:ip2=256,128; fontbins{ f:t=\"v6\"; }";
  DataBlock blk;
  ASSERT_TRUE(blk.loadText(s.c_str(), (int)s.size(), "fonts.blk"));
  StdGuiRender::init_fonts(blk);
  VestaFontBinDump &f = *StdGuiRender::get_font(0);
  ASSERT_EQ(f.tex.count(), 1); // no own textures, one atlas slot
  EXPECT_EQ(f.tex[0].texId, -1);
  f.reqCharGen(0x416, 0);
  f.reqCharGen(0x416, 0);
  ASSERT_EQ(f.genReq->size(), 1u);
  StdGuiRender::update_dyn_fonts();
  const VestaFontBinDump::GlyphData &g = f.getGlyphU(0x416);
  ASSERT_EQ(g.texIdx, 0);
  EXPECT_EQ(f.tex[0].texId, dynFontTex[0].texId);
  const int x0 = int(g.u0 * 256), y0 = int(g.v0 * 256), w = g.x1 - g.x0, h = g.y1 - g.y0;
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(y0, 0);

  // The group's face at its height, forced auto-hinting (group flag 1), clipped to the glyph's box.
  FT_Set_Pixel_Sizes(face, 0, 16);
  ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, 0x416), FT_LOAD_FORCE_AUTOHINT | FT_LOAD_RENDER), 0);
  const FT_Bitmap &bm = face->glyph->bitmap;
  void *p = nullptr;
  int stride = 0;
  ASSERT_TRUE(dynFontTex[0].tex->lockimg(&p, stride, 0, TEXLOCK_READ) && p);
  int lit = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
    {
      const uint8_t want = (x < (int)bm.width && y < (int)bm.rows) ? bm.buffer[y * bm.pitch + x] : 0;
      const uint8_t got = ((const uint8_t *)p)[(y0 + y) * stride + x0 + x];
      EXPECT_EQ(got, want) << x << ", " << y;
      lit += got != 0;
    }
  dynFontTex[0].tex->unlockimg();
  EXPECT_GT(lit, 10);
  // A reset forgets the atlas binding; drawing asks again.
  f.resetGen();
  EXPECT_EQ(f.getGlyphU(0x416).texIdx, 255);
  EXPECT_EQ(f.tex[0].texId, -1);
}

TEST_F(FontAtlas, FileTexturesAreNamedPerFileAndReleasedByTheFirstFont)
{
  std::vector<VestaFontBinDump> fonts;
  VestaFontBinDump::loadFonts(fonts, "tex", 720);
  VestaFontBinDump::loadFonts(fonts, "tex", 720);
  ASSERT_EQ(fonts.size(), 4u);
  const char *names[4][2] = {{"tex@0", "tex@1"}, {"tex@0", "tex@1"}, {"tex@0@2", "tex@1@2"}, {"tex@0@2", "tex@1@2"}};
  for (int f = 0; f < 4; f++)
  {
    ASSERT_EQ(fonts[f].ownTex.count(), 2) << f;
    for (int i = 0; i < 2; i++)
    {
      ASSERT_NE(fonts[f].ownTex[i].tex, nullptr);
      ASSERT_NE(get_managed_res_name(fonts[f].ownTex[i].texId), nullptr);
      EXPECT_STREQ(get_managed_res_name(fonts[f].ownTex[i].texId), names[f][i]) << f << " " << i;
      EXPECT_EQ(fonts[f].tex[i].texId, fonts[f].ownTex[i].texId); // own slots come first
    }
    EXPECT_EQ(fonts[f].tex.count(), 2); // no atlases were set up
  }
  EXPECT_EQ(fonts[0].ownTex[0].tex, fonts[1].ownTex[0].tex); // one file's fonts share its textures
  EXPECT_NE(fonts[0].ownTex[0].tex, fonts[2].ownTex[0].tex);
  EXPECT_TRUE(fonts[0].texOwner && fonts[2].texOwner && !fonts[1].texOwner && !fonts[3].texOwner);
  const int id = fonts[2].ownTex[1].texId;
  for (auto &f : fonts) f.clear();
  EXPECT_EQ(get_managed_res_name(id), nullptr);
}

// Four threads measure, shape and ask for metrics while the main thread keeps generating glyphs of new
// heights; a fixed number of rounds.
TEST_F(FontAtlas, FourThreadsMeasureWhileTheMainThreadGenerates)
{
  init(512);
  VestaFontBinDump &f = *StdGuiRender::get_font(0);
  const std::wstring text = L"Measure \u0438\u0437\u043c\u0435\u0440\u044f\u0442\u044c 42";
  BBox2 ref;
  const float w16 = f.dynfont_compute_str_width_u(16, text.c_str(), (int)text.size(), 1.f, 0, ref);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, rounds{0};
  std::vector<std::thread> th;
  for (int t = 0; t < 4; t++)
    th.emplace_back([&, t] {
      for (int r = 0; r < 120; r++)
      {
        BBox2 b;
        if (f.dynfont_compute_str_width_u(16, text.c_str(), (int)text.size(), 1.f, 0, b) != w16) bad++;
        const int h = 10 + (r * 7 + t) % 40;
        const auto *mx = f.getFontMx(h);
        if (!mx || mx->lineSpacing <= 0) bad++;
        hb_buffer_t *buf = VestaFontBinDump::dynfont_str_begin();
        int hi = -1;
        f.dynfont_prepare_str(buf, h, text.c_str(), (int)text.size(), &hi);
        VestaFontBinDump::dynfont_str_done(buf);
        rounds++;
      }
    });
  for (int frame = 0; frame < 12; frame++)
  {
    request(text, 14 + frame * 3);
    StdGuiRender::update_dyn_fonts();
    d3d::update_screen(); // a frame ends as the work cycle ends it: staging textures age
    vesta_frame_no++;
  }
  for (auto &t : th) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(rounds.load(), 480);
  // What the main thread generated is intact.
  for (int frame = 0; frame < 12; frame += 5)
  {
    SCOPED_TRACE(frame);
    const std::set<uint32_t> ids = request(text, 14 + frame * 3);
    StdGuiRender::update_dyn_fonts();
    expect_atlas_matches(ids, 14 + frame * 3);
  }
}


// A face of more than 1 MiB in a mounted image waits while face loading is not allowed, and is opened by
// the first pass that allows it.
TEST_F(FontAtlas, LargeFacesInAnImageWaitForAPassThatMayLoadThem)
{
  const std::string src = font_test::file("rofs_src/fonts");
  ASSERT_EQ(system(("mkdir -p '" + src + "' && cat " FONT_TEST_TTF_DIR "/DejaVuSans.ttf > '" + src +
                    "/bigsans.ttf' && head -c 409600 /dev/zero >> '" + src + "/bigsans.ttf'")
                     .c_str()),
    0);
  const std::string img = font_test::file("faces.rofs");
  ASSERT_EQ(system(("'" MKROFS_EXE "' -pack:none -o '" + img + "' '" + font_test::file("rofs_src") + "' 2>/dev/null").c_str()), 0);
  VirtualRomFsData *fs = load_rofs_dump(img.c_str(), tmpmem);
  ASSERT_NE(fs, nullptr);
  add_rofs(fs, true, nullptr);
  VirtualRomFsData *in = nullptr;
  ASSERT_GT(rofs_get_file_data("fonts/bigsans.ttf", &in).cnt, 0x100000);

  const std::string s = "dynamicGen{ prefix:t=\"fonts\"; texSz:i=256; texCount:i=1; } genSysTexSz:ip2=256,128;"
                        " fontbins{ f:t=\"v6_big\"; }";
  DataBlock blk;
  ASSERT_TRUE(blk.loadText(s.c_str(), (int)s.size(), "fonts.blk"));
  StdGuiRender::init_fonts(blk);
  VestaFontBinDump &f = *StdGuiRender::get_font(0);
  const int face = f.dynGrp[0].ttfNameId;

  vgs_gui_may_load_ttf_for_rasterization_cb = [] { return false; };
  f.reqCharGen(0x416, 0);
  StdGuiRender::update_dyn_fonts();
  EXPECT_TRUE(Capture::logged("delayed ttf load: fonts/bigsans.ttf"));
  ASSERT_NE(f.pendingTtf, nullptr);
  EXPECT_EQ(*f.pendingTtf, std::vector<int>{face});
  EXPECT_EQ(ttf_rec(face).face, nullptr);
  EXPECT_EQ(f.getGlyphU(0x416).texIdx, 255);

  vgs_gui_may_load_ttf_for_rasterization_cb = nullptr;
  f.reqCharGen(0x416, 0); // drawing asks again
  StdGuiRender::update_dyn_fonts();
  EXPECT_TRUE(Capture::logged("load pending font: " + std::to_string(face) + " bigsans.ttf"));
  EXPECT_TRUE(f.pendingTtf->empty());
  EXPECT_NE(ttf_rec(face).face, nullptr);
  EXPECT_EQ(f.getGlyphU(0x416).texIdx, 0);

  StdGuiRender::close_fonts();
  remove_rofs(fs);
  tmpmem->free(fs);
}

// ---- inscriptions

namespace
{
// A shader binding that sets nothing: the context records into real buffers, nothing is played.
struct NoStatesShader final : StdGuiRender::GuiShader
{
  void channels(const CompiledShaderChannelId *&out, int &count) override
  {
    out = StdGuiRender::stdgui_channels;
    count = StdGuiRender::STDGUI_CHANNEL_COUNT;
  }
  void link() override {}
  void cleanup() override {}
  void setStates(const float *, const StdGuiRender::GuiState &, const StdGuiRender::ExtState *, bool, bool, bool, ShaderMaterial *,
    ScriptedShaderElement *, int, int) override
  {}
};

struct Inscriptions : FontAtlas
{
  void initWithAtlas()
  {
    const std::string s = "dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=1; } "
                          "genSysTexSz:ip2=256,128; inscriptionsTexSz:ip2=256,128; fontbins{ f:t=\"atlas\"; }";
    DataBlock blk;
    ASSERT_TRUE(blk.loadText(s.c_str(), (int)s.size(), "fonts.blk"));
    StdGuiRender::init_fonts(blk);
    ASSERT_EQ(StdGuiRender::get_fonts_count(), 1);
  }
  // FreeType's own rendering of the word at HarfBuzz's positions, ORed into a w x h image with the baseline
  // origin at (ox, oy).
  std::vector<uint8_t> oracle(const char *word, int ht, int w, int h, int ox, int oy)
  {
    std::vector<uint8_t> img(size_t(w) * h, 0);
    FT_Set_Pixel_Sizes(face, 0, ht);
    hb_font_t *hf = hb_ft_font_create_referenced(face);
    hb_ft_font_set_load_flags(hf, FT_LOAD_FORCE_AUTOHINT);
    hb_buffer_t *b = hb_buffer_create();
    hb_buffer_add_utf8(b, word, -1, 0, -1);
    hb_buffer_guess_segment_properties(b);
    hb_shape(hf, b, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t *gi = hb_buffer_get_glyph_infos(b, &n);
    const hb_glyph_position_t *gp = hb_buffer_get_glyph_positions(b, &n);
    int64_t pen = 0;
    for (unsigned i = 0; i < n; i++)
    {
      EXPECT_EQ(FT_Load_Glyph(face, gi[i].codepoint, FT_LOAD_FORCE_AUTOHINT | FT_LOAD_RENDER), 0);
      const FT_Bitmap &bm = face->glyph->bitmap;
      const int gx = ox + int((pen + gp[i].x_offset + 32) / 64) + face->glyph->bitmap_left;
      const int gy = oy + int((gp[i].y_offset + 32) / 64) - face->glyph->bitmap_top;
      for (int y = 0; y < (int)bm.rows; y++)
        for (int x = 0; x < (int)bm.width; x++)
          if (gx + x >= 0 && gx + x < w && gy + y >= 0 && gy + y < h) img[size_t(gy + y) * w + gx + x] |= bm.buffer[y * bm.pitch + x];
      pen += gp[i].x_advance;
    }
    hb_buffer_destroy(b);
    hb_font_destroy(hf);
    return img;
  }
};
} // namespace

TEST_F(Inscriptions, TheAtlasHoldsFreeTypesRenderingOfTheWord)
{
  initWithAtlas();
  StdGuiRender::InscriptionsAtlas &a = StdGuiRender::inscr_atlas;
  ASSERT_NE(a.tex, nullptr);
  EXPECT_EQ(a.size, IPoint2(256, 128));
  EXPECT_TRUE(Capture::logged("no gui_blur_gui shader")) << "no blur shader in this program: only the blur is off";

  StdGuiRender::GuiContext ctx;
  const char *words[] = {"Hamburg", "AVAToy", "\xd0\xa1\xd1\x8a\xd0\xb5\xd1\x88\xd1\x8c"};
  uint32_t keys[3];
  for (int i = 0; i < 3; i++)
  {
    keys[i] = ctx.create_inscription(0, 1.f, words[i]);
    ASSERT_NE(keys[i], 0u) << words[i];
    EXPECT_TRUE(ctx.is_inscription_ready(keys[i]));
  }
  void *p = nullptr;
  int stride = 0;
  ASSERT_TRUE(a.tex->lockimg(&p, stride, 0, TEXLOCK_READ) && p);
  const uint8_t *px = (const uint8_t *)p;
  for (int i = 0; i < 3; i++)
  {
    SCOPED_TRACE(words[i]);
    const StdGuiRender::InscriptionItem &d = *a.findItem(keys[i], false);
    ASSERT_GT(d.w, 4);
    // The whole rectangle with its margin: the word, and zeros around it.
    const int rw = d.w + 4, rh = d.h + 4;
    const std::vector<uint8_t> want = oracle(words[i], 16, rw, rh, 2 - d.ox, 2 - d.oy);
    int lit = 0, bad = 0;
    for (int y = 0; y < rh; y++)
      for (int x = 0; x < rw; x++)
      {
        const uint8_t got = px[size_t(d.y - 2 + y) * stride + (d.x - 2 + x)];
        const bool border = x < 2 || y < 2 || x >= rw - 2 || y >= rh - 2;
        lit += got != 0;
        if (got != (border ? 0 : want[size_t(y) * rw + x]) && bad++ < 3)
          ADD_FAILURE() << "(" << x << ", " << y << ") is " << int(got) << ", FreeType " << int(want[size_t(y) * rw + x]);
      }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(lit, 20);
  }
  a.tex->unlockimg();
}

// The glyph staging textures are as wide as the inscription atlas and 128 texels high unless the settings
// size them; without an atlas texture they default to 256 x 256.
TEST_F(Inscriptions, StagingSizeDefaultsToTheAtlasWidth)
{
  struct Case
  {
    const char *settings;
    IPoint2 staging;
  } cases[] = {
    {"inscriptionsTexSz:ip2=512,256;", IPoint2(512, 128)},
    {"inscriptionsTexSz:ip2=512,256; genSysTexSz:ip2=96,64;", IPoint2(96, 64)},
    {"", IPoint2(256, 256)},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.settings);
    const std::string s = std::string("dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=1; } ") +
                          c.settings + " fontbins{ f:t=\"atlas\"; }";
    DataBlock blk;
    ASSERT_TRUE(blk.loadText(s.c_str(), (int)s.size(), "fonts.blk"));
    StdGuiRender::init_fonts(blk);
    EXPECT_EQ(IPoint2(font_internal::gen_sys_tex.width, font_internal::gen_sys_tex.height), c.staging);
    EXPECT_EQ(StdGuiRender::inscr_atlas.stagingSize, c.staging);
    StdGuiRender::close_fonts();
  }
}

TEST_F(Inscriptions, KeysRefuseBadStringsAndKeepScalesApart)
{
  initWithAtlas();
  StdGuiRender::GuiContext ctx;
  const std::string longWord(257, 'x');
  EXPECT_EQ(ctx.create_inscription(0, 1.f, longWord.c_str()), 0u);
  EXPECT_EQ(ctx.create_inscription(0, 1.f, ""), 0u);
  EXPECT_EQ(ctx.create_inscription(0, 1.f, "word", 0), 0u);
  EXPECT_FALSE(Capture::logged("failed to allocate inscription")) << "refused before measuring";
  // 256 bytes are measured; this many x are wider than the staging area, which is reported.
  EXPECT_EQ(ctx.create_inscription(0, 1.f, longWord.c_str(), 256), 0u);
  EXPECT_TRUE(Capture::logged("failed to allocate inscription="));

  const uint32_t k1 = ctx.create_inscription(0, 1.f, "Scale"), k15 = ctx.create_inscription(0, 1.5f, "Scale");
  ASSERT_NE(k1, 0u);
  ASSERT_NE(k15, 0u);
  EXPECT_NE(k1, k15);
  EXPECT_EQ(ctx.create_inscription(0, 1.5f, "Scale"), k15) << "found again";
  const BBox2 b1 = ctx.get_inscription_size(k1), b15 = ctx.get_inscription_size(k15);
  EXPECT_NEAR((b15.lim[1].x - b15.lim[0].x) / (b1.lim[1].x - b1.lim[0].x), 1.5, 0.15);
  EXPECT_EQ(ctx.get_inscription_size(12345).lim[1], Point2(0, 0));

  // Purged: still drawn until something needs the room.
  ctx.purge_inscription(k1);
  EXPECT_TRUE(ctx.is_inscription_ready(k1));
}

TEST_F(Inscriptions, WordsAdvanceLikeTheTextAndTwoSpacesAdvanceTwice)
{
  initWithAtlas();
  StdGuiRender::GuiContext ctx;
  NoStatesShader shader;
  ASSERT_TRUE(ctx.createBuffer(0, &shader, 256, 0, "inscr test"));
  ctx.setTarget(256, 256);
  ASSERT_GE(ctx.beginChunk(), 0);
  ctx.set_font(0, 0, 0);
  const float space = StdGuiRender::get_char_width_u(L' ', ctx.curFont);
  ASSERT_GT(space, 0.f);
  auto advance = [&](const char *s)
  {
    ctx.goto_xy(10, 50);
    ctx.draw_inscription_scaled(1.f, s);
    return ctx.get_text_pos().x - 10;
  };
  const float one = advance("ab cd"), two = advance("ab  cd"), lead = advance(" ab");
  EXPECT_FLOAT_EQ(two - one, space);
  EXPECT_FLOAT_EQ(lead - advance("ab"), space);
  // A word drawn as an inscription advances by the same amount as drawn as text.
  ctx.goto_xy(10, 50);
  ctx.draw_str("ab");
  EXPECT_FLOAT_EQ(ctx.get_text_pos().x - 10, advance("ab"));
  ctx.endChunk();
  ctx.resetFrame();
}

TEST_F(Inscriptions, GlyphsPastTheItemAreCutAtItsEdgesAndNothingElseIsWritten)
{
  initWithAtlas();
  StdGuiRender::InscriptionsAtlas &a = StdGuiRender::inscr_atlas;
  ASSERT_NE(a.tex, nullptr);
  VestaFontBinDump &f = *StdGuiRender::get_font(0);
  // A box far smaller than the word on every side: the glyphs overhang left, top, right and bottom.
  const wchar_t word[] = L"Hamburg";
  BBox2 full;
  full.setempty();
  f.compute_str_width_u(word, 7, 1.f, full);
  ASSERT_FALSE(full.isempty());
  const float l = full.lim[0].x + 6, t = full.lim[0].y + 4, r = full.lim[0].x + 20, b = full.lim[1].y - 3;
  StdGuiRender::InscriptionItem *d = a.add(l, t, r, b, 99, 99, 14);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(StdGuiRender::rasterize_inscription(f, *d, word, 7, 1.f));

  void *p = nullptr;
  int stride = 0;
  ASSERT_TRUE(a.tex->lockimg(&p, stride, 0, TEXLOCK_READ) && p);
  const uint8_t *px = (const uint8_t *)p; // the atlas first
  const int rw = d->w + 4, rh = d->h + 4, x0 = d->x - 2, y0 = d->y - 2;
  const std::vector<uint8_t> want = oracle("Hamburg", 16, rw, rh, 2 - d->ox, 2 - d->oy);
  int bad = 0, inside = 0;
  for (int y = 0; y < a.size.y; y++)
    for (int x = 0; x < a.size.x; x++)
    {
      const uint8_t got = px[size_t(y) * stride + x];
      const int ix = x - x0, iy = y - y0;
      const bool inItem = ix >= 2 && iy >= 2 && ix < rw - 2 && iy < rh - 2;
      const uint8_t exp = inItem ? want[size_t(iy) * rw + ix] : 0;
      inside += inItem && got;
      if (got != exp && bad++ < 3) ADD_FAILURE() << "(" << x << ", " << y << ") is " << int(got) << ", expected " << int(exp);
    }
  a.tex->unlockimg();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(inside, 10);

  // The staging texture, fresh for this font set, holds the rectangle at its corner and nothing beyond it.
  ASSERT_EQ(gen_sys_tex.count, 1);
  BaseTexture *st = gen_sys_tex.sys[0].tex;
  ASSERT_TRUE(st->lockimg(&p, stride, 0, TEXLOCK_READ) && p);
  px = (const uint8_t *)p;
  int outside = 0;
  for (int y = 0; y < gen_sys_tex.height; y++)
    for (int x = 0; x < gen_sys_tex.width; x++)
      if ((x >= rw || y >= rh) && px[size_t(y) * stride + x]) outside++;
  st->unlockimg();
  EXPECT_EQ(outside, 0);
}

TEST_F(Inscriptions, WithoutStagingSpaceAnItemIsMarkedFailedAndRenderedAgainLater)
{
  // Staging textures hold one word each, and at most three exist.
  const std::string s = "dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=1; } "
                        "genSysTexSz:ip2=96,32; inscriptionsTexSz:ip2=256,128; fontbins{ f:t=\"atlas\"; }";
  DataBlock blk;
  ASSERT_TRUE(blk.loadText(s.c_str(), (int)s.size(), "fonts.blk"));
  StdGuiRender::init_fonts(blk);
  StdGuiRender::GuiContext ctx;
  uint32_t keys[4];
  const char *words[4] = {"Alpha", "Bravo", "Charlie", "Delta"};
  for (int i = 0; i < 4; i++)
  {
    keys[i] = ctx.create_inscription(0, 1.f, words[i]);
    ASSERT_NE(keys[i], 0u) << words[i];
  }
  for (int i = 0; i < 3; i++) EXPECT_TRUE(ctx.is_inscription_ready(keys[i])) << words[i];
  EXPECT_FALSE(ctx.is_inscription_ready(keys[3]));
  EXPECT_EQ(StdGuiRender::inscr_atlas.findItem(keys[3], false)->adv, 32767);
  EXPECT_TRUE(Capture::logged("rasterize_str_u: no temp storage for"));

  // Three frames on, a staging texture may be reused: the same request renders it.
  vesta_frame_no += 3;
  EXPECT_EQ(ctx.create_inscription(0, 1.f, words[3]), keys[3]);
  EXPECT_TRUE(ctx.is_inscription_ready(keys[3]));
}

namespace
{
// The fixture font "pix8": one 16 x 16 L8 texture whose texel (x, y) is (x * 16 + y * 7 + 30) & 255; origin
// (1, -15); 'A' is texels (2, 3)-(8, 11) at box (0, 2), advance 8 and -2 towards 'V'; 'V' is texels
// (9, 1)-(14, 8) at box (1, 1), advance 7; U+0416 belongs to the group of DejaVu Sans at 16 px (auto-hinted).
uint8_t pix8_texel(int x, int y) { return uint8_t((x * 16 + y * 7 + 30) & 255); }

// Passes every call to the driver's texture and counts the image locks and unlocks.
class CountingTexture : public BaseTexture
{
public:
  BaseTexture *t;
  int locks = 0, unlocks = 0;
  explicit CountingTexture(BaseTexture *inner) : t(inner) {}

  void destroy() override {}
  int restype() const override { return t->restype(); }
  int ressize() const override { return t->ressize(); }
  bool generateMips() override { return t->generateMips(); }
  bool update(BaseTexture *src) override { return t->update(src); }
  bool updateSubRegion(BaseTexture *src, int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k) override
  {
    return t->updateSubRegion(src, a, b, c, d, e, f, g, h, i, j, k);
  }
  int level_count() const override { return t->level_count(); }
  bool texaddr(int m) override { return t->texaddr(m); }
  bool texaddru(int m) override { return t->texaddru(m); }
  bool texaddrv(int m) override { return t->texaddrv(m); }
  bool texbordercolor(E3DCOLOR c) override { return t->texbordercolor(c); }
  bool texfilter(int m) override { return t->texfilter(m); }
  bool texmipmap(int m) override { return t->texmipmap(m); }
  bool texlod(float l) override { return t->texlod(l); }
  bool texmiplevel(int a, int b) override { return t->texmiplevel(a, b); }
  bool setAnisotropy(int l) override { return t->setAnisotropy(l); }
  bool isCubeArray() const override { return t->isCubeArray(); }
  void setReadStencil(bool on) override { t->setReadStencil(on); }
  int getQualityLevelDataSzKB(int l) const override { return t->getQualityLevelDataSzKB(l); }
  void discardTexAndSysmemCopy() override { t->discardTexAndSysmemCopy(); }
  unsigned getLFU() const override { return t->getLFU(); }
  void markLFU() override { t->markLFU(); }
  const char *getTexName() const override { return t->getTexName(); }
  bool loadDezo(IGenLoad &crd, int l, int s) override { return t->loadDezo(crd, l, s); }
  bool lockimg(void **d, int &st, int l, unsigned f) override { return locks++, t->lockimg(d, st, l, f); }
  bool lockimg(void **d, int &st, int fc, int l, unsigned f) override { return locks++, t->lockimg(d, st, fc, l, f); }
  bool unlockimg() override { return unlocks++, t->unlockimg(); }
  bool lockbox(void **d, int &rp, int &sp, int l, unsigned f) override { return t->lockbox(d, rp, sp, l, f); }
  bool unlockbox() override { return t->unlockbox(); }
  bool addDirtyRect(const RectInt &r) override { return t->addDirtyRect(r); }
  bool getinfo(TextureInfo &i, int l) const override { return t->getinfo(i, l); }
  bool getinfo(CubeTextureInfo &i, int l) const override { return t->getinfo(i, l); }
  bool getinfo(VolTextureInfo &i, int l) const override { return t->getinfo(i, l); }
  BaseTexture *makeTmpTexResCopy(int w, int h, int d, int l, bool s) override { return t->makeTmpTexResCopy(w, h, d, l, s); }
  void swapTexResObject(BaseTexture *o) override { t->swapTexResObject(o); }
};

struct BitmapInscriptions : Inscriptions
{
  void initBitmap(const char *file)
  {
    const std::string s = std::string("dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=1; } "
                                      "genSysTexSz:ip2=256,128; inscriptionsTexSz:ip2=256,128; fontbins{ f:t=\"") +
                          file + "\"; }";
    DataBlock blk;
    ASSERT_TRUE(blk.loadText(s.c_str(), (int)s.size(), "fonts.blk"));
    StdGuiRender::init_fonts(blk);
    ASSERT_EQ(StdGuiRender::get_fonts_count(), 1);
    ASSERT_FALSE(StdGuiRender::get_font(0)->isFullyDynamicFont());
  }
  // Reads the item's rectangle with its 2-texel margin out of the atlas.
  std::vector<uint8_t> readItem(const StdGuiRender::InscriptionItem &d)
  {
    StdGuiRender::InscriptionsAtlas &a = StdGuiRender::inscr_atlas;
    const int rw = d.w + 4, rh = d.h + 4;
    std::vector<uint8_t> out(size_t(rw) * rh);
    void *p = nullptr;
    int stride = 0;
    EXPECT_TRUE(a.tex->lockimg(&p, stride, 0, TEXLOCK_READ) && p);
    if (!p) return out;
    for (int y = 0; y < rh; y++)
      for (int x = 0; x < rw; x++) out[size_t(y) * rw + x] = ((const uint8_t *)p)[size_t(d.y - 2 + y) * stride + d.x - 2 + x];
    a.tex->unlockimg();
    return out;
  }
  // The item's rectangle in the atlas against the expected texels; the first few differences named.
  void expectItem(const StdGuiRender::InscriptionItem &d, const std::vector<uint8_t> &want)
  {
    const int rw = d.w + 4, rh = d.h + 4;
    const std::vector<uint8_t> got = readItem(d);
    int bad = 0;
    for (int y = 0; y < rh; y++)
      for (int x = 0; x < rw; x++)
        if (got[size_t(y) * rw + x] != want[size_t(y) * rw + x] && bad++ < 3)
          ADD_FAILURE() << "(" << x << ", " << y << ") is " << int(got[size_t(y) * rw + x]) << ", expected "
                        << int(want[size_t(y) * rw + x]);
    EXPECT_EQ(bad, 0);
  }
};
} // namespace

TEST_F(BitmapInscriptions, PreRenderedGlyphsAreCopiedTexelForTexelAndGroupGlyphsComeFromTheirFace)
{
  initBitmap("pix8");
  StdGuiRender::GuiContext ctx;
  const uint32_t key = ctx.create_inscription(0, 1.f, "AV\xd0\x96"); // "AVЖ"
  ASSERT_NE(key, 0u);
  ASSERT_TRUE(ctx.is_inscription_ready(key));
  const StdGuiRender::InscriptionItem &d = *StdGuiRender::inscr_atlas.findItem(key, false);
  const int rw = d.w + 4, rh = d.h + 4, bx = 2 - d.ox, by = 2 - d.oy; // baseline origin in the rectangle
  std::vector<uint8_t> want(size_t(rw) * rh, 0);
  auto put = [&](int x, int y, uint8_t v, bool orIn) {
    if (x >= 2 && y >= 2 && x < rw - 2 && y < rh - 2) want[size_t(y) * rw + x] = orIn ? want[size_t(y) * rw + x] | v : v;
  };
  // Ж at pen 13: FreeType's rendering at the baseline.
  FT_Set_Pixel_Sizes(face, 0, 16);
  ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, 0x416), FT_LOAD_FORCE_AUTOHINT | FT_LOAD_RENDER), 0);
  const FT_GlyphSlot sl = face->glyph;
  // The pen travels over kerned A, V and the group glyph's FreeType advance; the item starts at A's box (x 1),
  // and Ж's ink passes the pen, so the item is cut at the pen.
  const int travel = 6 + 7 + int(sl->advance.x >> 6);
  EXPECT_EQ(d.ox, 1);
  EXPECT_EQ(d.adv, travel - 1);
  EXPECT_EQ(d.w, travel - 1);
  for (int y = 0; y < (int)sl->bitmap.rows; y++)
    for (int x = 0; x < (int)sl->bitmap.width; x++)
      put(bx + 13 + sl->bitmap_left + x, by - sl->bitmap_top + y, sl->bitmap.buffer[y * sl->bitmap.pitch + x], true);
  // A at pen 0 and V at pen 6: texels at pen + originX + x0, originY + y0.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 6; x++) put(bx + 0 + 1 + 0 + x, by - 15 + 2 + y, pix8_texel(2 + x, 3 + y), false);
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 5; x++) put(bx + 6 + 1 + 1 + x, by - 15 + 1 + y, pix8_texel(9 + x, 1 + y), false);

  expectItem(d, want);
  EXPECT_FALSE(Capture::logged("rasterize_str_u"));
}

TEST_F(BitmapInscriptions, GlyphsPastTheItemAreCutAtItsEdges)
{
  initBitmap("pix8");
  StdGuiRender::InscriptionsAtlas &a = StdGuiRender::inscr_atlas;
  VestaFontBinDump &f = *StdGuiRender::get_font(0);
  // 'A' spans x 1..7, y -13..-5 from the pen; the item keeps x 3..5, y -11..-8.
  StdGuiRender::InscriptionItem *d = a.add(3, -11, 5, -8, 77, 77, 8);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(StdGuiRender::rasterize_inscription(f, *d, L"A", 1, 1.f));
  ASSERT_EQ(d->ox, 3);
  ASSERT_EQ(d->oy, -11);
  void *p = nullptr;
  int stride = 0;
  ASSERT_TRUE(a.tex->lockimg(&p, stride, 0, TEXLOCK_READ) && p);
  int bad = 0, inside = 0;
  for (int y = 0; y < a.size.y; y++)
    for (int x = 0; x < a.size.x; x++)
    {
      const int ix = x - d->x, iy = y - d->y; // texel of the item
      const bool in = ix >= 0 && iy >= 0 && ix < d->w && iy < d->h;
      // Item texel (ix, iy) is glyph texel (ix + 3 - 1, iy - 11 + 13).
      const uint8_t exp = in ? pix8_texel(2 + ix + 2, 3 + iy + 2) : 0;
      const uint8_t got = ((const uint8_t *)p)[size_t(y) * stride + x];
      inside += in;
      if (got != exp && bad++ < 3) ADD_FAILURE() << "(" << x << ", " << y << ") is " << int(got) << ", expected " << int(exp);
    }
  a.tex->unlockimg();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(inside, 0);
}

// The driver cannot copy a 32-bit texel into the 8-bit staging image: the coverage (the red channel) is
// converted on the CPU and the item holds the same texels as from the 8-bit texture.
TEST_F(BitmapInscriptions, GlyphsOfA32BitTextureAreConvertedTexelForTexel)
{
  initBitmap("pix"); // the same font with a 32-bit texture of grey texels, alpha 255
  VestaFontBinDump &f = *StdGuiRender::get_font(0);
  ASSERT_EQ(f.tex.count(), 1);
  // Unlocking a read lock writes the texture back: both glyphs are read under one lock.
  CountingTexture counting(f.tex[0].tex);
  f.tex[0].tex = &counting;
  StdGuiRender::GuiContext ctx;
  const uint32_t key = ctx.create_inscription(0, 1.f, "AV");
  f.tex[0].tex = counting.t;
  ASSERT_NE(key, 0u);
  ASSERT_TRUE(ctx.is_inscription_ready(key));
  EXPECT_EQ(counting.locks, 1);
  EXPECT_EQ(counting.unlocks, 1);
  const StdGuiRender::InscriptionItem &d = *StdGuiRender::inscr_atlas.findItem(key, false);
  const int rw = d.w + 4, rh = d.h + 4, bx = 2 - d.ox, by = 2 - d.oy;
  std::vector<uint8_t> want(size_t(rw) * rh, 0);
  auto put = [&](int x, int y, uint8_t v) {
    if (x >= 2 && y >= 2 && x < rw - 2 && y < rh - 2) want[size_t(y) * rw + x] = v;
  };
  // A at pen 0 and V at pen 6 (A's advance 8, kerned by -2 towards V).
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 6; x++) put(bx + 1 + x, by - 15 + 2 + y, pix8_texel(2 + x, 3 + y));
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 5; x++) put(bx + 6 + 1 + 1 + x, by - 15 + 1 + y, pix8_texel(9 + x, 1 + y));
  expectItem(d, want);
  EXPECT_GT(std::count(want.begin(), want.end(), 0), 0);
  EXPECT_FALSE(Capture::logged("rasterize_str_u"));
}
