// Names that begin with "~" are names: a game folder called ~game, a torrent called ~ame and the
// manifest entries ~data/x.bin and a/~b install, check, resume after a kill, update and uninstall at
// their places inside the folder, and nothing reaches the home folder. A storage file whose place lies
// outside the folder stops the action before anything is written.
#include <gtest/gtest.h>

#include "src/nydDownload.h"
#include "src/nydLoader.h"
#include "src/nydPieceChecker.h"

#include <nyload/nydUtils.h>
#include <nyvora2/nyFs.h>

#include <filesystem>
#include <set>

#include "nydTestCB.h"
#include "nydTestLoader.h"
#include "nydTestSwarm.h"
#include "nydTestTrees.h"
#include "tests/nyTestSupport.h"

using namespace nydt;

namespace
{
const std::vector<std::pair<std::string, int>> TILDE_GAME = {{"~data/x.bin", 70000}, {"a/~b", 30000}, {"bin/game", 50000}, {"c.bin", 9000}};

// The home folder that "~" expands to (the user database's, not HOME): its entries, and everything
// below the names that a game file misplaced there would take. Hidden entries are left out: other
// programs running beside the tests (caches, shells) make and remove them.
std::set<std::string> homeSnapshot()
{
  std::set<std::string> out;
  const std::string home = NyFs::getHomeDir().str();
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(home, ec))
  {
    const std::string name = e.path().filename().string();
    if (name[0] == '.')
      continue;
    out.insert(name);
    static const std::set<std::string> watched = {"game", "data", "~data", "a", "b", "~b", "x.bin", "bin", "c.bin", "ame", "new", "~new", "y.bin"};
    if (watched.count(name) && e.is_directory(ec) && !e.is_symlink(ec))
      for (auto it = std::filesystem::recursive_directory_iterator(e.path(), ec); !ec && it != std::filesystem::recursive_directory_iterator();
           it.increment(ec))
        out.insert(it->path().string());
  }
  return out;
}

// Every file below root, relative to it.
std::set<std::string> filesBelow(const std::string &root)
{
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory())
      out.insert(std::filesystem::path(it->path()).lexically_relative(root).string());
  return out;
}

// Waits for an event that begins with prefix among those after the first `from` ones.
bool waitEventAfter(RecordingCB &cb, size_t from, const std::string &prefix, int seconds = 60)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (size_t seen = from; std::chrono::steady_clock::now() < deadline;)
  {
    const std::vector<std::string> ev = cb.events();
    for (; seen < ev.size(); seen++)
      if (ev[seen].rfind(prefix, 0) == 0)
        return true;
    cb.waitFor(ev.size() + 1);
  }
  return false;
}

std::set<std::string> namesOf(const std::vector<std::pair<std::string, int>> &files, std::set<std::string> extra = {})
{
  for (const auto &[name, size] : files)
    extra.insert(name);
  return extra;
}

class TildeTest : public DownloadTest
{
protected:
  void SetUp() override
  {
    DownloadTest::SetUp();
    inst = tmp.path("inst");
    folder = inst + "/~game";
    home = homeSnapshot();
  }
  void TearDown() override
  {
    DownloadTest::TearDown();
    EXPECT_EQ(homeSnapshot(), home) << "the home folder " << NyFs::getHomeDir().str() << " changed";
  }
  // Everything below inst lies inside the game folder: nothing was written beside it.
  void expectOnlyInsideTheFolder()
  {
    for (const std::string &f : filesBelow(inst))
      EXPECT_EQ(f.rfind("~game/", 0), 0u) << f;
  }

  std::string inst;
  std::set<std::string> home;
};
} // namespace

