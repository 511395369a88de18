#pragma once
// A loader on the loopback for the tests of whole actions, and waits on the project callback.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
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
