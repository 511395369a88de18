// The execution context: command buffers begun on demand, the barrier between kinds of work, submission
// with chained semaphores, present and the frame slots' turn.
#include "execution_context.h"
#include "device_memory.h"
#include "vulkan_check.h"
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <algorithm>
#include <string.h>
#include <string>

namespace drv3d_vulkan
{
namespace
{
// A failed call on the executing side ends the program after the dump; true when the handler let it go on.
bool exit_on_fail(VkResult r, const char *call_text, int line)
{
  // Vulkan's error codes are negative, so zero and the positive status codes count as success.
  if (vulkan_check_result(r, call_text, __FILE__, line) >= 0)
    return false;
  // The dump comes first, because the fatal error below may not return.
  debugCommandStream();
  vesta_fatal_typed(__FILE__, line, true, "%s failed", call_text);
  return true;
}

// Completes the states in the list and empties it, so none is completed twice. For the list of a
// frame slot the caller must hold syncListGuard.
void complete_sync_events(std::vector<AsyncCompletionState *> &list)
{
  for (AsyncCompletionState *s : list)
  {
    // A thread polling this state may go on as soon as it sees the store, so whatever it waits for
    // must be finished before this point.
    s->state.store(ASYNC_COMPLETION_COMPLETED);
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  list.clear();
}
} // namespace

// Waits in two phases: on the CPU until the fence has been submitted, then in the driver until it
// signals. A driver wait on a fence that is never submitted would not end, hence the timeout on
// the first phase. A fence already marked SIGNALED passes through both.
void wait_for_submitted_fence(VulkanDevice &vk, ThreadedFence &fence, const std::atomic<uint64_t> &submit_counter)
{
  uint64_t seen = submit_counter.load(std::memory_order_acquire);
  int64_t since = ref_time_ticks();
  while (fence.getState() == ThreadedFence::NOT_SUBMITTED)
  {
    // A busy executing side (long pipeline compiles) still submits now and then; only a silent one counts.
    const uint64_t now = submit_counter.load(std::memory_order_acquire);
    // Any submission starts the timeout afresh, not only the one that carries this fence.
    if (now != seen)
    {
      seen = now;
      since = ref_time_ticks();
    }
    else if (get_time_usec(since) > fence_never_submitted_timeout_us)
      break;
    // Sleeping for zero gives up the time slice, so the submitting thread can run even on the same
    // core.
    sleep_msec(0);
  }
  // The state is read again because the fence may have been submitted between the last check and
  // the timeout.
  if (fence.getState() == ThreadedFence::NOT_SUBMITTED)
  {
    VES_FATAL("vulkan: waited fence was never submitted");
    return;
  }
  if (fence.getState() == ThreadedFence::SUBMITTED)
  {
    if (exit_on_fail(vk.vkWaitForFences(vk.device, 1, &fence.fence, VK_TRUE, UINT64_MAX),
          "device.vkWaitForFences(device.get(), 1, ptr(fence), VK_TRUE, UINT64_MAX)", __LINE__))
      return;
    // Noting the signal spares later waiters the driver call; present resets the fence before it
    // is used again.
    fence.setState(ThreadedFence::SIGNALED);
  }
}

// --- Base

Image *DeviceContext::BaseContext::getSwapchainColorImage() { return swapchain ? swapchain->getColorTarget() : nullptr; }

// --- Command buffers

void DeviceContext::ExecutionContext::prepare()
{
  // Begins the main command buffer on first need. With one already open the call does nothing, so
  // it can be made before any command.
  if (data.cmdBuffer.cmd)
    return;
  VkCommandBuffer cmd_b = frame().allocateCommandBuffer(vk());
  VkCommandBufferBeginInfo cbbi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  cbbi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  cbbi.pInheritanceInfo = nullptr;
  if (exit_on_fail(vk().vkBeginCommandBuffer(cmd_b, &cbbi), "device->device.vkBeginCommandBuffer(cmd_b, &cbbi)", __LINE__))
    return;
  // The handle is stored only after a successful begin. After a failure it stays null, and the
  // next call tries again with another buffer.
  data.cmdBuffer.cmd = cmd_b;
}

// Gives a begun buffer that is not the main one. The batched transfers use it for work that must
// run ahead of the main buffer, or when flush has no main buffer to append to.
VkCommandBuffer DeviceContext::ExecutionContext::allocAndBeginCommandBuffer()
{
  VkCommandBuffer ncmd = frame().allocateCommandBuffer(vk());
  VkCommandBufferBeginInfo cbbi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  cbbi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  exit_on_fail(vk().vkBeginCommandBuffer(ncmd, &cbbi), "device->device.vkBeginCommandBuffer(ncmd, &cbbi)", __LINE__);
  return ncmd;
}

void DeviceContext::ExecutionContext::endPassAndPrepare(const char *step) { passes().endPassAndPrepare(step); }

// --- Execution state

void DeviceContext::ExecutionContext::setExecutionState(uint32_t next)
{
  // Notes the kind of work about to be recorded and, between two kinds, records one global barrier
  // that makes the earlier shader writes visible to the later work. Nothing is recorded from or to
  // NONE, the state that makeReadyForFrame sets at the start of a frame.
  const uint32_t prev = data.executionState;
  data.executionState = next;
  if (prev == EXECUTION_STATE_NONE || next == EXECUTION_STATE_NONE)
    return;
  constexpr VkPipelineStageFlags graphicsShaders =
    VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  constexpr VkPipelineStageFlags raytrace =
    VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_NV | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_NV;
  constexpr VkPipelineStageFlags vertexFront =
    VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT;
  constexpr VkPipelineStageFlags computeDst = VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  constexpr VkAccessFlags uniformShaderRead = VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
  constexpr VkAccessFlags computeRead = VK_ACCESS_INDIRECT_COMMAND_READ_BIT | uniformShaderRead;

  VkPipelineStageFlags src = 0, dst = 0;
  VkAccessFlags dstAccess = 0;
  // Indexed by the previous state, so the entries must follow the numbering of the EXECUTION_STATE
  // values; renumbering them or adding one needs a change here.
  const VkPipelineStageFlags srcOf[4] = {0, graphicsShaders, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, raytrace};
  switch (next)
  {
    case EXECUTION_STATE_GRAPHICS:
      // Consecutive graphics work is ordered by its passes.
      if (prev == EXECUTION_STATE_GRAPHICS)
        return;
      // Example: compute followed by graphics waits for the compute shader stage and holds back
      // indirect reads, vertex input and vertex shading.
      src = srcOf[prev];
      dst = vertexFront;
      // A compute shader may have written draw arguments, indices or vertices, so those reads join
      // the uniform and shader reads in that case.
      dstAccess = prev == EXECUTION_STATE_COMPUTE ? (VkAccessFlags)(VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_INDEX_READ_BIT |
                                                                    VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT | uniformShaderRead)
                                                  : uniformShaderRead;
      break;
    case EXECUTION_STATE_COMPUTE:
      // There is no early return for compute after compute: dispatches have no render pass to
      // order them, so a repeated state still gets its barrier. The same holds for ray tracing
      // below.
      src = srcOf[prev];
      dst = computeDst;
      dstAccess = computeRead;
      break;
    case EXECUTION_STATE_RAYTRACE:
      src = srcOf[prev];
      dst = raytrace;
      dstAccess = uniformShaderRead;
      break;
    default: return;
  }
  if (!src)
    return;
  VkMemoryBarrier mb = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  // Only shader writes are made available. Transfer writes need a barrier of their own, such as
  // the one copyBuffer records.
  mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  mb.dstAccessMask = dstAccess;
  vk().vkCmdPipelineBarrier(cmd(), src, dst, 0, 1, &mb, 0, nullptr, 0, nullptr);
}

// --- Flush and present

void DeviceContext::ExecutionContext::flush(ThreadedFence *fence)
{
  // Submits all that is recorded so far as one batch of at most two command buffers: resets and
  // uploads first, then the main buffer with the downloads at its end. No render pass may be open,
  // since a command buffer cannot be ended inside one.
  VkCommandBuffer preFrame = VK_NULL_HANDLE;
  // Resets lead because a timestamp query must be reset before the main buffer writes it.
  preFrame = flushTimestampQueryResets(preFrame);
  preFrame = flushBufferUploads(preFrame);
  preFrame = flushImageUploads(preFrame);

  // A new command buffer starts with nothing bound, so the cached bindings have to be marked for
  // binding again before the old buffer goes.
  data.cmdBuffer.markBindingsForNewCommandBuffer();
  VkCommandBuffer postFrame = data.cmdBuffer.cmd;
  data.cmdBuffer.cmd = VK_NULL_HANDLE;

  // Downloads are appended to the main buffer, where they see the results of the whole work. If
  // nothing was recorded, the first one with entries begins a buffer.
  postFrame = flushBufferDownloads(postFrame);
  postFrame = flushImageDownloads(postFrame);
  postFrame = flushBufferToHostFlushes(postFrame);

  VkCommandBuffer submitted[2];
  uint32_t count = 0;
  if (preFrame)
  {
    exit_on_fail(vk().vkEndCommandBuffer(preFrame), "device->device.vkEndCommandBuffer(preFrame)", __LINE__);
    submitted[count++] = preFrame;
  }
  if (postFrame)
  {
    exit_on_fail(vk().vkEndCommandBuffer(postFrame), "device->device.vkEndCommandBuffer(postFrame)", __LINE__);
    submitted[count++] = postFrame;
  }

  // A fence forces a submission even without command buffers; otherwise its waiter would run into
  // the timeout of wait_for_submitted_fence.
  if (count || fence)
  {
    VkSemaphore signal = frame().allocSemaphore(vk(), true);
    VkSubmitInfo si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.waitSemaphoreCount = (uint32_t)device.pendingWaitSemaphores.size();
    si.pWaitSemaphores = device.pendingWaitSemaphores.data();
    si.pWaitDstStageMask = device.pendingWaitStages.data();
    si.commandBufferCount = count;
    si.pCommandBuffers = submitted;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &signal;
    device.queues[QUEUE_GRAPHICS].submit(vk(), &si, 1, fence ? fence->fence : VK_NULL_HANDLE);
    // This counter is the sign of life that wait_for_submitted_fence watches.
    shared->submitCounter.fetch_add(1, std::memory_order_acq_rel);
    // Surveys collected by copyQueryResult are marked only now, because until the submission their
    // results were not on the way to the GPU.
    for (uint32_t survey : data.endedSurveys)
      device.markSurveySubmitted(survey);
    data.endedSurveys.clear();
    // The state changes after the submission, since a waiter that sees SUBMITTED calls
    // vkWaitForFences at once.
    if (fence)
      fence->setState(ThreadedFence::SUBMITTED);
    // The next submission, or the present, waits for this one.
    std::vector<VkSemaphore>().swap(device.pendingWaitSemaphores);
    std::vector<VkPipelineStageFlags>().swap(device.pendingWaitStages);
    // A binary semaphore serves one wait, so the used ones were dropped and the list now holds
    // just this one.
    device.pendingWaitSemaphores.push_back(signal);
    device.pendingWaitStages.push_back(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
  }
  // The next main command buffer starts using nothing.
  passes().clearRegisteredImages();
}

// Ends the frame: the swapchain image is prepared, everything is submitted with the slot's fence,
// the image is presented, and the next slot is begun.
void DeviceContext::ExecutionContext::present()
{
  FrameInfo &f = frame();
  if (swapchain)
    swapchain->prePresent(cmd(), f);

  ThreadedFence *fence = f.frameDone;
  // A fence must be unsignalled when it is submitted. One still in flight is waited for first; one
  // already signalled only needs the reset.
  if (fence->getState() != ThreadedFence::NOT_SUBMITTED)
  {
    if (fence->getState() == ThreadedFence::SUBMITTED)
    {
      if (exit_on_fail(vk().vkWaitForFences(vk().device, 1, &fence->fence, VK_TRUE, UINT64_MAX),
            "device.vkWaitForFences(device.get(), 1, ptr(fence), VK_TRUE, UINT64_MAX)", __LINE__))
        return;
    }
    if (exit_on_fail(vk().vkResetFences(vk().device, 1, &fence->fence), "device.vkResetFences(device.get(), 1, ptr(fence))",
          __LINE__))
      return;
    // From here until flush submits it, waiters stay in the first phase of
    // wait_for_submitted_fence.
    fence->setState(ThreadedFence::NOT_SUBMITTED);
  }
  flush(fence);
  if (swapchain)
    swapchain->present(f);

  // A period of zero turns the statistics off.
  if (device.memoryStatisticsPeriodUs && get_time_usec(device.lastMemoryStatTime) > (int64_t)device.memoryStatisticsPeriodUs)
  {
    printMemoryStatistics();
    device.lastMemoryStatTime = ref_time_ticks();
  }
  // The resource lock is optional, and it is released before the next slot is begun.
  if (WinCritSec *lock = device.getResourceLock())
  {
    WinAutoLock l(*lock);
    device.onBackFrameEnd();
  }
  else
    device.onBackFrameEnd();
  // The index selects the frame slot by its lowest bit: frame 6 uses slot 0, frame 7 slot 1. It
  // may move only after the last use of the current slot, and makeReadyForFrame then begins the
  // slot of the new index.
  shared->frameIndex++;
  owner->makeReadyForFrame();
}

void DeviceContext::ExecutionContext::waitFence(ThreadedFence &fence) { wait_for_submitted_fence(vk(), fence, shared->submitCounter); }

void DeviceContext::ExecutionContext::wait(ThreadedFence *fence) { waitFence(*fence); }

// --- Completion states

void DeviceContext::ExecutionContext::addSyncEvent(AsyncCompletionState *sync)
{
  // The state is completed when this slot is begun again, or earlier by
  // checkAndSetAsyncCompletionState. The guard is needed because the recording side may complete
  // the list too.
  std::lock_guard<std::mutex> g(shared->syncListGuard);
  frame().syncEvents.push_back(sync);
}

void DeviceContext::ExecutionContext::checkAndSetAsyncCompletionState(AsyncCompletionState *sync)
{
  // Completes a state early when it belongs to the previous frame. One not found there is left
  // alone; if it was noted in the current frame, that frame's fence goes out only with present.
  FrameInfo &prev = shared->getPreviousFrame();
  {
    std::lock_guard<std::mutex> g(shared->syncListGuard);
    if (std::find(prev.syncEvents.begin(), prev.syncEvents.end(), sync) == prev.syncEvents.end())
      return;
  }
  // The guard is not held here, so other threads can use the lists while this one waits for the
  // GPU.
  waitFence(*prev.frameDone);
  std::lock_guard<std::mutex> g(shared->syncListGuard);
  // The fence covers the whole frame, so all states of the slot are completed, not just the one
  // asked for.
  complete_sync_events(prev.syncEvents);
}

// --- Services

void DeviceContext::ExecutionContext::changeSwapchainMode(SwapchainMode *mode)
{
  // An open pass could still be rendering to a swapchain image, so it is ended before the mode
  // changes.
  endPassAndPrepare("changeSwapchainMode");
  if (swapchain && mode)
    swapchain->changeSwapchainMode(frame(), *mode);
  // This side owns the mode and frees it even when there is no swapchain; deleting null does
  // nothing.
  delete mode;
}

void DeviceContext::ExecutionContext::shutdownSwapchain()
{
  if (swapchain)
    swapchain->shutdown(frame());
}

void DeviceContext::ExecutionContext::addPipelineCache(VkPipelineCache cache)
{
  // A failed merge does not go through exit_on_fail. Merging copies the entries, so the source
  // cache can be destroyed either way.
  if (VULKAN_CHECK_RESULT(vk().vkMergePipelineCaches(vk().device, device.pipelineCache, 1, &cache)) >= 0)
    debug("vulkan: additional pipeline cache added");
  vk().vkDestroyPipelineCache(vk().device, cache, nullptr);
}

void DeviceContext::ExecutionContext::printMemoryStatistics()
{
  // The lock is held to the end, so that the printed counters and the values stored for the next
  // print belong together.
  WinAutoLock lock(device.resourceLock);
  DeviceMemoryPool &pool = *device.memory;
  pool.printStats();
  if (device.device.instance)
    if (uint32_t kb = device.getCurrentAvailableMemoryKb(*device.device.instance))
      debug("System reported %u Mb free GPU memory", kb / 1024);
  // Shows the change since the last print: 1200 allocations now and 1150 then print 50.
  debug("Allocation count delta: %u", pool.allocationCount - shared->lastStatAllocationCount);
  debug("Free count delta: %u", pool.freeCount - shared->lastStatFreeCount);
  shared->lastStatAllocationCount = pool.allocationCount;
  shared->lastStatFreeCount = pool.freeCount;
}

void DeviceContext::ExecutionContext::recordFrameTimings(Drv3dTimings *timings, int64_t kickoff_stamp)
{
  if (!timings)
    return;
  // The value is in ticks of ref_time_ticks, not in microseconds.
  timings->kickoffToReplayTicks = ref_time_ticks() - kickoff_stamp;
  // The first of these values is the time makeReadyForFrame spent waiting for the frame slot.
  const uint64_t *src = owner->getBackend().frameTimings;
  for (int i = 0; i < 4; ++i)
    timings->frameValues[i] = src[i];
}

// In the debug mode this submits and waits after each caller's draw or dispatch, so a GPU failure
// surfaces next to the command that caused it.
void DeviceContext::ExecutionContext::executeDebugFlush()
{
  if (!device.hasConfig(Device::Config::FLUSH_AND_WAIT_ON_DRAW_AND_DISPATCH))
    return;
  endPass();
  // No fence is needed, as the wait for the idle device below covers the submission.
  flush(nullptr);
  const int64_t start = ref_time_ticks();
  exit_on_fail(vk().vkDeviceWaitIdle(vk().device), "device->device.vkDeviceWaitIdle(device->device.get())", __LINE__);
  const int taken = get_time_usec(start);
  if (taken > 1000000)
    debug("vulkan: debug flush is too long. taken %u us (threshold %u us)", (uint32_t)taken, 1000000u);
}

VkImageView DeviceContext::ExecutionContext::getImageView(Image *img, ImageViewState state)
{
  return device.getImageView(img, state);
}

// --- Batched transfers

VkCommandBuffer DeviceContext::ExecutionContext::flushBufferUploads(VkCommandBuffer cmd)
{
  RenderWork &w = *currentWork;
  // With no entries cmd comes back as it was, so a null stays null and flush has one buffer less
  // to submit. The other batched transfers do the same.
  if (w.bufferUploads.empty())
    return cmd;
  if (!cmd)
    cmd = allocAndBeginCommandBuffer();
  std::vector<VkBufferMemoryBarrier> barriers;
  barriers.reserve(w.bufferUploadCopies.size());
  for (const BufferCopyInfo &e : w.bufferUploads)
  {
    // The entries share one region array, each owning a run of it: copyIndex 3 with copyCount 2
    // means regions 3 and 4.
    vk().vkCmdCopyBuffer(cmd, e.src, e.dst, e.copyCount, w.bufferUploadCopies.data() + e.copyIndex);
    for (uint32_t i = 0; i < e.copyCount; ++i)
    {
      const VkBufferCopy &r = w.bufferUploadCopies[e.copyIndex + i];
      barriers.push_back(buffer_barrier(e.dst, r.dstOffset, r.size, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_MEMORY_READ_BIT));
    }
  }
  // One call after all the copies carries every barrier, so the copies are not held up by one
  // another.
  vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr,
    (uint32_t)barriers.size(), barriers.data(), 0, nullptr);
  return cmd;
}

VkCommandBuffer DeviceContext::ExecutionContext::flushImageUploads(VkCommandBuffer cmd)
{
  RenderWork &w = *currentWork;
  if (w.imageUploads.empty())
    return cmd;
  if (!cmd)
    cmd = allocAndBeginCommandBuffer();
  std::vector<VkImageMemoryBarrier> barriers;
  barriers.reserve(w.imageUploadCopies.size());
  for (const ImageCopyInfo &e : w.imageUploads)
  {
    // An image that is not resident is skipped. The copy loop below makes the same test, so
    // barriers and copies cover the same images.
    if (!e.image->isResident())
      continue;
    for (uint32_t i = 0; i < e.copyCount; ++i)
    {
      const VkBufferImageCopy &r = w.imageUploadCopies[e.copyIndex + i];
      VkImageMemoryBarrier b = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
      b.srcAccessMask = 0;
      b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      // UNDEFINED lets the driver drop the old contents, and the range below spans the whole mip
      // level of its layers. An upload must therefore fill the levels it names completely.
      b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
      b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.image = e.imageHandle;
      b.subresourceRange = {r.imageSubresource.aspectMask, r.imageSubresource.mipLevel, 1, r.imageSubresource.baseArrayLayer,
        r.imageSubresource.layerCount};
      barriers.push_back(b);
    }
  }
  if (!barriers.empty())
    vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
      (uint32_t)barriers.size(), barriers.data());
  barriers.clear();
  // Both masks start empty and gather the stages of the barriers built below, so a single call can
  // carry them all.
  VkPipelineStageFlags src = 0, dst = 0;
  for (const ImageCopyInfo &e : w.imageUploads)
  {
    if (!e.image->isResident())
      continue;
    vk().vkCmdCopyBufferToImage(cmd, e.buffer, e.imageHandle, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, e.copyCount,
      w.imageUploadCopies.data() + e.copyIndex);
    for (uint32_t i = 0; i < e.copyCount; ++i)
    {
      const VkBufferImageCopy &r = w.imageUploadCopies[e.copyIndex + i];
      // Each layer gets its own barrier: a region with layers 4 to 6 yields three.
      for (uint32_t l = 0; l < r.imageSubresource.layerCount; ++l)
      {
        // Until the command buffer tracks the images it uses, no uploaded subresource is referenced by it:
        // each goes to shader read.
        barriers.push_back(make_image_barrier(e.imageHandle, e.image->getFormat(), IMAGE_STATE_TRANSFER_DESTINATION,
          IMAGE_STATE_SHADER_READ, r.imageSubresource.mipLevel, 1, r.imageSubresource.baseArrayLayer + l, 1, src, dst));
      }
    }
  }
  // With every image skipped the stage masks would still be zero, so no barrier is recorded.
  if (!barriers.empty())
    vk().vkCmdPipelineBarrier(cmd, src, dst, 0, 0, nullptr, 0, nullptr, (uint32_t)barriers.size(), barriers.data());
  return cmd;
}

VkCommandBuffer DeviceContext::ExecutionContext::flushImageDownloads(VkCommandBuffer cmd)
{
  RenderWork &w = *currentWork;
  if (w.imageDownloads.empty())
    return cmd;
  if (!cmd)
    cmd = allocAndBeginCommandBuffer();
  std::vector<VkImageMemoryBarrier> imageBarriers;
  std::vector<VkBufferMemoryBarrier> bufferBarriers;
  imageBarriers.reserve(w.imageDownloadCopies.size());
  VkPipelineStageFlags src = 0, dst = 0;
  for (ImageCopyInfo &e : w.imageDownloads)
  {
    // A null image stands for the swapchain's colour target. It is resolved here and written back
    // into the entry, so the copy loop below finds the same image; without a swapchain the entry
    // is skipped.
    if (!e.image)
    {
      e.image = getSwapchainColorImage();
      e.imageHandle = e.image ? e.image->getHandle() : VK_NULL_HANDLE;
    }
    if (!e.image || !e.image->isResident())
      continue;
    const Image &img = *e.image;
    for (uint32_t i = 0; i < e.copyCount; ++i)
    {
      const VkBufferImageCopy &r = w.imageDownloadCopies[e.copyIndex + i];
      for (uint32_t l = 0; l < r.imageSubresource.layerCount; ++l)
      {
        // Subresources are numbered mip by mip within each layer. Example: mip 1 of layer 2 in an
        // image with 5 mips is 1 + 2 * 5 = 11.
        const uint32_t sub = r.imageSubresource.mipLevel + (r.imageSubresource.baseArrayLayer + l) * img.getDesc().createInfo.mipLevels;
        // The low three bits hold the state; an index beyond the tracked entries counts as the
        // initial state.
        const ImageState from = sub < img.subresourceStates.size() ? (ImageState)(img.subresourceStates[sub] & 7) : IMAGE_STATE_INITIAL;
        imageBarriers.push_back(make_image_barrier(e.imageHandle, img.getFormat(), from, IMAGE_STATE_TRANSFER_SOURCE,
          r.imageSubresource.mipLevel, 1, r.imageSubresource.baseArrayLayer + l, 1, src, dst));
      }
    }
  }
  if (!imageBarriers.empty())
    vk().vkCmdPipelineBarrier(cmd, src, dst, 0, 0, nullptr, 0, nullptr, (uint32_t)imageBarriers.size(), imageBarriers.data());
  for (const ImageCopyInfo &e : w.imageDownloads)
  {
    if (!e.image || !e.image->isResident())
      continue;
    vk().vkCmdCopyImageToBuffer(cmd, e.imageHandle, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, e.buffer, e.copyCount,
      w.imageDownloadCopies.data() + e.copyIndex);
    uint32_t bw = 1, bh = 1;
    const uint32_t bpb = e.image->getFormat().getBytesPerPixelBlock(&bw, &bh);
    for (uint32_t i = 0; i < e.copyCount; ++i)
    {
      const VkBufferImageCopy &r = w.imageDownloadCopies[e.copyIndex + i];
      // Sizes are rounded up to whole blocks and rows are counted as tightly packed. Example: 10
      // by 6 texels in 4 by 4 blocks of 8 bytes make 3 * 2 * 8 = 48 bytes per layer.
      const VkDeviceSize size = (VkDeviceSize)bpb * r.imageSubresource.layerCount * std::max(r.imageExtent.depth, 1u) *
                                ((std::max(r.imageExtent.width, 1u) + bw - 1) / bw) * ((std::max(r.imageExtent.height, 1u) + bh - 1) / bh);
      bufferBarriers.push_back(buffer_barrier(e.buffer, r.bufferOffset, size, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT));
    }
  }
  if (!bufferBarriers.empty())
    vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr,
      (uint32_t)bufferBarriers.size(), bufferBarriers.data(), 0, nullptr);
  // Every layout goes back to what it was: the tracked states stay true.
  for (VkImageMemoryBarrier &b : imageBarriers)
  {
    // The barriers from before the copy are reused with their layouts swapped, so exactly the
    // subresources that were moved are moved back.
    b.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    b.dstAccessMask = 0;
    const VkImageLayout before = b.oldLayout;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    b.newLayout = before;
  }
  if (!imageBarriers.empty())
    vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr,
      (uint32_t)imageBarriers.size(), imageBarriers.data());
  return cmd;
}

