// Render works, the execution modes, the work ring and the progress lookups of the device context.
#include "recordingTarget.h"
#include <ioSys/dataBlock.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

using namespace drv3d_vulkan;
using ctx_test::RecordingTarget;

namespace
{
// Config values are bit positions, so each one is shifted into the mask. The immediate mode has no
// bit of its own: mode 0 without markers gives 0, while the deferred mode with markers gives two
// bits set.
uint64_t mode_flags(uint32_t mode, bool markers = false)
{
  uint64_t f = markers ? (1ull << Device::Config::COMMAND_MARKERS) : 0;
  if (mode == DeviceContext::EXECUTION_MODE_THREADED)
    f |= 1ull << Device::Config::EXECUTE_THREADED;
  if (mode == DeviceContext::EXECUTION_MODE_DEFERRED)
    f |= 1ull << Device::Config::EXECUTE_DEFERRED;
  return f;
}

// Counts what the works released, on the thread that replays.
struct CountingReleaser final : RenderWorkReleaser
{
  // Atomic, because in the threaded mode a worker may be counting while the test thread reads. The
  // id list is a plain vector and takes the mutex instead.
  std::atomic<int> calls{0}, buffers{0};
  std::vector<uint32_t> ids;
  std::mutex m;
  // Drops the buffer pointers without deleting what they point to. This lets a test hand over a
  // buffer that lives on its own stack.
  void destroyResourcesOf(RenderWork &w) override
  {
    calls++;
    buffers += (int)w.buffersToDestroy.size();
    w.buffersToDestroy.clear();
    std::lock_guard<std::mutex> g(m);
    ids.push_back(w.id);
  }
};

struct Context
{
  // The context is given pointers to the device, the target and the releaser, so all three are
  // declared ahead of it and outlive it.
  Device dev;
  RecordingTarget target;
  CountingReleaser releaser;
  std::unique_ptr<DeviceContext> ctx;
  explicit Context(uint32_t mode, bool markers = false)
  {
    // The flags are in place before the context is built, and the mode is chosen last, so a worker
    // that starts then already finds its target and releaser.
    dev.configFlags = mode_flags(mode, markers);
    ctx = std::make_unique<DeviceContext>(dev);
    ctx->setReplayTarget(&target);
    ctx->setWorkReleaser(&releaser);
    ctx->initExecutionMode(dev.configFlags);
  }
  ~Context()
  {
    // The worker has to stop while the target and the releaser still exist, since replaying a work
    // calls into both.
    ctx->shutdownWorker();
    ctx.reset();
  }
  // The argument is the vertex count, with one instance and zero offsets: draw(3) reaches the
  // target as "draw 3 1 0 0".
  void draw(uint32_t n) { ctx->recordCommand(CmdDraw{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, n, 0, 1}); }
  void flush() { ctx->flushFromFront(); }
};
} // namespace

TEST(RenderWork, MoveExchangesStorageAndPostFlushKeepsIt)
{
  RenderWork a, b;
  a.id = 5;
  a.charStore.assign(100, 'x');
  a.buffersToDestroy.resize(3);
  a.shaderModuleUses.resize(2);
  a.shaderModuleUses[0].debugInfo.debugText0 = "a text long enough to need the heap for itself";
  a.commandStream.append(CmdDispatch{1, 1, 1});
  // The capacities differ on purpose, at least 1000 here against about 100 in the source, so the
  // checks after the move can tell whose storage ended up where.
  b.charStore.reserve(1000);
  b.imageCopies.resize(4);
  // Pointer and capacities are noted before the move, because afterwards both objects hold
  // something else.
  const uint8_t *aStream = a.commandStream.data();
  const size_t bCharCap = b.charStore.capacity(), aCharCap = a.charStore.capacity();

  b = std::move(a);
  EXPECT_EQ(b.id, 5u);
  EXPECT_EQ(b.charStore.size(), 100u);
  EXPECT_EQ(b.charStore.capacity(), aCharCap);
  EXPECT_EQ(b.shaderModuleUses.size(), 2u);
  EXPECT_TRUE(b.imageCopies.empty());
  EXPECT_EQ(b.commandStream.data(), aStream);
  // The source is empty but holds the destination's former storage; its stream has no buffer.
  EXPECT_TRUE(a.charStore.empty());
  EXPECT_EQ(a.charStore.capacity(), bCharCap);
  EXPECT_TRUE(a.imageCopies.empty());
  EXPECT_GE(a.imageCopies.capacity(), 4u);
  EXPECT_EQ(a.commandStream.data(), nullptr);
  EXPECT_EQ(a.commandStream.capacity(), 0u);

  // A reset work keeps its id and its allocations and loses only its contents, so recording into
  // it again can reuse the same stream buffer.
  const uint64_t cap = b.commandStream.capacity();
  b.postFlush();
  EXPECT_EQ(b.id, 5u);
  EXPECT_TRUE(b.charStore.empty());
  EXPECT_EQ(b.charStore.capacity(), aCharCap);
  EXPECT_TRUE(b.shaderModuleUses.empty());
  EXPECT_EQ(b.commandStream.size(), 0u);
  EXPECT_EQ(b.commandStream.capacity(), cap);
  EXPECT_EQ(b.commandStream.data(), aStream);
}

