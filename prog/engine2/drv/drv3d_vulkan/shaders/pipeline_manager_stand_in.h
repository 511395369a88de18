#pragma once
// Stand-in for the pipeline manager: only its graphics storage, the variation storage and what adds,
// and finally destroys, graphics pipelines. Goes once the real manager is here.
#include "graphics_pipeline_variants.h"

namespace drv3d_vulkan
{
class PipelineManager
{
public:
  PipelineManager() = default;
  PipelineManager(const PipelineManager &) = delete;
  PipelineManager &operator=(const PipelineManager &) = delete;

  template <class T>
  PipelineManagerStorage<T> &storage()
  {
    return graphicsStorage;
  }

  void addGraphics(VulkanDevice &device, ProgramID program, const ShaderModule &vertex_shader,
    const ShaderModuleHeader &vertex_header, const ShaderModule &fragment_shader, const ShaderModuleHeader &fragment_header,
    const ShaderModule *geometry_shader, const ShaderModuleHeader *geometry_header);

  void unloadAll(VulkanDevice &device)
  {
    for (VariatedGraphicsPipeline *p : graphicsStorage.pipelines)
      if (p)
      {
        p->releaseVariants(device);
        delete p;
      }
    graphicsStorage.pipelines.clear_and_shrink();
    for (GraphicsPipelineLayout *l : graphicsStorage.layouts)
    {
      device.vkDestroyPipelineLayout(device.device, l->handle, nullptr);
      for (uint32_t i = 0; i < l->stageCount; ++i)
        l->sets[i].release(device);
      delete l;
    }
    graphicsStorage.layouts.clear_and_shrink();
  }

  GraphicsPipelineVariationStorage graphicsVariationStorage;

private:
  PipelineManagerStorage<VariatedGraphicsPipeline> graphicsStorage;
};
} // namespace drv3d_vulkan
