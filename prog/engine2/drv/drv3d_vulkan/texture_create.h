#pragma once
// Texture creation and staging; creation calls the quality control's hooks (drv3d/texMemMgr.h).
#include <drv3d/texMemMgr.h>
#include <stdint.h>

namespace dezo
{
struct Header;
}

namespace drv3d_vulkan
{
class BaseTex;

// Completes the creation flags (sRGB read, R5G6B5 retargeting) and a zero level count (a full chain,
// render-target chains stopping at 4 texels).
void fixup_tex_params(int w, int h, uint32_t &flg, int &levels);
// Bytes of the levels [first, first + count) of one layer of the shape in the format (64-bit).
uint64_t texture_levels_size(uint32_t fmt_index, uint32_t w, uint32_t h, uint32_t d, uint32_t first, uint32_t count);
// Offset and pitches of one level within a tight level run of one layer.
struct LevelLayout
{
  uint64_t offset = 0, size = 0;
  uint32_t rowPitch = 0, rows = 0, slices = 1, blockW = 1, blockH = 1;
};
LevelLayout texture_level_layout(uint32_t fmt_index, uint32_t w, uint32_t h, uint32_t d, uint32_t level);
// The D3D format word of a DEZo header's d3dFormat as a texture format (the format bits); 0 when unknown.
uint32_t dezo_d3dformat_to_texfmt(uint32_t d3d_format);
} // namespace drv3d_vulkan
