// A Vulkan layer for tests, over the software driver: it changes what the application is told and
// fails chosen calls, so that paths the software driver never takes can run. Enabled through
// VK_LAYER_PATH and VK_INSTANCE_LAYERS; what it does is read from the environment at instance and
// device creation, and failures can also be armed at run time through vesta_vk_shim_fail.
//   VESTA_VK_SHIM_SPLIT_MEMORY=1    memory type 0 is shown as two, as a discrete device has them:
//                                   device-local only in its heap, then host-visible in a heap of its own
//   VESTA_VK_SHIM_HIDE_FORMATS=a,b  these VkFormat values have no features and no image support
//   VESTA_VK_SHIM_PRESENT_MODES=a,b only these present modes of the surface are reported
//   VESTA_VK_SHIM_SURFACE_FORMATS=a only surface formats of these VkFormat values are reported
//   VESTA_VK_SHIM_EXTENT=zero|any   the surface's current extent is 0 x 0 (as a minimised window's,
//                                   with min and max) or 0xFFFFFFFF x 0xFFFFFFFF (the swapchain decides)
// Failures can be armed on vkAllocateMemory, vkBindBufferMemory, vkBindImageMemory, vkQueueSubmit,
// vkCreateSwapchainKHR, vkAcquireNextImageKHR and vkQueuePresentKHR, with any result code
// (VK_ERROR_OUT_OF_DATE_KHR, VK_SUBOPTIMAL_KHR, VK_ERROR_SURFACE_LOST_KHR, VK_ERROR_DEVICE_LOST...).
// One instance and one device at a time, as the tests make them.
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <mutex>
#include <set>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

// C linkage keeps the names unmangled and default visibility keeps them in the library's dynamic
// symbol table. ShimLayer looks up vesta_vk_shim_fail and vesta_vk_shim_calls by these plain
// names, so changing either attribute or a name breaks the lookup.
#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
// What the environment asked for at the last read_config. Formats and present modes are held as
// plain ints because parse_list reads them as decimal numbers; the query wrappers cast the Vulkan
// enums to int before they compare.
struct Config
{
  bool splitMemory = false;
  std::set<int> hiddenFormats;
  // Kept apart from the sets because an empty set alone would be ambiguous: with the flag off
  // everything is reported, with the flag on and nothing parsed no entry passes.
  bool filterPresentModes = false, filterSurfaceFormats = false;
  std::set<int> presentModes, surfaceFormats;
  std::string extent;
};

// Adds the decimal numbers of a comma separated list to the set. Parsing ends quietly at the first
// text that is not a number, keeping what came before: "44,37" gives 44 and 37, "44,x,37" gives 44
// only.
void parse_list(const char *text, std::set<int> &out)
{
  for (const char *p = text; *p;)
  {
    char *end = nullptr;
    long v = strtol(p, &end, 10);
    if (end == p)
      break;
    out.insert((int)v);
    // Steps over one comma. Any other character is left for the next strtol, which skips white
    // space and otherwise finds no number, so the loop ends instead of spinning.
    p = *end == ',' ? end + 1 : end;
  }
}

// The one armed failure. should_fail counts its fields down as calls come in, so they hold what is
// left and not what was asked for. The default has an empty function name, which matches no
// wrapper.
struct Failure
{
  std::string function;
  uint32_t after = 0; // calls that still succeed
  uint32_t count = 0; // calls that fail then; 0: every one
  VkResult result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  uint32_t seen = 0;  // calls of the function since arming
  bool active = false;
};

// Guards cfg and failure, but not the inst and dev tables, which are written at creation and
// destruction without it. It is not recursive: hidden, split_memory, should_fail and read_config
// lock it themselves, so none of them may be called while it is held.
std::mutex mtx;
Config cfg;
Failure failure;

// Next functions down the chain, looked up by shim_CreateInstance and set back to null by
// shim_DestroyInstance. The wrappers call them without a null check, so an application may use
// only those its instance really offers.
struct InstanceTable
{
  VkInstance instance = VK_NULL_HANDLE;
  PFN_vkGetInstanceProcAddr gipa = nullptr;
  PFN_vkDestroyInstance destroyInstance = nullptr;
  PFN_vkGetPhysicalDeviceMemoryProperties memoryProperties = nullptr;
  PFN_vkGetPhysicalDeviceMemoryProperties2 memoryProperties2 = nullptr;
  PFN_vkGetPhysicalDeviceFormatProperties formatProperties = nullptr;
  PFN_vkGetPhysicalDeviceFormatProperties2 formatProperties2 = nullptr;
  PFN_vkGetPhysicalDeviceImageFormatProperties imageFormatProperties = nullptr;
  PFN_vkGetPhysicalDeviceImageFormatProperties2 imageFormatProperties2 = nullptr;
  // The extension forms are passed on under their own names: the core ones need Vulkan 1.1.
  PFN_vkGetPhysicalDeviceMemoryProperties2 memoryProperties2KHR = nullptr;
  PFN_vkGetPhysicalDeviceFormatProperties2 formatProperties2KHR = nullptr;
  PFN_vkGetPhysicalDeviceImageFormatProperties2 imageFormatProperties2KHR = nullptr;
  PFN_vkGetPhysicalDeviceSurfacePresentModesKHR presentModes = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceFormatsKHR surfaceFormats = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR surfaceCapabilities = nullptr;
} inst;

