// Stand-in window layer over Xlib: one display, one main window, the event pump and the title calls.

#include <workCycle/vestaWindowLayer.h>
#include <drv3d/linux/x11.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <string.h>

namespace clipboard_private
{
// Provided by the kernel's clipboard reader when it is linked in.
void set_selection_ready() __attribute__((weak));
} // namespace clipboard_private

namespace
{
// Keeps one X11 main window for the program, either its own or the one the driver announces, and
// pumps its events. Display, window and atoms are looked up anew through active_display(),
// current_window() and their kin, so the calls switch to the driver's record once it holds both a
// display and a window. stub_init_main_window() opens the own connection and installs the title
// callbacks, idle_loop() drains pending events, and stub_shutdown_main_window() undoes the setup.
// The shared state is plain file-level globals without a lock.
Display *own_display = nullptr; // the stand-in's own connection, while no driver window exists
Window main_window = 0;
void *main_wnd = nullptr;
void *app_instance = nullptr;
Atom atom_wm_protocols = 0, atom_wm_delete = 0, atom_net_wm_ping = 0;
} // namespace

void *win32_get_main_wnd() { return main_wnd; }
void win32_set_main_wnd(void *hwnd) { main_wnd = hwnd; }
void win32_set_instance(void *hinstance) { app_instance = hinstance; }
void *win32_get_instance() { return app_instance; }

// The driver announces its render window through this hook; it sits below the window layer.
[[maybe_unused]] static const bool main_wnd_hook_set = (drv3d_x11::set_main_wnd_hook = &win32_set_main_wnd, true);

// Once the driver has made its render window, its X11 record is the display and the window.
static bool driver_window() { return x11.rootDisplay && x11.window; }
// Null until the driver has a window or stub_init_main_window() has succeeded, so idle_loop() and
// the title calls test it before they talk to X.
static Display *active_display() { return driver_window() ? x11.rootDisplay : own_display; }
static Atom delete_atom() { return driver_window() ? x11.wmDeleteWindowAtom : atom_wm_delete; }
static Atom ping_atom() { return driver_window() ? x11.netWmPingAtom : atom_net_wm_ping; }

Display *workcycle_internal::get_root_display() { return active_display(); }

// main_wnd points at a Window and is not the id itself, so the variable behind it must stay alive
// while it is set. With nothing set the result is 0, which the title calls take as "no window".
static Window current_window() { return main_wnd ? *(Window *)main_wnd : 0; }

static void answer_selection_request(const XSelectionRequestEvent &req)
{
  XEvent reply = {};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = req.display;
  reply.xselection.requestor = req.requestor;
  reply.xselection.selection = req.selection;
  reply.xselection.target = req.target;
  reply.xselection.time = req.time;
  // None tells the requestor that the conversion was refused. It is replaced below only after data
  // has been written to the requestor's window.
  reply.xselection.property = None;

  Display *display = active_display();
  Atom targets = XInternAtom(display, "TARGETS", False);
  if (req.target == targets)
  {
    Atom list[2] = {targets, XInternAtom(display, "UTF8_STRING", False)};
    // For format 32 Xlib reads an array of C longs, which is what Atom is, even where a long has
    // 64 bits.
    XChangeProperty(display, req.requestor, req.property, XA_ATOM, 32, PropModeReplace, (unsigned char *)list, 2);
    reply.xselection.property = req.property;
  }
  else
  {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    // The length is counted in 32-bit units, so 0x1FFFFFFF asks for at most 2147483644 bytes and
    // the item count still fits the int cast below. If the property has another type the call
    // succeeds without delivering data, hence the separate type test.
    if (XGetWindowProperty(display, DefaultRootWindow(display), XA_CUT_BUFFER0, 0, 0x1FFFFFFF, False, req.target, &type,
          &format, &items, &after, &data) == Success &&
        type == req.target)
    {
      XChangeProperty(display, req.requestor, req.property, type, format, PropModeReplace, data, (int)items);
      reply.xselection.property = req.property;
    }
    // Stands outside the type test so that a buffer handed back without a match is freed too.
    if (data)
      XFree(data);
  }
  XSendEvent(display, req.requestor, False, 0, &reply);
  XSync(display, False);
}

static void close_main_window_and_quit()
{
  logmessage(LOGLEVEL_DEBUG, "main window close signal received!");
  // Cleared before quitting: current_window() then gives 0, so a DestroyNotify that follows for
  // the same window does not start a second quit. main_window keeps its id, and
  // stub_shutdown_main_window() can still destroy it.
  win32_set_main_wnd(nullptr);
  quit_game(0, false, nullptr);
}

