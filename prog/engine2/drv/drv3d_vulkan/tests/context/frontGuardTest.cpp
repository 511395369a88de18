// The front guard: the bias a thread gets after a run of acquisitions, its revocation by another thread,
// and mutual exclusion while the bias moves between threads.
#include "device_context.h"

#include <gtest/gtest.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace drv3d_vulkan;

namespace
{
bool barrier_offered()
{
  const long supported = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  return supported >= 0 && (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED);
}

void take_run(FrontGuard &g, uint32_t n)
{
  for (uint32_t i = 0; i < n; ++i)
  {
    g.lock();
    g.unlock();
  }
}

const void *other_thread_token(FrontGuard &g)
{
  // The bias of a thread that took the guard BIAS_AFTER times in a row, seen from here.
  const void *seen = nullptr;
  std::thread([&] {
    take_run(g, FrontGuard::BIAS_AFTER);
    seen = g.biasedThread();
  }).join();
  return seen;
}
} // namespace

TEST(FrontGuard, BiasComesAfterARunOfAcquisitionsByOneThread)
{
  if (!barrier_offered())
    GTEST_SKIP() << "the kernel offers no process-wide barrier: no bias is given";
  FrontGuard g;
  take_run(g, FrontGuard::BIAS_AFTER - 1);
  EXPECT_EQ(g.biasedThread(), nullptr);
  take_run(g, 1);
  const void *mine = g.biasedThread();
  ASSERT_NE(mine, nullptr);
  // Held through the bias, the guard is not free for another thread.
  g.lock();
  EXPECT_FALSE(std::async(std::launch::async, [&] { return g.try_lock(); }).get());
  EXPECT_EQ(g.biasedThread(), mine);
  g.unlock();
  // Free, it is: the other thread takes the bias away, and gives the guard back.
  EXPECT_TRUE(std::async(std::launch::async, [&] {
    const bool got = g.try_lock();
    if (got)
      g.unlock();
    return got;
  }).get());
  EXPECT_EQ(g.biasedThread(), nullptr);
  EXPECT_TRUE(g.try_lock());
  g.unlock();
}

TEST(FrontGuard, ARunInterruptedByAnotherThreadStartsAgain)
{
  if (!barrier_offered())
    GTEST_SKIP() << "the kernel offers no process-wide barrier: no bias is given";
  FrontGuard g;
  take_run(g, FrontGuard::BIAS_AFTER - 1);
  std::thread([&] { take_run(g, 1); }).join();
  take_run(g, FrontGuard::BIAS_AFTER - 1);
  EXPECT_EQ(g.biasedThread(), nullptr);
  take_run(g, 1);
  const void *mine = g.biasedThread();
  EXPECT_NE(mine, nullptr);
  // A second thread's run moves the bias over to it.
  const void *other = other_thread_token(g);
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, mine);
  EXPECT_EQ(g.biasedThread(), other);
}

TEST(FrontGuard, TryLockFailsForTheThreadHoldingItThroughItsBias)
{
  if (!barrier_offered())
    GTEST_SKIP() << "the kernel offers no process-wide barrier: no bias is given";
  FrontGuard g;
  take_run(g, FrontGuard::BIAS_AFTER);
  ASSERT_NE(g.biasedThread(), nullptr);
  g.lock();
  // As through the lock word: held, the guard cannot be taken again, not even by its holder.
  EXPECT_FALSE(g.try_lock());
  int value = 1; // guarded
  std::thread other([&] {
    std::lock_guard<FrontGuard> lock(g);
    EXPECT_EQ(value, 2) << "the guard opened before its holder left";
    value = 3;
  });
  value = 2;
  g.unlock();
  other.join();
  EXPECT_EQ(value, 3);
}

TEST(FrontGuard, RevokerWaitsUntilTheBiasedThreadLeaves)
{
  if (!barrier_offered())
    GTEST_SKIP() << "the kernel offers no process-wide barrier: no bias is given";
  FrontGuard g;
  take_run(g, FrontGuard::BIAS_AFTER);
  ASSERT_NE(g.biasedThread(), nullptr);
  g.lock();
  int value = 1; // guarded
  std::promise<void> started;
  std::atomic<bool> entered{false};
  std::thread other([&] {
    started.set_value();
    g.lock();
    entered.store(true);
    EXPECT_EQ(value, 2) << "the revoker entered before the biased thread left";
    value = 3;
    g.unlock();
  });
  started.get_future().wait();
  // Whatever the other thread has reached, it is not inside while this one is.
  EXPECT_FALSE(entered.load());
  value = 2;
  g.unlock();
  other.join();
  EXPECT_TRUE(entered.load());
  g.lock();
  EXPECT_EQ(value, 3);
  g.unlock();
}

