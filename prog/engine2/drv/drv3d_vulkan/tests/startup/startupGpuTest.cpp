// Driver start-up and release on the software driver in a window of the X server, with the validation
// layer (synchronisation validation on): the log of a whole run, two runs in one process, a failed start
// followed by a good one, and the settings that start-up writes back.
#include "startupEnv.h"
#include "device_context.h"
#include "screen_update.h"
#include <kernel/vestaFatal.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

using namespace drv3d_vulkan;
using namespace vk_startup_test;

namespace
{
struct GpuStart : DriverStart
{
  vesta_gpu_test::ValidationOracle oracle;
  bool skip = false;

  void SetUp() override
  {
    const char *d = getenv("DISPLAY");
    if (!d || !*d)
    {
      skip = true;
      GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    if (!vesta_gpu_test::use_software_vulkan())
    {
      skip = true;
      GTEST_SKIP() << "no Vulkan loader or driver installed (libvulkan.so.1, lavapipe)";
    }
    // The software driver and the layer keep per-object state in their globals; kept loaded, what they
    // hold stays reachable until exit.
    for (const char *lib : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"})
      dlopen(lib, RTLD_NOW | RTLD_NODELETE);
  }
  void TearDown() override
  {
    if (skip)
      return;
    d3d::release_driver();
    oracle.expectClean();
  }

  static std::string validating(const std::string &vulkan_extra, const std::string &rest = "")
  {
    return "vulkan{debugLevel:i=2; allowAssertOnValidationFail:b=yes; layers{VK_LAYER_KHRONOS_validation:b=yes;} " +
           vulkan_extra + "} video{resolution:t=\"320 x 240\";} " + rest;
  }

  int texStreamingReserve() const
  {
    const DataBlock *ts = get_settings_blk()->getBlockByName(get_settings_blk()->getNameId("texStreaming"));
    return ts ? ts->getInt("driverReserveKB", -1) : -2;
  }
};

// Entries ending in '*' match any line with that beginning.
testing::AssertionResult in_order_glob(const std::vector<std::string> &lines, const std::vector<std::string> &want)
{
  size_t at = 0;
  for (const std::string &w : want)
  {
    const bool prefix = !w.empty() && w.back() == '*';
    const std::string stem = prefix ? w.substr(0, w.size() - 1) : w;
    while (at < lines.size() && !(prefix ? lines[at].compare(0, stem.size(), stem) == 0 : lines[at] == w))
      ++at;
    if (at == lines.size())
    {
      testing::AssertionResult r = testing::AssertionFailure() << "missing (or out of order): \"" << w << "\"; the log:";
      for (const std::string &l : lines)
        r << "\n  " << l;
      return r;
    }
    ++at;
  }
  return testing::AssertionSuccess();
}

const std::vector<std::string> START_LOG = {
  "Vulkan: Used Instance Extensions...",
  "Vulkan: ...VK_KHR_surface...",
  "Vulkan: Reporting to Vulkan: pAppName=Vesta appVersion=0 pEngineName=Vesta engineVersion=0 apiVersion=4194307...",
  "Vulkan: Selecting device",
  "Vulkan: considering llvmpipe*",
  "Heap 0: Device Local, *",
  "Vulkan: Device requirements check passed, creating device...",
  "Vulkan: Enabled extensions...",
  "Vulkan: ...VK_KHR_swapchain...",
  "Vulkan: ...device created",
  "vulkan: loaded pipeline cache with size *",
  "d3d_genmip_reserve(0)",
  "Vulkan: init_video done",
};
const std::vector<std::string> RELEASE_LOG = {
  "vk: api_state::releaseAll",
  "vk: extracting & saving pipeline cache...",
  "vk: extracting pipeline cache data of size *",
  "d3d_genmip_reserve(0)",
};
} // namespace

TEST_F(GpuStart, WholeRunLogsStartAndReleaseInOrderAndLeaksNothing)
{
  settings(validating(""));
  ASSERT_TRUE(start());
  EXPECT_TRUE(api_state.driverCreated);
  EXPECT_TRUE(api_state.videoInitialized);
  EXPECT_TRUE(in_order_glob(lines(), START_LOG));
  EXPECT_EQ(mainWnd, (void *)&x11.window);
  EXPECT_NE(x11.window, 0u);
  EXPECT_EQ(std::string(api_state.deviceName.c_str()),
    std::string(api_state.device.physicalDeviceInfo.vendorName) + " " + api_state.device.physicalDeviceInfo.properties.deviceName);
  EXPECT_EQ(api_state.device.getContext()->getExecutionMode(), DeviceContext::EXECUTION_MODE_THREADED);
  ASSERT_FALSE(TexQualityAndUsageControl::texStub.empty());
  EXPECT_TRUE(TexQualityAndUsageControl::texStub[0] && static_cast<BaseTex *>(TexQualityAndUsageControl::texStub[0])->wasUsed);
  {
    // The stages' immediate constant buffers come with the start.
    std::vector<std::string> names;
    OSSpinlockScopedLock lock(api_state.bufferPoolLock);
    api_state.bufferPool.iterateAllocated([&](GenericBufferInterface *b) { names.push_back(b->getStatName()); });
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"_immediate_cb_cs", "_immediate_cb_ps", "_immediate_cb_vs"}));
  }
  EXPECT_EQ(texStreamingReserve(), 262144) << "maxQuotaOverdraftMB 256 by default";
  EXPECT_TRUE(api_state.shaderProgramDatabase.debugProgram.valid());

  EXPECT_FALSE(d3d::init_driver()) << "a second create while running";
  EXPECT_EQ(log.count("Driver is already created"), 1);

  log.clear();
  DeviceContext *ctx = api_state.device.getContext();
  const uint32_t presentsBefore = ctx->getPresentCounter();
  d3d::release_driver();
  EXPECT_EQ(ctx->getPresentCounter(), presentsBefore + 4) << "four frames are presented at release";
  std::vector<std::string> l = lines();
  EXPECT_TRUE(in_order_glob(l, RELEASE_LOG));
  for (const std::string &line : l)
    EXPECT_EQ(line.find(" leaked"), std::string::npos) << line;
  EXPECT_FALSE(api_state.driverCreated);
  EXPECT_FALSE(api_state.videoInitialized);
  EXPECT_FALSE(api_state.device.isInitialized());
  EXPECT_FALSE(api_state.windowState.windowCreated);
  EXPECT_EQ(api_state.deviceName.length(), 0);
  EXPECT_FALSE(api_state.shaderProgramDatabase.debugProgram.valid());
  EXPECT_TRUE(std::filesystem::exists(dir.path("cache/vulkan.bin"))) << "the pipeline cache is saved at release";

  log.clear();
  d3d::release_driver();
  EXPECT_EQ(log.count("vk: api_state::releaseAll"), 0) << "a second release releases nothing";
}

