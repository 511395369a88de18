#include <baseUtil/watchdog.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <unistd.h>

static const int LAG = vesta_log_tag("LAG ");

TEST(ScopedLagTimer, LogsOnlyAtOrAboveTheThreshold)
{
  LogCapture log;
  {
    ScopedLagTimer t("quick", 50);
  }
  EXPECT_TRUE(log.texts(LAG).empty());
  {
    ScopedLagTimer t("slow", 50);
    sleep_msec(60);
  }
  auto l = log.texts(LAG);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].rfind("WARNING: slow lag timeout ", 0), 0u) << l[0];
  {
    ScopedLagTimer t("zero", 0); // a threshold of 0 always reports
  }
  EXPECT_EQ(log.count("WARNING: zero lag timeout 0ms"), 1);
}

TEST(ScopedLagTimer, DefaultLagHandlerFormat)
{
  LogCapture log;
  vgs_lag_handler("frame", 12.34f);
  EXPECT_EQ(log.texts(LAG), (std::vector<std::string>{"WARNING: frame lag 12.3ms"}));
}

TEST(LagTestThread, EndReportsTheElapsedTime)
{
  LogCapture log;
  LagTestThread t("lagTest");
  t.begin(10000); // starts the thread
  t.end(false);
  t.begin(10000);
  if (t.end(true) <= 1) // a preempted caller may take longer
  {
    EXPECT_TRUE(log.texts(LOGLEVEL_DEBUG).empty());
  }
  log.clear();
  t.begin(10000);
  sleep_msec(30);
  int ms = t.end(true);
  EXPECT_GE(ms, 30);
  EXPECT_EQ(log.count("Lag: " + std::to_string(ms) + "ms"), 1);
  t.terminate(true, -1); // the thread sleeps between polls and ends on request
  EXPECT_FALSE(t.isThreadStarted());
}

TEST(LagTestThread, MissedDeadlineIsLoggedOnce)
{
  LogCapture log;
  LagTestThread t("lagTest2");
  t.begin(20);
  sleep_msec(120);
  t.end(false);
  EXPECT_EQ(log.countPrefix("Lag TIMEOUT: "), 1);
  t.terminate(true, -1);
}

TEST(LagTestThread, AffinityMaskFollowsTheCoreCount)
{
  // Without an initialised job system the core count is 0: the all-cores mask.
  EXPECT_EQ(lag_test_affinity_mask(), 0xFFFFFFFFu);
}

class Watchdog : public ::testing::Test
{
protected:
  void TearDown() override { watchdog_shutdown(); }
  static WatchdogConfig fast(uint32_t flags)
  {
    WatchdogConfig c;
    c.flags = flags | WATCHDOG_FLAG_DONT_TERMINATE | WATCHDOG_FLAG_WATCH_UNDER_DEBUGGER;
    c.triggering_threshold_ms = 400;
    c.callstacks_threshold_ms = 150;
    c.sleep_time_ms = 20;
    return c;
  }
};

TEST_F(Watchdog, DefaultsReplaceZeros)
{
  watchdog_init(nullptr);
  ASSERT_NE(watchdog_thread, nullptr);
  EXPECT_EQ(watchdog_thread->cfg.triggering_threshold_ms, 20000u);
  EXPECT_EQ(watchdog_thread->cfg.callstacks_threshold_ms, 5000u);
  EXPECT_EQ(watchdog_thread->cfg.sleep_time_ms, 500u);
  auto t0 = std::chrono::steady_clock::now();
  watchdog_shutdown(); // wakes the thread at once
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 400);
  EXPECT_EQ(watchdog_thread, nullptr);
}

TEST_F(Watchdog, WarnsThenDeclaresTheFreezeWithoutKicks)
{
  LogCapture log;
  WatchdogConfig c = fast(0);
  watchdog_init(&c);
  sleep_msec(900);
  watchdog_shutdown();
  EXPECT_GE(log.countPrefix("WatchDog: no kick in "), 3);
  auto errs = log.texts(LOGLEVEL_ERR);
  ASSERT_GE(errs.size(), 1u);
  EXPECT_EQ(errs[0].rfind("Watchdog: freeze detected, timeout ", 0), 0u) << errs[0];
  EXPECT_NE(errs[0].find(" >= 400 msec, quant = 20 msec, swap = 0 msec"), std::string::npos) << errs[0];
}

TEST_F(Watchdog, KicksKeepItQuiet)
{
  LogCapture log;
  WatchdogConfig c = fast(0);
  c.callstacks_threshold_ms = 300; // room for a loaded machine
  c.triggering_threshold_ms = 600;
  watchdog_init(&c);
  for (int i = 0; i < 90; i++) // longer than the freeze threshold
  {
    watchdog_kick();
    sleep_msec(10);
  }
  watchdog_shutdown();
  EXPECT_EQ(log.countPrefix("WatchDog: no kick in "), 0);
  EXPECT_TRUE(log.texts(LOGLEVEL_ERR).empty());
}

