#include "streamTestUtil.h"
#include <ioSys/asyncWrite.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Exposes the request state for the checks below.
struct ProbeWriter : AsyncWriterCB
{
  explicit ProbeWriter(int limit) : AsyncWriterCB(limit) {}
  int state() const { return reqState; }
  intptr_t inFlight() const { return buf.size(); }
  intptr_t pendingCount() const { return pending.size(); }
  int64_t requestOffset() const { return (int64_t)cb.aio_offset; }
  int fd() const { return fileHandle; }
};

static std::string pattern(size_t n, int seed)
{
  std::string s(n, 0);
  uint32_t x = 2463534242u + seed;
  for (size_t i = 0; i < n; i++)
  {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    s[i] = char(x);
  }
  return s;
}

TEST(AsyncWriter, FirstWriteGoesOutAtOnce)
{
  TempDir td;
  ProbeWriter w(1024);
  ASSERT_TRUE(w.openInPlace(td.path("a.log").c_str()));
  w.write("0123456789", 10);
  EXPECT_EQ(w.tell(), 10);
  EXPECT_EQ(w.inFlight(), 10);
  EXPECT_EQ(w.requestOffset(), 0);
  EXPECT_EQ(w.pendingCount(), 0);
  w.flush();
  EXPECT_EQ(w.state(), -1);
  EXPECT_EQ(td.read("a.log"), "0123456789");
  EXPECT_EQ(w.getWrittenOffset(), 10);
  EXPECT_STREQ(w.getTargetName(), "");
}

TEST(AsyncWriter, ZeroWriteAndEmptyFlush)
{
  TempDir td;
  ProbeWriter w(64);
  ASSERT_TRUE(w.open(td.path("z").c_str()));
  w.write("x", 0);
  EXPECT_EQ(w.state(), -1); // nothing submitted
  EXPECT_EQ(w.tell(), 0);
  w.flush();
  EXPECT_EQ(w.state(), -1);
  EXPECT_EQ(td.read("z"), "");
}

TEST(AsyncWriter, ManyWritesMatchPlainFile)
{
  TempDir td;
  std::string expect;
  {
    AsyncWriterCB *w = create_async_writer(td.path("many.bin").c_str(), 4096);
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 3000; i++)
    {
      std::string chunk = pattern(1 + (i * 37) % 700, i);
      w->write(chunk.data(), (int)chunk.size());
      expect += chunk;
    }
    EXPECT_EQ(w->tell(), (int)expect.size());
    delete w; // closes, writing everything
  }
  struct stat st;
  ASSERT_EQ(stat(td.path("many.bin").c_str(), &st), 0);
  EXPECT_EQ((size_t)st.st_size, expect.size());
  EXPECT_TRUE(td.read("many.bin") == expect);
}

TEST(AsyncWriter, ReopenAfterClose)
{
  TempDir td;
  AsyncWriterCB w(256);
  ASSERT_TRUE(w.open(td.path("1").c_str()));
  w.write("one", 3);
  w.close();
  EXPECT_FALSE(w.isOpen());
  ASSERT_TRUE(w.open(td.path("2").c_str()));
  EXPECT_EQ(w.tell(), 0);
  w.write("two", 3);
  w.close();
  EXPECT_EQ(td.read("1"), "one");
  EXPECT_EQ(td.read("2"), "two");
}

TEST(AsyncWriter, FactoriesFailAndTemp)
{
  TempDir td;
  EXPECT_EQ(create_async_writer(td.path("missing/dir/f").c_str(), 128), nullptr);
  std::string t = td.path("logXXXXXX");
  std::vector<char> tmpl(t.begin(), t.end());
  tmpl.push_back(0);
  AsyncWriterCB *w = create_async_writer_temp(tmpl.data(), 128);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::string(tmpl.data()).find("XXXXXX"), std::string::npos);
  w->write("tmp", 3);
  delete w;
  std::ifstream f(tmpl.data(), std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(s, "tmp");
  char bad[] = "/nonexistent-dir-xyz/tXXXXXX";
  EXPECT_EQ(create_async_writer_temp(bad, 128), nullptr);
}

