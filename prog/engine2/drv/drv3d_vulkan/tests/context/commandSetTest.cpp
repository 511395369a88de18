// The command set and its stream: every kind stored at every byte alignment, growth, ownership of the
// four owning kinds, and what the executors call.
#include "recordingTarget.h"

#include <gtest/gtest.h>
#include <string.h>

using namespace drv3d_vulkan;
using ctx_test::RecordingTarget;

namespace
{
// A stream whose next record starts a bytes past the buffer start (the buffer itself is 16-aligned).
void pad_to(CommandStream &s, uint32_t a)
{
  for (uint32_t i = 0; i < a; ++i)
    s.append(CmdEndPass{});
}

template <class T>
T patterned(uint8_t seed)
{
  T v;
  unsigned char bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i)
    bytes[i] = (unsigned char)(seed + i * 7);
  memcpy((void *)&v, bytes, sizeof(T));
  return v;
}

struct Entry
{
  uint8_t kind;
  const uint8_t *rec;
};
std::vector<Entry> entries(const CommandStream &s)
{
  std::vector<Entry> r;
  s.forEach([&](uint8_t k, const uint8_t *p) { r.push_back({k, p}); });
  return r;
}

Image make_image(uint32_t w, uint32_t h)
{
  ImageDescription d;
  d.createInfo.extent = {w, h, 1};
  return Image(d, false);
}
} // namespace

TEST(CommandSet, KindsFollowTheListOrder)
{
  EXPECT_EQ(command_kind<CmdBeginPass>, 0);
  EXPECT_EQ(command_kind<CmdEndPass>, 1);
  EXPECT_EQ(command_kind<CmdSetFramebuffer>, 47);
  EXPECT_EQ(command_kind<CmdAddComputeProgram>, 54);
  EXPECT_EQ(command_kind<CmdWriteDebugMessage>, 71);
  EXPECT_STREQ(command_name(0), "CmdBeginPass");
  EXPECT_STREQ(command_name(44), "CmdInsertTimesampQuery");
  EXPECT_STREQ(command_name(71), "CmdWriteDebugMessage");
  EXPECT_STREQ(command_name(72), "void");
  EXPECT_EQ(command_size(72), 0u);
  EXPECT_EQ(command_size(1), 0u); // an empty record stores only its kind byte
  uint32_t largest = 0, largestKind = 0;
  for (uint32_t k = 0; k < COMMAND_KIND_COUNT; ++k)
    if (command_size(k) > largest)
      largest = command_size(k), largestKind = k;
  EXPECT_EQ(largestKind, (uint32_t)command_kind<CmdAddComputeProgram>);
}

// Every plain kind keeps its bytes wherever it starts; owned kinds are checked with real objects below.
TEST(CommandSet, EveryKindRoundTripsAtEveryAlignment)
{
  ctx_test::for_each_command_type([]<class T>() {
    if constexpr (std::is_same_v<T, CmdAddShaderModule> || std::is_same_v<T, CmdAddComputeProgram> ||
                  std::is_same_v<T, CmdAttachComputeProgramDebugInfo> || std::is_same_v<T, CmdAddRaytraceProgram>)
      return;
    else
    {
      for (uint32_t a = 0; a < 16; ++a)
      {
        CommandStream s;
        pad_to(s, a);
        const T in = patterned<T>((uint8_t)(a + command_kind<T>));
        s.append(in);
        s.append(CmdPresent{});
        auto e = entries(s);
        ASSERT_EQ(e.size(), a + 2u) << command_name(command_kind<T>);
        EXPECT_EQ(e[a].kind, command_kind<T>);
        EXPECT_EQ((uintptr_t)(e[a].rec - s.data()), (uintptr_t)a + 1);
        if constexpr (!std::is_empty_v<T>)
        {
          EXPECT_EQ(memcmp(e[a].rec, &in, sizeof(T)), 0) << command_name(command_kind<T>) << " at " << a;
        }
        EXPECT_EQ(e[a + 1].kind, command_kind<CmdPresent>);
        // The plain bytes are never replayed here; mark them taken so that nothing reads their pointers.
        s.markHandedOver();
      }
    }
  });
}

// Zeroed records of every kind replay from every start alignment (UBSan checks the reads).
TEST(CommandSet, EveryKindReplaysFromUnalignedAddresses)
{
  RecordingTarget t;
  ctx_test::for_each_command_type([&]<class T>() {
    for (uint32_t a = 0; a < 16; ++a)
    {
      CommandStream s;
      pad_to(s, a);
      s.append(T{});
      s.forEach([&](uint8_t k, const uint8_t *p) { replay_command(k, p, t); });
      s.markHandedOver();
    }
  });
  EXPECT_FALSE(t.calls.empty());
}

