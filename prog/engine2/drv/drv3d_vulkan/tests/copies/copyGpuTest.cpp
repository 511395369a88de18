// Copies, clears, blits and mip chains through the device context on the software driver, in the
// driver's window, with the validation and synchronisation layers: exact bytes read back from buffers,
// images and the screen, and the transfers each operation recorded.
#include "copyCalls.h"
#include "execution/contextFrames.h"

#include <math.h>

using namespace drv3d_vulkan;
using namespace exec_test;

namespace
{
constexpr uint32_t COLOR = 0;          // B8G8R8A8_UNORM
constexpr uint32_t R8 = 17;            // R8_UNORM
constexpr uint32_t R32_UINT = 29;      // R32_UINT
constexpr uint32_t DEPTH = 38;         // D32_SFLOAT
constexpr uint32_t DEPTH_STENCIL = 39; // D32_SFLOAT_S8_UINT

const char *mode_name(uint32_t mode) { return mode == 0 ? "Immediate" : mode == 1 ? "Deferred" : "Threaded"; }

struct CopyFrames : ::testing::TestWithParam<uint32_t>
{
  ContextFrames f;
  std::vector<Buffer *> buffers;
  std::vector<Image *> images;
  bool logging = false;

  void SetUp() override
  {
    VESTA_REQUIRE_VULKAN();
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display (run under xvfb-run)";
    ASSERT_TRUE(f.start(GetParam(), true));
    // The executing side is idle until the first work is handed over.
    copy_test::install_transfer_log(f.env.dev.device);
    logging = true;
    call_log.take();
  }
  void TearDown() override
  {
    if (f.ctx)
    {
      for (Buffer *b : buffers)
        f.ctx->destroyBuffer(b);
      for (Image *img : images)
        f.ctx->destroyImage(img);
      f.ctx->wait();
    }
    if (logging)
      copy_test::remove_transfer_log(f.env.dev.device);
    f.stop();
    f.env.oracle.expectClean();
  }

  Buffer *buffer(uint32_t size, DeviceMemoryClass cls)
  {
    Buffer *b = f.env.dev.createBuffer(size, cls, 1, false, false);
    EXPECT_NE(b, nullptr);
    buffers.push_back(b);
    return b;
  }
  Buffer *hostBuffer(uint32_t size, bool readable)
  {
    Buffer *b = buffer(size, readable ? DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER
                                      : DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER);
    EXPECT_TRUE(b && b->hasMappedMemory());
    return b;
  }
  uint8_t *bytes(Buffer *b) { return b->getMappedOffset(b->getCurrentDiscardOffset()); }

  Image *image(uint32_t w, uint32_t h, uint32_t mips, uint32_t layers, uint32_t format, VkImageUsageFlags usage,
    VkImageType type = VK_IMAGE_TYPE_2D, uint32_t depth = 1)
  {
    ImageInfo ii;
    ii.type = type;
    ii.width = w;
    ii.height = h;
    ii.depth = depth;
    ii.mips = (uint8_t)mips;
    ii.arrays = (uint16_t)layers;
    ii.usage = usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ii.format.setIndex(format);
    Image *img = f.env.dev.createImage(ii);
    EXPECT_NE(img, nullptr);
    images.push_back(img);
    return img;
  }

  // Runs the recorded work as one frame and waits until the GPU is done with it.
  void runFrame()
  {
    f.ctx->present();
    f.ctx->wait();
  }
  std::vector<std::string> transfers() { return call_log.takeWith({"xfer "}); }
  // Blits of an image onto itself: the mip chains (the swapchain's own blits go between two images).
  std::vector<std::string> mipBlits()
  {
    std::vector<std::string> r;
    for (const std::string &l : transfers())
      if (l.rfind("xfer blit", 0) == 0 && l.find(" same=1 ") != std::string::npos)
        r.push_back(l);
    return r;
  }
};

// One region per mip, all layers, packed one after another from the buffer's start; returns the byte count.
uint32_t packed_regions(Image *img, uint32_t texel_bytes, VkImageAspectFlags aspect, std::vector<VkBufferImageCopy> &out,
  uint32_t start = 0)
{
  const VkExtent3D e = img->getBaseExtent();
  uint32_t offset = start;
  for (uint32_t m = 0; m < img->getMipLevels(); ++m)
  {
    VkBufferImageCopy r = {};
    r.bufferOffset = offset;
    r.imageSubresource = {aspect, m, 0, img->getArrayLayers()};
    r.imageExtent = {std::max(e.width >> m, 1u), std::max(e.height >> m, 1u), 1};
    out.push_back(r);
    offset += texel_bytes * r.imageExtent.width * r.imageExtent.height * img->getArrayLayers();
  }
  return offset - start;
}

uint32_t bgra(uint32_t rgb) { return 0xFF000000u | rgb; }
} // namespace

