// The guillotine packer: which free rectangle a request takes, how the rest is cut, how freed space
// joins up again, list inserts, refusals, and a random walk of inserts and frees against a pixel map.
#include <3d/guillotinePacker.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using rbp::GuillotineBinPack;
using rbp::Rect;
using rbp::RectSize;
using Choice = GuillotineBinPack::FreeRectChoice;

namespace
{
std::string str(const Rect &r)
{
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
}

std::vector<std::string> sorted(const std::vector<Rect> &rects)
{
  std::vector<std::string> out;
  for (const Rect &r : rects)
    out.push_back(str(r));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::tuple<int, int, int, int>> byPlace(const std::vector<Rect> &rects)
{
  std::vector<std::tuple<int, int, int, int>> out;
  for (const Rect &r : rects)
    out.emplace_back(r.y, r.x, r.width, r.height);
  std::sort(out.begin(), out.end());
  return out;
}

// Every pixel of the bin is covered exactly once by the used and free rectangles together, none of
// which is empty or leaves the bin; with merging, no two free rectangles share a whole edge.
::testing::AssertionResult layoutValid(const GuillotineBinPack &p)
{
  const int w = p.binWidth(), h = p.binHeight();
  std::vector<int> cover(size_t(w) * h, 0);
  for (const auto *list : {&p.usedRectangles(), &p.freeRectangles()})
    for (const Rect &r : *list)
    {
      if (r.isEmpty() || r.x < 0 || r.y < 0 || r.x + r.width > w || r.y + r.height > h)
        return ::testing::AssertionFailure() << "bad rectangle " << str(r);
      for (int y = r.y; y < r.y + r.height; y++)
        for (int x = r.x; x < r.x + r.width; x++)
          if (++cover[size_t(y) * w + x] != 1)
            return ::testing::AssertionFailure() << "pixel " << x << "," << y << " covered twice, by " << str(r);
    }
  for (size_t i = 0; i < cover.size(); i++)
    if (cover[i] != 1)
      return ::testing::AssertionFailure() << "pixel " << i % w << "," << i / w << " neither used nor free";
  const auto &f = p.freeRectangles();
  for (size_t i = 0; i < f.size(); i++)
    for (size_t j = i + 1; j < f.size(); j++)
    {
      const Rect &a = f[i], &b = f[j];
      bool column = a.x == b.x && a.width == b.width && (a.y + a.height == b.y || b.y + b.height == a.y);
      bool row = a.y == b.y && a.height == b.height && (a.x + a.width == b.x || b.x + b.width == a.x);
      if (column || row)
        return ::testing::AssertionFailure() << "free " << str(a) << " and " << str(b) << " left apart";
    }
  return ::testing::AssertionSuccess();
}

// A 100x15 bin filled whole, then two regions freed: A = 0,0 40x10 and B = 41,0 20x15, kept apart by used
// rectangles, so a request fitting both shows which one the rule takes.
GuillotineBinPack twoFreeRegions()
{
  GuillotineBinPack p(100, 15);
  const Rect a = p.Insert(40, 10);
  EXPECT_EQ(str(a), "0,0 40x10");
  EXPECT_EQ(str(p.Insert(40, 5)), "0,10 40x5");
  EXPECT_EQ(str(p.Insert(1, 15)), "40,0 1x15");
  const Rect b = p.Insert(20, 15);
  EXPECT_EQ(str(b), "41,0 20x15");
  EXPECT_EQ(str(p.Insert(39, 15)), "61,0 39x15");
  EXPECT_TRUE(p.freeRectangles().empty());
  EXPECT_TRUE(p.freeUsedRect(a));
  EXPECT_TRUE(p.freeUsedRect(b));
  EXPECT_EQ(sorted(p.freeRectangles()), (std::vector<std::string>{"0,0 40x10", "41,0 20x15"}));
  return p;
}
} // namespace

TEST(GuillotinePacker, FirstInsertLandsAtTheOriginAndInitEmptiesTheBin)
{
  GuillotineBinPack p(64, 32);
  EXPECT_EQ(str(p.Insert(4, 4)), "0,0 4x4");
  EXPECT_EQ(p.usedRectangles().size(), 1u);
  p.Init(16, 16);
  EXPECT_TRUE(p.usedRectangles().empty());
  EXPECT_EQ(sorted(p.freeRectangles()), (std::vector<std::string>{"0,0 16x16"}));
  EXPECT_EQ(str(p.Insert(16, 16)), "0,0 16x16");
  EXPECT_TRUE(p.Insert(1, 1).isEmpty());
  EXPECT_TRUE(layoutValid(p));
}

TEST(GuillotinePacker, FreeRectangleChoice)
{
  const struct
  {
    int w, h;
    const char *shortSide, *area; // where each rule places the request; "" = refused
  } rows[] = {
    {18, 9, "0,0 18x9", "41,0 18x9"},     // A leaves the shorter side (1 against 2), B the smaller area
    {19, 2, "41,0 19x2", "41,0 19x2"},    // B leaves both the shorter side and the smaller area
    {30, 2, "0,0 30x2", "0,0 30x2"},      // wider than B
    {20, 11, "41,0 20x11", "41,0 20x11"}, // taller than A
    {20, 10, "41,0 20x10", "41,0 20x10"}, // both leave nothing across; B leaves less down
    {40, 10, "0,0 40x10", "0,0 40x10"},   // perfect fit of A
    {20, 15, "41,0 20x15", "41,0 20x15"}, // perfect fit of B
    {41, 1, "", ""},                      // wider than either
    {1, 16, "", ""},                      // taller than the bin
  };
  for (const auto &row : rows)
    for (Choice c : {Choice::BestShortSideFit, Choice::BestAreaFit})
    {
      const char *want = c == Choice::BestShortSideFit ? row.shortSide : row.area;
      SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + (c == Choice::BestShortSideFit ? " short side" : " area"));
      GuillotineBinPack p = twoFreeRegions();
      Rect r = p.Insert(row.w, row.h, true, c);
      EXPECT_EQ(r.isEmpty() ? std::string() : str(r), want);
      EXPECT_TRUE(layoutValid(p));
    }
}

