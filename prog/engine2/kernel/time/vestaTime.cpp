#include <kernel/vestaTime.h>
#include <osApiWrappers/lockProfiler.h>

#include <errno.h>
#include <sched.h>
#include <time.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

static int64_t startup_ref_time = 0;
static int64_t startup_localtime_usec = 0; // 10 ns units since 1970, local wall clock
static bool measured = false;

uint32_t profiler_ticks_to_us = 0;

static inline int64_t mono_ticks()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 100000000 + ts.tv_nsec / 10;
}

extern "C" void measure_cpu_freq(int *)
{
  if (measured)
    return;
  startup_ref_time = mono_ticks();
  tzset();
  timespec rt;
  clock_gettime(CLOCK_REALTIME, &rt);
  startup_localtime_usec = (int64_t(rt.tv_sec) - timezone) * 100000000 + rt.tv_nsec / 10;
  measured = true;
}

extern "C" int64_t ref_time_ticks() { return mono_ticks(); }
extern "C" int64_t rel_ref_time_ticks(int64_t ref, int usec) { return ref + int64_t(usec) * 100; }
extern "C" int64_t ref_time_delta_to_usec(int64_t ref_delta) { return ref_delta / 100; }
extern "C" int get_time_usec(int64_t ref) { return int((mono_ticks() - ref) / 100); }
extern "C" int get_time_msec() { return int((mono_ticks() - startup_ref_time) / 100000); }
extern "C" int64_t time_msec_to_localtime(int64_t msec) { return msec + startup_localtime_usec / 100000; }

extern "C" int get_local_time(VestaDateTime *out)
{
  if (!out)
    return -1;
  errno = 0;
  time_t t = time(nullptr);
  tm lt;
  if (t == (time_t)-1 || !localtime_r(&t, &lt))
    return errno ? errno : -1;
  out->year = uint16_t(lt.tm_year + 1900);
  out->month = uint16_t(lt.tm_mon + 1);
  out->day = uint16_t(lt.tm_mday);
  out->hour = uint16_t(lt.tm_hour);
  out->minute = uint16_t(lt.tm_min);
  out->second = uint16_t(lt.tm_sec);
  out->microsecond = 0;
  return 0;
}

extern "C" void sleep_msec(int ms)
{
  void (*reg)(const char *, int, uint32_t) = vesta_profiler_reg_lock_time;
  int64_t t0 = reg ? mono_ticks() : 0;
  if (ms <= 0)
    sched_yield();
  else
  {
    timespec req = {ms / 1000, long(ms % 1000) * 1000000L}, rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR)
      req = rem;
  }
  if (reg)
    reg(nullptr, VES_LOCK_KIND_SLEEP, uint32_t((mono_ticks() - t0) / 100));
}

#if defined(__x86_64__) || defined(__i386__)
static uint32_t tsc_khz_from_cpuid()
{
  unsigned eax, ebx, ecx, edx;
  unsigned max_basic = __get_cpuid_max(0, nullptr);
  if (max_basic < 0x15)
    return 0;
  __cpuid_count(0x15, 0, eax, ebx, ecx, edx);
  if (!eax || !ebx)
    return 0;
  if (ecx >= 1000)
    return uint32_t(uint64_t(ecx / 1000) * ebx / eax);
  if (max_basic >= 0x16)
  {
    __cpuid_count(0x16, 0, eax, ebx, ecx, edx);
    return (eax & 0xFFFF) * 1000;
  }
  return 0;
}
#endif

void (*vgs_on_time_warning)(const char *text) = nullptr;

void init_profile_timer()
{
  if (profiler_ticks_to_us)
    return;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax, ebx, ecx, edx;
  unsigned max_ext = __get_cpuid_max(0x80000000, nullptr);
  bool invariant = false;
  if (max_ext > 0x80000006)
  {
    __cpuid(0x80000007, eax, ebx, ecx, edx);
    invariant = (edx >> 8) & 1;
  }
  if (!invariant)
    if (vgs_on_time_warning)
      vgs_on_time_warning("CPU doesn't support constant tsc, profiling is unreliable");

  uint32_t khz = tsc_khz_from_cpuid();
  if (khz / 1000)
  {
    profiler_ticks_to_us = khz / 1000;
    return;
  }
  int64_t t0 = ref_time_ticks();
  uint64_t c0 = __rdtsc();
  sleep_msec(10);
  uint64_t c1 = __rdtsc();
  int us = get_time_usec(t0);
  uint32_t r = us > 0 ? uint32_t((c1 - c0) / unsigned(us)) : 0;
  profiler_ticks_to_us = r ? r : 1;
#else
  // No time-stamp counter here: the profiler reads the reference clock, 0.1 tick per microsecond rounds to 1.
  profiler_ticks_to_us = 1;
#endif
}
