// The download action end to end on the loopback: a second libtorrent session reached through
// addPeer, a Range-capable web seed, stops and restarts with resume data, processes killed at
// random moments, a full disk; and the alert handling and resume data on their own.
#include <gtest/gtest.h>

#include "src/nydDiskIo.h"
#include "src/nydDownload.h"
#include "src/nydFileRecord.h"
#include "src/nydLoader.h"
#include "src/nydPieceChecker.h"

#include <nyload/nydUtils.h>
#include <nyvora2/nyFs.h>

#include <algorithm>
#include <array>
#include <functional>
#include <fcntl.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <fstream>
#include <future>
#include <iostream>
#include <random>
#include <sstream>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <zip.h>

#include "nydTestCB.h"
#include "nydTestFolders.h"
#include "nydTestLoader.h"
#include "nydTestSwarm.h"
#include "nydTestTrees.h"
#include "tests/nyTestSupport.h"

using namespace nydt;

namespace
{
// The port of a web seed that has just stopped: nothing answers there.
int deadSeedPort(const std::string &root)
{
  WebSeed gone(root);
  return gone.port;
}

// Waits until the clock has passed the file's change time: a change made now gets a later one, however
// coarse the file system's clock.
void waitPastChangeTime(const std::string &path)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return;
  for (struct timespec now = {0, 0};; sched_yield())
  {
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
      return;
  }
}

// As cp writes into a file that exists: the same inode, its bytes replaced.
bool copyInto(const std::string &from, const std::string &to)
{
  std::vector<uint8_t> data;
  if (!NyFs::loadFile(NyPath(from), data))
    return false;
  const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    return false;
  const bool ok = write(fd, data.data(), data.size()) == ssize_t(data.size());
  return close(fd) == 0 && ok;
}

int torrentIndexOf(const lt::torrent_info &info, const std::string &rel)
{
  for (const lt::file_index_t f : info.files().file_range())
  {
    const std::string p = info.files().file_path(f);
    if (p.size() > rel.size() && p.compare(p.size() - rel.size(), rel.size(), rel) == 0 && p[p.size() - rel.size() - 1] == '/')
      return static_cast<int>(f);
  }
  return -1;
}

const std::vector<std::pair<std::string, int>> SMALL_GAME = {{"a.bin", 100000}, {"sub/b.bin", 40000}, {"c.bin", 7}, {"d.bin", 250000}};
} // namespace

// ---- whole downloads ----

// A folder where a game file belongs: the download ends at the error of that file with its kind (a folder,
// not a disk fault), and the folder with what the user keeps in it stays.
TEST_F(DownloadTest, AFolderWhereAFileBelongsEndsTheDownloadAtItsKind)
{
  Game game(tmp.dir, SMALL_GAME);
  game.install(folder);
  std::filesystem::create_directories(folder + "/c.bin");
  ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/c.bin/mine.txt"), std::string("the user's")));
  Seeder seeder(game);
  makeLoader();
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  loader->addPeer("127.0.0.1", seeder.port);
  p->download();
  ASSERT_TRUE(waitEvent(cb, "error ")) << ::testing::PrintToString(cb.events()) << ::testing::PrintToString(log.lines());
  ASSERT_TRUE(waitEvent(cb, "terminated"));
  EXPECT_EQ(std::string(p->getErrorDesc()), folder + "/c.bin");
  EXPECT_EQ(p->getErrorErrno(), EISDIR) << strerror(p->getErrorErrno());
  const std::vector<std::string> ev = cb.events();
  const auto err = std::find_if(ev.begin(), ev.end(), [](const std::string &e) { return e.rfind("error ", 0) == 0; });
  // nothing but the run's end after its error
  for (auto it = err + 1; it != ev.end(); ++it)
    EXPECT_TRUE(*it == "terminated" || it->rfind("state 0 ", 0) == 0) << *it;
  EXPECT_FALSE(contains(ev, "download done"));
  std::ifstream mine(folder + "/c.bin/mine.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "the user's");
}

TEST_F(DownloadTest, FromASeederReachedThroughAddPeer)
{
  Game game(tmp.dir, SMALL_GAME);
  game.install(folder);
  Seeder seeder(game);
  makeLoader();
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  // A leftover that the clean-up selects, moved before the download is reported done.
  ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/leftover.dat"), std::string("old")));
  p->addCleanupMask("leftover.dat");
  p->obsoleteCleaner.wait(0xFFFFFFFFu);
  LogCapture log;
  loader->addPeer("127.0.0.1", seeder.port);
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events()) << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(NyFs::fileExists(NyPath(folder + "/leftover.dat")));
  EXPECT_EQ(NyFs::findFiles(NyPath(folder + "/.obsolete"), "leftover.dat.*", false).size(), 1u);
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  ASSERT_TRUE(waitEvent(cb, "state 6"));
  // Preparing, the check of the (empty) folder, then what libtorrent reports.
  const std::vector<int> s = states(cb.events());
  ASSERT_GE(s.size(), 5u) << ::testing::PrintToString(cb.events());
  EXPECT_EQ(s[1], NYD_STATE_PREPARING);
  EXPECT_EQ(s[2], NYD_STATE_CHECKING);
  EXPECT_TRUE(std::find(s.begin(), s.end(), NYD_STATE_DOWNLOADING) != s.end());
  EXPECT_EQ(s[s.size() - 2], NYD_STATE_FINISHED);
  EXPECT_EQ(s.back(), NYD_STATE_SEEDING);
  EXPECT_TRUE(log.has("Resume info with manually checked files used"));
  EXPECT_TRUE(log.has("Download complete, doing final steps"));
  EXPECT_TRUE(contains(cb.events(), "progress 100"));
  EXPECT_TRUE(contains(cb.events(), "to download 4"));
  EXPECT_TRUE(log.has("Total 4 files to update"));
  EXPECT_FALSE(NyFs::fileExists(nyd_get_update_file_path(NyPath(folder + "/game.nyp")))); // removed at completion
  for (const NydNyp::File &f : p->manifest.files)
    EXPECT_EQ(NyFs::getFileTime(NyPath(folder + "/" + f.path.str())), GAME_TIME) << f.path.str();

  stopAndWait(p, cb);
  EXPECT_TRUE(log.has("Torrent removed"));
  EXPECT_FALSE(NyFs::fileExists(NyPath(resumePath()))); // a finished torrent keeps no resume data
  EXPECT_TRUE(waitEvent(cb, "state 0 6", 10)); // right after the end of the action
}

TEST_F(DownloadTest, FromARangeCapableWebSeed)
{
  Game game(tmp.dir, SMALL_GAME);
  game.install(folder);
  const std::string requests = tmp.path("requests.log");
  WebSeed web(webRootFor(game), requests);
  ASSERT_GT(web.port, 0);
  makeLoader();
  loader->addHttpSeed(web.base().c_str(), 1);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events());
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  EXPECT_TRUE(log.has("HTTP seed " + web.base() + "game/1 added"));
  const std::string served = tmp.read("requests.log");
  EXPECT_NE(served.find("/game/1/game/a.bin bytes="), std::string::npos) << served;
  EXPECT_NE(served.find(" 206"), std::string::npos);
  EXPECT_TRUE(waitEvent(cb, "net "));
  stopAndWait(p, cb);
}

// The disk layer's note of each file the torrent wrote serves the completion of that run only: once the
// torrent is gone, nothing of it stays for as long as the launcher runs.
TEST_F(DownloadTest, AFinishedDownloadKeepsNoNoteOfTheFilesItWrote)
{
  Game game(tmp.dir, SMALL_GAME);
  game.install(folder);
  WebSeed web(webRootFor(game), tmp.path("requests.log"));
  ASSERT_GT(web.port, 0);
  makeLoader();
  loader->addHttpSeed(web.base().c_str(), 1);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events());
  const lt::sha1_hash hash = game.info->info_hashes().v1;
  const int files = game.info->num_files();
  int written = 0;
  for (int i = 0; i < files; i++)
    written += nyd_file_written(hash, i) ? 1 : 0;
  EXPECT_GT(written, 0);
  stopAndWait(p, cb);
  freeLoader(); // the session's end lets go of every torrent's storage
  for (int i = 0; i < files; i++)
    EXPECT_FALSE(nyd_file_written(hash, i)) << i;
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
}

// A game of one file inside its folder: the web seed is asked for that file below the seed's URL, as for a
// game of several files, while the pool and the balancer keep the seed under its own name.
TEST_F(DownloadTest, OneFileGameFromAWebSeedAlone)
{
  struct Case
  {
    const char *file;
    const char *request; // what the seed is asked for
  };
  const Case cases[] = {{"big.bin", "/game/1/game/big.bin bytes="}, {"sub dir/big #1.bin", "/game/1/game/sub%20dir/big%20%231.bin bytes="}};
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.file);
    const std::string tag = std::to_string(n++);
    setenv("XDG_CONFIG_HOME", tmp.path("config" + tag).c_str(), 1);
    folder = tmp.path("inst" + tag + "/game");
    Game game(tmp.path("game" + tag), {{c.file, (3 << 20) + 5}});
    game.install(folder);
    const std::string requests = tmp.path("requests" + tag + ".log");
    WebSeed web(webRootFor(game), requests);
    ASSERT_GT(web.port, 0);
    makeLoader();
    loader->addHttpSeed(web.base().c_str(), 1);
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = registerGame(cb);
    LogCapture log;
    p->download();
    ASSERT_TRUE(waitEvent(cb, "download done")) << tmp.read("requests" + tag + ".log") << ::testing::PrintToString(cb.events());
    EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
    const std::string served = tmp.read("requests" + tag + ".log");
    EXPECT_NE(served.find(c.request), std::string::npos) << served;
    EXPECT_EQ(served.find(" 404"), std::string::npos) << served;
    const std::string seed = web.base() + "game/1";
    EXPECT_TRUE(log.has("HTTP seed " + seed + " added"));
    EXPECT_FALSE(log.has("HTTP seed " + seed + " left the torrent")) << ::testing::PrintToString(log.lines());
    stopAndWait(p, cb);
  }
}

// A web seed on 127.0.0.2 whose every 997th byte is wrong: only it is banned, and the good source
// beside it finishes the download; alone, it ends the download with an error that says why.
TEST_F(DownloadTest, CorruptWebSeedIsBannedAloneAndTheGoodSourceFinishes)
{
  Game game(tmp.dir, {{"a.bin", 700000}, {"sub/b.bin", 300000}, {"c.bin", 5}, {"d.bin", 250000}});
  const std::string webRoot = webRootFor(game);
  WebSeed bad(webRoot, "", "127.0.0.2", 997);
  ASSERT_GT(bad.port, 0);
  struct Case
  {
    const char *what;
    bool seeder, goodWebSeed;
  };
  const Case cases[] = {{"beside a good seeder", true, false}, {"beside a good web seed", false, true}, {"alone", false, false}};
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Installs of their own: no case may copy what an earlier one downloaded.
    setenv("XDG_CONFIG_HOME", tmp.path("config" + std::to_string(n)).c_str(), 1);
    folder = tmp.path("inst" + std::to_string(n++) + "/game");
    game.install(folder);
    std::unique_ptr<Seeder> seeder(c.seeder ? new Seeder(game) : nullptr);
    std::unique_ptr<WebSeed> good(c.goodWebSeed ? new WebSeed(webRoot) : nullptr);
    makeLoader();
    loader->addHttpSeed(bad.base().c_str(), 1);
    if (good)
      loader->addHttpSeed(good->base().c_str(), 1);
    if (seeder)
      loader->addPeer("127.0.0.1", seeder->port);
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = registerGame(cb);
    LogCapture log;
    p->download();
    if (c.seeder || c.goodWebSeed)
    {
      ASSERT_TRUE(waitEvent(cb, "download done")) << joined(cb.events()) << joined(log.lines());
      EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
      EXPECT_FALSE(contains(cb.events(), "error 8"));
      stopAndWait(p, cb);
    }
    else
    {
      ASSERT_TRUE(waitEvent(cb, "error 8")) << ::testing::PrintToString(cb.events());
      EXPECT_EQ(std::string(p->getErrorDesc()), "Every source of the download sent corrupt data and was banned: none is left");
      // Put back twice, banned for the run at its third bad piece; told by its URL, not its address.
      EXPECT_TRUE(log.has("HTTP seed " + bad.base() + "game/1 sent a corrupt piece; it is put back (chance 2 of 2)"));
      EXPECT_TRUE(log.has("Source " + bad.base() + "game/1 sent corrupt data and is banned"));
      EXPECT_TRUE(waitEvent(cb, "terminated"));
      EXPECT_FALSE(contains(cb.events(), "download done"));
    }
    // The bad seed's pieces failed; no source on 127.0.0.1 was ever banned for them.
    const std::vector<std::string> lines = log.lines();
    EXPECT_GT(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.find(" hash for piece ") != std::string::npos; }), 0);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("Source 127.0.0.1", 0) == 0; }), 0)
      << ::testing::PrintToString(lines);
  }
}

// Pieces of several blocks that each source fills in part: the corrupt seed and the good source
// share failed pieces, in an order that changes from run to run. Whatever the order, the good source
// (a seeder that the download finds through opentracker, or a web seed) is never banned and the
// download completes; with two corrupt seeds and nothing else, both are banned and the download ends
// with the error. NYD_CORRUPT_RUNS sets the runs of each case (2 by default; each run takes seconds).
TEST_F(DownloadTest, CorruptWebSeedSharingPiecesNeverGetsTheGoodSourceBanned)
{
  std::vector<std::pair<std::string, int>> files;
  for (int i = 0; i < 40; i++)
    files.emplace_back("small/s" + std::to_string(i) + ".bin", 1 + i * 101);
  for (int i = 0; i < 8; i++)
    files.emplace_back("mid/m" + std::to_string(i) + ".bin", 16384 + i * 18000);
  files.emplace_back("big.bin", 1 << 20);
  Game game(tmp.dir, files, "1", {}, 64 * 1024);
  const std::string webRoot = webRootFor(game);
  WebSeed bad(webRoot, "", "127.0.0.2", 997);
  WebSeed bad2(webRoot, "", "127.0.0.3", 1009);
  ASSERT_GT(bad.port, 0);
  ASSERT_GT(bad2.port, 0);
  const char *env = getenv("NYD_CORRUPT_RUNS");
  const int runs = env && atoi(env) > 0 ? atoi(env) : 2;
  enum Good
  {
    SEEDER,
    WEB_SEED,
    NONE
  };
  struct Case
  {
    const char *what;
    Good good;
  };
  const Case cases[] = {{"beside a good seeder found through the tracker", SEEDER}, {"beside a good web seed", WEB_SEED},
    {"beside another corrupt seed only", NONE}};
  int completed[std::size(cases)] = {};
  int n = 0;
  for (const Case &c : cases)
    for (int run = 0; run < runs; run++)
    {
      SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(run));
      setenv("XDG_CONFIG_HOME", tmp.path("config" + std::to_string(n)).c_str(), 1);
      folder = tmp.path("inst" + std::to_string(n++) + "/game");
      game.install(folder);
      // A tracker of its own: one that still lists the seeders of earlier runs, all on 127.0.0.1, would
      // hand out ports where nobody listens any more.
      std::unique_ptr<Tracker> tracker(c.good == SEEDER ? new Tracker(game) : nullptr);
      if (tracker)
      {
        ASSERT_GT(tracker->port, 0) << "opentracker did not start";
      }
      std::unique_ptr<Seeder> seeder(tracker ? new Seeder(game, tracker->url()) : nullptr);
      if (seeder)
      {
        ASSERT_TRUE(seeder->announced) << "the seeder's announce was not answered";
      }
      std::unique_ptr<WebSeed> good(c.good == WEB_SEED ? new WebSeed(webRoot) : nullptr);
      makeLoader();
      loader->addHttpSeed(bad.base().c_str(), 1);
      if (c.good == NONE)
        loader->addHttpSeed(bad2.base().c_str(), 1);
      if (good)
        loader->addHttpSeed(good->base().c_str(), 1);
      if (seeder)
      {
        const std::string url = tracker->url();
        const char *urls[] = {url.c_str()};
        loader->setLocalTrackers(urls, 1);
      }
      RecordingCB &cb = cbs.emplace_back();
      NydProject *p = registerGame(cb);
      LogCapture log;
      p->download();
      if (c.good == NONE)
      {
        const bool ended = waitEvent(cb, "error 8");
        const std::vector<std::string> lines = log.lines();
        EXPECT_TRUE(ended) << joined(cb.events()) << joined(lines);
        EXPECT_EQ(std::string(p->getErrorDesc()), "Every source of the download sent corrupt data and was banned: none is left");
        for (const WebSeed *w : {&bad, &bad2})
          EXPECT_TRUE(log.has("Source " + w->host + ":" + std::to_string(w->port) + " sent corrupt data and is banned") ||
                      log.has("Source " + w->base() + "game/1 sent corrupt data and is banned"))
            << joined(lines);
        EXPECT_TRUE(waitEvent(cb, "terminated"));
        EXPECT_FALSE(contains(cb.events(), "download done"));
        freeLoader();
        continue;
      }
      const bool done = waitEvent(cb, "download done");
      const std::vector<std::string> lines = log.lines();
      EXPECT_TRUE(done) << joined(cb.events()) << joined(lines);
      const bool right = done && game.sha1sums(folder) == game.sha1sums(game.seed + "/game");
      EXPECT_TRUE(right || !done) << "a file differs from the seeder's";
      EXPECT_FALSE(contains(cb.events(), "error 8"));
      // An action that ended on an error has nothing left to stop.
      if (!contains(cb.events(), "terminated"))
        stopAndWait(p, cb);
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("Source 127.0.0.1", 0) == 0; }), 0)
        << joined(lines);
      freeLoader();
      completed[&c - cases] += right;
      if (getenv("NYD_CORRUPT_RUNS"))
        std::printf("%s, run %d: %s\n", c.what, run, right ? "complete" : "FAILED");
    }
  for (size_t i = 0; i < 2; i++)
    std::printf("%s: %d of %d downloads complete with every file right\n", cases[i].what, completed[i], runs);
}

// The same bad seed alone for a game of one file inside its folder: it is asked for that file, is banned,
// and the download ends with the error.
TEST_F(DownloadTest, CorruptWebSeedOfAOneFileGameIsBanned)
{
  Game game(tmp.dir, {{"big.bin", 700000}});
  game.install(folder);
  const std::string requests = tmp.path("requests.log");
  WebSeed bad(webRootFor(game), requests, "127.0.0.2", 997);
  ASSERT_GT(bad.port, 0);
  makeLoader();
  loader->addHttpSeed(bad.base().c_str(), 1);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "error 8")) << tmp.read("requests.log") << ::testing::PrintToString(cb.events());
  EXPECT_EQ(std::string(p->getErrorDesc()), "Every source of the download sent corrupt data and was banned: none is left");
  EXPECT_TRUE(waitEvent(cb, "terminated"));
  const std::string served = tmp.read("requests.log");
  EXPECT_NE(served.find("/game/1/game/big.bin bytes="), std::string::npos) << served;
  EXPECT_EQ(served.find(" 404"), std::string::npos) << served;
  EXPECT_TRUE(log.has("Source " + bad.base() + "game/1 sent corrupt data and is banned"));
  // libtorrent's word on the banned seed names it by libtorrent's URL; the log names the seed.
  EXPECT_FALSE(log.has("Source " + bad.base() + "game/1/game/big.bin sent corrupt data and is banned"));
}

