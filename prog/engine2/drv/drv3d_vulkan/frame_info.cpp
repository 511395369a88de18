// Frame slots: command buffers and semaphores recycled per frame, the frame fence, and the objects
// destroyed only once the GPU has finished with the frame that used them.
#include "frame_info.h"
#include "device.h"
#include "vulkan_check.h"
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <sched.h>
#include <time.h>

namespace drv3d_vulkan
{
// True when the call failed (and the fatal handler let the program go on).
static bool fatal_on_fail(VkResult r, const char *call_text, const char *fatal_text, bool dump)
{
  // Only a negative result counts as failure; zero and positive codes pass.
  if (vulkan_check_result(r, call_text, __FILE__, __LINE__) >= 0)
    return false;
  // The dump has to come before VES_FATAL, which may not return.
  if (dump)
    debugCommandStream();
  VES_FATAL("%s", fatal_text);
  return true;
}

// Monotonic time in microseconds, so changes to the wall clock cannot stretch or cut a timeout.
// For example, 2 s and 5,000,000 ns give 2,005,000.
static int64_t now_us()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// Creates the pool, stocks it with a first batch of command buffers and creates the fence. The
// returned fence object stays owned by this frame: shutdown deletes it, so the caller must not
// keep using the pointer after that.
ThreadedFence *FrameInfo::init(VulkanDevice &device, uint32_t queue_family_index, bool reset_command_pools)
{
  VkCommandPoolCreateInfo cpci = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Vulkan allows vkResetCommandBuffer only on buffers from a pool created with the
  // RESET_COMMAND_BUFFER bit. The choice made here therefore has to agree with the
  // reset_command_pool argument later given to beginFrame.
  cpci.flags = reset_command_pools ? VK_COMMAND_POOL_CREATE_TRANSIENT_BIT
                                   : VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  cpci.queueFamilyIndex = queue_family_index;
  fatal_on_fail(device.vkCreateCommandPool(device.device, &cpci, nullptr, &commandPool),
    "device.vkCreateCommandPool(device.get(), &cpci, NULL, ptr(commandPool))",
    "device.vkCreateCommandPool(device.get(), &cpci, NULL, ptr(commandPool)) failed", false);

  pendingCommandBuffers.reserve(COMMAND_BUFFER_BATCH);
  if (commandPool)
  {
    // Allocating one buffer pulls in a whole batch. It is put straight back and the pending list
    // is cleared below, so the frame starts with all ten buffers free and none pending.
    VkCommandBuffer first = allocateCommandBuffer(device);
    if (first)
      freeCommandBuffers.push_back(first);
  }
  pendingCommandBuffers.clear();

  VkFenceCreateInfo fci = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  // Fence and state both start as signaled, so the first beginFrame passes without waiting for a
  // submission that never took place.
  fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  VkFence fence = VK_NULL_HANDLE;
  fatal_on_fail(device.vkCreateFence(device.device, &fci, nullptr, &fence), "device.vkCreateFence(device.get(), &fci, NULL, ptr(fence))",
    "device.vkCreateFence(device.get(), &fci, NULL, ptr(fence)) failed", false);
  frameDone = new ThreadedFence;
  frameDone->fence = fence;
  frameDone->state = ThreadedFence::SIGNALED;
  return frameDone;
}

// Hands out a free buffer and lists it as pending until beginFrame recycles it. Buffers are added
// ten at a time: after init the first ten calls in a frame use the stock, and the eleventh
// allocates another batch.
VkCommandBuffer FrameInfo::allocateCommandBuffer(VulkanDevice &device)
{
  if (freeCommandBuffers.empty())
  {
    if (freeCommandBuffers.capacity() < COMMAND_BUFFER_BATCH)
      freeCommandBuffers.reserve(COMMAND_BUFFER_BATCH);
    VkCommandBufferAllocateInfo cbai = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    cbai.commandPool = commandPool;
    cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cbai.commandBufferCount = COMMAND_BUFFER_BATCH;
    VkCommandBuffer batch[COMMAND_BUFFER_BATCH] = {};
    if (!fatal_on_fail(device.vkAllocateCommandBuffers(device.device, &cbai, batch),
          "device.vkAllocateCommandBuffers(device.get(), &cbai, ary(freeCommandBuffers.ptr()))",
          "device.vkAllocateCommandBuffers(device.get(), &cbai, ary(freeCommandBuffers.ptr())) failed", true))
      freeCommandBuffers.insert(freeCommandBuffers.end(), batch, batch + COMMAND_BUFFER_BATCH);
  }
  // A failed allocation adds nothing to the list, so the list is still empty here and the caller
  // gets a null handle.
  VK_CHECK_COND_RETURN(!freeCommandBuffers.empty(), "!freeCommandBuffers.isEmpty()", VK_NULL_HANDLE);
  VkCommandBuffer cmd = freeCommandBuffers.back();
  freeCommandBuffers.pop_back();
  pendingCommandBuffers.push_back(cmd);
  return cmd;
}

// Reuses a recycled semaphore before creating a new one. Returns a null handle, which is not
// tracked, when creation fails.
VkSemaphore FrameInfo::allocSemaphore(VulkanDevice &device, bool track)
{
  VkSemaphore sem = VK_NULL_HANDLE;
  if (!readySemaphores.empty())
  {
    sem = readySemaphores.back();
    readySemaphores.pop_back();
  }
  else
  {
    VkSemaphoreCreateInfo sci = vk_struct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    if (fatal_on_fail(device.vkCreateSemaphore(device.device, &sci, nullptr, &sem),
          "device.vkCreateSemaphore(device.get(), &sci, NULL, ptr(sem))",
          "device.vkCreateSemaphore(device.get(), &sci, NULL, ptr(sem)) failed", false))
      return VK_NULL_HANDLE;
  }
  // A tracked semaphore returns to the ready list at this slot's next beginFrame. An untracked one
  // is in neither list, so neither beginFrame nor shutdown handles it.
  if (track)
    pendingSemaphores.push_back(sem);
  return sem;
}

// Sets waited to 0 if the frame had already finished and to 1 if not; it is a flag, not a
// duration.
void FrameInfo::waitFrameFence(VulkanDevice &device, int64_t &waited)
{
  ThreadedFence &f = *frameDone;
  // Polling first lets a frame the GPU has already finished count as not waited for.
  if (f.state.load() == ThreadedFence::SUBMITTED && device.vkGetFenceStatus(device.device, f.fence) == VK_SUCCESS)
    f.state.store(ThreadedFence::SIGNALED);
  if (f.state.load() == ThreadedFence::SIGNALED)
  {
    waited = 0;
    return;
  }
  waited = 1;
  // The recording side resets the fence before its submission and marks it submitted afterwards.
  const int64_t start = now_us();
  // Vulkan cannot usefully wait on a fence that has not been submitted, so this loop yields until
  // the state changes or the limit of just under 20 seconds runs out.
  while (f.state.load() == ThreadedFence::NOT_SUBMITTED && now_us() - start < neverSubmittedTimeoutUs)
    sched_yield();
  if (f.state.load() == ThreadedFence::NOT_SUBMITTED)
  {
    VES_FATAL("vulkan: waited fence was never submitted");
    return;
  }
  if (f.state.load() == ThreadedFence::SUBMITTED)
  {
    fatal_on_fail(device.vkWaitForFences(device.device, 1, &f.fence, VK_TRUE, UINT64_MAX),
      "device.vkWaitForFences(device.get(), 1, ptr(frameDone->fence), VK_TRUE, UINT64_MAX)",
      "device.vkWaitForFences(device.get(), 1, ptr(frameDone->fence), VK_TRUE, UINT64_MAX) failed", false);
    f.state.store(ThreadedFence::SIGNALED);
  }
}

// Reads the image's view list, so it must run before freeVulkanResource is called on the image.
static void drop_image_sets(PipelineManagerServices *pipelines, Image *img)
{
  for (const Image::ViewInfo &v : img->views)
    pipelines->dropDescriptorSetsReferring(DESCRIPTOR_IMAGE_VIEW, (uint64_t)v.view, PIPELINES_ALL);
}

void FrameInfo::deleteImages(Device &device)
{
  for (Image *img : imagesToDelete)
  {
    // A non-resident image may still own a host copy of its contents. That buffer is queued here,
    // so deleteImages must run before deleteBuffers or the buffer would stay in the list after
    // this pass.
    if (!img->isResident() && img->getHostCopyBuffer())
      buffersToDelete.push_back(img->getHostCopyBuffer());
    ResourceAlgorithm<Image>(*img).freeVulkanResource();
    device.resPool<Image>().free(img);
  }
  imagesToDelete.clear();
}

// With drop_from set, cached descriptor sets that name the buffer or one of its views are dropped
// before the handles are destroyed. A null drop_from skips this step.
void FrameInfo::deleteBuffers(Device &device, PipelineManagerServices *drop_from)
{
  for (Buffer *buf : buffersToDelete)
  {
    if (drop_from)
    {
      for (VkBufferView v : buf->views)
        drop_from->dropDescriptorSetsReferring(DESCRIPTOR_BUFFER_VIEW, (uint64_t)v, PIPELINES_ALL);
      drop_from->dropDescriptorSetsReferring(DESCRIPTOR_BUFFER, buf->getBaseHandle(), PIPELINES_ALL);
    }
    ResourceAlgorithm<Buffer>(*buf).freeVulkanResource();
    device.resPool<Buffer>().free(buf);
  }
  buffersToDelete.clear();
}

void FrameInfo::deleteAccelerationStructures(Device &device, PipelineManagerServices *drop_from)
{
  for (RaytraceAccelerationStructure *as : bottomLevelToDelete)
  {
    ResourceAlgorithm<RaytraceAccelerationStructure>(*as).freeVulkanResource();
    device.resPool<RaytraceAccelerationStructure>().free(as);
  }
  bottomLevelToDelete.clear();
  for (RaytraceAccelerationStructure *as : topLevelToDelete)
  {
    // Sets are dropped only for top-level structures, and only among the raytrace pipelines; the
    // bottom-level loop above drops none.
    if (drop_from)
      drop_from->dropDescriptorSetsReferring(DESCRIPTOR_ACCELERATION_STRUCTURE, as->getBaseHandle(), PIPELINES_RAYTRACE);
    ResourceAlgorithm<RaytraceAccelerationStructure>(*as).freeVulkanResource();
    device.resPool<RaytraceAccelerationStructure>().free(as);
  }
  topLevelToDelete.clear();
}

void FrameInfo::destroyShaderModules(VulkanDevice &device)
{
  for (ShaderModuleRecord *m : shaderModulesToDelete)
  {
    device.vkDestroyShaderModule(device.device, m->module, nullptr);
    delete m;
  }
  shaderModulesToDelete.clear();
}

void FrameInfo::freeCompletionStates()
{
  for (AsyncCompletionState *s : completionStatesToDelete)
    delete s;
  completionStatesToDelete.clear();
}

// A lock the device may not have yet (while it is being brought up).
struct OptionalLock
{
  WinCritSec *cs;
  explicit OptionalLock(WinCritSec *c) : cs(c)
  {
    if (cs)
      cs->lock();
  }
  ~OptionalLock()
  {
    if (cs)
      cs->unlock();
  }
};

// Starts a new use of this slot. The fence wait comes first because everything after it resets,
// reuses or destroys objects that the slot's previous frame may still have been using on the GPU.
void FrameInfo::beginFrame(Device &device, PipelineManagerServices *pipelines, DescriptorSetMode descriptor_mode,
  bool reset_command_pool, uint32_t command_buffer_reset_flags, uint32_t pool_reset_flags, int64_t &waited)
{
  VulkanDevice &vk = device.device;
  waitFrameFence(vk, waited);

  // Completion is published before freeCompletionStates runs further down, so a state that is in
  // both lists is marked before it is deleted.
  for (AsyncCompletionState *s : syncEvents)
  {
    s->state.store(AsyncCompletionState::COMPLETED);
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  syncEvents.clear();

  // A pool reset covers all of its buffers in one call; otherwise each buffer handed out last
  // frame is reset on its own. Either way this happens before the buffers rejoin the free list.
  if (reset_command_pool)
    fatal_on_fail(vk.vkResetCommandPool(vk.device, commandPool, pool_reset_flags),
      "device.vkResetCommandPool(device.get(), commandPool, pool_reset_flags)",
      "device.vkResetCommandPool(device.get(), commandPool, pool_reset_flags) failed", false);
  else
    for (VkCommandBuffer cmd : pendingCommandBuffers)
      fatal_on_fail(vk.vkResetCommandBuffer(cmd, command_buffer_reset_flags), "device.vkResetCommandBuffer(cmd, cmd_reset_flags)",
        "device.vkResetCommandBuffer(cmd, cmd_reset_flags) failed", false);
  freeCommandBuffers.insert(freeCommandBuffers.end(), pendingCommandBuffers.begin(), pendingCommandBuffers.end());
  pendingCommandBuffers.clear();

  // Mode 0 keeps cached sets across frames, so the sets of objects about to die must go first.
  PipelineManagerServices *dropFrom = descriptor_mode == 0 ? pipelines : nullptr;
  WinCritSec *lock = device.getResourceLock();
  {
    OptionalLock l(lock);
    if (dropFrom)
    {
      // Both lists are handled before any eviction or deletion, while the view handles used to
      // find the sets still exist.
      for (Image *img : imagesToEvict)
        drop_image_sets(dropFrom, img);
      for (Image *img : imagesToDelete)
        drop_image_sets(dropFrom, img);
    }
    // Eviction runs before deleteImages, because an image in both lists would otherwise be touched
    // after it was freed. The state is tested again here since it may have changed after the image
    // was queued.
    for (Image *img : imagesToEvict)
      if (img->isResident() && img->isManaged() && img->isEvictable())
      {
        debug("vulkan: evicting %p:%s:%s [%u Kb]", img, Resource::resTypeString(img->getResType()), img->getDebugName(),
          (uint32_t)(img->getMemory().size / 1024));
        // The system copy is made first, while the image still has the memory that evictMemory
        // gives up.
        img->makeSysCopy();
        img->evict();
        img->evictMemory();
      }
    imagesToEvict.clear();
    deleteImages(device);
  }
  {
    OptionalLock l(lock);
    // Also destroys the host copies that deleteImages has just queued.
    deleteBuffers(device, dropFrom);
  }
  {
    OptionalLock l(lock);
    deleteAccelerationStructures(device, dropFrom);
  }

  // The fence has signaled, so the semaphores used by the finished frame can be handed out again
  // instead of creating new ones.
  readySemaphores.insert(readySemaphores.end(), pendingSemaphores.begin(), pendingSemaphores.end());
  pendingSemaphores.clear();

  // These two modes reset their set caches as a whole, which is why no sets were dropped one by
  // one above.
  if (pipelines && (descriptor_mode == 1 || descriptor_mode == 2))
    pipelines->resetDescriptorSetCaches();

  for (const FrameTimestamp &t : pendingTimestamps)
  {
    uint64_t value = 0;
    // The frame is complete, so the WAIT bit should not hold things up for long. If the read
    // fails, the slot in the pool keeps its old value and the loop goes on to the next timestamp.
    if (fatal_on_fail(vk.vkGetQueryPoolResults(vk.device, t.pool->pool, t.index, 1, sizeof(value), &value, sizeof(value),
                        VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
          "device.vkGetQueryPoolResults(device.get(), t.pool->pool, t.index, 1, sizeof(uint64_t), &value, sizeof(uint64_t), "
          "VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT)",
          "device.vkGetQueryPoolResults(device.get(), t.pool->pool, t.index, 1, sizeof(uint64_t), &value, sizeof(uint64_t), "
          "VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT) failed",
          false))
      continue;
    t.pool->values[t.index] = value;
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  pendingTimestamps.clear();

  freeCompletionStates();
  if (pipelines)
    pipelines->processRemovals(device);
  destroyShaderModules(vk);
}

// Releases what the slot owns, including objects still queued for deletion. The fence wait comes
// first, for the same reason as in beginFrame.
void FrameInfo::shutdown(Device &device, PipelineManagerServices *pipelines)
{
  VulkanDevice &vk = device.device;
  // frameDone is null before init and after an earlier shutdown; the fence steps are then skipped.
  if (frameDone)
  {
    if (frameDone->state.load() == ThreadedFence::SUBMITTED)
      fatal_on_fail(vk.vkWaitForFences(vk.device, 1, &frameDone->fence, VK_TRUE, UINT64_MAX),
        "device.vkWaitForFences(device.get(), 1, ptr(frameDone->fence), VK_TRUE, UINT64_MAX)",
        "device.vkWaitForFences(device.get(), 1, ptr(frameDone->fence), VK_TRUE, UINT64_MAX) failed", false);
    vk.vkDestroyFence(vk.device, frameDone->fence, nullptr);
    delete frameDone;
    frameDone = nullptr;
  }
  // The buffers are freed while their pool still exists, as destroying the pool would free them
  // too and leave these handles invalid.
  if (!freeCommandBuffers.empty())
    vk.vkFreeCommandBuffers(vk.device, commandPool, (uint32_t)freeCommandBuffers.size(), freeCommandBuffers.data());
  if (!pendingCommandBuffers.empty())
    vk.vkFreeCommandBuffers(vk.device, commandPool, (uint32_t)pendingCommandBuffers.size(), pendingCommandBuffers.data());
  if (commandPool)
    vk.vkDestroyCommandPool(vk.device, commandPool, nullptr);
  commandPool = VK_NULL_HANDLE;
  // Swapping with an empty vector also releases the storage, which clear() would keep.
  std::vector<VkCommandBuffer>().swap(freeCommandBuffers);
  std::vector<VkCommandBuffer>().swap(pendingCommandBuffers);

  // Pending evictions are simply forgotten, since nothing needs a system copy any more.
  imagesToEvict.clear();
  WinCritSec *lock = device.getResourceLock();
  {
    OptionalLock l(lock);
    // Images go before buffers here too, so that their host copies are destroyed in the same pass.
    // No descriptor sets are dropped during shutdown.
    deleteImages(device);
    deleteBuffers(device, nullptr);
  }
  for (VkSemaphore s : readySemaphores)
    vk.vkDestroySemaphore(vk.device, s, nullptr);
  for (VkSemaphore s : pendingSemaphores)
    vk.vkDestroySemaphore(vk.device, s, nullptr);
  std::vector<VkSemaphore>().swap(readySemaphores);
  std::vector<VkSemaphore>().swap(pendingSemaphores);
  {
    OptionalLock l(lock);
    deleteAccelerationStructures(device, nullptr);
  }
  pendingTimestamps.clear();
  freeCompletionStates();
  if (pipelines)
    pipelines->processRemovals(device);
  destroyShaderModules(vk);
}
} // namespace drv3d_vulkan