// The same for the device: filled by shim_CreateDevice through the next layer's
// vkGetDeviceProcAddr and emptied by shim_DestroyDevice.
struct DeviceTable
{
  VkDevice device = VK_NULL_HANDLE;
  PFN_vkGetDeviceProcAddr gdpa = nullptr;
  PFN_vkDestroyDevice destroyDevice = nullptr;
  PFN_vkAllocateMemory allocateMemory = nullptr;
  PFN_vkBindBufferMemory bindBufferMemory = nullptr;
  PFN_vkBindImageMemory bindImageMemory = nullptr;
  PFN_vkGetBufferMemoryRequirements bufferReqs = nullptr;
  PFN_vkGetImageMemoryRequirements imageReqs = nullptr;
  PFN_vkGetBufferMemoryRequirements2 bufferReqs2 = nullptr;
  PFN_vkGetImageMemoryRequirements2 imageReqs2 = nullptr;
  PFN_vkGetBufferMemoryRequirements2 bufferReqs2KHR = nullptr;
  PFN_vkGetImageMemoryRequirements2 imageReqs2KHR = nullptr;
  PFN_vkQueueSubmit queueSubmit = nullptr;
  PFN_vkCreateSwapchainKHR createSwapchain = nullptr;
  PFN_vkAcquireNextImageKHR acquireNextImage = nullptr;
  PFN_vkQueuePresentKHR queuePresent = nullptr;
} dev;

// Rebuilds cfg from the environment, starting from defaults so that nothing of an earlier instance
// or device remains. The armed failure is left alone, so one armed before device creation still
// counts.
void read_config()
{
  std::lock_guard<std::mutex> g(mtx);
  cfg = Config();
  const char *split = getenv("VESTA_VK_SHIM_SPLIT_MEMORY");
  cfg.splitMemory = split && *split == '1';
  if (const char *hide = getenv("VESTA_VK_SHIM_HIDE_FORMATS"))
    parse_list(hide, cfg.hiddenFormats);
  // ShimLayer sets this variable even when there is nothing to filter, so an empty value has to
  // mean the same as an unset one: report everything.
  if (const char *modes = getenv("VESTA_VK_SHIM_PRESENT_MODES"); modes && *modes)
  {
    cfg.filterPresentModes = true;
    parse_list(modes, cfg.presentModes);
  }
  if (const char *formats = getenv("VESTA_VK_SHIM_SURFACE_FORMATS"); formats && *formats)
  {
    cfg.filterSurfaceFormats = true;
    parse_list(formats, cfg.surfaceFormats);
  }
  if (const char *extent = getenv("VESTA_VK_SHIM_EXTENT"))
    cfg.extent = extent;
}

