#pragma once
// A device context over the recording function table: made ready for a frame, and torn down so that
// the device can go. The tests install their own logs around it.
#include "device.h"
#include "device_context.h"
#include "execution/callLog.h"
#include "execution/modeFlags.h"

#include <gtest/gtest.h>

#include <memory>

namespace exec_test
{
using namespace drv3d_vulkan;

inline std::unique_ptr<DeviceContext> start_fake_context(Device &dev, uint64_t config_flags, bool with_pipelines = false)
{
  auto ctx = std::make_unique<DeviceContext>(dev);
  if (with_pipelines)
    ctx->setPipelineManager(&dev.pipelineManager);
  ctx->initExecutionMode(config_flags);
  ctx->initFrameStates();
  ctx->makeReadyForFrame();
  return ctx;
}

inline void stop_fake_context(Device &dev, std::unique_ptr<DeviceContext> &ctx)
{
  ctx->shutdownWorker();
  ctx->shutdownFrameStates();
  ctx.reset();
  dev.fenceManager.shutdown(dev.device);
  dev.shutdownDeviceServices();
  dev.queues.tidy();
  dev.pendingWaitSemaphores.clear();
  dev.pendingWaitStages.clear();
}
// A test whose device context runs the immediate mode on the call log alone.
struct FakeContextTest : ::testing::Test
{
  Device dev;
  std::unique_ptr<DeviceContext> ctx;

  void SetUp() override
  {
    install_call_log(dev.device);
    dev.device.device = (VkDevice)(uintptr_t)0xDE;
    dev.queues = DeviceQueueGroup(dev.device, DeviceQueueGroup::Info());
    ctx = start_fake_context(dev, dev.configFlags);
  }
  void TearDown() override
  {
    stop_fake_context(dev, ctx);
    remove_call_log(dev.device);
    dev.device.device = VK_NULL_HANDLE;
  }
};
} // namespace exec_test
