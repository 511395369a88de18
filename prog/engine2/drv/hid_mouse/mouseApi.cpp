/*
 * Queries, warps and hides the X pointer and measures window rectangles over the work cycle's
 * display connection. One stored position links the pointer calls: a warp saves its target there,
 * and the delta call subtracts it from a fresh query and then replaces it. The rectangle calls
 * share a helper that gives both the full and the clipped rectangle.
 */
#include "mouseApi.h"

#include <workCycle/vestaWindowLayer.h>

#include <X11/Xlib.h>

namespace
{
// Both -1 means no position is known, so the next delta call yields 0, 0 and just stores what it
// read.
MousePoint last_pos = {-1, -1};

Display *display() { return workcycle_internal::get_root_display(); }
// The handle points to an X window id; a null handle becomes 0, which the callers treat as no
// window.
Window window_of(void *hwnd) { return hwnd ? *(Window *)hwnd : 0; }
} // namespace

bool mouse_api_GetCursorPosRel(MousePoint &pt, void *hwnd)
{
  pt = {0, 0};
  Display *d = display();
  Window w = window_of(hwnd);
  if (!d || !w)
    return true;
  Window root, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  const bool same_screen = XQueryPointer(d, w, &root, &child, &rx, &ry, &wx, &wy, &mask);
  pt = same_screen ? MousePoint{wx, wy} : MousePoint{rx, ry};
  return true;
}

bool x11_GetCursorPos(MousePoint *pt, void *hwnd) { return pt ? mouse_api_GetCursorPosRel(*pt, hwnd) : false; }

void mouse_api_SetCursorPosRel(void *hwnd, MousePoint pt)
{
  // Stored before the warp so that the jump doesn't count as movement: from 100 to a target of
  // 160, a later reading of 163 gives dx 3, not 63.
  last_pos = pt;
  Display *d = display();
  Window w = window_of(hwnd);
  if (!d || !w)
    return;
  XWarpPointer(d, None, w, 0, 0, 0, 0, pt.x, pt.y);
  XFlush(d);
}

void mouse_api_get_deltas(int &dx, int &dy)
{
  MousePoint p;
  mouse_api_GetCursorPosRel(p, win32_get_main_wnd());
  if (last_pos.x == -1 && last_pos.y == -1)
    dx = dy = 0;
  else
  {
    dx = p.x - last_pos.x;
    dy = p.y - last_pos.y;
  }
  last_pos = p;
}

void mouse_api_reset_deltas() { last_pos = {-1, -1}; }

bool get_window_screen_rect(void *hwnd, MouseRect *screen, MouseRect *unclipped)
{
  Display *d = display();
  Window w = window_of(hwnd);
  if (!w || !screen)
    return false;
  *screen = {0, 0, 0, 0};
  if (unclipped)
    *unclipped = *screen;
  if (!d)
    return true;
  XWindowAttributes wa, ra;
  if (!XGetWindowAttributes(d, w, &wa) || !XGetWindowAttributes(d, wa.root, &ra))
    return true;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, wa.root, 0, 0, &x, &y, &child);
  const MouseRect full = {x, y, x + wa.width, y + wa.height};
  if (unclipped)
    *unclipped = full;
  screen->left = full.left < 0 ? 0 : full.left;
  screen->top = full.top < 0 ? 0 : full.top;
  screen->right = full.right > ra.width ? ra.width : full.right;
  screen->bottom = full.bottom > ra.height ? ra.height : full.bottom;
  return true;
}

void mouse_api_GetWindowRect(void *hwnd, MouseRect &rc)
{
  if (!get_window_screen_rect(hwnd, &rc, nullptr))
    rc = {0, 0, 0, 0};
}

void mouse_api_GetClientRect(void *hwnd, MouseRect &rc)
{
  MouseRect unclipped;
  if (!get_window_screen_rect(hwnd, &rc, &unclipped))
  {
    rc = {0, 0, 0, 0};
    return;
  }
  // For a window 640 wide at x -100 on a wider screen, the clipped edges are 0 and 540, so the
  // client rectangle runs from 100 to 640.
  rc = {rc.left - unclipped.left, rc.top - unclipped.top, rc.right - unclipped.left, rc.bottom - unclipped.top};
}

void mouse_api_ClipCursor(const MouseRect *rc)
{
  Display *d = display();
  Window w = window_of(win32_get_main_wnd());
  if (!rc || !d || !w)
    return;
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XFlush(d);
}

void mouse_api_SetCapture(void *) {}
void mouse_api_ReleaseCapture() {}

void mouse_api_hide_cursor(bool hide)
{
  Display *d = display();
  Window w = window_of(win32_get_main_wnd());
  if (!d || !w)
    return;
  if (!hide)
  {
    XUndefineCursor(d, w);
    XFlush(d);
    return;
  }
  Colormap cmap = DefaultColormap(d, DefaultScreen(d));
  XColor black, exact;
  const bool have_black = XAllocNamedColor(d, cmap, "black", &black, &exact);
  if (!have_black)
    black = XColor{};
  static const char no_bits[8] = {};
  Pixmap blank = XCreateBitmapFromData(d, w, no_bits, 8, 8);
  // The bitmap serves as both shape and mask; with no mask bit set, nothing is drawn whatever the
  // colour.
  Cursor cursor = XCreatePixmapCursor(d, blank, blank, &black, &black, 0, 0);
  XDefineCursor(d, w, cursor);
  // The server keeps the cursor for as long as the window uses it, so the ids can be given back at
  // once.
  XFreeCursor(d, cursor);
  XFreePixmap(d, blank);
  if (have_black)
    XFreeColors(d, cmap, &black.pixel, 1, 0);
  XFlush(d);
}
