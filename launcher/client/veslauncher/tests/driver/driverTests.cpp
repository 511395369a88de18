// The downloader project driver against a scripted downloader project, the CDN configuration against the
// loopback HTTP servers, and metrics read from a UDP socket on 127.0.0.1.
#define LogCapture EngineLogCapture
#include <vestaTest/logCapture.h>
#include <vestaTest/reached.h>
#undef LogCapture

#include "../launcherTestSupport.h"
#include "appUtils.h"
#include "driverFakes.h"
#include "fileManager.h"
#include "scriptApiFiles.h"
#include "statSender.h"

#include <http/httpFixture.h>

#include <coreUtil/localization.h>
#include <ioSys/dataBlock.h>
#include <nyvora2/nyFs.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <statsd/statsd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <limits.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

namespace
{
// A statsd collector on an ephemeral loopback port, with the stat sender's classic prefix.
class Collector
{
public:
  Collector()
  {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
  }
  ~Collector() { close(fd); }
  // Every datagram that arrives until none has come for the quiet period.
  std::vector<std::string> drain(int quietMs = 300)
  {
    std::vector<std::string> out;
    for (;;)
    {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0)
        return out;
      char buf[2048];
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n > 0)
        out.emplace_back(buf, n);
    }
  }
  int fd = -1;
  int port = 0;
};

class DriverTest : public LauncherFolderTest
{
protected:
  void SetUp() override
  {
    LauncherFolderTest::SetUp();
    props.launcherDir = dir.root.c_str();
    props.regKey = "Software\\Halden\\Launcher";
    app::properties = &props;
    cfg.setStr("curCircuitSel", "production");
    cfg.setStr("nypMasterHost", ("127.0.0.1:" + std::to_string(HttpServers::get().port("plain"))).c_str());
    cfg.setBool("cdnAllowLocalSeeds", false);
    app::config = &cfg;
    app::nyload = &loader;
    app::stop_evt.reset();
    static const char *words[] = {"production", "launcher.linux", nullptr};
    ASSERT_TRUE(statsd::init(nullptr, words, "127.0.0.1", collector.port));
    sender.enabled = true;
    app::stat_sender = &sender;
    driver = std::make_unique<DownloaderProject>();
    driver->setDownloadFolder(NyPath("game"));
    driver->setProject("game");
    driver->seedingOn = false;
    driver->checkGameUpdate = false;
    gameDir = dir.root + "/game";
  }
  void TearDown() override
  {
    app::stop_evt.set();
    if (driver)
      driver->wait(10000);
    loader.project.join();
    driver.reset();
    app::stop_evt.reset();
    app::stat_sender = nullptr;
    sender.enabled = false;
    statsd::shutdown();
    app::nyload = nullptr;
    app::config = nullptr;
    app::properties = nullptr;
    LauncherFolderTest::TearDown();
  }
  void writeNyp(const char *version)
  {
    NyFs::createTree(NyPath(gameDir.c_str()));
    std::string v(version);
    std::string body = "d3:nypd7:project4:game7:version" + std::to_string(v.size()) + ":" + v + "ee";
    ASSERT_TRUE(NyFs::saveFile(NyPath((gameDir + "/game.nyp").c_str()), body));
  }
  static bool has(const std::vector<std::string> &v, const std::string &s) { return std::find(v.begin(), v.end(), s) != v.end(); }

  AppProperties props;
  DataBlock cfg;
  RecordingDownloader loader;
  StatSender sender;
  Collector collector;
  std::unique_ptr<DownloaderProject> driver;
  std::string gameDir;
};

// A download that goes through checking and downloading, reports progress and speed, and completes.
void good_download(INyvora2DownloaderProjectCB *cb, ScriptedProject &p)
{
  p.state = 1;
  cb->onProjectState(1, 0);
  cb->onProgress(150.7f);
  p.state = 4;
  cb->onProjectState(4, 1);
  cb->onProgress(42.9f);
  Nyvora2DownloaderNetStatus st;
  st.p2pDownloadSpeed = 3 * 1048576;
  st.webDownloadSpeed = 1048576;
  st.uploadSpeed = 512;
  st.p2pPeers = 3;
  st.webPeers = 2;
  st.eta = 125;
  cb->onNetworkStatus(&st);
  cb->onDownloadDone();
  p.state = 6;
  cb->onProjectState(6, 4);
}

TEST(DriverTexts, SpeedAndTime)
{
  struct
  {
    int64_t in;
    const char *speed;
  } speeds[] = {{0, "0"}, {-4, "0"}, {512, "512B/s"}, {513, "0.5KB/s"}, {524288, "512.0KB/s"}, {524289, "0.5MB/s"},
    {3 * 1048576, "3.0MB/s"}};
  for (auto &c : speeds)
    EXPECT_EQ(DownloaderProject::getSpeedStr(c.in), c.speed) << c.in;
  struct
  {
    int64_t in;
    const char *text;
  } times[] = {{-1, "\xE2\x88\x9E"}, {0, "0s"}, {59, "59s"}, {125, "2m:5s"}, {120, "2m"}, {7200, "2h"}, {3700, "1h:1m"},
    {86400 + 3600 + 1, "1d:1h"}, {86400 * 3, "3d"}};
  for (auto &c : times)
    EXPECT_EQ(DownloaderProject::getTimeStr(c.in), c.text) << c.in;
}

TEST(DriverTexts, DownloadStatsWindows)
{
  DownloadStats s;
  EXPECT_EQ(s.p2pAvg(60), 0);
  EXPECT_EQ(s.httpMax(0), 0);
  for (int i = 1; i <= 10; i++)
    s.push(i * 10, 100 - i);
  EXPECT_EQ(s.p2pAvg(60), 55);  // all 10
  EXPECT_EQ(s.p2pAvg(3), 90);   // newest 3: 100, 90, 80
  EXPECT_EQ(s.p2pMax(0), 100);
  EXPECT_EQ(s.p2pMin(-1), 10);
  EXPECT_EQ(s.httpMin(2), 90);
  EXPECT_EQ(s.totalMax(0), 100 + 90);
  s.push(1, 2);
  s.push(2, 2);
  EXPECT_EQ(s.p2pAvg(2), 1); // 1.5 truncated
  DownloadStats full;
  for (size_t i = 0; i < DownloadStats::MAX_SAMPLES; i++)
    full.push(i == 0 ? 1000000 : 1, 0);
  EXPECT_EQ(full.p2pMax(0), 1000000);
  full.push(1, 0);
  EXPECT_EQ(full.size(), DownloadStats::MAX_SAMPLES);
  EXPECT_EQ(full.p2pMax(0), 1); // the oldest sample went first
}

TEST_F(DriverTest, FoldersAndClamps)
{
  EXPECT_EQ(driver->downloadFolder.get().str(), gameDir);
  EXPECT_EQ(driver->nypPath.get().str(), gameDir + "/game.nyp");
  EXPECT_EQ(driver->packsFolder.get().str(), gameDir + "/content");
  EXPECT_EQ(statsdProjectPrefix, "game.production");
  driver->setDownloadFolder(NyPath("/g/./x/.."));
  EXPECT_EQ(driver->nypPath.get().str(), "/g/game.nyp");
  EXPECT_EQ(driver->packsFolder.get().str(), "/g/content");
  for (auto [in, out] : {std::pair{-5, 0}, {150, 100}, {42, 42}})
  {
    driver->setProgress(in);
    EXPECT_EQ(driver->progress.get(), out);
  }
  NyPath cache("cache");
  driver->addCacheFolder(cache);
  EXPECT_EQ(cache.str(), dir.root + "/cache");
  NyPath again("cache");
  driver->addCacheFolder(again);
  EXPECT_EQ(driver->cacheFolders.get().size(), 1u);
  NyFs::createTree(NyPath((dir.root + "/cache/a/b").c_str()));
  NyFs::saveFile(NyPath((dir.root + "/cache/a/b/c.txt").c_str()), std::string("x"));
  driver->removeCache();
  EXPECT_FALSE(NyFs::fileExists(NyPath((dir.root + "/cache/a/b/c.txt").c_str())));
  EXPECT_FALSE(NyFs::isDir(NyPath((dir.root + "/cache/a").c_str())));
  EXPECT_TRUE(NyFs::isDir(cache));
}

namespace
{
std::string text_of(const std::string &path)
{
  std::vector<uint8_t> b;
  return NyFs::loadFile(NyPath(path), b) ? std::string(b.begin(), b.end()) : "<unreadable>";
}
} // namespace

