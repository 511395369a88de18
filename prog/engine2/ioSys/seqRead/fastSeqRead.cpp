/*
 * Streams a file through a fixed set of buffers that asynchronous reads fill ahead of the reader.
 * placeRequests() collects finished reads, frees old buffers and starts new reads at readPos,
 * while tryRead() copies from finished buffers at file.pos and waits when the data is still on its
 * way. Two bit masks hold the state of a buffer: its bit is in pendMask while its read runs, in
 * doneMask once its data can be copied, and in neither when it is free. A file must be assigned
 * before reading, and between two resets the work must stay on one thread.
 */
#include <ioSys/seqRead.h>
#include <osApiWrappers/asyncRead.h>
#include <osApiWrappers/vestaFiles.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <memory/vestaMem.h>

#include <string.h>

static constexpr int LOG_TAG = vesta_log_tag("nEvt");
static constexpr int RANGE_ALIGN = 32768;

#define SEQ_LOG(...) logmessage_ctx(LOG_TAG, __VA_ARGS__)

static inline int round_down(int v, int a) { return v / a * a; }
// The sum is taken in 64 bits, so adding a - 1 to a large v cannot overflow; round_up(40000,
// 32768) gives 65536.
static inline int round_up(int v, int a) { return (int)(((int64_t)v + a - 1) / a * a); }

FastSeqReader::FastSeqReader()
{
  for (int i = 0; i < BUF_CNT; i++)
  {
    buf[i].sa = buf[i].ea = 0;
    buf[i].mask = (uint16_t)(1 << i);
    buf[i].data = bufBlocks[i] = (char *)tmpmem->alloc(BUF_SZ);
    buf[i].handle = (int16_t)vfa_alloc_asyncdata();
    VES_ASSERT(buf[i].handle>=0 && "FastSeqReader ran out of async handles?");
  }
}

FastSeqReader::~FastSeqReader()
{
  closeData();
  if (targetName)
    strmem->free(targetName);
  targetName = nullptr;
}

// Blocks until no read is in flight, because a running read still writes into its buffer. Results
// are thrown away, and curThreadId goes back to -1 so that another thread may take over
// afterwards.
void FastSeqReader::waitPendingAndReset()
{
  while (pendMask)
  {
    for (int i = 0; i < BUF_CNT; i++)
    {
      int n = 0;
      if ((pendMask & buf[i].mask) && vfa_check_complete(buf[i].handle, &n))
        pendMask &= ~buf[i].mask;
    }
    if (pendMask)
      sleep_msec(1);
  }
  doneMask = 0;
  readPos = 0;
  releaseMark = 0;
  cBuf = nullptr;
  file.pos = 0;
  curThreadId = -1;
}

void FastSeqReader::reset() { waitPendingAndReset(); }

// Leaves the reader without buffers, which turns placeRequests() into a no-op. The file handle is
// only forgotten here, not closed. A second call finds null blocks and frees nothing.
void FastSeqReader::closeData()
{
  waitPendingAndReset();
  for (int i = 0; i < BUF_CNT; i++)
  {
    if (bufBlocks[i])
      tmpmem->free(bufBlocks[i]);
    if (buf[i].handle >= 0 && buf[i].data)
      vfa_free_asyncdata(buf[i].handle);
    bufBlocks[i] = nullptr;
    memset(&buf[i], 0, sizeof(buf[i]));
    buf[i].handle = -1;
  }
  chunkSize = 0;
  file.size = 0;
  file.handle = 0;
}

void FastSeqReader::assignFile(int handle, const char *name, int size, int min_chunk_size, int max_back_seek)
{
  VES_ASSERT(max_back_seek>=0);
  if (max_back_seek < 0)
    max_back_seek = 0;
  waitPendingAndReset();
  file.handle = handle;
  file.size = size;
  maxBackSeek = max_back_seek;
  VES_ASSERT(min_chunk_size);
  // Kept at 1 or more, since round_up() divides by it.
  chunkSize = min_chunk_size > 0 ? min_chunk_size : 1;
  // Compares pointers, not text: if the caller passes targetName itself back, freeing it first
  // would leave str_dup() reading freed memory.
  if (name != targetName)
  {
    if (targetName)
      strmem->free(targetName);
    targetName = (name && *name) ? str_dup(name, strmem) : nullptr;
  }
}

// The first caller after a reset becomes the owning thread; the masks and positions have no lock,
// so calls from another thread are reported.
void FastSeqReader::checkThreadSanity()
{
  int64_t cur_thread = (int64_t)get_current_thread_id();
  if (curThreadId == -1)
  {
    curThreadId = cur_thread;
    return;
  }
  if (curThreadId != cur_thread)
  {
    SEQ_LOG("checkThreadSanity failed (%d and %d) for %s, file.pos=%d", curThreadId, cur_thread, getTargetName(), file.pos);
    VES_ASSERTF(curThreadId == cur_thread, "checkThreadSanity failed (%d and %d) for %s, file.pos=%d", curThreadId, cur_thread,
      getTargetName(), file.pos);
  }
}

