#include <ioSys/lzmaIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include "codecs/forwardOnlyLoad.h"

#include <LzmaDec.h>
#include <string.h>
#include <algorithm>

static_assert(sizeof(CLzmaDec) <= 136 && alignof(CLzmaDec) <= 8, "decoder state storage of LzmaLoadCB");

namespace
{
// A dictionary that cannot be had refuses the stream instead of ending the program.
void *SzAlloc(void *, unsigned long size) { return tmpmem->tryAlloc(size); }
void SzFree(void *, void *address) { tmpmem->free(address); }
ISzAlloc g_Alloc = {SzAlloc, SzFree};

constexpr uint64_t UNKNOWN_SIZE_MARK = 0x70000000;

// LZMA cannot make more than about 7100 bytes of a packed byte (a 273-byte match costs 14 range coder
// decisions, each at least 0.0152 nats, and every packed byte brings ln 256 of them). A dictionary larger
// than the output is never used, so the announced one is limited by what the packed size can produce.
constexpr uint64_t MAX_OUT_PER_PACKED_BYTE = 8192;
constexpr uint64_t DICT_CEILING_UNKNOWN_SIZE = uint64_t(64) << 20;
} // namespace

#define DEC (reinterpret_cast<CLzmaDec *>(dec))

void LzmaLoadCB::open(IGenLoad &in, int in_size)
{
  VES_ASSERT(!loadCb && "already opened?");
  VES_ASSERT(in_size>0);
  loadCb = &in;
  inLeft = (uint64_t)(int64_t)in_size;
  isFinished = isStarted = decodeFailed = false;
  memset(inBuf, 0, sizeof(inBuf));
  inSize = inPos = 0;
  memset(dec, 0, sizeof(dec));
  LzmaDec_Construct(DEC);
}

void LzmaLoadCB::freeDecoder() { LzmaDec_Free(DEC, &g_Alloc); }

void LzmaLoadCB::failDecode(const char *call, int res, int status)
{
  logerr("7zip error %d status %d in %s\nsource: '%s'", res, status, call, getTargetName() ? getTargetName() : "");
  // The source moves behind the packed data (when its size is known), so that what follows stays readable.
  skipRest();
  if (isStarted)
    freeDecoder();
  isStarted = false;
  isFinished = true;
  decodeFailed = true;
  throw LoadException("7zip read error", -1);
}

