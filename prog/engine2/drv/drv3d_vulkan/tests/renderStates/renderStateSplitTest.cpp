// Render states split into the static part compiled into pipelines and the dynamic part set at draw
// time, and the deduplicated tables of the replaying side.
#include "device.h"
#include "shaders/render_state_system.h"
#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>
#include <functional>
#include <limits>
#include <string>

using namespace drv3d_vulkan;
using RS = RenderStateSystem;

namespace
{
// Bit positions written out here, independent of the names the code uses.
constexpr uint64_t at(uint32_t pos, uint64_t v) { return v << pos; }

// Opaque geometry with depth: no cull, depth test and write with less-or-equal, clipped, all colours.
shaders::RenderState base_state()
{
  shaders::RenderState s;
  s.depthWrite = 1;
  s.depthTest = 1;
  // Engine compare functions are one higher than Vulkan's: 4 becomes 3, less-or-equal. Cull modes
  // and blend ops are shifted by one in the same way.
  s.depthFunc = 4;
  s.cullMode = 1;
  s.depthClip = 1;
  s.colorWriteMask = 0xF;
  // Factor 2 is one and factor 1 is zero, so source is written unchanged. The static word holds
  // them even with blending off, which is why its source bits are set.
  s.srcBlend = 2;
  s.dstBlend = 1;
  s.srcAlphaBlend = 2;
  s.dstAlphaBlend = 1;
  s.blendOp = 1;
  s.alphaBlendOp = 1;
  return s;
}
// Its static word: depth test, depth write, less-or-equal (3), clip, stencil compare "always", source
// factors one.
constexpr uint64_t BASE_PACKED = at(3, 1) | at(4, 1) | at(5, 3) | at(9, 1) | at(11, 7) | at(31, 1) | at(41, 1);

// Two devices that differ in the depthClamp feature. It decides whether a state may switch depth
// clipping off.
struct Devices
{
  Device withClamp, withoutClamp;
  Devices() { withClamp.physicalDeviceInfo.features.depthClamp = VK_TRUE; }
};

// One row: a change applied to base_state(), the device to split it for, and the complete expected
// result.
struct SplitCase
{
  const char *name;
  std::function<void(shaders::RenderState &)> change;
  bool depthClamp;
  // The whole word rather than the changed field, so a value that spills into a neighbouring field
  // fails the row too.
  uint64_t packed;
  uint32_t colorMask;
  RS::DynamicState dynamic;
};

// The defaults are the dynamic part of base_state(): no bias, no scissor, and zero stencil values
// because its stencil test is off.
RS::DynamicState dyn(float bias = 0.f, float slope = 0.f, uint8_t ref = 0, uint8_t mask = 0, uint8_t scissor = 0)
{
  RS::DynamicState d;
  d.depthBias = bias;
  d.slopedDepthBias = slope;
  d.stencilRef = ref;
  d.stencilMask = mask;
  d.enableScissor = scissor;
  return d;
}
} // namespace

