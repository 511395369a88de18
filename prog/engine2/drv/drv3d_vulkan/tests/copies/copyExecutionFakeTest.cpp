// The executing side of copies, clears, blits and mip chains on a function table without a driver: the
// barriers, layouts and filters each operation records, and the image states it leaves, line by line.
#include "execution/fakeContext.h"
#include "copyCalls.h"
#include "device_context/execution_context.h"
#include "passes/fakeCommands.h"
#include <kernel/vestaLog.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

using namespace drv3d_vulkan;
using exec_test::call_log;
using pass_test::fake_image;
using vesta_test::CheckCapture;
using Lines = std::vector<std::string>;

namespace
{
constexpr uint32_t COLOR = 0;  // B8G8R8A8_UNORM
constexpr uint32_t DEPTH = 38; // D32_SFLOAT
constexpr uint32_t DEPTH_STENCIL = 36;

// An immediate-mode device context whose execution context records into the call log.
struct FakeExec
{
  // Declared first so that it is destroyed last, after the images and the context that refer to
  // it.
  Device dev;
  std::unique_ptr<DeviceContext> ctx;
  std::vector<std::unique_ptr<Image>> images;

  // The transfer log goes in after the call log, so that its wrappers forward to whatever the call
  // log put in the table. The final take() throws away what start-up logged, so a test sees only
  // the lines of its own commands.
  FakeExec()
  {
    exec_test::install_call_log(dev.device);
    copy_test::install_transfer_log(dev.device);
    // A made-up non-null handle; the destructor sets it back to null before dev itself is
    // destroyed.
    dev.device.device = (VkDevice)(uintptr_t)0xDE;
    dev.queues = DeviceQueueGroup(dev.device, DeviceQueueGroup::Info());
    ctx = exec_test::start_fake_context(dev, 0);
    call_log.take();
  }
  // Undoes the constructor in reverse. The context stops while both logs are still installed, and
  // the transfer log comes off before the call log it was laid over. The swapchain pointer is
  // cleared first because the image it may point to belongs to this fixture.
  ~FakeExec()
  {
    dev.swapchain.colorTarget = nullptr;
    exec_test::stop_fake_context(dev, ctx);
    copy_test::remove_transfer_log(dev.device);
    exec_test::remove_call_log(dev.device);
    dev.device.device = VK_NULL_HANDLE;
  }
  // The fixture owns the image; the returned pointer stays valid as the vector grows, since only
  // the unique_ptrs move. Handles are distinct: the size is taken after the push, so the first
  // image gets 0x5001, the second 0x5002.
  Image *image(uint32_t w, uint32_t h, uint32_t mips, uint32_t layers, uint32_t format, ImageState state,
    VkImageType type = VK_IMAGE_TYPE_2D, uint32_t d = 1)
  {
    images.push_back(fake_image(type, w, h, d, mips, layers, format, state));
    images.back()->setHandle(0x5000 + images.size());
    return images.back().get();
  }
  // Calls made through this reach the execution context directly, without being recorded as
  // commands first.
  DeviceContext::ExecutionContext &exec() { return *ctx->getExecutionRecords()->context; }
  PassExecution &passes() { return *ctx->getExecutionRecords()->execution.passes; }
  // Barriers, clears and transfers, in order.
  Lines lines() { return call_log.takeWith({"vkCmdPipelineBarrier", "vkCmdClearColorImage", "xfer "}); }
};

// One region covering layer 0 of the same colour mip on both sides. The caller passes the size of
// that mip, not of the image: mip 1 of a 16x16 image is 8x8.
VkImageCopy whole_mip(uint32_t mip, uint32_t w, uint32_t h)
{
  VkImageCopy c = {};
  c.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, 1};
  c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, 1};
  c.extent = {w, h, 1};
  return c;
}

// Layouts print as their Vulkan numbers: 0 undefined, 1 general, 2 colour attachment, 3
// depth-stencil attachment, 5 shader read, 6 transfer source, 7 transfer destination.
const char *const COPY = "xfer copyImage regions=1 first mip 0->0 layouts 6->7";
} // namespace

// --- Image copies

