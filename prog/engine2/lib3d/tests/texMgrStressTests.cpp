// Several threads acquire, release, register and unregister at once; afterwards every count is
// balanced and every texture the factory made was destroyed exactly once. TEXMGR_STRESS_SECONDS runs
// the same load for that long instead of the fixed rounds (for a ThreadSanitizer build, by hand).
#include "texMgrTestSupport.h"

#include <chrono>
#include <random>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

using namespace texmgr_internal;
using vesta_test::CheckCapture;

TEST_F(TexMgrTest, ThreadsKeepCountsBalanced)
{
  constexpr int THREADS = 8, NAMES = 1000, OWN = 8, ROUNDS = 5000;
  const char *env = getenv("TEXMGR_STRESS_SECONDS");
  const int seconds = env ? atoi(env) : 0;

  CountingFactory f;
  f.logCalls = false;
  std::vector<int> ids;
  for (int i = 0; i < NAMES; i++)
    ids.push_back(add_managed_texture(("shared/tex" + std::to_string(i) + ".dds").c_str(), &f));
  // Room for each thread's own names, taken from the free records while the threads run.
  std::vector<int> spare;
  for (int i = 0; i < THREADS * OWN; i++)
    spare.push_back(add_managed_texture(("spare" + std::to_string(i)).c_str(), &f));
  for (int id : spare)
    ASSERT_TRUE(unregister_managed_res(id));
  mt_enabled = 1;

  std::atomic<int> failures{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto work = [&](int t) {
    std::mt19937 rng(unsigned(t * 7919 + 1));
    std::vector<int> held;
    for (int round = 0; seconds ? std::chrono::steady_clock::now() < until : round < ROUNDS; round++)
    {
      int id = ids[rng() % NAMES] ^ int(rng() & 1);
      switch (rng() % 4)
      {
        case 0:
        case 1:
          if (acquire_managed_tex(id))
            held.push_back(id);
          else
            failures++;
          break;
        case 2:
          if (!held.empty())
          {
            size_t k = rng() % held.size();
            release_managed_res(held[k]);
            held[k] = held.back();
            held.pop_back();
          }
          break;
        default:
        {
          // A name of this thread's own: registered, used, and given up again.
          std::string own = "own/" + std::to_string(t) + "/" + std::to_string(rng() % OWN);
          int oid = add_managed_texture(own.c_str(), &f);
          if (oid < 0 || get_managed_res_id(own.c_str()) != oid || !acquire_managed_tex(oid))
          {
            failures++;
            break;
          }
          release_managed_res(oid);
          if (!unregister_managed_res(oid))
            failures++;
        }
      }
    }
    for (int id : held)
      release_managed_res(id);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back(work, t);
  for (std::thread &th : threads)
    th.join();
  mt_enabled = 0;

  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(CheckCapture::asserts.empty());
  EXPECT_TRUE(CheckCapture::fatals.empty());
  for (int id : ids)
  {
    EXPECT_EQ(get_managed_res_refcount(id, 0), 0);
    EXPECT_EQ(get_managed_res_refcount(id, 1), 0);
    EXPECT_EQ(get_managed_res_refcount(id, 5), 0);
    EXPECT_EQ(rec(id).d3dRes, nullptr);
  }
  EXPECT_GT(f.creates.load(), 0);
  // Every texture made was destroyed once: given back through the factory, or (a concurrent creation
  // that lost the install) destroyed by the registry.
  EXPECT_EQ(f.creates.load(), f.destroyed.load());
  EXPECT_LE(f.releases.load(), f.creates.load());
  EXPECT_EQ(map_count(), NAMES);
  for (int id : ids)
    ASSERT_TRUE(unregister_managed_res(id));
}
