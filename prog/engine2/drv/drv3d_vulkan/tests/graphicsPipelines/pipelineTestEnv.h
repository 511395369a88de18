/*
 * Lets graphics pipeline code run with no Vulkan driver, by pointing the device's create and
 * destroy entries at functions that hand out made-up handles. Each fake writes a line to the
 * shared call_log, and the pipeline one also appends a copy of its create-info to
 * created_pipelines, so a test can check both the order of calls and the state asked for.
 * FakePipelineDevice ties this together: SetUp installs the fakes and the check capture, a test
 * then adds a program, builds a key with description and passes it to variant. Both records are
 * global and are emptied when the fakes are installed, so they describe the current test.
 */
#pragma once
// Graphics pipelines on a device without a driver: the create entries log into the shared call log and
// keep a copy of what each graphics pipeline create-info asked for.
#include "execution/callLog.h"
#include "api_state.h"
#include "device.h"
#include "shaders/graphics_pipeline.h"
#include "shaders/render_state_system.h"
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace gfx_test
{
using namespace drv3d_vulkan;
using exec_test::call_log;

constexpr uint32_t COLOR = 0;  // B8G8R8A8_UNORM
constexpr uint32_t DEPTH = 38; // D32_SFLOAT

inline RenderPassClass::Identifier pass_identifier(uint8_t color_mask, bool depth)
{
  RenderPassClass::Identifier id;
  for (uint32_t i = 0; i < MAX_COLOR_TARGETS; ++i)
    if (color_mask & (1u << i))
      id.colorFormats[i] = (uint8_t)COLOR;
  // COLOR is 0, so a format byte cannot tell a used target from an untouched one; this mask does.
  // A mask of 5 fills formats 0 and 2 and leaves target 1 at its default.
  id.colorTargetMask = color_mask;
  if (depth)
  {
    id.depthStencilFormat = (uint8_t)DEPTH;
    id.hasDepth = 1;
  }
  return id;
}

// What one vkCreateGraphicsPipelines call asked for.
struct CreatedPipeline
{
  // The arrays are copied because the create-info's pointers need only be valid during the call.
  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
  VkPipelineRasterizationStateCreateInfo raster = {};
  // Set when the rasterization state had anything in its pNext chain; the type of the chained
  // struct is not looked at.
  bool conservativeChained = false;
  // This is a shallow copy. Its plain fields can be compared later, but a pointer such as
  // pSampleMask still refers to the caller's memory.
  VkPipelineMultisampleStateCreateInfo multisample = {};
  VkPipelineDepthStencilStateCreateInfo depthStencil = {};
  std::vector<VkPipelineColorBlendAttachmentState> blend;
  std::vector<VkDynamicState> dynamicStates;
  std::vector<VkShaderModule> modules;
  std::vector<std::string> entryPoints;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  uint32_t viewportCount = 0, scissorCount = 0;
};
// Being inline, this is one vector for all sources that include the header. Pipelines are appended
// in creation order, so back() is the latest.
inline std::vector<CreatedPipeline> created_pipelines;

inline VKAPI_ATTR VkResult VKAPI_CALL fakeCreateDescriptorSetLayout(VkDevice, const VkDescriptorSetLayoutCreateInfo *ci,
  const VkAllocationCallbacks *, VkDescriptorSetLayout *out)
{
  *out = call_log.fake<VkDescriptorSetLayout>();
  // Each binding is logged as descriptor type, colon, stage flags in hex. A dynamic uniform buffer
  // has type 8 in Vulkan, so its entry starts with "8:".
  std::string l = "vkCreateDescriptorSetLayout " + call_log.nameOf("L", *out) + " bindings=[";
  for (uint32_t i = 0; i < ci->bindingCount; ++i)
    l += (i ? "," : "") + std::to_string(ci->pBindings[i].descriptorType) + ":" + exec_test::hex(ci->pBindings[i].stageFlags);
  call_log.add(l + "]");
  return VK_SUCCESS;
}
inline VKAPI_ATTR void VKAPI_CALL fakeDestroyDescriptorSetLayout(VkDevice, VkDescriptorSetLayout l, const VkAllocationCallbacks *)
{
  call_log.add("vkDestroyDescriptorSetLayout " + call_log.nameOf("L", l));
}
inline VKAPI_ATTR VkResult VKAPI_CALL fakeCreatePipelineLayout(VkDevice, const VkPipelineLayoutCreateInfo *ci,
  const VkAllocationCallbacks *, VkPipelineLayout *out)
{
  *out = call_log.fake<VkPipelineLayout>();
  std::string l = "vkCreatePipelineLayout " + call_log.nameOf("PL", *out) + " sets=[";
  // Set layouts are logged by the names their own creation gave them, so a line shows which ones
  // are shared.
  for (uint32_t i = 0; i < ci->setLayoutCount; ++i)
    l += (i ? "," : "") + call_log.nameOf("L", ci->pSetLayouts[i]);
  call_log.add(l + "] push=" + std::to_string(ci->pushConstantRangeCount));
  return VK_SUCCESS;
}
inline VKAPI_ATTR void VKAPI_CALL fakeDestroyPipelineLayout(VkDevice, VkPipelineLayout l, const VkAllocationCallbacks *)
{
  call_log.add("vkDestroyPipelineLayout " + call_log.nameOf("PL", l));
}
inline VKAPI_ATTR VkResult VKAPI_CALL fakeCreateRenderPass(VkDevice, const VkRenderPassCreateInfo *, const VkAllocationCallbacks *,
  VkRenderPass *out)
{
  *out = call_log.fake<VkRenderPass>();
  // The create-info is ignored, so tests can tell render passes apart by name and number but
  // cannot check their attachments.
  call_log.add("vkCreateRenderPass " + call_log.nameOf("R", *out));
  return VK_SUCCESS;
}
inline VKAPI_ATTR void VKAPI_CALL fakeDestroyRenderPass(VkDevice, VkRenderPass r, const VkAllocationCallbacks *)
{
  call_log.add("vkDestroyRenderPass " + call_log.nameOf("R", r));
}
inline VKAPI_ATTR VkResult VKAPI_CALL fakeCreateGraphicsPipelines(VkDevice, VkPipelineCache, uint32_t n,
  const VkGraphicsPipelineCreateInfo *ci, const VkAllocationCallbacks *, VkPipeline *out)
{
  for (uint32_t p = 0; p < n; ++p)
  {
    const VkGraphicsPipelineCreateInfo &c = ci[p];
    CreatedPipeline r;
    // The state pointers are followed without a null check, so the code under test must supply
    // each of these structs, even where Vulkan would accept null.
    const VkPipelineVertexInputStateCreateInfo &vi = *c.pVertexInputState;
    r.bindings.assign(vi.pVertexBindingDescriptions, vi.pVertexBindingDescriptions + vi.vertexBindingDescriptionCount);
    r.attributes.assign(vi.pVertexAttributeDescriptions, vi.pVertexAttributeDescriptions + vi.vertexAttributeDescriptionCount);
    r.topology = c.pInputAssemblyState->topology;
    r.raster = *c.pRasterizationState;
    // Has to be read before the next line clears the pointer, which would otherwise outlive the
    // chained struct.
    r.conservativeChained = r.raster.pNext != nullptr;
    r.raster.pNext = nullptr;
    r.multisample = *c.pMultisampleState;
    r.depthStencil = *c.pDepthStencilState;
    r.blend.assign(c.pColorBlendState->pAttachments, c.pColorBlendState->pAttachments + c.pColorBlendState->attachmentCount);
    r.dynamicStates.assign(c.pDynamicState->pDynamicStates, c.pDynamicState->pDynamicStates + c.pDynamicState->dynamicStateCount);
    for (uint32_t i = 0; i < c.stageCount; ++i)
    {
      r.modules.push_back(c.pStages[i].module);
      r.entryPoints.push_back(c.pStages[i].pName);
    }
    r.layout = c.layout;
    r.renderPass = c.renderPass;
    r.viewportCount = c.pViewportState->viewportCount;
    r.scissorCount = c.pViewportState->scissorCount;
    // Pushed once per create-info, so the vector's size rises by exactly the number of pipelines
    // requested.
    created_pipelines.push_back(r);
    out[p] = call_log.fake<VkPipeline>();
    // Gives lines such as "vkCreateGraphicsPipelines G0 layout=PL0 pass=R0 stages=2", which tests
    // compare as whole strings.
    call_log.add("vkCreateGraphicsPipelines " + call_log.nameOf("G", out[p]) + " layout=" + call_log.nameOf("PL", c.layout) +
                 " pass=" + call_log.nameOf("R", c.renderPass) + " stages=" + std::to_string(c.stageCount));
  }
  return VK_SUCCESS;
}
inline VKAPI_ATTR void VKAPI_CALL fakeDestroyPipeline(VkDevice, VkPipeline p, const VkAllocationCallbacks *)
{
  call_log.add("vkDestroyPipeline " + call_log.nameOf("G", p));
}

inline void install_pipeline_fakes(VulkanDevice &vk)
{
  call_log.lines.clear();
  // Forgetting the names restarts the numbering, so each test can expect its first pipeline to be
  // G0 whatever ran before.
  call_log.names.clear();
  call_log.recording = true;
  created_pipelines.clear();
  vk.vkCreateDescriptorSetLayout = &fakeCreateDescriptorSetLayout;
  vk.vkDestroyDescriptorSetLayout = &fakeDestroyDescriptorSetLayout;
  vk.vkCreatePipelineLayout = &fakeCreatePipelineLayout;
  vk.vkDestroyPipelineLayout = &fakeDestroyPipelineLayout;
  vk.vkCreateRenderPass = &fakeCreateRenderPass;
  vk.vkDestroyRenderPass = &fakeDestroyRenderPass;
  vk.vkCreateGraphicsPipelines = &fakeCreateGraphicsPipelines;
  vk.vkDestroyPipeline = &fakeDestroyPipeline;
}

// A stage header: one dynamic uniform buffer per register, and the given input and output masks.
inline ShaderModuleHeader stage_header(uint32_t stage, uint32_t registers, uint32_t input_mask, uint32_t output_mask)
{
  // The braces zero the descriptor types past the register count. The hash below covers the whole
  // header, so leftover bytes there would make equal headers hash apart.
  ShaderModuleHeader h{};
  for (uint32_t i = 0; i < registers; ++i)
    h.header.descriptorTypes[i] = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
  h.header.registerCount = (uint8_t)registers;
  h.header.inputMask = input_mask;
  h.header.outputMask = output_mask;
  // Must follow the last change to h.header. The stage lies outside the hashed bytes, so two
  // stages with equal headers get equal hashes.
  h.hash = spirv::HashValue::calculate(&h.header, sizeof(h.header));
  h.stage = stage;
  return h;
}

// Engine render state defaults: depth test less-or-equal, no cull, colour writes on every target.
inline shaders::RenderState plain_render_state()
{
  shaders::RenderState rs;
  rs.depthTest = 1;
  rs.depthWrite = 1;
  rs.depthFunc = 4;
  rs.cullMode = 1;
  rs.colorWriteMask = 0xFFFFFFFF;
  return rs;
}

// A test may change the stage headers, but only before addProgram, which hands them to the
// manager.
struct FakePipelineDevice : ::testing::Test
{
  Device dev;
  PipelineManager manager;
  RenderStateSystem::Backend renderStates;
  // The handles are made up but distinct and non-null, so the module list of a CreatedPipeline
  // shows which stages were passed.
  ShaderModule vs{(VkShaderModule)0x501, {}, 4, 1}, fs{(VkShaderModule)0x502, {}, 4, 2}, gs{(VkShaderModule)0x503, {}, 4, 3};
  // Input mask 0x9 is binary 1001: the vertex shader reads locations 0 and 3. Its output mask of 1
  // matches the fragment shader's input mask.
  ShaderModuleHeader vsHeader = stage_header(VK_SHADER_STAGE_VERTEX_BIT, 1, 0x9, 1);
  ShaderModuleHeader fsHeader = stage_header(VK_SHADER_STAGE_FRAGMENT_BIT, 0, 1, 1);
  ShaderModuleHeader gsHeader = stage_header(VK_SHADER_STAGE_GEOMETRY_BIT, 0, 1, 1);
  uint32_t nextRenderStateId = 1;
  uint32_t compileTime = 0;
  vesta_test::CheckCaptureHooks capture;

  void SetUp() override
  {
    install_pipeline_fakes(dev.device);
    set_device(&dev);
    // Messages left by an earlier test are dropped before the hooks go in.
    vesta_test::CheckCapture::clear();
    capture.install();
  }
  void TearDown() override
  {
    // Unloading goes through the fake destroy entries, so it runs while the device is still set
    // and the check hooks are still in place. The global pointer is cleared last, because dev dies
    // with the fixture.
    manager.unloadAll(dev.device);
    dev.renderPassManager.unloadAll(dev.device);
    capture.restore();
    set_device(nullptr);
  }

  // Registers the render state and gives its two indices.
  DriverRenderState renderState(const shaders::RenderState &rs)
  {
    uint32_t id = nextRenderStateId++;
    renderStates.setRenderStateData(id, rs, dev);
    return renderStates.get(id);
  }
  VariatedGraphicsPipeline *addProgram(uint32_t index, bool geometry = false)
  {
    ProgramID id = make_program_id(PROGRAM_TYPE_GRAPHICS, index, 0);
    // The geometry module and its header are passed together or are both null.
    manager.addGraphics(dev.device, id, vs, vsHeader, fs, fsHeader, geometry ? &gs : nullptr, geometry ? &gsHeader : nullptr);
    return manager.storage<VariatedGraphicsPipeline>().get(id);
  }
  GraphicsPipelineVariantDescription description(const DriverRenderState &rs, int32_t input_layout, uint8_t color_mask, bool depth)
  {
    GraphicsPipelineVariantDescription d;
    d.state.renderState = rs;
    d.state.inputLayout = input_layout;
    // Stream 0 gets a stride of 16 even when the layout is -1 or does not use binding 0. Tests
    // that need another stride overwrite it.
    d.state.strides[0] = 16;
    d.renderPass = pass_identifier(color_mask, depth);
    d.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    return d;
  }
  GraphicsPipeline *variant(VariatedGraphicsPipeline &p, const GraphicsPipelineVariantDescription &d, bool forbid = false)
  {
    // No pipeline cache is passed. With forbid set, a variant that has not been compiled comes
    // back as null.
    return p.getVariant(dev.device, dev.renderPassManager, renderStates, VK_NULL_HANDLE, d, forbid, compileTime);
  }
  // An empty prefix matches every line; tests use that to set aside what was logged during
  // preparation.
  std::vector<std::string> calls(const char *prefix) { return call_log.takeWith({prefix}); }
};

// The compile lines of the log capture.
inline std::vector<std::string> compile_lines()
{
  std::vector<std::string> r;
  // Keeps the text up to and including the first ']', so whatever follows the bracket, which tests
  // do not predict, stays out of the comparison.
  for (auto &l : vesta_test::CheckCapture::logs)
    if (l.second.rfind("vulkan: pipeline [gfx:", 0) == 0)
      r.push_back(l.second.substr(0, l.second.find(']') + 1));
  return r;
}
} // namespace gfx_test
