/*
 * Runs the file streams against real files in a temporary folder. The FullFile classes open a file
 * by name and close it themselves, while the LFile classes work on a handle that the caller opened
 * and must close. Tests write with one side and read back with the other, then drive the failures:
 * missing files, null handles, a full device, pipes, and positions too large for an int. Each
 * failure is matched by its text and position, and the position is 0 when the stream cannot tell
 * one.
 */
#include "streamTestUtil.h"
#include <ioSys/fileIo.h>

#include <functional>
#include <string.h>
#include <unistd.h>

class FileStreamTest : public ::testing::Test
{
protected:
  TempDir td;
  // The close hook is global. Clearing it here works even when an ASSERT leaves the test early, so
  // no later test calls a leftover hook.
  void TearDown() override { ves_on_file_close = nullptr; }
};

TEST_F(FileStreamTest, MissingFile)
{
  std::string name = td.path("missing.bin");
  FullFileLoadCB crd(name.c_str());
  EXPECT_EQ(crd.fileHandle, nullptr);
  // -1 stands for an unknown size. The name is kept although the open failed, so it can still be
  // reported.
  EXPECT_EQ(crd.getTargetDataSize(), -1);
  EXPECT_EQ(std::string(crd.getTargetName()), name);
  char b;
  int pos = -1;
  EXPECT_EQ(LOAD_EXC(crd.read(&b, 1), &pos), "file not open");
  EXPECT_EQ(pos, 0);
  // The same condition that makes read throw gives a plain 0 from tryRead.
  EXPECT_EQ(crd.tryRead(&b, 1), 0);
  EXPECT_EQ(LOAD_EXC(crd.tell(), nullptr), "file not open");
  EXPECT_EQ(LOAD_EXC(crd.seekto(0), nullptr), "file not open");
  EXPECT_EQ(LOAD_EXC(crd.seekrel(1), nullptr), "file not open");

  FullFileLoadCB empty("");
  EXPECT_EQ(empty.fileHandle, nullptr);
  EXPECT_EQ(empty.getTargetDataSize(), -1);
  EXPECT_STREQ(empty.getTargetName(), "");
}

TEST_F(FileStreamTest, OpenReopenAndClose)
{
  td.write("a", "AAAA");
  td.write("b", "BB");
  std::string a = td.path("a"), b = td.path("b");
  FullFileLoadCB crd(a.c_str());
  ASSERT_NE(crd.fileHandle, nullptr);
  EXPECT_EQ(crd.getTargetDataSize(), 4);
  // Opening over an open file replaces it, and the name and size follow the new one.
  EXPECT_TRUE(crd.open(b.c_str(), VF_READ));
  EXPECT_EQ(crd.getTargetDataSize(), 2);
  EXPECT_EQ(std::string(crd.getTargetName()), b);
  // A null name fails, but it also drops the current file along with its name and size.
  EXPECT_FALSE(crd.open(nullptr, VF_READ));
  EXPECT_EQ(crd.fileHandle, nullptr);
  EXPECT_EQ(crd.getTargetDataSize(), -1);
  EXPECT_STREQ(crd.getTargetName(), "");
  EXPECT_FALSE(crd.open(td.path("none").c_str(), VF_READ));
  EXPECT_EQ(crd.getTargetDataSize(), -1);

  EXPECT_TRUE(crd.open(a.c_str(), VF_READ));
  // This pointer belongs to the stream itself, so open must not wipe the stored name before using
  // it.
  const char *stored = crd.getTargetName();
  EXPECT_TRUE(crd.open(stored, VF_READ)); // the very stored pointer is kept
  EXPECT_EQ(std::string(crd.getTargetName()), a);
  crd.close();
  EXPECT_EQ(crd.fileHandle, nullptr);
  EXPECT_EQ(crd.getTargetDataSize(), 4); // name and size stay after close
}

TEST_F(FileStreamTest, FullFileBlock)
{
  td.write("h", std::string(100, 'h'));
  FullFileLoadCB crd(td.path("h").c_str());
  // Opens a block over the whole file without reading a length word: the length is the file size
  // and the position stays at 0.
  crd.beginFullFileBlock();
  EXPECT_EQ(crd.getBlockLength(), 100);
  char buf[30];
  crd.read(buf, 30);
  EXPECT_EQ(crd.getBlockRest(), 70);
  crd.endBlock();
  EXPECT_EQ(crd.tell(), 100);

  AssertCapture ac;
  crd.seekto(0);
  crd.beginFullFileBlock();
  // This block needs an empty block stack, so the first call passes and the second one fails the
  // check.
  crd.beginFullFileBlock();
  ASSERT_EQ(ac.list.size(), 1u);
  EXPECT_EQ(ac.list[0].cond, "blocks.count() == 0");
  EXPECT_TRUE(ac.list[0].verify);
}

