// Launcher entry point: clock, argument table, fatal-error box, base paths, log, settings holder.
#include "launcherMain.h"

#include <launcherLog.h>

#include <kernel/vestaArgv.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <startup/vestaInitRoutines.h>
#include <startup/vestaSettings.h>
#include <startup/vestaStartupHooks.h>

#include <stdio.h>

static VestaSettingsBlkHolder *settingsHolder = nullptr;

int main(int argc, char **argv)
{
  measure_cpu_freq(nullptr);
  vgs_init_argv(argc, argv);
  vgs_report_fatal_error = messagebox_report_fatal_error;
  apply_hinstance(nullptr, nullptr);

  int it = 1;
  if (!vgs_get_argv("noeh", it))
    VestaHwException::setHandler("main");

  default_crt_init_kernel_lib();
  vesta_init_base_path();

  it = 1;
  if (const char *root = vgs_get_argv("rootdir", it); root && *root)
    vesta_change_root_directory(root);

  start_classic_debug_system(launcher_init_log_system(".halden_launcher_logs", "txt"), true, false, 0, false);

  it = 1;
  if (vgs_get_argv("copy_log_to_stdout", it))
    set_debug_console_handle(stdout);

  static VestaSettingsBlkHolder holder;
  settingsHolder = &holder;
  default_crt_init_core_lib();
  int code = VestaWinMain(0, false);
  flush_debug_file();
  return code;
}
