// Version checks and the manifest update against the loopback services, with resource patches applied
// to generated game folders.
#define LogCapture EngineLogCapture
#include <vestaTest/logCapture.h>
#undef LogCapture

#include "../launcherTestSupport.h"
#include "../respatch/packFixture.h"
#include "downloaderProject.h"
#include "nypSwap.h"

#include <http/httpFixture.h>

#include <coreUtil/localization.h>
#include <ioSys/dataBlock.h>
#include <nyload/nydProjectCB.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyvora2Session.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <thread>

namespace
{
// Bencode of test manifests; dictionaries take their keys in sorted order.
std::string bstr(const std::string &s) { return std::to_string(s.size()) + ":" + s; }
std::string blist(const std::vector<std::string> &items)
{
  std::string out = "l";
  for (const std::string &i : items)
    out += i;
  return out + "e";
}
std::string bdict(const std::vector<std::pair<std::string, std::string>> &kv)
{
  std::string out = "d";
  for (const auto &p : kv)
    out += bstr(p.first) + p.second;
  return out + "e";
}
// A manifest that the downloader's reader takes (given files of one byte each unless sizes say otherwise).
std::string manifest(const std::string &version, const std::string &respatch = std::string(),
  const std::vector<std::string> &paths = {"a.bin"}, const std::vector<int> &sizes = {})
{
  std::vector<std::string> files;
  for (size_t i = 0; i < paths.size(); i++)
    files.push_back(bdict({{"hash", bstr("h")}, {"path", bstr(paths[i])}, {"size", "i" + std::to_string(i < sizes.size() ? sizes[i] : 1) + "e"}}));
  std::vector<std::pair<std::string, std::string>> nyp{{"files", blist(files)}, {"project", bstr("game")}};
  if (!respatch.empty())
    nyp.push_back({"respatch", respatch});
  nyp.push_back({"version", bstr(version)});
  return bdict({{"info", bdict({{"name", bstr("game")}, {"piece length", "i16384e"}})}, {"nyp", bdict(nyp)}});
}
std::string job(const std::string &patch, const std::vector<std::string> &folders)
{
  std::vector<std::string> f;
  for (const std::string &x : folders)
    f.push_back(bstr(x));
  return bdict({{"folders", blist(f)}, {"patch", bstr(patch)}});
}

const char *const LOC_KEYS[] = {"nyvora/downloading_nyp", "nyvora/error", "nyvora/err_nyp_error", "nyvora/err_nyp_format",
  "nyvora/err_write_nyp", "nyvora/patch_preparing", "nyvora/patch_gameres", "nyvora/patch_tex", "nyvora/patch_finishing"};

class NypUpdate : public LauncherFolderTest
{
protected:
  void SetUp() override
  {
    LauncherFolderTest::SetUp();
    srv = &HttpServers::get();
    ASSERT_GT(srv->port("plain"), 0) << "test servers did not start";
    for (const char *k : LOC_KEYS)
      add_rta_localized_key_text(k, (std::string("text of ") + k).c_str());
    add_rta_localized_key_text("nyvora/err_remove_file", "cannot remove %s");
    add_rta_localized_key_text("nyvora/err_rename_file", "cannot rename %s to %s");
    props.launcherDir = dir.root.c_str();
    app::properties = &props;
    app::config = &cfg;
    app::stop_evt.reset();
    session = nyvora2_create_session(nullptr);
    // Nothing may leave the machine.
    session->setOptionStringSync(NYVORA2_OPT_GAME_VERSION_URL, srv->plainUrl("/nyitem/get_version.php").c_str());
    session->setOptionStringSync(NYVORA2_OPT_FAILBACK_IP, "127.0.0.2:1");
    session->setOptionStringSync(NYVORA2_OPT_NYPMASTER_FAILBACK_IP, "127.0.0.2:1");
    app::nyvora2 = session;
    driver = std::make_unique<DownloaderProject>();
    driver->setDownloadFolder(NyPath("game"));
    driver->setProject("game");
    gameDir = dir.root + "/game";
    NyFs::createTree(NyPath(gameDir));
  }
  void TearDown() override
  {
    driver.reset();
    app::nyvora2 = nullptr;
    if (session)
      session->free();
    NyHttp::destroySelf();
    app::stop_evt.reset();
    app::config = nullptr;
    app::properties = nullptr;
    clear_rta_localization();
    LauncherFolderTest::TearDown();
  }
  // The master hands out these bytes as the current manifest.
  void serve(const std::string &bytes)
  {
    static int n = 0;
    const std::string name = "disk-nyp" + std::to_string(++n);
    packs::write_file(srv->file(name), bytes);
    session->setOptionStringSync(NYVORA2_OPT_NYP_DOWNLOAD_URL, srv->plainUrl("/master/" + name).c_str());
  }
  std::string nyp() const { return gameDir + "/game.nyp"; }
  std::string oldNyp() const { return gameDir + "/game_old.nyp"; }
  static std::string text(const char *key) { return loc_text(key); }
  void setVersionFile(const std::string &project, const std::string &version)
  {
    packs::write_file(gameDir + "/" + project + ".nyp", manifest(version));
  }

