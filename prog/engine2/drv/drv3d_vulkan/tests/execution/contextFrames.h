#pragma once
// A device, its window and a device context whose frame slots run whole frames, on the software driver
// with validation.
#include "callLog.h"
#include "modeFlags.h"
#include "device_context/execution_context.h"
#include "present/presentTestEnv.h"

namespace exec_test
{
using namespace drv3d_vulkan;
using namespace vk_present_test;

constexpr int W = 96, H = 64;

// Exact in 8 bits: k / 255.
inline VkClearColorValue colour_of(uint32_t rgb)
{
  return {{((rgb >> 16) & 0xFF) / 255.f, ((rgb >> 8) & 0xFF) / 255.f, (rgb & 0xFF) / 255.f, 1.f}};
}

// A device, its window and a device context whose frame slots run the frames.
struct ContextFrames
{
  PresentEnv env;
  std::unique_ptr<DeviceContext> ctx;
  Image *target = nullptr;

  bool start(uint32_t mode, bool log_calls)
  {
    if (!env.up(W, H))
      return false;
    if (log_calls)
      exec_test::install_call_log(env.dev.device);
    call_log.recording = false;
    env.dev.configFlags = mode_flags(mode);
    // sRGB mode keeps the offscreen buffer as the frame's colour target, so the front end can name it.
    SwapchainMode m = env.windowMode();
    m.enableSrgb = 1;
    if (!env.dev.swapchain.init(m))
      return false;
    ctx = std::make_unique<DeviceContext>(env.dev);
    ctx->initExecutionMode(env.dev.configFlags);
    ctx->initFrameStates();
    ctx->makeReadyForFrame();
    target = env.dev.swapchain.offscreenBuffer;
    call_log.recording = true;
    return target != nullptr;
  }

  void clearFrame(uint32_t rgb)
  {
    ctx->recordCommand(CmdClearColorTexture{target, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, colour_of(rgb)});
    ctx->present();
  }

  void stop()
  {
    if (ctx)
    {
      ctx->wait();
      call_log.recording = false;
      // Release the swapchain on the executing side, as the device's shutdown does.
      SwapchainMode none = env.dev.swapchain.activeMode;
      none.surface = VK_NULL_HANDLE;
      if (env.dev.swapchain.activeMode.surface == env.surface)
        env.surface = VK_NULL_HANDLE;
      ctx->changeSwapchainMode(none);
      ctx->shutdownSwapchain();
      ctx->wait();
      ctx->shutdownWorker();
      ctx->shutdownFrameStates();
      ctx.reset();
      env.dev.fenceManager.shutdown(env.dev.device);
      env.dev.shutdownDeviceServices();
    }
    if (exec_test::real_table.vkQueueSubmit)
      exec_test::remove_call_log(env.dev.device);
    env.down();
  }
};

} // namespace exec_test
