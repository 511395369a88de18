// Render passes on the executing side: the framebuffer state of the current targets, pass begin and end,
// and the copy of a rendered 2D array into the slices of a 3D image.
#include "pass_execution.h"
#include "api_state.h"
#include "device.h"
#include "device_memory.h"
#include "frame_info.h"
#include <kernel/vestaLog.h>
#include <algorithm>

namespace drv3d_vulkan
{
// --- Command buffer wrapper: render pass begin and end

void RenderPassCommandState::beginRenderPass(VulkanDevice &device, VkCommandBuffer cmd)
{
  VkRenderPassBeginInfo rpbi = vk_struct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  rpbi.renderPass = pass;
  rpbi.framebuffer = framebuffer;
  rpbi.renderArea = area;
  rpbi.clearValueCount = clearValueCount;
  rpbi.pClearValues = clearValueCount ? clearValues : nullptr;
  // Declared outside the branch because rpbi.pNext may point to it until vkCmdBeginRenderPass has
  // been called.
  VkRenderPassAttachmentBeginInfo attachments =
    vk_struct<VkRenderPassAttachmentBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_ATTACHMENT_BEGIN_INFO);
  // An imageless framebuffer is created without image views, so Vulkan needs the real ones here,
  // at the begin.
  if (imageless)
  {
    VES_ASSERTF(rpbi.pNext == nullptr, "u.pNext == nullptr");
    attachments.attachmentCount = viewCount;
    attachments.pAttachments = viewCount ? views : nullptr;
    rpbi.pNext = &attachments;
  }
  device.vkCmdBeginRenderPass(cmd, &rpbi, VK_SUBPASS_CONTENTS_INLINE);
}

void RenderPassCommandState::endOpenPass(VulkanDevice &device, VkCommandBuffer cmd)
{
  // Vulkan needs a recorded begin for each end, so one that is still pending is written out first.
  if (beginPending)
    beginRenderPass(device, cmd);
  device.vkCmdEndRenderPass(cmd);
  beginPending = false;
  inRenderPass = false;
}

// --- Framebuffer state

void PassExecution::setFramebufferClearValues(float depth, uint32_t stencil, const VkClearColorValue *colors8)
{
  // Only stores the values; they are read when beginPassInternal runs with a nonzero clear mask.
  // colors8 must hold MAX_COLOR_TARGETS entries, however many targets are bound.
  FramebufferState &fb = framebufferState;
  fb.depthStencilClear.depth = depth;
  fb.depthStencilClear.stencil = stencil;
  for (uint32_t i = 0; i < MAX_COLOR_TARGETS; ++i)
    fb.clearColors[i] = colors8[i];
}

// Clears the slot, view and description only. The callers must also update the mask or depth
// fields and the identifier, or the slot would still count as bound.
void PassExecution::resetAttachmentDescription(uint32_t slot)
{
  FramebufferState &fb = framebufferState;
  fb.info.slots[slot] = {};
  fb.views[slot] = VK_NULL_HANDLE;
  fb.description.attachments[slot] = {};
}

void PassExecution::setFramebufferColorTarget(uint32_t index, Image *img, ImageViewState state)
{
  // Checked before index is used as a subscript and as a shift count.
  if (index >= MAX_COLOR_TARGETS)
    return;
  FramebufferState &fb = framebufferState;
  const VkImageView view = host->getImageView(img, state);
  fb.info.slots[index] = {img, state};
  // The mask is kept twice and both copies must change together: beginPassInternal walks the one
  // in the identifier, while info travels with the framebuffer lookup. Index 2 sets bit 0x04.
  fb.info.colorTargetMask |= (uint8_t)(1u << index);
  fb.identifier.colorTargetMask |= (uint8_t)(1u << index);
  fb.identifier.colorFormats[index] = state.getFormat().asByte();
  fb.views[index] = view;
  fb.description.attachments[index] =
    RenderPassClass::FramebufferDescription::AttachmentInfo(img, view, state, device.renderPassManager.usesImagelessFramebuffers());
}

