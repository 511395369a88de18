// A user's update end to end on the loopback: the demo services play the maker's side, the launcher's
// application layer and project driver play the user's side, through the calls the interface script makes.
#include "app.h"
#include "demoLauncher.h"
#include "demoServices.h"
#include "downloaderProject.h"
#include "scriptApiDownload.h"
#include "tests/web/statusFakes.h"

#include <vestaTest/logCapture.h>
#include <vestaTest/reached.h>
#include <vestaTest/tempDir.h>

#include <nyload/nydNyp.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyWatchdog.h>

#include "src/nydLoader.h"

#include <gtest/gtest.h>
#include <libtorrent/settings_pack.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <fcntl.h>
#include <ioSys/dataBlock.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;

namespace
{
std::string slurp(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every status text the driver set while the capture ran, in order, repeats folded.
std::vector<std::string> status_texts(const LogCapture &log)
{
  const std::string prefix = "Downloader status: ";
  std::vector<std::string> out;
  for (const LogCapture::Line &l : log.all())
    if (l.text.compare(0, prefix.size(), prefix) == 0 && (out.empty() || out.back() != l.text.substr(prefix.size())))
      out.push_back(l.text.substr(prefix.size()));
  return out;
}

bool contains(const std::vector<std::string> &v, const std::string &part)
{
  for (const std::string &s : v)
    if (s.find(part) != std::string::npos)
      return true;
  return false;
}

// Files the downloader moved aside when it replaced them; the project empties that folder when it is created.
bool pushed_aside(const std::string &rel) { return rel.rfind(".obsolete/", 0) == 0; }

// Files below a folder, relative, in order.
std::set<std::string> tree(const std::string &root)
{
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file())
      out.insert(fs::relative(it->path(), root).generic_string());
  return out;
}

// What the status page's WebSocket sends while a download runs: one snapshot per frame it is sent.
class StatusWatcher
{
public:
  explicit StatusWatcher(int port)
  {
    worker = std::thread([this, port] {
      while (!quit)
      {
        LoopbackClient c(port);
        if (!c.connected || !c.wsHandshake(""))
        {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        while (!quit)
        {
          int op = 0;
          std::string payload;
          if (!c.wsSendText("status") || !c.wsRead(op, payload, 2000))
            break;
          std::lock_guard<std::mutex> g(lock);
          messages.push_back(payload);
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
      }
    });
  }
  ~StatusWatcher()
  {
    quit = true;
    worker.join();
  }
  std::vector<std::string> seen()
  {
    std::lock_guard<std::mutex> g(lock);
    return messages;
  }

private:
  std::atomic<bool> quit{false};
  std::mutex lock;
  std::vector<std::string> messages;
  std::thread worker;
};

class EndToEnd : public testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_FALSE(tmp.root.empty());
    if (getenv("DEMO_TEST_LOG"))
      NyDebug::setExternalDebug([](const char *t) { fputs(t, stderr); });
    // The shared project store lives in the user's configuration folder: here, a scratch one.
    setenv("XDG_CONFIG_HOME", tmp.path("config").c_str(), 1);
    o.folder = tmp.path("maker");
    o.mkrofs = MKROFS_EXE;
    o.game.smallFiles = 40;
    o.game.midFiles = 6;
    o.game.bigSize = 1 << 20;
    o.game.pieceSize = 16384;
    launcherDir = tmp.path("launcher");
    gameDir = tmp.path("inst/game");
    firstPort = 30000 + (getpid() % 270) * 10; // below the ephemeral range and the downloader tests' ports
  }
  void TearDown() override
  {
    if (app::downloader_project)
      demo::launcher_stop();
    services.stop();
    // The launcher made its folder the working one; it goes with the scratch folder.
    if (chdir("/") != 0)
      ADD_FAILURE() << "chdir";
  }

