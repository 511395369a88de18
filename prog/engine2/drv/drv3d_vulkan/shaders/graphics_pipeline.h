#pragma once
// One compiled graphics variant: every create-info of a graphics pipeline filled from the variant's
// key, the static render state, the input layout, the render pass class and the program's modules.
#include "graphics_pipeline_variants.h"
#include "pipeline_manager.h"
#include "../stateful_command_buffer.h"

#include <stdint.h>

namespace drv3d_vulkan
{
// The stage headers a graphics layout was built from.
inline const spirv::ShaderHeader &vertex_header_of(const GraphicsPipelineLayout &layout) { return layout.registers[0].getHeader(); }
inline const spirv::ShaderHeader &fragment_header_of(const GraphicsPipelineLayout &layout) { return layout.registers[1].getHeader(); }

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
