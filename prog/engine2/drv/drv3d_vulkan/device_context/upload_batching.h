#pragma once
// Scratch of the batched transfers on the executing side: the barrier lists and the subresource table the
// image steps build, kept between flushes so steady-state frames allocate nothing. Empty between steps.
#include "vulkan_api.h"
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
class Image;
class PassExecution;

// One subresource that a batch of image copies touches, listed once however many regions name it.
struct TransferSubresource
{
  Image *image;
  VkImage handle;
  // Where the image's start states of the work were captured (UINT32_MAX: not captured).
  uint32_t stateCapture;
  uint32_t mip;
  uint32_t layer;
  // The aspects that some region rewrites texel for texel: once they are all of the image's, the old
  // content may go.
  VkImageAspectFlags wholeAspects;
  // First mention in the batch, so barriers keep the order of the copies.
  uint32_t order;
};

struct TransferBatchScratch
{
  std::vector<VkBufferMemoryBarrier> bufferBarriers;
  std::vector<VkImageMemoryBarrier> imageBarriers;
  std::vector<TransferSubresource> subresources;
};

// Whether the current main command buffer already uses the subresource (its frame-start state is set).
bool is_referenced_by(const PassExecution *passes, const Image *img, uint32_t mip, uint32_t layer);
} // namespace drv3d_vulkan
