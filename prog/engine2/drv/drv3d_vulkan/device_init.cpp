// The logical device's creation and shutdown: the device core, queues, memory, resources, swapchain,
// the device context with its worker, the dummy resources; and the reverse.
#include "device.h"
#include "device_context.h"
#include "device_memory.h"
#include "vulkan_check.h"

#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/cpuJobs.h>

namespace drv3d_vulkan
{
Device::Device() = default;

Device::~Device()
{
  if (abandoned)
    return;
  shutdown();
  ownContext.reset();
}

void Device::abandonAtExit()
{
  if (abandoned)
    return;
  abandoned = true;
  // A global keeps the context reachable: the worker may still be inside it.
  static DeviceContext *volatile kept = nullptr;
  if (ownContext)
  {
    ownContext->abandonWorker();
    kept = ownContext.release();
  }
  (void)kept;
}

static void report_missing_device_extension(const char *name) { debug("Vulkan: Missing device extension %s", name); }

template <class... Exts>
static void log_enabled_extensions(const VulkanDeviceCore<Exts...> &core)
{
  debug("Vulkan: Enabled extensions...");
  for (int i = 0; i < VulkanDeviceCore<Exts...>::ExtensionCount; ++i)
    if ((core.extensionBits >> i) & 1)
      debug("Vulkan: ...%s...", VulkanDeviceCore<Exts...>::ExtensionNames[i]);
}

void Device::abandonInit(bool resources_up)
{
  if (resources_up)
  {
    ResourceManager::shutdown();
    memory.reset();
  }
  queues.tidy();
  device.shutdown();
  mirrorOnceAddressing = false;
}

bool Device::init(VulkanInstance &vk, const Config &cfg, const PhysicalDeviceSet &set, const VkDeviceCreateInfo &dci,
  const SwapchainMode &swapchain_mode, const DeviceQueueGroup::Info &queue_info)
{
  physicalDeviceInfo = set;
  mirrorOnceMissingReported = false;
  mirrorOnceAddressing = false;
  if (!device.init(&vk, physicalDeviceInfo.device, dci))
    return false;
  mirrorOnceAddressing =
    extension_list_has(dci.ppEnabledExtensionNames, dci.enabledExtensionCount, SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
  if (!device_has_all_required_extensions(device, &report_missing_device_extension))
  {
    debug("Vulkan: Rejecting device, some required extensions where not loaded (broken driver)");
    abandonInit(false);
    return false;
  }
  log_enabled_extensions(device);

  queues = DeviceQueueGroup(device, queue_info);

  memory = std::make_unique<DeviceMemoryPool>(device);
  memory->init(physicalDeviceInfo.memoryProperties);
  if (physicalDeviceInfo.memoryBudget)
    memory->applyBudget(physicalDeviceInfo.memoryBudgetProperties);
  ResourceManager::init(resourceLock, physicalDeviceInfo, *memory);

  if (device.hasExtension<BufferMarkerAMD>() && cfg.has(Config::COMMAND_MARKERS))
  {
    markerBuffer = createBuffer(8192, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, true, false);
    setBufName(markerBuffer, "amd marker buffer");
  }

  configure(cfg, physicalDeviceInfo);

  if (!swapchain.init(swapchain_mode))
  {
    // The buffers made above go with the resource manager.
    markerBuffer = nullptr;
    abandonInit(true);
    return false;
  }

  // A context kept from an earlier start still answers questions about that run, but its shadow state
  // describes the old device's objects: each start gets a fresh one.
  ownContext.reset();
  ownContext = std::make_unique<DeviceContext>(*this);
  context = ownContext.get();
  DeviceContext &ctx = *ownContext;
  // The context sets its mode and, for the threaded one, creates the events "VulkanMainPushSignal",
  // "VulkanMainPopSignal" and "VulkanCanPostToFreeQueue" and starts the worker.
  ctx.initTempBuffersConfiguration();
  ctx.initExecutionMode(configFlags);
  if (ctx.getExecutionMode() == DeviceContext::EXECUTION_MODE_THREADED)
    ctx.setWorkerAffinity(cpujobs::get_core_count() > 2 ? 2 : 1);

  ctx.setPipelineManager(&pipelineManager);
  ctx.initFrameStates();
  ctx.makeReadyForFrame();

  setupDummyResources();

  emulation3DTransferBuffer = nullptr;
  emulation3DTransferBufferSize = 0;
  if (hasConfig(Config::DISABLE_RENDER_TO_3D_IMAGE) || !device.hasExtension<Maintenance1KHR>())
  {
    emulation3DTransferBuffer = createBuffer(0x400000, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
    setBufName(emulation3DTransferBuffer, "3d rendering emul transfer buffer");
    emulation3DTransferBufferSize = 0x400000;
  }
  return true;
}

void Device::shutdown()
{
  if (!isInitialized())
    return;
  DeviceContext *ctx = ownContext.get();
  DeviceContextServices *services = context;
  {
    // Handed to the context without the resource lock: recording takes the front guard, and the front
    // guard is taken before the resource lock wherever a flush releases resources.
    auto dropBuffer = [&](Buffer *&b) {
      if (!b)
        return;
      if (services)
        services->destroyBuffer(b);
      else
      {
        WinAutoLock lock(resourceLock);
        ResourceAlgorithm<Buffer>(*b).freeVulkanResource();
        resPool<Buffer>().free(b);
      }
      b = nullptr;
    };
    auto dropImage = [&](Image *&img) {
      if (!img)
        return;
      if (services)
        services->destroyImage(img);
      else
      {
        WinAutoLock lock(resourceLock);
        ResourceAlgorithm<Image>(*img).freeVulkanResource();
        resPool<Image>().free(img);
      }
      img = nullptr;
    };
    dropBuffer(markerBuffer);
    dropBuffer(emulation3DTransferBuffer);
    emulation3DTransferBufferSize = 0;
    dropBuffer(dummyBuffer);
    for (Image **img : {&dummy2D, &dummy3D, &dummy2DStorage, &dummy3DStorage})
      dropImage(*img);
    dropBuffer(raytraceScratchBuffer);
    for (SurveyPool &p : surveyPools)
      dropBuffer(p.resultBuffer);
  }

  if (services)
  {
    services->shutdownTempBuffers();
    // The swapchain's shutdown expects it headless without a surface: the mode change to no surface
    // destroys the VkSwapchainKHR, its images and the surface before the device goes.
    if (swapchain.getState() != Swapchain::SWP_INITIAL && (swapchain.activeMode.surface || swapchain.handle))
    {
      SwapchainMode none = swapchain.activeMode;
      none.surface = VK_NULL_HANDLE;
      services->changeSwapchainMode(none);
    }
    services->shutdownSwapchain();
  }
  // What the steps above recorded runs before the worker stops; a stopped worker would drop it.
  if (ctx && ctx->getExecutionMode() == DeviceContext::EXECUTION_MODE_THREADED)
  {
    ctx->wait();
    ctx->shutdownWorker();
  }
  // What was handed over above goes with the current work.
  if (ctx)
    ctx->flushFromFront();
  if (services)
    services->wait();

  if (VULKAN_FAIL(device.vkDeviceWaitIdle(device.device)))
  {
    debugCommandStream();
    VES_FATAL("device.vkDeviceWaitIdle(device.get()) failed");
  }

  for (SamplerInfo *s : samplers)
  {
    for (VkSampler h : s->sampler)
      if (h)
        device.vkDestroySampler(device.device, h, nullptr);
    delete s;
  }
  std::vector<SamplerInfo *>().swap(samplers);
  dummySampler = nullptr;

  if (services)
    services->shutdownFrameStates();

  pipelineManager.unloadAll(device);
  // Render passes and framebuffers made by frames' passes and pipeline compiles go with the device.
  renderPassManager.unloadAll(device);
  destroyPipelineCache();

  // Fences still submitted are waited for before they go.
  fenceManager.shutdown(device);

  ResourceManager::shutdown();

  for (VkEvent e : events)
    device.vkDestroyEvent(device.device, e, nullptr);
  std::vector<VkEvent>().swap(events);

  for (SurveyPool &p : surveyPools)
    device.vkDestroyQueryPool(device.device, p.pool, nullptr);
  surveyPools.clear();
  surveySlots.clear();

  for (std::unique_ptr<TimestampQueryPool> &p : timestampPools)
    device.vkDestroyQueryPool(device.device, p->pool, nullptr);
  timestampPools.clear();
  timestampQueryObjects.freeAll();

  pendingWaitSemaphores.clear();
  pendingWaitStages.clear();
  device.shutdown();
  mirrorOnceAddressing = false;
  if (context == ctx)
    context = nullptr;
}
} // namespace drv3d_vulkan
