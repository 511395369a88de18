// Draws before and after a release and a new start of the driver in one process, on the software driver
// with the validation layer: what the driver keeps from the first device must not steer the second.
#include "startupEnv.h"
#include "device_context.h"
#include "device_context/execution_context.h"
#include "shaders/graphics_pipeline_variants.h"
#include <drv3d/baseTexture.h>
#include <drv3d/d3dBinding.h>
#include <drv3d/d3dCommon.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dShaders.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/sbuffer.h>
#include <shaders/renderState.h>

using namespace drv3d_vulkan;
using namespace vk_startup_test;

namespace
{
constexpr int W = 64, H = 64;

struct Vertex
{
  float x, y, z;
  uint32_t colour;
};

struct RestartedDriver : DriverStart
{
  vesta_gpu_test::ValidationOracle oracle;
  bool skip = false;
  bool running = false;

  void SetUp() override
  {
    const char *d = getenv("DISPLAY");
    if (!d || !*d || !vesta_gpu_test::use_software_vulkan())
    {
      skip = true;
      GTEST_SKIP() << "needs an X display and the software Vulkan driver";
    }
    // The software driver and the layer keep per-object state in their globals; kept loaded, what they
    // hold stays reachable until exit.
    for (const char *lib : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"})
      dlopen(lib, RTLD_NOW | RTLD_NODELETE);
    settings("vulkan{debugLevel:i=2; allowAssertOnValidationFail:b=yes; layers{VK_LAYER_KHRONOS_validation:b=yes;} "
             "executionMode:t=\"immediate\";} video{resolution:t=\"64 x 64\";}");
  }
  void TearDown() override
  {
    if (skip)
      return;
    if (running)
      d3d::release_driver();
    oracle.expectClean();
  }

  void startDriver()
  {
    ASSERT_TRUE(start()) << d3d::get_last_error();
    running = true;
  }
  void releaseDriver()
  {
    d3d::release_driver();
    running = false;
  }

  // One triangle with the driver state (none: whatever the start left) into the window and a depth-stencil
  // target, as a frame draws it; the dynamic state groups of the pipeline the draw bound (the depth bias
  // group is always among them).
  uint8_t drawWith(const shaders::RenderState *withState)
  {
    DeviceContext *ctx = api_state.device.getContext();
    EXPECT_NE(ctx, nullptr);
    if (!ctx)
      return 0;
    Sbuffer *matrix = d3d::create_vertex_sbuffer(16, 4, SBCF_BIND_CONSTANT, 0, "identity");
    float m[16] = {};
    m[0] = m[5] = m[10] = m[15] = 1.f;
    EXPECT_TRUE(matrix && matrix->updateData(0, sizeof(m), m, 0));
    BaseTexture *depth = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_DEPTH24, 1, "depth");
    EXPECT_NE(depth, nullptr);
    EXPECT_TRUE(d3d::set_render_target());
    EXPECT_TRUE(d3d::set_depth(depth, false));
    EXPECT_TRUE(d3d::clearview(::CLEAR_TARGET | ::CLEAR_ZBUFFER | ::CLEAR_STENCIL, E3DCOLOR(0xFF000000u), 0.f, 0));
    EXPECT_TRUE(d3d::set_program(d3d::get_debug_program()));
    if (withState)
    {
      EXPECT_TRUE(d3d::set_render_state(d3d::create_render_state(*withState)));
    }
    d3d::set_const_buffer(STAGE_VS, 0, matrix);
    const Vertex v[3] = {{-0.8f, 0.7f, 0.5f, 0xFFFF2010u}, {-0.6f, -0.5f, 0.5f, 0xFFFF2010u}, {0.1f, 0.8f, 0.5f, 0xFFFF2010u}};
    EXPECT_TRUE(d3d::draw_up(PRIM_TRILIST, 1, v, sizeof(Vertex)));
    const uint8_t groups = ctx->getExecutionRecords()->execution.cmdBuffer.graphicsDynamicMask;
    d3d::update_screen(true);
    ctx->wait();
    d3d::set_const_buffer(STAGE_VS, 0, nullptr);
    EXPECT_TRUE(d3d::set_depth(nullptr, false));
    if (matrix)
      matrix->destroy();
    if (depth)
      depth->destroy();
    return groups;
  }
};

using Mask = GraphicsPipelineDynamicStateMask;

// The first state each start makes gets the same driver id and state indices: the second start's draw
// must use the groups its own state asks for, not those of the first start's state under that id.
TEST_F(RestartedDriver, ADrawAfterANewStartUsesTheDynamicStatesOfItsOwnRenderState)
{
  shaders::RenderState plain = shaders::default_render_state();
  shaders::RenderState stencilAndBias = shaders::default_render_state();
  stencilAndBias.depthBias = 0.125f;
  stencilAndBias.stencilFunc = 8, stencilAndBias.stencilMask0 = 0x0C, stencilAndBias.stencilMask1 = 0x30;
  stencilAndBias.stencilRef = 7;

  struct Run
  {
    const char *name;
    const shaders::RenderState &rec;
    uint8_t groups;
  };
  const Run runs[] = {
    {"the first start, without stencil", plain, 0},
    {"the second start, with stencil and a depth bias", stencilAndBias, Mask::STENCIL},
    {"a third start, without them again", plain, 0},
  };
  uint32_t firstPresents = 0;
  for (const Run &r : runs)
  {
    SCOPED_TRACE(r.name);
    startDriver();
    if (HasFatalFailure())
      return;
    // Each start's context begins as the first one did, with nothing counted from an earlier run.
    const uint32_t presents = api_state.device.getContext()->getPresentCounter();
    if (&r == runs)
      firstPresents = presents;
    EXPECT_EQ(presents, firstPresents);
    const uint8_t groups = drawWith(&r.rec);
    EXPECT_EQ(groups & Mask::STENCIL, r.groups);
    releaseDriver();
  }
}
} // namespace

namespace
{
TEST_F(RestartedDriver, ADrawBeforeAnyRenderStateIsMadeIsSkippedWithAnError)
{
  startDriver();
  if (HasFatalFailure())
    return;
  drawWith(nullptr);
  EXPECT_EQ(log.count("vulkan: draw without any render state made by the running driver"), 1);
}
} // namespace
