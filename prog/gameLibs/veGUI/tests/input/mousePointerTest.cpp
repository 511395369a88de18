// The mouse pointer: loading named cursors, the default cursor, forced choices, the size multiplier (as a
// float), SVG names, failed pictures and drawing.
#include "fakePictures.h"
#include "cursorRender.h"
#include <veGUI/mousePointer.h>
#include <ioSys/dataBlock.h>
#include <vestaTest/checkCapture.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>

using namespace vegui_test;
using vegui::MousePointer;
using Lines = std::vector<std::string>;

namespace
{
// Members are destroyed in reverse order, so mp frees its pictures while pics is still alive.
// TearDown has already unset the renderer by then.
struct Pointer : testing::Test
{
  FakePictures pics;
  CallLog log;
  CursorRender render{&log};
  MousePointer mp;
  vgs_assertion_handler_t prevAssert = nullptr;

  // Failed checks go to the capture, so a test can break a check on purpose, carry on and look the
  // message up afterwards. The capture is shared between tests and has to be emptied first.
  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    prevAssert = vgs_assertion_handler;
    vgs_assertion_handler = &vesta_test::CheckCapture::onAssert;
    vegui::set_gui_renderer(&render);
  }
  void TearDown() override
  {
    vegui::set_gui_renderer(nullptr);
    vgs_assertion_handler = prevAssert;
  }
  // Returns the count given by loadData, which covers the names known to mp in total and not just
  // those that this text added.
  int load(const char *text)
  {
    DataBlock blk;
    EXPECT_TRUE(blk.loadText(text, (int)strlen(text))) << text;
    return mp.loadData(&blk);
  }
  // Gives the calls of this one render only: draws() hands over what was recorded and starts
  // afresh, which lets a test draw several times and compare each result alone.
  Lines drawAt(int x, int y)
  {
    mp.render(IPoint2(x, y));
    return render.draws();
  }
};

TEST_F(Pointer, LoadingCountsNamesAndFindsTheDefaultCursor)
{
  // A block without a path is no cursor: "nopath" is neither counted nor selectable. The default
  // is the one named "normal" wherever it stands (index 1 in the second case), else index 0, and
  // -1 if nothing was loaded. Names differ by case, so "a" and "A" are two cursors.
  struct Case
  {
    const char *blk;
    int names, normalIdx;
    const char *chosen; // "" for the null name
    bool chosenOk;
    int chosenIdx;
  } cases[] = {
    {"normal{path:t=\"n\"} nopath{size:ip2=1,1\n}", 1, 0, "nopath", false, -1},
    {"hand{path:t=\"h\"} normal{path:t=\"n\"}", 2, 1, "", true, 1},
    {"hand{path:t=\"h\"} move{path:t=\"m\"}", 2, 0, "move", true, 1},
    {"", 0, -1, "", false, -1},
    {"a{path:t=\"first\"} a{path:t=\"second\"}", 1, 0, "a", true, 0},
    {"a{path:t=\"lower\"} A{path:t=\"upper\"}", 2, 0, "A", true, 1},
  };
  for (const Case &c : cases)
  {
    // Declared before m, so that m, which frees its pictures in its destructor, goes first.
    FakePictures p;
    MousePointer m;
    DataBlock blk;
    ASSERT_TRUE(blk.loadText(c.blk, (int)strlen(c.blk)));
    EXPECT_EQ(m.loadData(&blk), c.names) << c.blk;
    EXPECT_EQ(m.normalIdx, c.normalIdx) << c.blk;
    EXPECT_EQ(m.curIdx, -1) << "loading chooses nothing: " << c.blk;
    // An empty string in the table becomes a null name, which asks for the default cursor. It
    // fails only where there is no cursor at all.
    EXPECT_EQ(m.setCursor(*c.chosen ? c.chosen : nullptr, false), c.chosenOk) << c.blk;
    EXPECT_EQ(m.curIdx, c.chosenIdx) << c.blk;
  }
  EXPECT_EQ(mp.loadData(nullptr), 0);
}

TEST_F(Pointer, TheFirstDefinitionOfANameWinsAndALaterBlockAddsOnlyNewNames)
{
  // The second "a" is dropped before its picture is requested, as the list of loads shows.
  EXPECT_EQ(load("a{path:t=\"first\"} a{path:t=\"second\"}"), 1);
  EXPECT_EQ(pics.loads, (Lines{"first"}));
  // The result is 2 because the "a" of the earlier block still counts; "third" is never loaded.
  EXPECT_EQ(load("a{path:t=\"third\"} b{path:t=\"b\"}"), 2);
  EXPECT_EQ(pics.loads, (Lines{"first", "b"}));
  ASSERT_TRUE(mp.setCursor("b", false));
  // The fake numbers textures from 100 in load order, so the picture of "b", the second one
  // loaded, is 101.
  EXPECT_EQ(mp.curTexId, 101);
}

