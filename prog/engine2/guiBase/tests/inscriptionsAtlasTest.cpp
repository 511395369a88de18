// The inscription atlas's layout without a device: sizes from the settings, keys and their collisions,
// placement, and eviction of items unused for more than 3 frames in index order.
#include "inscriptionsAtlas.h"

#include <drv3d/vestaFrameNo.h>

#include <gtest/gtest.h>

#include <string>

using namespace StdGuiRender;

namespace
{
TEST(InscriptionAtlasSize, FollowsTheReferenceHeight)
{
  struct Case
  {
    IPoint2 sz;
    int ref, screen;
    IPoint2 want;
  } cases[] = {
      {IPoint2(1024, 512), 1080, 2160, IPoint2(2048, 1024)}, // powers of two, below 1.9 times the area
      {IPoint2(1000, 500), 720, 1080, IPoint2(1504, 768)},   // multiples of 32
      {IPoint2(512, 512), 1000, 1100, IPoint2(1024, 512)},   // 1024 x 1024 overshoots 1.9 x 1.21: half height
      {IPoint2(1024, 512), 1080, 1080, IPoint2(1024, 512)},  // not above the reference
      {IPoint2(1024, 512), 0, 2160, IPoint2(1024, 512)},     // no reference
      {IPoint2(0, 512), 1080, 2160, IPoint2(0, 0)},          // off
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.screen);
    EXPECT_EQ(inscription_atlas_size(c.sz, c.ref, c.screen), c.want);
  }
}

TEST(InscriptionKeys, FontScaleAndBytesMakeTheKey)
{
  // The key by hand: ((font ^ 0x050c5d1f) * P ^ scale * 64), then (h * P) ^ byte.
  const uint32_t P = 16777619u;
  uint32_t h = (3u ^ 0x050c5d1fu) * P;
  h ^= 96u;
  for (char c : std::string("Go")) h = (h * P) ^ uint8_t(c);
  EXPECT_EQ(inscription_key(3, 1.5f, "Go", -1), h);
  EXPECT_EQ(inscription_key(3, 1.5f, "Gone", 2), h) << "the length limits the bytes";
  EXPECT_NE(inscription_key(3, 1.f, "Go", -1), h) << "scale is part of the key";
  EXPECT_NE(inscription_key(4, 1.5f, "Go", -1), h);
  EXPECT_NE(inscription_check(3, 1.5f, "Go", -1), inscription_check(3, 1.5f, "Og", -1));
}

struct Atlas : ::testing::Test
{
  InscriptionsAtlas a;
  uint32_t savedFrame = vesta_frame_no;
  void SetUp() override
  {
    vesta_frame_no = 100;
    a.setup(64, 32, 4);
    a.stagingSize = IPoint2(64, 32);
  }
  void TearDown() override
  {
    a.term();
    vesta_frame_no = savedFrame;
  }
  // A box of w x h texels at the pen.
  InscriptionItem *add(uint32_t key, int w, int h) { return a.add(0, -h, w, 0, key, key * 7ull, w); }
};

TEST_F(Atlas, ItemsSitInsideTheirMarginWithTheirTextureRectangle)
{
  InscriptionItem *d = a.add(-1.5f, -11.2f, 20.1f, 3.f, 11, 77, 21);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->w, 23); // ceil(20.1) - floor(-1.5)
  EXPECT_EQ(d->h, 15);
  EXPECT_EQ(d->ox, -2);
  EXPECT_EQ(d->oy, -12);
  EXPECT_EQ(d->adv, 21);
  EXPECT_EQ(d->x, 2);
  EXPECT_EQ(d->y, 2);
  EXPECT_FLOAT_EQ(d->u1, (2 + 23) / 64.f);
  EXPECT_FLOAT_EQ(d->v1, (2 + 15) / 32.f);
  EXPECT_TRUE(d->isReady());
  EXPECT_EQ(a.findItem(11, false), d);
  EXPECT_EQ(a.findItem(0, false), nullptr);
  // Larger than the staging area, or a taken key: refused.
  EXPECT_EQ(a.add(0, 0, 61, 1, 12, 1, 1), nullptr);
  EXPECT_EQ(a.add(0, 0, 4, 4, 11, 77, 4), nullptr);
}

TEST_F(Atlas, EvictionTakesOnlyItemsUnusedForThreeFramesInIndexOrder)
{
  // Four 28 x 12 rectangles (24 x 8 boxes) fill the 64 x 32 atlas.
  for (uint32_t k = 1; k <= 4; k++) ASSERT_NE(add(k, 24, 8), nullptr) << k;
  ASSERT_EQ(add(5, 24, 8), nullptr) << "full, and everything used this frame";

  vesta_frame_no = 103; // 100 + 3 is not before 103: still kept
  ASSERT_EQ(add(5, 24, 8), nullptr);

  vesta_frame_no = 104;
  a.findItem(1, true); // item 0 used now, the others 4 frames ago
  InscriptionItem *d = add(5, 24, 8);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(a.findItem(1, false), nullptr) << "the used item stays";
  EXPECT_EQ(a.findItem(2, false), nullptr) << "the first stale item in index order went";
  EXPECT_NE(a.findItem(3, false), nullptr) << "one rectangle large enough ends the eviction";
  EXPECT_EQ(a.items[1].key, 5u) << "its slot is reused";
}

TEST_F(Atlas, APurgedItemIsEvictedFirstButStaysUsableUntilThen)
{
  for (uint32_t k = 1; k <= 4; k++) ASSERT_NE(add(k, 24, 8), nullptr);
  a.findItem(3, false)->usedFrame = 0; // what purging does
  EXPECT_TRUE(a.findItem(3, false)->isReady());
  ASSERT_NE(add(5, 24, 8), nullptr);
  EXPECT_EQ(a.findItem(3, false), nullptr);
  for (uint32_t k : {1u, 2u, 4u, 5u}) EXPECT_NE(a.findItem(k, false), nullptr) << k;
}

TEST_F(Atlas, CollidingKeysNeverShareAnItem)
{
  // Two strings forced to one key: the second moves to another key.
  InscriptionItem *found = nullptr;
  const uint32_t k1 = a.resolveKey(42, 1001, found);
  EXPECT_EQ(k1, 42u);
  EXPECT_EQ(found, nullptr);
  InscriptionItem *first = a.add(0, -8, 10, 0, k1, 1001, 10);
  ASSERT_NE(first, nullptr);

  const uint32_t k2 = a.resolveKey(42, 2002, found);
  EXPECT_EQ(found, nullptr);
  ASSERT_NE(k2, 0u);
  EXPECT_NE(k2, 42u);
  InscriptionItem *second = a.add(0, -8, 12, 0, k2, 2002, 12);
  ASSERT_NE(second, nullptr);

  // Both are found again under their own keys.
  EXPECT_EQ(a.resolveKey(42, 1001, found), 42u);
  EXPECT_EQ(found, a.findItem(42, false));
  EXPECT_EQ(a.resolveKey(42, 2002, found), k2);
  EXPECT_EQ(found, a.findItem(k2, false));
  EXPECT_EQ(found->adv, 12);
  EXPECT_EQ(a.resolveKey(0, 1, found), 0u) << "key 0 is no inscription";
}

TEST_F(Atlas, AResetEmptiesTheAtlasAndReservesTheCorner)
{
  ASSERT_NE(add(1, 10, 10), nullptr);
  a.resetItems();
  EXPECT_EQ(a.findItem(1, false), nullptr);
  InscriptionItem *d = add(2, 10, 10);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->x == 2 && d->y == 2) << "the 2 x 2 corner stays taken";
}
} // namespace
