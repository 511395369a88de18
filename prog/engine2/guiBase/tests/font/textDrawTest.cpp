// Text drawing and measurement on the recording driver: a small bitmap font built in memory and DejaVu Sans
// as a TrueType font whose glyphs are placed in a fake atlas by hand.
#include "../guiRecording.h"
#include "fakeResources.h"
#include "font.h"
#include "fontTestSupport.h"

#include <3d/texMgr.h>
#include <baseUtil/vestaSafeArg.h>
#include <ioSys/dataBlock.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <kernel/vestaProcess.h>

#include <hb-ft.h>
#include <hb.h>

#include <math.h>
#include <string.h>
#include <bit>
#include <string>

using namespace StdGuiRender;
using font_test::Capture;
using GD = VestaFontBinDump::GlyphData;

namespace
{
struct SizedTex final : FakeTexture
{
  int w, h;
  SizedTex(int ww, int hh) : w(ww), h(hh) {}
  bool getinfo(TextureInfo &ti, int) const override
  {
    ti = {};
    ti.w = uint16_t(w), ti.h = uint16_t(h);
    return true;
  }
};

// Glyph indices of the bitmap font.
enum
{
  G_DEF,
  G_A_LOW,
  G_B_LOW,
  G_A,
  G_V,
  G_TAB,
  G_NARROW,
  G_TEX1,
  G_MISSING,
  G_COUNT
};

// A bitmap font: ascent 12 above the baseline, glyph boxes from the ascent line (origin (0, -12)), two
// 64 x 64 textures, a kerning pair A-V of -2, and a glyph of a dynamic group not generated yet.
struct BitmapFont
{
  GD glyphs[G_COUNT];
  uint16_t idx[256];
  VestaFontBinDump::UTablePage page{};
  VestaFontBinDump::TexSlot slots[2];
  uint16_t kernIdx[G_COUNT + 1];
  int32_t kernData[1];
  int texIds[2];
  SizedTex *texs[2];

  BitmapFont()
  {
    auto g = [](int x0, int y0, int x1, int y1, int dx, int tex, int flags = 0) {
      GD d{};
      d.u0 = x0 / 64.f, d.v0 = y0 / 64.f, d.u1 = x1 / 64.f, d.v1 = y1 / 64.f;
      d.x0 = uint8_t(x0), d.y0 = uint8_t(y0), d.x1 = uint8_t(x1), d.y1 = uint8_t(y1);
      d.dx = int16_t(dx), d.texIdx = uint8_t(tex), d.flags = uint8_t(flags);
      return d;
    };
    glyphs[G_DEF] = g(0, 0, 8, 12, 9, 0);
    glyphs[G_A_LOW] = g(0, 3, 6, 12, 7, 0);
    glyphs[G_B_LOW] = g(1, 0, 6, 12, 7, 0);
    glyphs[G_A] = g(0, 0, 10, 12, 11, 0, 0x80);
    glyphs[G_V] = g(0, 0, 10, 12, 10, 0);
    glyphs[G_TAB] = g(0, 0, 0, 0, 5, 0);
    glyphs[G_NARROW] = g(1, 0, 5, 12, 6, 0);
    glyphs[G_TEX1] = g(2, 1, 9, 12, 8, 1);
    glyphs[G_MISSING] = g(0, 0, 0, 0, 8, 255, 3);
    for (int i = 0; i < 256; i++) idx[i] = G_DEF;
    idx['a'] = G_A_LOW, idx['b'] = G_B_LOW, idx['A'] = G_A, idx['V'] = G_V, idx[9] = G_TAB, idx['i'] = G_NARROW;
    idx['2'] = G_TEX1, idx['x'] = G_MISSING;
    page.glyphIdx = idx, page.first = 0, page.count = 256;
    for (int i = 0; i <= G_COUNT; i++) kernIdx[i] = i <= G_A ? 0 : 1;
    kernData[0] = int32_t(uint32_t('V') | (uint32_t(uint16_t(-2)) << 16));
    for (int i = 0; i < 2; i++)
    {
      texs[i] = new SizedTex(64, 64);
      texIds[i] = register_managed_tex(i ? "txt_bitmap_1" : "txt_bitmap_0", texs[i]);
      slots[i] = {nullptr, texIds[i], 0};
    }
  }
  ~BitmapFont()
  {
    for (int i = 0; i < 2; i++)
    {
      unregister_managed_res(texIds[i]);
      texs[i]->destroy();
    }
  }
  void fill(VestaFontBinDump &f)
  {
    f.glyph.ptr = glyphs, f.glyph.cnt = G_COUNT;
    f.uTable.ptr = &page, f.uTable.cnt = 1;
    f.tex.ptr = slots, f.tex.cnt = 2;
    f.ht = 15, f.ascent = 12, f.descent = 3, f.lineSpacing = 16, f.originX = 0, f.originY = -12;
    f.name = "bitmap";
    f.dumpData = reinterpret_cast<uint8_t *>(this); // in place: nothing to fetch
    f.hasPairKern = 1;
    f.pairKernIdx.ptr = kernIdx, f.pairKernIdx.cnt = G_COUNT + 1;
    f.pairKernData.ptr = kernData, f.pairKernData.cnt = 1;
    f.dynGrp.push_back({0, 12, 0, 0});
  }
};

const char *const DEJAVU = FONT_TEST_TTF_DIR;

struct TextTest : ::testing::Test
{
  Capture cap;
  GuiDriverCalls saved = gui_driver;
  gui_test::RecShader shader{"gui"};
  GuiContext *ctx = nullptr;
  BitmapFont *bm = nullptr;
  int atlasId = -1;
  SizedTex *atlasTex = nullptr;
  static constexpr int BITMAP = 0, TTF = 1;

