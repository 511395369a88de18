// The frame loop's acts, draws and presents at fixed and variable rates, on the recording d3d double.
#include "cycleFixture.h"

#include <math.h>
#include <stdexcept>
#include <baseUtil/delayedAction.h>
#include <kernel/restartProc.h>

// The driver calls it after every present.
extern void (*vgs_on_swap_callback)();

using namespace cycle_test;

// A negative rate is a target for variable acts: 1000000 / 30 gives a shortest act of 33333
// microseconds. A positive rate fixes the step, so 100 gives 10000 microseconds and clears that
// minimum. This test runs without the Cycle fixture and therefore puts the rate back to 100
// itself.
TEST(ActRate, SettingsAndWhatTheyGive)
{
  vesta_set_game_act_rate(-30);
  EXPECT_EQ(vesta_get_game_act_rate(), -30);
  EXPECT_EQ(workcycle_internal::minVariableRateActTimeUsec, 33333);
  vesta_set_game_act_rate(100);
  EXPECT_EQ(vesta_get_game_act_rate(), 100);
  EXPECT_EQ(vesta_game_time_step_usec, 10000);
  EXPECT_FLOAT_EQ(vesta_game_act_time, 0.01f);
  EXPECT_EQ(workcycle_internal::minVariableRateActTimeUsec, 0);
  vesta_set_game_act_rate(10000);
  EXPECT_EQ(vesta_game_time_step_usec, 100);
  vesta_set_game_act_rate(100);
}

TEST_F(Cycle, ActRateZeroAndAboveTenThousandAreFatal)
{
  // The values just outside the accepted range on the positive side; 10000 itself is accepted in
  // the test above. The captured fatal error lets the call return, so the old rate can be checked.
  for (int rate : {0, 10001})
  {
    vesta_test::CheckCapture::clear();
    vesta_set_game_act_rate(rate);
    EXPECT_TRUE(vesta_test::CheckCapture::fatalContains("incorrect act rate: " + std::to_string(rate))) << rate;
    EXPECT_EQ(vesta_get_game_act_rate(), 100) << "the rate stays";
  }
}

namespace
{
// One iteration at a fixed rate: the fields up to actAdvance set it up, and the rest are what it
// must give.
struct FixedCase
{
  const char *name;
  int rate;
  int perFrame;          // fixed_act_per_frame
  int64_t stall;         // clock advance before the iteration
  bool presented;        // updatescr_done on entry
  // Used up in order, first for the frame still pending and then for the new one.
  std::vector<bool> presents; // update_screen answers (then true)
  int64_t actAdvance;    // each act moves the clock
  int acts, draws, lazyPresents, blockingPresents;
  bool clockReset;       // lastFrameTime back to -1
  int actsNextAtOnce;    // acts of a second iteration with no time passed
};

// At rate 100 a step is 10000 microseconds, so 35000 gives 3 acts and the left-over 5000 gives
// none at once. Long stalls are capped, at 25 acts instead of 100 for one second, and reset the
// clocks. With 2 acts per frame, 50000 would allow 5 acts, but 2 run and the rest are dropped. In
// ActsWhileThePreviousFrameWaits, three tries present the old frame and a fourth the new one; the
// clock moves 40000 in all, 3 acts use 30000, and one is left for the next iteration.
const FixedCase fixed_cases[] = {
  {"Step", 100, 0, 35000, true, {}, 0, 3, 1, 1, 0, false, 0},
  {"LessThanAStepStillDraws", 100, 0, 4000, true, {}, 0, 0, 1, 1, 0, false, 0},
  {"OneSecondStallAtRate100", 100, 0, 1000000, true, {}, 0, 25, 1, 1, 0, true, 0},
  {"FiveSecondStallAtRate2", 2, 0, 5000000, true, {}, 0, 2, 1, 1, 0, true, 0},
  {"ClockWentBackwards", 100, 0, -5000, true, {}, 0, 25, 1, 1, 0, true, 0},
  // Past 2^32 microseconds a 32-bit clock would read 5000 and run no act.
  {"StallPastA32BitWrap", 100, 0, (int64_t(1) << 32) + 5000, true, {}, 0, 25, 1, 1, 0, true, 0},
  {"PerFrameNotReached", 100, 2, 10000, true, {}, 0, 1, 0, 0, 0, false, 0},
  {"PerFrameExtraActsDropped", 100, 2, 50000, true, {}, 0, 2, 1, 1, 0, false, 0},
  // The previous frame waits: acts go on as their time comes, the draw follows its present.
  {"ActsWhileThePreviousFrameWaits", 100, 0, 10000, false, {false, false, true}, 10000, 3, 1, 4, 0, false, 1},
  {"PresentFailsTwice", 100, 0, 10000, false, {false, false}, 0, 1, 0, 1, 1, false, 0},
};

// GoogleTest finds this through the argument's namespace and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const FixedCase &c, std::ostream *os) { *os << c.name; }

struct FixedRate : Cycle, testing::WithParamInterface<FixedCase>
{
};
} // namespace