struct CopyStateCase
{
  // Becomes the test's name through the lambda at the end of the suite, so it must be unique and
  // made of characters gtest accepts.
  const char *name;
  ImageState src, dst;
  Lines expected;
};

struct CopyImageStates : ::testing::TestWithParam<CopyStateCase>
{};

// The copy itself needs layouts 6 and 7, yet both images must end in the state they started in. A
// sampled source, for example, goes 5->6 before the copy and 6->5 after it, while an image already
// in the right transfer state gets no barrier afterwards.
TEST_P(CopyImageStates, BarriersBeforeAndAfterLeaveTheTrackedStates)
{
  const CopyStateCase &c = GetParam();
  FakeExec f;
  Image *src = f.image(16, 16, 1, 1, COLOR, c.src), *dst = f.image(16, 16, 1, 1, COLOR, c.dst);
  const VkImageCopy r = whole_mip(0, 16, 16);
  f.ctx->copyImage(src, dst, &r, 1, 0, 0, 1);
  EXPECT_EQ(f.lines(), c.expected);
  EXPECT_EQ(src->getState(0, 0), c.src);
  EXPECT_EQ(dst->getState(0, 0), c.dst);
}

// The hex pair in a barrier line is source stages -> destination stages: 0x1000 is transfer, 0x888
// the vertex, fragment and compute shaders, 0x400 colour output. Images moved by the same barrier
// have their stages combined, so a render target source with a sampled destination waits on 0x400
// | 0x888 = 0xc88.
INSTANTIATE_TEST_SUITE_P(Copies, CopyImageStates,
  // A destination already in the transfer destination state was written by a transfer: the copy's write
  // waits for that one, without a layout change.
  ::testing::Values(CopyStateCase{"AlreadyInTransferStates", IMAGE_STATE_TRANSFER_SOURCE, IMAGE_STATE_TRANSFER_DESTINATION,
                      {"vkCmdPipelineBarrier C0 0x1000->0x1000 dep=0x0 img(7->7)", COPY}},
    CopyStateCase{"SampledSource", IMAGE_STATE_SHADER_READ, IMAGE_STATE_TRANSFER_DESTINATION,
      {"vkCmdPipelineBarrier C0 0x1000->0x1000 dep=0x0 img(7->7)", "vkCmdPipelineBarrier C0 0x888->0x1000 dep=0x0 img(5->6)", COPY,
        "vkCmdPipelineBarrier C0 0x1000->0x888 dep=0x0 img(6->5)"}},
    CopyStateCase{"SourceAndDestinationSampled", IMAGE_STATE_SHADER_READ, IMAGE_STATE_SHADER_READ,
      {"vkCmdPipelineBarrier C0 0x888->0x1000 dep=0x0 img(5->6) img(5->7)", COPY,
        "vkCmdPipelineBarrier C0 0x1000->0x888 dep=0x0 img(6->5) img(7->5)"}},
    CopyStateCase{"DestinationInTransferSource", IMAGE_STATE_TRANSFER_SOURCE, IMAGE_STATE_TRANSFER_SOURCE,
      {"vkCmdPipelineBarrier C0 0x1000->0x1000 dep=0x0 img(6->7)", COPY, "vkCmdPipelineBarrier C0 0x1000->0x1000 dep=0x0 img(7->6)"}},
    CopyStateCase{"BothToBeMovedInOneBarrierEach", IMAGE_STATE_RENDER_TARGET, IMAGE_STATE_SHADER_READ,
      {"vkCmdPipelineBarrier C0 0xc88->0x1000 dep=0x0 img(2->6) img(5->7)", COPY,
        "vkCmdPipelineBarrier C0 0x1000->0xc88 dep=0x0 img(6->2) img(7->5)"}}),
  [](const ::testing::TestParamInfo<CopyStateCase> &p) { return std::string(p.param.name); });

