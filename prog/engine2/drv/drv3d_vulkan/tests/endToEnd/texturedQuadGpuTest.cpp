// The whole path from driver start-up to the window: d3d::init_driver and d3d::init_video open a
// 640x480 window; a checker texture is uploaded by a recorded copy; 120 frames clear, draw a textured
// quad through the recording calls and present; the last frame is read back by the screen capture and
// from the X server. Every execution mode, two runs each in one process, with the validation layer
// (synchronisation validation on); all runs give the same bytes.
#include "startup/startupEnv.h"
#include "device_context.h"
#include "frontend_stand_in.h"
#include "pipeline_state.h"
#include "screen_update.h"

#include <textured_quad_fs.h>
#include <textured_quad_vs.h>

#include <X11/Xutil.h>
#include <string.h>

using namespace drv3d_vulkan;
using namespace vk_startup_test;

namespace
{
constexpr uint32_t W = 640, H = 480;
constexpr uint32_t TEX = 64, CELL = 8, CELLS = TEX / CELL;
constexpr uint32_t FRAMES = 120;
constexpr uint32_t CLEAR_RGB = 0x3050A0;
// The quad covers the centre half: pixels [160, 480) x [120, 360).
constexpr uint32_t QX0 = W / 4, QX1 = W * 3 / 4, QY0 = H / 4, QY1 = H * 3 / 4;
constexpr uint32_t VERTEX = VK_SHADER_STAGE_VERTEX_BIT, FRAGMENT = VK_SHADER_STAGE_FRAGMENT_BIT;

// Each cell its own colour, so a flipped, mirrored or shifted texture shows.
uint32_t cell_rgb(uint32_t cx, uint32_t cy)
{
  return (cx * 32 + 16) << 16 | (cy * 32 + 16) << 8 | (((cx + cy) & 1) ? 0xF0u : 0x10u);
}

// What the frame should hold at a pixel.
uint32_t expected_rgb(uint32_t x, uint32_t y)
{
  if (x < QX0 || x >= QX1 || y < QY0 || y >= QY1)
    return CLEAR_RGB;
  const uint32_t tx = (x - QX0) * TEX / (QX1 - QX0), ty = (y - QY0) * TEX / (QY1 - QY0);
  return cell_rgb(tx / CELL, ty / CELL);
}

// Compares a frame (0xRRGGBB per pixel) with the expected image: the cleared border and every cell's
// centre pixel exactly; any other pixel may show what a neighbour within one pixel should show.
testing::AssertionResult matches_scene(const std::vector<uint32_t> &px, const char *what)
{
  if (px.size() != W * H)
    return testing::AssertionFailure() << what << ": " << px.size() << " pixels";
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

// A shader binary as the compiler leaves it: the resource header chunk and the SPIR-V chunk.
struct ShaderBinary
{
  Tab<spirv::ChunkHeader> chunks;
  Tab<uint8_t> blob;
};
ShaderBinary shader_binary(const spirv::ShaderHeader &header, const uint32_t *words, size_t bytes)
{
  ShaderBinary b;
  auto push = [&](uint32_t type, const void *data, uint32_t size) {
    spirv::ChunkHeader c{};
    c.hash = spirv::HashValue::calculate(data, size);
    c.type = type;
    c.offset = (uint32_t)b.blob.size();
    c.size = size;
    b.blob.append(size, static_cast<const uint8_t *>(data));
    b.chunks.push_back(c);
  };
  push(spirv::CHUNK_HEADER, &header, sizeof(header));
  push(spirv::CHUNK_SPIRV, words, (uint32_t)bytes);
  return b;
}

spirv::ShaderHeader header_of(const char *script, uint32_t input_mask, uint32_t output_mask)
{
  spirv::ShaderHeader h;
  uint32_t spirvSize = 0;
  EXPECT_TRUE(spirv::parse_spirv_header_definition_script(script, strlen(script), h, spirvSize)) << script;
  h.inputMask = input_mask;
  h.outputMask = output_mask;
  return h;
}

// The render window's pixels as 0xRRGGBB.
std::vector<uint32_t> window_pixels()
{
  std::vector<uint32_t> r;
  XSync(x11.rootDisplay, False);
  XImage *img = XGetImage(x11.rootDisplay, x11.window, 0, 0, W, H, AllPlanes, ZPixmap);
  if (!img)
    return r;
  r.resize(W * H);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x)
      r[y * W + x] = (uint32_t)XGetPixel(img, x, y) & 0xFFFFFF;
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
    // Test programs share the X server: a place of its own keeps the pixels read back this program's.
    const int place = getpid() % 16;
    XMoveWindow(x11.rootDisplay, x11.window, 100 + (place % 4) * 40, 100 + (place / 4) * 40);
    XSync(x11.rootDisplay, False);

    Device &dev = api_state.device;
    DeviceContext &ctx = *dev.getContext();
    EXPECT_EQ(ctx.getExecutionMode(), mode_id) << mode;
    // After the release's inactive presents the first active screen update presents nothing.
    d3d::update_screen(true);
    d3d::update_screen(true);
    ctx.wait();
    EXPECT_EQ(dev.swapchain.activeMode.extent.width, W);
    EXPECT_EQ(dev.swapchain.activeMode.extent.height, H);

    // The checker texture: an image filled by a recorded upload from a host buffer.
    ImageInfo ii;
    ii.width = ii.height = TEX;
    ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ii.format.setIndex(0); // 8 bits per channel, B, G, R, A in memory
    Image *tex = dev.createImage(ii);
    EXPECT_NE(tex, nullptr);
    Buffer *staging = dev.createBuffer(TEX * TEX * 4, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
    EXPECT_TRUE(staging && staging->hasMappedMemory());
    if (!tex || !staging)
      return captured;
    uint8_t *texels = staging->getMappedOffset(staging->getCurrentDiscardOffset());
    for (uint32_t y = 0; y < TEX; ++y)
      for (uint32_t x = 0; x < TEX; ++x)
      {
        const uint32_t c = cell_rgb(x / CELL, y / CELL);
        uint8_t *p = texels + (y * TEX + x) * 4;
        p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF, p[3] = 0xFF;
      }
    staging->markNonCoherentRange(0, TEX * TEX * 4, true);
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {TEX, TEX, 1};
    ctx.copyBufferToImage(staging, tex, 1, &region, true);

    // The quad's vertices through the generic buffer interface: clip-space xy (y up, as the driver's
    // viewport has it), texture uv.
    GenericBufferInterface *vb = nullptr;
    {
      OSSpinlockScopedLock lock(api_state.bufferPoolLock);
      vb = api_state.bufferPool.allocate(16, 4, SBCF_BIND_VERTEX, FormatStore(), "quad vertices");
    }
    const float verts[4][4] = {{-0.5f, 0.5f, 0.f, 0.f}, {0.5f, 0.5f, 1.f, 0.f}, {-0.5f, -0.5f, 0.f, 1.f}, {0.5f, -0.5f, 1.f, 1.f}};
    EXPECT_TRUE(vb->updateData(0, sizeof(verts), verts, 0));

    // The program from shader binaries, its input layout and the render state.
    ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
    const uint64_t vdecl[] = {0x20000000, 0x40000000 | (3u << 16) | 0, 0xFFFFFFFF}; // stream 0, float4 in register 0
    InputLayout layout;
    EXPECT_TRUE(layout.fromVdecl(vdecl));
    const uint32_t layoutId = db.addInputLayout(layout);
    ShaderBinary vsBin = shader_binary(header_of("", 1, 1), textured_quad_vs, sizeof(textured_quad_vs));
    ShaderBinary fsBin = shader_binary(header_of("u:0:t0:tex2d", 1, 1), textured_quad_fs, sizeof(textured_quad_fs));
    ShaderID vs = db.newShader(ctx, VERTEX, vsBin.chunks, vsBin.blob);
    ShaderID fs = db.newShader(ctx, FRAGMENT, fsBin.chunks, fsBin.blob);
    EXPECT_TRUE(vs.valid() && fs.valid());
    ProgramID program = db.createGraphicsProgram(ctx, layoutId, vs, fs);
    shaders::RenderState rs;
    rs.cull = 1; // none
    rs.colorWr = 0xFFFFFFFF;
    const shaders::DriverRenderStateId rsId = d3d::create_render_state(rs);
    EXPECT_NE(rsId, 0u);

    ImageViewState texView;
    texView.setFormat(tex->getFormat());
    texView.setMipCount(1);
    texView.setArrayCount(1);
    // Nearest filtering, clamped in u, v and w.
    SamplerInfo *sampler = dev.getSampler((2ull << 34) | (2ull << 37) | (2ull << 40));
    Buffer *capture = dev.createBuffer(W * H * 4, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
    EXPECT_TRUE(capture && capture->hasMappedMemory());

    Image *targets[9] = {};
    ImageViewState views[9];
    views[0].setRenderTarget(true);
    E3DCOLOR clear[8];
    for (E3DCOLOR &c : clear)
      c = E3DCOLOR(0xFF000000u | CLEAR_RGB);
    for (uint32_t frame = 0; frame < FRAMES; ++frame)
    {
      ctx.setFramebuffer(targets, views, false, 1, false);
      ctx.beginPass({0, 0, W, H, 0.f, 1.f}, CLEAR_COLOR, clear, 1.f, 0);
      // The pass's area is not the draws' viewport: the front end sets that with the target.
      ctx.updateViewport({0, 0, W, H, 0.f, 1.f});
      ctx.setRenderState(rsId);
      ctx.setGraphicsPipeline(program);
      ctx.bindVertexDecl(InputLayoutID((int)layoutId));
      ctx.bindVertexBuffer(0, vb->getBuffer(), 0);
      ctx.bindVertexStride(0, sizeof(verts[0]));
      ctx.setSampledTexture(STAGE_PS, 0, tex, texView, sampler, false);
      ctx.recordCommand(CmdDraw{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 0, 4, 0, 1});
      ctx.endPass();
      if (frame + 1 == FRAMES)
        ctx.captureScreen(capture);
      d3d::update_screen(true);
      if (frame == 0)
      {
        // The upload's source goes once the first frame is done with it.
        ctx.wait();
        ctx.destroyBuffer(staging);
      }
    }
    ctx.wait();

    if (capture)
    {
      const uint8_t *bytes = capture->getMappedOffset(capture->getCurrentDiscardOffset());
      captured.resize(W * H);
      for (uint32_t i = 0; i < W * H; ++i)
        captured[i] = (uint32_t)bytes[i * 4 + 2] << 16 | (uint32_t)bytes[i * 4 + 1] << 8 | bytes[i * 4];
      EXPECT_TRUE(matches_scene(captured, "captureScreen")) << mode;
      // The X server shows the presented frame once it has taken it: read until it matches (or give up).
      testing::AssertionResult shown = testing::AssertionFailure();
      for (int attempt = 0; attempt < 50 && !shown; ++attempt)
        shown = matches_scene(window_pixels(), "XGetImage");
      EXPECT_TRUE(shown) << mode;
      ctx.destroyBuffer(capture);
    }

    db.deleteProgram(ctx, program);
    db.deleteShader(ctx, vs);
    db.deleteShader(ctx, fs);
    vb->destroy();
    ctx.destroyImage(tex);
    log.clear();
    d3d::release_driver();
    for (const std::string &line : lines())
      EXPECT_EQ(line.find(" leaked"), std::string::npos) << mode << ": " << line;
    EXPECT_FALSE(api_state.device.isInitialized());
    return captured;
  }
};
} // namespace

TEST_F(EndToEnd, TexturedQuadReachesTheWindowInEveryExecutionModeTwiceWithTheSameBytes)
{
  std::vector<uint32_t> first;
  const std::pair<const char *, uint32_t> modes[] = {{"threaded", DeviceContext::EXECUTION_MODE_THREADED},
    {"immediate", DeviceContext::EXECUTION_MODE_IMMEDIATE}, {"deferred", DeviceContext::EXECUTION_MODE_DEFERRED}};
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
