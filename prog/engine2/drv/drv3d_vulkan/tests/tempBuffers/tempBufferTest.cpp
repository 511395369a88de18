// Temporary buffers on the software driver: first-fit sub-allocation with the alignment of each type,
// block sizes that follow each frame's use, the device context's configuration and copies, and host
// writes flushed when the memory is not treated as coherent.
#include "device_context.h"
#include "lavapipeDevice.h"
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <thread>

using namespace drv3d_vulkan;

namespace
{
constexpr uint64_t MiB = 1024 * 1024;

// Collects the buffers that the managers hand over, since a manager gives up its buffers at a
// frame end without destroying them.
struct TempBuffers : vk_test::LavapipeDevice
{
  std::vector<Buffer *> retired;

  void TearDown() override
  {
    for (Buffer *b : retired)
      destroy(b);
    retired.clear();
    // The buffers have to be gone before this call, because it takes down the device they were
    // made on.
    LavapipeDevice::TearDown();
  }
  // Ends the frame and keeps what it retired for the tear-down.
  int32_t endFrame(TempBufferManager &m) { return m.onFrameEnd(retired); }
  // Takes the buffers the manager still holds, for tests that finish without a frame end.
  void drop(TempBufferManager &m) { m.takeAll(retired); }
};

TEST_F(TempBuffers, BlockSizeFollowsEachFramesUse)
{
  struct Case
  {
    // Printed by SCOPED_TRACE, so a failure names its row.
    const char *what;
    uint64_t block;
    // The allocations of each frame.
    std::vector<std::vector<uint32_t>> frames;
    uint64_t blockAfter;
  };
  const uint32_t M = (uint32_t)MiB;
  // The half is measured against the block size at that moment. In the second row the first frame
  // grows the block to 3 MiB, so its half is 1572864; 1000000 is below that and gives 1048576. In
  // the third row 1048576 is below it too, and the power of two must lie strictly above the use,
  // which gives 2097152. Against an unchanged 2 MiB block the same 1048576 is exactly half and
  // changes nothing.
  const Case cases[] = {
    {"a frame that needed more sets the block to its use", 2 * MiB, {{M, M, M}}, 3 * MiB},
    {"a use below half shrinks to the next power of two above it", 2 * MiB, {{M, M, M}, {1000000}}, 1048576},
    {"a use of exactly a power of two shrinks to the one above", 2 * MiB, {{M, M, M}, {1048576}}, 2097152},
    {"a use between half and the block leaves it", 2 * MiB, {{1500000}}, 2 * MiB},
    {"a use of exactly half leaves it", 2 * MiB, {{1048576}}, 2 * MiB},
    {"a small use shrinks to a small power of two", 2 * MiB, {{100}}, 128},
    {"an unused frame keeps the block size", 2 * MiB, {std::vector<uint32_t>{}, std::vector<uint32_t>{}}, 2 * MiB},
    {"an unused frame keeps a grown block size", 2 * MiB, {{M, M, M}, {}}, 3 * MiB},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    TempBufferManager m;
    // The arguments are block size, alignment and type. Alignment 1 makes a frame's use the plain
    // sum of its sizes.
    m.setConfig(c.block, 1, 2);
    for (const std::vector<uint32_t> &frame : c.frames)
    {
      for (uint32_t size : frame)
        m.allocate(dev, size);
      // The result is the number of held allocations. With none held, the frame end hands the
      // buffers over and starts the usage count again at zero.
      EXPECT_EQ(endFrame(m), 0);
      EXPECT_TRUE(m.getBuffers().empty());
      EXPECT_EQ(m.getFrameUsage(), 0u);
    }
    EXPECT_EQ(m.getBlockSize(), c.blockAfter);
  }
}

TEST_F(TempBuffers, ThreeMebibytesOfATwoMebibyteTypeTakeTwoBuffers)
{
  TempBufferManager m;
  m.setConfig(2 * MiB, 1, 2);
  // The first two requests fill the 2 MiB block to its last byte, at offsets 0 and 1 MiB. The
  // third finds no room and opens a second buffer at offset 0.
  const BufferSubAllocation a = m.allocate(dev, (uint32_t)MiB), b = m.allocate(dev, (uint32_t)MiB), c = m.allocate(dev, (uint32_t)MiB);
  EXPECT_EQ(a.buffer, b.buffer);
  EXPECT_EQ(b.offset, MiB);
  EXPECT_NE(c.buffer, a.buffer);
  EXPECT_EQ(c.offset, 0u);
  EXPECT_EQ(m.getBuffers().size(), 2u);
  endFrame(m);
  // Retired in creation order.
  EXPECT_EQ(retired, (std::vector<Buffer *>{a.buffer, c.buffer}));
}

TEST_F(TempBuffers, AFirstAllocationLargerThanTheBlockGrowsItToAMultiple)
{
  TempBufferManager m;
  m.setConfig(8 * MiB, dev.getMinimalBufferAlignment(), 1);
  // 20 MiB needs three blocks of 8 MiB, so the block size becomes 24 MiB. The allocation itself
  // still reports the 20 MiB asked for.
  const BufferSubAllocation a = m.allocate(dev, (uint32_t)(20 * MiB));
  EXPECT_EQ(m.getBlockSize(), 24 * MiB);
  ASSERT_EQ(m.getBuffers().size(), 1u);
  EXPECT_EQ(a.buffer->getDesc().blockSize, 24 * MiB);
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(a.size, 20 * MiB);
  // The number at the end of the name is the type given to setConfig.
  EXPECT_STREQ(a.buffer->getDebugName(), "internal temp buffer type 1");
  EXPECT_TRUE(a.buffer->hasMappedMemory());
  drop(m);
}

TEST_F(TempBuffers, OffsetsAndSizesFollowTheAlignment)
{
  struct Case
  {
    uint32_t alignment, size;
    uint64_t second, alignedSize;
  };
  // Sizes are rounded up to the alignment: 65 with alignment 64 takes 128, while 64 stays 64. The
  // second allocation starts where the rounded first one ends.
  const Case cases[] = {{1, 100, 100, 100}, {256, 100, 256, 256}, {64, 65, 128, 128}, {64, 64, 64, 64}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << "alignment " << c.alignment << ", size " << c.size);
    TempBufferManager m;
    // 4096 bytes hold both allocations of the largest row, so the second must land in the same
    // buffer.
    m.setConfig(4096, c.alignment, 0);
    const BufferSubAllocation a = m.allocate(dev, c.size), b = m.allocate(dev, c.size);
    EXPECT_EQ(a.offset, 0u);
    EXPECT_EQ(a.size, c.alignedSize);
    EXPECT_EQ(b.buffer, a.buffer);
    EXPECT_EQ(b.offset, c.second);
    // The usage counts rounded sizes: two requests of 100 with alignment 256 count as 512, not
    // 200.
    EXPECT_EQ(m.getFrameUsage(), 2 * c.alignedSize);
    drop(m);
  }
}

