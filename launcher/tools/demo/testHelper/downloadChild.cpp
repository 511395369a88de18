// The downloading side of the end-to-end test as a process of its own, so that the test can kill it:
// starts the launcher's application layer in the given launcher folder, runs one project sequence and
// appends every change of what the interface would show to the trace file.
// Usage: demo_download_child <launcher folder> <game folder> <trace file> <first listen port> [download limit B/s]
// With DEMO_CHILD_STOP_AT=<percent> the launcher shuts down cleanly once the download has got that far;
// with DEMO_CHILD_FULL_AT=<percent> the disk counts as full from then on: no file of this process can grow
// (ENOSPC), where no small file system can be mounted for the test; DEMO_CHILD_CHECK=1 runs the full check
// (the interface's repair) instead of the plain start.
// Exit code: 0 when the game is complete, 1 when the sequence ended without it, 2 on a set-up failure,
// 3 after a clean stop.
#include "app.h"
#include "demoLauncher.h"

#include <nyload/nydLoader.h>
#include <nyvora2/nyDebug.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// Every thread's calls that make a file grow fail with ENOSPC from now on.
bool fill_the_disk()
{
#if defined(__x86_64__)
  struct sock_filter f[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ftruncate, 5, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 4, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 3, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwritev, 2, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwritev2, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSPC & SECCOMP_RET_DATA)),
  };
  struct sock_fprog prog = {(unsigned short)(sizeof(f) / sizeof(f[0])), f};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &prog) == 0;
#else
  return false;
#endif
}
} // namespace

int main(int argc, char **argv)
{
  if (argc < 5)
  {
    fprintf(stderr, "usage: %s <launcher folder> <game folder> <trace file> <first port> [limit]\n", argv[0]);
    return 2;
  }
  // The client library's debug log goes to standard error, which the test keeps.
  NyDebug::setExternalDebug([](const char *t) { fputs(t, stderr); });
  demo::LauncherOptions o;
  o.launcherDir = argv[1];
  o.gameDir = argv[2];
  o.firstPort = atoi(argv[4]);
  std::string err;
  if (!demo::launcher_start(o, err))
  {
    fprintf(stderr, "%s\n", err.c_str());
    return 2;
  }
  if (argc > 5)
    app::nyload->setDownloadLimit(unsigned(atoi(argv[5])));
  const char *stopAt = getenv("DEMO_CHILD_STOP_AT"), *fullAt = getenv("DEMO_CHILD_FULL_AT");
  const int stopPercent = stopAt && *stopAt ? atoi(stopAt) : -1, fullPercent = fullAt && *fullAt ? atoi(fullAt) : -1;
  bool full = false;
  std::vector<demo::DriverView> views;
  const bool check = getenv("DEMO_CHILD_CHECK") && *getenv("DEMO_CHILD_CHECK") == '1';
  const bool ended = demo::run_driver(views, 300000, argv[3], check, [&](const demo::DriverView &v) {
    const bool downloading = v.status.find("ETA") != std::string::npos;
    if (!full && fullPercent >= 0 && downloading && v.progress >= fullPercent)
    {
      full = true;
      if (!fill_the_disk())
      {
        fprintf(stderr, "no seccomp filter here\n");
        _exit(2);
      }
    }
    return stopPercent >= 0 && downloading && v.progress >= stopPercent;
  });
  if (!ended && stopPercent >= 0)
  {
    demo::launcher_stop();
    return 3;
  }
  const bool complete = ended && !views.empty() && views.back().complete;
  demo::launcher_stop();
  return complete ? 0 : 1;
}
