// The window layer over the driver's X11 window: the event pump, the main window procedure and its
// components, the handles and the title calls.

#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/linux/x11.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/clipboard.h>
#include <startup/vestaStartupHooks.h>
#include <baseUtil/unicode.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <string.h>


bool vgs_app_active = true;

namespace
{
void *main_wnd = nullptr;
void *app_instance = nullptr;

constexpr int MAX_COMPONENTS = 32;
IWndProcComponent *components[MAX_COMPONENTS] = {};
bool offering = false; // a component's own actions cause nested messages

// The longest clipboard text served to other clients.
constexpr long MAX_CLIPBOARD_BYTES = 16 << 20;
} // namespace

// The main window as the pump last knew it: a size change loses its content, a move keeps it. A window
// made anew (perhaps with the id of one gone) is watched anew.
static Window watched_window = 0;
static int watched_width = -1, watched_height = -1;

void *win32_get_main_wnd() { return main_wnd; }
void win32_set_main_wnd(void *hwnd)
{
  main_wnd = hwnd;
  watched_window = 0;
}
void win32_set_instance(void *hinstance) { app_instance = hinstance; }
void *win32_get_instance() { return app_instance; }

// The driver announces its render window through this hook (it sits below this layer); the kernel's
// title calls reach the window through the other two.
[[maybe_unused]] static const bool hooks_set = (drv3d_x11::set_main_wnd_hook = &win32_set_main_wnd,
  vgs_set_window_title_cb = &workcycle_internal::set_title,
  vgs_set_window_title_tooltip_cb = &workcycle_internal::set_title_tooltip, true);

void add_wnd_proc_component(IWndProcComponent *c)
{
  for (IWndProcComponent *e : components)
    if (e == c)
      return;
  for (IWndProcComponent *&e : components)
    if (!e)
    {
      e = c;
      return;
    }
}

void del_wnd_proc_component(IWndProcComponent *c)
{
  for (IWndProcComponent *&e : components)
    if (e == c)
    {
      e = nullptr;
      return;
    }
}

bool perform_wnd_proc_components(void *hwnd, unsigned msg, uintptr_t wparam, intptr_t lparam, intptr_t &result)
{
  if (offering)
    return false;
  struct Flag
  {
    Flag() { offering = true; }
    ~Flag() { offering = false; }
  } flag;
  for (IWndProcComponent *c : components)
    if (c)
    {
      int answer = c->process(hwnd, msg, wparam, lparam, result);
      if (answer == IWndProcComponent::IMMEDIATE_RETURN)
        return true;
      if (answer == IWndProcComponent::PROCEED_DEF_WND_PROC)
        return false;
    }
  return false;
}

void *detach_all_wnd_proc_components()
{
  IWndProcComponent **copy = new IWndProcComponent *[MAX_COMPONENTS];
  memcpy(copy, components, sizeof(components));
  memset(components, 0, sizeof(components));
  return copy;
}

void attach_all_wnd_proc_components(void *handle)
{
  if (!handle)
    return;
  IWndProcComponent **copy = (IWndProcComponent **)handle;
  memcpy(components, copy, sizeof(components));
  delete[] copy;
}

intptr_t workcycle_internal::main_window_proc(void *hwnd, unsigned msg, uintptr_t wparam, intptr_t lparam)
{
  intptr_t result = 0;
  if (perform_wnd_proc_components(hwnd, msg, wparam, lparam, result))
    return result;
  if (msg != VWM_ACTIVATE)
    return 0;
  if (wparam)
  {
    acquire_all_inpdev();
    if ((wparam == 1 || wparam == 2) && !window_initing && !application_active)
    {
      application_active = vgs_app_active = true;
      debug("activate");
    }
  }
  else
  {
    reset_all_inpdev(true);
    if (!window_initing && application_active)
    {
      application_active = vgs_app_active = false;
      debug("activate-");
      debug_flush(false);
    }
  }
  return 0;
}

Display *workcycle_internal::get_root_display() { return x11.rootDisplay; }

// The clipboard below reads and answers selections through this layer's connection, window and loop.
[[maybe_unused]] static const bool clipboard_hooked = [] {
  clipboard_private::window_hooks = {[]() -> void * { return workcycle_internal::get_root_display(); }, &win32_get_main_wnd,
    &workcycle_internal::idle_loop};
  return true;
}();