const FastSeqReader::Range *FastSeqReader::rangeAt(int pos) const
{
  for (const Range &r : ranges)
    if (r.start <= pos && pos < r.end)
      return &r;
  return nullptr;
}

// Counts reads in flight too, so true means the data is here or expected, not that it can be
// copied yet.
bool FastSeqReader::coveredBySomeBuffer(int pos) const
{
  for (int i = 0; i < BUF_CNT; i++)
    if (((pendMask | doneMask) & buf[i].mask) && buf[i].sa <= pos && pos < buf[i].ea)
      return true;
  return false;
}

void FastSeqReader::placeRequests()
{
  checkThreadSanity();
  if (!buf[0].data)
    return; // closed: nothing to read into

  // Collect finished reads.
  for (int i = 0; i < BUF_CNT; i++)
  {
    if (!(pendMask & buf[i].mask))
      continue;
    int sz = 0;
    if (!vfa_check_complete(buf[i].handle, &sz))
      continue;
    // Cleared before the throw below, so a failed buffer counts as free and nobody waits for it.
    pendMask &= ~buf[i].mask;
    if (sz < 0)
      throw LoadException("async read failed", buf[i].sa);
    VES_ASSERT(sz);
    doneMask |= buf[i].mask;
    // Until now ea was the requested end; from here it marks the bytes that really arrived.
    buf[i].ea = buf[i].sa + sz;
  }

  // Release buffers that fell out of the back-seek window.
  if (maxBackSeek > 0 && doneMask && file.pos >= maxBackSeek && file.pos > releaseMark + (BUF_SZ - 2))
  {
    // The loop may pull this mark back to the start of a read still in flight, so that the next
    // sweep comes sooner.
    releaseMark = file.pos;
    for (int i = 0; i < BUF_CNT; i++)
      if ((doneMask & buf[i].mask) && file.pos >= maxBackSeek + buf[i].ea)
        releaseBuf(&buf[i]);
      else if ((pendMask & buf[i].mask) && buf[i].sa < file.pos)
        releaseMark = buf[i].sa;
  }

  // Start reads into free buffers.
  int freeMask = ((1 << BUF_CNT) - 1) & ~(pendMask | doneMask);
  if (!freeMask || readPos >= file.size)
    return;
  for (int i = 0; i < BUF_CNT; i++)
  {
    if (!(freeMask & buf[i].mask))
      continue;
    int rs = readPos, re = 0;
    bool stop = false;
    // Looks for the next stretch [rs, re) worth reading, stepping by BUF_SZ until a window
    // overlaps a declared range. Without ranges the first window is taken.
    for (;;)
    {
      int h = rs + BUF_SZ;
      // The last read is rounded up to a whole chunk: a size of 100000 with chunkSize 4096 gives
      // 102400. readPos then lies past the file size, which ends the planning.
      if (h > file.size)
        h = round_up(file.size, chunkSize);
      if (ranges.empty())
      {
        re = h;
        readPos = h;
        break;
      }
      const Range *hit = nullptr;
      for (const Range &r : ranges)
        if (r.start < h && r.end > rs)
        {
          hit = &r;
          break;
        }
      if (hit)
      {
        // The range is widened to RANGE_ALIGN borders, then cut to the window: 40000..50000
        // becomes 32768..65536. rs never moves back, so nothing before readPos is requested again.
        int s = round_down(hit->start, RANGE_ALIGN), e = round_up(hit->end, RANGE_ALIGN);
        rs = rs > s ? rs : s;
        re = h < e ? h : e;
        readPos = re;
        break;
      }
      if (h >= file.size)
      {
        readPos = h;
        stop = true;
        break;
      }
      // Only the last range is checked, so the ranges must be in ascending order.
      if (ranges[ranges.size() - 1].end <= h)
      {
        readPos = file.size;
        stop = true;
        break;
      }
      rs = h;
    }
    if (stop)
      return;

    buf[i].sa = rs;
    buf[i].ea = re;
    VES_ASSERT(buf[i].ea-buf[i].sa);
    // cBuf must not go on pointing at a buffer that is about to be overwritten.
    if (cBuf == &buf[i])
    {
      SEQ_LOG("reset cBuf==buf[%d]", i);
      cBuf = nullptr;
    }
    bool started = buf[i].ea > buf[i].sa;
    if (started)
    {
      started = vfa_read_async(file.handle, buf[i].handle, buf[i].sa, buf[i].data, buf[i].ea - buf[i].sa);
      if (!started && vesta_assert_failed(true, __FILE__, __LINE__, __func__,
                        "vfa_read_async(file.handle, buf[i].handle, buf[i].sa, buf[i].data, buf[i].ea-buf[i].sa)", nullptr))
        VES_DEBUG_BREAK();
    }
    // If the read did not start, the buffer stays free but readPos has already moved on, so this
    // stretch is not retried and tryRead() comes back short there.
    if (started)
      pendMask |= buf[i].mask;
    if (readPos >= file.size)
      return;
  }
}

