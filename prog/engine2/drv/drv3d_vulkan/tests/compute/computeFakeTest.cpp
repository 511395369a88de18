// Compute and ray tracing on the executing side, on a function table without a driver: what a dispatch
// or trace binds again (and what it leaves bound), the offsets of indirect and table buffers, the
// ray-tracing pipeline's create info from the tests' own ray-tracing program, its group handles and
// the barrier after an acceleration structure build.
#include "compute/loggedDevice.h"
#include "computeCalls.h"
#include "copies/copyCalls.h"
#include "descriptors/fakeDescriptors.h"
#include "device_context/execution_context.h"
#include "pipelines/pipelineCalls.h"
#include "shaders/compute_pipeline.h"
#include "shaders/raytrace_pipeline.h"
#include <pipeline_probe.h>
#include <trace_probe_rchit.h>
#include <trace_probe_rgen.h>
#include <trace_probe_rmiss.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <string.h>

using namespace drv3d_vulkan;
using exec_test::call_log;
using vesta_test::CheckCapture;
using Lines = std::vector<std::string>;

namespace
{
// Runs compute and ray-tracing commands through an immediate-mode context whose Vulkan entry
// points write text lines to call_log, and compares those lines with expected ones. A test
// registers programs, sets buffers straight into a stage's state, records work and takes the new
// lines out of the log, so each check sees only what happened since the last take. Objects print
// by kind and order of creation, such as K0 for the first pipeline or M0 for the first shader
// module, so the order of set-up calls is part of what the tests expect. Failures are provoked
// through call_log.results and read back through CheckCapture.
ProgramID compute_id(uint32_t index) { return make_program_id(PROGRAM_TYPE_COMPUTE, index, 0); }
ProgramID raytrace_id(uint32_t index) { return make_program_id(PROGRAM_TYPE_RAYTRACE, index, 0); }

// The hash covers only the parsed header; the stage is set beside it and does not enter the hash.
ShaderModuleHeader header_for(const char *script, uint32_t stage)
{
  ShaderModuleHeader h{};
  h.header = descriptor_test::header_of(script);
  h.hash = spirv::HashValue::calculate(&h.header, sizeof(h.header));
  h.stage = stage;
  return h;
}

// Taking the array by reference keeps its length: append gets the count in words, while
// sizeof(words) gives the hash the size in bytes. With a pointer parameter that sizeof would be
// the pointer's size.
template <size_t N>
std::unique_ptr<ShaderModuleBlob> blob_of(const uint32_t (&words)[N])
{
  auto b = std::make_unique<ShaderModuleBlob>();
  b->blob.append(N, words);
  b->hash = spirv::HashValue::calculate(words, sizeof(words));
  return b;
}

// The handle is an invented number that serves to recognise the buffer in the log. Discard block i
// starts at base + i x block. The caller owns the returned object; FakeCompute::buffer puts it
// into a unique_ptr at once.
Buffer *make_buffer(uint64_t handle, uint32_t block, uint32_t discards, VkDeviceSize base)
{
  BufferDescription d;
  d.blockSize = block;
  d.discardCount = discards;
  Buffer *b = new Buffer(d, false);
  b->setHandle(handle);
  b->bufOffset = base;
  return b;
}

// The tests' ray-tracing program as shader modules 10 (ray generation), 11 (miss) and 12 (closest hit),
// registered closest hit first, so that stages find their module by id and not by position.
constexpr uint32_t RGEN_ID = 10, MISS_ID = 11, CHIT_ID = 12;

// An immediate-mode device context with a pipeline manager, recording into the call log.
struct FakeCompute : ::testing::Test
{
  Device dev;
  std::unique_ptr<DeviceContext> ctx;
  vesta_test::CheckCaptureHooks hooks;
  // Owns the buffers made by buffer(). Members are destroyed after TearDown, so the buffers still
  // exist while TearDown takes them out of the stage states.
  std::vector<std::unique_ptr<Buffer>> buffers;

