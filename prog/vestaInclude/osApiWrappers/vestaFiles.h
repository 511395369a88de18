#pragma once

// Synchronous file API. A handle stands for a real file (its C stream) or for an entry of a
// mounted read-only image (a reader record, lowest bit set); 0 means no file.
// Positions and lengths are 64-bit so that files past 2 GiB work.

#include <osApiWrappers/basePath.h>
#include <stdarg.h>
#include <stdint.h>

struct VestaSafeArg;

typedef void *file_ptr_t;

#define VESTA_MAX_PATH 516

enum
{
  VF_READ = 1,
  VF_WRITE = 2,
  VF_RDWR = 3,
  VF_TRUNCATE = 4,
  VF_APPEND = 8,
  VF_QUIET_MISSING = 0x10,
  VF_IMAGE_ONLY = 0x20,
};

struct VfStat
{
  int64_t size;
  int64_t atime;
  int64_t mtime;
  int64_t ctime;
};

#ifdef __cplusplus
extern "C"
{
#endif

// Mounted images are searched before the disk while this is on (default).
extern bool rofs_first_priority;

// Hooks: null unless the program sets them.
extern bool (*ves_on_file_pre_open)(const char *name);
extern void (*ves_on_file_open)(const char *path, void *stream, int flags);
extern void (*ves_on_file_close)(void *stream);
extern void (*ves_on_file_not_found)(const char *name);
extern bool (*ves_on_read_beyond_eof_cb)(void *stream, int64_t pos, int requested, int read);
extern bool (*ves_on_read_error_cb)(void *stream, int64_t pos, int requested);
extern void (*ves_on_file_was_erased)(const char *name);

file_ptr_t vf_open(const char *name, int flags);
int vf_close(file_ptr_t fp);
// 0, or -1 when buffered bytes could not be written.
int vf_flush(file_ptr_t fp);
int vf_read(file_ptr_t fp, void *buf, int len);
int vf_write(file_ptr_t fp, const void *data, int len);
int vf_printf(file_ptr_t fp, const char *fmt, const VestaSafeArg *arg, int anum);
int vf_cprintf(file_ptr_t fp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int vf_vprintf(file_ptr_t fp, const char *fmt, va_list ap);
char *vf_gets(char *buf, int size, file_ptr_t fp);
int vf_seek_to(file_ptr_t fp, int64_t ofs);
int vf_seek_rel(file_ptr_t fp, int64_t delta);
int vf_seek_end(file_ptr_t fp, int64_t delta);
int64_t vf_tell(file_ptr_t fp);
int64_t vf_length(file_ptr_t fp);
int vf_stat(const char *name, VfStat *out);
int vf_fstat(file_ptr_t fp, VfStat *out);
// mkstemp on the caller's writable template (it receives the unique name), opened "w+b".
file_ptr_t vf_mkstemp(char *templ);

// Disk path through which a name is reached (never an image); the result lives in a
// per-thread buffer until that thread's next call, or is the caller's own pointer.
const char *vf_get_real_name(const char *name);
const char *vf_get_real_folder_name(const char *name);

#ifdef __cplusplus
}

class FileReplacer;
// Opens a temporary file beside the file that vf_open (name, VF_WRITE) would create or truncate
// ("w+b" with rdwr); the target is left alone until vf_close_replacement installs the new file.
file_ptr_t vf_open_replacement(const char *name, bool rdwr, FileReplacer &rep);
// Flushes, syncs and closes the handle, then installs the file when keep is true; otherwise, or on
// any failure, the temporary file is removed and the target stays as it was. 0 or -1 (errno set).
int vf_close_replacement(file_ptr_t fp, FileReplacer &rep, bool keep);
#endif
