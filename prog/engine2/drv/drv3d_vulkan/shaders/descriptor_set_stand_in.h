#pragma once
// Stand-in for the descriptor set of one pipeline stage until the binding state arrives
// (descriptor_set.h replaces this file): only what pipeline layouts need of it, the set layout made from
// the stage's shader header and the release of its Vulkan objects. It hands out no sets.
#include "pipeline_manager_services.h"
#include "shaders/shader_binary.h"
#include "vulkan_device_core.h"
#include <stdint.h>

namespace drv3d_vulkan
{
class DescriptorSet
{
public:
  // Copies hash and header and creates the set layout: binding i of type descriptorTypes[i] for every
  // i below registerCount, one descriptor each, visible to the given stages.
  void init(VulkanDevice &device, const spirv::HashValue &hash, const spirv::ShaderHeader &header, VkShaderStageFlags stages);
  // The update template; the stand-in writes no sets and so makes none.
  void initUpdateTemplate(VulkanDevice &, VkPipelineBindPoint, VkPipelineLayout, uint32_t) {}
  // Destroys the pools, the set layout and the update template.
  void shutdown(VulkanDevice &device);
  // The frame start's set store hooks; without sets there is nothing to drop.
  void dropSetsReferring(DescriptorHandleKind, uint64_t) {}
  void resetSetStore() {}

  VkDescriptorUpdateTemplate updateTemplate = VK_NULL_HANDLE;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  spirv::ShaderHeader header{};
  spirv::HashValue hash;
};
} // namespace drv3d_vulkan