int LzmaLoadCB::tryReadImpl(void *ptr, int size)
{
  if (size <= 0)
    return 0;
  if (decodeFailed)
    throw LoadException("7zip read error", -1);
  VES_ASSERT(!isFinished);
  if (!loadCb)
    return 0;
  if (!isStarted)
  {
    unsigned char props[LZMA_PROPS_SIZE];
    if (inLeft < LZMA_PROPS_SIZE) // a cut stream: the properties would be read from what follows it
    {
      isFinished = true;
      throw LoadException("7zip read error", -1);
    }
    loadCb->read(props, LZMA_PROPS_SIZE);
    inLeft -= LZMA_PROPS_SIZE;
    const uint64_t announced = props[1] | (uint32_t(props[2]) << 8) | (uint32_t(props[3]) << 16) | (uint32_t(props[4]) << 24);
    const uint64_t limit = std::min<uint64_t>(maxUnpackedSize(), 0xFFFFFFFFu);
    if (announced > limit)
      for (int i = 0; i < 4; i++)
        props[1 + i] = (unsigned char)(limit >> (8 * i));
    LzmaDec_Construct(DEC);
    SRes res = LzmaDec_Allocate(DEC, props, LZMA_PROPS_SIZE, &g_Alloc);
    if (res == SZ_ERROR_MEM)
    {
      logerr("7zip error %d in %s\nsource: '%s'\n", (int)res, "LzmaDec_Allocate", getTargetName() ? getTargetName() : "");
      skipRest();
      isFinished = true;
      decodeFailed = true;
      throw LoadException("7zip read error", -1);
    }
    if (res != SZ_OK)
    {
      if (!fatalErrors)
        failDecode("LzmaDec_Allocate", (int)res, 0);
      VES_FATAL("7zip error %d in %s\nsource: '%s'\n", (int)res, "LzmaDec_Allocate", getTargetName());
      return 0;
    }
    LzmaDec_Init(DEC);
    isStarted = true;
  }

  unsigned char *dst = (unsigned char *)ptr;
  int produced = 0;
  int wanted = size;
  bool inputEnded = false;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  for (;;)
  {
    if (inPos >= inSize)
    {
      // A failed refill must not leave old bytes looking unconsumed.
      inPos = inSize = 0;
      int want = inLeft < (uint64_t)IN_BUF_SZ ? (int)inLeft : IN_BUF_SZ;
      int got = want > 0 ? loadCb->tryRead(inBuf, want) : 0;
      if (got <= 0)
      {
        inputEnded = true;
        break;
      }
      inSize = (uint64_t)got;
      inLeft -= (uint64_t)got;
    }
    SizeT outLen = (SizeT)wanted, inLen = (SizeT)(inSize - inPos);
    status = LZMA_STATUS_NOT_SPECIFIED;
    SRes res = LzmaDec_DecodeToBuf(DEC, dst, &outLen, inBuf + inPos, &inLen, LZMA_FINISH_ANY, &status);
    if (res != SZ_OK)
    {
      if (!fatalErrors)
        failDecode("LzmaDec_DecodeToBuf", (int)res, (int)status);
      VES_FATAL("7zip error %d status %d in %s\nsource: '%s'\n", (int)res, (int)status, "LzmaDec_DecodeToBuf", getTargetName());
      return 0;
    }
    inPos += inLen;
    dst += outLen;
    produced += (int)outLen;
    wanted -= (int)outLen;
    if (inLeft == 0 && inPos >= inSize)
    {
      inputEnded = true;
      break;
    }
    if (wanted <= 0 || (inLen == 0 && outLen == 0))
      break;
  }
  // Packed data that ends in the middle of the LZMA data (the decoder still wants input) is a cut
  // stream: once what was decoded has been delivered it is an error, never a clean end.
  if (produced == 0 && inputEnded && status == LZMA_STATUS_NOT_SPECIFIED)
  {
    // No input this time: ask the decoder where it stands (it may still owe bytes of a match).
    SizeT outLen = (SizeT)wanted, inLen = 0;
    if (LzmaDec_DecodeToBuf(DEC, dst, &outLen, inBuf, &inLen, LZMA_FINISH_ANY, &status) == SZ_OK && outLen)
      return (int)outLen;
  }
  if (produced == 0 && inputEnded && status == LZMA_STATUS_NEEDS_MORE_INPUT)
  {
    isFinished = true;
    throw LoadException("7zip read error", -1);
  }
  return produced;
}

void LzmaLoadCB::read(void *ptr, int size)
{
  if (size <= 0)
    return;
  unsigned char *dst = (unsigned char *)ptr;
  int left = size;
  for (;;)
  {
    int n = tryReadImpl(dst, left);
    if (n <= 0 || n >= left)
    {
      if (n < left)
      {
        isFinished = true;
        throw LoadException("7zip read error", -1);
      }
      return;
    }
    dst += n;
    left -= n;
  }
}

void LzmaLoadCB::seekrel(int delta)
{
  if (!skip_by_reading(*this, delta))
    issueFatal();
}

void LzmaLoadCB::skipRest()
{
  // A source that cannot skip the rest of the packed data (it is shorter than declared) just stops.
  if (loadCb)
    try
    {
      if (inLeft <= UNKNOWN_SIZE_MARK)
        loadCb->seekrel((int)inLeft);
      else
        loadCb->seekrel((int)((int64_t)inPos - (int64_t)inSize));
    }
    catch (const IGenLoad::LoadException &)
    {
    }
  inPos = inSize = 0;
}

bool LzmaLoadCB::ceaseReading()
{
  if (isFinished || !isStarted)
    return true;
  skipRest();
  freeDecoder();
  isFinished = true;
  isStarted = false;
  return true;
}

int64_t LzmaLoadCB::sourceBytesLeft() const
{
  // The declared packed size is a word of the data; what the source really holds behind its position
  // is the only size a damaged or hostile stream cannot inflate.
  if (!loadCb)
    return -1;
  const int64_t total = loadCb->getTargetDataSize();
  if (total < 0)
    return -1;
  // A position past 2 GiB does not fit tell() (file streams throw): unknown then, never a reason to refuse.
  int64_t pos = -1;
  try
  {
    pos = loadCb->tell();
  }
  catch (const IGenLoad::LoadException &)
  {
  }
  if (pos < 0)
    return -1;
  return pos < total ? total - pos : 0;
}