// One range of the web seed comes with one byte wrong, once (a CDN fault): the piece fails and is fetched
// again. The web seed is given another chance, since its other pieces pass, and a seeder on the same
// address, which sent no bad byte, is never banned for it: the download completes, every file right.
TEST_F(DownloadTest, OneBadRangeOfAWebSeedBansNoSourceOnItsAddress)
{
  Game game(tmp.dir, {{"a.bin", 90000}, {"big.bin", 1 << 20}, {"c.bin", 70000}});
  const std::string webRoot = webRootFor(game);
  struct Case
  {
    const char *what;
    bool seeder;
  };
  const Case cases[] = {{"beside a seeder on its address", true}, {"alone", false}};
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(n++);
    setenv("XDG_CONFIG_HOME", tmp.path("config" + tag).c_str(), 1);
    folder = tmp.path("inst" + tag + "/game");
    game.install(folder);
    const std::string requests = tmp.path("requests" + tag + ".log");
    WebSeed web(webRoot, requests, "127.0.0.1", 0, "big.bin");
    ASSERT_GT(web.port, 0);
    std::unique_ptr<Seeder> seeder(c.seeder ? new Seeder(game) : nullptr);
    makeLoader();
    loader->addHttpSeed(web.base().c_str(), 1);
    if (seeder)
      loader->addPeer("127.0.0.1", seeder->port);
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = registerGame(cb);
    LogCapture log;
    p->download();
    const bool done = waitEvent(cb, "download done");
    const std::vector<std::string> lines = log.lines();
    ASSERT_TRUE(done) << joined(cb.events()) << joined(lines) << tmp.read("requests" + tag + ".log");
    EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
    EXPECT_FALSE(contains(cb.events(), "error 8"));
    const std::string served = tmp.read("requests" + tag + ".log");
    if (served.find(" flipped") != std::string::npos)
    {
      EXPECT_GT(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.find(" hash for piece ") != std::string::npos; }), 0);
    }
    else
    {
      EXPECT_TRUE(c.seeder) << "alone, the web seed served every piece, the bad one too: " << served;
    }
    // Alone it sent the bad piece alone: banned by libtorrent, it was put back, and its next pieces passed.
    if (!c.seeder)
    {
      EXPECT_TRUE(log.has("HTTP seed " + web.base() + "game/1 sent a corrupt piece; it is put back (chance 1 of 2)")) << joined(lines);
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("Source 127.0.0.1", 0) == 0; }), 0)
      << joined(lines);
    EXPECT_FALSE(log.has("Source " + web.base() + "game/1 sent corrupt data and is banned"));
    stopAndWait(p, cb);
  }
}

TEST_F(DownloadTest, StopMidwaySavesResumeDataAndTheRestartUsesIt)
{
  Game game(tmp.dir, {{"big.bin", 3 << 20}, {"small.bin", 5000}});
  game.install(folder);
  WebSeed web(webRootFor(game));
  makeLoader();
  loader->addHttpSeed(web.base().c_str(), 1);
  loader->setDownloadLimit(1 << 20);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "state 4"));
  ASSERT_TRUE(waitEvent(cb, "net "));
  stopAndWait(p, cb);
  EXPECT_TRUE(log.has("Resume info has been saved into " + resumePath()));
  ASSERT_TRUE(NyFs::fileExists(NyPath(resumePath())));
  {
    // Saved by a clean stop: not marked as left by a running torrent.
    std::vector<uint8_t> data;
    ASSERT_TRUE(NyFs::loadFile(NyPath(resumePath()), data));
    EXPECT_EQ(std::string(data.begin(), data.end()).find("nyload-running"), std::string::npos);
  }
  EXPECT_FALSE(cb.events().empty());

  log.clear();
  loader->setDownloadLimit(0);
  const size_t mark = cb.events().size();
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done"));
  EXPECT_TRUE(log.has("Resume data used"));
  EXPECT_FALSE(log.has("Resume info with manually checked files used"));
  const std::vector<std::string> ev = cb.events();
  const std::vector<int> s = states(std::vector<std::string>(ev.begin() + (long)mark, ev.end()));
  EXPECT_TRUE(std::find(s.begin(), s.end(), NYD_STATE_CHECKING) == s.end()) << ::testing::PrintToString(ev);
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  stopAndWait(p, cb);
}

namespace
{
// Waits until the log has the line, on the callback's events (progress and network figures come every second).
bool waitLog(const LogCapture &log, RecordingCB &cb, const std::string &line, int seconds = 60)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!log.has(line))
  {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    cb.waitFor(cb.events().size() + 1);
  }
  return true;
}
} // namespace

// A download stopped cleanly with some files complete, the files then left alone, deleted, cut to
// nothing or short, grown, or one complete file overwritten at the same size: the restart ends with
// every file the server's, with no error on the way. The optional map file is never asked for: it
// shares a piece with the files around it, whose data libtorrent keeps in its part file, and its
// absence is no change.
TEST_F(DownloadTest, ResumeDataCountsOnlyAsFarAsTheFilesAgree)
{
  enum Change
  {
    NONE,
    DELETED,
    CHANGED,
    EMPTIED,
    CUT_SHORT,
    GROWN
  };
  const Change cases[] = {NONE, DELETED, CHANGED, EMPTIED, CUT_SHORT, GROWN};
  const std::vector<std::string> wanted = {"data/a.bin", "data/b.bin", "data/big.bin"};
  int n = 0;
  for (const Change c : cases)
  {
    SCOPED_TRACE(c);
    const std::string tag = std::to_string(n++);
    setenv("XDG_CONFIG_HOME", tmp.path("config" + tag).c_str(), 1);
    folder = tmp.path("inst" + tag + "/game");
    Game game(tmp.path("game" + tag), {{"data/a.bin", 5 * PIECE + 100}, {"data/map0.bin", 5000}, {"data/b.bin", 3 * PIECE}, {"data/big.bin", 3 << 20}},
      "1", {{"pack_maps", {"data/map*"}}});
    game.install(folder);
    WebSeed web(webRootFor(game));
    makeLoader();
    loader->addHttpSeed(web.base().c_str(), 1);
    loader->setDownloadLimit(1 << 20);
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = registerGame(cb);
    LogCapture log;
    p->download();
    ASSERT_TRUE(waitEvent(cb, "state 4"));
    ASSERT_TRUE(waitLog(log, cb, "File data/b.bin complete")) << joined(log.lines());
    stopAndWait(p, cb);
    ASSERT_TRUE(NyFs::fileExists(NyPath(resumePath())));
    ASSERT_FALSE(log.has("File data/big.bin complete")); // cut in the middle
    for (const std::string &f : wanted)
    {
      const std::string path = folder + "/" + f;
      if (c == DELETED)
        std::filesystem::remove(path);
      if (c == EMPTIED)
        std::filesystem::resize_file(path, 0);
      if (c == CUT_SHORT && std::filesystem::file_size(path) > PIECE + 10)
        std::filesystem::resize_file(path, PIECE + 10);
    }
    if (c == CHANGED)
      tmp.write("inst" + tag + "/game/data/b.bin", std::string(3 * PIECE, 'x'));
    if (c == GROWN)
      std::ofstream(folder + "/data/b.bin", std::ios::app | std::ios::binary) << "0123456789";

    log.clear();
    loader->setDownloadLimit(0);
    const size_t mark = cb.events().size();
    p->download();
    ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events()) << joined(log.lines());
    EXPECT_EQ(sha1sums(folder, wanted), sha1sums(game.seed + "/game", wanted));
    EXPECT_FALSE(NyFs::fileExists(NyPath(folder + "/data/map0.bin")));
    EXPECT_TRUE(log.has("Resume data used"));
    const std::vector<std::string> ev = cb.events();
    EXPECT_FALSE(std::any_of(ev.begin() + (long)mark, ev.end(), [](const std::string &e) { return e.rfind("error ", 0) == 0; }))
      << ::testing::PrintToString(ev);
    const std::vector<std::string> lines = log.lines();
    const bool rechecked = std::any_of(lines.begin(), lines.end(), [](const std::string &l) { return l.find("changed since the resume info") != std::string::npos; });
    EXPECT_EQ(rechecked, c != NONE) << joined(lines);
    EXPECT_FALSE(log.has("File " + folder + "/data/map0.bin changed since its resume info was saved: its claimed pieces are checked again"));
    if (c == CHANGED || c == GROWN)
    {
      EXPECT_TRUE(log.has("File " + folder + "/data/b.bin changed since its resume info was saved: its claimed pieces are checked again"));
      EXPECT_FALSE(log.has("File " + folder + "/data/a.bin changed since its resume info was saved: its claimed pieces are checked again"));
    }
    stopAndWait(p, cb);
    freeLoader();
  }
}

// A resume file saved with upload mode set, as a failed write left it, loads and downloads.
TEST_F(DownloadTest, ResumeInUploadModeStillDownloads)
{
  Game game(tmp.dir, SMALL_GAME);
  game.install(folder);
  WebSeed web(webRootFor(game));
  makeLoader();
  loader->addHttpSeed(web.base().c_str(), 1);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  tmp.write("inst/game/game.nyp.resume", "d11:upload_modei1e6:pausedi1ee");
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events());
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  stopAndWait(p, cb);
}

// The game folder is all the download writes in: its parent may be closed to the user, and nothing
// of the download (libtorrent's part file for the pieces shared with a pack not wanted) is left there.
TEST_F(DownloadTest, NothingIsWrittenBesideTheGameFolder)
{
  Game game(tmp.dir, {{"a.bin", 100000}, {"maps/m1.bin", 30000}, {"z.bin", 50000}}, "1", {{"pack_maps", {"maps/*"}}});
  game.install(folder);
  const std::string parent = tmp.path("inst");
  // An earlier build's part file beside the folder is taken in.
  std::ostringstream hash;
  {
    lt::error_code ec;
    std::vector<uint8_t> nyp;
    ASSERT_TRUE(NyFs::loadFile(NyPath(folder + "/game.nyp"), nyp));
    lt::torrent_info ti(lt::span<const char>(reinterpret_cast<const char *>(nyp.data()), (std::ptrdiff_t)nyp.size()), ec, lt::from_span);
    ASSERT_FALSE(ec);
    hash << "." << ti.info_hashes().get_best() << ".parts";
  }
  tmp.write("inst/" + hash.str(), "");
  std::filesystem::permissions(parent, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  struct Restore
  {
    std::string p;
    ~Restore() { std::filesystem::permissions(p, std::filesystem::perms::owner_all); }
  } restore{parent};
  if (geteuid() == 0)
    std::cout << "[ NOTE ] running as root: the parent folder is closed to other users only; what is written in it is checked\n";
  WebSeed web(webRootFor(game));
  makeLoader();
  loader->addHttpSeed(web.base().c_str(), 1);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events()) << joined(log.lines());
  EXPECT_EQ(NyFs::getFileSize(NyPath(folder + "/a.bin")), 100000);
  EXPECT_EQ(NyFs::getFileSize(NyPath(folder + "/z.bin")), 50000);
  EXPECT_FALSE(NyFs::fileExists(NyPath(folder + "/maps/m1.bin")));
  stopAndWait(p, cb);
  // The pieces a.bin and z.bin share with the pack's file are kept inside, and go with an uninstall.
  EXPECT_TRUE(NyFs::fileExists(NyPath(folder + "/" + hash.str())));
  p->uninstall();
  ASSERT_TRUE(waitEvent(cb, "uninstall done"));
  EXPECT_FALSE(NyFs::fileExists(NyPath(folder + "/" + hash.str())));
  EXPECT_FALSE(NyFs::fileExists(NyPath(folder + "/a.bin")));
  freeLoader();
  std::vector<std::string> beside;
  for (const auto &e : std::filesystem::directory_iterator(parent))
    beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"game"});
}

namespace
{
// The name of a game's part file, from its manifest.
std::string partFileName(const std::string &folder)
{
  lt::error_code ec;
  std::vector<uint8_t> nyp;
  NyFs::loadFile(NyPath(folder + "/game.nyp"), nyp);
  lt::torrent_info ti(lt::span<const char>(reinterpret_cast<const char *>(nyp.data()), (std::ptrdiff_t)nyp.size()), ec, lt::from_span);
  std::ostringstream hash;
  hash << "." << ti.info_hashes().get_best() << ".parts";
  return hash.str();
}

// The first event that ends a run: done, or an error.
std::string waitEnd(RecordingCB &cb, int seconds)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline)
  {
    const std::vector<std::string> ev = cb.events();
    for (const std::string &e : ev)
      if (e == "download done" || e.rfind("error ", 0) == 0)
        return e;
    cb.waitFor(ev.size() + 1);
  }
  return "";
}
} // namespace

// An update cut at its very end leaves its list, naming files that are all right; the start after it has no
// server and checks them piece by piece. The pieces they share with a pack not wanted hold the pack's bytes
// only in libtorrent's part file: taken from there, they verify, and the game is whole without a byte.
TEST_F(DownloadTest, PiecesKeptInThePartFileCountAsPresent)
{
  Game game(tmp.dir, {{"a.bin", 100000}, {"maps/m1.bin", 30000}, {"z.bin", 50000}}, "1", {{"pack_maps", {"maps/*"}}});
  game.install(folder);
  {
    WebSeed web(webRootFor(game));
    makeLoader();
    loader->addHttpSeed(web.base().c_str(), 1);
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = registerGame(cb);
    p->download();
    ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events());
    stopAndWait(p, cb);
    freeLoader();
  }
  ASSERT_FALSE(NyFs::fileExists(NyPath(folder + "/maps/m1.bin")));
  ASSERT_TRUE(NyFs::fileExists(NyPath(folder + "/" + partFileName(folder))));

  // Every piece of the wanted files verifies, the shared ones too.
  std::vector<uint8_t> nyp;
  ASSERT_TRUE(NyFs::loadFile(NyPath(folder + "/game.nyp"), nyp));
  lt::error_code ec;
  const lt::torrent_info ti(lt::span<const char>(reinterpret_cast<const char *>(nyp.data()), (std::ptrdiff_t)nyp.size()), ec, lt::from_span);
  ASSERT_FALSE(ec);
  const NyPath root(folder);
  {
    NydPieceChecker checker(ti, root);
    for (const lt::file_index_t f : ti.files().file_range())
      checker.partFileFiles.push_back(ti.files().file_path(f).find("maps") != std::string::npos);
    int shared = 0;
    for (const lt::piece_index_t piece : ti.piece_range())
    {
      bool wanted = false, pack = false;
      for (const lt::file_slice &sl : ti.files().map_block(piece, 0, ti.piece_size(piece)))
      {
        const std::string path = ti.files().file_path(sl.file_index);
        (path.find("maps") != std::string::npos ? pack : wanted) |= !ti.files().pad_file_at(sl.file_index);
      }
      if (!wanted)
        continue;
      shared += pack;
      EXPECT_TRUE(checker.checkPiece((unsigned)static_cast<int>(piece))) << static_cast<int>(piece);
    }
    EXPECT_GT(shared, 0) << "the fixture shares pieces between the pack and the wanted files";
  }

  // The start after the cut: the list is there, no server answers.
  ASSERT_TRUE(nyd_save_file_list(NyPath(folder + "/game.nyp"), NydStrings({"a.bin", "z.bin"})));
  makeLoader();
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  p->checkFilesFast();
  ASSERT_TRUE(waitEvent(cb, "broken", 20)) << ::testing::PrintToString(cb.events());
  ASSERT_TRUE(waitEvent(cb, "state 0", 20));
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done", 30)) << ::testing::PrintToString(cb.events()) << joined(log.lines());
  EXPECT_EQ(sha1sums(folder, {"a.bin", "z.bin"}), sha1sums(game.seed + "/game", {"a.bin", "z.bin"}));
  EXPECT_FALSE(NyFs::fileExists(nyd_get_update_file_path(NyPath(folder + "/game.nyp"))));
  EXPECT_FALSE(NyFs::fileExists(NyPath(folder + "/maps/m1.bin")));
  stopAndWait(p, cb);
}

