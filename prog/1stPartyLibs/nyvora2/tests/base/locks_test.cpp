/*
 * Exercises sleeping, a recursive lock, a manual-reset event, a periodic timer and the deadline
 * arithmetic for timed waits, using real threads and real time. The threaded tests follow one
 * pattern: start a thread, sleep long enough for it to reach its wait, change the state, then join
 * before reading the final result. Lower time bounds state what a wait must guarantee, while upper
 * bounds are loose enough for a loaded machine. Objects are local to their test, so threads that
 * capture them by reference must be joined before the test body ends.
 */
#include <nyvora2/nyLocks.h>
#include <nyvora2/nySystem.h>

#include "src/base/nyWallDeadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

// The cast truncates, so 59.9 ms reads as 59 and a "at least 60" check cannot pass early.
static long long msSince(Clock::time_point t0)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// ---- system functions

TEST(NySystem, SleepZeroIsShortAndNonZeroSleepsAtLeastThatLong)
{
  auto t0 = Clock::now();
  NySystem::sleep(0);
  EXPECT_LT(msSince(t0), 500);

  t0 = Clock::now();
  NySystem::sleep(1);
  // Counting in microseconds makes a failure show how far the sleep fell short, where whole
  // milliseconds would just print 0.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count(), 1000);

  t0 = Clock::now();
  NySystem::sleep(60);
  EXPECT_GE(msSince(t0), 60);
}

TEST(NySystem, SystemIdIsFixed)
{
  std::string a = NySystem::getSystemId(), b = NySystem::getSystemId();
  EXPECT_EQ(a, "unknown_");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 8u);
}

// ---- critical section

TEST(NyCriticalSection, IsRecursiveAndExcludesOtherThreads)
{
  const NyCriticalSection cs; // lockable through a const object
  cs.lock();
  cs.lock();
  // Atomic because this thread reads it while the other one may be writing it.
  std::atomic<bool> got{false};
  std::thread other([&] {
    cs.lock();
    got = true;
    cs.unlock();
  });
  NySystem::sleep(50);
  EXPECT_FALSE(got.load()); // still held once
  // Two lock() calls need two unlock() calls. This one lowers the depth from 2 to 1, so the other
  // thread must stay blocked.
  cs.unlock();
  NySystem::sleep(20);
  EXPECT_FALSE(got.load());
  cs.unlock();
  other.join();
  EXPECT_TRUE(got.load());
}

TEST(NyCriticalSection, GuardsACounterAcrossThreads)
{
  NyCriticalSection cs;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; i++)
      {
        cs.lock();
        // A plain long: without the lock, two threads could read the same value and lose an
        // increment, leaving less than 4 * 20000 = 80000.
        counter++;
        cs.unlock();
      }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(counter, 80000);
}

// ---- wall-clock deadline

TEST(NyWaitDeadline, CarriesIntoSeconds)
{
  // The start time is in microseconds, the wait in milliseconds and the result in nanoseconds. For
  // 250000 us + 2750 ms the sum is exactly 3 s, so 100 becomes 103 with no nanoseconds left. For 1
  // us + 1999 ms it is 1.999001 s, giving 101 and 999001000.
  struct Case
  {
    long sec, usec;
    int ms;
    long wantSec, wantNsec;
  } cases[] = {
    {100, 999500, 600, 101, 599500000}, // 0.9995 s + 600 ms = 1.5995 s
    {100, 0, 0, 100, 0},
    {100, 500000, 500, 101, 0},
    {100, 250000, 2750, 103, 0},
    {100, 1, 1999, 101, 999001000},
  };
  for (const Case &c : cases)
  {
    timeval now;
    now.tv_sec = c.sec;
    now.tv_usec = c.usec;
    timespec ts = ny_wall_deadline(now, c.ms);
    EXPECT_EQ(ts.tv_sec, c.wantSec) << c.ms;
    EXPECT_EQ(ts.tv_nsec, c.wantNsec) << c.ms;
    // POSIX timed waits reject a timespec whose nanosecond part reaches one second, so the carry
    // must be complete.
    EXPECT_LT(ts.tv_nsec, 1000000000L);
  }
}

// ---- event

