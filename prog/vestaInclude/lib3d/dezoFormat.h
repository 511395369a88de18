#pragma once

// The DEZo texture container: a 32-byte little-endian header followed by the surfaces, optionally packed
// as one zstd, LZMA, Oodle or zlib stream. The size rules here are what every writer and reader shares.

#include <stdint.h>

namespace dezo
{
constexpr uint32_t LABEL = 0x6F5A4544u; // "DEZo"
constexpr int MAX_LEVELS = 16;

struct Header
{
  enum : uint32_t
  {
    FLG_ADDRU_MASK = 0xFu,
    FLG_ADDRV_MASK = 0xF0u,
    FLG_CUBE = 0x800u,
    FLG_VOLUME = 0x1000u,
    FLG_GENMIP_BOX = 0x2000u,
    FLG_GENMIP_KAISER = 0x4000u,
    FLG_LINEAR_SPACE = 0x8000u,
    FLG_KEEP_SYSMEM_COPY = 0x10000u,
    FLG_NEED_PAIRED_BASETEX = 0x20000u,
    FLG_REVERSED_MIPS = 0x40000u,
    FLG_SPLIT_HQ_PART = 0x80000u,
    FLG_PVRTC_ASTC_SIZES = 0x100000u,
    FLG_ARRAY = 0x200000u,
    FLG_COMPR_MASK = 0xE0000000u,
    FLG_COMPR_ZSTD = 0x20000000u,
    FLG_COMPR_LZMA = 0x40000000u,
    FLG_COMPR_OODLE = 0x60000000u,
    FLG_COMPR_ZLIB = 0x80000000u,
  };

  uint32_t label;
  uint32_t d3dFormat;
  uint32_t flags;
  uint16_t w, h;
  uint8_t levels, hqPartLevels;
  uint16_t depth;
  uint16_t bitsPerPixel;
  uint8_t lqSkip : 4, mqSkip : 4;
  uint8_t blockShift : 4, uqSkip : 4;
  uint32_t memSz;
  uint32_t packedSz;

  uint32_t compressionType() const { return flags & FLG_COMPR_MASK; }
  bool isGenMip() const { return (flags & (FLG_GENMIP_BOX | FLG_GENMIP_KAISER)) != 0; }

