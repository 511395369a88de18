#include "render_state_system.h"
#include "device.h"
#include "device_context.h"
#include <kernel/vestaLog.h>
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
// Engine blend factors (one-based; 0, 12 and 13 have no meaning and give zero) as VkBlendFactor values.
constexpr uint8_t colour_blend_factors[16] = {0, 0, 1, 2, 3, 6, 7, 8, 9, 4, 5, 14, 0, 0, 10, 11};
// The same for the alpha factors: colour factors become their alpha counterparts.
constexpr uint8_t alpha_blend_factors[16] = {0, 0, 1, 6, 7, 6, 7, 8, 9, 8, 9, 14, 0, 0, 12, 13};

// 0 when not forced, else 1 plus the number of the thresholds 1, 2, 4 and 8 the count exceeds: the
// count rounded up to a power of two is (1 << code) >> 1.
uint32_t sample_count_code(uint32_t forced)
{
  if (!forced)
    return 0;
  uint32_t code = 1;
  for (uint32_t threshold : {1u, 2u, 4u, 8u})
    code += forced > threshold;
  return code;
}

using Key = std::array<uint8_t, sizeof(shaders::RenderState)>;
// Every byte of the record is a field (no padding), so equal bytes are equal render states.
static_assert(sizeof(shaders::RenderState) == 24);
Key key_of(const shaders::RenderState &state)
{
  Key k;
  memcpy(k.data(), (const void *)&state, k.size());
  return k;
}

template <class T>
uint32_t find_or_append(std::vector<T> &table, const T &value)
{
  for (uint32_t i = 0; i < (uint32_t)table.size(); ++i)
    if (table[i] == value)
      return i;
  table.push_back(value);
  return (uint32_t)table.size() - 1;
}
} // namespace

RenderStateSystem::StaticState RenderStateSystem::Backend::extractStaticState(const shaders::RenderState &state,
  const Device &device)
{
  using S = StaticState;
  S s;
  s.setField(S::CONSERVATIVE_RASTER_SHIFT, 1, state.conservativeRaster);
  s.setField(S::CULL_MODE_SHIFT, 2, (uint32_t)state.cullMode - 1);
  s.setField(S::DEPTH_TEST_SHIFT, 1, state.depthTest);
  s.setField(S::DEPTH_WRITE_SHIFT, 1, state.depthWrite);
  s.setField(S::DEPTH_FUNC_SHIFT, 3, (uint32_t)state.depthFunc - 1);
  s.setField(S::DEPTH_BOUNDS_SHIFT, 1, state.depthBoundsEnable);
  // Without depth clamp every pipeline clips.
  s.setField(S::DEPTH_CLIP_SHIFT, 1, state.depthClip || !device.hasDepthClamp());

  // The fixed values of features that are off make states differing only in fields without effect equal.
  const bool stencil = state.stencilFunc != 0;
  s.setField(S::STENCIL_TEST_SHIFT, 1, stencil);
  s.setField(S::STENCIL_FUNC_SHIFT, 3, stencil ? (uint32_t)state.stencilFunc - 1 : (uint32_t)VK_COMPARE_OP_ALWAYS);
  s.setField(S::STENCIL_FAIL_SHIFT, 3, stencil ? (uint32_t)state.stencilFailOp : (uint32_t)VK_STENCIL_OP_KEEP);
  s.setField(S::STENCIL_DEPTH_FAIL_SHIFT, 3, stencil ? (uint32_t)state.stencilDepthFailOp : (uint32_t)VK_STENCIL_OP_KEEP);
  s.setField(S::STENCIL_PASS_SHIFT, 3, stencil ? (uint32_t)state.stencilPassOp : (uint32_t)VK_STENCIL_OP_KEEP);

  const bool blend = state.blendEnable;
  const bool separate_alpha = blend && state.separateAlphaBlend;
  s.setField(S::BLEND_ENABLE_SHIFT, 1, blend);
  s.setField(S::SEPARATE_ALPHA_BLEND_SHIFT, 1, separate_alpha);
  s.setField(S::BLEND_OP_SHIFT, 3, blend ? (uint32_t)state.blendOp - 1 : (uint32_t)VK_BLEND_OP_ADD);
  s.setField(S::ALPHA_BLEND_OP_SHIFT, 3, blend ? (uint32_t)state.alphaBlendOp - 1 : (uint32_t)VK_BLEND_OP_ADD);
  s.setField(S::SRC_BLEND_SHIFT, 5, blend ? colour_blend_factors[state.srcBlend] : (uint32_t)VK_BLEND_FACTOR_ONE);
  s.setField(S::DST_BLEND_SHIFT, 5, blend ? colour_blend_factors[state.dstBlend] : (uint32_t)VK_BLEND_FACTOR_ZERO);
  s.setField(S::SRC_ALPHA_BLEND_SHIFT, 5, separate_alpha ? alpha_blend_factors[state.srcAlphaBlend] : (uint32_t)VK_BLEND_FACTOR_ONE);
  s.setField(S::DST_ALPHA_BLEND_SHIFT, 5, separate_alpha ? alpha_blend_factors[state.dstAlphaBlend] : (uint32_t)VK_BLEND_FACTOR_ZERO);

  s.setField(S::SAMPLE_COUNT_CODE_SHIFT, 3, sample_count_code(state.forcedSampleCount));
  s.colorMask = state.colorWriteMask;
  return s;
}

