/*
 * Builds Vulkan render passes and framebuffers on demand and keeps them for reuse. The manager
 * holds one class per identifier, meaning formats, used colour slots and depth; a class caches a
 * pass per mix of clear flags and read-only depth, and a framebuffer per description. Passes,
 * framebuffers and clear values must agree on one attachment order: used colour slots ascending,
 * then depth. Framebuffers that name a view have to be dropped through unloadWith when that view
 * goes, and unloadAll ends the life of every class pointer handed out.
 */
#include "render_pass.h"
#include "vulkan_check.h"
#include <kernel/vestaAssert.h>
#include <algorithm>

namespace drv3d_vulkan
{
namespace
{
// A failed create is fatal; the texts are the ones the logs and dumps are searched for.
bool create_failed(VkResult r, const char *call_text, const char *file, int line)
{
  // Zero and positive results count as success; only negative ones are failures.
  if (vulkan_check_result(r, call_text, file, line) >= 0)
    return false;
  // The command stream is dumped before the fatal report, which may not come back. If it does,
  // true lets the caller return a null handle.
  debugCommandStream();
  vesta_fatal_typed(file, line, true, "%s failed", call_text);
  return true;
}

// A view that is not an array counts as one layer.
uint32_t layer_count_of(ImageViewState vs) { return vs.isArray() ? vs.getArrayCount() : 1; }

// Highest used colour slot + 1: the slots walked by the subpass's colour references.
uint32_t walked_color_slots(uint8_t mask)
{
  // Mask 0b101 gives 3, not 2, because the unused slot 1 in between is walked too; an empty mask
  // gives 0.
  uint32_t n = 0;
  for (uint32_t i = 0; i < MAX_COLOR_TARGETS; ++i)
    if (mask & (1u << i))
      n = i + 1;
  return n;
}
} // namespace

// The size comes from the first used colour slot with an image, then from depth, then from the
// fallback. Sizes of further attachments are not compared.
VkExtent2D FramebufferInfo::makeDrawArea(VkExtent2D fallback) const
{
  const Slot *first = nullptr;
  if ((colorTargetMask & 1) && slots[0].image)
    first = &slots[0];
  for (uint32_t i = 1; !first && i < MAX_COLOR_TARGETS; ++i)
    if ((colorTargetMask & (1u << i)) && slots[i].image)
      first = &slots[i];
  if (!first && depthMode != DEPTH_NONE && slots[DEPTH_SLOT].image)
    first = &slots[DEPTH_SLOT];
  if (!first)
    return fallback;
  const VkExtent3D e = first->image->getBaseExtent();
  const uint32_t mip = first->view.getMipBase();
  // Small mips are clamped to one texel: a 1024x4 image at mip 3 gives 128x1, as 4 >> 3 is 0.
  return {std::max(e.width >> mip, 1u), std::max(e.height >> mip, 1u)};
}

// Bit 7 of a format byte is ignored, so 0x85 equals 0x05, while 0x45 differs from 0x05 in the sRGB
// bit. Formats of unused slots are compared as well, so stale values there lead to a separate
// class.
bool RenderPassClass::Identifier::operator==(const Identifier &o) const
{
  for (uint32_t i = 0; i < MAX_COLOR_TARGETS; ++i)
    if ((colorFormats[i] & 0x7F) != (o.colorFormats[i] & 0x7F))
      return false;
  return (depthStencilFormat & 0x7F) == (o.depthStencilFormat & 0x7F) && colorTargetMask == o.colorTargetMask &&
         hasDepth == o.hasDepth;
}

// The low six bits are the format index and bit 6 is the sRGB flag: 0x45 gives index 5 with sRGB
// on.
static FormatStore format_of_byte(uint8_t b)
{
  FormatStore f;
  f.setIndex(b & 0x3F);
  f.isSrgb = (b >> 6) & 1;
  return f;
}
FormatStore RenderPassClass::Identifier::colorFormat(uint32_t i) const { return format_of_byte(colorFormats[i]); }
FormatStore RenderPassClass::Identifier::depthFormat() const { return format_of_byte(depthStencilFormat); }

// Decides what makes two attachments equal in the framebuffer cache. Normally it is the view
// handle; for imageless framebuffers it is the image's properties, so different images with equal
// properties share one framebuffer.
RenderPassClass::FramebufferDescription::AttachmentInfo::AttachmentInfo(const Image *image, VkImageView v, ImageViewState state,
  bool imageless)
{
  if (!imageless)
  {
    view = (uint64_t)v;
    return;
  }
  const VkExtent3D e = image->getBaseExtent();
  const uint32_t mip = state.getMipBase();
  const uint64_t w = std::max(e.width >> mip, 1u), h = std::max(e.height >> mip, 1u);
  const uint64_t usage = image->getDesc().createInfo.usage, flags = image->getDesc().createInfo.flags;
  // The checks report values too wide for their field; the masks below would cut them off, and
  // different images could then look alike.
  VES_ASSERTF(w <= 0xFFFF && h <= 0xFFFF, "framebuffer attachment extent %ux%u does not fit 16 bits", (uint32_t)w, (uint32_t)h);
  VES_ASSERTF(usage <= 0xFFF, "image usage 0x%x does not fit 12 bits", (uint32_t)usage);
  VES_ASSERTF(flags <= 0xFFFF, "image create flags 0x%x do not fit 16 bits", (uint32_t)flags);
  // Width takes bits 0 to 15, height 16 to 31, mip 32 to 35, usage 36 to 47 and create flags 48 to
  // 63, filling all 64 bits. For 1920x1080 the low half is 0x04380780.
  packed = (w & 0xFFFF) | ((h & 0xFFFF) << 16) | ((uint64_t)(mip & 0xF) << 32) | ((usage & 0xFFF) << 36) | ((flags & 0xFFFF) << 48);
}

bool RenderPassClass::FramebufferDescription::contains(VkImageView v) const
{
  // A null view would match any attachment whose stored value is 0.
  if (!v)
    return false;
  for (const AttachmentInfo &a : attachments)
    if (a.view == (uint64_t)v)
      return true;
  return false;
}

uint32_t RenderPassClass::colorAttachmentCount() const { return (uint32_t)__builtin_popcount(identifier.colorTargetMask); }
uint32_t RenderPassClass::attachmentCount() const { return colorAttachmentCount() + (identifier.hasDepth ? 1 : 0); }

VkRenderPass RenderPassClass::getPass(VulkanDevice &device, uint32_t clear_mask, bool read_only_depth)
{
  // The three clear bits and the depth flag form an index from 0 to 15: clear mask 5 with
  // read-only depth gives 5 * 2 + 1 = 11. compileVariant must compute it the same way, or the pass
  // would be stored where it isn't looked up.
  const uint32_t index = (clear_mask & 7) * 2 + (read_only_depth ? 1 : 0);
  if (variants[index])
    return variants[index];
  return compileVariant(device, clear_mask, read_only_depth);
}

VkRenderPass RenderPassClass::compileVariant(VulkanDevice &device, uint32_t clear_mask, bool read_only_depth)
{
  const uint32_t index = (clear_mask & 7) * 2 + (read_only_depth ? 1 : 0);
  VkAttachmentDescription descs[ATTACHMENT_SLOTS] = {};
  VkAttachmentReference colorRefs[MAX_COLOR_TARGETS] = {};
  VkAttachmentReference depthRef = {};
  uint32_t attachments = 0;
  const uint32_t walked = walked_color_slots(identifier.colorTargetMask);
  // References keep the slot numbers while descriptions are packed. Mask 0b101 gives three
  // references, 0, unused and 1, but only two descriptions, so shader output 2 still reaches slot
  // 2.
  for (uint32_t i = 0; i < walked; ++i)
  {
    colorRefs[i].layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    if (!(identifier.colorTargetMask & (1u << i)))
    {
      colorRefs[i].attachment = VK_ATTACHMENT_UNUSED;
      continue;
    }
    colorRefs[i].attachment = attachments;
    VkAttachmentDescription &d = descs[attachments++];
    d.format = identifier.colorFormat(i).asVkFormat();
    d.samples = VK_SAMPLE_COUNT_1_BIT;
    // One flag covers all colour attachments: they are either all cleared or all loaded.
    d.loadOp = (clear_mask & CLEAR_COLOR) ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    d.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    d.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    d.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Equal initial and final layouts mean the pass makes no transition, so the image must already
    // be in this layout when the pass begins.
    d.initialLayout = d.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  }
  if (identifier.hasDepth)
  {
    // The layout is part of the variant, so the depth image has to be in the layout that matches
    // read_only_depth before the pass starts.
    const VkImageLayout layout =
      read_only_depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depthRef.attachment = attachments;
    depthRef.layout = layout;
    VkAttachmentDescription &d = descs[attachments++];
    d.format = identifier.depthFormat().asVkFormat();
    d.samples = VK_SAMPLE_COUNT_1_BIT;
    d.loadOp = (clear_mask & CLEAR_DEPTH) ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    d.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // Stencil has its own clear flag, so depth can be cleared while stencil is kept, and the
    // reverse.
    d.stencilLoadOp = (clear_mask & CLEAR_STENCIL) ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    d.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    d.initialLayout = d.finalLayout = layout;
  }

  VkSubpassDescription subpass = {};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = walked;
  subpass.pColorAttachments = walked ? colorRefs : nullptr;
  subpass.pDepthStencilAttachment = identifier.hasDepth ? &depthRef : nullptr;

  // Only stages and accesses of attachments the pass really has are collected; read-only depth
  // leaves out the write access.
  VkPipelineStageFlags stages = 0;
  VkAccessFlags access = 0;
  if (identifier.colorTargetMask)
  {
    stages |= VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    access |= VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  }
  if (identifier.hasDepth)
  {
    stages |= VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    access |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
    if (!read_only_depth)
      access |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  }
  // One dependency orders the pass after earlier attachment work, the other orders later
  // attachment work after it. They cover attachment stages only, so sampling a target in a shader
  // afterwards needs its own barrier.
  VkSubpassDependency deps[2] = {};
  deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
  deps[0].dstSubpass = 0;
  deps[1].srcSubpass = 0;
  deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  for (VkSubpassDependency &d : deps)
  {
    d.srcStageMask = d.dstStageMask = stages;
    d.srcAccessMask = d.dstAccessMask = access;
  }

  VkRenderPassCreateInfo rpci = vk_struct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  rpci.attachmentCount = attachments;
  rpci.pAttachments = attachments ? descs : nullptr;
  rpci.subpassCount = 1;
  rpci.pSubpasses = &subpass;
  // Without attachments the stage masks stay 0, which a dependency may not have by default, so
  // none is passed.
  rpci.dependencyCount = attachments ? 2 : 0;
  rpci.pDependencies = attachments ? deps : nullptr;
  VkRenderPass pass = VK_NULL_HANDLE;
  if (create_failed(device.vkCreateRenderPass(device.device, &rpci, nullptr, &pass),
        "device.vkCreateRenderPass(device.get(), &rpci, nullptr, ptr(variants[index]))", __FILE__, __LINE__))
    return VK_NULL_HANDLE;
  // Stored only on success; after a failure the entry stays null and the next getPass tries again.
  variants[index] = pass;
  return pass;
}

// The cache is searched by desc alone and info is read only on a miss, so both must describe the
// same attachments.
VkFramebuffer RenderPassClass::getFrameBuffer(VulkanDevice &device, const FramebufferInfo &info, const FramebufferDescription &desc)
{
  for (const FramebufferEntry &e : framebuffers)
    if (e.desc == desc)
      return e.framebuffer;
  return compileFrameBuffer(device, info, desc);
}

VkFramebuffer RenderPassClass::compileFrameBuffer(VulkanDevice &device, const FramebufferInfo &info, const FramebufferDescription &desc)
{
  // Variant 0 serves for all variants: Vulkan's render pass compatibility ignores load operations
  // and layouts, so the framebuffer works with each pass of this class.
  VkRenderPass pass = getPass(device, 0, false);
  // Attachment order: the used colour slots, then depth.
  uint32_t order[ATTACHMENT_SLOTS];
  // With mask 0b101 and depth the order is 0, 2, DEPTH_SLOT, which matches the descriptions made
  // in compileVariant.
  uint32_t count = 0;
  for (uint32_t i = 0; i < MAX_COLOR_TARGETS; ++i)
    if (identifier.colorTargetMask & (1u << i))
      order[count++] = i;
  if (identifier.hasDepth)
    order[count++] = DEPTH_SLOT;

  // No attachment may have fewer layers than the framebuffer, so the smallest count wins: 6 and 1
  // give 1. Without attachments it stays 1.
  uint32_t layers = 1;
  for (uint32_t k = 0; k < count; ++k)
    layers = k == 0 ? layer_count_of(info.slots[order[k]].view) : std::min(layers, layer_count_of(info.slots[order[k]].view));

  VkFramebufferCreateInfo fbci = vk_struct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  fbci.renderPass = pass;
  fbci.width = desc.width;
  fbci.height = desc.height;
  fbci.layers = layers;
  fbci.attachmentCount = count;

  // These arrays and attachmentsInfo are declared outside the branches because fbci keeps pointers
  // to them until vkCreateFramebuffer has run.
  VkImageView views[ATTACHMENT_SLOTS] = {};
  VkFramebufferAttachmentImageInfo imageInfos[ATTACHMENT_SLOTS] = {};
  VkFormat viewFormats[ATTACHMENT_SLOTS] = {};
  VkFramebufferAttachmentsCreateInfo attachmentsInfo =
    vk_struct<VkFramebufferAttachmentsCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_ATTACHMENTS_CREATE_INFO);
  if (!imageless)
  {
    for (uint32_t k = 0; k < count; ++k)
      views[k] = (VkImageView)desc.attachments[order[k]].view;
    fbci.pAttachments = count ? views : nullptr;
  }
  else
  {
    // An imageless framebuffer records what the attachments look like, not which views they are;
    // the views are supplied when the pass begins.
    for (uint32_t k = 0; k < count; ++k)
    {
      const FramebufferInfo::Slot &slot = info.slots[order[k]];
      VkFramebufferAttachmentImageInfo &ii = imageInfos[k];
      ii = vk_struct<VkFramebufferAttachmentImageInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_ATTACHMENT_IMAGE_INFO);
      ii.flags = slot.image ? slot.image->getDesc().createInfo.flags : 0;
      ii.usage = slot.image ? slot.image->getDesc().createInfo.usage : 0;
      ii.width = desc.width;
      ii.height = desc.height;
      ii.layerCount = layer_count_of(slot.view);
      // Taken from the identifier, as in compileVariant, so the view format agrees with the pass.
      // Each entry has its own array element because its address is kept.
      viewFormats[k] = order[k] == DEPTH_SLOT ? identifier.depthFormat().asVkFormat() : identifier.colorFormat(order[k]).asVkFormat();
      ii.viewFormatCount = 1;
      ii.pViewFormats = &viewFormats[k];
    }
    attachmentsInfo.attachmentImageInfoCount = count;
    attachmentsInfo.pAttachmentImageInfos = count ? imageInfos : nullptr;
    fbci.flags = VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT;
    fbci.pNext = &attachmentsInfo;
  }
  VkFramebuffer fbh = VK_NULL_HANDLE;
  if (create_failed(device.vkCreateFramebuffer(device.device, &fbci, nullptr, &fbh),
        "device.vkCreateFramebuffer(device.get(), &fbci, nullptr, ptr(fbh))", __FILE__, __LINE__))
    return VK_NULL_HANDLE;
  framebuffers.push_back({desc, fbh});
  return fbh;
}

