// What the device context records for generic buffers: ordered copies on the recorded discard block,
// batched downloads and host flushes, the discard ring and temporary upload space.
#include "context/recordingTarget.h"
#include "device_context.h"
#include "lavapipeDevice.h"
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

using namespace drv3d_vulkan;

namespace
{
// Combines a real context with a target that records replayed calls. Tests can look at the pending
// work lists directly, or call replay() to see what the recorded commands turn into.
struct ContextOnLavapipe : vk_test::LavapipeDevice
{
  ctx_test::RecordingTarget target;
  std::unique_ptr<DeviceContext> ctx;
  std::vector<Buffer *> own;

  void SetUp() override
  {
    LavapipeDevice::SetUp();
    if (HasFatalFailure() || IsSkipped())
      return;
    ctx = std::make_unique<DeviceContext>(dev);
    ctx->setReplayTarget(&target);
    ctx->initTempBuffersConfiguration();
    // Deferred mode keeps the work pending until flushFromFront(), so tests can inspect it first.
    ctx->initExecutionMode(1ull << Device::Config::EXECUTE_DEFERRED);
  }
  void TearDown() override
  {
    // The context takes the buffers over for destruction, and the flush then processes that work
    // before the context goes. After a skipped SetUp() the list is empty, so the missing context
    // is not touched.
    for (Buffer *b : own)
      ctx->destroyBuffer(b);
    if (ctx)
      ctx->flushFromFront();
    ctx.reset();
    LavapipeDevice::TearDown();
  }
  Buffer *buffer(uint32_t size, uint32_t discards, DeviceMemoryClass cls = DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER)
  {
    // Whoever hands one of these buffers to the context for destruction must also take it out of
    // this list.
    own.push_back(dev.createBuffer(size, cls, discards, false, false));
    return own.back();
  }
  std::vector<std::string> replay()
  {
    ctx->flushFromFront();
    std::vector<std::string> calls = target.take();
    // rfind() with position 0 matches only at the start of the string, so this keeps the calls
    // whose text begins with copyBuffer.
    calls.erase(std::remove_if(calls.begin(), calls.end(), [](const std::string &c) { return c.rfind("copyBuffer", 0) != 0; }),
      calls.end());
    return calls;
  }
  // Formats a handle as the target's call text is expected to show it.
  static std::string handle(Buffer *b)
  {
    char t[32];
    snprintf(t, sizeof(t), "%p", (void *)b->getHandle());
    return t;
  }
};
} // namespace

TEST_F(ContextOnLavapipe, CopyBufferFreezesTheDiscardBlocksAtRecording)
{
  Buffer *src = buffer(256, 1), *dst = buffer(256, 3);
  dst->currentDiscardIndex = 1;
  ctx->copyBuffer(src, dst, 16, 32, 64);
  // A later move of the ring does not move the recorded copy.
  dst->currentDiscardIndex = 2;
  // The block size comes from the buffer itself rather than from the 256 requested. The expected
  // offset uses one block, for index 1 at recording, not two for index 2 at replay.
  const uint32_t block = dst->desc.blockSize;
  EXPECT_EQ(replay(), (std::vector<std::string>{"copyBuffer " + handle(src) + " " + handle(dst) + " 16 " +
                                                std::to_string(dst->bufOffset + block + 32) + " 64"}));
}

TEST_F(ContextOnLavapipe, DownloadsAndHostFlushesGoToTheWorkListsWithAbsoluteOffsets)
{
  Buffer *src = buffer(256, 2), *dst = buffer(256, 1);
  // With the source on its second block and the destination on its first, only source offsets may
  // gain a block: 8 becomes block + 8, while 24 stays 24 from the start of dst.
  src->currentDiscardIndex = 1;
  const VkDeviceSize block = src->desc.blockSize;
  ctx->donwloadBuffer(src, dst, 8, 24, 100);
  ctx->flushBufferToHost(src, 40, 140);
  RenderWork &w = ctx->currentWork();
  ASSERT_EQ(w.bufferDownloads.size(), 1u);
  EXPECT_EQ(w.bufferDownloads[0].src, src->getHandle());
  EXPECT_EQ(w.bufferDownloads[0].dst, dst->getHandle());
  EXPECT_EQ(w.bufferDownloads[0].copyCount, 1u);
  ASSERT_EQ(w.bufferDownloadCopies.size(), 1u);
  EXPECT_EQ(w.bufferDownloadCopies[0].srcOffset, src->bufOffset + block + 8);
  EXPECT_EQ(w.bufferDownloadCopies[0].dstOffset, dst->bufOffset + 24);
  EXPECT_EQ(w.bufferDownloadCopies[0].size, 100u);
  ASSERT_EQ(w.bufferToHostFlushes.size(), 1u);
  EXPECT_EQ(w.bufferToHostFlushes[0].buffer, src->getHandle());
  EXPECT_EQ(w.bufferToHostFlushes[0].offset, src->bufOffset + block + 40);
  // The flush was given as a start and a stop, 40 and 140, and is stored as an offset and a size
  // of 100.
  EXPECT_EQ(w.bufferToHostFlushes[0].size, 100u);
}

