// The d3d ray-tracing calls over a recording device context whose device claims ray tracing: shader types,
// program ids, the t-register slots, instance records, and what builds, traces and handle copies record.
#include "context/recordingTarget.h"
#include "frontState/frontStateEnv.h"
#include "raytrace_front.h"
#include "shaders/shader_program_database.h"
#include <drv3d/d3dBinding.h>
#include <drv3d/d3dRaytrace.h>
#include <drv3d/d3dShaders.h>
#include "raytraceShaders.h"

#include <string.h>

using namespace front_test;
using ctx_test::only;
using ctx_test::RecordingContext;
using vesta_test::CheckCapture;
using Lines = std::vector<std::string>;
using raytrace_test::spv_binary;

namespace
{
// Makes a buffer with a given handle and no Vulkan object behind it. The caller owns the result;
// the fixture's buffer() puts it into a unique_ptr.
Buffer *fake_buffer(uint64_t handle, uint32_t block)
{
  BufferDescription d;
  d.blockSize = block;
  Buffer *b = new Buffer(d, false);
  b->setHandle(handle);
  return b;
}

// Fixture that turns d3d and record_ calls into text lines in rc.target. Tests drain those lines
// with take(), so a later take() holds only what was recorded since the previous one. Bindings and
// programs live in the global api_state, which TearDown empties for the next test.
struct RaytraceFront : FrontFixture
{
  RecordingContext rc{0};
  State &s = api_state.state;
  ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
  std::vector<uint32_t> rgen = spv_binary(trace_probe_rgen), miss = spv_binary(trace_probe_rmiss), chit = spv_binary(trace_probe_rchit);
  std::vector<std::unique_ptr<Buffer>> buffers;
  std::vector<std::unique_ptr<RaytraceAccelerationStructure>> structures;

  void SetUp() override
  {
    FrontFixture::SetUp();
    // Claims ray tracing by setting the extension bit alone. This is enough for the front calls to
    // accept work, since the recording target stands where execution would be.
    rc.dev.device.extensionBits = rc.dev.device.extensionBit<RaytracingNV>();
    set_device(&rc.dev);
    rc.target.take();
  }
  void TearDown() override
  {
    // Clears the slots while the structures they point to still exist; the fixture's members are
    // destroyed only after TearDown.
    s.clearBindings();
    db.removeAll(*rc.ctx);
    // The device only borrows a scratch buffer from the buffers list. That list is declared after
    // rc and so destroyed before it, and a pointer left here would outlive its buffer.
    rc.dev.raytraceScratchBuffer = nullptr;
    set_device(nullptr);
    FrontFixture::TearDown();
  }
  Buffer *buffer(uint64_t handle, uint32_t block)
  {
    buffers.emplace_back(fake_buffer(handle, block));
    return buffers.back().get();
  }
  // Gives a structure two separate numbers: the Vulkan object handle, used when recording builds,
  // and deviceHandle, the 64-bit value that instance records carry.
  RaytraceAccelerationStructure *structure(uint64_t handle, uint64_t device_handle)
  {
    structures.push_back(std::make_unique<RaytraceAccelerationStructure>(RaytraceASDescription{}, false));
    structures.back()->setHandle(handle);
    structures.back()->deviceHandle = device_handle;
    return structures.back().get();
  }
  // The public type is an opaque name for the driver's own object, so a cast is enough and the
  // slots can be compared with the original pointer.
  static ::RaytraceTopAccelerationStructure *top(RaytraceAccelerationStructure *as)
  {
    return reinterpret_cast<::RaytraceTopAccelerationStructure *>(as);
  }
  // Creates three shaders and a program with one group for each, at recursion depth 1. The group
  // indices refer to the list order, so group 0, left at zero, is ray generation. The id comes
  // back unchecked, and callers assert that it is not negative.
  int program()
  {
    const int shaders[] = {d3d::create_raytrace_shader(RAYTRACE_SHADER_RAY_GEN, rgen.data(), (uint32_t)(rgen.size() * 4)),
      d3d::create_raytrace_shader(RAYTRACE_SHADER_MISS, miss.data(), (uint32_t)(miss.size() * 4)),
      d3d::create_raytrace_shader(RAYTRACE_SHADER_CLOSEST_HIT, chit.data(), (uint32_t)(chit.size() * 4))};
    ::RaytraceShaderGroup groups[3] = {};
    groups[1].generalShader = 1;
    groups[2].type = 1;
    groups[2].closestHitShader = 2;
    return d3d::create_raytrace_program(shaders, 3, groups, 3, 1);
  }
};
} // namespace

