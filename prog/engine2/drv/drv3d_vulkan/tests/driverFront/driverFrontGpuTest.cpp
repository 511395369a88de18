// The d3d interface alone on the software driver with the validation layer, 64 x 64 window: driver
// commands, timestamps and event queries, clears and draws read back by screen capture, capabilities
// and the lifecycle calls. One driver start per test, each a table of cases.
#include "drawing/drawFrames.h"
#include "startup/startupEnv.h"
#include "state.h"

#include <gpuSupport/softwareDriverFixture.h>
#include <vestaTest/checkCapture.h>

#include <drv3d/d3dBinding.h>
#include <drv3d/d3dCommon.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriverCommands.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dShaders.h>
#include <drv3d/driverDesc.h>
#include <drv3d/sbuffer.h>
#include <math/color.h>
#include <stdio.h>

using namespace drv3d_vulkan;
using namespace vk_startup_test;

namespace
{
constexpr int W = 64, H = 64;
// 0xRRGGBB with three different channels, so that swapped red and blue would show. The calls that
// clear add the alpha.
constexpr uint32_t CLEAR_RGB = 0x3050A0;

// Starts the whole driver before each test and releases it after, so no state carries over from
// one test to the next.
struct DriverFront : DriverStart
{
  vesta_gpu_test::ValidationOracle oracle;
  // gtest calls TearDown even after a skip in SetUp; this keeps it from releasing a driver that
  // was not started.
  bool skip = false;
  DeviceContext *ctx = nullptr;
  // Made by the first bindDebugProgram and destroyed in TearDown; null in a test that does not
  // draw with it.
  Sbuffer *matrix = nullptr;
  shaders::DriverRenderStateId renderState = 0;

  void SetUp() override
  {
    if (const char *why = vesta_gpu_test::software_driver_unavailable())
    {
      skip = true;
      GTEST_SKIP() << why;
    }
    // Has to come before start, which brings the driver up with these settings.
    settings(vesta_gpu_test::IMMEDIATE_64_SETTINGS);
    ASSERT_TRUE(start()) << d3d::get_last_error();
    ctx = api_state.device.getContext();
  }
  void TearDown() override
  {
    if (skip)
      return;
    // Work that still reads the matrix must be over before it is destroyed, and the buffer must go
    // while the driver is still up.
    if (ctx)
      ctx->wait();
    if (matrix)
      matrix->destroy();
    d3d::release_driver();
    // After the release, so that validation messages from the driver's shutdown count as well.
    oracle.expectClean();
  }

  // The built-in debug program (position, colour, one matrix) with an identity matrix.
  void bindDebugProgram()
  {
    // Only the first call creates the matrix and the render state; later calls just bind again.
    if (!matrix)
    {
      // 4 elements of 16 bytes are 64 bytes, the size of the 16 floats uploaded below.
      matrix = d3d::create_vertex_sbuffer(16, 4, SBCF_BIND_CONSTANT, 0, "identity");
      float m[16] = {};
      // Elements 0, 5, 10 and 15 are the diagonal. With an identity matrix the vertices can be
      // given straight in clip space, which the CPU images rely on.
      m[0] = m[5] = m[10] = m[15] = 1.f;
      ASSERT_TRUE(matrix && matrix->updateData(0, sizeof(m), m, 0));
      renderState = d3d::create_render_state(draw_test::plain_state());
    }
    ASSERT_TRUE(d3d::set_program(d3d::get_debug_program()));
    d3d::set_render_state(renderState);
    d3d::set_const_buffer(STAGE_VS, 0, matrix);
  }

