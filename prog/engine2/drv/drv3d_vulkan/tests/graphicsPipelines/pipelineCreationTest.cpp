// Graphics program layouts and the create-info of one compiled variant, on a device without a driver.
#include "pipelineTestEnv.h"

using namespace gfx_test;
using Strings = std::vector<std::string>;
using vesta_test::CheckCapture;

namespace
{
// The fixture for the tests below. addProgram() reads the fixture's headers when it is called, so
// a test that needs a special header changes it before the program is added.
struct PipelineCreation : FakePipelineDevice
{
  // Compiles one variant of program 0 and returns what its create-info asked for.
  CreatedPipeline compile(const shaders::RenderState &rs, int32_t input_layout, uint8_t color_mask, bool depth)
  {
    // Program 0 is added by the first call only. Later calls reuse it with the headers it was
    // added with, so they vary the render state, the colour mask or the depth flag, not the
    // shaders.
    VariatedGraphicsPipeline *p = manager.storage<VariatedGraphicsPipeline>().get(make_program_id(PROGRAM_TYPE_GRAPHICS, 0, 0));
    if (!p)
      p = addProgram(0);
    // Each call must ask for a combination not compiled before. An existing variant is handed back
    // without a new create call, and the count would not rise by one.
    size_t before = created_pipelines.size();
    GraphicsPipeline *v = variant(*p, description(renderState(rs), input_layout, color_mask, depth));
    EXPECT_NE(v, nullptr);
    EXPECT_EQ(created_pipelines.size(), before + 1);
    // The checks above do not leave the function, because gtest's ASSERT macros need a void return
    // type. The empty case is therefore caught here, since back() on an empty vector is undefined.
    return created_pipelines.empty() ? CreatedPipeline{} : created_pipelines.back();
  }
};

// Gives one attribute per stream: location 0 from binding 0 at offset 0, and location 3 from
// binding 1 at offset 4. The layout is given no strides; those come from the variant description.
InputLayout two_stream_layout()
{
  InputLayout l;
  VertexAttributeDesc a;
  a.setUsed(true);
  a.setLocation(0);
  a.setBinding(0);
  a.setFormat(VK_FORMAT_R32G32B32_SFLOAT);
  a.setOffset(0);
  l.attributes[0] = a;
  // The same object is changed and copied again, so the second attribute keeps the used flag set
  // for the first.
  a.setLocation(3);
  a.setBinding(1);
  a.setFormat(VK_FORMAT_R8G8B8A8_UNORM);
  a.setOffset(4);
  l.attributes[1] = a;
  // Both fields are bit masks over the streams: 3 is 0b11, so streams 0 and 1 are used; 2 is 0b10,
  // so only stream 1 advances per instance.
  l.usedStreams = 3;
  l.instanceStreams = 2;
  return l;
}
} // namespace

TEST_F(PipelineCreation, ProgramsWithEqualHeadersShareOneLayoutAndAGeometryStageGetsItsOwn)
{
  // All three programs use the same vertex and fragment headers. Only the third has a geometry
  // stage, so three programs need two layouts.
  VariatedGraphicsPipeline *a = addProgram(0), *b = addProgram(1), *g = addProgram(2, true);
  ASSERT_TRUE(a && b && g);
  EXPECT_EQ(a->layout, b->layout);
  EXPECT_NE(a->layout, g->layout);
  EXPECT_EQ(a->layout->stageCount, 2u);
  EXPECT_EQ(g->layout->stageCount, 3u);
  EXPECT_EQ(manager.storage<VariatedGraphicsPipeline>().layouts.size(), 2);
  // Each layout makes one descriptor set layout per stage and then the pipeline layout that lists
  // them, so two stages give L0 and L1 and three give L2 to L4. Program 1 leaves no entry, which
  // shows that it reused PL0.
  EXPECT_EQ(calls("vkCreate"), (Strings{"vkCreateDescriptorSetLayout L0 bindings=[8:0x1]", "vkCreateDescriptorSetLayout L1 bindings=[]",
                                  "vkCreatePipelineLayout PL0 sets=[L0,L1] push=0", "vkCreateDescriptorSetLayout L2 bindings=[8:0x1]",
                                  "vkCreateDescriptorSetLayout L3 bindings=[]", "vkCreateDescriptorSetLayout L4 bindings=[]",
                                  "vkCreatePipelineLayout PL1 sets=[L2,L3,L4] push=0"}));
  // Adding a program compiles nothing; pipelines are made when a variant is asked for.
  EXPECT_TRUE(a->variants.empty());
  EXPECT_EQ(a->variationStorage, &manager.graphicsVariationStorage);
  // The program keeps the address of the caller's module, not a copy. Slot 0 is the vertex stage
  // and slot 2 the geometry stage, null when there is none.
  EXPECT_EQ(a->shaderModules[0], &vs);
  EXPECT_EQ(a->shaderModules[2], nullptr);
  EXPECT_EQ(g->shaderModules[2], &gs);
}

