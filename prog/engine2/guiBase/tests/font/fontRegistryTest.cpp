// The font registry from settings blocks at several screen sizes: files and descriptions, ranges and
// aliases, the width cap, staging texture sizes, names, contexts and metrics; bitmap string widths.
#include "fontTestSupport.h"
#include "font.h"

#include <ioSys/dataBlock.h>
#include <osApiWrappers/basePath.h>

#include <stdio.h>
#include <unistd.h>
#include <fstream>

using font_test::Capture;
using font_test::file;
using namespace StdGuiRender;

namespace
{
// Both values are read by the hook installed in SetUp at each call, so a test can change them
// between two init calls and load the same settings for another screen.
int scr_w = 1920, scr_h = 1080;

struct Registry : ::testing::Test
{
  // As a fixture member it is built before SetUp and destroyed after TearDown, so messages from
  // loading and from closing the fonts are both recorded.
  Capture cap;
  char oldDir[1024] = "";
  void SetUp() override
  {
    ASSERT_NE(getcwd(oldDir, sizeof(oldDir)), nullptr);
    ASSERT_EQ(chdir(font_test::files().c_str()), 0);
    vd_add_base_path("./"); // relative names as the launcher's are: against the working folder
    font_internal::screen_size_hook = [](int &w, int &h) { w = scr_w, h = scr_h; };
    scr_w = 1920, scr_h = 1080;
    // The two names differ only in case and the heights are 14 and 18, so a lookup that folded
    // case would give itself away by the wrong height.
    std::ofstream(file("dyn.dynFont.blk"))
      << "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\n"
         "font{ name:t=\"Small\"; ht:i=14; baseFontData:i=0; }\nfont{ name:t=\"small\"; ht:i=18; baseFontData:i=0; }\n";
  }
  // Fonts are closed while the hook, the base path and the working folder are still those they
  // were loaded under; only then is SetUp undone.
  void TearDown() override
  {
    close_fonts();
    font_internal::screen_size_hook = nullptr;
    vd_remove_base_path("./");
    EXPECT_EQ(chdir(oldDir), 0);
  }
  // A failed assertion returns only from this helper: text that does not parse leaves init_fonts
  // uncalled while the calling test goes on.
  void init(const std::string &text)
  {
    DataBlock blk;
    ASSERT_TRUE(blk.loadText(text.c_str(), (int)text.size(), "fonts.blk"));
    init_fonts(blk);
  }
  // The block is returned without its closing brace, so callers can append keys or a nested block
  // before they close it. One name, v5, gives: fontbins{ font:t="v5";
  static std::string bins(std::initializer_list<const char *> names)
  {
    std::string s = "fontbins{";
    for (const char *n : names) s += std::string(" font:t=\"") + n + "\";";
    return s;
  }
};
} // namespace

TEST_F(Registry, WithoutFontbinsTheSystemFileLoadsReachableByIdOnly)
{
  // The subfolder gets a copy of v5.bin as gui/system.bin, and the test loads from inside it, so
  // that relative path must lead to the two fonts counted below.
  ASSERT_EQ(system(("mkdir -p '" + file("sys/gui") + "' && cp '" + file("v5.bin") + "' '" + file("sys/gui/system.bin") + "'").c_str()), 0);
  ASSERT_EQ(chdir("sys"), 0);
  init("refHRes:i=0;");
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_EQ(get_fonts_count(), 2);
  for (const char *n : {"sample", "second", "gui/system", ""}) EXPECT_EQ(get_font_id(n), -1) << n;
  ASSERT_NE(get_font(0), nullptr);
  EXPECT_STREQ(get_font_name(0), "sample");
  // With two fonts the valid ids are 0 and 1; one past the end and a negative id both give null.
  EXPECT_EQ(get_font(2), nullptr);
  EXPECT_EQ(get_font(-1), nullptr);
  EXPECT_EQ(get_font_name(-1), nullptr);
}

