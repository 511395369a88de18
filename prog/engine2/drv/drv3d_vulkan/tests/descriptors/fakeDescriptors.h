/*
 * Answers the descriptor calls of a VulkanDevice from maps in one global object. Creation calls
 * register a handle, allocation ties each set to its layout, and both update paths end in
 * store_descriptor, which follows set to layout to binding before it records a value. Tests steer
 * it by setting result codes or the frame number and then read its counters and maps; wrong use
 * shows up as a GoogleTest failure. install_descriptor_fake has to run first, and settings such as
 * inFlight come after it because it resets everything.
 */
#pragma once
// A function table without a driver for descriptor set layouts, pools, sets and update templates. It
// hands out fake handles from the shared call log, checks every write against the layout of its set and
// keeps what each binding of each set holds, decoded by descriptor type as a driver reads it, so the
// template path and the write path can be compared binding by binding.
#include "../execution/callLog.h"
#include "descriptor_set.h"
#include "pipeline_state.h"

#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace descriptor_test
{
using namespace drv3d_vulkan;
using exec_test::call_log;

// Plain state, reset by assigning a new object. The live objects are in the maps, while the
// counters keep growing when objects are destroyed.
struct DescriptorFake
{
  // The index into the vector is the binding number; creation checks that the bindings arrive in
  // that order.
  std::map<VkDescriptorSetLayout, std::vector<VkDescriptorSetLayoutBinding>> layouts;
  std::map<VkDescriptorPool, uint32_t> pools; // max sets
  std::map<VkDescriptorSet, VkDescriptorSetLayout> sets;
  // What was last written, by set and binding. A binding that was never written has no entry.
  std::map<VkDescriptorSet, std::map<uint32_t, VkAnyDescriptorInfo>> contents;
  std::map<VkDescriptorUpdateTemplate, std::vector<VkDescriptorUpdateTemplateEntry>> templates;
  uint32_t layoutsCreated = 0, layoutsDestroyed = 0, poolsCreated = 0, poolsDestroyed = 0, allocateCalls = 0;
  // Counts single sets, where allocateCalls counts calls: a pool of 256 sets allocated at once
  // adds 256 here and 1 there.
  uint32_t setsAllocated = 0, writeCalls = 0, templateCalls = 0, templatesCreated = 0, templatesDestroyed = 0;
  // Anything but VK_SUCCESS makes the matching call return at once, with nothing registered or
  // counted, until the value is changed back or the fake is installed again.
  VkResult templateResult = VK_SUCCESS, layoutResult = VK_SUCCESS, poolResult = VK_SUCCESS, allocateResult = VK_SUCCESS;

  // With inFlight on, a set handed out in frame f counts as read by the GPU until frame f + 2 begins
  // (two frame slots), and writing it before then is a failure.
  bool inFlight = false;
  // Advanced by the test, not by the fake.
  uint32_t frame = 0;
  // Filled only through used(); a set without an entry may be written at any time.
  std::map<VkDescriptorSet, uint32_t> lastUse;

  // Counts update calls of either path, not bindings: writing five bindings in one call adds 1.
  uint32_t updates() const { return writeCalls + templateCalls; }
  void used(VkDescriptorSet set) { lastUse[set] = frame; }
};
// An inline variable, so every source file that includes this header shares one object.
inline DescriptorFake descriptor_fake;

inline bool is_image_type(VkDescriptorType t)
{
  return t == VK_DESCRIPTOR_TYPE_SAMPLER || t == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER ||
         t == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE || t == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
}
inline bool is_texel_type(VkDescriptorType t)
{
  return t == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER || t == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
}

// Only the members the type gives meaning to, the rest zero.
inline void store_descriptor(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, const VkDescriptorImageInfo *image,
  const VkDescriptorBufferInfo *buffer, const VkBufferView *view, const VkAccelerationStructureNV *as)
{
  // The pointer arguments are alternatives: the type decides which one is read, and the others may
  // be null or point at data of another kind.
  auto s = descriptor_fake.sets.find(set);
  if (s == descriptor_fake.sets.end())
  {
    ADD_FAILURE() << "write to a set that was never allocated";
    return;
  }
  const std::vector<VkDescriptorSetLayoutBinding> &layout = descriptor_fake.layouts[s->second];
  // The type has to match too, since it decides how the data is decoded below.
  if (binding >= layout.size() || layout[binding].descriptorType != type)
  {
    ADD_FAILURE() << "binding " << binding << " of type " << type << " is not in the set's layout";
    return;
  }
  if (descriptor_fake.inFlight)
  {
    auto use = descriptor_fake.lastUse.find(set);
    // A set used in frame 5 may not be written in frame 5 or 6 (differences 0 and 1) but may be in
    // frame 7. The failure is reported and the write is still recorded.
    if (use != descriptor_fake.lastUse.end() && descriptor_fake.frame - use->second < 2)
      ADD_FAILURE() << "set used in frame " << use->second << " rewritten in frame " << descriptor_fake.frame;
  }
  // Zeroed first, so entries can be compared with memcmp, padding and unused members included.
  VkAnyDescriptorInfo d = VkAnyDescriptorInfo::zero();
  if (is_image_type(type))
  {
    d.image.sampler = image->sampler;
    d.image.imageView = image->imageView;
    d.image.imageLayout = image->imageLayout;
  }
  else if (is_texel_type(type))
    d.bufferView = *view;
  else if (type == VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_NV)
    d.accelerationStructure = *as;
  else
  {
    // The remaining types are uniform and storage buffers, dynamic ones included; a dynamic offset
    // comes with the bind and is not stored here.
    d.buffer.buffer = buffer->buffer;
    d.buffer.offset = buffer->offset;
    d.buffer.range = buffer->range;
  }
  descriptor_fake.contents[set][binding] = d;
}

inline VKAPI_ATTR VkResult VKAPI_CALL fakeCreateDescriptorSetLayout(VkDevice, const VkDescriptorSetLayoutCreateInfo *ci,
  const VkAllocationCallbacks *, VkDescriptorSetLayout *out)
{
  if (descriptor_fake.layoutResult != VK_SUCCESS)
    return descriptor_fake.layoutResult;
  *out = call_log.fake<VkDescriptorSetLayout>();
  // Copied, because the arrays in the create info belong to the caller and need not outlive the
  // call.
  descriptor_fake.layouts[*out].assign(ci->pBindings, ci->pBindings + ci->bindingCount);
  for (uint32_t i = 0; i < ci->bindingCount; ++i)
    EXPECT_EQ(ci->pBindings[i].binding, i);
  ++descriptor_fake.layoutsCreated;
  return VK_SUCCESS;
}
inline VKAPI_ATTR void VKAPI_CALL fakeDestroyDescriptorSetLayout(VkDevice, VkDescriptorSetLayout l, const VkAllocationCallbacks *)
{
  // Erasing nothing means an unknown handle or a second destroy, and fails the test.
  EXPECT_EQ(descriptor_fake.layouts.erase(l), 1u);
  ++descriptor_fake.layoutsDestroyed;
}
inline VKAPI_ATTR VkResult VKAPI_CALL fakeCreateDescriptorPool(VkDevice, const VkDescriptorPoolCreateInfo *ci,
  const VkAllocationCallbacks *, VkDescriptorPool *out)
{
  if (descriptor_fake.poolResult != VK_SUCCESS)
    return descriptor_fake.poolResult;
  *out = call_log.fake<VkDescriptorPool>();
  descriptor_fake.pools[*out] = ci->maxSets;
  ++descriptor_fake.poolsCreated;
  // Builds a line such as "vkCreateDescriptorPool maxSets=256 1x512", with the descriptor type as
  // its number, so a test can compare the pool sizes as text.
  std::string line = "vkCreateDescriptorPool maxSets=" + std::to_string(ci->maxSets);
  for (uint32_t i = 0; i < ci->poolSizeCount; ++i)
    line += " " + std::to_string(ci->pPoolSizes[i].type) + "x" + std::to_string(ci->pPoolSizes[i].descriptorCount);
  call_log.add(line);
  return VK_SUCCESS;
}
inline VKAPI_ATTR void VKAPI_CALL fakeDestroyDescriptorPool(VkDevice, VkDescriptorPool p, const VkAllocationCallbacks *)
{
  EXPECT_EQ(descriptor_fake.pools.erase(p), 1u);
  ++descriptor_fake.poolsDestroyed;
}
inline VKAPI_ATTR VkResult VKAPI_CALL fakeAllocateDescriptorSets(VkDevice, const VkDescriptorSetAllocateInfo *ai, VkDescriptorSet *out)
{
  if (descriptor_fake.allocateResult != VK_SUCCESS)
    return descriptor_fake.allocateResult;
  EXPECT_EQ(descriptor_fake.pools.count(ai->descriptorPool), 1u);
  // Compared per call, as a pool's sets are expected to be allocated together.
  EXPECT_LE(ai->descriptorSetCount, descriptor_fake.pools[ai->descriptorPool]);
  for (uint32_t i = 0; i < ai->descriptorSetCount; ++i)
  {
    out[i] = call_log.fake<VkDescriptorSet>();
    // Remembered per set, so that later writes can be checked without the caller naming the
    // layout.
    descriptor_fake.sets[out[i]] = ai->pSetLayouts[i];
  }
  ++descriptor_fake.allocateCalls;
  descriptor_fake.setsAllocated += ai->descriptorSetCount;
  return VK_SUCCESS;
}
inline VKAPI_ATTR void VKAPI_CALL fakeUpdateDescriptorSets(VkDevice, uint32_t n, const VkWriteDescriptorSet *w, uint32_t copies,
  const VkCopyDescriptorSet *)
{
  EXPECT_EQ(copies, 0u);
  ++descriptor_fake.writeCalls;
  for (uint32_t i = 0; i < n; ++i)
  {
    // One descriptor per write, starting at element 0, is what lets store_descriptor work without
    // array indices.
    EXPECT_EQ(w[i].descriptorCount, 1u);
    EXPECT_EQ(w[i].dstArrayElement, 0u);
    const VkAccelerationStructureNV *as = nullptr;
    if (w[i].descriptorType == VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_NV)
    {
      // Acceleration structures have no pointer of their own in VkWriteDescriptorSet; they come in
      // a structure chained through pNext, expected to be first in the chain.
      auto *ext = static_cast<const VkWriteDescriptorSetAccelerationStructureNV *>(w[i].pNext);
      EXPECT_TRUE(ext && ext->sType == VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_NV);
      // The failure above does not stop the function, so a write without the structure is skipped
      // before it is dereferenced.
      if (!ext)
        continue;
      EXPECT_EQ(ext->accelerationStructureCount, 1u);
      as = ext->pAccelerationStructures;
    }
    store_descriptor(w[i].dstSet, w[i].dstBinding, w[i].descriptorType, w[i].pImageInfo, w[i].pBufferInfo, w[i].pTexelBufferView, as);
  }
}
inline VKAPI_ATTR VkResult VKAPI_CALL fakeCreateDescriptorUpdateTemplate(VkDevice, const VkDescriptorUpdateTemplateCreateInfo *ci,
  const VkAllocationCallbacks *, VkDescriptorUpdateTemplate *out)
{
  if (descriptor_fake.templateResult != VK_SUCCESS)
    return descriptor_fake.templateResult;
  EXPECT_EQ(ci->templateType, VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_DESCRIPTOR_SET);
  // The layout has to be alive when the template is made, so layouts are created before templates.
  EXPECT_EQ(descriptor_fake.layouts.count(ci->descriptorSetLayout), 1u);
  *out = call_log.fake<VkDescriptorUpdateTemplate>();
  descriptor_fake.templates[*out].assign(ci->pDescriptorUpdateEntries, ci->pDescriptorUpdateEntries + ci->descriptorUpdateEntryCount);
  ++descriptor_fake.templatesCreated;
  return VK_SUCCESS;
}
inline VKAPI_ATTR void VKAPI_CALL fakeDestroyDescriptorUpdateTemplate(VkDevice, VkDescriptorUpdateTemplate t,
  const VkAllocationCallbacks *)
{
  EXPECT_EQ(descriptor_fake.templates.erase(t), 1u);
  ++descriptor_fake.templatesDestroyed;
}
inline VKAPI_ATTR void VKAPI_CALL fakeUpdateDescriptorSetWithTemplate(VkDevice, VkDescriptorSet set, VkDescriptorUpdateTemplate t,
  const void *data)
{
  // Counted before the lookup, so an update with an unknown template still shows in the count.
  ++descriptor_fake.templateCalls;
  auto it = descriptor_fake.templates.find(t);
  if (it == descriptor_fake.templates.end())
  {
    ADD_FAILURE() << "update with an unknown template";
    return;
  }
  const uint8_t *base = static_cast<const uint8_t *>(data);
  for (const VkDescriptorUpdateTemplateEntry &e : it->second)
  {
    const uint8_t *p = base + e.offset;
    // The same address is passed as each of the four kinds, and store_descriptor reads just the
    // one that fits the entry's type.
    store_descriptor(set, e.dstBinding, e.descriptorType, reinterpret_cast<const VkDescriptorImageInfo *>(p),
      reinterpret_cast<const VkDescriptorBufferInfo *>(p), reinterpret_cast<const VkBufferView *>(p),
      reinterpret_cast<const VkAccelerationStructureNV *>(p));
  }
}

// A device function table that answers the descriptor entry points above; with_templates turns on the
// update template extension.
inline void install_descriptor_fake(VulkanDevice &vk, bool with_templates)
{
  // Drops the state of an earlier test or case. The call log is not cleared here, so tests empty
  // its lines themselves before comparing them.
  descriptor_fake = DescriptorFake();
  vk.device = call_log.fake<VkDevice>();
  vk.vkCreateDescriptorSetLayout = &fakeCreateDescriptorSetLayout;
  vk.vkDestroyDescriptorSetLayout = &fakeDestroyDescriptorSetLayout;
  vk.vkCreateDescriptorPool = &fakeCreateDescriptorPool;
  vk.vkDestroyDescriptorPool = &fakeDestroyDescriptorPool;
  vk.vkAllocateDescriptorSets = &fakeAllocateDescriptorSets;
  vk.vkUpdateDescriptorSets = &fakeUpdateDescriptorSets;
  vk.vkCreateDescriptorUpdateTemplateKHR = &fakeCreateDescriptorUpdateTemplate;
  vk.vkDestroyDescriptorUpdateTemplateKHR = &fakeDestroyDescriptorUpdateTemplate;
  vk.vkUpdateDescriptorSetWithTemplateKHR = &fakeUpdateDescriptorSetWithTemplate;
  // Changes this one bit and leaves the others as they are.
  if (with_templates)
    vk.extensionBits |= VulkanDevice::extensionBit<DescriptorUpdateTemplateKHR>();
  else
    vk.extensionBits &= ~VulkanDevice::extensionBit<DescriptorUpdateTemplateKHR>();
}

// A header from the text form of "@SPV" binaries, e.g. "u:0:b0:ubuf u:1:t2:tex2d".
inline spirv::ShaderHeader header_of(const char *script)
{
  spirv::ShaderHeader h;
  uint32_t spirvSize = 0;
  // A script that does not parse fails the test but does not end it; the header is returned either
  // way.
  EXPECT_TRUE(spirv::parse_spirv_header_definition_script(script, strlen(script), h, spirvSize)) << script;
  return h;
}
} // namespace descriptor_test