TEST_F(GpuStart, AnEmptyCacheFileNameReadsDeletesAndWritesNoFile)
{
  // A file at the default place, which a configured name would make the driver read and, as it is not
  // a cache file, delete; the empty name leaves it alone.
  const std::string junk = "not a pipeline cache";
  std::filesystem::create_directory(dir.path("cache"));
  dir.write("cache/vulkan.bin", junk);
  settings(validating("cachefile:t=\"\";"));
  ASSERT_TRUE(start());
  EXPECT_EQ(log.countPrefix("vulkan: pipeline cache "), 0) << "nothing is read";
  EXPECT_EQ(log.count("vulkan: loaded pipeline cache with size 0"), 1) << "the device still gets an empty cache";
  d3d::release_driver();
  EXPECT_EQ(dir.read("cache/vulkan.bin"), junk) << "nothing is deleted or written";
  EXPECT_EQ(log.countPrefix("vk: extracting pipeline cache data"), 0);
}

TEST_F(GpuStart, TwoRunsInOneProcessKeepOneXConnection)
{
  settings(validating("", "texStreaming{maxQuotaOverdraftMB:i=100;}"));
  ASSERT_TRUE(start());
  EXPECT_EQ(texStreamingReserve(), 102400);
  const int sockets = open_socket_count();
  d3d::release_driver();
  log.clear();
  ASSERT_TRUE(start()) << d3d::get_last_error();
  EXPECT_TRUE(in_order_glob(lines(), START_LOG));
  EXPECT_EQ(texStreamingReserve(), 102400) << "an existing value is written back unchanged";
  EXPECT_EQ(open_socket_count(), sockets) << "the second start opens no second display";
  d3d::release_driver();
}

