// The fatal-error box: the message and the head of the call stack.
#include <startup/vestaStartupHooks.h>
#include <kernel/vestaFatal.h>
#include <baseUtil/vestaSafeArg.h>
#include <stddef.h>
#include <string.h>

// The window layer sits above this room; without it there is no box to show.
int os_message_box(const char *text, const char *caption, int flags) __attribute__((weak));

namespace
{
constexpr int BOX_TEXT_SIZE = 8192;
constexpr int MAX_STACK_LINES = 21;
constexpr ptrdiff_t MAX_STACK_BYTES = 4096;
char fatal_box_text[BOX_TEXT_SIZE];

// Where the shown part of the call stack ends: at the 21st line feed, at the first line feed 4096 bytes or
// more into the text, or at its end.
const char *stack_cut_point(const char *stack)
{
  if (!*stack)
    return stack;
  const char *cur = stack;
  for (int found = 0;;)
  {
    const char *nl = strchr(cur + 1, '\n');
    if (!nl)
      return stack + strlen(stack);
    if (++found == MAX_STACK_LINES || nl - stack >= MAX_STACK_BYTES)
      return nl;
    cur = nl;
  }
}
} // namespace

void messagebox_report_fatal_error(const char *title, const char *msg, const char *call_stack)
{
  if (vgs_execute_quiet)
    return;
  fatal_box_text[0] = '\0';
  if (!msg)
    msg = "";
  int len;
  if (!call_stack)
  {
    VestaSafeArg args[] = {msg};
    len = VestaSafeArg::print_fmt(fatal_box_text, BOX_TEXT_SIZE, "%s", args, 1);
  }
  else
  {
    const char *cut = stack_cut_point(call_stack);
    VestaSafeArg args[] = {msg, int(cut - call_stack), call_stack, *cut ? "\n..." : ""};
    len = VestaSafeArg::print_fmt(fatal_box_text, BOX_TEXT_SIZE, "%s\n%.*s%s", args, 4);
  }
  if (len >= 0 && len < BOX_TEXT_SIZE)
    fatal_box_text[len] = '\0';
  if (os_message_box)
    os_message_box(fatal_box_text, title, 0);
}