// Runs one iteration after the stall and a second with the clock standing still, which shows
// whether time was consumed, dropped or left over.
TEST_P(FixedRate, ActsDrawsAndPresents)
{
  const FixedCase &c = GetParam();
  vesta_set_game_act_rate(c.rate);
  workcycle_internal::fixedActPerfFrame = c.perFrame;
  updatescr_done = c.presented;
  d3d_double().updateScreenAnswers.assign(c.presents.begin(), c.presents.end());
  scene.actAdvance = c.actAdvance;
  vesta_select_game_scene(&scene);
  // Selecting the scene writes to the same log, so it is emptied before the calls are counted.
  d3d_double().clear();

  FakeClock::advance(c.stall);
  vesta_work_cycle();
  EXPECT_EQ(scene.acts, c.acts);
  EXPECT_EQ(scene.draws, c.draws);
  // Lazy and blocking tries both tell the driver the application is active.
  EXPECT_EQ(calls("update_screen 0"), 0);
  // The log line is the same for both kinds of try, so only their sum can be checked.
  EXPECT_EQ(calls("update_screen 1"), c.lazyPresents + c.blockingPresents);
  EXPECT_EQ(workcycle_internal::lastFrameTime == -1, c.clockReset);
  EXPECT_EQ(FakeClock::sleeps.size(), 0u);

  scene.acts = 0;
  vesta_work_cycle();
  EXPECT_EQ(scene.acts, c.actsNextAtOnce) << "what was acted or dropped is not caught up";
}
INSTANTIATE_TEST_SUITE_P(Cases, FixedRate, testing::ValuesIn(fixed_cases),
  [](const testing::TestParamInfo<FixedCase> &i) { return std::string(i.param.name); });

namespace
{
struct VariableCase
{
  const char *name;
  int64_t frame;
  bool limited;
  int step, rate;
  float actTime;
};
// The step is the frame's length held between 100 and 100000 microseconds, and the rate is 1000000
// divided by it: 20000 gives 50, and 30 is raised to 100, which gives 10000. Without the limit,
// 500000 stays whole and gives 2. A clock that went backwards gets the upper bound.
const VariableCase variable_cases[] = {
  {"ThirtyMicroseconds", 30, true, 100, 10000, 0.0001f},
  {"HalfSecondLimited", 500000, true, 100000, 10, 0.1f},
  {"HalfSecondUnlimited", 500000, false, 500000, 2, 0.5f},
  {"TwentyMilliseconds", 20000, true, 20000, 50, 0.02f},
  {"ClockWentBackwards", -20000, true, 100000, 10, 0.1f},
};
void PrintTo(const VariableCase &c, std::ostream *os) { *os << c.name; }
struct VariableRate : Cycle, testing::WithParamInterface<VariableCase>
{
};
} // namespace

