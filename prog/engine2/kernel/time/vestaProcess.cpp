#include <kernel/vestaProcess.h>

#include <fenv.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

const char *target_platform_names[TP_TOTAL] = {"unknown", "win32", "win64", "iOS", "android", "macosx", "ps3", "ps4",
  "xbox360", "linux64", "linux32", "xboxOne", "xboxScarlett", "tvOS", "nswitch", "ps5"};

void terminate_process(int status) { _exit(status); }
int get_process_uid() { return (int)getpid(); }
TargetPlatform get_platform_id() { return TP_LINUX64; }
const char *get_platform_string_id() { return target_platform_names[TP_LINUX64]; }

const char *get_platform_string_by_id(int id)
{
  return (id >= 1 && id < TP_TOTAL) ? target_platform_names[id] : "unknown";
}

TargetPlatform get_platform_id_by_string(const char *name)
{
  if (!name)
    return TP_UNKNOWN;
  for (int i = 1; i < TP_TOTAL; i++)
    if (strcmp(name, target_platform_names[i]) == 0)
      return (TargetPlatform)i;
  return TP_UNKNOWN;
}

ConsoleModel get_console_model() { return 0; }

const char *get_console_model_revision(ConsoleModel model)
{
  static const char *const rev[] = {"PRO", "", "S", "X", "LOCKHART", "ANACONDA"};
  return (model >= 2 && model <= 7) ? rev[model - 2] : "";
}

static const char *proc_status_path = "/proc/self/status";

bool is_debugger_present()
{
  FILE *fp = fopen(proc_status_path, "rb");
  if (!fp)
    return false;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof(buf) - 1, fp);
  fclose(fp);
  buf[n] = 0;
  const char *t = strstr(buf, "TracerPid:");
  if (!t)
    return false;
  return strtol(t + 10, nullptr, 10) != 0;
}

// Test seam: lets a test point the debugger check at a file of its own.
void debug_set_proc_status_path_for_tests(const char *path) { proc_status_path = path; }

bool detect_os_compatibility_mode(char *, int) { return false; }
void flash_window(void *) {}

constinit thread_local bool tls_is_main_thread = false;
static pthread_t main_thread_id = 0;

uintptr_t init_main_thread_id()
{
  main_thread_id = pthread_self();
  tls_is_main_thread = true;
  return (uintptr_t)main_thread_id;
}
uintptr_t get_main_thread_id() { return (uintptr_t)main_thread_id; }
uintptr_t get_current_thread_id() { return (uintptr_t)pthread_self(); }

bool g_should_throw_float_exceptions = false;

static void apply_float_exceptions(bool enable)
{
  if (!enable)
  {
    fedisableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT);
    return;
  }
  fesetenv(FE_DFL_ENV);
#if defined(__x86_64__) || defined(__i386__)
  // Unmask invalid, division by zero and overflow in the x87 control word only; SSE keeps its masks.
  unsigned short cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  cw &= ~(unsigned short)(0x01 | 0x04 | 0x08);
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
#endif
}

void enable_float_exceptions(bool enable)
{
  g_should_throw_float_exceptions = enable;
  apply_float_exceptions(enable);
}
void update_float_exceptions() { apply_float_exceptions(g_should_throw_float_exceptions); }
bool is_float_exceptions_enabled() { return g_should_throw_float_exceptions; }

int (*vgs_set_window_title_cb)(const char *title, bool utf8) = nullptr;
int (*vgs_set_window_title_tooltip_cb)(const char *title, const char *tooltip, bool utf8) = nullptr;

void win32_set_window_title(const char *title)
{
  if (vgs_set_window_title_cb)
    vgs_set_window_title_cb(title, false);
}
void win32_set_window_title_utf8(const char *title)
{
  if (vgs_set_window_title_cb)
    vgs_set_window_title_cb(title, true);
}
void win32_set_window_title_tooltip_utf8(const char *title, const char *tooltip)
{
  if (vgs_set_window_title_tooltip_cb)
    vgs_set_window_title_tooltip_cb(title, tooltip, true);
}