void PassExecution::clearFramebufferColorTarget(uint32_t index)
{
  if (index >= MAX_COLOR_TARGETS)
    return;
  FramebufferState &fb = framebufferState;
  resetAttachmentDescription(index);
  // The complement is computed as an int, so the cast brings it back to eight bits; removing index
  // 2 turns 0x07 into 0x03.
  fb.info.colorTargetMask &= (uint8_t)~(1u << index);
  fb.identifier.colorTargetMask &= (uint8_t)~(1u << index);
  // getPassClass is given the identifier, so the format returns to zero with its mask bit instead
  // of describing a target that is no longer bound.
  fb.identifier.colorFormats[index] = 0;
}

void PassExecution::setFramebufferDepthTarget(Image *img, ImageViewState state, uint32_t usage)
{
  FramebufferState &fb = framebufferState;
  const VkImageView view = host->getImageView(img, state);
  fb.info.slots[DEPTH_SLOT] = {img, state};
  // Any usage other than DEPTH_READ_ONLY counts as read-write. The mode later selects both the
  // image state and the pass variant in beginPassInternal.
  fb.info.depthMode = usage == FramebufferInfo::DEPTH_READ_ONLY ? FramebufferInfo::DEPTH_READ_ONLY : FramebufferInfo::DEPTH_READ_WRITE;
  fb.identifier.hasDepth = 1;
  fb.identifier.depthStencilFormat = state.getFormat().asByte();
  fb.views[DEPTH_SLOT] = view;
  fb.description.attachments[DEPTH_SLOT] =
    RenderPassClass::FramebufferDescription::AttachmentInfo(img, view, state, device.renderPassManager.usesImagelessFramebuffers());
}

void PassExecution::clearFramebufferDepthTarget()
{
  FramebufferState &fb = framebufferState;
  resetAttachmentDescription(DEPTH_SLOT);
  // The mode and the identifier are reset together, because beginPassInternal takes the presence
  // of depth from the identifier and its access from the mode.
  fb.info.depthMode = FramebufferInfo::DEPTH_NONE;
  fb.identifier.hasDepth = 0;
  fb.identifier.depthStencilFormat = 0;
}

// --- Passes

void PassExecution::beginPass(const ViewportState &viewport, uint32_t clear_mask)
{
  FramebufferState &fb = framebufferState;
  const VkExtent2D drawArea = fb.info.makeDrawArea({viewport.w, viewport.h});
  // A viewport that starts beyond the targets renders nothing: its area is empty, and nothing is
  // begun or cleared for it.
  const bool outside = (viewport.x > 0 && (uint32_t)viewport.x >= drawArea.width) ||
                       (viewport.y > 0 && (uint32_t)viewport.y >= drawArea.height);
  // Clips the area to the targets, as Vulkan requires the render area to lie inside the
  // framebuffer. With a draw area 1920 wide, x = 100 and w = 1920 the width becomes 1820 and the
  // far corner 1920.
  const uint32_t width = outside ? 0 : std::min<uint32_t>(viewport.w, (uint32_t)(drawArea.width - viewport.x));
  const uint32_t height = outside ? 0 : std::min<uint32_t>(viewport.h, (uint32_t)(drawArea.height - viewport.y));
  fb.farCornerX = (uint32_t)viewport.x + width;
  fb.farCornerY = (uint32_t)viewport.y + height;
  if (outside)
  {
    fb.renderArea = {{viewport.x, viewport.y}, {0, 0}};
    return;
  }
  // With neither colour nor depth bound no pass is begun, though the far corner has been updated
  // by now.
  if (!fb.identifier.colorTargetMask && !fb.identifier.hasDepth)
    return;

  RenderPassClass *cls = device.renderPassManager.getPassClass(fb.identifier);
  // The framebuffer gets the whole draw area, not the clipped rectangle, which is passed on
  // separately as the render area. Both sizes must be set before getFrameBuffer reads the
  // description.
  fb.description.width = drawArea.width;
  fb.description.height = drawArea.height;
  const VkFramebuffer framebuffer = cls->getFrameBuffer(vk(), fb.info, fb.description);
  beginPassInternal(cls, fb.info, framebuffer, {{viewport.x, viewport.y}, {width, height}}, clear_mask);
}

