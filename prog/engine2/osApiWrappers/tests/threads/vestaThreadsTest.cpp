/*
 * Drives VeThread through its life cycle (start, name, stack size, stop with and without waiting,
 * restart, the global list, the hooks) and ends with a test of shared library loading. Many tests
 * use a ProbeThread whose body loops until told to end; its atomics carry progress back to the
 * test thread, and wait_for polls them so that checks do not run too early. Several tests expect
 * the global thread list to be empty, so a test that leaves a thread listed would break later
 * ones.
 */
#include <osApiWrappers/vestaThreads.h>
#include <osApiWrappers/dynLib.h>
#include <osApiWrappers/event.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaTime.h>
#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>

namespace
{
// Asks the kernel rather than VeThread: every OS thread of the process has a comm entry under
// /proc. A thread that ends between readdir and the open adds an empty name, which does no harm to
// a lookup.
std::set<std::string> task_names()
{
  std::set<std::string> r;
  if (DIR *d = opendir("/proc/self/task"))
  {
    while (dirent *e = readdir(d))
    {
      if (e->d_name[0] == '.')
        continue;
      std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string s;
      std::getline(f, s);
      r.insert(s);
    }
    closedir(d);
  }
  return r;
}

// Runs until asked to stop; records what it saw of its own thread.
class ProbeThread : public VeThread
{
public:
  using VeThread::VeThread;
  // Stays 0 when the attributes can't be read, which fails the stack test since each expected size
  // is above zero.
  std::atomic<size_t> stackSeen{0};
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  // Makes the body deaf to terminate, so that only release ends it. Tests of timeouts need such a
  // body.
  std::atomic<bool> ignoreTerminate{false};
  std::atomic<bool> done{false};
  // A plain pointer, not an atomic: set it only while no body runs.
  os_event_t *sleepEvent = nullptr;

  void execute() override
  {
    pthread_attr_t a;
    if (pthread_getattr_np(pthread_self(), &a) == 0)
    {
      size_t sz = 0;
      pthread_attr_getstacksize(&a, &sz);
      stackSeen = sz;
      pthread_attr_destroy(&a);
    }
    // Set after stackSeen, so a test that has seen entered can read the stack size.
    entered = true;
    while (!release && (ignoreTerminate || !isTerminating()))
    {
      if (sleepEvent)
        os_event_wait(sleepEvent, 0); // sleeps until the wake event comes
      else
        sleep_msec(1);
    }
    // The OS thread still has to leave execute after this, so done does not yet mean that
    // isThreadRunning is false.
    done = true;
  }
};

// Gives up silently after 5000 sleeps of 1 ms, about five seconds at least; the check that follows
// must catch a flag that never came.
void wait_for(const std::atomic<bool> &flag)
{
  for (int i = 0; i < 5000 && !flag; i++)
    sleep_msec(1);
}

// Both in bytes; expected is the larger of twice the request and 256K.
struct Stack
{
  uint64_t requested, expected;
};
} // namespace

class VeThreadStackTest : public ::testing::TestWithParam<Stack>
{};

