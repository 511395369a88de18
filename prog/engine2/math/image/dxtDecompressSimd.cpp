/*
 * Decodes block-compressed images into 32-bit pixels. The public functions choose a DxtKind,
 * dxtd_decode turns it into a template argument, and dxtd_decode_t walks the blocks row by row,
 * writing whole blocks straight to the target where alignment permits and the others through a
 * small buffer. The downsampling variants decode one row of blocks at a time into the caller's
 * scratch memory and shrink that, so they never hold the full-size image.
 */
#include <math/dxtDecompress.h>
#include <math/imageFunctions.h>
#include <kernel/vestaAssert.h>
#include <stdint.h>
#include <string.h>

namespace
{
enum class DxtKind
{
  DXT1,
  DXT1A,
  DXT3,
  DXT5
};

inline uint32_t dxtd_bgra(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
  // On a little-endian machine the bytes lie in memory as blue, green, red, alpha.
  return b | (g << 8) | (r << 16) | (a << 24);
}

inline void dxtd_unpack565(uint32_t c, uint32_t &r, uint32_t &g, uint32_t &b)
{
  r = (c >> 11) & 31;
  g = (c >> 5) & 63;
  b = c & 31;
  // The top bits are repeated at the bottom so that the full range is reached: 31 becomes 248 | 7
  // = 255, and 16 becomes 128 | 4 = 132.
  r = (r << 3) | (r >> 2);
  g = (g << 2) | (g >> 4);
  b = (b << 3) | (b >> 2);
}

// Colour palette of a block, alpha 255. Four-colour mode when c0 > c1, else midpoint and black (transparent
// black when `transparent`).
inline void dxtd_palette(const unsigned char *blk, bool force4, bool transparent, uint32_t pal[4])
{
  uint32_t c0 = blk[0] | (blk[1] << 8), c1 = blk[2] | (blk[3] << 8);
  uint32_t r0, g0, b0, r1, g1, b1;
  dxtd_unpack565(c0, r0, g0, b0);
  dxtd_unpack565(c1, r1, g1, b1);
  pal[0] = dxtd_bgra(r0, g0, b0, 255);
  pal[1] = dxtd_bgra(r1, g1, b1, 255);
  if (force4 || c0 > c1)
  {
    // The divisions truncate: ends of 255 and 0 give 170 here and 85 in the next entry.
    pal[2] = dxtd_bgra((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3, 255);
    pal[3] = dxtd_bgra((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3, 255);
  }
  else
  {
    pal[2] = dxtd_bgra((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2, 255);
    pal[3] = transparent ? 0u : dxtd_bgra(0, 0, 0, 255);
  }
}

// One block into 16 pixels, row-major, rows `stride` pixels apart.
template <DxtKind K> inline void dxtd_block(const unsigned char *blk, uint32_t *px, size_t stride)
{
  // DXT3 and DXT5 blocks put 8 bytes of alpha before the colour half.
  const unsigned char *col = K == DxtKind::DXT1 || K == DxtKind::DXT1A ? blk : blk + 8;
  uint32_t pal[4];
  // The colour part of DXT3/DXT5 is always four-colour.
  dxtd_palette(col, K == DxtKind::DXT3 || K == DxtKind::DXT5, K == DxtKind::DXT1A, pal);
  uint32_t idx;
  // Two bits per pixel, lowest bits first, in row order; memcpy because the source need not be
  // aligned.
  memcpy(&idx, col + 4, 4);

  if constexpr (K == DxtKind::DXT3)
  {
    // Four bits per pixel. Multiplying by 17 spreads them over a byte, so 15 becomes 255 and 8
    // becomes 136; the palette's own alpha is masked off first.
    uint64_t alpha;
    memcpy(&alpha, blk, 8);
    for (int y = 0; y < 4; y++, px += stride)
      for (int x = 0; x < 4; x++, idx >>= 2, alpha >>= 4)
        px[x] = (pal[idx & 3] & 0x00FFFFFFu) | ((uint32_t)(alpha & 15) * 17 << 24);
  }
  else if constexpr (K == DxtKind::DXT5)
  {
    const uint32_t a0 = blk[0], a1 = blk[1];
    uint32_t a[8];
    // Entries are kept shifted into the top byte, ready to be OR-ed onto a masked colour.
    a[0] = a0 << 24;
    a[1] = a1 << 24;
    // The order of the two end values selects the mode. With 240 and 30 there are six steps
    // between, the first being (6 * 240 + 30) / 7 = 210. Otherwise, equal ends included, there are
    // four steps plus fixed 0 and 255.
    if (a0 > a1)
      for (uint32_t k = 1; k <= 6; k++) a[k + 1] = ((7 - k) * a0 + k * a1) / 7 << 24;
    else
    {
      for (uint32_t k = 1; k <= 4; k++) a[k + 1] = ((5 - k) * a0 + k * a1) / 5 << 24;
      a[6] = 0;
      a[7] = 255u << 24;
    }
    uint64_t bits;
    memcpy(&bits, blk, 8);
    // Drops the two end values, leaving 48 bits: 16 indices of three bits.
    bits >>= 16;
    for (int y = 0; y < 4; y++, px += stride)
      for (int x = 0; x < 4; x++, idx >>= 2, bits >>= 3) px[x] = (pal[idx & 3] & 0x00FFFFFFu) | a[bits & 7];
  }
  else
  {
    for (int y = 0; y < 4; y++, px += stride)
      for (int x = 0; x < 4; x++, idx >>= 2) px[x] = pal[idx & 3];
  }
}

template <DxtKind K> void dxtd_decode_t(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src)
{
  if (width <= 0 || height <= 0) return;
  const int bsz = K == DxtKind::DXT1 || K == DxtKind::DXT1A ? 8 : 16;
  // Rounded up, so a width of 5 takes two blocks. The source must hold the partly used blocks in
  // full.
  const int bw = (width + 3) / 4, bh = (height + 3) / 4;
  // Whole blocks are written through a uint32_t pointer with a stride in pixels, which needs an
  // aligned target and a pitch divisible by 4.
  const bool pitchInPixels = (row_pitch & 3) == 0 && ((uintptr_t)dst & 3) == 0;
  uint32_t px[16];
  for (int by = 0; by < bh; by++)
  {
    // For height 6 the second row of blocks contributes only two rows.
    const int rows = height - by * 4 < 4 ? height - by * 4 : 4;
    unsigned char *drow = dst + (size_t)row_pitch * 4 * by;
    for (int bx = 0; bx < bw; bx++, src += bsz)
    {
      const int cols = width - bx * 4 < 4 ? width - bx * 4 : 4;
      if (rows == 4 && cols == 4 && pitchInPixels)
      {
        dxtd_block<K>(src, (uint32_t *)(drow + bx * 16), (size_t)row_pitch / 4);
        continue;
      }
      // Edge blocks: only the pixels inside the image are written.
      dxtd_block<K>(src, px, 4);
      for (int y = 0; y < rows; y++) memcpy(drow + (size_t)row_pitch * y + bx * 16, px + y * 4, (size_t)cols * 4);
    }
  }
}

void dxtd_decode(DxtKind kind, unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src)
{
  // Choosing once per image keeps the format tests out of the pixel loops.
  switch (kind)
  {
  case DxtKind::DXT1:
    dxtd_decode_t<DxtKind::DXT1>(dst, width, height, row_pitch, src);
    break;
  case DxtKind::DXT1A:
    dxtd_decode_t<DxtKind::DXT1A>(dst, width, height, row_pitch, src);
    break;
  case DxtKind::DXT3:
    dxtd_decode_t<DxtKind::DXT3>(dst, width, height, row_pitch, src);
    break;
  case DxtKind::DXT5:
    dxtd_decode_t<DxtKind::DXT5>(dst, width, height, row_pitch, src);
    break;
  }
}

void dxtd_decode_downsample(DxtKind kind, unsigned char *dst, int lw, int lh, int row_pitch, const unsigned char *src,
                            unsigned char *scratch)
{
  // The condition's text is the report, so it keeps its spelling.
  // clang-format off
  VES_ASSERT_RETURN(lw >= 4 && (lw&3) == 0 && (lh&3) == 0 && (row_pitch == lw*4));
  // clang-format on
  VES_ASSERT_RETURN(scratch);
  const int bsz = kind == DxtKind::DXT1 || kind == DxtKind::DXT1A ? 8 : 16;
  // lw and lh are the size of the compressed image, not of the output. Scratch must hold four full
  // rows, lw * 16 bytes.
  const size_t rowBlocksBytes = (size_t)(lw / 4) * bsz;
  // One row of blocks yields two output rows of lw / 2 pixels, together lw * 4 bytes, which is why
  // dst advances by row_pitch. For lw = 8 that is 32 bytes from 128 bytes of scratch.
  for (int by = 0; by < lh / 4; by++, src += rowBlocksBytes, dst += row_pitch)
  {
    dxtd_decode(kind, scratch, lw, 4, row_pitch, src);
    imagefunctions::downsample4x_simda(dst, scratch, lw / 2, 2);
  }
}
} // namespace

void decompress_dxt1(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src)
{
  dxtd_decode(DxtKind::DXT1, dst, width, height, row_pitch, src);
}
void decompress_dxt1a(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src)
{
  dxtd_decode(DxtKind::DXT1A, dst, width, height, row_pitch, src);
}
void decompress_dxt3(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src)
{
  dxtd_decode(DxtKind::DXT3, dst, width, height, row_pitch, src);
}
void decompress_dxt5(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src)
{
  dxtd_decode(DxtKind::DXT5, dst, width, height, row_pitch, src);
}
void decompress_dxt(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src, bool is_dxt1)
{
  // Only two formats are reachable from here: DXT3 data needs decompress_dxt3, and DXT1 with
  // transparency needs decompress_dxt1a.
  dxtd_decode(is_dxt1 ? DxtKind::DXT1 : DxtKind::DXT5, dst, width, height, row_pitch, src);
}

void decompress_dxt1_downsample4x(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src,
                                  unsigned char *scratch)
{
  // The opaque kind is used, so the fourth entry of a three-colour block enters the average as
  // black with alpha 255.
  dxtd_decode_downsample(DxtKind::DXT1, dst, width, height, row_pitch, src, scratch);
}
void decompress_dxt3_downsample4x(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src,
                                  unsigned char *scratch)
{
  dxtd_decode_downsample(DxtKind::DXT3, dst, width, height, row_pitch, src, scratch);
}
void decompress_dxt5_downsample4x(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src,
                                  unsigned char *scratch)
{
  dxtd_decode_downsample(DxtKind::DXT5, dst, width, height, row_pitch, src, scratch);
}
