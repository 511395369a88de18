/*
 * Runs the asynchronous file reader on temporary files filled with a computed pattern and compares
 * the bytes it delivers with a plain pread. The usual path through a test is to open a handle,
 * take a request record, start a read on that record, poll until it reports completion, then free
 * the record and close the handle. Hooks for a missing file and for a read error store what they
 * receive in globals, which the tests then check. Misuse of the record pool is checked through the
 * captured log.
 */
#include <osApiWrappers/asyncRead.h>
#include <osApiWrappers/vestaFiles.h>
#include <kernel/vestaLog.h>
#include <baseUtil/vestaSafeArg.h>

#include <gtest/gtest.h>
#include <vestaTest/byteFile.h>
#include <vestaTest/logCapture.h>

#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
std::string g_notFound;
void on_not_found(const char *name) { g_notFound = name ? name : "(null)"; }

// The i / 251 term keeps 256-byte blocks from being identical: byte 0 is 0, but byte 256 is (33536
// + 1) & 0xFF = 1. A read from a wrong offset therefore shows up in the comparison.
std::vector<unsigned char> pattern_bytes(size_t size)
{
  std::vector<unsigned char> data(size);
  for (size_t i = 0; i < size; i++)
    data[i] = (unsigned char)((i * 131 + i / 251) & 0xFF);
  return data;
}

struct TempFile : vesta_test::ByteFile
{
  explicit TempFile(size_t size) : ByteFile("vesta_aio_", pattern_bytes(size)) {}
  std::vector<unsigned char> pread_oracle(int ofs, int len) const { return pread(ofs, len); }
};

// Polls every 100 microseconds with no time limit and returns the count stored by the poll that
// saw completion: the bytes read, or -1 for a failed read.
int wait_done(int req)
{
  int n = 0;
  while (!vfa_check_complete(req, &n))
    usleep(100);
  return n;
}
} // namespace

class AsyncReadTest : public ::testing::Test
{
protected:
  // The hook is a global pointer, so it is cleared here, where it also happens after an ASSERT has
  // left a test early.
  void TearDown() override { ves_on_file_not_found = nullptr; }
  bool logged(const std::string &s) const { return logs.count(s) > 0; }
  LogCapture logs;
};

TEST_F(AsyncReadTest, OpenMissingFileCallsHookAndGivesZero)
{
  ves_on_file_not_found = &on_not_found;
  g_notFound.clear();
  EXPECT_EQ(vfa_open_for_read("/nonexistent/vesta/file.bin"), 0);
  EXPECT_EQ(g_notFound, "/nonexistent/vesta/file.bin");
  vfa_close(0); // ignored
}

TEST_F(AsyncReadTest, HandleCarriesBit30AndLengthComesFromFstat)
{
  TempFile f(12345);
  vfa_handle_t h = vfa_open_for_read(f.path.c_str());
  ASSERT_NE(h, 0);
  EXPECT_EQ(h & VFA_HANDLE_BIT, VFA_HANDLE_BIT);
  EXPECT_EQ(vfa_file_length(h), 12345);
  EXPECT_EQ(vfa_chunk_size(f.path.c_str()), 2048);
  EXPECT_EQ(vfa_chunk_size(nullptr), 2048);
  vfa_close(h);
}