TEST(DeviceContext, ImmediateModeRunsEachCommandWhenRecorded)
{
  Context c(DeviceContext::EXECUTION_MODE_IMMEDIATE);
  EXPECT_EQ(c.ctx->getExecutionMode(), 0u);
  c.draw(3);
  EXPECT_EQ(c.target.take().back(), "draw 3 1 0 0");
  // The command has already run, so nothing stays in the stream, and the flush below has nothing
  // left to replay. The flush still releases the work and moves on to a new id.
  EXPECT_TRUE(c.ctx->currentWork().commandStream.empty());
  const uint32_t id = c.ctx->currentWork().id;
  c.flush();
  EXPECT_TRUE(c.target.take().empty());
  EXPECT_EQ(c.releaser.calls, 1);
  EXPECT_NE(c.ctx->currentWork().id, id);
}

TEST(DeviceContext, ImmediateModeTellsTheTargetOfEachWorkOnce)
{
  Context c(DeviceContext::EXECUTION_MODE_IMMEDIATE);
  c.target.recordFrame = true;
  RecordingTarget other;
  other.recordFrame = true;
  // The 3 after flushGrahpicsState is the numeric value of VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
  // the topology that draw() passes.
  const std::vector<std::string> drawCalls = {"beginCmd", "ensureActivePass", "flushGrahpicsStateRessourceBindings",
    "flushGrahpicsState 3", "draw 1 1 0 0", "endCmd"};
  // Builds the expected list from the id of the current work at the time of the call, so each step
  // must be checked before the next flush changes that id. Taking the calls also empties the
  // target, which leaves the next step with its own calls only.
  auto expect_work = [&](RecordingTarget &t, const char *step, uint32_t draws, bool announced) {
    std::vector<std::string> expect;
    if (announced)
      expect.push_back("beginWork " + std::to_string(c.ctx->currentWork().id));
    for (uint32_t i = 0; i < draws; ++i)
      expect.insert(expect.end(), drawCalls.begin(), drawCalls.end());
    EXPECT_EQ(t.take(), expect) << step;
  };
  c.draw(1);
  c.draw(1);
  expect_work(c.target, "first work", 2, true);
  c.flush();
  EXPECT_TRUE(c.target.take().empty());
  c.draw(1);
  expect_work(c.target, "after a flush", 1, true);
  c.ctx->setReplayTarget(&other);
  c.draw(1);
  expect_work(other, "on another target", 1, true);
  // The work id has not changed since this target last saw it, yet the work is announced again,
  // because another target was served in between.
  c.ctx->setReplayTarget(&c.target);
  c.draw(1);
  c.draw(1);
  expect_work(c.target, "back on the first target", 2, true);
  // Replaying announces the work even with no commands in it. The draw that follows is announced
  // once more under the same id, so a replay also ends the immediate mode's earlier announcement.
  c.ctx->replayCommands(c.ctx->currentWork());
  expect_work(c.target, "the replay of the empty stream", 0, true);
  c.draw(1);
  expect_work(c.target, "after a replay", 1, true);

  // In another mode, records are appended however the immediate mode left off.
  c.ctx->initExecutionMode(1ull << Device::Config::EXECUTE_DEFERRED);
  c.draw(1);
  EXPECT_TRUE(c.target.take().empty());
  EXPECT_FALSE(c.ctx->currentWork().commandStream.empty());
  c.flush();
  // One beginWork plus the six calls of a single draw makes seven entries; the draws run earlier
  // in immediate mode are not replayed.
  EXPECT_EQ(c.target.take().size(), 1u + drawCalls.size());
}

