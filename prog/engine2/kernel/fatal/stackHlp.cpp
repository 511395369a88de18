// Call stacks through the C library's backtrace.
#include <kernel/stackHlp.h>
#include <kernel/vestaLog.h>
#include <baseUtil/vestaSafeArg.h>
#include <execinfo.h>
#include <stdlib.h>

int stackhlp_fill_stack(void **stack, int max_size, int /*skip_frames*/)
{
  if (!stack || max_size <= 0)
    return 0;
  // stackhlp_get_call_stack finds the end of a stack by its first empty slot, so unused slots must
  // hold the marker and not frames of an earlier capture.
  for (int i = 0; i < max_size; i++)
    stack[i] = VES_STACK_EMPTY_SLOT;
  int n = backtrace(stack, max_size);
  // backtrace may store a trailing null frame that it does not count: keep the slots after the count empty.
  for (int i = n < 0 ? 0 : n; i < max_size; i++)
    stack[i] = VES_STACK_EMPTY_SLOT;
  return n;
}

int stackhlp_fill_stack_exact(void **stack, int max_size, const void *)
{
  if (!stack)
    return 0;
  // No frames are captured here: all slots are marked empty, and such a stack prints as "0
  // frames".
  for (int i = 0; i < max_size; i++)
    stack[i] = VES_STACK_EMPTY_SLOT;
  return 0;
}

template <class... A>
static void put(char *&pos, int &left, const char *fmt, const A &...a)
{
  // left counts the terminator too, so 1 means that the buffer is full. The steps below take the
  // result of print_fmt as the characters stored before the terminator.
  if (left <= 1)
    return;
  int n = vesta_with_safe_args([&](const VestaSafeArg *args, int cnt) { return VestaSafeArg::print_fmt(pos, left, fmt, args, cnt); },
    a...);
  pos += n;
  left -= n;
}

const char *stackhlp_get_call_stack(char *buf, int out_buf_sz, const void *const *stack, int max_size)
{
  if (!buf || out_buf_sz <= 0)
    return buf;
  buf[0] = 0;
  char *pos = buf;
  int left = out_buf_sz;
  if (!stack)
  {
    put(pos, left, "n/a");
    return buf;
  }
  int n = 0;
  // Stops at the first empty slot or at max_size, so a completely filled array needs no marker.
  while (n < max_size && stack[n] != VES_STACK_EMPTY_SLOT)
    n++;
  put(pos, left, "Call stack (%d frames):\n", n);
  if (n == 0)
    return buf;
  // The strings live in the same block as the array, so one free releases them all. When the call
  // fails, sym is null and the loop prints bare addresses.
  char **sym = backtrace_symbols((void *const *)stack, n);
  for (int i = 0; i < n && left > 1; i++)
  {
    if (sym && sym[i])
      put(pos, left, "  %s\n", (const char *)sym[i]);
    else
      put(pos, left, "  %p\n", stack[i]);
  }
  ::free(sym);
  return buf;
}

void *stackhlp_get_bp() { return nullptr; }
void dump_thread_callstack(intptr_t) {}
void dump_all_thread_callstacks() {}

void debug_dump_stack(const char *label, int skip_frames)
{
  void *st[32];
  // The stack is captured inside stackhlp_fill_stack, so it begins with the frames of these
  // helpers.
  stackhlp_fill_stack(st, 32, skip_frames);
  char text[4096];
  stackhlp_get_call_stack(text, sizeof(text), st, 32);
  if (label)
    logmessage(LOGLEVEL_DEBUG, "%s: %s", label, (const char *)text);
  else
    logmessage(LOGLEVEL_DEBUG, "%s", (const char *)text);
}
