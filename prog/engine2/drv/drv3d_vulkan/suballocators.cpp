/*
 * Serves requests for device memory of one memory type, either with one pool allocation per
 * resource or by handing out parts of larger pages. For the page-based allocators, init reads
 * sizes and limits from the settings and has to run before alloc. Their alloc refuses what is too
 * large, picks a category and lets its PageList find or create a page. The place found is packed
 * into the target's allocatorIndex, which free unpacks and checks before it touches a page.
 */
#include "suballocators.h"
#include "physical_device_set.h"
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <algorithm>

namespace drv3d_vulkan
{
namespace
{
// A missing block at either level yields the empty block, so the init methods fall back to the
// defaults they pass to getInt.
const DataBlock &allocator_settings(const char *name)
{
  const DataBlock &vk = *vulkan_settings();
  const DataBlock *a = vk.getBlockByName(vk.getNameId("allocators"));
  const DataBlock *b = a ? a->getBlockByName(a->getNameId(name)) : nullptr;
  return b ? *b : DataBlock::emptyBlock;
}
} // namespace

// The tests go upward through AllocationMethodName and rely on its order: 6 is not 0, is above 4
// and not above 8, so it is a free list. A method added to the enum must stay inside its family's
// range.
const char *allocation_method_name(uint32_t method)
{
  if (method == DEDICATED)
    return "generic dedicated allocator";
  if (method <= POW2_ACCELERATION_STRUCTURE)
    return "pow2 mem offset allocator";
  if (method <= FREE_LIST_ACCELERATION_STRUCTURE)
    return "free list mem offset allocator";
  if (method <= RING_IMAGE)
    return "ring mem offset allocator";
  return "";
}

// The caller owns the returned object, which knows its pool but no memory type yet.
AbstractAllocator *create_allocator(uint32_t method, DeviceMemoryPool &pool)
{
  if (method == DEDICATED)
    return new DedicatedAllocator(pool);
  if (method <= POW2_ACCELERATION_STRUCTURE)
    return new SuballocPow2Allocator(pool);
  if (method <= FREE_LIST_ACCELERATION_STRUCTURE)
    return new SuballocFreeListAllocator(pool);
  if (method <= RING_IMAGE)
    return new SuballocRingedAllocator(pool);
  return nullptr;
}

void AbstractAllocator::onWrongFree(const ResourceMemory &target) const
{
  logerr("vulkan: double free / wrong allocator for res mem %u [%08lX]", target.index, (unsigned long)target.allocatorIndex);
}

// Dedicated allocations.
bool DedicatedAllocator::alloc(ResourceMemory &target, const AllocationDesc &desc)
{
  DeviceMemoryTypeAllocationInfo info;
  info.size = desc.reqs.requirements.size;
  info.typeIndex = memType;
  // The memory is tied to a resource only if one of these flags asks for it, and then desc.obj
  // must be a buffer or an image, whose handle is passed along.
  if (desc.forceDedicated || desc.reqs.prefersDedicated || desc.reqs.requiresDedicated)
  {
    if (desc.obj && desc.obj->getResType() == RESOURCE_BUFFER)
      info.dedicatedBuffer = (VkBuffer)desc.obj->getBaseHandle();
    else if (desc.obj && desc.obj->getResType() == RESOURCE_IMAGE)
      info.dedicatedImage = (VkImage)desc.obj->getBaseHandle();
    else
    {
      vesta_fatal_typed(__FILE__, __LINE__, true, "vulkan: unsupported force dedicated resource type");
      return false;
    }
  }
  DeviceMemory mem = pool->allocate(info);
  if (!mem)
    return false;
  target.deviceMemory = mem.memory;
  target.offset = 0;
  target.size = mem.size;
  target.pointer = mem.pointer;
  uint32_t slot = 0;
  // Takes the first empty slot, so with slots used, empty, used the index is 1. Slots are not
  // moved or removed before shutdown, because live targets refer to them by number.
  while (slot < slots.size() && slots[slot])
    ++slot;
  if (slot == slots.size())
  {
    grow_by_half(slots, 2);
    slots.push_back(mem);
  }
  else
    slots[slot] = mem;
  target.allocatorIndex = slot;
  return true;
}

void DedicatedAllocator::free(ResourceMemory &target)
{
  // The memory handle is compared too: a freed slot can be taken again by a later allocation, and
  // a stale index would then point at someone else's memory.
  if (target.allocatorIndex == ~0u || target.allocatorIndex >= slots.size() ||
      slots[target.allocatorIndex].memory != target.deviceMemory)
  {
    onWrongFree(target);
    return;
  }
  pool->free(slots[target.allocatorIndex]);
  slots[target.allocatorIndex] = DeviceMemory();
  target.allocatorIndex = ~0u;
}

void DedicatedAllocator::shutdown()
{
  for (DeviceMemory &m : slots)
    if (m)
    {
      logerr("vulkan: leaked %016llX : %u Kb memory in dedicated allocator", (unsigned long long)(uintptr_t)m.memory,
        (uint32_t)(m.size >> 10));
      pool->free(m);
      m = DeviceMemory();
    }
  std::vector<DeviceMemory>().swap(slots);
}

AllocatorStats DedicatedAllocator::getStats()
{
  AllocatorStats s;
  s.name = allocation_method_name(DEDICATED);
  for (const DeviceMemory &m : slots)
    if (m)
    {
      ++s.vkAllocs;
      s.total += m.size;
    }
  // Each used slot is one device allocation for one resource, so both counts agree and overhead
  // stays 0.
  s.allocs = s.vkAllocs;
  return s;
}

// Page lists.
template <class Page, SubAllocationMethod Method>
bool PageList<Page, Method>::alloc(AbstractAllocator &owner, uint32_t category, ResourceMemory &target, const AllocationDesc &desc,
  VkDeviceSize block_size)
{
  // First fit: the valid pages are tried in order, and a page is set up only when none of them has
  // room. On the way the last empty slot is remembered, so its number is used again before the
  // vector grows.
  int emptySlot = -1;
  for (uint32_t i = 0; i < pages.size(); ++i)
  {
    Page &p = pages[i];
    if (!p.isValid())
    {
      emptySlot = (int)i;
      continue;
    }
    if (p.occupy(target, desc, owner.granularity))
    {
      target.allocatorIndex = toAllocatorIndex(category, i);
      return true;
    }
  }
  uint32_t chosen;
  if (emptySlot >= 0)
    chosen = (uint32_t)emptySlot;
  else if (pages.size() < maxPages)
  {
    grow_by_half(pages, 1);
    pages.emplace_back();
    chosen = (uint32_t)pages.size() - 1;
  }
  else
    return false;
  // The reference is taken after the growth above, which can move the pages.
  Page &p = pages[chosen];
  if (!p.init(owner, Method, pageSize, block_size))
    return false;
  // The allocators refuse sizes beyond their page before calling this, so a fresh page is expected
  // to have room.
  bool occupied = p.occupy(target, desc, owner.granularity);
  VES_ASSERT_RETURN(occupied, false);
  target.allocatorIndex = toAllocatorIndex(category, chosen);
  return true;
}

template <class Page, SubAllocationMethod Method>
void PageList<Page, Method>::shutdown()
{
  for (Page &p : pages)
    if (p.isValid())
      p.shutdown();
  std::vector<Page>().swap(pages);
}

// Power-of-two blocks.
void SuballocPow2Allocator::init()
{
  // With the defaults, blocks start at 1 KiB and pages are 2 MiB; 19 - 10 gives nine categories,
  // with blocks of 1 KiB to 256 KiB if the granularity is 1024 or less.
  const DataBlock &cfg = allocator_settings("pow2");
  const int minSizeBit = cfg.getInt("minSizeBit", 10), maxSizeBit = cfg.getInt("maxSizeBit", 19),
            pageSizeBit = cfg.getInt("pageSizeBit", 21), maxPages = cfg.getInt("maxPages", 64);
  VES_ASSERT(minSizeBit < maxSizeBit);
  VES_ASSERT(pageSizeBit > maxSizeBit);
  minSize = VkDeviceSize(1) << minSizeBit;
  // No block may be smaller than the granularity. With 4096, minSize goes from 1024 to 2048 to
  // 4096, and the block of each category grows with it.
  while (minSize < granularity)
    minSize <<= 1;
  maxSize = VkDeviceSize(1) << maxSizeBit;
  if (minSize >= maxSize)
  {
    vesta_fatal_typed(__FILE__, __LINE__, true, "vulkan: pow2 allocator misconfigured (minb %u maxb %u mixGran %u)",
      (uint32_t)minSizeBit, (uint32_t)maxSizeBit, (uint32_t)granularity);
    return;
  }
  pageSize = VkDeviceSize(1) << pageSizeBit;
  categories.assign(maxSizeBit > minSizeBit ? maxSizeBit - minSizeBit : 0, {});
  for (auto &c : categories)
  {
    c.pageSize = pageSize;
    c.maxPages = (uint32_t)maxPages;
  }
}

bool SuballocPow2Allocator::alloc(ResourceMemory &target, const AllocationDesc &desc)
{
  const VkDeviceSize size = desc.reqs.requirements.size;
  if (size > maxSize)
    return false;
  // Finds the smallest block that fits: with minSize 1024, a size of 3000 passes over 1024 and
  // 2048 and gets 4096 from category 2.
  for (uint32_t i = 0; i < categories.size(); ++i)
  {
    const VkDeviceSize block = minSize << i;
    if (block < size)
      continue;
    // An alignment above the chosen block is refused here; bigger categories are not tried.
    if (block < desc.reqs.requirements.alignment)
      return false;
    // The whole block counts as the target's size, so 3000 bytes are recorded as 4096. This is
    // written before the category is asked and stays even if that fails.
    target.size = block;
    return categories[i].alloc(*this, i, target, desc, block);
  }
  return false;
}

void SuballocPow2Allocator::free(ResourceMemory &target)
{
  const uint32_t cat = getCatIdx(target.allocatorIndex), page = getPageIdx(target.allocatorIndex);
  // Each index is checked before it is used to reach the page. The ~0u written below makes a
  // second free of the same target end here.
  if (target.allocatorIndex == ~0u || cat >= categories.size() || page >= categories[cat].pages.size() ||
      !categories[cat].pages[page].isValid())
  {
    onWrongFree(target);
    return;
  }
  categories[cat].pages[page].free(target);
  target.allocatorIndex = ~0u;
}

void SuballocPow2Allocator::shutdown()
{
  for (auto &c : categories)
    c.shutdown();
  categories.clear();
}

AllocatorStats SuballocPow2Allocator::getStats()
{
  AllocatorStats s;
  s.name = allocation_method_name(POW2_MIXED);
  for (uint32_t c = 0; c < categories.size(); ++c)
    for (uint32_t p = 0; p < categories[c].pages.size(); ++p)
    {
      const FixedOccupancyPage &page = categories[c].pages[p];
      if (!page.isValid())
        continue;
      ++s.vkAllocs;
      s.allocs += (uint32_t)page.getOccupiedCount();
      s.overhead += page.getUnusedMemorySize();
      s.total += pageSize;
      page.printMemoryMap(toAllocatorIndex(c, p));
    }
  return s;
}

// Free lists.
void SuballocFreeListAllocator::init()
{
  const DataBlock &cfg = allocator_settings("freelist");
  const VkDeviceSize pageSize = VkDeviceSize(cfg.getInt64("pageSizeMb", 16)) << 20;
  lists[0].pageSize = lists[1].pageSize = pageSize;
  lists[0].maxPages = (uint32_t)cfg.getInt("maxSmallPages", 64);
  lists[1].maxPages = (uint32_t)cfg.getInt("maxBigPages", 2048);
  bigBucketMinSize = VkDeviceSize(cfg.getInt64("bigBucketMinSizeKb", 1024)) << 10;
  maxElementSize = VkDeviceSize(cfg.getInt64("maxElementSizeMb", 2)) << 20;
  VES_ASSERT(pageSize > maxElementSize);
}

bool SuballocFreeListAllocator::alloc(ResourceMemory &target, const AllocationDesc &desc)
{
  const VkDeviceSize size = desc.reqs.requirements.size;
  if (size >= maxElementSize)
    return false;
  // With the defaults, 1 MiB - 1 goes to list 0, exactly 1 MiB goes to list 1, and exactly 2 MiB
  // has been refused above.
  const uint32_t cat = size < bigBucketMinSize ? 0 : 1;
  return lists[cat].alloc(*this, cat, target, desc);
}

void SuballocFreeListAllocator::free(ResourceMemory &target)
{
  const uint32_t cat = getCatIdx(target.allocatorIndex), page = getPageIdx(target.allocatorIndex);
  if (target.allocatorIndex == ~0u || cat >= 2 || page >= lists[cat].pages.size() || !lists[cat].pages[page].isValid())
  {
    onWrongFree(target);
    return;
  }
  lists[cat].pages[page].free(target);
  target.allocatorIndex = ~0u;
}

void SuballocFreeListAllocator::shutdown()
{
  lists[0].shutdown();
  lists[1].shutdown();
}

AllocatorStats SuballocFreeListAllocator::getStats()
{
  AllocatorStats s;
  s.name = allocation_method_name(FREE_LIST_MIXED);
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t p = 0; p < lists[c].pages.size(); ++p)
    {
      const FreeListPage &page = lists[c].pages[p];
      if (!page.isValid())
        continue;
      ++s.vkAllocs;
      s.allocs += page.refs;
      s.overhead += page.getUnusedMemorySize();
      s.total += lists[c].pageSize;
      page.printMemoryMap(toAllocatorIndex(c, p));
    }
  return s;
}