// Returns as soon as one buffer of the mask is finished, not all of them.
void FastSeqReader::waitForDone(int mask)
{
  while (!(doneMask & mask))
  {
    placeRequests();
    if (!(pendMask & mask) && !(doneMask & mask))
      return; // nothing in flight for these buffers: waiting would never end
    sleep_msec(0);
  }
}

// Each pass may start further reads, so this ends when the buffers are full or the plan has
// nothing left to request.
void FastSeqReader::waitForBuffersFull()
{
  placeRequests();
  while (pendMask)
  {
    sleep_msec(1);
    placeRequests();
  }
}

// The caller must make sure that the n bytes from file.pos on lie inside the buffer. dst and
// file.pos advance together, so a request can go on in the next buffer.
int FastSeqReader::copyFrom(Buf *b, char *&dst, int n)
{
  memcpy(dst, b->data + (file.pos - b->sa), n);
  dst += n;
  file.pos += n;
  return n;
}

// On a short result the bytes already copied stay consumed: file.pos has moved past them.
void FastSeqReader::read(void *ptr, int size)
{
  if (tryRead(ptr, size) != size)
    throw LoadException("read error", file.pos);
}

int FastSeqReader::tryRead(void *ptr, int size)
{
  checkThreadSanity();
  if (size > file.size - file.pos)
    size = file.size - file.pos;
  if (size <= 0)
    return 0;
  // A request that starts inside a range is cut at its end: at 49000 in 40000..50000, asking for
  // 4000 bytes gives 1000.
  if (!ranges.empty())
    if (const Range *r = rangeAt(file.pos))
      if (size > r->end - file.pos)
        size = r->end - file.pos;

  char *dst = (char *)ptr;
  int left = size, done = 0;
  const int allMask = (1 << BUF_CNT) - 1;

  if (cBuf)
  {
    VES_ASSERT(!(pendMask & cBuf->mask) && (doneMask & cBuf->mask));
    if (cBuf->sa <= file.pos && cBuf->ea >= file.pos + left)
    {
      copyFrom(cBuf, dst, left);
      if ((pendMask | doneMask) != allMask)
        placeRequests();
      return size;
    }
    if (cBuf->sa <= file.pos && file.pos < cBuf->ea)
    {
      // With ea 65536, file.pos 65000 and 1000 bytes wanted, 536 come from here and 464 are left
      // to the loop below.
      int n = cBuf->ea - file.pos;
      done += copyFrom(cBuf, dst, n);
      left -= n;
      if (maxBackSeek == 0)
        releaseBuf(cBuf);
    }
    cBuf = nullptr;
    placeRequests();
  }

  while (left > 0)
  {
    if (cBuf && file.pos >= cBuf->ea)
    {
      SEQ_LOG("reset cBuf due to file.pos %d cBuf->sa=%d cBuf->ea=%d i=%d", file.pos, cBuf->sa, cBuf->ea, (int)(cBuf - buf));
      cBuf = nullptr;
    }
    if (!cBuf)
      for (int i = 0; i < BUF_CNT; i++)
        if ((doneMask & buf[i].mask) && buf[i].sa <= file.pos && file.pos < buf[i].ea)
        {
          cBuf = &buf[i];
          break;
        }

    if (cBuf)
    {
      if (cBuf < buf || cBuf >= buf + BUF_CNT || !cBuf->data || ((uintptr_t)cBuf->data >> 48) == 0xAAAA)
      {
        SEQ_LOG("cBuf=%p [%d] cBuf->data=%p file.pos=%d sz=%d doneMask=0x%x pendMask=0x%x %s", (void *)cBuf,
          (int)(cBuf - buf), (void *)cBuf->data, file.pos, left, doneMask, pendMask, getTargetName());
        return done;
      }
      if (cBuf->ea >= file.pos + left)
      {
        done += copyFrom(cBuf, dst, left);
        placeRequests();
        return done;
      }
      int n = cBuf->ea - file.pos;
      if (file.pos < cBuf->sa || cBuf->ea - cBuf->sa > BUF_SZ)
      {
        SEQ_LOG("file.pos=%d sz=%d size=%d cBuf->sa=%d cBuf->ea=%d BUF_SZ=%d i=%d doneMask=0x%x pendMask=0x%x %s", file.pos, n,
          left, cBuf->sa, cBuf->ea, BUF_SZ, (int)(cBuf - buf), doneMask, pendMask, getTargetName());
        return done;
      }
      done += copyFrom(cBuf, dst, n);
      left -= n;
      if (maxBackSeek == 0)
        releaseBuf(cBuf);
      cBuf = nullptr;
      continue;
    }

    // Wait for the read in flight that holds the position.
    int waitIdx = -1;
    for (int i = 0; i < BUF_CNT; i++)
      if ((pendMask & buf[i].mask) && buf[i].sa <= file.pos && file.pos < buf[i].ea)
      {
        waitIdx = i;
        break;
      }
    if (waitIdx >= 0)
    {
      Buf &w = buf[waitIdx];
      while (!(doneMask & w.mask) && (pendMask & w.mask))
      {
        placeRequests();
        if (!(doneMask & w.mask))
          sleep_msec(0);
      }
      // A short read may have pulled ea back to file.pos or before it, so the position is tested
      // again after the wait.
      if ((doneMask & w.mask) && w.sa <= file.pos && file.pos < w.ea)
        cBuf = &w;
      else
        SEQ_LOG("wait done mismatch: file.pos=%d file.size=%d buf[%d].sa=%d buf[%d].ea=%d %s", file.pos, file.size, waitIdx, w.sa,
          waitIdx, w.ea, getTargetName());
      // readPos is already past this position, so no later request would bring it.
      if (!cBuf && !coveredBySomeBuffer(file.pos) && file.pos < readPos)
        return done;
      continue;
    }

    placeRequests();
    if (coveredBySomeBuffer(file.pos))
      continue;
    if (file.pos < readPos || readPos >= file.size)
      return done; // the plan skipped this position (outside the declared ranges, or a failed read)
    // Nothing holds the position and nothing can be requested while stale buffers fill the table:
    // drop those that lie behind the back-seek window.
    if ((pendMask | doneMask) == allMask)
    {
      bool dropped = false;
      for (int i = 0; i < BUF_CNT; i++)
        if ((doneMask & buf[i].mask) && buf[i].ea + maxBackSeek <= file.pos)
        {
          releaseBuf(&buf[i]);
          dropped = true;
        }
      if (dropped)
        continue;
      // No buffer could be dropped and no read is running, so waiting would change nothing.
      if (!pendMask)
        return done;
    }
    sleep_msec(0);
  }
  return done;
}

