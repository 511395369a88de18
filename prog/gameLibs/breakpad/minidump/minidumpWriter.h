#pragma once

// Our minidump writer: a signal handler on an alternate stack that writes the crashing thread's
// context and stack, the loaded modules, the signal and an optional assertion record, using only
// async-signal-safe calls and static storage. One handler is installed at a time.

#include "minidumpFormat.h"

#include <limits.h>
#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

namespace minidump
{
// Names the dump to write next: "<directory>/<fresh GUID>.dmp".
class MinidumpDescriptor
{
public:
  explicit MinidumpDescriptor(const char *directory);

  const char *directory() const { return dir; }
  // Path of the dump written last (or to be written next); "" before the first.
  const char *path() const { return file; }
  // Picks a fresh name; async-signal-safe.
  void updatePath();

private:
  char dir[PATH_MAX];
  char file[PATH_MAX];
};

// Called before a dump is written (false skips it) and after it, with the writer's success flag.
typedef bool (*FilterCallback)(void *context);
typedef bool (*MinidumpCallback)(const MinidumpDescriptor &descriptor, void *context, bool succeeded);

// What one dump describes: the signal (null for a request), the thread's registers and its id.
struct CrashContext
{
  const siginfo_t *siginfo;
  const ucontext_t *uc;
  pid_t tid;
  const MDRawAssertionInfo *assertion; // null for none
};

// Writes the dump file at path (created afresh, never through a link); async-signal-safe.
bool write_minidump(const char *path, const CrashContext &ctx);

class ExceptionHandler
{
public:
  // server_fd is kept for the caller's form only: dumps are always written in-process (pass -1).
  ExceptionHandler(const MinidumpDescriptor &descriptor, FilterCallback filter, MinidumpCallback callback, void *context,
    bool install_handler, int server_fd);
  ~ExceptionHandler();
  ExceptionHandler(const ExceptionHandler &) = delete;
  ExceptionHandler &operator=(const ExceptionHandler &) = delete;

  // A dump of the calling thread now, with the assertion record when given; the callbacks run as for a crash.
  bool writeMinidump(const MDRawAssertionInfo *assertion);

  const MinidumpDescriptor &descriptor() const { return desc; }
  bool installed() const { return handlersInstalled; }

  // Entry of the installed signal handler.
  static void signalHandler(int sig, siginfo_t *info, void *uc);

private:
  bool handleSignal(int sig, siginfo_t *info, ucontext_t *uc);
  bool generateDump(const CrashContext &ctx);
  void installHandlers();
  void restoreHandlers(bool in_signal);

  MinidumpDescriptor desc;
  FilterCallback filter;
  MinidumpCallback callback;
  void *callbackContext;
  bool handlersInstalled = false;
};
} // namespace minidump
