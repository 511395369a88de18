#include <deque>
#include <gtest/gtest.h>

#include "src/nydActions.h"
#include "src/nydFileRecord.h"
#include "src/nydFileWrite.h"
#include "src/nydLoader.h"
#include "src/nydZip.h"

#include <nyload/nydUtils.h>
#include <nyvora2/nyFs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <system_error>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nydTestCB.h"
#include "nydTestFolders.h"
#include "nydTestTorrents.h"
#include <libtorrent/alert_types.hpp>
#include "nydTestTrees.h"
#include "tests/nyTestSupport.h"

using namespace nydt;

namespace
{
const int64_t T0 = 1600000000; // an even time, as the manifests keep them

struct GameFile
{
  std::string path;
  std::string content;
  int64_t mtime = T0;
  bool onDisk = true;
};

// Writes an archive with libzip: entries with their content and time.
void writeZip(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries, int64_t mtime = T0)
{
  int err = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto &[name, data] : entries)
  {
    // The entries' data stay in the caller's list until zip_close has written them.
    zip_source_t *src = zip_source_buffer(z, data.data(), data.size(), 0);
    const zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(idx, 0) << zip_strerror(z);
    zip_file_set_mtime(z, (zip_uint64_t)idx, (time_t)mtime, 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

std::string fileText(const std::string &path)
{
  std::vector<uint8_t> d;
  return NyFs::loadFile(NyPath(path), d) ? std::string(d.begin(), d.end()) : std::string("<none>");
}

class ActionsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    oldXdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", tmp.path("config").c_str(), 1);
    folder = tmp.path("game");
    NyFs::createTree(NyPath(folder));
    loader = static_cast<NydLoader *>(nyvora2_create_downloader());
  }
  void TearDown() override
  {
    if (loader)
      loader->free();
    setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
  }

  std::string at(const std::string &rel) const { return folder + "/" + rel; }

  void putFile(const std::string &rel, const std::string &content, int64_t mtime = T0)
  {
    NyFs::createTree(NyPath(at(rel)).base());
    ASSERT_TRUE(NyFs::saveFile(NyPath(at(rel)), content));
    ASSERT_TRUE(NyFs::setFileTime(NyPath(at(rel)), mtime));
  }

  // The manifest (and the files on disk) of the given files; tags map a tag to its path masks.
  void writeGame(const std::string &nypName, const std::vector<GameFile> &files, const std::map<std::string, std::vector<std::string>> &tags = {},
    const std::string &version = "1.0")
  {
    NyParserVal::Array entries;
    for (const GameFile &f : files)
    {
      const std::vector<uint8_t> h = nyd_sha1(f.content.data(), f.content.size());
      NyParserVal sha;
      sha.assign(NyParserVal::Bytes(h.begin(), h.end()));
      entries.push_back(dict({{"length", num((int64_t)f.content.size())}, {"path", strList(NyStr::explode(f.path, '/'))}, {"sha1", sha},
        {"mtime", num(f.mtime)}}));
      if (f.onDisk && nypName == "game.nyp")
        putFile(f.path, f.content, f.mtime);
    }
    NyParserVal info = dict({{"name", str("game")}, {"piece length", num(16384)}});
    info.at("files").assign(entries);
    NyParserVal tagNode = dict({});
    for (const auto &[tag, masks] : tags)
      tagNode.at(tag).assign(dict({{"", strList(masks)}}));
    NyParserVal m = dict({{"info", info}, {"nyp", dict({{"project", str("game")}, {"version", str(version)}, {"nyp_version", num(2)}, {"tags", tagNode}})}});
    ASSERT_TRUE(NyFs::saveFile(NyPath(at(nypName)), encode(m)));
  }

  NydProject *registerGame(RecordingCB &cb) { return static_cast<NydProject *>(loader->registerProject("game", folder.c_str(), &cb)); }

  // Runs one command to its end: the last event is the one the action finishes with.
  std::vector<std::string> run(NydProject *p, void (NydProject::*cmd)(), RecordingCB &cb, const std::string &last)
  {
    (p->*cmd)();
    for (int i = 0; i < 200; i++)
    {
      std::vector<std::string> ev = cb.waitFor(cb.events().size() + 1);
      if (!ev.empty() && ev.back().rfind(last, 0) == 0)
        return ev;
    }
    return cb.events();
  }

  std::vector<int> statuses(NydProject *p)
  {
    std::vector<int> s;
    for (const NydNyp::File &f : p->manifest.files)
      s.push_back(f.status);
    return s;
  }

  TempDir tmp;
  std::string oldXdg;
  std::string folder;
  // Callbacks live as long as the fixture: the loader's projects may still call them while it is freed.
  std::deque<RecordingCB> cbs;
  NydLoader *loader = nullptr;
};
} // namespace

// ---- flags ----

TEST(NydBitsetTest, FourFlagsPerWord)
{
  NydBitset b(5);
  EXPECT_EQ(b.words.size(), 2u);
  b.set(4, true);
  EXPECT_EQ(b.words, (std::vector<uint32_t>{0, 1}));
  b.set(5, true); // beyond the count
  b.set(100, true);
  EXPECT_EQ(b.words, (std::vector<uint32_t>{0, 1}));
  EXPECT_FALSE(b[5]);
  b.set(3, true);
  EXPECT_EQ(b.words[0], 8u);
  EXPECT_EQ(b.countSet(), 2u);
  b.set(3, false);
  EXPECT_FALSE(b[3]);
  b.resize(9);
  EXPECT_EQ(b.words.size(), 3u);
  EXPECT_TRUE(b[4]);
  EXPECT_EQ(NydBitset(0).words.size(), 0u);
}

// ---- archive entries ----

TEST(NydZipTest, EntryNamesStayInsideTheFolder)
{
  struct Case
  {
    const char *name;
    bool ok;
  } cases[] = {{"a.txt", true}, {"d/e/f.bin", true}, {"..x", true}, {"../a", false}, {"d/../../a", false}, {"/etc/passwd", false},
    {"d//a", false}, {"./a", false}, {"d\\..\\a", false}, {"", false}};
  for (const Case &c : cases)
    EXPECT_EQ(nyd_zip_entry_name_ok(c.name), c.ok) << c.name;
}

TEST(NydZipTest, DeclaredSizeMustFitTheData)
{
  struct Case
  {
    uint64_t size, comp;
    uint16_t method;
    bool withComp;
    int64_t archive;
    bool ok;
  } cases[] = {
    {100, 50, ZIP_CM_DEFLATE, true, 1000, true},
    {100, 100, ZIP_CM_STORE, true, 1000, true},
    {100, 90, ZIP_CM_STORE, true, 1000, false},                // stored data cannot shrink
    {uint64_t(10) << 20, 100, ZIP_CM_DEFLATE, true, 1000, false}, // bomb: 10 MiB from 100 bytes
    {100, 5000, ZIP_CM_DEFLATE, true, 1000, false},            // more packed data than the archive holds
    {NYD_UNZIP_MAX_ENTRY_SIZE + 1, NYD_UNZIP_MAX_ENTRY_SIZE + 1, ZIP_CM_STORE, true, -1, false},
    {1000, 0, ZIP_CM_DEFLATE, false, 10, true}, // nothing recorded to hold it against
  };
  for (const Case &c : cases)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    st.valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | (c.withComp ? ZIP_STAT_COMP_SIZE : 0);
    st.size = c.size;
    st.comp_size = c.comp;
    st.comp_method = c.method;
    std::string why;
    EXPECT_EQ(nyd_zip_entry_size_ok(st, c.archive, why), c.ok) << c.size << " " << c.comp;
  }
}

namespace
{
// Opens entry 0 of an archive and unpacks it to target.
bool unzipFirst(const std::string &zipPath, const std::string &base, const std::string &target, bool exe, int64_t time = T0,
  std::string *linkOut = nullptr, NydUnzipCause *cause = nullptr)
{
  int err = 0;
  NydZipArchive z(zip_open(zipPath.c_str(), ZIP_CHECKCONS, &err));
  if (!z)
    return false;
  zip_stat_t st;
  zip_stat_index(z.get(), 0, 0, &st);
  NydZipEntry e(zip_fopen_index(z.get(), 0, 0));
  NyEvent stop;
  return nyd_unzip_file(e, NyPath(base), NyPath(target), st.size, time, exe, stop, linkOut, cause);
}
} // namespace

// What stands in an entry's way is told with its cause: the part of the path and the errno (a file or a pipe
// where its folder belongs, a link that loops or leads nowhere), or the entry's own path and the errno of its
// write (a name too long for the disk, a full disk, a read-only one); never a causeless failure, never "leads out".
TEST(NydZipTest, WhatStandsInAnEntrysWayIsToldWithItsCause)
{
  struct Case
  {
    const char *what;
    std::string kind; // at game/ui: "file", "fifo", "loop", "nowhere"; the entry's own write: "long", "full", "ro"
    int err;
  };
  const Case cases[] = {
    {"a file where the folder belongs", "file", ENOTDIR},
    {"a pipe where the folder belongs", "fifo", ENOTDIR},
    {"a link to itself", "loop", ELOOP},
    {"a link to nothing inside", "nowhere", ELOOP},
    {"a name of 256 bytes", "long", ENAMETOOLONG},
    {"a full small disk", "full", ENOSPC},
    {"a read-only disk", "ro", EROFS},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string game = tmp.path("game"), at = game + "/ui";
    std::string entry = "en.txt", content = "hello world", target = at + "/texts/en.txt", where = at;
    std::filesystem::create_directories(game);
    std::unique_ptr<SmallDisk> disk;
    if (c.kind == "file")
      tmp.write("game/ui", "mine");
    else if (c.kind == "fifo")
      ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
    else if (c.kind == "loop" || c.kind == "nowhere")
      ASSERT_EQ(symlink(c.kind == "loop" ? "ui" : "gone/away", at.c_str()), 0);
    else if (c.kind == "long")
    {
      entry = std::string(256, 'n');
      target = where = at + "/" + entry;
    }
    else
    {
      // 64 KiB of disk, and an entry of 256 KiB; the read-only one is mounted so.
      disk = std::make_unique<SmallDisk>(at, "64k", c.kind == "ro" ? MS_RDONLY : 0);
      if (!disk->mounted)
      {
        std::cout << "[ SKIPPED ROW ] " << c.what << ": no tmpfs mount here" << std::endl;
        continue;
      }
      content = std::string(256 * 1024, 'x');
      target = where = at + "/en.txt";
    }
    writeZip(tmp.path("a.zip"), {{entry, content}});
    std::string linkOut;
    NydUnzipCause cause;
    EXPECT_FALSE(unzipFirst(tmp.path("a.zip"), game, target, false, T0, &linkOut, &cause));
    EXPECT_EQ(linkOut, "");
    EXPECT_EQ(cause.err, c.err) << strerror(cause.err);
    EXPECT_EQ(cause.where, where);
    if (c.kind == "file")
    {
      EXPECT_EQ(tmp.read("game/ui"), "mine");
    }
    if (disk || c.kind == "long")
    {
      // Nothing half-written is left beside the entry's place.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(at), std::filesystem::directory_iterator()), 0);
    }
  }
}

