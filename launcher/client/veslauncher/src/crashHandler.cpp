// Crash reporting of the launcher over the binder.

#include "crashHandler.h"

#include <baseUtil/delayedAction.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <workCycle/vestaWindowLayer.h>

#include <unistd.h>

// Ties the launcher to the crash binder. enable_breakpad registers the callbacks and installs
// fatalHandler, which shows a message and then requests a dump through force_dump;
// cleanup_on_crash counts the crash and ends the process. The other launcher services are reached
// through these hooks, each tested for null before its call. exeVersion is read just once, in
// enable_breakpad, so it must be set before that.
CrashHandlerHooks crash_handler_hooks;

static const char PRODUCT_NAME[] = "StormValeVeLauncher";

void enable_breakpad()
{
  breakpad::Product product(true);
  product.name = PRODUCT_NAME;
  const char *version = crash_handler_hooks.exeVersion ? crash_handler_hooks.exeVersion() : nullptr;
  if (version && *version)
    product.version = version;

  breakpad::Configuration cfg;
  cfg.userAgent = "KX";
  cfg.cleanupCallback = cleanup_on_crash;
  cfg.notifyCallback = notify_on_crash;
  cfg.silent = false;
  // The partner identity and its one-time token never leave the machine with a report.
  for (const char *secret : {"/viewer_id=", "/onetime_token=", "-pxl_user_id ", "-pxl_token "})
    cfg.secretArgs.push_back(String(secret));

  breakpad::init(static_cast<breakpad::Product &&>(product), static_cast<breakpad::Configuration &&>(cfg));
  // Installed after init, because fatalHandler ends by asking the binder for a dump.
  vgs_fatal_handler = fatalHandler;
}

void reconfigure_breakpad(const char *product_name, const char *version)
{
  breakpad::Product product(false);
  // Null becomes an empty string here, whereas enable_breakpad leaves the version untouched in
  // that case.
  product.version = version ? version : "";
  product.name = product_name ? product_name : "";
  breakpad::configure(product);
}

void shutdown_breakpad() { breakpad::shutdown(); }

namespace
{
void show_error_box(const char *msg)
{
  if (crash_handler_hooks.errorMessage)
    crash_handler_hooks.errorMessage("Fatal error", msg);
  else
    os_message_box(msg, "Fatal error", 0);
}

// The box belongs to the main thread, which owns the window system.
class ErrorBoxAction final : public DelayedAction
{
public:
  explicit ErrorBoxAction(const char *m) : msg(m) {}
  void performAction() override { show_error_box(msg); }

private:
  // Borrowed, not copied: the text must stay valid until performAction has run.
  const char *msg;
};
} // namespace

bool fatalHandler(const char *msg, const char * /*call_stack*/, const char *origin_file, int origin_line)
{
  // The box can stay open as long as the user likes, and the watchdog must not take that wait for
  // a hang.
  if (crash_handler_hooks.pauseWatchdog)
    crash_handler_hooks.pauseWatchdog(true);
  if (is_main_thread())
    show_error_box(msg);
  else if (!execute_delayed_action_on_main_thread(new ErrorBoxAction(msg)))
    logerr("the main thread did not show the fatal error box");
  if (crash_handler_hooks.pauseWatchdog)
    crash_handler_hooks.pauseWatchdog(false);
  force_dump(origin_file, origin_line, msg);
  return true;
}

void force_dump(const char *file, int line, const char *message)
{
  breakpad::CrashInfo info;
  info.kind = 0;
  info.message = message;
  info.file = file;
  info.line = line;
  breakpad::dump(info);
}

void cleanup_on_crash(const breakpad::CrashInfo &info)
{
  // Without a requested dump this runs in a signal handler, where the interrupted thread may hold
  // the heap or log lock.
  if (!info.dumpRequested)
  {
    // Inside the signal handler: no log, no allocation, nothing that may take a lock.
    if (crash_handler_hooks.sendCrashStatFromSignal)
      crash_handler_hooks.sendCrashStatFromSignal();
    // _exit runs no atexit handlers or static destructors, which could block or crash again in a
    // broken process.
    _exit(1);
  }
  // A null hook and a failed send end in the same log line, and neither delays the exit.
  if (!crash_handler_hooks.sendStat || !crash_handler_hooks.sendStat(CRASH_STAT_NAME, 1, CRASH_STAT_KIND))
    debug("Could not send crash stat to statsd, because stat sender was already shut down");
  // _exit flushes no buffers, so the log is written out first.
  flush_debug_file();
  _exit(1);
}

void notify_on_crash(const breakpad::CrashInfo &) {}