// libtorrent writes the part file through whatever stands at its name: a link there is replaced by a file
// of the game's own, and a link of that name beside the game folder is not taken in. The user's file the
// links lead to keeps its bytes.
TEST_F(DownloadTest, ThePartFileIsNeverALinkIntoTheUsersFiles)
{
  Game game(tmp.dir, {{"a.bin", 100000}, {"maps/m1.bin", 30000}, {"z.bin", 50000}}, "1", {{"pack_maps", {"maps/*"}}});
  const std::string mine = tmp.path("mine.txt");
  tmp.write("mine.txt", "17 bytes of mine!");
  WebSeed web(webRootFor(game));
  makeLoader();
  loader->addHttpSeed(web.base().c_str(), 1);
  for (const bool beside : {false, true})
  {
    SCOPED_TRACE(beside ? "a link beside the game folder" : "a link at the part file's name");
    const std::string inst = tmp.path(std::string(beside ? "beside" : "at") + "/game");
    game.install(inst);
    const std::string part = partFileName(inst);
    const std::string link = beside ? tmp.path(std::string("beside/") + part) : inst + "/" + part;
    ASSERT_EQ(symlink(mine.c_str(), link.c_str()), 0);
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = static_cast<NydProject *>(loader->registerProject("game", inst.c_str(), &cb));
    p->download();
    ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events());
    stopAndWait(p, cb);
    EXPECT_EQ(tmp.read("mine.txt"), "17 bytes of mine!");
    struct stat st;
    ASSERT_EQ(lstat((inst + "/" + part).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the game's pieces are kept in a file of its own";
    if (beside)
    {
      ASSERT_EQ(lstat(link.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link beside is left where it is";
    }
    EXPECT_EQ(sha1sums(inst, {"a.bin", "z.bin"}), sha1sums(game.seed + "/game", {"a.bin", "z.bin"}));
  }
}

// A pipe at any of the names the download opens never holds it: each run ends in a state with its reason
// within seconds. The launcher's own files are taken as damaged ones and replaced; a game file is one in
// the way, named by its own text.
TEST_F(DownloadTest, APipeAtAnyNameEndsTheRunWithinSeconds)
{
  Game game(tmp.dir, {{"a.bin", 100000}, {"maps/m1.bin", 30000}, {"z.bin", 50000}}, "1", {{"pack_maps", {"maps/*"}}});
  WebSeed web(webRootFor(game));
  makeLoader();
  loader->addHttpSeed(web.base().c_str(), 1);
  struct Case
  {
    std::string name;
    std::string end; // the event that ends the run
    bool gone;       // the pipe is gone: replaced by the launcher's file, or removed as a damaged one
  };
  const std::vector<Case> cases = {
    {"game.nyp", "error 4", false},
    {"game_old.nyp", "download done", false},
    {"game.nyp.update", "download done", true},
    {"game.nyp.resume", "download done", true},
    {"content/maps.ver", "download done", true},
    {"<part>", "download done", true},
    {"z.bin", "error 5", false},
  };
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string inst = tmp.path("pipe" + std::to_string(n++) + "/game");
    game.install(inst);
    std::filesystem::create_directories(inst + "/content");
    const std::string name = c.name == "<part>" ? partFileName(inst) : c.name;
    std::filesystem::remove(inst + "/" + name);
    ASSERT_EQ(mkfifo((inst + "/" + name).c_str(), 0600), 0);
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = static_cast<NydProject *>(loader->registerProject("game", inst.c_str(), &cb));
    p->setPacksFolder((inst + "/content").c_str());
    p->enablePack("maps");
    p->download();
    EXPECT_EQ(waitEnd(cb, 30), c.end) << ::testing::PrintToString(cb.events());
    if (c.end == "error 5")
    {
      EXPECT_EQ(std::string(p->getErrorDesc()), nyd_special_file_text(NyPath(inst + "/" + name)));
    }
    if (c.end == "download done")
      stopAndWait(p, cb);
    else
      EXPECT_TRUE(waitEvent(cb, "terminated", 30)) << "an error ends the run by itself";
    struct stat st;
    const bool pipe = lstat((inst + "/" + name).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    EXPECT_EQ(pipe, !c.gone);
  }
}

TEST_F(DownloadTest, PauseAndResume)
{
  Game game(tmp.dir, {{"big.bin", 4 << 20}});
  game.install(folder);
  WebSeed web(webRootFor(game));
  makeLoader();
  loader->addHttpSeed(web.base().c_str(), 1);
  loader->setDownloadLimit(512 << 10);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  p->download();
  ASSERT_TRUE(waitEvent(cb, "state 4"));
  ASSERT_TRUE(waitEvent(cb, "resumed"));
  EXPECT_TRUE(p->pause());
  ASSERT_TRUE(waitEvent(cb, "paused"));
  EXPECT_TRUE(p->isPaused());
  EXPECT_TRUE(p->resume());
  const size_t n = cb.events().size();
  cb.waitFor(n + 1);
  for (int i = 0; i < 100 && p->isPaused(); i++)
    cb.waitFor(cb.events().size() + 1);
  EXPECT_FALSE(p->isPaused());
  stopAndWait(p, cb);
  EXPECT_FALSE(p->isPaused()); // no torrent any more
}

TEST_F(DownloadTest, TwoProjectsOfOneLoaderGetTheirOwnAlerts)
{
  Game game(tmp.dir, SMALL_GAME);
  game.install(folder);
  const std::string other = tmp.path("inst2/game");
  // The same manifest in a second folder is the same torrent: libtorrent takes it once, so the
  // second project gets a manifest of its own version.
  Game game2(tmp.path("g2"), {{"x.bin", 300000}, {"y.bin", 1000}}, "2");
  game2.install(other);
  // One server holds both versions behind several seed names: the loader's pool hands each seed
  // to one torrent at a time, so both torrents get seeds of their own.
  const std::string root = webRootFor(game);
  std::filesystem::create_directory_symlink(game2.seed, root + "/game/2");
  WebSeed web(root);
  makeLoader();
  for (int i = 0; i < 8; i++)
  {
    std::filesystem::create_directory_symlink(root, root + "/s" + std::to_string(i));
    loader->addHttpSeed((web.base() + "s" + std::to_string(i)).c_str(), 1);
  }
  RecordingCB &cb1 = cbs.emplace_back();
  RecordingCB &cb2 = cbs.emplace_back();
  NydProject *p1 = registerGame(cb1);
  NydProject *p2 = static_cast<NydProject *>(loader->registerProject("game", other.c_str(), &cb2));
  p1->download();
  p2->download();
  ASSERT_TRUE(waitEvent(cb1, "download done")) << ::testing::PrintToString(cb1.events());
  ASSERT_TRUE(waitEvent(cb2, "download done")) << ::testing::PrintToString(cb2.events());
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  EXPECT_EQ(game2.sha1sums(other), game2.sha1sums(game2.seed + "/game"));
  // The loader's statistics are answered while the actions pump the same session.
  Nyvora2DownloaderStats st;
  EXPECT_TRUE(loader->getStats(&st));
  EXPECT_GT(st.totalDownload, 0);
  stopAndWait(p1, cb1);
  stopAndWait(p2, cb2);
}

TEST_F(DownloadTest, PacksCompleteAfterTheirFlushAndAreReportedAfterSeeding)
{
  Game game(tmp.dir, {{"a.bin", 100000}, {"maps/m1.bin", 300000}, {"maps/m2.bin", 5000}, {"voices/v.bin", 200000}, {"odd/x.bin", 1000}}, "7",
    {{"pack_maps", {"maps/*"}}, {"pack_Voices", {"voices/*"}}, {"pack_../../escape", {"odd/*"}}});
  game.install(folder);
  const std::string packs = tmp.path("packs");
  std::filesystem::create_directories(packs);
  tmp.write("packs/gone.ver", "6");
  Seeder seeder(game);
  makeLoader();
  loader->addPeer("127.0.0.1", seeder.port);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  p->setPacksFolder(packs.c_str());
  for (const char *pk : {"maps", "Voices", "../../escape", "gone"}) // gone: a pack the manifest no longer has
    p->enablePack(pk);
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events());
  ASSERT_TRUE(waitEvent(cb, "pack maps"));
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  // Every pack once, the pseudo-pack of the rest too; the ones of the last batch after Seeding.
  const std::vector<std::string> ev = cb.events();
  for (const char *pk : {"pack maps", "pack Voices", "pack -", "pack ../../escape"})
    EXPECT_EQ(std::count(ev.begin(), ev.end(), pk), 1) << pk << ::testing::PrintToString(ev);
  const auto seeding = std::find(ev.begin(), ev.end(), "state 6 5");
  ASSERT_NE(seeding, ev.end());
  EXPECT_EQ(tmp.read("packs/maps.ver"), "7");
  EXPECT_EQ(tmp.read("packs/Voices.ver"), "7");
  EXPECT_FALSE(std::filesystem::exists(packs + "/-.ver"));
  EXPECT_FALSE(std::filesystem::exists(packs + "/gone.ver"));
  EXPECT_TRUE(log.has("Pack gone isn't presented in " + folder + "/game.nyp"));
  // A pack name that would lead out of the packs folder names no file at all.
  EXPECT_FALSE(std::filesystem::exists(tmp.path("escape.ver")));
  EXPECT_FALSE(std::filesystem::exists(tmp.dir + "/../escape.ver"));
  EXPECT_TRUE(log.has("Pack name ../../escape can't name a file in " + packs));
  stopAndWait(p, cb);
}

// A pack complete early lets go of libtorrent's handles (its cache flush) while a large file beside it has
// only its first blocks written: the writes before the flush still count, so the final look knows the file
// as the download left it and does not hash it all again.
TEST_F(DownloadTest, ACacheFlushMidwayLeavesTheFinalLookNothingToHashAgain)
{
  // The pack's piece holds big.bin's first bytes too: they are written before the pack's flush.
  Game game(tmp.dir, {{"maps/m.bin", 100000}, {"z/big.bin", 3 << 20}}, "1", {{"pack_maps", {"maps/*"}}}, 256 * 1024);
  game.install(folder);
  WebSeed web(webRootFor(game), tmp.path("requests.log"));
  ASSERT_GT(web.port, 0);
  makeLoader();
  // Slow enough that big.bin is still being written when the pack's flush comes.
  loader->setDownloadLimit(2 << 20);
  loader->addHttpSeed(web.base().c_str(), 1);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  const std::string packs = tmp.path("packs");
  std::filesystem::create_directories(packs);
  p->setPacksFolder(packs.c_str());
  p->enablePack("maps");
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events());
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  EXPECT_TRUE(log.has("Cache flushed due to pack complete")) << ::testing::PrintToString(log.lines());
  for (const std::string &l : log.lines())
    EXPECT_EQ(l.find("changed since the download last wrote"), std::string::npos) << l;
  stopAndWait(p, cb);
}

// Packs of many files, one of them inside another: each pack is found
// complete once and reported once, and every file ends complete and right.
TEST_F(DownloadTest, PacksOfManyFilesCompleteOnceEach)
{
  std::vector<std::pair<std::string, int>> files;
  for (int i = 0; i < 60; i++)
    files.emplace_back("maps/m" + std::to_string(i) + ".bin", 1 + (i * 7919) % (2 * PIECE + 100));
  for (int i = 0; i < 40; i++)
    files.emplace_back("data/d" + std::to_string(i) + ".bin", 1 + (i * 3571) % (PIECE + 50));
  Game game(tmp.dir, files, "4", {{"pack_maps", {"maps/*"}}, {"pack_first", {"maps/m1*"}}});
  game.install(folder);
  const std::string packs = tmp.path("packs");
  std::filesystem::create_directories(packs);
  Seeder seeder(game);
  makeLoader();
  loader->addPeer("127.0.0.1", seeder.port);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  p->setPacksFolder(packs.c_str());
  p->enablePack("maps");
  p->enablePack("first");
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events());
  ASSERT_TRUE(waitEvent(cb, "pack maps"));
  ASSERT_TRUE(waitEvent(cb, "pack first"));
  ASSERT_TRUE(waitEvent(cb, "pack -"));
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  const std::vector<std::string> ev = cb.events(), lines = log.lines();
  for (const char *pk : {"maps", "first", "-"})
  {
    EXPECT_EQ(std::count(ev.begin(), ev.end(), std::string("pack ") + pk), 1) << pk << ::testing::PrintToString(ev);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Pack ") + pk + " complete"), 1) << pk << joined(lines);
  }
  EXPECT_EQ(tmp.read("packs/maps.ver"), "4");
  EXPECT_EQ(tmp.read("packs/first.ver"), "4");
  for (const NydNyp::File &f : p->manifest.files)
    EXPECT_EQ(f.status, 1) << f.path.str();
  stopAndWait(p, cb);
}

TEST_F(DownloadTest, NetworkStatusAndPeersTellConnectionKindsApart)
{
  const int size = 12 << 20; // twelve seconds at the limit: room for both kinds to connect on a slow machine
  Game game(tmp.dir, {{"big.bin", size}});
  game.install(folder);
  const std::string requests = tmp.path("requests.log");
  WebSeed web(webRootFor(game), requests);
  ASSERT_GT(web.port, 0);
  Seeder seeder(game);
  makeLoader();
  loader->addHttpSeed(web.base().c_str(), 1);
  loader->setDownloadLimit(1 << 20);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "state 4"));
  // The web seed alone first, then the peer: once a peer serves a web seed's range, libtorrent may drop
  // the web seed and try it again only half a minute later, so both at once is not to be waited for.
  Nyvora2DownloaderNetStatus st;
  bool p2pSeen = false, webSeen = false, peerAdded = false;
  std::set<int> kinds;
  for (int i = 0; i < 200 && !(p2pSeen && webSeen && kinds.count(2) && (kinds.count(0) || kinds.count(1))); i++)
  {
    ASSERT_TRUE(p->getNetStatus(&st));
    p2pSeen |= st.p2pPeers >= 1;
    webSeen |= st.webPeers >= 1;
    if (INyvora2DownloaderPeers *peers = p->getPeersInfo())
    {
      for (uint32_t k = 0; k < peers->count(); k++)
      {
        kinds.insert(peers->at(k)->connectionKind);
        EXPECT_STREQ(peers->at(k)->address, "127.0.0.1");
      }
      EXPECT_EQ(peers->at(peers->count()), nullptr);
      peers->free();
    }
    if (webSeen && kinds.count(2) && !peerAdded)
    {
      loader->addPeer("127.0.0.1", seeder.port);
      peerAdded = true;
    }
    if (contains(cb.events(), "download done"))
      break;
    cb.waitFor(cb.events().size() + 1);
  }
  EXPECT_TRUE(p2pSeen) << "no BitTorrent peer counted";
  EXPECT_TRUE(webSeen) << "no web seed counted; served:\n" << tmp.read("requests.log") << ::testing::PrintToString(log.lines())
                       << ::testing::PrintToString(cb.events());
  EXPECT_EQ(st.wanted, size);
  EXPECT_EQ(st.projectSize, size);
  EXPECT_TRUE(kinds.count(2)) << "web seed";
  EXPECT_TRUE(kinds.count(0) || kinds.count(1)) << "BitTorrent peer";
  // The one file lies below the seed's URL, inside the game's folder.
  const std::string served = tmp.read("requests.log");
  EXPECT_NE(served.find("/game/1/game/big.bin bytes="), std::string::npos) << served;
  EXPECT_NE(served.find(" 206"), std::string::npos) << served;
  EXPECT_EQ(served.find(" 404"), std::string::npos) << served;
  stopAndWait(p, cb);
  EXPECT_EQ(p->getPeersInfo(), nullptr);
}

// ---- a process killed at random moments ----

// The downloading process of KilledAtRandomMomentsNeverLeavesWrongBytes; run only as its child.
TEST_F(DownloadTest, DISABLED_KillChild)
{
  const char *dir = getenv("NYD_KILL_FOLDER"), *seed = getenv("NYD_KILL_SEED"), *peer = getenv("NYD_KILL_PEER");
  ASSERT_TRUE(dir && seed && peer);
  folder = dir;
  makeLoader();
  loader->addHttpSeed(seed, 1);
  loader->addPeer("127.0.0.1", atoi(peer));
  loader->setDownloadLimit(3 << 20);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  p->download();
  if (getenv("NYD_KILL_STOP_AT_DOWNLOAD"))
  {
    // A clean stop once downloading is under way, so that resume data exists for the next run.
    waitEvent(cb, "net ");
    waitEvent(cb, "net ");
    stopAndWait(p, cb);
    _exit(0);
  }
  waitEvent(cb, "download done", 120);
  _exit(0);
}

TEST_F(DownloadTest, KilledAtRandomMomentsNeverLeavesWrongBytes)
{
  Game game(tmp.dir, {{"a.bin", 2 << 20}, {"b.bin", 700000}, {"c/d.bin", (1 << 20) + 3}, {"e.bin", 1}});
  game.install(folder);
  WebSeed web(webRootFor(game));
  Seeder seeder(game);
  std::mt19937 rng((unsigned)std::chrono::steady_clock::now().time_since_epoch().count());
  LogCapture log;
  auto runChild = [&](int killAfterMs, bool stopAtDownload) { return runKillChild(folder, web.base(), seeder.port, killAfterMs, stopAtDownload); };
  // A clean stop first (resume data on disk), then kills at random moments of checking,
  // resuming and downloading.
  runChild(-1, true);
  ASSERT_TRUE(NyFs::fileExists(NyPath(resumePath())));
  for (int round = 0; round < 4; round++)
    runChild(int(rng() % 1500) + 100, false);
  // The last run in this process completes the download; every file must then be right.
  makeLoader();
  loader->addHttpSeed(web.base().c_str(), 1);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done", 120)) << ::testing::PrintToString(cb.events());
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  stopAndWait(p, cb);
}

// ---- a full disk ----

TEST_F(DownloadTest, FullDiskStopsWithItsOwnErrorAndKeepsWhatWasVerified)
{
  const SmallDisk disk(tmp.path("small"), "1m");
  if (!disk.mounted)
    GTEST_SKIP() << "no tmpfs mount here; the disk-full reaction is covered by FileErrorsStopTheAction";
  const std::string &mnt = disk.path;
  folder = mnt + "/game";
  // a.bin ends on a piece boundary, so no piece of it holds bytes of b.bin.
  Game game(tmp.dir, {{"a.bin", 12 * PIECE}, {"b.bin", 1500000}});
  game.install(folder);
  // a.bin is there and whole before the download: its pieces are verified by the check, before the
  // disk can fill. Which pieces the download itself completes before that depends on the machine.
  std::filesystem::copy_file(game.seed + "/game/a.bin", folder + "/a.bin");
  ASSERT_TRUE(NyFs::setFileTime(NyPath(folder + "/a.bin"), GAME_TIME));
  const std::string requests = tmp.path("requests.log");
  WebSeed web(webRootFor(game), requests);
  makeLoader();
  loader->addHttpSeed(web.base().c_str(), 1);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "error ", 60)) << ::testing::PrintToString(cb.events());
  ASSERT_TRUE(waitEvent(cb, "terminated", 60));
  EXPECT_TRUE(contains(cb.events(), "error 2")) << ::testing::PrintToString(cb.events());
  EXPECT_NE(std::string(p->getErrorDesc()).find(folder), std::string::npos) << p->getErrorDesc();
  EXPECT_FALSE(contains(cb.events(), "download done"));
  // The failed write's ENOSPC, or a read of a part not written yet that failed on the full disk first.
  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("No space left on the disk of ", 0) == 0; }))
    << ::testing::PrintToString(lines);

  // With room again the download goes on from what is on disk and ends with the right bytes.
  ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT, "size=8m"), 0);
  EXPECT_NE(tmp.read("requests.log").find("/game/b.bin"), std::string::npos);
  EXPECT_EQ(tmp.read("requests.log").find("/game/a.bin"), std::string::npos) << tmp.read("requests.log");
  std::filesystem::remove(requests);
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done", 60)) << ::testing::PrintToString(cb.events());
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  // a.bin was verified before the disk filled up: it is kept, not fetched again.
  EXPECT_EQ(tmp.read("requests.log").find("/game/a.bin"), std::string::npos) << tmp.read("requests.log");
  stopAndWait(p, cb);
}

// ---- files changed under the download ----

namespace
{
// Waits until the progress reported reaches the percentage.
bool waitProgress(RecordingCB &cb, int percent, int seconds = 60)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  size_t seen = 0;
  while (std::chrono::steady_clock::now() < deadline)
  {
    std::vector<std::string> ev = cb.events();
    for (; seen < ev.size(); seen++)
      if (ev[seen].rfind("progress ", 0) == 0 && std::stoi(ev[seen].substr(9)) >= percent && ev[seen] != "progress 100")
        return true;
    cb.waitFor(ev.size() + 1);
  }
  return false;
}
} // namespace

// A game file removed or cut to nothing by another program while the torrent runs, once complete or
// while it is written: the download ends with every file right, never done over a file missing or
// short, with no error and no source blamed (the bytes they sent were right).
TEST_F(DownloadTest, AFileRemovedOrCutWhileTheTorrentRunsIsFetchedAgain)
{
  // a.bin is read and written with pread/pwrite, big.bin through libtorrent's mapping.
  const std::vector<std::pair<std::string, int>> files = {{"a.bin", 200000}, {"data/big.bin", 3 << 20}};
  struct Case
  {
    const char *what;
    const char *file;
    bool removed; // or cut to nothing
    int atPercent;
  };
  const Case cases[] = {{"complete file removed", "a.bin", true, 20}, {"complete file cut", "a.bin", false, 20},
    {"file being written removed", "data/big.bin", true, 40}, {"file being written cut", "data/big.bin", false, 40}};
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(n++);
    setenv("XDG_CONFIG_HOME", tmp.path("config" + tag).c_str(), 1);
    folder = tmp.path("inst" + tag + "/game");
    Game game(tmp.path("game" + tag), files);
    game.install(folder);
    WebSeed web(webRootFor(game));
    ASSERT_GT(web.port, 0);
    Seeder seeder(game);
    makeLoader();
    loader->setDownloadLimit(1 << 20);
    loader->addHttpSeed(web.base().c_str(), 1);
    loader->addPeer("127.0.0.1", seeder.port);
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = registerGame(cb);
    LogCapture log;
    p->download();
    ASSERT_TRUE(waitProgress(cb, c.atPercent)) << joined(cb.events());
    const std::string target = folder + "/" + c.file;
    if (c.removed)
      ASSERT_EQ(unlink(target.c_str()), 0);
    else
      ASSERT_EQ(truncate(target.c_str(), 0), 0);
    const bool done = waitEvent(cb, "download done", 90);
    // Looked at the moment the download is called done, before anything could put the file back.
    const std::vector<std::string> sums = game.sha1sums(folder);
    const std::vector<std::string> lines = log.lines();
    ASSERT_TRUE(done) << joined(cb.events()) << joined(lines);
    EXPECT_EQ(sums, game.sha1sums(game.seed + "/game")) << joined(lines);
    const std::vector<std::string> ev = cb.events();
    EXPECT_FALSE(std::any_of(ev.begin(), ev.end(), [](const std::string &e) { return e.rfind("error ", 0) == 0; })) << joined(ev);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
      [](const std::string &l) { return l.find(": the files are checked again and what is missing is fetched") != std::string::npos; }))
      << joined(lines);
    for (const std::string &l : lines)
    {
      EXPECT_EQ(l.find("corrupt"), std::string::npos) << l;
      EXPECT_EQ(l.find("banned"), std::string::npos) << l;
      EXPECT_EQ(l.find("Couldn't set time"), std::string::npos) << l;
    }
    stopAndWait(p, cb);
    freeLoader();
  }
}