TEST_F(PipelineCreation, ATwoStageProgramDoesNotTakeTheLayoutOfAThreeStageOne)
{
  // The order is the point here: the three-stage layout exists first, and its vertex and fragment
  // headers match those of the second program. A search comparing only the stages the new program
  // has would wrongly share it.
  VariatedGraphicsPipeline *g = addProgram(0, true), *a = addProgram(1);
  EXPECT_NE(a->layout, g->layout);
  EXPECT_EQ(manager.storage<VariatedGraphicsPipeline>().layouts.size(), 2);
}

TEST_F(PipelineCreation, AHeaderDifferingBeyondItsHashGetsALayoutOfItsOwn)
{
  VariatedGraphicsPipeline *a = addProgram(0);
  // Same hash, other bytes: the full header decides.
  fsHeader.header.outputMask = 3;
  // Only this program sees the changed output mask, as the first was added before the change.
  VariatedGraphicsPipeline *b = addProgram(1);
  EXPECT_NE(a->layout, b->layout);
}

TEST_F(PipelineCreation, AddingAProgramTwiceKeepsTheFirst)
{
  VariatedGraphicsPipeline *a = addProgram(3);
  // The handle and numbers differ from those of vs, so a second add that replaced the program
  // would show in shaderModules[0].
  ShaderModule other{(VkShaderModule)0x777, {}, 4, 9};
  manager.addGraphics(dev.device, make_program_id(PROGRAM_TYPE_GRAPHICS, 3, 0), other, vsHeader, fs, fsHeader, nullptr, nullptr);
  EXPECT_EQ(manager.storage<VariatedGraphicsPipeline>().get(make_program_id(PROGRAM_TYPE_GRAPHICS, 3, 0)), a);
  EXPECT_EQ(a->shaderModules[0], &vs);
  // Storage is indexed by the program's index: adding index 3 first grows it to 4 entries and
  // leaves 0 to 2 null.
  EXPECT_EQ(manager.storage<VariatedGraphicsPipeline>().pipelines.size(), 4);
  EXPECT_EQ(manager.storage<VariatedGraphicsPipeline>().pipelines[0], nullptr);
}

TEST_F(PipelineCreation, AProgramIdOfAnotherTypeFailsTheTypeCheck)
{
  // The index is fine and only the type in the id is wrong. The failed check is captured instead
  // of ending the run, so its expression text can be compared.
  manager.addGraphics(dev.device, make_program_id(PROGRAM_TYPE_COMPUTE, 0, 0), vs, vsHeader, fs, fsHeader, nullptr, nullptr);
  EXPECT_TRUE(CheckCapture::hasAssert("ProgramType::checkID(program)"));
}

