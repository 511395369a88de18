#include <ioSys/asyncWrite.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaTime.h>
#include <kernel/vestaLogInternal.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/fileReplace.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>

// aio_write refusing with EAGAIN (kernel/library queue full) is retried with a growing sleep;
// after this many tries the writer gives up instead of hanging its thread for ever.
static constexpr int MAX_EAGAIN_RETRIES = 1000;
static constexpr int MAX_OTHER_RETRIES = 16;

// A child made by fork() after the C library's asynchronous IO has been used inherits its book-keeping
// but none of its threads: requests it sees in flight belong to the parent (which completes them)
// and new ones would never run. Such a child treats them as done and writes synchronously.
static bool aio_used = false;
static bool aio_unusable = false;
static void on_fork_child()
{
  if (__atomic_load_n(&aio_used, __ATOMIC_RELAXED))
    __atomic_store_n(&aio_unusable, true, __ATOMIC_RELAXED);
}
static struct ForkWatch
{
  ForkWatch() { pthread_atfork(nullptr, nullptr, &on_fork_child); }
} fork_watch;

static inline bool in_forked_child() { return __atomic_load_n(&aio_unusable, __ATOMIC_RELAXED); }

AsyncWriterCB::AsyncWriterCB(int buffer_limit) : buf(midmem), pending(midmem), bufLimit(buffer_limit)
{
  memset(&cb, 0, sizeof(cb));
}

AsyncWriterCB::~AsyncWriterCB()
{
  if (fileHandle != INVALID_FILE_HANDLE)
    close();
}

void AsyncWriterCB::resetCounters()
{
  reqState = -1;
  offs = 0;
  position = 0;
  buf.clear();
  pending.clear();
  memset(&cb, 0, sizeof(cb));
  inFlightWrites = pendingWrites = lostWrites = 0;
  wroteSinceLoss = false;
}

bool AsyncWriterCB::open(const char *fname)
{
  if (fileHandle != INVALID_FILE_HANDLE || !fname)
    return false;
  // A link planted at the path is refused, never followed to overwrite what it names.
  struct stat st;
  if (lstat(fname, &st) == 0 && S_ISLNK(st.st_mode))
  {
    errno = ELOOP;
    return false;
  }
  // Truncating the old file first would lose it to a full disk or a crash half way.
  FileReplacer *rep = new FileReplacer;
  if (!rep->prepare(fname))
  {
    int err = errno;
    delete rep;
    errno = err;
    return false;
  }
  replacer = rep;
  fileHandle = rep->handle();
  resetCounters();
  return true;
}

