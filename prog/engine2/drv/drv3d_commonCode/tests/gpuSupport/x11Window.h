#pragma once
// A small X window for surface tests, with Xlib opened at run time like the driver does.
#include <osApiWrappers/dynLib.h>
#include <chrono>
#include <thread>

namespace vesta_gpu_test
{
class X11TestWindow
{
public:
  X11TestWindow()
  {
    lib = os_dll_load("libX11.so.6");
    if (!lib)
      return;
    auto open = (void *(*)(const char *))os_dll_get_symbol(lib, "XOpenDisplay");
    auto root = (unsigned long (*)(void *))os_dll_get_symbol(lib, "XDefaultRootWindow");
    auto create = (unsigned long (*)(void *, unsigned long, int, int, unsigned, unsigned, unsigned, unsigned long,
      unsigned long))os_dll_get_symbol(lib, "XCreateSimpleWindow");
    closeDisplay = (int (*)(void *))os_dll_get_symbol(lib, "XCloseDisplay");
    destroyWindow = (int (*)(void *, unsigned long))os_dll_get_symbol(lib, "XDestroyWindow");
    if (!open || !root || !create || !closeDisplay || !destroyWindow)
      return;
    // A loaded machine may refuse a connection for a moment while the server accepts others; try for up to 2 s.
    for (int attempt = 0; attempt < 100 && !display; ++attempt)
      if (!(display = open(nullptr)))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (display)
      window = create(display, root(display), 0, 0, 64, 64, 0, 0, 0);
  }
  ~X11TestWindow()
  {
    if (window)
      destroyWindow(display, window);
    if (display)
      closeDisplay(display);
    if (lib)
      os_dll_close(lib);
  }
  bool ok() const { return display && window; }
  void *display = nullptr;
  unsigned long window = 0;

private:
  void *lib = nullptr;
  int (*closeDisplay)(void *) = nullptr;
  int (*destroyWindow)(void *, unsigned long) = nullptr;
};
} // namespace vesta_gpu_test
