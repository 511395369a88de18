#pragma once
// The pipeline manager: every pipeline and pipeline layout of the driver, one storage per program type
// indexed by program index. Pipelines are added by replayed registrations and removed in two steps: a
// replayed removal only queues the pipeline, a later frame start destroys it once no frame in flight can
// still use it. Everything here runs on the executing side only, without locks.
#include "descriptor_set.h"
#include "device_resource.h"
#include "pipeline_manager_services.h"
#include "shaders/graphics_pipeline_variants.h"
#include "shaders/program_id.h"
#include "shaders/program_recorder.h"
#include "shaders/shader_binary.h"
#include "vulkan_device_core.h"
#include <baseUtil/tab.h>
#include <memory/vestaMem.h>
#include <memory>
#include <stdint.h>
#include <string.h>
#include <vector>

namespace drv3d_vulkan
{
class Device;
class ComputePipeline;
class VariatedGraphicsPipeline;
class RaytracePipeline;

// A shader module the executing side created from a registered blob.
struct ShaderModule
{
  VkShaderModule module = VK_NULL_HANDLE;
  spirv::HashValue hash;
  uint32_t size = 0; // SPIR-V bytes
  uint32_t id = 0;   // the module id the shader program database gave the blob
};

// The executing side's live shader modules. Removing one moves the last entry into its place, so
// entries are found by id, never kept by position.
class ShaderModuleList
{
public:
  void add(std::unique_ptr<ShaderModule> m) { entries.push_back(std::move(m)); }
  // The first module with the id, or null when there is none.
  ShaderModule *find(uint32_t id) const
  {
    for (const std::unique_ptr<ShaderModule> &m : entries)
      if (m->id == id)
        return m.get();
    return nullptr;
  }
  // Takes the first module with the id out of the list (null when there is none).
  std::unique_ptr<ShaderModule> take(uint32_t id)
  {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i]->id == id)
      {
        std::unique_ptr<ShaderModule> r = std::move(entries[i]);
        if (i + 1 != entries.size())
          entries[i] = std::move(entries.back());
        entries.pop_back();
        return r;
      }
    return nullptr;
  }
  size_t size() const { return entries.size(); }
  ShaderModule *at(size_t i) const { return entries[i].get(); }
  // Destroys the modules still registered (device shutdown).
  void destroyAll(VulkanDevice &device)
  {
    for (const std::unique_ptr<ShaderModule> &m : entries)
      device.vkDestroyShaderModule(device.device, m->module, nullptr);
    entries.clear();
  }

private:
  std::vector<std::unique_ptr<ShaderModule>> entries;
};

// Stage flags of each descriptor set of a pipeline type and the set number of each stage.
struct GraphicsPipelineShaderConfig
{
  static constexpr uint32_t count = 3; // vertex, fragment, geometry
  static constexpr VkShaderStageFlags stages[count] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
    VK_SHADER_STAGE_GEOMETRY_BIT};
  static constexpr uint32_t registerIndexes[count] = {0, 1, 2};
  static constexpr VkPipelineBindPoint bindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
};
struct ComputePipelineShaderConfig
{
  static constexpr uint32_t count = 1;
  static constexpr VkShaderStageFlags stages[count] = {VK_SHADER_STAGE_COMPUTE_BIT};
  static constexpr uint32_t registerIndexes[count] = {0};
  static constexpr VkPipelineBindPoint bindPoint = VK_PIPELINE_BIND_POINT_COMPUTE;
};
// One set serves every ray-tracing stage.
struct RaytracePipelineShaderConfig
{
  static constexpr uint32_t count = 1;
  static constexpr VkShaderStageFlags stages[count] = {0x3F00};
  static constexpr uint32_t registerIndexes[count] = {0};
  static constexpr VkPipelineBindPoint bindPoint = VK_PIPELINE_BIND_POINT_RAY_TRACING_NV;
};

// The stage headers a layout is looked up and built from, in stage order; null for a stage not in use
// (only the geometry stage of graphics may be missing).
struct GraphicsPipelineShaderSet
{
  const ShaderModuleHeader *stages[GraphicsPipelineShaderConfig::count] = {};
};
struct ComputePipelineShaderSet
{
  const ShaderModuleHeader *stages[ComputePipelineShaderConfig::count] = {};
};
struct RaytracePipelineShaderSet
{
  const ShaderModuleHeader *stages[RaytracePipelineShaderConfig::count] = {};
};

template <class ShaderSet, class Config>
struct BasePipelineLayout
{
  using ShaderSetType = ShaderSet;
  using ConfigType = Config;

  DescriptorSet registers[Config::count];
  VkPipelineLayout handle = VK_NULL_HANDLE;
  uint32_t stageCount = 0;