TEST(GuillotinePacker, SplitLeavesTheSmallerLeftoverAsSmallAsItCanBe)
{
  const struct
  {
    int binW, binH, w, h;
    std::vector<std::string> freeAfter;
  } rows[] = {
    {100, 100, 30, 80, {"0,80 30x20", "30,0 70x100"}},  // the strip beside is the larger: it keeps the full height
    {100, 100, 80, 30, {"0,30 100x70", "80,0 20x30"}},  // the strip below is the larger: it keeps the full width
    {100, 100, 50, 50, {"0,50 50x50", "50,0 50x100"}},  // even: either cut leaves 2500 as the smaller
    {100, 100, 100, 40, {"0,40 100x60"}},               // full width: one piece
    {100, 100, 40, 100, {"40,0 60x100"}},               // full height: one piece
    {100, 100, 100, 100, {}},                           // the whole bin
    {300, 10, 1, 1, {"0,1 1x9", "1,0 299x10"}},         // 9 left below against 299 beside
    {10, 300, 1, 1, {"0,1 10x299", "1,0 9x1"}},
  };
  for (const auto &row : rows)
  {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + " in " + std::to_string(row.binW) + "x" +
                 std::to_string(row.binH));
    GuillotineBinPack p(row.binW, row.binH);
    EXPECT_EQ(str(p.Insert(row.w, row.h)), "0,0 " + std::to_string(row.w) + "x" + std::to_string(row.h));
    EXPECT_EQ(sorted(p.freeRectangles()), row.freeAfter);
    EXPECT_TRUE(layoutValid(p));
  }
}

