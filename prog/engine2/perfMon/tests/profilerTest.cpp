/*
 * Runs the interval profiler against a hand-driven clock, so the elapsed time of an interval is
 * known to the microsecond. The fixture swaps in the fake tick source, a check recorder and known
 * global flags, and empties the profiler before and after a test. Tests open intervals, advance
 * the clock, close them and end the frame with Tick. Results are read straight from the node tree
 * or through the Dump and DumpHistory callbacks, which copy rows into vectors. Trees are kept per
 * thread, so the helpers see the tree of the thread that calls them.
 */
#include <perfMon/timeIntervalProfiler.h>
#include <perfMon/gpuTimeLabel.h>
#include <perfMon/microprofile.h>
#include <drv3d/timestampStub.h>

#include <kernel/vestaAssert.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>

#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

extern bool vgs_app_active;

namespace
{
// Synthetic time-stamp counter: 10 ticks per microsecond.
std::atomic<uint64_t> fake_tsc{1000000};
// The counter is atomic because worker threads read it through this function while the main thread
// advances it.
uint64_t read_fake_tsc() { return fake_tsc; }
// Spending 100 us adds 1000 ticks, which the fixture's profiler_ticks_to_us of 10 turns back into
// 100.
void spend_us(int64_t us) { fake_tsc += uint64_t(us) * 10; }

std::vector<std::string> checks;
// Stores the text of the failed condition so that a test can compare it, and lets the test carry
// on. A null condition is stored as an empty string, because std::string must not be built from a
// null pointer.
bool capture_check(bool, const char *, int, const char *, const char *cond, const char *, const VestaSafeArg *, int)
{
  checks.push_back(cond ? cond : "");
  return false;
}

// Gives a test an empty profiler and a fixed set of flags. SetUp assigns the flags outright
// instead of trusting their current values, so a test may leave them changed.
class Profiler : public ::testing::Test
{
protected:
  vgs_assertion_handler_t savedHandler = nullptr;
  uint32_t savedTicks = 0;

  void SetUp() override
  {
    init_main_thread_id();
    savedHandler = vgs_assertion_handler;
    vgs_assertion_handler = capture_check;
    // The list lives at file level, so entries from an earlier test would otherwise still be
    // there.
    checks.clear();
    savedTicks = profiler_ticks_to_us;
    // Must match the factor in spend_us, or the expected microseconds in the tests no longer hold.
    profiler_ticks_to_us = 10;
    TimeIntervalProfiler::setTicksSource(read_fake_tsc);
    g_profiler_enabled = g_enable_time_profiler = g_enable_gpu_profiler = true;
    g_gpu_profiler_on = false;
    should_reset_spikes = false;
    vgs_app_active = true;
    // Zeroed so that the GPU test sees a frequency set during its own run, not one left by an
    // earlier test.
    D3dTimeLabel::intervalFreq = 0;
    // Drops trees left by earlier code, so that root counts and lifetime counters start from zero.
    TimeIntervalProfiler::Shutdown();
  }
  void TearDown() override
  {
    // Comes before the timestamp device is removed, since nodes may still hold GPU labels made
    // with it.
    TimeIntervalProfiler::Shutdown();
    d3d_stub::uninstall_timestamp_device();
    D3dTimeLabel::intervalFreq = 0;
    TimeIntervalProfiler::setTicksSource(nullptr);
    profiler_ticks_to_us = savedTicks;
    vgs_assertion_handler = savedHandler;
    g_profiler_enabled = true;
    g_gpu_profiler_on = false;
    vgs_app_active = true;
  }

