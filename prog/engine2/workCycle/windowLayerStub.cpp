// Stand-in window layer over Xlib: one display, one main window, the event pump and the title calls.

#include <workCycle/vestaWindowLayer.h>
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
Display *display = nullptr;
Window main_window = 0;
void *main_wnd = nullptr;
void *app_instance = nullptr;
Atom atom_wm_protocols = 0, atom_wm_delete = 0, atom_net_wm_ping = 0;
} // namespace

void *win32_get_main_wnd() { return main_wnd; }
void win32_set_main_wnd(void *hwnd) { main_wnd = hwnd; }
void win32_set_instance(void *hinstance) { app_instance = hinstance; }
void *win32_get_instance() { return app_instance; }

Display *workcycle_internal::get_root_display() { return display; }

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
  reply.xselection.property = None;

  Atom targets = XInternAtom(display, "TARGETS", False);
  if (req.target == targets)
  {
    Atom list[2] = {targets, XInternAtom(display, "UTF8_STRING", False)};
    XChangeProperty(display, req.requestor, req.property, XA_ATOM, 32, PropModeReplace, (unsigned char *)list, 2);
    reply.xselection.property = req.property;
  }
  else
  {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XA_CUT_BUFFER0, 0, 0x1FFFFFFF, False, req.target, &type,
          &format, &items, &after, &data) == Success &&
        type == req.target)
    {
      XChangeProperty(display, req.requestor, req.property, type, format, PropModeReplace, data, (int)items);
      reply.xselection.property = req.property;
    }
    if (data)
      XFree(data);
  }
  XSendEvent(display, req.requestor, False, 0, &reply);
  XSync(display, False);
}

static void close_main_window_and_quit()
{
  logmessage(LOGLEVEL_DEBUG, "main window close signal received!");
  win32_set_main_wnd(nullptr);
  quit_game(0, false, nullptr);
}

void workcycle_internal::idle_loop()
{
  if (!display)
    return;
  while (XPending(display) > 0)
  {
    XEvent ev;
    XNextEvent(display, &ev);
    switch (ev.type)
    {
      case SelectionRequest: answer_selection_request(ev.xselectionrequest); break;
      case SelectionNotify:
        if (clipboard_private::set_selection_ready)
          clipboard_private::set_selection_ready();
        break;
      case ClientMessage:
        if (ev.xclient.message_type == atom_wm_protocols && (Atom)ev.xclient.data.l[0] == atom_wm_delete)
          close_main_window_and_quit(); // no GUI layer here to refuse the close
        else if ((Atom)ev.xclient.data.l[0] == atom_net_wm_ping)
        {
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
  XClassHint hint;
  hint.res_name = const_cast<char *>(name);
  hint.res_class = const_cast<char *>(name);
  XSetClassHint(display, w, &hint);
}

static int store_title(Window w, const char *title, bool utf8)
{
  if (utf8)
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False), 8,
      PropModeReplace, (const unsigned char *)title, (int)strlen(title));
  else
    XStoreName(display, w, title);
  return 1;
}

int workcycle_internal::set_title(const char *title, bool utf8)
{
  Window w = current_window();
  if (!display || !w || !title)
    return 0;
  store_title(w, title, utf8);
  set_class_hint(w, title);
  XFlush(display);
  return 1;
}

int workcycle_internal::set_title_tooltip(const char *title, const char *tooltip, bool utf8)
{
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
  if (display)
    return true;
  display = XOpenDisplay(display_name);
  if (!display)
  {
    logerr("cannot open X display '%s'", display_name ? display_name : "");
    return false;
  }
  int screen = DefaultScreen(display);
  main_window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width > 0 ? width : 1,
    height > 0 ? height : 1, 0, BlackPixel(display, screen), BlackPixel(display, screen));
  XSelectInput(display, main_window,
    StructureNotifyMask | FocusChangeMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
      PointerMotionMask | LeaveWindowMask | KeymapStateMask);
  atom_wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  atom_wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  atom_net_wm_ping = XInternAtom(display, "_NET_WM_PING", False);
  Atom protocols[2] = {atom_wm_delete, atom_net_wm_ping};
  XSetWMProtocols(display, main_window, protocols, 2);
  XMapWindow(display, main_window);
  XFlush(display);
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
  if (!display)
    return;
  Window w = main_window;
  win32_set_main_wnd(nullptr);
  main_window = 0;
  if (w)
    XDestroyWindow(display, w);
  XCloseDisplay(display);
  display = nullptr;
}
