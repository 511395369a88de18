#pragma once
// What the d3d entry points record into: the driver's device context and swapchain, and the two
// textures that stand for the swapchain images.
#include "device.h"
#include "device_context.h"

namespace drv3d_vulkan
{
class BaseTex;
// Null while no driver runs (and in tests, the recording context of the device they installed).
inline DeviceContext *front_context() { return static_cast<DeviceContext *>(drv3d_vulkan::get_device().context); }
// The colour and depth wrappers, made on first request.
BaseTex *get_swapchain_color_wrapper();
BaseTex *get_swapchain_depth_wrapper();
// d3d::driver_command's handler; the hooks give it (and the debug events) to the rooms below the driver.
int driver_command(int command, void *par1, void *par2, void *par3);
void install_driver_hooks();
void remove_driver_hooks();
} // namespace drv3d_vulkan
