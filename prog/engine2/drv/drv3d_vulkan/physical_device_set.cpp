/*
 * Describes each Vulkan physical device in one record and sorts the records by how many optional
 * features they report. collect_physical_devices enumerates the handles and runs init on each one.
 * init reads the extension list first, because initExt decides from it which structures to chain
 * into its queries; if the instance lacks the properties-2 entry points, init runs the plain
 * queries instead. Vendor and score come last, derived from the properties and features that
 * either path filled in. The memory budget structure stays in the record so that
 * getCurrentAvailableMemoryKb can refresh it later.
 */
#include "physical_device_set.h"
#include "vulkan_check.h"
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <algorithm>
#include <stdio.h>
#include <string.h>

namespace drv3d_vulkan
{
// The result is a valid block even with no settings getter, no settings or no vulkan block, so
// callers can look values up without a null check and get their own defaults.
const DataBlock *vulkan_settings()
{
  const DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
  const DataBlock *vk = settings ? settings->getBlockByName(settings->getNameId("vulkan")) : nullptr;
  return vk ? vk : &DataBlock::emptyBlock;
}

// Searches the list that init fills, so it finds nothing before that list has been read.
bool PhysicalDeviceSet::hasExtension(const char *name) const
{
  for (const VkExtensionProperties &e : extensions)
    if (strcmp(e.extensionName, name) == 0)
      return true;
  return false;
}

// Links u behind t; a structure that already leads somewhere would lose its own chain.
template <class T, class U>
static void chain_structs(T &t, U &u)
{
  VES_ASSERT(u.pNext == nullptr);
  // u goes in directly behind t, so the structure linked last comes first: with t -> a, linking b
  // gives t -> b -> a.
  u.pNext = t.pNext;
  t.pNext = &u;
}

// Needs set.properties to be filled. An id not listed here keeps D3D_VENDOR_NONE and the name
// UNKNOWN.
void apply_vendor(PhysicalDeviceSet &set)
{
  const char *name = "UNKNOWN";
  set.vendor = D3D_VENDOR_NONE;
  switch (set.properties.vendorID)
  {
    case 0x10DE:
      set.vendor = D3D_VENDOR_NVIDIA;
      name = "NVIDIA";
      break;
    case 0x1002:
    case 0x1022:
      set.vendor = D3D_VENDOR_ATI;
      name = "AMD";
      // Set for this vendor alone; the others keep the record's default of 32.
      set.WarpSize = 64;
      break;
    case 0x8086:
    case 0x8087:
    case 0x163C:
      set.vendor = D3D_VENDOR_INTEL;
      name = "INTEL";
      break;
    case 0x5143:
      set.vendor = D3D_VENDOR_QCOMM;
      name = "QUALCOMM";
      break;
    case 0x1010:
      set.vendor = D3D_VENDOR_IMGTEC;
      name = "IMGTEC";
      break;
    case 0x13B5:
      set.vendor = D3D_VENDOR_ARM;
      name = "ARM";
      break;
    default: break;
  }
  snprintf(set.vendorName, sizeof(set.vendorName), "%s", name);
}

// One point for each listed feature the device supports, so the result runs from 0 to 11; geometry
// shaders, BC textures and anisotropy alone give 3.
uint32_t feature_score(const VkPhysicalDeviceFeatures &f)
{
  if (!f.independentBlend)
    return 0; // rejected by the feature check anyway
  const VkBool32 counted[] = {f.geometryShader, f.textureCompressionBC, f.textureCompressionASTC_LDR, f.fragmentStoresAndAtomics,
    f.fillModeNonSolid, f.depthBounds, f.samplerAnisotropy, f.depthClamp, f.imageCubeArray, f.multiDrawIndirect,
    f.drawIndirectFirstInstance};
  uint32_t score = 0;
  for (VkBool32 b : counted)
    score += b == VK_TRUE;
  return score;
}

// Takes the largest figure among the device-local heaps, not their sum, and returns 0 when no heap
// qualifies. A null vulkan_blk means no soft limits are configured.
uint32_t device_local_memory_kb(const VkPhysicalDeviceMemoryProperties &mem, const VkPhysicalDeviceMemoryBudgetPropertiesEXT *budget,
  const DataBlock *vulkan_blk)
{
  const DataBlock &vk = vulkan_blk ? *vulkan_blk : DataBlock::emptyBlock;
  uint64_t best = 0;
  for (uint32_t i = 0; i < mem.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i)
  {
    if (!(mem.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT))
      continue;
    uint64_t value = 0;
    if (budget)
    {
      char name[16];
      snprintf(name, sizeof(name), "heap%u", i);
      const DataBlock *heapBlk = vk.getBlockByName(vk.getNameId(name));
      int64_t softLimitMb = heapBlk ? heapBlk->getInt64("softLimitMb", -1) : -1;
      // Without a configured value the limit is 80 percent of the heap's budget. A budget of 1000
      // MB with 300 MB in use leaves 800 - 300 = 500 MB, or 512000 KB; a softLimitMb of 600 would
      // leave 300 MB instead.
      uint64_t limit = softLimitMb == -1 ? budget->heapBudget[i] * 80 / 100 : uint64_t(softLimitMb) * 1048576ull;
      uint64_t usage = budget->heapUsage[i];
      // The subtraction below is unsigned: a heap already over its limit has to be skipped, or it
      // would wrap to a huge value and win the maximum.
      if (usage > limit)
        continue;
      value = (limit - usage) / 1024;
    }
    else
      value = mem.memoryHeaps[i].size / 1024;
    best = std::max(best, value);
  }
  return (uint32_t)best;
}

bool PhysicalDeviceSet::initExt(VulkanInstance &vk)
{
  if (!vk.hasExtension<GetPhysicalDeviceProperties2KHR>())
    return false;
  hasProperties2 = true;

  const bool hasConditionalRendering = hasExtension(VK_EXT_CONDITIONAL_RENDERING_EXTENSION_NAME);
  const bool hasImageless = hasExtension(VK_KHR_IMAGELESS_FRAMEBUFFER_EXTENSION_NAME);
  VkPhysicalDeviceFeatures2 features2 = vk_struct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  // With both extensions present the chain runs features2, conditional rendering, imageless
  // framebuffer.
  if (hasImageless)
    chain_structs(features2, imagelessFramebufferFeatures);
  if (hasConditionalRendering)
    chain_structs(features2, conditionalRenderingFeatures);
  vk.vkGetPhysicalDeviceFeatures2KHR(device, &features2);
  features = features2.features;
  if (hasConditionalRendering)
  {
    conditionalRendering = conditionalRenderingFeatures.conditionalRendering != 0;
    // The chained structures are members of a record that the ranking later moves around, so a
    // kept pNext would still lead to the neighbour's old place.
    conditionalRenderingFeatures.pNext = nullptr;
  }
  if (hasImageless)
  {
    // Not used by the driver, whatever the device reports.
    imagelessFramebuffer = false;
    imagelessFramebufferFeatures.pNext = nullptr;
  }

  VkPhysicalDeviceProperties2 properties2 = vk_struct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
  VkPhysicalDeviceRayTracingPropertiesNV rayTracing = vk_struct<VkPhysicalDeviceRayTracingPropertiesNV>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PROPERTIES_NV);
  const bool hasRayTracing = hasExtension(VK_NV_RAY_TRACING_EXTENSION_NAME);
  if (hasRayTracing)
    chain_structs(properties2, rayTracing);
  vk.vkGetPhysicalDeviceProperties2KHR(device, &properties2);
  properties = properties2.properties;
  if (hasRayTracing)
  {
    shaderHeaderSize = rayTracing.shaderGroupHandleSize;
    maxRecursionDepth = rayTracing.maxRecursionDepth;
    // The queried structure has no field for this size, so it is set as a constant.
    topAccelerationInstanceElementSize = 64;
  }

