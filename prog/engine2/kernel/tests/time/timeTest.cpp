#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <osApiWrappers/lockProfiler.h>

#include <gtest/gtest.h>
#include <fenv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <sys/wait.h>

void debug_set_proc_status_path_for_tests(const char *path);

TEST(Clocks, TickArithmetic)
{
  EXPECT_EQ(rel_ref_time_ticks(1000, 1), 1100);
  EXPECT_EQ(rel_ref_time_ticks(1000, -2), 800);
  EXPECT_EQ(ref_time_delta_to_usec(250), 2);
  EXPECT_EQ(ref_time_delta_to_usec(-250), -2);

  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  int64_t expect = int64_t(ts.tv_sec) * 100000000 + ts.tv_nsec / 10;
  int64_t t = ref_time_ticks();
  EXPECT_GE(t, expect);
  EXPECT_LT(t - expect, 100000000); // within a second
}

TEST(Clocks, StartupTimeAndLocalTime)
{
  measure_cpu_freq(nullptr);
  int ms = get_time_msec();
  EXPECT_GE(ms, 0);
  sleep_msec(20);
  EXPECT_GE(get_time_msec() - ms, 19);

  // The local time of the start in milliseconds since 1970.
  tzset();
  int64_t now_local_ms = (int64_t(time(nullptr)) - timezone) * 1000;
  int64_t start_local = time_msec_to_localtime(0);
  EXPECT_LE(start_local, now_local_ms + 1000);
  EXPECT_GT(start_local, now_local_ms - 600000);
  EXPECT_EQ(time_msec_to_localtime(1500) - start_local, 1500);
}

TEST(Clocks, ElapsedMicroseconds)
{
  int64_t t0 = ref_time_ticks();
  sleep_msec(15);
  int us = get_time_usec(t0);
  EXPECT_GE(us, 14000);
  EXPECT_LT(us, 5000000);
}

TEST(Clocks, GetLocalTime)
{
  EXPECT_EQ(get_local_time(nullptr), -1);
  VestaDateTime dt;
  time_t before = time(nullptr);
  ASSERT_EQ(get_local_time(&dt), 0);
  tm lt;
  localtime_r(&before, &lt);
  EXPECT_EQ(dt.year, lt.tm_year + 1900);
  EXPECT_GE(dt.month, 1);
  EXPECT_LE(dt.month, 12);
  EXPECT_EQ(dt.microsecond, 0u);
}

static int sleeps_reported = 0;
static int last_kind = -1;
static const char *last_label = "unset";
TEST(Clocks, SleepReportsToLockProfiler)
{
  vesta_profiler_reg_lock_time = [](const char *label, int kind, uint32_t) {
    sleeps_reported++;
    last_kind = kind;
    last_label = label;
  };
  sleep_msec(0);
  sleep_msec(1);
  vesta_profiler_reg_lock_time = nullptr;
  EXPECT_EQ(sleeps_reported, 2);
  EXPECT_EQ(last_kind, VES_LOCK_KIND_SLEEP);
  EXPECT_EQ(last_label, nullptr);
}

TEST(Clocks, ProfileTimerIsSetOnce)
{
  init_profile_timer();
  uint32_t v = profiler_ticks_to_us;
  EXPECT_GT(v, 0u);
  init_profile_timer();
  EXPECT_EQ(profiler_ticks_to_us, v);
}

TEST(Platform, NamesAndIds)
{
  EXPECT_EQ(get_platform_id(), 9);
  EXPECT_STREQ(get_platform_string_id(), "linux64");
  struct
  {
    int id;
    const char *name;
  } names[] = {{1, "win32"}, {2, "win64"}, {3, "iOS"}, {4, "android"}, {5, "macosx"}, {6, "ps3"}, {7, "ps4"},
    {8, "xbox360"}, {9, "linux64"}, {10, "linux32"}, {11, "xboxOne"}, {12, "xboxScarlett"}, {13, "tvOS"},
    {14, "nswitch"}, {15, "ps5"}};
  for (auto &n : names)
  {
    EXPECT_STREQ(get_platform_string_by_id(n.id), n.name);
    EXPECT_EQ(get_platform_id_by_string(n.name), n.id);
  }
  EXPECT_STREQ(get_platform_string_by_id(0), "unknown");
  EXPECT_STREQ(get_platform_string_by_id(16), "unknown");
  EXPECT_STREQ(get_platform_string_by_id(-1), "unknown");
  EXPECT_EQ(get_platform_id_by_string("Linux64"), 0);
  EXPECT_EQ(get_platform_id_by_string(nullptr), 0);
  EXPECT_EQ(get_platform_id_by_string("unknown"), 0);

  EXPECT_EQ(get_console_model(), 0);
  const char *rev[] = {"", "", "PRO", "", "S", "X", "LOCKHART", "ANACONDA", ""};
  for (int m = 0; m <= 8; m++)
    EXPECT_STREQ(get_console_model_revision(m), rev[m]) << m;
  char buf[8];
  EXPECT_FALSE(detect_os_compatibility_mode(buf, sizeof(buf)));
  EXPECT_EQ(get_process_uid(), (int)getpid());
}

