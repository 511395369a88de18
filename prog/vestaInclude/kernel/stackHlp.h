#pragma once

#include <stdint.h>

class String;

// Call-stack buffers are arrays of return addresses; a slot with all bits set is empty.
#define VES_STACK_EMPTY_SLOT ((void *)~(uintptr_t)0)

// Marks every slot empty, then captures up to max_size return addresses; returns the count.
// The skip count is not applied on this platform.
int stackhlp_fill_stack(void **stack, int max_size, int skip_frames);
// Marks every slot empty and captures nothing (no context capture on this platform).
int stackhlp_fill_stack_exact(void **stack, int max_size, const void *ctx);

// Writes "Call stack (%d frames):\n" and one "  %s\n" line per captured address; cut at the buffer's end.
const char *stackhlp_get_call_stack(char *buf, int out_buf_sz, const void *const *stack, int max_size);
// The same text as an engine string on strmem (at most 8187 characters).
String stackhlp_get_call_stack_str(const void *const *stack, int max_size);

void *stackhlp_get_bp();
void dump_thread_callstack(intptr_t thread_id);
void dump_all_thread_callstacks();
// Captures 32 frames and logs them at the debug level, after the label when given.
void debug_dump_stack(const char *label = nullptr, int skip_frames = 0);
