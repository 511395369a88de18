#include "nydFileReader.h"

#include <kernel/vestaAssert.h>
#include <nyvora2/nyDebug.h>

#include <cerrno>

bool NydFileReader::open(const NyPath &p, int64_t size, int64_t start)
{
  VES_ASSERT(start == -1 || start < size || (size == 0 && start == 0));
  path = NyPath();
  error = false;
  fileSize = filePos = cachePos = 0;
  FILE *f = fopen(p.c_str(), "rb");
  const int err = errno;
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
