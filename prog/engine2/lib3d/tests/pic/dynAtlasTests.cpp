// Atlas layout without a texture: margins and the reserved corner per format, direct items, packing,
// eviction of items unused for a few frames, item reuse, and random fills checked for overlap.
#include <3d/ves_dynAtlas.h>
#include <drv3d/baseTexture.h>
#include <drv3d/vestaFrameNo.h>

#include <gtest/gtest.h>
#include <random>
#include <vector>

using Atlas = DynamicAtlasTexTemplate<true>;

namespace
{
// Puts the global frame counter back in its destructor, so the tests that follow see the old value
// even when a failed ASSERT leaves the test body early.
struct FrameNo
{
  uint32_t saved = vesta_frame_no;
  ~FrameNo() { vesta_frame_no = saved; }
};

// Treats rectangles as half-open, so shared edges do not count: with ax = 0, aw = 2 and bx = 2,
// the test 2 < 0 + 2 fails and the two are apart.
bool overlap(int ax, int ay, int aw, int ah, int bx, int by, int bw, int bh)
{
  return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}
} // namespace

TEST(DynAtlas, MarginAndCornerByFormat)
{
  struct Case
  {
    uint32_t fmt;
    // A negative margin asks for padding on both sides, so -1 gives a total of 2 with the picture
    // moved in by 1. For DXT1, -2 also doubles to 4, but the offset stays 0, since moving the
    // picture in by 2 would take it off the block grid.
    int margin, wantMargin, wantLtOfs, wantCorner;
  } cases[] = {
    {TEXFMT_A8R8G8B8, 1, 1, 0, 2},
    {TEXFMT_A8R8G8B8, -1, 2, 1, 2},
    {TEXFMT_L8, 0, 0, 0, 2},
    {TEXFMT_DXT5, 4, 4, 0, 4},
    {TEXFMT_DXT5, 1, 0, 0, 4}, // "bad margin" for block compression
    {TEXFMT_DXT1, -2, 4, 0, 4},
    {TEXFMT_BC7 | 0x100, 3, 0, 0, 4}, // compared without creation flags
  };
  for (const Case &c : cases)
  {
    Atlas a;
    a.init(IPoint2(64, 64), 4, c.margin, nullptr, (int)c.fmt);
    SCOPED_TRACE(testing::Message() << std::hex << c.fmt << std::dec << " margin " << c.margin);
    EXPECT_EQ(a.getMargin(), c.wantMargin);
    EXPECT_EQ(a.getMarginLtOfs(), c.wantLtOfs);
    EXPECT_EQ(a.getCornerResv(), c.wantCorner);
    // ASSERT and not EXPECT, because the next check reads element 0 and must not run on an empty
    // list.
    ASSERT_EQ(a.packer().usedRectangles().size(), 1u);
    EXPECT_EQ(a.packer().usedRectangles()[0], (rbp::Rect{0, 0, c.wantCorner, c.wantCorner}));
  }
}

TEST(DynAtlas, DirectItemsKeepTheirRectangleAndKey)
{
  Atlas a;
  a.init(IPoint2(100, 50), 0, 0, nullptr, 0);
  // Coordinates are divided by the atlas size on each axis: left 10 / 100 = 0.1, top 5 / 50 = 0.1,
  // right (10 + 20) / 100 = 0.3, bottom (5 + 10) / 50 = 0.3.
  Atlas::ItemData *d = a.addDirectItemOnly(0x1234, 10, 5, 20, 10);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->state, Atlas::ITEM_PLACED);
  EXPECT_FLOAT_EQ(d->lt.x, 0.1f);
  EXPECT_FLOAT_EQ(d->lt.y, 0.1f);
  EXPECT_FLOAT_EQ(d->rb.x, 0.3f);
  EXPECT_FLOAT_EQ(d->rb.y, 0.3f);
  EXPECT_TRUE(d->isDrawable());
  EXPECT_EQ(a.findItemIdx(0x1234), 0);
  EXPECT_EQ(a.packer().usedRectangles().size(), 1u) << "not taken from the packer";

  Atlas::ItemData *p = a.addDirectItemOnly(0x99, 0, 0, 0, 0, true);
  EXPECT_EQ(p->state, Atlas::ITEM_PENDING);
  EXPECT_FALSE(p->isDrawable());
  // The first item with this key still exists at index 0, but a lookup by key now finds the newest
  // one, the third item added.
  a.addDirectItemOnly(0x1234, 0, 0, 1, 1); // repoints the key
  EXPECT_EQ(a.findItemIdx(0x1234), 2);
  EXPECT_EQ(a.findItemIdx(0x5555), -1);
}

