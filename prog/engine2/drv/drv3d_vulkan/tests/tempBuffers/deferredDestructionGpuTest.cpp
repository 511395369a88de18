// Deferred destruction on the software driver in the driver's window, with validation, in the three
// execution modes: released objects die only after the fence of the frame that used them, discard rings
// rotate once a fence has told that their blocks are done, host copies recorded at a frame start reach
// the next work, and a long run of creates, releases, discards and temporary copies stays flat.
#include "execution/contextFrames.h"

#include <thread>
#include <null_frag_shader.h>

using namespace drv3d_vulkan;
using namespace vk_present_test;
using exec_test::call_log;
using Lines = std::vector<std::string>;

namespace
{
using namespace exec_test;

// Destroy calls and image-to-buffer copies, written into the shared call log with the object's handle.
struct DestroyLog
{
  static inline PFN_vkDestroyBuffer destroyBuffer = nullptr;
  static inline PFN_vkDestroyImage destroyImage = nullptr;
  static inline PFN_vkDestroyShaderModule destroyModule = nullptr;
  static inline PFN_vkCmdCopyImageToBuffer copyImageToBuffer = nullptr;

  static void add(const std::string &l)
  {
    exec_test::CallLog::Lock g(call_log.m);
    call_log.add(l);
  }
  static VKAPI_ATTR void VKAPI_CALL onDestroyBuffer(VkDevice d, VkBuffer b, const VkAllocationCallbacks *a)
  {
    add("vkDestroyBuffer " + hex((uint64_t)b));
    destroyBuffer(d, b, a);
  }
  static VKAPI_ATTR void VKAPI_CALL onDestroyImage(VkDevice d, VkImage i, const VkAllocationCallbacks *a)
  {
    add("vkDestroyImage " + hex((uint64_t)i));
    destroyImage(d, i, a);
  }
  static VKAPI_ATTR void VKAPI_CALL onDestroyModule(VkDevice d, VkShaderModule m, const VkAllocationCallbacks *a)
  {
    add("vkDestroyShaderModule " + hex((uint64_t)m));
    destroyModule(d, m, a);
  }
  static VKAPI_ATTR void VKAPI_CALL onCopyImageToBuffer(VkCommandBuffer c, VkImage i, VkImageLayout l, VkBuffer b, uint32_t n,
    const VkBufferImageCopy *r)
  {
    add("vkCmdCopyImageToBuffer " + hex((uint64_t)i));
    copyImageToBuffer(c, i, l, b, n, r);
  }
  static void install(VulkanDevice &vk)
  {
    destroyBuffer = vk.vkDestroyBuffer;
    destroyImage = vk.vkDestroyImage;
    destroyModule = vk.vkDestroyShaderModule;
    copyImageToBuffer = vk.vkCmdCopyImageToBuffer;
    vk.vkDestroyBuffer = &onDestroyBuffer;
    vk.vkDestroyImage = &onDestroyImage;
    vk.vkDestroyShaderModule = &onDestroyModule;
    vk.vkCmdCopyImageToBuffer = &onCopyImageToBuffer;
  }
  static void remove(VulkanDevice &vk)
  {
    vk.vkDestroyBuffer = destroyBuffer;
    vk.vkDestroyImage = destroyImage;
    vk.vkDestroyShaderModule = destroyModule;
    vk.vkCmdCopyImageToBuffer = copyImageToBuffer;
  }
};

Image *small_image(Device &dev, VkImageUsageFlags usage)
{
  ImageInfo ii;
  ii.width = ii.height = 8;
  ii.usage = usage;
  ii.format.setIndex(0);
  return dev.createImage(ii);
}

struct DeferredDestruction : ::testing::TestWithParam<uint32_t>
{
  ContextFrames f;