// Four 128x128 quadrants fill a 256x256 bin; freeing neighbours must give back one free rectangle that
// takes a request as large as their union, in whatever order they are freed.
TEST(GuillotinePacker, FreedNeighboursJoinIntoOneRegion)
{
  GuillotineBinPack base(256, 256);
  std::vector<Rect> q;
  for (int i = 0; i < 4; i++)
    q.push_back(base.Insert(128, 128));
  EXPECT_EQ(sorted(q), (std::vector<std::string>{"0,0 128x128", "0,128 128x128", "128,0 128x128", "128,128 128x128"}));
  ASSERT_TRUE(base.freeRectangles().empty());

  auto unionOf = [](const std::vector<Rect> &rs) {
    Rect u = rs[0];
    for (const Rect &r : rs)
    {
      int x1 = std::max(u.x + u.width, r.x + r.width), y1 = std::max(u.y + u.height, r.y + r.height);
      u.x = std::min(u.x, r.x);
      u.y = std::min(u.y, r.y);
      u.width = x1 - u.x;
      u.height = y1 - u.y;
    }
    return u;
  };

  // Every order of freeing all four, and every pair: a side-by-side pair takes its union, a diagonal
  // pair cannot (its union is not free).
  std::vector<int> order{0, 1, 2, 3};
  do
  {
    GuillotineBinPack p = base;
    for (int i : order)
      ASSERT_TRUE(p.freeUsedRect(q[i]));
    EXPECT_EQ(sorted(p.freeRectangles()), (std::vector<std::string>{"0,0 256x256"}));
    EXPECT_EQ(str(p.Insert(256, 256)), "0,0 256x256");
  } while (std::next_permutation(order.begin(), order.end()));

  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
    {
      if (i == j)
        continue;
      SCOPED_TRACE(str(q[i]) + " then " + str(q[j]));
      GuillotineBinPack p = base;
      ASSERT_TRUE(p.freeUsedRect(q[i]));
      ASSERT_TRUE(p.freeUsedRect(q[j]));
      const Rect u = unionOf({q[i], q[j]});
      const bool sideBySide = q[i].x == q[j].x || q[i].y == q[j].y;
      EXPECT_EQ(p.freeRectangles().size(), sideBySide ? 1u : 2u);
      Rect r = p.Insert(u.width, u.height);
      EXPECT_EQ(r.isEmpty() ? std::string() : str(r), sideBySide ? str(u) : "");
      EXPECT_TRUE(layoutValid(p));
    }
}

TEST(GuillotinePacker, FreedRectangleJoinsTheLeftoverOfItsOwnSplit)
{
  GuillotineBinPack p(100, 100);
  const Rect a = p.Insert(30, 80);
  const Rect b = p.Insert(30, 20); // perfect fit of the piece below a
  EXPECT_EQ(str(b), "0,80 30x20");
  ASSERT_TRUE(p.freeUsedRect(a));
  EXPECT_EQ(sorted(p.freeRectangles()), (std::vector<std::string>{"0,0 30x80", "30,0 70x100"}));
  ASSERT_TRUE(p.freeUsedRect(b));
  EXPECT_EQ(sorted(p.freeRectangles()), (std::vector<std::string>{"0,0 100x100"}));
  EXPECT_TRUE(p.usedRectangles().empty());
}

