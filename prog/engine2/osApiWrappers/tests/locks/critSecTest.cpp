/*
 * Checks the recursive critical section: its hold count, timed and non-blocking entry, assertions
 * on wrong use, and the lock-time hook. Ownership is probed from a second thread, since the holder
 * can enter again at will. Assertion tests swap in a handler that records the failure and lets the
 * call go on. The recorder and the hook log are globals without a lock, so tests clear them first
 * and keep recorded calls on one thread.
 */
#include <osApiWrappers/critSec.h>
#include <osApiWrappers/lockProfiler.h>
#include <kernel/vestaAssert.h>
#include "linux/lockDeadline.h"
#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct CapturedAssert
{
  int calls = 0;
  std::string func, cond, msg;
};
CapturedAssert captured;

// Stores the last failure and counts them all. The message is formatted right here, as the
// arguments belong to the caller; null strings become empty ones.
bool capture_handler(bool, const char *, int, const char *func, const char *cond, const char *fmt, const VestaSafeArg *args,
  int nargs)
{
  captured.calls++;
  captured.func = func ? func : "";
  captured.cond = cond ? cond : "";
  char buf[256] = "";
  if (fmt)
    VestaSafeArg::print_fmt(buf, sizeof(buf), fmt, args, nargs);
  captured.msg = buf;
  return false;
}

// Clears the record and installs the handler for one scope. The destructor restores the old
// handler even when an ASSERT leaves the test early.
struct AssertCapture
{
  vgs_assertion_handler_t prev = vgs_assertion_handler;
  AssertCapture()
  {
    captured = CapturedAssert();
    vgs_assertion_handler = &capture_handler;
  }
  ~AssertCapture() { vgs_assertion_handler = prev; }
};

// Reads the count without synchronisation, so use it when no other thread is entering or leaving.
int lock_count(void *cc) { return ((VesCritSecStorage *)cc)->lockCount; }

// Returns whether the section was free for others. The helper thread must leave what it entered
// itself, and the join comes before got is read.
bool try_enter_from_other_thread(WinCritSec &cs)
{
  bool got = false;
  std::thread t([&] {
    got = try_enter_critical_section(&cs);
    if (got)
      leave_critical_section(&cs);
  });
  t.join();
  return got;
}
} // namespace

TEST(CritSec, RecursiveDepthFullLeaveAndMultiEnter)
{
  WinCritSec cs;
  for (int i = 0; i < 3; i++)
    enter_critical_section(&cs);
  EXPECT_EQ(lock_count(&cs), 3);
  EXPECT_FALSE(try_enter_from_other_thread(cs));

  // Drops all 3 levels at once and returns the depth, which multi_enter_critical_section takes to
  // restore the same state.
  EXPECT_EQ(full_leave_critical_section(&cs), 3);
  EXPECT_EQ(lock_count(&cs), 0);
  EXPECT_TRUE(try_enter_from_other_thread(cs));

  multi_enter_critical_section(&cs, 3);
  EXPECT_EQ(lock_count(&cs), 3);
  EXPECT_FALSE(try_enter_from_other_thread(cs));
  for (int i = 0; i < 3; i++)
    leave_critical_section(&cs);
  EXPECT_EQ(lock_count(&cs), 0);
  EXPECT_TRUE(try_enter_from_other_thread(cs));
}

TEST(CritSec, FullLeaveOfUnheldSectionReleasesNothing)
{
  WinCritSec cs;
  EXPECT_EQ(full_leave_critical_section(&cs), 0);
  EXPECT_TRUE(try_enter_from_other_thread(cs));
}

// A try by the thread that already holds the section succeeds and adds a level, so it needs its
// own unlock.
TEST(CritSec, TryEnterByHolderRaisesCount)
{
  WinCritSec cs;
  cs.lock();
  EXPECT_TRUE(cs.tryLock());
  EXPECT_EQ(cs.lockCount(), 2);
  cs.unlock();
  cs.unlock();
  EXPECT_EQ(cs.lockCount(), 0);
}

