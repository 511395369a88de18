// The executing side on a function table without any driver: every Vulkan call it makes is a line of the
// call log, so the lazy command buffer, the pre-frame buffer, the semaphore chain and the barrier table
// are checked call by call, and the three execution modes are compared line by line.
#include "execution/fakeContext.h"
#include "callLog.h"
#include "device_context/execution_context.h"
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <thread>

using namespace drv3d_vulkan;
using exec_test::call_log;
using vesta_test::CheckCapture;
using Lines = std::vector<std::string>;

namespace
{
struct FakeDevice
{
  Device dev;
  std::unique_ptr<DeviceContext> ctx;

  explicit FakeDevice(uint32_t mode = DeviceContext::EXECUTION_MODE_IMMEDIATE, uint64_t extra_flags = 0)
  {
    exec_test::install_call_log(dev.device);
    dev.device.device = (VkDevice)(uintptr_t)0xDE;
    dev.queues = DeviceQueueGroup(dev.device, DeviceQueueGroup::Info());
    dev.configFlags = exec_test::mode_flags(mode) | extra_flags;
    ctx = exec_test::start_fake_context(dev, dev.configFlags);
    call_log.take();
  }
  ~FakeDevice()
  {
    exec_test::stop_fake_context(dev, ctx);
    exec_test::remove_call_log(dev.device);
    dev.device.device = VK_NULL_HANDLE;
  }
  DeviceContext::ExecutionContext &exec() { return *ctx->getExecutionRecords()->context; }
  ContextExecutionState &execState() { return ctx->getExecutionRecords()->execution; }
  // What the executing side recorded and submitted, without the recording thread's fence traffic.
  Lines executed()
  {
    return call_log.takeWith({"vkBeginCommandBuffer", "vkEndCommandBuffer", "vkQueueSubmit", "vkCmd", "vkQueuePresentKHR"});
  }
};

TEST(ExecutionSemaphores, EachSubmissionWaitsForTheOneBeforeIt)
{
  FakeDevice f;
  // As the swapchain's acquire leaves it: one semaphore to wait for at the top of the pipe.
  f.dev.pendingWaitSemaphores.push_back((VkSemaphore)(uintptr_t)0xACC);
  f.dev.pendingWaitStages.push_back(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
  call_log.nameOf("S", (VkSemaphore)(uintptr_t)0xACC); // the acquire semaphore is S0

  f.ctx->flushDraws(nullptr);
  ThreadedFence *fence = f.dev.fenceManager.alloc(f.dev.device, false);
  f.ctx->flushDraws(fence);
  EXPECT_EQ(fence->getState(), ThreadedFence::SUBMITTED);
  fence->setState(ThreadedFence::SIGNALED);
  f.dev.fenceManager.free(fence);
  EXPECT_EQ(f.executed(), (Lines{
                            "vkBeginCommandBuffer C0 flags=0x1",
                            "vkEndCommandBuffer C0",
                            "vkQueueSubmit waits=[S0:0x1] cmds=[C0] signals=[S1] fence=null",
                            "vkBeginCommandBuffer C1 flags=0x1",
                            "vkEndCommandBuffer C1",
                            "vkQueueSubmit waits=[S1:0x1] cmds=[C1] signals=[S2] fence=F2",
                          }));

  // Straight on the executing side: nothing recorded and no fence submits nothing and keeps the waits;
  // a fence alone gives an empty batch that still waits and signals.
  f.exec().beginWork(f.ctx->currentWork());
  f.exec().flush(nullptr);
  EXPECT_TRUE(f.executed().empty());
  ASSERT_EQ(f.dev.pendingWaitSemaphores.size(), 1u);
  EXPECT_EQ(call_log.nameOf("S", f.dev.pendingWaitSemaphores[0]), "S2");
  ThreadedFence *alone = f.dev.fenceManager.alloc(f.dev.device, false);
  f.exec().flush(alone);
  // The pool lends the fence of the first wait again.
  EXPECT_EQ(f.executed(), (Lines{"vkQueueSubmit waits=[S2:0x1] cmds=[] signals=[S3] fence=F2"}));
  EXPECT_EQ(alone->getState(), ThreadedFence::SUBMITTED);
  alone->setState(ThreadedFence::SIGNALED);
  f.dev.fenceManager.free(alone);

  // The present submits with the frame slot's fence and leaves its signal for the swapchain.
  f.ctx->present();
  EXPECT_EQ(f.executed(), (Lines{
                            "vkBeginCommandBuffer C2 flags=0x1",
                            "vkEndCommandBuffer C2",
                            "vkQueueSubmit waits=[S3:0x1] cmds=[C2] signals=[S4] fence=F0",
                          }));
  ASSERT_EQ(f.dev.pendingWaitStages.size(), 1u);
  EXPECT_EQ(f.dev.pendingWaitStages[0], (VkPipelineStageFlags)VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
}

TEST(ExecutionState, BarrierTableBetweenKindsOfWork)
{
  struct Case
  {
    uint32_t from, to;
    const char *barrier; // null: none
  } cases[] = {
    {0, 1, nullptr},
    {0, 2, nullptr},
    {3, 0, nullptr},
    {1, 1, nullptr},
    {2, 1, "vkCmdPipelineBarrier C0 0x800->0xe dep=0x0 mem(0x40->0x2f)"},
    {3, 1, "vkCmdPipelineBarrier C0 0x2200000->0xe dep=0x0 mem(0x40->0x28)"},
    {1, 2, "vkCmdPipelineBarrier C0 0xc8->0x802 dep=0x0 mem(0x40->0x29)"},
    {2, 2, "vkCmdPipelineBarrier C0 0x800->0x802 dep=0x0 mem(0x40->0x29)"},
    {3, 2, "vkCmdPipelineBarrier C0 0x2200000->0x802 dep=0x0 mem(0x40->0x29)"},
    {1, 3, "vkCmdPipelineBarrier C0 0xc8->0x2200000 dep=0x0 mem(0x40->0x28)"},
    {2, 3, "vkCmdPipelineBarrier C0 0x800->0x2200000 dep=0x0 mem(0x40->0x28)"},
    {3, 3, "vkCmdPipelineBarrier C0 0x2200000->0x2200000 dep=0x0 mem(0x40->0x28)"},
  };
  FakeDevice f;
  f.exec().beginWork(f.ctx->currentWork());
  f.exec().prepare();
  for (const Case &c : cases)
  {
    f.execState().executionState = c.from;
    call_log.take();
    f.exec().setExecutionState(c.to);
    EXPECT_EQ(f.execState().executionState, c.to);
    EXPECT_EQ(call_log.take(), c.barrier ? Lines{c.barrier} : Lines{}) << c.from << " -> " << c.to;
  }
  // Back-to-back dispatches as recorded: the first from no state records nothing, the second a barrier.
  call_log.take();
  f.execState().executionState = 0;
  f.ctx->recordCommand(CmdDispatch{1, 1, 1});
  f.ctx->recordCommand(CmdDispatch{1, 1, 1});
  EXPECT_EQ(call_log.takeWith({"vkCmdPipelineBarrier"}), (Lines{"vkCmdPipelineBarrier C0 0x800->0x802 dep=0x0 mem(0x40->0x29)"}));
}

TEST(ExecutionFlush, BindingsAreMarkedForTheNextCommandBuffer)
{
  struct Case
  {
    bool index;
    bool sets[3];
    uint64_t dirty;
  } cases[] = {
    {false, {false, false, false}, 0x7FFF & ~((1ull << 2) | (1ull << 11) | (1ull << 12) | (1ull << 13))},
    {true, {false, true, false}, 0x7FFF & ~((1ull << 11) | (1ull << 13))},
    {true, {true, true, true}, 0x7FFF},
  };
  FakeDevice f;
  f.exec().beginWork(f.ctx->currentWork());
  for (const Case &c : cases)
  {
    StatefulCommandBuffer &cb = f.execState().cmdBuffer;
    cb.graphicsDirty = 0;
    cb.compute.dirty = cb.raytrace.dirty = 0;
    cb.graphicsState.indexBufferState.buffer = c.index ? (VkBuffer)(uintptr_t)0xB0 : VK_NULL_HANDLE;
    for (int i = 0; i < 3; ++i)
      cb.graphicsSets[i].set = c.sets[i] ? (VkDescriptorSet)(uintptr_t)(0x50 + i) : VK_NULL_HANDLE;
    f.exec().prepare();
    f.exec().flush(nullptr);
    EXPECT_EQ(cb.graphicsDirty, c.dirty);
    EXPECT_EQ(cb.compute.dirty, 3u);
    EXPECT_EQ(cb.raytrace.dirty, 3u);
    EXPECT_EQ(cb.cmd, VK_NULL_HANDLE);
  }
}

TEST(ExecutionFlush, TimestampResetsGoIntoAPreFrameBufferAheadOfTheMainOne)
{
  FakeDevice f(DeviceContext::EXECUTION_MODE_DEFERRED);
  TimestampQuery a, b;
  f.ctx->insertTimestampQuery(&a);
  f.ctx->insertTimestampQuery(&b);
  f.ctx->flushDraws(nullptr);
  // The main buffer is begun lazily by the first timestamp write.
  EXPECT_EQ(f.executed(), (Lines{
                            "vkBeginCommandBuffer C0 flags=0x1",
                            "vkCmdWriteTimestamp C0 0x2000 Q0 0",
                            "vkCmdWriteTimestamp C0 0x2000 Q0 1",
                            "vkBeginCommandBuffer C1 flags=0x1",
                            "vkCmdResetQueryPool C1 Q0 0 2",
                            "vkEndCommandBuffer C1",
                            "vkEndCommandBuffer C0",
                            "vkQueueSubmit waits=[] cmds=[C1,C0] signals=[S0] fence=null",
                          }));
  EXPECT_EQ(a.ref.index, 0u);
  EXPECT_EQ(b.ref.index, 1u);
  // The frame slot reads them back when it comes round again.
  f.ctx->present();
  f.ctx->present();
  EXPECT_EQ(__atomic_load_n(&b.ref.pool->values[1], __ATOMIC_SEQ_CST), 1001u);
}

TEST(ExecutionFlush, TimestampResetsAreCutIntoRunsPerPool)
{
  FakeDevice f;
  TimestampQueryPool pools[2];
  pools[0].pool = (VkQueryPool)(uintptr_t)0xA0;
  pools[1].pool = (VkQueryPool)(uintptr_t)0xB0;
  call_log.nameOf("Q", pools[0].pool);
  call_log.nameOf("Q", pools[1].pool);
  RenderWork w;
  w.timestampResets = {{&pools[0], 3}, {&pools[0], 1}, {&pools[1], 0}, {&pools[0], 2}, {&pools[0], 2}};
  f.exec().beginWork(w);
  VkCommandBuffer pre = f.exec().flushTimestampQueryResets(VK_NULL_HANDLE);
  EXPECT_NE(pre, VK_NULL_HANDLE);
  EXPECT_EQ(call_log.take(), (Lines{"vkBeginCommandBuffer C0 flags=0x1", "vkCmdResetQueryPool C0 Q0 1 2",
                               "vkCmdResetQueryPool C0 Q0 2 2", "vkCmdResetQueryPool C0 Q1 0 1"}));
  EXPECT_EQ(f.exec().frame().pendingTimestamps.size(), 5u);
  f.exec().frame().pendingTimestamps.clear();
  RenderWork empty;
  f.exec().beginWork(empty);
  EXPECT_EQ(f.exec().flushTimestampQueryResets(VK_NULL_HANDLE), VK_NULL_HANDLE);
  f.dev.device.vkEndCommandBuffer(pre);
  call_log.take();
}

TEST(ExecutionSync, RaceOnAddSyncEventIsLoggedPerRepeatedCall)
{
  FakeDevice f(DeviceContext::EXECUTION_MODE_DEFERRED);
  vesta_test::CheckCaptureHooks hooks;
  CheckCapture::clear();
  hooks.install();
  AsyncCompletionState s;
  f.ctx->addSyncEvent(s);
  f.ctx->addSyncEvent(s);
  f.ctx->addSyncEvent(s);
  hooks.restore();
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "vulkan: race on addSyncEvent"), 2);
  EXPECT_EQ(s.state.load(), ASYNC_COMPLETION_PENDING);
  {
    std::lock_guard<FrontGuard> g(f.ctx->getFrontGuard());
    EXPECT_EQ(f.ctx->getFrameSyncList().size(), 3u);
  }
  const uint32_t before = f.ctx->getPresentCounter();
  f.ctx->present();
  EXPECT_EQ(f.ctx->getPresentCounter(), before + 1);
  {
    std::lock_guard<FrontGuard> g(f.ctx->getFrontGuard());
    EXPECT_TRUE(f.ctx->getFrameSyncList().empty());
  }
  f.ctx->wait();
  EXPECT_EQ(s.state.load(), ASYNC_COMPLETION_COMPLETED);
}

TEST(ExecutionSync, CheckCompletesThePreviousFrameOnly)
{
  FakeDevice f;
  AsyncCompletionState a, b, current;
  f.ctx->addSyncEvent(a);
  f.ctx->addSyncEvent(b);
  f.ctx->present();
  f.ctx->addSyncEvent(current);
  f.exec().checkAndSetAsyncCompletionState(&current);
  EXPECT_EQ(current.state.load(), ASYNC_COMPLETION_PENDING);
  // Completes every event of the previous frame, not only the one asked for.
  f.exec().checkAndSetAsyncCompletionState(&a);
  EXPECT_EQ(a.state.load(), ASYNC_COMPLETION_COMPLETED);
  EXPECT_EQ(b.state.load(), ASYNC_COMPLETION_COMPLETED);
  EXPECT_EQ(current.state.load(), ASYNC_COMPLETION_PENDING);
  f.ctx->waitFor(current);
  EXPECT_EQ(current.state.load(), ASYNC_COMPLETION_COMPLETED);
}

TEST(ExecutionMarkers, TextsAreStoredOnceWithOrWithoutTheirZero)
{
  FakeDevice f(DeviceContext::EXECUTION_MODE_DEFERRED);
  f.ctx->pushEvent("ab");
  f.ctx->writeDebugMessage("msg-and-more", 0, 0);
  f.ctx->writeDebugMessage("xyz123", 3, 0);
  f.ctx->placeAftermathMarker("m");
  std::lock_guard<FrontGuard> g(f.ctx->getFrontGuard());
  const std::vector<char> &cs = f.ctx->currentWork().charStore;
  EXPECT_EQ(std::string(cs.begin(), cs.end()), std::string("ab\0msg-and-morexyzm\0", 20));
}

// A full wait gives up on a fence nobody submits only after 20 s without any submission at all.
TEST(ExecutionWait, NeverSubmittedCountsOnlyTimeWithoutSubmissions)
{
  FakeDevice f;
  const int64_t saved = fence_never_submitted_timeout_us;
  fence_never_submitted_timeout_us = 200000;
  vesta_test::CheckCaptureHooks hooks;
  CheckCapture::clear();
  hooks.install();

  ContextSharedState &shared = f.ctx->getExecutionRecords()->shared;
  ThreadedFence progressing;
  std::thread busy([&] {
    // Submissions keep coming for four times the patience before the fence itself is submitted.
    for (int i = 0; i < 60; ++i)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      shared.submitCounter.fetch_add(1);
    }
    progressing.setState(ThreadedFence::SUBMITTED);
  });
  wait_for_submitted_fence(f.dev.device, progressing, shared.submitCounter);
  busy.join();
  EXPECT_FALSE(CheckCapture::fatalContains("never submitted"));
  EXPECT_EQ(progressing.getState(), ThreadedFence::SIGNALED);

