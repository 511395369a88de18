#pragma once
// A scratch file holding known bytes, for tests that check a reader against a plain read.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vesta_test
{
// Writes bytes to a fresh /tmp/<prefix>XXXXXX, removed at the end.
struct ByteFile
{
  std::string path;
  std::vector<unsigned char> data;

  ByteFile(const char *prefix, std::vector<unsigned char> bytes) : data(std::move(bytes))
  {
    std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
    int fd = mkstemp(tmpl.data());
    path = tmpl;
    if (fd < 0)
    {
      ADD_FAILURE() << "cannot create " << tmpl;
      return;
    }
    size_t off = 0;
    while (off < data.size())
    {
      ssize_t n = ::write(fd, data.data() + off, data.size() - off);
      if (n <= 0)
        break;
      off += n;
    }
    EXPECT_EQ(off, data.size()) << "short write to " << path;
    ::close(fd);
  }
  ~ByteFile() { unlink(path.c_str()); }
  ByteFile(const ByteFile &) = delete;
  ByteFile &operator=(const ByteFile &) = delete;

  // len bytes at ofs by a plain pread (fewer at the end of the file): the oracle.
  std::vector<unsigned char> pread(int ofs, int len) const
  {
    std::vector<unsigned char> r(len);
    int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t n = fd >= 0 ? ::pread(fd, r.data(), len, ofs) : -1;
    if (fd >= 0)
      ::close(fd);
    r.resize(n > 0 ? n : 0);
    return r;
  }
};
} // namespace vesta_test