TEST(AsyncWriter, FailingDiskDropsAndSaysSo)
{
  ProbeWriter w(1024);
  if (!w.open("/dev/full"))
    GTEST_SKIP() << "/dev/full not available";
  w.write("abcdef", 6);
  w.flush();
  EXPECT_TRUE(w.hasFailed());
  EXPECT_EQ(w.tell(), 0); // nothing reached the device
  w.write("more", 4);
  EXPECT_EQ(w.tell(), 0); // dropped data is not counted
  EXPECT_EQ(w.tryWrite("more", 4), -1);
  EXPECT_EQ(w.getWrittenOffset(), 0);
  w.close();
}

TEST(AsyncWriter, UnsupportedOperationsFailCheck)
{
  TempDir td;
  AssertCapture ac;
  AsyncWriterCB w(16);
  w.write("x", 1); // closed writer
  ASSERT_EQ(ac.list.size(), 1u);
  EXPECT_EQ(ac.list[0].cond, "fileHandle != INVALID_FILE_HANDLE");
  EXPECT_EQ(w.tryWrite("x", 1), -1);
  ac.list.clear();

  ASSERT_TRUE(w.open(td.path("r").c_str()));
  w.seekto(0);
  w.seektoend(0);
  w.beginBlock();
  w.endBlock(0);
  EXPECT_EQ(w.getBlockLevel(), 0);
  ASSERT_EQ(ac.list.size(), 5u);
  for (auto &f : ac.list)
  {
    EXPECT_EQ(f.cond, "0");
    EXPECT_EQ(f.fmt, "restricted by design");
  }
}

// A FIFO lets a test hold a request in flight: with the pipe full, the write cannot complete until
// the reading side drains it.
class AsyncWriterPipe : public ::testing::Test
{
protected:
  TempDir td;
  std::string fifo;
  int rd = -1;
  int pipeSize = 0;
  void (*prevSigpipe)(int) = nullptr;

  void SetUp() override
  {
    prevSigpipe = signal(SIGPIPE, SIG_IGN);
    fifo = td.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    fcntl(rd, F_SETPIPE_SZ, 4096);
    pipeSize = fcntl(rd, F_GETPIPE_SZ);
    ASSERT_GT(pipeSize, 0);
  }
  void TearDown() override
  {
    if (rd >= 0)
      ::close(rd);
    signal(SIGPIPE, prevSigpipe);
  }
  std::string drain(size_t want)
  {
    std::string got;
    char buf[4096];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < want && std::chrono::steady_clock::now() < until)
    {
      ssize_t n = ::read(rd, buf, sizeof(buf));
      if (n > 0)
        got.append(buf, n);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
  }
  // Fills the pipe and leaves one more request of `size` bytes in flight.
  void holdRequest(ProbeWriter &w, int size)
  {
    std::string fill(pipeSize, 'F');
    w.write(fill.data(), (int)fill.size());
    w.flush();
    ASSERT_EQ(w.state(), -1);
    std::string blocked(size, 'B');
    w.write(blocked.data(), size);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    w.poll_aio_result();
    ASSERT_EQ(w.state(), 0) << "request should be held by the full pipe";
  }
};

TEST_F(AsyncWriterPipe, WritesDuringFlightAreGatheredIntoOneRequest)
{
  ProbeWriter w(1024);
  ASSERT_TRUE(w.open(fifo.c_str()));
  holdRequest(w, 10);
  std::string a = pattern(100, 1), b = pattern(200, 2), c = pattern(7, 3);
  w.write(a.data(), 100);
  w.write(b.data(), 200);
  EXPECT_EQ(w.pendingCount(), 300);
  EXPECT_EQ(w.inFlight(), 10);
  EXPECT_EQ(w.tell(), pipeSize + 10 + 300);

  std::string got = drain(pipeSize + 10);
  ASSERT_EQ(got.size(), size_t(pipeSize + 10));
  while (w.state() == 0)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    w.poll_aio_result();
  }
  w.write(c.data(), 7);
  EXPECT_EQ(w.inFlight(), 307); // pending plus the new bytes in one request
  EXPECT_EQ(w.requestOffset(), pipeSize + 10);
  EXPECT_EQ(w.pendingCount(), 0);
  got = drain(307);
  EXPECT_TRUE(got == a + b + c);
  w.close();
}