  void SetUp() override
  {
    ctx = compute_test::start_logged_device(dev);
    // Start-up calls and earlier captures are dropped, so that a test's first take holds only its
    // own calls.
    call_log.take();
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    hooks.restore();
    // The records are reached through ctx, so this must come before the context is stopped. Each
    // buffer is removed from each stage, bound there or not, which spares the tests from unbinding
    // what they set.
    for (PipelineStageStateBase &s : ctx->getExecutionRecords()->state.stageState)
      for (const std::unique_ptr<Buffer> &b : buffers)
        s.removeBuffer(b.get());
    compute_test::stop_logged_device(dev, ctx);
  }

  // Calls made through this go straight to the executing side, without a recorded command.
  DeviceContext::ExecutionContext &exec() { return *ctx->getExecutionRecords()->context; }
  PipelineStageStateBase &stage(uint32_t s) { return ctx->getExecutionRecords()->state.stageState[s]; }
  // index is the discard block stored in the reference, as a recorded command would carry it; the
  // buffer's own current index is not touched. The reference points at the heap object, so it
  // stays valid when the vector grows.
  BufferRef buffer(uint64_t handle, uint32_t block, uint32_t discards, VkDeviceSize base, uint32_t index)
  {
    buffers.emplace_back(make_buffer(handle, block, discards, base));
    return BufferRef{buffers.back().get(), index, block};
  }
  // The binds and the work of dispatches and traces, in order.
  Lines work() { return call_log.takeWith({"vkCmdBindPipeline", "vkCmdBindDescriptorSets", "vkCmdDispatch", "vkCmdTraceRaysNV"}); }

