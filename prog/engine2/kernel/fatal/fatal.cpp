// The fatal path: origin and call stack, the fatal report in the log, the hooks, and the exit.
#include <kernel/vestaFatal.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaArgv.h>
#include <kernel/stackHlp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// The hooks are optional: a null pointer means that the step is skipped.
void (*vgs_pre_shutdown_handler)() = nullptr;
int (*vgs_fill_fatal_context)(char *buf, int room, bool terse) = nullptr;
bool (*vgs_fatal_handler)(const char *msg, const char *call_stack, const char *origin_file, int origin_line) = nullptr;
void (*vgs_report_fatal_error)(const char *title, const char *msg, const char *call_stack) = nullptr;
void (*vgs_shutdown)() = nullptr;
void (*vgs_post_shutdown_handler)() = nullptr;
DataBlock *default_get_settings() { return nullptr; }
DataBlock *default_get_game_params() { return nullptr; }
DataBlock *(*vgs_get_settings)() = &default_get_settings;
DataBlock *(*vgs_get_game_params)() = &default_get_game_params;

bool g_debug_is_in_fatal = false;
bool vgs_execute_quiet = false;

namespace cpujobs
{
volatile bool abortJobsRequested = false;
}

// The origin of the error being reported. The text is kept as a pointer, not copied, so a file
// name passed in has to stay valid until the report is written.
static const char *_fatal_origin_file = "<unknown>";
static int _fatal_origin_line = 0;
static void *_fatal_origin_stack[64];

// The quit lock is the kernel's own recursive mutex: the critical sections of the rooms above
// report their failures through this very path.
static pthread_mutex_t quitCritSec;
// Set once the fatal path has closed the subsystems, so that the exit does not run the shutdown hooks again.
static bool fatalClosedAll = false;
static bool quitCritSecInited = false;

// Keeps a hook from being re-entered while it is already running further up the stack
// (a fatal error raised inside a fatal hook). A plain global: the fatal path is serialised by quitCritSec.
namespace
{
// The array is a stack of the hooks now running, indexed by nesting depth. The constructor pushes
// its hook and the destructor pops it, so guards must be destroyed in reverse order, as scopes do.
struct CallbackGuard
{
  static constexpr int SLOTS = 16;
  static const void *callbacks[SLOTS];
  static int next;

  const void *h;
  bool allowed;

  explicit CallbackGuard(const void *hook) : h(hook)
  {
    // Beyond 16 levels the hook is no longer recorded but still counted, which keeps the
    // destructor's decrement balanced.
    int i = next;
    if (i < SLOTS)
      callbacks[i] = h;
    next = i + 1;
    allowed = true;
    // Looks through the outer levels only. If hook A at depth 0 raises an error that would call A
    // again at depth 1, the entry at 0 matches and the inner call is refused.
    for (int j = 0, e = i < SLOTS ? i : SLOTS; j < e; j++)
      if (callbacks[j] == h)
        allowed = false;
  }
  ~CallbackGuard()
  {
    next--;
    if (next >= 0 && next < SLOTS && callbacks[next] == h)
      callbacks[next] = nullptr;
  }
};
const void *CallbackGuard::callbacks[CallbackGuard::SLOTS];
int CallbackGuard::next = 0;

template <class F, class... A>
inline void guarded_call(F hook, A... a)
{
  if (!hook)
    return;
  CallbackGuard g((const void *)hook);
  if (g.allowed)
    hook(a...);
}
} // namespace

static const char *skip_path_lead(const char *f)
{
  // "../../prog/a.cpp" becomes "prog/a.cpp".
  while (*f == '.' || *f == '/' || *f == '\\')
    f++;
  return f;
}

extern "C" int _core_set_fatal_ctx(const char *file, int line)
{
  // A missing file or a negative line keeps the earlier origin, while the stack is captured anew
  // in either case.
  if (file && line >= 0)
  {
    _fatal_origin_file = skip_path_lead(file);
    _fatal_origin_line = line;
  }
  return stackhlp_fill_stack(_fatal_origin_stack, 64, 0);
}

extern "C" void init_quit_crit_sec()
{
  // Repeated calls must not initialise a mutex that may be held. Until the first call, vfatal runs
  // without the lock.
  if (quitCritSecInited)
    return;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&quitCritSec, &attr);
  pthread_mutexattr_destroy(&attr);
  quitCritSecInited = true;
}

extern "C" void close_all()
{
  // Flushing first puts the lines logged so far on their way to disk even if a shutdown hook hangs
  // or crashes; the second flush covers what the hooks logged.
  flush_debug_file();
  cpujobs::abortJobsRequested = true;
  guarded_call(vgs_shutdown);
  guarded_call(vgs_post_shutdown_handler);
  flush_debug_file();
}

