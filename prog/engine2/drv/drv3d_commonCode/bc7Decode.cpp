// BC7 block decoder: 8 modes of 1 to 3 subsets, endpoints with optional p-bits, 2 to 4-bit indices,
// and for modes 4 and 5 separate alpha indices and a channel rotation.
#include "bc7Decode.h"

#include <stdint.h>
#include <string.h>

namespace
{
// Layout of one mode, as field widths in bits. endpointPBits and sharedPBits say whether a p-bit
// is stored per endpoint or per subset. Zero alphaBits means an opaque block, and zero index2Bits
// means that alpha uses the colour indices.
struct ModeInfo
{
  uint8_t subsets, partitionBits, rotationBits, indexSelBits, colorBits, alphaBits, endpointPBits, sharedPBits, indexBits,
      index2Bits;
};

// Indexed by mode. The widths of every row must add up to the 128 bits of a block. Mode 6 has 7
// mode bits, 6 x 7 for colour, 2 x 7 for alpha, 2 p-bits and 16 x 4 - 1 for indices: 7 + 42 + 14 +
// 2 + 63 = 128.
const ModeInfo MODES[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, //
    {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, //
    {3, 6, 0, 0, 5, 0, 0, 0, 2, 0}, //
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, //
    {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, //
    {1, 0, 2, 0, 7, 8, 0, 0, 2, 2}, //
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, //
    {2, 6, 0, 0, 5, 5, 1, 0, 2, 0}, //
};

// Two subsets: bit i set when pixel i belongs to subset 1.
const uint16_t PARTITION2[64] = {0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80,
                                 0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310,
                                 0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA,
                                 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696, 0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC,
                                 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720, 0xC936, 0x936C, 0x39C6,
                                 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22};

// Three subsets: the subset of each pixel.
const uint8_t PARTITION3[64][16] = {
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
    {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
    {0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2}, {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
    {0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
    {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2}, {0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
    {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2}, {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
    {0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
    {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
    {0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2}, {0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
    {0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1}, {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2}, {0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
    {0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0}, {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1}, {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1}, {0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
    {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1}, {0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1}, {0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2}, {0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
    {0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2}, {0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2}, {0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
    {0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
    {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}, {0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0}};

// The pixel of each further subset whose index is stored one bit shorter (subset 0 always starts at pixel 0).
const uint8_t ANCHOR2[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2, 2, 8,
                             8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8, 2, 2,
                             2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15};
// Pixel for subset 1; the next table has the one for subset 2. In partition 0 these are pixels 3
// and 15, which PARTITION3 assigns to subsets 1 and 2.
const uint8_t ANCHOR3_2[64] = {3,  3,  15, 15, 8, 3,  15, 15, 8,  8,  6, 6,  6, 5,  3, 3,  3,  3,  8,  15, 3,  3,
                               6,  10, 5,  8,  8, 6,  8,  5,  15, 15, 8, 15, 3, 5,  6, 10, 8,  15, 15, 3,  15, 5,
                               15, 15, 15, 15, 3, 15, 5,  5,  5,  8,  5, 10, 5, 10, 8, 13, 15, 12, 3,  3};
const uint8_t ANCHOR3_3[64] = {15, 8, 8, 3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
                               15, 8, 3, 15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
                               3,  6, 6, 8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8};

// Share of the second endpoint in 64ths. Index 0 and the highest index reproduce the endpoints
// exactly.
const uint8_t WEIGHTS2[4] = {0, 21, 43, 64};
const uint8_t WEIGHTS3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
const uint8_t WEIGHTS4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Takes bits from the lowest bit of each byte upwards. The position is shared by all reads, so the
// order of the get calls is the block layout and cannot be changed. There is no end check; the
// widths in MODES keep the reads within 16 bytes.
struct BitReader
{
  const unsigned char *data;
  unsigned pos = 0;
  // The first bit read becomes bit 0 of the result. A width of 0 returns 0 and does not move, so
  // fields a mode lacks can be read without a test.
  unsigned get(unsigned n)
  {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos) v |= ((data[pos >> 3] >> (pos & 7)) & 1u) << i;
    return v;
  }
};

// Expects 2, 3 or 4; everything but 2 and 3 gets the 16-entry table.
const uint8_t *weights_of(unsigned bits)
{
  return bits == 2 ? WEIGHTS2 : bits == 3 ? WEIGHTS3 : WEIGHTS4;
}

// An endpoint of n bits widened to 8 by repeating its top bits.
inline unsigned widen(unsigned v, unsigned n)
{
  // Needs n of at least 4, or the right shift count would wrap around; the narrowest width that
  // arrives here is 5. Example: 19 in 5 bits is 10011, and 19 << 3 | 19 >> 2 = 152 | 4 = 156, or
  // 10011100.
  return n >= 8 ? v : (v << (8 - n)) | (v >> (2 * n - 8));
}

// Adding 32 rounds to nearest before the division by 64. For 0 and 255 with weight 21: (5355 + 32)
// >> 6 = 84. The largest sum still gives 255, so the cast loses nothing.
inline unsigned char interpolate(unsigned e0, unsigned e1, unsigned w)
{
  return (unsigned char)(((64 - w) * e0 + w * e1 + 32) >> 6);
}
} // namespace

// Reads the fields in stored order, brings the endpoints to 8 bits, then blends two of them per
// pixel. The caller provides 16 readable bytes and room for 64, which are filled on failure too.
bool decode_bc7_block(const unsigned char *block, unsigned char *rgba)
{
  // The mode is the position of the lowest set bit: a first byte of 0x40 gives mode 6, and 0 runs
  // on to 8.
  unsigned mode = 0;
  while (mode < 8 && !(block[0] & (1u << mode))) ++mode;
  if (mode == 8)
  {
    memset(rgba, 0, 64);
    return false;
  }
  const ModeInfo &m = MODES[mode];
  // Skips the mode's zero bits and the set bit that ends them, mode + 1 in all.
  BitReader br{block, mode + 1};
  const unsigned partition = br.get(m.partitionBits);
  const unsigned rotation = br.get(m.rotationBits);
  const unsigned indexSel = br.get(m.indexSelBits);

  const unsigned endpoints = m.subsets * 2u;
  // Six rows fit the largest case, three subsets with two endpoints each.
  unsigned ep[6][4]; // R, G, B, A of each endpoint; subset s owns endpoints 2s and 2s + 1
  // Channels are stored one after another: red of all endpoints, then green, then blue.
  for (unsigned c = 0; c < 3; ++c)
    for (unsigned e = 0; e < endpoints; ++e) ep[e][c] = br.get(m.colorBits);
  for (unsigned e = 0; e < endpoints; ++e) ep[e][3] = m.alphaBits ? br.get(m.alphaBits) : 255u;

  unsigned colorBits = m.colorBits, alphaBits = m.alphaBits;
  if (m.endpointPBits || m.sharedPBits)
  {
    // A shared bit is copied to both endpoints of its subset, so the loop below need not know
    // which kind the mode has.
    unsigned pbit[6];
    if (m.endpointPBits)
      for (unsigned e = 0; e < endpoints; ++e) pbit[e] = br.get(1);
    else
      for (unsigned s = 0; s < m.subsets; ++s) pbit[s * 2] = pbit[s * 2 + 1] = br.get(1);
    for (unsigned e = 0; e < endpoints; ++e)
    {
      // The p-bit becomes the new lowest bit: 100 in 7 bits with p-bit 1 turns into 201 in 8 bits.
      for (unsigned c = 0; c < 3; ++c) ep[e][c] = ep[e][c] << 1 | pbit[e];
      if (m.alphaBits) ep[e][3] = ep[e][3] << 1 | pbit[e];
    }
    // The widths grow with the values, or widen would shift by the wrong amount. alphaBits stays 0
    // without stored alpha, which also keeps the 255 set above from being widened.
    ++colorBits;
    if (alphaBits) ++alphaBits;
  }
  for (unsigned e = 0; e < endpoints; ++e)
  {
    for (unsigned c = 0; c < 3; ++c) ep[e][c] = widen(ep[e][c], colorBits);
    if (alphaBits) ep[e][3] = widen(ep[e][3], alphaBits);
  }

  uint8_t subsetOf[16];
  // Pixels whose index is stored without its top bit, which is taken as 0. Missing one would shift
  // every index after it.
  bool anchor[16] = {};
  anchor[0] = true;
  for (unsigned i = 0; i < 16; ++i)
    subsetOf[i] = m.subsets == 1 ? 0 : m.subsets == 2 ? (PARTITION2[partition] >> i) & 1 : PARTITION3[partition][i];
  if (m.subsets == 2)
    anchor[ANCHOR2[partition]] = true;
  else if (m.subsets == 3)
    anchor[ANCHOR3_2[partition]] = anchor[ANCHOR3_3[partition]] = true;

  unsigned idx[16], idx2[16] = {};
  for (unsigned i = 0; i < 16; ++i) idx[i] = br.get(m.indexBits - (anchor[i] ? 1 : 0));
  // The second set shortens only pixel 0, because the modes that have one use a single subset.
  if (m.index2Bits)
    for (unsigned i = 0; i < 16; ++i) idx2[i] = br.get(m.index2Bits - (i == 0 ? 1 : 0));

  // Colour and alpha indices with their weights; index selection swaps the two sets of mode 4.
  const uint8_t *cw = weights_of(m.indexBits), *aw = cw;
  const unsigned *ci = idx, *ai = idx;
  if (m.index2Bits)
  {
    aw = weights_of(m.index2Bits);
    ai = idx2;
    // Indices and weight table must change places together. Mode 4 normally has 2-bit colour and
    // 3-bit alpha indices; after the swap a colour index can reach 7, beyond the end of WEIGHTS2.
    if (indexSel)
    {
      const uint8_t *tw = cw;
      cw = aw, aw = tw;
      ci = idx2, ai = idx;
    }
  }
  for (unsigned i = 0; i < 16; ++i)
  {
    const unsigned *e0 = ep[subsetOf[i] * 2], *e1 = ep[subsetOf[i] * 2 + 1];
    unsigned char *px = rgba + i * 4;
    for (unsigned c = 0; c < 3; ++c) px[c] = interpolate(e0[c], e1[c], cw[ci[i]]);
    px[3] = interpolate(e0[3], e1[3], aw[ai[i]]);
    // Done on the blended pixel: 1, 2 or 3 swaps alpha with red, green or blue, and 0 leaves the
    // pixel alone.
    if (rotation)
    {
      const unsigned char t = px[3];
      px[3] = px[rotation - 1];
      px[rotation - 1] = t;
    }
  }
  return true;
}
