// Render pass classes, variants and framebuffers against the fake function table.
#include "fakeCommands.h"

using namespace pass_test;
using Strings = std::vector<std::string>;

namespace
{
constexpr uint32_t COLOR = 0;  // B8G8R8A8_UNORM
constexpr uint32_t COLOR2 = 4; // R16G16B16A16_SFLOAT
constexpr uint32_t DEPTH = 38; // D32_SFLOAT

// Builds a class key from slot and format pairs, with slots that are not listed left out of the
// mask. COLOR is 0, the same as an untouched format entry, so the mask bit alone tells a used slot
// from an empty one. A negative depth means no depth attachment, which keeps format 0 usable as a
// depth argument.
RenderPassClass::Identifier identifier(std::initializer_list<std::pair<uint32_t, uint32_t>> colors, int depth = -1)
{
  RenderPassClass::Identifier id;
  for (auto [slot, format] : colors)
  {
    id.colorFormats[slot] = (uint8_t)format;
    id.colorTargetMask |= (uint8_t)(1u << slot);
  }
  if (depth >= 0)
  {
    id.depthStencilFormat = (uint8_t)depth;
    id.hasDepth = 1;
  }
  return id;
}

struct RenderPassTest : FakePassFixture
{
  VulkanDevice &vk() { return dev.device; }
};
} // namespace

TEST_F(RenderPassTest, ClassesMatchOnTheLowSevenBitsOfTheirFormats)
{
  RenderPassClass::Identifier a = identifier({{0, COLOR}}, DEPTH), b = a;
  // Bit 7 lies outside the compared range: colour becomes 0x80 instead of 0x00 and depth 0xA6
  // instead of 0x26, and both keys must still find the same class.
  b.colorFormats[0] |= 0x80;
  b.depthStencilFormat |= 0x80;
  EXPECT_EQ(dev.renderPassManager.getPassClass(a), dev.renderPassManager.getPassClass(b));
  RenderPassClass::Identifier srgb = a;
  // Bit 6 is the highest one that counts, so 0x40 against 0x00 has to give a class of its own.
  srgb.colorFormats[0] |= 0x40;
  EXPECT_NE(dev.renderPassManager.getPassClass(a), dev.renderPassManager.getPassClass(srgb));
  // Four lookups with three different keys leave two classes, since a and b fall together.
  EXPECT_EQ(dev.renderPassManager.classCount(), 2u);
}

