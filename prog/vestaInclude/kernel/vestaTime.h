#pragma once

// Reference clock: signed 64-bit counts of 10 ns of the monotonic clock.

#include <stdint.h>

struct VestaDateTime
{
  uint16_t year;   // full year
  uint16_t month;  // 1..12
  uint16_t day;    // day of month
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t microsecond;
};

extern "C"
{
  // The first call records the start-up time; later calls do nothing. The pointer is ignored.
  void measure_cpu_freq(int *ignored = nullptr);
  int64_t ref_time_ticks();
  int64_t rel_ref_time_ticks(int64_t ref, int usec);
  int64_t ref_time_delta_to_usec(int64_t ref_delta);
  // Microseconds since the given reference ticks.
  int get_time_usec(int64_t ref);
  // Milliseconds since start-up.
  int get_time_msec();
  // Milliseconds since 1970 (local wall clock) of a get_time_msec() value.
  int64_t time_msec_to_localtime(int64_t msec);
  // 0 on success, -1 for a null pointer, errno (or -1) when the clock fails.
  int get_local_time(VestaDateTime *out);
  // 0 yields the processor.
  void sleep_msec(int ms);
}

extern uint32_t profiler_ticks_to_us;
// Sets profiler_ticks_to_us on its first call.
void init_profile_timer();
// Receives the clock's warnings (level 2); the log fills it in at start-up, so that the clock,
// which the log itself uses, calls nothing above it. Null: the warning is dropped.
extern void (*vgs_on_time_warning)(const char *text);
