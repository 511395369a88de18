// Video start-up and the restart procedures of the window, the 3D driver, the keyboard and the mouse.
#include "initVideo.h"

#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>

#include <3d/texMetaData.h>
#include <3d/ves_textureIDHolder.h>
#include <consoleProc/vrDevice.h>
#include <coreUtil/initOnDemand.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/driverDesc.h>
#include <humanInput/hiKeyboard.h>
#include <humanInput/hiMouse.h>
#include <ioSys/dataBlock.h>
#include <kernel/restartProc.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <perfMon/microprofile.h>
#include <perfMon/timeIntervalProfiler.h>

#include <string.h>
#include <strings.h>

// The driver calls it after every present.
extern void (*vgs_on_swap_callback)();

float visibility_range_multiplier = 1.0f;

bool MyD3dInitCB::validate_desc(Driver3dDesc &desc) const { return (desc.word(1) & 0x20000101u) != 0; }

// Equal when both or neither have the bit, so such a pair is not ranked here.
int MyD3dInitCB::compare_desc(Driver3dDesc &a, Driver3dDesc &b) const
{
  const bool ha = (a.word(1) & 0x4000000u) != 0, hb = (b.word(1) & 0x4000000u) != 0;
  if (ha && !hb)
    return -1;
  if (hb && !ha)
    return 1;
  return 0;
}

// Compares each offer with the best so far and returns whether it took its place; start_zbuf_enum
// must clear the pair before a new enumeration. From 0 bits, an offer of 32 is taken, then 16
// replaces it, then 24 is refused. Another 16-bit offer wins only with a higher format number.
bool MyD3dInitCB::zbuf_enum(int format, int bits)
{
  bool take = false;
  // Until something deeper than 7 bits is found, the deeper offer wins; afterwards a shallower one
  // wins if it stays above 7.
  if (bestBits <= 7)
    take = bits > bestBits;
  else
    take = bits < bestBits && bits > 7;
  if (!take && bits == bestBits)
    take = format > bestFormat;
  if (take)
    bestFormat = format, bestBits = bits;
  return take;
}

char *MyD3dInitCB::desired_renderer_instance_extensions() const
{
  // A null field leaves the answer to the base class.
  return instanceExtensions ? instanceExtensions : Driver3dInitCallback::desired_renderer_instance_extensions();
}
char *MyD3dInitCB::desired_renderer_device_extensions() const
{
  return deviceExtensions ? deviceExtensions : Driver3dInitCallback::desired_renderer_device_extensions();
}

namespace
{
// Returns a reference that callers can use without a check: a null root or an absent block gives
// the shared empty block, from which the getters return their defaults. It is static so that the
// reference stays valid after the return.
const DataBlock &sub_block(const DataBlock *root, const char *name)
{
  static const DataBlock empty;
  const DataBlock *b = root ? root->getBlockByName(root->getNameId(name)) : nullptr;
  return b ? *b : empty;
}

// Fatal, or logged with the same origin when the application wants to see the failure itself.
template <class... A>
void init_failure(bool fatal, const char *file, int line, const char *fmt, const A &...a)
{
  if (fatal)
    vesta_fatal_typed(file, line, true, fmt, a...);
  else
  {
    __log_set_ctx(file, line, LOGLEVEL_ERR, true);
    logerr(fmt, a...);
  }
}

void apply_display_settings(const DataBlock &video, const DataBlock &graphics)
{
  // The graphics block wins over the video block, and 1 is used when neither has a gamma.
  set_gamma(graphics.getReal("gamma", video.getReal("gamma", 1.0f)));
  vgs_tex_anisotropy = graphics.getInt("anisotropy", -1);
  // An integer that is absent or not positive leads to a second read of the same name as a real,
  // cut to an integer: 2.5 gives 2, and no value at all gives 1.
  if (vgs_tex_anisotropy <= 0)
    vgs_tex_anisotropy = int(graphics.getReal("anisotropy", 1.0f));
  if (const char *q = graphics.getStr("texquality", nullptr))
  {
    // The position in the list is the stored quality, so "low" in any letter case gives 2. An
    // unknown word leaves vgs_tex_quality as it was.
    static const char *const names[] = {"high", "medium", "low", "ultralow"};
    for (int i = 0; i < 4; i++)
      if (strcasecmp(q, names[i]) == 0)
        vgs_tex_quality = i;
  }
  // The current value is the default, so a start without this setting keeps the multiplier already
  // in force.
  visibility_range_multiplier = graphics.getReal("vis_range_mul", visibility_range_multiplier);
}

// Draws and presents one frame outside the frame loop, with zero elapsed time and no act. Without
// a scene the target is cleared to dark grey. end_scene is called even after a failed begin_scene,
// but nothing is presented then.
void show_first_frame()
{
  VestaGameScene *scene = vesta_get_current_game_scene();
  if (scene)
    scene->beforeDrawScene(0, 0.0f);
  if (d3d::begin_scene())
  {
    if (scene)
      scene->drawScene();
    else
      d3d::clearview(CLEAR_TARGET | CLEAR_ZBUFFER | CLEAR_STENCIL, E3DCOLOR(0x404040), 1.0f, 0);
    d3d::end_scene();
    d3d::update_screen(true);
  }
  else
    d3d::end_scene();
}

// Holds the arguments of vesta_init_video until startup_game runs startup. Only the pointers are
// kept, and startup reads them on every run, so the strings and the icon must stay valid for as
// long as the video can be restarted.
struct VideoRestartProc final : SRestartProc
{
  const char *windowClass = nullptr;
  const char *title = nullptr;
  const char *vrAppName = nullptr;
  int showCommand = 0;
  void *icon = nullptr;
  int windowedMode = 1; // negative: from the settings, 0 full screen, positive windowed
  void *passthrough = nullptr;
  int vrAppVersion = 0;

