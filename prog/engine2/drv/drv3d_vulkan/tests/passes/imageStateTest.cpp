// Image state tracking against the fake function table: the barrier lists of registrations and updates.
#include "fakeCommands.h"
#include <vestaTest/logCapture.h>

using namespace pass_test;
using Strings = std::vector<std::string>;

namespace
{
// Both are indices for FormatStore::setIndex(), not VkFormat values.
constexpr uint32_t COLOR = 0; // B8G8R8A8_UNORM
constexpr uint32_t DEPTH = 38; // D32_SFLOAT

// Writes the state bytes directly, without barriers or registration, for the mips [mip_begin,
// mip_end) of each layer.
void fill_states(Image &img, uint32_t mip_begin, uint32_t mip_end, ImageState s)
{
  for (uint32_t layer = 0; layer < img.getArrayLayers(); ++layer)
    for (uint32_t m = mip_begin; m < mip_end; ++m)
      img.subresourceStates[img.stateIndex(m, layer)] = (uint8_t)(s | (s << 3));
}

using ImageStateTest = FakePassFixture;
} // namespace

// Thirty subresources end up in two barriers: in a layer, mips 0-1 and 2-4 form a run each, and
// equal runs of the six layers are joined. Both share one source stage mask, 0x400 for the render
// target and 0x888 for shader reads, hence c88.
TEST_F(ImageStateTest, UpdateMergesRunsOverLayersIntoOneBarrierEach)
{
  auto img = fake_image(VK_IMAGE_TYPE_2D, 64, 64, 1, 5, 6, COLOR);
  fill_states(*img, 0, 2, IMAGE_STATE_RENDER_TARGET);
  fill_states(*img, 2, 5, IMAGE_STATE_SHADER_READ);
  EXPECT_TRUE(passes->updateImageState(img.get(), IMAGE_STATE_TRANSFER_SOURCE, {0, 5}, {0, 6}));
  EXPECT_EQ(fake.take(), (Strings{"barrier c88->1000 | img 2->6 acc 180->800 mips 0+2 layers 0+6 | img 5->6 acc 20->800 mips 2+3 layers 0+6"}));
  EXPECT_TRUE(passes->imageBarrierCache.empty());
  for (uint32_t layer = 0; layer < 6; ++layer)
    for (uint32_t m = 0; m < 5; ++m)
    {
      EXPECT_EQ(img->getState(m, layer), IMAGE_STATE_TRANSFER_SOURCE);
      // The frame-start bits stay what they were.
      EXPECT_EQ(img->getFrameStartState(m, layer), m < 2 ? IMAGE_STATE_RENDER_TARGET : IMAGE_STATE_SHADER_READ);
    }
}

TEST_F(ImageStateTest, UpdateOfOneLayerGivesOneBarrierPerRun)
{
  auto img = fake_image(VK_IMAGE_TYPE_2D, 64, 64, 1, 5, 1, COLOR);
  fill_states(*img, 0, 2, IMAGE_STATE_RENDER_TARGET);
  fill_states(*img, 2, 5, IMAGE_STATE_SHADER_READ);
  EXPECT_TRUE(passes->updateImageState(img.get(), IMAGE_STATE_TRANSFER_SOURCE, {0, 5}, {0, 1}));
  EXPECT_EQ(fake.take(), (Strings{"barrier c88->1000 | img 2->6 acc 180->800 mips 0+2 layers 0+1 | img 5->6 acc 20->800 mips 2+3 layers 0+1"}));
}

// False means that no transition was needed, and then no barrier line appears either. Ranges are
// half-open, so {1, 1} holds no layer and gives false although the state asked for differs.
TEST_F(ImageStateTest, UpdateToTheCurrentStateRecordsNothing)
{
  auto img = fake_image(VK_IMAGE_TYPE_2D, 16, 16, 1, 3, 2, COLOR, IMAGE_STATE_SHADER_READ);
  EXPECT_FALSE(passes->updateImageState(img.get(), IMAGE_STATE_SHADER_READ, {0, 3}, {0, 2}));
  EXPECT_FALSE(passes->updateImageState(img.get(), IMAGE_STATE_TRANSFER_SOURCE, {0, 3}, {1, 1})); // empty layer range
  EXPECT_TRUE(fake.take().empty());
}

