#pragma once

// A small stand-in for the window layer: one X display and one main window, the event pump and the
// title calls. The real window and work-cycle code replaces it.

typedef struct _XDisplay Display;

// Main window handle: a pointer to the X window id of the main window (null before it exists).
void *win32_get_main_wnd();
void win32_set_main_wnd(void *hwnd);

// Application instance handle, an opaque value kept for the 3D driver (null at start).
void win32_set_instance(void *hinstance);
void *win32_get_instance();

// True while the application window is active (true at start); set by the main window procedure.
extern bool vgs_app_active;

// Modal message box; the low four bits of flags choose the button set (0: a single "OK"). Answers 1, 2 or 3
// for the first, second or third button of the set, or -1 without showing anything when text or caption is null.
int os_message_box(const char *text, const char *caption, int flags = 0);

namespace workcycle_internal
{
Display *get_root_display();
// Handles every pending X event and returns when the queue is empty.
void idle_loop();
int set_title(const char *title, bool utf8);
int set_title_tooltip(const char *title, const char *tooltip, bool utf8);

// Stand-in start-up: opens the display (null: $DISPLAY) and creates a mapped main window, registering
// it and filling the kernel's title hooks. Returns false when the display cannot be opened.
bool stub_init_main_window(const char *display_name, int width, int height, const char *title);
// Destroys the main window and closes the display.
void stub_shutdown_main_window();
} // namespace workcycle_internal
