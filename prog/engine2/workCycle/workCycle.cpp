// The frame loop: acts at a fixed or variable rate, the draw of the current game scene, the presents, the
// scene selection and the frame statistics.
#include "workCycleClock.h"

#include <humanInput/hiJoystick.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>

#include <baseUtil/delayedAction.h>
#include <drv3d/d3dCommon.h>
#include <drv3d/d3dDraw.h>
#include <math/color.h>
#include <drv3d/d3dDriverCommands.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/vestaFrameNo.h>
#include <kernel/restartProc.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <osApiWrappers/critSec.h>
#include <perfMon/microprofile.h>
#include <perfMon/timeIntervalProfiler.h>

#include <limits.h>

// Owned by the texture quality control when it is linked in.
namespace tql
{
// Runs the game frame by frame: vesta_work_cycle() handles restarts and window events, advances
// the game by fixed or variable steps, then draws and presents. Presenting is split from drawing:
// updatescr_done stays false while a drawn frame waits, and the cycle's next draw is held until it
// is out. last_wc_time paces the acts and last_draw_time the draws; vesta_reset_spent_work_time()
// moves both to the present after a pause. Scenes change through vesta_select_game_scene(), where
// the old and the new scene can refuse. default_on_swap_callback() counts frames and keeps the fps
// figures.
extern void (*on_frame_finished)() __attribute__((weak));
}
// The shader system's, when it is linked in (programs without shaders draw nothing that depends on them).
class ShaderElement
{
public:
  static void invalidate_cached_state_block() __attribute__((weak));
};
namespace ShaderGlobal
{
void setBlock(int block_id, int layer, bool invalidate_cached_stblk) __attribute__((weak));
}

uint32_t vesta_frame_id = 0;
int vesta_workcycle_depth = 0;
// Rate, step and act time describe one setting and have to agree: 100 acts a second, 10000 us,
// 0.01 s. A positive vesta_set_game_act_rate() and variable_rate_act() each write all three.
int vesta_game_act_rate = 100;
int vesta_game_time_step_usec = 10000;
float vesta_game_act_time = 0.01f;
float vesta_game_time_scale = 1.0f;
bool vesta_game_act_time_limited = true;

bool updatescr_done = true;
bool suppress_d3d_update = false;
bool vgs_windowed_d3d = false;
bool vgs_dont_use_cpu_in_background = false;
bool vgs_limit_fps = false;
bool vgs_draw_fps = false;
bool vwc_alloc_perform_delayed_actions = true;
bool vwc_alloc_perform_delayed_actions_in_internal_winloop = true;
bool perf_debug_req_on = false;
float last_fps = 0, min_fps = 0, max_fps = 0;
bool grs_draw_wire = false;

void (*vgs_on_vesta_cycle_start)() = nullptr;
bool (*vwc_can_draw_next_frame)(unsigned frame_no, int usec_left) = nullptr;
void (*vwc_hook_after_frame)() = nullptr;
void (*vwc_hook_before_frame)() = nullptr;
void (*vwc_hook_ts_before_frame)() = nullptr;
void (*vwc_hook_fps_log)(int frame_usec) = nullptr;
IVestaGuiManager *vesta_gui_manager = nullptr;

namespace
{
int64_t system_now_usec() { return ref_time_delta_to_usec(ref_time_ticks()); }
DefaultVestaGameSceneRenderer default_renderer;
IVestaHmdDriver *hmd_driver = nullptr;

VestaGameScene *game_scene = nullptr;
// The scene last asked for while a selection is under way. If it differs from the one being
// selected, that selection was refused.
VestaGameScene *tmp_next_game_scene = nullptr;
bool selecting_scene = false;

int64_t last_wc_time = 0;   // the act clock: acts have been run up to here
int64_t last_draw_time = 0; // start of the last draw
int64_t ref_frame_start = 0;

// Swap statistics.
int64_t last_swap_time = 0;
uint32_t swap_sum = 0, swap_count = 0;
uint32_t min_frame_time = 100000000, max_frame_time = 0;
} // namespace