TEST_F(RaytraceFront, ShaderTypesSelectTheirStage)
{
  const struct
  {
    uint32_t type, stage;
  } cases[] = {{0, VK_SHADER_STAGE_RAYGEN_BIT_NV}, {1, VK_SHADER_STAGE_ANY_HIT_BIT_NV}, {2, VK_SHADER_STAGE_CLOSEST_HIT_BIT_NV},
    {3, VK_SHADER_STAGE_MISS_BIT_NV}, {4, VK_SHADER_STAGE_INTERSECTION_BIT_NV}, {5, VK_SHADER_STAGE_CALLABLE_BIT_NV}};
  for (const auto &c : cases)
  {
    // The same ray generation binary serves for each type, which shows that the stage is taken
    // from the type argument and not from the code.
    const int id = d3d::create_raytrace_shader(c.type, rgen.data(), (uint32_t)(rgen.size() * 4));
    ASSERT_GE(id, 0) << "type " << c.type;
    ShaderInfo *info = db.shaderStorage.get(ShaderID(id));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->header->header.stage, c.stage) << "type " << c.type;
    d3d::delete_raytrace_shader(id);
    EXPECT_EQ(db.shaderStorage.get(ShaderID(id)), nullptr) << "type " << c.type;
  }
  rc.target.take();
  const size_t before = db.shaderStorage.liveCount();
  // Types end at 5, so 6 is the first refused value.
  EXPECT_EQ(d3d::create_raytrace_shader(6, rgen.data(), (uint32_t)(rgen.size() * 4)), -1);
  EXPECT_EQ(d3d::create_raytrace_shader(0, nullptr, 0), -1);
  // An unchanged live count shows that a refused call leaves no half-made shader in the storage.
  EXPECT_EQ(db.shaderStorage.liveCount(), before);
  EXPECT_TRUE(rc.target.take().empty()) << "nothing recorded";
}

TEST_F(RaytraceFront, ProgramsAreOfTypeTwoAndReuseAFreedIndex)
{
  const int a = program(), b = program();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // The low two bits of a program id hold its type, and 2 marks ray tracing. The index has to be
  // read through program_index, not from the raw id.
  EXPECT_EQ(a & 3, 2);
  EXPECT_EQ(b & 3, 2);
  EXPECT_NE(program_index(ProgramID(a)), program_index(ProgramID(b)));
  // The 1 is the recursion depth given by program(), and the two 3s are its shader and group
  // counts.
  EXPECT_EQ(only(rc.target.take(), "addRaytracePipeline"),
    (Lines{ctx_test::line("addRaytracePipeline", a, 1u, 3u, true, 3u, true), ctx_test::line("addRaytracePipeline", b, 1u, 3u, true, 3u, true)}));

  d3d::delete_program(a);
  EXPECT_EQ(only(rc.target.take(), "removeProgram"), (Lines{ctx_test::line("removeProgram", a)}));
  const int c = program();
  ASSERT_GE(c, 0);
  // The index comes back; the id's generation tells the stale one apart, so deleting it again is refused.
  EXPECT_EQ(program_index(ProgramID(c)), program_index(ProgramID(a)));
  // Both ids have the same index here, so a lookup by index alone would return the new program for
  // the stale id.
  EXPECT_EQ(db.getRaytraceProgram(ProgramID(a)), nullptr);
  EXPECT_NE(db.getRaytraceProgram(ProgramID(c)), nullptr);
  // Drains the lines from creating the new program before the second delete is judged.
  rc.target.take();
  d3d::delete_program(a);
  EXPECT_TRUE(only(rc.target.take(), "removeProgram").empty());
}