// Vulkan looks up clear values by attachment number, so they are packed like the descriptions,
// while colors8 is indexed by slot. Mask 0b101 with depth gives colors8[0], colors8[2] and the
// depth value, count 3.
RenderPassClass::ClearValueSet RenderPassClass::constructClearValueSet(const VkClearColorValue *colors8,
  const VkClearDepthStencilValue &depth_stencil) const
{
  ClearValueSet set;
  for (uint32_t i = 0; i < MAX_COLOR_TARGETS; ++i)
    if (identifier.colorTargetMask & (1u << i))
      set.values[set.count++].color = colors8[i];
  if (identifier.hasDepth)
    set.values[set.count++].depthStencil = depth_stencil;
  return set;
}

void RenderPassClass::unloadWith(VulkanDevice &device, VkImageView view)
{
  // Imageless framebuffers hold no view, so they outlive any view.
  if (imageless)
    return;
  // The test also destroys the framebuffer. This works because remove_if applies it exactly once
  // to each entry.
  auto gone = std::remove_if(framebuffers.begin(), framebuffers.end(), [&](const FramebufferEntry &e) {
    if (!e.desc.contains(view))
      return false;
    device.vkDestroyFramebuffer(device.device, e.framebuffer, nullptr);
    return true;
  });
  framebuffers.erase(gone, framebuffers.end());
}