  // Records one closed interval of exactly the given length, as the clock moves only between Push
  // and Pop. The hash argument 0 leaves the profiler to compute the hash from the name.
  static void interval(const char *name, int64_t us, bool gpu = false)
  {
    TimeIntervalProfiler::Push(name, 0, gpu);
    spend_us(us);
    TimeIntervalProfiler::Pop();
  }
  // Climbs from the calling thread's current node to the node without a parent. Gives null if the
  // thread has no current node, and works while intervals are still open.
  static TimeIntervalNode *root()
  {
    TimeIntervalNode *n = TimeIntervalProfiler::getTop();
    while (n && n->mParent)
      n = n->mParent;
    return n;
  }
  // Looks at direct children only and compares the text, not the hash, so a wrong hash index
  // cannot hide a node from the tests. The parent must not be null.
  static TimeIntervalNode *child(TimeIntervalNode *parent, const char *name)
  {
    for (TimeIntervalNode *c : parent->mChildren)
      if (std::string(c->mName) == name)
        return c;
    return nullptr;
  }
};

struct DumpRow
{
  std::string name;
  TimeIntervalInfo info;
};
// The user pointer has to be a vector of DumpRow, as passed by the callers of Dump. Rows arrive
// parent first, so index 0 is the root.
void collect_dump(void *user, TimeIntervalNode *, TimeIntervalNode *, const char *name, const TimeIntervalInfo &info)
{
  ((std::vector<DumpRow> *)user)->push_back({name, info});
}

struct HistoryRow
{
  int rootIndex, depth;
  std::string name;
  std::vector<float> cpu, gpu;
  bool hasStat;
};
// Kept at file level because the history callback receives no user pointer. Tests clear it before
// a DumpHistory call, since rows are appended.
std::vector<HistoryRow> history_rows;
void collect_history(int root_index, TimeIntervalNode *, TimeIntervalNode *, const char *name, int depth, const float *cpu,
  const float *gpu, const DrawStatSingle *stat, int count)
{
  HistoryRow r{root_index, depth, name, std::vector<float>(cpu, cpu + count), {}, stat != nullptr};
  // A node without GPU data passes null here and keeps an empty vector, which tests use to tell
  // "no data" from "all zero".
  if (gpu)
    r.gpu.assign(gpu, gpu + count);
  history_rows.push_back(r);
}
} // namespace

// Proves that the hash can be computed at compile time. The same constant is passed to Push as a
// precomputed hash further down.
static_assert(TimeIntervalProfiler::nameHash("act") == 1151086799u);

// FNV-1 multiplies first and then mixes in the byte, so the empty name yields the starting value
// 2166136261. One multiplication gives 0x050c5d1f; mixing in 'a' (0x61) gives 0x050c5d7e. The byte
// 0xff is sign-extended to 0xffffffff and flips all bits, giving 0xfaf3a2e0; as an unsigned byte
// it would give 0x050c5de0.
TEST_F(Profiler, NameHashIsFnv1WithSignedBytes)
{
  struct Case
  {
    const char *name;
    uint32_t hash;
  } cases[] = {{"", 2166136261u}, {"act", 1151086799u}, {"a", 0x050c5d7eu}, {"\xff", 0xfaf3a2e0u}};
  for (const Case &c : cases)
    EXPECT_EQ(TimeIntervalProfiler::nameHash(c.name), c.hash) << c.name;
}

TEST_F(Profiler, PrecomputedAndComputedHashFindTheSameNode)
{
  // No MakeThreadData call comes first: Push creates the thread's tree when there is none.
  TimeIntervalProfiler::Push("act", 1151086799u);
  TimeIntervalProfiler::Pop();
  TimeIntervalProfiler::Push("act");
  // Taken while the second interval is open, so it is the node that the computed hash led to.
  TimeIntervalNode *n = TimeIntervalProfiler::getTop();
  TimeIntervalProfiler::Pop();
  ASSERT_EQ(root()->mChildren.size(), 1);
  EXPECT_EQ(root()->mChildren[0], n);
  EXPECT_STREQ(n->mName, "act");
  EXPECT_EQ(n->mPerFrameCalls, 2u);
}

TEST_F(Profiler, ThreeCallsInOneFrame)
{
  TimeIntervalProfiler::MakeThreadData();
  for (int us : {100, 200, 300})
    interval("work", us);
  TimeIntervalNode *n = child(root(), "work");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->mPerFrameCalls, 3u);
  EXPECT_EQ(n->mTime, 600);
  // Read before Tick because the lifetime count grows there, by the 3 calls of the frame.
  const uint32_t life = n->mLifetimeCalls;
  TimeIntervalProfiler::Tick(false);
  EXPECT_FLOAT_EQ(n->mLastTime, 0.6f);
  EXPECT_EQ(n->mPerFrameCalls, 0u);
  EXPECT_EQ(n->mLifetimeCalls, life + 3);
  EXPECT_EQ(n->mHistoryPos, 1);
  EXPECT_FLOAT_EQ(n->mHistory[0], 0.6f);
  // The frame map links a frame to a history slot: frame 0 points at slot 0, while a frame not yet
  // reached still carries the "before node" mark.
  EXPECT_EQ(n->mFrameMap[0], 0);
  EXPECT_EQ(n->mFrameMap[1], TimeIntervalNode::FRAME_BEFORE_NODE);
  EXPECT_EQ(n->mTime, 0);
}