TEST(RenderStateSplit, InputStateGivesStaticAndDynamicPart)
{
  // The base word without its clip bit, expected where the device has depth clamp and the state
  // asks for no clipping.
  const uint64_t no_clip = BASE_PACKED & ~at(9, 1);
  // Cull is stored less one in two bits, so 1 gives 0 and 0 wraps to 3. Stencil counts as on when
  // stencilFunc is not 0; it has no enable field of its own. Fields switched off are replaced by
  // fixed values, so that states equal in effect give the same word.
  const SplitCase cases[] = {
    {"base", [](shaders::RenderState &) {}, true, BASE_PACKED, 0xF, dyn()},
    {"colour mask copied unchanged", [](shaders::RenderState &s) { s.colorWriteMask = 0x8421F00F; }, true, BASE_PACKED, 0x8421F00F, dyn()},
    {"cull clockwise is front", [](shaders::RenderState &s) { s.cullMode = 2; }, true, BASE_PACKED | at(1, 1), 0xF, dyn()},
    {"cull counter-clockwise is back", [](shaders::RenderState &s) { s.cullMode = 3; }, true, BASE_PACKED | at(1, 2), 0xF, dyn()},
    {"cull 0 wraps to 3", [](shaders::RenderState &s) { s.cullMode = 0; }, true, BASE_PACKED | at(1, 3), 0xF, dyn()},
    {"depth off, function greater", [](shaders::RenderState &s) { s.depthTest = s.depthWrite = 0, s.depthFunc = 5; }, true,
      (BASE_PACKED & ~(at(3, 1) | at(4, 1) | at(5, 7))) | at(5, 4), 0xF, dyn()},
    {"depth clip off with depth clamp", [](shaders::RenderState &s) { s.depthClip = 0; }, true, no_clip, 0xF, dyn()},
    {"depth clip forced without depth clamp", [](shaders::RenderState &s) { s.depthClip = 0; }, false, BASE_PACKED, 0xF, dyn()},
    {"conservative, depth bounds", [](shaders::RenderState &s) { s.conservativeRaster = 1, s.depthBoundsEnable = 1; }, true,
      BASE_PACKED | at(0, 1) | at(8, 1), 0xF, dyn()},
    {"scissor is dynamic only", [](shaders::RenderState &s) { s.scissorEnable = 1; }, true, BASE_PACKED, 0xF,
      dyn(0, 0, 0, 0, 1)},
    {"depth biases copied", [](shaders::RenderState &s) { s.depthBias = -0.25f, s.slopeDepthBias = 3.5f; }, true, BASE_PACKED, 0xF,
      dyn(-0.25f, 3.5f)},
    {"stencil on",
      [](shaders::RenderState &s) {
        // The function is stored less one (3 gives 2 at bit 11), while the three ops go in
        // unchanged (7 stays 7 at bit 20).
        s.stencilFunc = 3, s.stencilFailOp = 1, s.stencilDepthFailOp = 2, s.stencilPassOp = 7;
        // The dynamic part has one mask, the union of both: 0x0F | 0x30 = 0x3F.
        s.stencilRef = 0x40, s.stencilMask0 = 0x0F, s.stencilMask1 = 0x30;
      },
      true, (BASE_PACKED & ~at(11, 7)) | at(10, 1) | at(11, 2) | at(14, 1) | at(17, 2) | at(20, 7), 0xF, dyn(0, 0, 0x40, 0x3F)},
    {"stencil off keeps fixed ops, no reference or mask",
      [](shaders::RenderState &s) {
        // stencilFunc stays 0, so the test is off and none of these values may show up: the ops
        // stay 0, the compare function stays 7, and the reference and mask are zero.
        s.stencilFailOp = 1, s.stencilDepthFailOp = 2, s.stencilPassOp = 3, s.stencilRef = 0x40;
        s.stencilMask0 = s.stencilMask1 = 0xFF;
      },
      true, BASE_PACKED, 0xF, dyn()},
    {"blending with separate alpha",
      [](shaders::RenderState &s) {
        // Ops are stored less one: 2 gives 1, 5 gives 4. Factors go through a translation: colour
        // 5 and 6 give Vulkan 6 and 7. For alpha, 3 is the source colour factor and turns into
        // source alpha, 6; 10 gives 9.
        s.blendEnable = 1, s.separateAlphaBlend = 1, s.srcBlend = 5, s.dstBlend = 6, s.srcAlphaBlend = 3, s.dstAlphaBlend = 10, s.blendOp = 2, s.alphaBlendOp = 5;
      },
      true,
      (BASE_PACKED & ~(at(31, 31) | at(41, 31))) | at(23, 1) | at(24, 1) | at(25, 1) | at(28, 4) | at(31, 6) | at(36, 7) | at(41, 6) |
        at(46, 9),
      0xF, dyn()},
    {"blending off hides factors and ops",
      [](shaders::RenderState &s) { s.srcBlend = 5, s.dstBlend = 6, s.srcAlphaBlend = 3, s.dstAlphaBlend = 10, s.blendOp = 2, s.alphaBlendOp = 5; }, true,
      BASE_PACKED, 0xF, dyn()},
    {"blending off hides separate alpha too", [](shaders::RenderState &s) { s.separateAlphaBlend = 1, s.srcAlphaBlend = 3, s.dstAlphaBlend = 10; }, true,
      BASE_PACKED, 0xF, dyn()},
    {"without separate alpha the alpha factors are one and zero",
      [](shaders::RenderState &s) { s.blendEnable = 1, s.srcBlend = 14, s.dstBlend = 15, s.srcAlphaBlend = 7, s.dstAlphaBlend = 8, s.alphaBlendOp = 3; },
      true, (BASE_PACKED & ~at(31, 31)) | at(23, 1) | at(28, 2) | at(31, 10) | at(36, 11), 0xF, dyn()},
    {"forced sample count 3 is code 3", [](shaders::RenderState &s) { s.forcedSampleCount = 3; }, true, BASE_PACKED | at(51, 3),
      0xF, dyn()},
    {"unread bits have no effect", [](shaders::RenderState &s) { s.reserved0 = 3, s.reserved1 = 0x3FFF; }, true, BASE_PACKED, 0xF,
      dyn()},
  };
  Devices devs;
  for (const SplitCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new base for each row, so that changes don't add up from row to row.
    shaders::RenderState s = base_state();
    c.change(s);
    const Device &dev = c.depthClamp ? devs.withClamp : devs.withoutClamp;
    const RS::StaticState st = RS::Backend::extractStaticState(s, dev);
    // On failure the exclusive-or is printed in hex; its set bits are the ones that differ.
    EXPECT_EQ(st.packed, c.packed) << std::hex << (st.packed ^ c.packed);
    EXPECT_EQ(st.colorMask, c.colorMask);
    // The sample count code at bit 51 is the topmost field and three bits wide. Bits from 54 up
    // must stay zero, as other tests read the code with a bare shift by 51.
    EXPECT_EQ(st.packed >> 54, 0u);
    // No device is passed: depth clamp has a say in the static part alone.
    const RS::DynamicState d = RS::Backend::extractDynamicState(s);
    EXPECT_EQ(d.depthBias, c.dynamic.depthBias);
    EXPECT_EQ(d.slopedDepthBias, c.dynamic.slopedDepthBias);
    EXPECT_EQ(d.stencilRef, c.dynamic.stencilRef);
    EXPECT_EQ(d.stencilMask, c.dynamic.stencilMask);
    EXPECT_EQ(d.enableScissor, c.dynamic.enableScissor);
  }
}