  void SetUp() override
  {
    vd_init_local_conv();
    init_main_thread_id();
    gui_test::install_recording_driver();
    bm = new BitmapFont;
    std::vector<VestaFontBinDump> &reg = font_internal::registry_fonts();
    reg.clear();
    reg.emplace_back();
    bm->fill(reg[0]);
    VestaFontBinDump::initDynFonts(1, 256, DEJAVU);
    DataBlock blk;
    const std::string text = "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"tt\"; ht:i=16; baseFontData:i=0; }\n";
    ASSERT_TRUE(blk.loadText(text.c_str(), (int)text.size(), "test.dynFont.blk"));
    VestaFontBinDump::loadDynFonts(reg, blk, 1080);
    ASSERT_EQ(reg.size(), 2u);
    atlasTex = new SizedTex(256, 256);
    atlasId = register_managed_tex("txt_atlas", atlasTex);
    font_internal::dynFontTex[0].texId = atlasId;
    ctx = new GuiContext;
    ASSERT_TRUE(ctx->createBuffer(0, &shader, 256, 64, "gui"));
    ctx->setTarget(256, 256);
    ASSERT_GE(ctx->beginChunk(), 0);
  }
  void TearDown() override
  {
    if (ctx->isInRender)
    {
      while (ctx->restore_viewport()) {}
      ctx->endChunk();
    }
    delete ctx;
    std::vector<VestaFontBinDump> &reg = font_internal::registry_fonts();
    delete reg[0].genReq;
    reg[0] = VestaFontBinDump(); // the bitmap font's tables are the fixture's
    for (auto &f : reg) f.clear();
    reg.clear();
    font_internal::dynFontTex[0].texId = -1;
    VestaFontBinDump::termDynFonts();
    unregister_managed_res(atlasId);
    atlasTex->destroy();
    delete bm;
    gui_driver = saved;
  }
  VestaFontBinDump &font(int id) { return font_internal::registry_fonts()[id]; }
  // Places every measured glyph of the TrueType font's heights in the fake atlas at (0, 0).
  void placeAll()
  {
    for (auto &list : font(TTF).fontGlyphs)
      for (auto *blk : list)
        if (blk)
          for (int i = 0; i < 256; i++)
            if (blk[i].state() == VestaFontBinDump::GlyphPlace::ST_MEASURED) blk[i].setState(0);
  }
  // The recorded quads of a string (absolute vertices at the pen).
  std::vector<GuiVertex> record(const wchar_t *s, int len = -1, float scale = 1.f, bool *complete = nullptr)
  {
    TextVertexList v;
    TextTexList t;
    const bool ok = ctx->draw_str_scaled_u_buf(v, t, DSBFLAG_abs, scale, s, len);
    if (complete) *complete = ok;
    return v;
  }
  static float left(const std::vector<GuiVertex> &v, int q) { return v[q * 4].px / 4.f; }
  static float top(const std::vector<GuiVertex> &v, int q) { return v[q * 4].py / 4.f; }
};

// ---- text state

TEST_F(TextTest, FontSelectionAndHeightOnABitmapFont)
{
  EXPECT_EQ(ctx->get_font_id(), BITMAP) << "a chunk starts with the first font";
  EXPECT_EQ(ctx->set_font(BITMAP, 3, 10), BITMAP);
  EXPECT_EQ(ctx->get_spacing(), 3);
  EXPECT_EQ(ctx->get_mono_width(), 10);
  EXPECT_EQ(ctx->set_font(7), BITMAP);
  EXPECT_EQ(ctx->get_font_id(), -1);
  EXPECT_EQ(ctx->curFont.font, nullptr);
  ctx->set_font(BITMAP);
  EXPECT_EQ(ctx->set_font_ht(12), 0);
  EXPECT_TRUE(Capture::logged("set_font_ht(12) used for non-fulldynamic font"));
  EXPECT_EQ(ctx->curFont.fontHt(), 12); // stored all the same
  ctx->set_spacing(-2);
  EXPECT_EQ(ctx->get_spacing(), -2);
  EXPECT_EQ(ctx->curFont.fontHt(), 12);
}

TEST_F(TextTest, SecondTextureChangesFlushOnlyWhenTheyMatter)
{
  ctx->set_font(BITMAP);
  ctx->goto_xy(10, 30);
  ctx->draw_str_u(L"a");
  ASSERT_EQ(ctx->qCacheUsed, 1);
  ctx->changed = 0;
  ctx->set_draw_str_texture(-1, 32, 32, 0); // the current values
  EXPECT_EQ(ctx->changed, 0);
  EXPECT_EQ(ctx->qCacheUsed, 1);
  ctx->set_draw_str_texture(-1, 32, 32, 4);
  EXPECT_EQ(ctx->state.fontAttr.tex2bv, 4);
  EXPECT_EQ(ctx->qCacheUsed, 1) << "no flush for bv alone while no texture is set";

  // A real texture: scales from its size, and a flush.
  SizedTex *t2 = new SizedTex(128, 32);
  const int tex = register_managed_tex("txt_tex2", t2);
  ctx->set_draw_str_texture(tex, 16, 0, 4);
  EXPECT_EQ(ctx->qCacheUsed, 0);
  EXPECT_FLOAT_EQ(ctx->state.fontAttr.tex2scaleU, 4.f / (128 * 16));
  EXPECT_FLOAT_EQ(ctx->state.fontAttr.tex2scaleV, 0.125f);
  ctx->set_draw_str_texture(tex, 0, 8, 4);
  EXPECT_FLOAT_EQ(ctx->state.fontAttr.tex2scaleU, 32.f / 128);
  EXPECT_FLOAT_EQ(ctx->state.fontAttr.tex2scaleV, 4.f / (32 * 8));
  // Mapped from the line's top at the pen: r = 0.125 / (A + D) with sv 8 kept.
  ctx->goto_xy(20, 40);
  ctx->start_font_str(1.f);
  EXPECT_FLOAT_EQ(ctx->ext.tex2ofs[0], 32.f / 128 * (0.125f / 15));
  EXPECT_FLOAT_EQ(ctx->ext.tex2ofs[1], 4.f / (32 * 8));
  ctx->set_draw_str_texture(-1);
  unregister_managed_res(tex);
  t2->destroy();
}

// ---- bitmap glyphs

TEST_F(TextTest, BitmapControlCharactersNeitherDrawNorAdvance)
{
  ctx->set_font(BITMAP);
  ctx->goto_xy(10, 30);
  std::vector<GuiVertex> v = record(L"a\tb");
  ASSERT_EQ(v.size(), 8u);
  EXPECT_EQ(ctx->get_text_pos().x, 10 + 7 + 7);
  EXPECT_EQ(left(v, 1), 10 + 7 + 1 - 0.5f);
}

TEST_F(TextTest, BitmapGlyphGeometry)
{
  struct Case
  {
    const char *what;
    Point2 pen;
    int mono, spacing;
    wchar_t c;
    float l, t, advance;
  };
  // The 64 x 64 texture widens every glyph by half a texel (p = 1).
  const Case cases[] = {
    {"plain", {10, 30}, 0, 0, 'a', 9.5f, 20.5f, 7},
    {"spacing", {10, 30}, 0, 2, 'a', 9.5f, 20.5f, 9},
    {"mono centres: 10 - (10 + 6) / 2 = 2", {10, 30}, 10, 3, 'i', 10 + 2 + 1 - 0.5f, 17.5f, 13},
    {"left snapped down to a quarter", {10.15f, 30}, 0, 0, 'a', 9.5f, 20.5f, 7},
    {"top not snapped", {10, 30.3f}, 0, 0, 'a', 9.5f, 20.75f, 7},
  };
  ctx->set_font(BITMAP);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ctx->set_font(BITMAP, c.spacing, c.mono);
    ctx->goto_xy(c.pen);
    const wchar_t s[2] = {c.c, 0};
    std::vector<GuiVertex> v = record(s);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(left(v, 0), c.l);
    EXPECT_EQ(top(v, 0), c.t);
    EXPECT_FLOAT_EQ(ctx->get_text_pos().x - c.pen.x, c.advance);
  }
  // The quad: corners TL, TR, BR, BL, the font texture mode and the widened texture rectangle.
  ctx->set_font(BITMAP);
  ctx->goto_xy(10, 30);
  std::vector<GuiVertex> v = record(L"a");
  EXPECT_EQ(v[1].px / 4.f, 9.5f + 7);
  EXPECT_EQ(v[2].py / 4.f, 20.5f + 10);
  EXPECT_EQ(v[0].tc1u, 1);
  EXPECT_EQ(v[0].tc1v, 0);
  EXPECT_EQ(v[0].tc0u, int16_t(floorf((0 - 1 / 128.f) * 4096 + 0.5f)));
  EXPECT_EQ(v[2].tc0v, int16_t(floorf((12 / 64.f + 1 / 128.f) * 4096 + 0.5f)));
}

