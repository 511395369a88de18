#include <baseUtil/sort.h>
#include <baseUtil/tab.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <stdlib.h>
#include <string.h>
#include "testHooks.h"

namespace
{
// Records of any width whose key is the int in their first four bytes.
int key_cmp(const void *a, const void *b)
{
  int x, y;
  memcpy(&x, a, 4);
  memcpy(&y, b, 4);
  return x < y ? -1 : (x > y ? 1 : 0);
}
int byte_cmp(const void *a, const void *b) { return int(*(const unsigned char *)a) - int(*(const unsigned char *)b); }
int short_cmp(const void *a, const void *b)
{
  short x, y;
  memcpy(&x, a, 2);
  memcpy(&y, b, 2);
  return x - y;
}

int calls = 0;
int counting_cmp(const void *a, const void *b)
{
  calls++;
  return key_cmp(a, b);
}

struct Tagged
{
  int key;
  char tag;
};
int tagged_cmp(const void *a, const void *b) { return ((const Tagged *)a)->key - ((const Tagged *)b)->key; }
} // namespace

TEST(VesQsort, SortsDistinctKeysOfEveryWidthFamily)
{
  std::mt19937 rng(5);
  for (int width : {4, 8, 12, 16, 20, 24, 40})
    for (int n : {0, 1, 2, 3, 17, 1000})
    {
      std::vector<int> keys(n);
      for (int i = 0; i < n; i++)
        keys[i] = i * 7 - 3000;
      std::shuffle(keys.begin(), keys.end(), rng);
      std::vector<unsigned char> buf(size_t(n) * width + 1); // +1: records need not be aligned
      unsigned char *base = buf.data() + 1;
      for (int i = 0; i < n; i++)
        for (int b = 0; b < width; b++)
          base[i * width + b] = (unsigned char)(b < 4 ? ((const unsigned char *)&keys[i])[b] : (keys[i] + b) & 0xFF);
      std::vector<int> expect = keys;
      if (n > 0)
        qsort(expect.data(), expect.size(), sizeof(int), key_cmp);

      ves_qsort(base, n, width, key_cmp);
      for (int i = 0; i < n; i++)
      {
        int k;
        memcpy(&k, base + i * width, 4);
        ASSERT_EQ(k, expect[i]) << "width " << width << " n " << n;
        for (int b = 4; b < width; b++) // the payload moved with its key
          ASSERT_EQ(base[i * width + b], (unsigned char)((k + b) & 0xFF));
      }
    }
}

TEST(VesQsort, NarrowWidths)
{
  unsigned char bytes[] = {9, 3, 200, 0, 77, 3};
  ves_qsort(bytes, 6, 1, byte_cmp);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 6), (std::vector<unsigned char>{0, 3, 3, 9, 77, 200}));
  short shorts[] = {5, -4, 300, 0};
  ves_qsort(shorts, 4, 2, short_cmp);
  EXPECT_EQ(std::vector<short>(shorts, shorts + 4), (std::vector<short>{-4, 0, 5, 300}));
}

TEST(VesQsort, OrderOfEqualKeysFollowsThePartitioning)
{
  // Three equal keys: the middle one becomes the pivot and lands last.
  Tagged r[] = {{1, 'a'}, {1, 'b'}, {1, 'c'}};
  ves_qsort(r, 3, sizeof(Tagged), tagged_cmp);
  EXPECT_EQ(std::string() + r[0].tag + r[1].tag + r[2].tag, "cab");

  Tagged m[] = {{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}, {2, 'e'}};
  ves_qsort(m, 5, sizeof(Tagged), tagged_cmp);
  std::string order;
  for (auto &t : m)
    order += t.tag;
  EXPECT_EQ(order, "dbeac");
}

TEST(VesQsort, TwoRecordsUseTheSecondAsPivot)
{
  static const int *pivotSeen = nullptr;
  static int pivotKey = 0;
  int r[2] = {10, 20};
  pivotSeen = nullptr;
  ves_qsort(r, 2, 4, [](const void *a, const void *b) {
    if (!pivotSeen)
    {
      pivotSeen = (const int *)b;
      pivotKey = *(const int *)b;
    }
    return key_cmp(a, b);
  });
  EXPECT_EQ(pivotKey, 20);
  EXPECT_EQ(r[0], 10);
  EXPECT_EQ(r[1], 20);
}