TEST_F(Registry, OutOfRangeEntriesGiveTheirAliasesWhichWinOverRootAliases)
{
  // A height of 1080 lies above the range 0 to 720, so aliasForHigherRes applies and small leads
  // to second. The block for lower screens names a font that does not exist and the root alias
  // names sample, so a wrong choice would show as another id.
  init(bins({"v5", "v6"}) + " v6" +
       "{ hResRange:ip2=0,720; aliasForHigherRes{ small:t=\"second\"; } aliasForLowerRes{ small:t=\"nothing\"; } } }"
       " alias{ small:t=\"sample\"; big:t=\"sample\"; }");
  EXPECT_EQ(get_fonts_count(), 2); // v6 was skipped
  EXPECT_EQ(get_font_id("small"), 1);
  EXPECT_EQ(get_font_id("big"), 0);
  EXPECT_TRUE(Capture::logged("skip loading v6 due to hRes=1080 is out of range [0,720], will use 1 aliases instead"));
  EXPECT_TRUE(Capture::logged("alias <small> to font_id=1 (second)"));
  EXPECT_TRUE(Capture::logged("---"));
  EXPECT_STREQ(get_font_name(get_font_id("small")), "second"); // aliases are never returned as names
}

TEST_F(Registry, ScreenWidthCapChoosesTheFontHeight)
{
  struct Case
  {
    int w, h;
    const char *settings;
    const char *font;
  } cases[] = {
    {5760, 1080, "fontSizeByWidthCap:r=0.5;", "h480"},                              // 1920 * 0.5 = 960
    {5760, 1080, "fontSizeByWidthCap:r=0.5; minFontSizeByWidthCap:i=1000;", "h1050"}, // cap below the minimum
    {5760, 1080, "", "h1050"},                                                      // no cap key
    {1280, 1080, "fontSizeByWidthCap:r=1.0;", "h1050"},                             // 1280 >= 1080
    {1000, 1080, "fontSizeByWidthCap:r=1.0;", "h1024"},                             // 1000 is nearest to 1024
  };
  // Each row loads the same entry, so only the screen size and the cap keys can change which font
  // is chosen.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.settings);
    scr_w = c.w, scr_h = c.h;
    init(std::string(c.settings) + bins({"near/B"}) + "}");
    ASSERT_EQ(get_fonts_count(), 1);
    EXPECT_STREQ(get_font_name(0), c.font);
    close_fonts();
  }
}

TEST_F(Registry, StagingTextureSizeFollowsTheReferenceHeight)
{
  // At 1080 over 720 the size grows by 1.5: 512 by 128 becomes 768 by 192, yet a height of 256
  // stays 256 instead of reaching 384. A reference height above the screen's does not shrink
  // anything, and without one even 500 by 100 is left unrounded.
  struct Case
  {
    const char *settings;
    int w, h;
  } cases[] = {
    {"refHRes:i=720; genSysTexSz:ip2=512,128;", 768, 192},
    {"refHRes:i=720; genSysTexSz:ip2=512,256;", 768, 256},
    {"refHRes:i=1440; genSysTexSz:ip2=512,128;", 512, 128},
    {"genSysTexSz:ip2=500,100;", 500, 100},
    {"refHRes:i=720;", 384, 256},
    {"refHRes:i=700; genSysTexSz:ip2=100,60;", 160, 96}, // 154 and 92 rounded up to 32
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.settings);
    init(std::string(c.settings) + bins({"v5"}) + "}");
    EXPECT_EQ(font_internal::gen_sys_tex.width, c.w);
    EXPECT_EQ(font_internal::gen_sys_tex.height, c.h);
    EXPECT_EQ(font_internal::gen_sys_tex.fmt, 0x12000000u);
    close_fonts();
  }
}

