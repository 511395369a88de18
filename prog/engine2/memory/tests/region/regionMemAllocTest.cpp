/*
 * Checks RegionMemAlloc, which carves blocks one after another out of a linked list of pages taken
 * from midmem and does not reuse a block that was freed. A request goes to the first page from the
 * head that has room, and a new page is added when none has. The region remembers only its latest
 * block in lastPtr and lastSize, so size queries, realloc and expand work for that block alone.
 * Small helpers walk the page list, and one test swaps midmem for a heap that can refuse memory.
 */
#include <memory/regionMemAlloc.h>

#include <gtest/gtest.h>
#include <set>
#include <stdint.h>
#include <string.h>
#include <vector>

namespace
{
// Stands in for midmem: forwards to it, but refuses new memory once told to.
class FailingHeap final : public IMemAlloc
{
public:
  // Not owned: destroy() is empty, so the real heap outlives this wrapper.
  IMemAlloc *real;
  bool failing = false;
  int allocations = 0;
  explicit FailingHeap(IMemAlloc *r) : real(r) {}
  void destroy() override {}
  bool isEmpty() override { return real->isEmpty(); }
  size_t getSize(void *p) override { return real->getSize(p); }
  // Going through tryAlloc makes alloc obey the failing flag too, and a refusal returns null
  // without entering the real heap's out-of-memory handling. allocAligned and realloc are
  // forwarded whatever the flag says.
  void *alloc(size_t sz) override { return tryAlloc(sz); }
  void *tryAlloc(size_t sz) override
  {
    if (failing)
      return nullptr;
    allocations++;
    return real->tryAlloc(sz);
  }
  void *allocAligned(size_t sz, size_t a, void *&raw) override { return real->allocAligned(sz, a, raw); }
  void shrink(void *p, size_t sz) override { real->shrink(p, sz); }
  bool expand(void *p, size_t sz) override { return real->expand(p, sz); }
  void *realloc(void *p, size_t sz) override { return real->realloc(p, sz); }
  void free(void *p) override { real->free(p); }
};

// Replaces the global midmem for one scope. Declare it after the heap it installs and before the
// region that uses it: destruction in reverse order then ends the region while its heap is still
// installed, and the heap last.
struct MidmemSwap
{
  IMemAlloc *saved;
  explicit MidmemSwap(IMemAlloc *m) : saved(midmem) { midmem = m; }
  ~MidmemSwap() { midmem = saved; }
};

int page_count(const RegionMemAlloc &r)
{
  int n = 0;
  for (RegionMemPool *p = r.head; p; p = p->next)
    n++;
  return n;
}

// Both ends are compared against the same page, because a block that merely starts inside a page
// could still run past its end.
bool inside_one_page(const RegionMemAlloc &r, const void *b, size_t sz)
{
  for (RegionMemPool *p = r.head; p; p = p->next)
    if ((const char *)b >= p->data() && (const char *)b + sz <= p->data() + p->capacity())
      return true;
  return false;
}
} // namespace