  HttpServers *srv = nullptr;
  INyvora2Session *session = nullptr;
  AppProperties props;
  DataBlock cfg;
  std::unique_ptr<DownloaderProject> driver;
  std::string gameDir;
};

TEST(VersionText, ComparesNumbersPartByPart)
{
  const struct
  {
    const char *a, *b;
    int r;
  } rows[] = {
    {"1.2.3", "1.2.10", -1},
    {"1.10", "1.9", 1},
    {"1.2", "1.2.0", -1},
    {"v2.x3", "2.3", 0},
    {"1.2rc5", "1.2", 0},
    {"1..2.", "1.2", 0},
    {"abc", "", 0},
    {"", "0", -1},
    {nullptr, nullptr, 0},
    {"2", nullptr, 1},
    {"99999999999999999999", "2147483647", 0}, // a digit run too long for 32 bits saturates
    {"1.-5", "1.5", 0},
  };
  for (const auto &r : rows)
  {
    EXPECT_EQ(DownloaderProject::compareStrVersion(r.a, r.b), r.r) << (r.a ? r.a : "null") << " vs " << (r.b ? r.b : "null");
    EXPECT_EQ(DownloaderProject::compareStrVersion(r.b, r.a), -r.r) << "reversed";
  }
}

TEST_F(NypUpdate, PatchProgressBecomesStatusAndPercent)
{
  DownloadNyp bar(driver.get());
  const struct
  {
    int stage;
    const char *key;
  } stages[] = {{1, "nyvora/patch_gameres"}, {2, "nyvora/patch_tex"}, {3, "nyvora/patch_finishing"},
    {0, "nyvora/patch_preparing"}, {7, "nyvora/patch_preparing"}, {-1, "nyvora/patch_preparing"}};
  for (const auto &s : stages)
  {
    driver->setProgress(50);
    bar.setStage(s.stage);
    EXPECT_EQ(driver->status.get(), text(s.key)) << s.stage;
    EXPECT_EQ(driver->progress.get(), 0) << s.stage;
  }
  const int promille[][2] = {{999, 99}, {1000, 100}, {-7, 0}, {5, 0}, {505, 50}, {5000, 100}};
  for (const auto &p : promille)
  {
    bar.setPromilleDone(p[0]);
    EXPECT_EQ(driver->progress.get(), p[1]) << p[0];
  }
  EXPECT_FALSE(bar.isCancelled());
  EXPECT_FALSE(bar.ignoreResFile("res/a.grp"));
  app::stop_evt.set();
  EXPECT_TRUE(bar.isCancelled());
}

TEST_F(NypUpdate, NewerVersionOnlyOnASuccessfulAnswer)
{
  const struct
  {
    const char *project, *tag;
    bool newer;
  } rows[] = {
    {"game", "", false},  // the published version equals the installed one
    {"trail", "", true},  // it differs
    {"trail", "beta", true},
    {"error", "", false}, // a failed query is no newer version
    {"absent", "", false}, // no installed manifest
  };
  for (const auto &r : rows)
  {
    if (strcmp(r.project, "absent") != 0)
      packs::write_file(gameDir + "/" + r.project + ".nyp", "d3:nypd7:version5:1.2.3ee");
    driver->setProject(r.project);
    driver->tag = std::string(r.tag);
    EXPECT_EQ(driver->newGameVersion(), r.newer) << r.project << " " << r.tag;
  }
  app::nyvora2 = nullptr;
  driver->setProject("trail");
  EXPECT_FALSE(driver->newGameVersion());
}

TEST_F(NypUpdate, ReleaseCandidateComparedWithProduction)
{
  const struct
  {
    const char *project;
    int r;
    const char *line;
  } rows[] = {
    {"rcnewer", 1, "Project rcnewer tag production-rc version 1.3.0"},
    {"rcolder", -1, "Project rcolder tag  version 1.2.0"},
    {"rcsame", 0, "Project rcsame tag  version 2.3"},
    {"rcnoprod", 0, "Couldn't get version for project rcnoprod tag "},
    {"rcnorc", -1, "Couldn't get version for project rcnorc tag production-rc"},
  };
  for (const auto &r : rows)
  {
    EngineLogCapture log;
    driver->setProject(r.project);
    EXPECT_EQ(driver->compareGameVersions("production-rc", ""), r.r) << r.project;
    EXPECT_EQ(log.count(r.line), 1) << r.line;
  }
  // Equal tags and a missing project ask nothing.
  const int before = srv->hits("/nyitem/get_version.php");
  EngineLogCapture log;
  driver->setProject("rcnewer");
  EXPECT_EQ(driver->compareGameVersions("production-rc", "production-rc"), -1);
  EXPECT_EQ(log.count("Tags are equal for project rcnewer, nothing to compare"), 1);
  driver->setProject("");
  EXPECT_EQ(driver->compareGameVersions("production-rc", ""), -1);
  EXPECT_EQ(srv->hits("/nyitem/get_version.php"), before);
}

TEST_F(NypUpdate, NewManifestReplacesTheCurrentOneWhichIsKept)
{
  const std::string v1 = manifest("1.0"), v2 = manifest("2.0");
  packs::write_file(nyp(), v1);
  packs::write_file(oldNyp(), "stale");
  serve(v2);
  EngineLogCapture log;
  EXPECT_TRUE(driver->updateNyp());
  EXPECT_EQ(packs::read_file(nyp()), v2);
  EXPECT_EQ(packs::read_file(oldNyp()), v1);
  EXPECT_EQ(log.count("Updating " + nyp() + "..."), 1);
  EXPECT_EQ(log.countPrefix("patch_update_game_resources"), 0); // no patch in the manifest
  EXPECT_TRUE(driver->error.get().empty());

  // A clean install has nothing to keep.
  std::filesystem::remove(nyp());
  std::filesystem::remove(oldNyp());
  log.clear();
  EXPECT_TRUE(driver->updateNyp());
  EXPECT_EQ(packs::read_file(nyp()), v2);
  EXPECT_FALSE(std::filesystem::exists(oldNyp()));
  EXPECT_EQ(log.count("No previous .nyp file found, assuming it is a clean install"), 1);
}

// A pipe in the manifest's place (as another program may leave one) holds no manifest: the new one takes
// its place as over a damaged one, the previous manifest stays as it was, and nothing waits on the pipe.
// What holds no manifest in the manifest's place (a pipe, a link that loops or leads nowhere) is replaced by
// the fetched one, never read or followed, and not kept as the previous one.
TEST_F(NypUpdate, APipeInTheManifestsPlaceIsReplaced)
{
  const std::string v1 = manifest("1.0"), v2 = manifest("2.0");
  const struct
  {
    const char *what;
    const char *link; // the link's text; null for a pipe
  } rows[] = {{"a pipe", nullptr}, {"a link to itself", "game.nyp"}, {"a link to nothing", "gone/game.nyp"}};
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.what);
    std::filesystem::remove(nyp());
    if (r.link)
      ASSERT_EQ(symlink(r.link, nyp().c_str()), 0);
    else
      ASSERT_EQ(mkfifo(nyp().c_str(), 0644), 0);
    packs::write_file(oldNyp(), v1);
    serve(v2);
    EXPECT_TRUE(driver->updateNyp());
    struct stat st;
    ASSERT_EQ(lstat(nyp().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(packs::read_file(nyp()), v2);
    EXPECT_EQ(packs::read_file(oldNyp()), v1);
    EXPECT_FALSE(std::filesystem::exists(gameDir + "/game.nyp.update"));
    EXPECT_FALSE(std::filesystem::exists(gameDir + "/gone"));
    EXPECT_TRUE(driver->error.get().empty()) << driver->error.get();
  }
}

TEST_F(NypUpdate, TaggedManifestIsAskedWithItsTag)
{
  serve(manifest("3.0"));
  driver->tag = std::string("beta");
  EXPECT_TRUE(driver->updateNyp());
  EXPECT_EQ(packs::read_file(nyp()), manifest("3.0"));
}

TEST_F(NypUpdate, BadAnswersLeaveTheInstalledManifestInPlace)
{
  const std::string v1 = manifest("1.0");
  const struct
  {
    const char *what;
    std::string served; // empty: the master has no item
    const char *errorKey;
  } rows[] = {
    {"no item", std::string(), "nyvora/err_nyp_error"},
    {"not bencode", "this is no manifest", "nyvora/err_nyp_format"},
    {"truncated", manifest("2.0").substr(0, 20), "nyvora/err_nyp_format"},
    {"no project", bdict({{"nyp", bdict({{"version", bstr("2.0")}})}}), "nyvora/err_nyp_format"},
    {"empty version", bdict({{"nyp", bdict({{"project", bstr("game")}, {"version", bstr("")}})}}), "nyvora/err_nyp_format"},
  };
  for (const auto &r : rows)
  {
    packs::write_file(nyp(), v1);
    std::filesystem::remove(oldNyp());
    if (r.served.empty())
      session->setOptionStringSync(NYVORA2_OPT_NYP_DOWNLOAD_URL, srv->plainUrl("/master/noitem").c_str());
    else
      serve(r.served);
    driver->error = std::string();
    EXPECT_FALSE(driver->updateNyp()) << r.what;
    EXPECT_EQ(driver->status.get(), text("nyvora/error")) << r.what;
    EXPECT_EQ(driver->error.get(), text(r.errorKey)) << r.what;
    EXPECT_EQ(packs::read_file(nyp()), v1) << r.what;
    EXPECT_FALSE(std::filesystem::exists(oldNyp())) << r.what;
  }
  // Without a session the query fails the same way.
  app::nyvora2 = nullptr;
  EXPECT_FALSE(driver->updateNyp());
  EXPECT_EQ(driver->error.get(), text("nyvora/err_nyp_error"));
}

// A manifest that the download would refuse never takes the installed one's place: after two tries
// game.nyp and game_old.nyp hold what they held, byte for byte, and the window shows the error.
TEST_F(NypUpdate, RefusedManifestLeavesTheInstalledOnesAsTheyWere)
{
  const std::string v1 = manifest("1.0", std::string(), {"bin/game", "data/a.bin"}), v0 = manifest("0.9");
  const struct
  {
    const char *what;
    std::string served;
    const char *line; // what the reader logs
  } rows[] = {
    {"a path that leads out", manifest("2.0", std::string(), {"data/a.bin", "../evil"}),
      "Unsafe file path \"../evil\" for file #1: it must stay inside the install folder"},
    {"a path given twice", manifest("2.0", std::string(), {"data/a.bin", "bin/game", "data/a.bin"}),
      "File path \"data/a.bin\" is given twice: file #0 and file #2"},
    {"a file of no bytes", manifest("2.0", std::string(), {"data/a.bin"}, {0}), "No file size found for file #0 data/a.bin"},
    {"no files", bdict({{"info", bdict({{"name", bstr("game")}})}, {"nyp", bdict({{"project", bstr("game")}, {"version", bstr("2.0")}})}}),
      "No files node found"},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.what);
    packs::write_file(nyp(), v1);
    packs::write_file(oldNyp(), v0);
    serve(r.served);
    for (int attempt = 0; attempt < 2; attempt++)
    {
      EngineLogCapture log;
      driver->error = std::string();
      EXPECT_FALSE(driver->updateNyp());
      EXPECT_EQ(driver->status.get(), text("nyvora/error"));
      EXPECT_EQ(driver->error.get(), text("nyvora/err_nyp_format"));
      EXPECT_EQ(log.countPrefix(std::string("The new manifest of game is refused: ") + r.line), 1);
      EXPECT_EQ(packs::read_file(nyp()), v1);
      EXPECT_EQ(packs::read_file(oldNyp()), v0);
    }
    // Nothing else was left beside them under a name of the manifest's.
    size_t entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(gameDir))
      entries += e.path().filename().string().find("nyp") != std::string::npos;
    EXPECT_EQ(entries, 2u);
  }
}