TEST_F(RaytraceFront, ProgramsOfUnknownShadersAreRefused)
{
  // The database is empty at this point, so the id names no shader. This is refused by return
  // value, while the null list in the second call also raises an assert.
  const int shaders[] = {12345};
  ::RaytraceShaderGroup group;
  EXPECT_EQ(d3d::create_raytrace_program(shaders, 1, &group, 1, 1), -1);
  EXPECT_EQ(d3d::create_raytrace_program(nullptr, 1, &group, 1, 1), -1);
  EXPECT_TRUE(CheckCapture::hasAssert("shaders != nullptr"));
  EXPECT_EQ(db.programCount(), 0u);
}

TEST_F(RaytraceFront, TRegisterSlots)
{
  RaytraceAccelerationStructure *a = structure(0xA5, 1), *b = structure(0xB5, 2);
  StageResources &r = s.stageResources[STAGE_RAYTRACE];
  // The mask is zeroed before a step so that the bits found afterwards come from that call alone.
  r.tRegisterDirty = 0;
  EXPECT_TRUE(d3d::set_top_acceleration_structure(STAGE_RAYTRACE, 5, top(a)));
  // Slot n has bit n in the mask: slot 5 gives 1 << 5, or 0x20. The shift is done in 64 bits to
  // match the mask.
  EXPECT_EQ(r.tRegisterDirty, 1ull << 5);
  r.tRegisterDirty = 0;
  EXPECT_TRUE(d3d::set_top_acceleration_structure(STAGE_RAYTRACE, 5, top(a)));
  EXPECT_EQ(r.tRegisterDirty, 0u) << "the same structure again";
  EXPECT_TRUE(d3d::set_top_acceleration_structure(STAGE_RAYTRACE, 5, top(b)));
  EXPECT_EQ(r.tRegisterDirty, 1ull << 5);
  // The slot keeps the driver's own pointer, without a copy of the structure.
  EXPECT_EQ(r.tRegisterRaytraceAccelerataionStructures[5], b);

  // A structure replaces a texture in the slot, and a texture replaces the structure.
  BaseTex *t = tex(RES3D_TEX, 0, 4, 4);
  ASSERT_TRUE(d3d::set_tex(STAGE_CS, 2, t));
  ASSERT_EQ(s.stageResources[STAGE_CS].tRegisterTextures[2], t);
  EXPECT_TRUE(d3d::set_top_acceleration_structure(STAGE_CS, 2, top(a)));
  // A t-register holds either a texture or a structure. Setting one must null the other, or the
  // slot would offer two resources for the same register.
  EXPECT_EQ(s.stageResources[STAGE_CS].tRegisterTextures[2], nullptr);
  EXPECT_EQ(s.stageResources[STAGE_CS].tRegisterRaytraceAccelerataionStructures[2], a);
  ASSERT_TRUE(d3d::set_tex(STAGE_CS, 2, t));
  EXPECT_EQ(s.stageResources[STAGE_CS].tRegisterRaytraceAccelerataionStructures[2], nullptr);

  // Out of range: reported, and nothing written.
  CheckCapture::clear();
  // Each call breaks one limit and keeps the other valid, so the two asserts can be told apart:
  // stage 4 with slot 0, then the ray-tracing stage with slot 32.
  EXPECT_FALSE(d3d::set_top_acceleration_structure(4, 0, top(a)));
  EXPECT_FALSE(d3d::set_top_acceleration_structure(STAGE_RAYTRACE, 32, top(a)));
  EXPECT_TRUE(CheckCapture::hasAssert("stage < array_size(stageResources)"));
  EXPECT_TRUE(CheckCapture::hasAssert("index < array_size(target.tRegisterRaytraceAccelerataionStructures)"));
}

