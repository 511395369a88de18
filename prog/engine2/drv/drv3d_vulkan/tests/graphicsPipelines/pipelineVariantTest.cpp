// Graphics variants: the key's hash, lazy compiles, reuse, reduced input layouts and the variation store.
#include "pipelineTestEnv.h"

using namespace gfx_test;
using Strings = std::vector<std::string>;
using vesta_test::CheckCapture;

namespace
{
using PipelineVariants = FakePipelineDevice;

// Attribute words at the given locations, each on its own binding unless told otherwise.
InputLayout layout_of(std::initializer_list<std::pair<uint32_t, uint32_t>> location_binding)
{
  // Attributes fill the slots in list order, so two calls with the same pairs in the same order
  // give equal layouts.
  InputLayout l;
  uint32_t i = 0;
  for (auto [location, binding] : location_binding)
  {
    VertexAttributeDesc a;
    a.setUsed(true);
    a.setLocation(location);
    a.setBinding(binding);
    a.setFormat(VK_FORMAT_R32G32B32A32_SFLOAT);
    // Makes the offset follow the location, for example 12 for location 3, so attributes sharing a
    // binding still differ.
    a.setOffset(4 * location);
    l.attributes[i++] = a;
    // One bit per stream, set once however many attributes share it: bindings 0, 0 and 1 give a
    // mask of 3.
    l.usedStreams |= 1u << binding;
  }
  return l;
}

uint64_t fnv1a(const std::vector<uint8_t> &bytes)
{
  // The standard 64-bit FNV-1a start value and prime. Each byte is xored in before the
  // multiplication, which wraps modulo 2^64. Being written out separately, it checks getHash
  // against an independent result.
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes)
    h = (h ^ b) * 0x100000001b3ull;
  return h;
}
} // namespace