TEST(DynAtlas, AddItemPadsWithTheMarginAndAvoidsTheCorner)
{
  Atlas a;
  a.init(IPoint2(64, 64), 0, 1, nullptr, 0);
  // The third and fourth arguments are far edges, not sizes: 13 - 3 = 10 wide and 24 - 4 = 20
  // high, with the near edges kept as ox and oy.
  Atlas::ItemData *d = a.addItem(3, 4, 13, 24, 7);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->w, 10);
  EXPECT_EQ(d->h, 20);
  EXPECT_EQ(d->allocW, 10);
  EXPECT_EQ(d->ox, 3);
  EXPECT_EQ(d->oy, 4);
  EXPECT_FALSE(overlap(d->x0, d->y0, d->w + 1, d->h + 1, 0, 0, 2, 2));
  // The texture coordinates span the picture alone, 10 texels and not the 11 that the margin makes
  // it take in the packer.
  EXPECT_FLOAT_EQ(d->rb.x - d->lt.x, 10.f / 64);

  // a negative margin keeps the picture inside its padded rectangle
  Atlas b;
  b.init(IPoint2(64, 64), 0, -2, nullptr, 0);
  Atlas::ItemData *e = b.addItem(0, 0, 8, 8, 1);
  ASSERT_NE(e, nullptr);
  // The rectangle packed last belongs to this item: 8 + 2 * 2 = 12 wide, with the picture starting
  // 2 texels in.
  const rbp::Rect &r = b.packer().usedRectangles().back();
  EXPECT_EQ(r.width, 12);
  EXPECT_EQ(e->x0, r.x + 2);
  EXPECT_EQ(e->y0, r.y + 2);
  EXPECT_EQ(e->w, 8);
}

TEST(DynAtlas, BlockCompressedSizesMustBeMultiplesOfFour)
{
  Atlas a;
  a.init(IPoint2(64, 64), 0, 0, nullptr, (int)TEXFMT_DXT5);
  EXPECT_EQ(a.addItem(0, 0, 6, 8, 1), nullptr);
  Atlas::ItemData *d = a.addItem(0, 0, 8, 12, 2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->x0 % 4, 0);
  EXPECT_EQ(d->y0 % 4, 0);
}

TEST(DynAtlas, EvictsOnlyItemsUnusedForMoreThanThreeFrames)
{
  FrameNo keep;
  // The two ages sit on either side of the limit: an item last used 3 frames ago is kept, one of 4
  // frames may go.
  for (uint32_t age : {3u, 4u})
  {
    Atlas a;
    a.init(IPoint2(32, 32), 0, 0, nullptr, 0);
    int discarded = 0;
    a.cbArg = &discarded;
    a.onItemDiscarded = [](void *arg, BaseTexture *, const Atlas::ItemData &, int) { ++*(int *)arg; };
    vesta_frame_no = 100;
    // Beside the 2x2 corner a 30x30 item leaves just strips 2 texels wide in a 32x32 atlas, so the
    // 20x20 item below can fit only if this one is evicted.
    Atlas::ItemData *full = a.addItem(0, 0, 30, 30, 1);
    ASSERT_NE(full, nullptr);
    vesta_frame_no = 100 + age;
    Atlas::ItemData *next = a.addItem(0, 0, 20, 20, 2);
    SCOPED_TRACE(age);
    if (age == 3)
    {
      // no texture, so no re-arrangement either
      EXPECT_EQ(next, nullptr);
      EXPECT_EQ(a.getItem(0)->state, Atlas::ITEM_PLACED);
      EXPECT_EQ(discarded, 0);
    }
    else
    {
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(a.getItem(0)->state, Atlas::ITEM_DISCARDED);
      EXPECT_EQ(a.getItem(0)->w, 30) << "a discarded item keeps its size";
      EXPECT_EQ(discarded, 1);
    }
  }
}

