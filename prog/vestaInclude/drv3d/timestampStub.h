#pragma once

// Stand-in timestamp device for programs and tests that run without the real 3D driver.
// It answers the timestamp commands of d3d::driver_command from a software GPU clock: each
// issued timestamp takes the clock value at the time of issue, and its result becomes available
// once the owner marks it complete (as a real GPU finishes work later than it is recorded).

#include <stdint.h>

namespace d3d_stub
{
struct TimestampConfig
{
  bool hasTimestamps = true;
  int64_t frequency = 1000000000; // ticks per second
  bool completeOnIssue = false;   // results available at once
};

// Installs the device into d3d::timestamp_hooks (replacing a previous stand-in) and resets its state.
void install_timestamp_device(const TimestampConfig &cfg = TimestampConfig());
// Removes the hooks and frees every query still alive.
void uninstall_timestamp_device();

// Software GPU clock read by the next timestamp writes.
void set_gpu_clock(uint64_t ticks);
void advance_gpu_clock(uint64_t ticks);
uint64_t get_gpu_clock();

// Timestamp writes are numbered from 0 in issue order since install; a query issued again gets a new number.
int issued_timestamp_count();
// Makes the result of one issued write (or of every write so far) available.
void complete_timestamp(int serial);
void complete_all_timestamps();

int live_query_count();
// Debug regions: current nesting depth, and the names opened so far (in order, joined by '|').
int event_depth();
const char *event_log();
} // namespace d3d_stub