TEST_F(Registry, DuplicatesKeepTheFirstAndAliasChainsResolveInOrder)
{
  // Loading v5 twice gives ids 0 to 3, where 2 and 3 repeat names already taken. Aliases resolve
  // in the order written: b finds a, added just before it, while d asks for c one step too early
  // and stays unknown.
  init(bins({"v5", "v5"}) + "} alias{ a:t=\"sample\"; b:t=\"a\"; d:t=\"c\"; c:t=\"second\"; }");
  EXPECT_EQ(get_fonts_count(), 4);
  EXPECT_EQ(get_font_id("sample"), 0);
  EXPECT_TRUE(Capture::logged("duplicate font name \"sample\": id=2 and id=0(used)"));
  EXPECT_EQ(get_font_id("b"), 0);
  EXPECT_EQ(get_font_id("d"), -1);
  EXPECT_EQ(get_font_id("c"), 1);
  EXPECT_TRUE(Capture::logged("cannot alias virtual name <d> to non-existing font <c>"));
  int n = 0;
  const FontListEntry *list = get_fonts_list(n);
  ASSERT_EQ(n, 5); // a, b, c, sample, second: aliases included, sorted
  const char *names[] = {"a", "b", "c", "sample", "second"};
  // Three entries share id 0. The failed d and the repeated names of ids 2 and 3 do not appear.
  const int64_t ids[] = {0, 0, 1, 0, 1};
  for (int i = 0; i < n; i++)
  {
    EXPECT_STREQ(list[i].name, names[i]);
    EXPECT_EQ(list[i].id, ids[i]);
  }
}

TEST_F(Registry, TrueTypeDescriptionsNamesAreCaseSensitiveAndContextsMeasure)
{
  // The dyn entry comes first, so its two fonts take ids 0 and 1 ahead of those of v5.
  init("dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=2; }" + bins({"dyn", "v5"}) + "}");
  ASSERT_EQ(get_fonts_count(), 4);
  const int big = get_font_id("Small"), small = get_font_id("small"), bmp = get_font_id("sample");
  EXPECT_EQ(big, 0);
  EXPECT_EQ(small, 1);
  EXPECT_EQ(get_font_id("SMALL"), -1);
  EXPECT_EQ(font_internal::dynFontTex.size(), 2u);
  EXPECT_EQ(get_def_font_ht(small), 18);
  EXPECT_EQ(get_initial_font_ht(small), 18);
  EXPECT_EQ(get_def_font_ht(bmp), 20);
  // A bitmap font has one fixed height and an unknown id has none, so both requests are refused.
  EXPECT_FALSE(set_def_font_ht(bmp, 30));
  EXPECT_FALSE(set_def_font_ht(-1, 30));
  // Only the default height moves to 22; the initial one goes on reporting the 18 from the
  // description.
  EXPECT_TRUE(set_def_font_ht(small, 22));
  EXPECT_EQ(get_def_font_ht(small), 22);
  EXPECT_EQ(get_initial_font_ht(small), 18);

  StdGuiFontContext ctx;
  // The bitmap font does not take the requested height of 30, so the context reports 0, while a
  // negative spacing is kept as given.
  EXPECT_TRUE(get_font_context(ctx, bmp, -3, 7, 30));
  EXPECT_EQ(ctx.fontHt(), 0);
  EXPECT_EQ(ctx.spacing(), -3);
  EXPECT_EQ(ctx.monoW(), 7);
  EXPECT_EQ(get_font_cell_size(ctx), Point2(5, 15));
  EXPECT_EQ(get_font_descent(ctx), 5);
  EXPECT_EQ(get_font_caps_ht(ctx), 12);
  EXPECT_EQ(get_font_line_spacing(ctx), 22.f);

  EXPECT_TRUE(get_font_context(ctx, small, 0, 0, 30));
  EXPECT_EQ(ctx.fontHt(), 30);
  // The expected values come from the font's own record for height 30, which shows that the
  // context measures at its own height and not at the default of 22.
  const auto *mx = get_font(small)->getFontMx(30);
  ASSERT_NE(mx, nullptr);
  EXPECT_EQ(get_font_cell_size(ctx), Point2(mx->spaceWd, mx->ascent));
  EXPECT_GT(get_font_descent(ctx), 0);
  EXPECT_EQ(get_font_ascent(ctx), mx->ascent);

  // For an unknown id the call fails but still fills the context: the font is null, the spacing is
  // stored, and the metric calls fall back to a cell of 1 by 1 and zero heights.
  EXPECT_FALSE(get_font_context(ctx, -1, 2, 0, 0));
  EXPECT_EQ(ctx.font, nullptr);
  EXPECT_EQ(ctx.spacing(), 2);
  EXPECT_EQ(get_font_cell_size(ctx), Point2(1, 1));
  EXPECT_EQ(get_font_caps_ht(ctx), 0);
  EXPECT_EQ(get_font_descent(ctx), 0);
  EXPECT_FALSE(is_font_dynamic(-1));
}

