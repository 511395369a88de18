#pragma once
// The pointer calls over Xlib, on the main window's display connection. Without a display they answer
// an empty position and do nothing.

struct MousePoint
{
  int x, y;
};
struct MouseRect
{
  int left, top, right, bottom;
};

// Window-relative position when the pointer is on the window's screen, else the root position.
bool mouse_api_GetCursorPosRel(MousePoint &pt, void *hwnd);
bool x11_GetCursorPos(MousePoint *pt, void *hwnd);
// Remembered as the last known position, then warped to.
void mouse_api_SetCursorPosRel(void *hwnd, MousePoint pt);
// Movement since the last call; 0, 0 until a first position is known.
void mouse_api_get_deltas(int &dx, int &dy);
// The window's rectangle on the screen, clipped to the root window; the client rectangle is the same
// relative to the window's origin.
void mouse_api_GetWindowRect(void *hwnd, MouseRect &rc);
void mouse_api_GetClientRect(void *hwnd, MouseRect &rc);
bool get_window_screen_rect(void *hwnd, MouseRect *screen, MouseRect *unclipped);
// No real confinement: gives the main window the input focus.
void mouse_api_ClipCursor(const MouseRect *rc);
void mouse_api_SetCapture(void *hwnd);
void mouse_api_ReleaseCapture();
// A blank cursor on the main window, or the default one back.
void mouse_api_hide_cursor(bool hide);
// Forgets the last known position.
void mouse_api_reset_deltas();