TEST_F(PipelineVariants, TheHashTakesTheKeysBytesInOrder)
{
  GraphicsPipelineVariantDescription d;
  // The 7 is the dynamic index and is missing from the expected bytes; 0x0302 is the static index
  // and appears low byte first as 02 03.
  d.state.renderState = {7, 0x0302};
  d.state.strides[0] = 0x11223344;
  d.state.strides[3] = 0x10;
  d.state.inputLayout = 0x05060708;
  d.state.polygonLine = 1;
  d.renderPass.colorFormats[0] = 0x81;
  d.renderPass.colorFormats[7] = 0x2A;
  d.renderPass.depthStencilFormat = 38;
  d.renderPass.colorTargetMask = 0x81;
  d.renderPass.hasDepth = 1;
  d.topology = VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
  // Multi-byte values go in low byte first. The last byte packs three fields: hasDepth in bit 0,
  // polygonLine in bit 1 and the topology from bit 2. Line strip is 2, so it is 1 + 2 + 8 = 11.
  const std::vector<uint8_t> bytes = {0x02, 0x03,                 // static index, low 16 bits
    0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, // strides
    0x08, 0x07, 0x06, 0x05,                                        // input layout
    0x81, 0, 0, 0, 0, 0, 0, 0x2A, 38, 0x81,                        // formats, depth format, target mask
    (uint8_t)(1 | 1 * 2 | 2 * 4)};
  EXPECT_EQ(d.getHash(), fnv1a(bytes));

  GraphicsPipelineVariantDescription other = d;
  // The dynamic index counts for neither the hash nor equality, so states that differ only there
  // share a pipeline.
  other.state.renderState.dynamicIdx = 99;
  EXPECT_EQ(other.getHash(), d.getHash());
  EXPECT_TRUE(other == d);
  // A format byte differing in its top bit hashes apart but counts as equal.
  other.renderPass.colorFormats[7] |= 0x80;
  // The byte goes from 0x2A to 0xAA. The hash takes all eight bits while the comparison takes the
  // low seven, so equal keys need not have equal hashes.
  EXPECT_NE(other.getHash(), d.getHash());
  EXPECT_TRUE(other == d);
  // Starts again from d, so the stride is the only difference the comparison can see.
  other = d;
  other.state.strides[2] = 4;
  EXPECT_FALSE(other == d);
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(PipelineVariants, OutOfRangeKeysAssert)
{
  GraphicsPipelineVariantDescription d;
  // One past VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, which is 10. The captured assert does not stop the
  // test, so getHash returns and the second half can run.
  d.topology = (VkPrimitiveTopology)11;
  d.getHash();
  EXPECT_TRUE(CheckCapture::hasAssert("topology <= VK_PRIMITIVE_TOPOLOGY_END_RANGE"));
  // The highest topology allowed, leaving the static index as the only value out of range. The
  // bound is strict: 0xFFFE would pass and 0xFFFF does not.
  d.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
  d.state.renderState.staticIdx = 0xFFFF;
  d.getHash();
  EXPECT_TRUE(CheckCapture::hasAssert("state.renderState.staticIdx < 0xFFFF"));
}

TEST_F(PipelineVariants, OneCompilePerDistinctKey)
{
  shaders::RenderState biased = plain_render_state();
  // Depth bias belongs to the dynamic part of a render state. The two assertions below confirm
  // this, since the dynamicOnly step is pointless without it.
  biased.depthBias = 0.5f;
  DriverRenderState plain = renderState(plain_render_state()), sameStatic = renderState(biased);
  ASSERT_EQ(plain.staticIdx, sameStatic.staticIdx);
  ASSERT_NE(plain.dynamicIdx, sameStatic.dynamicIdx);
  VariatedGraphicsPipeline *p = addProgram(0);
  calls("");

  GraphicsPipelineVariantDescription d = description(plain, -1, 1, true), lines = d, noDepth = d, dynamicOnly = d;
  lines.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
  noDepth.renderPass = pass_identifier(1, false);
  dynamicOnly.state.renderState = sameStatic;
  // Each step says whether it should compile. The keys return in mixed order, so a cache that
  // remembered only the last variant would fail at the second use of d.
  struct Step
  {
    const GraphicsPipelineVariantDescription *desc;
    bool compiles;
  } steps[] = {{&d, true}, {&dynamicOnly, false}, {&lines, true}, {&d, false}, {&noDepth, true}, {&lines, false}};
  std::vector<GraphicsPipeline *> got;
  for (const Step &s : steps)
  {
    size_t before = created_pipelines.size();
    got.push_back(variant(*p, *s.desc));
    ASSERT_NE(got.back(), nullptr);
    EXPECT_EQ(created_pipelines.size(), before + (s.compiles ? 1 : 0));
  }
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0], got[3]);
  EXPECT_EQ(got[2], got[5]);
  EXPECT_NE(got[0], got[2]);
  // Topology is no part of the render pass, so G0 and G1 share R0, while dropping depth needs R1.
  // The pipeline layout belongs to the program and stays PL0 throughout.
  EXPECT_EQ(calls("vkCreateGraphicsPipelines"),
    (Strings{"vkCreateGraphicsPipelines G0 layout=PL0 pass=R0 stages=2", "vkCreateGraphicsPipelines G1 layout=PL0 pass=R0 stages=2",
      "vkCreateGraphicsPipelines G2 layout=PL0 pass=R1 stages=2"}));
  // The bracket holds the program id, the variation index in the shared store and, in parentheses,
  // the program's own variant count starting at 1.
  EXPECT_EQ(compile_lines(), (Strings{"vulkan: pipeline [gfx:0:0(1)]", "vulkan: pipeline [gfx:0:1(2)]", "vulkan: pipeline [gfx:0:2(3)]"}));
  EXPECT_EQ(p->variants.size(), 3u);
  EXPECT_EQ(manager.graphicsVariationStorage.size(), 3u);
  // The dynamicOnly request hit the existing entry, so it added no alias and did not raise the
  // count.
  EXPECT_EQ(got[0]->useCount, 1u);
}

TEST_F(PipelineVariants, TwoProgramsDrawnAlikeShareOneVariationRecord)
{
  VariatedGraphicsPipeline *a = addProgram(0), *b = addProgram(1);
  GraphicsPipelineVariantDescription d = description(renderState(plain_render_state()), -1, 1, false);
  GraphicsPipelineVariantDescription other = d;
  other.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
  // Compiled first so that it takes variation index 0. The shared key d then gets index 1, which b
  // can only show by reusing the store's record.
  ASSERT_NE(variant(*a, other), nullptr);
  GraphicsPipeline *va = variant(*a, d), *vb = variant(*b, d);
  ASSERT_TRUE(va && vb);
  EXPECT_NE(va, vb); // each program compiles its own pipeline
  // Program index 1 prints as id 4. Its line ends in 1(1): the second variation in the store, yet
  // the first variant of that program.
  EXPECT_EQ(compile_lines(), (Strings{"vulkan: pipeline [gfx:0:0(1)]", "vulkan: pipeline [gfx:0:1(2)]", "vulkan: pipeline [gfx:4:1(1)]"}));
  EXPECT_EQ(manager.graphicsVariationStorage.size(), 2u);
}

