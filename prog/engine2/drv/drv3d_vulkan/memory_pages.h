/*
 * Describes a memory request, the record of its result, and three kinds of page that divide one
 * block of device memory. An AllocationDesc goes into a page's occupy together with a
 * ResourceMemory target, and the same kind of record comes back through free. The three page types
 * derive from DeviceMemoryPage and repeat the same member signatures without virtual functions, so
 * generic code can take any of them as a type parameter, but calls through the base cannot reach
 * them.
 */
#pragma once
// The records every allocation passes through and the pages that the sub-allocators carve up.
#include "device_memory.h"
#include "device_resource.h"
#include "vulkan_api.h"
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
class AbstractAllocator;

struct AllocationDesc
{
  Resource *obj = nullptr; // the resource that asks
  MemoryRequirementInfo reqs;
  DeviceMemoryClass memoryClass = DeviceMemoryClass::INVALID;
  uint8_t forceDedicated : 1 = 0;
  uint8_t handleReuse : 1 = 0;
  uint8_t temporary : 1 = 0;
};

struct ResourceMemory
{
  VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  void *pointer = nullptr;
  uint32_t index = 0;
  // All bits set stands for no allocator; getPageIdx and getCatIdx would both return 0xFFFF for
  // it.
  uint32_t allocatorIndex = ~0u;
  uint32_t method = 0;
  uint32_t memType = 0;
  VkDeviceSize requestedSize = 0;
  bool isValid() const { return deviceMemory != VK_NULL_HANDLE; }
};

uint32_t toAllocatorIndex(uint32_t cat, uint32_t page);
// The page sits in the low 16 bits and the category in the high 16, so 0x00020005 means page 5 of
// category 2.
inline uint32_t getPageIdx(uint32_t allocator_index) { return allocator_index & 0xFFFF; }
inline uint32_t getCatIdx(uint32_t allocator_index) { return allocator_index >> 16; }

enum class SubAllocationMethod : uint32_t
{
  ANY_RESOURCE = 0,
  BUFFERS_ONLY = 1,
};

// Grows an array's capacity to `first`, then by half.
template <class T>
void grow_by_half(std::vector<T> &v, size_t first)
{
  // Acts only on a full array. With first = 16 the capacity goes 0, 16, 24, 36. A reserve that
  // reallocates invalidates pointers and iterators into the array.
  if (v.size() == v.capacity())
    v.reserve(v.capacity() < first ? first : v.capacity() + v.capacity() / 2);
}

class DeviceMemoryPage
{
public:
  SubAllocationMethod method = SubAllocationMethod::ANY_RESOURCE;
  DeviceMemory mem;
  DeviceMemoryPool *pool = nullptr;

  bool isValid() const { return mem.memory != VK_NULL_HANDLE; }
  VkDeviceSize getSize() const { return mem.size; }
  void useOffset(ResourceMemory &target, VkDeviceSize offset) const;
  bool isAllocAllowedFor(const AllocationDesc &desc) const;

protected:
  bool allocatePage(AbstractAllocator &owner, SubAllocationMethod m, VkDeviceSize page_size);
  void releasePage();
};

class FixedOccupancyPage : public DeviceMemoryPage
{
public:
  std::vector<VkDeviceSize> freePlaces;
  VkDeviceSize totalPlaces = 0;

  bool init(AbstractAllocator &owner, SubAllocationMethod m, VkDeviceSize page_size, VkDeviceSize block_size);
  bool occupy(ResourceMemory &target, const AllocationDesc &desc, VkDeviceSize granularity);
  void free(const ResourceMemory &target);
  void shutdown();
  VkDeviceSize getUnusedMemorySize() const;
  // Relies on one freePlaces entry per free place: 64 places with 60 entries gives 4 occupied. A
  // duplicate entry would lower the count, and more entries than places would wrap it.
  VkDeviceSize getOccupiedCount() const { return totalPlaces - freePlaces.size(); }
  void printMemoryMap(uint32_t address) const;
};

class FreeListPage : public DeviceMemoryPage
{
public:
  struct Range
  {
    VkDeviceSize offset, size;
  };
  std::vector<Range> freeList;
  uint32_t refs = 0;
  VkDeviceSize freeBytes = 0; // sum of freeList, kept up to date

  // The unnamed last parameter ignores the block size and keeps the call identical to
  // FixedOccupancyPage::init.
  bool init(AbstractAllocator &owner, SubAllocationMethod m, VkDeviceSize page_size, VkDeviceSize = 0);
  bool occupy(ResourceMemory &target, const AllocationDesc &desc, VkDeviceSize granularity);
  void free(const ResourceMemory &target);
  void shutdown();
  VkDeviceSize getUnusedMemorySize() const { return freeBytes; }
  void printMemoryMap(uint32_t address) const;
};

class LinearOccupancyPage : public DeviceMemoryPage
{
public:
  uint32_t refs = 0;
  VkDeviceSize fillOffset = 0;

  bool init(AbstractAllocator &owner, SubAllocationMethod m, VkDeviceSize page_size, VkDeviceSize = 0);
  bool occupy(ResourceMemory &target, const AllocationDesc &desc, VkDeviceSize granularity);
  void free(const ResourceMemory &target);
  void shutdown();
  // Counts only the tail behind fillOffset: 1024 bytes filled to 300 leaves 724. fillOffset must
  // stay within the page size or the unsigned result wraps.
  VkDeviceSize getUnusedMemorySize() const { return getSize() - fillOffset; }
  void printMemoryMap(uint32_t address) const;
};

// A picture of one page in 256 steps for the logs.
struct PageMemMap
{
  static constexpr uint32_t totalIndexes = 256;
  static const char *const symbols[9];
  VkDeviceSize pageSize;
  VkDeviceSize step;
  uint32_t address;
  // One bit per step, so 256 steps take 32 bytes.
  uint8_t bits[totalIndexes / 8];

  PageMemMap(VkDeviceSize page_size, uint32_t address);
  void markFreeBlock(VkDeviceSize offset, VkDeviceSize size);
  // The 32 glyphs, one per byte of the bitmap.
  void text(char *out, size_t cap) const;
  void print() const;
};
} // namespace drv3d_vulkan
