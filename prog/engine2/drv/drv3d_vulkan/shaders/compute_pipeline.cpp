// Compute pipelines: the work group size specialisation, the compile with its logged time, and binding.
#include "compute_pipeline.h"
#include "vulkan_check.h"
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>

namespace drv3d_vulkan
{
namespace
{
// A failed call ends the program after the dump; true when the fatal handler let it go on.
bool compute_exit_on_fail(VkResult r, const char *call_text, int line)
{
  // Any non-negative result counts as success.
  if (vulkan_check_result(r, call_text, __FILE__, line) >= 0)
    return false;
  // The dump comes first because the fatal call may not return.
  debugCommandStream();
  vesta_fatal_typed(__FILE__, line, true, "%s failed", call_text);
  return true;
}
} // namespace

ComputePipeline::Specialization::Specialization(const ComputePipelineSpecializationInfo &info)
{
  // Zero dimensions are skipped and the rest packed without gaps. For 8, 0, 4 the entries are id 1
  // at offset 0 with value 8 and id 3 at offset 4 with value 4; y keeps the default in the shader.
  const uint32_t dims[3] = {info.x, info.y, info.z};
  for (uint32_t d = 0; d < 3; ++d)
  {
    if (!dims[d])
      continue;
    entries[count].constantID = spirvWorkGroupSizeDimConstantIds[d];
    entries[count].offset = 4 * count;
    entries[count].size = 4;
    data[count] = dims[d];
    ++count;
  }
}

const VkSpecializationInfo *ComputePipeline::Specialization::get(VkSpecializationInfo &out) const
{
  if (!count)
    return nullptr;
  // The result points into this object, which must therefore outlive the create call that uses it.
  out.mapEntryCount = count;
  out.pMapEntries = entries;
  out.dataSize = 4 * count;
  out.pData = data;
  return &out;
}

ComputePipeline::ComputePipeline(VulkanDevice &device, ProgramID program, VkPipelineCache cache, ComputePipelineLayout &layout,
  const CreationInfo &info) :
  program(program), layout(&layout)
{
  VkShaderModuleCreateInfo smci = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // Vulkan wants bytes while the blob counts 32-bit words: 100 words give 400.
  smci.codeSize = (size_t)info.blob->blob.size() * sizeof(uint32_t);
  smci.pCode = info.blob->blob.data();
  VkShaderModule shader = VK_NULL_HANDLE;
  // On failure the handle stays null from its member initialiser, and there is no module to
  // destroy.
  if (compute_exit_on_fail(device.vkCreateShaderModule(device.device, &smci, NULL, &shader),
        "device.vkCreateShaderModule(device.get(), &smci, NULL, ptr(shader))", __LINE__))
    return;

  const Specialization spec(*info.specialization);
  VkSpecializationInfo si = {};
  VkComputePipelineCreateInfo cpci = vk_struct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  cpci.flags = 0;
  cpci.stage = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  cpci.stage.module = shader;
  cpci.stage.pName = "main";
  cpci.stage.pSpecializationInfo = spec.get(si);
  cpci.layout = layout.handle;
  cpci.basePipelineHandle = VK_NULL_HANDLE;
  cpci.basePipelineIndex = -1;

  // Only the create call is timed; the clock is read again before the result is checked, so error
  // handling does not count.
  const int64_t start = ref_time_ticks();
  const VkResult r = device.vkCreateComputePipelines(device.device, cache, 1, &cpci, NULL, &handle);
  const int64_t took = ref_time_ticks() - start;
  if (!compute_exit_on_fail(r, "device.vkCreateComputePipelines(device.get(), cache, 1, &cpci, NULL, ptr(handle))", __LINE__))
    debug("vulkan: pipeline [compute:%u] compiled in %u us", (uint32_t)program.get(), (uint32_t)ref_time_delta_to_usec(took));
  else
    handle = VK_NULL_HANDLE;
  // Reached on success and failure alike; a finished pipeline no longer needs its module.
  device.vkDestroyShaderModule(device.device, shader, nullptr);
}

void ComputePipeline::bind(StatefulCommandBuffer &cmd) const
{
  const bool changed = cmd.compute.pipeline != handle;
  cmd.compute.pipeline = handle;
  // The layout is stored even when the pipeline is unchanged; only a new handle sets the dirty
  // bit.
  cmd.compute.layout = layout->handle;
  if (changed)
    cmd.compute.dirty |= StatefulCommandBuffer::DIRTY_SIMPLE_PIPELINE;
}

void destroy_pipeline_objects(VulkanDevice &device, ComputePipeline &pipeline)
{
  // The class has no destructor that releases the handle, so this has to run before free_pipeline.
  // Clearing the handle makes a second call do nothing.
  if (pipeline.getHandle())
    device.vkDestroyPipeline(device.device, pipeline.getHandle(), nullptr);
  pipeline.setHandle(VK_NULL_HANDLE);
}

void free_pipeline(ComputePipeline *pipeline) { delete pipeline; }
} // namespace drv3d_vulkan
