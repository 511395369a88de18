// The render window on X11, the display-mode check, the video mode list and the window's surface.
#include "render_window.h"
#include "vulkan_check.h"
#include <drv3d/linux/x11.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <ioSys/dataBlock.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace drv3d_vulkan
{
WindowState::WindowProc WindowState::mainCallback = nullptr;
int WindowState::mapWaitTimeoutMs = 5000;

// The colormap of the current render window, freed with the window it was made for.
static Colormap window_colormap = 0;

// The monotonic clock ignores changes of the system time, so a deadline built from it holds. 12 s
// and 345678901 ns give 12345.
static int64_t now_ms()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Takes the MapNotify out of the event queue and leaves the other events there in their order. The
// limit is one deadline for the whole wait: with 5000 ms, an unrelated event after 1200 ms leaves
// 3800 ms for the next poll, so a stream of events cannot extend it.
bool wait_for_map_notify(Display *display, Window window, int timeout_ms)
{
  const int64_t deadline = now_ms() + timeout_ms;
  XEvent ev;
  for (;;)
  {
    // When nothing queued matches, Xlib also flushes the output buffer here, so the map request is
    // sent before the poll sleeps.
    if (XCheckIfEvent(display, &ev, &X11::isMapNotify, (XPointer)&window))
      return true;
    const int64_t left = deadline - now_ms();
    if (left <= 0)
      return false;
    // The time left is above zero here; a negative timeout would make poll wait without limit. Its
    // result is not needed, since an event, a signal and a timeout all lead back to the queue and
    // the deadline.
    pollfd pfd = {ConnectionNumber(display), POLLIN, 0};
    poll(&pfd, 1, (int)left);
  }
}

// Zeroes the handles as it goes, so a repeated call finds no window or colormap to free.
// windowCreated is left to the callers.
static void destroy_render_window(Display *display)
{
  // The input context belongs to the window; close it and its method before the window goes.
  x11.closeInputContext();
  // Noted before the handles are zeroed, because it decides on the sync at the end.
  const bool destroyed = x11.window || window_colormap;
  if (x11.window)
    XDestroyWindow(display, x11.window);
  x11.window = 0;
  if (window_colormap)
    XFreeColormap(display, window_colormap);
  window_colormap = 0;
  // The connection outlives the window: left in its output buffer, the requests would keep the window
  // on the screen until some later call happens to flush. The sync returns once the server has done them.
  if (destroyed)
    XSync(display, False);
}

void release_render_window(WindowState &ws)
{
  // The window can only be destroyed through an open connection; without one just the flag is
  // cleared.
  if (ws.windowCreated && x11.rootDisplay)
    destroy_render_window(x11.rootDisplay);
  ws.windowCreated = false;
}

// Xlib takes format 32 data as an array of long even where long has 64 bits, hence the long
// parameter.
static void set_cardinal(Display *d, Window w, const char *name, long value)
{
  XChangeProperty(d, w, XInternAtom(d, name, False), XA_CARDINAL, 32, PropModeReplace, (unsigned char *)&value, 1);
}

// Replaces the property with the atoms of the given names, in the same order. The local array has
// four entries, so count must not exceed 4; the longest list passed below has 3.
static void set_atoms(Display *d, Window w, const char *name, const char *const *values, int count)
{
  long atoms[4] = {};
  for (int i = 0; i < count; ++i)
    atoms[i] = (long)XInternAtom(d, values[i], False);
  XChangeProperty(d, w, XInternAtom(d, name, False), XA_ATOM, 32, PropModeReplace, (unsigned char *)atoms, count);
}

// Works in a fixed order: visual, colormap, window, properties, input context, map. windowCreated
// turns true only once the map is confirmed, so after either failure release_render_window has
// nothing to do.
bool WindowState::setRenderWindowParams()
{
  Display *display = x11.rootDisplay;
  if (windowCreated)
  {
    destroy_render_window(display);
    windowCreated = false;
  }

  XVisualInfo tmpl = {};
  tmpl.screen = x11.screen;
  // Only visuals of depth 24 on this screen are considered, and the first one returned is used for
  // both the colormap and the window.
  tmpl.depth = 24;
  int count = 0;
  XVisualInfo *visuals = XGetVisualInfo(display, VisualScreenMask | VisualDepthMask, &tmpl, &count);
  if (!visuals || count < 1)
  {
    if (visuals)
      XFree(visuals);
    VES_FATAL("x11: can't get usefull VisualInfo from xlib");
    return false;
  }
  debug("x11: zero visual info id: %u class: %i depth: %u", (unsigned)visuals[0].visualid, visuals[0].c_class,
    (unsigned)visuals[0].depth);

  // The visual may differ from that of the root window. The server then rejects a window that
  // inherits the parent's colormap or border, so both are given explicitly.
  window_colormap = XCreateColormap(display, x11.rootWindow, visuals[0].visual, AllocNone);
  XSetWindowAttributes attrs = {};
  attrs.border_pixel = 0;
  attrs.override_redirect = False;
  attrs.colormap = window_colormap;
  // StructureNotifyMask is what makes the server report the MapNotify awaited below; without it
  // the creation would run into its timeout.
  attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | LeaveWindowMask | PointerMotionMask |
                     ButtonMotionMask | KeymapStateMask | StructureNotifyMask | FocusChangeMask;
  const unsigned long valueMask = CWBorderPixel | CWOverrideRedirect | CWEventMask | CWColormap;
  x11.window = XCreateWindow(display, x11.rootWindow, 0, 0, (unsigned)width, (unsigned)height, 0, visuals[0].depth, InputOutput,
    visuals[0].visual, valueMask, &attrs);
  Window w = x11.window;
  // The hook receives the address of the shared x11.window field, not a copy of the handle.
  if (drv3d_x11::set_main_wnd_hook)
    drv3d_x11::set_main_wnd_hook(&x11.window);

  const char *name = title ? title : "";
  const DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
  if (settings && settings->getBool("utf8mode", false))
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False), 8,
      PropModeReplace, (const unsigned char *)name, (int)strlen(name));
  else
    XStoreName(display, w, name);

  XClassHint classHint;
  classHint.res_name = const_cast<char *>(name);
  classHint.res_class = const_cast<char *>(name);
  XSetClassHint(display, w, &classHint);

  XWMHints wmHints = {};
  wmHints.flags = InputHint;
  wmHints.input = True;
  XSizeHints sizeHints = {};
  sizeHints.x = sizeHints.y = 0;
  sizeHints.flags = USPosition;
  if (windowed)
  {
    // Minimum equal to maximum: the window manager offers no resizing.
    sizeHints.flags |= PMinSize | PMaxSize;
    sizeHints.min_width = sizeHints.max_width = width;
    sizeHints.min_height = sizeHints.max_height = height;
  }
  XSetWMProperties(display, w, nullptr, nullptr, nullptr, 0, &sizeHints, &wmHints, &classHint);

  set_cardinal(display, w, "_NET_WM_PID", (long)getpid());
  const char *normal = "_NET_WM_WINDOW_TYPE_NORMAL";
  set_atoms(display, w, "_NET_WM_WINDOW_TYPE", &normal, 1);
  set_cardinal(display, w, "_NET_WM_BYPASS_COMPOSITOR", 1);

  // Registering WM_DELETE_WINDOW makes the window manager ask by message when the user closes the
  // window, instead of cutting the connection. The atoms stay in x11 so that incoming messages can
  // be compared with them.
  x11.netWmPingAtom = XInternAtom(display, "_NET_WM_PING", False);
  x11.wmDeleteWindowAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Atom protocols[2] = {x11.netWmPingAtom, x11.wmDeleteWindowAtom};
  XSetWMProtocols(display, w, protocols, 2);

  long dndVersion = 5;
  XChangeProperty(display, w, XInternAtom(display, "XdndAware", False), XA_ATOM, 32, PropModeReplace,
    (unsigned char *)&dndVersion, 1);

  // The context is tied to the window and so comes after it. Without an input method it is
  // skipped, and the creation goes on.
  x11.inputMethod = XOpenIM(display, nullptr, nullptr, nullptr);
  if (x11.inputMethod)
    x11.inputContext = XCreateIC(x11.inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w,
      XNFocusWindow, w, nullptr);

  // The state can be written straight into the property because the window is not mapped yet; the
  // window manager reads it when the map request arrives.
  if (windowed)
  {
    x11.fullscreen = false;
    const char *state[] = {"_NET_WM_STATE_FOCUSED", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"};
    set_atoms(display, w, "_NET_WM_STATE", state, 3);
  }
  else
  {
    x11.fullscreen = true;
    const char *state[] = {"_NET_WM_STATE_FOCUSED", "_NET_WM_STATE_FULLSCREEN"};
    set_atoms(display, w, "_NET_WM_STATE", state, 2);
  }

  XFlush(display);
  XMapRaised(display, w);
  XMoveWindow(display, w, 0, 0);
  // A window manager may hold the map back for good; wait a bounded time instead of forever.
  if (!wait_for_map_notify(display, w, mapWaitTimeoutMs))
  {
    logerr("x11: render window was not mapped within %d ms", mapWaitTimeoutMs);
    destroy_render_window(display);
    // The hook was given the window's address earlier, so it is told that the window is gone.
    if (drv3d_x11::set_main_wnd_hook)
      drv3d_x11::set_main_wnd_hook(nullptr);
    XFree(visuals);
    return false;
  }
  XFlush(display);

  // The casts keep the fraction: 1920 by 1080 gives about 1.78, where an integer division would
  // give 1.
  aspectRatio = (float)width / (float)height;
  XFree(visuals);
  windowCreated = true;
  return true;
}