// The launcher's temporary files in the game folder (their writers' own names).
size_t temp_files(const std::string &folder)
{
  size_t n = 0;
  for (const auto &e : std::filesystem::directory_iterator(folder))
  {
    const std::string name = e.path().filename().string();
    n += name.rfind(".ny", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
  }
  return n;
}

// A file layer that fails one kind of call with an errno, as a full or read-only disk would.
struct FailingOps : NypFileOps
{
  enum Call { WRITE, LINK, RENAME, SYNC };
  FailingOps(Call call, int err) : call(call), err(err) {}
  int writeTemp(const std::string &folder, const void *data, size_t len, std::string &tmp) override
  {
    return call == WRITE ? err : NypFileOps::writeTemp(folder, data, len, tmp);
  }
  int link(const std::string &from, const std::string &to) override { return call == LINK ? err : NypFileOps::link(from, to); }
  int rename(const std::string &from, const std::string &to) override { return call == RENAME ? err : NypFileOps::rename(from, to); }
  int syncFolder(const std::string &folder) override { return call == SYNC ? err : NypFileOps::syncFolder(folder); }
  Call call;
  int err;
};

// Each failure of the swap leaves the installed manifest as it was, with nothing of the swap beside it,
// and the window names the file or folder and the cause.
TEST_F(NypUpdate, FailedSwapNamesThePlaceAndTheCause)
{
  add_rta_localized_key_text("nyvora/err_access_rights", "no access rights to %s");
  add_rta_localized_key_text("nyvora/err_disk_at", "disk error at %s");
  add_rta_localized_key_text("nyvora/err_free_space_at", "no free space for %s");
  add_rta_localized_key_text("nyvora/err_is_a_folder", "%s is a folder");
  add_rta_localized_key_text("nyvora/err_read_only_folder", "%s is on a read-only disk");
  const std::string v1 = manifest("1.0"), v2 = manifest("2.0");
  const struct
  {
    const char *what;
    bool installed;
    int ops; // -1: the real file system
    int err;
    const char *inTheWay; // a folder made at this name
    int code;
    std::string place; // what the text is built from
  } rows[] = {
    {"a folder in the previous manifest's place", true, -1, EISDIR, "game_old.nyp", NYD_ERR_DISK, oldNyp()},
    {"a folder in the manifest's place", true, -1, EISDIR, "game.nyp", NYD_ERR_DISK, nyp()},
    {"a full disk at a fresh install", false, FailingOps::WRITE, ENOSPC, nullptr, NYD_ERR_SPACE, nyp()},
    {"a full disk at an update", true, FailingOps::WRITE, ENOSPC, nullptr, NYD_ERR_SPACE, nyp()},
    {"a read-only disk at a fresh install", false, FailingOps::WRITE, EROFS, nullptr, NYD_ERR_ACCESS, gameDir},
    {"no write access at an update", true, FailingOps::WRITE, EACCES, nullptr, NYD_ERR_ACCESS, gameDir},
    {"the update's mark cannot be named", true, FailingOps::RENAME, EIO, nullptr, NYD_ERR_DISK, gameDir},
    {"the folder cannot be synced", true, FailingOps::SYNC, EIO, nullptr, NYD_ERR_DISK, gameDir},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all(gameDir);
    std::filesystem::create_directories(gameDir);
    if (r.installed && !(r.inTheWay && std::string(r.inTheWay) == "game.nyp"))
      packs::write_file(nyp(), v1);
    if (r.inTheWay)
      std::filesystem::create_directories(gameDir + "/" + r.inTheWay + "/in-the-way");
    serve(v2);
    std::unique_ptr<FailingOps> failing;
    if (r.ops >= 0)
      failing = std::make_unique<FailingOps>(FailingOps::Call(r.ops), r.err);
    nyp_file_ops = failing.get();
    driver->error = std::string();
    const bool ok = driver->updateNyp();
    nyp_file_ops = nullptr;
    EXPECT_FALSE(ok);
    EXPECT_EQ(driver->status.get(), text("nyvora/error"));
    EXPECT_EQ(driver->error.get(), download_error_text(r.code, r.place, gameDir, r.err));
    EXPECT_NE(driver->error.get().find(r.place), std::string::npos) << driver->error.get();
    if (r.installed && !r.inTheWay)
    {
      EXPECT_EQ(packs::read_file(nyp()), v1);
    }
    if (r.ops != FailingOps::SYNC)
    {
      EXPECT_EQ(temp_files(gameDir), 0u);
      EXPECT_FALSE(std::filesystem::exists(gameDir + "/game.nyp.update"));
    }
  }
}

TEST_F(NypUpdate, ReadOnlyGameFolderNamesTheFolder)
{
  if (geteuid() == 0)
    GTEST_SKIP() << "runs as root, who may write any folder";
  add_rta_localized_key_text("nyvora/err_access_rights", "no access rights to %s");
  packs::write_file(nyp(), manifest("1.0"));
  serve(manifest("2.0"));
  chmod(gameDir.c_str(), 0555);
  EXPECT_FALSE(driver->updateNyp());
  chmod(gameDir.c_str(), 0755);
  EXPECT_EQ(driver->error.get(), download_error_text(NYD_ERR_ACCESS, gameDir, gameDir, EACCES));
  EXPECT_EQ(packs::read_file(nyp()), manifest("1.0"));
}

// An installed manifest the user may not read (one a package or another user installed), on a file system
// that makes an update copy it: the text names that file and its read access, not the folder, which the
// user may write.
struct NoLinkOps : NypFileOps
{
  explicit NoLinkOps(int readErr = 0) : readErr(readErr) {}
  int link(const std::string &, const std::string &) override { return EPERM; }
  int readFile(const std::string &path, std::vector<uint8_t> &data) override
  {
    return readErr ? readErr : NypFileOps::readFile(path, data);
  }
  int readErr;
};

TEST_F(NypUpdate, AnInstalledManifestThatMayNotBeReadIsToldByItsName)
{
  add_rta_localized_key_text("nyvora/err_read_denied", "%s may not be read");
  add_rta_localized_key_text("nyvora/err_access_rights", "no access rights to %s");
  const std::string v1 = manifest("1.0");
  {
    SCOPED_TRACE("the read refused");
    packs::write_file(nyp(), v1);
    serve(manifest("2.0"));
    NoLinkOps refused(EACCES);
    nyp_file_ops = &refused;
    EXPECT_FALSE(driver->updateNyp());
    nyp_file_ops = nullptr;
    EXPECT_EQ(driver->error.get(), loc_text_with_arg("nyvora/err_read_denied", nyp().c_str()));
    EXPECT_EQ(packs::read_file(nyp()), v1);
    EXPECT_EQ(temp_files(gameDir), 0u);
    EXPECT_FALSE(std::filesystem::exists(gameDir + "/game.nyp.update"));
  }
  // The same for real: root's manifest, read by another user in a folder of that user's. Only the thread
  // of the update takes that user's file access; the test's own stays root's.
  if (geteuid() != 0)
    GTEST_SKIP() << "a manifest of another user needs root to make";
  SCOPED_TRACE("as another user");
  const uid_t nobody = 65534;
  ASSERT_EQ(chmod(dir.root.c_str(), 0755), 0);
  ASSERT_EQ(chown(gameDir.c_str(), nobody, nobody), 0);
  packs::write_file(nyp(), v1);
  ASSERT_EQ(chmod(nyp().c_str(), 0600), 0);
  serve(manifest("2.0"));
  // Where the kernel lets anyone link any file, the update links it and reads nothing: the copy is made to happen.
  std::string guard;
  std::ifstream("/proc/sys/fs/protected_hardlinks") >> guard;
  NoLinkOps noLink;
  nyp_file_ops = guard == "1" ? nullptr : &noLink;
  bool ok = true, switched = false;
  std::thread([&] {
    setfsgid(nobody);
    setfsuid(nobody);
    switched = int(setfsuid(nobody)) == int(nobody);
    if (switched)
      ok = driver->updateNyp();
  }).join();
  nyp_file_ops = nullptr;
  if (!switched)
    GTEST_SKIP() << "no other user's file access here";
  EXPECT_FALSE(ok);
  EXPECT_EQ(driver->error.get(), loc_text_with_arg("nyvora/err_read_denied", nyp().c_str()));
  EXPECT_EQ(packs::read_file(nyp()), v1);
  EXPECT_EQ(temp_files(gameDir), 0u);
}

// A power cut is a swap that stops after any of its calls: after each prefix the folder holds a manifest,
// the installed one or the new one, and with the new one the previous one beside it and the update's mark.
// The next start takes away what the cut left.
struct CutOps : NypFileOps
{
  struct Cut
  {
  };
  explicit CutOps(int at) : at(at) {}
  void step()
  {
    if (calls++ == at)
      throw Cut();
  }
  int writeTemp(const std::string &folder, const void *data, size_t len, std::string &tmp) override
  {
    step();
    return NypFileOps::writeTemp(folder, data, len, tmp);
  }
  int link(const std::string &from, const std::string &to) override { return step(), NypFileOps::link(from, to); }
  int rename(const std::string &from, const std::string &to) override { return step(), NypFileOps::rename(from, to); }
  int unlink(const std::string &path) override { return step(), NypFileOps::unlink(path); }
  int syncFolder(const std::string &folder) override { return step(), NypFileOps::syncFolder(folder); }
  int at, calls = 0;
};

TEST_F(NypUpdate, CutAtAnyCallLeavesAManifest)
{
  const std::string v0 = manifest("0.9"), v1 = manifest("1.0"), v2 = manifest("2.0");
  serve(v2);
  bool finished = false;
  for (int at = 0; !finished && at < 50; at++)
  {
    SCOPED_TRACE("cut before call " + std::to_string(at));
    std::filesystem::remove_all(gameDir);
    std::filesystem::create_directories(gameDir);
    packs::write_file(nyp(), v1);
    packs::write_file(oldNyp(), v0);
    CutOps cut(at);
    nyp_file_ops = &cut;
    try
    {
      finished = driver->updateNyp();
    }
    catch (const CutOps::Cut &)
    {
    }
    nyp_file_ops = nullptr;
    const std::string now = packs::read_file(nyp());
    ASSERT_TRUE(now == v1 || now == v2);
    if (now == v2)
    {
      EXPECT_EQ(packs::read_file(oldNyp()), v1);
      EXPECT_TRUE(std::filesystem::exists(gameDir + "/game.nyp.update"));
    }
    else
      EXPECT_TRUE(packs::read_file(oldNyp()) == v0 || packs::read_file(oldNyp()) == v1);
    // The next start, a while later.
    const int staleAfter = nyp_stale_temp_seconds;
    nyp_stale_temp_seconds = 0;
    nyp_recover_at_start(NyPath(nyp()));
    nyp_stale_temp_seconds = staleAfter;
    EXPECT_EQ(temp_files(gameDir), 0u);
    EXPECT_EQ(packs::read_file(nyp()), now);
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(packs::read_file(nyp()), v2);
  EXPECT_EQ(packs::read_file(oldNyp()), v1);
  std::unique_ptr<NydStrings> mark(nyd_load_file_list(NyPath(nyp())));
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->count(), 0u); // removals pending, no file known broken
}

// An update cut after its swap, before its removals, leaves its mark (or its list) and a previous manifest of
// its own. A newer version's swap keeps that previous manifest, whose files the cut update dropped are named
// nowhere else, until the removals are done; with nothing pending it is the installed manifest, as always.
TEST_F(NypUpdate, SwapKeepsAPreviousManifestWhoseRemovalsArePending)
{
  const std::string v0 = manifest("0.9"), v1 = manifest("1.0"), v2 = manifest("2.0");
  serve(v2);
  struct Case
  {
    const char *what;
    const char *list; // the mark or list an earlier update left, null for none
    std::string old;  // the previous manifest before the swap
    std::string wantOld;
  } cases[] = {
    {"the mark of a cut after the swap", NYD_UPDATE_MARK, v0, v0},
    {"the list of a cut during the download", "l5:a.bine", v0, v0},
    {"the mark, nothing pending: the previous manifest is the installed one", NYD_UPDATE_MARK, v1, v1},
    {"no mark or list", nullptr, v0, v1},
    {"the mark with a damaged previous manifest", NYD_UPDATE_MARK, "d3:nypi1ee", v1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(gameDir);
    std::filesystem::create_directories(gameDir);
    packs::write_file(nyp(), v1);
    packs::write_file(oldNyp(), c.old);
    if (c.list)
      packs::write_file(gameDir + "/game.nyp.update", c.list);
    ASSERT_TRUE(driver->updateNyp());
    EXPECT_EQ(packs::read_file(nyp()), v2);
    EXPECT_EQ(packs::read_file(oldNyp()), c.wantOld);
    EXPECT_EQ(packs::read_file(gameDir + "/game.nyp.update"), c.list ? c.list : NYD_UPDATE_MARK);
    EXPECT_EQ(temp_files(gameDir), 0u);
  }
}

// What an older swap's cut left: the previous manifest without a current one. The start puts it back and
// keeps it; of the temporary files only the launcher writers' own go, in every folder of the game: the file
// replacer's (a cut resource patch's in res/, a replaced file's in content/) and the downloader's (an archive
// entry's, say). The user's files beside them stay.
// A link in the manifest's place that loops or leads nowhere holds no manifest: the start puts the previous
// one back over the link itself, never through it; any other link stays as it is.
TEST_F(NypUpdate, StartPutsTheManifestBackOverALinkToNothing)
{
  const std::string v1 = manifest("1.0");
  const struct
  {
    const char *what;
    const char *link;
    bool putBack;
  } rows[] = {{"a link to itself", "game.nyp", true}, {"a link to nothing", "gone/game.nyp", true}, {"a link to a file inside", "mine.nyp", false}};
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.what);
    std::filesystem::remove(nyp());
    packs::write_file(oldNyp(), v1);
    packs::write_file(gameDir + "/mine.nyp", "the user's");
    ASSERT_EQ(symlink(r.link, nyp().c_str()), 0);
    EngineLogCapture log;
    nyp_recover_at_start(NyPath(nyp()));
    struct stat st;
    ASSERT_EQ(lstat(nyp().c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode), r.putBack);
    EXPECT_EQ(log.count(nyp() + " was a link to nothing: put back from " + oldNyp()), r.putBack ? 1 : 0);
    if (r.putBack)
    {
      EXPECT_EQ(packs::read_file(nyp()), v1);
    }
    EXPECT_EQ(packs::read_file(gameDir + "/mine.nyp"), "the user's");
    EXPECT_FALSE(std::filesystem::exists(gameDir + "/gone"));
  }
}

