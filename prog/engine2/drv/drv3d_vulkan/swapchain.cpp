// The swapchain state machine: headless rendering into the offscreen buffer, delayed acquire with a blit
// into the swap image, early acquire straight into the swap image, and presentation.
#include "swapchain.h"
#include "api_state.h"
#include "device.h"
#include "frame_info.h"
#include "vulkan_check.h"
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <algorithm>

namespace drv3d_vulkan
{
static const char *const SWAPCHAIN_CREATE_TEXT = "vkDev.vkCreateSwapchainKHR(vkDev.get(), &sci, nullptr, ptr(handle))";

// adaptive counts only together with vsync. The relaxed mode shows a late frame at once, which can
// tear, where plain FIFO waits for the next refresh.
VkPresentModeKHR get_requested_present_mode(bool vsync, bool adaptive)
{
  if (!vsync)
    return VK_PRESENT_MODE_IMMEDIATE_KHR;
  return adaptive ? VK_PRESENT_MODE_FIFO_RELAXED_KHR : VK_PRESENT_MODE_FIFO_KHR;
}

void SwapchainMode::setPresentModeFromConfig()
{
  // The settings function itself may be null, and so may its result. In both cases the empty block
  // is read, both flags are false and the mode becomes IMMEDIATE.
  const DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
  const DataBlock *video = settings ? settings->getBlockByName(settings->getNameId("video")) : nullptr;
  if (!video)
    video = &DataBlock::emptyBlock;
  presentMode = get_requested_present_mode(video->getBool("vsync", false), video->getBool("adaptive_vsync", false));
}

const char *present_mode_name(VkPresentModeKHR mode)
{
  switch (mode)
  {
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return "VK_PRESENT_MODE_IMMEDIATE_KHR";
    case VK_PRESENT_MODE_MAILBOX_KHR: return "VK_PRESENT_MODE_MAILBOX_KHR";
    case VK_PRESENT_MODE_FIFO_KHR: return "VK_PRESENT_MODE_FIFO_KHR";
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return "VK_PRESENT_MODE_FIFO_RELAXED_KHR";
    case VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR: return "VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR";
    case VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR: return "VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR";
    default: return "";
  }
}

VkBufferImageCopy make_copy_info(FormatStore format, uint32_t mip_level, uint32_t first_layer, uint32_t layer_count,
  VkExtent3D base_extent, uint64_t buffer_offset)
{
  VkBufferImageCopy c = {};
  c.bufferOffset = buffer_offset;
  // In Vulkan, 0 for row length and image height means that the buffer data is tightly packed to
  // the image extent.
  c.bufferRowLength = 0;
  c.bufferImageHeight = 0;
  if (format.index == 37 || format.index == 38)
    c.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
  else if (format.index == 36 || format.index == 39)
    c.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  else
    c.imageSubresource.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  c.imageSubresource.mipLevel = mip_level;
  c.imageSubresource.baseArrayLayer = first_layer;
  c.imageSubresource.layerCount = layer_count;
  c.imageOffset = {0, 0, 0};
  // Each axis is halved per level and stops at 1: a 100 x 30 base at level 5 gives 100 >> 5 = 3
  // and 30 >> 5 = 0, so 3 x 1. Without the limit a small level would get an extent of 0, which
  // Vulkan does not allow.
  c.imageExtent.width = std::max(base_extent.width >> mip_level, 1u);
  c.imageExtent.height = std::max(base_extent.height >> mip_level, 1u);
  c.imageExtent.depth = std::max(base_extent.depth >> mip_level, 1u);
  return c;
}

// State machine

bool Swapchain::init(const SwapchainMode &mode)
{
  // No swapchain is created here. The object starts headless with an offscreen buffer of the
  // mode's size, and onFrameBegin tries the surface later.
  requestedMode = mode;
  activeMode = mode;
  handle = VK_NULL_HANDLE;
  changeSwapState(SWP_HEADLESS);
  return true;
}

// The normal cycle is an acquire state, then pre-present, then present, then an acquire state
// again. Headless can be entered from anywhere because a failed acquire or a failed present ends
// up there.
static bool state_change_allowed(Swapchain::SwapStateId from, Swapchain::SwapStateId to)
{
  using S = Swapchain;
  if (to == S::SWP_HEADLESS)
    return true;
  switch (from)
  {
    case S::SWP_HEADLESS: return to == S::SWP_DELAYED_ACQUIRE || to == S::SWP_EARLY_ACQUIRE || to == S::SWP_INITIAL;
    case S::SWP_DELAYED_ACQUIRE:
    case S::SWP_EARLY_ACQUIRE: return to == S::SWP_PRE_PRESENT;
    case S::SWP_PRE_PRESENT: return to == S::SWP_PRESENT;
    case S::SWP_PRESENT: return to == S::SWP_DELAYED_ACQUIRE || to == S::SWP_EARLY_ACQUIRE;
    default: return false;
  }
}

void Swapchain::changeSwapState(SwapStateId to)
{
  // A bad change is reported, but the state is switched all the same.
  if (!state_change_allowed(currentState, to) &&
      vesta_assert_failed(false, __FILE__, __LINE__, __func__, "false", "vulkan: swapchain: bad state change %u -> %u",
        (uint32_t)currentState, (uint32_t)to))
    VES_DEBUG_BREAK();
  currentState = to;
  // Entering headless makes a new offscreen buffer and overwrites the pointer, so the caller must
  // have given the old one to destroyOffscreenBuffer first.
  if (to == SWP_HEADLESS)
  {
    VK_CHECK_COND(!offscreenBuffer, "!offscreenBuffer");
    createOffscreenBuffer();
    colorTarget = offscreenBuffer;
    debug("vulkan: swapchain: running headlessly");
  }
  validateSwapState();
}

static bool has_extent(const Image *img, VkExtent2D e)
{
  return img && img->desc.createInfo.extent.width == e.width && img->desc.createInfo.extent.height == e.height;
}

void Swapchain::validateSwapState()
{
  switch (currentState)
  {
    case SWP_INITIAL:
      VK_CHECK_COND(!handle, "!handle");
      VK_CHECK_COND(!offscreenBuffer, "!offscreenBuffer");
      VK_CHECK_COND(!activeMode.surface, "!activeMode.surface");
      VK_CHECK_COND(!colorTarget, "!colorTarget");
      VK_CHECK_COND(swapImages.empty(), "swapImages.empty()");
      break;
    case SWP_HEADLESS:
      VK_CHECK_COND(offscreenBuffer, "offscreenBuffer");
      VK_CHECK_COND(has_extent(offscreenBuffer, activeMode.extent), "offscreenBuffer->getExtent() == activeMode.extent");
      VK_CHECK_COND(colorTarget == offscreenBuffer, "colorTarget == offscreenBuffer");
      break;
    case SWP_DELAYED_ACQUIRE:
      VK_CHECK_COND(handle, "handle");
      VK_CHECK_COND(activeMode.surface, "activeMode.surface");
      VK_CHECK_COND(offscreenBuffer, "offscreenBuffer");
      VK_CHECK_COND(has_extent(offscreenBuffer, activeMode.extent), "offscreenBuffer->getExtent() == activeMode.extent");
      VK_CHECK_COND(colorTarget == offscreenBuffer, "colorTarget == offscreenBuffer");
      VK_CHECK_COND(!swapImages.empty(), "!swapImages.empty()");
      break;
    // Early acquire has no color target yet: the image to render into is known only after
    // vkAcquireNextImageKHR.
    case SWP_EARLY_ACQUIRE:
      VK_CHECK_COND(handle, "handle");
      VK_CHECK_COND(activeMode.surface, "activeMode.surface");
      VK_CHECK_COND(!offscreenBuffer, "!offscreenBuffer");
      VK_CHECK_COND(!colorTarget, "!colorTarget");
      VK_CHECK_COND(!swapImages.empty(), "!swapImages.empty()");
      VK_CHECK_COND(swapImages.empty() || has_extent(swapImages[0], activeMode.extent),
        "swapImages[0]->getExtent() == activeMode.extent");
      // With sRGB enabled, changeSwapchain keeps the offscreen buffer, so this state is not
      // chosen.
      VK_CHECK_COND(!activeMode.enableSrgb, "!activeMode.enableSrgb");
      break;
    case SWP_PRE_PRESENT:
    case SWP_PRESENT:
    {
      VK_CHECK_COND(colorTarget, "colorTarget");
      const bool isSwapImage = std::find(swapImages.begin(), swapImages.end(), colorTarget) != swapImages.end();
      // The target must be exactly one of the two: a swap image after an early acquire, or the
      // offscreen buffer after a delayed one. Neither or both makes the two sides equal and the
      // check fail.
      VK_CHECK_COND(isSwapImage != (colorTarget == offscreenBuffer), "isSwapImage(colorTarget) != (colorTarget == offscreenBuffer)");
      VK_CHECK_COND(handle, "handle");
      VK_CHECK_COND(activeMode.surface, "activeMode.surface");
      VK_CHECK_COND(!swapImages.empty(), "!swapImages.empty()");
      break;
    }
    default: VK_CHECK_COND(false, "currentState < SWP_STATE_COUNT"); break;
  }
}

// Images

void Swapchain::createOffscreenBuffer()
{
  ImageInfo ii;
  ii.type = VK_IMAGE_TYPE_2D;
  ii.width = activeMode.extent.width;
  ii.height = activeMode.extent.height;
  ii.depth = 1;
  ii.arrays = 1;
  ii.mips = 1;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ii.format = activeMode.colorFormat;
  // sRGB output needs views of the same memory in a second format, which Vulkan permits only for
  // images created with the mutable flag.
  ii.flags = activeMode.enableSrgb ? VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT : 0;
  ii.memFlags = 1;
  offscreenBuffer = device->createImage(ii);
  device->setTexName(offscreenBuffer, "swapchain-offscreen-buffer");
}

void Swapchain::destroyOffscreenBuffer(FrameInfo &frame)
{
  // The image is only queued on the frame, as commands already recorded may still use it. Clearing
  // the pointer matters too: onFrameBegin picks the acquire state by whether it is null.
  if (offscreenBuffer)
    frame.imagesToDelete.push_back(offscreenBuffer);
  offscreenBuffer = nullptr;
}

void Swapchain::destroySwapchainHandle(VkSwapchainKHR &h)
{
  VulkanDevice &vk = device->device;
  if (h)
    vk.vkDestroySwapchainKHR(vk.device, h, nullptr);
  h = VK_NULL_HANDLE;
}

Image *Swapchain::getDepthStencilImageForExtent(VkExtent2D extent, FrameInfo &frame)
{
  VkExtent2D size = extent;
  if (depthStencilImage)
  {
    const VkExtent3D &cur = depthStencilImage->desc.createInfo.extent;
    if (cur.width >= extent.width && cur.height >= extent.height)
      return depthStencilImage;
    frame.imagesToDelete.push_back(depthStencilImage);
    // Each axis only grows, so switching between a wide and a tall target settles on one image:
    // 1920 x 1080 with a request for 1280 x 1440 becomes 1920 x 1440. cur can still be read
    // because the old image is only queued.
    size.width = std::max(cur.width, extent.width);
    size.height = std::max(cur.height, extent.height);
    debug("vulkan: swapchain depth image resize to [%u, %u]", size.width, size.height);
  }
  ImageInfo ii;
  ii.type = VK_IMAGE_TYPE_2D;
  ii.width = size.width;
  ii.height = size.height;
  ii.depth = 1;
  ii.arrays = 1;
  ii.mips = 1;
  ii.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  ii.format.setIndex(36);
  ii.flags = 0;
  ii.memFlags = 1;
  depthStencilImage = device->createImage(ii);
  return depthStencilImage;
}

void Swapchain::resetImageState(Image *img)
{
  if (img->isSealed())
    debug("Vulkan: %p->resetState called but this was sealed!", img);
  // Overwrites the whole byte, including bits 3-5, unlike set_tracked_state. The next barrier then
  // starts from the initial state, not from what the image was last used for.
  std::fill(img->subresourceStates.begin(), img->subresourceStates.end(), (uint8_t)IMAGE_STATE_INITIAL);
}

// The current state is bits 0-2 of a state byte; bits 3-5 hold the state the frame's command buffer
// started with, which the image state tracking owns.
static ImageState tracked_state(const Image *img)
{
  // One byte speaks for the whole image, which is enough because the images this class creates
  // have one mip and one layer.
  return img->subresourceStates.empty() ? IMAGE_STATE_INITIAL : (ImageState)(img->subresourceStates[0] & 7);
}

static void set_tracked_state(Image *img, ImageState s)
{
  // Bits 3-5 must survive: 0x2A with state 3 becomes 0x28 | 3 = 0x2B.
  for (uint8_t &b : img->subresourceStates)
    b = (uint8_t)((b & ~7u) | (s & 7u));
}

// Queries and choices

VkSurfaceCapabilitiesKHR Swapchain::querySurfaceCaps()
{
  // If the query fails and writes nothing, the caps stay zero, the extent becomes 0 x 0 and
  // changeSwapchain gives up.
  VkSurfaceCapabilitiesKHR caps = {};
  VulkanInstance &inst = api_state.instance;
  VULKAN_CHECK_RESULT(
    inst.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDeviceInfo.device, activeMode.surface, &caps));
  return caps;
}

