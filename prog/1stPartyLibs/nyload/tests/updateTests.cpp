// The update and forced-seeding actions on the loopback: an installed version A brought to B
// from a Range-capable web seed or a BitTorrent peer, the decisions of the fast path one by one, the fall-backs to
// the full check, and seeding to a second libtorrent session.
#include <gtest/gtest.h>

#include "src/nydFileRecord.h"
#include "src/nydUpdate.h"

#include <nyload/nydUtils.h>
#include <nyvora2/nyFs.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bdecode.hpp>

#include "nydTestFolders.h"
#include "nydTestLoader.h"
#include "nydTestSwarm.h"

using namespace nydt;

namespace
{
const int64_t NEW_TIME = GAME_TIME + 1000;

struct GameFile
{
  std::string path;
  int content; // files with the same number have the same bytes
  int size;
};

// Version A, installed, and version B, published. b_change.bin keeps its size but not its bytes
// and shares its first piece with a_keep.bin; the manifests carry no padding.
const std::vector<GameFile> VERSION_A = {{"a_keep.bin", 1, 10000}, {"b_change.bin", 2, 30000}, {"c_keep.bin", 3, 200000},
  {"dbghelp.dll", 4, 100}, {"gone.bin", 5, 5000}, {"old/moved.bin", 6, 20000}, {"e_lost.bin", 9, 3000}, {"f_fresh.bin", 10, 4000}};
const std::vector<GameFile> VERSION_B = {{"a_keep.bin", 1, 10000}, {"b_change.bin", 7, 30000}, {"c_keep.bin", 3, 200000},
  {"d_new.bin", 8, 50000}, {"e_lost.bin", 9, 3000}, {"f_fresh.bin", 10, 4000}, {"new/moved.bin", 6, 20000}};

std::vector<uint8_t> bytesOf(int content, int size)
{
  std::vector<uint8_t> d((size_t)size);
  for (size_t i = 0; i < d.size(); i++)
    d[i] = uint8_t((i * 7 + (size_t)content * 89 + (i >> 9) * 13) & 0xff);
  return d;
}

// One version's files under dir/game and its manifest (every file with the given time).
struct Version
{
  Version(const std::string &dir, const std::vector<GameFile> &files, const std::string &version, int64_t mtime,
    const std::map<std::string, std::vector<std::string>> &tags = {})
    : dir(dir), files(files)
  {
    std::vector<std::pair<std::string, int>> sizes;
    for (const GameFile &f : files)
    {
      const NyPath p(dir + "/game/" + f.path);
      NyFs::createTree(p.base());
      EXPECT_TRUE(NyFs::saveFile(p, bytesOf(f.content, f.size)));
      sizes.emplace_back(f.path, f.size);
    }
    manifest = makeManifestData(dir, sizes, "game", version, tags, mtime);
    info = std::make_shared<lt::torrent_info>(manifest, lt::from_span);
  }
  // Copies the files into an install folder with the given time.
  void copyInto(const std::string &folder, int64_t time) const
  {
    for (const GameFile &f : files)
    {
      const NyPath to(folder + "/" + f.path);
      NyFs::createTree(to.base());
      ASSERT_TRUE(NyFs::saveFile(to, bytesOf(f.content, f.size)));
      ASSERT_TRUE(NyFs::setFileTime(to, time));
    }
  }
  void saveManifest(const std::string &path) const
  {
    NyFs::createTree(NyPath(path).base());
    ASSERT_TRUE(NyFs::saveFile(NyPath(path), std::vector<uint8_t>(manifest.begin(), manifest.end())));
  }

  std::string dir;
  std::vector<GameFile> files;
  std::vector<char> manifest;
  std::shared_ptr<lt::torrent_info> info;
};

std::vector<std::string> sha1sumsOf(const std::vector<GameFile> &files, const std::string &root)
{
  std::vector<std::string> names;
  for (const GameFile &f : files)
    names.push_back(f.path);
  return sha1sums(root, names);
}

// Bytes the web seed served, per file name, from its request log ("path bytes=a-b status").
std::map<std::string, int64_t> servedBytes(const std::string &logText)
{
  std::map<std::string, int64_t> out;
  std::istringstream in(logText);
  std::string path, range;
  int status = 0;
  while (in >> path >> range >> status)
  {
    long long a = 0, b = 0;
    if (status == 206 && sscanf(range.c_str(), "bytes=%lld-%lld", &a, &b) == 2)
      out[NyPath(path).file().str()] += b - a + 1;
  }
  return out;
}

std::vector<std::string> fileList(const std::string &nypPath)
{
  std::unique_ptr<NydStrings> l(nyd_load_file_list(NyPath(nypPath)));
  return l ? l->strings : std::vector<std::string>{"<none>"};
}

// What the completion made durable, stamped and removed, in order, with how many project callbacks had
// arrived by then: a callback's place among them shows what it came after.
struct DiskEvents
{
  struct Event
  {
    NydDiskEvent kind;
    std::string path;
    size_t callbacksBefore;
  };
  explicit DiskEvents(RecordingCB *&cb) : cb(cb)
  {
    current = this;
    nyd_disk_event_hook = [](NydDiskEvent kind, const NyPath &path) {
      std::lock_guard<std::mutex> g(current->m);
      current->events.push_back({kind, path.str(), current->cb ? current->cb->events().size() : 0});
    };
  }
  ~DiskEvents()
  {
    nyd_disk_event_hook = nullptr;
    current = nullptr;
  }
  std::vector<Event> taken()
  {
    std::lock_guard<std::mutex> g(m);
    return events;
  }
  RecordingCB *&cb;
  std::mutex m;
  std::vector<Event> events;
  static inline DiskEvents *current = nullptr;
};

class UpdateTest : public DownloadTest
{
protected:
  void SetUp() override
  {
    DownloadTest::SetUp();
    a = std::make_unique<Version>(tmp.path("a"), VERSION_A, "1", GAME_TIME);
    b = std::make_unique<Version>(tmp.path("b"), VERSION_B, "2", NEW_TIME, std::map<std::string, std::vector<std::string>>{{"pack_base", {"*"}}});
  }
  std::string nypPath() const { return folder + "/game.nyp"; }
  std::string oldNypPath() const { return folder + "/game_old.nyp"; }
  // Version A installed as the previous manifest, version B's manifest as the current one.
  void installA()
  {
    std::filesystem::remove_all(folder);
    a->copyInto(folder, GAME_TIME);
    a->saveManifest(oldNypPath());
    b->saveManifest(nypPath());
    NyFs::createTree(NyPath(folder + "/packs"));
  }
  NydProject *project()
  {
    if (!loader)
      makeLoader();
    if (!p)
    {
      cb = &cbs.emplace_back();
      p = registerGame(*cb);
      // Every file of B lies in its one pack, which must be enabled to be wanted.
      p->setPacksFolder((folder + "/packs").c_str());
      p->enablePack("base");
    }
    return p;
  }
  // The project with a seeder of B's files as the loader's peer, the clean-up of older versions done.
  NydProject *projectWithPeer(const Seeder &peer)
  {
    makeLoader();
    loader->addPeer("127.0.0.1", peer.port);
    NydProject *pr = project();
    pr->obsoleteCleaner.wait(0xFFFFFFFFu);
    return pr;
  }
  std::unique_ptr<NydProject::Update> makeUpdate()
  {
    NydProject *pr = project();
    auto u = std::make_unique<NydProject::Update>(*pr, loader->storage);
    EXPECT_TRUE(u->init());
    return u;
  }
  // The piece flags of built resume data (3 present, 0 missing).
  static std::string piecesOf(const std::vector<char> &resume)
  {
    lt::error_code ec;
    const lt::bdecode_node n = lt::bdecode(resume, ec);
    return ec ? std::string("<bad>") : std::string(n.dict_find_string_value("pieces"));
  }
  int pieceOf(const std::string &path, int64_t offset) const
  {
    const lt::file_storage &fs = b->info->files();
    for (lt::file_index_t i : fs.file_range())
      if (NyPath(fs.file_path(i)).shift().str() == path)
        return static_cast<int>(fs.map_file(i, offset, 1).piece);
    return -1;
  }

