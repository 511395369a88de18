#pragma once
// The driver interface's screen update: ends the frame's rendering and records its presentation.
#include <stdint.h>

namespace drv3d_vulkan
{
class DeviceContextServices;
// The front end's own entries (target_front.cpp).
void front_resolve_bound_color_targets(DeviceContextServices &ctx);
void front_reset_render_targets();

// The driver front end's share of a screen update, filled by the front end: it owns the render-target
// state. Null entries are skipped.
struct ScreenUpdateFrontEnd
{
  // For each bound colour target with a texture: record ctx.resolveFramebufferImage(slot, image) for
  // volume textures and those created with 0x4000.
  void (*resolveBoundColorTargets)(DeviceContextServices &ctx) = &front_resolve_bound_color_targets;
  // Both target sets back to the back buffer, everything to be bound again, a new pass forced.
  void (*resetRenderTargets)() = &front_reset_render_targets;
  // The texture quality control's end of frame.
  void (*onFrameFinished)() = nullptr;
};
extern ScreenUpdateFrontEnd screen_update_front_end;
} // namespace drv3d_vulkan

// Optional hook called after each present.
extern void (*vgs_on_swap_callback)();

// d3d::update_screen is the driver interface's (drv3d/d3dDraw.h).
#include <drv3d/d3dDraw.h>