// An entry is written beside its place under the downloader's temporary name (".nyd", ten letters,
// ".tmp"), the name that a start's clean-up takes back where a cut left the file.
TEST(NydZipTest, AnEntryIsWrittenUnderTheDownloadersTemporaryName)
{
  TempDir tmp;
  const std::string zipPath = tmp.path("a.zip"), folder = tmp.path("data");
  writeZip(zipPath, {{"f.txt", "hello world"}});
  std::filesystem::create_directories(folder);
  const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(inotify_add_watch(in, folder.c_str(), IN_CREATE), 0);
  ASSERT_TRUE(unzipFirst(zipPath, tmp.dir, folder + "/f.txt", false));
  // The kernel queued the events before the unpack returned.
  std::vector<std::string> created;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(in, buf, sizeof(buf))) > 0;)
    for (char *p = buf; p < buf + n;)
    {
      const inotify_event *e = reinterpret_cast<const inotify_event *>(p);
      if (e->len)
        created.push_back(e->name);
      p += sizeof(inotify_event) + e->len;
    }
  close(in);
  ASSERT_EQ(created.size(), 1u) << ::testing::PrintToString(created);
  EXPECT_TRUE(std::regex_match(created[0], std::regex("\\.nyd[a-z]{10}\\.tmp"))) << created[0];
  EXPECT_EQ(fileText(folder + "/f.txt"), "hello world");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(NydZipTest, UnzipWritesOnlyWhatDiffers)
{
  TempDir tmp;
  const std::string zipPath = tmp.path("a.zip"), target = tmp.path("out/sub/f.txt");
  writeZip(zipPath, {{"f.txt", "hello world"}});
  auto obsolete = [&] { return NyFs::findFiles(NyPath(tmp.path(".obsolete")), "*", false).size(); };

  // Missing: written with its folders and the entry's time.
  ASSERT_TRUE(unzipFirst(zipPath, tmp.dir, target, false));
  EXPECT_EQ(fileText(target), "hello world");
  EXPECT_EQ(NyFs::getFileTime(NyPath(target)), T0);
  EXPECT_EQ(obsolete(), 0u);

  // Identical: not rewritten (same inode), only the time is put right.
  struct stat before, after;
  stat(target.c_str(), &before);
  NyFs::setFileTime(NyPath(target), T0 + 100);
  ASSERT_TRUE(unzipFirst(zipPath, tmp.dir, target, false));
  stat(target.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(NyFs::getFileTime(NyPath(target)), T0);
  EXPECT_EQ(obsolete(), 0u);

  // Same size, other content: the old file goes aside; executable on request.
  NyFs::saveFile(NyPath(target), std::string("HELLO WORLD"));
  ASSERT_TRUE(unzipFirst(zipPath, tmp.dir, target, true));
  EXPECT_EQ(fileText(target), "hello world");
  EXPECT_EQ(obsolete(), 1u);
  struct stat st;
  stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0111, 0111u);

  // An empty entry over a non-empty file: an empty file, the old one aside.
  const std::string emptyZip = tmp.path("e.zip");
  writeZip(emptyZip, {{"f.txt", ""}});
  ASSERT_TRUE(unzipFirst(emptyZip, tmp.dir, target, false, 0));
  EXPECT_EQ(NyFs::getFileSize(NyPath(target)), 0);
  EXPECT_EQ(obsolete(), 2u);
  // ... and over the empty file: nothing to do.
  ASSERT_TRUE(unzipFirst(emptyZip, tmp.dir, target, false, 0));
  EXPECT_EQ(obsolete(), 2u);
}

TEST(NydZipTest, UnpackedProgramsGetTheExecutableAttribute)
{
  TempDir tmp;
  const mode_t oldMask = umask(022); // a new file's mode follows it
  const std::string zipPath = tmp.path("a.zip"), target = tmp.path("bin/game");
  writeZip(zipPath, {{"game", "#!/bin/sh\n"}});
  struct Case
  {
    const char *what;
    bool present; // an identical file is there before
    mode_t before, after;
    bool exe;
  };
  const Case cases[] = {
    {"new program", false, 0, 0755, true},
    {"identical program without the attribute", true, 0644, 0755, true},
    {"identical program readable by its owner only", true, 0600, 0711, true},
    {"identical program executable by its owner and group", true, 0750, 0751, true},
    {"identical program with the attribute", true, 0755, 0755, true},
    {"identical file of an archive that holds no program", true, 0644, 0644, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    NyFs::removeFile(NyPath(target));
    struct stat before = {}, st = {};
    if (c.present)
    {
      ASSERT_TRUE(unzipFirst(zipPath, tmp.dir, target, false));
      ASSERT_EQ(chmod(target.c_str(), c.before), 0);
      stat(target.c_str(), &before);
    }
    ASSERT_TRUE(unzipFirst(zipPath, tmp.dir, target, c.exe));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    if (c.present)
    {
      EXPECT_EQ(st.st_ino, before.st_ino); // not rewritten
    }
    EXPECT_EQ(st.st_mode & 07777, c.after);
  }
  // A link in the program's place is not followed: it goes aside like a replaced file, and the program
  // takes its place; the file it led to keeps its mode.
  NyFs::removeFile(NyPath(target));
  const std::string real = tmp.path("real");
  tmp.write("real", "#!/bin/sh\n");
  chmod(real.c_str(), 0644);
  ASSERT_EQ(symlink(real.c_str(), target.c_str()), 0);
  EXPECT_TRUE(unzipFirst(zipPath, tmp.dir, target, true));
  struct stat st;
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, mode_t(0755));
  stat(real.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, mode_t(0644));
  EXPECT_NE(NyFs::getFileTime(NyPath(real)), T0);
  umask(oldMask);
}

// An identical entry whose file shares its inode with a name outside (a backup made of hard links) gets the
// entry's time and attribute in an inode of its own: the other name keeps its time and mode.
TEST(NydZipTest, AHardLinkedIdenticalEntryLeavesItsOtherNameAlone)
{
  TempDir tmp;
  const std::string zipPath = tmp.path("a.zip"), target = tmp.path("game/ui/texts/de.txt"), backup = tmp.path("backup/de.txt");
  const int64_t T2020 = 1580601600; // 2020-02-02
  writeZip(zipPath, {{"de.txt", "Hallo"}});
  struct Case
  {
    const char *what;
    bool exe;
    int64_t time;
  };
  for (const Case &c : {Case{"an entry with another time", false, T0}, Case{"a program without its attribute", true, T2020},
         Case{"both", true, T0}})
  {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(tmp.path("game"));
    std::filesystem::remove_all(tmp.path("backup"));
    std::filesystem::create_directories(tmp.path("game/ui/texts"));
    std::filesystem::create_directories(tmp.path("backup"));
    tmp.write("backup/de.txt", "Hallo");
    ASSERT_EQ(chmod(backup.c_str(), 0640), 0);
    ASSERT_TRUE(NyFs::setFileTime(NyPath(backup), T2020));
    ASSERT_EQ(link(backup.c_str(), target.c_str()), 0);
    ASSERT_TRUE(unzipFirst(zipPath, tmp.path("game"), target, c.exe, c.time));
    struct stat b, t;
    ASSERT_EQ(stat(backup.c_str(), &b), 0);
    ASSERT_EQ(stat(target.c_str(), &t), 0);
    EXPECT_EQ(b.st_mtime, T2020);
    EXPECT_EQ(b.st_mode & 07777, 0640u);
    EXPECT_EQ(b.st_nlink, 1u);
    EXPECT_NE(t.st_ino, b.st_ino);
    EXPECT_EQ(t.st_mtime, c.time);
    EXPECT_EQ((t.st_mode & 0111) == 0111, c.exe);
    EXPECT_EQ(tmp.read("game/ui/texts/de.txt"), "Hallo");
  }
  // Nothing to change: the shared inode is only read.
  std::filesystem::remove(target);
  ASSERT_EQ(link(backup.c_str(), target.c_str()), 0);
  ASSERT_TRUE(unzipFirst(zipPath, tmp.path("game"), target, false, T2020));
  struct stat b;
  ASSERT_EQ(stat(backup.c_str(), &b), 0);
  EXPECT_EQ(b.st_nlink, 2u);
}

// An entry below a folder link that leads out of the install folder is refused before anything is written:
// what the link leads to keeps its names, bytes and times, and the install folder gets no obsolete copy.
TEST(NydZipTest, EntriesBelowALinkOutOfTheFolderAreRefused)
{
  struct Case
  {
    const char *what;
    std::string link, entry; // below the game folder
    std::string present;     // what the user's folder holds under the entry's name ("" for nothing)
    int64_t presentTime;
  };
  const Case cases[] = {
    {"a new entry", "ui/texts", "ui/texts/en.txt", "", 0},
    {"a changed entry", "ui/texts", "ui/texts/en.txt", "old words", T0},
    {"an identical entry whose time differs", "ui/texts", "ui/texts/en.txt", "hello world", T0 + 100},
    {"a new entry in a folder to be made below the link", "scripts/lib", "scripts/lib/sub/en.txt", "", 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string game = tmp.path("game"), outside = tmp.path("outside"), target = game + "/" + c.entry;
    std::filesystem::create_directories(std::filesystem::path(game + "/" + c.link).parent_path());
    std::filesystem::create_directories(outside);
    tmp.write("outside/notes.txt", "my notes");
    if (!c.present.empty())
    {
      tmp.write("outside/en.txt", c.present);
      ASSERT_TRUE(NyFs::setFileTime(NyPath(outside + "/en.txt"), c.presentTime));
    }
    ASSERT_EQ(symlink(outside.c_str(), (game + "/" + c.link).c_str()), 0);
    writeZip(tmp.path("a.zip"), {{"en.txt", "hello world"}});
    const std::map<std::string, std::string> before = folderSnapshot(outside);
    LogCapture log;
    std::string linkOut;
    EXPECT_FALSE(unzipFirst(tmp.path("a.zip"), game, target, true, T0, &linkOut));
    EXPECT_EQ(linkOut, game + "/" + c.link);
    EXPECT_EQ(folderSnapshot(outside), before);
    EXPECT_FALSE(std::filesystem::exists(game + "/.obsolete"));
    EXPECT_TRUE(log.has("Link " + game + "/" + c.link + " leads out of " + game + " to " + std::filesystem::canonical(outside).string() + "; " + target +
                        " is not unpacked"))
      << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(log.has("Unpacking 11 bytes to " + target + ", exe = 1"));
  }
}

// Links that stay inside the install folder are unpacked through as before, and so is an install folder that
// is itself a link or lies below one.
TEST(NydZipTest, LinksThatStayInsideAreUnpackedThrough)
{
  struct Case
  {
    const char *what;
    std::string base;  // the install folder as named: "disk/game" or a link to it
    std::string entry; // below it
  };
  const Case cases[] = {
    {"a folder link inside", "disk/game", "ui/texts/en.txt"},
    {"the install folder is a link", "moved", "ui/texts/en.txt"},
    {"the install folder's parent is a link", "parent/game", "ui/texts/en.txt"},
    {"a new folder below a link inside", "disk/game", "ui/texts/new/en.txt"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string game = tmp.path("disk/game");
    std::filesystem::create_directories(game + "/ui/realtexts");
    ASSERT_EQ(symlink("realtexts", (game + "/ui/texts").c_str()), 0);
    ASSERT_EQ(symlink(game.c_str(), tmp.path("moved").c_str()), 0);
    ASSERT_EQ(symlink(tmp.path("disk").c_str(), tmp.path("parent").c_str()), 0);
    writeZip(tmp.path("a.zip"), {{"en.txt", "hello world"}});
    const std::string base = tmp.path(c.base), target = base + "/" + c.entry;
    LogCapture log;
    ASSERT_TRUE(unzipFirst(tmp.path("a.zip"), base, target, false)) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(fileText(game + "/ui/real" + c.entry.substr(3)), "hello world");
    EXPECT_EQ(NyFs::getFileTime(NyPath(target)), T0);
    // Identical now: only the time is put right, through the same links.
    ASSERT_TRUE(NyFs::setFileTime(NyPath(target), T0 + 100));
    ASSERT_TRUE(unzipFirst(tmp.path("a.zip"), base, target, false));
    EXPECT_EQ(NyFs::getFileTime(NyPath(target)), T0);
    EXPECT_FALSE(std::filesystem::exists(game + "/.obsolete"));
    // No temporary file is left beside the entry.
    EXPECT_EQ(NyFs::findFiles(NyPath(target).base(), ".ny*", false).size(), 0u);
  }
}

TEST(NydZipTest, DamagedEntryLeavesTheTarget)
{
  TempDir tmp;
  const std::string zipPath = tmp.path("a.zip"), target = tmp.path("f.txt");
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); i++)
    big[i] = char('a' + (i * 7919) % 26);
  writeZip(zipPath, {{"f.txt", big}});
  // Damage the packed data in the middle of the archive.
  std::vector<uint8_t> raw;
  ASSERT_TRUE(NyFs::loadFile(NyPath(zipPath), raw));
  for (size_t i = raw.size() / 3; i < raw.size() / 3 + 64; i++)
    raw[i] ^= 0x5a;
  ASSERT_TRUE(NyFs::saveFile(NyPath(zipPath), raw));
  NyFs::saveFile(NyPath(target), std::string("keep me"));
  EXPECT_FALSE(unzipFirst(zipPath, tmp.dir, target, false));
  EXPECT_EQ(fileText(target), "keep me");
}

