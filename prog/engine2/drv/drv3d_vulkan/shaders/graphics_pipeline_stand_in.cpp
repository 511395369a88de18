// Registration and teardown of the graphics pipeline stand-in.
#include "graphics_pipeline_stand_in.h"

namespace drv3d_vulkan
{
// Registers a program's record and takes it apart again. Registration derives the layout from the
// stage headers and puts a record in the program's slot; teardown first drops the uses the
// record's variants hold, then the record itself is deleted by a separate call.
const ShaderDebugInfo GraphicsPipeline::emptyDebugInfo;

void PipelineManager::addGraphics(VulkanDevice &device, ProgramID program, const ShaderModule &vs_module,
  const ShaderModuleHeader &vs_header, const ShaderModule &fs_module, const ShaderModuleHeader &fs_header,
  const ShaderModule *gs_module, const ShaderModuleHeader *gs_header)
{
  PipelineManagerStorage<VariatedGraphicsPipeline> &s = storage<VariatedGraphicsPipeline>();
  VK_CHECK_COND_RETURN(s.checkID(program), "ProgramType::checkID(program)");
  GraphicsPipelineShaderSet set;
  set.stages[0] = &vs_header;
  set.stages[1] = &fs_header;
  // A geometry header counts only together with its module, so the layout and the record agree on
  // whether that stage exists.
  set.stages[2] = gs_module ? gs_header : nullptr;
  GraphicsPipelineLayout *layout = s.getLayout(device, set);
  VariatedGraphicsPipeline *&slot = s.prepareSlot(program);
  // An occupied slot keeps its first record; the modules passed now are ignored.
  if (slot)
    return;
  const ShaderModule *modules[3] = {&vs_module, &fs_module, set.stages[2] ? gs_module : nullptr};
  slot = new VariatedGraphicsPipeline(program, *layout, modules);
}

void destroy_pipeline_objects(VulkanDevice &device, VariatedGraphicsPipeline &pipeline)
{
  // Each entry holds one use of its pipeline, so the last entry to let go destroys it.
  for (VariatedGraphicsPipeline::Variant &v : pipeline.variants)
    if (--v.pipeline->useCount == 0)
    {
      if (v.pipeline->handle)
        device.vkDestroyPipeline(device.device, v.pipeline->handle, nullptr);
      v.pipeline->handle = VK_NULL_HANDLE;
      delete v.pipeline;
    }
  pipeline.variants.clear();
}

void free_pipeline(VariatedGraphicsPipeline *pipeline) { delete pipeline; }
} // namespace drv3d_vulkan
