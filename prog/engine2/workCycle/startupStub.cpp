// Video and input start-up stand-ins: the video procedure starts and releases the 3D driver, whose render
// window is the main window; the input procedures make no drivers yet, and the Steam joystick driver finds no
// device.
#include <humanInput/hiJoyCreate.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>

#include <drv3d/d3dDriver.h>
#include <drv3d/d3dDriverInfo.h>
#include <kernel/restartProc.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <perfMon/microprofile.h>
#include <perfMon/timeIntervalProfiler.h>

// The driver calls it after every present.
extern void (*vgs_on_swap_callback)();

#include <new>
#include <string>
#include <vector>

namespace
{
// The driver makes the main window; a failed start is left for the caller to see through d3d::is_inited.
struct VideoRestartProc final : SRestartProc
{
  std::string title;
  VideoRestartProc() : SRestartProc(1, 100) {}
  const char *procname() override { return "video"; }
  void startup() override
  {
    workcycle_internal::window_initing = true;
    if (!d3d::init_driver())
      return;
    bool windowed = true; // the launcher's window is never full screen
    void *mainWnd = nullptr;
    if (!d3d::init_video(win32_get_instance(), &workcycle_internal::main_window_proc, windowed, "", 1, mainWnd, nullptr,
          nullptr, title.c_str(), nullptr))
    {
      logwarn("Error initializing video (%s)", d3d::get_last_error());
      return;
    }
    vgs_windowed_d3d = windowed;
    win32_set_main_wnd(mainWnd);
    vesta_idle_cycle(false);
    workcycle_internal::window_initing = false;
  }
  void shutdown() override
  {
    // The frame loop's profiler data goes with the video: nothing may hold it at exit.
    TimeIntervalProfiler::Shutdown();
    microprofile::shutdown();
    d3d::release_driver();
    win32_set_main_wnd(nullptr);
  }
};

struct DeviceRestartProc final : SRestartProc
{
  const char *name;
  DeviceRestartProc(const char *n) : SRestartProc(5, 100), name(n) {}
  const char *procname() override { return name; }
  void startup() override {}
  void shutdown() override {}
};

// A driver that finds no device.
struct NoDeviceJoystickDrv : HumanInput::IGenJoystickClassDrv
{
  void enable(bool on) override { HumanInput::stg_joy.enabled = on; }
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void refreshDeviceList() override {}
  int getDeviceCount() const override { return 0; }
  void updateDevices() override {}
  HumanInput::IGenJoystick *getDevice(int) const override { return nullptr; }
  HumanInput::IGenJoystick *getDeviceByUserId(unsigned short) const override { return nullptr; }
  bool isDeviceConfigChanged() const override { return false; }
  void useDefClient(HumanInput::IGenJoystickClient *) override {}
  HumanInput::IGenJoystick *getDefaultJoystick() override { return nullptr; }
  void setDefaultJoystick(HumanInput::IGenJoystick *) override {}
  void enableAutoDefaultJoystick(bool) override {}
  HumanInput::IGenJoystickClassDrv *setSecondaryClassDrv(HumanInput::IGenJoystickClassDrv *) override { return nullptr; }
};

struct EmptyJoystickDrv final : NoDeviceJoystickDrv
{
  void destroy() override { delete this; }
};

} // namespace

// One procedure each for the life of the process: the registry holds them, never owns them.
static VideoRestartProc videoProc;
static DeviceRestartProc keyboardProc("keyboard"), mouseProc("mouse");

void vesta_init_video(const char *, int, void *, const char *title, int, void *, const char *, int)
{
  videoProc.title = title ? title : "";
  vgs_on_swap_callback = &workcycle_internal::default_on_swap_callback;
  add_restart_proc(&videoProc);
}

void vesta_common_startup() { startup_game(RESTART_ALL); }
void vesta_init_keyboard_win() { add_restart_proc(&keyboardProc); }
void vesta_init_mouse_win() { add_restart_proc(&mouseProc); }

HumanInput::IGenJoystickClassDrv *HumanInput::createSteamJoystickClassDriver(const char *) { return new EmptyJoystickDrv; }