TEST(NyEvent, WaitZeroReportsStateWithoutBlocking)
{
  NyEvent ev;
  EXPECT_FALSE(ev.check());
  auto t0 = Clock::now();
  EXPECT_FALSE(ev.wait(0));
  EXPECT_LT(msSince(t0), 500);
  ev.set();
  EXPECT_TRUE(ev.wait(0));
  EXPECT_TRUE(ev.check()); // waiting does not clear a manual-reset event
  // -1 waits without limit. If either earlier wait had cleared the event, this call would hang.
  EXPECT_TRUE(ev.wait(-1));
  ev.reset();
  EXPECT_FALSE(ev.check());
}

TEST(NyEvent, TimedWaitTimesOut)
{
  NyEvent ev;
  auto t0 = Clock::now();
  EXPECT_FALSE(ev.wait(100));
  long long took = msSince(t0);
  // Accepts a return up to 10 ms short of the requested 100.
  EXPECT_GE(took, 90);
  EXPECT_LT(took, 5000);
}

TEST(NyEvent, OneSetWakesEveryWaiter)
{
  NyEvent ev;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; i++)
    waiters.emplace_back([&] { woken += ev.wait(-1) ? 1 : 0; });
  // A waiter with a time limit is mixed with two unlimited ones, since a single set() has to
  // release both kinds.
  std::thread timed([&] { woken += ev.wait(20000) ? 1 : 0; });
  NySystem::sleep(50);
  EXPECT_EQ(woken.load(), 0);
  ev.set();
  for (auto &t : waiters)
    t.join();
  timed.join();
  EXPECT_EQ(woken.load(), 3);
}

TEST(NyEvent, WaitMultiplePicksLowestSetIndex)
{
  NyEvent a, b, c;
  NyEvent *events[] = {&a, &b, &c};
  // A timeout of 0 only polls, and -1 as a result means that no event was set.
  EXPECT_EQ(NyEvent::waitMultiple(events, 3, 0), -1);
  b.set();
  c.set();
  EXPECT_EQ(NyEvent::waitMultiple(events, 3, 0), 1);
  EXPECT_TRUE(b.check()); // nothing is cleared
  a.set();
  EXPECT_EQ(NyEvent::waitMultiple(events, 3, -1), 0);
}

TEST(NyEvent, WaitMultipleRejectsBadArguments)
{
  NyEvent a;
  // The event is set beforehand, so the -1 for counts 0 and -3 comes from the arguments and not
  // from an unset event.
  a.set();
  NyEvent *events[] = {&a};
  auto t0 = Clock::now();
  EXPECT_EQ(NyEvent::waitMultiple(nullptr, 1, 5), -1);
  EXPECT_EQ(NyEvent::waitMultiple(events, 0, 5), -1);
  EXPECT_EQ(NyEvent::waitMultiple(events, -3, 5), -1);
  EXPECT_LT(msSince(t0), 1000);
}

TEST(NyEvent, WaitMultipleSeesALaterSet)
{
  NyEvent a, b;
  const NyEvent *events[] = {&a, &b};
  std::thread setter([&] {
    NySystem::sleep(120);
    b.set();
  });
  auto t0 = Clock::now();
  // The timeout here is in seconds, unlike the milliseconds of wait(). Read as 10 ms, it would
  // expire before the setter acts at 120 ms and return -1.
  EXPECT_EQ(NyEvent::waitMultiple(events, 2, 10), 1);
  EXPECT_LT(msSince(t0), 5000);
  setter.join();
}

TEST(NyEvent, WaitMultipleTimesOutInWholeSeconds)
{
  NyEvent a;
  const NyEvent *events[] = {&a};
  auto t0 = Clock::now();
  EXPECT_EQ(NyEvent::waitMultiple(events, 1, 1), -1);
  long long took = msSince(t0);
  // No full second is demanded: a return before it is accepted.
  EXPECT_GE(took, 0);
  EXPECT_LT(took, 3000);
}

// ---- timer

// glibc starts the notification helper thread behind ThreadSanitizer's back, which crashes its
// allocator; real POSIX timers are exercised by the other builds.
#if defined(__SANITIZE_THREAD__)
#define SKIP_REAL_TIMER() GTEST_SKIP() << "POSIX thread-notified timers do not run under ThreadSanitizer"
#else
#define SKIP_REAL_TIMER() (void)0
#endif

