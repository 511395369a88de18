// Whole frames through the device context on the software driver, in the driver's window, with the
// validation and synchronisation layers: clears recorded, submitted with the swapchain semaphores and the
// frame fence, presented and read back from the window; the same in all three execution modes.
#include "callLog.h"
#include "device_context/execution_context.h"
#include "present/presentTestEnv.h"
#include <kernel/vestaTime.h>
#include <unistd.h>
#include <vestaTest/checkCapture.h>

using namespace drv3d_vulkan;
using namespace vk_present_test;
using exec_test::call_log;

namespace
{
constexpr int W = 96, H = 64;

uint64_t mode_flags(uint32_t mode)
{
  if (mode == DeviceContext::EXECUTION_MODE_THREADED)
    return 1ull << Device::Config::EXECUTE_THREADED;
  if (mode == DeviceContext::EXECUTION_MODE_DEFERRED)
    return 1ull << Device::Config::EXECUTE_DEFERRED;
  return 0;
}

// Exact in 8 bits: k / 255.
VkClearColorValue colour_of(uint32_t rgb)
{
  return {{((rgb >> 16) & 0xFF) / 255.f, ((rgb >> 8) & 0xFF) / 255.f, (rgb & 0xFF) / 255.f, 1.f}};
}

// A device, its window and a device context whose frame slots run the frames.
struct ContextFrames
{
  PresentEnv env;
  std::unique_ptr<DeviceContext> ctx;
  Image *target = nullptr;

  bool start(uint32_t mode, bool log_calls)
  {
    if (!env.up(W, H))
      return false;
    // Test programs run side by side on one X server, each window made at the origin: a window of its
    // own place keeps the pixels read back this program's.
    const int place = getpid() % 100;
    XMoveWindow(x11.rootDisplay, x11.window, 200 + (place % 10) * 100, 200 + (place / 10) * 80);
    XSync(x11.rootDisplay, False);
    if (log_calls)
      exec_test::install_call_log(env.dev.device);
    call_log.recording = false;
    env.dev.configFlags = mode_flags(mode);
    // sRGB mode keeps the offscreen buffer as the frame's colour target, so the front end can name it.
    SwapchainMode m = env.windowMode();
    m.enableSrgb = 1;
    if (!env.dev.swapchain.init(m))
      return false;
    ctx = std::make_unique<DeviceContext>(env.dev);
    ctx->initExecutionMode(env.dev.configFlags);
    ctx->initFrameStates();
    ctx->makeReadyForFrame();
    target = env.dev.swapchain.offscreenBuffer;
    call_log.recording = true;
    return target != nullptr;
  }

  void clearFrame(uint32_t rgb)
  {
    ctx->recordCommand(CmdClearColorTexture{target, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, colour_of(rgb)});
    ctx->present();
  }

