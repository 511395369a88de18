// Driver start-up against the fake loader: what each failure reports, what it leaves behind, and the
// device trial's order and fallback.
#include "startupEnv.h"
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/driver3dInitCallback.h>
#include <vestaTest/checkCapture.h>
#include <stdlib.h>
#include <algorithm>

using namespace drv3d_vulkan;
using namespace vk_startup_test;

namespace
{
// The same path goes to FakeVulkan and into the driverName setting, so the script edited by a test
// and the driver under test meet in one library.
const char *const FAKE = VESTA_FAKE_VULKAN_PATH;

// Each test starts from settings and instance extensions that suit the driver, then spoils one
// thing. Device lists start empty, so a test that needs the device trial adds its own.
struct FakeStart : DriverStart
{
  vesta_gpu_test::FakeVulkan fake{FAKE};
  // Bound to the script inside fake, so fake has to be declared first.
  FakeVkScript &s = fake.script();

  void SetUp() override
  {
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(fake.ok());
    for (const char *e : {"VK_KHR_surface", "VK_KHR_xlib_surface"})
      s.instanceExtensions.push_back(fake_vk_extension(e));
    // settings() clears the whole block first, so a test that calls it again also loses the
    // immediate execution mode and has to repeat driverName.
    settings(std::string("vulkan{driverName:t=\"") + FAKE + "\"; executionMode:t=\"immediate\";}");
  }
  // Needed after failed starts too, because they leave driverCreated set. Tests that release by
  // themselves make this one more release, which has to be harmless.
  void TearDown() override { d3d::release_driver(); }

  // A device that passes every check of the trial.
  FakeVkPhysicalDevice usableDevice(const char *name)
  {
    // The rejection tests take this device and remove one requirement, so each field set here
    // should stay sufficient for the trial; otherwise a device could be rejected for a reason the
    // test does not mean.
    FakeVkPhysicalDevice d;
    snprintf(d.properties.deviceName, sizeof(d.properties.deviceName), "%s", name);
    d.properties.vendorID = 0x10005; // Mesa
    d.properties.apiVersion = VK_MAKE_VERSION(1, 1, 0);
    d.properties.limits.maxImageDimension2D = 4096;
    d.properties.limits.nonCoherentAtomSize = 64;
    d.properties.limits.minUniformBufferOffsetAlignment = 256;
    d.features.independentBlend = VK_TRUE;
    // One family does graphics, compute and transfer with a single queue, so no second family is
    // needed.
    d.queueFamilies.push_back({VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, 1, 64, {1, 1, 1}});
    for (const char *e : {"VK_KHR_swapchain", "VK_KHR_maintenance1", "VK_KHR_shader_draw_parameters"})
      d.extensions.push_back(fake_vk_extension(e));
    // The only entry in the format map: clearing the map leaves the device without a depth stencil
    // format.
    d.formats[VK_FORMAT_D24_UNORM_S8_UINT].optimalTilingFeatures = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    d.memory.memoryTypeCount = 1;
    // A single type that is device local, host visible and coherent serves every kind of request;
    // the closing 0 is the index of the one heap, 1 GiB in size (1 << 30).
    d.memory.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                 VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
      0};
    d.memory.memoryHeapCount = 1;
    d.memory.memoryHeaps[0] = {1ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    return d;
  }

  bool haveDisplay()
  {
    // An unset and an empty DISPLAY both count as none. No connection is tried, so a set name
    // without a server behind it still passes.
    const char *d = getenv("DISPLAY");
    return d && *d;
  }
};
} // namespace

TEST_F(FakeStart, BogusDriverNameFailsWithInitializationFailedAndLogsNothing)
{
  settings("vulkan{driverName:t=\"libvesta_no_such_vulkan.so.1\";}");
  EXPECT_FALSE(start());
  // -3 is the value of VK_ERROR_INITIALIZATION_FAILED, whose name the next check expects as text.
  EXPECT_EQ(lastError(), -3);
  EXPECT_STREQ(d3d::get_last_error(), "VK_ERROR_INITIALIZATION_FAILED");
  EXPECT_EQ(count_prefix(lines(), "Vulkan: "), 0);
  EXPECT_FALSE(api_state.vkLoader.isLoaded());
  EXPECT_TRUE(api_state.driverCreated) << "the failed start stays created until release";
  EXPECT_FALSE(api_state.videoInitialized);
}

