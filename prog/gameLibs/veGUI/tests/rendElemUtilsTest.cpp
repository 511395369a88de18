// Render-element drawing and text utilities: picture modes and frames as recorded GUI calls, the text cache
// over frames and atlas resets, offsets, fitting and placing, keywords, font blending and culling.
#include "layoutFixture.h"
#include "support/recordingGuiRender.h"
#include <vestaTest/checkCapture.h>
#include <veGUI/rendElemUtils.h>
#include <baseUtil/vestaSafeArg.h>
#include <ioSys/dataBlock.h>
#include <gui/ves_font.h>
#include <kernel/vestaLog.h>

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

using namespace vegui;
using namespace vegui_test;

namespace
{
// Checks drawing and text helpers against exact expectations: draw calls go to a recording
// renderer and come back as text lines, which are compared in order. The first fixture puts that
// renderer in place for one test and gives back the global pattern size afterwards, so a test may
// change the scale freely. Keyword, blend and offset tests compare returned numbers instead, with
// the offset fixture also collecting log lines to count warnings. The last fixture loads one real
// font for its whole suite, because widths and descents need glyph data. Tests that change global
// state in the middle put it back themselves or through their fixture.
struct GuiRec : testing::Test
{
  // Declared before the renderer that holds its address, so it is built first and destroyed last.
  CallLog log;
  RecordingGuiRender gui{&log};
  // Read when the fixture object is built, before the test body can change the global; TearDown
  // writes it back.
  float savedMul = patternSizeMul;
  void SetUp() override
  {
    // The renderer gets the address of the live counter, not a copy, so a test that increments it
    // is seen at once as an atlas reset.
    gui.generation = &StdGuiRender::dyn_font_atlas_reset_generation;
    set_gui_renderer(&gui);
  }
  void TearDown() override
  {
    set_gui_renderer(nullptr);
    patternSizeMul = savedMul;
  }
};

// Order is left, top, right, bottom, narrowed to 16 bits. The same four numbers mean pixels for
// the slicing modes and thousandths for mode 7, so 250 there is a quarter.
IRenderElem::Indentions ind(int l, int t, int r, int b)
{
  IRenderElem::Indentions i;
  i.left = (int16_t)l, i.top = (int16_t)t, i.right = (int16_t)r, i.bottom = (int16_t)b;
  return i;
}

// One draw_rect call and the exact calls it must produce. The order of the calls matters as well
// as their content, since the two lists are compared as vectors.
struct RectCase
{
  const char *name;
  int mode;
  Point2 lt, rb;
  IRenderElem::Indentions ind;
  Point2 pic;
  float mul;
  ImgAlignType align;
  std::vector<std::string> calls;
};

using S = std::vector<std::string>;
} // namespace

