// Graphics variants of the built-in debug program compiled on the software driver, checked by the
// validation layer (the fixture's oracle fails the test on any message).
#include "lavapipeDevice.h"
#include "api_state.h"
#include "shaders/graphics_pipeline.h"
#include "shaders/render_state_system.h"

#include <map>
#include <memory>

namespace
{
using namespace drv3d_vulkan;

// Keeps what the database records: the module blobs and the graphics program's stages.
struct CapturingRecorder final : ProgramRecorder
{
  // Keyed by module id. SetUp reads the shader words and hashes from here after initDebugProg
  // returns, so the recorder has to keep the blobs itself.
  std::map<uint32_t, std::unique_ptr<ShaderModuleBlob>> blobs;
  struct Program
  {
    ProgramID id;
    ShaderModuleUse vs, fs;
  };
  std::vector<Program> programs;

  void addShaderModule(uint32_t id, std::unique_ptr<ShaderModuleBlob> blob) override { blobs[id] = std::move(blob); }
  void removeShaderModule(uint32_t id) override { blobs.erase(id); }
  void addComputeProgram(ProgramID, const ComputePipelineSpecializationInfo &, std::unique_ptr<ShaderModuleBlob>,
    const ShaderModuleHeader &) override
  {}
  void attachComputeProgramDebugInfo(ProgramID, std::unique_ptr<ShaderDebugInfo>) override {}
  // The last pointer is dropped, so a recorded program has the vertex and fragment stages and
  // nothing else.
  void addGraphicsProgram(ProgramID program, const ShaderModuleUse &vs, const ShaderModuleUse &fs, const ShaderModuleUse *) override
  {
    programs.push_back({program, vs, fs});
  }
  void addRaytraceProgram(ProgramID, uint32_t, uint32_t, std::unique_ptr<ShaderModuleUse[]>, uint32_t,
    std::unique_ptr<RaytraceShaderGroup[]>) override
  {}
  void removeProgram(ProgramID) override {}
};

constexpr uint8_t COLOR = 0;  // B8G8R8A8_UNORM
constexpr uint8_t DEPTH = 38; // D32_SFLOAT

// SetUp turns the built-in debug program into a VariatedGraphicsPipeline on a real device,
// description builds a key for it, and variant asks for the pipeline of that key.
struct GraphicsPipelineGpu : vk_test::LavapipeDevice
{
  PipelineManager manager;
  RenderStateSystem::Backend renderStates;
  CapturingRecorder recorder;
  ShaderModuleList modules;
  VariatedGraphicsPipeline *debug = nullptr;
  int32_t debugLayout = -1;
  // Each registered render state takes a fresh id, so no test overwrites a state that an earlier
  // description still refers to.
  uint32_t nextId = 1;
  uint32_t compileTime = 0;

  void SetUp() override
  {
    vk_test::LavapipeDevice::SetUp();
    // With no device up there is nothing to build. TearDown tests the same flag, so it does not
    // release objects that were never made.
    if (!up)
      return;
    // The driver takes its device's features as the enabled ones; this device enables only these.
    VkPhysicalDeviceFeatures &f = dev.physicalDeviceInfo.features, enabled = {};
    enabled.samplerAnisotropy = f.samplerAnisotropy;
    enabled.imageCubeArray = f.imageCubeArray;
    enabled.occlusionQueryPrecise = f.occlusionQueryPrecise;
    // f is a reference into the device info, so this replaces what the driver code sees. Features
    // not copied above become VK_FALSE, depthBounds among them.
    f = enabled;
    ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
    // Calls back into the recorder, which fills blobs and programs. The module loop and the
    // program lookup below depend on this having run.
    db.initDebugProg(recorder);
    ASSERT_EQ(recorder.programs.size(), 1u);
    for (auto &[id, blob] : recorder.blobs)
    {
      auto m = std::make_unique<ShaderModule>();
      // The blob counts 32-bit words while Vulkan takes bytes: 300 words are passed as 1200.
      m->module = shaderModule(blob->blob.data(), blob->blob.size() * sizeof(uint32_t));
      m->hash = blob->hash;
      m->size = (uint32_t)(blob->blob.size() * sizeof(uint32_t));
      // The stage uses name their modules by this id, so the find calls below fail if it is not
      // carried over.
      m->id = id;
      modules.add(std::move(m));
    }
    const CapturingRecorder::Program &p = recorder.programs[0];
    const ShaderModule *vs = modules.find(p.vs.blobId), *fs = modules.find(p.fs.blobId);
    // A fatal assertion in SetUp makes gtest skip the test body but still run TearDown, so the
    // clean-up must cope with a half-built fixture.
    ASSERT_TRUE(vs && fs);
    manager.addGraphics(dev.device, p.id, *vs, p.vs.header, *fs, p.fs.header, nullptr, nullptr);
    debug = manager.storage<VariatedGraphicsPipeline>().get(p.id);
    ASSERT_NE(debug, nullptr);
    debugLayout = (int32_t)db.getGraphicsProgram(p.id)->inputLayout;
  }
  void TearDown() override
  {
    if (up)
    {
      // These calls still use dev.device, so they come before the base class's TearDown.
      manager.unloadAll(dev.device);
      dev.renderPassManager.unloadAll(dev.device);
      modules.destroyAll(dev.device);
      api_state.shaderProgramDatabase.removeAll(recorder);
    }
    vk_test::LavapipeDevice::TearDown();
  }