namespace workcycle_internal
{
const Clock system_clock = {&system_now_usec, &sleep_msec};
Clock cycle_clock = system_clock;
// Zero selects fixed-rate acts. Any other value turns the variable mode on and is the period its
// frame limit works with.
int minVariableRateActTimeUsec = 0;
// Zero means no limit. Above zero it caps the acts of one frame, and the draw waits until that
// many have run.
int fixedActPerfFrame = 0;
int curFrameActs = 0;
float gametimeElapsed = 0;
// -1 marks a fresh start after vesta_reset_spent_work_time(); default_on_swap_callback() then
// leaves a huge gap out of the statistics.
int lastFrameTime = -1;
bool application_active = true;
bool window_initing = true;
int inInternalWinLoop = 0;
bool enable_idle_priority = true;
IVestaGameSceneRenderer *game_scene_renderer = &default_renderer;
void set_priority(bool) {}
} // namespace workcycle_internal

bool workcycleperf::debug_on = false;
// Only records the wish. vesta_work_cycle() copies it to debug_on between two frames, so timing
// does not start or stop in the middle of a draw.
void workcycleperf::enable_debug(bool on) { perf_debug_req_on = on; }

using namespace workcycle_internal;

namespace
{
int64_t now() { return cycle_clock.nowUsec(); }
// Microseconds since t; a clock that went backwards gives a negative value.
int64_t usec_since(int64_t t) { return now() - t; }
// Saturates instead of wrapping: 3000000000 becomes 2147483647.
int clamp_int(int64_t v) { return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : int(v)); }

struct ProfileInterval
{
  // Read once, so that Push and Pop stay paired even if the profiler is switched while the
  // interval is open.
  bool on = g_profiler_enabled;
  explicit ProfileInterval(const char *name)
  {
    if (on)
      TimeIntervalProfiler::Push(name);
  }
  ~ProfileInterval()
  {
    if (on)
      TimeIntervalProfiler::Pop();
  }
};

void driver_lock() { d3d::driver_command(d3d::DRV3D_COMMAND_ACQUIRE_OWNERSHIP, nullptr, nullptr, nullptr); }
void driver_unlock() { d3d::driver_command(d3d::DRV3D_COMMAND_RELEASE_OWNERSHIP, nullptr, nullptr, nullptr); }
bool driver_cannot_draw() { return d3d::driver_command(18, nullptr, nullptr, nullptr) > 0; }

void act()
{
  nv_low_latency::sleep();
  nv_low_latency::ScopedLatencyMarker marker(vesta_frame_id, nv_low_latency::LatencyMarkerType::SIMULATION_START,
    nv_low_latency::LatencyMarkerType::SIMULATION_END);
  ProfileInterval p("act");
  {
    // Devices are refreshed before the GUI and the scene act, so both work with current input. The
    // lock is released before either of them runs.
    WinAutoLock lock(global_cls_drv_update_cs);
    if (global_cls_drv_joy)
      global_cls_drv_joy->updateDevices();
    if (global_cls_drv_pnt)
      global_cls_drv_pnt->updateDevices();
  }
  if (vesta_gui_manager)
  {
    ProfileInterval pg("actGui");
    vesta_gui_manager->act();
  }
  if (game_scene && (!vesta_gui_manager || vesta_gui_manager->canActScene()))
  {
    ProfileInterval ps("actScene");
    game_scene->actScene();
  }
}

// Returns true when no frame is left to show, which covers one presented earlier and suppressed
// updates. The blocking argument changes only the profiler label.
bool present(bool blocking)
{
  if (updatescr_done || suppress_d3d_update)
    return true;
  ProfileInterval p(blocking ? "blockedPresent" : "lazyPresent");
  driver_lock();
  // The driver reads its argument as "application active" and answers with it: a false there would present
  // and still answer false, so a lazy try would present the same frame again.
  updatescr_done = d3d::update_screen(true);
  driver_unlock();
  return updatescr_done;
}