TEST_P(VariableRate, OneActAsLongAsTheFrame)
{
  const VariableCase &c = GetParam();
  vesta_set_game_act_rate(-30);
  vesta_game_act_time_limited = c.limited;
  vesta_select_game_scene(&scene);
  // Starts the measured frame here, so that its length is exactly the advance below.
  vesta_reset_spent_work_time();
  FakeClock::advance(c.frame);
  vesta_work_cycle();
  EXPECT_EQ(scene.acts, 1);
  EXPECT_EQ(scene.draws, 1);
  EXPECT_EQ(vesta_game_time_step_usec, c.step);
  // The variable holds the rate of this one frame, while vesta_get_game_act_rate still returns the
  // setting of -30.
  EXPECT_EQ(vesta_game_act_rate, c.rate);
  EXPECT_FLOAT_EQ(vesta_game_act_time, c.actTime);
  EXPECT_EQ(vesta_get_game_act_rate(), -30);
}
INSTANTIATE_TEST_SUITE_P(Cases, VariableRate, testing::ValuesIn(variable_cases),
  [](const testing::TestParamInfo<VariableCase> &i) { return std::string(i.param.name); });

// At a fixed rate an iteration that comes too early yields once and returns without a draw. At a
// variable rate it keeps yielding inside the iteration until half the shortest period has passed,
// then draws.
TEST_F(Cycle, FrameLimiterYieldsAtFixedRateAndWaitsAtVariableRate)
{
  vgs_limit_fps = true;
  vesta_select_game_scene(&scene);
  FakeClock::advance(3000); // under half the 10 ms period since the last draw
  vesta_work_cycle();
  EXPECT_EQ(scene.draws, 0);
  EXPECT_EQ(FakeClock::sleeps, std::vector<int>{0});

  vesta_set_game_act_rate(-30);
  vesta_reset_spent_work_time();
  FakeClock::sleeps.clear();
  FakeClock::advance(1000);
  // Takes back the advance just made, so start is the moment of the reset.
  const int64_t start = FakeClock::now - 1000;
  vesta_work_cycle();
  EXPECT_EQ(scene.draws, 1);
  ASSERT_FALSE(FakeClock::sleeps.empty());
  for (int ms : FakeClock::sleeps)
    EXPECT_EQ(ms, 0) << "only yields";
  // Half of 33333 is 16666 in integers. Each yield moves the fake clock by 50 microseconds, so
  // about three hundred of them end the wait; a clock that stood still would never end it.
  EXPECT_GE(FakeClock::now - start, 33333 / 2);
}

// A scripted gate: it records each question, answers from the front of the list and says yes once
// the list is empty. Its state is static because the loop takes a plain function pointer.
struct Gate
{
  static inline std::vector<std::pair<unsigned, int>> asked;
  static inline std::vector<bool> answers;
  static bool ask(unsigned frame, int left)
  {
    asked.push_back({frame, left});
    bool a = answers.empty() ? true : answers.front();
    if (!answers.empty())
      answers.erase(answers.begin());
    return a;
  }
};

// The gate is told the time left, which here is 20000 microseconds less the time since the reset:
// 15000 leaves 5000. A refusal with that much left brings one sleep of 1 ms and a second question
// with 4000 left, whose answer is final. With 1500 left, the first refusal already ends the
// iteration.
TEST_F(Cycle, DrawGateEndsOrWaitsOnce)
{
  vwc_can_draw_next_frame = &Gate::ask;
  vesta_select_game_scene(&scene);

  struct Row
  {
    int64_t advance;
    std::vector<bool> answers;
    std::vector<int> lefts, sleeps;
    int draws;
  } rows[] = {
    {18500, {false}, {1500}, {}, 0},             // little left: no wait
    {15000, {false, false}, {5000, 4000}, {1}, 0}, // one 1 ms wait, a second refusal
    {15000, {false, true}, {5000, 4000}, {1}, 1},
    {15000, {true}, {5000}, {}, 1},
  };
  for (const Row &r : rows)
  {
    // Each row starts from a fresh clock, or the time of the previous row would count towards this
    // one.
    vesta_reset_spent_work_time();
    Gate::asked.clear();
    Gate::answers = r.answers;
    FakeClock::sleeps.clear();
    scene.draws = 0;
    FakeClock::advance(r.advance);
    vesta_work_cycle();
    std::vector<int> lefts;
    for (auto &a : Gate::asked)
    {
      lefts.push_back(a.second);
      // The number can be compared after the iteration because the fixture turns off the swap
      // callback on present, so no present raises it here.
      EXPECT_EQ(a.first, vesta_frame_no);
    }
    EXPECT_EQ(lefts, r.lefts) << r.advance;
    EXPECT_EQ(FakeClock::sleeps, r.sleeps);
    EXPECT_EQ(scene.draws, r.draws);
  }
}

