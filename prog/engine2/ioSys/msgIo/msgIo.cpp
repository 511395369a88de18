/*
 * Passes length-prefixed messages from one writing thread to one reading thread through a shared
 * circular buffer. startWrite lends the writer a window of free space, and endWrite publishes it
 * by advancing writeIdx and msgAvail. startRead lends the reader all that is published at that
 * moment, and endRead gives the space back by advancing readIdx. The lock guards only these
 * indices and counts; the bytes are copied outside it, which works because the two windows do not
 * overlap.
 */
#include <ioSys/msgIo.h>
#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>

#include <string.h>

// Index arithmetic shared by both sides of a circular window.
static inline int window_len(int start, int end, int size)
{
  int l = end - start;
  // With size 100, a window from 90 to 10 gives -80 + 100 = 20 bytes. Equal indices give 0, so a
  // window can never span the whole ring.
  return l < 0 ? l + size : l;
}
static inline int rel_pos(int cur, int start, int size) { return cur < start ? cur - start + size : cur - start; }
static inline int abs_idx(int start, int pos, int size)
{
  int i = start + pos;
  return (size > 0 && i >= size) ? i - size : i;
}

static void copy_to_ring(unsigned char *ring, int size, int at, const void *src, int n)
{
  // With size 100, 12 bytes written at 95 split into 5 at the tail and 7 at the start of the ring.
  int first = size - at < n ? size - at : n;
  memcpy(ring + at, src, first);
  if (n > first)
    memcpy(ring, (const char *)src + first, n - first);
}
static void copy_from_ring(const unsigned char *ring, int size, int at, void *dst, int n)
{
  int first = size - at < n ? size - at : n;
  memcpy(dst, ring + at, first);
  if (n > first)
    memcpy((char *)dst + first, ring, n - first);
}

// --- SimpleBlockSave ---

void SimpleBlockSave::setCircularBuffer(void *b, int size)
{
  buf = (unsigned char *)b;
  bufSize = size;
}

void SimpleBlockSave::setLimits(int start, int end)
{
  wStart = start;
  wEnd = end;
  cur = start;
  wLen = window_len(start, end, bufSize);
  msgCount = 0;
}

int SimpleBlockSave::tell() { return rel_pos(cur, wStart, bufSize); }

void SimpleBlockSave::write(const void *ptr, int size)
{
  int pos = tell();
  if (size < 0 || pos + size > wLen)
    throw SaveException("cant write full packet", pos);
  if (!size)
    return;
  // The limit was checked before this copy, so a refused write leaves the ring and the cursor
  // unchanged.
  copy_to_ring(buf, bufSize, cur, ptr, size);
  cur += size;
  if (cur >= bufSize)
    cur -= bufSize;
}

void SimpleBlockSave::seekto(int pos)
{
  if (pos < 0 || pos > wLen)
    throw SaveException("seek out of range", tell());
  cur = abs_idx(wStart, pos, bufSize);
}

void SimpleBlockSave::seektoend(int) { throw SaveException("seek to end not supported", tell()); }

void SimpleBlockSave::beginBlock()
{
  if (blkUsed >= MAX_BLOCKS)
    throw SaveException("too much nested blocks", tell());
  static const unsigned char zero[2] = {0, 0};
  write(zero, 2);
  // The offset is taken after the two placeholder bytes, so it marks the payload start and
  // endBlock finds the length field 2 bytes before it.
  blkOfs[blkUsed++] = tell();
}

void SimpleBlockSave::endBlock(unsigned block_flags)
{
  VES_ASSERTF(block_flags == 0, "block_flags=%08X", block_flags);
  if (blkUsed <= 0)
    throw SaveException("block not begun", tell());
  int o = tell();
  // clang-format off: the condition's text is what the failure reports
  VES_ASSERTF(o >= blkOfs[blkUsed-1] && !((o-blkOfs[blkUsed-1]) & 0xFFFF0000), "o=%08X blkOfs[]=%08X len=%08X", o,
    blkOfs[blkUsed - 1], o - blkOfs[blkUsed - 1]);
  // clang-format on
  int l = o - blkOfs[blkUsed - 1];
  // Low byte first, as beginBlock of the loader expects: a payload of 300 bytes is stored as 2C
  // 01.
  unsigned char hdr[2] = {(unsigned char)(l & 0xFF), (unsigned char)((l >> 8) & 0xFF)};
  seekto(blkOfs[blkUsed - 1] - 2);
  write(hdr, 2);
  seekto(o);
  // Only closing the outermost block completes a message; nested blocks are part of it.
  if (--blkUsed == 0)
    msgCount++;
}

// --- SimpleBlockLoad ---

void SimpleBlockLoad::setCircularBuffer(const void *b, int size)
{
  buf = (const unsigned char *)b;
  bufSize = size;
}

void SimpleBlockLoad::setLimits(int start, int end)
{
  wStart = start;
  wEnd = end;
  cur = start;
  wLen = window_len(start, end, bufSize);
}

int SimpleBlockLoad::tell() { return rel_pos(cur, wStart, bufSize); }

int SimpleBlockLoad::tryRead(void *ptr, int size)
{
  int n = wLen - tell();
  if (size < n)
    n = size;
  // Also covers a negative size, which read then reports as an error because 0 differs from it.
  if (n <= 0)
    return 0;
  copy_from_ring(buf, bufSize, cur, ptr, n);
  cur += n;
  if (cur >= bufSize)
    cur -= bufSize;
  return n;
}

void SimpleBlockLoad::read(void *ptr, int size)
{
  if (tryRead(ptr, size) != size)
    throw LoadException("read error", tell());
}

void SimpleBlockLoad::seekto(int pos)
{
  if (pos < 0 || pos > wLen)
    throw LoadException("seek out of range", tell());
  cur = abs_idx(wStart, pos, bufSize);
}