TEST_F(TildeTest, InstallCheckUpdateAndUninstallKeepEveryFileInsideTheFolder)
{
  Game game(tmp.path("v1"), TILDE_GAME);
  game.install(folder);
  Seeder seeder(game);
  makeLoader();
  loader->addPeer("127.0.0.1", seeder.port);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  ASSERT_EQ(p->folder.str(), folder);
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events()) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  for (const std::string &l : log.lines())
    EXPECT_EQ(l.find("lies outside"), std::string::npos) << l;
  stopAndWait(p, cb);
  // The clean-up after the download kept the manifest's files: ~data/x.bin is no leftover. Beside them lie
  // the manifest and the record of what the download stamped.
  EXPECT_EQ(filesBelow(folder), namesOf(TILDE_GAME, {"game.nyp", "game.nyp.stamps"}));
  expectOnlyInsideTheFolder();

  // The fast check finds every file at its place.
  p->checkFilesFast();
  ASSERT_TRUE(waitEvent(cb, "check done")) << ::testing::PrintToString(cb.events());
  for (const NydNyp::File &f : p->manifest.files)
    EXPECT_EQ(f.status, 1) << f.path.str();

  // Version 2: ~data/x.bin changes, c.bin goes, ~new/y.bin comes.
  const std::vector<std::pair<std::string, int>> v2 = {{"~new/y.bin", 20000}, {"~data/x.bin", 70001}, {"a/~b", 30000}, {"bin/game", 50000}};
  Game game2(tmp.path("v2"), v2, "2");
  WebSeed web(webRootFor(game2));
  ASSERT_GT(web.port, 0);
  ASSERT_TRUE(NyFs::moveFile(NyPath(folder + "/game.nyp"), NyPath(folder + "/game_old.nyp"), true));
  game2.install(folder);
  loader->addHttpSeed(web.base().c_str(), 1);
  const size_t before = cb.events().size();
  p->update();
  ASSERT_TRUE(waitEventAfter(cb, before, "download done")) << ::testing::PrintToString(cb.events()) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(game2.sha1sums(folder), game2.sha1sums(game2.seed + "/game"));
  stopAndWait(p, cb);
  std::set<std::string> present = filesBelow(folder);
  EXPECT_EQ(present.count("c.bin"), 0u);
  for (const std::string &name : namesOf(v2))
    EXPECT_EQ(present.count(name), 1u) << name;
  expectOnlyInsideTheFolder();

  p->uninstall();
  ASSERT_TRUE(waitEvent(cb, "uninstall done")) << ::testing::PrintToString(cb.events());
  present = filesBelow(folder);
  for (const std::string &name : namesOf(v2))
    EXPECT_EQ(present.count(name), 0u) << name;
  for (const char *dir : {"~new", "~data", "a", "bin"})
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + dir)) << dir;
  EXPECT_TRUE(present.count("game.nyp"));
  expectOnlyInsideTheFolder();
}

// Killed with SIGKILL while checking, resuming and downloading, then finished: the resume data of
// a ~game folder maps back onto its files.
TEST_F(TildeTest, KilledAndResumedDownloadStaysInsideTheFolder)
{
  const std::vector<std::pair<std::string, int>> files = {{"~data/x.bin", 2 << 20}, {"a/~b", 700000}, {"bin/game", (1 << 20) + 3}};
  Game game(tmp.path("v1"), files);
  game.install(folder);
  WebSeed web(webRootFor(game));
  ASSERT_GT(web.port, 0);
  Seeder seeder(game);
  runKillChild(folder, web.base(), seeder.port, -1, true);
  ASSERT_TRUE(NyFs::fileExists(NyPath(resumePath())));
  expectOnlyInsideTheFolder();
  for (int killAfterMs : {250, 700})
    runKillChild(folder, web.base(), seeder.port, killAfterMs, false);
  expectOnlyInsideTheFolder();
  makeLoader();
  loader->addHttpSeed(web.base().c_str(), 1);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done", 120)) << ::testing::PrintToString(cb.events());
  EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
  EXPECT_FALSE(log.has("Wrong resume: file priority and path arrays size mismatch"));
  stopAndWait(p, cb);
  expectOnlyInsideTheFolder();
}

// The folder's name and the torrent's own name (~ame, which plays no part in the places) are never
// the home folder, even with plain names inside.
TEST_F(TildeTest, TorrentNameBeginningWithATildeMapsOntoTheFolder)
{
  const std::vector<std::pair<std::string, int>> files = {{"data/x.bin", 70000}, {"bin/game", 50000}, {"c.bin", 9000}};
  const std::string seed = tmp.path("seed");
  makeFiles(seed, files, "~ame");
  const std::vector<char> manifest = makeManifestData(seed, files, "~ame", "1", {{"pack_cache", {"data/*"}}}, GAME_TIME);
  auto info = std::make_shared<lt::torrent_info>(manifest, lt::from_span);
  NyFs::createTree(NyPath(folder));
  ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/game.nyp"), std::vector<uint8_t>(manifest.begin(), manifest.end())));
  Seeder seeder(info, seed);
  makeLoader();
  loader->addPeer("127.0.0.1", seeder.port);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  p->enablePack("cache");

  NydProject::Download d(*p, loader->storage);
  ASSERT_TRUE(d.init());
  const NydPieceChecker checker(*d.torrentInfo, p->folder);
  std::vector<std::string> stored, places, inTorrent;
  for (int i = 0; i < d.downloadStorage.num_files(); i++)
    if (!d.downloadStorage.pad_file_at(lt::file_index_t(i)))
    {
      stored.push_back(d.downloadStorage.file_path(lt::file_index_t(i)));
      places.push_back(d.storageFilePath(i).str());
      inTorrent.push_back(checker.getInTorrentPath(i).str());
    }
  std::vector<std::string> wantStored, wantPlaces, names;
  for (const auto &[name, size] : files)
  {
    wantStored.push_back("~game/" + name);
    wantPlaces.push_back(folder + "/" + name);
    names.push_back(name);
  }
  EXPECT_EQ(stored, wantStored);
  EXPECT_EQ(places, wantPlaces);
  EXPECT_EQ(inTorrent, names);
  EXPECT_EQ(d.packFiles("cache"), std::vector<int>{0});

  p->download();
  ASSERT_TRUE(waitEvent(cb, "download done")) << ::testing::PrintToString(cb.events());
  EXPECT_EQ(sha1sums(folder, names), sha1sums(seed + "/~ame", names));
  stopAndWait(p, cb);
  expectOnlyInsideTheFolder();
}