TEST_F(Pointer, ACursorWhosePictureFailsKeepsNoNameSoLaterNamesReachTheirOwnRecords)
{
  pics.missing = {"broken"};
  // The failed cursor takes up no index: "good" becomes 0 and "normal" 1. If its name were kept
  // without a record, each later name would point one record too far.
  EXPECT_EQ(load("bad{path:t=\"broken\"} good{path:t=\"fine\" nullPos:ip2=3,4\n} normal{path:t=\"n\"}"), 2);
  ASSERT_EQ(mp.cursors.size(), 2);
  EXPECT_FALSE(mp.setCursor("bad", false));
  ASSERT_TRUE(mp.setCursor("good", false));
  EXPECT_STREQ(mp.cursors[mp.curIdx].path, "fine");
  EXPECT_EQ(mp.curNullPos, IPoint2(3, 4));
  EXPECT_EQ(mp.normalIdx, 1);
  ASSERT_TRUE(mp.setCursor((const char *)nullptr, false));
  EXPECT_STREQ(mp.cursors[mp.curIdx].path, "n");
}

TEST_F(Pointer, AForcedCursorBlocksUnforcedChoicesUntilTheDefaultIsForced)
{
  load("normal{path:t=\"n\"} hand{path:t=\"h\"} move{path:t=\"m\"}");
  // Once a choice is forced, an unforced one returns false and changes nothing, even when it asks
  // for the default. Another forced choice still gets through.
  ASSERT_TRUE(mp.setCursor("hand", true));
  EXPECT_TRUE(mp.forced);
  EXPECT_FALSE(mp.setCursor("move", false));
  EXPECT_FALSE(mp.setCursor("normal", false));
  EXPECT_EQ(mp.curIdx, 1);
  EXPECT_TRUE(mp.setCursor("move", true));
  EXPECT_EQ(mp.curIdx, 2);
  // Index 0 is "normal" here. Forcing it succeeds but clears the flag, and that is what lets the
  // unforced "hand" below through.
  EXPECT_TRUE(mp.setCursor(0, true));
  EXPECT_FALSE(mp.forced) << "the default cursor is never kept forced";
  EXPECT_TRUE(mp.setCursor("hand", false));
  // A rejected index leaves the current cursor as it was, so "hand" (1) is still chosen at the
  // end.
  EXPECT_FALSE(mp.setCursor(7, false)) << "an index out of range";
  EXPECT_FALSE(mp.setCursor(-1, false));
  EXPECT_EQ(mp.curIdx, 1);
}

TEST_F(Pointer, TheSizeMultiplierIsAppliedAsAFloatRoundedToWholePixels)
{
  load("normal{path:t=\"n\" nullPos:ip2=4,6\n}");
  ASSERT_TRUE(mp.setCursor("normal", false));
  // The picture is 32 by 32 with its null position at 4,6. At 1.5 these become 48 and 6,9, so
  // drawing at 100,100 starts at 94,91 and ends at 142,139. At 0.01 the null position rounds to
  // 0,0, while the size is held at one pixel instead of vanishing.
  struct Case
  {
    float mul;
    Lines draw;
  } cases[] = {
    {1, {"start", "rect(96,94-128,126 tc 0,0-1,1 c FFFFFFFF tex 100 blend 1)", "end"}},
    {2, {"start", "rect(92,88-156,152 tc 0,0-1,1 c FFFFFFFF tex 100 blend 1)", "end"}},
    {1.5f, {"start", "rect(94,91-142,139 tc 0,0-1,1 c FFFFFFFF tex 100 blend 1)", "end"}},
    {0.5f, {"start", "rect(98,97-114,113 tc 0,0-1,1 c FFFFFFFF tex 100 blend 1)", "end"}},
    {0.01f, {"start", "rect(100,100-101,101 tc 0,0-1,1 c FFFFFFFF tex 100 blend 1)", "end"}},
  };
  for (const Case &c : cases)
  {
    // Each multiplier applies to the loaded size, not to the previous result: after 2, the factor
    // 1.5 gives 48 and not 96.
    mp.setSizeMul(c.mul);
    EXPECT_EQ(drawAt(100, 100), c.draw) << c.mul;
  }
}

