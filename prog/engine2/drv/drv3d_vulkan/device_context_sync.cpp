// Recording side of flushes, waits, event queries, surveys, timestamps, markers and present; and the frame
// slots of the executing side with their turn at each present.
#include "device_context.h"
#include "device_context/command_stream_dump.h"
#include "device_context/execution_context.h"
#include "device_memory.h"
#include "vulkan_check.h"
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <algorithm>
#include <string.h>

namespace drv3d_vulkan
{
// --- Frame slots

void DeviceContext::initFrameStates()
{
  if (exec)
    return;
  exec = std::make_unique<ExecutionRecords>();
  ContextSharedState &shared = exec->shared;
  const bool resetPools = device.hasConfig(Device::Config::RESET_COMMAND_POOLS);
  DeviceQueue *graphics = device.queues.get(QUEUE_GRAPHICS);
  const uint32_t family = graphics ? graphics->family : 0;
  for (FrameInfo &f : shared.frames)
    f.init(device.device, family, resetPools);
  exec->execution.passes = std::make_unique<PassExecution>(device);
  exec->context = std::make_unique<ExecutionContext>(this, &exec->state, &device.swapchain, &shared, &exec->execution,
    &back.debugState);
  if (!explicitTarget)
    setTarget(exec->context.get());
  if (!explicitReleaser)
    releaser = &exec->releaser;
  install_command_stream_dump(this);
}

void DeviceContext::shutdownFrameStates()
{
  if (!exec)
    return;
  uninstall_command_stream_dump(this);
  {
    WinAutoLock lock(device.resourceLock);
    for (FrameInfo &f : exec->shared.frames)
      f.shutdown(device, pipelines);
    exec->shared.shaderModules.destroyAll(device.device);
  }
  if (!explicitTarget)
    setTarget(&defaultTarget);
  if (!explicitReleaser)
    releaser = defaultReleaser.get();
  exec.reset();
}

DescriptorSetMode DeviceContext::getDescriptorSetMode() const
{
  const bool reuse = device.hasConfig(Device::Config::REUSE_DESCRIPTOR_SETS);
  if (reuse)
    return device.hasConfig(Device::Config::RESET_DESCRIPTOR_SETS_ON_FRAME_START) ? 1 : 0;
  return device.hasConfig(Device::Config::UPDATE_DESCRIPTOR_SETS) ? 3 : 2;
}

// makeReadyForFrame: device_context/deferred_destruction.cpp.

// --- Flushes and waits

void DeviceContext::flushDraws(ThreadedFence *fence)
{
  waitForItemPushSpace();
  std::lock_guard<FrontGuard> guard(frontGuard);
  appendCommand(CmdFlushWithFence{fence});
  frontFlush();
}

void DeviceContext::wait()
{
  // Without an execution side nothing reaches the GPU: handing the work off is all there is.
  if (!exec)
    return flushDraws(nullptr);
  ScopedGPUPowerState power(device.hasConfig(Device::Config::FORCE_GPU_HIGH_POWER_STATE_ON_WAIT));
  ThreadedFence *fence;
  {
    std::lock_guard<FrontGuard> guard(frontGuard);
    fence = device.fenceManager.take(device.device);
  }
  if (!fence)
    return;
  // A reused fence may still be in flight: wait for it with the guard released.
  device.fenceManager.makeUnsignalled(device.device, fence);
  // The fence is submitted by this work or a later one: once it signals, the GPU is done with this one.
  const uint32_t flushedWork = currentFrameIndex();
  flushDraws(fence);

  wait_for_submitted_fence(device.device, *fence, exec->shared.submitCounter);
  noteWorkCompleted(flushedWork);

  std::lock_guard<FrontGuard> guard(frontGuard);
  VES_ASSERTF(fence->isSignaled(), "vulkan: fence should be signaled when pushed back into pool!");
  device.fenceManager.free(fence);
  // Everything submitted before the fence has finished: so has every pending event of both slots. The
  // executing side edits the same lists under the sync list guard.
  std::lock_guard<std::mutex> g(exec->shared.syncListGuard);
  for (FrameInfo &f : exec->shared.frames)
  {
    for (AsyncCompletionState *s : f.syncEvents)
    {
      s->state.store(ASYNC_COMPLETION_COMPLETED);
      std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    f.syncEvents.clear();
  }
}

void DeviceContext::waitFor(AsyncCompletionState &sync)
{
  bool inThisFrame;
  {
    std::lock_guard<FrontGuard> guard(frontGuard);
    inThisFrame = std::find(frameSyncList.begin(), frameSyncList.end(), &sync) != frameSyncList.end();
  }
  if (!exec)
    return flushDraws(nullptr);
  if (inThisFrame)
  {
    wait();
    VES_ASSERTF(sync.state.load() == ASYNC_COMPLETION_COMPLETED, "sync.isCompleted()");
    return;
  }
  ThreadedFence *fence;
  {
    std::lock_guard<FrontGuard> guard(frontGuard);
    appendCommand(CmdCheckAndSetAsyncCompletionState{&sync});
    fence = device.fenceManager.take(device.device);
  }
  if (!fence)
    return;
  device.fenceManager.makeUnsignalled(device.device, fence);
  flushDraws(fence);
  // The check command runs before the fence's submission; the fence goes back to the pool only once it
  // has signalled, so the pool never lends out a fence the GPU still holds.
  const std::atomic<uint64_t> &submits = exec->shared.submitCounter;
  uint64_t seen = submits.load(std::memory_order_acquire);
  int64_t since = ref_time_ticks();
  for (;;)
  {
    const uint32_t st = fence->getState();
    if (st == ThreadedFence::SUBMITTED && device.device.vkGetFenceStatus(device.device.device, fence->fence) == VK_SUCCESS)
      fence->setState(ThreadedFence::SIGNALED);
    if (fence->isSignaled())
      break;
    if (st == ThreadedFence::NOT_SUBMITTED)
    {
      // The same patience as a full wait: only time without any submission counts.
      const uint64_t now = submits.load(std::memory_order_acquire);
      if (now != seen)
      {
        seen = now;
        since = ref_time_ticks();
      }
      else if (get_time_usec(since) > fence_never_submitted_timeout_us)
      {
        VES_FATAL("vulkan: waited fence was never submitted");
        return;
      }
    }
    sleep_msec(0);
  }
  {
    std::lock_guard<FrontGuard> guard(frontGuard);
    device.fenceManager.free(fence);
  }
  VES_ASSERTF(sync.state.load() == ASYNC_COMPLETION_COMPLETED, "sync.isCompleted()");
}

void DeviceContext::addSyncEvent(AsyncCompletionState &sync)
{
  std::lock_guard<FrontGuard> guard(frontGuard);
  if (sync.state.load() == ASYNC_COMPLETION_PENDING)
    logerr("vulkan: race on addSyncEvent");
  sync.state.store(ASYNC_COMPLETION_PENDING);
  frameSyncList.push_back(&sync);
  appendCommand(CmdAddSyncEvent{&sync});
}

void DeviceContext::deleteAsyncCompletionStateOnFinish(AsyncCompletionState &sync)
{
  std::lock_guard<FrontGuard> guard(frontGuard);
  current.asyncCompletionStatesToDelete.push_back(&sync);
}

// --- Surveys and conditional rendering

void DeviceContext::beginSurvey(uint32_t name)
{
  std::lock_guard<FrontGuard> guard(frontGuard);
  VkQueryPool pool;
  {
    WinAutoLock lock(device.surveyLock);
    VES_ASSERT_RETURN(name / 64 < device.surveyPools.size());
    SurveyPool &sp = device.surveyPools[name / 64];
    sp.issued |= 1ull << (name % 64);
    pool = sp.pool;
  }
  appendCommand(CmdBeginSurvey{pool, name % 64});
}

void DeviceContext::endSurvey(uint32_t name)
{
  std::lock_guard<FrontGuard> guard(frontGuard);
  SurveyPool pool;
  {
    WinAutoLock lock(device.surveyLock);
    VES_ASSERT_RETURN(name / 64 < device.surveyPools.size());
    pool = device.surveyPools[name / 64];
  }
  appendCommand(CmdEndSurvey{pool.pool, name % 64, pool.resultBuffer});
}

void DeviceContext::beginConditionalRender(uint32_t name)
{
  std::lock_guard<FrontGuard> guard(frontGuard);
  Buffer *results;
  {
    WinAutoLock lock(device.surveyLock);
    VES_ASSERT_RETURN(name / 64 < device.surveyPools.size());
    results = device.surveyPools[name / 64].resultBuffer;
  }
  appendCommand(CmdBeginConditionalRender{results, (name % 64) * 4});
}

void DeviceContext::endConditionalRender() { recordCommand(CmdEndConditionalRender{}); }

// --- Timestamps and markers

void DeviceContext::insertTimestampQuery(TimestampQuery *query)
{
  const TimestampQueryRef ref = device.createTimestampQuery();
  std::lock_guard<FrontGuard> guard(frontGuard);
  current.timestampResets.push_back(ref);
  query->ref = ref;
  query->state = 0;
  appendCommand(CmdInsertTimesampQuery{ref});
}

void DeviceContext::pushEvent(const char *name)
{
  const size_t len = strlen(name) + 1;
  std::lock_guard<FrontGuard> guard(frontGuard);
  const StringIndexRef at = current.charStore.size();
  current.charStore.insert(current.charStore.end(), name, name + len);
  appendCommand(CmdPushEvent{at, (uint32_t)len});
}

void DeviceContext::popEvent() { recordCommand(CmdPopEvent{}); }

void DeviceContext::writeDebugMessage(const char *msg, int64_t msg_length, int64_t severity)
{
  const size_t len = msg_length <= 0 ? strlen(msg) : (size_t)msg_length;
  std::lock_guard<FrontGuard> guard(frontGuard);
  const StringIndexRef at = current.charStore.size();
  current.charStore.insert(current.charStore.end(), msg, msg + len);
  appendCommand(CmdWriteDebugMessage{at, (uint32_t)len, (int32_t)severity});
}

void DeviceContext::placeAftermathMarker(const char *name)
{
  const size_t len = strlen(name) + 1;
  std::lock_guard<FrontGuard> guard(frontGuard);
  const StringIndexRef at = current.charStore.size();
  current.charStore.insert(current.charStore.end(), name, name + len);
  appendCommand(CmdPlaceAftermathMarker{at, (uint32_t)len});
}

// --- Present and the swapchain

void DeviceContext::present()
{
  waitForItemPushSpace();
  if (device.memory)
  {
    uint32_t count;
    {
      WinAutoLock lock(device.resourceLock);
      count = device.memory->allocationCount;
    }
    if (count > highestAllocationCount)
    {
      highestAllocationCount = count;
      tql::unload_tex_to_reserve(4, false);
    }
  }
  std::lock_guard<FrontGuard> guard(frontGuard);
  frameEndTempBuffers();
  frameSyncList.clear();
  appendCommand(CmdPresent{});
  frontFlush();
  presentCounter.fetch_add(1, std::memory_order_acq_rel);
}

void DeviceContext::changeSwapchainMode(const SwapchainMode &new_mode)
{
  // The command owns its copy; the executor frees it once applied.
  recordCommand(CmdChangeSwapchainMode{new SwapchainMode(new_mode)});
}

void DeviceContext::shutdownSwapchain() { recordCommand(CmdShutdownSwapchain{}); }
} // namespace drv3d_vulkan