// However the storage came to hold it, a file whose place is not inside the folder is never
// written: the start ends with the manifest error and its reason, before any file is touched.
// Plain names here: the check itself is under test.
TEST_F(TildeTest, StorageFileOutsideTheFolderStopsTheStart)
{
  Game game(tmp.path("v1"), {{"x.bin", 70000}, {"sub/y.bin", 30000}});
  Seeder seeder(game);
  makeLoader();
  loader->addPeer("127.0.0.1", seeder.port);
  const std::string outside = tmp.path("outside");
  struct Case
  {
    const char *what;
    std::string stored, place; // the storage path of ~data/x.bin and where it would lie
  };
  int n = 0;
  for (int round = 0; round < 4; round++)
  {
    const std::string dir = tmp.path("inst" + std::to_string(n++)), instFolder = dir + "/game";
    const Case cases[] = {
      {"a way up", "game/../x.bin", instFolder + "/../x.bin"},
      {"an absolute path", outside + "/x.bin", outside + "/x.bin"},
      {"a sibling folder", "game2/x.bin", dir + "/game2/x.bin"},
      {"the folder itself", "game", instFolder},
    };
    const Case &c = cases[round];
    SCOPED_TRACE(c.what);
    game.install(instFolder);
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = static_cast<NydProject *>(loader->registerProject("game", instFolder.c_str(), &cb));
    auto d = std::make_unique<NydProject::Download>(*p, loader->storage);
    ASSERT_TRUE(d->init());
    d->downloadStorage.rename_file(lt::file_index_t(0), c.stored);
    d->torrentInfo->remap_files(d->downloadStorage);
    LogCapture log;
    EXPECT_FALSE(d->startTorrent());
    const bool started = d->torrentHandle.is_valid();
    EXPECT_FALSE(started);
    EXPECT_TRUE(contains(cb.events(), "error 4")) << ::testing::PrintToString(cb.events());
    EXPECT_EQ(std::string(p->getErrorDesc()), "File " + c.place + " lies outside the install folder " + instFolder);
    if (started)
    {
      // Only what an old build does; give its disk thread the time to show the harm.
      waitEvent(cb, "never", 3);
      d->stopEvent.set();
      d->stopTorrent();
    }
    EXPECT_FALSE(std::filesystem::exists(c.place) && !std::filesystem::is_directory(c.place)) << c.place;
    EXPECT_EQ(filesBelow(dir), std::set<std::string>{"game/game.nyp"});
  }
}

// A manifest of one file that is the torrent itself would put that file where the folder is: the
// download action ends with an error, and the folder holds only the manifest.
TEST_F(TildeTest, AManifestWhoseFileWouldBeTheFolderEndsTheDownloadWithAnError)
{
  NyParserVal info = dict({{"name", str("big.bin")}, {"length", num(9)}, {"piece length", num(16384)}, {"pieces", str(std::string(20, 'P'))}});
  const NyParserVal nyp = dict({{"project", str("game")}, {"version", str("1")},
    {"files", list({dict({{"hash", str("h")}, {"path", str("big.bin")}, {"size", num(9)}})})}});
  NyFs::createTree(NyPath(folder));
  ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/game.nyp"), encode(dict({{"info", info}, {"nyp", nyp}}))));
  makeLoader();
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  p->download();
  ASSERT_TRUE(waitEvent(cb, "terminated")) << ::testing::PrintToString(cb.events());
  EXPECT_TRUE(contains(cb.events(), "error 4")) << ::testing::PrintToString(cb.events());
  EXPECT_EQ(std::string(p->getErrorDesc()), "File " + folder + " lies outside the install folder " + folder);
  EXPECT_FALSE(contains(cb.events(), "download done"));
  EXPECT_EQ(filesBelow(inst), std::set<std::string>{"~game/game.nyp"});
}
