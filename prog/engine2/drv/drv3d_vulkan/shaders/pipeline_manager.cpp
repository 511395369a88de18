// The pipeline manager: layouts shared by equal stage headers, compute and ray-tracing registration,
// removals deferred to frame starts, and the unload at device shutdown.
#include "pipeline_manager.h"
#include "compute_pipeline.h"
#include "device.h"
#include "graphics_pipeline.h"
#include "raytrace_pipeline.h"
#include "vulkan_check.h"
#include <kernel/vestaFatal.h>

namespace drv3d_vulkan
{
// Builds and destroys pipeline layouts, and fills and empties the per-type pipeline tables that
// use them. An add call describes the stages by their headers, gets a shared layout for them and
// places a new pipeline in the program's slot. Removal runs in two stages: prepareRemoval empties
// the slot and stamps the pipeline with frameStartCount, and processRemovals, expected once per
// frame start, advances that count and destroys entries that are old enough. Descriptor sets
// belong to the layouts, so the two cache calls at the end walk layouts rather than pipelines.
template <class ShaderSet, class Config>
void BasePipelineLayout<ShaderSet, Config>::create(VulkanDevice &device, const ShaderSet &set)
{
  stageCount = countStages(set);
  VkDescriptorSetLayout setLayouts[Config::count] = {};
  for (uint32_t i = 0; i < stageCount; ++i)
  {
    registers[i].init(device, set.stages[i]->hash, set.stages[i]->header, Config::stages[i]);
    setLayouts[Config::registerIndexes[i]] = registers[i].getLayout();
  }

  VkPipelineLayoutCreateInfo plci = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  plci.flags = 0;
  plci.setLayoutCount = stageCount;
  plci.pSetLayouts = setLayouts;
  plci.pushConstantRangeCount = 0;
  plci.pPushConstantRanges = nullptr;
  if (vulkan_check_result(device.vkCreatePipelineLayout(device.device, &plci, NULL, &handle),
        "device.vkCreatePipelineLayout(device.get(), &plci, NULL, ptr(handle))", __FILE__, __LINE__) < 0)
  {
    handle = VK_NULL_HANDLE;
    debugCommandStream();
    VES_FATAL("device.vkCreatePipelineLayout(device.get(), &plci, NULL, ptr(handle)) failed");
    return;
  }

  for (uint32_t i = 0; i < stageCount; ++i)
    registers[i].initUpdateTemplate(device, Config::bindPoint, handle, Config::registerIndexes[i]);
}

// Clearing the handle keeps a second call from destroying the same layout twice. For a layout that
// was never created, stageCount is 0 and nothing is released.
template <class ShaderSet, class Config>
void BasePipelineLayout<ShaderSet, Config>::shutdown(VulkanDevice &device)
{
  if (handle)
    device.vkDestroyPipelineLayout(device.device, handle, nullptr);
  handle = VK_NULL_HANDLE;
  for (uint32_t i = 0; i < stageCount; ++i)
    registers[i].release(device);
}

// The member bodies live in this source file, so the three combinations other files link against
// have to be instantiated here.
template struct BasePipelineLayout<GraphicsPipelineShaderSet, GraphicsPipelineShaderConfig>;
template struct BasePipelineLayout<ComputePipelineShaderSet, ComputePipelineShaderConfig>;
template struct BasePipelineLayout<RaytracePipelineShaderSet, RaytracePipelineShaderConfig>;

// The storages hold raw pointers, so destruction frees no pipeline and no layout. unloadAll has to
// run first, while the device still exists.
PipelineManager::~PipelineManager() = default;

// The header is only borrowed to find or build the layout. The layout is fetched before the slot
// is examined, so a repeated add may create a layout but not a second pipeline.
void PipelineManager::addCompute(VulkanDevice &device, VkPipelineCache cache, ProgramID program,
  const ComputePipelineSpecializationInfo &spec, const ShaderModuleBlob &blob, const ShaderModuleHeader &header)
{
  VK_CHECK_COND_RETURN(computePipelines.checkID(program), "ProgramType::checkID(program)");
  ComputePipelineShaderSet set;
  set.stages[0] = &header;
  ComputePipelineLayout *layout = computePipelines.getLayout(device, set);
  ComputePipeline *&slot = computePipelines.prepareSlot(program);
  // A program that already has a pipeline keeps it. After a removal the slot is null, so the same
  // id can be added again while the old pipeline still waits in the pending list.
  if (slot)
    return;
  const ComputePipeline::CreationInfo ci{&spec, &blob};
  // slot refers into the pipelines array, so nothing between prepareSlot and this assignment may
  // add to the same storage: growing the array could move it.
  slot = new ComputePipeline(device, program, cache, *layout, ci);
}

void PipelineManager::addRaytrace(VulkanDevice &device, VkPipelineCache cache, ProgramID program, uint32_t max_recursion_depth,
  uint32_t shader_count, const ShaderModuleUse *shaders, uint32_t group_count, const RaytraceShaderGroup *groups,
  const ShaderModuleList &modules)
{
  // With stages miss, raygen, closest hit the search stops at index 1. Without a raygen stage, or
  // with shader_count 0, it ends at shader_count and the program is refused before any layout or
  // slot is touched.
  uint32_t rayGenIndex = 0;
  while (rayGenIndex < shader_count && shaders[rayGenIndex].header.stage != VK_SHADER_STAGE_RAYGEN_BIT_NV)
    ++rayGenIndex;
  if (rayGenIndex >= shader_count)
  {
    VK_CHECK_COND(rayGenIndex < shader_count, "rayGenIndex < shader_count");
    VES_FATAL("Missing raygen shader for raytrace program");
    return;
  }
  VK_CHECK_COND_RETURN(raytracePipelines.checkID(program), "ProgramType::checkID(program)");
  // One set serves every stage, so the ray-generation shader's header alone describes it.
  RaytracePipelineShaderSet set;
  set.stages[0] = &shaders[rayGenIndex].header;
  RaytracePipelineLayout *layout = raytracePipelines.getLayout(device, set);
  RaytracePipeline *&slot = raytracePipelines.prepareSlot(program);
  if (slot)
    return;
  const RaytracePipeline::CreationInfo ci{max_recursion_depth, shader_count, shaders, group_count, groups, &modules};
  slot = new RaytracePipeline(device, program, cache, *layout, ci);
}

namespace
{
// Keeps pendingRemovals and pendingSince parallel: both get one entry for each queued removal, and
// destroyPending relies on equal indices.
template <class T>
void queue_removal(PipelineManagerStorage<T> &s, ProgramID program, uint64_t frame_start_count)
{
  const intptr_t index = program_index(program);
  // An index no pipeline was ever added at has nothing to queue.
  if (index >= s.pipelines.size())
    return;
  // The slot may already be null, for example after a second removal of the same program. The null
  // is queued too, and destroyPending skips it.
  s.pendingRemovals.push_back(s.pipelines[index]);
  s.pendingSince.push_back(frame_start_count);
  // Clearing the slot hands ownership to the pending list, so get no longer finds the pipeline and
  // unload does not free it twice.
  s.pipelines[index] = nullptr;
}
} // namespace

void PipelineManager::prepareRemoval(ProgramID program)
{
  // Counted before the type and index are looked at, so even a removal that queues nothing makes
  // the interval count as busy.
  ++recentRemovalCount;
  switch (program_type(program))
  {
    case PROGRAM_TYPE_GRAPHICS: queue_removal(graphicsPipelines, program, frameStartCount); break;
    case PROGRAM_TYPE_COMPUTE: queue_removal(computePipelines, program, frameStartCount); break;
    case PROGRAM_TYPE_RAYTRACE: queue_removal(raytracePipelines, program, frameStartCount); break;
    default: VK_CHECK_COND(false, "Broken program type"); break;
  }
}

void PipelineManager::processRemovals(VulkanDevice &device)
{
  // Advanced before the limit is computed, so the current frame start counts towards the age of
  // the entries.
  ++frameStartCount;
  const int32_t recent = recentRemovalCount;
  recentRemovalCount = 0;
  // After a quiet interval everything pending is out of use. Under steady churn there is no quiet
  // interval, so entries old enough that every frame which could use them has completed go anyway.
  uint64_t queuedBefore = ~uint64_t(0);
  // An entry stamped 5 meets the limit 6 - 1 = 5 at the next start and stays, since 5 < 5 is
  // false; at the one after, the limit is 7 - 1 = 6 and it goes. At count 1 the limit is 0, which
  // no stamp is below.
  if (recent > 0)
    queuedBefore = frameStartCount >= FRAMES_IN_FLIGHT ? frameStartCount - (FRAMES_IN_FLIGHT - 1) : 0;
  // One limit serves all three types, so a recent removal of a compute program also holds back
  // young graphics entries.
  graphicsPipelines.destroyPending(device, queuedBefore);
  computePipelines.destroyPending(device, queuedBefore);
  raytracePipelines.destroyPending(device, queuedBefore);
}

void PipelineManager::processRemovals(Device &device) { processRemovals(device.device); }

// Ignores the age of pending entries, so the device must have finished all work that uses these
// pipelines.
void PipelineManager::unloadAll(VulkanDevice &device)
{
  graphicsPipelines.unload(device);
  computePipelines.unload(device);
  raytracePipelines.unload(device);
  // A record keys its dynamic state groups by render state indices; the next device numbers its render
  // states from the start again, so a kept record would hand a new variant the groups of an old state.
  graphicsVariationStorage.clear();
}

void PipelineManager::copyRaytraceShaderGroupHandlesToMemory(VulkanDevice &device, ProgramID program, uint32_t first_group,
  uint32_t group_count, uint32_t size, void *ptr)
{
  // When the program has no pipeline, the memory at ptr stays as it was and the caller gets no
  // sign of it.
  if (RaytracePipeline *p = raytracePipelines.get(program))
    p->copyRaytraceShaderGroupHandlesToMemory(device, first_group, group_count, size, ptr);
}

namespace
{
// Visits each set in use once, however many pipelines share its layout. Sets beyond stageCount,
// such as geometry in a two-stage layout, were never initialised and are left out.
template <class T, class F>
void for_each_set(PipelineManagerStorage<T> &s, F &&f)
{
  for (auto *layout : s.layouts)
    for (uint32_t i = 0; i < layout->stageCount; ++i)
      f(layout->registers[i]);
}
} // namespace

// pipeline_kinds is a bit mask, so one call can cover several pipeline types. The kind goes along
// with the handle because Vulkan handles of different object types may have equal values.
void PipelineManager::dropDescriptorSetsReferring(DescriptorHandleKind kind, uint64_t handle, uint32_t pipeline_kinds)
{
  auto drop = [&](DescriptorSet &set) { set.dropSetsReferring(kind, handle); };
  if (pipeline_kinds & PIPELINES_COMPUTE)
    for_each_set(computePipelines, drop);
  if (pipeline_kinds & PIPELINES_GRAPHICS)
    for_each_set(graphicsPipelines, drop);
  if (pipeline_kinds & PIPELINES_RAYTRACE)
    for_each_set(raytracePipelines, drop);
}

void PipelineManager::resetDescriptorSetCaches()
{
  auto reset = [](DescriptorSet &set) { set.resetSets(); };
  for_each_set(graphicsPipelines, reset);
  for_each_set(computePipelines, reset);
  for_each_set(raytracePipelines, reset);
}
} // namespace drv3d_vulkan
