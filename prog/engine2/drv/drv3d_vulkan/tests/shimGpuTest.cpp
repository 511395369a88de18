// Paths the software driver never takes by itself, run through the test shim layer over it: memory
// that the host cannot see (so data goes through staging buffers), a device without the 24-bit depth
// format (so depth images take the 32-bit one), and failed allocations and binds.
#include "lavapipeDevice.h"
#include <gpuSupport/x11Window.h>

#include <string.h>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
// Stands in for the driver's context services: destroys run at once instead of being queued, and
// copies are only noted, never carried out. Images and buffers filled through it therefore keep
// undefined contents, and tests may check which calls came but not the data.
struct RecordingContext final : DeviceContextServices
{
  Device &dev;
  // Entries stand in call order. Image destruction and the host copy methods add none, so a list
  // compared with this one must leave them out.
  std::vector<std::string> calls;
  explicit RecordingContext(Device &d) : dev(d) {}
  void destroyBuffer(Buffer *buf) override
  {
    calls.push_back("destroyBuffer");
    // The lock is held over both steps. The Vulkan handle and memory go first, because free gives
    // the object's own slot back to the pool and buf must not be used after it.
    WinAutoLock lock(dev.resourceLock);
    ResourceAlgorithm<Buffer>(*buf).freeVulkanResource();
    dev.resPool<Buffer>().free(buf);
  }
  void destroyImage(Image *img) override
  {
    WinAutoLock lock(dev.resourceLock);
    ResourceAlgorithm<Image>(*img).freeVulkanResource();
    dev.resPool<Image>().free(img);
  }
  void copyBufferToImage(Buffer *src, Image *, uint32_t, const VkBufferImageCopy *, bool) override
  {
    // Only the source is described, since what matters is whether the data came from memory the
    // host could write.
    calls.push_back(std::string("copyBufferToImage from ") + (src->hasMappedMemory() ? "mapped" : "unmapped"));
  }
  void uploadBuffer(Buffer *src, Buffer *dst, VkDeviceSize, VkDeviceSize, VkDeviceSize) override
  {
    calls.push_back(std::string("uploadBuffer from ") + (src->hasMappedMemory() ? "mapped" : "unmapped") + " to " +
                    (dst->hasMappedMemory() ? "mapped" : "unmapped"));
  }
  uint32_t currentFrameIndex() const override { return 0; }
  void copyImageToHostCopyBuffer(Image *, Buffer *, uint32_t, const VkBufferImageCopy *) override {}
  void copyHostCopyToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *) override {}
};

// Base of the fixtures here: brings up the device with the shim configured by options(), which
// each derived fixture supplies.
struct Shimmed : vk_test::LavapipeDevice
{
  std::unique_ptr<vesta_gpu_test::ShimLayer> shim;
  // Taking dev by reference is fine here because base class members are built before this one.
  RecordingContext recording{dev};
  virtual vesta_gpu_test::ShimLayer::Options options() const = 0;
  void SetUp() override
  {
    // options() is read here, so a derived fixture has to finish its settings before it calls this
    // SetUp. The shim and the recorder are both in place before the base SetUp runs, so that the
    // device starts with them.
    shim = std::make_unique<vesta_gpu_test::ShimLayer>(VESTA_VK_TEST_SHIM_DIR, VESTA_VK_TEST_SHIM_LIB, options());
    contextServices = &recording;
    LavapipeDevice::SetUp();
    if (!HasFatalFailure() && !IsSkipped())
    {
      // A null function name with zero counts arms no failure. Only the return value is of
      // interest: it tells whether the layer answers.
      ASSERT_TRUE(shim->fail(nullptr, 0, 0, 0)) << "the shim layer was not loaded";
    }
  }
  void TearDown() override
  {
    // The device goes down first, while the shim object it was started with still exists.
    LavapipeDevice::TearDown();
    shim.reset();
  }
};

