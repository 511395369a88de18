// Batched uploads and downloads on a function table without any driver: the barriers around texture
// uploads (partial or whole, into content or not, into what the work uses or not), the batch passes, the
// layouts given back after read-backs, and where each batch lands relative to the work's commands.
#include "execution/fakeContext.h"
#include "transferLog.h"
#include "device_context/execution_context.h"
#include "passes/fakeCommands.h"

#include <gtest/gtest.h>

using namespace drv3d_vulkan;
using upload_test::call_log;
using Lines = std::vector<std::string>;

namespace
{
constexpr uint32_t COLOR = 0; // B8G8R8A8_UNORM

struct FakeDevice
{
  Device dev;
  std::unique_ptr<DeviceContext> ctx;

  explicit FakeDevice(uint64_t flags = 0)
  {
    exec_test::install_call_log(dev.device);
    upload_test::install_transfer_log(dev.device);
    dev.device.device = (VkDevice)(uintptr_t)0xDE;
    dev.queues = DeviceQueueGroup(dev.device, DeviceQueueGroup::Info());
    dev.configFlags = flags;
    ctx = exec_test::start_fake_context(dev, dev.configFlags);
    call_log.take();
  }
  ~FakeDevice()
  {
    exec_test::stop_fake_context(dev, ctx);
    upload_test::remove_transfer_log(dev.device);
    exec_test::remove_call_log(dev.device);
    dev.device.device = VK_NULL_HANDLE;
  }
  PassExecution &passes() { return *ctx->getExecutionRecords()->execution.passes; }
  // Ends the work: the pre-frame buffer, the main buffer and their submit.
  Lines flush()
  {
    ctx->flushDraws(nullptr);
    return call_log.takeWith({"vkCmd", "vkQueueSubmit"});
  }
};

// Made-up handles: the call log names them by first sight.
std::unique_ptr<Image> image(uint32_t w, uint32_t h, uint32_t mips, uint32_t layers, uint32_t state, uint64_t handle)
{
  std::unique_ptr<Image> img = pass_test::fake_image(VK_IMAGE_TYPE_2D, w, h, 1, mips, layers, COLOR);
  for (uint8_t &b : img->subresourceStates)
    b = (uint8_t)(state | state << 3);
  img->setHandle(handle);
  return img;
}

std::unique_ptr<Buffer> buffer(uint64_t handle)
{
  BufferDescription bd;
  bd.blockSize = 1 << 20;
  auto b = std::make_unique<Buffer>(bd, false);
  b->setHandle(handle);
  return b;
}

VkBufferImageCopy region(uint32_t mip, int32_t x, int32_t y, uint32_t w, uint32_t h, VkDeviceSize offset = 0, uint32_t layer = 0,
  uint32_t layers = 1)
{
  VkBufferImageCopy r = {};
  r.bufferOffset = offset;
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, layer, layers};
  r.imageOffset = {x, y, 0};
  r.imageExtent = {w, h, 1};
  return r;
}
} // namespace

