#pragma once
// What the device's resource code asks of the device context that records and replays driver work. The
// context implements it and registers itself with the device; until then the device holds none.
#include "format_store.h"
#include "vulkan_api.h"
#include <kernel/vestaAssert.h>
#include <stdint.h>

namespace drv3d_vulkan
{
class Buffer;
class Image;
struct SwapchainMode;
struct TempBufferHolder;
enum class DeviceMemoryClass : uint32_t;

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
  // Records a swapchain mode change, applied on the replay side (Swapchain::changeSwapchainMode). A context
  // that replays work overrides these; the mode change and the present report a missing override.
  virtual void changeSwapchainMode(const SwapchainMode &) { VES_ASSERTF(false, "context does not change swapchain modes"); }
  // Returns once all recorded work has been replayed.
  virtual void wait() {}
  // The device's start-up and shutdown steps of the context. A context without temporary buffers,
  // frame states or a swapchain of its own keeps these empty.
  virtual void initTempBuffersConfiguration() {}
  virtual void initFrameStates() {}
  virtual void makeReadyForFrame() {}
  virtual void shutdownTempBuffers() {}
  virtual void shutdownSwapchain() {}
  virtual void shutdownFrameStates() {}
  // The end of a frame (d3d::update_screen): the open render pass ends, bound targets are resolved, the
  // frame is presented.
  virtual void endPass() {}
  virtual void resolveFramebufferImage(uint32_t, Image *) {}
  virtual float getFramerateLimitingFactor() const { return 0.f; }
  virtual void present() { VES_ASSERTF(false, "context does not present"); }

  // What generic buffer objects record. Offsets are relative to each buffer's current discard block.
  // A copy in order with the rendering commands.
  virtual void copyBuffer(Buffer *, Buffer *, uint32_t /*src_offset*/, uint32_t /*dst_offset*/, uint32_t /*size*/)
  {
    VES_ASSERTF(false, "context does not copy buffers");
  }
  // A device-to-host copy, done once the recorded work has run.
  virtual void donwloadBuffer(Buffer *, Buffer *, uint32_t /*src_offset*/, uint32_t /*dst_offset*/, uint32_t /*size*/)
  {
    VES_ASSERTF(false, "context does not download buffers");
  }
  // Makes the GPU's writes of [start, stop) of a host-visible buffer visible to the host.
  virtual void flushBufferToHost(Buffer *, uint32_t /*start*/, uint32_t /*stop*/) { VES_ASSERTF(false, "context does not flush buffers"); }
  // Runs the discard ring: the same buffer on its next block, or a replacement (the old one is destroyed
  // once unused).
  virtual Buffer *discardBuffer(Buffer *buf, DeviceMemoryClass, FormatStore)
  {
    VES_ASSERTF(false, "context does not discard buffers");
    return buf;
  }
  // Temporary upload space of a type (0 to 3); the holder pins its manager until released.
  virtual TempBufferHolder *allocTempBuffer(uint32_t /*type*/, uint32_t /*size*/)
  {
    VES_ASSERTF(false, "context has no temporary buffers");
    return nullptr;
  }
  virtual bool copyToTempBuffer(uint32_t /*type*/, uint32_t /*size*/, const void * /*src*/, TempBufferHolder & /*out*/)
  {
    VES_ASSERTF(false, "context has no temporary buffers");
    return false;
  }
};
} // namespace drv3d_vulkan
