#include "bc7Decode.h"

#include <drv3d/genmip.h>
#include <drv3d/texMemMgr.h>
#include <math/dxtDecompress.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <vector>

using drv3d_vulkan::convert_bc7_to_dxt5;

namespace
{
struct Level
{
  int w, h, bw, bh;
  size_t offset;
};

std::vector<Level> levels_of(int width, int height, int levels)
{
  std::vector<Level> out;
  size_t offset = 0;
  for (int l = 0; l < levels; ++l)
  {
    Level lv{std::max(width >> l, 1), std::max(height >> l, 1), 0, 0, offset};
    lv.bw = (lv.w + 3) / 4, lv.bh = (lv.h + 3) / 4;
    offset += (size_t)lv.bw * lv.bh * 16;
    out.push_back(lv);
  }
  return out;
}

size_t total_bytes(const std::vector<Level> &lv)
{
  return lv.back().offset + (size_t)lv.back().bw * lv.back().bh * 16;
}

// One level of BC7 blocks decoded by ours, as B, G, R, A bytes (the order the DXT decoders write).
std::vector<unsigned char> bc7_bgra(const unsigned char *blocks, const Level &lv)
{
  std::vector<unsigned char> out((size_t)lv.w * lv.h * 4);
  for (int by = 0; by < lv.bh; ++by)
    for (int bx = 0; bx < lv.bw; ++bx)
    {
      unsigned char px[64];
      decode_bc7_block(blocks + ((size_t)by * lv.bw + bx) * 16, px);
      for (int y = 0; y < 4 && by * 4 + y < lv.h; ++y)
        for (int x = 0; x < 4 && bx * 4 + x < lv.w; ++x)
        {
          const unsigned char *p = px + (y * 4 + x) * 4;
          unsigned char *o = &out[((size_t)(by * 4 + y) * lv.w + bx * 4 + x) * 4];
          o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3];
        }
    }
  return out;
}

struct BitWriter
{
  unsigned char *data;
  unsigned pos = 0;
  void put(unsigned v, unsigned n)
  {
    for (unsigned i = 0; i < n; ++i, ++pos) data[pos >> 3] |= ((v >> i) & 1u) << (pos & 7);
  }
};

// A plain mode 6 encoder for smooth pictures: the per-channel extremes as endpoints, each pixel's
// projection onto the line between them as its index.
void encode_mode6(const unsigned char rgba[64], unsigned char *block)
{
  int lo[4] = {255, 255, 255, 255}, hi[4] = {0, 0, 0, 0};
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 4; ++c) lo[c] = std::min(lo[c], (int)rgba[i * 4 + c]), hi[c] = std::max(hi[c], (int)rgba[i * 4 + c]);
  int e[2][4];
  for (int c = 0; c < 4; ++c) e[0][c] = lo[c] >> 1, e[1][c] = hi[c] >> 1;
  int d2 = 0;
  for (int c = 0; c < 4; ++c) d2 += (e[1][c] - e[0][c]) * (e[1][c] - e[0][c]);
  unsigned idx[16];
  for (int i = 0; i < 16; ++i)
  {
    int dot = 0;
    for (int c = 0; c < 4; ++c) dot += ((rgba[i * 4 + c] >> 1) - e[0][c]) * (e[1][c] - e[0][c]);
    idx[i] = d2 ? (unsigned)std::clamp((dot * 15 + d2 / 2) / d2, 0, 15) : 0;
  }
  if (idx[0] >= 8) // the first index is stored without its top bit
  {
    std::swap(e[0], e[1]);
    for (unsigned &v : idx) v = 15 - v;
  }
  memset(block, 0, 16);
  BitWriter bw{block};
  bw.put(1u << 6, 7);
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 2; ++k) bw.put((unsigned)e[k][c], 7);
  bw.put(0, 2);
  for (int i = 0; i < 16; ++i) bw.put(idx[i], i == 0 ? 3 : 4);
}