TEST(DeviceContext, DeferredModeReplaysAtFlush)
{
  Context c(DeviceContext::EXECUTION_MODE_DEFERRED);
  EXPECT_EQ(c.ctx->getExecutionMode(), 1u);
  c.target.recordFrame = true;
  c.draw(4);
  EXPECT_TRUE(c.target.take().empty());
  EXPECT_FALSE(c.ctx->currentWork().commandStream.empty());
  // Without command markers the flushed work is not kept, so its emptied stream serves the next
  // work with the capacity it had grown to.
  const uint64_t cap = c.ctx->currentWork().commandStream.capacity();
  const uint32_t id = c.ctx->currentWork().id;
  c.flush();
  const std::vector<std::string> expect = {"beginWork " + std::to_string(id), "beginCmd", "ensureActivePass",
    "flushGrahpicsStateRessourceBindings", "flushGrahpicsState 3", "draw 4 1 0 0", "endCmd"};
  EXPECT_EQ(c.target.take(), expect);
  EXPECT_TRUE(c.ctx->currentWork().commandStream.empty());
  EXPECT_EQ(c.ctx->currentWork().commandStream.capacity(), cap);
  EXPECT_EQ(c.releaser.calls, 1);
  EXPECT_EQ(c.ctx->getFramerateLimitingFactor(), 0u);
}

TEST(DeviceContext, WorkIdsAreUniqueFromOneInEveryMode)
{
  for (uint32_t mode : {0u, 1u, 2u})
  {
    std::vector<uint32_t> ids;
    {
      // Markers are switched on for the deferred mode alone, so that its ids are also checked
      // while works pass through the ring. The inner scope ends the context, and with it any
      // worker, before the ids are compared.
      Context c(mode, mode == 1);
      for (int i = 0; i < 10; ++i)
      {
        ids.push_back(c.ctx->currentWork().id);
        c.draw(1);
        c.flush();
      }
    }
    EXPECT_EQ(ids.front(), 1u) << mode;
    // Sorting a copy leaves the recorded order intact and puts equal ids side by side, which
    // std::unique needs in order to find them.
    std::vector<uint32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << mode;
  }
}

TEST(DeviceContext, DeferredRingKeepsSixWorksAndRecyclesTheOldest)
{
  Context c(DeviceContext::EXECUTION_MODE_DEFERRED, true);
  DeviceContext::Backend &b = c.ctx->getBackend();
  std::vector<const uint8_t *> buffers;
  for (int i = 0; i < 6; ++i)
  {
    c.draw(i + 1);
    // Read before the flush, which moves the stream's buffer into the ring and leaves the current
    // work without one.
    buffers.push_back(c.ctx->currentWork().commandStream.data());
    c.flush();
    // The flushed work keeps its commands in the ring; the current work starts with no storage.
    EXPECT_EQ(c.ctx->currentWork().commandStream.data(), nullptr);
  }
  EXPECT_EQ(b.ringCount, 6u);
  EXPECT_EQ(b.ringStart, 0u);
  EXPECT_EQ(b.ring[0].commandStream.data(), buffers[0]);
  EXPECT_FALSE(b.ring[0].commandStream.empty());
  // An empty flush still takes a slot: the seventh work drops the oldest, emptied, into the current work.
  c.flush();
  EXPECT_EQ(b.ringCount, 6u);
  // With all six slots in use, the seventh work goes into slot 0 and the start advances to slot 1,
  // now the oldest. What slot 0 held comes back as the current work, bringing the first buffer
  // along.
  EXPECT_EQ(b.ringStart, 1u);
  EXPECT_EQ(c.ctx->currentWork().commandStream.data(), buffers[0]);
  EXPECT_TRUE(c.ctx->currentWork().commandStream.empty());
  EXPECT_TRUE(b.ring[0].commandStream.empty()); // the seventh, empty work
  EXPECT_EQ(b.ring[1].commandStream.data(), buffers[1]);
  EXPECT_EQ(c.releaser.calls, 7);
}

TEST(DeviceContext, ExecutionModeKeyIsCaseSensitive)
{
  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  struct Case
  {
    const char *text;
    uint32_t mode;
  };
  // Only the exact lower-case spellings select their mode. A value that matches none of them gives
  // mode 0, not the threaded mode.
  const Case cases[] = {{"", 2}, {"executionMode:t=\"threaded\";", 2}, {"executionMode:t=\"deferred\";", 1},
    {"executionMode:t=\"immediate\";", 0}, {"executionMode:t=\"Threaded\";", 0}, {"executionMode:t=\"DEFERRED\";", 0}};
  for (const Case &k : cases)
  {
    DataBlock blk;
    blk.loadText(k.text, (int)strlen(k.text));
    Device dev;
    dev.configFlags = get_device_config(&blk).flags;
    DeviceContext ctx(dev);
    ctx.initExecutionMode(dev.configFlags);
    EXPECT_EQ(ctx.getExecutionMode(), k.mode) << k.text;
    ctx.shutdownWorker(); // the threaded mode falls back to the immediate one
    // Stopping the worker changes only the threaded mode: 2 becomes 0, while 1 and 0 stay as they
    // were.
    EXPECT_EQ(ctx.getExecutionMode(), k.mode == 2 ? 0u : k.mode);
  }
  hooks.restore();
}