TEST_F(Cycle, InactiveFullScreenSleepsOrPresentsWithoutDrawing)
{
  vesta_select_game_scene(&scene);
  workcycle_internal::application_active = false;
  vgs_windowed_d3d = false;
  vgs_dont_use_cpu_in_background = true;
  // Time for 5 acts, none of which may run: the iteration only sleeps 200 ms, resets the clocks
  // and leaves the driver alone.
  FakeClock::advance(50000);
  d3d_double().clear();
  vesta_work_cycle();
  EXPECT_EQ(scene.acts, 0);
  EXPECT_EQ(scene.draws, 0);
  EXPECT_EQ(FakeClock::sleeps, std::vector<int>{200});
  EXPECT_EQ(workcycle_internal::lastFrameTime, -1);
  EXPECT_EQ(d3d_double().calls, std::vector<std::string>{});

  vgs_dont_use_cpu_in_background = false;
  FakeClock::sleeps.clear();
  FakeClock::advance(10000);
  vesta_work_cycle();
  // The clock has moved by the 200 ms sleep and these 10 ms, yet one act runs, so the sleep is not
  // caught up.
  EXPECT_EQ(scene.acts, 1);
  EXPECT_EQ(scene.draws, 0);
  // The acts go on, and this single driver command takes the place of the draw.
  EXPECT_EQ(calls("cmd 82"), 1);
  EXPECT_EQ(workcycle_internal::lastFrameTime, 1);
  EXPECT_TRUE(FakeClock::sleeps.empty());

  vgs_windowed_d3d = true; // an inactive window that is not full screen draws as usual
  FakeClock::advance(10000);
  vesta_work_cycle();
  EXPECT_EQ(scene.draws, 1);
}

// Compares the whole log, so an added, missing or moved call fails. Commands 11 and 12 come in
// pairs around the preparation, the scene and the present, while the GUI's beforeRender falls
// between two pairs. Command 18 is asked before the preparation and again after beforeRender,
// since its answer may have changed.
TEST_F(Cycle, GoldenLogOfOneFrame)
{
  RecordingGui gui;
  vesta_select_game_scene(&scene);
  vesta_gui_manager = &gui;
  FakeClock::advance(10000);
  d3d_double().clear();
  vesta_work_cycle();
  const std::vector<std::string> golden = {"gui act", "scene act", "cmd 18", "cmd 11", "state-block reset", "getDrawFlags",
    "beforeDrawScene 10000 0.010000", "cmd 12", "beforeRender", "cmd 18", "cmd 11", "begin_scene", "render", "gui draw",
    "end_scene", "cmd 12", "cmd 11", "update_screen 1", "cmd 12"};
  EXPECT_EQ(d3d_double().calls, golden) << d3d_double().joined();
}

// With neither scene nor GUI the frame is still begun, cleared over the whole 64 by 64 target and
// presented. There is no beforeDrawScene or beforeRender, and command 18 is asked once.
TEST_F(Cycle, DrawWithoutASceneClearsTheTarget)
{
  FakeClock::advance(10000);
  d3d_double().clear();
  vesta_work_cycle();
  const std::vector<std::string> golden = {"cmd 18", "cmd 11", "state-block reset", "begin_scene", "setview 0 0 64 64 0 1",
    "clearview 7 00000000 1 0", "end_scene", "cmd 12", "cmd 11", "update_screen 1", "cmd 12"};
  EXPECT_EQ(d3d_double().calls, golden) << d3d_double().joined();

  d3d_double().targetSizeResult = false;
  d3d_double().clear();
  FakeClock::advance(10000);
  vesta_work_cycle();
  EXPECT_EQ(calls("clearview 7 00000000 1 0"), 0) << "no target size, no clear";
}

