/*
 * Picks Vulkan memory types for classes of use, allocates device memory from them and keeps count
 * of what each heap holds. init reads heaps and types, settles one of three configurations and
 * sorts the fitting types of each class, so it has to run before the budget, allocation and free
 * calls. A request by class walks that sorted list and hands each candidate to the request by
 * type, which checks the limits, allocates, maps host visible memory and books the size. Nothing
 * here takes a lock; DeviceContext::present reads allocationCount under the device's resourceLock.
 */
#include "device_memory.h"
#include "physical_device_set.h"
#include "vulkan_check.h"
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <algorithm>
#include <stdio.h>

namespace drv3d_vulkan
{
namespace
{
constexpr uint32_t DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                   HCO = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, HCA = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// Class-major: required[0..2], preferred[0..2], avoided[0..2] for the three configurations.
constexpr uint32_t memory_type_flag_table[7][9] = {
  {DL, DL, DL, 0, 0, 0, HV, HV, HV},
  {DL, DL | HV | HCO | HCA, DL, 0, 0, 0, HV, 0, HV},
  {HV | HCA, HV | HCA, HV | HCA, HCO, HCO, HCO, DL, 0, 0},
  {HV | HCA, HV | HCA, HV | HCA, HCO, HCO, HCO, DL, 0, 0},
  {HV, HV, HV, HCO, HCO, HCO, DL, 0, 0},
  {HV, HV, HV, DL | HCO, DL | HCO, DL | HCO, 0, 0, 0},
  {DL, DL, DL, 0, 0, 0, HV, HV, HV},
};

// Indexed by the power of 1024 that byte_size_unit divides by.
const char *const suffix[] = {"", "Ki", "Mi", "Gi"};
} // namespace

const char *memory_class_name(DeviceMemoryClass cls)
{
  switch (cls)
  {
    case DeviceMemoryClass::DEVICE_RESIDENT_IMAGE: return "device resident image";
    case DeviceMemoryClass::DEVICE_RESIDENT_BUFFER: return "device resident buffer";
    case DeviceMemoryClass::HOST_RESIDENT_HOST_READ_WRITE_BUFFER: return "host resident host read write buffer";
    case DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER: return "host resident host read only buffer";
    case DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER: return "host resident host write only buffer";
    case DeviceMemoryClass::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER: return "device resident host write only buffer";
    case DeviceMemoryClass::DEVICE_RESIDENT_ACCELERATION_STRUCTURE: return "device resident acceleration structure";
    default: return "";
  }
}

// Here which selects the column group: 0 required, 1 preferred, 2 avoided. With which 2 and a
// configuration of value 1 the column is 2 * 3 + 1 = 7, the middle one of the avoided group.
VkMemoryPropertyFlags memory_class_flags(DeviceMemoryClass cls, int which, DeviceMemoryConfiguration cfg)
{
  return memory_type_flag_table[(uint32_t)cls][which * 3 + (uint32_t)cfg];
}

// Picks the largest unit that leaves at least 1 before the point. For 1536, the shift by 10 gives
// 1 and the shift by 20 gives 0, so u is 1 and the text is "1.500000 KiBytes". Zero stays in plain
// bytes.
ByteSizeText byte_size_unit(uint64_t v)
{
  uint32_t u = 0;
  // Values of 2^40 and more stay in the largest unit.
  while (u + 1 < sizeof(suffix) / sizeof(suffix[0]) && (v >> (10 * (u + 1))) != 0)
    ++u;
  ByteSizeText t;
  snprintf(t.text, sizeof(t.text), "%f %sBytes", (double)v / (double)(1ull << (10 * u)), suffix[u]);
  return t;
}

DeviceMemoryPool::MemoryClassCompare::MemoryClassCompare(DeviceMemoryClass cls, DeviceMemoryConfiguration cfg,
  const std::vector<Type> &types) :
  preferred(memory_class_flags(cls, 1, cfg)), avoided(memory_class_flags(cls, 2, cfg)), types(types)
{}

// A negative result puts type a before type b.
int DeviceMemoryPool::MemoryClassCompare::order(uint32_t a, uint32_t b) const
{
  // Avoided bits weigh more than preferred ones: a type with one avoided bit loses to a type with
  // none, even if only the first has all the preferred bits.
  int avoidA = __builtin_popcount(types[a].flags & avoided), avoidB = __builtin_popcount(types[b].flags & avoided);
  if (avoidA != avoidB)
    return avoidA - avoidB;
  // Preferred bits count only as a complete set. A class that prefers nothing makes both sides
  // full, which is a tie.
  bool fullA = (types[a].flags & preferred) == preferred, fullB = (types[b].flags & preferred) == preferred;
  if (fullA && !fullB)
    return -1;
  if (fullB && !fullA)
    return 1;
  return 0;
}

void DeviceMemoryPool::init(const VkPhysicalDeviceMemoryProperties &props)
{
  const DataBlock &vk = *vulkan_settings();
  // The heaps get their final number before the types are filled in, because each Type keeps a
  // pointer into this vector; resizing it later would leave those pointers dangling.
  heaps.assign(props.memoryHeapCount, Heap());
  deviceLocalSummaryLimit = hostSummaryLimit = 0;
  for (uint32_t i = 0; i < props.memoryHeapCount; ++i)
  {
    Heap &h = heaps[i];
    h.size = props.memoryHeaps[i].size;
    h.flags = props.memoryHeaps[i].flags;
    h.index = i;
    char name[16];
    snprintf(name, sizeof(name), "heap%u", i);
    const DataBlock *heapBlk = vk.getBlockByName(vk.getNameId(name));
    // A missing block or value gives -1, meaning no soft limit. A configured 0 is a real limit and
    // refuses every allocation of nonzero size on that heap.
    int64_t softLimitMb = heapBlk ? heapBlk->getInt64("softLimitMb", -1) : -1;
    h.hasSoftLimit = softLimitMb >= 0;
    h.limit = h.hasSoftLimit ? VkDeviceSize(softLimitMb) << 20 : h.size;
    VkDeviceSize &summary = h.isDeviceLocal() ? deviceLocalSummaryLimit : hostSummaryLimit;
    // The summary starts as the largest single limit among heaps of the same kind, not their sum:
    // limits of 8 GiB and 256 MiB give 8 GiB.
    summary = std::max(summary, h.limit);
  }
  types.assign(props.memoryTypeCount, Type());
  for (uint32_t i = 0; i < props.memoryTypeCount; ++i)
  {
    uint32_t heap = props.memoryTypes[i].heapIndex;
    // A type with a heap index out of range keeps a null heap, and initClassType leaves it out of
    // the lists.
    types[i].heap = heap < heaps.size() ? &heaps[heap] : nullptr;
    types[i].flags = props.memoryTypes[i].propertyFlags;
  }
  // One heap alone counts as unified memory. It is the cached variant if some type has all four
  // low property bits (0xF): device local, host visible, coherent and cached.
  if (props.memoryHeapCount >= 2)
    configuration = DeviceMemoryConfiguration::SEPARATE_HEAPS;
  else
  {
    configuration = DeviceMemoryConfiguration::UNIFIED_UNCACHED;
    for (const Type &t : types)
      if ((t.flags & 0xF) == 0xF)
      {
        configuration = DeviceMemoryConfiguration::UNIFIED_CACHED;
        break;
      }
  }
  // The class lists come last, since they depend on both the types and the configuration.
  for (uint32_t c = 0; c < (uint32_t)DeviceMemoryClass::COUNT; ++c)
    initClassType((DeviceMemoryClass)c);
}

void DeviceMemoryPool::initClassType(DeviceMemoryClass cls)
{
  if (cls == DeviceMemoryClass::INVALID)
  {
    vesta_fatal_typed(__FILE__, __LINE__, true, "passed DeviceMemoryClass::INVALID");
    return;
  }
  // Every required bit has to be present; preferred and avoided bits only change the order of the
  // types that pass.
  const VkMemoryPropertyFlags required = memory_class_flags(cls, 0, configuration);
  std::vector<uint32_t> &list = classLists[(uint32_t)cls];
  list.clear();
  for (uint32_t i = 0; i < types.size(); ++i)
    if ((types[i].flags & required) == required && types[i].heap)
      list.push_back(i);
  MemoryClassCompare cmp(cls, configuration, types);
  // The stable sort keeps types that compare equal in the order of their index.
  std::stable_sort(list.begin(), list.end(), [&](uint32_t a, uint32_t b) { return cmp.order(a, b) < 0; });
  debug("Vulkan: Memory class '%s' uses memory type...", memory_class_name(cls));
  for (uint32_t t : list)
    debug("...%u...", t);
}

void DeviceMemoryPool::applyBudget(const VkPhysicalDeviceMemoryBudgetPropertiesEXT &budget)
{
  VES_ASSERT_RETURN(heaps.size());
  VkDeviceSize deviceSum = 0, hostSum = 0;
  for (Heap &h : heaps)
  {
    // A soft limit from the settings wins over the reported budget.
    if (!h.hasSoftLimit && h.index < VK_MAX_MEMORY_HEAPS)
      h.limit = budget.heapBudget[h.index];
    (h.isDeviceLocal() ? deviceSum : hostSum) += h.limit;
  }
  // The budget can only lower a summary limit. With a summary of 8 GiB, budgets adding up to 7 GiB
  // bring it to 7 GiB, while a sum of 9 GiB leaves it alone.
  deviceLocalSummaryLimit = std::min(deviceLocalSummaryLimit, deviceSum);
  hostSummaryLimit = std::min(hostSummaryLimit, hostSum);
}

// The slice points into classLists and still holds the whole sorted list; the mask tells which
// entries may be used, so callers have to test it.
MaskedSlice DeviceMemoryPool::selectMemoryType(VkDeviceSize size, DeviceMemoryTypeMask type_mask, DeviceMemoryClass cls) const
{
  const std::vector<uint32_t> &list = classLists[(uint32_t)cls];
  MaskedSlice s{list.data(), (uint32_t)list.size(), 0};
  // The mask has 32 bits, one for each type index. A heap of 256 MiB with 200 MiB in use has 56
  // MiB left, so a request for 64 MiB leaves its bit clear. The std::min keeps the unsigned
  // subtraction from wrapping.
  for (uint32_t i = 0; i < types.size() && i < 32; ++i)
    if ((type_mask >> i) & 1)
      if (const Heap *h = types[i].heap; h && h->size - std::min(h->size, h->inUse) >= size)
        s.mask |= 1u << i;
  return s;
}

// Only checks: inUse is raised by allocate once Vulkan has delivered the memory.
bool DeviceMemoryPool::checkAllocationLimits(const DeviceMemoryTypeAllocationInfo &info)
{
  if (info.typeIndex >= types.size() || !types[info.typeIndex].heap)
  {
    logAllocationError(info, "heap size limit");
    return false;
  }
  Heap &h = *types[info.typeIndex].heap;
  if (h.inUse + info.size > h.size)
  {
    logAllocationError(info, "heap size limit");
    return false;
  }
  if (h.hasSoftLimit)
  {
    if (h.inUse + info.size > h.limit)
    {
      logAllocationError(info, "soft limit");
      return false;
    }
    // Counts the new request plus the use of all heaps of the same kind, so a heap below its own
    // limit can still be refused for what the others hold.
    VkDeviceSize sum = info.size;
    for (const Heap &o : heaps)
      if (o.isDeviceLocal() == h.isDeviceLocal())
        sum += o.inUse;
    if (sum > (h.isDeviceLocal() ? deviceLocalSummaryLimit : hostSummaryLimit))
    {
      logAllocationError(info, "summary soft limit");
      return false;
    }
  }
  else if (h.inUse + info.size > h.limit && !h.budgetPassReported)
  {
    // The budget of a heap without a soft limit is not enforced; say once that it was passed.
    h.budgetPassReported = true;
    debug("vulkan: heap %u goes past its budget (%s of %s) without a soft limit to stop it", h.index,
      byte_size_unit(h.inUse + info.size).str(), byte_size_unit(h.limit).str());
  }
  return true;
}

// Returns an empty DeviceMemory when a limit or Vulkan refuses, which lets the request by class go
// on to its next type.
DeviceMemory DeviceMemoryPool::allocate(const DeviceMemoryTypeAllocationInfo &info)
{
  DeviceMemory result;
  if (!checkAllocationLimits(info))
    return result;
  VkMemoryAllocateInfo allocInfo = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  allocInfo.allocationSize = info.size;
  allocInfo.memoryTypeIndex = info.typeIndex;
  // Both structs are declared outside the block below because the pNext chain points at them until
  // vkAllocateMemory returns.
  VkMemoryDedicatedAllocateInfo khr = vk_struct<VkMemoryDedicatedAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO);
  VkDedicatedAllocationMemoryAllocateInfoNV nv =
    vk_struct<VkDedicatedAllocationMemoryAllocateInfoNV>(VK_STRUCTURE_TYPE_DEDICATED_ALLOCATION_MEMORY_ALLOCATE_INFO_NV);
  if (info.dedicatedImage || info.dedicatedBuffer)
  {
    // The tail marks where the next struct is linked, so either extension works alone and both
    // together form a chain.
    const void **tail = &allocInfo.pNext;
    if (vkDev.hasExtension<DedicatedAllocationKHR>())
    {
      khr.image = info.dedicatedImage;
      khr.buffer = info.dedicatedBuffer;
      *tail = &khr;
      tail = &khr.pNext;
    }
    if (vkDev.hasExtension<DedicatedAllocationNV>())
    {
      nv.image = info.dedicatedImage;
      nv.buffer = info.dedicatedBuffer;
      *tail = &nv;
    }
  }
  VkResult errorCode = vulkan_check_result(vkDev.vkAllocateMemory(vkDev.device, &allocInfo, nullptr, &result.memory),
    "vkDev.vkAllocateMemory(vkDev.get(), &allocInfo, nullptr, ptr(result.memory))", __FILE__, __LINE__);
  if (VULKAN_CHECK_RESULT(errorCode) < 0)
  {
    logAllocationError(info, "vulkan error");
    return DeviceMemory();
  }
  result.size = info.size;
  result.memType = info.typeIndex;
  // Host visible memory is mapped whole, once, and stays mapped for its lifetime; free needs no
  // unmap because vkFreeMemory does that implicitly.
  if (types[info.typeIndex].flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
  {
    VkResult mapped = vulkan_check_result(vkDev.vkMapMemory(vkDev.device, result.memory, 0, VK_WHOLE_SIZE, 0, &result.pointer),
      "vkDev.vkMapMemory(vkDev.get(), result.memory, 0, (~0ULL), 0, (void **)&result.pointer)", __FILE__, __LINE__);
    if (mapped < 0)
    {
      debugCommandStream();
      vesta_fatal_typed(__FILE__, __LINE__, true,
        "vkDev.vkMapMemory(vkDev.get(), result.memory, 0, VK_WHOLE_SIZE, 0, (void **)&result.pointer) failed");
    }
  }
  types[info.typeIndex].heap->inUse += info.size;
  // Counts allocations ever made and is not lowered by free, so present sees a new maximum after
  // any new allocation.
  ++allocationCount;
  return result;
}

DeviceMemory DeviceMemoryPool::allocate(const DeviceMemoryClassAllocationInfo &info)
{
  MaskedSlice s = selectMemoryType(info.size, info.typeMask, info.memoryClass);
  for (uint32_t i = 0; i < s.count; ++i)
  {
    // The mask goes by type index, not by list position: with the list {7, 2} and only bit 2 set,
    // the first entry is skipped and the second is tried.
    if (!((s.mask >> s.data[i]) & 1))
      continue;
    DeviceMemory m = allocate(DeviceMemoryTypeAllocationInfo{info.size, s.data[i], info.dedicatedBuffer, info.dedicatedImage});
    if (m)
      return m;
  }
  return DeviceMemory();
}

void DeviceMemoryPool::free(const DeviceMemory &mem)
{
  // Empty memory is ignored, so callers may pass the result of a failed allocation.
  if (!mem || mem.memType >= types.size())
    return;
  Heap &h = *types[mem.memType].heap;
  h.inUse -= std::min(h.inUse, mem.size);
  vkDev.vkFreeMemory(vkDev.device, mem.memory, nullptr);
  ++freeCount;
}

void DeviceMemoryPool::logAllocationError(const DeviceMemoryTypeAllocationInfo &info, const char *reason) const
{
  const Heap *h = info.typeIndex < types.size() ? types[info.typeIndex].heap : nullptr;
  // The failed attempt is logged under the number it would have had. Sizes are cut down to whole
  // megabytes, so 1.5 MiB shows as 1.
  debug("vulkan: allocation %u failed due to [%s], asked %s of memory type %u from device heap %u (%u of %u(%u max) Mb used)",
    allocationCount + 1, reason, byte_size_unit(info.size).str(), info.typeIndex, h ? h->index : ~0u,
    h ? (uint32_t)(h->inUse >> 20) : 0u, h ? (uint32_t)(h->limit >> 20) : 0u, h ? (uint32_t)(h->size >> 20) : 0u);
}

void DeviceMemoryPool::printStats() const
{
  debug("Vulkan memory stats:");
  VkDeviceSize total = 0;
  for (const Heap &h : heaps)
  {
    // An empty limit prints 0 % instead of dividing by zero.
    double percent = h.limit ? (double)h.inUse / (double)h.limit * 100.0 : 0.0;
    debug("Heap %u (%s): %s of %s in use (%f%%, %s max)", h.index, h.isDeviceLocal() ? "device local" : "host local",
      byte_size_unit(h.inUse).str(), byte_size_unit(h.limit).str(), percent, byte_size_unit(h.size).str());
    total += h.inUse;
  }
  const uint32_t live = allocationCount - freeCount;
  debug("%u allocations and %u frees leaves %u allocations in use", allocationCount, freeCount, live);
  // With no live allocations the average is given as 0, which avoids a division by zero.
  debug("%s in use, %s avrg allocation size", byte_size_unit(total).str(), byte_size_unit(live ? total / live : 0).str());
  if (printResourceStats)
    printResourceStats();
}
} // namespace drv3d_vulkan