TEST_F(Profiler, LastTimeIsMicrosecondsTimesAThousandthRoundedOnce)
{
  TimeIntervalProfiler::MakeThreadData();
  // values where a float-by-float product lands one step off the nearest float of the true milliseconds
  const struct
  {
    int64_t us;
    float ms;
  } cases[] = {{5, 0.005f}, {10, 0.01f}, {19, 0.019f}, {600, 0.6f}, {16667, 16.667f}, {123457, 123.457f}};
  for (const auto &c : cases)
  {
    interval("t", c.us);
    TimeIntervalNode *n = child(root(), "t");
    ASSERT_NE(n, nullptr);
    // Tick writes this slot and then moves the position on, so the index has to be saved first.
    const int slot = n->mHistoryPos;
    TimeIntervalProfiler::Tick(false);
    // Compared with EXPECT_EQ on purpose, since EXPECT_FLOAT_EQ would accept a value a few float
    // steps away.
    EXPECT_EQ(n->mLastTime, c.ms) << c.us;
    EXPECT_EQ(n->mHistory[slot], c.ms) << c.us;
  }
}

TEST_F(Profiler, DumpStatisticsAndSpikeRing)
{
  TimeIntervalProfiler::MakeThreadData();
  for (int f = 0; f < 120; f++)
  {
    interval("a", f == 30 ? 5000 : 1000); // one 5 ms outlier among 1 ms frames
    TimeIntervalProfiler::Tick(false);
  }
  // Expects the root row and the row of "a", and returns the second. The fallback avoids reading
  // past the end when the row count is wrong.
  auto dump_a = [] {
    std::vector<DumpRow> rows;
    TimeIntervalProfiler::Dump(collect_dump, &rows);
    EXPECT_EQ(rows.size(), 2u);
    return rows.size() > 1 ? rows[1].info : TimeIntervalInfo{};
  };
  TimeIntervalInfo i = dump_a();
  EXPECT_DOUBLE_EQ(i.cpuLow, 1.0);
  EXPECT_DOUBLE_EQ(i.cpuHigh, 1.0); // the outlier is dropped: robust mean 1, deviation 0
  EXPECT_DOUBLE_EQ(i.cpuSpike, 5.0);
  EXPECT_DOUBLE_EQ(i.cpuLast, 1.0);
  EXPECT_EQ(i.depth, 2);
  EXPECT_EQ(i.callsThisFrame, 0u);
  EXPECT_EQ(i.framesSinceLastCall, 0u);
  EXPECT_EQ(i.lifetimeCalls, 120u);
  EXPECT_EQ(i.rootLifetimeCalls, 120u);

  for (int f = 0; f < 120; f++) // the outlier leaves the history
  {
    interval("a", 1000);
    TimeIntervalProfiler::Tick(false);
  }
  // the spike ring keeps the maxima of the last six dumps
  const double want[] = {5.0, 5.0, 5.0, 5.0, 5.0, 1.0, 1.0};
  // The first dump stored 5, and dumps 2 to 6 add five times 1, so the ring of six still holds the
  // 5. Dump 7 overwrites it and the spike falls to 1.
  for (int d = 0; d < 7; d++)
    EXPECT_DOUBLE_EQ(dump_a().cpuSpike, want[d]) << "dump " << d + 2;
}

