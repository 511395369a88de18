/*
 * Reads files asynchronously through POSIX AIO, using a fixed pool of request records. A caller
 * opens a file, takes a record index, starts a read with it and polls vfa_check_complete until
 * that returns true; the record can then be reused or freed. The mutex guards only the bitmask of
 * free records, so callers must not use one record from two threads at once. Optional hooks hear
 * about opened and closed files and can ask for a failed read to be repeated.
 */
#include <osApiWrappers/asyncRead.h>
#include <osApiWrappers/vestaFiles.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>

#include <aio.h>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct AsyncRequest
{
  // The system uses this block and the caller's buffer until the read ends, so neither may be
  // moved, cleared or released while code is -1.
  struct aiocb cb;
  int32_t code;   // -1 in flight, 0 idle or done, else the error number of a failed read
  int32_t result; // byte count of the last successful read
};

AsyncRequest ovPool[VFA_MAX_REQUESTS];
// A set bit marks a free record, so zero means that the pool is used up.
uint64_t ovFreeBitmask = ~uint64_t(0);
std::mutex ov_mutex;

// Handles carry an extra bit so that descriptor 0 still gives a non-zero handle and 0 can mean
// failure. The mask clears bit 30: 0x40000005 becomes 5.
inline int fd_of(vfa_handle_t h) { return h & 0xbfffffff; }
inline void *stream_of(vfa_handle_t h) { return (void *)(intptr_t)h; }

// Submits the request, retrying while the system queue is full or the read-error hook asks for it.
bool submit(AsyncRequest &r)
{
  for (;;)
  {
    if (aio_read(&r.cb) == 0)
      return true;
    if (errno == EAGAIN)
      continue;
    if (ves_on_read_error_cb &&
        ves_on_read_error_cb(stream_of(r.cb.aio_fildes | VFA_HANDLE_BIT), (int64_t)r.cb.aio_offset, (int)r.cb.aio_nbytes))
      continue;
    return false;
  }
}
} // namespace

vfa_handle_t vfa_open_for_read(const char *path)
{
  int fd = path ? open(path, O_RDONLY) : -1;
  if (fd < 0)
  {
    // A null path ends up here too, so the hook has to accept null.
    if (ves_on_file_not_found)
      ves_on_file_not_found(path);
    return 0;
  }
  vfa_handle_t h = fd | VFA_HANDLE_BIT;
  if (ves_on_file_open)
    ves_on_file_open(path, stream_of(h), VF_READ);
  return h;
}

void vfa_close(vfa_handle_t handle)
{
  if (!handle)
    return;
  close(fd_of(handle));
  if (ves_on_file_close)
    ves_on_file_close(stream_of(handle));
}

int vfa_chunk_size(const char *) { return 2048; }

int vfa_file_length(vfa_handle_t handle)
{
  struct stat st;
  if (!handle || fstat(fd_of(handle), &st) != 0)
    return 0;
  return (int)st.st_size;
}

int vfa_alloc_asyncdata()
{
  std::lock_guard<std::mutex> g(ov_mutex);
  if (!ovFreeBitmask)
  {
    debug("no more free handles");
    return -1;
  }
  // The count of trailing zeros is undefined for 0, which the check above excludes. If the mask
  // ends in 0100, record 2 is taken and its bit cleared.
  int i = __builtin_ctzll(ovFreeBitmask);
  ovFreeBitmask &= ~(uint64_t(1) << i);
  return i;
}

void vfa_free_asyncdata(int data_handle)
{
  if (data_handle < 0 || data_handle >= VFA_MAX_REQUESTS)
  {
    debug("incorrect handle: %d", data_handle);
    return;
  }
  std::lock_guard<std::mutex> g(ov_mutex);
  if (ovFreeBitmask & (uint64_t(1) << data_handle))
  {
    debug("already freed handle: %d", data_handle);
    return;
  }
  ovFreeBitmask |= uint64_t(1) << data_handle;
  // Freeing a record in flight would let its next owner overwrite a control block that the system
  // is still using.
  VES_ASSERT(ovPool[data_handle].code >= 0);
  ovPool[data_handle].code = 0;
}

bool vfa_read_async(vfa_handle_t handle, int asyncdata_handle, int offset, void *buffer, int length)
{
  VES_ASSERTF_RETURN(asyncdata_handle >= 0 && asyncdata_handle < VFA_MAX_REQUESTS, false, "bad request index %d",
    asyncdata_handle);
  VES_ASSERT(ovPool[asyncdata_handle].code >= 0);
  AsyncRequest &r = ovPool[asyncdata_handle];
  memset(&r, 0, sizeof(r));
  r.cb.aio_fildes = fd_of(handle);
  r.cb.aio_buf = buffer;
  r.cb.aio_nbytes = (size_t)(int64_t)length;
  r.cb.aio_offset = (off_t)(int64_t)offset;
  r.cb.aio_sigevent.sigev_notify = SIGEV_NONE;
  // Without this, the 0 left by memset would make vfa_check_complete report a finished read of 0
  // bytes.
  r.code = -1;
  r.result = 0;
  if (submit(r))
    return true;
  r.code = 0; // nothing is in flight: the record stays usable and can be freed
  return false;
}

bool vfa_check_complete(int asyncdata_handle, int *bytes_read)
{
  // A bad index counts as complete with -1 bytes, so a polling loop ends instead of waiting
  // forever.
  VES_ASSERTF_RETURN(asyncdata_handle>=0 && asyncdata_handle<64, (*bytes_read = -1, true), nullptr);
  AsyncRequest &r = ovPool[asyncdata_handle];
  // Later polls answer from the stored values, because aio_return may be called only once for each
  // finished request.
  if (r.code == 0)
  {
    *bytes_read = r.result;
    return true;
  }
  if (r.code > 0) // finished earlier and already reaped
  {
    *bytes_read = r.code == ECANCELED ? 0 : -1;
    return true;
  }
  int err = aio_error(&r.cb);
  if (err == EINPROGRESS)
  {
    *bytes_read = 0;
    return false;
  }
  r.code = err;
  if (err == 0)
  {
    ssize_t n = aio_return(&r.cb);
    r.result = (int32_t)n;
    *bytes_read = (int)n;
    return true;
  }
  if (err == ECANCELED)
  {
    aio_return(&r.cb);
    *bytes_read = 0;
    return true;
  }
  // The failed request has to be reaped before its control block can be submitted again; errno is
  // then set so that the hook can read the cause.
  aio_return(&r.cb);
  errno = err;
  if (ves_on_read_error_cb &&
      ves_on_read_error_cb(stream_of(r.cb.aio_fildes | VFA_HANDLE_BIT), (int64_t)r.cb.aio_offset, (int)r.cb.aio_nbytes))
  {
    *bytes_read = 0;
    r.code = -1;
    if (submit(r))
      return false;
    // The retry was not accepted, so the first error is stored again and later polls keep
    // returning it as a failure.
    r.code = err;
  }
  *bytes_read = -1;
  return true;
}
