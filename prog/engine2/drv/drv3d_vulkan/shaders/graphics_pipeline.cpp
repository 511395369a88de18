// Graphics program registration with the pipeline manager and the compile of one graphics variant.
#include "graphics_pipeline.h"
#include "../api_state.h"
#include "../device.h"
#include "../vulkan_check.h"

#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>

#include <string.h>

namespace drv3d_vulkan
{
const ShaderDebugInfo GraphicsPipeline::emptyDebugInfo;

namespace
{
// A failed create ends the program after the command stream dump, with the call's text.
void exit_on_fail(VkResult result, const char *call_text, int line)
{
  // Any non-negative result counts as success.
  if (vulkan_check_result(result, call_text, __FILE__, line) >= 0)
    return;
  // Dumped before the fatal call, which may not return.
  debugCommandStream();
  vesta_fatal_typed(__FILE__, line, true, "%s failed", call_text);
}

// Viewport and scissor are dynamic; these only satisfy the create-info.
const VkViewport static_viewport = {0.f, 0.f, 1.f, 1.f, 0.f, 1.f};
const VkRect2D static_scissor = {{0, 0}, {1, 1}};
const VkPipelineViewportStateCreateInfo static_viewport_state = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0,
  1, &static_viewport, 1, &static_scissor};
// Vulkan ignores the create-info values for these states and takes them from the command buffer,
// so they must be set there before a draw. One pipeline then serves every depth bias, stencil
// reference or blend constant.
const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_DEPTH_BIAS,
  VK_DYNAMIC_STATE_DEPTH_BOUNDS, VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
  VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_BLEND_CONSTANTS};
} // namespace

void PipelineManager::addGraphics(VulkanDevice &device, ProgramID program, const ShaderModule &vs_module,
  const ShaderModuleHeader &vs_header, const ShaderModule &fs_module, const ShaderModuleHeader &fs_header,
  const ShaderModule *gs_module, const ShaderModuleHeader *gs_header)
{
  PipelineManagerStorage<VariatedGraphicsPipeline> &graphics = storage<VariatedGraphicsPipeline>();
  // An id that fails the check leaves before any layout or slot is touched.
  VK_CHECK_COND_RETURN(graphics.checkID(program), "ProgramType::checkID(program)");
  GraphicsPipelineShaderSet set;
  set.stages[0] = &vs_header;
  set.stages[1] = &fs_header;
  // The geometry header counts only when there is a module too. The constructor call below tests
  // this entry rather than gs_module, so the layout and the module always agree on whether the
  // stage exists.
  set.stages[2] = gs_module ? gs_header : nullptr;
  GraphicsPipelineLayout *layout = graphics.getLayout(device, set);
  VariatedGraphicsPipeline *&slot = graphics.prepareSlot(program);
  // The slot is a reference into the storage. An occupied one keeps its first pipeline, so adding
  // the same program again changes nothing.
  if (slot)
    return;
  slot = new VariatedGraphicsPipeline(program, layout, &vs_module, &fs_module, set.stages[2] ? gs_module : nullptr,
    graphicsVariationStorage);
}

// Releases the variants' objects through the device; the object itself is deleted separately by
// free_pipeline.
void destroy_pipeline_objects(VulkanDevice &device, VariatedGraphicsPipeline &pipeline) { pipeline.releaseVariants(device); }

void free_pipeline(VariatedGraphicsPipeline *pipeline) { delete pipeline; }

