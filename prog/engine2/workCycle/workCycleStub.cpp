// Work-cycle, video and input start-up stand-ins: the video procedure opens the stand-in main window and
// marks the 3D driver up; a cycle pumps window events and delayed actions.
#include <workCycle/vestaJoystick.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>

#include <baseUtil/delayedAction.h>
#include <drv3d/d3dInitStub.h>
#include <kernel/restartProc.h>
#include <kernel/vestaLog.h>

#include <string>
#include <vector>

// Gives a program a main window, event handling and input drivers without a game loop. The
// vesta_init calls register restart procedures, and the video one opens the window in startup()
// and tells d3d_stub whether that worked. vesta_work_cycle() then pumps window events and runs
// delayed actions, with no acts and no drawing. The joystick drivers offer no connected device,
// and on-screen keyboard requests go to the provider registered last.
bool vgs_dont_use_cpu_in_background = false;
HumanInput::CompositeJoystickClassDriver *global_cls_composite_drv_joy = nullptr;
HumanInput::PointingSettings HumanInput::stg_pnt;

namespace
{
// Stored and read back only; the cycle here does not use it.
int actRate = 30;
HumanInput::ime_show_cb_t imeProvider = nullptr;

constexpr int STUB_WINDOW_WIDTH = 900;
constexpr int STUB_WINDOW_HEIGHT = 700;

struct VideoRestartProc final : SRestartProc
{
  // Kept in the object, so a later startup() opens the window with the same title.
  std::string title;
  VideoRestartProc() : SRestartProc(1, 100) {}
  const char *procname() override { return "video"; }
  void startup() override
  {
    bool up = workcycle_internal::stub_init_main_window(nullptr, STUB_WINDOW_WIDTH, STUB_WINDOW_HEIGHT, title.c_str());
    d3d_stub::set_inited(up);
  }
  void shutdown() override
  {
    // The driver is marked down before its window goes, the reverse of startup().
    d3d_stub::set_inited(false);
    workcycle_internal::stub_shutdown_main_window();
  }
};

struct DeviceRestartProc final : SRestartProc
{
  // The pointer is kept and not the text, so the name must live as long as the procedure. String
  // literals do.
  const char *name;
  DeviceRestartProc(const char *n) : SRestartProc(5, 100), name(n) {}
  const char *procname() override { return name; }
  void startup() override {}
  void shutdown() override {}
};

// No joystick devices: the composite's default joystick exists and stays disconnected.
struct NoJoystick final : IGenJoystick
{
  HumanInput::JoystickRawState state{};
  HumanInput::JoystickRawState &getRawState() override { return state; }
  IGenJoystickClient *getClient() const override { return nullptr; }
  bool isConnected() override { return false; }
};

struct EmptyJoystickDrv final : IGenJoystickClassDrv
{
  void acquireDevices() override {}
  // Deletes itself, so the object must have been made with new and must not be used afterwards.
  void destroy() override { delete this; }
  int getDeviceCount() const override { return 0; }
  IGenJoystick *getDevice(int) const override { return nullptr; }
};

struct CompositeJoystickDrv final : HumanInput::CompositeJoystickClassDriver
{
  std::vector<IGenJoystickClassDrv *> sources;
  NoJoystick composite;

  ~CompositeJoystickDrv()
  {
    // The composite owns the drivers it was given. Adding the same one twice would destroy it
    // twice.
    for (IGenJoystickClassDrv *d : sources)
      d->destroy();
  }
  bool addClassDrv(IGenJoystickClassDrv *drv, bool) override
  {
    if (!drv)
      return false;
    sources.push_back(drv);
    return true;
  }
  void acquireDevices() override {}
  void destroy() override
  {
    // Cleared first, so that the global does not go on pointing at a deleted object. A different
    // driver stored there is left alone.
    if (global_cls_composite_drv_joy == this)
      global_cls_composite_drv_joy = nullptr;
    delete this;
  }
  // Counts the placeholder joystick alone, however many sources were added.
  int getDeviceCount() const override { return 1; }
  IGenJoystick *getDevice(int idx) const override { return idx == 0 ? const_cast<NoJoystick *>(&composite) : nullptr; }
  IGenJoystick *getDefaultJoystick() override { return &composite; }
};
} // namespace

void vesta_set_game_act_rate(int rate) { actRate = rate; }
int vesta_get_game_act_rate() { return actRate; }

// One procedure each for the life of the process: the registry holds them, never owns them.
static VideoRestartProc videoProc;
static DeviceRestartProc keyboardProc("keyboard"), mouseProc("mouse");

void vesta_init_video(const char *, int, void *, const char *title, int, void *, const char *, int)
{
  // The text is copied, so the caller's string may go away after the call. The window itself opens
  // only when startup() runs.
  videoProc.title = title ? title : "";
  add_restart_proc(&videoProc);
}

void vesta_common_startup() { startup_game(RESTART_ALL); }
void vesta_init_keyboard_win() { add_restart_proc(&keyboardProc); }
void vesta_init_mouse_win() { add_restart_proc(&mouseProc); }
void vesta_reset_spent_work_time() {}

void vesta_work_cycle()
{
  workcycle_internal::idle_loop();
  perform_delayed_actions();
}

HumanInput::CompositeJoystickClassDriver *HumanInput::CompositeJoystickClassDriver::create()
{
  return new CompositeJoystickDrv;
}
IGenJoystickClassDrv *HumanInput::createSteamJoystickClassDriver(const char *) { return new EmptyJoystickDrv; }
IGenJoystickClassDrv *HumanInput::createJoystickClassDriver(bool, bool) { return new EmptyJoystickDrv; }

void HumanInput::reg_cb_show_ime_steam(ime_show_cb_t provider) { imeProvider = provider; }
bool HumanInput::showScreenKeyboard_IME(const DataBlock *options, ime_finish_cb_t finish, void *user)
{
  // Without a provider the answer is false and finish is not called.
  return imeProvider ? imeProvider(options, finish, user) : false;
}
bool HumanInput::isImeAvailable() { return imeProvider != nullptr; }