  static uint32_t countStages(const ShaderSet &set)
  {
    uint32_t n = 0;
    while (n < Config::count && set.stages[n])
      ++n;
    return n;
  }
  // Every stage in use has the same header: the 20-byte hash first, then the 588 header bytes.
  bool matches(const ShaderSet &set) const
  {
    if (countStages(set) != stageCount)
      return false;
    for (uint32_t i = 0; i < stageCount; ++i)
    {
      const ShaderModuleHeader &h = *set.stages[i];
      if (!(registers[i].getHash() == h.hash) || memcmp(&registers[i].getHeader(), &h.header, sizeof(h.header)) != 0)
        return false;
    }
    return true;
  }
  // The sets, the VkPipelineLayout over them, then the update templates (which need the layout).
  void create(VulkanDevice &device, const ShaderSet &set);
  // Destroys the VkPipelineLayout and what the sets of the stages in use hold.
  void shutdown(VulkanDevice &device);
};
using GraphicsPipelineLayout = BasePipelineLayout<GraphicsPipelineShaderSet, GraphicsPipelineShaderConfig>;
using ComputePipelineLayout = BasePipelineLayout<ComputePipelineShaderSet, ComputePipelineShaderConfig>;
using RaytracePipelineLayout = BasePipelineLayout<RaytracePipelineShaderSet, RaytracePipelineShaderConfig>;

// The layout and program type of each pipeline type.
template <class T>
struct PipelineTypeTraits;
template <>
struct PipelineTypeTraits<VariatedGraphicsPipeline>
{
  using Layout = GraphicsPipelineLayout;
  static constexpr uint32_t programType = PROGRAM_TYPE_GRAPHICS;
};
template <>
struct PipelineTypeTraits<ComputePipeline>
{
  using Layout = ComputePipelineLayout;
  static constexpr uint32_t programType = PROGRAM_TYPE_COMPUTE;
};
template <>
struct PipelineTypeTraits<RaytracePipeline>
{
  using Layout = RaytracePipelineLayout;
  static constexpr uint32_t programType = PROGRAM_TYPE_RAYTRACE;
};

// Destruction of one pipeline in two passes, so every Vulkan object goes before any memory: the first
// destroys its Vulkan objects, the second frees its debug texts and the object itself. Each pipeline
// type defines its pair next to its class.
void destroy_pipeline_objects(VulkanDevice &device, VariatedGraphicsPipeline &pipeline);
void free_pipeline(VariatedGraphicsPipeline *pipeline);
void destroy_pipeline_objects(VulkanDevice &device, ComputePipeline &pipeline);
void free_pipeline(ComputePipeline *pipeline);
void destroy_pipeline_objects(VulkanDevice &device, RaytracePipeline &pipeline);
void free_pipeline(RaytracePipeline *pipeline);

template <class T>
struct PipelineManagerStorage
{
  using Layout = typename PipelineTypeTraits<T>::Layout;
  static constexpr uint32_t programType = PipelineTypeTraits<T>::programType;

  // Owned, in creation order; shared by every pipeline whose stage headers are equal.
  Tab<Layout *> layouts{midmem};
  // Owned, by program index; null where no pipeline exists.
  Tab<T *> pipelines{midmem};
  // Owned, taken out of pipelines by a removal and not destroyed yet.
  Tab<T *> pendingRemovals{midmem};
  // For each pending entry: how many frame starts had passed when it was queued.
  Tab<uint64_t> pendingSince{midmem};

  bool checkID(ProgramID program) const;
  // The pipeline of the program, or null (also for an index no pipeline was ever added at).
  T *get(ProgramID program);
  Layout *findLayout(const typename Layout::ShaderSetType &set) const;
  // The first layout with the same stage headers, or a new one.
  Layout *getLayout(VulkanDevice &device, const typename Layout::ShaderSetType &set);
  // Grows pipelines to hold the program's index; the slot, null when it holds no pipeline.
  T *&prepareSlot(ProgramID program);
  // Destroys the pending entries queued before the given frame start count (all of them with ~0).
  uint32_t destroyPending(VulkanDevice &device, uint64_t queued_before);
  void unload(VulkanDevice &device);
};

class PipelineManager final : public PipelineManagerServices
{
public:
  // The frame slots that may still run work using a pipeline: a removal is safe once this many frame
  // starts have passed since it was queued (each start waits for the slot's previous frame).
  static constexpr uint32_t FRAMES_IN_FLIGHT = 2;

  PipelineManager() = default;
  PipelineManager(const PipelineManager &) = delete;
  PipelineManager &operator=(const PipelineManager &) = delete;
  ~PipelineManager() override;

  template <class T>
  PipelineManagerStorage<T> &storage();

  // Creates the pipeline of the program unless one exists.
  void addCompute(VulkanDevice &device, VkPipelineCache cache, ProgramID program, const ComputePipelineSpecializationInfo &spec,
    const ShaderModuleBlob &blob, const ShaderModuleHeader &header);
  void addRaytrace(VulkanDevice &device, VkPipelineCache cache, ProgramID program, uint32_t max_recursion_depth, uint32_t shader_count,
    const ShaderModuleUse *shaders, uint32_t group_count, const RaytraceShaderGroup *groups, const ShaderModuleList &modules);
  void addGraphics(VulkanDevice &device, ProgramID program, const ShaderModule &vs_module, const ShaderModuleHeader &vs_header,
    const ShaderModule &fs_module, const ShaderModuleHeader &fs_header, const ShaderModule *gs_module,
    const ShaderModuleHeader *gs_header);