TEST(RenderStateSplit, StaticFieldsReadBackAsVulkanValues)
{
  Devices devs;
  shaders::RenderState s = base_state();
  // Compare functions come back one lower (7 as 6, 6 as 5). The stencil ops 4, 5 and 6 already
  // equal Vulkan's values.
  s.cullMode = 3, s.depthFunc = 7, s.stencilFunc = 6, s.stencilFailOp = 4, s.stencilDepthFailOp = 5, s.stencilPassOp = 6;
  // Both blend switches are needed: without them the factors and ops would be replaced by fixed
  // values and could not be read back.
  s.blendEnable = 1, s.separateAlphaBlend = 1, s.blendOp = 3, s.alphaBlendOp = 4, s.srcBlend = 11, s.dstBlend = 9, s.srcAlphaBlend = 15, s.dstAlphaBlend = 14;
  // Nine samples round up to 16, which is code 5.
  s.forcedSampleCount = 9, s.conservativeRaster = 1;
  const RS::StaticState st = RS::Backend::extractStaticState(s, devs.withClamp);
  EXPECT_TRUE(st.conservativeRaster());
  EXPECT_EQ(st.cullMode(), 2u);
  EXPECT_EQ(st.depthFunc(), VK_COMPARE_OP_GREATER_OR_EQUAL);
  EXPECT_TRUE(st.stencilTest());
  EXPECT_EQ(st.stencilFunc(), VK_COMPARE_OP_NOT_EQUAL);
  EXPECT_EQ(st.stencilFail(), VK_STENCIL_OP_DECREMENT_AND_CLAMP);
  EXPECT_EQ(st.stencilDepthFail(), VK_STENCIL_OP_INVERT);
  EXPECT_EQ(st.stencilPass(), VK_STENCIL_OP_INCREMENT_AND_WRAP);
  EXPECT_EQ(st.blendOp(), VK_BLEND_OP_REVERSE_SUBTRACT);
  EXPECT_EQ(st.alphaBlendOp(), VK_BLEND_OP_MIN);
  EXPECT_EQ(st.srcBlend(), VK_BLEND_FACTOR_SRC_ALPHA_SATURATE);
  EXPECT_EQ(st.dstBlend(), VK_BLEND_FACTOR_DST_COLOR);
  EXPECT_EQ(st.srcAlphaBlend(), VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA);
  EXPECT_EQ(st.dstAlphaBlend(), VK_BLEND_FACTOR_CONSTANT_ALPHA);
  EXPECT_EQ(st.sampleCountCode(), 5u);
  EXPECT_EQ(st.forcedSampleCount(), 16u);
}