VkCommandBuffer DeviceContext::ExecutionContext::flushBufferDownloads(VkCommandBuffer cmd)
{
  RenderWork &w = *currentWork;
  if (w.bufferDownloads.empty())
    return cmd;
  if (!cmd)
    cmd = allocAndBeginCommandBuffer();
  std::vector<VkBufferMemoryBarrier> barriers;
  barriers.reserve(w.bufferDownloadCopies.size());
  for (const BufferCopyInfo &e : w.bufferDownloads)
    for (uint32_t i = 0; i < e.copyCount; ++i)
    {
      const VkBufferCopy &r = w.bufferDownloadCopies[e.copyIndex + i];
      // The sources may have been written at any stage of the work, so each range waits for all
      // earlier memory writes before it is copied.
      barriers.push_back(buffer_barrier(e.src, r.srcOffset, r.size, VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT));
    }
  vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
    (uint32_t)barriers.size(), barriers.data(), 0, nullptr);
  barriers.clear();
  for (const BufferCopyInfo &e : w.bufferDownloads)
  {
    vk().vkCmdCopyBuffer(cmd, e.src, e.dst, e.copyCount, w.bufferDownloadCopies.data() + e.copyIndex);
    for (uint32_t i = 0; i < e.copyCount; ++i)
    {
      const VkBufferCopy &r = w.bufferDownloadCopies[e.copyIndex + i];
      // Waiting for a fence does not make GPU writes visible to the CPU; this barrier to the host
      // stage does.
      barriers.push_back(buffer_barrier(e.dst, r.dstOffset, r.size, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT));
    }
  }
  vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, (uint32_t)barriers.size(),
    barriers.data(), 0, nullptr);
  return cmd;
}

