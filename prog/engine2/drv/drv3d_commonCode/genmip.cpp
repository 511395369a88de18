// Mip chains generated on the CPU: level 0 read (or rebuilt from a paired base and its differences) into the
// reserved scratch block, written to the texture, decoded to 32-bit pixels, halved in place level by level and
// written through the texture's locks, block-compressed levels re-encoded by the DXT hook.
#include <drv3d/genmip.h>

#include <drv3d/baseTexture.h>
#include <drv3d/d3dTextures.h>
#include <ioSys/genIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <lib3d/dezoFormat.h>
#include <math/dxtDecompress.h>
#include <math/imageFunctions.h>
#include <osApiWrappers/critSec.h>

#include <algorithm>
#include <string.h>
#include <sys/mman.h>
#include <type_traits>
#include <vector>

using dezo::Header;

namespace drv3d_vulkan
{
namespace
{
constexpr uint32_t FMT_DXT1 = 0x31545844, FMT_DXT3 = 0x33545844, FMT_DXT5 = 0x35545844;
constexpr uint32_t FMT_A8R8G8B8 = 21, FMT_X8R8G8B8 = 22, FMT_A8B8G8R8 = 32;
// Textures whose larger side exceeds this drop their staging memory after the last level.
constexpr uint32_t max_keep_systexture_size = 1024;

void *genmip_mem = nullptr;
uint64_t genmip_memsz = 0;
WinCritSec *genmip_cs = nullptr;

uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// Reads exactly size bytes; false on a shortfall (decoders may throw on broken data).
bool read_all(IGenLoad &crd, void *ptr, uint64_t size)
{
  uint64_t rd = 0;
  while (rd < size)
  {
    const int n = crd.tryRead((char *)ptr + rd, (int)std::min<uint64_t>(size - rd, 0x40000000));
    if (n <= 0)
      return false;
    rd += (uint64_t)n;
  }
  return true;
}

// The scratch pages go back to the system on every way out of a chain; the mapping stays. Freed lazily where
// the kernel can: pages it has not reclaimed by the next chain cost no new fault.
struct ScratchPages
{
  void *mem;
  uint64_t size;
  ~ScratchPages()
  {
    if (!mem || !size)
      return;
#ifdef MADV_FREE
    if (madvise(mem, size, MADV_FREE) == 0)
      return;
#endif
    madvise(mem, size, MADV_DONTNEED);
  }
};

void prepare(BoxFilter &) {}
void prepare(KaiserFilter &f) { imagefunctions::prepare_kaiser_kernel(f.alpha, f.stretch, f.kernel); }
constexpr bool is_kaiser(const BoxFilter &) { return false; }
constexpr bool is_kaiser(const KaiserFilter &) { return true; }

// The chain's trailing words: the filter code, and for Kaiser its alpha and stretch.
template <class Filter>
bool read_filter_words(IGenLoad &crd, Filter &filter)
{
  uint32_t words[3];
  if (!read_all(crd, words, is_kaiser(filter) ? 12 : 4))
    return false;
  if constexpr (std::is_same_v<Filter, KaiserFilter>)
  {
    memcpy(&filter.alpha, &words[1], 4);
    memcpy(&filter.stretch, &words[2], 4);
  }
  return true;
}

// Halves cw x ch pixels (B, G, R, A) in place; a side of 1 stays 1. An odd width drops its last column
// first, so every form reads whole pairs of a packed image.
template <class Filter>
void halve(unsigned char *pix, uint32_t &cw, uint32_t &ch, Filter &f)
{
  const uint32_t dw = cw >> 1, dh = ch >> 1;
  const HalvingForm form = halving_form(cw, ch, is_kaiser(f));
  if (form == HalvingForm::LINE)
    imagefunctions::downsample2x_simdu(pix, pix, (int)(dw + dh));
  else
  {
    if (cw & 1)
    {
      for (uint32_t y = 1; y < ch; ++y)
        memmove(pix + (uint64_t)y * (cw - 1) * 4, pix + (uint64_t)y * cw * 4, (size_t)(cw - 1) * 4);
      --cw;
    }
    if (form == HalvingForm::BOX_UNALIGNED)
      imagefunctions::downsample4x_simdu(pix, pix, (int)dw, (int)dh);
    else if (form == HalvingForm::BOX_ALIGNED)
      imagefunctions::downsample4x_simda(pix, pix, (int)dw, (int)dh);
    else
    {
      if constexpr (std::is_same_v<Filter, KaiserFilter>)
        imagefunctions::kaiser_downsample((int)dw, (int)dh, pix, pix, f.kernel, f.tmp);
    }
  }
  cw = std::max(dw, 1u);
  ch = std::max(dh, 1u);
}

// Rows of src_pitch bytes spread to dst_pitch bytes in place (dst_pitch >= src_pitch), the new bytes zero:
// the file keeps whole blocks only, the image rounds edge blocks up.
void spread_rows(unsigned char *p, uint32_t rows, uint32_t src_pitch, uint32_t dst_rows, uint32_t dst_pitch)
{
  if (src_pitch != dst_pitch)
    for (uint32_t y = rows; y-- > 0;)
    {
      memmove(p + (uint64_t)y * dst_pitch, p + (uint64_t)y * src_pitch, src_pitch);
      memset(p + (uint64_t)y * dst_pitch + src_pitch, 0, dst_pitch - src_pitch);
    }
  if (dst_rows > rows)
    memset(p + (uint64_t)rows * dst_pitch, 0, (uint64_t)(dst_rows - rows) * dst_pitch);
}

// Channel-wise RGB565 sum without carries between channels.
uint16_t add565(uint16_t a, uint16_t b)
{
  return (uint16_t)((((a & 0xF800) + (b & 0xF800)) & 0xF800) | (((a & 0x07E0) + (b & 0x07E0)) & 0x07E0) | (((a & 0x1F) + (b & 0x1F)) & 0x1F));
}

void apply_colour(unsigned char *blk, const unsigned char *rec)
{
  for (int e = 0; e < 2; ++e)
  {
    const uint16_t b = (uint16_t)(blk[e * 2] | blk[e * 2 + 1] << 8), r = (uint16_t)(rec[e * 2] | rec[e * 2 + 1] << 8);
    const uint16_t s = add565(b, r);
    blk[e * 2] = (unsigned char)s;
    blk[e * 2 + 1] = (unsigned char)(s >> 8);
  }
  for (int i = 4; i < 8; ++i)
    blk[i] ^= rec[i];
}

void apply_alpha(unsigned char *blk, const unsigned char *rec, bool has_base)
{
  if (!has_base)
  {
    memcpy(blk, rec, 8);
    return;
  }
  blk[0] = (unsigned char)(blk[0] + rec[0]);
  blk[1] = (unsigned char)(blk[1] + rec[1]);
  for (int i = 2; i < 8; ++i)
    blk[i] ^= rec[i];
}

// Level 0 of a difference texture: the base brought into the texture's format, then the records of the
// marked blocks applied in block order. Leaves n blocks of block_bytes at dst.
bool rebuild_from_base(unsigned char *dst, uint32_t n, uint32_t format, const unsigned char *base, uint32_t base_format,
  uint64_t base_size, uint32_t equal_blocks, IGenLoad &crd, const char *name)
{
  const bool dxt5 = format == FMT_DXT5, baseDxt5 = base_format == FMT_DXT5;
  const uint32_t bb = dxt5 ? 16 : 8, baseBb = baseDxt5 ? 16 : 8;
  if ((uint64_t)n * baseBb > base_size)
  {
    logerr("%s: the paired base holds %llu bytes, not the %u blocks of the difference", name, (unsigned long long)base_size, n);
    return false;
  }
  for (uint32_t i = 0; i < n; ++i)
  {
    unsigned char *d = dst + (uint64_t)i * bb;
    const unsigned char *s = base + (uint64_t)i * baseBb;
    if (dxt5 && baseDxt5)
      memcpy(d, s, 16);
    else if (dxt5)
    {
      static const unsigned char opaque[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
      memcpy(d, opaque, 8);
      memcpy(d + 8, s, 8);
    }
    else
      memcpy(d, baseDxt5 ? s + 8 : s, 8);
  }
  if (equal_blocks > n)
  {
    logerr("%s: %u equal blocks of %u", name, equal_blocks, n);
    return false;
  }
  const uint32_t words = (n + 31) >> 5;
  std::vector<uint32_t> mask;
  if (equal_blocks != 0 && equal_blocks != n)
  {
    mask.assign(std::max(words, 16u), 0);
    if (!read_all(crd, mask.data(), (uint64_t)words * 4))
      return false;
  }
  auto marked = [&](uint32_t i) { return equal_blocks == 0 ? true : equal_blocks == n ? false : ((mask[i >> 5] >> (i & 31)) & 1) != 0; };
  // Records come in runs: DXT5 all alpha records, then all colour records.
  unsigned char rec[8 * 256];
  for (int pass = dxt5 ? 0 : 1; pass < 2; ++pass)
  {
    uint32_t have = 0, used = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
      if (!marked(i))
        continue;
      if (used == have)
      {
        // Never read past the records of this run: count the marked blocks still ahead (up to the buffer).
        uint32_t ahead = 0;
        for (uint32_t j = i; j < n && ahead < 256; ++j)
          ahead += marked(j);
        if (!read_all(crd, rec, (uint64_t)ahead * 8))
          return false;
        have = ahead;
        used = 0;
      }
      unsigned char *blk = dst + (uint64_t)i * bb;
      if (pass == 0)
        apply_alpha(blk, rec + used * 8, baseDxt5);
      else
        apply_colour(blk + (dxt5 ? 8 : 0), rec + used * 8);
      ++used;
    }
  }
  return true;
}

struct LockedLevel
{
  void *ptr = nullptr;
  int pitch = 0;
};
} // namespace

// Scratch memory.

uint64_t genmip_mapping_size(int size)
{
  const uint64_t s = (uint64_t)std::max(size, 0);
  return round_up(s * s * 8, 4096) + round_up(s * s * 16, 4096);
}

void d3d_genmip_reserve(int size)
{
  debug("d3d_genmip_reserve(%d)", size);
  if (genmip_mem)
  {
    debug("release(%p, %dK)", genmip_mem, (int)(genmip_memsz >> 10));
    munmap(genmip_mem, genmip_memsz);
    genmip_mem = nullptr;
    genmip_memsz = 0;
  }
  if (size <= 0)
  {
    delete genmip_cs;
    genmip_cs = nullptr;
    return;
  }
  uint64_t sz = genmip_mapping_size(size);
  void *p = mmap(nullptr, sz, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
  {
    debug("not enough memory for gamma corrected textures of size = %d, try = %d", size, size / 2);
    size /= 2;
    sz = genmip_mapping_size(size);
    p = size > 0 ? mmap(nullptr, sz, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : MAP_FAILED;
    if (p == MAP_FAILED)
    {
      VES_FATAL("Not enough memory - needed %dK", (int)(sz >> 10));
      return;
    }
  }
  genmip_mem = p;
  genmip_memsz = sz;
  if (!genmip_cs)
    genmip_cs = new WinCritSec("genmip");
}

void *genmip_commit_phys_mem(uint64_t &size_out)
{
  VES_ASSERTF(genmip_memsz, "genmip_memsz");
  VES_ASSERTF(genmip_mem, "genmip_mem");
  size_out = genmip_memsz;
  return genmip_mem;
}

WinCritSec *genmip_lock() { return genmip_cs; }

// Plans and rules.

DxtScratchPlan plan_dxt_scratch(uint32_t w, uint32_t h, uint32_t block_bytes, uint64_t scratch_size, bool kaiser)
{
  DxtScratchPlan p;
  const uint64_t W = w, H = h;
  p.packedSize = (uint64_t)((w + 3) / 4) * ((h + 3) / 4) * block_bytes;
  p.halfSize = w > 4 && h > 4 && scratch_size < W * H * 6;
  // The blocks lie at the end, the pixels from the start: decoding fills the pixels before it reaches them.
  if (p.packedSize > scratch_size)
    return p;
  p.packedOffset = (scratch_size - p.packedSize) & ~(uint64_t)15;
  uint64_t pixels;
  if (p.halfSize)
  {
    if (W * H * 2 + W * 16 > scratch_size || (w & 3) || (h & 3))
      return p;
    pixels = (W / 2) * (H / 2) * 4;
    p.decodeTmpOffset = round_up(pixels, 16);
    if (p.decodeTmpOffset + W * 16 > p.packedOffset)
      return p;
  }
  else
  {
    pixels = W * H * 4;
    if (pixels > p.packedOffset)
      return p;
  }
  if (kaiser)
  {
    // The first Kaiser halving is the largest; by then the blocks are no longer needed.
    const uint64_t cw = p.halfSize ? W / 2 : W, ch = p.halfSize ? H / 2 : H;
    p.kaiserTmpOffset = round_up(pixels, 16);
    p.kaiserTmpSize = std::max<uint64_t>(cw / 2, 1) * std::max<uint64_t>(ch / 2, 1) * 8;
    if (p.kaiserTmpOffset + p.kaiserTmpSize > scratch_size)
      return p;
  }
  p.fits = true;
  return p;
}

HalvingForm halving_form(uint32_t sw, uint32_t sh, bool kaiser)
{
  const uint32_t dw = sw >> 1, dh = sh >> 1;
  if (dw == 0 || dh == 0)
    return HalvingForm::LINE;
  if (kaiser)
    return dw > 8 || dh > 8 ? HalvingForm::KAISER : HalvingForm::BOX_UNALIGNED;
  return dw == 1 ? HalvingForm::BOX_UNALIGNED : HalvingForm::BOX_ALIGNED;
}

uint32_t genmip_level_lock_flags(bool dxt, uint32_t w, uint32_t h, int index, int count)
{
  if (index < count - 1)
    return TEXLOCK_WRITE | TEXLOCK_NO_UPLOAD;
  if (std::max(w, h) > max_keep_systexture_size)
    return TEXLOCK_WRITE | TEXLOCK_RELEASE_STAGING;
  return dxt ? TEXLOCK_WRITE | TEXLOCK_UPLOAD : TEXLOCK_WRITE;
}

// Chains.

template <class Filter>
bool create_dxt_mip_chain(BaseTexture *tex, const unsigned char *base, uint32_t base_format, uint64_t base_size,
  const Header &hdr, IGenLoad &crd, uint32_t format, int skip, int first, int count, int hook_quality, Filter &filter,
  const GenMipHooks &hooks)
{
  VES_ASSERT_RETURN(tex, false);
  uint64_t scratchSize = 0;
  unsigned char *mem = genmip_mem && genmip_memsz ? (unsigned char *)genmip_commit_phys_mem(scratchSize) : nullptr;
  if (!mem || count < 1 || skip < 0)
    return false;
  ScratchPages pages{mem, scratchSize};
  const int mode = format == FMT_DXT1 ? 0 : format == FMT_DXT3 ? 1 : format == FMT_DXT5 ? 2 : -1;
  if (mode < 0)
  {
    VES_ASSERTF(0, "0");
    return false;
  }
  const char *name = tex->getTexName();
  const uint32_t bb = mode == 0 ? 8 : 16;
  const uint32_t w = hdr.w, h = hdr.h;
  const DxtScratchPlan plan = plan_dxt_scratch(w, h, bb, scratchSize, is_kaiser(filter));
  if (!plan.fits)
  {
    logerr("%s: %ux%u is too large for the mip generation memory (%uK)", name, w, h, (unsigned)(scratchSize >> 10));
    return false;
  }
  if (plan.halfSize)
    VES_ASSERTF((uint64_t)w * h * 2 + w * 16 <= scratchSize, "w * h * 2 + w * 16 <= genmip_memsz");

  // Level 0, as whole stored blocks.
  unsigned char *packed = mem + plan.packedOffset;
  const uint32_t srcPitch = (uint32_t)hdr.getSurfacePitch(0), srcRows = (uint32_t)hdr.getSurfaceScanlines(0);
  const uint64_t sz0 = (uint64_t)srcPitch * srcRows;
  if (sz0 > plan.packedSize)
    return false;
  if (hdr.flags & Header::FLG_NEED_PAIRED_BASETEX)
  {
    uint32_t words[4];
    if (!read_all(crd, words, sizeof(words)))
      return false;
    if constexpr (std::is_same_v<Filter, KaiserFilter>)
    {
      memcpy(&filter.alpha, &words[1], 4);
      memcpy(&filter.stretch, &words[2], 4);
    }
    if (!base || (format != FMT_DXT1 && format != FMT_DXT5) || (base_format != FMT_DXT1 && base_format != FMT_DXT5))
      return false;
    if (!rebuild_from_base(packed, srcPitch / bb * srcRows, format, base, base_format, base_size, words[3], crd, name))
      return false;
  }
  else
  {
    if (!read_all(crd, packed, sz0))
      return false;
    if (!read_filter_words(crd, filter))
      return false;
  }
  prepare(filter);
  if ((hdr.flags & Header::FLG_KEEP_SYSMEM_COPY) && hooks.sysmemCopy)
    hooks.sysmemCopy(tex, hdr, packed);
  const uint32_t bx = (w + 3) / 4, by = (h + 3) / 4, pitch = bx * bb;
  spread_rows(packed, srcRows, srcPitch, by, pitch);

  const uint32_t tw = std::max(w >> std::min(skip, 31), 1u), th = std::max(h >> std::min(skip, 31), 1u);
  auto lock = [&](int index, LockedLevel &l) {
    const unsigned flags = genmip_level_lock_flags(true, w, h, index, count);
    return tex->lockimg(&l.ptr, l.pitch, first + index, flags) && l.ptr;
  };
  auto thumb = [&](const void *data, uint32_t row_bytes, uint32_t src_pitch, uint32_t rows, int index) {
    if (hooks.thumb)
      hooks.thumb(tex, data, row_bytes, src_pitch, rows, index == count - 1, tw, th, (uint32_t)(first + index));
  };

  bool ok = true;
  int written = 0;
  if (skip == 0)
  {
    LockedLevel l;
    if (!lock(0, l))
      return false;
    if ((uint32_t)l.pitch < pitch)
    {
      logerr("tex(%s) tex=%dx%d hdr=%dx%d lockimg(%d) gives dstPitch=%d < src_pitch=%d", name, tw, th, w, h, first, l.pitch, pitch);
      tex->unlockimg();
      return false;
    }
    if ((uint32_t)l.pitch == pitch)
      memcpy(l.ptr, packed, (uint64_t)pitch * by);
    else
      for (uint32_t y = 0; y < by; ++y)
        memcpy((unsigned char *)l.ptr + (uint64_t)y * l.pitch, packed + (uint64_t)y * pitch, pitch);
    thumb(packed, pitch, pitch, by, 0);
    if (!tex->unlockimg())
      return false;
    written = 1;
  }

  // Level 0 decoded to pixels at the start of the block.
  unsigned char *pix = mem;
  uint32_t cw = w, ch = h;
  if (plan.halfSize)
  {
    unsigned char *tmp = mem + plan.decodeTmpOffset;
    if (mode == 0)
      decompress_dxt1_downsample4x(pix, (int)w, (int)h, (int)w * 4, packed, tmp);
    else if (mode == 1)
      decompress_dxt3_downsample4x(pix, (int)w, (int)h, (int)w * 4, packed, tmp);
    else
      decompress_dxt5_downsample4x(pix, (int)w, (int)h, (int)w * 4, packed, tmp);
    cw = w / 2;
    ch = h / 2;
  }
  else if (mode == 0)
    decompress_dxt1(pix, (int)w, (int)h, (int)w * 4, packed);
  else if (mode == 1)
    decompress_dxt3(pix, (int)w, (int)h, (int)w * 4, packed);
  else
    decompress_dxt5(pix, (int)w, (int)h, (int)w * 4, packed);
  if constexpr (std::is_same_v<Filter, KaiserFilter>)
    filter.tmp = mem + plan.kaiserTmpOffset;

  // Levels that pass the stored level 0 over (skip), then every further texture level.
  int halvings = skip > 0 ? skip : (written ? 1 : 0);
  bool halvedByDecoder = plan.halfSize;
  for (int index = written; index < count && ok; ++index)
  {
    for (int k = 0; k < halvings; ++k)
    {
      if (halvedByDecoder)
      {
        halvedByDecoder = false;
        continue;
      }
      halve(pix, cw, ch, filter);
    }
    halvings = 1;
    LockedLevel l;
    if (!lock(index, l))
      return false;
    const uint32_t lbx = (cw + 3) / 4, lby = (ch + 3) / 4;
    if ((uint32_t)l.pitch < lbx * bb)
    {
      logerr("tex(%s) tex=%dx%d hdr=%dx%d lockimg(%d) gives dstPitch=%d < src_pitch=%d", name, tw, th, w, h, first + index, l.pitch,
        lbx * bb);
      tex->unlockimg();
      return false;
    }
    ManualDXT(mode, pix, (int)cw, (int)ch, l.pitch, (unsigned char *)l.ptr, hook_quality);
    thumb(l.ptr, lbx * bb, (uint32_t)l.pitch, lby, index);
    ok = tex->unlockimg();
  }
  return ok;
}

template <class Filter>
bool create_rgba8_mip_chain(BaseTexture *tex, const Header &hdr, IGenLoad &crd, int skip, int first, int count, Filter &filter,
  const GenMipHooks &hooks)
{
  VES_ASSERT_RETURN(tex, false);
  uint64_t scratchSize = 0;
  unsigned char *mem = genmip_mem && genmip_memsz ? (unsigned char *)genmip_commit_phys_mem(scratchSize) : nullptr;
  if (!mem || count < 1 || skip < 0)
    return false;
  ScratchPages pages{mem, scratchSize};
  const char *name = tex->getTexName();
  const uint32_t w = hdr.w, h = hdr.h;
  const uint64_t pixels = (uint64_t)w * h * 4;
  const uint64_t kaiserOffset = round_up(pixels, 4096);
  const uint64_t kaiserSize = is_kaiser(filter) ? std::max(w / 2, 1u) * (uint64_t)std::max(h / 2, 1u) * 8 : 0;
  if ((uint64_t)(uint32_t)hdr.getSurfaceSz(0) != pixels || pixels > scratchSize ||
      (kaiserSize && kaiserOffset + kaiserSize > scratchSize))
  {
    logerr("%s: %ux%u is too large for the mip generation memory (%uK)", name, w, h, (unsigned)(scratchSize >> 10));
    return false;
  }
  if (!read_all(crd, mem, pixels))
    return false;
  if (!read_filter_words(crd, filter))
    return false;
  if constexpr (std::is_same_v<Filter, KaiserFilter>)
    filter.tmp = mem + kaiserOffset;
  prepare(filter);
  if ((hdr.flags & Header::FLG_KEEP_SYSMEM_COPY) && hooks.sysmemCopy)
    hooks.sysmemCopy(tex, hdr, mem);

  uint32_t cw = w, ch = h;
  for (int k = 0; k < skip; ++k)
    halve(mem, cw, ch, filter);
  const uint32_t tw = cw, th = ch;
  bool ok = true;
  for (int index = 0; index < count && ok; ++index)
  {
    if (index)
      halve(mem, cw, ch, filter);
    const unsigned flags = genmip_level_lock_flags(false, w, h, index, count);
    void *ptr = nullptr;
    int pitch = 0;
    if (!tex->lockimg(&ptr, pitch, first + index, flags) || !ptr)
      return false;
    const uint32_t row = cw * 4;
    if ((uint32_t)pitch < row)
    {
      logerr("tex(%s) tex=%dx%d hdr=%dx%d lockimg(%d) gives dstPitch=%d < src_pitch=%d", name, tw, th, w, h, first + index, pitch, row);
      tex->unlockimg();
      return false;
    }
    if ((uint32_t)pitch == row)
      memcpy(ptr, mem, (uint64_t)row * ch);
    else
      for (uint32_t y = 0; y < ch; ++y)
        memcpy((unsigned char *)ptr + (uint64_t)y * pitch, mem + (uint64_t)y * row, row);
    if (hooks.thumb)
      hooks.thumb(tex, mem, row, row, ch, index == count - 1, tw, th, (uint32_t)(first + index));
    ok = tex->unlockimg();
  }
  return ok;
}

template bool create_dxt_mip_chain<BoxFilter>(BaseTexture *, const unsigned char *, uint32_t, uint64_t, const Header &, IGenLoad &,
  uint32_t, int, int, int, int, BoxFilter &, const GenMipHooks &);
template bool create_dxt_mip_chain<KaiserFilter>(BaseTexture *, const unsigned char *, uint32_t, uint64_t, const Header &, IGenLoad &,
  uint32_t, int, int, int, int, KaiserFilter &, const GenMipHooks &);
template bool create_rgba8_mip_chain<BoxFilter>(BaseTexture *, const Header &, IGenLoad &, int, int, int, BoxFilter &,
  const GenMipHooks &);
template bool create_rgba8_mip_chain<KaiserFilter>(BaseTexture *, const Header &, IGenLoad &, int, int, int, KaiserFilter &,
  const GenMipHooks &);

bool generate_mip_chain(BaseTexture *tex, const unsigned char *base, uint32_t base_format, uint64_t base_size, const Header &hdr,
  IGenLoad &crd, int skip, int count, int quality_id, const GenMipHooks &hooks)
{
  // Nothing reserved: no critical section exists to enter.
  if (!genmip_mem || !genmip_cs)
  {
    VES_ASSERTF(genmip_mem, "d3d_genmip_reserve() not called");
    return false;
  }
  const int hookQuality = quality_id == 1 ? 3 : quality_id == 2 ? 0 : 4;
  // Held by a guard, so a load exception from the stream cannot leave it locked.
  WinAutoLock lock(*genmip_cs);
  const bool dxt = hdr.d3dFormat == FMT_DXT1 || hdr.d3dFormat == FMT_DXT3 || hdr.d3dFormat == FMT_DXT5;
  if (!dxt && hdr.d3dFormat != FMT_A8R8G8B8 && hdr.d3dFormat != FMT_A8B8G8R8 && hdr.d3dFormat != FMT_X8R8G8B8)
  {
    VES_ASSERTF(0, "hdr.d3dFormat == D3DFMT_A8R8G8B8 || hdr.d3dFormat == D3DFMT_A8B8G8R8 || hdr.d3dFormat == D3DFMT_X8R8G8B8");
    return false;
  }
  if (hdr.flags & Header::FLG_GENMIP_BOX)
  {
    BoxFilter f;
    return dxt ? create_dxt_mip_chain(tex, base, base_format, base_size, hdr, crd, hdr.d3dFormat, skip, 0, count, hookQuality, f, hooks)
               : create_rgba8_mip_chain(tex, hdr, crd, skip, 0, count, f, hooks);
  }
  KaiserFilter f;
  return dxt ? create_dxt_mip_chain(tex, base, base_format, base_size, hdr, crd, hdr.d3dFormat, skip, 0, count, hookQuality, f, hooks)
             : create_rgba8_mip_chain(tex, hdr, crd, skip, 0, count, f, hooks);
}
} // namespace drv3d_vulkan
