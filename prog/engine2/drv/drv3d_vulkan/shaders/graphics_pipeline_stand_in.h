#pragma once
// Stand-ins for what the graphics pipelines build on and that has not reached this room yet: the
// executing side's shader module record, a stage's descriptor set layout and the graphics storage of
// the pipeline manager. Each goes (replaced, not wrapped) once the
// real one is here; the graphics pipeline code uses only the names kept below.
#include "shader_binary.h"
#include "program_id.h"
#include "../vulkan_check.h"
#include "../vulkan_device_core.h"

#include <baseUtil/tab.h>
#include <memory/vestaMem.h>

#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
// One created shader module of the executing side's list.
struct ShaderModule
{
  VkShaderModule module = VK_NULL_HANDLE;
  spirv::HashValue hash;
  uint32_t size = 0;
  uint32_t id = 0;
};

// The descriptor set layout of one stage of a pipeline layout, with the stage's header.
class DescriptorSet
{
public:
  VkDescriptorSetLayout getLayout() const { return layout; }
  VkDescriptorUpdateTemplate getUpdateTemplate() const { return updateTemplate; }
  const spirv::ShaderHeader &getHeader() const { return header; }
  const spirv::HashValue &getHash() const { return hash; }

  void init(VulkanDevice &device, const spirv::HashValue &hash_value, const spirv::ShaderHeader &hdr, uint32_t stages)
  {
    hash = hash_value;
    header = hdr;
    VkDescriptorSetLayoutBinding bindings[spirv::REGISTER_ENTRIES] = {};
    for (uint32_t i = 0; i < header.registerCount && i < spirv::REGISTER_ENTRIES; ++i)
    {
      bindings[i].binding = i;
      bindings[i].descriptorType = (VkDescriptorType)header.descriptorTypes[i];
      bindings[i].descriptorCount = 1;
      bindings[i].stageFlags = stages;
    }
    VkDescriptorSetLayoutCreateInfo dslci = vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    dslci.bindingCount = header.registerCount < spirv::REGISTER_ENTRIES ? header.registerCount : spirv::REGISTER_ENTRIES;
    dslci.pBindings = bindings;
    if (vulkan_check_result(device.vkCreateDescriptorSetLayout(device.device, &dslci, nullptr, &layout),
          "device.vkCreateDescriptorSetLayout(device.get(), &dslci, NULL, ptr(layout))", __FILE__, __LINE__) < 0)
    {
      debugCommandStream();
      vesta_fatal_typed(__FILE__, __LINE__, true, "%s failed",
        "device.vkCreateDescriptorSetLayout(device.get(), &dslci, NULL, ptr(layout))");
    }
  }

  void initUpdateTemplate(VulkanDevice &device, VkPipelineBindPoint bind_point, VkPipelineLayout pipe_layout, uint32_t set)
  {
    if (!device.hasExtension<DescriptorUpdateTemplateKHR>() || !header.registerCount)
      return;
    VkDescriptorUpdateTemplateEntryKHR entries[spirv::REGISTER_ENTRIES] = {};
    for (uint32_t i = 0; i < header.registerCount && i < spirv::REGISTER_ENTRIES; ++i)
    {
      entries[i].dstBinding = i;
      entries[i].descriptorCount = 1;
      entries[i].descriptorType = (VkDescriptorType)header.descriptorTypes[i];
      entries[i].offset = i * sizeof(VkDescriptorImageInfo); // the largest member of a descriptor slot
    }
    VkDescriptorUpdateTemplateCreateInfoKHR dutci =
      vk_struct<VkDescriptorUpdateTemplateCreateInfoKHR>(VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO_KHR);
    dutci.descriptorUpdateEntryCount = header.registerCount < spirv::REGISTER_ENTRIES ? header.registerCount : spirv::REGISTER_ENTRIES;
    dutci.pDescriptorUpdateEntries = entries;
    dutci.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_DESCRIPTOR_SET;
    dutci.descriptorSetLayout = layout;
    dutci.pipelineBindPoint = bind_point;
    dutci.pipelineLayout = pipe_layout;
    dutci.set = set;
    if (vulkan_check_result(device.vkCreateDescriptorUpdateTemplateKHR(device.device, &dutci, nullptr, &updateTemplate),
          "device.vkCreateDescriptorUpdateTemplateKHR( device.get(), &dutci, nullptr, ptr(updateTemplate))", __FILE__, __LINE__) < 0)
      updateTemplate = VK_NULL_HANDLE;
  }

  void release(VulkanDevice &device)
  {
    if (updateTemplate)
      device.vkDestroyDescriptorUpdateTemplateKHR(device.device, updateTemplate, nullptr);
    if (layout)
      device.vkDestroyDescriptorSetLayout(device.device, layout, nullptr);
    updateTemplate = VK_NULL_HANDLE;
    layout = VK_NULL_HANDLE;
  }

private:
  VkDescriptorUpdateTemplateKHR updateTemplate = VK_NULL_HANDLE;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  spirv::ShaderHeader header{};
  spirv::HashValue hash;
};

// Layouts, live pipelines by program index and pipelines waiting for removal, of one pipeline type.
template <class T>
struct PipelineManagerStorage
{
  Tab<typename T::LayoutType *> layouts{midmem};
  Tab<T *> pipelines{midmem};
  Tab<T *> pendingRemovals{midmem};

  T *get(ProgramID program) const
  {
    uint32_t i = program_index(program);
    return i < (uint32_t)pipelines.size() ? pipelines[i] : nullptr;
  }
};
} // namespace drv3d_vulkan
