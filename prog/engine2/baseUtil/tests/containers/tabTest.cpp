#include <baseUtil/tab.h>
#include <baseUtil/dynTab.h>
#include <baseUtil/vestaString.h>
#include <baseUtil/simpleString.h>
#include <gtest/gtest.h>
#include <string.h>

namespace
{
struct Big
{
  char bytes[100];
};
} // namespace

TEST(Tab, FirstStorageIsSixtyFourBytesWorth)
{
  Tab<char> c;
  c.push_back('a');
  EXPECT_EQ(c.capacity(), 64);
  Tab<int> i;
  i.push_back(1);
  EXPECT_EQ(i.capacity(), 16);
  Tab<Big> b;
  Big one{};
  b.push_back(one);
  EXPECT_EQ(b.capacity(), 1);
  b.append(2);
  EXPECT_EQ(b.capacity(), 3); // max(needed, 1 + 1 / 2)
  EXPECT_EQ(c.getMem(), tmpmem);
}

TEST(Tab, GrowsByHalfAgain)
{
  Tab<int> t;
  for (int i = 0; i < 16; i++)
    t.push_back(i);
  EXPECT_EQ(t.capacity(), 16);
  t.push_back(16);
  EXPECT_EQ(t.capacity(), 24);
  for (int i = 0; i < 17; i++)
    EXPECT_EQ(t[i], i);

  Tab<char> r;
  r.resize(10);
  EXPECT_EQ(r.capacity(), 64);
  r.resize(65);
  EXPECT_EQ(r.capacity(), 96);
  r.resize(1);
  EXPECT_EQ(r.capacity(), 96); // never shrinks
  EXPECT_EQ(r.size(), 1);
}

TEST(Tab, InsertWithStepAndPastTheEnd)
{
  struct Case
  {
    int64_t count, capacity, at, n, step;
    int64_t expCapacity, expAt;
  } cases[] = {
    {0, 0, 0, 33, 32, 64, 0},       // needed 33 rounded up to a multiple of 32
    {10, 16, 99, 2, 0, 16, 10},     // past the end appends, in place
    {10, 10, 3, 1, 0, 15, 3},       // half again
    {10, 10, 0, 20, 0, 30, 0},      // needed wins over half again
    {0, 0, 5, 3, 0, 16, 0},         // 64 bytes' worth of ints first
    {0, 0, 0, 20, 0, 20, 0},        // needed wins over the first storage
    {4, 16, 2, 0, 0, 16, 2},        // nothing to insert
  };
  for (const Case &c : cases)
  {
    int64_t count = c.count, capacity = c.capacity, out = -1;
    int *data = capacity ? (int *)tmpmem->alloc(capacity * sizeof(int)) : nullptr;
    for (int64_t i = 0; i < count; i++)
      data[i] = (int)i;
    int src[64];
    for (int i = 0; i < 64; i++)
      src[i] = 1000 + i;
    data = (int *)ves_tab_insert2(data, capacity, count, tmpmem, c.at, c.n, sizeof(int), src, c.step, out);
    EXPECT_EQ(capacity, c.expCapacity) << c.count << "/" << c.at << "/" << c.n;
    EXPECT_EQ(out, c.expAt);
    EXPECT_EQ(count, c.count + (c.n > 0 ? c.n : 0));
    int64_t at = c.n > 0 ? c.expAt : count;
    for (int64_t i = 0; i < count; i++)
    {
      int expected = i < at ? (int)i : (i < at + c.n ? 1000 + (int)(i - at) : (int)(i - c.n));
      ASSERT_EQ(data[i], expected) << i;
    }
    tmpmem->free(data);
  }
}