TEST(VesQsort, IgnoresEmptyInputsAndRejectsOddWidths)
{
  int r[3] = {3, 2, 1};
  ves_qsort(nullptr, 3, 4, key_cmp);
  ves_qsort(r, 3, 4, nullptr);
  ves_qsort(r, 3, 0, key_cmp);
  ves_qsort(r, 1, 4, key_cmp);
  ves_qsort(r, -5, 4, key_cmp);
  EXPECT_EQ(r[0], 3);

  CheckCapture cap;
  char odd[12] = {};
  ves_qsort(odd, 2, 6, key_cmp);
  ASSERT_EQ(cap.fatals.size(), 1u);
  EXPECT_NE(cap.fatals[0].find("ves_qsort not implemented for w=6"), std::string::npos) << cap.fatals[0];
}

TEST(VesBinSearch, AgreesWithBsearchOnDistinctKeys)
{
  std::mt19937 rng(9);
  for (int n : {1, 2, 3, 4, 5, 8, 33, 100})
  {
    std::vector<int> a(n);
    for (int i = 0; i < n; i++)
      a[i] = i * 3 + 1;
    for (int key = -2; key < n * 3 + 3; key++)
    {
      const void *ours = ves_bin_search(&key, a.data(), n, 4, key_cmp);
      const void *ref = bsearch(&key, a.data(), n, 4, key_cmp);
      ASSERT_EQ(ours, ref) << "n " << n << " key " << key;
    }
  }
}

TEST(VesBinSearch, ComparisonCounts)
{
  int one = 7;
  calls = 0;
  EXPECT_EQ(ves_bin_search(&one, &one, 1, 4, counting_cmp), &one);
  EXPECT_EQ(calls, 1);

  int two[2] = {1, 3}, key = 2;
  calls = 0;
  EXPECT_EQ(ves_bin_search(&key, two, 2, 4, counting_cmp), nullptr);
  EXPECT_LE(calls, 3);
}

TEST(VesBinSearch, NullInputsAndByteCompare)
{
  int a[4] = {40, 10, 30, 20}, key = 30;
  EXPECT_EQ(ves_bin_search(nullptr, a, 4, 4, key_cmp), nullptr);
  EXPECT_EQ(ves_bin_search(&key, nullptr, 4, 4, key_cmp), nullptr);
  EXPECT_EQ(ves_bin_search(&key, a, 0, 4, key_cmp), nullptr);
  EXPECT_EQ(ves_bin_search(&key, a, 4, 4, nullptr), &a[2]); // bytes, unsorted array
  int absent = 31;
  EXPECT_EQ(ves_bin_search(&absent, a, 4, 4, nullptr), nullptr);
}

namespace
{
struct SortedTab
{
  int *data = nullptr;
  int64_t cap = 0, cnt = 0;
  ~SortedTab() { tmpmem->free(data); }
  int64_t insert(int v, ves_cmp_func_t cmp = key_cmp, int64_t step = 0)
  {
    int64_t idx = -1;
    data = (int *)ves_tab_sorted_insert2(data, cap, cnt, tmpmem, 4, &v, step, cmp, idx);
    return idx;
  }
};
} // namespace

TEST(VesTabSortedInsert, PlacesRecordsInOrder)
{
  SortedTab t;
  EXPECT_EQ(t.insert(50), 0); // null array: appended
  std::mt19937 rng(3);
  std::vector<int> ref{50};
  for (int i = 0; i < 300; i++)
  {
    int v = int(rng() % 1000);
    t.insert(v);
    ref.push_back(v);
  }
  std::sort(ref.begin(), ref.end());
  ASSERT_EQ(t.cnt, (int64_t)ref.size());
  EXPECT_EQ(std::vector<int>(t.data, t.data + t.cnt), ref);
}

