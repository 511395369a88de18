/*
 * Reports code that runs too long, in three ways. A scoped timer logs when it is destroyed, a
 * polling thread checks a deadline that begin() sets and end() clears, and the watchdog thread
 * compares the time since the last watchdog_kick() with its thresholds. Watched code and watching
 * threads share plain time stamps, read and written atomically. A detected freeze ends in a fatal
 * error unless a flag forbids it.
 */
#include <baseUtil/watchdog.h>
#include <osApiWrappers/cpuJobs.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <kernel/stackHlp.h>

// Fields shared with the watching threads are plain values; relaxed atomics keep the reads whole.
#define RELAXED_LOAD(x)     __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define RELAXED_STORE(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELAXED)

static constexpr int LAG_TAG = vesta_log_tag("LAG ");

void default_lag_handler(const char *name, float ms) { logmessage(LAG_TAG, "WARNING: %s lag %.1fms", name, ms); }
void (*vgs_lag_handler)(const char *name, float ms) = &default_lag_handler;
volatile int vgs_last_suspend_at = 0;
volatile int vgs_last_resume_at = 0;

// --- ScopedLagTimer ---

ScopedLagTimer::ScopedLagTimer(const char *n, int threshold_ms) : threshold(threshold_ms), start(get_time_msec()), name(n) {}

ScopedLagTimer::~ScopedLagTimer()
{
  int elapsed = get_time_msec() - start;
  if (elapsed >= threshold)
    logmessage(LAG_TAG, "WARNING: %s lag timeout %dms", name, elapsed);
}

// --- LagTestThread ---

unsigned lag_test_affinity_mask()
{
  int cores = cpujobs::get_core_count();
  if (cores <= 2)
    return 0xFFFFFFFFu;
  // Below 8 cores bit 2 is cleared (0xB is 1011), from 8 up bits 2 and 3 are (0x3 is 0011). One or
  // two cores keep the full mask.
  return cores < 8 ? 0xFFFFFFFBu : 0xFFFFFFF3u;
}

// The priority has this constructed before ordinary global objects, so their constructors can
// already use it.
LagTestThread lag_test_thread __attribute__((init_priority(110)));

LagTestThread::LagTestThread(const char *n, uint64_t stack, int prio) : VeThread(n, stack, prio) {}

void LagTestThread::begin(int timeout_ms, bool dump_callstacks)
{
  int now = get_time_msec();
  RELAXED_STORE(startT, now);
  RELAXED_STORE(dumpCallstacks, dump_callstacks);
  RELAXED_STORE(deadlineT, now + timeout_ms);
  // The thread starts on first use and then stays, polling between measurements too.
  if (!isThreadStarted() && start())
    setAffinity(lag_test_affinity_mask());
}

int LagTestThread::end(bool log)
{
  int elapsed = get_time_msec() - RELAXED_LOAD(startT);
  RELAXED_STORE(deadlineT, -1);
  RELAXED_STORE(startT, -1);
  if (elapsed > 1 && log)
    debug("Lag: %dms", elapsed);
  return elapsed;
}

void LagTestThread::execute()
{
  // Polls once a millisecond and ends when asked to, so that the thread can be stopped and joined.
  while (!isTerminating())
  {
    int dl = RELAXED_LOAD(deadlineT);
    int now = get_time_msec();
    if (dl > 0 && now > dl)
    {
      if (RELAXED_LOAD(dumpCallstacks))
        dump_all_thread_callstacks();
      debug("Lag TIMEOUT: %dms", now - RELAXED_LOAD(startT));
      // Gives one report per begin(): a deadline of -1 fails the dl > 0 test until a new one is
      // set.
      RELAXED_STORE(deadlineT, -1);
    }
    sleep_msec(1);
  }
}

// --- WatchDogThread ---

WatchDogThread *watchdog_thread = nullptr;

WatchDogThread::WatchDogThread(const WatchdogConfig *c) : VeThread("WatchDogThread", 128 << 10, 0)
{
  if (c)
    cfg = *c;
  // Zero means the default here, whereas a zero threshold set later through watchdog_set_option()
  // pauses the check.
  if (!cfg.triggering_threshold_ms)
    cfg.triggering_threshold_ms = WATCHDOG_DEFAULT_THRESHOLD_MS;
  if (!cfg.callstacks_threshold_ms)
    cfg.callstacks_threshold_ms = WATCHDOG_DEFAULT_CALLSTACKS_THRESHOLD_MS;
  if (!cfg.sleep_time_ms)
    cfg.sleep_time_ms = WATCHDOG_DEFAULT_QUANT_MS;
  os_event_create(&wakeEvent, "watchdog");
  RELAXED_STORE(lastKick, get_time_msec());
}

WatchDogThread::~WatchDogThread()
{
  // The body uses the event: it must have ended before the event goes.
  if (isThreadStarted())
    terminate(true, -1, &wakeEvent);
  os_event_destroy(&wakeEvent);
}

