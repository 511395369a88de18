// The recording interface for passes, state and bindings: what each call records, what it freezes, and
// where it runs in the immediate mode.
#include "recordingTarget.h"

#include <gtest/gtest.h>
#include <functional>

using namespace drv3d_vulkan;
using ctx_test::RecordingContext;
using ctx_test::RecordingTarget;

namespace
{
// Turns an execution mode into the config bit that selects it. A value other than the two tested
// ones gives 0, the flags the immediate mode is started with.
uint64_t mode_flags(uint32_t mode)
{
  if (mode == DeviceContext::EXECUTION_MODE_THREADED)
    return 1ull << Device::Config::EXECUTE_THREADED;
  if (mode == DeviceContext::EXECUTION_MODE_DEFERRED)
    return 1ull << Device::Config::EXECUTE_DEFERRED;
  return 0;
}

// Takes a mode instead of raw flags. The default is deferred, so a test can look at the recorded
// bytes before anything replays them.
struct Recorder : RecordingContext
{
  explicit Recorder(uint32_t mode = DeviceContext::EXECUTION_MODE_DEFERRED) : RecordingContext(mode_flags(mode)) {}
  // Returns the single record of the current work as a T. A wrong count fails the test but does
  // not stop it, so the caller then gets a value-initialised T to compare.
  template <class T>
  T only()
  {
    auto s = stream();
    EXPECT_EQ(s.size(), 1u);
    T v = {};
    // EXPECT_EQ carries on after a failure, so this check keeps s[0] from being read on an empty
    // stream.
    if (s.size() == 1)
    {
      EXPECT_EQ(s[0].first, command_kind<T>);
      memcpy((void *)&v, s[0].second.data(), sizeof(T));
    }
    return v;
  }
};

// Builds the expected payload from a command value. The length comes from record_size, the
// stream's own measure, and not from sizeof, so that it can be held against the length that was
// stored.
template <class T>
std::vector<uint8_t> bytes_of(const T &v)
{
  const uint8_t *p = (const uint8_t *)&v;
  return std::vector<uint8_t>(p, p + CommandStream::record_size<T>());
}

// Makes a buffer in a chosen discard state by writing the index directly, without going through
// any real discards.
Buffer make_buffer(uint32_t block, uint32_t discards, uint32_t current)
{
  BufferDescription bd;
  bd.blockSize = block;
  bd.discardCount = discards;
  Buffer b(bd, false);
  b.currentDiscardIndex = current;
  return b;
}
} // namespace

