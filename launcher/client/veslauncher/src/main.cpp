// Launcher entry point: command line, clock, main thread, fatal-error box, log, start-up, clean exit.

#include <kernel/vestaArgv.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <kernel/restartProc.h>
#include <kernel/vestaTime.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <ioSys/asyncWrite.h>
#include <startup/vestaStartupHooks.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static bool has_option(const char *name)
{
  int it = 1;
  return vgs_get_argv(name, it) != nullptr;
}

// "<exe folder>/.halden_launcher_logs/YYYY_MM_DD_hh_mm_ss_pid.txt"; null when the folder cannot be made.
static const char *make_log_path(char *buf, size_t size)
{
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0)
    return nullptr;
  exe[n] = 0;
  if (char *slash = strrchr(exe, '/'))
    *slash = 0;
  char folder[PATH_MAX];
  if (snprintf(folder, sizeof(folder), "%s/.halden_launcher_logs", exe) >= (int)sizeof(folder))
    return nullptr;
  if (mkdir(folder, 0755) != 0 && errno != EEXIST)
    return nullptr;
  time_t t = time(nullptr);
  tm lt;
  localtime_r(&t, &lt);
  int w = snprintf(buf, size, "%s/%04d_%02d_%02d_%02d_%02d_%02d_%d.%s", folder, lt.tm_year + 1900, lt.tm_mon + 1,
    lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, (int)getpid(), "txt");
  return (w > 0 && (size_t)w < size) ? buf : nullptr;
}

int main(int argc, char **argv)
{
  vgs_init_argv(argc, argv);
  measure_cpu_freq(nullptr);
  init_main_thread_id();
  vd_init_local_conv();
  init_quit_crit_sec();
  vgs_report_fatal_error = messagebox_report_fatal_error;

  if (has_option("copy_log_to_stdout"))
    set_debug_console_handle((intptr_t)stdout);

  char log_path[PATH_MAX];
  vesta_log_use_async_writer(true);
  start_classic_debug_system(make_log_path(log_path, sizeof(log_path)), true, false, 0, false);
  debug("veslauncher started, %d argument(s), log '%s'", vgs_argc, get_log_filename());
  for (int i = 0; i < vgs_argc; i++)
    debug("  argv[%d] = '%s'", i, vgs_argv[i]);

  startup_game(RESTART_ALL);
  shutdown_game(RESTART_ALL);

  debug("veslauncher exits");
  flush_debug_file();
  close_debug_files();
  return 0;
}