// A request of 64K doubles to 128K and is lifted to 256K for the OS thread, while 200K doubles to
// 400K and stays.
TEST_P(VeThreadStackTest, StackIsTwiceTheRequestAndAtLeast256K)
{
  ProbeThread t("stk", GetParam().requested, 0);
  // The getter reports the doubled request without the minimum: 128K for a 64K request, and 0 for
  // 0.
  EXPECT_EQ(t.getStackSize(), GetParam().requested * 2);
  ASSERT_TRUE(t.start());
  wait_for(t.entered);
  // glibc may hand out a larger cached stack, never a smaller one.
  EXPECT_GE(t.stackSeen.load(), GetParam().expected);
  t.terminate(true, -1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VeThreadStackTest,
  ::testing::Values(Stack{64 << 10, 256 << 10}, Stack{200 << 10, 400 << 10}, Stack{256 << 10, 512 << 10}, Stack{0, 256 << 10}));

// Linux keeps 16 bytes for a thread name including the ending null, so the 20 letters a to t end
// at o. The lookup in task_names needs the thread alive, hence it comes before terminate.
TEST(VeThread, NameIsCutTo15CharactersAndAppliedToTheOsThread)
{
  ProbeThread t("abcdefghijklmnopqrst");
  EXPECT_STREQ(t.getName(), "abcdefghijklmno");
  ASSERT_TRUE(t.start());
  wait_for(t.entered);
  EXPECT_TRUE(task_names().count("abcdefghijklmno"));
  t.terminate(true, -1);

  ProbeThread unnamed(nullptr);
  EXPECT_STREQ(unnamed.getName(), "VeThread");
}

TEST(VeThread, SecondStartFailsAndTerminateMakesItRestartable)
{
  ProbeThread t("restart");
  os_event_t ev;
  os_event_create(&ev, "wake");
  t.sleepEvent = &ev;
  EXPECT_FALSE(t.isThreadStarted());
  ASSERT_TRUE(t.start());
  EXPECT_TRUE(t.isThreadStarted());
  EXPECT_FALSE(t.start());
  wait_for(t.entered);
  t.terminate(true, -1, &ev); // the event wakes the body, which then sees the flag
  EXPECT_TRUE(t.done);
  EXPECT_FALSE(t.isThreadStarted());
  EXPECT_EQ(VeThread::threads_list_head, nullptr);

  // Both flags still hold true from the first run; without the reset wait_for would return at once
  // and the last check of done would prove nothing.
  t.sleepEvent = nullptr;
  t.done = false;
  t.entered = false;
  ASSERT_TRUE(t.start());
  wait_for(t.entered);
  t.terminate(true, -1);
  EXPECT_TRUE(t.done);
  os_event_destroy(&ev);
}

// An unlimited wait for a body that never began would hang here.
TEST(VeThread, TerminateOnANeverStartedObjectDoesNothing)
{
  ProbeThread t("idle");
  t.terminate(true, -1);
  t.terminate(false, 0);
  EXPECT_FALSE(t.isThreadStarted());
}

// The body ignores the stop request, so any real wait would show: {false, 500} must not use its
// timeout, and {true, 0} must count as no wait.
TEST(VeThread, TerminateWithoutWaitReturnsAtOnce)
{
  struct Case
  {
    bool wait;
    int timeout;
  } cases[] = {{false, -1}, {false, 500}, {true, 0}};
  for (const Case &c : cases)
  {
    ProbeThread t("nowait");
    t.ignoreTerminate = true;
    ASSERT_TRUE(t.start());
    wait_for(t.entered);
    auto t0 = std::chrono::steady_clock::now();
    t.terminate(c.wait, c.timeout);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 200) << c.wait << " " << c.timeout;
    // Started is cleared by terminate itself, not by the end of the body, which is still looping
    // here.
    EXPECT_FALSE(t.isThreadStarted());
    EXPECT_FALSE(t.done);
    // Must come before t leaves scope, because destruction waits for a body that still runs.
    t.release = true;
    wait_for(t.done);
  }
}

TEST(VeThread, TerminateWithTimeoutReturnsWhenTheBodyEnds)
{
  ProbeThread t("timed");
  ASSERT_TRUE(t.start());
  wait_for(t.entered);
  auto t0 = std::chrono::steady_clock::now();
  t.terminate(true, 500);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // The body polls every millisecond, so it ends long before the 500 ms limit; 400 tells that from
  // a full wait.
  EXPECT_LT(ms, 400);
  EXPECT_TRUE(t.done);
  EXPECT_FALSE(t.isThreadStarted());
}

