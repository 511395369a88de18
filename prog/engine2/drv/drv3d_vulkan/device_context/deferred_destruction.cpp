// Deferred destruction: releases are noted in the render work being recorded, moved into the current frame
// slot once the work has been replayed, and destroyed when that slot is begun again after its fence. The
// discard ring of buffers takes a block again only when no frame in flight can still read it.
#include "execution_context.h"
#include "device_resource.h"
#include <kernel/vestaLog.h>
#include <algorithm>

namespace drv3d_vulkan
{
namespace
{
// The context whose frame start runs on this thread right now (see makeReadyForFrame).
thread_local const DeviceContext *frame_start_of = nullptr;
} // namespace

// --- Recording side

void DeviceContext::destroyBuffer(Buffer *buf)
{
  VES_ASSERTF_RETURN(buf != nullptr, , "buffer != nullptr");
  std::lock_guard<FrontGuard> guard(frontGuard);
  current.buffersToDestroy.push_back(buf);
}

void DeviceContext::destroyImage(Image *img)
{
  std::lock_guard<FrontGuard> guard(frontGuard);
  current.imagesToDestroy.push_back(img);
}

void DeviceContext::evictImage(Image *img) { current.imagesToEvict.push_back(img); }

void DeviceContext::deleteRaytraceBottomAccelerationStructure(RaytraceBottomAccelerationStructure *as)
{
  std::lock_guard<FrontGuard> guard(frontGuard);
  current.bottomAccelerationStructuresToDelete.push_back(as);
}

void DeviceContext::deleteRaytraceTopAccelerationStructure(RaytraceTopAccelerationStructure *as)
{
  std::lock_guard<FrontGuard> guard(frontGuard);
  current.topAccelerationStructuresToDelete.push_back(as);
}

void DeviceContext::noteWorkCompleted(uint32_t work_id)
{
  uint32_t seen = completedWorkId.load(std::memory_order_relaxed);
  while (seen < work_id && !completedWorkId.compare_exchange_weak(seen, work_id, std::memory_order_acq_rel))
    ;
}

Buffer *DeviceContext::discardBuffer(Buffer *src, DeviceMemoryClass memory_class, FormatStore view_format)
{
  VK_CHECK_COND_RETURN(src->currentDiscardIndex < src->desc.discardCount, "currentDiscardIndex < desc.discardCount", src);
  const uint32_t c = src->currentDiscardIndex;
  const uint32_t n = (c + 1) % src->desc.discardCount;
  // Read without the front guard: both only grow.
  const uint32_t presents = getPresentCounter();
  bool nextFree = presents > src->blockReleaseFrames[n];
  // A block whose last work the GPU is known to have finished comes round at once, presented or not:
  // while loading nothing is presented, and growing by three blocks per discard would have no end. The
  // current block is in use whatever its old mark says.
  if (!nextFree && n != c)
    nextFree = src->blockWorkMarks[n] <= getCompletedWorkId();
  if (nextFree)
  {
    src->blockReleaseFrames[c] = presents + 3;
    src->blockWorkMarks[c] = currentFrameIndex();
    src->currentDiscardIndex = n;
    return src;
  }
  Buffer *ret = device.createBuffer(src->desc.blockSize, memory_class, src->desc.discardCount + 3, false, false);
  if (ret && !src->views.empty())
    device.addBufferView(ret, view_format);
  destroyBuffer(src);
  return ret;
}

bool DeviceContext::queueFrameStartHostCopy(Image *img, Buffer *copy, uint32_t region_count, const VkBufferImageCopy *regions)
{
  if (frame_start_of != this)
    return false;
  std::lock_guard<std::mutex> g(queuedHostCopyGuard);
  queuedHostCopies.push_back(QueuedHostCopy{img, copy, std::vector<VkBufferImageCopy>(regions, regions + region_count)});
  hasQueuedHostCopies.store(true, std::memory_order_release);
  return true;
}

void DeviceContext::takeQueuedHostCopies()
{
  if (!hasQueuedHostCopies.load(std::memory_order_acquire))
    return;
  std::vector<QueuedHostCopy> copies;
  {
    std::lock_guard<std::mutex> g(queuedHostCopyGuard);
    copies.swap(queuedHostCopies);
    hasQueuedHostCopies.store(false, std::memory_order_release);
  }
  for (const QueuedHostCopy &q : copies)
  {
    const VkDeviceSize base = q.copy->bufOffset + q.copy->getCurrentDiscardOffset();
    current.imageDownloads.push_back(ImageCopyInfo{q.image, q.image->getHandle(), q.copy->getHandle(),
      (uint32_t)current.imageDownloadCopies.size(), (uint32_t)q.regions.size()});
    for (VkBufferImageCopy r : q.regions)
    {
      r.bufferOffset += base;
      current.imageDownloadCopies.push_back(r);
    }
  }
}

// --- Executing side

void DeviceContext::makeReadyForFrame()
{
  VES_ASSERT_RETURN(exec);
  ContextSharedState &shared = exec->shared;
  FrameInfo &f = shared.getFrame();
  const uint32_t releaseFlags = device.hasConfig(Device::Config::RESET_COMMANDS_RELEASE_TO_SYSTEM) ? 1u : 0u;
  int64_t waited = 0;
  {
    // Completes the slot's sync events; the recording side's full wait may complete them too.
    std::lock_guard<std::mutex> g(shared.syncListGuard);
    // Evictions of the slot record host copies; this side may not take the front guard (and in the
    // immediate and deferred modes already holds it), so they are queued for the recording side.
    const DeviceContext *outer = frame_start_of;
    frame_start_of = this;
    f.beginFrame(device, pipelines, getDescriptorSetMode(), device.hasConfig(Device::Config::RESET_COMMAND_POOLS), releaseFlags,
      releaseFlags, waited);
    frame_start_of = outer;
  }
  // The slot's fence has signalled: so has every work whose releases went to it.
  noteWorkCompleted(exec->releaser.lastWorkOf(shared.frameIndex));
  back.frameTimings[0] = (uint64_t)waited;
  setGpuBound(waited > 0);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  device.swapchain.onFrameBegin(f);

  exec->state.onFrameBegin();
  exec->execution.passes->onFrameBegin();
  exec->execution.executionState = EXECUTION_STATE_NONE;
  exec->execution.cmdBuffer.resetForFrame();
}

namespace
{
// The image leaves every sampled-texture unit and then every storage-texture unit of the four stages.
void unbind_image(ContextState &state, Image *img)
{
  for (PipelineStageStateBase &stage : state.stageState)
  {
    for (uint32_t u = 0; u < T_REGISTER_COUNT; ++u)
      if (stage.tRegisters[u].image == img)
        stage.setSampledTexture(u, nullptr, ImageViewState(), nullptr, false, VK_NULL_HANDLE);
    for (uint32_t u = 0; u < U_REGISTER_COUNT; ++u)
      if (stage.uRegisters[u].image == img)
        stage.setStorageTexture(u, nullptr, ImageViewState(), VK_NULL_HANDLE);
  }
}
} // namespace

void FrameSlotReleaser::destroyResourcesOf(RenderWork &work)
{
  const uint32_t slot = shared.frameIndex & 1;
  FrameInfo &f = shared.frames[slot];
  lastWork[slot] = std::max(lastWork[slot], work.id);

  // No later build of a descriptor set may write the handle of a buffer about to die.
  for (Buffer *buf : work.buffersToDestroy)
  {
    state.unbindDestroyedBuffer(buf);
    f.buffersToDelete.push_back(buf);
  }
  // Images leave the binding state before they reach the slot, so no later draw of this frame samples them.
  for (Image *img : work.imagesToEvict)
  {
    unbind_image(state, img);
    f.imagesToEvict.push_back(img);
  }
  for (Image *img : work.imagesToDestroy)
  {
    unbind_image(state, img);
    f.imagesToDelete.push_back(img);
  }
  f.completionStatesToDelete.insert(f.completionStatesToDelete.end(), work.asyncCompletionStatesToDelete.begin(),
    work.asyncCompletionStatesToDelete.end());
  // The front end's acceleration structure handles are the driver's objects.
  for (RaytraceBottomAccelerationStructure *as : work.bottomAccelerationStructuresToDelete)
    f.bottomLevelToDelete.push_back(reinterpret_cast<RaytraceAccelerationStructure *>(as));
  for (RaytraceTopAccelerationStructure *as : work.topAccelerationStructuresToDelete)
    f.topLevelToDelete.push_back(reinterpret_cast<RaytraceAccelerationStructure *>(as));
  // The slot keeps the module handle; the list entry goes now, the last entry taking its place.
  for (uint32_t id : work.shaderModulesToRemove)
  {
    std::unique_ptr<ShaderModule> m = shared.shaderModules.take(id);
    if (m)
      f.shaderModulesToDelete.push_back(new ShaderModuleRecord{m->module});
    else
      logerr("vulkan: shader module %u to remove is not registered", id);
  }
}
} // namespace drv3d_vulkan