TEST(Platform, DebuggerDetection)
{
  char tmpl[] = "/tmp/vesta_status_XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  struct Case
  {
    const char *content;
    bool expect;
  } cases[] = {{"Name:\tx\nTracerPid:\t0\nUid:\t1\n", false}, {"Name:\tx\nTracerPid:\t4321\n", true},
    {"Name:\tx\n", false}};
  for (const Case &c : cases)
  {
    FILE *fp = fopen(tmpl, "w");
    fputs(c.content, fp);
    fclose(fp);
    debug_set_proc_status_path_for_tests(tmpl);
    EXPECT_EQ(is_debugger_present(), c.expect) << c.content;
  }
  debug_set_proc_status_path_for_tests("/nonexistent/status");
  EXPECT_FALSE(is_debugger_present());
  debug_set_proc_status_path_for_tests("/proc/self/status");
  EXPECT_FALSE(is_debugger_present()); // the test runner does not trace us
  close(fd);
  unlink(tmpl);
}

TEST(Threads, MainThreadIdentity)
{
  uintptr_t id = init_main_thread_id();
  EXPECT_EQ(id, get_current_thread_id());
  EXPECT_EQ(get_main_thread_id(), id);
  EXPECT_TRUE(is_main_thread());
  bool other_main = true;
  uintptr_t other_id = 0;
  std::thread t([&] {
    other_main = is_main_thread();
    other_id = get_current_thread_id();
  });
  t.join();
  EXPECT_FALSE(other_main);
  EXPECT_NE(other_id, id);
  EXPECT_EQ(get_main_thread_id(), id);
}

TEST(FloatExceptions, SettingIsStoredAndApplied)
{
  EXPECT_FALSE(is_float_exceptions_enabled());
  enable_float_exceptions(true);
  int on = fegetexcept();
#if defined(__x86_64__)
  unsigned short cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  unsigned mxcsr = __builtin_ia32_stmxcsr();
#endif
  enable_float_exceptions(false);
  enable_float_exceptions(true);
  EXPECT_NE(on, 0);
#if defined(__x86_64__)
  EXPECT_EQ(cw & 0x0D, 0); // invalid, division by zero and overflow unmasked on the x87
  EXPECT_EQ(cw & 0x32, 0x32); // denormal, underflow and inexact stay masked
  EXPECT_EQ(mxcsr & 0x1F80, 0x1F80u); // SSE keeps all its masks
#endif
  EXPECT_TRUE(is_float_exceptions_enabled());
  EXPECT_TRUE(g_should_throw_float_exceptions);
  enable_float_exceptions(false);
  EXPECT_FALSE(is_float_exceptions_enabled());
  EXPECT_EQ(fegetexcept(), 0);
  update_float_exceptions();
  EXPECT_EQ(fegetexcept(), 0);
}

TEST(Process, TerminateSkipsExitHandlers)
{
  fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0)
  {
    atexit([] { _exit(99); });
    terminate_process(7);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 7);
}

static std::string title_seen;
static std::string tooltip_seen;
TEST(WindowTitle, ForwardsToTheWindowLayerHooks)
{
  win32_set_window_title("nobody listens"); // no hook: nothing happens
  vgs_set_window_title_cb = [](const char *t, bool utf8) {
    title_seen = std::string(t) + (utf8 ? ":utf8" : ":local");
    return 1;
  };
  vgs_set_window_title_tooltip_cb = [](const char *t, const char *tip, bool utf8) {
    title_seen = std::string(t) + (utf8 ? ":utf8" : ":local");
    tooltip_seen = tip ? tip : "<null>";
    return 1;
  };
  win32_set_window_title("a");
  EXPECT_EQ(title_seen, "a:local");
  win32_set_window_title_utf8("b");
  EXPECT_EQ(title_seen, "b:utf8");
  win32_set_window_title_tooltip_utf8("c", nullptr);
  EXPECT_EQ(title_seen, "c:utf8");
  EXPECT_EQ(tooltip_seen, "<null>");
  vgs_set_window_title_cb = nullptr;
  vgs_set_window_title_tooltip_cb = nullptr;
}