TEST(RegionMemAlloc, AlignedBlocksOneAfterAnother)
{
  RegionMemAlloc r(16);
  ASSERT_NE(r.head, nullptr);
  // The exact offsets checked below hold only if the page data itself starts on a 16-byte
  // boundary.
  ASSERT_EQ((uintptr_t)r.head->data() % 16, 0u);
  char *a = (char *)r.alloc(1);
  char *b = (char *)r.alloc(1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(b - a, 16);
  // The first block covers offset 0, the second is moved up to offset 16 and ends at 17. Padding
  // counts as used once a later block has skipped over it.
  EXPECT_EQ(r.head->used, 17u);
  EXPECT_FALSE(r.isEmpty());
}

TEST(RegionMemAlloc, AlignmentsTable)
{
  // 3 and 100 are not powers of two, so rounding with a bit mask would not pass the remainder
  // check for them.
  const int aligns[] = {1, 3, 8, 16, 64, 100, 4096};
  const size_t sizes[] = {1, 7, 33, 500, 5000};
  for (int a : aligns)
  {
    RegionMemAlloc r(a);
    for (int round = 0; round < 20; round++)
      for (size_t s : sizes)
      {
        void *p = r.alloc(s);
        ASSERT_NE(p, nullptr) << a << " " << s;
        EXPECT_EQ((uintptr_t)p % a, 0u) << a << " " << s;
        EXPECT_TRUE(inside_one_page(r, p, s));
      }
    for (RegionMemPool *p = r.head; p; p = p->next)
      EXPECT_LE(p->used, p->capacity());
  }
}

TEST(RegionMemAlloc, ZeroSizeAndNoHeadGiveNull)
{
  RegionMemAlloc r(16);
  void *p = r.alloc(8);
  ASSERT_NE(p, nullptr);
  // A zero-size request also makes the region forget its latest block, so getSize(p) answers 0
  // although the memory of p is still there.
  EXPECT_EQ(r.alloc(0), nullptr);
  EXPECT_EQ(r.lastPtr, nullptr);
  EXPECT_EQ(r.lastSize, 0u);
  EXPECT_EQ(r.getSize(p), 0u);

  // A region without a head page does not create one on demand, so its requests keep returning
  // null.
  RegionMemAlloc none(nullptr, 16);
  EXPECT_EQ(none.alloc(8), nullptr);
  EXPECT_EQ(none.tryAlloc(8), nullptr);
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(RegionMemPool::alloc(nullptr, 8, 16, 16384), nullptr);
}

TEST(RegionMemAlloc, LargeRequestGetsOwnPageAndEarlierPagesStillServe)
{
  RegionMemAlloc r(16);
  r.alloc(100);
  const size_t big = 40000;
  char *b = (char *)r.alloc(big);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(page_count(r), 2);
  RegionMemPool *second = r.head->next;
  EXPECT_GE(midmem->getSize(second), big + 16 + 16);
  EXPECT_TRUE(b >= second->data() && b + big <= second->data() + second->capacity());
  char *small = (char *)r.alloc(64);
  EXPECT_TRUE(small >= r.head->data() && small < r.head->data() + r.head->capacity()); // first fit from the head
  EXPECT_EQ(page_count(r), 2);
}

TEST(RegionMemAlloc, NewPagesHoldAtLeastTheMinimum)
{
  RegionMemAlloc r(8, 64);
  r.alloc(60);
  r.alloc(60); // no room in the 64-byte head page
  ASSERT_EQ(page_count(r), 2);
  // Neither the 60-byte request nor the 64-byte head decides the size of an added page;
  // MIN_PAGE_DATA is its lower limit.
  EXPECT_GE(r.head->next->capacity(), RegionMemPool::MIN_PAGE_DATA);
}

TEST(RegionMemAlloc, GetSizeReallocExpandOnlyForTheLastBlock)
{
  RegionMemAlloc r(16);
  void *a = r.alloc(100);
  void *b = r.alloc(50);
  EXPECT_EQ(r.getSize(a), 0u);
  EXPECT_EQ(r.getSize(b), 50u);

  struct Case
  {
    // Up to its recorded 50 bytes b succeeds in place, and 51 fails. For a even 10 bytes fail,
    // since its size was forgotten when b was allocated.
    void *p;
    size_t sz;
    bool ok;
  } cases[] = {{b, 10, true}, {b, 50, true}, {b, 51, false}, {a, 10, false}, {a, 100, false}};
  for (const Case &c : cases)
  {
    EXPECT_EQ(r.realloc(c.p, c.sz), c.ok ? c.p : nullptr) << c.sz;
    EXPECT_EQ(r.expand(c.p, c.sz), c.ok) << c.sz;
  }
  EXPECT_EQ(r.getSize(b), 50u); // realloc never changes the recorded size

  void *n = r.realloc(nullptr, 24); // a null pointer asks for a fresh block
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(r.getSize(n), 24u);
}

TEST(RegionMemAlloc, FreeChangesNothingAndMemoryIsNeverReused)
{
  RegionMemAlloc r(8);
  std::set<uintptr_t> seen;
  for (int i = 0; i < 3000; i++)
  {
    char *p = (char *)r.alloc(24);
    ASSERT_NE(p, nullptr);
    memset(p, i & 0xFF, 24);
    // insert() reports false for an address already in the set, so a block handed out twice stops
    // the test here.
    ASSERT_TRUE(seen.insert((uintptr_t)p).second);
    uint64_t used = r.head->used;
    r.free(p);
    r.free(nullptr);
    EXPECT_EQ(r.head->used, used);
  }
  // 3000 blocks of 24 bytes take 72000 bytes, more than the first page holds, so the loop has
  // crossed page changes as well.
  EXPECT_GT(page_count(r), 1);
}

TEST(RegionMemAlloc, FailedPageEndsTheRequest)
{
  FailingHeap heap(midmem);
  MidmemSwap swap(&heap);
  RegionMemAlloc r(16, 256);
  // The first block ends at 200 of 256. A second one would start at 208 and end at 408, so it
  // needs a new page, whereas 16 bytes end at 224 and still fit.
  ASSERT_NE(r.alloc(200), nullptr);
  heap.failing = true;
  EXPECT_EQ(r.alloc(200), nullptr); // needs a page the heap will not give
  EXPECT_EQ(r.lastPtr, nullptr);
  EXPECT_EQ(page_count(r), 1);
  EXPECT_NE(r.alloc(16), nullptr); // the head page still serves what fits
  heap.failing = false;
  EXPECT_NE(r.alloc(200), nullptr);
  EXPECT_EQ(page_count(r), 2);
}

TEST(RegionMemAlloc, OversizedRequestsFailCleanly)
{
  RegionMemAlloc r(16);
  // Adding a header or padding to the first two sizes would wrap: SIZE_MAX + 16 is 15 in 64 bits,
  // and such a tiny page must not be mistaken for a fitting one.
  const size_t sizes[] = {SIZE_MAX, SIZE_MAX - 8, (size_t)1 << 40, 0x7FFFFFFFu};
  for (size_t s : sizes)
    EXPECT_EQ(r.alloc(s), nullptr) << s;
  EXPECT_EQ(page_count(r), 1);
  EXPECT_NE(r.alloc(32), nullptr);
}

TEST(RegionMemAlloc, DestroyReleasesEveryPage)
{
  RegionMemAlloc r(16);
  for (int i = 0; i < 20; i++)
    r.alloc(10000);
  EXPECT_GT(page_count(r), 10);
  r.destroy();
  EXPECT_EQ(r.head, nullptr);
  // After destroy() the region behaves like one built without a head page, and its destructor
  // later meets an empty list.
  EXPECT_EQ(r.alloc(8), nullptr);
  EXPECT_TRUE(r.isEmpty());
}

TEST(RegionMemAlloc, AlignedAllocationsHonourLargerAlignment)
{
  RegionMemAlloc r(8);
  // Occupies the start of the page, so the 256-byte alignment cannot be met simply by taking
  // offset 0.
  r.alloc(3);
  void *raw = nullptr;
  void *p = r.allocAligned(100, 256, raw);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((uintptr_t)p % 256, 0u);
  EXPECT_EQ(raw, p);
  // The constructor accepts an alignment of 3, as AlignmentsTable shows, but allocAligned refuses
  // it and clears raw.
  EXPECT_EQ(r.allocAligned(10, 3, raw), nullptr); // not a power of two
  EXPECT_EQ(raw, nullptr);
}
