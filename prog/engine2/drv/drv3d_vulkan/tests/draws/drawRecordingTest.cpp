// Recording of draws, dispatches and ray tracing: the exact bytes each call records, what it freezes at
// the call (discard blocks, converted geometries), and that the immediate mode runs each at once.
#include "context/recordingTarget.h"
#include <drv3d/d3dDraw.h>

#include <gtest/gtest.h>
#include <functional>
#include <stddef.h>

using namespace drv3d_vulkan;
using ctx_test::RecordingContext;
using ctx_test::RecordingTarget;

namespace
{
// Context for the tests below. By default the deferred bit is set in the configuration, so calls
// pile up in the stream and can be read back as bytes; with immediate set, the configuration is 0
// and each call goes straight to the replay target.
struct Recorder : RecordingContext
{
  explicit Recorder(bool immediate = false) : RecordingContext(immediate ? 0 : 1ull << Device::Config::EXECUTE_DEFERRED) {}
  // Gives command i as a typed copy after checking its kind. The checks are EXPECT because the
  // fatal ASSERT forms need a function returning void, so the index is tested a second time and an
  // index out of range yields a zeroed record.
  template <class T>
  T record(size_t i)
  {
    auto s = stream();
    T v = {};
    EXPECT_LT(i, s.size());
    if (i < s.size())
    {
      EXPECT_EQ(s[i].first, command_kind<T>);
      // Copied instead of cast in place, because a byte vector promises no alignment for T.
      memcpy((void *)&v, s[i].second.data(), sizeof(T));
    }
    return v;
  }
};

// The expected image of a record: zero bytes with each field written at its offset.
template <class T>
struct Expected
{
  // Starting from zero makes padding part of the comparison: a record whose gaps hold leftover
  // bytes fails, even if every field is right.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(T), 0);
  // The number of bytes written follows from the argument's type, not from the field's, so the
  // literal has to match the field: 5u writes four bytes, true writes one. The object is returned
  // so that calls can be chained.
  template <class V>
  Expected &put(size_t offset, const V &v)
  {
    EXPECT_LE(offset + sizeof(V), sizeof(T));
    memcpy(bytes.data() + offset, &v, sizeof(V));
    return *this;
  }
  // Written member by member, because copying a whole BufferRef could carry indeterminate padding
  // into the expected image. A default reference therefore has to come out with zero gaps too.
  Expected &ref(size_t offset, const BufferRef &r)
  {
    put(offset + offsetof(BufferRef, buffer), r.buffer);
    put(offset + offsetof(BufferRef, discardIndex), r.discardIndex);
    return put(offset + offsetof(BufferRef, size), r.size);
  }
  Expected &sub(size_t offset, const BufferSubAllocation &a)
  {
    put(offset + offsetof(BufferSubAllocation, buffer), a.buffer);
    put(offset + offsetof(BufferSubAllocation, offset), a.offset);
    return put(offset + offsetof(BufferSubAllocation, size), a.size);
  }
};

// Turns bytes into text so that a failed comparison prints both records. Each byte takes exactly
// two digits (0x0a gives "0a"), so the character position divided by two is the offset in the
// record.
std::string hex(const std::vector<uint8_t> &b)
{
  std::string s;
  char buf[4];
  for (uint8_t v : b)
  {
    snprintf(buf, sizeof(buf), "%02x", v);
    s += buf;
  }
  return s;
}

// A buffer whose discard block, handle and base offset are set directly, with no Vulkan memory
// behind it. Handles are plain numbers to compare. Where an address is resolved, it is base +
// current block * block size + offset: a base of 4096, block 1 of 1024 bytes and offset 16 give
// 5136.
struct FakeBuffer
{
  Buffer buf;
  FakeBuffer(uint32_t block, uint32_t discards, uint32_t current, uint64_t handle = 0, uint32_t base = 0) : buf(make_desc(block, discards), false)
  {
    buf.currentDiscardIndex = current;
    buf.setHandle(handle);
    buf.bufOffset = base;
  }
  // Static because it runs in the initializer list, before buf exists.
  static BufferDescription make_desc(uint32_t block, uint32_t discards)
  {
    BufferDescription bd;
    bd.blockSize = block;
    bd.discardCount = discards;
    return bd;
  }
};

// Describes a triangle geometry with as many indices as vertices. Either buffer may be null, which
// the tests use for geometry without indices or without vertex data. The discard block is not
// stored here: the description only points at the buffer, and the block is read when the geometry
// is converted.
RaytraceGeometryDescription triangles(Buffer *vb, uint32_t vertex_offset, Buffer *ib, uint32_t index_offset, uint32_t vertices)
{
  RaytraceGeometryDescription d;
  d.type = RaytraceGeometryDescription::TRIANGLES;
  d.data.triangles.vertexBuffer = {vb, 0};
  d.data.triangles.indexBuffer = {ib, 0x20};
  d.data.triangles.vertexCount = vertices;
  d.data.triangles.vertexStride = 12;
  d.data.triangles.vertexOffset = vertex_offset;
  d.data.triangles.vertexFormat = 0x20000;
  d.data.triangles.indexCount = vertices;
  d.data.triangles.indexOffset = index_offset;
  d.data.triangles.flags = 1;
  return d;
}
} // namespace

