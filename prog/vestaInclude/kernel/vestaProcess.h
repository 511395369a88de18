#pragma once

// Small facts about the process and the platform.

#include <stdint.h>

enum TargetPlatform : int
{
  TP_UNKNOWN = 0,
  TP_WIN32 = 1,
  TP_WIN64 = 2,
  TP_IOS = 3,
  TP_ANDROID = 4,
  TP_MACOSX = 5,
  TP_PS3 = 6,
  TP_PS4 = 7,
  TP_XBOX360 = 8,
  TP_LINUX64 = 9,
  TP_LINUX32 = 10,
  TP_XBOXONE = 11,
  TP_XBOX_SCARLETT = 12,
  TP_TVOS = 13,
  TP_NSWITCH = 14,
  TP_PS5 = 15,
  TP_TOTAL = 16,
};
typedef int ConsoleModel;

extern const char *target_platform_names[TP_TOTAL]; // [0] is "unknown"

// Ends the process at once (_exit): no exit handlers, no stream flushing.
[[noreturn]] void terminate_process(int status);
int get_process_uid();
TargetPlatform get_platform_id();
const char *get_platform_string_id();
const char *get_platform_string_by_id(int id);
TargetPlatform get_platform_id_by_string(const char *name);
ConsoleModel get_console_model();
const char *get_console_model_revision(ConsoleModel model);
bool is_debugger_present();
bool detect_os_compatibility_mode(char *buf, int size);
void flash_window(void *wnd);

// Main thread identity. tls_is_main_thread is set on the main thread by init_main_thread_id.
extern constinit thread_local bool tls_is_main_thread;
inline bool is_main_thread() { return tls_is_main_thread; }
uintptr_t init_main_thread_id();
uintptr_t get_main_thread_id();
uintptr_t get_current_thread_id();

// Floating-point exceptions, per thread; new engine threads call update_float_exceptions.
extern bool g_should_throw_float_exceptions;
void enable_float_exceptions(bool enable);
void update_float_exceptions();
bool is_float_exceptions_enabled();

// Window title; forwarded to the window layer through the hooks below.
void win32_set_window_title(const char *title);
void win32_set_window_title_utf8(const char *title);
void win32_set_window_title_tooltip_utf8(const char *title, const char *tooltip);

// Filled in by the window layer when it starts; null before that (the title calls then do nothing).
extern int (*vgs_set_window_title_cb)(const char *title, bool utf8);
extern int (*vgs_set_window_title_tooltip_cb)(const char *title, const char *tooltip, bool utf8);
