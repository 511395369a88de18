// Glyph placement without a driver: the atlases' per-column skyline, the staging packer, and requests.
#include "fontTestSupport.h"
#include "font.h"

using namespace font_internal;

namespace
{
struct Atlases : ::testing::Test
{
  void SetUp() override { VestaFontBinDump::initDynFonts(1, 256, "."); }
  void TearDown() override { VestaFontBinDump::termDynFonts(); }
};
} // namespace

TEST_F(Atlases, SkylinePlacesWithAOnePixelMargin)
{
  VestaFontBinDump::GlyphPlace a{}, b{}, c{};
  ASSERT_EQ(VestaFontBinDump::placeGlyphD(a, 10, 12), 0);
  EXPECT_EQ(a.x0, 0);
  EXPECT_EQ(a.y0, 0);
  EXPECT_EQ(a.x1, 10);
  EXPECT_EQ(a.y1, 12);
  for (int col = 0; col <= 10; col++) EXPECT_EQ(dynFontTex[0].skyline[col], 13) << col;
  EXPECT_EQ(dynFontTex[0].skyline[11], 0);
  // The next one keeps a free column: its candidate columns include the one after it.
  ASSERT_EQ(VestaFontBinDump::placeGlyphD(b, 10, 12), 0);
  EXPECT_EQ(b.x0, 11);
  EXPECT_EQ(b.y0, 0);
  for (int col = 10; col <= 21; col++) EXPECT_EQ(dynFontTex[0].skyline[col], 13) << col;
  // A glyph wider than what is left of the row goes on top of the lowest columns.
  ASSERT_EQ(VestaFontBinDump::placeGlyphD(c, 250, 5), 0);
  EXPECT_EQ(c.x0, 0);
  EXPECT_EQ(c.y0, 13);

  VestaFontBinDump::GlyphData g{};
  ASSERT_EQ(VestaFontBinDump::placeGlyph(g, 7, 9), 0);
  const int x = int(g.u0 * 256), y = int(g.v0 * 256);
  EXPECT_EQ(x, 0); // on top of the wide one: 13 + 5 + the margin
  EXPECT_EQ(y, 19);
  EXPECT_EQ(int(g.u1 * 256), x + 7);
  EXPECT_EQ(int(g.v1 * 256), y + 9);
}

TEST_F(Atlases, AFullAtlasRefusesAndAResetEmptiesIt)
{
  VestaFontBinDump::initDynFonts(1, 16, ".");
  VestaFontBinDump::GlyphPlace a{}, b{};
  ASSERT_EQ(VestaFontBinDump::placeGlyphD(a, 10, 12), 0);
  EXPECT_EQ(VestaFontBinDump::placeGlyphD(b, 10, 12), -1);
  EXPECT_EQ(VestaFontBinDump::placeGlyphD(b, 16, 2), -1); // as wide as the atlas: never
  VestaFontBinDump::resetDynFontsCache();
  EXPECT_EQ(VestaFontBinDump::placeGlyphD(b, 10, 12), 0);
  EXPECT_EQ(b.y0, 0);
}

TEST(StagingPacker, MinimumWasteKeepsRowsTightAndRefusesWhatDoesNotFit)
{
  SkylinePacker p;
  p.init(64, 32);
  int x, y;
  ASSERT_TRUE(p.insert(20, 10, x, y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  ASSERT_TRUE(p.insert(20, 4, x, y));
  EXPECT_EQ(x, 20);
  EXPECT_EQ(y, 0);
  ASSERT_TRUE(p.insert(20, 6, x, y)); // beside the short one wastes nothing
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 0);
  ASSERT_TRUE(p.insert(40, 6, x, y));
  EXPECT_EQ(y, 6);
  EXPECT_EQ(x, 20);
  EXPECT_FALSE(p.insert(65, 1, x, y));
  EXPECT_FALSE(p.insert(64, 30, x, y));
}

TEST(GlyphRequests, KeysAreSortedOnceAndIgnoredByFontsWithoutFaces)
{
  VestaFontBinDump f;
  f.reqCharGen('a', 0);
  EXPECT_EQ(f.genReq, nullptr); // a bitmap font without groups has nothing to generate
  f.ttfIdx = 0;
  reqCharGenChanged = false;
  for (uint16_t c : {30, 5, 30, 7, 5, 100, 7, 30}) f.reqCharGen(c, 16);
  f.reqCharGen(5, 20);
  ASSERT_NE(f.genReq, nullptr);
  EXPECT_EQ(*f.genReq, (std::vector<uint32_t>{5 | 16 << 16, 7 | 16 << 16, 30 | 16 << 16, 100 | 16 << 16, 5 | 20 << 16}));
  EXPECT_TRUE(reqCharGenChanged);
  // Without the rasterise permission a pass drops them.
  EXPECT_FALSE(f.updateGen(0, false, true));
  EXPECT_TRUE(f.genReq->empty());
  f.clear();
}

TEST(GlyphPlaces, OffsetsOfTheTallestHeightsKeepTheirValues)
{
  struct Case
  {
    int x, y;
  } cases[] = {{0, 0}, {-5, 12}, {2047, -2048}, {-3000, 16383}, {16383, -16383}};
  for (const Case &c : cases)
  {
    VestaFontBinDump::GlyphPlace p{};
    p.setState(VestaFontBinDump::GlyphPlace::ST_MEASURED);
    p.setOfs(c.x, c.y);
    EXPECT_EQ(p.ofsX(), c.x);
    EXPECT_EQ(p.ofsY(), c.y);
    EXPECT_EQ(p.state(), VestaFontBinDump::GlyphPlace::ST_MEASURED);
  }
}