TEST_F(NypUpdate, StartPutsTheManifestBackAndRemovesStaleTemporaryFiles)
{
  const std::string v1 = manifest("1.0");
  packs::write_file(oldNyp(), v1);
  const std::vector<std::string> stale = {".nyabcdefghij.tmp", ".nydabcdefghij.tmp", "sub/.nydabcdefghij.tmp", "sub/deep/.nydqwertyuiop.tmp",
    "sub/.nyabcdefghij.tmp", "content/.nyqwertyuiop.tmp", "res/.nyzxcvbnmasd.tmp", "sub/deep/.nyabcdefghij.tmp", "sub/.nydabcdefghi.tmp"};
  const std::vector<std::string> kept = {".nyabcdefghi.tmp", ".nyABCDEFGHIJ.tmp", "nyabcdefghij.tmp", ".nyabcdefghij.tmp.keep",
    "sub/.nydabcdefghijk.tmp", "content/user.txt", "res/.nyabcdefghijk.tmp", "content/.nyabcdefghij.tmp~"};
  for (const std::string &n : stale)
    packs::write_file(gameDir + "/" + n, "x");
  for (const std::string &n : kept)
    packs::write_file(gameDir + "/" + n, "x");
  std::filesystem::create_directories(gameDir + "/.nyzzzzzzzzzz.tmp"); // a folder is no file of ours
  std::filesystem::create_directories(dir.root + "/outside");
  packs::write_file(dir.root + "/outside/.nydabcdefghij.tmp", "keep");
  std::filesystem::create_symlink(dir.root + "/outside/.nydabcdefghij.tmp", gameDir + "/.nyqqqqqqqqqq.tmp");
  std::filesystem::create_directory_symlink(dir.root + "/outside", gameDir + "/linked"); // never followed
  EngineLogCapture log;
  const int staleAfter = nyp_stale_temp_seconds;
  nyp_stale_temp_seconds = 0; // the next start, a while later
  nyp_recover_at_start(NyPath(nyp()));
  nyp_stale_temp_seconds = staleAfter;
  EXPECT_EQ(packs::read_file(nyp()), v1);
  EXPECT_EQ(packs::read_file(oldNyp()), v1);
  EXPECT_EQ(log.count(nyp() + " was missing: put back from " + oldNyp()), 1);
  for (const std::string &n : stale)
    EXPECT_FALSE(std::filesystem::exists(gameDir + "/" + n)) << n;
  for (const std::string &n : kept)
    EXPECT_TRUE(std::filesystem::exists(gameDir + "/" + n)) << n;
  EXPECT_TRUE(std::filesystem::is_directory(gameDir + "/.nyzzzzzzzzzz.tmp"));
  EXPECT_TRUE(std::filesystem::is_symlink(gameDir + "/.nyqqqqqqqqqq.tmp"));
  EXPECT_EQ(packs::read_file(dir.root + "/outside/.nydabcdefghij.tmp"), "keep");

  // A current manifest is never replaced.
  packs::write_file(nyp(), manifest("2.0"));
  nyp_recover_at_start(NyPath(nyp()));
  EXPECT_EQ(packs::read_file(nyp()), manifest("2.0"));
}