void SimpleBlockLoad::seekrel(int delta) { seekto(tell() + delta); }

int SimpleBlockLoad::beginBlock(unsigned *block_flags)
{
  if (blkUsed >= MAX_BLOCKS)
    throw LoadException("too much nested blocks", tell());
  unsigned char hdr[2];
  read(hdr, 2);
  if (block_flags)
    *block_flags = 0;
  int l = hdr[0] | (hdr[1] << 8);
  blkOfs[blkUsed] = tell();
  blkLen[blkUsed] = l;
  blkUsed++;
  return l;
}

void SimpleBlockLoad::endBlock()
{
  if (blkUsed <= 0)
    throw LoadException("endBlock without beginBlock", tell());
  // Skips whatever was left unread. The seek comes before the decrement, so if the length leads
  // outside the window the block stays open and endRead finds it again.
  seekto(blkOfs[blkUsed - 1] + blkLen[blkUsed - 1]);
  blkUsed--;
}

int SimpleBlockLoad::getBlockLength()
{
  if (blkUsed <= 0)
    throw LoadException("block not begun", tell());
  return blkLen[blkUsed - 1];
}

int SimpleBlockLoad::getBlockRest()
{
  if (blkUsed <= 0)
    throw LoadException("block not begun", tell());
  return blkOfs[blkUsed - 1] + blkLen[blkUsed - 1] - tell();
}

// --- ThreadSafeMsgIo ---

ThreadSafeMsgIo::ThreadSafeMsgIo(int size) : cc("msgio")
{
  bufSize = size > 0 ? size : 0;
  buf = bufSize ? (unsigned char *)midmem->alloc(bufSize) : nullptr;
  cwr.setCircularBuffer(buf, bufSize);
  crd.setCircularBuffer(buf, bufSize);
}

ThreadSafeMsgIo::~ThreadSafeMsgIo()
{
  if (buf)
    midmem->free(buf);
  buf = nullptr;
}

IGenSave *ThreadSafeMsgIo::startWrite()
{
  // Only the writing thread changes these, so the test needs no lock.
  if (cwr.wEnd != writeIdx)
    return nullptr;

  // The lock is needed for readIdx, which the reading thread moves in endRead.
  WinAutoLock lock(cc);
  // Starts as an empty window. The real end stays WRITE_GAP bytes behind readIdx, since a
  // completely full ring would have equal indices and look empty to the reader.
  int end = writeIdx;
  // A buffer not larger than the gap has no room at all (and would make the modulo below negative).
  if (bufSize > WRITE_GAP)
    end = (bufSize + readIdx - WRITE_GAP) % bufSize;
  cwr.wStart = cwr.cur = writeIdx;
  cwr.wEnd = end;
  cwr.wLen = window_len(writeIdx, end, bufSize);
  cwr.msgCount = 0;
  return &cwr;
}

void ThreadSafeMsgIo::endWrite()
{
  // Blocks left open are closed here, so an unfinished message is still published with a valid
  // length.
  while (cwr.blkUsed > 0)
    cwr.endBlock(0);

  // Without a completed block nothing is published: writeIdx stays put and the next write reuses
  // the space.
  if (cwr.msgCount > 0)
  {
    WinAutoLock lock(cc);
    msgAvail += cwr.msgCount;
    // Changed under the same lock as msgAvail, so the reader never sees a count without its bytes.
    // With bufSize 100, writeIdx 95 and 12 bytes written, the new index is 7.
    writeIdx = bufSize ? (writeIdx + cwr.tell()) % bufSize : 0;
  }

  cwr.wLen = 0;
  cwr.msgCount = 0;
  // Making wEnd equal to writeIdx is what lets the next startWrite through.
  cwr.wStart = cwr.wEnd = cwr.cur = writeIdx;
}

IGenLoad *ThreadSafeMsgIo::startRead(int &msg_count)
{
  // Only the reading thread changes this, so the test needs no lock.
  if (msgInReading != 0)
    return nullptr;

  WinAutoLock lock(cc);
  msg_count = msgAvail;
  if (msg_count <= 0)
    return nullptr;
  msgInReading = msg_count;
  crd.blkUsed = 0;
  // The window is a snapshot: messages published after this wait for the next startRead.
  crd.setLimits(readIdx, writeIdx);
  return &crd;
}

void ThreadSafeMsgIo::endRead()
{
  const char *err = nullptr;
  int errPos = 0;
  if (crd.blkUsed < 0)
  {
    err = "endBlock without beginBlock";
    errPos = crd.tell();
  }
  else if (crd.blkUsed > 0)
  {
    // Checks each block still open, innermost first, as if endBlock had been called for it.
    for (int i = crd.blkUsed - 1; i >= 0; i--)
    {
      int e = crd.blkOfs[i] + crd.blkLen[i];
      if (e < 0 || e > crd.wLen)
      {
        err = "seek out of range";
        errPos = crd.tell();
        break;
      }
    }
    if (!err)
      crd.cur = abs_idx(crd.wStart, crd.blkOfs[0] + crd.blkLen[0], bufSize);
  }
  crd.blkUsed = 0;

  // The batch is released even when a block end was bad, so that one malformed message cannot stall the pipe.
  {
    WinAutoLock lock(cc);
    msgAvail -= msgInReading;
    msgInReading = 0;
    // Uses the window end and not the cursor, so messages the reader did not consume are dropped
    // with the batch, while later ones remain.
    readIdx = crd.wEnd;
  }
  crd.wLen = 0;
  crd.wStart = crd.wEnd = crd.cur = readIdx;

  // Thrown only after the indices are reset, so the next startRead works normally.
  if (err)
    throw IGenLoad::LoadException(err, errPos);
}