// The cache folders are emptied without following a link: a link found there goes itself, and the user's
// folder or file it leads to keeps every name and byte.
TEST_F(DriverTest, RemovingTheCacheStaysInsideItsFolder)
{
  const std::string cache = dir.root + "/cache2", mine = dir.root + "/mine";
  NyFs::createTree(NyPath(cache + "/sub"));
  NyFs::createTree(NyPath(mine + "/deep"));
  NyFs::saveFile(NyPath(cache + "/sub/old.bin"), std::string("old"));
  NyFs::saveFile(NyPath(mine + "/deep/notes.txt"), std::string("my notes"));
  NyFs::saveFile(NyPath(mine + "/file.txt"), std::string("my file"));
  ASSERT_EQ(symlink(mine.c_str(), (cache + "/folderlink").c_str()), 0);
  ASSERT_EQ(symlink("../mine/file.txt", (cache + "/sub/filelink").c_str()), 0);
  NyPath c(cache);
  driver->addCacheFolder(c);
  driver->removeCache();
  EXPECT_TRUE(std::filesystem::is_empty(cache));
  EXPECT_EQ(text_of(mine + "/deep/notes.txt"), "my notes");
  EXPECT_EQ(text_of(mine + "/file.txt"), "my file");
}

// The files' status block is the game folder's own file: a link at its name, absolute or relative, is
// replaced; a content folder that is a link out of the game is refused, and nothing is written there.
TEST_F(DriverTest, TheStatusBlockIsWrittenOnlyInTheGameFolder)
{
  const std::string mine = dir.root + "/mine";
  NyFs::createTree(NyPath(mine));
  struct Case
  {
    const char *what;
    std::string link, text;
    bool written;
  };
  const Case cases[] = {
    {"an absolute link at its name", "content/game.blk", mine + "/game.blk", true},
    {"a relative link at its name", "content/game.blk", "../../mine/game.blk", true},
    {"the content folder a link out", "content", mine, false},
    {"the content folder a relative link out", "content", "../mine", false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(gameDir + "/content");
    NyFs::saveFile(NyPath(mine + "/game.blk"), std::string("17 bytes of mine!"));
    if (c.link != "content")
      NyFs::createTree(NyPath(gameDir + "/content"));
    ASSERT_EQ(symlink(c.text.c_str(), (gameDir + "/" + c.link).c_str()), 0);
    EXPECT_EQ(save_project_state_blk(NyPath(gameDir), "game", &loader.project), c.written);
    EXPECT_EQ(text_of(mine + "/game.blk"), "17 bytes of mine!");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mine), std::filesystem::directory_iterator()), 1) << "nothing beside it";
    if (c.written)
    {
      EXPECT_FALSE(std::filesystem::is_symlink(gameDir + "/content/game.blk"));
      DataBlock blk;
      EXPECT_TRUE(blk.load((gameDir + "/content/game.blk").c_str()));
      EXPECT_EQ(blk.blockCount(), 2);
    }
  }
}

// A status block refused at the end of a start or of a download is the sequence's error, told with the
// link, and never "Ready": the game's files are there, what says so is not.
TEST_F(DriverTest, AStatusBlockRefusedByALinkOutEndsInItsError)
{
  writeNyp("1");
  cfg.setStr("nypMasterHost", "127.0.0.1:1");
  const std::string mine = dir.root + "/mine";
  NyFs::createTree(NyPath(mine));
  NyFs::saveFile(NyPath(mine + "/game.blk"), std::string("17 bytes of mine!"));
  ASSERT_EQ(symlink(mine.c_str(), (gameDir + "/content").c_str()), 0);
  struct Case
  {
    const char *what;
    ScriptedProject::Script check;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
    {"a start of the installed game", [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) { cb->onFilesCheckDone(); },
      {"checkFilesFast"}},
    {"a repair's download",
      [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) {
        NydStrings broken({"a.bin"});
        cb->onBrokenFiles(&broken);
      },
      {"checkFilesFast", "download"}},
  };
  const window_text::ShownText told =
    loc_text_with_paths("nyvora/err_link_out_incomplete", {gameDir + "/content", gameDir}, gameDir);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ScriptedProject &p = loader.project;
    p.join();
    p.onCheck = c.check;
    p.onDownload = good_download;
    const size_t before = p.commandList().size();
    driver->error = std::string();
    ASSERT_TRUE(driver->run());
    ASSERT_TRUE(driver->wait(20000));
    const std::vector<std::string> all = p.commandList();
    EXPECT_EQ(std::vector<std::string>(all.begin() + (std::ptrdiff_t)before, all.end()), c.commands);
    EXPECT_FALSE(driver->complete.get());
    EXPECT_EQ(driver->status.get(), loc_text("nyvora/error"));
    EXPECT_EQ(driver->error.get(), told.whole);
    EXPECT_EQ(driver->shownError(), told.shown);
    EXPECT_EQ(text_of(mine + "/game.blk"), "17 bytes of mine!");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mine), std::filesystem::directory_iterator()), 1);
  }
}

TEST_F(DriverTest, ProxyForwardsToCurrentAndTracksIdle)
{
  struct Counting : DownProjectCb
  {
    using DownProjectCb::DownProjectCb;
    void onProgress(float) override { progress++; }
    void onProjectState(int32_t n, int32_t) override { last = n; }
    int progress = 0, last = -1;
  } cb(driver.get());
  ProjectCbProxy &proxy = driver->proxy;
  proxy.onProgress(5.f); // no current callback: dropped
  proxy.onProjectState(0, 4);
  EXPECT_TRUE(driver->idleEvent.check());
  proxy.setCurrent(&cb);
  proxy.onProgress(5.f);
  proxy.onProjectState(4, 0);
  EXPECT_FALSE(driver->idleEvent.check());
  EXPECT_EQ(cb.last, 4);
  proxy.onProjectState(0, 4);
  EXPECT_TRUE(driver->idleEvent.check());
  EXPECT_EQ(cb.last, 0);
  proxy.setCurrent(nullptr);
  proxy.onProgress(5.f);
  EXPECT_EQ(cb.progress, 1);
  EXPECT_EQ(proxy.onFileUnpack("a", "b", NYD_UNPACK_BIN), nullptr);
}

TEST_F(DriverTest, CdnConfigurationAnswers)
{
  const std::vector<std::string> builtin = cdn_builtin_trackers();
  ASSERT_EQ(builtin.size(), 2u);
  EXPECT_EQ(builtin[0], "udp://tracker.halden.net:27022/announce");
  EXPECT_EQ(builtin[1], "http://retracker.local/announce");
  std::vector<std::string> sortedBuiltin = builtin;
  std::sort(sortedBuiltin.begin(), sortedBuiltin.end());
  struct Case
  {
    const char *proj;
    std::vector<std::string> trackers, seeds, high;
    unsigned minSpeed, goodSpeed;
  } cases[] = {
    {"cdn_ok_only", sortedBuiltin, {}, {}, 0, 0},
    {"cdn_lower", sortedBuiltin, {}, {}, 1024000, 2097152},
    {"cdn_bad_json", sortedBuiltin, {}, {}, 1024000, 2097152},
    {"cdn_empty_trackers", sortedBuiltin, {}, {}, 5, 6},
    {"cdn_full", {"udp://t.example:1/announce"},
      {"1 http://s.example/a/", "1 http://s.example/c/", "2 http://s.example/a/", "2 http://s.example/b/"},
      {"http://hb.example/g/"}, 100, 200},
    // Trackers of other schemes and seeds on the local network or of other schemes never reach the downloader.
    {"cdn_unsafe", {"http://t.example/announce"}, {"1 https://ok.example/s/"}, {}, 0, 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.proj);
    loader.clearRecords();
    driver->setProject(c.proj);
    EXPECT_TRUE(driver->setupNyload());
    EXPECT_EQ(loader.trackerCalls, 1);
    EXPECT_EQ(loader.trackers, c.trackers);
    EXPECT_EQ(loader.seeds, c.seeds);
    EXPECT_EQ(loader.highSeeds, c.high);
    EXPECT_EQ(loader.speedCalls, 1);
    EXPECT_EQ(loader.minSpeed, c.minSpeed);
    EXPECT_EQ(loader.goodSpeed, c.goodSpeed);
  }
  std::string log;
  NyHttp::self()->getSync(HttpServers::get().plainUrl("/log"), NyHttp::StrMap{{"path", "/launcher/cdn_conf.php"}}, log);
  EXPECT_NE(log.find("proj=cdn%5fok%5fonly\n"), std::string::npos) << log;
  driver->tag = std::string("production-rc");
  driver->setProject("cdn_ok_only");
  driver->setupNyload();
  NyHttp::self()->getSync(HttpServers::get().plainUrl("/log"), NyHttp::StrMap{{"path", "/launcher/cdn_conf.php"}}, log);
  EXPECT_NE(log.find("proj=cdn%5fok%5fonly&tag=production%2drc"), std::string::npos) << log;
}

