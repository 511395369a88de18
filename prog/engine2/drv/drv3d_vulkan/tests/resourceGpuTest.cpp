// Buffers and images created, bound and destroyed on the software driver, checked by the validation layer.
#include "lavapipeDevice.h"

#include <gtest/gtest.h>
#include <string.h>

using namespace drv3d_vulkan;

namespace
{
struct LavapipeResources : vk_test::LavapipeDevice
{
  // Each discard block is block bytes long, so the allocation must hold block * discards bytes.
  // The class decides whether the buffer can be mapped.
  Buffer *buffer(uint32_t block, uint32_t discards, DeviceMemoryClass cls, bool dedicated = false)
  {
    BufferDescription bd;
    bd.blockSize = block;
    bd.memoryClass = cls;
    bd.discardCount = discards;
    bd.forceDedicated = dedicated;
    // Held over both steps, the pool record and its Vulkan objects, until the function returns.
    WinAutoLock lock(dev.resourceLock);
    Buffer *b = dev.resPool<Buffer>().allocate(bd);
    ResourceAlgorithm<Buffer>(*b).allocVulkanResource();
    return b;
  }
};
} // namespace

TEST_F(LavapipeResources, BuffersOfEveryClassBindAndMap)
{
  for (uint32_t c = 0; c < (uint32_t)DeviceMemoryClass::COUNT; ++c)
  {
    if ((DeviceMemoryClass)c == DeviceMemoryClass::DEVICE_RESIDENT_ACCELERATION_STRUCTURE ||
        (DeviceMemoryClass)c == DeviceMemoryClass::DEVICE_RESIDENT_IMAGE)
      continue;
    for (bool dedicated : {false, true})
    {
      // Three blocks of 4096 bytes, once from the pooled allocators and once with memory of its
      // own.
      Buffer *b = buffer(4096, 3, (DeviceMemoryClass)c, dedicated);
      ASSERT_NE(b->getBaseHandle(), 0u);
      ASSERT_TRUE(b->isResident());
      EXPECT_EQ(b->getMemory().offset % dev.getMinimalBufferAlignment(), 0u);
      // Whether a class is mapped depends on the memory type it got, so the write is tried just
      // where a mapping exists.
      if (b->hasMappedMemory())
      {
        memset(b->getMappedOffset(b->getCurrentDiscardOffset()), 0x3C, 4096);
        b->markNonCoherentRange(0, 4096, true);
      }
      destroy(b);
    }
  }
  // Pooled memory freed during a frame is held until the end of the next one, so it takes two
  // frame ends to give it back.
  dev.onBackFrameEnd();
  dev.onBackFrameEnd();
}

TEST_F(LavapipeResources, FlushAndInvalidateWithoutCoherentMemory)
{
  // Mapped memory is now handled as non-coherent even if the driver's memory type is coherent, so
  // the calls below reach Vulkan.
  dev.configFlags &= ~(1ull << Device::Config::ALLOW_COHERENT_MEMORY);
  Buffer *b = buffer(1000, 2, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_WRITE_BUFFER);
  ASSERT_TRUE(b->hasMappedMemory());
  ASSERT_NE(b->nonCoherentMemory, VK_NULL_HANDLE);
  // Odd offsets and sizes are widened to whole atoms inside the allocation; the layer checks them.
  b->markNonCoherentRange(3, 17, true);
  // Moves on to the second block of 1000 bytes; the offsets below are relative to that block.
  ASSERT_TRUE(b->onDiscard(10));
  // The last byte of the buffer. With false the range is invalidated, with true it is flushed.
  b->markNonCoherentRange(999, 1, false);
  b->markNonCoherentRange(0, 1000, true);
  destroy(b);
}

TEST_F(LavapipeResources, ImagesOfEveryKindAtEveryMip)
{
  struct Row
  {
    VkImageType type;
    VkExtent3D extent;
    uint16_t layers;
    VkImageCreateFlags flags;
    uint32_t formatRow;
  } rows[] = {
    {VK_IMAGE_TYPE_1D, {64, 1, 1}, 1, 0, 0},
    {VK_IMAGE_TYPE_1D, {64, 1, 1}, 4, 0, 0},
    {VK_IMAGE_TYPE_2D, {128, 64, 1}, 1, VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT, 0},
    {VK_IMAGE_TYPE_2D, {32, 32, 1}, 6, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, 0},
    {VK_IMAGE_TYPE_2D, {32, 32, 1}, 12, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, 0},
    {VK_IMAGE_TYPE_2D, {16, 16, 1}, 3, 0, 0},
    {VK_IMAGE_TYPE_3D, {16, 16, 16}, 1, 0, 0},
  };
  for (const Row &r : rows)
  {
    uint32_t maxDim = std::max({r.extent.width, r.extent.height, r.extent.depth});
    // Length of the full mip chain: 128 gives 8 levels, down to 1. The loop below then tries each
    // count up to it.
    uint8_t mips = 1;
    while ((maxDim >> mips) > 0)
      ++mips;
    for (uint8_t m = 1; m <= mips; ++m)
    {
      ImageDescription id;
      id.createInfo.flags = r.flags;
      id.createInfo.imageType = r.type;
      id.createInfo.extent = r.extent;
      id.createInfo.mipLevels = m;
      id.createInfo.arrayLayers = r.layers;
      id.createInfo.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
      id.format.setIndex(r.formatRow);
      Image *img;
      {
        // The inner scope releases the lock before the checks and destroy().
        WinAutoLock lock(dev.resourceLock);
        img = dev.resPool<Image>().allocate(id, true);
        ResourceAlgorithm<Image>(*img).allocVulkanResource();
      }
      ASSERT_NE(img->getBaseHandle(), 0u);
      ASSERT_TRUE(img->isResident());
      // One state per mip and layer: 12 layers with 6 mips make 72.
      EXPECT_EQ(img->subresourceStates.size(), (size_t)m * r.layers);
      destroy(img);
    }
  }
}

TEST_F(LavapipeResources, LeakedResourcesAreReportedAndReleased)
{
  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  vesta_test::CheckCapture::clear();
  Buffer *b = buffer(65536, 1, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER);
  b->setDebugName("forgotten");
  // Names the base class to run the manager's shutdown alone; the device itself stays up. The
  // buffer is left alive on purpose.
  dev.ResourceManager::shutdown();
  hooks.restore();
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_DEBUG, "forgotten leaked"), 1);
  // Reporting is not enough: the leaked buffer's memory must have gone back as well.
  EXPECT_EQ(dev.memory->allocationCount, dev.memory->freeCount);
}