// What stands at a wanted file's name is looked at before libtorrent opens it, at the start and while the
// torrent runs: each kind ends the run within seconds at its own error (a folder, a link that loops or leads
// nowhere inside by their errno, a pipe or a device by the special-file sentence, a link out by its own),
// the user's file is never written, and what stands at a file nobody asked for is left alone.
TEST_F(DownloadTest, WhatStandsAtAGameFileNameEndsTheRunAtItsKind)
{
  Game game(tmp.dir, {{"a.bin", 100000}, {"content/m.bin", 30000}, {"maps/m1.bin", 20000}, {"data/big.bin", 3 << 20}}, "1",
    {{"pack_maps", {"maps/*"}}});
  WebSeed web(webRootFor(game));
  makeLoader();
  loader->setDownloadLimit(1 << 20);
  loader->addHttpSeed(web.base().c_str(), 1);
  const std::string user = tmp.path("user/notes.txt");
  std::filesystem::create_directories(tmp.path("user"));
  ASSERT_TRUE(NyFs::saveFile(NyPath(user), std::string("the user's notes")));
  struct Case
  {
    const char *what;
    std::string name; // below the game folder
    std::string kind; // folder, fifo, device, loop, nowhere, out
    bool midway;      // put in at 40 %, over a complete file
    std::string end;  // the run's end
    int err;          // errorErrno, for the errno kinds
  };
  const std::vector<Case> cases = {
    {"a folder at a file", "a.bin", "folder", false, "error 5", EISDIR},
    {"a link to a pipe", "a.bin", "fifo", false, "error 5", 0},
    {"a link to a device", "a.bin", "device", false, "error 5", 0},
    {"a link to itself", "a.bin", "loop", false, "error 5", ELOOP},
    {"a link to nothing inside", "a.bin", "nowhere", false, "error 5", ELOOP},
    {"a link out", "a.bin", "out", false, "error 5", 0},
    {"content a link to itself", "content", "loop", false, "error 5", ELOOP},
    {"a pipe at a file nobody asked for", "maps/m1.bin", "pipe", false, "download done", 0},
    {"a pipe put in mid-download", "a.bin", "pipe", true, "error 5", 0},
    {"a link out put in mid-download", "a.bin", "out", true, "error 5", 0},
    {"a hard link of the user's file at a file not yet written", "a.bin", "hardlink", false, "download done", 0},
    {"a hard link of the user's file put at a complete file", "a.bin", "hardlink", true, "download done", 0},
    {"a hard link of the user's file put at a file being written", "data/big.bin", "hardlink", true, "download done", 0},
    {"a link out at a file nobody asked for", "maps/m1.bin", "out", false, "error 5", 0},
    {"a link out put at a file nobody asked for", "maps/m1.bin", "out", true, "error 5", 0},
    {"a backup made of links mid-download", "", "backup", true, "download done", 0},
  };
  struct stat userBefore;
  ASSERT_EQ(stat(user.c_str(), &userBefore), 0);
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string inst = tmp.path("kinds" + std::to_string(n++) + "/game");
    game.install(inst);
    std::filesystem::create_directories(inst + "/content");
    const std::string at = inst + "/" + c.name, backup = inst + ".backup";
    // Every file of the backup, its bytes and time, as the copy made it. A temporary file of a copy from
    // another install that was being written then is not yet a file of the game's: left out.
    auto backupFiles = [&] {
      std::map<std::string, std::pair<std::vector<uint8_t>, int64_t>> files;
      for (const auto &e : std::filesystem::recursive_directory_iterator(backup))
        if (const std::string name = e.path().filename().string();
            e.is_regular_file() && !e.is_symlink() && !(name.rfind(".ny", 0) == 0 && e.path().extension() == ".tmp"))
        {
          struct stat st;
          lstat(e.path().c_str(), &st);
          NyFs::loadFile(NyPath(e.path().string()), files[e.path().string()].first);
          files[e.path().string()].second = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        }
      return files;
    };
    std::map<std::string, std::pair<std::vector<uint8_t>, int64_t>> backedUp;
    auto plant = [&] {
      if (c.kind == "backup")
      {
        ASSERT_EQ(0, system(("cp -al '" + inst + "' '" + backup + "'").c_str()));
        backedUp = backupFiles();
        return;
      }
      std::filesystem::remove_all(at);
      std::filesystem::create_directories(std::filesystem::path(at).parent_path());
      if (c.kind == "folder")
        std::filesystem::create_directories(at);
      else if (c.kind == "pipe")
        ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
      else if (c.kind == "fifo")
      {
        ASSERT_EQ(mkfifo((inst + "/pipe").c_str(), 0600), 0);
        ASSERT_EQ(symlink("pipe", at.c_str()), 0);
      }
      else if (c.kind == "hardlink")
        ASSERT_EQ(link(user.c_str(), at.c_str()), 0) << strerror(errno);
      else
      {
        const std::string text = c.kind == "device" ? "/dev/null" : c.kind == "loop" ? std::filesystem::path(at).filename().string()
                               : c.kind == "nowhere"                               ? "gone/away"
                                                                                   : user;
        ASSERT_EQ(symlink(text.c_str(), at.c_str()), 0);
      }
    };
    if (!c.midway)
      plant();
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = static_cast<NydProject *>(loader->registerProject("game", inst.c_str(), &cb));
    p->setPacksFolder((inst + "/content").c_str());
    p->download();
    if (c.midway)
    {
      ASSERT_TRUE(waitProgress(cb, 40)) << joined(cb.events());
      plant();
    }
    EXPECT_EQ(waitEnd(cb, 30), c.end) << joined(cb.events());
    if (c.end == "download done")
    {
      stopAndWait(p, cb);
      if (c.kind == "backup")
      {
        EXPECT_GT(backedUp.size(), 1u);
        const auto now = backupFiles();
        for (const auto &[name, was] : backedUp)
        {
          auto it = now.find(name);
          EXPECT_TRUE(it != now.end() && it->second.first == was.first) << name << ": the backup's bytes are kept";
          EXPECT_TRUE(it != now.end() && it->second.second == was.second) << name << ": the backup's time is kept";
        }
        for (const char *name : {"a.bin", "content/m.bin", "data/big.bin"})
        {
          std::vector<uint8_t> got, want;
          NyFs::loadFile(NyPath(inst + "/" + name), got);
          NyFs::loadFile(NyPath(game.seed + "/game/" + name), want);
          EXPECT_TRUE(got == want) << name;
        }
      }
      if (c.kind == "hardlink")
      {
        std::vector<uint8_t> got, want;
        EXPECT_TRUE(NyFs::loadFile(NyPath(at), got));
        ASSERT_TRUE(NyFs::loadFile(NyPath(game.seed + "/game/" + c.name), want));
        EXPECT_TRUE(got == want) << "the game's file is right";
        struct stat st;
        ASSERT_EQ(lstat(at.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
      }
    }
    else
    {
      EXPECT_TRUE(waitEvent(cb, "terminated", 10)) << "an error ends the run by itself";
      const std::string desc = p->getErrorDesc();
      if (c.err != 0)
      {
        EXPECT_EQ(desc, at);
        EXPECT_EQ(p->getErrorErrno(), c.err) << strerror(p->getErrorErrno());
      }
      else if (c.kind == "out")
        EXPECT_EQ(desc.rfind(nyd_link_out_text(at, NyPath(inst)), 0), 0u) << desc;
      else
        EXPECT_EQ(desc, nyd_special_file_text(NyPath(at)));
    }
    std::ifstream mine(user);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "the user's notes");
    struct stat userAfter;
    ASSERT_EQ(stat(user.c_str(), &userAfter), 0);
    EXPECT_EQ(userAfter.st_mtim.tv_sec, userBefore.st_mtim.tv_sec);
    EXPECT_EQ(userAfter.st_mtim.tv_nsec, userBefore.st_mtim.tv_nsec);
  }
}

namespace
{
// The debug log's lines, with a hook run on the logging thread the moment a line is logged: a change made
// there lands exactly when the download says what it did, before it goes on.
class LogHook
{
public:
  explicit LogHook(std::function<void(const std::string &)> onLine) : hook(std::move(onLine))
  {
    std::lock_guard<std::mutex> g(lock());
    current() = this;
    prev = NyDebug::setExternalDebug(&LogHook::sink);
  }
  ~LogHook()
  {
    NyDebug::setExternalDebug(prev);
    std::lock_guard<std::mutex> g(lock());
    current() = nullptr;
  }
  std::vector<std::string> lines() const
  {
    std::lock_guard<std::mutex> g(lock());
    return stored;
  }

private:
  static LogHook *&current()
  {
    static LogHook *c = nullptr;
    return c;
  }
  static std::mutex &lock()
  {
    static std::mutex m;
    return m;
  }
  static void sink(const char *text)
  {
    std::lock_guard<std::mutex> g(lock());
    LogHook *self = current();
    if (self && self->prev)
      self->prev(text); // NYD_TEST_LOG's copy goes on
    if (self && strcmp(text, "\n") != 0)
    {
      self->stored.push_back(text);
      self->hook(self->stored.back());
    }
  }
  std::function<void(const std::string &)> hook;
  NyDebugOutFunc prev = nullptr;
  std::vector<std::string> stored;
};

// An archive's bytes, its entries written by libzip.
std::vector<uint8_t> archiveBytes(const std::string &scratch, const std::vector<std::pair<std::string, std::string>> &entries)
{
  int err = 0;
  zip_t *z = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z)
    return {};
  for (const auto &[name, data] : entries)
  {
    zip_source_t *src = zip_source_buffer(z, data.data(), data.size(), 0);
    const zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx >= 0)
      zip_file_set_mtime(z, (zip_uint64_t)idx, (time_t)GAME_TIME, 0);
  }
  zip_close(z);
  std::vector<uint8_t> bytes;
  NyFs::loadFile(NyPath(scratch), bytes);
  return bytes;
}

std::string textOf(const std::string &path)
{
  std::vector<uint8_t> d;
  return NyFs::loadFile(NyPath(path), d) ? std::string(d.begin(), d.end()) : std::string("<none>");
}
} // namespace

// Another program changes a game file once the download has it complete (a copy of an earlier state moved
// over it, bytes appended), or removes the game folder once the archives were unpacked: the download checks
// what it finds, fetches what differs and ends done with every file, every archive entry and the manifest the
// server's, no error and no source blamed.
TEST_F(DownloadTest, AFileChangedOnceCompleteEndsDoneWithTheServersFiles)
{
  const std::vector<std::pair<std::string, std::string>> entries = {{"layout/main.blk", std::string(3000, 'l')}, {"texts/en.txt", "Hello"}};
  const std::vector<uint8_t> archive = archiveBytes(tmp.path("ui.zip"), entries);
  ASSERT_FALSE(archive.empty());
  // In file order: the archive's pack is complete and unpacked early, bin/game soon after, big.bin last.
  const std::vector<std::pair<std::string, int>> files = {
    {"ui/pack.zip", int(archive.size())}, {"bin/game", 70000}, {"a.bin", 200000}, {"data/big.bin", 3 << 20}};
  const std::map<std::string, std::vector<std::string>> tags = {{"bin", {"*.zip"}}, {"pack_ui", {"ui/*"}}};
  enum Change
  {
    MovedOver,
    WrittenInPlace,
    MadeAgainAtItsInode,
    Appended,
    FolderRemoved
  };
  struct Case
  {
    const char *what;
    Change change;
    const char *file; // the change comes once it is complete
    bool update = false; // an Update from a version made here, whose archive and data/big.bin differ
  };
  const Case cases[] = {{"a copy of an earlier state moved over a complete file", MovedOver, "data/big.bin"},
    {"a copy of an earlier state written into a complete file in place (cp)", WrittenInPlace, "data/big.bin"},
    {"a complete file removed and made again at its inode number", MadeAgainAtItsInode, "data/big.bin"},
    {"bytes appended to a complete file", Appended, "bin/game"}, {"the game folder removed after the archives were unpacked", FolderRemoved, nullptr},
    {"the game folder removed in the midst of the download", FolderRemoved, "bin/game"},
    {"an Update: the game folder removed once a file is complete", FolderRemoved, "data/big.bin", true},
    {"an Update: an earlier copy written in place", WrittenInPlace, "data/big.bin", true}};
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(n++);
    setenv("XDG_CONFIG_HOME", tmp.path("config" + tag).c_str(), 1);
    folder = tmp.path("inst" + tag + "/game");
    Game game(tmp.path("game" + tag), files, "1", tags);
    ASSERT_TRUE(NyFs::saveFile(NyPath(game.seed + "/game/ui/pack.zip"), archive));
    game.manifest = makeManifestData(game.seed, files, "game", "1", tags, GAME_TIME);
    game.info = std::make_shared<lt::torrent_info>(game.manifest, lt::from_span);
    game.install(folder);
    if (c.update)
    {
      // The version before, installed and stamped: other bytes of data/big.bin and of the archive's entries.
      const std::string before = tmp.path("before" + tag);
      makeFiles(before, files, "game");
      std::vector<uint8_t> big;
      ASSERT_TRUE(NyFs::loadFile(NyPath(before + "/game/data/big.bin"), big));
      std::reverse(big.begin(), big.end());
      ASSERT_TRUE(NyFs::saveFile(NyPath(before + "/game/data/big.bin"), big));
      std::vector<std::pair<std::string, std::string>> oldEntries = entries;
      for (auto &e : oldEntries)
        std::fill(e.second.begin(), e.second.end(), 'o');
      const std::vector<uint8_t> oldArchive = archiveBytes(tmp.path("old" + tag + ".zip"), oldEntries);
      ASSERT_TRUE(NyFs::saveFile(NyPath(before + "/game/ui/pack.zip"), oldArchive));
      std::vector<std::pair<std::string, int>> oldFiles = files;
      oldFiles[0].second = int(oldArchive.size());
      const std::vector<char> oldManifest = makeManifestData(before, oldFiles, "game", "0", tags, GAME_TIME);
      ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/game_old.nyp"), std::vector<uint8_t>(oldManifest.begin(), oldManifest.end())));
      std::error_code ec;
      std::filesystem::copy(before + "/game", folder, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, ec);
      ASSERT_FALSE(ec) << ec.message();
      for (const auto &[name, data] : oldEntries)
      {
        NyFs::createTree(NyPath(folder + "/ui/" + name).base());
        ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/ui/" + name), data));
      }
      for (const auto &[name, size] : files)
        ASSERT_TRUE(NyFs::setFileTime(NyPath(folder + "/" + name), GAME_TIME));
    }
    // An earlier state of the file: its first fifth, the rest not written yet.
    std::string earlier;
    if (c.change == MovedOver || c.change == WrittenInPlace || c.change == MadeAgainAtItsInode)
    {
      std::vector<uint8_t> data;
      ASSERT_TRUE(NyFs::loadFile(NyPath(game.seed + "/game/" + c.file), data));
      std::fill(data.begin() + long(data.size() / 5), data.end(), 0);
      earlier = folder + "/earlier.tmp";
      ASSERT_TRUE(NyFs::saveFile(NyPath(earlier), data));
    }
    WebSeed web(webRootFor(game));
    ASSERT_GT(web.port, 0);
    Seeder seeder(game);
    makeLoader();
    loader->setDownloadLimit(1 << 20);
    loader->addHttpSeed(web.base().c_str(), 1);
    loader->addPeer("127.0.0.1", seeder.port);
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = registerGame(cb);
    p->enablePack("ui");
    std::atomic<int> changed{0};
    const std::string target = c.file ? folder + "/" + c.file : std::string();
    const std::string completeLine = c.file ? std::string("File ") + c.file + " complete" : std::string();
    LogHook log([&](const std::string &line) {
      int none = 0;
      if (completeLine.empty() || line != completeLine || !changed.compare_exchange_strong(none, 1))
        return; // once, at the first completion
      if (c.change == FolderRemoved)
      {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        changed = ec ? -ec.value() : 2;
      }
      else if (c.change == MovedOver)
        changed = rename(earlier.c_str(), target.c_str()) == 0 ? 2 : -errno;
      else if (c.change == WrittenInPlace || c.change == MadeAgainAtItsInode)
      {
        // The clock past the download's last change of the file first, as a user's copy always is.
        waitPastChangeTime(target);
        if (c.change == MadeAgainAtItsInode && unlink(target.c_str()) != 0)
        {
          changed = -errno;
          return;
        }
        changed = copyInto(earlier, target) ? 2 : -errno;
        struct stat st;
        if (c.change == MadeAgainAtItsInode && stat(target.c_str(), &st) == 0)
          nyd_file_identity_reused_for_test(game.info->info_hashes().v1, torrentIndexOf(*game.info, c.file), st.st_dev, st.st_ino);
      }
      else
      {
        const int fd = open(target.c_str(), O_WRONLY | O_APPEND);
        changed = fd >= 0 && write(fd, "grown\n", 6) == 6 ? 2 : -errno;
        if (fd >= 0)
          close(fd);
      }
    });
    if (c.update)
      p->update();
    else
      p->download();
    if (c.change == FolderRemoved && !c.file)
    {
      ASSERT_TRUE(waitEvent(cb, "pack ui", 60)) << joined(cb.events()) << joined(log.lines());
      ASSERT_TRUE(std::filesystem::exists(folder + "/ui/texts/en.txt"));
      ASSERT_FALSE(contains(cb.events(), "download done")) << "the download ended before the folder could be removed";
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      ASSERT_FALSE(ec) << ec.message();
      changed = 2;
    }
    const bool done = waitEvent(cb, "download done", 90);
    // Looked at the moment the download is called done.
    const std::vector<std::string> sums = game.sha1sums(folder);
    std::vector<std::string> unpacked;
    for (const auto &[name, data] : entries)
      unpacked.push_back(textOf(folder + "/ui/" + name) == data ? "right" : "wrong: " + name);
    std::vector<uint8_t> nyp;
    NyFs::loadFile(NyPath(folder + "/game.nyp"), nyp);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(changed.load(), 2) << joined(lines);
    ASSERT_TRUE(done) << joined(cb.events()) << joined(lines);
    EXPECT_EQ(sums, game.sha1sums(game.seed + "/game")) << joined(lines);
    EXPECT_EQ(unpacked, std::vector<std::string>(entries.size(), "right")) << joined(lines);
    EXPECT_TRUE(nyp == std::vector<uint8_t>(game.manifest.begin(), game.manifest.end())) << "game.nyp of " << nyp.size() << " bytes";
    if (c.update)
    {
      EXPECT_TRUE(std::filesystem::exists(folder + "/game_old.nyp")) << "the update keeps the previous manifest";
    }
    std::vector<std::string> stamps;
    for (const auto &[name, size] : files)
      stamps.push_back(NyFs::getFileTime(NyPath(folder + "/" + name)) == GAME_TIME ? "stamped" : "not stamped: " + name);
    EXPECT_EQ(stamps, std::vector<std::string>(files.size(), "stamped")) << joined(lines);
    const std::vector<std::string> ev = cb.events();
    EXPECT_FALSE(std::any_of(ev.begin(), ev.end(), [](const std::string &e) { return e.rfind("error ", 0) == 0; })) << joined(ev);
    for (const std::string &l : lines)
    {
      EXPECT_EQ(l.find("corrupt"), std::string::npos) << l;
      EXPECT_EQ(l.find("banned"), std::string::npos) << l;
    }
    stopAndWait(p, cb);
    freeLoader();
  }
}