TEST_F(DriverTest, CdnLocalSeedsWhenConfigured)
{
  cfg.setBool("cdnAllowLocalSeeds", true);
  driver->setProject("cdn_unsafe");
  EXPECT_TRUE(driver->setupNyload());
  EXPECT_EQ(loader.seeds, (std::vector<std::string>{"1 http://192.168.1.5/s/", "1 http://localhost:8000/s/", "1 https://ok.example/s/"}));
  EXPECT_EQ(loader.highSeeds, (std::vector<std::string>{"http://10.1.2.3/x/"}));
}

TEST_F(DriverTest, CdnAbandonedOnStop)
{
  app::stop_evt.set();
  driver->setProject("cdn_full");
  EXPECT_FALSE(driver->setupNyload());
  EXPECT_EQ(loader.trackerCalls, 1);
  EXPECT_TRUE(loader.seeds.empty());
  EXPECT_EQ(loader.minSpeed, 1024000u);
  EXPECT_EQ(loader.goodSpeed, 2097152u);
}

TEST_F(DriverTest, CdnTransportErrorKeepsBuiltins)
{
  cfg.setStr("nypMasterHost", "127.0.0.1:1");
  EXPECT_TRUE(driver->setupNyload());
  EXPECT_EQ(loader.trackers.size(), 2u);
  EXPECT_EQ(loader.minSpeed, 1024000u);
}

TEST_F(DriverTest, RepairSequenceDownloadsAndShutsDown)
{
  EngineLogCapture log;
  writeNyp("1.2.3");
  cfg.setStr("nypMasterHost", "127.0.0.1:1"); // no CDN answer: built-in trackers
  ScriptedProject &p = loader.project;
  p.onCheck = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) {
    NydStrings broken({"a.bin", "b.bin"});
    cb->onBrokenFiles(&broken);
  };
  p.onDownload = good_download;
  p.onShutdown = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
    self.state = 0;
    cb->onProjectState(0, 6);
  };
  loader.stats.totalDownload = 10 * 1024 * 1024;
  loader.stats.totalUpload = 2048;
  loader.stats.sessionTime = 90;
  driver->run();
  ASSERT_TRUE(driver->wait(20000));
  EXPECT_EQ(p.commandList(), (std::vector<std::string>{"checkFilesFast", "download", "shutdown"}));
  EXPECT_EQ(loader.registered, std::vector<std::string>{"game " + gameDir});
  EXPECT_EQ(p.packsFolder, gameDir + "/content");
  EXPECT_EQ(log.count("SHOULD UPDATE: 0, SHOULD DOWNLOAD: 1, SHOULD UPDATE NYP: 0"), 1);
  EXPECT_TRUE(driver->complete.get());
  EXPECT_EQ(driver->progress.get(), 100);
  EXPECT_EQ(driver->version.get(), "1.2.3");
  DownloaderProject::NetStats ns = driver->netStats.get();
  EXPECT_EQ(ns.downTotal, "0"); // reset at shutdown

  // The deploy record is gone once the download is done.
  std::string key = driver->deployRegKey();
  EXPECT_EQ(key, "Software\\Halden\\Launcher\\" + std::string(md5_str("game").c_str()));
  EXPECT_FALSE(os::reg_value_exists(key.c_str(), "gameDownloadTime"));

  std::vector<std::string> got = collector.drain();
  const std::string P = "production.launcher.linux.game.production";
  for (const std::string &line : {P + ".on_start.deploy.repair.occurences:1|c", P + ".on_done.deploy.repair.occurences:1|c",
         P + ".on_done.deploy.repair.size:+10240|g", P + ".on_done.session.download.size:+10240|g",
         P + ".on_done.session.download.speed.p2p.avg:+3072|g", P + ".on_done.session.download.speed.http.max:+1024|g",
         std::string("production.launcher.linux.on_shutdown.occurences:1|c"),
         std::string("production.launcher.linux.on_shutdown.session.upload.size:+2|g"),
         std::string("production.launcher.linux.on_shutdown.session.download.size:+10240|g"),
         std::string("production.launcher.linux.on_shutdown.session.time:90000|ms")})
    EXPECT_TRUE(has(got, line)) << line;
  // Timings are milliseconds.
  bool sessionTime = false;
  for (const std::string &l : got)
    sessionTime |= l.rfind(P + ".on_done.session.download.time:", 0) == 0 && l.size() > 3 && l.compare(l.size() - 3, 3, "|ms") == 0;
  EXPECT_TRUE(sessionTime);

  // The files' status block of the manifest view.
  DataBlock blk;
  ASSERT_TRUE(blk.load((gameDir + "/content/game.blk").c_str()));
  ASSERT_EQ(blk.blockCount(), 2);
  EXPECT_STREQ(blk.getBlock(0)->getStr("path", ""), "bin/game.exe");
  EXPECT_EQ(blk.getBlock(0)->getInt64("size", 0), 1234567890123);
  EXPECT_EQ(blk.getBlock(0)->getInt("status", -1), 1);
  EXPECT_EQ(blk.getBlock(0)->getBlockByName(blk.getNameId("tags")), nullptr);
  const DataBlock *tags = blk.getBlock(1)->getBlockByName(blk.getNameId("tags"));
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(tags->paramCount(), 2);
}

TEST_F(DriverTest, CheckFilesDuringSeedingStartsARepair)
{
  EngineLogCapture log;
  writeNyp("3");
  cfg.setStr("nypMasterHost", "127.0.0.1:1");
  driver->seedingOn = true;
  ScriptedProject &p = loader.project;
  NyEvent checked, downloaded;
  p.onCheck = [&](INyvora2DownloaderProjectCB *cb, ScriptedProject &) {
    cb->onFilesCheckDone();
    checked.set();
  };
  p.onDownload = [&](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
    good_download(cb, self);
    downloaded.set();
  };
  driver->run();
  ASSERT_TRUE(checked.wait(10000));
  std::string resume = gameDir + "/game.nyp.resume";
  ASSERT_TRUE(NyFs::saveFile(NyPath(resume.c_str()), std::string("d4:infoi1ee")));
  driver->checkFiles(); // ends the seeding wait and starts the next sequence
  ASSERT_TRUE(downloaded.wait(10000));
  EXPECT_FALSE(NyFs::fileExists(NyPath(resume.c_str())));
  EXPECT_EQ(log.count("Fast check complete, ready to game"), 1);
  EXPECT_EQ(log.count("SHOULD UPDATE: 0, SHOULD DOWNLOAD: 1, SHOULD UPDATE NYP: 0"), 1);
  EXPECT_EQ(p.commandList(), (std::vector<std::string>{"checkFilesFast", "download"}));
  EXPECT_EQ(loader.registered.size(), 2u);
  EXPECT_TRUE(driver->error.get().empty());
}

