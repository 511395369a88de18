// The fake Vulkan loader: scripted answers, recorded calls, no execution.
#include "fakeVulkan.h"
#include <string.h>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#ifndef FAKE_VK_NO_DEVICE_PROC_ADDR
#define FAKE_DEVICE_PROC_EXPORT FAKE_EXPORT
#else
// Built without the global symbol, as a broken loader would be.
#define FAKE_DEVICE_PROC_EXPORT extern "C" __attribute__((visibility("hidden")))
#endif

static FakeVkScript script;
FAKE_EXPORT FakeVkScript *vesta_fake_vulkan_script() { return &script; }

namespace
{
// Dispatchable handles are pointers; these give them distinct addresses.
char instance_object[16];
// One logical device object per physical device, so that device-level answers can differ per device.
char device_objects[16][16];
char queue_objects[8][8][16];
constexpr int MAX_PHYS = 16;
char physical_objects[MAX_PHYS][16];

int phys_index(VkPhysicalDevice pd)
{
  for (int i = 0; i < MAX_PHYS; ++i)
    if ((void *)pd == (void *)physical_objects[i])
      return i < (int)script.devices.size() ? i : -1;
  return -1;
}
const FakeVkPhysicalDevice *phys(VkPhysicalDevice pd)
{
  int i = phys_index(pd);
  return i < 0 ? nullptr : &script.devices[i];
}

template <class T>
VkResult answer_list(const std::vector<T> &src, uint32_t *count, T *out)
{
  if (!out)
  {
    *count = (uint32_t)src.size();
    return VK_SUCCESS;
  }
  uint32_t n = *count < src.size() ? *count : (uint32_t)src.size();
  for (uint32_t i = 0; i < n; ++i)
    out[i] = src[i];
  *count = n;
  return n < src.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

std::string join(const char *const *names, uint32_t n)
{
  std::string r;
  for (uint32_t i = 0; i < n; ++i)
    r += (i ? "," : "") + std::string(names[i] ? names[i] : "(null)");
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL fake_generic() { return VK_SUCCESS; }

VKAPI_ATTR void VKAPI_CALL vkDestroyInstance(VkInstance, const VkAllocationCallbacks *)
{
  script.calls.push_back("vkDestroyInstance");
  script.liveInstances--;
}

VKAPI_ATTR VkResult VKAPI_CALL vkEnumeratePhysicalDevices(VkInstance, uint32_t *count, VkPhysicalDevice *out)
{
  script.calls.push_back(out ? "vkEnumeratePhysicalDevices data" : "vkEnumeratePhysicalDevices count");
  if (VkResult r = script.resultOf("vkEnumeratePhysicalDevices"); r != VK_SUCCESS)
    return r;
  std::vector<VkPhysicalDevice> handles;
  for (size_t i = 0; i < script.devices.size() && i < MAX_PHYS; ++i)
    handles.push_back((VkPhysicalDevice)(void *)physical_objects[i]);
  return answer_list(handles, count, out);
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFeatures(VkPhysicalDevice pd, VkPhysicalDeviceFeatures *f)
{
  script.calls.push_back("vkGetPhysicalDeviceFeatures");
  if (auto *d = phys(pd))
    *f = d->features;
}
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceProperties(VkPhysicalDevice pd, VkPhysicalDeviceProperties *p)
{
  script.calls.push_back("vkGetPhysicalDeviceProperties");
  if (auto *d = phys(pd))
    *p = d->properties;
}
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceMemoryProperties(VkPhysicalDevice pd, VkPhysicalDeviceMemoryProperties *m)
{
  script.calls.push_back("vkGetPhysicalDeviceMemoryProperties");
  if (auto *d = phys(pd))
    *m = d->memory;
}
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice pd, uint32_t *count,
  VkQueueFamilyProperties *out)
{
  script.calls.push_back("vkGetPhysicalDeviceQueueFamilyProperties");
  static const std::vector<VkQueueFamilyProperties> none;
  auto *d = phys(pd);
  answer_list(d ? d->queueFamilies : none, count, out);
}
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFormatProperties(VkPhysicalDevice pd, VkFormat fmt, VkFormatProperties *out)
{
  *out = {};
  if (auto *d = phys(pd))
    if (auto it = d->formats.find(fmt); it != d->formats.end())
      *out = it->second;
}
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceImageFormatProperties(VkPhysicalDevice pd, VkFormat, VkImageType, VkImageTiling,
  VkImageUsageFlags, VkImageCreateFlags, VkImageFormatProperties *out)
{
  *out = {};
  if (VkResult r = script.resultOf("vkGetPhysicalDeviceImageFormatProperties"); r != VK_SUCCESS)
    return r;
  if (auto *d = phys(pd))
    *out = d->imageLimits;
  return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceExtensionProperties(VkPhysicalDevice pd, const char *, uint32_t *count,
  VkExtensionProperties *out)
{
  script.calls.push_back(out ? "vkEnumerateDeviceExtensionProperties data" : "vkEnumerateDeviceExtensionProperties count");
  static const std::vector<VkExtensionProperties> none;
  auto *d = phys(pd);
  return answer_list(d ? d->extensions : none, count, out);
}
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceLayerProperties(VkPhysicalDevice, uint32_t *count, VkLayerProperties *)
{
  *count = 0;
  return VK_SUCCESS;
}

// Properties-2 queries fill the plain structure; chained structures are left as the caller made them.
std::string chain_of(const void *next)
{
  std::string r;
  for (auto *b = (const VkBaseInStructure *)next; b; b = b->pNext)
    r += " " + std::to_string((int)b->sType);
  return r;
}
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFeatures2KHR(VkPhysicalDevice pd, VkPhysicalDeviceFeatures2 *f)
{
  script.calls.push_back("vkGetPhysicalDeviceFeatures2KHR chain=" + chain_of(f->pNext));
  auto *d = phys(pd);
  if (!d)
    return;
  f->features = d->features;
  for (auto *b = (VkBaseOutStructure *)f->pNext; b; b = b->pNext)
    if (b->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CONDITIONAL_RENDERING_FEATURES_EXT)
      ((VkPhysicalDeviceConditionalRenderingFeaturesEXT *)b)->conditionalRendering = d->conditionalRendering;
    else if (b->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGELESS_FRAMEBUFFER_FEATURES_KHR)
      ((VkPhysicalDeviceImagelessFramebufferFeaturesKHR *)b)->imagelessFramebuffer = d->imagelessFramebuffer;
}
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceProperties2KHR(VkPhysicalDevice pd, VkPhysicalDeviceProperties2 *p)
{
  script.calls.push_back("vkGetPhysicalDeviceProperties2KHR chain=" + chain_of(p->pNext));
  auto *d = phys(pd);
  if (!d)
    return;
  p->properties = d->properties;
  for (auto *b = (VkBaseOutStructure *)p->pNext; b; b = b->pNext)
    if (b->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PROPERTIES_NV)
    {
      ((VkPhysicalDeviceRayTracingPropertiesNV *)b)->shaderGroupHandleSize = d->rtShaderGroupHandleSize;
      ((VkPhysicalDeviceRayTracingPropertiesNV *)b)->maxRecursionDepth = d->rtMaxRecursionDepth;
    }
}
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceMemoryProperties2KHR(VkPhysicalDevice pd, VkPhysicalDeviceMemoryProperties2 *m)
{
  script.calls.push_back("vkGetPhysicalDeviceMemoryProperties2KHR chain=" + chain_of(m->pNext));
  auto *d = phys(pd);
  if (!d)
    return;
  m->memoryProperties = d->memory;
  for (auto *b = (VkBaseOutStructure *)m->pNext; b; b = b->pNext)
    if (b->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT)
      for (uint32_t i = 0; i < VK_MAX_MEMORY_HEAPS; ++i)
      {
        ((VkPhysicalDeviceMemoryBudgetPropertiesEXT *)b)->heapBudget[i] = d->heapBudget[i];
        ((VkPhysicalDeviceMemoryBudgetPropertiesEXT *)b)->heapUsage[i] = d->heapUsage[i];
      }
}
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFormatProperties2KHR(VkPhysicalDevice pd, VkFormat fmt, VkFormatProperties2 *out)
{
  vkGetPhysicalDeviceFormatProperties(pd, fmt, &out->formatProperties);
}
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceQueueFamilyProperties2KHR(VkPhysicalDevice pd, uint32_t *count,
  VkQueueFamilyProperties2 *out)
{
  script.calls.push_back("vkGetPhysicalDeviceQueueFamilyProperties2KHR");
  auto *d = phys(pd);
  uint32_t n = d ? (uint32_t)d->queueFamilies.size() : 0;
  if (!out)
  {
    *count = n;
    return;
  }
  if (*count > n)
    *count = n;
  for (uint32_t i = 0; i < *count; ++i)
    out[i].queueFamilyProperties = d->queueFamilies[i];
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceSupportKHR(VkPhysicalDevice pd, uint32_t family, VkSurfaceKHR,
  VkBool32 *out)
{
  script.calls.push_back("vkGetPhysicalDeviceSurfaceSupportKHR family=" + std::to_string(family));
  if (VkResult r = script.resultOf("vkGetPhysicalDeviceSurfaceSupportKHR"); r != VK_SUCCESS)
    return r;
  auto *d = phys(pd);
  *out = d && family < 32 && (d->presentFamilies >> family) & 1 ? VK_TRUE : VK_FALSE;
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateDebugReportCallbackEXT(VkInstance, const VkDebugReportCallbackCreateInfoEXT *ci,
  const VkAllocationCallbacks *, VkDebugReportCallbackEXT *out)
{
  script.calls.push_back("vkCreateDebugReportCallbackEXT flags=" + std::to_string(ci->flags));
  script.reportCallback = ci->pfnCallback;
  script.callbackUserData = ci->pUserData;
  script.reportFlags = ci->flags;
  *out = (VkDebugReportCallbackEXT)0x1234;
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL vkDestroyDebugReportCallbackEXT(VkInstance, VkDebugReportCallbackEXT, const VkAllocationCallbacks *)
{
  script.calls.push_back("vkDestroyDebugReportCallbackEXT");
  script.reportCallback = nullptr;
}
VKAPI_ATTR VkResult VKAPI_CALL vkCreateDebugUtilsMessengerEXT(VkInstance, const VkDebugUtilsMessengerCreateInfoEXT *ci,
  const VkAllocationCallbacks *, VkDebugUtilsMessengerEXT *out)
{
  script.calls.push_back("vkCreateDebugUtilsMessengerEXT severity=" + std::to_string(ci->messageSeverity) +
                         " types=" + std::to_string(ci->messageType));
  script.messengerCallback = ci->pfnUserCallback;
  script.callbackUserData = ci->pUserData;
  script.messengerSeverities = ci->messageSeverity;
  script.messengerTypes = ci->messageType;
  *out = (VkDebugUtilsMessengerEXT)0x5678;
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL vkDestroyDebugUtilsMessengerEXT(VkInstance, VkDebugUtilsMessengerEXT, const VkAllocationCallbacks *)
{
  script.calls.push_back("vkDestroyDebugUtilsMessengerEXT");
  script.messengerCallback = nullptr;
}
VKAPI_ATTR void VKAPI_CALL vkSubmitDebugUtilsMessageEXT(VkInstance, VkDebugUtilsMessageSeverityFlagBitsEXT severity,
  VkDebugUtilsMessageTypeFlagsEXT types, const VkDebugUtilsMessengerCallbackDataEXT *data)
{
  if (script.messengerCallback)
    script.messengerCallback(severity, types, data, script.callbackUserData);
}
VKAPI_ATTR void VKAPI_CALL vkDebugReportMessageEXT(VkInstance, VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT type,
  uint64_t object, size_t location, int32_t code, const char *prefix, const char *msg)
{
  if (script.reportCallback)
    script.reportCallback(flags, type, object, location, code, prefix, msg, script.callbackUserData);
}

int device_index(VkDevice d)
{
  for (int i = 0; i < 16; ++i)
    if ((void *)d == (void *)device_objects[i])
      return i;
  return -1;
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateXlibSurfaceKHR(VkInstance, const void * /* VkXlibSurfaceCreateInfoKHR */, const VkAllocationCallbacks *,
  VkSurfaceKHR *out)
{
  script.calls.push_back("vkCreateXlibSurfaceKHR");
  if (VkResult r = script.resultOf("vkCreateXlibSurfaceKHR"); r != VK_SUCCESS)
    return r;
  script.liveSurfaces++;
  *out = (VkSurfaceKHR)0x5face;
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL vkDestroySurfaceKHR(VkInstance, VkSurfaceKHR s, const VkAllocationCallbacks *)
{
  script.calls.push_back("vkDestroySurfaceKHR");
  if (s)
    script.liveSurfaces--;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyDevice(VkDevice, const VkAllocationCallbacks *)
{
  script.calls.push_back("vkDestroyDevice");
  script.liveDevices--;
}
VKAPI_ATTR void VKAPI_CALL vkGetDeviceQueue(VkDevice, uint32_t family, uint32_t index, VkQueue *out)
{
  script.calls.push_back("vkGetDeviceQueue family=" + std::to_string(family) + " index=" + std::to_string(index));
  *out = (VkQueue)(void *)queue_objects[family % 8][index % 8];
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateDevice(VkPhysicalDevice pd, const VkDeviceCreateInfo *ci, const VkAllocationCallbacks *,
  VkDevice *out)
{
  std::string rec = "vkCreateDevice device=" + std::to_string(phys_index(pd)) +
                    " ext=" + join(ci->ppEnabledExtensionNames, ci->enabledExtensionCount) + " queues=";
  script.deviceExtensionsAsked.assign(ci->ppEnabledExtensionNames, ci->ppEnabledExtensionNames + ci->enabledExtensionCount);
  script.queueCreateInfos.clear();
  script.queuePriorities.clear();
  for (uint32_t i = 0; i < ci->queueCreateInfoCount; ++i)
  {
    const VkDeviceQueueCreateInfo &q = ci->pQueueCreateInfos[i];
    script.queueCreateInfos.push_back(q);
    script.queuePriorities.emplace_back(q.pQueuePriorities, q.pQueuePriorities + q.queueCount);
    rec += (i ? ";" : "") + std::to_string(q.queueFamilyIndex) + "x" + std::to_string(q.queueCount);
  }
  script.calls.push_back(rec);
  if (VkResult r = script.resultOf("vkCreateDevice"); r != VK_SUCCESS)
    return r;
  const int index = phys_index(pd);
  if (script.failCreateDeviceFor.count(index))
    return VK_ERROR_INITIALIZATION_FAILED;
  script.liveDevices++;
  *out = (VkDevice)(void *)device_objects[index < 0 ? 15 : index % 16];
  return VK_SUCCESS;
}

struct NamedFn
{
  const char *name;
  PFN_vkVoidFunction fn;
};
#define FN(f) {#f, (PFN_vkVoidFunction)&f}
#define STUB(f) {#f, (PFN_vkVoidFunction)&fake_generic}
} // namespace

FAKE_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance, const char *name);
FAKE_DEVICE_PROC_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice, const char *name);

namespace
{
const NamedFn instance_functions[] = {
  FN(vkDestroyInstance), FN(vkEnumeratePhysicalDevices), FN(vkGetPhysicalDeviceFeatures), FN(vkGetPhysicalDeviceFormatProperties),
  FN(vkGetPhysicalDeviceImageFormatProperties), FN(vkGetPhysicalDeviceProperties), FN(vkGetPhysicalDeviceQueueFamilyProperties),
  FN(vkGetPhysicalDeviceMemoryProperties), FN(vkEnumerateDeviceExtensionProperties), FN(vkEnumerateDeviceLayerProperties),
  FN(vkCreateDevice), FN(vkGetInstanceProcAddr), FN(vkGetDeviceProcAddr),
  // VK_KHR_surface, VK_KHR_xlib_surface
  FN(vkDestroySurfaceKHR), FN(vkGetPhysicalDeviceSurfaceSupportKHR), STUB(vkGetPhysicalDeviceSurfaceCapabilitiesKHR),
  STUB(vkGetPhysicalDeviceSurfaceFormatsKHR), STUB(vkGetPhysicalDeviceSurfacePresentModesKHR), FN(vkCreateXlibSurfaceKHR),
  // VK_EXT_debug_report
  FN(vkCreateDebugReportCallbackEXT), FN(vkDestroyDebugReportCallbackEXT), FN(vkDebugReportMessageEXT),
  // VK_KHR_get_physical_device_properties2
  FN(vkGetPhysicalDeviceFeatures2KHR), FN(vkGetPhysicalDeviceProperties2KHR), FN(vkGetPhysicalDeviceFormatProperties2KHR),
  STUB(vkGetPhysicalDeviceImageFormatProperties2KHR), FN(vkGetPhysicalDeviceQueueFamilyProperties2KHR),
  FN(vkGetPhysicalDeviceMemoryProperties2KHR), STUB(vkGetPhysicalDeviceSparseImageFormatProperties2KHR),
  // VK_EXT_debug_utils
  STUB(vkSetDebugUtilsObjectNameEXT), STUB(vkSetDebugUtilsObjectTagEXT), STUB(vkQueueBeginDebugUtilsLabelEXT),
  STUB(vkQueueEndDebugUtilsLabelEXT), STUB(vkQueueInsertDebugUtilsLabelEXT), STUB(vkCmdBeginDebugUtilsLabelEXT),
  STUB(vkCmdEndDebugUtilsLabelEXT), STUB(vkCmdInsertDebugUtilsLabelEXT), FN(vkCreateDebugUtilsMessengerEXT),
  FN(vkDestroyDebugUtilsMessengerEXT), FN(vkSubmitDebugUtilsMessageEXT)};

const NamedFn device_functions[] = {FN(vkDestroyDevice), FN(vkGetDeviceQueue)};
} // namespace

FAKE_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance, const char *name)
{
  if (!name || script.missingFunctions.count(name))
    return nullptr;
  for (const NamedFn &f : instance_functions)
    if (strcmp(f.name, name) == 0)
      return f.fn;
  return nullptr;
}

// Device-level entry points: the few the fake answers itself, a do-nothing success for any other name.
FAKE_DEVICE_PROC_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice dev, const char *name)
{
  if (!name || script.missingFunctions.count(name) || strncmp(name, "vk", 2) != 0)
    return nullptr;
  if (auto it = script.missingDeviceFunctions.find(device_index(dev)); it != script.missingDeviceFunctions.end() && it->second.count(name))
    return nullptr;
  for (const NamedFn &f : device_functions)
    if (strcmp(f.name, name) == 0)
      return f.fn;
  return (PFN_vkVoidFunction)&fake_generic;
}

FAKE_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkCreateInstance(const VkInstanceCreateInfo *ci, const VkAllocationCallbacks *,
  VkInstance *out)
{
  const VkApplicationInfo *ai = ci->pApplicationInfo;
  script.instanceExtensionsAsked.assign(ci->ppEnabledExtensionNames, ci->ppEnabledExtensionNames + ci->enabledExtensionCount);
  script.instanceLayersAsked.assign(ci->ppEnabledLayerNames, ci->ppEnabledLayerNames + ci->enabledLayerCount);
  script.appNameNull = !ai || !ai->pApplicationName;
  script.engineNameNull = !ai || !ai->pEngineName;
  script.appName = ai && ai->pApplicationName ? ai->pApplicationName : "";
  script.engineName = ai && ai->pEngineName ? ai->pEngineName : "";
  script.appVersion = ai ? ai->applicationVersion : 0;
  script.engineVersion = ai ? ai->engineVersion : 0;
  script.apiVersion = ai ? ai->apiVersion : 0;
  script.calls.push_back("vkCreateInstance layers=" + join(ci->ppEnabledLayerNames, ci->enabledLayerCount) +
                         " ext=" + join(ci->ppEnabledExtensionNames, ci->enabledExtensionCount));
  if (VkResult r = script.resultOf("vkCreateInstance"); r != VK_SUCCESS)
    return r;
  script.liveInstances++;
  *out = (VkInstance)(void *)instance_object;
  return VK_SUCCESS;
}

FAKE_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceExtensionProperties(const char *, uint32_t *count,
  VkExtensionProperties *out)
{
  script.calls.push_back(out ? "vkEnumerateInstanceExtensionProperties data" : "vkEnumerateInstanceExtensionProperties count");
  if (VkResult r = script.resultOf("vkEnumerateInstanceExtensionProperties"); r != VK_SUCCESS)
    return r;
  return answer_list(script.instanceExtensions, count, out);
}

FAKE_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceLayerProperties(uint32_t *count, VkLayerProperties *out)
{
  script.calls.push_back(out ? "vkEnumerateInstanceLayerProperties data" : "vkEnumerateInstanceLayerProperties count");
  if (VkResult r = script.resultOf("vkEnumerateInstanceLayerProperties"); r != VK_SUCCESS)
    return r;
  return answer_list(script.instanceLayers, count, out);
}
