#include <kernel/restartProc.h>
#include <kernel/vestaTime.h>
#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> g_events;
const int RSRT = vesta_log_tag("RSRT");

struct Proc : SRestartProc
{
  std::string name;
  int startMs = 0;
  Proc(const char *n, unsigned f, int prio) : SRestartProc(f, prio), name(n) {}
  const char *procname() override { return name.c_str(); }
  void startup() override
  {
    EXPECT_EQ(inited, -1);
    if (startMs)
      sleep_msec(startMs);
    g_events.push_back("+" + name);
  }
  void shutdown() override { g_events.push_back("-" + name); }
};

// Leaves the registry as it found it.
struct Registered
{
  std::vector<RestartProc *> procs;
  explicit Registered(std::initializer_list<RestartProc *> l) : procs(l)
  {
    for (RestartProc *p : procs)
      add_restart_proc(p);
  }
  ~Registered()
  {
    for (RestartProc *p : procs)
      remove_restart_proc(p);
  }
};
} // namespace

class RestartProcs : public ::testing::Test
{
protected:
  void SetUp() override { g_events.clear(); }
};

TEST_F(RestartProcs, StartFromHighestPriorityAndShutDownInReverse)
{
  Proc p10("p10", 1, 10), p30("p30", 1, 30), p20("p20", 1, 20), p20b("p20b", 1, 20);
  Registered reg{&p10, &p30, &p20, &p20b};
  startup_game(RESTART_ALL);
  EXPECT_EQ(g_events, (std::vector<std::string>{"+p30", "+p20", "+p20b", "+p10"}));
  g_events.clear();
  shutdown_game(RESTART_ALL);
  EXPECT_EQ(g_events, (std::vector<std::string>{"-p10", "-p20b", "-p20", "-p30"}));
}

TEST_F(RestartProcs, RegisteringAgainKeepsOneEntryAtItsNewPlace)
{
  Proc a("a", 1, 10), b("b", 1, 20);
  Registered reg{&a, &b};
  add_restart_proc(&a);
  add_restart_proc(nullptr);
  startup_game(1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"+b", "+a"}));
  shutdown_game(1);
  a.priority = 30;
  add_restart_proc(&a);
  g_events.clear();
  startup_game(1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"+a", "+b"}));
  shutdown_game(1);
  EXPECT_TRUE(find_restart_proc(&a));
  EXPECT_TRUE(remove_restart_proc(&a));
  EXPECT_FALSE(find_restart_proc(&a));
  EXPECT_FALSE(remove_restart_proc(&a));
}

TEST_F(RestartProcs, FlagsSelectTheProceduresAndStartedOnesAreNotStartedAgain)
{
  LogCapture log;
  Proc p("onlyTwo", 2, 5);
  Registered reg{&p};
  startup_game(1);
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(p.inited, 0);
  startup_game(3);
  EXPECT_EQ(g_events, (std::vector<std::string>{"+onlyTwo"}));
  EXPECT_EQ(p.inited, 1);
  EXPECT_EQ(log.count("  * onlyTwo initialized"), 1);
  startup_game(3);
  EXPECT_EQ(g_events.size(), 1u);
  EXPECT_EQ(log.count("  * onlyTwo initialized"), 1);
  shutdown_game(1);
  EXPECT_EQ(p.inited, 1);
  shutdown_game(2);
  EXPECT_EQ(p.inited, 0);
  EXPECT_EQ(log.count("  * onlyTwo uninitialized"), 1);
  for (const auto &l : log.all())
    EXPECT_EQ(l.tag, RSRT) << l.text;
  EXPECT_EQ(log.count("@ start up, flags=00000003"), 2);
  EXPECT_EQ(log.count("@ shut down, flags=00000002"), 1);
}

TEST_F(RestartProcs, FastStartGetsNoTimingLine)
{
  Proc fast("fast", 1, 2), slow("slow", 1, 1);
  slow.startMs = 20;
  Registered reg{&fast, &slow};
  // A fast start that happens to straddle a millisecond tick is timed too: some of the runs are clean.
  int cleanRuns = 0;
  for (int run = 0; run < 5; run++)
  {
    LogCapture log;
    startup_game(1);
    EXPECT_EQ(log.count("  * fast initialized"), 1);
    cleanRuns += log.countPrefix("@ started fast in ") == 0;
    EXPECT_EQ(log.countPrefix("@ started slow in "), 1);
    EXPECT_EQ(log.countPrefix("@ start up in "), 1);
    shutdown_game(1);
    EXPECT_EQ(log.countPrefix("@ shutdown in "), 1);
  }
  EXPECT_GT(cleanRuns, 0);
}

TEST_F(RestartProcs, RemoveBitEmptiesTheRegistryOfVisitedProcedures)
{
  Proc a("a", 1, 1), b("b", 2, 2);
  Registered reg{&a, &b};
  startup_game(3);
  shutdown_game(1 | RESTART_REMOVE_PROCS);
  EXPECT_FALSE(find_restart_proc(&a));
  EXPECT_FALSE(find_restart_proc(&b)); // its flags did not match, it is taken out all the same
  EXPECT_EQ(b.inited, 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"+b", "+a", "-a"}));
  b.destroy();
}

TEST_F(RestartProcs, DelShutsDownSilently)
{
  LogCapture log;
  Proc a("a", 1, 1);
  add_restart_proc(&a);
  startup_game(1);
  log.clear();
  g_events.clear();
  EXPECT_TRUE(del_restart_proc(&a));
  EXPECT_EQ(g_events, (std::vector<std::string>{"-a"}));
  EXPECT_EQ(a.inited, 0);
  EXPECT_TRUE(log.all().empty());
  EXPECT_FALSE(del_restart_proc(&a));
  EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(RestartProcs, RestartFlagsAreClearedByTheStartUp)
{
  static int progress = 0;
  static std::vector<std::string> around;
  loading_progress_point_cb = [] { progress++; };
  Proc a("a", 4, 1);
  Registered reg{&a};
  set_restart_flags(int(0x80000000u) | 4);
  int req = is_restart_required(0xBFFFFFFF);
  EXPECT_EQ(unsigned(req), 0x80000004u);
  shutdown_game(req & 0x7FFFFFFF);
  startup_game(
    req & 0x7FFFFFFF, [](const char *n) { around.push_back(std::string("before ") + n); },
    [](const char *n) { around.push_back(std::string("after ") + n); });
  loading_progress_point_cb = nullptr;
  EXPECT_EQ(is_restart_required(-1), 0);
  EXPECT_EQ(around, (std::vector<std::string>{"before a", "after a"}));
  EXPECT_EQ(progress, 2);
  EXPECT_EQ(g_events, (std::vector<std::string>{"+a"}));
  shutdown_game(4);
}
