/*
 * Checks a message pipe kept in a ring buffer, where a message is a block with a 2-byte length in
 * front. A writer calls startWrite, writes blocks and publishes them with endWrite; a reader then
 * gets the batch and its message count from startRead, reads the blocks and frees their space with
 * endRead. Each side can have one batch open at a time, and the writer must stay 8 bytes short of
 * unread data. The last two tests drive the block reader and writer alone, over a ring the caller
 * supplies.
 */
#include <ioSys/msgIo.h>
#include <kernel/vestaAssert.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdint.h>
#include <string.h>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
// Exposes the buffer and indexes for checks of the wire layout.
struct PeekMsgIo : ThreadSafeMsgIo
{
  using ThreadSafeMsgIo::ThreadSafeMsgIo;
  const unsigned char *raw() const { return buf; }
  // Both indexes are offsets into the ring and wrap with it: 7 bytes written from 61 in a 64-byte
  // buffer leave the write index at 4.
  int wIdx() const { return writeIdx; }
  int rIdx() const { return readIdx; }
};

// Makes one block that takes body.size() + 2 bytes of the buffer. If the body does not fit, the
// exception leaves the block open, and the pipe's endWrite then completes it.
void write_msg(IGenSave &w, const std::string &body)
{
  w.beginBlock();
  w.write(body.data(), (int)body.size());
  w.endBlock();
}

// Relies on beginBlock returning the body length, so the string can be sized before the read. An
// empty body gives an empty string.
std::string read_msg(IGenLoad &r)
{
  int len = r.beginBlock();
  std::string s(len, '\0');
  r.read(s.data(), len);
  r.endBlock();
  return s;
}

// E must be named by the caller, since it cannot be deduced from the arguments. An exception of
// another type passes through and fails the test, while no exception gives a text that matches no
// expected message.
template <class E>
std::string thrown_desc(const std::function<void()> &f)
{
  try
  {
    f();
  }
  catch (const E &e)
  {
    return e.desc();
  }
  return "<nothing thrown>";
}
} // namespace

TEST(ThreadSafeMsgIo, MessageIsALittleEndianLengthAndItsBody)
{
  PeekMsgIo io(64);
  IGenSave *w = io.startWrite();
  ASSERT_NE(w, nullptr);
  write_msg(*w, "abc");
  // The position counts the length bytes too: 2 for the length and 3 for the body.
  EXPECT_EQ(w->tell(), 5);
  io.endWrite();
  EXPECT_EQ(io.wIdx(), 5);
  const unsigned char expect[] = {3, 0, 'a', 'b', 'c'};
  EXPECT_EQ(memcmp(io.raw(), expect, 5), 0);

  int cnt = -1;
  IGenLoad *r = io.startRead(cnt);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(cnt, 1);
  // Starts nonzero so that the 0 expected below proves beginBlock stored a value.
  unsigned flags = 7;
  EXPECT_EQ(r->beginBlock(&flags), 3);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(r->getBlockLength(), 3);
  EXPECT_EQ(r->getBlockRest(), 3);
  char b[3];
  r->read(b, 3);
  EXPECT_EQ(std::string(b, 3), "abc");
  EXPECT_EQ(r->getBlockRest(), 0);
  r->endBlock();
  io.endRead();
  EXPECT_EQ(io.rIdx(), 5);
  EXPECT_EQ(r->getTargetName(), std::string("(msg)"));
}

TEST(ThreadSafeMsgIo, WriteWindowEndsEightBytesBeforeTheReadIndex)
{
  ThreadSafeMsgIo io(64);
  IGenSave *w = io.startWrite();
  char data[57] = {};
  // With both indexes at 0 the window is 64 - 8 = 56 bytes, so this write fills it exactly and one
  // more byte must fail.
  w->write(data, 56);
  EXPECT_EQ(thrown_desc<IGenSave::SaveException>([&] { w->write(data, 1); }), "cant write full packet");
  try
  {
    w->write(data, 1);
  }
  catch (const IGenSave::SaveException &e)
  {
    // Still 56 on the second failed attempt: a refused write does not move the position.
    EXPECT_EQ(e.fileOffset, 56);
    EXPECT_EQ(e.code(), 1);
  }
  io.endWrite(); // no message completed: the bytes are dropped
  int cnt = -1;
  EXPECT_EQ(io.startRead(cnt), nullptr);
  EXPECT_EQ(cnt, 0);
}

