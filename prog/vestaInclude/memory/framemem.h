#pragma once

#include <memory/vestaMem.h>

// Frame allocator of the main thread (10 MiB bump pointer); other threads get tmpmem.
IMemAlloc *framemem_ptr();
// Allocator for containers shared by threads: the frame allocator on the main thread, tmpmem elsewhere.
extern IMemAlloc *framemem_proxy;
// Drops every frame block at once (main thread only; elsewhere nothing).
void reset_framemem();

#define framemem framemem_ptr()