// The barrier into the transfer layout starts from the tracked state with its stages and accesses; the
// old layout is dropped only for a whole-mip upload or a subresource that never had content.
TEST(ImageUploadBarriers, StartFromTheTrackedStateUnlessNothingSurvives)
{
  struct Case
  {
    const char *name;
    uint32_t state;
    VkBufferImageCopy r;
    const char *before;
    const char *after;
  } cases[] = {
    {"partial into sampled content", IMAGE_STATE_SHADER_READ, region(0, 8, 8, 16, 16),
      "vkCmdPipelineBarrier C1 0x888->0x1000 img(I0 m0+1 l0+1 5->7 0x20->0x1000)",
      "vkCmdPipelineBarrier C1 0x1000->0x888 img(I0 m0+1 l0+1 7->5 0x1000->0x20)"},
    {"whole mip into sampled content", IMAGE_STATE_SHADER_READ, region(0, 0, 0, 64, 64),
      "vkCmdPipelineBarrier C1 0x888->0x1000 img(I0 m0+1 l0+1 0->7 0x20->0x1000)",
      "vkCmdPipelineBarrier C1 0x1000->0x888 img(I0 m0+1 l0+1 7->5 0x1000->0x20)"},
    {"whole second mip into sampled content", IMAGE_STATE_SHADER_READ, region(1, 0, 0, 32, 32),
      "vkCmdPipelineBarrier C1 0x888->0x1000 img(I0 m1+1 l0+1 0->7 0x20->0x1000)",
      "vkCmdPipelineBarrier C1 0x1000->0x888 img(I0 m1+1 l0+1 7->5 0x1000->0x20)"},
    {"partial into render target content", IMAGE_STATE_RENDER_TARGET, region(0, 0, 0, 64, 16),
      "vkCmdPipelineBarrier C1 0x400->0x1000 img(I0 m0+1 l0+1 2->7 0x180->0x1000)",
      "vkCmdPipelineBarrier C1 0x1000->0x888 img(I0 m0+1 l0+1 7->5 0x1000->0x20)"},
    {"partial into a never used image", IMAGE_STATE_INITIAL, region(0, 8, 8, 16, 16),
      "vkCmdPipelineBarrier C1 0x1->0x1000 img(I0 m0+1 l0+1 0->7 0x0->0x1000)",
      "vkCmdPipelineBarrier C1 0x1000->0x888 img(I0 m0+1 l0+1 7->5 0x1000->0x20)"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    FakeDevice f;
    auto img = image(64, 64, 2, 1, c.state, 0x500);
    auto staging = buffer(0x600);
    f.ctx->copyBufferToImage(staging.get(), img.get(), 1, &c.r, false);
    // The flush itself begins the (empty) main buffer C0; the pre-frame buffer is C1.
    const Lines got = f.flush();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], c.before);
    EXPECT_EQ(got[1], "vkCmdCopyBufferToImage C1 B0->I0 layout=7 " + upload_test::region_text(c.r));
    EXPECT_EQ(got[2], c.after);
    EXPECT_EQ(got[3], "vkQueueSubmit waits=[] cmds=[C1,C0] signals=[S0] fence=null");
    // The tracker knows where the upload left the subresource; the other mip is as it was.
    EXPECT_EQ(img->getState(c.r.imageSubresource.mipLevel, 0), IMAGE_STATE_SHADER_READ);
    EXPECT_EQ(img->getState(1 - c.r.imageSubresource.mipLevel, 0), (ImageState)c.state);
  }
}

// A subresource the work's commands use starts and ends the pre-frame buffer in the state those commands
// found it in (their frame-start state), not in the sampled state.
TEST(ImageUploadBarriers, WhatTheWorkUsesEndsInItsFrameStartState)
{
  FakeDevice f;
  auto img = image(64, 64, 1, 1, IMAGE_STATE_RENDER_TARGET, 0x500);
  auto staging = buffer(0x600);
  // The work samples last frame's render target: its main buffer begins with the target's layout.
  f.passes().registerImageState(img.get(), {0, 1}, {0, 1}, IMAGE_STATE_SHADER_READ);
  f.passes().updateImageState(img.get(), IMAGE_STATE_SHADER_READ, {0, 1}, {0, 1});
  const VkBufferImageCopy r = region(0, 0, 0, 16, 16);
  f.ctx->copyBufferToImage(staging.get(), img.get(), 1, &r, false);
  EXPECT_EQ(f.flush(), (Lines{
                         "vkCmdPipelineBarrier C0 0x400->0x888 img(I0 m0+1 l0+1 2->5 0x180->0x20)",
                         "vkCmdPipelineBarrier C1 0x400->0x1000 img(I0 m0+1 l0+1 2->7 0x180->0x1000)",
                         "vkCmdCopyBufferToImage C1 B0->I0 layout=7 " + upload_test::region_text(r),
                         "vkCmdPipelineBarrier C1 0x1000->0x400 img(I0 m0+1 l0+1 7->2 0x1000->0x180)",
                         "vkQueueSubmit waits=[] cmds=[C1,C0] signals=[S0] fence=null",
                       }));
  // The main buffer's own transition still stands at its end.
  EXPECT_EQ(img->getState(0, 0), IMAGE_STATE_SHADER_READ);
}