// Deletion has to search the slots of each stage, since the same structure may be bound in
// several. Here it sits in slot 0 of one stage and slot 7 of another, beside a second structure
// that must stay.
TEST_F(RaytraceFront, ADeletedStructureLeavesEverySlot)
{
  RaytraceAccelerationStructure *a = structure(0xA5, 1), *b = structure(0xB5, 2);
  d3d::set_top_acceleration_structure(STAGE_RAYTRACE, 0, top(a));
  d3d::set_top_acceleration_structure(STAGE_CS, 7, top(a));
  d3d::set_top_acceleration_structure(STAGE_RAYTRACE, 1, top(b));
  // The three bindings above have marked their slots dirty. Zeroing the masks leaves only the
  // marks made by the deletion.
  for (StageResources &r : s.stageResources)
    r.tRegisterDirty = 0;
  d3d::delete_raytrace_top_acceleration_structure(top(a));
  // The structure itself goes with the work; the list is emptied here, as the test owns the object.
  std::vector<drv3d_vulkan::RaytraceTopAccelerationStructure *> &queued = rc.ctx->currentWork().topAccelerationStructuresToDelete;
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ((void *)queued[0], (void *)a);
  queued.clear();
  EXPECT_EQ(s.stageResources[STAGE_RAYTRACE].tRegisterRaytraceAccelerataionStructures[0], nullptr);
  EXPECT_EQ(s.stageResources[STAGE_CS].tRegisterRaytraceAccelerataionStructures[7], nullptr);
  EXPECT_EQ(s.stageResources[STAGE_RAYTRACE].tRegisterRaytraceAccelerataionStructures[1], b);
  // Exactly bit 0 is set: the emptied slot is marked for rebinding, while slot 1, which still
  // holds b, is not.
  EXPECT_EQ(s.stageResources[STAGE_RAYTRACE].tRegisterDirty, 1u);
  EXPECT_EQ(s.stageResources[STAGE_CS].tRegisterDirty, 1ull << 7);
}

// A record is 64 bytes: 48 for the twelve floats of the transform, 8 for id, mask, offset and
// flags, then 8 for the structure. The first 56 are copied as they are, and the pointer at the end
// is replaced by the structure's deviceHandle.
TEST_F(RaytraceFront, InstanceRecordsCarryTheNativeHandles)
{
  RaytraceAccelerationStructure *a = structure(0xA5, 0x1122334455667788ull), *b = structure(0xB5, 0x99);
  ::RaytraceGeometryInstanceDescription desc[3];
  memset(desc, 0, sizeof(desc));
  for (int i = 0; i < 3; ++i)
  {
    for (int k = 0; k < 12; ++k)
      desc[i].transform[k] = (float)(i * 12 + k);
    // The values differ between fields and between instances, so a mixed-up field or record shows
    // in the comparison.
    desc[i].instanceId = 0xABCDEF - i;
    desc[i].instanceMask = 0xF0 + i;
    desc[i].instanceOffset = 7 * i;
    desc[i].flags = i;
  }
  desc[0].accelerationStructure = reinterpret_cast<::RaytraceBottomAccelerationStructure *>(a);
  desc[1].accelerationStructure = reinterpret_cast<::RaytraceBottomAccelerationStructure *>(b);
  desc[2].accelerationStructure = nullptr; // an instance without geometry

  // Room for three records plus 16 guard bytes. The 0xCD fill makes a stray write visible, both
  // for count 0 and past the third record.
  uint8_t out[3 * 64 + 16];
  memset(out, 0xCD, sizeof(out));
  d3d::write_raytrace_index_entries_to_memory(0, desc, out);
  for (uint8_t v : out)
    ASSERT_EQ(v, 0xCD) << "count 0 writes nothing";

  d3d::write_raytrace_index_entries_to_memory(3, desc, out);
  // The expected handles in instance order. The null structure must become 0, so the writer may
  // not read a deviceHandle through it.
  const uint64_t handles[] = {0x1122334455667788ull, 0x99, 0};
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ(memcmp(out + i * 64, &desc[i], 56), 0) << "instance " << i;
    uint64_t h = 0;
    // Copied out by memcpy because a byte array promises no alignment for a 64-bit read. For
    // instance 2 the handle starts at 2 * 64 + 56 = 184.
    memcpy(&h, out + i * 64 + 56, 8);
    EXPECT_EQ(h, handles[i]) << "instance " << i;
  }
  for (size_t i = 3 * 64; i < sizeof(out); ++i)
    ASSERT_EQ(out[i], 0xCD) << "nothing past the records";
}

