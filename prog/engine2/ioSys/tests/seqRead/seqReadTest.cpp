/*
 * Reads temp files of repeatable noise through FastSeqReader and compares what arrives with the
 * expected bytes, and also checks the planned requests, the limits on seeking and the reports on
 * misuse. Failed checks and fatal errors go to handlers that store them in globals and let the
 * code run on, while load errors arrive as exceptions. TearDown fails the test if a failed check
 * is left over, so a test that provokes one has to clear g_failed.
 */
#include <ioSys/seqRead.h>
#include <osApiWrappers/asyncRead.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <baseUtil/vestaSafeArg.h>

#include <gtest/gtest.h>
#include <vestaTest/byteFile.h>
#include <vestaTest/logCapture.h>

#include <fcntl.h>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Guards both lists, since a check can fail on a thread other than the test's own.
std::mutex g_mtx;
std::vector<std::string> g_failed, g_fatal;
bool assert_cb(bool, const char *, int, const char *, const char *cond, const char *, const VestaSafeArg *, int)
{
  std::lock_guard<std::mutex> g(g_mtx);
  g_failed.push_back(cond ? cond : "");
  return false;
}
bool fatal_cb(const char *msg, const char *, const char *, int)
{
  std::lock_guard<std::mutex> g(g_mtx);
  g_fatal.push_back(msg ? msg : "");
  return false; // carry on
}

std::vector<unsigned char> xorshift_bytes(size_t size)
{
  std::vector<unsigned char> data(size);
  // The fixed seed gives the same bytes on each run. It must not be zero, because xorshift would
  // then produce only zeros.
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < size; i++)
  {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    data[i] = (unsigned char)x;
  }
  return data;
}

struct TempFile : vesta_test::ByteFile
{
  explicit TempFile(size_t size) : ByteFile("vesta_seq_", xorshift_bytes(size)) {}
  std::vector<unsigned char> oracle(int ofs, int len) const { return pread(ofs, len); }
};

// A reader over its own handle.
struct Opened
{
  int h;
  FastSeqReader rd;
  Opened(const TempFile &f, int back_seek = 0, const char *name = "test.bin")
  {
    h = vfa_open_for_read(f.path.c_str());
    rd.assignFile(h, name, (int)f.data.size(), vfa_chunk_size(f.path.c_str()), back_seek);
  }
  ~Opened()
  {
    // The reader lets go of the handle before it is closed, as requests may still be running on
    // it.
    rd.reset();
    vfa_close(h);
  }
};

// Runs f and returns the text of the load exception, or an empty string if none came. pos is
// written only when one is caught, so a caller can preset -1 to see that it was set.
template <class F>
std::string load_error(F &&f, int *pos = nullptr)
{
  try
  {
    f();
  }
  catch (const IGenLoad::LoadException &e)
  {
    if (pos)
      *pos = e.fileOffset;
    return e.excDesc ? e.excDesc : "";
  }
  return "";
}
} // namespace

class SeqReadTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    g_failed.clear(), g_fatal.clear();
    prevAssert = vgs_assertion_handler;
    vgs_assertion_handler = &assert_cb;
    prevFatal = vgs_fatal_handler;
    vgs_fatal_handler = &fatal_cb;
  }
  void TearDown() override
  {
    vgs_assertion_handler = prevAssert;
    vgs_fatal_handler = prevFatal;
    EXPECT_TRUE(g_failed.empty()) << g_failed[0];
  }
  LogCapture logs;
  vgs_assertion_handler_t prevAssert = nullptr;
  bool (*prevFatal)(const char *, const char *, const char *, int) = nullptr;
};