// nargs < 0: args points at a va_list.
static void vfatal(bool quit, const char *fmt, const void *args, int nargs)
{
  g_debug_is_in_fatal = true;
  // The trylock serves to log that this thread has to wait for another one's fatal error. A thread
  // that already holds the lock passes, because the mutex is recursive.
  if (quitCritSecInited && pthread_mutex_trylock(&quitCritSec) != 0)
  {
    logmessage(LOGLEVEL_DEBUG, "%s", "enter_quit_critsec");
    pthread_mutex_lock(&quitCritSec);
  }

  flush_debug_file();
  guarded_call(vgs_pre_shutdown_handler);

  static constexpr int MSG_SZ = 4096;
  char msg[MSG_SZ];
  int len = VestaSafeArg::mixed_print_fmt(msg, MSG_SZ, fmt ? fmt : "", args, nargs);
  if (len < 0)
    len = 0;
  // Keeps len within 0 to 4095, so that the terminator and the context appended below stay inside
  // msg.
  if (len > MSG_SZ - 1)
    len = MSG_SZ - 1;
  msg[len] = 0;
  if (vgs_fill_fatal_context)
  {
    // The room includes the terminator: with len = 100 the hook gets 3996 bytes, and a result of
    // 3996 or more ends the text at the last byte of msg.
    int room = MSG_SZ - len;
    int n = vgs_fill_fatal_context(msg + len, room, false);
    if (n < 0)
      n = 0;
    if (n >= room)
      msg[MSG_SZ - 1] = 0;
    else
      msg[len + n] = 0;
  }

  static constexpr int STK_SZ = 8192;
  char stk[STK_SZ];
  // Prints the stack saved by _core_set_fatal_ctx. The C entry points such as _core_cfatal do not
  // set it themselves, so they report whatever origin was stored last.
  stackhlp_get_call_stack(stk, STK_SZ, _fatal_origin_stack, 64);

  // The report is logged and flushed before the handler runs, so it does not depend on what the
  // handler does.
  logmessage(LOGLEVEL_FATAL, "FATAL ERROR:\n%s,%d:\n    %s\n%s", _fatal_origin_file, _fatal_origin_line, (const char *)msg,
    (const char *)stk);
  flush_debug_file();

  if (vgs_fatal_handler)
  {
    // A handler that returns false cancels the exit: the lock and the in-fatal flag are released
    // and the program goes on. If the handler is already running further up the stack, it is not
    // asked again and the exit proceeds.
    CallbackGuard g((const void *)vgs_fatal_handler);
    if (g.allowed && !vgs_fatal_handler(msg, stk, _fatal_origin_file, _fatal_origin_line))
    {
      if (quitCritSecInited)
        pthread_mutex_unlock(&quitCritSec);
      g_debug_is_in_fatal = false;
      return;
    }
  }

  // Without quit the shutdown hooks are skipped here, and the status -1 passed below makes
  // quit_game skip them as well.
  if (quit)
  {
    close_all();
    fatalClosedAll = true;
  }

  flush_debug_file();
  guarded_call(vgs_report_fatal_error, "FATAL ERROR", (const char *)msg, (const char *)stk);
  quit_game(quit ? 1 : -1, false, nullptr);
}

void _core_fatal_fmt(const char *file, int line, bool quit, const char *fmt, const VestaSafeArg *args, int nargs)
{
  _core_set_fatal_ctx(file, line);
  vfatal(quit, fmt, args, nargs < 0 ? 0 : nargs);
}

extern "C" void _core_cvfatal(const char *fmt, va_list ap)
{
  // A va_list parameter may have decayed from an array to a pointer, and then &ap would not point
  // at a va_list. The local copy has the real type, which vfatal needs behind its const void
  // pointer.
  va_list cp;
  va_copy(cp, ap);
  vfatal(true, fmt, &cp, -1);
  va_end(cp);
}

extern "C" void _core_cfatal(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vfatal(true, fmt, &ap, -1);
  va_end(ap);
}

extern "C" void _core_cvfatal_x(const char *fmt, va_list ap)
{
  va_list cp;
  va_copy(cp, ap);
  // The _x variants pass quit = false: the error is reported and the process exits with -1, but
  // close_all is not run.
  vfatal(false, fmt, &cp, -1);
  va_end(cp);
}

extern "C" void _core_cfatal_x(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vfatal(false, fmt, &ap, -1);
  va_end(ap);
}

extern "C" void _core_fatal_context_push(const char *) {}
extern "C" void _core_fatal_context_pop() {}
extern "C" void _core_fatal_set_context_stack_depth(int) {}

void quit_game(int status, bool restart, const char *const *extra_args)
{
  // fatalClosedAll is set when vfatal has already run close_all, so the hooks do not run a second
  // time.
  if (status != -1 && !fatalClosedAll)
    close_all();

  if (restart)
  {
    // Re-execute our own image, not whatever a relative argv[0] names after the working folder changed.
    static constexpr int MAX_ARGS = 31;
    // Holds 31 arguments and the closing null. The original arguments go in first and the extra
    // ones after them; what does not fit is dropped.
    const char *args[MAX_ARGS + 1];
    int n = 0;
    for (int i = 0; vgs_argv && i < vgs_argc && n < MAX_ARGS; i++)
      args[n++] = vgs_argv[i];
    if (n == 0)
      args[n++] = "/proc/self/exe";
    for (int i = 0; extra_args && extra_args[i] && n < MAX_ARGS; i++)
      args[n++] = extra_args[i];
    args[n] = nullptr;
    // execve replaces the process without running exit handlers, so buffered log lines would be
    // lost without this flush. It returns only on failure, and then the normal exit below is
    // taken.
    flush_debug_file();
    execve("/proc/self/exe", (char *const *)args, environ);
    logmessage(LOGLEVEL_ERR, "restart of %s failed", args[0]);
  }

  logmessage(LOGLEVEL_DEBUG, "Exit with code %d\n", status);
  flush_debug_file();
  fflush(stdout);
  fflush(stdin);
  fflush(stderr);
  // Comes after the last log message, since a later one would open the files again.
  close_debug_files();
  exit(status);
}
