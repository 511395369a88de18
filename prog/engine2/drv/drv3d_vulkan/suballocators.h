/*
 * Puts several memory allocation strategies behind one interface, chosen by method number. After
 * construction come initBase, then init, and only then alloc. A false from alloc means that this
 * allocator did not serve the request. On true, the target carries an index that has a meaning
 * only for the allocator that wrote it, so free has to go back to the same one.
 */
#pragma once
// The allocators of one memory type: dedicated allocations and three kinds of sub-allocation out of pages.
#include "device_memory.h"
#include "memory_pages.h"
#include <stdint.h>
#include <vector>

class DataBlock;

namespace drv3d_vulkan
{
// The families are told apart by range comparisons, so the values of one family must stay together
// and in this order.
enum AllocationMethodName : uint32_t
{
  DEDICATED = 0,
  POW2_MIXED = 1,
  POW2_BUFFER = 2,
  POW2_IMAGE = 3,
  POW2_ACCELERATION_STRUCTURE = 4,
  FREE_LIST_MIXED = 5,
  FREE_LIST_BUFFER = 6,
  FREE_LIST_IMAGE = 7,
  FREE_LIST_ACCELERATION_STRUCTURE = 8,
  RING_MIXED = 9,
  RING_BUFFER = 10,
  RING_IMAGE = 11,
  ALLOCATION_METHOD_COUNT = 12,
};

struct AllocatorStats
{
  // vkAllocs counts the blocks taken from the pool, allocs the resources placed in them; overhead
  // and total are in bytes.
  uint32_t vkAllocs = 0;
  uint32_t allocs = 0;
  uint64_t overhead = 0;
  uint64_t total = 0;
  const char *name = "";
};

class AbstractAllocator
{
public:
  // The pool that pages and dedicated allocations come from.
  explicit AbstractAllocator(DeviceMemoryPool &memory_pool) : pool(&memory_pool) {}
  virtual ~AbstractAllocator() = default;
  virtual void init() = 0;
  virtual void shutdown() = 0;
  virtual bool alloc(ResourceMemory &target, const AllocationDesc &desc) = 0;
  virtual void free(ResourceMemory &target) = 0;
  virtual AllocatorStats getStats() = 0;

  // Has to run before init: the power-of-two allocator derives its smallest block from the
  // granularity.
  void initBase(uint32_t mem_type, VkDeviceSize gran)
  {
    memType = mem_type;
    granularity = gran;
  }
  void onWrongFree(const ResourceMemory &target) const;

  DeviceMemoryPool *pool;
  uint32_t memType = 0;
  VkDeviceSize granularity = 0;
};

class DedicatedAllocator final : public AbstractAllocator
{
public:
  using AbstractAllocator::AbstractAllocator;
  void init() override {}
  void shutdown() override;
  bool alloc(ResourceMemory &target, const AllocationDesc &desc) override;
  void free(ResourceMemory &target) override;
  AllocatorStats getStats() override;

  // The position is the target's allocatorIndex; a freed entry stays as an empty one to be used
  // again.
  std::vector<DeviceMemory> slots;
};

// Pages of one size, addressed by their position together with the owner's category. A page that
// is no longer valid keeps its place, so the indices of other allocations stay right.
template <class Page, SubAllocationMethod Method>
class PageList
{
public:
  VkDeviceSize pageSize = 0;
  uint32_t maxPages = 0;
  std::vector<Page> pages;

  bool alloc(AbstractAllocator &owner, uint32_t category, ResourceMemory &target, const AllocationDesc &desc,
    VkDeviceSize block_size = 0);
  void shutdown();
};

class SuballocPow2Allocator final : public AbstractAllocator
{
public:
  using AbstractAllocator::AbstractAllocator;
  void init() override;
  void shutdown() override;
  bool alloc(ResourceMemory &target, const AllocationDesc &desc) override;
  void free(ResourceMemory &target) override;
  AllocatorStats getStats() override;

  std::vector<PageList<FixedOccupancyPage, SubAllocationMethod::ANY_RESOURCE>> categories;
  VkDeviceSize minSize = 0, maxSize = 0, pageSize = 0;
};

class SuballocFreeListAllocator final : public AbstractAllocator
{
public:
  using AbstractAllocator::AbstractAllocator;
  void init() override;
  void shutdown() override;
  bool alloc(ResourceMemory &target, const AllocationDesc &desc) override;
  void free(ResourceMemory &target) override;
  AllocatorStats getStats() override;

  // Index 0 takes sizes below bigBucketMinSize, index 1 the rest below maxElementSize.
  PageList<FreeListPage, SubAllocationMethod::ANY_RESOURCE> lists[2];
  VkDeviceSize maxElementSize = 0, bigBucketMinSize = 0;
};

class SuballocRingedAllocator final : public AbstractAllocator
{
public:
  using AbstractAllocator::AbstractAllocator;
  void init() override;
  void shutdown() override;
  bool alloc(ResourceMemory &target, const AllocationDesc &desc) override;
  void free(ResourceMemory &target) override;
  AllocatorStats getStats() override;
  void checkIntegrity();

  PageList<LinearOccupancyPage, SubAllocationMethod::ANY_RESOURCE> ring;
  int64_t lastAllocTime = 0;
  uint32_t failedAllocs = 0;
};

const char *allocation_method_name(uint32_t method);
// The allocator that serves a method.
AbstractAllocator *create_allocator(uint32_t method, DeviceMemoryPool &pool);
} // namespace drv3d_vulkan