TEST_F(GuiRec, DrawRectModesOnTheWorkedCases)
{
  const Point2 o(0, 0);
  // Nine-slice goes column by column, top to bottom. Inset 8 of a 32 px picture ends at texture
  // 0.25; inset 7 at scale 1.5 is 10.5, cut to 10 px, while its texture edge stays 7 / 28 = 0.25.
  // Repeat goes row by row: 50 px with 20 px tiles is two whole tiles plus 10 px, so the cut tile
  // ends at 0.5. Mode 7 reads insets as thousandths: a positive one crops the texture, a negative
  // one moves the quad, so -250 of 100 px starts it at 25.
  const RectCase cases[] = {
    {"zero width draws nothing", 2, Point2(10, 0), Point2(10, 40), ind(0, 0, 0, 0), Point2(8, 8), 1, IMG_ALIGN_CENTER, {}},
    {"zero height draws nothing", 3, Point2(0, 5), Point2(40, 5), ind(0, 0, 0, 0), Point2(8, 8), 1, IMG_ALIGN_CENTER, {}},
    {"stretch over the inner area", 2, o, Point2(50, 30), ind(2, 3, 4, 5), Point2(8, 8), 1, IMG_ALIGN_CENTER,
      {"gui.renderRectT(2,3 46,25 (0,0)(1,1))"}},
    {"an unknown mode stretches", 42, o, Point2(50, 30), ind(0, 0, 0, 0), Point2(8, 8), 1, IMG_ALIGN_CENTER,
      {"gui.renderRectT(0,0 50,30 (0,0)(1,1))"}},
    {"no-repeat at own size", 0, o, Point2(50, 30), ind(1, 1, 0, 0), Point2(20, 10), 2, IMG_ALIGN_CENTER,
      {"gui.renderRectT(1,1 21,11 (0,0)(1,1))"}},
    {"no-repeat cropped on both axes", 0, o, Point2(30, 20), ind(0, 0, 0, 0), Point2(60, 80), 1, IMG_ALIGN_CENTER,
      {"gui.renderRectT(0,0 30,20 (0,0)(0.5,0.25))"}},
    {"nine-slice 100x40, insets 8", 1, o, Point2(100, 40), ind(8, 8, 8, 8), Point2(32, 32), 1, IMG_ALIGN_CENTER,
      {"gui.renderRectT(0,0 8,8 (0,0)(0.25,0.25))", "gui.renderRectT(0,8 8,32 (0,0.25)(0.25,0.75))",
        "gui.renderRectT(0,32 8,40 (0,0.75)(0.25,1))", "gui.renderRectT(8,0 92,8 (0.25,0)(0.75,0.25))",
        "gui.renderRectT(8,8 92,32 (0.25,0.25)(0.75,0.75))", "gui.renderRectT(8,32 92,40 (0.25,0.75)(0.75,1))",
        "gui.renderRectT(92,0 100,8 (0.75,0)(1,0.25))", "gui.renderRectT(92,8 100,32 (0.75,0.25)(1,0.75))",
        "gui.renderRectT(92,32 100,40 (0.75,0.75)(1,1))"}},
    {"nine-slice borders scaled and truncated", 1, o, Point2(100, 40), ind(7, 7, 7, 7), Point2(28, 28), 1.5f,
      IMG_ALIGN_CENTER,
      {"gui.renderRectT(0,0 10,10 (0,0)(0.25,0.25))", "gui.renderRectT(0,10 10,30 (0,0.25)(0.25,0.75))",
        "gui.renderRectT(0,30 10,40 (0,0.75)(0.25,1))", "gui.renderRectT(10,0 90,10 (0.25,0)(0.75,0.25))",
        "gui.renderRectT(10,10 90,30 (0.25,0.25)(0.75,0.75))", "gui.renderRectT(10,30 90,40 (0.25,0.75)(0.75,1))",
        "gui.renderRectT(90,0 100,10 (0.75,0)(1,0.25))", "gui.renderRectT(90,10 100,30 (0.75,0.25)(1,0.75))",
        "gui.renderRectT(90,30 100,40 (0.75,0.75)(1,1))"}},
    {"expand-svg keeps the borders unscaled", 8, o, Point2(100, 40), ind(8, 8, 8, 8), Point2(32, 32), 1.5f,
      IMG_ALIGN_CENTER,
      {"gui.renderRectT(0,0 8,8 (0,0)(0.25,0.25))", "gui.renderRectT(0,8 8,32 (0,0.25)(0.25,0.75))",
        "gui.renderRectT(0,32 8,40 (0,0.75)(0.25,1))", "gui.renderRectT(8,0 92,8 (0.25,0)(0.75,0.25))",
        "gui.renderRectT(8,8 92,32 (0.25,0.25)(0.75,0.75))", "gui.renderRectT(8,32 92,40 (0.25,0.75)(0.75,1))",
        "gui.renderRectT(92,0 100,8 (0.75,0)(1,0.25))", "gui.renderRectT(92,8 100,32 (0.75,0.25)(1,0.75))",
        "gui.renderRectT(92,32 100,40 (0.75,0.75)(1,1))"}},
    {"repeat 20x20 over 50x30", 3, o, Point2(50, 30), ind(0, 0, 0, 0), Point2(20, 20), 1, IMG_ALIGN_CENTER,
      {"gui.renderRectT(0,0 20,20 (0,0)(1,1))", "gui.renderRectT(20,0 40,20 (0,0)(1,1))",
        "gui.renderRectT(40,0 50,20 (0,0)(0.5,1))", "gui.renderRectT(0,20 20,30 (0,0)(1,0.5))",
        "gui.renderRectT(20,20 40,30 (0,0)(1,0.5))", "gui.renderRectT(40,20 50,30 (0,0)(0.5,0.5))"}},
    {"repeat draws the empty cut quad in every row", 3, o, Point2(40, 40), ind(0, 0, 0, 0), Point2(20, 20), 1,
      IMG_ALIGN_CENTER,
      {"gui.renderRectT(0,0 20,20 (0,0)(1,1))", "gui.renderRectT(20,0 40,20 (0,0)(1,1))",
        "gui.renderRectT(40,0 40,20 (0,0)(0,1))", "gui.renderRectT(0,20 20,40 (0,0)(1,1))",
        "gui.renderRectT(20,20 40,40 (0,0)(1,1))", "gui.renderRectT(40,20 40,40 (0,0)(0,1))"}},
    {"repeat tiles scaled by the pattern size", 3, o, Point2(50, 30), ind(0, 0, 0, 0), Point2(10, 10), 2,
      IMG_ALIGN_CENTER,
      {"gui.renderRectT(0,0 20,20 (0,0)(1,1))", "gui.renderRectT(20,0 40,20 (0,0)(1,1))",
        "gui.renderRectT(40,0 50,20 (0,0)(0.5,1))", "gui.renderRectT(0,20 20,30 (0,0)(1,0.5))",
        "gui.renderRectT(20,20 40,30 (0,0)(1,0.5))", "gui.renderRectT(40,20 50,30 (0,0)(0.5,0.5))"}},
    {"repeat-svg tiles at own size, only the cut when none fits", 9, o, Point2(15, 10), ind(0, 0, 0, 0),
      Point2(20, 10), 2, IMG_ALIGN_CENTER, {"gui.renderRectT(0,0 15,10 (0,0)(0.75,1))"}},
    {"repeat with no picture size draws nothing", 3, o, Point2(50, 30), ind(0, 0, 0, 0), Point2(0, 20), 1,
      IMG_ALIGN_CENTER, {}},
    {"repeat-x 10x20 over 25x40", 4, o, Point2(25, 40), ind(0, 0, 0, 0), Point2(10, 20), 1, IMG_ALIGN_CENTER,
      {"gui.renderRectT(0,0 20,40 (0,0)(1,1))", "gui.renderRectT(20,0 25,40 (0,0)(0.25,1))"}},
    {"repeat-x exact fit has no cut", 4, o, Point2(40, 40), ind(0, 0, 0, 0), Point2(10, 20), 1, IMG_ALIGN_CENTER,
      {"gui.renderRectT(0,0 20,40 (0,0)(1,1))", "gui.renderRectT(20,0 40,40 (0,0)(1,1))"}},
    {"repeat-y 20x10 over 40x25", 5, o, Point2(40, 25), ind(0, 0, 0, 0), Point2(20, 10), 1, IMG_ALIGN_CENTER,
      {"gui.renderRectT(0,0 40,20 (0,0)(1,1))", "gui.renderRectT(0,20 40,25 (0,0)(1,0.25))"}},
    {"aspect-ratio bottom", 6, o, Point2(100, 100), ind(0, 0, 0, 0), Point2(200, 100), 1, IMG_ALIGN_BOTTOM,
      {"gui.renderRectT(0,50 100,100 (0,0)(1,1))"}},
    {"aspect-ratio left-top", 6, o, Point2(100, 100), ind(0, 0, 0, 0), Point2(200, 100), 1, IMG_ALIGN_LEFT_TOP,
      {"gui.renderRectT(0,0 100,50 (0,0)(1,1))"}},
    {"aspect-ratio centred column", 6, o, Point2(100, 50), ind(0, 0, 0, 0), Point2(10, 10), 1, IMG_ALIGN_CENTER,
      {"gui.renderRectT(25,0 75,50 (0,0)(1,1))"}},
    {"part crops a quarter of the texture", 7, o, Point2(100, 40), ind(250, 0, 0, 0), Point2(8, 8), 1,
      IMG_ALIGN_CENTER, {"gui.renderRectT(0,0 100,40 (0.25,0)(1,1))"}},
    {"part moves the quad by a quarter", 7, o, Point2(100, 40), ind(-250, 0, 0, -250), Point2(8, 8), 1,
      IMG_ALIGN_CENTER, {"gui.renderRectT(25,0 100,30 (0,0)(1,1))"}},
    {"part on every side", 7, o, Point2(100, 40), ind(100, 250, -100, 500), Point2(8, 8), 1, IMG_ALIGN_CENTER,
      {"gui.renderRectT(0,0 90,40 (0.1,0.25)(1,0.5))"}},
  };
  for (const RectCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Without this a case would also see the calls of the cases before it.
    log.lines.clear();
    patternSizeMul = c.mul;
    // Passed by address below, so they are made afresh for each case and start from the whole
    // texture.
    Point2 tc0(0, 0), tc1(1, 1);
    // Borders as fractions of the picture, for example 8 / 32 = 0.25. The test for a positive size
    // avoids dividing by zero in the case whose picture is 0 wide.
    Point2 insLt(c.pic.x > 0 ? c.ind.left / c.pic.x : 0, c.pic.y > 0 ? c.ind.top / c.pic.y : 0);
    Point2 insRb(c.pic.x > 0 ? c.ind.right / c.pic.x : 0, c.pic.y > 0 ? c.ind.bottom / c.pic.y : 0);
    // The right-bottom fractions go before the left-top ones. Both have the same type, so swapping
    // them would still compile.
    draw_rect(c.mode, c.lt, c.rb, c.ind, &tc0, &tc1, insRb, insLt, c.rb - c.lt, c.pic, c.align);
    EXPECT_EQ(log.lines, c.calls);
  }
}

