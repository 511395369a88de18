#pragma once
// The frame loop on the recording d3d double, with a clock of the test's own whose sleeps advance time.
#include "workCycleClock.h"

#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <d3dDouble.h>
#include <drv3d/vestaFrameNo.h>
#include <perfMon/timeIntervalProfiler.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

namespace cycle_test
{
using workcycle_test::d3d_double;

struct FakeClock
{
  static inline int64_t now = 1000000000; // far from 0: the first swap interval is not special
  static inline std::vector<int> sleeps;
  static int64_t nowUsec() { return now; }
  static void sleepMsec(int ms)
  {
    sleeps.push_back(ms);
    now += ms > 0 ? int64_t(ms) * 1000 : 50; // a yield takes a little time too
  }
  static void advance(int64_t usec) { now += usec; }
};

// A scene that writes its calls into the double's log; its act may move the clock.
struct RecordingScene : VestaGameScene
{
  std::string name;
  int acts = 0, draws = 0;
  int64_t actAdvance = 0;
  std::function<void()> onAct;
  std::function<void(VestaGameScene *)> onSelected, onDeselected;
  explicit RecordingScene(const char *n = "scene") : name(n) {}
  void actScene() override
  {
    acts++;
    d3d_double().note(name + " act");
    FakeClock::advance(actAdvance);
    if (onAct)
      onAct();
  }
  void drawScene() override
  {
    draws++;
    d3d_double().note("render");
  }
  void beforeDrawScene(int dt, float gt) override
  {
    d3d_double().note("beforeDrawScene " + std::to_string(dt) + " " + std::to_string(gt));
  }
  void sceneSelected(VestaGameScene *prev) override
  {
    d3d_double().note(name + " selected from " + nameOf(prev));
    if (onSelected)
      onSelected(prev);
  }
  void sceneDeselected(VestaGameScene *next) override
  {
    d3d_double().note(name + " deselected for " + nameOf(next));
    if (onDeselected)
      onDeselected(next);
  }
  static std::string nameOf(VestaGameScene *s) { return s ? static_cast<RecordingScene *>(s)->name : "null"; }
};

struct RecordingGui : IVestaGuiManager
{
  int cmd18AfterBeforeRender = 0;
  void act() override { d3d_double().note("gui act"); }
  void beforeRender(int) override
  {
    d3d_double().note("beforeRender");
    d3d_double().command18Answer = cmd18AfterBeforeRender;
  }
  void draw(int) override { d3d_double().note("gui draw"); }
  void getDrawFlags(bool &, bool &) override { d3d_double().note("getDrawFlags"); }
  bool canClose() override { return true; }
  bool canActScene() override { return true; }
  void drawFps(float, float, float) override { d3d_double().note("drawFps"); }
};

struct Cycle : testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  // The fixture owns the scenes: they outlive the deselection at the end of a test.
  RecordingScene scene{"scene"}, a{"A"}, b{"B"}, c{"C"};
  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    d3d_double().reset();
    d3d_double().swapCallbackOnPresent = false;
    workcycle_internal::cycle_clock = {&FakeClock::nowUsec, &FakeClock::sleepMsec};
    FakeClock::sleeps.clear();
    vesta_select_game_scene(nullptr);
    vesta_set_game_act_rate(100);
    vesta_set_game_scene_renderer(nullptr);
    vesta_gui_manager = nullptr;
    workcycle_internal::fixedActPerfFrame = 0;
    workcycle_internal::curFrameActs = 0;
    workcycle_internal::application_active = true;
    workcycle_internal::window_initing = false;
    vgs_windowed_d3d = true;
    vgs_dont_use_cpu_in_background = false;
    vgs_limit_fps = false;
    vgs_draw_fps = false;
    vwc_can_draw_next_frame = nullptr;
    vesta_game_act_time_limited = true;
    updatescr_done = true;
    suppress_d3d_update = false;
    vesta_reset_spent_work_time();
    workcycle_internal::lastFrameTime = 0; // so that a reset of the clocks shows
  }
  void TearDown() override
  {
    for (RecordingScene *s : {&scene, &a, &b, &c})
      s->onAct = nullptr, s->onSelected = nullptr, s->onDeselected = nullptr;
    vesta_select_game_scene(nullptr);
    vesta_gui_manager = nullptr;
    vwc_can_draw_next_frame = nullptr;
    workcycle_internal::cycle_clock = workcycle_internal::system_clock;
    TimeIntervalProfiler::Shutdown(); // as the video procedure's shutdown does
    hooks.restore();
  }
  static int calls(const std::string &line) { return d3d_double().count(line); }
};
} // namespace cycle_test