// A buffer updated by an upload, filled, copied into and read back: the copied range carries the upload's
// bytes, the bytes around it the fill, exactly.
TEST_P(CopyFrames, BufferUpdateCopyAndDownloadGiveExactBytes)
{
  Buffer *staging = hostBuffer(1024, false);
  Buffer *a = buffer(1024, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER);
  Buffer *b = buffer(1024, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER);
  Buffer *readback = hostBuffer(1024, true);
  uint8_t *in = bytes(staging);
  for (int i = 0; i < 1024; ++i)
    in[i] = (uint8_t)(i * 7 + 3);
  f.ctx->uploadBuffer(staging, a, 0, 0, 1024);
  const uint32_t fill[4] = {0xA5A5A5A5u, 0, 0, 0};
  f.ctx->clearBufferInt(b, fill);
  f.ctx->copyBuffer(a, b, 16, 64, 256);
  f.ctx->donwloadBuffer(b, readback, 0, 0, 1024);
  runFrame();
  const uint8_t *out = bytes(readback);
  for (int i = 0; i < 1024; ++i)
  {
    const uint8_t want = i >= 64 && i < 320 ? in[i - 64 + 16] : 0xA5;
    ASSERT_EQ(out[i], want) << "byte " << i;
  }
  // The fill covers the destination's block, the copy the given ranges, each at its buffer's place.
  const std::vector<std::string> lines = transfers();
  const std::string fillLine = "xfer fillBuffer " + std::to_string(b->bufOffset) + "+1024 value a5a5a5a5";
  const std::string copyLine =
    "xfer copyBuffer " + std::to_string(a->bufOffset + 16) + "->" + std::to_string(b->bufOffset + 64) + " size 256";
  const auto fillAt = std::find(lines.begin(), lines.end(), fillLine), copyAt = std::find(lines.begin(), lines.end(), copyLine);
  EXPECT_NE(fillAt, lines.end());
  EXPECT_NE(copyAt, lines.end());
  EXPECT_LT(fillAt, copyAt);
}

// Clears of single subresources among others, of depth and stencil and of a storage image, read back.
TEST_P(CopyFrames, ColourClearsHitExactlyTheirSubresources)
{
  Image *img = image(16, 8, 2, 2, COLOR, VK_IMAGE_USAGE_SAMPLED_BIT);
  std::vector<VkBufferImageCopy> regions;
  const uint32_t size = packed_regions(img, 4, VK_IMAGE_ASPECT_COLOR_BIT, regions);
  Buffer *readback = hostBuffer(size, true);
  f.ctx->clearColorImage(img, {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS},
    colour_of(0x112233));
  f.ctx->clearColorImage(img, {VK_IMAGE_ASPECT_COLOR_BIT, 1, 1, 1, 1}, colour_of(0xC08040));
  f.ctx->copyImageToHostCopyBuffer(img, readback, (uint32_t)regions.size(), regions.data());
  runFrame();
  const uint32_t *px = (const uint32_t *)bytes(readback);
  // mip 0: 2 layers of 16x8; mip 1: 2 layers of 8x4, the second one cleared again.
  for (uint32_t i = 0; i < size / 4; ++i)
  {
    const bool second = i >= 2 * 128 + 32;
    ASSERT_EQ(px[i], bgra(second ? 0xC08040 : 0x112233)) << "texel " << i;
  }
}

