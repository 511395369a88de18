/*
 * Static functions are put in the Vulkan slots of a device, turn their arguments into lines of
 * text, and find the recorder through one shared pointer, because Vulkan entries carry no user
 * data. The create entries also copy the arrays they were given and hand out made-up handles. A
 * test drives the pass execution, drains the lines with take() and compares them with strings. On
 * tear-down the fixture unloads the render pass manager while the recorder is still alive.
 */
#pragma once
// A device function table whose command and create entries write what they were given into a list, so
// that tests compare barrier lists and pass begins against golden ones; plus a pass-execution host
// over it (one fake command buffer, one frame slot).
#include "device.h"
#include "frame_info.h"
#include "pass_execution.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace pass_test
{
using namespace drv3d_vulkan;

// The lines pile up in call order until take(), while the last... fields hold just the most recent
// call of their kind. If several devices have the functions installed, the lines go to the
// recorder whose install() ran last.
struct FakeCommands
{
  std::vector<std::string> calls;
  // Create infos as they were passed (pointers inside them are not kept).
  std::vector<VkAttachmentDescription> lastAttachments;
  std::vector<VkAttachmentReference> lastColorRefs;
  VkAttachmentReference lastDepthRef = {};
  bool lastHasDepthRef = false;
  std::vector<VkSubpassDependency> lastDependencies;
  VkFramebufferCreateInfo lastFramebuffer = {};
  std::vector<VkImageView> lastFramebufferViews;
  // Shallow copies: pViewFormats still points at the caller's memory, so read the format from
  // lastFramebufferFormats at the same index.
  std::vector<VkFramebufferAttachmentImageInfo> lastFramebufferImages;
  std::vector<VkFormat> lastFramebufferFormats;
  std::vector<VkImageView> lastBeginViews;
  VkRenderPassBeginInfo lastBegin = {};
  std::vector<VkClearValue> lastBeginClears;
  // One counter serves render passes and framebuffers, so their handles differ and are not null.
  // Create and destroy lines print them in decimal, beginRenderPass in hex: the first handle reads
  // 4096 in one and 1000 in the other.
  uint64_t nextHandle = 0x1000;

  // Returned by reference, so that install() and the destructor can assign it. It is null while no
  // recorder is installed, and the entries below use it unchecked.
  static FakeCommands *&active()
  {
    static FakeCommands *a = nullptr;
    return a;
  }

  // Prints base and count, not begin and end: mips 2, 3 and 4 read "mips 2+3". The aspect mask is
  // left out, so comparing lines does not check it.
  static std::string range_text(const VkImageSubresourceRange &r)
  {
    char buf[96];
    snprintf(buf, sizeof(buf), "mips %u+%u layers %u+%u", r.baseMipLevel, r.levelCount, r.baseArrayLayer, r.layerCount);
    return buf;
  }
  // Layouts are decimal and access masks hex without a prefix: "img 5->6 acc 20->800" goes from
  // the shader-read-only to the transfer-source layout, and from shader read to transfer read.
  static std::string barrier_text(const VkImageMemoryBarrier &b)
  {
    char buf[160];
    snprintf(buf, sizeof(buf), "img %u->%u acc %x->%x %s", (unsigned)b.oldLayout, (unsigned)b.newLayout, b.srcAccessMask, b.dstAccessMask,
      range_text(b.subresourceRange).c_str());
    return buf;
  }

  // One call gives one line however many barriers it carries, so the golden strings also check the
  // batching. Buffers come before images; dependency flags and global memory barriers are not
  // written.
  static void VKAPI_PTR pipelineBarrier(VkCommandBuffer, VkPipelineStageFlags src, VkPipelineStageFlags dst, VkDependencyFlags, uint32_t,
    const VkMemoryBarrier *, uint32_t buffer_count, const VkBufferMemoryBarrier *buffers, uint32_t image_count,
    const VkImageMemoryBarrier *images)
  {
    char buf[64];
    snprintf(buf, sizeof(buf), "barrier %x->%x", src, dst);
    std::string s = buf;
    for (uint32_t i = 0; i < buffer_count; ++i)
    {
      snprintf(buf, sizeof(buf), " | buf acc %x->%x size %u", buffers[i].srcAccessMask, buffers[i].dstAccessMask, (unsigned)buffers[i].size);
      s += buf;
    }
    for (uint32_t i = 0; i < image_count; ++i)
      s += " | " + barrier_text(images[i]);
    active()->calls.push_back(s);
  }
  static void VKAPI_PTR beginRenderPass(VkCommandBuffer, const VkRenderPassBeginInfo *bi, VkSubpassContents)
  {
    FakeCommands &f = *active();
    f.lastBegin = *bi;
    f.lastBeginClears.assign(bi->pClearValues, bi->pClearValues + bi->clearValueCount);
    // Cleared first, so that a begin without a pNext chain does not show the views of an earlier
    // one. With a chain, its first structure must be the attachment begin info, as sType is not
    // looked at.
    f.lastBeginViews.clear();
    if (const VkRenderPassAttachmentBeginInfo *ab = (const VkRenderPassAttachmentBeginInfo *)bi->pNext)
      f.lastBeginViews.assign(ab->pAttachments, ab->pAttachments + ab->attachmentCount);
    char buf[128];
    snprintf(buf, sizeof(buf), "beginRenderPass %llx fb %llx area %d,%d %ux%u clears %u", (unsigned long long)bi->renderPass,
      (unsigned long long)bi->framebuffer, bi->renderArea.offset.x, bi->renderArea.offset.y, bi->renderArea.extent.width,
      bi->renderArea.extent.height, bi->clearValueCount);
    f.calls.push_back(buf);
  }
  static void VKAPI_PTR endRenderPass(VkCommandBuffer) { active()->calls.push_back("endRenderPass"); }
  static void VKAPI_PTR copyImageToBuffer(VkCommandBuffer, VkImage, VkImageLayout layout, VkBuffer, uint32_t n, const VkBufferImageCopy *r)
  {
    char buf[128];
    // Reads the first region without looking at n, so a call needs at least one.
    snprintf(buf, sizeof(buf), "copyImageToBuffer layout %u regions %u first layer %u offset %llu", (unsigned)layout, n,
      r[0].imageSubresource.baseArrayLayer, (unsigned long long)r[0].bufferOffset);
    active()->calls.push_back(buf);
  }
  static void VKAPI_PTR copyBufferToImage(VkCommandBuffer, VkBuffer, VkImage, VkImageLayout layout, uint32_t n, const VkBufferImageCopy *r)
  {
    char buf[128];
    snprintf(buf, sizeof(buf), "copyBufferToImage layout %u regions %u first z %d offset %llu", (unsigned)layout, n, r[0].imageOffset.z,
      (unsigned long long)r[0].bufferOffset);
    active()->calls.push_back(buf);
  }
  static VkResult VKAPI_PTR createRenderPass(VkDevice, const VkRenderPassCreateInfo *ci, const VkAllocationCallbacks *, VkRenderPass *out)
  {
    FakeCommands &f = *active();
    f.lastAttachments.assign(ci->pAttachments, ci->pAttachments + ci->attachmentCount);
    const VkSubpassDescription &sp = ci->pSubpasses[0];
    f.lastColorRefs.assign(sp.pColorAttachments, sp.pColorAttachments + sp.colorAttachmentCount);
    f.lastHasDepthRef = sp.pDepthStencilAttachment != nullptr;
    // Reset when there is no depth attachment, so that a reference from an earlier render pass
    // does not linger.
    f.lastDepthRef = sp.pDepthStencilAttachment ? *sp.pDepthStencilAttachment : VkAttachmentReference{};
    f.lastDependencies.assign(ci->pDependencies, ci->pDependencies + ci->dependencyCount);
    *out = (VkRenderPass)f.nextHandle++;
    f.calls.push_back("createRenderPass " + std::to_string((uint64_t)*out));
    return VK_SUCCESS;
  }
  static VkResult VKAPI_PTR createFramebuffer(VkDevice, const VkFramebufferCreateInfo *ci, const VkAllocationCallbacks *, VkFramebuffer *out)
  {
    FakeCommands &f = *active();
    f.lastFramebuffer = *ci;
    f.lastFramebufferViews.clear();
    f.lastFramebufferImages.clear();
    f.lastFramebufferFormats.clear();
    // An imageless framebuffer passes a count with a null pAttachments; the pNext structure read
    // below describes its attachments instead.
    if (ci->pAttachments)
      f.lastFramebufferViews.assign(ci->pAttachments, ci->pAttachments + ci->attachmentCount);
    if (const VkFramebufferAttachmentsCreateInfo *ai = (const VkFramebufferAttachmentsCreateInfo *)ci->pNext)
      for (uint32_t i = 0; i < ai->attachmentImageInfoCount; ++i)
      {
        f.lastFramebufferImages.push_back(ai->pAttachmentImageInfos[i]);
        f.lastFramebufferFormats.push_back(ai->pAttachmentImageInfos[i].pViewFormats[0]);
      }
    *out = (VkFramebuffer)f.nextHandle++;
    f.calls.push_back("createFramebuffer " + std::to_string((uint64_t)*out));
    return VK_SUCCESS;
  }
  static void VKAPI_PTR destroyRenderPass(VkDevice, VkRenderPass p, const VkAllocationCallbacks *)
  {
    active()->calls.push_back("destroyRenderPass " + std::to_string((uint64_t)p));
  }
  static void VKAPI_PTR destroyFramebuffer(VkDevice, VkFramebuffer p, const VkAllocationCallbacks *)
  {
    active()->calls.push_back("destroyFramebuffer " + std::to_string((uint64_t)p));
  }

  // The table takes plain function addresses and keeps no link to this object, which must
  // therefore outlive the last call through the table. Entries not assigned here stay as they
  // were.
  void install(VulkanDevice &dev)
  {
    active() = this;
    dev.vkCmdPipelineBarrier = &pipelineBarrier;
    dev.vkCmdBeginRenderPass = &beginRenderPass;
    dev.vkCmdEndRenderPass = &endRenderPass;
    dev.vkCmdCopyImageToBuffer = &copyImageToBuffer;
    dev.vkCmdCopyBufferToImage = &copyBufferToImage;
    dev.vkCreateRenderPass = &createRenderPass;
    dev.vkCreateFramebuffer = &createFramebuffer;
    dev.vkDestroyRenderPass = &destroyRenderPass;
    dev.vkDestroyFramebuffer = &destroyFramebuffer;
  }
  ~FakeCommands()
  {
    // A recorder that a later install() has replaced must not detach the newer one.
    if (active() == this)
      active() = nullptr;
  }
  // Swapping leaves calls empty, so the next take() returns just what was recorded in between. The
  // last... fields are not reset.
  std::vector<std::string> take()
  {
    std::vector<std::string> r;
    r.swap(calls);
    return r;
  }
};

// One fake command buffer, one frame slot; views are made-up handles, one per image and view state.
struct FakeHost final : PassExecutionHost
{
  FrameInfo frame;
  int prepares = 0;
  int mipmaps = 0;
  int invalidations = 0;
  std::vector<std::pair<std::pair<Image *, uint64_t>, VkImageView>> views;

  VkCommandBuffer prepare() override
  {
    ++prepares;
    return (VkCommandBuffer)0xC0;
  }
  FrameInfo &currentFrame() override { return frame; }
  VkImageView getImageView(Image *img, ImageViewState state) override
  {
    // Looks for a pair seen before, so that asking twice gives the same handle. New pairs get
    // 0x7000, 0x7001 and so on, from the size of the list before the insertion.
    for (auto &v : views)
      if (v.first.first == img && v.first.second == state.wrapper)
        return v.second;
    views.push_back({{img, state.wrapper}, (VkImageView)(uintptr_t)(0x7000 + views.size())});
    return views.back().second;
  }
  void generateMipmaps(Image *) override { ++mipmaps; }
  void invalidateActiveGraphicsPipeline() override { ++invalidations; }
};

// An image with state bytes and no Vulkan object.
inline std::unique_ptr<Image> fake_image(VkImageType type, uint32_t w, uint32_t h, uint32_t d, uint32_t mips, uint32_t layers,
  uint32_t format_index, uint32_t initial_state = IMAGE_STATE_INITIAL)
{
  ImageDescription desc;
  desc.createInfo.imageType = type;
  desc.createInfo.extent = {w, h, d};
  desc.createInfo.mipLevels = (uint8_t)mips;
  desc.createInfo.arrayLayers = (uint16_t)layers;
  desc.createInfo.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  desc.format.setIndex(format_index);
  desc.initialState = initial_state;
  return std::make_unique<Image>(desc, false);
}

inline ImageViewState view_of(uint32_t format_index, uint32_t mip_base = 0, uint32_t mip_count = 1, uint32_t array_base = 0,
  uint32_t array_count = 1, bool is_array = false)
{
  ImageViewState vs;
  FormatStore f;
  f.setIndex(format_index);
  vs.setFormat(f);
  vs.setRenderTarget(true);
  vs.setMipBase(mip_base);
  vs.setMipCount(mip_count);
  vs.setArrayBase(array_base);
  vs.setArrayCount(array_count);
  vs.setArray(is_array);
  return vs;
}

// The fake device and the pass execution over it.
struct FakePassFixture : ::testing::Test
{
  // Declared first and so destroyed last, after the recorder is gone; this is why TearDown()
  // unloads the render pass manager beforehand.
  Device dev;
  FakeCommands fake;
  FakeHost host;
  std::unique_ptr<PassExecution> passes;

  void SetUp() override
  {
    fake.install(dev.device);
    passes = std::make_unique<PassExecution>(dev);
    passes->setHost(&host);
  }
  void TearDown() override
  {
    dev.renderPassManager.unloadAll(dev.device);
    passes.reset();
  }
};
} // namespace pass_test