TEST(GuillotinePacker, InsertRefusesBadSizesAndFullBinsLeavingTheBinAsItWas)
{
  const struct
  {
    int binW, binH, w, h;
  } rows[] = {
    {64, 64, 0, 5}, {64, 64, 5, 0}, {64, 64, 0, 0}, {64, 64, -1, 5}, {64, 64, 5, -3}, {64, 64, INT_MIN, INT_MIN},
    {64, 64, 65, 1}, {64, 64, 1, 65}, {64, 64, INT_MAX, INT_MAX},
    {0, 0, 1, 1}, {-5, 10, 1, 1}, {10, -5, 1, 1}, {INT_MIN, INT_MIN, 1, 1},
  };
  for (const auto &row : rows)
  {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + " in " + std::to_string(row.binW) + "x" +
                 std::to_string(row.binH));
    GuillotineBinPack p(row.binW, row.binH);
    p.Insert(3, 7); // some state to keep, where the bin has room
    const auto freeBefore = sorted(p.freeRectangles()), usedBefore = sorted(p.usedRectangles());
    EXPECT_TRUE(p.Insert(row.w, row.h).isEmpty());
    std::vector<RectSize> list{{row.w, row.h, 7}};
    EXPECT_TRUE(p.Insert(list).empty());
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(sorted(p.freeRectangles()), freeBefore);
    EXPECT_EQ(sorted(p.usedRectangles()), usedBefore);
    EXPECT_TRUE(layoutValid(p));
  }

  GuillotineBinPack full(8, 8);
  for (int i = 0; i < 4; i++)
    EXPECT_FALSE(full.Insert(4, 4).isEmpty());
  EXPECT_TRUE(full.Insert(1, 1).isEmpty());
  EXPECT_TRUE(layoutValid(full));
}

TEST(GuillotinePacker, HugeBinDoesNotOverflow)
{
  GuillotineBinPack p(INT_MAX, INT_MAX);
  EXPECT_EQ(str(p.Insert(1, 1)), "0,0 1x1");
  EXPECT_EQ(str(p.Insert(INT_MAX - 1, INT_MAX)), "1,0 " + std::to_string(INT_MAX - 1) + "x" + std::to_string(INT_MAX));
  EXPECT_EQ(str(p.Insert(1, INT_MAX - 1)), "0,1 1x" + std::to_string(INT_MAX - 1));
  EXPECT_TRUE(p.freeRectangles().empty());
  EXPECT_TRUE(p.freeUsedRect({0, 1, 1, INT_MAX - 1}));
  EXPECT_TRUE(p.freeUsedRect({0, 0, 1, 1}));
  EXPECT_EQ(sorted(p.freeRectangles()), (std::vector<std::string>{"0,0 1x" + std::to_string(INT_MAX)}));
}

TEST(GuillotinePacker, FreeUsedRectRefusesWhatWasNotPlaced)
{
  GuillotineBinPack p(64, 64);
  const Rect a = p.Insert(16, 8);
  p.Insert(10, 10);
  const auto freeBefore = sorted(p.freeRectangles()), usedBefore = sorted(p.usedRectangles());
  const Rect rows[] = {
    {0, 0, 8, 8},     // part of a
    {0, 0, 17, 8},    // larger than a
    {1, 0, 16, 8},    // a moved
    {30, 30, 4, 4},   // free space
    {0, 0, 0, 0},     // empty
    {0, 0, -16, -8},  // negative
    {60, 60, 16, 16}, // leaves the bin
  };
  for (const Rect &r : rows)
  {
    SCOPED_TRACE(str(r));
    EXPECT_FALSE(p.freeUsedRect(r));
    EXPECT_EQ(sorted(p.freeRectangles()), freeBefore);
    EXPECT_EQ(sorted(p.usedRectangles()), usedBefore);
  }
  EXPECT_TRUE(p.freeUsedRect(a));
  EXPECT_FALSE(p.freeUsedRect(a)); // twice
  EXPECT_TRUE(layoutValid(p));
}