// ---- project actions ----

TEST_F(ActionsTest, FastCheckAllGood)
{
  writeZip(tmp.path("pack.zip"), {{"inner/x.txt", "xx"}, {"y.txt", "yyy"}});
  std::vector<uint8_t> zipData;
  NyFs::loadFile(NyPath(tmp.path("pack.zip")), zipData);
  putFile("data/inner/x.txt", "xx");
  putFile("data/y.txt", "yyy");
  writeGame("game.nyp", {{"a.bin", "aaaa"}, {"data/pack.zip", std::string(zipData.begin(), zipData.end())}, {"maps/m.bin", "mm"},
                          {"notime.bin", "n", 0}},
    {{"bin", {"*.zip"}}, {"pack_maps", {"maps/*"}}});
  NyFs::setFileTime(NyPath(at("notime.bin")), 12345); // no time in the manifest: size alone counts
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  const std::vector<std::string> ev = run(p, &NydProject::checkFilesFast, cb, "check done");
  EXPECT_EQ(ev, (std::vector<std::string>{"state 0 0", "progress 0", "progress 0", "progress 25", "progress 75", "progress 100", "check done"}));
  EXPECT_EQ(statuses(p), (std::vector<int>{1, 1, 2, 1})); // the pack is not enabled
}

TEST_F(ActionsTest, FastCheckListsBrokenFiles)
{
  writeGame("game.nyp", {{"ok.bin", "1"}, {"missing.bin", "2", T0, false}, {"size.bin", "33"}, {"time.bin", "4"}});
  putFile("size.bin", "333");
  putFile("time.bin", "4", T0 + 2);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  const std::vector<std::string> ev = run(p, &NydProject::checkFilesFast, cb, "broken");
  EXPECT_EQ(ev.back(), "broken 3 missing.bin size.bin time.bin");
  EXPECT_EQ(statuses(p), (std::vector<int>{0, 3, 3, 3}));
}

TEST_F(ActionsTest, FastCheckTakesTheUpdateListAsIs)
{
  writeGame("game.nyp", {{"a.bin", "1"}, {"b.bin", "2", T0, false}, {"c.bin", "3"}});
  ASSERT_TRUE(nyd_save_file_list(NyPath(at("game.nyp")), NydStrings({"c.bin"})));
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  const std::vector<std::string> ev = run(p, &NydProject::checkFilesFast, cb, "broken");
  EXPECT_EQ(ev.back(), "broken 1 c.bin"); // b.bin is missing, but nothing on disk was looked at
  EXPECT_EQ(statuses(p), (std::vector<int>{0, 0, 3}));
}

// A list left by a check cut short names every file, some spelled as a user's system would: each one
// is marked by its manifest path, the rest of the manifest is not.
TEST_F(ActionsTest, FastCheckMarksAListOfEveryFileByItsPaths)
{
  std::vector<GameFile> files;
  NydStrings list;
  std::vector<int> expect;
  for (int i = 0; i < 200; i++)
  {
    const std::string path = "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin";
    files.push_back({path, std::to_string(i)});
    if (i % 10 == 9)
    {
      expect.push_back(0); // not in the list
      continue;
    }
    expect.push_back(3);
    list.strings.push_back(i % 3 == 0 ? "./" + path : i % 3 == 1 ? "d" + std::to_string(i % 4) + "\\f" + std::to_string(i) + ".bin" : path);
  }
  list.strings.push_back("not/in/the/manifest.bin");
  writeGame("game.nyp", files);
  ASSERT_TRUE(nyd_save_file_list(NyPath(at("game.nyp")), list));
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  const std::vector<std::string> ev = run(p, &NydProject::checkFilesFast, cb, "broken");
  EXPECT_EQ(ev.back().rfind("broken " + std::to_string(list.strings.size()) + " ", 0), 0u) << ev.back().substr(0, 80);
  EXPECT_EQ(statuses(p), expect);
}

TEST_F(ActionsTest, FastCheckAnswersPackRequests)
{
  const std::string packs = tmp.path("packs");
  NyFs::createTree(NyPath(packs));
  writeGame("game.nyp", {{"a.bin", "1"}, {"maps/m.bin", "2"}, {"e.bin", "3"}}, {{"pack_Maps", {"maps/*"}}, {"pack_empty", {"nothing/*"}}},
    "7.5");
  NyFs::saveFile(NyPath(packs + "/empty.rq2"), std::string());
  NyFs::saveFile(NyPath(packs + "/other.rq2"), std::string()); // not in the manifest: ignored
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  p->setPacksFolder(packs.c_str());
  p->enablePack("other");
  std::vector<std::string> ev = run(p, &NydProject::checkFilesFast, cb, "check done");
  EXPECT_EQ(fileText(packs + "/empty.ver"), "7.5");

  // A requested pack with files but no version file: its files are broken, nothing else is looked at.
  NyFs::saveFile(NyPath(packs + "/maps.rq2"), std::string());
  NyFs::removeFile(NyPath(at("a.bin")));
  p->setPacksFolder(packs.c_str());
  ev = run(p, &NydProject::checkFilesFast, cb, "broken");
  EXPECT_EQ(ev.back(), "broken 1 maps/m.bin");
}

// Two versions in which one file changes at its size, both manifests giving it one time: the size and
// the time cannot tell the older bytes put back, the launcher's record of what it stamped can.
TEST_F(ActionsTest, FastCheckFindsOlderBytesPutBackByTheLaunchersRecord)
{
  const std::string v1(650, '1'), v2(650, '2');
  const std::string elsewhere = tmp.path("backup");
  NyFs::createTree(NyPath(elsewhere));
  enum Record
  {
    Stamped,
    Missing,
    Damaged
  };
  struct Case
  {
    const char *what;
    const char *command; // run in the game folder after the stamps; empty for none
    Record record;
    const char *last;
  };
  const Case cases[] = {
    {"an untouched game", "", Stamped, "check done"},
    {"the older bytes copied in place with their times (cp -p)", "cp -p ../backup/hdr.bin res/hdr.bin", Stamped, "broken 1 res/hdr.bin"},
    {"the older copy moved in from another folder (mv)", "cp -p ../backup/hdr.bin ../moved.bin && mv ../moved.bin res/hdr.bin", Stamped,
      "broken 1 res/hdr.bin"},
    {"the older copy extracted from an archive (tar -x)", "tar -xf ../backup.tar", Stamped, "broken 1 res/hdr.bin"},
    {"no record: today's size and time rule", "cp -p ../backup/hdr.bin res/hdr.bin", Missing, "check done"},
    {"a damaged record is no record", "cp -p ../backup/hdr.bin res/hdr.bin", Damaged, "check done"},
    {"a damaged record keeps today's rule", "rm res/hdr.bin", Damaged, "broken 1 res/hdr.bin"},
  };
  putFile("../backup/hdr.bin", v1);
  ASSERT_EQ(system(("cd '" + elsewhere + "' && mkdir -p res && cp -p hdr.bin res/ && tar -cf ../backup.tar res").c_str()), 0);
  const NyPath recordFile = NydFileRecord::pathFor(NyPath(at("game.nyp")));
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = nullptr;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    writeGame("game.nyp", {{"a.bin", "aaaa"}, {"res/hdr.bin", v2}});
    unlink(recordFile.c_str());
    if (c.record != Missing)
    {
      // As the download's last stamp pass leaves it.
      NydFileRecord r;
      for (const char *rel : {"a.bin", "res/hdr.bin"})
      {
        struct stat st;
        ASSERT_EQ(lstat(at(rel).c_str(), &st), 0);
        r.put(rel, st);
      }
      ASSERT_TRUE(r.save(recordFile, true));
      if (c.record == Damaged)
      {
        std::vector<uint8_t> b;
        ASSERT_TRUE(NyFs::loadFile(recordFile, b));
        b[b.size() / 2] ^= 1;
        ASSERT_TRUE(NyFs::saveFile(recordFile, b));
      }
    }
    if (*c.command)
    {
      ASSERT_EQ(system(("cd '" + folder + "' && " + c.command).c_str()), 0);
    }
    if (!p)
      p = registerGame(cb);
    const std::vector<std::string> ev = run(p, &NydProject::checkFilesFast, cb, c.last);
    EXPECT_EQ(ev.back(), c.last);
  }
}