TEST_F(Cycle, DriverThatCannotDrawGetsOnlyTheGuisBeforeRenderOutsideTheLock)
{
  RecordingGui gui;
  vesta_select_game_scene(&scene);
  vesta_gui_manager = &gui;
  // A nonzero answer to command 18 stops the draw, but the acts, beforeRender and the present
  // still take place.
  d3d_double().command18Answer = 1;
  FakeClock::advance(10000);
  d3d_double().clear();
  vesta_work_cycle();
  const std::vector<std::string> golden = {"gui act", "scene act", "cmd 18", "beforeRender", "cmd 11", "update_screen 1",
    "cmd 12"};
  EXPECT_EQ(d3d_double().calls, golden) << d3d_double().joined();

  // The driver turns unable while the GUI prepares: the draw ends there, with the lock released.
  d3d_double().command18Answer = 0;
  // The GUI double writes this into the answer during beforeRender, so the first question of the
  // frame gets 0 and the second gets 1.
  gui.cmd18AfterBeforeRender = 1;
  FakeClock::advance(10000);
  d3d_double().clear();
  vesta_work_cycle();
  EXPECT_EQ(calls("begin_scene"), 0);
  EXPECT_EQ(calls("cmd 11"), calls("cmd 12")) << d3d_double().joined();
}

// A refused begin_scene skips the scene's draw, but end_scene and the closing command 12 must
// still follow, or the lock would stay held after the iteration.
TEST_F(Cycle, FailedBeginSceneStillEndsAndUnlocks)
{
  vesta_select_game_scene(&scene);
  d3d_double().beginSceneResult = false;
  FakeClock::advance(10000);
  d3d_double().clear();
  vesta_work_cycle();
  EXPECT_EQ(scene.draws, 0);
  EXPECT_EQ(calls("end_scene"), 1);
  EXPECT_EQ(calls("cmd 11"), calls("cmd 12")) << d3d_double().joined();
}