TEST(ThreadSafeMsgIo, HeaderAndBodySplitAcrossTheWrapComeBackWhole)
{
  PeekMsgIo io(64);
  // Move both indexes to 61: the next message starts 3 bytes before the end.
  int cnt;
  IGenSave *w;
  IGenLoad *r;
  // The messages take 40 + 2 and 17 + 2 bytes, 61 in all. Each is read before the next is written,
  // so the window never runs short.
  for (int body : {40, 17})
  {
    w = io.startWrite();
    write_msg(*w, std::string(body, 'x'));
    io.endWrite();
    r = io.startRead(cnt);
    read_msg(*r);
    io.endRead();
  }
  ASSERT_EQ(io.wIdx(), 61);
  ASSERT_EQ(io.rIdx(), 61);

  w = io.startWrite();
  write_msg(*w, "hello");
  io.endWrite();
  // The length sits at 61 and 62, the first letter in the last byte of the ring, and the other
  // four letters continue from 0.
  EXPECT_EQ(io.raw()[61], 5);
  EXPECT_EQ(io.raw()[62], 0);
  EXPECT_EQ(io.raw()[63], 'h');
  EXPECT_EQ(memcmp(io.raw(), "ello", 4), 0);
  r = io.startRead(cnt);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(read_msg(*r), "hello");
  io.endRead();

  // A header split between the last byte and the first.
  w = io.startWrite();
  // Fits because the reader has caught up at 4, which makes 56 bytes available again.
  write_msg(*w, std::string(53, 'y')); // 55 bytes: from 4 to 59
  io.endWrite();
  r = io.startRead(cnt);
  read_msg(*r);
  io.endRead();
  ASSERT_EQ(io.wIdx(), 59);
  w = io.startWrite();
  w->write("zzzz", 4); // bytes outside any block, published with the message
  write_msg(*w, std::string(20, 'q'));
  io.endWrite();
  // The four loose bytes fill 59 to 62, so the low length byte falls on 63 and the high one on 0.
  // The reader must take those four bytes first, or it would treat "zz" as a length.
  EXPECT_EQ(io.raw()[63], 20);
  EXPECT_EQ(io.raw()[0], 0);
  r = io.startRead(cnt);
  char z[4];
  r->read(z, 4);
  EXPECT_EQ(read_msg(*r), std::string(20, 'q'));
  io.endRead();
}

TEST(ThreadSafeMsgIo, MessagesOfABatchBecomeVisibleTogether)
{
  ThreadSafeMsgIo io(256);
  IGenSave *w = io.startWrite();
  EXPECT_EQ(io.startWrite(), nullptr); // a batch is open
  write_msg(*w, "one");
  int cnt = -1;
  EXPECT_EQ(io.startRead(cnt), nullptr); // not published yet
  EXPECT_EQ(cnt, 0);
  write_msg(*w, "two");
  io.endWrite();
  IGenLoad *r = io.startRead(cnt);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(cnt, 2);
  // A refusal because a batch is already open leaves the count untouched, unlike an empty pipe,
  // which sets it to 0.
  int again = -5;
  EXPECT_EQ(io.startRead(again), nullptr); // a read batch is open
  EXPECT_EQ(again, -5);
  EXPECT_EQ(read_msg(*r), "one");
  EXPECT_EQ(read_msg(*r), "two");
  io.endRead();
  EXPECT_EQ(io.startRead(cnt), nullptr);
}

TEST(ThreadSafeMsgIo, EndWriteClosesAnOpenMessage)
{
  ThreadSafeMsgIo io(128);
  IGenSave *w = io.startWrite();
  w->beginBlock();
  w->beginBlock();
  w->write("ab", 2);
  io.endWrite();
  int cnt;
  IGenLoad *r = io.startRead(cnt);
  ASSERT_NE(r, nullptr);
  // Nested blocks do not count as messages; the outermost one does.
  EXPECT_EQ(cnt, 1);
  // The outer length covers the inner block with its header: 2 + 2 bytes.
  EXPECT_EQ(r->beginBlock(), 4);
  EXPECT_EQ(read_msg(*r), "ab");
  r->endBlock();
  io.endRead();
}