  // Bytes of one surface (one face or slice) of the level; block counts round down, at least 1.
  int getSurfaceSz(int level) const
  {
    const uint32_t c = blockShift;
    if (c == 0)
      return (int)((ext(w, level) * ext(h, level) * (uint32_t)bitsPerPixel) / 8u);
    if (!(flags & FLG_PVRTC_ASTC_SIZES))
      return (int)((ext(w, level + 2) * ext(h, level + 2)) << c);
    if (c == 1 || c == 2)
    {
      const uint32_t t = c == 1 ? 1 : 0;
      return (int)(((uint32_t)bitsPerPixel * (t ? 32u : 16u) * pvrAcross(level, t) * pvrDown(level)) / 8u);
    }
    if (c >= 5 && c <= 7)
      return (int)(astcCount(w, level, c) * astcCount(h, level, c) * 16u);
    return 0;
  }
  // Bytes of one row of pixels (uncompressed) or of blocks.
  int getSurfacePitch(int level) const
  {
    const uint32_t c = blockShift;
    if (c == 0)
      return (int)((ext(w, level) * (uint32_t)bitsPerPixel) / 8u);
    if (!(flags & FLG_PVRTC_ASTC_SIZES))
      return (int)(ext(w, level + 2) << c);
    if (c == 1 || c == 2)
    {
      const uint32_t t = c == 1 ? 1 : 0;
      return (int)(((uint32_t)bitsPerPixel * (t ? 32u : 16u) * pvrAcross(level, t)) / 8u);
    }
    if (c >= 5 && c <= 7)
      return (int)(astcCount(w, level, c) * 16u);
    return 0;
  }
  // Rows of pixels (uncompressed) or of blocks.
  int getSurfaceScanlines(int level) const
  {
    const uint32_t c = blockShift;
    if (c == 0)
      return (int)ext(h, level);
    if ((flags & FLG_PVRTC_ASTC_SIZES) && (c == 1 || c == 2))
      return (int)pvrDown(level);
    if ((flags & FLG_PVRTC_ASTC_SIZES) && c >= 5 && c <= 7)
      return (int)astcCount(h, level, c);
    return (int)ext(h, level + 2);
  }
  // Slices of a level: the volume's depth at the level, else 1.
  int levelSlices(int level) const { return (flags & FLG_VOLUME) ? (int)ext(depth, level) : 1; }

private:
  static uint32_t ext(uint32_t v, int shift) { return shift >= 32 ? 1u : (v >> shift ? v >> shift : 1u); }
  uint32_t pvrAcross(int level, uint32_t t) const
  {
    const uint32_t s = (uint32_t)level + t + 2, v = s >= 32 ? 0 : ((uint32_t)w + 4 * t + 3) >> s;
    return v < 2 ? 2 : v;
  }
  uint32_t pvrDown(int level) const
  {
    const uint32_t s = (uint32_t)level + 2, v = s >= 32 ? 0 : ((uint32_t)h + 3) >> s;
    return v < 2 ? 2 : v;
  }
  static uint32_t astcCount(uint32_t v, int level, uint32_t c)
  {
    const uint32_t px = level >= 32 ? 0 : v >> level;
    const uint32_t n = c == 5 ? px >> 2 : c == 6 ? px >> 3 : px / 12;
    return n ? n : 1;
  }
};
static_assert(sizeof(Header) == 32, "DEZo header layout");

// The header as handed to callers outside the texture code.
struct DEZoDataPublicHdr
{
  uint32_t d3dFormat;
  uint32_t flags;
  uint16_t w, h;
  uint16_t depth;
  uint16_t bitsPerPixel;
  uint16_t reserved;
  uint8_t levels, hqPartLevels;
  uint8_t blockShift, lqSkip, mqSkip, uqSkip;
};
static_assert(sizeof(DEZoDataPublicHdr) == 24, "public DEZo header layout");

// Fills the public header from a header (cleared first).
inline void fill_public_header(DEZoDataPublicHdr &out, const Header &hdr)
{
  out = DEZoDataPublicHdr{};
  out.d3dFormat = hdr.d3dFormat;
  out.flags = hdr.flags;
  out.w = hdr.w;
  out.h = hdr.h;
  out.depth = hdr.depth;
  out.bitsPerPixel = hdr.bitsPerPixel;
  out.levels = hdr.levels;
  out.hqPartLevels = hdr.hqPartLevels;
  out.blockShift = hdr.blockShift;
  out.lqSkip = hdr.lqSkip;
  out.mqSkip = hdr.mqSkip;
  out.uqSkip = hdr.uqSkip;
}

// Bytes of the whole chain the header describes: every level with its slices, times 6 for cubes (array
// slices are not counted); 64-bit so that no header can overflow it.
inline uint64_t stored_chain_size(const Header &hdr)
{
  uint64_t total = 0;
  for (int i = 0; i < hdr.levels; ++i)
    total += (uint64_t)(uint32_t)hdr.getSurfaceSz(i) * (uint64_t)hdr.levelSlices(i);
  return (hdr.flags & Header::FLG_CUBE) ? total * 6 : total;
}

// The decompressed size a header's texture reads to: for a generated chain every level it will have (a
// volume's levels with their slices, a cube's times 6, array slices not counted), otherwise memSz.
inline uint64_t texture_data_size(const Header &hdr)
{
  if (!hdr.isGenMip())
    return hdr.memSz;
  uint64_t total = 0;
  for (int i = 0; i < hdr.levels; ++i)
  {
    const uint64_t sz = (uint32_t)hdr.getSurfaceSz(i);
    total += (hdr.flags & Header::FLG_VOLUME) ? sz * (uint32_t)hdr.levelSlices(i) : (hdr.flags & Header::FLG_CUBE) ? sz * 6 : sz;
  }
  return total;
}

// Null when the header can be read: the label, 1 to 16 levels, non-zero sizes, a known block rule;
// otherwise the reason.
inline const char *validate_header(const Header &hdr)
{
  if (hdr.label != LABEL)
    return "not DEZo";
  if (hdr.levels < 1 || hdr.levels > MAX_LEVELS)
    return "level count out of range";
  if (hdr.w == 0 || hdr.h == 0 || ((hdr.flags & (Header::FLG_VOLUME | Header::FLG_ARRAY)) && hdr.depth == 0))
    return "zero size";
  if (hdr.getSurfaceSz(0) <= 0)
    return "no size rule for the block code";
  return nullptr;
}
} // namespace dezo

// Rewrites reversed data (smallest level first) into forward order in place and clears
// FLG_REVERSED_MIPS. Returns false, leaving data and header alone, when the data size does not match
// memSz; true when the data is forward afterwards or needed no change.
bool dezo_forward_mips_inplace(dezo::Header &hdr, char *data, int data_size);
