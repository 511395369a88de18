// Write streams of the log files: a C stream (low bit of the handle set) or an object of the
// asynchronous-writer backend.

#include <kernel/vestaLogInternal.h>
#include <osApiWrappers/critSec.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

// While this is null, files are written through C streams.
const LogWriteStreamBackend *vgs_log_write_stream_backend = nullptr;

static char fmode[4] = "wb";

void write_stream_set_fmode(const char *mode)
{
  strncpy(fmode, mode ? mode : "wb", sizeof(fmode) - 1);
  fmode[sizeof(fmode) - 1] = 0;
}

// FILE objects are aligned, so their lowest bit is free to mark the kind: a FILE at 0x1000 becomes
// the handle 0x1001. Backend objects must have that bit clear, and 0 stands for no stream.
static inline bool is_cstream(log_write_stream_t s) { return s & 1; }
static inline FILE *as_file(log_write_stream_t s) { return (FILE *)(s & ~uintptr_t(1)); }
static inline log_write_stream_t from_file(FILE *fp) { return fp ? (uintptr_t)fp | 1 : 0; }

// A link planted at a log's path is never followed: it would make the log overwrite its target.
static log_write_stream_t open_cstream(const char *path, const char *mode, int buf_size)
{
  const bool append = mode[0] == 'a';
  int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
  if (fd < 0)
    return 0;
  FILE *fp = fdopen(fd, mode);
  if (!fp)
  {
    close(fd);
    return 0;
  }
  // setvbuf has to come before the first read or write on the stream.
  if (buf_size > 0)
    setvbuf(fp, nullptr, _IOFBF, buf_size);
  return from_file(fp);
}

log_write_stream_t write_stream_open(const char *path, int buf_size, FILE *fp, bool reopen)
{
  if (fp)
  {
    // An open stream is taken over as it is, and buf_size is not applied to it.
    if (!reopen)
      return from_file(fp);
    return path ? from_file(freopen(path, "w", fp)) : 0;
  }
  if (!path)
    return 0;
  // Appending bypasses the backend, whose open call has no mode argument to ask for it.
  if (strcmp(fmode, "ab") == 0)
    return open_cstream(path, fmode, buf_size);
  if (const LogWriteStreamBackend *b = vgs_log_write_stream_backend)
  {
    if (void *obj = b->open(path, buf_size))
      return (uintptr_t)obj;
    // The backend met a symbolic link, so the open is given up. After other errors the C stream
    // below is tried instead.
    if (errno == ELOOP)
      return 0;
  }
  return open_cstream(path, fmode, buf_size);
}

void write_stream_write(log_write_stream_t s, const void *data, int size)
{
  if (!s || size <= 0)
    return;
  if (is_cstream(s))
    fwrite(data, 1, size, as_file(s));
  else if (vgs_log_write_stream_backend)
    vgs_log_write_stream_backend->write((void *)s, data, size);
}

void write_stream_flush(log_write_stream_t s)
{
  if (!s)
    return;
  if (is_cstream(s))
    fflush(as_file(s));
  else if (vgs_log_write_stream_backend)
    vgs_log_write_stream_backend->flush((void *)s);
}

bool write_stream_close(log_write_stream_t s)
{
  if (!s)
    return true;
  if (is_cstream(s))
  {
    FILE *fp = as_file(s);
    // The standard streams belong to the whole process, so they are flushed but left open.
    if (fp == stdout || fp == stderr)
      return fflush(fp) == 0;
    return fclose(fp) == 0;
  }
  if (vgs_log_write_stream_backend)
    return vgs_log_write_stream_backend->close((void *)s);
  return true;
}

int write_stream_take_lost(log_write_stream_t s)
{
  // take_lost is an optional entry of the backend. C streams report no losses here, so they yield
  // 0.
  if (!s || is_cstream(s) || !vgs_log_write_stream_backend || !vgs_log_write_stream_backend->take_lost)
    return 0;
  return vgs_log_write_stream_backend->take_lost((void *)s);
}