TEST(FrontGuard, ExclusionHoldsWhileTheBiasMovesBetweenThreads)
{
  // One thread takes the guard in long runs (it gets the bias), the others now and then (they revoke it).
  FrontGuard g;
  uint64_t counter = 0; // guarded, plain on purpose
  constexpr int THREADS = 4;
  constexpr uint32_t MAIN_ROUNDS = 200, MAIN_RUN = 3 * FrontGuard::BIAS_AFTER, SIDE_ROUNDS = 300;
  std::atomic<bool> go{false};
  std::atomic<uint64_t> sideDone{0};
  std::vector<std::thread> side;
  for (int t = 0; t < THREADS - 1; ++t)
    side.emplace_back([&] {
      while (!go.load())
        std::this_thread::yield();
      uint64_t done = 0;
      for (uint32_t i = 0; i < SIDE_ROUNDS; ++i)
      {
        if (i % 3 == 0)
        {
          if (g.try_lock())
          {
            ++counter, ++done;
            g.unlock();
          }
        }
        else
        {
          std::lock_guard<FrontGuard> lock(g);
          ++counter, ++done;
        }
        std::this_thread::yield();
      }
      sideDone += done;
    });
  go.store(true);
  uint64_t mainDone = 0;
  for (uint32_t r = 0; r < MAIN_ROUNDS; ++r)
    for (uint32_t i = 0; i < MAIN_RUN; ++i)
    {
      std::lock_guard<FrontGuard> lock(g);
      ++counter;
      ++mainDone;
    }
  for (std::thread &t : side)
    t.join();
  std::lock_guard<FrontGuard> lock(g);
  EXPECT_EQ(mainDone, (uint64_t)MAIN_ROUNDS * MAIN_RUN);
  EXPECT_EQ(counter, mainDone + sideDone.load());
  // try_lock may fail; lock never does.
  EXPECT_GE(sideDone.load(), (uint64_t)(THREADS - 1) * (SIDE_ROUNDS * 2 / 3));
}

TEST(FrontGuard, EveryModeGivesTheBias)
{
  if (!barrier_offered())
    GTEST_SKIP() << "the kernel offers no process-wide barrier: no bias is given";
  for (uint64_t flags : {0ull, 1ull << Device::Config::EXECUTE_DEFERRED, 1ull << Device::Config::EXECUTE_THREADED})
  {
    SCOPED_TRACE(flags);
    Device dev;
    dev.configFlags = flags;
    DeviceContext ctx(dev);
    ctx.initExecutionMode(dev.configFlags);
    for (uint32_t i = 0; i < 2 * FrontGuard::BIAS_AFTER; ++i)
      ctx.recordCommand(CmdSetStencilRefOverride{i});
    const void *mine = ctx.getFrontGuard().biasedThread();
    EXPECT_NE(mine, nullptr);
    ctx.flushFromFront();
    if (ctx.getExecutionMode() != DeviceContext::EXECUTION_MODE_THREADED)
      continue;
    // Back in the immediate mode once the worker stops: another thread's record takes the bias away,
    // and this thread's next run earns it again.
    ctx.shutdownWorker();
    std::thread([&] { ctx.recordCommand(CmdSetStencilRefOverride{0}); }).join();
    EXPECT_EQ(ctx.getFrontGuard().biasedThread(), nullptr);
    for (uint32_t i = 0; i < 2 * FrontGuard::BIAS_AFTER; ++i)
      ctx.recordCommand(CmdSetStencilRefOverride{i});
    EXPECT_EQ(ctx.getFrontGuard().biasedThread(), mine);
    ctx.flushFromFront();
  }
}

namespace
{
// Fails the test when two commands run at once; counts what ran.
struct OverlapTarget final : ReplayTarget
{
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  uint64_t sum = 0; // plain on purpose: the guard keeps it
  uint64_t count = 0;
  void setStencilRefOverride(uint32_t r) override
  {
    if (inside.fetch_add(1) != 0)
      overlaps++;
    sum += r;
    ++count;
    inside.fetch_sub(1);
  }
};
} // namespace

TEST(FrontGuard, ImmediateCommandsRunOneAtATimeWhileTheBiasMoves)
{
  // One thread records in long runs (it gets the bias), the others now and then (they revoke it); in the
  // immediate mode each record runs its executor under the guard.
  Device dev;
  OverlapTarget target;
  DeviceContext ctx(dev);
  ctx.setReplayTarget(&target);
  ctx.initExecutionMode(0);
  constexpr int SIDE_THREADS = 3;
  constexpr uint32_t MAIN_ROUNDS = 100, MAIN_RUN = 3 * FrontGuard::BIAS_AFTER, SIDE_ROUNDS = 200;
  std::atomic<bool> go{false};
  std::vector<std::thread> side;
  for (int t = 0; t < SIDE_THREADS; ++t)
    side.emplace_back([&] {
      while (!go.load())
        std::this_thread::yield();
      for (uint32_t i = 0; i < SIDE_ROUNDS; ++i)
      {
        ctx.recordCommand(CmdSetStencilRefOverride{1});
        std::this_thread::yield();
      }
    });
  go.store(true);
  for (uint32_t r = 0; r < MAIN_ROUNDS; ++r)
    for (uint32_t i = 0; i < MAIN_RUN; ++i)
      ctx.recordCommand(CmdSetStencilRefOverride{2});
  for (std::thread &t : side)
    t.join();
  std::lock_guard<FrontGuard> lock(ctx.getFrontGuard());
  EXPECT_EQ(target.overlaps.load(), 0);
  const uint64_t mainCount = (uint64_t)MAIN_ROUNDS * MAIN_RUN, sideCount = (uint64_t)SIDE_THREADS * SIDE_ROUNDS;
  EXPECT_EQ(target.count, mainCount + sideCount);
  EXPECT_EQ(target.sum, 2 * mainCount + sideCount);
}