TEST_F(PipelineCreation, NoInputLayoutGivesNoVertexInputAndTheFixedStatesAreAlwaysThere)
{
  // An input layout of -1 means that there is none.
  CreatedPipeline c = compile(plain_render_state(), -1, 1, true);
  EXPECT_TRUE(c.bindings.empty());
  EXPECT_TRUE(c.attributes.empty());
  EXPECT_EQ(c.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
  // The vectors are compared element by element, so the order counts as well as the content. A
  // state added to or moved in the pipeline's list has to be changed here too.
  EXPECT_EQ(c.dynamicStates, (std::vector<VkDynamicState>{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                               VK_DYNAMIC_STATE_DEPTH_BIAS, VK_DYNAMIC_STATE_DEPTH_BOUNDS, VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
                               VK_DYNAMIC_STATE_STENCIL_WRITE_MASK, VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_BLEND_CONSTANTS}));
  EXPECT_EQ(c.modules, (std::vector<VkShaderModule>{vs.module, fs.module}));
  EXPECT_EQ(c.entryPoints, (Strings{"main", "main"}));
  // Vulkan takes the viewport and scissor counts from the create-info even when the rectangles
  // themselves are dynamic, so they must be 1 and not 0.
  EXPECT_EQ(c.viewportCount, 1u);
  EXPECT_EQ(c.scissorCount, 1u);
  EXPECT_EQ(c.raster.frontFace, VK_FRONT_FACE_CLOCKWISE);
  EXPECT_EQ(c.raster.cullMode, (VkCullModeFlags)VK_CULL_MODE_NONE);
  EXPECT_EQ(c.raster.polygonMode, VK_POLYGON_MODE_FILL);
  EXPECT_EQ(c.raster.lineWidth, 1.f);
  EXPECT_TRUE(c.raster.depthBiasEnable);
  EXPECT_EQ(c.multisample.rasterizationSamples, VK_SAMPLE_COUNT_1_BIT);
  // The stencil masks, the reference and the depth bounds are in the dynamic list above. Vulkan
  // ignores these create-info values and uses the ones set on the command buffer.
  EXPECT_EQ(c.depthStencil.front.compareMask, 0xFFu);
  EXPECT_EQ(c.depthStencil.back.reference, 0xFFu);
  EXPECT_EQ(c.depthStencil.maxDepthBounds, 1.f);
  EXPECT_EQ(c.layout, manager.storage<VariatedGraphicsPipeline>().layouts[0]->handle);
  EXPECT_NE(c.renderPass, VK_NULL_HANDLE);
}

TEST_F(PipelineCreation, VertexInputFollowsTheInputLayoutAndTheDescriptionsStrides)
{
  // The layout is registered in the global database, and the variant refers to it by the returned
  // index. The cast is needed because the description's index is signed, to allow -1.
  int32_t layout = (int32_t)api_state.shaderProgramDatabase.addInputLayout(two_stream_layout());
  VariatedGraphicsPipeline *p = addProgram(0);
  GraphicsPipelineVariantDescription d = description(renderState(plain_render_state()), layout, 1, false);
  // Only stream 1 is overridden. Stream 0 keeps the stride that description() gave it, expected to
  // be 16 below.
  d.state.strides[1] = 8;
  // The vertex shader reads locations 0 and 3: nothing is reduced.
  ASSERT_NE(variant(*p, d), nullptr);
  const CreatedPipeline &c = created_pipelines.back();
  ASSERT_EQ(c.bindings.size(), 2u);
  EXPECT_EQ(c.bindings[0].stride, 16u);
  EXPECT_EQ(c.bindings[0].inputRate, VK_VERTEX_INPUT_RATE_VERTEX);
  EXPECT_EQ(c.bindings[1].binding, 1u);
  EXPECT_EQ(c.bindings[1].stride, 8u);
  // Bit 1 of instanceStreams makes binding 1 per instance, while binding 0, whose bit is clear,
  // stays per vertex.
  EXPECT_EQ(c.bindings[1].inputRate, VK_VERTEX_INPUT_RATE_INSTANCE);
  ASSERT_EQ(c.attributes.size(), 2u);
  EXPECT_EQ(c.attributes[1].location, 3u);
  EXPECT_EQ(c.attributes[1].binding, 1u);
  EXPECT_EQ(c.attributes[1].format, VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(c.attributes[1].offset, 4u);
}

TEST_F(PipelineCreation, ColourTargetsAndWriteMasks)
{
  // The number of blend entries is the highest set bit of colorMask plus one: 0b101 gives 3, 0x80
  // gives 8 and 0 gives none. A target missing from outputMask gets write mask 0.
  struct Case
  {
    uint8_t colorMask;
    uint32_t outputMask;
    std::vector<uint32_t> writeMasks;
  } cases[] = {
    {0b101, 0b111, {0xF, 0x3, 0x5}}, // the middle target is present with the same blend state
    {0b011, 0b001, {0xF, 0x0}},      // a target the fragment shader does not write
    {0, 0b1, {}},
    {0x80, 0xFF, {0xF, 0x3, 0x5, 0, 0, 0, 0, 0x9}},
  };
  uint32_t program = 0;
  for (const Case &t : cases)
  {
    // The output mask belongs to the program's fragment header, so each case sets the header first
    // and then adds a program of its own.
    fsHeader = stage_header(VK_SHADER_STAGE_FRAGMENT_BIT, 0, 1, t.outputMask);
    VariatedGraphicsPipeline *p = addProgram(program++);
    shaders::RenderState rs = plain_render_state();
    // Four bits per target, lowest first: target 0 gets 0xF, target 1 gets 0x3, target 2 gets 0x5,
    // targets 3 to 6 get 0 and target 7 gets 0x9.
    rs.colorWriteMask = 0x9000053F;
    rs.blendEnable = 1;
    rs.srcBlend = 5; // source alpha
    rs.dstBlend = 6; // one minus source alpha
    rs.blendOp = 1;
    ASSERT_NE(variant(*p, description(renderState(rs), -1, t.colorMask, false)), nullptr);
    const CreatedPipeline &c = created_pipelines.back();
    ASSERT_EQ(c.blend.size(), t.writeMasks.size()) << (int)t.colorMask;
    for (size_t i = 0; i < c.blend.size(); ++i)
    {
      EXPECT_EQ(c.blend[i].colorWriteMask, t.writeMasks[i]) << (int)t.colorMask << " target " << i;
      // Blending stays enabled even on targets whose write mask is 0; the mask alone stops the
      // write.
      EXPECT_TRUE(c.blend[i].blendEnable);
      EXPECT_EQ(c.blend[i].srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
      EXPECT_EQ(c.blend[i].dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
      // Without separate alpha blending the colour factors serve alpha too.
      EXPECT_EQ(c.blend[i].srcAlphaBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
      EXPECT_EQ(c.blend[i].dstAlphaBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
    }
  }
}

TEST_F(PipelineCreation, SeparateAlphaBlendingUsesTheAlphaFactorsAndOp)
{
  shaders::RenderState rs = plain_render_state();
  rs.blendEnable = 1;
  rs.separateAlphaBlend = 1;
  // Colour and alpha get different values so that a mix-up shows. Alpha factors 1 and 6 must
  // become ZERO and ONE_MINUS_SRC_ALPHA, and alpha op 5 must become MAX while colour op 1 becomes
  // ADD.
  rs.srcBlend = 2;
  rs.dstBlend = 2;
  rs.srcAlphaBlend = 1;
  rs.dstAlphaBlend = 6;
  rs.blendOp = 1;
  rs.alphaBlendOp = 5;
  CreatedPipeline c = compile(rs, -1, 1, false);
  ASSERT_EQ(c.blend.size(), 1u);
  EXPECT_EQ(c.blend[0].srcAlphaBlendFactor, VK_BLEND_FACTOR_ZERO);
  EXPECT_EQ(c.blend[0].dstAlphaBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(c.blend[0].alphaBlendOp, VK_BLEND_OP_MAX);
  EXPECT_EQ(c.blend[0].colorBlendOp, VK_BLEND_OP_ADD);
}

TEST_F(PipelineCreation, WithoutADepthAttachmentEveryDepthStateIsOff)
{
  // Both features are switched on so that clamping and bounds can be enabled with a depth
  // attachment. Otherwise the checks that they are off without one would prove nothing.
  dev.physicalDeviceInfo.features.depthClamp = VK_TRUE;
  dev.physicalDeviceInfo.features.depthBounds = VK_TRUE;
  shaders::RenderState rs = plain_render_state();
  rs.depthBoundsEnable = 1;
  // Depth clipping switched off is what turns depth clamping on, as checked below.
  rs.depthClip = 0;
  rs.stencilFunc = 8;
  rs.stencilPassOp = 2;
  rs.cullMode = 3;
  CreatedPipeline with = compile(rs, -1, 1, true);
  EXPECT_TRUE(with.depthStencil.depthTestEnable);
  EXPECT_TRUE(with.depthStencil.depthWriteEnable);
  EXPECT_EQ(with.depthStencil.depthCompareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
  EXPECT_TRUE(with.depthStencil.depthBoundsTestEnable);
  EXPECT_TRUE(with.depthStencil.stencilTestEnable);
  EXPECT_EQ(with.depthStencil.front.compareOp, VK_COMPARE_OP_ALWAYS);
  EXPECT_EQ(with.depthStencil.front.passOp, VK_STENCIL_OP_REPLACE);
  EXPECT_TRUE(with.raster.depthBiasEnable);
  EXPECT_TRUE(with.raster.depthClampEnable);
  EXPECT_EQ(with.raster.cullMode, (VkCullModeFlags)VK_CULL_MODE_BACK_BIT);

  // The same render state again; only the depth flag differs, so every change comes from the
  // missing attachment.
  CreatedPipeline without = compile(rs, -1, 1, false);
  EXPECT_FALSE(without.depthStencil.depthTestEnable);
  EXPECT_FALSE(without.depthStencil.depthWriteEnable);
  EXPECT_FALSE(without.depthStencil.depthBoundsTestEnable);
  EXPECT_FALSE(without.depthStencil.stencilTestEnable);
  EXPECT_FALSE(without.raster.depthBiasEnable);
  EXPECT_FALSE(without.raster.depthClampEnable);
}

TEST_F(PipelineCreation, DepthBoundsWithoutTheDeviceFeatureGiveAValidPipelineAndOneWarning)
{
  // The test rests on the fake device lacking the feature, so it stops here if that default
  // changes.
  ASSERT_FALSE(dev.hasDepthBoundsTest());
  shaders::RenderState rs = plain_render_state();
  rs.depthBoundsEnable = 1;
  CreatedPipeline first = compile(rs, -1, 1, true);
  EXPECT_FALSE(first.depthStencil.depthBoundsTestEnable);
  EXPECT_TRUE(first.depthStencil.depthTestEnable);
  // Another compare function forces a second compile, so the count below shows that the warning is
  // given once and not per pipeline.
  rs.depthFunc = 2;
  CreatedPipeline second = compile(rs, -1, 1, true);
  EXPECT_FALSE(second.depthStencil.depthBoundsTestEnable);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "depth bounds"), 1);
  // The flush still gets its mask bit: setting the bounds is harmless and the state is the render state's.
  VariatedGraphicsPipeline *p = manager.storage<VariatedGraphicsPipeline>().get(make_program_id(PROGRAM_TYPE_GRAPHICS, 0, 0));
  EXPECT_TRUE(p->variants.back().second->dynamicStateMask.has(GraphicsPipelineDynamicStateMask::DEPTH_BOUNDS));
}

TEST_F(PipelineCreation, ConservativeRasterisationOnlyWithTheExtension)
{
  shaders::RenderState rs = plain_render_state();
  rs.conservativeRaster = 1;
  // Without the extension the request is dropped and the pipeline still compiles. The extension
  // bit is read at compile time, so setting it between the two calls is enough.
  EXPECT_FALSE(compile(rs, -1, 1, false).conservativeChained);
  dev.device.extensionBits |= VulkanDevice::extensionBit<ConservativeRasterizationEXT>();
  rs.depthFunc = 2; // another static state, so another variant
  EXPECT_TRUE(compile(rs, -1, 1, false).conservativeChained);
}

TEST_F(PipelineCreation, ForcedSampleCounts)
{
  // Counts 1 and 4 are supported and 2 is not, which the last case below relies on.
  dev.physicalDeviceInfo.properties.limits.framebufferNoAttachmentsSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
  shaders::RenderState rs = plain_render_state();
  rs.forcedSampleCount = 4;
  CreatedPipeline none = compile(rs, -1, 0, false);
  EXPECT_EQ(none.multisample.rasterizationSamples, VK_SAMPLE_COUNT_4_BIT);
  EXPECT_TRUE(CheckCapture::asserts.empty());

  // A colour target breaks the rule for forced counts. The check is reported, yet the pipeline is
  // still compiled with the forced count of 4.
  CreatedPipeline colour = compile(rs, -1, 1, false);
  EXPECT_TRUE(CheckCapture::hasAssert("!hasDepth && !colorMask"));
  EXPECT_EQ(CheckCapture::asserts.back().msg, "Forced multisampling is only supported when there is no color or depth attachment");
  EXPECT_EQ(colour.multisample.rasterizationSamples, VK_SAMPLE_COUNT_4_BIT);

  // Earlier failures are dropped so that the check below can only match one from the next compile.
  CheckCapture::clear();
  rs.forcedSampleCount = 2;
  compile(rs, -1, 0, false);
  EXPECT_TRUE(CheckCapture::hasAssert("properties.limits.framebufferNoAttachmentsSampleCounts & ret"));
}

TEST_F(PipelineCreation, BindMarksThePipelineDirtyOnlyWhenItChanges)
{
  VariatedGraphicsPipeline *p = addProgram(0, true);
  GraphicsPipeline *v = variant(*p, description(renderState(plain_render_state()), -1, 1, false));
  ASSERT_NE(v, nullptr);
  StatefulCommandBuffer cmd;
  // The program was added with a geometry stage, so binding must also mark the geometry descriptor
  // set as in use.
  v->bind(cmd);
  EXPECT_EQ(cmd.graphicsPipeline, v->handle);
  EXPECT_EQ(cmd.graphicsPipelineLayout, p->layout->handle);
  EXPECT_TRUE(cmd.graphicsGeometrySetInUse);
  EXPECT_EQ(cmd.graphicsDirty, 1ull << StatefulCommandBuffer::DIRTY_PIPELINE);
  // Clearing the bits by hand stands in for a flush, so any bit seen afterwards comes from the
  // second bind.
  cmd.graphicsDirty = 0;
  v->bind(cmd);
  EXPECT_EQ(cmd.graphicsDirty, 0u);

  // Binding null removes the pipeline but leaves the program's layout in place. It follows the
  // same rule: dirty on a change, untouched when repeated.
  p->bindNull(cmd);
  EXPECT_EQ(cmd.graphicsPipeline, VK_NULL_HANDLE);
  EXPECT_EQ(cmd.graphicsPipelineLayout, p->layout->handle);
  EXPECT_EQ(cmd.graphicsDirty, 1ull << StatefulCommandBuffer::DIRTY_PIPELINE);
  cmd.graphicsDirty = 0;
  p->bindNull(cmd);
  EXPECT_EQ(cmd.graphicsDirty, 0u);
}

TEST_F(PipelineCreation, ThePipelinesGoWithTheirLastUse)
{
  VariatedGraphicsPipeline *p = addProgram(0);
  ASSERT_NE(variant(*p, description(renderState(plain_render_state()), -1, 1, false)), nullptr);
  calls("");
  manager.unloadAll(dev.device);
  // Objects go before those they were built from: the pipeline, then its pipeline layout, then the
  // descriptor set layouts.
  EXPECT_EQ(calls("vkDestroy"), (Strings{"vkDestroyPipeline G0", "vkDestroyPipelineLayout PL0", "vkDestroyDescriptorSetLayout L0",
                                   "vkDestroyDescriptorSetLayout L1"}));
}

TEST(GraphicsPipelineDebugInfo, TheEmptyDebugInfoHoldsSevenEmptyTexts)
{
  // The object is a static member, so this test needs no device and does not use the fixture.
  const ShaderDebugInfo &e = GraphicsPipeline::emptyDebugInfo;
  for (const String *s : {&e.debugText0, &e.debugText1, &e.debugText2, &e.debugText3, &e.debugText4, &e.debugText5, &e.debugText6})
    EXPECT_STREQ(s->c_str(), "");
}

TEST_F(PipelineCreation, ThePolygonLineFlagIsThePolygonMode)
{
  VariatedGraphicsPipeline *p = addProgram(0);
  GraphicsPipelineVariantDescription d = description(renderState(plain_render_state()), -1, 1, false), line = d;
  // The line flag sits in the variant description, not in the render state. It must be part of the
  // variant key, or the second request would return the filled pipeline.
  line.state.polygonLine = 1;
  GraphicsPipeline *fill = variant(*p, d);
  ASSERT_NE(fill, variant(*p, line));
  ASSERT_EQ(created_pipelines.size(), 2u);
  EXPECT_EQ(created_pipelines[0].raster.polygonMode, VK_POLYGON_MODE_FILL);
  EXPECT_EQ(created_pipelines[1].raster.polygonMode, VK_POLYGON_MODE_LINE);
}

TEST_F(PipelineCreation, AFailedCompileIsFatalWithTheCallsText)
{
  // Replaces the fake driver entry with one that fails and records nothing. compile() cannot be
  // used here, since it expects created_pipelines to grow.
  dev.device.vkCreateGraphicsPipelines = [](VkDevice, VkPipelineCache, uint32_t, const VkGraphicsPipelineCreateInfo *,
                                           const VkAllocationCallbacks *, VkPipeline *out) -> VkResult {
    *out = VK_NULL_HANDLE;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  };
  VariatedGraphicsPipeline *p = addProgram(0);
  GraphicsPipeline *v = variant(*p, description(renderState(plain_render_state()), -1, 1, false));
  // The message holds the source text of the failing call, so renaming a variable in that call
  // changes the expected string.
  EXPECT_TRUE(CheckCapture::fatalContains("device.vkCreateGraphicsPipelines(device.get(), cache, 1, &gpci, NULL, ptr(handle)) failed"));
  // The fatal error is captured here, so execution goes on and the variant object exists with a
  // null handle.
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->handle, VK_NULL_HANDLE);
}
