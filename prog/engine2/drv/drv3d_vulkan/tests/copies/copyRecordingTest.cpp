// Recording of copies, clears and image operations: the command each call records, what it freezes at
// the time of the call, and the runs of the work's image copy list that image copies refer to.
#include "context/recordingTarget.h"

#include <gtest/gtest.h>

using namespace drv3d_vulkan;
using ctx_test::RecordingContext;
using ctx_test::RecordingTarget;

namespace
{
// Lets a test read the recorded command stream back as typed commands, without replaying it.
struct Recorder : RecordingContext
{
  // The config is a bit mask: the deferred mode sets the EXECUTE_DEFERRED bit, any other mode
  // passes 0. Deferred is the default because the recorded commands then stay in the work, where a
  // test can inspect them.
  explicit Recorder(uint32_t mode = DeviceContext::EXECUTION_MODE_DEFERRED) :
    RecordingContext(mode == DeviceContext::EXECUTION_MODE_DEFERRED ? 1ull << Device::Config::EXECUTE_DEFERRED : 0)
  {}
  // The records of one kind, in order.
  template <class T>
  std::vector<T> all()
  {
    std::vector<T> out;
    for (auto &e : stream())
      if (e.first == command_kind<T>)
      {
        // Copied out byte by byte rather than cast in place, so the alignment of the stored bytes
        // doesn't matter. The record must hold at least sizeof(T) bytes.
        T v;
        memcpy((void *)&v, e.second.data(), sizeof(T));
        out.push_back(v);
      }
    return out;
  }
};

// For structs without an operator==, such as the Vulkan ones. Padding bytes are compared too, so
// it suits types that have none.
template <class T>
bool same_bytes(const T &a, const T &b)
{
  return memcmp(&a, &b, sizeof(T)) == 0;
}

// Flattened to a vector so that one EXPECT_EQ compares the whole command and prints every value on
// failure. The pointers are cut to 32 bits, which is enough for the small made-up addresses used
// here.
std::vector<uint32_t> fields(const CmdCopyImage &c)
{
  return {(uint32_t)(uintptr_t)c.src, (uint32_t)(uintptr_t)c.dst, c.srcMip, c.dstMip, c.mipCount, c.regionCount, c.regionIndex};
}

// A buffer of several equal blocks with the current one chosen directly. Block n starts at n times
// the block size.
Buffer make_buffer(uint32_t block, uint32_t discards, uint32_t current)
{
  BufferDescription bd;
  bd.blockSize = block;
  bd.discardCount = discards;
  Buffer b(bd, false);
  b.currentDiscardIndex = current;
  return b;
}

// The mip is the same on both sides and x moves only the destination, so regions of one mip still
// differ in their bytes.
VkImageCopy region(uint32_t mip, int32_t x)
{
  VkImageCopy c = {};
  c.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, 1};
  c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, 1};
  c.dstOffset = {x, 0, 0};
  c.extent = {4, 4, 1};
  return c;
}
} // namespace