void PassExecution::attachmentStates(const FramebufferInfo &info, uint32_t slot, ImageState state)
{
  const FramebufferInfo::Slot &s = info.slots[slot];
  // A slot without an image has no state to move.
  if (!s.image)
    return;
  // Base and count become a half-open range: mip base 2 with count 3 gives [2, 5).
  const MipRange mips = {(uint8_t)s.view.getMipBase(), (uint8_t)(s.view.getMipBase() + s.view.getMipCount())};
  const LayerRange layers = {(uint16_t)s.view.getArrayBase(), (uint16_t)(s.view.getArrayBase() + s.view.getArrayCount())};
  registerImageState(s.image, mips, layers, state);
  updateImageState(s.image, state, mips, layers);
}

// Moves the attachments to their target states, closes a pass that is still open, then fills
// passCommands and records the begin. The views and clear values come from framebufferState, not
// from the arguments, so info and framebuffer must describe the targets that are currently set.
void PassExecution::beginPassInternal(RenderPassClass *pass_class, const FramebufferInfo &info, VkFramebuffer framebuffer, VkRect2D area,
  uint32_t clear_mask)
{
  host->prepare();
  const RenderPassClass::Identifier &id = pass_class->getIdentifier();
  const bool readOnlyDepth = info.depthMode == FramebufferInfo::DEPTH_READ_ONLY;
  for (uint32_t i = 0; i < MAX_COLOR_TARGETS; ++i)
    if (id.colorTargetMask & (1u << i))
      attachmentStates(info, i, IMAGE_STATE_RENDER_TARGET);
  if (id.hasDepth)
    attachmentStates(info, DEPTH_SLOT, readOnlyDepth ? IMAGE_STATE_READ_ONLY_TARGET : IMAGE_STATE_RENDER_TARGET);

  // The stored clear values are turned into a set only when the mask asks for a clear.
  RenderPassClass::ClearValueSet clears;
  if (clear_mask)
    clears = pass_class->constructClearValueSet(framebufferState.clearColors, framebufferState.depthStencilClear);
  // The clear mask and the depth access are part of the choice of render pass, so one pass class
  // can yield several VkRenderPass objects.
  const VkRenderPass variant = pass_class->getPass(vk(), clear_mask, readOnlyDepth);

  RenderPassCommandState &rp = passCommands;
  const VkCommandBuffer cmd = host->prepare();
  // Render passes cannot nest in Vulkan. The wrapper's own flag is tested here, since passActive
  // is reset separately by onFrameBegin.
  if (rp.inRenderPass)
    rp.endOpenPass(vk(), cmd);
  // Viewport offsets are signed, while Vulkan forbids a negative render area offset.
  VES_ASSERTF(area.offset.x >= 0, "area.offset.x >= 0");
  VES_ASSERTF(area.offset.y >= 0, "area.offset.y >= 0");

  rp.pass = variant;
  rp.framebuffer = framebuffer;
  rp.imageless = pass_class->usesImagelessFramebuffers();
  // Views are packed without gaps, colours in rising index and depth last: colour mask 0b101 with
  // depth gives colour 0, colour 2, depth. For an imageless pass this order has to match the
  // attachments of the render pass.
  rp.viewCount = 0;
  for (uint32_t i = 0; i < MAX_COLOR_TARGETS; ++i)
    if (id.colorTargetMask & (1u << i))
      rp.views[rp.viewCount++] = framebufferState.views[i];
  if (id.hasDepth)
    rp.views[rp.viewCount++] = framebufferState.views[DEPTH_SLOT];
  rp.area = area;
  rp.clearValueCount = clears.count;
  // The values are copied into passCommands, so pClearValues does not point at this local set. The
  // count must not exceed ATTACHMENT_SLOTS.
  std::copy(clears.values, clears.values + clears.count, rp.clearValues);
  rp.beginPending = true;
  rp.inRenderPass = true;
  rp.beginRenderPass(vk(), cmd);
  rp.beginPending = false;

  activeRenderPassClass = pass_class;
  passActive = true;
  framebufferState.renderArea = area;
  activeFramebuffer = framebuffer;
  // A Vulkan graphics pipeline is created against a render pass, so the one bound before cannot be
  // assumed to fit the new pass.
  host->invalidateActiveGraphicsPipeline();
}

