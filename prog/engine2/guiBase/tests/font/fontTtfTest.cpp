// TrueType fonts from font description blocks over Debian's DejaVu faces: height tables, added faces and
// their ranges, per-height metrics against FreeType, and shaping and measuring against HarfBuzz itself.
#include "fontTestSupport.h"
#include "font.h"

#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>

using font_test::Capture;
using namespace font_internal;

namespace
{
const char *const DEJAVU = FONT_TEST_TTF_DIR;

struct DynFonts : ::testing::Test
{
  // Another load may move the elements, so a reference taken from this list should not be kept
  // across one.
  std::vector<VestaFontBinDump> fonts;
  Capture cap;

  void SetUp() override { VestaFontBinDump::initDynFonts(1, 256, DEJAVU); }
  void TearDown() override
  {
    // The fonts go first and the shared dynamic font state after them, the reverse of the order in
    // which they were set up.
    for (auto &f : fonts) f.clear();
    VestaFontBinDump::termDynFonts();
  }
  // hres is the screen height that the hRes tables are matched against. A parse failure returns
  // only from this helper, so tests check the number of fonts before they use one.
  void load(const std::string &text, int hres)
  {
    DataBlock blk;
    ASSERT_TRUE(blk.loadText(text.c_str(), (int)text.size(), "test.dynFont.blk"));
    VestaFontBinDump::loadDynFonts(fonts, blk, hres);
  }
};

// A font's baseFontData key is the index of such a block in order of appearance, so a block that a
// test appends after this one has index 1.
const std::string BASE = "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\n";
// Characters 1024 to 1279, which are U+0400 to U+04FF, come from the serif face at 0.9 of the
// font's height.
const std::string CYR = "baseFontData{ baseFont:t=\"DejaVuSans.ttf\";"
                        " addFont{ addFont:t=\"DejaVuSerif.ttf\"; htScale:r=0.9; range:ip2=1024,1279; } }\n";

// The metrics FreeType gives for a face at h, computed here the way the record defines them.
VestaFontBinDump::FontMx ft_metrics(const char *file, int h, int flags)
{
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(lib, (std::string(DEJAVU) + "/" + file).c_str(), 0, &face), 0);
  FT_Set_Pixel_Sizes(face, 0, h);
  VestaFontBinDump::FontMx m;
  // FreeType gives these in 1/64 of a pixel, and the integer division drops the fraction. The
  // descender is negative below the baseline, so dividing by -64 turns it into a positive depth.
  m.ascent = int16_t(face->size->metrics.ascender / 64);
  m.descent = int16_t(face->size->metrics.descender / -64);
  m.lineSpacing = int16_t(face->size->metrics.height / 64);
  FT_Load_Glyph(face, FT_Get_Char_Index(face, 'A'), flags);
  m.capsHt = int16_t(face->glyph->metrics.height / 64);
  // A face has one glyph slot, and loading the space overwrites the letter in it, so the caps
  // height has to be read before this.
  FT_Load_Glyph(face, FT_Get_Char_Index(face, ' '), flags);
  m.spaceWd = int16_t(face->glyph->advance.x / 64);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return m;
}

// The checks are non-fatal and made field by field, so one run shows every metric that differs.
void expect_mx(const VestaFontBinDump::FontMx &a, const VestaFontBinDump::FontMx &b)
{
  EXPECT_EQ(a.capsHt, b.capsHt);
  EXPECT_EQ(a.ascent, b.ascent);
  EXPECT_EQ(a.descent, b.descent);
  EXPECT_EQ(a.lineSpacing, b.lineSpacing);
  EXPECT_EQ(a.spaceWd, b.spaceWd);
}
} // namespace

TEST_F(DynFonts, HeightTableIsChosenByScreenHeightWithTiesGoingUp)
{
  const std::string tables = BASE + "hRes.720{ small{ ht:i=12; } }\nhRes.1080{ small{ ht:i=18; } }\n"
                                    "hRes.1440{ small{ ht:i=24; } }\nfont{ name:t=\"small\"; baseFontData:i=0; }\n"
                                    "font{ name:t=\"fixed\"; ht:i=24; baseFontData:i=0; }\n";
  // The tables stand at 720, 1080 and 1440. A screen of 1260 is 180 away from both upper ones and
  // takes the larger, 24, while 1259 is nearer to 1080 and takes 18. Heights of 600 and 2000 lie
  // outside the tables and take the first and the last.
  struct Case
  {
    int hres, ht;
  } cases[] = {{900, 18}, {2000, 24}, {600, 12}, {1080, 18}, {1260, 24}, {1259, 18}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.hres);
    // The list is emptied before each load, so that indexes 0 and 1 are the two fonts of this
    // pass.
    for (auto &f : fonts) f.clear();
    fonts.clear();
    load(tables, c.hres);
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_EQ(fonts[0].defHt, c.ht);
    EXPECT_EQ(fonts[0].initHt(), c.ht);
    EXPECT_TRUE(fonts[0].hresDynamic);
    EXPECT_EQ(fonts[0].ht, c.ht);
    // A font with its own height ignores the tables and does not follow the screen.
    EXPECT_EQ(fonts[1].defHt, 24);
    EXPECT_FALSE(fonts[1].hresDynamic);
  }
}