std::vector<FormatStore> Swapchain::queryPresentFormats()
{
  std::vector<FormatStore> result;
  VulkanInstance &inst = api_state.instance;
  VkPhysicalDevice pd = device->physicalDeviceInfo.device;
  uint32_t count = 0;
  if (VULKAN_FAIL(inst.vkGetPhysicalDeviceSurfaceFormatsKHR(pd, activeMode.surface, &count, nullptr)))
    return result;
  std::vector<VkSurfaceFormatKHR> formats(count);
  if (count && VULKAN_FAIL(inst.vkGetPhysicalDeviceSurfaceFormatsKHR(pd, activeMode.surface, &count, formats.data())))
    return result;
  formats.resize(count);
  bool anyFormat = false;
  for (const VkSurfaceFormatKHR &f : formats)
  {
    if (FormatStore::canBeStored(f.format))
      result.push_back(FormatStore::fromVkFormat(f.format));
    anyFormat |= f.format == VK_FORMAT_UNDEFINED;
  }
  if (result.empty() && anyFormat)
    result.push_back(FormatStore()); // the surface takes any format: row 0, B8G8R8A8_UNORM
  return result;
}

// A format whose byte is 0 wins at once. Otherwise the score is the bytes per block, less 16 for a
// row marked in FLOAT_ROWS and less 32 for sRGB: an 8-byte marked row gets -8 and loses to a plain
// 4-byte format with 4, while a 4-byte sRGB one gets -28. On a tie the first one listed stays. An
// empty list gives a default FormatStore.
FormatStore Swapchain::selectPresentFormat(const std::vector<FormatStore> &formats)
{
  for (FormatStore f : formats)
    if (f.asByte() == 0)
      return f;
  const uint32_t FLOAT_ROWS = 0x400007B0;
  FormatStore best;
  int bestScore = -1000;
  bool have = false;
  for (FormatStore f : formats)
  {
    int score = (int)f.getBytesPerPixelBlock();
    // Bit n of the mask stands for format row n; the range test keeps the shift below 32.
    if (f.index < 32 && ((FLOAT_ROWS >> f.index) & 1))
      score -= 16;
    if (f.isSrgb)
      score -= 32;
    if (!have || score > bestScore)
    {
      best = f;
      bestScore = score;
      have = true;
    }
  }
  return best;
}