void PassExecution::endPass()
{
  // Makes a repeated call, or one without a pass, do nothing.
  if (!passActive)
    return;
  passActive = false;
  activeRenderPassClass = nullptr;
  activeFramebuffer = VK_NULL_HANDLE;
  const VkCommandBuffer cmd = host->prepare();
  // passActive and inRenderPass are separate flags, so the end is recorded only if the command
  // wrapper still has a pass open.
  if (passCommands.inRenderPass)
    passCommands.endOpenPass(vk(), cmd);
}

void PassExecution::endPassAndPrepare(const char *step_name)
{
  // Copies and similar commands are not allowed inside a render pass, so the pass is closed before
  // the next step is labelled.
  endPass();
  const VkCommandBuffer cmd = host->prepare();
  VulkanInstance &inst = api_state.instance;
  // The entry point is tested as well as the extension, as it is called through a pointer.
  if (inst.hasExtension<DebugUtilsEXT>() && inst.vkCmdInsertDebugUtilsLabelEXT)
  {
    VkDebugUtilsLabelEXT label = vk_struct<VkDebugUtilsLabelEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT);
    label.pLabelName = step_name;
    label.color[0] = label.color[1] = label.color[2] = label.color[3] = 1.f;
    inst.vkCmdInsertDebugUtilsLabelEXT(cmd, &label);
  }
}

// --- Resolve into a 3D image

