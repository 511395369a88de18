#include "sdmem.h"

#include <kernel/vestaAssert.h>
#include <memory/fixedBlockAllocator.h>
#include <memory/vestaMem.h>

#include <new>
#include <string.h>

// Size checks: a free or realloc that names another size than the block was allocated with would
// return the block to the wrong class and leak it; sanitizer and debug builds record every block.
#if defined(DRAVIK_MEM_CHECKS) || defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
#define SD_MEM_CHECK_SIZES 1
#include <unordered_map>
#else
#define SD_MEM_CHECK_SIZES 0
#endif

namespace sdmemtrace
{
int64_t mem_used = 0;
int64_t mem_used_max = 0;
int64_t mem_cur_ptrs = 0;
int64_t mem_max_ptrs = 0;
huge_alloc_hook_t huge_alloc_hook = nullptr;
size_t huge_alloc_size_threshold = size_t(8) << 20;

void set_huge_alloc_hook(huge_alloc_hook_t hook, unsigned int threshold)
{
  huge_alloc_hook = hook;
  huge_alloc_size_threshold = threshold;
}
} // namespace sdmemtrace

SDVM *sd_mem_current_vm = nullptr;

// Freed small blocks wait in a list per class, linked through their first word, and are handed out again
// before the class's chunks are asked. A chunk that empties is given back to the system, which then faults
// its pages in again for the next one: a program that builds and drops the same structures over and over
// (trees, temporaries) would spend its time in the kernel. The lists are bounded, so that a burst does not
// pin its memory: they never hold more than the heap's peak of small blocks in use, nor SD_MEM_SPARE_LIMIT.
struct SpareBlock
{
  SpareBlock *next;
};

struct SDAllocContextT
{
  alignas(FixedBlockAllocator) unsigned char storage[SD_MEM_SIZE_CLASSES][sizeof(FixedBlockAllocator)];
  SpareBlock *spare[SD_MEM_SIZE_CLASSES] = {};
  uint32_t spare_count[SD_MEM_SIZE_CLASSES] = {};
  size_t spare_bytes = 0;
  size_t small_used = 0; // bytes of small blocks handed out and not given back
  size_t small_peak = 0;
#if SD_MEM_CHECK_SIZES
  std::unordered_map<const void *, size_t> sizes;
#endif
  FixedBlockAllocator &cls(int k) { return *reinterpret_cast<FixedBlockAllocator *>(storage[k]); }
  const FixedBlockAllocator &cls(int k) const { return *reinterpret_cast<const FixedBlockAllocator *>(storage[k]); }
};

static inline int size_class(size_t size) { return int((size + 7) / 8); }

// The four classes of 57..88 byte requests (table nodes, closures) start with big chunks.
static inline uint32_t first_chunk_blocks(int k) { return (k >= 8 && k <= 11) ? 512 : 16; }

static inline void raise_max()
{
  using namespace sdmemtrace;
  if (uint64_t(mem_used) > uint64_t(mem_used_max))
    mem_used_max = mem_used;
  if (uint64_t(mem_cur_ptrs) > uint64_t(mem_max_ptrs))
    mem_max_ptrs = mem_cur_ptrs;
}

static inline void tell_huge(size_t size)
{
  if (size >= sdmemtrace::huge_alloc_size_threshold && sdmemtrace::huge_alloc_hook)
    sdmemtrace::huge_alloc_hook((unsigned int)size, sd_mem_current_vm);
}

static void release_spare(SDAllocContextT *ctx);

void sd_vm_init_alloc_context(SDAllocContextT **ctx)
{
  void *mem = midmem->alloc(sizeof(SDAllocContextT));
  SDAllocContextT *c = new (mem) SDAllocContextT;
  for (int k = 0; k < SD_MEM_SIZE_CLASSES; k++)
    new (c->storage[k]) FixedBlockAllocator(k ? uint32_t(k * 8) : 4u, first_chunk_blocks(k));
  *ctx = c;
}