TEST_F(Profiler, NestedIntervalsAndRootFrameTime)
{
  TimeIntervalProfiler::MakeThreadData();
  TimeIntervalProfiler::Push("outer");
  spend_us(50);
  interval("inner", 200);
  spend_us(250);
  TimeIntervalProfiler::Pop();
  TimeIntervalNode *outer = child(root(), "outer");
  ASSERT_NE(outer, nullptr);
  TimeIntervalNode *inner = child(outer, "inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->mParent, outer);
  EXPECT_EQ(outer->mTime, 500);
  EXPECT_EQ(inner->mTime, 200);
  EXPECT_EQ(root()->mTime, 500); // the frame started with the first interval
  EXPECT_EQ(root()->mPerFrameCalls, 1u);

  std::vector<DumpRow> rows;
  // Dumped without a Tick, so the rows describe the frame that is still open.
  TimeIntervalProfiler::Dump(collect_dump, &rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "~");
  EXPECT_EQ(rows[0].info.depth, 1);
  EXPECT_EQ(rows[1].name, "outer");
  EXPECT_EQ(rows[1].info.depth, 2);
  // The 500 us of "outer" less the 200 us of "inner" leave 300 us, which is 0.3 ms.
  EXPECT_NEAR(rows[1].info.selfTime, 0.3, 1e-9);
  EXPECT_EQ(rows[2].name, "inner");
  EXPECT_EQ(rows[2].info.depth, 3);
  // A leaf reports a self time of zero, although this one ran for 200 us.
  EXPECT_EQ(rows[2].info.selfTime, 0.0); // no children
  EXPECT_EQ(rows[2].info.callsThisFrame, 1u);
  EXPECT_FALSE(rows[2].info.gpuValid);
}

TEST_F(Profiler, NodeNotEnteredGetsFrameMapMarkAndDumpWindow)
{
  TimeIntervalProfiler::MakeThreadData();
  interval("a", 10);
  TimeIntervalProfiler::Tick(false);
  TimeIntervalNode *a = child(root(), "a");
  for (int i = 1; i <= 9; i++)
    TimeIntervalProfiler::Tick(false);
  // Frame 0 holds the one call; frame 1 is the first that passed without it.
  EXPECT_EQ(a->mFrameMap[1], TimeIntervalNode::FRAME_NOT_ENTERED);
  EXPECT_EQ(a->mSkippedFrames, 9u);
  // The root is skipped as well when no interval ran in the frame, which is why the later dump
  // loses both rows and not just "a".
  EXPECT_EQ(root()->mSkippedFrames, 9u);

  std::vector<DumpRow> rows;
  TimeIntervalProfiler::Dump(collect_dump, &rows);
  EXPECT_EQ(rows.size(), 2u); // nine frames ago is still reported
  TimeIntervalProfiler::Tick(false);
  rows.clear();
  TimeIntervalProfiler::Dump(collect_dump, &rows);
  EXPECT_TRUE(rows.empty()); // ten is not
  interval("a", 10); // entered in the current frame again
  TimeIntervalProfiler::Dump(collect_dump, &rows);
  EXPECT_EQ(rows.size(), 2u);
}

TEST_F(Profiler, RunningAverage)
{
  TimeIntervalProfiler::MakeThreadData();
  TimeIntervalProfiler::PushPop(1000, "n");
  TimeIntervalProfiler::Tick(false);
  TimeIntervalNode *n = child(root(), "n");
  // The new value weighs one tenth: 0.9 * 0 + 0.1 * 1000 = 100, then 0.9 * 100 + 0.1 * 0 = 90. A
  // call of length 0 still counts, whereas a frame without a call leaves the average alone.
  EXPECT_EQ(n->mAverage, 100);
  TimeIntervalProfiler::PushPop(0, "n");
  TimeIntervalProfiler::Tick(false);
  EXPECT_EQ(n->mAverage, 90);
  TimeIntervalProfiler::Tick(false);
  EXPECT_EQ(n->mAverage, 90);
}

TEST_F(Profiler, PushPopRecordsWithoutOpening)
{
  TimeIntervalProfiler::MakeThreadData();
  TimeIntervalNode *top = TimeIntervalProfiler::getTop();
  TimeIntervalProfiler::PushPop(250, "measured");
  EXPECT_EQ(TimeIntervalProfiler::getTop(), top);
  TimeIntervalNode *m = child(root(), "measured");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mTime, 250);
  EXPECT_EQ(m->mPerFrameCalls, 1u);
  EXPECT_EQ(m->mGpuLabel, nullptr);
  // The fake clock never moved in this test, so the root's 250 us can only come from the duration
  // passed in.
  EXPECT_EQ(root()->mTime, 250);
  EXPECT_EQ(root()->mPerFrameCalls, 1u);
}