TEST_F(PipelineVariants, WithCompilingForbiddenAMissingVariantIsNullAndNothingChanges)
{
  VariatedGraphicsPipeline *p = addProgram(0);
  GraphicsPipelineVariantDescription d = description(renderState(plain_render_state()), -1, 1, false);
  EXPECT_EQ(variant(*p, d, true), nullptr);
  EXPECT_TRUE(p->variants.empty());
  // The refusal has to come before the key is registered, or a draw that compiles nothing would
  // still use up a variation index.
  EXPECT_EQ(manager.graphicsVariationStorage.size(), 0u);
  EXPECT_TRUE(created_pipelines.empty());
  // findVariant only looks up; before the compile it gives null and creates nothing.
  EXPECT_EQ(p->findVariant(d), nullptr);
  GraphicsPipeline *v = variant(*p, d);
  ASSERT_NE(v, nullptr);
  // Once compiled, a forbidden compile still finds it.
  EXPECT_EQ(variant(*p, d, true), v);
  EXPECT_EQ(p->findVariant(d), v);
}

TEST_F(PipelineVariants, AttributesTheVertexShaderIgnoresAreReducedAwayAndTheKeyBecomesAnAlias)
{
  ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
  // The vertex shader reads locations 0 and 3; location 5 is alone on binding 1.
  const int32_t full = (int32_t)db.addInputLayout(layout_of({{0, 0}, {3, 0}, {5, 1}}));
  // Registered ahead of the draw so that the reduction must find this index. The tests rely on
  // addInputLayout returning the same index for an equal layout.
  const int32_t expected = (int32_t)db.addInputLayout(layout_of({{0, 0}, {3, 0}}));
  VariatedGraphicsPipeline *p = addProgram(0);
  GraphicsPipelineVariantDescription d = description(renderState(plain_render_state()), full, 1, false);
  // Belongs to the stream that the reduction removes, so it has to vanish from the reduced key.
  d.state.strides[1] = 24;

  GraphicsPipeline *v = variant(*p, d);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(created_pipelines.size(), 1u);
  const CreatedPipeline &c = created_pipelines[0];
  ASSERT_EQ(c.bindings.size(), 1u);
  EXPECT_EQ(c.bindings[0].binding, 0u);
  EXPECT_EQ(c.bindings[0].stride, 16u);
  ASSERT_EQ(c.attributes.size(), 2u);
  EXPECT_EQ(c.attributes[1].location, 3u);

  // The reduced key found the layout registered before; the caller's key aliases it.
  GraphicsPipelineVariantDescription reduced = d;
  reduced.state.inputLayout = expected;
  reduced.state.strides[1] = 0;
  // The pipeline is stored under the reduced key first and under the caller's key second.
  ASSERT_EQ(p->variants.size(), 2u);
  EXPECT_EQ(p->variants[0].first, reduced.getHash());
  EXPECT_EQ(p->variants[1].first, d.getHash());
  EXPECT_EQ(p->variants[1].second, v);
  EXPECT_EQ(v->useCount, 2u);
  // Both keys get a record in the store, although only one of them was compiled.
  EXPECT_EQ(manager.graphicsVariationStorage.size(), 2u);
  EXPECT_EQ(compile_lines(), (Strings{"vulkan: pipeline [gfx:0:0(1)]"}));

  // Later draws find either key without compiling or reducing again.
  EXPECT_EQ(variant(*p, d), v);
  EXPECT_EQ(variant(*p, reduced), v);
  GraphicsPipelineVariantDescription otherStride = d;
  // The stride of a dropped stream cannot affect the pipeline. This key is new, yet reduces to the
  // same one, so it becomes a third entry and takes the use count from 2 to 3.
  otherStride.state.strides[1] = 32;
  EXPECT_EQ(variant(*p, otherStride), v);
  EXPECT_EQ(created_pipelines.size(), 1u);
  EXPECT_EQ(v->useCount, 3u);

  // Removal lowers the use count once per entry and destroys the pipeline with the last.
  calls("");
  // Three entries share one pipeline, so the count goes 3, 2, 1, 0 and a single destroy call is
  // expected.
  p->releaseVariants(dev.device);
  EXPECT_EQ(calls("vkDestroyPipeline"), (Strings{"vkDestroyPipeline G0"}));
}

