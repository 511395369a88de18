// Image state tracking: registration of the ranges a main command buffer uses (with their frame-start
// state) and the barriers that move subresources between usage states.
#include "device.h"
#include "pass_execution.h"
#include <kernel/vestaLog.h>
#include <algorithm>

namespace drv3d_vulkan
{
namespace
{
bool touches_or_overlaps(uint32_t s, uint32_t t, uint32_t a, uint32_t b) { return a <= t && b >= s; }

// Ranges as the image's state bytes can take them: a 3D image keeps one layer, and nothing reaches
// past the image's mips and layers.
bool clamp_to_image(const Image *img, ValueRange<uint16_t> &mips, ValueRange<uint16_t> &layers)
{
  const uint32_t mipCount = img->getMipLevels(), layerCount = img->getArrayLayers();
  if (img->getType() == VK_IMAGE_TYPE_3D)
    layers = {0, 1};
  mips.stop = (uint16_t)std::min<uint32_t>(mips.stop, mipCount);
  layers.stop = (uint16_t)std::min<uint32_t>(layers.stop, layerCount);
  if (mips.empty() || layers.empty())
    return false;
  // Images whose state bytes were dropped (evicted) track nothing until they are restored.
  return img->subresourceStates.size() >= (size_t)mipCount * layerCount;
}
} // namespace

VkImageView PassExecutionHost::getImageView(Image *img, ImageViewState state) { return get_device().getImageView(img, state); }

VulkanDevice &PassExecution::vk() { return device.device; }

void PassExecution::pipelineBarrier(VkPipelineStageFlags src, VkPipelineStageFlags dst, uint32_t buffer_count,
  const VkBufferMemoryBarrier *buffers, uint32_t image_count, const VkImageMemoryBarrier *images)
{
  vk().vkCmdPipelineBarrier(host->prepare(), src, dst, 0, 0, nullptr, buffer_count, buffers, image_count, images);
}

bool merge_layer_barrier(VkImageMemoryBarrier &a, const VkImageMemoryBarrier &b)
{
  if (a.oldLayout != b.oldLayout || a.newLayout != b.newLayout ||
      a.subresourceRange.baseMipLevel != b.subresourceRange.baseMipLevel ||
      a.subresourceRange.levelCount != b.subresourceRange.levelCount ||
      b.subresourceRange.baseArrayLayer != a.subresourceRange.baseArrayLayer + a.subresourceRange.layerCount)
    return false;
  a.srcAccessMask |= b.srcAccessMask;
  a.dstAccessMask |= b.dstAccessMask;
  a.subresourceRange.layerCount += b.subresourceRange.layerCount;
  return true;
}

bool PassExecution::updateImageState(Image *img, ImageState state, MipRange mip_range, LayerRange layer_range)
{
  if (img->isSealed())
  {
    if (state == IMAGE_STATE_SHADER_READ)
      return false;
    img->unseal("updateImageState", state);
  }
  ValueRange<uint16_t> mips = {mip_range.start, mip_range.stop};
  ValueRange<uint16_t> layers = layer_range;
  if (!clamp_to_image(img, mips, layers))
    return false;

  const size_t first = imageBarrierCache.size();
  VkPipelineStageFlags src = 0, dst = 0;
  for (uint32_t layer = layers.start; layer < layers.stop; ++layer)
  {
    for (uint32_t mip = mips.start; mip < mips.stop;)
    {
      const ImageState runState = img->getState(mip, layer);
      uint32_t end = mip + 1;
      while (end < mips.stop && img->getState(end, layer) == runState)
        ++end;
      if (runState != state)
      {
        imageBarrierCache.push_back(
          make_image_barrier(img->getHandle(), img->getFormat(), runState, state, mip, end - mip, layer, 1, src, dst));
        for (uint32_t m = mip; m < end; ++m)
          img->setState(m, layer, state);
      }
      mip = end;
    }
  }
  if (imageBarrierCache.size() == first)
    return false;

  // Runs with equal mips and layouts on consecutive layers become one barrier. The runs of one layer
  // sit between those of its neighbours, so each barrier looks back for the one it extends.
  for (size_t i = imageBarrierCache.size() - 1; i > first; --i)
  {
    for (size_t j = i; j-- > first;)
    {
      if (merge_layer_barrier(imageBarrierCache[j], imageBarrierCache[i]))
      {
        imageBarrierCache.erase(imageBarrierCache.begin() + i);
        break;
      }
    }
  }
  endPassAndPrepare("barrier flush for updateImageState");
  pipelineBarrier(src, dst, 0, nullptr, (uint32_t)imageBarrierCache.size(), imageBarrierCache.data());
  imageBarrierCache.clear();
  return true;
}

bool PassExecution::isRegistered(Image *img, uint32_t mip, uint32_t layer) const
{
  for (const RegisteredImage &e : registeredImages)
    if (e.image == img && e.contains(mip, layer))
      return true;
  return false;
}

void PassExecution::processRegistration(Image *img, uint32_t mip, uint32_t layer, ImageState state, VkPipelineStageFlags &src,
  VkPipelineStageFlags &dst)
{
  if (img->getState(mip, layer) == IMAGE_STATE_INITIAL)
  {
    img->setState(mip, layer, state);
    imageBarrierCache.push_back(make_image_barrier(img->getHandle(), img->getFormat(), IMAGE_STATE_INITIAL, state, mip, 1, layer, 1, src, dst));
  }
  img->copyStateToFrameStartState(mip, layer);
}

// Processes every subresource of the range that no entry holds yet (an entry about to grow still
// holds its old range).
void PassExecution::registerRange(Image *img, ValueRange<uint16_t> mips, ValueRange<uint16_t> layers, ImageState state,
  VkPipelineStageFlags &src, VkPipelineStageFlags &dst)
{
  for (uint32_t mip = mips.start; mip < mips.stop; ++mip)
    for (uint32_t layer = layers.start; layer < layers.stop; ++layer)
      if (!isRegistered(img, mip, layer))
        processRegistration(img, mip, layer, state, src, dst);
}

void PassExecution::registerImageState(Image *img, MipRange mip_range, LayerRange layer_range, ImageState state)
{
  if (img->isSealed())
  {
    if (state == IMAGE_STATE_SHADER_READ)
      return;
    img->unseal("registerImageState", state);
  }
  ValueRange<uint16_t> mips = {mip_range.start, mip_range.stop};
  ValueRange<uint16_t> layers = layer_range;
  if (!clamp_to_image(img, mips, layers))
    return;

  VkPipelineStageFlags src = 0, dst = 0;
  bool handled = false;
  for (RegisteredImage &e : registeredImages)
  {
    if (e.image != img)
      continue;
    const bool mipsInside = mips.start >= e.mips.start && mips.stop <= e.mips.stop;
    const bool layersInside = layers.start >= e.layers.start && layers.stop <= e.layers.stop;
    if (mipsInside && layersInside)
      return;
    if (!touches_or_overlaps(e.mips.start, e.mips.stop, mips.start, mips.stop) ||
        !touches_or_overlaps(e.layers.start, e.layers.stop, layers.start, layers.stop))
      continue;
    // The entry grows to the box around both ranges (along mips, layers or both); every subresource the
    // box adds is processed, so the entry never claims one that was not.
    const ValueRange<uint16_t> boxMips = {std::min(e.mips.start, mips.start), std::max(e.mips.stop, mips.stop)};
    const ValueRange<uint16_t> boxLayers = {std::min(e.layers.start, layers.start), std::max(e.layers.stop, layers.stop)};
    registerRange(img, boxMips, boxLayers, state, src, dst);
    e.mips = boxMips;
    e.layers = boxLayers;
    handled = true;
    break;
  }
  if (!handled)
  {
    registerRange(img, mips, layers, state, src, dst);
    registeredImages.push_back({img, layers, mips});
  }
  if (imageBarrierCache.empty())
    return;
  endPassAndPrepare("barrier flush for registerImageState");
  pipelineBarrier(src, dst, 0, nullptr, (uint32_t)imageBarrierCache.size(), imageBarrierCache.data());
  imageBarrierCache.clear();
}

bool PassExecution::isReferenced(Image *img, uint8_t mip, uint8_t layer) const { return isRegistered(img, mip, layer); }

void PassExecution::flushImageBarrierCache(VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages)
{
  if (imageBarrierCache.empty())
    return;
  endPassAndPrepare("flushImageBarrierCache");
  pipelineBarrier(src_stages, dst_stages, 0, nullptr, (uint32_t)imageBarrierCache.size(), imageBarrierCache.data());
  imageBarrierCache.clear();
}

void PassExecution::imageMemoryBarrier(const VkImageMemoryBarrier &barrier, VkPipelineStageFlags src_stages,
  VkPipelineStageFlags dst_stages)
{
  pipelineBarrier(src_stages, dst_stages, 0, nullptr, 1, &barrier);
}

void PassExecution::bufferMemoryBarrier(VkBuffer buffer, uint32_t offset, uint32_t size, VkPipelineStageFlags src_stages,
  VkPipelineStageFlags dst_stages, VkAccessFlags src_access, VkAccessFlags dst_access)
{
  const VkBufferMemoryBarrier b = buffer_barrier(buffer, offset, size, src_access, dst_access);
  pipelineBarrier(src_stages, dst_stages, 1, &b, 0, nullptr);
}
} // namespace drv3d_vulkan