TEST_F(Profiler, LifetimeCountersRestartAfterAThousandFrames)
{
  TimeIntervalProfiler::MakeThreadData();
  for (int f = 0; f < 1000; f++)
  {
    interval("a", 1);
    TimeIntervalProfiler::Tick(false);
  }
  TimeIntervalNode *a = child(root(), "a");
  EXPECT_EQ(root()->mLifetimeCalls, 1000u);
  EXPECT_EQ(a->mLifetimeCalls, 1000u);
  // The tick for frame 1001 clears the counters before adding that frame's call, so both read 1,
  // not 1001 or 0.
  interval("a", 1);
  TimeIntervalProfiler::Tick(false);
  EXPECT_EQ(root()->mLifetimeCalls, 1u);
  EXPECT_EQ(a->mLifetimeCalls, 1u);
}

TEST_F(Profiler, ResetSpikesClearsEveryHistory)
{
  TimeIntervalProfiler::MakeThreadData();
  for (int f = 0; f < 5; f++)
  {
    interval("a", 100 + f);
    TimeIntervalProfiler::Tick(false);
  }
  std::vector<DumpRow> rows;
  // Gives the dump a recent node and leaves 5 us pending. The later Tick must end with an empty
  // history despite them, so clearing wins over recording.
  interval("a", 5);
  TimeIntervalProfiler::Dump(collect_dump, &rows);
  TimeIntervalNode *a = child(root(), "a");
  EXPECT_GT(a->mSpikes[0], 0.0);
  // Raises a flag and nothing more; the histories are cleared by the next Tick, which also lowers
  // the flag.
  reset_profiler_spikes_history();
  EXPECT_TRUE(should_reset_spikes);
  TimeIntervalProfiler::Tick(false);
  EXPECT_FALSE(should_reset_spikes);
  for (TimeIntervalNode *n : {root(), a})
  {
    for (float h : n->mHistory)
      EXPECT_EQ(h, 0.f);
    for (double s : n->mSpikes)
      EXPECT_EQ(s, 0.0);
  }
}

TEST_F(Profiler, DisabledProfilerChangesNothing)
{
  TimeIntervalProfiler::MakeThreadData();
  g_profiler_enabled = false;
  TimeIntervalNode *top = TimeIntervalProfiler::getTop();
  TimeIntervalProfiler::Push("x");
  EXPECT_EQ(TimeIntervalProfiler::getTop(), top);
  TimeIntervalProfiler::PushPop(100, "y");
  // With the profiler on, this Pop at the root would raise a check, as the Push above opened
  // nothing. The empty list of checks shows that Pop is switched off too.
  TimeIntervalProfiler::Pop();
  EXPECT_EQ(TimeIntervalProfiler::getTop(), top);
  EXPECT_TRUE(root()->mChildren.empty());
  EXPECT_EQ(root()->mPerFrameCalls, 0u);
  EXPECT_TRUE(checks.empty());
  float d = 1, m = 1, l = 1;
  EXPECT_FALSE(TimeIntervalProfiler::rootTime(d, m, l));
}

TEST_F(Profiler, UpdatingTickFollowsApplicationActivity)
{
  TimeIntervalProfiler::MakeThreadData();
  const int pos = root()->mFramePos;
  vgs_app_active = false;
  // Passing true lets Tick change g_profiler_enabled itself. Switching because of application
  // activity uses up the call, so the frame position moves only on the call after it.
  TimeIntervalProfiler::Tick(true);
  EXPECT_FALSE(g_profiler_enabled);
  EXPECT_EQ(root()->mFramePos, pos); // returned without ticking
  TimeIntervalProfiler::Tick(true);
  EXPECT_FALSE(g_profiler_enabled); // still inactive
  vgs_app_active = true;
  TimeIntervalProfiler::Tick(true);
  EXPECT_TRUE(g_profiler_enabled);
  EXPECT_EQ(root()->mFramePos, pos); // switched on without ticking
  TimeIntervalProfiler::Tick(true);
  EXPECT_EQ(root()->mFramePos, (pos + 1) % 120);

  g_enable_time_profiler = false;
  // Losing permission acts in a different order from losing activity: this frame is still recorded
  // before the profiler goes off.
  TimeIntervalProfiler::Tick(true); // ticks, then switches off
  EXPECT_FALSE(g_profiler_enabled);
  EXPECT_EQ(root()->mFramePos, (pos + 2) % 120);
  TimeIntervalProfiler::Tick(true);
  EXPECT_FALSE(g_profiler_enabled); // not allowed
}