TEST(ThreadSafeMsgIo, EndReadReleasesEveryMessageOfTheBatch)
{
  ThreadSafeMsgIo io(128);
  IGenSave *w = io.startWrite();
  for (const char *m : {"first", "second", "third"})
    write_msg(*w, m);
  io.endWrite();
  int cnt;
  IGenLoad *r = io.startRead(cnt);
  EXPECT_EQ(cnt, 3);
  r->beginBlock(); // left open: endRead closes it
  char c;
  // One byte of "first" is consumed here. endRead has to pass over its other four bytes and both
  // unopened messages, or the next batch would start in the middle of old data.
  r->read(&c, 1);
  io.endRead();
  EXPECT_EQ(io.startRead(cnt), nullptr);
  EXPECT_EQ(cnt, 0);

  w = io.startWrite();
  write_msg(*w, "next");
  io.endWrite();
  r = io.startRead(cnt);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(cnt, 1);
  EXPECT_EQ(read_msg(*r), "next");
  io.endRead();
}

TEST(ThreadSafeMsgIo, ThirtyTwoLevelsNestAndTheThirtyThirdThrows)
{
  ThreadSafeMsgIo io(256);
  IGenSave *w = io.startWrite();
  for (int i = 0; i < 32; i++)
    w->beginBlock();
  EXPECT_EQ(w->getBlockLevel(), 32);
  EXPECT_EQ(thrown_desc<IGenSave::SaveException>([&] { w->beginBlock(); }), "too much nested blocks");
  // Lands in the 32nd block, because the refused 33rd left the nesting and the position as they
  // were.
  w->write("!", 1);
  for (int i = 0; i < 32; i++)
    w->endBlock();
  io.endWrite();

  int cnt;
  IGenLoad *r = io.startRead(cnt);
  // A block's length is its own byte of payload plus 2 for each header nested inside it: the
  // outermost has 2 * 31 + 1 = 63, the innermost 1.
  for (int i = 0; i < 32; i++)
    EXPECT_EQ(r->beginBlock(), 2 * (31 - i) + 1);
  EXPECT_EQ(thrown_desc<IGenLoad::LoadException>([&] { r->beginBlock(); }), "too much nested blocks");
  for (int i = 0; i < 32; i++)
    r->endBlock();
  io.endRead();
}

TEST(ThreadSafeMsgIo, MisuseThrowsTheStreamErrors)
{
  ThreadSafeMsgIo io(64);
  IGenSave *w = io.startWrite();
  struct Case
  {
    std::function<void()> f;
    const char *desc;
  } saveCases[] = {
    {[&] { w->endBlock(); }, "block not begun"},
    {[&] { w->seektoend(0); }, "seek to end not supported"},
    {[&] { w->seekto(57); }, "seek out of range"},
    {[&] { w->seekto(-1); }, "seek out of range"},
  };
  // The seek limit here is the 56-byte window, so 57 is just outside the range tested. The failed
  // calls must leave the position at 0, since the message written next is expected to be the whole
  // batch.
  for (auto &c : saveCases)
    EXPECT_EQ(thrown_desc<IGenSave::SaveException>(c.f), c.desc);
  write_msg(*w, "abcd");
  io.endWrite();

  int cnt;
  IGenLoad *r = io.startRead(cnt);
  char b[16];
  struct LCase
  {
    std::function<void()> f;
    const char *desc;
  } loadCases[] = {
    {[&] { r->endBlock(); }, "endBlock without beginBlock"},
    {[&] { r->getBlockLength(); }, "block not begun"},
    {[&] { r->getBlockRest(); }, "block not begun"},
    {[&] { r->seekto(7); }, "seek out of range"},
    {[&] { r->seekrel(-1); }, "seek out of range"},
    {[&] { r->read(b, 7); }, "read error"},
  };
  for (auto &c : loadCases)
  {
    // Gives the cases a common start: seekrel(-1) is out of range from 0, and a 7-byte read is one
    // more than the 6-byte batch holds.
    r->seekto(0);
    EXPECT_EQ(thrown_desc<IGenLoad::LoadException>(c.f), c.desc);
  }
  r->seekto(0);
  // tryRead returns what is left, 4 body bytes and 2 length bytes, where read would throw.
  EXPECT_EQ(r->tryRead(b, 16), 6);
  EXPECT_EQ(r->tryRead(b, 16), 0);
  io.endRead();
}