  // The frame as the swapchain holds it, as 0xRRGGBB, and the pitch the capture reported.
  std::vector<uint32_t> capture(int *pitch_out = nullptr)
  {
    int w = 0, h = 0, pitch = 0;
    const uint8_t *p = (const uint8_t *)d3d::capture_screen(w, h, pitch);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    if (pitch_out)
      *pitch_out = pitch;
    // Stays empty when there is no picture; the callers assert the size before they index it.
    std::vector<uint32_t> r;
    if (!p)
      return r;
    // In B8G8R8A8 the first byte is blue: the clear colour is stored as A0 50 30 and put together
    // again as 0x3050A0. Another format is read as red first. Alpha is dropped.
    const bool bgraFormat = api_state.device.swapchain.activeMode.colorFormat.asVkFormat() == VK_FORMAT_B8G8R8A8_UNORM;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
      {
        // Rows lie pitch bytes apart, which may be more than w * 4.
        const uint8_t *px = p + y * pitch + x * 4;
        r.push_back(bgraFormat ? (px[2] << 16 | px[1] << 8 | px[0]) : (px[0] << 16 | px[1] << 8 | px[2]));
      }
    return r;
  }
};

// Signed area test of a pixel centre against the triangle (clip space, y up).
struct CpuTriangle
{
  float x[3], y[3];
  // Twice the signed area of the triangle a, b, p: positive when p is left of the way from a to b.
  // For a = (0, 0), b = (1, 0), p = (0, 1) it is 1. Inside a counter-clockwise triangle all three
  // edges give a positive value.
  static float edge(float ax, float ay, float bx, float by, float px, float py) { return (bx - ax) * (py - ay) - (by - ay) * (px - ax); }
  // 1 inside, 0 outside, -1 within a pixel of an edge (either answer is right there).
  int cover(int px, int py) const
  {
    // From pixel centre to clip space. Row 0 is the top of the picture, so y is turned over: pixel
    // (0, 0) becomes (-0.984375, 0.984375).
    const float cx = (px + 0.5f) / W * 2.f - 1.f, cy = 1.f - (py + 0.5f) / H * 2.f;
    // One pixel is 2 / 64 = 0.03125 in clip space. The width serves for both axes because the
    // window is square.
    const float pixel = 2.f / W;
    bool inside = true, near = false;
    for (int i = 0; i < 3; ++i)
    {
      const int j = (i + 1) % 3;
      const float len = sqrtf((x[j] - x[i]) * (x[j] - x[i]) + (y[j] - y[i]) * (y[j] - y[i]));
      // Dividing by the edge's length turns the area into the distance from the line.
      const float d = edge(x[i], y[i], x[j], y[j], cx, cy) / len;
      // The band is 1.5 pixels, 0.046875, on both sides, and is measured from the whole line, so
      // pixels along an edge's extension outside the triangle are left undecided too.
      if (fabsf(d) < pixel * 1.5f)
        near = true;
      if (d < 0)
        inside = false;
    }
    // The band wins over inside and outside; callers skip the pixels with -1.
    return near ? -1 : inside ? 1 : 0;
  }
};
} // namespace

TEST_F(DriverFront, AClearIsCapturedExactlyAndADrawUpTriangleMatchesTheCpuRaster)
{
  d3d::set_render_target();
  d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u | CLEAR_RGB), 0.f, 0);
  int pitch = 0;
  std::vector<uint32_t> px = capture(&pitch);
  ASSERT_EQ(px.size(), (size_t)(W * H));
  EXPECT_EQ(pitch, W * 4) << "the pitch of the swapchain's format";
  for (uint32_t v : px)
    ASSERT_EQ(v, CLEAR_RGB);
  // Ends the first frame; the triangle below is drawn and captured in a frame of its own.
  d3d::update_screen(true);

  // Counter-clockwise in clip space with y up.
  const CpuTriangle tri = {{-0.8f, 0.7f, 0.1f}, {-0.6f, -0.5f, 0.8f}};
  // All three vertices have the same colour, so interpolation cannot change it and covered pixels
  // can be compared exactly.
  const draw_test::Vertex v[3] = {{tri.x[0], tri.y[0], 0.f, draw_test::bgra(0xFF2010)},
    {tri.x[1], tri.y[1], 0.f, draw_test::bgra(0xFF2010)}, {tri.x[2], tri.y[2], 0.f, draw_test::bgra(0xFF2010)}};
  d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u | CLEAR_RGB), 0.f, 0);
  bindDebugProgram();
  ASSERT_TRUE(d3d::draw_up(PRIM_TRILIST, 1, v, sizeof(draw_test::Vertex)));
  // Captured before update_screen, while the frame drawn above is still the current one.
  px = capture();
  ASSERT_EQ(px.size(), (size_t)(W * H));
  int inside = 0, checked = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
    {
      const int c = tri.cover(x, y);
      if (c < 0)
        continue;
      ++checked;
      inside += c;
      ASSERT_EQ(px[y * W + x], c ? 0xFF2010u : CLEAR_RGB) << x << ", " << y;
    }
  // Guards the comparison itself: a triangle that covers almost nothing, or a band that swallows
  // most of the 4096 pixels, would let the loop pass without testing much. At least 3073 pixels
  // must be decided.
  EXPECT_GT(inside, 200);
  EXPECT_GT(checked, W * H * 3 / 4);
  d3d::update_screen(true);
}