TEST(RecordingInterface, EachOperationRecordsItsCommand)
{
  // Block size 256 and current discard 2 are the values which the buffer references below must
  // carry.
  Buffer buf = make_buffer(256, 4, 2);
  // These addresses are made up and point at nothing. They work because recording only has to
  // store them; a recording call that looked inside one of these objects would crash here.
  Image *img = (Image *)0x1234;
  SamplerInfo *smp = (SamplerInfo *)0x5678;
  RaytraceAccelerationStructure *as = (RaytraceAccelerationStructure *)0x9abc;
  ImageViewState vs;
  vs.setMipBase(2);
  vs.setArrayCount(3);
  const ViewportState vp = {1, 2, 30, 40, 0.25f, 0.75f};
  const VkRect2D rect = {{3, 4}, {50, 60}};
  const VkBuffer raw = (VkBuffer)0x4444;
  // One row of the table: the call to make, and the kind and bytes it must leave in the stream. An
  // empty payload stands for a command without fields.
  struct Case
  {
    const char *name;
    std::function<void(DeviceContext &)> call;
    uint8_t kind;
    std::vector<uint8_t> payload;
  };
  // The reference expected when a binding call is given no size of its own. A size of 0 means the
  // whole block, so setConstBuffer with 0 yields 256 while 64 stays 64. A null buffer gives
  // discard index 0 and keeps the size it was passed, such as 32.
  const BufferRef block = {&buf, 2, 256};
  const std::vector<Case> cases = {
    {"endPass", [](DeviceContext &c) { c.endPass(); }, command_kind<CmdEndPass>, {}},
    {"updateViewport", [&](DeviceContext &c) { c.updateViewport(vp); }, command_kind<CmdSetViewport>, bytes_of(CmdSetViewport{vp})},
    {"setScissorRect", [&](DeviceContext &c) { c.setScissorRect(rect); }, command_kind<CmdSetScissorRect>, bytes_of(CmdSetScissorRect{rect})},
    {"setBlendConstant", [](DeviceContext &c) { c.setBlendConstant(E3DCOLOR(0x11223344u)); }, command_kind<CmdSetBlendConstantFactor>,
      bytes_of(CmdSetBlendConstantFactor{E3DCOLOR(0x11223344u)})},
    {"setDepthBoundsRange", [](DeviceContext &c) { c.setDepthBoundsRange(0.1f, 0.9f); }, command_kind<CmdSetDepthBoundsRange>,
      bytes_of(CmdSetDepthBoundsRange{0.1f, 0.9f})},
    {"setPolygonLine", [](DeviceContext &c) { c.setPolygonLine(true); }, command_kind<CmdSetPolygonLineEnable>,
      bytes_of(CmdSetPolygonLineEnable{true})},
    {"setStencilRefOverride", [](DeviceContext &c) { c.setStencilRefOverride(256); }, command_kind<CmdSetStencilRefOverride>,
      bytes_of(CmdSetStencilRefOverride{256})},
    {"setRenderState", [](DeviceContext &c) { c.setRenderState(7); }, command_kind<CmdSetRenderState>, bytes_of(CmdSetRenderState{7})},
    {"setGraphicsPipeline", [](DeviceContext &c) { c.setGraphicsPipeline(ProgramID(8)); }, command_kind<CmdSetGraphicsProgram>,
      bytes_of(CmdSetGraphicsProgram{ProgramID(8)})},
    {"setComputePipeline", [](DeviceContext &c) { c.setComputePipeline(ProgramID(9)); }, command_kind<CmdSetComputeProgram>,
      bytes_of(CmdSetComputeProgram{ProgramID(9)})},
    {"setRaytracePipeline", [](DeviceContext &c) { c.setRaytracePipeline(ProgramID(10)); }, command_kind<CmdSetRaytraceProgram>,
      bytes_of(CmdSetRaytraceProgram{ProgramID(10)})},
    {"bindVertexDecl", [](DeviceContext &c) { c.bindVertexDecl(InputLayoutID(3)); }, command_kind<CmdSetInputLayout>,
      bytes_of(CmdSetInputLayout{InputLayoutID(3)})},
    {"setIndexBuffer", [&](DeviceContext &c) { c.setIndexBuffer(&buf, VK_INDEX_TYPE_UINT32); }, command_kind<CmdSetIndexBuffer>,
      bytes_of(CmdSetIndexBuffer{block, VK_INDEX_TYPE_UINT32})},
    {"setIndexBuffer null", [](DeviceContext &c) { c.setIndexBuffer(nullptr, VK_INDEX_TYPE_UINT16); }, command_kind<CmdSetIndexBuffer>,
      bytes_of(CmdSetIndexBuffer{BufferRef{}, VK_INDEX_TYPE_UINT16})},
    {"bindVertexBuffer", [&](DeviceContext &c) { c.bindVertexBuffer(1, &buf, 12); }, command_kind<CmdSetVertexBuffer>,
      bytes_of(CmdSetVertexBuffer{1, block, 12})},
    {"bindVertexStride", [](DeviceContext &c) { c.bindVertexStride(2, 24); }, command_kind<CmdSetVertexStride>,
      bytes_of(CmdSetVertexStride{2, 24})},
    {"setSampledTexture", [&](DeviceContext &c) { c.setSampledTexture(1, 5, img, vs, smp, true); }, command_kind<CmdSetSampledTexture>,
      bytes_of(CmdSetSampledTexture{1, 5, img, vs, smp, true})},
    {"setSwapchainColorAsSampledTexture", [&](DeviceContext &c) { c.setSwapchainColorAsSampledTexture(2, 6, vs, smp, false); },
      command_kind<CmdSetSwapchainColorAsSampledTexture>, bytes_of(CmdSetSwapchainColorAsSampledTexture{2, 6, vs, smp, false})},
    {"setSwapchainDepthStencilAsSampledTexture", [&](DeviceContext &c) { c.setSwapchainDepthStencilAsSampledTexture(0, 7, vs, smp, true); },
      command_kind<CmdSetSwapchainDepthStencilAsSampledTexture>, bytes_of(CmdSetSwapchainDepthStencilAsSampledTexture{0, 7, vs, smp, true})},
    {"setStorageTexture", [&](DeviceContext &c) { c.setStorageTexture(0, 1, img, vs); }, command_kind<CmdSetStorageTexture>,
      bytes_of(CmdSetStorageTexture{0, 1, img, vs})},
    {"setConstBuffer", [&](DeviceContext &c) { c.setConstBuffer(2, 3, &buf, 64); }, command_kind<CmdSetUniformBuffer>,
      bytes_of(CmdSetUniformBuffer{2, 3, BufferRef{&buf, 2, 64}})},
    {"setConstBuffer whole block", [&](DeviceContext &c) { c.setConstBuffer(2, 3, &buf, 0); }, command_kind<CmdSetUniformBuffer>,
      bytes_of(CmdSetUniformBuffer{2, 3, block})},
    {"setConstBuffer null", [](DeviceContext &c) { c.setConstBuffer(1, 0, nullptr, 0); }, command_kind<CmdSetUniformBuffer>,
      bytes_of(CmdSetUniformBuffer{1, 0, BufferRef{}})},
    {"setConstBuffer null sized", [](DeviceContext &c) { c.setConstBuffer(1, 0, nullptr, 32); }, command_kind<CmdSetUniformBuffer>,
      bytes_of(CmdSetUniformBuffer{1, 0, BufferRef{nullptr, 0, 32}})},
    {"setStorageReadOnlyBuffer", [&](DeviceContext &c) { c.setStorageReadOnlyBuffer(0, 4, &buf, 0); },
      command_kind<CmdSetStorageReadOnlyBuffer>, bytes_of(CmdSetStorageReadOnlyBuffer{0, 4, block})},
    {"setStorageReadWriteBuffer", [&](DeviceContext &c) { c.setStorageReadWriteBuffer(3, 4, &buf, 16); },
      command_kind<CmdSetStorageReadWriteBuffer>, bytes_of(CmdSetStorageReadWriteBuffer{3, 4, BufferRef{&buf, 2, 16}})},
    {"setComputeConstRegisterBuffer", [&](DeviceContext &c) { c.setComputeConstRegisterBuffer(raw, 128, 64); },
      command_kind<CmdSetConstRegisterBuffer>, bytes_of(CmdSetConstRegisterBuffer{raw, 128, 64, 0})},
    {"setFragmentConstRegisterBuffer", [&](DeviceContext &c) { c.setFragmentConstRegisterBuffer(raw, 128, 64); },
      command_kind<CmdSetConstRegisterBuffer>, bytes_of(CmdSetConstRegisterBuffer{raw, 128, 64, 1})},
    {"setVertexConstRegisterBuffer", [&](DeviceContext &c) { c.setVertexConstRegisterBuffer(raw, 128, 64); },
      command_kind<CmdSetConstRegisterBuffer>, bytes_of(CmdSetConstRegisterBuffer{raw, 128, 64, 2})},
    {"setRaytraceAccelerationStructure", [&](DeviceContext &c) { c.setRaytraceAccelerationStructure(3, 2, as); },
      command_kind<CmdSetRaytraceAccelerationStructure>, bytes_of(CmdSetRaytraceAccelerationStructure{2, as})},
  };
  // Each row gets a fresh recorder, so the one record found can come only from the call under
  // test.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    Recorder r;
    c.call(*r.ctx);
    auto s = r.stream();
    // A fatal check, because the lines after it read s[0].
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ((int)s[0].first, (int)c.kind);
    // Payloads are compared field by field where padding could differ.
    ASSERT_EQ(s[0].second.size(), c.payload.size());
    // Padding bytes inside a struct have no defined value, so a plain byte comparison could fail
    // on equal commands. Commands with a branch here are copied into typed values and compared by
    // member; a new command with padding needs a branch as well.
    if (c.kind == command_kind<CmdSetSampledTexture>)
    {
      CmdSetSampledTexture a, b;
      memcpy((void *)&a, s[0].second.data(), sizeof(a));
      memcpy((void *)&b, c.payload.data(), sizeof(b));
      EXPECT_TRUE(a.stage == b.stage && a.unit == b.unit && a.image == b.image && a.viewState == b.viewState && a.sampler == b.sampler &&
                  a.asConstDS == b.asConstDS);
    }
    else if (c.kind == command_kind<CmdSetUniformBuffer> || c.kind == command_kind<CmdSetStorageReadOnlyBuffer> ||
             c.kind == command_kind<CmdSetStorageReadWriteBuffer>)
    {
      // The read-only and read-write commands are also read through CmdSetUniformBuffer. This
      // relies on all three keeping the same fields in the same order, so a change to one of them
      // needs a branch of its own.
      CmdSetUniformBuffer a, b;
      memcpy((void *)&a, s[0].second.data(), sizeof(a));
      memcpy((void *)&b, c.payload.data(), sizeof(b));
      EXPECT_EQ(a.stage, b.stage);
      EXPECT_EQ(a.unit, b.unit);
      EXPECT_EQ(a.buffer.buffer, b.buffer.buffer);
      EXPECT_EQ(a.buffer.discardIndex, b.buffer.discardIndex);
      EXPECT_EQ(a.buffer.size, b.buffer.size);
    }
    else if (c.kind == command_kind<CmdSetIndexBuffer>)
    {
      CmdSetIndexBuffer a, b;
      memcpy((void *)&a, s[0].second.data(), sizeof(a));
      memcpy((void *)&b, c.payload.data(), sizeof(b));
      EXPECT_TRUE(a.buffer.buffer == b.buffer.buffer && a.buffer.discardIndex == b.buffer.discardIndex && a.buffer.size == b.buffer.size &&
                  a.type == b.type);
    }
    else if (c.kind == command_kind<CmdSetVertexBuffer>)
    {
      CmdSetVertexBuffer a, b;
      memcpy((void *)&a, s[0].second.data(), sizeof(a));
      memcpy((void *)&b, c.payload.data(), sizeof(b));
      EXPECT_TRUE(a.stream == b.stream && a.buffer.buffer == b.buffer.buffer && a.buffer.discardIndex == b.buffer.discardIndex &&
                  a.buffer.size == b.buffer.size && a.offset == b.offset);
    }
    else if (c.kind == command_kind<CmdSetSwapchainColorAsSampledTexture> ||
             c.kind == command_kind<CmdSetSwapchainDepthStencilAsSampledTexture>)
    {
      // The depth variant is read through the colour command, which again holds only while both
      // have the same layout.
      CmdSetSwapchainColorAsSampledTexture a, b;
      memcpy((void *)&a, s[0].second.data(), sizeof(a));
      memcpy((void *)&b, c.payload.data(), sizeof(b));
      EXPECT_TRUE(a.stage == b.stage && a.unit == b.unit && a.viewState == b.viewState && a.sampler == b.sampler && a.asConstDS == b.asConstDS);
    }
    else if (c.kind == command_kind<CmdSetRaytraceAccelerationStructure>)
    {
      CmdSetRaytraceAccelerationStructure a;
      memcpy((void *)&a, s[0].second.data(), sizeof(a));
      // The call passed stage 3 and unit 2. The record has no stage field, so only the unit and
      // the pointer are compared.
      EXPECT_EQ(a.unit, 2u);
      EXPECT_EQ(a.as, as);
    }
    else if (c.kind == command_kind<CmdSetConstRegisterBuffer>)
    {
      // One command serves three calls, and the stage field tells them apart: 0 for compute, 1 for
      // fragment and 2 for vertex.
      CmdSetConstRegisterBuffer a, b;
      memcpy((void *)&a, s[0].second.data(), sizeof(a));
      memcpy((void *)&b, c.payload.data(), sizeof(b));
      EXPECT_TRUE(a.buffer == b.buffer && a.offset == b.offset && a.size == b.size && a.stage == b.stage);
    }
    else
      EXPECT_EQ(s[0].second, c.payload);
  }
}