void WatchDogThread::execute()
{
  RELAXED_STORE(lastKick, get_time_msec());
  for (;;)
  {
    // Waiting on the event rather than sleeping lets termination cut the pause short.
    int ret = os_event_wait(&wakeEvent, __atomic_load_n(&cfg.sleep_time_ms, __ATOMIC_RELAXED));
    VES_ASSERTF(ret == OS_WAIT_OK || ret == OS_WAIT_TIMEOUTED, "%d", ret);
    if (isTerminating())
      return;

    int now = get_time_msec();
    uint32_t flags = cfg.flags;
    int threshold = (int)__atomic_load_n(&cfg.triggering_threshold_ms, __ATOMIC_RELAXED);
    int kick = RELAXED_LOAD(lastKick);
    // Time spent in any of these states must not count, so the kick time is moved up to `now`. A
    // kick can also land between the two reads above, and being newer than `now` it would make the
    // elapsed time negative.
    if ((flags & WATCHDOG_FLAG_DISABLE) || threshold == 0 || g_debug_is_in_fatal ||
        (!(flags & WATCHDOG_FLAG_WATCH_UNDER_DEBUGGER) && is_debugger_present()) || (cfg.callback && cfg.callback()) ||
        kick > now)
    {
      RELAXED_STORE(lastKick, now);
      continue;
    }

    int elapsed = now - kick;
    int limit = threshold + ((flags & WATCHDOG_FLAG_ADD_SWAP_TIME) ? RELAXED_LOAD(swapTime) : 0);
    bool freeze = false;
    // There are two stages: with a callstack threshold of 10000 and a limit of 60000, 12000 ms of
    // silence logs the watched thread's stack on each wake, while 60000 dumps all stacks and
    // counts as a freeze.
    if (elapsed > (int)__atomic_load_n(&cfg.callstacks_threshold_ms, __ATOMIC_RELAXED))
    {
      int susp = RELAXED_LOAD(vgs_last_suspend_at), res = RELAXED_LOAD(vgs_last_resume_at);
      // Matches a suspend with no later resume, or a resume under 5 seconds ago: suspended at
      // 1000, resumed at 61000 and now 63000 gives 2000 <= 4999, so the gap is forgiven.
      if (susp && res && (res < susp || now - res <= 4999))
      {
        debug("WatchDogThread: system just resumed from sleep");
        RELAXED_STORE(lastKick, now);
        continue;
      }
      if (elapsed < limit)
      {
        logwarn("WatchDog: no kick in %d ms", elapsed);
        dump_thread_callstack(watchedThread);
        continue;
      }
      dump_all_thread_callstacks();
      freeze = true;
    }
    else
    {
      RELAXED_STORE(swapStart, 0);
      RELAXED_STORE(swapTime, 0);
      // True only when the limit is not above the callstack threshold; such a freeze is declared
      // without dumping stacks.
      freeze = elapsed >= limit;
    }

    if (freeze)
    {
      // With WATCHDOG_FLAG_DONT_TERMINATE the loop goes on, and the next report needs a whole new
      // period of silence.
      RELAXED_STORE(lastKick, now);
      logerr("Watchdog: freeze detected, timeout %d >= %d msec, quant = %d msec, swap = %d msec", elapsed, threshold,
        (int)cfg.sleep_time_ms, (int)RELAXED_LOAD(swapTime));
      flush_debug_file();
      sleep_msec(100);
      if (!(flags & WATCHDOG_FLAG_DONT_TERMINATE))
        VES_FATAL("Freeze detected");
    }
  }
}

void watchdog_init(const WatchdogConfig *cfg)
{
  VES_ASSERT_RETURN(!watchdog_thread);
  WatchDogThread *wd = new WatchDogThread(cfg);
  RELAXED_STORE(wd->lastKick, get_time_msec());
  watchdog_thread = wd;
  if (wd->start())
    wd->setAffinity(lag_test_affinity_mask());
}

void watchdog_shutdown()
{
  WatchDogThread *wd = watchdog_thread;
  if (!wd)
    return;
  wd->terminate(true, -1, &wd->wakeEvent);
  watchdog_thread = nullptr;
  delete wd;
}

void watchdog_kick()
{
  if (WatchDogThread *wd = watchdog_thread)
    RELAXED_STORE(wd->lastKick, get_time_msec());
}

int64_t watchdog_set_option(int option, int64_t value, int64_t quiet)
{
  WatchDogThread *wd = watchdog_thread;
  if (!wd)
    return -1;
  int64_t old;
  switch (option)
  {
    case WATCHDOG_OPTION_TRIG_THRESHOLD:
      old = wd->cfg.triggering_threshold_ms;
      __atomic_store_n(&wd->cfg.triggering_threshold_ms, uint32_t(value < 0 ? WATCHDOG_DEFAULT_THRESHOLD_MS : value),
        __ATOMIC_RELAXED);
      if (!quiet)
        debug("set watchdog threshold %lld ms", (long long)value);
      break;
    case WATCHDOG_OPTION_CALLSTACKS_THRESHOLD:
      old = wd->cfg.callstacks_threshold_ms;
      __atomic_store_n(&wd->cfg.callstacks_threshold_ms, uint32_t(value), __ATOMIC_RELAXED);
      if (!quiet)
        debug("set watchdog callstacks threshold %lld ms", (long long)value);
      break;
    default: return -1;
  }
  // The period restarts, so a lowered threshold is not held against silence from before the
  // change.
  RELAXED_STORE(wd->lastKick, get_time_msec());
  return old;
}
