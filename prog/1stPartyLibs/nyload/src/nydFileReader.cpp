#include "nydFileReader.h"

#include <kernel/vestaAssert.h>
#include <nyvora2/nyDebug.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool NydFileReader::open(const NyPath &p, int64_t size, int64_t start)
{
  VES_ASSERT(start == -1 || start < size || (size == 0 && start == 0));
  path = NyPath();
  error = false;
  fileSize = filePos = cachePos = 0;
  // Non-blocking, and a regular file only: a pipe or device at a game file's name would hold the check.
  FILE *f = nullptr;
  int err = 0;
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0)
    err = errno;
  else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
  {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
  }
  else if (!(f = fdopen(fd, "rb")))
  {
    err = errno;
    ::close(fd);
  }
  if (file)
    fclose(file);
  file = f;
  if (!file)
  {
    error = true;
    NyDebug::out("Couldn't open file %s, error %d", p.c_str(), err);
    return false;
  }
  path = p;
  fileSize = size;
  filePos = cachePos = start;
  return true;
}

bool NydFileReader::read(void *dest, int64_t offset, int64_t len)
{
  VES_ASSERTF_RETURN(file, false, "file.valid()");
  VES_ASSERTF_RETURN(offset < fileSize, false, "file_pos < fileSize");
  VES_ASSERTF_RETURN(offset >= cachePos, false, "file_pos >= cachePos");
  if (offset != filePos)
  {
    if (fseeko(file, (off_t)offset, SEEK_SET) != 0)
    {
      NyDebug::out("Couldn't move file pointer to offset %lld in %s", (long long)offset, path.c_str());
      filePos = -1;
      return false;
    }
    filePos = offset;
  }
  const size_t got = fread(dest, 1, (size_t)len, file);
  if (got != (size_t)len)
  {
    filePos = -1; // where a short read left the stream is not worth knowing
    return false;
  }
  filePos += len;
  return true;
}

int NydFileReader::closeLastFile()
{
  if (!file)
    return 0;
  const int r = fclose(file);
  file = nullptr;
  return r;
}