  ThreadedFence silent;
  wait_for_submitted_fence(f.dev.device, silent, shared.submitCounter);
  hooks.restore();
  fence_never_submitted_timeout_us = saved;
  EXPECT_TRUE(CheckCapture::fatalContains("vulkan: waited fence was never submitted"));
}

// The same recorded frames give the same executed calls in every mode.
TEST(ExecutionModes, GiveIdenticalCallLogsOnTheFakeTable)
{
  Lines logs[3];
  for (uint32_t mode = 0; mode < 3; ++mode)
  {
    FakeDevice f(mode);
    AsyncCompletionState s[3];
    TimestampQuery q;
    for (int frame = 0; frame < 3; ++frame)
    {
      f.ctx->pushEvent("frame");
      f.ctx->insertTimestampQuery(&q);
      f.ctx->addSyncEvent(s[frame]);
      f.ctx->recordCommand(CmdDispatch{1, 1, 1});
      f.ctx->recordCommand(CmdDispatch{2, 1, 1});
      f.ctx->popEvent();
      f.ctx->flushDraws(nullptr);
      f.ctx->present();
    }
    f.ctx->waitFor(s[2]);
    EXPECT_EQ(s[2].state.load(), ASYNC_COMPLETION_COMPLETED);
    f.ctx->wait();
    logs[mode] = f.executed();
  }
  EXPECT_FALSE(logs[0].empty());
  EXPECT_EQ(logs[1], logs[0]);
  EXPECT_EQ(logs[2], logs[0]);
}
} // namespace