// Keeps the entries the filter lets through, in order, with the usual count-then-fill protocol.
template <class T, class Get, class Keep>
VkResult filtered_query(Get get, Keep keep, uint32_t *count, T *out)
{
  // The full list is always fetched from below, even when the caller only wants the count, since
  // the number of kept entries is known only after the filter has seen each one.
  uint32_t n = 0;
  VkResult r = get(&n, nullptr);
  if (r < 0)
    return r;
  std::vector<T> all(n);
  r = get(&n, all.data());
  if (r < 0)
    return r;
  // The second call writes back how many entries it really filled, which may be fewer than were
  // counted, so the tail that was never written is cut off.
  all.resize(n);
  std::vector<T> kept;
  for (const T &v : all)
    if (keep(v))
      kept.push_back(v);
  if (!out)
  {
    *count = (uint32_t)kept.size();
    return VK_SUCCESS;
  }
  // Never writes past the caller's array. With three entries kept and *count at 2, two are copied,
  // *count stays 2 and the answer is VK_INCOMPLETE; with *count at 5, three are copied and *count
  // becomes 3.
  uint32_t w = *count < kept.size() ? *count : (uint32_t)kept.size();
  for (uint32_t i = 0; i < w; i++)
    out[i] = kept[i];
  *count = w;
  return w < kept.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

bool hidden(VkFormat f)
{
  std::lock_guard<std::mutex> g(mtx);
  return cfg.hiddenFormats.count((int)f) != 0;
}

bool split_memory()
{
  std::lock_guard<std::mutex> g(mtx);
  return cfg.splitMemory;
}

// True when this call of the function is to fail; *result gets the code.
bool should_fail(const char *function, VkResult *result)
{
  // Counting and deciding happen under one lock, so calls from several threads each use up exactly
  // one step. Armed with after 2 and count 1, calls one and two pass, the third fails and clears
  // active, and the fourth passes.
  std::lock_guard<std::mutex> g(mtx);
  if (failure.function != function)
    return false;
  // Counted before the active check, so vesta_vk_shim_calls keeps growing after the failures are
  // used up.
  failure.seen++;
  if (!failure.active)
    return false;
  if (failure.after)
  {
    failure.after--;
    return false;
  }
  *result = failure.result;
  // A count of 0 skips the decrement by short circuit, so active stays set and every later call
  // fails until the failure is armed anew or disarmed.
  if (failure.count && --failure.count == 0)
    failure.active = false;
  return true;
}

// Rewrites the driver's memory report in place when splitting is on. A report with one type,
// device-local and host-visible in heap 0, becomes type 0 device-local in heap 0 and type 1
// host-visible in the new heap 1. shown_bits and real_index must follow the same numbering.
void split_properties(VkPhysicalDeviceMemoryProperties &p, VkPhysicalDeviceMemoryBudgetPropertiesEXT *budget = nullptr)
{
  // One more type and one more heap must fit in the fixed arrays; a report without types or with a
  // full array is passed on as it is.
  if (!split_memory() || p.memoryTypeCount == 0 || p.memoryTypeCount >= VK_MAX_MEMORY_TYPES ||
      p.memoryHeapCount >= VK_MAX_MEMORY_HEAPS)
    return;
  // Taken as a copy, because slot 0 is overwritten below before the host-visible type is derived
  // from it.
  const VkMemoryType first = p.memoryTypes[0];
  const uint32_t hostHeap = p.memoryHeapCount++;
  // The new heap has the size of the heap it was split from, and no flags, so it is not shown as
  // device-local. Existing heaps keep their indices, which the other types rely on.
  p.memoryHeaps[hostHeap] = {p.memoryHeaps[first.heapIndex].size, 0};
  if (budget)
  {
    budget->heapBudget[hostHeap] = budget->heapBudget[first.heapIndex];
    budget->heapUsage[hostHeap] = budget->heapUsage[first.heapIndex];
  }
  // Runs from the top down so that no entry is overwritten before it has moved: types A, B become
  // A, A, B, and then the first two are replaced by the two halves of A.
  for (uint32_t i = p.memoryTypeCount; i > 0; i--)
    p.memoryTypes[i] = p.memoryTypes[i - 1];
  p.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, first.heapIndex};
  p.memoryTypes[1] = {first.propertyFlags & ~(VkMemoryPropertyFlags)VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, hostHeap};
  p.memoryTypeCount++;
}

// Shown types 0 and 1 are both the real type 0; the others move up by one.
uint32_t shown_bits(uint32_t real)
{
  if (!split_memory())
    return real;
  // Bit 0 widens to bits 0 and 1 and the rest shift left by one. A real mask of binary 101 (types
  // 0 and 2) becomes 1000 | 11 = 1011, that is shown types 0, 1 and 3.
  return ((real & ~1u) << 1) | ((real & 1u) ? 3u : 0u);
}
// The way back, for allocations: shown 0 and 1 both give real type 0, shown 3 gives real 2. It
// must stay the inverse of shown_bits, or memory would be taken from a type the resource does not
// accept.
uint32_t real_index(uint32_t shown)
{
  if (!split_memory())
    return shown;
  return shown <= 1 ? 0 : shown - 1;
}

// Finds the first structure of the given type in a pNext chain, or null. The caller must pair T
// with its sType, since the cast is unchecked. Const is dropped because callers write to what they
// find: the budget arrays and the loader's link.
template <class T>
T *find_in_chain(const void *next, VkStructureType type)
{
  for (auto *s = static_cast<const VkBaseInStructure *>(next); s; s = s->pNext)
    if (s->sType == type)
      return const_cast<T *>(reinterpret_cast<const T *>(s));
  return nullptr;
}

// Instance level

VKAPI_ATTR void VKAPI_CALL shim_GetPhysicalDeviceMemoryProperties(VkPhysicalDevice pd, VkPhysicalDeviceMemoryProperties *p)
{
  inst.memoryProperties(pd, p);
  split_properties(*p);
}

