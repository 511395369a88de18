/*
 * Exchanges UTF-8 text with the X11 clipboard. Writing stores the text in cut buffer 0 of the root
 * window and makes the main window the owner of both selections. Reading uses that buffer directly
 * if this window or nobody owns the clipboard; otherwise it asks the owner to convert the text and
 * pumps events until set_selection_ready is called or the time runs out. Display, window and event
 * pump come from window_hooks.
 */
#include <osApiWrappers/clipboard.h>
#include <kernel/vestaTime.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <string.h>

namespace clipboard_private
{
WindowHooks window_hooks;
// A plain bool without synchronisation, so it has to be raised on the thread that waits for it,
// for instance from within pumpEvents.
static bool selection_ready = false;
void set_selection_ready() { selection_ready = true; }
} // namespace clipboard_private

namespace
{
constexpr int SELECTION_TIMEOUT_MSEC = 1000;

bool get_display_and_window(Display *&d, Window &w)
{
  const clipboard_private::WindowHooks &h = clipboard_private::window_hooks;
  d = h.rootDisplay ? (Display *)h.rootDisplay() : nullptr;
  void *hwnd = h.mainWindow ? h.mainWindow() : nullptr;
  // The hook returns the address of the window id, not the id itself.
  w = hwnd ? *(Window *)hwnd : 0;
  return d && w;
}
} // namespace

bool clipboard::set_clipboard_utf8_text(const char *text)
{
  Display *d;
  Window w;
  if (!get_display_and_window(d, w))
    return false;
  if (!text)
    text = "";
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, DefaultRootWindow(d), XA_CUT_BUFFER0, utf8, 8, PropModeReplace, (const unsigned char *)text,
    (int)strlen(text));
  Atom clip = XInternAtom(d, "CLIPBOARD", False);
  if (XGetSelectionOwner(d, clip) != w)
    XSetSelectionOwner(d, clip, w, CurrentTime);
  if (XGetSelectionOwner(d, XA_PRIMARY) != w)
    XSetSelectionOwner(d, XA_PRIMARY, w, CurrentTime);
  // Xlib buffers requests, so without a flush the ownership change could stay unsent.
  XFlush(d);
  return true;
}

bool clipboard::get_clipboard_utf8_text(char *buf, int size)
{
  if (!buf || size < 1)
    return false;
  Display *d;
  Window w;
  if (!get_display_and_window(d, w))
    return false;
  Atom clip = XInternAtom(d, "CLIPBOARD", False);
  if (!clip)
    return false;
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);

  Window owner = XGetSelectionOwner(d, clip);
  Window from = DefaultRootWindow(d);
  Atom prop = XA_CUT_BUFFER0;
  bool converted = false;
  if (owner != None && owner != w)
  {
    prop = XInternAtom(d, "VES_SEL_PROP", False);
    XConvertSelection(d, clip, utf8, prop, w, CurrentTime);
    XFlush(d);
    int t0 = get_time_msec();
    // Cleared before events are pumped, so that a signal left from an earlier request cannot end
    // this wait.
    clipboard_private::selection_ready = false;
    while (!clipboard_private::selection_ready)
    {
      if (clipboard_private::window_hooks.pumpEvents)
        clipboard_private::window_hooks.pumpEvents();
      if (clipboard_private::selection_ready)
        break;
      if (get_time_msec() - t0 > SELECTION_TIMEOUT_MSEC)
        return false; // a silent owner keeps the clipboard: the user's text is not wiped
      sleep_msec(1);
    }
    from = w;
    converted = true;
  }

  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char *data = nullptr;
  bool result = false;
  // The length counts 32-bit units: 0x1FFFFFFF of them are almost 2 GB, so the text arrives in one
  // piece. A missing property also returns Success, which is why the type is checked next.
  if (XGetWindowProperty(d, from, prop, 0, 0x1FFFFFFF, False, utf8, &type, &format, &items, &after, &data) == Success)
  {
    if (type == utf8)
    {
      // One byte is kept for the terminator: with size 10 and 25 items, 9 bytes are copied.
      size_t n = items < (unsigned long)(size - 1) ? (size_t)items : (size_t)(size - 1);
      if (n)
        memcpy(buf, data, n);
      buf[n] = '\0';
      result = true;
    }
    if (data)
      XFree(data);
  }
  // Only the transfer property is deleted. Cut buffer 0 has to stay, since it holds the text for
  // later reads.
  if (converted)
    XDeleteProperty(d, w, prop);
  XFlush(d);
  return result;
}

// These entries always refuse, and leave the caller's buffer unwritten.
bool clipboard::get_clipboard_ansi_text(char *, int) { return false; }
bool clipboard::set_clipboard_ansi_text(const char *) { return false; }
bool clipboard::set_clipboard_bmp_image(const void *, int, int, int) { return false; }
