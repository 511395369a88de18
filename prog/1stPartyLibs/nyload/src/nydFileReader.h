#pragma once

#include <cstdint>

#include <nyvora2/nyPath.h>

// Positioned reader over one file, kept open between reads so that reads continuing where the
// last one ended are plain sequential reads. A file costs one open, one fstat and one close; each read
// is one pread of the whole length asked for.
class NydFileReader
{
public:
  NydFileReader() = default;
  ~NydFileReader() { closeLastFile(); }
  NydFileReader(const NydFileReader &) = delete;
  NydFileReader &operator=(const NydFileReader &) = delete;

  // start is -1 for none, else below size (or 0 with size 0).
  bool open(const NyPath &path, int64_t size, int64_t start);
  // Exactly len bytes at offset, which lies below the declared size and not below the start.
  bool read(void *dest, int64_t offset, int64_t len);
  int closeLastFile();

  int fd = -1;
  NyPath path;
  int64_t fileSize = 0;
  int64_t filePos = 0;
  int64_t cachePos = 0;
  bool error = false;
};