// A never-used subresource that the work's commands use after the upload is not transitioned from
// undefined over the uploaded texels.
TEST(ImageUploadBarriers, UploadedTexelsAreContentForTheWorksCommands)
{
  FakeDevice f;
  auto img = image(32, 32, 1, 1, IMAGE_STATE_INITIAL, 0x500);
  auto staging = buffer(0x600);
  const VkBufferImageCopy r = region(0, 0, 0, 8, 8);
  f.ctx->copyBufferToImage(staging.get(), img.get(), 1, &r, false);
  f.passes().registerImageState(img.get(), {0, 1}, {0, 1}, IMAGE_STATE_SHADER_READ);
  EXPECT_EQ(f.flush(), (Lines{
                         "vkCmdPipelineBarrier C1 0x1->0x1000 img(I0 m0+1 l0+1 0->7 0x0->0x1000)",
                         "vkCmdCopyBufferToImage C1 B0->I0 layout=7 " + upload_test::region_text(r),
                         "vkCmdPipelineBarrier C1 0x1000->0x888 img(I0 m0+1 l0+1 7->5 0x1000->0x20)",
                         "vkQueueSubmit waits=[] cmds=[C1,C0] signals=[S0] fence=null",
                       }));
  EXPECT_EQ(img->getState(0, 0), IMAGE_STATE_SHADER_READ);
}

// A sealing upload replaces the states with sampled ones before the work runs; the pre-frame buffer
// still starts from what the image really held. The same whether the work is replayed later or the
// upload meets the executing side at once.
TEST(ImageUploadBarriers, SealingUploadsStartFromThePreviousStates)
{
  for (uint64_t mode : {0ull, 1ull << Device::Config::EXECUTE_DEFERRED})
  {
    SCOPED_TRACE(mode);
    FakeDevice f(mode);
    auto fresh = image(16, 16, 1, 1, IMAGE_STATE_INITIAL, 0x500);
    auto used = image(16, 16, 1, 1, IMAGE_STATE_RENDER_TARGET, 0x501);
    auto staging = buffer(0x600);
    const VkBufferImageCopy whole = region(0, 0, 0, 16, 16), part = region(0, 4, 4, 4, 4);
    f.ctx->copyBufferToImage(staging.get(), fresh.get(), 1, &whole, true);
    f.ctx->copyBufferToImage(staging.get(), used.get(), 1, &part, true);
    // Deferred, the seal lands when the work is replayed.
    EXPECT_EQ(fresh->isSealed(), mode == 0);
    EXPECT_EQ(f.flush(), (Lines{
                           "vkCmdPipelineBarrier C1 0x401->0x1000 img(I0 m0+1 l0+1 0->7 0x0->0x1000) img(I1 m0+1 l0+1 2->7 0x180->0x1000)",
                           "vkCmdCopyBufferToImage C1 B0->I0 layout=7 " + upload_test::region_text(whole),
                           "vkCmdCopyBufferToImage C1 B0->I1 layout=7 " + upload_test::region_text(part),
                           "vkCmdPipelineBarrier C1 0x1000->0x888 img(I0 m0+1 l0+1 7->5 0x1000->0x20) img(I1 m0+1 l0+1 7->5 0x1000->0x20)",
                           "vkQueueSubmit waits=[] cmds=[C1,C0] signals=[S0] fence=null",
                         }));
    EXPECT_TRUE(fresh->isSealed());
    EXPECT_EQ(used->subresourceStates, std::vector<uint8_t>(1, IMAGE_STATE_SHADER_READ));
  }
}

// The debug flush after each draw flushes a work's lists again: the second time the upload starts from
// where the first left the texture, not from the undefined content it found before the work.
TEST(ImageUploadBarriers, AFlushAgainStartsFromTheTrackedState)
{
  FakeDevice f;
  auto img = image(32, 32, 1, 1, IMAGE_STATE_INITIAL, 0x500);
  auto staging = buffer(0x600);
  const VkBufferImageCopy r = region(0, 0, 0, 8, 8);
  f.ctx->copyBufferToImage(staging.get(), img.get(), 1, &r, false);
  DeviceContext::ExecutionContext &exec = *f.ctx->getExecutionRecords()->context;
  exec.beginWork(f.ctx->currentWork());
  Lines firstAndSecond;
  for (int i = 0; i < 2; ++i)
  {
    exec.flush(nullptr);
    const Lines barriers = call_log.takeWith({"vkCmdPipelineBarrier"});
    ASSERT_EQ(barriers.size(), 2u);
    firstAndSecond.push_back(barriers[0].substr(barriers[0].find(' ', 22)));
  }
  EXPECT_EQ(firstAndSecond, (Lines{" 0x1->0x1000 img(I0 m0+1 l0+1 0->7 0x0->0x1000)", " 0x888->0x1000 img(I0 m0+1 l0+1 5->7 0x20->0x1000)"}));
  std::lock_guard<FrontGuard> guard(f.ctx->getFrontGuard());
  f.ctx->currentWork().postFlush();
}

