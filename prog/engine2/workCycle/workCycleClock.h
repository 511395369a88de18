#pragma once
// The work cycle's clock: 64-bit microseconds of the monotonic clock, and the sleeps the cycle makes. Tests
// put a clock of their own in its place.
#include <stdint.h>

namespace workcycle_internal
{
struct Clock
{
  int64_t (*nowUsec)();
  void (*sleepMsec)(int ms); // 0 yields
};
extern Clock cycle_clock;
// The default clock.
extern const Clock system_clock;
} // namespace workcycle_internal
