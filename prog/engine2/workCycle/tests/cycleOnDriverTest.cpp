// The frame loop on the real driver: Mesa's software Vulkan driver with validation, a 64 x 64 window,
// one driver start, 120 iterations with a recording scene.
#include <gpuSupport/startedDriver.h>

#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/vestaFrameNo.h>
#include <math/color.h>
#include <perfMon/timeIntervalProfiler.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <string>

extern void (*vgs_on_swap_callback)();

namespace
{
struct Recording : VestaGameScene
{
  std::string seq; // 'A' an act, 'D' a draw
  void actScene() override { seq += 'A'; }
  void drawScene() override
  {
    seq += 'D';
    d3d::clearview(1, E3DCOLOR(0xFF204060), 1.0f, 0);
  }
};

int swaps = 0;
void counting_swap_callback()
{
  swaps++;
  workcycle_internal::default_on_swap_callback();
}
} // namespace

TEST(CycleOnDriver, IterationsDrawAfterActsAndCountPresentedFrames)
{
  vesta_gpu_test::StartedDriver driver("work cycle test");
  if (!driver.ok)
    GTEST_SKIP() << driver.why;
  workcycle_internal::window_initing = false;
  vgs_windowed_d3d = true;
  vgs_on_swap_callback = &counting_swap_callback;
  Recording scene;
  vesta_select_game_scene(&scene);

  for (int rate : {-30, 100})
  {
    vesta_set_game_act_rate(rate);
    vesta_reset_spent_work_time();
    scene.seq.clear();
    const uint32_t frame0 = vesta_frame_no;
    swaps = 0;
    for (int i = 0; i < 120; i++)
      vesta_work_cycle();
    vesta_work_cycle_flush_pending_frame();
    const size_t draws = std::count(scene.seq.begin(), scene.seq.end(), 'D');
    EXPECT_EQ(vesta_frame_no - frame0, uint32_t(swaps)) << "the swap callback counts the frames";
    if (rate < 0)
    {
      // The launcher's rate: one act per iteration, each drawn frame presented once.
      EXPECT_EQ(scene.seq.find("DD"), std::string::npos) << "at most one draw follows each act: " << scene.seq;
      EXPECT_EQ(std::count(scene.seq.begin(), scene.seq.end(), 'A'), 120) << "one act per iteration";
      EXPECT_GT(draws, 60u) << scene.seq;
      EXPECT_EQ(size_t(swaps), draws) << "every drawn frame was presented once";
    }
    else
    {
      // A fixed rate draws as often as the presents allow, acting when the acts' time comes; the tries
      // between acts never present a frame twice.
      EXPECT_GT(draws, 0u) << scene.seq;
      EXPECT_EQ(size_t(swaps), draws);
    }
  }
  vesta_select_game_scene(nullptr);
  vgs_on_swap_callback = nullptr;
  TimeIntervalProfiler::Shutdown();
  driver.oracle.expectClean();
}