// Serves buffers that the CPU reads in place: nothing is copied, the written ranges are only made
// visible to the host.
VkCommandBuffer DeviceContext::ExecutionContext::flushBufferToHostFlushes(VkCommandBuffer cmd)
{
  RenderWork &w = *currentWork;
  if (w.bufferToHostFlushes.empty())
    return cmd;
  if (!cmd)
    cmd = allocAndBeginCommandBuffer();
  std::vector<VkBufferMemoryBarrier> barriers;
  barriers.reserve(w.bufferToHostFlushes.size());
  for (const BufferFlushInfo &e : w.bufferToHostFlushes)
    barriers.push_back(buffer_barrier(e.buffer, e.offset, e.size, VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_HOST_READ_BIT));
  vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, (uint32_t)barriers.size(),
    barriers.data(), 0, nullptr);
  // The list is emptied once recorded, so another flush during the same work does not repeat it.
  w.bufferToHostFlushes.clear();
  return cmd;
}

// --- Queries, markers and checkpoints

VkCommandBuffer DeviceContext::ExecutionContext::flushTimestampQueryResets(VkCommandBuffer cmd)
{
  std::vector<TimestampQueryRef> &list = currentWork->timestampResets;
  if (list.empty())
    return cmd;
  // Sorting puts neighbouring queries of a pool side by side, so that a run can be reset in one
  // call. The order of the pools themselves does not matter.
  std::sort(list.begin(), list.end(), [](const TimestampQueryRef &a, const TimestampQueryRef &b) {
    if (a.pool != b.pool)
      return (uintptr_t)a.pool < (uintptr_t)b.pool;
    return a.index < b.index;
  });
  if (!cmd)
    cmd = allocAndBeginCommandBuffer();
  FrameInfo &f = frame();
  size_t runStart = 0;
  for (size_t i = 0; i < list.size(); ++i)
  {
    // The query is also noted in the frame slot.
    f.pendingTimestamps.push_back(FrameTimestamp{list[i].pool, list[i].index});
    const bool last = i + 1 == list.size();
    // A run ends at the end of the list, at another pool or at a gap. Indices 4, 5, 6 and 9 give
    // one reset of three queries from 4 and one of a single query at 9. Testing for the last entry
    // first keeps i + 1 inside the list.
    if (last || list[i + 1].pool != list[i].pool || list[i + 1].index != list[i].index + 1)
    {
      vk().vkCmdResetQueryPool(cmd, list[runStart].pool->pool, list[runStart].index, (uint32_t)(i + 1 - runStart));
      runStart = i + 1;
    }
  }
  return cmd;
}