TEST_F(GuiRec, DrawRectUsesTheAtlasRectangle)
{
  // A picture that fills only part of its atlas: texture width 0.5 to 1, height 0.25 to 0.75.
  Point2 tc0(0.5f, 0.25f), tc1(1, 0.75f);
  // The 10x20 picture is scaled to the 40 px height, so a tile is 20 px wide. The remaining 5 px
  // are a quarter of a tile, and a quarter of the 0.5 texture width gives 0.5 + 0.125 = 0.625.
  // Cutting against a full 0 to 1 range would sample neighbouring pictures.
  draw_rect(4, Point2(10, 10), Point2(35, 50), ind(0, 0, 0, 0), &tc0, &tc1, Point2(0, 0), Point2(0, 0), Point2(25, 40),
    Point2(10, 20), IMG_ALIGN_CENTER);
  EXPECT_EQ(log.lines, (S{"gui.renderRectT(10,10 30,50 (0.5,0.25)(1,0.75))",
                         "gui.renderRectT(30,10 35,50 (0.5,0.25)(0.625,0.75))"}));
}

TEST_F(GuiRec, DrawFrameGrowsByThePatternSizeLessTheOffset)
{
  // Corners move outwards by the whole pixels of the scale minus the offset. Scale 2.5 with offset
  // 1 gives 2 - 1 = 1, so 10 becomes 9, though the last value stays 2.5. Scale 1 with offset 3
  // gives -2 and the frame shrinks to 12.
  struct
  {
    float mul;
    int offset;
    const char *frame;
  } cases[] = {
    {1.f, 0, "gui.renderFrame(9,19 31,41 1)"},
    {2.5f, 1, "gui.renderFrame(9,19 31,41 2.5)"},
    {1.f, 3, "gui.renderFrame(12,22 28,38 1)"},
  };
  for (auto &c : cases)
  {
    log.lines.clear();
    patternSizeMul = c.mul;
    draw_frame(Point2(10, 20), Point2(30, 40), c.offset, E3DCOLOR(0x11223344u));
    // The colour has to be set before the frame, or the frame would be drawn in the colour of
    // whatever came earlier.
    EXPECT_EQ(log.lines, (S{"gui.setColor(11223344)", c.frame})) << c.mul << " " << c.offset;
  }
}