  // Moves the program's pipeline to the pending list of its type.
  void prepareRemoval(ProgramID program);
  // Destroys pending pipelines: all of them when no removal came since the last call, otherwise those
  // queued at least FRAMES_IN_FLIGHT frame starts ago.
  void processRemovals(VulkanDevice &device);
  // Destroys every pipeline (pending ones first) and every layout.
  void unloadAll(VulkanDevice &device);
  void copyRaytraceShaderGroupHandlesToMemory(VulkanDevice &device, ProgramID program, uint32_t first_group, uint32_t group_count,
    uint32_t size, void *ptr);

  // PipelineManagerServices
  void processRemovals(Device &device) override;
  void dropDescriptorSetsReferring(DescriptorHandleKind kind, uint64_t handle, uint32_t pipeline_kinds) override;
  void resetDescriptorSetCaches() override;

  int32_t recentRemovalCount = 0;
  // Every graphics variant key any program has compiled.
  GraphicsPipelineVariationStorage graphicsVariationStorage;
  // Calls of processRemovals so far; the age of pending entries is measured in them.
  uint64_t frameStartCount = 0;

private:
  PipelineManagerStorage<VariatedGraphicsPipeline> graphicsPipelines;
  PipelineManagerStorage<ComputePipeline> computePipelines;
  PipelineManagerStorage<RaytracePipeline> raytracePipelines;
};

template <class T>
inline bool PipelineManagerStorage<T>::checkID(ProgramID program) const
{
  return program_type(program) == programType;
}

template <class T>
inline T *PipelineManagerStorage<T>::get(ProgramID program)
{
  // A wrong-typed id would name another type's pipeline: nothing is found for it.
  VK_CHECK_COND_RETURN(checkID(program), "ProgramType::checkID(program)", nullptr);
  const uint32_t index = program_index(program);
  return index < (uint32_t)pipelines.size() ? pipelines[index] : nullptr;
}

template <class T>
inline typename PipelineManagerStorage<T>::Layout *PipelineManagerStorage<T>::findLayout(
  const typename Layout::ShaderSetType &set) const
{
  for (Layout *l : layouts)
    if (l->matches(set))
      return l;
  return nullptr;
}

template <class T>
inline typename PipelineManagerStorage<T>::Layout *PipelineManagerStorage<T>::getLayout(VulkanDevice &device,
  const typename Layout::ShaderSetType &set)
{
  if (Layout *l = findLayout(set))
    return l;
  Layout *l = new Layout();
  l->create(device, set);
  layouts.push_back(l);
  return l;
}

template <class T>
inline T *&PipelineManagerStorage<T>::prepareSlot(ProgramID program)
{
  const intptr_t index = program_index(program);
  if (pipelines.size() < index + 1)
  {
    const intptr_t old = pipelines.size();
    pipelines.resize(index + 1);
    for (intptr_t i = old; i <= index; ++i)
      pipelines[i] = nullptr;
  }
  return pipelines[index];
}

template <class T>
inline uint32_t PipelineManagerStorage<T>::destroyPending(VulkanDevice &device, uint64_t queued_before)
{
  const intptr_t n = pendingRemovals.size();
  for (intptr_t i = 0; i < n; ++i)
    if (pendingRemovals[i] && pendingSince[i] < queued_before)
      destroy_pipeline_objects(device, *pendingRemovals[i]);
  // Second pass: the memory, keeping the younger entries in their order.
  intptr_t kept = 0;
  uint32_t destroyed = 0;
  for (intptr_t i = 0; i < n; ++i)
  {
    if (pendingSince[i] < queued_before)
    {
      if (pendingRemovals[i])
      {
        free_pipeline(pendingRemovals[i]);
        ++destroyed;
      }
      continue;
    }
    pendingRemovals[kept] = pendingRemovals[i];
    pendingSince[kept] = pendingSince[i];
    ++kept;
  }
  // Emptied without giving the memory back: the next batch reuses it.
  pendingRemovals.resize(kept);
  pendingSince.resize(kept);
  return destroyed;
}

template <class T>
inline void PipelineManagerStorage<T>::unload(VulkanDevice &device)
{
  destroyPending(device, ~uint64_t(0));
  pendingRemovals.clear_and_shrink();
  pendingSince.clear_and_shrink();
  for (T *p : pipelines)
    if (p)
      destroy_pipeline_objects(device, *p);
  for (T *p : pipelines)
    if (p)
      free_pipeline(p);
  pipelines.clear_and_shrink();
  for (Layout *l : layouts)
  {
    l->shutdown(device);
    delete l;
  }
  layouts.clear_and_shrink();
}

template <>
inline PipelineManagerStorage<VariatedGraphicsPipeline> &PipelineManager::storage<VariatedGraphicsPipeline>()
{
  return graphicsPipelines;
}
template <>
inline PipelineManagerStorage<ComputePipeline> &PipelineManager::storage<ComputePipeline>()
{
  return computePipelines;
}
template <>
inline PipelineManagerStorage<RaytracePipeline> &PipelineManager::storage<RaytracePipeline>()
{
  return raytracePipelines;
}
} // namespace drv3d_vulkan