std::vector<VkPresentModeKHR> Swapchain::queryPresentModeList()
{
  std::vector<VkPresentModeKHR> modes;
  VulkanInstance &inst = api_state.instance;
  VkPhysicalDevice pd = device->physicalDeviceInfo.device;
  uint32_t count = 0;
  if (VULKAN_FAIL(inst.vkGetPhysicalDeviceSurfacePresentModesKHR(pd, activeMode.surface, &count, nullptr)))
    return modes;
  modes.resize(count);
  if (count && VULKAN_FAIL(inst.vkGetPhysicalDeviceSurfacePresentModesKHR(pd, activeMode.surface, &count, modes.data())))
  {
    modes.clear();
    return modes;
  }
  modes.resize(count);
  return modes;
}

// The row is the numeric value of the requested mode, 0 to 3, so the rows must keep the order of
// the Vulkan enum. Within a row the first supported mode wins.
static const VkPresentModeKHR bestPresentModeMatch[4][3] = {
  {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR, VK_PRESENT_MODE_FIFO_KHR},   // IMMEDIATE
  {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR, VK_PRESENT_MODE_FIFO_KHR}, // MAILBOX
  {VK_PRESENT_MODE_FIFO_RELAXED_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}, // FIFO
  {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR},      // FIFO_RELAXED
};