TEST_F(DynFonts, MetricsOfEveryHeightEqualFreeTypesAndForcedAutoHintingIsTheDefault)
{
  // Two blocks over the same file differ only in the hinting key: the first leaves it out and so
  // shows the default, the second turns it off.
  load(BASE + "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; forceAutoHint:b=no; }\n"
              "font{ name:t=\"a\"; ht:i=16; baseFontData:i=0; }\nfont{ name:t=\"b\"; ht:i=16; baseFontData:i=1; }\n",
    1080);
  ASSERT_EQ(fonts.size(), 2u);
  EXPECT_TRUE(fonts[0].forceAutoHint());
  EXPECT_FALSE(fonts[1].forceAutoHint());
  for (int h : {12, 16, 24, 48})
  {
    SCOPED_TRACE(h);
    const auto *mx = fonts[0].getFontMx(h);
    ASSERT_NE(mx, nullptr);
    expect_mx(*mx, ft_metrics("DejaVuSans.ttf", h, FT_LOAD_FORCE_AUTOHINT));
  }
  EXPECT_EQ(fonts[0].fontHt.size(), 4u); // 16 is entry 0; 12, 24 and 48 were added
  // Height 0 stands for entry 0, the font's current height.
  EXPECT_EQ(fonts[0].getFontMx(0), &fonts[0].fontMx[0]);
  EXPECT_EQ(ttf_rec(fonts[0].ttfIdx).loadFlags & 32, 32);
  EXPECT_EQ(fonts[0].ascent, fonts[0].fontMx[0].ascent);
}

TEST_F(DynFonts, SetFontHtMovesAPresentHeightToEntryZeroOrReplacesIt)
{
  load(BASE + "font{ name:t=\"a\"; ht:i=16; baseFontData:i=0; }\n", 1080);
  ASSERT_EQ(fonts.size(), 1u);
  VestaFontBinDump &f = fonts[0];
  f.getFontMx(20);
  f.getFontMx(24);
  ASSERT_EQ(f.fontHt.size(), 3u);
  // This is a copy because the next call rearranges the list it is taken from.
  const auto mx24 = f.fontMx[2];
  // The list is 16, 20, 24. Since 24 is present, its record moves to entry 0 in place of 16 and
  // the list shrinks to 24, 20. The later 30 is absent, so its metrics are worked out anew and it
  // replaces 24.
  EXPECT_TRUE(f.setFontHt(24));
  EXPECT_EQ(f.fontHt, (std::vector<int16_t>{24, 20}));
  EXPECT_EQ(f.ht, 24);
  EXPECT_EQ(f.capsHt, mx24.capsHt);
  EXPECT_TRUE(f.setFontHt(30));
  EXPECT_EQ(f.fontHt, (std::vector<int16_t>{30, 20}));
  expect_mx(f.fontMx[0], ft_metrics("DejaVuSans.ttf", 30, FT_LOAD_FORCE_AUTOHINT));
  EXPECT_EQ(f.defHt, 30);
  // A font without a TrueType face has no other height to switch to.
  VestaFontBinDump bitmap;
  EXPECT_FALSE(bitmap.setFontHt(30));
}

