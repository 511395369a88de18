#pragma once

// Arena allocator over a chain of large pages taken from midmem. Blocks are carved one after another
// and are never returned one by one: free() does nothing, and the memory goes back only when the
// whole region is released (destroy() or the destructor). Not thread-safe.

#include <memory/vestaMem.h>

// Header at the start of every page; the data area follows it.
struct RegionMemPool
{
  RegionMemPool *next;
  uint64_t used; // bytes of the data area handed out, alignment gaps included

  static constexpr size_t HEADER = 16;
  static constexpr size_t MIN_PAGE_DATA = 16384;

  char *data() { return reinterpret_cast<char *>(this) + HEADER; }
  // Usable data bytes: what midmem reports for the page minus the header.
  size_t capacity();

  // A new page from midmem whose data area holds at least data_size bytes; null when midmem has no memory.
  static RegionMemPool *create(size_t data_size);
  // Returns every page of the chain to midmem.
  static void releaseChain(RegionMemPool *head);

  // sz bytes aligned to `alignment` from the first page of the chain with room (first fit), appending a
  // page with at least min_page_data bytes of data when none has room. Null for sz 0, a null head, a size
  // a page cannot hold, or when midmem cannot supply the page.
  static void *alloc(RegionMemPool *head, size_t sz, int alignment, size_t min_page_data);
};
static_assert(sizeof(RegionMemPool) == RegionMemPool::HEADER, "page header layout");

class RegionMemAlloc final : public IMemAlloc
{
public:
  RegionMemPool *head;
  void *lastPtr;
  uint64_t lastSize;
  int32_t alignment;

  // A region with a fresh head page; alignment below 1 is taken as 1.
  explicit RegionMemAlloc(int align = 16, size_t first_page_data = RegionMemPool::MIN_PAGE_DATA);
  // Adopts an existing chain (released with the region); a null head makes a region that cannot allocate.
  RegionMemAlloc(RegionMemPool *head_page, int align);
  ~RegionMemAlloc() { destroy(); }
  RegionMemAlloc(const RegionMemAlloc &) = delete;
  RegionMemAlloc &operator=(const RegionMemAlloc &) = delete;

  // Releases every page; the region cannot allocate afterwards.
  void destroy() override;
  bool isEmpty() override;
  size_t getSize(void *p) override;
  void *alloc(size_t sz) override;
  void *tryAlloc(size_t sz) override;
  void *allocAligned(size_t sz, size_t align, void *&raw) override;
  void shrink(void *p, size_t sz) override;
  bool expand(void *p, size_t sz) override;
  void *realloc(void *p, size_t sz) override;
  void free(void *p) override;
};
