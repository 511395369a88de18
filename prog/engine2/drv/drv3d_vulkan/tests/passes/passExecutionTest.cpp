// Pass begin, end and the 3D resolve against the fake function table.
#include "fakeCommands.h"
#include <vestaTest/logCapture.h>

using namespace pass_test;
using Strings = std::vector<std::string>;

namespace
{
constexpr uint32_t COLOR = 0;  // B8G8R8A8_UNORM
constexpr uint32_t DEPTH = 38; // D32_SFLOAT

// Gives each test a colour and a depth image of 1920x1080 with one mip and one layer. The tests
// drive passes and then compare the text log of the fake function table and the resulting pass
// state.
struct PassExecutionTest : FakePassFixture
{
  std::unique_ptr<Image> color = fake_image(VK_IMAGE_TYPE_2D, 1920, 1080, 1, 1, 1, COLOR);
  std::unique_ptr<Image> depth = fake_image(VK_IMAGE_TYPE_2D, 1920, 1080, 1, 1, 1, DEPTH);

  // Drains the log and keeps what is neither a barrier nor an object creation, so a test can
  // compare the pass commands alone. As the log is emptied, a second call returns just what was
  // recorded since the first.
  std::vector<std::string> passCalls()
  {
    std::vector<std::string> r;
    for (std::string &s : fake.take())
      if (s.rfind("barrier", 0) != 0 && s.rfind("create", 0) != 0)
        r.push_back(s);
    return r;
  }
  // Reads the pass and framebuffer handles at the time of the call, so it has to run after
  // beginPass. When one comparison uses it for two begins, both must have used the same two
  // handles.
  std::string beginText(uint32_t w, uint32_t h, uint32_t clears, int x = 0, int y = 0)
  {
    char buf[128];
    snprintf(buf, sizeof(buf), "beginRenderPass %llx fb %llx area %d,%d %ux%u clears %u", (unsigned long long)passes->passCommands.pass,
      (unsigned long long)passes->activeFramebuffer, x, y, w, h, clears);
    return buf;
  }
};
} // namespace

TEST_F(PassExecutionTest, NoTargetsBeginNothing)
{
  passes->beginPass({0, 0, 64, 64}, CLEAR_COLOR);
  EXPECT_TRUE(fake.take().empty());
  EXPECT_FALSE(passes->isPassActive());
}

TEST_F(PassExecutionTest, ViewportLargerThanTheTargetsIsClamped)
{
  passes->setFramebufferColorTarget(0, color.get(), view_of(COLOR));
  passes->beginPass({100, 50, 4000, 4000}, 0);
  ASSERT_TRUE(passes->isPassActive());
  // The area keeps its origin and shrinks to what is left of the target: 1920 - 100 = 1820 wide
  // and 1080 - 50 = 1030 high. The far corner checked next is origin plus extent, which lands on
  // the target's size again.
  EXPECT_EQ(passCalls(), (Strings{beginText(1820, 1030, 0, 100, 50)}));
  EXPECT_EQ(passes->framebufferState.farCornerX, 1920u);
  EXPECT_EQ(passes->framebufferState.farCornerY, 1080u);
  EXPECT_EQ(fake.lastFramebuffer.width, 1920u);
  EXPECT_EQ(host.invalidations, 1);
}

TEST_F(PassExecutionTest, ViewportBeyondTheTargetsGivesAnEmptyAreaAndNoClear)
{
  passes->setFramebufferColorTarget(0, color.get(), view_of(COLOR));
  // The first viewport starts right of the target, the second on row 1080, the first row outside
  // it. Each is outside on one axis, yet both extents have to become 0.
  for (ViewportState v : {ViewportState{2000, 0, 64, 64}, ViewportState{0, 1080, 64, 64}})
  {
    passes->beginPass(v, CLEAR_COLOR | CLEAR_DEPTH);
    EXPECT_TRUE(fake.take().empty());
    EXPECT_FALSE(passes->isPassActive());
    EXPECT_EQ(passes->framebufferState.renderArea.extent.width, 0u);
    EXPECT_EQ(passes->framebufferState.renderArea.extent.height, 0u);
  }
}

