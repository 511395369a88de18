#include <gtest/gtest.h>

#include <atomic>

#include <nyvora2/nySystem.h>
#include <nyvora2/nyThread.h>

#include "tests/nyTestSupport.h"

namespace
{
std::atomic<int> destroyed{0};

// Body modes: return at once, wait for the stop request, or spin on plain sleeps ignoring it
// (a sleep is a cancellation point that holds no lock).
enum class Body
{
  Quick,
  UntilStopped,
  Stubborn
};

class TestThread : public NyThread
{
public:
  TestThread(const std::string &name, Body body, bool autoDel = false) : NyThread(name, autoDel), body(body) {}
  ~TestThread() override { ++destroyed; }
  void action() override
  {
    ++runs;
    sawStopAtStart = stoped();
    if (body == Body::UntilStopped)
      while (!stoped())
        NySystem::sleep(5);
    else if (body == Body::Stubborn)
      for (;;)
      {
        ++ticks;
        NySystem::sleep(5);
      }
  }
  void postAction() override { ++posts; }

  Body body;
  std::atomic<int> runs{0}, posts{0}, ticks{0};
  std::atomic<bool> sawStopAtStart{false};
};

size_t indexOf(const std::vector<std::string> &lines, const std::string &line)
{
  for (size_t k = 0; k < lines.size(); ++k)
    if (lines[k] == line)
      return k;
  return std::string::npos;
}
} // namespace

TEST(NyThread, NeverStarted)
{
  TestThread t("idle", Body::Quick);
  EXPECT_FALSE(t.wait(1000)); // at once: nothing to wait for
  EXPECT_FALSE(t.started());
  EXPECT_FALSE(t.active());
  EXPECT_FALSE(t.done());
  EXPECT_FALSE(t.stoped());
}

TEST(NyThread, RunsBodyThenPostAction)
{
  LogCapture log;
  TestThread t("worker", Body::Quick);
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(t.wait(5000));
  EXPECT_TRUE(t.done());
  EXPECT_TRUE(t.started());
  EXPECT_FALSE(t.active());
  EXPECT_EQ(t.runs, 1);
  EXPECT_EQ(t.posts, 1);
  auto lines = log.lines();
  size_t a = indexOf(lines, "Creating thread \"worker\"...");
  size_t b = indexOf(lines, "Thread \"worker\" started (auto delete is 0)");
  size_t c = indexOf(lines, "Thread \"worker\" done");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

TEST(NyThread, RestartAfterStopSeesStopRequest)
{
  LogCapture log; // installed before any thread logs: the unlocked log path reads the sink as it is
  TestThread t("again", Body::UntilStopped);
  ASSERT_TRUE(t.start());
  EXPECT_FALSE(t.start());
  EXPECT_TRUE(log.has("Couldn't start \"again\" thread because thread is still active"));
  t.stop();
  ASSERT_TRUE(t.wait(5000));
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(t.wait(5000));
  EXPECT_TRUE(t.sawStopAtStart);
  EXPECT_EQ(t.runs, 2);
  // Many runs of one object: each finished thread is reclaimed before the next starts.
  for (int k = 0; k < 30; ++k)
  {
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.wait(5000));
  }
}

TEST(NyThread, SelfDeletingThreadGoesAfterItsBody)
{
  destroyed = 0;
  LogCapture log;
  auto *t = new TestThread("self", Body::Quick, true);
  ASSERT_TRUE(t->start());
  for (int k = 0; k < 500 && destroyed == 0; ++k)
    NySystem::sleep(10);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(log.has("Thread \"self\" started (auto delete is 1)"));
  // The deletion line follows the destruction; give it a moment.
  for (int k = 0; k < 100 && !log.has("Thread \"self\" has been automatically deleted"); ++k)
    NySystem::sleep(10);
  EXPECT_TRUE(log.has("Thread \"self\" has been automatically deleted"));
}

TEST(NyThread, ShutdownOfThreadThatEndsInTimeKeepsObject)
{
  destroyed = 0;
  LogCapture log;
  auto *t = new TestThread("polite", Body::UntilStopped, true);
  ASSERT_TRUE(t->start());
  t->shutdown(5000);
  EXPECT_EQ(destroyed, 0); // owned by the caller now, whatever autoDelete was
  EXPECT_TRUE(t->done());
  EXPECT_EQ(indexOf(log.lines(), "Kill thread \"polite\""), std::string::npos);
  delete t;
  EXPECT_EQ(destroyed, 1);
}