TEST_F(FakeStart, MissingXlibSurfaceExtensionIsNamedAndNothingStays)
{
  // Replaces the list from SetUp, leaving the general surface extension without the Xlib one.
  s.instanceExtensions = {fake_vk_extension("VK_KHR_surface")};
  EXPECT_FALSE(start());
  EXPECT_EQ(lastError(), VK_ERROR_INCOMPATIBLE_DRIVER);
  std::vector<std::string> l = lines();
  EXPECT_TRUE(in_order(l, {"Vulkan: Missing required instance extension VK_KHR_xlib_surface",
                            "Vulkan: One ore more required instance extensions are missing"}));
  // Exactly one line: the extension that is present must not be reported as missing.
  EXPECT_EQ(count_prefix(l, "Vulkan: Missing required instance extension "), 1);
  EXPECT_FALSE(api_state.vkLoader.isLoaded()) << "a failed start unloads the loader";
}

TEST_F(FakeStart, ZeroDevicesFailBeforeAnyWindowAndReleaseTheInstance)
{
  EXPECT_FALSE(start());
  EXPECT_EQ(lastError(), VK_ERROR_INCOMPATIBLE_DRIVER);
  std::vector<std::string> l = lines();
  EXPECT_TRUE(in_order(l, {"Vulkan: Used Instance Extensions...", "Vulkan: ...VK_KHR_surface...", "Vulkan: ...VK_KHR_xlib_surface...",
                            "Vulkan: No Vulkan compatible devices found"}));
  EXPECT_EQ(s.callCount("vkEnumeratePhysicalDevices count"), 1);
  EXPECT_EQ(s.liveInstances, 0);
  // The connection is process-wide and survives a failed start, so this expects that nothing
  // earlier in the process has connected.
  EXPECT_EQ(x11.rootDisplay, nullptr) << "no X connection is made";
  EXPECT_FALSE(api_state.windowState.windowCreated);
  EXPECT_EQ(mainWnd, nullptr);
}

TEST_F(FakeStart, EnumerationFailureCountsAsNoDevice)
{
  // With a usable device in the list, the failure can only come from the injected result, not from
  // an empty list.
  s.devices.push_back(usableDevice("never seen"));
  s.results["vkEnumeratePhysicalDevices"] = VK_ERROR_INITIALIZATION_FAILED;
  EXPECT_FALSE(start());
  // The injected code is not passed on: the caller sees the same error as with zero devices.
  EXPECT_EQ(lastError(), VK_ERROR_INCOMPATIBLE_DRIVER);
  EXPECT_TRUE(in_order(lines(), {"Vulkan: No Vulkan compatible devices found"}));
  EXPECT_EQ(s.liveInstances, 0);
}

TEST_F(FakeStart, LoaderWithoutDriversFailsInstanceCreationWithIncompatibleDriver)
{
  // What the system loader answers when its driver list is empty.
  s.devices.push_back(usableDevice("never seen"));
  s.results["vkCreateInstance"] = VK_ERROR_INCOMPATIBLE_DRIVER;
  EXPECT_FALSE(start());
  EXPECT_EQ(lastError(), VK_ERROR_INCOMPATIBLE_DRIVER);
  std::vector<std::string> l = lines();
  ASSERT_TRUE(in_order(l, {"Vulkan: Failed to create Vulkan instance"}));
  // The logged line quotes the source text of the call, so rewording that expression in the driver
  // changes what has to be matched here.
  EXPECT_EQ(count_prefix(l, "vk_loader.vkCreateInstance(&ici, nullptr, ptr(instance)) returned VK_ERROR_INCOMPATIBLE_DRIVER, "), 1);
  EXPECT_EQ(s.callCount("vkEnumeratePhysicalDevices"), 0);
  EXPECT_FALSE(api_state.vkLoader.isLoaded());
}

TEST_F(FakeStart, SecondCreateWhileRunningIsRefused)
{
  // The refusal needs only the two flags; a full start is the GPU test's.
  EXPECT_TRUE(d3d::init_driver());
  // Set by hand to imitate a running driver; it has to be false again before TearDown, or the
  // release would take a video that never started for a running one.
  api_state.videoInitialized = true;
  EXPECT_FALSE(d3d::init_driver());
  EXPECT_EQ(log.count("Driver is already created"), 1);
  api_state.videoInitialized = false;
  EXPECT_TRUE(d3d::init_driver()) << "created but not running: a new create is allowed";
}