void DeviceContext::ExecutionContext::writeTimestamp(VkPipelineStageFlagBits stage, VkQueryPool pool, uint32_t index)
{
  prepare();
  vk().vkCmdWriteTimestamp(cmd(), stage, pool, index);
}

void DeviceContext::ExecutionContext::resetQuery(VkQueryPool pool, uint32_t index, uint32_t count)
{
  // Vulkan allows this reset only outside a render pass.
  vk().vkCmdResetQueryPool(cmd(), pool, index, count);
}

void DeviceContext::ExecutionContext::beginQuery(VkQueryPool pool, uint32_t index, VkQueryControlFlags flags)
{
  vk().vkCmdBeginQuery(cmd(), pool, index, flags);
}

void DeviceContext::ExecutionContext::endQuery(VkQueryPool pool, uint32_t index) { vk().vkCmdEndQuery(cmd(), pool, index); }

void DeviceContext::ExecutionContext::copyQueryResult(VkQueryPool pool, uint32_t index, uint32_t count, VkBuffer dst, uint32_t offset,
  uint32_t stride, VkQueryResultFlags flags)
{
  vk().vkCmdCopyQueryPoolResults(cmd(), pool, index, count, dst, offset, stride, flags);
  // Without conditional rendering nothing reads the copy at that stage (nor may a barrier name it).
  const bool conditional = device.hasConditionalRender();
  // The barrier covers count * stride bytes from the offset: 3 results at a stride of 8 make 24
  // bytes.
  VkBufferMemoryBarrier b = buffer_barrier(dst, offset, (VkDeviceSize)count * stride, VK_ACCESS_TRANSFER_WRITE_BIT,
    conditional ? VK_ACCESS_CONDITIONAL_RENDERING_READ_BIT_EXT : VK_ACCESS_MEMORY_READ_BIT);
  vk().vkCmdPipelineBarrier(cmd(), VK_PIPELINE_STAGE_TRANSFER_BIT,
    conditional ? VK_PIPELINE_STAGE_CONDITIONAL_RENDERING_BIT_EXT : VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 1, &b, 0, nullptr);
  // The pool handle is turned back into survey numbers, 64 to a pool: index 5 in pool 2 is survey
  // 133. The 64 must match the numbering used for surveys elsewhere. The numbers wait in
  // endedSurveys until flush has submitted the copy.
  WinAutoLock lock(device.surveyLock);
  for (uint32_t p = 0; p < device.surveyPools.size(); ++p)
    if (device.surveyPools[p].pool == pool)
      for (uint32_t i = 0; i < count; ++i)
        data.endedSurveys.push_back(p * 64 + index + i);
}

