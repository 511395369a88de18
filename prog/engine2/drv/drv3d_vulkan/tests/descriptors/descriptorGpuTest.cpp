// Descriptor sets of a compute layout built from its own shader on the software driver, checked by the
// validation layer: 100 frames of random bindings, two frames in flight, every caching mode, with and
// without update templates. The sets are bound into real command buffers (no dispatch).
#include "descriptor_set.h"
#include "lavapipeDevice.h"
#include "pipeline_state.h"

#include <binding_probe.h>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string.h>

using namespace drv3d_vulkan;

namespace
{
// The device context as far as the dummy resources need one: their uploads are skipped (the sets are
// only bound, never read) and releases happen at once.
struct ImmediateContext final : DeviceContextServices
{
  Device &dev;
  explicit ImmediateContext(Device &d) : dev(d) {}
  void destroyBuffer(Buffer *buf) override
  {
    WinAutoLock lock(dev.resourceLock);
    ResourceAlgorithm<Buffer>(*buf).freeVulkanResource();
    dev.resPool<Buffer>().free(buf);
  }
  void destroyImage(Image *img) override
  {
    WinAutoLock lock(dev.resourceLock);
    ResourceAlgorithm<Image>(*img).freeVulkanResource();
    dev.resPool<Image>().free(img);
  }
  void copyBufferToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *, bool) override {}
  void uploadBuffer(Buffer *, Buffer *, VkDeviceSize, VkDeviceSize, VkDeviceSize) override {}
  uint32_t currentFrameIndex() const override { return 0; }
  void copyImageToHostCopyBuffer(Image *, Buffer *, uint32_t, const VkBufferImageCopy *) override {}
  void copyHostCopyToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *) override {}
};

// The shader's interface in the header script of "@SPV" binaries.
const char *const PROBE_HEADER = "u:0:b0:ubuf u:1:b1:ubuf u:2:t0:tex2d u:3:t1:dtex2d u:4:t2:sbuf u:5:u0:sbuf";

struct DescriptorGpu : vk_test::LavapipeDevice
{
  ImmediateContext ctx{dev};
  bool templates = false;

  void SetUp() override
  {
    contextServices = &ctx;
    LavapipeDevice::SetUp();
  }
  bool extendDevice(std::vector<const char *> &extensions, void *&) override
  {
    if (dev.physicalDeviceInfo.hasExtension(VK_KHR_DESCRIPTOR_UPDATE_TEMPLATE_EXTENSION_NAME))
    {
      extensions.push_back(VK_KHR_DESCRIPTOR_UPDATE_TEMPLATE_EXTENSION_NAME);
      templates = true;
    }
    return true;
  }

  Buffer *buffer(uint32_t size, uint32_t discards)
  {
    Buffer *b = dev.createBuffer(size, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, discards, false, false);
    EXPECT_NE(b, nullptr);
    return b;
  }

  struct Frame
  {
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    bool submitted = false;
  };