TEST(NyTimer, CheckReportsATickOnce)
{
  SKIP_REAL_TIMER();
  NyTimer t;
  EXPECT_FALSE(t.check());
  ASSERT_TRUE(t.start(20));
  NySystem::sleep(150); // several ticks
  t.stop();
  // Without this pause a late tick could land between the two checks and make the second one true.
  NySystem::sleep(200); // let a late tick land before looking
  EXPECT_TRUE(t.check());
  EXPECT_FALSE(t.check());
}

TEST(NyTimer, WaitIgnoresAnEarlierTick)
{
  SKIP_REAL_TIMER();
  NyTimer t;
  ASSERT_TRUE(t.start(300));
  ASSERT_TRUE(t.wait(5000));
  auto t0 = Clock::now();
  // The tick that just happened does not end this wait: it lasts until the next one.
  ASSERT_TRUE(t.wait(5000));
  // With a 300 ms period the next tick is due roughly 300 ms after the first. The low bound leaves
  // room for a late wake-up from the first wait.
  EXPECT_GE(msSince(t0), 30);
}

TEST(NyTimer, WaitTimesOutWithoutTicks)
{
  SKIP_REAL_TIMER();
  NyTimer t;
  auto t0 = Clock::now();
  EXPECT_FALSE(t.wait(80));
  EXPECT_GE(msSince(t0), 70);
  ASSERT_TRUE(t.start(0)); // a zero period arms nothing
  EXPECT_FALSE(t.wait(80));
  EXPECT_FALSE(t.check());
}

TEST(NyTimer, ResetNeedsARunningTimer)
{
  SKIP_REAL_TIMER();
  NyTimer t;
  EXPECT_FALSE(t.reset());
  ASSERT_TRUE(t.start(50));
  EXPECT_TRUE(t.reset());
  t.stop();
  EXPECT_FALSE(t.reset());
}

TEST(NyTimer, RestartChangesThePeriod)
{
  SKIP_REAL_TIMER();
  NyTimer t;
  ASSERT_TRUE(t.start(1000));
  ASSERT_TRUE(t.start(50)); // re-arms the same timer
  auto t0 = Clock::now();
  ASSERT_TRUE(t.wait(5000));
  // Had the 1000 ms period stayed in force, the first tick would come too late for this bound.
  EXPECT_LT(msSince(t0), 900);
}

TEST(NyTimer, StopSilencesTicks)
{
  SKIP_REAL_TIMER();
  NyTimer t;
  ASSERT_TRUE(t.start(10));
  ASSERT_TRUE(t.wait(5000));
  t.stop();
  NySystem::sleep(200); // a tick in flight may still land
  // The result is dropped on purpose: the call consumes a pending tick so that the checks below
  // start from a clear state.
  t.check();
  EXPECT_FALSE(t.wait(100));
  EXPECT_FALSE(t.check());
}

TEST(NyTimer, TickFunctionIgnoresNullAndWakesWaiter)
{
  union sigval nothing;
  nothing.sival_ptr = nullptr;
  NyTimer::timerProcLinux(nothing); // must not crash

  NyTimer t;
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = t.wait(10000); });
  NySystem::sleep(50);
  union sigval v;
  // The callback finds its timer through sival_ptr. Calling it directly needs no armed timer, so
  // this test also runs under ThreadSanitizer.
  v.sival_ptr = &t;
  NyTimer::timerProcLinux(v);
  waiter.join();
  EXPECT_TRUE(woke.load());
  // Waking a waiter does not consume the tick, so check() still reports it.
  EXPECT_TRUE(t.check());
}

TEST(NyTimer, DestroyWhileTickingIsSafe)
{
  SKIP_REAL_TIMER();
  // Fast timers destroyed at once; the sanitizers catch a tick that touches a dead object.
  for (int i = 0; i < 100; i++)
  {
    auto t = std::make_unique<NyTimer>();
    ASSERT_TRUE(t->start(1));
    // Sleeps of 0, 1 and 2 ms against a 1 ms period place the destruction before, near and after
    // the first tick.
    NySystem::sleep(i % 3);
    // This resets the unique_ptr, not the timer. There is no stop() first, so the destructor has
    // to end the ticking itself.
    t.reset();
  }
}