  VideoRestartProc() : SRestartProc(1, 100) {}
  const char *procname() override { return "video"; }
  void startup() override
  {
    // Raised before the driver makes the window and lowered only as the last step of a successful
    // start.
    workcycle_internal::window_initing = true;
    const DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
    const DataBlock &video = sub_block(settings, "video");
    const DataBlock &graphics = sub_block(settings, "graphics");
    const DataBlock &workcycle = sub_block(settings, "workcycle");
    const bool fatal = video.getBool("fatalOnInitFailure", true);

    // Zero or an absent value keeps the current rate. A positive value is acts per second; a
    // negative one selects the variable rate, so -30 aims at 30 frames per second. This must
    // precede the check of fixed_act_per_frame, because setting the rate also sets
    // minVariableRateActTimeUsec.
    if (const int rate = workcycle.getInt("act_rate", 0))
    {
      vesta_set_game_act_rate(rate);
      if (rate > 0)
        debug("workcycle setup: %d acts/sec", rate);
      else
        debug("workcycle setup: variable act rate, target %d frames/sec", -rate);
    }
    workcycle_internal::fixedActPerfFrame = workcycle.getInt("fixed_act_per_frame", 0);
    if (workcycle_internal::fixedActPerfFrame)
    {
      // Nonzero only at a variable rate, where a fixed number of acts per frame falls back to 1.
      if (workcycle_internal::minVariableRateActTimeUsec)
      {
        logerr("workcycle setup: fixed_act_per_frame is incompatible with variable act rate");
        workcycle_internal::fixedActPerfFrame = 1;
      }
      debug("workcycle setup: fixed %d acts/frame", workcycle_internal::fixedActPerfFrame);
      workcycle_internal::curFrameActs = 0;
    }
    vgs_limit_fps = graphics.getBool("limitfps", false);
    // With a negative windowedMode, a mode other than "fullscreen" means a window, and an absent
    // mode means full screen. Otherwise the caller's argument decides and the setting is ignored.
    vgs_windowed_d3d =
      windowedMode < 0 ? strcmp(video.getStr("mode", "fullscreen"), "fullscreen") != 0 : windowedMode != 0;

    if (!d3d::init_driver())
    {
      init_failure(fatal, __FILE__, __LINE__, "Error initializing 3D driver:\n%s", d3d::get_last_error());
      return;
    }

    MyD3dInitCB cb;
    if (sub_block(settings, "gameplay").getBool("enableVR", false))
    {
      // No VR device in this build: the instance stays null and the callback keeps its zeros.
      struct
      {
        const char *name;
        int version;
      } app = {vrAppName ? vrAppName : "", vrAppVersion};
      VRDevice::create(VRDevice::Default, &app);
    }

    // Null on entry; init_video fills it in, and it becomes the process's main window before the
    // first frame is drawn.
    void *mainWnd = nullptr;
    if (!d3d::init_video(win32_get_instance(), &workcycle_internal::main_window_proc, vgs_windowed_d3d,
          windowClass, showCommand, mainWnd, mainWnd, icon, title, &cb, passthrough))
    {
      init_failure(fatal, __FILE__, __LINE__, "Error initializing video (%s):\n%s", d3d::get_driver_name(),
        d3d::get_last_error());
      return;
    }
    win32_set_main_wnd(mainWnd);

    show_first_frame();
    vesta_idle_cycle(false);
    apply_display_settings(video, graphics);
    workcycle_internal::window_initing = false;
  }
  void shutdown() override
  {
    // The frame loop's profiler data goes with the video: nothing may hold it at exit.
    TimeIntervalProfiler::Shutdown();
    microprofile::shutdown();
    VRDevice::deleteInstance();
    d3d::release_driver();
    // The window came from the driver, so its handle is forgotten once the driver is released.
    win32_set_main_wnd(nullptr);
  }
};

// Does nothing without a mouse driver or a first device, so it can run whether or not the mouse
// procedure has started.
void clip_to_screen()
{
  HumanInput::IGenPointing *dev = global_cls_drv_pnt ? global_cls_drv_pnt->getDevice(0) : nullptr;
  if (!dev)
    return;
  int w = 0, h = 0;
  d3d::get_screen_size(w, h);
  dev->setClipRect(0, 0, w, h);
}

// The flags 5 are 1 and 4, and the video procedure has 1. A restart with 1 therefore renews the
// video, keyboard and mouse together, while one with 4 renews the input drivers and leaves the
// video alone.
struct KeybRestartProcWnd final : SRestartProc
{
  KeybRestartProcWnd() : SRestartProc(5, 100) {}
  const char *procname() override { return "keyboard@WindMsg"; }
  void startup() override { global_cls_drv_kbd = HumanInput::createWinKeyboardClassDriver(); }
  void shutdown() override
  {
    if (global_cls_drv_kbd)
      global_cls_drv_kbd->destroy();
    // Cleared after destroy so that no user of the global, and no second shutdown, reaches the
    // destroyed driver.
    global_cls_drv_kbd = nullptr;
  }
};

struct MouseRestartProcWnd final : SRestartProc
{
  MouseRestartProcWnd() : SRestartProc(5, 100) {}
  const char *procname() override { return "mouse@Windows"; }
  void startup() override
  {
    global_cls_drv_pnt = HumanInput::createWinMouseClassDriver();
    // A new driver needs its clip set again, and this has to follow the assignment because
    // clip_to_screen reads the global.
    clip_to_screen();
  }
  void shutdown() override
  {
    if (global_cls_drv_pnt)
      global_cls_drv_pnt->destroy();
    global_cls_drv_pnt = nullptr;
  }
};

// Shares no flag with the others: restarts with 0x100 or 0x200 re-apply the clip without new drivers.
struct MouseRestartModeProcWnd final : SRestartProc
{
  MouseRestartModeProcWnd() : SRestartProc(0x300, 100) {}
  const char *procname() override { return "mouseMode@Windows"; }
  void startup() override { clip_to_screen(); }
  void shutdown() override {}
};

InitOnDemand<VideoRestartProc> video_proc;
InitOnDemand<KeybRestartProcWnd> keyboard_proc;
InitOnDemand<MouseRestartProcWnd> mouse_proc;
InitOnDemand<MouseRestartModeProcWnd> mouse_mode_proc;
} // namespace

// Only stores the arguments and registers the procedure; no window or driver exists until
// vesta_common_startup. A later call overwrites the stored arguments, which take effect at the
// next start of the video.
void vesta_init_video(const char *window_class, int show_command, void *icon, const char *title, int windowed_mode,
  void *passthrough, const char *vr_app_name, int vr_app_version)
{
  VideoRestartProc *p = video_proc.demandInit();
  p->windowClass = window_class;
  p->title = title;
  p->vrAppName = vr_app_name;
  p->showCommand = show_command;
  p->icon = icon;
  p->windowedMode = windowed_mode;
  p->passthrough = passthrough;
  p->vrAppVersion = vr_app_version;
  vgs_on_swap_callback = &workcycle_internal::default_on_swap_callback;
  add_restart_proc(p);
}

// Call it after the vesta_init functions: it starts the procedures registered by then.
void vesta_common_startup()
{
  workcycle_internal::set_priority(true);
  startup_game(RESTART_ALL);
}

void vesta_init_keyboard_win() { add_restart_proc(keyboard_proc.demandInit()); }

void vesta_init_mouse_win()
{
  add_restart_proc(mouse_proc.demandInit());
  add_restart_proc(mouse_mode_proc.demandInit());
}