// Stages 0, 1 and 2 are dropped without a record. The table above covers stage 3, the one that
// does produce a command.
TEST(RecordingInterface, AccelerationStructuresBindOnlyForRayTracing)
{
  Recorder r;
  for (uint32_t stage : {0u, 1u, 2u})
    r.ctx->setRaytraceAccelerationStructure(stage, 1, (RaytraceAccelerationStructure *)0x10);
  EXPECT_TRUE(r.stream().empty());
}

namespace
{
// Keeps the buffer references that replayed bindings carry.
struct RefProbe final : RecordingTarget
{
  // Copies, so the test can inspect them once the flush has returned. These overrides replace the
  // logging ones, so the two calls leave no line in the target's list.
  std::vector<BufferRef> refs;
  void setUniformBuffer(uint32_t, uint32_t, const BufferRef &b) override { refs.push_back(b); }
  void setIndexBuffer(const BufferRef &b, VkIndexType) override { refs.push_back(b); }
};
} // namespace

// A binding must keep the discard index that was current when it was recorded. If the index were
// looked up at replay, all three references would show 2, the value the buffer has by the time of
// the flush.
TEST(RecordingInterface, DiscardIndexIsFrozenWhenRecorded)
{
  Device dev;
  dev.configFlags = mode_flags(DeviceContext::EXECUTION_MODE_DEFERRED);
  // The context is wired by hand because Recorder has a fixed target type. The probe is declared
  // before the context and so outlives it.
  RefProbe probe;
  DeviceContext ctx(dev);
  ctx.setReplayTarget(&probe);
  ctx.initExecutionMode(dev.configFlags);
  Buffer buf = make_buffer(128, 3, 0);
  ctx.setConstBuffer(1, 0, &buf, 0);
  buf.currentDiscardIndex = 1; // discarded before the work is replayed
  ctx.setConstBuffer(1, 0, &buf, 0);
  ctx.setIndexBuffer(&buf, VK_INDEX_TYPE_UINT16);
  // No binding follows this change, so 2 must not turn up in any reference.
  buf.currentDiscardIndex = 2;
  ctx.flushFromFront();
  ASSERT_EQ(probe.refs.size(), 3u);
  // The first binding saw index 0. The second constant buffer and the index buffer both came after
  // the change to 1.
  const uint32_t expected[] = {0, 1, 1};
  for (uint32_t i = 0; i < 3; ++i)
  {
    EXPECT_EQ(probe.refs[i].buffer, &buf);
    EXPECT_EQ(probe.refs[i].discardIndex, expected[i]) << i;
    // Both calls leave the size to the block size given to make_buffer.
    EXPECT_EQ(probe.refs[i].size, 128u);
  }
}