// A temporary name a running writer has just made is never taken, whatever the time of the file it names:
// a fresh file, a second name of a file changed long ago (the swap's link to the installed manifest), and
// one that has been left unchanged for long but whose writer still holds its lock (an archive entry being
// synced).
TEST_F(NypUpdate, StartLeavesTheTemporaryFilesOfARunningWriter)
{
  packs::write_file(nyp(), manifest("1.0"));
  struct utimbuf longAgo = {time(nullptr) - 3600, time(nullptr) - 3600};
  ASSERT_EQ(utime(nyp().c_str(), &longAgo), 0);
  const std::string fresh = gameDir + "/.nyrrrrrrrrrr.tmp", linked = gameDir + "/.nyllllllllll.tmp";
  packs::write_file(fresh, "a writer may be busy with it");
  ASSERT_EQ(link(nyp().c_str(), linked.c_str()), 0);
  nyp_recover_at_start(NyPath(nyp()));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::exists(linked));

  std::filesystem::create_directories(gameDir + "/data");
  const std::string entry = gameDir + "/data/.nydwwwwwwwwww.tmp";
  packs::write_file(entry, "an entry being written");
  const int fd = open(entry.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const int staleAfter = nyp_stale_temp_seconds;
  nyp_stale_temp_seconds = 0;
  nyp_recover_at_start(NyPath(nyp()));
  EXPECT_TRUE(std::filesystem::exists(entry));
  close(fd);
  nyp_recover_at_start(NyPath(nyp()));
  nyp_stale_temp_seconds = staleAfter;
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(packs::read_file(nyp()), manifest("1.0"));
}

