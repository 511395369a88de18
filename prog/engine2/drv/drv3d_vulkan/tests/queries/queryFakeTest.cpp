// Queries, checkpoints and the post-mortem dump on a device without any driver: the order of the survey
// calls around a mid-frame flush, where checkpoints go, and the dump text of a device lost mid-frame.
#include "fakeQueryDevice.h"
#include "device_context/command_stream_dump.h"
#include "vulkan_check.h"
#include <baseUtil/vestaSafeArg.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

using namespace drv3d_vulkan;
using query_test::call_log;
using query_test::FakeQueryDevice;
using vesta_test::CheckCapture;
using Lines = std::vector<std::string>;

namespace
{
// An invented handle that is not dereferenced here; tests register it with nameOf so that it
// prints as Q0.
const VkQueryPool POOL = (VkQueryPool)(uintptr_t)0x5100;
// The config value is a bit number, so it is shifted into the 64-bit mask that FakeQueryDevice
// takes as flags.
constexpr uint64_t MARKERS = 1ull << Device::Config::COMMAND_MARKERS;

// CheckCapture keeps its lines in statics, so they are cleared on both sides of a test to keep one
// test's output out of the next. The aliases of this fixture exist to give each group its own
// suite name.
struct Captured : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    hooks.restore();
    CheckCapture::clear();
  }
  // Keeps the order of logging and leaves the capture untouched, so a test that dumps twice must
  // call CheckCapture::clear() in between.
  static Lines debugLines()
  {
    Lines r;
    for (auto &l : CheckCapture::logs)
      if (l.first == LOGLEVEL_DEBUG)
        r.push_back(l.second);
    return r;
  }
};

// Formats through the engine's own formatter instead of printf, so that expected text spells
// pointers, null included, the way the dump does.
std::string ptr_text(const void *p, const char *fmt = "0x%p")
{
  char buf[64];
  VestaSafeArg a[] = {VestaSafeArg(p)};
  VestaSafeArg::print_fmt(buf, sizeof(buf), fmt, a, 1);
  return buf;
}

// Brackets the execution with beginCmd and endCmd, as beginCmd records the address of the command.
// A temporary passed as cmd lives until the whole call returns, so that address holds for all
// three steps.
template <class T>
void run(DeviceContext::ExecutionContext &e, const T &cmd)
{
  e.beginCmd(&cmd);
  execute_command(cmd, e);
  e.endCmd();
}

using SurveyCase = Captured;
// A survey that stays in one command buffer: the slot is reset before it is begun, and the result
// is copied after the end. The copy goes to offset index * 4, so index 3 gives 12, and flags 0x2
// is VK_QUERY_RESULT_WAIT_BIT.
TEST_F(SurveyCase, EndSurveyEndsTheQueryInTheLiveCommandBuffer)
{
  FakeQueryDevice f;
  f.exec().beginWork(f.ctx->currentWork());
  call_log.nameOf("Q", POOL);
  run(f.exec(), CmdBeginSurvey{POOL, 3});
  run(f.exec(), CmdEndSurvey{POOL, 3, nullptr});
  Lines got = call_log.takeWith({"vkCmdBeginQuery", "vkCmdEndQuery", "vkCmdCopyQueryPoolResults", "vkCmdResetQueryPool"});
  EXPECT_EQ(got, (Lines{
                   "vkCmdResetQueryPool C0 Q0 3 1",
                   "vkCmdBeginQuery C0 Q0 3 flags=0x0",
                   "vkCmdEndQuery C0 Q0 3",
                   "vkCmdCopyQueryPoolResults C0 Q0 3+1 to null@12 stride=4 flags=0x2",
                 }));
}