  // Call this before addRaytraceProgram, whose shaders name their modules by blobId alone. The log
  // numbers modules in this order: closest hit M0, ray generation M1, miss M2.
  void addRaytraceModules()
  {
    ctx->addShaderModule(CHIT_ID, blob_of(trace_probe_rchit));
    ctx->addShaderModule(RGEN_ID, blob_of(trace_probe_rgen));
    ctx->addShaderModule(MISS_ID, blob_of(trace_probe_rmiss));
  }
  // Ray generation, miss and closest hit with the given groups.
  void addRaytraceProgram(ProgramID program, uint32_t max_recursion, std::vector<RaytraceShaderGroup> groups)
  {
    // Neither array is freed here: as with a replayed CmdAddRaytraceProgram, they belong to the
    // execution context once passed on. The list order gives the indices that groups refer to: 0
    // ray generation, 1 miss, 2 closest hit.
    ShaderModuleUse *shaders = new ShaderModuleUse[3];
    shaders[0].header = header_for("u:0:u0:sbuf", VK_SHADER_STAGE_RAYGEN_BIT_NV);
    shaders[0].blobId = RGEN_ID;
    shaders[0].debugInfo.debugText0 = "trace_probe.rgen";
    shaders[1].header = header_for("", VK_SHADER_STAGE_MISS_BIT_NV);
    shaders[1].blobId = MISS_ID;
    shaders[2].header = header_for("", VK_SHADER_STAGE_CLOSEST_HIT_BIT_NV);
    shaders[2].blobId = CHIT_ID;
    RaytraceShaderGroup *g = new RaytraceShaderGroup[groups.size()];
    std::copy(groups.begin(), groups.end(), g);
    exec().addRaytracePipeline(program, max_recursion, 3, shaders, (uint32_t)groups.size(), g);
  }
  RaytracePipeline *raytracePipeline(ProgramID program) { return dev.pipelineManager.storage<RaytracePipeline>().get(program); }
};

// --- Compute

TEST_F(FakeCompute, DispatchesRebindOnlyWhatChanged)
{
  // Both programs use the same header script and so share layout L0; they differ only in their
  // group size. That lets a later step change the pipeline without changing the set.
  ctx->addComputeProgram(compute_id(0), {16, 0, 0}, blob_of(pipeline_probe), header_for("u:0:u0:sbuf", VK_SHADER_STAGE_COMPUTE_BIT));
  // Values are packed without a gap for a missing dimension: with no width, height 4 goes to id 2
  // at offset 0 and depth 2 to id 3 at offset 4, 8 bytes in all.
  ctx->addComputeProgram(compute_id(1), {0, 4, 2}, blob_of(pipeline_probe), header_for("u:0:u0:sbuf", VK_SHADER_STAGE_COMPUTE_BIT));
  // The work group size goes to constant ids 1 to 3, only for the dimensions given.
  EXPECT_EQ(call_log.takeWith({"vkCreateComputePipelines"}),
    (Lines{"vkCreateComputePipelines K0 layout=L0 entry=main base=-1 spec=[1@0:4=16] data=4",
      "vkCreateComputePipelines K1 layout=L0 entry=main base=-1 spec=[2@0:4=4,3@4:4=2] data=8"}));
  const BufferRef a = buffer(0xA000, 256, 2, 0, 1), b = buffer(0xB000, 256, 1, 0, 0);
  stage(STAGE_CS).setStorageReadWriteBuffer(0, a);

  // The lambdas capture nothing, so that they convert to plain function pointers; the fixture and
  // the two buffers reach them as arguments.
  struct Step
  {
    const char *what;
    void (*act)(FakeCompute &, const BufferRef &, const BufferRef &);
    Lines expected;
  };
  // The steps depend on their order, as each starts from the bindings left by the one before. The
  // last one, for instance, logs no pipeline bind because K1 is still bound, and its set is X1
  // because only one set was built until then.
  const Step steps[] = {
    {"first dispatch binds pipeline and set",
      [](FakeCompute &f, const BufferRef &, const BufferRef &) { f.ctx->setComputePipeline(compute_id(0)); },
      {"vkCmdBindPipeline point=1 K0", "vkCmdBindDescriptorSets point=1 L0 first=0 sets=[X0] offsets=[]", "vkCmdDispatch 2 1 1"}},
    {"the same program again binds nothing",
      [](FakeCompute &f, const BufferRef &, const BufferRef &) { f.ctx->setComputePipeline(compute_id(0)); }, {"vkCmdDispatch 2 1 1"}},
    {"a register the shader does not read keeps the set",
      [](FakeCompute &f, const BufferRef &, const BufferRef &b) { f.stage(STAGE_CS).setStorageReadWriteBuffer(3, b); },
      {"vkCmdDispatch 2 1 1"}},
    {"another program of the same layout binds its pipeline only",
      [](FakeCompute &f, const BufferRef &, const BufferRef &) { f.ctx->setComputePipeline(compute_id(1)); },
      {"vkCmdBindPipeline point=1 K1", "vkCmdDispatch 2 1 1"}},
    {"a register the shader reads builds and binds a new set",
      [](FakeCompute &f, const BufferRef &, const BufferRef &b) { f.stage(STAGE_CS).setStorageReadWriteBuffer(0, b); },
      {"vkCmdBindDescriptorSets point=1 L0 first=0 sets=[X1] offsets=[]", "vkCmdDispatch 2 1 1"}},
  };
  for (const Step &s : steps)
  {
    SCOPED_TRACE(s.what);
    s.act(*this, a, b);
    // Pending pipeline and register changes reach the command buffer only with the dispatch, so
    // each step is followed by one.
    ctx->recordCommand(CmdDispatch{2, 1, 1});
    EXPECT_EQ(work(), s.expected);
  }
  EXPECT_EQ(ctx->getExecutionRecords()->execution.cmdBuffer.compute.dirty, 0u);
}

TEST_F(FakeCompute, IndirectDispatchReadsTheRecordedDiscardBlock)
{
  ctx->addComputeProgram(compute_id(0), {8, 0, 0}, blob_of(pipeline_probe), header_for("", VK_SHADER_STAGE_COMPUTE_BIT));
  ctx->setComputePipeline(compute_id(0));
  // Block 2 of the buffer starts at 4096 + 2 x 256 = 4608, and the command's own offset of 16
  // makes 4624.
  ctx->recordCommand(CmdDispatchIndirect{buffer(0xD000, 256, 4, 4096, 2), 16});
  const Lines lines = work();
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
  // logged. Only the last line is compared, since the pipeline bind comes before it.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "vkCmdDispatchIndirect 0xd000+4624");
}

TEST_F(FakeCompute, ProgramOfAnotherTypeIsRefused)
{
  ctx->addComputeProgram(compute_id(0), {8, 0, 0}, blob_of(pipeline_probe), header_for("", VK_SHADER_STAGE_COMPUTE_BIT));
  // The index is that of the registered compute program and only the type differs, so the refusal
  // must come from the type check and not from a missing program.
  ctx->setComputePipeline(raytrace_id(0));
  EXPECT_TRUE(CheckCapture::hasAssert("ProgramType::checkID(program)"));
  EXPECT_EQ(ctx->getExecutionRecords()->state.computePipeline, nullptr);
}

// As after a frame start that was not followed by a bind.
TEST_F(FakeCompute, WorkWithoutABoundProgramRecordsNothing)
{
  struct Case
  {
    const char *what;
    void (*record)(DeviceContext &, const BufferRef &);
  };
  const Case cases[] = {
    {"dispatch", [](DeviceContext &c, const BufferRef &) { c.recordCommand(CmdDispatch{1, 1, 1}); }},
    {"indirect dispatch", [](DeviceContext &c, const BufferRef &b) { c.recordCommand(CmdDispatchIndirect{b, 0}); }},
    {"trace", [](DeviceContext &c, const BufferRef &b) { c.recordCommand(CmdTraceRays{b, b, b, BufferRef{}, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}); }},
  };
  // All cases get a real buffer, which leaves the missing program as the one reason to record
  // nothing.
  const BufferRef b = buffer(0xD000, 256, 1, 0, 0);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    c.record(*ctx, b);
    EXPECT_EQ(work(), Lines{});
  }
}

