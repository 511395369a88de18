#pragma once

// Shared name map of one DataBlock tree with its paged string pool. Names become ids of the hashed
// map; string values are named by pool references, (page number from 1) << 14 | byte offset.

#include <baseUtil/hashNameMap.h>
#include <memory/vestaMem.h>
#include <stdint.h>

// One page of the string pool; its text bytes follow the header.
struct StrPoolPage
{
  StrPoolPage *next;
  uint32_t size; // bytes of text space
  uint32_t used;

  char *text() { return reinterpret_cast<char *>(this + 1); }
  const char *text() const { return reinterpret_cast<const char *>(this + 1); }
};

class DataBlockNM : public HashNameMap, public IMemAlloc
{
public:
  static constexpr uint32_t FIRST_PAGE_SIZE = 1024;
  static constexpr uint32_t PAGE_SIZE = 0x4000;
  static constexpr uint32_t MAX_OFFSET = 0x3FFF;

  const char *filename = nullptr; // the tree's source file name, in the pool
  StrPoolPage *strPool = nullptr; // first page; null when the map has no pool
  IMemAlloc *poolOwnerMem;        // bucket arrays, the tree's param arrays and the pool pages

  // 64 << (hash_bucket_exp & 7) buckets; with_pool makes the first 1024-byte page at once.
  DataBlockNM(IMemAlloc *mem, unsigned hash_bucket_exp, bool with_pool);
  ~DataBlockNM() override;
  DataBlockNM(const DataBlockNM &) = delete;
  DataBlockNM &operator=(const DataBlockNM &) = delete;

  IMemAlloc *getPoolOwnerMem() const { return poolOwnerMem; }

  // Drops one block's reference (VObject's atomic count) without deleting; true when it was the last,
  // so that the owner destroys the map with the allocator it came from.
  bool releaseRef() { return __atomic_sub_fetch(&refCount, 1, __ATOMIC_ACQ_REL) == 0; }

  // Stores a string value and answers its reference, reusing the slot of old_ref when the text fits.
  // Null and the empty text give 0 and store nothing.
  unsigned strDup(const char *s, unsigned old_ref);
  // Text of a reference; the empty text for 0 or a page that doesn't exist.
  const char *getStr(unsigned ref) const;
  // Empties the names and the pool and prepares pages able to take `bytes` bytes.
  void clearAndPrealloc(int bytes);
  // Shrinks bucket arrays and pool pages to their use; names and references stay valid.
  void compact();
  // Stores the tree's file name (null or empty forgets it).
  void setFilename(const char *fn);

  int pageCount() const;
  const StrPoolPage *getPage(int page_no) const; // page_no counts from 1

  // IMemAlloc face over the pool: names and the file name are placed unaligned.
  void destroy() override {}
  bool isEmpty() override { return false; }
  size_t getSize(void *) override { return 0; }
  void *alloc(size_t sz) override;
  void *tryAlloc(size_t sz) override;
  void *allocAligned(size_t sz, size_t alignment, void *&raw) override;
  void shrink(void *p, size_t sz) override;
  bool expand(void *p, size_t sz) override;
  void *realloc(void *p, size_t sz) override;
  void free(void *) override {}

private:
  // Size classes of the first-fit hints below: requests of 4, 8, ... bytes (values) or 1, 2, ... bytes
  // (names); larger requests share the last class.
  static constexpr int FIT_CLASSES = 32;

  // Pages by number (index = page number - 1), so that references resolve without walking the list.
  StrPoolPage **pageTab = nullptr;
  uint32_t pageTabCount = 0, pageTabCap = 0;
  // Index of the first page that may still take a request of each class. A page's free room only
  // shrinks and new pages go to the end, so the pages before a hint can never take such a request:
  // starting the first-fit walk there gives the same page as walking from the first.
  uint32_t valueFitHint[FIT_CLASSES] = {};
  uint32_t nameFitHint[FIT_CLASSES] = {};

  StrPoolPage *addPage(uint32_t size);
  void freePages();
  void resetFitHints();
};

// Id of the name in the tree's map, adding it (into the pool) when absent; -1 for a null name.
int addNameId(HashNameMap *map, const char *name);
