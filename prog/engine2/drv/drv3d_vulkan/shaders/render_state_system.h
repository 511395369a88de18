#pragma once
// Engine render states, split into the part that is compiled into graphics pipelines (static) and the
// part set by dynamic-state commands at draw time (dynamic). The front half hands out ids on the
// recording side and records each registration; the back end does the split when it is replayed, so
// render states that differ only in dynamic values share pipeline variants.
#include "command_set_types.h"
#include "vulkan_api.h"
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
class Device;
class DeviceContext;

// Per id: where its two parts sit in the back end's tables.
struct DriverRenderState
{
  uint32_t dynamicIdx = 0;
  uint32_t staticIdx = 0;

  bool operator==(const DriverRenderState &) const = default;
};

class RenderStateSystem
{
public:
  // Already Vulkan values, packed into one word beside the colour write mask.
  struct StaticState
  {
    enum Bit : uint32_t
    {
      CONSERVATIVE_RASTER_SHIFT = 0,
      CULL_MODE_SHIFT = 1,           // 2 bits: 0 none, 1 front, 2 back
      DEPTH_TEST_SHIFT = 3,
      DEPTH_WRITE_SHIFT = 4,
      DEPTH_FUNC_SHIFT = 5,          // 3 bits, VkCompareOp
      DEPTH_BOUNDS_SHIFT = 8,
      DEPTH_CLIP_SHIFT = 9,
      STENCIL_TEST_SHIFT = 10,
      STENCIL_FUNC_SHIFT = 11,       // 3 bits, VkCompareOp
      STENCIL_FAIL_SHIFT = 14,       // 3 bits each, VkStencilOp
      STENCIL_DEPTH_FAIL_SHIFT = 17,
      STENCIL_PASS_SHIFT = 20,
      BLEND_ENABLE_SHIFT = 23,
      SEPARATE_ALPHA_BLEND_SHIFT = 24,
      BLEND_OP_SHIFT = 25,           // 3 bits each, VkBlendOp
      ALPHA_BLEND_OP_SHIFT = 28,
      SRC_BLEND_SHIFT = 31,          // 5 bits each, VkBlendFactor
      DST_BLEND_SHIFT = 36,
      SRC_ALPHA_BLEND_SHIFT = 41,
      DST_ALPHA_BLEND_SHIFT = 46,
      SAMPLE_COUNT_CODE_SHIFT = 51,  // 3 bits
    };

    uint64_t packed = 0;
    uint32_t colorMask = 0; // four bits per render target, as the render state gives it

    uint32_t field(uint32_t shift, uint32_t bits) const { return (uint32_t)(packed >> shift) & ((1u << bits) - 1); }
    void setField(uint32_t shift, uint32_t bits, uint32_t v)
    {
      const uint64_t mask = ((1ull << bits) - 1) << shift;
      packed = (packed & ~mask) | (((uint64_t)v << shift) & mask);
    }

    bool conservativeRaster() const { return field(CONSERVATIVE_RASTER_SHIFT, 1); }
    // 0 none, 1 front, 2 back; 3 has no meaning (an engine cull value of 0).
    uint32_t cullMode() const { return field(CULL_MODE_SHIFT, 2); }
    bool depthTest() const { return field(DEPTH_TEST_SHIFT, 1); }
    bool depthWrite() const { return field(DEPTH_WRITE_SHIFT, 1); }
    VkCompareOp depthFunc() const { return (VkCompareOp)field(DEPTH_FUNC_SHIFT, 3); }
    bool depthBoundsEnable() const { return field(DEPTH_BOUNDS_SHIFT, 1); }
    // Clear only where the device can clamp depth: the pipeline then enables depth clamp.
    bool depthClip() const { return field(DEPTH_CLIP_SHIFT, 1); }
    bool stencilTest() const { return field(STENCIL_TEST_SHIFT, 1); }
    VkCompareOp stencilFunc() const { return (VkCompareOp)field(STENCIL_FUNC_SHIFT, 3); }
    VkStencilOp stencilFail() const { return (VkStencilOp)field(STENCIL_FAIL_SHIFT, 3); }
    VkStencilOp stencilDepthFail() const { return (VkStencilOp)field(STENCIL_DEPTH_FAIL_SHIFT, 3); }
    VkStencilOp stencilPass() const { return (VkStencilOp)field(STENCIL_PASS_SHIFT, 3); }
    bool blendEnable() const { return field(BLEND_ENABLE_SHIFT, 1); }
    bool separateAlphaBlend() const { return field(SEPARATE_ALPHA_BLEND_SHIFT, 1); }
    VkBlendOp blendOp() const { return (VkBlendOp)field(BLEND_OP_SHIFT, 3); }
    VkBlendOp alphaBlendOp() const { return (VkBlendOp)field(ALPHA_BLEND_OP_SHIFT, 3); }
    VkBlendFactor srcBlend() const { return (VkBlendFactor)field(SRC_BLEND_SHIFT, 5); }
    VkBlendFactor dstBlend() const { return (VkBlendFactor)field(DST_BLEND_SHIFT, 5); }
    VkBlendFactor srcAlphaBlend() const { return (VkBlendFactor)field(SRC_ALPHA_BLEND_SHIFT, 5); }
    VkBlendFactor dstAlphaBlend() const { return (VkBlendFactor)field(DST_ALPHA_BLEND_SHIFT, 5); }
    uint32_t sampleCountCode() const { return field(SAMPLE_COUNT_CODE_SHIFT, 3); }
    // 0 when not forced, else 1, 2, 4, 8 or 16.
    uint32_t forcedSampleCount() const { return (1u << sampleCountCode()) >> 1; }

