#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <nyvora2/nySystem.h>
#include <nyvora2/nyWatchdog.h>

#include "tests/nyTestSupport.h"

namespace
{
void toStderr(const char *text)
{
  if (strcmp(text, "\n") != 0)
    fprintf(stderr, "<%s>\n", text);
}

[[noreturn]] void runUnpinged(unsigned limit, bool withTerminate)
{
  NyDebug::setExternalDebug(&toStderr);
  NyWatchdog *wd = new NyWatchdog(limit);
  if (withTerminate)
    wd->onTerminate = [] { fprintf(stderr, "<onTerminate>\n"); };
  else
    wd->onExpire = [] { fprintf(stderr, "<onExpire>\n"); };
  wd->start();
  for (;;)
    NySystem::sleep(100);
}
} // namespace

class WatchdogDeathTest : public ::testing::Test
{
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(WatchdogDeathTest, TerminatesWithStatus100)
{
  EXPECT_EXIT(runUnpinged(2, true), ::testing::ExitedWithCode(100),
    "<Watchdog hasn't been pinged for 3 seconds>\n<Process terminated>\n<onTerminate>");
}

TEST_F(WatchdogDeathTest, ExpiresWithATrap)
{
  EXPECT_EXIT(runUnpinged(1, false), ::testing::KilledBySignal(SIGILL),
    "<Watchdog hasn't been pinged for 2 seconds>\n<onExpire>");
}

TEST(Watchdog, PingsAndPausesKeepItQuiet)
{
  // A limit of a few seconds: a stall of the loaded test machine must not end the test program.
  NyWatchdog wd(3);
  EXPECT_EQ(wd.limitSeconds, 3u);
  EXPECT_TRUE(wd.counting);
  EXPECT_EQ(wd.getName(), "Watchdog thread");
  ASSERT_TRUE(wd.start());
  // Pinged more often than once a second: the count never passes the limit.
  for (int k = 0; k < 15; ++k)
  {
    wd.secondsSincePing = 0;
    NySystem::sleep(200);
  }
  EXPECT_LE(wd.secondsSincePing.load(), 2u);
  // Paused: ticks are not counted.
  wd.counting = false;
  wd.secondsSincePing = 0;
  NySystem::sleep(2300);
  EXPECT_EQ(wd.secondsSincePing.load(), 0u);
  wd.counting = true;
  wd.secondsSincePing = 0;
  // Destruction ends the body within a tick.
}

TEST(Watchdog, NeverStartedDestroysCleanly)
{
  NyWatchdog wd(30);
  EXPECT_TRUE(wd.check());
}