  std::unique_ptr<Version> a, b;
  RecordingCB *cb = nullptr;
  NydProject *p = nullptr;
};
} // namespace

TEST_F(UpdateTest, FixtureSharesPiecesBetweenFiles)
{
  // Without padding, the changed file's first piece holds the end of an untouched one.
  for (lt::file_index_t i : b->info->files().file_range())
    ASSERT_FALSE(b->info->files().pad_file_at(i));
  EXPECT_EQ(pieceOf("a_keep.bin", 0), pieceOf("b_change.bin", 0));
  EXPECT_EQ(pieceOf("b_change.bin", 29999), pieceOf("c_keep.bin", 0));
}

// The new version comes from a web seed or from a BitTorrent peer.
class UpdateSourceTest : public UpdateTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(UpdateSourceTest, FromAToBFetchesOnlyWhatChanged)
{
  const bool fromWeb = GetParam();
  installA();
  // A second installation of B in the store holds d_new.bin: it is copied, not downloaded.
  const std::string other = tmp.path("inst2/game");
  NyFs::createTree(NyPath(other));
  b->saveManifest(other + "/game.nyp");
  ASSERT_TRUE(NyFs::saveFile(NyPath(other + "/d_new.bin"), bytesOf(8, 50000)));
  ASSERT_TRUE(NyFs::setFileTime(NyPath(other + "/d_new.bin"), NEW_TIME));
  // Resume data of the old version, cut short: never read, only removed.
  tmp.write("inst/game/game.nyp.resume", "d11:file-forma");

  const std::string requests = tmp.path("requests.log");
  const std::string web = tmp.path("web");
  std::filesystem::create_directories(web + "/game");
  std::filesystem::create_directory_symlink(b->dir, web + "/game/2");
  std::unique_ptr<WebSeed> seed;
  std::unique_ptr<Seeder> peer;
  makeLoader();
  if (fromWeb)
  {
    seed = std::make_unique<WebSeed>(web, requests);
    ASSERT_GT(seed->port, 0);
    loader->addHttpSeed(seed->base().c_str(), 1);
  }
  else
  {
    peer = std::make_unique<Seeder>(b->info, b->dir);
    loader->addPeer("127.0.0.1", peer->port);
  }
  loader->storage.registerFolder(NyPath(other), "game");
  loader->storage.loadProjectNyps("game");
  NydProject *pr = project();
  pr->obsoleteCleaner.wait(0xFFFFFFFFu);
  LogCapture log;
  DiskEvents disk(cb);
  pr->update();
  ASSERT_TRUE(waitEvent(*cb, "download done")) << ::testing::PrintToString(cb->events()) << ::testing::PrintToString(log.lines());

  // Nothing is stamped with the manifest's time before a sync of the folder's file system, and the
  // update's list and "download done" come only after the last sync.
  const std::vector<DiskEvents::Event> ev = disk.taken();
  const auto firstSync = std::find_if(ev.begin(), ev.end(), [](const DiskEvents::Event &e) { return e.kind == NydDiskEvent::Sync; });
  ASSERT_NE(firstSync, ev.end());
  size_t stamps = 0, lastSync = 0, listRemoved = ev.size();
  for (size_t i = 0; i < ev.size(); i++)
  {
    if (ev[i].kind == NydDiskEvent::Stamp)
    {
      stamps++;
      EXPECT_GT(i, size_t(firstSync - ev.begin())) << ev[i].path << " stamped before any sync";
      // The sync was the file's own: its data was written to the disk before its stamp.
      EXPECT_TRUE(std::any_of(ev.begin(), ev.begin() + long(i),
        [&](const DiskEvents::Event &e) { return e.kind == NydDiskEvent::FileSynced && e.path == ev[i].path; }))
        << ev[i].path << " stamped without a sync of its own";
    }
    if (ev[i].kind == NydDiskEvent::Sync)
    {
      lastSync = i;
      EXPECT_EQ(ev[i].path, folder);
    }
    if (ev[i].kind == NydDiskEvent::ListRemoved)
      listRemoved = i;
  }
  EXPECT_GE(stamps, 2u); // b_change.bin and new/moved.bin at least
  ASSERT_LT(listRemoved, ev.size());
  EXPECT_GT(listRemoved, lastSync);
  const std::vector<std::string> calls = cb->events();
  const size_t done = size_t(std::find(calls.begin(), calls.end(), "download done") - calls.begin());
  EXPECT_GE(done, ev[lastSync].callbacksBefore);

