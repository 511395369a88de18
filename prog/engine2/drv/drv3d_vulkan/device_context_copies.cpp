// The recording interface for copies, clears and image operations: each call freezes its arguments
// (buffer discard blocks, clear values, copy regions) and records one command.
#include "device_context.h"
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
// A whole discard block of the buffer, as current at the time of the call.
BufferRef whole_block_of(Buffer *buffer)
{
  BufferRef ref;
  ref.buffer = buffer;
  if (buffer)
  {
    ref.discardIndex = buffer->currentDiscardIndex;
    ref.size = buffer->desc.blockSize;
  }
  return ref;
}
} // namespace

void DeviceContext::clearBufferFloat(Buffer *buffer, const float *values4)
{
  CmdClearBufferFloat cmd = {};
  cmd.buffer = whole_block_of(buffer);
  memcpy(cmd.values, values4, sizeof(cmd.values));
  recordCommand(cmd);
}

void DeviceContext::clearBufferInt(Buffer *buffer, const uint32_t *values4)
{
  CmdClearBufferInt cmd = {};
  cmd.buffer = whole_block_of(buffer);
  memcpy(cmd.values, values4, sizeof(cmd.values));
  recordCommand(cmd);
}

void DeviceContext::clearColorImage(Image *image, const VkImageSubresourceRange &area, const VkClearColorValue &value)
{
  recordCommand(CmdClearColorTexture{image, area, value});
}

void DeviceContext::clearDepthStencilImage(Image *image, const VkImageSubresourceRange &area, const VkClearDepthStencilValue &value)
{
  recordCommand(CmdClearDepthStencilTexture{image, area, value});
}

void DeviceContext::copyImage(Image *src, Image *dst, const VkImageCopy *regions, uint32_t region_count, uint32_t src_mip,
  uint32_t dst_mip, uint32_t mip_count)
{
  std::lock_guard<FrontGuard> guard(frontGuard);
  std::vector<VkImageCopy> &list = current.imageCopies;
  const uint32_t regionIndex = (uint32_t)list.size();
  if (region_count)
    list.insert(list.end(), regions, regions + region_count);
  appendCommand(CmdCopyImage{src, dst, src_mip, dst_mip, mip_count, region_count, regionIndex});
}

void DeviceContext::blitImage(Image *src, Image *dst, const VkImageBlit &region) { recordCommand(CmdBlitImage{src, dst, region}); }

void DeviceContext::generateMipmaps(Image *image) { recordCommand(CmdGenerateMipmaps{image}); }

void DeviceContext::resolveFramebufferImage(uint32_t color_index, Image *dst) { recordCommand(CmdResolveFramebuffer{color_index, dst}); }

void DeviceContext::captureScreen(Buffer *buffer) { recordCommand(CmdCaptureScreen{buffer}); }
} // namespace drv3d_vulkan