TEST(ThreadSafeMsgIo, MalformedNestedLengthStillReleasesTheBatch)
{
  ThreadSafeMsgIo io(64);
  IGenSave *w = io.startWrite();
  w->beginBlock();
  const unsigned char fake[] = {0xFF, 0x7F}; // claims a nested block far beyond the data
  w->write(fake, 2);
  w->endBlock();
  io.endWrite();
  int cnt;
  IGenLoad *r = io.startRead(cnt);
  r->beginBlock();
  // beginBlock reports the length as found, without checking it against the outer block. The error
  // comes when endRead tries to move to the end of the open block.
  EXPECT_EQ(r->beginBlock(), 0x7FFF);
  EXPECT_EQ(thrown_desc<IGenLoad::LoadException>([&] { io.endRead(); }), "seek out of range");
  // The pipe goes on: the bad batch is gone.
  EXPECT_EQ(io.startRead(cnt), nullptr);
  w = io.startWrite();
  write_msg(*w, "ok");
  io.endWrite();
  r = io.startRead(cnt);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(read_msg(*r), "ok");
  io.endRead();
}

TEST(ThreadSafeMsgIo, FullBufferRecoversAfterReading)
{
  ThreadSafeMsgIo io(32);
  IGenSave *w = io.startWrite();
  write_msg(*w, std::string(10, 'a'));
  write_msg(*w, std::string(10, 'b'));
  // The window is 32 - 8 = 24 bytes and the two messages take 12 each, so not even the length of a
  // third fits. It fails before a block is opened, leaving nothing partial to publish.
  EXPECT_EQ(thrown_desc<IGenSave::SaveException>([&] { write_msg(*w, "c"); }), "cant write full packet");
  io.endWrite(); // the two whole messages are published
  int cnt;
  IGenLoad *r = io.startRead(cnt);
  EXPECT_EQ(cnt, 2);
  EXPECT_EQ(read_msg(*r), std::string(10, 'a'));
  EXPECT_EQ(read_msg(*r), std::string(10, 'b'));
  io.endRead();
  w = io.startWrite();
  // Takes 22 bytes from index 24: 8 up to the end of the ring and 14 from its start, which stops
  // short of the new limit at 16.
  write_msg(*w, std::string(20, 'd'));
  io.endWrite();
  r = io.startRead(cnt);
  EXPECT_EQ(read_msg(*r), std::string(20, 'd'));
  io.endRead();
}

TEST(ThreadSafeMsgIo, TinyBuffersHoldNothing)
{
  // None of these sizes leaves room for a 2-byte length once the 8 bytes in front of the read
  // index are set aside. startWrite still succeeds; the first block fails.
  for (int size : {0, 1, 8})
  {
    ThreadSafeMsgIo io(size);
    IGenSave *w = io.startWrite();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(thrown_desc<IGenSave::SaveException>([&] { w->beginBlock(); }), "cant write full packet") << size;
    io.endWrite();
    int cnt;
    EXPECT_EQ(io.startRead(cnt), nullptr);
  }
}

TEST(ThreadSafeMsgIo, BodyOver65535BytesFailsTheCheck)
{
  // Static because the handler is a plain function pointer, so its lambda cannot capture locals.
  static int failures = 0;
  static std::string fmt;
  vgs_assertion_handler_t prev = vgs_assertion_handler;
  vgs_assertion_handler = [](bool, const char *, int, const char *, const char *cond, const char *f, const VestaSafeArg *, int) {
    failures += strcmp(cond, "o >= blkOfs[blkUsed-1] && !((o-blkOfs[blkUsed-1]) & 0xFFFF0000)") == 0;
    fmt = f ? f : "";
    return false;
  };
  // Large enough for the 65538 bytes written, so that the length check fails and not the space
  // check.
  ThreadSafeMsgIo io(70000 + 16);
  IGenSave *w = io.startWrite();
  // 65536 is 0x10000, the smallest length with a bit outside the 16 that the header can hold.
  std::vector<char> big(65536, 'x');
  w->beginBlock();
  w->write(big.data(), (int)big.size());
  w->endBlock();
  // The handler is global, so it is put back before the expectations and before later tests can
  // run.
  vgs_assertion_handler = prev;
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(fmt, "o=%08X blkOfs[]=%08X len=%08X");
  io.endWrite();
}