TEST_F(ActionsTest, FastCheckRepairsArchives)
{
  writeZip(tmp.path("pack.zip"), {{"x.txt", "xxxx"}, {"y.txt", "yyy"}});
  std::vector<uint8_t> zipData;
  NyFs::loadFile(NyPath(tmp.path("pack.zip")), zipData);
  putFile("x.txt", "XXXX"); // same size and time, other CRC
  writeGame("game.nyp", {{"pack.zip", std::string(zipData.begin(), zipData.end())}}, {{"exe", {"*.zip"}}});
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  run(p, &NydProject::checkFilesFast, cb, "check done");
  EXPECT_EQ(fileText(at("x.txt")), "xxxx");
  EXPECT_EQ(fileText(at("y.txt")), "yyy");
  struct stat st;
  stat(at("y.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0111, 0111u); // the archive is marked "exe"
  EXPECT_EQ(NyFs::findFiles(NyPath(at(".obsolete")), "x.txt.*", false).size(), 1u);
}

TEST_F(ActionsTest, ArchiveEntriesCannotLeaveTheFolder)
{
  LogCapture log;
  writeZip(tmp.path("evil.zip"), {{"ok.txt", "ok"}, {"../escaped.txt", "gotcha"}});
  std::vector<uint8_t> zipData;
  NyFs::loadFile(NyPath(tmp.path("evil.zip")), zipData);
  writeGame("game.nyp", {{"sub/evil.zip", std::string(zipData.begin(), zipData.end())}}, {{"bin", {"*.zip"}}});
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  const std::vector<std::string> ev = run(p, &NydProject::checkFilesFast, cb, "broken");
  EXPECT_EQ(ev.back(), "broken 1 sub/evil.zip");
  EXPECT_FALSE(NyFs::fileExists(NyPath(at("escaped.txt"))));
  EXPECT_TRUE(log.has("Stop processing " + at("sub/evil.zip")));
}

namespace
{
// Offers a replacement for every unpacked file.
class RedirectingCB : public RecordingCB
{
public:
  INyvora2String *onFileUnpack(const char *, const char *, UnpackType) override
  {
    if (to.empty())
      return nullptr;
    struct Str final : INyvora2String
    {
      explicit Str(std::string s) : s(std::move(s)) {}
      void free() override { delete this; }
      uint32_t length() const override { return (uint32_t)s.size(); }
      const char *string() const override { return s.c_str(); }
      std::string s;
    };
    return new Str(to);
  }
  std::string to;
};

class ZipWalker : public NydProject::Action
{
public:
  explicit ZipWalker(NydProject &p) : Action(p, "walk") {}
  void action() override {}
  bool onZipFile(const NydZipEntry &, const NyPath &target, const zip_stat_t &, UnpackType) override
  {
    targets.push_back(target.str());
    return true;
  }
  std::vector<std::string> targets;
};
} // namespace

TEST_F(ActionsTest, ProcessZipWalksEntriesAndConfinesReplacements)
{
  writeGame("game.nyp", {{"a.bin", "1"}});
  writeZip(at("z.zip"), {{"one.txt", "1"}, {"dir/two.txt", "22"}});
  RedirectingCB cb;
  NydProject *p = registerGame(cb);

  ZipWalker plain(*p);
  cb.to = "";
  EXPECT_TRUE(plain.processZip(NyPath(at("z.zip")), (UnpackType)1));
  EXPECT_EQ(plain.targets, (std::vector<std::string>{at("one.txt"), at("dir/two.txt")}));

  ZipWalker moved(*p);
  cb.to = at("renamed/one.txt");
  EXPECT_TRUE(moved.processZip(NyPath(at("z.zip")), (UnpackType)1));
  EXPECT_EQ(moved.targets[0], at("renamed/one.txt"));

  ZipWalker escaped(*p);
  cb.to = tmp.path("outside.txt");
  EXPECT_FALSE(escaped.processZip(NyPath(at("z.zip")), (UnpackType)1));
  EXPECT_TRUE(escaped.targets.empty());

  // The base hook refuses the first entry and leaves its target in the error text.
  NydProject::NypCompare base(*p);
  cb.to = "";
  EXPECT_FALSE(base.processZip(NyPath(at("z.zip")), (UnpackType)1));
  EXPECT_EQ(p->errorDesc, "\n" + at("one.txt"));

  EXPECT_FALSE(base.processZip(NyPath(at("a.bin")), (UnpackType)1)); // not an archive
  loader->free(); // before cb goes out of scope
  loader = nullptr;
}

namespace
{
// An action whose run throws, as a libtorrent call or an allocation does when memory or threads run short.
class ThrowingAction : public NydProject::Action
{
public:
  ThrowingAction(NydProject &p, std::function<void()> f) : Action(p, "throwing"), f(std::move(f)) {}
  bool init() override { return true; }
  void action() override { f(); }
  std::function<void()> f;
};
} // namespace

// What a run throws never leaves the action thread: the run ends at an error with its cause, then its end,
// and the next action runs.
TEST_F(ActionsTest, AnActionThatThrowsEndsItsRunAtAnError)
{
  writeGame("game.nyp", {{"a.bin", "1"}});
  struct Case
  {
    const char *what;
    std::function<void()> f;
    int err;
  };
  const Case cases[] = {
    {"a thread that could not start", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }, EAGAIN},
    {"memory that ran short", [] { throw std::bad_alloc(); }, ENOMEM},
    {"a libtorrent call on a torrent that is gone", [] { lt::torrent_handle().status(); }, 0},
  };
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const size_t before = cb.events().size();
    p->queueAction(new ThrowingAction(*p, c.f));
    std::vector<std::string> ev = cb.waitFor(before + 3);
    ev.erase(ev.begin(), ev.begin() + (std::ptrdiff_t)before);
    EXPECT_EQ(ev, (std::vector<std::string>{"error 0", "terminated", "state 0 0"}));
    EXPECT_EQ(std::string(p->getErrorDesc()), folder);
    EXPECT_EQ(p->getErrorErrno(), c.err);
    p->clearError(); // each run tells its error anew
  }
}

TEST_F(ActionsTest, NypCompareMovesRenamedFiles)
{
  writeGame("game_old.nyp", {{"old/r.bin", "renamed"}, {"same.bin", "same"}, {"stale.bin", "stale", T0 - 10}, {"gone.bin", "lost"}});
  putFile("old/r.bin", "renamed");
  putFile("stale.bin", "stale", T0 - 10); // unchanged content, disk time of the previous manifest
  writeGame("game.nyp", {{"new/r.bin", "renamed", T0 + 4, false}, {"same.bin", "same"}, {"stale.bin", "stale", T0, false},
                          {"fresh.bin", "fresh", T0, false}, {"nowhere.bin", "lost", T0, false}, {"bad.bin", "bbb"}});
  putFile("bad.bin", "bb"); // wrong size on disk, though unchanged between the manifests
  writeGame("game_old.nyp", {{"old/r.bin", "renamed"}, {"same.bin", "same"}, {"stale.bin", "stale", T0 - 10}, {"gone.bin", "lost"},
                              {"bad.bin", "bbb"}});
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  const std::vector<std::string> ev = run(p, &NydProject::compareWithOldNyp, cb, "old nyp files");
  EXPECT_EQ(ev.back(), "old nyp files 3 fresh.bin nowhere.bin bad.bin other");
  EXPECT_EQ(fileText(at("new/r.bin")), "renamed");
  EXPECT_FALSE(NyFs::fileExists(NyPath(at("old/r.bin"))));
  EXPECT_EQ(NyFs::getFileTime(NyPath(at("new/r.bin"))), T0 + 4); // its time matched the previous manifest

  // Without a previous manifest: a null list, nothing touched.
  NyFs::removeFile(NyPath(at("game_old.nyp")));
  EXPECT_EQ(run(p, &NydProject::compareWithOldNyp, cb, "old nyp files").back(), "old nyp files null other");
}

// A renamed file is moved only between names inside the folder: one reached through a link that leads
// out stays where it is (the user's), and is fetched instead.
TEST_F(ActionsTest, NypCompareNeverMovesAcrossALinkOutOfTheFolder)
{
  const std::string outside = tmp.path("outside");
  NyFs::createTree(NyPath(outside));
  ASSERT_TRUE(NyFs::saveFile(NyPath(outside + "/r.bin"), std::string("renamed")));
  ASSERT_EQ(symlink(outside.c_str(), at("ext").c_str()), 0);
  writeGame("game.nyp", {{"new/r.bin", "renamed", T0, false}, {"s.bin", "same"}});
  putFile("s.bin", "same");
  writeGame("game_old.nyp", {{"ext/r.bin", "renamed"}, {"s.bin", "same"}});
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  const std::vector<std::string> ev = run(p, &NydProject::compareWithOldNyp, cb, "old nyp files");
  EXPECT_EQ(ev.back(), "old nyp files 1 new/r.bin other");
  EXPECT_EQ(fileText(outside + "/r.bin"), "renamed");
  EXPECT_FALSE(NyFs::fileExists(NyPath(at("new/r.bin"))));
  EXPECT_TRUE(log.has("Couldn't rename file " + at("ext/r.bin") + " to " + at("new/r.bin") + ": it would lead out of " + folder));
}

TEST_F(ActionsTest, RunningActionOutlivesTheManagerWhileHeld)
{
  LogCapture log;
  writeGame("game.nyp", {{"a.bin", "1"}});
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  struct Blocking : NydProject::Action
  {
    explicit Blocking(NydProject &p) : Action(p, "blocking") {}
    void action() override
    {
      started.set();
      stopEvent.wait(-1);
    }
    NyEvent started;
  };
  // Starts only once the manager has let go of the action before it.
  struct Next : NydProject::Action
  {
    Next(NydProject &p, NyEvent &ran) : Action(p, "next"), ran(ran) {}
    bool init() override
    {
      ran.set();
      return true; // and reports nothing that could outlive the test's callback
    }
    void action() override {}
    NyEvent &ran;
  };
  Blocking *b = new Blocking(*p);
  p->actionManager->add(b);
  ASSERT_TRUE(b->started.wait(20000));
  std::shared_ptr<NydProject::Action> held = p->actionManager->running();
  ASSERT_EQ(held.get(), b);
  NyEvent ran;
  p->actionManager->add(new Next(*p, ran));
  ASSERT_TRUE(ran.wait(20000));
  EXPECT_TRUE(log.has("Delete complete action \"blocking\""));
  EXPECT_FALSE(log.has("blocking destructor"));
  EXPECT_EQ(held->name, "blocking"); // still a live object
  held.reset();
  EXPECT_TRUE(log.has("blocking destructor"));
}

// ---- local files of a download ----

namespace
{
class LocalFiles : public NydProject::Download
{
public:
  explicit LocalFiles(NydProject &p) : Download(p, p.loader.storage, "Files download") {}
  void action() override {}
};

const std::vector<std::pair<std::string, int>> TORRENT_FILES = {{"a.bin", 40000}, {"b.bin", 100}, {"c.bin", 20000}};
} // namespace

