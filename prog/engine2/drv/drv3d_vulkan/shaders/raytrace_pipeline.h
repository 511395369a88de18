#pragma once
// The pipeline of one ray-tracing program (VK_NV_ray_tracing), compiled when the program's registration
// is replayed, with the copy of its shader group handles into host memory.
#include "pipeline_manager.h"
#include "stateful_command_buffer.h"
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

  // A program's group as Vulkan takes it; hit shader indices at or past shader_count become unused.
  static VkRayTracingShaderGroupCreateInfoNV translateGroup(const RaytraceShaderGroup &group, uint32_t shader_count);

  RaytracePipeline(VulkanDevice &device, ProgramID program, VkPipelineCache cache, RaytracePipelineLayout &layout,
    const CreationInfo &info);
  RaytracePipeline(const RaytracePipeline &) = delete;
  RaytracePipeline &operator=(const RaytracePipeline &) = delete;

  // Makes it the bound ray-tracing pipeline of the command buffer; marks the pipeline dirty when it changes.
  void bind(StatefulCommandBuffer &cmd) const;
  void copyRaytraceShaderGroupHandlesToMemory(VulkanDevice &device, uint32_t first_group, uint32_t group_count, uint32_t size,
    void *ptr);

  ProgramID program;
  RaytracePipelineLayout *layout;
  VkPipeline handle = VK_NULL_HANDLE;
  // One per shader, in shader order.
  std::vector<ShaderDebugInfo> debugInfos;
};
} // namespace drv3d_vulkan
