/*
 * Tests NyFs against a real folder under /tmp, one new folder per test. Files are set up and
 * checked with plain system calls, stdio and shell tools such as find and sha1sum, so a mistake in
 * NyFs cannot hide itself. The fixture also routes the NyDebug log into logLines, which lets tests
 * compare exact messages. Several tests change state of the whole process, such as the current
 * folder, TMPDIR or user ids, and either put it back or do so in a child process. Some steps
 * depend on whether the tests run as root, since root passes permission checks.
 */
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyStr.h>

#include <gtest/gtest.h>

#include "tests/nyTestSupport.h"
#include <vestaTest/fileSizeLimit.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// With appendNewLine off, as SetUp() leaves it, a message arrives without a separate line feed
// call, so one entry is one message.
std::vector<std::string> logLines;
void capture(const char *s) { logLines.push_back(s); }

// Truncates an existing file and follows links, as fopen() does. A failed assertion leaves this
// helper only; the calling test goes on.
void writeRaw(const std::string &path, const std::string &data)
{
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

// A failed read yields a marker text that no test writes, so a comparison fails with a readable
// message.
std::string readRaw(const std::string &path)
{
  std::string out;
  return read_whole_file(path, out) ? out : "<missing>";
}

bool hasLine(const std::string &line) { return std::find(logLines.begin(), logLines.end(), line) != logLines.end(); }

// A fresh folder per test, its text the canonical absolute path; the log is captured line by line.
class NyFsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A writable array, because mkdtemp() puts the chosen name in place of the X's.
    char tmpl[] = "/tmp/nyfsXXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    // Resolves links in the path, so that expected texts match what the system reports, for
    // instance as the current folder. realpath() allocates the result, hence the free().
    char *real = realpath(tmpl, nullptr);
    root = real;
    free(real);
    logLines.clear();
    NyDebug::appendNewLine = false;
    NyDebug::redirectDebug(capture);
  }
  void TearDown() override
  {
    NyDebug::redirectDebug(nullptr);
    NyDebug::appendNewLine = true;
    // Access rights come first: a test may leave a folder closed, and rm could not empty it then.
    runCommand("chmod -R u+rwx '" + root + "' 2>/dev/null; rm -rf '" + root + "'");
  }
  std::string at(const std::string &rel) const { return root + "/" + rel; }
  // An independent listing of everything below root, hidden entries included, so forgotten
  // temporary files show up. args are further find tests such as "-type d".
  std::set<std::string> findOut(const std::string &args) const
  {
    std::set<std::string> res;
    std::string out = runCommand("find '" + root + "' -mindepth 1 " + args + " -print");
    for (auto &l : NyStr::explode(out, '\n'))
      res.insert(l);
    return res;
  }
  // Turns paths into plain strings, to compare with findOut() and to print readably on failure.
  static std::set<std::string> texts(const std::set<NyPath> &s)
  {
    std::set<std::string> r;
    for (auto &p : s)
      r.insert(p.str());
    return r;
  }
  std::string root;
};
} // namespace

TEST_F(NyFsTest, SaveAndLoadRoundTripMatchesSha1sum)
{
  // The fixed seed gives the same bytes in every run.
  std::mt19937 rng(7);
  for (size_t size : {size_t(0), size_t(1), size_t(65536), size_t(300001)})
  {
    std::vector<uint8_t> data(size);
    for (auto &b : data)
      b = uint8_t(rng());
    NyPath file(at("f" + std::to_string(size)));
    ASSERT_TRUE(NyFs::saveFile(file, data));
    // Starts with junk so that a load which appends, or leaves the vector alone for the empty
    // file, is noticed.
    std::vector<uint8_t> back{9, 9, 9};
    ASSERT_TRUE(NyFs::loadFile(file, back));
    EXPECT_EQ(back, data);
    EXPECT_EQ(NyFs::getFileSize(file), int64_t(size));
    // sha1sum prints the 40 hex digits first, then the file name.
    std::string sum = runCommand("sha1sum '" + file.str() + "'").substr(0, 40);
    EXPECT_EQ(NyStr::sha1String(back.data(), back.size()), sum);
  }
  ASSERT_TRUE(NyFs::saveFile(NyPath(at("s")), std::string("text\n")));
  EXPECT_EQ(readRaw(at("s")), "text\n");
  // Only the saved files are left: no temporary siblings.
  EXPECT_EQ(findOut("").size(), 5u);
}

