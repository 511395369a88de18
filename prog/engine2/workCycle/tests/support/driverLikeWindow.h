#pragma once
// A main window made as the 3D driver makes its render window, without the driver: the driver's X11
// record (connection, window, protocol atoms, input method and context, full-screen flag), the window
// manager protocols and the same event mask; announced to the window layer through the driver's hook.
// Include it after GoogleTest: Xlib's macros clash with its names.
#include <drv3d/linux/x11.h>
#include <kernel/vestaTime.h>
#include <workCycle/vestaWindowLayer.h>

#include <X11/Xutil.h>
#include <poll.h>
#include <time.h>
#include <functional>

namespace workcycle_test
{
// Runs the window layer's pump until the condition holds, waiting on the connection (5 s at most).
inline bool pump_until(const std::function<bool()> &done)
{
  const int64_t t0 = ref_time_ticks();
  while (get_time_usec(t0) < 5000000)
  {
    workcycle_internal::idle_loop();
    if (done())
      return true;
    pollfd pfd = {ConnectionNumber(x11.rootDisplay), POLLIN, 0};
    poll(&pfd, 1, 20);
  }
  return false;
}

struct DriverLikeWindow
{
  bool open(int width, int height, bool fullscreen = false, bool with_input_method = true)
  {
    if (!x11.connect())
      return false;
    Display *d = x11.rootDisplay;
    XSetWindowAttributes attrs = {};
    attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | LeaveWindowMask |
                       PointerMotionMask | ButtonMotionMask | KeymapStateMask | StructureNotifyMask | FocusChangeMask;
    x11.window = XCreateWindow(d, x11.rootWindow, 0, 0, (unsigned)width, (unsigned)height, 0, CopyFromParent, InputOutput,
      CopyFromParent, CWEventMask, &attrs);
    x11.netWmPingAtom = XInternAtom(d, "_NET_WM_PING", False);
    x11.wmDeleteWindowAtom = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Atom protocols[2] = {x11.netWmPingAtom, x11.wmDeleteWindowAtom};
    XSetWMProtocols(d, x11.window, protocols, 2);
    if (with_input_method)
    {
      x11.inputMethod = XOpenIM(d, nullptr, nullptr, nullptr);
      if (x11.inputMethod)
        x11.inputContext = XCreateIC(x11.inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
          x11.window, XNFocusWindow, x11.window, nullptr);
    }
    x11.fullscreen = fullscreen;
    if (drv3d_x11::set_main_wnd_hook)
      drv3d_x11::set_main_wnd_hook(&x11.window);
    XMapRaised(d, x11.window);
    return waitMapped();
  }

  void close()
  {
    if (!x11.rootDisplay)
      return;
    x11.closeInputContext();
    if (x11.window)
      XDestroyWindow(x11.rootDisplay, x11.window);
    x11.window = 0;
    XSync(x11.rootDisplay, False);
    if (drv3d_x11::set_main_wnd_hook)
      drv3d_x11::set_main_wnd_hook(nullptr);
    x11.disconnect();
  }
  ~DriverLikeWindow() { close(); }

  bool waitMapped()
  {
    XEvent ev;
    for (int i = 0; i < 500; i++)
    {
      if (XCheckIfEvent(x11.rootDisplay, &ev, &X11::isMapNotify, (XPointer)&x11.window))
        return true;
      pollfd pfd = {ConnectionNumber(x11.rootDisplay), POLLIN, 0};
      poll(&pfd, 1, 10);
    }
    return false;
  }
};
} // namespace workcycle_test