TEST_F(TextTest, KerningIsReadOnlyWithinTheGivenLength)
{
  ctx->set_font(BITMAP);
  ctx->goto_xy(0, 30);
  record(L"AV");
  EXPECT_EQ(ctx->get_text_pos().x, 11 - 2 + 10);
  // "A" of "AV" limited to one character: no partner past the length.
  ctx->goto_xy(0, 30);
  record(L"AV", 1);
  EXPECT_EQ(ctx->get_text_pos().x, 11);
}

TEST_F(TextTest, StringsOutsideTheClipAreRejectedWhole)
{
  ctx->set_font(BITMAP);
  // The clip bottom is 255.875 in pen units: a baseline at 268 puts the line's top below it, and the whole
  // string is rejected without moving the pen.
  ctx->goto_xy(10, 268);
  ctx->draw_str_u(L"ab");
  EXPECT_EQ(ctx->qCacheUsed, 0);
  EXPECT_EQ(ctx->get_text_pos().x, 10);
  // A line top just inside: the glyphs are culled one by one and the pen moves.
  ctx->goto_xy(10, 267.8f);
  ctx->draw_str_u(L"ab"); // the a starts 3 pixels lower than the b
  EXPECT_EQ(ctx->qCacheUsed, 1);
  EXPECT_EQ(ctx->get_text_pos().x, 24);
  // Glyphs left of the clip are culled one by one, the pen still moves.
  ctx->goto_xy(-20, 30);
  ctx->draw_str_u(L"abab");
  EXPECT_EQ(ctx->qCacheUsed, 1 + 2);
  EXPECT_EQ(ctx->get_text_pos().x, 8);
}