TEST_F(Profiler, PopOnTheRootRaisesACheck)
{
  TimeIntervalProfiler::MakeThreadData();
  TimeIntervalNode *r = root();
  spend_us(40);
  TimeIntervalProfiler::Pop();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0], "mTop->mParent");
  EXPECT_EQ(TimeIntervalProfiler::getTop(), r);
  // The failed Pop still books the 40 us and one call on the root, and the root stays current.
  EXPECT_EQ(r->mPerFrameCalls, 1u);
  EXPECT_EQ(r->mTime, 40);
}

TEST_F(Profiler, DumpHistoryIsOldestFirstWithOwnRootMarked)
{
  TimeIntervalProfiler::MakeThreadData();
  for (int f = 0; f < 3; f++)
  {
    // Frame 1 gets no call, so it must show up as a zero and not shift the later value forward.
    if (f != 1)
      interval("a", 1000 * (f + 1));
    TimeIntervalProfiler::Tick(false);
  }
  history_rows.clear();
  TimeIntervalProfiler::DumpHistory(collect_history);
  ASSERT_EQ(history_rows.size(), 2u);
  const HistoryRow &a = history_rows[1];
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.rootIndex, -1);
  EXPECT_EQ(a.depth, 2);
  ASSERT_EQ(a.cpu.size(), 120u);
  // window starts at the frame position (3): frames before the node read 0, then 1 ms, skipped, 3 ms
  for (int i = 0; i < 117; i++)
    EXPECT_EQ(a.cpu[i], 0.f) << i;
  // After three ticks the window reads slots 3 to 119 and then 0, 1, 2, so the three recorded
  // frames land at 117, 118 and 119.
  EXPECT_FLOAT_EQ(a.cpu[117], 1.f);
  EXPECT_FLOAT_EQ(a.cpu[118], 0.f);
  EXPECT_FLOAT_EQ(a.cpu[119], 3.f);
  EXPECT_TRUE(a.gpu.empty());
  EXPECT_FALSE(a.hasStat);
}

TEST_F(Profiler, RootTimeSummary)
{
  TimeIntervalProfiler::MakeThreadData();
  // Fills the whole window of 120 frames, so no empty slot pulls the results away from 2 ms.
  for (int f = 0; f < 120; f++)
  {
    interval("a", 2000);
    TimeIntervalProfiler::Tick(false);
  }
  float d = -1, m = -1, l = -1;
  EXPECT_TRUE(TimeIntervalProfiler::rootTime(d, m, l));
  EXPECT_NEAR(m, 2.f, 1e-5);
  EXPECT_NEAR(d, 0.f, 1e-5);
  EXPECT_NEAR(l, 2.f, 1e-5);
}

TEST_F(Profiler, TickEndCallsTheHook)
{
  // Static so that the lambda can count without a capture. It is zeroed again because a repeated
  // run in the same process keeps the old value.
  static int calls = 0;
  calls = 0;
  TimeIntervalProfiler::TickEnd();
  vesta_profiler_update_on_frame = [] { calls++; };
  TimeIntervalProfiler::TickEnd();
  // The hook is global and would otherwise keep firing in later tests.
  vesta_profiler_update_on_frame = nullptr;
  EXPECT_EQ(calls, 1);
}

TEST_F(Profiler, CopiedNamesOutliveTheCallersText)
{
  TimeIntervalProfiler::MakeThreadData();
  char name[16] = "temp";
  TimeIntervalProfiler::Push(name, 0, false, true);
  TimeIntervalProfiler::Pop();
  // Changes the caller's buffer after the interval was closed. A node that merely kept the pointer
  // would now read "Xemp".
  name[0] = 'X';
  TimeIntervalNode *n = root()->mChildren[0];
  EXPECT_TRUE(n->mOwnName);
  EXPECT_STREQ(n->mName, "temp");
}

