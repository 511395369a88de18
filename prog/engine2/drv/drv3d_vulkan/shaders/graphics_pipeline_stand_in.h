#pragma once
// Stand-in for the graphics pipelines until their creation and variants arrive (graphics_pipeline.h and
// graphics_pipeline_variants.h replace this file): a program's record with its layout, modules and
// debug texts, compiling no variant.
#include "pipeline_manager.h"
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
class GraphicsPipeline
{
public:
  // What a program without geometry stage gets as the geometry stage's debug texts.
  static const ShaderDebugInfo emptyDebugInfo;

  VkPipeline handle = VK_NULL_HANDLE;
  uint32_t useCount = 1;
};

class VariatedGraphicsPipeline
{
public:
  VariatedGraphicsPipeline(ProgramID program, GraphicsPipelineLayout &layout, const ShaderModule *const modules[3]) :
    program(program), layout(&layout), shaderModules{modules[0], modules[1], modules[2]}
  {}

  ProgramID program;
  GraphicsPipelineLayout *layout;
  // vertex, fragment, geometry
  ShaderDebugInfo debugInfo[3];
  const ShaderModule *shaderModules[3];
  struct Variant
  {
    uint64_t hash;
    GraphicsPipeline *pipeline;
  };
  std::vector<Variant> variants;
};
} // namespace drv3d_vulkan