class DownloadFilesTest : public ActionsTest
{
protected:
  void SetUp() override
  {
    ActionsTest::SetUp();
    makeFiles(tmp.dir, TORRENT_FILES, "game");
    // The torrent as a manifest: per-file digests and times, and the nyp part.
    const std::string root = folder;
    data = makeTorrentData(tmp.dir, TORRENT_FILES, lt::create_torrent::v1_only | lt::create_torrent::canonical_files, "game", [&](lt::entry &e) {
      for (lt::entry &f : e["info"]["files"].list())
        if (f.find_key("attr") == nullptr || f["attr"].string().find('p') == std::string::npos)
        {
          std::vector<uint8_t> content;
          NyFs::loadFile(NyPath(root + "/" + f["path"].list().back().string()), content);
          const std::vector<uint8_t> h = nyd_sha1(content.data(), content.size());
          f["sha1"] = std::string(h.begin(), h.end());
          f["mtime"] = T0;
        }
      e["nyp"]["project"] = "game";
      e["nyp"]["version"] = "1";
      e["nyp"]["nyp_version"] = 2;
      e["nyp"]["tags"] = lt::entry::dictionary_type();
    });
    ASSERT_TRUE(NyFs::saveFile(NyPath(at("game.nyp")), std::vector<uint8_t>(data.begin(), data.end())));
    p = registerGame(cb);
    d = std::make_unique<LocalFiles>(*p);
    ASSERT_TRUE(d->init());
    d->torrentInfo = std::make_shared<lt::torrent_info>(data, lt::from_span);
    d->initTorrentStorage();
    d->torrentInfo->remap_files(d->downloadStorage);
  }
  void TearDown() override
  {
    d.reset();
    ActionsTest::TearDown();
  }

  std::vector<bool> bits(const NydBitset &b)
  {
    std::vector<bool> r;
    for (uint64_t i = 0; i < b.size(); i++)
      r.push_back(b[i]);
    return r;
  }
  // Pieces [first, last] of storage file i.
  std::pair<int, int> pieces(int i)
  {
    const lt::file_storage &fs = d->downloadStorage;
    const lt::file_index_t f(i);
    return {static_cast<int>(fs.map_file(f, 0, 1).piece), static_cast<int>(fs.map_file(f, fs.file_size(f) - 1, 1).piece)};
  }

  std::vector<char> data;
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = nullptr;
  std::unique_ptr<LocalFiles> d;
};

TEST_F(DownloadFilesTest, StorageMapsAndPriorities)
{
  const lt::file_storage &fs = d->downloadStorage;
  ASSERT_EQ(fs.num_files(), 6); // a, pad, b, pad, c, pad
  EXPECT_EQ(fs.file_path(lt::file_index_t(2)), "game/b.bin");
  EXPECT_TRUE(fs.pad_file_at(lt::file_index_t(1)));
  struct Case
  {
    int storage;
    unsigned nyp;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}, {-1, 0}, {7, 0}};
  LogCapture log;
  for (const Case &c : cases)
    EXPECT_EQ(d->storageIdxToNypIdx(c.storage), c.nyp) << c.storage;
  EXPECT_TRUE(log.has("Wrong torrent file index -1"));
  EXPECT_EQ(d->nypIdxToStorageIdx(0), 0);
  EXPECT_EQ(d->nypIdxToStorageIdx(1), 2);
  EXPECT_EQ(d->nypIdxToStorageIdx(2), 4);
  EXPECT_EQ(d->nypIdxToStorageIdx(3), 0);
  EXPECT_TRUE(log.has("End of storage files list reached"));
  EXPECT_EQ(d->nypIdxToStorageIdx(9), 0);
  EXPECT_TRUE(log.has("Wrong torrent file index 9"));

  d->filesOfInterest.set(1, false);
  std::vector<uint8_t> prio;
  d->filePrioToStartTorrent(prio);
  EXPECT_EQ(prio, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0}));

  // After the start, an unwanted file that still has a priority loses it, with its padding.
  lt::settings_pack sp = quietSettings();
  sp.set_int(lt::settings_pack::alert_mask, lt::alert_category::status | lt::alert_category::error | lt::alert_category::storage);
  lt::session ses(sp);
  lt::add_torrent_params atp;
  atp.ti = d->torrentInfo;
  atp.save_path = tmp.dir;
  atp.flags = {};
  atp.file_priorities.assign(6, lt::default_priority);
  d->torrentHandle = ses.add_torrent(atp);
  // Priorities set before the torrent has checked its files would be overwritten by its start.
  bool checked = false;
  for (int i = 0; i < 300 && !checked; i++)
  {
    ses.wait_for_alert(std::chrono::milliseconds(100));
    std::vector<lt::alert *> alerts;
    ses.pop_alerts(&alerts);
    for (lt::alert *a : alerts)
      checked = checked || lt::alert_cast<lt::torrent_checked_alert>(a);
  }
  ASSERT_TRUE(checked);
  d->manageFilesOnStart();
  // The new priorities reach the handle once the disk thread took them (file_prio_alert).
  std::vector<lt::download_priority_t> after = d->torrentHandle.get_file_priorities();
  for (int i = 0; i < 100 && after[2] != lt::dont_download; i++)
  {
    ses.wait_for_alert(std::chrono::milliseconds(100));
    std::vector<lt::alert *> alerts;
    ses.pop_alerts(&alerts);
    after = d->torrentHandle.get_file_priorities();
  }
  EXPECT_EQ(after[0], lt::default_priority);
  EXPECT_EQ(after[2], lt::dont_download); // its padding is never downloaded, whatever its priority says
  EXPECT_EQ(after[4], lt::default_priority);
  d->torrentHandle = lt::torrent_handle();
}

