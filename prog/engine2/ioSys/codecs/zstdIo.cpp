#define ZSTD_DISABLE_DEPRECATE_WARNINGS
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_initCStream_srcSize
#include <ioSys/zstdIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include "forwardOnlyLoad.h"

#include <zstd.h>
#include <zstd_errors.h>
#include <string.h>

static_assert(sizeof(ZSTD_inBuffer) == 3 * sizeof(size_t) && sizeof(ZSTD_outBuffer) == 3 * sizeof(size_t),
  "descriptor layout must match the library's");

namespace
{
// Buffer from tmpmem released on every exit path (stream reads and writes may throw).
struct TmpBuf
{
  void *p = nullptr;
  explicit TmpBuf(size_t sz) : p(sz ? tmpmem->alloc(sz) : nullptr) {}
  ~TmpBuf()
  {
    if (p)
      tmpmem->free(p);
  }
  TmpBuf(const TmpBuf &) = delete;
  TmpBuf &operator=(const TmpBuf &) = delete;
  char *c() const { return (char *)p; }
};
struct DStreamHolder
{
  ZSTD_DStream *s = ZSTD_createDStream();
  ~DStreamHolder() { ZSTD_freeDStream(s); }
};
struct CStreamHolder
{
  ZSTD_CStream *s = ZSTD_createCStream();
  ~CStreamHolder() { ZSTD_freeCStream(s); }
};
inline ZSTD_inBuffer *zin(void *p) { return reinterpret_cast<ZSTD_inBuffer *>(p); }
inline ZSTD_outBuffer *zout(void *p) { return reinterpret_cast<ZSTD_outBuffer *>(p); }
} // namespace

static const char *safe_name(const char *s) { return s ? s : ""; }

ZstdLoadCB::~ZstdLoadCB()
{
  try
  {
    close();
  }
  catch (...) // a destructor never throws; ceaseReading already swallows the source's errors
  {
  }
}

void ZstdLoadCB::open(IGenLoad &in_crd, int in_size)
{
  VES_ASSERT(!loadCb && "already opened?");
  VES_ASSERT(in_size>0);
  if (dstrm) // opened twice: the old decoder would leak
    ZSTD_freeDStream(dstrm);
  inLeft = in_size;
  loadCb = &in_crd;
  isFinished = isStarted = frameEnded = decodeFailed = false;
  memset(inBuf, 0, sizeof(inBuf));
  inDesc = {inBuf, 0, 0};
  outDesc = {nullptr, 0, 0};
  dstrm = ZSTD_createDStream();
}

void ZstdLoadCB::close()
{
  if (isStarted && !isFinished)
  {
    if (inLeft == 0 && inDesc.pos >= inDesc.size)
      ceaseReading();
    else
      VES_ASSERT(isFinished || !isStarted);
  }
  if (dstrm)
    ZSTD_freeDStream(dstrm);
  dstrm = nullptr;
  loadCb = nullptr;
  inLeft = 0;
  isStarted = isFinished = frameEnded = decodeFailed = false;
}

int ZstdLoadCB::refill()
{
  int want = inLeft < IN_BUF_SZ ? int(inLeft) : IN_BUF_SZ;
  int n = (want > 0 && loadCb) ? loadCb->tryRead(inBuf, want) : 0;
  if (n < 0)
    n = 0;
  inLeft -= n;
  inDesc = {inBuf, size_t(n), 0};
  return n;
}

int ZstdLoadCB::decodePass(void *ptr, int size)
{
  if (size <= 0)
    return 0;
  if (decodeFailed)
    throw LoadException("Zstd read error", -1);
  VES_ASSERT(!isFinished);
  if (!dstrm || !loadCb) // decoder already released (ceaseReading) or never opened
    return 0;
  if (!isStarted)
  {
    size_t r = ZSTD_initDStream(dstrm);
    if (r == 0 || ZSTD_isError(r))
    {
      if (!fatalErrors)
        failDecode("ZSTD_initDStream", r);
      VES_FATAL("zstd error in %s\nsource: '%s'\n", "ZSTD_initDStream", safe_name(getTargetName()));
      return 0;
    }
    isStarted = true;
  }
  if (frameEnded)
    return 0;

  outDesc = {ptr, size_t(size), 0};
  if (inDesc.pos >= inDesc.size)
    refill();
  for (;;)
  {
    size_t r = ZSTD_decompressStream(dstrm, zout(&outDesc), zin(&inDesc));
    if (r == 0)
    {
      frameEnded = true;
      return int(outDesc.pos);
    }
    if (ZSTD_isError(r))
    {
      if (!fatalErrors)
        failDecode("ZSTD_decompressStream", r);
      VES_FATAL("zstd error %d (%s) in %s\nsource: '%s'\n", int(r), ZSTD_getErrorName(r), "ZSTD_decompressStream",
        safe_name(getTargetName()));
      return 0;
    }
    if (outDesc.pos == outDesc.size)
      return size;
    if (inDesc.pos == inDesc.size && (inLeft <= 0 || refill() == 0))
    {
      // The packed data ended inside the frame (perhaps inside its checksum): what was decoded is
      // delivered, and the next pass reports the cut instead of passing it off as the frame end.
      if (outDesc.pos)
        return int(outDesc.pos);
      isFinished = true;
      throw LoadException("Zstd read error", -1);
    }
  }
}