VkPresentModeKHR Swapchain::selectPresentMode(const std::vector<VkPresentModeKHR> &supported, VkPresentModeKHR requested)
{
  // Vulkan guarantees FIFO on a surface that supports presentation, so it needs no lookup and also
  // serves as the last resort.
  if (requested == VK_PRESENT_MODE_FIFO_KHR || supported.empty())
    return VK_PRESENT_MODE_FIFO_KHR;
  auto has = [&](VkPresentModeKHR m) { return std::find(supported.begin(), supported.end(), m) != supported.end(); };
  if (has(requested))
    return requested;
  // The shared refresh modes have much larger values and would index past the table.
  if ((uint32_t)requested >= 4)
  {
    if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "requested < array_size(bestPresentModeMatch)",
          "Vulkan: selectPresentMode(..., 'requested' = %u) is a mode that is not fully supported!", (uint32_t)requested))
      VES_DEBUG_BREAK();
    return VK_PRESENT_MODE_FIFO_KHR;
  }
  // For IMMEDIATE with only FIFO and FIFO_RELAXED supported, MAILBOX is missing, FIFO_RELAXED is
  // found and gets returned.
  for (VkPresentModeKHR m : bestPresentModeMatch[requested])
    if (has(m))
      return m;
  return VK_PRESENT_MODE_FIFO_KHR;
}

// Swapchain creation