TEST_F(TempBuffers, AZeroByteAllocationSitsAtTheFirstBuffersUsedOffset)
{
  TempBufferManager m;
  m.setConfig(1024, 1, 3);
  // Even a request for nothing has to return a real buffer, so the manager creates one if it has
  // none.
  const BufferSubAllocation empty = m.allocate(dev, 0);
  ASSERT_NE(empty.buffer, nullptr);
  EXPECT_EQ(empty.offset, 0u);
  EXPECT_EQ(empty.size, 0u);
  m.allocate(dev, 10);
  // After ten used bytes the empty allocation points at offset 10 and opens no second buffer.
  const BufferSubAllocation next = m.allocate(dev, 0);
  EXPECT_EQ(next.buffer, empty.buffer);
  EXPECT_EQ(next.offset, 10u);
  EXPECT_EQ(m.getBuffers().size(), 1u);
  drop(m);
}

TEST_F(TempBuffers, AfterAnUnusedFrameAllocationsStillShareOneBuffer)
{
  TempBufferManager m;
  m.setConfig(2 * MiB, 1, 3);
  // A frame without allocations must not shrink the block towards its use of zero. Otherwise the
  // ten requests below, 1000 bytes together, would be spread over many tiny buffers.
  endFrame(m);
  for (int i = 0; i < 10; ++i)
    m.allocate(dev, 100);
  EXPECT_EQ(m.getBuffers().size(), 1u);
  EXPECT_EQ(m.getBlockSize(), 2 * MiB);
  drop(m);
}

TEST_F(TempBuffers, HeldAllocationsKeepTheBuffersOverAFrameEnd)
{
  TempBufferManager m;
  m.setConfig(1024, 1, 3);
  const BufferSubAllocation a = m.allocate(dev, 10);
  // Stands for two holders that are still in use; the manager's own allocate does not raise this
  // count.
  m.heldCount.fetch_add(2);
  // While the count is not zero, the frame end reports it and retires nothing, because a holder
  // may still point into the buffer.
  EXPECT_EQ(endFrame(m), 2);
  EXPECT_TRUE(retired.empty());
  // Allocation goes on in the kept buffer during the next frame.
  EXPECT_EQ(m.allocate(dev, 10).buffer, a.buffer);
  m.heldCount.fetch_sub(2);
  EXPECT_EQ(endFrame(m), 0);
  EXPECT_EQ(retired, (std::vector<Buffer *>{a.buffer}));
}