TEST_F(NyFsTest, LoadFailuresAreLogged)
{
  std::vector<uint8_t> v{1, 2};
  EXPECT_FALSE(NyFs::loadFile(NyPath(at("missing")), v));
  // A failed load leaves the caller's vector as it was. Error 2 in the message below is ENOENT.
  EXPECT_EQ(v, (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(hasLine("Couldn't get file " + at("missing") + " stats, error 2")) << logLines.size();

  // A folder has a status but cannot be read.
  mkdir(at("d").c_str(), 0777);
  logLines.clear();
  EXPECT_FALSE(NyFs::loadFile(NyPath(at("d")), v));
  EXPECT_FALSE(logLines.empty());

  // Root can read a file of mode 0, so this part makes sense for other users only.
  if (geteuid() != 0)
  {
    writeRaw(at("closed"), "x");
    chmod(at("closed").c_str(), 0);
    logLines.clear();
    EXPECT_FALSE(NyFs::loadFile(NyPath(at("closed")), v));
    EXPECT_EQ(logLines.size(), 1u);
    // rfind() with position 0 tests for a prefix; the error number behind it is left open.
    EXPECT_EQ(logLines[0].rfind("Couldn't open file " + at("closed") + " for reading, error", 0), 0u);
  }
}

TEST_F(NyFsTest, SaveReplacesAPlantedLinkInsteadOfWritingThroughIt)
{
  // A link owned by another user, as one planted in a shared folder would be.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give the link another owner";
  writeRaw(at("victim"), "precious");
  ASSERT_EQ(symlink(at("victim").c_str(), at("out").c_str()), 0);
  // lchown() changes the link itself; chown() would follow it and change the victim.
  ASSERT_EQ(lchown(at("out").c_str(), 4242, 4242), 0);
  ASSERT_TRUE(NyFs::saveFile(NyPath(at("out")), std::string("new")));
  EXPECT_EQ(readRaw(at("victim")), "precious");
  struct stat st;
  // lstat() looks at the entry itself. stat() would follow a remaining link and report a regular
  // file as well.
  ASSERT_EQ(lstat(at("out").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(readRaw(at("out")), "new");
}

TEST_F(NyFsTest, SaveAndCopyThroughALinkOfTheUserKeepTheLink)
{
  mkdir(at("real").c_str(), 0777);
  writeRaw(at("real/cfg"), "old");
  writeRaw(at("src"), "copied");
  // The link text is relative and so counts from the link's own folder. Here the link belongs to
  // the user running the test, and both operations must write to the file behind it.
  ASSERT_EQ(symlink("real/cfg", at("cfg").c_str()), 0);
  ASSERT_TRUE(NyFs::saveFile(NyPath(at("cfg")), std::string("saved")));
  EXPECT_EQ(readRaw(at("real/cfg")), "saved");
  ASSERT_TRUE(NyFs::copyFile(NyPath(at("src")), NyPath(at("cfg")), false));
  EXPECT_EQ(readRaw(at("real/cfg")), "copied");
  struct stat st;
  ASSERT_EQ(lstat(at("cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The four are real, real/cfg, src and cfg.
  EXPECT_EQ(findOut("").size(), 4u) << "no temporary files are left";
}

// A file of the program's own replaces whatever stands at its name, a link of the user's too, and writes
// nothing where the link led.
TEST_F(NyFsTest, SaveOwnFileReplacesLinksAndPipesAtItsName)
{
  mkdir(at("user").c_str(), 0777);
  writeRaw(at("user/mine"), "17 bytes of mine!");
  ASSERT_EQ(mkfifo(at("user/pipe").c_str(), 0600), 0);
  // plant creates the obstacle at the path it is given. The pipes matter because opening one for
  // writing waits for a reader, so a save that followed the link or opened the pipe would hang.
  struct Case
  {
    const char *what;
    std::function<void(const std::string &)> plant;
  };
  const Case cases[] = {
    {"an absolute link", [&](const std::string &p) { ASSERT_EQ(symlink(at("user/mine").c_str(), p.c_str()), 0); }},
    {"a relative link", [&](const std::string &p) { ASSERT_EQ(symlink("../user/mine", p.c_str()), 0); }},
    {"a dangling link", [&](const std::string &p) { ASSERT_EQ(symlink(at("user/new").c_str(), p.c_str()), 0); }},
    {"a link to a pipe", [&](const std::string &p) { ASSERT_EQ(symlink(at("user/pipe").c_str(), p.c_str()), 0); }},
    {"a pipe", [&](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
  };
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // A new folder per case, own0, own1 and so on, keeps the cases apart. As these folders lie
    // beside "user", the relative link ../user/mine resolves from each of them.
    const std::string folder = at("own" + std::to_string(n++));
    mkdir(folder.c_str(), 0777);
    const std::string own = folder + "/state.blk";
    c.plant(own);
    ASSERT_TRUE(NyFs::saveOwnFile(NyPath(own), std::string("the status")));
    struct stat st;
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readRaw(own), "the status");
    EXPECT_EQ(readRaw(at("user/mine")), "17 bytes of mine!");
    // The file the dangling link names must not come into being through the save.
    EXPECT_EQ(access(at("user/new").c_str(), F_OK), -1);
  }
  // Checked after all cases: a temporary file made in the folder a link leads to would appear
  // here.
  std::set<std::string> user = findOut("-path '" + at("user") + "/*'");
  EXPECT_EQ(user, (std::set<std::string>{at("user/mine"), at("user/pipe")})) << "no temporary file beside the user's";
}

// A pipe, socket or device is never read as a file: the load fails at once instead of waiting for a writer.
TEST_F(NyFsTest, LoadRefusesAPipeWithoutWaiting)
{
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink(at("pipe").c_str(), at("link").c_str()), 0);
  // The message names the path that was asked for, for the link too, not the pipe it leads to.
  for (const char *name : {"pipe", "link"})
  {
    std::vector<uint8_t> v{1};
    logLines.clear();
    EXPECT_FALSE(NyFs::loadFile(NyPath(at(name)), v)) << name;
    EXPECT_TRUE(hasLine("Couldn't read file " + at(name) + ": it is no regular file")) << name;
  }
  std::vector<uint8_t> v;
  // A device would read as an empty file without error, so success here would mean the type was
  // not checked.
  EXPECT_FALSE(NyFs::loadFile(NyPath("/dev/null"), v));
}

TEST_F(NyFsTest, FullDiskKeepsTheOldFile)
{
  std::string old(20000, 'o'), big(100000, 'n');
  // A repeating pattern instead of one letter, so that old bytes which were moved or partly
  // overwritten show up as a difference.
  for (size_t i = 0; i < old.size(); i++)
    old[i] = char('a' + i % 19);
  writeRaw(at("src"), big);
  struct Case
  {
    const char *what;
    bool (*save)(const NyPath &target, const NyPath &src);
  } cases[] = {
    {"saveFile", [](const NyPath &t, const NyPath &) { return NyFs::saveFile(t, std::string(100000, 'n')); }},
    {"copyFile", [](const NyPath &t, const NyPath &s) { return NyFs::copyFile(s, t, false); }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    writeRaw(at("target"), old);
    bool ok;
    {
      // The inner braces end the limit's lifetime before the checks and before the next case
      // writes its 20000 bytes again.
      vesta_test::FileSizeLimit full(4096);
      ASSERT_TRUE(full.active);
      ok = c.save(NyPath(at("target")), NyPath(at("src")));
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(readRaw(at("target")), old);
    // Only src and target may remain.
    EXPECT_EQ(findOut("").size(), 2u) << "the temporary file is removed";
  }
}

// A folder that takes no new file, with a writable old file in it, as an unprivileged user would meet it, and
// writes past 4 KiB failing: the save fails at once and the old file stays whole, never written in place.
TEST_F(NyFsTest, ClosedFolderFailsTheSaveAndKeepsTheOldFile)
{
  // Told apart from 0 and 1, which carry the result of fn, and small enough for an exit status.
  const int SKIPPED = 77;
  std::string old(20000, 'o');
  for (size_t i = 0; i < old.size(); i++)
    old[i] = char('a' + i % 23);
  writeRaw(at("src"), std::string(100000, 'n'));
  ASSERT_EQ(mkdir(at("closed").c_str(), 0755), 0);
  const std::string folder = at("closed"), target = at("closed/target");
  // fn as a user who may write the old file but not create one beside it; its result, or SKIPPED.
  auto asUser = [&](const std::function<bool()> &fn) -> int {
    // An ordinary user can close the folder to itself by mode 0555. If access() still reports it
    // writable, the situation cannot be produced and the case is skipped.
    if (geteuid() != 0)
    {
      chmod(folder.c_str(), 0555);
      int res = access(folder.c_str(), W_OK) == 0 ? SKIPPED : fn() ? 1 : 0;
      chmod(folder.c_str(), 0755);
      return res;
    }
    // Root writes anywhere: a child drops to "nobody", who owns the folder and the file.
    const uid_t nobody = 65534;
    // root comes from mkdtemp() with mode 0700, so it must be opened to 0755 or the child could
    // not reach the folder inside it.
    if (chown(folder.c_str(), nobody, nobody) != 0 || chown(target.c_str(), nobody, nobody) != 0 ||
        chmod(root.c_str(), 0755) != 0 || chmod(folder.c_str(), 0555) != 0 || chmod(target.c_str(), 0644) != 0)
      return SKIPPED;
    pid_t pid = fork();
    if (pid == 0)
    {
      // Groups go first and the user id last, because after giving up root the process may no
      // longer change its groups. access() judges by the real ids, which these calls change too,
      // so it confirms that the file is writable and the folder is not.
      if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0 ||
          access(folder.c_str(), W_OK) == 0 || access(target.c_str(), W_OK) != 0)
        _exit(SKIPPED);
      // _exit() skips exit handlers and the flushing of stdio buffers copied from the parent,
      // which would otherwise print test output twice.
      _exit(fn() ? 1 : 0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    chmod(folder.c_str(), 0755);
    // Death by a signal becomes 128 plus its number, for example 139 for signal 11, and so cannot
    // pass for the expected 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  };
  struct Case
  {
    const char *what;
    std::function<bool()> save;
  } cases[] = {
    {"saveFile", [&] { return NyFs::saveFile(NyPath(target), std::string(100000, 'n')); }},
    {"copyFile", [&] { return NyFs::copyFile(NyPath(at("src")), NyPath(target), false); }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    writeRaw(target, old);
    // The limit is created inside the function, so under root it applies to the child alone and
    // the parent can still write the next old file.
    int res = asUser([&] {
      vesta_test::FileSizeLimit full(4096);
      return full.active && c.save();
    });
    if (res == SKIPPED)
      GTEST_SKIP() << "no user here who may write the file but not the folder";
    EXPECT_EQ(res, 0);
    const std::string now = readRaw(target);
    // Compared as a bool so that a failure prints a size and not 20000 characters.
    EXPECT_TRUE(now == old) << "the old file now has " << now.size() << " bytes";
    EXPECT_EQ(findOut("-path '" + folder + "/*'"), std::set<std::string>{target}) << "nothing is left beside it";
  }
}

TEST_F(NyFsTest, SaveKeepsPermissionsAndReportsFailure)
{
  writeRaw(at("secret"), "old");
  // However the new content gets to its place, the file must not end up more open than the old one
  // was.
  chmod(at("secret").c_str(), 0600);
  ASSERT_TRUE(NyFs::saveFile(NyPath(at("secret")), std::string("newer")));
  struct stat st;
  ASSERT_EQ(stat(at("secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readRaw(at("secret")), "newer");

  // A save creates no missing folders; errno 2 is ENOENT.
  EXPECT_FALSE(NyFs::saveFile(NyPath(at("no/such/file")), std::string("x")));
  EXPECT_TRUE(hasLine("Couldn't save file " + at("no/such/file") + ", errno 2"));

  // A folder in the way: the old folder stays and nothing is left behind.
  mkdir(at("dir").c_str(), 0777);
  EXPECT_FALSE(NyFs::saveFile(NyPath(at("dir")), std::string("x")));
  EXPECT_TRUE(NyFs::dirExists(NyPath(at("dir"))));
  // The file and the folder, nothing else.
  EXPECT_EQ(findOut("").size(), 2u);
}

TEST_F(NyFsTest, TempFolders)
{
  const char *old = getenv("TMPDIR");
  // Copied, because the setenv() and unsetenv() calls below may invalidate the pointer from
  // getenv().
  std::string saved = old ? old : "";
  unsetenv("TMPDIR");
  EXPECT_EQ(NyFs::getTempDir().str(), "/tmp");
  // Set but empty is not the same as unset: the empty text is taken as it is, without falling back
  // to /tmp. A slash at the end is dropped, as the next case shows.
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(NyFs::getTempDir().str(), "");
  setenv("TMPDIR", (root + "/").c_str(), 1);
  EXPECT_EQ(NyFs::getTempDir().str(), root);
  EXPECT_EQ(NyFs::getTempFilePath("x.bin").str(), root + "/x.bin");

  std::set<std::string> names;
  // The files are not removed between rounds, so a name handed out twice would shrink the set
  // below 20.
  for (int i = 0; i < 20; i++)
  {
    NyPath p = NyFs::getRandomTempFilePath();
    ASSERT_EQ(p.base().str(), root);
    std::string name = p.file().str();
    ASSERT_EQ(name.size(), 8u);
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << name;
    struct stat st;
    ASSERT_EQ(lstat(p.c_str(), &st), 0); // reserved by an exclusive creation
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20u);

  setenv("TMPDIR", at("missing").c_str(), 1);
  // Since the file is created on the spot, a folder that does not exist leaves no name to return,
  // and the path comes back empty.
  EXPECT_TRUE(NyFs::getRandomTempFilePath().empty());
  // An unset variable is restored as unset, not as empty, since the two give different folders.
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST_F(NyFsTest, ProcessFolders)
{
  // The current folder belongs to the whole process, so it is put back before other tests run.
  NyPath cwd = NyFs::getCurrentDir();
  ASSERT_TRUE(NyFs::setCurrentDir(NyPath(root)));
  EXPECT_EQ(NyFs::getCurrentDir().str(), root);
  EXPECT_FALSE(NyFs::setCurrentDir(NyPath(at("missing"))));
  ASSERT_TRUE(NyFs::setCurrentDir(cwd));

  // getpwuid() returns null when the user has no entry, as can happen in a container; the
  // comparison is left out then.
  struct passwd *pw = getpwuid(getuid());
  if (pw)
  {
    EXPECT_EQ(NyFs::getHomeDir().str(), NyPath(std::string(pw->pw_dir)).str());
  }

  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  ASSERT_GT(n, 0);
  // readlink() writes no terminating zero, so the text is built from the returned length.
  EXPECT_EQ(NyFs::getCurrentExePath().str(), std::string(buf, size_t(n)));
}

TEST_F(NyFsTest, Queries)
{
  writeRaw(at("f"), "12345");
  mkdir(at("d").c_str(), 0777);
  NyPath f(at("f")), d(at("d")), missing(at("missing"));
  // A folder counts as existing for fileExists() too; dirExists() and isDir() tell the two apart.
  struct Case
  {
    NyPath path;
    bool exists, dir;
  } cases[] = {{f, true, false}, {d, true, true}, {missing, false, false}};
  for (const Case &c : cases)
  {
    EXPECT_EQ(NyFs::fileExists(c.path), c.exists) << c.path.str();
    EXPECT_EQ(NyFs::dirExists(c.path), c.dir) << c.path.str();
    EXPECT_EQ(NyFs::isDir(c.path), c.dir) << c.path.str();
    EXPECT_EQ(NyFs::isWritable(c.path), c.exists) << c.path.str();
  }
  EXPECT_EQ(NyFs::getFileSize(f), 5);
  logLines.clear();
  // The failure values differ: -1 for the size, because 0 is a valid one, but 0 for the time and
  // for the free space.
  EXPECT_EQ(NyFs::getFileSize(missing), -1);
  EXPECT_EQ(logLines, (std::vector<std::string>{"Couldn't get stat for file " + missing.str()}));
  EXPECT_EQ(NyFs::getFileTime(missing), 0);

  ASSERT_TRUE(NyFs::setFileTime(f, 1000000000));
  EXPECT_EQ(NyFs::getFileTime(f), 1000000000);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // Setting the time sets the modification time and puts the access time to 0.
  EXPECT_EQ(st.st_atime, 0);
  EXPECT_FALSE(NyFs::setFileTime(missing, 5));

  EXPECT_GT(NyFs::getFreeDiskSpace(NyPath(root)), 0u);
  EXPECT_EQ(NyFs::getFreeDiskSpace(missing), 0u);
}

// A time is set on a link itself: the file it leads to, which may lie anywhere, keeps its own.
TEST_F(NyFsTest, SetFileTimeDoesNotFollowALink)
{
  writeRaw(at("theirs"), "x");
  ASSERT_TRUE(NyFs::setFileTime(NyPath(at("theirs")), 1000000000));
  ASSERT_EQ(symlink(at("theirs").c_str(), at("link").c_str()), 0);
  ASSERT_TRUE(NyFs::setFileTime(NyPath(at("link")), 1200000000));
  struct stat st;
  // lstat() reads the stamp of the link; stat() would show that of the file behind it.
  ASSERT_EQ(lstat(at("link").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1200000000);
  EXPECT_EQ(NyFs::getFileTime(NyPath(at("theirs"))), 1000000000);
  // A link that leads nowhere is stamped as well, and nothing is made where it leads.
  ASSERT_EQ(symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
  EXPECT_TRUE(NyFs::setFileTime(NyPath(at("dangling")), 1200000000));
  EXPECT_NE(access(at("nowhere").c_str(), F_OK), 0);
}

TEST_F(NyFsTest, CreateTree)
{
  mkdir(at("a").c_str(), 0777);
  ASSERT_TRUE(NyFs::createTree(NyPath(at("a/b/c"))));
  // Only the missing levels b and c had to be made; a was there before.
  EXPECT_EQ(findOut("-type d"), (std::set<std::string>{at("a"), at("a/b"), at("a/b/c")}));
  EXPECT_TRUE(NyFs::createTree(NyPath(at("a/b/c")))); // all there already

  writeRaw(at("x"), "");
  logLines.clear();
  // x is a file, so no folder can stand at that level. The message names the level that failed, x,
  // not the whole path.
  EXPECT_FALSE(NyFs::createTree(NyPath(at("x/y"))));
  EXPECT_EQ(logLines, (std::vector<std::string>{"Couldn't create folder " + at("x")}));
  EXPECT_FALSE(NyFs::createTree(NyPath()));

  EXPECT_TRUE(NyFs::createDir(NyPath(at("one"))));
  // Unlike createTree(), createDir() treats a folder that is already there as a failure.
  EXPECT_FALSE(NyFs::createDir(NyPath(at("one"))));
  EXPECT_TRUE(NyFs::removeDir(NyPath(at("one"))));
  // a still contains b, and removeDir() takes empty folders only.
  EXPECT_FALSE(NyFs::removeDir(NyPath(at("a"))));
}

TEST_F(NyFsTest, CopyFile)
{
  logLines.clear();
  // A missing source fails without a log line, even though the flag would allow folders to be
  // created.
  EXPECT_FALSE(NyFs::copyFile(NyPath(at("missing")), NyPath(at("t")), true));
  EXPECT_TRUE(logLines.empty());

  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); i++)
    big[i] = char('a' + i % 23);
  writeRaw(at("src"), big);
  // The last argument permits creating the target's folders. Without it the copy fails and not
  // even the first level, "new", is made.
  EXPECT_FALSE(NyFs::copyFile(NyPath(at("src")), NyPath(at("new/dir/t")), false));
  EXPECT_FALSE(NyFs::fileExists(NyPath(at("new"))));
  ASSERT_TRUE(NyFs::copyFile(NyPath(at("src")), NyPath(at("new/dir/t")), true));
  EXPECT_EQ(readRaw(at("new/dir/t")), big);
  writeRaw(at("short"), "s");
  ASSERT_TRUE(NyFs::copyFile(NyPath(at("short")), NyPath(at("new/dir/t")), false));
  EXPECT_EQ(readRaw(at("new/dir/t")), "s"); // truncated, not overlaid

  // A source that exists but cannot be read is a failure, not an empty copy.
  mkdir(at("folder").c_str(), 0777);
  EXPECT_FALSE(NyFs::copyFile(NyPath(at("folder")), NyPath(at("t2")), false));
}

TEST_F(NyFsTest, MoveFileKeepsTheTargetWhenTheMoveFails)
{
  writeRaw(at("a"), "A");
  writeRaw(at("b"), "B");
  // An existing target is replaced, and the source is gone afterwards.
  ASSERT_TRUE(NyFs::moveFile(NyPath(at("a")), NyPath(at("b")), false));
  EXPECT_EQ(readRaw(at("b")), "A");
  EXPECT_FALSE(NyFs::fileExists(NyPath(at("a"))));

  // The source is gone: the failed move must not have deleted the target first.
  EXPECT_FALSE(NyFs::moveFile(NyPath(at("a")), NyPath(at("b")), false));
  EXPECT_EQ(readRaw(at("b")), "A");

  // A missing target folder fails the move and leaves the source in place; with the flag set, two
  // lines on, the folders are made.
  EXPECT_FALSE(NyFs::moveFile(NyPath(at("b")), NyPath(at("x/y/b")), false));
  EXPECT_EQ(readRaw(at("b")), "A");
  ASSERT_TRUE(NyFs::moveFile(NyPath(at("b")), NyPath(at("x/y/b")), true));
  EXPECT_EQ(readRaw(at("x/y/b")), "A");

  // A target without a folder part moves within the current folder.
  NyPath cwd = NyFs::getCurrentDir();
  ASSERT_TRUE(NyFs::setCurrentDir(NyPath(root)));
  EXPECT_TRUE(NyFs::moveFile(NyPath("x/y/b"), NyPath("top"), false));
  ASSERT_TRUE(NyFs::setCurrentDir(cwd));
  EXPECT_EQ(readRaw(at("top")), "A");
}

TEST_F(NyFsTest, FindFilesAndDirs)
{
  mkdir(at("s").c_str(), 0777);
  writeRaw(at("x.txt"), "");
  writeRaw(at("y.dat"), "");
  writeRaw(at("s/z.txt"), "");
  writeRaw(at(".hidden"), "");
  NyPath r(root);
  struct Case
  {
    std::string mask;
    bool recurse, dirs;
    std::set<std::string> want;
  } cases[] = {
    {"*", true, false, {at("x.txt"), at("y.dat"), at("s/z.txt")}},
    {"*", false, false, {at("x.txt"), at("y.dat")}},
    {"*.txt", true, false, {at("x.txt")}}, // s does not match, so it is not entered
    {"*", true, true, {at("s")}},
    {"s/*", false, false, {at("s/z.txt")}},
    {"?.*", false, false, {at("x.txt"), at("y.dat")}},
    {"nothing*", true, false, {}},
  };
  for (const Case &c : cases)
  {
    auto got = c.dirs ? NyFs::findDirs(r, c.mask, c.recurse) : NyFs::findFiles(r, c.mask, c.recurse);
    EXPECT_EQ(texts(got), c.want) << c.mask << " " << c.recurse;
  }
  EXPECT_TRUE(NyFs::findFiles(NyPath(at("missing")), "*", true).empty());

  // One listing for both, as the two searches give them: links by what they lead to, a pipe as a file, a
  // broken link not at all.
  ASSERT_EQ(symlink(at("s").c_str(), at("tos").c_str()), 0);
  ASSERT_EQ(symlink(at("x.txt").c_str(), at("tox").c_str()), 0);
  ASSERT_EQ(symlink(at("gone").c_str(), at("broken").c_str()), 0);
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  // The combined listing does not recurse, so it is compared with both searches at recurse false.
  for (const char *mask : {"*", "*.txt", "s/*", "nothing*"})
  {
    std::set<NyPath> files, dirs;
    NyFs::findFilesAndDirs(r, mask, files, dirs);
    EXPECT_EQ(texts(files), texts(NyFs::findFiles(r, mask, false))) << mask;
    EXPECT_EQ(texts(dirs), texts(NyFs::findDirs(r, mask, false))) << mask;
  }
  std::set<NyPath> files, dirs;
  NyFs::findFilesAndDirs(r, "*", files, dirs);
  EXPECT_EQ(texts(files), (std::set<std::string>{at("x.txt"), at("y.dat"), at("tox"), at("pipe")}));
  EXPECT_EQ(texts(dirs), (std::set<std::string>{at("s"), at("tos")}));
  // The sets are passed in still filled. The search of a missing folder adds nothing and keeps the
  // four files and two folders from before.
  NyFs::findFilesAndDirs(NyPath(at("missing")), "*", files, dirs);
  EXPECT_EQ(files.size() + dirs.size(), 6u) << "nothing more from a missing folder";
  // Clears away the links and the pipe, so that the searches below see the first tree again.
  for (const char *name : {"tos", "tox", "broken", "pipe"})
    unlink(at(name).c_str());

  // Excluding a folder leaves it out of the result but it is still searched.
  mkdir(at("s/t").c_str(), 0777);
  std::set<std::string> ex{at("s")};
  EXPECT_EQ(texts(NyFs::findDirs(r, "*", ex, true)), (std::set<std::string>{at("s/t")}));
  // The exclusion applies below the top folder too: x.txt and s/z.txt both drop out, leaving
  // y.dat.
  std::set<std::string> exTxt{"*.txt"};
  EXPECT_EQ(texts(NyFs::findFiles(r, "*", exTxt, true)), (std::set<std::string>{at("y.dat")}));
}

TEST_F(NyFsTest, FindAgreesWithFindOnALargerTree)
{
  std::mt19937 rng(99);
  // The empty string stands for the root. A parent is picked from folders already made, so it
  // exists by the time it is used.
  std::vector<std::string> dirs{""};
  for (int i = 0; i < 60; i++)
  {
    std::string parent = dirs[rng() % dirs.size()];
    // The running number keeps names unique, and none begins with a dot, which find would list but
    // the search would not. Entry 4 below n1 becomes n1/n4, with an extension if it is a file.
    std::string name = parent + (parent.empty() ? "" : "/") + "n" + std::to_string(i);
    if (rng() % 3 == 0)
    {
      mkdir(at(name).c_str(), 0777);
      dirs.push_back(name);
    }
    else
      writeRaw(at(name + (rng() % 2 ? ".txt" : ".bin")), "");
  }
  NyPath r(root);
  EXPECT_EQ(texts(NyFs::findFiles(r, "*", true)), findOut("-not -type d"));
  EXPECT_EQ(texts(NyFs::findDirs(r, "*", true)), findOut("-type d"));
}

TEST_F(NyFsTest, SymlinkLoopsAreEnteredOnce)
{
  mkdir(at("d").c_str(), 0777);
  writeRaw(at("d/f"), "");
  // Both links lead back to a folder that is already being searched: d/abs to d itself, d/up to
  // the root. Followed blindly they would give d/f again under ever longer paths.
  ASSERT_EQ(symlink(at("d").c_str(), at("d/abs").c_str()), 0); // link text is an absolute path
  ASSERT_EQ(symlink("..", at("d/up").c_str()), 0);              // relative link text back to the root
  auto files = texts(NyFs::findFiles(NyPath(root), "*", true));
  EXPECT_EQ(files, (std::set<std::string>{at("d/f")}));
  int loopLines = 0;
  for (auto &l : logLines)
    loopLines += l.find("was already visited during search") != std::string::npos;
  // One message for each of the two links.
  EXPECT_EQ(loopLines, 2);
  EXPECT_TRUE(hasLine("Symlink " + at("d/abs") + " pointed to " + at("d") + " was already visited during search"));
}

TEST_F(NyFsTest, IsEmptyDir)
{
  mkdir(at("e").c_str(), 0777);
  EXPECT_TRUE(NyFs::isEmptyDir(NyPath(at("e"))));
  writeRaw(at("e/.dot"), "");
  // Hidden files do not count as content, and a folder that does not exist counts as empty; a
  // subfolder does count. True therefore does not promise that the folder can be removed.
  EXPECT_TRUE(NyFs::isEmptyDir(NyPath(at("e"))));
  EXPECT_TRUE(NyFs::isEmptyDir(NyPath(at("missing"))));
  mkdir(at("e/sub").c_str(), 0777);
  EXPECT_FALSE(NyFs::isEmptyDir(NyPath(at("e"))));
}

TEST_F(NyFsTest, RemoveTreeLogsAndRemoves)
{
  mkdir(at("t").c_str(), 0777);
  mkdir(at("t/empty").c_str(), 0777);
  writeRaw(at("t/a"), "");
  writeRaw(at("t/b"), "");
  ASSERT_TRUE(NyFs::removeTree(NyPath(at("t")), false));
  // The two files come in name order and before the subfolder. The top folder goes without a
  // message of its own.
  EXPECT_EQ(logLines, (std::vector<std::string>{"File " + at("t/a") + " removed", "File " + at("t/b") + " removed",
                        "Folder " + at("t/empty") + " removed"}));
  EXPECT_FALSE(NyFs::fileExists(NyPath(at("t"))));

  mkdir(at("k").c_str(), 0777);
  mkdir(at("k/s").c_str(), 0777);
  mkdir(at("k/s/deeper").c_str(), 0777);
  writeRaw(at("k/s/deeper/f"), "");
  // The second argument keeps the top folder and removes what is in it, at any depth.
  ASSERT_TRUE(NyFs::removeTree(NyPath(at("k")), true));
  EXPECT_TRUE(NyFs::dirExists(NyPath(at("k"))));
  EXPECT_TRUE(NyFs::isEmptyDir(NyPath(at("k"))));

  logLines.clear();
  EXPECT_FALSE(NyFs::removeTree(NyPath(at("missing")), false));
  EXPECT_EQ(logLines, (std::vector<std::string>{"Couldn't remove folder " + at("missing")}));
}

TEST_F(NyFsTest, RemoveTreeStaysInsideItsTree)
{
  mkdir(at("outside").c_str(), 0777);
  writeRaw(at("outside/keep"), "k");
  mkdir(at("t").c_str(), 0777);
  mkdir(at("t/sub").c_str(), 0777);
  writeRaw(at("t/sub/f"), "");
  // A link to a folder is the risky case: a removal that entered it would delete outside/keep. The
  // links themselves must go, or t could not be removed.
  ASSERT_EQ(symlink(at("outside").c_str(), at("t/sub/link").c_str()), 0);
  ASSERT_EQ(symlink(at("outside/keep").c_str(), at("t/filelink").c_str()), 0);
  ASSERT_TRUE(NyFs::removeTree(NyPath(at("t")), false));
  EXPECT_FALSE(NyFs::fileExists(NyPath(at("t"))));
  EXPECT_EQ(readRaw(at("outside/keep")), "k");
}

TEST_F(NyFsTest, RemoveTreeTakesWildcardFolderNamesLiterally)
{
  // Read as a pattern, a[1] would match the folder a1 beside it and not itself. The names *, f?
  // and the one with a backslash test the same for entries further down.
  mkdir(at("a[1]").c_str(), 0777);
  mkdir(at("a1").c_str(), 0777);
  writeRaw(at("a1/other"), "o");
  mkdir(at("a[1]/*").c_str(), 0777);
  writeRaw(at("a[1]/*/f?"), "");
  writeRaw(at("a[1]/back\\slash"), "");
  ASSERT_TRUE(NyFs::removeTree(NyPath(at("a[1]")), false));
  EXPECT_FALSE(NyFs::fileExists(NyPath(at("a[1]"))));
  EXPECT_EQ(readRaw(at("a1/other")), "o");
}

TEST_F(NyFsTest, RemoveTreeReportsWhatItCannotRemove)
{
  mkdir(at("t").c_str(), 0777);
  mkdir(at("t/s").c_str(), 0777);
  writeRaw(at("t/s/.keep"), ""); // hidden entries are left, so the folder stays
  writeRaw(at("t/f"), "");
  // One folder that cannot be removed makes the result false, yet the rest of the tree is still
  // cleared, as the log line for t/f shows.
  EXPECT_FALSE(NyFs::removeTree(NyPath(at("t")), true));
  EXPECT_TRUE(hasLine("Couldn't remove folder " + at("t/s")));
  EXPECT_TRUE(hasLine("File " + at("t/f") + " removed"));
  EXPECT_TRUE(NyFs::fileExists(NyPath(at("t/s/.keep"))));
}

TEST_F(NyFsTest, RemoveFileAndInexistentNames)
{
  writeRaw(at("f.txt"), "");
  NyPath f(at("f.txt"));
  for (int i = 0; i < 10; i++)
  {
    // The name is the given one plus a dot and digits, such as f.txt.123. It is not reserved: no
    // file is created for it.
    NyPath n = NyFs::getInexistentFilename(f);
    ASSERT_EQ(n.str().rfind(f.str() + ".", 0), 0u);
    std::string digits = n.str().substr(f.str().size() + 1);
    ASSERT_FALSE(digits.empty());
    EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) << digits;
    EXPECT_FALSE(NyFs::fileExists(n));
  }
  EXPECT_TRUE(NyFs::removeFile(f));
  logLines.clear();
  // The second removal finds nothing; error 2 is ENOENT.
  EXPECT_FALSE(NyFs::removeFile(f));
  EXPECT_EQ(logLines, (std::vector<std::string>{"Couldn't delete file " + f.str() + ", error 2"}));
}

TEST_F(NyFsTest, SaveWorksForLongAndFolderlessNames)
{
  // A temporary name formed by adding to this one would pass the 255 byte limit and could not be
  // created.
  const std::string longName(255, 'n'); // the longest name a folder entry may have
  ASSERT_TRUE(NyFs::saveFile(NyPath(at(longName)), std::string("L")));
  EXPECT_EQ(readRaw(at(longName)), "L");

  NyPath cwd = NyFs::getCurrentDir();
  ASSERT_TRUE(NyFs::setCurrentDir(NyPath(root)));
  // A name without a folder part is saved in the current folder, unlike the target of copyFile()
  // in the test below.
  EXPECT_TRUE(NyFs::saveFile(NyPath("plain"), std::string("P")));
  ASSERT_TRUE(NyFs::setCurrentDir(cwd));
  EXPECT_EQ(readRaw(at("plain")), "P");
  EXPECT_EQ(findOut("").size(), 2u);
}

// A copy target without a folder part has no existing folder, and the empty folder cannot be created.
TEST_F(NyFsTest, CopyFileNeedsAFolderPartInTheTarget)
{
  writeRaw(at("src"), "S");
  NyPath cwd = NyFs::getCurrentDir();
  ASSERT_TRUE(NyFs::setCurrentDir(NyPath(root)));
  logLines.clear();
  // Results and log lines are stored first and checked after the current folder is restored.
  const bool without = NyFs::copyFile(NyPath(at("src")), NyPath("bare"), false);
  const std::vector<std::string> quiet = logLines;
  const bool with = NyFs::copyFile(NyPath(at("src")), NyPath("bare"), true);
  const std::vector<std::string> logged = logLines;
  ASSERT_TRUE(NyFs::setCurrentDir(cwd));
  EXPECT_FALSE(without);
  EXPECT_TRUE(quiet.empty());
  EXPECT_FALSE(with);
  // The message ends in a blank because the folder it names is the empty path.
  EXPECT_EQ(logged, (std::vector<std::string>{"Couldn't create folder "}));
  EXPECT_FALSE(NyFs::fileExists(NyPath(at("bare"))));
  // With a folder part the same copy works.
  EXPECT_TRUE(NyFs::copyFile(NyPath(at("src")), NyPath(at("bare")), false));
  EXPECT_EQ(readRaw(at("bare")), "S");
}