// A 3D image has one array layer, so slices 2 to 4 must map to layer 0. Taken as layers they would
// lie past the image and the transition would be lost.
TEST_F(ImageStateTest, ThreeDimensionalImagesCountAsLayerZero)
{
  auto img = fake_image(VK_IMAGE_TYPE_3D, 8, 8, 8, 1, 1, COLOR, IMAGE_STATE_SHADER_READ);
  EXPECT_TRUE(passes->updateImageState(img.get(), IMAGE_STATE_TRANSFER_DESTINATION, {0, 1}, {2, 5}));
  EXPECT_EQ(fake.take(), (Strings{"barrier 888->1000 | img 5->7 acc 20->1000 mips 0+1 layers 0+1"}));
}

// The same state gives other values for depth: layout 3, access 600 (depth read 200, write 400)
// and stage 100, where a color image gets layout 2, access 180 and stage 400.
TEST_F(ImageStateTest, DepthImagesUseTheDepthColumnAndMask)
{
  auto img = fake_image(VK_IMAGE_TYPE_2D, 16, 16, 1, 1, 1, DEPTH, IMAGE_STATE_SHADER_READ);
  EXPECT_TRUE(passes->updateImageState(img.get(), IMAGE_STATE_RENDER_TARGET, {0, 1}, {0, 1}));
  EXPECT_EQ(fake.take(), (Strings{"barrier 888->100 | img 5->3 acc 20->600 mips 0+1 layers 0+1"}));
}

// The barriers start from the undefined layout (0) with no source access and top-of-pipe as source
// stage, as there is no earlier use to wait for. Unlike an update, registration gives one barrier
// per mip here. It sets the frame-start state too.
TEST_F(ImageStateTest, RegisteringANeverUsedImageLeavesItInTheState)
{
  auto img = fake_image(VK_IMAGE_TYPE_2D, 16, 16, 1, 2, 1, COLOR);
  passes->registerImageState(img.get(), {0, 2}, {0, 1}, IMAGE_STATE_RENDER_TARGET);
  EXPECT_EQ(fake.take(), (Strings{"barrier 1->400 | img 0->2 acc 0->180 mips 0+1 layers 0+1 | img 0->2 acc 0->180 mips 1+1 layers 0+1"}));
  for (uint32_t m = 0; m < 2; ++m)
  {
    EXPECT_EQ(img->getState(m, 0), IMAGE_STATE_RENDER_TARGET);
    EXPECT_EQ(img->getFrameStartState(m, 0), IMAGE_STATE_RENDER_TARGET);
  }
  EXPECT_FALSE(passes->updateImageState(img.get(), IMAGE_STATE_RENDER_TARGET, {0, 2}, {0, 1}));
  EXPECT_TRUE(fake.take().empty());
}

// The update moves the current state away from the frame-start state, so the two can be told
// apart. The existing entry covers the second registration, which must leave the frame-start state
// alone.
TEST_F(ImageStateTest, RegisteringTwiceKeepsTheFirstFrameStartState)
{
  auto img = fake_image(VK_IMAGE_TYPE_2D, 16, 16, 1, 1, 1, COLOR);
  passes->registerImageState(img.get(), {0, 1}, {0, 1}, IMAGE_STATE_RENDER_TARGET);
  passes->updateImageState(img.get(), IMAGE_STATE_TRANSFER_SOURCE, {0, 1}, {0, 1});
  fake.take();
  passes->registerImageState(img.get(), {0, 1}, {0, 1}, IMAGE_STATE_TRANSFER_SOURCE);
  EXPECT_TRUE(fake.take().empty());
  EXPECT_EQ(img->getFrameStartState(0, 0), IMAGE_STATE_RENDER_TARGET);
  EXPECT_EQ(passes->registeredImages.size(), 1u);
}