// After a put-back the previous manifest is a second name of the installed one: the next update keeps it as
// the previous one and leaves no temporary name beside them, with or without a list an earlier update left.
TEST_F(NypUpdate, UpdateOverAPreviousManifestThatIsTheInstalledOneLeavesNoTemporaryFile)
{
  const std::string v1 = manifest("1.0"), v2 = manifest("2.0");
  for (const char *list : {static_cast<const char *>(nullptr), "l5:a.bine"})
  {
    SCOPED_TRACE(list ? list : "no list");
    std::filesystem::remove_all(gameDir);
    std::filesystem::create_directories(gameDir);
    packs::write_file(oldNyp(), v1);
    if (list)
      packs::write_file(gameDir + "/game.nyp.update", list);
    ASSERT_TRUE(nyp_put_back_manifest(NyPath(nyp())));
    struct stat a, b;
    ASSERT_EQ(stat(nyp().c_str(), &a), 0);
    ASSERT_EQ(stat(oldNyp().c_str(), &b), 0);
    ASSERT_EQ(a.st_ino, b.st_ino);
    serve(v2);
    ASSERT_TRUE(driver->updateNyp());
    EXPECT_EQ(packs::read_file(nyp()), v2);
    EXPECT_EQ(packs::read_file(oldNyp()), v1);
    EXPECT_EQ(temp_files(gameDir), 0u);
    EXPECT_EQ(packs::read_file(gameDir + "/game.nyp.update"), list ? list : NYD_UPDATE_MARK);
  }
}