TEST(CopyRecording, EachOperationRecordsItsCommandWithItsArguments)
{
  Recorder r;
  Buffer buf = make_buffer(256, 3, 2);
  // Made-up addresses, good only for comparing: nothing may dereference them, and this test never
  // flushes the work.
  Image *img = (Image *)(uintptr_t)0x100, *other = (Image *)(uintptr_t)0x200;
  // Mips 2 and 3 of layers 1 and 2.
  const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 2, 2, 1, 2};
  const VkClearColorValue colour = {{0.25f, 0.5f, 0.75f, 1.f}};
  const VkClearDepthStencilValue ds = {0.5f, 7};
  VkImageBlit blit = {};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 1, 0, 1};
  blit.srcOffsets[1] = {8, 8, 1};
  blit.dstOffsets[1] = {16, 16, 1};

  r.ctx->clearColorImage(img, range, colour);
  r.ctx->clearDepthStencilImage(other, range, ds);
  // The null source has to arrive in the record as null.
  r.ctx->blitImage(nullptr, img, blit);
  r.ctx->generateMipmaps(img);
  r.ctx->resolveFramebufferImage(3, other);
  r.ctx->captureScreen(&buf);

  const auto kinds = r.stream();
  // One record for each call, with no extra commands in between.
  ASSERT_EQ(kinds.size(), 6u);
  EXPECT_EQ(kinds[0].first, command_kind<CmdClearColorTexture>);
  EXPECT_EQ(kinds[5].first, command_kind<CmdCaptureScreen>);
  const CmdClearColorTexture cc = r.all<CmdClearColorTexture>()[0];
  EXPECT_EQ(cc.image, img);
  EXPECT_TRUE(same_bytes(cc.area, range));
  EXPECT_TRUE(same_bytes(cc.value, colour));
  const CmdClearDepthStencilTexture cds = r.all<CmdClearDepthStencilTexture>()[0];
  EXPECT_EQ(cds.image, other);
  EXPECT_TRUE(same_bytes(cds.area, range));
  EXPECT_EQ(cds.value.depth, 0.5f);
  EXPECT_EQ(cds.value.stencil, 7u);
  EXPECT_TRUE(same_bytes(r.all<CmdBlitImage>()[0], CmdBlitImage{nullptr, img, blit}));
  EXPECT_EQ(r.all<CmdGenerateMipmaps>()[0].image, img);
  EXPECT_EQ(r.all<CmdResolveFramebuffer>()[0].index, 3u);
  EXPECT_EQ(r.all<CmdResolveFramebuffer>()[0].image, other);
  EXPECT_EQ(r.all<CmdCaptureScreen>()[0].buffer, &buf);
}

TEST(CopyRecording, BufferClearsFreezeTheBlockAndCopyTheValuesAtTheCall)
{
  Recorder r;
  Buffer buf = make_buffer(128, 4, 1);
  float f[4] = {1.5f, -2.f, 3.f, 4.f};
  uint32_t u[4] = {0xA5A5A5A5u, 2, 3, 4};
  r.ctx->clearBufferFloat(&buf, f);
  r.ctx->clearBufferInt(&buf, u);
  // Neither the caller's arrays nor the buffer's rotation reach what was recorded.
  f[0] = 99.f;
  u[0] = 0;
  // Rotating from block 1 to block 3 after the calls must leave the recorded references at block
  // 1.
  buf.currentDiscardIndex = 3;
  const CmdClearBufferFloat cf = r.all<CmdClearBufferFloat>().at(0);
  const CmdClearBufferInt ci = r.all<CmdClearBufferInt>().at(0);
  EXPECT_EQ(cf.values[0], 1.5f);
  EXPECT_EQ(cf.values[1], -2.f);
  EXPECT_EQ(cf.values[3], 4.f);
  EXPECT_EQ(ci.values[0], 0xA5A5A5A5u);
  EXPECT_EQ(ci.values[3], 4u);
  // The size is that of one block, 128 bytes, not the 512 of all four.
  for (const BufferRef &ref : {cf.buffer, ci.buffer})
  {
    EXPECT_EQ(ref.buffer, &buf);
    EXPECT_EQ(ref.discardIndex, 1u);
    EXPECT_EQ(ref.size, 128u);
  }
}

TEST(CopyRecording, ImageCopiesTakeConsecutiveRunsOfTheWorksRegionList)
{
  Recorder r;
  Image *a = (Image *)(uintptr_t)0x100, *b = (Image *)(uintptr_t)0x200;
  const VkImageCopy first[2] = {region(0, 0), region(0, 4)};
  const VkImageCopy second[3] = {region(1, 8), region(1, 12), region(1, 16)};
  r.ctx->copyImage(a, b, first, 2, 0, 0, 1);
  // No regions: nothing is appended, the index is the list's length.
  r.ctx->copyImage(a, b, nullptr, 0, 0, 0, 1);
  // The two regions of the first copy come before this run, so it starts at index 2 and takes
  // entries 2 to 4.
  r.ctx->copyImage(b, a, second, 3, 1, 2, 1);
  const auto cmds = r.all<CmdCopyImage>();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(fields(cmds[0]), fields(CmdCopyImage{a, b, 0, 0, 1, 2, 0}));
  EXPECT_EQ(fields(cmds[1]), fields(CmdCopyImage{a, b, 0, 0, 1, 0, 2}));
  EXPECT_EQ(fields(cmds[2]), fields(CmdCopyImage{b, a, 1, 2, 1, 3, 2}));
  const std::vector<VkImageCopy> &list = r.ctx->currentWork().imageCopies;
  // 2 + 0 + 3 regions, all in the one list that belongs to the work.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_TRUE(same_bytes(list[0], first[0]));
  EXPECT_TRUE(same_bytes(list[1], first[1]));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(same_bytes(list[2 + i], second[i]));
}

