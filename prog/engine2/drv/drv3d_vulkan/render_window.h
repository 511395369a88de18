#pragma once
// The render window on X11: its creation with the window-manager properties and input context, the
// display-mode check of the primary output, the video mode list and the Vulkan surface of the window.
#include "vulkan_api.h"
#include "vulkan_loader.h"
#include <baseUtil/dynTab.h>
#include <baseUtil/vestaString.h>

namespace drv3d_vulkan
{
struct WindowState
{
  using WindowProc = long (*)(void *hwnd, unsigned msg, unsigned long wparam, long lparam);

  const char *title = nullptr;
  bool windowCreated = false;
  int width = 0, height = 0;
  bool windowed = true;
  float aspectRatio = 0.f;

  // The window procedure given at start-up; the window layer hands it the window's events.
  static WindowProc mainCallback;
  // How long the creation waits for the window to be mapped before it gives up.
  static int mapWaitTimeoutMs;

  // Creates the render window, destroying an existing one first.
  bool setRenderWindowParams();
};

struct SurfaceCreateParams
{
  Display *display = nullptr;
  Window window = 0;
};

// Destroys the render window (its input context and colormap with it) when one was created.
void release_render_window(WindowState &ws);
// Checks that the primary output runs width x height; a mismatch is only logged.
void set_display_mode(int width, int height);
void get_video_modes_list(DynTab<String> &list);
VkSurfaceKHR init_window_surface(VulkanInstance &instance, const SurfaceCreateParams &params);
// The loader library is accepted without a signature test on this platform.
inline bool validate_vulkan_signature(void *) { return true; }
// Waits up to timeout_ms for the MapNotify of the window; false when it did not come.
bool wait_for_map_notify(Display *display, Window window, int timeout_ms);
} // namespace drv3d_vulkan