TEST_P(CopyFrames, DepthStencilAndStorageClearsGiveExactBytes)
{
  Image *ds = image(8, 8, 1, 1, DEPTH_STENCIL, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
  Image *storage = image(8, 4, 1, 1, R32_UINT, VK_IMAGE_USAGE_STORAGE_BIT);
  std::vector<VkBufferImageCopy> dsRegions, storageRegions;
  const uint32_t depthBytes = packed_regions(ds, 4, VK_IMAGE_ASPECT_DEPTH_BIT, dsRegions);
  packed_regions(ds, 1, VK_IMAGE_ASPECT_STENCIL_BIT, dsRegions, depthBytes);
  packed_regions(storage, 4, VK_IMAGE_ASPECT_COLOR_BIT, storageRegions);
  // Room for the barrier of each region, which covers five bytes per texel of the combined format.
  Buffer *dsBack = hostBuffer(1024, true);
  Buffer *storageBack = hostBuffer(8 * 4 * 4, true);
  f.ctx->clearDepthStencilImage(ds, {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1}, {0.375f, 0x5A});
  VkClearColorValue word = {};
  word.uint32[0] = 0xDEADBEEFu;
  f.ctx->clearColorImage(storage, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, word);
  // Depth first, stencil in the next work: one read-back moves the whole subresource's layout.
  f.ctx->copyImageToHostCopyBuffer(ds, dsBack, 1, &dsRegions[0]);
  f.ctx->copyImageToHostCopyBuffer(storage, storageBack, (uint32_t)storageRegions.size(), storageRegions.data());
  runFrame();
  f.ctx->copyImageToHostCopyBuffer(ds, dsBack, 1, &dsRegions[1]);
  runFrame();
  const float *depth = (const float *)bytes(dsBack);
  const uint8_t *stencil = bytes(dsBack) + depthBytes;
  for (uint32_t i = 0; i < 64; ++i)
  {
    ASSERT_EQ(depth[i], 0.375f) << i;
    ASSERT_EQ(stencil[i], 0x5Au) << i;
  }
  const uint32_t *words = (const uint32_t *)bytes(storageBack);
  for (uint32_t i = 0; i < 32; ++i)
    ASSERT_EQ(words[i], 0xDEADBEEFu) << i;
}

// The mip chain of an 8-bit gradient: every mip is the 2x2 box filter of the one above it (within one step).
TEST_P(CopyFrames, MipChainOfAGradientFollowsTheBoxFilter)
{
  constexpr uint32_t W0 = 32, H0 = 16;
  Image *img = image(W0, H0, 6, 1, R8, VK_IMAGE_USAGE_SAMPLED_BIT);
  std::vector<VkBufferImageCopy> regions;
  const uint32_t size = packed_regions(img, 1, VK_IMAGE_ASPECT_COLOR_BIT, regions);
  Buffer *staging = hostBuffer(size, false);
  Buffer *readback = hostBuffer(size, true);
  uint8_t *in = bytes(staging);
  memset(in, 0, size);
  for (uint32_t y = 0; y < H0; ++y)
    for (uint32_t x = 0; x < W0; ++x)
      in[y * W0 + x] = (uint8_t)(x * 5 + y * 6 + ((x ^ y) & 3) * 7);
  // Every mip gets content (so none is left undefined under its sealed state), mip 0 the gradient.
  f.ctx->copyBufferToImage(staging, img, (uint32_t)regions.size(), regions.data(), true);
  runFrame();
  f.ctx->generateMipmaps(img);
  f.ctx->copyImageToHostCopyBuffer(img, readback, (uint32_t)regions.size(), regions.data());
  runFrame();

  const uint8_t *out = bytes(readback);
  ASSERT_EQ(memcmp(out, in, W0 * H0), 0);
  for (uint32_t m = 1; m < 6; ++m)
  {
    const VkExtent3D up = regions[m - 1].imageExtent, e = regions[m].imageExtent;
    const uint8_t *above = out + regions[m - 1].bufferOffset, *level = out + regions[m].bufferOffset;
    for (uint32_t y = 0; y < e.height; ++y)
      for (uint32_t x = 0; x < e.width; ++x)
      {
        uint32_t sum = 0, n = 0;
        for (uint32_t sy = y * 2; sy < std::min(y * 2 + 2, up.height); ++sy)
          for (uint32_t sx = x * 2; sx < std::min(x * 2 + 2, up.width); ++sx, ++n)
            sum += above[sy * up.width + sx];
        const double box = (double)sum / n;
        ASSERT_LE(fabs(level[y * e.width + x] - box), 1.0) << "mip " << m << " at " << x << "," << y;
      }
  }
  const std::vector<std::string> blits = mipBlits();
  ASSERT_EQ(blits.size(), 5u);
  EXPECT_EQ(blits[4], "xfer blit filter=1 same=1 mip 4->5 layers 0+1 aspect 1 src 2x1x1 dst 1x1x1 layouts 6->7");
  for (uint32_t m = 0; m < 6; ++m)
    EXPECT_EQ(img->getState(m, 0), IMAGE_STATE_SHADER_READ);
}

TEST_P(CopyFrames, AOneMipImageRecordsNoBlit)
{
  Image *img = image(16, 16, 1, 1, COLOR, VK_IMAGE_USAGE_SAMPLED_BIT);
  f.ctx->clearColorImage(img, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, colour_of(0x445566));
  f.ctx->generateMipmaps(img);
  runFrame();
  EXPECT_EQ(mipBlits(), std::vector<std::string>());
  // Left as the clear left it.
  EXPECT_EQ(img->getState(0, 0), IMAGE_STATE_TRANSFER_DESTINATION);
}

// Depth formats may not be filtered: the chain is built with nearest blits, which the layers accept.
TEST_P(CopyFrames, ADepthImageGetsNoLinearBlit)
{
  Image *img = image(8, 8, 3, 1, DEPTH, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
  std::vector<VkBufferImageCopy> regions;
  const uint32_t size = packed_regions(img, 4, VK_IMAGE_ASPECT_DEPTH_BIT, regions);
  Buffer *readback = hostBuffer(size, true);
  f.ctx->clearDepthStencilImage(img, {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1}, {0.625f, 0});
  f.ctx->generateMipmaps(img);
  f.ctx->copyImageToHostCopyBuffer(img, readback, (uint32_t)regions.size(), regions.data());
  runFrame();
  const std::vector<std::string> blits = mipBlits();
  EXPECT_EQ(blits.size(), 2u);
  for (const std::string &l : blits)
    EXPECT_EQ(l.rfind("xfer blit filter=0 ", 0), 0u) << l;
  const float *depth = (const float *)bytes(readback);
  for (uint32_t i = 0; i < size / 4; ++i)
    ASSERT_EQ(depth[i], 0.625f) << i;
}

// An image filled by a copy from another one: exact bytes, and the copy survives the next use of a
// destination that nobody had used before.
TEST_P(CopyFrames, ImageCopiesIntoAFreshImageKeepTheirBytes)
{
  Image *src = image(16, 16, 1, 1, COLOR, VK_IMAGE_USAGE_SAMPLED_BIT);
  Image *dst = image(16, 16, 1, 1, COLOR, VK_IMAGE_USAGE_SAMPLED_BIT);
  std::vector<VkBufferImageCopy> regions;
  const uint32_t size = packed_regions(dst, 4, VK_IMAGE_ASPECT_COLOR_BIT, regions);
  Buffer *readback = hostBuffer(size, true);
  f.ctx->clearColorImage(src, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, colour_of(0x00FF80));
  VkImageCopy c = {};
  c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.extent = {16, 16, 1};
  f.ctx->copyImage(src, dst, &c, 1, 0, 0, 1);
  runFrame();
  // A later work reads it back: the tracker knows the layout the copy left.
  f.ctx->copyImageToHostCopyBuffer(dst, readback, (uint32_t)regions.size(), regions.data());
  runFrame();
  const uint32_t *px = (const uint32_t *)bytes(readback);
  for (uint32_t i = 0; i < size / 4; ++i)
    ASSERT_EQ(px[i], bgra(0x00FF80)) << i;
}

// Layers of a 2D array target resolved into the slices of a volume, whose mips are then built from them:
// each mip slice is the box filter of the two slices (and 2x2 texels) above it.
TEST_P(CopyFrames, ResolveIntoAVolumeBuildsItsMipChain)
{
  constexpr uint32_t S = 4;
  Image *layers = image(S, S, 1, S, COLOR, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  Image *vol = image(S, S, 3, 1, COLOR, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_TYPE_3D, S);
  auto slice_colour = [](uint32_t z) { return (z * 60) << 16 | (200 - z * 40) << 8 | (10 + z * 20); };
  for (uint32_t z = 0; z < S; ++z)
  {
    Image *targets[9] = {layers};
    ImageViewState views[9];
    views[0].setFormat(layers->getFormat());
    views[0].setRenderTarget(true);
    views[0].setArrayBase(z);
    views[0].setArrayCount(1);
    f.ctx->setFramebuffer(targets, views, false, 0, false);
    E3DCOLOR colors[8];
    for (E3DCOLOR &c : colors)
      c = E3DCOLOR(0xFF000000u | slice_colour(z));
    f.ctx->beginPass({0, 0, S, S, 0.f, 1.f}, CLEAR_COLOR, colors, 1.f, 0);
    f.ctx->endPass();
  }
  f.ctx->resolveFramebufferImage(0, vol);
  std::vector<VkBufferImageCopy> regions;
  uint32_t size = 0;
  for (uint32_t m = 0; m < 3; ++m)
  {
    VkBufferImageCopy r = {};
    r.bufferOffset = size;
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, m, 0, 1};
    r.imageExtent = {S >> m, S >> m, S >> m};
    regions.push_back(r);
    size += 4 * (S >> m) * (S >> m) * (S >> m);
  }
  Buffer *readback = hostBuffer(size, true);
  f.ctx->copyImageToHostCopyBuffer(vol, readback, 3, regions.data());
  runFrame();

  // Expected channels per mip and slice, each the mean of the two slices above (all texels of a slice agree).
  std::vector<std::vector<double>> want[3];
  for (uint32_t z = 0; z < S; ++z)
  {
    const uint32_t c = slice_colour(z);
    want[0].push_back({(double)(c & 0xFF), (double)((c >> 8) & 0xFF), (double)(c >> 16)});
  }
  const uint8_t *out = bytes(readback);
  for (uint32_t m = 0; m < 3; ++m)
  {
    const uint32_t e = S >> m;
    for (uint32_t z = 0; z < e; ++z)
    {
      if (m > 0)
      {
        std::vector<double> mean(3);
        for (int ch = 0; ch < 3; ++ch)
          mean[ch] = (want[m - 1][2 * z][ch] + want[m - 1][2 * z + 1][ch]) / 2;
        want[m].push_back(mean);
      }
      for (uint32_t t = 0; t < e * e; ++t)
      {
        const uint8_t *px = out + regions[m].bufferOffset + (z * e * e + t) * 4;
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_LE(fabs(px[ch] - want[m][z][ch]), 1.0 + m) << "mip " << m << " slice " << z << " channel " << ch;
      }
    }
  }
  EXPECT_EQ(mipBlits().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, CopyFrames,
  ::testing::Values(DeviceContext::EXECUTION_MODE_IMMEDIATE, DeviceContext::EXECUTION_MODE_DEFERRED,
    DeviceContext::EXECUTION_MODE_THREADED),
  [](const ::testing::TestParamInfo<uint32_t> &p) { return std::string(mode_name(p.param)); });

// The capture reads the swap image the frame was drawn into, in the swapchain's format, one packed row
// after another.
TEST(CaptureScreen, BytesAreTheClearedColoursRowByRow)
{
  VESTA_REQUIRE_VULKAN();
  if (!getenv("DISPLAY"))
    GTEST_SKIP() << "no X display (run under xvfb-run)";
  ContextFrames f;
  ASSERT_TRUE(f.start(DeviceContext::EXECUTION_MODE_THREADED, false));
  // Without sRGB the frame is drawn straight into the acquired swap image.
  SwapchainMode direct = f.env.windowMode();
  direct.enableSrgb = 0;
  f.ctx->changeSwapchainMode(direct);
  f.ctx->present();
  f.ctx->wait();
  Buffer *dst = f.env.dev.createBuffer(W * H * 4, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
  ASSERT_TRUE(dst && dst->hasMappedMemory());

  const uint32_t outer = 0x2040C0, inner = 0xF08010;
  Image *targets[9] = {};
  ImageViewState views[9];
  views[0].setRenderTarget(true);
  f.ctx->setFramebuffer(targets, views, false, 1, false);
  E3DCOLOR colors[8];
  for (E3DCOLOR &c : colors)
    c = E3DCOLOR(0xFF000000u | outer);
  f.ctx->beginPass({0, 0, (uint32_t)W, (uint32_t)H, 0.f, 1.f}, CLEAR_COLOR, colors, 1.f, 0);
  f.ctx->endPass();
  for (E3DCOLOR &c : colors)
    c = E3DCOLOR(0xFF000000u | inner);
  f.ctx->beginPass({W / 2, H / 2, (uint32_t)W, (uint32_t)H, 0.f, 1.f}, CLEAR_COLOR, colors, 1.f, 0);
  f.ctx->endPass();
  f.ctx->captureScreen(dst);
  f.ctx->present();
  f.ctx->wait();

  Swapchain &sc = f.env.dev.swapchain;
  ASSERT_EQ(sc.offscreenBuffer, nullptr);
  ASSERT_FALSE(sc.swapImages.empty());
  ASSERT_EQ(sc.swapImages[0]->getFormat().asVkFormat(), VK_FORMAT_B8G8R8A8_UNORM);
  const uint8_t *bytes = dst->getMappedOffset(dst->getCurrentDiscardOffset());
  const uint32_t pitch = W * 4;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
    {
      const uint8_t *p = bytes + y * pitch + x * 4;
      const uint32_t got = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
      const uint32_t want = x >= W / 2 && y >= H / 2 ? inner : outer;
      ASSERT_EQ(got, want) << x << "," << y;
      ASSERT_EQ(p[3], 0xFFu);
    }
  // The image went back to its layout: the frame still reached the window.
  EXPECT_EQ(window_pixel(W - 2, H - 2, inner), inner);
  f.ctx->destroyBuffer(dst);
  f.stop();
  f.env.oracle.expectClean();
}