TEST_F(RaytraceFront, TraceFlushesTheRaytraceStageThenDispatches)
{
  const int prog = program();
  ASSERT_GE(prog, 0);
  RaytraceAccelerationStructure *as = structure(0xA5, 1);
  Buffer *rg = buffer(0x100, 256), *ms = buffer(0x200, 256), *ht = buffer(0x300, 256), *cl = buffer(0x400, 256);
  ASSERT_TRUE(d3d::set_program(prog));
  d3d::set_top_acceleration_structure(STAGE_RAYTRACE, 3, top(as));
  // Creating the program recorded lines of its own. After this drain, the lines found below come
  // from the trace, which shows that the bindings are flushed there.
  rc.target.take();

  ASSERT_TRUE(record_trace_rays(*rc.ctx, s, nullptr, nullptr, rg, 0, ms, 32, 16, ht, 64, 32, nullptr, 0, 0, 64, 32, 1));
  const Lines lines = rc.target.take();
  EXPECT_EQ(only(lines, "setRaytracePipeline"), (Lines{ctx_test::line("setRaytracePipeline", prog)}));
  EXPECT_EQ(only(lines, "setRaytraceAccelerationStructure"), (Lines{ctx_test::line("setRaytraceAccelerationStructure", 3u, 3u, as)}));
  // Each table is recorded as handle and offset, followed by a stride except for ray generation.
  // The missing callable table becomes a null handle with zeros, and the last three numbers are
  // the trace size.
  EXPECT_EQ(only(lines, "traceRays"),
    (Lines{ctx_test::line("traceRays", rg->getHandle(), 0u, ms->getHandle(), 32u, 16u, ht->getHandle(), 64u, 32u, (VkBuffer)VK_NULL_HANDLE, 0u,
      0u, 64u, 32u, 1u)}));
  // The flush clears the program's dirty state and the slot mask, and this is what lets the next
  // trace skip both bindings.
  EXPECT_FALSE(s.isDirty(DirtyState::RAYTRACE_PROGRAM));
  EXPECT_EQ(s.stageResources[STAGE_RAYTRACE].tRegisterDirty, 0u);

  // A second trace binds nothing again; the callable table goes with it when given.
  ASSERT_TRUE(record_trace_rays(*rc.ctx, s, nullptr, nullptr, rg, 0, ms, 0, 16, ht, 0, 32, cl, 8, 16, 8, 8, 2));
  const Lines again = rc.target.take();
  EXPECT_TRUE(only(again, "setRaytracePipeline").empty());
  EXPECT_TRUE(only(again, "setRaytraceAccelerationStructure").empty());
  EXPECT_EQ(only(again, "traceRays"),
    (Lines{ctx_test::line("traceRays", rg->getHandle(), 0u, ms->getHandle(), 0u, 16u, ht->getHandle(), 0u, 32u, cl->getHandle(), 8u,
      16u, 8u, 8u, 2u)}));

  // The ray generation, miss and hit tables are required.
  const struct
  {
    Buffer *rg, *ms, *ht;
    const char *cond;
  } missing[] = {{nullptr, ms, ht, "rayGenTable != nullptr"}, {rg, nullptr, ht, "missTable != nullptr"}, {rg, ms, nullptr, "hitTable != nullptr"}};
  for (const auto &m : missing)
  {
    // Asserts pile up in the capture, so it is emptied for each row; otherwise a match could come
    // from the row before.
    CheckCapture::clear();
    EXPECT_FALSE(record_trace_rays(*rc.ctx, s, nullptr, nullptr, m.rg, 0, m.ms, 0, 0, m.ht, 0, 0, nullptr, 0, 0, 1, 1, 1)) << m.cond;
    EXPECT_TRUE(CheckCapture::hasAssert(m.cond)) << m.cond;
    // The tables are checked before anything is recorded, so a refused trace leaves no part of its
    // work in the stream.
    EXPECT_TRUE(rc.target.take().empty()) << m.cond;
  }
}