void ZstdLoadCB::failDecode(const char *call, size_t code)
{
  logerr("zstd error %d (%s) in %s\nsource: '%s'", int(code), ZSTD_getErrorName(code), call, safe_name(getTargetName()));
  // The source moves behind the packed data (when its size is known), so that what follows stays readable.
  ceaseReading();
  isFinished = true;
  decodeFailed = true;
  throw LoadException("Zstd read error", -1);
}

int ZstdLoadCB::tryRead(void *ptr, int size) { return decodePass(ptr, size); }

void ZstdLoadCB::read(void *ptr, int size)
{
  if (size <= 0)
    return;
  char *dst = (char *)ptr;
  int done = 0;
  while (done < size)
  {
    int n = decodePass(dst + done, size - done);
    if (n <= 0)
    {
      isFinished = true;
      throw LoadException("Zstd read error", -1);
    }
    done += n;
  }
}

void ZstdLoadCB::seekrel(int ofs)
{
  if (!skip_by_reading(*this, ofs))
    issueFatal();
}

bool ZstdLoadCB::ceaseReading()
{
  if (isFinished || !isStarted)
    return true;
  // A source that cannot skip the rest of the packed data (it is shorter than declared) just stops.
  if (loadCb)
    try
    {
      skipRest();
    }
    catch (const IGenLoad::LoadException &)
    {
    }
  if (dstrm)
    ZSTD_freeDStream(dstrm);
  dstrm = nullptr;
  isFinished = true;
  isStarted = false;
  return true;
}

void ZstdLoadCB::skipRest()
{
  {
    if (inLeft <= UNKNOWN_SIZE_LIMIT)
      loadCb->seekrel(int(inLeft));
    else
    {
      // The caller may have read the last byte before the decoder took the frame's tail (its
      // checksum): let the decoder finish the frame without output room, so that what is given
      // back is exactly what lies behind the frame. Mid-frame it stalls at once.
      while (dstrm && isStarted && !frameEnded)
      {
        ZSTD_outBuffer none = {nullptr, 0, 0};
        size_t r = ZSTD_decompressStream(dstrm, &none, zin(&inDesc));
        if (r == 0)
          frameEnded = true;
        else if (ZSTD_isError(r) || inDesc.pos < inDesc.size || refill() == 0)
          break;
      }
      loadCb->seekrel(int(inDesc.pos) - int(inDesc.size));
    }
  }
}

VES_FORWARD_ONLY_LOAD_OPS(ZstdLoadCB)

uint64_t zstd_compress(void *dst, uint64_t dst_capacity, const void *src, uint64_t src_size, int compression_level)
{
  return ZSTD_compress(dst, dst_capacity, src, src_size, compression_level);
}

uint64_t zstd_decompress(void *dst, uint64_t dst_capacity, const void *src, uint64_t src_size)
{
  return ZSTD_decompress(dst, dst_capacity, src, src_size);
}