void DeviceContext::ExecutionContext::beginConditionalRender(VkBuffer buffer, uint32_t offset)
{
  // The entry point is null where the extension is not available; the draws then run
  // unconditionally.
  if (!vk().vkCmdBeginConditionalRenderingEXT)
    return;
  VkConditionalRenderingBeginInfoEXT info =
    vk_struct<VkConditionalRenderingBeginInfoEXT>(VK_STRUCTURE_TYPE_CONDITIONAL_RENDERING_BEGIN_INFO_EXT);
  info.buffer = buffer;
  info.offset = offset;
  // Without the inverted flag, commands are skipped when the 32-bit value at the offset is zero.
  info.flags = 0;
  vk().vkCmdBeginConditionalRenderingEXT(cmd(), &info);
}

void DeviceContext::ExecutionContext::endConditionalRender()
{
  if (vk().vkCmdEndConditionalRenderingEXT)
    vk().vkCmdEndConditionalRenderingEXT(cmd());
}

const char *DeviceContext::ExecutionContext::charStoreText(StringIndexRef index) const
{
  // Yields a pointer into the work's text store, valid only while that store is unchanged. It
  // suits texts stored with their terminating zero; an index past the end gives an empty text.
  const std::vector<char> &cs = currentWork->charStore;
  return index < cs.size() ? cs.data() + index : "";
}

