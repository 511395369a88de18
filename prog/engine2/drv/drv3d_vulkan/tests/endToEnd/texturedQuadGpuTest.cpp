// The whole path from driver start-up to the window: d3d::init_driver and d3d::init_video open a
// 640x480 window; a checker texture is uploaded by a recorded copy; 120 frames clear, draw a textured
// quad through the recording calls and present; the last frame is read back by the screen capture and
// from the X server. Every execution mode, two runs each in one process, with the validation layer
// (synchronisation validation on); all runs give the same bytes.
#include "startup/startupEnv.h"
#include "endToEnd/quadScene.h"

#include <X11/Xutil.h>

using namespace drv3d_vulkan;
using namespace vk_startup_test;
using namespace quad_scene;

namespace
{
constexpr uint32_t FRAMES = 120;

// Compares a frame (0xRRGGBB per pixel) with the expected image: the cleared border and every cell's
// centre pixel exactly; any other pixel may show what a neighbour within one pixel should show.
testing::AssertionResult matches_scene(const std::vector<uint32_t> &px, const char *what)
{
  if (px.size() != W * H) return testing::AssertionFailure() << what << ": " << px.size() << " pixels";
  for (uint32_t cy = 0; cy < CELLS; ++cy)
    for (uint32_t cx = 0; cx < CELLS; ++cx)
    {
      const uint32_t x = QX0 + (2 * cx + 1) * (QX1 - QX0) / (2 * CELLS), y = QY0 + (2 * cy + 1) * (QY1 - QY0) / (2 * CELLS);
      if (px[y * W + x] != cell_rgb(cx, cy))
        return testing::AssertionFailure() << what << ": cell " << cx << "," << cy << " centre " << x << "," << y << " is "
                                           << std::hex << px[y * W + x] << ", not " << cell_rgb(cx, cy);
    }
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x)
    {
      const uint32_t got = px[y * W + x];
      const bool border = x + 1 < QX0 || x > QX1 || y + 1 < QY0 || y > QY1;
      if (border)
      {
        if (got != CLEAR_RGB)
          return testing::AssertionFailure() << what << ": border pixel " << x << "," << y << " is " << std::hex << got;
        continue;
      }
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx)
        {
          const int nx = (int)x + dx, ny = (int)y + dy;
          near = nx >= 0 && ny >= 0 && nx < (int)W && ny < (int)H && expected_rgb(nx, ny) == got;
        }
      if (!near)
        return testing::AssertionFailure() << what << ": pixel " << x << "," << y << " is " << std::hex << got << ", expected "
                                           << expected_rgb(x, y);
    }
  return testing::AssertionSuccess();
}

// The render window's pixels as 0xRRGGBB.
std::vector<uint32_t> window_pixels()
{
  std::vector<uint32_t> r;
  XSync(x11.rootDisplay, False);
  XImage *img = XGetImage(x11.rootDisplay, x11.window, 0, 0, W, H, AllPlanes, ZPixmap);
  if (!img) return r;
  r.resize(W * H);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) r[y * W + x] = (uint32_t)XGetPixel(img, x, y) & 0xFFFFFF;
  XDestroyImage(img);
  return r;
}

struct EndToEnd : DriverStart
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
    for (const char *lib : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) dlopen(lib, RTLD_NOW | RTLD_NODELETE);
  }
  void TearDown() override
  {
    if (skip) return;
    d3d::release_driver();
    oracle.expectClean();
  }

  // One run: start, upload, 120 frames, read back, release. Returns the captured frame as 0xRRGGBB.
  std::vector<uint32_t> run(const char *mode, uint32_t mode_id)
  {
    std::vector<uint32_t> captured;
    settings(std::string("vulkan{debugLevel:i=2; allowAssertOnValidationFail:b=yes; layers{VK_LAYER_KHRONOS_validation:b=yes;} "
                         "executionMode:t=\"") +
             mode + "\";} video{resolution:t=\"640 x 480\";}");
    if (!start())
    {
      ADD_FAILURE() << mode << ": " << d3d::get_last_error();
      return captured;
    }
    Device &dev = api_state.device;
    DeviceContext &ctx = *dev.getContext();
    EXPECT_EQ(ctx.getExecutionMode(), mode_id) << mode;
    // After the release's inactive presents the first active screen update presents nothing.
    d3d::update_screen(true);
    d3d::update_screen(true);
    ctx.wait();
    EXPECT_EQ(dev.swapchain.activeMode.extent.width, W);
    EXPECT_EQ(dev.swapchain.activeMode.extent.height, H);

    Scene scene;
    const bool made = scene.create();
    EXPECT_TRUE(made) << mode << ": " << scene.error;
    Buffer *capture = dev.createBuffer(W * H * 4, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
    EXPECT_TRUE(capture && capture->hasMappedMemory());
    for (uint32_t frame = 0; made && frame < FRAMES; ++frame) scene.frame(frame + 1 == FRAMES ? capture : nullptr);
    ctx.wait();

    if (capture)
    {
      const uint8_t *bytes = capture->getMappedOffset(capture->getCurrentDiscardOffset());
      captured.resize(W * H);
      for (uint32_t i = 0; i < W * H; ++i)
        captured[i] = (uint32_t)bytes[i * 4 + 2] << 16 | (uint32_t)bytes[i * 4 + 1] << 8 | bytes[i * 4];
      EXPECT_TRUE(matches_scene(captured, "captureScreen")) << mode;
      // Test programs share the X server, and the window (at the origin) may be covered by another's:
      // then it is raised and the frame presented again before the next read.
      testing::AssertionResult shown = matches_scene(window_pixels(), "XGetImage");
      for (int attempt = 0; attempt < 20 && !shown; ++attempt)
      {
        XRaiseWindow(x11.rootDisplay, x11.window);
        XSync(x11.rootDisplay, False);
        scene.frame();
        ctx.wait();
        shown = matches_scene(window_pixels(), "XGetImage");
      }
      EXPECT_TRUE(shown) << mode;
      ctx.destroyBuffer(capture);
    }

    scene.destroy();
    log.clear();
    d3d::release_driver();
    for (const std::string &line : lines()) EXPECT_EQ(line.find(" leaked"), std::string::npos) << mode << ": " << line;
    EXPECT_FALSE(api_state.device.isInitialized());
    return captured;
  }
};
} // namespace

TEST_F(EndToEnd, TexturedQuadReachesTheWindowInEveryExecutionModeTwiceWithTheSameBytes)
{
  std::vector<uint32_t> first;
  const std::pair<const char *, uint32_t> modes[] = {{"threaded", DeviceContext::EXECUTION_MODE_THREADED},
                                                     {"immediate", DeviceContext::EXECUTION_MODE_IMMEDIATE},
                                                     {"deferred", DeviceContext::EXECUTION_MODE_DEFERRED}};
  for (const auto &[mode, id] : modes)
    for (int pass = 0; pass < 2; ++pass)
    {
      std::vector<uint32_t> frame = run(mode, id);
      ASSERT_FALSE(HasFailure()) << mode << " run " << pass;
      if (first.empty())
        first = frame;
      else
        EXPECT_TRUE(frame == first) << mode << " run " << pass << " differs from the first run";
    }
}
