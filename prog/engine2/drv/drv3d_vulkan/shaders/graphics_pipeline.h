#pragma once
// Graphics pipelines: the pipeline layout a graphics program shares with every program of equal stage
// headers, the key of one compiled variant, and the compiled variant itself.
#include "graphics_pipeline_stand_in.h"
#include "input_layout.h"
#include "program_id.h"
#include "render_state_system.h"
#include "shader_binary.h"
#include "../render_pass.h"
#include "../stateful_command_buffer.h"
#include "../vulkan_device_core.h"

#include <stdint.h>

namespace drv3d_vulkan
{
// Stage slots: 0 vertex, 1 fragment, 2 geometry; the slot is also the descriptor set number.
struct GraphicsPipelineShaderConfig
{
  static constexpr uint32_t count = 3;
  static constexpr VkShaderStageFlagBits stages[count] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
    VK_SHADER_STAGE_GEOMETRY_BIT};
  static constexpr uint32_t registerIndexes[count] = {0, 1, 2};
};

struct GraphicsPipelineLayout
{
  DescriptorSet sets[GraphicsPipelineShaderConfig::count];
  VkPipelineLayout handle = VK_NULL_HANDLE;
  uint32_t stageCount = 0;

  bool hasGeometry() const { return stageCount == 3; }
  const spirv::ShaderHeader &vertexHeader() const { return sets[0].getHeader(); }
  const spirv::ShaderHeader &fragmentHeader() const { return sets[1].getHeader(); }
  // Same stage count, and each stage's hash and then its whole header equal.
  bool matches(const ShaderModuleHeader *const *headers, uint32_t stage_count) const;
};

struct GraphicsPipelineVariantDescription;

// Which dynamic states the flush sets for a variant: bit 0 depth bias, 1 depth bounds, 2 stencil masks
// and reference, 3 blend constants.
struct GraphicsPipelineDynamicStateMask
{
  enum : uint8_t
  {
    DEPTH_BIAS = 1,
    DEPTH_BOUNDS = 2,
    STENCIL = 4,
    BLEND_CONSTANTS = 8,
  };
  uint8_t mask = 0;

  void from(const RenderStateSystem::Backend &backend, const GraphicsPipelineVariantDescription &desc);
  bool has(uint8_t bits) const { return (mask & bits) != 0; }
};

// The key of one variant. The dynamic index rides along for the flush but takes no part in the
// variant's identity.
struct GraphicsPipelineVariantDescription
{
  struct State
  {
    DriverRenderState renderState;
    uint32_t strides[InputLayout::MAX_STREAMS] = {};
    int32_t inputLayout = -1; // InputLayoutID, -1 for none
    uint8_t polygonLine = 0;  // the VkPolygonMode: 0 fill, 1 line
  };
  State state;
  RenderPassClass::Identifier renderPass;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

  // 64-bit FNV-1a over the key's bytes.
  uint64_t getHash() const;
  // Used only to tell a hash collision from a match.
  bool operator==(const GraphicsPipelineVariantDescription &o) const;
  uint8_t passAndTopologyByte() const { return (uint8_t)(renderPass.hasDepth | (state.polygonLine << 1) | (topology << 2)); }
};

class GraphicsPipeline
{
public:
  struct CreationInfo
  {
    RenderPassManager &passManager;
    const RenderStateSystem::Backend &renderStates;
    const GraphicsPipelineVariantDescription &desc;
    GraphicsPipelineDynamicStateMask dynamicStateMask;
    const ShaderModule *const *modules; // vertex, fragment, geometry (null without one)
  };

  // Compiles the variant; a Vulkan failure is fatal after the command stream dump.
  GraphicsPipeline(VulkanDevice &device, ProgramID program, VkPipelineCache cache, GraphicsPipelineLayout *layout,
    const CreationInfo &info);
  GraphicsPipeline(const GraphicsPipeline &) = delete;
  GraphicsPipeline &operator=(const GraphicsPipeline &) = delete;

  void bind(StatefulCommandBuffer &cmd) const;
  VkPipeline getHandle() const { return handle; }

  uint32_t program;
  GraphicsPipelineLayout *layout;
  VkPipeline handle = VK_NULL_HANDLE;
  uint32_t useCount = 1;
  GraphicsPipelineDynamicStateMask dynamicStateMask;

  // What a program without a geometry stage gets as that stage's debug texts.
  static const ShaderDebugInfo emptyDebugInfo;
};

} // namespace drv3d_vulkan