TEST(ThreadSafeMsgIo, NonZeroBlockFlagsFailTheCheck)
{
  static std::string cond, fmt;
  vgs_assertion_handler_t prev = vgs_assertion_handler;
  vgs_assertion_handler = [](bool, const char *, int, const char *, const char *c, const char *f, const VestaSafeArg *, int) {
    cond = c;
    fmt = f ? f : "";
    // Returning false lets endBlock carry on and finish the message, which is read back below.
    return false;
  };
  ThreadSafeMsgIo io(64);
  IGenSave *w = io.startWrite();
  w->beginBlock();
  w->write("ab", 2);
  w->endBlock(4);
  vgs_assertion_handler = prev;
  EXPECT_EQ(cond, "block_flags == 0");
  EXPECT_EQ(fmt, "block_flags=%08X");
  io.endWrite();
  int cnt;
  IGenLoad *r = io.startRead(cnt);
  ASSERT_NE(r, nullptr);
  unsigned flags = 9;
  EXPECT_EQ(r->beginBlock(&flags), 2); // no flag bits reach the wire
  EXPECT_EQ(flags, 0u);
  io.endRead();
}

// Two threads, many batches of checksummed messages of varied sizes over a small buffer.
TEST(ThreadSafeMsgIo, TwoThreadStressKeepsEveryMessageIntact)
{
  constexpr int TOTAL = 20000;
  ThreadSafeMsgIo io(1024);
  std::atomic<bool> failed{false};

  std::thread producer([&] {
    uint32_t seq = 0;
    while (seq < TOTAL && !failed)
    {
      IGenSave *w = io.startWrite();
      if (!w)
      {
        failed = true;
        break;
      }
      try
      {
        for (int k = 0; k < 8 && seq < TOTAL; k++)
        {
          // Gives 4 to 123 bytes, so the body fits its array and has room for the sequence number.
          // The consumer works out the same length from that number.
          int len = 4 + (seq * 7919) % 120;
          unsigned char body[128];
          uint32_t sum = 0;
          for (int i = 4; i < len; i++)
            sum += body[i] = (unsigned char)(seq * 31 + i);
          sum += seq;
          memcpy(body, &seq, 4);
          w->beginBlock();
          w->write(body, len);
          w->write(&sum, 4);
          w->endBlock();
          seq++;
        }
      }
      catch (const IGenSave::SaveException &)
      {
        // No room: the partial message is completed by endWrite, so the consumer must skip
        // it; the sequence number is not advanced, the message is sent again.
      }
      io.endWrite();
      std::this_thread::yield();
    }
  });

  uint32_t expected = 0;
  // Bounded by time, not by a count of empty polls: on a loaded machine the producer may not run for a
  // long stretch of them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (expected < TOTAL && !failed && std::chrono::steady_clock::now() < deadline)
  {
    int cnt = 0;
    IGenLoad *r = io.startRead(cnt);
    if (!r)
    {
      std::this_thread::yield();
      continue;
    }
    // Skipped messages do not advance the expected number, so a resent message still arrives in
    // order.
    for (int m = 0; m < cnt; m++)
    {
      int len = r->beginBlock();
      std::vector<unsigned char> body(len);
      r->read(body.data(), len);
      r->endBlock();
      if (len < 8)
        continue; // a message cut short by a full buffer
      uint32_t seq, sum, check = 0;
      memcpy(&seq, body.data(), 4);
      memcpy(&sum, body.data() + len - 4, 4);
      int bodyLen = len - 4;
      // Finds a body whose checksum did not fit. For seq 1 the body is 4 + 119 = 123 bytes;
      // without the checksum the block is 123 long, and 123 - 4 = 119 does not match.
      if (bodyLen != 4 + int((seq * 7919) % 120))
        continue; // cut short
      for (int i = 4; i < bodyLen; i++)
        check += body[i];
      check += seq;
      if (check != sum || seq != expected)
      {
        failed = true;
        ADD_FAILURE() << "message " << seq << " (expected " << expected << ") checksum " << check << " vs " << sum;
        break;
      }
      expected++;
    }
    io.endRead();
  }
  // Needed before the join: if the loop ended at the deadline, nothing empties the buffer any
  // more, and the producer would retry forever unless told to stop.
  failed = failed || expected < TOTAL;
  producer.join();
  EXPECT_EQ(expected, (uint32_t)TOTAL);
}