// The game reads incomplete from the request of a sequence on, however late its thread begins, and the
// sequence reads it complete again at its end; a request while a sequence runs starts nothing and leaves
// the running one's state alone.
TEST_F(DriverTest, TheGameReadsIncompleteFromTheRequestOn)
{
  writeNyp("1");
  cfg.setStr("nypMasterHost", "127.0.0.1:1");
  ScriptedProject &p = loader.project;
  p.onCheck = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) { cb->onFilesCheckDone(); };
  p.onDownload = good_download;
  p.onShutdown = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
    self.state = 0;
    cb->onProjectState(0, 6);
  };
  struct Case
  {
    const char *name;
    std::function<void(DownloaderProject &)> request;
    std::vector<std::string> commands; // of the held sequence
    bool askAgain;                     // run once more while it is held
  } cases[] = {
    {"run", [](DownloaderProject &d) { EXPECT_TRUE(d.run()); }, {"checkFilesFast", "shutdown"}, true},
    {"checkFiles", [](DownloaderProject &d) { d.checkFiles(); }, {"download", "shutdown"}, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    driver->run();
    ASSERT_TRUE(driver->wait(10000));
    ASSERT_TRUE(driver->complete.get());
    p.join();
    const size_t before = p.commandList().size();
    const size_t registered = loader.registered.size();

    HeldSequenceStart held;
    c.request(*driver);
    EXPECT_FALSE(driver->complete.get()) << "read before the thread began";
    ASSERT_TRUE(held.begun().wait(10000));
    EXPECT_FALSE(driver->complete.get());
    if (c.askAgain)
    {
      // Refused, and the held sequence's state stays.
      EXPECT_FALSE(driver->run());
      EXPECT_FALSE(driver->complete.get());
      EXPECT_TRUE(driver->active());
    }
    held.release();
    ASSERT_TRUE(driver->wait(10000));
    p.join();
    EXPECT_TRUE(driver->complete.get());
    EXPECT_EQ(loader.registered.size(), registered + 1) << "one sequence";
    std::vector<std::string> got = p.commandList();
    EXPECT_EQ(std::vector<std::string>(got.begin() + (long)before, got.end()), c.commands);
  }
}

// A request while the last sequence keeps seeding on the complete game starts nothing, says so, and the game
// stays complete.
TEST_F(DriverTest, ARequestDuringSeedingLeavesTheGameComplete)
{
  writeNyp("1");
  cfg.setStr("nypMasterHost", "127.0.0.1:1");
  driver->seedingOn = true;
  NyEvent checked;
  loader.project.onCheck = [&](INyvora2DownloaderProjectCB *cb, ScriptedProject &) {
    cb->onFilesCheckDone();
    checked.set();
  };
  EXPECT_TRUE(driver->run());
  ASSERT_TRUE(checked.wait(10000));
  // In the seeding wait: the game complete and the seeding callback attached.
  ASSERT_TRUE(vesta_test::reached(
    [&] {
      std::lock_guard<NyCriticalSection> l(driver->proxy.proxyLock);
      return driver->complete.get() && driver->proxy.current != nullptr;
    },
    10000));
  EXPECT_FALSE(driver->run()) << "the caller is told that nothing started";
  EXPECT_TRUE(driver->active());
  EXPECT_TRUE(driver->complete.get());
  EXPECT_EQ(loader.registered.size(), 1u);
}

// A game folder that cannot be made is told by its cause: a file in its way, a read-only disk under it,
// access rights that forbid it.
TEST_F(DriverTest, AGameFolderThatCannotBeMadeIsToldByItsCause)
{
  // the shipped texts, so that each row shows a sentence of its own
  vd_init_local_conv();
  FileManager pack(LAUNCHER_PACK);
  ASSERT_TRUE(load_localization_table_from_csv_V2(pack.getFileHandle("main.csv"), "English"));
  ASSERT_NE(loc_text("nyvora/err_read_only_folder"), loc_text("nyvora/err_access_rights"));
  NyFs::saveFile(NyPath((dir.root + "/plain").c_str()), std::string("a file where a folder should be"));
  const std::string ro = dir.root + "/ro", locked = dir.root + "/locked";
  NyFs::createTree(NyPath(ro.c_str()));
  NyFs::createTree(NyPath(locked.c_str()));
  chmod(locked.c_str(), 0555);
  const bool roMounted = mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
  struct Case
  {
    const char *what;
    std::string folder, want;
    bool runs;
  };
  const Case cases[] = {
    {"the game folder is a file", dir.root + "/plain", loc_text_with_arg("nyvora/err_not_a_folder", (dir.root + "/plain").c_str()), true},
    {"the game folder lies below a file", dir.root + "/plain/game/x",
      loc_text_with_arg("nyvora/err_not_a_folder", (dir.root + "/plain").c_str()), true},
    {"its parent is on a read-only disk", ro + "/game", loc_text_with_arg("nyvora/err_read_only_folder", (ro + "/game").c_str()), roMounted},
    // root may write anywhere: the access check is left to an unprivileged run
    {"its parent may not be written", locked + "/game", loc_text_with_arg("nyvora/err_access_rights", (locked + "/game").c_str()),
      geteuid() != 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    if (!c.runs)
    {
      std::cout << "[ SKIPPED ROW ] " << c.what << (geteuid() == 0 ? ": root may write there" : ": no read-only tmpfs here") << std::endl;
      continue;
    }
    driver->setDownloadFolder(NyPath(c.folder.c_str()));
    driver->error = std::string();
    driver->run();
    ASSERT_TRUE(driver->wait(10000));
    EXPECT_EQ(driver->error.get(), c.want);
    EXPECT_EQ(driver->status.get(), loc_text("nyvora/error"));
    EXPECT_FALSE(driver->complete.get());
  }
  if (roMounted)
    umount2(ro.c_str(), MNT_DETACH);
  chmod(locked.c_str(), 0755);
  shutdown_localization();
}

// A network folder whose connection dropped before Install is told as that, not as a file in the way: a
// FUSE mount whose process is gone (the device closed before it ever answered), where every look at the
// folder fails with ENOTCONN and making it again with EEXIST.
TEST_F(DriverTest, AGameFolderOnADroppedNetworkFolderIsToldAsThat)
{
  vd_init_local_conv();
  FileManager pack(LAUNCHER_PACK);
  ASSERT_TRUE(load_localization_table_from_csv_V2(pack.getFileHandle("main.csv"), "English"));
  const std::string mnt = dir.root + "/Network Games";
  NyFs::createTree(NyPath(mnt.c_str()));
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0)
    GTEST_SKIP() << "no /dev/fuse here (" << strerror(errno) << ")";
  const std::string opts = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0";
  if (mount("gone", mnt.c_str(), "fuse.gone", MS_NOSUID | MS_NODEV, opts.c_str()) != 0)
  {
    const int e = errno;
    close(fd);
    GTEST_SKIP() << "no FUSE mount here (" << strerror(e) << ")";
  }
  close(fd); // the file system's process ends
  struct Unmount
  {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mnt};
  struct stat st;
  ASSERT_NE(stat(mnt.c_str(), &st), 0);
  ASSERT_EQ(errno, ENOTCONN);
  for (const std::string &folder : {mnt, mnt + "/Halden Games/Demo Game"})
  {
    SCOPED_TRACE(folder);
    driver->setDownloadFolder(NyPath(folder.c_str()));
    driver->error = std::string();
    driver->run();
    ASSERT_TRUE(driver->wait(10000));
    EXPECT_EQ(driver->error.get(), loc_text_with_arg("nyvora/err_network_folder", folder.c_str()));
    EXPECT_EQ(driver->status.get(), loc_text("nyvora/error"));
    EXPECT_FALSE(driver->complete.get());
  }
  shutdown_localization();
}

TEST_F(DriverTest, NoManifestNeedsTheManifestFirst)
{
  EngineLogCapture log;
  driver->run();
  ASSERT_TRUE(driver->wait(10000));
  EXPECT_EQ(log.count("SHOULD UPDATE: 0, SHOULD DOWNLOAD: 1, SHOULD UPDATE NYP: 1"), 1);
  EXPECT_EQ(log.count("Couldn't complete all nested actions"), 1);
  EXPECT_TRUE(loader.project.commandList().empty());
  EXPECT_FALSE(driver->complete.get());
}

// A cut inside an older manifest swap left only the previous manifest over a complete game. The start puts
// it back and keeps it: with no manifest service at hand, the fast check decides and the game is ready.
TEST_F(DriverTest, LostManifestIsPutBackFromThePreviousOne)
{
  writeNyp("1.0");
  const std::string nyp = gameDir + "/game.nyp", old = gameDir + "/game_old.nyp";
  ASSERT_EQ(rename(nyp.c_str(), old.c_str()), 0);
  std::vector<uint8_t> before;
  ASSERT_TRUE(NyFs::loadFile(NyPath(old.c_str()), before));
  loader.project.onCheck = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) { cb->onFilesCheckDone(); };
  EngineLogCapture log;
  driver->run();
  ASSERT_TRUE(driver->wait(10000));
  EXPECT_EQ(log.count("SHOULD UPDATE: 0, SHOULD DOWNLOAD: 0, SHOULD UPDATE NYP: 0"), 1);
  EXPECT_EQ(loader.project.commandList(), (std::vector<std::string>{"checkFilesFast", "shutdown"}));
  EXPECT_TRUE(driver->complete.get());
  EXPECT_EQ(driver->version.get(), "1.0");
  std::vector<uint8_t> now, kept;
  ASSERT_TRUE(NyFs::loadFile(NyPath(nyp.c_str()), now));
  ASSERT_TRUE(NyFs::loadFile(NyPath(old.c_str()), kept));
  EXPECT_EQ(now, before);
  EXPECT_EQ(kept, before);
}

