// The device context's services for generic buffer objects: ordered copies, batched downloads and host
// flushes and temporary upload space.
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

bool DeviceContext::allocTempSpace(uint32_t type, uint32_t size, TempBufferHolder &out)
{
  VK_CHECK_COND_RETURN(type < TempBufferManager::TYPE_COUNT, "type < TempBufferManager::TYPE_COUNT", false);
  // Made before the front guard is taken: creation takes the resource lock.
  Buffer *buf = device.createBuffer(size ? size : 1, DeviceMemoryClass::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, true);
  device.setBufName(buf, String(0, "internal temp buffer type %u", type).str());
  {
    std::lock_guard<FrontGuard> guard(frontGuard);
    tempBuffers[type].adopt(buf, current.buffersToDestroy);
  }
  out.allocation = BufferSubAllocation{buf, 0, size};
  out.manager = &tempBuffers[type];
  return true;
}

void DeviceContext::frameEndTempBuffers()
{
  for (TempBufferManager &m : tempBuffers)
    if (int32_t held = m.frameEnd(current.buffersToDestroy))
      debug("vulkan: %u temp buffers holded over frame end, skipping cleanup!", (uint32_t)held);
}

TempBufferHolder *DeviceContext::allocTempBuffer(uint32_t type, uint32_t size)
{
  TempBufferHolder holder;
  if (!allocTempSpace(type, size, holder))
    return nullptr;
  return new TempBufferHolder(holder);
}

bool DeviceContext::copyToTempBuffer(uint32_t type, uint32_t size, const void *src, TempBufferHolder &out)
{
  if (!allocTempSpace(type, size, out))
    return false;
  if (size)
    memcpy(out.getPtr(), src, size);
  out.getBuffer()->markNonCoherentRange((uint32_t)out.getOffset(), size, true);
  return true;
}
} // namespace drv3d_vulkan