TEST_F(DynFonts, AddedFacesShareRangesAndTakeThirtyTwoPixelMetrics)
{
  // Blocks 0 and 1 are identical, while block 2 adds the same serif face over another range. Equal
  // blocks must end up with the same range entries, and the differing one must get its own.
  load(CYR + CYR + "baseFontData{ baseFont:t=\"DejaVuSans.ttf\";"
                   " addFont{ addFont:t=\"DejaVuSerif.ttf\"; range:ip2=1008,1040; } }\n"
                   "font{ name:t=\"a\"; ht:i=20; baseFontData:i=0; }\nfont{ name:t=\"b\"; ht:i=20; baseFontData:i=1; }\n"
                   "font{ name:t=\"c\"; ht:i=20; baseFontData:i=2; }\n",
    1080);
  ASSERT_EQ(fonts.size(), 3u);
  EXPECT_EQ(fonts[0].wcRangeStart, fonts[1].wcRangeStart);
  EXPECT_EQ(fonts[0].wcRangeEnd, fonts[1].wcRangeEnd);
  EXPECT_EQ(fonts[0].wcRangeEnd - fonts[0].wcRangeStart, 2);
  EXPECT_NE(fonts[2].wcRangeStart, fonts[0].wcRangeStart);
  // The masks fit one bit for each 1024 characters: 1024 to 1279 lies wholly in the second such
  // block and sets bit 1, while 1008 to 1040 starts in the first and ends in the second, setting
  // bits 0 and 1.
  EXPECT_EQ(fonts[0].addFontMask, 0b10u);
  EXPECT_EQ(fonts[2].addFontMask, 0b11u);
  ASSERT_EQ(VestaFontBinDump::add_font.size(), 1u); // one record per distinct added face
  VestaFontBinDump &a = VestaFontBinDump::add_font[0];
  EXPECT_STREQ(a.name, "DejaVuSerif.ttf");
  // The added face has no heights listed until one is asked for. Until then its metrics are those
  // at 32 pixels, not at the 20 of the fonts that use it.
  EXPECT_TRUE(a.fontHt.empty());
  EXPECT_EQ(a.defHt, 32);
  EXPECT_TRUE(a.hresDynamic);
  const auto m32 = ft_metrics("DejaVuSerif.ttf", 32, FT_LOAD_FORCE_AUTOHINT);
  EXPECT_EQ(a.ascent, m32.ascent);
  EXPECT_EQ(a.capsHt, m32.capsHt);
  EXPECT_EQ(a.lineSpacing, m32.lineSpacing);
}

TEST_F(DynFonts, DescriptionErrorsSkipTheFontAndAMissingFaceFails)
{
  // The font nobase names no block, which is logged as -1, and far names block 3 where only 0 and
  // 1 exist, so both are dropped. The other two stay.
  load(BASE + "font{ name:t=\"nobase\"; ht:i=16; }\nfont{ name:t=\"far\"; ht:i=16; baseFontData:i=3; }\n"
              "baseFontData{ baseFont:t=\"NoSuchFace.ttf\"; }\nfont{ name:t=\"ok\"; ht:i=16; baseFontData:i=0; }\n"
              "font{ name:t=\"missing\"; ht:i=16; baseFontData:i=1; }\n",
    1080);
  ASSERT_EQ(fonts.size(), 2u);
  EXPECT_STREQ(fonts[0].name, "ok");
  EXPECT_TRUE(Capture::logged("font <nobase> names baseFontData -1"));
  EXPECT_TRUE(Capture::logged("failed to load font: " + std::string(DEJAVU) + "/NoSuchFace.ttf"));
  EXPECT_TRUE(Capture::checked("failed to load font '" + std::string(DEJAVU) + "/NoSuchFace.ttf'"));
  // The font whose face file cannot be opened keeps its place at index 1, and its face record
  // holds a curHt of -2. The failure is reported by a log line and a failed check, not by a fatal
  // error.
  EXPECT_EQ(ttf_rec(fonts[1].ttfIdx).curHt, -2);
  EXPECT_TRUE(Capture::fatals.empty());
}

TEST_F(DynFonts, OutOfOrderHeightTablesAndHeightsOutOfRangeNameTheirConditions)
{
  // Putting 1080 before 720 breaks the rising order the tables must keep. The check fails on
  // reading the second block, but loading goes on and the font still gets its 18 for this screen.
  load(BASE + "hRes.1080{ a{ ht:i=18; } }\nhRes.720{ a{ ht:i=12; } }\nfont{ name:t=\"a\"; baseFontData:i=0; }\n", 1080);
  EXPECT_TRUE(Capture::checked("hres.count() < 2 || (hres[hres.count()-2] < hres[hres.count()-1])|block hRes.720, prev hres=1080"))
    << (Capture::checks.empty() ? "(no check)" : Capture::checks[0]);
  ASSERT_EQ(fonts.size(), 1u);
  VestaFontBinDump &f = fonts[0];
  const size_t heights = f.fontHt.size();
  for (int h : {0, 16384, -20})
  {
    SCOPED_TRACE(h);
    // Cleared for each height, so that the count of 2 below means one failed check from
    // appendFontHt and one from setFontHt.
    Capture::checks.clear();
    EXPECT_EQ(f.appendFontHt(h), -1);
    EXPECT_FALSE(f.setFontHt(h));
    ASSERT_EQ(Capture::checks.size(), 2u);
    const std::string want = "ht && ht < 16384|ht=" + std::to_string(h) + " dfont.fontHt.count()=" + std::to_string(heights);
    EXPECT_EQ(Capture::checks[0], want);
    EXPECT_EQ(Capture::checks[1], want);
  }
  // A refused height must leave the font as it was, with no entry added and the default unchanged.
  EXPECT_EQ(f.fontHt.size(), heights);
  EXPECT_EQ(f.defHt, 18);
}