TEST(NyThread, ShutdownCancelsStubbornSelfDeletingThread)
{
  destroyed = 0;
  LogCapture log;
  auto *t = new TestThread("stubborn", Body::Stubborn, true);
  ASSERT_TRUE(t->start());
  while (t->ticks == 0)
    NySystem::sleep(1);
  t->shutdown(100);
  EXPECT_EQ(destroyed, 1);
  auto lines = log.lines();
  size_t a = indexOf(lines, "Stop thread \"stubborn\"");
  size_t b = indexOf(lines, "Kill thread \"stubborn\"");
  size_t c = indexOf(lines, "Thread \"stubborn\" has been automatically deleted in shutdown");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

TEST(NyThread, KillStopsTheBodyAndRunsPostAction)
{
  TestThread t("victim", Body::Stubborn);
  ASSERT_TRUE(t.start());
  while (t.ticks == 0)
    NySystem::sleep(1);
  t.kill();
  EXPECT_FALSE(t.started());
  EXPECT_FALSE(t.done()); // a kill does not set the done event
  EXPECT_EQ(t.posts, 1);
  int seen = t.ticks;
  NySystem::sleep(50);
  EXPECT_EQ(t.ticks, seen); // the body no longer runs
  // A cancelled thread can be started again.
  t.body = Body::Quick;
  ASSERT_TRUE(t.start());
  EXPECT_TRUE(t.wait(5000));
}

TEST(NyThread, DestroyingAnActiveThreadCancelsIt)
{
  LogCapture log;
  {
    TestThread t("active", Body::Stubborn);
    ASSERT_TRUE(t.start());
    while (t.ticks == 0)
      NySystem::sleep(1);
  }
  EXPECT_TRUE(log.has("Warning: Active thread \"active\" has been killed"));
}

namespace
{
class Better : public NyBetterThread
{
public:
  explicit Better(const std::string &name, bool untilStopped = true) : NyBetterThread(name), untilStopped(untilStopped) {}
  ~Better() override
  {
    stopEvent.set();
    finishedEvent.wait(-1);
  }
  void action() override
  {
    ++runs;
    if (untilStopped)
      while (!stopEvent.check())
        NySystem::sleep(2);
  }
  bool untilStopped;
  std::atomic<int> runs{0};
};
} // namespace

TEST(NyBetterThread, StartWaitAndRefusal)
{
  LogCapture log;
  Better t("better");
  EXPECT_TRUE(t.check());
  EXPECT_TRUE(t.wait(0));
  ASSERT_TRUE(t.start());
  EXPECT_FALSE(t.check());
  EXPECT_FALSE(t.wait(20));
  EXPECT_FALSE(t.start());
  EXPECT_TRUE(log.has("Thread \"better\" is already running"));
  t.stopEvent.set();
  EXPECT_TRUE(t.wait(4294967295u)); // without limit
  EXPECT_TRUE(t.check());
  EXPECT_TRUE(log.has("Thread \"better\" started"));
  // start clears the stop request again.
  ASSERT_TRUE(t.start());
  EXPECT_FALSE(t.stopEvent.check());
  t.stopEvent.set();
  EXPECT_TRUE(t.wait(5000));
  EXPECT_EQ(t.runs, 2);
}

TEST(NyBetterThread, QuickBodyStillCountsAsStarted)
{
  for (int k = 0; k < 50; ++k)
  {
    Better t("quick", false);
    EXPECT_TRUE(t.start());
    EXPECT_TRUE(t.wait(5000));
    EXPECT_EQ(t.runs, 1);
  }
}

TEST(NyBetterThread, DestructorStopsAndWaits)
{
  auto *t = new Better("doomed");
  ASSERT_TRUE(t->start());
  delete t; // sets the stop event and waits for the body
  SUCCEED();
}

namespace
{
long vmSizeKb()
{
  FILE *f = fopen("/proc/self/status", "r");
  if (!f)
    return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof(line), f))
    if (sscanf(line, "VmSize: %ld kB", &kb) == 1)
      break;
  fclose(f);
  return kb;
}
} // namespace

// A finished thread that nobody joins or detaches keeps its stack mapped: many runs would grow
// the address space by a stack each.
TEST(NyThread, FinishedThreadsAreReclaimed)
{
  TestThread t("reused", Body::Quick);
  Better b("reusedBetter", false);
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(t.wait(5000));
  long before = vmSizeKb();
  ASSERT_GT(before, 0);
  for (int k = 0; k < 60; ++k)
  {
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.wait(5000));
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(b.wait(5000));
  }
  NySystem::sleep(50);
  long growthMb = (vmSizeKb() - before) / 1024;
  EXPECT_LT(growthMb, 300) << "each run of 120 left its stack behind";
}