TEST_F(FakeStart, ReleaseAfterFailedStartPresentsNothingAndStillRunsItsHooks)
{
  settings("vulkan{driverName:t=\"libvesta_no_such_vulkan.so.1\";}");
  EXPECT_FALSE(start());
  // Static, so that the lambda can count in it without a capture.
  static int unloads = 0;
  tql::unload_on_drv_shutdown = [] { ++unloads; };
  // Cleared after the failed start, so the counts below cover the two releases alone: one
  // d3d_genmip_reserve(0) line from each.
  log.clear();
  d3d::release_driver();
  d3d::release_driver();
  // Taken out before TearDown, whose release would run the hook a third time.
  tql::unload_on_drv_shutdown = [] {};
  EXPECT_EQ(unloads, 2);
  EXPECT_EQ(log.count("vk: api_state::releaseAll"), 0);
  EXPECT_EQ(log.count("d3d_genmip_reserve(0)"), 2);
  EXPECT_FALSE(api_state.driverCreated);
}

TEST_F(FakeStart, NoXServerFailsTheStartWithAClearTextAndTheProgramGoesOn)
{
  // Without a device the start would fail before it gets to the window, and the X error would not
  // appear.
  s.devices.push_back(usableDevice("headless"));
  const char *prev = getenv("DISPLAY");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved = prev ? prev : "";
  setenv("DISPLAY", ":4093", 1); // no server there
  vesta_test::CheckCapture::clear();
  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  const bool started = start();
  hooks.restore();
  // Put back before the checks. A variable that was unset is removed again, not left as an empty
  // string.
  if (prev)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
  EXPECT_FALSE(started);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(vesta_test::CheckCapture::fatals.empty()) << vesta_test::CheckCapture::fatals.front();
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR, "cannot connect to X server: no X display (DISPLAY=:4093)"), 1);
  EXPECT_EQ(lastError(), VK_ERROR_INITIALIZATION_FAILED);
  EXPECT_STREQ(d3d::get_last_error(), "VK_ERROR_INITIALIZATION_FAILED");
  EXPECT_FALSE(d3d::is_inited());
  EXPECT_EQ(x11.rootDisplay, nullptr);
  EXPECT_EQ(mainWnd, nullptr);
  EXPECT_EQ(s.liveInstances, 0) << "what the attempt made goes with it";
  EXPECT_FALSE(api_state.vkLoader.isLoaded());
}

TEST_F(FakeStart, TrialFallsBackToTheSecondDeviceAfterAnInjectedFailure)
{
  if (!haveDisplay())
    GTEST_SKIP() << "no X display";
  s.devices.push_back(usableDevice("first fake"));
  s.devices.push_back(usableDevice("second fake"));
  // The number is the index in s.devices. Both devices have equal features, and the log below
  // expects them in list order.
  s.failCreateDeviceFor = {0};
  // The second device's core lacks an entry point: created, then destroyed again.
  s.missingDeviceFunctions[1] = {"vkCreateFence"};
  const int socketsBefore = open_socket_count();
  EXPECT_FALSE(start());
  std::vector<std::string> l = lines();
  // in_order moves past each line it matches, so the repeated "requirements check passed" text has
  // to occur twice, once after each device name.
  EXPECT_TRUE(in_order(l, {"Vulkan: Selecting device", "Vulkan: considering first fake",
                            "Vulkan: Device requirements check passed, creating device...", "Vulkan: considering second fake",
                            "Vulkan: Device requirements check passed, creating device...", "Vulkan: Unable to create any device"}));
  EXPECT_EQ(s.callCount("vkCreateDevice device=0"), 1);
  EXPECT_EQ(s.callCount("vkCreateDevice device=1"), 1);
  EXPECT_EQ(lastError(), VK_ERROR_INCOMPATIBLE_DRIVER);
  // The failed start released everything it made: device, surface, instance, window; the X connection
  // stays for the next start.
  EXPECT_EQ(s.liveDevices, 0);
  EXPECT_EQ(s.liveSurfaces, 0);
  EXPECT_EQ(s.liveInstances, 0);
  EXPECT_FALSE(api_state.windowState.windowCreated);
  EXPECT_EQ(x11.window, 0u);
  EXPECT_NE(x11.rootDisplay, nullptr);
  // One more socket holds only if this process had no X connection before the test.
  EXPECT_EQ(open_socket_count(), socketsBefore + 1);
  EXPECT_FALSE(api_state.device.isInitialized());
  // No release comes between the two starts: a driver that is created but not running accepts a
  // new init_driver.
  EXPECT_FALSE(start());
  EXPECT_EQ(open_socket_count(), socketsBefore + 1) << "a retry opens no second display";
}

