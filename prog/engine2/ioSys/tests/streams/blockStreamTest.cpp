/*
 * Checks the block format by writing blocks into a memory stream, comparing the raw bytes and
 * reading them back through a load stream. A block is a little-endian 32-bit word, with the body
 * length in the low 30 bits and two flag bits on top, followed by the body. The helper tests use
 * small stream subclasses that shorten reads or log write sizes, so the chunking inside the
 * helpers becomes visible. Failures show up in two ways: as exceptions with a text and a position,
 * or as failed checks collected by AssertCapture.
 */
#include "streamTestUtil.h"
#include <ioSys/fileIo.h>

#include <string.h>

TEST(BlockStreams, EmptyBlockWord)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 64);
  cwr.beginBlock();
  EXPECT_EQ(cwr.getBlockLevel(), 1);
  cwr.endBlock(0);
  EXPECT_EQ(cwr.getBlockLevel(), 0);
  ASSERT_EQ(cwr.size(), 4);
  EXPECT_EQ(le32_at(cwr.data()), 0u);

  InPlaceMemLoadCB crd(cwr.data(), cwr.size());
  // Starts nonzero, so the check below proves that beginBlock stores the flags even when they are
  // 0.
  unsigned flags = 99;
  EXPECT_EQ(crd.beginBlock(&flags), 0);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(crd.tell(), 4);
  crd.endBlock();
  EXPECT_EQ(crd.tell(), 4);
}

TEST(BlockStreams, FlagsAndLengthWord)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 64);
  cwr.beginBlock();
  cwr.write("hello", 5);
  cwr.endBlock(3);
  ASSERT_EQ(cwr.size(), 9);
  // Flags 3 fill the two top bits: 3 << 30 | 5 is 0xC0000005, stored low byte first, so the flags
  // land in the fourth byte.
  const unsigned char expect[] = {0x05, 0x00, 0x00, 0xC0, 'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(memcmp(cwr.data(), expect, sizeof(expect)), 0);
  EXPECT_EQ(le32_at(cwr.data()), 0xC0000005u);
  EXPECT_EQ(cwr.tell(), 9); // back at the end after patching

  InPlaceMemLoadCB crd(cwr.data(), cwr.size());
  unsigned flags = 0;
  EXPECT_EQ(crd.beginBlock(&flags), 5);
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(crd.getBlockLength(), 5);
  EXPECT_EQ(crd.getBlockRest(), 5);
}

TEST(BlockStreams, NestedLengthsAndPositions)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 16);
  cwr.beginBlock();            // outer
  cwr.write("0123456789", 10); // 10 bytes
  cwr.beginBlock();            // inner
  cwr.write("abc", 3);
  cwr.endBlock(1);
  cwr.write("Z", 1);
  cwr.endBlock(2);
  cwr.write("T", 1);
  // Layout: outer word at 0, digits at 4, inner word at 14, "abc" at 18, 'Z' at 21, 'T' at 22.
  ASSERT_EQ(cwr.size(), 4 + 10 + 4 + 3 + 1 + 1);
  // An outer length counts the nested block's word as well as its body, but not its own word.
  EXPECT_EQ(le32_at(cwr.data()), 0x80000000u | (10 + 4 + 3 + 1));
  EXPECT_EQ(le32_at(cwr.data() + 14), 0x40000000u | 3);

  InPlaceMemLoadCB crd(cwr.data(), cwr.size());
  unsigned f = 0;
  EXPECT_EQ(crd.beginBlock(&f), 18);
  EXPECT_EQ(f, 2u);
  char c;
  crd.read(&c, 1);
  EXPECT_EQ(crd.getBlockRest(), 17);
  crd.endBlock(); // skips the rest, nested block included
  // The body starts at 4 and is 18 long, so the block ends at 22, right on the 'T'.
  EXPECT_EQ(crd.tell(), 22);
  crd.read(&c, 1);
  EXPECT_EQ(c, 'T');

  crd.seekto(0);
  crd.beginBlock();
  // From 4 this lands on 14, the inner word. beginBlock reads whatever is at the current position,
  // so the caller must stand exactly on a word.
  crd.seekrel(10);
  EXPECT_EQ(crd.beginBlock(&f), 3);
  EXPECT_EQ(crd.getBlockLevel(), 2);
  char buf[8];
  crd.read(buf, 4); // past the inner end
  // Reads are not clipped to the block: the inner body ends at 21, the position is now 22, so the
  // rest goes negative.
  EXPECT_EQ(crd.getBlockRest(), -1);
  crd.endBlock(); // back to the inner block's end
  EXPECT_EQ(crd.tell(), 21);
  crd.endBlock();
  EXPECT_EQ(crd.tell(), 22);
  EXPECT_EQ(crd.getBlockLevel(), 0);
}

