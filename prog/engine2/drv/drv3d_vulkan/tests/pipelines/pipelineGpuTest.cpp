// Compute programs on the software driver with the validation layer: a pipeline the manager compiled
// runs with its specialised work group size, and programs registered and removed through recorded
// commands live and die on the executing side in all three execution modes.
#include "execution/contextFrames.h"
#include "lavapipeDevice.h"
#include "shaders/compute_pipeline.h"
#include <pipeline_probe.h>

#include <gtest/gtest.h>

using namespace drv3d_vulkan;

namespace
{
// The header the shader compiler would give pipeline_probe: one storage buffer at binding 0.
ShaderModuleHeader probe_header()
{
  ShaderModuleHeader h{};
  h.header.registerCount = 1;
  h.header.descriptorTypes[0] = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  h.header.bufferCount = 1;
  h.header.uRegisterUseMask = 1;
  // The hash covers the finished header bytes, so it must follow the last write to h.header; the
  // stage lies outside it. Equal headers give equal hashes, which is how the programs registered
  // below end up on one layout.
  h.hash = spirv::HashValue::calculate(&h.header, sizeof(h.header));
  h.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  return h;
}

std::unique_ptr<ShaderModuleBlob> probe_blob()
{
  auto b = std::make_unique<ShaderModuleBlob>();
  b->blob.append(sizeof(pipeline_probe) / sizeof(uint32_t), pipeline_probe);
  b->hash = spirv::HashValue::calculate(pipeline_probe, sizeof(pipeline_probe));
  return b;
}

ProgramID compute_id(uint32_t index) { return make_program_id(PROGRAM_TYPE_COMPUTE, index, 0); }

struct ComputeOnLavapipe : vk_test::LavapipeDevice
{
  // Runs the program's pipeline over `groups` work groups into a buffer of 0xFFFFFFFF words; returns them.
  std::vector<uint32_t> run(ProgramID program, uint32_t groups)
  {
    // 64 words are 256 bytes, well beyond the 16 words the largest case writes, so the untouched
    // tail shows a dispatch that wrote too much.
    constexpr uint32_t WORDS = 64;
    ComputePipeline *p = dev.pipelineManager.storage<ComputePipeline>().get(program);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a vector. The empty vector sent back on failure then trips the size check
    // in the caller.
    EXPECT_NE(p, nullptr);
    if (!p)
      return {};
    Buffer *buf = dev.createBuffer(WORDS * 4, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_WRITE_BUFFER, 1, false, false);
    EXPECT_TRUE(buf && buf->hasMappedMemory());
    if (!buf || !buf->hasMappedMemory())
      return {};
    memset(buf->getMappedOffset(0), 0xFF, WORDS * 4);

    VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
    VkDescriptorPoolCreateInfo dpci = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    dpci.maxSets = 1;
    dpci.poolSizeCount = 1;
    dpci.pPoolSizes = &size;
    VkDescriptorPool dpool = VK_NULL_HANDLE;
    EXPECT_EQ(dev.device.vkCreateDescriptorPool(dev.device.device, &dpci, nullptr, &dpool), VK_SUCCESS);
    VkDescriptorSetAllocateInfo dsai = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    dsai.descriptorPool = dpool;
    dsai.descriptorSetCount = 1;
    // pSetLayouts takes an address, so the handle needs a local that lives until the allocation
    // call. Register 0 is the one set of a compute layout.
    const VkDescriptorSetLayout setLayout = p->getLayout()->registers[0].getLayout();
    dsai.pSetLayouts = &setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    EXPECT_EQ(dev.device.vkAllocateDescriptorSets(dev.device.device, &dsai, &set), VK_SUCCESS);
    VkDescriptorBufferInfo bi = {buf->getHandle(), buf->bufOffset, WORDS * 4};
    VkWriteDescriptorSet w = vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    w.dstSet = set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    w.pBufferInfo = &bi;
    dev.device.vkUpdateDescriptorSets(dev.device.device, 1, &w, 0, nullptr);

    StatefulCommandBuffer state;
    // bind() stores the pipeline and its layout in state, not in a command buffer, so the lambda
    // below reads both handles back from there.
    p->bind(state);
    submitAndWait([&](VkCommandBuffer cb) {
      dev.device.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, state.compute.pipeline);
      dev.device.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, state.compute.layout, 0, 1, &set, 0, nullptr);
      dev.device.vkCmdDispatch(cb, groups, 1, 1);
      // A finished submission alone does not make shader writes visible to the CPU. This barrier
      // hands them from the compute stage to host reads; without it the memcpy below could return
      // stale words.
      VkMemoryBarrier mb = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
      mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
      mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      dev.device.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0,
        nullptr);
    });
    std::vector<uint32_t> words(WORDS);
    memcpy(words.data(), buf->getMappedOffset(0), WORDS * 4);
    // Destroying the pool also frees the set allocated from it, so the set needs no call of its
    // own. The pool and the buffer may go only once the submitted work has completed.
    dev.device.vkDestroyDescriptorPool(dev.device.device, dpool, nullptr);
    destroy(buf);
    return words;
  }
};

