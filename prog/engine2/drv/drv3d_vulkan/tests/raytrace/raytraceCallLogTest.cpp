// The d3d ray-tracing calls down to the Vulkan calls the executing side makes, on the recording function
// table: the pipeline made from the shaders and groups given to create_raytrace_program, and a trace that
// binds it and dispatches with the tables' handles.
#include "compute/loggedDevice.h"
#include "compute/computeCalls.h"
#include "copies/copyCalls.h"
#include "descriptors/fakeDescriptors.h"
#include "pipelines/pipelineCalls.h"
#include "api_state.h"
#include "raytrace_front.h"
#include "shaders/raytrace_pipeline.h"
#include "shaders/shader_program_database.h"
#include <drv3d/d3dRaytrace.h>
#include <drv3d/d3dShaders.h>
#include "raytraceShaders.h"
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <string.h>

using namespace drv3d_vulkan;
using exec_test::call_log;
using vesta_test::CheckCapture;
using Lines = std::vector<std::string>;
using raytrace_test::spv_binary;

namespace
{
// Fixture for the d3d entry points on a device whose Vulkan calls are written to call_log as text.
// SetUp puts dev behind the d3d calls, and TearDown takes the bindings, programs and device away
// again, since api_state is global and outlives one test.
struct RaytraceCallLog : ::testing::Test
{
  Device dev;
  std::unique_ptr<DeviceContext> ctx;
  vesta_test::CheckCaptureHooks hooks;
  std::vector<std::unique_ptr<Buffer>> buffers;

  void SetUp() override
  {
    // The ray-tracing bit goes in at device start, as the d3d calls refuse a device without it.
    ctx = compute_test::start_logged_device(dev, dev.device.extensionBit<RaytracingNV>());
    set_device(&dev);
    // Drops what starting the device logged, so a test reads its own calls only.
    call_log.take();
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    hooks.restore();
    // Bindings go first, then the programs they may name. Removing programs takes the context, so
    // both come before the device is stopped.
    api_state.state.clearBindings();
    api_state.shaderProgramDatabase.removeAll(*ctx);
    set_device(nullptr);
    compute_test::stop_logged_device(dev, ctx);
  }
  // The fixture owns the buffer. Its handle is a made-up number that shows up unchanged in the
  // logged trace.
  Buffer *buffer(uint64_t handle, uint32_t block)
  {
    BufferDescription d;
    d.blockSize = block;
    buffers.push_back(std::make_unique<Buffer>(d, false));
    buffers.back()->setHandle(handle);
    return buffers.back().get();
  }
};
} // namespace

TEST_F(RaytraceCallLog, ProgramBecomesAPipelineThatATraceBinds)
{
  std::vector<uint32_t> rgen = spv_binary(trace_probe_rgen), miss = spv_binary(trace_probe_rmiss), chit = spv_binary(trace_probe_rchit);
  // Listed closest hit first: the stages follow the program's list, not the order of creation.
  const int hit = d3d::create_raytrace_shader(RAYTRACE_SHADER_CLOSEST_HIT, chit.data(), (uint32_t)(chit.size() * 4));
  const int gen = d3d::create_raytrace_shader(RAYTRACE_SHADER_RAY_GEN, rgen.data(), (uint32_t)(rgen.size() * 4));
  const int ms = d3d::create_raytrace_shader(RAYTRACE_SHADER_MISS, miss.data(), (uint32_t)(miss.size() * 4));
  ASSERT_TRUE(hit >= 0 && gen >= 0 && ms >= 0);
  // Groups name shaders by position in this list: 0 is ray generation, 1 miss, 2 closest hit. The
  // modules are numbered by creation, so the list comes out as M1, M2, M0.
  const int shaders[] = {gen, ms, hit};
  ::RaytraceShaderGroup groups[3] = {};
  // Group 0 stays all zero, which makes it a general group with shader 0, the ray generation one.
  groups[1].generalShader = 1;
  groups[2].type = 1;
  groups[2].closestHitShader = 2;
  groups[2].anyHitShader = 7; // past the list: unused
  const int prog = d3d::create_raytrace_program(shaders, 3, groups, 3, 2);
  ASSERT_GE(prog, 0);
  // The log prints an unused shader index as ~. Group 2 is of type 1 and keeps only its closest
  // hit index 2; the 7 given as any hit also comes out as ~.
  EXPECT_EQ(call_log.takeWith({"vkCreateShaderModule", "vkCreateRayTracingPipelinesNV"}),
    (Lines{"vkCreateShaderModule M0 bytes=" + std::to_string(sizeof(trace_probe_rchit)),
      "vkCreateShaderModule M1 bytes=" + std::to_string(sizeof(trace_probe_rgen)),
      "vkCreateShaderModule M2 bytes=" + std::to_string(sizeof(trace_probe_rmiss)),
      "vkCreateRayTracingPipelinesNV K0 layout=L0 flags=0x0 stages=[0x100:M1:main,0x800:M2:main,0x400:M0:main] "
      "groups=[0:0/~/~/~,0:1/~/~/~,1:~/2/~/~] depth=2 base=null/0 cache=null"}));
  EXPECT_NE(dev.pipelineManager.storage<RaytracePipeline>().get(ProgramID(prog)), nullptr);

  ASSERT_TRUE(d3d::set_program(prog));
  Buffer *table = buffer(0x7000, 512);
  // One buffer serves three tables: ray generation at 0, miss at 64 and hit at 128, both with
  // stride 32. The absent callable table is logged as handle 0 with offset and stride 0.
  ASSERT_TRUE(record_trace_rays(*ctx, api_state.state, nullptr, nullptr, table, 0, table, 64, 32, table, 128, 32, nullptr, 0, 0, 64, 64,
    1));
  EXPECT_EQ(call_log.takeWith({"vkCmdBindPipeline", "vkCmdTraceRaysNV"}),
    (Lines{"vkCmdBindPipeline point=1000165000 K0",
      "vkCmdTraceRaysNV raygen=0x7000+0 miss=0x7000+64/32 hit=0x7000+128/32 callable=0x0+0/0 64x64x1"}));
  EXPECT_TRUE(CheckCapture::asserts.empty());
}