// pos may equal the file size. Going back further than maxBackSeek is fatal, since that data may
// already be released.
void FastSeqReader::seekto(int pos)
{
  if (pos < 0 || pos > file.size)
    throw LoadException("seek out of range", file.pos);
  if (pos < file.pos)
  {
    if (pos + maxBackSeek < file.pos)
      VES_FATAL("too long back seek: pos=%d, relseek=%d, maxBackSeek=%d, src=%s", file.pos, pos - file.pos, maxBackSeek,
        getTargetName());
    if (cBuf && cBuf->sa > pos)
      cBuf = nullptr;
    else if (cBuf && cBuf->ea <= pos)
    {
      if (maxBackSeek == 0)
        releaseBuf(cBuf);
      cBuf = nullptr;
    }
  }
  else if (cBuf && cBuf->ea <= pos)
  {
    if (maxBackSeek == 0)
      releaseBuf(cBuf);
    cBuf = nullptr;
  }

  file.pos = pos;
  // Close enough to the planned reads: read-ahead goes on from readPos without a jump.
  if (pos < readPos + maxBackSeek)
    return;
  // Skips the gap but keeps the back-seek window readable: with maxBackSeek 0, a seek to 100000
  // restarts reading at 98304.
  int np = round_down(pos - maxBackSeek, RANGE_ALIGN);
  if (np > readPos)
    readPos = np;
  placeRequests();
}

bool FastSeqReadCB::open(const char *name, int max_back_seek, const char *)
{
  close();
  VES_ASSERT(max_back_seek <= 5*BUF_SZ);
  const char *path = vf_get_real_name(name);
  if (!path)
    return false;
  int h = vfa_open_for_read(path);
  if (!h)
    return false;
  int len = vfa_file_length(h);
  // An empty file is refused as well, and the handle is closed because assignFile() has not taken
  // it over yet.
  if (len <= 0)
  {
    vfa_close(h);
    return false;
  }
  assignFile(h, name, len, vfa_chunk_size(path), max_back_seek);
  return true;
}

void FastSeqReadCB::close()
{
  // Reads in flight still use the handle, so they must end before it is closed. The buffers stay
  // allocated for the next open().
  waitPendingAndReset();
  if (file.handle)
    vfa_close(file.handle);
  file.handle = 0;
}