TEST(BlockStreams, ErrorsWithoutOpenBlock)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 16);
  cwr.write("xy", 2);
  // No real position is negative, so a 2 here must have come from the exception.
  int pos = -5;
  EXPECT_EQ(SAVE_EXC(cwr.endBlock(0), &pos), "block not begun");
  EXPECT_EQ(pos, 2);

  InPlaceMemLoadCB crd(cwr.data(), cwr.size());
  // Leaves one byte of two: the errors below report position 1, and a four-byte block word can no
  // longer be read.
  crd.seekto(1);
  EXPECT_EQ(LOAD_EXC(crd.getBlockLength(), &pos), "block not begun");
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(LOAD_EXC(crd.getBlockRest(), &pos), "block not begun");
  EXPECT_EQ(LOAD_EXC(crd.endBlock(), &pos), "endBlock without beginBlock");
  EXPECT_EQ(pos, 1);
  // a block word cut short: the read fails and nothing is pushed
  EXPECT_EQ(LOAD_EXC(crd.beginBlock(), nullptr), "read error");
  EXPECT_EQ(crd.getBlockLevel(), 0);
}

TEST(BlockStreams, BadFlagsFailCheck)
{
  AssertCapture ac;
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 16);
  cwr.beginBlock();
  cwr.write("a", 1);
  cwr.endBlock(4);
  ASSERT_EQ(ac.list.size(), 1u);
  EXPECT_EQ(ac.list[0].cond, "block_flags <= 0x3");
  EXPECT_EQ(ac.list[0].fmt, "block_flags=%08X");
  // With the failed check captured, endBlock still returns and the stream keeps its 4 + 1 bytes.
  EXPECT_EQ(cwr.size(), 5);
}

TEST(BlockStreams, BlockLengthOutOfRangeFailsCheck)
{
  // a body of 2^30 bytes does not fit the word: fake the positions instead of writing 1 GiB
  struct BigPos : DynamicMemGeneralSaveCB
  {
    BigPos() : DynamicMemGeneralSaveCB(tmpmem, 0, 16) {}
    // While negative, tell() gives the true position. beginBlock must run in that state, so that
    // only the end of the block is faked.
    int fake = -1;
    int tell() override { return fake >= 0 ? fake : DynamicMemGeneralSaveCB::tell(); }
    // The faked end lies far outside the buffer, so a seek there is clamped to the bytes that
    // really exist.
    void seekto(int pos) override { DynamicMemGeneralSaveCB::seekto(pos > size() ? size() : pos); }
  } cwr;
  AssertCapture ac;
  cwr.beginBlock();
  // The word takes 4 bytes, which makes the length 0x40000000, the smallest value that runs into
  // the flag bits.
  cwr.fake = 4 + (1 << 30);
  cwr.endBlock(0);
  ASSERT_EQ(ac.list.size(), 1u);
  EXPECT_EQ(ac.list[0].cond, "l>=0 && !(l & 0xC0000000)");
  EXPECT_EQ(ac.list[0].fmt, "o=%08X b.ofs=%08X l=%08X");
}