// Several regions of one subresource, several uploads of one image: each subresource is moved once, from
// the state the first upload found, and whole once any region covers it.
TEST(ImageUploadBarriers, EachSubresourceIsMovedOncePerBatch)
{
  FakeDevice f;
  auto img = image(16, 16, 2, 2, IMAGE_STATE_INITIAL, 0x500);
  auto staging = buffer(0x600);
  const VkBufferImageCopy first[2] = {region(0, 0, 0, 4, 4, 0, 0, 2), region(0, 8, 8, 4, 4, 64, 0, 2)};
  const VkBufferImageCopy second[2] = {region(0, 4, 4, 4, 4, 128), region(1, 0, 0, 8, 8, 256, 1)};
  f.ctx->copyBufferToImage(staging.get(), img.get(), 2, first, false);
  f.ctx->copyBufferToImage(staging.get(), img.get(), 2, second, false);
  const Lines got = f.flush();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "vkCmdPipelineBarrier C1 0x1->0x1000 img(I0 m0+1 l0+1 0->7 0x0->0x1000) img(I0 m0+1 l1+1 0->7 0x0->0x1000) "
                    "img(I0 m1+1 l1+1 0->7 0x0->0x1000)");
  EXPECT_EQ(got[3], "vkCmdPipelineBarrier C1 0x1000->0x888 img(I0 m0+1 l0+1 7->5 0x1000->0x20) img(I0 m0+1 l1+1 7->5 0x1000->0x20) "
                    "img(I0 m1+1 l1+1 7->5 0x1000->0x20)");
  EXPECT_EQ(img->getState(1, 0), IMAGE_STATE_INITIAL);
  EXPECT_EQ(img->getState(1, 1), IMAGE_STATE_SHADER_READ);
}

TEST(ImageUploadBatch, LaterUploadsOfTheSameAreaWin)
{
  FakeDevice f;
  auto img = image(64, 64, 1, 1, IMAGE_STATE_SHADER_READ, 0x500);
  auto other = image(64, 64, 1, 1, IMAGE_STATE_SHADER_READ, 0x501);
  auto a = buffer(0x600), b = buffer(0x601), c = buffer(0x602);
  const VkBufferImageCopy area = region(0, 16, 16, 16, 16, 0), rest = region(0, 0, 0, 8, 8, 1024);
  // Same area from another buffer offset still counts: only the image side is compared.
  const VkBufferImageCopy again = region(0, 16, 16, 16, 16, 4096);
  const VkBufferImageCopy firstRegions[2] = {area, rest};
  f.ctx->copyBufferToImage(a.get(), img.get(), 2, firstRegions, false);
  f.ctx->copyBufferToImage(a.get(), other.get(), 1, &area, false);
  f.ctx->copyBufferToImage(b.get(), img.get(), 1, &again, false);
  f.ctx->copyBufferToImage(c.get(), img.get(), 1, &again, false);
  const Lines copies = [&] {
    Lines r;
    for (const std::string &l : f.flush())
      if (l.rfind("vkCmdCopyBufferToImage", 0) == 0)
        r.push_back(l);
    return r;
  }();
  EXPECT_EQ(copies, (Lines{
                      "vkCmdCopyBufferToImage C1 B0->I0 layout=7 " + upload_test::region_text(rest),
                      "vkCmdCopyBufferToImage C1 B0->I1 layout=7 " + upload_test::region_text(area),
                      "vkCmdCopyBufferToImage C1 B1->I0 layout=7 " + upload_test::region_text(again),
                    }));
}

