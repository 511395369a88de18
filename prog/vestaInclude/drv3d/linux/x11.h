#pragma once
// The driver's connection to the X server: the display, the run-time loaded XRandR entry points and the
// render window with its atoms and input context. The driver fills it; the window layer's event loop and
// title code read it. Including this header brings Xlib's macros with it.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <baseUtil/dynTab.h>
#include <baseUtil/vestaString.h>

#define VESTA_XRANDR_FUNCS(X)                                                                                            \
  X(XRRSizes) X(XRRRootToScreen) X(XRRGetScreenInfo) X(XRRSetScreenConfig) X(XRRConfigCurrentConfiguration)               \
  X(XRRFreeScreenConfigInfo) X(XRRGetCrtcInfo) X(XRRSetCrtcConfig) X(XRRGetScreenResources) X(XRRGetOutputInfo)            \
  X(XRRFreeScreenResources) X(XRRFreeOutputInfo) X(XRRFreeCrtcInfo) X(XRRGetCrtcGamma) X(XRRSetCrtcGamma) X(XRRAllocGamma) \
  X(XRRFreeGamma) X(XRRGetPanning) X(XRRFreePanning) X(XRRSetPanning) X(XRRSetOutputPrimary) X(XRRGetOutputPrimary)        \
  X(XRRSetScreenSize)

struct X11
{
  XErrorHandler prevErrorHandler = nullptr;
  XIOErrorHandler prevIOErrorHandler = nullptr;
  Display *rootDisplay = nullptr;
  int screen = 0;
  Window rootWindow = 0;

  void *xrandrLib = nullptr;
#define VESTA_XRANDR_DECLARE(fn) decltype(&::fn) fn = nullptr;
  VESTA_XRANDR_FUNCS(VESTA_XRANDR_DECLARE)
#undef VESTA_XRANDR_DECLARE

  Window window = 0;
  Atom wmDeleteWindowAtom = 0;
  Atom netWmPingAtom = 0;
  XIM inputMethod = nullptr;
  XIC inputContext = nullptr;
  bool fullscreen = false;

  // Start-up's connection: the error handlers (previous ones kept), XInitThreads, the default display, its
  // screen and root, and XRandR. False, with the error "cannot connect to X server: no X display ..." logged,
  // when the display cannot be opened; disconnect then puts the previous handlers back.
  bool connect();
  // Closes the input context and method and the display; the handlers go back to the previous ones.
  void disconnect();

  // The library names tried in order; the development-only "libXrandr.so" comes last.
  bool loadXrandr(const char *const *names, int count);
  bool loadXrandr();
  void unloadXrandr();
  bool hasXrandr() const { return XRRGetScreenResources != nullptr; }

  // The screen's size: XRandR's first size where it has one, else the display's; the given size when
  // there is no display.
  void getScreenSize(int &width, int &height) const;
  // Replaces the list's contents with the available modes as "%d x %d" texts.
  void getVideoModeList(DynTab<String> &list);
  // Closes the input context and then the input method, when open.
  void closeInputContext();

  static int xDisplayErrorHandler(Display *display, XErrorEvent *event);
  static int xDisplayIOErrorHandler(Display *display);
  static Bool isMapNotify(Display *display, XEvent *event, XPointer arg);
};

extern X11 x11;

namespace drv3d_x11
{
// The window layer's main-window setter, filled at start-up by the layer (the driver sits below it).
extern void (*set_main_wnd_hook)(void *hwnd);
} // namespace drv3d_x11