TEST(CommandSet, EmptyRecordThenLargestRecordBothReplay)
{
  CommandStream s;
  s.append(CmdEndPass{});
  CmdAddComputeProgram big{};
  big.program = ProgramID(0x45);
  big.specInfo.x = 8;
  big.sci = new ShaderModuleBlob;
  big.sci->blob.push_back(0x07230203);
  s.append(big);
  EXPECT_EQ(s.size(), 2u + command_size(command_kind<CmdAddComputeProgram>));
  RecordingTarget t;
  s.forEach([&](uint8_t k, const uint8_t *p) { replay_command(k, p, t); });
  s.markHandedOver();
  ASSERT_EQ(t.calls.size(), 2u);
  EXPECT_EQ(t.calls[0], "endPass");
  EXPECT_EQ(t.calls[1].rfind("addComputePipeline 69 true 080000000000000000000000", 0), 0u) << t.calls[1];
}

TEST(CommandStream, GrowthReachesCapacityExactlyAndDoubles)
{
  CommandStream s;
  EXPECT_EQ(s.capacity(), 0u);
  EXPECT_EQ(s.data(), nullptr);
  s.grow(10);
  EXPECT_EQ(s.capacity(), 10u);
  EXPECT_EQ(s.size(), 0u);
  // size + n exactly equal to the capacity grows too.
  s.grow(10);
  EXPECT_EQ(s.capacity(), 20u);
  // Filling to exactly the capacity: four 5-byte entries in a 20-byte buffer.
  for (int i = 0; i < 3; ++i)
    s.append(CmdSetStencilRefOverride{(uint32_t)i});
  EXPECT_EQ(s.size(), 15u);
  EXPECT_EQ(s.capacity(), 20u);
  s.append(CmdSetStencilRefOverride{3}); // 15 + 5 == 20: grows to 40 before writing
  EXPECT_EQ(s.capacity(), 40u);
  EXPECT_EQ(s.size(), 20u);
  // A growth by more than the capacity takes capacity + n.
  s.grow(100);
  EXPECT_EQ(s.capacity(), 140u);
  uint32_t expect = 0;
  s.forEach([&](uint8_t k, const uint8_t *p) {
    ASSERT_EQ(k, command_kind<CmdSetStencilRefOverride>);
    CmdSetStencilRefOverride c;
    memcpy(&c, p, sizeof(c));
    EXPECT_EQ(c.ref, expect++);
  });
  EXPECT_EQ(expect, 4u);
  s.clear();
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.capacity(), 140u);
  EXPECT_NE(s.data(), nullptr);
}

namespace
{
// The four owning kinds with real heap objects; LeakSanitizer reports any that is not freed.
void append_owning(CommandStream &s)
{
  CmdAddShaderModule m{new ShaderModuleBlob, 3};
  m.sci->blob.push_back(1);
  s.append(m);
  CmdAddComputeProgram c{};
  c.sci = new ShaderModuleBlob;
  c.sci->blob.push_back(2);
  s.append(c);
  CmdAttachComputeProgramDebugInfo d{ProgramID(1), new ShaderDebugInfo};
  d.dbg->debugText0 = "some debug text long enough to sit on the heap";
  s.append(d);
  CmdAddRaytraceProgram r{};
  r.shaders = new ShaderModuleUse[2];
  r.shaders[1].debugInfo.debugText3 = "another text that lives on the heap";
  r.shaderGroups = new RaytraceShaderGroup[3];
  r.shaderCount = 2;
  r.groupCount = 3;
  s.append(r);
}
} // namespace

TEST(CommandStream, OwnedObjectsOfUnreplayedRecordsAreFreed)
{
  {
    CommandStream s;
    append_owning(s);
    s.clear(); // emptied without replay
    append_owning(s);
  } // destroyed without replay
  CommandStream a, b;
  append_owning(a);
  append_owning(b);
  a.takeFrom(b); // a's own records are released, b's travel
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(entries(a).size(), 4u);
}

TEST(CommandStream, ReplayedOwnedObjectsBelongToTheTarget)
{
  CommandStream s;
  append_owning(s);
  RecordingTarget t;
  s.forEach([&](uint8_t k, const uint8_t *p) { replay_command(k, p, t); });
  s.markHandedOver();
  s.clear(); // must not free again (ASan would report a double free)
  EXPECT_EQ(t.calls.size(), 4u);
  EXPECT_EQ(t.calls[3], "addRaytracePipeline -1 0 2 true 3 true");
  append_owning(s); // a reused stream owns its new records again
}