TEST_F(GpuStart, FailedStartReleasesWhatItMadeAndARetrySucceeds)
{
  const int socketsBefore = open_socket_count();
  // Every device lacks a required extension once it is switched off.
  settings(validating("extensions{VK_KHR_shader_draw_parameters:b=no;}"));
  EXPECT_FALSE(start());
  EXPECT_EQ(lastError(), VK_ERROR_INCOMPATIBLE_DRIVER);
  EXPECT_STREQ(d3d::get_last_error(), "VK_ERROR_INCOMPATIBLE_DRIVER");
  EXPECT_TRUE(in_order_glob(lines(), {"Vulkan: considering llvmpipe*", "Vulkan: Device rejected, not all required extensions are supported",
                                       "Vulkan: Unable to create any device"}));
  EXPECT_FALSE(api_state.vkLoader.isLoaded());
  EXPECT_EQ(api_state.instance.instance, VK_NULL_HANDLE);
  EXPECT_FALSE(api_state.windowState.windowCreated);
  EXPECT_EQ(open_socket_count(), socketsBefore + 1) << "the X connection stays for the next start";

  settings(validating(""));
  log.clear();
  ASSERT_TRUE(start()) << d3d::get_last_error();
  EXPECT_EQ(open_socket_count(), socketsBefore + 1) << "one display";
  d3d::release_driver();
}

TEST_F(GpuStart, EmptyDriverListFailsWithTheLoadersIncompatibleDriver)
{
  const std::string none = dir.path("no_such_icd.json");
  const char *prev = getenv("VK_ICD_FILENAMES");
  const std::string saved = prev ? prev : "";
  setenv("VK_ICD_FILENAMES", none.c_str(), 1);
  setenv("VK_DRIVER_FILES", none.c_str(), 1);
  settings(validating(""));
  EXPECT_FALSE(start());
  setenv("VK_ICD_FILENAMES", saved.c_str(), 1);
  setenv("VK_DRIVER_FILES", saved.c_str(), 1);
  // Without a driver the loader offers no surface extensions either.
  EXPECT_EQ(lastError(), VK_ERROR_INCOMPATIBLE_DRIVER);
  EXPECT_TRUE(in_order_glob(lines(), {"Vulkan: Missing required instance extension VK_KHR_surface",
                                       "Vulkan: One ore more required instance extensions are missing"}));
  EXPECT_FALSE(api_state.vkLoader.isLoaded());
}

