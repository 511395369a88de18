// Discarding writes into ring buffers on the software driver: without word from a fence, a block is taken
// again only four presents after it was left; otherwise the buffer is replaced by one with three more blocks.
#include "device_context.h"
#include "lavapipeDevice.h"

using namespace drv3d_vulkan;

namespace
{
struct DiscardBuffers : vk_test::LavapipeDevice
{};

TEST_F(DiscardBuffers, BlocksComeRoundAfterFourPresentsOrTheBufferGrows)
{
  DeviceContext ctx(dev);
  const DeviceMemoryClass cls = DeviceMemoryClass::DEVICE_RESIDENT_BUFFER;
  FormatStore fmt;

  // Before the first present an unused block is taken; the one left may still be in use.
  Buffer *first = dev.createBuffer(256, cls, 2, false, false);
  ASSERT_EQ(ctx.discardBuffer(first, cls, fmt), first);
  Buffer *grown = ctx.discardBuffer(first, cls, fmt);
  ASSERT_NE(grown, first);
  EXPECT_EQ(grown->getDesc().discardCount, 5u);
  EXPECT_EQ(grown->getDesc().blockSize, first->getDesc().blockSize);

  // Five blocks discarded once per frame from the first present on never run out.
  for (uint32_t frame = 1; frame <= 12; ++frame)
  {
    ctx.present();
    ASSERT_EQ(ctx.getPresentCounter(), frame);
    EXPECT_EQ(ctx.discardBuffer(grown, cls, fmt), grown) << "present " << frame;
  }

  // Four blocks run out at the fourth discard: the block the first one left is still in flight.
  Buffer *four = dev.createBuffer(64, cls, 4, false, false);
  const uint32_t base = ctx.getPresentCounter();
  for (uint32_t i = 1; i <= 3; ++i)
  {
    ctx.present();
    EXPECT_EQ(ctx.discardBuffer(four, cls, fmt), four) << "discard " << i;
  }
  ctx.present();
  EXPECT_EQ(ctx.getPresentCounter(), base + 4);
  Buffer *seven = ctx.discardBuffer(four, cls, fmt);
  ASSERT_NE(seven, four);
  EXPECT_EQ(seven->getDesc().discardCount, 7u);

  // The replaced buffers went to the work that was current; the context releases them with it.
  ctx.flushFromFront();
  destroy(grown);
  destroy(seven);
}
} // namespace