TEST_F(FakeStart, RejectedDevicesAreSkippedInRankOrderWithTheirReasons)
{
  if (!haveDisplay())
    GTEST_SKIP() << "no X display";
  FakeVkPhysicalDevice noBlend = usableDevice("no blend");
  noBlend.features.independentBlend = VK_FALSE;
  FakeVkPhysicalDevice noDepth = usableDevice("no depth");
  noDepth.formats.clear();
  noDepth.features.geometryShader = VK_TRUE; // ranked first
  noDepth.features.depthClamp = VK_TRUE;
  FakeVkPhysicalDevice noExt = usableDevice("no ext");
  noExt.features.samplerAnisotropy = VK_TRUE;
  noExt.extensions = {fake_vk_extension("VK_KHR_swapchain")};
  // The list order differs from the expected rank on purpose: geometry shader with depth clamp
  // comes first, anisotropy second, and the device with neither last, so 0, 1, 2 is tried as 1, 2,
  // 0.
  s.devices = {noBlend, noDepth, noExt};
  EXPECT_FALSE(start());
  EXPECT_TRUE(in_order(lines(), {"Vulkan: considering no depth",
                                  "Vulkan: Device rejected, no suitable depth stencil format supported for depth stencil attachments",
                                  "Vulkan: considering no ext", "Vulkan: Device rejected, not all required extensions are supported",
                                  "Vulkan: considering no blend", "Vulkan: Device rejected, does not support the required features",
                                  "Vulkan: Unable to create any device"}));
  // The checks reject a device before creation, so none of the three gets as far as
  // vkCreateDevice.
  EXPECT_EQ(s.callCount("vkCreateDevice"), 0);
  EXPECT_EQ(s.liveSurfaces, 0);
}

namespace
{
struct DeviceExtensionText : Driver3dInitCallback
{
  // Mutable because the const method below has to return a writable pointer. It points into this
  // object, which therefore has to outlive the start.
  mutable std::string text;
  explicit DeviceExtensionText(const char *t) : text(t) {}
  char *desired_renderer_device_extensions() const override { return text.data(); }
};
} // namespace

TEST_F(FakeStart, CallbackDeviceExtensionsJoinTheListOnceEach)
{
  if (!haveDisplay())
    GTEST_SKIP() << "no X display";
  s.devices.push_back(usableDevice("only"));
  s.failCreateDeviceFor = {0}; // the list is what vkCreateDevice was asked for
  // Two kinds of duplicate: maintenance1 is already on the driver's own list, and the extra name
  // comes twice in the text.
  DeviceExtensionText cb("VK_KHR_maintenance1 VK_EXT_vesta_extra VK_EXT_vesta_extra");
  EXPECT_FALSE(start(&cb));
  std::vector<std::string> asked = s.deviceExtensionsAsked;
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "VK_KHR_maintenance1"), 1);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "VK_EXT_vesta_extra"), 1);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "VK_KHR_shader_draw_parameters"), 1);

  // An empty text adds nothing.
  DeviceExtensionText none("");
  settings(std::string("vulkan{driverName:t=\"") + FAKE + "\";}");
  EXPECT_FALSE(start(&none));
  // The first start asked for four names, these three and the extra one; three now shows that
  // nothing carries over from the earlier callback.
  EXPECT_EQ(s.deviceExtensionsAsked.size(), 3u) << "swapchain, maintenance1, shader draw parameters";
}

TEST_F(FakeStart, FullScreenChecksTheDisplayModeOfTheConfiguredSizeWindowedDoesNot)
{
  if (!haveDisplay())
    GTEST_SKIP() << "no X display";
  s.devices.push_back(usableDevice("only"));
  s.failCreateDeviceFor = {0};
  // Windowed goes first, and the call counts at the end of the loop depend on that order.
  for (bool windowed : {true, false})
  {
    settings(std::string("vulkan{driverName:t=\"") + FAKE + "\";} video{resolution:t=\"123 x 45\";}");
    // The log starts afresh in each pass, while the fake's call counts run on over both: 1 after
    // the first pass, 2 after the second.
    log.clear();
    // start() always asks for a window, so the two calls are made here directly.
    ASSERT_TRUE(d3d::init_driver());
    bool w = windowed;
    EXPECT_FALSE(d3d::init_video(nullptr, &wnd_proc, w, "vesta", 0, mainWnd, nullptr, nullptr, "vesta driver test", nullptr));
    // The server has no 123 x 45 mode: the check reports it, and start-up goes on.
    EXPECT_EQ(log.count("vulkan: error setting display mode 123x45"), windowed ? 0 : 1) << windowed;
    EXPECT_EQ(api_state.windowState.width, 123);
    EXPECT_EQ(api_state.windowState.height, 45);
    EXPECT_EQ(api_state.windowState.windowed, windowed);
    EXPECT_EQ(s.callCount("vkCreateDevice"), windowed ? 1 : 2) << "the window and the trial followed";
  }
}
