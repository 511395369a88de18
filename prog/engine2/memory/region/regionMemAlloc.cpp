/*
 * Carves blocks from a chain of midmem pages by moving each page's used mark forward; single
 * blocks are not given back, and the pages go together in destroy(). A request walks the chain
 * from the head and appends a page when none has room. RegionMemAlloc also remembers its latest
 * block, the only one whose size it can report or that realloc can keep.
 */
#include <memory/regionMemAlloc.h>

#include <stdint.h>

// Offsets inside a page are 32-bit signed, so no page data area reaches 2 GiB.
static constexpr uint64_t MAX_PAGE_DATA = 0x7FFFFFFFull - RegionMemPool::HEADER;

// The page size is not stored but asked of midmem, whose answer may exceed what create()
// requested.
size_t RegionMemPool::capacity()
{
  size_t total = midmem->getSize(this);
  return total > HEADER ? total - HEADER : 0;
}

RegionMemPool *RegionMemPool::create(size_t data_size)
{
  if (data_size > MAX_PAGE_DATA)
    return nullptr;
  RegionMemPool *p = (RegionMemPool *)midmem->tryAlloc(data_size + HEADER);
  if (!p)
    return nullptr;
  p->next = nullptr;
  p->used = 0;
  return p;
}

void RegionMemPool::releaseChain(RegionMemPool *head)
{
  while (head)
  {
    RegionMemPool *n = head->next;
    midmem->free(head);
    head = n;
  }
}

void *RegionMemPool::alloc(RegionMemPool *head, size_t sz, int alignment, size_t min_page_data)
{
  if (!sz || !head)
    return nullptr;
  const uint64_t a = alignment > 0 ? (uint64_t)alignment : 1;
  if (sz > MAX_PAGE_DATA - a) // no page can hold it; a wrapped page size would corrupt the chain
    return nullptr;

  for (RegionMemPool *page = head;; page = page->next)
  {
    const uint64_t cap = page->capacity();
    const uintptr_t base = (uintptr_t)page->data();
    // The address is aligned, not the offset: with base 0x1008, used 5 and a 16, 0x100D rounds up
    // to 0x1010 and ofs is 8.
    const uint64_t aligned = (uint64_t(base) + page->used + a - 1) / a * a;
    const uint64_t ofs = aligned - base;
    if (ofs <= cap && sz <= cap - ofs)
    {
      page->used = ofs + sz;
      return page->data() + ofs;
    }
    if (!page->next)
    {
      // Padding is at most a - 1 bytes, so sz + a fits wherever the page lands; the loop then
      // steps onto it.
      uint64_t want = sz + a;
      if (want < min_page_data)
        want = min_page_data;
      RegionMemPool *np = create(want);
      if (!np) // nothing to walk on: the request fails here
        return nullptr;
      page->next = np;
    }
  }
}

RegionMemAlloc::RegionMemAlloc(int align, size_t first_page_data) :
  head(RegionMemPool::create(first_page_data)), lastPtr(nullptr), lastSize(0), alignment(align > 0 ? align : 1)
{}

// Takes over head_page: destroy() frees the whole chain through midmem.
RegionMemAlloc::RegionMemAlloc(RegionMemPool *head_page, int align) :
  head(head_page), lastPtr(nullptr), lastSize(0), alignment(align > 0 ? align : 1)
{}

void RegionMemAlloc::destroy()
{
  RegionMemPool::releaseChain(head);
  head = nullptr;
  lastPtr = nullptr;
  lastSize = 0;
}

bool RegionMemAlloc::isEmpty()
{
  for (RegionMemPool *p = head; p; p = p->next)
    if (p->used)
      return false;
  return true;
}

size_t RegionMemAlloc::getSize(void *p) { return (p && p == lastPtr) ? (size_t)lastSize : 0; }

void *RegionMemAlloc::tryAlloc(size_t sz)
{
  void *p = RegionMemPool::alloc(head, sz, alignment, RegionMemPool::MIN_PAGE_DATA);
  // A failed request also forgets the previous block, so getSize() then gives 0 for it.
  lastPtr = p;
  lastSize = p ? sz : 0;
  return p;
}

void *RegionMemAlloc::alloc(size_t sz) { return tryAlloc(sz); }

void *RegionMemAlloc::allocAligned(size_t sz, size_t align, void *&raw)
{
  raw = nullptr;
  if (!sz || !align || (align & (align - 1)) || align > 0x40000000u)
    return nullptr;
  // The region alignment may be no power of two: 24 already covers align 8, but 12 does not.
  if (align <= (size_t)alignment && (size_t)alignment % align == 0)
    return raw = tryAlloc(sz);
  void *p = RegionMemPool::alloc(head, sz, (int)align, RegionMemPool::MIN_PAGE_DATA);
  lastPtr = p;
  lastSize = p ? sz : 0;
  return raw = p;
}

void RegionMemAlloc::shrink(void *, size_t) {}

bool RegionMemAlloc::expand(void *p, size_t sz) { return p && p == lastPtr && sz <= lastSize; }

void *RegionMemAlloc::realloc(void *p, size_t sz)
{
  if (!p) // like every allocator: a null pointer asks for a new block
    return tryAlloc(sz);
  // A block that would have to grow, or is not the latest, gives null and stays untouched.
  return (p == lastPtr && sz <= lastSize) ? p : nullptr;
}

void RegionMemAlloc::free(void *) {}