TEST_F(GuiRec, DrawTextBuildsTheCacheOnceAndAgainAfterAnAtlasReset)
{
  FontAttr a;
  // Each attribute here has a value that shows up in the recorded calls, so a dropped or swapped
  // one fails the comparison.
  a.font = 3, a.fontHt = 16, a.kerning = 2, a.monoWidth = 9, a.scale = 1.5f;
  GuiTextCache cache;
  // The spacing found before the build; it differs from kerning 2 so that the restoring call can
  // be told apart from the setting one.
  gui.spacing = 1;
  // Draws the same text with the same arguments into the one shared cache, so what differs between
  // frames comes from the cache state, the atlas counter or the renderer's answer.
  auto frame = [&] {
    log.lines.clear();
    draw_text(Point2(5, 7), E3DCOLOR(0xFF00FF00u), a, StdGuiRender::FFT_OUTLINE, 1, 2, E3DCOLOR(0x80000000u), 32,
      "a\tb", cache);
    return log.lines;
  };
  // Sent on every frame, with or without a valid cache.
  const S head = {"gui.setFont(3, 0, 0)", "gui.setFontHt(16)", "gui.setDrawStrAttr(4, 1, 2, 80000000, 32)"};
  // Sent only when the cache is rebuilt. The tab turns into U+200B, so the text keeps 3
  // characters. Spacing and mono width are renderer state, so both are put back after the build;
  // otherwise later texts would inherit them.
  const S build = {"gui.getSpacing = 1", "gui.setSpacing(2)", "gui.setMonoWidth(9)",
    "gui.buildStrBuf(0, 1.5, \"a<U+200B>b\", 3)", "gui.setSpacing(1)", "gui.setMonoWidth(0)"};
  // Needs a filled cache, so it follows the build. Position and colour are sent here, outside the
  // build.
  const S draw = {"gui.setAlphaBlend(1)", "gui.setColor(FF00FF00)", "gui.gotoXY(5, 7)", "gui.startFontStr(1.5)",
    "gui.renderStrBuf(3 quads, 6)"};
  // Takes the first list by value, so appending to it leaves the shared head unchanged for the
  // next comparison.
  auto cat = [](S x, const S &y, const S &z) {
    x.insert(x.end(), y.begin(), y.end());
    x.insert(x.end(), z.begin(), z.end());
    return x;
  };
  EXPECT_EQ(frame(), cat(head, build, draw)) << "first frame builds";
  EXPECT_EQ(frame(), cat(head, {}, draw)) << "second frame reuses";
  // Glyphs may have moved in the atlas, so quads built under the old counter value can no longer
  // be used.
  StdGuiRender::dyn_font_atlas_reset_generation++;
  EXPECT_EQ(frame(), cat(head, build, draw)) << "an atlas reset rebuilds";
  EXPECT_EQ(frame(), cat(head, {}, draw));

  // The renderer now reports that the built text must not be kept. The current frame is still
  // drawn from it.
  gui.mayKeepText = false;
  // Needed to reach the build at all: with an unchanged counter the cache from the frame before
  // would be reused.
  StdGuiRender::dyn_font_atlas_reset_generation++;
  S b2 = build;
  // Index 3 is the buildStrBuf line; its answer is recorded as part of that line.
  b2[3] += " = may not keep";
  EXPECT_EQ(frame(), cat(head, b2, draw)) << "drawn, then dropped";
  EXPECT_TRUE(cache.texCounts.empty() && cache.quads.empty());
  gui.mayKeepText = true;
  // The counter has not moved since the last frame, so the empty cache alone causes this rebuild.
  EXPECT_EQ(frame(), cat(head, build, draw)) << "rebuilt on the next frame";
}

TEST_F(GuiRec, DrawTextWithoutKerningKeepsTheSpacingAndDrawsNothingForNoText)
{
  FontAttr a;
  // Height, kerning and mono width keep their defaults, and the expected calls have no setFontHt
  // or setMonoWidth and only the restoring setSpacing.
  a.font = 1;
  GuiTextCache cache;
  // Empty and null text both return before the first renderer call, so not even the font is set.
  draw_text(Point2(0, 0), E3DCOLOR(0xFFFFFFFFu), a, StdGuiRender::FFT_NONE, 0, 0, E3DCOLOR(0u), 0, "", cache);
  draw_text(Point2(0, 0), E3DCOLOR(0xFFFFFFFFu), a, StdGuiRender::FFT_NONE, 0, 0, E3DCOLOR(0u), 0, nullptr, cache);
  EXPECT_TRUE(log.lines.empty());
  draw_text(Point2(0, 0), E3DCOLOR(0xFFFFFFFFu), a, StdGuiRender::FFT_NONE, 0, 0, E3DCOLOR(0u), 0, "hi", cache);
  EXPECT_EQ(log.lines, (S{"gui.setFont(1, 0, 0)", "gui.setDrawStrAttr(0, 0, 0, 00000000, 0)", "gui.getSpacing = 0",
                         "gui.buildStrBuf(0, 1, \"hi\", 2)", "gui.setSpacing(0)", "gui.setAlphaBlend(1)",
                         "gui.setColor(FFFFFFFF)", "gui.gotoXY(0, 0)", "gui.startFontStr(1)", "gui.renderStrBuf(2 quads, 6)"}));
}

// A long news text converts without growing the stack.
TEST_F(GuiRec, DrawTextOfALongTextConvertsOnTheHeap)
{
  // 1 << 20 is 1,048,576 bytes, so a buffer on the stack sized by the text could overflow it.
  std::string text(1 << 20, 'x');
  // Swaps 3 bytes for one 3-byte character, so the length and the loop bound stay fixed. The last
  // start, 1,048,500, still leaves room for 3 bytes.
  for (size_t i = 0; i < text.size(); i += 100)
    text.replace(i, 3, "\xE2\x82\xAC");
  FontAttr a;
  a.font = 0;
  GuiTextCache cache;
  draw_text(Point2(0, 0), E3DCOLOR(0xFFFFFFFFu), a, StdGuiRender::FFT_NONE, 0, 0, E3DCOLOR(0u), 0, text.c_str(), cache);
  // Four vertices make one character. Each of the 10,486 replacements turns 3 bytes into 1
  // character and so takes 2 off the byte count: 1,048,576 - 20,972 = 1,027,604.
  ASSERT_EQ(cache.quads.size() / 4, text.size() - 2 * ((text.size() + 99) / 100));
}

TEST_F(GuiRec, CullingAgainstTheViewport)
{
  IRenderElem re;
  re.width = 20, re.height = 10;
  // Left, top, right, bottom. With a 20x10 element, touching an edge still counts as visible: x 80
  // ends at 100 and is kept, x 79 ends at 99 and is culled. Margin 64 moves the right edge to 264,
  // so 230 is kept and 265 is culled.
  gui.vp[0] = 100, gui.vp[1] = 100, gui.vp[2] = 200, gui.vp[3] = 150;
  struct
  {
    int x, y, margin;
    bool invisible;
  } cases[] = {
    {120, 120, 0, false}, {201, 120, 0, true}, {200, 120, 0, false}, {120, 151, 0, true}, {79, 120, 0, true},
    {80, 120, 0, false}, {120, 89, 0, true}, {120, 90, 0, false}, {230, 120, 64, false}, {265, 120, 64, true},
  };
  for (auto &c : cases)
  {
    re.x = c.x, re.y = c.y;
    EXPECT_EQ(rendElemInvisibleInViewport(&re, c.margin), c.invisible) << c.x << "," << c.y << " m" << c.margin;
  }
  // A plain rectangle comparison does not hold once the view is rotated, so culling is switched
  // off even for x 1000.
  setViewportSimple(false);
  re.x = 1000;
  EXPECT_FALSE(rendElemInvisibleInViewport(&re, 0)) << "never culled under a rotation";
  // The setter takes no object, so the flag would outlive this test; this sets it back to the
  // state the cases above relied on, and the next line proves that it works.
  setViewportSimple(true);
  EXPECT_TRUE(rendElemInvisibleInViewport(&re, 0));
}