// Unequal per-height lists stop both calls; empty ones stop only setFontHt, as heights are added on use.
TEST_F(DynFonts, UnequalOrEmptyHeightListsNameTheCountCondition)
{
  // The check has no message, so the expected text ends in the bar that Capture puts after the
  // condition.
  const std::string counts = "dfont.fontHt.count() && dfont.fontHt.count()==dfont.fontGlyphs.count() && "
                             "dfont.fontHt.count()==dfont.fontMx.count()|";
  struct Case
  {
    const char *what;
    // Puts the three parallel lists, which must have one item for each height, into the shape
    // under test.
    void (*shape)(VestaFontBinDump &);
    bool appends;
  };
  const Case cases[] = {
    {"one metrics record too many", [](VestaFontBinDump &d) { d.fontMx.push_back(d.fontMx[0]); }, false},
    {"one glyph list too few", [](VestaFontBinDump &d) { d.fontGlyphs.pop_back(); }, false},
    {"no heights at all", [](VestaFontBinDump &d) { d.fontGlyphs.clear(), d.fontHt.clear(), d.fontMx.clear(); }, true},
  };
  // Each case gets a font of its own, since its lists are altered.
  std::string text = BASE;
  for (size_t i = 0; i < std::size(cases); i++)
    text += "font{ name:t=\"f" + std::to_string(i) + "\"; ht:i=18; baseFontData:i=0; }\n";
  load(text, 1080);
  ASSERT_EQ(fonts.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++)
  {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    VestaFontBinDump &d = fonts[i];
    ASSERT_EQ(d.fontHt.size(), 1u);
    ASSERT_TRUE(d.fontGlyphs[0].empty()); // no glyph blocks yet: the lists can be cut without freeing any
    c.shape(d);
    const size_t ht = d.fontHt.size(), gl = d.fontGlyphs.size(), mx = d.fontMx.size();
    Capture::checks.clear();
    EXPECT_FALSE(d.setFontHt(20));
    ASSERT_EQ(Capture::checks.size(), 1u);
    EXPECT_EQ(Capture::checks[0], counts);
    EXPECT_EQ(d.ht, 18); // entry 0's metrics are not touched
    Capture::checks.clear();
    // Three empty lists still agree in length, so appendFontHt accepts them and height 20 becomes
    // entry 0, after which setFontHt works again. Lists of unequal length are refused, and none of
    // them may grow.
    if (c.appends)
    {
      EXPECT_EQ(d.appendFontHt(20), 0);
      EXPECT_TRUE(Capture::checks.empty()) << Capture::checks[0];
      EXPECT_EQ(d.fontHt.size(), 1u);
      EXPECT_EQ(d.fontMx.size(), 1u);
      EXPECT_EQ(d.fontGlyphs.size(), 1u);
      EXPECT_TRUE(d.setFontHt(20));
      EXPECT_EQ(d.ht, 20);
    }
    else
    {
      EXPECT_EQ(d.appendFontHt(20), -1);
      ASSERT_EQ(Capture::checks.size(), 1u);
      EXPECT_EQ(Capture::checks[0], counts);
      EXPECT_EQ(d.fontHt.size(), ht);
      EXPECT_EQ(d.fontGlyphs.size(), gl);
      EXPECT_EQ(d.fontMx.size(), mx);
    }
    if (d.fontMx.size() > d.fontHt.size()) d.fontMx.pop_back(); // leave it whole for the unloading
    if (d.fontGlyphs.size() < d.fontHt.size()) d.fontGlyphs.emplace_back();
  }
}

TEST_F(DynFonts, LoadingReservesTheStringBoxCacheAndLogsItsRoom)
{
  load(BASE + "font{ name:t=\"a\"; ht:i=16; baseFontData:i=0; }\n", 1080);
  EXPECT_TRUE(Capture::logged("strboxcache::priCache.bb.totalcount()=2048"));
}

// --- shaping and measuring