TEST_F(RaytraceFront, BuildsUseTheDevicesScratchBuffer)
{
  RaytraceAccelerationStructure *bottom = structure(0xB0, 1), *topAs = structure(0x70, 2);
  Buffer *vb = buffer(0x500, 1024), *inst = buffer(0x600, 128);
  drv3d_vulkan::RaytraceGeometryDescription geo;
  geo.type = drv3d_vulkan::RaytraceGeometryDescription::TRIANGLES;
  // Three vertices of 12 bytes each, with no index buffer and an index count of 0. The final 1 is
  // the geometry flags.
  geo.data.triangles = {{vb, 0}, {}, 3, 12, 0, 0x20000, 0, 0, 1};

  // No structure was ever created, so there is no scratch buffer: nothing is recorded.
  EXPECT_FALSE(record_bottom_build(rc.dev, *rc.ctx, bottom, &geo, 1, 0, false));
  EXPECT_TRUE(CheckCapture::hasAssert("scratch buffer"));
  EXPECT_TRUE(rc.target.take().empty());

  Buffer *scratch = buffer(0x5C, 4096);
  // Set by hand so the builds can run without creating a structure through d3d. From here on, a
  // refusal can't be due to the scratch buffer.
  rc.dev.raytraceScratchBuffer = scratch;
  ASSERT_TRUE(record_bottom_build(rc.dev, *rc.ctx, bottom, &geo, 1, 0x21, true));
  ASSERT_TRUE(record_top_build(rc.dev, *rc.ctx, topAs, inst, 2, 0x4, false));
  const Lines builds = only(rc.target.take(), "buildAccelerationStructure");
  ASSERT_EQ(builds.size(), 2u);
  // The bottom build carries one geometry and no instance buffer. Of the build flags 0x21 only 1
  // is recorded, and the true is the update argument.
  EXPECT_EQ(builds[0], ctx_test::line("buildAccelerationStructure", VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_NV, 0u, (VkBuffer)VK_NULL_HANDLE,
                         0u, 1u, 0u, 1u, true, bottom->getHandle(), (VkAccelerationStructureNV)VK_NULL_HANDLE, scratch->getHandle()));
  // The top build is the reverse: two instances and their buffer, with no geometry. Its flag 4
  // passes unchanged, and both builds use the same scratch buffer.
  EXPECT_EQ(builds[1], ctx_test::line("buildAccelerationStructure", VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_NV, 2u, inst->getHandle(),
                         0u, 0u, 0u, 4u, false, topAs->getHandle(), (VkAccelerationStructureNV)VK_NULL_HANDLE, scratch->getHandle()));

  CheckCapture::clear();
  EXPECT_FALSE(record_top_build(rc.dev, *rc.ctx, topAs, nullptr, 2, 0, false));
  EXPECT_FALSE(record_bottom_build(rc.dev, *rc.ctx, bottom, nullptr, 1, 0, false));
  EXPECT_TRUE(CheckCapture::hasAssert("instance_buffer != nullptr"));
  EXPECT_TRUE(CheckCapture::hasAssert("geometry != nullptr"));
  EXPECT_TRUE(rc.target.take().empty());
}