TEST_F(AsyncWriterPipe, FullPendingWaitsThenSubmitsOneRequest)
{
  ProbeWriter w(1024);
  ASSERT_TRUE(w.open(fifo.c_str()));
  holdRequest(w, 10);
  std::string p = pattern(1000, 4), q = pattern(100, 5);
  w.write(p.data(), 1000);
  EXPECT_EQ(w.pendingCount(), 1000);

  std::string got;
  std::thread reader([&] { got = drain(pipeSize + 10 + 1100); });
  w.write(q.data(), 100); // over the limit: waits for the request in flight
  EXPECT_EQ(w.inFlight(), 1100);
  EXPECT_EQ(w.pendingCount(), 0);
  w.flush();
  reader.join();
  ASSERT_EQ(got.size(), size_t(pipeSize + 10 + 1100));
  EXPECT_TRUE(got.substr(pipeSize + 10) == p + q);
  w.close();
}

TEST_F(AsyncWriterPipe, FailureWhileWaitingDoesNotResubmit)
{
  ProbeWriter w(1024);
  ASSERT_TRUE(w.open(fifo.c_str()));
  holdRequest(w, 10);
  std::string p = pattern(1000, 6);
  w.write(p.data(), 1000);

  // the reader goes away: the held request fails with a broken pipe
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(rd);
    rd = -1;
  });
  w.write(p.data(), 100);
  closer.join();
  EXPECT_TRUE(w.hasFailed());
  EXPECT_EQ(w.state(), 1); // not put back in flight at the failed request's offset
  EXPECT_EQ(w.tell(), pipeSize); // only the bytes that went through count
  EXPECT_EQ(w.getWrittenOffset(), pipeSize);
  EXPECT_EQ(w.pendingCount(), 0);
  EXPECT_EQ(w.tryWrite("x", 1), -1);
  w.close();
}

TEST_F(AsyncWriterPipe, ForkedChildWritesWithoutWaitingForParentsRequest)
{
  ProbeWriter w(1024);
  ASSERT_TRUE(w.open(fifo.c_str()));
  holdRequest(w, 10);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0)
  {
    alarm(20); // a hang ends the child instead of the test run
    w.write("child", 5);
    w.close();
    _exit(w.hasFailed() ? 3 : 0);
  }
  std::string got = drain(pipeSize + 10 + 5);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child did not finish";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(got.size(), size_t(pipeSize + 10 + 5));
  EXPECT_NE(got.find("child"), std::string::npos);
  w.close();
}

// A link planted at the path is refused: the file it names keeps its bytes.
TEST(AsyncWriter, PlantedLinkIsRefusedNotFollowed)
{
  TempDir td;
  td.write("victim", "precious");
  std::string link = td.path("out.log");
  ASSERT_EQ(symlink(td.path("victim").c_str(), link.c_str()), 0);
  EXPECT_EQ(create_async_writer(link.c_str(), 128), nullptr);
  AsyncWriterCB w(128);
  EXPECT_FALSE(w.open(link.c_str()));
  EXPECT_EQ(td.read("victim"), "precious");
}

static std::string file_text(const std::string &path)
{
  std::string s;
  read_whole_file(path, s);
  return s;
}

static std::set<std::string> names_in(const std::string &folder)
{
  std::set<std::string> res;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(folder, ec))
    res.insert(e.path().filename().string());
  return res;
}