// The arrays are passed as pointers, so the command has to hold copies of the entries. Each entry
// differs from the others, which makes a skipped, repeated or swapped one visible.
TEST(RecordingInterface, FramebufferCopiesAllNineEntries)
{
  Recorder r;
  Image *images[9];
  ImageViewState views[9];
  for (uint32_t i = 0; i < 9; ++i)
  {
    // Gives 0x100 for entry 0 up to 0x900 for entry 8. The values are compared as addresses and
    // not followed.
    images[i] = (Image *)(uintptr_t)(0x100 * (i + 1));
    views[i].setArrayBase(i + 1);
  }
  r.ctx->setFramebuffer(images, views, true, 0xFF, true);
  const CmdSetFramebuffer cmd = r.only<CmdSetFramebuffer>();
  for (uint32_t i = 0; i < 9; ++i)
  {
    EXPECT_EQ(cmd.imageList[i], images[i]) << i;
    // Compares the packed value of the view state, which covers all its fields at once.
    EXPECT_EQ(cmd.viewList[i].wrapper, views[i].wrapper) << i;
  }
  EXPECT_TRUE(cmd.readOnlyDepth);
  EXPECT_EQ(cmd.useSwapchainUseMask, 0xFFu);
  EXPECT_TRUE(cmd.useSwapchainDepth);
}

