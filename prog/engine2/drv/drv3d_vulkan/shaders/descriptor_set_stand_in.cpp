// Set layouts of the descriptor set stand-in.
#include "descriptor_set_stand_in.h"
#include "vulkan_check.h"

namespace drv3d_vulkan
{
void DescriptorSet::init(VulkanDevice &device, const spirv::HashValue &h, const spirv::ShaderHeader &hdr, VkShaderStageFlags stages)
{
  hash = h;
  header = hdr;
  // Clamped to the size of the bindings array below, so a larger register count in the header
  // cannot write past it.
  const uint32_t count = header.registerCount < spirv::REGISTER_ENTRIES ? header.registerCount : spirv::REGISTER_ENTRIES;
  VkDescriptorSetLayoutBinding bindings[spirv::REGISTER_ENTRIES] = {};
  for (uint32_t i = 0; i < count; ++i)
  {
    bindings[i].binding = i;
    bindings[i].descriptorType = (VkDescriptorType)header.descriptorTypes[i];
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = stages;
  }
  VkDescriptorSetLayoutCreateInfo dslci = vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  dslci.bindingCount = count;
  dslci.pBindings = count ? bindings : nullptr;
  // Overwrites the layout member, so an object that already has a layout needs shutdown before
  // another init.
  VULKAN_EXIT_ON_FAIL(device.vkCreateDescriptorSetLayout(device.device, &dslci, NULL, &layout));
}

void DescriptorSet::shutdown(VulkanDevice &device)
{
  // The destroy entry point belongs to an extension and may be null, hence the second test. Both
  // handles are cleared afterwards, so calling shutdown again does nothing.
  if (updateTemplate && device.vkDestroyDescriptorUpdateTemplateKHR)
    device.vkDestroyDescriptorUpdateTemplateKHR(device.device, updateTemplate, nullptr);
  updateTemplate = VK_NULL_HANDLE;
  if (layout)
    device.vkDestroyDescriptorSetLayout(device.device, layout, nullptr);
  layout = VK_NULL_HANDLE;
}
} // namespace drv3d_vulkan
