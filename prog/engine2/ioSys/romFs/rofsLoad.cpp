#define ZSTD_STATIC_LINKING_ONLY // ZSTD_decompressBound
#include <ioSys/romFsData.h>
#include <ioSys/zstdIo.h>
#include <osApiWrappers/vestaFiles.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaLogInternal.h>
#include <memory/vestaMem.h>
#include "rofsMd5.h"

#include <zlib.h>
#include <zstd.h>
#include <string.h>
#include <algorithm>

using namespace rofs_format;

static constexpr int FS_OFFS = VirtualRomFsData::FS_OFFS;

namespace rofs_format
{
const uint8_t ZSTD_HEAD_MASK[16] = {0x5A, 0x3C, 0xE1, 0x97, 0x08, 0xB4, 0x6D, 0x21, 0xF3, 0x4E, 0x92, 0x1B, 0xC7, 0x65, 0xAD, 0x30};
const uint8_t ZSTD_TAIL_MASK[16] = {0x84, 0x1F, 0x6B, 0xD2, 0x39, 0xA7, 0x0E, 0xC5, 0x72, 0xE8, 0x4D, 0x16, 0xB9, 0x23, 0x9F, 0x58};

void xor_zstd_body_masks(void *body, uint32_t packed_sz)
{
  uint8_t *p = (uint8_t *)body;
  if (packed_sz >= 16)
    for (int i = 0; i < 16; i++)
      p[i] ^= ZSTD_HEAD_MASK[i];
  if (packed_sz >= 32)
  {
    uint8_t *t = p + (packed_sz & ~3u) - 16;
    for (int i = 0; i < 16; i++)
      t[i] ^= ZSTD_TAIL_MASK[i];
  }
}
} // namespace rofs_format