uint64_t LzmaLoadCB::maxUnpackedSize() const
{
  const uint64_t buffered = isStarted ? inSize - inPos : 0;
  const int64_t real = sourceBytesLeft();
  if (inLeft > UNKNOWN_SIZE_MARK && real < 0)
    return DICT_CEILING_UNKNOWN_SIZE;
  uint64_t left = inLeft > UNKNOWN_SIZE_MARK ? uint64_t(real) : inLeft;
  if (real >= 0)
    left = std::min(left, uint64_t(real));
  const uint64_t bound = (left + buffered) * MAX_OUT_PER_PACKED_BYTE + 4096;
  // Only a packed size held against the bytes the source really has may lift the ceiling: from a source
  // that cannot tell them, the declared size is a word of the data like any other.
  return inLeft > UNKNOWN_SIZE_MARK || real < 0 ? std::min(bound, DICT_CEILING_UNKNOWN_SIZE) : bound;
}

bool LzmaLoadCB::atDataEnd()
{
  unsigned char none = 0;
  for (;;)
  {
    if (inPos >= inSize)
    {
      inPos = inSize = 0;
      const int want = inLeft < (uint64_t)IN_BUF_SZ ? (int)inLeft : IN_BUF_SZ;
      const int got = want > 0 ? loadCb->tryRead(inBuf, want) : 0;
      if (got <= 0)
        return false;
      inSize = (uint64_t)got;
      inLeft -= (uint64_t)got;
    }
    SizeT outLen = 0, inLen = (SizeT)(inSize - inPos);
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes res = LzmaDec_DecodeToBuf(DEC, &none, &outLen, inBuf + inPos, &inLen, LZMA_FINISH_END, &status);
    inPos += inLen;
    if (res != SZ_OK)
      return false;
    if (status == LZMA_STATUS_FINISHED_WITH_MARK)
      return true;
    if (status != LZMA_STATUS_NEEDS_MORE_INPUT || inLen == 0)
      return false;
  }
}

void LzmaLoadCB::close()
{
  if (isStarted && !isFinished && inLeft == 0 && inPos >= inSize)
    ceaseReading();
  // Everything decoded and only the end marker left: the rest of the packed data is skipped.
  if (isStarted && !isFinished && loadCb && atDataEnd())
    ceaseReading();
  if (isStarted && !isFinished)
    VES_ASSERT(isFinished || !isStarted);
  if (isStarted)
    freeDecoder();
  loadCb = nullptr;
  inLeft = 0;
  isStarted = isFinished = decodeFailed = false;
}

VES_FORWARD_ONLY_LOAD_OPS(LzmaLoadCB)

int BufferedLzmaLoadCB::tryRead(void *ptr, int sz)
{
  if (sz <= 0)
    return 0;
  unsigned char *dst = (unsigned char *)ptr;
  if (curPos + sz <= totalOut)
  {
    memcpy(dst, outBuf + curPos, sz);
    curPos += sz;
    return sz;
  }
  int delivered = 0;
  int size = sz; // still wanted
  if (curPos != totalOut)
  {
    int n = totalOut - curPos;
    memcpy(dst, outBuf + curPos, n);
    dst += n;
    delivered += n;
    size -= n;
    curPos = totalOut;
  }
  if (size <= OUT_BUF_SZ / 2)
  {
    int got = tryReadImpl(outBuf, OUT_BUF_SZ);
    totalOut = got > 0 ? got : 0;
    VES_ASSERT(totalOut>=size);
    int n = size < totalOut ? size : totalOut;
    memcpy(dst, outBuf, n);
    curPos = n;
    return delivered + n;
  }
  while (size > 0)
  {
    int got = LzmaLoadCB::tryRead(outBuf, size < OUT_BUF_SZ ? size : OUT_BUF_SZ);
    if (got <= 0)
      break;
    memcpy(dst, outBuf, got);
    dst += got;
    delivered += got;
    size -= got;
  }
  curPos = totalOut = 0;
  return delivered;
}

void BufferedLzmaLoadCB::read(void *ptr, int size)
{
  int rd = tryRead(ptr, size);
  if (rd != size)
  {
    logerr("BufferedLzmaLoadCB::read(%p, %d)=%d totalOut=%d curPos=%d", ptr, size, rd, totalOut, curPos);
    throw LoadException("7zip read error", -1);
  }
}