// KHR picks the pointer of the name the application asked for; instance_function hands out <false>
// under the core name and <true> under the KHR one. The other templates on KHR work alike.
template <bool KHR>
VKAPI_ATTR void VKAPI_CALL shim_GetPhysicalDeviceMemoryProperties2(VkPhysicalDevice pd, VkPhysicalDeviceMemoryProperties2 *p)
{
  (KHR ? inst.memoryProperties2KHR : inst.memoryProperties2)(pd, p);
  // The budget structure is optional in the chain. When it is there it needs values for the added
  // heap too, or the new heap would have a size but no matching budget.
  split_properties(p->memoryProperties, find_in_chain<VkPhysicalDeviceMemoryBudgetPropertiesEXT>(p->pNext,
                                          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT));
}

VKAPI_ATTR void VKAPI_CALL shim_GetPhysicalDeviceFormatProperties(VkPhysicalDevice pd, VkFormat f, VkFormatProperties *p)
{
  inst.formatProperties(pd, f, p);
  if (hidden(f))
    *p = {};
}

template <bool KHR>
VKAPI_ATTR void VKAPI_CALL shim_GetPhysicalDeviceFormatProperties2(VkPhysicalDevice pd, VkFormat f, VkFormatProperties2 *p)
{
  (KHR ? inst.formatProperties2KHR : inst.formatProperties2)(pd, f, p);
  // Only the inner properties are cleared, so the sType and pNext the caller set stay intact.
  if (hidden(f))
    p->formatProperties = {};
}

VKAPI_ATTR VkResult VKAPI_CALL shim_GetPhysicalDeviceImageFormatProperties(VkPhysicalDevice pd, VkFormat f, VkImageType t,
  VkImageTiling tiling, VkImageUsageFlags usage, VkImageCreateFlags flags, VkImageFormatProperties *p)
{
  // Answered without asking the driver, in line with the zeroed features from the format query, so
  // both ways of testing a format agree that it is missing.
  if (hidden(f))
  {
    *p = {};
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  }
  return inst.imageFormatProperties(pd, f, t, tiling, usage, flags, p);
}

template <bool KHR>
VKAPI_ATTR VkResult VKAPI_CALL shim_GetPhysicalDeviceImageFormatProperties2(VkPhysicalDevice pd,
  const VkPhysicalDeviceImageFormatInfo2 *info, VkImageFormatProperties2 *p)
{
  if (hidden(info->format))
  {
    p->imageFormatProperties = {};
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  }
  return (KHR ? inst.imageFormatProperties2KHR : inst.imageFormatProperties2)(pd, info, p);
}

VKAPI_ATTR VkResult VKAPI_CALL shim_GetPhysicalDeviceSurfacePresentModesKHR(VkPhysicalDevice pd, VkSurfaceKHR surface,
  uint32_t *count, VkPresentModeKHR *modes)
{
  // A copy is taken so that the lock is not held while the driver is called, and so that one
  // filter applies to the whole query.
  Config c;
  {
    std::lock_guard<std::mutex> g(mtx);
    c = cfg;
  }
  if (!c.filterPresentModes)
    return inst.presentModes(pd, surface, count, modes);
  return filtered_query<VkPresentModeKHR>([&](uint32_t *n, VkPresentModeKHR *m) { return inst.presentModes(pd, surface, n, m); },
    [&](VkPresentModeKHR m) { return c.presentModes.count((int)m) != 0; }, count, modes);
}

VKAPI_ATTR VkResult VKAPI_CALL shim_GetPhysicalDeviceSurfaceFormatsKHR(VkPhysicalDevice pd, VkSurfaceKHR surface, uint32_t *count,
  VkSurfaceFormatKHR *formats)
{
  Config c;
  {
    std::lock_guard<std::mutex> g(mtx);
    c = cfg;
  }
  if (!c.filterSurfaceFormats)
    return inst.surfaceFormats(pd, surface, count, formats);
  return filtered_query<VkSurfaceFormatKHR>(
    [&](uint32_t *n, VkSurfaceFormatKHR *f) { return inst.surfaceFormats(pd, surface, n, f); },
    [&](const VkSurfaceFormatKHR &f) { return c.surfaceFormats.count((int)f.format) != 0; }, count, formats);
}

VKAPI_ATTR VkResult VKAPI_CALL shim_GetPhysicalDeviceSurfaceCapabilitiesKHR(VkPhysicalDevice pd, VkSurfaceKHR surface,
  VkSurfaceCapabilitiesKHR *caps)
{
  // The driver fills everything first and only the extents are replaced, so image counts,
  // transforms and usage flags stay real. An extent text other than the two known ones changes
  // nothing.
  VkResult r = inst.surfaceCapabilities(pd, surface, caps);
  if (r < 0)
    return r;
  std::string extent;
  {
    std::lock_guard<std::mutex> g(mtx);
    extent = cfg.extent;
  }
  if (extent == "zero")
    caps->currentExtent = caps->minImageExtent = caps->maxImageExtent = {0, 0};
  else if (extent == "any")
    caps->currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
  return r;
}