TEST_F(DownloadFilesTest, CheckFilesFindsGoodPiecesAndTrimsLongFiles)
{
  std::vector<uint8_t> b;
  NyFs::loadFile(NyPath(at("b.bin")), b);
  b[50] ^= 1;
  NyFs::saveFile(NyPath(at("b.bin")), b);
  FILE *c = fopen(at("c.bin").c_str(), "ab");
  fputs("tail junk", c);
  fclose(c);

  NydBitset complete, good, partly;
  ASSERT_TRUE(d->checkFiles(d->filesOfInterest, *d->torrentInfo, complete, good, partly));
  EXPECT_EQ(bits(complete), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(bits(partly), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(NyFs::getFileSize(NyPath(at("c.bin"))), 20000); // good pieces, too long: cut to size
  std::vector<bool> expect(good.size(), true);
  expect[pieces(2).first] = false;
  EXPECT_EQ(bits(good), expect);
  EXPECT_EQ(cb.events().back(), "progress 100");

  // A missing file fails its pieces, the ones it shares included.
  NyFs::removeFile(NyPath(at("a.bin")));
  ASSERT_TRUE(d->checkFiles(d->filesOfInterest, *d->torrentInfo, complete, good, partly));
  EXPECT_EQ(bits(complete), (std::vector<bool>{false, false, true}));
  for (int piece = pieces(0).first; piece <= pieces(0).second; piece++)
    EXPECT_FALSE(good[(uint64_t)piece]);

  // Nothing wanted: nothing read, still a full report.
  NydBitset none(3);
  LogCapture log;
  ASSERT_TRUE(d->checkFiles(none, *d->torrentInfo, complete, good, partly));
  EXPECT_TRUE(log.has("Checking 0 of 3 files..."));

  d->stopEvent.set();
  EXPECT_FALSE(d->checkFiles(d->filesOfInterest, *d->torrentInfo, complete, good, partly));
}

// A downloaded file found good that shares its inode with a user's backup gets the manifest's time and the
// executable attribute in an inode of its own: the backup keeps its time and mode.
TEST_F(DownloadFilesTest, AHardLinkedFileFoundGoodKeepsItsOtherNamesTimeAndMode)
{
  const std::string backup = tmp.path("backup.bin");
  const int64_t T2020 = 1580601600;
  ASSERT_EQ(link(at("a.bin").c_str(), backup.c_str()), 0);
  ASSERT_EQ(chmod(backup.c_str(), 0640), 0);
  ASSERT_TRUE(NyFs::setFileTime(NyPath(backup), T2020));
  ASSERT_TRUE(d->setFileTime(0, NyPath(at("a.bin"))));
  ASSERT_TRUE(nyd_make_executable(NyPath(at("a.bin"))));
  struct stat b, a;
  ASSERT_EQ(stat(backup.c_str(), &b), 0);
  ASSERT_EQ(stat(at("a.bin").c_str(), &a), 0);
  EXPECT_EQ(b.st_mtime, T2020);
  EXPECT_EQ(b.st_mode & 07777, 0640u);
  EXPECT_NE(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_mtime, T0);
  EXPECT_EQ(a.st_mode & 0111, 0111u);
  EXPECT_EQ(tmp.read("game/a.bin"), tmp.read("backup.bin"));

  // The attribute alone, on a file whose time is right: the other name keeps its mode too.
  const std::string other = tmp.path("other.bin");
  ASSERT_EQ(link(at("b.bin").c_str(), other.c_str()), 0);
  ASSERT_EQ(chmod(other.c_str(), 0600), 0);
  ASSERT_TRUE(nyd_make_executable(NyPath(at("b.bin"))));
  ASSERT_EQ(stat(other.c_str(), &b), 0);
  EXPECT_EQ(b.st_mode & 07777, 0600u);
}

TEST_F(DownloadFilesTest, FilesAndFoldersMadeWritable)
{
  EXPECT_TRUE(d->checkWritableTree());
  if (geteuid() == 0)
    GTEST_SKIP() << "root writes every file";
  chmod(at("b.bin").c_str(), 0444);
  d->removeReadOnlyFromFiles();
  EXPECT_EQ(access(at("b.bin").c_str(), W_OK), 0);
  chmod(folder.c_str(), 0555);
  EXPECT_FALSE(d->checkWritableTree());
  chmod(folder.c_str(), 0755);
}

TEST_F(DownloadFilesTest, PreparingMarksUnwantedFiles)
{
  d->filesOfInterest.set(2, false);
  d->prepareToDownload(); // nothing in the shared store: nothing copied, no Copying state
  EXPECT_EQ(p->manifest.files[2].status, 2);
  EXPECT_EQ(p->manifest.files[0].status, 0);
  EXPECT_EQ(p->getState(), NYD_STATE_IDLE);

  LogCapture log;
  NyFs::setFileTime(NyPath(at("a.bin")), T0 + 8);
  EXPECT_TRUE(d->setFileTime(0, NyPath(at("a.bin"))));
  EXPECT_EQ(NyFs::getFileTime(NyPath(at("a.bin"))), T0);
  EXPECT_TRUE(d->setFileTime(0, NyPath(at("a.bin")))); // already right: nothing to set, no failure
  EXPECT_FALSE(log.has("Couldn't set time for file " + at("a.bin") + ": " + strerror(ENOENT)));
  // A file that cannot be stamped is a failure, never taken for nothing to set.
  ASSERT_EQ(unlink(at("a.bin").c_str()), 0);
  EXPECT_FALSE(d->setFileTime(0, NyPath(at("a.bin"))));
  EXPECT_TRUE(log.has("Couldn't set time for file " + at("a.bin") + ": " + strerror(ENOENT))) << joined(log.lines());
}

TEST_F(DownloadFilesTest, IdenticalFilesComeFromAnotherInstall)
{
  // Another installed copy of the game holds b.bin.
  const std::string other = tmp.path("other");
  std::vector<uint8_t> b;
  NyFs::loadFile(NyPath(at("b.bin")), b);
  NyFs::createTree(NyPath(other));
  NyFs::saveFile(NyPath(other + "/b.bin"), b);
  NyFs::setFileTime(NyPath(other + "/b.bin"), T0);
  {
    std::lock_guard<NyCriticalSection> g(loader->storage.lock);
    loader->storage.addFile(p->manifest.files[1].hash, NyPath(other), NyPath("b.bin"), T0);
  }
  NyFs::removeFile(NyPath(at("b.bin")));
  NyFs::setFileTime(NyPath(at("a.bin")), T0);
  d->prepareToDownload();
  EXPECT_EQ(fileText(at("b.bin")), std::string(b.begin(), b.end()));
  EXPECT_EQ(NyFs::getFileTime(NyPath(at("b.bin"))), T0);
  std::vector<std::string> ev = cb.events();
  EXPECT_EQ(std::vector<std::string>(ev.begin() + 1, ev.end()), (std::vector<std::string>{"state 3 0", "progress 33", "progress 66", "progress 100"}));

  // Present with its size and time: not copied again, no Copying.
  p->onState(NYD_STATE_IDLE, false);
  const size_t before = cb.events().size();
  d->prepareToDownload();
  EXPECT_EQ(cb.events().size(), before);
}

// ---- purify and uninstall ----

namespace
{
class RemoveActionsTest : public ActionsTest
{
protected:
  // A manifest that is also a valid torrent over the files as they lie in the install folder;
  // tags map a tag to its path masks.
  void writeTorrentGame(const std::vector<std::pair<std::string, std::string>> &files, const std::map<std::string, std::vector<std::string>> &tags = {})
  {
    std::vector<std::pair<std::string, int>> sizes;
    for (const auto &[path, content] : files)
    {
      putFile(path, content);
      sizes.push_back({path, (int)content.size()});
    }
    const std::vector<char> data = makeManifestData(tmp.dir, sizes, "game", "1", tags, T0);
    ASSERT_TRUE(NyFs::saveFile(NyPath(at("game.nyp")), std::vector<uint8_t>(data.begin(), data.end())));
  }

  std::string zipBytes(const std::vector<std::pair<std::string, std::string>> &entries)
  {
    writeZip(tmp.path("pack.zip"), entries);
    std::vector<uint8_t> z;
    NyFs::loadFile(NyPath(tmp.path("pack.zip")), z);
    return std::string(z.begin(), z.end());
  }

  // Runs a command to the event that ends it.
  std::vector<std::string> runUntil(RecordingCB &cb, const std::function<void()> &cmd, const std::string &last)
  {
    const size_t before = cb.events().size();
    cmd();
    for (int i = 0; i < 50; i++)
    {
      std::vector<std::string> ev = cb.events();
      if (ev.size() > before && ev.back().rfind(last, 0) == 0)
        return std::vector<std::string>(ev.begin() + (std::ptrdiff_t)before, ev.end());
      cb.waitFor(ev.size() + 1);
    }
    return cb.events();
  }

  bool exists(const std::string &rel) const { return access(at(rel).c_str(), F_OK) == 0; }
};
} // namespace

TEST_F(RemoveActionsTest, FullPurifyKeepsOnlyTheInstalledContent)
{
  writeTorrentGame({{"a.bin", "aaaa"}, {"sub/b.bin", "bb"}, {"data/pack.zip", zipBytes({{"inner/x.txt", "xx"}})}, {"maps/m.bin", "mm"}},
    {{"bin", {"*.zip"}}, {"pack_maps", {"maps/*"}}});
  putFile("data/inner/x.txt", "xx");
  for (const char *junk : {"junk.txt", "sub/junk2.txt", "deep/er/junk3.txt", "game.nyp.resume", "game.nyp.update", "packs/other.dat"})
    putFile(junk, "junk");
  putFile("keep/me.txt", "k");
  putFile("game_old.nyp", "old");
  putFile("packs/r.rq2", "rq");
  putFile("packs/r.ver", "1");
  NyFs::createTree(NyPath(at("empty/dir")));
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  p->setPacksFolder(at("packs").c_str());
  const char *keep[] = {"keep/me.txt", nullptr};
  const std::vector<std::string> ev = runUntil(cb, [&] { p->purify(keep, 2); }, "purify done");
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev.front(), "progress 0");
  EXPECT_EQ(ev.back(), "purify done");
  for (const char *kept : {"a.bin", "sub/b.bin", "data/pack.zip", "data/inner/x.txt", "game.nyp", "game_old.nyp", "keep/me.txt", "packs/r.rq2", "packs/r.ver"})
    EXPECT_TRUE(exists(kept)) << kept;
  // The pack that is not enabled is purified like any foreign file.
  for (const char *gone : {"maps/m.bin", "junk.txt", "sub/junk2.txt", "deep/er/junk3.txt", "deep", "empty", "game.nyp.resume", "game.nyp.update",
         "packs/other.dat"})
    EXPECT_FALSE(exists(gone)) << gone;
}

TEST_F(RemoveActionsTest, PurifyNeverDeletesThroughALinkOutOfTheFolder)
{
  writeTorrentGame({{"a.bin", "aaaa"}});
  const std::string outside = tmp.path("outside");
  NyFs::createTree(NyPath(outside + "/docs"));
  ASSERT_TRUE(NyFs::saveFile(NyPath(outside + "/docs/victim.txt"), std::string("precious")));
  ASSERT_EQ(symlink(outside.c_str(), at("link").c_str()), 0);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  for (bool masked : {false, true})
  {
    const char *masks[] = {"*"};
    const std::vector<std::string> ev =
      runUntil(cb, [&] { masked ? p->purifyEx(masks, 1, nullptr, 0) : p->purify(nullptr, 0); }, "purify done");
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back(), "purify done") << masked;
    EXPECT_EQ(fileText(outside + "/docs/victim.txt"), "precious") << masked;
    EXPECT_TRUE(exists("docs") == false);
    EXPECT_TRUE(NyFs::dirExists(NyPath(outside + "/docs"))) << masked;
    EXPECT_TRUE(exists("a.bin"));
  }
}

TEST_F(RemoveActionsTest, MaskedPurifySparesManifestsContentAndKeepMasks)
{
  writeTorrentGame({{"a.log", "aaaa"}, {"data/pack.zip", zipBytes({{"inner/x.log", "xx"}})}}, {{"bin", {"*.zip"}}});
  putFile("data/inner/x.log", "xx");
  putFile("stray.log", "s");
  putFile("logs/old.log", "o");
  putFile("logs/keep.log", "k");
  putFile("other.txt", "t");
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  const char *masks[] = {"*", nullptr};
  const char *keepMasks[] = {"*keep.log"};
  const std::vector<std::string> ev = runUntil(cb, [&] { p->purifyEx(masks, 2, keepMasks, 1); }, "purify done");
  EXPECT_EQ(ev.back(), "purify done");
  for (const char *kept : {"game.nyp", "a.log", "data/pack.zip", "data/inner/x.log", "logs/keep.log"})
    EXPECT_TRUE(exists(kept)) << kept;
  for (const char *gone : {"stray.log", "logs/old.log", "other.txt"})
    EXPECT_FALSE(exists(gone)) << gone;
}

TEST_F(RemoveActionsTest, MaskedPurifyWithNothingToDeleteReportsDone)
{
  writeTorrentGame({{"a.bin", "aaaa"}});
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  const char *masks[] = {"*.log"};
  const std::vector<std::string> ev = runUntil(cb, [&] { p->purifyEx(masks, 1, nullptr, 0); }, "purify done");
  EXPECT_EQ(ev, (std::vector<std::string>{"progress 0", "progress 100", "purify done"}));
  EXPECT_TRUE(exists("a.bin"));
}

TEST_F(RemoveActionsTest, PurifyExNeedsAMask)
{
  writeTorrentGame({{"a.bin", "aaaa"}});
  putFile("junk.txt", "j");
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  const char *none[] = {nullptr};
  p->purifyEx(none, 1, nullptr, 0); // no mask remains: nothing is queued
  p->checkFilesFast();
  runUntil(cb, [] {}, "check done");
  EXPECT_TRUE(exists("junk.txt"));
}

// ---- masks and names beginning with "~" ----

namespace
{
// Files of the game folder that no manifest lists; each case names those that go.
const std::vector<std::string> TILDE_STRAYS = {"~saves/slot.tmp", "~saves/slot.dat", "~data/x.bin", "plain/y.bin", "x.tmp", "~x.tmp",
  "sub/~y.tmp", "~", "sub/~"};

struct TildeMaskCase
{
  const char *name;
  std::vector<std::string> masks; // purge or clean-up masks
  std::vector<std::string> spare; // keep or ignore masks
  std::set<std::string> gone;
};

// The same masks select the same files in a masked purify and in the clean-up after a download.
const std::vector<TildeMaskCase> TILDE_MASK_CASES = {
  {"KeepMaskOfATildeFolder", {"*.tmp"}, {"~saves/*"}, {"x.tmp", "~x.tmp", "sub/~y.tmp"}},
  {"TildeFolderAndPlainFolder", {"~data/*", "plain/*"}, {}, {"~data/x.bin", "plain/y.bin"}},
  {"TildeNameByWholePathOrLastPart", {"~*.tmp"}, {}, {"~saves/slot.tmp", "~x.tmp", "sub/~y.tmp"}},
  {"SpareMaskOfTildeNames", {"*.tmp"}, {"~*"}, {"x.tmp"}},
  {"LoneTilde", {"~"}, {}, {"~", "sub/~"}},
  {"TildeFolderWithAPlainSpareMask", {"~saves/*"}, {"*.dat"}, {"~saves/slot.tmp"}},
};

std::vector<const char *> cStrings(const std::vector<std::string> &list)
{
  std::vector<const char *> out;
  for (const std::string &s : list)
    out.push_back(s.c_str());
  return out;
}

std::string caseName(const ::testing::TestParamInfo<TildeMaskCase> &info) { return info.param.name; }
// Test lists show the case by its name rather than by its bytes.
void PrintTo(const TildeMaskCase &c, std::ostream *os) { *os << c.name; }

class TildeMaskPurifyTest : public RemoveActionsTest, public ::testing::WithParamInterface<TildeMaskCase>
{
};
} // namespace

