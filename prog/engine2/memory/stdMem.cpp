// The C-heap allocator behind every named heap, the C entry points and the global operator new.
#include <memory/stdAllocator.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaAssert.h>
#include <baseUtil/limBufWriter.h>
#include <malloc.h>
#include <stdlib.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define VES_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VES_TSAN_BUILD 1
#endif
#endif
#ifndef VES_TSAN_BUILD
#define VES_TSAN_BUILD 0
#endif

VesMemUsageCounters muc = {0, 0}, muc_crt = {0, 0};

static constinit StdDlmallocAllocator std_mem_storage, tmp_mem_storage, ini_mem_storage, mid_mem_storage, str_mem_storage,
  ui_mem_storage, glob_mem_storage, lua_mem_storage;

IMemAlloc *stdmem = nullptr;
IMemAlloc *tmpmem = nullptr;
IMemAlloc *inimem = nullptr;
IMemAlloc *midmem = nullptr;
IMemAlloc *strmem = nullptr;
IMemAlloc *uimem = nullptr;
IMemAlloc *globmem = nullptr;
IMemAlloc *scriptmem = nullptr;
IMemAlloc *defaultmem = nullptr;

bool (*vgs_on_out_of_memory)(size_t sz) = nullptr;

static bool heaps_bound = false;

int vesta_force_init_memmgr()
{
  if (heaps_bound)
    return 1;
  stdmem = &std_mem_storage;
  tmpmem = &tmp_mem_storage;
  inimem = &ini_mem_storage;
  midmem = &mid_mem_storage;
  strmem = &str_mem_storage;
  uimem = &ui_mem_storage;
  globmem = &glob_mem_storage;
  scriptmem = &lua_mem_storage;
  defaultmem = &tmp_mem_storage;
  // The counters start at 0 as statics and are not reset here: operator new may already have counted blocks
  // for initialisers of shared libraries that run before ours.
  heaps_bound = true;
  return 0;
}

namespace
{
// Priority 101 is the first one open to programs: static constructors of every other object may allocate.
struct HeapBinder
{
  HeapBinder() { vesta_force_init_memmgr(); }
};
__attribute__((init_priority(101))) HeapBinder heap_binder;

inline uint64_t units_of(size_t usable) { return (uint64_t)((usable + 15) / 16); }

// units is the low half of the counters' word and chunks the high one: adding chunks * 2^32 + units
// to the word updates both at once. The sum is kept modulo 2^64, so the halves read back exactly
// (see read_counters) as long as units fits an int.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && sizeof(VesMemUsageCounters) == 8 &&
              offsetof(VesMemUsageCounters, units) == 0 && offsetof(VesMemUsageCounters, chunks) == 4);
typedef volatile uint64_t __attribute__((may_alias)) counter_word;
inline counter_word *word_of(VesMemUsageCounters &c) { return reinterpret_cast<counter_word *>(&c); }
constexpr uint64_t one_chunk = uint64_t(1) << 32;

inline void count_block(void *p) { __atomic_add_fetch(word_of(muc), one_chunk + units_of(malloc_usable_size(p)), __ATOMIC_RELAXED); }
inline void uncount_block(void *p)
{
  __atomic_sub_fetch(word_of(muc), one_chunk + units_of(malloc_usable_size(p)), __ATOMIC_RELAXED);
}

struct CounterValues
{
  int units, chunks;
};
// Units are the low half taken as signed; chunks what remains, so a borrow into the high half
// from a passing negative units total does not show in chunks.
inline CounterValues read_counters(VesMemUsageCounters &c)
{
  const uint64_t w = __atomic_load_n(word_of(c), __ATOMIC_RELAXED);
  const int units = (int)(int32_t)(uint32_t)w;
  return {units, (int)(int32_t)(uint32_t)((w - (uint64_t)(int64_t)units) >> 32)};
}

inline bool oom_hook_retry(size_t sz) { return vgs_on_out_of_memory && vgs_on_out_of_memory(sz); }