// The mask selects only the first colour, yet all eight are stored. A caller must therefore pass
// an array of eight even when it clears fewer targets.
TEST(RecordingInterface, BeginPassCopiesEightClearColoursWhateverTheMask)
{
  Recorder r;
  // Exactly eight: a longer read would be caught by the address checker.
  std::unique_ptr<E3DCOLOR[]> colors(new E3DCOLOR[8]);
  for (uint32_t i = 0; i < 8; ++i)
    colors[i] = E3DCOLOR(0x01020300u + i);
  // The viewport, mask, depth and stencil values all differ, so arguments that end up in the wrong
  // field show in the checks below.
  r.ctx->beginPass({5, 6, 70, 80, 0.f, 1.f}, 1, colors.get(), 0.5f, 9);
  const CmdBeginPass cmd = r.only<CmdBeginPass>();
  for (uint32_t i = 0; i < 8; ++i)
    EXPECT_EQ(cmd.clearColor[i].u, 0x01020300u + i) << i;
  EXPECT_EQ(cmd.clearMask, 1u);
  EXPECT_EQ(cmd.clearDepth, 0.5f);
  EXPECT_EQ(cmd.clearStencil, 9u);
  EXPECT_EQ(cmd.viewport.x, 5);
  EXPECT_EQ(cmd.viewport.h, 80u);
}

