#pragma once
// The driver started once for a whole test program on Mesa's software Vulkan driver: immediate mode, a
// 64 x 64 back buffer, validation reported through the oracle. Public driver headers only, so rooms above
// the driver can start it too.
#include "gpuTestEnv.h"

#include <drv3d/d3dDriver.h>
#include <ioSys/dataBlock.h>
#include <startup/vestaSettings.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string>

namespace vesta_gpu_test
{
// The settings the programs start the driver with: validation reported through the assertion hook.
inline constexpr const char *IMMEDIATE_64_SETTINGS =
  "vulkan{debugLevel:i=2; allowAssertOnValidationFail:b=yes; layers{VK_LAYER_KHRONOS_validation:b=yes;} "
  "executionMode:t=\"immediate\";} video{resolution:t=\"64 x 64\";}";

// Null when an X display and the software driver are there, else why the test must be skipped. The
// software driver and the validation layer stay mapped until exit, so LeakSanitizer still sees the blocks
// their globals hold after the last instance goes.
inline const char *software_driver_unavailable()
{
  const char *d = getenv("DISPLAY");
  if (!d || !*d || !use_software_vulkan())
    return "needs an X display and the software Vulkan driver";
  for (const char *lib : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"})
    dlopen(lib, RTLD_NOW | RTLD_NODELETE);
  return nullptr;
}

// Starts in its constructor; `ok` tells whether it runs, `why` why not (a reason to skip or a failure).
struct StartedDriver
{
  ValidationOracle oracle;
  VestaSettingsBlkHolder holder;
  bool ok = false;
  std::string why;

  explicit StartedDriver(const char *title)
  {
    if (const char *missing = software_driver_unavailable())
    {
      why = missing;
      return;
    }
    const std::string text = IMMEDIATE_64_SETTINGS;
    DataBlock *s = get_settings_blk();
    s->clearData();
    s->loadText(text.c_str(), (int)text.size());
    if (!d3d::init_driver())
    {
      why = "init_driver";
      return;
    }
    bool windowed = true;
    void *wnd = nullptr;
    if (!d3d::init_video(nullptr, &wnd_proc, windowed, "vesta", 0, wnd, nullptr, nullptr, title, nullptr))
    {
      why = std::string("init_video: ") + d3d::get_last_error();
      return;
    }
    ok = true;
  }
  ~StartedDriver()
  {
    if (ok)
      d3d::release_driver();
  }
  StartedDriver(const StartedDriver &) = delete;
  StartedDriver &operator=(const StartedDriver &) = delete;

  static long wnd_proc(void *, unsigned, unsigned long, long) { return 0; }
};
} // namespace vesta_gpu_test