TEST_F(TempBuffers, AnAlignmentThatIsNoPowerOfTwoIsReportedAndStored)
{
  vk_test::LogAndFatalCapture capture;
  // Sends the failed check to the capture, so that the expression can be compared as text below.
  vgs_assertion_handler = &vesta_test::CheckCapture::onAssert;
  TempBufferManager m;
  // 48 fails the power of two check because 47 & 48 is 32, not 0. The report does not stop the
  // value from being stored.
  m.setConfig(1024, 48, 0);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("((alignment - 1) & alignment) == 0"));
  EXPECT_EQ(m.getAlignment(), 48u);
}

TEST_F(TempBuffers, TheContextConfiguresTheFourTypesFromTheDeviceLimits)
{
  DeviceContext ctx(dev);
  ctx.initTempBuffersConfiguration();
  const VkPhysicalDeviceLimits &limits = dev.physicalDeviceInfo.properties.limits;
  struct Row
  {
    uint64_t block;
    uint32_t alignment;
  };
  // One row for each type index, with blocks of 12, 8, 2 and 2 MiB. The first three alignments
  // come from the device, so they are compared with its limits and not with fixed numbers.
  const Row rows[TempBufferManager::TYPE_COUNT] = {{12582912, (uint32_t)limits.minUniformBufferOffsetAlignment},
    {8388608, dev.getMinimalBufferAlignment()}, {2097152, dev.getMinimalBufferAlignment()}, {2097152, 1}};
  for (uint32_t t = 0; t < TempBufferManager::TYPE_COUNT; ++t)
  {
    SCOPED_TRACE(testing::Message() << "type " << t);
    TempBufferManager &m = ctx.getTempBufferManager(t);
    EXPECT_EQ(m.getBlockSize(), rows[t].block);
    EXPECT_EQ(m.getAlignment(), rows[t].alignment);
    EXPECT_EQ(m.getType(), t);
    EXPECT_TRUE(m.getBuffers().empty());
  }
  // A fixed alignment can be expected only of a known device, so other drivers skip this check.
  if (strstr(dev.physicalDeviceInfo.properties.deviceName, "llvmpipe"))
  {
    EXPECT_EQ(dev.getMinimalBufferAlignment(), 64u);
  }
}

TEST_F(TempBuffers, ContextCopiesLandInOneBufferAndRetireAtTheFrameEnd)
{
  DeviceContext ctx(dev);
  ctx.initTempBuffersConfiguration();
  std::vector<uint8_t> data(300);
  // Neighbouring bytes differ, so a copy taken from a wrong source offset would not compare equal.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = (uint8_t)(i * 7 + 3);
  TempBufferHolder a, b;
  ASSERT_TRUE(ctx.copyToTempBuffer(TempBufferManager::TYPE_VERTEX, 300, data.data(), a));
  ASSERT_TRUE(ctx.copyToTempBuffer(TempBufferManager::TYPE_VERTEX, 200, data.data() + 100, b));
  const uint32_t align = dev.getMinimalBufferAlignment();
  EXPECT_EQ(b.getBuffer(), a.getBuffer());
  // Rounds the end of the first copy up to the alignment; with an alignment of 64, 300 gives 320.
  EXPECT_EQ(b.getOffset(), (300 + align - 1) / align * align);
  EXPECT_EQ(memcmp(a.getPtr(), data.data(), 300), 0);
  EXPECT_EQ(memcmp(b.getPtr(), data.data() + 100, 200), 0);
  TempBufferManager &m = ctx.getTempBufferManager(TempBufferManager::TYPE_VERTEX);
  // A filled holder counts as one held allocation until its release. Both have to be released, or
  // the frame end below would keep the buffer.
  EXPECT_EQ(m.heldCount.load(), 2);
  a.release();
  b.release();
  EXPECT_EQ(m.heldCount.load(), 0);
  // This variant returns a holder on the heap: the caller has to release it, to lower the held
  // count, and then delete it.
  TempBufferHolder *heap = ctx.allocTempBuffer(TempBufferManager::TYPE_VERTEX, 16);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heap->getBuffer(), a.getBuffer());
  EXPECT_EQ(m.heldCount.load(), 1);
  heap->release();
  delete heap;
  {
    // The lock covers both the frame end, which puts buffers into the current work, and the
    // reading of that work's list.
    std::lock_guard<FrontGuard> guard(ctx.getFrontGuard());
    ctx.frameEndTempBuffers();
    EXPECT_EQ(ctx.currentWork().buffersToDestroy, (std::vector<Buffer *>{a.getBuffer()}));
  }
  // The shutdown step retires what a later frame made; the context destroys both with its work.
  TempBufferHolder c;
  ASSERT_TRUE(ctx.copyToTempBuffer(TempBufferManager::TYPE_CONST, 64, data.data(), c));
  c.release();
  ctx.shutdownTempBuffers();
  // The work was not flushed in between, so it still lists the vertex buffer from the frame end
  // beside the constant buffer of the shutdown.
  EXPECT_EQ(ctx.currentWork().buffersToDestroy.size(), 2u);
  EXPECT_TRUE(ctx.getTempBufferManager(TempBufferManager::TYPE_CONST).getBuffers().empty());
}

