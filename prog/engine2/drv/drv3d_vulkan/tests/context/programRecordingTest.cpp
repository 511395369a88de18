// Registrations of modules and programs recorded by the device context.
#include "recordingTarget.h"

#include <gtest/gtest.h>

using namespace drv3d_vulkan;
using ctx_test::RecordingTarget;

namespace
{
// Context that holds its commands until a flush. The target is declared before the context, so it
// is destroyed after it, and the destructor stops the worker first.
struct Deferred
{
  Device dev;
  RecordingTarget target;
  std::unique_ptr<DeviceContext> ctx;
  explicit Deferred(bool immediate = false)
  {
    // The config value is a bit position, hence the 64-bit shift; flags of 0 select the immediate
    // mode.
    dev.configFlags = immediate ? 0 : (1ull << Device::Config::EXECUTE_DEFERRED);
    ctx = std::make_unique<DeviceContext>(dev);
    ctx->setReplayTarget(&target);
    ctx->initExecutionMode(dev.configFlags);
  }
  ~Deferred()
  {
    ctx->shutdownWorker();
    ctx.reset();
  }
};

ShaderModuleUse use(uint32_t blob)
{
  ShaderModuleUse u;
  u.blobId = blob;
  return u;
}
} // namespace

TEST(ProgramRecording, GraphicsProgramsReferToDisjointConsecutiveUses)
{
  Deferred d;
  const ProgramID a(7), b(8);
  d.ctx->addGraphicsProgram(a, use(1), use(2), nullptr);
  const ShaderModuleUse gs = use(5);
  d.ctx->addGraphicsProgram(b, use(3), use(4), &gs);
  const std::vector<ShaderModuleUse> &uses = d.ctx->currentWork().shaderModuleUses;
  // Two uses for the first program and three for the second, stored in the order vertex, fragment,
  // geometry.
  ASSERT_EQ(uses.size(), 5u);
  for (uint32_t i = 0; i < 5; i++)
    EXPECT_EQ(uses[i].blobId, i + 1);
  d.ctx->flushFromFront();
  // The numbers are indices into the use list, not blob ids: 0 and 1, then 2 to 4. A null geometry
  // use is recorded as 4294967295, the largest uint32_t.
  EXPECT_EQ(d.target.take(), (std::vector<std::string>{"addGraphicsPipeline 7 0 1 4294967295", "addGraphicsPipeline 8 2 3 4"}));
}

TEST(ProgramRecording, HandedOverObjectsLeaveTheCallerInEveryMode)
{
  for (bool immediate : {false, true})
  {
    Deferred d(immediate);
    auto blob = std::make_unique<ShaderModuleBlob>();
    d.ctx->addShaderModule(3, std::move(blob));
    // std::move alone is only a cast, so a null pointer here proves that the call really took the
    // object.
    EXPECT_EQ(blob, nullptr);
    auto cs = std::make_unique<ShaderModuleBlob>();
    d.ctx->addComputeProgram(ProgramID(9), ComputePipelineSpecializationInfo{8, 1, 1}, std::move(cs), ShaderModuleHeader{});
    EXPECT_EQ(cs, nullptr);
    auto dbg = std::make_unique<ShaderDebugInfo>();
    d.ctx->attachComputeProgramDebugInfo(ProgramID(9), std::move(dbg));
    EXPECT_EQ(dbg, nullptr);
    d.ctx->removeProgram(ProgramID(9));
    d.ctx->flushFromFront();
    const std::vector<std::string> calls = d.target.take();
    ASSERT_FALSE(calls.empty()) << immediate;
    EXPECT_EQ(calls.back(), "removeProgram 9") << immediate;
  }
}

TEST(ProgramRecording, ModuleRemovalRecordsNoCommand)
{
  Deferred d;
  const uint64_t before = d.ctx->currentWork().commandStream.size();
  d.ctx->removeShaderModule(4);
  EXPECT_EQ(d.ctx->currentWork().commandStream.size(), before);
  // The id waits in a list of its own in the work item.
  EXPECT_EQ(d.ctx->currentWork().shaderModulesToRemove, std::vector<uint32_t>{4});
}