TEST(RendElemUtils, AlignText)
{
  IRenderElem re;
  // The result includes these paddings, so a left-aligned text starts at x 4.
  re.paddingL = 4, re.paddingT = 2;
  // Centring 30 in 100 gives 4 + 35 = 39, and NONE centres too, with 34.5 cut to 34. Right gives 4
  // + 70 = 74. A text wider than the box starts at the left padding whatever its alignment, so its
  // beginning stays visible. Vertically, (20 + 10 - 3) / 2 = 13.5 rounds to 14, and padding 2
  // makes 16.
  struct
  {
    TextAlignType a;
    Point2 text;
    IPoint2 box;
    int descent;
    IPoint2 want;
  } cases[] = {
    {TEXT_ALIGN_LEFT, Point2(30, 10), IPoint2(100, 20), 3, IPoint2(4, 16)},
    {TEXT_ALIGN_CENTER, Point2(30, 10), IPoint2(100, 20), 3, IPoint2(39, 16)},
    {TEXT_ALIGN_NONE, Point2(31, 10), IPoint2(100, 20), 0, IPoint2(38, 17)},
    {TEXT_ALIGN_RIGHT, Point2(30, 10), IPoint2(100, 20), 3, IPoint2(74, 16)},
    {TEXT_ALIGN_RIGHT, Point2(130, 10), IPoint2(100, 20), 3, IPoint2(4, 16)},
    {TEXT_ALIGN_CENTER, Point2(230, 10), IPoint2(100, 20), 3, IPoint2(4, 16)},
    {TEXT_ALIGN_LEFT, Point2(230, 9), IPoint2(100, 20), 4, IPoint2(4, 15)},
  };
  for (auto &c : cases)
    EXPECT_EQ(align_text(c.a, c.text, c.box, &re, c.descent), c.want) << c.a << " " << c.text.x;
}

TEST(RendElemUtils, Keywords)
{
  // Case does not matter. Empty and null text give the same value as "justify".
  const std::pair<const char *, int> text[] = {
    {"left", 0}, {"CENTER", 1}, {"Right", 2}, {"justify", 3}, {"", 3}, {nullptr, 3}};
  for (auto &c : text)
    EXPECT_EQ(resolveTextAlign(c.first), c.second) << (c.first ? c.first : "null");
  // Numbered in columns, left to right and top to bottom inside each. An unknown word or null
  // falls back to the centre, 4.
  const std::pair<const char *, int> img[] = {{"left-top", 0}, {"left", 1}, {"left-bottom", 2}, {"top", 3},
    {"center", 4}, {"bottom", 5}, {"right-top", 6}, {"RIGHT", 7}, {"right-bottom", 8}, {"middle", 4}, {nullptr, 4}};
  for (auto &c : img)
    EXPECT_EQ(resolveImageAlign(c.first), c.second) << (c.first ? c.first : "null");

  // This test has no fixture that restores the global scale, so it does so by hand.
  float saved = patternSizeMul;
  // The size after the colon is scaled and capped at 64: 12 * 1.5 = 18, while 70 becomes 64.
  // Without a size it is 48, and at scale 2 the resulting 96 is capped too. "outlinex" still
  // matches, so a name is recognised by its beginning.
  struct
  {
    const char *v;
    float mul;
    int fx, size;
  } fx[] = {
    {"outline:70", 1, 4, 64}, {"shadow", 1, 1, 48}, {"none", 1, 0, 0}, {nullptr, 1, 0, 0}, {"glow:12", 1, 2, 12},
    {"glow:12", 1.5f, 2, 18}, {"blur", 1, 3, 48}, {"smooth", 2, 1, 64}, {"outlinex", 1, 4, 48}, {"smooth:0", 1, 1, 0},
  };
  for (auto &c : fx)
  {
    patternSizeMul = c.mul;
    // An impossible start value, which shows that the size is written even for null and "none".
    int size = -5;
    EXPECT_EQ(resolveFontFx(c.v, size), c.fx) << (c.v ? c.v : "null");
    EXPECT_EQ(size, c.size) << (c.v ? c.v : "null");
  }
  // Always reached, because the checks in the loop do not end the test when they fail.
  patternSizeMul = saved;
}

namespace
{
// A layout scene that also keeps formatted log lines, so that tests can count warnings.
struct Offsets : LayoutScene
{
  std::vector<std::string> logLines;
  debug_log_callback_t prevLog = nullptr;
  // The log callback is a plain function pointer and its lambda can capture nothing, so it finds
  // the running fixture here.
  static inline Offsets *self = nullptr;
  void SetUp() override
  {
    LayoutScene::SetUp();
    // Set before the callback is installed, since the callback uses the pointer without a check.
    self = this;
    prevLog = debug_set_log_callback([](int, const char *fmt, const void *arg, int anum, const char *, int) {
      char buf[1024];
      // The callback receives a format and raw arguments, so the text must be put together here
      // before it can be searched.
      VestaSafeArg::mixed_print_fmt(buf, sizeof(buf), fmt, arg, anum);
      self->logLines.push_back(buf);
      return 0;
    });
  }
  void TearDown() override
  {
    // Restored before the base teardown, so nothing logged from there on is added to this fixture.
    debug_set_log_callback(prevLog);
    LayoutScene::TearDown();
  }
  // Counts lines by a piece of the message, so rewording that warning in the library breaks the
  // count.
  int warnings() const
  {
    int n = 0;
    for (auto &l : logLines)
      n += l.find("bad offset") != std::string::npos;
    return n;
  }
};

// Expected values are in the order left, top, right, bottom.
struct OffsetCase
{
  const char *name;
  Props props;
  int want[4];
};
} // namespace

