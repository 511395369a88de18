#include <ioSys/zlibIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include "zlibInline.h"
#include "forwardOnlyLoad.h"

#include <new>
#include <string.h>

void (*ves_on_zlib_error_cb)(const char *source_name, int code) = nullptr;

static_assert(sizeof(z_stream) <= 112 && alignof(z_stream) <= 8, "opaque zlib state storage is too small");

static inline z_stream &zs(unsigned char *p) { return *reinterpret_cast<z_stream *>(p); }
static const char *safe_name(const char *s) { return s ? s : ""; }

enum
{
  STAGE_INIT = 0x10000,
  STAGE_INFLATE = 0x20000,
  STAGE_END = 0x30000,
};

static void report_zlib_error(const char *name, int r, int stage)
{
  if (ves_on_zlib_error_cb)
    ves_on_zlib_error_cb(name, (r & 0xFF) | stage);
}

ZlibLoadCB::~ZlibLoadCB()
{
  try
  {
    close();
  }
  catch (...) // a destructor never throws; ceaseReading already swallows the source's errors
  {
  }
}

void ZlibLoadCB::open(IGenLoad &in_crd, int in_size, bool raw_inflate)
{
  VES_ASSERT(!loadCb && "already opened?");
  VES_ASSERT(in_size>0);
  if (isStarted && !isFinished) // reopened while live: the old inflate state would leak
    endInflate(false);
  loadCb = &in_crd;
  inLeft = in_size;
  rawInflate = raw_inflate;
  isStarted = isFinished = false;
  z_stream &s = zs(strm);
  memset(&s, 0, sizeof(s));
  s.next_in = nullptr;
  s.avail_in = 0;
  s.zalloc = nullptr;
  s.zfree = nullptr;
  s.opaque = nullptr;
}

void ZlibLoadCB::endInflate(bool report)
{
  int r = inflateEnd(&zs(strm));
  if (r != Z_OK && report && fatalErrors)
  {
    report_zlib_error(getTargetName(), r, STAGE_END);
    VES_FATAL("zlib error %d in %s\nsource: '%s'\n", r, "inflateEnd", safe_name(getTargetName()));
  }
}

int ZlibLoadCB::fetchInput(void *stream, void *zstrm)
{
  ZlibLoadCB &zcrd = *(ZlibLoadCB *)stream;
  z_stream &s = *(z_stream *)zstrm;
  int sz = zcrd.inLeft;
  VES_ASSERT_RETURN(sz >= 0, 0);
  if (sz == 0 || !zcrd.loadCb)
    return 0;
  // A source that ends early is a truncated stream, which the decoding attempt reports.
  sz = zcrd.loadCb->tryRead(zcrd.inBuf, sz < IN_BUF_SZ ? sz : IN_BUF_SZ);
  if (sz <= 0)
    return 0;
  s.next_in = zcrd.inBuf;
  s.avail_in = unsigned(sz);
  zcrd.inLeft -= sz;
  return sz;
}