// The ring of linear pages for short-lived allocations.
void SuballocRingedAllocator::init()
{
  const DataBlock &cfg = allocator_settings("ring");
  ring.pageSize = VkDeviceSize(cfg.getInt64("pageSizeMb", 8)) << 20;
  ring.maxPages = (uint32_t)cfg.getInt("maxPages", 4);
  failedAllocs = 0;
  lastAllocTime = ref_time_ticks();
}

bool SuballocRingedAllocator::alloc(ResourceMemory &target, const AllocationDesc &desc)
{
  // With 8 MiB pages, 4 MiB and more is refused. This does not count as a failed allocation; only
  // a failure of the ring itself does.
  if (desc.reqs.requirements.size >= ring.pageSize / 2)
    return false;
  if (ring.alloc(*this, 0, target, desc))
  {
    failedAllocs = 0;
    lastAllocTime = ref_time_ticks();
    return true;
  }
  ++failedAllocs;
  return false;
}

void SuballocRingedAllocator::free(ResourceMemory &target)
{
  const uint32_t page = getPageIdx(target.allocatorIndex);
  if (target.allocatorIndex == ~0u || page >= ring.pages.size() || !ring.pages[page].isValid())
  {
    onWrongFree(target);
    return;
  }
  ring.pages[page].free(target);
  target.allocatorIndex = ~0u;
}

