#pragma once
// A full disk for one scope: files of this process cannot grow past the limit, and a write past it
// fails with EFBIG instead of raising SIGXFSZ. Standard library and POSIX only.

#include <signal.h>
#include <sys/resource.h>

namespace vesta_test
{
class FileSizeLimit
{
public:
  explicit FileSizeLimit(rlim_t bytes)
  {
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ign, &oldAction);
    getrlimit(RLIMIT_FSIZE, &oldLimit);
    struct rlimit lim = oldLimit;
    lim.rlim_cur = bytes;
    active = setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~FileSizeLimit()
  {
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    sigaction(SIGXFSZ, &oldAction, nullptr);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

  bool active = false;

private:
  struct rlimit oldLimit = {};
  struct sigaction oldAction = {};
};
} // namespace vesta_test
