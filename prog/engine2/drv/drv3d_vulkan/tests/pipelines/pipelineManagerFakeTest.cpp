// The pipeline manager and the replayed registrations on a function table without any driver: every
// layout, pipeline and shader module call is a line of the call log, so sharing of layouts, the frame
// starts at which removed pipelines die, the unload order and the compute specialisation are checked
// call by call.
#include "execution/fakeContext.h"
#include "pipelineCalls.h"
#include "device_context/execution_context.h"
#include "shaders/compute_pipeline.h"
#include "shaders/graphics_pipeline.h"
#include "shaders/raytrace_pipeline.h"
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <sstream>

using namespace drv3d_vulkan;
using exec_test::call_log;
using vesta_test::CheckCapture;
using Lines = std::vector<std::string>;

namespace
{
// The seed goes into both the header bytes and the hash, so two seeds differ in both, and equal
// arguments give equal headers. with_hash and with_bytes then change one side alone.
ShaderModuleHeader make_header(uint8_t seed, uint32_t stage = VK_SHADER_STAGE_COMPUTE_BIT)
{
  ShaderModuleHeader h{};
  h.header.registerCount = 1;
  h.header.descriptorTypes[0] = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  h.header.auxWord0 = seed;
  h.hash.value[0] = seed;
  h.stage = stage;
  return h;
}

// Only the number of words matters here, since the logged calls compile nothing: the default of 5
// shows up as bytes=20, and a test can pass other sizes to tell modules apart.
ShaderModuleBlob make_blob(uint32_t words = 5)
{
  ShaderModuleBlob b;
  for (uint32_t i = 0; i < words; ++i)
    b.blob.push_back(0x07230203u + i);
  return b;
}

ProgramID compute_id(uint32_t index) { return make_program_id(PROGRAM_TYPE_COMPUTE, index, 0); }

// Matches the start of a line, so the prefix decides how much is caught. "vkDestroyPipeline " with
// its trailing space leaves out the vkDestroyPipelineLayout lines; without the space both would
// count.
Lines only(const Lines &lines, const std::string &prefix)
{
  Lines r;
  for (const std::string &l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0)
      r.push_back(l);
  return r;
}

// A device without a driver whose pipeline calls are logged; optionally with a device context whose
// replays run at once (immediate mode) into its execution context.
struct FakePipelineDevice
{
  Device dev;
  std::unique_ptr<DeviceContext> ctx;
  vesta_test::CheckCaptureHooks hooks;

