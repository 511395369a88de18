/*
 * Splits one device memory allocation per page into smaller ranges, in three ways: equal blocks, a
 * first-fit free list and a bump pointer. A page takes its memory from the owner's pool in init,
 * occupy fills a ResourceMemory with a place in it, and free takes that same record back. The
 * block and free-list pages return their memory to the pool with the last free, while the linear
 * page keeps it until shutdown. Each page can also draw its free ranges as a line of glyphs in the
 * log.
 */
#include "memory_pages.h"
#include "suballocators.h"
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <string.h>
#include <algorithm>

namespace drv3d_vulkan
{
// The category goes into the high 16 bits and the page into the low ones: category 2, page 5 gives
// 0x20005. As neither half may be 0xFFFF, 0xFFFFFFFF cannot result.
uint32_t toAllocatorIndex(uint32_t cat, uint32_t page)
{
  VES_ASSERT(cat < 0xFFFF);
  VES_ASSERT(page < 0xFFFF);
  return page | cat << 16;
}

// Leaves target.size alone; the free-list page sets it itself, because its free needs it.
void DeviceMemoryPage::useOffset(ResourceMemory &target, VkDeviceSize offset) const
{
  VES_ASSERT(mem.size > offset);
  target.deviceMemory = mem.memory;
  target.offset = offset;
  target.pointer = mem.pointer;
}

// A BUFFERS_ONLY page also refuses a request that names no object, since it cannot be shown to be
// a buffer.
bool DeviceMemoryPage::isAllocAllowedFor(const AllocationDesc &desc) const
{
  return method != SubAllocationMethod::BUFFERS_ONLY || (desc.obj && desc.obj->getResType() == RESOURCE_BUFFER);
}

bool DeviceMemoryPage::allocatePage(AbstractAllocator &owner, SubAllocationMethod m, VkDeviceSize page_size)
{
  method = m;
  // Kept so that releasePage can give the memory back without the owner at hand.
  pool = owner.pool;
  mem = pool->allocate(DeviceMemoryTypeAllocationInfo{page_size, owner.memType, VK_NULL_HANDLE, VK_NULL_HANDLE});
  return isValid();
}

void DeviceMemoryPage::releasePage()
{
  if (isValid() && pool)
    pool->free(mem);
  mem = DeviceMemory();
}

// Fixed-size blocks.
bool FixedOccupancyPage::init(AbstractAllocator &owner, SubAllocationMethod m, VkDeviceSize page_size, VkDeviceSize block_size)
{
  if (!allocatePage(owner, m, page_size))
    return false;
  // Rounds down: a tail shorter than one block is never handed out.
  totalPlaces = page_size / block_size;
  freePlaces.clear();
  freePlaces.reserve(totalPlaces);
  for (VkDeviceSize i = 0; i < totalPlaces; ++i)
    freePlaces.push_back(i * block_size);
  return true;
}

// Size, alignment and granularity are not compared with the block here, so the block size given to
// init has to cover them.
bool FixedOccupancyPage::occupy(ResourceMemory &target, const AllocationDesc &desc, VkDeviceSize)
{
  VES_ASSERT_RETURN(isValid(), false);
  if (freePlaces.empty() || !isAllocAllowedFor(desc))
    return false;
  // The block freed last is reused first; a fresh page of four 256-byte blocks starts with offset
  // 768.
  VkDeviceSize offset = freePlaces.back();
  freePlaces.pop_back();
  useOffset(target, offset);
  return true;
}

void FixedOccupancyPage::free(const ResourceMemory &target)
{
  grow_by_half(freePlaces, 8);
  freePlaces.push_back(target.offset);
  // With every block back the page closes itself. The zero totalPlaces keeps getUnusedMemorySize
  // from dividing by it and lets a later shutdown pass its assertion.
  if (freePlaces.size() == totalPlaces)
  {
    std::vector<VkDeviceSize>().swap(freePlaces);
    totalPlaces = 0;
    releasePage();
  }
}

void FixedOccupancyPage::shutdown()
{
  VES_ASSERT(freePlaces.size() == totalPlaces);
  std::vector<VkDeviceSize>().swap(freePlaces);
  totalPlaces = 0;
  releasePage();
}

VkDeviceSize FixedOccupancyPage::getUnusedMemorySize() const
{
  return totalPlaces ? freePlaces.size() * (getSize() / totalPlaces) : 0;
}

void FixedOccupancyPage::printMemoryMap(uint32_t address) const
{
  PageMemMap map(getSize(), address);
  for (VkDeviceSize offset : freePlaces)
    map.markFreeBlock(offset, getSize() / totalPlaces);
  map.print();
}

// First fit in a sorted, coalescing free list.
bool FreeListPage::init(AbstractAllocator &owner, SubAllocationMethod m, VkDeviceSize page_size, VkDeviceSize)
{
  if (!allocatePage(owner, m, page_size))
    return false;
  freeList.clear();
  freeList.reserve(4);
  freeList.push_back({0, page_size});
  freeBytes = page_size;
  refs = 0;
  return true;
}

bool FreeListPage::occupy(ResourceMemory &target, const AllocationDesc &desc, VkDeviceSize granularity)
{
  VES_ASSERT_RETURN(isValid(), false);
  const VkDeviceSize size = desc.reqs.requirements.size;
  // A request equal to the unused total is refused too. Passing this test promises no fit, as the
  // free bytes may lie in several ranges.
  if (freeList.empty() || size >= getUnusedMemorySize() || !isAllocAllowedFor(desc))
    return false;
  VkDeviceSize align = desc.reqs.requirements.alignment > granularity ? desc.reqs.requirements.alignment : granularity;
  if (!align)
    align = 1;
  // Vulkan alignments are powers of two: round with a mask rather than a division per range.
  const bool pow2 = (align & (align - 1)) == 0;
  for (size_t i = 0; i < freeList.size(); ++i)
  {
    Range &r = freeList[i];
    if (r.size < size)
      continue;
    // For a range at 100 of 400 bytes, a request of 128 aligned to 64 starts at 128; the range
    // shrinks to 28 bytes at 100 and a new one of 244 bytes begins at 256.
    VkDeviceSize start = pow2 ? (r.offset + align - 1) & ~(align - 1) : (r.offset + align - 1) / align * align;
    // The first two tests catch a wrapped start and padding longer than the range, so the
    // subtraction in the third cannot underflow.
    if (start < r.offset || start - r.offset > r.size || r.size - (start - r.offset) < size)
      continue;
    // Taken before r.size is overwritten below. The insert may move the list's storage, so r must
    // not be used after it.
    const VkDeviceSize end = start + size, rangeEnd = r.offset + r.size;
    if (start > r.offset)
    {
      r.size = start - r.offset;
      if (rangeEnd > end)
      {
        grow_by_half(freeList, 4);
        freeList.insert(freeList.begin() + i + 1, Range{end, rangeEnd - end});
      }
    }
    else if (rangeEnd > end)
      r = Range{end, rangeEnd - end};
    else
      freeList.erase(freeList.begin() + i);
    useOffset(target, start);
    target.size = size;
    // Alignment padding stays in the list as free space, so only the size itself is subtracted.
    freeBytes -= size;
    ++refs;
    return true;
  }
  return false;
}

void FreeListPage::free(const ResourceMemory &target)
{
  // The list is sorted and never holds touching ranges, so only the new range's neighbours can merge with it.
  size_t at = std::upper_bound(freeList.begin(), freeList.end(), target.offset,
                [](VkDeviceSize off, const Range &r) { return off < r.offset; }) -
              freeList.begin();
  // The search gives the first range that starts after the freed one. With {0, 256} and {512, 512}
  // free, returning 256 bytes at 256 joins both sides into {0, 1024}.
  const bool joinsPrev = at > 0 && freeList[at - 1].offset + freeList[at - 1].size == target.offset;
  const bool joinsNext = at < freeList.size() && target.offset + target.size == freeList[at].offset;
  if (joinsPrev && joinsNext)
  {
    freeList[at - 1].size += target.size + freeList[at].size;
    freeList.erase(freeList.begin() + at);
  }
  else if (joinsPrev)
    freeList[at - 1].size += target.size;
  else if (joinsNext)
    freeList[at] = Range{target.offset, target.size + freeList[at].size};
  else
  {
    grow_by_half(freeList, 4);
    freeList.insert(freeList.begin() + at, Range{target.offset, target.size});
  }
  freeBytes += target.size;
  if (refs)
    --refs;
  if (refs == 0)
    shutdown();
}

// Once everything is returned, merging must have left a single range over the whole page; a lost
// range trips the assertion. The last free already comes here, and the emptied list would fail the
// check a second time.
void FreeListPage::shutdown()
{
  VES_ASSERT(freeList.size() == 1 && freeList[0].offset == 0 && freeList[0].size == getSize());
  VES_ASSERT(refs == 0);
  std::vector<Range>().swap(freeList);
  refs = 0;
  freeBytes = 0;
  releasePage();
}

void FreeListPage::printMemoryMap(uint32_t address) const
{
  PageMemMap map(getSize(), address);
  for (const Range &r : freeList)
    map.markFreeBlock(r.offset, r.size);
  map.print();
}

// A bump pointer that rewinds once the page is empty.
bool LinearOccupancyPage::init(AbstractAllocator &owner, SubAllocationMethod m, VkDeviceSize page_size, VkDeviceSize)
{
  if (!allocatePage(owner, m, page_size))
    return false;
  refs = 0;
  fillOffset = 0;
  return true;
}

bool LinearOccupancyPage::occupy(ResourceMemory &target, const AllocationDesc &desc, VkDeviceSize granularity)
{
  VkDeviceSize align = desc.reqs.requirements.alignment > granularity ? desc.reqs.requirements.alignment : granularity;
  if (!align)
    align = 1;
  // With fillOffset 100, alignment 64 and size 50 the range is 128 to 178; the 28 skipped bytes
  // stay unused until the page rewinds.
  const VkDeviceSize start = (fillOffset + align - 1) / align * align, end = start + desc.reqs.requirements.size;
  if (end >= getSize())
    return false;
  useOffset(target, start);
  fillOffset = end;
  ++refs;
  return true;
}

// The range itself is ignored: space freed in the middle becomes usable again only when the last
// reference goes.
void LinearOccupancyPage::free(const ResourceMemory &)
{
  if (refs && --refs == 0)
    fillOffset = 0;
}

void LinearOccupancyPage::shutdown()
{
  VES_ASSERT(refs == 0);
  fillOffset = 0;
  refs = 0;
  releasePage();
}

void LinearOccupancyPage::printMemoryMap(uint32_t address) const
{
  PageMemMap map(getSize(), address);
  // Ranges freed below the fill pointer still show as used.
  map.markFreeBlock(fillOffset, getSize() - fillOffset);
  map.print();
}

// Indexed by how many of a byte's eight steps are in use, from blank for none to a full block for
// all.
const char *const PageMemMap::symbols[9] = {" ", ".", ":", "|", "\u2551", "\u2591", "\u2592", "\u2593", "\u2588"};

PageMemMap::PageMemMap(VkDeviceSize page_size, uint32_t addr) : pageSize(page_size), step(page_size / totalIndexes), address(addr)
{
  VES_ASSERT((pageSize & step) == 0);
  // Every step starts as used, since callers report only free ranges.
  memset(bits, 0xFF, sizeof(bits));
}

void PageMemMap::markFreeBlock(VkDeviceSize offset, VkDeviceSize size)
{
  // A page with fewer bytes than the map has steps gets a zero step; it stays drawn as used
  // instead of dividing by zero.
  if (!step)
    return;
  // Both ends round down: with a step of 1024, 2048 free bytes at 512 clear steps 0 and 1, while
  // 512 bytes at 0 clear none.
  VkDeviceSize from = offset / step, to = (offset + size) / step;
  VES_ASSERT_RETURN(from < totalIndexes);
  for (VkDeviceSize i = from; i < to && i < totalIndexes; ++i)
    bits[i / 8] &= ~(1u << (i % 8));
}

void PageMemMap::text(char *out, size_t cap) const
{
  size_t n = 0;
  out[0] = 0;
  for (uint8_t byte : bits)
  {
    const char *g = symbols[__builtin_popcount(byte)];
    size_t len = strlen(g);
    // Stops before a glyph that would not fit whole with its terminator, so no multi-byte
    // character is cut. cap must be at least 1.
    if (n + len + 1 > cap)
      break;
    memcpy(out + n, g, len + 1);
    n += len;
  }
}

void PageMemMap::print() const
{
  // Room for 32 glyphs of up to three UTF-8 bytes each, plus the terminator.
  char glyphs[32 * 3 + 1];
  text(glyphs, sizeof(glyphs));
  debug("vulkan: page {%08lX} %03uMb map [%s]", (unsigned long)address, (uint32_t)(pageSize >> 20), glyphs);
}
} // namespace drv3d_vulkan