// Serves at most three bytes per tryRead.
struct Trickle : MemGeneralLoadCB
{
  int calls = 0;
  Trickle(const void *d, int n) : MemGeneralLoadCB(d, n) {}
  int tryRead(void *p, int n) override
  {
    calls++;
    return MemGeneralLoadCB::tryRead(p, n < 3 ? n : 3);
  }
};

TEST(StreamHelpers, ReadExactAssemblesShortReads)
{
  Trickle crd("0123456789", 10);
  char buf[10];
  EXPECT_TRUE(crd.readExact(buf, 10));
  // Three bytes per call gives 3 + 3 + 3 + 1.
  EXPECT_EQ(crd.calls, 4);
  EXPECT_EQ(std::string(buf, 10), "0123456789");

  AssertCapture ac;
  // Only two bytes are left for a request of five, so readExact returns false and also fails a
  // check.
  crd.seekto(8);
  EXPECT_FALSE(crd.readExact(buf, 5));
  ASSERT_EQ(ac.list.size(), 1u);
  EXPECT_EQ(ac.list[0].cond, "rd == size");
  EXPECT_EQ(ac.list[0].fmt, "%s: readExact(%p,%d)=%d");
}

// Records the size of every write.
struct WriteLog : DynamicMemGeneralSaveCB
{
  std::vector<int> sizes;
  WriteLog() : DynamicMemGeneralSaveCB(tmpmem, 0, 4096) {}
  void write(const void *p, int n) override
  {
    sizes.push_back(n);
    DynamicMemGeneralSaveCB::write(p, n);
  }
};

TEST(StreamHelpers, WriteZerosChunks)
{
  struct Case
  {
    int size;
    std::vector<int> writes;
  } cases[] = {
    {65537, {32768, 32768, 1}},
    {0, {}},
    {32768, {32768}},
    {65536, {32768, 32768}},
    {5, {5}},
  };
  for (const Case &c : cases)
  {
    WriteLog cwr;
    write_zeros(cwr, c.size);
    // Chunks are at most 32768 bytes. An exact multiple must not end with an empty write, and size
    // 0 must not write at all.
    EXPECT_EQ(cwr.sizes, c.writes) << c.size;
    EXPECT_EQ(cwr.size(), c.size);
    bool allZero = true;
    for (int i = 0; i < cwr.size(); i++)
      allZero &= cwr.data()[i] == 0;
    EXPECT_TRUE(allZero);
  }
}

TEST(StreamHelpers, CopyStreamToStream)
{
  std::string src(70000, 'q');
  for (size_t i = 0; i < src.size(); i++)
    src[i] = char(i * 7);
  InPlaceMemLoadCB crd(src.data(), (int)src.size());
  WriteLog cwr;
  copy_stream_to_stream(crd, cwr, 70000);
  // 70000 - 2 * 32768 = 4464: the last chunk carries just the remainder.
  EXPECT_EQ((std::vector<int>{32768, 32768, 4464}), cwr.sizes);
  EXPECT_EQ(std::string((const char *)cwr.data(), cwr.size()), src);

  crd.seekto(69990);
  EXPECT_EQ(LOAD_EXC(copy_stream_to_stream(crd, cwr, 20), nullptr), "read error");
  // Sizes of zero and below must return quietly; an exception here would escape and fail the test.
  copy_stream_to_stream(crd, cwr, 0);
  copy_stream_to_stream(crd, cwr, -4);
}