TEST(RenderStateSplit, BlendFactorTranslation)
{
  // Engine value -> VkBlendFactor for the colour and for the separate alpha factors.
  const VkBlendFactor colour[16] = {VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_SRC_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_DST_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA_SATURATE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_CONSTANT_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR};
  // Differs from the colour table at 3, 4, 9 and 10, where a colour factor turns into its alpha
  // counterpart, and at 14 and 15, where the constant colour turns into the constant alpha. In
  // both tables the values 0, 12 and 13 fall back to zero.
  const VkBlendFactor alpha[16] = {VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_SRC_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_DST_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
    VK_BLEND_FACTOR_SRC_ALPHA_SATURATE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_CONSTANT_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA};
  Devices devs;
  for (uint32_t v = 0; v < 16; ++v)
  {
    SCOPED_TRACE(v);
    shaders::RenderState s = base_state();
    // With blending off the factors would be fixed, and without separate alpha the alpha pair
    // would be one and zero whatever v is.
    s.blendEnable = 1, s.separateAlphaBlend = 1;
    // One value in all four fields; source and destination have to translate alike.
    s.srcBlend = s.dstBlend = s.srcAlphaBlend = s.dstAlphaBlend = v;
    const RS::StaticState st = RS::Backend::extractStaticState(s, devs.withClamp);
    EXPECT_EQ(st.srcBlend(), colour[v]);
    EXPECT_EQ(st.dstBlend(), colour[v]);
    EXPECT_EQ(st.srcAlphaBlend(), alpha[v]);
    EXPECT_EQ(st.dstAlphaBlend(), alpha[v]);
  }
}

TEST(RenderStateSplit, SampleCountCode)
{
  // The count is rounded up to a power of two and stored as its exponent plus one: 3 rounds to 4
  // and gives code 3, 5 rounds to 8 and gives 4, 9 rounds to 16 and gives 5. Code 0 means no
  // forced count.
  const uint32_t code[16] = {0, 1, 2, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5};
  // What the code stands for: 1 << (code - 1), or 0 for code 0. So 3 asked for reads back as 4.
  const uint32_t samples[16] = {0, 1, 2, 4, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16};
  Devices devs;
  for (uint32_t n = 0; n < 16; ++n)
  {
    SCOPED_TRACE(n);
    shaders::RenderState s = base_state();
    s.forcedSampleCount = n;
    const RS::StaticState st = RS::Backend::extractStaticState(s, devs.withClamp);
    // The plain shift works because no field lies above the code.
    EXPECT_EQ(st.packed >> 51, code[n]);
    EXPECT_EQ(st.forcedSampleCount(), samples[n]);
  }
}

namespace
{
// Positions in the two deduplicated tables. They count from 0 in order of first appearance, unlike
// the ids, which start at 1.
struct Expected
{
  uint32_t staticIdx, dynamicIdx;
};
struct TableCase
{
  const char *name;
  // The render states registered with ids 1, 2, ...
  std::vector<std::function<void(shaders::RenderState &)>> states;
  // Entry i belongs to id i + 1.
  std::vector<Expected> indices;
  // How many distinct parts remain once all states of the row are registered.
  uint32_t staticCount, dynamicCount;
};
// Leaves base_state() as it is.
const auto same = [](shaders::RenderState &) {};
} // namespace

