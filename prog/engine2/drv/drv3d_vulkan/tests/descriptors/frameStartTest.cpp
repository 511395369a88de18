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
// Gives the tests direct reach into the ContextState held by the execution records of ctx, so they
// can set and read stage bindings in place.
struct FakeContext : exec_test::FakeContextTest
{
  ContextState &front() { return ctx->getExecutionRecords()->state; }
};

TEST_F(FakeContext, FrameStartKeepsBindingsAndInvalidatesEveryStage)
{
  BufferDescription d;
  d.blockSize = 256;
  Buffer buf(d, false), other(d, false);
  buf.setHandle(0xB0);
  other.setHandle(0xB1);
  // Each stage gets b1 and u2, and its masks are forced to all ones, so a stage that the frame
  // start skipped would show up.
  for (PipelineStageStateBase &s : front().stageState)
  {
    s.setConstBuffer(1, BufferRef{&buf, 0, 64});
    s.setStorageReadWriteBuffer(2, BufferRef{&other, 0, 64});
    s.bRegisterValidMask = s.tRegisterValidMask = s.uRegisterValidMask = ~0u;
  }
  ctx->makeReadyForFrame();
  for (PipelineStageStateBase &s : front().stageState)
  {
    // The register and its descriptor are both checked: keeping the pointer but wiping the handle
    // would lose the binding.
    EXPECT_EQ(s.bRegisters[1].buffer, &buf);
    EXPECT_EQ(s.descriptors[1].buffer.buffer, (VkBuffer)(uintptr_t)0xB0);
    EXPECT_EQ(s.bRegisterValidMask | s.tRegisterValidMask | s.uRegisterValidMask, 0u);
  }
  front().unbindDestroyedBuffer(&buf);
  for (PipelineStageStateBase &s : front().stageState)
  {
    EXPECT_EQ(s.bRegisters[1].buffer, nullptr);
    EXPECT_EQ(s.descriptors[1].buffer.buffer, VK_NULL_HANDLE);
    // u2 holds the other buffer and must survive, which shows that removal matches the buffer and
    // does not clear whole stages.
    EXPECT_EQ(s.uRegisters[2].buffer.buffer, &other);
  }
}
} // namespace