  uint32_t count = 0;
  vk.vkGetPhysicalDeviceQueueFamilyProperties2KHR(device, &count, nullptr);
  // Vulkan expects sType in each element before it fills the array, so the vector is built from a
  // prepared one.
  std::vector<VkQueueFamilyProperties2> families(count, vk_struct<VkQueueFamilyProperties2>(VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2));
  vk.vkGetPhysicalDeviceQueueFamilyProperties2KHR(device, &count, families.data());
  // The second call may return fewer families than the first announced. Order is kept, so an index
  // here is still the queue family index.
  for (uint32_t i = 0; i < count && i < families.size(); ++i)
    queueFamilyProperties.push_back(families[i].queueFamilyProperties);

  VkPhysicalDeviceMemoryProperties2 memory2 = vk_struct<VkPhysicalDeviceMemoryProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2);
  if (hasExtension(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME))
  {
    chain_structs(memory2, memoryBudgetProperties);
    memoryBudget = true;
  }
  vk.vkGetPhysicalDeviceMemoryProperties2KHR(device, &memory2);
  memoryProperties = memory2.memoryProperties;
  if (memoryBudget)
    memoryBudgetProperties.pNext = nullptr;

  for (uint32_t f = 0; f < CORE_FORMAT_COUNT; ++f)
  {
    // f serves as both the VkFormat value and the array index, so a core format can index
    // formatProperties directly.
    VkFormatProperties2 fp = vk_struct<VkFormatProperties2>(VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2);
    vk.vkGetPhysicalDeviceFormatProperties2KHR(device, (VkFormat)f, &fp);
    formatProperties[f] = fp.formatProperties;
  }

  deviceLocalMemoryKb = device_local_memory_kb(memoryProperties, memoryBudget ? &memoryBudgetProperties : nullptr, vulkan_settings());
  return true;
}

