#pragma once
// A device on the software driver with the validation layer, optionally with the driver's render window
// and its surface, two frame slots, and a small executor that runs frames the way the replay side does:
// begin the slot, let the swapchain begin its frame, clear the colour target, make it ready, submit, present.
#include "api_state.h"
#include "device.h"
#include "device_memory.h"
#include "frame_info.h"
#include "render_window.h"
#include "swapchain.h"
#include "vkTestInstance.h"
#include <gpuSupport/gpuTestEnv.h>
#include <startup/vestaSettings.h>

#include <gtest/gtest.h>
#include <unistd.h>
#include <chrono>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>
// Xlib's macros clash with gtest names: include it after gtest.
#include <drv3d/linux/x11.h>
#include <X11/Xutil.h>

namespace vk_present_test
{
using namespace drv3d_vulkan;

// The driver's connection; a busy server refuses a new client now and then, so a refusal is retried
// for a while before it counts.
inline bool connect_x11()
{
  auto prev = vgs_fatal_handler;
  vgs_fatal_handler = [](const char *, const char *, const char *, int) { return false; };
  bool ok = false;
  for (int attempt = 0; attempt < 100 && !ok; ++attempt)
    if (!(ok = x11.connect()))
    {
      x11.disconnect();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  vgs_fatal_handler = prev;
  return ok;
}

struct PresentEnv
{
  vesta_gpu_test::ValidationOracle oracle;
  VestaSettingsBlkHolder holder;
  vk_test::TestInstance t;
  Device dev;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  FrameInfo frames[2];
  uint32_t frameNo = 0;
  bool deviceUp = false, framesUp = false, windowUp = false;
  int64_t lastWaited = -1;
  // Device extensions besides the swapchain's, as the driver's own start-up enables them.
  std::vector<const char *> extraExtensions;
  // Feature structures for the device's creation (a pNext chain).
  const void *deviceCreateNext = nullptr;

  ~PresentEnv() { down(); }

  // The layer and the driver keep per-object state in their globals; unloaded with the instance, that state
  // would read as leaked. Holding them loaded keeps it reachable (and attributable) until exit.
  static void keepDriverLibrariesLoaded()
  {
    static void *layer = dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NOLOAD);
    static void *driver = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NOLOAD);
    (void)layer;
    (void)driver;
  }

  // The window of the given size (0: none), its surface, and a device whose graphics queue presents to it.
  bool up(int width, int height)
  {
    oracle.writeSettings(t.settings);
    if (!t.bringUp())
      return false;
    keepDriverLibrariesLoaded();
    std::vector<PhysicalDeviceSet> sets = collect_physical_devices(t.st.instance);
    if (sets.empty())
      return false;
    dev.physicalDeviceInfo = std::move(sets[0]);
    if (width > 0)
    {
      if (!connect_x11())
        return false;
      windowUp = true;
      WindowState &ws = api_state.windowState;
      ws = WindowState();
      ws.title = "present test";
      ws.width = width;
      ws.height = height;
      if (!ws.setRenderWindowParams())
        return false;
      surface = init_window_surface(t.st.instance, {x11.rootDisplay, x11.window});
      if (!surface)
        return false;
    }
    DeviceQueueGroup::Info info;
    if (surface)
    {
      if (!info.init(t.st.instance, dev.physicalDeviceInfo.device, surface, dev.physicalDeviceInfo.queueFamilyProperties))
        return false;
    }
    static const float priorities[3] = {1.f, 1.f, 1.f};
    DeviceQueueCreateInfoList cis = build_queue_create_info(info, priorities);
    std::vector<const char *> exts = {"VK_KHR_swapchain"};
    exts.insert(exts.end(), extraExtensions.begin(), extraExtensions.end());
    VkDeviceCreateInfo dci = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    dci.queueCreateInfoCount = cis.count;
    dci.pQueueCreateInfos = cis.info;
    dci.enabledExtensionCount = (uint32_t)exts.size();
    dci.ppEnabledExtensionNames = exts.data();
    dci.pNext = deviceCreateNext;
    if (!dev.device.init(&t.st.instance, dev.physicalDeviceInfo.device, dci))
      return false;
    dev.queues = DeviceQueueGroup(dev.device, info);
    dev.memory = std::make_unique<DeviceMemoryPool>(dev.device);
    dev.memory->init(dev.physicalDeviceInfo.memoryProperties);
    set_device(&dev);
    dev.init(dev.resourceLock, dev.physicalDeviceInfo, *dev.memory);
    deviceUp = true;
    for (FrameInfo &f : frames)
      f.init(dev.device, dev.queues[QUEUE_GRAPHICS].family, false);
    framesUp = true;
    return true;
  }

  SwapchainMode windowMode() const
  {
    SwapchainMode m;
    m.surface = surface;
    m.extent = {(uint32_t)api_state.windowState.width, (uint32_t)api_state.windowState.height};
    m.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    return m;
  }

  FrameInfo &frame() { return frames[frameNo % 2]; }

  // Starts the next slot as the device context does: the slot first, then the swapchain.
  FrameInfo &beginFrame(bool with_swapchain = true)
  {
    ++frameNo;
    FrameInfo &f = frame();
    f.beginFrame(dev, nullptr, 2, false, 0, 0, lastWaited);
    if (with_swapchain)
      dev.swapchain.onFrameBegin(f);
    return f;
  }

