#include "streamTestUtil.h"
#include <ioSys/asyncWrite.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaLogInternal.h>
#include <vestaTest/logCapture.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// The log writes its files through asynchronous writers once this library is linked.
TEST(AsyncLog, LogFileGoesThroughWriter)
{
  ASSERT_NE(vgs_log_write_stream_backend, nullptr);
  static int opens;
  opens = 0;
  const LogWriteStreamBackend *real = vgs_log_write_stream_backend;
  static const LogWriteStreamBackend *realStatic;
  realStatic = real;
  static const LogWriteStreamBackend counting = {
    [](const char *p, int sz) {
      opens++;
      EXPECT_EQ(sz, 131072);
      void *w = realStatic->open(p, sz);
      EXPECT_NE(w, nullptr);
      return w;
    },
    [](void *o, const void *d, int n) { realStatic->write(o, d, n); },
    [](void *o) { realStatic->flush(o); },
    [](void *o) { return realStatic->close(o); },
    [](void *o) { return realStatic->take_lost(o); },
  };
  vgs_log_write_stream_backend = &counting;

  TempDir td;
  std::string name = td.path("game.log");
  start_classic_debug_system(name.c_str());
  debug("first line %d", 1);
  logerr("second %s", "line");
  flush_debug_file();
  std::string text = td.read("game.log");
  EXPECT_NE(text.find("first line 1"), std::string::npos) << text;
  EXPECT_NE(text.find("second line"), std::string::npos) << text;
  close_debug_files();
  EXPECT_EQ(opens, 1);
  start_classic_debug_system(nullptr);
  vgs_log_write_stream_backend = real;

  vesta_log_use_async_writer(false);
  EXPECT_EQ(vgs_log_write_stream_backend, nullptr);
  vesta_log_use_async_writer(true);
  EXPECT_EQ(vgs_log_write_stream_backend, real);
}

// The log's file backend refuses a link planted at the log's path.
TEST(AsyncLog, PlantedLinkAtTheLogIsNotFollowed)
{
  ASSERT_NE(vgs_log_write_stream_backend, nullptr);
  TempDir td;
  td.write("victim", "precious");
  std::string name = td.path("game.log");
  start_classic_debug_system(name.c_str());
  unlink(name.c_str());
  ASSERT_EQ(symlink(td.path("victim").c_str(), name.c_str()), 0);
  debug("secret line");
  flush_debug_file();
  EXPECT_EQ(td.read("victim"), "precious");
  close_debug_files();
  start_classic_debug_system(nullptr);
}

namespace
{
// A 64 KiB file system mounted for one test; empty root when the test may not mount (not root).
struct SmallDisk
{
  std::string root;
  explicit SmallDisk(const std::string &at)
  {
    if (mkdir(at.c_str(), 0755) == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0)
      root = at;
  }
  ~SmallDisk()
  {
    if (!root.empty())
      umount2(root.c_str(), MNT_DETACH);
  }
  // Fills what is left but the last page of the file at `keep`, so that its next write is cut short.
  void fill(const std::string &filler)
  {
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string block(4096, 'f');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0)
    {
    }
    if (fd >= 0)
      ::close(fd);
  }
};

int count_of(const std::string &text, const std::string &what)
{
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}
} // namespace

// The log's disk takes only part of a write, then nothing: the log neither reports that through itself (which
// would meet the same full disk again, without end) nor stops; the lines lost are told once there is room again.
TEST(AsyncLog, ALogOnADiskThatTakesOnlyPartOfAWriteLosesLinesNotTheProgram)
{
  ASSERT_NE(vgs_log_write_stream_backend, nullptr);
  TempDir td;
  SmallDisk disk(td.path("small"));
  if (disk.root.empty())
    GTEST_SKIP() << "no tmpfs mount here (needs root)";
  AssertCapture ac;
  const std::string name = disk.root + "/launcher.txt", filler = disk.root + "/fill";
  start_classic_debug_system(name.c_str(), false);
  debug("first line");
  flush_debug_file();
  disk.fill(filler);

  const std::string longText(6000, 'L');
  debug("%s", longText.c_str()); // cut short at the end of the file's page, then the disk takes nothing
  for (int i = 0; i < 20; i++)
    debug("dropped %d", i);
  flush_debug_file();
  std::string full = td.read("small/launcher.txt");
  EXPECT_EQ(count_of(full, "dropped "), 0);
  EXPECT_LT(full.size(), 4096u + 1);

  unlink(filler.c_str());
  debug("room again");
  debug("and on");
  flush_debug_file();
  std::string text = td.read("small/launcher.txt");
  EXPECT_EQ(count_of(text, "room again\n"), 1) << text.substr(text.size() > 400 ? text.size() - 400 : 0);
  EXPECT_EQ(count_of(text, "and on\n"), 1);
  EXPECT_EQ(count_of(text, "21 lines of the log file were lost: its disk was full or failed\n"), 1)
    << text.substr(text.size() > 400 ? text.size() - 400 : 0);
  EXPECT_EQ(count_of(text, "async write:"), 0) << "the log's writer does not report itself";
  close_debug_files();
  start_classic_debug_system(nullptr);
  for (const auto &f : ac.list)
    ADD_FAILURE() << "failed check: " << f.cond;

  // Any other file on such a disk still has its short write reported through the log, as before.
  LogCapture log;
  const std::string other = disk.root + "/data.bin";
  {
    int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::write(fd, "0123456789", 10), 10);
    ::close(fd);
  }
  disk.fill(filler);
  AsyncWriterCB w(1 << 16);
  ASSERT_TRUE(w.openInPlace(other.c_str()));
  w.write(longText.data(), (int)longText.size());
  w.flush();
  EXPECT_TRUE(w.hasFailed());
  EXPECT_EQ(log.countPrefix("async write: "), 1);
  w.close();
}

// The log file's close fails at exit (a late write error of NFS or FUSE; here its descriptor is taken from under
// it): no failed check, a note on stderr and, where the file system still allows, in the log.
TEST(AsyncLog, AFailedCloseOfTheLogIsNotedNotFatal)
{
  ASSERT_NE(vgs_log_write_stream_backend, nullptr);
  TempDir td;
  AssertCapture ac;
  const std::string name = td.path("exit.log");
  start_classic_debug_system(name.c_str(), false);
  debug("Exit with code 0");
  flush_debug_file();
  int logFd = -1;
  if (DIR *d = opendir("/proc/self/fd"))
  {
    while (dirent *e = readdir(d))
    {
      char target[PATH_MAX];
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
      if (n > 0 && std::string(target, n) == name)
        logFd = atoi(e->d_name);
    }
    closedir(d);
  }
  ASSERT_GE(logFd, 0);

  // stderr is redirected first: a descriptor opened after the log's is closed would take its number.
  fflush(stderr);
  int savedErr = dup(2);
  int errFd = ::open(td.path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(errFd, 2);
  ASSERT_EQ(::close(logFd), 0);
  close_debug_files();
  fflush(stderr);
  dup2(savedErr, 2);
  ::close(savedErr);
  ::close(errFd);

  EXPECT_TRUE(ac.list.empty()) << ac.list[0].cond;
  EXPECT_EQ(td.read("stderr.txt"), "[E] log file '" + name + "' could not be closed: its last lines may be missing\n");
  flush_debug_file();
  std::string text = td.read("exit.log");
  EXPECT_NE(text.find("Exit with code 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("the log file could not be closed: its last lines may be missing\n"), std::string::npos) << text;
  close_debug_files();
  start_classic_debug_system(nullptr);
}