// Each case makes one call on a deferred context and compares the kind and the complete byte image
// of the one command recorded. When a command gains a field, its expected image must name the
// field too, unless the field is zero in that case.
TEST(DrawRecording, EachOperationRecordsItsExactRecord)
{
  // The current blocks (3, 1, 2 and 0) and the block sizes all differ, so a reference taken from
  // the wrong buffer shows up in the bytes.
  FakeBuffer ind(64, 4, 3), gen(256, 2, 1), miss(128, 3, 2), hit(512, 1, 0);
  // A recorded reference carries the buffer, its block at the time of the call and the block size,
  // here 3 and 64.
  const BufferRef indRef = {&ind.buf, 3, 64};
  // The buffer pointers are invented numbers. Recording stores them as values, so nothing may
  // follow them in this test.
  const BufferSubAllocation vtx = {(Buffer *)0x1100, 64, 96}, idx = {(Buffer *)0x2200, 128, 12};
  const auto strip = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  struct Case
  {
    const char *name;
    std::function<void(DeviceContext &)> call;
    uint8_t kind;
    std::vector<uint8_t> bytes;
  };
  using TR = CmdTraceRays;
  // Within a call the numeric arguments differ from one another, so two swapped fields change the
  // image. A null buffer is recorded as an all-zero reference: the indirect draw without a buffer
  // simply leaves that field out, and the callable table of traceRays is given as a default
  // reference.
  const std::vector<Case> cases = {
    {"draw", [&](DeviceContext &c) { c.draw(strip, 5, 6, 7, 8); }, command_kind<CmdDraw>,
      Expected<CmdDraw>()
        .put(offsetof(CmdDraw, top), strip)
        .put(offsetof(CmdDraw, start), 5u)
        .put(offsetof(CmdDraw, count), 6u)
        .put(offsetof(CmdDraw, firstInstance), 7u)
        .put(offsetof(CmdDraw, instanceCount), 8u)
        .bytes},
    {"drawIndexed", [&](DeviceContext &c) { c.drawIndexed(strip, 9, 10, -11, 12, 13); }, command_kind<CmdDrawIndexed>,
      Expected<CmdDrawIndexed>()
        .put(offsetof(CmdDrawIndexed, top), strip)
        .put(offsetof(CmdDrawIndexed, indexStart), 9u)
        .put(offsetof(CmdDrawIndexed, count), 10u)
        .put(offsetof(CmdDrawIndexed, vertexBase), -11)
        .put(offsetof(CmdDrawIndexed, firstInstance), 12u)
        .put(offsetof(CmdDrawIndexed, instanceCount), 13u)
        .bytes},
    {"drawIndirect", [&](DeviceContext &c) { c.drawIndirect(strip, 2, &ind.buf, 16, 20); }, command_kind<CmdDrawIndirect>,
      Expected<CmdDrawIndirect>()
        .put(offsetof(CmdDrawIndirect, top), strip)
        .put(offsetof(CmdDrawIndirect, count), 2u)
        .ref(offsetof(CmdDrawIndirect, buffer), indRef)
        .put(offsetof(CmdDrawIndirect, offset), 16u)
        .put(offsetof(CmdDrawIndirect, stride), 20u)
        .bytes},
    {"drawIndexedIndirect", [&](DeviceContext &c) { c.drawIndexedIndirect(strip, 3, &ind.buf, 8, 24); },
      command_kind<CmdDrawIndexedIndirect>,
      Expected<CmdDrawIndexedIndirect>()
        .put(offsetof(CmdDrawIndexedIndirect, top), strip)
        .put(offsetof(CmdDrawIndexedIndirect, count), 3u)
        .ref(offsetof(CmdDrawIndexedIndirect, buffer), indRef)
        .put(offsetof(CmdDrawIndexedIndirect, offset), 8u)
        .put(offsetof(CmdDrawIndexedIndirect, stride), 24u)
        .bytes},
    {"drawIndirect with no buffer", [&](DeviceContext &c) { c.drawIndirect(strip, 1, nullptr, 4, 16); }, command_kind<CmdDrawIndirect>,
      Expected<CmdDrawIndirect>()
        .put(offsetof(CmdDrawIndirect, top), strip)
        .put(offsetof(CmdDrawIndirect, count), 1u)
        .put(offsetof(CmdDrawIndirect, offset), 4u)
        .put(offsetof(CmdDrawIndirect, stride), 16u)
        .bytes},
    {"drawUserData", [&](DeviceContext &c) { c.drawUserData(strip, 4, 24, vtx); }, command_kind<CmdDrawUserData>,
      Expected<CmdDrawUserData>()
        .put(offsetof(CmdDrawUserData, top), strip)
        .put(offsetof(CmdDrawUserData, count), 4u)
        .put(offsetof(CmdDrawUserData, stride), 24u)
        .sub(offsetof(CmdDrawUserData, userData), vtx)
        .bytes},
    {"drawIndexedUserData", [&](DeviceContext &c) { c.drawIndexedUserData(strip, 6, 24, vtx, idx); },
      command_kind<CmdDrawIndexedUserData>,
      Expected<CmdDrawIndexedUserData>()
        .put(offsetof(CmdDrawIndexedUserData, top), strip)
        .put(offsetof(CmdDrawIndexedUserData, count), 6u)
        .put(offsetof(CmdDrawIndexedUserData, vertexStride), 24u)
        .sub(offsetof(CmdDrawIndexedUserData, vertexData), vtx)
        .sub(offsetof(CmdDrawIndexedUserData, indexData), idx)
        .bytes},
    {"dispatch", [&](DeviceContext &c) { c.dispatch(3, 2, 1); }, command_kind<CmdDispatch>,
      Expected<CmdDispatch>().put(offsetof(CmdDispatch, x), 3u).put(offsetof(CmdDispatch, y), 2u).put(offsetof(CmdDispatch, z), 1u).bytes},
    {"dispatchIndirect", [&](DeviceContext &c) { c.dispatchIndirect(&ind.buf, 12); }, command_kind<CmdDispatchIndirect>,
      Expected<CmdDispatchIndirect>()
        .ref(offsetof(CmdDispatchIndirect, buffer), indRef)
        .put(offsetof(CmdDispatchIndirect, offset), 12u)
        .bytes},
    {"traceRays", [&](DeviceContext &c) { c.traceRays(&gen.buf, 1, &miss.buf, 2, 3, &hit.buf, 4, 5, nullptr, 6, 7, 640, 480, 2); },
      command_kind<CmdTraceRays>,
      Expected<TR>()
        .ref(offsetof(TR, rayGenTable), {&gen.buf, 1, 256})
        .ref(offsetof(TR, missTable), {&miss.buf, 2, 128})
        .ref(offsetof(TR, hitTable), {&hit.buf, 0, 512})
        .ref(offsetof(TR, callableTable), {})
        .put(offsetof(TR, rayGenOffset), 1u)
        .put(offsetof(TR, missOffset), 2u)
        .put(offsetof(TR, missStride), 3u)
        .put(offsetof(TR, hitOffset), 4u)
        .put(offsetof(TR, hitStride), 5u)
        .put(offsetof(TR, callableOffset), 6u)
        .put(offsetof(TR, callableStride), 7u)
        .put(offsetof(TR, width), 640u)
        .put(offsetof(TR, height), 480u)
        .put(offsetof(TR, depth), 2u)
        .bytes},
    {"raytraceBuildTopAccelerationStructure",
      [&](DeviceContext &c) {
        // The index buffer is recorded as a reference with its block, but the scratch buffer only
        // as a pointer to the Buffer, so no block is frozen for it.
        c.raytraceBuildTopAccelerationStructure((RaytraceTopAccelerationStructure *)0x7700, &ind.buf, 9, 0x21, true, &hit.buf);
      },
      command_kind<CmdRaytraceBuildTopAccelerationStructure>,
      Expected<CmdRaytraceBuildTopAccelerationStructure>()
        .put(offsetof(CmdRaytraceBuildTopAccelerationStructure, scratchBuffer), &hit.buf)
        .put(offsetof(CmdRaytraceBuildTopAccelerationStructure, as), (RaytraceAccelerationStructure *)0x7700)
        .ref(offsetof(CmdRaytraceBuildTopAccelerationStructure, indexBuffer), indRef)
        .put(offsetof(CmdRaytraceBuildTopAccelerationStructure, indexCount), 9u)
        .put(offsetof(CmdRaytraceBuildTopAccelerationStructure, flags), 0x21u)
        .put(offsetof(CmdRaytraceBuildTopAccelerationStructure, update), true)
        .bytes},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new context per case keeps earlier commands out of the stream, so the record under test is
    // at index 0.
    Recorder r;
    c.call(*r.ctx);
    auto s = r.stream();
    // Fatal, because the next lines read s[0].
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ((int)s[0].first, (int)c.kind);
    EXPECT_EQ(hex(s[0].second), hex(c.bytes));
    // In deferred mode recording alone must not reach the target; that happens only at replay.
    EXPECT_TRUE(r.target.calls.empty());
  }
}

