// Compute dispatches through recorded commands on the software driver with validation: a storage buffer
// written by a program whose work group width is a specialisation constant, read back and compared, in
// every execution mode.
#include "execution/contextFrames.h"
#include "shaders/compute_pipeline.h"
#include <pipeline_probe.h>

#include <gtest/gtest.h>
#include <string.h>

using namespace drv3d_vulkan;
using namespace exec_test;

namespace
{
// pipeline_probe's interface: binding 0 is the storage buffer of u0.
const char *const PROBE_HEADER = "u:0:u0:sbuf";

// Unlike the fake tests, this parses the script itself. EXPECT is used because ASSERT needs a
// function that returns void.
ShaderModuleHeader probe_header()
{
  ShaderModuleHeader h{};
  uint32_t spirvSize = 0;
  EXPECT_TRUE(spirv::parse_spirv_header_definition_script(PROBE_HEADER, strlen(PROBE_HEADER), h.header, spirvSize));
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

// The parameter is the execution mode handed to ContextFrames::start.
struct ComputeDispatch : ::testing::TestWithParam<uint32_t>
{
  void SetUp() override
  {
    VESTA_REQUIRE_VULKAN();
    // A machine without a display skips the test instead of failing it.
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display (run under xvfb-run)";
  }
};

TEST_P(ComputeDispatch, SpecialisedGroupWidthFillsTheStorageBuffer)
{
  constexpr uint32_t WORDS = 256;
  ContextFrames f;
  ASSERT_TRUE(f.start(GetParam(), false));
  Device &dev = f.env.dev;
  f.ctx->setPipelineManager(&dev.pipelineManager);
  Buffer *buf = dev.createBuffer(WORDS * 4, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_WRITE_BUFFER, 1, false, false);
  // The test fills and reads the buffer through its mapping, so it cannot go on without one.
  ASSERT_TRUE(buf && buf->hasMappedMemory());

  // Two programs of one layout: a group width of 16 and one of 8.
  f.ctx->addComputeProgram(compute_id(0), {16, 0, 0}, probe_blob(), probe_header());
  f.ctx->addComputeProgram(compute_id(1), {8, 0, 0}, probe_blob(), probe_header());
  f.ctx->wait();

  struct Case
  {
    ProgramID program;
    uint32_t groups, written, value;
  };
  // Words written are groups x width, each holding the width: 3 x 16 = 48 words of 16, then 5 x 8
  // = 40 words of 8. The third case goes back to the first program after the other was bound.
  const Case cases[] = {{compute_id(0), 3, 48, 16}, {compute_id(1), 5, 40, 8}, {compute_id(0), 1, 16, 16}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.program.get());
    // Erases the previous case's result, so words the dispatch does not reach read 0xFFFFFFFF. The
    // wait at the end of each round keeps this from overlapping earlier work.
    memset(buf->getMappedOffset(0), 0xFF, WORDS * 4);
    f.ctx->setStorageReadWriteBuffer(STAGE_CS, 0, buf, 0);
    f.ctx->setComputePipeline(c.program);
    f.ctx->dispatch(c.groups, 1, 1);
    f.clearFrame(0x102030);
    // The dispatch must have finished before the mapping is read, also in the deferred and
    // threaded modes.
    f.ctx->wait();
    std::vector<uint32_t> words(WORDS);
    memcpy(words.data(), buf->getMappedOffset(0), WORDS * 4);
    // Checking all 256 words also catches writes past the expected end.
    for (uint32_t k = 0; k < WORDS; ++k)
      ASSERT_EQ(words[k], k < c.written ? c.value : 0xFFFFFFFFu) << "word " << k;
  }
  // The slot is emptied before its buffer is destroyed, and the buffer goes while the context
  // still runs.
  f.ctx->setStorageReadWriteBuffer(STAGE_CS, 0, nullptr, 0);
  f.ctx->destroyBuffer(buf);
  f.stop();
  f.env.oracle.expectClean();
}

INSTANTIATE_TEST_SUITE_P(Modes, ComputeDispatch,
  ::testing::Values(DeviceContext::EXECUTION_MODE_IMMEDIATE, DeviceContext::EXECUTION_MODE_DEFERRED,
    DeviceContext::EXECUTION_MODE_THREADED));
} // namespace