TEST_F(Offsets, ReadOffsetsExt)
{
  // With two values the first is for left and right and the second for top and bottom. Three
  // values reuse the second for the bottom. The narrower property wins: side over axis over all.
  // -1000 marks a value as absent, so "7, -1000" acts like "7". Rounding is half up, so -1.5 gives
  // -1. An unparsable axis or side still overrides the wider property, with 0.
  const OffsetCase cases[] = {
    {"nothing", {}, {0, 0, 0, 0}},
    {"one value", {{PROPID_PADDING, "5"}}, {5, 5, 5, 5}},
    {"two values", {{PROPID_PADDING, "3, 5"}}, {3, 5, 3, 5}},
    {"three values", {{PROPID_PADDING, "1, 2, 3"}}, {1, 2, 3, 2}},
    {"four values", {{PROPID_PADDING, "1, 2, 3, 4"}}, {1, 2, 3, 4}},
    {"rounded half up", {{PROPID_PADDING, "1.5, -1.5, 2.49, 0.5"}}, {2, -1, 2, 1}},
    {"second value -1000 counts as absent", {{PROPID_PADDING, "7, -1000"}}, {7, 7, 7, 7}},
    {"axis overrides all", {{PROPID_PADDING, "1"}, {PROPID_PADDING_X, "4, 6"}}, {4, 1, 6, 1}},
    {"axis with one value", {{PROPID_PADDING_Y, "9"}}, {0, 9, 0, 9}},
    {"axis second -1000", {{PROPID_PADDING_Y, "9, -1000"}}, {0, 9, 0, 9}},
    {"side overrides axis", {{PROPID_PADDING_X, "4, 6"}, {PROPID_PADDING_RIGHT, "7"}}, {4, 0, 7, 0}},
    {"expressions of the parent", {{PROPID_PADDING, "pw / 10"}}, {10, 10, 10, 10}},
    {"unparsable all leaves zeros", {{PROPID_PADDING, "abc"}}, {0, 0, 0, 0}},
    {"unparsable all, sides still apply", {{PROPID_PADDING, "abc"}, {PROPID_PADDING_TOP, "3"}}, {0, 3, 0, 0}},
    {"unparsable axis leaves zeros", {{PROPID_PADDING, "5"}, {PROPID_PADDING_X, "??"}}, {0, 5, 0, 5}},
    {"unparsable side gives 0", {{PROPID_PADDING, "5"}, {PROPID_PADDING_LEFT, "xyz"}}, {0, 5, 5, 5}},
  };
  Object *root = make(nullptr, {});
  // "pw / 10" is resolved against this width: 100 / 10 = 10.
  root->rendElem->width = 100, root->rendElem->height = 50;
  for (const OffsetCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    Object *o = make(root, c.props);
    // Starting at -1 shows that the zeros in the first case are really written.
    short l = -1, t = -1, r = -1, b = -1;
    vegui::read_offsets_ext(o, PROPID_PADDING, PROPID_PADDING_LEFT, PROPID_PADDING_TOP, PROPID_PADDING_RIGHT,
      PROPID_PADDING_BOTTOM, PROPID_PADDING_X, PROPID_PADDING_Y, l, t, r, b);
    EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>(c.want, c.want + 4)));
  }
}

TEST_F(Offsets, WrittenOnlyWhenChanged)
{
  Object *o = make(nullptr, {{PROPID_BG_POS, "3,5"}});
  short l = 0, t = 0, r = 0, b = 0;
  // The current values go in and the new ones come out; true means that at least one of the four
  // differs.
  EXPECT_TRUE(read_offsets(o, PROPID_BG_POS, PROPID_BG_POS_LEFT,
    PROPID_BG_POS_TOP, PROPID_BG_POS_RIGHT, PROPID_BG_POS_BOTTOM, l, t, r, b));
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{3, 5, 3, 5}));
  // Only the right side changes, from 3 to 7, and that is enough for the next call to return true.
  o->finalProps.setProp(PROPID_BG_POS_RIGHT, "7");
  EXPECT_TRUE(read_offsets(o, PROPID_BG_POS, PROPID_BG_POS_LEFT,
    PROPID_BG_POS_TOP, PROPID_BG_POS_RIGHT, PROPID_BG_POS_BOTTOM, l, t, r, b));
  EXPECT_EQ(r, 7);
  // Nothing changed since the last call, so the result is false and the values stay as they were.
  EXPECT_FALSE(read_offsets(o, PROPID_BG_POS, PROPID_BG_POS_LEFT,
    PROPID_BG_POS_TOP, PROPID_BG_POS_RIGHT, PROPID_BG_POS_BOTTOM, l, t, r, b));
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{3, 5, 7, 5}));
}

// "padding" "abc" used to put -1000 on every side and grow the box by 2000 px.
TEST_F(Offsets, UnparsablePaddingWarnsOncePerObjectAndProperty)
{
  Object *a = make(nullptr, {{PROPID_PADDING, "abc"}, {PROPID_MARGIN, "abc"}, {PROPID_WIDTH, "50"}});
  Object *b = make(a, {{PROPID_PADDING, "abc"}});
  // Repeated updates stand for repeated layout passes: three unparsable properties over 3 passes
  // must give 3 warnings, not 9.
  for (int i = 0; i < 3; i++)
  {
    // The qualified call runs the base version directly, whatever class the element has.
    a->rendElem->IRenderElem::updateData(a);
    b->rendElem->IRenderElem::updateData(b);
  }
  EXPECT_EQ(a->rendElem->paddingL, 0);
  EXPECT_EQ(a->rendElem->marginR, 0);
  // The width is the plain 50, so neither the bad padding nor the bad margin adds to the box.
  EXPECT_EQ(a->rendElem->getBoxSize(), IPoint2(50, 0));
  EXPECT_EQ(warnings(), 3) << "a's padding, a's margin, b's padding";
}

