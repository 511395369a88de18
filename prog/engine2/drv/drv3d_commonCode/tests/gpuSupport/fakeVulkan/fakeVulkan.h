#pragma once
// Control of the fake Vulkan loader (libvesta_fake_vulkan.so): a shared library with the loader's five
// global symbols that answers every query from this script, records each call with its create-info
// fields and executes nothing. Tests open the library by the same path as the driver and reach the
// script through vesta_fake_vulkan_script().
#define VK_NO_PROTOTYPES 1
#include <vulkan/vulkan_core.h>

#include <stdio.h>
#include <map>
#include <set>
#include <string>
#include <vector>

struct FakeVkPhysicalDevice
{
  VkPhysicalDeviceProperties properties = {};
  VkPhysicalDeviceFeatures features = {};
  VkPhysicalDeviceMemoryProperties memory = {};
  std::vector<VkQueueFamilyProperties> queueFamilies;
  std::vector<VkExtensionProperties> extensions;
  // Per format; formats not listed report no features.
  std::map<VkFormat, VkFormatProperties> formats;
  // Answers of the chained structures of the properties-2 queries.
  bool conditionalRendering = false, imagelessFramebuffer = false;
  // What vkGetPhysicalDeviceImageFormatProperties answers for every format.
  VkImageFormatProperties imageLimits = {{16384, 16384, 2048}, 15, 2048, VK_SAMPLE_COUNT_1_BIT, 1ull << 31};
  // Families that can present to any surface (bit per family).
  uint32_t presentFamilies = ~0u;
  uint32_t rtShaderGroupHandleSize = 0, rtMaxRecursionDepth = 0;
  VkDeviceSize heapBudget[VK_MAX_MEMORY_HEAPS] = {}, heapUsage[VK_MAX_MEMORY_HEAPS] = {};
};

struct FakeVkScript
{
  std::vector<VkExtensionProperties> instanceExtensions;
  std::vector<VkLayerProperties> instanceLayers;
  std::vector<FakeVkPhysicalDevice> devices;
  // Entry points that vkGetInstanceProcAddr / vkGetDeviceProcAddr answer with null.
  std::set<std::string> missingFunctions;
  // Scripted results by entry point name; unlisted calls succeed.
  std::map<std::string, VkResult> results;

  // Recorded calls: "name" or "name key=value ..." with the create-info fields.
  std::vector<std::string> calls;
  // What the last vkCreateInstance was given.
  std::vector<std::string> instanceExtensionsAsked, instanceLayersAsked;
  std::string appName, engineName;
  bool appNameNull = false, engineNameNull = false;
  uint32_t appVersion = 0, engineVersion = 0, apiVersion = 0;
  // What the last vkCreateDevice was given.
  std::vector<std::string> deviceExtensionsAsked;
  std::vector<VkDeviceQueueCreateInfo> queueCreateInfos;
  std::vector<std::vector<float>> queuePriorities;
  int liveInstances = 0, liveDevices = 0, liveSurfaces = 0;
  // vkCreateDevice fails with VK_ERROR_INITIALIZATION_FAILED for these physical devices (enumeration index).
  std::set<int> failCreateDeviceFor;
  // Device-level entry points answered with null on the device of that physical device.
  std::map<int, std::set<std::string>> missingDeviceFunctions;

  // Debug callbacks registered by the driver; fire() calls them like a layer would.
  PFN_vkDebugReportCallbackEXT reportCallback = nullptr;
  PFN_vkDebugUtilsMessengerCallbackEXT messengerCallback = nullptr;
  void *callbackUserData = nullptr;
  VkDebugReportFlagsEXT reportFlags = 0;
  VkDebugUtilsMessageSeverityFlagsEXT messengerSeverities = 0;
  VkDebugUtilsMessageTypeFlagsEXT messengerTypes = 0;

  void reset() { *this = FakeVkScript(); }
  VkResult resultOf(const char *fn) const
  {
    auto it = results.find(fn);
    return it == results.end() ? VK_SUCCESS : it->second;
  }
  int callCount(const std::string &prefix) const
  {
    int n = 0;
    for (const std::string &c : calls)
      n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
};

extern "C" FakeVkScript *vesta_fake_vulkan_script();
typedef FakeVkScript *(*PFN_vesta_fake_vulkan_script)();

inline VkExtensionProperties fake_vk_extension(const char *name, uint32_t version = 1)
{
  VkExtensionProperties e = {};
  snprintf(e.extensionName, sizeof(e.extensionName), "%s", name);
  e.specVersion = version;
  return e;
}
inline VkLayerProperties fake_vk_layer(const char *name, uint32_t impl = 1, const char *desc = "fake layer")
{
  VkLayerProperties l = {};
  snprintf(l.layerName, sizeof(l.layerName), "%s", name);
  snprintf(l.description, sizeof(l.description), "%s", desc);
  l.implementationVersion = impl;
  l.specVersion = VK_MAKE_VERSION(1, 0, 3);
  return l;
}
