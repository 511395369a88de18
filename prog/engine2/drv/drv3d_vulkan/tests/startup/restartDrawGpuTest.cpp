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

namespace
{
// The debug program's inputs with the colour first: a declaration of its own, not the debug program's.
struct ColourFirst
{
  uint32_t colour;
  float x, y, z;
};
const uint64_t COLOUR_FIRST_DECL[] = {0x20000000, 0x40000000 | (4u << 16) | 5, 0x40000000 | (2u << 16) | 0, 0xFFFFFFFF};

// A frame as the GUI draws one: a render target cleared and drawn in batches from a dynamic vertex buffer
// (the first batch discards, the others append) and an index buffer, alpha blended inside a scissor, then
// read back through a read lock. The vertex declaration is made once for the process and kept across
// driver starts, as the shader system keeps its declarations.
struct GuiLikeFrames
{
  static constexpr int QUADS = 12;
  Sbuffer *vb = nullptr, *ib = nullptr, *matrix = nullptr;
  BaseTexture *target = nullptr;
  shaders::DriverRenderStateId blended = 0;

  static int keptDecl()
  {
    static const int id = d3d::create_vdecl(COLOUR_FIRST_DECL);
    return id;
  }

  bool make()
  {
    vb = d3d::create_vb(QUADS * 4 * sizeof(ColourFirst), SBCF_DYNAMIC, "gui quads");
    ib = d3d::create_ib(QUADS * 6 * 2, SBCF_DYNAMIC);
    matrix = d3d::create_vertex_sbuffer(16, 4, SBCF_BIND_CONSTANT, 0, "identity");
    target = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, "gui target");
    if (!vb || !ib || !matrix || !target || keptDecl() < 0)
      return false;
    float m[16] = {};
    m[0] = m[5] = m[10] = m[15] = 1.f;
    uint16_t *idx = nullptr;
    if (!matrix->updateData(0, sizeof(m), m, 0) || !ib->lock(0, 0, (void **)&idx, VBLOCK_WRITEONLY) || !idx)
      return false;
    for (int q = 0; q < QUADS; ++q)
      for (int k : {0, 1, 2, 0, 2, 3})
        *idx++ = uint16_t(q * 4 + k);
    ib->unlock();
    shaders::RenderState rs = shaders::default_render_state();
    rs.depthTest = rs.depthWrite = 0;
    rs.blendEnable = 1;
    rs.srcBlend = rs.srcAlphaBlend = 5; // source alpha
    rs.dstBlend = rs.dstAlphaBlend = 6; // one minus source alpha
    rs.scissorEnable = 1;
    blended = d3d::create_render_state(rs);
    return true;
  }
  void destroy()
  {
    for (Sbuffer *b : {vb, ib, matrix})
      if (b)
        b->destroy();
    if (target)
      target->destroy();
  }

  // Quad q of the frame: overlapping, half transparent, moving with the frame number.
  static void quad(ColourFirst *v, int q, int frame)
  {
    const float x0 = -0.9f + 0.12f * q + 0.01f * frame, y0 = -0.8f + 0.1f * q, s = 0.5f;
    const uint32_t colour = ((0x80u + 8u * q) << 24) | ((40u * q) & 0xFF) << 16 | (200u - 10u * q) << 8 | (60u + 15u * q);
    const ColourFirst c[4] = {{colour, x0, y0, 0.5f}, {colour, x0 + s, y0, 0.5f}, {colour, x0 + s, y0 + s, 0.5f}, {colour, x0, y0 + s, 0.5f}};
    memcpy(v, c, sizeof(c));
  }