TEST(DeviceContext, HasPassedLooksUpTheNextCheckpointOfTheWork)
{
  Device dev;
  DeviceContext ctx(dev);
  RenderWork w;
  w.id = 7;
  for (int i = 0; i < 8; ++i)
    w.commandStream.append(CmdDispatch{1, 1, 1});
  // Taken after the last append, since a growing stream may move its buffer and leave earlier
  // addresses dangling.
  const uint8_t *base = w.commandStream.data();
  // One byte precedes each command in the stream, hence the 1 in the step and the + 1 in cmd(),
  // which yields the address of the command itself.
  const uint32_t step = 1 + command_size(command_kind<CmdDispatch>);
  auto cmd = [&](int i) { return (const void *)(base + i * step + 1); };
  // Empty list: passed, nothing to look up.
  EXPECT_TRUE(ctx.hasPassed(w, cmd(0)));
  auto &list = ctx.getBackend().debugState.commandDebugList;
  list.resize(DeviceContext::COMMAND_DEBUG_ENTRIES);
  // The fields are checkpoint id, work id, command address and whether it has passed.
  list[0] = {0, 7, cmd(1), true};
  list[1] = {1, 7, cmd(3), false};
  list[2] = {2, 8, cmd(2), true}; // another work
  list[3] = {3, 7, cmd(6), false};
  EXPECT_TRUE(ctx.hasPassed(w, cmd(1)));  // exact
  EXPECT_TRUE(ctx.hasPassed(w, cmd(0)));  // next checkpoint is cmd 1
  EXPECT_FALSE(ctx.hasPassed(w, cmd(2))); // next is cmd 3, not the other work's cmd 2
  EXPECT_FALSE(ctx.hasPassed(w, cmd(5)));
  EXPECT_TRUE(ctx.hasPassed(w, cmd(7)));  // only entries below: no data, answered true
  // Marks checkpoints 0 and 1. Command 2 now counts as passed through checkpoint 1 at command 3,
  // while command 6 still waits for checkpoint 3.
  ctx.markAsPassedIfLessOrEquel(1);
  EXPECT_TRUE(ctx.hasPassed(w, cmd(2)));
  EXPECT_FALSE(ctx.hasPassed(w, cmd(6)));
  for (auto &e : list)
    e.passed = false;
  for (uint32_t i = 0; i < 10; ++i)
    list[i].checkpointId = i;
  ctx.markAsPassedIfLessOrEquel(5);
  for (uint32_t i = 0; i < 10; ++i)
    EXPECT_EQ(list[i].passed, i <= 5) << i;
}

TEST(DeviceContext, ResourceServicesFillTheCurrentWork)
{
  Context c(DeviceContext::EXECUTION_MODE_DEFERRED);
  EXPECT_EQ(c.dev.context, c.ctx.get());
  BufferDescription bd;
  bd.blockSize = 64;
  bd.discardCount = 2;
  Buffer src(bd, false), dst(bd, false);
  // Discard index 1 selects the second 64-byte block, so the source offset becomes 1000 + 1 * 64 +
  // 4 = 1068. The destination is still on its first block and keeps the plain 8.
  src.currentDiscardIndex = 1;
  src.bufOffset = 1000;
  c.ctx->uploadBuffer(&src, &dst, 4, 8, 16);
  ASSERT_EQ(c.ctx->currentWork().bufferUploadCopies.size(), 1u);
  EXPECT_EQ(c.ctx->currentWork().bufferUploadCopies[0].srcOffset, 1000u + 64 + 4);
  EXPECT_EQ(c.ctx->currentWork().bufferUploadCopies[0].dstOffset, 8u);
  ImageDescription id;
  Image img(id, false);
  img.subresourceStates.assign(3, 0);
  VkBufferImageCopy r = {};
  r.bufferOffset = 10;
  c.ctx->copyBufferToImage(&src, &img, 1, &r, true);
  // Image regions come with absolute buffer offsets and are kept as given.
  EXPECT_EQ(c.ctx->currentWork().imageUploadCopies[0].bufferOffset, 10u);
  // The seal is the executing side's: it lands when the work is replayed.
  EXPECT_FALSE(img.isSealed());
  EXPECT_EQ(img.subresourceStates, std::vector<uint8_t>(3, 0));
  Buffer *gone = (Buffer *)&src; // only counted by the releaser
  c.ctx->destroyBuffer(gone);
  c.flush();
  EXPECT_TRUE(img.isSealed());
  EXPECT_EQ(img.subresourceStates, std::vector<uint8_t>(3, IMAGE_STATE_SHADER_READ));
  EXPECT_EQ(c.releaser.buffers, 1);
  EXPECT_TRUE(c.ctx->currentWork().bufferUploads.empty());
  EXPECT_EQ(c.ctx->currentFrameIndex(), c.ctx->currentWork().id);
}