void write_mem_stats(LimitedBufferWriter &w)
{
  w.append("--- Mem stats ---\n", 18);
  const CounterValues m = read_counters(muc), crt = read_counters(muc_crt);
  w.aprintf("%dK in %d ptrs (CRT: %dK in %d)\n", (int)((int64_t)m.units * 16 / 1024), m.chunks,
    (int)((int64_t)crt.units * 16 / 1024), crt.chunks);
}

// Logs the statistics and raises the fatal error; returns only when the fatal handler cancels.
template <class... A>
void report_out_of_memory(const char *msg, const A &...a)
{
  logmessage(LOGLEVEL_DEBUG, "on mem finished: %s", StdDlmallocAllocator::dumpUsedMem());
  vesta_fatal_typed(__FILE__, __LINE__, true, msg, a...);
}

void *alloc_counted(size_t sz)
{
  void *p = ::malloc(sz);
  while (!p && oom_hook_retry(sz))
    p = ::malloc(sz);
  if (p)
  {
    count_block(p);
    return p;
  }
  report_out_of_memory("Not enough memory to alloc %llu bytes", (unsigned long long)sz);
  return nullptr;
}
} // namespace

const char *StdDlmallocAllocator::dumpUsedMem()
{
  static char buf[2048];
  LimitedBufferWriter w(buf, (int)sizeof(buf));
  buf[0] = 0;
  write_mem_stats(w);
  return buf;
}

void StdDlmallocAllocator::destroy()
{
  uncount_block(this);
  ::free((void *)this);
}

size_t StdDlmallocAllocator::getSize(void *p) { return p ? malloc_usable_size(p) : 0; }

void *StdDlmallocAllocator::alloc(size_t sz) { return alloc_counted(sz); }

void *StdDlmallocAllocator::tryAlloc(size_t sz)
{
  void *p = ::malloc(sz);
  if (p)
    count_block(p);
  return p;
}

void *StdDlmallocAllocator::allocAligned(size_t sz, size_t alignment, void *&raw)
{
  void *p;
  if (alignment)
    p = ::memalign(alignment, sz);
  else
  {
    p = ::valloc(sz);
    alignment = 4096;
  }
  if (p)
  {
    count_block(p);
    raw = p;
    return p;
  }

  // Fall back to an over-allocated block aligned by hand; raw keeps the block to free.
  size_t over = sz + alignment - 1;
  p = ::malloc(over);
  while (!p && oom_hook_retry(over))
    p = ::malloc(over);
  if (p)
  {
    count_block(p);
    raw = p;
    return (void *)(((uintptr_t)p + alignment - 1) / alignment * alignment);
  }
  report_out_of_memory("Not enough memory to alloc %llu bytes", (unsigned long long)over);
  raw = nullptr;
  while (oom_hook_retry(sz))
    if ((p = ::memalign(alignment, sz)) != nullptr)
    {
      count_block(p);
      raw = p;
      return p;
    }
  report_out_of_memory("Not enough memory to alloc %llu bytes (alignment: %u)", (unsigned long long)sz, (unsigned)alignment);
  return nullptr;
}

void *StdDlmallocAllocator::realloc(void *p, size_t sz)
{
  if (p)
    uncount_block(p);
  void *np = ::realloc(p, sz);
  if (np)
  {
    count_block(np);
    return np;
  }
  if (sz == 0)
    return nullptr;
  while (oom_hook_retry(sz))
    if ((np = ::realloc(p, sz)) != nullptr)
    {
      count_block(np);
      return np;
    }
  // The old block is still alive: count it again so that its later free stays balanced.
  if (p)
    count_block(p);
  report_out_of_memory("Not enough memory in realloc(%p,%llu) call", p, (unsigned long long)sz);
  return nullptr;
}

void StdDlmallocAllocator::shrink(void *p, size_t sz)
{
  if (!p || sz >= malloc_usable_size(p))
    return;
  uncount_block(p);
  void *np = ::realloc(p, sz);
  if (np != p && vesta_assert_failed(true, __FILE__, __LINE__, __func__, "p == ::realloc(p, sz)", nullptr))
    VES_DEBUG_BREAK();
  count_block(np ? np : p);
}