// A smooth picture with its mip chain in BC7.
std::vector<unsigned char> smooth_bc7(const std::vector<Level> &lv)
{
  std::vector<unsigned char> data(total_bytes(lv));
  for (size_t l = 0; l < lv.size(); ++l)
    for (int by = 0; by < lv[l].bh; ++by)
      for (int bx = 0; bx < lv[l].bw; ++bx)
      {
        unsigned char px[64];
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
          {
            // The same gentle slopes on every level, shifted by the level so that levels differ.
            const int u = std::min(bx * 4 + x, lv[l].w - 1) + (int)l * 3, v = std::min(by * 4 + y, lv[l].h - 1) + (int)l * 5;
            unsigned char *p = px + (y * 4 + x) * 4;
            p[0] = (unsigned char)(u * 4), p[1] = (unsigned char)(v * 4), p[2] = (unsigned char)((u + v) * 2);
            p[3] = (unsigned char)(255 - u * 2);
          }
        encode_mode6(px, &data[lv[l].offset + ((size_t)by * lv[l].bw + bx) * 16]);
      }
  return data;
}
} // namespace

// Every level is converted where it lies, as the DXT5 encoder makes it of that level's BC7 pixels; bytes
// past the last level stay as they were.
TEST(Bc7ToDxt5, EachLevelIsEncodedAtItsOwnOffset)
{
  struct Case
  {
    int w, h, levels;
  } cases[] = {{64, 64, 7}, {16, 8, 5}, {6, 6, 3}, {12, 20, 2}, {1, 1, 1}, {32, 4, 1}};
  std::mt19937 rng(5);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.levels << " levels");
    const std::vector<Level> lv = levels_of(c.w, c.h, c.levels);
    const size_t bytes = total_bytes(lv);
    std::vector<unsigned char> data(bytes + 64, 0xAB);
    for (size_t i = 0; i < bytes; ++i) data[i] = (unsigned char)rng();
    const std::vector<unsigned char> bc7 = data;
    convert_bc7_to_dxt5(data.data(), c.w, c.h, c.levels);
    for (size_t l = 0; l < lv.size(); ++l)
    {
      const std::vector<unsigned char> px = bc7_bgra(&bc7[lv[l].offset], lv[l]);
      std::vector<unsigned char> want((size_t)lv[l].bw * lv[l].bh * 16);
      ManualDXT(2, px.data(), lv[l].w, lv[l].h, lv[l].bw * 16, want.data(), 0);
      EXPECT_EQ(0, memcmp(&data[lv[l].offset], want.data(), want.size())) << "level " << l;
    }
    EXPECT_EQ(std::vector<unsigned char>(data.begin() + bytes, data.end()), std::vector<unsigned char>(64, 0xAB));
  }
}

// A smooth picture with its mips: the DXT5 result decodes close to the BC7 pixels on every level.
TEST(Bc7ToDxt5, DecodesCloseToTheBc7PixelsOnEveryLevel)
{
  const int w = 64, h = 32, levels = 7;
  const std::vector<Level> lv = levels_of(w, h, levels);
  std::vector<unsigned char> data = smooth_bc7(lv);
  const std::vector<unsigned char> bc7 = data;
  convert_bc7_to_dxt5(data.data(), w, h, levels);
  for (size_t l = 0; l < lv.size(); ++l)
  {
    const std::vector<unsigned char> want = bc7_bgra(&bc7[lv[l].offset], lv[l]);
    std::vector<unsigned char> got(want.size());
    decompress_dxt5(got.data(), lv[l].w, lv[l].h, lv[l].w * 4, &data[lv[l].offset]);
    int worst = 0;
    long sum = 0;
    for (size_t i = 0; i < want.size(); ++i)
    {
      const int d = abs((int)want[i] - (int)got[i]);
      worst = std::max(worst, d), sum += d;
    }
    EXPECT_LE(worst, 8) << "level " << l;
    EXPECT_LE((double)sum / want.size(), 2.0) << "level " << l;
  }
}

TEST(Bc7ToDxt5, BadArgumentsLeaveTheDataAlone)
{
  std::vector<unsigned char> data(64, 0x5C);
  struct Case
  {
    unsigned char *data;
    int w, h, levels;
  } cases[] = {{nullptr, 4, 4, 1},      {data.data(), 0, 4, 1}, {data.data(), 4, 0, 1}, {data.data(), -4, 4, 1},
               {data.data(), 4, -4, 1}, {data.data(), 4, 4, 0}, {data.data(), 4, 4, -1}};
  for (const Case &c : cases) convert_bc7_to_dxt5(c.data, c.w, c.h, c.levels);
  EXPECT_EQ(data, std::vector<unsigned char>(64, 0x5C));
}