TEST_F(NypUpdate, StopEndsTheUpdate)
{
  packs::write_file(nyp(), manifest("1.0"));
  serve(manifest("2.0"));
  app::stop_evt.set();
  EXPECT_FALSE(driver->updateNyp());
  EXPECT_EQ(packs::read_file(nyp()), manifest("1.0"));
}

// The manifest's patch jobs rebuild the packs of every listed folder that exists inside the game.
TEST_F(NypUpdate, ResourcePatchesOfTheManifestAreApplied)
{
  packs::Game g(dir.root);
  // "~dlc" is a folder of the game like any other: a manifest's names never lead to the home folder.
  for (const std::string &folder : {std::string("res"), std::string("dlc"), std::string("~dlc")})
  {
    for (const auto *l : {&g.v1.grp, &g.v1.dxp})
      for (const auto &p : *l)
        packs::write_file(gameDir + "/" + folder + "/" + p.first, p.second);
  }
  packs::write_file(gameDir + "/res/grp_hdr.rofs.bin", g.image1);
  const std::string dlcImage1 = packs::make_image(dir.root, g.v1, ""), dlcImage2 = packs::make_image(dir.root, g.v2, "");
  packs::write_file(gameDir + "/dlc/grp_hdr.rofs.bin", dlcImage1);
  packs::write_file(gameDir + "/~dlc/grp_hdr.rofs.bin", dlcImage1);
  // A folder beside the game with a header cache of its own: a patch must never reach it.
  packs::write_file(dir.root + "/outside/grp_hdr.rofs.bin", dlcImage1);

  const std::string patches = blist({
    job(g.image2, {"res"}),
    job(dlcImage2, {"missing", "dlc", "../outside", "dlc", "", "~dlc"}),
    job("", {"res"}),       // no patch: no job
    job(g.image1, {}),      // no folder: no job
    job(g.image1, {""}),    // no usable folder: no job
  });
  packs::write_file(nyp(), manifest("1.0"));
  serve(manifest("2.0", patches));
  EngineLogCapture log;
  EXPECT_TRUE(driver->updateNyp());
  EXPECT_EQ(log.countPrefix("patch_update_game_resources\n"), 3);
  EXPECT_EQ(log.count("Resource patch target " + gameDir + "/missing doesn't exist"), 1);
  EXPECT_EQ(log.count("Resource patch target " + dir.root + "/outside is outside the game folder"), 1);
  for (const std::string &folder : {std::string("res"), std::string("dlc"), std::string("~dlc")})
    for (const auto *l : {&g.expected.grp, &g.expected.dxp})
      for (const auto &p : *l)
        EXPECT_TRUE(packs::read_file(gameDir + "/" + folder + "/" + p.first) == p.second) << folder << "/" << p.first;
  EXPECT_TRUE(packs::read_file(gameDir + "/res/grp_hdr.rofs.bin") == g.image2);
  EXPECT_TRUE(packs::read_file(gameDir + "/dlc/grp_hdr.rofs.bin") == dlcImage2);
  EXPECT_TRUE(packs::read_file(gameDir + "/~dlc/grp_hdr.rofs.bin") == dlcImage2);
  EXPECT_TRUE(packs::read_file(dir.root + "/outside/grp_hdr.rofs.bin") == dlcImage1);
}

