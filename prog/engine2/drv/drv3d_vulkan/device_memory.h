#pragma once
// Device memory by memory class: the only place that calls vkAllocateMemory and vkFreeMemory. Keeps per-heap
// use, the physical heap sizes, per-heap soft limits, summary limits per kind of heap and the budget.
#include "vulkan_api.h"
#include "vulkan_device_core.h"
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
enum class DeviceMemoryClass : uint32_t
{
  DEVICE_RESIDENT_IMAGE = 0,
  DEVICE_RESIDENT_BUFFER = 1,
  HOST_RESIDENT_HOST_READ_WRITE_BUFFER = 2,
  HOST_RESIDENT_HOST_READ_ONLY_BUFFER = 3,
  HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER = 4,
  DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER = 5,
  DEVICE_RESIDENT_ACCELERATION_STRUCTURE = 6,
  COUNT = 7,
  INVALID = 7,
};
const char *memory_class_name(DeviceMemoryClass cls);

enum class DeviceMemoryConfiguration : uint32_t
{
  SEPARATE_HEAPS = 0,
  UNIFIED_CACHED = 1,
  UNIFIED_UNCACHED = 2,
};

using DeviceMemoryTypeMask = uint32_t;

struct DeviceMemory
{
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize size = 0;
  uint32_t memType = ~0u;
  void *pointer = nullptr;
  explicit operator bool() const { return memory != VK_NULL_HANDLE; }
};

struct DeviceMemoryTypeAllocationInfo
{
  VkDeviceSize size = 0;
  uint32_t typeIndex = 0;
  VkBuffer dedicatedBuffer = VK_NULL_HANDLE;
  VkImage dedicatedImage = VK_NULL_HANDLE;
};

struct DeviceMemoryClassAllocationInfo
{
  VkDeviceSize size = 0;
  DeviceMemoryTypeMask typeMask = ~0u;
  DeviceMemoryClass memoryClass = DeviceMemoryClass::INVALID;
  VkBuffer dedicatedBuffer = VK_NULL_HANDLE;
  VkImage dedicatedImage = VK_NULL_HANDLE;
};

// A list of memory type indices with a mask of the entries still allowed (one bit per memory type).
struct MaskedSlice
{
  const uint32_t *data = nullptr;
  uint32_t count = 0;
  DeviceMemoryTypeMask mask = 0;
};

// "%f %sBytes" of a byte count, largest unit "Gi".
struct ByteSizeText
{
  char text[48];
  const char *str() const { return text; }
};
ByteSizeText byte_size_unit(uint64_t v);

class DeviceMemoryPool
{
public:
  struct Heap
  {
    VkDeviceSize size = 0;
    uint32_t flags = 0;
    VkDeviceSize inUse = 0;
    VkDeviceSize limit = 0;
    uint32_t index = 0;
    bool hasSoftLimit = false;
    bool budgetPassReported = false;
    bool isDeviceLocal() const { return flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT; }
  };
  struct Type
  {
    Heap *heap = nullptr;
    VkMemoryPropertyFlags flags = 0;
  };
  class MemoryClassCompare
  {
  public:
    MemoryClassCompare(DeviceMemoryClass cls, DeviceMemoryConfiguration cfg, const std::vector<Type> &types);
    int order(uint32_t a, uint32_t b) const;

  private:
    VkMemoryPropertyFlags preferred, avoided;
    const std::vector<Type> &types;
  };

  explicit DeviceMemoryPool(VulkanDevice &device) : vkDev(device) {}
  DeviceMemoryPool(const DeviceMemoryPool &) = delete;
  DeviceMemoryPool &operator=(const DeviceMemoryPool &) = delete;

  void init(const VkPhysicalDeviceMemoryProperties &props);
  void applyBudget(const VkPhysicalDeviceMemoryBudgetPropertiesEXT &budget);
  void initClassType(DeviceMemoryClass cls);
  MaskedSlice selectMemoryType(VkDeviceSize size, DeviceMemoryTypeMask type_mask, DeviceMemoryClass cls) const;
  DeviceMemory allocate(const DeviceMemoryTypeAllocationInfo &info);
  DeviceMemory allocate(const DeviceMemoryClassAllocationInfo &info);
  bool checkAllocationLimits(const DeviceMemoryTypeAllocationInfo &info);
  void free(const DeviceMemory &mem);
  void logAllocationError(const DeviceMemoryTypeAllocationInfo &info, const char *reason) const;
  void printStats() const;

  const std::vector<uint32_t> &classTypes(DeviceMemoryClass cls) const { return classLists[(uint32_t)cls]; }
  DeviceMemoryConfiguration getConfiguration() const { return configuration; }

  std::vector<Heap> heaps;
  std::vector<Type> types;
  std::vector<uint32_t> classLists[(uint32_t)DeviceMemoryClass::COUNT];
  VkDeviceSize deviceLocalSummaryLimit = 0;
  VkDeviceSize hostSummaryLimit = 0;
  DeviceMemoryConfiguration configuration = DeviceMemoryConfiguration::SEPARATE_HEAPS;
  uint32_t allocationCount = 0;
  uint32_t freeCount = 0;

  // Statistics of the resource manager, printed after the pool's own; set by the resource manager.
  static inline void (*printResourceStats)() = nullptr;

private:
  VulkanDevice &vkDev;
};

// Required, preferred and avoided property flags of a class for a configuration.
VkMemoryPropertyFlags memory_class_flags(DeviceMemoryClass cls, int which, DeviceMemoryConfiguration cfg);
} // namespace drv3d_vulkan
