#pragma once
// Starting and stopping the 3D driver. Video start-up calls init_driver and then init_video on the main
// thread; a false result names its reason through get_last_error. Video shutdown calls release_driver.
class Driver3dInitCallback;

namespace d3d
{
using main_wnd_f = long(void *hwnd, unsigned msg, unsigned long wparam, long lparam);

// False ("Driver is already created") while the driver runs; otherwise marks it created.
bool init_driver();
// Loader, instance, devices, window, logical device. windowed false asks for full screen at the
// configured size. main_wnd receives the address of the render window's handle. The instance, class
// name, show command, render window, icon and the last pointer are not used on this platform.
bool init_video(void *hinst, main_wnd_f *wnd_proc, bool &windowed, const char *wcname, int ncmdshow, void *&main_wnd,
  void *renderwnd, void *hicon, const char *title, Driver3dInitCallback *cb, void *reserved = nullptr);
// Presents the last frames, waits for the GPU and tears everything down.
void release_driver();
// The Vulkan name of the last recorded result.
const char *get_last_error();
// The driver's version text; "" when unknown.
const char *get_device_driver_version();
} // namespace d3d