  void stop()
  {
    if (ctx)
    {
      ctx->wait();
      call_log.recording = false;
      // Release the swapchain on the executing side, as the device's shutdown does.
      SwapchainMode none = env.dev.swapchain.activeMode;
      none.surface = VK_NULL_HANDLE;
      if (env.dev.swapchain.activeMode.surface == env.surface)
        env.surface = VK_NULL_HANDLE;
      ctx->changeSwapchainMode(none);
      ctx->shutdownSwapchain();
      ctx->wait();
      ctx->shutdownWorker();
      ctx->shutdownFrameStates();
      ctx.reset();
      env.dev.fenceManager.shutdown(env.dev.device);
      env.dev.shutdownDeviceServices();
    }
    if (exec_test::real_table.vkQueueSubmit)
      exec_test::remove_call_log(env.dev.device);
    env.down();
  }
};

struct ExecutionFrames : ::testing::TestWithParam<uint32_t>
{
  void SetUp() override
  {
    VESTA_REQUIRE_VULKAN();
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display (run under xvfb-run)";
  }
};

TEST_P(ExecutionFrames, ClearedFramesReachTheWindowInTheirColours)
{
  ContextFrames f;
  ASSERT_TRUE(f.start(GetParam(), false));
  for (uint32_t i = 0; i < 24; ++i)
  {
    const uint32_t rgb = ((i * 40) & 0xFF) << 16 | ((255 - i * 9) & 0xFF) << 8 | ((i * 77) & 0xFF);
    f.clearFrame(rgb);
    f.ctx->wait();
    EXPECT_EQ(window_pixel(W / 2, H / 2, rgb), rgb) << "frame " << i;
  }
  EXPECT_EQ(f.ctx->getPresentCounter(), 24u);
  f.stop();
  f.env.oracle.expectClean();
}

TEST_P(ExecutionFrames, EventQueriesCompleteThroughWaitsAndFrameEnds)
{
  ContextFrames f;
  ASSERT_TRUE(f.start(GetParam(), false));
  AsyncCompletionState inFrame, earlier, byFrames;

  // Recorded in the frame still being recorded: a full wait completes it.
  f.ctx->addSyncEvent(inFrame);
  EXPECT_EQ(inFrame.state.load(), ASYNC_COMPLETION_PENDING);
  f.ctx->waitFor(inFrame);
  EXPECT_EQ(inFrame.state.load(), ASYNC_COMPLETION_COMPLETED);

  // Recorded in an earlier frame: the check command completes it on the executing side.
  f.ctx->addSyncEvent(earlier);
  f.clearFrame(0x102030);
  f.ctx->waitFor(earlier);
  EXPECT_EQ(earlier.state.load(), ASYNC_COMPLETION_COMPLETED);

  // Without any wait, the frame slot completes it when it comes round again.
  f.ctx->addSyncEvent(byFrames);
  for (int i = 0; i < 3; ++i)
    f.clearFrame(0x405060);
  for (int spin = 0; spin < 100000 && byFrames.state.load() != ASYNC_COMPLETION_COMPLETED; ++spin)
    sleep_msec(0);
  EXPECT_EQ(byFrames.state.load(), ASYNC_COMPLETION_COMPLETED);
  f.stop();
  f.env.oracle.expectClean();
}

TEST_P(ExecutionFrames, DebugRegionsMessagesAndTimestampsRecordCleanly)
{
  ContextFrames f;
  ASSERT_TRUE(f.start(GetParam(), false));
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  hooks.install();
  TimestampQuery q;
  f.ctx->pushEvent("outer");
  f.ctx->insertTimestampQuery(&q);
  f.ctx->writeDebugMessage("frame note, not zero-terminated here", 10, 1);
  f.clearFrame(0x00FF00);
  f.ctx->popEvent();
  f.ctx->placeAftermathMarker("marker");
  f.ctx->wait();
  f.clearFrame(0x0000FF);
  f.clearFrame(0x0000FF);
  f.ctx->wait();
  hooks.restore();
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_WARN, "frame note"), 1);
  EXPECT_EQ(q.state, 0u);
  ASSERT_NE(q.ref.pool, nullptr);
  // Read back by the frame slot once its fence signalled: the GPU clock is never 0 after start-up.
  EXPECT_NE(__atomic_load_n(&q.ref.pool->values[q.ref.index], __ATOMIC_SEQ_CST), 0u);
  EXPECT_EQ(window_pixel(1, 1, 0x0000FF), 0x0000FFu);
  f.stop();
  f.env.oracle.expectClean();
}