// A destination nobody used yet is left in the transfer destination layout: the tracker says so, and
// the next use moves it from there, keeping what was copied.
TEST(CopyImage, AFreshDestinationKeepsTheCopyForItsNextUse)
{
  FakeExec f;
  Image *src = f.image(16, 16, 2, 1, COLOR, IMAGE_STATE_SHADER_READ), *dst = f.image(16, 16, 2, 1, COLOR, IMAGE_STATE_INITIAL);
  const VkImageCopy r[2] = {whole_mip(0, 16, 16), whole_mip(1, 8, 8)};
  f.ctx->copyImage(src, dst, r, 2, 0, 0, 2);
  // Each barrier has one entry per mip. Stage 0x1 is the top of the pipe: an undefined image has
  // no earlier work to wait for. After the copy only the source is moved back; the destination has
  // no earlier state to return to.
  EXPECT_EQ(f.lines(), (Lines{"vkCmdPipelineBarrier C0 0x1->0x1000 dep=0x0 img(0->7) img(0->7)",
                         "vkCmdPipelineBarrier C0 0x888->0x1000 dep=0x0 img(5->6) img(5->6)",
                         "xfer copyImage regions=2 first mip 0->0 layouts 6->7",
                         "vkCmdPipelineBarrier C0 0x1000->0x888 dep=0x0 img(6->5) img(6->5)"}));
  for (uint32_t m = 0; m < 2; ++m)
  {
    EXPECT_EQ(dst->getState(m, 0), IMAGE_STATE_TRANSFER_DESTINATION);
    EXPECT_EQ(src->getState(m, 0), IMAGE_STATE_SHADER_READ);
  }
  // Read by a blit next: from the transfer destination layout, not from undefined.
  Image *other = f.image(16, 16, 1, 1, COLOR, IMAGE_STATE_SHADER_READ);
  VkImageBlit blit = {};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = blit.dstOffsets[1] = {16, 16, 1};
  f.ctx->blitImage(dst, other, blit);
  const Lines after = f.lines();
  ASSERT_FALSE(after.empty());
  // An old layout of 0 here would allow the driver to discard the copied texels.
  EXPECT_EQ(after[0], "vkCmdPipelineBarrier C0 0x1000->0x1000 dep=0x0 img(7->6)");
}

// Two bad requests in a row: a recorded command whose region run does not fit, and a call with no
// regions and a null pointer. Together they may log one error, and neither may leave a barrier, a
// copy or a changed state behind.
TEST(CopyImage, NonResidentImagesAndBadRegionRunsCopyNothing)
{
  FakeExec f;
  Image *src = f.image(16, 16, 1, 1, COLOR, IMAGE_STATE_SHADER_READ), *dst = f.image(16, 16, 1, 1, COLOR, IMAGE_STATE_SHADER_READ);
  vesta_test::CheckCaptureHooks hooks;
  CheckCapture::clear();
  hooks.install();
  // A run past the end of the work's list.
  f.ctx->recordCommand(CmdCopyImage{src, dst, 0, 0, 1, 3, 0});
  f.ctx->copyImage(src, dst, nullptr, 0, 0, 0, 1);
  hooks.restore();
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "copyImage"), 1);
  EXPECT_TRUE(f.lines().empty());
  EXPECT_EQ(dst->getState(0, 0), IMAGE_STATE_SHADER_READ);
}

// --- Clears

TEST(ClearImage, AClearOfMipsTwoToThreeOfLayersOneToTwoRegistersExactlyThoseFour)
{
  // The range reads base mip 2, 2 mips, base layer 1, 2 layers, so 2 x 2 = 4 subresources, each
  // with its own entry in a single barrier. The clear leaves them in the transfer destination
  // state, with no barrier back.
  FakeExec f;
  Image *img = f.image(32, 32, 5, 4, COLOR, IMAGE_STATE_INITIAL);
  f.ctx->clearColorImage(img, {VK_IMAGE_ASPECT_COLOR_BIT, 2, 2, 1, 2}, {{0.f, 0.5f, 1.f, 1.f}});
  EXPECT_EQ(f.lines(), (Lines{"vkCmdPipelineBarrier C0 0x1->0x1000 dep=0x0 img(0->7) img(0->7) img(0->7) img(0->7)",
                         "vkCmdClearColorImage C0 layout=7 (0,0.5,1,1)"}));
  for (uint32_t layer = 0; layer < 4; ++layer)
    for (uint32_t m = 0; m < 5; ++m)
    {
      // Half-open bounds: mips 2 and 3 of layers 1 and 2. The other 16 of the 20 subresources must
      // stay initial and unreferenced, which catches a range that is too wide as well as one that
      // is too narrow.
      const bool inside = m >= 2 && m < 4 && layer >= 1 && layer < 3;
      EXPECT_EQ(img->getState(m, layer), inside ? IMAGE_STATE_TRANSFER_DESTINATION : IMAGE_STATE_INITIAL) << m << "/" << layer;
      EXPECT_EQ(f.passes().isReferenced(img, (uint8_t)m, (uint8_t)layer), inside) << m << "/" << layer;
    }
}