namespace
{
// HarfBuzz alone over its own FreeType face, with the flags, script, language and direction of the fonts.
struct HbOracle
{
  FT_Library lib;
  FT_Face face;
  hb_font_t *font;
  hb_buffer_t *buf;
  HbOracle(const char *file, int h, int flags = FT_LOAD_FORCE_AUTOHINT)
  {
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, (std::string(DEJAVU) + "/" + file).c_str(), 0, &face);
    // The size has to be set before the HarfBuzz font is made, since that font takes its scale
    // from the face at that moment.
    FT_Set_Pixel_Sizes(face, 0, h);
    // This form takes a reference of its own on the face, so the destructor releases both the font
    // and the face.
    font = hb_ft_font_create_referenced(face);
    hb_ft_font_set_load_flags(font, flags);
    buf = hb_buffer_create();
  }
  ~HbOracle()
  {
    hb_buffer_destroy(buf);
    hb_font_destroy(font);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
  void shape(const std::u32string &s)
  {
    // A reset also drops direction, script and language, so they are set again for each text.
    hb_buffer_reset(buf);
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, HB_SCRIPT_LATIN);
    hb_buffer_set_language(buf, hb_language_from_string("ru", -1));
    hb_buffer_add_utf32(buf, (const uint32_t *)s.data(), (int)s.size(), 0, (int)s.size());
    hb_shape(font, buf, nullptr, 0);
  }
  // The sum is in 1/64 of a pixel and unrounded, so callers can scale it or add several runs
  // before they round once.
  int64_t advance(const std::u32string &s)
  {
    shape(s);
    unsigned n;
    hb_glyph_position_t *p = hb_buffer_get_glyph_positions(buf, &n);
    int64_t x = 0;
    for (unsigned i = 0; i < n; i++) x += p[i].x_advance;
    return x;
  }
  std::vector<uint32_t> glyphs(const std::u32string &s)
  {
    shape(s);
    unsigned n;
    hb_glyph_info_t *g = hb_buffer_get_glyph_infos(buf, &n);
    std::vector<uint32_t> out;
    // After shaping, codepoint holds the glyph's index in the face and no longer the character.
    for (unsigned i = 0; i < n; i++) out.push_back(g[i].codepoint);
    return out;
  }
};

// wchar_t has 32 bits on Linux, so each character stays one element, even U+1F600.
std::wstring W(const std::u32string &s) { return std::wstring(s.begin(), s.end()); }

// hb-shape's glyph ids for the text at the default FreeType functions.
std::vector<uint32_t> hb_shape_cli(const char *file, const std::u32string &s)
{
  std::string utf8;
  for (char32_t c : s)
  {
    // One to three bytes are written, which is enough below U+10000: U+0411 gives D0 91.
    if (c < 0x80) utf8 += char(c);
    else if (c < 0x800) utf8 += char(0xC0 | (c >> 6)), utf8 += char(0x80 | (c & 0x3F));
    else utf8 += char(0xE0 | (c >> 12)), utf8 += char(0x80 | ((c >> 6) & 0x3F)), utf8 += char(0x80 | (c & 0x3F));
  }
  const std::string cmd = std::string("hb-shape --script=latn --language=ru --direction=ltr --font-funcs=ft "
                                      "--no-glyph-names --no-positions --no-clusters '") +
                          DEJAVU + "/" + file + "' '" + utf8 + "' 2>/dev/null";
  std::vector<uint32_t> out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[4096] = "";
  // The tool prints the ids on one line, as in [36|57|36]. Splitting at brackets, bars and the
  // newline leaves the numbers; no output gives an empty list.
  if (fgets(line, sizeof(line), p))
    for (char *t = strtok(line, "[|]\n"); t; t = strtok(nullptr, "[|]\n")) out.push_back(strtoul(t, nullptr, 10));
  pclose(p);
  return out;
}
} // namespace