// The start trusts what the download stamped and nothing else: an older copy put back at the file's size
// with its time kept, and a touched file, are checked piece by piece and end with the server's bytes.
TEST_F(DownloadTest, TheStartTrustsOnlyWhatTheDownloadStamped)
{
  Game game(tmp.dir, SMALL_GAME);
  game.install(folder);
  WebSeed web(webRootFor(game));
  ASSERT_GT(web.port, 0);
  const std::string earlier = tmp.path("earlier.bin");
  ASSERT_EQ(system(("cp -p '" + game.seed + "/game/a.bin' '" + earlier + "'").c_str()), 0);
  {
    // The same size and time, other bytes: as a backup of a version before.
    const int fd = open(earlier.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "older", 5, 1000), 5);
    close(fd);
    ASSERT_TRUE(NyFs::setFileTime(NyPath(earlier), GAME_TIME));
  }
  // One command of a fresh start, to its end.
  auto start = [&](void (NydProject::*cmd)(), const std::string &last) {
    makeLoader();
    loader->addHttpSeed(web.base().c_str(), 1);
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = registerGame(cb);
    (p->*cmd)();
    const bool ended = waitEvent(cb, last, 60);
    const std::vector<std::string> ev = cb.events();
    if (cmd == &NydProject::download)
      stopAndWait(p, cb); // a download seeds until stopped; a check ends by itself
    else
      waitEvent(cb, "state 0", 20);
    freeLoader();
    return ended ? last : joined(ev);
  };
  LogCapture log;
  ASSERT_EQ(start(&NydProject::download, "download done"), "download done");
  EXPECT_TRUE(NyFs::fileExists(NydFileRecord::pathFor(NyPath(folder + "/game.nyp"))));
  EXPECT_EQ(start(&NydProject::checkFilesFast, "check done"), "check done") << joined(log.lines());

  waitPastChangeTime(folder + "/a.bin");
  ASSERT_EQ(system(("cp -p '" + earlier + "' '" + folder + "/a.bin' && touch '" + folder + "/c.bin'").c_str()), 0);
  EXPECT_EQ(start(&NydProject::checkFilesFast, "broken 2"), "broken 2") << joined(log.lines());
  ASSERT_EQ(start(&NydProject::download, "download done"), "download done");
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  EXPECT_EQ(start(&NydProject::checkFilesFast, "check done"), "check done") << joined(log.lines());
}

// A pack not asked for: the blocks of its files that share pieces with wanted files go to libtorrent's part
// file, not to their paths. They are no file changed under the download: nothing is fetched again.
TEST_F(DownloadTest, BlocksInThePartFileAreNoFileChangedUnderTheDownload)
{
  Game game(tmp.dir, {{"a.bin", 20000}, {"maps/m.bin", 30000}, {"b.bin", 20000}, {"maps/n.bin", 9000}, {"c.bin", 40000}}, "1",
    {{"pack_maps", {"maps/*"}}});
  game.install(folder);
  WebSeed web(webRootFor(game));
  ASSERT_GT(web.port, 0);
  makeLoader();
  loader->setDownloadLimit(128 << 10); // each block written before its piece is hashed
  loader->addHttpSeed(web.base().c_str(), 1);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done")) << joined(cb.events()) << joined(log.lines());
  for (const std::string &l : log.lines())
  {
    EXPECT_EQ(l.find("checked again"), std::string::npos) << l;
    EXPECT_EQ(l.find("is not the download's"), std::string::npos) << l;
    EXPECT_EQ(l.find("is not the one the download wrote"), std::string::npos) << l;
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/maps/m.bin"));
  stopAndWait(p, cb);
}

// A download whose one source does not answer (the network down, the server stopped) waits, with the
// project downloading and no error, and goes on by itself once the source answers again.
TEST_F(DownloadTest, ADownloadWithNoReachableSourceGoesOnOnceOneAnswers)
{
  Game game(tmp.dir, SMALL_GAME);
  game.install(folder);
  const std::string webRoot = webRootFor(game);
  const int port = deadSeedPort(webRoot);
  ASSERT_GT(port, 0);
  makeLoader();
  loader->addHttpSeed(("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), 1);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "state " + std::to_string(NYD_STATE_DOWNLOADING))) << joined(cb.events());
  // A few seconds of status with nobody answering.
  auto statusTicks = [&] {
    const std::vector<std::string> ev = cb.events();
    return std::count_if(ev.begin(), ev.end(), [](const std::string &e) { return e.rfind("net ", 0) == 0; });
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (statusTicks() < 3 && std::chrono::steady_clock::now() < until)
    cb.waitFor(cb.events().size() + 1);
  ASSERT_GE(statusTicks(), 3) << joined(cb.events());
  EXPECT_FALSE(contains(cb.events(), "download done"));
  // A seed that cannot be reached is no seed that lacks the files.
  Nyvora2DownloaderNetStatus ns;
  ASSERT_TRUE(p->getNetStatus(&ns));
  EXPECT_EQ(ns.webSeedsRefusing, 0);
  WebSeed back(webRoot, "", "127.0.0.1", 0, "", port);
  ASSERT_EQ(back.port, port);
  ASSERT_TRUE(waitEvent(cb, "download done", 60)) << joined(cb.events()) << joined(log.lines());
  // libtorrent alone would ask the seed again only minutes after it failed.
  EXPECT_TRUE(log.has("No source reachable for 10 s: the web seeds and peers are tried again")) << joined(log.lines());
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  const std::vector<std::string> ev = cb.events();
  EXPECT_FALSE(std::any_of(ev.begin(), ev.end(), [](const std::string &e) { return e.rfind("error ", 0) == 0; })) << joined(ev);
  stopAndWait(p, cb);
}

// A start whose configuration gave no web seed, or only one that does not answer (the network was away
// then), takes the seeds and trackers the loader is given later, while the torrent runs, and finishes from them.
TEST_F(DownloadTest, AStartWithoutAWorkingWebSeedTakesThoseGivenWhileItRuns)
{
  struct Case
  {
    const char *what;
    bool deadSeed; // the start's one seed has a port nobody listens on
  } cases[] = {{"no web seed at the start", false}, {"a web seed that never answers", true}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    TempDir own; // a game, a loader and its records of its own
    folder = own.path("inst/game");
    setenv("XDG_CONFIG_HOME", own.path("config").c_str(), 1);
    Game game(own.dir, SMALL_GAME);
    game.install(folder);
    WebSeed seed(webRootFor(game));
    ASSERT_GT(seed.port, 0);
    makeLoader();
    if (c.deadSeed)
    {
      const int port = deadSeedPort(own.path("nothing"));
      loader->addHttpSeed(("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), 1);
    }
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = registerGame(cb);
    LogCapture log;
    p->download();
    ASSERT_TRUE(waitEvent(cb, "state " + std::to_string(NYD_STATE_DOWNLOADING))) << joined(cb.events());
    // A tracker named later reaches the torrent at its next re-ask.
    const std::string tracker = "http://127.0.0.1:" + std::to_string(seed.port) + "/announce";
    const char *trackers[] = {tracker.c_str()};
    loader->setTrackers(trackers, 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!log.has("Using global tracker " + tracker) && std::chrono::steady_clock::now() < until)
      cb.waitFor(cb.events().size() + 1);
    ASSERT_TRUE(log.has("Using global tracker " + tracker)) << joined(log.lines());
    EXPECT_FALSE(contains(cb.events(), "download done"));
    loader->addHttpSeed(seed.base().c_str(), 1);
    // Taken at the next second, not at the next re-ask.
    const auto given = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitEvent(cb, "download done", 60)) << joined(cb.events()) << joined(log.lines());
    EXPECT_LT(std::chrono::steady_clock::now() - given, std::chrono::seconds(9));
    EXPECT_TRUE(log.has("HTTP seed " + seed.base() + "game/" + game.version + " added")) << joined(log.lines());
    EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
    stopAndWait(p, cb);
    freeLoader();
  }
}

// A web seed that answers every request with 404 is told apart in the network status: the server is
// reached and lacks the files. Once it has them the download goes on and the mark goes.
TEST_F(DownloadTest, AWebSeedWithoutTheFilesIsToldInTheNetworkStatus)
{
  Game game(tmp.dir, SMALL_GAME);
  game.install(folder);
  const std::string empty = tmp.path("empty_web");
  std::filesystem::create_directories(empty);
  WebSeed lacking(empty);
  ASSERT_GT(lacking.port, 0);
  makeLoader();
  loader->addHttpSeed(lacking.base().c_str(), 1);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "state " + std::to_string(NYD_STATE_DOWNLOADING))) << joined(cb.events());
  Nyvora2DownloaderNetStatus ns;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((!p->getNetStatus(&ns) || ns.webSeedsRefusing == 0) && std::chrono::steady_clock::now() < until)
    cb.waitFor(cb.events().size() + 1);
  EXPECT_EQ(ns.webSeedsRefusing, 1) << joined(log.lines());
  EXPECT_EQ(ns.downloaded, 0);
  EXPECT_TRUE(log.has("HTTP seed " + lacking.base() + "game/" + game.version + "/ answered with an HTTP error")) << joined(log.lines());
  // The server gets the files (a CDN filled late): it is asked again, the download ends and the mark is gone.
  std::filesystem::create_directories(empty + "/game");
  std::filesystem::create_directory_symlink(game.seed, empty + "/game/" + game.version);
  ASSERT_TRUE(waitEvent(cb, "download done", 60)) << joined(cb.events()) << joined(log.lines());
  ASSERT_TRUE(p->getNetStatus(&ns));
  EXPECT_EQ(ns.webSeedsRefusing, 0);
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  stopAndWait(p, cb);
}

namespace
{
// Every regular file below the folders, with its bytes.
std::map<std::string, std::string> contentsBelow(const std::vector<std::string> &roots)
{
  std::map<std::string, std::string> out;
  for (const std::string &r : roots)
    for (const auto &e : std::filesystem::recursive_directory_iterator(r))
      if (e.is_regular_file() && !e.is_symlink())
      {
        std::ifstream f(e.path(), std::ios::binary);
        out[e.path().string()] = std::string(std::istreambuf_iterator<char>(f), {});
      }
  return out;
}
} // namespace

TEST_F(DownloadTest, LinksLeadingOutOfTheFolderRefuseTheDownload)
{
  const std::vector<std::pair<std::string, int>> files = {{"data/a.bin", 100000}, {"bin/game", 40000}, {"sub/mid/c.bin", 7000}, {"d.bin", 50000}};
  Game game(tmp.dir, files);
  Seeder seeder(game);
  const std::string outside = tmp.path("outside");
  std::filesystem::create_directories(outside);
  std::ofstream(outside + "/a.bin") << "precious a";
  std::ofstream(outside + "/victim") << "precious victim";
  std::ofstream(outside + "/c.bin") << "precious c";
  struct Case
  {
    const char *what;
    std::string link, target; // target "" : beside the install, named after it ("game" + "2")
  };
  const Case cases[] = {
    {"a folder link", "data", outside},
    {"a file link", "bin/game", outside + "/victim"},
    {"a link in the middle of a path", "sub/mid", outside},
    {"a link to a sibling of the game folder", "data", ""},
    {"a link to a file that does not exist yet", "d.bin", outside + "/new.bin"},
  };
  makeLoader();
  loader->addPeer("127.0.0.1", seeder.port);
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string inst = tmp.path("inst" + std::to_string(n++) + "/game"), sibling = inst + "2";
    std::filesystem::create_directories(sibling);
    std::ofstream(sibling + "/a.bin") << "precious sibling";
    game.install(inst);
    std::filesystem::create_directories(std::filesystem::path(inst + "/" + c.link).parent_path());
    ASSERT_EQ(symlink((c.target.empty() ? sibling : c.target).c_str(), (inst + "/" + c.link).c_str()), 0);
    const std::map<std::string, std::string> before = contentsBelow({outside, sibling});
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = static_cast<NydProject *>(loader->registerProject("game", inst.c_str(), &cb));
    LogCapture log;
    p->download();
    ASSERT_TRUE(waitEvent(cb, "terminated")) << ::testing::PrintToString(cb.events());
    EXPECT_TRUE(contains(cb.events(), "error 5")) << ::testing::PrintToString(cb.events());
    EXPECT_EQ(std::string(p->getErrorDesc()), "Link " + inst + "/" + c.link + " leads out of the install folder " + inst);
    EXPECT_EQ(contentsBelow({outside, sibling}), before);
    // Nothing was written inside either: the manifest is all there is.
    std::vector<std::string> inside;
    for (const auto &[path, bytes] : contentsBelow({inst}))
      inside.push_back(path);
    EXPECT_EQ(inside, std::vector<std::string>{inst + "/game.nyp"});
  }

  // A link that stays inside the folder is no reason to refuse.
  const std::string inst = tmp.path("instInside/game");
  game.install(inst);
  std::filesystem::create_directories(inst + "/realdata");
  ASSERT_EQ(symlink("realdata", (inst + "/data").c_str()), 0);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = static_cast<NydProject *>(loader->registerProject("game", inst.c_str(), &cb));
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events());
  EXPECT_EQ(game.sha1sums(inst), game.sha1sums(game.seed + "/game"));
  EXPECT_TRUE(std::filesystem::exists(inst + "/realdata/a.bin"));
  stopAndWait(p, cb);
}

// A game file that shares its inode with a user's file outside the folder is repaired in an inode of its
// own: the user's file keeps its bytes. A complete game file with a name outside (a backup of links) is
// only read; the manifest's time it takes goes to an inode of its own, and the backup keeps its bytes and
// its time.
TEST_F(DownloadTest, HardLinkedGameFilesAreRepairedWithoutWritingTheirOtherNames)
{
  Game game(tmp.dir, SMALL_GAME);
  game.install(folder);
  for (const auto &[name, size] : SMALL_GAME)
    ASSERT_TRUE(NyFs::copyFile(NyPath(game.seed + "/game/" + name), NyPath(folder + "/" + name), true)) << name;
  const std::string outside = tmp.path("outside");
  std::filesystem::create_directories(outside);
  std::ofstream(outside + "/notes.txt") << "twenty bytes of mine";
  ASSERT_EQ(0, unlink((folder + "/a.bin").c_str()));
  ASSERT_EQ(0, link((outside + "/notes.txt").c_str(), (folder + "/a.bin").c_str()));
  ASSERT_EQ(0, link((folder + "/d.bin").c_str(), (outside + "/d.bin").c_str()));
  ASSERT_TRUE(NyFs::setFileTime(NyPath(outside + "/d.bin"), 1580601600)); // the backup's own time, 2020-02-02
  struct stat before;
  ASSERT_EQ(0, stat((folder + "/d.bin").c_str(), &before));
  Seeder seeder(game);
  makeLoader();
  loader->addPeer("127.0.0.1", seeder.port);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events()) << joined(log.lines());
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  EXPECT_EQ(tmp.read("outside/notes.txt"), "twenty bytes of mine");
  EXPECT_TRUE(log.has("File " + folder + "/a.bin had 2 names: it was given an inode of its own")) << joined(log.lines());
  struct stat after, backup;
  ASSERT_EQ(0, stat((folder + "/d.bin").c_str(), &after));
  ASSERT_EQ(0, stat((outside + "/d.bin").c_str(), &backup));
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(backup.st_ino, before.st_ino);
  EXPECT_EQ(backup.st_mtime, 1580601600);
  EXPECT_NE(after.st_mtime, 1580601600);
  EXPECT_EQ(sha1sums(outside, {"d.bin"}), sha1sums(game.seed + "/game", {"d.bin"}));
  stopAndWait(p, cb);
}

// A refused manifest reaches the caller as error 4 with the reason the log has.
TEST_F(DownloadTest, RefusedManifestTellsTheCallerWhy)
{
  NyParserVal info = dict({{"name", str("game")}, {"piece length", num(16384)}, {"pieces", str(std::string(20, 'P'))}});
  info.at("files").assign(NyParserVal::Array{dict({{"length", num(5)}, {"path", strList({"..", "x.bin"})}, {"sha1", str(std::string(20, 'a'))}})});
  const NyParserVal nyp = dict({{"project", str("game")}, {"version", str("1")}, {"nyp_version", num(2)}});
  NyFs::createTree(NyPath(folder));
  ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/game.nyp"), encode(dict({{"info", info}, {"nyp", nyp}}))));
  makeLoader();
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  p->download();
  ASSERT_TRUE(waitEvent(cb, "error 4")) << ::testing::PrintToString(cb.events());
  EXPECT_EQ(std::string(p->getErrorDesc()), "Unsafe file path \"../x.bin\" for file #0: it must stay inside the install folder");
}

// ---- the torrent start, alert handling and resume data piece by piece ----