TEST(ImageUploadBatch, DeduplicationRemovesOnlyOverwrittenRegions)
{
  auto r = [](uint32_t mip, int32_t x, uint32_t layer, VkDeviceSize offset) { return region(mip, x, 0, 4, 4, offset, layer); };
  const VkImage i0 = (VkImage)(uintptr_t)0x10, i1 = (VkImage)(uintptr_t)0x11;
  std::vector<VkBufferImageCopy> regions = {r(0, 0, 0, 0), r(0, 4, 0, 1), r(1, 0, 0, 2), // entry 0: i0
    r(0, 4, 0, 3),                                                                     // entry 1: i1, other image
    r(0, 0, 0, 4), r(1, 0, 1, 5),                                                      // entry 2: i0, overwrites region 0
    r(1, 0, 0, 6), r(0, 4, 0, 7)};                                                     // entry 3: i0, overwrites 1, 2
  std::vector<ImageCopyInfo> entries = {
    {nullptr, i0, VK_NULL_HANDLE, 0, 3}, {nullptr, i1, VK_NULL_HANDLE, 3, 1}, {nullptr, i0, VK_NULL_HANDLE, 4, 2},
    {nullptr, i0, VK_NULL_HANDLE, 6, 2}};
  DeviceContext::deduplicateImageToBufferCopies(entries, regions);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].imageHandle, i1);
  EXPECT_EQ(entries[1].copyCount, 2u);
  EXPECT_EQ(entries[2].copyCount, 2u);
  std::vector<VkDeviceSize> kept;
  for (const ImageCopyInfo &e : entries)
    for (uint32_t k = 0; k < e.copyCount; ++k)
      kept.push_back(regions[e.copyIndex + k].bufferOffset);
  EXPECT_EQ(kept, (std::vector<VkDeviceSize>{3, 4, 5, 6, 7}));
}

TEST(BufferUploadBatch, OptimisationGivesOneEntryPerPairInRecordingOrder)
{
  auto h = [](uintptr_t v) { return (VkBuffer)v; };
  std::vector<BufferCopyInfo> entries = {
    {h(0xB), h(0xD), 0, 1}, {h(0xA), h(0xD), 1, 1}, {h(0xB), h(0xD), 2, 1}, {h(0xB), h(0xE), 3, 1}, {h(0xB), h(0xD), 4, 1}};
  std::vector<VkBufferCopy> regions = {{0, 0, 10}, {1, 1, 11}, {2, 2, 12}, {3, 3, 13}, {4, 4, 14}};
  DeviceContext::optimizeBufferCopies(entries, regions);
  ASSERT_EQ(entries.size(), 3u);
  // Sorted by source, then destination; each pair's regions in recording order.
  const std::pair<uintptr_t, std::vector<VkDeviceSize>> expected[3] = {{0xA, {11}}, {0xB, {10, 12, 14}}, {0xB, {13}}};
  for (size_t i = 0; i < 3; ++i)
  {
    EXPECT_EQ((uintptr_t)entries[i].src, expected[i].first);
    std::vector<VkDeviceSize> sizes;
    for (uint32_t k = 0; k < entries[i].copyCount; ++k)
      sizes.push_back(regions[entries[i].copyIndex + k].size);
    EXPECT_EQ(sizes, expected[i].second) << i;
  }
  EXPECT_EQ((uintptr_t)entries[2].dst, 0xEu);
}

TEST(BufferUploadBatch, TheConfigurationFlagMergesCopiesOfOnePair)
{
  for (bool optimise : {false, true})
  {
    SCOPED_TRACE(optimise);
    FakeDevice f(optimise ? 1ull << Device::Config::OPTIMIZE_BUFFER_UPLOADS : 0);
    auto staging = buffer(0x600), dst = buffer(0x700);
    f.ctx->uploadBuffer(staging.get(), dst.get(), 0, 64, 16);
    f.ctx->uploadBuffer(staging.get(), dst.get(), 16, 0, 32);
    const Lines want = optimise ? Lines{"vkCmdCopyBuffer C1 B0->B1 [0->64 16] [16->0 32]",
                                    "vkCmdPipelineBarrier C1 0x1000->0x10000 buf(B1 0x1000->0x8000 64+16) buf(B1 0x1000->0x8000 0+32)",
                                    "vkQueueSubmit waits=[] cmds=[C1,C0] signals=[S0] fence=null"}
                                : Lines{"vkCmdCopyBuffer C1 B0->B1 [0->64 16]", "vkCmdCopyBuffer C1 B0->B1 [16->0 32]",
                                    "vkCmdPipelineBarrier C1 0x1000->0x10000 buf(B1 0x1000->0x8000 64+16) buf(B1 0x1000->0x8000 0+32)",
                                    "vkQueueSubmit waits=[] cmds=[C1,C0] signals=[S0] fence=null"};
    EXPECT_EQ(f.flush(), want);
  }
}

