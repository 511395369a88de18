#pragma once
// Override states: a partial render state that, while current, modifies every render state the shader
// system sets. Equal overrides share one reference-counted id; the protocol is create, set, draw, set
// of the invalid id, destroy.
#include <util/ves_generationRefId.h>
#include <stdint.h>

namespace shaders
{
struct OverrideStateIdDummy;
using OverrideStateId = GenerationRefId<8, OverrideStateIdDummy>;

// Compared and hashed bytewise: the bytes no field uses stay zero.
struct OverrideState
{
  enum : uint16_t
  {
    DEPTH_TEST_OFF = 0x0001,
    DEPTH_WRITE_OFF = 0x0002,
    DEPTH_BOUNDS_ON = 0x0004,
    DEPTH_CLIP_OFF = 0x0008,
    DEPTH_FUNC = 0x0010,
    DEPTH_BIAS = 0x0020,
    STENCIL = 0x0040, // also takes the stencil reference from set_stencil_ref
    BLEND_OP = 0x0080,
    ALPHA_BLEND_OP = 0x0100,
    BLEND = 0x0200,                // blending on with the colour factors given
    SEPARATE_ALPHA_BLEND = 0x0400, // separate alpha blending on with the alpha factors given
    CULL_NONE = 0x0800,
    CULL_FLIP = 0x1000, // applied before CULL_NONE
    FORCED_SAMPLE_COUNT = 0x2000, // a non-zero count also turns depth test and write off
    CONSERVATIVE_RASTER = 0x4000,
    SCISSOR_ON = 0x8000,
  };

  uint16_t flags = 0;
  uint8_t depthFuncSamples = 0; // bits 0-3 depth function, 4-7 forced sample count
  uint8_t blendOp = 0;
  uint8_t alphaBlendOp = 0;
  uint8_t srcBlend = 0;
  uint8_t dstBlend = 0;
  uint8_t srcAlphaBlend = 0;
  uint8_t dstAlphaBlend = 0;
  uint8_t unused[3] = {};
  uint32_t colorWriteMask = 0xFFFFFFFFu; // and-ed in always
  // Bits 0-3 function, 4-7, 8-11 and 12-15 the fail, depth-fail and pass operations counted from 1,
  // 16-23 and 24-31 the two masks.
  uint32_t stencil = 0;
  float depthBias = 0.f;
  float slopeDepthBias = 0.f;

  uint32_t depthFunc() const { return depthFuncSamples & 0xF; }
  uint32_t forcedSampleCount() const { return depthFuncSamples >> 4; }
  void setDepthFunc(uint32_t f) { depthFuncSamples = (uint8_t)((depthFuncSamples & 0xF0) | (f & 0xF)); }
  void setForcedSampleCount(uint32_t n) { depthFuncSamples = (uint8_t)((depthFuncSamples & 0x0F) | ((n & 0xF) << 4)); }
};
static_assert(sizeof(OverrideState) == 28);

namespace overrides
{
// Equal states (fields whose flag is clear count as zero) share one id; each call counts a reference.
OverrideStateId create(const OverrideState &state);
// Drops one reference and makes the caller's id invalid; false when the id did not resolve.
bool destroy(OverrideStateId &id);
// Makes the override current (the invalid id: none); false only for a stale id.
bool set(OverrideStateId id);
// The stored state, or one that changes nothing for an id that does not resolve.
OverrideState get(OverrideStateId id);
bool exists(OverrideStateId id);
OverrideStateId get_current();
} // namespace overrides

// One override reference of an owner, dropped with the owner.
class UniqueOverrideStateId
{
public:
  UniqueOverrideStateId() = default;
  explicit UniqueOverrideStateId(OverrideStateId id) : id(id) {}
  UniqueOverrideStateId(UniqueOverrideStateId &&o) noexcept : id(o.id) { o.id = OverrideStateId(); }
  UniqueOverrideStateId &operator=(UniqueOverrideStateId &&o) noexcept
  {
    if (this != &o)
    {
      reset(o.id);
      o.id = OverrideStateId();
    }
    return *this;
  }
  UniqueOverrideStateId(const UniqueOverrideStateId &) = delete;
  UniqueOverrideStateId &operator=(const UniqueOverrideStateId &) = delete;
  ~UniqueOverrideStateId() { reset(); }

  OverrideStateId get() const { return id; }
  explicit operator bool() const { return (bool)id; }
  void reset(OverrideStateId other = OverrideStateId())
  {
    if (id)
      overrides::destroy(id);
    id = other;
  }

private:
  OverrideStateId id;
};

namespace overrides
{
inline OverrideState get(const UniqueOverrideStateId &id) { return get(id.get()); }
} // namespace overrides
} // namespace shaders