bool AsyncWriterCB::openInPlace(const char *fname)
{
  if (fileHandle != INVALID_FILE_HANDLE || !fname)
    return false;
  // A link planted at the path is refused (ELOOP), never followed to overwrite what it names.
  fileHandle = ::open(fname, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  resetCounters();
  return fileHandle != INVALID_FILE_HANDLE;
}

bool AsyncWriterCB::openTemp(char *fname_template)
{
  if (fileHandle != INVALID_FILE_HANDLE || !fname_template)
    return false;
  fileHandle = mkostemp(fname_template, O_CLOEXEC);
  if (fileHandle < 0)
    fileHandle = INVALID_FILE_HANDLE;
  resetCounters();
  return fileHandle != INVALID_FILE_HANDLE;
}

// Everything not yet in the file is lost: tell() falls back to what was really written, so the
// owner is never told that dropped bytes were stored.
void AsyncWriterCB::setFailed()
{
  if (logFile)
  {
    dropFailedRequest();
    return;
  }
  reqState = 1;
  position = offs;
  pending.clear();
}

// A log file loses the lines of the failed request and those waiting behind it, not the lines after them:
// the next write starts again right behind what reached the file.
void AsyncWriterCB::dropFailedRequest()
{
  lostWrites += inFlightWrites + pendingWrites;
  inFlightWrites = pendingWrites = 0;
  wroteSinceLoss = false;
  reqState = -1;
  position = offs;
  buf.clear();
  pending.clear();
}

void AsyncWriterCB::requestDone()
{
  reqState = -1;
  if (inFlightWrites > 0 && lostWrites > 0)
    wroteSinceLoss = true;
  inFlightWrites = 0;
}

int AsyncWriterCB::takeLostWrites()
{
  if (!lostWrites || !wroteSinceLoss)
    return 0;
  int n = lostWrites;
  lostWrites = 0;
  wroteSinceLoss = false;
  return n;
}

void AsyncWriterCB::poll_aio_result()
{
  if (reqState != 0)
    return;
  if (in_forked_child())
  {
    offs += buf.size();
    requestDone();
    return;
  }
  int err = aio_error(&cb);
  if (err == EINPROGRESS)
    return;
  if (err != 0)
  {
    aio_return(&cb);
    setFailed();
    return;
  }
  ssize_t n = aio_return(&cb);
  intptr_t bwr = n;
  if (bwr != buf.size())
  {
    // A full disk cuts writes short: an error of this file, not of the program.
    const int total = (int)buf.size();
    if (bwr <= 0)
      setFailed();
    else
    {
      // a short write goes on with the rest at the offset right behind it, so no hole is left
      offs += bwr;
      buf.erase(0, bwr);
      startRequest();
    }
    // Told only once the writer is in order again, and never for a log file: the log writes through its own
    // writer, which would meet the same full disk and report it again without end.
    if (!logFile)
      logwarn("async write: %d of %d bytes written", (int)bwr, total);
    return;
  }
  offs += bwr;
  requestDone();
}

void AsyncWriterCB::waitRequest()
{
  while (reqState == 0)
  {
    // blocks until the request completes (or a short timeout passes) instead of spinning
    const struct aiocb *list[1] = {&cb};
    struct timespec ts = {0, 5 * 1000 * 1000};
    if (!in_forked_child())
      aio_suspend(list, 1, &ts);
    poll_aio_result();
  }
}

void AsyncWriterCB::startRequest()
{
  VES_ASSERT(offs >= 0);
  memset(&cb, 0, sizeof(cb));
  cb.aio_fildes = fileHandle;
  cb.aio_offset = (off_t)offs;
  cb.aio_buf = buf.data();
  cb.aio_nbytes = (size_t)buf.size();
  cb.aio_reqprio = 0;
  cb.aio_sigevent.sigev_notify = SIGEV_NONE;
  if (in_forked_child())
  {
    const char *p = buf.data();
    for (intptr_t left = buf.size(); left > 0;)
    {
      ssize_t n = pwrite(fileHandle, p, (size_t)left, (off_t)offs);
      if (n < 0 && errno == ESPIPE) // pipes and the like have no offsets
        n = ::write(fileHandle, p, (size_t)left);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
      {
        setFailed();
        return;
      }
      p += n, left -= n, offs += n;
    }
    requestDone();
    return;
  }
  __atomic_store_n(&aio_used, true, __ATOMIC_RELAXED);
  reqState = 0;
  int again = 0, other = 0;
  while (aio_write(&cb) != 0)
  {
    if (errno == EAGAIN)
    {
      if (++again > MAX_EAGAIN_RETRIES)
      {
        setFailed();
        return;
      }
      sleep_msec(again < 10 ? again : 10);
      continue;
    }
    if (++other > MAX_OTHER_RETRIES)
    {
      setFailed();
      return;
    }
  }
}

void AsyncWriterCB::write(const void *ptr, int size)
{
  if (fileHandle == INVALID_FILE_HANDLE)
  {
    if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "fileHandle != INVALID_FILE_HANDLE", nullptr))
      VES_DEBUG_BREAK();
    return;
  }
  if (size < 0 || (!ptr && size > 0))
    size = 0;

  if (reqState == 0)
    poll_aio_result();
  if (reqState == 1)
  {
    pending.clear();
    return;
  }
  if (reqState == 0)
  {
    if (pending.size() + size <= bufLimit)
    {
      if (size > 0)
      {
        pending.append(size, (const char *)ptr);
        pendingWrites++;
      }
      position += size;
      return;
    }
    waitRequest();
    if (reqState == 1)
    {
      // the request in flight failed: submitting now would write at its offset and leave the
      // file with a hole; the writer stays failed and drops the data
      pending.clear();
      return;
    }
  }

  if (!pending.empty())
  {
    intptr_t pc = pending.size();
    buf.resize(pc + size);
    memcpy(buf.data(), pending.data(), pc);
    if (size > 0)
      memcpy(buf.data() + pc, ptr, size);
    pending.clear();
  }
  else
  {
    if (size == 0)
      return;
    buf.resize(size);
    memcpy(buf.data(), ptr, size);
  }
  inFlightWrites = pendingWrites + (size > 0 ? 1 : 0);
  pendingWrites = 0;
  position += size;
  startRequest();
}