// Read-backs move each subresource to the transfer source once and give it its layout back afterwards.
TEST(ImageDownloads, LayoutsAreGivenBackAfterTheCopies)
{
  // Outlives the device: its frame slot completes the state.
  AsyncCompletionState done;
  FakeDevice f;
  auto img = image(32, 32, 2, 1, IMAGE_STATE_RENDER_TARGET, 0x500);
  img->setState(1, 0, IMAGE_STATE_SHADER_READ);
  auto readback = buffer(0x600);
  const VkBufferImageCopy regions[3] = {region(0, 0, 0, 16, 32, 0), region(0, 16, 0, 16, 32, 2048), region(1, 0, 0, 16, 16, 4096)};
  f.ctx->copyImageToBuffer(img.get(), readback.get(), 3, regions, &done);
  EXPECT_EQ(done.state.load(), ASYNC_COMPLETION_PENDING);
  const Lines got = f.flush();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "vkCmdPipelineBarrier C0 0xc88->0x1000 img(I0 m0+1 l0+1 2->6 0x180->0x800) img(I0 m1+1 l0+1 5->6 0x20->0x800)");
  EXPECT_EQ(got[1], "vkCmdCopyImageToBuffer C0 I0->B0 layout=6 " + upload_test::region_text(regions[0]) + " " +
                      upload_test::region_text(regions[1]) + " " + upload_test::region_text(regions[2]));
  EXPECT_EQ(got[2], "vkCmdPipelineBarrier C0 0x1000->0x4000 buf(B0 0x1000->0x2000 0+2048) buf(B0 0x1000->0x2000 2048+2048) "
                    "buf(B0 0x1000->0x2000 4096+1024)");
  EXPECT_EQ(got[3], "vkCmdPipelineBarrier C0 0x1000->0x1 img(I0 m0+1 l0+1 6->2 0x800->0x0) img(I0 m1+1 l0+1 6->5 0x800->0x0)");
  EXPECT_EQ(got[4], "vkQueueSubmit waits=[] cmds=[C0] signals=[S0] fence=null");
  EXPECT_EQ(img->getState(0, 0), IMAGE_STATE_RENDER_TARGET);
  EXPECT_EQ(img->getState(1, 0), IMAGE_STATE_SHADER_READ);
}

// An image evicted between recording and flush is neither moved nor copied, in either direction.
TEST(TransferBatches, ImagesNotResidentAtFlushAreSkipped)
{
  FakeDevice f;
  ImageDescription desc;
  desc.createInfo.imageType = VK_IMAGE_TYPE_2D;
  desc.createInfo.extent = {8, 8, 1};
  desc.createInfo.mipLevels = 1;
  desc.createInfo.arrayLayers = 1;
  Image evicted(desc, true);
  evicted.setHandle(0x500);
  ASSERT_FALSE(evicted.isResident());
  auto b = buffer(0x600);
  const VkBufferImageCopy r = region(0, 0, 0, 8, 8);
  f.ctx->copyBufferToImage(b.get(), &evicted, 1, &r, false);
  f.ctx->copyImageToBuffer(&evicted, b.get(), 1, &r, nullptr);
  EXPECT_EQ(f.flush(), (Lines{"vkQueueSubmit waits=[] cmds=[C1,C0] signals=[S0] fence=null"}));
}

// A layout cannot go back to undefined: a never-used subresource stays a transfer source, tracked as one.
TEST(ImageDownloads, NeverUsedSubresourcesStayTransferSources)
{
  FakeDevice f;
  auto img = image(8, 8, 1, 1, IMAGE_STATE_INITIAL, 0x500);
  auto readback = buffer(0x600);
  const VkBufferImageCopy r = region(0, 0, 0, 8, 8);
  f.ctx->copyImageToBuffer(img.get(), readback.get(), 1, &r, nullptr);
  const Lines got = f.flush();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "vkCmdPipelineBarrier C0 0x1->0x1000 img(I0 m0+1 l0+1 0->6 0x0->0x800)");
  EXPECT_EQ(got[2], "vkCmdPipelineBarrier C0 0x1000->0x4000 buf(B0 0x1000->0x2000 0+256)");
  EXPECT_EQ(img->getState(0, 0), IMAGE_STATE_TRANSFER_SOURCE);
}