TEST_F(TextTest, LongUtf8StringsAreCutAt8000Bytes)
{
  ctx->set_font(BITMAP);
  ctx->goto_xy(0, 30);
  std::string s(9000, 'a');
  ctx->draw_str(s.c_str());
  EXPECT_TRUE(Capture::logged("len=9000 str=aaaa"));
  EXPECT_EQ(ctx->get_text_pos().x, 8000 * 7);
}

TEST_F(TextTest, TimeStringsHaveThreeDigitMilliseconds)
{
  ctx->set_font(BITMAP);
  ctx->goto_xy(0, 30);
  ctx->draw_timestr(((1 * 60 + 2) * 60 + 3) * 1000 + 4);
  // "01:02:03.004": twelve characters of the default width 9, except the 2 (8).
  EXPECT_EQ(ctx->get_text_pos().x, 9 * 11 + 8);
}

TEST_F(TextTest, MissingBitmapGlyphsAreRequestedAndReported)
{
  ctx->set_font(BITMAP);
  ctx->goto_xy(0, 30);
  bool complete = true;
  std::vector<GuiVertex> v = record(L"axa", -1, 1.f, &complete);
  EXPECT_FALSE(complete);
  EXPECT_EQ(v.size(), 8u);
  EXPECT_EQ(ctx->get_text_pos().x, 7 + 8 + 7);
  ASSERT_NE(font(BITMAP).genReq, nullptr);
  EXPECT_EQ(*font(BITMAP).genReq, std::vector<uint32_t>{'x'});
  // Once generated the buffer is complete.
  bm->glyphs[G_MISSING].texIdx = 0;
  ctx->goto_xy(0, 30);
  record(L"axa", -1, 1.f, &complete);
  EXPECT_TRUE(complete);
}

