// GPU identification and memory sizes, asked of the running driver through its command call.
#include <drv3d/d3dCommon.h>
#include <drv3d/timestampDriver.h>

#include <baseUtil/vestaString.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <stdio.h>
#include <string.h>

namespace
{
constexpr int DRIVER_COMMAND_GET_VENDOR = 34;
constexpr int DRIVER_COMMAND_GET_GPU_MEMORY = 76;

// The hook pointer can be unset, so it is tested before it is called; either failure counts as the
// driver being down.
bool driver_up() { return d3d::timestamp_hooks.isInited && d3d::timestamp_hooks.isInited(); }

// What the driver last answered. A vendor of -1 means there is no answer yet; any other value, 0
// included, ends the asking for good.
struct CachedGpu
{
  int vendor = -1;
  char desc[2048] = {};
  char lib[256] = {};
  uint32_t version[4] = {};
  VestaDateTime date = {};
};
CachedGpu cached_gpu;

void log_not_available() { debug("d3d: GPU memory size before driver init is not available on platform"); }
} // namespace

int d3d::guess_gpu_vendor(String *out_gpu_desc, uint32_t *out_drv_ver, VestaDateTime *out_drv_date, String *out_drv_lib)
{
  CachedGpu &c = cached_gpu;
  if (c.vendor == -1)
  {
    // Each new attempt starts from defaults, so text or version numbers from an attempt that ended
    // in -1 do not linger.
    c = CachedGpu();
    if (driver_up())
    {
      const char *vendorText = nullptr, *deviceText = nullptr;
      uint32_t *version = nullptr;
      c.vendor = d3d::driver_command(DRIVER_COMMAND_GET_VENDOR, &vendorText, &version, &deviceText);
      const int n = snprintf(c.desc, sizeof(c.desc), "%s [%s]", vendorText ? vendorText : "Unknown", deviceText ? deviceText : "None");
      // snprintf returns the length it wanted: a text of 2048 characters gives n = 2048, is cut to
      // 2047 and trips this check. The unsigned cast makes a negative error result trip it too.
      if ((unsigned)n >= (unsigned)sizeof(c.desc) &&
          vesta_assert_failed(false, __FILE__, __LINE__, __func__, "(unsigned)sprintf_result_len_ < (unsigned)sizeof(cached_gpu_desc)",
            nullptr))
        VES_DEBUG_BREAK();
      if (version)
        memcpy(c.version, version, sizeof(c.version));
    }
  }
  if (out_gpu_desc)
    *out_gpu_desc = c.desc[0] ? c.desc : "Unknown";
  if (out_drv_lib)
    *out_drv_lib = c.lib[0] ? c.lib : "Unknown";
  if (out_drv_ver)
    memcpy(out_drv_ver, c.version, sizeof(c.version));
  if (out_drv_date)
    *out_drv_date = c.date;
  // Callers get 0 for an unknown vendor while the cache keeps -1, so a call made before driver
  // start does not stop a later one from asking again.
  return c.vendor == -1 ? 0 : c.vendor;
}

unsigned d3d::get_dedicated_gpu_memory_size_kb()
{
  int total = 0, freeKb = 0, usedKb = 0;
  if (driver_up())
    total = d3d::driver_command(DRIVER_COMMAND_GET_GPU_MEMORY, &freeKb, &usedKb, nullptr);
  // A zero free size is logged like a missing reply, yet the total is still returned.
  if (total && freeKb)
    return (unsigned)total;
  log_not_available();
  return (unsigned)total;
}

unsigned d3d::get_free_dedicated_gpu_memory_size_kb()
{
  int total = 0, freeKb = 0, usedKb = 0;
  if (driver_up())
    total = d3d::driver_command(DRIVER_COMMAND_GET_GPU_MEMORY, &freeKb, &usedKb, nullptr);
  if (total && freeKb)
    return (unsigned)freeKb;
  log_not_available();
  return (unsigned)freeKb;
}
