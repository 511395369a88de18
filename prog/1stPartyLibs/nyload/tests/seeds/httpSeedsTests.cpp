/*
 * Exercises the pool of HTTP seeds that hands out full URLs, marks them taken and accepts them
 * back. Seeds get ids in the order they are added, and each sits in a tier: lower tiers go first,
 * tier 0 is the high band with its own getter, and -1 is a forced seed ahead of the ordinary ones.
 * A seed comes back through recall, which keeps its tier, or recallLowerTier, which also demotes
 * it. The tests look inside through state() and finish with threads sharing one pool.
 */
#include <nyload/nydHttpSeeds.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "tests/nyTestSupport.h"

typedef std::set<NydHttpSeeds::Id> Ids;

// Picks the first candidate every time, so the order of hand-out is that of the ids.
static uint32_t first_candidate() { return 0; }

TEST(HttpSeeds, OrdinaryTiersStartAtOne)
{
  struct Case
  {
    int32_t tier, expected;
  } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {4, 4}};
  // Tier 0 belongs to the high band, so add() raises anything below 1 to 1; otherwise an ordinary
  // seed could slip into that band.
  for (const Case &c : cases)
  {
    NydHttpSeeds pool;
    pool.add("http://127.0.0.1:1/s", c.tier);
    NydHttpSeeds::State s = pool.state();
    EXPECT_EQ(s.tiers[c.expected], Ids{0}) << c.tier;
    EXPECT_EQ(s.tiers.size(), 1u) << c.tier;
  }
}

TEST(HttpSeeds, SchemeIsAddedAndTheSameSeedFoundAgain)
{
  NydHttpSeeds pool;
  EXPECT_EQ(pool.state().maxTier, 0);
  pool.add("127.0.0.1:8080/seed", 1);
  // With the scheme added, both spellings are one base URL, so the second call moves id 0 from
  // tier 1 to tier 2 rather than making id 1. The empty URL is ignored, which is why the largest
  // tier stays 2 and not 3.
  pool.add("http://127.0.0.1:8080/seed", 2);
  pool.add("", 3);
  NydHttpSeeds::State s = pool.state();
  ASSERT_EQ(s.baseUrls.size(), 1u);
  EXPECT_EQ(s.baseUrls[0].str(), "http://127.0.0.1:8080/seed");
  EXPECT_TRUE(s.tiers[1].empty()); // the entry stays, empty
  EXPECT_EQ(s.tiers[2], Ids{0});
  EXPECT_EQ(s.maxTier, 2);
}

TEST(HttpSeeds, UrlsMatchAtPathBoundaries)
{
  NydHttpSeeds pool;
  pool.add("http://h/seed", 1);
  pool.addHigh("http://h/seed2");
  pool.add("http://h/dir/", 1);
  // A base URL matches only if the given URL ends there or goes on with a slash. A plain prefix
  // test would take seed2 and seedling for seed. Nothing is taken here, so recall serves just to
  // look up the id.
  EXPECT_EQ(pool.recall("http://h/seed2/p/v"), 1u);
  EXPECT_EQ(pool.recall("http://h/seed/p/v"), 0u);
  EXPECT_EQ(pool.recall("http://h/seed"), 0u);
  EXPECT_EQ(pool.recall("http://h/dir/p/v"), 2u);
  EXPECT_EQ(pool.recall("http://h/seedling/p/v"), NydHttpSeeds::NO_SEED);
  EXPECT_TRUE(pool.isHighSeed("http://h/seed2/p/v"));
  EXPECT_FALSE(pool.isHighSeed("http://h/seed20/p/v"));
}

TEST(HttpSeeds, FullUrlHasProjectAndVersion)
{
  NydHttpSeeds pool;
  pool.add("http://127.0.0.1:1/seed/", 1);
  EXPECT_EQ(pool.getSeed("game", "1.2.3"), "http://127.0.0.1:1/seed/game/1.2.3");
  EXPECT_EQ(pool.findFullUrl("http://127.0.0.1:1/seed/game/1.2.3", "game", "1.2.3"), 0u);
  EXPECT_EQ(pool.findFullUrl("http://127.0.0.1:1/seed/game/1.2.4", "game", "1.2.3"), NydHttpSeeds::NO_SEED);
}

