// The debug dump of an image view description.
#include "device_resource.h"

namespace drv3d_vulkan
{
String ImageViewState::toString() const
{
  // Arguments pair with the format by position, so a new field goes into both at the same place;
  // the casts make the four flags print as plain numbers.
  return String(0,
    "ImageViewState{ sampleStencil = %u, isRenderTarget = %u, isCubemap = %u, isArray = %u, format = %s, mipMapBase = %u, "
    "mipMapCount = %u, arrayBase = %u, arrayCount = %u }",
    (uint32_t)sampleStencil(), (uint32_t)isRenderTarget(), (uint32_t)isCubemap(), (uint32_t)isArray(),
    getFormat().getNameString(), getMipBase(), getMipCount(), getArrayBase(), getArrayCount());
}
} // namespace drv3d_vulkan