TEST_F(Watchdog, DisabledFlagOrSkippingCallbackSuppressChecks)
{
  static std::atomic<int> asked{0};
  WatchdogConfig off = fast(WATCHDOG_FLAG_DISABLE);
  WatchdogConfig cb = fast(0);
  cb.callback = []() {
    asked++;
    return true;
  };
  for (WatchdogConfig *c : {&off, &cb})
  {
    LogCapture log;
    watchdog_init(c);
    sleep_msec(300);
    watchdog_shutdown();
    EXPECT_EQ(log.countPrefix("WatchDog: no kick in "), 0);
    EXPECT_TRUE(log.texts(LOGLEVEL_ERR).empty());
  }
  EXPECT_GT(asked.load(), 0);
}

TEST_F(Watchdog, ThresholdOptionSilencesAndReturnsTheOldValue)
{
  EXPECT_EQ(watchdog_set_option(WATCHDOG_OPTION_TRIG_THRESHOLD, 0, 1), -1); // no watchdog
  LogCapture log;
  WatchdogConfig c = fast(0);
  c.callstacks_threshold_ms = 100000; // only the freeze check
  watchdog_init(&c);
  EXPECT_EQ(watchdog_set_option(WATCHDOG_OPTION_TRIG_THRESHOLD, 0, 1), 400);
  EXPECT_EQ(watchdog_set_option(7, 1, 1), -1);
  sleep_msec(600);
  EXPECT_TRUE(log.texts(LOGLEVEL_ERR).empty());
  EXPECT_TRUE(log.texts(LOGLEVEL_DEBUG).empty()); // quiet
  EXPECT_EQ(watchdog_set_option(WATCHDOG_OPTION_TRIG_THRESHOLD, -1, 0), 0);
  EXPECT_EQ(watchdog_thread->cfg.triggering_threshold_ms, 20000u);
  EXPECT_EQ(log.count("set watchdog threshold -1 ms"), 1);
  EXPECT_EQ(watchdog_set_option(WATCHDOG_OPTION_CALLSTACKS_THRESHOLD, 300, 0), 100000);
  EXPECT_EQ(log.count("set watchdog callstacks threshold 300 ms"), 1);
}

namespace
{
std::atomic<int> fatal_calls{0};
std::string fatal_msg;
bool cancel_fatal(const char *msg, const char *, const char *, int)
{
  if (!fatal_calls++)
    fatal_msg = msg;
  return false; // the watchdog goes on counting
}
} // namespace

TEST_F(Watchdog, FreezeWithoutFlag8RaisesTheFatalError)
{
  LogCapture log;
  WatchdogConfig c = fast(0);
  c.flags &= ~WATCHDOG_FLAG_DONT_TERMINATE;
  fatal_calls = 0;
  auto prev = vgs_fatal_handler;
  vgs_fatal_handler = &cancel_fatal;
  watchdog_init(&c);
  sleep_msec(900);
  watchdog_shutdown();
  vgs_fatal_handler = prev;
  ASSERT_GE(fatal_calls.load(), 1);
  EXPECT_EQ(fatal_msg, "Freeze detected");
  // Each freeze is logged first, then reported.
  EXPECT_GE(log.countPrefix("Watchdog: freeze detected, timeout "), fatal_calls.load());
}

TEST_F(Watchdog, FreezeEndsTheProcessWithStatus1)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      WatchdogConfig c = fast(0);
      c.flags &= ~WATCHDOG_FLAG_DONT_TERMINATE;
      watchdog_init(&c);
      sleep_msec(10000);
      _exit(3); // not reached when the freeze is declared
    },
    testing::ExitedWithCode(1), "");
}

TEST_F(Watchdog, RecentResumeFromSleepRestartsTheCount)
{
  LogCapture log;
  WatchdogConfig c = fast(0);
  int now = get_time_msec();
  vgs_last_suspend_at = now - 1000 ? now - 1000 : 1;
  vgs_last_resume_at = now ? now : 1;
  watchdog_init(&c);
  sleep_msec(600); // past the freeze threshold, within 4,999 ms of the resume
  watchdog_shutdown();
  vgs_last_suspend_at = 0;
  vgs_last_resume_at = 0;
  EXPECT_GE(log.count("WatchDogThread: system just resumed from sleep"), 1);
  EXPECT_EQ(log.countPrefix("WatchDog: no kick in "), 0);
  EXPECT_TRUE(log.texts(LOGLEVEL_ERR).empty());
}

TEST(WatchdogNone, KickWithoutWatchdogDoesNothing)
{
  ASSERT_EQ(watchdog_thread, nullptr);
  watchdog_kick();
  watchdog_shutdown();
}
