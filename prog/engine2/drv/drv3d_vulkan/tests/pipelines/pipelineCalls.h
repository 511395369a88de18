/*
 * Puts logging wrappers in front of ten Vulkan pipeline functions so that tests can compare the
 * calls as text. Installing saves the current pointers in one global table and writes the wrappers
 * into the device; removing puts them back and empties the table. A wrapper finds its real
 * function in that table, where null means that it must make up the answer itself. Create calls
 * get their result first and are logged afterwards, since the line names the new handle, while
 * destroy calls are logged before the handle dies. As the table is global, one device can be
 * wrapped at a time.
 */
#pragma once
// The pipeline entry points on the recording function table of the execution tests: each writes one line
// to the same call log (L0 pipeline layouts, D0 set layouts, K0 pipelines, M0 shader modules), then calls
// the real entry point when the table had one, or answers with fresh fake handles.
#include "execution/callLog.h"
#include <string>

namespace exec_test
{
struct PipelineRealTable
{
// This list drives the members, the saving and the restoring. A new entry also needs a wrapper and
// its own assignment in the install function; without that assignment it is saved and restored but
// its calls are not logged.
#define PIPELINE_TEST_WRAPPED(X)                                                                                \
  X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout) X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) \
  X(vkCreateComputePipelines) X(vkDestroyPipeline) X(vkCreateShaderModule) X(vkDestroyShaderModule)                  \
  X(vkCreateRayTracingPipelinesNV) X(vkGetRayTracingShaderGroupHandlesNV)
#define PIPELINE_TEST_MEMBER_(f) PFN_##f f = nullptr;
  PIPELINE_TEST_WRAPPED(PIPELINE_TEST_MEMBER_)
#undef PIPELINE_TEST_MEMBER_
};
inline PipelineRealTable pipeline_real_table;

// Holds the log's lock until the enclosing block ends. Naming a handle and adding a line both
// happen under it, so lines from several threads do not mix.
#define PIPELINE_LOCKED_ exec_test::CallLog::Lock lockGuard_(call_log.m)