TEST_F(ComputeOnLavapipe, CompiledPipelineRunsWithItsSpecialisedGroupSize)
{
  struct Case
  {
    ComputePipelineSpecializationInfo spec;
    uint32_t groups, written, value; // words written and the value each holds (the group width)
  };
  // For {8, 0, 0} two groups of width 8 write 2 * 8 = 16 words, each holding 8. A zero leaves that
  // dimension unspecialised: {0, 0, 0} runs with the shader's default width of 1, so five groups
  // write five words of 1.
  const Case cases[] = {{{8, 0, 0}, 2, 16, 8}, {{4, 1, 1}, 3, 12, 4}, {{0, 0, 0}, 5, 5, 1}};
  PipelineManager &pm = dev.pipelineManager;
  for (uint32_t i = 0; i < 3; ++i)
    pm.addCompute(dev.device, dev.pipelineCache, compute_id(i), cases[i].spec, *probe_blob(), probe_header());
  // One header, one layout.
  EXPECT_EQ(pm.storage<ComputePipeline>().layouts.size(), 1);
  for (uint32_t i = 0; i < 3; ++i)
  {
    SCOPED_TRACE(i);
    const std::vector<uint32_t> words = run(compute_id(i), cases[i].groups);
    ASSERT_EQ(words.size(), 64u);
    for (uint32_t k = 0; k < 64; ++k)
      EXPECT_EQ(words[k], k < cases[i].written ? cases[i].value : 0xFFFFFFFFu) << "word " << k;
  }
  for (uint32_t i = 0; i < 3; ++i)
    pm.prepareRemoval(compute_id(i));
  // The first call after the removals keeps all three entries, since a frame still in flight could
  // use them; the second destroys them.
  pm.processRemovals(dev.device);
  EXPECT_EQ(pm.storage<ComputePipeline>().pendingRemovals.size(), 3);
  pm.processRemovals(dev.device);
  EXPECT_TRUE(pm.storage<ComputePipeline>().pendingRemovals.empty());
  // The layout stays until the device unloads everything (its shutdown, in TearDown).
  EXPECT_EQ(pm.storage<ComputePipeline>().layouts.size(), 1);
}

using namespace exec_test;

struct RecordedPrograms : ::testing::TestWithParam<uint32_t>
{
  void SetUp() override
  {
    VESTA_REQUIRE_VULKAN();
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display (run under xvfb-run)";
  }
};

TEST_P(RecordedPrograms, ComputeProgramsAreRegisteredAndRemovedOnTheExecutingSide)
{
  ContextFrames f;
  ASSERT_TRUE(f.start(GetParam(), false));
  PipelineManager &pm = f.env.dev.pipelineManager;
  f.ctx->setPipelineManager(&pm);
  PipelineManagerStorage<ComputePipeline> &s = pm.storage<ComputePipeline>();

  f.ctx->addShaderModule(7, probe_blob());
  f.ctx->addComputeProgram(compute_id(0), {16, 0, 0}, probe_blob(), probe_header());
  f.ctx->addComputeProgram(compute_id(1), {}, probe_blob(), probe_header());
  auto info = std::make_unique<ShaderDebugInfo>();
  info->debugText0 = "probe";
  f.ctx->attachComputeProgramDebugInfo(compute_id(0), std::move(info));
  f.clearFrame(0x204060);
  // The checks below read s straight from this thread, which would race with the replay in
  // threaded mode without this wait.
  f.ctx->wait();
  // The executing side has replayed the work: its registrations are in place.
  ASSERT_NE(s.get(compute_id(0)), nullptr);
  ASSERT_NE(s.get(compute_id(1)), nullptr);
  EXPECT_NE(s.get(compute_id(0))->getHandle(), VK_NULL_HANDLE);
  EXPECT_NE(s.get(compute_id(1))->getHandle(), VK_NULL_HANDLE);
  EXPECT_STREQ(s.get(compute_id(0))->getDebugInfo().debugText0.str(), "probe");
  EXPECT_EQ(s.layouts.size(), 1);
  // Three blobs were handed over, but just the one from addShaderModule enters this list; the
  // compute programs' blobs are compiled without being kept here.
  ASSERT_EQ(f.ctx->getExecutionRecords()->shared.shaderModules.size(), 1u);
  EXPECT_NE(f.ctx->getExecutionRecords()->shared.shaderModules.find(7)->module, VK_NULL_HANDLE);

  f.ctx->removeProgram(compute_id(0));
  f.ctx->removeProgram(compute_id(1));
  f.clearFrame(0x406020);
  f.ctx->wait();
  // The replayed removal empties the slot at once, while the pipeline itself may still wait in
  // pendingRemovals.
  EXPECT_EQ(s.get(compute_id(0)), nullptr);
  // Within the frames in flight and one more, the removed pipelines are gone.
  for (uint32_t i = 0; i < PipelineManager::FRAMES_IN_FLIGHT + 1; ++i)
  {
    f.clearFrame(0x102030 * (i + 1));
    f.ctx->wait();
  }
  EXPECT_TRUE(s.pendingRemovals.empty());
  f.stop();
  // s refers into f.env.dev, which is still alive after stop(), so the emptied storage can be
  // inspected.
  EXPECT_TRUE(s.layouts.empty()) << "the device's shutdown unloads every layout";
  f.env.oracle.expectClean();
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordedPrograms,
  ::testing::Values(DeviceContext::EXECUTION_MODE_IMMEDIATE, DeviceContext::EXECUTION_MODE_DEFERRED,
    DeviceContext::EXECUTION_MODE_THREADED));
} // namespace