TEST(VesTabSortedInsert, EqualRecordsAtTheEnds)
{
  SortedTab t;
  for (int v : {10, 20, 30})
    t.insert(v);
  EXPECT_EQ(t.insert(10), 0);
  EXPECT_EQ(t.insert(30), 4);
  EXPECT_EQ(t.insert(25), 3);
  EXPECT_EQ(t.insert(15), 2);
  EXPECT_EQ(std::vector<int>(t.data, t.data + t.cnt), (std::vector<int>{10, 10, 15, 20, 25, 30, 30}));

  SortedTab s; // no callback: appended whatever the value
  s.insert(5, nullptr);
  EXPECT_EQ(s.insert(1, nullptr), 1);
  SortedTab stepped;
  stepped.insert(1, key_cmp, 32);
  EXPECT_EQ(stepped.cap, 32);
}

// Many equal keys: the exact partitioning decides where each record ends (tags name the input order).
TEST(VesQsort, PlacementOfEqualKeysTable)
{
  struct
  {
    const char *keys, *order;
  } cases[] = {
    {"111", "cab"},
    {"0203333", "acbfegd"},
    {"03033032", "cafhgbde"},
    {"02000031", "edcafhbg"},
    {"01331211320", "kaebghfjcid"},
    {"01202312233", "adbgcehijkf"},
    {"31331", "bedac"},
  };
  for (auto &c : cases)
  {
    std::vector<Tagged> r;
    for (int i = 0; c.keys[i]; i++)
      r.push_back({c.keys[i] - '0', char('a' + i)});
    ves_qsort(r.data(), (int64_t)r.size(), sizeof(Tagged), tagged_cmp);
    std::string order;
    for (auto &t : r)
      order += t.tag;
    EXPECT_EQ(order, c.order) << c.keys;
  }
}

// Which equal record the bisection meets, and how many comparisons it takes.
TEST(VesBinSearch, EqualRecordsFollowTheBisection)
{
  struct
  {
    std::vector<int> a;
    int key, index, calls; // index -1: not found
  } cases[] = {
    {{1, 2, 2, 2, 2, 2, 3}, 2, 3, 3},
    {{2, 2, 2, 2}, 2, 0, 1},
    {{1, 1, 2, 2, 2, 2, 2, 2, 2, 9}, 2, 4, 3},
    {{1, 3, 3, 3, 5, 5, 5, 5, 7}, 5, 4, 3},
    {{1, 3}, 2, -1, 3},
    {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 8, 2},
    {{0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 8}, 5, 6, 3},
  };
  for (auto &c : cases)
  {
    calls = 0;
    const int *found = (const int *)ves_bin_search(&c.key, c.a.data(), (int64_t)c.a.size(), 4, counting_cmp);
    EXPECT_EQ(found ? int(found - c.a.data()) : -1, c.index) << c.a.size() << " records, key " << c.key;
    EXPECT_EQ(calls, c.calls) << c.a.size() << " records, key " << c.key;
  }
}

// A record equal to one inside the array goes where the bisection meets an equal one.
TEST(VesTabSortedInsert, EqualRecordsInsideTable)
{
  struct
  {
    std::vector<int> a;
    int rec;
    int64_t pos;
  } cases[] = {
    {{1, 2, 2, 2, 2, 2, 3}, 2, 3},
    {{2, 2, 2, 2}, 2, 0},
    {{1, 1, 2, 2, 2, 2, 2, 2, 2, 9}, 2, 4},
    {{1, 3, 3, 3, 5, 5, 5, 5, 7}, 5, 4},
    {{1, 3}, 2, 1},
    {{0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 8}, 5, 6},
  };
  for (auto &c : cases)
  {
    SortedTab t;
    int64_t at = 0;
    for (int v : c.a) // appended as they are: the array is already sorted
      t.data = (int *)ves_tab_insert2(t.data, t.cap, t.cnt, tmpmem, t.cnt, 1, 4, &v, 0, at);
    EXPECT_EQ(t.insert(c.rec), c.pos) << c.a.size() << " records, rec " << c.rec;
    ASSERT_EQ(t.cnt, (int64_t)c.a.size() + 1);
    EXPECT_TRUE(std::is_sorted(t.data, t.data + t.cnt));
  }
}