TEST_F(PipelineVariants, AReductionNeedingANewLayoutRegistersIt)
{
  ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
  // Bit 1 means the shader reads location 1 only. It has to be set before addProgram receives the
  // header.
  vsHeader.header.inputMask = 1u << 1;
  const int32_t full = (int32_t)db.addInputLayout(layout_of({{1, 2}, {9, 2}}));
  VariatedGraphicsPipeline *p = addProgram(0);
  GraphicsPipelineVariantDescription d = description(renderState(plain_render_state()), full, 1, false);
  // Location 9 goes, but location 1 keeps binding 2 alive, so this stride must survive the
  // reduction.
  d.state.strides[2] = 12;
  ASSERT_NE(variant(*p, d), nullptr);
  // Adding the layout the reduction should have made gives its index. The hash comparison below
  // then shows that the variant was stored under that index.
  const int32_t reduced = (int32_t)db.addInputLayout(layout_of({{1, 2}}));
  EXPECT_NE(reduced, full);
  GraphicsPipelineVariantDescription r = d;
  r.state.inputLayout = reduced;
  // description had put 16 here; the reduction clears strides of streams the layout does not use.
  r.state.strides[0] = 0; // binding 0 is not used by the layout at all
  EXPECT_EQ(p->variants[0].first, r.getHash());
  ASSERT_EQ(created_pipelines.back().bindings.size(), 1u);
  EXPECT_EQ(created_pipelines.back().bindings[0].binding, 2u);
  EXPECT_EQ(created_pipelines.back().bindings[0].stride, 12u);
}

TEST_F(PipelineVariants, ALayoutTheShaderReadsWhollyIsCompiledUnderTheCallersKey)
{
  // Locations 0 and 3 are exactly the vertex shader's input mask 0x9, so nothing can be removed.
  // The caller's key is then the only entry, with no alias.
  const int32_t full = (int32_t)api_state.shaderProgramDatabase.addInputLayout(layout_of({{0, 0}, {3, 1}}));
  VariatedGraphicsPipeline *p = addProgram(0);
  GraphicsPipelineVariantDescription d = description(renderState(plain_render_state()), full, 1, false);
  d.state.strides[1] = 4;
  GraphicsPipeline *v = variant(*p, d);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(p->variants.size(), 1u);
  EXPECT_EQ(p->variants[0].first, d.getHash());
  EXPECT_EQ(v->useCount, 1u);
  EXPECT_EQ(created_pipelines.back().bindings.size(), 2u);
}

TEST_F(PipelineVariants, AUserDataStrideTakesOverStreamZero)
{
  const int32_t layout = (int32_t)api_state.shaderProgramDatabase.addInputLayout(layout_of({{0, 0}, {3, 0}}));
  VariatedGraphicsPipeline *p = addProgram(0);
  GraphicsPipelineVariantDescription regular = description(renderState(plain_render_state()), layout, 1, false);
  GraphicsPipelineVariantDescription user = regular;
  // The stride of stream 0 is part of the key, so 28 in place of 16 needs a second pipeline, and
  // the first stays available under its own key.
  user.state.strides[0] = 28;
  GraphicsPipeline *a = variant(*p, regular), *b = variant(*p, user);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  ASSERT_EQ(created_pipelines.size(), 2u);
  EXPECT_EQ(created_pipelines[0].bindings[0].stride, 16u);
  EXPECT_EQ(created_pipelines[1].bindings[0].stride, 28u);
  EXPECT_EQ(variant(*p, regular), a);
}