TEST(CritSec, TimedEnterTimesOutWhileHeldAndSucceedsWhenFree)
{
  WinCritSec cs;
  // Handshake between the threads: 1 means held, 2 asks for release, 3 means released. Waiting for
  // 1 makes sure that the timed entry meets a held section.
  std::atomic<int> stage{0};
  std::thread holder([&] {
    enter_critical_section(&cs);
    stage = 1;
    while (stage != 2)
      std::this_thread::yield();
    leave_critical_section(&cs);
    stage = 3;
  });
  while (stage != 1)
    std::this_thread::yield();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(try_timed_enter_critical_section(&cs, 30, "test"));
  // 25 rather than the requested 30 leaves a little slack for clock differences.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
  stage = 2;
  holder.join();
  EXPECT_TRUE(try_timed_enter_critical_section(&cs, 1000, "test"));
  EXPECT_EQ(lock_count(&cs), 1);
  leave_critical_section(&cs);
}

// Nanoseconds must stay below one second, with the excess carried over. 100.6 s plus 1500 ms is
// 102.1 s, so the result is 102 and 100000000. The largest row adds 4294967294 ms, that is 4294967
// s and 294 ms, which must not overflow on the way.
TEST(CritSec, DeadlineCarriesNanoseconds)
{
  struct Case
  {
    time_t sec;
    long nsec;
    unsigned ms;
    time_t expSec;
    long expNsec;
  } cases[] = {
    {100, 600000000, 1500, 102, 100000000},
    {100, 0, 0, 100, 0},
    {100, 0, 999, 100, 999000000},
    {100, 999999999, 1, 101, 999999},
    {100, 1, 1000, 101, 1},
    {100, 400000000, 0xFFFFFFFEu, 100 + 4294967, 400000000 + 294000000},
  };
  for (const Case &c : cases)
  {
    timespec now{c.sec, c.nsec};
    timespec d = ves_deadline_after_ms(now, c.ms);
    EXPECT_EQ(d.tv_sec, c.expSec) << c.ms;
    EXPECT_EQ(d.tv_nsec, c.expNsec) << c.ms;
  }
}

TEST(CritSec, GuardsSharedCounterAcrossThreads)
{
  WinCritSec cs("counter");
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; i++)
      {
        WinAutoLock lock(cs);
        WinAutoLock nested(cs); // recursive
        // A plain long, so a lock that failed to exclude others could lose increments and miss the
        // total of 4 * 20000.
        counter++;
      }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(cs.lockCount(), 0);
}

TEST(CritSec, NullStorageIsReportedNotTouched)
{
  AssertCapture cap;
  // Destroying null is the exception: it is accepted silently, while the operations below report
  // one assertion each.
  destroy_critical_section(nullptr);
  EXPECT_EQ(captured.calls, 0);

  enter_critical_section(nullptr);
  EXPECT_EQ(captured.calls, 1);
  EXPECT_EQ(captured.cond, "cc && \"critical section is NULL!\"");
  EXPECT_EQ(captured.func, "enter_critical_section");

  struct Op
  {
    const char *func;
    void (*call)();
  } ops[] = {
    {"leave_critical_section", [] { leave_critical_section(nullptr); }},
    {"try_enter_critical_section", [] { EXPECT_FALSE(try_enter_critical_section(nullptr)); }},
    {"try_timed_enter_critical_section", [] { EXPECT_FALSE(try_timed_enter_critical_section(nullptr, 1)); }},
    {"full_leave_critical_section", [] { EXPECT_EQ(full_leave_critical_section(nullptr), 0); }},
    {"multi_enter_critical_section", [] { multi_enter_critical_section(nullptr, 2); }},
  };
  for (const Op &op : ops)
  {
    // Only the counter is reset, as the handler overwrites the other fields at the next failure.
    captured.calls = 0;
    op.call();
    EXPECT_EQ(captured.calls, 1) << op.func;
    EXPECT_EQ(captured.func, op.func);
    EXPECT_EQ(captured.cond, "cc && \"critical section is NULL!\"");
  }
}

