// Transfers of the executing side: buffer copies, fills and updates, image clears, blits, image-to-image
// copies, mip chains and the screen capture. Images are made ready through the image state tracking;
// every buffer range written here is made visible to all later commands.
#include "execution_context.h"
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <algorithm>

namespace drv3d_vulkan
{
namespace
{
// Stands for the side of a buffer barrier that these functions cannot know: who wrote the source
// earlier, or who will use the result later. It is paired with the all-commands stage, so callers
// need not name their use.
constexpr VkAccessFlags ANY_MEMORY_ACCESS = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

// Gives the aspects that a blit of a whole subresource has to name. generateMipmaps puts the
// result on both sides of each blit, so a combined format has its stencil scaled down together
// with its depth.
VkImageAspectFlags aspect_of(FormatStore f)
{
  if (!is_depth_format(f))
    return VK_IMAGE_ASPECT_COLOR_BIT;
  // D16 and D32 have no stencil.
  if (f.index == 37 || f.index == 38)
    return VK_IMAGE_ASPECT_DEPTH_BIT;
  return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
}

// Depth formats may only be blitted unfiltered.
VkFilter blit_filter_of(const Image *img) { return is_depth_format(img->getFormat()) ? VK_FILTER_NEAREST : VK_FILTER_LINEAR; }

// Layers as the state bytes count them: a 3D image has one.
uint32_t tracked_layers_of(const Image *img) { return img->getType() == VK_IMAGE_TYPE_3D ? 1 : img->getArrayLayers(); }

// [first, first + count) within the image's mips; "remaining" counts reach the last mip.
MipRange mip_range_of(const Image *img, uint32_t first, uint32_t count)
{
  // The result is clamped to the image and half-open. With 10 mips, first 8 and count 4 give {8,
  // 10}; first 12 gives {10, 10}, an empty range that loops simply skip.
  const uint32_t total = img->getMipLevels();
  const uint32_t start = std::min(first, total);
  // The sum is taken in 64 bits, because first + count could wrap in 32 bits and end below first.
  const uint32_t stop = count == VK_REMAINING_MIP_LEVELS ? total : std::min<uint64_t>((uint64_t)first + count, total);
  return {(uint8_t)start, (uint8_t)std::max(start, stop)};
}

// Follows the same clamping rule as the mips: with 6 layers, first 2 and a "remaining" count give
// {2, 6}. The count is in array layers, so code that reads states still has to limit it to the
// tracked layers.
LayerRange layer_range_of(const Image *img, uint32_t first, uint32_t count)
{
  const uint32_t total = img->getArrayLayers();
  const uint32_t start = std::min(first, total);
  const uint32_t stop = count == VK_REMAINING_ARRAY_LAYERS ? total : std::min<uint64_t>((uint64_t)first + count, total);
  return {(uint16_t)start, (uint16_t)std::max(start, stop)};
}

// States are read per mip and layer, so the image must own a byte for each pair: 5 mips and 6
// layers need at least 30. The functions here that call getState depend on this test.
bool has_state_bytes(const Image *img)
{
  return img->subresourceStates.size() >= (size_t)img->getMipLevels() * img->getArrayLayers();
}

// A subresource in the transfer destination state holds a transfer write that no barrier has ordered
// yet: the next write to it waits for that one.
void order_after_transfer_writes(PassExecution &p, Image *img, MipRange mips, LayerRange layers)
{
  if (!has_state_bytes(img))
    return;
  // Callers pass ranges in array layers, while the state bytes may count fewer, so the end is cut
  // to the tracked count. For a 3D image that leaves layer 0 alone.
  const uint32_t layerStop = std::min<uint32_t>(layers.stop, tracked_layers_of(img));
  // Old and new state are the same below, so the barriers change no layout and only order memory.
  // Callers run this before updateImageState: afterwards the whole range would count as transfer
  // destination, and subresources with an earlier write could no longer be told from the rest.
  VkPipelineStageFlags srcStages = 0, dstStages = 0;
  for (uint32_t layer = layers.start; layer < layerStop; ++layer)
    for (uint32_t mip = mips.start; mip < mips.stop; ++mip)
      if (img->getState(mip, layer) == IMAGE_STATE_TRANSFER_DESTINATION)
        p.appendImageBarrierToCache(make_image_barrier(img->getHandle(), img->getFormat(), IMAGE_STATE_TRANSFER_DESTINATION,
          IMAGE_STATE_TRANSFER_DESTINATION, mip, 1, layer, 1, srcStages, dstStages));
  p.flushImageBarrierCache(srcStages, dstStages);
}
} // namespace

// --- Buffers

void DeviceContext::ExecutionContext::copyBuffer(VkBuffer src, VkBuffer dst, uint32_t src_offset, uint32_t dst_offset, uint32_t size)
{
  // Vulkan accepts no zero-sized copy region, so an empty request records nothing at all, not even
  // the barriers.
  if (!src || !dst || !size)
    return;
  prepare();
  // Earlier writes to the source must be finished and visible before the copy reads it. The
  // barrier covers just the bytes that are copied.
  passes().bufferMemoryBarrier(src, src_offset, size, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
    ANY_MEMORY_ACCESS, VK_ACCESS_TRANSFER_READ_BIT);
  const VkBufferCopy region = {src_offset, dst_offset, size};
  vk().vkCmdCopyBuffer(cmd(), src, dst, 1, &region);
  // The second barrier is the other half of the contract: later commands of whatever kind can use
  // the copied range without a barrier of their own.
  passes().bufferMemoryBarrier(dst, dst_offset, size, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
    VK_ACCESS_TRANSFER_WRITE_BIT, ANY_MEMORY_ACCESS);
}

// The 32-bit value is repeated over the range. Vulkan requires the offset to be a multiple of
// four, and an explicit size as well, so callers must pass aligned ranges.
void DeviceContext::ExecutionContext::fillBuffer(VkBuffer buffer, uint32_t offset, uint64_t size, uint32_t value)
{
  if (!buffer || !size)
    return;
  prepare();
  vk().vkCmdFillBuffer(cmd(), buffer, offset, size, value);
  passes().bufferMemoryBarrier(buffer, offset, (uint32_t)size, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
    VK_ACCESS_TRANSFER_WRITE_BIT, ANY_MEMORY_ACCESS);
}

// The bytes are copied into the command buffer while recording, so data has to live only until
// this returns. Vulkan limits one update to 65536 bytes and wants offset and size in multiples of
// four; larger uploads belong in copyBuffer.
void DeviceContext::ExecutionContext::updateBuffer(VkBuffer buffer, uint32_t offset, uint32_t size, const void *data)
{
  if (!buffer || !size || !data)
    return;
  prepare();
  vk().vkCmdUpdateBuffer(cmd(), buffer, offset, size, data);
  passes().bufferMemoryBarrier(buffer, offset, size, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
    VK_ACCESS_TRANSFER_WRITE_BIT, ANY_MEMORY_ACCESS);
}

// --- Clears

void DeviceContext::ExecutionContext::clearColorImage(Image *img, const VkImageSubresourceRange &area, const VkClearColorValue &value)
{
  if (!img)
    return;
  // Vulkan permits this clear only outside a render pass, so a pass that is still open has to end
  // first.
  endPassAndPrepare("clearColorImage");
  const MipRange mips = mip_range_of(img, area.baseMipLevel, area.levelCount);
  const LayerRange layers = layer_range_of(img, area.baseArrayLayer, area.layerCount);
  // The order matters: wait for earlier transfer writes while the old states can still be read,
  // then register the use, then move the range to the transfer state that the clear names as its
  // layout.
  order_after_transfer_writes(passes(), img, mips, layers);
  passes().registerImageState(img, mips, layers, IMAGE_STATE_TRANSFER_DESTINATION);
  passes().updateImageState(img, IMAGE_STATE_TRANSFER_DESTINATION, mips, layers);
  // The caller's area goes to Vulkan as it stands, while the clamped ranges serve the state
  // tracking. Its base mip and layer must therefore exist in the image.
  vk().vkCmdClearColorImage(cmd(), img->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &area);
}

// Takes the same steps as the colour clear. The aspect mask in area decides whether depth, stencil
// or both are cleared, but the state change covers the subresource as a whole.
void DeviceContext::ExecutionContext::clearDepthStencilImage(Image *img, const VkImageSubresourceRange &area,
  const VkClearDepthStencilValue &value)
{
  if (!img)
    return;
  endPassAndPrepare("clearDepthStencilImage");
  const MipRange mips = mip_range_of(img, area.baseMipLevel, area.levelCount);
  const LayerRange layers = layer_range_of(img, area.baseArrayLayer, area.layerCount);
  order_after_transfer_writes(passes(), img, mips, layers);
  passes().registerImageState(img, mips, layers, IMAGE_STATE_TRANSFER_DESTINATION);
  passes().updateImageState(img, IMAGE_STATE_TRANSFER_DESTINATION, mips, layers);
  vk().vkCmdClearDepthStencilImage(cmd(), img->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &area);
}

// --- Blits and copies

void DeviceContext::ExecutionContext::blitImage(Image *src, Image *dst, const VkImageBlit &region)
{
  // A null image on either side stands for the swapchain's colour image. If there is none, the
  // check below drops the blit.
  if (!src)
    src = getSwapchainColorImage();
  if (!dst)
    dst = getSwapchainColorImage();
  if (!src || !dst)
    return;
  // Two null arguments end up here as well, since both resolve to the same swapchain image. One
  // image cannot be tracked as source and destination over the same subresource.
  VES_ASSERTF_RETURN(src != dst, ,
    "Don't blit image on it self, if you need to build mipmaps, use the dedicated functions for it!");
  prepare();
  // A blit region names one mip per side, so each mip range holds a single level, while the layers
  // come from the region.
  const MipRange srcMips = mip_range_of(src, region.srcSubresource.mipLevel, 1);
  const MipRange dstMips = mip_range_of(dst, region.dstSubresource.mipLevel, 1);
  const LayerRange srcLayers = layer_range_of(src, region.srcSubresource.baseArrayLayer, region.srcSubresource.layerCount);
  const LayerRange dstLayers = layer_range_of(dst, region.dstSubresource.baseArrayLayer, region.dstSubresource.layerCount);
  order_after_transfer_writes(passes(), dst, dstMips, dstLayers);
  passes().registerImageState(src, srcMips, srcLayers, IMAGE_STATE_TRANSFER_SOURCE);
  passes().registerImageState(dst, dstMips, dstLayers, IMAGE_STATE_TRANSFER_DESTINATION);
  passes().updateImageState(src, IMAGE_STATE_TRANSFER_SOURCE, srcMips, srcLayers);
  passes().updateImageState(dst, IMAGE_STATE_TRANSFER_DESTINATION, dstMips, dstLayers);
  // Linear filtering is used only if neither side has a depth format; one depth image is enough to
  // force nearest.
  const VkFilter filter =
    blit_filter_of(src) == VK_FILTER_NEAREST || blit_filter_of(dst) == VK_FILTER_NEAREST ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
  vk().vkCmdBlitImage(cmd(), src->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst->getHandle(),
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, filter);
}

void DeviceContext::ExecutionContext::copyImage(Image *src, Image *dst, uint32_t src_mip, uint32_t dst_mip, uint32_t mip_count,
  uint32_t region_count, uint32_t region_index)
{
  // An image that is not resident cannot take part in a copy, so the request is dropped before any
  // state is touched.
  if (!src || !dst || !src->isResident() || !dst->isResident())
    return;
  // The regions of all copies of this work share one list, and the call names a slice of it by
  // index and count.
  const std::vector<VkImageCopy> &regions = currentWork->imageCopies;
  if (!region_count)
    return;
  // With 10 regions, index 8 and count 3 reach 11 and are refused, while count 2 just fits. The
  // 64-bit sum keeps a huge index from wrapping past the test.
  if ((uint64_t)region_index + region_count > regions.size())
  {
    logerr("vulkan: copyImage: regions %u+%u lie outside the work's %u image copy regions", region_index, region_count,
      (uint32_t)regions.size());
    return;
  }
  if (!has_state_bytes(src) || !has_state_bytes(dst))
    return;
  PassExecution &p = passes();
  prepare();
  const MipRange srcMips = mip_range_of(src, src_mip, mip_count);
  const MipRange dstMips = mip_range_of(dst, dst_mip, mip_count);
  // Every tracked layer of the mip range changes layout, even if the regions touch fewer. A 3D
  // image counts as one layer because its depth slices share a layout.
  const uint32_t srcLayers = tracked_layers_of(src), dstLayers = tracked_layers_of(dst);

  order_after_transfer_writes(p, dst, dstMips, {0, (uint16_t)dstLayers});
  // Subresources never used before get the transfer states through their registration, so the tracker
  // knows the layout the copy leaves them in (a later transition from undefined would lose the copy).
  // Sealed images are all sampled: they have none of those.
  if (!src->isSealed())
    p.registerImageState(src, srcMips, {0, (uint16_t)srcLayers}, IMAGE_STATE_TRANSFER_SOURCE);
  if (!dst->isSealed())
    p.registerImageState(dst, dstMips, {0, (uint16_t)dstLayers}, IMAGE_STATE_TRANSFER_DESTINATION);

  // One flush needs at most one barrier per subresource of either image. Two images with 6 layers
  // and 3 mips in range reserve 18 + 18 = 36 entries.
  p.ensureImageBarrierCacheSize(srcLayers * (srcMips.stop - srcMips.start) + dstLayers * (dstMips.stop - dstMips.start));
  // Collects barriers from the tracked states to the transfer state, or the reverse when back is
  // set. It reads the tracker without changing it, which is what lets the second run find the
  // layouts to return to.
  auto gather = [&](Image *img, MipRange mips, uint32_t layers, ImageState transfer, bool back) {
    VkPipelineStageFlags srcStages = 0, dstStages = 0;
    for (uint32_t layer = 0; layer < layers; ++layer)
      for (uint32_t mip = mips.start; mip < mips.stop; ++mip)
      {
        const ImageState tracked = img->getState(mip, layer);
        // A subresource already in the transfer state needs no transition; earlier writes to the
        // destination were ordered above. On the way back, an initial state is skipped too, since
        // it marks no earlier use to return to.
        if (tracked == transfer || (back && tracked == IMAGE_STATE_INITIAL))
          continue;
        p.appendImageBarrierToCache(back ? make_image_barrier(img->getHandle(), img->getFormat(), transfer, tracked, mip, 1, layer, 1,
                                             srcStages, dstStages)
                                         : make_image_barrier(img->getHandle(), img->getFormat(), tracked, transfer, mip, 1, layer, 1,
                                             srcStages, dstStages));
      }
    return std::make_pair(srcStages, dstStages);
  };
  // Both images are gathered before one flush, with their stage masks joined. For a sampled
  // destination mip this gives shader read to transfer destination before the copy and the reverse
  // after it, which also makes the copied texels visible to sampling.
  auto flush = [&](bool back) {
    const auto a = gather(src, srcMips, srcLayers, IMAGE_STATE_TRANSFER_SOURCE, back);
    const auto b = gather(dst, dstMips, dstLayers, IMAGE_STATE_TRANSFER_DESTINATION, back);
    p.flushImageBarrierCache(a.first | b.first, a.second | b.second);
  };
  flush(false);
  vk().vkCmdCopyImage(cmd(), src->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst->getHandle(),
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, region_count, regions.data() + region_index);
  // The tracked states stay: every layout goes back to what they say.
  flush(true);
}

void DeviceContext::ExecutionContext::copyImageToBuffer(VkImage image, VkImageLayout layout, VkBuffer buffer, uint32_t region_count,
  const VkBufferImageCopy *regions)
{
  // The image comes as a raw handle, so no state is tracked here: it must already be in the given
  // layout. The pass is ended before the count is tested, so an empty request ends it too.
  endPassAndPrepare("copyImageToBuffer");
  if (!region_count)
    return;
  vk().vkCmdCopyImageToBuffer(cmd(), image, layout, buffer, region_count, regions);
}

// --- Mip chains

void DeviceContext::ExecutionContext::generateMipmaps(Image *img)
{
  // One mip has nothing below it to build.
  if (!img || img->getMipLevels() < 2 || !img->isResident())
    return;
  prepare();
  PassExecution &p = passes();
  const uint32_t n = img->getMipLevels();
  const uint16_t layers = (uint16_t)tracked_layers_of(img);
  const LayerRange all = {0, layers};
  // The lower mips are about to be overwritten, so writes still pending on them are ordered first.
  // Mip 0 is only read and starts as the source; the rest start as destinations.
  order_after_transfer_writes(p, img, {1, (uint8_t)n}, all);
  p.registerImageState(img, {0, 1}, all, IMAGE_STATE_TRANSFER_SOURCE);
  p.registerImageState(img, {1, (uint8_t)n}, all, IMAGE_STATE_TRANSFER_DESTINATION);
  p.updateImageState(img, IMAGE_STATE_TRANSFER_SOURCE, {0, 1}, all);
  p.updateImageState(img, IMAGE_STATE_TRANSFER_DESTINATION, {1, (uint8_t)n}, all);

  const VkImageAspectFlags aspect = aspect_of(img->getFormat());
  const VkFilter filter = blit_filter_of(img);
  const VkExtent3D base = img->getBaseExtent();
  // A 3D image halves its depth too; array images blit all layers at once with depth 1.
  const bool volume = img->getType() == VK_IMAGE_TYPE_3D;
  // Each side is halved per mip and never drops below 1. A 256x64 image has 2x1 at mip 7, because
  // 64 >> 7 is 0 and is raised to 1.
  auto extent_of = [&](uint32_t mip) {
    return VkOffset3D{(int32_t)std::max(base.width >> mip, 1u), (int32_t)std::max(base.height >> mip, 1u),
      volume ? (int32_t)std::max(base.depth >> mip, 1u) : 1};
  };
  // Each mip is built from the one above it, so n mips take n - 1 blits and must be done in this
  // order.
  for (uint32_t k = 0; k + 1 < n; ++k)
  {
    // Mip k was the destination of the previous blit. Moving it to the source state makes this
    // blit wait for that write and gives it the layout it is read in; mip 0 already has it.
    if (k > 0)
      p.updateImageState(img, IMAGE_STATE_TRANSFER_SOURCE, {(uint8_t)k, (uint8_t)(k + 1)}, all);
    // Zeroing leaves the first corner of both boxes at the origin; the second corner is exclusive,
    // so the mip's extent is used directly.
    VkImageBlit blit = {};
    blit.srcSubresource = {aspect, k, 0, layers};
    blit.srcOffsets[1] = extent_of(k);
    blit.dstSubresource = {aspect, k + 1, 0, layers};
    blit.dstOffsets[1] = extent_of(k + 1);
    vk().vkCmdBlitImage(cmd(), img->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, img->getHandle(),
      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, filter);
  }
  // After the loop the last mip is still a destination and all others are sources. With 4 mips, 0
  // to 2 are sources and 3 a destination; this brings the whole chain to one state for sampling.
  p.updateImageState(img, IMAGE_STATE_SHADER_READ, {0, (uint8_t)n}, all);
}

// --- Screen capture

void DeviceContext::ExecutionContext::captureScreen(Buffer *buffer)
{
  Image *img = getSwapchainColorImage();
  if (!img || !buffer || !has_state_bytes(img))
    return;
  const VkExtent3D &e = img->getBaseExtent();
  VkBufferImageCopy region = {};
  // The copy lands in the block that is current now, so the discard offset is added to the
  // buffer's own start.
  region.bufferOffset = buffer->bufOffset + buffer->getCurrentDiscardOffset();
  // Rows tightly packed: the pitch is the bytes of one row of blocks.
  region.bufferRowLength = 0;
  region.bufferImageHeight = 0;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {std::max(e.width, 1u), std::max(e.height, 1u), 1};
  uint32_t bw = 1, bh = 1;
  const uint32_t bpb = img->getFormat().getBytesPerPixelBlock(&bw, &bh);
  // Partial blocks count as whole ones. With 1x1 blocks of 4 bytes, 1920x1080 needs 8294400 bytes.
  // The product is 64-bit so that it cannot wrap and slip under the limit below.
  const uint64_t size = (uint64_t)((region.imageExtent.width + bw - 1) / bw) * ((region.imageExtent.height + bh - 1) / bh) * bpb;
  // The copy must stay inside the buffer's current block.
  if (size > buffer->desc.blockSize)
  {
    logerr("vulkan: captureScreen: the %ux%u screen needs %llu bytes, the buffer holds %u", region.imageExtent.width,
      region.imageExtent.height, (unsigned long long)size, buffer->desc.blockSize);
    return;
  }

  PassExecution &p = passes();
  // Has to be read before the update below replaces it, or there would be nothing to go back to.
  const ImageState before = img->getState(0, 0);
  p.registerImageState(img, {0, 1}, {0, 1}, IMAGE_STATE_TRANSFER_SOURCE);
  p.updateImageState(img, IMAGE_STATE_TRANSFER_SOURCE, {0, 1}, {0, 1});
  endPassAndPrepare("copyImageToBuffer");
  vk().vkCmdCopyImageToBuffer(cmd(), img->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer->getHandle(), 1, &region);
  // The capture is read by the CPU, so the write is made visible to the host rather than to later
  // GPU commands. The reader must still wait until the GPU has finished this command buffer.
  p.bufferMemoryBarrier(buffer->getHandle(), (uint32_t)region.bufferOffset, (uint32_t)size, VK_PIPELINE_STAGE_TRANSFER_BIT,
    VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
  // The layout goes back to the tracked state; an image that was never used keeps the one it has now.
  if (before != IMAGE_STATE_INITIAL && before != IMAGE_STATE_TRANSFER_SOURCE)
    p.updateImageState(img, before, {0, 1}, {0, 1});
}
} // namespace drv3d_vulkan