TEST_F(Profiler, ManyChildrenAreFoundByHash)
{
  TimeIntervalProfiler::MakeThreadData();
  std::vector<std::string> names;
  for (int i = 0; i < 300; i++) // more nodes than the first pool chunk holds
    names.push_back("node" + std::to_string(i));
  // The second round must find the nodes of the first: 300 children with 2 calls each, not 600
  // with one.
  for (int round = 0; round < 2; round++)
    for (const std::string &n : names)
      interval(n.c_str(), 1);
  ASSERT_EQ(root()->mChildren.size(), 300);
  for (int i = 0; i < 300; i++)
  {
    EXPECT_STREQ(root()->mChildren[i]->mName, names[i].c_str()); // creation order
    EXPECT_EQ(root()->mChildren[i]->mPerFrameCalls, 2u);
  }
  // Children stay in creation order while this separate index is sorted by hash. The strict
  // comparison also shows that none of the 300 names share a hash.
  for (intptr_t i = 1; i < root()->mChildIndex.size(); i++)
    EXPECT_LT(root()->mChildIndex[i - 1].hash, root()->mChildIndex[i].hash);
}

TEST_F(Profiler, GpuLabelsFollowTheMainThreadNodes)
{
  d3d_stub::install_timestamp_device();
  // Has to be set before the tree is made, so that the root gets its label.
  g_gpu_profiler_on = true;
  TimeIntervalProfiler::MakeThreadData();
  ASSERT_NE(root()->mGpuLabel, nullptr);
  EXPECT_EQ(D3dTimeLabel::intervalFreq, 1000000000);

  for (int f = 0; f < 2; f++)
  {
    TimeIntervalProfiler::Push("draw", 0, true);
    // At a frequency of 1000000000 ticks per second, 2000000 ticks are 2 ms.
    d3d_stub::advance_gpu_clock(2000000);
    EXPECT_EQ(d3d_stub::event_depth(), 1);
    TimeIntervalProfiler::Pop();
    interval("cpuOnly", 5);
    // Finishes the queries before the frame ends, so that their results can be read.
    d3d_stub::complete_all_timestamps();
    TimeIntervalProfiler::Tick(false);
  }
  EXPECT_EQ(d3d_stub::event_depth(), 0);
  EXPECT_STREQ(d3d_stub::event_log(), "draw|draw");
  TimeIntervalNode *draw = child(root(), "draw");
  ASSERT_NE(draw->mGpuLabel, nullptr);
  EXPECT_EQ(child(root(), "cpuOnly")->mGpuLabel, nullptr);
  EXPECT_FLOAT_EQ(draw->mGpuLabel->getLatestTime(), 2.f);

  // Opens a third frame without moving the GPU clock, so the 2 ms checked below come from the two
  // frames already ticked.
  interval("draw", 5, true);
  std::vector<DumpRow> rows;
  TimeIntervalProfiler::Dump(collect_dump, &rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[1].info.gpuValid);
  EXPECT_FLOAT_EQ(rows[1].info.gpuLast, 2.f);
  EXPECT_FLOAT_EQ(rows[1].info.gpuSpike, 2.f);
  EXPECT_FALSE(rows[2].info.gpuValid);

  history_rows.clear();
  TimeIntervalProfiler::DumpHistory(collect_history);
  ASSERT_EQ(history_rows.size(), 3u);
  const HistoryRow &h = history_rows[1];
  ASSERT_EQ(h.gpu.size(), 120u);
  EXPECT_TRUE(h.hasStat);
  // Two ticks have passed, so the last two entries of the window are the drawn frames and older
  // ones read 0.
  EXPECT_FLOAT_EQ(h.gpu[118], 2.f);
  EXPECT_FLOAT_EQ(h.gpu[119], 2.f);
  EXPECT_EQ(h.gpu[0], 0.f);

  EXPECT_GT(d3d_stub::live_query_count(), 0);
  TimeIntervalProfiler::onDeviceReset();
  EXPECT_EQ(d3d_stub::live_query_count(), 0);
  TimeIntervalProfiler::Shutdown(); // before the stand-in device goes away
}