TEST(CritSec, LeavingUnlockedSectionAssertsInDecrement)
{
  AssertCapture cap;
  WinCritSec cs;
  leave_critical_section(&cs);
  EXPECT_EQ(captured.calls, 1);
  EXPECT_EQ(captured.func, "decrement");
  EXPECT_EQ(captured.cond, "lockcount::ref(p)>0");
  // The message shows 0, the count before the decrement, because the check comes first.
  EXPECT_EQ(captured.msg, "unlock not-locked CC? lockCount=0");
  // The leave goes on regardless; put the count back so that the section is consistent again.
  __atomic_add_fetch(&((VesCritSecStorage *)(void *)cs)->lockCount, 1, __ATOMIC_RELAXED);
}

TEST(CritSec, MultiEnterWithNonPositiveCountEntersNothing)
{
  AssertCapture cap;
  WinCritSec cs;
  multi_enter_critical_section(&cs, 0);
  EXPECT_EQ(captured.calls, 1);
  EXPECT_EQ(captured.cond, "enter_cnt > 0");
  // The refused call must leave the section untouched, so the count is 0 and another thread can
  // still enter.
  EXPECT_EQ(cs.lockCount(), 0);
  EXPECT_TRUE(try_enter_from_other_thread(cs));
}

namespace
{
struct HookCall
{
  std::string label;
  int kind;
};
std::vector<HookCall> hook_calls;
// Copies the label into a string, so the record does not depend on how long the caller's text
// lives.
void record_lock_time(const char *label, int kind, uint32_t) { hook_calls.push_back({label ? label : "<null>", kind}); }
} // namespace

TEST(CritSec, ProfilerHookSeesBlockingEntersOnly)
{
  hook_calls.clear();
  vesta_profiler_reg_lock_time = &record_lock_time;
  WinCritSec cs;
  enter_critical_section(&cs, "waitA");
  EXPECT_TRUE(try_enter_critical_section(&cs));
  EXPECT_TRUE(try_timed_enter_critical_section(&cs, 10, "waitB"));
  multi_enter_critical_section(&cs, 2);
  // Five levels: one each from the plain, try and timed entries, and two from
  // multi_enter_critical_section.
  EXPECT_EQ(full_leave_critical_section(&cs), 5);
  vesta_profiler_reg_lock_time = nullptr;

  // Of the four calls that entered, just the plain and the timed one report a time.
  ASSERT_EQ(hook_calls.size(), 2u);
  EXPECT_EQ(hook_calls[0].label, "waitA");
  EXPECT_EQ(hook_calls[0].kind, 0);
  EXPECT_EQ(hook_calls[1].label, "waitB");
  EXPECT_EQ(hook_calls[1].kind, 0);
}

TEST(CritSec, TimedEnterThatFailsStillReportsTheWait)
{
  WinCritSec cs;
  std::atomic<int> stage{0};
  std::thread holder([&] {
    enter_critical_section(&cs);
    stage = 1;
    while (stage != 2)
      std::this_thread::yield();
    leave_critical_section(&cs);
  });
  while (stage != 1)
    std::this_thread::yield();
  hook_calls.clear();
  // Installed once the holder is inside, so its own entry is not recorded.
  vesta_profiler_reg_lock_time = &record_lock_time;
  EXPECT_FALSE(try_timed_enter_critical_section(&cs, 5, "busy"));
  // Removed before the holder is released, which keeps the log down to the one failed wait.
  vesta_profiler_reg_lock_time = nullptr;
  stage = 2;
  holder.join();
  ASSERT_EQ(hook_calls.size(), 1u);
  EXPECT_EQ(hook_calls[0].label, "busy");
  EXPECT_EQ(hook_calls[0].kind, 0);
  EXPECT_EQ(lock_count(&cs), 0);
}