void sd_vm_destroy_alloc_context(SDAllocContextT **ctx)
{
  SDAllocContextT *c = *ctx;
  if (!c)
    return;
  release_spare(c);
  for (int k = 0; k < SD_MEM_SIZE_CLASSES; k++)
  {
    // gives back every chunk and reports the class's blocks still in use
    c->cls(k).~FixedBlockAllocator();
  }
#if SD_MEM_CHECK_SIZES
  int large = 0;
  for (auto &kv : c->sizes) // large blocks still held
    if (kv.second > SD_MEM_MAX_SMALL_BLOCK)
    {
      scriptmem->free(const_cast<void *>(kv.first));
      large++;
    }
  VES_ASSERTF(large == 0, "Memory leak of %d large script heap blocks", large);
#endif
  c->~SDAllocContextT();
  midmem->free(c);
  *ctx = nullptr;
}

#if SD_MEM_CHECK_SIZES
static void record_block(SDAllocContextT *ctx, const void *p, size_t size)
{
  if (ctx && p)
    ctx->sizes[p] = size;
}

// Returns false for a block this context never handed out; corrects a wrong size to the recorded one.
static bool check_block(SDAllocContextT *ctx, const void *p, size_t &size, const char *op)
{
  if (!ctx)
    return true;
  auto it = ctx->sizes.find(p);
  if (it == ctx->sizes.end())
  {
    VES_ASSERT_FAIL("%s: block %p was not allocated by this script heap", op, p);
    return false;
  }
  if (it->second != size)
  {
    VES_ASSERT_FAIL("%s: block %p given back with size %d, allocated with %d", op, p, int64_t(size), int64_t(it->second));
    size = it->second;
  }
  ctx->sizes.erase(it);
  return true;
}
#endif

// Blocks of class 0 (4 bytes) cannot hold the link and go straight back to their chunk.
static inline size_t class_bytes(int k) { return size_t(k) * 8; }

static void *alloc_small(SDAllocContextT *ctx, size_t size)
{
  int k = size_class(size);
  void *p;
  if (SpareBlock *b = ctx->spare[k])
  {
    ctx->spare[k] = b->next;
    ctx->spare_count[k]--;
    ctx->spare_bytes -= class_bytes(k);
    p = b;
  }
  else
    p = ctx->cls(k).allocateOneBlock();
  if (p)
  {
    ctx->small_used += class_bytes(k);
    if (ctx->small_used > ctx->small_peak)
      ctx->small_peak = ctx->small_used;
  }
  return p;
}

static void free_small(SDAllocContextT *ctx, void *p, size_t size)
{
  int k = size_class(size);
  size_t bytes = class_bytes(k);
  ctx->small_used -= bytes;
  size_t limit = ctx->small_peak < SD_MEM_SPARE_LIMIT ? ctx->small_peak : SD_MEM_SPARE_LIMIT;
  if (k > 0 && ctx->spare_bytes + bytes <= limit)
  {
    SpareBlock *b = static_cast<SpareBlock *>(p);
    b->next = ctx->spare[k];
    ctx->spare[k] = b;
    ctx->spare_count[k]++;
    ctx->spare_bytes += bytes;
    return;
  }
  ctx->cls(k).freeOneBlock(p);
}

// Hands every spare block back to its chunk; chunks left empty go back to the system.
static void release_spare(SDAllocContextT *ctx)
{
  for (int k = 0; k < SD_MEM_SIZE_CLASSES; k++)
  {
    for (SpareBlock *b = ctx->spare[k]; b;)
    {
      SpareBlock *next = b->next;
      ctx->cls(k).freeOneBlock(b);
      b = next;
    }
    ctx->spare[k] = nullptr;
    ctx->spare_count[k] = 0;
  }
  ctx->spare_bytes = 0;
}

void *sd_vm_malloc(SDAllocContextT *ctx, size_t size)
{
  sdmemtrace::mem_used += int64_t(size);
  sdmemtrace::mem_cur_ptrs++;
  raise_max();
  tell_huge(size);
  void *p;
  VES_ASSERT(ctx);
  if (!ctx || size > SD_MEM_MAX_SMALL_BLOCK)
    p = scriptmem->alloc(size);
  else
    p = alloc_small(ctx, size);
#if SD_MEM_CHECK_SIZES
  record_block(ctx, p, size);
#endif
  return p;
}

