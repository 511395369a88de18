/*
 * Hands out Vulkan fences and takes them back for reuse. A request is served from the returned
 * list first; only when that is empty is a fence created, in a free slot of a block. A returned
 * fence is still signalled, so alloc resets it for callers that want an unsignalled one. The lists
 * and masks have no lock of their own: callers must keep their calls apart.
 */
#include "fence_manager.h"
#include "device_resource.h"
#include "vulkan_check.h"

namespace drv3d_vulkan
{
namespace
{
// The check names the call as the compiler saw it; the fatal message names it as it was written.
bool fence_call_failed(VkResult r, const char *checked, const char *written, int line)
{
  // Positive results are not failures. If the fatal report returns, true tells the caller to leave
  // the fence's state as it was.
  if (vulkan_check_result(r, checked, __FILE__, line) >= 0)
    return false;
  debugCommandStream();
  vesta_fatal_typed(__FILE__, line, true, "%s failed", written);
  return true;
}
} // namespace

FenceManager::~FenceManager()
{
  for (Block *b : blocks)
    delete b;
}

void FenceManager::wait(VulkanDevice &device, ThreadedFence *fence)
{
  if (fence_call_failed(device.vkWaitForFences(device.device, 1, &fence->fence, VK_TRUE, UINT64_MAX),
        "device.vkWaitForFences(device.get(), 1, ptr(fence), 1, (18446744073709551615UL))",
        "device.vkWaitForFences(device.get(), 1, ptr(fence), VK_TRUE, UINT64_MAX)", __LINE__))
    return;
  fence->setState(ThreadedFence::SIGNALED);
}

// Destroys the Vulkan fence and gives the slot back.
void FenceManager::release(VulkanDevice &device, ThreadedFence *fence)
{
  // A fence may not be destroyed while a submission still uses it.
  if (fence->getState() == ThreadedFence::SUBMITTED)
    wait(device, fence);
  device.vkDestroyFence(device.device, fence->fence, nullptr);
  fence->fence = VK_NULL_HANDLE;
  fence->setState(ThreadedFence::NOT_SUBMITTED);
  for (uint64_t i = 0; i < blocks.size(); ++i)
  {
    Block *b = blocks[i];
    if (fence >= b->slots && fence < b->slots + BLOCK_SIZE)
    {
      // The distance from the block's first slot is the bit number: a fence at slots + 5 sets bit
      // 5. hint then names a block known to have room.
      b->freeMask |= 1ull << (fence - b->slots);
      hint = i;
      return;
    }
  }
}

void FenceManager::dropUnsignalled(VulkanDevice &device)
{
  for (ThreadedFence *f : unsignalled)
    release(device, f);
  unsignalled.clear();
}

ThreadedFence *FenceManager::alloc(VulkanDevice &device, bool signalled)
{
  if (signalled)
    return takeImpl(device, true);
  ThreadedFence *f = takeImpl(device, false);
  if (f)
    makeUnsignalled(device, f);
  return f;
}

ThreadedFence *FenceManager::take(VulkanDevice &device) { return takeImpl(device, false); }

void FenceManager::makeUnsignalled(VulkanDevice &device, ThreadedFence *f)
{
  if (f->getState() == ThreadedFence::NOT_SUBMITTED)
    return;
  if (f->getState() == ThreadedFence::SUBMITTED)
    wait(device, f);
  if (fence_call_failed(device.vkResetFences(device.device, 1, &f->fence), "device.vkResetFences(device.get(), 1, ptr(fence))",
        "device.vkResetFences(device.get(), 1, ptr(fence))", __LINE__))
    return;
  f->setState(ThreadedFence::NOT_SUBMITTED);
}

ThreadedFence *FenceManager::takeImpl(VulkanDevice &device, bool signalled)
{
  dropUnsignalled(device);
  if (!returned.empty())
  {
    ThreadedFence *f = returned.back();
    returned.pop_back();
    return f;
  }

  VkFenceCreateInfo fci = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  fci.flags = signalled ? VK_FENCE_CREATE_SIGNALED_BIT : 0;
  VkFence vf = VK_NULL_HANDLE;
  if (fence_call_failed(device.vkCreateFence(device.device, &fci, nullptr, &vf),
        "device.vkCreateFence(device.get(), &fci, nullptr, ptr(vf))", "device.vkCreateFence(device.get(), &fci, nullptr, ptr(vf))",
        __LINE__))
    return nullptr;

  // hint equal to blocks.size() means that no block is known to have room; then all are searched,
  // and a new one is added if each is full. The Vulkan fence was created first, so a failure there
  // takes no slot.
  if (!(hint < blocks.size() && blocks[hint]->freeMask))
  {
    hint = blocks.size();
    for (uint64_t i = 0; i < blocks.size(); ++i)
      if (blocks[i]->freeMask)
      {
        hint = i;
        break;
      }
    if (hint == blocks.size())
      blocks.push_back(new Block);
  }
  Block *b = blocks[hint];
  // Lowest free slot: with only slots 0 to 2 taken the mask ends in 1000 and the count of trailing
  // zeros is 3. The mask is never zero here, which __builtin_ctzll needs.
  const uint32_t slot = (uint32_t)__builtin_ctzll(b->freeMask);
  b->freeMask &= ~(1ull << slot);
  if (!b->freeMask)
    hint = blocks.size();
  ThreadedFence *f = &b->slots[slot];
  f->fence = vf;
  f->setState(signalled ? ThreadedFence::SIGNALED : ThreadedFence::NOT_SUBMITTED);
  return f;
}

void FenceManager::free(ThreadedFence *fence)
{
  if (!fence->isSignaled())
  {
    if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "fence->isSignaled()",
          "vulkan: fence should be signaled when pushed back into pool!"))
      VES_DEBUG_BREAK();
    unsignalled.push_back(fence);
    return;
  }
  returned.push_back(fence);
}

void FenceManager::shutdown(VulkanDevice &device)
{
  dropUnsignalled(device);
  for (ThreadedFence *f : returned)
    release(device, f);
  returned.clear();
}
} // namespace drv3d_vulkan
