#pragma once
// Frames drawn with the built-in debug program through recorded draw commands, on the software driver
// with validation, in the driver's window; the draw path's calls go to the shared call log.
#include "drawCalls.h"
#include "execution/contextFrames.h"
#include "api_state.h"
#include "render_pass.h"
#include "shaders/graphics_pipeline.h"
#include <ctype.h>
#include <string.h>
#include <vector>

namespace draw_test
{
using namespace exec_test;

// The debug program's vertex: position and a colour in BGRA bytes.
struct Vertex
{
  float x, y, z;
  uint32_t colour;
};
static_assert(sizeof(Vertex) == 16);

inline uint32_t bgra(uint32_t rgb, uint32_t a = 255) { return (a << 24) | rgb; }

// Two triangles covering the rectangle of clip space [x0, x1] x [y0, y1] (y up).
inline void add_quad(std::vector<Vertex> &v, float x0, float y0, float x1, float y1, float z, uint32_t colour)
{
  const Vertex a{x0, y0, z, colour}, b{x1, y0, z, colour}, c{x1, y1, z, colour}, d{x0, y1, z, colour};
  for (const Vertex &p : {a, b, c, a, c, d})
    v.push_back(p);
}

// Engine render state defaults: no depth test, no cull, colour writes on every target.
inline shaders::RenderState plain_state()
{
  shaders::RenderState rs;
  rs.cullMode = 1;
  rs.colorWriteMask = 0xFFFFFFFF;
  return rs;
}

struct DrawFrames : ContextFrames
{
  static constexpr uint32_t MAX_VERTICES = 512;
  Buffer *vertices = nullptr, *matrix = nullptr, *capture = nullptr;
  ProgramID program;
  InputLayoutID layout;

