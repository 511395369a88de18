#pragma once
// Per-frame temporary buffers: host-writable device buffers the device context sub-allocates from with a
// bump pointer, one manager per type of data. At every frame end a type's buffers go to deferred
// destruction and the size of the next ones follows what the frame used.
#include "command_set_types.h"
#include <osApiWrappers/critSec.h>
#include <atomic>
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
class Device;

class TempBufferManager
{
public:
  static constexpr uint32_t TYPE_COUNT = 4;
  // Constant register blocks of graphics and compute state flushes.
  static constexpr uint32_t TYPE_CONST = 0;
  // Vertex data of draws from user memory.
  static constexpr uint32_t TYPE_VERTEX = 1;
  // 16-bit index data of indexed draws from user memory.
  static constexpr uint32_t TYPE_INDEX = 2;
  // Staging data of buffer updates and buffer locks, and of shader group handle copies.
  static constexpr uint32_t TYPE_USER_BUFFER_STAGING = 3;

  struct Entry
  {
    Buffer *buffer;
    uint64_t used;
  };

  // Allocations callers hold; raised before allocating and lowered (atomically) once the use is
  // recorded, so a frame end in between cannot retire the buffer early.
  std::atomic<int32_t> heldCount{0};

  void setConfig(uint64_t block_size, uint32_t alignment, uint8_t type);
  // First fit over this frame's buffers; a new buffer of the block size when none has room.
  BufferSubAllocation allocate(Device &device, uint32_t size);
  // Frame end: adapts the block size to the frame's use, then (with nothing held) hands every buffer to
  // `retired`. Returns the held count that kept the buffers, 0 when they went.
  int32_t onFrameEnd(std::vector<Buffer *> &retired);
  // Every buffer, whatever is held (the context going away without a shutdown).
  void takeAll(std::vector<Buffer *> &out);

  uint64_t getBlockSize() const;
  uint64_t getFrameUsage() const;
  uint32_t getAlignment() const { return alignment; }
  uint8_t getType() const { return type; }
  std::vector<Entry> getBuffers() const;

private:
  mutable WinCritSec mutex{"vulkan temp buffers"};
  std::vector<Entry> buffers;
  uint64_t frameUsage = 0;
  uint64_t blockSize = 1;
  uint32_t alignment = 1;
  uint8_t type = 0;
};

struct TempBufferHolder
{
  BufferSubAllocation allocation;
  TempBufferManager *manager = nullptr;

  Buffer *getBuffer() const { return allocation.buffer; }
  uint64_t getOffset() const { return allocation.offset; }
  uint64_t getSize() const { return allocation.size; }
  uint8_t *getPtr() const;
  // Makes host writes of the allocation visible to the device when its memory is not coherent.
  void flushWrites(uint32_t size) const;
  // Lowers the manager's held count; the holder must not be used afterwards.
  void release()
  {
    if (manager)
      manager->heldCount.fetch_sub(1, std::memory_order_acq_rel);
    manager = nullptr;
  }
};
} // namespace drv3d_vulkan
