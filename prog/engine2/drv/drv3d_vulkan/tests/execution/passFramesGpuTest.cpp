// Frames whose colour comes from render pass clears: recorded through the recording interface onto the
// swapchain's colour target, replayed by the execution context in every mode, presented and read back
// from the window, with validation.
#include "contextFrames.h"

using namespace drv3d_vulkan;
using namespace exec_test;

namespace
{
struct PassFrames : ::testing::TestWithParam<uint32_t>
{
  void SetUp() override
  {
    VESTA_REQUIRE_VULKAN();
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display (run under xvfb-run)";
  }
};

E3DCOLOR e3d(uint32_t rgb) { return E3DCOLOR(0xFF000000u | rgb); }
} // namespace

TEST_P(PassFrames, PassClearsReachTheWindow)
{
  ContextFrames f;
  ASSERT_TRUE(f.start(GetParam(), false));
  Image *images[9] = {};
  ImageViewState views[9];
  views[0].setFormat(f.target->getFormat());
  views[0].setRenderTarget(true);
  for (uint32_t i = 0; i < 6; ++i)
  {
    const uint32_t outer = ((i * 50) & 0xFF) << 16 | ((200 - i * 20) & 0xFF) << 8 | ((i * 90) & 0xFF);
    const uint32_t inner = 0x203040 + i;
    // Colour target 0 is the swapchain's colour image, named by the mask alone.
    f.ctx->setFramebuffer(images, views, false, 1, false);
    E3DCOLOR colors[8];
    for (E3DCOLOR &c : colors)
      c = e3d(outer);
    f.ctx->beginPass({0, 0, (uint32_t)W, (uint32_t)H, 0.f, 1.f}, CLEAR_COLOR, colors, 1.f, 0);
    f.ctx->endPass();
    for (E3DCOLOR &c : colors)
      c = e3d(inner);
    // The render area bounds the clear of the second pass; its viewport reaches past the target.
    f.ctx->beginPass({W / 2, H / 2, 4000, 4000, 0.f, 1.f}, CLEAR_COLOR, colors, 1.f, 0);
    f.ctx->endPass();
    f.ctx->present();
    f.ctx->wait();
    EXPECT_EQ(window_pixel(2, 2, outer), outer) << "frame " << i;
    EXPECT_EQ(window_pixel(W - 2, H - 2, inner), inner) << "frame " << i;
  }
  f.stop();
  f.env.oracle.expectClean();
}

INSTANTIATE_TEST_SUITE_P(Modes, PassFrames,
  ::testing::Values(DeviceContext::EXECUTION_MODE_IMMEDIATE, DeviceContext::EXECUTION_MODE_DEFERRED,
    DeviceContext::EXECUTION_MODE_THREADED),
  [](const ::testing::TestParamInfo<uint32_t> &p) {
    return std::string(p.param == 0 ? "Immediate" : p.param == 1 ? "Deferred" : "Threaded");
  });
