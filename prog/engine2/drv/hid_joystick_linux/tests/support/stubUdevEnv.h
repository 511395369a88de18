#pragma once
// Test programs that run over the stand-in libudev put its folder first on LD_LIBRARY_PATH and start
// again, before any test runs: the dynamic loader reads the variable only at process start.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace hid_test
{
inline bool use_library_dir(const char *dir)
{
  const char *cur = getenv("LD_LIBRARY_PATH");
  const size_t n = strlen(dir);
  if (cur && strncmp(cur, dir, n) == 0 && (cur[n] == '\0' || cur[n] == ':'))
    return true;
  std::string v = dir;
  if (cur && *cur)
    v += std::string(":") + cur;
  setenv("LD_LIBRARY_PATH", v.c_str(), 1);

  std::string cmdline;
  if (FILE *f = fopen("/proc/self/cmdline", "rb"))
  {
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), f)) > 0)
      cmdline.append(buf, got);
    fclose(f);
  }
  std::vector<char *> argv;
  for (size_t i = 0; i < cmdline.size(); i += strlen(&cmdline[i]) + 1)
    argv.push_back(&cmdline[i]);
  argv.push_back(nullptr);
  execv("/proc/self/exe", argv.data());
  perror("execv");
  return false;
}

// The stand-in's control entry points, from the library the process loaded as libudev.so.1.
struct StubUdev
{
  void (*reset)();
  void (*failAt)(int step); // 1 udev_new, 2 monitor, 3 filter, 4 enable receiving
  int (*liveObjects)();
  int (*pending)();
  void (*enumAdd)(const char *syspath, const char *devnode, const char *props);
  int (*monitorPush)(const char *action, const char *syspath, const char *devnode, const char *props);

  static StubUdev &get()
  {
    static StubUdev s = load();
    return s;
  }

private:
  template <class F>
  static void sym(void *lib, F &f, const char *name)
  {
    f = reinterpret_cast<F>(lib ? dlsym(lib, name) : nullptr);
    if (!f)
    {
      fprintf(stderr, "stand-in libudev lacks %s\n", name);
      abort();
    }
  }
  static StubUdev load()
  {
    void *lib = dlopen("libudev.so.1", RTLD_LAZY); // kept open for the life of the process
    StubUdev s;
    sym(lib, s.reset, "stubudev_reset");
    sym(lib, s.failAt, "stubudev_fail_at");
    sym(lib, s.liveObjects, "stubudev_live_objects");
    sym(lib, s.pending, "stubudev_pending");
    sym(lib, s.enumAdd, "stubudev_enum_add");
    sym(lib, s.monitorPush, "stubudev_monitor_push");
    return s;
  }
};
} // namespace hid_test