TEST_F(PipelineVariants, DynamicStateMasks)
{
  // Starts each case from the plain state, so a case shows only the fields it changes.
  auto state = [](auto &&change) {
    shaders::RenderState rs = plain_render_state();
    change(rs);
    return rs;
  };
  struct Case
  {
    const char *name;
    shaders::RenderState rs;
    bool depth;
    // Depth contributes 1, depth bounds 2, stencil 4 and constant blend colour 8. Depth bounds on
    // a pass with depth therefore give 1 + 2 = 3, and without depth they give 0. A constant factor
    // in the alpha blend alone does not set the 8, nor does one while blending is off.
    uint8_t mask;
  } cases[] = {
    {"plain without depth", plain_render_state(), false, 0},
    {"plain with depth", plain_render_state(), true, 1},
    {"depth bounds", state([](shaders::RenderState &r) { r.depthBoundsEnable = 1; }), true, 3},
    {"depth bounds without depth", state([](shaders::RenderState &r) { r.depthBoundsEnable = 1; }), false, 0},
    {"stencil", state([](shaders::RenderState &r) { r.stencilFunc = 8; }), true, 5},
    {"constant colour", state([](shaders::RenderState &r) { r.blendEnable = 1, r.srcBlend = 14, r.dstBlend = 1, r.blendOp = 1; }), false, 8},
    {"constant destination", state([](shaders::RenderState &r) { r.blendEnable = 1, r.srcBlend = 2, r.dstBlend = 15, r.blendOp = 1; }), true, 9},
    {"constant alpha only",
      state([](shaders::RenderState &r) { r.blendEnable = 1, r.separateAlphaBlend = 1, r.srcBlend = 2, r.dstBlend = 1, r.srcAlphaBlend = 14, r.blendOp = 1; }),
      true, 1},
    {"constant factors with blending off", state([](shaders::RenderState &r) { r.srcBlend = 14; }), false, 0},
  };
  for (const Case &c : cases)
  {
    // A fresh mask for each case, so no bits carry over from the one before.
    GraphicsPipelineDynamicStateMask m;
    m.from(renderStates, description(renderState(c.rs), -1, 1, c.depth));
    EXPECT_EQ(m.mask, c.mask) << c.name;
  }
}

TEST_F(PipelineVariants, AHashCollisionDumpsBothKeysAndIsFatal)
{
  GraphicsPipelineVariationStorage storage;
  GraphicsPipelineVariantDescription a = description(renderState(plain_render_state()), -1, 1, true), b = a;
  b.state.strides[3] = 0x20;
  // Passing 42 for two different keys forces a collision without having to find a real one. The
  // store takes the hash from its caller and does not compute it.
  const auto &first = storage.get(a, 42, renderStates);
  EXPECT_EQ(first.variationIndex, 0u);
  EXPECT_TRUE(CheckCapture::fatals.empty());
  // The captured fatal lets the test go on and read the dumps.
  storage.get(b, 42, renderStates);
  EXPECT_TRUE(CheckCapture::fatalContains("vulkan: graphics variation hash collision"));
  std::vector<std::string> dumps;
  // 37 is the length of the prefix being matched, so only the dumped key remains.
  for (auto &l : CheckCapture::logs)
    if (l.second.rfind("vulkan: gfx pipeline variation desc: ", 0) == 0)
      dumps.push_back(l.second.substr(37));
  // The new key is dumped before the stored one; they differ in the fourth stride, 20 against 00.
  // FFFFFFFF is input layout -1, 26 is depth format 38, and 0D is 1 for depth plus triangle list,
  // 3 * 4.
  EXPECT_EQ(dumps, (Strings{"0000 10 00 00 20 FFFFFFFF 0000000000000000 26 01 0D", "0000 10 00 00 00 FFFFFFFF 0000000000000000 26 01 0D"}));
}

TEST_F(PipelineVariants, TheStoreKeepsItsIndexSortedAndNumbersInRegistrationOrder)
{
  GraphicsPipelineVariationStorage storage;
  GraphicsPipelineVariantDescription d = description(renderState(plain_render_state()), -1, 1, false);
  const uint64_t hashes[] = {900, 100, 500, 100, 900};
  // 900, 100 and 500 are numbered 0, 1 and 2 as they arrive, and the repeats return the same
  // numbers. Placing 100 ahead of 900 in sorted order must not renumber either.
  const uint32_t expected[] = {0, 1, 2, 1, 0};
  for (size_t i = 0; i < 5; ++i)
  {
    GraphicsPipelineVariantDescription k = d;
    // Ties the key to its hash. With the same key throughout, different hashes would be wrong, and
    // with unrelated keys the repeats would count as collisions.
    k.state.strides[1] = (uint32_t)hashes[i]; // equal hashes carry equal keys
    EXPECT_EQ(storage.get(k, hashes[i], renderStates).variationIndex, expected[i]);
  }
  EXPECT_EQ(storage.size(), 3u);
  // Equal in the low seven bits of the formats: a match, not a collision.
  GraphicsPipelineVariantDescription top = d;
  top.state.strides[1] = 100;
  // Turns the format byte 0 into 0x80, so only the top bit differs from the record stored under
  // hash 100.
  top.renderPass.colorFormats[0] |= 0x80;
  EXPECT_EQ(storage.get(top, 100, renderStates).variationIndex, 1u);
  EXPECT_TRUE(CheckCapture::fatals.empty());
}