TEST_F(TextTest, EffectsResendTheirStateWhenTheGlyphTextureChanges)
{
  ctx->set_font(BITMAP);
  ctx->set_draw_str_attr(FFT_OUTLINE, 1, 2, E3DCOLOR(0xFF000000u), 64);
  EXPECT_EQ(ctx->state.fontAttr.effectTexId, -1);
  const size_t before = ctx->renderer->guiStates.size();
  ctx->goto_xy(10, 30);
  ctx->draw_str_u(L"a2a");
  ctx->qCacheFlush(false);
  std::vector<int> fx;
  for (size_t i = before; i < ctx->renderer->guiStates.size(); i++) fx.push_back(ctx->renderer->guiStates[i].fontAttr.effectTexId);
  EXPECT_EQ(fx, (std::vector<int>{bm->texIds[0], bm->texIds[1], bm->texIds[0]}));
  // The mode pair carries the per-corner offsets of the glyph box.
  ctx->set_draw_str_attr(FFT_OUTLINE, 1, 2, E3DCOLOR(0xFF000000u), 64); // unchanged: nothing happens
  ctx->goto_xy(10, 30);
  std::vector<GuiVertex> v = record(L"a");
  EXPECT_EQ(v[0].tc1u, -6);
  EXPECT_EQ(v[0].tc1v, -9);
  EXPECT_EQ(v[2].tc1u, 6);
  EXPECT_EQ(v[2].tc1v, 9);
}

// ---- prebuilt buffers

TEST_F(TextTest, PrebuiltBuffersReplayAtThePenUntilTheAtlasesReset)
{
  ctx->set_font(BITMAP);
  ctx->goto_xy(5, 7);
  TextVertexList v;
  TextTexList t;
  EXPECT_TRUE(ctx->draw_str_scaled_u_buf(v, t, 0, 1.f, L"a2"));
  EXPECT_EQ(ctx->get_text_pos(), Point2(5 + 7 + 8, 7));
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0], dyn_font_atlas_reset_generation);
  // Relative to the pen: the first glyph's corner is its box from (0, 0).
  EXPECT_EQ(v[0].px / 4.f, -0.5f);
  EXPECT_EQ(v[0].py / 4.f, -9.5f);

  ctx->goto_xy(100, 50);
  ctx->qCacheFlush(false);
  ctx->render_str_buf(v, t, 0);
  // Drawn with the very textures recorded, at the new pen.
  EXPECT_EQ(ctx->renderer->quadCache.current.params.fontTexId, bm->texIds[1]);
  const size_t n = ctx->renderer->guiStates.size();
  ASSERT_GE(n, 2u);
  EXPECT_EQ(ctx->renderer->guiStates[n - 2].params.fontTexId, bm->texIds[0]);

  // An empty string is just the generation; after a reset nothing draws.
  TextVertexList ev;
  TextTexList et;
  EXPECT_TRUE(ctx->draw_str_scaled_u_buf(ev, et, 0, 1.f, L""));
  EXPECT_TRUE(ev.empty());
  EXPECT_EQ(et, TextTexList{dyn_font_atlas_reset_generation});
  dyn_font_atlas_reset_generation++;
  const size_t states = ctx->renderer->guiStates.size();
  ctx->render_str_buf(v, t, 0);
  EXPECT_EQ(ctx->qCacheUsed, 0);
  EXPECT_EQ(ctx->renderer->guiStates.size(), states);
}

TEST_F(TextTest, PrebuiltBuffersKeepTheQualityHalfOfTheirTexture)
{
  // A glyph texture whose managed id is odd (the other quality half of its record).
  bm->slots[1].texId = bm->texIds[1] + 1;
  ctx->set_font(BITMAP);
  TextVertexList v;
  TextTexList t;
  ctx->draw_str_scaled_u_buf(v, t, 0, 1.f, L"2a");
  ASSERT_EQ(t.size(), 5u);
  ctx->render_str_buf(v, t, 0);
  ctx->qCacheFlush(false);
  const size_t n = ctx->renderer->guiStates.size();
  EXPECT_EQ(ctx->renderer->guiStates[n - 2].params.fontTexId, bm->texIds[1] + 1);
  EXPECT_EQ(ctx->renderer->guiStates[n - 1].params.fontTexId, bm->texIds[0]);
  bm->slots[1].texId = bm->texIds[1];
}