TEST_F(AsyncReadTest, DescriptorZeroStillGivesNonZeroHandle)
{
  TempFile f(16);
  pid_t pid = fork();
  if (pid == 0)
  {
    // With descriptor 0 free, the next open returns 0, so the handle is exactly VFA_HANDLE_BIT and
    // stays distinct from the 0 that means failure. This is done in a child so that the test
    // program keeps its own standard input.
    close(0);
    vfa_handle_t h = vfa_open_for_read(f.path.c_str());
    // _exit skips the exit handlers and stdio flushing inherited from the parent; the result
    // travels back as the exit status.
    _exit(h == VFA_HANDLE_BIT && vfa_file_length(h) == 16 ? 0 : 1);
  }
  // WIFEXITED is false for -1, so the test also fails if waitpid never fills in a status.
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(AsyncReadTest, ReadsMatchPlainRead)
{
  TempFile f(300000);
  vfa_handle_t h = vfa_open_for_read(f.path.c_str());
  ASSERT_NE(h, 0);
  int req = vfa_alloc_asyncdata();
  ASSERT_GE(req, 0);
  // Preset to a value that is not expected, so that the 0 below must have been written by the
  // call.
  int n = -5;
  EXPECT_TRUE(vfa_check_complete(req, &n)); // freshly taken: idle
  EXPECT_EQ(n, 0);

  struct Case
  {
    // expect is the part of the request that lies inside the file: 4096 bytes from 299000 in a
    // 300000-byte file give 1000.
    int ofs, len, expect;
  } cases[] = {
    {0, 4096, 4096},
    {98304, 98304, 98304},
    {299000, 4096, 1000}, // short at the end
    {300000, 2048, 0},    // at the end
    {400000, 2048, 0},    // past the end
    {1, 7, 7},
  };
  for (const Case &c : cases)
  {
    std::vector<unsigned char> buf(c.len, 0xEE);
    ASSERT_TRUE(vfa_read_async(h, req, c.ofs, buf.data(), c.len));
    EXPECT_EQ(wait_done(req), c.expect) << c.ofs;
    // Drops the 0xEE filler behind the delivered bytes, so that a short read compares equal to the
    // shorter reference.
    buf.resize(c.expect);
    EXPECT_EQ(buf, f.pread_oracle(c.ofs, c.len)) << c.ofs;
    // Polling again reports the same finished count.
    int again = -5;
    EXPECT_TRUE(vfa_check_complete(req, &again));
    EXPECT_EQ(again, c.expect);
  }
  vfa_free_asyncdata(req);
  vfa_close(h);
}

TEST_F(AsyncReadTest, SeveralRequestsInFlightAtOnce)
{
  TempFile f(6 * 65536);
  vfa_handle_t h = vfa_open_for_read(f.path.c_str());
  std::vector<int> reqs;
  // Each read gets a buffer of its own, and the vectors are not resized while reads are running,
  // so the pointers handed out stay valid.
  std::vector<std::vector<unsigned char>> bufs(6, std::vector<unsigned char>(65536));
  for (int i = 0; i < 6; i++)
  {
    reqs.push_back(vfa_alloc_asyncdata());
    ASSERT_TRUE(vfa_read_async(h, reqs[i], i * 65536, bufs[i].data(), 65536));
  }
  // Collected in the reverse of the start order, so each result has to be found through its own
  // record.
  for (int i = 5; i >= 0; i--)
  {
    EXPECT_EQ(wait_done(reqs[i]), 65536);
    EXPECT_EQ(bufs[i], f.pread_oracle(i * 65536, 65536));
    vfa_free_asyncdata(reqs[i]);
  }
  vfa_close(h);
}

TEST_F(AsyncReadTest, ReadErrorIsReportedAsMinusOne)
{
  // A folder opens read-only but cannot be read: the read fails with EISDIR.
  vfa_handle_t h = vfa_open_for_read("/tmp");
  ASSERT_NE(h, 0);
  int req = vfa_alloc_asyncdata();
  char buf[64];
  // The failure may come at the start or at completion; in both cases the record has to be idle
  // afterwards and still belong to the caller.
  if (vfa_read_async(h, req, 0, buf, sizeof(buf)))
  {
    EXPECT_EQ(wait_done(req), -1);
  }
  int n = 0;
  EXPECT_TRUE(vfa_check_complete(req, &n)); // the record is usable afterwards
  vfa_free_asyncdata(req);
  EXPECT_FALSE(logged("already freed handle: " + std::to_string(req)));
  vfa_close(h);
}

namespace
{
struct ReadErrorCall
{
  void *stream;
  int64_t pos;
  int requested;
  int err;
};
std::vector<ReadErrorCall> g_readErrors;
int g_retriesAllowed = 0;
bool on_read_error(void *stream, int64_t pos, int requested)
{
  // The braces evaluate errno before push_back runs, so an allocation there cannot change the
  // recorded value.
  g_readErrors.push_back({stream, pos, requested, errno});
  // Grants a retry while the counter is positive: starting at 2, three calls return true, true,
  // false.
  return g_retriesAllowed-- > 0;
}
} // namespace

TEST_F(AsyncReadTest, ReadErrorHookCanAskForRetries)
{
  // A folder opens read-only but every read of it fails with EISDIR.
  vfa_handle_t h = vfa_open_for_read("/tmp");
  ASSERT_NE(h, 0);
  int req = vfa_alloc_asyncdata();
  ASSERT_GE(req, 0);
  char buf[64];
  g_readErrors.clear();
  g_retriesAllowed = 2;
  ves_on_read_error_cb = &on_read_error;
  bool started = vfa_read_async(h, req, 4096, buf, sizeof(buf));
  int n = wait_done(req);
  // Cleared before the first ASSERT that follows, because TearDown does not reset this hook.
  ves_on_read_error_cb = nullptr;
  ASSERT_TRUE(started);
  EXPECT_EQ(n, -1);
  // Two retries granted, the third report gives up.
  ASSERT_EQ(g_readErrors.size(), 3u);
  for (const ReadErrorCall &c : g_readErrors)
  {
    EXPECT_EQ((intptr_t)c.stream, (intptr_t)h);
    EXPECT_EQ(c.pos, 4096);
    EXPECT_EQ(c.requested, (int)sizeof(buf));
    EXPECT_EQ(c.err, EISDIR);
  }
  vfa_free_asyncdata(req);
  vfa_close(h);
}

TEST_F(AsyncReadTest, PoolOf64AndFreeMisuseLogs)
{
  std::vector<int> got;
  for (int i = 0; i < 64; i++)
  {
    int r = vfa_alloc_asyncdata();
    ASSERT_GE(r, 0);
    got.push_back(r);
  }
  EXPECT_EQ(vfa_alloc_asyncdata(), -1);
  EXPECT_TRUE(logged("no more free handles"));
  vfa_free_asyncdata(17);
  // The other 63 records are still taken, so 17 is the only one that can be returned. It is in use
  // again afterwards, and the loop below frees each record once.
  EXPECT_EQ(vfa_alloc_asyncdata(), 17); // lowest free record first
  for (int r : got)
    vfa_free_asyncdata(r);

  // Valid records are 0 to 63, so 64 and -1 test both sides of the range.
  vfa_free_asyncdata(64);
  EXPECT_TRUE(logged("incorrect handle: 64"));
  vfa_free_asyncdata(-1);
  EXPECT_TRUE(logged("incorrect handle: -1"));
  int r = vfa_alloc_asyncdata();
  vfa_free_asyncdata(r);
  // Checked between the two frees to show that the message comes from the second one.
  EXPECT_FALSE(logged("already freed handle: " + std::to_string(r)));
  vfa_free_asyncdata(r);
  EXPECT_TRUE(logged("already freed handle: " + std::to_string(r)));
}