int ZlibLoadCB::tryReadImpl(void *ptr, int size)
{
  if (size <= 0)
    return 0;
  if (isFinished)
    return -1;
  z_stream &s = zs(strm);
  if (!isStarted)
  {
    int r = inflateInit2(&s, rawInflate ? -15 : 15);
    if (r != Z_OK)
    {
      if (!fatalErrors)
        return -1;
      report_zlib_error(getTargetName(), r, STAGE_INIT);
      VES_FATAL("zlib error %d in %s\nsource: '%s'\n", r, "inflateInit", safe_name(getTargetName()));
      return -1;
    }
    isStarted = true;
  }

  s.next_out = (Bytef *)ptr;
  s.avail_out = unsigned(size);
  uLong outBefore = s.total_out;
  int status = Z_OK;
  for (;;)
  {
    // Inflate runs before any refill: it may still owe output (a back-reference, buffered bits)
    // after taking the last packed byte, and only asks for input once it truly needs some.
    int r = inflate(&s, Z_SYNC_FLUSH);
    if (r == Z_STREAM_END)
    {
      status = Z_STREAM_END;
      break;
    }
    if (r != Z_OK && r != Z_BUF_ERROR)
    {
      status = r;
      break;
    }
    if (s.avail_out == 0)
    {
      status = Z_OK;
      break;
    }
    if (s.avail_in != 0)
    {
      if (r == Z_BUF_ERROR) // cannot happen with room on both sides; never spin
      {
        status = r;
        break;
      }
      continue;
    }
    if (fetchInput(this, &s) <= 0)
    {
      // Input ran dry: fine when this attempt decoded anything. Otherwise the packed data ended
      // before the deflate stream did: a cut stream, which must not pass for a clean end.
      if (s.total_out != outBefore)
      {
        status = Z_OK;
        break;
      }
      endInflate(false);
      isFinished = true;
      throw LoadException("ZLIB read error", -1);
    }
  }

  if (status == Z_OK || status == Z_STREAM_END)
  {
    int res = size - int(s.avail_out);
    if (status == Z_STREAM_END && !ceaseReading())
      return -1;
    return res;
  }
  if (!fatalErrors)
    return -1;
  report_zlib_error(getTargetName(), status, STAGE_INFLATE);
  VES_FATAL("zlib error %d (%s) in %s\nsource: '%s'\n", status, s.msg ? s.msg : "", "inflate", safe_name(getTargetName()));
  return -1;
}

int ZlibLoadCB::tryRead(void *ptr, int size)
{
  int rd = tryReadImpl(ptr, size);
  int total = rd;
  char *dst = (char *)ptr;
  while (rd > 0 && total < size)
  {
    rd = tryReadImpl(dst + total, size - total);
    if (rd > 0)
      total += rd;
  }
  return total;
}

void ZlibLoadCB::read(void *ptr, int size)
{
  int r = tryRead(ptr, size);
  if (r != size)
  {
    if (isStarted && !isFinished) // the inflate state would otherwise never be released
      endInflate(false);
    isFinished = true;
    throw LoadException("ZLIB read error", -1);
  }
}

void ZlibLoadCB::seekrel(int ofs)
{
  if (!skip_by_reading(*this, ofs))
    issueFatal();
}

bool ZlibLoadCB::ceaseReading()
{
  if (isFinished || !isStarted)
    return true;
  z_stream &s = zs(strm);
  bool skipped = true;
  // A source that cannot skip the rest of the packed data (it is shorter than declared) just stops.
  if (loadCb)
    try
    {
      skipRest();
    }
    catch (const IGenLoad::LoadException &)
    {
      skipped = false;
    }
  int r = inflateEnd(&s);
  if (r != Z_OK && fatalErrors)
  {
    report_zlib_error(getTargetName(), r, STAGE_END);
    VES_FATAL("zlib error %d in %s\nsource: '%s'\n", r, "inflateEnd", safe_name(getTargetName()));
  }
  isFinished = true;
  return r == Z_OK && skipped;
}

void ZlibLoadCB::skipRest()
{
  z_stream &s = zs(strm);
  {
    if (inLeft <= UNKNOWN_SIZE_LIMIT)
      loadCb->seekrel(inLeft);
    else
    {
      // The caller may have taken the last byte before inflate saw the end of the stream (its
      // end code and trailer): finish it without output room, so that what is given back is
      // exactly what lies behind the stream. Mid-stream inflate stalls at once.
      unsigned char none;
      for (;;)
      {
        s.next_out = &none;
        s.avail_out = 0;
        int r = inflate(&s, Z_SYNC_FLUSH);
        if (r != Z_OK && r != Z_BUF_ERROR)
          break;
        if (s.avail_in != 0 || inLeft <= 0)
          break;
        int n = loadCb->tryRead(inBuf, inLeft < IN_BUF_SZ ? inLeft : IN_BUF_SZ);
        if (n <= 0)
          break;
        s.next_in = inBuf;
        s.avail_in = unsigned(n);
        inLeft -= n;
      }
      loadCb->seekrel(-int(s.avail_in));
    }
  }
}

void ZlibLoadCB::close()
{
  VES_ASSERT(isFinished || !isStarted);
  ceaseReading();
  loadCb = nullptr;
  inLeft = 0;
  isStarted = isFinished = false;
}

VES_FORWARD_ONLY_LOAD_OPS(ZlibLoadCB)