TEST(GuillotinePacker, ListInsertPlacesBestFitsFirstWithTheCallersIds)
{
  GuillotineBinPack p(100, 100);
  std::vector<RectSize> req{{30, 30, 1}, {100, 70, 2}, {0, 4, 9}, {100, 30, 3}, {-1, -1, 8}};
  auto placed = p.Insert(req);
  // 100x70 leaves the smallest area of the empty bin, then 100x30 fits what is left exactly; 30x30 no longer fits.
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].id, 2);
  EXPECT_EQ(str(placed[0].rect), "0,0 100x70");
  EXPECT_EQ(placed[1].id, 3);
  EXPECT_EQ(str(placed[1].rect), "0,70 100x30");
  ASSERT_EQ(req.size(), 3u); // the unplaced in their order
  EXPECT_EQ(req[0].id, 1);
  EXPECT_EQ(req[1].id, 9);
  EXPECT_EQ(req[2].id, 8);
  EXPECT_TRUE(layoutValid(p));

  // A perfect fit goes first whatever its place in the list.
  GuillotineBinPack q(64, 64);
  std::vector<RectSize> req2{{8, 8, 10}, {64, 64, 11}};
  placed = q.Insert(req2);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].id, 11);
  EXPECT_EQ(str(placed[0].rect), "0,0 64x64");
  ASSERT_EQ(req2.size(), 1u);
  EXPECT_EQ(req2[0].id, 10);

  // All of them when they tile the bin, each id once.
  GuillotineBinPack r(64, 64);
  std::vector<RectSize> req3;
  for (int i = 0; i < 16; i++)
    req3.push_back({16, 16, 100 + i});
  placed = r.Insert(req3);
  EXPECT_TRUE(req3.empty());
  std::vector<int> ids;
  for (const auto &pr : placed)
    ids.push_back(pr.id);
  std::sort(ids.begin(), ids.end());
  std::vector<int> want(16);
  for (int i = 0; i < 16; i++)
    want[i] = 100 + i;
  EXPECT_EQ(ids, want);
  EXPECT_TRUE(r.freeRectangles().empty());
  std::vector<RectSize> none;
  EXPECT_TRUE(r.Insert(none).empty());
  EXPECT_TRUE(layoutValid(r));
}

// Random walks of single inserts, list inserts and frees, some of bad sizes. After every step the bin is
// covered exactly once by used and free space, the packer's used list is what it handed out, and a
// rectangle just freed can be placed again.
TEST(GuillotinePacker, RandomInsertsAndFreesKeepTheLayoutValid)
{
  std::mt19937 rng(20261218);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int walk = 0; walk < 2000; walk++)
  {
    const int binW = pick(1, 32), binH = pick(1, 32);
    GuillotineBinPack p(binW, binH);
    std::vector<Rect> placed; // what the packer handed out and was not freed
    const int corner = pick(1, 4);
    const Rect c = p.Insert(corner, corner);
    if (corner <= binW && corner <= binH)
    {
      ASSERT_EQ(str(c), "0,0 " + std::to_string(corner) + "x" + std::to_string(corner));
      placed.push_back(c);
    }
    auto size = [&](int bin) { return pick(0, 12) == 0 ? pick(-2, bin + 2) : pick(1, std::max(1, bin / 3)); };
    for (int step = 0; step < 40; step++)
    {
      SCOPED_TRACE("walk " + std::to_string(walk) + " step " + std::to_string(step) + " bin " + std::to_string(binW) +
                   "x" + std::to_string(binH));
      const int op = pick(0, 9);
      if (op < 5)
      {
        const int w = size(binW), h = size(binH);
        const Rect r = p.Insert(w, h);
        if (!r.isEmpty())
        {
          ASSERT_EQ(r.width, w);
          ASSERT_EQ(r.height, h);
          placed.push_back(r);
        }
        else if (w > 0 && h > 0)
        {
          for (const Rect &f : p.freeRectangles()) // refused only when no free rectangle could take it
            ASSERT_TRUE(w > f.width || h > f.height) << str(f) << " would take " << w << "x" << h;
        }
      }
      else if (op < 7)
      {
        std::vector<RectSize> req;
        for (int n = pick(0, 10); n > 0; n--)
          req.push_back({size(binW), size(binH), int(req.size())});
        const std::vector<RectSize> asked = req;
        const auto got = p.Insert(req);
        ASSERT_EQ(got.size() + req.size(), asked.size());
        for (const auto &g : got)
        {
          ASSERT_GE(g.id, 0);
          ASSERT_LT(g.id, int(asked.size()));
          ASSERT_EQ(g.rect.width, asked[g.id].width);
          ASSERT_EQ(g.rect.height, asked[g.id].height);
          placed.push_back(g.rect);
        }
        for (const RectSize &q : req) // what stays fits nowhere
          for (const Rect &f : p.freeRectangles())
            ASSERT_TRUE(q.width <= 0 || q.height <= 0 || q.width > f.width || q.height > f.height)
              << str(f) << " would take " << q.width << "x" << q.height;
      }
      else if (!placed.empty())
      {
        const size_t k = size_t(pick(0, int(placed.size()) - 1));
        const Rect r = placed[k];
        placed.erase(placed.begin() + k);
        ASSERT_TRUE(p.freeUsedRect(r));
        ASSERT_FALSE(p.freeUsedRect(r));
        if (pick(0, 1))
        {
          const Rect again = p.Insert(r.width, r.height);
          ASSERT_FALSE(again.isEmpty()) << "freed " << str(r) << " does not fit again";
          placed.push_back(again);
        }
      }
      ASSERT_TRUE(layoutValid(p));
      ASSERT_EQ(byPlace(p.usedRectangles()), byPlace(placed));
    }
    for (const Rect &r : placed)
      ASSERT_TRUE(p.freeUsedRect(r));
    ASSERT_TRUE(p.usedRectangles().empty());
    ASSERT_TRUE(layoutValid(p));
    EXPECT_EQ(str(p.Insert(binW, binH)), "0,0 " + std::to_string(binW) + "x" + std::to_string(binH));
  }
}

