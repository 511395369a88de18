// Samplers, buffer views, queries, resource creation and the dummy resources on the software driver,
// checked by the validation layer; the device context is a recording double.
#include "lavapipeDevice.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
// Stands in for the device context: it notes calls as text, in order, so a test can compare the
// whole sequence. Copies and uploads are noted but not carried out; destruction is real, as the
// pools and the memory would otherwise keep the objects.
struct RecordingContext final : DeviceContextServices
{
  Device &dev;
  std::vector<std::string> calls;
  explicit RecordingContext(Device &d) : dev(d) {}
  // The frames have all ended here: destroy at once.
  void destroyBuffer(Buffer *buf) override
  {
    // Noted first, since the size is read from the buffer, which is gone after the free below.
    calls.push_back("destroyBuffer " + std::to_string(buf->desc.blockSize));
    WinAutoLock lock(dev.resourceLock);
    // The Vulkan objects are released before the pool takes the object back, and the lock is held
    // over both steps.
    ResourceAlgorithm<Buffer>(*buf).freeVulkanResource();
    dev.resPool<Buffer>().free(buf);
  }
  void destroyImage(Image *img) override
  {
    calls.push_back("destroyImage");
    WinAutoLock lock(dev.resourceLock);
    ResourceAlgorithm<Image>(*img).freeVulkanResource();
    dev.resPool<Image>().free(img);
  }
  void copyBufferToImage(Buffer *, Image *img, uint32_t n, const VkBufferImageCopy *r, bool sealed) override
  {
    // Reads the first region without looking at n, so callers must pass at least one.
    calls.push_back(std::string("copyBufferToImage ") + img->getDebugName() + " " + std::to_string(n) + " layers " +
                    std::to_string(r[0].imageSubresource.layerCount) + (sealed ? " sealed" : ""));
  }
  void uploadBuffer(Buffer *, Buffer *dst, VkDeviceSize, VkDeviceSize, VkDeviceSize size) override
  {
    calls.push_back(std::string("uploadBuffer ") + dst->getDebugName() + " " + std::to_string(size));
  }
  // Constant, as no frames advance in these tests.
  uint32_t currentFrameIndex() const override { return 0; }
  void copyImageToHostCopyBuffer(Image *, Buffer *, uint32_t, const VkBufferImageCopy *) override {}
  void copyHostCopyToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *) override {}
};

struct LavapipeDeviceServices : vk_test::LavapipeDevice
{
  // Binds a reference to the base fixture's device. Base members are built before ctx and
  // destroyed after it, so the reference stays valid.
  RecordingContext ctx{dev};
  void SetUp() override
  {
    // Set before the base SetUp runs, so that the double is already in place while the device is
    // brought up.
    contextServices = &ctx;
    LavapipeDevice::SetUp();
  }
};

// Packs a sampler key: the bias's raw float bits in 0 to 31, the linear flag in bits 32 and 33, k
// from bit 43, and 3 in bits 46 and 47. k must stay below 8, or it would run into bit 46. A bias
// of 0.5 gives 0x3F000000 in the low half. The casts to 64 bits come before the shifts, which
// would otherwise overflow.
SamplerState sampler_state(float bias, uint32_t k, bool linear = true)
{
  uint32_t bits;
  memcpy(&bits, &bias, sizeof(bits));
  return bits | ((uint64_t)linear << 32) | ((uint64_t)linear << 33) | ((uint64_t)k << 43) | (3ull << 46);
}
} // namespace

TEST_F(LavapipeDeviceServices, SamplersAreCachedByState)
{
  SamplerInfo *a = dev.getSampler(sampler_state(0.f, 0));
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->sampler[0], VK_NULL_HANDLE);
  EXPECT_NE(a->sampler[1], VK_NULL_HANDLE);
  EXPECT_EQ(dev.getSampler(sampler_state(0.f, 0)), a);
  EXPECT_NE(dev.getSampler(sampler_state(0.5f, 0)), a);
  // Anisotropy 128 and a bias far past the device limits are clamped; the layer checks the create infos.
  EXPECT_NE(dev.getSampler(sampler_state(1000.f, 7)), nullptr);
  EXPECT_NE(dev.getSampler(sampler_state(-1000.f, 4, false)), nullptr);
  // Five requests with four different states leave four entries; the repeated one returned the
  // same pointer.
  EXPECT_EQ(dev.samplers.size(), 4u);
}

