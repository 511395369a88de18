#pragma once
// Script heap: every block of a VM family is taken and given back with the size it was allocated with.

#include <stddef.h>
#include <stdint.h>

struct SDVM;
struct SDAllocContextT;

void sd_vm_init_alloc_context(SDAllocContextT **ctx);
void sd_vm_destroy_alloc_context(SDAllocContextT **ctx);
void *sd_vm_malloc(SDAllocContextT *ctx, size_t size);
void *sd_vm_realloc(SDAllocContextT *ctx, void *p, size_t oldsize, size_t size);
void sd_vm_free(SDAllocContextT *ctx, void *p, size_t size);

// Blocks a script asks for by size (arrays, blobs, built strings): null, with nothing allocated or freed,
// when the size is over SD_MAX_SCRIPT_BLOCK or the heap cannot give it, so that the request fails as a
// script error instead of ending the host. On failure the realloc leaves p as it was.
constexpr size_t SD_MAX_SCRIPT_BLOCK = size_t(1) << 31;
void *sd_vm_try_malloc(SDAllocContextT *ctx, size_t size);
void *sd_vm_try_realloc(SDAllocContextT *ctx, void *p, size_t oldsize, size_t size);

// Blocks up to this size come from the context's size classes, larger ones from scriptmem.
constexpr size_t SD_MEM_MAX_SMALL_BLOCK = 328;
constexpr int SD_MEM_SIZE_CLASSES = 42;

namespace sdmemtrace
{
// Process-wide usage counters; 64-bit so that long sessions do not wrap them.
extern int64_t mem_used;
extern int64_t mem_used_max;
extern int64_t mem_cur_ptrs;
extern int64_t mem_max_ptrs;

typedef void (*huge_alloc_hook_t)(unsigned int size, SDVM *vm);
extern huge_alloc_hook_t huge_alloc_hook;
extern size_t huge_alloc_size_threshold;
void set_huge_alloc_hook(huge_alloc_hook_t hook, unsigned int threshold);
} // namespace sdmemtrace

// Freed small blocks kept for reuse, at most this many bytes per heap (and never more than the heap's peak
// of small blocks in use).
constexpr size_t SD_MEM_SPARE_LIMIT = size_t(16) << 20;

// Introspection for tests and statistics: blocks in use, freed blocks kept for reuse and chunks of one size
// class, and the bytes kept for reuse in all classes.
uint32_t sd_vm_class_used_blocks(const SDAllocContextT *ctx, int size_class);
uint32_t sd_vm_class_spare_blocks(const SDAllocContextT *ctx, int size_class);
int sd_vm_class_chunks(const SDAllocContextT *ctx, int size_class);
size_t sd_vm_spare_bytes(const SDAllocContextT *ctx);

// The VM whose execution is running, told to the huge-allocation hook; set by the interpreter.
extern SDVM *sd_mem_current_vm;

// True when this build records every block's size and reports frees and reallocs that name another.
bool sd_vm_checks_sizes();