  std::vector<uint32_t> frame(int n, bool read_back)
  {
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(::CLEAR_TARGET, E3DCOLOR(0xFF102030u), 0.f, 0));
    EXPECT_TRUE(d3d::set_program(d3d::get_debug_program()));
    d3d::setvdecl(keptDecl());
    EXPECT_TRUE(d3d::set_render_state(blended));
    d3d::set_const_buffer(STAGE_VS, 0, matrix);
    EXPECT_TRUE(d3d::setscissor(4, 2, W - 12, H - 6));
    d3d::setvsrc(0, vb, sizeof(ColourFirst));
    d3d::setind(ib);
    constexpr int BATCH = 4;
    for (int b = 0; b < QUADS / BATCH; ++b)
    {
      ColourFirst *v = nullptr;
      const int flags = VBLOCK_WRITEONLY | (b == 0 ? VBLOCK_DISCARD : VBLOCK_NOOVERWRITE);
      const uint32_t ofs = (uint32_t)(b * BATCH * 4 * sizeof(ColourFirst));
      if (!vb->lock(ofs, BATCH * 4 * sizeof(ColourFirst), (void **)&v, flags) || !v)
      {
        ADD_FAILURE() << "vertex lock of batch " << b;
        break;
      }
      for (int q = 0; q < BATCH; ++q)
        quad(v + q * 4, b * BATCH + q, n);
      vb->unlock();
      EXPECT_TRUE(d3d::drawind(PRIM_TRILIST, b * BATCH * 6, BATCH * 2, 0));
    }
    d3d::setvsrc(0, nullptr, 0);
    d3d::setind(nullptr);
    d3d::set_const_buffer(STAGE_VS, 0, nullptr);
    EXPECT_TRUE(d3d::set_render_target());
    std::vector<uint32_t> px;
    if (read_back)
    {
      void *p = nullptr;
      int stride = 0;
      if (target->lockimg(&p, stride, 0, TEXLOCK_READ) && p)
        for (int y = 0; y < H; ++y)
          px.insert(px.end(), (const uint32_t *)((const uint8_t *)p + y * stride), (const uint32_t *)((const uint8_t *)p + y * stride) + W);
      target->unlockimg();
    }
    d3d::update_screen(true);
    return px;
  }
};
} // namespace

// Two start, draw, release rounds in each execution mode, the modes taking turns: every round's last frame
// is the first round's, and that one shows the quads where they are.
TEST_F(RestartedDriver, EveryRoundOfStartDrawAndReleaseDrawsTheSameFrameInEitherMode)
{
  const char *rounds[] = {"immediate", "threaded", "immediate", "threaded"};
  std::vector<uint32_t> reference;
  for (int r = 0; r < 4; ++r)
  {
    SCOPED_TRACE(testing::Message() << "round " << r + 1 << ", " << rounds[r]);
    settings(std::string("vulkan{debugLevel:i=2; allowAssertOnValidationFail:b=yes; layers{VK_LAYER_KHRONOS_validation:b=yes;} "
                         "executionMode:t=\"") +
             rounds[r] + "\";} video{resolution:t=\"64 x 64\";}");
    startDriver();
    if (HasFatalFailure())
      return;
    GuiLikeFrames f;
    ASSERT_TRUE(f.make());
    std::vector<uint32_t> last;
    for (int n = 0; n < 3; ++n)
      last = f.frame(n, n == 2);
    f.destroy();
    releaseDriver();
    ASSERT_EQ(last.size(), (size_t)(W * H));
    if (reference.empty())
    {
      reference = last;
      // Outside the scissor only the clear; inside, the quads cover the middle but not the corner.
      EXPECT_EQ(reference[1 * W + 30] & 0xFFFFFF, 0x102030u);
      EXPECT_EQ(reference[6 * W + 6] & 0xFFFFFF, 0x102030u);
      EXPECT_NE(reference[32 * W + 32] & 0xFFFFFF, 0x102030u);
      continue;
    }
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < last.size(); ++i)
      if (last[i] != reference[i] && !differ++)
        first = i;
    EXPECT_EQ(differ, 0u) << "first at " << first % W << "," << first / W << ": " << std::hex << last[first] << " not "
                          << reference[first];
  }
}