TEST_F(Pointer, SvgCursorsAreNamedWithTheirSizeAndReloadedForTheMultiplier)
{
  // A path counts as SVG when ".svg" occurs anywhere after its first character: "a.svg.png"
  // qualifies, a bare ".svg" does not. Only SVG names get the size appended, since only they are
  // rasterised to a wanted size.
  struct Case
  {
    const char *path;
    const char *size;
    const char *loaded;
    bool svg;
  } cases[] = {
    {"c.svg", "24,24", "c.svg:24:24:K", true},
    {"x.svg", "24,24", "x.svg:24:24:K", true},
    {".svg", "24,24", ".svg", false},
    {"a.svg.png", "8,8", "a.svg.png:8:8:K", true},
    {"plain.png", "5,0", "plain.png", false},
  };
  for (const Case &c : cases)
  {
    FakePictures p;
    MousePointer m;
    std::string text = std::string("normal{path:t=\"") + c.path + "\" size:ip2=" + c.size + "\n}";
    DataBlock blk;
    ASSERT_TRUE(blk.loadText(text.c_str(), (int)text.size()));
    ASSERT_EQ(m.loadData(&blk), 1) << c.path;
    EXPECT_EQ(p.loads, Lines{c.loaded});
    EXPECT_EQ(m.cursors[0].isSvg, c.svg) << c.path;
  }
  // Unsized, a non-SVG picture takes its own size.
  FakePictures p;
  MousePointer m;
  // One zero side makes the whole size count as missing, so the width becomes 32 from the picture
  // and not the given 5.
  ASSERT_TRUE(m.addCursor("plain.png", IPoint2(5, 0), IPoint2(0, 0)));
  EXPECT_EQ(m.cursors[0].width, 32);
  EXPECT_EQ(m.cursors[0].height, 32);

  ASSERT_TRUE(m.addCursor("c.svg", IPoint2(24, 24), IPoint2(2, 2)));
  ASSERT_TRUE(m.setCursor(1, false));
  int oldTex = m.curTexId;
  // 24 * 2 = 48, so the current cursor is loaded again under a new name and its former texture is
  // freed once.
  m.setSizeMul(2);
  EXPECT_EQ(p.loads.back(), "c.svg:48:48:K");
  EXPECT_EQ(p.freed, std::vector<int>{oldTex});
  EXPECT_NE(m.curTexId, oldTex);
  EXPECT_EQ(m.curSize, IPoint2(48, 48));
  // Computed from the declared 24 again, giving 36; working from the current 48 would give 72.
  m.setSizeMul(1.5f);
  EXPECT_EQ(p.loads.back(), "c.svg:36:36:K");

  // A reload that fails keeps the old picture.
  int keep = m.curTexId;
  p.missing = {"c.svg:72:72:K"};
  // The size still follows the multiplier, 24 * 3 = 72, although the texture stays the one made
  // for 36.
  m.setSizeMul(3);
  EXPECT_EQ(m.curTexId, keep);
  EXPECT_EQ(m.curSize, IPoint2(72, 72));
}

TEST_F(Pointer, AnUnsizedSvgAndAnOverlongPathFailTheirChecks)
{
  // The captured check does not stop the call: the cursor is added, its picture is requested with
  // size 0:0, and it falls back to 32 by 32.
  EXPECT_TRUE(mp.addCursor("a.svg", IPoint2(0, 0), IPoint2(0, 0)));
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("!isSvg || hasSize"));
  EXPECT_EQ(pics.loads, Lines{"a.svg:0:0:K"});
  EXPECT_EQ(mp.cursors[0].width, 32) << "drawn 32 by 32";

  vesta_test::CheckCapture::clear();
  // The limit is strict: a path of exactly MAX_PATH_LENGTH characters is refused without leaving a
  // record, and one character less is accepted.
  std::string longPath(MousePointer::MAX_PATH_LENGTH, 'p');
  EXPECT_FALSE(mp.addCursor(longPath.c_str(), IPoint2(0, 0), IPoint2(0, 0)));
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("strlen(path) < MAX_PATH_LENGTH"));
  EXPECT_EQ(mp.cursors.size(), 1) << "refused";
  std::string fits(MousePointer::MAX_PATH_LENGTH - 1, 'p');
  EXPECT_TRUE(mp.addCursor(fits.c_str(), IPoint2(0, 0), IPoint2(0, 0)));
  EXPECT_FALSE(mp.addCursor(nullptr, IPoint2(0, 0), IPoint2(0, 0)));
}

TEST_F(Pointer, DrawingUsesTheBlendOfTheNameTheAtlasRectangleAndStartsRenderingOnlyWhenOutsideIt)
{
  pics.atlas = true;
  // The leading "!" selects blend 2, where the plain names in the tests above draw with blend 1.
  // With the atlas on, the texture coordinates cover only part of the texture.
  load("normal{path:t=\"!n\"}");
  EXPECT_EQ(drawAt(10, 10), Lines{}) << "nothing is current yet";
  ASSERT_TRUE(mp.setCursor("normal", false));
  EXPECT_EQ(drawAt(10, 10), (Lines{"start", "rect(10,10-42,42 tc 0.25,0.5-0.75,1 c FFFFFFFF tex 100 blend 2)", "end"}));
  // When the caller has already started rendering, the pointer adds just its rectangle. An "end"
  // of its own would close the caller's rendering too early.
  render.started = true;
  EXPECT_EQ(drawAt(10, 10), (Lines{"rect(10,10-42,42 tc 0.25,0.5-0.75,1 c FFFFFFFF tex 100 blend 2)"}));
  mp.hidden = true;
  EXPECT_EQ(drawAt(10, 10), Lines{});
}

TEST_F(Pointer, DestructionFreesEveryCursorPicture)
{
  {
    // The inner block ends the life of m before the check, so the frees seen there come from its
    // destructor.
    MousePointer m;
    m.addCursor("a", IPoint2(0, 0), IPoint2(0, 0));
    m.addCursor("b", IPoint2(0, 0), IPoint2(0, 0));
  }
  EXPECT_EQ(pics.freed, (std::vector<int>{100, 101}));
}
} // namespace