void PassExecution::resolveFrambufferImage(uint32_t color_index, Image *dst)
{
  // An index out of range is treated like an empty slot, so the check below logs and rejects both.
  Image *src = color_index < MAX_COLOR_TARGETS ? framebufferState.info.slots[color_index].image : nullptr;
  if (!src || !dst)
  {
    logerr("vulkan.resolveFrambufferImage: color_index=%d src=%p dst=%p (%s)", color_index, src, dst, dst ? dst->getDebugName() : "");
    return;
  }
  // When the target already is the destination nothing is copied, and only the mip generation at
  // the end remains.
  if (src != dst)
  {
    const bool types = src->getType() == VK_IMAGE_TYPE_2D && dst->getType() == VK_IMAGE_TYPE_3D;
    VES_ASSERTF(types, "src->getType() == VK_IMAGE_TYPE_2D && dst->getType() == VK_IMAGE_TYPE_3D");
    VES_ASSERTF(src->getMipLevels() == 1, "src->getMipLevels() == 1");
    // Where the asserts do not stop execution, images of the wrong type skip the copy.
    if (types)
    {
      const MipRange srcMips = {0, (uint8_t)src->getMipLevels()}, dstMips = {0, (uint8_t)dst->getMipLevels()};
      const LayerRange srcLayers = {0, (uint16_t)src->getArrayLayers()}, dstLayers = {0, (uint16_t)dst->getArrayLayers()};
      registerImageState(src, srcMips, srcLayers, IMAGE_STATE_TRANSFER_SOURCE);
      registerImageState(dst, dstMips, dstLayers, IMAGE_STATE_TRANSFER_DESTINATION);
      // Both images are registered in full before either changes state; the copies below name the
      // transfer layouts explicitly and depend on these changes.
      updateImageState(src, IMAGE_STATE_TRANSFER_SOURCE, srcMips, srcLayers);
      updateImageState(dst, IMAGE_STATE_TRANSFER_DESTINATION, dstMips, dstLayers);

      VES_ASSERTF(src->getArrayLayers() == dst->getBaseExtent().depth, "src->getArrayLayers() == dst->getBaseExtent().depth");
      // Never copy to slices the destination does not have.
      const uint32_t layers = std::min<uint32_t>(src->getArrayLayers(), dst->getBaseExtent().depth);

      uint32_t blockW = 1, blockH = 1;
      // Also fills in the block size in texels, which stays 1x1 for formats that are not block
      // compressed.
      const uint32_t blockBytes = src->getFormat().getBytesPerPixelBlock(&blockW, &blockH);
      const VkExtent3D base = src->getBaseExtent();
      auto mipExtent = [&](uint32_t m) {
        return VkExtent3D{std::max(base.width >> m, 1u), std::max(base.height >> m, 1u), 1};
      };
      auto mipBytes = [&](uint32_t m) {
        const VkExtent3D e = mipExtent(m);
        // Rounds up to whole blocks: a 10x10 mip with 4x4 blocks of 16 bytes takes 3 * 3 * 16 =
        // 144 bytes.
        return ((e.width + blockW - 1) / blockW) * ((e.height + blockH - 1) / blockH) * blockBytes;
      };
      uint32_t layerBytes = 0;
      for (uint32_t m = 0; m < src->getMipLevels(); ++m)
        layerBytes += mipBytes(m);
      // Room for one full batch at most, not for the whole image: 40 layers of 256x256 at 4 bytes
      // need 262144 * 16 = 4194304 bytes. The inner max keeps the size above zero.
      const uint32_t needed = layerBytes * std::min<uint32_t>(std::max(layers, 1u), RESOLVE_BATCH_REGIONS);
      // The buffer is kept on the device between resolves and replaced only when it is too small.
      if (!device.transferBuffer3DEmul || device.transferBuffer3DEmulSize < needed)
      {
        // The old buffer may still be read by work in flight: it goes with the frame, and this side never
        // takes the front guard for it.
        if (device.transferBuffer3DEmul)
          host->currentFrame().buffersToDelete.push_back(device.transferBuffer3DEmul);
        device.transferBuffer3DEmul = device.createBuffer(needed, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
        device.setBufName(device.transferBuffer3DEmul, "3d rendering emul transfer buffer");
        device.transferBuffer3DEmulSize = needed;
      }
      Buffer *buf = device.transferBuffer3DEmul;
      const VkDeviceSize bufBase = buf->bufOffset + buf->getCurrentDiscardOffset();

      VkBufferImageCopy srcRegions[RESOLVE_BATCH_REGIONS], dstRegions[RESOLVE_BATCH_REGIONS];
      uint32_t count = 0, offset = 0;
      auto flushBatch = [&]() {
        if (!count)
          return;
        const VkCommandBuffer cmd = host->prepare();
        // The previous batch (or resolve) may still be reading the buffer.
        bufferMemoryBarrier(buf->getHandle(), (uint32_t)bufBase, buf->desc.blockSize, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
        vk().vkCmdCopyImageToBuffer(cmd, src->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf->getHandle(), count, srcRegions);
        // Makes the bytes just written by the image copy visible to the copy that reads them.
        bufferMemoryBarrier(buf->getHandle(), (uint32_t)bufBase, buf->desc.blockSize, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
        vk().vkCmdCopyBufferToImage(cmd, buf->getHandle(), dst->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, count, dstRegions);
        // The next batch starts again at the front of the buffer and overwrites this one, which is
        // why each batch opens with a read-to-write barrier.
        count = 0;
        offset = 0;
      };
      // A buffer copy region may name only one of depth and stencil, so for depth formats the
      // depth aspect alone is copied.
      const VkImageAspectFlags aspect = is_depth_format(src->getFormat()) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
      for (uint32_t m = 0; m < src->getMipLevels(); ++m)
      {
        // The depth of a 3D image halves with each mip, unlike an array's layer count: 16 slices
        // at mip 0 are 8 at mip 1, and never fewer than one.
        const uint32_t mipLayers = std::max(layers >> m, 1u);
        for (uint32_t j = 0; j < mipLayers; ++j)
        {
          // Flushes before a region would overrun the arrays or the buffer. 40 layers of one mip
          // go out as 16, 16 and 8, the last by the call after the loops.
          if (count == RESOLVE_BATCH_REGIONS || offset + mipBytes(m) > buf->desc.blockSize)
            flushBatch();
          VkBufferImageCopy &s = srcRegions[count];
          // Zero row length and image height mean tightly packed texels, which is what mipBytes
          // assumes.
          s = {};
          s.bufferOffset = bufBase + offset;
          s.imageSubresource = {aspect, m, j, 1};
          s.imageExtent = mipExtent(m);
          VkBufferImageCopy &d = dstRegions[count];
          // The same bytes are read back, but a 3D image has a single array layer, so source layer
          // 5 lands at z = 5 of layer 0.
          d = s;
          d.imageSubresource.baseArrayLayer = 0;
          d.imageOffset = {0, 0, (int32_t)j};
          offset += mipBytes(m);
          ++count;
        }
      }
      flushBatch();
    }
  }
  // Reached also when the copy was skipped; a single mip leaves nothing to generate.
  if (dst->getMipLevels() >= 2)
    host->generateMipmaps(dst);
}
} // namespace drv3d_vulkan