TEST_F(SeqReadTest, RequestPlanOf200000ByteFile)
{
  TempFile f(200000);
  Opened o(f);
  o.rd.placeRequests();
  // A request may finish at any moment, so only the union of the pending and done masks is
  // predictable here.
  EXPECT_EQ(o.rd.getPendMask() | o.rd.getDoneMask(), 0b111);
  // Two buffers of 98304 bytes cover 196608; the 3392 bytes left are requested as 4096, which runs
  // past the end of the file to 200704.
  int expect[3][2] = {{0, 98304}, {98304, 196608}, {196608, 200704}};
  for (int i = 0; i < 3; i++)
  {
    EXPECT_EQ(o.rd.getBuf(i).sa, expect[i][0]);
    EXPECT_EQ(o.rd.getBuf(i).ea, expect[i][1]);
  }
  EXPECT_EQ(o.rd.getNextRequestPos(), 200704);
  o.rd.waitForBuffersFull();
  EXPECT_EQ(o.rd.getPendMask(), 0);
  EXPECT_EQ(o.rd.getDoneMask(), 0b111);
  EXPECT_EQ(o.rd.getBuf(2).ea, 200000); // the short last read shortens its buffer
  EXPECT_EQ(o.rd.getTargetDataSize(), 200000);
  EXPECT_STREQ(o.rd.getTargetName(), "test.bin");
}

TEST_F(SeqReadTest, SequentialReadsMatchPlainRead)
{
  TempFile f(1000003);
  for (int piece : {1, 7, 4096, 65535, 98304, 98305, 300001})
  {
    SCOPED_TRACE(piece);
    Opened o(f);
    std::vector<unsigned char> got;
    std::vector<unsigned char> chunk(piece);
    for (;;)
    {
      int n = o.rd.tryRead(chunk.data(), piece);
      if (n <= 0)
        break;
      got.insert(got.end(), chunk.begin(), chunk.begin() + n);
      ASSERT_EQ(o.rd.tell(), (int)got.size());
    }
    ASSERT_EQ(got.size(), f.data.size());
    EXPECT_TRUE(got == f.data);
    int pos = 0;
    // At the end tryRead just returns nothing, while read throws because it cannot deliver the
    // full count.
    EXPECT_EQ(load_error([&] { o.rd.read(chunk.data(), 1); }, &pos), "read error");
    EXPECT_EQ(pos, 1000003);
  }
}

TEST_F(SeqReadTest, RangesFetchOnlyTheirBlocks)
{
  TempFile f(1 << 20);
  Opened o(f);
  // Ends are exclusive. Each range is widened to 32768-byte blocks: 100000 falls in block 3, 98304
  // to 131072, and 500000 in block 15, 491520 to 524288.
  FastSeqReader::Range r[] = {{100000, 100010}, {500000, 500100}};
  // The reader refers to r, which is destroyed before o, so the ranges are cleared at the end of
  // the test.
  o.rd.ranges = GenSlice<const FastSeqReader::Range>(r, 2);
  o.rd.placeRequests();
  EXPECT_EQ(o.rd.getPendMask() | o.rd.getDoneMask(), 0b11);
  EXPECT_EQ(o.rd.getBuf(0).sa, 98304);
  EXPECT_EQ(o.rd.getBuf(0).ea, 131072);
  EXPECT_EQ(o.rd.getBuf(1).sa, 491520);
  EXPECT_EQ(o.rd.getBuf(1).ea, 524288);
  EXPECT_EQ(o.rd.getNextRequestPos(), 1 << 20);

  unsigned char buf[200];
  o.rd.seekto(100000);
  EXPECT_EQ(o.rd.tryRead(buf, 50), 10); // a read stays inside its range
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + 10), f.oracle(100000, 10));
  o.rd.seekto(500000);
  o.rd.read(buf, 100);
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + 100), f.oracle(500000, 100));
  EXPECT_EQ((o.rd.getPendMask() | o.rd.getDoneMask()) & ~0b11, 0); // nothing else was read
  EXPECT_EQ(o.rd.getBuf(1).sa, 491520);
  // A position outside every range gives a short read instead of waiting forever.
  o.rd.seekto(700000);
  EXPECT_EQ(o.rd.tryRead(buf, 16), 0);
  o.rd.ranges = {};
}