namespace
{
template <class T>
std::vector<std::string> replay_one(const T &c, RecordingTarget &t)
{
  CommandStream s;
  s.append(CmdEndPass{}); // unaligned start
  s.append(c);
  t.take();
  bool first = true;
  s.forEach([&](uint8_t k, const uint8_t *p) {
    if (!first)
      replay_command(k, p, t);
    first = false;
  });
  s.markHandedOver();
  return t.take();
}
} // namespace

TEST(CommandReplay, FramebufferDepthFollowsTheFirstColourTarget)
{
  RecordingTarget t;
  Image color = make_image(1024, 512), sized = make_image(512, 256), primary = make_image(64, 64), own = make_image(8, 8);
  t.sizedDepth = &sized;
  t.swapchainDepth = &primary;
  CmdSetFramebuffer fb{};
  fb.imageList[0] = &color;
  fb.viewList[0].setMipBase(1);
  fb.imageList[8] = &own;
  fb.useSwapchainDepth = true;
  auto calls = replay_one(fb, t);
  EXPECT_EQ(t.askedDepthExtent.width, 512u);
  EXPECT_EQ(t.askedDepthExtent.height, 256u);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().rfind("setFramebufferDepthTarget " + std::string(), 0), 0u);
  char expect[64];
  snprintf(expect, sizeof(expect), "setFramebufferDepthTarget %p", (void *)&sized);
  EXPECT_EQ(calls.back().rfind(expect, 0), 0u) << calls.back();
  EXPECT_EQ(calls.back().substr(calls.back().size() - 2), " 1");

  // No images, bit 2 of the swapchain mask: the primary depth image, read-only.
  CmdSetFramebuffer sw{};
  sw.useSwapchainDepth = true;
  sw.useSwapchainUseMask = 1u << 2;
  sw.readOnlyDepth = true;
  calls = replay_one(sw, t);
  snprintf(expect, sizeof(expect), "setFramebufferDepthTarget %p", (void *)&primary);
  EXPECT_EQ(calls.back().rfind(expect, 0), 0u) << calls.back();
  EXPECT_EQ(calls.back().substr(calls.back().size() - 2), " 2");

  // Mask 0 and no images: no depth target; the own depth image is used only without useSwapchainDepth.
  CmdSetFramebuffer none{};
  none.useSwapchainDepth = true;
  none.imageList[8] = &own;
  calls = replay_one(none, t);
  EXPECT_EQ(calls.back(), "clearFramebufferDepthTarget");
  none.useSwapchainDepth = false;
  calls = replay_one(none, t);
  snprintf(expect, sizeof(expect), "setFramebufferDepthTarget %p", (void *)&own);
  EXPECT_EQ(calls.back().rfind(expect, 0), 0u);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "clearFramebufferColorTarget 3"), 1);
}

TEST(CommandReplay, SwapchainColourViewKeepsSrgbOnlyWhenTheFormatHasIt)
{
  RecordingTarget t;
  ImageDescription d;
  d.format = FormatStore::fromVkFormat(VK_FORMAT_B8G8R8A8_UNORM);
  Image swap(d, false);
  t.swapchainColor = &swap;
  CmdSetSwapchainColorAsSampledTexture c{};
  FormatStore asked = FormatStore::fromVkFormat(VK_FORMAT_R16G16B16A16_SFLOAT);
  asked.isSrgb = 1;
  c.viewState.setFormat(asked);
  auto calls = replay_one(c, t);
  ASSERT_EQ(calls.size(), 2u);
  ImageViewState expect = c.viewState;
  FormatStore f = d.format;
  f.isSrgb = f.isSrgbCapableFormatType() ? 1 : 0;
  expect.setFormat(f);
  std::string vs;
  ctx_test::append_arg(vs, expect);
  EXPECT_NE(calls[0].find(vs), std::string::npos) << calls[0];
  EXPECT_EQ(swap.getFormat().isSrgbCapableFormatType(), true);
}