RenderStateSystem::DynamicState RenderStateSystem::Backend::extractDynamicState(const shaders::RenderState &state)
{
  const bool stencil = state.stencilFunc != 0;
  DynamicState d;
  d.depthBias = state.depthBias;
  d.slopedDepthBias = state.slopeDepthBias;
  d.stencilRef = stencil ? (uint8_t)state.stencilRef : 0;
  d.stencilMask = stencil ? (uint8_t)(state.stencilMask0 | state.stencilMask1) : 0;
  d.enableScissor = state.scissorEnable;
  return d;
}

void RenderStateSystem::Backend::setRenderStateData(shaders::DriverRenderStateId id, const shaders::RenderState &state,
  const Device &device)
{
  const StaticState static_part = extractStaticState(state, device);
  const DynamicState dynamic_part = extractDynamicState(state);
  if (driverRenderStates.size() <= id)
    driverRenderStates.resize((size_t)id + 1);
  DriverRenderState &entry = driverRenderStates[id];
  entry.staticIdx = find_or_append(staticStates, static_part);
  entry.dynamicIdx = find_or_append(dynamicStates, dynamic_part);
  debug("vulkan: render states [total %u, static %u, dynamic %u]", id, (uint32_t)staticStates.size(),
    (uint32_t)dynamicStates.size());
}

shaders::DriverRenderStateId RenderStateSystem::registerState(DeviceContext &ctx, const shaders::RenderState &state)
{
  // Held while the registration is recorded, so an id handed out again is never selected before its
  // registration in the stream. Taken before the front guard, never inside it.
  std::lock_guard<std::mutex> lock(registeredGuard);
  if (registeredFor != &ctx)
  {
    registered.clear();
    registeredFor = &ctx;
  }
  auto [it, added] = registered.try_emplace(key_of(state), 0);
  if (!added)
    return it->second;
  const shaders::DriverRenderStateId id = lastIdHandedOut.fetch_add(1, std::memory_order_relaxed) + 1;
  it->second = id;
  ctx.addRenderState(id, state);
  return id;
}

void RenderStateSystem::forgetRegistrations()
{
  std::lock_guard<std::mutex> lock(registeredGuard);
  registered.clear();
  registeredFor = nullptr;
  forgetCount.fetch_add(1, std::memory_order_relaxed);
}
} // namespace drv3d_vulkan