TEST_F(Offsets, FontKerningAndBlend)
{
  Object *o = make(nullptr, {{PROPID_FONT_KERNING, "3"}});
  EXPECT_EQ(getFontKerning(o), 3);
  // The static value is looked at first, and a negative one means not set, so the final property's
  // 3 is used. The 0 set next is a real value and wins.
  o->stProps.setProp(PROPID_FONT_KERNING, -1);
  EXPECT_EQ(getFontKerning(o), 3) << "a negative static value falls back";
  o->stProps.setProp(PROPID_FONT_KERNING, 0);
  EXPECT_EQ(getFontKerning(o), 0);

  // The result object gets its own font, height and mono width, which shows that blending leaves
  // these three alone and writes kerning, scale and angle.
  FontAttr from, to, r;
  from.kerning = 2, from.fontHt = 10, from.scale = 1.f, from.angle = 10.f;
  to.kerning = 7, to.fontHt = 20, to.scale = 1.5f, to.angle = 50.f;
  r.font = 5, r.fontHt = 33, r.monoWidth = 4;
  r.blend(o, from, to, 0.5f);
  EXPECT_EQ(r.kerning, 4) << "2 + trunc(2.5)";
  // target 1.5 * 20 = 30 px from 10 px: (10 + 0.5 * 20) / 10.
  EXPECT_FLOAT_EQ(r.scale, 2.f);
  EXPECT_FLOAT_EQ(r.angle, 30.f);
  EXPECT_EQ(r.font, 5);
  EXPECT_EQ(r.fontHt, 33);
  EXPECT_EQ(r.monoWidth, 4);
  // Blending also stores its results as static properties, so the getFontKerning call below sees 4
  // rather than the 3 from the final properties. Default -9 would show a missing entry.
  EXPECT_EQ(o->stProps.getProp(PROPID_FONT_KERNING, -9), 4);
  EXPECT_FLOAT_EQ(o->stProps.getPropFloat(PROPID_FONT_SCALE, 0), 2.f);
  EXPECT_FLOAT_EQ(o->stProps.getPropFloat(PROPID_FONT_ANGLE, 0), 30.f);
  EXPECT_EQ(getFontKerning(o), 4);

  // No font and no heights: plain scale blend.
  from.fontHt = to.fontHt = 0, from.font = to.font = -1;
  // Without heights to turn into pixels the scales are mixed directly: 1 + 0.25 * 0.5 = 1.125.
  r.blend(o, from, to, 0.25f);
  EXPECT_FLOAT_EQ(r.scale, 1.125f);
}

// Measuring and fitting with DejaVu Sans from the font registry; a mono width gives every character 10 px.
namespace
{
// Static members and suite-level setup, so the font is loaded once and shared by every test here;
// tests must not change it.
struct Fonts : testing::Test
{
  static inline int font = -1;
  static inline std::string dir, desc;
  static void SetUpTestSuite()
  {
    // mkdtemp writes the chosen name into this array, so it has to be writable and cannot be a
    // string literal pointer.
    char tmpl[] = "/tmp/vegui_rendelem_XXXXXX";
    dir = mkdtemp(tmpl);
    desc = dir + "/dv.dynFont.blk";
    FILE *f = fopen(desc.c_str(), "wt");
    ASSERT_TRUE(f);
    fputs("baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"dv\"; ht:i=16; baseFontData:i=0; }\n", f);
    fclose(f);
    // The fontbins entry names the description file without its ".dynFont.blk" ending, so the two
    // paths must stay in step.
    std::string text = "dynamicGen{ prefix:t=\"/usr/share/fonts/truetype/dejavu\"; texSz:i=256; texCount:i=1; }\n"
                       "fontbins{ font:t=\"" + dir + "/dv\"; }\n";
    DataBlock blk;
    ASSERT_TRUE(blk.loadText(text.c_str(), (int)text.size(), "fonts.blk"));
    StdGuiRender::init_fonts(blk);
    font = StdGuiRender::get_font_id("dv");
    // Fails the setup at once if the font is not registered, for example because the TTF is not at
    // that path.
    ASSERT_GE(font, 0);
  }
  static void TearDownTestSuite()
  {
    StdGuiRender::close_fonts();
    // The file goes first, since rmdir removes only an empty directory.
    unlink(desc.c_str());
    rmdir(dir.c_str());
  }
  // Reads the font id when called, so it must run after the suite setup.
  static FontAttr mono10()
  {
    FontAttr a;
    a.font = (int16_t)font;
    a.monoWidth = 10;
    return a;
  }
};
} // namespace

TEST_F(Fonts, MonoCharactersMeasureTen)
{
  FontAttr a = mono10();
  // Length -1 measures up to the terminating zero.
  EXPECT_EQ(get_text_width(-1, "abcde", a), 50);
  int bytes = 0;
  // Five characters are allowed but the text has three, of 1, 2 and 3 bytes: 30 px and 6 bytes
  // used.
  EXPECT_EQ(get_text_width_utf8(5, "a\xC3\xA9\xE2\x82\xAC", a, bytes), 30);
  EXPECT_EQ(bytes, 6);
  EXPECT_EQ(get_text_width_utf8(0, "abc", a, bytes), 0);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(get_text_size(nullptr, a), IPoint2(0, 0));
  // The default font id names no font, so even a real text measures zero.
  FontAttr none;
  EXPECT_EQ(get_text_size("abc", none), IPoint2(0, 0));
}