TEST(StreamHelpers, CopyFileToStream)
{
  TempDir td;
  std::string data(40000, 'x');
  for (size_t i = 0; i < data.size(); i++)
    data[i] = char('a' + i % 26);
  td.write("f.bin", data);

  DynamicMemGeneralSaveCB all(tmpmem, 0, 4096);
  copy_file_to_stream(td.path("f.bin").c_str(), all);
  EXPECT_EQ(std::string((const char *)all.data(), all.size()), data);

  file_ptr_t fp = vf_open(td.path("f.bin").c_str(), VF_READ);
  ASSERT_NE(fp, nullptr);
  DynamicMemGeneralSaveCB part(tmpmem, 0, 4096);
  copy_file_to_stream(fp, part, 100);
  EXPECT_EQ(std::string((const char *)part.data(), part.size()), data.substr(0, 100));
  // The partial copy has moved the handle, so it is rewound before the whole file is copied.
  vf_seek_to(fp, 0);
  DynamicMemGeneralSaveCB whole(tmpmem, 0, 4096);
  copy_file_to_stream(fp, whole);
  EXPECT_EQ(whole.size(), 40000);

  // a size larger than the file: the copy stops with an error, no stale bytes are appended
  vf_seek_to(fp, 39990);
  DynamicMemGeneralSaveCB shortCopy(tmpmem, 0, 4096);
  int pos = 0;
  EXPECT_EQ(LOAD_EXC(copy_file_to_stream(fp, shortCopy, 50), &pos), "read error");
  EXPECT_EQ(shortCopy.size(), 10);
  // The position matches the ten bytes copied, not the place in the source file, which is near
  // 40000.
  EXPECT_EQ(pos, 10);
  vf_close(fp);

  // A missing name is reported as a save exception, while a source that runs short is a load
  // exception. The position is 0 although the target already holds 40000 bytes.
  EXPECT_EQ(SAVE_EXC(copy_file_to_stream(td.path("missing").c_str(), all), &pos), "file not found");
  EXPECT_EQ(pos, 0);
}

TEST(StreamHelpers, ExceptionCodes)
{
  IGenLoad::LoadException le("x", 7);
  IGenSave::SaveException se("y", -1);
  EXPECT_EQ(le.excCode, 2);
  EXPECT_EQ(se.excCode, 1);
  EXPECT_EQ(le.fileOffset, 7);
  EXPECT_EQ(se.fileOffset, -1);
  // Code that catches the common base can still read the text, and excCode tells load (2) from
  // save (1).
  const VestaException &base = le;
  EXPECT_STREQ(base.excDesc, "x");
}

TEST(BlockStreams, BlockLongerThanDataGivesClearError)
{
  // the word claims 1000 body bytes, the data holds 6
  const unsigned char bytes[] = {0xE8, 0x03, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e', 'f'};
  char buf[16];
  InPlaceMemLoadCB mem(bytes, sizeof(bytes));
  // 0x03E8 is 1000. beginBlock takes the claimed length as it is; the mismatch surfaces on the
  // read or at endBlock.
  EXPECT_EQ(mem.beginBlock(), 1000);
  EXPECT_EQ(mem.getBlockRest(), 1000);
  EXPECT_EQ(LOAD_EXC(mem.read(buf, 16), nullptr), "read error");
  // The end would be at 4 + 1000 in ten bytes of data, and the memory reader refuses to seek
  // there.
  EXPECT_EQ(LOAD_EXC(mem.endBlock(), nullptr), "seek ofs out of range");

  // a file may be positioned past its end; the next read then fails cleanly
  TempDir td;
  td.write("trunc.bin", std::string((const char *)bytes, sizeof(bytes)));
  file_ptr_t fp = vf_open(td.path("trunc.bin").c_str(), VF_READ);
  ASSERT_NE(fp, nullptr);
  {
    // The inner scope ends the reader before the handle it uses is closed.
    LFileGeneralLoadCB crd(fp);
    EXPECT_EQ(crd.beginBlock(), 1000);
    EXPECT_EQ(LOAD_EXC(crd.read(buf, 16), nullptr), "read error");
    crd.endBlock();
    EXPECT_EQ(crd.tell(), 1004);
    // At the end of data tryRead returns 0, where read throws.
    EXPECT_EQ(crd.tryRead(buf, 1), 0);
    EXPECT_EQ(LOAD_EXC(crd.read(buf, 1), nullptr), "read error");
  }
  vf_close(fp);
}
