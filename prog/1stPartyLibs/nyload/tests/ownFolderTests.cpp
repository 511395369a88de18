// A game folder that holds the launcher: the launcher's own folder (the game folder "."), or one above it (a
// portable setup, ~/Games over ~/Games/Launcher). This test program plays the launcher from such a folder.
#include <gtest/gtest.h>

#include "src/nydLoader.h"
#include "src/nydProject.h"

#include <nyvora2/nyFs.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "nydTestCB.h"
#include "nydTestFolders.h"
#include "nydTestLoader.h"
#include "nydTestSwarm.h"
#include "tests/nyTestSupport.h"

using namespace nydt;

// The launcher's run: the game downloaded into the folder named by NYD_OWN_GAME from the web seed NYD_OWN_SEED;
// NYD_OWN_RESULT gets "done", or the events that came instead.
TEST_F(DownloadTest, DISABLED_DownloadAsTheLauncher)
{
  const char *game = getenv("NYD_OWN_GAME"), *seed = getenv("NYD_OWN_SEED"), *result = getenv("NYD_OWN_RESULT");
  ASSERT_TRUE(game && seed && result);
  folder = game;
  makeLoader();
  loader->addHttpSeed(seed, 1);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  p->download();
  std::string res;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (res.empty() && std::chrono::steady_clock::now() < deadline)
  {
    const std::vector<std::string> ev = cb.events();
    if (contains(ev, "download done"))
      res = "done";
    for (const std::string &e : ev)
      if (e.rfind("error ", 0) == 0)
        res = ::testing::PrintToString(ev);
    if (res.empty())
      cb.waitFor(ev.size() + 1);
  }
  NyFs::saveFile(NyPath(std::string(result)), res.empty() ? ::testing::PrintToString(cb.events()) : res);
  if (!contains(cb.events(), "terminated"))
    stopAndWait(p, cb);
}

// Install into a game folder that holds the running launcher: every file of the game right, the launcher's own
// files as they were, never the running-game error for the launcher itself.
TEST_F(DownloadTest, AGameFolderThatHoldsTheLauncherInstallsThereAndLeavesItsFilesAlone)
{
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(len, 0);
  self[len] = 0;
  const std::string games = tmp.path("Games"), launcherDir = games + "/Launcher", launcher = launcherDir + "/launcher";
  NyFs::createTree(NyPath(launcherDir));
  if (link(self, launcher.c_str()) != 0)
  {
    ASSERT_TRUE(NyFs::copyFile(NyPath(std::string(self)), NyPath(launcher), true));
  }
  chmod(launcher.c_str(), 0755);
  tmp.write("Games/Launcher/config.blk", "language:t=\"English\"\n");
  tmp.write("Games/Launcher/launcher.rofs.bin", "the launcher's pack");
  std::map<std::string, std::string> own = folderSnapshot(launcherDir);
  own.erase(".");

  Game game(tmp.path("src"), {{"a.bin", 100000}, {"bin/game", 40000}, {"data/c.bin", 7}});
  WebSeed web(webRootFor(game), tmp.path("requests.log"));
  ASSERT_GT(web.port, 0);
  struct Case
  {
    const char *what;
    std::string folder;
  };
  const Case cases[] = {{"the launcher's own folder", launcherDir}, {"the folder above the launcher's", games}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    game.install(c.folder);
    const std::string result = tmp.path("result.txt");
    NyFs::removeFile(NyPath(result));
    const pid_t pid = fork();
    if (pid == 0)
    {
      setenv("NYD_OWN_GAME", c.folder.c_str(), 1);
      setenv("NYD_OWN_SEED", web.base().c_str(), 1);
      setenv("NYD_OWN_RESULT", result.c_str(), 1);
      setenv("XDG_CONFIG_HOME", tmp.path(std::string("config-") + c.what).c_str(), 1);
      const int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, 1);
      execl(launcher.c_str(), launcher.c_str(), "--gtest_also_run_disabled_tests", "--gtest_filter=DownloadTest.DISABLED_DownloadAsTheLauncher",
        (char *)nullptr);
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    int st = 0;
    bool ended = false;
    for (int i = 0; i < 1500 && !ended; i++)
    {
      ended = waitpid(pid, &st, WNOHANG) == pid;
      if (!ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ended)
    {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
    ASSERT_TRUE(ended) << "the launcher's run did not end";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    std::ifstream f(result);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "done");
    EXPECT_EQ(game.sha1sums(c.folder), game.sha1sums(game.seed + "/game"));
    std::map<std::string, std::string> now = folderSnapshot(launcherDir);
    for (const auto &[name, kind] : own)
      EXPECT_EQ(now[name], kind) << name;
  }
}