int zstd_decompress_data(IGenSave &dest, IGenLoad &src, int compr_data_size)
{
  DStreamHolder ds;
  size_t hint = ZSTD_initDStream(ds.s);
  if (compr_data_size <= 0)
    return 0;
  if (ZSTD_isError(hint))
    hint = 0;
  size_t inSz = hint > 16384 ? hint : 16384;
  if (inSz > size_t(compr_data_size))
    inSz = size_t(compr_data_size);
  size_t outSz = ZSTD_DStreamOutSize();
  TmpBuf inBuf(inSz), outBuf(outSz);

  int left = compr_data_size;
  ZSTD_inBuffer in = {inBuf.p, 0, 0};
  ZSTD_outBuffer out = {outBuf.p, outSz, 0};
  auto fetch = [&]() {
    int want = size_t(left) < inSz ? left : int(inSz);
    int n = want > 0 ? src.tryRead(inBuf.p, want) : 0;
    if (n < 0)
      n = 0;
    left -= n;
    in = {inBuf.p, size_t(n), 0};
    return n;
  };
  fetch();

  int total = 0;
  for (;;)
  {
    size_t r = ZSTD_decompressStream(ds.s, &out, &in);
    if (r == 0)
    {
      if (out.pos)
        dest.write(out.dst, int(out.pos));
      return total + int(out.pos);
    }
    if (ZSTD_isError(r))
    {
      logerr("err=%08X %s", unsigned(r), ZSTD_getErrorName(r));
      return int(r);
    }
    if (out.pos == out.size)
    {
      dest.write(out.dst, int(out.pos));
      total += int(out.pos);
      out.pos = 0;
    }
    else if (in.pos == in.size && fetch() == 0)
    {
      // packed data ended before the frame did
      size_t err = size_t(-ZSTD_error_srcSize_wrong);
      logerr("err=%08X %s", unsigned(err), ZSTD_getErrorName(err));
      return int(err);
    }
  }
}

int zstd_compress_data(IGenSave &dest, IGenLoad &src, int size, uint64_t block_size, int compression_level)
{
  if (size < 0)
    size = 0;
  if (uint64_t(size) < block_size)
  {
    size_t bound = ZSTD_compressBound(size_t(size));
    TmpBuf inBuf{size_t(size)}, outBuf{bound};
    if (size)
      src.read(inBuf.p, size);
    size_t r = ZSTD_compress(outBuf.p, bound, inBuf.p, size_t(size), 18);
    if (ZSTD_isError(r))
    {
      logerr("err=%08X %s srcSz=%d", unsigned(r), ZSTD_getErrorName(r), size);
      return int(r);
    }
    dest.write(outBuf.p, int(r));
    return int(r);
  }

  CStreamHolder cs;
  size_t r = ZSTD_initCStream_srcSize(cs.s, compression_level, (unsigned long long)size);
  if (ZSTD_isError(r))
  {
    logerr("err=%08X %s", unsigned(r), ZSTD_getErrorName(r));
    return int(r);
  }
  size_t inSz = block_size > 16384 ? size_t(block_size) : 16384;
  size_t outSz = ZSTD_CStreamOutSize();
  TmpBuf inBuf(inSz), outBuf(outSz);

  int left = size;
  bool srcEnded = false;
  ZSTD_inBuffer in = {inBuf.p, 0, 0};
  ZSTD_outBuffer out = {outBuf.p, outSz, 0};
  auto fetch = [&]() {
    int want = size_t(left) < inSz ? left : int(inSz);
    int n = want > 0 ? src.tryRead(inBuf.p, want) : 0;
    if (n <= 0)
    {
      // the source owes bytes it does not have: stop feeding, the frame end reports the mismatch
      n = 0;
      srcEnded = true;
      left = 0;
    }
    left -= n;
    in = {inBuf.p, size_t(n), 0};
  };
  fetch();

  int total = 0;
  while (left > 0 || in.pos < in.size)
  {
    r = ZSTD_compressStream(cs.s, &out, &in);
    if (ZSTD_isError(r))
    {
      logerr("err=%08X %s", unsigned(r), ZSTD_getErrorName(r));
      return int(r);
    }
    if (left > 0 && in.pos == in.size)
      fetch();
    if (out.pos == out.size || left <= 0)
    {
      if (out.pos)
        dest.write(out.dst, int(out.pos));
      total += int(out.pos);
      out.pos = 0;
    }
  }
  // The frame end can need more than one output buffer: flush until the library says it is done.
  for (;;)
  {
    r = ZSTD_endStream(cs.s, &out);
    if (out.pos)
      dest.write(out.dst, int(out.pos));
    total += int(out.pos);
    out.pos = 0;
    if (ZSTD_isError(r))
    {
      if (srcEnded)
      {
        logerr("err=%08X %s", unsigned(r), ZSTD_getErrorName(r));
        return int(r);
      }
      break;
    }
    if (r == 0)
      break;
  }
  return total;
}