TEST_F(Cycle, DrawingWithoutADriverReportsAndDrawsNothing)
{
  vesta_select_game_scene(&scene);
  d3d_double().inited = false;
  FakeClock::advance(10000);
  vesta_work_cycle();
  EXPECT_EQ(scene.draws, 0);
  EXPECT_EQ(calls("begin_scene"), 0);
  // Exactly one report for the iteration; the capturing handler lets it carry on to its end.
  ASSERT_EQ(vesta_test::CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(vesta_test::CheckCapture::asserts[0].msg, "Drawing with uninitialized d3d");
}

TEST_F(Cycle, DepthCountsNestingAndIsRestoredOnExceptions)
{
  vesta_select_game_scene(&scene);
  int inner = -1;
  // The scene counts the act before calling this, so the first act sees 1 and throws out of the
  // iteration. The depth must return to 0 through the unwinding, or later iterations would pass
  // for nested ones.
  scene.onAct = [&] {
    inner = vesta_workcycle_depth;
    if (scene.acts == 1)
      throw std::runtime_error("act failed");
  };
  FakeClock::advance(10000);
  EXPECT_THROW(vesta_work_cycle(), std::runtime_error);
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(vesta_workcycle_depth, 0);

  // The second act starts an iteration of its own, whose act is the third and records the depth.
  scene.onAct = [&] {
    if (scene.acts == 2)
    {
      // Without this step the inner iteration would have no act due, and nothing would record the
      // depth of 2.
      FakeClock::advance(10000);
      vesta_work_cycle();
    }
    else
      inner = vesta_workcycle_depth;
  };
  FakeClock::advance(10000);
  vesta_work_cycle();
  EXPECT_EQ(inner, 2) << "an iteration started from an act is nested";
  EXPECT_EQ(vesta_workcycle_depth, 0);
}

// Calls the swap callback directly, without the loop, so each interval is exactly the advance
// before it.
TEST_F(Cycle, SwapStatistics)
{
  vesta_reset_spent_work_time();
  const uint32_t frame0 = vesta_frame_no;
  // Right after a reset a huge interval only zeroes lastFrameTime.
  FakeClock::advance(2000000000);
  workcycle_internal::default_on_swap_callback();
  EXPECT_EQ(workcycle_internal::lastFrameTime, 0);
  EXPECT_EQ(vesta_frame_no, frame0 + 1);

  // A frame past one second closes whatever second was counted before.
  FakeClock::advance(1100000);
  workcycle_internal::default_on_swap_callback();
  // Then frames of 100 ms, with one of 50 ms and one of 200 ms among them, until the sum passes a second.
  const int frames[] = {100000, 50000, 200000, 100000, 100000, 100000, 100000, 100000, 100000, 100000};
  // The first nine frames add up to 950 ms, and the tenth brings 1050 ms and closes the second.
  for (int t : frames)
  {
    FakeClock::advance(t);
    workcycle_internal::default_on_swap_callback();
    EXPECT_EQ(workcycle_internal::lastFrameTime, t);
  }
  // The closing frame (the 10th, sum 1.05 s) gives 10 frames over that sum and restarts min and max from itself.
  EXPECT_NEAR(last_fps, 10 * 1e6 / 1050000.0, 1e-3);
  EXPECT_FLOAT_EQ(min_fps, 10.0f);
  EXPECT_FLOAT_EQ(max_fps, 10.0f);
  // 50 ms is 20 frames per second and raises the maximum; the 250 ms below is 4 and lowers the
  // minimum.
  FakeClock::advance(50000);
  workcycle_internal::default_on_swap_callback();
  EXPECT_FLOAT_EQ(max_fps, 20.0f);
  FakeClock::advance(250000);
  workcycle_internal::default_on_swap_callback();
  EXPECT_FLOAT_EQ(min_fps, 4.0f);
  // Each callback counts one frame: the huge one, the 1.1 s one, the ten in the list and the last
  // two.
  EXPECT_EQ(vesta_frame_no, frame0 + 14);
}

// With the double calling back on each present, five iterations raise the frame number by five.
TEST_F(Cycle, PresentsFollowTheDriversAnswerAndCallTheSwapCallback)
{
  d3d_double().swapCallbackOnPresent = true;
  vgs_on_swap_callback = &workcycle_internal::default_on_swap_callback;
  vesta_select_game_scene(&scene);
  const uint32_t frame0 = vesta_frame_no;
  for (int i = 0; i < 5; i++)
  {
    FakeClock::advance(10000);
    vesta_work_cycle();
  }
  EXPECT_EQ(scene.draws, 5);
  EXPECT_EQ(vesta_frame_no, frame0 + 5);
  // The fixture does not reset this pointer, so the test clears it itself.
  vgs_on_swap_callback = nullptr;

  // No present reaches the driver, yet the frame is not left pending, so the next draw goes ahead.
  suppress_d3d_update = true;
  d3d_double().clear();
  FakeClock::advance(10000);
  vesta_work_cycle();
  EXPECT_EQ(calls("update_screen 0") + calls("update_screen 1"), 0) << "suppressed presents count as done";
  EXPECT_EQ(scene.draws, 6);
}

// The procedure is started once beforehand and the log emptied, so the restart inside the
// iteration must show a shutdown followed by a startup.
TEST_F(Cycle, DelayedActionsAndARequestedRestartRunInTheIteration)
{
  struct Proc : SRestartProc
  {
    std::vector<std::string> &log;
    explicit Proc(std::vector<std::string> &l) : SRestartProc(0x10000, 100), log(l) {}
    const char *procname() override { return "cycle test proc"; }
    void startup() override { log.push_back("startup"); }
    void shutdown() override { log.push_back("shutdown"); }
  };
  std::vector<std::string> log;
  Proc proc(log);
  add_restart_proc(&proc);
  startup_game(0x10000);
  log.clear();

  int ran = 0;
  add_delayed_callback([](void *p) { ++*(int *)p; }, &ran);
  set_restart_flags(0x10000 | RESTART_PENDING);
  FakeClock::advance(500000); // spent before the restart: not caught up afterwards
  vesta_work_cycle();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"shutdown", "startup"}));
  EXPECT_EQ(scene.acts, 0) << "the act clock was reset after the restart";
  // Asks about every flag except 0x40000000; none may remain set, or the next iteration would
  // restart again.
  EXPECT_EQ(is_restart_required(int(0xBFFFFFFFu)), 0);

  // Switching the actions off keeps them queued: the second callback waits through one iteration
  // and runs in the next, once they are on again.
  vwc_alloc_perform_delayed_actions = false;
  add_delayed_callback([](void *p) { ++*(int *)p; }, &ran);
  vesta_work_cycle();
  EXPECT_EQ(ran, 1) << "switched off";
  vwc_alloc_perform_delayed_actions = true;
  vesta_work_cycle();
  EXPECT_EQ(ran, 2);
  // The procedure and its log are locals and the registry was given a pointer, so it must be shut
  // down and removed before they go out of scope.
  shutdown_game(0x10000);
  remove_restart_proc(&proc);
}