  bool up(uint32_t mode)
  {
    // The flipped viewport's negative height needs it, as the driver's start-up requires.
    env.extraExtensions.push_back("VK_KHR_maintenance1");
    if (!start(mode, true))
      return false;
    install_draw_calls(env.dev.device);
    // The device was made without optional features; the driver takes its device's features as enabled.
    env.dev.physicalDeviceInfo.features = VkPhysicalDeviceFeatures{};
    ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
    db.initDebugProg(*ctx);
    program = db.debugProgram;
    if (!program.valid())
      return false;
    layout = InputLayoutID((int)db.getGraphicsProgram(program)->inputLayout);
    Device &dev = env.dev;
    vertices = dev.createBuffer(MAX_VERTICES * sizeof(Vertex), DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
    matrix = dev.createBuffer(256, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
    capture = dev.createBuffer(W * H * 4, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
    if (!vertices || !matrix || !capture || !vertices->hasMappedMemory() || !matrix->hasMappedMemory())
      return false;
    // Identity: clip space is the vertex position.
    float m[16] = {};
    m[0] = m[5] = m[10] = m[15] = 1.f;
    memcpy(matrix->getMappedOffset(matrix->getCurrentDiscardOffset()), m, sizeof(m));
    matrix->markNonCoherentRange(0, sizeof(m), true);
    return true;
  }

  void down()
  {
    if (ctx)
    {
      ctx->wait();
      api_state.shaderProgramDatabase.removeAll(*ctx);
      for (Buffer *b : {vertices, matrix, capture})
        if (b)
          ctx->destroyBuffer(b);
      ctx->present();
      ctx->wait();
      env.dev.pipelineManager.unloadAll(env.dev.device);
      env.dev.renderPassManager.unloadAll(env.dev.device);
      remove_draw_calls(env.dev.device);
    }
    api_state.renderStateSystem.forgetRegistrations();
    stop();
  }

  // The front state as if the d3d calls had set what the frame recorded directly: its next flush records
  // nothing, so a d3d draw records the draw alone.
  static void settleFrontState()
  {
    State &s = api_state.state;
    s.activeTargets = s.requestedTargets;
    s.passFlags &= ~(uint64_t)PASS_FORCE_NEW;
    s.dirty = 0;
    for (StageResources &r : s.stageResources)
      r.bRegisterDirty = r.tRegisterDirty = r.uRegisterDirty = 0;
  }

  shaders::DriverRenderStateId renderState(const shaders::RenderState &rs)
  {
    return api_state.renderStateSystem.registerState(*ctx, rs);
  }

  // The frame's vertices; the GPU is done with the previous frame's (the tests wait for each frame).
  void setVertices(const std::vector<Vertex> &v)
  {
    memcpy(vertices->getMappedOffset(vertices->getCurrentDiscardOffset()), v.data(), v.size() * sizeof(Vertex));
    vertices->markNonCoherentRange(0, (uint32_t)(v.size() * sizeof(Vertex)), true);
  }

  // The swapchain's colour image as target 0 (and its depth image when asked), cleared to the colour.
  void targetSwapchain(uint32_t clear_rgb, bool depth)
  {
    Image *images[9] = {};
    ImageViewState views[9];
    views[0].setFormat(target->getFormat());
    views[0].setRenderTarget(true);
    ctx->setFramebuffer(images, views, false, 1, depth);
    ctx->recordCommand(CmdClearColorTexture{target, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, colour_of(clear_rgb)});
  }
  // A depth image of the target's size, D32_SFLOAT.
  Image *depthImage()
  {
    ImageInfo ii;
    ii.width = W;
    ii.height = H;
    ii.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    ii.format.setIndex(DEPTH_FORMAT);
    return env.dev.createImage(ii);
  }
  static constexpr uint32_t DEPTH_FORMAT = 38;
  void targetImage(Image *img)
  {
    Image *images[9] = {img};
    ImageViewState views[9];
    views[0].setFormat(img->getFormat());
    views[0].setRenderTarget(true);
    views[0].setMipCount(1);
    views[0].setArrayCount(1);
    ctx->setFramebuffer(images, views, false, 0, false);
  }

  // The program, its input and the render state, as the front end sets them before its draws.
  void bindDebugProgram(shaders::DriverRenderStateId rs)
  {
    ctx->recordCommand(CmdSetGraphicsProgram{program});
    ctx->recordCommand(CmdSetRenderState{rs});
    ctx->recordCommand(CmdSetInputLayout{layout});
    ctx->recordCommand(CmdSetVertexStride{0, (uint32_t)sizeof(Vertex)});
    ctx->recordCommand(CmdSetVertexBuffer{0, BufferRef{vertices, 0, MAX_VERTICES * sizeof(Vertex)}, 0});
    ctx->recordCommand(CmdSetUniformBuffer{2, 0, BufferRef{matrix, 0, 64}});
  }
  void viewport(int32_t x, int32_t y, uint32_t w, uint32_t h) { ctx->recordCommand(CmdSetViewport{{x, y, w, h, 0.f, 1.f}}); }
  void draw(uint32_t first, uint32_t count) { ctx->recordCommand(CmdDraw{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, first, count, 0, 1}); }

  // Presents the frame with a copy of its colour, and waits for it.
  void finishFrame()
  {
    ctx->recordCommand(CmdCaptureScreen{capture});
    ctx->present();
    ctx->wait();
  }
  // RGB of a pixel of the last captured frame.
  uint32_t pixel(int x, int y) const
  {
    capture->markNonCoherentRange(0, capture->desc.blockSize, false);
    const uint8_t *px = capture->getMappedOffset(capture->getCurrentDiscardOffset() + (y * W + x) * 4);
    const bool bgraTarget = target->getFormat().asVkFormat() == VK_FORMAT_B8G8R8A8_UNORM;
    return bgraTarget ? (px[2] << 16 | px[1] << 8 | px[0]) : (px[0] << 16 | px[1] << 8 | px[2]);
  }
  std::vector<uint32_t> allPixels() const
  {
    std::vector<uint32_t> r;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        r.push_back(pixel(x, y));
    return r;
  }
  // The draw path's lines of the log so far.
  // Without the command buffer names, which differ from frame to frame.
  static std::vector<std::string> drawLines()
  {
    std::vector<std::string> r = call_log.takeWith({"vkCmdBind", "vkCmdSet", "vkCmdDraw", "vkCmdBeginRenderPass", "vkCmdEndRenderPass"});
    for (std::string &l : r)
    {
      const size_t at = l.find(" C");
      size_t end = at + 2;
      while (at != std::string::npos && end < l.size() && isdigit((unsigned char)l[end]))
        ++end;
      if (at != std::string::npos && end > at + 2)
        l.erase(at, end - at);
    }
    return r;
  }
};

// The lines between the first two draws of a list.
inline std::vector<std::string> between_draws(const std::vector<std::string> &lines)
{
  std::vector<std::string> r;
  bool inside = false;
  for (const std::string &l : lines)
  {
    const bool draw = l.rfind("vkCmdDraw", 0) == 0;
    if (draw && inside)
      return r;
    if (draw)
      inside = true;
    else if (inside)
      r.push_back(l);
  }
  return {"(no second draw)"};
}
} // namespace draw_test