TEST_F(Profiler, OtherThreadsGetRootsWithoutLabels)
{
  d3d_stub::install_timestamp_device();
  TimeIntervalProfiler::MakeThreadData();
  std::atomic<bool> stop{false};
  std::atomic<int> rounds[3] = {0, 0, 0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; t++)
    workers.emplace_back([&stop, &rounds, t] {
      int i = 0;
      // Runs at least 200 rounds even if the main thread is done early, so each of the 40 names is
      // used several times.
      while (!stop.load() || i < 200)
      {
        std::string n = "w" + std::to_string(i++ % 40); // new nodes while the main thread walks the trees
        // The name must be copied, because the string is destroyed at the end of the round while
        // its node lives on.
        TimeIntervalProfiler::Push(n.c_str(), 0, true, true);
        TimeIntervalProfiler::Push("inner", 0, true);
        TimeIntervalProfiler::Pop();
        TimeIntervalProfiler::Pop();
        rounds[t]++;
      }
      // Both intervals are closed by now, so the current node is this thread's root.
      TimeIntervalNode *r = TimeIntervalProfiler::getTop();
      EXPECT_EQ(r->mParent, nullptr);
      EXPECT_EQ(r->mGpuLabel, nullptr);
      (void)t;
    });
  for (int f = 0; f < 200; f++)
  {
    interval("main", 1);
    // A root counts as recent only while its thread showed up in the last frames: in the last ones
    // wait for every worker, so that a starved thread on a busy machine does not drop out.
    if (f >= 190)
      for (std::atomic<int> &r : rounds)
        for (int seen = r.load(); r.load() == seen;)
          std::this_thread::yield();
    TimeIntervalProfiler::Tick(false);
    std::vector<DumpRow> rows;
    TimeIntervalProfiler::Dump(collect_dump, &rows);
    if (f % 50 == 0)
    {
      history_rows.clear();
      TimeIntervalProfiler::DumpHistory(collect_history);
    }
  }
  stop = true;
  // Joining comes before the counting below, and also before stop and rounds, which the workers
  // use by reference, go out of scope.
  for (std::thread &w : workers)
    w.join();
  // One root for the main thread and three for the workers; they stay after their threads have
  // ended.
  EXPECT_EQ(TimeIntervalProfiler::getRootCount(), 4);
  history_rows.clear();
  TimeIntervalProfiler::DumpHistory(collect_history);
  int own = 0, others = 0;
  for (const HistoryRow &r : history_rows)
    if (r.depth == 1)
      (r.rootIndex == -1 ? own : others)++;
  EXPECT_EQ(own, 1);
  EXPECT_EQ(others, 3);
}

TEST_F(Profiler, ThreadStartsAfreshAfterShutdown)
{
  // Orders the two threads: 1 means the worker has closed its interval, 2 that Shutdown is done, 3
  // that the worker has finished. Shutdown therefore never runs while the worker is inside a
  // profiler call.
  std::atomic<int> phase{0};
  std::thread t([&phase] {
    TimeIntervalProfiler::Push("before");
    TimeIntervalProfiler::Pop();
    phase = 1;
    while (phase.load() != 2)
      std::this_thread::yield();
    TimeIntervalProfiler::Push("after"); // its old tree is gone
    TimeIntervalNode *n = TimeIntervalProfiler::getTop();
    EXPECT_STREQ(n->mName, "after");
    EXPECT_EQ(n->mParent->mParent, nullptr);
    TimeIntervalProfiler::Pop();
    phase = 3;
  });
  while (phase.load() != 1)
    std::this_thread::yield();
  TimeIntervalProfiler::Shutdown();
  EXPECT_EQ(TimeIntervalProfiler::getRootCount(), 0);
  phase = 2;
  t.join();
  EXPECT_EQ(phase.load(), 3);
  // The one root is the worker's new tree, since the main thread opens no interval in this test.
  EXPECT_EQ(TimeIntervalProfiler::getRootCount(), 1);
}

TEST(Microprofile, EverythingIsAStub)
{
  microprofile::init();
  EXPECT_EQ(microprofile::get_token("g", "n", 0xFF, 0), 0u);
  // The token 5 is not passed through, which shows that the result is fixed.
  EXPECT_EQ(microprofile::enter(5, 0), 0u);
  microprofile::leave(5, 0, 0);
  microprofile::flip();
  microprofile::enable_gpu();
  microprofile::disable_gpu();
  microprofile::shutdown();
  EXPECT_STREQ(microprofile::dump_html().str(), "Microprofiler disabled at compile time");
}