// A request takes hold when a frame starts. The first iteration therefore logs its start but no
// present timing, and the full set of lines appears with the second.
TEST_F(Cycle, TimingLogFollowsTheRequestFromTheNextFrame)
{
  vesta_select_game_scene(&scene);
  workcycleperf::enable_debug(true);
  FakeClock::advance(10000);
  vesta_work_cycle();
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_DEBUG, "frame start #"), 1);
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_DEBUG, "== present(1)"), 0) << "no frame was timed before";
  FakeClock::advance(10000);
  vesta_work_cycle();
  for (const char *line : {"== act:  endt=", "== present(1): dur=", "frame end: ", "== draw: endt=", "== p(0): endt=",
         "==== draw: dur=", "====== scene:  dur="})
    EXPECT_GE(vesta_test::CheckCapture::logsWith(LOGLEVEL_DEBUG, line), 1) << line;
  workcycleperf::enable_debug(false);
  FakeClock::advance(10000);
  // Switching off also waits for a frame, so this iteration may still log. Its lines are thrown
  // away, and the next one must be silent.
  vesta_work_cycle();
  vesta_test::CheckCapture::clear();
  FakeClock::advance(10000);
  vesta_work_cycle();
  EXPECT_TRUE(vesta_test::CheckCapture::logs.empty());
}

// These entry points work without an iteration: the clear makes its own scene and presents
// nothing, and the draw runs no act.
TEST_F(Cycle, ClearDrawAndFlushOutsideTheLoop)
{
  vesta_work_cycle_clear_screen();
  EXPECT_EQ(d3d_double().calls,
    (std::vector<std::string>{"begin_scene", "set_render_target", "clearview 1 00000000 0 0", "end_scene"}));

  vesta_select_game_scene(&scene);
  d3d_double().clear();
  FakeClock::advance(7000);
  vesta_draw_scene_and_gui(true, true);
  EXPECT_EQ(scene.acts, 0);
  EXPECT_EQ(scene.draws, 1);
  // The scene gets the 7000 microseconds of real time since the last draw, but zero game time.
  EXPECT_EQ(calls("beforeDrawScene 7000 0.000000"), 1) << d3d_double().joined();
  EXPECT_EQ(calls("update_screen 0") + calls("update_screen 1"), 0) << "no present";

  // False marks a drawn frame that still waits for its present. The flush presents it between
  // commands 11 and 12 and sets the flag, so a second flush does nothing.
  updatescr_done = false;
  d3d_double().clear();
  vesta_work_cycle_flush_pending_frame();
  EXPECT_EQ(d3d_double().calls, (std::vector<std::string>{"cmd 11", "update_screen 1", "cmd 12"}));
  EXPECT_TRUE(updatescr_done);
  d3d_double().clear();
  vesta_work_cycle_flush_pending_frame();
  EXPECT_TRUE(d3d_double().calls.empty()) << "nothing pending";
}
