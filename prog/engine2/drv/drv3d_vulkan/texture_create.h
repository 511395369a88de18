#pragma once
// Texture creation, staging and the quality control's hooks that creation calls.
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

namespace tql
{
// (unload_tex_to_reserve, which frees GPU memory before a texture is created, is the device context's.)
// The same for system memory (the second argument: whether to free at once).
extern void (*unload_tex_to_reserve_sys_mem)(uint32_t size_kb, bool now);
// Called once a texture's image exists.
extern void (*on_tex_created)(BaseTex *tex);
// Mip bias per group: rows of three (quality ids 0 to 2); row n - 1 is group n.
extern const uint8_t *mip_bias_gr;
extern int mip_bias_gr_rows;
// Low-quality starts not below the split level, for all textures or only for difference textures.
extern bool lq_not_more_than_split_bq, lq_not_more_than_split_bq_difftex;
// The byte size a texture's low-quality levels may take.
extern uint32_t lq_tex_max_size;
} // namespace tql
} // namespace drv3d_vulkan
