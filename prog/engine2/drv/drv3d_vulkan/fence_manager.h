#pragma once
// Fences lent to submissions that someone waits for. Slots live in blocks of 64 that never move, so a
// fence pointer stays valid while lent out; returned fences are reused last in, first out.
#include "vulkan_device_core.h"
#include <atomic>
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
struct ThreadedFence
{
  enum : uint32_t
  {
    NOT_SUBMITTED = 0,
    SUBMITTED = 1,
    SIGNALED = 2,
  };
  VkFence fence = VK_NULL_HANDLE;
  // Written by the executing side, polled by the recording side.
  std::atomic<uint32_t> state{NOT_SUBMITTED};

  uint32_t getState() const { return state.load(std::memory_order_acquire); }
  void setState(uint32_t s) { state.store(s, std::memory_order_release); }
  bool isSignaled() const { return getState() == SIGNALED; }
};

class FenceManager
{
public:
  static constexpr uint32_t BLOCK_SIZE = 64;

  FenceManager() = default;
  FenceManager(const FenceManager &) = delete;
  FenceManager &operator=(const FenceManager &) = delete;
  ~FenceManager();

  // An unsignalled fence (state 0) or, with signalled, a signalled one (state 2).
  ThreadedFence *alloc(VulkanDevice &device, bool signalled);
  // alloc(device, false) in two halves, so that a caller holding a lock waits for nothing: take() hands
  // out a returned fence as it is (or a new unsignalled one), makeUnsignalled() waits for it when it is
  // still submitted and resets it.
  ThreadedFence *take(VulkanDevice &device);
  void makeUnsignalled(VulkanDevice &device, ThreadedFence *fence);
  // The fence must have signalled; one that has not is kept out of the pool and destroyed on the next
  // alloc or shutdown, so the pool only ever holds signalled fences.
  void free(ThreadedFence *fence);
  void shutdown(VulkanDevice &device);

  uint32_t blockCount() const { return (uint32_t)blocks.size(); }
  uint32_t returnedCount() const { return (uint32_t)returned.size(); }
  uint64_t firstFreeBlockHint() const { return hint; }

private:
  struct Block
  {
    uint64_t freeMask = ~0ull;
    ThreadedFence slots[BLOCK_SIZE];
  };
  ThreadedFence *takeImpl(VulkanDevice &device, bool signalled);
  void wait(VulkanDevice &device, ThreadedFence *fence);
  void release(VulkanDevice &device, ThreadedFence *fence);
  void dropUnsignalled(VulkanDevice &device);

  std::vector<Block *> blocks;
  uint64_t hint = 0;
  std::vector<ThreadedFence *> returned;
  std::vector<ThreadedFence *> unsignalled;
};
} // namespace drv3d_vulkan