TEST(VeThread, TerminateWithTimeoutGivesUpAfterTheTimeout)
{
  ProbeThread t("stuck");
  t.ignoreTerminate = true;
  ASSERT_TRUE(t.start());
  wait_for(t.entered);
  auto t0 = std::chrono::steady_clock::now();
  t.terminate(true, 300);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // Ten milliseconds of slack allow for timer rounding.
  EXPECT_GE(ms, 290);
  EXPECT_FALSE(t.done);
  EXPECT_FALSE(t.isThreadStarted());
  EXPECT_TRUE(t.isThreadRunning());
  // The old body still owns the object: a new start must not run a second body on it.
  EXPECT_FALSE(t.start());
  t.release = true;
  wait_for(t.done);
  // done is set inside the body, so wait for the thread itself to finish before starting again.
  for (int i = 0; i < 2000 && t.isThreadRunning(); i++)
    sleep_msec(1);
  EXPECT_TRUE(t.start());
  t.terminate(true, -1);
}

// Kept outside the object because they are read after it has been deleted.
static std::atomic<bool> slow_saw_stop{false}, slow_ended{false};

TEST(VeThread, DestroyingAnObjectWhoseBodyStillRunsWaitsForIt)
{
  struct Slow : VeThread
  {
    Slow() : VeThread("slow") {}
    void execute() override
    {
      while (!isTerminating())
        sleep_msec(1);
      slow_saw_stop = true;
      sleep_msec(50); // the OS thread still runs on this object's memory
      slow_ended = true;
    }
  };
  auto *t = new Slow;
  ASSERT_TRUE(t->start());
  t->terminate(false, 0);
  while (!slow_saw_stop)
    sleep_msec(1);
  delete t; // must wait for the body instead of freeing the memory under it
  EXPECT_TRUE(slow_ended);
}

// A thread can't wait for its own end, so the body stops itself with wait off. The object must
// still leave the list and become startable again.
TEST(VeThread, BodyMayStopItself)
{
  struct SelfStop : VeThread
  {
    SelfStop() : VeThread("selfstop") {}
    void execute() override { terminate(false, 0); }
  } t;
  ASSERT_TRUE(t.start());
  for (int i = 0; i < 5000 && t.isThreadRunning(); i++)
    sleep_msec(1);
  EXPECT_FALSE(t.isThreadRunning());
  EXPECT_FALSE(t.isThreadStarted());
  EXPECT_EQ(VeThread::threads_list_head, nullptr);
  ASSERT_TRUE(t.start()); // restartable
  for (int i = 0; i < 5000 && t.isThreadRunning(); i++)
    sleep_msec(1);
  EXPECT_FALSE(t.isThreadRunning());
}

TEST(VeThread, TerminateAllStopsEveryListedThread)
{
  ProbeThread a("all_a"), b("all_b");
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  wait_for(a.entered);
  wait_for(b.entered);
  auto t0 = std::chrono::steady_clock::now();
  VeThread::terminate_all(true, 1000);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 500);
  EXPECT_EQ(VeThread::threads_list_head, nullptr);
  EXPECT_EQ(VeThread::threads_list_tail, nullptr);
  EXPECT_FALSE(a.isThreadStarted());
  EXPECT_FALSE(b.isThreadStarted());
  wait_for(a.done);
  wait_for(b.done);
  EXPECT_TRUE(a.done && b.done);
}

TEST(VeThread, TerminateAllWaitsTheTimeoutForAThreadThatNeverEnds)
{
  ProbeThread t("never");
  t.ignoreTerminate = true;
  ASSERT_TRUE(t.start());
  wait_for(t.entered);
  auto t0 = std::chrono::steady_clock::now();
  VeThread::terminate_all(true, 400);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 390);
  // The list is emptied even though the body is still running.
  EXPECT_EQ(VeThread::threads_list_head, nullptr);
  EXPECT_FALSE(t.isThreadStarted());
  t.release = true;
  wait_for(t.done);
}