TEST_F(TempBuffers, AllocationsFromManyThreadsNeverOverlap)
{
  TempBufferManager m;
  // The 800 requests of 1 to 500 bytes need far more than 64 KiB, so the threads also compete to
  // open new buffers, not just to advance one offset.
  m.setConfig(64 * 1024, 16, 0);
  constexpr int THREADS = 4, EACH = 200;
  std::vector<BufferSubAllocation> got[THREADS];
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends to its own vector, so the manager is the only thing the threads share.
      for (int i = 0; i < EACH; ++i)
        got[t].push_back(m.allocate(dev, (uint32_t)(1 + (i * 37 + t * 11) % 500)));
    });
  for (std::thread &th : threads)
    th.join();
  std::vector<BufferSubAllocation> all;
  for (auto &g : got)
    all.insert(all.end(), g.begin(), g.end());
  // Sorting by buffer and then by offset puts allocations that could overlap next to each other,
  // so comparing neighbours is enough.
  std::sort(all.begin(), all.end(), [](const BufferSubAllocation &a, const BufferSubAllocation &b) {
    return a.buffer != b.buffer ? a.buffer < b.buffer : a.offset < b.offset;
  });
  for (size_t i = 0; i < all.size(); ++i)
  {
    EXPECT_EQ(all[i].offset % 16, 0u);
    EXPECT_LE(all[i].offset + all[i].size, all[i].buffer->getDesc().blockSize);
    // The first entry has no predecessor, and offsets in different buffers say nothing about each
    // other.
    if (i && all[i].buffer == all[i - 1].buffer)
    {
      EXPECT_GE(all[i].offset, all[i - 1].offset + all[i - 1].size);
    }
  }
  drop(m);
}

// The discard ring without word from any fence (no execution side): a block comes round four presents
// after it was left, a never used one at once; otherwise a ring three blocks larger takes the place.
TEST_F(TempBuffers, DiscardRingsRotateOrGrowByThreeBlocks)
{
  struct Case
  {
    const char *what;
    uint32_t blocks;
    bool presentBeforeEach;
    uint32_t discards;
    // The discard (1-based) that replaced the buffer, 0 for none, and the replacement's block count.
    uint32_t replacedAt, newBlocks;
  };
  // With a present before each discard, discard i runs after i presents. A ring of five returns to
  // the block left at discard 1 at discard 5, four presents later, so it goes on turning. A ring
  // of four returns to it at discard 4, three presents later, and is replaced by one of 4 + 3 = 7
  // blocks. Without presents, two blocks allow one discard into the unused block, and the second
  // discard grows the ring to 5.
  const Case cases[] = {
    {"five blocks discarded once a frame never run out", 5, true, 12, 0, 0},
    {"four blocks run out at the fourth discard", 4, true, 4, 4, 7},
    {"before the first present unused blocks are taken, then the ring grows", 2, false, 2, 2, 5},
    {"a single block has no other block to take", 1, false, 1, 1, 4},
  };
  const DeviceMemoryClass cls = DeviceMemoryClass::DEVICE_RESIDENT_BUFFER;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    DeviceContext ctx(dev);
    Buffer *b = dev.createBuffer(64, cls, c.blocks, false, false);
    uint32_t replacedAt = 0;
    for (uint32_t i = 1; i <= c.discards && !replacedAt; ++i)
    {
      if (c.presentBeforeEach)
        ctx.present();
      // Returning the same buffer means that it moved on to another of its blocks; a different
      // pointer means that the ring was replaced.
      Buffer *next = ctx.discardBuffer(b, cls, FormatStore());
      if (next == b)
        continue;
      replacedAt = i;
      // The replacement has more blocks of the same size, and the old ring waits in the current
      // work, because earlier commands may still read it.
      EXPECT_EQ(next->getDesc().discardCount, c.newBlocks);
      EXPECT_EQ(next->getDesc().blockSize, b->getDesc().blockSize);
      EXPECT_EQ(ctx.currentWork().buffersToDestroy, (std::vector<Buffer *>{b}));
      b = next;
    }
    EXPECT_EQ(replacedAt, c.replacedAt);
    // The context releases the replaced buffer with its work; the last one is ours.
    ctx.flushFromFront();
    destroy(b);
  }
}