  DriverRenderState renderState(const shaders::RenderState &rs)
  {
    uint32_t id = nextId++;
    renderStates.setRenderStateData(id, rs, dev);
    return renderStates.get(id);
  }
  GraphicsPipelineVariantDescription description(const shaders::RenderState &rs, bool depth)
  {
    GraphicsPipelineVariantDescription d;
    d.state.renderState = renderState(rs);
    d.state.inputLayout = debugLayout;
    // 3 * 4 + 4 = 16 bytes per vertex.
    d.state.strides[0] = 16; // position (3 floats) and colour (4 bytes)
    d.renderPass.colorFormats[0] = COLOR;
    // Bit 0 stands for colour target 0, the one whose format is set above.
    d.renderPass.colorTargetMask = 1;
    if (depth)
    {
      d.renderPass.depthStencilFormat = DEPTH;
      d.renderPass.hasDepth = 1;
    }
    return d;
  }
  GraphicsPipeline *variant(const GraphicsPipelineVariantDescription &d)
  {
    // The false lets a missing variant be compiled. compileTime is one counter shared by the
    // fixture's calls.
    return debug->getVariant(dev.device, dev.renderPassManager, renderStates, dev.pipelineCache, d, false, compileTime);
  }
};

shaders::RenderState base_state()
{
  shaders::RenderState rs;
  rs.depthTest = 1;
  rs.depthWrite = 1;
  rs.depthFunc = 4;
  rs.cullMode = 1;
  rs.colorWriteMask = 0xFFFFFFFF;
  return rs;
}
} // namespace

TEST_F(GraphicsPipelineGpu, TheDebugProgramCompilesWithoutValidationMessages)
{
  shaders::RenderState blended = base_state();
  blended.blendEnable = 1;
  blended.srcBlend = 5;
  blended.dstBlend = 6;
  blended.blendOp = 1;
  shaders::RenderState stencil = base_state();
  stencil.stencilFunc = 8;
  stencil.stencilPassOp = 2;
  stencil.cullMode = 3;

  // lines copies depth, render state included, and then differs from it by topology alone. The
  // other four each register their own render state.
  GraphicsPipelineVariantDescription colour = description(base_state(), false), depth = description(base_state(), true),
                                     lines = depth, blend = description(blended, false), stencilled = description(stencil, true);
  lines.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
  for (const GraphicsPipelineVariantDescription *d : {&colour, &depth, &lines, &blend, &stencilled})
  {
    GraphicsPipeline *p = variant(*d);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->handle, VK_NULL_HANDLE);
  }
  // Five keys give exactly five entries. A key whose input layout had to be reduced would add a
  // second entry as an alias, so this also shows that the shader reads the whole debug layout.
  EXPECT_EQ(debug->variants.size(), 5u);
  // Entries are appended, so the first key compiled sits at index 0. Asking for it again must
  // return that pipeline and leave the count at five.
  EXPECT_EQ(variant(colour), debug->variants[0].second);
  EXPECT_EQ(debug->variants.size(), 5u);
}

TEST_F(GraphicsPipelineGpu, DepthBoundsAskedForOnADeviceWithoutTheFeatureGiveAValidPipeline)
{
  // The case means something only while the feature is off, which the reduced feature set in SetUp
  // arranges.
  ASSERT_FALSE(dev.hasDepthBoundsTest());
  shaders::RenderState rs = base_state();
  rs.depthBoundsEnable = 1;
  GraphicsPipeline *p = variant(description(rs, true));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->handle, VK_NULL_HANDLE);
}

TEST_F(GraphicsPipelineGpu, AnAttributeTheShaderDoesNotReadIsLeftOut)
{
  // The debug layout plus a texture coordinate at location 5 in stream 1, which the shader ignores.
  InputLayout full;
  ASSERT_TRUE(api_state.shaderProgramDatabase.copyInputLayout(debugLayout, full));
  // Takes the first free slot, leaving the debug program's own attributes untouched.
  uint32_t slot = 0;
  while (full.attributes[slot].used())
    ++slot;
  VertexAttributeDesc extra;
  extra.setUsed(true);
  extra.setLocation(5);
  extra.setBinding(1);
  extra.setFormat(VK_FORMAT_R32G32_SFLOAT);
  full.attributes[slot] = extra;
  // Bit 1 marks stream 1, the binding given to the extra attribute.
  full.usedStreams |= 2;
  GraphicsPipelineVariantDescription d = description(base_state(), true);
  d.state.inputLayout = (int32_t)api_state.shaderProgramDatabase.addInputLayout(full);
  // Two 32-bit floats make 8 bytes. The reduction has to drop this stride with the stream, or the
  // key would not match the plain debug one.
  d.state.strides[1] = 8;
  GraphicsPipeline *reduced = variant(d);
  ASSERT_NE(reduced, nullptr);
  // Two entries point at the pipeline: the reduced key it was compiled under and the caller's key
  // as an alias.
  EXPECT_EQ(reduced->useCount, 2u);
  // The debug program's own layout is what the reduction arrives at: the same pipeline.
  EXPECT_EQ(variant(description(base_state(), true)), reduced);
}
