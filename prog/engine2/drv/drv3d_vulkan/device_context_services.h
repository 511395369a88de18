#pragma once
// What the device's resource code asks of the device context that records and replays driver work. The
// context implements it and registers itself with the device; until then the device holds none.
#include "vulkan_api.h"
#include <stdint.h>

namespace drv3d_vulkan
{
class Buffer;
class Image;

class DeviceContextServices
{
public:
  virtual ~DeviceContextServices() = default;
  // Deferred destruction: the object goes to the current frame slot and dies when that slot comes round.
  virtual void destroyBuffer(Buffer *buf) = 0;
  virtual void destroyImage(Image *img) = 0;
  virtual void copyBufferToImage(Buffer *src, Image *dst, uint32_t region_count, const VkBufferImageCopy *regions,
    bool sealed) = 0;
  virtual void uploadBuffer(Buffer *src, Buffer *dst, VkDeviceSize src_offset, VkDeviceSize dst_offset, VkDeviceSize size) = 0;
  virtual uint32_t currentFrameIndex() const = 0;
  // Image eviction and restore: the image's regions to its host copy, and back. The restore hands the
  // host copy buffer over: the context destroys it once the copies have run.
  virtual void copyImageToHostCopyBuffer(Image *img, Buffer *copy, uint32_t region_count, const VkBufferImageCopy *regions) = 0;
  virtual void copyHostCopyToImage(Buffer *copy, Image *img, uint32_t region_count, const VkBufferImageCopy *regions) = 0;
  // Records the merge of a further pipeline cache into the device's one; false when the context does
  // not take it, and the device merges it at once.
  virtual bool addPipelineCache(VkPipelineCache) { return false; }
};
} // namespace drv3d_vulkan
