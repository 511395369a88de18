// The front state's setters: replayed state commands land here and only mark what changed; the next
// draw's graphics state flush records it.
#include "front_state.h"
#include "device_context/execution_context.h"
#include <algorithm>

namespace drv3d_vulkan
{
// Stores values in the shared ContextState and raises dirty flags or mask bits beside them, while
// shader resources are passed to the state object of their stage. A new render state, or a
// different stream 0 stride for user vertices, clears activeVariant instead. Some setters compare
// first and skip equal values; others mark a change on every call. onFrameBegin drops pipelines
// and vertex and index buffers, so these have to be set again in each frame. Setters ignore stage
// and stream numbers that are out of range.
VkRect2D clamp_scissor(const VkRect2D &r)
{
  VkRect2D out = r;
  if (r.offset.x < 0)
  {
    // The part left of zero is cut off and the right edge stays where it was: x -10 with width 100
    // becomes x 0 with width 90, and a width of 8 becomes 0 rather than wrapping around. Widening
    // to 64 bits keeps the negation valid even for the smallest 32-bit value.
    const uint32_t cut = (uint32_t)(-(int64_t)r.offset.x);
    out.offset.x = 0;
    out.extent.width = r.extent.width > cut ? r.extent.width - cut : 0;
  }
  if (r.offset.y < 0)
  {
    const uint32_t cut = (uint32_t)(-(int64_t)r.offset.y);
    out.offset.y = 0;
    out.extent.height = r.extent.height > cut ? r.extent.height - cut : 0;
  }
  return out;
}

void ContextState::onFrameBegin()
{
  graphicsPipeline = nullptr;
  activeVariant = nullptr;
  computePipeline = nullptr;
  raytracePipeline = nullptr;
  // With the reference emptied, setting the same index buffer again in the new frame differs from
  // the stored one and is marked dirty. The vertex streams below work the same way.
  indexBuffer = BufferRef{};
  indexDirty = 0;
  for (uint32_t i = 0; i < VERTEX_STREAMS; ++i)
  {
    vertexStreams[i] = BufferRef{};
    streamOffsets[i] = 0;
  }
  streamDirtyMask = 0;
  // These values are kept but marked as changed, so they are recorded again in the new frame.
  viewportDirty = 1;
  scissorRectDirty = 1;
  depthBiasDirty = 1;
  for (PipelineStageStateBase &s : stageState)
    s.invalidateState();
}

using BaseContext = DeviceContext::BaseContext;

uint32_t BaseContext::getVertexStride(uint32_t stream)
{
  // An unknown stream reads as stride 0.
  return stream < ContextState::VERTEX_STREAMS ? state->graphicsPipelineState.strides[stream] : 0;
}

void BaseContext::setVertexStride(uint32_t stream, uint32_t stride)
{
  if (stream < ContextState::VERTEX_STREAMS)
    state->graphicsPipelineState.strides[stream] = stride;
}

void BaseContext::setUniformBuffer(uint32_t stage, uint32_t unit, const BufferRef &buffer)
{
  if (stage < STAGE_COUNT)
    state->stageState[stage].setConstBuffer(unit, buffer);
}

void BaseContext::setConstRegisterBuffer(uint32_t stage, VkBuffer buffer, uint32_t offset, uint32_t size)
{
  if (stage < STAGE_COUNT)
    state->stageState[stage].setConstRegisterBuffer(buffer, offset, size);
}

void BaseContext::setSampledTexture(uint32_t stage, uint32_t unit, Image *image, ImageViewState view_state, SamplerInfo *sampler,
  bool as_const_ds, VkImageView view)
{
  if (stage >= STAGE_COUNT)
    return;
  // An image without memory cannot be read: it is bound as no image.
  if (image && !image->isResident())
  {
    image = nullptr;
    // The view is cleared together with the image, so no view of a non-resident image reaches the
    // stage state.
    view = VK_NULL_HANDLE;
  }
  state->stageState[stage].setSampledTexture(unit, image, view_state, sampler, as_const_ds, view);
}

void BaseContext::setStorageTexture(uint32_t stage, uint32_t unit, Image *image, ImageViewState view_state, VkImageView view)
{
  if (stage >= STAGE_COUNT)
    return;
  if (image && !image->isResident())
  {
    image = nullptr;
    view = VK_NULL_HANDLE;
  }
  state->stageState[stage].setStorageTexture(unit, image, view_state, view);
}

void BaseContext::setStorageReadOnlyBuffer(uint32_t stage, uint32_t unit, const BufferRef &buffer)
{
  if (stage < STAGE_COUNT)
    state->stageState[stage].setStorageReadOnlyBuffer(unit, buffer);
}

void BaseContext::setStorageReadWriteBuffer(uint32_t stage, uint32_t unit, const BufferRef &buffer)
{
  if (stage < STAGE_COUNT)
    state->stageState[stage].setStorageReadWriteBuffer(unit, buffer);
}

void BaseContext::setRaytraceAccelerationStructure(uint32_t stage, uint32_t unit, RaytraceAccelerationStructure *as)
{
  if (stage < STAGE_COUNT)
    state->stageState[stage].setRaytraceAccelerationStructure(unit, as);
}

// Switches stream 0 to the stride of the user's vertices and returns the old stride, which
// endVertexUserData needs to restore it. With 32 set and 20 passed in, it returns 32, and a later
// endVertexUserData(32) puts that back.
uint32_t BaseContext::beginVertexUserData(uint32_t stride)
{
  uint32_t &stream0 = state->graphicsPipelineState.strides[0];
  const uint32_t previous = stream0;
  // The user range takes stream 0's place in this draw; the regular stream 0 stays bound in the front state.
  state->streamDirtyMask &= ~1u;
  if (stride != stream0)
  {
    stream0 = stride;
    // The stride is part of the graphics pipeline state, so the current variant no longer fits. An
    // equal stride keeps it.
    state->activeVariant = nullptr;
  }
  return previous;
}

void BaseContext::endVertexUserData(uint32_t stride)
{
  uint32_t &stream0 = state->graphicsPipelineState.strides[0];
  if (stride != stream0)
  {
    stream0 = stride;
    state->activeVariant = nullptr;
  }
}

void BaseContext::setBlendConstantFactor(E3DCOLOR constant)
{
  state->blendConstant = constant;
  state->blendConstantDirty = 1;
}

void BaseContext::setDepthBias(float bias)
{
  state->depthBias = bias;
  state->depthBiasDirty = 1;
}

void BaseContext::setDepthBiasSloped(float bias)
{
  state->depthBiasSloped = bias;
  state->depthBiasDirty = 1;
}

void BaseContext::setDepthBoundsRange(float from, float to)
{
  state->depthBoundsMin = from;
  state->depthBoundsMax = to;
  state->depthBoundsDirty = 1;
}

void BaseContext::setStencilRef(uint8_t ref)
{
  state->stencilRef = ref;
  state->stencilRefDirty = 1;
}

// The override is stored beside stencilRef, which keeps its own value for when the override ends.
// Only the low eight bits of the value are used.
void BaseContext::setStencilRefOverride(uint32_t value)
{
  ContextState &s = *state;
  if (value != ContextState::NO_STENCIL_REF_OVERRIDE)
  {
    s.stencilRefOverride = (uint8_t)value;
    s.stencilRefOverrideActive = 1;
    s.stencilRefDirty = 1;
  }
  else if (s.stencilRefOverrideActive)
  {
    // Switching off an override that is not active changes nothing and marks nothing.
    s.stencilRefOverrideActive = 0;
    s.stencilRefDirty = 1;
  }
}

void BaseContext::setStencilMask(uint8_t mask)
{
  // One mask serves for both comparing and writing, so both flags are raised.
  state->stencilCompareMask = mask;
  state->stencilWriteMask = mask;
  state->stencilCompareMaskDirty = 1;
  state->stencilWriteMaskDirty = 1;
}

void BaseContext::setScissorEnable(bool enable)
{
  state->scissorEnable = enable ? 1 : 0;
  state->scissorEnableDirty = 1;
}

void BaseContext::setScissorRect(const VkRect2D &rect)
{
  state->scissorRect = rect;
  state->scissorRectDirty = 1;
}

void BaseContext::setRenderState(shaders::DriverRenderStateId id)
{
  // "None yet" (the front state's initial 0xFFFFFFFF) and ids never registered select nothing.
  if (id >= shared->renderStateSystemBackend.idTableSize())
    return;
  const DriverRenderState &rs = shared->renderStateSystemBackend.get(id);
  state->graphicsPipelineState.renderState = rs;
  // A new render state ends any stencil override. The early return above leaves the override, the
  // old state and the variant as they were.
  if (state->stencilRefOverrideActive)
  {
    state->stencilRefOverrideActive = 0;
    state->stencilRefDirty = 1;
  }
  state->activeVariant = nullptr;
}

void BaseContext::setIndexBuffer(const BufferRef &buffer, VkIndexType type)
{
  ContextState &s = *state;
  // The same buffer with another discard index counts as a change, as does a different index type.
  if (s.indexBuffer.buffer == buffer.buffer && s.indexBuffer.discardIndex == buffer.discardIndex && s.indexType == type)
    return;
  s.indexBuffer = buffer;
  s.indexType = type;
  s.indexDirty = 1;
}

void BaseContext::setVertexBuffer(uint32_t stream, const BufferRef &buffer, uint32_t offset)
{
  if (stream >= ContextState::VERTEX_STREAMS)
    return;
  ContextState &s = *state;
  BufferRef &cur = s.vertexStreams[stream];
  if (cur.buffer == buffer.buffer && cur.discardIndex == buffer.discardIndex && s.streamOffsets[stream] == offset)
    return;
  cur = buffer;
  s.streamOffsets[stream] = offset;
  // One bit per stream: setting stream 2 adds binary 100 to the mask.
  s.streamDirtyMask |= 1u << stream;
}

// Copies one registered set of dynamic values into the front state, marking only those that
// differ. Repeating the last applied index skips the lookup and the comparisons.
void BaseContext::applyDynamicRenderState(int32_t dynamic_index)
{
  ContextState &s = *state;
  if (dynamic_index == s.lastAppliedDynamicStateIndex)
    return;
  s.lastAppliedDynamicStateIndex = dynamic_index;
  const RenderStateSystem::DynamicState &d = shared->renderStateSystemBackend.getDynamic((uint32_t)dynamic_index);
  // Constant and sloped bias share one flag, so a change in either marks both for recording.
  if (d.depthBias != s.depthBias || d.slopedDepthBias != s.depthBiasSloped)
  {
    s.depthBias = d.depthBias;
    s.depthBiasSloped = d.slopedDepthBias;
    s.depthBiasDirty = 1;
  }
  if (d.stencilRef != s.stencilRef)
  {
    s.stencilRef = d.stencilRef;
    s.stencilRefDirty = 1;
  }
  // Comparing one mask is enough, because setStencilMask and this method write both masks with the
  // same value.
  if (d.stencilMask != s.stencilCompareMask)
  {
    s.stencilCompareMask = d.stencilMask;
    s.stencilWriteMask = d.stencilMask;
    s.stencilCompareMaskDirty = 1;
    s.stencilWriteMaskDirty = 1;
  }
  // Both sides are reduced to true or false first, so two different non-zero values do not count
  // as a change.
  if ((d.enableScissor != 0) != (s.scissorEnable != 0))
  {
    s.scissorEnable = d.enableScissor ? 1 : 0;
    s.scissorEnableDirty = 1;
  }
}
} // namespace drv3d_vulkan