TEST_F(FakeCompute, FrameStartForgetsTheBoundPrograms)
{
  ctx->addComputeProgram(compute_id(0), {8, 0, 0}, blob_of(pipeline_probe), header_for("", VK_SHADER_STAGE_COMPUTE_BIT));
  ctx->setComputePipeline(compute_id(0));
  // Without this check the null after onFrameBegin could also mean that the program was never
  // bound.
  ASSERT_NE(ctx->getExecutionRecords()->state.computePipeline, nullptr);
  ctx->getExecutionRecords()->state.onFrameBegin();
  EXPECT_EQ(ctx->getExecutionRecords()->state.computePipeline, nullptr);
  EXPECT_EQ(ctx->getExecutionRecords()->state.raytracePipeline, nullptr);
}

// --- Ray tracing

TEST_F(FakeCompute, RaytracePipelineCreateInfoIsExact)
{
  addRaytraceModules();
  // General groups keep their index whatever it is; hit indices past the shader list become unused,
  // the intersection index passes through; any type above 1 is a procedural hit group.
  addRaytraceProgram(raytrace_id(1), 2,
    {{0, 0, 9, 9, 9}, {0, 1, 9, 9, 9}, {1, 0, 2, 3, 9}, {7, 0, 2, 1, 4}, {0, 5, 0, 0, 0}});
  // Groups print as type:general/closest hit/any hit/intersection, with ~ for unused. {1, 0, 2, 3,
  // 9} becomes 1:~/2/~/~, because any-hit index 3 is past the three shaders and a triangle group
  // takes no intersection shader; {7, 0, 2, 1, 4} becomes 2:~/2/1/4. Stages follow the program's
  // shader list, hence M1, M2, M0.
  EXPECT_EQ(call_log.takeWith({"vkCreateShaderModule", "vkCreateRayTracingPipelinesNV"}),
    (Lines{"vkCreateShaderModule M0 bytes=" + std::to_string(sizeof(trace_probe_rchit)),
      "vkCreateShaderModule M1 bytes=" + std::to_string(sizeof(trace_probe_rgen)),
      "vkCreateShaderModule M2 bytes=" + std::to_string(sizeof(trace_probe_rmiss)),
      "vkCreateRayTracingPipelinesNV K0 layout=L0 flags=0x0 stages=[0x100:M1:main,0x800:M2:main,0x400:M0:main] "
      "groups=[0:0/~/~/~,0:1/~/~/~,1:~/2/~/~,2:~/2/1/4,0:5/~/~/~] depth=2 base=null/0 cache=null"}));
  RaytracePipeline *p = raytracePipeline(raytrace_id(1));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->handle, VK_NULL_HANDLE);
  // There is one entry per shader, and entry 0 belongs to the ray generation shader, the first in
  // the list. The size is asserted first because the next line indexes the array.
  ASSERT_EQ(p->debugInfos.size(), 3u);
  EXPECT_STREQ(p->debugInfos[0].debugText0.str(), "trace_probe.rgen");
  // The whole program id, with its type bits: index 1 is 6.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: pipeline [raytrace:6] compiled in "), 1);
}

