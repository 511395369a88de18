// Message boxes through FLTK's choice dialog.
#include <workCycle/vestaWindowLayer.h>
#include <kernel/vestaLog.h>

#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include <time.h>

namespace
{
struct ButtonSet
{
  const char *b0, *b1, *b2;
  int answer[3]; // answer for fl_choice's result 0, 1, 2
};

const ButtonSet &button_set(int flags)
{
  static const ButtonSet ok = {"OK", nullptr, nullptr, {1, 1, 1}};
  static const ButtonSet sets[] = {
    ok,
    {"Cancel", "OK", nullptr, {2, 1, 2}},
    {"No", "Yes", nullptr, {2, 1, 2}},
    {"Cancel", "Retry", nullptr, {2, 1, 2}},
    {"Retry", "Abort", "Ignore", {2, 1, 3}},
    {"No", "Yes", "Cancel", {2, 1, 3}},
    {"Try", "Cancel", "Continue", {2, 1, 3}},
  };
  int kind = flags & 0xF;
  return kind < int(sizeof(sets) / sizeof(sets[0])) ? sets[kind] : ok;
}

// FLTK ends the process when it cannot reach the display; open it ourselves, retrying briefly (a
// busy X server can refuse a connection for a moment), and hand it over.
bool ensure_fltk_display()
{
  if (fl_display)
    return true;
  for (int attempt = 0; attempt < 20; attempt++)
  {
    if (Display *d = XOpenDisplay(nullptr))
    {
      fl_open_display(d);
      return true;
    }
    timespec pause = {0, 25 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}
} // namespace

int os_message_box(const char *text, const char *caption, int flags)
{
  debug("%s(%s, %s, %d)", "os_message_box", text, caption, flags);
  if (!text || !caption)
  {
    debug("%s no text or caption", "os_message_box");
    return -1;
  }
  if (!ensure_fltk_display())
  {
    logerr("%s: cannot open the X display: %s: %s", "os_message_box", caption, text);
    return -1;
  }
  const ButtonSet &set = button_set(flags);
  fl_message_title(caption);
  int pressed = fl_choice("%s", set.b0, set.b1, set.b2, text);
  Fl::flush();
  return set.answer[(pressed >= 0 && pressed <= 2) ? pressed : 0];
}
