#pragma once
// Driver start-up as the engine's video start-up runs it: the settings, d3d::init_driver and
// d3d::init_video, the captured log and fatal errors, and d3d::release_driver at the end.
#include "api_state.h"
#include <drv3d/d3dDriver.h>
#include <gpuSupport/gpuTestEnv.h>
#include <ioSys/dataBlock.h>
#include <startup/vestaSettings.h>
#include <vestaTest/logCapture.h>
#include <vestaTest/tempDir.h>

#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>
// Xlib's macros clash with gtest names: include it after gtest.
#include <drv3d/linux/x11.h>

namespace vk_startup_test
{
inline long wnd_proc(void *, unsigned, unsigned long, long) { return 0; }

// The debug-level lines of the log, in order.
inline std::vector<std::string> debug_lines(const LogCapture &log)
{
  std::vector<std::string> r;
  for (const LogCapture::Line &l : log.all())
    if (l.tag == LOGLEVEL_DEBUG)
      r.push_back(l.text);
  return r;
}

// Whether want appears in lines in this order (other lines may come between).
inline testing::AssertionResult in_order(const std::vector<std::string> &lines, const std::vector<std::string> &want)
{
  size_t at = 0;
  for (const std::string &w : want)
  {
    while (at < lines.size() && lines[at] != w)
      ++at;
    if (at == lines.size())
      return testing::AssertionFailure() << "missing (or out of order): \"" << w << "\"";
    ++at;
  }
  return testing::AssertionSuccess();
}

inline int count_prefix(const std::vector<std::string> &lines, const std::string &prefix)
{
  int n = 0;
  for (const std::string &l : lines)
    n += l.compare(0, prefix.size(), prefix) == 0;
  return n;
}

// Open sockets of the process (each X connection is one).
inline int open_socket_count()
{
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd"))
  {
    while (dirent *e = readdir(d))
    {
      char target[64] = {};
      std::string p = std::string("/proc/self/fd/") + e->d_name;
      if (readlink(p.c_str(), target, sizeof(target) - 1) > 0 && strncmp(target, "socket:", 7) == 0)
        ++n;
    }
    closedir(d);
  }
  return n;
}

// Runs in a folder of its own: the pipeline cache file goes to "cache/vulkan.bin" there.
struct InTempFolder
{
  vesta_test::TempDir dir{"vkstartup"};
  std::string prev;
  InTempFolder()
  {
    char buf[4096] = {};
    prev = getcwd(buf, sizeof(buf)) ? buf : ".";
    if (chdir(dir.root.c_str()) != 0)
      ADD_FAILURE() << "cannot enter " << dir.root;
  }
  ~InTempFolder()
  {
    if (chdir(prev.c_str()) != 0)
      ADD_FAILURE() << "cannot return to " << prev;
  }
};

struct DriverStart : ::testing::Test
{
  VestaSettingsBlkHolder holder;
  InTempFolder folder;
  vesta_test::TempDir &dir = folder.dir;
  LogCapture log;
  void *mainWnd = nullptr;

  void settings(const std::string &text)
  {
    DataBlock *s = get_settings_blk();
    s->clearData();
    ASSERT_TRUE(s->loadText(text.c_str(), (int)text.size())) << text;
  }

  // init_driver and init_video as the video start-up calls them.
  bool start(Driver3dInitCallback *cb = nullptr)
  {
    if (!d3d::init_driver())
      return false;
    bool windowed = true;
    return d3d::init_video(nullptr, &wnd_proc, windowed, "vesta", 0, mainWnd, nullptr, nullptr, "vesta driver test", cb);
  }
  int lastError() const { return (int)drv3d_vulkan::api_state.lastError; }
  std::vector<std::string> lines() const { return debug_lines(log); }
};
} // namespace vk_startup_test