TEST_F(FileStreamTest, ShortReadAndSeekErrors)
{
  td.write("s", "12345");
  FullFileLoadCB crd(td.path("s").c_str());
  char buf[10];
  int pos = -1;
  EXPECT_EQ(LOAD_EXC(crd.read(buf, 10), &pos), "read error");
  // The failed read used up the five bytes that were there, so the position is 5 and not the
  // starting 0.
  EXPECT_EQ(pos, 5);
  crd.seekto(1);
  EXPECT_EQ(crd.tryRead(buf, 10), 4);
  EXPECT_EQ(LOAD_EXC(crd.seekto(-1), nullptr), "seek error");
}

TEST_F(FileStreamTest, HandleOwnership)
{
  td.write("o", "xyz");
  // A lambda can use a static without capturing it. The value outlives the test, hence the
  // explicit reset before use.
  static int closes;
  closes = 0;
  ves_on_file_close = [](void *) { closes++; };
  file_ptr_t fp = vf_open(td.path("o").c_str(), VF_READ);
  ASSERT_NE(fp, nullptr);
  {
    LFileGeneralLoadCB crd(fp);
    char c;
    crd.read(&c, 1);
    EXPECT_EQ(crd.getTargetDataSize(), -1);
    EXPECT_STREQ(crd.getTargetName(), "");
  }
  // Destroying the stream left the handle open, and the position of 1 below shows that both shared
  // it.
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(vf_tell(fp), 1); // still open
  vf_close(fp);
  EXPECT_EQ(closes, 1);
  {
    // A stream that opened the file by name closes it in its destructor, which adds one to the
    // count.
    FullFileLoadCB crd(td.path("o").c_str());
  }
  EXPECT_EQ(closes, 2);
  {
    FullFileSaveCB cwr(td.path("o2").c_str());
  }
  EXPECT_EQ(closes, 3);
}

TEST_F(FileStreamTest, SaveWithoutHandle)
{
  LFileGeneralSaveCB cwr(nullptr);
  // Without a handle tryWrite gives -1, unlike tryRead on the load side, which gives 0.
  EXPECT_EQ(cwr.tryWrite("a", 1), -1);
  int pos = -1;
  EXPECT_EQ(SAVE_EXC(cwr.write("a", 1), &pos), "file not open");
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(SAVE_EXC(cwr.tell(), nullptr), "file not open");
  EXPECT_EQ(SAVE_EXC(cwr.seekto(0), nullptr), "file not open");
  EXPECT_EQ(SAVE_EXC(cwr.seektoend(0), nullptr), "file not open");
  // Must do nothing without a handle; an exception here would fail the test.
  cwr.flush();
  FullFileSaveCB bad(td.path("no/such/dir/f").c_str());
  EXPECT_EQ(bad.fileHandle, nullptr);
}

TEST_F(FileStreamTest, RoundTripWithBlocksThroughFiles)
{
  std::string name = td.path("rt.bin");
  {
    FullFileSaveCB cwr(name.c_str());
    ASSERT_NE(cwr.fileHandle, nullptr);
    EXPECT_EQ(std::string(cwr.getTargetName()), name);
    cwr.beginBlock();
    cwr.write("hello", 5);
    cwr.endBlock(3);
    cwr.beginBlock();
    cwr.beginBlock();
    // An empty block inside a block: its word is only the flag, 1 << 30.
    cwr.endBlock(1);
    cwr.write("!", 1);
    cwr.endBlock(0);
    // The first block takes 4 + 5 bytes, then come the outer word, the inner word and the '!'.
    EXPECT_EQ(cwr.tell(), 9 + 4 + 4 + 1);
    // The offset is added to the end, so -1 gives 18 - 1 = 17.
    cwr.seektoend(-1);
    EXPECT_EQ(cwr.tell(), 17);
    cwr.seektoend(0);
  }
  // The writer's scope has ended, so the file is closed and its bytes can be read back.
  std::string bytes = td.read("rt.bin");
  ASSERT_EQ(bytes.size(), 18u);
  EXPECT_EQ(le32_at((const unsigned char *)bytes.data()), 0xC0000005u);
  // The outer block starts at 9 and holds the inner word plus the '!', 4 + 1 = 5.
  EXPECT_EQ(le32_at((const unsigned char *)bytes.data() + 9), 5u);
  EXPECT_EQ(le32_at((const unsigned char *)bytes.data() + 13), 0x40000000u);

  FullFileLoadCB crd(name.c_str());
  EXPECT_EQ(crd.getTargetDataSize(), 18);
  unsigned f;
  EXPECT_EQ(crd.beginBlock(&f), 5);
  EXPECT_EQ(f, 3u);
  crd.endBlock();
  EXPECT_EQ(crd.beginBlock(&f), 5);
  EXPECT_EQ(crd.beginBlock(&f), 0);
  EXPECT_EQ(f, 1u);
  crd.endBlock();
  char c;
  crd.read(&c, 1);
  EXPECT_EQ(c, '!');
  crd.endBlock();
  EXPECT_EQ(crd.tell(), 18);
  EXPECT_EQ(crd.tryRead(&c, 1), 0);

  // reopen for appending through open()
  FullFileSaveCB app(nullptr);
  EXPECT_TRUE(app.open(name.c_str(), VF_APPEND));
  app.write("+", 1);
  app.close();
  // 18 + 1: appending kept the old contents.
  EXPECT_EQ(td.read("rt.bin").size(), 19u);
}