// Command 31 right after the start: no program is set yet, so the graphics flush has no pipeline to select
// and the replay must not be asked for one; the first draw afterwards still gets the whole state.
TEST_F(DriverFront, FlushingAllStateBeforeAnyProgramRaisesNoCheckAndTheNextDrawIsWhole)
{
  // -1 stands for no program; the flush below is only the case meant here while this holds.
  ASSERT_EQ(api_state.state.graphicsProgram, -1);
  vesta_test::CheckCaptureHooks hooks;
  // Drops failed checks collected earlier, so that the list holds only those raised between
  // install and restore.
  vesta_test::CheckCapture::clear();
  hooks.install();
  const int answer = d3d::driver_command(d3d::DRV3D_COMMAND_FLUSH_STATES, nullptr, nullptr, nullptr);
  d3d::driver_command(d3d::DRV3D_COMMAND_FLUSH_DRAWS, nullptr, nullptr, nullptr);
  // The flushed work may be replayed after the calls return. Waiting before the hooks are removed
  // makes sure that a check failing in the replay is caught.
  ctx->wait();
  hooks.restore();
  EXPECT_EQ(answer, 0);
  // Reports each failed check with its condition and message, where a bare count would not say
  // what went wrong.
  for (const vesta_test::CheckCapture::Assertion &a : vesta_test::CheckCapture::asserts)
    ADD_FAILURE() << "failed check: " << a.cond << " " << a.msg;

  const CpuTriangle tri = {{-0.8f, 0.7f, 0.1f}, {-0.6f, -0.5f, 0.8f}};
  // The same triangle as in the test above, drawn as the first draw after the flush. State that
  // the flush dropped for want of a program would show here as wrong pixels.
  const draw_test::Vertex v[3] = {{tri.x[0], tri.y[0], 0.f, draw_test::bgra(0xFF2010)},
    {tri.x[1], tri.y[1], 0.f, draw_test::bgra(0xFF2010)}, {tri.x[2], tri.y[2], 0.f, draw_test::bgra(0xFF2010)}};
  d3d::set_render_target();
  d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u | CLEAR_RGB), 0.f, 0);
  bindDebugProgram();
  ASSERT_TRUE(d3d::draw_up(PRIM_TRILIST, 1, v, sizeof(draw_test::Vertex)));
  const std::vector<uint32_t> px = capture();
  ASSERT_EQ(px.size(), (size_t)(W * H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
    {
      const int c = tri.cover(x, y);
      if (c >= 0)
      {
        ASSERT_EQ(px[y * W + x], c ? 0xFF2010u : CLEAR_RGB) << x << ", " << y;
      }
    }
  d3d::update_screen(true);
}

TEST_F(DriverFront, IndexedBaseVertexAndInstancedQuadGridsMatchTheirCpuImages)
{
  // A 4 x 4 grid of quads, one colour per cell, with gaps; cells span 12 of every 16 pixels.
  constexpr int CELLS = 4;
  // Red steps with the column and green with the row, through 30, 90, 150 and 210, so the 16 cells
  // all differ and a misplaced quad is noticed.
  auto cell_rgb = [](int cx, int cy) { return (uint32_t)((cx * 60 + 30) << 16 | (cy * 60 + 30) << 8 | 0x80); };
  auto grid = [&](int pad) {
    // Padding vertices outside the clip volume. They move the grid up in the vertex buffer, so
    // that it is only found with the matching base vertex.
    std::vector<draw_test::Vertex> v(pad, draw_test::Vertex{5.f, 5.f, 0.f, 0});
    for (int cy = 0; cy < CELLS; ++cy)
      for (int cx = 0; cx < CELLS; ++cx)
      {
        // A cell is 0.5 wide in clip space, 16 pixels; the gap of 0.0625 is 2 pixels and the
        // quad's 0.375 is 12. The first quad covers pixels 2 to 13.
        const float x0 = -1.f + cx * 0.5f + 0.0625f, x1 = x0 + 0.375f;
        // Cell rows count from the top, as the rows of the capture do, while clip space y points
        // up.
        const float y1 = 1.f - cy * 0.5f - 0.0625f, y0 = y1 - 0.375f;
        const uint32_t c = draw_test::bgra(cell_rgb(cx, cy));
        for (const draw_test::Vertex &p : {draw_test::Vertex{x0, y0, 0, c}, {x1, y0, 0, c}, {x1, y1, 0, c}, {x0, y1, 0, c}})
          v.push_back(p);
      }
    return v;
  };
  std::vector<uint16_t> indices;
  // Quad 1 gives 4, 5, 6, 4, 6, 7. The padding is left out of the indices on purpose; the base
  // vertex has to make up for it.
  for (uint16_t q = 0; q < CELLS * CELLS; ++q)
    for (uint16_t i : {0, 1, 2, 0, 2, 3})
      indices.push_back((uint16_t)(q * 4 + i));
  // What the frame must hold; -1 within a pixel of a cell's edge.
  auto expected = [&](int x, int y) -> int64_t {
    // Cell number and position within the cell: x = 20 is column 1, pixel 4, inside the quad; x =
    // 16 is pixel 0, in the gap.
    const int cx = x / 16, cy = y / 16, ix = x % 16, iy = y % 16;
    // The quad's edges lie at 2 and 14, so the pixels on either side of them are not compared.
    if (ix == 1 || ix == 2 || ix == 13 || ix == 14 || iy == 1 || iy == 2 || iy == 13 || iy == 14)
      return -1;
    return (ix >= 2 && ix < 14 && iy >= 2 && iy < 14) ? cell_rgb(cx, cy) : CLEAR_RGB;
  };
  Sbuffer *ib = d3d::create_ib((int)(indices.size() * 2), 0);
  ASSERT_TRUE(ib && ib->updateData(0, (uint32_t)(indices.size() * 2), indices.data(), 0));
  struct Case
  {
    const char *name;
    int pad, baseVertex;
    // With 5 padding vertices and base vertex 5, index 0 fetches vertex 5, the grid's first. The
    // three instances fall on the same pixels, so one expected image serves all cases.
    uint32_t instances;
  } const cases[] = {{"indexed", 0, 0, 1}, {"base vertex", 5, 5, 1}, {"instanced", 0, 0, 3}};
  bindDebugProgram();
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<draw_test::Vertex> v = grid(c.pad);
    Sbuffer *vb = d3d::create_vb((int)(v.size() * sizeof(v[0])), 0, "grid");
    ASSERT_TRUE(vb && vb->updateData(0, (uint32_t)(v.size() * sizeof(v[0])), v.data(), 0));
    d3d::set_render_target();
    d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u | CLEAR_RGB), 0.f, 0);
    bindDebugProgram();
    d3d::setvsrc(0, vb, sizeof(v[0]));
    d3d::setind(ib);
    // 16 quads of two triangles are 32 primitives.
    ASSERT_TRUE(d3d::drawind_base(PRIM_TRILIST, 0, CELLS * CELLS * 2, c.baseVertex, c.instances, 0));
    const std::vector<uint32_t> px = capture();
    ASSERT_EQ(px.size(), (size_t)(W * H));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
      {
        const int64_t e = expected(x, y);
        if (e >= 0)
        {
          ASSERT_EQ(px[y * W + x], (uint32_t)e) << x << ", " << y;
        }
      }
    d3d::update_screen(true);
    // The GPU may still be reading the vertex buffer. Wait, then unbind it so that the driver's
    // state does not keep a destroyed buffer, and only then destroy it.
    ctx->wait();
    d3d::setvsrc(0, nullptr, 0);
    vb->destroy();
  }
  // Unbound before it is destroyed, like the vertex buffers. It outlives the loop because every
  // case uses it.
  d3d::setind(nullptr);
  ib->destroy();
}

