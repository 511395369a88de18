// Occlusion surveys on the software driver: a draw inside a survey query counts exactly the samples
// it covers, the result reaches the pool's result buffer and getSurveyResult; validation stays quiet.
// The test records what the device context records around a survey.
#include "lavapipeDevice.h"

#include <null_frag_shader.h>
#include <survey_quad.h>

#include <string.h>

using namespace drv3d_vulkan;

namespace
{
// Draws the same quad twice into a small colour target, once with a scissor that lets it through
// and once with one that misses it, and compares the sample counts. The fixture builds the pass,
// framebuffer and pipeline in SetUp; surveyedDraw records one measured draw, and resultWord reads
// back the word that draw copied out. The test takes each result by three routes: straight from
// the query pool, from the result buffer, and through getSurveyResult. The commands must have
// finished before results are read, and surveys are marked as submitted before the device's answer
// is expected to follow the count.
constexpr uint32_t EXTENT = 64;

struct LavapipeSurvey : vk_test::LavapipeDevice
{
  // Handles start out null because an ASSERT can leave SetUp halfway; TearDown still runs then,
  // and Vulkan's destroy calls ignore null handles.
  Image *target = nullptr;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkFramebuffer fb = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipe = VK_NULL_HANDLE;
  VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;

  void SetUp() override
  {
    LavapipeDevice::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // tested here before the device is used.
    if (HasFatalFailure() || IsSkipped())
      return;
    ImageInfo ii;
    ii.width = ii.height = EXTENT;
    ii.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ii.format.setIndex(0);
    target = dev.createImage(ii);
    ImageViewState vsState;
    vsState.setFormat(target->getFormat());
    vsState.setMipCount(1);
    vsState.setArrayCount(1);
    vsState.setRenderTarget(true);
    VkImageView view = dev.getImageView(target, vsState);

    VkAttachmentDescription att = {};
    att.format = target->getFormat().asVkFormat();
    att.samples = VK_SAMPLE_COUNT_1_BIT;
    att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    // The pixels are never read back; only the number of samples that pass matters.
    att.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Starting from UNDEFINED spares a layout transition before the first pass and drops the
    // earlier contents on later ones, which is fine because the load op clears.
    att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    att.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub = {};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    // Passes follow each other on the same target: each waits for the last one's writes.
    VkSubpassDependency dep = {};
    dep.srcSubpass = VK_SUBPASS_EXTERNAL;
    dep.dstSubpass = 0;
    dep.srcStageMask = dep.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dep.srcAccessMask = dep.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    VkRenderPassCreateInfo rp = vk_struct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    rp.attachmentCount = 1;
    rp.pAttachments = &att;
    rp.subpassCount = 1;
    rp.pSubpasses = &sub;
    rp.dependencyCount = 1;
    rp.pDependencies = &dep;
    ASSERT_EQ(dev.device.vkCreateRenderPass(dev.device.device, &rp, nullptr, &pass), VK_SUCCESS);
    VkFramebufferCreateInfo fci = vk_struct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fci.renderPass = pass;
    fci.attachmentCount = 1;
    fci.pAttachments = &view;
    fci.width = fci.height = EXTENT;
    fci.layers = 1;
    ASSERT_EQ(dev.device.vkCreateFramebuffer(dev.device.device, &fci, nullptr, &fb), VK_SUCCESS);

    vs = shaderModule(survey_quad, sizeof(survey_quad));
    fs = shaderModule(null_frag_shader, sizeof(null_frag_shader));
    // Left without descriptor sets or push constants, so the two shaders cannot use any.
    VkPipelineLayoutCreateInfo pl = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    ASSERT_EQ(dev.device.vkCreatePipelineLayout(dev.device.device, &pl, nullptr, &layout), VK_SUCCESS);
    VkPipelineShaderStageCreateInfo stages[2] = {
      vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
      vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vs;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fs;
    stages[1].pName = "main";
    // No bindings or attributes: the vertex shader has to make its positions without vertex
    // buffers.
    VkPipelineVertexInputStateCreateInfo vi =
      vk_struct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    VkPipelineInputAssemblyStateCreateInfo ia =
      vk_struct<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkViewport viewport = {0.f, 0.f, (float)EXTENT, (float)EXTENT, 0.f, 1.f};
    VkPipelineViewportStateCreateInfo vp =
      vk_struct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    vp.viewportCount = 1;
    vp.pViewports = &viewport;
    // The scissor pointer stays null because the rectangle is dynamic state; each draw must set it
    // after binding the pipeline.
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs =
      vk_struct<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    // With culling off, the winding of the quad's triangles cannot change the count.
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1.f;
    VkPipelineMultisampleStateCreateInfo ms =
      vk_struct<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    // Must match the attachment's sample count. One sample per pixel also makes the query's count
    // equal the number of covered pixels.
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState cba = {};
    cba.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo cb =
      vk_struct<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    cb.attachmentCount = 1;
    cb.pAttachments = &cba;
    VkDynamicState dynamic = VK_DYNAMIC_STATE_SCISSOR;
    VkPipelineDynamicStateCreateInfo ds = vk_struct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    ds.dynamicStateCount = 1;
    ds.pDynamicStates = &dynamic;
    // No depth-stencil state is given, as the subpass has no such attachment; no depth test can
    // then reject samples, and coverage and scissor decide the count.
    VkGraphicsPipelineCreateInfo gp = vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    gp.stageCount = 2;
    gp.pStages = stages;
    gp.pVertexInputState = &vi;
    gp.pInputAssemblyState = &ia;
    gp.pViewportState = &vp;
    gp.pRasterizationState = &rs;
    gp.pMultisampleState = &ms;
    gp.pColorBlendState = &cb;
    gp.pDynamicState = &ds;
    gp.layout = layout;
    gp.renderPass = pass;
    ASSERT_EQ(dev.device.vkCreateGraphicsPipelines(dev.device.device, VK_NULL_HANDLE, 1, &gp, nullptr, &pipe), VK_SUCCESS);
  }
  void TearDown() override
  {
    if (up)
    {
      VkDevice d = dev.device.device;
      dev.device.vkDestroyPipeline(d, pipe, nullptr);
      dev.device.vkDestroyPipelineLayout(d, layout, nullptr);
      dev.device.vkDestroyShaderModule(d, vs, nullptr);
      dev.device.vkDestroyShaderModule(d, fs, nullptr);
      // Goes before the target, since the framebuffer refers to a view of that image.
      dev.device.vkDestroyFramebuffer(d, fb, nullptr);
      dev.device.vkDestroyRenderPass(d, pass, nullptr);
      if (target)
        destroy(target);
    }
    LavapipeDevice::TearDown();
  }

  // What the context records for one survey around a draw: the issued bit first, then the query's
  // reset, begin and end, and the copy of its result into the pool's result buffer.
  void surveyedDraw(VkCommandBuffer cb, uint32_t id, VkRect2D scissor)
  {
    SurveyPool &sp = dev.surveyPools[id / 64];
    // Each pool holds 64 queries: id 65 gives pool 1, query 1.
    const uint32_t q = id % 64;
    // The shift is done in 64 bits because q runs up to 63.
    sp.issued |= 1ull << q;
    // Vulkan requires a query to be reset before it begins, and forbids the reset inside a render
    // pass, so it precedes the pass.
    dev.device.vkCmdResetQueryPool(cb, sp.pool, q, 1);
    VkClearValue clear = {};
    VkRenderPassBeginInfo bi = vk_struct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    bi.renderPass = pass;
    bi.framebuffer = fb;
    bi.renderArea = {{0, 0}, {EXTENT, EXTENT}};
    bi.clearValueCount = 1;
    bi.pClearValues = &clear;
    dev.device.vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    dev.device.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    dev.device.vkCmdSetScissor(cb, 0, 1, &scissor);
    const bool precise = dev.physicalDeviceInfo.features.occlusionQueryPrecise;
    // Without the precise bit an implementation may report any nonzero value for a draw that
    // passes samples. The bit is valid only with the feature enabled.
    dev.device.vkCmdBeginQuery(cb, sp.pool, q, precise ? VK_QUERY_CONTROL_PRECISE_BIT : 0);
    dev.device.vkCmdDraw(cb, 6, 1, 0, 0);
    dev.device.vkCmdEndQuery(cb, sp.pool, q);
    dev.device.vkCmdEndRenderPass(cb);
    // Copies must be recorded outside the pass. Without the 64-bit flag the result is one 32-bit
    // word, placed at q * 4 in the current discard block, so id 65 lands 4 bytes in. The wait flag
    // holds the copy until the result is available.
    dev.device.vkCmdCopyQueryPoolResults(cb, sp.pool, q, 1, sp.resultBuffer->getHandle(),
      sp.resultBuffer->bufOffset + sp.resultBuffer->getCurrentDiscardOffset() + q * 4, 4, VK_QUERY_RESULT_WAIT_BIT);
    // Makes the copied word available to host reads; waiting for the submission alone does not do
    // that.
    VkMemoryBarrier mb = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    dev.device.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0,
      nullptr);
  }
  // Reads the word surveyedDraw copied for this id, or returns ~0u when the buffer is not mapped,
  // which callers must treat as "cannot tell" and not as a count.
  uint32_t resultWord(uint32_t id)
  {
    Buffer *b = dev.surveyPools[id / 64].resultBuffer;
    if (!b->hasMappedMemory())
      return ~0u;
    // Comes before the memcpy: on non-coherent memory the host may otherwise see stale bytes.
    b->markNonCoherentRange((id % 64) * 4, 4, false);
    uint32_t v;
    memcpy(&v, b->getMappedOffset(b->getCurrentDiscardOffset() + (id % 64) * 4), 4);
    return v;
  }
};
} // namespace