// The block is copied into the command during the call. Were it looked up at replay, both commands
// would see block 2, and the draw would read arguments from a block it was not issued for.
TEST(DrawRecording, IndirectBuffersKeepTheBlockCurrentAtTheCall)
{
  Recorder r;
  FakeBuffer ind(64, 4, 1);
  r.ctx->drawIndirect(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 1, &ind.buf, 0, 16);
  // Stands in for a discard, which moves the buffer on to another block.
  ind.buf.currentDiscardIndex = 2;
  r.ctx->dispatchIndirect(&ind.buf, 0);
  EXPECT_EQ(r.record<CmdDrawIndirect>(0).buffer.discardIndex, 1u);
  EXPECT_EQ(r.record<CmdDispatchIndirect>(1).buffer.discardIndex, 2u);
}

// With a host mapping present, the command stores a plain host address that is worked out at the
// call. The write goes to block 2 at offset 32, which is 2 * 256 + 32 = 544 bytes into the
// mapping. A later discard does not move it, and the memory has to stay valid until the command
// has run.
TEST(DrawRecording, GroupHandlesIntoAHostMappedBufferTakeOneCommandAtItsCurrentBlock)
{
  Recorder r;
  // Room for all four blocks of 256 bytes, so the address of block 2 lies inside the vector.
  std::vector<uint8_t> memory(4 * 256);
  FakeBuffer target(256, 4, 2);
  target.buf.mappedPointer = memory.data();
  r.ctx->copyRaytraceShaderGroupHandlesToMemory(ProgramID(6), 1, 3, 96, &target.buf, 32);
  using C = CmdCopyRaytraceShaderGroupHandlesToMemory;
  auto s = r.stream();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ((int)s[0].first, (int)command_kind<C>);
  EXPECT_EQ(hex(s[0].second), hex(Expected<C>()
                                      .put(offsetof(C, program), ProgramID(6))
                                      .put(offsetof(C, firstGroup), 1u)
                                      .put(offsetof(C, groupCount), 3u)
                                      .put(offsetof(C, size), 96u)
                                      .put(offsetof(C, ptr), (void *)(memory.data() + 2 * 256 + 32))
                                      .bytes));
}

