/*
 * Checks the in-memory streams: a save stream whose buffer grows in fixed steps, a load stream
 * that owns a copy of its data, and one that reads the caller's memory in place. Each test builds
 * its own streams, so no test depends on another. Expected failures go through SAVE_EXC and
 * LOAD_EXC, which turn an exception into its text and file offset, while AssertCapture records
 * failed checks. The last test feeds the writer's bytes to a reader and compares nested blocks on
 * both sides.
 */
#include "streamTestUtil.h"

#include <string.h>

TEST(MemSave, GrowsInWholeSteps)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 4096);
  EXPECT_EQ(cwr.getAvail(), 0);
  EXPECT_EQ(cwr.data(), nullptr);
  cwr.write("a", 1);
  EXPECT_EQ(cwr.getAvail(), 4096);
  std::string big(4096, 'b');
  cwr.write(big.data(), (int)big.size()); // ends at byte 4097
  EXPECT_EQ(cwr.getAvail(), 8192);
  EXPECT_EQ(cwr.size(), 4097);
  std::string more(10000, 'c');
  // 4097 + 10000 = 14097 bytes, which needs four steps of 4096, hence the 16384 expected below.
  cwr.write(more.data(), (int)more.size());
  EXPECT_EQ(cwr.getAvail() % 4096, 0);
  EXPECT_EQ(cwr.getAvail(), 16384);
  EXPECT_EQ(cwr.size(), 14097);
  // A null source and a zero length must both leave the stream as it was.
  cwr.write(nullptr, 5);
  cwr.write("x", 0);
  EXPECT_EQ(cwr.size(), 14097);

  DynamicMemGeneralSaveCB pre(tmpmem, 10, 4096);
  EXPECT_EQ(pre.getAvail(), 4096);
  EXPECT_EQ(pre.size(), 0);
}

TEST(MemSave, WriteFromOwnBufferWhileGrowing)
{
  // doubling the contents: the source is the buffer that the write has to replace
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 16);
  cwr.write("0123456789abcdef", 16);
  cwr.write(cwr.data(), cwr.size());
  ASSERT_EQ(cwr.size(), 32);
  EXPECT_EQ(cwr.getAvail(), 32);
  EXPECT_EQ(std::string((const char *)cwr.data(), 32), "0123456789abcdef0123456789abcdef");
  // an overlapping copy inside the buffer
  cwr.seekto(2);
  // The source is bytes 0 to 3 and the target bytes 2 to 5. A plain forward byte copy would reread
  // bytes it had just written and give "01010167".
  cwr.write(cwr.data(), 4);
  EXPECT_EQ(std::string((const char *)cwr.data(), 8), "01012367");
}

TEST(MemSave, SeekOverwriteAndEnd)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 16);
  cwr.write("abcdef", 6);
  cwr.seekto(2);
  cwr.write("XY", 2);
  EXPECT_EQ(cwr.size(), 6);
  EXPECT_EQ(cwr.tell(), 4);
  // Starting at 4, this overwrites "ef" and then extends the contents by two bytes, so the size
  // goes from 6 to 8.
  cwr.write("1234", 4);
  EXPECT_EQ(cwr.size(), 8);
  EXPECT_EQ(std::string((const char *)cwr.data(), cwr.size()), "abXY1234");
  cwr.seektoend(0);
  EXPECT_EQ(cwr.tell(), 8);
  cwr.seektoend(-3);
  EXPECT_EQ(cwr.tell(), 5);

  // With 8 bytes written, positions 0 to 8 are allowed. The cases aim at -1 and 9, once from the
  // start and once from the end.
  struct Case
  {
    bool toEnd;
    int arg;
  } bad[] = {{false, -1}, {false, 9}, {true, 1}, {true, -9}};
  for (const Case &c : bad)
  {
    int pos = -1;
    std::string msg = c.toEnd ? SAVE_EXC(cwr.seektoend(c.arg), &pos) : SAVE_EXC(cwr.seekto(c.arg), &pos);
    EXPECT_EQ(msg, "seek pos out of range") << c.toEnd << " " << c.arg;
    // The exception carries the position before the seek, not the refused target, and the stream
    // stays there.
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(cwr.tell(), 5);
  }
}

TEST(MemSave, SetsizeAndCopy)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 16);
  EXPECT_EQ(cwr.copy(), nullptr);
  cwr.write("abcdefgh", 8);
  void *c = cwr.copy();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(memcmp(c, "abcdefgh", 8), 0);
  // The copy is freed through tmpmem, the allocator that was given to the stream.
  tmpmem->free(c);

  cwr.setsize(0);
  EXPECT_EQ(cwr.size(), 0);
  EXPECT_EQ(cwr.tell(), 0);
  EXPECT_EQ(cwr.getAvail(), 16); // buffer kept
  // 40 bytes round up to three steps of 16.
  cwr.setsize(40);
  EXPECT_EQ(cwr.size(), 40);
  EXPECT_EQ(cwr.getAvail(), 48);
  int pos = 0;
  EXPECT_EQ(SAVE_EXC(cwr.setsize(-1), &pos), "size out of range");
  EXPECT_EQ(pos, -1);

  cwr.resize(0);
  EXPECT_EQ(cwr.data(), nullptr);
  EXPECT_EQ(cwr.size(), 0);
  EXPECT_EQ(cwr.getAvail(), 0);
}