void DeviceContext::ExecutionContext::writeToDebug(StringIndexRef index)
{
  // The label function belongs to an instance extension and is null when that is not enabled.
  VulkanInstance *inst = device.device.instance;
  if (!inst || !inst->vkCmdInsertDebugUtilsLabelEXT)
    return;
  prepare();
  VkDebugUtilsLabelEXT label = vk_struct<VkDebugUtilsLabelEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT);
  label.pLabelName = charStoreText(index);
  label.color[0] = label.color[1] = label.color[2] = label.color[3] = 1.f;
  inst->vkCmdInsertDebugUtilsLabelEXT(cmd(), &label);
}

void DeviceContext::ExecutionContext::writeDebugMessage(StringIndexRef index, int32_t severity)
{
  // The text is stored without its terminating zero; its length is in the record being replayed.
  CmdWriteDebugMessage rec = {};
  // Copying the record avoids reading it through a pointer that may be misaligned. Without a
  // current command the length stays zero and the text is empty.
  if (currentCmd)
    memcpy(&rec, currentCmd, sizeof(rec));
  const std::vector<char> &cs = currentWork->charStore;
  // Both ends are clamped to the store: index 90 and length 20 in a store of 100 characters give
  // the last ten. The 64-bit sum cannot wrap.
  const uint64_t begin = std::min<uint64_t>(index, cs.size());
  const uint64_t end = std::min<uint64_t>(cs.size(), begin + rec.message_length);
  const std::string text(cs.begin() + begin, cs.begin() + end);
  if (severity < 1)
    debug("%s", text.c_str());
  else if (severity == 1)
    logwarn("%s", text.c_str());
  else
    logerr("%s", text.c_str());
}