namespace
{
// The plain partitioning of the sort, without a fallback: the oracle of the order of equal keys.
// maxBad receives the most bad steps (fewer than an eighth of the records on one side) that any
// path took before reaching a part that still needed partitioning.
void reference_sort(Tagged *b, int n, int bad, int &maxBad)
{
  for (;;)
  {
    if (n <= 1)
      return;
    maxBad = std::max(maxBad, bad);
    std::swap(b[n / 2], b[0]);
    int i = 1, j = n;
    for (;;)
    {
      while (i < j && b[i].key <= b[0].key)
        i++;
      if (i >= j)
        break;
      j--;
      bool swapped = false;
      for (; j > i; j--)
        if (b[j].key < b[0].key)
        {
          std::swap(b[i], b[j]);
          swapped = true;
          break;
        }
      if (!swapped)
        break;
    }
    if (i - 1 > 0)
      std::swap(b[0], b[i - 1]);
    int leftN = i - 1, rightN = n - j;
    if (std::min(leftN, rightN) < n / 8)
      bad++;
    if (leftN > 1 && rightN > 1)
    {
      reference_sort(b, leftN, bad, maxBad);
      b += j, n = rightN;
    }
    else if (leftN > 1)
      n = leftN;
    else if (rightN > 1)
      b += j, n = rightN;
    else
      return;
  }
}

int log2_floor(int n)
{
  int lg = 0;
  while (n >>= 1)
    lg++;
  return lg;
}
} // namespace

// Where the partitioning takes few bad steps (ordinary data, also with many equal keys), equal keys
// end exactly where the plain partitioning puts them.
TEST(VesQsort, EqualKeysKeepThePartitioningOrderOnOrdinaryData)
{
  std::mt19937 rng(11);
  int checked = 0;
  for (int n : {5, 64, 300, 1000, 5000})
    for (int distinct : {2, 10, 100, 1 << 30})
      for (int round = 0; round < 3; round++)
      {
        std::vector<Tagged> in(n);
        for (int i = 0; i < n; i++)
          in[i] = {int(rng() % unsigned(distinct)), char('a' + i % 26)};
        std::vector<Tagged> ref = in, got = in;
        int maxBad = 0;
        reference_sort(ref.data(), n, 0, maxBad);
        if (maxBad > log2_floor(n) + 4)
          continue; // the old order is not promised beyond the bound
        checked++;
        ves_qsort(got.data(), n, sizeof(Tagged), tagged_cmp);
        ASSERT_EQ(0, memcmp(got.data(), ref.data(), sizeof(Tagged) * n)) << "n " << n << " distinct " << distinct;
      }
  EXPECT_GE(checked, 30);
}

// Runs of equal keys made every part lose one record per step: quadratic. Now the worst case stays
// O(n log n), counted in comparisons rather than timed.
TEST(VesQsort, EqualKeyRunsAreNotQuadratic)
{
  const int n = 100000;
  std::mt19937 rng(3);
  for (int distinct : {1, 4})
  {
    SCOPED_TRACE(distinct);
    std::vector<int> keys(n);
    for (int &k : keys)
      k = int(rng() % unsigned(distinct));
    std::vector<int> expect = keys;
    std::sort(expect.begin(), expect.end());
    calls = 0;
    ves_qsort(keys.data(), n, 4, counting_cmp);
    EXPECT_EQ(keys, expect);
    int maxBad = 0;
    std::vector<Tagged> ref(2000);
    for (auto &t : ref)
      t = {int(rng() % unsigned(distinct)), 0};
    reference_sort(ref.data(), int(ref.size()), 0, maxBad);
    EXPECT_GT(maxBad, log2_floor(2000) + 4) << "the plain partitioning does go deep here";
    EXPECT_LT(calls, 8LL * n * log2_floor(n)) << calls;
  }
}
