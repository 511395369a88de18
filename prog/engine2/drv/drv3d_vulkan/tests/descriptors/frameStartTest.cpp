// The device context's frame start keeps each stage's bindings and only makes every set be built again;
// a destroyed buffer leaves every stage.
#include "execution/fakeContext.h"
#include "device_context/execution_context.h"
#include "fakeDescriptors.h"

#include <gtest/gtest.h>

using namespace drv3d_vulkan;
using namespace descriptor_test;

namespace
{
struct FakeContext : ::testing::Test
{
  Device dev;
  std::unique_ptr<DeviceContext> ctx;

  void SetUp() override
  {
    exec_test::install_call_log(dev.device);
    dev.device.device = (VkDevice)(uintptr_t)0xDE;
    dev.queues = DeviceQueueGroup(dev.device, DeviceQueueGroup::Info());
    ctx = exec_test::start_fake_context(dev, dev.configFlags);
  }
  void TearDown() override
  {
    exec_test::stop_fake_context(dev, ctx);
    exec_test::remove_call_log(dev.device);
    dev.device.device = VK_NULL_HANDLE;
  }
  ContextState &front() { return ctx->getExecutionRecords()->state; }
};

TEST_F(FakeContext, FrameStartKeepsBindingsAndInvalidatesEveryStage)
{
  BufferDescription d;
  d.blockSize = 256;
  Buffer buf(d, false), other(d, false);
  buf.setHandle(0xB0);
  other.setHandle(0xB1);
  for (PipelineStageStateBase &s : front().stageState)
  {
    s.setConstBuffer(1, BufferRef{&buf, 0, 64});
    s.setStorageReadWriteBuffer(2, BufferRef{&other, 0, 64});
    s.bRegisterValidMask = s.tRegisterValidMask = s.uRegisterValidMask = ~0u;
  }
  ctx->makeReadyForFrame();
  for (PipelineStageStateBase &s : front().stageState)
  {
    EXPECT_EQ(s.bRegisters[1].buffer, &buf);
    EXPECT_EQ(s.descriptors[1].buffer.buffer, (VkBuffer)(uintptr_t)0xB0);
    EXPECT_EQ(s.bRegisterValidMask | s.tRegisterValidMask | s.uRegisterValidMask, 0u);
  }
  front().unbindDestroyedBuffer(&buf);
  for (PipelineStageStateBase &s : front().stageState)
  {
    EXPECT_EQ(s.bRegisters[1].buffer, nullptr);
    EXPECT_EQ(s.descriptors[1].buffer.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(s.uRegisters[2].buffer.buffer, &other);
  }
}
} // namespace