TEST(Tab, InsertOfOwnElementsKeepsThem)
{
  Tab<int> t;
  for (int i = 0; i < 8; i++)
    t.push_back(i);
  ASSERT_GE(t.capacity(), 12);
  t.insert(0, 4, t.data() + 2); // source moves up while inserting in place
  int expected[] = {2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(t.size(), 12);
  for (int i = 0; i < 12; i++)
    EXPECT_EQ(t[i], expected[i]) << i;
  t.push_back(t[0]);
  EXPECT_EQ(t.back(), 2);
}

TEST(Tab, EraseCopyAndMove)
{
  Tab<int> t(midmem);
  for (int i = 0; i < 10; i++)
    t.push_back(i);
  t.erase(2, 3);
  int expected[] = {0, 1, 5, 6, 7, 8, 9};
  ASSERT_EQ(t.size(), 7);
  for (int i = 0; i < 7; i++)
    EXPECT_EQ(t[i], expected[i]);
  t.erase(5, 100);
  EXPECT_EQ(t.size(), 5);
  t.erase(-1, 1);
  t.erase(50, 1);
  EXPECT_EQ(t.size(), 5);
  t.erase_unsorted(0);
  EXPECT_EQ(t[0], 7);
  EXPECT_EQ(t.find(5), 2);
  EXPECT_EQ(t.find(42), -1);

  Tab<int> copy(t);
  EXPECT_EQ(copy.getMem(), midmem);
  EXPECT_EQ(copy.size(), 4);
  Tab<int> other(strmem);
  other = std::move(copy); // different heaps: contents copied, heaps kept
  EXPECT_EQ(other.getMem(), strmem);
  EXPECT_EQ(other.size(), 4);
  Tab<int> moved(std::move(t));
  EXPECT_EQ(moved.size(), 4);
  EXPECT_EQ(t.size(), 0);
  EXPECT_EQ(t.data(), nullptr);
  moved.clear_and_shrink();
  EXPECT_EQ(moved.capacity(), 0);

  Tab<char> reserved(tmpmem, 300);
  EXPECT_EQ(reserved.capacity(), 300);
  EXPECT_EQ(reserved.size(), 0);
}

TEST(DynTab, OwnsItsElements)
{
  DynTab<String> names(midmem);
  for (int i = 0; i < 30; i++)
    names.push_back(String(0, "name%d", i));
  EXPECT_EQ(names.size(), 30);
  EXPECT_STREQ(names[29].str(), "name29");
  names.insert(0, String("first"));
  names.insert(100, names[0]); // a copy of its own element
  EXPECT_STREQ(names[0].str(), "first");
  EXPECT_STREQ(names[1].str(), "name0");
  EXPECT_STREQ(names.back().str(), "first");
  names.erase(1, 10);
  EXPECT_STREQ(names[1].str(), "name10");
  EXPECT_EQ(names.size(), 22);
  names.emplace_back(names[1]);
  EXPECT_STREQ(names.back().str(), "name10");

  DynTab<String> copy(names);
  names.clear();
  EXPECT_STREQ(copy[1].str(), "name10");

  DynTab<Tab<int>> nested;
  nested.resize(3);
  nested[1].push_back(7);
  nested[2].resize(100);
  EXPECT_EQ(nested[1][0], 7);

  DynTab<SimpleString> texts;
  texts.push_back(SimpleString("a"));
  texts.emplace_back("b");
  texts.pop_back();
  EXPECT_EQ(texts.size(), 1);
  EXPECT_STREQ(texts[0].str(), "a");
}

TEST(DynTab, ElementsLargerThanTheFirstStorageStillGrow)
{
  struct Big
  {
    char bytes[100];
    int id;
  };
  DynTab<Big> big;
  for (int i = 0; i < 10; i++)
    big.push_back(Big{{}, i});
  ASSERT_EQ(big.size(), 10);
  EXPECT_GE(big.capacity(), 10);
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(big[i].id, i);
}

#include <vestaTest/childProcess.h>

TEST(Tab, GrowingPastTheElementLimitIsFatal)
{
  // The limit check comes before any storage is touched, so a fake count is enough.
  int status = run_in_child([] {
    int64_t count = INT32_MAX, capacity = 0, out = -1;
    ves_tab_insert2(nullptr, capacity, count, tmpmem, count, 1, 1, nullptr, 0, out);
  });
  EXPECT_EQ(status, 1);

  char probe[4] = {};
  char *buf = (char *)tmpmem->alloc(16);
  int64_t count = 3, capacity = 16, out = -1;
  buf = (char *)ves_tab_insert2(buf, capacity, count, tmpmem, 3, 1, 1, probe, 0, out);
  EXPECT_EQ(out, 3);
  EXPECT_EQ(count, 4);
  tmpmem->free(buf);
}
