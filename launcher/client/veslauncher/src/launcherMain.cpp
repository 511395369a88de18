// Launcher start-up, main loop and shutdown.
#include "launcherMain.h"

#include "app.h"
#include "appUtils.h"
#include "launcherGui.h"
#include "launcherScript.h"
#include "os.h"
#include "crashHandler.h"
#include "steamGlue.h"

#include <launcherLog.h>

#include <drv3d/d3dDriverInfo.h>
#include <folders/folders.h>
#include <humanInput/hiJoyCreate.h>
#include <ioSys/dataBlock.h>
#include <coreUtil/initOnDemand.h>
#include <kernel/restartProc.h>
#include <kernel/vestaArgv.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <lib3d/pictureStub.h>
#include <nyvora2/nyConfig.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyWatchdog.h>
#include <osApiWrappers/basePath.h>
#include <osApiWrappers/cpuJobs.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaFiles.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <shaders/shaders.h>
#include <startup/vestaInitRoutines.h>
#include <startup/vestaSettings.h>
#include <startup/vestaStartupHooks.h>
#include <workCycle/vestaWorkCycle.h>

#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

std::string pxlUserId;
std::string pxlToken;

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: the Vulkan loader unloads the software driver with its instance, and what that
// driver still holds in its globals would then be reported as leaked at exit. Kept resident, it stays
// reachable, and the leak check sees the launcher's own allocations only.
[[maybe_unused]] static const bool software_vulkan_resident = dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NODELETE) != nullptr;
#endif

namespace
{
NyPath restartMarker;

// Steam application id of the game.
constexpr int32_t GAME_STEAM_APP_ID = 0;

class LauncherJoystickRestartProc final : public SRestartProc
{
public:
  LauncherJoystickRestartProc() : SRestartProc(5, 100) {}
  ~LauncherJoystickRestartProc() override {}
  const char *procname() override { return "LauncherJoystick"; }
  void startup() override
  {
    if (global_cls_drv_joy)
      return;
    HumanInput::CompositeJoystickClassDriver *drv = HumanInput::CompositeJoystickClassDriver::create();
    global_cls_composite_drv_joy = drv;
    drv->addClassDrv(HumanInput::createSteamJoystickClassDriver("launcher_steam_controller.vdf"), true);
    drv->addClassDrv(HumanInput::createJoystickClassDriver(false, true), true);
    global_cls_drv_joy = drv;
    update_joystick_active();
  }
  void shutdown() override
  {
    if (!global_cls_drv_joy)
      return;
    global_cls_drv_joy->destroy();
    global_cls_drv_joy = nullptr;
    global_cls_composite_drv_joy = nullptr;
    if (app::properties)
      app::properties->joystickActive = false;
  }

  static void update_joystick_active()
  {
    if (!app::properties)
      return;
    HumanInput::IGenJoystick *joy = global_cls_drv_joy ? global_cls_drv_joy->getDefaultJoystick() : nullptr;
    app::properties->joystickActive = joy && joy->isConnected();
  }
};

InitOnDemand<LauncherJoystickRestartProc> joystickRestartProc;

// Milliseconds of the monotonic clock since start-up: the main loop's intervals must also pass while
// the launcher sleeps, which processor time hardly does.
int64_t loop_clock_ms() { return get_time_msec(); }

void store_identity_arg(const char *arg)
{
  static const char viewerId[] = "/viewer_id=";
  static const char oneTimeToken[] = "/onetime_token=";
  if (strncmp(arg, viewerId, sizeof(viewerId) - 1) == 0)
    pxlUserId = arg + sizeof(viewerId) - 1;
  else if (strncmp(arg, oneTimeToken, sizeof(oneTimeToken) - 1) == 0)
    pxlToken = arg + sizeof(oneTimeToken) - 1;
}

void check_restart_marker()
{
  if (!NyFs::fileExists(restartMarker))
    return;
  os::info_message("launcher_update_ready", "Halden Launcher");
  app::restart_on_exit = true;
  app::exit_requested = true;
  if (NyFs::removeFile(restartMarker))
    debug("File \"%s\" was removed successfully", restartMarker.c_str());
  else
    debug("Failed to remove \"%s\" file", restartMarker.c_str());
}

void main_loop()
{
  vesta_reset_spent_work_time();
  int64_t t1 = 0, t2 = 0;
  while (!app::exit_requested)
  {
    if (app::watchdog)
      app::watchdog->secondsSincePing = 0;
    vesta_work_cycle();
    steam_glue::update();
    if ((loop_clock_ms() - t1) / 1000 >= 1)
    {
      LauncherJoystickRestartProc::update_joystick_active();
      script::run_function("scriptWorkCycle");
      t1 = loop_clock_ms();
    }
    if ((loop_clock_ms() - t2) / 1000 > 2)
    {
      t2 = loop_clock_ms();
      check_restart_marker();
    }
    if (app::exit_requested)
      break;
    usleep(30000);
  }
}

int exit_with(int code)
{
  debug("Exit app with code %d", code);
  return code;
}

int end_after_startup();
} // namespace