TEST_F(LavapipeDeviceServices, BufferSizesFollowTheMinimalAlignment)
{
  const uint32_t align = dev.getMinimalBufferAlignment();
  // One byte is rounded up to a whole alignment step for each of the three discard blocks, so with
  // an alignment of 64 the block is 64 bytes and the buffer 192.
  Buffer *b = dev.createBuffer(1, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 3, false, false);
  EXPECT_EQ(b->desc.blockSize, align);
  EXPECT_EQ(b->getTotalSize(), 3u * align);
  EXPECT_EQ(b->getMemory().requestedSize, 3u * align);
  ctx.destroyBuffer(b);

  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  CheckCapture::clear();
  // A discard count of 0 fails a check, but the buffer is still created, with the count raised to
  // 1.
  b = dev.createBuffer(16, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 0, false, false);
  hooks.restore();
  EXPECT_TRUE(CheckCapture::hasAssert("discard_count > 0"));
  EXPECT_EQ(b->desc.discardCount, 1u);
  ctx.destroyBuffer(b);
}

TEST_F(LavapipeDeviceServices, BufferViewsPerDiscardBlock)
{
  FormatStore row5;
  row5.setIndex(5);
  Buffer *b = dev.createBuffer(4096, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 3, false, false);
  dev.addBufferView(b, row5);
  // One view per discard block, each covering its own part of the buffer.
  ASSERT_EQ(b->views.size(), 3u);
  for (VkBufferView v : b->views)
    EXPECT_NE(v, VK_NULL_HANDLE);
  ctx.destroyBuffer(b);

  // A size that is not a whole number of elements is a failed check.
  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  CheckCapture::clear();
  const uint32_t align = dev.getMinimalBufferAlignment();
  Buffer *odd = dev.createBuffer(align * 3 / 2 + 8, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
  // The block size is rounded up to the alignment, so whether a remainder is left depends on the
  // device. An alignment of 8 asks for 20 bytes and gets 24, which leaves 8 over; an alignment of
  // 64 asks for 104 and gets 128, a whole number of elements.
  if (odd->desc.blockSize % 16)
  {
    dev.addBufferView(odd, row5);
    EXPECT_TRUE(CheckCapture::hasAssert("(buffer->dataSize() % format.getBytesPerPixelBlock()) == 0"));
  }
  hooks.restore();
  ctx.destroyBuffer(odd);
}

TEST_F(LavapipeDeviceServices, SurveySlotsAndPools)
{
  // Survey ids run on across pools of 64, one bit per slot in a 64-bit mask, so id 64 is the first
  // slot of the second pool.
  for (uint32_t i = 0; i < 64; ++i)
    ASSERT_EQ(dev.createSurvey(), i);
  EXPECT_EQ(dev.surveyPools.size(), 1u);
  EXPECT_EQ(dev.createSurvey(), 64u);
  EXPECT_EQ(dev.surveyPools.size(), 2u);
  EXPECT_STREQ(dev.surveyPools[1].resultBuffer->getDebugName(), "survey query pool");
  // The issued bit is set by hand to see that it does not survive reuse. The freed slot 5 is
  // handed out again before new ones, and a stale bit would make the new survey look as if it had
  // already been begun.
  dev.surveyPools[0].issued |= 1ull << 5;
  dev.deleteSurvey(5);
  EXPECT_EQ(dev.createSurvey(), 5u);
  EXPECT_FALSE(dev.surveyPools[0].issued & (1ull << 5));
  // Never begun, or begun but not yet submitted: visible, without waiting on the GPU.
  EXPECT_TRUE(dev.getSurveyResult(7));
  dev.surveyPools[0].issued |= 1ull << 7;
  EXPECT_TRUE(dev.getSurveyResult(7));
  // An id far outside the two pools also counts as visible: an unknown result must not hide
  // anything.
  EXPECT_TRUE(dev.getSurveyResult(~0u));
}

TEST_F(LavapipeDeviceServices, TimestampPoolsOf64)
{
  std::vector<TimestampQueryRef> refs;
  for (int i = 0; i < 65; ++i)
    refs.push_back(dev.createTimestampQuery());
  EXPECT_EQ(dev.timestampPools.size(), 2u);
  EXPECT_EQ(refs[63].pool, refs[0].pool);
  EXPECT_EQ(refs[63].index, 63u);
  EXPECT_NE(refs[64].pool, refs[0].pool);
  // Unlike a survey id, a timestamp reference holds its pool and an index within that pool, so the
  // 65th query starts again at 0.
  EXPECT_EQ(refs[64].index, 0u);
}

// The buffer grows in steps and never appears for a request of 0. A request of 1 gives 1024 bytes,
// 1000 still fits, and 1025 replaces the buffer with one of 2048.
TEST_F(LavapipeDeviceServices, ScratchBufferGrowsToTheRequest)
{
  dev.ensureRoomForRaytraceBuildScratchBuffer(0);
  EXPECT_EQ(dev.raytraceScratchBuffer, nullptr);
  dev.ensureRoomForRaytraceBuildScratchBuffer(1);
  ASSERT_NE(dev.raytraceScratchBuffer, nullptr);
  EXPECT_EQ(dev.raytraceScratchBuffer->desc.blockSize, 1024u);
  EXPECT_TRUE(dev.raytraceScratchBuffer->desc.forceDedicated);
  EXPECT_STREQ(dev.raytraceScratchBuffer->getDebugName(), "RT scratch buffer");
  Buffer *first = dev.raytraceScratchBuffer;
  dev.ensureRoomForRaytraceBuildScratchBuffer(1000);
  EXPECT_EQ(dev.raytraceScratchBuffer, first);
  dev.ensureRoomForRaytraceBuildScratchBuffer(1025);
  EXPECT_EQ(dev.raytraceScratchBuffer->desc.blockSize, 2048u);
  // The outgrown buffer goes through the context, which decides when it can be destroyed, and not
  // straight back to the pool.
  EXPECT_EQ(ctx.calls, (std::vector<std::string>{"destroyBuffer 1024"}));
}

TEST_F(LavapipeDeviceServices, DummyResourcesAndTheirTable)
{
  dev.setupDummyResources();
  ASSERT_NE(dev.dummyBuffer, nullptr);
  // The size is 131072 bytes, which is 128 KiB, whatever the debug name suggests.
  EXPECT_EQ(dev.dummyBuffer->desc.blockSize, 131072u);
  ASSERT_EQ(dev.dummyBuffer->views.size(), 1u);
  EXPECT_STREQ(dev.dummyBuffer->getDebugName(), "dummyBuffer-1Mibyte");
  EXPECT_STREQ(dev.dummy2D->getDebugName(), "dummy2D-1x1-with-12-array-slices-and-cube-flag");
  EXPECT_EQ(dev.dummy2D->getFormat().index, 0u);
  // The order matters: the buffer destroyed last is the upload source, which the two image copies
  // and the buffer upload before it still have to read. One region fills all 12 layers of the 2D
  // image at once.
  EXPECT_EQ(ctx.calls,
    (std::vector<std::string>{"copyBufferToImage dummy2D-1x1-with-12-array-slices-and-cube-flag 1 layers 12 sealed",
      "copyBufferToImage dummy3D-1x1x1 1 layers 1 sealed", "uploadBuffer dummyBuffer-1Mibyte 131072",
      "destroyBuffer 131072"}));
  const DummyDescriptor *t = dev.dummyDescriptorTable;
  EXPECT_EQ(t[0].buffer.buffer, dev.dummyBuffer->getHandle());
  EXPECT_EQ(t[19].buffer.range, 131072u);
  EXPECT_EQ(t[11].texelBuffer, dev.dummyBuffer->views[0]);
  for (int i : {1, 2, 3, 4, 5, 6, 7, 8})
  {
    EXPECT_NE(t[i].image.imageView, VK_NULL_HANDLE) << i;
    EXPECT_EQ(t[i].image.imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) << i;
  }
  EXPECT_EQ(t[2].image.sampler, dev.dummySampler->sampler[1]);
  // These entries are in the general layout, which storage access needs, where the sampled ones
  // above use the read-only layout.
  for (int i : {13, 14, 15, 16})
    EXPECT_EQ(t[i].image.imageLayout, VK_IMAGE_LAYOUT_GENERAL) << i;
  // Views are made once per state.
  ImageViewState s;
  s.setFormat(dev.dummy2D->getFormat());
  s.setMipCount(1);
  s.setArrayCount(1);
  // An equal state returns the handle the table already holds, not a second view.
  EXPECT_EQ(dev.getImageView(dev.dummy2D, s), t[1].image.imageView);
}

TEST_F(LavapipeDeviceServices, AlphaAndDepthViews)
{
  struct Row
  {
    uint32_t row;
    VkImageUsageFlags usage;
  } rows[] = {{17, VK_IMAGE_USAGE_SAMPLED_BIT}, {18, VK_IMAGE_USAGE_SAMPLED_BIT},
    {37, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT}};
  for (const Row &r : rows)
  {
    ImageInfo ii;
    ii.width = ii.height = 8;
    ii.usage = r.usage;
    ii.format.setIndex(r.row);
    Image *img = dev.createImage(ii);
    ASSERT_NE(img->getBaseHandle(), 0u) << r.row;
    ImageViewState s;
    s.setFormat(img->getFormat());
    s.setMipCount(1);
    s.setArrayCount(1);
    EXPECT_NE(dev.getImageView(img, s), VK_NULL_HANDLE) << r.row;
    if (r.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)
    {
      // The render target flag is part of the view's state, so the depth image ends up with two
      // views for the same format, mip and layer, and the others with one.
      s.setRenderTarget(true);
      EXPECT_NE(dev.getImageView(img, s), VK_NULL_HANDLE) << r.row;
    }
    EXPECT_EQ(img->views.size(), (r.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) ? 2u : 1u);
    ctx.destroyImage(img);
  }
}

TEST_F(LavapipeDeviceServices, OutOfMemoryNamesHeapSizeAndBudget)
{
  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  CheckCapture::clear();
  const VkDeviceSize heap = dev.memory->heaps[0].size;
  // More than the heap can hold, by 1 MiB, but capped because the size parameter has 32 bits: a
  // heap of 2 GiB asks for 2 GiB + 1 MiB, one of 8 GiB for 0xFFF00000 bytes.
  Buffer *b = dev.createBuffer((uint32_t)std::min<VkDeviceSize>(heap + (1u << 20), 0xFFF00000u),
    DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
  hooks.restore();
  EXPECT_TRUE(CheckCapture::fatalContains("vulkan: Out of memory. Try lowering graphics settings"));
  bool named = false;
  // Heap and budget must be named in the same log line, not in two separate ones.
  for (auto &l : CheckCapture::logs)
    named = named || (l.second.find("vulkan: out of memory in heap 0") != std::string::npos &&
                       l.second.find("budget") != std::string::npos);
  EXPECT_TRUE(named);
  // Failure still returns a buffer object, just without memory behind it. Callers have to ask
  // isResident, and the object still has to be destroyed to give its pool slot back.
  EXPECT_FALSE(b->isResident());
  ctx.destroyBuffer(b);
}

TEST_F(LavapipeDeviceServices, WrappedImageKeepsStorageOnlyWhenAsked)
{
  for (uint32_t uav : {0u, 2u})
  {
    // The format row sits in the top byte, the unordered access request in the low bits.
    const uint32_t flags = (48u << 24) | uav; // RGBA8, with an sRGB twin
    VkImageCreateInfo ici = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_R8G8B8A8_UNORM;
    ici.extent = {16, 16, 1};
    ici.mipLevels = ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    // 0x7 is transfer source, transfer destination and sampled; storage adds 8, so the two rounds
    // use 0x7 and 0xF. The wrapper has to report the same usage as the real image.
    ici.usage = 0x7 | (uav ? VK_IMAGE_USAGE_STORAGE_BIT : 0);
    VkImage external = VK_NULL_HANDLE;
    ASSERT_EQ(dev.device.vkCreateImage(dev.device.device, &ici, nullptr, &external), VK_SUCCESS);
    VkMemoryRequirements req;
    dev.device.vkGetImageMemoryRequirements(dev.device.device, external, &req);
    DeviceMemory mem = dev.memory->allocate(DeviceMemoryClassAllocationInfo{req.size, req.memoryTypeBits,
      DeviceMemoryClass::DEVICE_RESIDENT_IMAGE});
    ASSERT_TRUE(mem);
    // Memory must be bound before a view of the image can be created, and that happens below.
    ASSERT_EQ(dev.device.vkBindImageMemory(dev.device.device, external, mem.memory, 0), VK_SUCCESS);

    Image *img = dev.wrapVKImage(external, 16, 16, 16, "external", flags);
    EXPECT_FALSE(img->isManaged());
    EXPECT_TRUE(img->isResident());
    EXPECT_EQ(img->getHandle(), external);
    EXPECT_EQ(img->getDesc().createInfo.usage, ici.usage);
    EXPECT_EQ(img->getDesc().initialState, (uint32_t)IMAGE_STATE_SHADER_READ);
    ImageViewState s;
    s.setFormat(img->getFormat());
    s.setMipCount(1);
    s.setArrayCount(1);
    EXPECT_NE(dev.getImageView(img, s), VK_NULL_HANDLE);
    // Frees the wrapper and its views but not the VkImage, which the wrapper does not manage. The
    // test then destroys the image itself, and releases the memory after it.
    ctx.destroyImage(img);
    dev.device.vkDestroyImage(dev.device.device, external, nullptr);
    dev.memory->free(mem);
  }
}