TEST_F(TextTest, PrebuiltBuffersThatClaimMoreQuadsThanTheyHoldAreRefused)
{
  ctx->set_font(BITMAP);
  TextVertexList v;
  TextTexList t;
  ctx->draw_str_scaled_u_buf(v, t, 0, 1.f, L"aa");
  ASSERT_EQ(t.size(), 3u);
  t[2] = 40; // two quads recorded
  ctx->render_str_buf(v, t, 0);
  EXPECT_TRUE(Capture::logged("render_str_buf"));
  EXPECT_EQ(ctx->qCacheUsed, 0);
}

TEST_F(TextTest, CullingPrebuiltBuffersKeepsOnlyVisibleQuads)
{
  // Buffer 1 takes quads straight into its vertices, so the copied count shows.
  ctx->endChunk();
  ASSERT_TRUE(ctx->createBuffer(1, &shader, 64, 0, "gui1"));
  ASSERT_GE(ctx->beginChunk(), 0);
  ctx->setBuffer(1);
  ctx->set_font(BITMAP);
  TextVertexList v;
  TextTexList t;
  ctx->draw_str_scaled_u_buf(v, t, 0, 1.f, L"aaaaaaaaaa"); // ten glyphs 7 apart
  ctx->goto_xy(-30, 30);
  ctx->qCachePushed = 0;
  ctx->render_str_buf(v, t, DSBFLAG_checkVis);
  // Right edges at -30 + 7k + 6.5 reach the clip's left edge from k = 4 on.
  EXPECT_EQ(ctx->qCachePushed, 6);
  ctx->qCachePushed = 0;
  ctx->render_str_buf(v, t, 0);
  EXPECT_EQ(ctx->qCachePushed, 10);
  ctx->qCacheFlush(true);
  ctx->setBuffer(0);
}

// ---- TrueType