TEST_F(DriverFront, EveryDriverCommandAnswersAsListed)
{
  State &s = api_state.state;
  const Device &dev = api_state.device;
  bindDebugProgram();
  // Codes without an entry return 0 and change nothing.
  for (int code : {13, 14, 18, 20, 21, 49, 50, 51, 52, 1, 99, 1000})
  {
    // Taken anew for each code, so a change is charged to the code that made it. The 7 in out
    // shows whether a pointer was written.
    const uint64_t dirty = s.dirty, pass = s.passFlags;
    int out = 7;
    EXPECT_EQ(d3d::driver_command(code, &out, &out, &out), 0) << code;
    EXPECT_EQ(out, 7) << code;
    EXPECT_EQ(s.dirty, dirty) << code;
    EXPECT_EQ(s.passFlags, pass) << code;
  }
  int w = 0, h = 0;
  // Entries run in order. Ownership is acquired twice before it is released twice, so nested use
  // must answer 0 as well. Several entries pass null where the command wants a pointer, to pin the
  // answer given then.
  struct Case
  {
    int code;
    void *p1, *p2;
    int result;
  } const cases[] = {
    {d3d::DRV3D_COMMAND_ACQUIRE_OWNERSHIP, nullptr, nullptr, 0},
    {d3d::DRV3D_COMMAND_ACQUIRE_OWNERSHIP, nullptr, nullptr, 0},
    {d3d::DRV3D_COMMAND_RELEASE_OWNERSHIP, nullptr, nullptr, 0},
    {d3d::DRV3D_COMMAND_RELEASE_OWNERSHIP, nullptr, nullptr, 0},
    {d3d::DRV3D_COMMAND_SET_PIPELINE_COMPILATION_TIME_BUDGET, nullptr, nullptr, 0},
    {d3d::DRV3D_COMMAND_FLUSH_STATES, nullptr, nullptr, 0},
    {d3d::DRV3D_COMMAND_FLUSH_DRAWS, nullptr, nullptr, 0},
    {d3d::DRV3D_COMMAND_GET_VENDOR, nullptr, nullptr, (int)dev.getDeviceVendor()},
    {d3d::DRV3D_COMMAND_GET_RENDER_WINDOW_SIZE, &w, &h, 1},
    {d3d::DRV3D_COMMAND_GET_RENDER_WINDOW_SIZE, &w, nullptr, 0},
    {d3d::DRV3D_COMMAND_WRAP_EXTERNAL_IMAGE, nullptr, nullptr, 0},
    {d3d::DRV3D_COMMAND_SET_CS_DEFAULT_PARAMS, nullptr, nullptr, 0},
    {d3d::DRV3D_COMMAND_GET_PIPELINE_CACHE_UUID, nullptr, nullptr, 0},
    {d3d::DRV3D_COMMAND_PLACE_AFTERMATH_MARKER, (void *)"marker", nullptr, 0},
    {d3d::DRV3D_COMMAND_DEBUG_MESSAGE, (void *)"message", nullptr, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(d3d::driver_command(c.code, c.p1, c.p2, nullptr), c.result) << c.code;
  // Filled by the window size entry that had both pointers; the later one without the second
  // pointer must not spoil them.
  EXPECT_EQ(w, W);
  EXPECT_EQ(h, H);

  uint8_t uuid[16] = {};
  // The table showed 0 for a null pointer; with room for the 16 bytes the answer is 1.
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_GET_PIPELINE_CACHE_UUID, uuid, nullptr, nullptr), 1);
  EXPECT_EQ(memcmp(uuid, dev.physicalDeviceInfo.properties.pipelineCacheUUID, 16), 0);
  uint64_t handle = 0;
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_GET_INSTANCE, &handle, nullptr, nullptr), 1);
  // The command writes the Vulkan handle through the pointer, compared here as a 64-bit number.
  // The same variable then takes the physical device.
  EXPECT_EQ(handle, (uint64_t)(uintptr_t)api_state.instance.instance);
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_GET_PHYSICAL_DEVICE, &handle, nullptr, nullptr), 1);
  EXPECT_EQ(handle, (uint64_t)(uintptr_t)dev.physicalDeviceInfo.device);
  int family = -1, index = -1;
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_GET_QUEUE_FAMILY_INDEX, &family, nullptr, nullptr), 1);
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_GET_QUEUE_INDEX, &index, nullptr, nullptr), 1);
  EXPECT_GE(family, 0);
  EXPECT_GE(index, 0);

  // Memory: with both pointers null only the total.
  const int total = d3d::driver_command(d3d::DRV3D_COMMAND_GET_GPU_MEMORY, nullptr, nullptr, nullptr);
  EXPECT_GT(total, 0);
  int avail = -1, used = -1;
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_GET_GPU_MEMORY, &avail, &used, nullptr), total);
  EXPECT_LE(avail, total);
  // The three figures must agree: what is not available is reported as used.
  EXPECT_EQ(used, total - avail);
  EXPECT_EQ(d3d::get_dedicated_gpu_memory_size_kb(), (unsigned)total);

  // Debug names reach the database.
  const int vs = api_state.shaderProgramDatabase.nullFragmentShader.get();
  // The shader id is passed by address and the name as plain text.
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_SET_PS_DEBUG_INFO, (void *)&vs, (void *)"null fs", nullptr), 0);
  EXPECT_STREQ(api_state.shaderProgramDatabase.shaderStorage.get(ShaderID(vs))->debugInfo.debugText0.c_str(), "null fs");
  // The call with null in the table answered 0 too, so the result says nothing here; the stored
  // defaults are read back instead.
  const int spec[3] = {8, 4, 2};
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_SET_CS_DEFAULT_PARAMS, (void *)spec, nullptr, nullptr), 0);
  EXPECT_EQ(api_state.shaderProgramDatabase.defaultSpecialization, (ComputePipelineSpecializationInfo{8, 4, 2}));

  // Sequential targets: 46 from slot 2, two targets, a clear, 47 begins the pass with that clear.
  BaseTex *a = static_cast<BaseTex *>(d3d::get_backbuffer_tex());
  int set = 0;
  // The first slot travels in the pointer argument itself, not behind it; the second argument is
  // written through.
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_SEQUENTIAL_TARGETS_BEGIN, (void *)(uintptr_t)2, &set, nullptr), 0);
  EXPECT_EQ(set, 1);
  EXPECT_TRUE(s.passFlags & PASS_SEQUENTIAL_TARGETS);
  EXPECT_EQ(s.nextColorSlot, 2);
  // Asks for slot 0 but must land in slot 2, since slots are handed out in sequence from the begin
  // command on.
  d3d::set_render_target(0, a, 0, false);
  EXPECT_EQ(s.requestedTargets.color[2].tex, a);
  EXPECT_EQ(s.lastColorSlot, 2);
  d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF123456), 0.f, 0);
  EXPECT_TRUE(s.passFlags & PASS_CLEAR_COLOR);
  // The pass begun here uses up the pending clear, so its flag has to be gone together with the
  // sequential one.
  d3d::driver_command(d3d::DRV3D_COMMAND_SEQUENTIAL_TARGETS_END, nullptr, nullptr, nullptr);
  EXPECT_FALSE(s.passFlags & (PASS_SEQUENTIAL_TARGETS | PASS_CLEAR_COLOR));
  // Back to the default target before the frames below are presented.
  d3d::set_render_target();

  // 82 presents as an inactive frame: the next active update presents nothing.
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_PRESENT_UNDER_LOCK, nullptr, nullptr, nullptr), 1);
  EXPECT_FALSE(api_state.presentWasActive);
  // With the counter at N, the first update must leave it at N and the second must bring it to N +
  // 1.
  const uint32_t presents = ctx->getPresentCounter();
  d3d::update_screen(true);
  EXPECT_EQ(ctx->getPresentCounter(), presents);
  d3d::update_screen(true);
  EXPECT_EQ(ctx->getPresentCounter(), presents + 1);
}