TEST(HttpSeeds, BestTierFirstAndHighBandOnlyOnRequest)
{
  NydHttpSeeds pool(first_candidate);
  pool.add("http://h/t2", 2);
  pool.add("http://h/t1a", 1);
  pool.addHigh("http://h/high");
  pool.addSeed("http://h/forced", -1);
  pool.add("http://h/t1b", 1);
  std::vector<std::string> got;
  // Each call marks its seed as taken, so the loop ends with the empty string once the ordinary
  // and forced seeds are used up. The high seed is not among them.
  for (std::string u; !(u = pool.getSeed("p", "v")).empty();)
    got.push_back(u);
  EXPECT_EQ(got, (std::vector<std::string>{"http://h/forced/p/v", "http://h/t1a/p/v", "http://h/t1b/p/v", "http://h/t2/p/v"}));
  EXPECT_EQ(pool.getHighSeed("p", "v"), "http://h/high/p/v");
  EXPECT_EQ(pool.getHighSeed("p", "v"), "");
  EXPECT_TRUE(pool.isHighSeed("http://h/high/p/v"));
  EXPECT_FALSE(pool.isHighSeed("http://h/t1a/p/v"));
  EXPECT_FALSE(pool.isHighSeed("http://h/forced/p/v"));
}

TEST(HttpSeeds, TakenSeedComesBackAfterRecall)
{
  NydHttpSeeds pool;
  pool.add("http://h/a", 1);
  pool.add("http://h/b", 1);
  std::string a = pool.getSeed("p", "v"), b = pool.getSeed("p", "v");
  EXPECT_NE(a, b);
  EXPECT_EQ(pool.getSeed("p", "v"), "");
  EXPECT_EQ(pool.getFreeSeedId(1), NydHttpSeeds::NO_SEED);
  const NydHttpSeeds::Id id = pool.recall(b);
  EXPECT_NE(id, NydHttpSeeds::NO_SEED);
  EXPECT_EQ(pool.getFreeSeedId(1), id);
  EXPECT_EQ(pool.getSeed("p", "v"), b);
}

TEST(HttpSeeds, RandomSourcePicksAmongFreeCandidates)
{
  uint32_t next = 0;
  NydHttpSeeds pool([&] { return next; });
  for (const char *u : {"http://h/0", "http://h/1", "http://h/2"})
    pool.add(u, 1);
  next = 4; // 4 % 3 = 1
  EXPECT_EQ(pool.getSeed("p", "v"), "http://h/1/p/v");
  // Id 1 is taken, so the index counts within the free ids {0, 2}: 1 % 2 = 1 gives id 2.
  next = 1; // candidates 0 and 2
  EXPECT_EQ(pool.getFreeSeedId(1), 2u);
  EXPECT_EQ(pool.getFreeSeedId(1), 2u); // marks nothing
  EXPECT_EQ(pool.getFreeSeedId(7), NydHttpSeeds::NO_SEED);
}

TEST(HttpSeeds, MovedSeedKeepsItsTakenMarkWithoutHidingFreeOnes)
{
  NydHttpSeeds pool(first_candidate);
  pool.add("http://h/a", 1);
  pool.add("http://h/b", 1);
  EXPECT_EQ(pool.getSeed("p", "v"), "http://h/a/p/v");
  pool.add("http://h/a", 3); // a moves, its mark stays under tier 1
  NydHttpSeeds::State s = pool.state();
  EXPECT_EQ(s.taken[1], Ids{0});
  EXPECT_EQ(s.tiers[1], Ids{1});
  // Tier 1 and its taken set have one member each, yet b is free.
  EXPECT_EQ(pool.getFreeSeedId(1), 1u);
  EXPECT_EQ(pool.getSeed("p", "v"), "http://h/b/p/v");
  EXPECT_EQ(pool.getSeed("p", "v"), "http://h/a/p/v"); // a is free in tier 3
}

TEST(HttpSeeds, DemotionAddsTheLargestTier)
{
  NydHttpSeeds pool;
  pool.add("http://h/1", 1);
  pool.add("http://h/2", 2);
  pool.add("http://h/3", 3);
  // The added value is 3 both times: 1 + 3 = 4, then 4 + 3 = 7. A tier that came from a demotion
  // does not raise the largest tier.
  pool.recallLowerTier("http://h/1/p/v");
  EXPECT_EQ(pool.state().tiers[4], Ids{0});
  pool.recallLowerTier("http://h/1/p/v");
  NydHttpSeeds::State s = pool.state();
  EXPECT_EQ(s.tiers[7], Ids{0});
  EXPECT_TRUE(s.tiers[4].empty());
}

TEST(HttpSeeds, ForcedSeedDemotion)
{
  {
    NydHttpSeeds pool;
    pool.addSeed("http://h/f", -1);
    EXPECT_EQ(pool.getSeed("p", "v"), "http://h/f/p/v");
    // With no ordinary seed the largest tier is 0, so -1 + 0 leaves the seed where it was, though
    // its taken mark is cleared.
    pool.recallLowerTier("http://h/f/p/v");
    NydHttpSeeds::State s = pool.state();
    EXPECT_EQ(s.tiers[-1], Ids{0});
    EXPECT_TRUE(s.taken[-1].empty());
  }
  {
    NydHttpSeeds pool;
    pool.addSeed("http://h/f", -1);
    pool.add("http://h/o", 1);
    // Here the largest tier is 1 and -1 + 1 = 0, so the demoted seed lands in the high band and
    // getSeed no longer hands it out.
    pool.recallLowerTier("http://h/f/p/v");
    EXPECT_EQ(pool.state().tiers[0], Ids{0});
    EXPECT_TRUE(pool.isHighSeed("http://h/f/p/v"));
  }
}