// Vulkan requires a query to begin and end in the same command buffer, so the flush itself must
// end the open one in C0 before closing it. The later CmdEndSurvey then records just the result
// copy into C1, without a second vkCmdEndQuery.
TEST_F(SurveyCase, SurveyAcrossAMidFrameFlushEndsBeforeTheSubmission)
{
  FakeQueryDevice f;
  f.exec().beginWork(f.ctx->currentWork());
  call_log.nameOf("Q", POOL);
  run(f.exec(), CmdBeginSurvey{POOL, 0});
  run(f.exec(), CmdFlushWithFence{nullptr});
  run(f.exec(), CmdEndSurvey{POOL, 0, nullptr});
  Lines got = call_log.takeWith({"vkCmdBeginQuery", "vkCmdEndQuery", "vkCmdCopyQueryPoolResults", "vkBeginCommandBuffer",
    "vkEndCommandBuffer", "vkQueueSubmit"});
  // Never an end into a null command buffer, nor into one the query was not begun in.
  EXPECT_EQ(got, (Lines{
                   "vkBeginCommandBuffer C0 flags=0x1",
                   "vkCmdBeginQuery C0 Q0 0 flags=0x0",
                   "vkCmdEndQuery C0 Q0 0",
                   "vkEndCommandBuffer C0",
                   "vkQueueSubmit waits=[] cmds=[C0] signals=[S0] fence=null",
                   "vkBeginCommandBuffer C1 flags=0x1",
                   "vkCmdCopyQueryPoolResults C1 Q0 0+1 to null@0 stride=4 flags=0x2",
                 }));
}

// --- Checkpoints

struct CheckpointCase
{
  const char *what;
  uint64_t flags;
  // nv turns on the diagnostic checkpoints extension bit; amd attaches a marker buffer to the
  // device.
  bool nv, amd;
  // The expected log lines, followed by the expected checkpointCounter after two commands.
  Lines calls;
  uint32_t counter;
};