void draw(int dt_usec, float gametime_sec, bool before_draw, bool draw_gui)
{
  if (!d3d::is_inited())
  {
    VES_ASSERT_FAIL("Drawing with uninitialized d3d");
    return;
  }
  // The defaults draw the scene if there is one and clear the screen if not. The GUI manager is
  // handed both flags before they are used.
  bool draw_scene = game_scene != nullptr, clear_screen = game_scene == nullptr;
  if (driver_cannot_draw())
  {
    if (before_draw && draw_gui && vesta_gui_manager)
      vesta_gui_manager->beforeRender(dt_usec);
    return;
  }
  const bool timing = workcycleperf::debug_on;
  int64_t t0 = timing ? now() : 0;
  nv_low_latency::ScopedLatencyMarker marker(vesta_frame_id, nv_low_latency::LatencyMarkerType::RENDERSUBMIT_START,
    nv_low_latency::LatencyMarkerType::RENDERSUBMIT_END);
  driver_lock();
  if (ShaderElement::invalidate_cached_state_block)
    ShaderElement::invalidate_cached_state_block();
  if (vesta_gui_manager)
    vesta_gui_manager->getDrawFlags(draw_scene, clear_screen);
  if (before_draw && draw_scene && game_scene)
  {
    ProfileInterval p("beforeDraw");
    game_scene->beforeDrawScene(dt_usec, gametime_sec);
    if (timing)
      debug("==== br:   dur=%6d us", clamp_int(usec_since(t0)));
  }
  if (before_draw && draw_gui && vesta_gui_manager)
  {
    ProfileInterval p("beforeDrawGui");
    int64_t t1 = timing ? now() : 0;
    // The GUI prepares its frame outside the driver lock.
    driver_unlock();
    vesta_gui_manager->beforeRender(dt_usec);
    // Asked again because the driver was unlocked in the meantime. This return is balanced, since
    // the lock has not been retaken yet.
    if (driver_cannot_draw())
      return;
    driver_lock();
    if (timing)
      debug("==== brUI: dur=%6d us", clamp_int(usec_since(t1)));
  }
  if (d3d::begin_scene())
  {
    {
      ProfileInterval p("drawScene");
      if (draw_scene)
      {
        // A copy, so that wireframe is switched off again even if grs_draw_wire changes while the
        // scene renders.
        const bool wire = grs_draw_wire;
        if (wire)
          d3d::setwire(true);
        if (game_scene)
        {
          int64_t t1 = timing ? now() : 0;
          game_scene_renderer->render(*game_scene);
          if (timing)
            debug("====== scene:  dur=%6d us", clamp_int(usec_since(t1)));
        }
        if (wire)
          d3d::setwire(false);
      }
      else if (clear_screen)
      {
        if (hmd_driver)
          hmd_driver->clearScreen();
        else
        {
          int w = 1, h = 1;
          if (d3d::get_target_size(w, h))
          {
            d3d::setview(0, 0, w, h, 0.0f, 1.0f);
            d3d::clearview(7, E3DCOLOR(0), 1.0f, 0);
          }
        }
      }
      // With an HMD driver set, neither the GUI nor the fps figures are drawn here; the frame goes
      // to presentToDevice() instead.
      if (draw_gui && vesta_gui_manager && !hmd_driver)
      {
        ProfileInterval pg("drawGui");
        int64_t t1 = timing ? now() : 0;
        vesta_gui_manager->draw(dt_usec);
        if (timing)
          debug("====== gui:  dur=%6d us", clamp_int(usec_since(t1)));
      }
    }
    TimeIntervalProfiler::TickEnd();
    if (!hmd_driver)
    {
      if (vgs_draw_fps && vesta_gui_manager)
        vesta_gui_manager->drawFps(min_fps, max_fps, last_fps);
    }
    else
    {
      if (ShaderGlobal::setBlock)
        ShaderGlobal::setBlock(-1, 0, true);
      hmd_driver->presentToDevice();
    }
  }
  d3d::end_scene();
  driver_unlock();
  if (timing)
    debug("==== draw: dur=%6d us", clamp_int(usec_since(t0)));
}

// Elapsed act time for the fixed loop: a clock that went backwards counts as a stall.
int64_t act_clock_elapsed()
{
  // INT64_MAX exceeds the limits in fixed_rate_acts(), so the stall handling there moves
  // last_wc_time to the present, which also ends the negative readings.
  int64_t e = usec_since(last_wc_time);
  return e < 0 ? INT64_MAX : e;
}