  explicit FakePipelineDevice(bool with_context = false)
  {
    exec_test::install_call_log(dev.device);
    exec_test::install_pipeline_call_log(dev.device);
    dev.device.device = (VkDevice)(uintptr_t)0xDE;
    if (with_context)
    {
      dev.queues = DeviceQueueGroup(dev.device, DeviceQueueGroup::Info());
      ctx = exec_test::start_fake_context(dev, 0, true);
    }
    // The calls made by the set-up are dropped here, so a test's first take() returns just what
    // the test caused. Tests that expect an empty log rely on this.
    call_log.take();
    CheckCapture::clear();
    hooks.install();
  }
  // The order matters. The hooks come off first, so capturing ends with the test. The context
  // stops before unloadAll, while the pipelines still exist, and unloadAll needs both the logged
  // function table and the device handle, so those are taken away last.
  ~FakePipelineDevice()
  {
    hooks.restore();
    if (ctx)
    {
      exec_test::stop_fake_context(dev, ctx);
    }
    dev.pipelineManager.unloadAll(dev.device);
    exec_test::remove_pipeline_call_log(dev.device);
    exec_test::remove_call_log(dev.device);
    dev.device.device = VK_NULL_HANDLE;
  }
  PipelineManager &pm() { return dev.pipelineManager; }
  PipelineManagerStorage<ComputePipeline> &compute() { return pm().storage<ComputePipeline>(); }
  // The cache is null and each call makes a new blob of the same words, so programs differ only by
  // index, header and spec. The default spec is all zero, which specialises nothing.
  void addCompute(uint32_t index, const ShaderModuleHeader &h, const ComputePipelineSpecializationInfo &spec = {})
  {
    pm().addCompute(dev.device, VK_NULL_HANDLE, compute_id(index), spec, make_blob(), h);
  }
  ContextSharedState &shared() { return ctx->getExecutionRecords()->shared; }
};

// --- Layouts

struct LayoutCase
{
  const char *name;
  std::vector<ShaderModuleHeader> headers; // one compute program each, in order
  size_t layouts;
};

// Leaves the header bytes alone and alters a hash byte other than the seed's, so a lookup that
// compared only the header bytes would wrongly share.
ShaderModuleHeader with_hash(ShaderModuleHeader h, uint8_t v)
{
  h.hash.value[19] = v;
  return h;
}
// A made-up hash collision: the hash is kept while the header bytes change, so a lookup that
// stopped at the hash would wrongly share.
ShaderModuleHeader with_bytes(ShaderModuleHeader h, uint32_t v)
{
  h.header.auxWord1 = v;
  return h;
}

TEST(PipelineLayouts, OneLayoutPerDistinctStageHeaderSharedByHashThenBytes)
{
  const ShaderModuleHeader a = make_header(1), b = make_header(2);
  const LayoutCase cases[] = {
    {"equal headers share one layout", {a, a}, 1},
    {"another header gets its own", {a, b}, 2},
    {"same bytes under another hash do not share", {a, with_hash(a, 9)}, 2},
    {"same hash over other bytes does not share", {a, with_bytes(a, 77)}, 2},
    {"a later repeat finds the first layout", {a, b, a, b, a}, 2},
  };
  for (const LayoutCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    FakePipelineDevice f;
    for (uint32_t i = 0; i < c.headers.size(); ++i)
      f.addCompute(i, c.headers[i]);
    const Lines lines = call_log.take();
    EXPECT_EQ(only(lines, "vkCreatePipelineLayout").size(), c.layouts);
    EXPECT_EQ(only(lines, "vkCreateDescriptorSetLayout").size(), c.layouts);
    EXPECT_EQ(only(lines, "vkCreateComputePipelines").size(), c.headers.size());
    EXPECT_EQ((size_t)f.compute().layouts.size(), c.layouts);
    // Programs of equal headers point at one layout object.
    for (uint32_t i = 0; i < c.headers.size(); ++i)
      for (uint32_t k = 0; k < i; ++k)
        if (!memcmp(&c.headers[i], &c.headers[k], sizeof(ShaderModuleHeader)))
        {
          // Compares pointers, not contents. For {a, b, a, b, a} the pairs checked are 0-2, 1-3,
          // 0-4 and 2-4.
          EXPECT_EQ(f.compute().get(compute_id(i))->getLayout(), f.compute().get(compute_id(k))->getLayout());
        }
    EXPECT_TRUE(CheckCapture::asserts.empty());
  }
}

TEST(PipelineLayouts, ComputeLayoutIsOneSetAtNumberZeroWithoutPushConstants)
{
  FakePipelineDevice f;
  f.addCompute(0, make_header(1));
  const Lines lines = call_log.take();
  // 7 is the value of VK_DESCRIPTOR_TYPE_STORAGE_BUFFER and 0x20 that of
  // VK_SHADER_STAGE_COMPUTE_BIT, the type and stage that make_header sets.
  EXPECT_EQ(only(lines, "vkCreateDescriptorSetLayout"), Lines{"vkCreateDescriptorSetLayout D0 bindings=[7:0x20]"});
  EXPECT_EQ(only(lines, "vkCreatePipelineLayout"), Lines{"vkCreatePipelineLayout L0 sets=[D0] push=0"});
  EXPECT_EQ(f.compute().layouts[0]->stageCount, 1u);
}

TEST(PipelineLayouts, SharedLayoutOutlivesTheRemovalOfEveryProgramUsingIt)
{
  FakePipelineDevice f;
  f.addCompute(0, make_header(3));
  f.addCompute(1, make_header(3));
  f.pm().prepareRemoval(compute_id(0));
  f.pm().prepareRemoval(compute_id(1));
  for (int i = 0; i < 3; ++i)
    f.pm().processRemovals(f.dev.device);
  const Lines lines = call_log.take();
  EXPECT_EQ(only(lines, "vkDestroyPipeline ").size(), 2u);
  EXPECT_TRUE(only(lines, "vkDestroyPipelineLayout").empty());
  EXPECT_EQ(f.compute().layouts.size(), 1);
}

TEST(PipelineLayouts, FailedLayoutCreationIsFatal)
{
  FakePipelineDevice f;
  // Makes the named call return this error, so it must be set before addCompute. The fatal report
  // is captured, and the test goes on after it.
  call_log.results["vkCreatePipelineLayout"] = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  f.addCompute(0, make_header(1));
  // The expected text quotes the failing call expression as the report prints it, so rewording
  // that expression in the manager means changing it here too.
  EXPECT_TRUE(CheckCapture::fatalContains("device.vkCreatePipelineLayout(device.get(), &plci, NULL, ptr(handle)) failed"));
}

// --- Removals: a script of steps per case. aN adds the compute program of index N, rN removes it, P<k>
// runs a frame start that must destroy k pipelines, Q<k> expects k entries pending, gN / GN expect the
// slot of index N to be empty / filled.

struct RemovalCase
{
  const char *name;
  const char *script;
};

// A removal dies at the second frame start after it. In the churn script r0 precedes the first
// start and dies at the second, r1 falls between those two and dies at the third, and r2 dies at
// the fourth, so newer removals do not hold back older ones. In the null-slot case a1 grows the
// storage past index 0, so r0 finds an existing but empty slot; r7 lies beyond the slots and
// queues nothing.
TEST(PipelineRemovals, FrameStartsDestroyPendingPipelinesOnlyOnceNoFrameCanUseThem)
{
  const RemovalCase cases[] = {
    {"a frame start right after the removal keeps it; the next destroys it", "a0 r0 Q1 P0 Q1 P1 Q0"},
    {"the counter is cleared by the frame start that read it", "a0 a1 r0 r1 P0 P2 P0"},
    {"a null slot queues a null entry that leaves nothing behind", "a1 r0 Q1 P0 Q1 P0 Q0 G1"},
    {"an index never added queues nothing", "a0 r7 Q0 P0 P0 G0"},
    {"the index may be filled again while its old pipeline waits", "a0 r0 g0 a0 G0 Q1 P0 P1 Q0 G0"},
    {"under churn, removals older than the frames in flight die without a quiet interval", "a0 a1 a2 r0 P0 r1 P1 r2 P1 Q1 P1 Q0"},
  };
  for (const RemovalCase &c : cases)
  {
    SCOPED_TRACE(std::string(c.name) + ": " + c.script);
    FakePipelineDevice f;
    std::istringstream steps(c.script);
    std::string s;
    while (steps >> s)
    {
      SCOPED_TRACE("step " + s);
      const uint32_t n = (uint32_t)std::stoul(s.substr(1));
      switch (s[0])
      {
        case 'a': f.addCompute(n, make_header(1)); break;
        case 'r': f.pm().prepareRemoval(compute_id(n)); break;
        case 'P':
          // Empties the log so that the count below covers this frame start alone. The recent
          // count must be 0 afterwards even when entries still wait.
          call_log.take();
          f.pm().processRemovals(f.dev.device);
          EXPECT_EQ(only(call_log.take(), "vkDestroyPipeline ").size(), n);
          EXPECT_EQ(f.pm().recentRemovalCount, 0);
          break;
        case 'Q': EXPECT_EQ((uint32_t)f.compute().pendingRemovals.size(), n); break;
        case 'g': EXPECT_EQ(f.compute().get(compute_id(n)), nullptr); break;
        case 'G': EXPECT_NE(f.compute().get(compute_id(n)), nullptr); break;
        default: FAIL() << "bad step";
      }
    }
    EXPECT_TRUE(CheckCapture::asserts.empty());
  }
}

TEST(PipelineRemovals, SteadyChurnKeepsThePendingListBoundedAndEmptiesSoonAfter)
{
  FakePipelineDevice f;
  constexpr uint32_t FRAMES = 60, PER_FRAME = 3, F = PipelineManager::FRAMES_IN_FLIGHT;
  std::map<std::string, uint64_t> removedAt; // pipeline name -> frame starts done at its removal
  uint32_t next = 0;
  std::vector<uint32_t> live;
  for (uint32_t frame = 0; frame < FRAMES; ++frame)
  {
    // From frame 1 on, three programs are added and then the three oldest removed, so three stay
    // live after each frame and live.front() has an element to return.
    for (uint32_t i = 0; i < PER_FRAME; ++i)
    {
      f.addCompute(next, make_header(1));
      live.push_back(next++);
    }
    call_log.take();
    for (uint32_t i = 0; i < PER_FRAME && frame > 0; ++i)
    {
      const uint32_t index = live.front();
      live.erase(live.begin());
      // The handle has to be read before prepareRemoval, which empties the slot.
      removedAt[call_log.nameOf("K", f.compute().get(compute_id(index))->getHandle())] = f.pm().frameStartCount;
      f.pm().prepareRemoval(compute_id(index));
    }
    // A removal needs F frame starts, and this one counts for those just queued. Afterwards at
    // most the F - 1 newest groups of three may still wait, which is the limit checked at the end
    // of the loop.
    f.pm().processRemovals(f.dev.device);
    for (const std::string &l : only(call_log.take(), "vkDestroyPipeline "))
    {
      // The rest of the line is the pipeline's name, such as K1, in the form nameOf returned.
      // Because each name is erased once seen, a second destruction under the same name fails the
      // ASSERT below.
      const std::string name = l.substr(strlen("vkDestroyPipeline "));
      ASSERT_TRUE(removedAt.count(name)) << l;
      // Destroyed only once the frame start has waited for the frame that replayed the removal.
      EXPECT_GE(f.pm().frameStartCount - removedAt[name], F) << l;
      removedAt.erase(name);
    }
    // Bounded: only the removals of the frames still in flight wait.
    EXPECT_LE((uint32_t)f.compute().pendingRemovals.size(), PER_FRAME * (F - 1)) << "frame " << frame;
  }
  uint32_t quiet = 0;
  // The cap ends the loop when the list does not drain, so the test then fails on the check below
  // and does not hang.
  while (!f.compute().pendingRemovals.empty() && quiet < F + 1)
  {
    f.pm().processRemovals(f.dev.device);
    ++quiet;
  }
  EXPECT_TRUE(f.compute().pendingRemovals.empty());
  EXPECT_LE(quiet, F + 1);
  call_log.take();
}

TEST(PipelineRemovals, BrokenProgramTypeIsReportedAndStillCounts)
{
  FakePipelineDevice f;
  // Raw bits, 3 | 4 = 7, make an ID that the manager reports as broken. The report does not end
  // prepareRemoval early: the recent count still goes up to 1.
  f.pm().prepareRemoval(ProgramID(3 | (1 << 2)));
  EXPECT_TRUE(CheckCapture::hasAssert("Broken program type"));
  EXPECT_EQ(f.pm().recentRemovalCount, 1);
}

TEST(PipelineStorage, SecondAddOfAProgramKeepsTheFirstPipeline)
{
  FakePipelineDevice f;
  f.addCompute(4, make_header(1), {8, 0, 0});
  ComputePipeline *first = f.compute().get(compute_id(4));
  ASSERT_NE(first, nullptr);
  // The slot is taken, so the second header and the group size of 16 produce no pipeline, yet a
  // layout is created for that header all the same.
  f.addCompute(4, make_header(2), {16, 0, 0});
  EXPECT_EQ(f.compute().get(compute_id(4)), first);
  const Lines lines = call_log.take();
  EXPECT_EQ(only(lines, "vkCreateComputePipelines").size(), 1u);
  // The layout made for the second header stays.
  EXPECT_EQ(f.compute().layouts.size(), 2);
  EXPECT_EQ(f.compute().pipelines.size(), 5);
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST(PipelineStorage, WrongProgramTypeIsRefusedAndOutOfRangeIndicesFindNothing)
{
  FakePipelineDevice f;
  f.pm().addCompute(f.dev.device, VK_NULL_HANDLE, make_program_id(PROGRAM_TYPE_GRAPHICS, 0, 0), {}, make_blob(), make_header(1));
  EXPECT_TRUE(CheckCapture::hasAssert("ProgramType::checkID(program)"));
  EXPECT_TRUE(call_log.take().empty());
  // Without clearing, the next hasAssert would be satisfied by the message from addCompute, as
  // both carry the same text.
  CheckCapture::clear();
  f.addCompute(0, make_header(1));
  EXPECT_EQ(f.compute().get(make_program_id(PROGRAM_TYPE_RAYTRACE, 0, 0)), nullptr);
  EXPECT_TRUE(CheckCapture::hasAssert("ProgramType::checkID(program)"));
  CheckCapture::clear();
  EXPECT_EQ(f.compute().get(compute_id(1000)), nullptr);
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST(PipelineStorage, UnloadAllDestroysPendingBeforeLiveThenLayoutsByTypeAndEmptiesEverything)
{
  FakePipelineDevice f;
  f.addCompute(0, make_header(1)); // K0, layout L0 over D0
  f.addCompute(1, make_header(1)); // K1
  // These module handles are made up and passed in, not created by the manager; the expected list
  // accordingly has no vkDestroyShaderModule line.
  ShaderModule vs{(VkShaderModule)(uintptr_t)0x51, {}, 4, 1}, fs{(VkShaderModule)(uintptr_t)0x52, {}, 4, 2};
  const ShaderModuleHeader vh = make_header(5, VK_SHADER_STAGE_VERTEX_BIT), fh = make_header(6, VK_SHADER_STAGE_FRAGMENT_BIT);
  f.pm().addGraphics(f.dev.device, make_program_id(PROGRAM_TYPE_GRAPHICS, 0, 0), vs, vh, fs, fh, nullptr, nullptr); // L1 over D1, D2
  ShaderModuleUse rt[1];
  rt[0].header = make_header(7, VK_SHADER_STAGE_RAYGEN_BIT_NV);
  ShaderModuleList modules;
  f.pm().addRaytrace(f.dev.device, VK_NULL_HANDLE, make_program_id(PROGRAM_TYPE_RAYTRACE, 0, 0), 1, 1, rt, 0, nullptr, modules); // L2, D3
  f.pm().prepareRemoval(compute_id(1));
  EXPECT_EQ(only(call_log.take(), "vkCreatePipelineLayout").size(), 3u);

  f.pm().unloadAll(f.dev.device);
  // The order is graphics, compute, ray tracing, and each pipeline layout goes before its set
  // layouts. K1 was removed and waits, so it precedes the live K0. Graphics has no
  // vkDestroyPipeline line, because registering the program created just its layout.
  const Lines expected = {"vkDestroyPipelineLayout L1", "vkDestroyDescriptorSetLayout D1", "vkDestroyDescriptorSetLayout D2",
    "vkDestroyPipeline K1", "vkDestroyPipeline K0", "vkDestroyPipelineLayout L0", "vkDestroyDescriptorSetLayout D0",
    "vkDestroyPipeline K2", "vkDestroyPipelineLayout L2", "vkDestroyDescriptorSetLayout D3"};
  EXPECT_EQ(call_log.takeWith({"vkDestroy"}), expected);
  auto empty = [](auto &s) { return s.layouts.empty() && s.pipelines.empty() && s.pendingRemovals.empty(); };
  EXPECT_TRUE(empty(f.pm().storage<VariatedGraphicsPipeline>()));
  EXPECT_TRUE(empty(f.pm().storage<ComputePipeline>()));
  EXPECT_TRUE(empty(f.pm().storage<RaytracePipeline>()));
  // unloadAll empties the storages but leaves the count from prepareRemoval standing.
  EXPECT_EQ(f.pm().recentRemovalCount, 1);
}

TEST(PipelineStorage, GraphicsLayoutsHoldOneSetPerStageNumberedByStage)
{
  FakePipelineDevice f;
  ShaderModule vs{(VkShaderModule)(uintptr_t)0x51, {}, 4, 1}, fs{(VkShaderModule)(uintptr_t)0x52, {}, 4, 2},
    gs{(VkShaderModule)(uintptr_t)0x53, {}, 4, 3};
  const ShaderModuleHeader vh = make_header(5, VK_SHADER_STAGE_VERTEX_BIT), fh = make_header(6, VK_SHADER_STAGE_FRAGMENT_BIT),
                           gh = make_header(8, VK_SHADER_STAGE_GEOMETRY_BIT);
  f.pm().addGraphics(f.dev.device, make_program_id(PROGRAM_TYPE_GRAPHICS, 0, 0), vs, vh, fs, fh, &gs, &gh);
  f.pm().addGraphics(f.dev.device, make_program_id(PROGRAM_TYPE_GRAPHICS, 1, 0), vs, vh, fs, fh, nullptr, nullptr);
  // Programs 0 and 2 have equal headers in all three stages and share L0. Program 1 has no
  // geometry stage and gets L1 with set layouts D3 and D4 of its own, although its vertex and
  // fragment headers equal those behind D0 and D1: set layouts are shared along with a whole
  // pipeline layout, not singly.
  f.pm().addGraphics(f.dev.device, make_program_id(PROGRAM_TYPE_GRAPHICS, 2, 0), vs, vh, fs, fh, &gs, &gh);
  const Lines lines = call_log.take();
  // Stage bits 0x1, 0x10 and 0x8 are vertex, fragment and geometry, so the sets run in that order
  // and not in the order of the bit values.
  EXPECT_EQ(only(lines, "vkCreateDescriptorSetLayout"),
    (Lines{"vkCreateDescriptorSetLayout D0 bindings=[7:0x1]", "vkCreateDescriptorSetLayout D1 bindings=[7:0x10]",
      "vkCreateDescriptorSetLayout D2 bindings=[7:0x8]", "vkCreateDescriptorSetLayout D3 bindings=[7:0x1]",
      "vkCreateDescriptorSetLayout D4 bindings=[7:0x10]"}));
  EXPECT_EQ(only(lines, "vkCreatePipelineLayout"),
    (Lines{"vkCreatePipelineLayout L0 sets=[D0,D1,D2] push=0", "vkCreatePipelineLayout L1 sets=[D3,D4] push=0"}));
  auto &g = f.pm().storage<VariatedGraphicsPipeline>();
  EXPECT_EQ(g.get(make_program_id(PROGRAM_TYPE_GRAPHICS, 0, 0))->layout, g.get(make_program_id(PROGRAM_TYPE_GRAPHICS, 2, 0))->layout);
  EXPECT_EQ(g.get(make_program_id(PROGRAM_TYPE_GRAPHICS, 1, 0))->layout->stageCount, 2u);
}

// --- Ray tracing

TEST(RaytraceRegistration, LayoutComesFromTheFirstRayGenerationShader)
{
  FakePipelineDevice f;
  ShaderModuleUse shaders[3];
  // The miss shader in front shows that index 0 is not simply taken, and the second ray generation
  // shader at index 2 shows that the search stops at the first match, index 1.
  shaders[0].header = make_header(1, VK_SHADER_STAGE_MISS_BIT_NV);
  shaders[1].header = make_header(2, VK_SHADER_STAGE_RAYGEN_BIT_NV);
  shaders[2].header = make_header(3, VK_SHADER_STAGE_RAYGEN_BIT_NV);
  ShaderModuleList modules;
  const ProgramID id = make_program_id(PROGRAM_TYPE_RAYTRACE, 0, 0);
  f.pm().addRaytrace(f.dev.device, VK_NULL_HANDLE, id, 1, 3, shaders, 0, nullptr, modules);
  RaytracePipeline *p = f.pm().storage<RaytracePipeline>().get(id);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memcmp(&p->layout->registers[0].getHeader(), &shaders[1].header.header, sizeof(spirv::ShaderHeader)), 0);
  // 0x3f00 is the six ray tracing stage bits together, 0x100 to 0x2000, so the binding is visible
  // to all of those stages and not just to ray generation.
  EXPECT_EQ(only(call_log.take(), "vkCreateDescriptorSetLayout"), Lines{"vkCreateDescriptorSetLayout D0 bindings=[7:0x3f00]"});
  EXPECT_EQ(p->debugInfos.size(), 3u);
}

TEST(RaytraceRegistration, ProgramWithoutRayGenerationShaderIsFatal)
{
  FakePipelineDevice f;
  ShaderModuleUse shaders[1];
  shaders[0].header = make_header(1, VK_SHADER_STAGE_MISS_BIT_NV);
  ShaderModuleList modules;
  f.pm().addRaytrace(f.dev.device, VK_NULL_HANDLE, make_program_id(PROGRAM_TYPE_RAYTRACE, 0, 0), 1, 1, shaders, 0, nullptr, modules);
  // The search passes the one miss shader without a match. The fatal report comes before any
  // Vulkan call, hence no layout and an empty log.
  EXPECT_TRUE(CheckCapture::hasAssert("rayGenIndex < shader_count"));
  EXPECT_TRUE(CheckCapture::fatalContains("Missing raygen shader for raytrace program"));
  EXPECT_TRUE(f.pm().storage<RaytracePipeline>().layouts.empty());
  EXPECT_TRUE(call_log.take().empty());
}

// --- Compute pipelines

struct SpecCase
{
  ComputePipelineSpecializationInfo spec;
  const char *line;
};

TEST(ComputePipelines, WorkGroupSizeSpecialisesOnlyTheNonZeroDimensions)
{
  // Constant IDs 1, 2 and 3 belong to x, y and z; zero dimensions are left out and the data is
  // packed tight. {8, 0, 2} gives ID 1 at offset 0 and ID 3 at offset 4, each 4 bytes, so data=8,
  // while {0, 64, 0} puts ID 2 at offset 0.
  const SpecCase cases[] = {
    {{0, 0, 0}, "vkCreateComputePipelines K0 layout=L0 entry=main base=-1 spec=none"},
    {{0, 64, 0}, "vkCreateComputePipelines K0 layout=L0 entry=main base=-1 spec=[2@0:4=64] data=4"},
    {{8, 0, 2}, "vkCreateComputePipelines K0 layout=L0 entry=main base=-1 spec=[1@0:4=8,3@4:4=2] data=8"},
    {{4, 5, 6}, "vkCreateComputePipelines K0 layout=L0 entry=main base=-1 spec=[1@0:4=4,2@4:4=5,3@8:4=6] data=12"},
  };
  for (const SpecCase &c : cases)
  {
    SCOPED_TRACE(c.line);
    FakePipelineDevice f;
    f.addCompute(0, make_header(1), c.spec);
    // The temporary module lives only around the compile.
    EXPECT_EQ(call_log.takeWith({"vkCreateShaderModule", "vkCreateComputePipelines", "vkDestroyShaderModule"}),
      (Lines{"vkCreateShaderModule M0 bytes=20", c.line, "vkDestroyShaderModule M0"}));
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: pipeline [compute:1] compiled in "), 1);
  }
}

TEST(ComputePipelines, BindingTheSamePipelineAgainLeavesTheDirtyMaskAlone)
{
  FakePipelineDevice f;
  f.addCompute(0, make_header(1));
  f.addCompute(1, make_header(1));
  const ComputePipeline &a = *f.compute().get(compute_id(0));
  const ComputePipeline &b = *f.compute().get(compute_id(1));
  StatefulCommandBuffer cmd;
  a.bind(cmd);
  EXPECT_EQ(cmd.compute.pipeline, a.getHandle());
  EXPECT_EQ(cmd.compute.layout, a.getLayout()->handle);
  EXPECT_EQ(cmd.compute.dirty, (uint32_t)StatefulCommandBuffer::DIRTY_SIMPLE_PIPELINE);
  // Clearing the mask makes the next bind observable: binding a again must leave 0, while b sets
  // the bit although it shares a's layout, since the pipeline handle differs.
  cmd.compute.dirty = 0;
  a.bind(cmd);
  EXPECT_EQ(cmd.compute.dirty, 0u);
  b.bind(cmd);
  EXPECT_EQ(cmd.compute.dirty, (uint32_t)StatefulCommandBuffer::DIRTY_SIMPLE_PIPELINE);
}

TEST(ComputePipelines, FailedCompileIsFatalAndLeavesNoHandleOrModule)
{
  FakePipelineDevice f;
  call_log.results["vkCreateComputePipelines"] = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  f.addCompute(0, make_header(1));
  EXPECT_TRUE(CheckCapture::fatalContains("device.vkCreateComputePipelines(device.get(), cache, 1, &cpci, NULL, ptr(handle)) failed"));
  ComputePipeline *p = f.compute().get(compute_id(0));
  // A failed compile still fills the slot with a pipeline object, so a non-null get() does not
  // prove a usable handle. The temporary module is destroyed on this path too.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->getHandle(), VK_NULL_HANDLE);
  EXPECT_EQ(only(call_log.take(), "vkDestroyShaderModule").size(), 1u);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "compiled in"), 0);
}

