// The size the downloader announces ("Will download ... of total ...") against the demo game's files:
// a fresh install fetches exactly the files' bytes, a repair the pieces that hold the missing file, where
// its neighbours' parts travel again; never padding, never a piece that is there.
#include "app.h"
#include "demoLauncher.h"
#include "demoServices.h"
#include "downloaderProject.h"

#include <vestaTest/tempDir.h>

#include <nyload/nydNyp.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyStr.h>

#include "src/nydLoader.h"

#include <gtest/gtest.h>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
std::mutex linesLock;
std::vector<std::string> lines;

// The downloader's "Will download" lines since the last call.
std::vector<std::string> take_size_lines()
{
  std::lock_guard<std::mutex> g(linesLock);
  std::vector<std::string> out;
  for (const std::string &l : lines)
    if (l.rfind("Will download ", 0) == 0)
      out.push_back(l);
  lines.clear();
  return out;
}

std::string line_for(int64_t toFetch, int64_t total)
{
  return "Will download " + NyStr::bytesString(toFetch, "GB", "MB", "KB", "B") + " of total " +
         NyStr::bytesString(total, "GB", "MB", "KB", "B");
}

class DownloadSize : public testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_FALSE(tmp.root.empty());
    NyDebug::setExternalDebug([](const char *t) {
      std::string l = t;
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
        l.pop_back();
      std::lock_guard<std::mutex> g(linesLock);
      lines.push_back(l);
    });
    setenv("XDG_CONFIG_HOME", tmp.path("config").c_str(), 1);
    o.folder = tmp.path("maker");
    o.mkrofs = MKROFS_EXE;
    // The game of the report: 240 small files, 40 middle ones and one big file over 64 KiB pieces.
    launcherDir = tmp.path("launcher");
  }
  void TearDown() override
  {
    if (app::downloader_project)
      demo::launcher_stop();
    services.stop();
    NyDebug::setExternalDebug(nullptr);
    if (chdir("/") != 0)
      ADD_FAILURE() << "chdir";
  }

  vesta_test::TempDir tmp{"demo_size_"};
  demo::ServicesOptions o;
  demo::Services services;
  std::string launcherDir;
};
} // namespace

// No source serves the game, so the torrent waits in its download with nothing fetched while the line is
// written: a fresh install names every byte of the files, an install over all files but one names the
// pieces that hold that one.
TEST_F(DownloadSize, WillDownloadTheFilesBytesNotPaddingNorWhatIsThere)
{
  o.tracker = o.seeder = o.webSeed = false;
  std::string err;
  ASSERT_TRUE(services.start(o, err)) << err;
  ASSERT_TRUE(services.writeLauncherConfig(launcherDir, err)) << err;
  std::error_code ec;
  fs::copy(LAUNCHER_RES, launcherDir + "/launcher.rofs.bin", fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string maker = services.version(1).root + "/" + o.game.project;
  int64_t total = 0;
  for (const auto &e : fs::recursive_directory_iterator(maker))
    if (e.is_regular_file())
      total += int64_t(e.file_size());
  ASSERT_GT(total, 12000000);

  // A middle file that shares its pieces with its neighbours: those pieces travel again, whole.
  const std::string gone = "data/m000.bin";
  NydNyp nyp;
  ASSERT_TRUE(nyd_parse_nyp_from_buf(services.version(1).nyp, nyp, 0));
  int64_t at = 0, pieces = 0;
  for (const NydNyp::File &f : nyp.files)
  {
    if (f.path.str() == gone)
      for (int64_t p = at / nyp.pieceLength; p * nyp.pieceLength < at + f.size; p++)
        pieces += std::min(total, (p + 1) * nyp.pieceLength) - p * nyp.pieceLength;
    at += f.size;
  }
  ASSERT_EQ(at, total);
  ASSERT_GT(pieces, int64_t(fs::file_size(maker + "/" + gone)));

  const struct
  {
    const char *what;
    bool installed;
    int64_t toFetch;
  } cases[] = {{"fresh install", false, total}, {"all files there but one", true, pieces}};
  int round = 0;
  for (const auto &c : cases)
  {
    const std::string game = tmp.path("inst" + std::to_string(round) + "/game");
    if (c.installed)
    {
      fs::create_directories(game);
      fs::copy(maker, game, fs::copy_options::recursive, ec);
      ASSERT_FALSE(ec) << ec.message();
      fs::remove(game + "/" + gone);
    }
    // Every file is wanted, the maps pack too.
    fs::create_directories(game + "/content");
    std::ofstream(game + "/content/maps.rq2") << "";
    demo::LauncherOptions lo;
    lo.launcherDir = launcherDir;
    lo.gameDir = game;
    lo.firstPort = 30000 + (getpid() % 270) * 10 + round; // below the ephemeral range
    ASSERT_TRUE(demo::launcher_start(lo, err)) << err;
    take_size_lines();
    std::vector<demo::DriverView> views;
    std::vector<std::string> said;
    demo::run_driver(views, 60000, "", false, [&](const demo::DriverView &) {
      std::vector<std::string> now = take_size_lines();
      said.insert(said.end(), now.begin(), now.end());
      return !said.empty();
    });
    // The demo's session listens, and so announces, on the loopback alone.
    EXPECT_EQ(static_cast<NydLoader *>(app::nyload)->getSession()->get_settings().get_str(lt::settings_pack::listen_interfaces),
      "127.0.0.1:" + std::to_string(lo.firstPort));
    demo::launcher_stop();
    ASSERT_FALSE(said.empty()) << c.what;
    EXPECT_EQ(said.front(), line_for(c.toFetch, total)) << c.what;
    round++;
  }
}