static void log_display_mode_error(int width, int height) { logerr("vulkan: error setting display mode %dx%d", width, height); }

// The ungrab goes out at once: left in the output buffer, it would keep every other client waiting.
static void ungrab(Display *d)
{
  XUngrabServer(d);
  XFlush(d);
}

// Changes no mode. It looks for the primary output, requires that it is lit and offers the size,
// then compares the size its CRTC runs at. Each other outcome ends in the error log.
void set_display_mode(int width, int height)
{
  if (!x11.hasXrandr())
  {
    log_display_mode_error(width, height);
    return;
  }
  Display *d = x11.rootDisplay;
  XRRScreenResources *res = x11.XRRGetScreenResources(d, x11.rootWindow);
  if (!res)
  {
    log_display_mode_error(width, height);
    return;
  }
  // While the server is grabbed no other client can alter the outputs between the queries. Every
  // exit from here on must pass through ungrab.
  XGrabServer(d);
  for (int o = 0; o < res->noutput; ++o)
  {
    if (x11.XRRGetOutputPrimary(d, x11.rootWindow) != res->outputs[o])
      continue;
    XRROutputInfo *info = x11.XRRGetOutputInfo(d, res, res->outputs[o]);
    if (!info)
      continue;
    if (!info->crtc || info->connection == RR_Disconnected)
    {
      x11.XRRFreeOutputInfo(info);
      continue;
    }
    // The output lists mode ids only; their sizes stand in the screen resources. If id 70 is
    // 1280x720 and id 71 is 1920x1080, a request for 1920x1080 passes over the first and accepts
    // the second.
    bool offered = false;
    for (int m = 0; m < info->nmode && !offered; ++m)
      for (int k = 0; k < res->nmode; ++k)
        if (res->modes[k].id == info->modes[m])
        {
          offered = res->modes[k].width == (unsigned)width && res->modes[k].height == (unsigned)height;
          break;
        }
    if (!offered)
    {
      x11.XRRFreeOutputInfo(info);
      continue;
    }
    // A failed query counts as 0x0 and is reported as a mismatch. The CRTC id comes from info,
    // which is therefore freed only afterwards.
    XRRCrtcInfo *crtc = x11.XRRGetCrtcInfo(d, res, info->crtc);
    const int crtcW = crtc ? (int)crtc->width : 0, crtcH = crtc ? (int)crtc->height : 0;
    if (crtc)
      x11.XRRFreeCrtcInfo(crtc);
    x11.XRRFreeOutputInfo(info);
    ungrab(d);
    x11.XRRFreeScreenResources(res);
    if (crtcW == width && crtcH == height)
      return;
    log_display_mode_error(width, height);
    debug("vulkan: ignoring modified viewport area: original %dx%d, reported %dx%d", width, height, crtcW, crtcH);
    return;
  }
  // Reached when no primary output is set, or when it is unlit or lacks the requested size.
  ungrab(d);
  x11.XRRFreeScreenResources(res);
  log_display_mode_error(width, height);
}

void get_video_modes_list(DynTab<String> &list) { x11.getVideoModeList(list); }

// Returns a null handle both when the entry point was not loaded and when the call fails, so one
// test covers both for the caller.
VkSurfaceKHR init_window_surface(VulkanInstance &instance, const SurfaceCreateParams &params)
{
  VkXlibSurfaceCreateInfoKHR sci = vk_struct<VkXlibSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR);
  sci.flags = 0;
  sci.dpy = params.display;
  sci.window = params.window;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (!instance.vkCreateXlibSurfaceKHR)
    return VK_NULL_HANDLE;
  if (VULKAN_FAIL(instance.vkCreateXlibSurfaceKHR(instance.instance, &sci, nullptr, &surface)))
    return VK_NULL_HANDLE;
  return surface;
}
} // namespace drv3d_vulkan