bool Swapchain::updateSwapchainImageList(const VkSwapchainCreateInfoKHR &sci)
{
  VulkanDevice &vk = device->device;
  uint32_t count = 0;
  if (VULKAN_FAIL(vk.vkGetSwapchainImagesKHR(vk.device, handle, &count, nullptr)))
    return false;
  std::vector<VkImage> images(count);
  if (VULKAN_FAIL(vk.vkGetSwapchainImagesKHR(vk.device, handle, &count, images.data())))
    return false;
  images.resize(count);
  WinAutoLock lock(device->resourceLock);
  for (uint32_t i = 0; i < count; ++i)
  {
    ImageDescription desc;
    desc.createInfo.flags = 0;
    desc.createInfo.imageType = VK_IMAGE_TYPE_2D;
    desc.createInfo.extent = {sci.imageExtent.width, sci.imageExtent.height, 1};
    desc.createInfo.mipLevels = 1;
    desc.createInfo.arrayLayers = 1;
    desc.createInfo.usage = sci.imageUsage;
    desc.memFlags = 1;
    desc.format = activeMode.colorFormat;
    desc.initialState = IMAGE_STATE_INITIAL;
    // These Image objects only wrap handles that belong to the swapchain and go away with it, so
    // no handle of their own may be attached before setHandle.
    Image *img = device->resPool<Image>().allocate(desc, false);
    VK_CHECK_COND(!img->getBaseHandle(), "!image->getHandle()");
    VK_CHECK_COND(!img->isManaged(), "!image->isManaged()");
    img->setHandle((uint64_t)images[i]);
    img->setDebugName(String(0, "swapchainImage%u", i).str());
    // The order must be that of the driver's list, because the index from vkAcquireNextImageKHR is
    // used to look up swapImages.
    swapImages.push_back(img);
  }
  return true;
}

bool Swapchain::changeSwapchain(FrameInfo &frame)
{
  // Returns true only with a new swapchain and its image list in place. The old wrappers are given
  // up first, whatever happens later, and on success activeMode holds the format and present mode
  // really chosen.
  frame.imagesToDelete.insert(frame.imagesToDelete.end(), swapImages.begin(), swapImages.end());
  swapImages.clear();
  // Without a surface this only tears down the swapchain, which changeSwapchainMode relies on
  // before it destroys a surface.
  if (!activeMode.surface)
  {
    destroySwapchainHandle(handle);
    return false;
  }

  VkSurfaceCapabilitiesKHR caps = querySurfaceCaps();
  VkSwapchainCreateInfoKHR sci = vk_struct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  sci.surface = activeMode.surface;
  // At least two images, within the surface's limit, where a maximum of 0 means no limit: minimum
  // 1 and maximum 0 give 2, minimum 1 and maximum 1 give 1.
  sci.minImageCount = std::max(caps.minImageCount, 2u);
  if (caps.maxImageCount && caps.maxImageCount < sci.minImageCount)
    sci.minImageCount = caps.maxImageCount;
  // 0xFFFFFFFF: the surface takes its size from the swapchain.
  sci.imageExtent.width = caps.currentExtent.width == 0xFFFFFFFFu
                            ? std::clamp(activeMode.extent.width, caps.minImageExtent.width, caps.maxImageExtent.width)
                            : caps.currentExtent.width;
  sci.imageExtent.height = caps.currentExtent.height == 0xFFFFFFFFu
                             ? std::clamp(activeMode.extent.height, caps.minImageExtent.height, caps.maxImageExtent.height)
                             : caps.currentExtent.height;
  sci.preTransform = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_INHERIT_BIT_KHR) ? VK_SURFACE_TRANSFORM_INHERIT_BIT_KHR
                                                                                       : VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  sci.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                                                                                          : VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  sci.imageUsage = 0x17 & caps.supportedUsageFlags;
  sci.imageArrayLayers = 1;
  sci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  sci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  sci.clipped = VK_FALSE;
  // Passing the old swapchain lets the driver reuse its resources. It must still exist at
  // creation, so it is destroyed only after the new one is stored.
  sci.oldSwapchain = handle;

  // A window without area, such as a minimized one, can't have a swapchain. The state stays
  // headless, so onFrameBegin tries again next frame.
  if (!sci.imageExtent.width || !sci.imageExtent.height)
    return false;

  debug("Vulkan: Querying output format list...");
  std::vector<FormatStore> formats = queryPresentFormats();
  if (formats.empty())
  {
    debug("Vulkan: Output format list was empty, aborting...");
    return false;
  }
  activeMode.colorFormat = selectPresentFormat(formats);
  debug("Vulkan: ...back buffer color format: %s", activeMode.colorFormat.getNameString());
  sci.imageFormat = activeMode.colorFormat.asVkFormat();

  debug("Vulkan: Querying present mode list...");
  std::vector<VkPresentModeKHR> modes = queryPresentModeList();
  if (modes.empty())
  {
    debug("Vulkan: Present mode list was empty, aborting...");
    return false;
  }
  for (VkPresentModeKHR m : modes)
    debug("vulkan:    present mode %s available ", present_mode_name(m));
  // The fallback replaces the mode in activeMode only; requestedMode keeps what was asked for.
  activeMode.presentMode = selectPresentMode(modes, activeMode.presentMode);
  debug("Vulkan: ...using present mode %s", present_mode_name(activeMode.presentMode));
  sci.presentMode = activeMode.presentMode;

  VulkanDevice &vk = device->device;
  VkSwapchainKHR oldHandle = handle;
  VkSwapchainKHR created = VK_NULL_HANDLE;
  if (vulkan_check_result(vk.vkCreateSwapchainKHR(vk.device, &sci, nullptr, &created), SWAPCHAIN_CREATE_TEXT, __FILE__, __LINE__) < 0)
  {
    debugCommandStream();
    VES_FATAL("%s failed", SWAPCHAIN_CREATE_TEXT);
    return false;
  }
  handle = created;
  destroySwapchainHandle(oldHandle);

  const VkExtent2D ext = sci.imageExtent;
  // The buffer decides the way to the screen. With another size it is kept and the blit scales.
  // With the same size and no sRGB it is dropped, and rendering goes straight into the swap
  // images. With the same size and sRGB it is kept and blitted.
  if (offscreenBuffer)
  {
    const VkExtent3D &b = offscreenBuffer->desc.createInfo.extent;
    if (b.width != ext.width || b.height != ext.height)
      logwarn("vulkan: swapchain: presenting with scaling blit from [%u,%u] to [%u,%u]", b.width, b.height, ext.width, ext.height);
    else if (!activeMode.enableSrgb)
    {
      destroyOffscreenBuffer(frame);
      colorTarget = nullptr;
    }
  }
  return updateSwapchainImageList(sci);
}

