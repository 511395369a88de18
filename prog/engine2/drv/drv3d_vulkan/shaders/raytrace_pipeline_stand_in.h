#pragma once
// Stand-in for the ray-tracing pipeline until it arrives (raytrace_pipeline.h replaces this file): it
// keeps its program, layout and debug texts but compiles nothing, so its handle stays null and it
// copies no shader group handles.
#include "pipeline_manager.h"
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
class RaytracePipeline
{
public:
  struct CreationInfo
  {
    uint32_t maxRecursionDepth;
    uint32_t shaderCount;
    const ShaderModuleUse *shaders;
    uint32_t groupCount;
    const RaytraceShaderGroup *groups;
    const ShaderModuleList *modules;
  };

  RaytracePipeline(VulkanDevice &, ProgramID program, VkPipelineCache, RaytracePipelineLayout &layout, const CreationInfo &info) :
    program(program), layout(&layout)
  {
    for (uint32_t i = 0; i < info.shaderCount; ++i)
      debugInfo.push_back(info.shaders[i].debugInfo);
  }
  void copyRaytraceShaderGroupHandlesToMemory(VulkanDevice &, uint32_t, uint32_t, uint32_t, void *) {}

  ProgramID program;
  RaytracePipelineLayout *layout;
  VkPipeline handle = VK_NULL_HANDLE;
  // One per shader.
  std::vector<ShaderDebugInfo> debugInfo;
};
} // namespace drv3d_vulkan
