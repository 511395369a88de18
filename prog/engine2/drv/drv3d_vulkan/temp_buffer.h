#pragma once
// Temporary upload space handed out by the device context: the holder callers keep and the per-type
// manager whose held count a holder pins. Stand-in until the frame-sized temporary buffers exist: every
// allocation gets a host-writable buffer of its own, retired to deferred destruction once no holder of
// its type is left.
#include "command_set_types.h"
#include <osApiWrappers/critSec.h>
#include <atomic>
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
class TempBufferManager
{
public:
  static constexpr uint32_t TYPE_COUNT = 4;
  // Type 3: staging data of buffer updates and buffer locks.
  static constexpr uint32_t TYPE_USER_BUFFER_STAGING = 3;

  // Allocations callers hold; raised before allocating, lowered (atomically) once the use is recorded.
  std::atomic<int32_t> heldCount{0};

  // Takes a new buffer of this type and counts one more holder. With no holder left before, every older
  // buffer has been used by commands already recorded, so they go to `retired` (the recording work's
  // deferred destruction), which outlives those commands.
  void adopt(Buffer *fresh, std::vector<Buffer *> &retired);
  // Frame end: with no holder left every buffer goes to `retired`; otherwise they stay and the held count
  // is returned.
  int32_t frameEnd(std::vector<Buffer *> &retired);
  // Every buffer, whatever is held (shutdown).
  void takeAll(std::vector<Buffer *> &out);

private:
  WinCritSec mutex{"vulkan temp buffers"};
  std::vector<Buffer *> buffers;
};

struct TempBufferHolder
{
  BufferSubAllocation allocation;
  TempBufferManager *manager = nullptr;

  Buffer *getBuffer() const { return allocation.buffer; }
  uint64_t getOffset() const { return allocation.offset; }
  uint64_t getSize() const { return allocation.size; }
  uint8_t *getPtr() const;
  // Lowers the manager's held count; the holder must not be used afterwards.
  void release()
  {
    if (manager)
      manager->heldCount.fetch_sub(1, std::memory_order_acq_rel);
    manager = nullptr;
  }
};
} // namespace drv3d_vulkan