int AsyncWriterCB::tryWrite(const void *ptr, int size)
{
  if (fileHandle == INVALID_FILE_HANDLE || reqState == 1)
    return -1;
  write(ptr, size);
  return reqState == 1 ? -1 : size;
}

int AsyncWriterCB::tell() { return position > INT_MAX ? INT_MAX : int(position); }

void AsyncWriterCB::flush()
{
  if (fileHandle == INVALID_FILE_HANDLE)
    return;
  waitRequest();
  if (!pending.empty())
    write(nullptr, 0);
  waitRequest();
}

bool AsyncWriterCB::close()
{
  if (fileHandle == INVALID_FILE_HANDLE)
    return false;
  flush();
  bool ok = reqState != 1 && lostWrites == 0;
  if (FileReplacer *rep = replacer)
  {
    replacer = nullptr;
    // Only a complete file replaces the old one.
    if (rep->tempPath().empty())
    {
      // Written in place (a device, a pipe, or a file whose folder takes no new file): nothing to rename.
      if (::close(rep->detachHandle()) != 0)
        ok = false;
      rep->discard();
    }
    else if (ok)
      ok = rep->commit();
    else
      rep->discard();
    delete rep;
    if (!ok)
      reqState = 1;
  }
  else if (::close(fileHandle) != 0)
  {
    ok = false;
    reqState = 1;
  }
  fileHandle = INVALID_FILE_HANDLE;
  buf.clear();
  pending.clear();
  return ok;
}

void AsyncWriterCB::seekto(int) { VES_ASSERT_FAIL("restricted by design"); }
void AsyncWriterCB::seektoend(int) { VES_ASSERT_FAIL("restricted by design"); }
void AsyncWriterCB::beginBlock() { VES_ASSERT_FAIL("restricted by design"); }
void AsyncWriterCB::endBlock(unsigned) { VES_ASSERT_FAIL("restricted by design"); }
int AsyncWriterCB::getBlockLevel()
{
  VES_ASSERT_FAIL("restricted by design");
  return 0;
}

static AsyncWriterCB *create_quietly(const char *fname, int buffer_limit, bool in_place)
{
  AsyncWriterCB *w = new AsyncWriterCB(buffer_limit);
  if (!(in_place ? w->openInPlace(fname) : w->open(fname)))
  {
    int err = errno;
    delete w;
    errno = err;
    return nullptr;
  }
  return w;
}

AsyncWriterCB *create_async_writer(const char *fname, int buffer_limit)
{
  AsyncWriterCB *w = create_quietly(fname, buffer_limit, false);
  if (!w && errno == ELOOP)
    logerr("'%s' is a symbolic link: not followed, not written", fname);
  return w;
}

AsyncWriterCB *create_async_writer_temp(char *fname_template, int buffer_limit)
{
  AsyncWriterCB *w = new AsyncWriterCB(buffer_limit);
  if (!w->openTemp(fname_template))
  {
    delete w;
    return nullptr;
  }
  return w;
}

// ---- the log's file streams

// The log reports a refused file itself: logging from inside its own open would recurse. A log file is written in
// place, so that it can be read while it grows and is there after a crash.
static void *log_stream_open(const char *path, int buf_size)
{
  AsyncWriterCB *w = create_quietly(path, buf_size, true);
  if (w)
    w->setLogFile(true);
  return w;
}
static void log_stream_write(void *obj, const void *data, int size) { ((AsyncWriterCB *)obj)->write(data, size); }
static void log_stream_flush(void *obj) { ((AsyncWriterCB *)obj)->flush(); }
static bool log_stream_close(void *obj)
{
  AsyncWriterCB *w = (AsyncWriterCB *)obj;
  bool ok = w->close();
  delete w;
  return ok;
}
static int log_stream_take_lost(void *obj) { return ((AsyncWriterCB *)obj)->takeLostWrites(); }

static const LogWriteStreamBackend async_log_backend = {&log_stream_open, &log_stream_write, &log_stream_flush,
  &log_stream_close, &log_stream_take_lost};

void vesta_log_use_async_writer(bool on)
{
  vgs_log_write_stream_backend = on ? &async_log_backend : nullptr;
}

static struct AsyncLogWriterInstaller
{
  AsyncLogWriterInstaller()
  {
    if (!vgs_log_write_stream_backend)
      vgs_log_write_stream_backend = &async_log_backend;
  }
} async_log_writer_installer;
