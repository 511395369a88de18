#pragma once
// The command buffer the executing side records into, with the masks of what must be bound again before
// the next draw, dispatch or trace call.
#include "pipeline_state.h"
#include "vulkan_api.h"
#include "vulkan_device_core.h"
#include <stdint.h>

namespace drv3d_vulkan
{
class StatefulCommandBuffer
{
public:
  // Graphics dirty bits.
  enum : uint32_t
  {
    DIRTY_RENDER_PASS = 0,
    DIRTY_VERTEX_BUFFERS = 1,
    DIRTY_INDEX_BUFFER = 2,
    DIRTY_DEPTH_BIAS = 3,
    DIRTY_DEPTH_BOUNDS = 4,
    DIRTY_BLEND_CONSTANTS = 5,
    DIRTY_SCISSOR = 6,
    DIRTY_VIEWPORT = 7,
    DIRTY_STENCIL_WRITE_MASK = 8,
    DIRTY_STENCIL_COMPARE_MASK = 9,
    DIRTY_STENCIL_REFERENCE = 10,
    DIRTY_DESCRIPTOR_SET_0 = 11,
    DIRTY_DESCRIPTOR_SET_1 = 12,
    DIRTY_DESCRIPTOR_SET_2 = 13,
    DIRTY_PIPELINE = 14,
    GRAPHICS_DIRTY_BIT_COUNT = 15,
  };
  // Compute and ray tracing dirty bits.
  enum : uint32_t
  {
    DIRTY_SIMPLE_DESCRIPTOR_SET = 1,
    DIRTY_SIMPLE_PIPELINE = 2,
  };
  static constexpr uint32_t MAX_VERTEX_STREAMS = 4;

  struct SimpleBindState
  {
    uint64_t dirty = 0;
    // Of the bound set.
    uint32_t dynamicOffsets[8] = {};
    uint32_t offsetCount = 0;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
  };

  struct IndexBufferState
  {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkIndexType type = VK_INDEX_TYPE_UINT16;
  };
  struct GraphicsState
  {
    IndexBufferState indexBufferState;
  };

  VkCommandBuffer cmd = VK_NULL_HANDLE;
  uint64_t graphicsDirty = 0;
  // What the graphics dirty mask guards: the values the command buffer holds.
  DescriptorSetSlot graphicsSets[3]; // vertex, fragment, geometry
  VkPipeline graphicsPipeline = VK_NULL_HANDLE;
  float depthBias[3] = {};    // constant factor, clamp, slope factor
  float depthBounds[2] = {};  // minimum, maximum
  float blendConstants[4] = {};
  VkRect2D scissor = {};
  VkViewport viewport = {};
  uint32_t stencilWriteMask = 0, stencilCompareMask = 0, stencilReference = 0;
  GraphicsState graphicsState;
  VkBuffer vertexBuffers[MAX_VERTEX_STREAMS] = {};
  VkDeviceSize vertexBufferOffsets[MAX_VERTEX_STREAMS] = {};
  uint32_t vertexBufferCount = 0;
  // The dynamic state groups (GraphicsPipelineDynamicStateMask) of the bound pipeline: binding one
  // without a group leaves that state undefined for the next pipeline that has it.
  uint8_t graphicsDynamicMask = 0;
  // Layout of the bound graphics pipeline, and whether it has the geometry stage's set.
  VkPipelineLayout graphicsPipelineLayout = VK_NULL_HANDLE;
  bool graphicsGeometrySetInUse = false;
  bool inRenderPass = false;
  SimpleBindState compute, raytrace;

  VkCommandBuffer get() const { return cmd; }

  // Records the graphics state whose dirty bits are set, in a fixed order, and clears the bits (a set 2
  // bit waits while the bound layout has no geometry set). Passes are begun and ended by the pass
  // execution itself, so the render pass bit is only cleared here.
  void flushGraphics(VulkanDevice &device);

  // A new command buffer starts without any binding: everything bound must be recorded into it again.
  void markBindingsForNewCommandBuffer()
  {
    compute.dirty = DIRTY_SIMPLE_DESCRIPTOR_SET | DIRTY_SIMPLE_PIPELINE;
    raytrace.dirty = DIRTY_SIMPLE_DESCRIPTOR_SET | DIRTY_SIMPLE_PIPELINE;
    uint64_t mask = (1ull << GRAPHICS_DIRTY_BIT_COUNT) - 1;
    if (graphicsState.indexBufferState.buffer == VK_NULL_HANDLE)
      mask &= ~(1ull << DIRTY_INDEX_BUFFER);
    for (uint32_t i = 0; i < 3; ++i)
      if (graphicsSets[i].set == VK_NULL_HANDLE)
        mask &= ~(1ull << (DIRTY_DESCRIPTOR_SET_0 + i));
    graphicsDirty |= mask;
  }

  // The frame start forgets the vertex and index buffers and any pass.
  void resetForFrame()
  {
    for (uint32_t i = 0; i < MAX_VERTEX_STREAMS; ++i)
    {
      vertexBuffers[i] = VK_NULL_HANDLE;
      vertexBufferOffsets[i] = 0;
    }
    vertexBufferCount = 0;
    graphicsState.indexBufferState = {};
    graphicsDirty &= ~(1ull << DIRTY_INDEX_BUFFER);
    inRenderPass = false;
  }
};
} // namespace drv3d_vulkan