namespace
{
struct RofsHdr
{
  uint32_t magic, target, fullSz, packWord;
  uint32_t packedSz() const { return packWord & PACKED_SZ_MASK; }
  bool zstdPacked() const { return (packWord & PACK_ZSTD) != 0; }
  bool signVariantB() const { return (packWord & SIGN_VARIANT_B) != 0; }
  bool known() const { return (magic == MAGIC_ROFS || magic == MAGIC_ROFX) && is_known_target(target); }
};
static_assert(sizeof(RofsHdr) == 16);

struct RofsExtHdr
{
  uint16_t size, flags;
  uint32_t version;
};
static_assert(sizeof(RofsExtHdr) == 8);

struct FileCloser
{
  file_ptr_t fp;
  ~FileCloser()
  {
    if (fp)
      vf_close(fp);
  }
};

inline uint32_t rd32(const char *p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

bool read_exact(file_ptr_t fp, void *buf, uint64_t n)
{
  char *p = (char *)buf;
  while (n > 0)
  {
    int chunk = n > (1u << 30) ? (1 << 30) : int(n);
    int rd = vf_read(fp, p, chunk);
    if (rd <= 0)
      return false;
    p += rd;
    n -= uint64_t(rd);
  }
  return true;
}

int read_upto(file_ptr_t fp, void *buf, int n)
{
  int done = 0;
  while (done < n)
  {
    int rd = vf_read(fp, (char *)buf + done, n - done);
    if (rd <= 0)
      break;
    done += rd;
  }
  return done;
}

// The digest lines cost an MD5 pass over the whole image: make them only when a debug line can reach
// anyone (a log file, open or still to be opened, the console, a log callback or a promoted-tag hook).
bool digest_line_wanted()
{
  using namespace debug_internal;
  return log_callback || vgs_on_promoted_log_tag || __atomic_load_n(&dbgFile, __ATOMIC_ACQUIRE) || dbgFilepath[0] ||
         get_debug_console_handle() != -1;
}

void log_digest(const char *name, const unsigned char d[16])
{
  debug("loaded rofs dump <%s> MD5=%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X", name, d[0], d[1], d[2],
    d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
}

// Logs the digest of two pieces under the name "mem://".
void dump_buffers(const void *p1, size_t s1, const void *p2, size_t s2)
{
  if (!digest_line_wanted())
    return;
  RofsMd5 md5;
  md5.append(p1, s1);
  md5.append(p2, s2);
  unsigned char d[16];
  md5.finish(d);
  log_digest("mem://", d);
}

inline bool ranges_overlap(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) { return a0 < b1 && b0 < a1; }

// Turns the stored tables of the body into addresses. Everything read from the image is checked
// against body_sz first; data_limit (file length, or -1) bounds pack entries, which stay in the file.
// A damaged or hostile image gives false and the record is left to be freed.
bool patch_fs(VirtualRomFsData *fs, const char *base, uint64_t body_sz, int64_t data_limit = -1)
{
  char *body = (char *)fs + FS_OFFS;
  if (body_sz < 32)
    return false;
  const uint64_t minTableOfs = base ? PACK_HDR_SZ : 32; // tables never overlap the header words they replace
  uint32_t nameOfs = rd32(body + 0), nameCnt = rd32(body + 4);
  uint32_t dataOfs = rd32(body + 16), dataCnt = rd32(body + 20);

  uint64_t nameEnd = uint64_t(nameOfs) + uint64_t(nameCnt) * 8;
  if (nameCnt && (nameOfs < minTableOfs || (nameOfs & 7) || nameEnd > body_sz))
    return false;
  const bool special = nameCnt && !dataCnt;
  uint64_t dataEntries = special ? nameCnt : dataCnt;
  uint64_t dataEnd = uint64_t(dataOfs) + dataEntries * 16;
  if (dataEntries && (dataOfs < minTableOfs || (dataOfs & 7) || dataEnd > body_sz))
    return false;
  if (nameCnt && dataEntries && ranges_overlap(nameOfs, nameEnd, dataOfs, dataEnd))
    return false;

  // every entry is checked before anything is rewritten
  const char *names = body + nameOfs;
  for (uint32_t i = 0; i < nameCnt; i++)
  {
    uint32_t o = rd32(names + uint64_t(i) * 8);
    if (!(o & 0x80000000u) && o >= body_sz)
      return false;
  }
  const char *dt = body + dataOfs;
  if (!special)
    for (uint32_t i = 0; i < dataCnt; i++)
    {
      uint64_t o = rd32(dt + uint64_t(i) * 16), sz = rd32(dt + uint64_t(i) * 16 + 4);
      if (!sz)
        continue;
      if (!base && o + sz > body_sz)
        return false;
      if (base && data_limit >= 0 && uint64_t(uintptr_t(base)) + o + sz > uint64_t(data_limit))
        return false;
    }

  // names
  fs->files.cnt = nameCnt;
  fs->files.ptr = nameCnt ? (const char **)(body + nameOfs) : nullptr;
  for (uint32_t i = 0; i < nameCnt; i++)
  {
    uint32_t o = rd32(names + uint64_t(i) * 8);
    fs->files.ptr[i] = (o & 0x80000000u) ? nullptr : body + o;
  }

  // data
  GenSlice<const char> *ent = dataEntries ? (GenSlice<const char> *)(body + dataOfs) : nullptr;
  const uintptr_t dbase = base ? uintptr_t(base) : uintptr_t(body);
  for (uint64_t i = 0; i < dataEntries; i++)
  {
    uint32_t o = rd32((const char *)&ent[i]), sz = rd32((const char *)&ent[i] + 4);
    if (special)
      ent[i].ptr = sz ? (const char *)uintptr_t(o) : nullptr;
    else
      ent[i].ptr = sz ? (const char *)(dbase + o) : (const char *)uintptr_t(1);
    ent[i].cnt = sz;
  }
  fs->data.ptr = ent;
  fs->data.cnt = special ? 0 : dataCnt;

  // names must end inside the body (checked after the rewrite, which changed table bytes)
  const char *bodyEnd = body + body_sz;
  for (uint32_t i = 0; i < nameCnt; i++)
    if (const char *n = fs->files.ptr[i])
      if (!memchr(n, 0, size_t(bodyEnd - n)))
        return false;
  // A record loaded whole must never pass for a pack: its entries are addresses, a pack's are
  // file offsets. Images lay the pack header out with backing 0; one that does not is refused.
  if (!base && static_cast<VirtualRomFsPack *>(fs)->isValid())
    return false;
  return true;
}

void init_head(VirtualRomFsData *fs, int64_t mtime)
{
  fs->mtime = mtime;
  fs->version = 0;
  fs->flags = 0;
  fs->firstPriority = 1;
  fs->_resv = 0;
  fs->files = {};
  fs->data = {};
}

struct TmpFree
{
  IMemAlloc *mem;
  void *p = nullptr;
  ~TmpFree()
  {
    if (p)
      mem->free(p);
  }
};

// deflate spends at least two bits on a 258-byte match, so a zlib body never makes more than 1032 bytes
// of a packed byte. A Zstandard block makes at most 128 KiB, and one that makes anything takes at least 4
// bytes (its 3-byte header and a byte of content).
constexpr uint64_t ZLIB_MAX_OUT_PER_PACKED_BYTE = 1032;
constexpr uint64_t ZSTD_MAX_OUT_PER_PACKED_BYTE = (128 << 10) / 4;

// Whether the packed body (Zstandard already unmasked) can unpack to the size the header announces: the
// announced size is only a word of the image, and the record is allocated for it before anything is
// unpacked. A Zstandard frame may state its content size (a claim too, which decoding enforces): the
// smaller bound counts. A body whose frames Zstandard cannot walk has no bound, and the decoder would
// refuse it anyway: it is refused here, before the record is allocated.
bool body_can_be_unpacked(const RofsHdr &hdr, const void *packed, const char *name)
{
  const uint32_t packedSz = hdr.packedSz();
  uint64_t bound = (uint64_t(packedSz) + 1) * ZLIB_MAX_OUT_PER_PACKED_BYTE;
  if (hdr.zstdPacked())
  {
    const unsigned long long zb = ZSTD_decompressBound(packed, packedSz);
    if (zb == ZSTD_CONTENTSIZE_ERROR)
    {
      logerr("rofs dump <%s>: a packed body of %u bytes is no zstd data (%u bytes announced)", name, packedSz, hdr.fullSz);
      return false;
    }
    bound = std::min<uint64_t>(zb, (uint64_t(packedSz) + 1) * ZSTD_MAX_OUT_PER_PACKED_BYTE);
  }
  if (hdr.fullSz <= bound)
    return true;
  logerr("rofs dump <%s>: a body of %u bytes cannot be unpacked from %u packed bytes (%s)", name, hdr.fullSz, packedSz,
    hdr.zstdPacked() ? "zstd" : "zlib");
  return false;
}
} // namespace

VirtualRomFsData *load_rofs_dump(const char *fname, IMemAlloc *mem, rofs_signature_check_cb sign_check,
  const GenSlice<const unsigned char> *extra, int open_flags)
{
  debug("%s <%s>", "load_rofs_dump", fname ? fname : "");
  if (!fname || !mem)
    return nullptr;
  FileCloser fc{vf_open(fname, open_flags | VF_READ)};
  if (!fc.fp)
    return nullptr;
  VfStat st;
  int64_t mtime = vf_fstat(fc.fp, &st) == 0 ? st.mtime : -1;
  int64_t fileLen = vf_length(fc.fp);

  RofsHdr hdr;
  if (read_upto(fc.fp, &hdr, 16) != 16 || !hdr.known())
    return nullptr;

  RofsExtHdr ext = {0, 0, 0};
  int64_t bodyStart = 16;
  if (hdr.magic == MAGIC_ROFX)
  {
    read_upto(fc.fp, &ext, 8);
    bodyStart = 16 + int64_t(ext.size); // also for a size below 8: the body then starts inside those 8 bytes
    vf_seek_to(fc.fp, bodyStart);
  }
  const uint32_t packedSz = hdr.packedSz();
  const uint64_t storedSz = packedSz ? packedSz : hdr.fullSz;
  // a body longer than what the file holds cannot be read: no need to allocate for it; one
  // shorter than the table words is not an image
  if (hdr.fullSz < 32 || (fileLen >= 0 && uint64_t(bodyStart) + storedSz > uint64_t(fileLen)))
    return nullptr;

  // The packed body is read (and unmasked) first: the body it announces is allocated only when it can
  // come out of it.
  TmpFree tmp{mem};
  if (packedSz)
  {
    tmp.p = mem->tryAlloc(packedSz);
    if (!tmp.p || !read_exact(fc.fp, tmp.p, packedSz))
      return nullptr;
    if (hdr.zstdPacked())
      xor_zstd_body_masks(tmp.p, packedSz);
    if (!body_can_be_unpacked(hdr, tmp.p, fname))
      return nullptr;
  }

  TmpFree rec{mem};
  rec.p = mem->tryAlloc(size_t(hdr.fullSz) + FS_OFFS);
  if (!rec.p)
    return nullptr;
  VirtualRomFsData *fs = (VirtualRomFsData *)rec.p;
  char *body = (char *)fs + FS_OFFS;
  init_head(fs, mtime);
  if (hdr.magic == MAGIC_ROFX && ext.size >= 8)
  {
    fs->flags = ext.flags;
    fs->version = ext.version;
  }

  const void *bodyPiece = body;
  uint32_t bodyPieceSz = hdr.fullSz;
  uint64_t unpackedSz = hdr.fullSz;
  if (packedSz)
  {
    if (hdr.zstdPacked())
    {
      uint64_t r = zstd_decompress(body, hdr.fullSz, tmp.p, packedSz);
      xor_zstd_body_masks(tmp.p, packedSz);
      if (r != hdr.fullSz)
        return nullptr;
    }
    else
    {
      uLongf sz = hdr.fullSz;
      int err = uncompress((Bytef *)body, &sz, (const Bytef *)tmp.p, packedSz);
      VES_ASSERT_RETURN(err==Z_OK, nullptr);
      hdr.fullSz = uint32_t(sz);
      unpackedSz = sz;
    }
    bodyPiece = tmp.p;
    bodyPieceSz = packedSz;
  }
  else if (!read_exact(fc.fp, body, hdr.fullSz))
    return nullptr;

  unsigned char digest[16];
  bool hasDigest = read_upto(fc.fp, digest, 16) == 16;
  unsigned char sig[MAX_SIGNATURE_SZ];
  int sigSz = hasDigest ? read_upto(fc.fp, sig, MAX_SIGNATURE_SZ) : 0;

  auto digestMatches = [&]() {
    RofsMd5 md5;
    md5.append(body, size_t(unpackedSz));
    unsigned char d[16];
    md5.finish(d);
    return memcmp(d, digest, 16) == 0;
  };
  const void *extraPtr = extra ? extra->ptr : nullptr;
  unsigned extraSz = extra ? unsigned(extra->cnt) : 0;

  if (!sigSz)
  {
    if (sign_check && !sign_check(nullptr, nullptr, nullptr, 0))
      return nullptr;
    if (hasDigest && !digestMatches())
      return nullptr;
  }
  else if (!sign_check)
  {
    if (!digestMatches())
      return nullptr;
  }
  else if (!hdr.signVariantB())
  {
    const void *piece[5] = {&hdr, bodyPiece, digest, extraPtr, nullptr};
    unsigned pieceSz[5] = {16, bodyPieceSz, 16, extraSz, unsigned(sigSz)};
    if (!sign_check(piece, pieceSz, sig, sigSz))
      return nullptr;
  }
  else
  {
    const void *piece[3] = {body, extraPtr, nullptr};
    unsigned pieceSz[3] = {unsigned(unpackedSz), extraSz, 0};
    if (!sign_check(piece, pieceSz, sig, sigSz))
      return nullptr;
  }

  if (digest_line_wanted())
  {
    RofsMd5 md5;
    md5.append(&hdr, 16);
    md5.append(bodyPiece, bodyPieceSz);
    if (hasDigest)
      md5.append(digest, 16);
    md5.append(sig, size_t(sigSz));
    unsigned char d[16];
    md5.finish(d);
    log_digest(fname, d);
  }

  if (!patch_fs(fs, nullptr, unpackedSz))
    return nullptr;
  rec.p = nullptr; // handed to the caller
  return fs;
}

VirtualRomFsData *load_rofs_dump_from_mem(GenSlice<const char> data, IMemAlloc *mem)
{
  if (!data.ptr || data.cnt <= 15 || !mem)
    return nullptr;
  RofsHdr hdrBuf;
  memcpy(&hdrBuf, data.ptr, 16);
  const RofsHdr *hdr = &hdrBuf;
  if (!hdr->known())
    return nullptr;

  RofsExtHdr ext = {0, 0, 0};
  uint64_t bodyStart = 16;
  if (hdr->magic == MAGIC_ROFX)
  {
    if (data.cnt < 24) // the extended header itself must be there
      return nullptr;
    memcpy(&ext, data.ptr + 16, 8);
    bodyStart = 16 + uint64_t(ext.size);
  }
  const uint32_t packedSz = hdr->packedSz();
  const uint64_t storedSz = packedSz ? packedSz : hdr->fullSz;
  // a slice shorter than its body would have us read past its end
  if (hdr->fullSz < 32 || bodyStart + storedSz > uint64_t(data.cnt))
    return nullptr;

  const char *src = data.ptr + bodyStart;
  // A Zstandard body is unmasked in a copy first: the body it announces is allocated only when it can
  // come out of it.
  TmpFree tmp{midmem};
  if (packedSz && hdr->zstdPacked())
  {
    size_t copySz = size_t(uint64_t(data.cnt) - bodyStart);
    tmp.p = midmem->tryAlloc(copySz < 64 ? 64 : copySz);
    if (!tmp.p)
      return nullptr;
    memcpy(tmp.p, src, copySz);
    xor_zstd_body_masks(tmp.p, packedSz);
  }
  if (packedSz && !body_can_be_unpacked(*hdr, tmp.p ? tmp.p : src, "mem://"))
    return nullptr;

  TmpFree rec{mem};
  rec.p = mem->tryAlloc(size_t(hdr->fullSz) + FS_OFFS);
  if (!rec.p)
    return nullptr;
  VirtualRomFsData *fs = (VirtualRomFsData *)rec.p;
  char *body = (char *)fs + FS_OFFS;
  init_head(fs, -1);
  if (hdr->magic == MAGIC_ROFX && ext.size >= 8)
  {
    fs->flags = ext.flags;
    fs->version = ext.version;
  }
  uint64_t unpackedSz = hdr->fullSz;

  if (packedSz)
  {
    dump_buffers(data.ptr, 16, src, packedSz);
    if (hdr->zstdPacked())
    {
      uint64_t r = zstd_decompress(body, hdr->fullSz, tmp.p, packedSz);
      midmem->free(tmp.p);
      tmp.p = nullptr;
      if (r != hdr->fullSz)
        return nullptr;
    }
    else
    {
      uLongf sz = hdr->fullSz;
      int err = uncompress((Bytef *)body, &sz, (const Bytef *)src, packedSz);
      VES_ASSERT_RETURN(err==Z_OK, nullptr);
      if (sz != hdr->fullSz)
      {
        VES_ASSERT(hdr->fullSz == sz);
        // only the inflated bytes are the body: the rest of the block is never looked at
        memset(body + sz, 0, size_t(hdr->fullSz - sz));
        unpackedSz = sz;
      }
    }
  }
  else
  {
    dump_buffers(data.ptr, 16, src, hdr->fullSz);
    memcpy(body, src, hdr->fullSz);
  }

  if (!patch_fs(fs, nullptr, unpackedSz))
    return nullptr;
  rec.p = nullptr;
  return fs;
}

VirtualRomFsData *load_crypted_rofs_dump(const char *, IMemAlloc *) { return nullptr; }

bool get_rofs_dump_digest(const char *fname, unsigned char out[16])
{
  if (!fname || !out)
    return false;
  FileCloser fc{vf_open(fname, VF_READ)};
  if (!fc.fp)
    return false;
  RofsHdr hdr;
  if (read_upto(fc.fp, &hdr, 16) != 16 || !hdr.known())
    return false;
  if (hdr.magic == MAGIC_ROFX)
  {
    RofsExtHdr ext = {0, 0, 0};
    read_upto(fc.fp, &ext, 8);
    if (vf_seek_to(fc.fp, 16 + int64_t(ext.size)) != 0)
      return false;
  }
  uint32_t skip = hdr.packedSz() ? hdr.packedSz() : hdr.fullSz;
  if (vf_seek_rel(fc.fp, skip) != 0)
    return false;
  return read_upto(fc.fp, out, 16) == 16;
}

uint32_t get_rofs_dump_version(const char *fname)
{
  if (!fname)
    return 0;
  FileCloser fc{vf_open(fname, VF_READ)};
  if (!fc.fp)
    return 0;
  RofsHdr hdr;
  if (read_upto(fc.fp, &hdr, 16) != 16 || hdr.magic != MAGIC_ROFX || !is_known_target(hdr.target))
    return 0;
  RofsExtHdr ext = {0, 0, 0};
  if (read_upto(fc.fp, &ext, 8) != 8 || ext.size < 8)
    return 0;
  return ext.version;
}

VirtualRomFsPack *open_rofs_pack(const char *fname, IMemAlloc *mem, int open_flags)
{
  debug("%s <%s>", "open_rofs_pack", fname ? fname : "");
  auto fail = [&]() -> VirtualRomFsPack * {
    if (!(open_flags & VF_QUIET_MISSING))
      logerr("%s <%s>  failed", "open_rofs_pack", fname ? fname : "");
    return nullptr;
  };
  if (!fname || !mem)
    return fail();
  FileCloser fc{vf_open(fname, open_flags | VF_READ)};
  if (!fc.fp)
    return fail();
  VfStat st;
  int64_t mtime = vf_fstat(fc.fp, &st) == 0 ? st.mtime : -1;
  int64_t fileLen = vf_length(fc.fp);

  struct
  {
    RofsHdr base;
    RofsExtHdr ext;
    struct
    {
      uint64_t namesWord;
      uint64_t resv1;
      uint64_t dataWord;
      uint64_t resv2;
      int32_t hdrSz;
      uint32_t tag;
      uint64_t backing;
    } pack;
  } hdr = {};
  static_assert(sizeof(hdr.pack) == PACK_HDR_SZ);

  if (read_upto(fc.fp, &hdr.base, 16) != 16 || !hdr.base.known())
    return fail();
  int64_t bodyStart = 16;
  if (hdr.base.magic == MAGIC_ROFX)
  {
    if (read_upto(fc.fp, &hdr.ext, 8) != 8 || hdr.ext.size < 8)
      return fail();
    if (hdr.ext.size > 8 && vf_seek_rel(fc.fp, int64_t(hdr.ext.size) - 8) != 0)
      return fail();
    bodyStart = 16 + hdr.ext.size;
  }
  if (read_upto(fc.fp, &hdr.pack, PACK_HDR_SZ) != PACK_HDR_SZ || hdr.base.packedSz() != 0 || hdr.pack.namesWord < 48)
    return fail();
  // the index must be a real part of the file
  if (hdr.pack.hdrSz < PACK_HDR_SZ || (fileLen >= 0 && bodyStart + hdr.pack.hdrSz > fileLen))
    return fail();

  const char *rn = vf_get_real_name(fname);
  if (!rn) // the pack's files could never be read back
    return fail();
  char realName[VESTA_MAX_PATH];
  size_t rnLen = strlen(rn);
  if (rnLen >= sizeof(realName))
    return fail();
  memcpy(realName, rn, rnLen + 1);

  TmpFree rec{mem};
  rec.p = mem->tryAlloc(size_t(hdr.pack.hdrSz) + rnLen + 17);
  if (!rec.p)
    return fail();
  VirtualRomFsPack *fs = (VirtualRomFsPack *)rec.p;
  init_head(fs, -1);
  fs->version = hdr.ext.size >= 8 ? hdr.ext.version : 0;
  fs->flags = hdr.ext.size >= 8 ? hdr.ext.flags : 0;
  fs->hdrSz = 0;
  fs->tag = 0;
  fs->backing = 0;

  if (vf_seek_to(fc.fp, bodyStart) != 0 || !read_exact(fc.fp, (char *)fs + FS_OFFS, uint64_t(hdr.pack.hdrSz)))
    return fail();
  fs->mtime = mtime;
  if (!patch_fs(fs, (const char *)uintptr_t(bodyStart), uint64_t(hdr.pack.hdrSz), fileLen))
    return fail();
  // patching rewrote only the tables: the pack fields still hold what the file says
  fs->hdrSz = hdr.pack.hdrSz;
  fs->tag = 0;
  // plain integer sum: the stored value is untrusted and may point anywhere (it is only a marker
  // while tag is 0), and pointer arithmetic past the record would be undefined
  fs->backing = hdr.pack.backing ? uintptr_t(fs) + FS_OFFS + uintptr_t(hdr.pack.backing) : 1;

  VES_ASSERTF((char*)fs + FS_OFFS + hdr.pack.hdrSz == fs->getFilePath(), "fs=%p getFilePath()=%p inlinePtr=%p", (void *)fs,
    (const void *)fs->getFilePath(), (void *)((char *)fs + FS_OFFS + hdr.pack.hdrSz));
  if (fs->isValid() && fs->tag == 0)
    memcpy((char *)fs + FS_OFFS + hdr.pack.hdrSz, realName, rnLen + 1);
  vf_close(fc.fp);
  fc.fp = nullptr;
  VES_ASSERT(fs->isValid());
  if (!fs->isValid()) // its entries are file offsets: such a record must never be mounted
    return fail();
  rec.p = nullptr;
  return fs;
}

void close_rofs_pack(VirtualRomFsPack *pack, IMemAlloc *mem)
{
  if (!pack || (uintptr_t)pack->files.ptr < (uintptr_t)pack + 64 || !pack->backing)
    return;
  if (pack->tag == VirtualRomFsPack::TAG_BACKED)
  {
    VirtualRomFsPackBacking *b = (VirtualRomFsPackBacking *)pack->backing;
    for (VirtualRomFsSingleFile *f = b->files; f;)
    {
      VirtualRomFsSingleFile *nx = f->next;
      f->release();
      f = nx;
    }
    b->files = nullptr;
    close_rofs_pack(b->basePack, mem);
    mem->free(b);
  }
  mem->free(pack);
}

static void init_single(VirtualRomFsSingleFile *f, IMemAlloc *mem)
{
  init_head(f, -1);
  f->files = {&f->nameEntry, 1};
  f->data = {&f->dataEntry, 1};
  f->tag = 0;
  f->next = nullptr;
  f->mem = mem;
}

VirtualRomFsSingleFile *VirtualRomFsSingleFile::make_file_link(IMemAlloc *mem, const char *real_fname, int base_ofs, int size,
  const char *name)
{
  if (!real_fname)
    real_fname = "";
  size_t rl = strlen(real_fname) + 1, nl = name ? strlen(name) + 1 : 0;
  VirtualRomFsSingleFile *f = (VirtualRomFsSingleFile *)mem->alloc(sizeof(VirtualRomFsSingleFile) + rl + nl);
  init_single(f, mem);
  f->hdrSz = 88;
  f->backing = 1;
  char *text = (char *)(f + 1);
  memcpy(text, real_fname, rl);
  f->nameEntry = nullptr;
  if (name)
  {
    char *n = text + rl;
    memcpy(n, name, nl);
    vd_strlwr(n);
    vd_simplify_fname_c(n);
    f->nameEntry = n;
  }
  f->dataEntry = {(const char *)intptr_t(base_ofs ? base_ofs : -1), size};
  return f;
}

VirtualRomFsSingleFile *VirtualRomFsSingleFile::make_mem_data(IMemAlloc *mem, const void *data, int size, const char *name,
  bool copy_data)
{
  if (!name)
    name = "";
  if (size < 0)
    size = 0;
  size_t nl = strlen(name) + 1;
  VirtualRomFsSingleFile *f =
    (VirtualRomFsSingleFile *)mem->alloc(sizeof(VirtualRomFsSingleFile) + nl + (copy_data ? size_t(size) : 0));
  init_single(f, mem);
  f->hdrSz = int32_t(nl + 88);
  f->backing = 0;
  char *n = (char *)(f + 1);
  memcpy(n, name, nl);
  vd_strlwr(n);
  vd_simplify_fname_c(n);
  f->nameEntry = n;
  const char *bytes = (const char *)data;
  if (copy_data)
  {
    char *copy = n + nl;
    if (size && data)
      memcpy(copy, data, size_t(size));
    bytes = copy;
  }
  f->dataEntry = {bytes, size};
  return f;
}

void VirtualRomFsSingleFile::release()
{
  if (mem)
    mem->free(this);
}
