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
  if (vulkan_check_result(r, call_text, __FILE__, line) >= 0)
    return false;
  debugCommandStream();
  vesta_fatal_typed(__FILE__, line, true, "%s failed", call_text);
  return true;
}

void complete_sync_events(std::vector<AsyncCompletionState *> &list)
{
  for (AsyncCompletionState *s : list)
  {
    s->state.store(ASYNC_COMPLETION_COMPLETED);
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  list.clear();
}
} // namespace

void wait_for_submitted_fence(VulkanDevice &vk, ThreadedFence &fence, const std::atomic<uint64_t> &submit_counter)
{
  uint64_t seen = submit_counter.load(std::memory_order_acquire);
  int64_t since = ref_time_ticks();
  while (fence.getState() == ThreadedFence::NOT_SUBMITTED)
  {
    // A busy executing side (long pipeline compiles) still submits now and then; only a silent one counts.
    const uint64_t now = submit_counter.load(std::memory_order_acquire);
    if (now != seen)
    {
      seen = now;
      since = ref_time_ticks();
    }
    else if (get_time_usec(since) > fence_never_submitted_timeout_us)
      break;
    sleep_msec(0);
  }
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
    fence.setState(ThreadedFence::SIGNALED);
  }
}

// --- Base

Image *DeviceContext::BaseContext::getSwapchainColorImage() { return swapchain ? swapchain->getColorTarget() : nullptr; }

// --- Command buffers

void DeviceContext::ExecutionContext::prepare()
{
  if (data.cmdBuffer.cmd)
    return;
  VkCommandBuffer cmd_b = frame().allocateCommandBuffer(vk());
  VkCommandBufferBeginInfo cbbi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  cbbi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  cbbi.pInheritanceInfo = nullptr;
  if (exit_on_fail(vk().vkBeginCommandBuffer(cmd_b, &cbbi), "device->device.vkBeginCommandBuffer(cmd_b, &cbbi)", __LINE__))
    return;
  data.cmdBuffer.cmd = cmd_b;
}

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
  const VkPipelineStageFlags srcOf[4] = {0, graphicsShaders, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, raytrace};
  switch (next)
  {
    case EXECUTION_STATE_GRAPHICS:
      // Consecutive graphics work is ordered by its passes.
      if (prev == EXECUTION_STATE_GRAPHICS)
        return;
      src = srcOf[prev];
      dst = vertexFront;
      dstAccess = prev == EXECUTION_STATE_COMPUTE ? (VkAccessFlags)(VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_INDEX_READ_BIT |
                                                                    VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT | uniformShaderRead)
                                                  : uniformShaderRead;
      break;
    case EXECUTION_STATE_COMPUTE:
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
  mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  mb.dstAccessMask = dstAccess;
  vk().vkCmdPipelineBarrier(cmd(), src, dst, 0, 1, &mb, 0, nullptr, 0, nullptr);
}

// --- Flush and present

void DeviceContext::ExecutionContext::flush(ThreadedFence *fence)
{
  VkCommandBuffer preFrame = VK_NULL_HANDLE;
  preFrame = flushTimestampQueryResets(preFrame);
  preFrame = flushBufferUploads(preFrame);
  preFrame = flushImageUploads(preFrame);

  endActiveQueriesBeforeSubmit();
  data.cmdBuffer.markBindingsForNewCommandBuffer();
  VkCommandBuffer postFrame = data.cmdBuffer.cmd;
  data.cmdBuffer.cmd = VK_NULL_HANDLE;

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
    shared->submitCounter.fetch_add(1, std::memory_order_acq_rel);
    for (uint32_t survey : data.endedSurveys)
      device.markSurveySubmitted(survey);
    data.endedSurveys.clear();
    if (fence)
      fence->setState(ThreadedFence::SUBMITTED);
    // The next submission, or the present, waits for this one.
    std::vector<VkSemaphore>().swap(device.pendingWaitSemaphores);
    std::vector<VkPipelineStageFlags>().swap(device.pendingWaitStages);
    device.pendingWaitSemaphores.push_back(signal);
    device.pendingWaitStages.push_back(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
  }
  // The next main command buffer starts using nothing.
  passes().clearRegisteredImages();
}