  // Runs frames of random bindings through one mode; returns the distinct sets handed out.
  size_t runFrames(DescriptorSet::Mode mode, bool use_template, uint32_t frames)
  {
    VulkanDevice &vk = dev.device;
    const uint64_t savedBits = vk.extensionBits;
    if (!use_template)
      vk.extensionBits &= ~VulkanDevice::extensionBit<DescriptorUpdateTemplateKHR>();

    spirv::ShaderHeader header;
    uint32_t spirvSize = 0;
    EXPECT_TRUE(spirv::parse_spirv_header_definition_script(PROBE_HEADER, strlen(PROBE_HEADER), header, spirvSize));
    DescriptorSet set;
    set.init(vk, spirv::HashValue::calculate(&header, sizeof(header)), header, VK_SHADER_STAGE_COMPUTE_BIT);
    VkDescriptorSetLayout setLayout = set.getLayout();
    VkPipelineLayoutCreateInfo plci = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    plci.setLayoutCount = 1;
    plci.pSetLayouts = &setLayout;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    EXPECT_EQ(vk.vkCreatePipelineLayout(vk.device, &plci, nullptr, &layout), VK_SUCCESS);
    set.initUpdateTemplate(vk, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0);
    // A small reuse store, so evicted sets come back into use while frames are in flight.
    set.setStoreCapacity(8);
    EXPECT_EQ(set.getUpdateTemplate() != VK_NULL_HANDLE, use_template);

    // The layout must be the one the shader declares: the layer checks it when the pipeline is made.
    VkShaderModule module = shaderModule(binding_probe, sizeof(binding_probe));
    VkComputePipelineCreateInfo cpci = vk_struct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    cpci.stage = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    cpci.stage.module = module;
    cpci.stage.pName = "main";
    cpci.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    EXPECT_EQ(vk.vkCreateComputePipelines(vk.device, VK_NULL_HANDLE, 1, &cpci, nullptr, &pipeline), VK_SUCCESS);

    const uint32_t block = 1024;
    Buffer *consts[2] = {buffer(block, 4), buffer(block, 4)};
    Buffer *storage[2] = {buffer(block, 2), buffer(block, 2)};
    Buffer *constRegister = buffer(block, 1);
    ImageViewState plain;
    plain.setFormat(dev.dummy2D->getFormat());
    plain.setMipCount(1);
    plain.setArrayCount(1);
    const VkImageView view = dev.getImageView(dev.dummy2D, plain);

    Frame slots[2];
    VkCommandBufferAllocateInfo ai = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    for (Frame &f : slots)
    {
      EXPECT_EQ(vk.vkAllocateCommandBuffers(vk.device, &ai, &f.cmd), VK_SUCCESS);
      VkFenceCreateInfo fci = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
      EXPECT_EQ(vk.vkCreateFence(vk.device, &fci, nullptr, &f.fence), VK_SUCCESS);
    }

    PipelineStageStateBase state;
    state.setConstRegisterBuffer(constRegister->getHandle(), (uint32_t)constRegister->bufOffset, 256);
    RegisterReferenceTable table = state.getRegisterRefTable(header);
    std::mt19937 gen(77 + mode);
    auto rng = [&gen]() { return (uint32_t)gen(); };
    std::set<VkDescriptorSet> seen;
    for (uint32_t frame = 0; frame < frames; ++frame)
    {
      Frame &f = slots[frame & 1];
      // The frame slot comes round: its previous frame is done before anything of it is reused.
      if (f.submitted)
      {
        EXPECT_EQ(vk.vkWaitForFences(vk.device, 1, &f.fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
        EXPECT_EQ(vk.vkResetFences(vk.device, 1, &f.fence), VK_SUCCESS);
        EXPECT_EQ(vk.vkResetCommandBuffer(f.cmd, 0), VK_SUCCESS);
      }
      if (mode == DescriptorSet::MODE_REUSE_PER_ROW || mode == DescriptorSet::MODE_ALWAYS_NEW)
        set.resetSets();
      state.invalidateState();

      VkCommandBufferBeginInfo bi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
      bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      EXPECT_EQ(vk.vkBeginCommandBuffer(f.cmd, &bi), VK_SUCCESS);
      vk.vkCmdBindPipeline(f.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
      const uint32_t binds = 1 + rng() % 4;
      for (uint32_t i = 0; i < binds; ++i)
      {
        for (uint32_t r = 0; r < 2; ++r)
          state.setConstBuffer(r, rng() % 3 ? BufferRef{consts[r], rng() % 4, 256} : BufferRef{});
        for (uint32_t r = 0; r < 2; ++r)
          if (rng() % 2)
            state.setSampledTexture(r, dev.dummy2D, plain, dev.dummySampler, false, view);
          else
            state.setSampledTexture(r, nullptr, ImageViewState{}, nullptr, false, VK_NULL_HANDLE);
        state.setStorageReadOnlyBuffer(2, rng() % 2 ? BufferRef{storage[0], rng() % 2, 512} : BufferRef{});
        // A read-write buffer has no dummy: it is always bound.
        state.setStorageReadWriteBuffer(0, BufferRef{storage[1], rng() % 2, 512});
        state.apply(vk, dev.dummyDescriptorTable, mode, frame, set, table, [&](VkDescriptorSet s, const uint32_t *offsets, uint32_t n) {
          EXPECT_NE(s, VK_NULL_HANDLE);
          EXPECT_EQ(n, 2u);
          seen.insert(s);
          vk.vkCmdBindDescriptorSets(f.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &s, n, offsets);
        });
      }
      EXPECT_EQ(vk.vkEndCommandBuffer(f.cmd), VK_SUCCESS);
      VkSubmitInfo si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
      si.commandBufferCount = 1;
      si.pCommandBuffers = &f.cmd;
      EXPECT_EQ(vk.vkQueueSubmit(queue, 1, &si, f.fence), VK_SUCCESS);
      f.submitted = true;
    }
    for (Frame &f : slots)
    {
      if (f.submitted)
      {
        EXPECT_EQ(vk.vkWaitForFences(vk.device, 1, &f.fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
      }
    }
    EXPECT_LE(set.poolCount(), 2u);

    for (Frame &f : slots)
    {
      vk.vkDestroyFence(vk.device, f.fence, nullptr);
      vk.vkFreeCommandBuffers(vk.device, pool, 1, &f.cmd);
    }
    for (Buffer *b : {consts[0], consts[1], storage[0], storage[1], constRegister})
      ctx.destroyBuffer(b);
    vk.vkDestroyPipeline(vk.device, pipeline, nullptr);
    vk.vkDestroyShaderModule(vk.device, module, nullptr);
    vk.vkDestroyPipelineLayout(vk.device, layout, nullptr);
    set.release(vk);
    vk.extensionBits = savedBits;
    return seen.size();
  }
};
} // namespace

TEST_F(DescriptorGpu, HundredFramesOfSetUpdatesAndBindsInEveryMode)
{
  vk_test::LogAndFatalCapture capture;
  dev.setupDummyResources();
  ASSERT_NE(dev.dummy2D, nullptr);
  uint32_t templateRuns = 0;
  for (bool useTemplate : {false, true})
  {
    if (useTemplate && !templates)
      continue;
    for (DescriptorSet::Mode mode : {DescriptorSet::MODE_REUSE, DescriptorSet::MODE_REUSE_PER_ROW, DescriptorSet::MODE_ALWAYS_NEW,
           DescriptorSet::MODE_UPDATE_IN_PLACE})
    {
      if (useTemplate)
        ++templateRuns;
      SCOPED_TRACE(std::to_string(mode) + (useTemplate ? " template" : " writes"));
      const size_t sets = runFrames(mode, useTemplate, 100);
      EXPECT_GT(sets, 1u);
      // In-place updates keep to the longest frame's sets of each row.
      if (mode == DescriptorSet::MODE_UPDATE_IN_PLACE)
      {
        EXPECT_LE(sets, 8u);
      }
    }
  }
  // The software driver offers update templates; both paths must have run.
  EXPECT_EQ(templateRuns, 4u);
  EXPECT_TRUE(vesta_test::CheckCapture::fatals.empty());
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
}
