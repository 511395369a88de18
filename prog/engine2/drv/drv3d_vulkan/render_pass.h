#pragma once
// Render pass classes: one per set of attachment formats. A class compiles on demand the variants that
// differ only in load operations and a read-only depth target (all compatible with each other), and
// caches the framebuffers built against it.
#include "device_resource.h"
#include "vulkan_device_core.h"
#include <memory>
#include <stdint.h>
#include <string.h>
#include <vector>

namespace drv3d_vulkan
{
constexpr uint32_t MAX_COLOR_TARGETS = 8;
constexpr uint32_t DEPTH_SLOT = MAX_COLOR_TARGETS; // the ninth slot of the attachment arrays
constexpr uint32_t ATTACHMENT_SLOTS = MAX_COLOR_TARGETS + 1;

// Clear mask bits of a pass begin and of the variant index.
enum : uint32_t
{
  CLEAR_COLOR = 1,
  CLEAR_DEPTH = 2,
  CLEAR_STENCIL = 4,
};

// The targets a pass renders to: colour slots 0 to 7, then the depth slot.
struct FramebufferInfo
{
  enum : uint8_t
  {
    DEPTH_NONE = 0,
    DEPTH_READ_WRITE = 1,
    DEPTH_READ_ONLY = 2,
  };
  struct Slot
  {
    Image *image = nullptr;
    ImageViewState view;
  };
  Slot slots[ATTACHMENT_SLOTS];
  uint8_t colorTargetMask = 0;
  uint8_t depthMode = DEPTH_NONE;

  // Extent of the first present attachment at its view's base mip, or the fallback without one.
  VkExtent2D makeDrawArea(VkExtent2D fallback) const;
};

class RenderPassClass
{
public:
  struct Identifier
  {
    uint8_t colorFormats[MAX_COLOR_TARGETS] = {};
    uint8_t depthStencilFormat = 0;
    uint8_t colorTargetMask = 0;
    uint8_t hasDepth = 0;

    // Format bytes compare on their format index and sRGB bit only.
    bool operator==(const Identifier &o) const;
    FormatStore colorFormat(uint32_t i) const;
    FormatStore depthFormat() const;
  };

  struct FramebufferDescription
  {
    // Without imageless framebuffers the view; with them the attachment's properties, packed.
    struct AttachmentInfo
    {
      uint64_t view = 0; // VkImageView
      uint64_t packed = 0;

      AttachmentInfo() = default;
      AttachmentInfo(const Image *image, VkImageView view, ImageViewState state, bool imageless);
      uint32_t width() const { return (uint32_t)(packed & 0xFFFF); }
      uint32_t height() const { return (uint32_t)((packed >> 16) & 0xFFFF); }
      uint32_t mip() const { return (uint32_t)((packed >> 32) & 0xF); }
      VkImageUsageFlags usage() const { return (VkImageUsageFlags)((packed >> 36) & 0xFFF); }
      VkImageCreateFlags flags() const { return (VkImageCreateFlags)((packed >> 48) & 0xFFFF); }
    };
    AttachmentInfo attachments[ATTACHMENT_SLOTS];
    uint32_t width = 0;
    uint32_t height = 0;

    bool contains(VkImageView view) const;
    bool operator==(const FramebufferDescription &o) const { return memcmp(this, &o, sizeof(*this)) == 0; }
  };

  struct ClearValueSet
  {
    uint32_t count = 0;
    VkClearValue values[ATTACHMENT_SLOTS] = {};
  };

  static constexpr uint32_t VARIANT_COUNT = 16;

  RenderPassClass(const Identifier &id, bool imageless) : identifier(id), imageless(imageless) {}
  RenderPassClass(const RenderPassClass &) = delete;
  RenderPassClass &operator=(const RenderPassClass &) = delete;

  const Identifier &getIdentifier() const { return identifier; }
  bool usesImagelessFramebuffers() const { return imageless; }
  uint32_t colorAttachmentCount() const;
  uint32_t attachmentCount() const;

  VkRenderPass getPass(VulkanDevice &device, uint32_t clear_mask, bool read_only_depth);
  VkRenderPass compileVariant(VulkanDevice &device, uint32_t clear_mask, bool read_only_depth);
  VkFramebuffer getFrameBuffer(VulkanDevice &device, const FramebufferInfo &info, const FramebufferDescription &desc);
  VkFramebuffer compileFrameBuffer(VulkanDevice &device, const FramebufferInfo &info, const FramebufferDescription &desc);
  ClearValueSet constructClearValueSet(const VkClearColorValue *colors8, const VkClearDepthStencilValue &depth_stencil) const;
  void unloadWith(VulkanDevice &device, VkImageView view);
  void unloadAll(VulkanDevice &device);

  VkRenderPass variantSlot(uint32_t index) const { return variants[index]; }
  size_t framebufferCount() const { return framebuffers.size(); }

private:
  struct FramebufferEntry
  {
    FramebufferDescription desc;
    VkFramebuffer framebuffer;
  };

  Identifier identifier;
  bool imageless;
  VkRenderPass variants[VARIANT_COUNT] = {};
  std::vector<FramebufferEntry> framebuffers;
};

// Owned by the device; classes live until the device shuts down.
class RenderPassManager
{
public:
  RenderPassManager() = default;
  RenderPassManager(const RenderPassManager &) = delete;
  RenderPassManager &operator=(const RenderPassManager &) = delete;

  // Whether new classes key their framebuffers by attachment properties (the device has imageless
  // framebuffers); set before the first class is made.
  void setImagelessFramebuffers(bool on) { imageless = on; }
  bool usesImagelessFramebuffers() const { return imageless; }

  RenderPassClass *getPassClass(const RenderPassClass::Identifier &id);
  void unloadWith(VulkanDevice &device, VkImageView view);
  void unloadAll(VulkanDevice &device);
  size_t classCount() const { return classes.size(); }

private:
  bool imageless = false;
  std::vector<std::unique_ptr<RenderPassClass>> classes;
};
} // namespace drv3d_vulkan