// Runs as many whole steps as the elapsed time holds and leaves the rest for the next cycle. With
// a step of 10000 us and 35000 us elapsed, three acts run, last_wc_time moves by 30000 and 5000 us
// carry over. The step must be above zero, or the inner loop would not end.
void fixed_rate_acts()
{
  const int64_t step = vesta_game_time_step_usec;
  const bool timing = workcycleperf::debug_on;
  int64_t e = act_clock_elapsed();
  while (e >= step)
  {
    bool reset_after = false, skip_acts = false;
    // Caps the catch-up after a stall. After 1 s at 100 acts a second, e drops from 1000000 to
    // 250000: 25 acts run, and the reset discards the other 750 ms.
    if (e > 250000)
    {
      const int rate = vesta_game_act_rate;
      if (unsigned(rate) >= 5)
      {
        if (step > 250000)
          skip_acts = true;
        else
          e = 250000, reset_after = true;
      }
      else
      {
        // e * rate > 2000000, without the product.
        const int64_t limit = 2000000 / rate;
        // Below 5 acts a second a cap of 250000 us would be too short for a step, so about two
        // steps are allowed: at rate 4 the limit is 500000 us for a step of 250000.
        if (e > limit)
        {
          if (step > limit)
            skip_acts = true;
          else
            e = limit, reset_after = true;
        }
      }
    }
    if (skip_acts)
      vesta_reset_spent_work_time();
    else
      while (e >= step)
      {
        // Moves by whole steps and not to now(), which keeps the remainder. It also moves when the
        // per-frame cap below holds the act back, so that time is dropped and not saved up.
        last_wc_time += step;
        if (fixedActPerfFrame == 0 || curFrameActs < fixedActPerfFrame)
        {
          int64_t t0 = timing ? now() : 0;
          gametimeElapsed += vesta_game_act_time * vesta_game_time_scale;
          act();
          if (timing)
            debug("== act:  endt=%6d us, dur=%6d us, elaps=%d", clamp_int(usec_since(ref_frame_start)),
              clamp_int(usec_since(t0)), clamp_int(e));
          curFrameActs++;
        }
        e -= step;
      }
    // The reset also clears gametimeElapsed and restarts last_draw_time, so the next draw is told
    // only of time from here on.
    if (reset_after)
      vesta_reset_spent_work_time();
    // Ends the catch-up once no frame is waiting, so that a draw can follow. While presenting
    // keeps failing, steps that have fallen due in the meantime are run.
    if (present(false))
      break;
    e = act_clock_elapsed();
  }
}

void variable_rate_act()
{
  int64_t t = usec_since(last_wc_time);
  last_wc_time = now();
  // A clock that went backwards counts as a stall: one capped act.
  if (t < 0)
    t = 100000;
  if (t > INT_MAX)
    t = INT_MAX;
  lastFrameTime = int(t);
  int rate;
  if (vesta_game_act_time_limited && t > 100000)
  {
    vesta_game_time_step_usec = 100000;
    vesta_game_act_time = 0.1f;
    rate = 10;
  }
  else if (t > 99)
  {
    vesta_game_time_step_usec = int(t);
    vesta_game_act_time = float(t) * 0.000001f;
    VES_ASSERTF(::vesta_game_act_time >= 0, "::vesta_game_act_time=%g", ::vesta_game_act_time);
    rate = int(1.0f / vesta_game_act_time);
  }
  else
  {
    vesta_game_time_step_usec = 100;
    vesta_game_act_time = 0.0001f;
    rate = 10000;
  }
  gametimeElapsed += vesta_game_act_time * vesta_game_time_scale;
  vesta_game_act_rate = rate;
  lastFrameTime = 0;
  const bool timing = workcycleperf::debug_on;
  int64_t t0 = timing ? now() : 0;
  act();
  if (timing)
    debug("== act:  endt=%6d us, dur=%6d us", clamp_int(usec_since(ref_frame_start)), clamp_int(usec_since(t0)));
}

struct DepthScope
{
  // Putting the saved depth back, on early returns too, also undoes any change made to it in
  // between.
  int saved = vesta_workcycle_depth;
  DepthScope() { vesta_workcycle_depth++; }
  ~DepthScope() { vesta_workcycle_depth = saved; }
};

void call_frame_finished()
{
  // Two tests: the address is null when the weak variable was not linked in, and the pointer it
  // holds is null when no handler is set.
  if (&tql::on_frame_finished && tql::on_frame_finished)
    tql::on_frame_finished();
}
} // namespace

