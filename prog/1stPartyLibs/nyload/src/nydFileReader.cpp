#include "nydFileReader.h"

#include <kernel/vestaAssert.h>
#include <nyvora2/nyDebug.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// From this size on the kernel is told that the file is read from start to end: it reads further ahead.
const int64_t SEQUENTIAL_FROM = 1 << 20;
} // namespace

bool NydFileReader::open(const NyPath &p, int64_t size, int64_t start)
{
  VES_ASSERT(start == -1 || start < size || (size == 0 && start == 0));
  path = NyPath();
  error = false;
  fileSize = filePos = cachePos = 0;
  // Non-blocking, and a regular file only: a pipe or device at a game file's name would hold the check.
  int err = 0;
  int f = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (f < 0)
    err = errno;
  else if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode))
  {
    err = st.st_mode == 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(f);
    f = -1;
  }
  closeLastFile();
  fd = f;
  if (fd < 0)
  {
    error = true;
    NyDebug::out("Couldn't open file %s, error %d", p.c_str(), err);
    return false;
  }
  if (st.st_size >= SEQUENTIAL_FROM)
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  path = p;
  fileSize = size;
  filePos = cachePos = start;
  return true;
}

bool NydFileReader::read(void *dest, int64_t offset, int64_t len)
{
  VES_ASSERTF_RETURN(fd >= 0, false, "file.valid()");
  VES_ASSERTF_RETURN(offset < fileSize, false, "file_pos < fileSize");
  VES_ASSERTF_RETURN(offset >= cachePos, false, "file_pos >= cachePos");
  char *d = static_cast<char *>(dest);
  int64_t at = offset, left = len;
  while (left > 0)
  {
    const ssize_t n = ::pread(fd, d, (size_t)left, (off_t)at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EINVAL || errno == EOVERFLOW))
    {
      NyDebug::out("Couldn't move file pointer to offset %lld in %s", (long long)at, path.c_str());
      filePos = -1;
      return false;
    }
    if (n <= 0)
    {
      filePos = -1; // a short file: where its read stopped is not worth knowing
      return false;
    }
    d += n;
    at += n;
    left -= n;
  }
  filePos = offset + len;
  return true;
}

int NydFileReader::closeLastFile()
{
  if (fd < 0)
    return 0;
  const int r = ::close(fd);
  fd = -1;
  return r;
}
