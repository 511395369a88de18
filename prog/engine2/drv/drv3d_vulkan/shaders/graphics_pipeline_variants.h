#pragma once
// The compiled variants of one graphics program, found again by the hash of their description, and the
// store of every description any program has compiled (collision check, variation numbers, dynamic
// state masks). Replaying thread only.
#include "graphics_pipeline.h"

#include <stdint.h>
#include <utility>
#include <vector>

namespace drv3d_vulkan
{
class GraphicsPipelineVariationStorage
{
public:
  struct Record
  {
    GraphicsPipelineVariantDescription desc;
    GraphicsPipelineDynamicStateMask dynamicStateMask;
    uint32_t variationIndex = 0;
  };

  // The stored record of the description, registered when new; a different description with the same
  // hash is fatal. The reference lasts until the next registration.
  const Record &get(const GraphicsPipelineVariantDescription &desc, uint64_t hash, const RenderStateSystem::Backend &backend);
  uint32_t size() const { return count; }

private:
  uint32_t count = 0;
  std::vector<std::pair<uint64_t, uint32_t>> index; // sorted by hash
  std::vector<Record> records;
};

class VariatedGraphicsPipeline
{
public:
  using LayoutType = GraphicsPipelineLayout;

  VariatedGraphicsPipeline(ProgramID program, GraphicsPipelineLayout *layout, const ShaderModule *vs, const ShaderModule *fs,
    const ShaderModule *gs, GraphicsPipelineVariationStorage &variation_storage);
  VariatedGraphicsPipeline(const VariatedGraphicsPipeline &) = delete;
  VariatedGraphicsPipeline &operator=(const VariatedGraphicsPipeline &) = delete;

  // The variant to bind for the description, compiled when missing unless compiling is forbidden
  // (then null). compile_time_us grows by the time spent compiling.
  GraphicsPipeline *getVariant(VulkanDevice &device, RenderPassManager &pass_manager, const RenderStateSystem::Backend &backend,
    VkPipelineCache cache, const GraphicsPipelineVariantDescription &desc, bool forbid_compile, uint32_t &compile_time_us);
  GraphicsPipeline *compileNewVariant(VulkanDevice &device, RenderPassManager &pass_manager,
    const RenderStateSystem::Backend &backend, VkPipelineCache cache, const GraphicsPipelineVariantDescription &desc,
    uint32_t &compile_time_us);
  GraphicsPipeline *findVariant(const GraphicsPipelineVariantDescription &desc) const;
  void bindNull(StatefulCommandBuffer &cmd) const;

  // Drops this program's use of each variant; a variant nobody uses any more is destroyed.
  void releaseVariants(VulkanDevice &device);

  ProgramID program;
  GraphicsPipelineLayout *layout;
  ShaderDebugInfo debugInfo[GraphicsPipelineShaderConfig::count];
  const ShaderModule *modules[GraphicsPipelineShaderConfig::count];
  std::vector<std::pair<uint64_t, GraphicsPipeline *>> variants;
  GraphicsPipelineVariationStorage *variationStorage;

private:
  GraphicsPipeline *find(uint64_t hash) const;
};
} // namespace drv3d_vulkan