namespace
{
class DownloadPartsTest : public DownloadTest
{
protected:
  // A download action of a project whose manifest is installed but whose files are not.
  std::unique_ptr<NydProject::Download> makeAction(const std::vector<std::pair<std::string, int>> &files = SMALL_GAME)
  {
    game = std::make_unique<Game>(tmp.dir, files);
    game->install(folder);
    if (!loader)
      makeLoader();
    if (!p || pGeneration != loaderGeneration) // one project per loader and folder, with its callback
    {
      cb = &cbs.emplace_back();
      p = registerGame(*cb);
      pGeneration = loaderGeneration;
    }
    auto d = std::make_unique<NydProject::Download>(*p, loader->storage);
    EXPECT_TRUE(d->init());
    return d;
  }
  static NydAlert alert(int type)
  {
    NydAlert a;
    a.type = type;
    return a;
  }
  // The game's files in the install folder, as a completed download leaves them.
  void placeFiles() const
  {
    std::filesystem::copy(game->seed + "/game", folder, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  // Ends a started torrent the way a stopping action does.
  static void end(NydProject::Download &d)
  {
    d.stopEvent.set();
    d.stopTorrent();
  }

  std::unique_ptr<Game> game;
  RecordingCB *cb = nullptr;
  NydProject *p = nullptr;
  unsigned pGeneration = 0; // the loader generation p belongs to
};
} // namespace

TEST_F(DownloadPartsTest, StopBeforeTheActionRunsAddsNoTorrent)
{
  auto d = makeAction();
  const size_t before = cb->events().size();
  d->stopEvent.set();
  d->action();
  const std::vector<std::string> ev = cb->events();
  EXPECT_EQ(std::vector<std::string>(ev.begin() + (long)before, ev.end()), (std::vector<std::string>{"terminated", "state 0 0"}));
  EXPECT_FALSE(d->torrentHandle.is_valid());
}

TEST_F(DownloadPartsTest, ManifestWithoutVersionFailsInit)
{
  makeLoader();
  Game g(tmp.dir, SMALL_GAME, "");
  g.install(folder);
  RecordingCB &c = cbs.emplace_back();
  NydProject *proj = registerGame(c);
  NydProject::Download d(*proj, loader->storage);
  LogCapture log;
  EXPECT_FALSE(d.init());
  EXPECT_TRUE(log.has("Couldn't get project or version from " + folder + "/game.nyp"));
  EXPECT_EQ(d.name, "Files download");
}

TEST_F(DownloadPartsTest, WebSeedsAtStart)
{
  // The pool hands out free seeds of a tier in random order: what counts is how many, and from where.
  struct Case
  {
    int casual, high;
    size_t count;
    const char *from; // "c": casual seeds, "h": high-band seeds
  } cases[] = {
    {5, 1, 4, "c"},
    {0, 1, 1, "h"},
    {2, 1, 2, "c"},
    {0, 0, 0, "c"},
  };
  for (const Case &c : cases)
  {
    makeLoader();
    for (int i = 0; i < c.casual; i++)
      loader->addHttpSeed(("http://127.0.0.1:9/c" + std::to_string(i)).c_str(), 1);
    for (int i = 0; i < c.high; i++)
      loader->addHighbandHttpSeed(("http://127.0.0.1:9/h" + std::to_string(i)).c_str());
    auto d = makeAction();
    LogCapture log;
    ASSERT_TRUE(d->startTorrent());
    const std::set<std::string> seeds = d->torrentHandle.url_seeds();
    EXPECT_EQ(seeds.size(), c.count) << c.casual << " " << c.high;
    for (const std::string &u : seeds)
      EXPECT_EQ(u.rfind(std::string("http://127.0.0.1:9/") + c.from, 0), 0u) << u;
    if (c.casual == 0 && c.high)
    {
      EXPECT_TRUE(log.has("Highband HTTP seed http://127.0.0.1:9/h0/game/1 added due to lack of casual seeds"));
    }
    end(*d);
    d.reset();
    freeLoader();
  }
}

// The user's limits are the session's: a torrent started while they are set has none of its own, so that
// lifting or raising them reaches it, also when an earlier run's resume file names a limit.
TEST_F(DownloadPartsTest, TheTorrentCarriesNoLimitOfItsOwn)
{
  for (const bool resumeFile : {false, true})
  {
    makeLoader();
    loader->setDownloadLimit(1 << 20);
    loader->setUploadLimit(1 << 19);
    auto d = makeAction();
    if (resumeFile)
    {
      std::vector<char> built;
      NydBitset wanted(game->files.size());
      for (size_t i = 0; i < game->files.size(); i++)
        wanted.set(i, true);
      ASSERT_TRUE(nyd_create_lt_resume(built, NyPath(folder), *d->torrentInfo, d->downloadStorage, wanted, d->stopEvent));
      lt::entry e = lt::bdecode(built);
      e["download_rate_limit"] = 1 << 20;
      e["upload_rate_limit"] = 1 << 19;
      std::vector<uint8_t> data;
      lt::bencode(std::back_inserter(data), e);
      ASSERT_TRUE(NyFs::saveFile(NyPath(resumePath()), data));
    }
    LogCapture log;
    ASSERT_TRUE(d->startTorrent());
    EXPECT_EQ(log.has("Resume data used"), resumeFile);
    EXPECT_LE(d->torrentHandle.download_limit(), 0) << resumeFile;
    EXPECT_LE(d->torrentHandle.upload_limit(), 0) << resumeFile;
    loader->setDownloadLimit(0);
    EXPECT_EQ(loader->getSession()->get_settings().get_int(lt::settings_pack::download_rate_limit), 0);
    end(*d);
    d.reset();
    std::filesystem::remove(resumePath());
    freeLoader();
  }
}

TEST_F(DownloadPartsTest, TrackersLocalFirstGlobalOnFirstTrackerAlert)
{
  makeLoader();
  const char *global[] = {"http://127.0.0.1:9/g/announce"};
  loader->setTrackers(global, 1);
  {
    auto d = makeAction();
    ASSERT_TRUE(d->startTorrent());
    EXPECT_TRUE(d->globalTrackersAdded);
    ASSERT_EQ(d->torrentHandle.trackers().size(), 1u);
    end(*d);
  }
  std::filesystem::remove(resumePath()); // its trackers would come back with it
  const char *local[] = {"http://127.0.0.1:9/l/announce"};
  loader->setLocalTrackers(local, 1);
  auto d = makeAction();
  LogCapture log;
  ASSERT_TRUE(d->startTorrent());
  EXPECT_FALSE(d->globalTrackersAdded);
  std::vector<lt::announce_entry> tr = d->torrentHandle.trackers();
  ASSERT_EQ(tr.size(), 1u);
  EXPECT_EQ(tr[0].url, local[0]);
  EXPECT_TRUE(log.has("Using local tracker http://127.0.0.1:9/l/announce"));
  for (int type : {lt::tracker_error_alert::alert_type, lt::tracker_reply_alert::alert_type, lt::tracker_warning_alert::alert_type})
  {
    NydAlert a = alert(type);
    d->onLtAlert(&a);
  }
  EXPECT_TRUE(d->globalTrackersAdded);
  EXPECT_EQ(d->torrentHandle.trackers().size(), 2u);
  int usedGlobal = 0;
  for (const std::string &l : log.lines())
    usedGlobal += l == "Using global tracker http://127.0.0.1:9/g/announce";
  EXPECT_EQ(usedGlobal, 1);
  end(*d);
}

TEST_F(DownloadPartsTest, FileErrorsStopTheAction)
{
  // Each kind of error goes with the path to the window: the errno decides the text there, not a later look
  // at the disk.
  struct Case
  {
    int err;
    int code;
  } cases[] = {{ENOSPC, NYD_ERR_SPACE}, {EIO, NYD_ERR_DISK}, {EACCES, NYD_ERR_DISK}, {EISDIR, NYD_ERR_DISK}, {EMFILE, NYD_ERR_DISK},
    {ENFILE, NYD_ERR_DISK}, {ENOENT, NYD_ERR_DISK}, {ENOTCONN, NYD_ERR_DISK}, {EDQUOT, NYD_ERR_DISK}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(strerror(c.err));
    auto d = makeAction();
    NydAlert a = alert(lt::file_error_alert::alert_type);
    a.error = lt::error_code(c.err, boost::system::system_category());
    a.fileName = folder + "/a.bin";
    d->onLtAlert(&a);
    EXPECT_TRUE(d->stopEvent.check());
    EXPECT_TRUE(d->resumeDataEvent.check());
    EXPECT_TRUE(d->torrentPausedEvent.check());
    EXPECT_EQ(cb->events().back(), "error " + std::to_string(c.code));
    EXPECT_EQ(std::string(p->getErrorDesc()), folder + "/a.bin");
    EXPECT_EQ(p->getErrorErrno(), c.err);
    // A file gone or unreadable drops the resume data; a full disk leaves what was verified.
    EXPECT_EQ(d->resumeDropped, c.err != ENOSPC);
    // Once stopping, other alerts are skipped.
    LogCapture log;
    NydAlert resumed = alert(lt::torrent_resumed_alert::alert_type);
    d->onLtAlert(&resumed);
    EXPECT_TRUE(log.has("LT message skipped due to action stop"));
    EXPECT_FALSE(d->torrentResumedEvent.check());
    freeLoader();
  }
}

// On a full disk libtorrent may first report a failed read (the mapped file needs a page for a part not
// written yet) instead of the write's ENOSPC: still the full disk, with the folder in the text.
// A game folder that cannot be written when downloading starts ends the run with the access error naming
// that folder; no downloading state follows it to cover the error.
TEST_F(DownloadPartsTest, AFolderThatCannotBeWrittenEndsTheRunAtItsError)
{
  const SmallDisk disk(tmp.path("ro"), "1m");
  if (!disk.mounted)
    GTEST_SKIP() << "no tmpfs mount here";
  const std::string &mnt = disk.path;
  folder = mnt + "/game";
  auto d = makeAction();
  ASSERT_TRUE(d->startTorrent());
  // read-only even to root, as a folder of another account is to the user
  if (mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") != 0)
  {
    end(*d);
    GTEST_SKIP() << "the folder cannot be made read-only here: " << strerror(errno);
  }
  const size_t mark = cb->events().size();
  NydAlert a = alert(lt::state_changed_alert::alert_type);
  a.newState = 3; // downloading, after checking the files
  a.prevState = 1;
  d->onLtAlert(&a);
  const std::vector<std::string> ev = cb->events();
  const std::vector<std::string> after(ev.begin() + (long)mark, ev.end());
  EXPECT_TRUE(contains(after, "error " + std::to_string(NYD_ERR_ACCESS))) << ::testing::PrintToString(after);
  EXPECT_FALSE(std::any_of(after.begin(), after.end(), [](const std::string &e) { return e.rfind("state 4 ", 0) == 0; }))
    << ::testing::PrintToString(after);
  EXPECT_EQ(after.back(), "error " + std::to_string(NYD_ERR_ACCESS)) << ::testing::PrintToString(after);
  EXPECT_EQ(std::string(p->getErrorDesc()), folder);
  EXPECT_EQ(p->getErrorErrno(), EROFS); // a read-only disk, not the user's rights
  EXPECT_TRUE(d->stopEvent.check());
  // What the torrent still reports on its way out (its pause, another state) replaces nothing.
  NydAlert paused = alert(lt::torrent_paused_alert::alert_type);
  d->onLtAlert(&paused);
  NydAlert again = a;
  d->onLtAlert(&again);
  p->onState(NYD_STATE_DOWNLOADING, false);
  EXPECT_EQ(cb->events().back(), "error " + std::to_string(NYD_ERR_ACCESS)) << ::testing::PrintToString(cb->events());
  mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT, "size=1m");
  end(*d);
}

// A folder inside the game folder that may not be written is named as that folder, with the cause of its
// check; the game folder itself is fine.
TEST_F(DownloadPartsTest, AFolderInsideTheGameFolderIsNamedWithItsCause)
{
  struct Case
  {
    const char *what;
    bool readOnlyDisk; // else access rights that forbid writing
    int err;
  };
  const Case cases[] = {{"a read-only disk mounted there", true, EROFS}, {"access rights that forbid writing", false, EACCES}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    auto d = makeAction();
    const std::string sub = folder + "/sub"; // the folder of sub/b.bin
    std::filesystem::create_directories(sub);
    if (c.readOnlyDisk && mount("tmpfs", sub.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
    {
      std::cout << "[ SKIPPED ROW ] " << c.what << ": no tmpfs mount here" << std::endl;
      continue;
    }
    if (!c.readOnlyDisk && geteuid() == 0)
    {
      std::cout << "[ SKIPPED ROW ] " << c.what << ": root writes into a folder of mode 0555" << std::endl;
      continue;
    }
    if (!c.readOnlyDisk)
    {
      ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
    }
    NyPath at;
    int err = 0;
    EXPECT_FALSE(d->checkWritableTree(&at, &err));
    if (c.readOnlyDisk)
      umount2(sub.c_str(), MNT_DETACH);
    else
      chmod(sub.c_str(), 0755);
    EXPECT_EQ(at.str(), sub); // that folder, not the game folder
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(d->checkWritableTree());
  }
}

// libtorrent stops a torrent on its own: its error, or a pause nobody asked for (when memory or threads run
// short it does both). The run ends at an error that carries the cause, instead of waiting for good.
TEST_F(DownloadPartsTest, ATorrentThatLibtorrentStopsEndsTheRunAtItsCause)
{
  struct Case
  {
    const char *what;
    int type;
    lt::error_code ec;
    std::string file;
    int code, err;
  };
  const std::string file = folder + "/a.bin";
  const Case cases[] = {
    {"an error without memory", lt::torrent_error_alert::alert_type, lt::error_code(ENOMEM, boost::system::generic_category()), "",
      NYD_ERR_UNKNOWN, ENOMEM},
    {"an error on a file", lt::torrent_error_alert::alert_type, lt::error_code(EIO, boost::system::system_category()), file, NYD_ERR_DISK,
      EIO},
    {"a full disk", lt::torrent_error_alert::alert_type, lt::error_code(ENOSPC, boost::system::system_category()), file, NYD_ERR_SPACE,
      ENOSPC},
    {"an error of libtorrent's own kind", lt::torrent_error_alert::alert_type, lt::errors::file_too_short, file, NYD_ERR_DISK, 0},
    {"a pause nobody asked for", lt::torrent_paused_alert::alert_type, lt::error_code(), "", NYD_ERR_UNKNOWN, 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    auto d = makeAction();
    NydAlert a = alert(c.type);
    a.error = c.ec;
    a.fileName = c.file;
    d->onLtAlert(&a);
    EXPECT_TRUE(d->stopEvent.check());
    EXPECT_TRUE(d->torrentPausedEvent.check());
    const std::vector<std::string> ev = cb->events();
    EXPECT_EQ(ev.back(), "error " + std::to_string(c.code)) << ::testing::PrintToString(ev);
    EXPECT_FALSE(contains(ev, "paused"));
    EXPECT_EQ(std::string(p->getErrorDesc()), c.file.empty() ? folder : c.file);
    EXPECT_EQ(p->getErrorErrno(), c.err);
    p->clearError();
    freeLoader();
  }
  // A pause of ours is told as a pause.
  auto d = makeAction();
  d->pauseAsked = true;
  NydAlert a = alert(lt::torrent_paused_alert::alert_type);
  d->onLtAlert(&a);
  EXPECT_EQ(cb->events().back(), "paused");
  EXPECT_FALSE(d->stopEvent.check());
  EXPECT_FALSE(d->pauseAsked);
}

TEST_F(DownloadPartsTest, ReadErrorOnAFullDiskIsReportedAsFull)
{
  const SmallDisk disk(tmp.path("full"), "256k");
  if (!disk.mounted)
    GTEST_SKIP() << "no tmpfs mount here";
  const std::string &mnt = disk.path;
  folder = mnt + "/game";
  auto d = makeAction({{"a.bin", 1000}});
  {
    std::ofstream fill(mnt + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), (std::streamsize)block.size()) && fill.flush())
      ;
  }
  NydAlert a = alert(lt::file_error_alert::alert_type);
  a.error = lt::error_code(EIO, boost::system::system_category());
  d->onLtAlert(&a); // no file name: the folder stands in the text
  EXPECT_EQ(cb->events().back(), "error " + std::to_string(NYD_ERR_SPACE));
  EXPECT_EQ(std::string(p->getErrorDesc()), folder);
  EXPECT_EQ(p->getErrorErrno(), ENOSPC); // the full disk, not the read that met it
  freeLoader();
}

TEST_F(DownloadPartsTest, StateChanges)
{
  auto d = makeAction();
  placeFiles();
  auto tail = [&](size_t from) {
    const std::vector<std::string> ev = cb->events();
    return std::vector<std::string>(ev.begin() + (long)from, ev.end());
  };
  auto change = [&](int s, int prev) {
    NydAlert a = alert(lt::state_changed_alert::alert_type);
    a.newState = s;
    a.prevState = prev;
    d->onLtAlert(&a);
  };
  size_t mark = cb->events().size();
  change(1, 7);
  change(7, 1);
  change(2, 7);
  EXPECT_EQ(tail(mark), (std::vector<std::string>{"state 1 0", "state 2 1", "state 4 2"}));

  // Straight from downloading to seeding: handled as finished first, with its final steps at
  // once (nothing was written in this run), the seeding report itself adds nothing.
  mark = cb->events().size();
  LogCapture log;
  change(5, 3);
  EXPECT_TRUE(log.has("Torrent become seeding before finished"));
  EXPECT_TRUE(log.has("Download complete, doing final steps"));
  EXPECT_EQ(tail(mark), (std::vector<std::string>{"progress 100", "progress 100", "download done", "state 6 4", "state 5 6"}));
  // A second finished state is ignored entirely.
  mark = cb->events().size();
  change(4, 3);
  EXPECT_TRUE(tail(mark).empty());
  change(5, 4);
  EXPECT_EQ(tail(mark), (std::vector<std::string>{"state 6 5"}));
  for (const NydNyp::File &f : p->manifest.files)
    EXPECT_EQ(f.status, 1);

  // Seed mode: only finished and seeding count, and no final steps run.
  auto s = makeAction();
  s->seedMode = true;
  mark = cb->events().size();
  log.clear();
  NydAlert a = alert(lt::state_changed_alert::alert_type);
  a.newState = 1;
  s->onLtAlert(&a);
  a.newState = 4;
  a.prevState = 1;
  s->onLtAlert(&a);
  EXPECT_EQ(tail(mark), (std::vector<std::string>{"state 5 6", "state 6 5"}));
  EXPECT_FALSE(log.has("Download complete, doing final steps"));
  // In seed mode a completed file is not counted; after a rejected resume it is.
  NydAlert fc = alert(lt::file_completed_alert::alert_type);
  fc.fileIndex = 0;
  s->onLtAlert(&fc);
  EXPECT_EQ(s->checkedFiles, 0u);
  NydAlert rej = alert(lt::fastresume_rejected_alert::alert_type);
  rej.error = lt::errors::make_error_code(lt::errors::mismatching_info_hash);
  s->onLtAlert(&rej);
  EXPECT_FALSE(s->seedMode);
  s->onLtAlert(&fc);
  EXPECT_EQ(s->checkedFiles, 1u);
  s->onLtAlert(&fc);
  EXPECT_EQ(s->filesDoneAgain, 1u);
  // Counted, never a line a file: the log gives the counts.
  s->logCompletionCounts();
  EXPECT_FALSE(log.has("File a.bin checked"));
  EXPECT_FALSE(log.has("File a.bin already done"));
  EXPECT_TRUE(log.has("1 files found complete by the check"));
  EXPECT_TRUE(log.has("1 files reported complete were done already"));
}

TEST_F(DownloadPartsTest, FilesStillToDownload)
{
  auto d = makeAction();
  ASSERT_TRUE(d->startTorrent());
  LogCapture log;
  NydStrings *list = d->getBrokenFiles();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->strings, (std::vector<std::string>{"a.bin", "sub/b.bin", "c.bin", "d.bin"}));
  list->free();
  for (const NydNyp::File &f : p->manifest.files)
    EXPECT_EQ(f.status, 3);
  EXPECT_TRUE(log.has("Update file sub/b.bin"));
  EXPECT_TRUE(log.has("Total 4 files to update"));
  d->stopEvent.set();
  EXPECT_EQ(d->getBrokenFiles(), nullptr);
  end(*d);
}

TEST_F(DownloadPartsTest, PackPriorities)
{
  makeLoader();
  game = std::make_unique<Game>(tmp.dir, std::vector<std::pair<std::string, int>>{{"a.bin", 1000}, {"maps/m.bin", 2000}, {"maps/n.bin", 3000}},
    "1", std::map<std::string, std::vector<std::string>>{{"pack_maps", {"maps/*"}}});
  game->install(folder);
  cb = &cbs.emplace_back();
  p = registerGame(*cb);
  pGeneration = loaderGeneration;
  p->enablePack("maps");
  auto d = std::make_unique<NydProject::Download>(*p, loader->storage);
  ASSERT_TRUE(d->init());
  ASSERT_TRUE(d->startTorrent());
  auto prioOf = [&](const std::string &path) {
    for (int i = 0; i < d->downloadStorage.num_files(); i++)
      if (d->downloadStorage.file_path(lt::file_index_t(i)) == path)
        return int(uint8_t(d->torrentHandle.file_priority(lt::file_index_t(i))));
    return -1;
  };
  LogCapture log;
  d->onPackPriorityChanged("MAPS", 200);
  EXPECT_TRUE(log.has("Setting priority 7 for pack MAPS..."));
  EXPECT_TRUE(log.has("File game/maps/m.bin priority set to 7"));
  // libtorrent takes new priorities on its disk thread: wait until they show.
  for (int i = 0; i < 100 && prioOf("game/maps/n.bin") != 7; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(prioOf("game/maps/m.bin"), 7);
  EXPECT_EQ(prioOf("game/maps/n.bin"), 7);
  EXPECT_EQ(prioOf("game/a.bin"), 1);
  d->onPackPriorityChanged("-", 3);
  for (int i = 0; i < 100 && prioOf("game/a.bin") != 3; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(prioOf("game/a.bin"), 3);
  // A project of pack files only leaves the pseudo-pack of the rest alone.
  p->downloadOnlyPackFiles();
  log.clear();
  d->onPackPriorityChanged("-", 5);
  EXPECT_TRUE(log.lines().empty());
  end(*d);
  // Once stopped, nothing is applied.
  log.clear();
  d->onPackPriorityChanged("maps", 1);
  EXPECT_TRUE(log.lines().empty());
}

// A pack asked for during the download is written from then on: its file that shares its data with a
// name outside the folder gets an inode of its own first, and the outside name keeps its bytes.
TEST_F(DownloadPartsTest, APackAskedForLaterGivesItsLinkedFileAnInodeOfItsOwn)
{
  makeLoader();
  game = std::make_unique<Game>(tmp.dir, std::vector<std::pair<std::string, int>>{{"a.bin", 1000}, {"maps/m.bin", 2000}}, "1",
    std::map<std::string, std::vector<std::string>>{{"pack_maps", {"maps/*"}}});
  game->install(folder);
  const std::string mine = folder + "/maps/m.bin", outside = tmp.path("users-copy.bin");
  std::filesystem::create_directories(folder + "/maps");
  std::filesystem::copy_file(game->seed + "/game/maps/m.bin", mine);
  ASSERT_EQ(link(mine.c_str(), outside.c_str()), 0) << strerror(errno);
  auto readAll = [](const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string bytes = readAll(outside);
  cb = &cbs.emplace_back();
  p = registerGame(*cb);
  pGeneration = loaderGeneration;
  auto d = std::make_unique<NydProject::Download>(*p, loader->storage);
  ASSERT_TRUE(d->init());
  // The disk layer gives the inode when libtorrent takes the new priority, on its own thread.
  std::promise<void> owned;
  const std::string ownLine = "File " + mine + " had 2 names: it was given an inode of its own";
  LogHook log([&](const std::string &line) {
    if (line == ownLine)
      owned.set_value();
  });
  ASSERT_TRUE(d->startTorrent());
  struct stat st;
  ASSERT_EQ(lstat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u) << "a file of a pack not asked for is only read";
  d->onPackPriorityChanged("maps", 4);
  EXPECT_EQ(owned.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready) << joined(log.lines());
  ASSERT_EQ(lstat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(readAll(mine), bytes);
  ASSERT_EQ(lstat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(readAll(outside), bytes);
  EXPECT_FALSE(d->stopEvent.check());
  end(*d);
}

TEST_F(DownloadPartsTest, PackBatchesAndTheFinalFlush)
{
  makeLoader();
  game = std::make_unique<Game>(tmp.dir, std::vector<std::pair<std::string, int>>{{"a.bin", 1000}, {"maps/m.bin", 2000}, {"voices/v.bin", 3000}},
    "3", std::map<std::string, std::vector<std::string>>{{"pack_maps", {"maps/*"}}, {"pack_voices", {"voices/*"}}});
  game->install(folder);
  cb = &cbs.emplace_back();
  p = registerGame(*cb);
  pGeneration = loaderGeneration;
  const std::string packs = tmp.path("packs");
  std::filesystem::create_directories(packs);
  p->setPacksFolder(packs.c_str());
  p->enablePack("maps");
  p->enablePack("voices");
  auto d = std::make_unique<NydProject::Download>(*p, loader->storage);
  ASSERT_TRUE(d->init());
  placeFiles();
  auto tail = [&](size_t from) {
    const std::vector<std::string> ev = cb->events();
    return std::vector<std::string>(ev.begin() + (long)from, ev.end());
  };
  // A flush seen with one pack pending and one found complete meanwhile: the first gets its
  // steps and its report, the second waits for a flush of its own.
  LogCapture log;
  d->pendingPacks = {"MAPS"};
  d->deferredPacks = {"voices"};
  size_t mark = cb->events().size();
  d->cacheFlushedAction();
  EXPECT_EQ(tail(mark), (std::vector<std::string>{"pack MAPS"}));
  EXPECT_EQ(tmp.read("packs/MAPS.ver"), "3");
  EXPECT_TRUE(log.has("1 packs was marked as done: MAPS"));
  EXPECT_TRUE(log.has("1 packs was done during cache flush: voices"));
  EXPECT_TRUE(log.has("Need to flush cache due to pack complete during previous cache flush"));
  EXPECT_EQ(d->pendingPacks, NyStrISet{"voices"});
  EXPECT_TRUE(d->deferredPacks.empty());
  // The torrent's final flush takes every pending and deferred pack; their reports follow Seeding.
  d->finalStepsPending = true;
  d->deferredPacks = {"-"};
  mark = cb->events().size();
  d->cacheFlushedAction();
  const std::vector<std::string> ev = tail(mark);
  ASSERT_EQ(ev.size(), 5u) << ::testing::PrintToString(ev);
  EXPECT_EQ(ev[0], "progress 100");
  EXPECT_EQ(ev[1], "download done");
  EXPECT_EQ(ev[2].rfind("state 6 ", 0), 0u);
  EXPECT_EQ(ev[3], "pack -");
  EXPECT_EQ(ev[4], "pack voices");
  EXPECT_FALSE(d->finalStepsPending);
  EXPECT_EQ(d->completedPacks, (NyStrISet{"-", "MAPS", "voices"}));
  EXPECT_FALSE(std::filesystem::exists(packs + "/-.ver"));
  EXPECT_EQ(tmp.read("packs/voices.ver"), "3");
  for (const NydNyp::File &f : p->manifest.files)
    EXPECT_EQ(f.status, 1);
}

TEST_F(DownloadPartsTest, WaitLtAlertTimesOut)
{
  auto d = makeAction();
  NyEvent ev;
  ev.set();
  EXPECT_TRUE(d->waitLtAlert(ev, 0)); // set at once: true before any time has passed
  ev.reset();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(d->waitLtAlert(ev, 0));
  EXPECT_FALSE(d->waitLtAlert(ev, 150));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
}

TEST_F(DownloadPartsTest, BalancerSpeedsAreCappedByTheDownloadLimit)
{
  auto d = makeAction();
  struct Case
  {
    unsigned minimum, good, limit, expectMin, expectGood;
  } cases[] = {{500000, 900000, 300000, 300000, 300000}, {500000, 900000, 0, 500000, 900000}, {500000, 900000, 700000, 500000, 700000}};
  for (const Case &c : cases)
  {
    loader->setBalancerSpeeds(c.minimum, c.good);
    loader->setDownloadLimit(c.limit);
    EXPECT_EQ(d->getBalancerMinSpeed(), c.expectMin);
    EXPECT_EQ(d->getBalancerDesiredSpeed(), c.expectGood);
  }
}

TEST_F(DownloadPartsTest, ResumeFileChecks)
{
  auto d = makeAction();
  auto resumeOf = [&](const std::string &body) {
    tmp.write("inst/game/game.nyp.resume", body);
    std::vector<char> out;
    const bool ok = d->getResumeInfo(out);
    return std::make_pair(ok, std::string(out.begin(), out.end()));
  };
  struct Case
  {
    std::string body;
    bool ok;
    std::string out, logLine;
  } cases[] = {
    {"", true, "de", ""},
    {"d4:abc", true, "de", ""},
    {"d13:file_priorityli1ei1ee12:mapped_filesl10:game/a.binee", false, "", "Wrong resume: file priority and path arrays size mismatch"},
    {"d13:file_priorityli0ee12:mapped_filesl10:game/a.binee", false, "", "File a.bin resume info priority mismatch (download vs skip in resume)"},
    {"d13:file_priorityli1ee12:mapped_filesl10:game/x.binee", true, "d13:file_priorityli1ee12:mapped_filesl10:game/x.binee", ""},
    {"d12:mapped_filesl10:game/a.binee", true, "d12:mapped_filesl10:game/a.binee", ""},
    {"d13:file_priorityl1:xe12:mapped_filesl10:game/a.binee", false, "", ""},
    {"d9:save_path4:/etce", true, "d9:save_path" + std::to_string(folder.size()) + ":" + folder + "e", ""},
  };
  for (const Case &c : cases)
  {
    LogCapture log;
    const auto [ok, out] = resumeOf(c.body);
    EXPECT_EQ(ok, c.ok) << c.body;
    if (c.ok)
    {
      EXPECT_EQ(out, c.out) << c.body;
    }
    if (!c.logLine.empty())
    {
      EXPECT_TRUE(log.has(c.logLine)) << c.body;
    }
  }
  std::filesystem::remove(resumePath());
  std::vector<char> out;
  EXPECT_FALSE(d->getResumeInfo(out)); // no file: no resume data, and nothing logged
}

TEST_F(DownloadPartsTest, ResumeLeftByARunningTorrentIsCheckedAgain)
{
  auto d = makeAction({{"a.bin", 3 * PIECE}, {"b.bin", 100}});
  // Every file present, with the pieces claimed; then piece 1 changes behind libtorrent's back.
  makeFiles(tmp.path("inst"), game->files, "game");
  std::vector<char> built;
  NydBitset wanted(2);
  wanted.set(0, true);
  wanted.set(1, true);
  ASSERT_TRUE(nyd_create_lt_resume(built, NyPath(folder), *d->torrentInfo, d->downloadStorage, wanted, d->stopEvent));
  lt::entry e = lt::bdecode(built);
  e[NYD_RESUME_RUNNING_KEY] = 1;
  std::vector<uint8_t> marked;
  lt::bencode(std::back_inserter(marked), e);
  ASSERT_TRUE(NyFs::saveFile(NyPath(resumePath()), marked));
  {
    std::fstream f(folder + "/a.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(PIECE + 5);
    f.put('!');
  }
  LogCapture log;
  std::vector<char> out;
  ASSERT_TRUE(d->getResumeInfo(out));
  const lt::entry got = lt::bdecode(out);
  EXPECT_EQ(got.find_key(NYD_RESUME_RUNNING_KEY), nullptr);
  EXPECT_EQ(got["pieces"].string(), std::string("\3\0\3\3", 4));
  EXPECT_TRUE(log.has("Resume info left by an unclean stop: 4 claimed pieces checked again, 1 bad"));
}

// The index maps built with the storage, and the resume data's priorities, against counting padding
// files one by one, on layouts with and without padding between the files.
TEST_F(DownloadPartsTest, IndexMapsAgreeWithCountingOnEveryLayout)
{
  std::vector<std::pair<std::string, int>> many;
  for (int i = 0; i < 150; i++)
    many.emplace_back("many/f" + std::to_string(i) + ".bin", i % 7 == 0 ? PIECE : 1 + (i * 977) % (3 * PIECE));
  const struct Layout
  {
    const char *what;
    std::vector<std::pair<std::string, int>> files;
  } layouts[] = {
    {"one file", {{"a.bin", 5}}},
    {"whole pieces, no padding", {{"a.bin", PIECE}, {"b.bin", 2 * PIECE}, {"c.bin", PIECE}}},
    {"padding after each", {{"a.bin", 100}, {"b.bin", PIECE + 1}, {"c.bin", 7}}},
    {"one-byte files between whole pieces", {{"a.bin", 1}, {"b.bin", PIECE}, {"c.bin", 1}, {"d.bin", 2 * PIECE}, {"e.bin", 1}}},
    {"many files", many},
  };
  for (const Layout &l : layouts)
  {
    SCOPED_TRACE(l.what);
    auto d = makeAction(l.files);
    const lt::file_storage &fs = d->downloadStorage;
    const int n = fs.num_files();
    ASSERT_EQ(p->manifest.files.size(), l.files.size());
    std::vector<int> nonPad; // the counting form of manifest -> storage
    for (int i = 0; i <= n; i++)
    {
      unsigned counted = 0;
      for (int j = 0; j < i; j++)
        counted += fs.pad_file_at(lt::file_index_t(j)) ? 0 : 1;
      EXPECT_EQ(d->storageIdxToNypIdx(i), counted) << i;
      EXPECT_EQ(storage_idx_to_nyp_idx(i, fs), counted) << i;
      if (i < n && !fs.pad_file_at(lt::file_index_t(i)))
        nonPad.push_back(i);
    }
    ASSERT_EQ(nonPad.size(), l.files.size());
    for (size_t k = 1; k < nonPad.size(); k++)
      EXPECT_EQ(d->nypIdxToStorageIdx(k), nonPad[k]) << k;
    for (size_t k = 0; k < nonPad.size(); k++)
      EXPECT_EQ(fs.file_path(lt::file_index_t(nonPad[k])), "game/" + l.files[k].first) << k;
    // Every third file unwanted: each storage file's priority follows its own manifest file.
    NydBitset wanted(l.files.size());
    for (size_t k = 0; k < l.files.size(); k++)
      wanted.set(k, k % 3 != 1);
    lt::entry e;
    ASSERT_TRUE(nyd_create_lt_resume_entry(e, NyPath(folder), *d->torrentInfo, fs, wanted, NydBitset(), d->stopEvent));
    const lt::entry::list_type &prio = e["file_priority"].list();
    ASSERT_EQ((int)prio.size(), n);
    for (int i = 0; i < n; i++)
      EXPECT_EQ(prio[(size_t)i].integer(), !fs.pad_file_at(lt::file_index_t(i)) && wanted[storage_idx_to_nyp_idx(i, fs)] ? 1 : 0) << i;
  }
}

TEST_F(DownloadPartsTest, BuiltResumeDictionary)
{
  auto d = makeAction({{"a.bin", 40000}, {"b.bin", 100}, {"c.bin", 20000}});
  // a.bin complete, c.bin shorter than it should be, b.bin missing.
  makeFiles(tmp.path("inst"), {{"a.bin", 40000}}, "game");
  makeFiles(tmp.path("inst"), {{"c.bin", 1000}}, "game");
  NydBitset wanted(3);
  wanted.set(0, true);
  wanted.set(2, true);
  lt::entry e;
  ASSERT_TRUE(nyd_create_lt_resume_entry(e, NyPath(folder), *d->torrentInfo, d->downloadStorage, wanted, NydBitset(), d->stopEvent));
  const lt::file_storage &fs = d->downloadStorage;
  const int n = fs.num_files();
  EXPECT_EQ((int)e["mapped_files"].list().size(), n);
  EXPECT_EQ((int)e["file sizes"].list().size(), n);
  EXPECT_EQ(e["blocks per piece"].integer(), 1);
  EXPECT_EQ(e["info-hash"].string(), d->torrentInfo->info_hashes().v1.to_string());
  EXPECT_EQ(e["max_connections"].integer(), 2147483647);
  EXPECT_EQ(e["libtorrent-version"].string(), "1.1.13.0");
  std::vector<int64_t> prio;
  for (const lt::entry &x : e["file_priority"].list())
    prio.push_back(x.integer());
  std::vector<int64_t> expectPrio;
  for (int i = 0; i < n; i++)
  {
    const bool pad = fs.pad_file_at(lt::file_index_t(i));
    expectPrio.push_back(!pad && wanted[storage_idx_to_nyp_idx(i, fs)] ? 1 : 0);
    if (pad)
    {
      EXPECT_EQ(e["file sizes"].list()[(size_t)i].list()[0].integer(), fs.file_size(lt::file_index_t(i)));
    }
  }
  EXPECT_EQ(prio, expectPrio);
  // Pieces of a.bin (0..2) and of c.bin up to its last byte on disk.
  int cIdx = -1;
  for (int i = 0; i < n; i++)
    if (fs.file_path(lt::file_index_t(i)) == "game/c.bin")
      cIdx = i;
  ASSERT_GE(cIdx, 0);
  const int cFirst = static_cast<int>(fs.map_file(lt::file_index_t(cIdx), 0, 1).piece);
  const int cLast = static_cast<int>(fs.map_file(lt::file_index_t(cIdx), 19999, 1).piece);
  const std::string pieces = e["pieces"].string();
  ASSERT_EQ((int)pieces.size(), d->torrentInfo->num_pieces());
  EXPECT_EQ(pieces[0], 3);
  EXPECT_EQ(pieces[2], 3);
  EXPECT_EQ(pieces[(size_t)cFirst], 3);
  EXPECT_EQ(pieces[(size_t)cLast], 0); // c.bin's second piece is not on disk
  EXPECT_NE(cFirst, cLast);

  struct Size
  {
    int pieceLength, blocks;
  } sizes[] = {{8192, 1}, {16384, 1}, {4 << 20, 256}};
  for (const Size &s : sizes)
  {
    lt::file_storage one;
    one.add_file("game/x.bin", 10);
    lt::create_torrent ct(one, s.pieceLength);
    ct.set_hash(lt::piece_index_t(0), lt::sha1_hash(std::string(20, 'x').data()));
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), ct.generate());
    lt::torrent_info ti(buf, lt::from_span);
    lt::entry r;
    ASSERT_TRUE(nyd_create_lt_resume_entry(r, NyPath(folder), ti, ti.files(), NydBitset(1), NydBitset(), d->stopEvent));
    EXPECT_EQ(r["blocks per piece"].integer(), s.blocks) << s.pieceLength;
  }
  NyEvent stop;
  stop.set();
  EXPECT_FALSE(nyd_create_lt_resume_entry(e, NyPath(folder), *d->torrentInfo, d->downloadStorage, wanted, NydBitset(), stop));
}

// What stands at each name, as the built dictionary counts it: a file inside, or a link to one inside, by its
// size and time; nothing, a folder, a pipe or a link out as not there ([0, 0], no piece present). The names
// not there are told in one line with the first of them, not a line each.
TEST_F(DownloadPartsTest, BuiltResumeDictionaryCountsOnlyFilesInside)
{
  auto d = makeAction({{"a.bin", 100}, {"b.bin", 100}, {"c.bin", 100}, {"d.bin", 100}, {"e.bin", 100}, {"f.bin", 100}, {"g.bin", 100}});
  makeFiles(tmp.path("inst"), {{"a.bin", 100}}, "game");
  makeFiles(tmp.path("elsewhere"), {{"e.bin", 100}}, "x");
  ASSERT_EQ(symlink("a.bin", (folder + "/b.bin").c_str()), 0);
  ASSERT_EQ(mkdir((folder + "/c.bin").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((folder + "/d.bin").c_str(), 0600), 0);
  ASSERT_EQ(symlink(tmp.path("elsewhere/x/e.bin").c_str(), (folder + "/e.bin").c_str()), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (folder + "/a.bin").c_str(), std::array<timespec, 2>{timespec{0, UTIME_OMIT}, timespec{1500000000, 0}}.data(), 0), 0);
  const lt::file_storage &fs = d->downloadStorage;
  NydBitset wanted(7);
  for (size_t i = 0; i < 7; i++)
    wanted.set(i, true);
  LogCapture log;
  lt::entry e;
  ASSERT_TRUE(nyd_create_lt_resume_entry(e, NyPath(folder), *d->torrentInfo, fs, wanted, NydBitset(), d->stopEvent));
  std::map<std::string, std::pair<int64_t, int64_t>> sizes;
  std::vector<std::string> absent;
  for (int i = 0; i < fs.num_files(); i++)
  {
    if (fs.pad_file_at(lt::file_index_t(i)))
      continue;
    const lt::entry::list_type &pair = e["file sizes"].list()[(size_t)i].list();
    const std::string name = fs.file_path(lt::file_index_t(i)).substr(5);
    sizes[name] = {pair[0].integer(), pair[1].integer()};
    if (pair[0].integer() == 0)
      absent.push_back(folder + "/" + name);
  }
  const std::pair<int64_t, int64_t> none{0, 0}, present{100, 1500000000};
  EXPECT_EQ(sizes["a.bin"], present);
  EXPECT_EQ(sizes["b.bin"], present);
  for (const char *name : {"c.bin", "d.bin", "e.bin", "f.bin", "g.bin"})
    EXPECT_EQ(sizes[name], none) << name;
  ASSERT_EQ(absent.size(), 5u);
  EXPECT_TRUE(log.has("Couldn't get stat for 5 files: " + absent[0] + ", " + absent[1] + ", " + absent[2] + ", ..."));
  for (const std::string &l : log.lines())
    EXPECT_EQ(l.rfind("Couldn't get stat for file", 0), std::string::npos) << l;
  // Only the pieces of the two present names count as there.
  const std::string pieces = e["pieces"].string();
  for (int i = 0; i < fs.num_files(); i++)
  {
    const lt::file_index_t fi(i);
    if (fs.pad_file_at(fi))
      continue;
    const bool there = sizes[fs.file_path(fi).substr(5)].first > 0;
    const int piece = static_cast<int>(fs.map_file(fi, 0, 1).piece);
    if (there)
    {
      EXPECT_EQ(pieces[(size_t)piece], 3) << fs.file_path(fi);
    }
  }

  // One name not there is named alone.
  NyFs::removeFile(NyPath(folder + "/b.bin"));
  makeFiles(tmp.path("inst"), {{"b.bin", 100}, {"f.bin", 100}, {"g.bin", 100}}, "game");
  for (const char *name : {"c.bin", "d.bin", "e.bin"})
    std::filesystem::remove(folder + "/" + name);
  makeFiles(tmp.path("inst"), {{"c.bin", 100}, {"d.bin", 100}}, "game");
  log.clear();
  ASSERT_TRUE(nyd_create_lt_resume_entry(e, NyPath(folder), *d->torrentInfo, fs, wanted, NydBitset(), d->stopEvent));
  EXPECT_TRUE(log.has("Couldn't get stat for 1 files: " + folder + "/e.bin"));
}

TEST_F(DownloadPartsTest, ResumeDataSavedOnlyWhileSomeoneWaits)
{
  auto d = makeAction();
  NydAlert a = alert(lt::save_resume_data_alert::alert_type);
  a.resume.info_hashes = d->torrentInfo->info_hashes();
  a.hasResume = true;
  // While running: written, and marked as a running torrent's.
  d->onLtAlert(&a);
  EXPECT_TRUE(d->resumeDataEvent.check());
  ASSERT_TRUE(NyFs::fileExists(NyPath(resumePath())));
  EXPECT_NE(tmp.read("inst/game/game.nyp.resume").find("14:nyload-runningi1e"), std::string::npos);
  // A stopping torrent's save is final: unmarked.
  d->stopEvent.set();
  d->resumeDataEvent.reset();
  d->onLtAlert(&a);
  EXPECT_EQ(tmp.read("inst/game/game.nyp.resume").find("nyload-running"), std::string::npos);
  // Stopped and nobody waits any more: not written.
  std::filesystem::remove(resumePath());
  d->onLtAlert(&a);
  EXPECT_FALSE(NyFs::fileExists(NyPath(resumePath())));
  // A failed save removes the file.
  d->stopEvent.reset();
  tmp.write("inst/game/game.nyp.resume", "d1:xi1ee");
  LogCapture log;
  NydAlert failed = alert(lt::save_resume_data_failed_alert::alert_type);
  d->onLtAlert(&failed);
  EXPECT_FALSE(NyFs::fileExists(NyPath(resumePath())));
  EXPECT_TRUE(log.has("Couldn't get resume info"));
  EXPECT_TRUE(log.has("Obsolete resume info has been removed"));
}

// A resume file as an older build wrote it, without records of its files: its claims are read
// again, so a file changed since then is found and fetched again.
TEST_F(DownloadPartsTest, ResumeWithoutFileRecordsHasItsClaimsChecked)
{
  auto d = makeAction({{"a.bin", 3 * PIECE}, {"b.bin", 100}});
  makeFiles(tmp.path("inst"), game->files, "game");
  std::vector<char> built;
  NydBitset wanted(2);
  wanted.set(0, true);
  wanted.set(1, true);
  ASSERT_TRUE(nyd_create_lt_resume(built, NyPath(folder), *d->torrentInfo, d->downloadStorage, wanted, d->stopEvent));
  lt::entry e = lt::bdecode(built);
  e.dict().erase("file sizes");
  std::vector<uint8_t> old;
  lt::bencode(std::back_inserter(old), e);
  ASSERT_TRUE(NyFs::saveFile(NyPath(resumePath()), old));
  {
    std::fstream f(folder + "/a.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(5);
    f.put('!');
  }
  LogCapture log;
  std::vector<char> out;
  ASSERT_TRUE(d->getResumeInfo(out));
  const lt::entry got = lt::bdecode(out);
  EXPECT_EQ(got["pieces"].string(), std::string("\0\3\3\3", 4));
  EXPECT_TRUE(log.has("Resume info without records of its files: 4 claimed pieces checked again, 1 bad")) << joined(log.lines());
}

// Flags of the resume data, as a failure or an older build left them, through the torrent start: the
// torrent asks for its pieces whatever they say.
TEST_F(DownloadPartsTest, NoFlagOfTheResumeDataHoldsTheTorrentBack)
{
  struct Case
  {
    const char *key;
    lt::torrent_flags_t flag;
  } cases[] = {{"upload_mode", lt::torrent_flags::upload_mode}, {"paused", lt::torrent_flags::paused},
    {"auto_managed", lt::torrent_flags::auto_managed}, {"seed_mode", lt::torrent_flags::seed_mode}, {"share_mode", lt::torrent_flags::share_mode}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.key);
    auto d = makeAction();
    std::vector<char> built;
    NydBitset wanted(d->project.manifest.files.size());
    for (size_t i = 0; i < d->project.manifest.files.size(); i++)
      wanted.set(i, true);
    ASSERT_TRUE(nyd_create_lt_resume(built, NyPath(folder), *d->torrentInfo, d->downloadStorage, wanted, NydBitset(), d->stopEvent));
    lt::entry e = lt::bdecode(built);
    e[c.key] = 1;
    std::vector<uint8_t> data;
    lt::bencode(std::back_inserter(data), e);
    ASSERT_TRUE(NyFs::saveFile(NyPath(resumePath()), data));
    ASSERT_TRUE(d->startTorrent());
    const lt::torrent_flags_t flags = d->torrentHandle.flags();
    EXPECT_FALSE(flags & c.flag);
    for (const lt::torrent_flags_t f : {lt::torrent_flags::upload_mode, lt::torrent_flags::paused, lt::torrent_flags::auto_managed,
           lt::torrent_flags::seed_mode, lt::torrent_flags::share_mode})
      EXPECT_FALSE(flags & f);
    end(*d);
  }
}

// A game folder the download cannot write in is found before a byte is written: the error names it,
// with its cause beside.
TEST_F(DownloadPartsTest, UnwritableGameFolderIsFoundBeforeTheStart)
{
  auto d = makeAction();
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  struct Restore
  {
    std::string p;
    ~Restore() { std::filesystem::permissions(p, std::filesystem::perms::owner_all); }
  } restore{folder};
  if (geteuid() == 0)
    GTEST_SKIP() << "runs as root, who may write any folder";
  LogCapture log;
  EXPECT_FALSE(d->startTorrent());
  EXPECT_FALSE(d->torrentHandle.is_valid());
  EXPECT_EQ(cb->events().back(), "error " + std::to_string(NYD_ERR_ACCESS));
  EXPECT_EQ(std::string(p->getErrorDesc()), folder);
  EXPECT_EQ(p->getErrorErrno(), EACCES);
}

// The claims of a resume file against the files as they are at the next start, the half-finished
// pieces too: a.bin complete but for its last piece, which is half-finished; b.bin only in a
// half-finished piece; c.bin, an optional file, not there at the stop (its piece's data in the part
// file) nor now.
TEST_F(DownloadPartsTest, ResumeClaimsAgreeWithTheFilesHalfFinishedPiecesToo)
{
  enum Change
  {
    NONE,
    A_DELETED,
    A_EMPTY,
    A_SHORT,
    A_GROWN,
    B_DELETED,
    UNCLEAN,     // nothing changed, but the resume file was written while the torrent ran
    A_GROWN_LINK, // a grown copy beside it, a.bin a link to it: nothing is written through the link
  };
  struct Case
  {
    Change change;
    std::string pieces;          // the claims kept
    std::vector<int> unfinished; // the half-finished pieces kept
  };
  const Case cases[] = {
    {NONE, std::string("\3\3\0\0\0\3", 6), {2, 3}},
    {A_DELETED, std::string("\0\0\0\0\0\3", 6), {3}},
    {A_EMPTY, std::string("\0\0\0\0\0\3", 6), {3}},
    {A_SHORT, std::string("\3\0\0\0\0\3", 6), {3}},
    {A_GROWN, std::string("\3\3\0\0\0\3", 6), {3}},
    {B_DELETED, std::string("\3\3\0\0\0\3", 6), {2}},
    // Every claim is read again (c.bin's data is not in the folder) and no half-finished block is kept.
    {UNCLEAN, std::string("\3\3\0\0\0\0", 6), {}},
    // Not cut, so fetched again: libtorrent's writes meet the link.
    {A_GROWN_LINK, std::string("\0\0\0\0\0\3", 6), {3}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(int(c.change));
    std::filesystem::remove_all(tmp.path("inst"));
    auto d = makeAction({{"a.bin", 3 * PIECE}, {"b.bin", 2 * PIECE}, {"c.bin", PIECE}});
    makeFiles(tmp.path("inst"), game->files, "game");
    std::filesystem::remove(folder + "/c.bin");
    std::vector<char> built;
    NydBitset wanted(3);
    for (int i = 0; i < 3; i++)
      wanted.set(i, true);
    ASSERT_TRUE(nyd_create_lt_resume(built, NyPath(folder), *d->torrentInfo, d->downloadStorage, wanted, d->stopEvent));
    lt::entry e = lt::bdecode(built);
    e["pieces"] = std::string("\3\3\0\0\0\3", 6);
    lt::entry::list_type unfinished;
    for (const int p : {2, 3})
    {
      lt::entry u = lt::entry::dictionary_type();
      u["piece"] = p;
      u["bitmask"] = std::string(1, '\x80');
      unfinished.push_back(u);
    }
    e["unfinished"] = unfinished;
    e["file sizes"] = d->fileRecords(); // as a clean stop writes them
    if (c.change == UNCLEAN)
      e[NYD_RESUME_RUNNING_KEY] = 1;
    std::vector<uint8_t> data;
    lt::bencode(std::back_inserter(data), e);
    ASSERT_TRUE(NyFs::saveFile(NyPath(resumePath()), data));
    const std::string a = folder + "/a.bin";
    switch (c.change)
    {
    case NONE:
    case UNCLEAN:
      break;
    case A_DELETED:
      std::filesystem::remove(a);
      break;
    case A_EMPTY:
      std::filesystem::resize_file(a, 0);
      break;
    case A_SHORT:
      std::filesystem::resize_file(a, PIECE + 10);
      break;
    case A_GROWN:
      std::ofstream(a, std::ios::app | std::ios::binary) << "0123456789";
      break;
    case B_DELETED:
      std::filesystem::remove(folder + "/b.bin");
      break;
    case A_GROWN_LINK:
      std::filesystem::rename(a, folder + "/a.copy");
      std::ofstream(folder + "/a.copy", std::ios::app | std::ios::binary) << "0123456789";
      std::filesystem::create_symlink("a.copy", a);
      break;
    }
    LogCapture log;
    std::vector<char> out;
    ASSERT_TRUE(d->getResumeInfo(out));
    const lt::entry got = lt::bdecode(out);
    EXPECT_EQ(got["pieces"].string(), c.pieces);
    std::vector<int> kept;
    for (const lt::entry &u : got["unfinished"].list())
      kept.push_back(int(u["piece"].integer()));
    EXPECT_EQ(kept, c.unfinished);
    // Never longer than the manifest's size: bytes past it would outlive every check.
    if (c.change == A_GROWN_LINK)
    {
      EXPECT_EQ(std::filesystem::file_size(folder + "/a.copy"), uint64_t(3 * PIECE + 10));
    }
    else if (c.change != A_DELETED)
    {
      EXPECT_LE(std::filesystem::file_size(a), uint64_t(3 * PIECE));
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/c.bin"));
    EXPECT_FALSE(log.has("File " + folder + "/c.bin changed since its resume info was saved: its claimed pieces are checked again"));
    const size_t dropped = 2 - c.unfinished.size();
    EXPECT_EQ(log.has(std::to_string(dropped) + " half-finished pieces dropped: their blocks are fetched again"), dropped > 0)
      << joined(log.lines());
  }
}

namespace
{
// The syncs a run makes, as the disk events tell them.
struct SyncCounts
{
  SyncCounts()
  {
    current = this;
    nyd_disk_event_hook = [](NydDiskEvent kind, const NyPath &path) {
      std::lock_guard<std::mutex> g(current->m);
      current->order.emplace_back(kind, path.str());
      if (kind == NydDiskEvent::FileSynced)
        current->fileSyncs[path.str()]++;
      if (kind == NydDiskEvent::WholeSync)
        current->wholeSyncs++;
    };
  }
  ~SyncCounts()
  {
    nyd_disk_event_hook = nullptr;
    current = nullptr;
  }
  std::mutex m;
  std::map<std::string, int> fileSyncs;
  std::vector<std::pair<NydDiskEvent, std::string>> order;
  int wholeSyncs = 0;
  static inline SyncCounts *current = nullptr;
};

std::vector<uint8_t> zipOf(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries)
{
  int err = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto &[name, data] : entries)
    zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), ZIP_FL_ENC_UTF_8);
  EXPECT_EQ(zip_close(z), 0);
  std::vector<uint8_t> bytes;
  NyFs::loadFile(NyPath(path), bytes);
  return bytes;
}
} // namespace

// An Install of a game with an archive and a pack: every file it wrote (the downloaded ones and the
// archive's entries) is synced once and the whole file system never. A repair of files in place syncs only
// the file it wrote: the others bear the stamp given after their sync.
TEST_F(DownloadTest, AnInstallSyncsEachFileItWroteOnceAndNeverTheWholeDisk)
{
  const std::vector<std::pair<std::string, std::string>> entries = {
    {"data/one.txt", std::string(3000, 'a')}, {"data/two.txt", "two"}, {"data/deep/three.txt", std::string(70000, 'c')}};
  const std::vector<uint8_t> zip = zipOf(tmp.path("made.zip"), entries);
  std::vector<std::pair<std::string, int>> files = {{"a.bin", 100000}, {"sub/b.bin", 40000}, {"data.zip", int(zip.size())}, {"res/r.bin", 30000}};
  const std::map<std::string, std::vector<std::string>> tags = {{"bin", {"data.zip"}}, {"pack_res", {"res/*"}}};
  Game game(tmp.dir, files, "1", tags);
  ASSERT_TRUE(NyFs::saveFile(NyPath(game.seed + "/game/data.zip"), zip));
  game.manifest = makeManifestData(game.seed, files, "game", "1", tags, GAME_TIME);
  game.info = std::make_shared<lt::torrent_info>(game.manifest, lt::from_span);
  game.install(folder);
  const std::string packs = tmp.path("packs");
  std::filesystem::create_directories(packs);
  Seeder seeder(game);
  for (const bool inPlace : {false, true})
  {
    SCOPED_TRACE(inPlace ? "files in place, one damaged, checked" : "fresh Install");
    if (inPlace)
    {
      // Inside one piece of sub/b.bin alone, which no other file shares.
      std::fstream damage(folder + "/sub/b.bin", std::ios::in | std::ios::out | std::ios::binary);
      damage.seekp(20000);
      damage.write("damaged", 7);
    }
    makeLoader();
    loader->addPeer("127.0.0.1", seeder.port);
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = registerGame(cb);
    p->setPacksFolder(packs.c_str());
    p->enablePack("res");
    SyncCounts syncs;
    p->download();
    ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events());
    EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
    for (const auto &[name, data] : entries)
    {
      std::vector<uint8_t> got;
      EXPECT_TRUE(NyFs::loadFile(NyPath(folder + "/" + name), got)) << name;
      EXPECT_EQ(std::string(got.begin(), got.end()), data) << name;
    }
    EXPECT_EQ(tmp.read("packs/res.ver"), "1");
    stopAndWait(p, cb);

    std::lock_guard<std::mutex> g(syncs.m);
    EXPECT_EQ(syncs.wholeSyncs, 0);
    for (const auto &[name, size] : files)
      EXPECT_EQ(syncs.fileSyncs[folder + "/" + name], !inPlace || name == "sub/b.bin" ? 1 : 0)
        << name << ::testing::PrintToString(syncs.fileSyncs);
    // Entries already right are kept, and synced once all the same: an earlier run may have left them unwritten.
    for (const auto &[name, data] : entries)
      EXPECT_EQ(syncs.fileSyncs[folder + "/" + name], 1) << name << ::testing::PrintToString(syncs.fileSyncs);
  }
}

// A game file's name that is the user's own link to a file inside the folder is written through: the file
// it leads to is synced before the name is stamped, and the link stays.
TEST_F(DownloadTest, AUsersLinkInsideHasItsTargetSyncedBeforeTheStamp)
{
  Game game(tmp.dir, {{"a.bin", 40000}, {"sub/b.bin", 30000}}, "1");
  game.install(folder);
  std::filesystem::create_directories(folder + "/sub");
  ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/sub/real.bin"), std::string("the user's own")));
  ASSERT_EQ(symlink("real.bin", (folder + "/sub/b.bin").c_str()), 0);
  Seeder seeder(game);
  makeLoader();
  loader->addPeer("127.0.0.1", seeder.port);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  SyncCounts syncs;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events()) << p->getErrorDesc();
  stopAndWait(p, cb);
  const std::string link = folder + "/sub/b.bin";
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  std::vector<uint8_t> got, want;
  EXPECT_TRUE(NyFs::loadFile(NyPath(folder + "/sub/real.bin"), got));
  ASSERT_TRUE(NyFs::loadFile(NyPath(game.seed + "/game/sub/b.bin"), want));
  EXPECT_TRUE(got == want);
  std::lock_guard<std::mutex> g(syncs.m);
  const auto at = [&](NydDiskEvent kind) {
    return std::find(syncs.order.begin(), syncs.order.end(), std::make_pair(kind, link)) - syncs.order.begin();
  };
  const long synced = at(NydDiskEvent::FileSynced), stamped = at(NydDiskEvent::Stamp), end = long(syncs.order.size());
  EXPECT_LT(synced, end) << "the link's target is synced";
  EXPECT_LT(stamped, end) << "the link is stamped";
  EXPECT_LT(synced, stamped);
}
