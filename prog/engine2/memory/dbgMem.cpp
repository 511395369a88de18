// Entry points of a debug memory manager; this build has none, so they do nothing or answer constants.
#include <memory/vestaMem.h>
#include <kernel/vestaAssert.h>

void set_memory_thread_safe(bool) {}
void protect_all_commited_mem() {}
void enable_protectable_alloc(bool) { VES_ASSERT(0); }
void protect_all_protectable_mem(bool) { VES_ASSERT(0); }
void protect_mem(void *, bool) { VES_ASSERT(0); }

void VesDbgMem::next_generation() {}
void VesDbgMem::dump_all_used_ptrs(bool) {}
void VesDbgMem::dump_leaks(bool) {}
void VesDbgMem::enable_thorough_checks(bool) {}
void VesDbgMem::dump_raw_heap(const char *) {}
const char *VesDbgMem::get_ptr_allocation_call_stack(void *) { return "n/a"; }
bool VesDbgMem::check_ptr(const void *, int *) { return true; }
bool VesDbgMem::check_memory(bool) { return true; }