// Device level

VKAPI_ATTR VkResult VKAPI_CALL shim_AllocateMemory(VkDevice d, const VkMemoryAllocateInfo *ai, const VkAllocationCallbacks *a,
  VkDeviceMemory *mem)
{
  VkResult r;
  if (should_fail("vkAllocateMemory", &r))
    return r;
  // The caller's structure is const, so the index is translated in a copy. The pNext chain is
  // shared with the original and goes down unchanged.
  VkMemoryAllocateInfo real = *ai;
  real.memoryTypeIndex = real_index(ai->memoryTypeIndex);
  return dev.allocateMemory(d, &real, a, mem);
}

VKAPI_ATTR VkResult VKAPI_CALL shim_BindBufferMemory(VkDevice d, VkBuffer b, VkDeviceMemory m, VkDeviceSize o)
{
  VkResult r;
  if (should_fail("vkBindBufferMemory", &r))
    return r;
  return dev.bindBufferMemory(d, b, m, o);
}

VKAPI_ATTR VkResult VKAPI_CALL shim_BindImageMemory(VkDevice d, VkImage i, VkDeviceMemory m, VkDeviceSize o)
{
  VkResult r;
  if (should_fail("vkBindImageMemory", &r))
    return r;
  return dev.bindImageMemory(d, i, m, o);
}

VKAPI_ATTR VkResult VKAPI_CALL shim_QueueSubmit(VkQueue q, uint32_t n, const VkSubmitInfo *submits, VkFence fence)
{
  VkResult r;
  if (should_fail("vkQueueSubmit", &r))
    return r;
  return dev.queueSubmit(q, n, submits, fence);
}

VKAPI_ATTR VkResult VKAPI_CALL shim_CreateSwapchainKHR(VkDevice d, const VkSwapchainCreateInfoKHR *ci,
  const VkAllocationCallbacks *a, VkSwapchainKHR *out)
{
  // An injected failure returns before the driver is called, so no swapchain is made and *out is
  // not written. The other wrappers that return at once on should_fail work the same way.
  VkResult r;
  if (should_fail("vkCreateSwapchainKHR", &r))
    return r;
  return dev.createSwapchain(d, ci, a, out);
}

VKAPI_ATTR VkResult VKAPI_CALL shim_AcquireNextImageKHR(VkDevice d, VkSwapchainKHR sc, uint64_t timeout, VkSemaphore sem,
  VkFence fence, uint32_t *index)
{
  // Needs a start value, as should_fail leaves it untouched when the call is not to fail, and the
  // last line reads it.
  VkResult r = VK_SUCCESS;
  // A suboptimal answer still acquires the image, as the driver would.
  if (should_fail("vkAcquireNextImageKHR", &r) && r != VK_SUBOPTIMAL_KHR)
    return r;
  VkResult real = dev.acquireNextImage(d, sc, timeout, sem, fence, index);
  // The injected suboptimal code replaces only a plain success. A timeout or an error from the
  // driver is passed on, because then no image was acquired and the application must not be told
  // otherwise.
  return real == VK_SUCCESS && r == VK_SUBOPTIMAL_KHR ? r : real;
}

VKAPI_ATTR VkResult VKAPI_CALL shim_QueuePresentKHR(VkQueue q, const VkPresentInfoKHR *info)
{
  VkResult r = VK_SUCCESS;
  if (should_fail("vkQueuePresentKHR", &r) && r != VK_SUBOPTIMAL_KHR)
    return r;
  VkResult real = dev.queuePresent(q, info);
  // As with acquiring, the present really takes place and suboptimal is reported only over a
  // success.
  return real == VK_SUCCESS && r == VK_SUBOPTIMAL_KHR ? r : real;
}

VKAPI_ATTR void VKAPI_CALL shim_GetBufferMemoryRequirements(VkDevice d, VkBuffer b, VkMemoryRequirements *r)
{
  dev.bufferReqs(d, b, r);
  r->memoryTypeBits = shown_bits(r->memoryTypeBits);
}

VKAPI_ATTR void VKAPI_CALL shim_GetImageMemoryRequirements(VkDevice d, VkImage i, VkMemoryRequirements *r)
{
  dev.imageReqs(d, i, r);
  r->memoryTypeBits = shown_bits(r->memoryTypeBits);
}

