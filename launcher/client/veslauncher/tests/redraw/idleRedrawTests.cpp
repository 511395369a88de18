// The launcher's idle window with an animated picture: the real work cycle on the software driver with the
// host's redraw rule as its draw gate, one controlled clock for the cycle and the animation, and the frames
// presented counted over stretches of that clock.
#include "routing/routingFixture.h"

#include "support/scenePixels.h"
#include "workCycleClock.h"

#include <drv3d/vestaFrameNo.h>
#include <kernel/vestaTime.h>
#include <perfMon/timeIntervalProfiler.h>
#include <veGUI/reAnimated.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>

#include <gtest/gtest.h>

extern void (*vgs_on_swap_callback)();

using namespace routing_test;

namespace
{
constexpr int W = 64, H = 64;

// The cycle's clock in microseconds; a sleep moves it on, a yield a little. The animation reads the same time.
struct Clock
{
  static inline int64_t usec = 1000000000;
  static int64_t nowUsec() { return usec; }
  static void sleepMsec(int ms) { usec += ms > 0 ? int64_t(ms) * 1000 : 50; }
  static int64_t animTicks() { return rel_ref_time_ticks(0, int(usec - 1000000000)); }
};

// A panel, and the animated picture as the script adds it: 4 frames at 8 a second.
const char SCENE[] = R"(panel{ id:t="main" position:t="absolute" pos:t="0, 0" size:t="64, 64" background-color:t="#FF102030" })";
const char SPINNER[] = R"(spinner{ id:t="spin" re-type:t="animated" position:t="absolute" pos:t="8, 8" size:t="16, 16"
  background-color:t="#FFFFFFFF" background-image:t="#spin/f%d.png" background-frames:t="4" background-fps:t="8" })";

struct IdleRedraw : vegui_test::ScenePixels<IdleRedraw>, LauncherHost
{
  static void SetUpTestSuite() { startSuite("launcher idle redraw", W, H); }
  static void TearDownTestSuite()
  {
    // the work cycle's profiler holds nodes that must go before its allocator does
    TimeIntervalProfiler::Shutdown();
    finishSuite();
  }

  workcycle_internal::Clock savedClock = workcycle_internal::cycle_clock;
  bool (*savedGate)(unsigned, int) = vwc_can_draw_next_frame;
  void (*savedSwap)() = vgs_on_swap_callback;

  void SetUp() override
  {
    ScenePixels<IdleRedraw>::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    // as the launcher runs it: a variable rate of at most 30 acts, the frames limited, the host's rule as the gate
    workcycle_internal::cycle_clock = {&Clock::nowUsec, &Clock::sleepMsec};
    workcycle_internal::window_initing = false;
    vgs_windowed_d3d = true;
    vgs_limit_fps = true;
    vgs_on_swap_callback = &workcycle_internal::default_on_swap_callback;
    vwc_can_draw_next_frame = [](unsigned, int) { return gui_internal::frame_wanted(); };
    vesta_set_game_act_rate(-30);
    vegui::RendElemAnimated::setClock(&Clock::animTicks);
    vegui::set_gui_renderer(vegui::std_gui_renderer());
    start(SCENE);
    vesta_reset_spent_work_time();
  }
  void TearDown() override
  {
    stop();
    vegui::RendElemAnimated::setClock(nullptr);
    vwc_can_draw_next_frame = savedGate;
    vgs_on_swap_callback = savedSwap;
    workcycle_internal::cycle_clock = savedClock;
    ScenePixels<IdleRedraw>::TearDown();
  }

  // Runs the work cycle over ms of the clock, an iteration every 10 ms as the launcher's loop sleeps, and
  // returns the frames presented meanwhile.
  static unsigned presentsOver(int ms) { return over(ms).presents; }
  struct Stretch
  {
    unsigned presents = 0;
    int64_t periods = 0; // the spinner's frame periods begun between the last iterations of the stretches
  };
  static inline int64_t lastIteration = 0;
  static Stretch over(int ms)
  {
    const uint32_t frame0 = vesta_frame_no;
    const int64_t from = lastIteration;
    for (const int64_t end = Clock::usec + int64_t(ms) * 1000; Clock::usec < end;)
    {
      vesta_work_cycle();
      lastIteration = Clock::usec;
      Clock::usec += 10000;
    }
    vesta_work_cycle_flush_pending_frame();
    Stretch s;
    s.presents = vesta_frame_no - frame0;
    vegui::Object *spin = gui::findElement("spin");
    if (auto *a = spin ? dynamic_cast<vegui::RendElemAnimated *>(spin->rendElem) : nullptr)
    {
      const int64_t born = 1000000000 + ref_time_delta_to_usec(a->startTime);
      const auto period = [&](int64_t t) { return (t - born) * a->fps / 1000000; };
      s.periods = period(lastIteration) - period(from);
    }
    return s;
  }
};

TEST_F(IdleRedraw, AnAnimatedPictureIsPresentedAtItsOwnRateAndOnlyWhileItShows)
{
  // Nothing moves: after the first frames none.
  EXPECT_GT(presentsOver(500), 0u) << "the new scene is drawn";
  EXPECT_EQ(presentsOver(2000), 0u) << "nothing in the window changes";

  gui::setElementContent("main", SPINNER, 1);
  presentsOver(500);
  vegui::Object *spin = gui::findElement("spin");
  ASSERT_NE(spin, nullptr);
  ASSERT_NE(dynamic_cast<vegui::RendElemAnimated *>(spin->rendElem), nullptr);
  // One frame each time the picture moves on: 16 in two seconds at 8 a second, far from the 30 acts.
  for (int ms : {2000, 1000, 2000})
  {
    const Stretch s = over(ms);
    EXPECT_GE(s.periods, ms * 8 / 1000) << ms;
    EXPECT_LE(s.periods, ms * 8 / 1000 + 1) << ms;
    EXPECT_EQ(s.presents, unsigned(s.periods)) << ms;
  }

  gui::setElementProperty("spin", "display", "hide");
  presentsOver(500);
  EXPECT_EQ(presentsOver(2000), 0u) << "a hidden picture asks for no frame";

  gui::setElementProperty("spin", "display", "show");
  presentsOver(500);
  const Stretch shown = over(2000);
  EXPECT_GE(shown.periods, 16);
  EXPECT_EQ(shown.presents, unsigned(shown.periods)) << "shown again";

  gui::setElementContent("main", "", 2);
  presentsOver(500);
  EXPECT_EQ(gui::findElement("spin"), nullptr);
  EXPECT_EQ(presentsOver(2000), 0u) << "a removed picture asks for no frame";
}
} // namespace