TEST(CommandReplay, ExecutorsCallTheirTargetsInOrder)
{
  RecordingTarget t;
  struct Case
  {
    std::vector<std::string> expected;
    std::function<std::vector<std::string>()> run;
  };
  BufferDescription bd;
  bd.blockSize = 256;
  bd.discardCount = 4;
  Buffer buf(bd, false);
  buf.setHandle(0xB0);
  buf.bufOffset = 1024;
  buf.currentDiscardIndex = 3;
  BufferRef ref{&buf, 2, 256};
  const Case cases[] = {
    {{"ensureActivePass", "flushGrahpicsStateRessourceBindings", "flushGrahpicsState 4", "draw 3 2 5 1"},
      [&] { return replay_one(CmdDraw{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 5, 3, 1, 2}, t); }},
    {{"ensureActivePass", "beginVertexUserData 16", "disableActiveIndexBuffer", "flushGrahpicsStateRessourceBindings",
       "flushGrahpicsState 3", "bindVertexUserData 000000000000000000000000000000000000000000000000",
       "bindIndexUser 000000000000000000000000000000000000000000000000", "drawIndexed 9 1 0 0 0", "endVertexUserData 77",
       "enableActiveIndexBuffer"},
      [&] { return replay_one(CmdDrawIndexedUserData{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 9, 16, {}, {}}, t); }},
    {{"endPassAndPrepare Dispatch", "setExecutionState 2", "dispatch 1 2 3"}, [&] { return replay_one(CmdDispatch{1, 2, 3}, t); }},
    // Address: base offset + recorded discard index x block size, plus the record's offset.
    {{"endPassAndPrepare CopyBuffer", "copyBuffer 0xb0 0xb0 1540 1792 8"},
      [&] { return replay_one(CmdCopyBuffer{ref, {&buf, 3, 256}, 4, 0, 8}, t); }},
    // Only the first value is used, as its bit pattern.
    {{"endPassAndPrepare ClearBufferFloat", "fillBuffer 0xb0 1536 256 1065353216"},
      [&] { return replay_one(CmdClearBufferFloat{ref, {1.f, 2.f, 3.f, 4.f}}, t); }},
    {{"endPassAndPrepare ClearBufferInt", "fillBuffer 0xb0 1536 256 7"},
      [&] { return replay_one(CmdClearBufferInt{ref, {7, 8, 9, 10}}, t); }},
    // The survey result goes to 4 x index in the block that is current at replay. The pass ends first:
    // the query was begun outside it, and only then is there a live command buffer to end it in.
    {{"endPassAndPrepare EndSurvey", "endQuery (nil) 5", "copyQueryResult (nil) 5 1 0xb0 1812 4 2"},
      [&] { return replay_one(CmdEndSurvey{VK_NULL_HANDLE, 5, &buf}, t); }},
    {{"updateViewport 00000000000000000000000000000000000000000000803f"},
      [&] { return replay_one(CmdSetViewport{{0, 0, 0, 0, 0.f, 1.f}}, t); }},
    {{"setPolygonLine true", "invalidateActiveGraphicsPipeline"}, [&] { return replay_one(CmdSetPolygonLineEnable{true}, t); }},
    {{"setVertexStride 1 12", "invalidateActiveGraphicsPipeline"}, [&] { return replay_one(CmdSetVertexStride{1, 12}, t); }},
    // The same stride again changes nothing.
    {{}, [&] { return replay_one(CmdSetVertexStride{1, 12}, t); }},
    {{"endPassAndPrepare BeginPass", "setExecutionState 1", "setFramebufferClearValues 0.5 3 1 0 0 1 0",
       "beginPass 0000000000000000400000002000000000000000000080bf 7"},
      [&] {
        CmdBeginPass b{{0, 0, 64, 32, 0.f, -1.f}, 7, 0.5f, 3, {}};
        b.clearColor[0] = E3DCOLOR(255, 0, 0, 255);
        return replay_one(b, t);
      }},
    {{"setRaytraceAccelerationStructure 3 4 (nil)"}, [&] { return replay_one(CmdSetRaytraceAccelerationStructure{4, nullptr}, t); }},
    {{"endPassAndPrepare RaytraceBuildBottomAccelerationStructure", "buildAccelerationStructure 1 0 (nil) 0 6 2 31 true (nil) (nil) (nil)"},
      [&] { return replay_one(CmdRaytraceBuildBottomAccelerationStructure{nullptr, nullptr, 2, 6, 0xFF, true}, t); }},
    {{"writeDebugMessage 12 -2"}, [&] { return replay_one(CmdWriteDebugMessage{12, 5, -2}, t); }},
    {{"writeToDebug 9"}, [&] { return replay_one(CmdPlaceAftermathMarker{9, 4}, t); }},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.run(), c.expected);
  t.viewportAnswer = false;
  EXPECT_EQ(replay_one(CmdSetViewport{}, t).back(), "endPassAndPrepare SetViewport");
}