inline VKAPI_ATTR VkResult VKAPI_CALL logCreatePipelineLayout(VkDevice d, const VkPipelineLayoutCreateInfo *ci,
  const VkAllocationCallbacks *a, VkPipelineLayout *out)
{
  // The comma expression first writes a fake handle and then asks the log for the result, so the
  // handle is filled in even when a test has scripted a failure.
  VkResult r = pipeline_real_table.vkCreatePipelineLayout ? pipeline_real_table.vkCreatePipelineLayout(d, ci, a, out)
                                                          : (*out = call_log.fake<VkPipelineLayout>(), call_log.result("vkCreatePipelineLayout"));
  PIPELINE_LOCKED_;
  // A layout with two sets and one push constant range reads "vkCreatePipelineLayout L0
  // sets=[D0,D1] push=1". The order of the sets is kept, as it decides the set numbers in the
  // shader.
  std::string l = "vkCreatePipelineLayout " + call_log.nameOf("L", *out) + " sets=[";
  for (uint32_t i = 0; i < ci->setLayoutCount; ++i)
    l += (i ? "," : "") + call_log.nameOf("D", ci->pSetLayouts[i]);
  call_log.add(l + "] push=" + std::to_string(ci->pushConstantRangeCount));
  return r;
}
inline VKAPI_ATTR void VKAPI_CALL logDestroyPipelineLayout(VkDevice d, VkPipelineLayout l, const VkAllocationCallbacks *a)
{
  {
    // The inner block releases the lock before the driver is called. Logging comes first because
    // the driver may reuse the handle value as soon as it is destroyed, and a create on another
    // thread could then be logged ahead of this line.
    PIPELINE_LOCKED_;
    call_log.add("vkDestroyPipelineLayout " + call_log.nameOf("L", l));
  }
  if (pipeline_real_table.vkDestroyPipelineLayout)
    pipeline_real_table.vkDestroyPipelineLayout(d, l, a);
}
inline VKAPI_ATTR VkResult VKAPI_CALL logCreateDescriptorSetLayout(VkDevice d, const VkDescriptorSetLayoutCreateInfo *ci,
  const VkAllocationCallbacks *a, VkDescriptorSetLayout *out)
{
  // Without a driver this call always succeeds; unlike the pipeline layout, it does not ask the
  // log for a result.
  VkResult r = pipeline_real_table.vkCreateDescriptorSetLayout ? pipeline_real_table.vkCreateDescriptorSetLayout(d, ci, a, out)
                                                               : (*out = call_log.fake<VkDescriptorSetLayout>(), VK_SUCCESS);
  PIPELINE_LOCKED_;
  // Each binding is printed as descriptor type and stage flags, so a storage buffer starts with 7.
  // Binding numbers and descriptor counts are not part of the line.
  std::string l = "vkCreateDescriptorSetLayout " + call_log.nameOf("D", *out) + " bindings=[";
  for (uint32_t i = 0; i < ci->bindingCount; ++i)
    l += (i ? "," : "") + std::to_string(ci->pBindings[i].descriptorType) + ":" + hex(ci->pBindings[i].stageFlags);
  call_log.add(l + "]");
  return r;
}
inline VKAPI_ATTR void VKAPI_CALL logDestroyDescriptorSetLayout(VkDevice d, VkDescriptorSetLayout l, const VkAllocationCallbacks *a)
{
  {
    PIPELINE_LOCKED_;
    call_log.add("vkDestroyDescriptorSetLayout " + call_log.nameOf("D", l));
  }
  if (pipeline_real_table.vkDestroyDescriptorSetLayout)
    pipeline_real_table.vkDestroyDescriptorSetLayout(d, l, a);
}
// The line names the layout and the specialisation as "spec=[id@offset:size=value,...]" or "spec=none".
inline VKAPI_ATTR VkResult VKAPI_CALL logCreateComputePipelines(VkDevice d, VkPipelineCache c, uint32_t n,
  const VkComputePipelineCreateInfo *ci, const VkAllocationCallbacks *a, VkPipeline *out)
{
  VkResult r = VK_SUCCESS;
  if (pipeline_real_table.vkCreateComputePipelines)
    r = pipeline_real_table.vkCreateComputePipelines(d, c, n, ci, a, out);
  else
  {
    // One result applies to the whole batch: on failure every output is null, otherwise each gets
    // its own fake handle.
    r = call_log.result("vkCreateComputePipelines");
    for (uint32_t i = 0; i < n; ++i)
      out[i] = r == VK_SUCCESS ? call_log.fake<VkPipeline>() : VK_NULL_HANDLE;
  }
  PIPELINE_LOCKED_;
  // A batch of n pipelines gives n lines, also when the call failed.
  for (uint32_t i = 0; i < n; ++i)
  {
    std::string l = "vkCreateComputePipelines " + call_log.nameOf("K", out[i]) + " layout=" + call_log.nameOf("L", ci[i].layout) +
                    " entry=" + ci[i].stage.pName + " base=" + std::to_string(ci[i].basePipelineIndex) + " spec=";
    const VkSpecializationInfo *si = ci[i].stage.pSpecializationInfo;
    if (!si)
      l += "none";
    else
    {
      l += "[";
      for (uint32_t k = 0; k < si->mapEntryCount; ++k)
      {
        const VkSpecializationMapEntry &e = si->pMapEntries[k];
        // Four bytes are read whatever size the entry gives, and the size is printed next to the
        // value. An entry that would run past the data shows 0: with 8 bytes of data, offset 4 is
        // read but offset 8 is not.
        uint32_t v = 0;
        if (e.offset + sizeof(v) <= si->dataSize)
          memcpy(&v, (const uint8_t *)si->pData + e.offset, sizeof(v));
        // Two constants with the values 8 and 1 read "spec=[0@0:4=8,1@4:4=1] data=8".
        l += (k ? "," : "") + std::to_string(e.constantID) + "@" + std::to_string(e.offset) + ":" + std::to_string(e.size) + "=" +
             std::to_string(v);
      }
      l += "] data=" + std::to_string(si->dataSize);
    }
    call_log.add(l);
  }
  return r;
}
inline VKAPI_ATTR void VKAPI_CALL logDestroyPipeline(VkDevice d, VkPipeline p, const VkAllocationCallbacks *a)
{
  {
    PIPELINE_LOCKED_;
    call_log.add("vkDestroyPipeline " + call_log.nameOf("K", p));
  }
  if (pipeline_real_table.vkDestroyPipeline)
    pipeline_real_table.vkDestroyPipeline(d, p, a);
}
inline VKAPI_ATTR VkResult VKAPI_CALL logCreateShaderModule(VkDevice d, const VkShaderModuleCreateInfo *ci, const VkAllocationCallbacks *a,
  VkShaderModule *out)
{
  VkResult r = pipeline_real_table.vkCreateShaderModule ? pipeline_real_table.vkCreateShaderModule(d, ci, a, out)
                                                        : (*out = call_log.fake<VkShaderModule>(), call_log.result("vkCreateShaderModule"));
  PIPELINE_LOCKED_;
  // Only the size of the code is logged, so two modules of equal length differ just by name.
  call_log.add("vkCreateShaderModule " + call_log.nameOf("M", *out) + " bytes=" + std::to_string(ci->codeSize));
  return r;
}
inline VKAPI_ATTR void VKAPI_CALL logDestroyShaderModule(VkDevice d, VkShaderModule m, const VkAllocationCallbacks *a)
{
  {
    PIPELINE_LOCKED_;
    call_log.add("vkDestroyShaderModule " + call_log.nameOf("M", m));
  }
  if (pipeline_real_table.vkDestroyShaderModule)
    pipeline_real_table.vkDestroyShaderModule(d, m, a);
}
// Every field of the create info: "stages=[stage:module:entry,...]", "groups=[type:general/closest/any/intersection,...]"
// with "~" for VK_SHADER_UNUSED_NV, and any structure type or next pointer that is off.
inline VKAPI_ATTR VkResult VKAPI_CALL logCreateRayTracingPipelinesNV(VkDevice d, VkPipelineCache c, uint32_t n,
  const VkRayTracingPipelineCreateInfoNV *ci, const VkAllocationCallbacks *a, VkPipeline *out)
{
  VkResult r = VK_SUCCESS;
  if (pipeline_real_table.vkCreateRayTracingPipelinesNV)
    r = pipeline_real_table.vkCreateRayTracingPipelinesNV(d, c, n, ci, a, out);
  else
  {
    r = call_log.result("vkCreateRayTracingPipelinesNV");
    for (uint32_t i = 0; i < n; ++i)
      out[i] = r == VK_SUCCESS ? call_log.fake<VkPipeline>() : VK_NULL_HANDLE;
  }
  PIPELINE_LOCKED_;
  // The marker stands for a value of all ones, which would otherwise be printed as a large number.
  auto index = [](uint32_t v) { return v == VK_SHADER_UNUSED_NV ? std::string("~") : std::to_string(v); };
  for (uint32_t i = 0; i < n; ++i)
  {
    const VkRayTracingPipelineCreateInfoNV &p = ci[i];
    std::string l = "vkCreateRayTracingPipelinesNV " + call_log.nameOf("K", out[i]) + " layout=" + call_log.nameOf("L", p.layout);
    // The "bad" markers are added only when something is off, so a test that compares the whole
    // line also checks the structure types and next pointers without naming them.
    if (p.sType != VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_NV || p.pNext)
      l += " bad-struct";
    l += " flags=" + hex(p.flags) + " stages=[";
    for (uint32_t k = 0; k < p.stageCount; ++k)
    {
      const VkPipelineShaderStageCreateInfo &s = p.pStages[k];
      l += std::string(k ? "," : "") + hex(s.stage) + ":" + call_log.nameOf("M", s.module) + ":" + s.pName;
      if (s.sType != VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO || s.pNext || s.flags || s.pSpecializationInfo)
        l += ":bad-stage";
    }
    l += "] groups=[";
    for (uint32_t k = 0; k < p.groupCount; ++k)
    {
      const VkRayTracingShaderGroupCreateInfoNV &g = p.pGroups[k];
      // A general group that uses shader 0 reads "0:0/~/~/~", and a triangle group with
      // closest-hit shader 2 reads "1:~/2/~/~".
      l += std::string(k ? "," : "") + std::to_string(g.type) + ":" + index(g.generalShader) + "/" + index(g.closestHitShader) + "/" +
           index(g.anyHitShader) + "/" + index(g.intersectionShader);
      if (g.sType != VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_NV || g.pNext)
        l += ":bad-group";
    }
    // The cache is shown as set or null rather than by name, as cache handles are not named by
    // these wrappers.
    l += "] depth=" + std::to_string(p.maxRecursionDepth) + " base=" + call_log.nameOf("K", p.basePipelineHandle) + "/" +
         std::to_string(p.basePipelineIndex) + " cache=" + (c ? "set" : "null");
    call_log.add(l);
  }
  return r;
}
// Without a driver the handles are the byte index within the range, plus 0x40 per group.
inline VKAPI_ATTR VkResult VKAPI_CALL logGetRayTracingShaderGroupHandlesNV(VkDevice d, VkPipeline p, uint32_t first, uint32_t count,
  size_t size, void *data)
{
  VkResult r = VK_SUCCESS;
  if (pipeline_real_table.vkGetRayTracingShaderGroupHandlesNV)
    r = pipeline_real_table.vkGetRayTracingShaderGroupHandlesNV(d, p, first, count, size, data);
  else
  {
    r = call_log.result("vkGetRayTracingShaderGroupHandlesNV");
    // Guards the division when no groups are asked for.
    const size_t perGroup = count ? size / count : 0;
    // With first=1, count=2 and size=64 each group has 32 bytes: the first runs from 0x40 to 0x5F
    // and the second from 0x80 to 0x9F, so a test can tell group and byte apart. Values wrap at
    // 256, which makes group 4 look like group 0. On a scripted failure the buffer is left
    // untouched.
    for (size_t i = 0; r == VK_SUCCESS && i < size; ++i)
      ((uint8_t *)data)[i] = (uint8_t)(0x40 * (first + (perGroup ? i / perGroup : 0)) + i % (perGroup ? perGroup : 1));
  }
  PIPELINE_LOCKED_;
  call_log.add("vkGetRayTracingShaderGroupHandlesNV " + call_log.nameOf("K", p) + " first=" + std::to_string(first) +
               " count=" + std::to_string(count) + " size=" + std::to_string(size));
  return r;
}
#undef PIPELINE_LOCKED_