namespace
{
// Every failed call on the executing side stops the program with the call's text.
TEST(ExecutionFailures, StopWithTheCallText)
{
  struct Case
  {
    const char *fn;
    int action; // 0 prepare, 1 prepare and flush, 2 present, 3 debug flush
    const char *fatal;
  } cases[] = {
    {"vkBeginCommandBuffer", 0, "device->device.vkBeginCommandBuffer(cmd_b, &cbbi) failed"},
    {"vkEndCommandBuffer", 1, "device->device.vkEndCommandBuffer(postFrame) failed"},
    {"vkQueueSubmit", 1, "device.vkQueueSubmit(handle, submits.count(), submits.ptr(), fence) failed"},
    {"vkResetFences", 2, "device.vkResetFences(device.get(), 1, ptr(fence)) failed"},
    {"vkDeviceWaitIdle", 3, "device->device.vkDeviceWaitIdle(device->device.get()) failed"},
  };
  for (const Case &c : cases)
  {
    FakeDevice f(DeviceContext::EXECUTION_MODE_IMMEDIATE, 1ull << Device::Config::FLUSH_AND_WAIT_ON_DRAW_AND_DISPATCH);
    call_log.results[c.fn] = VK_ERROR_DEVICE_LOST;
    vesta_test::CheckCaptureHooks hooks;
    CheckCapture::clear();
    hooks.install();
    f.exec().beginWork(f.ctx->currentWork());
    if (c.action == 0)
      f.exec().prepare();
    else if (c.action == 1)
    {
      f.exec().prepare();
      f.exec().flush(nullptr);
    }
    else if (c.action == 2)
      f.exec().present();
    else
      f.exec().executeDebugFlush();
    hooks.restore();
    call_log.results.clear();
    EXPECT_TRUE(CheckCapture::fatalContains(c.fatal)) << c.fn;
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "returned VK_ERROR_DEVICE_LOST"), 1) << c.fn;
  }
}