namespace
{
// Checks, at the moment a command runs, whether the front guard is held.
struct GuardProbe final : RecordingTarget
{
  // Must be set before the first blend constant call, since the override follows it without a null
  // check.
  DeviceContext *ctx = nullptr;
  std::vector<bool> guardHeld;
  // Blend constant calls serve as the probe points. A failed try_lock counts as held; a successful
  // one is undone at once, so the probe leaves the guard as it found it.
  void setBlendConstantFactor(E3DCOLOR) override
  {
    const bool free = ctx->getFrontGuard().try_lock();
    if (free)
      ctx->getFrontGuard().unlock();
    guardHeld.push_back(!free);
  }
};
} // namespace

// In this mode a call runs its command before it returns, so there is no flush here and the
// effects can be read directly.
TEST(RecordingInterface, ImmediateModeExecutesUnderTheGuardAndRecordsNothing)
{
  Device dev;
  GuardProbe probe;
  DeviceContext ctx(dev);
  probe.ctx = &ctx;
  ctx.setReplayTarget(&probe);
  ctx.initExecutionMode(0);
  // Checked first, because the expectations below make sense only in this mode.
  ASSERT_EQ(ctx.getExecutionMode(), (uint32_t)DeviceContext::EXECUTION_MODE_IMMEDIATE);
  Buffer buf = make_buffer(64, 2, 1);
  ctx.setBlendConstant(E3DCOLOR(1u));
  ctx.setConstBuffer(1, 2, &buf, 0);
  ctx.updateViewport({0, 0, 8, 8, 0.f, 1.f});
  // Stage 3 is needed, as the other stages would be ignored and leave one line fewer.
  ctx.setRaytraceAccelerationStructure(3, 0, nullptr);
  ctx.endPass();
  ctx.setBlendConstant(E3DCOLOR(2u));
  EXPECT_TRUE(ctx.currentWork().commandStream.empty());
  // One entry for each of the two blend constant calls, the first and the last, so the guard is
  // shown to be taken anew after other commands ran.
  EXPECT_EQ(probe.guardHeld, (std::vector<bool>{true, true}));
  const std::vector<std::string> calls = probe.take();
  // Six calls were made, but the two blend constants went to the probe's override, which does not
  // log. That leaves four lines.
  ASSERT_EQ(calls.size(), 4u);
  // rfind with position 0 tests for a prefix. The rest of the line is the buffer reference as raw
  // bytes, which contain an address that changes between runs.
  EXPECT_EQ(calls[0].rfind("setUniformBuffer 1 2 ", 0), 0u);
  EXPECT_EQ(calls[1].rfind("updateViewport ", 0), 0u);
  // The text (nil) is how glibc prints a null pointer with %p.
  EXPECT_EQ(calls[2], "setRaytraceAccelerationStructure 3 0 (nil)");
  EXPECT_EQ(calls[3], "endPass");
  // The guard is free again afterwards.
  EXPECT_TRUE(ctx.getFrontGuard().try_lock());
  ctx.getFrontGuard().unlock();
}

// Three different commands with different arguments make a change of order or a lost command
// visible in the compared list.
TEST(RecordingInterface, ThreadedReplayGetsTheCommandsInRecordingOrder)
{
  Recorder r(DeviceContext::EXECUTION_MODE_THREADED);
  r.ctx->setStencilRefOverride(1);
  r.ctx->setRenderState(2);
  r.ctx->endPass();
  r.ctx->flushFromFront();
  // The list may be read only after this, since the worker could still be adding lines. The
  // destructor of the recorder calls shutdownWorker again, so a second call has to be harmless.
  r.ctx->shutdownWorker(); // drains the pending work
  EXPECT_EQ(r.target.take(), (std::vector<std::string>{"setStencilRefOverride 1", "setRenderState 2", "endPass"}));
}