TEST_F(DriverTest, UpdateStatesProgressAndStatus)
{
  writeNyp("2.0");
  cfg.setStr("nypMasterHost", "127.0.0.1:1");
  ScriptedProject &p = loader.project;
  NyEvent reported, goOn;
  p.onDownload = [&](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
    self.state = 4;
    cb->onProjectState(4, 0);
    cb->onProgress(42.9f);
    Nyvora2DownloaderNetStatus st;
    st.p2pDownloadSpeed = 1048576;
    st.webDownloadSpeed = 1048576;
    st.eta = 3700;
    st.p2pPeers = 4;
    st.webPeers = 1;
    cb->onNetworkStatus(&st);
    reported.set();
    goOn.wait(-1);
    cb->onError(NYD_ERR_ACCESS);
  };
  driver->nyloadProject = app::nyload->registerProject("game", gameDir.c_str(), &driver->proxy);
  bool result = true;
  std::thread t([&] { result = driver->updateGame(false, true, true); });
  ASSERT_TRUE(reported.wait(10000));
  EXPECT_EQ(driver->progress.get(), 42);
  EXPECT_NE(driver->status.get().find(" 2.0MB/s, ETA: 1h:1m"), std::string::npos) << driver->status.get();
  DownloaderProject::NetStats ns = driver->netStats.get();
  EXPECT_EQ(ns.downTotal, "2.0MB/s");
  EXPECT_EQ(ns.downP2p, "1.0MB/s");
  EXPECT_EQ(ns.p2pSeeds, 4);
  EXPECT_EQ(ns.httpSeeds, 1);
  std::string key = driver->deployRegKey();
  EXPECT_STREQ(os::get_reg_string(key.c_str(), "gameDeployType", ""), "update");
  goOn.set();
  t.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(driver->error.get(), loc_text_with_arg("nyvora/err_access_rights", gameDir.c_str()));
  EXPECT_EQ(p.commandList(), std::vector<std::string>{"update"});
  // An aborted deploy stays recorded for the next run.
  EXPECT_TRUE(os::reg_value_exists(key.c_str(), "gameDownloadTime"));
}

// No byte coming while bytes are missing: after 25 reports (seconds) the status says that the servers cannot
// be reached, whether no source is connected or one stands and sends nothing (a hung server); the text stays
// while the silence lasts, and the download's own status is back with the first bytes; a paused download
// waits for nobody.
TEST_F(DriverTest, NoReachableSourceIsToldAndTheDownloadGoesOn)
{
  writeNyp("2.0");
  cfg.setStr("nypMasterHost", "127.0.0.1:1");
  struct Case
  {
    const char *what;
    int32_t peers;    // connected the whole time
    int64_t before;   // payload bytes that came before the silence
    int32_t refusing; // web seeds that answer with an HTTP error
    size_t told;      // the first report whose status tells the silence
    const char *key;  // and its text
  } cases[] = {
    {"no source connected", 0, 0, 0, 24, "nyvora/no_servers"},
    {"a web seed connected that sends nothing", 1, 0, 0, 24, "nyvora/no_servers"},
    {"a web seed that went silent after some bytes", 1, 4096, 0, 24, "nyvora/no_servers"},
    // reached, but it lacks the files: told as that, and sooner
    {"a web seed that answers 404", 0, 0, 1, 4, "nyvora/no_files_on_servers"},
    {"a web seed that answers 404 after some bytes of another", 1, 4096, 1, 4, "nyvora/no_files_on_servers"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ScriptedProject &p = loader.project;
    p.join();
    p.state = 0;
    NyEvent waited, back, goOn;
    std::vector<std::string> statuses;
    p.onDownload = [&](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
      self.state = 4;
      cb->onProjectState(4, 0);
      Nyvora2DownloaderNetStatus st;
      st.toDownload = 1000;
      st.totalPeersUsed = st.webPeers = c.peers;
      st.downloaded = c.before;
      st.webSeedsRefusing = c.refusing;
      if (c.before)
        cb->onNetworkStatus(&st); // the bytes that came, then nothing
      for (int i = 0; i < 30; i++)
      {
        cb->onNetworkStatus(&st);
        statuses.push_back(driver->status.get());
      }
      waited.set();
      goOn.wait(-1);
      st.totalPeersUsed = 1;
      st.webPeers = 1;
      st.webSeedsRefusing = 0;
      st.webDownloadSpeed = 1048576;
      st.downloaded += 1000;
      cb->onNetworkStatus(&st);
      statuses.push_back(driver->status.get());
      st = Nyvora2DownloaderNetStatus();
      st.toDownload = 1000;
      st.torrentFlag = 1; // paused
      for (int i = 0; i < 30; i++)
        cb->onNetworkStatus(&st);
      statuses.push_back(driver->status.get());
      back.set();
      cb->onDownloadDone();
    };
    driver->nyloadProject = app::nyload->registerProject("game", gameDir.c_str(), &driver->proxy);
    std::thread t([&] { driver->updateGame(true, false, false); });
    ASSERT_TRUE(waited.wait(10000));
    ASSERT_EQ(statuses.size(), 30u);
    EXPECT_EQ(statuses[c.told - 1].rfind(loc_text("nyvora/downloading"), 0), 0u) << statuses[c.told - 1];
    for (size_t i = c.told; i < 30; i++)
      EXPECT_EQ(statuses[i], loc_text(c.key)) << i;
    goOn.set();
    ASSERT_TRUE(back.wait(10000));
    t.join();
    ASSERT_EQ(statuses.size(), 32u);
    EXPECT_EQ(statuses[30].rfind(loc_text("nyvora/downloading") + " 1.0MB/s", 0), 0u) << statuses[30];
    EXPECT_EQ(statuses[31].rfind(loc_text("nyvora/downloading"), 0), 0u) << statuses[31];
  }
}

namespace
{
// A CDN configuration endpoint on 127.0.0.1 that holds its first request without an answer (a server that
// takes the connection and says nothing, as a stopped service does) and answers every later one with a
// configuration naming one web seed.
class HeldCdn
{
public:
  explicit HeldCdn(std::string answer) : body(std::move(answer))
  {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof(a));
    listen(fd, 8);
    socklen_t len = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
    server = std::thread([this] { serve(); });
  }
  ~HeldCdn()
  {
    done = true;
    shutdown(fd, SHUT_RDWR);
    server.join();
    for (int c : held)
      close(c);
    close(fd);
  }
  int requests() const { return count; }
  NyEvent firstHeld, answered;
  int port = 0;

private:
  void serve()
  {
    while (!done)
    {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0)
        continue;
      const int c = accept(fd, nullptr, nullptr);
      if (c < 0)
        continue;
      std::string req;
      char buf[4096];
      size_t head = std::string::npos, need = 0;
      while (!done)
      {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 100) <= 0)
          continue;
        const ssize_t n = recv(c, buf, sizeof(buf), 0);
        if (n <= 0)
          break;
        req.append(buf, (size_t)n);
        if (head == std::string::npos && (head = req.find("\r\n\r\n")) != std::string::npos)
        {
          const size_t cl = req.find("Content-Length: ");
          need = head + 4 + (cl == std::string::npos ? 0 : std::stoul(req.substr(cl + 16)));
        }
        if (head != std::string::npos && req.size() >= need)
          break;
      }
      if (++count == 1)
      {
        held.push_back(c);
        firstHeld.set();
        continue;
      }
      const std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
      send(c, out.data(), out.size(), MSG_NOSIGNAL);
      close(c);
      answered.set();
    }
  }
  std::string body;
  int fd = -1;
  std::atomic<bool> done{false};
  std::atomic<int> count{0};
  std::vector<int> held;
  std::thread server;
};
} // namespace