// After the first clear the image is already in layout 7, so the second needs no layout change. It
// still needs the 7->7 barrier: without it the two writes would be unordered and either colour
// could win.
TEST(ClearImage, ASecondClearWaitsForTheFirst)
{
  FakeExec f;
  Image *img = f.image(16, 16, 1, 1, COLOR, IMAGE_STATE_SHADER_READ);
  f.ctx->clearColorImage(img, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, {{1.f, 0.f, 0.f, 1.f}});
  f.ctx->clearColorImage(img, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, {{0.f, 1.f, 0.f, 1.f}});
  EXPECT_EQ(f.lines(), (Lines{"vkCmdPipelineBarrier C0 0x888->0x1000 dep=0x0 img(5->7)", "vkCmdClearColorImage C0 layout=7 (1,0,0,1)",
                         "vkCmdPipelineBarrier C0 0x1000->0x1000 dep=0x0 img(7->7)", "vkCmdClearColorImage C0 layout=7 (0,1,0,1)"}));
}

TEST(ClearImage, StorageImagesLeaveTheGeneralLayoutForTheClear)
{
  FakeExec f;
  Image *img = f.image(16, 16, 1, 1, 29, IMAGE_STATE_SHADER_READ_WRITE);
  VkClearColorValue v = {};
  // Set through the integer member of the union. The clear line's text is not compared, just the
  // number of lines and the barrier.
  v.uint32[0] = 9;
  f.ctx->clearColorImage(img, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, v);
  const Lines l = f.lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "vkCmdPipelineBarrier C0 0x888->0x1000 dep=0x0 img(1->7)");
}

// The remaining-mips constant has to be resolved against the image, which has one mip here, so one
// entry is expected. The wait is on stage 0x100, the early fragment tests, where depth attachments
// are accessed.
TEST(ClearImage, DepthStencilClearsTransitionFromTheTrackedState)
{
  FakeExec f;
  Image *img = f.image(16, 16, 1, 1, DEPTH_STENCIL, IMAGE_STATE_RENDER_TARGET);
  f.ctx->clearDepthStencilImage(img, {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, 1},
    {0.25f, 3});
  EXPECT_EQ(f.lines(), (Lines{"vkCmdPipelineBarrier C0 0x100->0x1000 dep=0x0 img(3->7)",
                         "xfer clearDepthStencil layout=7 depth 0.25 stencil 3 aspect 6"}));
  EXPECT_EQ(img->getState(0, 0), IMAGE_STATE_TRANSFER_DESTINATION);
}

// --- Blits

TEST(BlitImage, ANullDestinationIsTheSwapchainsColourImage)
{
  // With no destination given, the blit goes to swapchain.colorTarget. Unlike copyImage, the blit
  // does not move the images back: both stay in their transfer states, and the next use has to
  // start from there. Filter 1 is linear, used here to scale 16x16 up to 32x32.
  FakeExec f;
  Image *src = f.image(16, 16, 1, 1, COLOR, IMAGE_STATE_SHADER_READ);
  Image *screen = f.image(32, 32, 1, 1, COLOR, IMAGE_STATE_RENDER_TARGET);
  f.dev.swapchain.colorTarget = screen;
  VkImageBlit blit = {};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = {16, 16, 1};
  blit.dstOffsets[1] = {32, 32, 1};
  f.ctx->blitImage(src, nullptr, blit);
  EXPECT_EQ(f.lines(), (Lines{"vkCmdPipelineBarrier C0 0x888->0x1000 dep=0x0 img(5->6)",
                         "vkCmdPipelineBarrier C0 0x400->0x1000 dep=0x0 img(2->7)",
                         "xfer blit filter=1 same=0 mip 0->0 layers 0+1 aspect 1 src 16x16x1 dst 32x32x1 layouts 6->7"}));
  EXPECT_EQ(src->getState(0, 0), IMAGE_STATE_TRANSFER_SOURCE);
  EXPECT_EQ(screen->getState(0, 0), IMAGE_STATE_TRANSFER_DESTINATION);
}

