// Runs a program of a benchmark to its end, its stderr appended to a log of the run.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace demo
{
struct BenchRun
{
  double seconds = -1;
  long maxRssKiB = 0;
  int status = -1;
};

// Starts argv with env added, its stderr on errFd (or appended to errPath when errFd is -1) and its stdout
// dropped; in the child, closeFd is closed first. The child's pid, or -1.
inline pid_t bench_spawn(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env, const std::string &errPath,
  int errFd = -1, int closeFd = -1)
{
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0)
  {
    for (const auto &[k, v] : env)
      setenv(k.c_str(), v.c_str(), 1);
    if (closeFd >= 0)
      ::close(closeFd);
    const bool err = errFd >= 0 ? dup2(errFd, 2) >= 0 : freopen(errPath.c_str(), "a", stderr) != nullptr;
    if (!err || !freopen("/dev/null", "w", stdout))
      _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for the child started at t0: its wall time, peak memory and exit code.
inline BenchRun bench_wait(pid_t pid, std::chrono::steady_clock::time_point t0)
{
  BenchRun r;
  int st = 0;
  struct rusage ru = {};
  if (pid < 0 || wait4(pid, &st, 0, &ru) < 0)
    return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.maxRssKiB = ru.ru_maxrss;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Wall time, peak memory and exit code of argv run with env added; its stdout is dropped.
inline BenchRun bench_run(const std::vector<std::string> &argv, const std::string &logPath,
  const std::map<std::string, std::string> &env = {})
{
  const auto t0 = std::chrono::steady_clock::now();
  return bench_wait(bench_spawn(argv, env, logPath), t0);
}
} // namespace demo