void DeviceContext::ExecutionContext::present()
{
  FrameInfo &f = frame();
  if (swapchain)
    swapchain->prePresent(cmd(), f);

  ThreadedFence *fence = f.frameDone;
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
    fence->setState(ThreadedFence::NOT_SUBMITTED);
  }
  flush(fence);
  if (swapchain)
    swapchain->present(f);

  if (device.memoryStatisticsPeriodUs && get_time_usec(device.lastMemoryStatTime) > (int64_t)device.memoryStatisticsPeriodUs)
  {
    printMemoryStatistics();
    device.lastMemoryStatTime = ref_time_ticks();
  }
  if (WinCritSec *lock = device.getResourceLock())
  {
    WinAutoLock l(*lock);
    device.onBackFrameEnd();
  }
  else
    device.onBackFrameEnd();
  shared->frameIndex++;
  owner->makeReadyForFrame();
}

void DeviceContext::ExecutionContext::waitFence(ThreadedFence &fence) { wait_for_submitted_fence(vk(), fence, shared->submitCounter); }

void DeviceContext::ExecutionContext::wait(ThreadedFence *fence) { waitFence(*fence); }

// --- Completion states

void DeviceContext::ExecutionContext::addSyncEvent(AsyncCompletionState *sync)
{
  std::lock_guard<std::mutex> g(shared->syncListGuard);
  frame().syncEvents.push_back(sync);
}

void DeviceContext::ExecutionContext::checkAndSetAsyncCompletionState(AsyncCompletionState *sync)
{
  FrameInfo &prev = shared->getPreviousFrame();
  {
    std::lock_guard<std::mutex> g(shared->syncListGuard);
    if (std::find(prev.syncEvents.begin(), prev.syncEvents.end(), sync) == prev.syncEvents.end())
      return;
  }
  waitFence(*prev.frameDone);
  std::lock_guard<std::mutex> g(shared->syncListGuard);
  complete_sync_events(prev.syncEvents);
}

// --- Services

void DeviceContext::ExecutionContext::changeSwapchainMode(SwapchainMode *mode)
{
  endPassAndPrepare("changeSwapchainMode");
  if (swapchain && mode)
    swapchain->changeSwapchainMode(frame(), *mode);
  delete mode;
}

void DeviceContext::ExecutionContext::shutdownSwapchain()
{
  if (swapchain)
    swapchain->shutdown(frame());
}

void DeviceContext::ExecutionContext::addPipelineCache(VkPipelineCache cache)
{
  if (VULKAN_CHECK_RESULT(vk().vkMergePipelineCaches(vk().device, device.pipelineCache, 1, &cache)) >= 0)
    debug("vulkan: additional pipeline cache added");
  vk().vkDestroyPipelineCache(vk().device, cache, nullptr);
}

void DeviceContext::ExecutionContext::printMemoryStatistics()
{
  WinAutoLock lock(device.resourceLock);
  DeviceMemoryPool &pool = *device.memory;
  pool.printStats();
  if (device.device.instance)
    if (uint32_t kb = device.getCurrentAvailableMemoryKb(*device.device.instance))
      debug("System reported %u Mb free GPU memory", kb / 1024);
  debug("Allocation count delta: %u", pool.allocationCount - shared->lastStatAllocationCount);
  debug("Free count delta: %u", pool.freeCount - shared->lastStatFreeCount);
  shared->lastStatAllocationCount = pool.allocationCount;
  shared->lastStatFreeCount = pool.freeCount;
}

void DeviceContext::ExecutionContext::recordFrameTimings(Drv3dTimings *timings, int64_t kickoff_stamp)
{
  if (!timings)
    return;
  timings->kickoffToReplayTicks = ref_time_ticks() - kickoff_stamp;
  const uint64_t *src = owner->getBackend().frameTimings;
  for (int i = 0; i < 4; ++i)
    timings->frameValues[i] = src[i];
}

void DeviceContext::ExecutionContext::executeDebugFlush()
{
  if (!device.hasConfig(Device::Config::FLUSH_AND_WAIT_ON_DRAW_AND_DISPATCH))
    return;
  endPass();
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

} // namespace drv3d_vulkan
