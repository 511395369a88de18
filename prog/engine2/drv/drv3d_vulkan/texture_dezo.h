#pragma once
// DEZo loading helpers of the driver and the mip-generation scratch memory.
#include <stdint.h>

class WinCritSec;
namespace dezo
{
struct Header;
}

namespace drv3d_vulkan
{
// Reserves (size > 0) or releases (0) the scratch memory for software mip chains of textures up to
// size x size: one anonymous mapping of round_up(size² x 8) + round_up(size² x 16) bytes, retried once
// at half the size.
void d3d_genmip_reserve(int size);
// The mapping size reserve asks for (unsigned 32-bit arithmetic).
uint32_t genmip_mapping_size(int size);
// The reserved block and its size.
void *genmip_commit_phys_mem(uint32_t &size_out);
// The critical section that guards the block's use; null while nothing is reserved.
WinCritSec *genmip_lock();
// Stores a one-level DEZo of level 0 (header plus the level's bytes) in copy.
bool store_tex_sysmem_copy(uint8_t *&copy, uint32_t &copy_size, const dezo::Header &hdr, const void *level0, void *texture,
  const char *name);
} // namespace drv3d_vulkan