// Positive rates choose fixed steps, negative ones the variable mode. 60 gives a step of 16666 us,
// rounded down, and an act time of 1/60 s. -60 stores 16666 as the period and leaves rate, step
// and act time to the next variable_rate_act(). 0 and rates above 10000 are reported as fatal and
// change nothing.
void vesta_set_game_act_rate(int rate)
{
  if (rate == 0 || rate > 10000)
  {
    VES_FATAL("incorrect act rate: %d", rate);
    return;
  }
  if (rate < 0)
  {
    minVariableRateActTimeUsec = -1000000 / rate;
    return;
  }
  vesta_game_act_rate = rate;
  vesta_game_time_step_usec = 1000000 / rate;
  vesta_game_act_time = 1.0f / rate;
  minVariableRateActTimeUsec = 0;
}

int vesta_get_game_act_rate()
{
  // Rebuilt from the stored period and therefore rounded: -60 comes back as -60, but -3000 is kept
  // as 333 us and reads as -3003.
  return minVariableRateActTimeUsec ? -1000000 / minVariableRateActTimeUsec : vesta_game_act_rate;
}

// For use after anything long that must not count as game time. The act clock and the draw clock
// restart from the same reading.
void vesta_reset_spent_work_time()
{
  last_wc_time = now();
  gametimeElapsed = 0;
  lastFrameTime = -1;
  last_draw_time = last_wc_time;
}

void vesta_idle_cycle(bool regular_actions_only)
{
  perform_regular_actions_for_idle_cycle();
  if (!regular_actions_only)
    idle_loop();
}

void vesta_work_cycle()
{
  vesta_frame_id++;
  nv_low_latency::start_frame(vesta_frame_id);
  DepthScope depth;
  // The depth is 1 in the outermost cycle and higher in a cycle run from inside another.
  TimeIntervalProfiler::Tick(vesta_workcycle_depth == 1);
  microprofile::flip();

  if (vwc_alloc_perform_delayed_actions && (inInternalWinLoop == 0 || vwc_alloc_perform_delayed_actions_in_internal_winloop))
    perform_delayed_actions();

  // A negative result, that is a set top bit, asks for a restart. The other 31 bits are passed on
  // to both the shutdown and the startup.
  int flags = is_restart_required(int(0xBFFFFFFFu));
  if (flags < 0)
  {
    logmessage(LOGLEVEL_DEBUG, "\nRestarting...\n");
    int64_t t0 = now();
    shutdown_game(flags & 0x7FFFFFFF);
    startup_game(flags & 0x7FFFFFFF);
    logmessage(LOGLEVEL_DEBUG, "\n\nRestarted in %d ms\n", clamp_int(usec_since(t0) / 1000));
    // Keeps the time spent restarting from being made up by a burst of acts.
    vesta_reset_spent_work_time();
  }
  if (vgs_on_vesta_cycle_start)
    vgs_on_vesta_cycle_start();

  vesta_idle_cycle(false);

  if (!application_active && !vgs_windowed_d3d && vgs_dont_use_cpu_in_background)
  {
    call_frame_finished();
    cycle_clock.sleepMsec(200);
    // Without this the 200 ms of sleep would count as elapsed time and be caught up by acts later.
    vesta_reset_spent_work_time();
    return;
  }

  int period;
  if (minVariableRateActTimeUsec == 0)
  {
    period = vesta_game_time_step_usec;
    fixed_rate_acts();
  }
  else
  {
    period = minVariableRateActTimeUsec;
    variable_rate_act();
  }

  // Holds back frames closer than half a period: with a period of 10000 us, no draw within 5000 us
  // of the last. Fixed mode can return, because its next cycle acts only when a step is due.
  // Variable mode acts in each cycle it reaches, so it waits here instead.
  if (vgs_limit_fps && usec_since(last_draw_time) < period / 2)
  {
    if (minVariableRateActTimeUsec == 0)
    {
      cycle_clock.sleepMsec(0);
      return;
    }
    while (usec_since(last_draw_time) < period / 2)
      cycle_clock.sleepMsec(0);
  }

  if (vwc_can_draw_next_frame)
  {
    // Negative when the cycle is already late. If the hook refuses with 1999 us or less left, the
    // frame is given up at once; with more, the hook is asked a second time after 1 ms of sleep.
    int left = clamp_int(period - usec_since(last_wc_time));
    if (!vwc_can_draw_next_frame(vesta_frame_no, left))
    {
      if (left <= 1999)
        return;
      if (workcycleperf::debug_on)
        debug("== syncwait: %6d us", left);
      cycle_clock.sleepMsec(1);
      if (!vwc_can_draw_next_frame(vesta_frame_no, clamp_int(period - usec_since(last_wc_time))))
        return;
    }
  }

  // A full-screen program in the background has already run its acts at this point, but it does
  // not draw.
  if (!application_active && !vgs_windowed_d3d)
  {
    d3d::driver_command(d3d::DRV3D_COMMAND_PRESENT_UNDER_LOCK, nullptr, nullptr, nullptr);
    lastFrameTime = 1;
    call_frame_finished();
    return;
  }

  // Too few acts so far, so the frame waits for later cycles. The count starts over just before
  // the draw.
  if (fixedActPerfFrame > 0 && curFrameActs < fixedActPerfFrame)
    return;

  int64_t tp = workcycleperf::debug_on ? now() : 0;
  // The previous frame has to be out before a new one is drawn. On failure updatescr_done stays
  // false and the next cycle tries again.
  if (!present(true))
    return;

  if (workcycleperf::debug_on)
  {
    int frame = clamp_int(usec_since(ref_frame_start));
    debug("== present(1): dur=%6d us", clamp_int(usec_since(tp)));
    debug("frame end: %6d us, %.1ffps", frame, frame > 0 ? 1000000.0 / frame : 0.0);
  }
  workcycleperf::debug_on = perf_debug_req_on;
  if (workcycleperf::debug_on)
  {
    ref_frame_start = now();
    debug("frame start #%u, at %d ms", vesta_frame_no, get_time_msec());
  }

  nv_low_latency::start_render();
  // The delta has to be taken before last_draw_time moves, or it would be close to zero.
  int dt = clamp_int(usec_since(last_draw_time));
  last_draw_time = now();
  curFrameActs = 0;
  draw(dt, gametimeElapsed, true, true);
  gametimeElapsed = 0;
  if (workcycleperf::debug_on)
  {
    int t = clamp_int(usec_since(ref_frame_start));
    debug("== draw: endt=%6d us, dur=%6d us", t, t);
  }

  // From here on a frame is pending. The attempt below may fail; fixed_rate_acts() and the check
  // before the next draw repeat it.
  updatescr_done = false;
  present(nv_low_latency::get_sleep_mode() != nv_low_latency::LatencyMode::OFF);
  if (workcycleperf::debug_on)
    debug("== p(0): endt=%6d us", clamp_int(usec_since(ref_frame_start)));
}