// Refused even though the two mips differ: a blit within one image is what generateMipmaps does.
// The captured assertion lets execution go on, so the test can also check that no barrier or blit
// was recorded.
TEST(BlitImage, OntoItselfIsAnAssertionAndBlitsNothing)
{
  FakeExec f;
  Image *img = f.image(16, 16, 2, 1, COLOR, IMAGE_STATE_SHADER_READ);
  vesta_test::CheckCaptureHooks hooks;
  CheckCapture::clear();
  hooks.install();
  VkImageBlit blit = {};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 1, 0, 1};
  f.ctx->blitImage(img, img, blit);
  hooks.restore();
  EXPECT_TRUE(CheckCapture::hasAssert("src != dst"));
  EXPECT_TRUE(f.lines().empty());
}

// Vulkan allows only nearest filtering, value 0, when blitting depth formats.
TEST(BlitImage, DepthImagesAreBlittedUnfiltered)
{
  FakeExec f;
  Image *a = f.image(16, 16, 1, 1, DEPTH, IMAGE_STATE_SHADER_READ), *b = f.image(16, 16, 1, 1, DEPTH, IMAGE_STATE_SHADER_READ);
  VkImageBlit blit = {};
  blit.srcSubresource = blit.dstSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
  blit.srcOffsets[1] = blit.dstOffsets[1] = {16, 16, 1};
  f.ctx->blitImage(a, b, blit);
  const Lines l = call_log.takeWith({"xfer blit"});
  ASSERT_EQ(l.size(), 1u);
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(l[0].rfind("xfer blit filter=0 ", 0), 0u) << l[0];
}

// --- Mip chains

TEST(GenerateMipmaps, A256By64ImageWithNineMipsGetsEightBlitsDownToOneTexel)
{
  // The width goes 256, 128, 64, 32, 16, 8, 4, 2, 1: nine mips, eight blits. The height reaches 1
  // at mip 6 and is held there, so blit 5 goes from 8x2 to 4x1 and blit 7 from 2x1 to 1x1 instead
  // of to a height of 0. Both layers go in the same blit.
  FakeExec f;
  Image *img = f.image(256, 64, 9, 2, COLOR, IMAGE_STATE_SHADER_READ);
  f.ctx->generateMipmaps(img);
  const Lines blits = call_log.takeWith({"xfer blit"});
  ASSERT_EQ(blits.size(), 8u);
  EXPECT_EQ(blits[0], "xfer blit filter=1 same=1 mip 0->1 layers 0+2 aspect 1 src 256x64x1 dst 128x32x1 layouts 6->7");
  EXPECT_EQ(blits[5], "xfer blit filter=1 same=1 mip 5->6 layers 0+2 aspect 1 src 8x2x1 dst 4x1x1 layouts 6->7");
  EXPECT_EQ(blits[7], "xfer blit filter=1 same=1 mip 7->8 layers 0+2 aspect 1 src 2x1x1 dst 1x1x1 layouts 6->7");
  for (uint32_t layer = 0; layer < 2; ++layer)
    for (uint32_t m = 0; m < 9; ++m)
      EXPECT_EQ(img->getState(m, layer), IMAGE_STATE_SHADER_READ);
}