TEST_F(RenderPassTest, UnusedColorSlotsBelowTheHighestAreWalkedAsUnused)
{
  // The mask is 0b101, so the reference array runs up to slot 2 and has three entries. The
  // attachments themselves are packed: slot 0 is attachment 0, slot 2 is attachment 1 and depth
  // comes last as attachment 2.
  RenderPassClass *cls = dev.renderPassManager.getPassClass(identifier({{0, COLOR}, {2, COLOR2}}, DEPTH));
  ASSERT_NE(cls->getPass(vk(), CLEAR_COLOR, false), VK_NULL_HANDLE);
  ASSERT_EQ(fake.lastColorRefs.size(), 3u);
  EXPECT_EQ(fake.lastColorRefs[0].attachment, 0u);
  EXPECT_EQ(fake.lastColorRefs[1].attachment, VK_ATTACHMENT_UNUSED);
  EXPECT_EQ(fake.lastColorRefs[2].attachment, 1u);
  ASSERT_EQ(fake.lastAttachments.size(), 3u);
  EXPECT_EQ(fake.lastAttachments[0].format, VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(fake.lastAttachments[1].format, VK_FORMAT_R16G16B16A16_SFLOAT);
  EXPECT_EQ(fake.lastAttachments[2].format, VK_FORMAT_D32_SFLOAT);
  // CLEAR_COLOR was the one flag passed, so the colour is cleared while depth and stencil both
  // keep their contents.
  EXPECT_EQ(fake.lastAttachments[0].loadOp, VK_ATTACHMENT_LOAD_OP_CLEAR);
  EXPECT_EQ(fake.lastAttachments[2].loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
  EXPECT_EQ(fake.lastAttachments[2].stencilLoadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
  EXPECT_EQ(fake.lastDepthRef.attachment, 2u);

  VkClearColorValue colors[8] = {};
  // Each slot carries its own number in the red channel, which lets the checks below tell which
  // slot a packed value came from.
  for (uint32_t i = 0; i < 8; ++i)
    colors[i].float32[0] = (float)i;
  // Clear values must follow the attachment indices and not the slots, because Vulkan looks them
  // up by attachment. Slot 2 therefore lands at index 1, the value of unused slot 1 is dropped,
  // and the depth value follows at index 2.
  const RenderPassClass::ClearValueSet set = cls->constructClearValueSet(colors, {0.5f, 7});
  ASSERT_EQ(set.count, 3u);
  EXPECT_EQ(set.values[0].color.float32[0], 0.f);
  EXPECT_EQ(set.values[1].color.float32[0], 2.f);
  EXPECT_EQ(set.values[2].depthStencil.depth, 0.5f);
  EXPECT_EQ(set.values[2].depthStencil.stencil, 7u);
}

TEST_F(RenderPassTest, VariantsAreCompiledOncePerSlot)
{
  RenderPassClass *cls = dev.renderPassManager.getPassClass(identifier({{0, COLOR}}));
  const VkRenderPass p = cls->getPass(vk(), CLEAR_COLOR | CLEAR_DEPTH, true);
  EXPECT_EQ(cls->getPass(vk(), CLEAR_COLOR | CLEAR_DEPTH, true), p);
  // A variant's slot is its clear flags times two, plus one for read-only depth. Colour and depth
  // clears together are 3, so the read-only variant sits in slot 7, the one checked again after
  // the unload.
  EXPECT_EQ(cls->variantSlot(3 * 2 + 1), p);
  EXPECT_NE(cls->getPass(vk(), CLEAR_COLOR | CLEAR_DEPTH, false), p);
  // Three requests made two passes, as the repeated one was answered from its slot. Taking the log
  // also empties it, so the count after the unload covers the two destroy calls alone.
  EXPECT_EQ(fake.take().size(), 2u);
  cls->unloadAll(vk());
  EXPECT_EQ(cls->variantSlot(7), VK_NULL_HANDLE);
  EXPECT_EQ(fake.take().size(), 2u);
}

TEST_F(RenderPassTest, AClassWithoutAttachmentsHasNoDependencies)
{
  // An empty mask and no depth still give a pass, but one with nothing to synchronise.
  dev.renderPassManager.getPassClass(identifier({}))->getPass(vk(), 0, false);
  EXPECT_TRUE(fake.lastDependencies.empty());
  EXPECT_TRUE(fake.lastAttachments.empty());
  EXPECT_FALSE(fake.lastHasDepthRef);
}

TEST_F(RenderPassTest, ReadOnlyDepthVariantLoadsAndDoesNotWrite)
{
  // No clear flags combined with the read-only argument: the layout must be the read-only one
  // before, during and after the pass.
  dev.renderPassManager.getPassClass(identifier({}, DEPTH))->getPass(vk(), 0, true);
  ASSERT_EQ(fake.lastAttachments.size(), 1u);
  const VkAttachmentDescription &d = fake.lastAttachments[0];
  EXPECT_EQ(d.loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
  EXPECT_EQ(d.stencilLoadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
  EXPECT_EQ(d.initialLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
  EXPECT_EQ(d.finalLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
  EXPECT_EQ(fake.lastDepthRef.layout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
  ASSERT_EQ(fake.lastDependencies.size(), 2u);
  // One dependency leads in from outside the pass and one leads out. With read-only depth both
  // sides of each carry just the read access, so a write bit here would mean that the variant was
  // treated as writable.
  for (const VkSubpassDependency &dep : fake.lastDependencies)
  {
    EXPECT_EQ(dep.srcAccessMask, (VkAccessFlags)VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT);
    EXPECT_EQ(dep.dstAccessMask, dep.srcAccessMask);
    EXPECT_EQ(dep.srcStageMask,
      (VkPipelineStageFlags)(VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT));
  }
  EXPECT_EQ(fake.lastDependencies[0].srcSubpass, VK_SUBPASS_EXTERNAL);
  EXPECT_EQ(fake.lastDependencies[1].dstSubpass, VK_SUBPASS_EXTERNAL);
}

TEST_F(RenderPassTest, DyingViewsTakeTheirFramebuffersWithThemOnlyWithoutImageless)
{
  // A new manager for each mode keeps the framebuffers of the first round out of the counts of the
  // second.
  for (bool imageless : {false, true})
  {
    SCOPED_TRACE(imageless ? "imageless" : "views");
    RenderPassManager mgr;
    mgr.setImagelessFramebuffers(imageless);
    auto a = fake_image(VK_IMAGE_TYPE_2D, 32, 32, 1, 1, 1, COLOR), b = fake_image(VK_IMAGE_TYPE_2D, 32, 32, 1, 1, 1, COLOR);
    RenderPassClass *cls = mgr.getPassClass(identifier({{0, COLOR}}));
    FramebufferInfo info;
    info.colorTargetMask = 1;
    // Made-up handle values are enough, since they serve only as identities to match and the
    // function table is fake.
    const VkImageView viewA = (VkImageView)0xA, viewB = (VkImageView)0xB;
    RenderPassClass::FramebufferDescription da, db;
    info.slots[0] = {a.get(), view_of(COLOR)};
    // The last argument makes the attachment imageless. The view is then not kept in the
    // description, so two images with equal properties give equal keys.
    da.attachments[0] = {a.get(), viewA, view_of(COLOR), imageless};
    da.width = da.height = 32;
    const VkFramebuffer fa = cls->getFrameBuffer(vk(), info, da);
    info.slots[0] = {b.get(), view_of(COLOR)};
    db.attachments[0] = {b.get(), viewB, view_of(COLOR), imageless};
    db.width = db.height = 32;
    const VkFramebuffer fb = cls->getFrameBuffer(vk(), info, db);
    // With imageless framebuffers equal properties share one framebuffer.
    EXPECT_EQ(fa == fb, imageless);
    EXPECT_EQ(cls->framebufferCount(), imageless ? 1u : 2u);
    EXPECT_EQ(da.contains(viewA), !imageless);
    // Drops the creation calls, so that what is taken next comes from unloadWith alone.
    fake.take();
    mgr.unloadWith(vk(), viewA);
    if (imageless)
      EXPECT_TRUE(fake.take().empty());
    else
      EXPECT_EQ(fake.take(), (Strings{"destroyFramebuffer " + std::to_string((uint64_t)fa)}));
    // One framebuffer is left in both modes: the one of viewB when views are part of the key, or
    // the shared one that no dying view can match.
    EXPECT_EQ(cls->framebufferCount(), 1u);
    mgr.unloadAll(vk());
    EXPECT_EQ(mgr.classCount(), 0u);
  }
}

TEST_F(RenderPassTest, ImagelessFramebuffersDescribeTheirAttachments)
{
  // The mode has to be chosen before the targets are set, because the attachment description is
  // filled in by then and is read below before the pass begins.
  dev.renderPassManager.setImagelessFramebuffers(true);
  auto color = fake_image(VK_IMAGE_TYPE_2D, 64, 32, 1, 3, 1, COLOR), depth = fake_image(VK_IMAGE_TYPE_2D, 64, 32, 1, 3, 1, DEPTH);
  passes->setFramebufferColorTarget(0, color.get(), view_of(COLOR, 1));
  passes->setFramebufferDepthTarget(depth.get(), view_of(DEPTH, 1), 1);
  const RenderPassClass::FramebufferDescription::AttachmentInfo &ai = passes->framebufferState.description.attachments[0];
  EXPECT_EQ(ai.view, 0u);
  // Sizes are those of the bound mip: 64 by 32 at mip 1 is 32 by 16.
  EXPECT_EQ(ai.width(), 32u);
  EXPECT_EQ(ai.height(), 16u);
  EXPECT_EQ(ai.mip(), 1u);
  EXPECT_EQ(ai.usage(), color->getDesc().createInfo.usage);
  passes->beginPass({0, 0, 32, 16}, 0);
  EXPECT_EQ(fake.lastFramebuffer.flags, (VkFramebufferCreateFlags)VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT);
  ASSERT_EQ(fake.lastFramebufferImages.size(), 2u);
  EXPECT_EQ(fake.lastFramebufferImages[0].width, 32u);
  EXPECT_EQ(fake.lastFramebufferFormats, (std::vector<VkFormat>{VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_D32_SFLOAT}));
  // The views travel with the begin instead.
  EXPECT_EQ(fake.lastBeginViews.size(), 2u);
  // The views are passed in attachment order, colour first and depth last, to match the formats
  // given when the framebuffer was made.
  EXPECT_EQ(fake.lastBeginViews[0], passes->framebufferState.views[0]);
  EXPECT_EQ(fake.lastBeginViews[1], passes->framebufferState.views[DEPTH_SLOT]);
}

TEST_F(RenderPassTest, FramebufferLayersAreTheSmallestOfItsAttachments)
{
  auto arr = fake_image(VK_IMAGE_TYPE_2D, 32, 32, 1, 1, 6, COLOR), plain = fake_image(VK_IMAGE_TYPE_2D, 32, 32, 1, 1, 1, COLOR2);
  // This view covers all six layers of the array, while the second target has one layer, so the
  // framebuffer may have no more than one.
  passes->setFramebufferColorTarget(0, arr.get(), view_of(COLOR, 0, 1, 0, 6, true));
  passes->setFramebufferColorTarget(1, plain.get(), view_of(COLOR2));
  passes->beginPass({0, 0, 32, 32}, 0);
  EXPECT_EQ(fake.lastFramebuffer.layers, 1u);
  EXPECT_EQ(fake.lastFramebufferViews.size(), 2u);
  passes->endPass();
  // Without the single-layer target the smallest count is six, which shows that the layers are
  // worked out again for the next pass.
  passes->clearFramebufferColorTarget(1);
  passes->beginPass({0, 0, 32, 32}, 0);
  EXPECT_EQ(fake.lastFramebuffer.layers, 6u);
}

TEST_F(RenderPassTest, DrawAreaIsTheFirstPresentAttachmentAtItsMip)
{
  auto depth = fake_image(VK_IMAGE_TYPE_2D, 1024, 512, 1, 4, 1, DEPTH), color = fake_image(VK_IMAGE_TYPE_2D, 100, 60, 1, 1, 1, COLOR);
  FramebufferInfo info;
  // With nothing attached the extent passed in is handed back as it is.
  EXPECT_EQ(info.makeDrawArea({7, 9}).width, 7u);
  // Mip 2 of 1024 by 512 is 256 by 128.
  info.slots[DEPTH_SLOT] = {depth.get(), view_of(DEPTH, 2)};
  info.depthMode = FramebufferInfo::DEPTH_READ_WRITE;
  VkExtent2D e = info.makeDrawArea({7, 9});
  EXPECT_EQ(e.width, 256u);
  EXPECT_EQ(e.height, 128u);
  // Colour slots are looked at before depth, so the target in slot 3 now decides the area although
  // the depth attachment is still there.
  info.slots[3] = {color.get(), view_of(COLOR)};
  info.colorTargetMask = 1u << 3;
  e = info.makeDrawArea({7, 9});
  EXPECT_EQ(e.width, 100u);
  EXPECT_EQ(e.height, 60u);
}