void SuballocRingedAllocator::checkIntegrity()
{
  // Reports only if an allocation has failed since the last success, and that success, or init if
  // there was none, is at least 60000 microseconds (60 ms) ago.
  if (!failedAllocs || ref_time_delta_to_usec(ref_time_ticks() - lastAllocTime) < 60000)
    return;
  logerr("vulkan: ringed allocator are compromised");
  for (uint32_t i = 0; i < ring.pages.size(); ++i)
    if (ring.pages[i].isValid())
      debug("vulkan: ring page %u have %u refs", i, ring.pages[i].refs);
}

AllocatorStats SuballocRingedAllocator::getStats()
{
  checkIntegrity();
  AllocatorStats s;
  s.name = allocation_method_name(RING_MIXED);
  for (uint32_t p = 0; p < ring.pages.size(); ++p)
  {
    const LinearOccupancyPage &page = ring.pages[p];
    if (!page.isValid())
      continue;
    ++s.vkAllocs;
    s.allocs += page.refs;
    s.overhead += page.getUnusedMemorySize();
    s.total += ring.pageSize;
    page.printMemoryMap(toAllocatorIndex(0, p));
  }
  return s;
}

void SuballocRingedAllocator::shutdown() { ring.shutdown(); }

// The PageList bodies are in this source file, so other files can link only against the instances
// listed here; a new page type needs its own line.
template class PageList<FixedOccupancyPage, SubAllocationMethod::ANY_RESOURCE>;
template class PageList<FreeListPage, SubAllocationMethod::ANY_RESOURCE>;
template class PageList<LinearOccupancyPage, SubAllocationMethod::ANY_RESOURCE>;
} // namespace drv3d_vulkan