// Threads are listed in start order. Removing b leaves both ends alone, then removing c moves the
// tail back to a.
TEST(VeThread, ListKeepsOrderAndUnlinksFromTheMiddle)
{
  ProbeThread a("l_a"), b("l_b"), c("l_c");
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  ASSERT_TRUE(c.start());
  EXPECT_EQ(VeThread::threads_list_head, &a);
  EXPECT_EQ(VeThread::threads_list_tail, &c);
  b.terminate(true, -1);
  EXPECT_EQ(VeThread::threads_list_head, &a);
  EXPECT_EQ(VeThread::threads_list_tail, &c);
  c.terminate(true, -1);
  EXPECT_EQ(VeThread::threads_list_tail, &a);
  // b was already unlinked by terminate, so a second removal reports false.
  EXPECT_FALSE(VeThread::remove_thread_from_list(&b));
  a.terminate(true, -1);
  EXPECT_EQ(VeThread::threads_list_head, nullptr);
}

// A finished body leaves the state at ZOMBIE until terminate collects it and sets NOT_STARTED.
TEST(VeThread, BodyReturningOnItsOwnBecomesZombie)
{
  struct Quick : VeThread
  {
    Quick() : VeThread("quick") {}
    void execute() override {}
  } q;
  ASSERT_TRUE(q.start());
  for (int i = 0; i < 2000 && q.getThreadState() != VeThread::ZOMBIE; i++)
    sleep_msec(1);
  EXPECT_EQ(q.getThreadState(), VeThread::ZOMBIE);
  q.terminate(true, -1);
  EXPECT_EQ(q.getThreadState(), VeThread::NOT_STARTED);
}

TEST(VeThread, EnterAndExitHooksRunOnTheThread)
{
  // Static because the hooks are plain function pointers, and a lambda with captures can't convert
  // to one.
  static std::atomic<int> entered{0}, exited{0};
  static std::string seenName;
  vgs_on_thread_enter_cb = [](const char *n) {
    seenName = n;
    entered++;
  };
  vgs_on_thread_exit_cb = []() { exited++; };
  struct Quick : VeThread
  {
    Quick() : VeThread("hooked") {}
    void execute() override {}
  } q;
  ASSERT_TRUE(q.start());
  q.terminate(true, -1);
  // The hooks are global; left set, they would also run for threads of later tests.
  vgs_on_thread_enter_cb = nullptr;
  vgs_on_thread_exit_cb = nullptr;
  EXPECT_EQ(entered.load(), 1);
  EXPECT_EQ(exited.load(), 1);
  EXPECT_EQ(seenName, "hooked");
}

TEST(VeThread, PositivePriorityIsAppliedOrWarned)
{
  LogCapture log;
  ProbeThread t("prio", 64 << 10, 5);
  ASSERT_TRUE(t.start());
  wait_for(t.entered);
  t.terminate(true, -1);
  // The requested 5 is reported as 1.
  EXPECT_EQ(t.getPriority(), 1);
  // Normal processes may not raise a SCHED_OTHER priority: then only a warning is logged.
  for (auto &l : log.all())
  {
    if (l.tag == LOGLEVEL_WARN)
    {
      // rfind with position 0 matches only at the start of the text, so 0 means the message begins
      // with this prefix.
      EXPECT_EQ(l.text.rfind("failed to set thread sched params (", 0), 0u) << l.text;
    }
  }
}

TEST(DynLib, LoadsSymbolsAndReportsMissingLibraries)
{
  void *h = os_dll_load("libdl-does-not-exist-here.so");
  EXPECT_EQ(h, nullptr);
  const char *err = os_dll_get_last_error_str();
  ASSERT_NE(err, nullptr);
  EXPECT_NE(std::string(err).find("libdl-does-not-exist-here.so"), std::string::npos);

  void *m = os_dll_load("libm.so.6");
  ASSERT_NE(m, nullptr);
  auto cosf = (double (*)(double))os_dll_get_symbol(m, "cos");
  ASSERT_NE(cosf, nullptr);
  EXPECT_DOUBLE_EQ(cosf(0.0), 1.0);
  EXPECT_EQ(os_dll_get_symbol(m, "no_such_symbol_here"), nullptr);
  EXPECT_TRUE(os_dll_close(m));
  EXPECT_FALSE(os_dll_close(nullptr));
}
