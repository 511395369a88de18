#pragma once

// The work cycle: one call of vesta_work_cycle is one frame (window events, delayed work, acts at a fixed or
// variable rate, the current game scene's act and draw, the present). Also the video and input start-up as
// the application calls them. Everything here belongs to the main thread.

#include <stdint.h>

class DataBlock;

// A game scene: acts once per act, draws through the scene renderer while a frame is drawn.
class VestaGameScene
{
public:
  virtual ~VestaGameScene() {}
  virtual void actScene() = 0;
  virtual void drawScene() = 0;
  // Before each drawn frame, outside the driver's begin/end of the scene.
  virtual void beforeDrawScene(int /*realtime_elapsed_usec*/, float /*gametime_elapsed_sec*/) {}
  // The scene became current / another one is about to. Selecting this scene again from either refuses
  // the change.
  virtual void sceneSelected(VestaGameScene * /*prev_scene*/) {}
  virtual void sceneDeselected(VestaGameScene * /*new_scene*/) {}
};

class IVestaGameSceneRenderer
{
public:
  virtual void render(VestaGameScene &scene) = 0;
};

// Calls the scene's drawScene.
class DefaultVestaGameSceneRenderer : public IVestaGameSceneRenderer
{
public:
  void render(VestaGameScene &scene) override { scene.drawScene(); }
};

// The optional GUI manager the cycle drives (nothing in this program installs one).
class IVestaGuiManager
{
public:
  virtual void act() = 0;
  virtual void beforeRender(int dt_usec) = 0;
  virtual void draw(int dt_usec) = 0;
  virtual void getDrawFlags(bool &draw_scene, bool &clear_screen) = 0;
  virtual bool canClose() = 0;
  virtual bool canActScene() = 0;
  virtual void drawFps(float min_fps, float max_fps, float last_fps) = 0;
};

// The head-mounted-display driver: clears the screen and takes over the GUI pass when set.
class IVestaHmdDriver
{
public:
  virtual void clearScreen() = 0;
  virtual void presentToDevice() = 0;
};

// One iteration of the frame loop.
void vesta_work_cycle();
// vesta_reset_spent_work_time, then the cycle forever.
[[noreturn]] void vesta_infinite_work_loop();
// Restarts the act clock: no act that was due is run afterwards.
void vesta_reset_spent_work_time();
// Regular idle actions, then (unless regular_actions_only) the window event pump.
void vesta_idle_cycle(bool regular_actions_only);
// Draws one frame with game time 0, without acting and without presenting.
void vesta_draw_scene_and_gui(bool before_draw, bool draw_gui);
// Presents a drawn frame that is still pending, waiting for it.
void vesta_work_cycle_flush_pending_frame();
void vesta_work_cycle_clear_screen();
void vesta_suppress_d3d_update(bool suppress);
bool vesta_enable_idle_priority(bool on);
// Microseconds since the last draw started.
int vesta_get_in_frame_time_usec();
void vesta_work_cycle_hmd_driver(IVestaHmdDriver *driver);

// Acts per second, 1..10000; a negative rate -N selects the variable rate aiming at N frames per second.
// 0 and rates above 10000 are fatal.
void vesta_set_game_act_rate(int rate);
// -N in variable mode, else the fixed rate.
int vesta_get_game_act_rate();

// Makes scene current (null: none). keep_old_during_select leaves the old scene current while the new one
// hears sceneSelected.
void vesta_select_game_scene(VestaGameScene *scene, bool keep_old_during_select = false);
VestaGameScene *vesta_get_current_game_scene();
// Installs r (null: the default renderer); returns the default renderer.
IVestaGameSceneRenderer *vesta_set_game_scene_renderer(IVestaGameSceneRenderer *r);
IVestaGameSceneRenderer *vesta_get_current_game_scene_renderer();

extern uint32_t vesta_frame_id;     // incremented at the start of every iteration
extern int vesta_workcycle_depth;   // nesting of vesta_work_cycle
extern int vesta_game_act_rate;     // acts per second (variable mode: of the last act)
extern int vesta_game_time_step_usec;
extern float vesta_game_act_time;   // seconds of one act
extern float vesta_game_time_scale; // applied to act time when game time is accumulated
extern bool vesta_game_act_time_limited; // variable mode caps one act at 100 ms

extern bool updatescr_done;      // the last drawn frame has been presented
extern bool suppress_d3d_update; // presents are skipped and count as done
extern bool vgs_windowed_d3d;
// When true the cycle sleeps instead of drawing while a full-screen window is in the background.
extern bool vgs_dont_use_cpu_in_background;
extern bool vgs_limit_fps;
extern bool vgs_draw_fps;
extern bool vwc_alloc_perform_delayed_actions;
extern bool vwc_alloc_perform_delayed_actions_in_internal_winloop;
extern bool perf_debug_req_on;
extern float last_fps, min_fps, max_fps;
extern bool grs_draw_wire;

// Hooks, null unless the embedding program sets them.
extern void (*vgs_on_vesta_cycle_start)();
extern bool (*vwc_can_draw_next_frame)(unsigned frame_no, int usec_left);
extern void (*vwc_hook_after_frame)();
extern void (*vwc_hook_before_frame)();
extern void (*vwc_hook_ts_before_frame)();
extern void (*vwc_hook_fps_log)(int frame_usec);
extern IVestaGuiManager *vesta_gui_manager;

namespace workcycle_internal
{
extern int minVariableRateActTimeUsec; // 0: fixed rate; else the frame period aimed at
extern int fixedActPerfFrame;          // acts required per drawn frame (0: none)
extern int curFrameActs;
extern float gametimeElapsed;
extern int lastFrameTime; // -1 right after a reset of the clocks
extern bool application_active;
extern bool window_initing; // true until the video start-up has finished
extern int inInternalWinLoop;
extern bool enable_idle_priority;
extern IVestaGameSceneRenderer *game_scene_renderer;
// The frame statistics; the video start-up installs it as the driver's swap callback.
void default_on_swap_callback();
void set_priority(bool foreground);
} // namespace workcycle_internal

namespace workcycleperf
{
extern bool debug_on;
void enable_debug(bool on);
} // namespace workcycleperf

// Registers the video restart procedure (flags 1, priority 100) that opens the window and the 3D driver.
void vesta_init_video(const char *wnd_class_name, int ncmdshow, void *icon, const char *title, int flags, void *wnd_proc,
  const char *settings_name, int reserved);
void vesta_common_startup();
void vesta_init_keyboard_win();
void vesta_init_mouse_win();

