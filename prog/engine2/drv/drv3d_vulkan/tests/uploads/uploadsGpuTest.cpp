// Batched uploads and read-backs on the software driver with validation and synchronisation validation:
// every byte read back is compared, and not one validation message may appear. The driver ignores
// layouts, so which layouts the barriers name is checked by the call-log tests beside these.
#include "execution/contextFrames.h"

using namespace drv3d_vulkan;
using namespace exec_test;

namespace
{
constexpr uint32_t SIZE = 256;
constexpr uint32_t PATCH = 16, PATCH_X = 100, PATCH_Y = 60;

struct UploadFrames : ::testing::TestWithParam<uint32_t>
{
  void SetUp() override
  {
    VESTA_REQUIRE_VULKAN();
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display (run under xvfb-run)";
  }
};

uint32_t base_texel(uint32_t x, uint32_t y) { return (x * 0x010203u) ^ (y * 0x0A0B0C0Du) ^ 0xFF000000u; }
uint32_t patch_texel(uint32_t x, uint32_t y) { return 0x80000000u | (y << 8) | x; }

Buffer *host_buffer(Device &dev, uint32_t bytes, bool readable)
{
  return dev.createBuffer(bytes,
    readable ? DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER : DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false,
    false);
}

uint32_t *mapped_words(Buffer *b) { return (uint32_t *)b->getMappedOffset(b->getCurrentDiscardOffset()); }

VkBufferImageCopy area(Buffer *b, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
  VkBufferImageCopy r = {};
  r.bufferOffset = b->bufOffset + b->getCurrentDiscardOffset();
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.imageOffset = {(int32_t)x, (int32_t)y, 0};
  r.imageExtent = {w, h, 1};
  return r;
}
} // namespace

// A 16x16 patch uploaded into a 256x256 texture that already has content: the patch arrives, and every
// texel around it keeps what the earlier upload put there.
TEST_P(UploadFrames, PartialUploadKeepsTheRestOfTheTexture)
{
  ContextFrames f;
  ASSERT_TRUE(f.start(GetParam(), false));
  Device &dev = f.env.dev;
  ImageInfo ii;
  ii.width = ii.height = SIZE;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  ii.format.setIndex(0);
  Image *img = dev.createImage(ii);
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->getFormat().getBytesPerPixelBlock(), 4u);
  Buffer *full = host_buffer(dev, SIZE * SIZE * 4, false);
  Buffer *patch = host_buffer(dev, PATCH * PATCH * 4, false);
  Buffer *readback = host_buffer(dev, SIZE * SIZE * 4, true);
  ASSERT_TRUE(full && patch && readback && full->hasMappedMemory() && patch->hasMappedMemory() && readback->hasMappedMemory());
  for (uint32_t y = 0; y < SIZE; ++y)
    for (uint32_t x = 0; x < SIZE; ++x)
      mapped_words(full)[y * SIZE + x] = base_texel(x, y);
  for (uint32_t y = 0; y < PATCH; ++y)
    for (uint32_t x = 0; x < PATCH; ++x)
      mapped_words(patch)[y * PATCH + x] = patch_texel(x, y);
  full->markNonCoherentRange(0, SIZE * SIZE * 4, true);
  patch->markNonCoherentRange(0, PATCH * PATCH * 4, true);

  // The content, sampled by the frames in between as a texture would be.
  const VkBufferImageCopy whole = area(full, 0, 0, SIZE, SIZE);
  f.ctx->copyBufferToImage(full, img, 1, &whole, false);
  f.clearFrame(0x102030);
  f.clearFrame(0x203040);
  f.ctx->wait();

  // The patch, and the whole texture read back after the same work.
  const VkBufferImageCopy part = area(patch, PATCH_X, PATCH_Y, PATCH, PATCH);
  f.ctx->copyBufferToImage(patch, img, 1, &part, false);
  AsyncCompletionState done;
  VkBufferImageCopy all = area(readback, 0, 0, SIZE, SIZE);
  f.ctx->copyImageToBuffer(img, readback, 1, &all, &done);
  f.clearFrame(0x304050);
  f.ctx->waitFor(done);
  EXPECT_EQ(done.state.load(), ASYNC_COMPLETION_COMPLETED);
  readback->markNonCoherentRange(0, SIZE * SIZE * 4, false);

  const uint32_t *out = mapped_words(readback);
  uint32_t wrong = 0;
  for (uint32_t y = 0; y < SIZE; ++y)
    for (uint32_t x = 0; x < SIZE; ++x)
    {
      const bool inside = x >= PATCH_X && x < PATCH_X + PATCH && y >= PATCH_Y && y < PATCH_Y + PATCH;
      const uint32_t want = inside ? patch_texel(x - PATCH_X, y - PATCH_Y) : base_texel(x, y);
      if (out[y * SIZE + x] != want && wrong++ < 8)
        ADD_FAILURE() << "texel " << x << "," << y << ": " << std::hex << out[y * SIZE + x] << " != " << want;
    }
  EXPECT_EQ(wrong, 0u);
  // The texels right around the patch, named for the record.
  EXPECT_EQ(out[(PATCH_Y - 1) * SIZE + PATCH_X], base_texel(PATCH_X, PATCH_Y - 1));
  EXPECT_EQ(out[PATCH_Y * SIZE + PATCH_X - 1], base_texel(PATCH_X - 1, PATCH_Y));
  EXPECT_EQ(out[(PATCH_Y + PATCH) * SIZE + PATCH_X + PATCH - 1], base_texel(PATCH_X + PATCH - 1, PATCH_Y + PATCH));
  EXPECT_EQ(out[PATCH_Y * SIZE + PATCH_X], patch_texel(0, 0));
  // Nothing in this work used the texture: it is left sampled, and the tracker says so.
  EXPECT_EQ(img->getState(0, 0), IMAGE_STATE_SHADER_READ);

  f.ctx->destroyBuffer(full);
  f.ctx->destroyBuffer(patch);
  f.ctx->destroyBuffer(readback);
  f.ctx->destroyImage(img);
  f.stop();
  f.env.oracle.expectClean();
}