TEST_F(DriverFront, TimestampsAroundADrawRiseAndAreReadyAfterTheFrame)
{
  uint64_t freq = 0;
  ASSERT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPFREQ, &freq, nullptr, nullptr), 1);
  EXPECT_GT(freq, 0u);
  void *q1 = nullptr, *q2 = nullptr;
  d3d::set_render_target();
  d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u | CLEAR_RGB), 0.f, 0);
  // Issuing takes the address of the handle: it is null, so a query is taken from the pool and
  // stored there. Reading below takes the handle itself.
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPISSUE, &q1, nullptr, nullptr), 0);
  ASSERT_NE(q1, nullptr) << "a query comes from the pool";
  bindDebugProgram();
  const draw_test::Vertex v[3] = {{-1, -1, 0, 0xFFFFFFFF}, {1, -1, 0, 0xFFFFFFFF}, {0, 1, 0, 0xFFFFFFFF}};
  d3d::draw_up(PRIM_TRILIST, 1, v, sizeof(v[0]));
  d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPISSUE, &q2, nullptr, nullptr);
  uint64_t t1 = 0, t2 = 0;
  // The frame is still open, so no result can be there yet and the answer is 0.
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPGET, q1, &t1, nullptr), 0) << "not before the GPU ran it";
  // Event queries: completed at creation, pending once issued, completed after the frame's fence.
  D3dEventQuery *ev = d3d::create_event_query();
  EXPECT_TRUE(d3d::get_event_query_status(ev, false));
  d3d::issue_event_query(ev);
  d3d::update_screen(true);
  // update_screen submits the frame and the wait lets its fence complete, so the event query must
  // now be done.
  ctx->wait();
  EXPECT_TRUE(d3d::get_event_query_status(ev, false));
  d3d::release_event_query(ev);
  // Results are read back once the frame's slot comes round again after its fence.
  int frames = 0;
  // Each failed read runs one more frame. After eight failed reads frames is 8 and the loop ends,
  // so a result that never comes fails the test below instead of hanging it.
  while (!d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPGET, q1, &t1, nullptr) && ++frames < 8)
  {
    d3d::update_screen(true);
    ctx->wait();
  }
  EXPECT_LT(frames, 8);
  // Issued in the same frame as q1, so it must be ready as soon as q1 is.
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPGET, q2, &t2, nullptr), 1);
  EXPECT_GT(t1, 0u);
  // Equal is allowed: both timestamps may fall on the same tick.
  EXPECT_GE(t2, t1);
  uint64_t again = 0;
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPGET, q1, &again, nullptr), 1);
  EXPECT_EQ(again, t1) << "a second read answers the stored value";
  const uint32_t live = api_state.device.timestampQueryObjects.liveCount();
  // Release also takes the address, gives the query back and sets the handle to null.
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_RELEASE_QUERY, &q1, nullptr, nullptr), 0);
  EXPECT_EQ(q1, nullptr);
  d3d::driver_command(d3d::DRV3D_COMMAND_RELEASE_QUERY, &q2, nullptr, nullptr);
  // Counted against the number before, since other queries may be alive.
  EXPECT_EQ(api_state.device.timestampQueryObjects.liveCount(), live - 2);
  // The profiler's calls reach the driver through the hooks: debug events too.
  d3d::beginEvent("frame");
  d3d::endEvent();
}