TEST(ComputePipelines, FailedShaderModuleIsFatalAndCompilesNothing)
{
  FakePipelineDevice f;
  call_log.results["vkCreateShaderModule"] = VK_ERROR_OUT_OF_HOST_MEMORY;
  f.addCompute(0, make_header(1));
  EXPECT_TRUE(CheckCapture::fatalContains("device.vkCreateShaderModule(device.get(), &smci, NULL, ptr(shader)) failed"));
  EXPECT_TRUE(only(call_log.take(), "vkCreateComputePipelines").empty());
}

// --- Replayed registrations

ShaderModuleUse make_use(uint32_t blob_id, uint32_t stage, const char *text)
{
  // blobId has to name a module registered through addShaderModule, or the program is not
  // registered. The header seed is blob_id + 20, so module 12 gets seed 32 and differs from its
  // neighbours.
  ShaderModuleUse u;
  u.header = make_header((uint8_t)(blob_id + 20), stage);
  u.blobId = blob_id;
  u.debugInfo.debugText0 = text;
  return u;
}

TEST(ReplayedRegistrations, ShaderModulesAreFoundByIdAfterOneInTheMiddleWasRemoved)
{
  FakePipelineDevice f(true);
  for (uint32_t id : {10u, 11u, 12u, 13u})
    f.ctx->addShaderModule(id, std::make_unique<ShaderModuleBlob>(make_blob(3 + id)));
  ShaderModuleList &modules = f.shared().shaderModules;
  ASSERT_EQ(modules.size(), 4u);
  // Sizes follow the ID: module 11 has 3 + 11 = 14 words, 56 bytes, so the size proves that the
  // right entry was found.
  EXPECT_EQ(modules.find(11)->size, 14u * 4);
  EXPECT_EQ(only(call_log.take(), "vkCreateShaderModule").size(), 4u);

  // As the end of the work that removed it does: the last entry moves into the freed place, the module
  // waits in the frame slot and dies at the slot's next start.
  FrameInfo &slot = f.shared().getFrame();
  ASSERT_TRUE(move_shader_module_to_frame(f.shared(), 11, slot));
  EXPECT_FALSE(move_shader_module_to_frame(f.shared(), 11, slot));
  ASSERT_EQ(modules.size(), 3u);
  // The list went from 10, 11, 12, 13 to 10, 13, 12, so a position is no stable reference to a
  // module; lookups go by ID.
  EXPECT_EQ(modules.at(1)->id, 13u);
  EXPECT_EQ(modules.at(2)->id, 12u);
  EXPECT_TRUE(call_log.take().empty());
  f.ctx->makeReadyForFrame();
  EXPECT_EQ(only(call_log.take(), "vkDestroyShaderModule"), Lines{"vkDestroyShaderModule M1"});

  const ProgramID id = make_program_id(PROGRAM_TYPE_GRAPHICS, 3, 0);
  f.ctx->addGraphicsProgram(id, make_use(12, VK_SHADER_STAGE_VERTEX_BIT, "vs"), make_use(13, VK_SHADER_STAGE_FRAGMENT_BIT, "fs"),
    nullptr);
  VariatedGraphicsPipeline *p = f.pm().storage<VariatedGraphicsPipeline>().get(id);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->shaderModules[0]->id, 12u);
  EXPECT_EQ(p->shaderModules[1]->id, 13u);
  EXPECT_EQ(p->shaderModules[2], nullptr);
  EXPECT_STREQ(p->debugInfo[0].debugText0.str(), "vs");
  EXPECT_STREQ(p->debugInfo[1].debugText0.str(), "fs");
  EXPECT_STREQ(p->debugInfo[2].debugText0.str(), GraphicsPipeline::emptyDebugInfo.debugText0.str());
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST(ReplayedRegistrations, GraphicsProgramWithGeometryStageCopiesItsDebugTexts)
{
  FakePipelineDevice f(true);
  for (uint32_t id : {1u, 2u, 3u})
    f.ctx->addShaderModule(id, std::make_unique<ShaderModuleBlob>(make_blob()));
  const ProgramID id = make_program_id(PROGRAM_TYPE_GRAPHICS, 0, 0);
  const ShaderModuleUse gs = make_use(3, VK_SHADER_STAGE_GEOMETRY_BIT, "gs");
  f.ctx->addGraphicsProgram(id, make_use(1, VK_SHADER_STAGE_VERTEX_BIT, "vs"), make_use(2, VK_SHADER_STAGE_FRAGMENT_BIT, "fs"), &gs);
  VariatedGraphicsPipeline *p = f.pm().storage<VariatedGraphicsPipeline>().get(id);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->shaderModules[2]->id, 3u);
  EXPECT_STREQ(p->debugInfo[2].debugText0.str(), "gs");
  EXPECT_EQ(p->layout->stageCount, 3u);
}