// A mask is the text it is, relative to the game folder: "~" never stands for the home folder, in
// the purge masks nor in the keep masks. The manifest's own "~" file is spared as always.
TEST_P(TildeMaskPurifyTest, MasksMatchTildeNamesAsTheyAre)
{
  const TildeMaskCase &c = GetParam();
  writeTorrentGame({{"a.bin", "aaaa"}, {"~cfg/m.tmp", "m"}});
  for (const std::string &f : TILDE_STRAYS)
    putFile(f, "stray");
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  std::vector<const char *> masks = cStrings(c.masks), keep = cStrings(c.spare);
  const std::vector<std::string> ev =
    runUntil(cb, [&] { p->purifyEx(masks.data(), (unsigned)masks.size(), keep.empty() ? nullptr : keep.data(), (unsigned)keep.size()); }, "purify done");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), "purify done") << ::testing::PrintToString(ev);
  for (const std::string &f : TILDE_STRAYS)
    EXPECT_EQ(exists(f), c.gone.count(f) == 0) << f;
  for (const char *kept : {"a.bin", "~cfg/m.tmp", "game.nyp"})
    EXPECT_TRUE(exists(kept)) << kept;
}

INSTANTIATE_TEST_SUITE_P(Masks, TildeMaskPurifyTest, ::testing::ValuesIn(TILDE_MASK_CASES), caseName);

// A relative path to keep is taken inside the game folder even when it begins with "~".
TEST_F(RemoveActionsTest, FullPurifyKeepsRelativePathsBeginningWithATilde)
{
  writeTorrentGame({{"a.bin", "aaaa"}});
  for (const char *f : {"~saves/slot.tmp", "~saves/other.tmp", "~top.tmp", "~junk"})
    putFile(f, "s");
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  const char *keep[] = {"~saves/slot.tmp", "~top.tmp"};
  const std::vector<std::string> ev = runUntil(cb, [&] { p->purify(keep, 2); }, "purify done");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), "purify done") << ::testing::PrintToString(ev);
  for (const char *kept : {"a.bin", "game.nyp", "~saves/slot.tmp", "~top.tmp"})
    EXPECT_TRUE(exists(kept)) << kept;
  for (const char *gone : {"~saves/other.tmp", "~junk"})
    EXPECT_FALSE(exists(gone)) << gone;
}

TEST_F(RemoveActionsTest, UninstallRemovesContentAndEmptiedFolders)
{
  writeTorrentGame({{"a.bin", "aaaa"}, {"sub/deep/b.bin", "bb"}, {"data/pack.zip", zipBytes({{"inner/x.txt", "xx"}, {"y.txt", "y"}})},
                     {"maps/m.bin", "mm"}, {"shared/c.bin", "c"}},
    {{"bin", {"*.zip"}}, {"pack_maps", {"maps/*"}}});
  putFile("data/inner/x.txt", "xx"); // y.txt is already gone
  putFile("shared/foreign.txt", "mine");
  putFile("game.nyp.resume", "r");
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  const std::vector<std::string> ev = runUntil(cb, [&] { p->uninstall(); }, "uninstall done");
  const std::vector<std::string> expected = {"progress 0", "progress 0", "progress 20", "progress 40", "progress 60", "progress 80", "progress 100",
    "uninstall done"};
  EXPECT_EQ(ev, expected);
  // Folders come from the manifest's own paths: the archive's inner folder is left, empty.
  for (const char *gone : {"a.bin", "sub", "data/pack.zip", "data/inner/x.txt", "maps/m.bin", "maps", "shared/c.bin"})
    EXPECT_FALSE(exists(gone)) << gone;
  for (const char *kept : {"shared/foreign.txt", "game.nyp", "game.nyp.resume"})
    EXPECT_TRUE(exists(kept)) << kept;
  EXPECT_TRUE(NyFs::dirExists(NyPath(folder)));
}

TEST_F(RemoveActionsTest, UninstallWithAFileLeftStillReportsItsEnd)
{
  writeTorrentGame({{"a.bin", "aaaa"}, {"sub/b.bin", "bb"}});
  // sub leads out of the install folder: its file is not removed and is reported as left.
  const std::string outside = tmp.path("outside");
  NyFs::createTree(NyPath(outside));
  ASSERT_TRUE(NyFs::saveFile(NyPath(outside + "/b.bin"), std::string("bb")));
  NyFs::removeFile(NyPath(at("sub/b.bin")));
  NyFs::removeDir(NyPath(at("sub")));
  ASSERT_EQ(symlink(outside.c_str(), at("sub").c_str()), 0);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  // The end follows the list of files left.
  const std::vector<std::string> ev = runUntil(cb, [&] { p->uninstall(); }, "uninstall done");
  ASSERT_GE(ev.size(), 2u) << ::testing::PrintToString(ev);
  EXPECT_EQ(std::vector<std::string>(ev.end() - 2, ev.end()), (std::vector<std::string>{"broken 1 sub/b.bin", "uninstall done"}));
  EXPECT_FALSE(exists("a.bin"));
  EXPECT_EQ(fileText(outside + "/b.bin"), "bb");
}

// A downloaded archive whose entries lie below links to the user's folders fails the download with the
// link's sentence, as a link among the torrent's own paths does: the download never ends as done, and the
// user's folders keep what they held.
TEST_F(RemoveActionsTest, ArchiveEntryBelowALinkOutFailsTheDownload)
{
  const std::string texts = tmp.path("mytexts"), lib = tmp.path("mylib");
  std::filesystem::create_directories(texts);
  std::filesystem::create_directories(lib);
  tmp.write("mytexts/notes.txt", "my notes");
  writeTorrentGame({{"a.bin", "aaaa"},
                     {"pack.zip", zipBytes({{"ui/texts/en.txt", "en"}, {"ui/texts/de.txt", "de"}, {"scripts/lib/util.das", "u"},
                                    {"scripts/lib/data.bin", "d"}})}},
    {{"bin", {"*.zip"}}});
  std::filesystem::create_directories(at("ui"));
  std::filesystem::create_directories(at("scripts"));
  ASSERT_EQ(symlink(texts.c_str(), at("ui/texts").c_str()), 0);
  ASSERT_EQ(symlink(lib.c_str(), at("scripts/lib").c_str()), 0);
  const std::map<std::string, std::string> textsBefore = folderSnapshot(texts), libBefore = folderSnapshot(lib);
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LocalFiles d(*p);
  ASSERT_TRUE(d.init());
  LogCapture log;
  d.torrentComplete();
  const std::vector<std::string> ev = cb.events();
  EXPECT_NE(std::find(ev.begin(), ev.end(), "error 5"), ev.end()) << ::testing::PrintToString(ev);
  EXPECT_EQ(std::find(ev.begin(), ev.end(), "download done"), ev.end()) << ::testing::PrintToString(ev);
  // The archive itself was downloaded: the text says the game's files are not complete.
  EXPECT_EQ(std::string(p->getErrorDesc()), "Link " + at("ui/texts") + " leads out of the install folder " + folder + NYD_LINK_OUT_INCOMPLETE);
  EXPECT_TRUE(log.has("Link " + at("ui/texts") + " leads out of " + folder + " to " + std::filesystem::canonical(texts).string() + "; " +
                      at("ui/texts/en.txt") + " is not unpacked"))
    << ::testing::PrintToString(log.lines());
  EXPECT_EQ(folderSnapshot(texts), textsBefore);
  EXPECT_EQ(folderSnapshot(lib), libBefore);
}