    bool operator==(const StaticState &o) const { return packed == o.packed && colorMask == o.colorMask; }
  };

  struct DynamicState
  {
    float depthBias = 0.f;
    float slopedDepthBias = 0.f;
    uint8_t stencilRef = 0;
    // Both the compare and the write mask.
    uint8_t stencilMask = 0;
    uint8_t enableScissor = 0;

    // Floating-point comparison: a NaN bias matches nothing.
    bool operator==(const DynamicState &o) const
    {
      return depthBias == o.depthBias && slopedDepthBias == o.slopedDepthBias && stencilRef == o.stencilRef &&
             stencilMask == o.stencilMask && enableScissor == o.enableScissor;
    }
  };

  // The replaying half, one per device context; only the replaying thread touches it.
  class Backend
  {
  public:
    void setRenderStateData(shaders::DriverRenderStateId id, const shaders::RenderState &state, const Device &device);

    static StaticState extractStaticState(const shaders::RenderState &state, const Device &device);
    static DynamicState extractDynamicState(const shaders::RenderState &state);

    // Direct indexing for the draw path; the id must have been registered.
    const DriverRenderState &get(shaders::DriverRenderStateId id) const { return driverRenderStates[id]; }
    const StaticState &getStatic(uint32_t static_idx) const { return staticStates[static_idx]; }
    const DynamicState &getDynamic(uint32_t dynamic_idx) const { return dynamicStates[dynamic_idx]; }
    uint32_t staticStateCount() const { return (uint32_t)staticStates.size(); }
    uint32_t dynamicStateCount() const { return (uint32_t)dynamicStates.size(); }
    // One past the highest registered id.
    uint32_t idTableSize() const { return (uint32_t)driverRenderStates.size(); }

  private:
    // In order of first appearance; nothing is ever removed.
    std::vector<StaticState> staticStates;
    std::vector<DynamicState> dynamicStates;
    // Indexed by id; ids not registered yet map to zeros.
    std::vector<DriverRenderState> driverRenderStates;
  };

  // Hands out the id and records the registration; equal render states get the id handed out first.
  // Any thread that records may call it.
  shaders::DriverRenderStateId registerState(DeviceContext &ctx, const shaders::RenderState &state);
  // The device context is going: later registrations are recorded anew (ids keep growing).
  void forgetRegistrations();
  // The last id handed out.
  shaders::DriverRenderStateId lastId() const { return lastIdHandedOut.load(std::memory_order_relaxed); }
  // Counts the forgets: ids handed out before one are not registered with any later context.
  uint32_t generation() const { return forgetCount.load(std::memory_order_relaxed); }

private:
  std::atomic<uint32_t> lastIdHandedOut{0};
  std::atomic<uint32_t> forgetCount{0};
  // Content of each registered render state -> its id, for the context the registrations went to.
  std::mutex registeredGuard;
  DeviceContext *registeredFor = nullptr;
  std::map<std::array<uint8_t, sizeof(shaders::RenderState)>, shaders::DriverRenderStateId> registered;
};
} // namespace drv3d_vulkan