TEST_F(PassExecutionTest, ClearsAndAttachmentStatesOfAPassBegin)
{
  passes->setFramebufferColorTarget(0, color.get(), view_of(COLOR));
  passes->setFramebufferDepthTarget(depth.get(), view_of(DEPTH), 1);
  VkClearColorValue colors[8] = {};
  colors[0].float32[1] = 1.f;
  passes->setFramebufferClearValues(0.25f, 3, colors);
  passes->beginPass({0, 0, 1920, 1080}, CLEAR_COLOR | CLEAR_DEPTH);
  const Strings calls = fake.take();
  // Colour target first (never used: from undefined), then depth, then the pass.
  ASSERT_GE(calls.size(), 3u);
  // The begin has to be the last call because the layout transitions must be recorded before the
  // pass opens. In the barrier texts, layouts 0, 2 and 3 are Vulkan's undefined, colour attachment
  // and depth-stencil attachment.
  EXPECT_EQ(calls[calls.size() - 1].rfind("beginRenderPass", 0), 0u);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "barrier 1->400 | img 0->2 acc 0->180 mips 0+1 layers 0+1"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "barrier 1->100 | img 0->3 acc 0->600 mips 0+1 layers 0+1"), calls.end());
  // Clear values follow the attachment order: with one colour target bound, depth and stencil sit
  // at index 1.
  ASSERT_EQ(fake.lastBeginClears.size(), 2u);
  EXPECT_EQ(fake.lastBeginClears[0].color.float32[1], 1.f);
  EXPECT_EQ(fake.lastBeginClears[1].depthStencil.depth, 0.25f);
  EXPECT_EQ(fake.lastBeginClears[1].depthStencil.stencil, 3u);
  EXPECT_EQ(color->getState(0, 0), IMAGE_STATE_RENDER_TARGET);
  EXPECT_EQ(depth->getState(0, 0), IMAGE_STATE_RENDER_TARGET);
  EXPECT_EQ(fake.lastAttachments[0].loadOp, VK_ATTACHMENT_LOAD_OP_CLEAR);
}

TEST_F(PassExecutionTest, ABeginOnAnOpenPassEndsItFirst)
{
  passes->setFramebufferColorTarget(0, color.get(), view_of(COLOR));
  passes->beginPass({0, 0, 1920, 1080}, 0);
  passes->beginPass({0, 0, 1920, 1080}, 0);
  // Vulkan does not allow a render pass to begin inside another, so the end must appear between
  // the two begins.
  EXPECT_EQ(passCalls(), (Strings{beginText(1920, 1080, 0), "endRenderPass", beginText(1920, 1080, 0)}));
  passes->endPass();
  // The second end finds no open pass and must record nothing, hence the single endRenderPass
  // below.
  passes->endPass();
  EXPECT_EQ(passCalls(), (Strings{"endRenderPass"}));
  EXPECT_FALSE(passes->isPassActive());
  EXPECT_EQ(passes->activeRenderPassClass, nullptr);
}

