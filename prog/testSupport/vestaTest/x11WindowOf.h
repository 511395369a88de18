#pragma once
// The top-level window of another process, found by its _NET_WM_PID, for tests that click into a program
// they started.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <sys/types.h>

namespace vesta_test
{
// The top-level window whose _NET_WM_PID is the process, or 0.
inline Window window_of_pid(Display *d, pid_t pid)
{
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
    return 0;
  for (unsigned i = 0; i < count && !found; i++)
  {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
          Success &&
        data && items == 1 && *(long *)data == pid)
      found = children[i];
    if (data)
      XFree(data);
  }
  if (children)
    XFree(children);
  return found;
}

// Asks the window to close, as a window manager does (WM_DELETE_WINDOW); false when it could not be sent.
inline bool ask_to_close(Display *d, Window w)
{
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, w, False, NoEventMask, &e) != 0;
  XSync(d, False);
  return sent;
}
} // namespace vesta_test
