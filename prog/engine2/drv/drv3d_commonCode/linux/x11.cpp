// The driver's X connection record: error handlers, XRandR loaded at run time, the video mode list.
#include <drv3d/linux/x11.h>

#include <baseUtil/tab.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/framemem.h>
#include <osApiWrappers/dynLib.h>
#include <stdint.h>
#include <stdlib.h>

// The one connection record, shared by whatever uses the display. connect() fills it and
// disconnect() returns it to its empty state.
X11 x11;

namespace drv3d_x11
{
void (*set_main_wnd_hook)(void *hwnd) = nullptr;
}

// The versioned name first: the bare "libXrandr.so" link exists only with the development package.
static const char *const xrandr_library_names[] = {"libXrandr.so.2", "libXrandr.so"};

// With no display the arguments stay untouched. Otherwise the core protocol size is set first, and
// the first XRandR size replaces it when there is one. The sizes array belongs to the library and
// is not freed here.
void X11::getScreenSize(int &width, int &height) const
{
  if (!rootDisplay)
    return;
  width = DisplayWidth(rootDisplay, screen);
  height = DisplayHeight(rootDisplay, screen);
  if (!XRRSizes)
    return;
  debug("XRRSizes present");
  int n = 0;
  XRRScreenSize *sizes = XRRSizes(rootDisplay, XRRRootToScreen ? XRRRootToScreen(rootDisplay, rootWindow) : screen, &n);
  if (sizes && n > 0)
  {
    width = sizes[0].width;
    height = sizes[0].height;
    debug("screen size from xrandr %dx%d. nsizes %d", width, height, n);
  }
}

bool X11::connect()
{
  // Installed before the display is opened, and left installed when opening fails; disconnect()
  // puts the earlier handlers back even without a display.
  prevErrorHandler = XSetErrorHandler(&X11::xDisplayErrorHandler);
  prevIOErrorHandler = XSetIOErrorHandler(&X11::xDisplayIOErrorHandler);
  XInitThreads();
  rootDisplay = XOpenDisplay(nullptr);
  if (!rootDisplay)
  {
    // Nothing can be shown without a display, but that is the caller's failed start to report, not the
    // end of the program; say which display was asked for.
    const char *name = getenv("DISPLAY");
    logerr("cannot connect to X server: no X display (DISPLAY=%s)", name && *name ? name : "unset");
    return false;
  }
  screen = DefaultScreen(rootDisplay);
  rootWindow = RootWindow(rootDisplay, screen);
  // The result is ignored because XRandR is optional: without it the mode list is a fixed one and
  // the screen size comes from the core calls.
  loadXrandr();
  return true;
}

void X11::disconnect()
{
  // The input context and method use the connection, so they go before XCloseDisplay.
  closeInputContext();
  if (rootDisplay)
  {
    if (window)
      XDestroyWindow(rootDisplay, window);
    XCloseDisplay(rootDisplay);
  }
  window = 0;
  rootDisplay = nullptr;
  rootWindow = 0;
  screen = 0;
  wmDeleteWindowAtom = netWmPingAtom = 0;
  fullscreen = false;
  // Only after XCloseDisplay, which runs close hooks that libXrandr registered on the display;
  // unloading earlier would leave them pointing at unmapped code.
  unloadXrandr();
  XSetErrorHandler(prevErrorHandler);
  XSetIOErrorHandler(prevIOErrorHandler);
  prevErrorHandler = nullptr;
  prevIOErrorHandler = nullptr;
}

bool X11::loadXrandr(const char *const *names, int count)
{
  // Dropping an earlier load keeps its handle from leaking and leaves xrandrLib null, which the
  // loop below needs to try any name.
  unloadXrandr();
  for (int i = 0; i < count && !xrandrLib; ++i)
    xrandrLib = os_dll_load(names[i]);
  if (!xrandrLib)
    return false;
// Each pointer bears the name of its library symbol, so the name serves as both variable and
// lookup string. A true result means the library opened, not that every symbol was found.
#define VESTA_XRANDR_RESOLVE(fn) fn = (decltype(fn))os_dll_get_symbol(xrandrLib, #fn);
  VESTA_XRANDR_FUNCS(VESTA_XRANDR_RESOLVE)
#undef VESTA_XRANDR_RESOLVE
  return true;
}

