// The screen update: the end of a frame as the driver interface sees it.
#include "screen_update.h"
#include "api_state.h"
#include "device.h"

void (*vgs_on_swap_callback)() = nullptr;

namespace drv3d_vulkan
{
ScreenUpdateFrontEnd screen_update_front_end;
}

using namespace drv3d_vulkan;

bool d3d::update_screen(bool app_active)
{
  // After an inactive phase, the first active frame is skipped.
  if (app_active && !api_state.presentWasActive)
  {
    api_state.presentWasActive = true;
    return true;
  }
  api_state.presentWasActive = app_active;
  DeviceContextServices *ctx = get_device().context;
  if (ctx)
    ctx->endPass();
  const ScreenUpdateFrontEnd &fe = screen_update_front_end;
  if (ctx && fe.resolveBoundColorTargets)
    fe.resolveBoundColorTargets(*ctx);
  if (fe.resetRenderTargets)
    fe.resetRenderTargets();
  if (ctx)
  {
    api_state.framerateLimitingFactor = ctx->getFramerateLimitingFactor();
    ctx->present();
  }
  if (vgs_on_swap_callback)
    vgs_on_swap_callback();
  if (fe.onFrameFinished)
    fe.onFrameFinished();
  return app_active;
}