// A list insert against the same packer fed one request at a time: each round the request and free
// rectangle with the best area fit over all that remain go first (the earlier request on a tie).
TEST(GuillotinePacker, ListInsertTakesTheBestPairEachRound)
{
  std::mt19937 rng(71);
  std::uniform_int_distribution<int> side(8, 120);
  GuillotineBinPack p(1024, 1024);
  p.Insert(4, 4);
  GuillotineBinPack twin = p;
  std::vector<RectSize> req;
  for (int i = 0; i < 400; i++)
    req.push_back({side(rng), side(rng), i});
  std::vector<RectSize> left = req;
  const auto placed = p.Insert(left);
  ASSERT_GT(placed.size(), 50u);
  ASSERT_FALSE(left.empty());

  std::vector<RectSize> remaining = req;
  for (const auto &pr : placed)
  {
    size_t pick = remaining.size();
    long long bestArea = 0, bestSide = 0;
    for (size_t k = 0; k < remaining.size(); k++)
      for (const Rect &f : twin.freeRectangles())
      {
        const RectSize &q = remaining[k];
        if (q.width > f.width || q.height > f.height)
          continue;
        long long a = (long long)f.width * f.height - (long long)q.width * q.height;
        long long s = std::min(f.width - q.width, f.height - q.height);
        if (pick == remaining.size() || a < bestArea || (a == bestArea && s < bestSide))
        {
          pick = k;
          bestArea = a;
          bestSide = s;
        }
      }
    ASSERT_LT(pick, remaining.size());
    ASSERT_EQ(pr.id, remaining[pick].id);
    ASSERT_EQ(str(twin.Insert(remaining[pick].width, remaining[pick].height, true, Choice::BestAreaFit)), str(pr.rect));
    remaining.erase(remaining.begin() + pick);
  }
  ASSERT_EQ(remaining.size(), left.size());
  for (size_t k = 0; k < left.size(); k++)
    EXPECT_EQ(left[k].id, remaining[k].id);
  EXPECT_EQ(byPlace(twin.freeRectangles()), byPlace(p.freeRectangles()));
  EXPECT_TRUE(layoutValid(p));
}
