#pragma once

#include <stddef.h>
#include <stdint.h>

// Allocator interface of every engine allocation. No virtual destructor: allocators are released with destroy().
class IMemAlloc
{
public:
  virtual void destroy() = 0;
  virtual bool isEmpty() = 0;
  virtual size_t getSize(void *p) = 0;                                 // usable size; 0 for null
  virtual void *alloc(size_t sz) = 0;                                  // never null unless the fatal path returns
  virtual void *tryAlloc(size_t sz) = 0;                               // null on failure, no out-of-memory handling
  virtual void *allocAligned(size_t sz, size_t alignment, void *&raw) = 0; // raw receives the pointer to free
  virtual void shrink(void *p, size_t sz) = 0;
  virtual bool expand(void *p, size_t sz) = 0;                         // true when p already holds sz bytes
  virtual void *realloc(void *p, size_t sz) = 0;
  virtual void free(void *p) = 0;

protected:
  ~IMemAlloc() = default;
};

// Named heaps, bound by the first static initialiser of the process (before any other static constructor).
extern IMemAlloc *stdmem;
extern IMemAlloc *tmpmem;
extern IMemAlloc *inimem;
extern IMemAlloc *midmem;
extern IMemAlloc *strmem;
extern IMemAlloc *uimem;
extern IMemAlloc *globmem;
extern IMemAlloc *scriptmem;
extern IMemAlloc *defaultmem; // the same object as tmpmem

// Binds the heaps when not yet bound (returns 0), else returns 1.
int vesta_force_init_memmgr();

// Asked with the failing size before an out-of-memory fatal error; true means memory was released, try again.
extern bool (*vgs_on_out_of_memory)(size_t sz);

extern "C"
{
  void *memalloc(size_t sz);
  void memfree_anywhere(void *p);
  void *memalloc_default(size_t sz);
  void *memalloc_aligned_default(size_t alignment, size_t sz);
  void memfree_default(void *p);
  void *memrealloc_default(void *p, size_t sz);
  void *memcalloc_default(size_t cnt, size_t sz);
}

// Copy of s (with terminator) from the allocator; null for null s or a failed allocation.
char *str_dup(const char *s, IMemAlloc *a);
// Stores cnt 32-bit copies of v from p on.
void memset_dw(void *p, int v, intptr_t cnt);

namespace vesta_memory_stat
{
size_t get_malloc_call_count();
int get_memchunk_count(bool with_crt = false);
int64_t get_memory_allocated(bool with_crt = false);
} // namespace vesta_memory_stat

size_t get_memory_committed();
size_t get_memory_committed_max();
size_t get_phys_mem_used();
size_t get_max_mem_used();
// "--- Mem stats ---\n" and the usage line, written through a bounded writer.
void get_memory_stats(char *buf, int buflen);

// Interface of a debug memory manager; nothing in this build.
void set_memory_thread_safe(bool on);
void protect_all_commited_mem();
void enable_protectable_alloc(bool on);
void protect_all_protectable_mem(bool on);
void protect_mem(void *p, bool on);
namespace VesDbgMem
{
void next_generation();
void dump_all_used_ptrs(bool with_stack = false);
void dump_leaks(bool with_stack = false);
void enable_thorough_checks(bool on);
void dump_raw_heap(const char *name);
const char *get_ptr_allocation_call_stack(void *p);
bool check_ptr(const void *p, int *out_state = nullptr);
bool check_memory(bool terminate = true);
} // namespace VesDbgMem