void DeviceContext::ExecutionContext::pushEvent(StringIndexRef index, uint32_t)
{
  // popEvent makes the same test, so begin and end markers are skipped together. The second
  // argument is not used.
  if (!vk().hasExtension<DebugMarkerEXT>())
    return;
  prepare();
  VkDebugMarkerMarkerInfoEXT info = vk_struct<VkDebugMarkerMarkerInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_MARKER_MARKER_INFO_EXT);
  info.pMarkerName = charStoreText(index);
  info.color[0] = info.color[1] = info.color[2] = info.color[3] = 1.f;
  vk().vkCmdDebugMarkerBeginEXT(cmd(), &info);
}

void DeviceContext::ExecutionContext::popEvent()
{
  if (!vk().hasExtension<DebugMarkerEXT>())
    return;
  prepare();
  vk().vkCmdDebugMarkerEndEXT(cmd());
}

void DeviceContext::ExecutionContext::writeExectionChekpoint(VkCommandBuffer cb, VkPipelineStageFlagBits stage)
{
  if (!device.hasConfig(Device::Config::COMMAND_MARKERS))
    return;
  const bool nvCheckpoints = vk().hasExtension<DiagnosticCheckpointsNV>();
  if (!nvCheckpoints)
    return;
  // Each checkpoint gets a running number. The GPU keeps the number it has reached, which the list
  // below ties back to a work and a command.
  const uint32_t n = debugState.checkpointCounter++;
  // The list is allocated at the first checkpoint, so it takes no memory while markers are off.
  if (debugState.commandDebugList.empty())
    debugState.commandDebugList.resize(COMMAND_DEBUG_ENTRIES);
  // The list is a ring in which the newest entries overwrite the oldest. Each entry keeps its full
  // number, which tells it apart from an older one in the same place.
  debugState.commandDebugList[n % COMMAND_DEBUG_ENTRIES] = CommandDebugInfo{n, currentWork ? currentWork->id : 0, currentCmd, false};
  (void)stage;
  // The number itself travels as the marker pointer; the driver hands it back without reading
  // through it.
  vk().vkCmdSetCheckpointNV(cb, (const void *)(uintptr_t)n);
}
} // namespace drv3d_vulkan
