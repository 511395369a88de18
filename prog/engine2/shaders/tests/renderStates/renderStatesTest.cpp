// Render states without a running driver: sharing by whole records, the default record, override
// application field by field, and what set leaves in the driver's front state.
#include "stateTestEnv.h"
#include "api_state.h"
#include <shaders/renderStates.h>

#include <functional>
#include <string.h>

using namespace shaders;
using state_test::Captured;

namespace
{
using RenderStates = Captured;
using O = OverrideState;
using RS = RenderState;

// A record no other test makes: the slope bias is the tag.
RS tagged_state(float tag)
{
  // Starting from the default record matters: fields that a test does not touch then have known
  // values.
  RS s = default_render_state();
  s.slopeDepthBias = tag;
  return s;
}
// Compares every byte, so a difference in the reserved bits counts as well.
bool same(const RS &a, const RS &b) { return memcmp(&a, &b, sizeof(RS)) == 0; }
} // namespace

TEST_F(RenderStates, TheDefaultRecordHasTheDocumentedBytes)
{
  const RS d = default_render_state();
  // Bits: depth write 0, test 1, function 7 at 2, source blend 2 at 14, destination 1 at 18, alpha 2 at
  // 22 and 1 at 26, operations 1 at 32 and 35, cull 1 at 38, depth clip at 48.
  const uint64_t word = 1ull | 1ull << 1 | 7ull << 2 | 2ull << 14 | 1ull << 18 | 2ull << 22 | 1ull << 26 | 1ull << 32 |
                        1ull << 35 | 1ull << 38 | 1ull << 48;
  // The bytes not written below stay zero.
  uint8_t want[24] = {};
  // Relies on the low byte of the word coming first in memory, so bit 0 of the word is bit 0 of
  // the record.
  memcpy(want, &word, 8);
  // Bytes 8 to 11 are the colour write mask with every channel of every target enabled.
  memset(want + 8, 0xFF, 4);
  EXPECT_EQ(memcmp(&d, want, 24), 0);
}

TEST_F(RenderStates, EqualRecordsShareOneIdAndReservedBitsSeparateThem)
{
  // Records stay registered for the whole process, so the count is only compared with its value at
  // the start.
  const uint32_t before = render_states::get_count();
  const RS base = tagged_state(101.f);
  const RenderStateId a = render_states::create(base);
  EXPECT_EQ(render_states::create(base), a);
  // With the null override the result is the record itself, so no further record is added.
  EXPECT_EQ(render_states::create_overridden(base, OverrideStateId()), a);
  // Three calls with equal contents added one record.
  EXPECT_EQ(render_states::get_count(), before + 1);
  EXPECT_TRUE(same(render_states::get(a), base));

  RS r0 = base, r1 = base;
  // Reserved bits take part in the comparison and are not cleared, unlike the unused bytes of an
  // override state.
  r0.reserved0 = 2;
  r1.reserved1 = 0x2000;
  const RenderStateId b = render_states::create(r0), c = render_states::create(r1);
  EXPECT_NE(b, a);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(render_states::get_count(), before + 3);
  EXPECT_EQ(render_states::get(b).reserved0, 2u) << "kept as given";
  EXPECT_EQ(render_states::get(c).reserved1, 0x2000u);
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
}

TEST_F(RenderStates, AnIdThatDoesNotResolveReadsAsTheDefaultRecord)
{
  const RenderStateId made = render_states::create(tagged_state(102.f));
  // The null id, a valid index with the wrong generation, and an id no create in this test
  // returned.
  for (RenderStateId bad : {RenderStateId(), RenderStateId::make(made.index(), made.generation() + 1), RenderStateId(0x00FFFFF0)})
  {
    SCOPED_TRACE((uint32_t)bad);
    EXPECT_TRUE(same(render_states::get(bad), default_render_state()));
  }
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
}

TEST_F(RenderStates, SetOfAnUnknownIdFailsTheCheckButBecomesCurrent)
{
  using namespace drv3d_vulkan;
  const RenderStateId known = render_states::create(tagged_state(103.f));
  render_states::set(known);
  // Written straight into the front state as a marker, so any later write by the set would be
  // noticed.
  api_state.state.renderState = 77;
  // The index exists and only the generation is wrong, so the lookup has to compare generations to
  // refuse it.
  const RenderStateId bad = RenderStateId::make(known.index(), known.generation() + 1);
  render_states::set(bad);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("renderStates.get(id)"));
  // The id becomes current although the check failed, so get_current may return one that does not
  // resolve.
  EXPECT_EQ(render_states::get_current(), bad);
  EXPECT_EQ(api_state.state.renderState, 77u) << "the driver state is left as it was";
}