TEST_F(Registry, EntriesWithoutFontsEndInNoFontsFound)
{
  init(bins({"zero"}) + "}");
  // The handler in Capture records the fatal error and returns, which lets the test go on and look
  // at it.
  ASSERT_EQ(Capture::fatals.size(), 1u);
  EXPECT_EQ(Capture::fatals[0], "No fonts found.");
}

TEST_F(Registry, LargeFilesAreFetchedThroughTheRegistry)
{
  init(bins({"big"}) + "}");
  ASSERT_EQ(get_fonts_count(), 2);
  // A null dumpData means that this font's data has not been fetched yet. Asking about font 1
  // fetches that font alone, so font 0 is still null at the end.
  EXPECT_EQ(font_internal::registry_fonts()[1].dumpData, nullptr);
  EXPECT_FALSE(is_font_dynamic(1)); // fetches too
  EXPECT_NE(font_internal::registry_fonts()[1].dumpData, nullptr);
  EXPECT_TRUE(Capture::logged("fetched font big1"));
  EXPECT_EQ(font_internal::registry_fonts()[0].dumpData, nullptr);
}

TEST_F(Registry, BitmapWidthsSkipControlCharactersAndFollowKerning)
{
  init(bins({"v5"}) + "}");
  VestaFontBinDump *f = get_font(0);
  ASSERT_NE(f, nullptr);
  // A advances by 11 and V by 10, and the pair A-V takes 2 off the first. Scale 2 doubles each
  // part, giving 18 and 20.
  struct Case
  {
    const wchar_t *s;
    int len;
    float scale;
    int width;
  } cases[] = {
    {L"AV", -1, 1.f, 9 + 10}, // kerning A-V
    {L"A\tV", -1, 1.f, 11 + 10}, // the tab has no advance, and A's next character is the tab
    {L"AW", -1, 1.f, 11 + 9},  // 0x7FFF pair, W shows glyph 0
    {L"AV", 1, 1.f, 11},       // the length ends the string: A has no next character
    {L"AV", -1, 2.f, 18 + 20},
    {L"", -1, 1.f, 0},
    {L"AV", 0, 1.f, 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.s)) + " " + std::to_string(c.len));
    BBox2 box;
    EXPECT_EQ(f->compute_str_width_u(c.s, c.len, c.scale, box), c.width);
    // Text without any advance has to leave the box empty, not reduced to a point at the pen.
    if (!c.width)
    {
      EXPECT_TRUE(box.isempty());
    }
  }
  BBox2 a, b;
  f->compute_str_width_u(L"A", -1, 1.f, a);
  // Tabs on either side neither move the pen nor widen the box, so it must equal that of the bare
  // letter.
  f->compute_str_width_u(L"\tA\t", -1, 1.f, b);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
  EXPECT_EQ(a[0], Point2(1, -13)); // originX + x0, originY + y0
  EXPECT_EQ(a[1], Point2(11, -1));
  // The space's box runs from the pen to its advance on the baseline.
  BBox2 sp;
  // The advances 11 and 5 make 16. The letter's own box ends at 11, so the right edge at 16 comes
  // from the space.
  EXPECT_EQ(f->compute_str_width_u(L"A ", -1, 1.f, sp), 16);
  EXPECT_EQ(sp[1], Point2(16, 0));
  f->compute_str_width_u(L" ", -1, 1.f, sp);
  EXPECT_EQ(sp[0], Point2(0, 0));
  EXPECT_EQ(sp[1], Point2(5, 0));
}
