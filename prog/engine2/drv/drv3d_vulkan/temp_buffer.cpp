/*
 * Hands out short-lived, host-writable space to the device context by bumping an offset through
 * shared buffers. A request picks the manager of its type, raises the held count and sub-allocates
 * under that manager's mutex; the caller then writes through the holder, flushes, records the use
 * and releases. The frame end moves the buffers to the current work's destroy list, or keeps them
 * while anything is held. The use summed over the frame decides the block size of later buffers.
 */
#include "temp_buffer.h"
#include "device.h"
#include "device_context.h"
#include "device_resource.h"
#include <baseUtil/vestaString.h>
#include <kernel/vestaLog.h>
#include <algorithm>
#include <memory>
#include <string.h>

namespace drv3d_vulkan
{
// Needs a holder that has been filled: unlike flushWrites(), it does not check for a missing
// buffer.
uint8_t *TempBufferHolder::getPtr() const
{
  return allocation.buffer->getMappedOffset(allocation.buffer->getCurrentDiscardOffset() + allocation.offset);
}

void TempBufferHolder::flushWrites(uint32_t size) const
{
  if (allocation.buffer && size)
    allocation.buffer->markNonCoherentRange((uint32_t)allocation.offset, size, true);
}

void TempBufferManager::setConfig(uint64_t block_size, uint32_t align, uint8_t t)
{
  VK_CHECK_COND(((align - 1) & align) == 0, "((alignment - 1) & alignment) == 0");
  WinAutoLock lock(mutex);
  // A zero block size would never fit anything; the smallest real one stands in.
  blockSize = block_size ? block_size : 1;
  alignment = align ? align : 1;
  type = t;
}

BufferSubAllocation TempBufferManager::allocate(Device &device, uint32_t size)
{
  WinAutoLock lock(mutex);
  // Rounds up to the power-of-two alignment in 64 bits, so the addition cannot wrap: size 100 with
  // alignment 64 gives 163 & ~63 = 128. Since each stored size is rounded, the next offset is
  // aligned as well.
  const uint64_t aligned = ((uint64_t)size + alignment - 1) & ~((uint64_t)alignment - 1);
  Entry *fit = nullptr;
  for (Entry &e : buffers)
    if (e.buffer->getDesc().blockSize - e.used >= aligned)
    {
      fit = &e;
      break;
    }
  // With a block size of 2097152, a request of 5000000 gives 5000000 / 2097152 + 1 = 3 blocks,
  // 6291456 bytes. A request of exactly one block gets two.
  if (!fit)
  {
    // Grow to the smallest multiple of the block size above the request; the new size stays.
    if (aligned >= blockSize)
      blockSize = blockSize * (aligned / blockSize + 1);
    // Buffer sizes are 32-bit in the device's buffer description.
    const uint32_t createSize = (uint32_t)std::min<uint64_t>(blockSize, UINT32_MAX);
    Buffer *buf = device.createBuffer(createSize, DeviceMemoryClass::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, true);
    device.setBufName(buf, String(0, "internal temp buffer type %u", (uint32_t)type).str());
    buffers.push_back(Entry{buf, 0});
    // Taken after the push, which may move the entries to new storage.
    fit = &buffers.back();
  }
  BufferSubAllocation r{fit->buffer, fit->used, aligned};
  fit->used += aligned;
  frameUsage += aligned;
  return r;
}

int32_t TempBufferManager::onFrameEnd(std::vector<Buffer *> &retired)
{
  // Shrinking needs a use below half the block, so the result stays below the old size: with a
  // block of 8192, a use of 1000 gives 1024 and a use of 1024 gives 2048.
  WinAutoLock lock(mutex);
  if (blockSize < frameUsage)
    blockSize = frameUsage;
  else if (frameUsage && frameUsage < blockSize / 2)
  {
    // The smallest power of two strictly above the use.
    uint64_t p = 1;
    while (p <= frameUsage)
      p <<= 1;
    blockSize = p;
  }
  // A frame that used nothing of this type keeps the size the last use asked for: shrinking to one byte
  // would make the next frame create one buffer per allocation.
  frameUsage = 0;

  // Callers raise the count before they enter allocate(). An allocation that took the mutex before
  // this point is therefore counted here, and a later one finds the list already emptied.
  const int32_t held = heldCount.load(std::memory_order_acquire);
  if (held > 0)
    return held;
  for (const Entry &e : buffers)
    retired.push_back(e.buffer);
  buffers.clear();
  return 0;
}

void TempBufferManager::takeAll(std::vector<Buffer *> &out)
{
  WinAutoLock lock(mutex);
  for (const Entry &e : buffers)
    out.push_back(e.buffer);
  buffers.clear();
}

uint64_t TempBufferManager::getBlockSize() const
{
  WinAutoLock lock(mutex);
  return blockSize;
}

uint64_t TempBufferManager::getFrameUsage() const
{
  WinAutoLock lock(mutex);
  return frameUsage;
}

std::vector<TempBufferManager::Entry> TempBufferManager::getBuffers() const
{
  WinAutoLock lock(mutex);
  return buffers;
}

// --- The device context's temporary buffers

void DeviceContext::initTempBuffersConfiguration()
{
  const VkPhysicalDeviceLimits &limits = device.physicalDeviceInfo.properties.limits;
  const uint32_t minimal = device.getMinimalBufferAlignment();
  const uint64_t blockSizes[TempBufferManager::TYPE_COUNT] = {12582912, 8388608, 2097152, 2097152};
  // Staging data is packed without gaps, as its alignment is 1.
  const uint32_t alignments[TempBufferManager::TYPE_COUNT] = {(uint32_t)limits.minUniformBufferOffsetAlignment, minimal, minimal, 1};
  for (uint32_t t = 0; t < TempBufferManager::TYPE_COUNT; ++t)
    tempBuffers[t].setConfig(blockSizes[t], alignments[t], (uint8_t)t);
}

bool DeviceContext::allocTempSpace(uint32_t type, uint32_t size, TempBufferHolder &out)
{
  VK_CHECK_COND_RETURN(type < TempBufferManager::TYPE_COUNT, "type < TempBufferManager::TYPE_COUNT", false);
  TempBufferManager &m = tempBuffers[type];
  out.manager = &m;
  m.heldCount.fetch_add(1, std::memory_order_acq_rel);
  out.allocation = m.allocate(device, size);
  return true;
}

TempBufferHolder *DeviceContext::allocTempBuffer(uint32_t type, uint32_t size)
{
  VK_CHECK_COND_RETURN(type < TempBufferManager::TYPE_COUNT, "type < TempBufferManager::TYPE_COUNT", nullptr);
  // Owners release the holder and delete it (see GenericBufferInterface::releaseTempUpload).
  std::unique_ptr<TempBufferHolder> holder = std::make_unique<TempBufferHolder>();
  TempBufferManager &m = tempBuffers[type];
  holder->manager = &m;
  m.heldCount.fetch_add(1, std::memory_order_acq_rel);
  try
  {
    holder->allocation = m.allocate(device, size);
  }
  catch (...)
  {
    // The holder has no destructor that lowers the count, so deleting it alone would keep this
    // type's buffers from ever being retired.
    holder->release();
    throw;
  }
  return holder.release();
}

bool DeviceContext::copyToTempBuffer(uint32_t type, uint32_t size, const void *src, TempBufferHolder &out)
{
  if (!allocTempSpace(type, size, out))
    return false;
  // An empty copy never reads src, yet the holder still counts as held and has to be released.
  if (size)
  {
    memcpy(out.getPtr(), src, size);
    out.flushWrites(size);
  }
  return true;
}

void DeviceContext::frameEndTempBuffers()
{
  for (TempBufferManager &m : tempBuffers)
    if (int32_t held = m.onFrameEnd(current.buffersToDestroy))
      debug("vulkan: %u temp buffers holded over frame end, skipping cleanup!", (uint32_t)held);
}

void DeviceContext::shutdownTempBuffers()
{
  // Buffers still held at this point stay with their manager, where takeAll() can collect them.
  frameEndTempBuffers();
  frameSyncList.clear();
}
} // namespace drv3d_vulkan