TEST_F(SeqReadTest, SeekWindow)
{
  TempFile f(400000);
  // The lowest allowed target is readTo - backSeek: with 32 after reading 1000 bytes, 968 passes
  // and 967 is fatal. The last row uses a window of five 98304-byte buffers.
  struct Case
  {
    int backSeek, readTo, seekTo;
    bool fatal;
  } cases[] = {
    {0, 1000, 999, true},
    {0, 1000, 1000, false},
    {32, 1000, 968, false},
    {32, 1000, 967, true},
    {491520, 300000, 1, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.backSeek) + " " + std::to_string(c.seekTo));
    g_fatal.clear();
    Opened o(f, c.backSeek, "win.bin");
    std::vector<unsigned char> tmp(c.readTo);
    o.rd.read(tmp.data(), c.readTo);
    o.rd.seekto(c.seekTo);
    ASSERT_EQ(g_fatal.size(), c.fatal ? 1u : 0u);
    if (c.fatal)
    {
      // For the 967 row this reads pos=1000, relseek=-33, maxBackSeek=32.
      std::string want = "too long back seek: pos=" + std::to_string(c.readTo) +
                         ", relseek=" + std::to_string(c.seekTo - c.readTo) + ", maxBackSeek=" + std::to_string(c.backSeek) +
                         ", src=win.bin";
      EXPECT_NE(g_fatal[0].find(want), std::string::npos) << g_fatal[0];
      continue;
    }
    unsigned char b[64];
    o.rd.read(b, sizeof(b));
    EXPECT_EQ(std::vector<unsigned char>(b, b + 64), f.oracle(c.seekTo, 64));
  }
}

TEST_F(SeqReadTest, SeekLimitsAndForwardSkips)
{
  TempFile f(3 << 20);
  Opened o(f);
  o.rd.seekto(3 << 20); // the very end is allowed
  int pos = -1;
  EXPECT_EQ(load_error([&] { o.rd.seekto((3 << 20) + 1); }, &pos), "seek out of range");
  // The offset reported is where the reader stood, not the target it refused.
  EXPECT_EQ(pos, 3 << 20);
  EXPECT_EQ(load_error([&] { o.rd.seekrel(-((3 << 20) + 1)); }), "seek out of range");
  o.rd.reset();

  // Fill every buffer first, then jump past all of them: the stale buffers must not stall the read.
  o.rd.waitForBuffersFull();
  // Six full buffers reach to 589824, so the first jump to 1500000 leaves them all behind.
  EXPECT_EQ(o.rd.getDoneMask(), 0b111111);
  int offsets[] = {1500000, 1500001, 2000000, 2900000, 3145000};
  for (int ofs : offsets)
  {
    o.rd.seekto(ofs);
    unsigned char b[500];
    int n = o.rd.tryRead(b, sizeof(b));
    int want = std::min(500, (3 << 20) - ofs);
    ASSERT_EQ(n, want) << ofs;
    EXPECT_EQ(std::vector<unsigned char>(b, b + n), f.oracle(ofs, want)) << ofs;
  }
}

TEST_F(SeqReadTest, BackSeekWindowWithRandomForwardSteps)
{
  TempFile f(2500000);
  const int window = 5 * FastSeqReader::BUF_SZ;
  Opened o(f, window);
  uint32_t x = 12345;
  std::vector<unsigned char> b(70000);
  int maxPos = 0;
  for (int step = 0; step < 300; step++)
  {
    x = x * 1103515245 + 12345;
    int back = (int)((x >> 8) % (window + 1));
    int fwd = (int)((x >> 4) % 150000);
    // Multiplier and increment are odd, so the low bit of x flips at each step and forward and
    // back moves alternate, forward first. Back moves are counted from the farthest position
    // reached, which keeps the target within the window, so no fatal error may occur.
    int target = (x & 1) ? std::max(0, maxPos - back) : std::min(maxPos + fwd, 2500000);
    o.rd.seekto(target);
    int len = (int)((x >> 12) % 70000);
    int n = o.rd.tryRead(b.data(), len);
    int want = std::min(len, 2500000 - target);
    ASSERT_EQ(n, want) << "step " << step << " at " << target;
    ASSERT_TRUE(std::vector<unsigned char>(b.begin(), b.begin() + n) == f.oracle(target, want)) << "step " << step;
    maxPos = std::max(maxPos, o.rd.tell());
  }
  EXPECT_TRUE(g_fatal.empty());
}