  EXPECT_EQ(sha1sumsOf(VERSION_B, folder), sha1sumsOf(VERSION_B, b->dir + "/game"));
  EXPECT_FALSE(NyFs::fileExists(NyPath(folder + "/gone.bin")));
  EXPECT_FALSE(NyFs::fileExists(NyPath(folder + "/old/moved.bin")));
  EXPECT_TRUE(NyFs::fileExists(NyPath(folder + "/dbghelp.dll"))); // never deleted as obsolete
  EXPECT_TRUE(log.has("File to delete: " + folder + "/gone.bin"));
  for (const GameFile &f : VERSION_B)
    EXPECT_EQ(NyFs::getFileTime(NyPath(folder + "/" + f.path)), NEW_TIME) << f.path;
  EXPECT_EQ(tmp.read("inst/game/packs/base.ver"), "2");
  EXPECT_FALSE(NyFs::fileExists(nyd_get_update_file_path(NyPath(nypPath())))); // removed at completion

  EXPECT_TRUE(log.has("Obsolete resume info has been removed"));
  EXPECT_FALSE(log.has("Wrong resume: file priority and path arrays size mismatch"));
  EXPECT_TRUE(log.has("Creating resume info for updated files..."));
  EXPECT_TRUE(log.has("Set file " + folder + "/c_keep.bin time " + std::to_string(NEW_TIME)));
  EXPECT_TRUE(log.has("Copied " + other + "/d_new.bin to " + folder + "/d_new.bin"));
  EXPECT_TRUE(log.has("Total 2 files to update")); // b_change.bin and new/moved.bin
  EXPECT_TRUE(log.has("Calculated resume info for updated files"));
  EXPECT_TRUE(log.has("Resume data used"));
  EXPECT_FALSE(log.has("Resume info with manually checked files used"));
  // Checking for the comparison, Copying from the store, Checking again, then the download. Seeding is
  // reported just after "download done", from the downloader's thread.
  for (int i = 0; i < 1000 && states(cb->events()).back() != NYD_STATE_SEEDING; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<int> s = states(cb->events());
  s.erase(s.begin(), std::find(s.begin(), s.end(), NYD_STATE_CHECKING));
  ASSERT_GE(s.size(), 4u) << ::testing::PrintToString(cb->events());
  EXPECT_EQ(std::vector<int>(s.begin(), s.begin() + 4), (std::vector<int>{NYD_STATE_CHECKING, NYD_STATE_COPYING, NYD_STATE_CHECKING, NYD_STATE_PREPARING}));
  EXPECT_EQ(s.back(), NYD_STATE_SEEDING);

  // Only the changed files and the pieces they share with neighbours came over the wire.
  const int64_t bound = 30000 + 20000 + 4 * PIECE;
  if (!fromWeb)
  {
    const int64_t uploaded = peer->handle.status().total_payload_upload;
    EXPECT_GE(uploaded, 30000);
    EXPECT_LE(uploaded, bound);
    stopAndWait(pr, *cb);
    return;
  }
  const std::map<std::string, int64_t> served = servedBytes(tmp.read("requests.log"));
  int64_t total = 0;
  for (const auto &[name, n] : served)
    total += n;
  EXPECT_GE(served.count("b_change.bin") ? served.at("b_change.bin") : 0, 30000);
  EXPECT_LE(total, bound) << tmp.read("requests.log");
  EXPECT_LE(served.count("c_keep.bin") ? served.at("c_keep.bin") : 0, 2 * PIECE);
  EXPECT_LE(served.count("d_new.bin") ? served.at("d_new.bin") : 0, PIECE);
  stopAndWait(pr, *cb);
}

INSTANTIATE_TEST_SUITE_P(Sources, UpdateSourceTest, ::testing::Values(true, false),
  [](const ::testing::TestParamInfo<bool> &i) { return i.param ? std::string("webSeed") : std::string("peer"); });

TEST_F(UpdateTest, ProgramRunningFromTheFolderStopsTheUpdate)
{
  installA();
  // A program started from the install folder: the update reports it and touches nothing.
  const std::string exe = folder + "/bin/sleep";
  std::filesystem::create_directories(folder + "/bin");
  std::filesystem::copy_file("/bin/sleep", exe);
  const pid_t child = fork();
  if (child == 0)
  {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execl(exe.c_str(), "sleep", "60", (char *)nullptr);
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // Running once its image is the copied program.
  for (int i = 0; i < 200 && std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe").string() != exe; i++)
    usleep(10000);
  NydProject *pr = project();
  LogCapture log;
  const size_t before = cb->events().size();
  pr->update();
  const bool reported = waitEvent(*cb, "error 3", 20);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(reported) << ::testing::PrintToString(cb->events());
  // The action ends right after its report.
  for (int i = 0; i < 1000 && pr->actionManager->running(); i++)
    usleep(10000);
  EXPECT_FALSE(pr->actionManager->running());
  EXPECT_TRUE(NyFs::fileExists(NyPath(folder + "/gone.bin")));
  const std::vector<std::string> all = cb->events();
  EXPECT_FALSE(contains(std::vector<std::string>(all.begin() + (long)before, all.end()), "terminated"));
  EXPECT_FALSE(log.has("Creating resume info for updated files..."));
}

TEST_F(UpdateTest, FallsBackToTheFullCheck)
{
  struct Case
  {
    const char *name;
    std::function<void()> setup;
    std::string logLine;
  };
  const std::vector<Case> cases = {
    {"no previous manifest", [this] { std::filesystem::remove(oldNypPath()); }, "File " + oldNypPath() + " doesn't exist"},
    {"truncated previous manifest",
      [this] { std::filesystem::resize_file(oldNypPath(), a->manifest.size() / 2); },
      "Couldn't load " + oldNypPath()},
    {"interrupted update", [this] { ASSERT_TRUE(NyFs::saveFile(nyd_get_update_file_path(NyPath(nypPath())), std::string("l5:ab"))); },
      "Already updating, fast update skipped, full files check must be performed"},
    {"size mismatch",
      [this] { ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/c_keep.bin"), std::string("short"))); },
      "File c_keep.bin size mismatch (5 instead of 200000), full files check must be performed"},
  };
  const std::string web = tmp.path("web");
  std::filesystem::create_directories(web + "/game");
  std::filesystem::create_directory_symlink(b->dir, web + "/game/2");
  WebSeed seed(web);
  ASSERT_GT(seed.port, 0);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    freeLoader();
    p = nullptr;
    installA();
    c.setup();
    makeLoader();
    loader->addHttpSeed(seed.base().c_str(), 1);
    NydProject *pr = project();
    LogCapture log;
    pr->update();
    ASSERT_TRUE(waitEvent(*cb, "download done")) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.has(c.logLine)) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.has("Resume info with manually checked files used"));
    EXPECT_FALSE(log.has("Calculated resume info for updated files"));
    EXPECT_EQ(sha1sumsOf(VERSION_B, folder), sha1sumsOf(VERSION_B, b->dir + "/game"));
    stopAndWait(pr, *cb);
  }
}

TEST_F(UpdateTest, DecidesFileByFile)
{
  installA();
  // e_lost.bin is gone, f_fresh.bin already has the new time, c_keep.bin a time of neither manifest.
  std::filesystem::remove(folder + "/e_lost.bin");
  ASSERT_TRUE(NyFs::setFileTime(NyPath(folder + "/f_fresh.bin"), NEW_TIME));
  ASSERT_TRUE(NyFs::setFileTime(NyPath(folder + "/c_keep.bin"), GAME_TIME + 5));
  auto u = makeUpdate();
  NydBitset changed;
  NydNyp old;
  ASSERT_TRUE(u->diffFromOldNyp(changed, &old));
  LogCapture log;
  ASSERT_TRUE(u->createUpdatedResumeInfo(changed, old));
  EXPECT_TRUE(log.has("File to update due to hash changed: " + folder + "/b_change.bin"));
  EXPECT_TRUE(log.has("File to update due to hash changed: " + folder + "/d_new.bin"));
  EXPECT_TRUE(log.has("File to update due to hash changed: " + folder + "/new/moved.bin"));
  EXPECT_TRUE(log.has("File to update due to file inexistent: " + folder + "/e_lost.bin"));
  EXPECT_TRUE(log.has("File to update due to time mismatch: " + folder + "/c_keep.bin"));
  EXPECT_TRUE(log.has("Set file " + folder + "/a_keep.bin time " + std::to_string(NEW_TIME)));
  EXPECT_EQ(NyFs::getFileTime(NyPath(folder + "/a_keep.bin")), NEW_TIME);
  EXPECT_FALSE(log.has("Set file " + folder + "/f_fresh.bin time " + std::to_string(NEW_TIME)));
  EXPECT_TRUE(log.has("Total 5 files to update"));
  EXPECT_EQ(fileList(nypPath()), (std::vector<std::string>{"b_change.bin", "c_keep.bin", "d_new.bin", "e_lost.bin", "new/moved.bin"}));
  EXPECT_TRUE(log.has("Calculated resume info for updated files"));

  // a_keep.bin shares its only piece with the changed b_change.bin: hashed, found stale, not claimed.
  const std::string pieces = piecesOf(u->resumeInfo);
  ASSERT_EQ(pieces.size(), (size_t)b->info->num_pieces());
  EXPECT_EQ(pieces[(size_t)pieceOf("a_keep.bin", 0)], 0);
  EXPECT_EQ(pieces[(size_t)pieceOf("c_keep.bin", 100000)], 3); // fetched for its time, and found good
  EXPECT_EQ(pieces[(size_t)pieceOf("d_new.bin", 20000)], 0);
  // The prepared data goes to the first caller only.
  std::vector<char> out;
  EXPECT_TRUE(u->getResumeInfo(out));
  EXPECT_FALSE(out.empty());
  EXPECT_FALSE(u->getResumeInfo(out));
  EXPECT_EQ(u->getResumeStatus(), 3);
}

// A file the launcher stamped and someone changed since, its size and time kept: the update fetches it
// rather than taking it for the unchanged file; an untouched stamped file it keeps.
TEST_F(UpdateTest, AFileChangedSinceItsStampIsFetched)
{
  installA();
  ASSERT_TRUE(NyFs::setFileTime(NyPath(folder + "/f_fresh.bin"), NEW_TIME));
  NydFileRecord record;
  for (const char *rel : {"a_keep.bin", "f_fresh.bin"})
  {
    struct stat st;
    ASSERT_EQ(lstat((folder + "/" + rel).c_str(), &st), 0);
    record.put(rel, st);
  }
  ASSERT_TRUE(record.save(NydFileRecord::pathFor(NyPath(nypPath())), true));
  {
    // As cp -p writes into the file: the same inode, its size and time.
    std::vector<uint8_t> data;
    ASSERT_TRUE(NyFs::loadFile(NyPath(folder + "/a_keep.bin"), data));
    data[0] ^= 0xff;
    const int fd = open((folder + "/a_keep.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, data.data(), 1, 0), 1);
    close(fd);
    ASSERT_TRUE(NyFs::setFileTime(NyPath(folder + "/a_keep.bin"), GAME_TIME));
  }
  auto u = makeUpdate();
  NydBitset changed;
  NydNyp old;
  ASSERT_TRUE(u->diffFromOldNyp(changed, &old));
  LogCapture log;
  ASSERT_TRUE(u->createUpdatedResumeInfo(changed, old));
  EXPECT_TRUE(log.has("File to update due to change since it was stamped: " + folder + "/a_keep.bin"));
  EXPECT_FALSE(log.has("Set file " + folder + "/a_keep.bin time " + std::to_string(NEW_TIME)));
  const std::vector<std::string> list = fileList(nypPath());
  EXPECT_EQ(std::count(list.begin(), list.end(), "a_keep.bin"), 1);
  EXPECT_EQ(std::count(list.begin(), list.end(), "f_fresh.bin"), 0);
}

TEST_F(UpdateTest, BreaksOffOrGoesOnWithoutPreparedData)
{
  struct Case
  {
    const char *name;
    std::function<void(NydBitset &)> setup;
    bool result;
    std::string logLine;
  };
  const std::vector<Case> cases = {
    // A time of neither manifest for a file the previous one does not list: nothing to trust.
    {"time mismatch, not in the previous manifest",
      [this](NydBitset &changed) {
        ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/d_new.bin"), bytesOf(8, 50000)));
        changed.set(3, false);
      },
      false, ""},
    {"size mismatch", [this](NydBitset &) { ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/c_keep.bin"), std::string("xy"))); }, true,
      "File c_keep.bin size mismatch (2 instead of 200000), full files check must be performed"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    installA();
    auto u = makeUpdate();
    NydBitset changed;
    NydNyp old;
    ASSERT_TRUE(u->diffFromOldNyp(changed, &old));
    c.setup(changed);
    LogCapture log;
    EXPECT_EQ(u->createUpdatedResumeInfo(changed, old), c.result);
    if (!c.logLine.empty())
    {
      EXPECT_TRUE(log.has(c.logLine)) << ::testing::PrintToString(log.lines());
    }
    EXPECT_TRUE(u->resumeInfo.empty());
    EXPECT_FALSE(NyFs::fileExists(nyd_get_update_file_path(NyPath(nypPath()))));
  }
}

TEST_F(UpdateTest, FileOfWrongSizeIsNeverClaimed)
{
  // With only changed files wanted, a kept file of the wrong size is not fetched by the fast path,
  // but its pieces are hashed rather than claimed.
  installA();
  auto u = makeUpdate();
  NydBitset changed;
  NydNyp old;
  ASSERT_TRUE(u->diffFromOldNyp(changed, &old));
  std::vector<uint8_t> cut = bytesOf(3, 200000);
  cut.resize(100000);
  ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/c_keep.bin"), cut));
  p->onlyChangedFiles = true;
  LogCapture log;
  ASSERT_TRUE(u->createUpdatedResumeInfo(changed, old));
  EXPECT_TRUE(log.has("File c_keep.bin size mismatch"));
  const std::string pieces = piecesOf(u->resumeInfo);
  ASSERT_EQ(pieces.size(), (size_t)b->info->num_pieces());
  EXPECT_EQ(pieces[(size_t)pieceOf("c_keep.bin", 199999)], 0);
  EXPECT_EQ(pieces[(size_t)pieceOf("c_keep.bin", 20000)], 3); // still intact
}

TEST_F(UpdateTest, ObsoleteFilesStayInsideTheInstallFolder)
{
  installA();
  // old/ is a link to a folder outside: its moved.bin there must survive.
  const std::string outside = tmp.path("outside");
  std::filesystem::create_directories(outside);
  ASSERT_TRUE(NyFs::saveFile(NyPath(outside + "/moved.bin"), std::string("keep me")));
  std::filesystem::remove_all(folder + "/old");
  std::filesystem::create_directory_symlink(outside, folder + "/old");
  auto u = makeUpdate();
  LogCapture log;
  u->removeObsolete();
  EXPECT_TRUE(NyFs::fileExists(NyPath(outside + "/moved.bin")));
  EXPECT_TRUE(log.has("Couldn't delete file: old/moved.bin"));
  EXPECT_FALSE(NyFs::fileExists(NyPath(folder + "/gone.bin")));
  EXPECT_TRUE(NyFs::fileExists(NyPath(folder + "/dbghelp.dll")));
  EXPECT_TRUE(NyFs::fileExists(NyPath(folder + "/a_keep.bin")));
}

// A file of the new version whose place lies below a link out of the folder refuses the update before it
// removes, copies or stamps anything, even when a second install holds the file to copy from.
TEST_F(UpdateTest, LinkOutOfTheFolderRefusesTheUpdateBeforeItWritesAnything)
{
  struct Case
  {
    const char *what;
    std::string link, target; // below the install folder; below the outside folder ("" for the folder itself)
  };
  const Case cases[] = {
    {"the folder of a new file is a link out", "new", ""},
    {"a new file is a link to a file not there yet", "d_new.bin", "/d_new.bin"},
  };
  const std::string other = tmp.path("inst2/game"), outside = tmp.path("outside");
  b->copyInto(other, NEW_TIME);
  b->saveManifest(other + "/game.nyp");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    freeLoader();
    p = nullptr;
    installA();
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(outside);
    ASSERT_EQ(0, symlink((outside + c.target).c_str(), (folder + "/" + c.link).c_str()));
    makeLoader();
    loader->storage.registerFolder(NyPath(other), "game");
    loader->storage.loadProjectNyps("game");
    NydProject *pr = project();
    pr->obsoleteCleaner.wait(0xFFFFFFFFu);
    const std::map<std::string, std::string> outsideBefore = folderSnapshot(outside), installed = folderSnapshot(folder);
    LogCapture log;
    pr->update();
    ASSERT_TRUE(waitEvent(*cb, "terminated")) << ::testing::PrintToString(cb->events());
    EXPECT_TRUE(contains(cb->events(), "error 5")) << ::testing::PrintToString(cb->events());
    EXPECT_FALSE(contains(cb->events(), "download done"));
    EXPECT_EQ(std::string(pr->getErrorDesc()), "Link " + folder + "/" + c.link + " leads out of the install folder " + folder);
    EXPECT_TRUE(log.has("Link " + folder + "/" + c.link + " leads out of " + folder + (c.target.empty() ? " to " + std::filesystem::canonical(outside).string() : "") +
                        "; nothing is downloaded"))
      << ::testing::PrintToString(log.lines());
    EXPECT_EQ(folderSnapshot(outside), outsideBefore);
    // Nothing removed, copied, stamped or listed: the install is as it was.
    EXPECT_EQ(folderSnapshot(folder), installed);
  }
}

// A game folder that is a link to a folder on another disk installs, updates and repairs as any other.
TEST_F(UpdateTest, GameFolderThatIsALinkInstallsUpdatesAndRepairs)
{
  const std::string disk = tmp.path("disk2/game");
  std::filesystem::create_directories(disk + "/packs");
  std::filesystem::create_directories(tmp.path("inst"));
  ASSERT_EQ(0, symlink(disk.c_str(), folder.c_str()));
  const std::string web = tmp.path("web");
  std::filesystem::create_directories(web + "/game");
  std::filesystem::create_directory_symlink(a->dir, web + "/game/1");
  std::filesystem::create_directory_symlink(b->dir, web + "/game/2");
  WebSeed seed(web);
  ASSERT_GT(seed.port, 0);
  // Each step with a loader of its own, as a launcher started again would have.
  auto run = [&](const std::function<void(NydProject *)> &start) {
    freeLoader();
    p = nullptr;
    makeLoader();
    loader->addHttpSeed(seed.base().c_str(), 1);
    NydProject *pr = project();
    LogCapture log;
    start(pr);
    EXPECT_TRUE(waitEvent(*cb, "download done")) << ::testing::PrintToString(cb->events()) << ::testing::PrintToString(log.lines());
    stopAndWait(pr, *cb);
    return log.lines();
  };

  a->saveManifest(nypPath());
  run([](NydProject *pr) { pr->download(); });
  EXPECT_EQ(sha1sumsOf(VERSION_A, disk), sha1sumsOf(VERSION_A, a->dir + "/game"));

  std::filesystem::rename(nypPath(), oldNypPath());
  b->saveManifest(nypPath());
  const std::vector<std::string> updateLog = run([](NydProject *pr) { pr->update(); });
  EXPECT_TRUE(contains(updateLog, "Calculated resume info for updated files")) << ::testing::PrintToString(updateLog);
  EXPECT_EQ(sha1sumsOf(VERSION_B, disk), sha1sumsOf(VERSION_B, b->dir + "/game"));
  EXPECT_FALSE(std::filesystem::exists(disk + "/gone.bin"));

  std::filesystem::remove(disk + "/e_lost.bin");
  {
    std::fstream f(disk + "/c_keep.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100000);
    f.put('\x5a' ^ char(bytesOf(3, 200000)[100000]));
  }
  run([](NydProject *pr) { pr->download(); });
  EXPECT_EQ(sha1sumsOf(VERSION_B, disk), sha1sumsOf(VERSION_B, b->dir + "/game"));
  struct stat st;
  ASSERT_EQ(0, lstat(folder.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A cut after the manifests were swapped but before the update's removals: the next start's fast check
// deletes what version B no longer lists as long as the update's list (or its mark) is there and the
// previous manifest differs from the current one, and drops the list when nothing else of the update is
// left. Only the previous version's own files go: one the game or the user wrote there since stays. When
// the list goes the previous manifest becomes B's, so no later start or download removes anything.
TEST_F(UpdateTest, StartFinishesTheRemovalsACutLeft)
{
  const struct
  {
    const char *what;
    bool filesOfB;    // B's files in place (else A's)
    bool oldIsA;      // the previous manifest is A's (else B's own)
    const char *list; // the update list's content; null: none
    bool written;     // gone.bin rewritten as a game writes its settings, old/moved.bin a mod put there
    bool removed;     // gone.bin and old/moved.bin deleted
    bool listStays;
    bool allGood;
    bool oldBecomesB; // the previous manifest is B's afterwards
  } rows[] = {
    {"A's files, A as previous, no list: no update of this launcher under way", false, true, nullptr, false, false, false, false, false},
    {"B's files, A as previous, no list: an update an older launcher finished", true, true, nullptr, false, false, false, true, false},
    {"B's files, A as previous, the update's mark", true, true, NYD_UPDATE_MARK, false, true, false, true, true},
    {"B's files, A as previous, the update's mark, files written since", true, true, NYD_UPDATE_MARK, true, false, false, true, true},
    {"B's files, B as previous, the update's mark", true, false, NYD_UPDATE_MARK, false, false, false, true, true},
    {"B's files, B as previous, no list: no update under way", true, false, nullptr, false, false, false, true, true},
    {"A's files, A as previous, the update's own list", false, true, "l12:b_change.bine", false, true, true, false, false},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all(folder);
    a->copyInto(folder, GAME_TIME);
    if (r.filesOfB)
      b->copyInto(folder, NEW_TIME);
    if (r.written)
    {
      ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/gone.bin"), std::string("volume=3\n")));
      ASSERT_TRUE(NyFs::saveFile(NyPath(folder + "/old/moved.bin"), std::string(20000, 'm'))); // A's size, not its time
    }
    (r.oldIsA ? a : b)->saveManifest(oldNypPath());
    b->saveManifest(nypPath());
    NyFs::createTree(NyPath(folder + "/packs"));
    if (r.list)
    {
      ASSERT_TRUE(NyFs::saveFile(nyd_get_update_file_path(NyPath(nypPath())), std::string(r.list)));
    }
    freeLoader();
    cbs.clear();
    p = nullptr;
    NydProject *pr = project();
    LogCapture log;
    pr->checkFilesFast();
    const bool answered = waitEvent(*cb, r.allGood ? "check done" : "broken");
    ASSERT_TRUE(answered) << ::testing::PrintToString(cb->events());
    EXPECT_NE(NyFs::fileExists(NyPath(folder + "/gone.bin")), r.removed);
    EXPECT_NE(NyFs::fileExists(NyPath(folder + "/old/moved.bin")), r.removed);
    EXPECT_TRUE(NyFs::fileExists(NyPath(folder + "/dbghelp.dll")));
    EXPECT_TRUE(NyFs::fileExists(NyPath(folder + "/a_keep.bin")));
    EXPECT_EQ(NyFs::fileExists(nyd_get_update_file_path(NyPath(nypPath()))), r.list && r.listStays);
    EXPECT_EQ(tmp.read("inst/game/game_old.nyp") == std::string(b->manifest.begin(), b->manifest.end()), r.oldBecomesB);
    if (r.written)
    {
      EXPECT_EQ(tmp.read("inst/game/gone.bin"), "volume=3\n");
      EXPECT_EQ(tmp.read("inst/game/old/moved.bin"), std::string(20000, 'm'));
      const std::vector<std::string> lines = log.lines();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "File " + folder + "/gone.bin is not the previous version's any more, kept"), 1);
    }
  }
}

// What the game or the user wrote after a finished update at a path only the previous version listed stays
// through the starts and the repairs that follow, and through a second update (here back to A) at the
// paths only the version before it listed.
TEST_F(UpdateTest, FilesWrittenAfterAFinishedUpdateStay)
{
  const std::string web = tmp.path("web");
  std::filesystem::create_directories(web + "/game");
  std::filesystem::create_directory_symlink(a->dir, web + "/game/1");
  std::filesystem::create_directory_symlink(b->dir, web + "/game/2");
  WebSeed seed(web);
  ASSERT_GT(seed.port, 0);
  // Each step with a loader of its own, as a launcher started again would have.
  auto run = [&](const char *end, const std::function<void(NydProject *)> &start) {
    freeLoader();
    p = nullptr;
    makeLoader();
    loader->addHttpSeed(seed.base().c_str(), 1);
    NydProject *pr = project();
    start(pr);
    EXPECT_TRUE(waitEvent(*cb, end)) << ::testing::PrintToString(cb->events());
    if (std::string(end) == "download done") // a download seeds on; a check has ended
      stopAndWait(pr, *cb);
  };
  // The launcher's swap: the installed manifest kept as the previous one, the update's mark first.
  auto swapTo = [&](const Version &to) {
    ASSERT_TRUE(NyFs::saveFile(nyd_get_update_file_path(NyPath(nypPath())), std::string(NYD_UPDATE_MARK)));
    std::filesystem::rename(nypPath(), oldNypPath());
    to.saveManifest(nypPath());
  };
  auto written = [&](const std::map<std::string, std::string> &files) {
    for (const auto &[path, bytes] : files)
      EXPECT_EQ(tmp.read("inst/game/" + path), bytes) << path;
  };

  a->copyInto(folder, GAME_TIME);
  a->saveManifest(nypPath());
  NyFs::createTree(NyPath(folder + "/packs"));
  swapTo(*b);
  run("download done", [](NydProject *pr) { pr->update(); });
  EXPECT_FALSE(std::filesystem::exists(folder + "/gone.bin"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/old/moved.bin"));
  EXPECT_EQ(tmp.read("inst/game/game_old.nyp"), std::string(b->manifest.begin(), b->manifest.end()));

  // A settings file at a path only A listed, and a mod of A's size at another.
  const std::map<std::string, std::string> mine = {{"gone.bin", "volume=3\n"}, {"old/moved.bin", std::string(20000, 'm')}};
  for (const auto &[path, bytes] : mine)
  {
    std::filesystem::create_directories(std::filesystem::path(folder + "/" + path).parent_path());
    tmp.write("inst/game/" + path, bytes);
  }
  run("check done", [](NydProject *pr) { pr->checkFilesFast(); });
  written(mine);
  std::filesystem::remove(folder + "/e_lost.bin");
  run("download done", [](NydProject *pr) { pr->download(); });
  written(mine);
  EXPECT_EQ(sha1sumsOf(VERSION_B, folder), sha1sumsOf(VERSION_B, b->dir + "/game"));

  // Back to A: B's own files go, what was written at a path only B listed after that stays.
  swapTo(*a);
  run("download done", [](NydProject *pr) { pr->update(); });
  EXPECT_EQ(sha1sumsOf(VERSION_A, folder), sha1sumsOf(VERSION_A, a->dir + "/game"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/d_new.bin"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/new/moved.bin"));
  const std::map<std::string, std::string> mod = {{"d_new.bin", "a mod"}};
  tmp.write("inst/game/d_new.bin", "a mod");
  run("check done", [](NydProject *pr) { pr->checkFilesFast(); });
  written(mod);
  std::filesystem::remove(folder + "/e_lost.bin");
  run("download done", [](NydProject *pr) { pr->download(); });
  written(mod);
  EXPECT_FALSE(NyFs::fileExists(nyd_get_update_file_path(NyPath(nypPath()))));
}

// A backup of the installed version made of hard links (cp -al) keeps version A's bytes through the
// update to B: every file the update writes gets an inode of its own first.
TEST_F(UpdateTest, BackupMadeOfLinksKeepsTheOldVersion)
{
  installA();
  const std::string backup = tmp.path("backup");
  ASSERT_EQ(0, system(("cp -al '" + folder + "' '" + backup + "'").c_str()));
  const std::vector<std::string> before = sha1sumsOf(VERSION_A, backup);
  Seeder peer(b->info, b->dir);
  NydProject *pr = projectWithPeer(peer);
  LogCapture log;
  pr->update();
  ASSERT_TRUE(waitEvent(*cb, "download done")) << ::testing::PrintToString(cb->events()) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(sha1sumsOf(VERSION_B, folder), sha1sumsOf(VERSION_B, b->dir + "/game"));
  EXPECT_EQ(sha1sumsOf(VERSION_A, backup), before);
  stopAndWait(pr, *cb);
}

// A user's file hard-linked at a file the update changes keeps its bytes and time: the game's name gets
// an inode of its own before version 2 is written into it.
TEST_F(UpdateTest, AUsersFileLinkedAtAChangedFileKeepsItsBytesAndTime)
{
  installA();
  const std::string user = tmp.path("user/notes.bin"), at = folder + "/b_change.bin";
  std::filesystem::create_directories(tmp.path("user"));
  ASSERT_TRUE(NyFs::saveFile(NyPath(user), bytesOf(2, 30000))); // version 1's bytes: found at their place
  ASSERT_EQ(0, unlink(at.c_str()));
  ASSERT_EQ(0, link(user.c_str(), at.c_str())) << strerror(errno);
  struct stat before;
  ASSERT_EQ(0, stat(user.c_str(), &before));
  Seeder peer(b->info, b->dir);
  NydProject *pr = projectWithPeer(peer);
  LogCapture log;
  pr->update();
  ASSERT_TRUE(waitEvent(*cb, "download done")) << ::testing::PrintToString(cb->events()) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(sha1sumsOf(VERSION_B, folder), sha1sumsOf(VERSION_B, b->dir + "/game"));
  std::vector<uint8_t> mine;
  ASSERT_TRUE(NyFs::loadFile(NyPath(user), mine));
  EXPECT_TRUE(mine == bytesOf(2, 30000)) << "the user's file keeps its bytes";
  struct stat after;
  ASSERT_EQ(0, stat(user.c_str(), &after));
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_nlink, 1u);
  stopAndWait(pr, *cb);
}

// An update syncs the files it wrote, not every file of the game: the files it kept bear their stamp, and
// no piece of theirs is written (each file here has pieces of its own).
TEST_F(UpdateTest, AnUpdateSyncsOnlyTheFilesItWrote)
{
  const std::vector<GameFile> one = {{"x.bin", 1, 2 * PIECE}, {"y.bin", 2, 3 * PIECE}, {"sub/z.bin", 3, PIECE}, {"w.bin", 4, PIECE}};
  const std::vector<GameFile> two = {{"x.bin", 1, 2 * PIECE}, {"y.bin", 7, 3 * PIECE}, {"sub/z.bin", 3, PIECE}, {"w.bin", 4, PIECE}};
  a = std::make_unique<Version>(tmp.path("a1"), one, "1", GAME_TIME);
  b = std::make_unique<Version>(tmp.path("b2"), two, "2", NEW_TIME, std::map<std::string, std::vector<std::string>>{{"pack_base", {"*"}}});
  installA();
  Seeder peer(b->info, b->dir);
  NydProject *pr = projectWithPeer(peer);
  LogCapture log;
  DiskEvents disk(cb);
  pr->update();
  ASSERT_TRUE(waitEvent(*cb, "download done")) << ::testing::PrintToString(cb->events()) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(sha1sumsOf(two, folder), sha1sumsOf(two, b->dir + "/game"));
  std::map<std::string, int> synced;
  for (const DiskEvents::Event &e : disk.taken())
  {
    EXPECT_NE(e.kind, NydDiskEvent::WholeSync);
    if (e.kind == NydDiskEvent::FileSynced)
      synced[e.path]++;
  }
  // The one file written, and the pack's version file the update changed.
  EXPECT_EQ(synced, (std::map<std::string, int>{{folder + "/y.bin", 1}, {folder + "/packs/base.ver", 1}}))
    << ::testing::PrintToString(log.lines());
  stopAndWait(pr, *cb);
}

TEST_F(UpdateTest, StopBeforeTheComparisonEndsTheAction)
{
  installA();
  auto u = makeUpdate();
  const size_t before = cb->events().size();
  u->stopEvent.set();
  u->action();
  const std::vector<std::string> ev = cb->events();
  EXPECT_EQ(std::vector<std::string>(ev.begin() + (long)before, ev.end()), (std::vector<std::string>{"terminated", "state 0 0"}));
  EXPECT_TRUE(NyFs::fileExists(NyPath(folder + "/gone.bin")));     // nothing deleted
  EXPECT_EQ(fileList(nypPath()).size(), VERSION_B.size());           // the update counts as started
}

// ---- forced seeding ----

TEST_F(UpdateTest, SeedServesASecondSession)
{
  std::filesystem::remove_all(folder);
  b->copyInto(folder, NEW_TIME);
  b->saveManifest(nypPath());
  NydProject *pr = project();
  LogCapture log;
  const size_t before = cb->events().size();
  pr->seed();
  ASSERT_TRUE(waitEvent(*cb, "state 6")) << ::testing::PrintToString(cb->events()) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.has("Creating resume info for forced seeding..."));
  EXPECT_TRUE(log.has("Resume data used"));
  const std::vector<std::string> all = cb->events();
  const std::vector<int> s = states(std::vector<std::string>(all.begin() + (long)before, all.end()));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.front(), NYD_STATE_CHECKING);
  EXPECT_TRUE(std::find(s.begin(), s.end(), NYD_STATE_DOWNLOADING) == s.end()) << ::testing::PrintToString(cb->events());

  // A leecher that knows only our listen port gets the whole game from us.
  lt::settings_pack sp = quietSettings();
  sp.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  sp.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  sp.set_bool(lt::settings_pack::enable_incoming_utp, false);
  lt::session leecher(sp);
  lt::add_torrent_params atp;
  atp.ti = b->info;
  atp.save_path = tmp.path("leech");
  lt::torrent_handle h = leecher.add_torrent(atp);
  h.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), loader->getSession()->listen_port()));
  bool finished = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!finished && std::chrono::steady_clock::now() < deadline)
  {
    leecher.wait_for_alert(std::chrono::seconds(1));
    std::vector<lt::alert *> alerts;
    leecher.pop_alerts(&alerts);
    for (lt::alert *al : alerts)
      finished = finished || lt::alert_cast<lt::torrent_finished_alert>(al) != nullptr;
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(sha1sumsOf(VERSION_B, tmp.path("leech/game")), sha1sumsOf(VERSION_B, b->dir + "/game"));
  EXPECT_FALSE(contains(cb->events(), "download done"));
  stopAndWait(pr, *cb);
}

TEST_F(UpdateTest, SeedClaimsOnlyPiecesThatVerify)
{
  std::filesystem::remove_all(folder);
  b->copyInto(folder, NEW_TIME);
  b->saveManifest(nypPath());
  {
    // One byte of c_keep.bin differs from the manifest; size and time still match.
    std::fstream f(folder + "/c_keep.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100000);
    f.put('\x5a' ^ char(bytesOf(3, 200000)[100000]));
  }
  ASSERT_TRUE(NyFs::setFileTime(NyPath(folder + "/c_keep.bin"), NEW_TIME));
  NydProject *pr = project();
  NydProject::Seed s(*pr, loader->storage);
  ASSERT_TRUE(s.init());
  EXPECT_TRUE(s.seedMode);
  ASSERT_TRUE(s.createSeedingResumeInfo());
  const std::string pieces = piecesOf(s.resumeInfo);
  ASSERT_EQ(pieces.size(), (size_t)b->info->num_pieces());
  const int bad = pieceOf("c_keep.bin", 100000);
  for (int i = 0; i < (int)pieces.size(); i++)
    EXPECT_EQ(pieces[(size_t)i], i == bad ? 0 : 3) << "piece " << i;
}

TEST_F(UpdateTest, SeedWithoutResumeDataEndsTerminatedWithoutError)
{
  std::filesystem::remove_all(folder);
  b->copyInto(folder, NEW_TIME);
  b->saveManifest(nypPath());
  NydProject *pr = project();
  NydProject::Seed s(*pr, loader->storage);
  ASSERT_TRUE(s.init());
  const size_t before = cb->events().size();
  LogCapture log;
  s.stopEvent.set(); // the check ends at once, so no resume data is built
  s.action();
  const std::vector<std::string> all = cb->events();
  const std::vector<std::string> ev(all.begin() + (long)before, all.end());
  EXPECT_EQ(ev.front(), "state 1 0");
  EXPECT_TRUE(contains(ev, "terminated"));
  for (const std::string &e : ev)
    EXPECT_NE(e.rfind("error", 0), 0u) << e;
  EXPECT_TRUE(log.has("Creating resume info for forced seeding..."));
  EXPECT_FALSE(s.torrentHandle.is_valid());
}
