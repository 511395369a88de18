#pragma once

#include <osApiWrappers/vestaThreads.h>
#include <osApiWrappers/event.h>
#include <stdint.h>

// Logs "WARNING: %s lag timeout %dms" under the tag "LAG " when the scope took at least the threshold.
class ScopedLagTimer
{
public:
  ScopedLagTimer(const char *name, int threshold_ms);
  ~ScopedLagTimer();

  ScopedLagTimer(const ScopedLagTimer &) = delete;
  ScopedLagTimer &operator=(const ScopedLagTimer &) = delete;

protected:
  int threshold;
  int start;
  const char *name;
};

// Watches a begin()/end() pair made by another thread and logs when end() does not come in time.
class LagTestThread : public VeThread
{
public:
  LagTestThread(const char *name = "LagTestThread", uint64_t stack = 64 << 10, int prio = 0);

  void execute() override;

  // Arms the deadline and starts the thread (if not running yet).
  void begin(int timeout_ms, bool dump_callstacks = false);
  // Disarms; returns the elapsed milliseconds.
  int end(bool log = true);

protected:
  int startT = -1;
  int deadlineT = -1;
  bool dumpCallstacks = false;
};

extern LagTestThread lag_test_thread;

// Affinity mask chosen from the job system's core count (no effect on this platform).
unsigned lag_test_affinity_mask();

enum
{
  WATCHDOG_FLAG_WATCH_UNDER_DEBUGGER = 2,
  WATCHDOG_FLAG_DISABLE = 4,
  WATCHDOG_FLAG_DONT_TERMINATE = 8,
  WATCHDOG_FLAG_ADD_SWAP_TIME = 0x10,
};

enum
{
  WATCHDOG_OPTION_TRIG_THRESHOLD = 0,
  WATCHDOG_OPTION_CALLSTACKS_THRESHOLD = 1,
};

static constexpr int WATCHDOG_DEFAULT_THRESHOLD_MS = 20000;
static constexpr int WATCHDOG_DEFAULT_CALLSTACKS_THRESHOLD_MS = 5000;
static constexpr int WATCHDOG_DEFAULT_QUANT_MS = 500;

struct WatchdogConfig
{
  bool (*callback)() = nullptr; // true skips the current check
  uint32_t flags = 0;
  uint32_t triggering_threshold_ms = 0;  // 0 means 20,000
  uint32_t callstacks_threshold_ms = 0;  // 0 means 5,000
  uint32_t sleep_time_ms = 0;            // polling interval; 0 means 500
};

// Expects watchdog_kick() regularly; when the kicks stop for too long it logs the freeze and ends the process.
class WatchDogThread : public VeThread
{
public:
  explicit WatchDogThread(const WatchdogConfig *cfg);
  ~WatchDogThread() override;

  void execute() override;

  WatchdogConfig cfg;
  int lastKick = 0;
  intptr_t watchedThread = -1;
  os_event_t wakeEvent;
  int64_t swapStart = 0;
  int swapTime = 0;
};

extern WatchDogThread *watchdog_thread;

void watchdog_init(const WatchdogConfig *cfg = nullptr);
void watchdog_shutdown();
void watchdog_kick();
// Returns the old value, or -1 without a watchdog or for an unknown option.
int64_t watchdog_set_option(int option, int64_t value, int64_t quiet = 0);

// Lag reports: (name, milliseconds); initially default_lag_handler, which logs under the tag "LAG ".
extern void (*vgs_lag_handler)(const char *name, float ms);
void default_lag_handler(const char *name, float ms);

// Times of the last system sleep and wake-up (ms); 0 unless a platform layer sets them.
extern volatile int vgs_last_suspend_at;
extern volatile int vgs_last_resume_at;