TEST(MemSave, ResizeNeverDropsWrittenData)
{
  AssertCapture ac;
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 16);
  std::string s(40, 'z');
  cwr.write(s.data(), 40);
  // Shrinking below the 40 bytes already written must trip the check; the capturing handler lets
  // the call return so that the record can be inspected.
  cwr.resize(20);
  ASSERT_FALSE(ac.list.empty());
  EXPECT_EQ(ac.list[0].cond, "sz >= datasize");
}

TEST(MemLoad, ReadTryReadAndErrors)
{
  const char src[] = "0123456789";
  MemGeneralLoadCB crd(src, 10);
  EXPECT_NE((const void *)crd.data(), (const void *)src); // owned copy
  EXPECT_EQ(crd.size(), 10);
  EXPECT_EQ(crd.getTargetDataSize(), 10);
  EXPECT_STREQ(crd.getTargetName(), "(mem)");
  char buf[16];
  crd.read(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // Six of the ten bytes are left, so tryRead shortens the request where read would throw.
  EXPECT_EQ(crd.tryRead(buf, 100), 6);
  EXPECT_EQ(crd.tryRead(buf, 1), 0);
  int pos = 0;
  EXPECT_EQ(LOAD_EXC(crd.read(buf, 1), &pos), "read error");
  EXPECT_EQ(pos, 10);
  EXPECT_EQ(crd.tell(), 10); // a failed read does not move
  crd.read(nullptr, 3);
  crd.read(buf, 0);

  // The cases share one stream and depend on their order: it starts at 10, the failing seeks leave
  // it there, seekto(0) rewinds it and seekrel(10) brings it back to the end.
  struct Case
  {
    bool rel;
    int arg;
    const char *expect;
  } cases[] = {
    {false, 11, "seek ofs out of range"}, {false, -1, "seek ofs out of range"}, {true, 1, "seek ofs out of range"},
    {true, -11, "seek ofs out of range"}, {false, 0, "(no exception)"},         {true, 10, "(no exception)"},
  };
  for (const Case &c : cases)
  {
    std::string msg = c.rel ? LOAD_EXC(crd.seekrel(c.arg), &pos) : LOAD_EXC(crd.seekto(c.arg), &pos);
    EXPECT_EQ(msg, c.expect) << c.rel << " " << c.arg;
  }
  EXPECT_EQ(crd.tell(), 10);
}

TEST(MemLoad, ResizeClearCopy)
{
  MemGeneralLoadCB crd("abcdef", 6);
  crd.seekto(5);
  crd.resize(3);
  EXPECT_EQ(crd.size(), 3);
  // Position 5 lies beyond the new size of 3, so it is pulled back to the end.
  EXPECT_EQ(crd.tell(), 3);
  EXPECT_EQ(memcmp(crd.data(), "abc", 3), 0);
  crd.resize(8);
  EXPECT_EQ(memcmp(crd.data(), "abc", 3), 0);
  void *c = crd.copy();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(memcmp(c, "abc", 3), 0);
  globmem->free(c);
  crd.clear();
  EXPECT_EQ(crd.size(), 0);
  EXPECT_EQ(crd.data(), nullptr);
  EXPECT_EQ(crd.copy(), nullptr);
  crd.close();

  MemGeneralLoadCB empty(nullptr, 0);
  EXPECT_EQ(empty.data(), nullptr);
  char b;
  EXPECT_EQ(empty.tryRead(&b, 1), 0);
}

TEST(MemLoad, InPlaceLeavesCallerMemory)
{
  std::vector<char> mem(32, 'k');
  {
    InPlaceMemLoadCB crd(mem.data(), (int)mem.size());
    EXPECT_EQ((const void *)crd.data(), (const void *)mem.data());
    char buf[4];
    crd.read(buf, 4);
  }
  // The stream is destroyed by the inner scope before this comparison, so a destructor that
  // altered the borrowed memory would show here.
  EXPECT_EQ(mem, std::vector<char>(32, 'k'));
  EXPECT_EQ(LOAD_EXC(InPlaceMemLoadCB(nullptr, 0).read(&mem[0], 1), nullptr), "read error");
}

TEST(MemStreams, RoundTripWithBlocks)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 4096);
  for (int i = 0; i < 50; i++)
  {
    cwr.beginBlock();
    cwr.write(&i, sizeof(i));
    cwr.beginBlock();
    std::string s(i, char('A' + i % 26));
    cwr.write(s.data(), (int)s.size());
    // endBlock closes the innermost open block, so the inner one gets the low two bits of i and
    // the outer one the next two; i = 6 gives 2 and 1.
    cwr.endBlock(i & 3);
    cwr.endBlock((i >> 2) & 3);
  }
  MemGeneralLoadCB crd(cwr.data(), cwr.size());
  for (int i = 0; i < 50; i++)
  {
    unsigned f;
    // The outer block holds the int, the 4-byte header of the inner block and i characters: 4 + 4
    // + 5 = 13 for i = 5.
    ASSERT_EQ(crd.beginBlock(&f), int(sizeof(int) + 4 + i));
    EXPECT_EQ(f, unsigned((i >> 2) & 3));
    int v;
    crd.read(&v, sizeof(v));
    EXPECT_EQ(v, i);
    ASSERT_EQ(crd.beginBlock(&f), i);
    EXPECT_EQ(f, unsigned(i & 3));
    // For even i the payload is left unread, so endBlock itself has to move to the end of the
    // block; otherwise the next beginBlock would start in the middle of the data.
    if (i % 2)
    {
      std::string s(i, 0);
      crd.read(s.data(), i);
      EXPECT_EQ(s, std::string(i, char('A' + i % 26)));
    }
    crd.endBlock();
    crd.endBlock();
  }
  EXPECT_EQ(crd.tell(), crd.size());
}
