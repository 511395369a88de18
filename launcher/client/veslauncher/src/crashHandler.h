#pragma once

// The launcher's crash reporting: minidumps in the log folder and the report sender after every crash
// or fatal error, a message box for fatal errors, and one statsd counter per crash.

#include <breakpad/binder.h>

#include <stdint.h>

// Services of other launcher parts that crash handling uses; start-up fills them in (null: not there).
struct CrashHandlerHooks
{
  // The executable's version joined with "."; null or "" keeps the binder's default.
  const char *(*exeVersion)() = nullptr;
  // Pauses (true) or resumes (false) the application watchdog while the fatal-error box is open.
  void (*pauseWatchdog)(bool paused) = nullptr;
  // The modal error box (title, text); null shows the window layer's plain message box.
  void (*errorMessage)(const char *title, const char *text) = nullptr;
  // Sends one statsd metric through the launcher's stat sender; false when the sender is gone.
  bool (*sendStat)(const char *name, int64_t value, int kind) = nullptr;
  // Counts a crash from inside the signal handler: must use async-signal-safe calls only (for example a
  // sendto() of a datagram prepared at start-up). Null: a crash by signal is not counted.
  void (*sendCrashStatFromSignal)() = nullptr;
};
extern CrashHandlerHooks crash_handler_hooks;

// Name and kind of the crash counter.
constexpr const char CRASH_STAT_NAME[] = "on_crash.occurences";
constexpr int CRASH_STAT_KIND = 0;

void enable_breakpad();
void reconfigure_breakpad(const char *product_name, const char *version);
void shutdown_breakpad();
bool fatalHandler(const char *msg, const char *call_stack, const char *origin_file, int origin_line);
void force_dump(const char *file, int line, const char *message);
void cleanup_on_crash(const breakpad::CrashInfo &info);
void notify_on_crash(const breakpad::CrashInfo &info);