const NyPath &launcher_main_internal::restart_marker() { return restartMarker; }

void launcher_main_internal::close_sequence()
{
  if (app::stop_evt.check())
    return;
  app::stop_evt.set();
  bool closed = false; // the script's answer changes nothing here
  script::run_function("onApplicationClose", &closed);
  script::shutdown();
  app::shutdown(true);
  gui::shutdown();
  // Its pictures and stub texture go back before the video procedure releases the driver.
  if (PictureManager::is_inited())
    PictureManager::release();
  shutdown_game(4);
  shutdown_game(RESTART_ALL);
  cpujobs::term(false, 0);
  shutdown_breakpad();
}

bool launcher_main_internal::launch_self_updater()
{
  if (NyFs::fileExists(restartMarker))
  {
    if (NyFs::removeFile(restartMarker))
      debug("Removed file: %s", restartMarker.c_str());
    else
      debug("Failed to remove file: %s", restartMarker.c_str());
  }
  debug("Will launch startapp now.");
  // Only the file in the launcher's own folder, and only a plain file: a link could lead anywhere.
  NyPath program = NyPath::combine(app::current_dir, "halden_selfupdater");
  struct stat st;
  if (lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
  {
    logerr("Couldn't get file attributes of %s", program.c_str());
    debug("Warning: failed to run startapp. Launcher self update is unavailable");
    return false;
  }
  if (!(st.st_mode & S_IXUSR) && chmod(program.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0)
    logerr("Couldn't set Executable attribute to %s", program.c_str());
  if (access(program.c_str(), R_OK | X_OK) != 0)
  {
    logerr("Couldn't read or run %s, error %d", program.c_str(), errno);
    debug("Warning: failed to run startapp. Launcher self update is unavailable");
    return false;
  }
  const AppProperties &p = *app::properties;
  String args(0, "-notify_user_about_failure -appid %s -localversion %s -execpath launcher", p.appId.c_str(), p.version.c_str());
  if (!os::execute_process(program.c_str(), args.c_str(), nullptr))
  {
    debug("Warning: failed to run startapp. Launcher self update is unavailable");
    return false;
  }
  return true;
}

std::string launcher_main_internal::refusal_for_program_path(const std::string &exe)
{
  const size_t slash = exe.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : exe.substr(0, slash ? slash : 1);
  if (folder.find('\\') != std::string::npos)
    return "The folder " + folder + " has a \"\\\" in its name: the launcher cannot run from it. Move the launcher to a folder "
                                    "without \"\\\" in its name.";
  if (exe.find('\\', slash == std::string::npos ? 0 : slash) != std::string::npos)
    return "The program " + exe + " has a \"\\\" in its name: the launcher cannot run under it. Rename it without \"\\\".";
  return std::string();
}

namespace
{
// The program's path as the system gives it, which NyPath would change.
std::string system_program_path()
{
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  return n > 0 && size_t(n) < sizeof(buf) ? std::string(buf, size_t(n)) : std::string();
}
} // namespace

void VestaWinMainInit(int, bool) {}

// The texture driver calls it while building DXT mip chains; nothing to do here.
void ManualDXT(int, TexPixel32 *, int, int, int, char *, int) {}

void postShutdownHandler() { launcher_main_internal::close_sequence(); }

void nyDebug(const char *text)
{
  // The client library ends its lines itself; the engine log ends each message, so the break is dropped.
  std::string line = text ? text : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  if (line.empty())
    return;
  logmessage(LOGLEVEL_DEBUG, "%s", line.c_str());
}

void vesta_change_root_directory(const char *new_root) { VES_VERIFY(chdir(new_root) == 0); }

std::string vesta_init_base_path()
{
  // The working folder may be as deep as Linux allows (a terminal in a deep folder, a desktop file's Path=);
  // it is needed only to resolve relative addpath folders.
  std::string cwd;
  std::string tooLong;
  int it = 1;
  while (const char *value = vgs_get_argv("addpath", it, nullptr))
  {
    if (!*value)
      continue;
    if (value[0] != '/' && cwd.empty())
    {
      char *c = getcwd(nullptr, 0);
      cwd = c ? c : ".";
      free(c);
      if (cwd.back() != '/')
        cwd += '/';
    }
    std::string path = value[0] == '/' ? std::string(value) : cwd + value;
    path += "//"; // room for the slash that is appended
    vd_append_slash_c(path.data());
    path.resize(strlen(path.c_str()));
    vd_simplify_fname_c(path.data());
    path.resize(strlen(path.c_str()));
    // A base path must leave room in the file layer's names for the names below it.
    if (path.size() >= VESTA_MAX_PATH - 1)
    {
      if (tooLong.empty())
        tooLong = path;
      continue;
    }
    vd_add_base_path(path.c_str());
  }
  vd_add_base_path("");
  return tooLong;
}

// Crash reports carry the executable's own version; kept for the life of the process.
static const char *crash_exe_version()
{
  static String version = os::get_exe_version(NyFs::getCurrentExePath().str().c_str(), '.');
  return version.str();
}

static void crash_pause_watchdog(bool paused)
{
  if (app::watchdog)
    app::watchdog->counting = !paused;
}

int VestaWinMain(int ncmdshow, bool)
{
  vgs_dont_use_cpu_in_background = true;
  vgs_post_shutdown_handler = postShutdownHandler;
  vesta_set_game_act_rate(-30);
  NyDebug::setExternalDebug(nyDebug);
  crash_handler_hooks.exeVersion = crash_exe_version;
  crash_handler_hooks.pauseWatchdog = crash_pause_watchdog;
  enable_breakpad();

  DataBlock::fatalOnMissingFile = false;
  DataBlock::fatalOnLoadFailed = false;
  DataBlock::fatalOnBadVarType = false;
  DataBlock::fatalOnMissingVar = false;
  DataBlock::allowVarTypeChange = true;

  bool hideNext = false;
  for (int i = 0; i < vgs_argc; i++)
  {
    debug("Command line argument: %s ", app_utils::log_safe_arg(vgs_argv[i], hideNext).c_str());
    store_identity_arg(vgs_argv[i]);
  }

  vd_add_base_path("");
  vd_init_local_conv();
  force_debug_flush(true);

  NyConfig cmd;
  launcher_parse_command_line(cmd);

  app::current_dir = NyFs::getCurrentExePath().base();
  NyFs::setCurrentDir(app::current_dir);
  restartMarker = NyPath::combine(app::current_dir, "launcher_restart");

  steam_glue::init(GAME_STEAM_APP_ID);

  if (!app::init(cmd))
  {
    debug("Native init application failed");
    return exit_with(app::return_code);
  }

  vgs_get_settings = app::get_properties_blk;
  app::get_properties_blk()->addBlock("vulkan")->setStr("cachefile", "");
  // A failed video start comes back here: the launcher shows its own driver error box and exit code.
  app::get_properties_blk()->addBlock("video")->setBool("fatalOnInitFailure", false);
  register_common_game_tex_factories();

  const AppProperties &props = *app::properties;
  const char *title = !props.captionEnglish.empty() ? props.captionEnglish.c_str() : props.caption.c_str();
  cpujobs::init(-1);
  vesta_init_video(props.appId.c_str(), ncmdshow, nullptr, title, 1, nullptr, "", 0);
  startup_game(RESTART_ALL);

  if (!d3d::is_inited())
  {
    debug("ERROR: vesta_init_video() failed. Unsupported video card and/or drivers");
    os::error_message("err_video_driver", "err_video_driver_caption");
    launcher_main_internal::close_sequence();
    return exit_with(-1);
  }

  win32_set_window_title_tooltip_utf8(props.caption.c_str(), props.captionEnglish.c_str());
  {
    // a missing or corrupt picture is logged and shown as missing, never the end of the launcher
    DataBlock picSettings;
    picSettings.setBool("fatalOnPicLoadFailed", false);
    PictureManager::init(&picSettings);
  }
  vesta_init_keyboard_win();
  vesta_init_mouse_win();
  add_restart_proc(joystickRestartProc.demandInit());
  HumanInput::stg_pnt.touchScreen = app::get_properties_blk()->getBool("touchScreen", false);

  startup_shaders(app::get_properties_blk()->getStr("shaders", "rovuza/game"), 255);
  startup_game(RESTART_ALL);
  vesta_common_startup();

  if (!script::init())
  {
    debug("Init script machine failed");
    return end_after_startup();
  }

  gui::init();
  bool started = false;
  script::run_function("onApplicationStart", &started, app::config);
  if (!started)
  {
    debug("Script function onApplicationStart() failed");
    return end_after_startup();
  }

  if (!cmd.getBool("dontrunstartapp"))
    launcher_main_internal::launch_self_updater();

  main_loop();

  launcher_main_internal::close_sequence();
  steam_glue::shutdown();
  debug("Will exit with code %d", app::return_code);
  if (app::restart_on_exit)
  {
    debug("Restarting launcher!");
    String args;
    if (!pxlUserId.empty() && !pxlToken.empty())
      args.printf(0, "/viewer_id=%s /onetime_token=%s", pxlUserId.c_str(), pxlToken.c_str());
    os::execute_process(props.exePath.c_str(), args.c_str(), nullptr);
  }
  return app::return_code;
}

namespace
{
// A start that fails once the engine, the application layer and the drivers are up still takes everything
// down again (fonts, script machine, downloader, drivers) and ends with the exit code it has.
int end_after_startup()
{
  launcher_main_internal::close_sequence();
  steam_glue::shutdown();
  return exit_with(app::return_code);
}
} // namespace

int launcher_main(int argc, char **argv)
{
  // Every thread that allocates would otherwise get an arena of its own (up to 8 a core): the download's
  // threads leave the long-lived entries of a game's files scattered over dozens of arenas, whose
  // pages stay resident for as long as the window is open. A value the user set is kept.
  if (!getenv("MALLOC_ARENA_MAX") && !getenv("GLIBC_TUNABLES"))
    mallopt(M_ARENA_MAX, 2);
  measure_cpu_freq(nullptr);
  vgs_init_argv(argc, argv);
  vgs_report_fatal_error = messagebox_report_fatal_error;
  apply_hinstance(nullptr, nullptr);

  int it = 1;
  if (!vgs_get_argv("noeh", it))
    VestaHwException::setHandler("main");

  default_crt_init_kernel_lib();
  std::string tooLong = vesta_init_base_path();

  it = 1;
  if (const char *root = vgs_get_argv("rootdir", it); root && *root)
    vesta_change_root_directory(root);

  // Told before the log: its folder, like every file of the launcher's, would be made beside the launcher's.
  if (const std::string refusal = launcher_main_internal::refusal_for_program_path(system_program_path()); !refusal.empty())
  {
    fprintf(stderr, "%s\n", refusal.c_str());
    if (os::message_box_hook)
      os::message_box_hook(refusal.c_str(), "Halden Launcher", 0);
    return 1;
  }

  const char *logPath = launcher_init_log_system(".halden_launcher_logs", "txt");
  start_classic_debug_system(logPath, true, false, 0, false);

  // Without its file the log still reaches the user's terminal.
  it = 1;
  if (!logPath || vgs_get_argv("copy_log_to_stdout", it))
    set_debug_console_handle(stdout);
  if (const char *why = launcher_log_missing_reason())
    logwarn("%s", why);

  size_t limit = VESTA_MAX_PATH - 2;
  // The engine's folders take the launcher's own folder from the program's path, which they read no
  // further than their buffer; past it the launcher has no folder of its own (and no crash reports).
  if (tooLong.empty() && folders::get_exe_dir().empty())
  {
    const NyPath exe = NyFs::getCurrentExePath();
    const std::string name = exe.file().str();
    if (exe.str().size() >= launcher_main_internal::MAX_PROGRAM_PATH && name.size() < launcher_main_internal::MAX_PROGRAM_PATH)
    {
      tooLong = exe.base().str();
      limit = launcher_main_internal::MAX_PROGRAM_PATH - 2 - name.size();
    }
  }
  if (!tooLong.empty())
  {
    std::string text = "The folder " + tooLong + " is too long: the launcher can use folders of up to " +
                       std::to_string(limit) + " characters. Use a shorter folder.";
    fprintf(stderr, "%s\n", text.c_str());
    logerr("%s", text.c_str());
    flush_debug_file();
    return 1;
  }

  static VestaSettingsBlkHolder settingsHolder;
  default_crt_init_core_lib();
  int code = VestaWinMain(0, false);
  flush_debug_file();
  return code;
}