// The new bytes go beside the file: until the writer is closed the old file is what is on disk, and then the
// new one is, with nothing left beside it.
TEST(AsyncWriter, NewFileReplacesTheOldOneOnlyWhenClosed)
{
  TempDir td;
  td.write("data.bin", "old bytes");
  const std::string fresh = pattern(300000, 7);
  AsyncWriterCB *w = create_async_writer(td.path("data.bin").c_str(), 4096);
  ASSERT_NE(w, nullptr);
  for (size_t pos = 0; pos < fresh.size(); pos += 1000)
    w->write(fresh.data() + pos, 1000);
  w->flush();
  EXPECT_EQ(td.read("data.bin"), "old bytes");
  EXPECT_EQ(names_in(td.root).size(), 2u); // the file and its replacement
  EXPECT_TRUE(w->close());
  EXPECT_FALSE(w->hasFailed());
  EXPECT_TRUE(td.read("data.bin") == fresh);
  EXPECT_EQ(names_in(td.root), std::set<std::string>{"data.bin"});
  delete w;

  // A new file appears only at the end as well; the mode of an old one is kept.
  ASSERT_EQ(chmod(td.path("data.bin").c_str(), 0640), 0);
  w = create_async_writer(td.path("data.bin").c_str(), 4096);
  ASSERT_NE(w, nullptr);
  w->write("again", 5);
  AsyncWriterCB *fresh_file = create_async_writer(td.path("new.bin").c_str(), 4096);
  ASSERT_NE(fresh_file, nullptr);
  fresh_file->write("new", 3);
  fresh_file->flush();
  EXPECT_FALSE(names_in(td.root).count("new.bin"));
  delete fresh_file;
  delete w;
  EXPECT_EQ(td.read("data.bin"), "again");
  EXPECT_EQ(td.read("new.bin"), "new");
  struct stat st;
  ASSERT_EQ(stat(td.path("data.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(names_in(td.root), (std::set<std::string>{"data.bin", "new.bin"}));
}

// A 64 KiB file system: a new file that does not fit leaves the old one whole, and the writer says it failed.
TEST(AsyncWriter, FullDiskKeepsTheOldFileWhole)
{
  TempDir td;
  const std::string mnt = td.path("small");
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs mount here (needs root)";
  struct Unmount
  {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mnt};
  // A write cut short by the full disk is an error of the file, never a failed check that ends the program.
  AssertCapture ac;
  const std::string target = mnt + "/data.bin", filler = mnt + "/fill";
  const std::string old = pattern(3000, 8);
  struct Case
  {
    size_t size;
    bool fillDisk; // fill the rest of the disk first
  } cases[] = {{6000, true}, {20000, true}, {200000, false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.size);
    {
      std::ofstream f(target, std::ios::binary | std::ios::trunc);
      f << old;
    }
    ASSERT_EQ(file_text(target), old);
    if (c.fillDisk)
    {
      int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      const std::string block(4096, 'f');
      while (::write(fd, block.data(), block.size()) > 0)
      {
      }
      ::close(fd);
    }
    const std::string fresh = pattern(c.size, 9);
    AsyncWriterCB *w = create_async_writer(target.c_str(), 4096);
    ASSERT_NE(w, nullptr);
    for (size_t pos = 0; pos < fresh.size(); pos += 1000)
      w->write(fresh.data() + pos, (int)std::min<size_t>(1000, fresh.size() - pos));
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->hasFailed());
    EXPECT_LT(w->tell(), (int)c.size);
    delete w;
    EXPECT_TRUE(file_text(target) == old);
    std::set<std::string> expect{"data.bin"};
    if (c.fillDisk)
      expect.insert("fill");
    EXPECT_EQ(names_in(mnt), expect); // no temporary file left behind
    unlink(filler.c_str());
  }
  for (const auto &f : ac.list)
    ADD_FAILURE() << "failed check: " << f.cond;
  // With room again the file is replaced.
  const std::string fresh = pattern(20000, 10);
  AsyncWriterCB *w = create_async_writer(target.c_str(), 4096);
  ASSERT_NE(w, nullptr);
  w->write(fresh.data(), (int)fresh.size());
  EXPECT_TRUE(w->close());
  delete w;
  EXPECT_TRUE(file_text(target) == fresh);
  EXPECT_EQ(names_in(mnt), std::set<std::string>{"data.bin"});
}

// A file system that reports a late write error at close (NFS, FUSE): here the descriptor is taken from under
// the writer, so that its close() fails. A failed close, never a failed check.
TEST(AsyncWriter, FailedCloseIsAFailedCloseNotACheck)
{
  TempDir td;
  AssertCapture ac;
  ProbeWriter w(256);
  ASSERT_TRUE(w.openInPlace(td.path("in_place.log").c_str()));
  w.write("line\n", 5);
  w.flush();
  ASSERT_EQ(::close(w.fd()), 0);
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.hasFailed());
  EXPECT_FALSE(w.isOpen());
  EXPECT_TRUE(ac.list.empty()) << ac.list[0].cond;
  EXPECT_EQ(td.read("in_place.log"), "line\n");
  // The closed writer opens again as usual.
  ASSERT_TRUE(w.openInPlace(td.path("again.log").c_str()));
  w.write("x", 1);
  EXPECT_TRUE(w.close());
}