struct ShimSplitMemory : Shimmed
{
  vesta_gpu_test::ShimLayer::Options options() const override
  {
    vesta_gpu_test::ShimLayer::Options o;
    o.splitMemory = true;
    return o;
  }
};
struct ShimWithoutD24S8 : Shimmed
{
  vesta_gpu_test::ShimLayer::Options options() const override
  {
    vesta_gpu_test::ShimLayer::Options o;
    // The list is text holding the decimal value of the format enum.
    o.hiddenFormats = "129"; // VK_FORMAT_D24_UNORM_S8_UINT
    return o;
  }
};
struct ShimFaults : Shimmed
{
  vesta_gpu_test::ShimLayer::Options options() const override { return {}; }
};
struct ShimSurface : Shimmed
{
  // Kept as a member, unlike in the other fixtures, so that SetUp can fill it before the shared
  // SetUp asks for a copy.
  vesta_gpu_test::ShimLayer::Options o;
  vesta_gpu_test::ShimLayer::Options options() const override { return o; }
  vesta_gpu_test::X11TestWindow window;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  void SetUp() override
  {
    if (!window.ok())
      GTEST_SKIP() << "no X display";
    o.presentModes = "2";           // VK_PRESENT_MODE_FIFO_KHR
    o.surfaceFormats = "44";        // VK_FORMAT_B8G8R8A8_UNORM
    o.extent = "zero";
    Shimmed::SetUp();
    // A fatal failure or skip inside the called SetUp returns only from that function, so it has
    // to be tested here before the instance is used.
    if (HasFatalFailure() || IsSkipped())
      return;
    VkXlibSurfaceCreateInfoKHR ci = vk_struct<VkXlibSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR);
    ci.dpy = (Display *)window.display;
    ci.window = (Window)window.window;
    ASSERT_EQ(t.st.instance.vkCreateXlibSurfaceKHR(t.st.instance.instance, &ci, nullptr, &surface), VK_SUCCESS);
  }
  void TearDown() override
  {
    // TearDown also runs after a skipped or failed SetUp, when the surface is still null. A
    // surface has to be destroyed before its instance, hence before the shared TearDown.
    if (surface)
      t.st.instance.vkDestroySurfaceKHR(t.st.instance.instance, surface, nullptr);
    Shimmed::TearDown();
  }
};
} // namespace