void vesta_infinite_work_loop()
{
  // Time that passed before the loop, such as loading, is not turned into acts.
  vesta_reset_spent_work_time();
  for (;;)
    vesta_work_cycle();
}

// Draws outside the cycle with a game time of 0. It neither presents nor marks a frame as pending,
// so showing the result is up to the caller. The next draw delta counts from here.
void vesta_draw_scene_and_gui(bool before_draw, bool draw_gui)
{
  int dt = clamp_int(usec_since(last_draw_time));
  last_draw_time = now();
  draw(dt, 0.0f, before_draw, draw_gui);
}

void vesta_work_cycle_flush_pending_frame()
{
  if (updatescr_done || suppress_d3d_update)
    return;
  driver_lock();
  updatescr_done = d3d::update_screen(true);
  driver_unlock();
}

void vesta_work_cycle_clear_screen()
{
  if (hmd_driver)
  {
    hmd_driver->clearScreen();
    return;
  }
  d3d::begin_scene();
  d3d::set_render_target();
  d3d::clearview(1, E3DCOLOR(0), 0.0f, 0);
  d3d::end_scene();
}

void vesta_suppress_d3d_update(bool suppress) { suppress_d3d_update = suppress; }

bool vesta_enable_idle_priority(bool on)
{
  set_priority(on ? application_active : true);
  enable_idle_priority = on;
  return true;
}

int vesta_get_in_frame_time_usec() { return clamp_int(usec_since(last_draw_time)); }
void vesta_work_cycle_hmd_driver(IVestaHmdDriver *driver) { hmd_driver = driver; }

