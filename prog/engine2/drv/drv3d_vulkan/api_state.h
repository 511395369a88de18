#pragma once
// The state of the Vulkan driver that the loader, instance and message sink code owns. Driver start-up
// fills it in order and ApiState::releaseAll-style teardown empties it in reverse.
#include "vulkan_api.h"
#include "buffer.h"
#include "render_window.h"
#include "resource_manager.h"
#include "vulkan_loader.h"
#include <baseUtil/tab.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/spinlock.h>
#include <stdint.h>

namespace drv3d_vulkan
{
struct ApiState
{
  VulkanLoader vkLoader;
  VulkanInstance instance;
  VkResult lastError = VK_SUCCESS;
  Tab<int32_t> suppressedMessageIds{midmem};
  bool allowAssertOnValidationFail = false;
  VkDebugReportCallbackEXT debugReportCallback = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT debugUtilsMessenger = VK_NULL_HANDLE;
  WindowState windowState;
  float framerateLimitingFactor = 0.f; // what the last screen update read from the device context
  // Every generic buffer object lives here; the spin lock guards creation and release.
  ObjectPool<GenericBufferInterface> bufferPool;
  OSSpinlock bufferPoolLock;

  static VkBool32 VKAPI_PTR msgCallback(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT object_type, uint64_t object,
    size_t location, int32_t message_code, const char *layer_prefix, const char *message, void *user_data);
  static VkBool32 VKAPI_PTR msgCallback2(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
    VkDebugUtilsMessageTypeFlagsEXT message_types, const VkDebugUtilsMessengerCallbackDataEXT *callback_data,
    void *user_data);
};
extern ApiState api_state;

inline void set_last_error(VkResult r) { api_state.lastError = r; }
} // namespace drv3d_vulkan