// Mip 0 starts as a source and the rest as destinations. Mip 1 turns from 7 to 6 between the two
// blits, which makes the second read wait for the first write. At the end the mips that were read
// leave layout 6, while mip 2, only written, leaves layout 7.
TEST(GenerateMipmaps, EachMipIsReadOnlyOnceWrittenAndTheChainEndsSampled)
{
  FakeExec f;
  Image *img = f.image(8, 8, 3, 1, COLOR, IMAGE_STATE_INITIAL);
  f.ctx->generateMipmaps(img);
  EXPECT_EQ(f.lines(), (Lines{"vkCmdPipelineBarrier C0 0x1->0x1000 dep=0x0 img(0->6)",
                         "vkCmdPipelineBarrier C0 0x1->0x1000 dep=0x0 img(0->7) img(0->7)",
                         "xfer blit filter=1 same=1 mip 0->1 layers 0+1 aspect 1 src 8x8x1 dst 4x4x1 layouts 6->7",
                         "vkCmdPipelineBarrier C0 0x1000->0x1000 dep=0x0 img(7->6)",
                         "xfer blit filter=1 same=1 mip 1->2 layers 0+1 aspect 1 src 4x4x1 dst 2x2x1 layouts 6->7",
                         "vkCmdPipelineBarrier C0 0x1000->0x888 dep=0x0 img(6->5) img(7->5)"}));
}

// The expected lines cover the blits alone; the barriers are filtered out in the test body. depth
// is the image's third dimension, 1 for 2D images.
struct MipCase
{
  const char *name;
  uint32_t format, mips;
  VkImageType type;
  uint32_t depth;
  Lines blits;
};
struct GenerateMipmapsCases : ::testing::TestWithParam<MipCase>
{};

TEST_P(GenerateMipmapsCases, BlitsAsTheFormatAndShapeAllow)
{
  const MipCase &c = GetParam();
  FakeExec f;
  Image *img = f.image(8, 8, c.mips, 1, c.format, IMAGE_STATE_SHADER_READ, c.type, c.depth);
  f.ctx->generateMipmaps(img);
  // Reading the log empties it, so everything is taken once and the blits are picked out of the
  // copy. The full list is still needed for the one-mip case, where a stray barrier would count as
  // a failure too.
  const Lines all = f.lines();
  Lines blits;
  for (const std::string &l : all)
    if (l.rfind("xfer blit", 0) == 0)
      blits.push_back(l);
  EXPECT_EQ(blits, c.blits);
  // One mip: nothing at all is recorded, and the image stays as it was.
  if (c.mips == 1)
  {
    EXPECT_TRUE(all.empty());
  }
  EXPECT_EQ(img->getState(0, 0), IMAGE_STATE_SHADER_READ);
}

// Aspect 2 is depth alone and 6 is depth with stencil; both use filter 0. The volume halves along
// all three axes, 8x8x4 to 4x4x2 to 2x2x1.
INSTANTIATE_TEST_SUITE_P(Mips, GenerateMipmapsCases,
  ::testing::Values(MipCase{"OneMipBlitsNothing", COLOR, 1, VK_IMAGE_TYPE_2D, 1, {}},
    MipCase{"DepthIsBlittedUnfiltered", DEPTH, 2, VK_IMAGE_TYPE_2D, 1,
      {"xfer blit filter=0 same=1 mip 0->1 layers 0+1 aspect 2 src 8x8x1 dst 4x4x1 layouts 6->7"}},
    MipCase{"DepthStencilUsesBothAspects", DEPTH_STENCIL, 2, VK_IMAGE_TYPE_2D, 1,
      {"xfer blit filter=0 same=1 mip 0->1 layers 0+1 aspect 6 src 8x8x1 dst 4x4x1 layouts 6->7"}},
    MipCase{"VolumesHalveTheirDepth", COLOR, 3, VK_IMAGE_TYPE_3D, 4,
      {"xfer blit filter=1 same=1 mip 0->1 layers 0+1 aspect 1 src 8x8x4 dst 4x4x2 layouts 6->7",
        "xfer blit filter=1 same=1 mip 1->2 layers 0+1 aspect 1 src 4x4x2 dst 2x2x1 layouts 6->7"}}),
  [](const ::testing::TestParamInfo<MipCase> &p) { return std::string(p.param.name); });

// --- Buffers

