/*
 * Pins down how the os_event_* calls behave: a signal stays pending until a wait takes it, several
 * signals before a wait count as one, and the timeout argument turns a wait into a poll, a bounded
 * wait or an endless one. The threaded cases signal from a second thread and measure time or count
 * rounds. Null events are refused with -1, except on creation, where the assertion handler has to
 * be called.
 */
#include <osApiWrappers/event.h>
#include <kernel/vestaAssert.h>
#include <string>
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

using namespace std::chrono;

namespace
{
struct Event
{
  os_event_t e;
  Event() { os_event_create(&e, "test"); }
  ~Event() { EXPECT_EQ(os_event_destroy(&e), 0); }
};
} // namespace

TEST(Event, SignalsDoNotAccumulate)
{
  Event ev;
  EXPECT_EQ(os_event_set(&ev.e), 0);
  EXPECT_EQ(os_event_set(&ev.e), 0);
  EXPECT_EQ(os_event_wait(&ev.e, 10), OS_WAIT_OK);
  auto t0 = steady_clock::now();
  // The first wait used up the merged signal, so this one has to run out its 10 ms; the bound
  // below is 9 ms to leave room for rounding.
  EXPECT_EQ(os_event_wait(&ev.e, 10), OS_WAIT_TIMEOUTED);
  EXPECT_GE(steady_clock::now() - t0, milliseconds(9));
}

TEST(Event, NoWaitTimeoutPollsWithoutBlocking)
{
  Event ev;
  auto t0 = steady_clock::now();
  EXPECT_EQ(os_event_wait(&ev.e, OS_WAIT_IGNORE), OS_WAIT_TIMEOUTED);
  EXPECT_LT(steady_clock::now() - t0, seconds(2));
  os_event_set(&ev.e);
  EXPECT_EQ(os_event_wait(&ev.e, OS_WAIT_IGNORE), OS_WAIT_OK);
  EXPECT_EQ(os_event_wait(&ev.e, OS_WAIT_IGNORE), OS_WAIT_TIMEOUTED); // consumed
}

TEST(Event, ZeroTimeoutWaitsUntilSet)
{
  Event ev;
  auto t0 = steady_clock::now();
  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(50));
    os_event_set(&ev.e);
  });
  EXPECT_EQ(os_event_wait(&ev.e, OS_WAIT_INFINITE), OS_WAIT_OK);
  EXPECT_GE(steady_clock::now() - t0, milliseconds(45));
  setter.join();
  EXPECT_EQ(os_event_wait(&ev.e, OS_WAIT_IGNORE), OS_WAIT_TIMEOUTED);
}

TEST(Event, TimedWaitWakesOnSignalBeforeDeadline)
{
  Event ev;
  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(20));
    os_event_set(&ev.e);
  });
  auto t0 = steady_clock::now();
  EXPECT_EQ(os_event_wait(&ev.e, 20000), OS_WAIT_OK);
  // 15 s is below the 20 s timeout, so passing shows that the signal ended the wait.
  EXPECT_LT(steady_clock::now() - t0, seconds(15));
  setter.join();
}

TEST(Event, PingPongBetweenThreadsLosesNoSignal)
{
  Event ping, pong;
  const int rounds = 2000;
  int seen = 0;
  std::thread other([&] {
    for (int i = 0; i < rounds; i++)
    {
      ASSERT_EQ(os_event_wait(&ping.e, OS_WAIT_INFINITE), OS_WAIT_OK);
      // A plain int is enough: the main thread reads it after join().
      seen++;
      os_event_set(&pong.e);
    }
  });
  for (int i = 0; i < rounds; i++)
  {
    os_event_set(&ping.e);
    ASSERT_EQ(os_event_wait(&pong.e, 30000), OS_WAIT_OK) << "round " << i;
  }
  other.join();
  EXPECT_EQ(seen, rounds);
}

TEST(Event, NullEventReturnsMinusOne)
{
  EXPECT_EQ(os_event_destroy(nullptr), -1);
  EXPECT_EQ(os_event_set(nullptr), -1);
  EXPECT_EQ(os_event_wait(nullptr, 0), -1);
  EXPECT_EQ(os_event_wait(nullptr, OS_WAIT_IGNORE), -1);
}

TEST(Event, CreatingANullEventIsAFailedCheck)
{
  static int calls;
  static std::string cond;
  calls = 0;
  vgs_assertion_handler_t prev = vgs_assertion_handler;
  // The lambda captures nothing, so it can convert to a plain function pointer; it reaches calls
  // and cond because they are static.
  vgs_assertion_handler = [](bool, const char *, int, const char *, const char *c, const char *, const VestaSafeArg *, int) {
    calls++;
    cond = c ? c : "";
    return false;
  };
  os_event_create(nullptr, "none");
  vgs_assertion_handler = prev;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cond, "e");
}