// The resource patch writes the packs before the download starts: a pack folder that is a link to a folder
// of the user's is refused before a byte, with the link's text when the manifest names a pack in it. The
// user's folder keeps every name, byte and time.
TEST_F(NypUpdate, ResourcePatchThroughALinkOutOfTheGameIsRefusedBeforeAByte)
{
  packs::Game g(dir.root);
  add_rta_localized_key_text("nyvora/err_link_out", "link %s leads out of %s, so nothing was downloaded");
  const std::string mine = dir.root + "/mygrp";
  for (const bool named : {true, false})
  {
    SCOPED_TRACE(named ? "a pack of the manifest below the link" : "the packs only in the patch");
    std::filesystem::remove_all(gameDir);
    std::filesystem::remove_all(mine);
    for (const auto *l : {&g.v1.grp, &g.v1.dxp})
      for (const auto &p : *l)
        packs::write_file(gameDir + "/res/" + p.first, p.second);
    packs::write_file(gameDir + "/res/grp_hdr.rofs.bin", g.image1);
    std::filesystem::rename(gameDir + "/res/grp", mine);
    std::filesystem::create_symlink(mine, gameDir + "/res/grp");
    struct stat before;
    ASSERT_EQ(stat((mine + "/a.grp").c_str(), &before), 0);
    std::map<std::string, std::string> mineBefore;
    for (const auto &e : std::filesystem::directory_iterator(mine))
      mineBefore[e.path().string()] = packs::read_file(e.path().string());
    packs::write_file(nyp(), manifest("1.0"));
    serve(manifest("2.0", bstr(g.image2), named ? std::vector<std::string>{"res/grp/a.grp", "a.bin"} : std::vector<std::string>{"a.bin"}));
    EngineLogCapture log;
    if (named)
    {
      EXPECT_FALSE(driver->updateNyp());
      EXPECT_EQ(driver->error.get(), "link " + gameDir + "/res/grp leads out of " + gameDir + ", so nothing was downloaded");
      EXPECT_EQ(log.countPrefix("patch_update_game_resources\n"), 0);
    }
    else
    {
      EXPECT_TRUE(driver->updateNyp());
      EXPECT_EQ(log.countPrefix("link " + gameDir + "/res/grp leads out of " + gameDir), 1);
    }
    std::map<std::string, std::string> mineAfter;
    for (const auto &e : std::filesystem::directory_iterator(mine))
      mineAfter[e.path().string()] = packs::read_file(e.path().string());
    EXPECT_EQ(mineAfter, mineBefore);
    struct stat after;
    ASSERT_EQ(stat((mine + "/a.grp").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(packs::read_file(gameDir + "/res/grp_hdr.rofs.bin") == g.image1) << "no cache of packs that were not patched";
  }
}

// What the resource patch replaces is asked at the one gate first: the user's file hard-linked at the header
// cache keeps its bytes and time while the game's name gets version 2; a pipe there is refused by its kind
// before a byte, and the user's pipe is left as it was.
TEST_F(NypUpdate, ResourcePatchLeavesAUsersLinkedFileAndRefusesAPipe)
{
  packs::Game g(dir.root);
  add_rta_localized_key_text("nyvora/err_special_file", "file %s is a pipe, socket or device");
  const std::string cache = gameDir + "/res/grp_hdr.rofs.bin", mine = dir.root + "/my_hdr.bin";
  for (const bool pipe : {false, true})
  {
    SCOPED_TRACE(pipe ? "a pipe at the header cache" : "the user's file linked at the header cache");
    std::filesystem::remove_all(gameDir);
    std::filesystem::remove(mine);
    for (const auto *l : {&g.v1.grp, &g.v1.dxp})
      for (const auto &p : *l)
        packs::write_file(gameDir + "/res/" + p.first, p.second);
    if (pipe)
      ASSERT_EQ(mkfifo(cache.c_str(), 0600), 0);
    else
    {
      packs::write_file(mine, g.image1);
      ASSERT_EQ(link(mine.c_str(), cache.c_str()), 0) << strerror(errno);
    }
    struct stat before;
    ASSERT_EQ(lstat(cache.c_str(), &before), 0);
    packs::write_file(nyp(), manifest("1.0"));
    serve(manifest("2.0", bstr(g.image2)));
    EngineLogCapture log;
    if (pipe)
    {
      EXPECT_FALSE(driver->updateNyp());
      EXPECT_EQ(driver->error.get(), "file " + cache + " is a pipe, socket or device");
      EXPECT_EQ(log.countPrefix("patch_update_game_resources\n"), 0);
      struct stat after;
      ASSERT_EQ(lstat(cache.c_str(), &after), 0);
      EXPECT_TRUE(S_ISFIFO(after.st_mode));
      EXPECT_EQ(after.st_ino, before.st_ino);
      continue;
    }
    EXPECT_TRUE(driver->updateNyp());
    EXPECT_TRUE(packs::read_file(cache) == g.image2);
    EXPECT_TRUE(packs::read_file(mine) == g.image1) << "the user's file keeps its bytes";
    struct stat after;
    ASSERT_EQ(stat(mine.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_nlink, 1u);
  }
}

TEST_F(NypUpdate, SinglePatchGoesToTheResourcesAndItsFailuresAreOnlyLogged)
{
  packs::Game g(dir.root);
  for (const auto *l : {&g.v1.grp, &g.v1.dxp})
    for (const auto &p : *l)
      packs::write_file(gameDir + "/res/" + p.first, p.second);
  packs::write_file(gameDir + "/res/grp_hdr.rofs.bin", g.image1);
  serve(manifest("2.0", bstr(g.image2)));
  EXPECT_TRUE(driver->updateNyp());
  for (const auto &p : g.expected.grp)
    EXPECT_TRUE(packs::read_file(gameDir + "/res/" + p.first) == p.second) << p.first;

  // A damaged pack makes the patcher throw; the update still counts as done.
  packs::write_file(gameDir + "/res/grp_hdr.rofs.bin", g.image1);
  packs::write_file(gameDir + "/res/tex/t.dxp.bin", "VeZ2");
  serve(manifest("2.1", bstr(g.image2)));
  EngineLogCapture log;
  EXPECT_TRUE(driver->updateNyp());
  EXPECT_EQ(log.countPrefix("Couldn't patch resources: 2 "), 1);
  EXPECT_EQ(packs::read_file(nyp()), manifest("2.1", bstr(g.image2)));
}
} // namespace