// {1, 3} touches the entry {0, 1}, which grows to {0, 3}. Mip 0 gets no second barrier, since one
// from the undefined layout would let the driver discard its contents. Mip 3 is outside and stays
// initial.
TEST_F(ImageStateTest, GrowingAlongMipsProcessesOnlyTheNewMips)
{
  auto img = fake_image(VK_IMAGE_TYPE_2D, 16, 16, 1, 4, 1, COLOR);
  passes->registerImageState(img.get(), {0, 1}, {0, 1}, IMAGE_STATE_SHADER_READ);
  fake.take();
  passes->registerImageState(img.get(), {1, 3}, {0, 1}, IMAGE_STATE_SHADER_READ);
  EXPECT_EQ(fake.take(), (Strings{"barrier 1->888 | img 0->5 acc 0->20 mips 1+1 layers 0+1 | img 0->5 acc 0->20 mips 2+1 layers 0+1"}));
  ASSERT_EQ(passes->registeredImages.size(), 1u);
  EXPECT_EQ(passes->registeredImages[0].mips, (ValueRange<uint16_t>{0, 3}));
  EXPECT_EQ(img->getState(3, 0), IMAGE_STATE_INITIAL);
}

// The second range ends where the entry ends but starts lower, so a check of the ends alone would
// take it as held and leave mips 0 and 1 undefined.
TEST_F(ImageStateTest, ALargerRangeStartingBelowTheEntryIsNotContained)
{
  auto img = fake_image(VK_IMAGE_TYPE_2D, 16, 16, 1, 4, 1, COLOR);
  passes->registerImageState(img.get(), {2, 4}, {0, 1}, IMAGE_STATE_SHADER_READ);
  EXPECT_EQ(fake.take(), (Strings{"barrier 1->888 | img 0->5 acc 0->20 mips 2+1 layers 0+1 | img 0->5 acc 0->20 mips 3+1 layers 0+1"}));
  passes->registerImageState(img.get(), {0, 4}, {0, 1}, IMAGE_STATE_SHADER_READ);
  EXPECT_EQ(fake.take(), (Strings{"barrier 1->888 | img 0->5 acc 0->20 mips 0+1 layers 0+1 | img 0->5 acc 0->20 mips 1+1 layers 0+1"}));
  for (uint8_t m = 0; m < 4; ++m)
  {
    EXPECT_TRUE(passes->isReferenced(img.get(), m, 0)) << (int)m;
    EXPECT_EQ(img->getState(m, 0), IMAGE_STATE_SHADER_READ);
  }
}

// Whatever order ranges arrive in, every subresource asked for ends up registered and out of the
// undefined state, and nothing the entries claim was skipped.
TEST_F(ImageStateTest, GrowingEntriesNeverClaimUnprocessedSubresources)
{
  struct Reg
  {
    uint16_t m0, m1, l0, l1;
  };
  // Fields are half-open mip and layer ranges. In the second case the box around both is mips 0-1
  // by layers 0-1, which holds mip 0 of layer 1 although neither range asked for it. If an entry
  // claims that box, this subresource must have been processed too.
  const std::vector<std::vector<Reg>> cases = {
    {{0, 4, 0, 1}, {0, 1, 1, 2}}, // grows along layers with fewer mips than the entry
    {{0, 1, 0, 1}, {1, 2, 0, 2}}, // grows along mips and layers at once
    {{0, 1, 0, 6}, {1, 2, 0, 1}}, // grows along mips over fewer layers than the entry
    {{2, 3, 2, 3}, {0, 1, 0, 1}, {1, 2, 1, 2}}, // three entries that touch only diagonally
    {{0, 2, 0, 2}, {2, 4, 4, 6}, {1, 3, 1, 5}},
  };
  for (size_t c = 0; c < cases.size(); ++c)
  {
    auto img = fake_image(VK_IMAGE_TYPE_2D, 16, 16, 1, 4, 6, COLOR);
    // The previous case's image is freed by now and the new one may have the same address, so the
    // old entries must go.
    passes->registeredImages.clear();
    for (const Reg &r : cases[c])
      passes->registerImageState(img.get(), {(uint8_t)r.m0, (uint8_t)r.m1}, {r.l0, r.l1}, IMAGE_STATE_SHADER_READ);
    for (const Reg &r : cases[c])
      for (uint32_t m = r.m0; m < r.m1; ++m)
        for (uint32_t l = r.l0; l < r.l1; ++l)
          EXPECT_TRUE(passes->isReferenced(img.get(), (uint8_t)m, (uint8_t)l)) << "case " << c << " mip " << m << " layer " << l;
    // Walks the whole image, not just the ranges asked for, to catch subresources that an entry
    // took in by growing.
    for (uint32_t m = 0; m < 4; ++m)
      for (uint32_t l = 0; l < 6; ++l)
        if (passes->isReferenced(img.get(), (uint8_t)m, (uint8_t)l))
        {
          EXPECT_EQ(img->getState(m, l), IMAGE_STATE_SHADER_READ) << "case " << c << " mip " << m << " layer " << l;
          EXPECT_EQ(img->getFrameStartState(m, l), IMAGE_STATE_SHADER_READ) << "case " << c << " mip " << m << " layer " << l;
        }
  }
}