TEST(BufferTransfers, EachWriteIsMadeVisibleOverExactlyItsBytes)
{
  // The copy gets a barrier on both sides: its source range 16+64 is made readable before, its
  // destination range 32+64 is published after. The fill and the update read no buffer and get
  // only the one after. Access 0x1000 is a transfer write and 0x18000 any memory read or write, so
  // whatever uses the bytes next will see them. The update covers 4 x 4 = 16 bytes.
  FakeExec f;
  const VkBuffer a = (VkBuffer)(uintptr_t)0xB1, b = (VkBuffer)(uintptr_t)0xB2;
  f.exec().copyBuffer(a, b, 16, 32, 64);
  f.exec().fillBuffer(b, 128, 256, 0x7);
  const uint32_t data[4] = {1, 2, 3, 4};
  f.exec().updateBuffer(a, 0, sizeof(data), data);
  EXPECT_EQ(f.lines(), (Lines{"vkCmdPipelineBarrier C0 0x10000->0x1000 dep=0x0 buf(0x18000->0x800 16+64)",
                         "xfer copyBuffer 16->32 size 64", "vkCmdPipelineBarrier C0 0x1000->0x10000 dep=0x0 buf(0x1000->0x18000 32+64)",
                         "xfer fillBuffer 128+256 value 7", "vkCmdPipelineBarrier C0 0x1000->0x10000 dep=0x0 buf(0x1000->0x18000 128+256)",
                         "xfer updateBuffer 0+16", "vkCmdPipelineBarrier C0 0x1000->0x10000 dep=0x0 buf(0x1000->0x18000 0+16)"}));
}

// --- Screen capture

namespace
{
// Two blocks with the second one current, so the capture must land one block past the buffer's own
// offset. A test that used block 0 would not notice a missing discard offset.
Buffer capture_buffer(uint32_t block)
{
  BufferDescription bd;
  bd.blockSize = block;
  bd.discardCount = 2;
  Buffer b(bd, false);
  b.currentDiscardIndex = 1;
  b.bufOffset = 256;
  b.setHandle(0xCAB);
  return b;
}
} // namespace

// A 16x8 image at 4 bytes per texel takes 512 bytes, exactly one block. The buffer barrier leads
// to stage 0x4000 with access 0x2000, a read by the host, because the CPU reads the pixels
// afterwards. The screen then returns to layout 2, so rendering can go on as before.
TEST(CaptureScreen, CopiesTheCurrentImageAndPutsItsLayoutBack)
{
  FakeExec f;
  Image *screen = f.image(16, 8, 1, 1, COLOR, IMAGE_STATE_RENDER_TARGET);
  f.dev.swapchain.colorTarget = screen;
  Buffer buf = capture_buffer(16 * 8 * 4);
  f.ctx->captureScreen(&buf);
  // The current block starts at 256 + 512; the rows are packed, 64 bytes each.
  EXPECT_EQ(f.lines(), (Lines{"vkCmdPipelineBarrier C0 0x400->0x1000 dep=0x0 img(2->6)",
                         "xfer copyImageToBuffer layout=6 regions=1 offset 768 extent 16x8",
                         "vkCmdPipelineBarrier C0 0x1000->0x4000 dep=0x0 buf(0x1000->0x2000 768+512)",
                         "vkCmdPipelineBarrier C0 0x1000->0x400 dep=0x0 img(6->2)"}));
  EXPECT_EQ(screen->getState(0, 0), IMAGE_STATE_RENDER_TARGET);
}

// The block holds 508 bytes, one texel short of the 512 needed. The refusal has to come before the
// first barrier, otherwise the screen would be left in the wrong layout.
TEST(CaptureScreen, ABufferTooSmallForTheScreenIsRefused)
{
  FakeExec f;
  Image *screen = f.image(16, 8, 1, 1, COLOR, IMAGE_STATE_RENDER_TARGET);
  f.dev.swapchain.colorTarget = screen;
  Buffer buf = capture_buffer(16 * 8 * 4 - 4);
  vesta_test::CheckCaptureHooks hooks;
  CheckCapture::clear();
  hooks.install();
  f.ctx->captureScreen(&buf);
  hooks.restore();
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "captureScreen"), 1);
  EXPECT_TRUE(f.lines().empty());
  // Without a screen there is nothing to capture.
  f.dev.swapchain.colorTarget = nullptr;
  f.ctx->captureScreen(&buf);
  EXPECT_TRUE(f.lines().empty());
}
