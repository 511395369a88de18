// Driver start-up and shutdown: d3d::init_driver, d3d::init_video, d3d::release_driver and the driver
// state's teardown.
#include "api_state.h"
#include "device_context.h"
#include "screen_update.h"
#include "shaders/pipeline_cache_file.h"
#include "vulkan_check.h"
#include "front_access.h"

#include <drv3d/d3dCommon.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/driver3dInitCallback.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <string.h>
#include <utility>
#include <vector>
// Xlib's macros (None, Bool, Status...) come last.
#include <drv3d/linux/x11.h>

namespace drv3d_vulkan
{
ApiState::~ApiState()
{
  // Only memory goes here: every Vulkan object went with releaseAll, or stays with the process.
  backBufferColorTex = backBufferDepthTex = nullptr;
}

void ApiState::abandonAtFatalExit()
{
  // The device may be lost, or the failing thread may hold what a release would wait for. Buffers and
  // textures would record their destruction, the device its shutdown: everything is left as it is.
  bufferPool.abandonAll();
  texturePool.abandonAll();
  device.abandonAtExit();
}

const Driver3dDesc &get_driver_desc() { return api_state.driverDesc; }

// Judged by optimal tiling alone; linear support does not count. VK_FORMAT_UNDEFINED means that
// neither format can be a depth stencil attachment, and init_video then rejects the device.
VkFormat get_default_depth_stencil_format(VulkanInstance &vk, VkPhysicalDevice pd)
{
  for (VkFormat f : {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT})
  {
    VkFormatProperties props = {};
    vk.vkGetPhysicalDeviceFormatProperties(pd, f, &props);
    if (props.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
      return f;
  }
  return VK_FORMAT_UNDEFINED;
}

namespace
{
const DataBlock &settings_block(const char *name)
{
  // vgs_get_settings may be null, so it is tested before the call. With no settings, or no block
  // of that name, the shared empty block stands in, and callers can read their defaults without a
  // check.
  const DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
  const DataBlock *b = settings ? settings->getBlockByName(settings->getNameId(name)) : nullptr;
  return b ? *b : DataBlock::emptyBlock;
}

const DataBlock *child_block(const DataBlock &blk, const char *name) { return blk.getBlockByName(blk.getNameId(name)); }

void report_missing_instance_extension(const char *name) { debug("Vulkan: Missing required instance extension %s", name); }

// Fills the descriptor by word number with the values that hold before the device has its say;
// init_video runs dev.adjustCaps on the result, so this must come first. Words 0, 32 and 34 to 38
// are left as they were.
void write_default_driver_desc(Driver3dDesc &d)
{
  constexpr int32_t MAX = 0x7FFFFFFF;
  d.word(1) = 0xFFFFFFFFu;
  d.word(2) = 0xFFFFBFFFu;
  for (int p = 3; p <= 6; ++p)
    d.at(p) = 0;
  d.at(7) = 1;
  d.at(8) = 1;
  d.at(9) = d.at(10) = MAX;
  d.at(11) = 1;
  d.at(12) = MAX;
  d.at(13) = 1;
  d.at(14) = MAX;
  d.at(15) = 0;
  for (int p = 16; p <= 22; ++p)
    d.at(p) = MAX;
  d.at(23) = 10;
  d.at(24) = d.at(25) = MAX;
  const float zero = 0.f;
  memcpy(&d.at(26), &zero, 4);
  memcpy(&d.at(27), &zero, 4);
  d.at(28) = 0x380;
  d.at(29) = 3;
  d.at(30) = MAX;
  memset(&d.at(31), 0, 4);
  *(uint8_t *)&d.at(31) = 1;
  d.word(33) = 0xFFFFFFFFu;
  d.at(39) = 0;
}

// The X connection stays for the next start, so nothing else would send the window's destruction now:
// the window goes at release, not with the connection's next request.
void release_render_window_now(WindowState &ws)
{
  release_render_window(ws);
  if (x11.rootDisplay)
    XSync(x11.rootDisplay, False);
}

// What one start-up attempt made; a failed attempt releases it before it reports the failure, so that a
// later attempt leaks nothing. The X connection is the process's: kept, and reused by the next attempt,
// which thus opens no second display.
struct StartupUndo
{
  ApiState &st;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  bool armed = true;

  explicit StartupUndo(ApiState &s) : st(s) {}
  ~StartupUndo()
  {
    if (armed)
      releaseAll();
  }
  // Children go before their parent: surface and debug callbacks are destroyed through the
  // instance, the instance through the loaded library, and the window outlives the surface made on
  // it. A start that failed at the loader also comes through here, with no handles set and no
  // instance created.
  void releaseAll()
  {
    if (surface && st.instance.hasExtension<SurfaceKHR>())
      st.instance.vkDestroySurfaceKHR(st.instance.instance, surface, nullptr);
    surface = VK_NULL_HANDLE;
    if (st.debugReportCallback && st.instance.hasExtension<DebugReport>())
      st.instance.vkDestroyDebugReportCallbackEXT(st.instance.instance, st.debugReportCallback, nullptr);
    if (st.debugUtilsMessenger && st.instance.hasExtension<DebugUtilsEXT>())
      st.instance.vkDestroyDebugUtilsMessengerEXT(st.instance.instance, st.debugUtilsMessenger, nullptr);
    st.debugReportCallback = VK_NULL_HANDLE;
    st.debugUtilsMessenger = VK_NULL_HANDLE;
    st.instance.shutdown();
    st.vkLoader.unload();
    release_render_window_now(st.windowState);
  }
};
} // namespace

// Undoes a completed init_video, from what depends on the device down to the window. It returns at
// once unless videoInitialized is set, so a second call does nothing; a start that failed half-way
// is cleaned up by StartupUndo instead.
void ApiState::releaseAll()
{
  if (!videoInitialized)
    return;
  debug("vk: api_state::releaseAll");

  for (BaseTex **t : {&backBufferColorTex, &backBufferDepthTex})
    if (*t)
    {
      (*t)->destroyObject();
      *t = nullptr;
    }

  {
    // Whatever is still allocated now was not released by its owner; it is named in the log before
    // freeAll, while the objects can still be asked. One hold of the lock covers both steps, so
    // nothing allocated under it can slip in between report and release.
    OSSpinlockScopedLock lock(bufferPoolLock);
    bufferPool.iterateAllocated(
      [](GenericBufferInterface *b) { debug("vulkan: generic buffer %p %s leaked", b, b->getStatName()); });
    bufferPool.freeAll();
  }
  {
    OSSpinlockScopedLock lock(texturePoolLock);
    texturePool.iterateAllocated([](BaseTex *t) { debug("vulkan: texture %p %s leaked", t, t->getTexName()); });
    texturePool.freeAll();
  }
  state.clearBindings();

  // Saving the cache and removing the programs both work on the live device, so they must stay
  // ahead of device.shutdown.
  save_pipeline_cache_file(device);

  if (DeviceContext *ctx = device.getContext())
    shaderProgramDatabase.removeAll(*ctx);

  device.shutdown();
  renderStateSystem.forgetRegistrations();
  // The swapchain's mode change destroys the surface; one it did not reach goes before the instance.
  const VkSurfaceKHR surface = device.swapchain.activeMode.surface;
  if (surface && instance.hasExtension<SurfaceKHR>())
    instance.vkDestroySurfaceKHR(instance.instance, surface, nullptr);
  device.swapchain.activeMode.surface = VK_NULL_HANDLE;
  device.swapchain.requestedMode.surface = VK_NULL_HANDLE;

  deviceName.clear();
  driverVersion.clear();

  // The callbacks outlive the device so that messages raised during its shutdown can still arrive,
  // but they belong to the instance and must go before it.
  if (debugReportCallback)
    instance.vkDestroyDebugReportCallbackEXT(instance.instance, debugReportCallback, nullptr);
  if (debugUtilsMessenger)
    instance.vkDestroyDebugUtilsMessengerEXT(instance.instance, debugUtilsMessenger, nullptr);
  debugReportCallback = VK_NULL_HANDLE;
  debugUtilsMessenger = VK_NULL_HANDLE;

  instance.shutdown();
  vkLoader.unload();

  release_render_window_now(windowState);

  driverCreated = false;
  videoInitialized = false;
}
} // namespace drv3d_vulkan

using namespace drv3d_vulkan;

// Only marks the driver as created; the work is in init_video. A repeated call is refused only
// when video is up as well, so after a failed init_video the pair can simply be called again.
bool d3d::init_driver()
{
  if (api_state.driverCreated && api_state.videoInitialized)
  {
    logerr("Driver is already created");
    return false;
  }
  api_state.driverCreated = true;
  return true;
}

const char *d3d::get_last_error()
{
  const VkResult r = api_state.lastError;
  // Codes without a name are told apart by sign, since Vulkan errors are negative: an unlisted
  // -5000 gives the error text, an unlisted 5000 the success text.
  if (const char *name = vulkan_result_name(r))
    return name;
  return r < 0 ? "unknown vulkan error code" : "unknown vulkan success code";
}

// The pointer leads into driverVersion itself, so it is good only until that string changes;
// releaseAll clears it.
const char *d3d::get_device_driver_version() { return api_state.driverVersion.length() ? api_state.driverVersion.c_str() : ""; }

// Brings the driver up in stages that depend on one another: loader, instance, list of physical
// devices, X window, surface, then the first device that passes all checks. Failure at any of them
// returns false, and undo takes back what was made. windowed is only read; main_wnd is set once
// the window parameters are applied.
bool d3d::init_video(void *, main_wnd_f *wnd_proc, bool &windowed, const char *, int, void *&main_wnd, void *, void *,
  const char *title, Driver3dInitCallback *cb, void *)
{
  ApiState &st = api_state;
  st.videoInitialized = false;
  st.presentWasActive = true;

  const DataBlock &video = settings_block("video");
  const DataBlock &vk = settings_block("vulkan");

  {
    Tab<int32_t> ids = compile_supressed_message_set(&vk);
    std::swap(st.suppressedMessageIds, ids);
  }

  StartupUndo undo(st);

  if (!st.vkLoader.load(vk.getStr("driverName", "libvulkan.so.1"), vk.getBool("validateLoaderLibrary", true)))
  {
    st.vkLoader.unload();
    st.lastError = VK_ERROR_INITIALIZATION_FAILED;
    return false;
  }

  const int debugLevel = vk.getInt("debugLevel", 0);
  st.allowAssertOnValidationFail = vk.getBool("allowAssertOnValidationFail", false);

  Tab<const char *> extensions = build_instance_extension_list(st.vkLoader, child_block(vk, "extensions"), debugLevel, cb);
  if (!has_all_required_instance_extension(extensions, &report_missing_instance_extension))
  {
    st.lastError = VK_ERROR_INCOMPATIBLE_DRIVER;
    debug("Vulkan: One ore more required instance extensions are missing");
    return false;
  }
  debug("Vulkan: Used Instance Extensions...");
  for (const char *e : extensions)
    debug("Vulkan: ...%s...", e);

  Tab<VkLayerProperties> layers =
    build_instance_layer_list(st.vkLoader, child_block(vk, "layers"), debugLevel, vk.getBool("enableRenderDocLayer", false));
  // These are pointers into the entries of layers, not copies, so layers must stay alive and
  // unchanged until the device has been created with them.
  Tab<const char *> layerNames(midmem);
  for (const VkLayerProperties &l : layers)
    layerNames.push_back(l.layerName);

  const VkApplicationInfo appInfo = create_app_info(&vk);
  debug("Vulkan: Reporting to Vulkan: pAppName=%s appVersion=%d pEngineName=%s engineVersion=%d apiVersion=%d...",
    appInfo.pApplicationName ? appInfo.pApplicationName : "", (int)appInfo.applicationVersion,
    appInfo.pEngineName ? appInfo.pEngineName : "", (int)appInfo.engineVersion, (int)appInfo.apiVersion);

  if (!create_instance(st.instance, st.vkLoader, appInfo, layers, extensions))
    return false;

  if (!instance_has_all_required_extensions(st.instance, &report_missing_instance_extension))
  {
    st.lastError = VK_ERROR_INCOMPATIBLE_DRIVER;
    debug("Vulkan: Some required instance extensions where not loaded (broken loader)");
    return false;
  }

  st.debugReportCallback = create_debug_sink(st.instance, debugLevel, &ApiState::msgCallback, &st);
  st.debugUtilsMessenger = create_debug_sink_2(st.instance, debugLevel, &ApiState::msgCallback2, &st);

  std::vector<PhysicalDeviceSet> sets;
  {
    uint32_t count = 0;
    std::vector<VkPhysicalDevice> handles;
    bool ok = vulkan_check_result(st.instance.vkEnumeratePhysicalDevices(st.instance.instance, &count, nullptr),
                "vkEnumeratePhysicalDevices(instance, &count, nullptr)", __FILE__, __LINE__) >= 0;
    if (ok && count)
    {
      handles.resize(count);
      ok = vulkan_check_result(st.instance.vkEnumeratePhysicalDevices(st.instance.instance, &count, handles.data()),
             "vkEnumeratePhysicalDevices(instance, &count, ary(result.ptr()))", __FILE__, __LINE__) >= 0;
      // The second call may write fewer handles than the first announced: with 3 announced and 2
      // written the list shrinks to 2, so no null handle is passed on. It never grows past what
      // was allocated.
      handles.resize(count < handles.size() ? count : handles.size());
    }
    if (!ok || handles.empty())
    {
      st.lastError = VK_ERROR_INCOMPATIBLE_DRIVER;
      debug("Vulkan: No Vulkan compatible devices found");
      return false;
    }
    sets.resize(handles.size());
    for (size_t i = 0; i < handles.size(); ++i)
      sets[i].init(st.instance, handles[i]);
    // The order settled here decides the choice: the loop below takes the first device that passes
    // and does not compare it with the rest.
    rank_physical_devices(sets);
  }

  // One connection for the life of the process: a later start reuses it (connecting anew right after a
  // close is refused now and then). Without a display the start fails like any other: the caller reports
  // it and the program goes on.
  if (!x11.rootDisplay && !x11.connect())
  {
    x11.disconnect(); // the previous X error handlers return
    st.lastError = VK_ERROR_INITIALIZATION_FAILED;
    debug("Vulkan: No X display to show the output window on");
    return false;
  }

  WindowState &ws = st.windowState;
  ws.title = title;
  ws.windowed = windowed;
  WindowState::mainCallback = wnd_proc;

  int screenW = 0, screenH = 0;
  x11.getScreenSize(screenW, screenH);
  {
    bool highDensity = false, isAuto = false;
    get_settings_resolution(ws.width, ws.height, highDensity, screenW, screenH, isAuto);
  }
  if (!ws.windowed)
    set_display_mode(ws.width, ws.height);

  if (!ws.setRenderWindowParams())
  {
    st.lastError = VK_ERROR_INITIALIZATION_FAILED;
    debug("Vulkan: Failed to create output window");
    return false;
  }
  // The caller gets the address of x11.window, not the window id, so the pointer has to be read
  // through to reach the id.
  main_wnd = ws.windowCreated ? (void *)&x11.window : nullptr;

  // Goes straight into undo, so that each later failure destroys it. It has to exist before the
  // devices are tried, because their queue families are examined together with it.
  undo.surface = init_window_surface(st.instance, {x11.rootDisplay, x11.window});
  if (!undo.surface)
  {
    debug("Vulkan: Unable to create surface definition of the output window");
    return false;
  }

  SwapchainMode swapchainMode;
  swapchainMode.surface = undo.surface;
  swapchainMode.extent = {(uint32_t)ws.width, (uint32_t)ws.height};
  swapchainMode.setPresentModeFromConfig();

  st.srgbOn = video.getBool("sRGBrw", true);

  VkPhysicalDeviceFeatures2 features2 = vk_struct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  VkDeviceCreateInfo dci = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  dci.enabledLayerCount = (uint32_t)layerNames.size();
  dci.ppEnabledLayerNames = layerNames.data();
  const Device::Config config = get_device_config(&vk);
  const StaticTab<const char *, DEVICE_EXTENSION_COUNT> wantedExtensions = get_enabled_device_extensions(child_block(vk, "extensions"));
  static const float priorities[3] = {1.f, 1.f, 1.f};
  debug("Vulkan: Selecting device");

  Device &dev = st.device;
  // A failed check moves on to the next device, and so does a failed dev.init; the first success
  // ends the loop. features2 and dci are shared by the rounds, so each round sets again the
  // pointers that led to locals of the previous one.
  for (PhysicalDeviceSet &set : sets)
  {
    print_device_report(set);

    VkPhysicalDeviceFeatures features = set.features;
    if (!check_and_update_device_features(features))
    {
      debug("Vulkan: Device rejected, does not support the required features");
      continue;
    }

    VkPhysicalDeviceConditionalRenderingFeaturesEXT conditional = set.conditionalRenderingFeatures;
    VkPhysicalDeviceImagelessFramebufferFeaturesKHR imageless = set.imagelessFramebufferFeatures;
    // With the extended query the features travel in the pNext chain, and Vulkan then requires
    // pEnabledFeatures to be null. Without it the plain structure is passed instead.
    if (set.hasProperties2)
    {
      features2.features = features;
      features2.pNext = nullptr;
      dci.pEnabledFeatures = nullptr;
      dci.pNext = &features2;
      // tail points at the pNext to fill next. With both extensions the chain is features2,
      // conditional, imageless; with the second alone it is features2, imageless.
      void **tail = &features2.pNext;
      if (set.hasExtension(ConditionalRenderingEXT::ExtensionName))
      {
        VES_ASSERT(conditional.pNext == nullptr);
        *tail = &conditional;
        tail = &conditional.pNext;
      }
      if (set.hasExtension(ImagelessFramebufferKHR::ExtensionName))
      {
        VES_ASSERT(imageless.pNext == nullptr);
        *tail = &imageless;
        tail = &imageless.pNext;
      }
    }
    else
    {
      dci.pEnabledFeatures = &features;
      dci.pNext = nullptr;
    }

    DeviceQueueGroup::Info queueInfo;
    if (!queueInfo.init(st.instance, set.device, undo.surface, set.queueFamilyProperties))
    {
      debug("Vulkan: Device rejected, does not support the required queue types");
      continue;
    }

    const VkFormat depth = get_default_depth_stencil_format(st.instance, set.device);
    if (depth == VK_FORMAT_UNDEFINED)
    {
      debug("Vulkan: Device rejected, no suitable depth stencil format supported for depth stencil attachments");
      continue;
    }
    // The setting is global and follows the device being tried, so a later candidate overwrites
    // it. It has to be right before dev.init: if only the 32-bit format is offered, the 24-bit
    // rows of the format table must already resolve to it.
    FormatStore::setRemapDepth24BitsToDepth32Bits(depth == VK_FORMAT_D32_SFLOAT_S8_UINT);

    Tab<const char *> deviceExtensions(midmem);
    deviceExtensions.resize(fill_device_extension_list(deviceExtensions, wantedExtensions, set.extensions));
    if (cb)
      append_callback_extensions(deviceExtensions, cb->desired_renderer_device_extensions());
    append_offered_device_extension(deviceExtensions, set.extensions, SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    if (!has_all_required_extension(deviceExtensions.data(), (uint32_t)deviceExtensions.size()))
    {
      debug("Vulkan: Device rejected, not all required extensions are supported");
      continue;
    }

    const DeviceQueueCreateInfoList queueCreateInfos = build_queue_create_info(queueInfo, priorities);
    dci.queueCreateInfoCount = queueCreateInfos.count;
    dci.pQueueCreateInfos = queueCreateInfos.info;
    dci.enabledExtensionCount = (uint32_t)deviceExtensions.size();
    dci.ppEnabledExtensionNames = deviceExtensions.data();
    debug("Vulkan: Device requirements check passed, creating device...");

    if (dev.init(st.instance, config, set, dci, swapchainMode, queueInfo))
    {
      debug("Vulkan: ...device created");
      st.deviceName.printf(0, "%s %s", set.vendorName, set.properties.deviceName);
      break;
    }
  }

  if (!dev.isInitialized())
  {
    // The surface goes with the rest of the attempt.
    debug("Vulkan: Unable to create any device");
    st.lastError = VK_ERROR_INCOMPATIBLE_DRIVER;
    return false;
  }
  // The swapchain owns the surface from here on.
  undo.armed = false;
  undo.surface = VK_NULL_HANDLE;

  // From here on nothing may return false: undo is disarmed and videoInitialized is still off, so
  // neither StartupUndo nor releaseAll would clean up. The cache is loaded before the first
  // programs are made.
  load_pipeline_cache_file(dev);

  write_default_driver_desc(st.driverDesc);
  dev.adjustCaps(st.driverDesc);

  st.shaderProgramDatabase.initShaders(*dev.getContext());
  st.shaderProgramDatabase.initDebugProg(*dev.getContext());

  d3d_genmip_reserve(vk.getInt("max_genmip_tex_sz", 0));

  {
    const DataBlock &ts = settings_block("texStreaming");
    const int overdraftMB = ts.getInt("maxQuotaOverdraftMB", 256);
    // Without a setting of its own the reserve equals the overdraft in KB: 256 MB gives 262144.
    // The result is written back to the settings, so that later readers find the value in effect.
    const int reserveKB = ts.getInt("driverReserveKB", overdraftMB * 1024);
    if (DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr)
      if (DataBlock *target = settings->addBlock("texStreaming"))
        target->setInt("driverReserveKB", reserveKB);
  }

  init_immediate_cb();

  st.videoInitialized = true;
  install_driver_hooks();

  TexQualityAndUsageControl::initTexStubs();
  TexQualityAndUsageControl::forEachStub([](BaseTexture *t) { static_cast<BaseTex *>(t)->setUsed(); });
  screen_update_front_end.onFrameFinished = &TexQualityAndUsageControl::onFrameFinished;

  debug("Vulkan: init_video done");
  return true;
}

// Frames are finished and waited for only if video is up, but the steps after that run in every
// case; releaseAll checks for itself whether there is anything to do.
void d3d::release_driver()
{
  ApiState &st = api_state;
  if (st.driverCreated && st.videoInitialized)
  {
    for (int i = 0; i < 4; ++i)
      d3d::update_screen(false);
    if (DeviceContextServices *ctx = st.device.context)
      ctx->wait();
  }
  remove_driver_hooks();
  tql::unload_on_drv_shutdown();
  term_immediate_cb();
  screen_update_front_end.onFrameFinished = nullptr;
  TexQualityAndUsageControl::termTexStubs();
  st.releaseAll();
  // releaseAll leaves this flag alone when video never came up, so it is cleared here too.
  st.driverCreated = false;
  d3d_genmip_reserve(0);
}