static void post(unsigned msg, uintptr_t wparam, intptr_t lparam = 0)
{
  workcycle_internal::main_window_proc(&x11.window, msg, wparam, lparam);
}

static void answer_selection_request(Display *display, const XSelectionRequestEvent &req)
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
    // Bounded read: a longer text (bytes_after left over) is refused rather than cut. The answer goes in
    // one request, so it is also bounded by what one request can carry.
    long limit = MAX_CLIPBOARD_BYTES;
    long request_words = XExtendedMaxRequestSize(display);
    if (request_words <= 0)
      request_words = XMaxRequestSize(display);
    if (request_words * 4 - 64 < limit)
      limit = request_words * 4 - 64;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XA_CUT_BUFFER0, 0, limit / 4, False,
          req.target, &type, &format, &items, &after, &data) == Success &&
        type == req.target && after == 0)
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
  debug("main window close signal received!");
  void *hwnd = win32_get_main_wnd();
  win32_set_main_wnd(nullptr);
  d3d::window_destroyed(hwnd);
  quit_game(0, false, nullptr);
}

// X buttons to indexes: 1 left, 3 right, 2 middle, 8 and up further buttons. The wheel (4, 5) and the
// horizontal wheel (6, 7) have no index.
static int button_index(unsigned button)
{
  switch (button)
  {
    case 1: return 0;
    case 3: return 1;
    case 2: return 2;
    default: return button >= 8 ? int(button) - 5 : -1;
  }
}

static void on_key_press(XKeyEvent &ev)
{
  char text[32];
  int len = 0;
  KeySym sym = 0;
  // XOpenIM can fail; without an input context the plain lookup gives the Latin-1 text.
  if (x11.inputContext)
  {
    Status status = 0;
    len = Xutf8LookupString(x11.inputContext, &ev, text, sizeof(text) - 1, &sym, &status);
    if (status == XBufferOverflow)
      len = 0;
  }
  else
    len = XLookupString(&ev, text, sizeof(text) - 1, &sym, nullptr);
  intptr_t ch = 0;
  if (len > 0)
  {
    if (x11.inputContext)
    {
      uint16_t units[sizeof(text)];
      if (utf8_to_utf16(text, len, units, (int)(sizeof(units) / sizeof(units[0]))) > 0)
        ch = units[0];
    }
    else
      ch = (unsigned char)text[0]; // Latin-1 maps to the same unit
  }
  post(VWM_KEYDOWN, ev.keycode, ch);
}

static void on_focus(const XFocusChangeEvent &ev, bool in)
{
  if (ev.mode == NotifyGrab || ev.mode == NotifyUngrab || ev.detail == NotifyInferior)
    return;
  if (in)
  {
    if (x11.inputContext)
      XSetICFocus(x11.inputContext);
    post(VWM_ACTIVATE, 1);
    return;
  }
  if (x11.inputContext)
    XUnsetICFocus(x11.inputContext);
  if (x11.fullscreen)
    XIconifyWindow(x11.rootDisplay, x11.window, x11.screen);
  post(VWM_ACTIVATE, 0);
}

unsigned workcycle_internal::window_redraw_serial = 0;


// The driver's window reports no exposures of its own: without them a window uncovered while nothing is
// drawn would stay damaged. Added to this connection's mask once per window.
static void watch_window_content(Display *display)
{
  if (!x11.window || x11.window == watched_window)
    return;
  XWindowAttributes wa;
  if (!XGetWindowAttributes(display, x11.window, &wa))
    return;
  XSelectInput(display, x11.window, wa.your_event_mask | ExposureMask);
  watched_window = x11.window;
  watched_width = wa.width, watched_height = wa.height;
  workcycle_internal::window_redraw_serial++;
}

static void on_configure(const XConfigureEvent &ev)
{
  if (ev.window != x11.window)
    return;
  if (ev.window == watched_window && ev.width == watched_width && ev.height == watched_height)
    return;
  watched_width = ev.width, watched_height = ev.height;
  workcycle_internal::window_redraw_serial++;
}