// A start while the services are silent: the CDN configuration's request ends at its time-out (the window says
// what the start waits for, never "Checking files" past the check), the download runs without a web seed, and
// while no source sends the configuration is asked again; its seed reaches the downloader and the game ends
// complete.
TEST_F(DriverTest, AStartWithoutTheCdnConfigurationGetsItsSeedsOnceItAnswers)
{
  EngineLogCapture log;
  writeNyp("2.0");
  cfg.setBool("cdnAllowLocalSeeds", true);
  HeldCdn cdn(R"({"status": "OK", "seeds": [{"tier": 1, "url": "http://127.0.0.1:9/seed/"}]})");
  cfg.setStr("nypMasterHost", ("127.0.0.1:" + std::to_string(cdn.port)).c_str());
  struct ShortTimeout
  {
    ShortTimeout() { DownloaderProject::cdnConfTimeoutSec = 2; }
    ~ShortTimeout() { DownloaderProject::cdnConfTimeoutSec = was; }
    const int was = DownloaderProject::cdnConfTimeoutSec;
  } shortTimeout;
  ScriptedProject &p = loader.project;
  p.onCheck = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) {
    NydStrings broken({"a.bin"});
    cb->onBrokenFiles(&broken);
  };
  int silentTicks = 0;
  p.onDownload = [&](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
    self.state = 4;
    cb->onProjectState(4, 0);
    Nyvora2DownloaderNetStatus st;
    st.wanted = st.toDownload = 1000;
    // one report a second, as the downloader sends them, until the seed is there
    while (!loader.seedAdded.wait(100) && silentTicks < 100)
    {
      cb->onNetworkStatus(&st);
      silentTicks++;
    }
    st.downloaded = 1000;
    st.toDownload = 0;
    st.webPeers = 1;
    cb->onNetworkStatus(&st);
    cb->onDownloadDone();
  };
  p.onShutdown = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
    self.state = 0;
    cb->onProjectState(0, 6);
  };
  const auto began = std::chrono::steady_clock::now();
  driver->run();
  ASSERT_TRUE(cdn.firstHeld.wait(10000));
  EXPECT_EQ(driver->status.get(), loc_text("nyvora/connecting"));
  ASSERT_TRUE(driver->wait(30000));
  EXPECT_TRUE(driver->complete.get()) << driver->error.get();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  EXPECT_EQ(cdn.requests(), 2);
  EXPECT_EQ(loader.seeds, std::vector<std::string>{"1 http://127.0.0.1:9/seed/"});
  // asked again at the tenth report without a byte, and once was enough
  EXPECT_GE(silentTicks, 10);
  EXPECT_LT(silentTicks, 20);
  EXPECT_EQ(log.count("No download source sends: asking for the CDN configuration again"), 1);
  EXPECT_EQ(p.commandList(), (std::vector<std::string>{"checkFilesFast", "download", "shutdown"}));
}

// The statuses of a start, in order: each wait on the network says what it waits for, and "Checking files"
// stands only for the check itself.
TEST_F(DriverTest, EveryWaitOfAStartIsNamedInTheStatus)
{
  writeNyp("2.0");
  cfg.setStr("nypMasterHost", "127.0.0.1:1");
  driver->checkGameUpdate = true;
  ScriptedProject &p = loader.project;
  p.onShutdown = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
    self.state = 0;
    cb->onProjectState(0, 6);
  };
  auto statuses = [](const EngineLogCapture &log) {
    std::vector<std::string> out;
    for (const EngineLogCapture::Line &l : log.all())
      if (l.text.rfind("Downloader status: ", 0) == 0)
        out.push_back(l.text.substr(19));
    return out;
  };
  struct Case
  {
    const char *what;
    bool whole;
    std::vector<std::string> told;
  } cases[] = {
    {"a whole game", true, {loc_text("nyvora/looking_for_updates"), loc_text("nyvora/checking_files"), loc_text("nyvora/download_complete")}},
    {"a game with files missing", false,
      {loc_text("nyvora/looking_for_updates"), loc_text("nyvora/checking_files"), loc_text("nyvora/connecting"),
        loc_text("nyvora/downloading"), loc_text("nyvora/download_complete")}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    p.join();
    p.state = 0;
    if (c.whole)
      p.onCheck = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) { cb->onFilesCheckDone(); };
    else
      p.onCheck = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) {
        NydStrings broken({"a.bin"});
        cb->onBrokenFiles(&broken);
      };
    p.onDownload = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
      self.state = 4;
      cb->onProjectState(4, 0);
      cb->onDownloadDone();
    };
    EngineLogCapture log;
    driver->run();
    ASSERT_TRUE(driver->wait(20000));
    EXPECT_TRUE(driver->complete.get());
    EXPECT_EQ(statuses(log), c.told);
  }
}

// When the run's files have reached the disk the line says what the run does then: the download while
// bytes are missing, its last steps once every byte is in; an error told meanwhile stays.
TEST_F(DriverTest, TheEndOfADiskWaitTellsWhatTheRunDoesThen)
{
  ScriptedProject &p = loader.project;
  driver->nyloadProject = app::nyload->registerProject("game", gameDir.c_str(), &driver->proxy);
  struct Case
  {
    const char *what;
    int32_t state;
    int64_t missing;
    bool errorMeanwhile;
    std::string after;
  } cases[] = {
    {"a pack done mid-download", NYD_STATE_DOWNLOADING, 5000, false, loc_text("nyvora/downloading")},
    {"every byte in", NYD_STATE_DOWNLOADING, 0, false, loc_text("nyvora/finishing")},
    {"the torrent finished", NYD_STATE_FINISHED, 0, false, loc_text("nyvora/finishing")},
    {"an error told meanwhile", NYD_STATE_DOWNLOADING, 5000, true, loc_text("nyvora/error")},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    driver->setStatus("%s 1.0MB/s, ETA: 1s", loc_text("nyvora/downloading").c_str());
    p.state = c.state;
    Nyvora2DownloaderNetStatus ns;
    ns.wanted = 10000;
    ns.toDownload = c.missing;
    p.setNet(ns);
    driver->proxy.onDiskWait(true);
    EXPECT_EQ(driver->status.get(), loc_text("nyvora/state_syncing"));
    EXPECT_TRUE(driver->proxy.diskWaiting());
    if (c.errorMeanwhile)
      driver->setStatusLoc("nyvora/error");
    driver->proxy.onDiskWait(false);
    EXPECT_FALSE(driver->proxy.diskWaiting());
    EXPECT_EQ(driver->status.get(), c.after);
  }
}

// Every way the update's action can end releases the driver: a torrent that did not start, an action that
// could not start and whose error was told before (only its end comes), and a seeding action still running
// from an earlier sequence, which is ended before the command so that its end is not taken for ours.
TEST_F(DriverTest, DownloadEndingWithoutResultFails)
{
  cfg.setStr("nypMasterHost", "127.0.0.1:1");
  struct Case
  {
    const char *what;
    int32_t stateBefore;
    ScriptedProject::Script download;
    bool result;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
    {"the torrent did not start", 0,
      [](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
        self.state = 2;
        cb->onProjectState(2, 0);
        self.state = 0;
        cb->onActionTerminated();
        cb->onProjectState(0, 2);
      },
      false, {"download"}},
    {"could not start, its error told before", 0,
      [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) {
        cb->onActionTerminated();
        cb->onProjectState(0, 0);
      },
      false, {"download"}},
    {"a seeding action ran before", NYD_STATE_SEEDING, good_download, true, {"shutdown", "download"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ScriptedProject &p = loader.project;
    p.join();
    p.state = c.stateBefore;
    p.onDownload = c.download;
    // The seeding action's stop: its end and Idle, before anything of the new action.
    p.onShutdown = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
      const int32_t old = self.state;
      cb->onActionTerminated();
      self.state = 0;
      cb->onProjectState(0, old);
    };
    const size_t before = p.commandList().size();
    driver->nyloadProject = app::nyload->registerProject("game", gameDir.c_str(), &driver->proxy);
    auto ended = std::async(std::launch::async, [&] { return driver->updateGame(true, false, true); });
    if (ended.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
      app::stop_evt.set(); // releases the wait so that the test can end
      ended.wait();
      app::stop_evt.reset();
      ADD_FAILURE() << "the update waited on after its action had ended";
      continue;
    }
    EXPECT_EQ(ended.get(), c.result);
    const std::vector<std::string> all = p.commandList();
    EXPECT_EQ(std::vector<std::string>(all.begin() + (std::ptrdiff_t)before, all.end()), c.commands);
    EXPECT_FALSE(app::stop_evt.check());
  }
}

// A stored manifest that the downloader cannot use: the fast check cannot start (its error, then its
// end), and the sequence fetches the manifest again instead of repairing with it.
TEST_F(DriverTest, FastCheckOnAnUnusableManifestFetchesItAgain)
{
  EngineLogCapture log;
  writeNyp("1");
  driver->checkGameUpdate = false;
  ScriptedProject &p = loader.project;
  p.withNyp = false;
  p.onCheck = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) {
    cb->onError(NYD_ERR_NYP);
    cb->onActionTerminated();
    cb->onProjectState(0, 0);
  };
  driver->run();
  ASSERT_TRUE(driver->wait(20000));
  EXPECT_EQ(log.count("SHOULD UPDATE: 0, SHOULD DOWNLOAD: 1, SHOULD UPDATE NYP: 1"), 1);
  EXPECT_EQ(log.count("Couldn't complete all nested actions"), 1); // no manifest service here
  EXPECT_EQ(p.commandList(), std::vector<std::string>{"checkFilesFast"});
  EXPECT_FALSE(driver->complete.get());
}