  // Submits cmd with the frame fence, waiting on what the device collected; when the frame is going to be
  // presented, the submission's signal semaphore becomes what the present waits on.
  void submit(FrameInfo &f, VkCommandBuffer cmd, bool presenting)
  {
    VulkanDevice &vk = dev.device;
    VkSemaphore signal = presenting ? f.allocSemaphore(vk, true) : VK_NULL_HANDLE;
    VkSubmitInfo si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.waitSemaphoreCount = (uint32_t)dev.pendingWaitSemaphores.size();
    si.pWaitSemaphores = dev.pendingWaitSemaphores.data();
    si.pWaitDstStageMask = dev.pendingWaitStages.data();
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    si.signalSemaphoreCount = presenting ? 1 : 0;
    si.pSignalSemaphores = &signal;
    vk.vkResetFences(vk.device, 1, &f.frameDone->fence);
    f.frameDone->state = ThreadedFence::NOT_SUBMITTED;
    {
      WinAutoLock lock(dev.queues[QUEUE_GRAPHICS].lock);
      EXPECT_EQ(vk.vkQueueSubmit(dev.queues[QUEUE_GRAPHICS].handle, 1, &si, f.frameDone->fence), VK_SUCCESS);
    }
    f.frameDone->state = ThreadedFence::SUBMITTED;
    dev.pendingWaitSemaphores.clear();
    dev.pendingWaitStages.clear();
    if (presenting)
    {
      dev.pendingWaitSemaphores.push_back(signal);
      dev.pendingWaitStages.push_back(VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    }
  }

  VkCommandBuffer beginCommands(FrameInfo &f)
  {
    VulkanDevice &vk = dev.device;
    VkCommandBuffer cmd = f.allocateCommandBuffer(vk);
    VkCommandBufferBeginInfo bi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vk.vkBeginCommandBuffer(cmd, &bi);
    // The other slot may still read what this frame writes: order this frame after everything before it.
    VkMemoryBarrier mb = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    mb.srcAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vk.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0, nullptr, 0,
      nullptr);
    return cmd;
  }

  void clearImage(VkCommandBuffer cmd, Image *img, VkClearColorValue color)
  {
    VulkanDevice &vk = dev.device;
    VkPipelineStageFlags src = 0, dst = 0;
    const ImageState from = img->subresourceStates.empty() ? IMAGE_STATE_INITIAL : (ImageState)img->subresourceStates[0];
    VkImageMemoryBarrier b =
      make_image_barrier(img->getHandle(), img->getFormat(), from, IMAGE_STATE_TRANSFER_DESTINATION, 0, 1, 0, 1, src, dst);
    vk.vkCmdPipelineBarrier(cmd, src, dst, 0, 0, nullptr, 0, nullptr, 1, &b);
    VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk.vkCmdClearColorImage(cmd, img->getHandle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1, &range);
    std::fill(img->subresourceStates.begin(), img->subresourceStates.end(), (uint8_t)IMAGE_STATE_TRANSFER_DESTINATION);
  }

  // One whole frame; returns whether it was presented.
  bool runFrame(VkClearColorValue color)
  {
    FrameInfo &f = beginFrame();
    VkCommandBuffer cmd = beginCommands(f);
    Swapchain &sc = dev.swapchain;
    clearImage(cmd, sc.getColorTarget() ? sc.getColorTarget() : sc.offscreenBuffer, color);
    sc.prePresent(cmd, f);
    dev.device.vkEndCommandBuffer(cmd);
    const bool presenting = sc.getState() == Swapchain::SWP_PRESENT;
    submit(f, cmd, presenting);
    sc.present(f);
    return presenting;
  }

  void waitIdle()
  {
    if (deviceUp)
      dev.device.vkDeviceWaitIdle(dev.device.device);
  }

  void down()
  {
    if (deviceUp)
    {
      waitIdle();
      Swapchain &sc = dev.swapchain;
      if (sc.getState() != Swapchain::SWP_INITIAL)
      {
        if (sc.activeMode.surface == surface)
          surface = VK_NULL_HANDLE; // the mode change below destroys it
        SwapchainMode none = sc.activeMode;
        none.surface = VK_NULL_HANDLE;
        sc.changeSwapchainMode(frame(), none);
        sc.shutdown(frame());
      }
      waitIdle();
      if (framesUp)
        for (FrameInfo &f : frames)
          f.shutdown(dev, nullptr);
      framesUp = false;
      dev.pendingWaitSemaphores.clear();
      dev.pendingWaitStages.clear();
      dev.shutdown();
      dev.memory.reset();
      dev.queues.tidy();
      set_device(nullptr);
      deviceUp = false;
    }
    dev.device.shutdown();
    if (surface)
      t.st.instance.vkDestroySurfaceKHR(t.st.instance.instance, surface, nullptr);
    surface = VK_NULL_HANDLE;
    t.release();
    if (windowUp)
      x11.disconnect();
    windowUp = false;
    api_state.windowState = WindowState();
  }
};

// Reads one pixel of the render window as 0xRRGGBB, after letting the server catch up with the presents:
// on a loaded machine the last one can land a while after the queue went idle (bounded at about 2 s).
inline uint32_t window_pixel(int x, int y, uint32_t expected)
{
  uint32_t px = 0;
  for (int attempt = 0; attempt < 400; ++attempt)
  {
    if (attempt >= 50)
      usleep(5000);
    XSync(x11.rootDisplay, False);
    XImage *img = XGetImage(x11.rootDisplay, x11.window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img)
      continue;
    px = (uint32_t)XGetPixel(img, 0, 0) & 0xFFFFFF;
    XDestroyImage(img);
    if (px == expected)
      break;
  }
  return px;
}
} // namespace vk_present_test