TEST_F(DynFonts, ShapedGlyphsAndWidthsEqualHarfBuzzAlone)
{
  load(BASE + "font{ name:t=\"a\"; ht:i=16; baseFontData:i=0; }\n", 1080);
  ASSERT_EQ(fonts.size(), 1u);
  VestaFontBinDump &f = fonts[0];
  const std::u32string texts[] = {U"Hello, World", U"AVATAR fi ffl", U"Съешь же ещё этих мягких булок",
                                  U"Mixed Латиница и кириллица 123", U"", U"WAV Tj"};
  // The command line tool is a second reference that may not be installed; the comparison with the
  // library is made either way.
  const bool haveCli = system("hb-shape --version >/dev/null 2>&1") == 0;
  for (int h : {12, 16, 24, 48})
    for (const auto &t : texts)
    {
      SCOPED_TRACE(h);
      HbOracle o("DejaVuSans.ttf", h);
      const std::wstring w = W(t);
      BBox2 box;
      const float width = f.dynfont_compute_str_width_u(h, w.c_str(), (int)w.size(), 1.f, 0, box);
      // Adding a half before the floor rounds to the nearest pixel: 1000 units are 15.625 pixels
      // and give 16.
      EXPECT_EQ(width, floorf(o.advance(t) / 64.f + 0.5f));
      // The top of the box is the ascent of the default height scaled to h, not the ascent
      // recorded for h. At 24 with a default of 16 it is 1.5 times f.ascent, rounded, and negative
      // because it lies above the baseline.
      EXPECT_EQ(box[0].y, -floorf(f.ascent * float(h) / f.defHt + 0.5f));

      // The glyph infos belong to this buffer, so the ids are copied out before dynfont_str_done
      // gives it back.
      hb_buffer_t *b = VestaFontBinDump::dynfont_str_begin();
      int hi = -1;
      // Shapes the text into the buffer, measures its glyphs and reports in hi which entry of
      // fontHt stands for h.
      f.dynfont_prepare_str(b, h, w.c_str(), (int)w.size(), &hi);
      unsigned n;
      hb_glyph_info_t *gi = hb_buffer_get_glyph_infos(b, &n);
      std::vector<uint32_t> ids;
      for (unsigned i = 0; i < n; i++) ids.push_back(gi[i].codepoint);
      ASSERT_GE(hi, 0);
      EXPECT_EQ(f.fontHt[hi], h);
      for (uint32_t id : ids)
      {
        // Glyph places are kept in blocks of 256 by glyph id: id 0x123 is item 0x23 of block 1.
        const auto &pl = f.fontGlyphs[hi][id >> 8][id & 0xFF];
        EXPECT_NE(pl.state(), VestaFontBinDump::GlyphPlace::ST_NOT_MEASURED);
        hb_glyph_extents_t e;
        ASSERT_TRUE(hb_font_get_glyph_extents(o.font, id, &e));
        if (pl.state() == VestaFontBinDump::GlyphPlace::ST_MEASURED)
        {
          // Extents are in 1/64 of a pixel, and the height is negative as it runs down from the
          // top edge. Both sizes are rounded up to whole pixels and get one more: a width of 600
          // gives 663 / 64 = 10, then 11.
          EXPECT_EQ(pl.x1, (e.width + 63) / 64 + 1);
          EXPECT_EQ(pl.y1, (63 - e.height) / 64 + 1);
        }
      }
      VestaFontBinDump::dynfont_str_done(b);
      EXPECT_EQ(ids, o.glyphs(t));
      if (haveCli && h == 16 && !t.empty())
      {
        EXPECT_EQ(ids, hb_shape_cli("DejaVuSans.ttf", t));
      }
    }
}

// A bitmap font's glyph group opens the face first, for rasterising only; a TrueType font over the same
// file must still shape with it.
TEST_F(DynFonts, AFaceOpenedFirstForAGlyphGroupStillShapesText)
{
  std::ifstream in(font_test::file("v6.bin"), std::ios::binary); // groups: DejaVuSans.ttf at 16 px
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(bytes.empty());
  std::vector<VestaFontBinDump> bitmap;
  {
    InPlaceMemLoadCB crd(bytes.data(), (int)bytes.size());
    VestaFontBinDump::loadFontsStream(crd, bitmap, "grp", false);
  }
  ASSERT_FALSE(bitmap.empty());
  BBox2 gbox;
  EXPECT_GT(bitmap[0].compute_str_width_u(L"\x416", 1, 1.f, gbox), 0); // U+0416 is a glyph of group 1
  ASSERT_GE(ttfNames.getNameId("DejaVuSans.ttf"), 0);
  // This reference is taken before the TrueType font is loaded and checked again afterwards: the
  // load must reuse this record and add a HarfBuzz font to it.
  VestaFreeTypeFontRec &r = ttf_rec(ttfNames.getNameId("DejaVuSans.ttf"));
  ASSERT_NE(r.face, nullptr);

  load(BASE + "font{ name:t=\"a\"; ht:i=20; baseFontData:i=0; }\n", 1080);
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_NE(r.hbFont, nullptr);
  for (float scale : {1.f, 1.5f, 0.5f})
  {
    SCOPED_TRACE(scale);
    HbOracle o("DejaVuSans.ttf", 20);
    BBox2 box;
    const float width = fonts[0].dynfont_compute_str_width_u(20, L"Width", 5, scale, 0, box);
    // The sum shaped at height 20 is scaled and then rounded once; the text is not shaped afresh
    // at 30 or 10.
    EXPECT_EQ(width, floorf(o.advance(U"Width") * scale / 64.f + 0.5f));
    EXPECT_GT(width, 0);
  }
  for (auto &f : bitmap) f.clear();
}