void workcycle_internal::idle_loop()
{
  Display *display = x11.rootDisplay;
  if (!display)
    return;
  watch_window_content(display);
  // A server that stamps the release and the press of a repeat apart, or sends them apart, would make a
  // held key look released now and then; where the server can, it sends presses only while a key repeats.
  static Display *detectable_repeat_on = nullptr;
  if (display != detectable_repeat_on)
  {
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    detectable_repeat_on = display;
  }
  while (XPending(display) > 0)
  {
    XEvent ev;
    XNextEvent(display, &ev);
    switch (ev.type)
    {
      case ButtonPress:
        if (ev.xbutton.button == 4 || ev.xbutton.button == 5)
          post(VWM_WHEEL, uintptr_t(int64_t(ev.xbutton.button == 4 ? 100 : -100)));
        else if (int idx = button_index(ev.xbutton.button); idx >= 0)
          post(VWM_BUTTONDOWN, idx);
        break;
      case ButtonRelease:
        if (int idx = button_index(ev.xbutton.button); idx >= 0)
          post(VWM_BUTTONUP, idx);
        break;
      case MotionNotify:
      case LeaveNotify:
        if (application_active)
          post(VWM_MOUSEMOVE, 0);
        break;
      case KeyPress: on_key_press(ev.xkey); break;
      case KeyRelease:
        if (XEventsQueued(display, QueuedAfterReading))
        {
          XEvent next;
          XPeekEvent(display, &next);
          if (next.type == KeyPress && next.xkey.time == ev.xkey.time && next.xkey.keycode == ev.xkey.keycode)
            break; // auto-repeat: the press that follows is handled normally
        }
        post(VWM_KEYUP, ev.xkey.keycode);
        break;
      case FocusIn:
        window_redraw_serial++;
        on_focus(ev.xfocus, true);
        break;
      case FocusOut:
        window_redraw_serial++;
        on_focus(ev.xfocus, false);
        break;
      case Expose:
        // the last of a series names the whole damage
        if (ev.xexpose.count == 0)
          window_redraw_serial++;
        break;
      case MapNotify: window_redraw_serial++; break;
      case ConfigureNotify: on_configure(ev.xconfigure); break;
      case KeymapNotify:
      case MappingNotify: XRefreshKeyboardMapping(&ev.xmapping); break;
      case SelectionRequest: answer_selection_request(display, ev.xselectionrequest); break;
      case SelectionNotify:
        clipboard_private::set_selection_ready();
        break;
      case ClientMessage:
        if ((Atom)ev.xclient.data.l[0] == x11.wmDeleteWindowAtom && x11.wmDeleteWindowAtom)
        {
          if (!vesta_gui_manager || vesta_gui_manager->canClose())
            close_main_window_and_quit();
        }
        else if ((Atom)ev.xclient.data.l[0] == x11.netWmPingAtom && x11.netWmPingAtom)
        {
          ev.xclient.window = x11.rootWindow;
          XSendEvent(display, x11.rootWindow, False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
        }
        break;
      case DestroyNotify:
        if (ev.xdestroywindow.window == x11.window)
          close_main_window_and_quit();
        break;
      default: break;
    }
  }
}

static Window title_window() { return main_wnd ? *(Window *)main_wnd : 0; }

static void store_title(Display *display, Window w, const char *title, const char *hint, bool utf8)
{
  if (utf8)
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False), 8,
      PropModeReplace, (const unsigned char *)title, (int)strlen(title));
  else
    XStoreName(display, w, title);
  XClassHint classHint;
  classHint.res_name = const_cast<char *>(hint);
  classHint.res_class = const_cast<char *>(hint);
  XSetClassHint(display, w, &classHint);
  XFlush(display);
}

int workcycle_internal::set_title(const char *title, bool utf8) { return set_title_tooltip(title, nullptr, utf8); }

int workcycle_internal::set_title_tooltip(const char *title, const char *tooltip, bool utf8)
{
  Display *display = x11.rootDisplay;
  Window w = title_window();
  if (!display || !w || !title)
    return 0;
  store_title(display, w, title, tooltip ? tooltip : title, utf8);
  return 1;
}