// Wraps the pipeline entry points as well (after install_call_log).
inline void install_pipeline_call_log(VulkanDevice &vk)
{
// Saving must come before the assignments below. Installing twice without a removal in between
// would save the wrappers as the real functions, and each would then call itself without end.
#define PIPELINE_TEST_SAVE_(f) pipeline_real_table.f = vk.f;
  PIPELINE_TEST_WRAPPED(PIPELINE_TEST_SAVE_)
#undef PIPELINE_TEST_SAVE_
  vk.vkCreatePipelineLayout = &logCreatePipelineLayout;
  vk.vkDestroyPipelineLayout = &logDestroyPipelineLayout;
  vk.vkCreateDescriptorSetLayout = &logCreateDescriptorSetLayout;
  vk.vkDestroyDescriptorSetLayout = &logDestroyDescriptorSetLayout;
  vk.vkCreateComputePipelines = &logCreateComputePipelines;
  vk.vkDestroyPipeline = &logDestroyPipeline;
  vk.vkCreateShaderModule = &logCreateShaderModule;
  vk.vkDestroyShaderModule = &logDestroyShaderModule;
  vk.vkCreateRayTracingPipelinesNV = &logCreateRayTracingPipelinesNV;
  vk.vkGetRayTracingShaderGroupHandlesNV = &logGetRayTracingShaderGroupHandlesNV;
}

// Must get the device that was installed last, since the pointers saved from it are written back,
// nulls included. Calling it without an install would set all ten entries to null.
inline void remove_pipeline_call_log(VulkanDevice &vk)
{
#define PIPELINE_TEST_RESTORE_(f) vk.f = pipeline_real_table.f;
  PIPELINE_TEST_WRAPPED(PIPELINE_TEST_RESTORE_)
#undef PIPELINE_TEST_RESTORE_
  pipeline_real_table = PipelineRealTable();
}
} // namespace exec_test
