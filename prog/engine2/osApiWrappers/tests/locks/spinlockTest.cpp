/*
 * Checks that a spinlock keeps other threads out, by a failed try and by a counter under
 * contention, and that locking through the raw functions reports a label and kind to the profiler
 * hook.
 */
#include <osApiWrappers/spinlock.h>
#include <osApiWrappers/lockProfiler.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(Spinlock, TryLockFailsWhileHeld)
{
  OSSpinlock sl;
  EXPECT_TRUE(sl.tryLock());
  bool other = true;
  // join() comes before other is read, so a plain bool is enough.
  std::thread([&] { other = sl.tryLock(); }).join();
  EXPECT_FALSE(other);
  sl.unlock();
  std::thread([&] {
    other = sl.tryLock();
    if (other)
      sl.unlock();
  }).join();
  EXPECT_TRUE(other);
}

TEST(Spinlock, GuardsSharedCounterAcrossThreads)
{
  OSSpinlock sl;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; i++)
      {
        OSSpinlockScopedLock lock(sl);
        counter++;
      }
    });
  for (auto &t : threads)
    t.join();
  // 4 threads times 20000 increments; a lost update would give less.
  EXPECT_EQ(counter, 80000);
}

namespace
{
int spin_hook_kind = -1;
const char *spin_hook_label = nullptr;
void spin_hook(const char *label, int kind, uint32_t)
{
  spin_hook_kind = kind;
  spin_hook_label = label;
}
} // namespace

TEST(Spinlock, LockReportsToProfilerHook)
{
  os_spinlock_t word;
  ASSERT_EQ(os_spinlock_init(&word), 0);
  vesta_profiler_reg_lock_time = &spin_hook;
  EXPECT_EQ(os_spinlock_lock(&word, "spin"), 0);
  // Unhooked before the checks, so later locks no longer reach spin_hook.
  vesta_profiler_reg_lock_time = nullptr;
  EXPECT_EQ(spin_hook_kind, 1);
  EXPECT_STREQ(spin_hook_label, "spin");
  EXPECT_EQ(os_spinlock_unlock(&word), 0);
  EXPECT_EQ(os_spinlock_destroy(&word), 0);
}