// A font id that names no loaded font (a pack without that font) measures nothing and asserts nothing.
TEST_F(Fonts, AnUnknownFontMeasuresNothing)
{
  vesta_test::CheckCaptureHooks hooks;
  // The list of asserts is static, so entries left by an earlier test must go first.
  vesta_test::CheckCapture::asserts.clear();
  hooks.install();
  FontAttr a = mono10();
  a.font = (int16_t)(font + 100);
  int bytes = 0;
  const IPoint2 size = get_text_size("abc", a);
  const int width = get_text_width(-1, "abc", a), utf8 = get_text_width_utf8(3, "abc", a, bytes);
  // Hooks come off before the checks, so only the measuring calls run under them.
  hooks.restore();
  EXPECT_EQ(size, IPoint2(0, 0));
  EXPECT_EQ(width, 0);
  EXPECT_EQ(utf8, 0);
  // The bytes are still counted though the width is 0, so a caller that steps through text by this
  // count moves on.
  EXPECT_EQ(bytes, 3);
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
}

TEST_F(Fonts, SizesTruncateAfterScaleAndDescentIgnoresSpacing)
{
  FontAttr a;
  a.font = (int16_t)font;
  a.fontHt = 16;
  a.scale = 1.37f;
  StdGuiFontContext ctx;
  ASSERT_TRUE(make_text_context(ctx, a));
  // The unscaled box; the expected size multiplies it by 1.37 and only then cuts to whole pixels.
  // Cutting first could give a smaller result.
  BBox2 b = StdGuiRender::get_str_bbox("Wave", -1, ctx);
  IPoint2 s = get_text_size("Wave", a);
  EXPECT_EQ(s, IPoint2((int)((b.lim[1].x - b.lim[0].x) * a.scale), (int)((b.lim[1].y - b.lim[0].y) * a.scale)));
  int descent = -1;
  EXPECT_EQ(get_text_size_ex("Wave", a, descent), s);
  EXPECT_GT(descent, 0);
  // The full size is the plain size with the descent added to its height, so an empty text, whose
  // own height is 0, keeps the descent alone.
  EXPECT_EQ(get_text_size_full("Wave", a), IPoint2(s.x, s.y + descent));
  EXPECT_EQ(get_text_size_full("", a), IPoint2(0, descent)) << "an empty text still has its descent";

  FontAttr k = a;
  k.kerning = 6;
  k.monoWidth = 12;
  int dk = -1;
  get_text_size_ex("Wave", k, dk);
  EXPECT_EQ(dk, descent) << "spacing and mono width do not reach the descent";

  FontAttr p;
  p.font = (int16_t)font;
  FontAttr pk = p;
  pk.kerning = 5;
  int bytes = 0;
  EXPECT_GT(get_text_width(-1, "abc", pk), get_text_width(-1, "abc", p)) << "kerning counts inside one string";
  // Each character is measured as a string of its own, so no kerning falls between them and the
  // sum stays below the width of the whole string.
  int sum = get_text_width(-1, "a", pk) + get_text_width(-1, "b", pk) + get_text_width(-1, "c", pk);
  EXPECT_EQ(get_text_width_utf8(3, "abc", pk, bytes), sum) << "but not between characters measured alone";
  FontAttr neg = p;
  neg.kerning = -3;
  EXPECT_EQ(get_text_width(-1, "abc", neg), get_text_width(-1, "abc", p)) << "kerning 0 or less keeps the spacing";
}

TEST_F(Fonts, PareTextKeepsWholeCharacters)
{
  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  // Clears what earlier tests recorded, since the check after the loop expects no asserts at all.
  vesta_test::CheckCapture::clear();
  const std::string e2 = "\xC3\xA9", e3 = "\xE2\x82\xAC";
  auto rep = [](const std::string &c, int n) {
    std::string s;
    for (int i = 0; i < n; i++)
      s += c;
    return s;
  };
  // The kept count is characters * maxWidth / width, rounded down: 10 * 55 / 100 = 5.5 keeps 5. It
  // counts characters rather than bytes, so "é" and "€" are not split. The dots are added even
  // when the whole text fits, so a caller should only pare text that is too wide. Width 0 with an
  // empty text still gives the dots.
  struct
  {
    std::string text;
    int width, maxWidth;
    std::string want;
  } cases[] = {
    {"abcdefghij", 100, 55, "abcde..."},
    {rep(e2, 10), 100, 55, rep(e2, 5) + "..."},
    {rep(e3, 10), 100, 55, rep(e3, 5) + "..."},
    {"a" + e3 + e2 + "bc", 50, 25, "a" + e3 + "..."},
    {"abc", 30, 5, "..."},
    {"", 0, 5, "..."},
    {"abc", 30, 30, "abc..."},
  };
  FontAttr a = mono10();
  for (auto &c : cases)
  {
    char buf[64];
    // Filled with a letter so that a missing terminating zero would show up in the comparison.
    memset(buf, 'Z', sizeof(buf));
    pareText(c.text.c_str(), (int)c.text.size(), c.width, c.maxWidth, a, buf, sizeof(buf));
    EXPECT_EQ(std::string(buf), c.want) << c.text;
  }
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());

  // A buffer too small for the kept text: bounded on a character boundary, also when the check returns.
  char small[12];
  memset(small, 'Z', sizeof(small));
  std::string t = rep(e3, 10);
  // Size 9 leaves 9 - 1 - 3 = 5 bytes for text: one 3-byte character fits and two would need 6.
  // The array is larger than the size given, so a write past the limit hits the 'Z' at index 9.
  pareText(t.c_str(), (int)t.size(), 100, 55, a, small, 9);
  EXPECT_EQ(std::string(small), e3 + "...");
  EXPECT_EQ(small[9], 'Z');
  // Matches the wording of the condition inside pareText, so changing that expression means
  // changing this string.
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("kept + 1 + 3 <= buf_size"));
  hooks.restore();
}
