// Files that reach an install without libtorrent writing them (copies from another install of the
// game, files already present) end with the attributes the manifest gives them, as downloaded ones do.
#include <gtest/gtest.h>

#include "src/nydLoader.h"

#include <nyload/nydMaker.h>
#include <nyvora2/nyFs.h>

#include <filesystem>
#include <sys/stat.h>

#include "nydTestCB.h"
#include "nydTestFolders.h"
#include "nydTestLoader.h"
#include "nydTestSwarm.h"
#include "tests/nyTestSupport.h"

using namespace nydt;

namespace
{
const std::string PROGRAM = "#!/bin/sh\nexit 7\n";

mode_t modeOf(const std::string &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(0);
}

// Starts the program as the launcher's Play would and gives its exit status (126 when it may not run).
int play(const std::string &program)
{
  int status = -1;
  runCommand("'" + program + "' 2>/dev/null", &status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class StoreCopyTest : public DownloadTest
{
protected:
  // The game below tmp/seed/game: a program that the manifest marks executable and a data file.
  void SetUp() override
  {
    DownloadTest::SetUp();
    seedDir = tmp.path("seed");
    std::filesystem::create_directories(seedDir + "/game/bin");
    std::filesystem::create_directories(seedDir + "/game/data");
    tmp.write("seed/game/bin/game", PROGRAM);
    std::string data(40000, '\0');
    for (size_t i = 0; i < data.size(); i++)
      data[i] = char((i * 131 + (i >> 8)) & 0xff);
    tmp.write("seed/game/data/a.bin", data);
    NydNypSpec spec;
    spec.folder = seedDir;
    spec.name = "game";
    spec.project = "game";
    spec.version = "1";
    spec.executables = {"bin/game"};
    spec.mtime = GAME_TIME;
    std::string err;
    ASSERT_TRUE(nyd_make_nyp(spec, manifest, err)) << err;
    const std::string web = tmp.path("web");
    std::filesystem::create_directories(web + "/game");
    std::filesystem::create_directory_symlink(seedDir, web + "/game/1");
    seed = std::make_unique<WebSeed>(web, tmp.path("requests.log"));
    ASSERT_GT(seed->port, 0);
  }

  void putManifest(const std::string &inst) const
  {
    NyFs::createTree(NyPath(inst));
    ASSERT_TRUE(NyFs::saveFile(NyPath(inst + "/game.nyp"), manifest));
  }

  // Downloads the game into inst with a new loader; the web seed is its only source.
  NydProject *install(const std::string &inst, LogCapture &log, bool indexStore = false)
  {
    folder = inst;
    putManifest(inst);
    makeLoader();
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = registerGame(cb);
    p->obsoleteCleaner.wait(0xFFFFFFFFu);
    if (indexStore)
      loader->storage.loadProjectNyps("game"); // the store's own thread may still be on its way
    loader->addHttpSeed(seed->base().c_str(), 1);
    p->download();
    EXPECT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events()) << ::testing::PrintToString(log.lines());
    stopAndWait(p, cb);
    return p;
  }

  std::string seedDir;
  std::vector<uint8_t> manifest;
  std::unique_ptr<WebSeed> seed;
};
} // namespace

TEST_F(StoreCopyTest, SecondInstallCopiedFromTheFirstCanBePlayed)
{
  const std::string a = tmp.path("A/game"), b = tmp.path("B/game");
  {
    LogCapture log;
    install(a, log);
  }
  // libtorrent gives the downloaded program the executable attribute and the data file none.
  const mode_t program = modeOf(a + "/bin/game");
  ASSERT_NE(program & 0100, 0u);
  ASSERT_EQ(modeOf(a + "/data/a.bin") & 0111, 0u);
  ASSERT_EQ(play(a + "/bin/game"), 7);
  // The first install's data file made executable by hand: the manifest does not make it so.
  ASSERT_EQ(chmod((a + "/data/a.bin").c_str(), 0755), 0);

  tmp.write("requests.log", "");
  LogCapture log;
  install(b, log, true);
  EXPECT_EQ(tmp.read("requests.log"), ""); // copied, not fetched
  ASSERT_TRUE(log.has("Copied " + a + "/bin/game to " + b + "/bin/game")) << ::testing::PrintToString(log.lines());
  ASSERT_TRUE(log.has("Copied " + a + "/data/a.bin to " + b + "/data/a.bin"));
  EXPECT_EQ(sha1sums(b, {"bin/game", "data/a.bin"}), sha1sums(seedDir + "/game", {"bin/game", "data/a.bin"}));
  EXPECT_EQ(modeOf(b + "/bin/game"), program);
  EXPECT_EQ(modeOf(b + "/data/a.bin") & 0111, 0u);
  EXPECT_EQ(NyFs::getFileTime(NyPath(b + "/bin/game")), GAME_TIME);
  EXPECT_EQ(play(b + "/bin/game"), 7);
  // The copies were written beside their targets and renamed: nothing is left over.
  for (const auto &e : std::filesystem::recursive_directory_iterator(b))
    EXPECT_NE(e.path().filename().string().rfind(".ny", 0), 0u) << e.path();
}

TEST_F(StoreCopyTest, PresentProgramWithoutItsAttributeIsMendedByTheDownload)
{
  // A program copied earlier without its attribute: bytes and time are right, so nothing is fetched,
  // and the completed download still gives it the attribute.
  const std::string inst = tmp.path("inst/game");
  std::filesystem::create_directories(inst + "/bin");
  std::filesystem::create_directories(inst + "/data");
  for (const char *f : {"bin/game", "data/a.bin"})
  {
    std::filesystem::copy_file(seedDir + "/game/" + f, inst + "/" + f);
    ASSERT_EQ(chmod((inst + "/" + f).c_str(), 0644), 0);
    ASSERT_TRUE(NyFs::setFileTime(NyPath(inst + "/" + f), GAME_TIME));
  }
  ASSERT_EQ(play(inst + "/bin/game"), 126);
  LogCapture log;
  install(inst, log);
  EXPECT_EQ(tmp.read("requests.log"), ""); // nothing fetched
  EXPECT_EQ(modeOf(inst + "/bin/game"), mode_t(0755));
  EXPECT_EQ(modeOf(inst + "/data/a.bin"), mode_t(0644));
  EXPECT_EQ(play(inst + "/bin/game"), 7);
}

// A file that another install holds is never copied through a link that leads out of the folder, whichever
// action asks for the copy: the folder the link leads to stays as it was, and nothing is reported as copying.
TEST_F(StoreCopyTest, NoCopyIsMadeThroughALinkOutOfTheFolder)
{
  const std::string a = tmp.path("A/game"), b = tmp.path("B/game"), outside = tmp.path("outside");
  {
    LogCapture log;
    install(a, log, true);
  }
  putManifest(b);
  std::filesystem::create_directories(outside);
  tmp.write("outside/notes.txt", "mine");
  ASSERT_EQ(symlink(outside.c_str(), (b + "/data").c_str()), 0);
  const std::map<std::string, std::string> before = folderSnapshot(outside);
  folder = b;
  makeLoader();
  loader->storage.loadProjectNyps("game");
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  NydProject::Download d(*p, loader->storage);
  ASSERT_TRUE(d.init());
  auto indexOf = [&](const std::string &path) {
    size_t i = 0;
    while (i < p->manifest.files.size() && p->manifest.files[i].path.str() != path)
      i++;
    return i;
  };
  ASSERT_LT(indexOf("data/a.bin"), p->manifest.files.size());
  ASSERT_LT(indexOf("bin/game"), p->manifest.files.size());
  LogCapture log;
  bool copying = false;
  EXPECT_FALSE(d.tryStorageFile(indexOf("data/a.bin"), NyPath(b + "/data/a.bin"), copying));
  EXPECT_FALSE(copying);
  EXPECT_TRUE(log.has("Link " + b + "/data leads out of " + b + " to " + std::filesystem::canonical(outside).string() + "; " + b +
                      "/data/a.bin is not copied"))
    << ::testing::PrintToString(log.lines());
  EXPECT_EQ(folderSnapshot(outside), before);
  // The program's folder is an ordinary one: its copy is made.
  EXPECT_TRUE(d.tryStorageFile(indexOf("bin/game"), NyPath(b + "/bin/game"), copying));
  EXPECT_EQ(sha1sums(b, {"bin/game"}), sha1sums(seedDir + "/game", {"bin/game"}));
}
