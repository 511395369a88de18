#include <baseUtil/delayedAction.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/lockProfiler.h>
#include <kernel/vestaTime.h>
#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::mutex g_mtx;
std::vector<std::string> g_ran;
std::atomic<int> g_deleted{0};

std::vector<std::string> ran()
{
  std::lock_guard<std::mutex> g(g_mtx);
  return g_ran;
}

struct Rec : DelayedAction
{
  std::string name;
  bool *ready = nullptr; // precondition
  int sleepMs = 0;
  std::function<void()> extra;
  explicit Rec(std::string n) : name(std::move(n)) {}
  ~Rec() override { g_deleted++; }
  bool precondition() override { return !ready || *ready; }
  void performAction() override
  {
    if (sleepMs)
      sleep_msec(sleepMs);
    {
      std::lock_guard<std::mutex> g(g_mtx);
      g_ran.push_back(name);
    }
    if (extra)
      extra();
  }
};
} // namespace

class DelayedActions : public ::testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    perform_delayed_actions(); // leftovers of earlier tests
    perform_delayed_actions();
    g_ran.clear();
    g_deleted = 0;
    set_delayed_action_max_quota(4000000);
  }
  void TearDown() override
  {
    perform_delayed_actions();
    perform_delayed_actions();
    set_delayed_action_max_quota(4000000);
  }
};

TEST_F(DelayedActions, RunInOrderAndAFalsePreconditionKeepsItsPlace)
{
  bool ready = false;
  Rec *b = new Rec("B");
  b->ready = &ready;
  add_delayed_action(new Rec("A"));
  add_delayed_action(b, "b");
  add_delayed_action(new Rec("C"));
  perform_delayed_actions();
  EXPECT_EQ(ran(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(g_deleted.load(), 2);
  add_delayed_action(new Rec("D"));
  ready = true;
  perform_delayed_actions();
  EXPECT_EQ(ran(), (std::vector<std::string>{"A", "C", "B", "D"}));
  EXPECT_EQ(g_deleted.load(), 4);
}

TEST_F(DelayedActions, BufferedEntriesWaitForTheNextPassDirectOnesDoNot)
{
  Rec *a = new Rec("A");
  a->extra = [] {
    add_delayed_action_buffered(new Rec("buffered"));
    add_delayed_action(new Rec("direct"));
    add_delayed_callback_buffered([](void *) { g_ran.push_back("cb-buffered"); }, nullptr);
  };
  add_delayed_action(a);
  perform_delayed_actions();
  EXPECT_EQ(ran(), (std::vector<std::string>{"A", "direct"}));
  perform_delayed_actions();
  EXPECT_EQ(ran(), (std::vector<std::string>{"A", "direct", "buffered", "cb-buffered"}));
}

TEST_F(DelayedActions, CallbacksGetTheirArgumentAndNullsAreIgnored)
{
  static int value = 0;
  int arg = 41;
  add_delayed_callback([](void *p) { value = *(int *)p + 1; }, &arg, "cb");
  add_delayed_callback(nullptr, &arg);
  add_delayed_action(nullptr);
  add_delayed_action_buffered(nullptr);
  perform_delayed_actions();
  EXPECT_EQ(value, 42);
}

TEST_F(DelayedActions, QuotaStopsThePassWithAWarning)
{
  LogCapture log;
  set_delayed_action_max_quota(1000);
  for (const char *n : {"A", "B", "C"})
  {
    Rec *r = new Rec(n);
    r->sleepMs = 2;
    add_delayed_action(r);
  }
  perform_delayed_actions();
  if (is_debugger_present())
    GTEST_SKIP() << "under a debugger every action runs";
  EXPECT_EQ(ran(), (std::vector<std::string>{"A"}));
  auto warns = log.texts(LOGLEVEL_WARN);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].rfind("stop perform_delayed_actions() after 1 actions performed for ", 0), 0u) << warns[0];
  EXPECT_NE(warns[0].find("usec; quota is 1000 usec; actions left in list: 2 normal and 0 buffered"), std::string::npos)
    << warns[0];
}

TEST_F(DelayedActions, SlowEntryIsReportedByItsLagTimer)
{
  LogCapture log;
  Rec *r = new Rec("slow");
  r->sleepMs = 110;
  add_delayed_action(r, "slowAction");
  add_delayed_action(new Rec("fast"), "fastAction");
  perform_delayed_actions();
  auto lag = log.texts(vesta_log_tag("LAG "));
  ASSERT_EQ(lag.size(), 1u);
  EXPECT_EQ(lag[0].rfind("WARNING: slowAction lag timeout ", 0), 0u) << lag[0];
}

TEST_F(DelayedActions, RemoveTakesOnlyAQueuedDirectEntry)
{
  Rec *a = new Rec("A"), *b = new Rec("B"), *c = new Rec("C");
  add_delayed_action(a);
  add_delayed_action(b);
  add_delayed_action_buffered(c);
  remove_delayed_action(c); // only in the buffered list: stays
  remove_delayed_action(a);
  remove_delayed_action(nullptr);
  EXPECT_EQ(g_deleted.load(), 0); // the removed action goes back to the caller
  perform_delayed_actions();
  EXPECT_EQ(ran(), (std::vector<std::string>{"B"}));
  perform_delayed_actions();
  EXPECT_EQ(ran(), (std::vector<std::string>{"B", "C"}));
  delete a;
}