TEST_F(DynFonts, RunsSplitByAddedFaceWithTheScaledHeight)
{
  load(CYR + "font{ name:t=\"a\"; ht:i=20; baseFontData:i=0; }\n", 1080);
  ASSERT_EQ(fonts.size(), 1u);
  VestaFontBinDump &f = fonts[0];
  const std::wstring s = W(U"A\u0411\u0412B\U0001F600");
  int h = 20, len = 0;
  // The call returns the font for the run at the start of the text, puts the run's length in len,
  // and rewrites h to the height that font is to be used at.
  EXPECT_EQ(f.get_next_segment(s.c_str(), 5, h, len), &f);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(h, 20);
  EXPECT_EQ(f.get_next_segment(s.c_str() + 1, 4, h, len), &VestaFontBinDump::add_font[0]);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(h, 18); // floor(0.9 * 20 + 0.5)
  // h now holds the serif face's 18, so it has to be put back before the next call, or 0.9 would
  // be applied to 18.
  h = 20;
  // Only one character is offered, so the run ends there although the next one belongs to the same
  // face.
  EXPECT_EQ(f.get_next_segment(s.c_str() + 1, 1, h, len), &VestaFontBinDump::add_font[0]);
  EXPECT_EQ(len, 1);
  // Characters past U+FFFF stay with the base face.
  h = 20;
  EXPECT_EQ(f.get_next_segment(s.c_str() + 3, 2, h, len), &f);
  EXPECT_EQ(len, 2);

  // Two runs measure as their faces shape them.
  BBox2 box;
  const float w = f.dynfont_compute_str_width_u(20, s.c_str(), 3, 1.f, 0, box);
  HbOracle base("DejaVuSans.ttf", 20), serif("DejaVuSerif.ttf", 18);
  // Both runs are added in 1/64 of a pixel and rounded together; rounding each alone could differ
  // by a pixel.
  EXPECT_EQ(w, floorf((base.advance(U"A") + serif.advance(U"\u0411\u0412")) / 64.f + 0.5f));
}

TEST_F(DynFonts, SpacingIsCountedBetweenAdjacentGlyphsAcrossRuns)
{
  // The second font takes the range from the very same face, so its text is split into runs while
  // the glyphs stay the same.
  load(BASE + "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; addFont{ addFont:t=\"DejaVuSans.ttf\"; range:ip2=1024,1279; } }\n"
              "font{ name:t=\"one\"; ht:i=20; baseFontData:i=0; }\nfont{ name:t=\"two\"; ht:i=20; baseFontData:i=1; }\n",
    1080);
  ASSERT_EQ(fonts.size(), 2u);
  const std::wstring s = W(U"AB\u0411\u0412\u0413");
  BBox2 b0, b2;
  // One run of 5 glyphs and runs of 2 + 3 glyphs both add 4 spacings.
  for (VestaFontBinDump *f : {&fonts[0], &fonts[1]})
  {
    const float w0 = f->dynfont_compute_str_width_u(20, s.c_str(), 5, 1.f, 0, b0);
    const float w2 = f->dynfont_compute_str_width_u(20, s.c_str(), 5, 1.f, 2, b2);
    EXPECT_EQ(w2 - w0, 8.f) << f->name;
  }
  const std::wstring one = L"A";
  // A single glyph has no neighbour, so a spacing of 5 must add nothing.
  EXPECT_EQ(fonts[1].dynfont_compute_str_width_u(20, one.c_str(), 1, 1.f, 5, b0),
    fonts[1].dynfont_compute_str_width_u(20, one.c_str(), 1, 1.f, 0, b2));
}