GraphicsPipeline::GraphicsPipeline(VulkanDevice &device, ProgramID program_id, VkPipelineCache cache,
  GraphicsPipelineLayout *pipe_layout, const CreationInfo &info) :
  program((uint32_t)program_id.get()), layout(pipe_layout), dynamicStateMask(info.dynamicStateMask)
{
  // The create-info assembled from here on points at locals of this constructor, so each of them
  // has to stay in scope until vkCreateGraphicsPipelines at the end.
  const GraphicsPipelineVariantDescription &desc = info.desc;
  const RenderPassClass::Identifier &pass = desc.renderPass;
  const RenderStateSystem::StaticState &s = info.renderStates.getStatic(desc.state.renderState.staticIdx);
  const Device &dev = get_device();

  InputLayout inputLayout;
  api_state.shaderProgramDatabase.copyInputLayout(desc.state.inputLayout, inputLayout);

  VkVertexInputBindingDescription bindings[InputLayout::MAX_STREAMS];
  uint32_t bindingCount = 0;
  // Used streams are packed, but each keeps its stream index as binding number. With usedStreams
  // 0b101, bindings[0] describes stream 0 and bindings[1] stream 2, so an attribute can still name
  // stream 2.
  for (uint32_t i = 0; i < InputLayout::MAX_STREAMS; ++i)
    if (inputLayout.usedStreams & (1u << i))
      bindings[bindingCount++] = {i, desc.state.strides[i],
        (inputLayout.instanceStreams & (1u << i)) ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX};
  VkVertexInputAttributeDescription attributes[InputLayout::MAX_ATTRIBUTES];
  uint32_t attributeCount = 0;
  for (const VertexAttributeDesc &a : inputLayout.attributes)
    if (a.used())
      attributes[attributeCount++] = {a.location(), a.binding(), (VkFormat)a.format(), a.offset()};
  VkPipelineVertexInputStateCreateInfo vertexInput =
    vk_struct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vertexInput.vertexBindingDescriptionCount = bindingCount;
  vertexInput.pVertexBindingDescriptions = bindings;
  vertexInput.vertexAttributeDescriptionCount = attributeCount;
  vertexInput.pVertexAttributeDescriptions = attributes;

  VkPipelineInputAssemblyStateCreateInfo inputAssembly =
    vk_struct<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  inputAssembly.topology = desc.topology;

  VkPipelineRasterizationStateCreateInfo raster =
    vk_struct<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  // Clamping is the reverse of clipping: a state with depth clip off has its depth clamped
  // instead. Without a depth attachment it stays off.
  raster.depthClampEnable = pass.hasDepth && !s.depthClip();
  raster.polygonMode = (VkPolygonMode)desc.state.polygonLine;
  // Indexed by the state's cull mode, which must be below 4; 0 and 3 both cull nothing, and 2
  // culls back faces.
  static const VkCullModeFlags cullModes[] = {VK_CULL_MODE_NONE, VK_CULL_MODE_FRONT_BIT, VK_CULL_MODE_BACK_BIT, VK_CULL_MODE_NONE};
  raster.cullMode = cullModes[s.cullMode()];
  raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
  // On for every pass with depth, because the bias is dynamic; a bias of zero has no effect.
  raster.depthBiasEnable = pass.hasDepth ? VK_TRUE : VK_FALSE;
  raster.lineWidth = 1.f;
  // Declared outside the branch because raster.pNext may point at it until the create call. It is
  // chained only when the state asks for it and the extension is present.
  VkPipelineRasterizationConservativeStateCreateInfoEXT conservative = vk_struct<VkPipelineRasterizationConservativeStateCreateInfoEXT>(
    VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_CONSERVATIVE_STATE_CREATE_INFO_EXT);
  if (s.conservativeRaster() && device.hasExtension<ConservativeRasterizationEXT>())
  {
    conservative.conservativeRasterizationMode = VK_CONSERVATIVE_RASTERIZATION_MODE_OVERESTIMATE_EXT;
    conservative.extraPrimitiveOverestimationSize = 0.f;
    raster.pNext = &conservative;
  }

  VkPipelineMultisampleStateCreateInfo multisample =
    vk_struct<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  multisample.minSampleShading = 1.f;
  // Vulkan's sample count flags equal the counts themselves, so a forced count of 4 is also the
  // bit to test in the limits and the value to assign. Counts of 0 and 1 keep the single sample
  // set above.
  if (const uint32_t forced = s.forcedSampleCount(); forced > 1)
  {
    const VkPhysicalDeviceProperties &properties = dev.physicalDeviceInfo.properties;
    const VkSampleCountFlags ret = forced;
    VES_ASSERTF(properties.limits.framebufferNoAttachmentsSampleCounts & ret,
      "Selected sample count is not supported on the current platform");
    const bool hasDepth = pass.hasDepth, colorMask = pass.colorTargetMask != 0;
    VES_ASSERTF(!hasDepth && !colorMask, "Forced multisampling is only supported when there is no color or depth attachment");
    multisample.rasterizationSamples = (VkSampleCountFlagBits)forced;
  }

  // Depth bounds only where the device has the feature; a state that asks for it elsewhere is told once.
  bool depthBounds = pass.hasDepth && s.depthBoundsEnable();
  if (depthBounds && !dev.hasDepthBoundsTest())
  {
    depthBounds = false;
    // exchange returns the previous value, so only the first compile to get here sees false and
    // logs.
    if (!dev.depthBoundsMissingReported.exchange(true))
      logwarn("vulkan: a render state asks for the depth bounds test, which this device lacks; drawn without it");
  }
  VkPipelineDepthStencilStateCreateInfo depthStencil =
    vk_struct<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  // Every depth and stencil test depends on the pass having depth, so a state that enables them
  // can also be used in a pass without it.
  depthStencil.depthTestEnable = pass.hasDepth && s.depthTest();
  depthStencil.depthWriteEnable = pass.hasDepth && s.depthWrite();
  depthStencil.depthCompareOp = s.depthFunc();
  depthStencil.depthBoundsTestEnable = depthBounds;
  depthStencil.stencilTestEnable = pass.hasDepth && s.stencilTest();
  // The three 0xFF are compare mask, write mask and reference, all dynamic and so ignored here.
  // Both faces share one set of stencil operations.
  depthStencil.front = {s.stencilFail(), s.stencilPass(), s.stencilDepthFail(), s.stencilFunc(), 0xFF, 0xFF, 0xFF};
  depthStencil.back = depthStencil.front;
  depthStencil.minDepthBounds = 0.f;
  depthStencil.maxDepthBounds = 1.f;

  VkPipelineColorBlendAttachmentState attachments[MAX_COLOR_TARGETS] = {};
  uint32_t attachmentCount = 0;
  // Ends as the highest used target plus one, not the number of targets: mask 0b101 gives 3. The
  // gap at target 1 keeps its entry, so the array index remains the target index.
  for (uint32_t i = 0; i < MAX_COLOR_TARGETS; ++i)
    if (pass.colorTargetMask & (1u << i))
      attachmentCount = i + 1;
  const uint32_t outputMask = fragment_header_of(*layout).outputMask;
  for (uint32_t i = 0; i < attachmentCount; ++i)
  {
    VkPipelineColorBlendAttachmentState &a = attachments[i];
    a.blendEnable = s.blendEnable();
    a.srcColorBlendFactor = s.srcBlend();
    a.dstColorBlendFactor = s.dstBlend();
    a.colorBlendOp = s.blendOp();
    // Without separate alpha blending, alpha repeats the colour factors and operation.
    a.srcAlphaBlendFactor = s.separateAlphaBlend() ? s.srcAlphaBlend() : s.srcBlend();
    a.dstAlphaBlendFactor = s.separateAlphaBlend() ? s.dstAlphaBlend() : s.dstBlend();
    a.alphaBlendOp = s.separateAlphaBlend() ? s.alphaBlendOp() : s.blendOp();
    // colorMask holds four bits per target, red lowest. For 0xF7, target 0 gets 7, which is colour
    // without alpha, and target 1 gets 0xF. A target the fragment shader does not output gets 0,
    // so the draw leaves its contents alone instead of writing undefined values.
    a.colorWriteMask = (outputMask & (1u << i)) ? (s.colorMask >> (4 * i)) & 0xF : 0;
  }
  VkPipelineColorBlendStateCreateInfo blend =
    vk_struct<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blend.logicOp = VK_LOGIC_OP_COPY;
  blend.attachmentCount = attachmentCount;
  blend.pAttachments = attachments;

  VkPipelineDynamicStateCreateInfo dynamic = vk_struct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = sizeof(dynamic_states) / sizeof(dynamic_states[0]);
  dynamic.pDynamicStates = dynamic_states;

  VkPipelineShaderStageCreateInfo stages[GraphicsPipelineShaderConfig::count];
  // Index i pairs a stage flag with a module, so info.modules must follow the order of
  // GraphicsPipelineShaderConfig::stages.
  for (uint32_t i = 0; i < layout->stageCount; ++i)
  {
    stages[i] = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[i].stage = (VkShaderStageFlagBits)GraphicsPipelineShaderConfig::stages[i];
    stages[i].module = info.modules[i] ? info.modules[i]->module : VK_NULL_HANDLE;
    stages[i].pName = "main";
  }

  VkGraphicsPipelineCreateInfo gpci = vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  gpci.stageCount = layout->stageCount;
  gpci.pStages = stages;
  gpci.pVertexInputState = &vertexInput;
  gpci.pInputAssemblyState = &inputAssembly;
  gpci.pViewportState = &static_viewport_state;
  gpci.pRasterizationState = &raster;
  gpci.pMultisampleState = &multisample;
  gpci.pDepthStencilState = &depthStencil;
  gpci.pColorBlendState = &blend;
  gpci.pDynamicState = &dynamic;
  gpci.layout = layout->handle;
  // Vulkan lets a pipeline be used with any render pass compatible with the one it was created
  // for, so one pass of the class is enough here.
  gpci.renderPass = info.passManager.getPassClass(pass)->getPass(device, 0, false);
  gpci.subpass = 0;
  gpci.basePipelineHandle = VK_NULL_HANDLE;
  gpci.basePipelineIndex = 0;
  exit_on_fail(device.vkCreateGraphicsPipelines(device.device, cache, 1, &gpci, nullptr, &handle),
    "device.vkCreateGraphicsPipelines(device.get(), cache, 1, &gpci, NULL, ptr(handle))", __LINE__);
}

void GraphicsPipeline::bind(StatefulCommandBuffer &cmd) const
{
  cmd.graphicsPipelineLayout = layout->handle;
  // Three stages mean a geometry stage is present. This flag and the layout are stored on every
  // bind, even when the handle is unchanged.
  cmd.graphicsGeometrySetInUse = layout->stageCount == 3;
  if (cmd.graphicsPipeline != handle)
  {
    cmd.graphicsPipeline = handle;
    // DIRTY_PIPELINE is a bit position here, not a mask, hence the shift. Binding the same
    // pipeline again leaves the dirty bits as they are.
    cmd.graphicsDirty |= 1ull << StatefulCommandBuffer::DIRTY_PIPELINE;
  }
}
} // namespace drv3d_vulkan
