#pragma once
// The Vulkan loader library opened at run time, the instance with its entry points grouped by the
// extension that provides them, and the choice of instance extensions and layers.
#include "vulkan_api.h"
#include <baseUtil/tab.h>
#include <stdint.h>
#include <string.h>
#include <tuple>
#include <type_traits>

class DataBlock;
class Driver3dInitCallback;

namespace drv3d_vulkan
{
class VulkanLoader
{
public:
  void *library = nullptr;
  PFN_vkCreateInstance vkCreateInstance = nullptr;
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  PFN_vkEnumerateInstanceExtensionProperties vkEnumerateInstanceExtensionProperties = nullptr;
  PFN_vkEnumerateInstanceLayerProperties vkEnumerateInstanceLayerProperties = nullptr;
  PFN_vkGetDeviceProcAddr vkGetDeviceProcAddr = nullptr;

  // validate is accepted for other platforms; it has no effect here.
  bool load(const char *name, bool validate);
  void unload();
  bool isLoaded() const { return library != nullptr; }
  Tab<VkLayerProperties> getLayers();
  // Sorted by name, each name once.
  Tab<VkExtensionProperties> getExtensions();
};

// An extension group: its name and its entry points, visited in declaration order.
#define VULKAN_DECLARE_FN_(fn) PFN_##fn fn = nullptr;
#define VULKAN_VISIT_FN_(fn) f(fn, #fn);
#define VULKAN_DECLARE_EXTENSION(Type, ext_name, FUNCS)           \
  struct Type                                                     \
  {                                                               \
    static constexpr const char *ExtensionName = ext_name;        \
    FUNCS(VULKAN_DECLARE_FN_)                                     \
    template <class F>                                            \
    void forEachFunction([[maybe_unused]] F &&f)                  \
    {                                                             \
      FUNCS(VULKAN_VISIT_FN_)                                     \
    }                                                             \
  };

#define VK_SURFACE_KHR_FUNCS(X)                                                                          \
  X(vkDestroySurfaceKHR) X(vkGetPhysicalDeviceSurfaceSupportKHR) X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR) X(vkGetPhysicalDeviceSurfacePresentModesKHR)
#define VK_DEBUG_REPORT_FUNCS(X) X(vkCreateDebugReportCallbackEXT) X(vkDestroyDebugReportCallbackEXT) X(vkDebugReportMessageEXT)
#define VK_SURFACE_XLIB_FUNCS(X) X(vkCreateXlibSurfaceKHR)
#define VK_PROPERTIES2_FUNCS(X)                                                                                 \
  X(vkGetPhysicalDeviceFeatures2KHR) X(vkGetPhysicalDeviceProperties2KHR) X(vkGetPhysicalDeviceFormatProperties2KHR) \
  X(vkGetPhysicalDeviceImageFormatProperties2KHR) X(vkGetPhysicalDeviceQueueFamilyProperties2KHR)                  \
  X(vkGetPhysicalDeviceMemoryProperties2KHR) X(vkGetPhysicalDeviceSparseImageFormatProperties2KHR)
#define VK_DEBUG_UTILS_FUNCS(X)                                                                                  \
  X(vkSetDebugUtilsObjectNameEXT) X(vkSetDebugUtilsObjectTagEXT) X(vkQueueBeginDebugUtilsLabelEXT)                \
  X(vkQueueEndDebugUtilsLabelEXT) X(vkQueueInsertDebugUtilsLabelEXT) X(vkCmdBeginDebugUtilsLabelEXT)               \
  X(vkCmdEndDebugUtilsLabelEXT) X(vkCmdInsertDebugUtilsLabelEXT) X(vkCreateDebugUtilsMessengerEXT)                 \
  X(vkDestroyDebugUtilsMessengerEXT) X(vkSubmitDebugUtilsMessageEXT)

VULKAN_DECLARE_EXTENSION(SurfaceKHR, "VK_KHR_surface", VK_SURFACE_KHR_FUNCS)
VULKAN_DECLARE_EXTENSION(DebugReport, "VK_EXT_debug_report", VK_DEBUG_REPORT_FUNCS)
VULKAN_DECLARE_EXTENSION(SurfaceXlibKHR, "VK_KHR_xlib_surface", VK_SURFACE_XLIB_FUNCS)
VULKAN_DECLARE_EXTENSION(GetPhysicalDeviceProperties2KHR, "VK_KHR_get_physical_device_properties2", VK_PROPERTIES2_FUNCS)
VULKAN_DECLARE_EXTENSION(DebugUtilsEXT, "VK_EXT_debug_utils", VK_DEBUG_UTILS_FUNCS)