TEST(ReplayedRegistrations, GraphicsProgramNamingAnUnknownModuleRegistersNothing)
{
  FakePipelineDevice f(true);
  f.ctx->addShaderModule(1, std::make_unique<ShaderModuleBlob>(make_blob()));
  const ProgramID id = make_program_id(PROGRAM_TYPE_GRAPHICS, 0, 0);
  f.ctx->addGraphicsProgram(id, make_use(1, VK_SHADER_STAGE_VERTEX_BIT, "vs"), make_use(9, VK_SHADER_STAGE_FRAGMENT_BIT, "fs"), nullptr);
  // One unknown module, ID 9, rejects the whole program even though vertex module 1 exists. The
  // slot stays empty and the error is logged once.
  EXPECT_EQ(f.pm().storage<VariatedGraphicsPipeline>().get(id), nullptr);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "names a shader module that is not registered"), 1);
}

TEST(ReplayedRegistrations, ComputeProgramsGetTheirDebugTextsAndLeaveThroughFrameStarts)
{
  FakePipelineDevice f(true);
  const ProgramID id = compute_id(2);
  f.ctx->addComputeProgram(id, {16, 0, 0}, std::make_unique<ShaderModuleBlob>(make_blob()), make_header(1));
  ComputePipeline *p = f.compute().get(id);
  ASSERT_NE(p, nullptr);

  auto info = std::make_unique<ShaderDebugInfo>();
  info->debugText0 = "name";
  info->debugText6 = "source";
  f.ctx->attachComputeProgramDebugInfo(id, std::move(info));
  EXPECT_STREQ(p->getDebugInfo().debugText0.str(), "name");
  EXPECT_STREQ(p->getDebugInfo().debugText6.str(), "source");
  // Empty texts replace the old ones with empty ones.
  f.ctx->attachComputeProgramDebugInfo(id, std::make_unique<ShaderDebugInfo>());
  EXPECT_STREQ(p->getDebugInfo().debugText0.str(), "");
  EXPECT_STREQ(p->getDebugInfo().debugText6.str(), "");

  f.ctx->attachComputeProgramDebugInfo(make_program_id(PROGRAM_TYPE_GRAPHICS, 2, 0), std::make_unique<ShaderDebugInfo>());
  EXPECT_TRUE(CheckCapture::hasAssert("ProgramType::checkID(program)"));

  call_log.take();
  f.ctx->removeProgram(id);
  // The slot is empty at once, but the pipeline lives on as the pending entry; p must not be used
  // once the frame starts below have run.
  EXPECT_EQ(f.compute().get(id), nullptr);
  EXPECT_EQ(f.compute().pendingRemovals.size(), 1);
  // The frame slots' starts process the removal.
  for (int i = 0; i < 3; ++i)
    f.ctx->makeReadyForFrame();
  EXPECT_EQ(only(call_log.take(), "vkDestroyPipeline ").size(), 1u);
  EXPECT_TRUE(f.compute().pendingRemovals.empty());
}

TEST(ReplayedRegistrations, ModulesStillRegisteredAtShutdownAreDestroyed)
{
  auto f = std::make_unique<FakePipelineDevice>(true);
  f->ctx->addShaderModule(5, std::make_unique<ShaderModuleBlob>(make_blob()));
  f->ctx->addShaderModule(6, std::make_unique<ShaderModuleBlob>(make_blob()));
  call_log.take();
  // Nothing removed the two modules, so they are still registered, and the shutdown destroys them
  // in the order they were added: M0 for ID 5, then M1 for ID 6.
  f->ctx->shutdownFrameStates();
  EXPECT_EQ(only(call_log.take(), "vkDestroyShaderModule"), (Lines{"vkDestroyShaderModule M0", "vkDestroyShaderModule M1"}));
}
} // namespace