TEST_F(FileStreamTest, WriteErrorOnFullDisk)
{
  FullFileSaveCB cwr(nullptr);
  // This device opens normally and then fails writes for lack of space.
  if (!cwr.open("/dev/full", VF_WRITE))
    GTEST_SKIP() << "/dev/full not available";
  std::string big(1 << 20, 'f'); // larger than the stream buffer, so the write reaches the device
  int pos = -1;
  EXPECT_EQ(SAVE_EXC(cwr.write(big.data(), (int)big.size()), &pos), "write error");
  // Holds for -1 as well as for a partial count; only a full write would be wrong.
  EXPECT_LT(cwr.tryWrite(big.data(), (int)big.size()), (int)big.size());
}

TEST_F(FileStreamTest, LargeFileSizeAndPositionLimit)
{
  // 3221225472 is above the int maximum of 2147483647, so the size has to be carried in 64 bits.
  const int64_t big = 3LL << 30; // sparse
  std::string name = td.path("big");
  FILE *fp = fopen(name.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  bool ok = ftruncate(fileno(fp), big) == 0;
  fclose(fp);
  if (!ok)
    GTEST_SKIP() << "no sparse files here";
  FullFileLoadCB crd(name.c_str());
  EXPECT_EQ(crd.getTargetDataSize(), big);
  crd.seekto(0x7FFFFFF0);
  EXPECT_EQ(crd.tell(), 0x7FFFFFF0);
  // The target is 4294967264. The seek itself succeeds, and the error comes only when tell has to
  // return the position as an int.
  crd.seekrel(0x7FFFFFF0); // past what an int position can show
  int pos = -1;
  EXPECT_EQ(LOAD_EXC(crd.tell(), &pos), "tell returns error");
  EXPECT_EQ(pos, 0);
}

// A block word read just below the 2 GiB position limit may claim a body that ends past what an
// int position holds: the reader must refuse it with an exception, not overflow.
TEST_F(FileStreamTest, BlockEndingPastPositionLimit)
{
  const int64_t big = (2LL << 30) + 64; // sparse
  // 256 bytes below 2^31, so the word itself is still at a position an int can hold.
  const int at = 0x7FFFFF00;
  std::string name = td.path("bigblk");
  FILE *fp = fopen(name.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  bool ok = ftruncate(fileno(fp), big) == 0;
  const unsigned char word[4] = {0xFF, 0xFF, 0xFF, 0x3F}; // length 0x3FFFFFFF, flags 0
  ok = ok && fseeko(fp, at, SEEK_SET) == 0 && fwrite(word, 1, 4, fp) == 4;
  fclose(fp);
  if (!ok)
    GTEST_SKIP() << "no sparse files here";

  FullFileLoadCB crd(name.c_str());
  crd.seekto(at);
  EXPECT_EQ(crd.beginBlock(), 0x3FFFFFFF);
  EXPECT_EQ(crd.getBlockRest(), 0x3FFFFFFF);
  int pos = -1;
  // The body starts at 0x7FFFFF04 and would end at 0xBFFFFF03, beyond 0x7FFFFFFF. The refused seek
  // leaves the position just after the word.
  EXPECT_EQ(LOAD_EXC(crd.endBlock(), &pos), "seek error");
  EXPECT_EQ(pos, at + 4);
}

// A pipe cannot tell or seek: the stream must still report the failure that happened
// ("read error", "seek error"), with position 0, not a tell failure in its place.
TEST_F(FileStreamTest, PipeReportsTheRealFailure)
{
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Three bytes fit in the pipe's buffer, so this does not block although nobody is reading yet.
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  FILE *in = fdopen(fds[0], "rb");
  FILE *out = fdopen(fds[1], "wb");
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  {
    LFileGeneralLoadCB crd(in);
    LFileGeneralSaveCB cwr(out);
    struct Case
    {
      std::function<void()> op;
      // Picks the matching macro, as load and save streams throw different exception types.
      bool load;
      const char *expect;
    } cases[] = {
      {[&] { crd.tell(); }, true, "tell returns error"},
      {[&] { crd.seekto(1); }, true, "seek error"},
      {[&] { crd.seekrel(1); }, true, "seek error"},
      {[&] { cwr.tell(); }, false, "tell returns error"},
      {[&] { cwr.seekto(0); }, false, "seek error"},
      {[&] { cwr.seektoend(0); }, false, "seek error"},
    };
    for (const Case &c : cases)
    {
      int pos = -1;
      std::string msg = c.load ? LOAD_EXC(c.op(), &pos) : SAVE_EXC(c.op(), &pos);
      EXPECT_EQ(msg, c.expect);
      EXPECT_EQ(pos, 0) << c.expect;
    }
    // Must come after the save cases, which still use this handle. With the write end open, the
    // read below would wait forever for its last two bytes.
    fclose(out); // end of the data for the reader
    char buf[8];
    int pos = -1;
    EXPECT_EQ(LOAD_EXC(crd.read(buf, 5), &pos), "read error");
    EXPECT_EQ(pos, 0);
  }
  fclose(in);
}
