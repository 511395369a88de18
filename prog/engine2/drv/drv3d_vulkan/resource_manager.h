/*
 * Stores driver objects in typed pools and their memory as records addressed by index. ObjectPool
 * builds objects in place in fixed blocks, so an object's address holds until it is freed, however
 * much the pool grows. ResourceManager owns one pool each for images, buffers and acceleration
 * structures, a vector of memory records with a list of free indices, and one MethodsArray per
 * element of its methods vector. Pools and records are separate stores: freeing a pool object runs
 * its destructor and clears its slot, while records go through freeMemory or shutdownMemory by
 * index.
 */
#pragma once
// The memory side of every driver resource: object pools, allocation records by index, the allocators of
// each memory type, the hot lists that hold frees back one back-end frame, statistics and leak reports.
#include "device_resource.h"
#include "memory_pages.h"
#include "suballocators.h"
#include <memory>
#include <new>
#include <stdint.h>
#include <utility>
#include <vector>

class WinCritSec;

namespace drv3d_vulkan
{
struct PhysicalDeviceSet;
class DeviceMemoryPool;

// Blocks of 64 objects with a free mask per block (bit set = free) and a search hint.
template <class T>
class ObjectPool
{
public:
  struct Block
  {
    // Raw aligned bytes, so T needs no default constructor and no object exists until allocate
    // builds one. Blocks are held by pointer, so growing the vector moves no object.
    alignas(T) unsigned char storage[64 * sizeof(T)];
    uint64_t freeMask = ~0ull;
    T *at(uint32_t i) { return reinterpret_cast<T *>(storage) + i; }
  };

  ObjectPool() = default;
  ObjectPool(const ObjectPool &) = delete;
  ObjectPool &operator=(const ObjectPool &) = delete;
  ~ObjectPool() { freeAll(); }

  template <class... Args>
  T *allocate(Args &&...args)
  {
    if (hint >= blocks.size() || !blocks[hint]->freeMask)
    {
      // The hinted block is full or absent, so search from the first block; a new block is added
      // only when all are full. This also ensures a non-zero mask below, which __builtin_ctzll
      // requires.
      hint = 0;
      while (hint < blocks.size() && !blocks[hint]->freeMask)
        ++hint;
      if (hint == blocks.size())
        blocks.emplace_back(new Block);
    }
    Block &b = *blocks[hint];
    // Takes the lowest free slot: with slots 0 to 2 in use the mask ends in 11000 and the result
    // is 3.
    uint32_t slot = (uint32_t)__builtin_ctzll(b.freeMask);
    T *obj = new (b.at(slot)) T(std::forward<Args>(args)...);
    // Marked used only after the constructor returns, so a constructor that throws leaves the slot
    // free.
    b.freeMask &= ~(1ull << slot);
    return obj;
  }

  void free(T *obj)
  {
    // Finds the owning block by address range; a pointer outside every block, null included, is
    // ignored. The object must be live, since the mask is not consulted before the destructor
    // runs.
    for (size_t i = 0; i < blocks.size(); ++i)
    {
      Block &b = *blocks[i];
      if (obj < b.at(0) || obj >= b.at(64))
        continue;
      uint32_t slot = (uint32_t)(obj - b.at(0));
      obj->~T();
      b.freeMask |= 1ull << slot;
      // The next allocate starts at this block, which now has a free slot.
      hint = i;
      return;
    }
  }

  bool isAllocated(const T *obj) const
  {
    for (const std::unique_ptr<Block> &b : blocks)
      if (obj >= b->at(0) && obj < b->at(64))
        return !((b->freeMask >> (obj - b->at(0))) & 1);
    return false;
  }

  // Live objects in block and slot order.
  template <class F>
  void iterateAllocated(F &&f)
  {
    // The mask is read again for each slot, so f may free the object it is given. It must not make
    // the pool grow, which could reallocate the vector being walked.
    for (std::unique_ptr<Block> &b : blocks)
      for (uint32_t i = 0; i < 64; ++i)
        if (!((b->freeMask >> i) & 1))
          f(b->at(i));
  }

  uint32_t liveCount() const
  {
    uint32_t n = 0;
    // Masks count free slots: blocks with 60 and 64 bits set add 4 and 0 live objects.
    for (const std::unique_ptr<Block> &b : blocks)
      n += 64 - __builtin_popcountll(b->freeMask);
    return n;
  }

  size_t blockCount() const { return blocks.size(); }
  // Adds empty blocks until there are at least n.
  void reserveBlocks(size_t n)
  {
    while (blocks.size() < n)
      blocks.emplace_back(new Block);
  }

