// Ray-tracing pipelines: stages and groups from the program, the compile with its logged time, binding,
// and the shader group handles.
#include "raytrace_pipeline.h"
#include "vulkan_check.h"
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>

namespace drv3d_vulkan
{
namespace
{
// A failed call ends the program after the dump; true when the fatal handler let it go on.
bool raytrace_exit_on_fail(VkResult r, const char *call_text, int line)
{
  // VkResult error codes are negative, so zero and the positive status codes count as success
  // here.
  if (vulkan_check_result(r, call_text, __FILE__, line) >= 0)
    return false;
  debugCommandStream();
  vesta_fatal_typed(__FILE__, line, true, "%s failed", call_text);
  return true;
}

// Keeps an index that names one of the shaders: with 3 shaders, 2 stays 2, while 3 or 0xFFFFFFFF
// turns into the unused marker.
uint32_t if_valid(uint32_t index, uint32_t shader_count) { return index < shader_count ? index : VK_SHADER_UNUSED_NV; }
} // namespace

VkRayTracingShaderGroupCreateInfoNV RaytracePipeline::translateGroup(const RaytraceShaderGroup &group, uint32_t shader_count)
{
  VkRayTracingShaderGroupCreateInfoNV g = {};
  g.sType = VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_NV;
  g.pNext = nullptr;
  // Index 0 is a real stage, so the zeros left by the initialiser would name the first shader.
  // Each slot starts as unused and the group type decides which are filled.
  g.generalShader = VK_SHADER_UNUSED_NV;
  g.closestHitShader = VK_SHADER_UNUSED_NV;
  g.anyHitShader = VK_SHADER_UNUSED_NV;
  g.intersectionShader = VK_SHADER_UNUSED_NV;
  // A general group carries just its general shader. That index is passed on as given, so the
  // program must supply one below shader_count.
  if (group.type == 0)
  {
    g.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_NV;
    g.generalShader = group.generalShader;
    return g;
  }
  g.closestHitShader = if_valid(group.closestHitShader, shader_count);
  g.anyHitShader = if_valid(group.anyHitShader, shader_count);
  if (group.type == 1)
    g.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_NV;
  else
  {
    g.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_PROCEDURAL_HIT_GROUP_NV;
    g.intersectionShader = group.intersectionShader;
  }
  return g;
}

RaytracePipeline::RaytracePipeline(VulkanDevice &device, ProgramID program, VkPipelineCache cache, RaytracePipelineLayout &layout,
  const CreationInfo &info) :
  program(program), layout(&layout)
{
  std::vector<VkPipelineShaderStageCreateInfo> stages(info.shaderCount);
  for (uint32_t i = 0; i < info.shaderCount; ++i)
  {
    const ShaderModuleUse &use = info.shaders[i];
    // Module ids are resolved while the pipeline is built. Without a list, or with an id the list
    // does not find, the stage gets a null module.
    const ShaderModule *module = info.modules ? info.modules->find(use.blobId) : nullptr;
    VkPipelineShaderStageCreateInfo &s = stages[i];
    s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    s.pNext = nullptr;
    s.flags = 0;
    s.stage = (VkShaderStageFlagBits)use.header.stage;
    s.module = module ? module->module : VK_NULL_HANDLE;
    s.pName = "main";
    s.pSpecializationInfo = nullptr;
  }
  debugInfos.resize(info.shaderCount);
  for (uint32_t i = 0; i < info.shaderCount; ++i)
    debugInfos[i] = info.shaders[i].debugInfo;

  std::vector<VkRayTracingShaderGroupCreateInfoNV> groups(info.groupCount);
  for (uint32_t i = 0; i < info.groupCount; ++i)
    groups[i] = translateGroup(info.groups[i], info.shaderCount);

  VkRayTracingPipelineCreateInfoNV rpci = {};
  rpci.sType = VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_NV;
  rpci.pNext = nullptr;
  rpci.flags = 0;
  rpci.stageCount = info.shaderCount;
  // The create info only points into stages and groups, so both vectors must stay alive and
  // unresized until the create call returns.
  rpci.pStages = stages.data();
  rpci.groupCount = info.groupCount;
  rpci.pGroups = groups.data();
  rpci.maxRecursionDepth = info.maxRecursionDepth;
  rpci.layout = layout.handle;
  rpci.basePipelineHandle = VK_NULL_HANDLE;
  rpci.basePipelineIndex = 0;

  // The ticks enclose the create call alone, so the logged time leaves out the translation above
  // and the failure handling below.
  const int64_t start = ref_time_ticks();
  const VkResult r = device.vkCreateRayTracingPipelinesNV(device.device, cache, 1, &rpci, nullptr, &handle);
  const int64_t took = ref_time_ticks() - start;
  if (raytrace_exit_on_fail(r, "dev.vkCreateRayTracingPipelinesNV(dev.get(), cache, 1, &rpci, nullptr, ptr(handle))", __LINE__))
  {
    // Reached only when the fatal handler returns. With a null handle, destroy_pipeline_objects
    // has nothing to destroy.
    handle = VK_NULL_HANDLE;
    return;
  }
  debug("vulkan: pipeline [raytrace:%u] compiled in %u us", (uint32_t)program.get(), (uint32_t)ref_time_delta_to_usec(took));
}

void RaytracePipeline::bind(StatefulCommandBuffer &cmd) const
{
  // Compared before the handle is overwritten, otherwise a change would never be seen and the
  // dirty bit never set.
  const bool changed = cmd.raytrace.pipeline != handle;
  cmd.raytrace.pipeline = handle;
  cmd.raytrace.layout = layout->handle;
  if (changed)
    cmd.raytrace.dirty |= StatefulCommandBuffer::DIRTY_SIMPLE_PIPELINE;
}

void RaytracePipeline::copyRaytraceShaderGroupHandlesToMemory(VulkanDevice &device, uint32_t first_group, uint32_t group_count,
  uint32_t size, void *ptr)
{
  // The result is not handed back: after a failure that the fatal handler lets pass, the caller
  // gets no sign of it.
  raytrace_exit_on_fail(device.vkGetRayTracingShaderGroupHandlesNV(device.device, handle, first_group, group_count, size, ptr),
    "dev.vkGetRayTracingShaderGroupHandlesNV(dev.get(), handle, first_group, group_count, size, ptr)", __LINE__);
}

// Destroys the Vulkan object only. Nulling the handle makes a second call harmless.
void destroy_pipeline_objects(VulkanDevice &device, RaytracePipeline &pipeline)
{
  if (pipeline.handle)
    device.vkDestroyPipeline(device.device, pipeline.handle, nullptr);
  pipeline.handle = VK_NULL_HANDLE;
}

// The class has no destructor that destroys the handle, so destroy_pipeline_objects has to run
// first or the Vulkan pipeline leaks.
void free_pipeline(RaytracePipeline *pipeline) { delete pipeline; }
} // namespace drv3d_vulkan
