#pragma once

// UTF-8 text copy and paste through the X11 selections. The program's own clipboard text is kept in
// the root window's CUT_BUFFER0, from which the window layer's event loop answers other clients.
// Main thread only: reading runs the window layer's event loop while it waits for another owner.

namespace clipboard
{
bool set_clipboard_utf8_text(const char *text);
// Copies at most size - 1 bytes and terminates them; false when there is no text to read.
bool get_clipboard_utf8_text(char *buf, int size);

// Not supported on this platform: do nothing and return false.
bool get_clipboard_ansi_text(char *buf, int size);
bool set_clipboard_ansi_text(const char *text);
bool set_clipboard_bmp_image(const void *pixels, int width, int height, int stride);
} // namespace clipboard

namespace clipboard_private
{
// Called by the window layer's event loop for each selection-notify event.
void set_selection_ready();

// What the window layer lends the clipboard, which sits below it: its X connection (a Display *), its main
// window (a pointer to the Window) and its event loop. Filled in by the window layer; while a hook is null
// the clipboard is unavailable.
struct WindowHooks
{
  void *(*rootDisplay)() = nullptr;
  void *(*mainWindow)() = nullptr;
  void (*pumpEvents)() = nullptr;
};
extern WindowHooks window_hooks;
} // namespace clipboard_private
