// The image eviction cycle on the software driver: contents copied to the host copy, memory given up,
// and brought back from the host copy once the image has memory again; validation stays quiet. The
// device context is a double that runs the copies at once on the device's queue.
#include "lavapipeDevice.h"
#include "memory_pages.h"

#include <string.h>

using namespace drv3d_vulkan;

namespace
{
struct CopyingContext final : DeviceContextServices
{
  vk_test::LavapipeDevice &t;
  std::vector<std::string> calls;
  explicit CopyingContext(vk_test::LavapipeDevice &test) : t(test) {}
  void destroyBuffer(Buffer *buf) override
  {
    calls.push_back("destroyBuffer");
    t.destroy(buf);
  }
  void destroyImage(Image *img) override { t.destroy(img); }
  void copyBufferToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *, bool) override {}
  void uploadBuffer(Buffer *, Buffer *, VkDeviceSize, VkDeviceSize, VkDeviceSize) override {}
  uint32_t currentFrameIndex() const override { return 0; }

  void copyImageToHostCopyBuffer(Image *img, Buffer *copy, uint32_t n, const VkBufferImageCopy *regions) override
  {
    calls.push_back("copyImageToHostCopyBuffer " + std::to_string(n));
    t.submitAndWait([&](VkCommandBuffer cb) {
      barrier(cb, img, IMAGE_STATE_TRANSFER_DESTINATION, IMAGE_STATE_TRANSFER_SOURCE);
      t.dev.device.vkCmdCopyImageToBuffer(cb, img->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, copy->getHandle(), n, regions);
      hostBarrier(cb);
    });
  }
  void copyHostCopyToImage(Buffer *copy, Image *img, uint32_t n, const VkBufferImageCopy *regions) override
  {
    calls.push_back("copyHostCopyToImage " + std::to_string(n));
    t.submitAndWait([&](VkCommandBuffer cb) {
      barrier(cb, img, IMAGE_STATE_INITIAL, IMAGE_STATE_TRANSFER_DESTINATION);
      t.dev.device.vkCmdCopyBufferToImage(cb, copy->getHandle(), img->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, n, regions);
    });
    // The copies have run: the host copy is the context's to destroy now.
    destroyBuffer(copy);
  }

  void barrier(VkCommandBuffer cb, Image *img, ImageState from, ImageState to)
  {
    VkPipelineStageFlags src = 0, dst = 0;
    VkImageMemoryBarrier b = make_image_barrier(img->getHandle(), img->getFormat(), from, to, 0, img->desc.createInfo.mipLevels, 0,
      img->desc.createInfo.arrayLayers, src, dst);
    t.dev.device.vkCmdPipelineBarrier(cb, src, dst, 0, 0, nullptr, 0, nullptr, 1, &b);
  }
  void hostBarrier(VkCommandBuffer cb)
  {
    VkMemoryBarrier mb = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    t.dev.device.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0,
      nullptr);
  }
};

struct LavapipeEviction : vk_test::LavapipeDevice
{
  CopyingContext copying{*this};
  void SetUp() override
  {
    contextServices = &copying;
    LavapipeDevice::SetUp();
  }
};
} // namespace