bool X11::loadXrandr() { return loadXrandr(xrandr_library_names, 2); }

void X11::unloadXrandr()
{
#define VESTA_XRANDR_CLEAR(fn) fn = nullptr;
  // Cleared whether or not a library is loaded, so no pointer outlives the code it refers to.
  VESTA_XRANDR_FUNCS(VESTA_XRANDR_CLEAR)
#undef VESTA_XRANDR_CLEAR
  if (xrandrLib)
    os_dll_close(xrandrLib);
  xrandrLib = nullptr;
}

void X11::closeInputContext()
{
  // The context was made from the method, so it is destroyed first.
  if (inputContext)
    XDestroyIC(inputContext);
  inputContext = nullptr;
  if (inputMethod)
    XCloseIM(inputMethod);
  inputMethod = nullptr;
}

static const char *const default_video_modes[] = {"800 x 600", "1024 x 768", "1280 x 720", "1366 x 768", "1280 x 1024",
  "1440 x 900", "1600 x 900", "1680 x 1050", "1920 x 1080", "1920 x 1200"};

void X11::getVideoModeList(DynTab<String> &list)
{
  list.clear();
  if (!hasXrandr())
  {
    for (const char *m : default_video_modes)
      list.push_back(String(m));
    return;
  }
  XRRScreenResources *res = XRRGetScreenResources(rootDisplay, rootWindow);
  if (!res)
    return; // nothing can be listed without the screen resources
  // Sizes already listed, across all outputs: one resolution at several refresh rates, or on two
  // monitors, appears once.
  Tab<uint64_t> seen(framemem);
  for (int o = 0; o < res->noutput; ++o)
  {
    XRROutputInfo *info = XRRGetOutputInfo(rootDisplay, res, res->outputs[o]);
    if (!info)
      continue;
    // An output without a CRTC shows no picture and is skipped. A connection state of unknown
    // still passes.
    if (info->crtc && info->connection != RR_Disconnected)
      for (int m = 0; m < info->nmode; ++m)
        for (int k = 0; k < res->nmode; ++k)
        {
          const XRRModeInfo &mode = res->modes[k];
          // An output names its modes by id only; their sizes are found in the screen's shared
          // mode table.
          if (mode.id != info->modes[m])
            continue;
          // Width in the high half, height in the low: 1920 x 1080 gives 0x0000078000000438.
          const uint64_t key = ((uint64_t)mode.width << 32) | mode.height;
          bool listed = false;
          for (uint64_t s : seen)
            listed |= s == key;
          if (!listed)
          {
            seen.push_back(key);
            list.push_back(String(0, "%d x %d", (int)mode.width, (int)mode.height));
          }
          break;
        }
    XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(res);
}

// Replaces Xlib's default handler, which ends the process, so a failed request is only logged.
// Xlib ignores the return value.
int X11::xDisplayErrorHandler(Display *display, XErrorEvent *event)
{
  char text[512] = "";
  XGetErrorText(display, event->error_code, text, sizeof(text));
  logwarn("x11: error [ %s ]", text);
  return 0;
}

// Called when the connection is lost. Xlib by default exits the process if this handler returns.
int X11::xDisplayIOErrorHandler(Display *)
{
  VES_FATAL("IO fatal error occurred! Application will be terminated");
  return 0;
}

// A predicate in the form XIfEvent takes; arg must point to the awaited Window. The type is tested
// first because xmap is meaningful only for a map event.
Bool X11::isMapNotify(Display *, XEvent *event, XPointer arg)
{
  return event->type == MapNotify && event->xmap.window == *(const Window *)arg;
}
