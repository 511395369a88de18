/*
 * Checks how NydStorage remembers installed game folders and finds a ready copy of a file in them.
 * registerFolder writes a record per folder, loadProjectNyps (or the loader thread behind
 * loadProject) turns the records and the manifests they lead to into an index by content digest,
 * and findFile picks an indexed copy outside the asking folder and compares it with the disk.
 * Registering alone leaves the index empty, so a load or addFile has to come before a search.
 * StoreEnv must exist before the store, which takes its folder from the environment when
 * constructed.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nyload/nydStorage.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyStr.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

#include "nydTestTrees.h"
#include "tests/nyTestSupport.h"

using namespace nydt;

namespace
{
// Points XDG_CONFIG_HOME at a scratch folder for the store and puts the old value back.
class StoreEnv
{
public:
  StoreEnv()
  {
    // The text is copied into oldValue before setenv runs, because setenv may invalidate the
    // pointer that getenv returned.
    const char *old = getenv("XDG_CONFIG_HOME");
    // Kept apart from the text so that the destructor can tell a variable that was unset from one
    // that was set to an empty value.
    hadOld = old != nullptr;
    if (old)
      oldValue = old;
    config = tmp.path("config");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
  // Tests declare the StoreEnv before their NydStorage, so the store is destroyed first, while the
  // variable and the scratch folder are still in place.
  ~StoreEnv()
  {
    if (hadOld)
      setenv("XDG_CONFIG_HOME", oldValue.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  std::string store() const { return config + "/Halden/downloads"; }

  // An install folder with real files and a manifest that lists them with their digests and times.
  std::string install(const std::string &name, const std::vector<std::pair<std::string, std::string>> &files, int64_t mtime = 1600000000)
  {
    const std::string dir = tmp.path(name);
    NyParserVal::Array entries;
    for (const auto &[path, content] : files)
    {
      NyFs::createTree(NyPath(dir + "/" + path).base());
      tmp.write(name + "/" + path, content);
      // Set after the write, which would otherwise leave the current time on the file. findFile
      // skips a copy whose time differs from the manifest's.
      NyFs::setFileTime(NyPath(dir + "/" + path), mtime);
      // The manifest takes the digest as raw bytes, while lookups and record names use the
      // hexadecimal text from shaOf.
      std::vector<uint8_t> d = nyd_sha1(content.data(), content.size());
      // The path is stored as a list of its parts: sub/b.bin becomes "sub" and "b.bin".
      entries.push_back(dict({{"length", num(int64_t(content.size()))}, {"mtime", num(mtime)},
        {"path", strList(NyStr::explode(path, '/'))}, {"sha1", str(std::string(d.begin(), d.end()))}}));
    }
    NyParserVal info = dict({{"name", str("game")}, {"piece length", num(16384)}});
    info.at("files").assign(entries);
    NyParserVal m = dict({{"info", info}, {"nyp", dict({{"project", str("game")}, {"nyp_version", num(2)}})}});
    NyFs::saveFile(NyPath(dir + "/game.nyp"), encode(m));
    return dir;
  }

  // Declared before config and built before the constructor body, which already asks it for a
  // path; it goes away only after the destructor body has restored the variable.
  TempDir tmp;
  std::string config;

private:
  bool hadOld = false;
  std::string oldValue;
};

std::string shaOf(const std::string &s) { return nyd_sha1_string(s.data(), s.size()); }

// Tells an untouched record from one replaced by a new file with the same text. A missing file
// gives 0.
ino_t inodeOf(const std::string &p)
{
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}
} // namespace

TEST(Storage, FolderChoice)
{
  StoreEnv env;
  LogCapture log;
  {
    // The inner scope ends this store before the variable is changed below. The later checks call
    // the static function only, so no store is opened in the real home folder.
    NydStorage s;
    EXPECT_EQ(s.storeFolder.str(), env.store());
    EXPECT_TRUE(NyFs::dirExists(NyPath(env.store())));
    EXPECT_TRUE(log.has(".nyp DB folder " + env.store()));
  }
  // An empty value counts as unset: the home folder of the user database entry.
  const std::string home = NyFs::getHomeDir().str() + "/.config/Halden/downloads";
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(NydStorage::chooseStoreFolder().str(), home);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(NydStorage::chooseStoreFolder().str(), home);
}

TEST(Storage, RecordsAreWrittenOnceAndReadableByBencode)
{
  StoreEnv env;
  NydStorage s;
  const std::string f1 = env.tmp.path("games/sv"), f2 = env.tmp.path("games/other copy");
  // Neither folder exists on disk: a record is written from the path alone, and its file name is
  // the digest of that path, so two copies of one game get separate records.
  s.registerFolder(NyPath(f1), "game");
  s.registerFolder(NyPath(f2), "game");
  const std::string r1 = env.store() + "/game/" + shaOf(f1), r2 = env.store() + "/game/" + shaOf(f2);
  std::string text;
  ASSERT_TRUE(read_whole_file(r1, text));
  // A bencoded dictionary with one key. For the folder /tmp/t/sv, which has 9 characters, the
  // record reads d6:folder9:/tmp/t/sve.
  EXPECT_EQ(text, "d6:folder" + std::to_string(f1.size()) + ":" + f1 + "e");
  EXPECT_TRUE(NyFs::fileExists(NyPath(r2)));
  EXPECT_EQ(NyFs::findFiles(NyPath(env.store() + "/game"), "*", false).size(), 2u);

  // Registering again leaves the record as it is.
  const ino_t before = inodeOf(r1);
  s.registerFolder(NyPath(f1), "game");
  EXPECT_EQ(inodeOf(r1), before);

  // Names and contents as a second bencode reader and hashlib see them.
  int st = 0;
  std::string out = runPython(env.tmp,
    "import libtorrent as lt, hashlib, os\n"
    "d = '" + env.store() + "/game'\n"
    "for n in sorted(os.listdir(d)):\n"
    "  v = lt.bdecode(open(os.path.join(d, n), 'rb').read())\n"
    "  print(list(v.keys()) == [b'folder'], hashlib.sha1(v[b'folder']).hexdigest() == n, v[b'folder'].decode())\n",
    &st);
  ASSERT_EQ(st, 0);
  const std::string l1 = "True True " + f1 + "\n", l2 = "True True " + f2 + "\n";
  // The script lists records sorted by digest, and the digests depend on the scratch path, so
  // either order is right.
  EXPECT_TRUE(out == l1 + l2 || out == l2 + l1) << out;

  // Nothing happens for empty arguments or for names that are no single folder name.
  const std::string badNames[] = {"", ".", "..", "a/b", "../escape", "x\\y", "~home", std::string("n\0ul", 4)};
  // The last name is built with an explicit length of 4, since a plain literal would end at its
  // zero byte and become the valid name "n".
  for (const std::string &bad : badNames)
  {
    s.registerFolder(NyPath(f1), bad);
    s.loadProjectNyps(bad);
  }
  s.registerFolder(NyPath(), "game");
  EXPECT_EQ(NyFs::findDirs(NyPath(env.store()), "*", false).size(), 1u);
  // Where "../escape" would have landed, one level above the store folder.
  EXPECT_FALSE(NyFs::dirExists(NyPath(env.config + "/Halden/escape")));
}

TEST(Storage, LoadIndexesManifestsAndDropsBadRecords)
{
  StoreEnv env;
  const std::string i1 = env.install("inst1", {{"a.bin", "alpha"}, {"sub/b.bin", "bravo"}});
  const std::string i2 = env.install("inst2", {{"a.bin", "alpha"}, {"c.bin", "charlie"}});
  const std::string gone = env.install("gone", {{"a.bin", "alpha"}});
  const std::string broken = env.install("broken", {{"a.bin", "alpha"}});
  // A dictionary that breaks off after its first key, so the manifest exists but cannot be
  // decoded.
  env.tmp.write("broken/game.nyp", "d4:info");
  NydStorage s;
  for (const std::string &f : {i1, i2, gone, broken})
    s.registerFolder(NyPath(f), "game");
  std::filesystem::remove_all(gone);
  const std::string dir = env.store() + "/game/";
  // Both names have the length of a digest, but the store writes lowercase digits only; the
  // uppercase one therefore counts as a foreign file.
  const std::string garbage = dir + std::string(40, 'a'), upper = dir + std::string(40, 'A');
  env.tmp.write("config/Halden/downloads/game/" + std::string(40, 'a'), "not bencode");
  env.tmp.write("config/Halden/downloads/game/" + std::string(40, 'A'), "not bencode either");
  env.tmp.write("config/Halden/downloads/game/notes.txt", "mine");

  EXPECT_EQ(s.getDbSize(), 0u);
  LogCapture log;
  s.loadProjectNyps("game");
  // Two files each from inst1 and inst2. The alpha content is in both and counts as two entries,
  // because entries stand for copies, not for distinct contents.
  EXPECT_EQ(s.getDbSize(), 4u);
  EXPECT_TRUE(log.has("Registered 2 files from " + i1 + "/game.nyp"));
  EXPECT_TRUE(log.has("Registered 2 files from " + i2 + "/game.nyp"));
  // The two spaces are intended: no folder name could be read from the garbage record, so its
  // place in the message is empty.
  EXPECT_TRUE(log.has("Folder  from " + garbage + " doesn't exist or have no proper .nyp file"));
  EXPECT_TRUE(log.has("Folder " + gone + " from " + dir + shaOf(gone) + " doesn't exist or have no proper .nyp file"));
  EXPECT_TRUE(log.has("Folder " + broken + " from " + dir + shaOf(broken) + " doesn't exist or have no proper .nyp file"));
  EXPECT_FALSE(NyFs::fileExists(NyPath(garbage)));
  EXPECT_FALSE(NyFs::fileExists(NyPath(dir + shaOf(gone))));
  EXPECT_FALSE(NyFs::fileExists(NyPath(dir + shaOf(broken))));
  // Files the store did not write are neither read nor deleted.
  EXPECT_TRUE(NyFs::fileExists(NyPath(upper)));
  EXPECT_EQ(env.tmp.read("config/Halden/downloads/game/notes.txt"), "mine");
  EXPECT_TRUE(NyFs::fileExists(NyPath(dir + shaOf(i1))));

  log.clear();
  s.loadProjectNyps("game");
  EXPECT_EQ(s.getDbSize(), 4u);
  // rfind with position 0 tests for a prefix; a second load of known files must not report them as
  // registered again.
  for (const std::string &l : log.lines())
    EXPECT_NE(l.rfind("Registered", 0), 0u) << l;
  s.loadProjectNyps("unknown project");
  EXPECT_EQ(s.getDbSize(), 4u);
}

TEST(Storage, FindFile)
{
  StoreEnv env;
  const std::string i1 = env.install("inst1", {{"a.bin", "alpha"}, {"only.bin", "solo"}, {"fake.bin", "12345"}});
  const std::string i2 = env.install("inst2", {{"a.bin", "alpha"}, {"fake.bin", "12345"}});
  const std::string i3 = env.install("inst3", {{"x/a.bin", "alpha"}});
  NydStorage s;
  for (const std::string &f : {i1, i2, i3})
    s.registerFolder(NyPath(f), "game");
  s.loadProjectNyps("game");
  // Three files from inst1, two from inst2 and one from inst3.
  ASSERT_EQ(s.getDbSize(), 6u);
  EXPECT_EQ(s.folders.size(), 3u); // each installed copy's folder kept once, not with each of its files
  const std::string alpha = shaOf("alpha");

  // The second argument is the asking folder, whose own copies are never offered; the third is the
  // size the copy must have.
  EXPECT_EQ(s.findFile(alpha, NyPath(i1), 5).str(), i2 + "/a.bin");
  EXPECT_EQ(s.findFile(alpha, NyPath(i2), 5).str(), i1 + "/a.bin");
  EXPECT_EQ(s.findFile(alpha, NyPath(i1), 6).str(), "");         // other size
  EXPECT_EQ(s.findFile(shaOf("solo"), NyPath(i1), 4).str(), ""); // only in the asking folder
  EXPECT_EQ(s.findFile(shaOf("solo"), NyPath(i2), 4).str(), i1 + "/only.bin");
  EXPECT_EQ(s.findFile(shaOf("nothing"), NyPath(i1), 5).str(), "");

  // A copy whose time differs is skipped and the next in order tried.
  NyFs::setFileTime(NyPath(i1 + "/a.bin"), 1600000001);
  EXPECT_EQ(s.findFile(alpha, NyPath(i3), 5).str(), i2 + "/a.bin");
  NyFs::setFileTime(NyPath(i2 + "/a.bin"), 1599999999);
  // The copies in inst1 and inst2 are now each one second off, and the one still intact belongs to
  // the asking folder.
  EXPECT_EQ(s.findFile(alpha, NyPath(i3), 5).str(), "");

  // Same size and time but other bytes: not offered.
  env.tmp.write("inst2/fake.bin", "54321");
  // Puts the manifest's time back after the rewrite, so that only comparing the content can reject
  // this copy.
  NyFs::setFileTime(NyPath(i2 + "/fake.bin"), 1600000000);
  LogCapture log;
  EXPECT_EQ(s.findFile(shaOf("12345"), NyPath(i1), 5).str(), "");
  EXPECT_TRUE(log.has("File " + i2 + "/fake.bin has the size and time of " + shaOf("12345") + " but not its content"));
  EXPECT_EQ(s.findFile(shaOf("12345"), NyPath(i2), 5).str(), i1 + "/fake.bin");

  // A removed file is no candidate, and the index keeps its entry.
  std::filesystem::remove(i1 + "/fake.bin");
  EXPECT_EQ(s.findFile(shaOf("12345"), NyPath(i2), 5).str(), "");
  EXPECT_EQ(s.getDbSize(), 6u);
}

// Copies registered out of order are offered in the order of their folders and paths, each once; the
// store's texts outlast any number of files (far more than one block of them).
TEST(Storage, CopiesAreOfferedInOrderAndEachIsKeptOnce)
{
  StoreEnv env;
  const std::string a = env.install("a", {{"f.bin", "same"}}), b = env.install("b", {{"f.bin", "same"}, {"g.bin", "same"}});
  NydStorage s;
  const std::string same = shaOf("same");
  s.addFile(same, NyPath(b), NyPath("g.bin"), 1600000000);
  s.addFile(same, NyPath(b), NyPath("f.bin"), 1600000000);
  s.addFile(same, NyPath(a), NyPath("f.bin"), 1600000000);
  s.addFile(same, NyPath(b), NyPath("f.bin"), 1600000000); // given again: no second entry
  EXPECT_EQ(s.getDbSize(), 3u);
  // Folder c holds no copy, so nothing is left out and the first in order wins, although a/f.bin
  // was added third.
  EXPECT_EQ(s.findFile(same, NyPath(env.tmp.path("c")), 4).str(), a + "/f.bin");
  EXPECT_EQ(s.findFile(same, NyPath(a), 4).str(), b + "/f.bin");
  std::filesystem::remove(b + "/f.bin");
  EXPECT_EQ(s.findFile(same, NyPath(a), 4).str(), b + "/g.bin");

  const int many = 20000;
  // These files are not on disk; addFile indexes what it is told, and only findFile looks at the
  // files.
  for (int i = 0; i < many; i++)
    s.addFile(shaOf(std::to_string(i)), NyPath(a), NyPath("data/k" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".bin"), 1600000000 + i);
  EXPECT_EQ(s.getDbSize(), size_t(many) + 3);
  std::filesystem::create_directories(a + "/data/k0");
  // The temporary stream closes at the end of the statement, so the time set next is not
  // overwritten by a late flush. File 0 matches its entry: folder k0 from 0 % 7, content "0", time
  // 1600000000 + 0.
  std::ofstream(a + "/data/k0/file0.bin") << "0";
  NyFs::setFileTime(NyPath(a + "/data/k0/file0.bin"), 1600000000);
  EXPECT_EQ(s.findFile(shaOf("0"), NyPath(b), 1).str(), a + "/data/k0/file0.bin");
  // An entry from before the 20000 additions must still give its correct path.
  EXPECT_EQ(s.findFile(same, NyPath(env.tmp.path("c")), 4).str(), a + "/f.bin");
}

TEST(Storage, LoaderThread)
{
  StoreEnv env;
  const std::string i1 = env.install("inst1", {{"a.bin", "alpha"}, {"b.bin", "bravo"}});
  auto s = std::make_unique<NydStorage>();
  s->registerFolder(NyPath(i1), "game");
  s->loadProject("game");
  s->loadProject("game"); // queued twice: loaded twice, indexed once
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Loading runs on the loader thread, so the index is polled; the deadline turns a stuck loader
  // into a failed check instead of a hang.
  while (s->getDbSize() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(s->getDbSize(), 2u);
  EXPECT_FALSE(s->loader.check()); // keeps polling until shut down

  // The time taken covers the shutdown, the wait and the destructor, so a loader that sleeps
  // through the stop request fails the limit below.
  const auto t0 = std::chrono::steady_clock::now();
  s->shutdown();
  EXPECT_TRUE(s->loader.wait(5000));
  s->loadProject("game"); // after shutdown: not started again
  EXPECT_TRUE(s->loader.check());
  s.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(Storage, NoFolderMeansNoStore)
{
  StoreEnv env;
  NydStorage s;
  s.storeFolder = NyPath(); // as when no configuration folder can be found
  s.registerFolder(NyPath("/tmp"), "game");
  s.loadProject("game");
  // The loader counts as finished because loadProject did not start it without a store folder.
  EXPECT_TRUE(s.loader.check());
  EXPECT_EQ(s.findFile(std::string(40, 'a'), NyPath("/tmp"), 1).str(), "");
}
