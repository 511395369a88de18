#pragma once
// Mip chains built on the CPU for DEZo textures that store only level 0: the reserved scratch memory,
// the box and Kaiser filters, the DXT and RGBA chain builders and the DXT block encoder hook.
#include <stdint.h>

class BaseTexture;
class IGenLoad;
class WinCritSec;
namespace dezo
{
struct Header;
}

// The engine's DXT block encoder: pixels are B, G, R, A bytes, width x height packed rows; blocks are written
// rows of dxt_pitch bytes apart. mode 0 DXT1, 1 DXT3, 2 DXT5; quality 4 and above takes the slower, closer fit.
void ManualDXT(int mode, const unsigned char *pixels, int width, int height, int dxt_pitch, unsigned char *dxt_data, int quality);

namespace drv3d_vulkan
{
// Reserves (size > 0) or releases (0) the scratch memory for software mip chains of textures up to
// size x size: one anonymous mapping of round_up(size² x 8) + round_up(size² x 16) bytes, retried once
// at half the size.
void d3d_genmip_reserve(int size);
// The mapping size reserve asks for (64-bit, so large sizes cannot wrap to a small block).
uint64_t genmip_mapping_size(int size);
// The reserved block and its size.
void *genmip_commit_phys_mem(uint64_t &size_out);
// The critical section that guards the block's use; null while nothing is reserved.
WinCritSec *genmip_lock();

struct BoxFilter
{
};
struct KaiserFilter
{
  float alpha = 4.f, stretch = 1.f;
  float kernel[12] = {};
  void *tmp = nullptr;
};

// What the chain offers back to the texture's owner: each written level as a thumbnail candidate, and level 0
// for the texture's system-memory copy (FLG_KEEP_SYSMEM_COPY). Either may be left null.
struct GenMipHooks
{
  void (*thumb)(BaseTexture *tex, const void *data, uint32_t row_bytes, uint32_t src_pitch, uint32_t rows, bool last,
    uint32_t level0_w, uint32_t level0_h, uint32_t level) = nullptr;
  void (*sysmemCopy)(BaseTexture *tex, const dezo::Header &hdr, const void *level0) = nullptr;
};

// How a DXT chain uses the scratch block for a w x h level 0 (block_bytes 8 or 16).
struct DxtScratchPlan
{
  bool fits = false;      // false: the chain refuses the texture
  bool halfSize = false;  // level 0 is decoded straight to half size
  uint64_t packedOffset = 0, packedSize = 0;   // level 0's blocks, rows of whole blocks rounded up
  uint64_t decodeTmpOffset = 0;                // the half-size decoder's 4 rows
  uint64_t kaiserTmpOffset = 0, kaiserTmpSize = 0;
};
DxtScratchPlan plan_dxt_scratch(uint32_t w, uint32_t h, uint32_t block_bytes, uint64_t scratch_size, bool kaiser);

// Which form halves a level of sw x sh pixels.
enum class HalvingForm
{
  LINE,
  BOX_UNALIGNED,
  BOX_ALIGNED,
  KAISER
};
HalvingForm halving_form(uint32_t sw, uint32_t sh, bool kaiser);

// The lock flags of each written texture level of a chain (count levels, level 0 w x h).
uint32_t genmip_level_lock_flags(bool dxt, uint32_t w, uint32_t h, int index, int count);

// skip generated levels are passed over before texture level first receives the first of count levels. base is the
// paired base's level 0 (base_size bytes, format base_format) of a difference texture, else null.
template <class Filter>
bool create_dxt_mip_chain(BaseTexture *tex, const unsigned char *base, uint32_t base_format, uint64_t base_size,
  const dezo::Header &hdr, IGenLoad &crd, uint32_t format, int skip, int first, int count, int hook_quality, Filter &filter,
  const GenMipHooks &hooks);
template <class Filter>
bool create_rgba8_mip_chain(BaseTexture *tex, const dezo::Header &hdr, IGenLoad &crd, int skip, int first, int count, Filter &filter,
  const GenMipHooks &hooks);

// The whole generation of a chain under the scratch memory's critical section: the filter the header asks for,
// the DXT or RGBA form by format. False at once when no scratch memory is reserved.
bool generate_mip_chain(BaseTexture *tex, const unsigned char *base, uint32_t base_format, uint64_t base_size,
  const dezo::Header &hdr, IGenLoad &crd, int skip, int count, int quality_id, const GenMipHooks &hooks);
} // namespace drv3d_vulkan