  void freeAll()
  {
    for (std::unique_ptr<Block> &b : blocks)
    {
      for (uint32_t i = 0; i < 64; ++i)
        if (!((b->freeMask >> i) & 1))
          b->at(i)->~T();
      // The blocks themselves are kept for reuse; only their objects end here.
      b->freeMask = ~0ull;
    }
    hint = 0;
  }

  // Forgets every object without destroying it; the storage stays reachable from a list that lives until
  // the process ends. For the exit after a fatal error, when an object's release could reach the device.
  void abandonAll()
  {
    static std::vector<std::unique_ptr<Block>> *kept = new std::vector<std::unique_ptr<Block>>;
    for (std::unique_ptr<Block> &b : blocks)
      kept->push_back(std::move(b));
    // With no blocks left, the pool's own destructor finds nothing to destroy.
    blocks.clear();
    hint = 0;
  }

private:
  std::vector<std::unique_ptr<Block>> blocks;
  size_t hint = 0;
};

struct AllocationMethodPriorityList
{
  uint32_t count = 0;
  uint32_t list[ALLOCATION_METHOD_COUNT] = {};

  AllocationMethodPriorityList() = default;
  AllocationMethodPriorityList(std::initializer_list<AllocationMethodName> l)
  {
    for (AllocationMethodName m : l)
      list[count++] = m;
  }
  bool isAllocatorAllowed(uint32_t method) const;
};

class ResourceManager
{
public:
  class MethodsArray
  {
  public:
    void init(DeviceMemoryPool &pool, uint32_t mem_type, VkDeviceSize granularity);
    void shutdown();
    bool alloc(ResourceMemory &target, const AllocationMethodPriorityList &methods, const AllocationDesc &desc);
    void free(ResourceMemory &target);
    AllocatorStats printStats();

    // Indexed by allocation method. These are plain pointers with no destructor behind them, so
    // copying the array shares the allocators and dropping it releases none.
    AbstractAllocator *allocators[ALLOCATION_METHOD_COUNT] = {};
  };

  ResourceManager() = default;
  ResourceManager(const ResourceManager &) = delete;
  ResourceManager &operator=(const ResourceManager &) = delete;

  // The pool is passed in until the device owns it.
  void init(WinCritSec &lock, const PhysicalDeviceSet &set, DeviceMemoryPool &pool);
  void shutdown();

  template <class T>
  ObjectPool<T> &resPool();

  AllocationMethodPriorityList getAllocationMethods(const AllocationDesc &desc) const;
  uint32_t allocMemory(const AllocationDesc &desc);
  // The reference points into a vector, so do not hold it across a call that may add records.
  ResourceMemory &getMemory(uint32_t index) { return memoryRecords[index]; }
  void freeMemory(uint32_t index);
  void shutdownMemory(uint32_t index);
  bool aliasAcquire(uint32_t index);
  void aliasRelease(uint32_t index);
  void processHotMem();
  void onBackFrameEnd() { processHotMem(); }
  uint32_t hotMemClearIdx() const { return 1 - hotMemIdx; }
  bool evictResourcesFor(uint64_t bytes);
  void printStats(bool print_resources, bool print_methods);

  bool isMixed() const { return mixedAllocators; }
  DeviceMemoryPool &memoryPool() { return *pool; }
  WinCritSec *getResourceLock() const { return resourceLock; }
  uint32_t recordCount() const { return (uint32_t)memoryRecords.size(); }
  size_t hotCount(uint32_t list) const { return hotMem[list].size(); }
  size_t freeIndexCount() const { return freeMemoryIndices.size(); }

private:
  bool allocMemoryIter(ResourceMemory &rec, const AllocationMethodPriorityList &methods, const AllocationDesc &desc);
  template <class T>
  bool evictFrom(uint64_t &bytes);
  template <class T>
  void shutdownPool();
  template <class T>
  void printPoolResources(uint64_t &total);

  bool mixedAllocators = false;
  std::vector<MethodsArray> methods;
  std::vector<ResourceMemory> memoryRecords;
  std::vector<uint32_t> freeMemoryIndices;
  std::vector<uint32_t> hotMem[2];
  uint32_t hotMemIdx = 0;
  // The pools are declared after the records and so are destroyed before them.
  ObjectPool<Image> imagePool;
  ObjectPool<Buffer> bufferPool;
  ObjectPool<RaytraceAccelerationStructure> asPool;
  WinCritSec *resourceLock = nullptr;
  DeviceMemoryPool *pool = nullptr;
};

template <>
inline ObjectPool<Image> &ResourceManager::resPool<Image>()
{
  return imagePool;
}
template <>
inline ObjectPool<Buffer> &ResourceManager::resPool<Buffer>()
{
  return bufferPool;
}
template <>
inline ObjectPool<RaytraceAccelerationStructure> &ResourceManager::resPool<RaytraceAccelerationStructure>()
{
  return asPool;
}
} // namespace drv3d_vulkan
