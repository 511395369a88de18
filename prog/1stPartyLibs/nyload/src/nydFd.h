#pragma once

#include <unistd.h>

// An owned file descriptor, closed when replaced or destroyed.
struct NydFd
{
  explicit NydFd(int fd = -1) : fd(fd) {}
  NydFd(const NydFd &) = delete;
  NydFd &operator=(const NydFd &) = delete;
  ~NydFd() { reset(); }
  void reset(int f = -1)
  {
    if (fd >= 0)
      ::close(fd);
    fd = f;
  }
  int fd;
};
