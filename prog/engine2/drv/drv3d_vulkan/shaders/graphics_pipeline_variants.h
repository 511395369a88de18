#pragma once
// The key of a graphics variant, the store of every key any program has compiled (collision check,
// variation numbers, dynamic state masks) and the compiled variants of one graphics program, found
// again by the hash of their key. Replaying thread only.
#include "input_layout.h"
#include "program_id.h"
#include "render_state_system.h"
#include "shader_binary.h"
#include "../render_pass.h"
#include "../vulkan_device_core.h"

#include <stdint.h>
#include <utility>
#include <vector>

namespace drv3d_vulkan
{
template <class ShaderSet, class Config>
struct BasePipelineLayout;
struct GraphicsPipelineShaderSet;
struct GraphicsPipelineShaderConfig;
using GraphicsPipelineLayout = BasePipelineLayout<GraphicsPipelineShaderSet, GraphicsPipelineShaderConfig>;
class GraphicsPipeline;
class StatefulCommandBuffer;
struct ShaderModule;

// The key of one variant. The dynamic index rides along for the flush but takes no part in the
// variant's identity.
struct GraphicsPipelineVariantDescription
{
  struct State
  {
    DriverRenderState renderState;
    uint32_t strides[InputLayout::MAX_STREAMS] = {};
    int32_t inputLayout = -1; // InputLayoutID, -1 for none
    uint8_t polygonLine = 0;  // the VkPolygonMode: 0 fill, 1 line
  };
  State state;
  RenderPassClass::Identifier renderPass;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

  // 64-bit FNV-1a over the key's bytes.
  uint64_t getHash() const;
  // Used only to tell a hash collision from a match.
  bool operator==(const GraphicsPipelineVariantDescription &o) const;
  uint8_t passAndTopologyByte() const { return (uint8_t)(renderPass.hasDepth | (state.polygonLine << 1) | (topology << 2)); }
};

// Which dynamic states the flush sets for a variant.
struct GraphicsPipelineDynamicStateMask
{
  enum : uint8_t
  {
    DEPTH_BIAS = 1,
    DEPTH_BOUNDS = 2,
    STENCIL = 4, // compare mask, write mask and reference
    BLEND_CONSTANTS = 8,
  };
  uint8_t mask = 0;

  void from(const RenderStateSystem::Backend &backend, const GraphicsPipelineVariantDescription &desc);
  bool has(uint8_t bits) const { return (mask & bits) != 0; }
};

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
  // Forgets every record: their masks were read from render states of a device that is gone.
  void clear();

private:
  uint32_t count = 0;
  std::vector<std::pair<uint64_t, uint32_t>> index; // sorted by hash
  std::vector<Record> records;
};

class VariatedGraphicsPipeline
{
public:
  static constexpr uint32_t STAGES = 3; // vertex, fragment, geometry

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
  ShaderDebugInfo debugInfo[STAGES];
  const ShaderModule *shaderModules[STAGES];
  std::vector<std::pair<uint64_t, GraphicsPipeline *>> variants;
  GraphicsPipelineVariationStorage *variationStorage;

private:
  GraphicsPipeline *find(uint64_t hash) const;
};
} // namespace drv3d_vulkan
