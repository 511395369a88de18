// Passes on the software driver with validation (layouts and synchronisation): clears through render
// passes read back by pixel, a 3D target written slice by slice, imageless framebuffers, and resolves
// that replace their transfer buffer in every execution mode.
#include "device_context.h"
#include "frame_info.h"
#include "lavapipeDevice.h"
#include "pass_execution.h"

#include <chrono>
#include <future>
#include <stdio.h>
#include <stdlib.h>

using namespace drv3d_vulkan;

namespace
{
constexpr uint32_t COLOR = 0;  // B8G8R8A8_UNORM
constexpr uint32_t DEPTH = 38; // D32_SFLOAT

// Command buffers from the fixture's pool, begun on first use and submitted by the test.
struct GpuHost final : PassExecutionHost
{
  vk_test::LavapipeDevice &fx;
  FrameInfo frame;
  // Null means that nothing is being recorded. prepare() fills it and submit() resets it.
  VkCommandBuffer cb = VK_NULL_HANDLE;
  explicit GpuHost(vk_test::LavapipeDevice &f) : fx(f) {}

  // Returns the same command buffer until the next submit(), so the passes and the copies a test
  // adds itself end up in one buffer, in the order of the calls.
  VkCommandBuffer prepare() override
  {
    if (cb)
      return cb;
    VkCommandBufferAllocateInfo ai = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    ai.commandPool = fx.pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    EXPECT_EQ(fx.dev.device.vkAllocateCommandBuffers(fx.dev.device.device, &ai, &cb), VK_SUCCESS);
    VkCommandBufferBeginInfo bi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    fx.dev.device.vkBeginCommandBuffer(cb, &bi);
    return cb;
  }
  FrameInfo &currentFrame() override { return frame; }
  // Ends and submits what was recorded and blocks until the GPU is done, so the caller may then
  // read buffers back or destroy objects the commands used. Without a command buffer it does
  // nothing, which lets TearDown call it after a test has already submitted.
  void submit()
  {
    if (!cb)
      return;
    VulkanDevice &d = fx.dev.device;
    d.vkEndCommandBuffer(cb);
    VkFenceCreateInfo fci = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(d.vkCreateFence(d.device, &fci, nullptr, &fence), VK_SUCCESS);
    VkSubmitInfo si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    EXPECT_EQ(d.vkQueueSubmit(fx.queue, 1, &si, fence), VK_SUCCESS);
    EXPECT_EQ(d.vkWaitForFences(d.device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    d.vkDestroyFence(d.device, fence, nullptr);
    // Vulkan forbids freeing a command buffer that is still pending, so this has to follow the
    // fence wait.
    d.vkFreeCommandBuffers(d.device, fx.pool, 1, &cb);
    cb = VK_NULL_HANDLE;
  }
};

// The part of the execution context that passes need, as the replayed commands reach it.
struct PassTarget final : ReplayTarget
{
  PassExecution &p;
  explicit PassTarget(PassExecution &passes) : p(passes) {}
  void endPassAndPrepare(const char *name) override { p.endPassAndPrepare(name); }
  void ensureActivePass() override { p.ensureActivePass(); }
  void setFramebufferClearValues(float d, uint32_t s, const VkClearColorValue *c) override { p.setFramebufferClearValues(d, s, c); }
  void beginPass(const ViewportState &v, uint32_t m) override { p.beginPass(v, m); }
  void endPass() override { p.endPass(); }
  void setFramebufferColorTarget(uint32_t i, Image *img, ImageViewState vs) override { p.setFramebufferColorTarget(i, img, vs); }
  void clearFramebufferColorTarget(uint32_t i) override { p.clearFramebufferColorTarget(i); }
  void setFramebufferDepthTarget(Image *img, ImageViewState vs, uint32_t u) override { p.setFramebufferDepthTarget(img, vs, u); }
  void clearFramebufferDepthTarget() override { p.clearFramebufferDepthTarget(); }
  // Views come from the host behind the pass execution, so replayed commands get them from the
  // same place as the passes.
  VkImageView getImageView(Image *img, ImageViewState vs) override { return p.getHost()->getImageView(img, vs); }
  void resolveFrambufferImage(uint32_t i, Image *img) override { p.resolveFrambufferImage(i, img); }
};

// Describes a render target view of mip 0. The array flag is separate from the layer count: the
// slice test picks one layer at a time with layer = z, while the resolve test views all layers of
// its source as an array.
ImageViewState target_view(uint32_t format, uint32_t layer = 0, uint32_t layers = 1, bool is_array = false)
{
  ImageViewState vs;
  FormatStore f;
  f.setIndex(format);
  vs.setFormat(f);
  vs.setRenderTarget(true);
  vs.setMipCount(1);
  vs.setArrayBase(layer);
  vs.setArrayCount(layers);
  vs.setArray(is_array);
  return vs;
}

// Runs a real PassExecution on the software device. Images and buffers made through the helpers
// are listed here and destroyed in TearDown, so tests do not free them.
struct PassGpu : vk_test::LavapipeDevice
{
  std::unique_ptr<PassExecution> passes;
  std::unique_ptr<GpuHost> host;
  std::vector<Image *> images;
  std::vector<Buffer *> buffers;

  void SetUp() override
  {
    vk_test::LavapipeDevice::SetUp();
    // When the base fixture skips or fails there may be no usable device. host then stays null,
    // which TearDown checks.
    if (IsSkipped() || HasFatalFailure())
      return;
    host = std::make_unique<GpuHost>(*this);
    passes = std::make_unique<PassExecution>(dev);
    passes->setHost(host.get());
  }
  void TearDown() override
  {
    if (host)
    {
      // Pending commands may still refer to the images and buffers destroyed below, so they have
      // to finish first.
      host->submit();
      // Transfer buffers replaced during a resolve wait in the frame's list; here the test takes
      // over their deletion.
      for (Buffer *b : host->frame.buffersToDelete)
        destroy(b);
      host->frame.buffersToDelete.clear();
    }
    for (Image *img : images)
      destroy(img);
    for (Buffer *b : buffers)
      destroy(b);
    // passes was given a raw pointer to host, so it goes first.
    passes.reset();
    host.reset();
    vk_test::LavapipeDevice::TearDown();
  }

  Image *image(VkImageType type, uint32_t w, uint32_t h, uint32_t d, uint32_t layers, uint32_t format, VkImageUsageFlags usage)
  {
    ImageInfo ii;
    ii.type = type;
    ii.width = w;
    ii.height = h;
    ii.depth = d;
    ii.arrays = (uint16_t)layers;
    // Transfer source usage is added to each image because copyOut reads them back with a copy
    // command.
    ii.usage = usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    ii.format.setIndex(format);
    Image *img = dev.createImage(ii);
    EXPECT_NE(img, nullptr);
    images.push_back(img);
    return img;
  }
  Image *colorTarget(uint32_t w, uint32_t h, uint32_t layers = 1)
  {
    return image(VK_IMAGE_TYPE_2D, w, h, 1, layers, COLOR, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  }
  Image *depthTarget(uint32_t w, uint32_t h)
  {
    return image(VK_IMAGE_TYPE_2D, w, h, 1, 1, DEPTH, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
  }
  Buffer *readback(uint32_t size)
  {
    Buffer *b = dev.createBuffer(size, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
    buffers.push_back(b);
    return b;
  }

  // Records the copy of one slice (layer, or z of a 3D image) of mip 0 into the buffer at the offset.
  void copyOut(Image *img, uint32_t slice, Buffer *to, uint32_t offset)
  {
    const MipRange mips = {0, 1};
    const LayerRange layers = {0, (uint16_t)img->getArrayLayers()};
    // The whole of mip 0 with its layers moves to transfer source, though one slice is copied. The
    // transition must be recorded before the copy, and the open pass ended, because Vulkan allows
    // no image copy inside a render pass.
    passes->registerImageState(img, mips, layers, IMAGE_STATE_TRANSFER_SOURCE);
    passes->updateImageState(img, IMAGE_STATE_TRANSFER_SOURCE, mips, layers);
    passes->endPassAndPrepare("copyOut");
    const bool is3d = img->getType() == VK_IMAGE_TYPE_3D;
    VkBufferImageCopy r = {};
    r.bufferOffset = to->bufOffset + offset;
    // A slice is addressed in two ways. Slice 5 of an array is base layer 5 at z 0; slice 5 of a
    // volume is layer 0 at z 5.
    r.imageSubresource = {is_depth_format(img->getFormat()) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT, 0,
      is3d ? 0 : slice, 1};
    r.imageOffset = {0, 0, is3d ? (int32_t)slice : 0};
    r.imageExtent = {img->getBaseExtent().width, img->getBaseExtent().height, 1};
    dev.device.vkCmdCopyImageToBuffer(host->prepare(), img->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to->getHandle(), 1, &r);
  }
  // Record this after the last copyOut and before submit(). Waiting on the fence does not by
  // itself make transfer writes visible to the host; this barrier does.
  void toHost(Buffer *b)
  {
    passes->bufferMemoryBarrier(b->getHandle(), (uint32_t)b->bufOffset, b->desc.blockSize, VK_PIPELINE_STAGE_TRANSFER_BIT,
      VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
  }
  // The images registered for the recorded commands are forgotten once the GPU has finished them,
  // so the next recording starts with no registrations.
  void submit()
  {
    host->submit();
    passes->clearRegisteredImages();
  }
  // Rows are tightly packed at 4 bytes a texel. With w = 16, pixel (15, 7) lies (7 * 16 + 15) * 4
  // = 508 bytes after the offset. The range is marked before the read because non-coherent memory
  // could otherwise show old bytes.
  static uint32_t pixel(Buffer *b, uint32_t offset, uint32_t w, uint32_t x, uint32_t y)
  {
    b->markNonCoherentRange(0, b->desc.blockSize, false);
    uint32_t v;
    memcpy(&v, b->getMappedOffset(offset + (y * w + x) * 4), 4);
    return v;
  }
  static float depthAt(Buffer *b, uint32_t offset, uint32_t w, uint32_t x, uint32_t y)
  {
    b->markNonCoherentRange(0, b->desc.blockSize, false);
    float v;
    memcpy(&v, b->getMappedOffset(offset + (y * w + x) * 4), 4);
    return v;
  }
};

// B8G8R8A8 texel bytes read as a little-endian word: the packed colour itself.
uint32_t bgra(E3DCOLOR c) { return c.u; }

// Gives each slot its own colour, so swapped targets would show. Slots 0 to 3 are the ones read
// back: slot 0 is (20, 255, 60, 255) and slot 3 is (140, 165, 210, 225).
E3DCOLOR slot_color(uint32_t i) { return E3DCOLOR(40 * i + 20, 255 - 30 * i, 60 + 50 * i, 255 - 10 * i); }
} // namespace

// Through the recording interface: framebuffer, pass begin with clears, pass end; then the targets
// are read back.
TEST_F(PassGpu, ClearsOfOneToFourColourTargetsAndDepth)
{
  constexpr uint32_t W = 16, H = 8;
  dev.configFlags = 1ull << Device::Config::EXECUTE_DEFERRED;
  PassTarget target(*passes);
  DeviceContext ctx(dev);
  ctx.setReplayTarget(&target);
  ctx.initExecutionMode(dev.configFlags);
  for (uint32_t n = 1; n <= 4; ++n)
  {
    SCOPED_TRACE(n);
    // Entries 0 to 7 are colour targets and entry 8 is depth. Unused entries stay null.
    Image *fbImages[9] = {};
    ImageViewState fbViews[9];
    for (uint32_t i = 0; i < n; ++i)
    {
      fbImages[i] = colorTarget(W, H);
      fbViews[i] = target_view(COLOR);
    }
    fbImages[8] = depthTarget(W, H);
    fbViews[8] = target_view(DEPTH);
    E3DCOLOR colors[8];
    for (uint32_t i = 0; i < 8; ++i)
      colors[i] = slot_color(i);
    ctx.setFramebuffer(fbImages, fbViews, false, 0, false);
    // The depth value changes with n, from 0.375 for one target to 0.75 for four. These are exact
    // in a float, so the read-back can be compared for equality.
    ctx.beginPass({0, 0, W, H, 0.f, 1.f}, CLEAR_COLOR | CLEAR_DEPTH | CLEAR_STENCIL, colors, 0.25f + 0.125f * n, 0);
    ctx.endPass();
    // A second pass clears only an inner rectangle of target 0: the render area bounds the clear.
    E3DCOLOR inner[8];
    for (E3DCOLOR &c : inner)
      c = E3DCOLOR(1, 2, 3, 4);
    // Covers x 4 to 11 and y 2 to 5. Of the pixels checked below, (5, 3) is inside, while (0, 0)
    // and (15, 7) keep the first clear. The mask has no depth bit, so the 1.f must not reach the
    // depth target.
    ctx.beginPass({4, 2, 8, 4, 0.f, 1.f}, CLEAR_COLOR, inner, 1.f, 0);
    ctx.endPass();
    // copyOut goes straight to passes and bypasses ctx, so the recorded passes must be replayed
    // before it runs.
    ctx.flushFromFront();

    // Room for the largest case, four colour targets and depth: 5 * 512 = 2560 bytes. Depth
    // follows the last colour target, at index n.
    Buffer *out = readback(W * H * 4 * 5);
    for (uint32_t i = 0; i <= n; ++i)
      copyOut(i < n ? fbImages[i] : fbImages[8], 0, out, W * H * 4 * i);
    toHost(out);
    submit();
    for (uint32_t i = 0; i < n; ++i)
    {
      EXPECT_EQ(pixel(out, W * H * 4 * i, W, 0, 0), bgra(slot_color(i))) << "target " << i;
      EXPECT_EQ(pixel(out, W * H * 4 * i, W, 15, 7), bgra(slot_color(i))) << "target " << i;
      // The inner clear is expected in each of the n bound colour targets.
      EXPECT_EQ(pixel(out, W * H * 4 * i, W, 5, 3), bgra(E3DCOLOR(1, 2, 3, 4))) << "target " << i;
    }
    EXPECT_EQ(depthAt(out, W * H * 4 * n, W, 3, 3), 0.25f + 0.125f * n);
  }
  ctx.setReplayTarget(nullptr);
}

TEST_F(PassGpu, ThreeDimensionalTargetWrittenSliceBySlice)
{
  constexpr uint32_t W = 8, H = 4, SLICES = 20;
  Image *arr = colorTarget(W, H, SLICES);
  Image *vol = image(VK_IMAGE_TYPE_3D, W, H, SLICES, 1, COLOR, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
  for (uint32_t z = 0; z < SLICES; ++z)
  {
    // Each pass binds a single layer and clears it to a colour made from z, so a slice that lands
    // at the wrong depth is noticed. Layer 19 gets (190, 65, 19, 255).
    passes->setFramebufferColorTarget(0, arr, target_view(COLOR, z));
    VkClearColorValue colors[8] = {};
    const E3DCOLOR c = E3DCOLOR(10 * z, 255 - 10 * z, z, 255);
    // Clear values are given as floats in red, green, blue, alpha order. Dividing by 255 makes the
    // UNORM conversion return the same byte, and the format takes care of the BGRA order in
    // memory.
    colors[0].float32[0] = c.r() / 255.f;
    colors[0].float32[1] = c.g() / 255.f;
    colors[0].float32[2] = c.b() / 255.f;
    colors[0].float32[3] = c.a() / 255.f;
    passes->setFramebufferClearValues(1.f, 0, colors);
    passes->endPassAndPrepare("BeginPass");
    passes->beginPass({0, 0, W, H}, CLEAR_COLOR);
  }
  passes->endPassAndPrepare("ResolveFramebuffer");
  // The bound view names layer 19 alone at this point, yet all 20 slices are compared below, so
  // the resolve has to copy the whole array.
  passes->resolveFrambufferImage(0, vol);
  // 16 layers of one mip at most per copy batch.
  EXPECT_EQ(dev.transferBuffer3DEmulSize, 16 * W * H * 4);
  Buffer *out = readback(W * H * 4 * SLICES);
  for (uint32_t z = 0; z < SLICES; ++z)
    copyOut(vol, z, out, W * H * 4 * z);
  toHost(out);
  submit();
  for (uint32_t z = 0; z < SLICES; ++z)
  {
    EXPECT_EQ(pixel(out, W * H * 4 * z, W, 0, 0), bgra(E3DCOLOR(10 * z, 255 - 10 * z, z, 255))) << "slice " << z;
    EXPECT_EQ(pixel(out, W * H * 4 * z, W, 7, 3), bgra(E3DCOLOR(10 * z, 255 - 10 * z, z, 255))) << "slice " << z;
  }
}

namespace
{
struct ImagelessPassGpu : PassGpu
{
  // A member and not a local, because extendDevice hands out its address and the structure must
  // still exist when that pointer is used after the return.
  VkPhysicalDeviceImagelessFramebufferFeaturesKHR feature =
    vk_struct<VkPhysicalDeviceImagelessFramebufferFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGELESS_FRAMEBUFFER_FEATURES_KHR);
  bool extendDevice(std::vector<const char *> &extensions, void *&features) override
  {
    // The device's own flag stays off (the driver does not pick imageless framebuffers); what the
    // hardware offers is in the queried feature.
    const PhysicalDeviceSet &pd = dev.physicalDeviceInfo;
    if (!pd.hasExtension(VK_KHR_IMAGELESS_FRAMEBUFFER_EXTENSION_NAME) || !pd.imagelessFramebufferFeatures.imagelessFramebuffer)
      return false;
    // The first two are extensions that the imageless framebuffer extension itself depends on.
    extensions = {"VK_KHR_maintenance2", "VK_KHR_image_format_list", "VK_KHR_imageless_framebuffer"};
    feature.imagelessFramebuffer = VK_TRUE;
    features = &feature;
    return true;
  }
};
} // namespace

TEST_F(ImagelessPassGpu, SamePixelsWithImagelessFramebuffersOnAndOff)
{
  constexpr uint32_t W = 12, H = 6;
  std::vector<uint8_t> results[2];
  for (int imageless = 0; imageless < 2; ++imageless)
  {
    SCOPED_TRACE(imageless);
    // Drops what the previous round created, so neither its framebuffers nor its classes carry
    // over into the other mode. The class count of 1 checked below relies on this.
    dev.renderPassManager.unloadAll(dev.device);
    dev.renderPassManager.setImagelessFramebuffers(imageless != 0);
    Image *a = colorTarget(W, H), *b = colorTarget(W, H), *d = depthTarget(W, H);
    VkClearColorValue colors[8] = {};
    // Gives each slot and channel a different value: slot 2, channel 1 is (2 * 4 + 1) * 7 = 63.
    // The largest is 31 * 7 = 217, so no two values coincide through the modulo.
    for (uint32_t i = 0; i < 8; ++i)
      for (uint32_t k = 0; k < 4; ++k)
        colors[i].float32[k] = (float)((i * 4 + k) * 7 % 256) / 255.f;
    passes->setFramebufferColorTarget(0, a, target_view(COLOR));
    // Slot 1 stays empty on purpose, so both framebuffer kinds have to handle a gap between colour
    // targets.
    passes->setFramebufferColorTarget(2, b, target_view(COLOR));
    passes->setFramebufferDepthTarget(d, target_view(DEPTH), 1);
    passes->setFramebufferClearValues(0.75f, 0, colors);
    passes->endPassAndPrepare("BeginPass");
    passes->beginPass({0, 0, W, H}, CLEAR_COLOR | CLEAR_DEPTH);
    passes->endPassAndPrepare("BeginPass");
    for (uint32_t i = 0; i < 8; ++i)
      colors[i].float32[1] = 1.f;
    passes->setFramebufferClearValues(0.5f, 0, colors);
    // Covers x 3 to 7 and y 1 to 3 with a new green and depth. Of the two depth pixels checked
    // below, (4, 2) is inside and reads 0.5, and (0, 0) keeps 0.75.
    passes->beginPass({3, 1, 5, 3}, CLEAR_COLOR | CLEAR_DEPTH);
    passes->endPass();
    EXPECT_EQ(passes->activeRenderPassClass, nullptr);
    // Both passes use the same targets and formats and differ in area and clear values, so they
    // must share one render pass class.
    EXPECT_EQ(dev.renderPassManager.classCount(), 1u);
    // Three images of 12 * 6 * 4 = 288 bytes each: a at 0, b at 288 and the depth image at 576.
    Buffer *out = readback(W * H * 4 * 3);
    copyOut(a, 0, out, 0);
    copyOut(b, 0, out, W * H * 4);
    copyOut(d, 0, out, W * H * 8);
    toHost(out);
    submit();
    out->markNonCoherentRange(0, out->desc.blockSize, false);
    const uint8_t *p = out->getMappedOffset(0);
    results[imageless].assign(p, p + W * H * 4 * 3);
    EXPECT_EQ(depthAt(out, W * H * 8, W, 0, 0), 0.75f);
    EXPECT_EQ(depthAt(out, W * H * 8, W, 4, 2), 0.5f);
    passes->clearFramebufferColorTarget(0);
    passes->clearFramebufferColorTarget(2);
    passes->clearFramebufferDepthTarget();
  }
  // Compares every byte of the three images, 864 per mode.
  EXPECT_EQ(results[0], results[1]);
}

// A resolve that outgrows the transfer buffer hands the old one to the frame slot; recording and
// replay finish in every mode (the front guard is never taken from the executing side).
TEST_F(PassGpu, ResolveReplacingItsBufferFinishesInEveryMode)
{
  constexpr uint32_t W = 4, H = 4;
  for (uint32_t mode : {DeviceContext::EXECUTION_MODE_IMMEDIATE, DeviceContext::EXECUTION_MODE_DEFERRED,
         DeviceContext::EXECUTION_MODE_THREADED})
  {
    SCOPED_TRACE(mode);
    // The sources have 2 and 4 layers, which take 2 * 4 * 4 * 4 = 128 and 256 bytes. The buffer
    // made for the first resolve is therefore too small for the second.
    Image *small = colorTarget(W, H, 2), *large = colorTarget(W, H, 4);
    Image *smallVol = image(VK_IMAGE_TYPE_3D, W, H, 2, 1, COLOR, VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    Image *largeVol = image(VK_IMAGE_TYPE_3D, W, H, 4, 1, COLOR, VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    const size_t releasedBefore = host->frame.buffersToDelete.size();
    uint64_t flags = 0;
    if (mode == DeviceContext::EXECUTION_MODE_DEFERRED)
      flags = 1ull << Device::Config::EXECUTE_DEFERRED;
    if (mode == DeviceContext::EXECUTION_MODE_THREADED)
      flags = 1ull << Device::Config::EXECUTE_THREADED;
    dev.configFlags = flags;
    // Declared before ctx, which keeps a pointer to it, so it is destroyed later.
    PassTarget target(*passes);
    auto ctx = std::make_unique<DeviceContext>(dev);
    ctx->setReplayTarget(&target);
    ctx->initExecutionMode(flags);

    // Clear both sources first so the copies read defined texels.
    auto run = [&] {
      // The order matters: with the large pair first, its buffer would also fit the small one and
      // nothing would be replaced.
      for (auto [src, dst] : {std::pair{small, smallVol}, std::pair{large, largeVol}})
      {
        Image *fbImages[9] = {src};
        ImageViewState fbViews[9];
        // The view spans every layer of the source, so the one clear defines all the texels the
        // resolve copies.
        fbViews[0] = target_view(COLOR, 0, src->getArrayLayers(), true);
        ctx->setFramebuffer(fbImages, fbViews, false, 0, false);
        E3DCOLOR colors[8] = {};
        ctx->beginPass({0, 0, W, H, 0.f, 1.f}, CLEAR_COLOR, colors, 1.f, 0);
        ctx->endPass();
        ctx->recordCommand(CmdResolveFramebuffer{0, dst});
      }
      ctx->flushFromFront();
      ctx->shutdownWorker(); // the threaded mode drains its pending work here
    };
    // Runs on a thread of its own so that a deadlock becomes a timeout here. run captures locals
    // by reference, so this thread leaves them alone until the future is ready.
    std::future<void> done = std::async(std::launch::async, run);
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    {
      fprintf(stderr, "resolve in execution mode %u did not finish within 5 s\n", mode);
      // Leaving the test normally would hang as well: the destructor of a future from std::async
      // waits for its task. Ending the process is the way out.
      abort();
    }
    done.get();
    ctx->setReplayTarget(nullptr);
    ctx.reset();
    // The context was destroyed just above, so the device must not keep pointing to it.
    dev.context = nullptr;
    // Just the small buffer was handed over. The large one is still the device's current buffer,
    // with 4 * 4 * 4 * 4 = 256 bytes.
    EXPECT_EQ(host->frame.buffersToDelete.size(), releasedBefore + 1);
    EXPECT_EQ(dev.transferBuffer3DEmulSize, 4 * W * H * 4);
    // The recorded copies use both transfer buffers, so the GPU has to finish before they are
    // destroyed below.
    submit();
    // Starts the next mode with the small buffer again.
    for (Buffer *b : host->frame.buffersToDelete)
      destroy(b);
    // Without this, TearDown would destroy the same buffers a second time.
    host->frame.buffersToDelete.clear();
    destroy(dev.transferBuffer3DEmul);
    dev.transferBuffer3DEmul = nullptr;
    // Pointer and size are reset together; a leftover size of 256 would describe a buffer that no
    // longer exists.
    dev.transferBuffer3DEmulSize = 0;
    passes->clearFramebufferColorTarget(0);
  }
}