TEST_F(DriverFront, CapabilitiesAndLifecycleAnswersMatchTheDevice)
{
  // What vulkaninfo reports for the same software device.
  bool depthBounds = true, bc = false;
  // If the tool gives no output, the starting values above stay as the expectation.
  if (FILE *f = popen("vulkaninfo 2>/dev/null", "r"))
  {
    char line[512];
    while (fgets(line, sizeof(line), f))
    {
      // The space after the name keeps longer feature names out, and the "= " picks the lines that
      // carry a value.
      if (strstr(line, "depthBounds ") && strstr(line, "= "))
        depthBounds = strstr(line, "true") != nullptr;
      if (strstr(line, "textureCompressionBC ") && strstr(line, "= "))
        bc = strstr(line, "true") != nullptr;
    }
    pclose(f);
  }
  EXPECT_EQ(d3d::supports_depth_bounds(), depthBounds);
  // DXT1 and DXT5 both hang on the one BC feature, so they share an answer.
  EXPECT_EQ(d3d::check_texformat(TEXFMT_DXT1), bc);
  EXPECT_EQ(d3d::check_texformat(TEXFMT_DXT5), bc);
  EXPECT_FALSE(d3d::check_texformat(TEXFMT_ASTC4));
  EXPECT_TRUE(d3d::check_texformat(TEXFMT_A8R8G8B8 | TEXCF_RTARGET));
  EXPECT_TRUE(d3d::check_cubetexformat(TEXFMT_A8R8G8B8));
  EXPECT_TRUE(d3d::check_voltexformat(TEXFMT_A8R8G8B8));
  EXPECT_TRUE(d3d::issame_texformat(TEXFMT_A8R8G8B8, TEXFMT_A8R8G8B8));
  EXPECT_FALSE(d3d::issame_texformat(TEXFMT_A8R8G8B8, TEXFMT_DXT1));
  // 4 is not used as a texture type here, so no usage may be reported for it.
  EXPECT_EQ(d3d::get_texformat_usage(TEXFMT_A8R8G8B8, 4), 0u);
  // Only the three usages that must be there are masked out; further bits are allowed.
  const unsigned u = d3d::get_texformat_usage(TEXFMT_A8R8G8B8, RES3D_TEX);
  EXPECT_EQ(u & (d3d::USAGE_TEXTURE | d3d::USAGE_RTARGET | d3d::USAGE_BLEND),
    (unsigned)(d3d::USAGE_TEXTURE | d3d::USAGE_RTARGET | d3d::USAGE_BLEND));
  EXPECT_TRUE(d3d::get_texformat_usage(TEXFMT_DEPTH24, RES3D_TEX) & d3d::USAGE_DEPTH);

  EXPECT_TRUE(d3d::is_inited());
  EXPECT_STREQ(d3d::get_driver_name(), "Vulkan");
  EXPECT_EQ(d3d::get_driver_code(), 0x4B4C5556u);
  EXPECT_NE(d3d::get_device(), nullptr);
  EXPECT_GT(strlen(d3d::get_device_name()), 0u);
  // The driver is already up, so a second start must be refused and logged once, with the running
  // driver left as it is.
  EXPECT_FALSE(d3d::init_driver());
  EXPECT_EQ(log.count("Driver is already created"), 1);
  String desc;
  EXPECT_EQ(d3d::guess_gpu_vendor(&desc), (int)api_state.device.getDeviceVendor());
  EXPECT_STREQ(desc.c_str(), "Unknown [None]");
  int sw = 0, sh = 0;
  d3d::get_screen_size(sw, sh);
  EXPECT_EQ(sw, W);
  EXPECT_EQ(sh, H);

  const struct
  {
    // Unknown codes are named by their sign, as in Vulkan, where negative results are errors: -13
    // gives the error text, 6 and 1000000 the success text.
    int code;
    const char *name;
  } errors[] = {{0, "VK_SUCCESS"}, {5, "VK_INCOMPLETE"}, {-4, "VK_ERROR_DEVICE_LOST"}, {-1000001004, "VK_ERROR_OUT_OF_DATE_KHR"},
    {-13, "unknown vulkan error code"}, {6, "unknown vulkan success code"}, {1000000, "unknown vulkan success code"}};
  for (const auto &e : errors)
  {
    set_last_error((VkResult)e.code);
    EXPECT_STREQ(d3d::get_last_error(), e.name) << e.code;
  }
  // Leaves no made-up error behind for the calls that follow.
  set_last_error(VK_SUCCESS);

  // Reservations: 130 textures take three blocks of 64.
  d3d::reserve_res_entries(false, 130, 0, 0, 0, 10, 10, 0);
  // The value -5 marks the counts that the call must leave alone; one variable stands in for all
  // of them.
  int tex = 0, vb = 0, ib = 0, unused = -5;
  d3d::get_max_used_res_entries(tex, unused, unused, unused, vb, ib, unused);
  EXPECT_EQ(tex, 192);
  EXPECT_EQ(unused, -5) << "the other counts are not written";
  int curTex = 0, curVb = 0, curIb = 0;
  d3d::get_cur_used_res_entries(curTex, unused, unused, unused, curVb, curIb, unused);
  EXPECT_GT(curVb, 0) << "the stages' immediate constant buffers";
  EXPECT_EQ(curIb, 0);
  // The 10 vertex and 10 index buffers reserved share one block of 64, so only the sum is fixed.
  EXPECT_EQ(vb + ib, 64);

  // sRGB back buffer writes: the second equal call changes nothing.
  State &s = api_state.state;
  // The answer is the setting before the call: false first, then true for the equal call, and
  // still true when it is switched off.
  EXPECT_FALSE(d3d::set_srgb_backbuffer_write(true));
  // Cleared by hand so that a bit set by the second, equal call would show.
  s.dirty = 0;
  s.passFlags &= ~PASS_FORCE_NEW;
  EXPECT_TRUE(d3d::set_srgb_backbuffer_write(true));
  EXPECT_EQ(s.dirty, 0u);
  EXPECT_FALSE(s.passFlags & PASS_FORCE_NEW);
  EXPECT_TRUE(d3d::set_srgb_backbuffer_write(false));
  EXPECT_FALSE(d3d::setwire(false) && (s.passFlags & PASS_WIREFRAME));
  EXPECT_TRUE(d3d::set_depth_bounds(-1.f, 0.5f));
  // The lower bound of -1 is clamped to 0, while 0.5 is kept.
  EXPECT_EQ(s.depthBoundsMin, 0.f);
  EXPECT_EQ(s.depthBoundsMax, 0.5f);
  EXPECT_TRUE(d3d::setantialias(0));
  EXPECT_FALSE(d3d::setantialias(4));
  // Starts as true to prove that the call writes it.
  bool canReset = true;
  EXPECT_FALSE(d3d::device_lost(&canReset));
  EXPECT_FALSE(canReset);

  // A reset takes the screen size from RandR and keeps the configured resolution.
  EXPECT_TRUE(d3d::reset_device());
  EXPECT_TRUE(in_order(lines(), {"vulkan: reset device", "XRRSizes present"}));
  EXPECT_EQ(api_state.windowState.width, W);
  // Two whole frames, so that whatever the reset rebuilt is used once under validation.
  d3d::update_screen(true);
  d3d::update_screen(true);

  // Only the driver's own window is accepted.
  d3d::window_destroyed(nullptr);
  // Neither null nor a pointer to something other than the window's handle may mark the window as
  // gone.
  EXPECT_TRUE(api_state.windowState.windowCreated);
  d3d::window_destroyed(&api_state);
  EXPECT_TRUE(api_state.windowState.windowCreated);
  // The argument is the address of the window handle. This comes last, since the driver takes its
  // window as destroyed from here on.
  d3d::window_destroyed((void *)&x11.window);
  EXPECT_FALSE(api_state.windowState.windowCreated);
}