TEST_F(ShimSplitMemory, DeviceLocalBuffersAreFilledThroughStaging)
{
  const VkPhysicalDeviceMemoryProperties &mp = dev.physicalDeviceInfo.memoryProperties;
  ASSERT_GE(mp.memoryTypeCount, 2u);
  ASSERT_EQ(mp.memoryHeapCount, 2u);
  EXPECT_EQ(dev.memory->getConfiguration(), DeviceMemoryConfiguration::SEPARATE_HEAPS);
  // The whole flag set is compared, not one bit: type 0 must be device local and nothing else, or
  // the buffer below could be mapped and no staging would be needed.
  ASSERT_EQ(mp.memoryTypes[0].propertyFlags, (VkMemoryPropertyFlags)VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  ASSERT_TRUE(mp.memoryTypes[1].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);

  constexpr uint32_t SIZE = 64 * 1024;
  Buffer *gpu = dev.createBuffer(SIZE, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
  Buffer *staging = dev.createBuffer(SIZE, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
  Buffer *readback = dev.createBuffer(SIZE, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
  // The device-local class lands in the type the host cannot see; the host classes in the other.
  EXPECT_EQ(gpu->getMemory().memType, 0u);
  EXPECT_FALSE(gpu->hasMappedMemory());
  ASSERT_TRUE(staging->hasMappedMemory());
  ASSERT_TRUE(readback->hasMappedMemory());
  EXPECT_NE(staging->getMemory().memType, 0u);

  std::vector<uint8_t> pattern(SIZE);
  // i * 7 alone repeats every 256 bytes, and the i / 251 term breaks that: byte 0 is 0 and byte
  // 256 is 1, so data shifted by 256 bytes does not compare equal.
  for (uint32_t i = 0; i < SIZE; ++i)
    pattern[i] = (uint8_t)(i * 7 + i / 251);
  memcpy(staging->getMappedOffset(0), pattern.data(), SIZE);
  // Passed true after the host has written and, further down, false before the host reads. On
  // memory that is not coherent Vulkan wants a flush in the first case and an invalidate in the
  // second.
  staging->markNonCoherentRange(0, SIZE, true);
  submitAndWait([&](VkCommandBuffer cb) {
    VkBufferCopy region = {0, 0, SIZE};
    dev.device.vkCmdCopyBuffer(cb, staging->getHandle(), gpu->getHandle(), 1, &region);
    VkMemoryBarrier mb = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    // Order within a command buffer does not make one copy's writes visible to the next. Without
    // this barrier the second copy could read old contents of the device-local buffer.
    mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    dev.device.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &mb, 0, nullptr, 0,
      nullptr);
    dev.device.vkCmdCopyBuffer(cb, gpu->getHandle(), readback->getHandle(), 1, &region);
    // The same barrier struct now makes the readback copy visible to the host, which waiting for
    // the submit does not do by itself.
    mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    dev.device.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0,
      nullptr);
  });
  readback->markNonCoherentRange(0, SIZE, false);
  EXPECT_EQ(memcmp(readback->getMappedOffset(0), pattern.data(), SIZE), 0);
  destroy(gpu);
  destroy(staging);
  destroy(readback);

  // The dummy resources fill their device-local buffer and images from a mapped staging buffer.
  dev.setupDummyResources();
  EXPECT_FALSE(dev.dummyBuffer->hasMappedMemory());
  // Two images, then the buffer, then the staging buffer goes, after its last use as a source. The
  // comparison is exact, so an extra call or another order fails too.
  std::vector<std::string> expected = {"copyBufferToImage from mapped", "copyBufferToImage from mapped",
    "uploadBuffer from mapped to unmapped", "destroyBuffer"};
  EXPECT_EQ(recording.calls, expected);
}

TEST_F(ShimWithoutD24S8, DepthImagesTakeThe32BitFormat)
{
  const VkImageUsageFlags DEPTH = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  EXPECT_FALSE(dev.checkFormatSupport(VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, DEPTH, 0));
  ASSERT_TRUE(dev.checkFormatSupport(VK_FORMAT_D32_SFLOAT_S8_UINT, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, DEPTH, 0));
  // What start-up decides from the depth format's features: the 24-bit rows become 32-bit ones.
  VkFormatProperties fp = {};
  t.st.instance.vkGetPhysicalDeviceFormatProperties(dev.physicalDeviceInfo.device, VK_FORMAT_D24_UNORM_S8_UINT, &fp);
  // A format hidden by the shim reports no depth attachment feature, so the missing bit is what
  // turns the remap on.
  const bool remap = !(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);
  ASSERT_TRUE(remap);
  // This setting is static and so shared by all formats, not tied to this device. It must be set
  // before the image is made.
  FormatStore::setRemapDepth24BitsToDepth32Bits(remap);

  ImageInfo ii;
  ii.width = 64;
  ii.height = 32;
  ii.usage = DEPTH;
  // The index stays the same for both halves of the test; only the remap setting changes which
  // Vulkan format it leads to.
  ii.format.setIndex(36);
  {
    vk_test::LogAndFatalCapture capture;
    Image *img = dev.createImage(ii);
    EXPECT_TRUE(CheckCapture::fatals.empty());
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->getFormat().asVkFormat(), VK_FORMAT_D32_SFLOAT_S8_UINT);
    // Four bytes of depth and one of stencil.
    EXPECT_EQ(img->getFormat().getBytesPerPixelBlock(), 5u);
    ImageViewState vs;
    vs.setFormat(img->getFormat());
    vs.setMipCount(1);
    vs.setArrayCount(1);
    EXPECT_NE(dev.getImageView(img, vs), VK_NULL_HANDLE);
    // The same image must give a view both for sampling and as a render target, matching the two
    // usages it was made with.
    vs.setRenderTarget(true);
    EXPECT_NE(dev.getImageView(img, vs), VK_NULL_HANDLE);
    destroy(img);
  }
  FormatStore::setRemapDepth24BitsToDepth32Bits(false);

  // Without the remap the 24-bit format is refused by name.
  vk_test::LogAndFatalCapture capture;
  // Either result is accepted here, null or an image, as long as the refusal was reported.
  Image *img = dev.createImage(ii);
  EXPECT_TRUE(CheckCapture::fatalContains("vulkan: texture format"));
  if (img)
    destroy(img);
}

// The arguments of fail are the function, how many calls to let through first, how many to fail
// after that, and the result to return. A named function with a count of 0 fails on each call.
TEST_F(ShimFaults, FailedAllocationsAreRetriedThenReportedWithHeapSizeAndBudget)
{
  // 8388608 bytes, the figure expected in the log text.
  constexpr uint32_t SIZE = 8 << 20;
  // Every allocation fails: three passes over the same types and methods, then the report.
  ASSERT_TRUE(shim->fail("vkAllocateMemory", 0, 0, VK_ERROR_OUT_OF_DEVICE_MEMORY));
  // Measured in the first half and used to arm the second, since the number of attempts in a pass
  // depends on the memory types the device offers.
  uint32_t perPass = 0;
  {
    vk_test::LogAndFatalCapture capture;
    Buffer *b = dev.createBuffer(SIZE, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
    EXPECT_TRUE(CheckCapture::fatalContains("vulkan: Out of memory. Try lowering graphics settings"));
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "vulkan: out of memory in heap 0 for " + std::to_string(SIZE) + " bytes"), 1);
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "budget"), 1);
    // Counts calls of the armed function since it was armed. With 6 calls, for example, a pass is
    // 2 attempts; a remainder would mean that the passes differ.
    const uint32_t calls = shim->calls();
    ASSERT_GE(calls, 3u);
    EXPECT_EQ(calls % 3, 0u);
    perPass = calls / 3;
    ASSERT_NE(b, nullptr);
    // A buffer without memory is still a valid object, and the caller still has to destroy it.
    EXPECT_FALSE(b->isResident());
    destroy(b);
  }
  // Only the first pass fails: the retry gets the memory and nothing is reported.
  ASSERT_TRUE(shim->fail("vkAllocateMemory", 0, perPass, VK_ERROR_OUT_OF_DEVICE_MEMORY));
  {
    vk_test::LogAndFatalCapture capture;
    Buffer *b = dev.createBuffer(SIZE, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
    EXPECT_TRUE(CheckCapture::fatals.empty());
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->isResident());
    // All of the first pass failed, so success takes at least one call more than perPass.
    EXPECT_GT(shim->calls(), perPass);
    destroy(b);
  }
  // Disarms the shim, so that teardown runs without an armed failure.
  shim->fail(nullptr, 0, 0, 0);
}