TEST_F(FakeCompute, RaytracePipelineCreationFailureIsFatal)
{
  addRaytraceModules();
  // The result has to be set before the program is added, since adding it creates the pipeline.
  call_log.results["vkCreateRayTracingPipelinesNV"] = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  addRaytraceProgram(raytrace_id(0), 1, {{0, 0, 0, 0, 0}});
  // The message quotes the checked call as source text, so renaming an argument in that call
  // changes the expected string.
  EXPECT_TRUE(CheckCapture::fatalContains("dev.vkCreateRayTracingPipelinesNV(dev.get(), cache, 1, &rpci, nullptr, ptr(handle)) failed"));
  // The program stays registered after the failure, with a null handle.
  ASSERT_NE(raytracePipeline(raytrace_id(0)), nullptr);
  EXPECT_EQ(raytracePipeline(raytrace_id(0))->handle, VK_NULL_HANDLE);
}

TEST_F(FakeCompute, TracesRebindOnlyWhatChangedAndAddTheDiscardBlocks)
{
  addRaytraceModules();
  addRaytraceProgram(raytrace_id(0), 1, {{0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {1, 0, 2, 3, 0}});
  addRaytraceProgram(raytrace_id(1), 1, {{0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {1, 0, 2, 3, 0}});
  stage(STAGE_RAYTRACE).setStorageReadWriteBuffer(0, buffer(0xA000, 256, 1, 0, 0));
  const BufferRef table = buffer(0x7000, 512, 4, 1024, 3); // block at 1024 + 3 x 512 = 2560
  const BufferRef callable = buffer(0xC000, 128, 2, 64, 1); // block at 192
  call_log.take();

  ctx->setRaytracePipeline(raytrace_id(0));
  // After the four tables come the ray generation offset, then offset and stride for miss, hit and
  // callable, then the size. Each offset is added to the table's block: miss 2560 + 64 = 2624, hit
  // 2560 + 128 = 2688. An empty callable reference logs as buffer 0 with offset 0.
  ctx->recordCommand(CmdTraceRays{table, table, table, BufferRef{}, 0, 64, 32, 128, 32, 0, 0, 640, 480, 1});
  EXPECT_EQ(work(), (Lines{"vkCmdBindPipeline point=1000165000 K0", "vkCmdBindDescriptorSets point=1000165000 L0 first=0 sets=[X0] offsets=[]",
                      "vkCmdTraceRaysNV raygen=0x7000+2560 miss=0x7000+2624/32 hit=0x7000+2688/32 callable=0x0+0/0 640x480x1"}));

  // Bound again: nothing to bind; a callable table is read at its block.
  ctx->setRaytracePipeline(raytrace_id(0));
  // The callable table starts at 192 + 8 = 200 with stride 16.
  ctx->recordCommand(CmdTraceRays{table, table, table, callable, 0, 64, 32, 128, 32, 8, 16, 4, 4, 2});
  EXPECT_EQ(work(), (Lines{"vkCmdTraceRaysNV raygen=0x7000+2560 miss=0x7000+2624/32 hit=0x7000+2688/32 callable=0xc000+200/16 4x4x2"}));

  // Another program sharing the layout: its pipeline, the same set.
  ctx->setRaytracePipeline(raytrace_id(1));
  // With all offsets zero the three tables start at the block itself, 2560.
  ctx->recordCommand(CmdTraceRays{table, table, table, BufferRef{}, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1});
  EXPECT_EQ(work(), (Lines{"vkCmdBindPipeline point=1000165000 K1",
                      "vkCmdTraceRaysNV raygen=0x7000+2560 miss=0x7000+2560/0 hit=0x7000+2560/0 callable=0x0+0/0 1x1x1"}));
  // Both programs were created from equal headers and share one stored layout.
  EXPECT_EQ(dev.pipelineManager.storage<RaytracePipeline>().layouts.size(), 1);
}

TEST_F(FakeCompute, ShaderGroupHandlesReachTheRecordedTarget)
{
  addRaytraceModules();
  addRaytraceProgram(raytrace_id(0), 1, {{0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {1, 0, 2, 3, 0}});
  call_log.take();
  // A host target, as a mapped buffer gives it: groups 1 and 2 of 16 bytes each.
  uint8_t target[40];
  memset(target, 0xEE, sizeof(target));
  ctx->recordCommand(CmdCopyRaytraceShaderGroupHandlesToMemory{raytrace_id(0), 1, 2, 32, target + 4});
  EXPECT_EQ(call_log.takeWith({"vkGetRayTracingShaderGroupHandlesNV"}),
    Lines{"vkGetRayTracingShaderGroupHandlesNV K0 first=1 count=2 size=32"});
  // The fake fills a handle with 0x40 x group + byte position. Group 1 runs from target[4] = 0x40
  // to target[19] = 0x4F, group 2 from target[20] = 0x80 to target[35] = 0x8F; the guard bytes
  // keep 0xEE.
  for (uint32_t i = 0; i < 40; ++i)
  {
    const uint8_t expected = i < 4 || i >= 36 ? 0xEE : (uint8_t)(0x40 * (1 + (i - 4) / 16) + (i - 4) % 16);
    EXPECT_EQ(target[i], expected) << "byte " << i;
  }
}

TEST_F(FakeCompute, ShaderGroupHandlesReachADeviceLocalTargetThroughTheStagingCopy)
{
  addRaytraceModules();
  addRaytraceProgram(raytrace_id(0), 1, {{0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}});
  call_log.take();
  // The recording side writes the handles into a staging allocation and copies that into the target,
  // next in the stream: the handles are there before the copy reads them.
  uint8_t staging[32];
  memset(staging, 0, sizeof(staging));
  // The handles land in the staging array, while the copy names an invented buffer handle, so the
  // test checks order and offsets and not moved bytes. The target offset is 512 + 1 x 256 + 8 =
  // 776.
  const BufferRef stagingBuffer = buffer(0x5700, 4096, 1, 0, 0), target = buffer(0x7A00, 256, 2, 512, 1);
  ctx->recordCommand(CmdCopyRaytraceShaderGroupHandlesToMemory{raytrace_id(0), 0, 2, 32, staging});
  ctx->recordCommand(CmdCopyBuffer{stagingBuffer, target, 64, 8, 32});
  EXPECT_EQ(call_log.takeWith({"vkGetRayTracingShaderGroupHandlesNV", "xfer copyBuffer"}),
    (Lines{"vkGetRayTracingShaderGroupHandlesNV K0 first=0 count=2 size=32", "xfer copyBuffer 64->776 size 32"}));
  EXPECT_EQ(staging[0], 0x00);
  EXPECT_EQ(staging[16], 0x40);
  EXPECT_EQ(staging[31], 0x4F);
}

TEST_F(FakeCompute, ShaderGroupHandleFailureIsFatal)
{
  addRaytraceModules();
  addRaytraceProgram(raytrace_id(0), 1, {{0, 0, 0, 0, 0}});
  call_log.results["vkGetRayTracingShaderGroupHandlesNV"] = VK_ERROR_DEVICE_LOST;
  uint8_t target[16] = {};
  // This calls the execution context directly instead of recording the command.
  exec().copyRaytraceShaderGroupHandlesToMemory(raytrace_id(0), 0, 1, 16, target);
  EXPECT_TRUE(CheckCapture::fatalContains(
    "dev.vkGetRayTracingShaderGroupHandlesNV(dev.get(), handle, first_group, group_count, size, ptr) failed"));
}

// One build and its expected log line. A src of 0 means no source structure; a nonzero instance
// count also makes the test pass an instance buffer.
struct BuildCase
{
  const char *name;
  VkAccelerationStructureTypeNV type;
  uint32_t instances, geometries, first;
  bool update;
  uint64_t src;
  const char *expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in BuildCase's namespace;
// without it a failing case would be printed as raw bytes.
void PrintTo(const BuildCase &c, std::ostream *os) { *os << c.name; }

// Adds the parameter to FakeCompute and keeps its set-up and tear-down.
struct AccelerationStructureBuilds : FakeCompute, ::testing::WithParamInterface<BuildCase>
{};

TEST_P(AccelerationStructureBuilds, BuildIsFollowedByItsBarrier)
{
  const BuildCase &c = GetParam();
  // Geometries 0 to 3 of the work, told apart by their vertex counts.
  for (uint32_t i = 0; i < 4; ++i)
  {
    VkGeometryNV g = vk_struct<VkGeometryNV>(VK_STRUCTURE_TYPE_GEOMETRY_NV);
    g.geometry.triangles.vertexCount = 100 + i;
    ctx->currentWork().geometries.push_back(g);
  }
  // A build names geometries by first index and count within the work, so they are pushed before
  // the work is begun. The calls that these two lines may log are then dropped by the take.
  exec().beginWork(ctx->currentWork());
  exec().endPassAndPrepare("test");
  call_log.take();
  const VkAccelerationStructureNV dst = (VkAccelerationStructureNV)(uintptr_t)0xA5, src = (VkAccelerationStructureNV)(uintptr_t)c.src;
  // The instance offset of 48 is passed even without instances, which is why bottom-level lines
  // show 0@0x0+48.
  exec().buildAccelerationStructure(c.type, c.instances, c.instances ? (VkBuffer)(uintptr_t)0x1500 : VK_NULL_HANDLE, 48, c.geometries,
    c.first, 0x3, c.update, dst, src, (VkBuffer)(uintptr_t)0x5C00);
  // Structures are numbered as they first appear in the log: dst is A0, a different source is A1,
  // and src=A0 means an update in place. The same barrier is expected after builds of both levels.
  EXPECT_EQ(call_log.takeWith({"vkCmdBuildAccelerationStructureNV", "vkCmdPipelineBarrier"}),
    (Lines{c.expected, "vkCmdPipelineBarrier C0 0x2000000->0x2200000 dep=0x0 mem(0x600000->0x600000)"}));
}

// Geometry i has 100 + i vertices, so first 1 with count 2 must log [101,102]. The case names
// become test names and therefore have to be unique, made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Builds, AccelerationStructureBuilds,
  ::testing::Values(
    BuildCase{"BottomLevelReadsItsRunOfTheWorksGeometries", VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_NV, 0, 2, 1, false, 0,
      "vkCmdBuildAccelerationStructureNV type=1 flags=0x3 instances=0@0x0+48 geometries=[101,102] update=0 dst=A0 src=null "
      "scratch=0x5c00+0"},
    BuildCase{"UpdateWithoutSourceUpdatesInPlace", VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_NV, 0, 1, 3, true, 0,
      "vkCmdBuildAccelerationStructureNV type=1 flags=0x3 instances=0@0x0+48 geometries=[103] update=1 dst=A0 src=A0 scratch=0x5c00+0"},
    BuildCase{"UpdateFromAnotherSource", VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_NV, 0, 1, 0, true, 0xB7,
      "vkCmdBuildAccelerationStructureNV type=1 flags=0x3 instances=0@0x0+48 geometries=[100] update=1 dst=A0 src=A1 scratch=0x5c00+0"},
    BuildCase{"TopLevelTakesInstancesAndNoGeometry", VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_NV, 7, 0, 0, false, 0,
      "vkCmdBuildAccelerationStructureNV type=0 flags=0x3 instances=7@0x1500+48 geometries=[] update=0 dst=A0 src=null "
      "scratch=0x5c00+0"}),
  [](const ::testing::TestParamInfo<BuildCase> &i) { return std::string(i.param.name); });
} // namespace
