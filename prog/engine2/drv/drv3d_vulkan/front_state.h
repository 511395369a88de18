#pragma once
// The front state: what replayed state commands asked for, with a dirty flag or mask per group of
// values. State commands only write it; a draw's graphics state flush turns it into Vulkan state.
// Replaying thread only.
#include "command_set_types.h"
#include "pipeline_state.h"
#include "shaders/graphics_pipeline_variants.h"
#include <stdint.h>

namespace drv3d_vulkan
{
class VariatedGraphicsPipeline;
class GraphicsPipeline;
class ComputePipeline;
class RaytracePipeline;

// The front state's part of a variant key: render state indices, strides, input layout, polygon mode.
using GraphicsPipelineState = GraphicsPipelineVariantDescription::State;

struct ContextState
{
  static constexpr uint32_t VERTEX_STREAMS = 4;
  static constexpr uint32_t NO_STENCIL_REF_OVERRIDE = 256;

  // Program.
  VariatedGraphicsPipeline *graphicsPipeline = nullptr;
  // Null: the next draw chooses a variant again.
  GraphicsPipeline *activeVariant = nullptr;

  // Scissor.
  VkRect2D scissorRect = {};
  uint8_t scissorRectDirty = 0;
  uint8_t scissorEnable = 0;
  uint8_t scissorEnableDirty = 0;

  // Viewport.
  ViewportState viewport;
  uint8_t viewportDirty = 0;

  // Vertex and index input.
  BufferRef vertexStreams[VERTEX_STREAMS];
  uint32_t streamOffsets[VERTEX_STREAMS] = {};
  uint32_t streamDirtyMask = 0;
  BufferRef indexBuffer;
  VkIndexType indexType = VK_INDEX_TYPE_UINT32;
  uint8_t indexDirty = 0;

  // Depth bias (the constant one is recorded scaled, see the flush).
  float depthBias = 0.f;
  float depthBiasSloped = 0.f;
  uint8_t depthBiasDirty = 0;

  GraphicsPipelineState graphicsPipelineState;

  // Dynamic states.
  uint8_t blendConstantDirty = 1;
  uint8_t depthBoundsDirty = 1;
  uint8_t stencilRefDirty = 1;
  uint8_t stencilRefOverrideActive = 1;
  uint8_t stencilCompareMaskDirty = 1;
  uint8_t stencilWriteMaskDirty = 1;
  E3DCOLOR blendConstant = E3DCOLOR(0);
  float depthBoundsMin = 0.f;
  float depthBoundsMax = 1.f;
  int32_t lastAppliedDynamicStateIndex = -1;
  uint8_t stencilRef = 0;
  uint8_t stencilRefOverride = 0;
  uint8_t stencilCompareMask = 0xFF;
  uint8_t stencilWriteMask = 0xFF;

  ComputePipeline *computePipeline = nullptr;
  RaytracePipeline *raytracePipeline = nullptr;

  // Resource bindings per shader stage (ShaderStageIndex).
  PipelineStageStateBase stageState[STAGE_COUNT];

  // A new frame: no program, no vertex or index input, the viewport, scissor and depth bias applied
  // again; the stage bindings stay but every stage's set is built again on first use.
  void onFrameBegin();
  // The buffer is about to be destroyed: no stage may keep it bound.
  void unbindDestroyedBuffer(const Buffer *buffer) { unbind_destroyed_buffer(stageState, STAGE_COUNT, buffer); }
};

// The scissor Vulkan takes for a rectangle that may start left of or above the target: the offsets
// clamped to 0 and the extent shrunk by what was cut off.
VkRect2D clamp_scissor(const VkRect2D &r);
} // namespace drv3d_vulkan