TEST(HttpSeeds, HighBandSeedIsGivenBackButNotDemoted)
{
  LogCapture log;
  NydHttpSeeds pool;
  pool.addHigh("http://h/high");
  pool.add("http://h/o", 2);
  const std::string url = pool.getHighSeed("p", "v");
  // A demotion would give 0 + 2 = 2 and turn the high seed into an ordinary one, so only the taken
  // mark goes.
  pool.recallLowerTier(url);
  EXPECT_TRUE(log.has("Error: try to reall highband seed " + url));
  NydHttpSeeds::State s = pool.state();
  EXPECT_EQ(s.tiers[0], Ids{0});
  EXPECT_TRUE(s.taken[0].empty());
  pool.recallLowerTier("http://elsewhere/x");
  EXPECT_TRUE(log.has("Unknown HTTP seed http://elsewhere/x"));
}

TEST(HttpSeeds, RecallOfUnknownOrFreeSeedChangesNothing)
{
  NydHttpSeeds pool;
  EXPECT_EQ(pool.recall("http://h/a/p/v"), NydHttpSeeds::NO_SEED); // empty pool
  pool.add("http://h/a", 1);
  pool.add("http://h/b", 1);
  const std::string taken = pool.getSeed("p", "v");
  const NydHttpSeeds::State before = pool.state();
  EXPECT_EQ(pool.recall("http://other/a/p/v"), NydHttpSeeds::NO_SEED);
  // This pool draws at random, so either seed may have been taken; the test works out which one is
  // still free.
  const std::string freeOne = taken == "http://h/a/p/v" ? "http://h/b/p/v" : "http://h/a/p/v";
  EXPECT_NE(pool.recall(freeOne), NydHttpSeeds::NO_SEED);
  const NydHttpSeeds::State after = pool.state();
  EXPECT_EQ(after.taken, before.taken);
  EXPECT_EQ(after.tiers, before.tiers);
}

TEST(HttpSeeds, CopyIsASnapshot)
{
  NydHttpSeeds pool;
  pool.add("http://h/a", 1);
  NydHttpSeeds copy = pool;
  // Added after the copy was made, so it must not show up there until the assignment below.
  pool.add("http://h/b", 1);
  EXPECT_EQ(copy.state().baseUrls.size(), 1u);
  copy = pool;
  EXPECT_EQ(copy.state().baseUrls.size(), 2u);
}

// The setters, the action threads and the balancer share one pool: a seed is never held twice.
TEST(HttpSeeds, ThreadsNeverHoldTheSameSeed)
{
  NydHttpSeeds pool;
  // Six seeds spread over tiers 1 to 3, two in each, for four threads; the small number makes them
  // compete for the same ones.
  for (int i = 0; i < 6; i++)
    pool.add("http://h/" + std::to_string(i), 1 + i % 3);
  std::mutex m;
  std::set<std::string> held;
  std::atomic<bool> twice{false};
  std::vector<std::thread> threads;
  // The lambda takes t by value because the loop goes on changing it. The rest is held by
  // reference, which holds good because the threads are joined before those variables end.
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; i++)
      {
        std::string url = i % 5 == 0 ? pool.getHighSeed("p", "v") : pool.getSeed("p", "v");
        // This has to stand before the empty check: i % 100 == 0 implies i % 5 == 0, so these
        // rounds asked for a high seed, of which there is none, and would skip the add.
        if (t == 0 && i % 100 == 0)
          pool.add("http://late/" + std::to_string(i), 2); // added while the others run
        if (url.empty())
          continue;
        {
          std::lock_guard<std::mutex> g(m);
          if (!held.insert(url).second)
            twice = true;
        }
        {
          // The URL leaves the held set before the seed goes back to the pool. In the other order
          // another thread could draw it in between and be reported as a double holder.
          std::lock_guard<std::mutex> g(m);
          held.erase(url);
        }
        if (i % 2)
          pool.recall(url);
        else
          pool.recallLowerTier(url);
      }
    });
  for (auto &th : threads)
    th.join();
  EXPECT_FALSE(twice);
  for (const auto &[tier, ids] : pool.state().taken)
    EXPECT_TRUE(ids.empty()) << tier;
}
