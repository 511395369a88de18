#pragma once
// The driver interface's screen update: ends the frame's rendering and records its presentation.
#include <stdint.h>

namespace drv3d_vulkan
{
class DeviceContextServices;

// The driver front end's share of a screen update, filled by the front end: it owns the render-target
// state. Null entries are skipped.
struct ScreenUpdateFrontEnd
{
  // For each bound colour target with a texture: clear its written-as-target flag, and record
  // ctx.resolveFramebufferImage(slot, image) for 2D textures and those created with 0x4000.
  void (*resolveBoundColorTargets)(DeviceContextServices &ctx) = nullptr;
  // Back to the render-target state after construction (both copies), render targets marked dirty.
  void (*resetRenderTargets)() = nullptr;
  // The texture quality control's end of frame.
  void (*onFrameFinished)() = nullptr;
};
extern ScreenUpdateFrontEnd screen_update_front_end;
} // namespace drv3d_vulkan

// Optional hook called after each present.
extern void (*vgs_on_swap_callback)();

namespace d3d
{
// Presents the frame; after an inactive phase the first active call skips one present. Returns the argument.
bool update_screen(bool app_active = true);
} // namespace d3d