// Random bytes read as messages: every failure is a LoadException, nothing reads outside the window.
TEST(SimpleBlockLoad, GarbageGivesStreamErrorsOnly)
{
  std::vector<unsigned char> ring(97);
  uint32_t rnd = 12345;
  // The low bits of such a generator repeat after very few steps, so they are dropped before the
  // small remainders are taken. The fixed seed makes a failure repeatable.
  auto next = [&rnd] { return rnd = rnd * 1103515245u + 12345u, (rnd >> 8) & 0xFFFFFF; };
  int errors = 0;
  for (int round = 0; round < 2000; round++)
  {
    for (unsigned char &b : ring)
      b = (unsigned char)next();
    SimpleBlockLoad r;
    r.setCircularBuffer(ring.data(), (int)ring.size());
    int start = next() % ring.size(), end = next() % ring.size();
    r.setLimits(start, end);
    // An end before the start means the window wraps: from 90 to 10 in 97 bytes gives -80 + 97 =
    // 17. Equal limits give an empty window.
    int windowLen = end - start < 0 ? end - start + (int)ring.size() : end - start;
    try
    {
      for (int op = 0; op < 40; op++)
      {
        char tmp[64];
        switch (next() % 4)
        {
          case 0: r.beginBlock(); break;
          case 1: r.endBlock(); break;
          case 2: r.read(tmp, next() % 8); break;
          // Moves by -4 to 4, so both ends of the window get crossed.
          default: r.seekrel((int)(next() % 9) - 4); break;
        }
        ASSERT_GE(r.tell(), 0);
        ASSERT_LE(r.tell(), windowLen);
      }
    }
    catch (const IGenLoad::LoadException &e)
    {
      errors++;
      EXPECT_EQ(e.code(), 2);
      EXPECT_GE(e.fileOffset, 0);
      EXPECT_LE(e.fileOffset, windowLen);
    }
  }
  // Guards against a run in which the random operations never reached an error path.
  EXPECT_GT(errors, 0);
}

// The writer alone over a caller's buffer: positions are relative to the window start across the wrap.
TEST(SimpleBlockSave, TellAndSeekAreRelativeToTheWindow)
{
  unsigned char ring[16] = {};
  SimpleBlockSave w;
  w.setCircularBuffer(ring, 16);
  // All 10 bytes, 4 at the end and 6 at the start, can be written: the 8-byte gap is kept by the
  // pipe, not by this class.
  w.setLimits(12, 6); // wraps: 10 bytes
  EXPECT_EQ(w.tell(), 0);
  w.write("0123456789", 10);
  EXPECT_EQ(w.tell(), 10);
  EXPECT_EQ(memcmp(ring + 12, "0123", 4), 0);
  EXPECT_EQ(memcmp(ring, "456789", 6), 0);
  // Offset 5 from index 12 is 17, which wraps to ring index 1.
  w.seekto(5);
  w.write("X", 1);
  EXPECT_EQ(ring[1], 'X');
  EXPECT_EQ(w.tell(), 6);
  // After the seek and one byte, 4 of the 10 bytes remain.
  EXPECT_EQ(thrown_desc<IGenSave::SaveException>([&] { w.write("abcde", 5); }), "cant write full packet");
  // Bytes written outside a block do not count as a message.
  EXPECT_EQ(w.getMsgCount(), 0);
}
