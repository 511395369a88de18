#include "temp_buffer.h"
#include "device_resource.h"

namespace drv3d_vulkan
{
uint8_t *TempBufferHolder::getPtr() const
{
  return allocation.buffer->getMappedOffset(allocation.buffer->getCurrentDiscardOffset() + allocation.offset);
}

void TempBufferManager::adopt(Buffer *fresh, std::vector<Buffer *> &retired)
{
  WinAutoLock lock(mutex);
  if (heldCount.load(std::memory_order_acquire) == 0)
  {
    retired.insert(retired.end(), buffers.begin(), buffers.end());
    buffers.clear();
  }
  buffers.push_back(fresh);
  heldCount.fetch_add(1, std::memory_order_acq_rel);
}

int32_t TempBufferManager::frameEnd(std::vector<Buffer *> &retired)
{
  WinAutoLock lock(mutex);
  const int32_t held = heldCount.load(std::memory_order_acquire);
  if (held > 0)
    return held;
  retired.insert(retired.end(), buffers.begin(), buffers.end());
  buffers.clear();
  return 0;
}

void TempBufferManager::takeAll(std::vector<Buffer *> &out)
{
  WinAutoLock lock(mutex);
  out.insert(out.end(), buffers.begin(), buffers.end());
  buffers.clear();
}
} // namespace drv3d_vulkan