TEST_F(ContextOnLavapipe, DiscardAdvancesTheRingOrReplacesTheBuffer)
{
  Buffer *b = buffer(128, 2);
  // A block never used is free even before the first present: the ring moves on.
  ASSERT_EQ(ctx->getPresentCounter(), 0u);
  EXPECT_EQ(ctx->discardBuffer(b, b->desc.memoryClass, FormatStore()), b);
  EXPECT_EQ(b->currentDiscardIndex, 1u);
  EXPECT_EQ(b->blockWorkMarks[0], ctx->currentFrameIndex());
  // The block left may still be in flight (no fence told otherwise): a ring three blocks larger takes
  // the buffer's place, and the old one is destroyed with the work.
  Buffer *fresh = ctx->discardBuffer(b, b->desc.memoryClass, FormatStore());
  ASSERT_NE(fresh, b);
  // The old buffer now belongs to the work's destroy list. Leaving it in own would destroy it
  // twice, while its replacement needs the fixture to clean it up.
  own.erase(std::find(own.begin(), own.end(), b));
  own.push_back(fresh);
  // Two blocks plus three.
  EXPECT_EQ(fresh->desc.discardCount, 5u);
  EXPECT_EQ(fresh->desc.blockSize, b->desc.blockSize);
  EXPECT_EQ(fresh->desc.memoryClass, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER);
  EXPECT_EQ(ctx->currentWork().buffersToDestroy, (std::vector<Buffer *>{b}));

  // After a present the next block is free: the ring moves on and marks the left block busy.
  ctx->present();
  ASSERT_EQ(ctx->getPresentCounter(), 1u);
  EXPECT_EQ(ctx->discardBuffer(fresh, fresh->desc.memoryClass, FormatStore()), fresh);
  EXPECT_EQ(fresh->currentDiscardIndex, 1u);
  EXPECT_EQ(fresh->blockReleaseFrames[0], 4u);
}

TEST_F(ContextOnLavapipe, FrameEndRetiresTemporaryBuffersUnlessHeld)
{
  vk_test::LogAndFatalCapture capture;
  // Left unreleased on purpose, so that the held count is 1 when present() ends the frame.
  TempBufferHolder *held = ctx->allocTempBuffer(TempBufferManager::TYPE_USER_BUFFER_STAGING, 64);
  ASSERT_NE(held, nullptr);
  ctx->present();
  // Kept over the frame end and reported.
  bool reported = false;
  for (auto &l : vesta_test::CheckCapture::logs)
    reported |= l.second == "vulkan: 1 temp buffers holded over frame end, skipping cleanup!";
  EXPECT_TRUE(reported);
  // Read before the holder is deleted; the buffer itself is still owned by the manager.
  Buffer *kept = held->getBuffer();
  held->release();
  delete held;
  {
    // The test calls the frame end directly, so it takes the front guard itself for both the call
    // and the look at the work list.
    std::lock_guard<FrontGuard> guard(ctx->getFrontGuard());
    ctx->frameEndTempBuffers();
    EXPECT_EQ(ctx->currentWork().buffersToDestroy, (std::vector<Buffer *>{kept}));
  }
}

TEST_F(ContextOnLavapipe, TemporaryBuffersShareOneBufferUntilTheFrameEnd)
{
  TempBufferManager &m = ctx->getTempBufferManager(TempBufferManager::TYPE_USER_BUFFER_STAGING);
  TempBufferHolder *a = ctx->allocTempBuffer(TempBufferManager::TYPE_USER_BUFFER_STAGING, 100);
  ASSERT_NE(a, nullptr);
  // Staging space has alignment 1, so the size is not rounded up and the next allocation starts
  // right at 100.
  EXPECT_EQ(a->getSize(), 100u);
  EXPECT_EQ(a->getOffset(), 0u);
  ASSERT_TRUE(a->getBuffer()->hasMappedMemory());
  EXPECT_STREQ(a->getBuffer()->getDebugName(), "internal temp buffer type 3");
  EXPECT_EQ(m.heldCount.load(), 1);

  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  TempBufferHolder b;
  ASSERT_TRUE(ctx->copyToTempBuffer(TempBufferManager::TYPE_USER_BUFFER_STAGING, 5, bytes, b));
  // Both allocations fit in one block, so the second continues in the same buffer and raises the
  // same held count to 2.
  EXPECT_EQ(b.getBuffer(), a->getBuffer());
  EXPECT_EQ(b.getOffset(), 100u);
  EXPECT_EQ(memcmp(b.getPtr(), bytes, 5), 0);
  EXPECT_EQ(m.heldCount.load(), 2);
  // Nothing is retired before the frame end.
  EXPECT_TRUE(ctx->currentWork().buffersToDestroy.empty());

  Buffer *shared = a->getBuffer();
  // Releasing only lowers the count. The buffer stays in the manager until the frame end below
  // moves it to the destroy list.
  a->release();
  delete a;
  b.release();
  EXPECT_EQ(m.heldCount.load(), 0);
  std::lock_guard<FrontGuard> guard(ctx->getFrontGuard());
  ctx->frameEndTempBuffers();
  EXPECT_EQ(ctx->currentWork().buffersToDestroy, (std::vector<Buffer *>{shared}));
  EXPECT_TRUE(m.getBuffers().empty());
}

TEST_F(ContextOnLavapipe, TemporaryBufferTypesAreChecked)
{
  vk_test::LogAndFatalCapture capture;
  // The failed check is recorded by this handler, so the call goes on to return null. TYPE_COUNT
  // is the smallest invalid type, one past the last manager.
  vgs_assertion_handler = &vesta_test::CheckCapture::onAssert;
  EXPECT_EQ(ctx->allocTempBuffer(TempBufferManager::TYPE_COUNT, 16), nullptr);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("type < TempBufferManager::TYPE_COUNT"));
}