TEST(RenderStateTables, RegistrationsShareTheirParts)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A new part is compared with the ones already stored, and a match reuses that index. In the
  // four-state row the last state equals the first and gets {0, 0} again. NaN is unequal even to
  // itself, so the three NaN states take dynamic entries 0, 1 and 2 while sharing static entry 0.
  const TableCase cases[] = {
    {"only depth bias differs", {same, [](shaders::RenderState &s) { s.depthBias = 0.5f; }}, {{0, 0}, {0, 1}}, 1, 2},
    {"only stencil reference differs, stencil off", {same, [](shaders::RenderState &s) { s.stencilRef = 9; }}, {{0, 0}, {0, 0}}, 1, 1},
    {"stencil reference with stencil on is dynamic",
      {[](shaders::RenderState &s) { s.stencilFunc = 8, s.stencilRef = 1; }, [](shaders::RenderState &s) { s.stencilFunc = 8, s.stencilRef = 2; }},
      {{0, 0}, {0, 1}}, 1, 2},
    {"blending off, other factors", {same, [](shaders::RenderState &s) { s.srcBlend = 5, s.dstBlend = 6, s.blendOp = 3; }}, {{0, 0}, {0, 0}},
      1, 1},
    {"static and dynamic both differ",
      {same, [](shaders::RenderState &s) { s.cullMode = 2; }, [](shaders::RenderState &s) { s.cullMode = 2, s.scissorEnable = 1; }, same},
      {{0, 0}, {1, 0}, {1, 1}, {0, 0}}, 2, 2},
    {"NaN depth bias never matches",
      {[=](shaders::RenderState &s) { s.depthBias = nan; }, [=](shaders::RenderState &s) { s.depthBias = nan; },
        [=](shaders::RenderState &s) { s.depthBias = nan; }},
      {{0, 0}, {0, 1}, {0, 2}}, 1, 3},
  };
  Devices devs;
  for (const TableCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each row starts with empty tables, as its indices count from 0.
    RS::Backend b;
    for (uint32_t i = 0; i < c.states.size(); ++i)
    {
      shaders::RenderState s = base_state();
      c.states[i](s);
      // The id is chosen by the caller; the back end stores under it and does not count by itself.
      b.setRenderStateData(i + 1, s, devs.withClamp);
    }
    // One more than the number of states, since entry 0 belongs to no registration.
    ASSERT_EQ(b.idTableSize(), c.states.size() + 1);
    EXPECT_EQ(b.get(0), DriverRenderState{});
    for (uint32_t i = 0; i < c.indices.size(); ++i)
    {
      EXPECT_EQ(b.get(i + 1).staticIdx, c.indices[i].staticIdx) << "id " << i + 1;
      EXPECT_EQ(b.get(i + 1).dynamicIdx, c.indices[i].dynamicIdx) << "id " << i + 1;
    }
    EXPECT_EQ(b.staticStateCount(), c.staticCount);
    EXPECT_EQ(b.dynamicStateCount(), c.dynamicCount);
  }
}

TEST(RenderStateTables, EveryStaticStateClipsWithoutDepthClamp)
{
  Devices devs;
  RS::Backend b;
  shaders::RenderState clip = base_state(), no_clip = base_state();
  // On this device the cleared flag is overridden and clipping stays on, so the second state
  // becomes equal to the first.
  no_clip.depthClip = 0;
  b.setRenderStateData(1, clip, devs.withoutClamp);
  b.setRenderStateData(2, no_clip, devs.withoutClamp);
  ASSERT_EQ(b.staticStateCount(), 1u);
  EXPECT_TRUE(b.getStatic(0).depthClip());
  // Id 2 has its own table entry, but it points at the static part made for id 1.
  EXPECT_EQ(b.get(2).staticIdx, 0u);
}

TEST(RenderStateTables, IdsAfterAGapLeaveZeroEntries)
{
  Devices devs;
  RS::Backend b;
  shaders::RenderState s = base_state();
  s.cullMode = 3;
  b.setRenderStateData(1, base_state(), devs.withClamp);
  // Skips ids 2 and 3: the table grows to five entries, and the skipped ones hold the default
  // value.
  b.setRenderStateData(4, s, devs.withClamp);
  ASSERT_EQ(b.idTableSize(), 5u);
  for (uint32_t id : {0u, 2u, 3u})
    EXPECT_EQ(b.get(id), DriverRenderState{}) << id;
  // Static indices count distinct parts, not ids: the second part has index 1 although its id is
  // 4.
  EXPECT_EQ(b.get(4).staticIdx, 1u);
  EXPECT_TRUE(b.getStatic(1) == RS::Backend::extractStaticState(s, devs.withClamp));
}

TEST(RenderStateTables, EachRegistrationLogsTheTableSizes)
{
  Devices devs;
  RS::Backend b;
  // Must exist before the first registration, whose line is checked as well.
  LogCapture log;
  shaders::RenderState a = base_state(), c = base_state(), d = base_state();
  c.cullMode = 2;
  // Its static part equals that of a, so id 3 adds a dynamic entry and no static one.
  d.depthBias = 1.f;
  b.setRenderStateData(1, a, devs.withClamp);
  b.setRenderStateData(2, c, devs.withClamp);
  b.setRenderStateData(3, d, devs.withClamp);
  const std::vector<std::string> lines = log.texts(LOGLEVEL_DEBUG);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "vulkan: render states [total 1, static 1, dynamic 1]");
  // After a: 1, 1, 1. After c: 2, 2, 1. After d: 3, 2, 2. The total counts registrations and
  // leaves out the unused entry 0.
  EXPECT_EQ(lines[2], "vulkan: render states [total 3, static 2, dynamic 2]");
}