TEST_P(ExecutionFrames, ScreenCaptureCopiesTheFramesColourIntoABuffer)
{
  ContextFrames f;
  ASSERT_TRUE(f.start(GetParam(), false));
  Buffer *dst = f.env.dev.createBuffer(W * H * 4, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
  ASSERT_NE(dst, nullptr);
  ASSERT_TRUE(dst->hasMappedMemory());
  const uint32_t rgb = 0x3366CC;
  f.ctx->recordCommand(CmdClearColorTexture{f.target, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, colour_of(rgb)});
  f.ctx->recordCommand(CmdCaptureScreen{dst});
  f.ctx->present();
  f.ctx->wait();
  const uint8_t *px = dst->getMappedOffset(dst->getCurrentDiscardOffset() + ((H / 2) * W + W / 2) * 4);
  const bool bgra = f.target->getFormat().asVkFormat() == VK_FORMAT_B8G8R8A8_UNORM;
  const uint32_t got = bgra ? (px[2] << 16 | px[1] << 8 | px[0]) : (px[0] << 16 | px[1] << 8 | px[2]);
  EXPECT_EQ(got, rgb);
  // The image went back to its layout: the frame still reaches the window.
  EXPECT_EQ(window_pixel(W / 2, H / 2, rgb), rgb);
  f.ctx->destroyBuffer(dst);
  f.stop();
  f.env.oracle.expectClean();
}

TEST_P(ExecutionFrames, BufferUploadsRunAheadOfTheWorksCommands)
{
  ContextFrames f;
  ASSERT_TRUE(f.start(GetParam(), false));
  Device &dev = f.env.dev;
  Buffer *src = dev.createBuffer(1024, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
  Buffer *dst = dev.createBuffer(1024, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
  ASSERT_TRUE(src && dst && src->hasMappedMemory() && dst->hasMappedMemory());
  uint8_t *in = src->getMappedOffset(src->getCurrentDiscardOffset());
  for (int i = 0; i < 1024; ++i)
    in[i] = (uint8_t)(i * 7 + 1);
  f.ctx->uploadBuffer(src, dst, 16, 32, 512);
  f.clearFrame(0x101010);
  f.ctx->wait();
  const uint8_t *out = dst->getMappedOffset(dst->getCurrentDiscardOffset());
  EXPECT_EQ(memcmp(out + 32, in + 16, 512), 0);
  f.ctx->destroyBuffer(src);
  f.ctx->destroyBuffer(dst);
  f.stop();
  f.env.oracle.expectClean();
}

TEST_P(ExecutionFrames, SurveyResultsAreReadOnceTheirWorkWasSubmitted)
{
  ContextFrames f;
  ASSERT_TRUE(f.start(GetParam(), false));
  Device &dev = f.env.dev;
  const uint32_t id = dev.createSurvey();
  f.ctx->beginSurvey(id);
  f.ctx->endSurvey(id);
  // Not yet on the GPU: counts as visible rather than waiting for what was never submitted.
  if (GetParam() != DeviceContext::EXECUTION_MODE_IMMEDIATE)
  {
    EXPECT_TRUE(dev.getSurveyResult(id));
  }
  f.clearFrame(0x202020);
  f.ctx->wait();
  // Nothing was drawn between begin and end: no sample passed.
  EXPECT_FALSE(dev.getSurveyResult(id));
  dev.deleteSurvey(id);
  f.stop();
  f.env.oracle.expectClean();
}

// Uploads run in the pre-frame buffer and read-backs after the work's commands: a texture uploaded and
// read back in one work comes back as it went in, on every mip and layer.
TEST_P(ExecutionFrames, ImageUploadsAndReadBacksBracketTheWork)
{
  ContextFrames f;
  ASSERT_TRUE(f.start(GetParam(), false));
  Device &dev = f.env.dev;
  ImageInfo ii;
  ii.width = 16;
  ii.height = 8;
  ii.mips = 2;
  ii.arrays = 2;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  ii.format.setIndex(0);
  Image *img = dev.createImage(ii);
  ASSERT_NE(img, nullptr);
  const uint32_t bytes = img->hostCopySize();
  Buffer *staging = dev.createBuffer(bytes, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
  Buffer *readback = dev.createBuffer(bytes, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
  ASSERT_TRUE(staging && readback && staging->hasMappedMemory() && readback->hasMappedMemory());
  uint8_t *in = staging->getMappedOffset(staging->getCurrentDiscardOffset());
  for (uint32_t i = 0; i < bytes; ++i)
    in[i] = (uint8_t)(i * 13 + 5);
  // Regions relative to each buffer's start, both mips with both layers packed one after another.
  VkBufferImageCopy regions[2] = {};
  const uint32_t bpp = img->getFormat().getBytesPerPixelBlock();
  VkDeviceSize offset = 0;
  for (uint32_t mip = 0; mip < 2; ++mip)
  {
    regions[mip].bufferOffset = offset;
    regions[mip].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, 2};
    regions[mip].imageExtent = {16u >> mip, 8u >> mip, 1};
    offset += (VkDeviceSize)bpp * 2 * (16 >> mip) * (8 >> mip);
  }
  ASSERT_EQ(offset, (VkDeviceSize)bytes);
  f.ctx->copyBufferToImage(staging, img, 2, regions, true);
  f.ctx->copyImageToHostCopyBuffer(img, readback, 2, regions);
  f.clearFrame(0x303030);
  f.ctx->wait();
  EXPECT_EQ(memcmp(readback->getMappedOffset(readback->getCurrentDiscardOffset()), in, bytes), 0);
  // Sealed by the upload: every subresource is left for shader reads.
  for (uint8_t st : img->subresourceStates)
    EXPECT_EQ(st, (uint8_t)IMAGE_STATE_SHADER_READ);
  f.ctx->destroyBuffer(staging);
  f.ctx->destroyBuffer(readback);
  f.ctx->destroyImage(img);
  f.stop();
  f.env.oracle.expectClean();
}

TEST_P(ExecutionFrames, TextureQualityHearsOfEachNewHighOfAllocations)
{
  static int calls;
  static int lastReserve;
  calls = 0;
  auto prev = tql::unload_tex_to_reserve;
  tql::unload_tex_to_reserve = [](int reserve, bool force) {
    ++calls;
    lastReserve = force ? -reserve : reserve;
  };
  ContextFrames f;
  ASSERT_TRUE(f.start(GetParam(), false));
  f.clearFrame(0x111111);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(lastReserve, 4);
  f.clearFrame(0x111111);
  EXPECT_EQ(calls, 1);
  Buffer *more = f.env.dev.createBuffer(4096, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, true, false);
  f.clearFrame(0x111111);
  EXPECT_EQ(calls, 2);
  f.ctx->destroyBuffer(more);
  f.stop();
  tql::unload_tex_to_reserve = prev;
  f.env.oracle.expectClean();
}

INSTANTIATE_TEST_SUITE_P(Modes, ExecutionFrames,
  ::testing::Values(DeviceContext::EXECUTION_MODE_IMMEDIATE, DeviceContext::EXECUTION_MODE_DEFERRED,
    DeviceContext::EXECUTION_MODE_THREADED),
  [](const ::testing::TestParamInfo<uint32_t> &p) {
    return std::string(p.param == 0 ? "Immediate" : p.param == 1 ? "Deferred" : "Threaded");
  });

// The three modes hand the GPU the same calls and the window the same pixels.
TEST(ExecutionModes, GiveIdenticalCallLogsAndPixels)
{
  VESTA_REQUIRE_VULKAN();
  if (!getenv("DISPLAY"))
    GTEST_SKIP() << "no X display (run under xvfb-run)";
  std::vector<std::string> logs[3];
  std::vector<uint32_t> pixels[3];
  const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x123456};
  for (uint32_t mode = 0; mode < 3; ++mode)
  {
    ContextFrames f;
    ASSERT_TRUE(f.start(mode, true));
    for (uint32_t rgb : colours)
    {
      f.clearFrame(rgb);
      f.ctx->wait();
      pixels[mode].push_back(window_pixel(W - 2, H - 2, rgb));
    }
    // Fence waits and the recording thread's fence resets interleave with the executing side by timing;
    // everything the executing side records and submits may not differ.
    logs[mode] = call_log.takeWith({"vkBeginCommandBuffer", "vkEndCommandBuffer", "vkQueueSubmit", "vkCmdPipelineBarrier",
      "vkCmdClearColorImage", "vkCmdBlitImage", "vkQueuePresentKHR", "vkAcquireNextImageKHR"});
    f.stop();
    f.env.oracle.expectClean();
  }
  EXPECT_EQ(pixels[0], std::vector<uint32_t>(std::begin(colours), std::end(colours)));
  EXPECT_EQ(pixels[1], pixels[0]);
  EXPECT_EQ(pixels[2], pixels[0]);
  EXPECT_FALSE(logs[0].empty());
  EXPECT_EQ(logs[1], logs[0]);
  EXPECT_EQ(logs[2], logs[0]);
}
} // namespace
