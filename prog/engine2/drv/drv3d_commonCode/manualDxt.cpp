// The DXT block encoder behind the engine's hook, served by stb_dxt: BC1 for DXT1, BC3 for DXT5, and for
// DXT3 the BC1 colour block behind explicit 4-bit alpha. Edge blocks repeat the last row and column.
#include <drv3d/genmip.h>

#include <algorithm>
#include <stdint.h>
#include <string.h>

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

namespace
{
// B, G, R, A to R, G, B, A in one 32-bit word.
inline uint32_t swap_rb(uint32_t v) { return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16); }

// One 4 x 4 block as R, G, B, A bytes from B, G, R, A rows; edge blocks repeat the last row and column.
void gather_block(const unsigned char *pixels, int width, int height, int bx, int by, unsigned char *rgba)
{
  uint32_t *out = (uint32_t *)rgba;
  if (bx * 4 + 4 <= width && by * 4 + 4 <= height)
  {
    for (int y = 0; y < 4; ++y)
    {
      uint32_t row[4];
      memcpy(row, pixels + ((size_t)(by * 4 + y) * width + bx * 4) * 4, 16);
      for (int x = 0; x < 4; ++x)
        out[y * 4 + x] = swap_rb(row[x]);
    }
    return;
  }
  for (int y = 0; y < 4; ++y)
  {
    const int sy = std::min(by * 4 + y, height - 1);
    for (int x = 0; x < 4; ++x)
    {
      uint32_t v;
      memcpy(&v, pixels + ((size_t)sy * width + std::min(bx * 4 + x, width - 1)) * 4, 4);
      out[y * 4 + x] = swap_rb(v);
    }
  }
}
} // namespace

void ManualDXT(int mode, const unsigned char *pixels, int width, int height, int dxt_pitch, unsigned char *dxt_data, int quality)
{
  if (!pixels || !dxt_data || width <= 0 || height <= 0 || mode < 0 || mode > 2)
    return;
  const int stbMode = quality >= 4 ? STB_DXT_HIGHQUAL : STB_DXT_NORMAL;
  const int blockBytes = mode == 0 ? 8 : 16;
  const int bw = (width + 3) / 4, bh = (height + 3) / 4;
  alignas(16) unsigned char rgba[64];
  for (int by = 0; by < bh; ++by)
  {
    unsigned char *out = dxt_data + (size_t)by * dxt_pitch;
    for (int bx = 0; bx < bw; ++bx, out += blockBytes)
    {
      gather_block(pixels, width, height, bx, by, rgba);
      if (mode == 0)
        stb_compress_dxt_block(out, rgba, 0, stbMode);
      else if (mode == 2)
        stb_compress_dxt_block(out, rgba, 1, stbMode);
      else
      {
        // Two pixels a byte, the first in the low nibble: round(a * 15 / 255).
        for (int i = 0; i < 8; ++i)
        {
          const int a0 = (rgba[(i * 2) * 4 + 3] * 15 + 127) / 255, a1 = (rgba[(i * 2 + 1) * 4 + 3] * 15 + 127) / 255;
          out[i] = (unsigned char)(a0 | a1 << 4);
        }
        stb_compress_dxt_block(out + 8, rgba, 0, stbMode);
      }
    }
  }
}
