#pragma once

// The window side of the work cycle: the main window handle, the X11 event pump that turns events into
// window pseudo-messages, the window-procedure components that see those messages first, the title
// setters and the message box. The 3D driver creates the window; its X11 record is what the pump reads.

#include <stdint.h>

typedef struct _XDisplay Display;

// Window pseudo-messages (wparam / lparam).
enum
{
  VWM_ACTIVATE = 6,    // 1 activated (2: by a click, handled the same), 0 deactivated
  VWM_MOUSEMOVE = 8,   // the mouse device reads the pointer itself
  VWM_BUTTONDOWN = 9,  // button index: 0 left, 1 right, 2 middle, 3 and up further buttons
  VWM_BUTTONUP = 10,
  VWM_WHEEL = 11,      // +100 one step away from the user, -100 towards
  VWM_KEYDOWN = 12,    // X key code / first UTF-16 unit of the key's text (0: none)
  VWM_KEYUP = 13,      // X key code
  VWM_CHAR = 14,       // character only (not posted by the pump)
};

// Sees every window message before the main window procedure.
class IWndProcComponent
{
public:
  enum
  {
    PROCEED_OTHER_COMPONENTS = 0,
    PROCEED_DEF_WND_PROC = 1, // no further component; the window procedure still handles it
    IMMEDIATE_RETURN = 2,     // consumed: the window procedure returns result
  };
  virtual int process(void *hwnd, unsigned msg, uintptr_t wparam, intptr_t lparam, intptr_t &result) = 0;
};

// A table of 32 entries: entry 0 first, then the first free one; a full table drops the component.
void add_wnd_proc_component(IWndProcComponent *c);
void del_wnd_proc_component(IWndProcComponent *c);
// True when a component consumed the message (result then holds the answer). Messages caused by a
// component while it handles one bypass the components.
bool perform_wnd_proc_components(void *hwnd, unsigned msg, uintptr_t wparam, intptr_t lparam, intptr_t &result);
// Takes the whole table out (an opaque copy) and puts it back.
void *detach_all_wnd_proc_components();
void attach_all_wnd_proc_components(void *handle);

// Main window handle: a pointer to the X window id of the main window (null before it exists).
void *win32_get_main_wnd();
void win32_set_main_wnd(void *hwnd);

// Application instance handle, an opaque value kept for the 3D driver (null at start).
void win32_set_instance(void *hinstance);
void *win32_get_instance();

// Copy of workcycle_internal::application_active for other subsystems (true at start).
extern bool vgs_app_active;

// Modal message box; the low four bits of flags choose the button set (0: a single "OK"). Answers 1, 2 or 3
// for the first, second or third button of the set, or -1 without showing anything when text or caption is null.
int os_message_box(const char *text, const char *caption, int flags = 0);

namespace workcycle_internal
{
// The display connection of the main window (the driver's), null before it exists.
Display *get_root_display();
// Handles every pending X event and returns when the queue is empty. A close request ends the program.
void idle_loop();
// Raised by the pump for every window event after which the window must be drawn again although nothing
// in it changed: an expose, a size change, a focus change. A host that skips unchanged frames watches it.
extern unsigned window_redraw_serial;
// The main window's procedure: components first, then activation.
intptr_t main_window_proc(void *hwnd, unsigned msg, uintptr_t wparam, intptr_t lparam);
int set_title(const char *title, bool utf8);
int set_title_tooltip(const char *title, const char *tooltip, bool utf8);
} // namespace workcycle_internal