// The GPU must be done with these objects. Handles are reset and the list is emptied, so nothing
// is destroyed twice and the class can compile again.
void RenderPassClass::unloadAll(VulkanDevice &device)
{
  for (VkRenderPass &p : variants)
  {
    if (p)
      device.vkDestroyRenderPass(device.device, p, nullptr);
    p = VK_NULL_HANDLE;
  }
  for (const FramebufferEntry &e : framebuffers)
    device.vkDestroyFramebuffer(device.device, e.framebuffer, nullptr);
  framebuffers.clear();
}

RenderPassClass *RenderPassManager::getPassClass(const RenderPassClass::Identifier &id)
{
  for (const std::unique_ptr<RenderPassClass> &c : classes)
    if (c->getIdentifier() == id)
      return c.get();
  // Classes are held by unique_ptr, so growth of the vector moves only the pointers, and a
  // returned class stays at its address until unloadAll.
  classes.push_back(std::make_unique<RenderPassClass>(id, imageless));
  return classes.back().get();
}

void RenderPassManager::unloadWith(VulkanDevice &device, VkImageView view)
{
  for (const std::unique_ptr<RenderPassClass> &c : classes)
    c->unloadWith(device, view);
}

void RenderPassManager::unloadAll(VulkanDevice &device)
{
  // The Vulkan objects go first, while the classes still hold their handles.
  for (const std::unique_ptr<RenderPassClass> &c : classes)
    c->unloadAll(device);
  classes.clear();
}
} // namespace drv3d_vulkan