namespace
{
// Exact in 8 bits: k / 255.
VkClearColorValue colour_of(uint32_t rgb)
{
  return {{((rgb >> 16) & 0xFF) / 255.f, ((rgb >> 8) & 0xFF) / 255.f, (rgb & 0xFF) / 255.f, 1.f}};
}

// Reads one pixel of the render window as 0xRRGGBB once the server shows the expected one (or gives up).
uint32_t window_pixel(int x, int y, uint32_t expected)
{
  uint32_t px = 0;
  for (int attempt = 0; attempt < 200; ++attempt)
  {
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
} // namespace

TEST_F(GpuStart, FirstFramesReachTheWindowInTheirColoursTwiceInOneProcess)
{
  constexpr int W = 96, H = 64;
  settings("vulkan{debugLevel:i=2; allowAssertOnValidationFail:b=yes; layers{VK_LAYER_KHRONOS_validation:b=yes;}} "
           "video{resolution:t=\"96 x 64\";}");
  for (int run = 0; run < 2; ++run)
  {
    ASSERT_TRUE(start()) << "run " << run << ": " << d3d::get_last_error();
    Device &dev = api_state.device;
    DeviceContext &ctx = *dev.getContext();
    // The sRGB mode keeps the offscreen buffer as the frames' colour target, so the clear can name it.
    SwapchainMode m = dev.swapchain.requestedMode;
    m.enableSrgb = 1;
    dev.swapchain.setMode(m);
    // The swapchain is made anew at the next frame's begin; the colour target is known after it. After
    // the release's inactive presents the first active screen update presents nothing: two calls.
    d3d::update_screen(true);
    d3d::update_screen(true);
    ctx.wait();
    Image *target = dev.swapchain.offscreenBuffer;
    ASSERT_NE(target, nullptr);
    for (uint32_t i = 0; i < 60; ++i)
    {
      const uint32_t rgb = ((i * 40 + run * 13) & 0xFF) << 16 | ((255 - i * 4) & 0xFF) << 8 | ((i * 77) & 0xFF);
      ctx.recordCommand(CmdClearColorTexture{target, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, colour_of(rgb)});
      d3d::update_screen(true);
      ctx.wait();
      ASSERT_EQ(window_pixel(W / 2, H / 2, rgb), rgb) << "run " << run << " frame " << i;
    }
    d3d::release_driver();
    EXPECT_FALSE(api_state.device.isInitialized());
  }
}

TEST_F(GpuStart, ExecutionModeAndTheEmulationBufferFollowTheSettings)
{
  struct Row
  {
    const char *vulkan;
    uint32_t mode;
    uint64_t emulationSize;
  } rows[] = {
    {"", DeviceContext::EXECUTION_MODE_THREADED, 0}, // the software driver has VK_KHR_maintenance1
    {"executionMode:t=\"immediate\";", DeviceContext::EXECUTION_MODE_IMMEDIATE, 0},
    {"executionMode:t=\"deferred\"; disableRenderTo3DImage:b=yes;", DeviceContext::EXECUTION_MODE_DEFERRED, 0x400000},
  };
  for (const Row &r : rows)
  {
    settings(validating(r.vulkan));
    ASSERT_TRUE(start()) << r.vulkan;
    Device &dev = api_state.device;
    EXPECT_EQ(dev.getContext()->getExecutionMode(), r.mode) << r.vulkan;
    EXPECT_EQ(dev.emulation3DTransferBufferSize, r.emulationSize) << r.vulkan;
    EXPECT_EQ(dev.emulation3DTransferBuffer != nullptr, r.emulationSize != 0) << r.vulkan;
    EXPECT_EQ(dev.markerBuffer, nullptr) << "no VK_AMD_buffer_marker here";
    EXPECT_NE(dev.dummy2D, nullptr);
    d3d::release_driver();
    EXPECT_FALSE(dev.isInitialized());
    dev.shutdown(); // a second shutdown does nothing
  }
}

TEST_F(GpuStart, BuffersAndTexturesAliveAtReleaseAreReportedOnceAndDestroyed)
{
  settings(validating(""));
  ASSERT_TRUE(start());
  GenericBufferInterface *forgotten = nullptr;
  {
    OSSpinlockScopedLock lock(api_state.bufferPoolLock);
    forgotten = api_state.bufferPool.allocate(1, 256, SBCF_BIND_VERTEX, FormatStore(), "forgotten vb");
  }
  BaseTex *tex = allocate_texture(RES3D_TEX, 0);
  tex->name.setStr("forgotten tex");
  tex->setUsed();
  log.clear();
  d3d::release_driver();
  std::vector<std::string> l = lines();
  char buf[64];
  snprintf(buf, sizeof(buf), "vulkan: generic buffer %p ", (void *)forgotten);
  EXPECT_EQ(count_prefix(l, buf), 1);
  EXPECT_EQ(count_prefix(l, "vulkan: generic buffer "), 1);
  snprintf(buf, sizeof(buf), "vulkan: texture %p forgotten tex leaked", (void *)tex);
  EXPECT_EQ(std::count(l.begin(), l.end(), std::string(buf)), 1);
  EXPECT_EQ(count_prefix(l, "vulkan: texture "), 1) << "the stub texture went before the leak report";
  EXPECT_TRUE(in_order_glob(l, {"vk: api_state::releaseAll", "vulkan: generic buffer *", "vulkan: texture *",
                                 "vk: extracting & saving pipeline cache..."}));
  EXPECT_EQ(api_state.bufferPool.liveCount(), 0u);
  EXPECT_EQ(api_state.texturePool.liveCount(), 0u);
}

namespace
{
// Frames recorded and handed to the worker without waiting for them: some are still being replayed, or
// running on the device, when the fatal error comes. With a releaser, the last of them raises the fatal
// error itself as the worker finishes it.
void put_frames_in_flight(int frames, RenderWorkReleaser *last_releaser)
{
  Device &dev = api_state.device;
  DeviceContext &ctx = *dev.getContext();
  SwapchainMode m = dev.swapchain.requestedMode;
  m.enableSrgb = 1;
  dev.swapchain.setMode(m);
  d3d::update_screen(true);
  d3d::update_screen(true);
  ctx.wait();
  Image *target = dev.swapchain.offscreenBuffer;
  for (int i = 0; i < frames; ++i)
  {
    if (target)
      for (uint32_t c = 0; c < 50; ++c)
        ctx.recordCommand(CmdClearColorTexture{target, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, colour_of(c * 0x10101u)});
    if (i == frames - 1 && last_releaser)
    {
      // The worker is idle after the wait and takes the releaser with the next work.
      ctx.wait();
      ctx.setWorkReleaser(last_releaser);
    }
    d3d::update_screen(true);
  }
}

struct FatalRelease final : RenderWorkReleaser
{
  void destroyResourcesOf(RenderWork &) override { VES_FATAL("test: fatal error on the worker"); }
};

// Calls that only a release of the device makes; once the fatal path has begun, any of them ends the
// process with its own status.
[[noreturn]] void touched(const char *call)
{
  char line[128];
  const int n = snprintf(line, sizeof(line), "device touched after the fatal error: %s\n", call);
  if (write(2, line, (size_t)n) < 0)
    _exit(9);
  _exit(9);
}
void trap_release_calls()
{
  VulkanDevice &d = api_state.device.device;
  d.vkDeviceWaitIdle = [](VkDevice) -> VkResult { touched("vkDeviceWaitIdle"); };
  d.vkDestroySampler = [](VkDevice, VkSampler, const VkAllocationCallbacks *) { touched("vkDestroySampler"); };
  d.vkDestroyDevice = [](VkDevice, const VkAllocationCallbacks *) { touched("vkDestroyDevice"); };
}
} // namespace

TEST_F(GpuStart, FatalErrorWithFramesInFlightEndsTheProcessWithoutTouchingTheDevice)
{
  // The exit of the fatal path runs the destructors of static objects. Nothing there may wait for, submit
  // to or destroy anything of the device: the fatal error may have come from it, or from a thread that
  // holds what the release would wait for.
  settings("video{resolution:t=\"96 x 64\";}");
  for (const bool fromWorker : {false, true})
  {
    SCOPED_TRACE(fromWorker ? "raised on the worker" : "raised on the recording thread");
    EXPECT_EXIT(
      {
        vgs_fatal_handler = nullptr;
        vgs_pre_shutdown_handler = &trap_release_calls;
        // The captured log lives in static storage that the exit frees: the child logs as a program would.
        debug_set_log_callback(nullptr);
        if (!start())
          _exit(3);
        static FatalRelease fatal;
        put_frames_in_flight(8, fromWorker ? &fatal : nullptr);
        if (fromWorker)
          for (;;)
            pause();
        VES_FATAL("test: fatal error with frames in flight");
        _exit(4);
      },
      testing::ExitedWithCode(1), "");
  }
}

namespace
{
// A sanitizer report in the child ends it with a status of its own: its default exit status is that of
// the fatal path.
void sanitizer_reports_exit_with_7()
{
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback([] { _exit(7); });
#endif
}
} // namespace

TEST_F(GpuStart, FailedCheckInTheReplayEndsTheProcessCleanlyInEveryExecutionMode)
{
  // The default handler makes the failed check fatal on the thread that replays: in threaded mode the
  // worker runs the exit while the recording thread still waits for the work, so nothing that waiting
  // reads may be freed by the exit.
  for (const char *mode : {"immediate", "threaded"})
  {
    SCOPED_TRACE(mode);
    settings(std::string("vulkan{executionMode:t=\"") + mode + "\";} video{resolution:t=\"96 x 64\";}");
    EXPECT_EXIT(
      {
        sanitizer_reports_exit_with_7();
        vgs_assertion_handler = &default_assertion_handler;
        // The fatal path goes on; its message shows which check ended the process.
        vgs_fatal_handler = [](const char *msg, const char *, const char *, int) {
          if (msg && write(2, msg, strlen(msg)) < 0)
            _exit(5);
          return true;
        };
        debug_set_log_callback(nullptr);
        if (!start())
          _exit(3);
        DeviceContext &ctx = *api_state.device.getContext();
        // No program of that id: the replay refuses it with a failed check.
        ctx.setGraphicsPipeline(ProgramID(-1));
        ctx.wait();
        _exit(4);
      },
      testing::ExitedWithCode(1), "ProgramType::checkID\\(program\\)");
  }
}