TEST_F(SeqReadTest, SecondThreadFailsSanityCheck)
{
  TempFile f(10000);
  Opened o(f, 0, "shared.bin");
  unsigned char b[10];
  o.rd.read(b, 10);
  // The first read tied the reader to the main thread, so this one fails the check. Joining at
  // once means b and the reader are not used by two threads together.
  std::thread([&] { o.rd.tryRead(b, 10); }).join();
  {
    std::lock_guard<std::mutex> g(g_mtx);
    ASSERT_FALSE(g_failed.empty());
    EXPECT_EQ(g_failed[0], "curThreadId == cur_thread");
    bool found = false;
    for (const LogCapture::Line &line : logs.all())
    {
      const std::string &l = line.text;
      found |= l.rfind("checkThreadSanity failed (", 0) == 0 && l.find(") for shared.bin, file.pos=10") != std::string::npos;
    }
    EXPECT_TRUE(found);
    g_failed.clear();
  }
  o.rd.reset(); // a reset hands the reader to whichever thread reads next
  std::thread([&] { o.rd.read(b, 10); }).join();
  EXPECT_TRUE(g_failed.empty());
}

TEST_F(SeqReadTest, AsyncReadFailureThrows)
{
  int h = vfa_open_for_read("/tmp"); // a folder: reads fail
  ASSERT_NE(h, 0);
  {
    FastSeqReader rd;
    // A size is claimed so that the reader has something to request; the inner scope destroys it
    // before the handle is closed.
    rd.assignFile(h, "dir", 100000, 2048, 0);
    int pos = -1;
    unsigned char b[16];
    std::string err = load_error([&] { rd.read(b, 16); }, &pos);
    EXPECT_EQ(err, "async read failed");
    EXPECT_EQ(pos, 0);
  }
  vfa_close(h);
}

TEST_F(SeqReadTest, OpenByName)
{
  TempFile f(150000), empty(0);
  FastSeqReadCB cb;
  EXPECT_FALSE(cb.open(empty.path.c_str(), 0));
  EXPECT_FALSE(cb.open("/nonexistent/vesta/seq.bin", 0));
  ASSERT_TRUE(cb.open(f.path.c_str(), 64));
  EXPECT_EQ(cb.getTargetDataSize(), 150000);
  EXPECT_EQ(std::string(cb.getTargetName()), f.path);
  std::vector<unsigned char> all(150000);
  cb.read(all.data(), 150000);
  EXPECT_TRUE(all == f.data);
  cb.close();
  // The same object can be opened again after close, and starts at offset 0.
  ASSERT_TRUE(cb.open(f.path.c_str()));
  unsigned char b[4];
  cb.read(b, 4);
  EXPECT_EQ(std::vector<unsigned char>(b, b + 4), f.oracle(0, 4));
}

TEST_F(SeqReadTest, BackSeekAboveFiveBuffersFailsCheck)
{
  TempFile f(1000);
  FastSeqReadCB cb;
  // One byte over the limit of five buffers fails the check, yet open still returns true.
  EXPECT_TRUE(cb.open(f.path.c_str(), 5 * FastSeqReader::BUF_SZ + 1));
  ASSERT_EQ(g_failed.size(), 1u);
  EXPECT_EQ(g_failed[0], "max_back_seek <= 5*BUF_SZ");
  g_failed.clear();
}