void PhysicalDeviceSet::init(VulkanInstance &vk, VkPhysicalDevice pd)
{
  device = pd;
  VkResult r;
  // The list can change between the two calls. VK_INCOMPLETE means it outgrew the array, so both
  // calls are repeated; the last resize drops entries that were not written.
  do
  {
    uint32_t count = 0;
    vk.vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
    extensions.resize(count);
    r = vk.vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data());
    extensions.resize(std::min<intptr_t>(count, extensions.size()));
  } while (r == VK_INCOMPLETE);

  if (!initExt(vk))
  {
    vk.vkGetPhysicalDeviceFeatures(device, &features);
    vk.vkGetPhysicalDeviceProperties(device, &properties);
    uint32_t count = 0;
    vk.vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    queueFamilyProperties.resize(count);
    vk.vkGetPhysicalDeviceQueueFamilyProperties(device, &count, queueFamilyProperties.data());
    queueFamilyProperties.resize(std::min<intptr_t>(count, queueFamilyProperties.size()));
    vk.vkGetPhysicalDeviceMemoryProperties(device, &memoryProperties);
    for (uint32_t f = 0; f < CORE_FORMAT_COUNT; ++f)
      vk.vkGetPhysicalDeviceFormatProperties(device, (VkFormat)f, &formatProperties[f]);
  }
  apply_vendor(*this);
  score = feature_score(features);
}

uint32_t PhysicalDeviceSet::getCurrentAvailableMemoryKb(VulkanInstance &vk)
{
  if (!memoryBudget)
    return 0;
  VkPhysicalDeviceMemoryProperties2 memory2 = vk_struct<VkPhysicalDeviceMemoryProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2);
  // chain_structs asserts a null pNext, and the link is cut again after the query because it
  // belongs to a chain headed by a local.
  memoryBudgetProperties.pNext = nullptr;
  chain_structs(memory2, memoryBudgetProperties);
  vk.vkGetPhysicalDeviceMemoryProperties2KHR(device, &memory2);
  memoryBudgetProperties.pNext = nullptr;
  // Heap flags come from the memoryProperties read during init; budget and usage are the refreshed
  // part.
  return device_local_memory_kb(memoryProperties, &memoryBudgetProperties, vulkan_settings());
}

std::vector<PhysicalDeviceSet> collect_physical_devices(VulkanInstance &vk)
{
  std::vector<PhysicalDeviceSet> sets;
  uint32_t count = 0;
  // If either call fails the result is an empty vector, not a list of half-described devices.
  if (VULKAN_FAIL(vk.vkEnumeratePhysicalDevices(vk.instance, &count, nullptr)))
    return sets;
  std::vector<VkPhysicalDevice> handles(count);
  if (VULKAN_FAIL(vk.vkEnumeratePhysicalDevices(vk.instance, &count, handles.data())))
    return sets;
  handles.resize(std::min<size_t>(count, handles.size()));
  sets.resize(handles.size());
  for (size_t i = 0; i < handles.size(); ++i)
    sets[i].init(vk, handles[i]);
  return sets;
}

void rank_physical_devices(std::vector<PhysicalDeviceSet> &sets)
{
  // Scores 5, 9, 5 become 9, 5, 5 with the first 5 still in front, so enumeration order settles
  // ties.
  std::stable_sort(sets.begin(), sets.end(), [](const PhysicalDeviceSet &a, const PhysicalDeviceSet &b) { return a.score > b.score; });
}
} // namespace drv3d_vulkan