TEST_F(ImageStateTest, ASubresourceUsedBeforeKeepsItsFrameStartWhenAnEntryGrowsOverIt)
{
  auto img = fake_image(VK_IMAGE_TYPE_2D, 16, 16, 1, 2, 2, COLOR);
  passes->registerImageState(img.get(), {1, 2}, {1, 2}, IMAGE_STATE_RENDER_TARGET);
  passes->updateImageState(img.get(), IMAGE_STATE_TRANSFER_SOURCE, {1, 2}, {1, 2});
  // Touches the entry diagonally: the entry grows to the box around both, which holds the subresource
  // used above; that one is not processed again.
  passes->registerImageState(img.get(), {0, 1}, {0, 1}, IMAGE_STATE_SHADER_READ);
  EXPECT_EQ(img->getFrameStartState(1, 1), IMAGE_STATE_RENDER_TARGET);
  EXPECT_EQ(img->getState(1, 1), IMAGE_STATE_TRANSFER_SOURCE);
}

// Shader reads leave a sealed image sealed, unregistered and without barriers. Another state
// unseals it and logs that once; the image then counts as sampled, so the later update starts from
// layout 5, not 0.
TEST_F(ImageStateTest, SealedImagesStaySampledUntilAskedForAnotherState)
{
  auto img = fake_image(VK_IMAGE_TYPE_2D, 16, 16, 1, 1, 1, COLOR);
  img->setDebugName("tex");
  img->seal();
  LogCapture log;
  passes->registerImageState(img.get(), {0, 1}, {0, 1}, IMAGE_STATE_SHADER_READ);
  EXPECT_FALSE(passes->updateImageState(img.get(), IMAGE_STATE_SHADER_READ, {0, 1}, {0, 1}));
  EXPECT_TRUE(img->isSealed());
  EXPECT_TRUE(passes->registeredImages.empty());
  EXPECT_TRUE(fake.take().empty());

  passes->registerImageState(img.get(), {0, 1}, {0, 1}, IMAGE_STATE_TRANSFER_DESTINATION);
  EXPECT_FALSE(img->isSealed());
  EXPECT_EQ(log.countPrefix("Vulkan: texture "), 1);
  char expected[128];
  // The number at the end is the state asked for, IMAGE_STATE_TRANSFER_DESTINATION. The text holds
  // the image's address, so it is built at run time.
  snprintf(expected, sizeof(expected), "Vulkan: texture %p (tex) unsealed! (registerImageState->5)", (void *)img.get());
  EXPECT_EQ(log.count(expected), 1);
  EXPECT_TRUE(fake.take().empty()); // sampled, not undefined: the registration builds no barrier
  EXPECT_TRUE(passes->updateImageState(img.get(), IMAGE_STATE_TRANSFER_DESTINATION, {0, 1}, {0, 1}));
  EXPECT_EQ(fake.take(), (Strings{"barrier 888->1000 | img 5->7 acc 20->1000 mips 0+1 layers 0+1"}));
}

// Both ranges are cut to the two mips and two layers there are. The entry must be cut too, or it
// would claim subresources that do not exist.
TEST_F(ImageStateTest, RangesPastTheImageAreCut)
{
  auto img = fake_image(VK_IMAGE_TYPE_2D, 16, 16, 1, 2, 2, COLOR, IMAGE_STATE_SHADER_READ);
  EXPECT_TRUE(passes->updateImageState(img.get(), IMAGE_STATE_TRANSFER_SOURCE, {0, 15}, {0, 300}));
  EXPECT_EQ(fake.take(), (Strings{"barrier 888->1000 | img 5->6 acc 20->800 mips 0+2 layers 0+2"}));
  passes->registerImageState(img.get(), {0, 200}, {0, 1000}, IMAGE_STATE_SHADER_READ);
  ASSERT_EQ(passes->registeredImages.size(), 1u);
  EXPECT_EQ(passes->registeredImages[0].mips, (ValueRange<uint16_t>{0, 2}));
  EXPECT_EQ(passes->registeredImages[0].layers, (ValueRange<uint16_t>{0, 2}));
}

