/*
 * Writes and reads nested, length-prefixed blocks on top of a stream's own read, write, tell and
 * seek, and copies bulk data between streams and files. On saving, a four-byte word is reserved
 * first and filled in when the block ends, so the stream must be able to seek back. On loading,
 * the same word tells where the block ends. Open blocks sit on the blocks stack, so they close in
 * reverse order of opening.
 */
#include <ioSys/genIo.h>
#include <osApiWrappers/vestaFiles.h>
#include <kernel/vestaAssert.h>

#include <limits.h>
#include <string.h>

// Byte-wise storing keeps block words little-endian on any host: 0x8000000A becomes 0A 00 00 80.
static inline void put_le32(unsigned char *p, uint32_t v)
{
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
static inline uint32_t get_le32(const unsigned char *p)
{
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void IBaseSave::beginBlock()
{
  static const unsigned char zero[4] = {0, 0, 0, 0};
  write(zero, 4);
  // The position after the placeholder is kept, so the length excludes the word itself and
  // endBlock finds the word at b - 4.
  blocks.push_back(tell());
}

void IBaseSave::endBlock(unsigned block_flags)
{
  VES_ASSERTF(block_flags <= 0x3, "block_flags=%08X", block_flags);
  if (blocks.empty())
    throw SaveException("block not begun", tell());

  int o = tell();
  int32_t b = blocks.back();
  seekto(b - 4);
  int l = o - b;
  VES_ASSERTF(l>=0 && !(l & 0xC0000000), "o=%08X b.ofs=%08X l=%08X", o, b, l);
  unsigned char word[4];
  // Length takes the low 30 bits and flags the top two: 10 bytes with flags 2 give 0x8000000A.
  put_le32(word, (uint32_t(l) & 0x3FFFFFFFu) | ((block_flags & 0x3u) << 30));
  write(word, 4);
  // Return to the end, or the next write would overwrite the block's contents.
  seekto(o);
  blocks.pop_back();
}

int IBaseLoad::beginBlock(unsigned *block_flags)
{
  unsigned char word[4];
  read(word, 4);
  uint32_t w = get_le32(word);
  if (block_flags)
    *block_flags = w >> 30;
  Block b;
  b.len = int32_t(w & 0x3FFFFFFFu);
  b.ofs = tell();
  blocks.push_back(b);
  return b.len;
}

// Skips whatever the caller left unread: a block at offset 4 with length 10 ends at 14, wherever
// the cursor is.
void IBaseLoad::endBlock()
{
  if (blocks.empty())
    throw LoadException("endBlock without beginBlock", tell());
  const Block &b = blocks.back();
  // a block word read near the 2 GiB limit may end past any int position: refuse, don't wrap
  int64_t end = int64_t(b.ofs) + b.len;
  if (end > INT_MAX)
    throw LoadException("seek error", tell());
  seekto(int(end));
  blocks.pop_back();
}

int IBaseLoad::getBlockLength()
{
  if (blocks.empty())
    throw LoadException("block not begun", tell());
  return blocks.back().len;
}

// The result is negative once reading has gone past the end of the block.
int IBaseLoad::getBlockRest()
{
  if (blocks.empty())
    throw LoadException("block not begun", tell());
  int64_t rest = int64_t(blocks.back().ofs) + blocks.back().len - tell();
  return rest > INT_MAX ? INT_MAX : (rest < INT_MIN ? INT_MIN : int(rest));
}

// Keeps calling tryRead, since one call may deliver only part of the data. Bytes read before a
// failure stay consumed.
bool IGenLoad::readExact(void *ptr, int size)
{
  int rd = 0;
  if (size > 0)
  {
    rd = tryRead(ptr, size);
    while (rd > 0 && rd < size)
    {
      int n = tryRead((char *)ptr + rd, size - rd);
      if (n <= 0)
        break;
      rd += n;
    }
    if (rd < 0)
      rd = 0;
  }
  VES_ASSERTF(rd == size, "%s: readExact(%p,%d)=%d", getTargetName(), ptr, size, rd);
  return rd == size;
}

static constexpr int COPY_CHUNK = 32768;

void write_zeros(IGenSave &cwr, int size)
{
  if (size <= 0)
    return;
  char zeros[COPY_CHUNK];
  memset(zeros, 0, sizeof(zeros));
  // The strict comparison leaves 1 to COPY_CHUNK bytes for the last write: 65536 becomes two equal
  // writes, with no empty one after them.
  for (; size > COPY_CHUNK; size -= COPY_CHUNK)
    cwr.write(zeros, COPY_CHUNK);
  cwr.write(zeros, size);
}

void copy_stream_to_stream(IGenLoad &crd, IGenSave &cwr, int size)
{
  char buf[COPY_CHUNK];
  while (size > 0)
  {
    int n = size < COPY_CHUNK ? size : COPY_CHUNK;
    crd.read(buf, n);
    cwr.write(buf, n);
    size -= n;
  }
}

void copy_file_to_stream(file_ptr_t fp, IGenSave &cwr, int64_t size)
{
  char buf[COPY_CHUNK];
  int64_t done = 0;
  while (size > 0)
  {
    // Compared as 64-bit before narrowing, so sizes above 2 GiB work.
    int n = size < COPY_CHUNK ? int(size) : COPY_CHUNK;
    int rd = vf_read(fp, buf, n);
    if (rd > 0)
      cwr.write(buf, rd);
    if (rd != n)
      // the file ended (or failed) early: never pad the copy with stale buffer bytes
      throw IGenLoad::LoadException("read error", int(done + (rd > 0 ? rd : 0)));
    done += n;
    size -= n;
  }
}

void copy_file_to_stream(file_ptr_t fp, IGenSave &cwr) { copy_file_to_stream(fp, cwr, vf_length(fp)); }

void copy_file_to_stream(const char *fname, IGenSave &cwr)
{
  file_ptr_t fp = vf_open(fname, VF_READ);
  if (!fp)
    throw IGenSave::SaveException("file not found", 0);
  try
  {
    copy_file_to_stream(fp, cwr, vf_length(fp));
  }
  catch (...)
  {
    vf_close(fp);
    throw;
  }
  vf_close(fp);
}