// Host writes reach the device through vkFlushMappedMemoryRanges, aligned to the atom size, whenever the
// memory is not treated as coherent; with coherent memory allowed nothing is flushed.
struct FlushLog
{
  // The Vulkan entry point is a plain function pointer without user data, so the hook can reach
  // its log and the real function only through statics.
  static inline std::vector<VkMappedMemoryRange> ranges;
  static inline PFN_vkFlushMappedMemoryRanges real = nullptr;
  static VKAPI_ATTR VkResult VKAPI_CALL flush(VkDevice d, uint32_t n, const VkMappedMemoryRange *r)
  {
    // Copies the ranges, since the caller's array need not outlive the call.
    ranges.insert(ranges.end(), r, r + n);
    return real(d, n, r);
  }
};

TEST_F(TempBuffers, HostWritesAreFlushedWhenTheMemoryIsNotCoherent)
{
  for (const bool allowCoherent : {false, true})
  {
    SCOPED_TRACE(allowCoherent ? "coherent memory allowed" : "memory treated as non-coherent");
    const uint64_t bit = 1ull << Device::Config::ALLOW_COHERENT_MEMORY;
    // Sets or clears this one bit and leaves the other configuration flags as they were.
    dev.configFlags = allowCoherent ? dev.configFlags | bit : dev.configFlags & ~bit;
    FlushLog::ranges.clear();
    // The real function has to be saved before the hook goes in, because the hook forwards to it.
    FlushLog::real = dev.device.vkFlushMappedMemoryRanges;
    dev.device.vkFlushMappedMemoryRanges = &FlushLog::flush;
    {
      // The context lives in an inner block, so its destruction still runs with the hook in place
      // and before the real function is put back.
      DeviceContext ctx(dev);
      ctx.initTempBuffersConfiguration();
      uint8_t bytes[100];
      memset(bytes, 0x5A, sizeof(bytes));
      TempBufferHolder a, b;
      ASSERT_TRUE(ctx.copyToTempBuffer(TempBufferManager::TYPE_USER_BUFFER_STAGING, 100, bytes, a));
      ASSERT_TRUE(ctx.copyToTempBuffer(TempBufferManager::TYPE_USER_BUFFER_STAGING, 100, bytes, b));
      a.release();
      b.release();
      Buffer *buf = a.getBuffer();
      if (allowCoherent)
        EXPECT_TRUE(FlushLog::ranges.empty());
      else
      {
        // One range for each copy, in the order of the copies; the loop below relies on that
        // order.
        ASSERT_EQ(FlushLog::ranges.size(), 2u);
        // The lower bound of 1 keeps the remainders below from dividing by zero.
        const VkDeviceSize atom = std::max<VkDeviceSize>(dev.physicalDeviceInfo.properties.limits.nonCoherentAtomSize, 1);
        for (int i = 0; i < 2; ++i)
        {
          const VkMappedMemoryRange &r = FlushLog::ranges[i];
          // Flush ranges count from the start of the memory object, so the buffer's own place in
          // it is added to the offset of the allocation.
          const VkDeviceSize begin = buf->nonCoherentOffset + (i ? b.getOffset() : a.getOffset());
          EXPECT_EQ(r.memory, buf->nonCoherentMemory);
          EXPECT_EQ(r.offset % atom, 0u);
          EXPECT_LE(r.offset, begin);
          // VK_WHOLE_SIZE reaches the end of the mapping and so covers the copy. Otherwise the
          // range must be widened at both ends: with an atom of 64 and a copy at 100 to 200, a
          // flush of 64 to 256 passes.
          if (r.size != VK_WHOLE_SIZE)
          {
            EXPECT_EQ(r.size % atom, 0u);
            EXPECT_GE(r.offset + r.size, begin + 100);
          }
        }
      }
    }
    dev.device.vkFlushMappedMemoryRanges = FlushLog::real;
  }
}
} // namespace
