// The front state's setters on a device without a driver: what marks a group dirty and what does not,
// the stencil reference override, render states' dynamic values, and the scissor clamp.
#include "execution/fakeContext.h"
#include "device_context/execution_context.h"
#include "execution/callLog.h"

#include <gtest/gtest.h>
#include <limits.h>

using namespace drv3d_vulkan;

namespace
{
// Fixture for tests that call a setter on exec() and then read the flags and values it left in
// s(). Both come from the same execution records, so the state checked is the one the setter
// wrote. Tests clear flags by hand between steps, so that a set flag proves a new mark and not an
// old one.
struct FrontState : exec_test::FakeContextTest
{
  ContextState &s() { return ctx->getExecutionRecords()->state; }
  DeviceContext::ExecutionContext &exec() { return *ctx->getExecutionRecords()->context; }
  // Stores the state under an id the caller picks and returns that id, so the call can be nested
  // in setRenderState. Reusing an id within a test would address the same entry.
  shaders::DriverRenderStateId addRenderState(shaders::DriverRenderStateId id, const shaders::RenderState &rs)
  {
    ctx->getExecutionRecords()->shared.renderStateSystemBackend.setRenderStateData(id, rs, dev);
    return id;
  }
};

TEST(ScissorClamp, NegativeOffsetsMoveToZeroAndShrinkTheExtent)
{
  // An offset of -16 with extent 48 leaves 48 - 16 = 32. With -100 and 50 nothing is left, and the
  // extent must stop at 0 instead of wrapping. INT_MIN has no positive int counterpart, so its
  // size has to be taken as unsigned 0x80000000.
  struct Case
  {
    VkRect2D in, out;
  } cases[] = {
    {{{-16, -8}, {48, 24}}, {{0, 0}, {32, 16}}},
    {{{-100, 5}, {50, 10}}, {{0, 5}, {0, 10}}},
    {{{3, 4}, {5, 6}}, {{3, 4}, {5, 6}}},
    {{{INT_MIN, -1}, {UINT32_MAX, 1}}, {{0, 0}, {UINT32_MAX - 0x80000000u, 0}}},
  };
  for (const Case &c : cases)
  {
    const VkRect2D r = clamp_scissor(c.in);
    EXPECT_EQ(r.offset.x, c.out.offset.x);
    EXPECT_EQ(r.offset.y, c.out.offset.y);
    EXPECT_EQ(r.extent.width, c.out.extent.width);
    EXPECT_EQ(r.extent.height, c.out.extent.height);
  }
}

TEST_F(FrontState, StartsWithTheDynamicGroupsPending)
{
  const ContextState fresh;
  EXPECT_EQ(fresh.graphicsPipelineState.inputLayout, -1);
  EXPECT_EQ(fresh.indexType, VK_INDEX_TYPE_UINT32);
  EXPECT_EQ(fresh.viewport.maxZ, 1.f);
  EXPECT_EQ(fresh.lastAppliedDynamicStateIndex, -1);
  // The override flag starts set as well, which is why the override test below clears it before it
  // begins.
  EXPECT_TRUE(fresh.blendConstantDirty && fresh.depthBoundsDirty && fresh.stencilRefDirty && fresh.stencilRefOverrideActive &&
              fresh.stencilCompareMaskDirty && fresh.stencilWriteMaskDirty);
  EXPECT_EQ(fresh.stencilCompareMask, 0xFF);
  EXPECT_EQ(fresh.stencilWriteMask, 0xFF);
  EXPECT_EQ(fresh.depthBoundsMax, 1.f);
}

TEST_F(FrontState, VertexAndIndexBuffersMarkOnlyRealChanges)
{
  BufferDescription d;
  d.blockSize = 256;
  d.discardCount = 2;
  Buffer a(d, false), b(d, false);
  exec().setVertexBuffer(1, BufferRef{&a, 0, 64}, 16);
  // The mask holds one bit per stream: stream 1 is 1 << 1 = 2.
  EXPECT_EQ(s().streamDirtyMask, 2u);
  s().streamDirtyMask = 0;
  // The same buffer, block and offset; a new size alone changes nothing either.
  exec().setVertexBuffer(1, BufferRef{&a, 0, 128}, 16);
  EXPECT_EQ(s().streamDirtyMask, 0u);
  // Each round changes one thing against the binding left by the round before: first the discard
  // block from 0 to 1, then the buffer from a to b.
  for (const BufferRef &r : {BufferRef{&a, 1, 64}, BufferRef{&b, 1, 64}})
  {
    exec().setVertexBuffer(1, r, 16);
    EXPECT_EQ(s().streamDirtyMask, 2u);
    s().streamDirtyMask = 0;
  }
  exec().setVertexBuffer(1, BufferRef{&b, 1, 64}, 32);
  EXPECT_EQ(s().streamDirtyMask, 2u);
  // Stream 4 must leave no trace: its bit would be 16, yet the mask stays at 2.
  exec().setVertexBuffer(4, BufferRef{&b, 1, 64}, 0);
  EXPECT_EQ(s().streamDirtyMask, 2u);

  exec().setIndexBuffer(BufferRef{&a, 0, 64}, VK_INDEX_TYPE_UINT16);
  EXPECT_EQ(s().indexDirty, 1);
  s().indexDirty = 0;
  exec().setIndexBuffer(BufferRef{&a, 0, 64}, VK_INDEX_TYPE_UINT16);
  EXPECT_EQ(s().indexDirty, 0);
  // The index type is part of the comparison, so the same buffer read as 32-bit indices is a
  // change.
  exec().setIndexBuffer(BufferRef{&a, 0, 64}, VK_INDEX_TYPE_UINT32);
  EXPECT_EQ(s().indexDirty, 1);
  // User-data draws take the index buffer away and give it back.
  exec().disableActiveIndexBuffer();
  // The mark left by the type change is dropped here; enabling raises it again so that the buffer
  // gets bound anew.
  EXPECT_EQ(s().indexDirty, 0);
  exec().enableActiveIndexBuffer();
  EXPECT_EQ(s().indexDirty, 1);
}

TEST_F(FrontState, StencilReferenceOverrideLastsUntilTheNextRenderState)
{
  s().stencilRefOverrideActive = 0;
  s().stencilRefDirty = 0;
  // Asking for no override while none is active changes nothing, so the reference stays unmarked.
  exec().setStencilRefOverride(ContextState::NO_STENCIL_REF_OVERRIDE);
  EXPECT_EQ(s().stencilRefDirty, 0);
  exec().setStencilRefOverride(0x1A7);
  EXPECT_EQ(s().stencilRefOverrideActive, 1);
  // Only the low eight bits are kept: 0x1A7 becomes 0xA7.
  EXPECT_EQ(s().stencilRefOverride, 0xA7);
  EXPECT_EQ(s().stencilRefDirty, 1);
  s().stencilRefDirty = 0;
  exec().setRenderState(addRenderState(1, shaders::RenderState()));
  EXPECT_EQ(s().stencilRefOverrideActive, 0);
  // Ending the override changes the reference in effect, so it has to be marked again.
  EXPECT_EQ(s().stencilRefDirty, 1);
  EXPECT_EQ(s().activeVariant, nullptr);
}

TEST_F(FrontState, ExplicitDynamicValuesSurviveUntilAnotherDynamicIndexIsApplied)
{
  shaders::RenderState first, second;
  first.depthBias = 0.5f;
  first.stencilRef = 3;
  first.stencilMask0 = 0x0F;
  first.stencilFunc = 8; // always
  second.scissorEnable = 1;
  exec().setRenderState(addRenderState(1, first));
  exec().setRenderState(addRenderState(2, second));
  const ContextSharedState &shared = ctx->getExecutionRecords()->shared;
  const int32_t firstIdx = (int32_t)shared.renderStateSystemBackend.get(1).dynamicIdx;
  const int32_t secondIdx = (int32_t)shared.renderStateSystemBackend.get(2).dynamicIdx;
  // If both states shared one dynamic index, the last apply below would count as a repeat and
  // prove nothing.
  ASSERT_NE(firstIdx, secondIdx);

  exec().applyDynamicRenderState(firstIdx);
  EXPECT_EQ(s().depthBias, 0.5f);
  EXPECT_EQ(s().stencilRef, 3);
  EXPECT_EQ(s().stencilCompareMask, 0x0F);
  exec().setDepthBias(0.25f);
  exec().setStencilRef(9);
  // Applying the index that is already applied must do nothing; otherwise 0.5 and 3 would
  // overwrite the explicit 0.25 and 9.
  exec().applyDynamicRenderState(firstIdx);
  EXPECT_EQ(s().depthBias, 0.25f);
  EXPECT_EQ(s().stencilRef, 9);
  s().scissorEnableDirty = 0;
  exec().applyDynamicRenderState(secondIdx);
  EXPECT_NE(s().depthBias, 0.25f);
  EXPECT_EQ(s().stencilRef, 0);
  EXPECT_EQ(s().scissorEnable, 1);
  EXPECT_EQ(s().scissorEnableDirty, 1);
}

TEST_F(FrontState, AViewportIsMarkedOnlyWhenItMoves)
{
  const ViewportState v{0, 0, 1920, 1080, 0.f, 1.f};
  EXPECT_TRUE(exec().updateViewport(v));
  EXPECT_EQ(s().viewportDirty, 1);
  s().viewportDirty = 0;
  // The result is true even for an unchanged viewport, so only the dirty flag tells whether
  // something changed.
  EXPECT_TRUE(exec().updateViewport(v));
  EXPECT_EQ(s().viewportDirty, 0);
  ViewportState deeper = v;
  // The depth range counts as part of the viewport, even though the rectangle stays the same.
  deeper.minZ = 0.5f;
  EXPECT_TRUE(exec().updateViewport(deeper));
  EXPECT_EQ(s().viewportDirty, 1);
}

TEST_F(FrontState, UserDataTakesStreamZerosStrideForOneDraw)
{
  exec().setVertexStride(0, 16);
  // A made-up non-null pointer that is only compared with null. It must not reach code that
  // dereferences it.
  s().activeVariant = reinterpret_cast<GraphicsPipeline *>(0x1);
  s().streamDirtyMask = 3;
  const uint32_t previous = exec().beginVertexUserData(16);
  EXPECT_EQ(previous, 16u);
  // Of the pending streams 0 and 1 (mask 3), only stream 0 loses its bit, since the user data
  // takes its place; stream 1 stays pending.
  EXPECT_EQ(s().streamDirtyMask, 2u);
  EXPECT_NE(s().activeVariant, nullptr); // same stride: the variant holds
  // The result is ignored on purpose: previous still holds 16, the stride to restore at the end.
  exec().beginVertexUserData(24);
  EXPECT_EQ(s().graphicsPipelineState.strides[0], 24u);
  EXPECT_EQ(s().activeVariant, nullptr);
  s().activeVariant = reinterpret_cast<GraphicsPipeline *>(0x1);
  exec().endVertexUserData(previous);
  EXPECT_EQ(s().graphicsPipelineState.strides[0], 16u);
  EXPECT_EQ(s().activeVariant, nullptr);
  // A failed EXPECT does not stop the test, so the made-up pointer is cleared here in any case
  // before teardown.
  s().activeVariant = nullptr;
}
} // namespace