TEST(DynAtlas, ReusesOnlyAnItemThatIsNotLive)
{
  Atlas a;
  a.init(IPoint2(64, 64), 0, 0, nullptr, 0);
  Atlas::ItemData *p = a.addDirectItemOnly(5, 0, 0, 0, 0, true);
  int idx = a.getItemIdx(p);
  // Passing the index fills the pending item in place instead of appending one, which is why the
  // count is still 1 at the end.
  Atlas::ItemData *d = a.addItem(0, 0, 8, 8, 5, idx);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(a.getItemIdx(d), idx);
  EXPECT_EQ(d->state, Atlas::ITEM_PLACED);
  EXPECT_EQ(a.addItem(0, 0, 8, 8, 5, idx), nullptr) << "placed already";
  EXPECT_EQ(a.getItemsCount(), 1);
}

TEST(DynAtlas, RandomFillsStayInBoundsApartAndOffTheCorner)
{
  // The fixed seed repeats the same fills on every run, so the round number printed on a failure
  // is enough to find the case again.
  std::mt19937 rng(71);
  for (int round = 0; round < 2000; round++)
  {
    const bool bc = round % 2;
    // Block-compressed rounds alternate between margins 4 and 0, as other values would be turned
    // into 0; plain rounds take 0 to 2.
    const int margin = bc ? (round % 4 == 1 ? 4 : 0) : int(rng() % 3);
    Atlas a;
    a.init(IPoint2(128, 64 << (rng() % 2)), 0, margin, nullptr, bc ? (int)TEXFMT_DXT1 : 0);
    std::vector<const Atlas::ItemData *> placed;
    const int m = a.getMargin();
    for (int i = 0; i < 24; i++)
    {
      // Starting from m + 1 leaves at least one texel of picture once the margin is taken off
      // again. For blocks the padded size is rounded up to a multiple of four first: w = 5 with m
      // = 4 becomes 8, and 8 - 4 = 4 is still a whole block.
      int w = m + 1 + rng() % 40, h = m + 1 + rng() % 40; // padded sizes
      if (bc)
        w = (w + 3) & ~3, h = (h + 3) & ~3;
      // A full atlas may refuse an item, so the result is ignored. Keys start at 1 because 0 marks
      // a free item.
      a.addItem(0, 0, w - m, h - m, i + 1);
    }
    // The frame number does not move during a round, so nothing grows old enough to be evicted and
    // the items checked here share the atlas at the same time.
    for (int i = 0; i < a.getItemsCount(); i++)
    {
      const Atlas::ItemData &d = *a.getItem(i);
      ASSERT_LE(d.x0 + d.w + m, a.getSize().x);
      ASSERT_LE(d.y0 + d.h + m, a.getSize().y);
      ASSERT_FALSE(overlap(d.x0, d.y0, d.w + m, d.h + m, 0, 0, a.getCornerResv(), a.getCornerResv()));
      if (bc)
      {
        ASSERT_EQ(d.x0 % 4, 0);
        ASSERT_EQ(d.y0 % 4, 0);
        ASSERT_EQ((d.w + m) % 4, 0);
      }
      for (int j = 0; j < i; j++)
      {
        const Atlas::ItemData &e = *a.getItem(j);
        ASSERT_FALSE(overlap(d.x0, d.y0, d.w + m, d.h + m, e.x0, e.y0, e.w + m, e.h + m)) << round;
      }
    }
  }
}
