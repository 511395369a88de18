#pragma once
// Presentation: the swapchain of the window's surface, the offscreen colour buffer used whenever the frame
// cannot be drawn straight into a swap image, the back buffer's depth-stencil image, and the state machine
// that says which of them is the frame's colour target and when the swap image is acquired.
#include "format_store.h"
#include "vulkan_api.h"
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
class Device;
class Image;
class FrameInfo;

struct SwapchainMode
{
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPresentModeKHR presentMode = VK_PRESENT_MODE_IMMEDIATE_KHR;
  VkExtent2D extent = {0, 0};
  FormatStore colorFormat;
  uint8_t enableSrgb : 1 = 0;

  // From the "video" settings "vsync" and "adaptive_vsync".
  void setPresentModeFromConfig();
};

VkPresentModeKHR get_requested_present_mode(bool vsync, bool adaptive);
const char *present_mode_name(VkPresentModeKHR mode);
VkBufferImageCopy make_copy_info(FormatStore format, uint32_t mip_level, uint32_t first_layer, uint32_t layer_count,
  VkExtent3D base_extent, uint64_t buffer_offset);

class Swapchain
{
public:
  enum SwapStateId : uint32_t
  {
    SWP_INITIAL = 0,
    SWP_HEADLESS = 1,
    SWP_DELAYED_ACQUIRE = 2,
    SWP_EARLY_ACQUIRE = 3,
    SWP_PRESENT = 4,
    SWP_PRE_PRESENT = 5,
  };

  explicit Swapchain(Device *owner = nullptr) : device(owner) {}
  Swapchain(const Swapchain &) = delete;
  Swapchain &operator=(const Swapchain &) = delete;

  Device *device;
  VkSwapchainKHR handle = VK_NULL_HANDLE;
  SwapchainMode activeMode;
  SwapchainMode requestedMode;
  SwapStateId currentState = SWP_INITIAL;
  std::vector<Image *> swapImages;
  uint32_t colorTargetIndex = 0;
  Image *colorTarget = nullptr;
  Image *offscreenBuffer = nullptr;
  Image *depthStencilImage = nullptr;
  // The acquired image was suboptimal: it is presented, then the swapchain is rebuilt.
  bool recreateAfterPresent = false;

  bool init(const SwapchainMode &mode);
  // Front end: records the mode change and waits until the replay side has applied it.
  void setMode(const SwapchainMode &mode);
  void changeSwapchainMode(FrameInfo &frame, const SwapchainMode &mode);
  void onFrameBegin(FrameInfo &frame);
  void prePresent(VkCommandBuffer cmd, FrameInfo &frame);
  void present(FrameInfo &frame);
  Image *getDepthStencilImageForExtent(VkExtent2D extent, FrameInfo &frame);
  void shutdown(FrameInfo &frame);

  SwapStateId getState() const { return currentState; }
  Image *getColorTarget() const { return colorTarget; }

  void changeSwapState(SwapStateId to);
  void validateSwapState();
  bool acquireSwapImage(FrameInfo &frame);
  bool changeSwapchain(FrameInfo &frame);
  bool updateSwapchainImageList(const VkSwapchainCreateInfoKHR &sci);
  std::vector<VkPresentModeKHR> queryPresentModeList();
  std::vector<FormatStore> queryPresentFormats();
  static VkPresentModeKHR selectPresentMode(const std::vector<VkPresentModeKHR> &supported, VkPresentModeKHR requested);
  static FormatStore selectPresentFormat(const std::vector<FormatStore> &formats);
  VkSurfaceCapabilitiesKHR querySurfaceCaps();
  // Applies the swapchain error rules to a result of acquire or present; true when it counts as success.
  bool checkVkSwapchainError(VkResult rc, const char *call_name);
  void makeReadyForBlit(VkCommandBuffer cmd, Image *src, Image *dst);
  void doBlit(VkCommandBuffer cmd, Image *src, Image *dst);
  void makeReadyForPresent(VkCommandBuffer cmd, Image *img);
  void createOffscreenBuffer();
  void destroyOffscreenBuffer(FrameInfo &frame);
  void destroySwapchainHandle(VkSwapchainKHR &h);

private:
  void resetImageState(Image *img);
};
} // namespace drv3d_vulkan
