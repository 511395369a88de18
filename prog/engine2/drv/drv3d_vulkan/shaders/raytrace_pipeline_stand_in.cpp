// Teardown of the ray-tracing pipeline stand-in.
#include "raytrace_pipeline_stand_in.h"

namespace drv3d_vulkan
{
void destroy_pipeline_objects(VulkanDevice &device, RaytracePipeline &pipeline)
{
  if (pipeline.handle)
    device.vkDestroyPipeline(device.device, pipeline.handle, nullptr);
  pipeline.handle = VK_NULL_HANDLE;
}

void free_pipeline(RaytracePipeline *pipeline) { delete pipeline; }
} // namespace drv3d_vulkan