  void SetUp() override
  {
    VESTA_REQUIRE_VULKAN();
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display (run under xvfb-run)";
    ASSERT_TRUE(f.start(GetParam(), true));
    DestroyLog::install(f.env.dev.device);
  }
  void TearDown() override
  {
    if (f.ctx)
    {
      f.stop();
      DestroyLog::remove(f.env.dev.device);
      f.env.oracle.expectClean();
    }
  }
  std::string slotFence(uint32_t counter)
  {
    return call_log.nameOf("F", f.ctx->getExecutionRecords()->shared.frames[counter & 1].frameDone->fence);
  }
};

TEST_P(DeferredDestruction, ObjectsDieOnlyAfterTheFenceOfTheirFrame)
{
  Device &dev = f.env.dev;
  enum Kind
  {
    BUFFER,
    IMAGE,
    MODULE
  };
  for (Kind kind : {BUFFER, IMAGE, MODULE})
    for (bool endsInPresent : {false, true})
    {
      SCOPED_TRACE(testing::Message() << "kind " << kind << (endsInPresent ? ", released in a work ending in a present" : ""));
      // Both sides in step: the execution side's frame counter is the present counter.
      f.ctx->wait();
      const uint32_t k = f.ctx->getPresentCounter();
      std::string destroyLine;
      if (kind == BUFFER)
      {
        Buffer *b = dev.createBuffer(256, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
        destroyLine = "vkDestroyBuffer " + hex((uint64_t)b->getHandle());
        f.ctx->destroyBuffer(b);
      }
      else if (kind == IMAGE)
      {
        Image *img = small_image(dev, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
        destroyLine = "vkDestroyImage " + hex((uint64_t)img->getHandle());
        f.ctx->destroyImage(img);
      }
      else
      {
        // Registered the way the shader program database does it; the executing side creates the module.
        auto blob = std::make_unique<ShaderModuleBlob>();
        blob->blob.append((intptr_t)(sizeof(null_frag_shader) / sizeof(uint32_t)), null_frag_shader);
        f.ctx->addShaderModule(100 + k, std::move(blob));
        f.ctx->wait();
        const ShaderModule *m = f.ctx->getExecutionRecords()->shared.shaderModules.find(100 + k);
        ASSERT_NE(m, nullptr);
        destroyLine = "vkDestroyShaderModule " + hex((uint64_t)m->module);
        f.ctx->removeShaderModule(100 + k);
      }
      if (!endsInPresent)
        f.ctx->flushFromFront();
      call_log.take();

      // Released in frame k the object waits for slot k's fence at the second present; released with
      // the present that ends frame k it belongs to frame k + 1 and waits for the third.
      const uint32_t expectedPresent = endsInPresent ? 3 : 2;
      const std::string fence = slotFence(k + expectedPresent);
      uint32_t destroyedAt = 0;
      for (uint32_t p = 1; p <= 4 && !destroyedAt; ++p)
      {
        f.clearFrame(0x204060);
        f.ctx->wait();
        const Lines lines = call_log.take();
        const auto at = std::find(lines.begin(), lines.end(), destroyLine);
        if (at == lines.end())
          continue;
        destroyedAt = p;
        const bool fenceSeen = std::any_of(lines.begin(), at, [&](const std::string &l) {
          return l == "vkGetFenceStatus " + fence || l == "vkWaitForFences " + fence;
        });
        EXPECT_TRUE(fenceSeen) << "no check of " << fence << " before " << destroyLine;
      }
      EXPECT_EQ(destroyedAt, expectedPresent);
    }
}

TEST_P(DeferredDestruction, DiscardsBeforeTheFirstPresentRotateOnceAFenceToldTheBlocksAreDone)
{
  Device &dev = f.env.dev;
  const DeviceMemoryClass cls = DeviceMemoryClass::DEVICE_RESIDENT_BUFFER;
  Buffer *b = dev.createBuffer(256, cls, 2, false, false);
  ASSERT_EQ(f.ctx->getPresentCounter(), 0u);
  for (int i = 0; i < 20; ++i)
  {
    ASSERT_EQ(f.ctx->discardBuffer(b, cls, FormatStore()), b) << "discard " << i;
    f.ctx->wait();
  }
  EXPECT_EQ(b->getDesc().discardCount, 2u);
  // Without a wait the block just left may still be read: only then does the ring grow.
  ASSERT_EQ(f.ctx->discardBuffer(b, cls, FormatStore()), b);
  Buffer *grown = f.ctx->discardBuffer(b, cls, FormatStore());
  ASSERT_NE(grown, b);
  EXPECT_EQ(grown->getDesc().discardCount, 5u);
  EXPECT_EQ(f.ctx->getPresentCounter(), 0u);

  // With frames, one discard a frame grows a two-block ring once at most: the blocks come round by the
  // present counter or by the slots' fences, whichever tells first.
  Buffer *ring = dev.createBuffer(256, cls, 2, false, false);
  for (int i = 0; i < 12; ++i)
  {
    ring = f.ctx->discardBuffer(ring, cls, FormatStore());
    f.clearFrame(0x102030);
  }
  EXPECT_LE(ring->getDesc().discardCount, 5u);
  f.ctx->destroyBuffer(grown);
  f.ctx->destroyBuffer(ring);
}

// A frame start that records a host copy (as an eviction does) while the front guard is held in the
// immediate and deferred modes, and from the worker in the threaded one.
struct HostCopyAtFrameStart final : PipelineManagerServices
{
  DeviceContext *ctx = nullptr;
  Image *img = nullptr;
  Buffer *copy = nullptr;
  std::atomic<int> pending{0};
  void processRemovals(Device &) override
  {
    if (pending.exchange(0) == 0)
      return;
    VkBufferImageCopy r = {};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {8, 8, 1};
    ctx->copyImageToHostCopyBuffer(img, copy, 1, &r);
  }
  void dropDescriptorSetsReferring(DescriptorHandleKind, uint64_t, uint32_t) override {}
  void resetDescriptorSetCaches() override {}
};

TEST_P(DeferredDestruction, HostCopiesRecordedAtAFrameStartReachTheNextWork)
{
  Device &dev = f.env.dev;
  HostCopyAtFrameStart pm;
  pm.ctx = f.ctx.get();
  pm.img = small_image(dev, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  pm.copy = dev.createBuffer(8 * 8 * 4, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_WRITE_BUFFER, 1, false, false);
  f.ctx->setPipelineManager(&pm);
  // Contents of its own, so the copy reads a defined layout.
  f.ctx->recordCommand(CmdClearColorTexture{pm.img, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, colour_of(0x102030)});
  f.ctx->wait();
  call_log.take();
  pm.pending = 1;
  f.clearFrame(0x405060);
  f.ctx->wait();
  f.clearFrame(0x405060);
  f.ctx->wait();
  EXPECT_EQ(pm.pending.load(), 0);
  const Lines copies = call_log.takeWith({"vkCmdCopyImageToBuffer"});
  EXPECT_EQ(copies, (Lines{"vkCmdCopyImageToBuffer " + hex((uint64_t)pm.img->getHandle())}));
  f.ctx->destroyImage(pm.img);
  f.ctx->destroyBuffer(pm.copy);
  f.ctx->wait();
  f.clearFrame(0);
  f.clearFrame(0);
  f.clearFrame(0);
  f.ctx->wait();
  f.ctx->setPipelineManager(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, DeferredDestruction,
  ::testing::Values(DeviceContext::EXECUTION_MODE_IMMEDIATE, DeviceContext::EXECUTION_MODE_DEFERRED,
    DeviceContext::EXECUTION_MODE_THREADED),
  [](const ::testing::TestParamInfo<uint32_t> &p) {
    return std::string(p.param == 0 ? "Immediate" : p.param == 1 ? "Deferred" : "Threaded");
  });

// Buffers and images released from two threads while the worker replays frames all die, once each.
TEST(DeferredDestructionThreads, ReleasesFromTwoThreadsAllReachTheSlots)
{
  VESTA_REQUIRE_VULKAN();
  if (!getenv("DISPLAY"))
    GTEST_SKIP() << "no X display (run under xvfb-run)";
  ContextFrames f;
  ASSERT_TRUE(f.start(DeviceContext::EXECUTION_MODE_THREADED, false));
  Device &dev = f.env.dev;
  auto live = [&] {
    WinAutoLock lock(dev.resourceLock);
    return std::make_pair(dev.resPool<Buffer>().liveCount(), dev.resPool<Image>().liveCount());
  };
  const auto before = live();
  std::atomic<bool> go{false};
  auto releaser = [&](int seed) {
    while (!go.load())
      std::this_thread::yield();
    for (int i = 0; i < 100; ++i)
    {
      Buffer *b = dev.createBuffer(128 + 64 * ((i + seed) % 4), DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
      Image *img = small_image(dev, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
      f.ctx->destroyBuffer(b);
      f.ctx->destroyImage(img);
    }
  };
  std::thread a(releaser, 0), b(releaser, 1);
  go = true;
  for (int frame = 0; frame < 30; ++frame)
    f.clearFrame(0x300000 + frame);
  a.join();
  b.join();
  for (int frame = 0; frame < 3; ++frame)
    f.clearFrame(0);
  f.ctx->wait();
  EXPECT_EQ(live(), before);
  f.stop();
  f.env.oracle.expectClean();
}

// A thousand frames of creates, releases, discards and temporary copies keep the live buffers, images and
// memory allocations where the first frames left them.
TEST(DeferredDestructionSoak, AThousandFramesKeepTheCountsFlat)
{
  VESTA_REQUIRE_VULKAN();
  if (!getenv("DISPLAY"))
    GTEST_SKIP() << "no X display (run under xvfb-run)";
  ContextFrames f;
  ASSERT_TRUE(f.start(DeviceContext::EXECUTION_MODE_THREADED, false));
  Device &dev = f.env.dev;
  DeviceContext &ctx = *f.ctx;
  ctx.initTempBuffersConfiguration();
  const DeviceMemoryClass cls = DeviceMemoryClass::DEVICE_RESIDENT_BUFFER;
  Buffer *ring = dev.createBuffer(1024, cls, 2, false, false);
  struct Counts
  {
    uint32_t buffers, images, allocations;
    bool operator==(const Counts &o) const = default;
  };
  auto counts = [&] {
    WinAutoLock lock(dev.resourceLock);
    return Counts{dev.resPool<Buffer>().liveCount(), dev.resPool<Image>().liveCount(),
      dev.memory->allocationCount - dev.memory->freeCount};
  };
  std::vector<uint8_t> bytes(3000, 0x33);
  Counts settled = {};
  for (uint32_t frame = 0; frame < 1000; ++frame)
  {
    Buffer *b = dev.createBuffer(512, cls, 1, false, false);
    Image *img = small_image(dev, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    for (uint32_t t : {TempBufferManager::TYPE_CONST, TempBufferManager::TYPE_VERTEX, TempBufferManager::TYPE_USER_BUFFER_STAGING})
    {
      TempBufferHolder h;
      ASSERT_TRUE(ctx.copyToTempBuffer(t, 100 + frame % 3000, bytes.data(), h));
      h.release();
    }
    ring = ctx.discardBuffer(ring, cls, FormatStore());
    ring = ctx.discardBuffer(ring, cls, FormatStore());
    ctx.destroyBuffer(b);
    ctx.destroyImage(img);
    f.clearFrame(frame & 0xFFFFFF);
    ctx.wait();
    if (frame == 20)
      settled = counts();
    else if (frame > 20)
    {
      const Counts now = counts();
      ASSERT_TRUE(now == settled) << "frame " << frame << ": buffers " << now.buffers << " (" << settled.buffers << "), images "
                                  << now.images << " (" << settled.images << "), allocations " << now.allocations << " ("
                                  << settled.allocations << ")";
    }
  }
  ctx.destroyBuffer(ring);
  f.stop();
  f.env.oracle.expectClean();
}
} // namespace