void sd_vm_free(SDAllocContextT *ctx, void *p, size_t size)
{
  if (!p)
    return;
#if SD_MEM_CHECK_SIZES
  if (!check_block(ctx, p, size, "sd_vm_free"))
    return;
#endif
  sdmemtrace::mem_used -= int64_t(size);
  sdmemtrace::mem_cur_ptrs--;
  VES_ASSERT(ctx);
  if (!ctx || size > SD_MEM_MAX_SMALL_BLOCK)
    scriptmem->free(p);
  else
    free_small(ctx, p, size);
}

void *sd_vm_realloc(SDAllocContextT *ctx, void *p, size_t oldsize, size_t size)
{
#if SD_MEM_CHECK_SIZES
  if (p && !check_block(ctx, p, oldsize, "sd_vm_realloc"))
  {
    p = nullptr; // not ours: leave it alone and hand out a fresh block
    oldsize = 0;
  }
#endif
  sdmemtrace::mem_used += int64_t(size) - int64_t(oldsize);
  if (size != 0)
  {
    if (!p)
      sdmemtrace::mem_cur_ptrs++;
    raise_max();
  }
  else if (p)
    sdmemtrace::mem_cur_ptrs--;
  tell_huge(size);

  void *np;
  VES_ASSERT(ctx);
  if (!ctx)
    np = scriptmem->realloc(p, size);
  else if (size > SD_MEM_MAX_SMALL_BLOCK && oldsize > SD_MEM_MAX_SMALL_BLOCK)
    np = scriptmem->realloc(p, size);
  else if (size > SD_MEM_MAX_SMALL_BLOCK)
  {
    np = scriptmem->alloc(size);
    if (p)
    {
      memcpy(np, p, oldsize);
      free_small(ctx, p, oldsize);
    }
  }
  else if (size_class(oldsize) == size_class(size))
    np = p;
  else
  {
    np = alloc_small(ctx, size);
    if (p)
    {
      memcpy(np, p, oldsize < size ? oldsize : size);
      if (oldsize > SD_MEM_MAX_SMALL_BLOCK)
        scriptmem->free(p);
      else
        free_small(ctx, p, oldsize);
    }
  }
#if SD_MEM_CHECK_SIZES
  record_block(ctx, np, size);
#endif
  return np;
}

void *sd_vm_try_malloc(SDAllocContextT *ctx, size_t size)
{
  if (size > SD_MAX_SCRIPT_BLOCK)
    return nullptr;
  if (size <= SD_MEM_MAX_SMALL_BLOCK)
    return sd_vm_malloc(ctx, size);
  tell_huge(size);
  void *p = scriptmem->tryAlloc(size);
  if (!p)
    return nullptr;
  sdmemtrace::mem_used += int64_t(size);
  sdmemtrace::mem_cur_ptrs++;
  raise_max();
#if SD_MEM_CHECK_SIZES
  record_block(ctx, p, size);
#endif
  return p;
}

void *sd_vm_try_realloc(SDAllocContextT *ctx, void *p, size_t oldsize, size_t size)
{
  if (size > SD_MAX_SCRIPT_BLOCK)
    return nullptr;
  if (size <= SD_MEM_MAX_SMALL_BLOCK || !p)
  {
    if (!p)
      return sd_vm_try_malloc(ctx, size);
    return sd_vm_realloc(ctx, p, oldsize, size);
  }
  void *np = sd_vm_try_malloc(ctx, size);
  if (!np)
    return nullptr;
  memcpy(np, p, oldsize < size ? oldsize : size);
  sd_vm_free(ctx, p, oldsize);
  return np;
}

uint32_t sd_vm_class_used_blocks(const SDAllocContextT *ctx, int size_class)
{
  return ctx->cls(size_class).usedBlocks() - ctx->spare_count[size_class];
}

uint32_t sd_vm_class_spare_blocks(const SDAllocContextT *ctx, int size_class) { return ctx->spare_count[size_class]; }

size_t sd_vm_spare_bytes(const SDAllocContextT *ctx) { return ctx->spare_bytes; }

int sd_vm_class_chunks(const SDAllocContextT *ctx, int size_class) { return ctx->cls(size_class).chunkCount(); }

bool sd_vm_checks_sizes() { return SD_MEM_CHECK_SIZES != 0; }
