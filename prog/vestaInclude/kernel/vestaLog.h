#pragma once

// The engine's log: every diagnostic line of the process goes through logmessage_fmt.
// Levels: 0 fatal, 1 error, 2 warning, 3 debug, 4 remark; a larger value is a four-character tag
// (first character in the low byte); -1 is never logged.

#include <stdarg.h>
#include <stdint.h>
#include <baseUtil/vestaSafeArg.h>
#include <baseUtil/genSlice.h>

enum
{
  LOGLEVEL_FATAL = 0,
  LOGLEVEL_ERR = 1,
  LOGLEVEL_WARN = 2,
  LOGLEVEL_DEBUG = 3,
  LOGLEVEL_REMARK = 4,
};

// Packs a four-character log tag, first character in the low byte ("SDRL" -> 0x4C524453).
constexpr int vesta_log_tag(const char (&t)[5])
{
  return int(uint32_t(uint8_t(t[0])) | (uint32_t(uint8_t(t[1])) << 8) | (uint32_t(uint8_t(t[2])) << 16) |
             (uint32_t(uint8_t(t[3])) << 24));
}

void logmessage_fmt(int level, const char *fmt, const VestaSafeArg *arg, int anum);
void cvlogmessage(int level, const char *fmt, va_list ap);
void cdebug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Like cdebug, but the message does not end the line.
void cdebug_(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void __debug_cp(const char *file, int line);
// Source position (and whether the message ends its line) of the calling thread's next message.
void __log_set_ctx(const char *file, int line, int level = -1, bool new_line = true);
void __log_set_ctx_ln(bool new_line);

template <class... A>
inline void logmessage(int level, const char *fmt, const A &...a)
{
  vesta_with_safe_args([&](const VestaSafeArg *args, int n) { logmessage_fmt(level, fmt, args, n); }, a...);
}
template <class... A>
inline void logerr(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_ERR, fmt, a...);
}
template <class... A>
inline void logwarn(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_WARN, fmt, a...);
}
template <class... A>
inline void debug(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_DEBUG, fmt, a...);
}
template <class... A>
inline void logremark(const char *fmt, const A &...a)
{
  logmessage(LOGLEVEL_REMARK, fmt, a...);
}
// The message does not end its line; the next one continues it.
template <class... A>
inline void debug_(const char *fmt, const A &...a)
{
  __log_set_ctx_ln(false);
  logmessage(LOGLEVEL_DEBUG, fmt, a...);
}

#define logmessage_ctx(level, ...) (__log_set_ctx(__FILE__, __LINE__, level, true), logmessage(level, __VA_ARGS__))
#define logerr_ctx(...) (__log_set_ctx(__FILE__, __LINE__, LOGLEVEL_ERR, true), logerr(__VA_ARGS__))
#define logwarn_ctx(...) (__log_set_ctx(__FILE__, __LINE__, LOGLEVEL_WARN, true), logwarn(__VA_ARGS__))
#define debug_ctx(...) (__log_set_ctx(__FILE__, __LINE__, LOGLEVEL_DEBUG, true), debug(__VA_ARGS__))
#define debug_cp() __debug_cp(__FILE__, __LINE__)

// Console copy of the log. The handle is a FILE* cast to intptr_t; all bits set (the initial value)
// means no console. The launcher sets it to stdout for "copy_log_to_stdout".
void set_debug_console_handle(intptr_t handle);
inline void set_debug_console_handle(FILE *fp) { set_debug_console_handle(fp ? (intptr_t)fp : intptr_t(-1)); }
intptr_t get_debug_console_handle();
void out_debug_str(const char *s);
void out_debug_str_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Set-up and control.
// name: a file; "*" is standard output; ending in "/" a folder that gets a dated file; ending in "/#"
// the same, enciphered. A null name closes the log file side and keeps only the console.
void start_classic_debug_system(const char *name, bool timestamps = true, bool wall_clock_timestamps = false,
  int fraction_digits = 0, bool append = false);
void start_debug_system(const char *prog_name, const char *prefix = "", bool dated_folder = true);
void debug_enable_timestamps(bool enable, bool wall_clock = false, int fraction_digits = 0);
// Callback: (buffer, size, milliseconds since start-up or -1) -> characters written.
typedef int (*debug_timestamp_cb_t)(char *buf, int size, int msec);
void debug_override_log_timestamp_format(debug_timestamp_cb_t cb);
void debug_enable_thread_ids(bool enable);
void debug_set_thread_name(const char *name);
void debug_allow_level_files(bool allow);
void debug_setup_tags(const GenSlice<const int> *allowed, const GenSlice<const int> *ignored = nullptr,
  const GenSlice<const int> *promoted = nullptr);

// Log callback: (tag, format, arguments, count, source file, source line); a result above 0 logs
// the message, anything else drops it. A negative count means arguments points at a va_list.
typedef int (*debug_log_callback_t)(int tag, const char *fmt, const void *arg, int anum, const char *ctx_file,
  int ctx_line);
debug_log_callback_t debug_set_log_callback(debug_log_callback_t cb);

// Called for tags listed as promoted: (tag, format, arguments, count).
extern void (*vgs_on_promoted_log_tag)(int tag, const char *fmt, const void *arg, int anum);

void crypt_debug_setup(const unsigned char key[128], int max_size);

void debug_flush(bool per_message);
void force_debug_flush(bool always);
void flush_debug_file();
void close_debug_files();

const char *get_log_filename();
const char *get_log_directory();
// The last bytes of the main log, deciphered; returns the count read.
int tail_debug_file(char *buf, int size);
int get_nearest_crypted_len(int max_len, int file_index);

// Build stamp of the program, in the compiler's __DATE__ / __TIME__ forms.
extern const char *vesta_exe_build_date;
extern const char *vesta_exe_build_time;

namespace debug_internal
{
const char *get_logfilename_for_sending();
const char *get_logging_directory();
void setupCrashDumpFileName();
} // namespace debug_internal