// A barrier joins the one before if mips and layouts match and its first layer follows the other's
// last: layers 0+2 and 2+1 become 0+3. Differing access masks do not prevent this; they are OR-ed.
TEST_F(ImageStateTest, MergeLayerBarrierRules)
{
  auto make = [](VkImageLayout from, VkImageLayout to, uint32_t mip, uint32_t mips, uint32_t layer, uint32_t layers) {
    VkImageMemoryBarrier b = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.oldLayout = from;
    b.newLayout = to;
    // Access bits depend on the first layer, so the OR can be checked: layers 0 and 2 give 1 | 4 =
    // 5 and, in hex, 100 | 400 = 500.
    b.srcAccessMask = 1u << layer;
    b.dstAccessMask = 0x100u << layer;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, mip, mips, layer, layers};
    return b;
  };
  const VkImageLayout S = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, T = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  struct Case
  {
    VkImageMemoryBarrier a, b;
    bool merged;
  } cases[] = {
    {make(S, T, 0, 2, 0, 2), make(S, T, 0, 2, 2, 1), true},
    {make(S, T, 0, 2, 0, 2), make(S, T, 0, 2, 3, 1), false}, // a gap
    {make(S, T, 0, 2, 1, 1), make(S, T, 0, 2, 0, 1), false}, // before, not after
    {make(S, T, 0, 2, 0, 1), make(S, T, 1, 1, 1, 1), false}, // other mips
    {make(S, T, 0, 2, 0, 1), make(T, S, 0, 2, 1, 1), false}, // other layouts
  };
  for (Case &c : cases)
  {
    // The merge writes into its first argument; c.a keeps the original for the comparisons,
    // including the one that a refused merge changed nothing.
    VkImageMemoryBarrier a = c.a;
    EXPECT_EQ(merge_layer_barrier(a, c.b), c.merged);
    if (c.merged)
    {
      EXPECT_EQ(a.subresourceRange.layerCount, c.a.subresourceRange.layerCount + c.b.subresourceRange.layerCount);
      EXPECT_EQ(a.srcAccessMask, c.a.srcAccessMask | c.b.srcAccessMask);
      EXPECT_EQ(a.dstAccessMask, c.a.dstAccessMask | c.b.dstAccessMask);
    }
    else
      EXPECT_EQ(memcmp(&a, &c.a, sizeof(a)), 0);
  }
}

TEST_F(ImageStateTest, BarrierHelpersRecordAtOnceOrFromTheCache)
{
  passes->flushImageBarrierCache(1, 2);
  EXPECT_TRUE(fake.take().empty());
  auto img = fake_image(VK_IMAGE_TYPE_2D, 16, 16, 1, 1, 1, COLOR);
  // make_image_barrier() fills in the stage masks, so the flush must come after it; the golden
  // line shows them as 888 and 1000.
  VkPipelineStageFlags src = 0, dst = 0;
  passes->ensureImageBarrierCacheSize(4);
  passes->appendImageBarrierToCache(
    make_image_barrier(img->getHandle(), img->getFormat(), IMAGE_STATE_SHADER_READ, IMAGE_STATE_TRANSFER_SOURCE, 0, 1, 0, 1, src, dst));
  passes->flushImageBarrierCache(src, dst);
  EXPECT_EQ(fake.take(), (Strings{"barrier 888->1000 | img 5->6 acc 20->800 mips 0+1 layers 0+1"}));
  EXPECT_TRUE(passes->imageBarrierCache.empty());
  // Buffer barriers do not go through the image cache: the line appears without a flush. A null
  // buffer will do here, as the fake does not look at the handle.
  passes->bufferMemoryBarrier(VK_NULL_HANDLE, 0, 64, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT,
    VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
  EXPECT_EQ(fake.take(), (Strings{"barrier 1000->4000 | buf acc 1000->2000 size 64"}));
}
