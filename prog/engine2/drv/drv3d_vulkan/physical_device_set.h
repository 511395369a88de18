#pragma once
// Engine GPU vendor numbers (D3D_VENDOR_...) are the drivers' common table.
#include <drv3d/d3dCommon.h>
// One description record per Vulkan physical device, its vendor, its feature score and the ranking.
#include "vulkan_api.h"
#include "vulkan_loader.h"
#include <baseUtil/tab.h>
#include <baseUtil/vestaString.h>
#include <memory/vestaMem.h>
#include <stdint.h>
#include <vector>

class DataBlock;

namespace drv3d_vulkan
{
constexpr uint32_t CORE_FORMAT_COUNT = 185; // VkFormat values 0..184


struct PhysicalDeviceSet
{
  VkPhysicalDevice device = VK_NULL_HANDLE;
  VkPhysicalDeviceFeatures features = {};
  VkPhysicalDeviceProperties properties = {};
  Tab<VkQueueFamilyProperties> queueFamilyProperties{midmem};
  VkFormatProperties formatProperties[CORE_FORMAT_COUNT] = {};
  VkPhysicalDeviceMemoryProperties memoryProperties = {};
  Tab<VkExtensionProperties> extensions{midmem};
  VkPhysicalDeviceImagelessFramebufferFeaturesKHR imagelessFramebufferFeatures = vk_struct<VkPhysicalDeviceImagelessFramebufferFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGELESS_FRAMEBUFFER_FEATURES_KHR);
  VkPhysicalDeviceConditionalRenderingFeaturesEXT conditionalRenderingFeatures = vk_struct<VkPhysicalDeviceConditionalRenderingFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CONDITIONAL_RENDERING_FEATURES_EXT);
  VkPhysicalDeviceMemoryBudgetPropertiesEXT memoryBudgetProperties = vk_struct<VkPhysicalDeviceMemoryBudgetPropertiesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT);
  bool memoryBudget = false;
  uint32_t deviceLocalMemoryKb = 0;
  bool hasProperties2 = false;
  bool conditionalRendering = false;
  bool imagelessFramebuffer = false;
  uint32_t shaderHeaderSize = 0;
  uint32_t maxRecursionDepth = 0;
  uint32_t topAccelerationInstanceElementSize = 0;
  uint32_t vendor = D3D_VENDOR_NONE;
  char vendorName[16] = {};
  uint32_t WarpSize = 32;
  uint32_t score = 0;

  bool hasExtension(const char *name) const;
  // Extended queries through the properties-2 entry points; false, with nothing done, without them.
  bool initExt(VulkanInstance &vk);
  // The whole description of one device: extensions, extended or plain queries, vendor and score.
  void init(VulkanInstance &vk, VkPhysicalDevice pd);
  // Device-local memory left now, in KB, from a refreshed budget; 0 without the budget extension.
  uint32_t getCurrentAvailableMemoryKb(VulkanInstance &vk);

  // The device report written to the log while the device is considered.
  void print(const VkPhysicalDeviceProperties &props) const;
  void print(const VkPhysicalDeviceLimits &limits) const;
  void print(const VkPhysicalDeviceFeatures &feats) const;
  void print(const Tab<VkQueueFamilyProperties> &families) const;
  void print(uint32_t index, const VkMemoryType &type) const;
  void print(const VkFormatProperties *formats, uint32_t count) const;
  void printHeaps() const;
  void printExt() const;
  static void formatFlagsToString(String &out, VkFormatFeatureFlags flags);
};

// Vendor code and name of a PCI vendor id; AMD devices also get a wave size of 64.
void apply_vendor(PhysicalDeviceSet &set);
uint32_t feature_score(const VkPhysicalDeviceFeatures &f);
// Device-local memory left at start-up in KB, from the budget (with the per-heap soft limits) or the heap sizes.
uint32_t device_local_memory_kb(const VkPhysicalDeviceMemoryProperties &mem, const VkPhysicalDeviceMemoryBudgetPropertiesEXT *budget,
  const DataBlock *vulkan_blk);

// The whole report of a considered device, in the order the device trial writes it.
void print_device_report(const PhysicalDeviceSet &set);

// Every physical device of the instance, described, in enumeration order.
std::vector<PhysicalDeviceSet> collect_physical_devices(VulkanInstance &vk);
// Highest score first; equal scores keep their order.
void rank_physical_devices(std::vector<PhysicalDeviceSet> &sets);

// The `vulkan` block of the engine's settings, or the empty block.
const DataBlock *vulkan_settings();
} // namespace drv3d_vulkan
