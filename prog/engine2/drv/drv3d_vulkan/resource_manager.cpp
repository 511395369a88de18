/*
 * Hands out device memory as numbered records and takes it back in steps. A request is turned into
 * a priority list of methods, which is tried on each permitted memory type; the record keeps the
 * type and method that served it, so that the release finds the same allocator. Freed
 * sub-allocations wait in one of two hot lists until processHotMem releases them, while dedicated
 * ones go at once. Record indices are recycled through freeMemoryIndices. The resource pools are
 * used for eviction, statistics and the leak report at shutdown, where the allocators must outlast
 * the records.
 */
#include "resource_manager.h"
#include "device_memory.h"
#include "physical_device_set.h"
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>

namespace drv3d_vulkan
{
// An empty list fails the check and yields false, so callers need at least one method in it.
bool AllocationMethodPriorityList::isAllocatorAllowed(uint32_t method) const
{
  VK_CHECK_COND_RETURN(count > 0, "available", false);
  for (uint32_t i = 0; i < count; ++i)
    if (list[i] == method)
      return true;
  return false;
}

// Fills every slot, because alloc, free and printStats index the array without a null test.
void ResourceManager::MethodsArray::init(DeviceMemoryPool &pool, uint32_t mem_type, VkDeviceSize granularity)
{
  for (uint32_t m = 0; m < ALLOCATION_METHOD_COUNT; ++m)
  {
    allocators[m] = create_allocator(m, pool);
    allocators[m]->initBase(mem_type, granularity);
    allocators[m]->init();
  }
}

void ResourceManager::MethodsArray::shutdown()
{
  for (AbstractAllocator *&a : allocators)
  {
    if (!a)
      continue;
    a->shutdown();
    delete a;
    // Nulling the slot lets a second shutdown pass over it.
    a = nullptr;
  }
}

// The order of the list is the order of preference: a later method is tried only after the earlier
// ones refused. The method that succeeds is stored in the target, and free depends on it.
bool ResourceManager::MethodsArray::alloc(ResourceMemory &target, const AllocationMethodPriorityList &list,
  const AllocationDesc &desc)
{
  for (uint32_t i = 0; i < list.count; ++i)
    if (allocators[list.list[i]]->alloc(target, desc))
    {
      target.method = list.list[i];
      return true;
    }
  return false;
}

void ResourceManager::MethodsArray::free(ResourceMemory &target) { allocators[target.method]->free(target); }

static void log_alloc_stats(const char *indent, const AllocatorStats &s)
{
  // The shift by 20 rounds down to whole megabytes, so 5767168 bytes print as 5 and anything below
  // 1048576 as 0.
  debug("vulkan: %s%s %u vk allocs %u allocs %u Mb total %u Mb overhead", indent, s.name, s.vkAllocs, s.allocs,
    (uint32_t)(s.total >> 20), (uint32_t)(s.overhead >> 20));
}

// Methods without allocations are left out. The totals go back to the manager, which adds them up
// over the memory types.
AllocatorStats ResourceManager::MethodsArray::printStats()
{
  AllocatorStats totals;
  totals.name = "total";
  for (uint32_t m = 0; m < ALLOCATION_METHOD_COUNT; ++m)
  {
    AllocatorStats s = allocators[m]->getStats();
    if (!s.allocs)
      continue;
    debug("vulkan:     method %i (%s)", (int)m, allocation_method_name(m));
    log_alloc_stats("  ", s);
    totals.vkAllocs += s.vkAllocs;
    totals.allocs += s.allocs;
    totals.total += s.total;
    totals.overhead += s.overhead;
  }
  if (totals.allocs)
    log_alloc_stats("", totals);
  return totals;
}

// Keeps pointers to the lock and the pool without owning them, so both must outlive their use
// here.
void ResourceManager::init(WinCritSec &lock, const PhysicalDeviceSet &set, DeviceMemoryPool &memory_pool)
{
  const VkDeviceSize gran = set.properties.limits.bufferImageGranularity;
  // With a small granularity, buffers and images can share blocks at little cost in padding. A
  // limit of 1024 still selects the mixed methods and hands 1024 to the allocators; 65536 selects
  // separate methods per resource type, which get 0.
  mixedAllocators = gran <= 1024;
  debug("vulkan: %s type mixed allocators", mixedAllocators ? "using" : "not using");
  hotMemIdx = 0;
  resourceLock = &lock;
  pool = &memory_pool;
  methods.resize(set.memoryProperties.memoryTypeCount);
  for (uint32_t i = 0; i < methods.size(); ++i)
    methods[i].init(memory_pool, i, mixedAllocators ? gran : 0);
}

// DEDICATED closes each sub-allocating list as the last resort. The dedicated test comes first, so
// it wins over handleReuse and temporary.
AllocationMethodPriorityList ResourceManager::getAllocationMethods(const AllocationDesc &desc) const
{
  if (desc.forceDedicated || desc.reqs.prefersDedicated || desc.reqs.requiresDedicated)
    return {DEDICATED};
  // The empty list makes allocMemory return NO_MEMORY before it takes a record.
  if (desc.handleReuse)
    return {};
  if (mixedAllocators)
    return desc.temporary ? AllocationMethodPriorityList{RING_MIXED, DEDICATED}
                          : AllocationMethodPriorityList{POW2_MIXED, FREE_LIST_MIXED, DEDICATED};
  // A request without an object matches no case and gets dedicated memory.
  switch (desc.obj ? desc.obj->getResType() : RESOURCE_TYPE_COUNT)
  {
    case RESOURCE_BUFFER:
      return desc.temporary ? AllocationMethodPriorityList{RING_BUFFER, DEDICATED}
                            : AllocationMethodPriorityList{POW2_BUFFER, FREE_LIST_BUFFER, DEDICATED};
    case RESOURCE_IMAGE:
      return desc.temporary ? AllocationMethodPriorityList{RING_IMAGE, DEDICATED}
                            : AllocationMethodPriorityList{POW2_IMAGE, FREE_LIST_IMAGE, DEDICATED};
    case RESOURCE_ACCELERATION_STRUCTURE:
      return {POW2_ACCELERATION_STRUCTURE, FREE_LIST_ACCELERATION_STRUCTURE, DEDICATED};
    default: return {DEDICATED};
  }
}

// Walks the memory types of the class in the pool's order and skips those the resource does not
// permit: memoryTypeBits of 0b1010 admits types 1 and 3. All methods are tried on one type before
// the next type gets its turn.
bool ResourceManager::allocMemoryIter(ResourceMemory &rec, const AllocationMethodPriorityList &list,
  const AllocationDesc &desc)
{
  const std::vector<uint32_t> &types = pool->classTypes(desc.memoryClass);
  for (uint32_t type : types)
  {
    if (type >= methods.size() || !((desc.reqs.requirements.memoryTypeBits >> type) & 1))
      continue;
    if (methods[type].alloc(rec, list, desc))
    {
      rec.memType = type;
      return true;
    }
  }
  return false;
}

// NO_MEMORY comes back only for an empty method list. When every attempt fails, the caller still
// gets an index, whose record holds no memory, and must hand it to freeMemory to have it recycled.
uint32_t ResourceManager::allocMemory(const AllocationDesc &desc)
{
  AllocationMethodPriorityList list = getAllocationMethods(desc);
  if (!list.count)
    return Resource::NO_MEMORY;
  uint32_t index;
  if (!freeMemoryIndices.empty())
  {
    index = freeMemoryIndices.back();
    freeMemoryIndices.pop_back();
  }
  else
  {
    grow_by_half(memoryRecords, 1);
    index = (uint32_t)memoryRecords.size();
    memoryRecords.emplace_back();
  }
  // Taken after the vector has grown, since growth may move the records. For the same reason no
  // reference to a record may be kept across a call of allocMemory.
  ResourceMemory &rec = memoryRecords[index];
  rec = ResourceMemory{};
  rec.index = index;
  // Both sizes start equal; printStats reports any later difference between them as alignment.
  rec.requestedSize = rec.size = desc.reqs.requirements.size;

  // A failed pass releases one hot list and tries again, then the other.
  if (!allocMemoryIter(rec, list, desc))
  {
    processHotMem();
    if (!allocMemoryIter(memoryRecords[index], list, desc))
    {
      processHotMem();
      allocMemoryIter(memoryRecords[index], list, desc);
    }
  }
  return index;
}

// Releases the memory immediately and recycles the index, so the caller must not use the index
// again.
void ResourceManager::shutdownMemory(uint32_t index)
{
  ResourceMemory &mem = memoryRecords[index];
  VK_CHECK_COND_RETURN(mem.isValid(), "mem.isValid()");
  methods[mem.memType].free(mem);
  mem.deviceMemory = VK_NULL_HANDLE;
  grow_by_half(freeMemoryIndices, 16);
  freeMemoryIndices.push_back(index);
}

// A record without memory only gives its index back. Sub-allocated memory stays valid in the hot
// list, and its index cannot be reused until processHotMem has run.
void ResourceManager::freeMemory(uint32_t index)
{
  ResourceMemory &mem = memoryRecords[index];
  if (!mem.isValid())
  {
    grow_by_half(freeMemoryIndices, 16);
    freeMemoryIndices.push_back(index);
  }
  else if (mem.method == DEDICATED)
    shutdownMemory(index);
  else
  {
    grow_by_half(hotMem[hotMemIdx], 16);
    hotMem[hotMemIdx].push_back(index);
  }
}

bool ResourceManager::aliasAcquire(uint32_t index) { return memoryRecords[index].isValid(); }

// Frees the memory at once, bypassing the hot lists, but does not recycle the index: the record
// stays taken until freeMemory receives it.
void ResourceManager::aliasRelease(uint32_t index)
{
  ResourceMemory &mem = memoryRecords[index];
  VK_CHECK_COND_RETURN(mem.isValid(), "mem.isValid()");
  methods[mem.memType].free(mem);
  mem.deviceMemory = VK_NULL_HANDLE;
}

// Clears one list and flips the index, so two calls in a row empty both. shutdownMemory adds to
// freeMemoryIndices alone, which leaves the list being walked untouched.
void ResourceManager::processHotMem()
{
  std::vector<uint32_t> &list = hotMem[hotMemClearIdx()];
  for (uint32_t index : list)
    shutdownMemory(index);
  std::vector<uint32_t>().swap(list);
  hotMemIdx = 1 - hotMemIdx;
}

// Lowers bytes by what each eviction frees. A request for 10 MB that meets resources of 4 MB and 8
// MB goes from 10 to 6 to 0. True means that something was freed, not that the request was met.
template <class T>
bool ResourceManager::evictFrom(uint64_t &bytes)
{
  bool evicted = false, done = false;
  resPool<T>().iterateAllocated([&](T *res) {
    // The iteration has no early exit, so done turns the remaining visits into no-ops.
    if (done || !res->isResident() || !res->isManaged() || !res->isEvictable())
      return;
    VkDeviceSize size = res->getMemory().size;
    debug("vulkan: evicting %p:%s:%s [%u Kb]", res, Resource::resTypeString(res->getResType()), res->getDebugName(),
      (uint32_t)(size / 1024));
    // The system copy has to be made while the resource still has its memory. The size was read
    // earlier for the same reason.
    res->makeSysCopy();
    res->evictMemory();
    if (size)
    {
      evicted = true;
      if (size >= bytes)
      {
        bytes = 0;
        done = true;
      }
      else
        bytes -= size;
    }
  });
  return evicted;
}

// Stops at the first pool that frees anything: buffers are considered only if no image gave
// memory, acceleration structures only if neither did.
bool ResourceManager::evictResourcesFor(uint64_t bytes)
{
  debug("vulkan: trying to evict resources for %u Kb memory", (uint32_t)(bytes / 1024));
  if (evictFrom<Image>(bytes) || evictFrom<Buffer>(bytes) || evictFrom<RaytraceAccelerationStructure>(bytes))
    return true;
  debug("vulkan: can't evict resources to fit %u Kb memory", (uint32_t)(bytes / 1024));
  return false;
}

template <class T>
void ResourceManager::printPoolResources(uint64_t &total)
{
  resPool<T>().iterateAllocated([&](T *res) {
    res->printStatLog();
    // A resource without memory has no record to read, so it is logged but not counted.
    if (res->isManaged() && res->getMemoryId() != Resource::NO_MEMORY)
      total += res->getMemory().requestedSize;
  });
}

void ResourceManager::printStats(bool print_resources, bool print_methods)
{
  debug("vulkan: resource manager stats start ====");
  uint64_t raw = 0, alignment = 0, hot = 0;
  // Records in the hot lists still hold memory and count in raw and alignment too, whereas live
  // leaves them out: 100 records with 6 and 4 hot and 20 free give 70.
  for (const ResourceMemory &m : memoryRecords)
    if (m.isValid())
    {
      raw += m.requestedSize;
      alignment += m.size - m.requestedSize;
    }
  for (const std::vector<uint32_t> &list : hotMem)
    for (uint32_t i : list)
      hot += memoryRecords[i].size;
  const uint32_t live = (uint32_t)(memoryRecords.size() - hotMem[0].size() - hotMem[1].size() - freeMemoryIndices.size());
  debug("vulkan: %u allocs %u Mb raw %u Mb alignment %u Mb hot", live, (uint32_t)(raw >> 20), (uint32_t)(alignment >> 20),
    (uint32_t)(hot >> 20));
  if (print_methods)
  {
    debug("vulkan: memory method-type allocations info");
    AllocatorStats summary;
    summary.name = "summary";
    for (uint32_t t = 0; t < methods.size(); ++t)
    {
      AllocatorStats s = methods[t].printStats();
      if (!s.allocs)
        continue;
      debug("vulkan:   in mem type %u", t);
      summary.vkAllocs += s.vkAllocs;
      summary.allocs += s.allocs;
      summary.total += s.total;
      summary.overhead += s.overhead;
    }
    log_alloc_stats("", summary);
  }
  if (print_resources)
  {
    debug("vulkan: active resources list");
    uint64_t totals[RESOURCE_TYPE_COUNT] = {};
    printPoolResources<Buffer>(totals[RESOURCE_BUFFER]);
    printPoolResources<Image>(totals[RESOURCE_IMAGE]);
    printPoolResources<RaytraceAccelerationStructure>(totals[RESOURCE_ACCELERATION_STRUCTURE]);
    for (uint32_t t = 0; t < RESOURCE_TYPE_COUNT; ++t)
      debug("vulkan: total %u Mb for %s resources", (uint32_t)(totals[t] >> 20), Resource::resTypeString((ResourceType)t));
  }
  debug("vulkan: resource manager stats end   ====");
}

// Logs each remaining resource and frees its Vulkan object before freeAll discards the objects
// themselves.
template <class T>
void ResourceManager::shutdownPool()
{
  ObjectPool<T> &objs = resPool<T>();
  objs.iterateAllocated([&](T *res) {
    debug("vulkan: res: %s %p %s leaked", Resource::resTypeString(res->getResType()), res, res->getDebugName());
    ResourceAlgorithm<T>(*res).freeVulkanResource();
  });
  objs.freeAll();
}

void ResourceManager::shutdown()
{
  shutdownPool<Image>();
  shutdownPool<Buffer>();
  shutdownPool<RaytraceAccelerationStructure>();
  // Both hot lists must be empty before the scan below; their records still hold memory and would
  // be reported as leaks and queued a second time.
  processHotMem();
  processHotMem();
  for (uint32_t i = 0; i < memoryRecords.size(); ++i)
    if (memoryRecords[i].isValid())
    {
      debug("vulkan: res mem %u leaked", i);
      freeMemory(i);
    }
  // Leaked sub-allocated records went to a hot list above; release them too.
  processHotMem();
  processHotMem();
  std::vector<uint32_t>().swap(freeMemoryIndices);
  // Comes after the last release, because freeing a record goes through these allocators.
  for (MethodsArray &m : methods)
    m.shutdown();
  std::vector<MethodsArray>().swap(methods);
  std::vector<ResourceMemory>().swap(memoryRecords);
  resourceLock = nullptr;
}
} // namespace drv3d_vulkan