TEST_F(RaytraceFront, HandleCopiesStayInsideTheBuffer)
{
  const int prog = program();
  ASSERT_GE(prog, 0);
  std::vector<uint8_t> mapped(256);
  Buffer *table = buffer(0x800, 256);
  // The copy goes to host memory, so the recorded target is the mapped pointer plus the offset and
  // not a buffer handle.
  table->mappedPointer = mapped.data();
  rc.target.take();

  // The buffer has 256 bytes. 64 at 192 ends exactly at 256 and fits, while 64 at 193 ends at 257
  // and does not. 16 at 0xFFFFFFF8 would wrap to 8 in 32-bit arithmetic and seem to fit, so the
  // check must not rely on such a sum.
  const struct
  {
    uint32_t size, offset;
    bool ok;
  } cases[] = {{96, 0, true}, {64, 192, true}, {64, 193, false}, {257, 0, false}, {16, 0xFFFFFFF8u, false}};
  for (const auto &c : cases)
  {
    CheckCapture::clear();
    EXPECT_EQ(record_group_handle_copy(*rc.ctx, prog, 0, 3, c.size, table, c.offset), c.ok) << c.size << "@" << c.offset;
    const Lines copies = only(rc.target.take(), "copyRaytraceShaderGroupHandlesToMemory");
    if (c.ok)
      EXPECT_EQ(copies, (Lines{ctx_test::line("copyRaytraceShaderGroupHandlesToMemory", prog, 0u, 3u, c.size, mapped.data() + c.offset)}));
    else
    {
      EXPECT_TRUE(copies.empty());
      EXPECT_TRUE(CheckCapture::hasAssert("offset + size <= buffer size"));
    }
  }
  EXPECT_FALSE(record_group_handle_copy(*rc.ctx, prog, 0, 1, 16, nullptr, 0));
}

TEST_F(RaytraceFront, WithoutDeviceSupportNothingIsMadeOrRecorded)
{
  // Takes back the support that SetUp claimed, before any d3d call is made.
  rc.dev.device.extensionBits = 0;
  // A scratch buffer is present, so its absence can't be the reason for the refusals below.
  rc.dev.raytraceScratchBuffer = buffer(0x5C, 4096);
  ::RaytraceGeometryDescription geo;
  const size_t shaders = db.shaderStorage.liveCount();
  EXPECT_EQ(d3d::create_raytrace_bottom_acceleration_structure(&geo, 1, 0), nullptr);
  EXPECT_EQ(d3d::create_raytrace_top_acceleration_structure(4, 0), nullptr);
  // The binary and type are valid, which leaves the missing extension as the only ground for the
  // -1.
  EXPECT_EQ(d3d::create_raytrace_shader(0, rgen.data(), (uint32_t)(rgen.size() * 4)), -1);
  const int ids[] = {0};
  ::RaytraceShaderGroup group;
  EXPECT_EQ(d3d::create_raytrace_program(ids, 1, &group, 1, 1), -1);
  EXPECT_FALSE(d3d::build_top_acceleration_structure(nullptr, nullptr, 1, 0, false));
  EXPECT_FALSE(d3d::build_bottom_acceleration_structure(nullptr, &geo, 1, 0, false));
  EXPECT_FALSE(d3d::copy_raytrace_shader_handle_to_memory(0, 0, 1, 16, nullptr, 0));
  EXPECT_FALSE(d3d::trace_rays(nullptr, 0, nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 1, 1, 1));
  EXPECT_EQ(db.shaderStorage.liveCount(), shaders);
  EXPECT_TRUE(rc.target.take().empty());
  // Null arguments are passed above, yet no assert fires: support is tested before the arguments
  // are.
  EXPECT_TRUE(CheckCapture::asserts.empty()) << "a refusal, not a misuse";
}

TEST(RaytraceDescriptors, AccelerationStructureType)
{
  // 1000165000 is the value of the NV acceleration structure descriptor type, which lies far
  // outside the core range of descriptor types.
  EXPECT_TRUE(isRaytraceAcclerationStructure((VkDescriptorType)1000165000));
  EXPECT_FALSE(isRaytraceAcclerationStructure(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER));
  EXPECT_FALSE(isRaytraceAcclerationStructure(VK_DESCRIPTOR_TYPE_SAMPLER));
}