int BufferedZlibLoadCB::tryRead(void *ptr, int size)
{
  if (size <= 0)
    return 0;
  char *dst = (char *)ptr;
  if (curPos + size <= totalOut)
  {
    memcpy(dst, outBuf + curPos, size);
    curPos += size;
    return size;
  }
  int done = 0;
  if (curPos != totalOut)
  {
    done = totalOut - curPos;
    memcpy(dst, outBuf + curPos, done);
    size -= done;
    curPos = totalOut;
  }
  if (size <= 2048)
  {
    int r = tryReadImpl(outBuf, int(sizeof(outBuf)));
    totalOut = r < 0 ? 0 : r;
    VES_ASSERT(totalOut>=size);
    int n = size < totalOut ? size : totalOut;
    memcpy(dst + done, outBuf, n);
    curPos = n;
    return done + n;
  }
  do
  {
    int want = size < int(sizeof(outBuf)) ? size : int(sizeof(outBuf));
    int r = ZlibLoadCB::tryRead(outBuf, want);
    if (r <= 0)
      break;
    memcpy(dst + done, outBuf, r);
    done += r;
    size -= r;
  } while (size > 0);
  curPos = totalOut = 0;
  return done;
}

void BufferedZlibLoadCB::read(void *ptr, int size)
{
  int r = tryRead(ptr, size);
  if (r != size)
  {
    logerr("BufferedZlibLoadCB::read(%p, %d)=%d totalOut=%d curPos=%d", ptr, size, r, totalOut, curPos);
    throw LoadException("ZLIB read error", -1);
  }
}

ZlibSaveCB::ZlibSaveCB(IGenSave &dest_cwr, int compression_level, bool raw) : target(&dest_cwr)
{
  void *mem = memalloc(sizeof(ZLibGeneralWriter));
  packer = new (mem) ZLibGeneralWriter(dest_cwr, compression_level, raw);
}

ZlibSaveCB::~ZlibSaveCB()
{
  VES_ASSERT(isFinished);
  if (packer)
  {
    packer->~ZLibGeneralWriter();
    memfree_anywhere(packer);
    packer = nullptr;
  }
}

void ZlibSaveCB::write(const void *ptr, int size)
{
  VES_ASSERT(!isFinished);
  if (size > 0)
    packer->pack(ptr, unsigned(size), false);
}

void ZlibSaveCB::finish()
{
  packer->pack(nullptr, 0, true);
  isFinished = true;
}

float ZlibSaveCB::getCompressionRatio()
{
  if (!packer || packer->totalIn == 0)
    return 0.f;
  return float(packer->totalOut) / float(packer->totalIn);
}

int ZlibSaveCB::tell()
{
  issueFatal();
  return 0;
}
void ZlibSaveCB::seekto(int) { issueFatal(); }
void ZlibSaveCB::seektoend(int) { issueFatal(); }
void ZlibSaveCB::beginBlock() { issueFatal(); }
void ZlibSaveCB::endBlock(unsigned) { issueFatal(); }
int ZlibSaveCB::getBlockLevel()
{
  issueFatal();
  return 0;
}

int zlib_compress_data(IGenSave &dest, int compression_level, IGenLoad &src, int size)
{
  if (size <= 0)
    return 0;
  ZLibGeneralWriter z(dest, compression_level, false);
  struct InBuf
  {
    void *p = memalloc(ZLibGeneralWriter::BUF_SZ);
    ~InBuf() { memfree_anywhere(p); }
  } in;
  while (size > 0)
  {
    int want = size < ZLibGeneralWriter::BUF_SZ ? size : ZLibGeneralWriter::BUF_SZ;
    int n = src.tryRead(in.p, want);
    if (n <= 0)
    {
      // the source ended early: close the deflate stream over what was read
      z.pack(nullptr, 0, true);
      break;
    }
    size -= n;
    z.pack(in.p, unsigned(n), size <= 0);
  }
  return int(z.totalOut);
}

extern "C" void *zcalloc(void *, unsigned items, unsigned size) { return memalloc_default(uint32_t(items * size)); }
extern "C" void zcfree(void *, void *ptr) { memfree_default(ptr); }
