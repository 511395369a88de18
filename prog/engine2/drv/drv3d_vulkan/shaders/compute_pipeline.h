#pragma once
// The one pipeline of a compute program, compiled when the program is registered on the executing side.
#include "pipeline_manager.h"
#include "stateful_command_buffer.h"
#include <stdint.h>

namespace drv3d_vulkan
{
class ComputePipeline
{
public:
  // Specialisation constant ids of the work group size, x, y and z.
  static constexpr uint32_t spirvWorkGroupSizeDimConstantIds[3] = {1, 2, 3};

  struct CreationInfo
  {
    const ComputePipelineSpecializationInfo *specialization;
    const ShaderModuleBlob *blob;
  };

  // Builds the specialisation of the work group size from the non-zero dimensions, in x, y, z order.
  struct Specialization
  {
    VkSpecializationMapEntry entries[3] = {};
    uint32_t data[3] = {};
    uint32_t count = 0;
    explicit Specialization(const ComputePipelineSpecializationInfo &info);
    // Null when no dimension is specialised.
    const VkSpecializationInfo *get(VkSpecializationInfo &out) const;
  };

  // Compiles the pipeline; the temporary shader module lives only for the create call.
  ComputePipeline(VulkanDevice &device, ProgramID program, VkPipelineCache cache, ComputePipelineLayout &layout,
    const CreationInfo &info);
  ComputePipeline(const ComputePipeline &) = delete;
  ComputePipeline &operator=(const ComputePipeline &) = delete;

  // Makes it the bound compute pipeline of the command buffer; marks the pipeline dirty when it changes.
  void bind(StatefulCommandBuffer &cmd) const;

  ProgramID getProgram() const { return program; }
  ComputePipelineLayout *getLayout() const { return layout; }
  VkPipeline getHandle() const { return handle; }
  void setHandle(VkPipeline h) { handle = h; }
  ShaderDebugInfo &getDebugInfo() { return debugInfo; }

private:
  ProgramID program;
  ComputePipelineLayout *layout;
  VkPipeline handle = VK_NULL_HANDLE;
  ShaderDebugInfo debugInfo;
};
} // namespace drv3d_vulkan
