#pragma once
// A loader on the loopback for the tests of whole actions, and waits on the project callback.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "src/nydLoader.h"
#include "src/nydProject.h"

#include <nyvora2/nyDebug.h>

#include "nydTestCB.h"
#include "tests/nyTestSupport.h"

namespace nydt
{
// Ten listen ports of this test program's own, below the kernel's ephemeral range (32768 up by
// default), so that no outgoing connection on the machine can hold one when the session binds it.
inline unsigned short listen_port_base() { return (unsigned short)(10000 + (getpid() % 2000) * 10); }

inline bool contains(const std::vector<std::string> &ev, const std::string &e) { return std::find(ev.begin(), ev.end(), e) != ev.end(); }

// Waits until an event that begins with prefix arrives; false when the time is up.
inline bool waitEvent(RecordingCB &cb, const std::string &prefix, int seconds = 60)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  size_t seen = 0;
  while (std::chrono::steady_clock::now() < deadline)
  {
    std::vector<std::string> ev = cb.events();
    for (; seen < ev.size(); seen++)
      if (ev[seen].rfind(prefix, 0) == 0)
        return true;
    cb.waitFor(ev.size() + 1);
  }
  return false;
}

// The project states reported, in order ("state N O" events).
inline std::vector<int> states(const std::vector<std::string> &ev)
{
  std::vector<int> s;
  for (const std::string &e : ev)
    if (e.rfind("state ", 0) == 0)
      s.push_back(std::stoi(e.substr(6)));
  return s;
}

// Runs DownloadTest.DISABLED_KillChild (downloadTests.cpp) in a child process that downloads the game
// into folder from the web seed and the peer. The child is killed with SIGKILL after killAfterMs (not
// when negative); with stopAtDownload it stops cleanly once downloading is under way. Returns its wait status.
inline int runKillChild(const std::string &folder, const std::string &seedUrl, int peerPort, int killAfterMs, bool stopAtDownload)
{
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0)
  {
    setenv("NYD_KILL_FOLDER", folder.c_str(), 1);
    setenv("NYD_KILL_SEED", seedUrl.c_str(), 1);
    setenv("NYD_KILL_PEER", std::to_string(peerPort).c_str(), 1);
    if (stopAtDownload)
      setenv("NYD_KILL_STOP_AT_DOWNLOAD", "1", 1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execl("/proc/self/exe", "child", "--gtest_also_run_disabled_tests", "--gtest_filter=DownloadTest.DISABLED_KillChild", (char *)nullptr);
    _exit(127);
  }
  int st = 0;
  if (killAfterMs >= 0)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(killAfterMs);
    while (std::chrono::steady_clock::now() < deadline && waitpid(pid, &st, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGKILL);
  }
  waitpid(pid, &st, 0);
  return st;
}

// NYD_TEST_LOG=1 copies the debug log to standard error.
inline void toStderr(const char *text) { fputs(text, stderr); }

class DownloadTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (getenv("NYD_TEST_LOG"))
    {
      NyDebug::appendNewLineExternal = true;
      NyDebug::setExternalDebug(&toStderr);
    }
    oldXdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", tmp.path("config").c_str(), 1);
    folder = tmp.path("inst/game");
  }
  void TearDown() override
  {
    freeLoader();
    setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
  }

  // A loader that sends nothing beyond the loopback, on ports of its own.
  NydLoader *makeLoader()
  {
    freeLoader();
    loader = static_cast<NydLoader *>(nyvora2_create_downloader());
    loaderGeneration++;
    const unsigned short base = listen_port_base();
    loader->setLookupPorts(base, (unsigned short)(base + 9));
    loader->setDHT(false);
    loader->setLSD(false);
    loader->setPortMapping(false);
    loader->setListenAddress("127.0.0.1");
    return loader;
  }
  void freeLoader()
  {
    if (loader)
      loader->free();
    loader = nullptr;
  }
  NydProject *registerGame(RecordingCB &cb) { return static_cast<NydProject *>(loader->registerProject("game", folder.c_str(), &cb)); }

  // Stops the project's action and waits for its end.
  void stopAndWait(NydProject *p, RecordingCB &cb)
  {
    const size_t before = cb.events().size();
    p->stop();
    for (int i = 0; i < 100; i++)
    {
      std::vector<std::string> ev = cb.waitFor(cb.events().size() + 1);
      for (size_t k = before; k < ev.size(); k++)
        if (ev[k] == "terminated")
          return;
    }
    ADD_FAILURE() << "the action did not end";
  }

  std::string resumePath() const { return folder + "/game.nyp.resume"; }

  TempDir tmp;
  std::string oldXdg, folder;
  std::deque<RecordingCB> cbs; // outlive the loader, whose projects may call them while it is freed
  NydLoader *loader = nullptr;
  // Counts the loaders made: a new loader may sit at a freed one's address.
  unsigned loaderGeneration = 0;
};
} // namespace nydt