// Uploads go into a buffer submitted ahead of the work's own; downloads and host flushes follow the
// work's last command, even when recorded before it.
TEST(TransferBatches, UploadsPrecedeAndDownloadsFollowTheWorksCommands)
{
  FakeDevice f(1ull << Device::Config::OPTIMIZE_BUFFER_UPLOADS);
  auto img = image(8, 8, 1, 1, IMAGE_STATE_SHADER_READ, 0x500);
  auto a = buffer(0x600), b = buffer(0x601);
  f.ctx->donwloadBuffer(a.get(), b.get(), 0, 0, 64);
  f.ctx->flushBufferToHost(b.get(), 32, 32);
  f.ctx->recordCommand(CmdClearColorTexture{img.get(), {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, {}});
  f.ctx->uploadBuffer(a.get(), b.get(), 0, 128, 64);
  const Lines got = f.flush();
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0], "vkCmdPipelineBarrier C0 0x888->0x1000 img(I0 m0+1 l0+1 5->7 0x20->0x1000)");
  EXPECT_EQ(got[1].rfind("vkCmdClearColorImage C0", 0), 0u);
  EXPECT_EQ(got[2], "vkCmdCopyBuffer C1 B0->B1 [0->128 64]");
  EXPECT_EQ(got[3], "vkCmdPipelineBarrier C1 0x1000->0x10000 buf(B1 0x1000->0x8000 128+64)");
  EXPECT_EQ(got[4], "vkCmdPipelineBarrier C0 0x10000->0x1000 buf(B0 0x10000->0x800 0+64)");
  EXPECT_EQ(got[5], "vkCmdCopyBuffer C0 B0->B1 [0->0 64]");
  EXPECT_EQ(got[6], "vkCmdPipelineBarrier C0 0x1000->0x4000 buf(B1 0x1000->0x2000 0+64)");
  // An empty range still makes the earlier writes available.
  EXPECT_EQ(got[7], "vkCmdPipelineBarrier C0 0x10000->0x4000 buf(B1 0x10000->0x2000 32+0)");
  EXPECT_EQ(got[8], "vkQueueSubmit waits=[] cmds=[C1,C0] signals=[S0] fence=null");
}

// Image regions are kept as the caller made them (absolute); the host copy of a residency restore is
// released with the work.
TEST(TransferBatches, FrontEndListsKeepRegionsAsGiven)
{
  FakeDevice f(1ull << Device::Config::EXECUTE_DEFERRED);
  auto img = image(8, 8, 1, 1, IMAGE_STATE_SHADER_READ, 0x500);
  BufferDescription bd;
  bd.blockSize = 256;
  bd.discardCount = 2;
  Buffer staging(bd, false);
  staging.setHandle(0x600);
  staging.currentDiscardIndex = 1;
  VkBufferImageCopy r = region(0, 0, 0, 8, 8, 256 + 8);
  f.ctx->copyBufferToImage(&staging, img.get(), 1, &r, false);
  RenderWork &w = f.ctx->currentWork();
  ASSERT_EQ(w.imageUploadCopies.size(), 1u);
  EXPECT_EQ(w.imageUploadCopies[0].bufferOffset, 264u);
  EXPECT_EQ(w.imageUploads[0].buffer, (VkBuffer)(uintptr_t)0x600);
  // Deferred: the executing side has not seen the upload yet.
  EXPECT_EQ(w.imageUploads[0].stateCapture, UINT32_MAX);
  {
    std::lock_guard<FrontGuard> guard(f.ctx->getFrontGuard());
    f.ctx->copyImageToHostCopyBuffer(img.get(), &staging, 1, &r);
  }
  EXPECT_EQ(w.imageDownloadCopies.back().bufferOffset, 264u);
  EXPECT_TRUE(w.imageDownloads.back().image == img.get());
  // A restored image's host copy goes with the work that reads it.
  {
    std::lock_guard<FrontGuard> guard(f.ctx->getFrontGuard());
    f.ctx->copyHostCopyToImage(&staging, img.get(), 1, &r);
  }
  ASSERT_EQ(w.imageUploads.size(), 2u);
  EXPECT_EQ(w.imageUploadCopies.back().bufferOffset, 264u);
  ASSERT_FALSE(w.buffersToDestroy.empty());
  EXPECT_EQ(w.buffersToDestroy.back(), &staging);
  // Never replayed: the work's lists name objects of this test only.
  std::lock_guard<FrontGuard> guard(f.ctx->getFrontGuard());
  w.postFlush();
}
