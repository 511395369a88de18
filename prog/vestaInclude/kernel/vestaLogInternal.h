#pragma once

// Inner state of the log, for the crash reporter, the fatal path and the stream layer.

#include <stdint.h>
#include <stdio.h>

namespace debug_internal
{
// As long as a path that Linux opens: the log sits wherever the program's folder is.
constexpr int LOG_PATH_SIZE = 4096;

enum
{
  DBG_BIT_LOGERR = 2,
  DBG_BIT_LOGWARN = 4,
  DBG_BIT_DEBUG = 8,
  DBG_BIT_THREAD_IDS = 0x40000000,
};
enum
{
  FILE_IDX_FATAL = 0,
  FILE_IDX_LOGERR = 1,
  FILE_IDX_LOGWARN = 2,
  FILE_IDX_DEBUG = 3,
  FILE_IDX_COUNT = 5,
};

extern char dbgFilepath[LOG_PATH_SIZE];
extern char logerrFilepath[LOG_PATH_SIZE];
extern char logwarnFilepath[LOG_PATH_SIZE];
extern char fatalerrFilepath[LOG_PATH_SIZE];
extern char lastDbgPath[LOG_PATH_SIZE];
extern char dbgCrashDumpPath[LOG_PATH_SIZE];
extern char logDirPath[LOG_PATH_SIZE];
extern uint32_t debug_enabled_bits;
extern bool timestampEnabled;
extern bool level_files;
extern bool flush_debug;
extern bool always_flush_debug;
extern bool append_files;
extern int append_files_stage;
extern int allowed_tags[32];
extern int ignored_tags[32];
extern int promoted_tags[32];
} // namespace debug_internal

// Write stream of a log file: a tagged pointer. With the low bit set it is a C FILE stream (the bit
// cleared); otherwise an object of the asynchronous-writer seam below.
typedef uintptr_t log_write_stream_t;

namespace debug_internal
{
// Open streams of the main, error and warning files (0 while closed).
extern log_write_stream_t dbgFile, logerrFile, logwarnFile;
// The callback of debug_set_log_callback: (tag, format, arguments, count, source file, source line).
extern int (*log_callback)(int tag, const char *fmt, const void *arg, int anum, const char *ctx_file, int ctx_line);
} // namespace debug_internal

// The seam through which log files are written by the asynchronous writer once it exists. While no
// backend is installed, or its open fails, files are written with C streams.
struct LogWriteStreamBackend
{
  void *(*open)(const char *path, int buf_size); // null on failure
  void (*write)(void *obj, const void *data, int size);
  void (*flush)(void *obj);
  bool (*close)(void *obj); // flushes and destroys the object; false when the file did not end whole
  // Writes dropped by a full or failing disk, once the disk takes data again (each counted once); may be null.
  int (*take_lost)(void *obj);
};
extern const LogWriteStreamBackend *vgs_log_write_stream_backend;

log_write_stream_t write_stream_open(const char *path, int buf_size, FILE *fp, bool reopen);
void write_stream_write(log_write_stream_t s, const void *data, int size);
void write_stream_flush(log_write_stream_t s);
void write_stream_flush_locked(log_write_stream_t s);
// False when the file did not end whole (a failed flush or close).
bool write_stream_close(log_write_stream_t s);
// Lines that the stream dropped and has not yet told of, once it writes again; 0 for C streams.
int write_stream_take_lost(log_write_stream_t s);
// C stream mode used when the backend cannot open a file ("wb" at start, "ab" when appending).
void write_stream_set_fmode(const char *mode);