TEST_F(DynFonts, FittingKeepsAHeadEndingAfterTheBreakCharacterInBothForms)
{
  load(BASE + "font{ name:t=\"a\"; ht:i=16; baseFontData:i=0; }\n", 1080);
  VestaFontBinDump &f = fonts[0];
  const std::wstring s = L"hello world";
  BBox2 whole, head;
  f.dynfont_compute_str_width_u(16, s.c_str(), 11, 1.f, 0, whole);
  f.dynfont_compute_str_width_u(16, s.c_str(), 6, 1.f, 0, head); // "hello "
  const float maxW = whole[1].x - 3;                            // "hello wor" fits, the word does not
  int start = -1, count = -1;
  // The limit falls inside the second word, so the head goes back to just after the space and
  // keeps 6 characters.
  BBox2 b1 = f.dynfont_compute_str_width_u_ex1(16, s.c_str(), 11, 1.f, 0, 0, maxW, true, L" ", 0, start, count);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(b1[1].x, head[1].x);
  // The second form takes its arguments in another order and must make the same cut.
  BBox2 b2 = f.dynfont_compute_str_width_u_ex2(16, s.c_str(), 11, 1.f, 0, true, maxW, L" ", 0, start, count);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(b2[1].x, head[1].x);

  // Without break characters the head stops at the last glyph that fits.
  b1 = f.dynfont_compute_str_width_u_ex1(16, s.c_str(), 11, 1.f, 0, 0, maxW, true, nullptr, 0, start, count);
  BBox2 b9;
  // The returned count is measured again on its own, to prove that a head of that length really
  // fits.
  f.dynfont_compute_str_width_u(16, s.c_str(), count, 1.f, 0, b9);
  EXPECT_GE(count, 9);
  EXPECT_LE(b9[1].x, maxW);
  // A tail without break characters.
  b1 = f.dynfont_compute_str_width_u_ex1(16, s.c_str(), 11, 1.f, 0, 0, head[1].x, false, nullptr, 0, start, count);
  // A tail has to reach the end of the string, so start and count add up to 11 and the limit can
  // only move the start.
  EXPECT_EQ(start + count, 11);
  EXPECT_LE(b1[1].x, head[1].x);
  EXPECT_GT(count, 0);

  // What fits is kept whole by both.
  for (bool keepHead : {true, false})
  {
    // The limit equals the full width exactly, which still counts as fitting, so the break
    // character is not used whichever end is to be kept.
    b1 = f.dynfont_compute_str_width_u_ex1(16, s.c_str(), 11, 1.f, 0, 0, whole[1].x, keepHead, L" ", 0, start, count);
    EXPECT_EQ(count, 11);
    EXPECT_EQ(b1[1].x, whole[1].x);
    b2 = f.dynfont_compute_str_width_u_ex2(16, s.c_str(), 11, 1.f, 0, keepHead, whole[1].x, L" ", 0, start, count);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(count, 11);
    EXPECT_EQ(b2[1].x, whole[1].x);
  }
}

TEST_F(DynFonts, FourThreadsMeasureWhileTheMainThreadAddsHeights)
{
  load(CYR + "font{ name:t=\"a\"; ht:i=16; baseFontData:i=0; }\n", 1080);
  VestaFontBinDump &f = fonts[0];
  const std::wstring s = W(U"Threads Потоки measure");
  BBox2 ref;
  // Measured before any thread starts; each thread must get this same value while heights are
  // being added around it.
  const float expect16 = f.dynfont_compute_str_width_u(16, s.c_str(), (int)s.size(), 1.f, 0, ref);
  // The threads only count mismatches, and the main thread checks the total once they have ended.
  std::atomic<int> bad{0};
  std::vector<std::thread> th;
  for (int t = 0; t < 4; t++)
    th.emplace_back([&, t] {
      for (int r = 0; r < 150; r++)
      {
        BBox2 b;
        // Heights run from 10 to 39 and are shifted by the thread's number, so the threads ask for
        // the same new heights at nearly the same time.
        const int h = 10 + (r + t) % 30;
        f.dynfont_compute_str_width_u(h, s.c_str(), (int)s.size(), 1.f, 0, b);
        if (f.dynfont_compute_str_width_u(16, s.c_str(), (int)s.size(), 1.f, 0, b) != expect16) bad++;
        const auto *mx = f.getFontMx(h);
        if (!mx || mx->ascent <= 0) bad++;
        hb_buffer_t *buf = VestaFontBinDump::dynfont_str_begin();
        int hi;
        f.dynfont_prepare_str(buf, h, s.c_str(), (int)s.size(), &hi);
        VestaFontBinDump::dynfont_str_done(buf);
      }
    });
  for (int r = 0; r < 100; r++)
  {
    // The main thread adds 40 to 59, which no other thread asks for, so the list grows from both
    // sides at once.
    f.getFontMx(40 + r % 20);
    hb_buffer_t *buf = VestaFontBinDump::dynfont_str_begin();
    int hi;
    f.dynfont_prepare_str(buf, 40 + r % 20, s.c_str(), (int)s.size(), &hi);
    VestaFontBinDump::dynfont_str_done(buf);
  }
  // The list of heights is read only after all threads have ended, when nothing can add to it any
  // more.
  for (auto &t : th) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Every height was added once.
  std::vector<int16_t> hts = f.fontHt;
  // Sorting brings equal heights together, where unique finds them; a height added by two threads
  // at once would make it return less than the end.
  std::sort(hts.begin(), hts.end());
  EXPECT_EQ(std::unique(hts.begin(), hts.end()), hts.end());
}
