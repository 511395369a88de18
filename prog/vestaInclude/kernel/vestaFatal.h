#pragma once

#include <stdarg.h>
#include <baseUtil/vestaSafeArg.h>

// Hooks of the fatal path; null unless set, called on the failing thread.
extern void (*vgs_pre_shutdown_handler)();
extern int (*vgs_fill_fatal_context)(char *buf, int room, bool terse);
// False cancels the exit: the fatal call returns and the caller goes on.
extern bool (*vgs_fatal_handler)(const char *msg, const char *call_stack, const char *origin_file, int origin_line);
extern void (*vgs_report_fatal_error)(const char *title, const char *msg, const char *call_stack);
extern void (*vgs_shutdown)();
extern void (*vgs_post_shutdown_handler)();
// Settings and game-parameter blocks of the application; null when there is none.
class DataBlock;
extern DataBlock *(*vgs_get_settings)();
extern DataBlock *(*vgs_get_game_params)();
DataBlock *default_get_settings();
DataBlock *default_get_game_params();

extern bool g_debug_is_in_fatal;
// No interactive box may be shown (unattended runs); false by default.
extern bool vgs_execute_quiet;

namespace cpujobs
{
// Set by close_all (and the job managers' term); long jobs may poll it.
extern volatile bool abortJobsRequested;
} // namespace cpujobs

extern "C"
{
  // Records the origin (leading '.', '/', '\' of the file skipped) and captures the call stack; returns the frame count.
  int _core_set_fatal_ctx(const char *file, int line);
  void _core_cfatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
  void _core_cvfatal(const char *fmt, va_list ap);
  // The _x forms skip close_all and exit with status 255.
  void _core_cfatal_x(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
  void _core_cvfatal_x(const char *fmt, va_list ap);
  void _core_fatal_context_push(const char *label);
  void _core_fatal_context_pop();
  void _core_fatal_set_context_stack_depth(int depth);

  void init_quit_crit_sec();
  void close_all();
}

// Typed form: records origin and stack, then runs the fatal path (returns only when the fatal handler cancels).
void _core_fatal_fmt(const char *file, int line, bool quit, const char *fmt, const VestaSafeArg *args, int nargs);

// Controlled exit: status -1 skips close_all; restart re-executes the program with the same arguments
// followed by extra_args (a null-terminated list, may be null). Does not return.
[[noreturn]] void quit_game(int status, bool restart = false, const char *const *extra_args = nullptr);

// Typed fatal call with the caller's position.
template <class... A>
inline void vesta_fatal_typed(const char *file, int line, bool quit, const char *fmt, const A &...a)
{
  vesta_with_safe_args([&](const VestaSafeArg *args, int n) { _core_fatal_fmt(file, line, quit, fmt, args, n); }, a...);
}

// Fatal error with typed arguments; exits with status 1 unless the fatal handler cancels.
#define VES_FATAL(fmt, ...)   vesta_fatal_typed(__FILE__, __LINE__, true, fmt __VA_OPT__(, ) __VA_ARGS__)
// The same without close_all, exit status 255.
#define VES_FATAL_X(fmt, ...) vesta_fatal_typed(__FILE__, __LINE__, false, fmt __VA_OPT__(, ) __VA_ARGS__)
// C printf dialect.
#define VES_CFATAL(...)   (_core_set_fatal_ctx(__FILE__, __LINE__), _core_cfatal(__VA_ARGS__))
#define VES_CFATAL_X(...) (_core_set_fatal_ctx(__FILE__, __LINE__), _core_cfatal_x(__VA_ARGS__))


// Hardware exception handling: nothing on this platform.
class VestaException;
struct VestaHwException
{
  static int setHandler(const char *name);
  static void removeHandler(int id);
  static void cleanup();
  static void registerProductInfo(const char *info);
  static void updateProductInfo(const char *info);
  static void reportException(const VestaException &exc, bool terminate, const char *dump_fname = nullptr);
};

// Demo mode: an idle time-out for unattended stations.
void vesta_force_demo_mode(bool demo, int timeout_ms = 0);
bool vesta_is_demo_mode();
void vesta_demo_reset_idle_timer();
bool vesta_demo_check_idle_timeout();
void vesta_demo_idle_timer_set_IS(bool is);
void vesta_demo_final_quit(const char *text);