bool StdDlmallocAllocator::expand(void *p, size_t sz) { return p && malloc_usable_size(p) >= sz; }

void StdDlmallocAllocator::free(void *p)
{
  if (!p)
    return;
  uncount_block(p);
  ::free(p);
}

extern "C" void *memalloc(size_t sz) { return alloc_counted(sz); }

extern "C" void memfree_anywhere(void *p)
{
  if (!p)
    return;
  uncount_block(p);
  ::free(p);
}

extern "C" void *memalloc_default(size_t sz) { return defaultmem->alloc(sz); }

extern "C" void *memalloc_aligned_default(size_t alignment, size_t sz)
{
  void *pa = nullptr;
  void *p = defaultmem->allocAligned(sz, alignment, pa);
  VES_ASSERT(p == pa);
  return p;
}

extern "C" void memfree_default(void *p) { defaultmem->free(p); }

extern "C" void *memrealloc_default(void *p, size_t sz) { return defaultmem->realloc(p, sz); }

extern "C" void *memcalloc_default(size_t cnt, size_t sz)
{
  size_t total;
  if (__builtin_mul_overflow(cnt, sz, &total))
  {
    report_out_of_memory("Not enough memory to alloc %llu bytes", (unsigned long long)~(size_t)0);
    return nullptr;
  }
  void *p = defaultmem->alloc(total);
  if (p)
    memset(p, 0, total);
  return p;
}

char *str_dup(const char *s, IMemAlloc *a)
{
  if (!s)
    return nullptr;
  size_t len = strlen(s) + 1;
  char *p = (char *)a->alloc(len);
  if (p)
    memcpy(p, s, len);
  return p;
}

void memset_dw(void *p, int v, intptr_t cnt)
{
  if (cnt <= 0)
    return;
  if (v == 0)
  {
    memset(p, 0, (size_t)cnt * 4);
    return;
  }
  uint32_t *d = (uint32_t *)p;
  for (intptr_t i = 0; i < cnt; i++)
    d[i] = (uint32_t)v;
}

size_t vesta_memory_stat::get_malloc_call_count() { return 0; }
int vesta_memory_stat::get_memchunk_count(bool with_crt)
{
  return read_counters(muc).chunks + (with_crt ? read_counters(muc_crt).chunks : 0);
}
int64_t vesta_memory_stat::get_memory_allocated(bool with_crt)
{
  return ((int64_t)read_counters(muc).units + (with_crt ? (int64_t)read_counters(muc_crt).units : 0)) * 16;
}

size_t get_memory_committed() { return 0; }
size_t get_memory_committed_max() { return 0; }
size_t get_phys_mem_used() { return 0; }
size_t get_max_mem_used() { return 0; }

void get_memory_stats(char *buf, int buflen)
{
  if (buflen > 0)
    buf[0] = 0;
  LimitedBufferWriter w(buf, buflen);
  write_mem_stats(w);
}

// The global operator new and delete (all plain forms, so that every pair matches) go through the counted C heap.
// Under ThreadSanitizer its runtime owns them (it must see every block, and clang links them statically):
// blocks from new are then not counted.
#if !VES_TSAN_BUILD
void *operator new(size_t sz)
{
  void *p = memalloc(sz);
  if (!p)
    throw std::bad_alloc();
  return p;
}
void *operator new[](size_t sz) { return operator new(sz); }
void *operator new(size_t sz, const std::nothrow_t &) noexcept { return memalloc(sz); }
void *operator new[](size_t sz, const std::nothrow_t &) noexcept { return memalloc(sz); }
void operator delete(void *p) noexcept { memfree_anywhere(p); }
void operator delete[](void *p) noexcept { memfree_anywhere(p); }
void operator delete(void *p, size_t) noexcept { memfree_anywhere(p); }
void operator delete[](void *p, size_t) noexcept { memfree_anywhere(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { memfree_anywhere(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { memfree_anywhere(p); }
#endif