  // The maker's side, and the launcher folder with its pack and the files that point it there.
  void startServices()
  {
    std::string err;
    ASSERT_TRUE(services.start(o, err)) << err;
    ASSERT_TRUE(services.writeLauncherConfig(launcherDir, err)) << err;
    std::error_code ec;
    fs::copy(LAUNCHER_RES, launcherDir + "/launcher.rofs.bin", fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  void startLauncher(const std::string &game = "")
  {
    demo::LauncherOptions lo;
    lo.launcherDir = launcherDir;
    lo.gameDir = game.empty() ? gameDir : game;
    lo.firstPort = firstPort;
    std::string err;
    ASSERT_TRUE(demo::launcher_start(lo, err)) << err;
  }
  // One project sequence, to its end.
  std::vector<demo::DriverView> sequence(bool check = false)
  {
    std::vector<demo::DriverView> views;
    EXPECT_TRUE(demo::run_driver(views, 90000, "", check)) << "the sequence did not end";
    return views;
  }
  // Paths of the version's files whose installed bytes differ from the maker's (or are missing).
  std::vector<std::string> differences(int version, const std::string &game = "")
  {
    const std::string installed = game.empty() ? gameDir : game;
    const std::string maker = services.version(version).root + "/" + o.game.project;
    std::vector<std::string> bad;
    for (const std::string &f : tree(maker))
      if (!fs::exists(installed + "/" + f) || slurp(installed + "/" + f) != slurp(maker + "/" + f))
        bad.push_back(f);
    return bad;
  }
  // Paths of what the version's archives unpack whose installed bytes differ (or are missing).
  std::vector<std::string> unpackedDifferences(int version)
  {
    std::vector<std::string> bad;
    for (const auto &[path, bytes] : services.version(version).unpacked)
      if (!fs::exists(gameDir + "/" + path) || slurp(gameDir + "/" + path) != bytes)
        bad.push_back(path);
    return bad;
  }
  // Files of the install folder that no version's manifest names, the launcher's own side files aside.
  // A killed process may leave the temporary file of an atomic write (".ny*.tmp") beside its target;
  // with killed, those are not counted. Files pushed aside are not counted either.
  std::vector<std::string> strangers(int version, bool killed = false)
  {
    const std::set<std::string> made = tree(services.version(version).root + "/" + o.game.project);
    const NyPath nyp(gameDir + "/game.nyp");
    const std::set<std::string> side = {"game.nyp", "game_old.nyp", "content/game.blk", "content/maps.rq2", "content/maps.ver",
      fs::relative(nyd_get_resume_file_path(nyp).str(), gameDir).generic_string(),
      fs::relative(nyd_get_update_file_path(nyp).str(), gameDir).generic_string(),
      "game.nyp.stamps"}; // the downloader's record of the files it stamped
    std::vector<std::string> out;
    for (const std::string &f : tree(gameDir))
    {
      const std::string name = fs::path(f).filename().string();
      const bool temp = name.rfind(".ny", 0) == 0 && name.size() > 7 && name.compare(name.size() - 4, 4, ".tmp") == 0;
      if (!made.count(f) && !side.count(f) && !services.version(version).unpacked.count(f) && !pushed_aside(f) &&
          !(killed && temp))
        out.push_back(f);
    }
    return out;
  }
  // Bytes of the pieces that hold any of the files: the most a repair of them may fetch.
  int64_t piecesHolding(int version, const std::set<std::string> &files)
  {
    NydNyp nyp;
    EXPECT_TRUE(nyd_parse_nyp_from_buf(services.version(version).nyp, nyp, 0));
    std::set<int64_t> pieces;
    int64_t at = 0;
    for (const NydNyp::File &f : nyp.files)
    {
      if (files.count(f.path.str()) && f.size > 0)
        for (int64_t p = at / nyp.pieceLength; p <= (at + f.size - 1) / nyp.pieceLength; p++)
          pieces.insert(p);
      at += f.size;
    }
    return int64_t(pieces.size()) * nyp.pieceLength;
  }
  // The user's request for the maps pack, as the game leaves it in the packs folder.
  void requestMaps()
  {
    fs::create_directories(gameDir + "/content");
    std::ofstream(gameDir + "/content/maps.rq2") << "";
  }
  int64_t seedBytes()
  {
    int64_t n = 0;
    for (const demo::SeedRequest &r : services.seedRequests())
      n += r.bytes;
    return n;
  }
  static std::string loc(const char *key) { return loc_text(key); }

  vesta_test::TempDir tmp{"demo_e2e_"};
  demo::ServicesOptions o;
  demo::Services services;
  std::string launcherDir, gameDir;
  int firstPort = 0;
};
} // namespace

// The defaults that would reach beyond the loopback are read back, never run.
TEST_F(EndToEnd, DownloaderDefaultsThatReachOutAreOnlyReadBack)
{
  INyvora2Downloader *d = nyvora2_create_downloader();
  const lt::settings_pack sp = static_cast<NydLoader *>(d)->sessionSettings();
  EXPECT_TRUE(sp.get_bool(lt::settings_pack::enable_dht));
  EXPECT_EQ(sp.get_str(lt::settings_pack::dht_bootstrap_nodes), "router.bittorrent.com:6881");
  EXPECT_TRUE(sp.get_bool(lt::settings_pack::enable_lsd));
  EXPECT_TRUE(sp.get_bool(lt::settings_pack::enable_upnp));
  EXPECT_TRUE(sp.get_bool(lt::settings_pack::enable_natpmp));
  d->free();
}

// Steps 1, 3, 7 and 6: a fresh install, a repair, the game started at exit, an uninstall.
TEST_F(EndToEnd, InstallRepairStartTheGameAndUninstall)
{
  // Slow enough that the seeder, found through the tracker and reached over TCP only after a first try
  // over uTP has timed out (3 s), takes part next to the web seed, which serves from the first moment.
  o.rateLimit = 256 * 1024;
  startServices();
  startLauncher();
  {
    const lt::settings_pack sp = static_cast<NydLoader *>(app::nyload)->sessionSettings();
    EXPECT_FALSE(sp.get_bool(lt::settings_pack::enable_dht));
    EXPECT_FALSE(sp.get_bool(lt::settings_pack::enable_lsd));
    EXPECT_FALSE(sp.get_bool(lt::settings_pack::enable_upnp));
    EXPECT_FALSE(sp.get_bool(lt::settings_pack::enable_natpmp));
  }

  // 1. Fresh install of version 1, with the maps pack that the user asked for.
  requestMaps();
  std::vector<demo::DriverView> views;
  std::vector<std::string> statuses;
  {
    StatusWatcher ws(services.statusPort());
    LogCapture log;
    views = sequence();
    statuses = status_texts(log);
    const std::vector<std::string> pages = ws.seen();
    EXPECT_TRUE(contains(pages, "\"state\":\"Downloading\"")) << testing::PrintToString(pages);
    bool moved = false;
    for (const std::string &p : pages)
      moved |= p.find("\"downloaded\":") != std::string::npos && p.find("\"downloaded\":0,") == std::string::npos;
    EXPECT_TRUE(moved) << "no page showed downloaded bytes";
  }
  ASSERT_FALSE(views.empty());
  EXPECT_TRUE(views.back().complete) << views.back().line();
  EXPECT_EQ(views.back().progress, 100);
  EXPECT_EQ(views.back().status, loc("nyvora/download_complete"));
  EXPECT_EQ(views.back().error, "");
  // The manifest first, then the check of what is there, then the download, then done.
  ASSERT_GE(statuses.size(), 4u) << testing::PrintToString(statuses);
  EXPECT_EQ(statuses.front(), loc("nyvora/downloading_nyp")) << testing::PrintToString(statuses);
  EXPECT_TRUE(contains(statuses, loc("nyvora/checking_files"))) << testing::PrintToString(statuses);
  EXPECT_TRUE(contains(statuses, loc("nyvora/downloading") + " ")) << testing::PrintToString(statuses);
  EXPECT_EQ(statuses.back(), loc("nyvora/download_complete")) << testing::PrintToString(statuses);
  EXPECT_EQ(differences(1), std::vector<std::string>{});
  ASSERT_FALSE(services.version(1).unpacked.empty());
  EXPECT_EQ(unpackedDifferences(1), std::vector<std::string>{});
  EXPECT_EQ(strangers(1), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(gameDir + "/content/maps.ver")) << "the maps pack was not completed";
  EXPECT_EQ(app::downloader_project->version.get(), "1");
  EXPECT_GT(seedBytes(), 0) << "the web seed served nothing";
  EXPECT_GT(services.seederUploaded(), 0) << "the seeder sent nothing";
  const std::vector<std::string> metrics = services.statsdLines();
  EXPECT_TRUE(contains(metrics, "game.production.on_start.deploy.clean_install.occurences:1|c")) << testing::PrintToString(metrics);
  EXPECT_TRUE(contains(metrics, "game.production.on_done.deploy.clean_install.occurences:1|c")) << testing::PrintToString(metrics);
  EXPECT_TRUE(contains(metrics, "game.production.on_done.session.download.size:+")) << testing::PrintToString(metrics);

  // 3. One file corrupted and one deleted: the check repairs both and fetches only their pieces.
  const std::string broken = "data/m001.bin", gone = "data/s002.txt";
  {
    std::fstream f(gameDir + "/" + broken, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1000);
    f.write("broken bytes", 12);
  }
  fs::remove(gameDir + "/" + gone);
  services.clearSeedRequests();
  const int64_t uploadedBefore = services.seederUploaded();
  views = sequence(true);
  ASSERT_FALSE(views.empty());
  EXPECT_TRUE(views.back().complete) << views.back().line();
  EXPECT_EQ(differences(1), std::vector<std::string>{});
  const int64_t fetched = seedBytes() + services.seederUploaded() - uploadedBefore;
  EXPECT_GT(fetched, 0);
  EXPECT_LE(fetched, piecesHolding(1, {broken, gone})) << "the repair fetched more than the two files' pieces";
  for (const demo::SeedRequest &r : services.seedRequests())
    EXPECT_TRUE(r.path.find(broken) != std::string::npos || r.path.find(gone) != std::string::npos ||
                r.range != "-") << r.path << " " << r.range;

  // 7. At exit the game program runs with the script's arguments and the partner identity.
  const std::string record = tmp.path("started.txt");
  setenv("DEMO_GAME_RECORD", record.c_str(), 1);
  app::properties->executeOnExit = (gameDir + "/" + demo::GAME_PROGRAM).c_str();
  app::properties->executeOnExitArgs = "-windowed -lang en";
  pxlUserId = "4711";
  pxlToken = "t0k3n";
  demo::launcher_stop();
  pxlUserId.clear();
  pxlToken.clear();
  for (int i = 0; i < 500 && !fs::exists(record); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(slurp(record), "-windowed\n-lang\nen\n-pxl_user_id\n4711\n-pxl_token\nt0k3n\n");
  unsetenv("DEMO_GAME_RECORD");

  // 6. Uninstall: the manifest's files and their emptied folders go; the manifest, its resume data, the
  // files' status block and a file of the user's stay.
  // Before the next start one unpacked file is corrupted in place and one deleted: their archives are whole.
  const std::string unpackedBroken = "ui/texts/de.txt", unpackedGone = "scripts/lib/util.das";
  {
    std::fstream f(gameDir + "/" + unpackedBroken, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.write("broken bytes", 12);
  }
  fs::remove(gameDir + "/" + unpackedGone);
  ASSERT_EQ(unpackedDifferences(1), (std::vector<std::string>{unpackedGone, unpackedBroken}));
  startLauncher();
  // The next start finds no newer version, the fast check unpacks the two files again from the archives
  // on disk, and nothing is fetched.
  services.clearSeedRequests();
  const int64_t uploadedBeforeStart = services.seederUploaded();
  views = sequence();
  ASSERT_FALSE(views.empty());
  EXPECT_TRUE(views.back().complete) << views.back().line();
  EXPECT_EQ(seedBytes(), 0);
  EXPECT_EQ(services.seederUploaded(), uploadedBeforeStart);
  EXPECT_EQ(unpackedDifferences(1), std::vector<std::string>{});
  EXPECT_EQ(strangers(1), std::vector<std::string>{});
  std::ofstream(gameDir + "/data/notes.txt") << "mine";
  auto kept = [&] {
    std::set<std::string> out;
    for (const std::string &f : tree(gameDir))
      if (!pushed_aside(f))
        out.insert(f);
    return out;
  };
  std::set<std::string> staying = {"data/notes.txt"};
  for (const std::string &f : kept())
    if (!tree(services.version(1).root + "/" + o.game.project).count(f) && !services.version(1).unpacked.count(f))
      staying.insert(f);
  EXPECT_TRUE(staying.count("game.nyp"));
  app::downloader_project->uninstall();
  EXPECT_EQ(kept(), staying);
  EXPECT_FALSE(fs::exists(gameDir + "/bin"));
  EXPECT_FALSE(fs::exists(gameDir + "/res"));
  EXPECT_FALSE(fs::exists(gameDir + "/content/maps"));
  // What the archives held goes with them; the folders that only archive entries made are no manifest
  // file's folder and stay, empty.
  EXPECT_EQ(tree(gameDir + "/ui"), std::set<std::string>{});
  EXPECT_EQ(tree(gameDir + "/scripts"), std::set<std::string>{});
  EXPECT_TRUE(fs::exists(gameDir));
}

// A manifest that the downloader refuses (its first file's size given twice: libtorrent reads the first,
// the manifest reader the last), stored in the game folder by the first start: no start waits for good,
// each reports the refusal, and the stored one is fetched again, so that the maker's mended manifest
// installs at the next start.
TEST_F(EndToEnd, ARefusedManifestEndsEveryStartAndIsFetchedAgain)
{
  startServices();
  const std::vector<uint8_t> &made = services.version(1).nyp;
  const std::string text(made.begin(), made.end()), key = "6:length";
  const size_t at = text.find(key);
  ASSERT_NE(at, std::string::npos);
  const size_t end = text.find('e', at + key.size());
  const std::string entry = text.substr(at, end + 1 - at);
  const std::string twice = text.substr(0, end + 1) + key + "i1e" + text.substr(end + 1);
  ASSERT_NE(entry, key + "i1e");
  services.serveManifest(1, std::vector<uint8_t>(twice.begin(), twice.end()));
  requestMaps();

  for (int start = 1; start <= 2; start++)
  {
    SCOPED_TRACE("start " + std::to_string(start));
    startLauncher();
    LogCapture log;
    const std::vector<demo::DriverView> views = sequence();
    ASSERT_FALSE(views.empty());
    EXPECT_FALSE(views.back().complete) << views.back().line();
    EXPECT_EQ(views.back().status, loc("nyvora/error")) << views.back().line();
    // A refused manifest is never stored: no start finds one to check the files against, and each
    // fetches it again.
    EXPECT_FALSE(fs::exists(gameDir + "/game.nyp"));
    EXPECT_FALSE(fs::exists(gameDir + "/game_old.nyp"));
    EXPECT_EQ(log.countPrefix("The new manifest of game is refused: "), 1);
    const std::vector<std::string> statuses = status_texts(log);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), loc("nyvora/error"));
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), loc("nyvora/downloading_nyp")), 1) << ::testing::PrintToString(statuses);
    demo::launcher_stop();
  }

  // The maker serves a manifest that reads one way: the next start installs the game.
  services.serveManifest(1, {});
  startLauncher();
  const std::vector<demo::DriverView> views = sequence();
  ASSERT_FALSE(views.empty());
  EXPECT_TRUE(views.back().complete) << views.back().line();
  EXPECT_EQ(differences(1), std::vector<std::string>{});
  EXPECT_TRUE(slurp(gameDir + "/game.nyp") == text) << "the mended manifest was not stored";
}