template <bool KHR>
VKAPI_ATTR void VKAPI_CALL shim_GetBufferMemoryRequirements2(VkDevice d, const VkBufferMemoryRequirementsInfo2 *info,
  VkMemoryRequirements2 *r)
{
  (KHR ? dev.bufferReqs2KHR : dev.bufferReqs2)(d, info, r);
  r->memoryRequirements.memoryTypeBits = shown_bits(r->memoryRequirements.memoryTypeBits);
}

template <bool KHR>
VKAPI_ATTR void VKAPI_CALL shim_GetImageMemoryRequirements2(VkDevice d, const VkImageMemoryRequirementsInfo2 *info,
  VkMemoryRequirements2 *r)
{
  (KHR ? dev.imageReqs2KHR : dev.imageReqs2)(d, info, r);
  r->memoryRequirements.memoryTypeBits = shown_bits(r->memoryRequirements.memoryTypeBits);
}

VKAPI_ATTR void VKAPI_CALL shim_DestroyDevice(VkDevice d, const VkAllocationCallbacks *a)
{
  // The pointer is saved first because resetting the table clears it; the call below needs it.
  PFN_vkDestroyDevice destroy = dev.destroyDevice;
  dev = DeviceTable();
  destroy(d, a);
}

VKAPI_ATTR VkResult VKAPI_CALL shim_CreateDevice(VkPhysicalDevice pd, const VkDeviceCreateInfo *ci, const VkAllocationCallbacks *a,
  VkDevice *out)
{
  // The loader may put several structures of this sType in the chain, so the search goes on from
  // each hit until it reaches the one carrying the link information.
  auto *link = find_in_chain<VkLayerDeviceCreateInfo>(ci->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
  while (link && link->function != VK_LAYER_LINK_INFO)
    link = find_in_chain<VkLayerDeviceCreateInfo>(link->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
  if (!link)
    return VK_ERROR_INITIALIZATION_FAILED;
  // Both pointers are read before the link moves on. Advancing pLayerInfo is required by the layer
  // protocol: the next layer looks in the same structure and must find its own entry there, not
  // this one's.
  PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  PFN_vkGetDeviceProcAddr gdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  auto create = (PFN_vkCreateDevice)gipa(inst.instance, "vkCreateDevice");
  VkResult r = create(pd, ci, a, out);
  if (r != VK_SUCCESS)
    return r;
  // Read again here, so variables changed between instance and device creation take effect. This
  // also changes the answers of the instance level queries from now on.
  read_config();
  // Filled aside and assigned once at the end. Functions the device does not offer, such as the
  // swapchain ones without their extension, come back null.
  DeviceTable t;
  t.device = *out;
  t.gdpa = gdpa;
#define SHIM_DEV(field, name) t.field = (decltype(t.field))gdpa(*out, name)
  SHIM_DEV(destroyDevice, "vkDestroyDevice");
  SHIM_DEV(allocateMemory, "vkAllocateMemory");
  SHIM_DEV(bindBufferMemory, "vkBindBufferMemory");
  SHIM_DEV(bindImageMemory, "vkBindImageMemory");
  SHIM_DEV(bufferReqs, "vkGetBufferMemoryRequirements");
  SHIM_DEV(imageReqs, "vkGetImageMemoryRequirements");
  SHIM_DEV(bufferReqs2, "vkGetBufferMemoryRequirements2");
  SHIM_DEV(imageReqs2, "vkGetImageMemoryRequirements2");
  SHIM_DEV(bufferReqs2KHR, "vkGetBufferMemoryRequirements2KHR");
  SHIM_DEV(imageReqs2KHR, "vkGetImageMemoryRequirements2KHR");
  SHIM_DEV(queueSubmit, "vkQueueSubmit");
  SHIM_DEV(createSwapchain, "vkCreateSwapchainKHR");
  SHIM_DEV(acquireNextImage, "vkAcquireNextImageKHR");
  SHIM_DEV(queuePresent, "vkQueuePresentKHR");
#undef SHIM_DEV
  dev = t;
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL shim_DestroyInstance(VkInstance i, const VkAllocationCallbacks *a)
{
  // Saved before the table is cleared, as in shim_DestroyDevice.
  PFN_vkDestroyInstance destroy = inst.destroyInstance;
  inst = InstanceTable();
  destroy(i, a);
}

VKAPI_ATTR VkResult VKAPI_CALL shim_CreateInstance(const VkInstanceCreateInfo *ci, const VkAllocationCallbacks *a, VkInstance *out)
{
  auto *link = find_in_chain<VkLayerInstanceCreateInfo>(ci->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
  while (link && link->function != VK_LAYER_LINK_INFO)
    link = find_in_chain<VkLayerInstanceCreateInfo>(link->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
  if (!link)
    return VK_ERROR_INITIALIZATION_FAILED;
  PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  // vkCreateInstance is a global command, so it is looked up with a null instance; the others need
  // the new instance and are looked up after it exists.
  auto create = (PFN_vkCreateInstance)gipa(VK_NULL_HANDLE, "vkCreateInstance");
  VkResult r = create(ci, a, out);
  if (r != VK_SUCCESS)
    return r;
  read_config();
  InstanceTable t;
  t.instance = *out;
  t.gipa = gipa;
#define SHIM_INST(field, name) t.field = (decltype(t.field))gipa(*out, name)
  SHIM_INST(destroyInstance, "vkDestroyInstance");
  SHIM_INST(memoryProperties, "vkGetPhysicalDeviceMemoryProperties");
  SHIM_INST(memoryProperties2, "vkGetPhysicalDeviceMemoryProperties2");
  SHIM_INST(formatProperties, "vkGetPhysicalDeviceFormatProperties");
  SHIM_INST(formatProperties2, "vkGetPhysicalDeviceFormatProperties2");
  SHIM_INST(imageFormatProperties, "vkGetPhysicalDeviceImageFormatProperties");
  SHIM_INST(imageFormatProperties2, "vkGetPhysicalDeviceImageFormatProperties2");
  SHIM_INST(memoryProperties2KHR, "vkGetPhysicalDeviceMemoryProperties2KHR");
  SHIM_INST(formatProperties2KHR, "vkGetPhysicalDeviceFormatProperties2KHR");
  SHIM_INST(imageFormatProperties2KHR, "vkGetPhysicalDeviceImageFormatProperties2KHR");
  SHIM_INST(presentModes, "vkGetPhysicalDeviceSurfacePresentModesKHR");
  SHIM_INST(surfaceFormats, "vkGetPhysicalDeviceSurfaceFormatsKHR");
  SHIM_INST(surfaceCapabilities, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
#undef SHIM_INST
  inst = t;
  return VK_SUCCESS;
}

PFN_vkVoidFunction device_function(const char *name)
{
  struct Entry
  {
    const char *name;
    PFN_vkVoidFunction fn;
  };
  // The casts erase the signatures, so the compiler cannot notice a wrapper listed under the wrong
  // name. A new device wrapper takes effect only once it is listed here.
  static const Entry entries[] = {
    {"vkDestroyDevice", (PFN_vkVoidFunction)shim_DestroyDevice},
    {"vkAllocateMemory", (PFN_vkVoidFunction)shim_AllocateMemory},
    {"vkBindBufferMemory", (PFN_vkVoidFunction)shim_BindBufferMemory},
    {"vkBindImageMemory", (PFN_vkVoidFunction)shim_BindImageMemory},
    {"vkQueueSubmit", (PFN_vkVoidFunction)shim_QueueSubmit},
    {"vkCreateSwapchainKHR", (PFN_vkVoidFunction)shim_CreateSwapchainKHR},
    {"vkAcquireNextImageKHR", (PFN_vkVoidFunction)shim_AcquireNextImageKHR},
    {"vkQueuePresentKHR", (PFN_vkVoidFunction)shim_QueuePresentKHR},
    {"vkGetBufferMemoryRequirements", (PFN_vkVoidFunction)shim_GetBufferMemoryRequirements},
    {"vkGetImageMemoryRequirements", (PFN_vkVoidFunction)shim_GetImageMemoryRequirements},
    {"vkGetBufferMemoryRequirements2", (PFN_vkVoidFunction)shim_GetBufferMemoryRequirements2<false>},
    {"vkGetBufferMemoryRequirements2KHR", (PFN_vkVoidFunction)shim_GetBufferMemoryRequirements2<true>},
    {"vkGetImageMemoryRequirements2", (PFN_vkVoidFunction)shim_GetImageMemoryRequirements2<false>},
    {"vkGetImageMemoryRequirements2KHR", (PFN_vkVoidFunction)shim_GetImageMemoryRequirements2<true>},
  };
  for (const Entry &e : entries)
    if (strcmp(e.name, name) == 0)
      return e.fn;
  return nullptr;
}

PFN_vkVoidFunction instance_function(const char *name)
{
  struct Entry
  {
    const char *name;
    PFN_vkVoidFunction fn;
  };
  static const Entry entries[] = {
    {"vkCreateInstance", (PFN_vkVoidFunction)shim_CreateInstance},
    {"vkDestroyInstance", (PFN_vkVoidFunction)shim_DestroyInstance},
    {"vkCreateDevice", (PFN_vkVoidFunction)shim_CreateDevice},
    {"vkGetPhysicalDeviceMemoryProperties", (PFN_vkVoidFunction)shim_GetPhysicalDeviceMemoryProperties},
    {"vkGetPhysicalDeviceSurfacePresentModesKHR", (PFN_vkVoidFunction)shim_GetPhysicalDeviceSurfacePresentModesKHR},
    {"vkGetPhysicalDeviceSurfaceFormatsKHR", (PFN_vkVoidFunction)shim_GetPhysicalDeviceSurfaceFormatsKHR},
    {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", (PFN_vkVoidFunction)shim_GetPhysicalDeviceSurfaceCapabilitiesKHR},
    {"vkGetPhysicalDeviceMemoryProperties2", (PFN_vkVoidFunction)shim_GetPhysicalDeviceMemoryProperties2<false>},
    {"vkGetPhysicalDeviceMemoryProperties2KHR", (PFN_vkVoidFunction)shim_GetPhysicalDeviceMemoryProperties2<true>},
    {"vkGetPhysicalDeviceFormatProperties", (PFN_vkVoidFunction)shim_GetPhysicalDeviceFormatProperties},
    {"vkGetPhysicalDeviceFormatProperties2", (PFN_vkVoidFunction)shim_GetPhysicalDeviceFormatProperties2<false>},
    {"vkGetPhysicalDeviceFormatProperties2KHR", (PFN_vkVoidFunction)shim_GetPhysicalDeviceFormatProperties2<true>},
    {"vkGetPhysicalDeviceImageFormatProperties", (PFN_vkVoidFunction)shim_GetPhysicalDeviceImageFormatProperties},
    {"vkGetPhysicalDeviceImageFormatProperties2", (PFN_vkVoidFunction)shim_GetPhysicalDeviceImageFormatProperties2<false>},
    {"vkGetPhysicalDeviceImageFormatProperties2KHR", (PFN_vkVoidFunction)shim_GetPhysicalDeviceImageFormatProperties2<true>},
  };
  for (const Entry &e : entries)
    if (strcmp(e.name, name) == 0)
      return e.fn;
  // vkGetInstanceProcAddr may also be asked for device functions, so those names are tried as
  // well; otherwise an application fetching them this way would bypass the wrappers.
  return device_function(name);
}
} // namespace

SHIM_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vesta_shim_GetDeviceProcAddr(VkDevice d, const char *name)
{
  if (!strcmp(name, "vkGetDeviceProcAddr"))
    return (PFN_vkVoidFunction)vesta_shim_GetDeviceProcAddr;
  if (PFN_vkVoidFunction f = device_function(name))
    return f;
  // Names without a wrapper go straight to the next layer. Before a device exists, or after it is
  // destroyed, there is nothing to ask and the answer is null.
  return dev.gdpa ? dev.gdpa(d, name) : nullptr;
}

SHIM_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vesta_shim_GetInstanceProcAddr(VkInstance i, const char *name)
{
  if (!strcmp(name, "vkGetInstanceProcAddr"))
    return (PFN_vkVoidFunction)vesta_shim_GetInstanceProcAddr;
  if (!strcmp(name, "vkGetDeviceProcAddr"))
    return (PFN_vkVoidFunction)vesta_shim_GetDeviceProcAddr;
  if (PFN_vkVoidFunction f = instance_function(name))
    return f;
  return inst.gipa ? inst.gipa(i, name) : nullptr;
}

SHIM_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vesta_shim_NegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface *v)
{
  // The loader offers its highest interface version and the layer answers with the one it will
  // use: an offer above 2 is lowered to 2, a smaller one is kept.
  if (v->loaderLayerInterfaceVersion > 2)
    v->loaderLayerInterfaceVersion = 2;
  v->pfnGetInstanceProcAddr = vesta_shim_GetInstanceProcAddr;
  v->pfnGetDeviceProcAddr = vesta_shim_GetDeviceProcAddr;
  v->pfnGetPhysicalDeviceProcAddr = nullptr;
  return VK_SUCCESS;
}

// Arms a failure: of the calls of the function from now on, the first `after` succeed, then `count`
// fail with `result` (0: every later call fails). A null function disarms.
SHIM_EXPORT void vesta_vk_shim_fail(const char *function, uint32_t after, uint32_t count, int32_t result)
{
  std::lock_guard<std::mutex> g(mtx);
  // Starting afresh also sets the call counter to 0 and drops any earlier failure, so only one
  // function can be armed at a time. After a disarm the empty name matches nothing and
  // vesta_vk_shim_calls returns 0.
  failure = Failure();
  if (!function)
    return;
  failure.function = function;
  failure.after = after;
  failure.count = count;
  failure.result = (VkResult)result;
  failure.active = true;
}

// Calls of the armed function since it was armed, failed or not.
SHIM_EXPORT uint32_t vesta_vk_shim_calls()
{
  std::lock_guard<std::mutex> g(mtx);
  return failure.seen;
}
