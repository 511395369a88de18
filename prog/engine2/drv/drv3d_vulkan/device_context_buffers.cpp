// The device context's services for generic buffer objects: ordered copies, batched downloads and host
// flushes (temporary upload space: temp_buffer.cpp).
#include "device_context.h"
#include <kernel/vestaLog.h>

namespace drv3d_vulkan
{
namespace
{
// The buffer's current discard block, frozen at recording.
BufferRef current_block_of(Buffer *buf) { return BufferRef{buf, buf->currentDiscardIndex, buf->desc.blockSize}; }
} // namespace

void DeviceContext::copyBuffer(Buffer *src, Buffer *dst, uint32_t src_offset, uint32_t dst_offset, uint32_t size)
{
  recordCommand(CmdCopyBuffer{current_block_of(src), current_block_of(dst), src_offset, dst_offset, size});
}

void DeviceContext::donwloadBuffer(Buffer *src, Buffer *dst, uint32_t src_offset, uint32_t dst_offset, uint32_t size)
{
  VkBufferCopy region = {src->bufOffset + src->getCurrentDiscardOffset() + src_offset,
    dst->bufOffset + dst->getCurrentDiscardOffset() + dst_offset, size};
  std::lock_guard<FrontGuard> guard(frontGuard);
  current.bufferDownloads.push_back(
    BufferCopyInfo{src->getHandle(), dst->getHandle(), (uint32_t)current.bufferDownloadCopies.size(), 1});
  current.bufferDownloadCopies.push_back(region);
}

void DeviceContext::flushBufferToHost(Buffer *buf, uint32_t start, uint32_t stop)
{
  const uint32_t offset = (uint32_t)(start + buf->bufOffset + buf->getCurrentDiscardOffset());
  std::lock_guard<FrontGuard> guard(frontGuard);
  current.bufferToHostFlushes.push_back(BufferFlushInfo{buf->getHandle(), offset, stop - start});
}
} // namespace drv3d_vulkan