// Each way an uninstall can end releases the caller at once: files left, done, or refused before it ran.
TEST_F(DriverTest, UninstallReturnsWhateverItsEnd)
{
  const int oldWait = DownloaderProject::uninstallWaitMs;
  DownloaderProject::uninstallWaitMs = 120000; // far beyond any of these ends
  struct Case
  {
    const char *what;
    ScriptedProject::Script script;
    const char *line; // logged on the way, "" for none
  };
  const Case cases[] = {
    {"files left, then the end",
      [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) {
        NydStrings left({"bin/game"});
        cb->onBrokenFiles(&left);
        cb->onUninstallDone();
      },
      "Couldn't uninstall bin/game"},
    {"files left alone",
      [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) {
        NydStrings left({"data/a.bin"});
        cb->onBrokenFiles(&left);
      },
      "Couldn't uninstall data/a.bin"},
    {"refused manifest", [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) { cb->onError(NYD_ERR_NYP); }, "Uninstall failed with error 4"},
    {"done", [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) { cb->onUninstallDone(); }, ""},
  };
  driver->nyloadProject = app::nyload->registerProject("game", gameDir.c_str(), &driver->proxy);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    EngineLogCapture log;
    loader.project.onUninstall = c.script;
    driver->uninstall();
    loader.project.join();
    EXPECT_EQ(log.countPrefix("Uninstall didn't end"), 0);
    if (*c.line)
    {
      EXPECT_EQ(log.count(c.line), 1);
    }
  }
  DownloaderProject::uninstallWaitMs = oldWait;
}

TEST_F(DriverTest, StopEndsFastCheckWait)
{
  writeNyp("1");
  loader.project.onCheck = [](INyvora2DownloaderProjectCB *, ScriptedProject &) { app::stop_evt.set(); };
  driver->run();
  ASSERT_TRUE(driver->wait(10000));
  EXPECT_FALSE(driver->complete.get());
  EXPECT_EQ(loader.project.commandList(), std::vector<std::string>{"checkFilesFast"});
}

TEST_F(DriverTest, ProgressMetricsEverySixtiethTick)
{
  driver->nyloadProject = &loader.project;
  loader.project.state = 6;
  for (int i = 1; i <= 121; i++)
  {
    driver->netStatusTicks = i;
    driver->sendOnProgressMetrics();
  }
  std::vector<std::string> got = collector.drain();
  EXPECT_EQ(got, std::vector<std::string>(2, "production.launcher.linux.game.production.on_progress.seed.occurences:1|c"));
  loader.project.paused = true;
  driver->netStatusTicks = 180;
  driver->sendOnProgressMetrics();
  EXPECT_EQ(collector.drain(), std::vector<std::string>{"production.launcher.linux.game.production.on_progress.paused.occurences:1|c"});
}

TEST_F(DriverTest, DeployResumedAcrossRuns)
{
  driver->startDeploy(true, false, true);
  std::string key = driver->deployRegKey();
  int32_t start = os::get_reg_int(key.c_str(), "gameDownloadTime", 0);
  EXPECT_EQ(driver->updateTrafficStats(4096), 4096);
  // The next run: the type first recorded stays, the traffic adds up.
  driver->startDeploy(false, true, true);
  EXPECT_STREQ(os::get_reg_string(key.c_str(), "gameDeployType", ""), "clean_install");
  EXPECT_EQ(os::get_reg_int(key.c_str(), "gameDownloadTime", 0), start);
  loader.stats.totalDownload = 4096;
  driver->endDeploy();
  std::vector<std::string> got = collector.drain();
  const std::string P = "production.launcher.linux.game.production";
  EXPECT_EQ(std::count(got.begin(), got.end(), P + ".on_start.deploy.clean_install.occurences:1|c"), 2);
  EXPECT_TRUE(has(got, P + ".on_done.deploy.clean_install.size:+8|g"));
  EXPECT_FALSE(os::reg_value_exists(key.c_str(), "gameDeployType"));
}

TEST_F(DriverTest, StatSenderKinds)
{
  sender.send({{"a", 1, 0}, {"b", 2, 1}, {"c", 3, 2}, {"d", 4, 3}, {"e", 5, 7}, {"f", 6, 0}});
  EXPECT_EQ(collector.drain(), (std::vector<std::string>{"production.launcher.linux.a:1|c", "production.launcher.linux.b:2|ms",
                                 "production.launcher.linux.c:3|g", "production.launcher.linux.d:+4|g",
                                 "production.launcher.linux.f:6|c"}));
  StatSender idle;
  idle.send({{"x", 1, 0}});
  EXPECT_TRUE(collector.drain(100).empty());
  EXPECT_TRUE(stat_sender_send_one("g", 1, 0));
  EXPECT_EQ(collector.drain(), std::vector<std::string>{"production.launcher.linux.g:1|c"});
}

TEST(StatSenderWords, EnvironmentAndPlatform)
{
  for (auto [id, word] : {std::pair{"HaldenDev", "dev"}, {"halden_dev", "dev"}, {"X_DEV", "dev"}, {"Halden", "production"},
         {"", "production"}})
    EXPECT_EQ(stat_sender_env_word(id), word) << id;
  EXPECT_EQ(stat_sender_platform_word(), "launcher.linux");
  EXPECT_EQ(stat_sender_host(), ""); // no collector unless the application properties name one
}
} // namespace

namespace
{
TEST(StatSenderInit, InitialisesTheClientOnItsThread)
{
  AppProperties props;
  props.appId = "HaldenDev";
  app::properties = &props;
  app::get_properties_blk()->setStr("statsdHost", "127.0.0.1");
  StatSender s;
  s.send({{"dropped", 1, 0}}); // before the thread has run: nothing, no crash
  s.init();
  ASSERT_NE(s.initThread, nullptr);
  ASSERT_TRUE(s.initThread->wait(10000));
  EXPECT_TRUE(s.enabled);
  EXPECT_STREQ(statsd::prefix, "dev.launcher.linux.");
  EXPECT_TRUE(statsd::send_prepared_from_signal()) << "the crash counter is ready for the signal handler";
  s.shutdown();
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(statsd::send_prepared_from_signal());
  EXPECT_EQ(statsd::prefix, nullptr);
  app::get_properties_blk()->removeParam("statsdHost");
  app::properties = nullptr;
}
} // namespace

namespace
{
// The real downloader: registration through the driver's proxy, and a shutdown of an idle project that
// does not wait for a state report that never comes.
TEST_F(DriverTest, RealDownloaderRegistersAndShutsDownIdleProject)
{
  vesta_test::TempDir store{"drv_store_"};
  const char *oldXdg = getenv("XDG_CONFIG_HOME");
  std::string keep = oldXdg ? oldXdg : "";
  setenv("XDG_CONFIG_HOME", store.root.c_str(), 1);
  INyvora2Downloader *real = nyvora2_create_downloader();
  ASSERT_NE(real, nullptr);
  app::nyload = real;
  driver->run(); // no manifest: registers, then the manifest cannot be fetched
  ASSERT_TRUE(driver->wait(20000));
  ASSERT_NE(driver->nyloadProject, nullptr);
  EXPECT_EQ(driver->nyloadProject.load()->getState(), NYD_STATE_IDLE);
  const auto t0 = std::chrono::steady_clock::now();
  driver->shutdownNyloadProject();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // No torrent session was started, so the downloader has no statistics and no shutdown metrics go out.
  Nyvora2DownloaderStats st{};
  if (!real->getStats(&st))
  {
    EXPECT_FALSE(has(collector.drain(), "production.launcher.linux.on_shutdown.occurences:1|c"));
  }
  app::nyload = nullptr;
  real->free();
  driver->nyloadProject = nullptr;
  if (oldXdg)
    setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}
} // namespace