TEST_F(LavapipeEviction, ContentsSurviveEvictionAndRestore)
{
  ImageInfo ii;
  ii.width = 16;
  ii.height = 8;
  ii.mips = 3;
  ii.arrays = 2;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  ii.format.setIndex(0);
  Image *img = dev.createImage(ii);
  ASSERT_TRUE(img->isResident());
  // Three mips of two layers, 4 bytes a pixel: (128 + 32 + 8) x 2 x 4.
  const uint32_t size = img->hostCopySize();
  ASSERT_EQ(size, 1344u);

  // Contents: a pattern uploaded through a staging buffer laid out like the host copy.
  Buffer *staging = dev.createBuffer(size, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
  std::vector<uint8_t> pattern(size);
  for (uint32_t i = 0; i < size; ++i)
    pattern[i] = (uint8_t)(i * 13 + 5);
  memcpy(staging->getMappedOffset(0), pattern.data(), size);
  staging->markNonCoherentRange(0, size, true);
  VkBufferImageCopy regions[Image::MAX_COPY_REGIONS];
  ASSERT_EQ(img->fillImage2BufferCopyData(regions, staging), 3u);
  EXPECT_EQ(regions[1].bufferOffset, 1024u);
  EXPECT_EQ(regions[2].bufferOffset, 1280u);
  EXPECT_EQ(regions[2].imageExtent.width, 4u);
  EXPECT_EQ(regions[2].imageSubresource.layerCount, 2u);
  submitAndWait([&](VkCommandBuffer cb) {
    copying.barrier(cb, img, IMAGE_STATE_INITIAL, IMAGE_STATE_TRANSFER_DESTINATION);
    dev.device.vkCmdCopyBufferToImage(cb, staging->getHandle(), img->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 3, regions);
  });
  destroy(staging);
  ImageViewState vs;
  vs.setFormat(img->getFormat());
  vs.setMipCount(3);
  vs.setArrayCount(2);
  vs.setArray(true);
  ASSERT_NE(dev.getImageView(img, vs), VK_NULL_HANDLE);

  // Evict: the contents go to the host copy, then the memory and the views go.
  img->makeSysCopy();
  img->evictMemory();
  img->evict();
  EXPECT_FALSE(img->isResident());
  EXPECT_TRUE(img->views.empty());
  EXPECT_EQ(dev.getImageView(img, vs), VK_NULL_HANDLE);
  Buffer *copy = img->hostCopy;
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(copy->hasMappedMemory());
  copy->markNonCoherentRange(0, size, false);
  EXPECT_EQ(memcmp(copy->getMappedOffset(0), pattern.data(), size), 0);

  // The released memory is not the record's any more, so residency does not come back by itself.
  EXPECT_FALSE(img->restoreResidency());
  EXPECT_FALSE(img->isResident());

  // Restore: a new image object with memory, as creation gets it, then the contents from the host copy.
  {
    WinAutoLock lock(dev.resourceLock);
    img->destroyVulkanObject();
    img->createVulkanObject();
    AllocationDesc desc;
    desc.obj = img;
    img->desc.fillAllocationDesc(desc);
    desc.reqs = img->getMemoryReq();
    ASSERT_TRUE(img->tryAllocMemory(desc));
    img->bindMemory();
  }
  copying.calls.clear();
  img->restoreFromSysCopy();
  EXPECT_EQ(copying.calls, (std::vector<std::string>{"copyHostCopyToImage 3", "destroyBuffer"}));
  EXPECT_EQ(img->hostCopy, nullptr);
  EXPECT_TRUE(img->isResident());
  for (uint8_t s : img->subresourceStates)
    EXPECT_EQ(s, IMAGE_STATE_INITIAL);

  // Read back: the same bytes.
  Buffer *readback = dev.createBuffer(size, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
  img->fillImage2BufferCopyData(regions, readback);
  submitAndWait([&](VkCommandBuffer cb) {
    copying.barrier(cb, img, IMAGE_STATE_TRANSFER_DESTINATION, IMAGE_STATE_TRANSFER_SOURCE);
    dev.device.vkCmdCopyImageToBuffer(cb, img->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback->getHandle(), 3, regions);
    copying.hostBarrier(cb);
  });
  readback->markNonCoherentRange(0, size, false);
  EXPECT_EQ(memcmp(readback->getMappedOffset(0), pattern.data(), size), 0);
  destroy(readback);
  destroy(img);
}

TEST_F(LavapipeEviction, NonResidentCreationMakesTheHostCopy)
{
  ImageInfo ii;
  ii.width = ii.height = 4;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  ii.format.setIndex(0);
  Image *img = dev.createImage(ii);
  img->setDebugName("late");
  vk_test::LogAndFatalCapture capture;
  img->nonResidentCreation();
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_DEBUG, "image late created in non resident state"), 1);
  ASSERT_NE(img->hostCopy, nullptr);
  EXPECT_EQ(img->hostCopy->desc.blockSize % 64, 0u);
  EXPECT_GE(img->hostCopy->desc.blockSize, 64u);
  // Asked again, the same buffer.
  EXPECT_EQ(img->getHostCopyBuffer(), img->hostCopy);
  destroy(img->hostCopy);
  img->hostCopy = nullptr;
  destroy(img);
}