// All bottom-level builds of one work share a single geometry list. A build appends its converted
// geometries and records only where its run starts and how long it is. Runs must therefore follow
// one another without gaps or overlap, and a build with no geometry still records the current end
// of the list.
TEST(DrawRecording, BottomLevelBuildsTakeConsecutiveRunsOfTheGeometryList)
{
  FakeBuffer vb(1024, 4, 1, 0x51, 4096), ib(512, 2, 0, 0x52, 0);
  const RaytraceGeometryDescription first[2] = {triangles(&vb.buf, 16, &ib.buf, 8, 3), triangles(&vb.buf, 64, nullptr, 0, 6)};
  const RaytraceGeometryDescription second[3] = {triangles(nullptr, 0, nullptr, 0, 9), triangles(&vb.buf, 0, &ib.buf, 0, 3),
    triangles(&vb.buf, 128, nullptr, 0, 12)};
  struct Build
  {
    const RaytraceGeometryDescription *desc;
    uint32_t count;
    // The start of the run, which is the sum of the counts of the builds before it. For counts of
    // 3, 1 and 2 the starts are 0, 3 and 4.
    uint32_t expectIndex;
  };
  struct Case
  {
    const char *name;
    std::vector<Build> builds;
  };
  const Case cases[] = {
    {"a build of no geometry names an empty run at the list's end", {{nullptr, 0, 0}}},
    {"an empty build after one of two starts at two", {{first, 2, 0}, {nullptr, 0, 2}}},
    {"two builds are disjoint and consecutive", {{first, 2, 0}, {second, 3, 2}}},
    {"three builds", {{second, 3, 0}, {first, 1, 3}, {first, 2, 4}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    Recorder r;
    std::vector<VkGeometryNV> expected;
    for (size_t i = 0; i < c.builds.size(); ++i)
    {
      const Build &b = c.builds[i];
      // The structure pointer, the flags and the update bit depend on i, so a record that ends up
      // at the wrong position is noticed.
      r.ctx->raytraceBuildBottomAccelerationStructure((RaytraceBottomAccelerationStructure *)(uintptr_t)(0x100 + i), b.desc, b.count,
        (RaytraceBuildFlags)(i + 1), i == 1, &ib.buf);
      // Converted here, while the buffers are still on the blocks the build saw, since the
      // conversion reads the current block.
      for (uint32_t g = 0; g < b.count; ++g)
        expected.push_back(RaytraceGeometryDescriptionToVkGeometryNV(b.desc[g]));
    }
    // Checked only after all builds are recorded, so that a later build altering an earlier record
    // would show.
    for (size_t i = 0; i < c.builds.size(); ++i)
    {
      using C = CmdRaytraceBuildBottomAccelerationStructure;
      const C cmd = r.record<C>(i);
      auto s = r.stream();
      EXPECT_EQ(hex(s[i].second), hex(Expected<C>()
                                          .put(offsetof(C, scratchBuffer), &ib.buf)
                                          .put(offsetof(C, as), (RaytraceAccelerationStructure *)(uintptr_t)(0x100 + i))
                                          .put(offsetof(C, descIndex), c.builds[i].expectIndex)
                                          .put(offsetof(C, descCount), c.builds[i].count)
                                          .put(offsetof(C, flags), (uint32_t)(i + 1))
                                          .put(offsetof(C, update), i == 1)
                                          .bytes));
      EXPECT_EQ(cmd.descIndex, c.builds[i].expectIndex);
    }
    const std::vector<VkGeometryNV> &got = r.ctx->currentWork().geometries;
    // Fatal, because the memcmp below reads as many entries from expected as got holds.
    ASSERT_EQ(got.size(), expected.size());
    // An empty vector may return a null data pointer, which memcmp must not be given even for zero
    // bytes.
    if (!got.empty())
    {
      // Compares whole structures, padding and unused members included, so the conversion has to
      // fill them the same way every time.
      EXPECT_EQ(memcmp(got.data(), expected.data(), got.size() * sizeof(VkGeometryNV)), 0);
    }
  }
}

// Geometry is converted while the build is being recorded, so handles and offsets in the list are
// final. Keeping the descriptions and converting at replay would pick up the blocks that are
// current by then and build from the wrong data.
TEST(DrawRecording, ADiscardAfterABuildLeavesTheRecordedGeometry)
{
  FakeBuffer vb(1024, 4, 1, 0x51, 4096), ib(512, 2, 0, 0x52, 256), aabb(2048, 3, 2, 0x53, 0);
  RaytraceGeometryDescription boxes;
  boxes.type = RaytraceGeometryDescription::AABBS;
  // Of these values the checks below look at the box count, 5, and the byte offset, 48.
  boxes.data.aabbs = {{&aabb.buf, 0}, 5, 24, 48, 2};
  const RaytraceGeometryDescription desc[2] = {triangles(&vb.buf, 16, &ib.buf, 8, 3), boxes};
  Recorder r;
  // The structure and scratch pointers are null because only the geometry list matters here.
  r.ctx->raytraceBuildBottomAccelerationStructure(nullptr, desc, 2, 0, false, nullptr);
  // The front end discards every buffer before the work is replayed.
  vb.buf.currentDiscardIndex = 2;
  ib.buf.currentDiscardIndex = 1;
  aabb.buf.currentDiscardIndex = 0;
  // A reference to the vector itself, so it stays valid when the second build makes the list grow.
  // A pointer to one of its elements might not.
  const std::vector<VkGeometryNV> &g = r.ctx->currentWork().geometries;
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].geometryType, VK_GEOMETRY_TYPE_TRIANGLES_NV);
  EXPECT_EQ(g[0].geometry.triangles.vertexData, (VkBuffer)0x51);
  // Block 1 at the time of the build: 4096 + 1024 + 16 = 5136. With block 2 it would be 6160.
  EXPECT_EQ(g[0].geometry.triangles.vertexOffset, 4096u + 1 * 1024 + 16);
  EXPECT_EQ(g[0].geometry.triangles.indexData, (VkBuffer)0x52);
  // Block 0 at the time of the build, so 256 + 0 + 8 = 264.
  EXPECT_EQ(g[0].geometry.triangles.indexOffset, 256u + 0 * 512 + 8);
  EXPECT_EQ(g[0].geometry.triangles.indexType, VK_INDEX_TYPE_UINT32);
  EXPECT_EQ(g[1].geometryType, VK_GEOMETRY_TYPE_AABBS_NV);
  EXPECT_EQ(g[1].geometry.aabbs.aabbData, (VkBuffer)0x53);
  // Boxes follow the same rule: block 2 of 2048 bytes plus 48 is 4144, although the buffer is back
  // on block 0 by now.
  EXPECT_EQ(g[1].geometry.aabbs.offset, 2u * 2048 + 48);
  EXPECT_EQ(g[1].geometry.aabbs.numAABBs, 5u);
  // A second build sees the new blocks; the first run is untouched.
  r.ctx->raytraceBuildBottomAccelerationStructure(nullptr, desc, 1, 0, false, nullptr);
  // The second call passes a count of 1, so only the triangles are added: 2 + 1 = 3.
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].geometry.triangles.vertexOffset, 4096u + 1 * 1024 + 16);
  // The same description now resolves to block 2, 4096 + 2048 + 16 = 6160, and the indices to 256
  // + 512 + 8 = 776.
  EXPECT_EQ(g[2].geometry.triangles.vertexOffset, 4096u + 2 * 1024 + 16);
  EXPECT_EQ(g[2].geometry.triangles.indexOffset, 256u + 1 * 512 + 8);
}

