#pragma once

// The slice of the 3D driver interface that GPU time labels use: timestamp queries through the
// driver's escape call, debug regions in the command stream and the running draw statistics.
//
// Engine rooms below the driver reach it through the hook table d3d::timestamp_hooks, which the
// driver fills in when it starts. With no driver installed every call is a harmless no-op that
// reports "no GPU timestamps".

#include <stdint.h>

// Running draw statistics of the driver: eleven 32-bit counters followed by one 64-bit counter.
struct DrawStatSingle
{
  static constexpr int COUNTERS = 11;
  uint32_t val[COUNTERS];
  uint64_t tri;

  // Every counter of a minus b (wrapping like the driver's own counters).
  static DrawStatSingle diff(const DrawStatSingle &a, const DrawStatSingle &b)
  {
    DrawStatSingle r;
    for (int i = 0; i < COUNTERS; i++)
      r.val[i] = a.val[i] - b.val[i];
    r.tri = a.tri - b.tri;
    return r;
  }
  bool operator==(const DrawStatSingle &o) const
  {
    for (int i = 0; i < COUNTERS; i++)
      if (val[i] != o.val[i])
        return false;
    return tri == o.tri;
  }
};

namespace Stat3D
{
// Running totals kept by the driver.
inline DrawStatSingle g_draw_stat = {};
} // namespace Stat3D

namespace d3d
{
enum
{
  DRV3D_COMMAND_RELEASE_QUERY = 6,   // p1: address of a query handle; releases it and clears the handle
  DRV3D_COMMAND_TIMESTAMPFREQ = 27,  // p1: int64_t* frequency in ticks per second; non-zero when timestamps exist
  DRV3D_COMMAND_TIMESTAMPISSUE = 28, // p1: address of a query handle; creates it when empty, records a timestamp write
  DRV3D_COMMAND_TIMESTAMPGET = 29,   // p1: query handle, p2: uint64_t* result; non-zero when the result is available
};

// Filled in by the driver at start-up; null members mean "no driver".
struct TimestampHooks
{
  int (*driverCommand)(int command, void *p1, void *p2, void *p3);
  void (*beginEvent)(const char *name);
  void (*endEvent)();
  // Set by the driver while it is created and initialised; stand-ins leave it null.
  bool (*isInited)();
};
inline TimestampHooks timestamp_hooks = {};

inline int driver_command(int command, void *p1, void *p2, void *p3)
{
  return timestamp_hooks.driverCommand ? timestamp_hooks.driverCommand(command, p1, p2, p3) : 0;
}
inline void beginEvent(const char *name)
{
  if (timestamp_hooks.beginEvent)
    timestamp_hooks.beginEvent(name);
}
inline void endEvent()
{
  if (timestamp_hooks.endEvent)
    timestamp_hooks.endEvent();
}
} // namespace d3d