TEST(ExecutionFlush, DebugFlushSubmitsAndWaitsOnlyWhenConfigured)
{
  {
    FakeDevice f;
    f.exec().beginWork(f.ctx->currentWork());
    f.exec().prepare();
    call_log.take();
    f.exec().executeDebugFlush();
    EXPECT_TRUE(call_log.take().empty());
  }
  FakeDevice f(DeviceContext::EXECUTION_MODE_IMMEDIATE, 1ull << Device::Config::FLUSH_AND_WAIT_ON_DRAW_AND_DISPATCH);
  f.exec().beginWork(f.ctx->currentWork());
  f.exec().prepare();
  call_log.take();
  f.exec().executeDebugFlush();
  EXPECT_EQ(call_log.take(), (Lines{"vkEndCommandBuffer C0", "vkCreateSemaphore S0", "vkQueueSubmit waits=[] cmds=[C0] signals=[S0] fence=null",
                               "vkDeviceWaitIdle"}));
}

// Released objects wait in the frame slot that was current when their work ran.
TEST(ExecutionRelease, WorksReleaseIntoTheCurrentFrameSlot)
{
  FakeDevice f(DeviceContext::EXECUTION_MODE_DEFERRED);
  AsyncCompletionState *doomed = new AsyncCompletionState;
  f.ctx->deleteAsyncCompletionStateOnFinish(*doomed);
  f.ctx->flushDraws(nullptr);
  ContextSharedState &shared = f.ctx->getExecutionRecords()->shared;
  ASSERT_EQ(shared.frames[0].completionStatesToDelete.size(), 1u);
  EXPECT_EQ(shared.frames[0].completionStatesToDelete[0], doomed);
  // Two presents later the slot is begun again and frees it (the leak checker would see it otherwise).
  f.ctx->present();
  f.ctx->present();
  EXPECT_TRUE(shared.frames[0].completionStatesToDelete.empty());
}
} // namespace

namespace
{
TEST(ExecutionTimings, ReplayFillsTheCallersRecord)
{
  FakeDevice f;
  uint64_t *values = f.ctx->getBackend().frameTimings;
  values[1] = 11;
  values[2] = 22;
  values[3] = 33;
  Drv3dTimings t;
  const int64_t kickoff = ref_time_ticks();
  f.ctx->recordCommand(CmdRecordFrameTimings{&t, kickoff});
  EXPECT_GE(t.kickoffToReplayTicks, 0);
  // The first value is the frame start's: it did not have to wait for the slot's fence.
  EXPECT_EQ(t.frameValues[0], 0u);
  EXPECT_EQ(t.frameValues[1], 11u);
  EXPECT_EQ(t.frameValues[2], 22u);
  EXPECT_EQ(t.frameValues[3], 33u);
}
} // namespace