TEST_F(TextTest, TrueTypeGlyphsComeFromTheAtlasOncePlaced)
{
  ctx->set_font(TTF);
  ctx->goto_xy(10, 40);
  bool complete = true;
  std::vector<GuiVertex> v = record(L"Hi", -1, 1.f, &complete);
  EXPECT_FALSE(complete);
  EXPECT_TRUE(v.empty());
  ASSERT_NE(font(TTF).genReq, nullptr);
  EXPECT_EQ(font(TTF).genReq->size(), 2u);
  placeAll();
  ctx->goto_xy(10, 40);
  v = record(L"Hi", -1, 1.f, &complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(v.size(), 8u);
  // The atlas is 256 wide: texture coordinates in 1/256 widened by half a texel.
  EXPECT_EQ(v[0].tc0u, int16_t(floorf((0 - 0.5f / 256) * 4096 + 0.5f)));
}

TEST_F(TextTest, TrueTypeTabsGoToTheShaper)
{
  StdGuiFontContext fc;
  ASSERT_TRUE(get_font_context(fc, TTF, 0));
  ctx->set_font(TTF);
  ctx->goto_xy(0, 40);
  record(L"ab");
  const float ab = ctx->get_text_pos().x;
  ctx->goto_xy(0, 40);
  record(L"a\tb");
  EXPECT_EQ(ctx->get_text_pos().x, get_str_bbox_u(L"a\tb", -1, fc)[1].x);
  EXPECT_GT(ctx->get_text_pos().x, ab);
}

TEST_F(TextTest, TrueTypeAdvanceEqualsTheMeasuredWidth)
{
  placeAll();
  for (int sp : {0, 3, -1})
  {
    SCOPED_TRACE(sp);
    ctx->set_font(TTF, sp);
    ctx->goto_xy(0, 40);
    record(L"Hello, Мир");
    StdGuiFontContext fc;
    ASSERT_TRUE(get_font_context(fc, TTF, sp));
    const BBox2 b = get_str_bbox_u(L"Hello, Мир", -1, fc);
    EXPECT_EQ(ctx->get_text_pos().x, b[1].x);
  }
}

TEST_F(TextTest, TrueTypeMonospaceCellsAreScaledOnceAndTakeNoSpacing)
{
  ctx->set_font(TTF, 3, 10);
  ctx->goto_xy(0, 40);
  record(L"iWi", -1, 2.f);
  EXPECT_EQ(ctx->get_text_pos().x, 3 * 20);
  ctx->goto_xy(0, 40);
  record(L"iWi", -1, 1.f);
  EXPECT_EQ(ctx->get_text_pos().x, 3 * 10);
}

TEST_F(TextTest, PrefetchRequestsOnlyWhatIsMissing)
{
  StdGuiFontContext fc;
  ASSERT_TRUE(get_font_context(fc, BITMAP, 0));
  prefetch_font_glyphs(L"axbx", -1, fc);
  ASSERT_NE(font(BITMAP).genReq, nullptr);
  EXPECT_EQ(*font(BITMAP).genReq, std::vector<uint32_t>{'x'});
  ASSERT_TRUE(get_font_context(fc, TTF, 0));
  prefetch_font_glyphs(L"ab", -1, fc);
  ASSERT_NE(font(TTF).genReq, nullptr);
  EXPECT_EQ(font(TTF).genReq->size(), 2u);
}

// ---- measurement

TEST_F(TextTest, BitmapBoxes)
{
  StdGuiFontContext fc;
  ASSERT_TRUE(get_font_context(fc, BITMAP, 0));
  BBox2 b = get_str_bbox_u(nullptr, -1, fc);
  EXPECT_EQ(b[0], Point2(0, 0));
  EXPECT_EQ(b[1], Point2(0, 0));
  // The empty box: left and top are the float with bits 0x7e7fffff, right and bottom its negative.
  const BBox2 empties[] = {get_str_bbox_u(L"", -1, fc), get_str_bbox("", -1, fc), get_str_visible_bbox_u(L"", -1, fc)};
  for (const BBox2 &e : empties)
  {
    EXPECT_EQ(std::bit_cast<uint32_t>(e[0].x), 0x7e7fffffu);
    EXPECT_EQ(std::bit_cast<uint32_t>(e[0].y), 0x7e7fffffu);
    EXPECT_EQ(std::bit_cast<uint32_t>(e[1].x), 0xfe7fffffu);
    EXPECT_EQ(std::bit_cast<uint32_t>(e[1].y), 0xfe7fffffu);
  }
  b = get_str_bbox_u(L"AV", -1, fc);
  EXPECT_EQ(b[0], Point2(0, -12));
  EXPECT_EQ(b[1], Point2(11 - 2 + 10, 0));
  // The tab of UTF-8 text measures as U+200B, which shows the glyph of code 9.
  b = get_str_bbox("a\tb", -1, fc);
  EXPECT_EQ(b[1].x, 7 + 5 + 7);
  EXPECT_EQ(get_char_width_u('a', fc), 7);
  ASSERT_TRUE(get_font_context(fc, BITMAP, 2, 10));
  EXPECT_EQ(get_char_width_u('a', fc), 12);
  b = get_str_bbox_u(L"ii", -1, fc);
  EXPECT_EQ(b[1].x, 20);
}

TEST_F(TextTest, TrueTypeBoxes)
{
  StdGuiFontContext fc;
  ASSERT_TRUE(get_font_context(fc, TTF, 0, 8));
  BBox2 b = get_str_bbox_u(L"abcde", -1, fc);
  EXPECT_EQ(b[0], Point2(0, 0));
  EXPECT_EQ(b[1], Point2(40, 0));
  // Tabs of UTF-8 text are measured as U+200B.
  ASSERT_TRUE(get_font_context(fc, TTF, 0));
  const BBox2 t = get_str_bbox("a\tb", -1, fc), z = get_str_bbox_u(L"a\u200Bb", -1, fc);
  EXPECT_EQ(t[1].x, z[1].x);
}

TEST_F(TextTest, FittingABitmapStringToAWidth)
{
  StdGuiFontContext fc;
  ASSERT_TRUE(get_font_context(fc, BITMAP, 0));
  // "hello world": default glyphs 9 wide except the space (glyph 0 as well): 11 x 9 = 99 minus 1 of the last box.
  struct Case
  {
    const char *what;
    float maxW;
    bool keepStart;
    const wchar_t *breaks;
    int start, count;
  };
  const Case cases[] = {
    {"whole when it fits", 200, true, nullptr, 0, 11},
    {"head ending after the space", 70, true, L" ", 0, 6},
    {"head without breaks", 70, true, nullptr, 0, 7},
    {"shortest tail that fits", 40, false, nullptr, 7, 4},
    {"tail from the word after the break", 60, false, L" ", 6, 5},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    int start = -1, count = -1;
    const BBox2 b = get_str_bbox_u_ex(L"hello world", -1, fc, c.maxW, c.keepStart, start, count, c.breaks, 0.f);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(count, c.count);
    if (c.count < 11)
    {
      EXPECT_LE(b[1].x - b[0].x, c.maxW);
    }
  }
}

uint32_t fake_frame = 0;

TEST_F(TextTest, TheBoxCacheSwapsGenerationsPromotesOldHitsAndDropsTheOldGeneration)
{
  auto saved = strboxcache_frame_no;
  strboxcache_frame_no = [] { return fake_frame; };
  fake_frame = 100;
  strboxcache_flush();
  strboxcache_reserve();
  StdGuiFontContext fc;
  ASSERT_TRUE(get_font_context(fc, TTF, 0));
  auto measure = [&](const std::wstring &w) { return get_str_bbox_u(w.c_str(), -1, fc); };
  const int before = strboxcache_counts().resetCnt;
  BBox2 old;
  for (int i = 0; i < 2048; i++)
  {
    const BBox2 b = measure(L"s" + std::to_wstring(i));
    if (i == 5) old = b;
  }
  EXPECT_EQ(strboxcache_counts().pri, 2048);
  EXPECT_EQ(strboxcache_counts().resetCnt, before);
  measure(L"s2048");
  EXPECT_EQ(strboxcache_counts().resetCnt, before + 1);
  EXPECT_EQ(strboxcache_counts().pri, 1);
  EXPECT_EQ(strboxcache_counts().sec, 2048);
  const BBox2 again = measure(L"s5");
  EXPECT_EQ(again[1], old[1]);
  EXPECT_EQ(strboxcache_counts().pri, 2) << "promoted into the new generation";
  fake_frame = 116;
  measure(L"new one");
  EXPECT_EQ(strboxcache_counts().sec, 2048) << "16 frames after the swap the old generation stays";
  fake_frame = 117;
  measure(L"new two");
  EXPECT_EQ(strboxcache_counts().sec, 0);
  EXPECT_EQ(strboxcache_counts().pri, 4);
  strboxcache_frame_no = saved;
}

TEST_F(TextTest, EqualHashesOfDifferentStringsRaiseTheAssertion)
{
  // Two strings of two characters whose 32-bit hashes collide, for font 1 at its height 16, spacing 0.
  const uint32_t P = 16777619u;
  uint32_t h0 = (1u ^ 0x050c5d1fu) * P;
  h0 = (h0 ^ 16u) * P;
  h0 = h0 ^ 0u;
  uint32_t c1 = 'x', d1 = 'y', d2 = 'a';
  uint32_t c2 = (((h0 * P) ^ c1) * P) ^ (((h0 * P) ^ d1) * P) ^ d2;
  ASSERT_NE(c2, 0u);
  const wchar_t s1[3] = {wchar_t(c1), wchar_t(c2), 0}, s2[3] = {wchar_t(d1), wchar_t(d2), 0};
  StdGuiFontContext fc;
  ASSERT_TRUE(get_font_context(fc, TTF, 0));
  strboxcache_flush();
  get_str_bbox_u(s1, -1, fc);
  EXPECT_FALSE(Capture::checked("hcc_hash2"));
  const BBox2 b = get_str_bbox_u(s2, -1, fc);
  EXPECT_TRUE(Capture::checked("hash="));
  // The newer string's own box is given.
  BBox2 direct;
  font(TTF).dynfont_compute_str_width_u(0, s2, 2, 1.f, 0, direct);
  EXPECT_EQ(b[1], direct[1]);
}

TEST_F(TextTest, ADeviceResetInvalidatesAtlasesBuffersAndBoxes)
{
  placeAll();
  ctx->set_font(TTF);
  bool complete = false;
  record(L"Hi", -1, 1.f, &complete);
  placeAll();
  TextVertexList v;
  TextTexList t;
  ASSERT_TRUE(ctx->draw_str_scaled_u_buf(v, t, 0, 1.f, L"Hi"));
  StdGuiFontContext fc;
  ASSERT_TRUE(get_font_context(fc, TTF, 0));
  get_str_bbox_u(L"Hi", -1, fc);
  ASSERT_GT(strboxcache_counts().pri, 0);
  const uint16_t gen = dyn_font_atlas_reset_generation;
  after_device_reset();
  EXPECT_TRUE(Capture::logged("resetting font cache"));
  EXPECT_EQ(dyn_font_atlas_reset_generation, uint16_t(gen + 1));
  EXPECT_EQ(strboxcache_counts().pri, 0);
  ctx->render_str_buf(v, t, 0);
  EXPECT_EQ(ctx->qCacheUsed, 0);
  // Glyphs are generated anew: a rebuilt buffer is incomplete until they are placed again.
  EXPECT_FALSE(ctx->draw_str_scaled_u_buf(v, t, 0, 1.f, L"Hi"));
  font_internal::dynFontTex[0].texId = atlasId;
}
} // namespace