using Checkpoints = Captured;
TEST_F(Checkpoints, PlacedByTheMechanismTheDeviceHas)
{
  // The marker flag gates both mechanisms, and the buffer wins when both are there. A buffer
  // marker is written at bufOffset + id * 4, so with a base of 64 the ids 0 and 1 land at 64 and
  // 68. Stage 0x400 is the colour attachment output bit.
  const CheckpointCase cases[] = {
    {"markers off", 0, true, true, {}, 0},
    {"no mechanism", MARKERS, false, false, {}, 0},
    {"diagnostic checkpoints", MARKERS, true, false, {"vkCmdSetCheckpointNV C0 0", "vkCmdSetCheckpointNV C0 1"}, 2},
    {"buffer markers first", MARKERS, true, true,
      {"vkCmdWriteBufferMarkerAMD C0 stage=0x400 B0@64 = 0", "vkCmdWriteBufferMarkerAMD C0 stage=0x400 B0@68 = 1"}, 2},
  };
  for (const CheckpointCase &c : cases)
  {
    SCOPED_TRACE(c.what);
    // A new device for each case, so that the counter and the debug list start from nothing.
    FakeQueryDevice f(c.flags);
    if (c.nv)
      f.dev.device.extensionBits |= VulkanDevice::extensionBit<DiagnosticCheckpointsNV>();
    Buffer markers(BufferDescription{8192, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1}, false);
    markers.setHandle(0xB0F);
    // A non-zero base shows that the write adds the buffer's own offset.
    markers.bufOffset = 64;
    if (c.amd)
      f.dev.markerBuffer = &markers;
    call_log.nameOf("B", markers.getHandle());
    RenderWork w;
    w.id = 9;
    f.exec().beginWork(w);
    f.exec().prepare();
    // Plain ints stand for commands: nothing executes them, and just their distinct addresses are
    // recorded and compared below.
    const int cmds[2] = {};
    for (const int &cmd : cmds)
    {
      f.exec().beginCmd(&cmd);
      f.exec().writeExectionChekpoint(f.exec().cmd(), VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    }
    EXPECT_EQ(call_log.takeWith({"vkCmdSetCheckpointNV", "vkCmdWriteBufferMarkerAMD"}), c.calls);
    DeviceContext::ContextDebugState &ds = f.ctx->getBackend().debugState;
    EXPECT_EQ(ds.checkpointCounter, c.counter);
    if (c.counter)
    {
      // Fatal on a mismatch, because the next lines index into the list. The list gets its full
      // size once a checkpoint is placed and stays empty otherwise.
      ASSERT_EQ(ds.commandDebugList.size(), DeviceContext::COMMAND_DEBUG_ENTRIES);
      EXPECT_EQ(ds.commandDebugList[1].checkpointId, 1u);
      EXPECT_EQ(ds.commandDebugList[1].workItem, 9u);
      EXPECT_EQ(ds.commandDebugList[1].command, &cmds[1]);
    }
    else
      EXPECT_TRUE(ds.commandDebugList.empty());
  }
}

// The slot wraps but the id does not: checkpoint 2048 goes to slot 2048 % 2048 = 0, hence offset
// 0, while the value written and the id kept in the list remain 2048.
TEST_F(Checkpoints, TheRingWrapsEvery2048)
{
  FakeQueryDevice f(MARKERS);
  Buffer markers(BufferDescription{8192, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1}, false);
  markers.setHandle(0xB0F);
  f.dev.markerBuffer = &markers;
  call_log.nameOf("B", markers.getHandle());
  RenderWork w;
  w.id = 3;
  f.exec().beginWork(w);
  f.exec().prepare();
  const int last = 0;
  // Set directly to reach the wrap without recording 2048 checkpoints first.
  f.ctx->getBackend().debugState.checkpointCounter = 2048;
  f.exec().beginCmd(&last);
  f.exec().writeExectionChekpoint(f.exec().cmd(), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  EXPECT_EQ(call_log.takeWith({"vkCmdWriteBufferMarkerAMD"}), (Lines{"vkCmdWriteBufferMarkerAMD C0 stage=0x2000 B0@0 = 2048"}));
  const CommandDebugInfo &e = f.ctx->getBackend().debugState.commandDebugList[0];
  EXPECT_EQ(e.checkpointId, 2048u);
  EXPECT_EQ(e.command, &last);
}

// No marker buffer is attached here, so the read-back takes the queue's checkpoint records. The
// bottom-of-pipe record gives the last finished command and the top-of-pipe record the next one.
// With the counter at 10 and 5 finished last, 10 - 5 = 5 are missing.
TEST_F(Checkpoints, DiagnosticCheckpointReadBack)
{
  FakeQueryDevice f(MARKERS);
  f.dev.device.extensionBits |= VulkanDevice::extensionBit<DiagnosticCheckpointsNV>();
  DeviceContext::ContextDebugState &ds = f.ctx->getBackend().debugState;
  ds.commandDebugList.resize(DeviceContext::COMMAND_DEBUG_ENTRIES);
  // The entries start as passed, so the check further down proves that the read-back also clears
  // the flag for commands 6 to 9 and does not merely set it for 0 to 5.
  for (uint32_t i = 0; i < 10; ++i)
    ds.commandDebugList[i] = CommandDebugInfo{i, 1, nullptr, true};
  ds.checkpointCounter = 10;
  // A later record of a stage replaces an earlier one.
  query_test::scripted_checkpoints = {
    {VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV, nullptr, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, (void *)(uintptr_t)2},
    {VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV, nullptr, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, (void *)(uintptr_t)7},
    {VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV, nullptr, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, (void *)(uintptr_t)5},
  };
  f.ctx->checkExectionCheckpoints();
  EXPECT_EQ(debugLines(), (Lines{
                            "Checking execution makers - VK_NV_device_diagnostic_checkpoints:",
                            "Next id would be: 10",
                            "Found 3 markers",
                            "Marker 2 has passed stage 8192",
                            "Marker 7 has passed stage 1",
                            "Marker 5 has passed stage 8192",
                            "Last executed command is: 5",
                            "Next command would be: 7",
                            "Missing 5 commits",
                          }));
  for (uint32_t i = 0; i < 10; ++i)
    EXPECT_EQ(ds.commandDebugList[i].passed, i <= 5) << i;

  CheckCapture::clear();
  // With no records the queue answers a count of zero, and the read-back must stop after saying
  // so.
  query_test::scripted_checkpoints.clear();
  f.ctx->checkExectionCheckpoints();
  EXPECT_EQ(debugLines(), (Lines{"Checking execution makers - VK_NV_device_diagnostic_checkpoints:", "Next id would be: 10",
                            "No marker data available"}));
}

// --- The dump

using Dump = Captured;
TEST_F(Dump, WithoutCheckpointsEveryCommandCountsAsExecuted)
{
  FakeQueryDevice f;
  RenderWork w;
  w.id = 4;
  w.commandStream.append(CmdDraw{(VkPrimitiveTopology)11, 0, 3, 0, 1});
  w.commandStream.append(CmdSetIndexBuffer{BufferRef{}, (VkIndexType)2});
  f.ctx->checkExectionCheckpoints();
  f.ctx->debugCommands(w);
  Lines got = debugLines();
  ASSERT_GE(got.size(), 11u);
  // A kind byte precedes each record in the stream, and the dump prints the address of the payload
  // behind it, hence the + 1.
  const std::string at = ptr_text(w.commandStream.data() + 1);
  EXPECT_EQ(got[0], "No debug event mapping data");
  EXPECT_EQ(got[1], "CmdDraw " + at + " (executed: yes):");
  EXPECT_EQ(got[2], "> top = <unknown>");
  EXPECT_EQ(got[9], "> type = <unknown>");

  CheckCapture::clear();
  // An empty work has nothing to divide by, so its efficiency is expected as 100% and all sizes as
  // 0.
  RenderWork empty;
  f.ctx->debugCommands(empty);
  EXPECT_EQ(debugLines(), (Lines{
                            "batch command memory usage: 0 Bytes, 0 KiBytes, 0 MiBytes",
                            "batch command memory allocated: 0 Bytes, 0 KiBytes, 0 MiBytes",
                            "batch command efficiency: 100.000000%",
                            "total batch memory allocated: 0 Bytes, 0 KiBytes, 0 MiBytes",
                          }));
}

// The field lines of a few kinds whose printers do more than print a number.
TEST_F(Dump, FieldLinesOfViewStatesColoursAndRanges)
{
  FakeQueryDevice f;
  RenderWork w;
  w.id = 2;
  ImageViewState view;
  view.setFormat(FormatStore{});
  view.setRenderTarget(true);
  view.setMipCount(2);
  view.setArrayCount(1);
  CmdSetSampledTexture tex{1, 3, nullptr, view, nullptr, true};
  w.commandStream.append(tex);
  w.commandStream.append(CmdSetBlendConstantFactor{E3DCOLOR(10, 20, 30, 40)});
  w.commandStream.append(CmdClearDepthStencilTexture{nullptr, {VK_IMAGE_ASPECT_DEPTH_BIT, 1, 2, 3, 4}, {0.5f, 7}});
  w.commandStream.append(CmdSetInputLayout{InputLayoutID(5)});
  w.commandStream.append(CmdSetRenderState{});
  f.ctx->debugCommands(w);
  Lines got = debugLines();
  // Taken from a default FormatStore so that the expected text does not hard-code the name of the
  // default format.
  const std::string name = FormatStore{}.getNameString();
  const Lines want = {
    "CmdSetSampledTexture " + ptr_text(w.commandStream.data() + 1) + " (executed: yes):",
    "> stage = 1",
    "> unit = 3",
    "> image = 0x(nil){0x0000000000000000}",
    "> viewState = ImageViewState{ sampleStencil = false, isRenderTarget = true, isCubemap = false, isArray = false, format = " + name +
      ", mipMapBase = 0, mipMapCount = 2, arrayBase = 0, arrayCount = 1 }",
    "> sampler = false",
    "> asConstDS = true",
  };
  ASSERT_GE(got.size(), want.size() + 10);
  EXPECT_EQ(Lines(got.begin(), got.begin() + want.size()), want);
  EXPECT_EQ(got[8], "> constant = E3DCOLOR{ r = 10, g = 20,  b = 30, a = 40 }");
  EXPECT_EQ(got[11], "> area = VkImageSubresourceRange{ aspectMask = 2, baseMipLevel = 1, levelCount = 2, baseArrayLayer = 3, layerCount = 4 }");
  EXPECT_EQ(got[12], "> value = VkClearDepthStencilValue{ depth = 0.500000, stencil = 7 }");
  EXPECT_EQ(got[14], "layout = InputLayoutID 5");
  EXPECT_EQ(got[16], "id = shaders::DriverRenderStateId...");
}

// debugFlushData is static and needs just the work, so no device is made. Each upload or download
// names a first index and a count into its separate list of copy regions, and the printer joins
// the two.
TEST_F(Dump, SideListsOfAWork)
{
  RenderWork w;
  const VkBuffer a = (VkBuffer)(uintptr_t)0xA1, b = (VkBuffer)(uintptr_t)0xB2;
  w.bufferUploads.push_back({a, b, 0, 1});
  w.bufferUploadCopies.push_back({16, 32, 64});
  w.bufferDownloads.push_back({b, a, 0, 1});
  w.bufferDownloadCopies.push_back({0, 8, 4});
  w.bufferToHostFlushes.push_back({a, 4, 12});
  // Not a real object, so this test holds only while the printer shows the address of an image
  // without reading through it.
  Image *img = (Image *)(uintptr_t)0x1230;
  w.imageUploads.push_back({img, (VkImage)(uintptr_t)0xC3, a, 0, 1});
  VkBufferImageCopy r = {};
  r.bufferOffset = 256;
  // Mip 2, first layer 1, 3 layers: printed as [1-4][2], where the end of the layer range, 1 + 3 =
  // 4, is exclusive.
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 2, 1, 3};
  w.imageUploadCopies.push_back(r);
  // A region index past its list is skipped, not read.
  w.imageDownloads.push_back({img, (VkImage)(uintptr_t)0xC3, b, 5, 1});
  w.imagesToEvict.push_back(img);
  DeviceContext::debugFlushData(w);
  EXPECT_EQ(debugLines(), (Lines{
                            "Batch flush commands:",
                            "> buffer upload 64 bytes from 0x00000000000000A1[16] to 0xB2[32]",
                            "> buffer donwload 4 bytes from 0x00000000000000B2[0] to 0xA1[8]",
                            "> flushing to host buffer 0x00000000000000A1[4] 12 bytes",
                            "> image upload from 0x00000000000000A1[256] to " + ptr_text(img) + "{0x00000000000000C3}[1-4][2]",
                            "> evicted image " + ptr_text(img),
                          }));
}

// Checks the first and last topologies, one in between, and the first value past the end: patch
// list is 10, so 11 has no name.
TEST(DumpNames, EnumeratorsAsTheHeadersSpellThem)
{
  EXPECT_STREQ(primitive_topology_name(VK_PRIMITIVE_TOPOLOGY_POINT_LIST), "VK_PRIMITIVE_TOPOLOGY_POINT_LIST");
  EXPECT_STREQ(primitive_topology_name(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY),
    "VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY");
  EXPECT_STREQ(primitive_topology_name(VK_PRIMITIVE_TOPOLOGY_PATCH_LIST), "VK_PRIMITIVE_TOPOLOGY_PATCH_LIST");
  EXPECT_STREQ(primitive_topology_name(11), "<unknown>");
  EXPECT_STREQ(index_type_name(VK_INDEX_TYPE_UINT16), "VK_INDEX_TYPE_UINT16");
  EXPECT_STREQ(index_type_name(VK_INDEX_TYPE_UINT32), "VK_INDEX_TYPE_UINT32");
  EXPECT_STREQ(index_type_name(2), "<unknown>");
}

// A lost device mid-frame: 50 checkpointed draws of which the GPU completed 0 to 41, one older work in
// the ring, one live buffer. The whole dump is compared with the golden text, pointers named.
TEST_F(Dump, DeviceLostDumpsWhatTheGpuReached)
{
  FakeQueryDevice f(MARKERS);
  // Plays the mapped marker memory, since the logged marker calls write nothing. A slot that holds
  // its own id counts as reached; slots 42 and up stay 0, so draws 42 to 49 read as not executed.
  uint32_t slots[2048] = {};
  for (uint32_t i = 0; i <= 41; ++i)
    slots[i] = i;
  Buffer markers(BufferDescription{8192, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1}, false);
  markers.setHandle(0xB0F);
  markers.mappedPointer = (uint8_t *)slots;
  f.dev.markerBuffer = &markers;
  // Allocated from the device's pool so that the dump's list of live objects finds it; the test
  // must free it again before the device goes away.
  Buffer *live = f.dev.resPool<Buffer>().allocate(BufferDescription{256, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1}, false);
  live->setHandle(0xABC);
  live->setDebugName("vertices");

  // The older work, kept in the ring.
  RenderWork older;
  older.id = 6;
  older.commandStream.append(CmdSetVertexStride{0, 16});
  older.commandStream.append(CmdPresent{});
  DeviceContext::Backend &back = f.ctx->getBackend();
  back.ring[back.ringStart] = std::move(older);
  // Makes the entry at ringStart count as pending work; without it the dump would see an empty
  // ring.
  back.ringCount = 1;

  // The replaying work: a marker, then draws each followed by its checkpoint.
  RenderWork &w = f.ctx->currentWork();
  w.id = 7;
  const char label[] = "shadows";
  // sizeof counts the terminating zero, so 8 bytes are stored, and the event command below refers
  // to them by offset 0 and length 8.
  w.charStore.assign(label, label + sizeof(label));
  w.commandStream.append(CmdPushEvent{0, (uint32_t)sizeof(label)});
  w.commandStream.append(CmdSetIndexBuffer{BufferRef{live, 0, 256}, VK_INDEX_TYPE_UINT16});
  for (uint32_t i = 0; i < 50; ++i)
  {
    // Puts a state change without a checkpoint of its own between draws 40 and 41, right before
    // the last draw the GPU reached.
    if (i == 41)
      w.commandStream.append(CmdSetVertexBuffer{0, BufferRef{live, 0, 256}, 32});
    // Topology and first vertex vary with i, so that neighbouring draws differ in the golden text.
    w.commandStream.append(CmdDraw{(VkPrimitiveTopology)(i % 4), i * 3, 3, 0, 1});
  }
  std::vector<const uint8_t *> payloads;
  DeviceContext::ExecutionContext &e = f.exec();
  e.beginWork(w);
  e.prepare();
  // Walks the stream without execute_command: each record is only announced, and draws also get a
  // checkpoint. The payload addresses are kept in stream order, giving 0 for the event, 1 for the
  // index buffer, 2 to 42 for draws 0 to 40, 43 for the vertex buffer and 44 to 52 for the rest.
  // They point into the stream, so nothing may be appended afterwards.
  w.commandStream.forEach([&](uint8_t kind, const uint8_t *rec) {
    payloads.push_back(rec);
    e.beginCmd(rec);
    if (kind == command_kind<CmdDraw>)
      e.writeExectionChekpoint(e.cmd(), VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  });

  // Scripts the submit inside flush to fail, which sets off the dump and exactly one fatal report.
  call_log.results["vkQueueSubmit"] = VK_ERROR_DEVICE_LOST;
  e.flush(nullptr);
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_NE(CheckCapture::fatals[0].find("failed"), std::string::npos);

  // Name the pointers so the text does not depend on where things were allocated.
  std::vector<std::pair<std::string, std::string>> names;
  // Read from the ring entry, because older was moved from and no longer owns the stream.
  const uint8_t *oldStream = back.ring[back.ringStart].commandStream.data();
  // The prefixed form goes first: the bare one also matches inside it and would leave a stray 0x
  // in front of the name.
  for (const char *fmt : {"0x%p", "%p"})
  {
    for (size_t i = payloads.size(); i-- > 0;)
      names.push_back({ptr_text(payloads[i], fmt), "CMD" + std::to_string(i)});
    // Records are packed without padding, so the second payload starts after one kind byte, the
    // first payload and another kind byte.
    names.push_back({ptr_text(oldStream + 1 + sizeof(CmdSetVertexStride) + 1, fmt), "OLD1"});
    names.push_back({ptr_text(oldStream + 1, fmt), "OLD0"});
    names.push_back({ptr_text(live, fmt), "LIVE"});
  }
  // From the dump on: the failed call's line before it names a source path.
  Lines all = debugLines();
  auto from = std::find(all.begin(), all.end(), std::string("Alive objects:"));
  ASSERT_NE(from, all.end());
  std::string text;
  for (const std::string &l : Lines(from, all.end()))
  {
    std::string line = l;
    // A line can hold the same pointer more than once, so each name is applied until no match is
    // left.
    for (auto &n : names)
      for (size_t at; (at = line.find(n.first)) != std::string::npos;)
        line.replace(at, n.first.size(), n.second);
    text += line + "\n";
  }
  // The text is complete by now, so freeing the buffer can no longer change the dump.
  f.dev.resPool<Buffer>().free(live);

  std::ifstream golden(QUERY_TEST_GOLDEN_DIR "/device_lost_dump.txt");
  std::stringstream want;
  // If the golden file cannot be opened, want stays empty and the comparison below fails instead
  // of passing unnoticed.
  want << golden.rdbuf();
  // The old golden text was read before this rewrite, so a run that changes the file still reports
  // the difference; the next run compares with the new text.
  if (getenv("QUERY_TEST_WRITE_GOLDEN"))
    std::ofstream(QUERY_TEST_GOLDEN_DIR "/device_lost_dump.txt") << text;
  EXPECT_EQ(text, want.str());
}
} // namespace