// Buffer update, copy and read-back in one work: the update runs ahead of the copy recorded with the
// work's commands, the read-back after it; bytes outside the updated range stay as they were.
TEST_P(UploadFrames, BufferUpdateCopyAndDownload)
{
  ContextFrames f;
  ASSERT_TRUE(f.start(GetParam(), false));
  Device &dev = f.env.dev;
  constexpr uint32_t BYTES = 4096;
  Buffer *staging = host_buffer(dev, BYTES, false);
  Buffer *gpu = dev.createBuffer(BYTES, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
  Buffer *second = dev.createBuffer(BYTES, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
  Buffer *readback = host_buffer(dev, BYTES, true);
  ASSERT_TRUE(staging && gpu && second && readback && staging->hasMappedMemory() && readback->hasMappedMemory());
  uint8_t *in = staging->getMappedOffset(staging->getCurrentDiscardOffset());
  for (uint32_t i = 0; i < BYTES; ++i)
    in[i] = (uint8_t)(i * 31 + 7);
  staging->markNonCoherentRange(0, BYTES, true);

  // First the whole buffer, then in a later work an update of a part of it.
  f.ctx->uploadBuffer(staging, gpu, 0, 0, BYTES);
  f.clearFrame(0x101010);
  f.ctx->wait();
  uint8_t *patch = staging->getMappedOffset(staging->getCurrentDiscardOffset());
  for (uint32_t i = 0; i < 256; ++i)
    patch[i] = (uint8_t)(0xA0 ^ i);
  staging->markNonCoherentRange(0, 256, true);
  f.ctx->copyBuffer(gpu, second, 0, 0, BYTES);
  f.ctx->uploadBuffer(staging, gpu, 0, 1024, 128);
  f.ctx->uploadBuffer(staging, gpu, 128, 1152, 128);
  f.ctx->donwloadBuffer(second, readback, 0, 0, BYTES);
  f.ctx->flushBufferToHost(readback, 0, BYTES);
  f.clearFrame(0x202020);
  f.ctx->wait();
  readback->markNonCoherentRange(0, BYTES, false);

  const uint8_t *out = readback->getMappedOffset(readback->getCurrentDiscardOffset());
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < BYTES; ++i)
  {
    const uint8_t want = i >= 1024 && i < 1280 ? (uint8_t)(0xA0 ^ (i - 1024)) : (uint8_t)(i * 31 + 7);
    if (out[i] != want && wrong++ < 8)
      ADD_FAILURE() << "byte " << i << ": " << (int)out[i] << " != " << (int)want;
  }
  EXPECT_EQ(wrong, 0u);
  f.ctx->destroyBuffer(staging);
  f.ctx->destroyBuffer(gpu);
  f.ctx->destroyBuffer(second);
  f.ctx->destroyBuffer(readback);
  f.stop();
  f.env.oracle.expectClean();
}

// A read-back without an image reads the frame's colour target, after the work's clear of it, in the
// target's own format. (The present hands the target's content to the swapchain: a read-back meant to see
// the frame goes in a work of its own before it.)
TEST_P(UploadFrames, ReadBackWithoutAnImageReadsTheFramesColour)
{
  ContextFrames f;
  ASSERT_TRUE(f.start(GetParam(), false));
  Buffer *readback = host_buffer(f.env.dev, W * H * 4, true);
  ASSERT_TRUE(readback && readback->hasMappedMemory());
  VkBufferImageCopy all = area(readback, 0, 0, W, H);
  f.ctx->copyImageToBuffer(nullptr, readback, 1, &all, nullptr);
  const uint32_t rgb = 0x4080C0;
  f.ctx->recordCommand(CmdClearColorTexture{f.target, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, colour_of(rgb)});
  f.ctx->wait();
  readback->markNonCoherentRange(0, W * H * 4, false);
  const bool bgra = f.target->getFormat().asVkFormat() == VK_FORMAT_B8G8R8A8_UNORM;
  const uint8_t *px = readback->getMappedOffset(readback->getCurrentDiscardOffset());
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < (uint32_t)(W * H); ++i)
  {
    const uint8_t *p = px + i * 4;
    const uint32_t got = bgra ? (p[2] << 16 | p[1] << 8 | p[0]) : (p[0] << 16 | p[1] << 8 | p[2]);
    wrong += got != rgb;
  }
  EXPECT_EQ(wrong, 0u);
  // The target went back to its layout: the frame still reaches the window.
  f.ctx->present();
  f.ctx->wait();
  EXPECT_EQ(window_pixel(W / 2, H / 2, rgb), rgb);
  f.ctx->destroyBuffer(readback);
  f.stop();
  f.env.oracle.expectClean();
}

INSTANTIATE_TEST_SUITE_P(Modes, UploadFrames,
  ::testing::Values(DeviceContext::EXECUTION_MODE_IMMEDIATE, DeviceContext::EXECUTION_MODE_DEFERRED,
    DeviceContext::EXECUTION_MODE_THREADED),
  [](const ::testing::TestParamInfo<uint32_t> &p) {
    return std::string(p.param == 0 ? "Immediate" : p.param == 1 ? "Deferred" : "Threaded");
  });