// A pack's version file in the game's content folder: a link at its name, absolute or relative, and a pipe
// there are replaced by the file; a content folder that is a link out of the game is refused before the file
// is written, with the text that the game's files are not complete. The user's file and folder stay.
TEST_F(RemoveActionsTest, PackVersionFilesNeverLeaveTheGameFolder)
{
  const std::string mine = tmp.path("mine");
  std::filesystem::create_directories(mine);
  tmp.write("mine/maps.ver", "17 bytes of mine!");
  writeTorrentGame({{"a.bin", "aaaa"}, {"maps/m.bin", "mm"}}, {{"pack_maps", {"maps/*"}}});
  const std::string ver = at("content/maps.ver");
  struct Case
  {
    const char *what;
    std::function<int()> plant;
    bool refused;
  };
  const Case cases[] = {
    {"an absolute link at its name", [&] { return symlink((mine + "/maps.ver").c_str(), ver.c_str()); }, false},
    {"a relative link at its name", [&] { return symlink("../../mine/maps.ver", ver.c_str()); }, false},
    {"a link at its name to a file not there yet", [&] { return symlink((mine + "/new.ver").c_str(), ver.c_str()); }, false},
    {"a pipe at its name", [&] { return mkfifo(ver.c_str(), 0600); }, false},
    {"the content folder a link out", [&] { return rmdir(at("content").c_str()) || symlink("../mine", at("content").c_str()); }, true},
  };
  // One project for all: the refusal, whose error is told once, comes last.
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  p->setPacksFolder(at("content").c_str());
  p->enablePack("maps");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(at("content"));
    std::filesystem::create_directories(at("content"));
    ASSERT_EQ(c.plant(), 0);
    const std::map<std::string, std::string> before = folderSnapshot(mine);
    const size_t seen = cb.events().size();
    LocalFiles d(*p);
    ASSERT_TRUE(d.init());
    d.torrentComplete();
    const std::vector<std::string> all = cb.events(), ev(all.begin() + (std::ptrdiff_t)seen, all.end());
    EXPECT_EQ(folderSnapshot(mine), before);
    if (c.refused)
    {
      EXPECT_NE(std::find(ev.begin(), ev.end(), "error 5"), ev.end()) << ::testing::PrintToString(ev);
      EXPECT_EQ(std::find(ev.begin(), ev.end(), "download done"), ev.end()) << ::testing::PrintToString(ev);
      EXPECT_EQ(std::string(p->getErrorDesc()), "Link " + at("content") + " leads out of the install folder " + folder + NYD_LINK_OUT_INCOMPLETE);
    }
    else
    {
      EXPECT_NE(std::find(ev.begin(), ev.end(), "download done"), ev.end()) << ::testing::PrintToString(ev);
      struct stat st;
      ASSERT_EQ(lstat(ver.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(tmp.read("game/content/maps.ver"), "1");
    }
  }
}

// ---- clean-up after a download ----

namespace
{
class CleanupTest : public RemoveActionsTest
{
protected:
  // The manifest: a plain file, an archive and a file of a pack that is not enabled.
  void SetUp() override
  {
    RemoveActionsTest::SetUp();
    writeTorrentGame({{"a.bin", "aaaa"}, {"data/pack.zip", zipBytes({{"inner/x.txt", "xx"}})}, {"maps/m.bin", "mm"}, {"old/k.bin", "kk"}},
      {{"bin", {"*.zip"}}, {"pack_maps", {"maps/*"}}});
    putFile("data/inner/x.txt", "xx");
  }

  void clean(const std::vector<std::string> &masks, const std::vector<std::string> &ignore = {})
  {
    NydProject *p = registerGame(cbs.emplace_back());
    // The project's own cleaner empties the obsolete folder once at start; it must be done first.
    p->obsoleteCleaner.wait(0xFFFFFFFFu);
    for (const std::string &m : masks)
      p->addCleanupMask(m.c_str());
    for (const std::string &m : ignore)
      p->addCleanupIgnoreMask(m.c_str());
    LocalFiles d(*p);
    ASSERT_TRUE(d.init());
    d.cleanupAfterDownload();
    EXPECT_EQ(d.unpackCollectSet, nullptr);
  }

  // Original names of the files in the obsolete folder ("name.N" there).
  std::multiset<std::string> moved() const
  {
    std::multiset<std::string> names;
    for (const NyPath &f : NyFs::findFiles(NyPath(at(".obsolete")), "*", false))
    {
      const std::string n = f.file().str();
      names.insert(n.substr(0, n.rfind('.')));
    }
    return names;
  }
};
} // namespace

TEST_F(CleanupTest, WithoutMasksNothingMoves)
{
  putFile("junk.txt", "j");
  putFile("old/junk.bin", "j");
  clean({});
  for (const char *kept : {"junk.txt", "old/junk.bin", "maps/m.bin", "data/inner/x.txt"})
    EXPECT_TRUE(exists(kept)) << kept;
  EXPECT_FALSE(exists(".obsolete"));
}

TEST_F(CleanupTest, KeepSetHoldsWantedFilesAndArchiveEntries)
{
  for (const char *f : {"junk.txt", "data/inner/old.txt", "sub/deep/junk.bin", "keep.log", "other.dat"})
    putFile(f, "j");
  LogCapture log;
  clean({"*.txt", "*.bin", "*.log"}, {"keep.log"});
  struct Case
  {
    const char *path;
    bool stays;
  } cases[] = {
    {"a.bin", true},             // listed and wanted
    {"old/k.bin", true},         // listed and wanted
    {"data/inner/x.txt", true},  // entry of a wanted archive
    {"data/pack.zip", true},     // no mask selects it
    {"keep.log", true},          // a mask and an ignore mask select it
    {"other.dat", true},         // no mask selects it
    {"maps/m.bin", false},       // listed, but its pack is not enabled
    {"junk.txt", false},
    {"data/inner/old.txt", false},
    {"sub/deep/junk.bin", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(exists(c.path), c.stays) << c.path;
  EXPECT_EQ(moved(), (std::multiset<std::string>{"junk.txt", "old.txt", "junk.bin", "m.bin"}));
  EXPECT_TRUE(log.has(at("junk.txt") + " renamed to " + NyFs::findFiles(NyPath(at(".obsolete")), "junk.txt.*", false).begin()->str()));
}

TEST_F(CleanupTest, MaskedFoldersAreEmptiedAndRemovedUnlessSomethingStays)
{
  putFile("old/j1.txt", "j");
  putFile("old/deep/j2.txt", "j");
  putFile("gone/g1.txt", "g");
  putFile("gone/g2.bin", "g");
  putFile("nest/inner/n.txt", "n");
  putFile("skip/s.txt", "s");
  LogCapture log;
  clean({"old", "gone", "nest", "skip"}, {"skip"});
  EXPECT_TRUE(exists("old/k.bin"));
  EXPECT_FALSE(exists("old/j1.txt"));
  EXPECT_FALSE(exists("old/deep/j2.txt"));
  EXPECT_FALSE(exists("gone"));
  EXPECT_TRUE(log.has("Obsolete folder " + at("gone") + " removed"));
  // Only an empty folder can be removed: the emptied inner folder keeps its parent.
  EXPECT_FALSE(exists("nest/inner/n.txt"));
  EXPECT_TRUE(exists("nest/inner"));
  EXPECT_TRUE(log.has("Couldn't remove folder " + at("nest")));
  EXPECT_TRUE(exists("skip/s.txt"));
  EXPECT_EQ(moved(), (std::multiset<std::string>{"j1.txt", "j2.txt", "g1.txt", "g2.bin", "n.txt"}));
}

TEST_F(CleanupTest, LinksAreWalkedOnceAndNeverLeadOutOfTheFolder)
{
  putFile("junk.txt", "j");
  putFile("sub/s.txt", "s");
  ASSERT_EQ(symlink("..", at("sub/loop").c_str()), 0);
  ASSERT_EQ(symlink(folder.c_str(), at("sub/back").c_str()), 0);
  ASSERT_EQ(symlink("sub", at("alias").c_str()), 0);
  ASSERT_EQ(symlink("old", at("aold").c_str()), 0); // walked before "old" itself
  const std::string outside = tmp.path("outside");
  NyFs::createTree(NyPath(outside + "/deep"));
  ASSERT_TRUE(NyFs::saveFile(NyPath(outside + "/o.txt"), std::string("o")));
  ASSERT_TRUE(NyFs::saveFile(NyPath(outside + "/deep/d.txt"), std::string("d")));
  ASSERT_EQ(symlink(outside.c_str(), at("out").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), at("outmask").c_str()), 0);
  LogCapture log;
  clean({"*.txt", "*.bin", "outmask"});
  // Each file moves once, whichever way it was reached; kept files stay however they were reached.
  EXPECT_EQ(moved(), (std::multiset<std::string>{"junk.txt", "s.txt", "m.bin"}));
  EXPECT_TRUE(exists("a.bin"));
  EXPECT_TRUE(exists("data/inner/x.txt"));
  EXPECT_TRUE(exists("old/k.bin"));
  EXPECT_TRUE(log.has("Directory was already cleaned up: " + at("old")));
  // "alias" comes first and walks "sub", whose links lead back to walked folders.
  EXPECT_TRUE(log.has("Symlink " + at("alias/loop") + " pointing to .. was already cleaned up"));
  EXPECT_TRUE(log.has("Symlink " + at("alias/back") + " pointing to " + folder + " was already cleaned up"));
  EXPECT_TRUE(log.has("Directory was already cleaned up: " + at("sub")));
  // What a link out of the folder leads to is never touched.
  EXPECT_EQ(fileText(outside + "/o.txt"), "o");
  EXPECT_EQ(fileText(outside + "/deep/d.txt"), "d");
  EXPECT_TRUE(log.has(at("out/o.txt") + " lies outside " + folder + " and stays"));
  EXPECT_TRUE(log.has("Couldn't remove folder " + at("outmask")));
}

// A ".obsolete" that links to the user's folder is neither emptied when the project starts nor moved into
// by the clean-up: the selected file stays where it is.
TEST_F(CleanupTest, ObsoleteFolderThatIsALinkIsNeitherEmptiedNorMovedInto)
{
  const std::string outside = tmp.path("docs");
  NyFs::createTree(NyPath(outside + "/sub"));
  ASSERT_TRUE(NyFs::saveFile(NyPath(outside + "/letter.txt"), std::string("dear user")));
  ASSERT_TRUE(NyFs::saveFile(NyPath(outside + "/sub/photo.jpg"), std::string("jpeg")));
  ASSERT_EQ(symlink("../docs", at(".obsolete").c_str()), 0);
  putFile("junk.txt", "j");
  LogCapture log;
  clean({"*.txt"});
  EXPECT_TRUE(exists("junk.txt"));
  EXPECT_EQ(NyFs::findFiles(NyPath(outside), "*", true).size(), 2u);
  EXPECT_EQ(fileText(outside + "/letter.txt"), "dear user");
  EXPECT_EQ(fileText(outside + "/sub/photo.jpg"), "jpeg");
  EXPECT_TRUE(log.has("Obsolete folder " + at(".obsolete") + " is a link: nothing is moved into it or deleted behind it"));
  EXPECT_TRUE(log.has(at("junk.txt") + " stays where it is"));
}

// An update that replaces a file of an archive keeps the old one in ".obsolete". A link or a file standing
// there stops it at an error that names ".obsolete" and what it is (the archive's good file is not blamed);
// the old file stays as it was, and nothing behind the link is touched.
TEST_F(RemoveActionsTest, ObsoleteThatIsALinkOrAFileStopsTheUnpackAtItsCause)
{
  struct Case
  {
    const char *what;
    bool link;
    int err;
  };
  const Case cases[] = {{"a link", true, ELOOP}, {"a file", false, ENOTDIR}};
  const std::string docs = tmp.path("docs");
  NyFs::createTree(NyPath(docs));
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // a fresh game folder and downloader for each case: the manifest is made over the folder "game"
    loader->free();
    loader = static_cast<NydLoader *>(nyvora2_create_downloader());
    std::filesystem::remove_all(folder);
    NyFs::createTree(NyPath(folder));
    writeTorrentGame({{"ui/texts.zip", zipBytes({{"texts/en.txt", "the new texts"}})}}, {{"bin", {"*.zip"}}});
    putFile("ui/texts/en.txt", "old texts");
    if (c.link)
      ASSERT_EQ(0, symlink(docs.c_str(), at(".obsolete").c_str()));
    else
      putFile(".obsolete", "a file");
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = registerGame(cb);
    p->obsoleteCleaner.wait(0xFFFFFFFFu);
    LocalFiles d(*p);
    ASSERT_TRUE(d.init());
    EXPECT_FALSE(d.unzip(0, NyPath(at("ui/texts.zip"))));
    EXPECT_EQ(cb.events().back(), "error " + std::to_string(NYD_ERR_UNZIP));
    EXPECT_EQ(std::string(p->getErrorDesc()), at(".obsolete"));
    EXPECT_EQ(p->getErrorErrno(), c.err);
    EXPECT_EQ(fileText(at("ui/texts/en.txt")), "old texts");
    EXPECT_TRUE(NyFs::findFiles(NyPath(docs), "*", true).empty());
  }
}

namespace
{
class TildeMaskCleanupTest : public CleanupTest, public ::testing::WithParamInterface<TildeMaskCase>
{
};
} // namespace

// The clean-up's masks and ignore masks are the text they are, relative to the game folder.
TEST_P(TildeMaskCleanupTest, MasksMatchTildeNamesAsTheyAre)
{
  const TildeMaskCase &c = GetParam();
  for (const std::string &f : TILDE_STRAYS)
    putFile(f, "stray");
  clean(c.masks, c.spare);
  std::multiset<std::string> wantMoved;
  for (const std::string &f : TILDE_STRAYS)
  {
    EXPECT_EQ(exists(f), c.gone.count(f) == 0) << f;
    if (c.gone.count(f))
      wantMoved.insert(NyPath(f, NyPath::keepTilde).file().str());
  }
  EXPECT_EQ(moved(), wantMoved);
  for (const char *kept : {"a.bin", "old/k.bin", "data/inner/x.txt", "maps/m.bin"})
    EXPECT_TRUE(exists(kept)) << kept;
}

INSTANTIATE_TEST_SUITE_P(Masks, TildeMaskCleanupTest, ::testing::ValuesIn(TILDE_MASK_CASES), caseName);

TEST_F(CleanupTest, TildeFoldersAreMaskedAndIgnoredByTheirNames)
{
  for (const std::string &f : TILDE_STRAYS)
    putFile(f, "stray");
  LogCapture log;
  clean({"~data", "*.tmp"}, {"~saves"});
  EXPECT_FALSE(exists("~data"));
  EXPECT_TRUE(log.has("Obsolete folder " + at("~data") + " removed"));
  for (const char *kept : {"~saves/slot.tmp", "~saves/slot.dat", "plain/y.bin", "~", "sub/~"})
    EXPECT_TRUE(exists(kept)) << kept;
  EXPECT_EQ(moved(), (std::multiset<std::string>{"x.bin", "x.tmp", "~x.tmp", "~y.tmp"}));
}
