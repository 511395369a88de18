#pragma once
// DEZo loading helpers of the driver; the mip-generation scratch memory is the mip chain generator's.
#include <drv3d/genmip.h>
#include <stdint.h>

class WinCritSec;
namespace dezo
{
struct Header;
}

namespace drv3d_vulkan
{
// Stores a one-level DEZo of level 0 (header plus the level's bytes) in copy.
bool store_tex_sysmem_copy(uint8_t *&copy, uint32_t &copy_size, const dezo::Header &hdr, const void *level0, void *texture,
  const char *name);
} // namespace drv3d_vulkan