TEST_F(LavapipeSurvey, ExactOcclusionCountRoundTrip)
{
  // Surveys of the second pool, so that a survey id used as the query index would show.
  uint32_t ids[66];
  // The first 64 surveys fill pool 0, so ids 64 and 65 become queries 0 and 1 of pool 1.
  for (uint32_t &id : ids)
    id = dev.createSurvey();
  const uint32_t covered = ids[64], hidden = ids[65];
  ASSERT_EQ(covered, 64u);
  ASSERT_EQ(dev.surveyPools.size(), 2u);

  // The second scissor spans pixels 40 to 55 on both axes, where the quad is expected to leave no
  // samples.
  const VkRect2D all = {{0, 0}, {EXTENT, EXTENT}}, elsewhere = {{40, 40}, {16, 16}};
  submitAndWait([&](VkCommandBuffer cb) {
    surveyedDraw(cb, covered, all);
    surveyedDraw(cb, hidden, elsewhere);
  });
  // Begun but not yet known as submitted: visible, without waiting.
  EXPECT_TRUE(dev.getSurveyResult(covered));
  // From here the answers are expected to follow the measured counts, so the check above has to
  // come first.
  dev.markSurveySubmitted(covered);
  dev.markSurveySubmitted(hidden);

  // The quad covers 32 x 16 pixels at one sample each.
  uint64_t count = 0;
  // Query 0 of pool 1 is id 64. Reading the pool directly, in 64 bits, checks the count
  // independently of the copy into the result buffer.
  ASSERT_EQ(dev.device.vkGetQueryPoolResults(dev.device.device, dev.surveyPools[1].pool, 0, 1, sizeof(count), &count,
              sizeof(count), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
    VK_SUCCESS);
  EXPECT_EQ(count, 512u);
  const uint32_t word = resultWord(covered);
  // Skipped when the buffer has no host mapping; the getSurveyResult checks below still run.
  if (word != ~0u)
  {
    EXPECT_EQ(word, 512u);
    EXPECT_EQ(resultWord(hidden), 0u);
  }
  EXPECT_TRUE(dev.getSurveyResult(covered));
  EXPECT_FALSE(dev.getSurveyResult(hidden));

  // A reset survey is visible again until it is measured.
  dev.resetSurveyStateImpl(hidden);
  EXPECT_TRUE(dev.getSurveyResult(hidden));
}