namespace
{
// The shipped table in English while it lives: the texts compared name their paths.
struct EnglishTexts
{
  EnglishTexts()
  {
    vd_init_local_conv();
    FileManager pack(LAUNCHER_PACK);
    loaded = load_localization_table_from_csv_V2(pack.getFileHandle("main.csv"), "English");
  }
  ~EnglishTexts() { shutdown_localization(); }
  bool loaded = false;
};
} // namespace

// A game folder the user wrote with a "\" (as on another system) is refused by name before anything is made,
// and no sequence acts anywhere: not in the folders the "\" would make, not in the launcher's folder.
TEST_F(DriverTest, AGameFolderWithABackslashIsRefusedAndNothingIsMade)
{
  EnglishTexts texts;
  ASSERT_TRUE(texts.loaded);
  const std::string spiele = dir.root + "/Spiele";
  NyFs::createTree(NyPath(spiele));
  const std::string written[] = {dir.root + "/C:\\Games\\Halden", spiele + "\\..\\..\\elsewhere", "C:\\Games\\Halden"};
  auto listing = [this] {
    std::vector<std::string> all;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir.root))
      all.push_back(e.path().string());
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<std::string> before = listing();
  for (const std::string &w : written)
  {
    SCOPED_TRACE(w);
    const window_text::ShownText told = loc_text_with_paths("nyvora/err_folder_backslash", {w}, std::string());
    driver->setDownloadFolderAsWritten(w);
    EXPECT_EQ(driver->downloadFolder.get().str(), "");
    EXPECT_EQ(driver->status.get(), loc_text("nyvora/error"));
    EXPECT_EQ(driver->error.get(), told.whole);
    EXPECT_NE(told.whole.find(w), std::string::npos) << "the folder named as written";
    driver->status = std::string();
    const size_t commands = loader.project.commandList().size();
    ASSERT_TRUE(driver->run());
    ASSERT_TRUE(driver->wait(20000));
    EXPECT_EQ(loader.project.commandList().size(), commands) << "the downloader was never asked";
    EXPECT_EQ(driver->status.get(), loc_text("nyvora/error"));
    EXPECT_EQ(driver->error.get(), told.whole);
    EXPECT_FALSE(driver->complete.get());
    EXPECT_EQ(listing(), before) << "nothing made";
    EXPECT_FALSE(std::filesystem::exists("/elsewhere"));
  }
  // A game folder as written without one is used as it stands, with a blank at its end kept.
  driver->setDownloadFolderAsWritten(dir.root + "/Halden ");
  EXPECT_EQ(driver->downloadFolder.get().str(), dir.root + "/Halden ");
  EXPECT_EQ(driver->nypPath.get().str(), dir.root + "/Halden /game.nyp");
}

// A game folder whose path leaves no room for a whole name below it is refused with its length, before
// anything is made.
TEST_F(DriverTest, AGameFolderTooLongForTheSystemIsRefusedWithItsLength)
{
  EnglishTexts texts;
  ASSERT_TRUE(texts.loaded);
  std::string deep = dir.root;
  while (deep.size() + 1 + NAME_MAX < PATH_MAX)
    deep += "/Bibliothek-der-Spiele";
  const window_text::ShownText told =
    loc_text_with_paths("nyvora/err_folder_too_long", {deep, std::to_string(deep.size())}, std::string());
  driver->setDownloadFolderAsWritten(deep);
  EXPECT_EQ(driver->error.get(), told.whole);
  EXPECT_NE(told.whole.find(std::to_string(deep.size())), std::string::npos);
  ASSERT_TRUE(driver->run());
  ASSERT_TRUE(driver->wait(20000));
  EXPECT_EQ(driver->error.get(), told.whole);
  EXPECT_FALSE(std::filesystem::exists(dir.root + "/Bibliothek-der-Spiele"));
  // One that leaves the room is taken.
  driver->setDownloadFolderAsWritten(dir.root + "/game");
  EXPECT_EQ(driver->downloadFolder.get().str(), gameDir);
}

// Play looks at what stands at the program as every reader of the game folder does, and tells each kind by
// its own text: missing only where nothing is there.
TEST_F(DriverTest, PlayTellsWhatStandsAtTheProgram)
{
  EnglishTexts texts;
  ASSERT_TRUE(texts.loaded);
  app::downloader_project = driver.get();
  const std::string bin = gameDir + "/bin", program = bin + "/game", outside = dir.root + "/elsewhere";
  auto executable = [](const std::string &path) {
    std::ofstream(path) << "#!/bin/sh\n";
    chmod(path.c_str(), 0755);
  };
  auto fifo = [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); };
  auto socket_at = [](const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(a.sun_path));
    strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, (sockaddr *)&a, sizeof(a)), 0);
    close(fd);
  };
  auto link = [](const std::string &to, const std::string &at) { ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0); };
  struct Case
  {
    const char *what;
    std::function<void()> put;
    const char *key; // "" where the game starts
    std::vector<std::string> paths;
  };
  const Case cases[] = {
    {"the game's program", [&] { executable(program); }, "", {}},
    {"a link of the user's to a program inside", [&] { executable(bin + "/game-1.2"); link("game-1.2", program); }, "", {}},
    {"nothing", [] {}, "nyvora/err_game_missing", {program}},
    {"a file where its folder belongs", [&] { std::filesystem::remove(bin); std::ofstream(bin) << "x"; }, "nyvora/err_game_missing", {program}},
    {"a folder", [&] { std::filesystem::create_directory(program); }, "nyvora/err_is_a_folder", {program}},
    {"a FIFO", [&] { fifo(program); }, "nyvora/err_special_file", {program}},
    {"a socket", [&] { socket_at(program); }, "nyvora/err_special_file", {program}},
    {"a link to a FIFO inside", [&] { fifo(bin + "/pipe"); link("pipe", program); }, "nyvora/err_special_file", {program}},
    {"a link to itself", [&] { link("game", program); }, "nyvora/err_link_broken", {program}},
    {"a link to nothing inside", [&] { link(gameDir + "/gone", program); }, "nyvora/err_link_broken", {program}},
    {"a link out of the game folder", [&] { executable(outside); link(outside, program); }, "nyvora/err_link_out_incomplete",
      {program, gameDir}},
    {"its folder a link out", [&] { std::filesystem::remove_all(bin); std::filesystem::create_directory(outside + "-bin");
       executable(outside + "-bin/game"); link(outside + "-bin", bin); }, "nyvora/err_link_out_incomplete", {bin, gameDir}},
    {"a program without the right to run", [&] { executable(program); chmod(program.c_str(), 0644); },
      "nyvora/err_game_not_executable", {program}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(gameDir);
    std::filesystem::remove_all(outside);
    std::filesystem::remove_all(outside + "-bin");
    std::filesystem::create_directories(bin);
    c.put();
    const auto started = std::chrono::steady_clock::now();
    const std::string got = script_api::getProgramStartError(program.c_str());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "never waits on what stands there";
    const std::string want = !*c.key ? std::string()
                             : c.paths.size() == 1 ? loc_text_with_paths(c.key, {c.paths[0]}, gameDir).shown
                                                   : loc_text_with_paths(c.key, {c.paths[0], c.paths[1]}, gameDir).shown;
    EXPECT_EQ(got, want);
  }
  // A device: only where the test may make one.
  std::filesystem::remove_all(gameDir);
  std::filesystem::create_directories(bin);
  if (mknod(program.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
  {
    EXPECT_EQ(script_api::getProgramStartError(program.c_str()), loc_text_with_paths("nyvora/err_special_file", {program}, gameDir).shown);
  }
  // A program outside the game folder is looked at where it is, by the same kinds.
  std::filesystem::create_directories(outside);
  const std::string pipe = outside + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  EXPECT_EQ(script_api::getProgramStartError(pipe.c_str()), loc_text_with_paths("nyvora/err_special_file", {pipe}, gameDir).shown);
  EXPECT_EQ(script_api::getProgramStartError((outside + "/none").c_str()),
    loc_text_with_paths("nyvora/err_game_missing", {outside + "/none"}, gameDir).shown);
  app::downloader_project = nullptr;
}