TEST_F(PassExecutionTest, ReadOnlyDepthUsesStateThreeAndTheReadOnlyVariant)
{
  depth->subresourceStates.assign(1, IMAGE_STATE_SHADER_READ | (IMAGE_STATE_SHADER_READ << 3));
  // The last argument is 2 here and 1 in the clear test. With 2 the image has to end in the
  // read-only target state, so shaders can go on reading it while it is bound as depth.
  passes->setFramebufferDepthTarget(depth.get(), view_of(DEPTH), 2);
  passes->beginPass({0, 0, 1920, 1080}, 0);
  EXPECT_EQ(depth->getState(0, 0), IMAGE_STATE_READ_ONLY_TARGET);
  EXPECT_EQ(passes->passCommands.pass, passes->activeRenderPassClass->variantSlot(1));
  // The attachment's initial layout must match the layout the image is in when the pass begins, so
  // the read-only state needs a read-only layout here too.
  EXPECT_EQ(fake.lastAttachments[0].initialLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
}

TEST_F(PassExecutionTest, EndPassAndPrepareWithoutAPassOnlyPrepares)
{
  const int before = host.prepares;
  passes->endPassAndPrepare("flush");
  EXPECT_TRUE(fake.take().empty());
  EXPECT_GT(host.prepares, before);
  EXPECT_TRUE(passes->passCommands.beginPending == false && passes->passCommands.inRenderPass == false);
}

TEST_F(PassExecutionTest, ResolveOfTwentyLayersCopiesInBatchesOfSixteenAndFour)
{
  auto arr = fake_image(VK_IMAGE_TYPE_2D, 8, 8, 1, 1, 20, COLOR, IMAGE_STATE_RENDER_TARGET);
  auto vol = fake_image(VK_IMAGE_TYPE_3D, 8, 8, 20, 1, 1, COLOR);
  BufferDescription bd;
  // Room for sixteen 8x8 layers at 4 bytes a texel, 4096 bytes. Twenty layers do not fit at once
  // and need a second round.
  bd.blockSize = 16 * 8 * 8 * 4;
  Buffer transfer(bd, false);
  // A non-zero offset shows whether the copies add the buffer's own offset.
  transfer.bufOffset = 256;
  dev.transferBuffer3DEmul = &transfer;
  dev.transferBuffer3DEmulSize = bd.blockSize;
  passes->setFramebufferColorTarget(0, arr.get(), view_of(COLOR, 0, 1, 0, 20, true));
  passes->resolveFrambufferImage(0, vol.get());
  Strings copies;
  for (const std::string &s : fake.take())
    if (s.rfind("copy", 0) == 0)
      copies.push_back(s);
  // Both batches use the same bytes at offset 256, so each batch must reach the volume before the
  // next one overwrites the buffer. Layer 16 of the array becomes z 16 of the volume. Layouts 6
  // and 7 are transfer source and transfer destination.
  EXPECT_EQ(copies, (Strings{"copyImageToBuffer layout 6 regions 16 first layer 0 offset 256", "copyBufferToImage layout 7 regions 16 first z 0 offset 256",
                       "copyImageToBuffer layout 6 regions 4 first layer 16 offset 256", "copyBufferToImage layout 7 regions 4 first z 16 offset 256"}));
  EXPECT_EQ(dev.transferBuffer3DEmul, &transfer); // big enough: kept
  EXPECT_EQ(arr->getState(0, 19), IMAGE_STATE_TRANSFER_SOURCE);
  EXPECT_EQ(vol->getState(0, 0), IMAGE_STATE_TRANSFER_DESTINATION);
  EXPECT_EQ(host.mipmaps, 0);
  // The device holds a raw pointer to a local variable, which must be gone before the variable is.
  dev.transferBuffer3DEmul = nullptr;
}

TEST_F(PassExecutionTest, ResolveIntoItselfOnlyBuildsMips)
{
  // Three mip levels here, against one in the batch test, which expects no mip request. Source and
  // destination are the same image, so there is nothing to copy.
  auto vol = fake_image(VK_IMAGE_TYPE_3D, 8, 8, 8, 3, 1, COLOR);
  passes->setFramebufferColorTarget(0, vol.get(), view_of(COLOR));
  passes->resolveFrambufferImage(0, vol.get());
  EXPECT_TRUE(fake.take().empty());
  EXPECT_EQ(host.mipmaps, 1);
}

TEST_F(PassExecutionTest, ResolveWithoutASourceLogsAndRecordsNothing)
{
  auto vol = fake_image(VK_IMAGE_TYPE_3D, 8, 8, 8, 3, 1, COLOR);
  vol->setDebugName("volume");
  LogCapture log;
  // No colour target is bound, so both calls lack a source; the second also passes a null
  // destination. Each has to log its own line with its index and leave the command log empty.
  passes->resolveFrambufferImage(2, vol.get());
  passes->resolveFrambufferImage(0, nullptr);
  EXPECT_TRUE(fake.take().empty());
  EXPECT_EQ(host.mipmaps, 0);
  EXPECT_EQ(log.countPrefix("vulkan.resolveFrambufferImage: color_index=2 src="), 1);
  EXPECT_EQ(log.countPrefix("vulkan.resolveFrambufferImage: color_index=0 src="), 1);
}