// Frame time

bool Swapchain::checkVkSwapchainError(VkResult rc, const char *call_name)
{
  // Returns true if the swapchain can go on being used. Suboptimal is a success code in Vulkan but
  // gives false here, so acquireSwapImage has to let it through itself. Other positive codes count
  // as success.
  switch ((int)rc)
  {
    case VK_ERROR_SURFACE_LOST_KHR: VES_FATAL("vulkan: %s = VK_ERROR_SURFACE_LOST_KHR, unrecoverable state", call_name); return false;
    case VK_ERROR_OUT_OF_DATE_KHR:
      debug("vulkan: %s = VK_ERROR_OUT_OF_DATE_KHR, attempting to recreate swapchain", call_name);
      return false;
    case VK_SUBOPTIMAL_KHR:
      debug("vulkan: %s = VK_SUBOPTIMAL_KHR, attempting to recreate swapchain", call_name);
      return false;
    default:
      if (rc < 0)
      {
        VULKAN_CHECK_RESULT(rc);
        VES_FATAL("vulkan: %s failed, can't continue", call_name);
        return false;
      }
      return true;
  }
}

bool Swapchain::acquireSwapImage(FrameInfo &frame)
{
  VK_CHECK_COND(currentState == SWP_EARLY_ACQUIRE || currentState == SWP_DELAYED_ACQUIRE,
    "currentState == SWP_EARLY_ACQUIRE || currentState == SWP_DELAYED_ACQUIRE");
  VulkanDevice &vk = device->device;
  VkSemaphore sem = frame.allocSemaphore(vk, true);
  // UINT64_MAX means no timeout: the call can block until an image is free.
  VkResult rc = VULKAN_CHECK_RESULT(vk.vkAcquireNextImageKHR(vk.device, handle, UINT64_MAX, sem, VK_NULL_HANDLE, &colorTargetIndex));
  // A suboptimal image was still acquired and its semaphore will signal: use it for this frame and rebuild
  // the swapchain after presenting it, so neither the image nor a signalled semaphore is left behind.
  const bool suboptimal = rc == VK_SUBOPTIMAL_KHR;
  // On failure the semaphore is not added to the wait list, because nothing will signal it and a
  // submission waiting for it would hang.
  if (!checkVkSwapchainError(rc, "vkAcquireNextImageKHR") && !suboptimal)
    return false;
  recreateAfterPresent = suboptimal;
  // The two lists run in parallel: entry i of one belongs to entry i of the other, so both must be
  // extended together.
  device->pendingWaitSemaphores.push_back(sem);
  device->pendingWaitStages.push_back(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
  return true;
}

void Swapchain::onFrameBegin(FrameInfo &frame)
{
  // Each frame begun in headless tries to build the swapchain again, which is how rendering gets
  // back to the display after a failure or a mode change.
  if (currentState == SWP_HEADLESS)
  {
    if (changeSwapchain(frame))
    {
      debug("vulkan: swapchain: presenting to display");
      changeSwapState(offscreenBuffer ? SWP_DELAYED_ACQUIRE : SWP_EARLY_ACQUIRE);
    }
    else if (!offscreenBuffer)
    {
      // The buffer was dropped before the swap images could be listed: the frame still needs a target.
      createOffscreenBuffer();
      colorTarget = offscreenBuffer;
      validateSwapState();
    }
  }
  // A separate test, not an else: a swapchain just created above can acquire its first image in
  // the same call.
  if (currentState == SWP_EARLY_ACQUIRE)
  {
    // The early state owns no offscreen buffer, so going headless can create one at once, and the
    // frame renders into that.
    if (!acquireSwapImage(frame))
      changeSwapState(SWP_HEADLESS);
    else
    {
      colorTarget = swapImages[colorTargetIndex];
      changeSwapState(SWP_PRE_PRESENT);
    }
  }
}

void Swapchain::makeReadyForBlit(VkCommandBuffer cmd, Image *src, Image *dst)
{
  VkPipelineStageFlags srcStages = 0, dstStages = 0;
  VkImageMemoryBarrier barriers[2];
  uint32_t count = 0;
  VkImageMemoryBarrier b = make_image_barrier(src->getHandle(), src->getFormat(), tracked_state(src), IMAGE_STATE_TRANSFER_SOURCE,
    0, 1, 0, 1, srcStages, dstStages);
  if (b.oldLayout != b.newLayout)
    barriers[count++] = b;
  VkImageMemoryBarrier d = make_image_barrier(dst->getHandle(), dst->getFormat(), tracked_state(dst),
    IMAGE_STATE_TRANSFER_DESTINATION, 0, 1, 0, 1, srcStages, dstStages);
  if (d.oldLayout != d.newLayout)
    barriers[count++] = d;
  set_tracked_state(src, IMAGE_STATE_TRANSFER_SOURCE);
  set_tracked_state(dst, IMAGE_STATE_TRANSFER_DESTINATION);
  if (!count)
    return;
  VulkanDevice &vk = device->device;
  vk.vkCmdPipelineBarrier(cmd, srcStages, dstStages, 0, 0, nullptr, 0, nullptr, count, barriers);
}

void Swapchain::doBlit(VkCommandBuffer cmd, Image *src, Image *dst)
{
  makeReadyForBlit(cmd, src, dst);
  VkImageBlit region = {};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  const VkExtent3D &s = src->desc.createInfo.extent, &d = dst->desc.createInfo.extent;
  // Offsets [0] stay 0, so the region is the whole image on both sides: 1280 x 720 into 1920 x
  // 1080 is scaled by 1.5.
  region.srcOffsets[1] = {(int32_t)s.width, (int32_t)s.height, 1};
  region.dstOffsets[1] = {(int32_t)d.width, (int32_t)d.height, 1};
  VulkanDevice &vk = device->device;
  vk.vkCmdBlitImage(cmd, src->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst->getHandle(),
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_LINEAR);
}

void Swapchain::makeReadyForPresent(VkCommandBuffer cmd, Image *img)
{
  VkPipelineStageFlags srcStages = 0, dstStages = 0;
  // The barrier is built for another target state to get its source half; the layout and access
  // for presentation are then put in by hand.
  VkImageMemoryBarrier b = make_image_barrier(img->getHandle(), img->getFormat(), tracked_state(img), IMAGE_STATE_TRANSFER_SOURCE,
    0, 1, 0, 1, srcStages, dstStages);
  b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  b.dstAccessMask = 0;
  VulkanDevice &vk = device->device;
  vk.vkCmdPipelineBarrier(cmd, srcStages, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
  resetImageState(img);
}

// Headless frames match neither test, so nothing is acquired and present returns at once.
void Swapchain::prePresent(VkCommandBuffer cmd, FrameInfo &frame)
{
  if (currentState == SWP_DELAYED_ACQUIRE)
  {
    if (!acquireSwapImage(frame))
    {
      // The frame in this buffer is not shown. It is given up first because changeSwapState puts a
      // new one in its place.
      destroyOffscreenBuffer(frame);
      changeSwapState(SWP_HEADLESS);
      return;
    }
    doBlit(cmd, offscreenBuffer, swapImages[colorTargetIndex]);
    resetImageState(offscreenBuffer);
    changeSwapState(SWP_PRE_PRESENT);
  }
  // The delayed path arrives here in the same call, while after an early acquire this is the only
  // step.
  if (currentState == SWP_PRE_PRESENT)
  {
    makeReadyForPresent(cmd, swapImages[colorTargetIndex]);
    changeSwapState(SWP_PRESENT);
  }
}

void Swapchain::present(FrameInfo &frame)
{
  if (currentState != SWP_PRESENT)
    return;
  VkPresentInfoKHR pi = vk_struct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
  // Presentation waits for the semaphores still pending, so the image is not shown before they
  // have been signalled.
  pi.waitSemaphoreCount = (uint32_t)device->pendingWaitSemaphores.size();
  pi.pWaitSemaphores = device->pendingWaitSemaphores.data();
  pi.swapchainCount = 1;
  pi.pSwapchains = &handle;
  pi.pImageIndices = &colorTargetIndex;
  VkResult rc;
  {
    DeviceQueue &q = device->queues[QUEUE_GRAPHICS];
    // Vulkan requires that a queue is not used from two threads at once.
    WinAutoLock lock(q.lock);
    rc = VULKAN_CHECK_RESULT(device->device.vkQueuePresentKHR(q.handle, &pi));
  }
  device->pendingWaitSemaphores.clear();
  device->pendingWaitStages.clear();
  const bool ok = checkVkSwapchainError(rc, "vkQueuePresent");
  if (ok && recreateAfterPresent)
    debug("vulkan: swapchain: rebuilding after presenting a suboptimal image");
  if (ok && !recreateAfterPresent)
  {
    if (offscreenBuffer)
      changeSwapState(SWP_DELAYED_ACQUIRE);
    else
    {
      colorTarget = nullptr;
      changeSwapState(SWP_EARLY_ACQUIRE);
    }
    return;
  }
  // Reached after an error or a suboptimal image. Going through headless makes the next
  // onFrameBegin call changeSwapchain.
  recreateAfterPresent = false;
  destroyOffscreenBuffer(frame);
  changeSwapState(SWP_HEADLESS);
}

// Mode changes

void Swapchain::setMode(const SwapchainMode &mode)
{
  // Compares with requestedMode, not with the mode in use, which changeSwapchain may have altered.
  // colorFormat is not compared, so a new format alone changes nothing.
  bool changed = false;
  if (mode.surface != requestedMode.surface)
  {
    debug("vulkan: swapchain mode change request: surface %016llX -> %016llX", (unsigned long long)(uintptr_t)requestedMode.surface,
      (unsigned long long)(uintptr_t)mode.surface);
    changed = true;
  }
  if (mode.extent.width != requestedMode.extent.width || mode.extent.height != requestedMode.extent.height)
  {
    debug("vulkan: swapchain mode change request: extent [%u, %u] -> [%u, %u]", requestedMode.extent.width,
      requestedMode.extent.height, mode.extent.width, mode.extent.height);
    changed = true;
  }
  if (mode.presentMode != requestedMode.presentMode)
  {
    debug("vulkan: swapchain mode change request: mode %u -> %u", (uint32_t)requestedMode.presentMode, (uint32_t)mode.presentMode);
    changed = true;
  }
  // Turning sRGB off does not count as a change by itself.
  if (requestedMode.enableSrgb && !mode.enableSrgb)
    debug("vulkan: swapchain mode change request: ignored srgb turnoff");
  else if (!requestedMode.enableSrgb && mode.enableSrgb)
  {
    debug("vulkan: swapchain mode change request: enable srgb");
    changed = true;
  }
  if (!changed)
  {
    logwarn("vulkan: no changes in swapchain mode set");
    return;
  }
  requestedMode = mode;
  // Without a context the mode is only remembered. Otherwise the call hands it over and waits for
  // the context.
  if (DeviceContextServices *ctx = device->context)
  {
    ctx->changeSwapchainMode(mode);
    ctx->wait();
  }
}

void Swapchain::changeSwapchainMode(FrameInfo &frame, const SwapchainMode &mode)
{
  if (mode.surface == activeMode.surface && mode.presentMode == activeMode.presentMode &&
      mode.extent.width == activeMode.extent.width && mode.extent.height == activeMode.extent.height &&
      mode.enableSrgb == activeMode.enableSrgb && (mode.colorFormat.asByte() & 0x7F) == (activeMode.colorFormat.asByte() & 0x7F))
    return;
  if (mode.surface != activeMode.surface)
  {
    VkSurfaceKHR replaced = activeMode.surface;
    // The swapchain has to be destroyed before its surface. With a null surface changeSwapchain
    // does that and returns false, so true here is an error.
    activeMode.surface = VK_NULL_HANDLE;
    if (changeSwapchain(frame))
      VES_FATAL("vulkan: swapchain: got valid vk object for non-existent surface");
    if (replaced)
      api_state.instance.vkDestroySurfaceKHR(api_state.instance.instance, replaced, nullptr);
  }
  // Must come before the new buffer is created, which takes its size and format from it. With an
  // unchanged surface the swapchain stays, to be handed on as the old one when the next frame
  // begins.
  activeMode = mode;
  destroyOffscreenBuffer(frame);
  currentState = SWP_HEADLESS;
  createOffscreenBuffer();
  colorTarget = offscreenBuffer;
  debug("vulkan: swapchain: running headlessly");
  validateSwapState();
}

void Swapchain::shutdown(FrameInfo &frame)
{
  // The images are queued on the frame, and the cleared pointers keep them from being used again.
  if (depthStencilImage)
    frame.imagesToDelete.push_back(depthStencilImage);
  depthStencilImage = nullptr;
  destroyOffscreenBuffer(frame);
  colorTarget = nullptr;
  changeSwapState(SWP_INITIAL);
}
} // namespace drv3d_vulkan