// Tells the old scene first and the new one second; each can refuse by selecting a different scene
// from its callback. Going from A to B, a call with A made inside A's sceneDeselected() leaves A
// current. Selecting the current scene again does nothing.
void vesta_select_game_scene(VestaGameScene *scene, bool keep_old_during_select)
{
  // A call from inside a scene callback only records its wish. The outer call compares that with
  // its own scene afterwards and takes a difference as a refusal.
  if (selecting_scene)
  {
    VES_ASSERTF(scene == game_scene || scene == tmp_next_game_scene, "old_scene=%p tmp_sel_game_scene=%p new_scene=%p",
      (void *)game_scene, (void *)tmp_next_game_scene, (void *)scene);
    tmp_next_game_scene = scene;
    return;
  }
  if (scene == game_scene)
    return;
  selecting_scene = true;
  tmp_next_game_scene = scene;
  // Its destructor ends the selection on each return, so a refused change does not leave later
  // calls stuck in the recording branch.
  struct Finish
  {
    ~Finish()
    {
      selecting_scene = false;
      tmp_next_game_scene = nullptr;
    }
  } finish;

  VestaGameScene *old = game_scene;
  if (old)
  {
    old->sceneDeselected(scene);
    if (tmp_next_game_scene != scene)
    {
      debug("VestaGameScene %p rejected change to %p", (void *)old, (void *)scene);
      return;
    }
  }
  game_scene = keep_old_during_select ? old : nullptr;
  if (scene)
    scene->sceneSelected(old);
  if (!scene || tmp_next_game_scene == scene)
  {
    game_scene = scene;
    return;
  }
  debug("VestaGameScene %p rejected change from %p", (void *)scene, (void *)game_scene);
  // The old scene has already been told that it is deselected, so when the new one refuses, it is
  // selected again with itself as the previous scene. Without keep_old_during_select game_scene is
  // null here and no scene stays current.
  if (game_scene)
    game_scene->sceneSelected(game_scene);
}

VestaGameScene *vesta_get_current_game_scene() { return game_scene; }

// Null brings the built-in renderer back. The result is the built-in renderer and not the one
// replaced; to restore that one later, fetch it first with
// vesta_get_current_game_scene_renderer().
IVestaGameSceneRenderer *vesta_set_game_scene_renderer(IVestaGameSceneRenderer *r)
{
  game_scene_renderer = r ? r : &default_renderer;
  return &default_renderer;
}
IVestaGameSceneRenderer *vesta_get_current_game_scene_renderer() { return game_scene_renderer; }

void workcycle_internal::default_on_swap_callback()
{
  const int64_t t_now = now();
  const int64_t d = t_now - last_swap_time;
  // A clock that went backwards counts as 0, and a gap too long for 32 bits as the largest value.
  const uint32_t t = d < 0 ? 0u : (d > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(d));
  last_swap_time = t_now;
  vesta_frame_no++;
  // Right after a reset, a gap of 1000 s or more is not taken as a frame: the after-frame hook and
  // the statistics are passed over.
  if (lastFrameTime < 0 && t > 999999999u)
    lastFrameTime = 0;
  else
  {
    if (vwc_hook_after_frame)
      vwc_hook_after_frame();
    swap_sum += t;
    const float fps = 1000000.0f / (t > 0 ? float(t) : 0.000001f);
    if (swap_sum > 1000000u)
    {
      // Averages over a little more than a second. With steady frames of 16667 us the 60th brings
      // swap_sum to 1000020, and a swap_count of 60 gives about 60 fps. The count restarts at 1
      // because the swap that closes a window does not reach the counting branch.
      last_fps = float(swap_count) * 1000000.0f / float(swap_sum);
      swap_sum = 0;
      swap_count = 1;
      min_frame_time = max_frame_time = t;
      min_fps = max_fps = fps;
    }
    else
    {
      swap_count++;
      if (t < min_frame_time)
      {
        min_frame_time = t;
        max_fps = fps;
      }
      else if (t > max_frame_time)
      {
        max_frame_time = t;
        min_fps = fps;
      }
    }
    lastFrameTime = clamp_int(t);
  }
  if (vwc_hook_before_frame)
    vwc_hook_before_frame();
  if (vwc_hook_ts_before_frame)
    vwc_hook_ts_before_frame();
  if (vwc_hook_fps_log)
    vwc_hook_fps_log(lastFrameTime);
}