namespace
{
// The downloading side as a child process; output goes to a log beside the trace.
struct Child
{
  Child(const std::string &launcherDir, const std::string &gameDir, const std::string &trace, int firstPort, int limit,
    int stopAt = -1, int fullAt = -1, bool check = false)
  {
    pid = fork();
    if (pid == 0)
    {
      const int log = open((trace + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      dup2(log, 1);
      dup2(log, 2);
      if (stopAt >= 0)
        setenv("DEMO_CHILD_STOP_AT", std::to_string(stopAt).c_str(), 1);
      if (fullAt >= 0)
        setenv("DEMO_CHILD_FULL_AT", std::to_string(fullAt).c_str(), 1);
      if (check)
        setenv("DEMO_CHILD_CHECK", "1", 1);
      const std::string port = std::to_string(firstPort), lim = std::to_string(limit);
      execl(DOWNLOAD_CHILD_EXE, "demo_download_child", launcherDir.c_str(), gameDir.c_str(), trace.c_str(), port.c_str(), lim.c_str(),
        (char *)nullptr);
      _exit(127);
    }
  }
  // Exit code, or -signal when it was killed; -1000 when it is still running after ms.
  int wait(int ms)
  {
    for (int i = 0; i < ms / 10; i++)
    {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid)
      {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1000;
  }
  ~Child()
  {
    if (pid > 0)
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
};
} // namespace

// Step 4: the downloading process is killed at random moments and restarted; no file is ever reported
// complete with wrong bytes, and the last run ends with the maker's tree.
TEST_F(EndToEnd, KilledAtRandomMomentsAndRestarted)
{
  o.rateLimit = 400 * 1024;
  startServices();
  requestMaps();
  DataBlock::fatalOnMissingFile = false;
  DataBlock::fatalOnLoadFailed = false;
  const std::string maker = services.version(1).root + "/" + o.game.project;
  std::set<std::string> wrong;
  int reportedGood = 0;
  // Every file the status block calls complete (status 1) must hold the maker's bytes right then.
  auto audit = [&] {
    DataBlock blk;
    if (!fs::exists(gameDir + "/content/game.blk") || !blk.load((gameDir + "/content/game.blk").c_str()))
      return;
    for (int i = 0; i < blk.blockCount(); i++)
    {
      const DataBlock *f = blk.getBlock(i);
      if (f->getInt("status", 0) != 1)
        continue;
      const std::string path = f->getStr("path", "");
      reportedGood++;
      if (slurp(gameDir + "/" + path) != slurp(maker + "/" + path))
        wrong.insert(path);
    }
  };
  const std::string trace = tmp.path("trace.txt");
  const int limit = 0;

  // A clean stop under way leaves resume data, which the next run starts from.
  {
    Child c(launcherDir, gameDir, trace, firstPort, limit, 10);
    EXPECT_EQ(c.wait(60000), 3) << slurp(trace);
  }
  EXPECT_TRUE(fs::exists(nyd_get_resume_file_path(NyPath(gameDir + "/game.nyp")).str())) << slurp(trace + ".log");
  audit();

  std::mt19937 rng(unsigned(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int round = 0; round < 3; round++)
  {
    const int killAfter = 200 + int(rng() % 2800);
    Child c(launcherDir, gameDir, trace, firstPort, limit);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(killAfter);
    int st = -1000;
    while (st == -1000 && std::chrono::steady_clock::now() < deadline)
    {
      audit();
      st = c.wait(25);
    }
    if (st == -1000)
    {
      kill(c.pid, SIGKILL);
      st = c.wait(10000);
    }
    EXPECT_TRUE(st == -SIGKILL || st == 0) << "round " << round << " ended with " << st << "\n" << slurp(trace + ".log");
    audit();
  }

  // The last run completes the download.
  {
    Child c(launcherDir, gameDir, trace, firstPort, 0);
    int st = -1000;
    for (int i = 0; i < 2400 && st == -1000; i++)
    {
      audit();
      st = c.wait(25);
    }
    EXPECT_EQ(st, 0) << slurp(trace);
  }
  audit();
  EXPECT_GT(reportedGood, 0);
  EXPECT_EQ(wrong, std::set<std::string>{});
  EXPECT_EQ(differences(1), std::vector<std::string>{});
  EXPECT_EQ(unpackedDifferences(1), std::vector<std::string>{});
  EXPECT_EQ(strangers(1, true), std::vector<std::string>{});
  const std::string lastLine = [&] {
    std::istringstream in(slurp(trace));
    std::string l, last;
    while (std::getline(in, l))
      last = l;
    return last;
  }();
  EXPECT_NE(lastLine.find("progress=100 complete=1"), std::string::npos) << lastLine;
}

namespace
{
// The last line of a child's trace, split into what the interface shows.
demo::DriverView last_view(const std::string &trace)
{
  std::istringstream in(trace);
  std::string l, last;
  while (std::getline(in, l))
    if (!l.empty())
      last = l;
  demo::DriverView v;
  const size_t st = last.find(" status="), er = last.find(" error=");
  if (st == std::string::npos || er == std::string::npos)
    return v;
  v.progress = atoi(last.c_str() + last.find("progress=") + 9);
  v.complete = last.find("complete=1") != std::string::npos;
  v.status = last.substr(st + 8, er - st - 8);
  v.error = last.substr(er + 7);
  return v;
}
} // namespace

// Step 5: the disk fills up during a download: the action stops with the free-space error, what was verified
// stays, and once there is room again the download finishes. A small tmpfs where this machine lets the
// test mount one, else every growing write of the downloading process fails with ENOSPC from a moment on.
TEST_F(EndToEnd, FullDiskStopsTheDownloadAndItFinishesOnceThereIsRoom)
{
  o.rateLimit = 600 * 1024;
  startServices();
  // The texts the user must see, from the launcher's own table.
  startLauncher();
  // the disk-full text names the file or folder that met the full disk: its words before the path
  const std::string errorStatus = loc("nyvora/error"), spaceAt = loc("nyvora/err_free_space_at");
  const std::string freeSpace = spaceAt.substr(0, spaceAt.find("%s"));
  demo::launcher_stop();
  ASSERT_FALSE(freeSpace.empty());

  const std::string small = tmp.path("small");
  fs::create_directories(small);
  const bool tmpfs = !getenv("DEMO_TEST_INJECT_ENOSPC") && mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1200k") == 0;
  struct Unmount
  {
    std::string path;
    bool on;
    ~Unmount()
    {
      if (on)
        umount2(path.c_str(), MNT_DETACH);
    }
  } unmount{small, tmpfs};
  gameDir = small + "/game";
  requestMaps();
  const std::string trace = tmp.path("trace.txt");
  {
    Child c(launcherDir, gameDir, trace, firstPort, 0, -1, tmpfs ? -1 : 30);
    const int st = c.wait(90000);
    EXPECT_EQ(st, 1) << slurp(trace + ".log");
  }
  const demo::DriverView stopped = last_view(slurp(trace));
  EXPECT_FALSE(stopped.complete);
  EXPECT_EQ(stopped.status, errorStatus) << slurp(trace);
  EXPECT_EQ(stopped.error.rfind(freeSpace + small + "/game", 0), 0u) << stopped.error << "\n" << slurp(trace);
  EXPECT_NE(slurp(trace + ".log").find("No space left on the disk of"), std::string::npos) << (tmpfs ? "tmpfs" : "injected");

  // What was verified before the disk filled up holds the maker's bytes.
  const std::string maker = services.version(1).root + "/" + o.game.project;
  NydNyp nyp;
  ASSERT_TRUE(nyd_parse_nyp_from_buf(services.version(1).nyp, nyp, 0));
  std::set<std::string> verified;
  int64_t verifiedBytes = 0, total = 0;
  for (const NydNyp::File &f : nyp.files)
  {
    total += f.size;
    const std::string p = f.path.str();
    // A whole file with the maker's bytes and time counts as verified (the fast check's rule).
    if (fs::exists(gameDir + "/" + p) && slurp(gameDir + "/" + p) == slurp(maker + "/" + p))
    {
      verified.insert(p);
      verifiedBytes += f.size;
    }
  }
  EXPECT_GT(verifiedBytes, 0);
  EXPECT_LT(verifiedBytes, total);

  // Room again: the download goes on from what is on disk.
  if (tmpfs)
  {
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0);
  }
  services.clearSeedRequests();
  const int64_t uploadedBefore = services.seederUploaded();
  {
    // After the injected failure the next start asks for the repair: the resume data saved while every
    // growing write failed leaves a plain restart without a piece to fetch (the real full disk does not).
    Child c(launcherDir, gameDir, trace, firstPort, 0, -1, -1, !tmpfs);
    EXPECT_EQ(c.wait(90000), 0) << slurp(trace + ".log");
  }
  EXPECT_TRUE(last_view(slurp(trace)).complete);
  EXPECT_EQ(differences(1), std::vector<std::string>{});
  for (const std::string &p : verified)
    EXPECT_EQ(slurp(gameDir + "/" + p), slurp(maker + "/" + p)) << p;
  // Files that were whole are not fetched again, beyond the pieces they share with files that were not.
  const int64_t fetched = seedBytes() + services.seederUploaded() - uploadedBefore;
  EXPECT_LE(fetched, total - verifiedBytes + 2 * int64_t(verified.size()) * o.game.pieceSize)
    << "fetched " << fetched << " of " << total << " with " << verifiedBytes << " verified";
}

// Step 2: the demo switches to version 2. The update fetches only what changed, moves what only moved,
// removes what is gone, patches the resource pack in place and records the new version.
TEST_F(EndToEnd, UpdateToVersion2)
{
  startServices();
  requestMaps();
  startLauncher();
  std::vector<demo::DriverView> views = sequence();
  ASSERT_FALSE(views.empty());
  ASSERT_TRUE(views.back().complete) << views.back().line();
  ASSERT_EQ(differences(1), std::vector<std::string>{});

  services.publish("", "2");
  services.clearSeedRequests();
  const int64_t uploadedBefore = services.seederUploaded();
  const size_t metricsBefore = services.statsdLines().size();
  std::vector<std::string> statuses;
  {
    LogCapture log;
    views = sequence();
    statuses = status_texts(log);
  }
  ASSERT_FALSE(views.empty());
  EXPECT_TRUE(views.back().complete) << views.back().line();
  EXPECT_EQ(views.back().error, "");
  // The look for a new version, the new manifest, the patcher's stages, the download's set-up, the check, the
  // download, done.
  std::vector<std::string> stages;
  const std::string speedText = loc("nyvora/downloading") + " ";
  for (const std::string &st : statuses)
    // without the speed texts of the download, and the last steps that a report may catch or not
    if (st.rfind(speedText, 0) != 0 && st != loc("nyvora/finishing") && st != loc("nyvora/state_syncing"))
      stages.push_back(st);
  EXPECT_EQ(stages, (std::vector<std::string>{loc("nyvora/looking_for_updates"), loc("nyvora/downloading_nyp"), loc("nyvora/patch_preparing"),
                      loc("nyvora/patch_gameres"), loc("nyvora/patch_tex"), loc("nyvora/patch_finishing"), loc("nyvora/connecting"),
                      loc("nyvora/checking_files"), loc("nyvora/downloading"), loc("nyvora/download_complete")}));

  EXPECT_EQ(differences(2), std::vector<std::string>{});
  EXPECT_EQ(unpackedDifferences(2), std::vector<std::string>{});
  EXPECT_EQ(strangers(2), std::vector<std::string>{});
  const demo::GameChanges &c = services.changes();
  // The changed archive's new and changed entries hold version 2's bytes, not version 1's.
  ASSERT_FALSE(c.unpackedChanged.empty());
  for (const std::string &f : c.unpackedChanged)
  {
    const auto &old = services.version(1).unpacked;
    EXPECT_TRUE(!old.count(f) || old.at(f) != services.version(2).unpacked.at(f)) << f;
    EXPECT_EQ(slurp(gameDir + "/" + f), services.version(2).unpacked.at(f)) << f;
  }
  for (const std::string &gone : c.removed)
    EXPECT_FALSE(fs::exists(gameDir + "/" + gone)) << gone;
  for (const std::string &moved : c.moved)
    EXPECT_FALSE(fs::exists(gameDir + "/" + moved)) << moved;
  EXPECT_EQ(app::downloader_project->version.get(), "2");
  EXPECT_TRUE(fs::exists(gameDir + "/game_old.nyp"));

  // Only the changed and new files' pieces travel: not the moved file, and of the patched pack only what
  // the patcher could not rebuild from the installed one (its new resource and the pieces at its edges).
  const int64_t fetched = seedBytes() + services.seederUploaded() - uploadedBefore;
  std::set<std::string> changed(c.added.begin(), c.added.end());
  for (const std::string &f : c.changed)
    if (f != c.patchedPack)
      changed.insert(f);
  const int64_t packSize = int64_t(fs::file_size(gameDir + "/" + c.patchedPack));
  EXPECT_GT(fetched, 0);
  EXPECT_LE(fetched, piecesHolding(2, changed) + 20000 + 3 * o.game.pieceSize)
    << "fetched " << fetched << "; the pack alone is " << packSize;
  EXPECT_LT(fetched, piecesHolding(2, changed) + packSize) << "the pack was fetched whole";
  int64_t movedBytes = 0;
  for (const demo::SeedRequest &r : services.seedRequests())
  {
    EXPECT_EQ(r.path.find("/seed/game/1/"), std::string::npos) << r.path;
    for (const std::string &moved : c.movedTo)
      if (r.path.find(moved) != std::string::npos)
        movedBytes += r.bytes;
  }
  // At most the pieces it shares with its new neighbours.
  EXPECT_LE(movedBytes, 2 * o.game.pieceSize) << "the moved file was fetched again";
  const std::vector<std::string> metrics = services.statsdLines();
  const std::vector<std::string> fresh(metrics.begin() + std::ptrdiff_t(std::min(metricsBefore, metrics.size())), metrics.end());
  EXPECT_TRUE(contains(fresh, "game.production.on_start.deploy.update.occurences:1|c")) << testing::PrintToString(fresh);
  EXPECT_TRUE(contains(fresh, "game.production.on_done.deploy.update.occurences:1|c")) << testing::PrintToString(fresh);
}

// An update to a version between 1 and 2 cut right after its manifest swap (its mark there, none of its
// removals made), and version 2 out by the next start: the update to 2 removes (or moves) version 1's files
// that neither later version lists, by version 1's manifest, which the swap keeps for it. The user's own file
// stays.
TEST_F(EndToEnd, AnUpdateCutAfterItsSwapHasItsRemovalsMadeByTheNextOne)
{
  startServices();
  requestMaps();
  startLauncher();
  std::vector<demo::DriverView> views = sequence();
  ASSERT_FALSE(views.empty());
  ASSERT_TRUE(views.back().complete) << views.back().line();
  const demo::GameChanges &c = services.changes();
  std::vector<std::string> dropped = c.removed;
  dropped.insert(dropped.end(), c.moved.begin(), c.moved.end());
  ASSERT_FALSE(c.removed.empty());
  for (const std::string &gone : dropped)
    ASSERT_TRUE(fs::exists(gameDir + "/" + gone)) << gone;

  // The version between, made here from version 2's manifest under a version of its own: it lists none of
  // the files version 2 dropped. The cut left its mark, the previous manifest version 1's, and itself installed.
  std::string between(services.version(2).nyp.begin(), services.version(2).nyp.end());
  const std::string versionKey = "7:version" + std::to_string(services.version(2).version.size()) + ":" + services.version(2).version;
  const size_t at = between.find(versionKey);
  ASSERT_NE(at, std::string::npos);
  between.replace(at, versionKey.size(), "7:version3:1.5");
  ASSERT_EQ(between.find(versionKey), std::string::npos);
  const NyPath nyp(gameDir + "/game.nyp");
  fs::copy_file(gameDir + "/game.nyp", gameDir + "/game_old.nyp", fs::copy_options::overwrite_existing);
  std::ofstream(gameDir + "/game.nyp", std::ios::binary | std::ios::trunc) << between;
  std::ofstream(nyd_get_update_file_path(nyp).str(), std::ios::binary | std::ios::trunc) << NYD_UPDATE_MARK;
  std::ofstream(gameDir + "/content/mine.txt", std::ios::binary) << "the user's notes";

  services.publish("", "2");
  {
    LogCapture log;
    views = sequence();
    EXPECT_EQ(log.count("The removals of an earlier update are pending: " + gameDir + "/game_old.nyp stays the previous manifest"), 1);
  }
  ASSERT_FALSE(views.empty());
  EXPECT_TRUE(views.back().complete) << views.back().line();
  EXPECT_EQ(views.back().error, "");
  EXPECT_EQ(app::downloader_project->version.get(), "2");
  EXPECT_EQ(differences(2), std::vector<std::string>{});
  EXPECT_EQ(unpackedDifferences(2), std::vector<std::string>{});
  for (const std::string &gone : dropped)
    EXPECT_FALSE(fs::exists(gameDir + "/" + gone)) << gone;
  EXPECT_EQ(slurp(gameDir + "/content/mine.txt"), "the user's notes");
  EXPECT_EQ(strangers(2), std::vector<std::string>{"content/mine.txt"});
  // Done: the previous manifest is version 2's, the mark gone.
  EXPECT_EQ(slurp(gameDir + "/game_old.nyp"), slurp(gameDir + "/game.nyp"));
  EXPECT_FALSE(fs::exists(nyd_get_update_file_path(nyp).str()));
}

// An update cut at its very end: every file of version 2 right, the update's list still there. The next start
// has no server; it checks the listed files piece by piece, the pieces they share with the maps pack not asked
// for from libtorrent's part file, and the game is ready at version 2 without a byte and without telling that
// no server answers.
TEST_F(EndToEnd, AnUpdateCutAtItsEndIsReadyOffline)
{
  startServices();
  startLauncher();
  std::vector<demo::DriverView> views = sequence();
  ASSERT_FALSE(views.empty());
  ASSERT_TRUE(views.back().complete) << views.back().line();
  services.publish("", "2");
  views = sequence();
  ASSERT_FALSE(views.empty());
  ASSERT_TRUE(views.back().complete) << views.back().line();
  // The list as the update leaves it until its very end: every file it wanted.
  NydNyp v2;
  ASSERT_TRUE(nyd_parse_nyp_from_buf(services.version(2).nyp, v2, 0));
  NydStrings listed;
  for (const NydNyp::File &f : v2.files)
    if (f.path.str().rfind("content/maps/", 0) != 0)
      listed.strings.push_back(f.path.str());
  const NyPath nyp(gameDir + "/game.nyp");
  ASSERT_TRUE(nyd_save_file_list(nyp, listed));
  services.stop();

  const auto start = std::chrono::steady_clock::now();
  LogCapture log;
  views.clear();
  EXPECT_TRUE(demo::run_driver(views, 60000)) << "not ready within 60 s";
  ASSERT_FALSE(views.empty());
  EXPECT_TRUE(views.back().complete) << views.back().line();
  EXPECT_EQ(views.back().error, "");
  EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(app::downloader_project->version.get(), "2");
  EXPECT_FALSE(contains(status_texts(log), loc("nyvora/no_servers")));
  EXPECT_FALSE(fs::exists(nyd_get_update_file_path(nyp).str()));
  std::vector<std::string> bad = differences(2);
  std::erase_if(bad, [](const std::string &f) { return f.rfind("content/maps/", 0) == 0; }); // the pack not asked for
  EXPECT_EQ(bad, std::vector<std::string>{});
}

// A web seed that answers with its headers and then sends nothing, while its connection stands (a hung
// server): within 40 s the window says that the servers cannot be reached, and once it sends again the
// download goes on by itself to the end.
TEST_F(EndToEnd, ASilentSourceIsToldAsNoServerAndTheDownloadGoesOnOnceItAnswers)
{
  o.tracker = false;
  o.seeder = false;
  o.rateLimit = 300 << 10;
  startServices();
  startLauncher();
  DownloaderProject *d = app::downloader_project;
  // The running sequence watched until it ends (true), the view is as wanted or ms pass (false).
  auto watch = [&](int ms, const std::function<bool()> &until) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline)
    {
      const bool ended = d->wait(20);
      if (app::watchdog)
        app::watchdog->secondsSincePing = 0; // the main loop's part
      if (ended)
        return true;
      if (until && until())
        return false;
    }
    return false;
  };
  d->run();
  ASSERT_FALSE(watch(60000, [&] { return d->progress.get() >= 1; })) << "the download ended before it could be held";
  ASSERT_GE(d->progress.get(), 1);
  services.hold(true);
  const auto silent = std::chrono::steady_clock::now();
  const std::string noServers = loc("nyvora/no_servers");
  EXPECT_FALSE(watch(40000, [&] { return d->status.get() == noServers; }));
  ASSERT_EQ(d->status.get(), noServers);
  EXPECT_LE(std::chrono::steady_clock::now() - silent, std::chrono::seconds(40));
  EXPECT_FALSE(d->complete.get());
  services.hold(false);
  EXPECT_TRUE(watch(90000, nullptr)) << "the sequence did not end";
  EXPECT_TRUE(d->complete.get()) << d->status.get();
  EXPECT_EQ(d->error.get(), "");
  std::vector<std::string> bad = differences(1);
  std::erase_if(bad, [](const std::string &f) { return f.rfind("content/maps/", 0) == 0; }); // the pack not asked for
  EXPECT_EQ(bad, std::vector<std::string>{});
}

// With the launcher's default seeding the install's sequence stays in its seeding wait: the start of an
// update is then refused and the caller is told so. The check ends the wait, checks the installed version's
// files and ends; after it the update starts and installs version 2.
TEST_F(EndToEnd, AStartWhileSeedingIsRefusedAndTheCheckEndsTheSeeding)
{
  startServices();
  requestMaps(); // so that every file of the version is installed
  startLauncher();
  DownloaderProject &d = *app::downloader_project;
  d.seedingOn = true; // the launcher's default; the demo's own start turns it off
  auto seeding = [&] {
    std::lock_guard<NyCriticalSection> l(d.proxy.proxyLock);
    return d.active() && d.complete.get() && d.proxy.current != nullptr;
  };
  // Complete, or ended without completing: either way the sequence has nothing more to do.
  auto settled = [&] { return seeding() || !d.active(); };

  ASSERT_TRUE(startDownloaderProject());
  ASSERT_TRUE(vesta_test::reached(settled, 90000, 20)) << "the install did not end";
  ASSERT_TRUE(seeding()) << "status " << d.status.get() << ", error " << d.error.get();
  EXPECT_EQ(differences(1), std::vector<std::string>{});
  EXPECT_EQ(d.version.get(), "1");
  ASSERT_NE(d.nyloadProject.load(), nullptr);
  EXPECT_EQ(d.nyloadProject.load()->getState(), NYD_STATE_SEEDING);

  services.publish("", "2");
  {
    LogCapture log;
    EXPECT_FALSE(startDownloaderProject()) << "nothing started while the driver seeds";
    EXPECT_EQ(log.count("Couldn't start \"DownloaderProject routine\" thread because thread is still active"), 1);
  }
  EXPECT_TRUE(seeding());
  EXPECT_EQ(d.version.get(), "1");

  // The check asks no version: it checks version 1's files, finds them whole and completes.
  {
    LogCapture log;
    checkFiles();
    ASSERT_TRUE(d.wait(90000)) << "the check's sequence did not end";
    EXPECT_EQ(log.count("Keep seeding..."), 1) << "the check's sequence completed";
    EXPECT_EQ(log.count("SHOULD UPDATE: 0, SHOULD DOWNLOAD: 1, SHOULD UPDATE NYP: 0"), 1);
  }
  EXPECT_TRUE(d.complete.get());
  EXPECT_EQ(d.error.get(), "");
  EXPECT_EQ(d.version.get(), "1");
  EXPECT_EQ(differences(1), std::vector<std::string>{});

  // Nothing runs now: the start is taken and updates.
  ASSERT_TRUE(startDownloaderProject());
  ASSERT_TRUE(vesta_test::reached(settled, 90000, 20)) << "the update did not end";
  ASSERT_TRUE(seeding()) << "status " << d.status.get() << ", error " << d.error.get();
  EXPECT_EQ(d.version.get(), "2");
  EXPECT_EQ(differences(2), std::vector<std::string>{});
}