// Each case makes one call on an immediate context and compares the complete ordered list of
// target calls. The order is the point of the test: state has to be prepared before the draw that
// uses it, and anything borrowed for a user-data draw is given back after it.
TEST(DrawRecording, ImmediateModeRunsEachOperationAtOnceAndLeavesTheStreamEmpty)
{
  // Block 3 with a base of 128 makes resolved offsets easy to tell apart: the top-level build has
  // to pass 128 + 3 * 64 = 320.
  FakeBuffer ind(64, 4, 3, 0x61, 128), hit(512, 1, 0, 0x62, 0);
  std::vector<uint8_t> memory(512);
  hit.buf.mappedPointer = memory.data();
  const RaytraceGeometryDescription geo[1] = {triangles(&ind.buf, 0, nullptr, 0, 3)};
  const BufferSubAllocation vtx = {&hit.buf, 64, 96}, idx = {&ind.buf, 0, 12};
  const auto list = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  struct Case
  {
    const char *name;
    std::function<void(DeviceContext &)> call;
    std::vector<std::string> calls;
  };
  // Record bytes, zero padding included.
  auto ref_text = [](const BufferRef &r) { return hex(Expected<BufferRef>().ref(0, r).bytes); };
  // Uses the formatter of the recording target, so expected and recorded arguments are written the
  // same way.
  auto sub_text = [](const BufferSubAllocation &a) {
    std::string s;
    ctx_test::append_arg(s, a);
    return s;
  };
  auto ptr_text = [](const void *p) {
    std::string s;
    ctx_test::append_arg(s, p);
    return s;
  };
  const std::string indRef = ref_text({&ind.buf, 3, 64});
  const std::string topo = std::to_string((int)list);
  // Target arguments come in a different order from the front call: draw(list, 1, 2, 3, 4) has
  // start 1 and count 2 but arrives as "draw 2 4 1 3", that is count, instances, start, first
  // instance. User-data draws change the stride, and indexed ones drop the index buffer, before
  // the state flush, so that the flush already sees both. endVertexUserData does not get the
  // draw's own stride of 32, as it takes the stride to restore. Dispatches, ray tracing and
  // structure builds end the active pass first.
  const std::vector<Case> cases = {
    {"draw", [&](DeviceContext &c) { c.draw(list, 1, 2, 3, 4); },
      {"beginWork 1", "beginCmd", "ensureActivePass", "flushGrahpicsStateRessourceBindings", "flushGrahpicsState " + topo,
        "draw 2 4 1 3", "endCmd"}},
    {"drawIndexed", [&](DeviceContext &c) { c.drawIndexed(list, 1, 2, -3, 4, 5); },
      {"beginWork 1", "beginCmd", "ensureActivePass", "flushGrahpicsStateRessourceBindings", "flushGrahpicsState " + topo,
        "drawIndexed 2 5 1 -3 4", "endCmd"}},
    {"drawIndirect", [&](DeviceContext &c) { c.drawIndirect(list, 2, &ind.buf, 8, 16); },
      {"beginWork 1", "beginCmd", "ensureActivePass", "flushGrahpicsStateRessourceBindings", "flushGrahpicsState " + topo,
        "drawIndirect " + indRef + " 8 2 16", "endCmd"}},
    {"drawIndexedIndirect", [&](DeviceContext &c) { c.drawIndexedIndirect(list, 2, &ind.buf, 8, 20); },
      {"beginWork 1", "beginCmd", "ensureActivePass", "flushGrahpicsStateRessourceBindings", "flushGrahpicsState " + topo,
        "drawIndexedIndirect " + indRef + " 8 2 20", "endCmd"}},
    {"drawUserData", [&](DeviceContext &c) { c.drawUserData(list, 3, 32, vtx); },
      {"beginWork 1", "beginCmd", "ensureActivePass", "beginVertexUserData 32", "flushGrahpicsStateRessourceBindings",
        "flushGrahpicsState " + topo, "bindVertexUserData " + sub_text(vtx), "draw 3 1 0 0", "endVertexUserData 77", "endCmd"}},
    {"drawIndexedUserData", [&](DeviceContext &c) { c.drawIndexedUserData(list, 6, 32, vtx, idx); },
      {"beginWork 1", "beginCmd", "ensureActivePass", "beginVertexUserData 32", "disableActiveIndexBuffer",
        "flushGrahpicsStateRessourceBindings", "flushGrahpicsState " + topo, "bindVertexUserData " + sub_text(vtx),
        "bindIndexUser " + sub_text(idx), "drawIndexed 6 1 0 0 0", "endVertexUserData 77", "enableActiveIndexBuffer", "endCmd"}},
    {"dispatch", [&](DeviceContext &c) { c.dispatch(4, 5, 6); },
      {"beginWork 1", "beginCmd", "endPassAndPrepare Dispatch", "setExecutionState 2", "dispatch 4 5 6", "endCmd"}},
    {"dispatchIndirect", [&](DeviceContext &c) { c.dispatchIndirect(&ind.buf, 4); },
      {"beginWork 1", "beginCmd", "endPassAndPrepare DispatchIndirect", "setExecutionState 2", "dispatchIndirect " + indRef + " 4",
        "endCmd"}},
    {"traceRays", [&](DeviceContext &c) { c.traceRays(&ind.buf, 1, &hit.buf, 2, 3, nullptr, 4, 5, &ind.buf, 6, 7, 8, 9, 10); },
      {"beginWork 1", "beginCmd", "endPassAndPrepare TraceRays", "setExecutionState 3",
        "traceRays " + ptr_text((void *)0x61) + " 1 " + ptr_text((void *)0x62) + " 2 3 " + ptr_text(nullptr) + " 4 5 " +
          ptr_text((void *)0x61) + " 6 7 8 9 10",
        "endCmd"}},
    {"raytraceBuildBottomAccelerationStructure",
      [&](DeviceContext &c) { c.raytraceBuildBottomAccelerationStructure(nullptr, geo, 1, 0x3, false, nullptr); },
      {"beginWork 1", "beginCmd", "endPassAndPrepare RaytraceBuildBottomAccelerationStructure",
        "buildAccelerationStructure 1 0 " + ptr_text(nullptr) + " 0 1 0 3 false " + ptr_text(nullptr) + " " + ptr_text(nullptr) + " " +
          ptr_text(nullptr),
        "endCmd"}},
    {"raytraceBuildTopAccelerationStructure",
      [&](DeviceContext &c) { c.raytraceBuildTopAccelerationStructure(nullptr, &ind.buf, 2, 0x1, true, nullptr); },
      {"beginWork 1", "beginCmd", "endPassAndPrepare RaytraceBuildTopAccelerationStructure",
        "buildAccelerationStructure 0 2 " + ptr_text((void *)0x61) + " " + std::to_string(128 + 3 * 64) + " 0 0 1 true " +
          ptr_text(nullptr) + " " + ptr_text(nullptr) + " " + ptr_text(nullptr),
        "endCmd"}},
    {"copyRaytraceShaderGroupHandlesToMemory into mapped memory",
      [&](DeviceContext &c) { c.copyRaytraceShaderGroupHandlesToMemory(ProgramID(2), 0, 2, 64, &hit.buf, 16); },
      {"beginWork 1", "beginCmd", "copyRaytraceShaderGroupHandlesToMemory 2 0 2 64 " + ptr_text(memory.data() + 16), "endCmd"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    Recorder r(true);
    r.target.recordFrame = true;
    // Fatal, because in deferred mode the target would receive nothing and the comparison below
    // would only report a missing list.
    ASSERT_EQ(r.ctx->getExecutionMode(), (uint32_t)DeviceContext::EXECUTION_MODE_IMMEDIATE);
    c.call(*r.ctx);
    // A command that has already run must not stay in the stream, or a later replay would run it
    // again.
    EXPECT_TRUE(r.ctx->currentWork().commandStream.empty());
    EXPECT_EQ(r.target.take(), c.calls);
  }
}

TEST(DrawRecording, ImmediateBottomLevelBuildsReadTheirGeometriesFromTheBoundWork)
{
  // The executor of a build reads the list of the work given to beginWork: the geometries must be there
  // before the command runs.
  struct GeometryTarget : RecordingTarget
  {
    // Not owned; it points at the work last given to beginWork and is null until then.
    RenderWork *work = nullptr;
    // Stays 0 if the build never arrives, so the final check also catches a command that was not
    // run.
    size_t seen = 0;
    void beginWork(RenderWork &w) override { work = &w; }
    void buildAccelerationStructure(VkAccelerationStructureTypeNV, uint32_t, VkBuffer, uint32_t, uint32_t count, uint32_t first,
      uint32_t, bool, VkAccelerationStructureNV, VkAccelerationStructureNV, VkBuffer) override
    {
      // A fatal failure leaves only this method, not the test. seen then remains 0 and the check
      // in the test fails as well.
      ASSERT_NE(work, nullptr);
      // The run named by the command has to lie within the list at the moment it executes;
      // appending the geometries after running the command would break this.
      EXPECT_LE(first + count, work->geometries.size());
      seen = work->geometries.size();
    }
  };
  Device dev;
  // Declared before the context that points to it, so it is destroyed after that context.
  GeometryTarget target;
  DeviceContext ctx(dev);
  // Has to come before the build, since in immediate mode the command runs inside the call.
  ctx.setReplayTarget(&target);
  FakeBuffer vb(256, 1, 0, 0x70, 0);
  // The second triangle starts at byte 36, right after three vertices of 12 bytes.
  const RaytraceGeometryDescription geo[2] = {triangles(&vb.buf, 0, nullptr, 0, 3), triangles(&vb.buf, 36, nullptr, 0, 3)};
  ctx.raytraceBuildBottomAccelerationStructure(nullptr, geo, 2, 0, false, nullptr);
  EXPECT_EQ(target.seen, 2u);
  EXPECT_TRUE(ctx.currentWork().commandStream.empty());
}

TEST(DrawRecording, TheFrontEndsDrawsFromUserMemoryFailWithoutADriverContext)
{
  // Nine floats make three vertices of 12 bytes, and the indices 0 to 2 stay within them, so the
  // data gives no reason for the calls to fail.
  const float vertices[9] = {};
  const uint16_t indices[3] = {0, 1, 2};
  EXPECT_FALSE(d3d::draw_up(4, 1, vertices, 12));
  EXPECT_FALSE(d3d::drawind_up(4, 0, 3, 1, indices, vertices, 12));
}