TEST_F(RenderStates, TheStencilReferenceIsPassedOnlyWhereTheStateDiffers)
{
  using namespace drv3d_vulkan;
  RS three = tagged_state(104.f), five = three;
  three.stencilRef = 3;
  five.stencilRef = 5;
  const RenderStateId a = render_states::create(three), b = render_states::create(five);
  // The front state gets the value from this call itself, without a render state being set.
  set_stencil_ref(5);
  EXPECT_EQ(api_state.state.stencilRefOverride, 5u) << "passed at once";
  // This state's own reference is 3, so the 5 is still needed as an override.
  render_states::set(a);
  EXPECT_EQ(api_state.state.stencilRefOverride, 5u);
  render_states::set(b);
  EXPECT_EQ(api_state.state.stencilRefOverride, STENCIL_REF_NO_OVERRIDE) << "the state's own reference is 5 already";
  set_stencil_ref(0);
  // The state has 5 and the wanted reference is 0. Zero is an ordinary value here, kept apart from
  // STENCIL_REF_NO_OVERRIDE.
  render_states::set(b);
  EXPECT_EQ(api_state.state.stencilRefOverride, 0u);
}

TEST_F(RenderStates, OverridesApplyFieldByField)
{
  struct Case
  {
    const char *name;
    // Changes the default record before the override is applied, for cases that need another
    // starting point.
    std::function<void(RS &)> base;
    std::function<void(O &)> override;
    std::function<void(RS &)> expect; // applied to the base for the expected record
  };
  auto none = [](RS &) {};
  // Factors and operations are cut to the width of the record's fields: 0x15 gives 5 and 0xF4
  // gives 4. Colour masks are and-ed, so 0x0000FF0F with 0x000F0F07 leaves 0x00000F07. A forced
  // sample count other than 0 also switches depth test and write off.
  const Case cases[] = {
    {"nothing set but the full mask changes nothing", none, [](O &) {}, none},
    {"depth test off", none, [](O &o) { o.flags = O::DEPTH_TEST_OFF; }, [](RS &s) { s.depthTest = 0; }},
    {"depth write off", none, [](O &o) { o.flags = O::DEPTH_WRITE_OFF; }, [](RS &s) { s.depthWrite = 0; }},
    {"depth off stays off", [](RS &s) { s.depthTest = 0; }, [](O &) {}, none},
    {"four forced samples turn depth off", none, [](O &o) { o.flags = O::FORCED_SAMPLE_COUNT, o.setForcedSampleCount(4); },
      [](RS &s) { s.depthTest = s.depthWrite = 0, s.forcedSampleCount = 4; }},
    {"a forced count of zero keeps depth", [](RS &s) { s.forcedSampleCount = 2; },
      [](O &o) { o.flags = O::FORCED_SAMPLE_COUNT; }, [](RS &s) { s.forcedSampleCount = 0; }},
    {"a sample count without its flag does nothing", none, [](O &o) { o.setForcedSampleCount(4); }, none},
    {"depth function", none, [](O &o) { o.flags = O::DEPTH_FUNC, o.setDepthFunc(3); }, [](RS &s) { s.depthFunc = 3; }},
    {"blend factors turn blending on", none, [](O &o) { o.flags = O::BLEND, o.srcBlend = 0x15, o.dstBlend = 6; },
      [](RS &s) { s.blendEnable = 1, s.srcBlend = 5, s.dstBlend = 6; }},
    {"alpha factors turn separate alpha on", none, [](O &o) { o.flags = O::SEPARATE_ALPHA_BLEND, o.srcAlphaBlend = 7, o.dstAlphaBlend = 8; },
      [](RS &s) { s.separateAlphaBlend = 1, s.srcAlphaBlend = 7, s.dstAlphaBlend = 8; }},
    {"blend operations", none, [](O &o) { o.flags = O::BLEND_OP | O::ALPHA_BLEND_OP, o.blendOp = 0xF4, o.alphaBlendOp = 5; },
      [](RS &s) { s.blendOp = 4, s.alphaBlendOp = 5; }},
    {"flip keeps no culling", none, [](O &o) { o.flags = O::CULL_FLIP; }, none},
    {"flip turns 3 into 2", [](RS &s) { s.cullMode = 3; }, [](O &o) { o.flags = O::CULL_FLIP; }, [](RS &s) { s.cullMode = 2; }},
    {"flip turns 2 into 3", [](RS &s) { s.cullMode = 2; }, [](O &o) { o.flags = O::CULL_FLIP; }, [](RS &s) { s.cullMode = 3; }},
    {"flip turns 0 into 2", [](RS &s) { s.cullMode = 0; }, [](O &o) { o.flags = O::CULL_FLIP; }, [](RS &s) { s.cullMode = 2; }},
    {"no culling after the flip", [](RS &s) { s.cullMode = 3; }, [](O &o) { o.flags = O::CULL_FLIP | O::CULL_NONE; },
      [](RS &s) { s.cullMode = 1; }},
    {"switches or-ed in", none, [](O &o) { o.flags = O::DEPTH_BOUNDS_ON | O::CONSERVATIVE_RASTER | O::SCISSOR_ON; },
      [](RS &s) { s.depthBoundsEnable = s.conservativeRaster = s.scissorEnable = 1; }},
    {"switches already on stay on", [](RS &s) { s.scissorEnable = s.conservativeRaster = 1; }, [](O &) {}, none},
    {"depth clip off", none, [](O &o) { o.flags = O::DEPTH_CLIP_OFF; }, [](RS &s) { s.depthClip = 0; }},
    {"colour mask and-ed", [](RS &s) { s.colorWriteMask = 0x0000FF0F; }, [](O &o) { o.colorWriteMask = 0x000F0F07; },
      [](RS &s) { s.colorWriteMask = 0x00000F07; }},
    {"depth bias pair", none, [](O &o) { o.flags = O::DEPTH_BIAS, o.depthBias = 0.25f, o.slopeDepthBias = -2.f; },
      [](RS &s) { s.depthBias = 0.25f, s.slopeDepthBias = -2.f; }},
    {"stencil word: operations from one, reference from set_stencil_ref", none,
      [](O &o) { o.flags = O::STENCIL, o.stencil = 0xA5F03128; },
      [](RS &s) {
        // Read from the low end of 0xA5F03128: function 8, then the operations 2, 1 and 3, each
        // stored one lower as 1, 0 and 2.
        s.stencilFunc = 8, s.stencilFailOp = 1, s.stencilDepthFailOp = 0, s.stencilPassOp = 2;
        // The next two bytes are the masks, 0xF0 and 0xA5. The word holds no reference, so the 9
        // comes from set_stencil_ref.
        s.stencilMask0 = 0xF0, s.stencilMask1 = 0xA5, s.stencilRef = 9;
      }},
    {"reserved bits kept", [](RS &s) { s.reserved0 = 1, s.reserved1 = 0x155; },
      [](O &o) { o.flags = 0xFFFF, o.setForcedSampleCount(1), o.stencil = 0x1111; },
      [](RS &s) {
        // With every flag set, the fields the override leaves at 0 are written as well, such as
        // the depth function and the blend factors. Cull mode ends at 1, because no culling is
        // applied after the flip.
        s.depthTest = s.depthWrite = 0, s.depthFunc = 0, s.stencilRef = 9, s.blendEnable = s.separateAlphaBlend = 1;
        s.srcBlend = s.dstBlend = s.srcAlphaBlend = s.dstAlphaBlend = 0, s.blendOp = s.alphaBlendOp = 0, s.cullMode = 1;
        s.depthBoundsEnable = s.conservativeRaster = s.scissorEnable = 1, s.depthClip = 0, s.forcedSampleCount = 1;
        s.stencilFunc = 1, s.stencilFailOp = s.stencilDepthFailOp = s.stencilPassOp = 0;
      }},
  };
  // Overrides with the stencil flag take this reference, so it has to be set before the loop.
  set_stencil_ref(9);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    RS base = default_render_state();
    // Differs from the 9 above, so a case without the stencil flag shows that the record keeps its
    // own reference.
    base.stencilRef = 1;
    c.base(base);
    O o;
    c.override(o);
    // Copied after the case has changed the base, so expect lists only what the override itself
    // does.
    RS want = base;
    c.expect(want);
    const RS got = render_states::apply_override(base, o);
    EXPECT_TRUE(same(got, want));
    // The comparison above already covers these fields; checking them one by one gives readable
    // values when a case fails.
    EXPECT_EQ(got.depthTest, want.depthTest);
    EXPECT_EQ(got.cullMode, want.cullMode);
    EXPECT_EQ(got.colorWriteMask, want.colorWriteMask);
    EXPECT_EQ(got.stencilFunc, want.stencilFunc);
  }
  // The reference is shared by the whole process, so it is put back to 0 for the tests that
  // follow.
  set_stencil_ref(0);
}
