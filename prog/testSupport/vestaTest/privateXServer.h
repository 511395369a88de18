#pragma once
// An X server of the test program's own (Xvfb on a free display, found with -displayfd), so that tests
// that change server-wide state (selections, redirects, RandR settings) do not meet other test programs
// that run in parallel on the shared server. start() points DISPLAY at it; stop() ends it. It does not reset
// when its last client leaves, as a client connecting during a reset would be refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vesta_test
{
struct PrivateXServer
{
  pid_t pid = -1;

  bool start(const char *screen = "64x64x24")
  {
    if (system("command -v Xvfb >/dev/null 2>&1") != 0)
      return false;
    int fds[2];
    if (pipe(fds) != 0)
      return false;
    pid = fork();
    if (pid == 0)
    {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1), dup2(devnull, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", screen, (char *)nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string num;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
      num += c;
    close(fds[0]);
    if (num.empty())
    {
      stop();
      return false;
    }
    setenv("DISPLAY", (":" + num).c_str(), 1);
    return true;
  }
  void stop()
  {
    if (pid > 0)
    {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
};

// The whole test program on a server of its own, when there is a display at all: for programs that
// read their windows' pixels back, which the windows of other programs could cover on a shared server.
struct PrivateXServerForProgram : testing::Environment
{
  explicit PrivateXServerForProgram(const char *screen) : screen(screen) {}
  void SetUp() override
  {
    if (getenv("DISPLAY"))
      server.start(screen);
  }
  void TearDown() override { server.stop(); }

  const char *screen;
  PrivateXServer server;
};
} // namespace vesta_test
