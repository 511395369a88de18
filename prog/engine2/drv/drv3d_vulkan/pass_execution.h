#pragma once
// The executing side's image state tracking, barriers and render passes: which usage state every image
// subresource is in, the barriers that move it, the framebuffer state of the current targets, and the
// opening and closing of render passes over them. Executing thread only; the state survives from one
// replayed work to the next, the host (the execution context) changes per replay.
#include "command_set_types.h"
#include "device_resource.h"
#include "render_pass.h"
#include "vulkan_device_core.h"
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
class Device;
class FrameInfo;

// Half-open range [start, stop).
template <class T>
struct ValueRange
{
  T start = 0;
  T stop = 0;
  bool empty() const { return stop <= start; }
  bool contains(T v) const { return v >= start && v < stop; }
  bool operator==(const ValueRange &o) const { return start == o.start && stop == o.stop; }
};
using MipRange = ValueRange<uint8_t>;
using LayerRange = ValueRange<uint16_t>;

// One range of an image that the current main command buffer uses.
struct RegisteredImage
{
  Image *image = nullptr;
  ValueRange<uint16_t> layers;
  ValueRange<uint16_t> mips;
  bool contains(uint32_t mip, uint32_t layer) const { return mip >= mips.start && mip < mips.stop && layer >= layers.start && layer < layers.stop; }
};

// The current targets as the pass begin needs them.
struct FramebufferState
{
  FramebufferInfo info;
  RenderPassClass::Identifier identifier;
  RenderPassClass::FramebufferDescription description;
  uint32_t farCornerX = 0, farCornerY = 0;
  VkRect2D renderArea = {};
  VkClearColorValue clearColors[MAX_COLOR_TARGETS] = {};
  VkClearDepthStencilValue depthStencilClear = {};
  VkImageView views[ATTACHMENT_SLOTS] = {};
};

// The render pass part of the command buffer wrapper: what the next vkCmdBeginRenderPass records.
struct RenderPassCommandState
{
  bool inRenderPass = false;
  bool beginPending = false;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  uint32_t viewCount = 0;
  VkImageView views[ATTACHMENT_SLOTS] = {};
  VkRect2D area = {};
  uint32_t clearValueCount = 0;
  VkClearValue clearValues[ATTACHMENT_SLOTS] = {};
  bool imageless = false;

  void beginRenderPass(VulkanDevice &device, VkCommandBuffer cmd);
  // Records a pending begin, then the end of the open pass.
  void endOpenPass(VulkanDevice &device, VkCommandBuffer cmd);
};

// What the tracking and the passes ask of the execution context they run in.
class PassExecutionHost
{
public:
  virtual ~PassExecutionHost() = default;
  // Makes sure the frame has a command buffer and returns it.
  virtual VkCommandBuffer prepare() = 0;
  // The frame slot whose release lists take what the executing side gives up.
  virtual FrameInfo &currentFrame() = 0;
  virtual VkImageView getImageView(Image *img, ImageViewState state);
  virtual void generateMipmaps(Image *) {}
  virtual void invalidateActiveGraphicsPipeline() {}
};

class PassExecution
{
public:
  static constexpr uint32_t RESOLVE_BATCH_REGIONS = 16;

  explicit PassExecution(Device &dev) : device(dev) {}
  PassExecution(const PassExecution &) = delete;
  PassExecution &operator=(const PassExecution &) = delete;

  void setHost(PassExecutionHost *h) { host = h; }
  PassExecutionHost *getHost() const { return host; }

  // Image states and barriers.
  void registerImageState(Image *img, MipRange mips, LayerRange layers, ImageState state);
  bool updateImageState(Image *img, ImageState state, MipRange mips, LayerRange layers);
  void appendImageBarrierToCache(const VkImageMemoryBarrier &barrier) { imageBarrierCache.push_back(barrier); }
  void flushImageBarrierCache(VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages);
  void ensureImageBarrierCacheSize(uint32_t count) { imageBarrierCache.reserve(count); }
  void imageMemoryBarrier(const VkImageMemoryBarrier &barrier, VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages);
  void bufferMemoryBarrier(VkBuffer buffer, uint32_t offset, uint32_t size, VkPipelineStageFlags src_stages,
    VkPipelineStageFlags dst_stages, VkAccessFlags src_access, VkAccessFlags dst_access);
  bool isReferenced(Image *img, uint8_t mip, uint8_t layer) const;
  // A new main command buffer uses nothing yet (the flush).
  void clearRegisteredImages() { registeredImages.clear(); }

  // Framebuffer state.
  void setFramebufferClearValues(float depth, uint32_t stencil, const VkClearColorValue *colors8);
  void setFramebufferColorTarget(uint32_t index, Image *img, ImageViewState state);
  void clearFramebufferColorTarget(uint32_t index);
  void setFramebufferDepthTarget(Image *img, ImageViewState state, uint32_t usage);
  void clearFramebufferDepthTarget();

  // Passes.
  void beginPass(const ViewportState &viewport, uint32_t clear_mask);
  void beginPassInternal(RenderPassClass *pass_class, const FramebufferInfo &info, VkFramebuffer framebuffer, VkRect2D area,
    uint32_t clear_mask);
  void endPass();
  void endPassAndPrepare(const char *step_name);
  // The draw path opens the pass itself; nothing is begun lazily here.
  void ensureActivePass() {}
  bool isPassActive() const { return passActive; }
  void resolveFrambufferImage(uint32_t color_index, Image *dst);
  // Frame begin: no pass is open then.
  void onFrameBegin() { passActive = false; }

  std::vector<RegisteredImage> registeredImages;
  std::vector<VkImageMemoryBarrier> imageBarrierCache;
  FramebufferState framebufferState;
  RenderPassClass *activeRenderPassClass = nullptr;
  VkFramebuffer activeFramebuffer = VK_NULL_HANDLE;
  bool passActive = false;
  RenderPassCommandState passCommands;

private:
  VulkanDevice &vk();
  void pipelineBarrier(VkPipelineStageFlags src, VkPipelineStageFlags dst, uint32_t buffer_count, const VkBufferMemoryBarrier *buffers,
    uint32_t image_count, const VkImageMemoryBarrier *images);
  void processRegistration(Image *img, uint32_t mip, uint32_t layer, ImageState state, VkPipelineStageFlags &src,
    VkPipelineStageFlags &dst);
  void registerRange(Image *img, ValueRange<uint16_t> mips, ValueRange<uint16_t> layers, ImageState state, VkPipelineStageFlags &src,
    VkPipelineStageFlags &dst);
  bool isRegistered(Image *img, uint32_t mip, uint32_t layer) const;
  void attachmentStates(const FramebufferInfo &info, uint32_t slot, ImageState state);
  void resetAttachmentDescription(uint32_t slot);

  Device &device;
  PassExecutionHost *host = nullptr;
};

// Folds barrier b into a when both move the same mips between the same layouts and b's layers follow a's.
bool merge_layer_barrier(VkImageMemoryBarrier &a, const VkImageMemoryBarrier &b);
} // namespace drv3d_vulkan