TEST_F(DelayedActions, ExecuteOnMainThreadRunsAtOnceOrAfterEarlierEntries)
{
  add_delayed_action(new Rec("earlier"));
  execute_delayed_action_on_main_thread(new Rec("now"), false, 1);
  EXPECT_EQ(ran(), (std::vector<std::string>{"now"}));
  EXPECT_TRUE(execute_delayed_action_on_main_thread(new Rec("waited"), true, 1));
  EXPECT_EQ(ran(), (std::vector<std::string>{"now", "earlier", "waited"}));
  EXPECT_EQ(g_deleted.load(), 3);
}

TEST_F(DelayedActions, WorkerWaitsForTheMainThreadsNextPass)
{
  static std::atomic<int> syncReports{0};
  static std::atomic<uint32_t> syncUsec{0};
  syncReports = 0;
  auto prevHook = vesta_profiler_reg_lock_time;
  vesta_profiler_reg_lock_time = [](const char *label, int kind, uint32_t usec) {
    if (kind == VES_LOCK_KIND_MAIN_THREAD_ACTION && strcmp(label, "sync_delayed") == 0)
    {
      syncReports++;
      syncUsec = usec;
    }
  };
  std::atomic<bool> returned{false};
  std::atomic<bool> result{false};
  std::thread worker([&] {
    // The action itself takes 50 ms, so the wait it reports is at least that long however late this
    // thread gets to start waiting on a loaded machine.
    Rec *rec = new Rec("fromWorker");
    rec->sleepMs = 50;
    result = execute_delayed_action_on_main_thread(rec, false, 1);
    returned = true;
  });
  sleep_msec(50);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(ran().empty());
  while (!returned)
  {
    perform_delayed_actions();
    sleep_msec(1);
  }
  worker.join();
  vesta_profiler_reg_lock_time = prevHook;
  EXPECT_TRUE(result);
  EXPECT_EQ(ran(), (std::vector<std::string>{"fromWorker"}));
  // The wait is reported to the lock-time profiler under its own label and kind.
  EXPECT_EQ(syncReports.load(), 1);
  EXPECT_GE(syncUsec.load(), 40000u);
}

TEST_F(DelayedActions, WorkerGivesUpWhenTheMainThreadStopsRunningPasses)
{
  LogCapture log;
  int prevLimit = delayed_actions_internal::main_thread_stall_limit_ms;
  delayed_actions_internal::main_thread_stall_limit_ms = 100;
  std::atomic<bool> result{true};
  std::thread worker([&] { result = execute_delayed_action_on_main_thread(new Rec("never"), false, 1); });
  worker.join(); // returns by itself although no pass runs
  delayed_actions_internal::main_thread_stall_limit_ms = prevLimit;
  EXPECT_FALSE(result);
  EXPECT_EQ(g_deleted.load(), 1); // dropped, not leaked
  perform_delayed_actions();
  EXPECT_TRUE(ran().empty());
  EXPECT_EQ(log.texts(LOGLEVEL_ERR).size(), 1u);
}

TEST_F(DelayedActions, RegularActionsKeepOneEntryPerPair)
{
  static std::vector<std::string> calls;
  calls.clear();
  static int u1 = 1, u2 = 2;
  auto cb = [](void *p) { calls.push_back(std::to_string(*(int *)p)); };
  auto late = [](void *) { calls.push_back("late"); };
  register_regular_action_to_idle_cycle(cb, &u1);
  register_regular_action_to_idle_cycle(cb, &u1);
  register_regular_action_to_idle_cycle(cb, &u2);
  unregister_regular_action_to_idle_cycle(cb, &calls); // unknown: nothing
  perform_regular_actions_for_idle_cycle();
  EXPECT_EQ(calls, (std::vector<std::string>{"1", "2"}));

  // Registered during the calls: appended after the pairs just called. Unregistered during the calls: kept.
  static void (*lateCb)(void *) = nullptr, (*plainCb)(void *) = nullptr;
  lateCb = late;
  plainCb = cb;
  static bool once = false;
  auto adder = [](void *) {
    if (once)
      return;
    once = true;
    register_regular_action_to_idle_cycle(lateCb, nullptr);
    unregister_regular_action_to_idle_cycle(plainCb, &u2);
  };
  register_regular_action_to_idle_cycle(adder, nullptr);
  calls.clear();
  perform_regular_actions_for_idle_cycle();
  EXPECT_EQ(calls, (std::vector<std::string>{"1", "2"}));
  calls.clear();
  perform_regular_actions_for_idle_cycle();
  EXPECT_EQ(calls, (std::vector<std::string>{"1", "2", "late"}));

  // A pair that registers itself again during its call is appended once more: it was not in the live list.
  static void (*selfCb)(void *) = nullptr;
  static bool selfOnce = false;
  selfCb = [](void *) {
    calls.push_back("self");
    if (!selfOnce)
    {
      selfOnce = true;
      register_regular_action_to_idle_cycle(selfCb, nullptr);
    }
  };
  register_regular_action_to_idle_cycle(selfCb, nullptr);
  calls.clear();
  perform_regular_actions_for_idle_cycle();
  calls.clear();
  perform_regular_actions_for_idle_cycle();
  EXPECT_EQ(calls, (std::vector<std::string>{"1", "2", "late", "self", "self"}));
  unregister_regular_action_to_idle_cycle(selfCb, nullptr);
  unregister_regular_action_to_idle_cycle(selfCb, nullptr);

  unregister_regular_action_to_idle_cycle(cb, &u1);
  unregister_regular_action_to_idle_cycle(cb, &u2);
  unregister_regular_action_to_idle_cycle(adder, nullptr);
  unregister_regular_action_to_idle_cycle(late, nullptr);
  calls.clear();
  perform_regular_actions_for_idle_cycle();
  EXPECT_TRUE(calls.empty());
}
