#include <baseUtil/fnameMap.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

class FnameMapTest : public ::testing::Test
{
protected:
  void SetUp() override { vesta_fname_map_clear(); }
  void TearDown() override { vesta_fname_map_clear(); }
};

TEST_F(FnameMapTest, NamesAreCaseSensitiveAndShareOnePointer)
{
  const char *a = vesta_fname_map_add_fn("a");
  const char *A = vesta_fname_map_add_fn("A");
  ASSERT_NE(a, A);
  EXPECT_STREQ(a, "a");
  EXPECT_STREQ(A, "A");
  EXPECT_EQ(vesta_fname_map_get_fn_id("a", false), 0);
  EXPECT_EQ(vesta_fname_map_get_fn_id("A", false), 1);
  std::string copy = "a";
  EXPECT_EQ(vesta_fname_map_add_fn(copy.c_str()), a);
  EXPECT_EQ(vesta_fname_map_add_fn("a"), a); // repeated add goes through the one-entry cache
  EXPECT_EQ(vesta_fname_map_count(), 2);
}

TEST_F(FnameMapTest, IdsFollowFirstAppearanceNotSortOrder)
{
  for (const char *n : {"c", "a", "b"})
    vesta_fname_map_add_fn(n);
  EXPECT_STREQ(vesta_fname_map_resolve_id(0), "c");
  EXPECT_STREQ(vesta_fname_map_resolve_id(1), "a");
  EXPECT_STREQ(vesta_fname_map_resolve_id(2), "b");
  EXPECT_EQ(vesta_fname_map_resolve_id(-1), nullptr);
  EXPECT_EQ(vesta_fname_map_resolve_id(3), nullptr);
}

TEST_F(FnameMapTest, GetIdWithoutAddLeavesMapUnchanged)
{
  vesta_fname_map_add_fn("x");
  EXPECT_EQ(vesta_fname_map_get_fn_id("unknown", false), -1);
  EXPECT_EQ(vesta_fname_map_count(), 1);
  EXPECT_EQ(vesta_fname_map_get_fn_id("unknown", true), 1);
  EXPECT_EQ(vesta_fname_map_get_fn_id("unknown", true), 1);
  EXPECT_EQ(vesta_fname_map_count(), 2);
}

TEST_F(FnameMapTest, ManyNamesKeepIdsAndPointersAcrossBisection)
{
  // Enough names for many pages and for the sorted array to be bisected.
  std::vector<std::string> names;
  std::vector<const char *> ptrs;
  for (int i = 0; i < 3000; i++)
  {
    names.push_back("tex/" + std::to_string((i * 7919) % 3001) + "_d.dezo");
    ptrs.push_back(vesta_fname_map_add_fn(names.back().c_str()));
  }
  ASSERT_EQ(vesta_fname_map_count(), 3000);
  for (int i = 0; i < 3000; i++)
  {
    EXPECT_EQ(vesta_fname_map_get_fn_id(names[i].c_str(), false), i);
    EXPECT_EQ(vesta_fname_map_add_fn(names[i].c_str()), ptrs[i]);
    EXPECT_EQ(vesta_fname_map_resolve_id(i), ptrs[i]);
  }
  int allocated = 0, used = 0;
  vesta_fname_map_count(&allocated, &used);
  EXPECT_GT(used, 3000 * 16);
  EXPECT_GE(allocated, used);
}

TEST_F(FnameMapTest, LongNameGetsItsOwnPage)
{
  vesta_fname_map_add_fn("short");
  std::string longName(5000, 'q');
  longName += "/end";
  const char *p = vesta_fname_map_add_fn(longName.c_str());
  EXPECT_EQ(std::string(p), longName);
  EXPECT_STREQ(vesta_fname_map_resolve_id(0), "short");
  int allocated = 0, used = 0;
  vesta_fname_map_count(&allocated, &used);
  EXPECT_EQ(used, (int)(6 + longName.size() + 1 + 2 * 16));
  EXPECT_GE(allocated, 2048 + (int)longName.size() + 48);
}

TEST_F(FnameMapTest, ClearRestartsIds)
{
  vesta_fname_map_add_fn("one");
  vesta_fname_map_add_fn("two");
  vesta_fname_map_clear();
  EXPECT_EQ(vesta_fname_map_count(), 0);
  EXPECT_EQ(vesta_fname_map_get_fn_id("one", false), -1);
  EXPECT_EQ(vesta_fname_map_get_fn_id("three", true), 0);
}

TEST_F(FnameMapTest, ConcurrentAddsGiveOneCopyPerName)
{
  constexpr int THREADS = 4, NAMES = 500;
  std::vector<std::vector<const char *>> got(THREADS, std::vector<const char *>(NAMES));
  std::vector<std::thread> th;
  for (int t = 0; t < THREADS; t++)
    th.emplace_back([t, &got] {
      for (int i = 0; i < NAMES; i++)
      {
        int k = (i + t * 37) % NAMES;
        got[t][k] = vesta_fname_map_add_fn(("n" + std::to_string(k)).c_str());
      }
    });
  for (auto &x : th)
    x.join();
  EXPECT_EQ(vesta_fname_map_count(), NAMES);
  std::set<int> ids;
  for (int i = 0; i < NAMES; i++)
  {
    for (int t = 1; t < THREADS; t++)
      EXPECT_EQ(got[t][i], got[0][i]);
    ids.insert(vesta_fname_map_get_fn_id(got[0][i], false));
  }
  EXPECT_EQ((int)ids.size(), NAMES);
  EXPECT_EQ(*ids.begin(), 0);
  EXPECT_EQ(*ids.rbegin(), NAMES - 1);
}