TEST(CopyRecording, ReplayCarriesTheStepNamesAndTheRecordedRegions)
{
  Recorder r;
  Buffer src = make_buffer(64, 2, 1), dst = make_buffer(64, 2, 0);
  // The handles serve to tell the two buffers apart in the logged calls.
  src.setHandle(0x10);
  dst.setHandle(0x20);
  Image *a = (Image *)(uintptr_t)0x100, *b = (Image *)(uintptr_t)0x200;
  const VkImageCopy regions[1] = {region(0, 0)};
  const uint32_t values[4] = {7, 0, 0, 0};
  r.ctx->copyBuffer(&src, &dst, 4, 8, 16);
  r.ctx->clearBufferInt(&dst, values);
  r.ctx->copyImage(a, b, regions, 1, 0, 1, 1);
  r.ctx->generateMipmaps(b);
  r.ctx->captureScreen(&dst);
  // Nothing has reached the target until here; the flush replays the work into it.
  r.ctx->flushFromFront();
  const std::vector<std::string> calls = r.target.take();
  const std::vector<std::string> steps = {"endPassAndPrepare CopyBuffer", "endPassAndPrepare ClearBufferInt",
    "endPassAndPrepare CopyImage", "endPassAndPrepare GenerateMipmaps", "endPassAndPrepare CaptureScreen"};
  // Comparing the filtered list as a whole catches a missing, an extra or a reordered step.
  std::vector<std::string> seen;
  for (const std::string &c : calls)
    if (c.rfind("endPassAndPrepare", 0) == 0)
      seen.push_back(c);
  EXPECT_EQ(seen, steps);
  // The source block is 1, the destination block 0: each address is its own block's plus the offset.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "copyBuffer 0x10 0x20 68 8 16"), calls.end());
  // The fill covers the whole current block, 64 of the buffer's 128 bytes, and takes the first of
  // the four values.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "fillBuffer 0x20 0 64 7"), calls.end());
}

// In the immediate mode the copy runs inside the call and reads its regions from the work at once.
TEST(CopyRecording, ImmediateImageCopiesFindTheirRegionsInTheWork)
{
  // Resolves index and count against the work during the call, as an executing target has to.
  struct RegionTarget final : RecordingTarget
  {
    RenderWork *work = nullptr;
    std::vector<VkImageCopy> seen;
    // Has to arrive before the copy, which looks its regions up through this pointer.
    void beginWork(RenderWork &w) override { work = &w; }
    void copyImage(Image *, Image *, uint32_t, uint32_t, uint32_t, uint32_t count, uint32_t index) override
    {
      // A failed assertion only leaves this function; the list then stays empty and the size check
      // in the test body fails as well.
      ASSERT_NE(work, nullptr);
      ASSERT_LE(index + count, work->imageCopies.size());
      seen.assign(work->imageCopies.begin() + index, work->imageCopies.begin() + index + count);
    }
  };
  Device dev;
  // Declared before the context, so it is destroyed after the context that points to it.
  RegionTarget target;
  DeviceContext ctx(dev);
  ctx.setReplayTarget(&target);
  // No mode bit set selects the immediate mode.
  ctx.initExecutionMode(0);
  ASSERT_EQ(ctx.getExecutionMode(), DeviceContext::EXECUTION_MODE_IMMEDIATE);
  const VkImageCopy regions[2] = {region(0, 0), region(0, 4)};
  ctx.copyImage((Image *)(uintptr_t)0x100, (Image *)(uintptr_t)0x200, regions, 2, 0, 0, 1);
  // There was no flush: the regions were already collected when copyImage returned.
  ASSERT_EQ(target.seen.size(), 2u);
  EXPECT_TRUE(same_bytes(target.seen[1], regions[1]));
  ctx.shutdownWorker();
}