// Position of T in the list Ts.
template <class T, class... Ts>
struct TypeIndex;
template <class T, class... Ts>
struct TypeIndex<T, T, Ts...>
{
  static constexpr int value = 0;
};
template <class T, class U, class... Ts>
struct TypeIndex<T, U, Ts...>
{
  static constexpr int value = 1 + TypeIndex<T, Ts...>::value;
};

#define VK_INSTANCE_CORE_FUNCS(X)                                                                                    \
  X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceFeatures) X(vkGetPhysicalDeviceFormatProperties)                 \
  X(vkGetPhysicalDeviceImageFormatProperties) X(vkGetPhysicalDeviceProperties) X(vkGetPhysicalDeviceQueueFamilyProperties) \
  X(vkGetPhysicalDeviceMemoryProperties) X(vkEnumerateDeviceExtensionProperties) X(vkEnumerateDeviceLayerProperties)  \
  X(vkCreateDevice) X(vkDestroyInstance)

template <class... Exts>
class VulkanInstanceCore : public Exts...
{
public:
  static constexpr int ExtensionCount = sizeof...(Exts);
  // Extension lists point at these entries, so names compare equal by pointer as well as by text.
  static constexpr const char *ExtensionNames[ExtensionCount] = {Exts::ExtensionName...};

  VulkanLoader *loader = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  uint64_t extensionBits = 0;
  VK_INSTANCE_CORE_FUNCS(VULKAN_DECLARE_FN_)

  template <class E>
  static constexpr uint64_t extensionBit()
  {
    return uint64_t(1) << TypeIndex<E, Exts...>::value;
  }
  template <class E>
  bool hasExtension() const
  {
    return (extensionBits & extensionBit<E>()) != 0;
  }

  // Creates the instance through the loader, then resolves the core entry points (all required) and the
  // groups of the extensions in the list (a group's bit is set only when all of its entry points exist).
  bool init(VulkanLoader &vk_loader, const VkInstanceCreateInfo &ici);
  void shutdown();

private:
  template <int I>
  void clearGroup()
  {
    using E = std::tuple_element_t<I, std::tuple<Exts...>>;
    if (extensionBits & (uint64_t(1) << I))
    {
      static_cast<E &>(*this).forEachFunction([](auto &fn, const char *) { fn = nullptr; });
      extensionBits &= ~(uint64_t(1) << I);
    }
  }
  template <class F>
  void forEachCoreFunction(F &&f)
  {
    VK_INSTANCE_CORE_FUNCS(VULKAN_VISIT_FN_)
  }
};

using VulkanInstance = VulkanInstanceCore<SurfaceKHR, DebugReport, SurfaceXlibKHR, GetPhysicalDeviceProperties2KHR, DebugUtilsEXT>;

// Text compare of a name against an extension list.
inline bool extension_list_has(const char *const *list, uint32_t count, const char *name)
{
  for (uint32_t i = 0; i < count; ++i)
    if (strcmp(list[i], name) == 0)
      return true;
  return false;
}

// Appends each blank-separated name of a writable text that the list does not hold yet; the blanks are
// overwritten in place, so the names live in the text.
void append_callback_extensions(Tab<const char *> &list, char *text);

Tab<const char *> build_instance_extension_list(VulkanLoader &loader, const DataBlock *extensions_blk, int debug_level,
  Driver3dInitCallback *cb);
Tab<VkLayerProperties> build_instance_layer_list(VulkanLoader &loader, const DataBlock *layers_blk, int debug_level,
  bool enable_render_doc_layer);

using ReportMissingExtension = void (*)(const char *name);
bool has_all_required_instance_extension(const Tab<const char *> &list, ReportMissingExtension report);
bool instance_has_all_required_extensions(const VulkanInstance &core, ReportMissingExtension report);
// In-place edits of an extension list; each returns the new count. A removed entry is replaced by the last one.
uint32_t remove_debug_instance_extensions(const char **list, uint32_t count);
uint32_t filter_instance_extension(const char **list, uint32_t count, const char *name);
uint32_t remove_mutual_exclusive_instance_extensions(const char **list, uint32_t count);

VkApplicationInfo create_app_info(const DataBlock *vulkan_blk);

// Instance creation as start-up runs it: the create info from the application information, the layers and
// the extension list; logs "Vulkan: Failed to create Vulkan instance" on failure.
bool create_instance(VulkanInstance &core, VulkanLoader &loader, const VkApplicationInfo &app_info,
  const Tab<VkLayerProperties> &layers, const Tab<const char *> &extensions);
} // namespace drv3d_vulkan
