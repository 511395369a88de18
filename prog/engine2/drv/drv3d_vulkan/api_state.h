#pragma once
// The whole state of the Vulkan driver in one object. Driver start-up (d3d::init_video) fills it in order
// and ApiState::releaseAll empties it in reverse; the destructor at exit only frees memory.
#include "buffer.h"
#include "device.h"
#include "driver_desc.h"
#include <drv3d/texMemMgr.h>
#include "render_window.h"
#include "resource_manager.h"
#include "shaders/render_state_system.h"
#include "shaders/shader_program_database.h"
#include "state.h"
#include "texture.h"
#include "vulkan_api.h"
#include "vulkan_loader.h"
#include <baseUtil/tab.h>
#include <baseUtil/vestaString.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/critSec.h>
#include <osApiWrappers/spinlock.h>
#include <atomic>
#include <stdint.h>

namespace drv3d_vulkan
{
struct ApiState
{
  bool driverCreated = false;
  VulkanLoader vkLoader;
  VulkanLoader &loader = vkLoader;
  VulkanInstance instance;
  VulkanInstance &instanceCore = instance;
  WindowState windowState;
  Device device;
  // Written by whichever thread made the last checked call: the recording side and the worker alike.
  std::atomic<VkResult> lastError = VK_SUCCESS;
  String deviceName;
  String driverVersion;
  bool srgbOn = true;
  Driver3dDesc driverDesc;
  WinCritSec globalLock;
  OSSpinlock bufferPoolLock;
  // Every generic buffer object lives here; the spin lock guards creation and release.
  ObjectPool<GenericBufferInterface> bufferPool;
  OSSpinlock texturePoolLock;
  ObjectPool<BaseTex> texturePool;
  Tab<uint8_t> captureBuffer{midmem};
  Tab<int32_t> suppressedMessageIds{midmem};
  VkDebugReportCallbackEXT debugReportCallback = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT debugUtilsMessenger = VK_NULL_HANDLE;
  State state;
  WinCritSec stateLock;
  ShaderProgramDatabase shaderProgramDatabase;
  // Hands out render state ids on the recording side.
  RenderStateSystem renderStateSystem;
  BaseTex *backBufferColorTex = nullptr;
  BaseTex *backBufferDepthTex = nullptr;
  bool presentWasActive = true;
  float framerateLimitingFactor = 0.f; // what the last screen update read from the device context
  bool allowAssertOnValidationFail = false;
  bool videoInitialized = false;

  ApiState() = default;
  ~ApiState();
  ApiState(const ApiState &) = delete;
  ApiState &operator=(const ApiState &) = delete;

  // Tears down everything a successful start-up made, in reverse; does nothing unless video is up.
  void releaseAll();
  // In place of the destructor at the exit of a fatal error: the device is left as the error left it.
  void abandonAtFatalExit();

  static VkBool32 VKAPI_PTR msgCallback(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT object_type, uint64_t object,
    size_t location, int32_t message_code, const char *layer_prefix, const char *message, void *user_data);
  static VkBool32 VKAPI_PTR msgCallback2(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
    VkDebugUtilsMessageTypeFlagsEXT message_types, const VkDebugUtilsMessengerCallbackDataEXT *callback_data,
    void *user_data);
};
extern ApiState &api_state;

inline void set_last_error(VkResult r) { api_state.lastError.store(r, std::memory_order_relaxed); }

VkFormat get_default_depth_stencil_format(VulkanInstance &vk, VkPhysicalDevice pd);
const Driver3dDesc &get_driver_desc();
} // namespace drv3d_vulkan