void workcycle_internal::idle_loop()
{
  Display *display = active_display();
  if (!display)
    return;
  const Atom protocols = driver_window() ? XInternAtom(display, "WM_PROTOCOLS", False) : atom_wm_protocols;
  // With XPending() above zero XNextEvent() returns without blocking, so the pump ends on an empty
  // queue instead of stalling the caller.
  while (XPending(display) > 0)
  {
    XEvent ev;
    XNextEvent(display, &ev);
    switch (ev.type)
    {
      case SelectionRequest: answer_selection_request(ev.xselectionrequest); break;
      case SelectionNotify:
        // A weak function that was not linked in has a null address.
        if (clipboard_private::set_selection_ready)
          clipboard_private::set_selection_ready();
        break;
      case ClientMessage:
        if (ev.xclient.message_type == protocols && (Atom)ev.xclient.data.l[0] == delete_atom())
          close_main_window_and_quit(); // no GUI layer here to refuse the close
        else if ((Atom)ev.xclient.data.l[0] == ping_atom())
        {
          // A ping is answered by sending the same event to the root window. Only the window field
          // changes; the window manager matches the reply by the data.
          ev.xclient.window = DefaultRootWindow(display);
          XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
        }
        break;
      case DestroyNotify:
        if (ev.xdestroywindow.window == current_window())
          close_main_window_and_quit();
        break;
      case MappingNotify: XRefreshKeyboardMapping(&ev.xmapping); break;
      default: break; // input goes to the real window procedure once it exists
    }
  }
}

static void set_class_hint(Window w, const char *name)
{
  Display *display = active_display();
  XClassHint hint;
  // XClassHint has non-const members, but XSetClassHint() only reads the strings, so the casts do
  // no harm.
  hint.res_name = const_cast<char *>(name);
  hint.res_class = const_cast<char *>(name);
  XSetClassHint(display, w, &hint);
}

static int store_title(Window w, const char *title, bool utf8)
{
  Display *display = active_display();
  // UTF-8 titles go to _NET_WM_NAME and others to WM_NAME; each form leaves the other property as
  // it was.
  if (utf8)
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False), 8,
      PropModeReplace, (const unsigned char *)title, (int)strlen(title));
  else
    XStoreName(display, w, title);
  return 1;
}

int workcycle_internal::set_title(const char *title, bool utf8)
{
  Display *display = active_display();
  Window w = current_window();
  if (!display || !w || !title)
    return 0;
  store_title(w, title, utf8);
  set_class_hint(w, title);
  // Sends the requests now; they would otherwise sit in Xlib's buffer until something else flushed
  // it.
  XFlush(display);
  return 1;
}

int workcycle_internal::set_title_tooltip(const char *title, const char *tooltip, bool utf8)
{
  Display *display = active_display();
  Window w = current_window();
  if (!display || !w || !title)
    return 0;
  store_title(w, title, utf8);
  set_class_hint(w, tooltip ? tooltip : title);
  XFlush(display);
  return 1;
}

bool workcycle_internal::stub_init_main_window(const char *display_name, int width, int height, const char *title)
{
  // A second call keeps the open window and ignores the new size and title. After a failed open
  // own_display is still null, so a later call tries again.
  if (own_display)
    return true;
  own_display = XOpenDisplay(display_name);
  if (!own_display)
  {
    logerr("cannot open X display '%s'", display_name ? display_name : "");
    return false;
  }
  int screen = DefaultScreen(own_display);
  // X rejects a window with a zero side, so a width or height of 0 or less becomes 1.
  main_window = XCreateSimpleWindow(own_display, RootWindow(own_display, screen), 0, 0, width > 0 ? width : 1,
    height > 0 ? height : 1, 0, BlackPixel(own_display, screen), BlackPixel(own_display, screen));
  // Selected before the window is mapped, so that events from the mapping on arrive.
  // StructureNotifyMask brings the DestroyNotify that idle_loop() handles.
  XSelectInput(own_display, main_window,
    StructureNotifyMask | FocusChangeMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
      PointerMotionMask | LeaveWindowMask | KeymapStateMask);
  atom_wm_protocols = XInternAtom(own_display, "WM_PROTOCOLS", False);
  atom_wm_delete = XInternAtom(own_display, "WM_DELETE_WINDOW", False);
  atom_net_wm_ping = XInternAtom(own_display, "_NET_WM_PING", False);
  Atom protocols[2] = {atom_wm_delete, atom_net_wm_ping};
  XSetWMProtocols(own_display, main_window, protocols, 2);
  XMapWindow(own_display, main_window);
  XFlush(own_display);
  // Must come before set_title(), which finds its window through this pointer and would return 0
  // without it.
  win32_set_main_wnd(&main_window);
  vgs_set_window_title_cb = set_title;
  vgs_set_window_title_tooltip_cb = set_title_tooltip;
  if (title)
    set_title(title, true);
  return true;
}

void workcycle_internal::stub_shutdown_main_window()
{
  vgs_set_window_title_cb = nullptr;
  vgs_set_window_title_tooltip_cb = nullptr;
  if (!own_display)
    return;
  Window w = main_window;
  // The pointer is dropped before the window is destroyed, so title calls no longer find it. The
  // display is closed last because XDestroyWindow() needs it.
  win32_set_main_wnd(nullptr);
  main_window = 0;
  if (w)
    XDestroyWindow(own_display, w);
  XCloseDisplay(own_display);
  own_display = nullptr;
}
