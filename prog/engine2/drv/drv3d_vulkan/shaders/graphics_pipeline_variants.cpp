// Graphics variants: the description's hash, the variation store and the lazy compile of variants.
#include "graphics_pipeline.h"
#include "../api_state.h"

#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>

#include <algorithm>

namespace drv3d_vulkan
{
namespace
{
// Finds or compiles the pipeline for a variant description. The description is hashed, and the
// hash is looked up in the program's own variants; on a miss the input layout is cut down to what
// the vertex shader reads, and the cut-down description is looked up or compiled. Each compiled or
// aliased description is also registered in the variation storage, which detects hash collisions,
// numbers the variations and keeps their dynamic state masks. Entries share pipelines through
// useCount, which releaseVariants counts down.
constexpr uint64_t FNV1A_OFFSET = 0xcbf29ce484222325ull;
constexpr uint64_t FNV1A_PRIME = 0x100000001b3ull;
// The last topology of core Vulkan 1.0; newer headers no longer name it.
constexpr VkPrimitiveTopology VK_PRIMITIVE_TOPOLOGY_END_RANGE = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;

struct Fnv1a
{
  uint64_t hash = FNV1A_OFFSET;
  void byte(uint8_t b) { hash = (hash ^ b) * FNV1A_PRIME; }
  void u32(uint32_t v)
  {
    for (uint32_t i = 0; i < 4; ++i)
      byte((uint8_t)(v >> (8 * i)));
  }
};

// Target 0 takes the lowest byte: formats 0x25 and 0x2C in targets 0 and 1 give 0x2C25. The cast
// must come before the shift, because shifts past 31 need a 64-bit operand.
uint64_t color_formats_word(const RenderPassClass::Identifier &id)
{
  uint64_t w = 0;
  for (uint32_t i = 0; i < MAX_COLOR_TARGETS; ++i)
    w |= (uint64_t)id.colorFormats[i] << (8 * i);
  return w;
}

void log_description(const GraphicsPipelineVariantDescription &d)
{
  debug("vulkan: gfx pipeline variation desc: %04X %02X %02X %02X %02X %08X %016lX %02X %02X %02X",
    d.state.renderState.staticIdx & 0xFFFF, d.state.strides[0], d.state.strides[1], d.state.strides[2], d.state.strides[3],
    (uint32_t)d.state.inputLayout, color_formats_word(d.renderPass), d.renderPass.depthStencilFormat, d.renderPass.colorTargetMask,
    d.passAndTopologyByte());
}

// The four constant factors are consecutive enum values, so a range test covers them.
bool is_constant_factor(VkBlendFactor f) { return f >= VK_BLEND_FACTOR_CONSTANT_COLOR && f <= VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA; }
} // namespace

uint64_t GraphicsPipelineVariantDescription::getHash() const
{
  // The topology shares a byte with two flag bits: the largest accepted value, 10, gives 10 << 2 =
  // 40, plus at most 3 for the flags. The bound keeps the shifted value inside that byte.
  VES_ASSERT(topology <= VK_PRIMITIVE_TOPOLOGY_END_RANGE);
  // Just two bytes of the index are hashed, low byte first, so it must fit in 16 bits.
  VES_ASSERT(state.renderState.staticIdx < 0xFFFF);
  Fnv1a h;
  h.byte((uint8_t)state.renderState.staticIdx);
  h.byte((uint8_t)(state.renderState.staticIdx >> 8));
  for (uint32_t s : state.strides)
    h.u32(s);
  h.u32((uint32_t)state.inputLayout);
  for (uint8_t f : renderPass.colorFormats)
    h.byte(f);
  h.byte(renderPass.depthStencilFormat);
  h.byte(renderPass.colorTargetMask);
  h.byte(passAndTopologyByte());
  return h.hash;
}

bool GraphicsPipelineVariantDescription::operator==(const GraphicsPipelineVariantDescription &o) const
{
  return state.renderState.staticIdx == o.state.renderState.staticIdx && state.inputLayout == o.state.inputLayout &&
         state.polygonLine == o.state.polygonLine && std::equal(state.strides, state.strides + InputLayout::MAX_STREAMS, o.state.strides) &&
         renderPass == o.renderPass && topology == o.topology;
}

// Bits are only ever added, so the mask has to start at zero, as it does in a new Record. Without
// a depth attachment, depth bias, depth bounds and stencil stay out whatever the render state asks
// for; with one, depth bias is dynamic for every variant.
void GraphicsPipelineDynamicStateMask::from(const RenderStateSystem::Backend &backend, const GraphicsPipelineVariantDescription &desc)
{
  const RenderStateSystem::StaticState &s = backend.getStatic(desc.state.renderState.staticIdx);
  if (desc.renderPass.hasDepth)
  {
    mask |= DEPTH_BIAS;
    if (s.depthBoundsEnable())
      mask |= DEPTH_BOUNDS;
    if (s.stencilTest())
      mask |= STENCIL;
  }
  if (s.blendEnable() && (is_constant_factor(s.srcBlend()) || is_constant_factor(s.dstBlend())))
    mask |= BLEND_CONSTANTS;
}

const GraphicsPipelineVariationStorage::Record &GraphicsPipelineVariationStorage::get(const GraphicsPipelineVariantDescription &desc,
  uint64_t hash, const RenderStateSystem::Backend &backend)
{
  // The index is ordered by hash and holds positions in records. Records are only appended, so
  // inserting into the index never changes a position or a variation number.
  auto at = std::lower_bound(index.begin(), index.end(), hash,
    [](const std::pair<uint64_t, uint32_t> &e, uint64_t h) { return e.first < h; });
  if (at == index.end() || at->first != hash)
  {
    Record r;
    r.desc = desc;
    r.dynamicStateMask.from(backend, desc);
    r.variationIndex = count;
    // count is both the variation number and the position the record gets from the push_back that
    // follows, so the two vectors and the counter must grow together.
    index.insert(at, {hash, count});
    records.push_back(r);
    ++count;
    return records.back();
  }
  const Record &stored = records[at->second];
  if (!(stored.desc == desc))
  {
    log_description(desc);
    log_description(stored.desc);
    VES_FATAL("vulkan: graphics variation hash collision");
  }
  return stored;
}

void GraphicsPipelineVariationStorage::clear()
{
  count = 0;
  // Swapping with an empty vector gives the memory back, which clear() alone would not do.
  std::vector<std::pair<uint64_t, uint32_t>>().swap(index);
  std::vector<Record>().swap(records);
}

VariatedGraphicsPipeline::VariatedGraphicsPipeline(ProgramID program_id, GraphicsPipelineLayout *pipe_layout, const ShaderModule *vs,
  const ShaderModule *fs, const ShaderModule *gs, GraphicsPipelineVariationStorage &variation_storage) :
  program(program_id), layout(pipe_layout), shaderModules{vs, fs, gs}, variationStorage(&variation_storage)
{}

GraphicsPipeline *VariatedGraphicsPipeline::find(uint64_t hash) const
{
  for (const auto &v : variants)
    if (v.first == hash)
      return v.second;
  return nullptr;
}

GraphicsPipeline *VariatedGraphicsPipeline::findVariant(const GraphicsPipelineVariantDescription &desc) const
{
  return find(desc.getHash());
}

// First tries the exact key, then a key reduced to the attributes the shader reads. Two
// descriptions that differ only in unread attributes thus end in one pipeline, and each gets its
// own entry so that its next lookup succeeds at once.
GraphicsPipeline *VariatedGraphicsPipeline::getVariant(VulkanDevice &device, RenderPassManager &pass_manager,
  const RenderStateSystem::Backend &backend, VkPipelineCache cache, const GraphicsPipelineVariantDescription &desc, bool forbid_compile,
  uint32_t &compile_time_us)
{
  const uint64_t hash = desc.getHash();
  if (GraphicsPipeline *p = find(hash))
    return p;
  if (forbid_compile)
    return nullptr;

  // Keep only the attributes the vertex shader reads, and the streams they use. The database is reached
  // through its input layout lock only: this thread may hold the front guard.
  ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
  InputLayout full;
  db.copyInputLayout(desc.state.inputLayout, full);
  InputLayout reduced = full;
  GraphicsPipelineVariantDescription reducedDesc = desc;
  const uint32_t inputMask = vertex_header_of(*layout).inputMask;
  uint32_t usedBindings = 0;
  for (VertexAttributeDesc &a : reduced.attributes)
    if (a.used())
    {
      // inputMask has one bit per location: with mask 0x5, locations 0 and 2 stay and an attribute
      // at location 1 is zeroed. A stream counts as used only if a surviving attribute reads it.
      if (inputMask & (1u << a.location()))
        usedBindings |= 1u << a.binding();
      else
        a.word = 0;
    }
  // A stream without readers also loses its stride, otherwise keys that differ only in that stride
  // would still compile separate pipelines.
  for (uint32_t s = 0; s < InputLayout::MAX_STREAMS; ++s)
    if (!(usedBindings & (1u << s)))
    {
      reduced.usedStreams &= ~(1u << s);
      reduced.instanceStreams &= ~(1u << s);
      reducedDesc.state.strides[s] = 0;
    }
  // Nothing was removed, so the caller's key is the one to compile and no alias is needed.
  if (reduced.isSame(full))
    return compileNewVariant(device, pass_manager, backend, cache, desc, compile_time_us);

  reducedDesc.state.inputLayout = (int32_t)db.addInputLayout(reduced);
  const uint64_t reducedHash = reducedDesc.getHash();
  // Another full layout may already have been reduced to this same key.
  GraphicsPipeline *pipeline = find(reducedHash);
  if (!pipeline)
    pipeline = compileNewVariant(device, pass_manager, backend, cache, reducedDesc, compile_time_us);
  // The caller's description becomes an alias of the reduced one.
  variationStorage->get(desc, hash, backend);
  variants.emplace_back(hash, pipeline);
  // A new pipeline starts with useCount 1 for the reduced key's entry; the alias makes it 2.
  // releaseVariants meets both entries and takes one use for each, so without this increment it
  // would touch a deleted pipeline.
  ++pipeline->useCount;
  return pipeline;
}

GraphicsPipeline *VariatedGraphicsPipeline::compileNewVariant(VulkanDevice &device, RenderPassManager &pass_manager,
  const RenderStateSystem::Backend &backend, VkPipelineCache cache, const GraphicsPipelineVariantDescription &desc,
  uint32_t &compile_time_us)
{
  const uint64_t hash = desc.getHash();
  // The record lives in the storage's vector, so no other description may be registered until the
  // constructor below has finished reading it.
  const GraphicsPipelineVariationStorage::Record &record = variationStorage->get(desc, hash, backend);
  const uint32_t variationIndex = record.variationIndex;
  const int64_t start = ref_time_ticks();
  GraphicsPipeline *pipeline = new GraphicsPipeline(device, program, cache, layout,
    GraphicsPipeline::CreationInfo{pass_manager, backend, record.desc, record.dynamicStateMask, shaderModules});
  variants.emplace_back(hash, pipeline);
  const uint32_t us = (uint32_t)ref_time_delta_to_usec(ref_time_ticks() - start);
  compile_time_us += us;
  debug("vulkan: pipeline [gfx:%u:%u(%u)] compiled in %u us", (uint32_t)program.get(), variationIndex, (uint32_t)variants.size(), us);
  return pipeline;
}

// Leaves the program's layout current while no pipeline is bound. The dirty bit is set only if a
// pipeline was bound before, so repeated calls cause no further work.
void VariatedGraphicsPipeline::bindNull(StatefulCommandBuffer &cmd) const
{
  cmd.graphicsPipelineLayout = layout->handle;
  cmd.graphicsGeometrySetInUse = layout->stageCount == 3;
  if (cmd.graphicsPipeline != VK_NULL_HANDLE)
    cmd.graphicsDirty |= 1ull << StatefulCommandBuffer::DIRTY_PIPELINE;
  cmd.graphicsPipeline = VK_NULL_HANDLE;
}

void VariatedGraphicsPipeline::releaseVariants(VulkanDevice &device)
{
  for (auto &v : variants)
    if (--v.second->useCount == 0)
    {
      // Vulkan requires that no submitted command buffer still uses the pipeline at this point.
      device.vkDestroyPipeline(device.device, v.second->handle, nullptr);
      v.second->handle = VK_NULL_HANDLE;
      delete v.second;
    }
  variants.clear();
}
} // namespace drv3d_vulkan