TEST_F(ShimFaults, FailedBindsStopWithTheCallText)
{
  struct Case
  {
    const char *function;
    bool image;
  } cases[] = {{"vkBindBufferMemory", false}, {"vkBindImageMemory", true}};
  for (const Case &c : cases)
  {
    // Armed anew for each case, which also restarts the call count checked at the end of the loop
    // body.
    ASSERT_TRUE(shim->fail(c.function, 0, 1, VK_ERROR_OUT_OF_DEVICE_MEMORY));
    vk_test::LogAndFatalCapture capture;
    if (c.image)
    {
      ImageInfo ii;
      ii.width = ii.height = 16;
      ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
      ii.format.setIndex(0);
      Image *img = dev.createImage(ii);
      // A failed bind is reported as fatal, yet the create call still returns an object to
      // destroy.
      ASSERT_NE(img, nullptr);
      destroy(img);
    }
    else
    {
      Buffer *b = dev.createBuffer(4096, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
      ASSERT_NE(b, nullptr);
      destroy(b);
    }
    // The opening bracket makes this match the text of the call, not just a mention of the
    // function name.
    EXPECT_TRUE(CheckCapture::fatalContains(std::string(c.function) + "(")) << c.function;
    EXPECT_TRUE(CheckCapture::fatalContains(" failed")) << c.function;
    int named = 0;
    // Counts the log lines that hold both the call and the result name; the two in separate lines
    // would not count.
    for (auto &l : CheckCapture::logs)
      named += l.second.find(std::string(c.function) + "(") != std::string::npos &&
               l.second.find("VK_ERROR_OUT_OF_DEVICE_MEMORY") != std::string::npos;
    EXPECT_EQ(named, 1) << c.function;
    // A failed bind is not tried again, unlike a failed allocation.
    EXPECT_EQ(shim->calls(), 1u);
  }
}

TEST_F(ShimSurface, PresentModesFormatsAndExtentAsTold)
{
  VkPhysicalDevice pd = dev.physicalDeviceInfo.device;
  uint32_t n = 0;
  ASSERT_EQ(t.st.instance.vkGetPhysicalDeviceSurfacePresentModesKHR(pd, surface, &n, nullptr), VK_SUCCESS);
  std::vector<VkPresentModeKHR> modes(n);
  ASSERT_EQ(t.st.instance.vkGetPhysicalDeviceSurfacePresentModesKHR(pd, surface, &n, modes.data()), VK_SUCCESS);
  // Equality of the whole list shows that the other modes are gone, not only that FIFO is there.
  EXPECT_EQ(modes, std::vector<VkPresentModeKHR>{VK_PRESENT_MODE_FIFO_KHR});

  ASSERT_EQ(t.st.instance.vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface, &n, nullptr), VK_SUCCESS);
  ASSERT_GE(n, 1u);
  std::vector<VkSurfaceFormatKHR> formats(n);
  ASSERT_EQ(t.st.instance.vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface, &n, formats.data()), VK_SUCCESS);
  for (const VkSurfaceFormatKHR &f : formats)
    EXPECT_EQ(f.format, VK_FORMAT_B8G8R8A8_UNORM);
  // Asked for fewer than there are: incomplete, as the count-then-fill protocol has it.
  if (n > 1)
  {
    // The array still has room for n entries; only the count passed in is smaller.
    uint32_t one = 1;
    EXPECT_EQ(t.st.instance.vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface, &one, formats.data()), VK_INCOMPLETE);
  }

  VkSurfaceCapabilitiesKHR caps = {};
  ASSERT_EQ(t.st.instance.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surface, &caps), VK_SUCCESS);
  // Vulkan allows no swapchain with a zero extent, so this is the state in which a driver has to
  // hold back from making one.
  EXPECT_EQ(caps.currentExtent.width, 0u);
  EXPECT_EQ(caps.currentExtent.height, 0u);
  EXPECT_EQ(caps.maxImageExtent.width, 0u);
}

TEST_F(ShimFaults, SubmitFailsWithTheArmedResult)
{
  struct Case
  {
    VkResult result;
  } cases[] = {{VK_ERROR_DEVICE_LOST}, {VK_ERROR_OUT_OF_HOST_MEMORY}};
  for (const Case &c : cases)
  {
    // Let one call through, then fail one: the three submits below meet success, failure and
    // success.
    ASSERT_TRUE(shim->fail("vkQueueSubmit", 1, 1, c.result));
    // An empty submit without command buffers is enough, since only the return value counts.
    VkSubmitInfo si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    EXPECT_EQ(dev.device.vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS); // the first goes through
    EXPECT_EQ(dev.device.vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE), c.result);
    EXPECT_EQ(dev.device.vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS); // one failure only
    EXPECT_EQ(shim->calls(), 3u);
  }
  // The submits that went through may still be pending, so the device is idled before teardown.
  dev.device.vkDeviceWaitIdle(dev.device.device);
}
