#pragma once
// The end-to-end scene on a started driver: a 64x64 checker texture filled by a recorded upload, a
// quad's vertex buffer through the generic buffer interface, a program from shader binaries, a render
// state; each frame clears the swapchain image, draws the textured quad over the centre half and
// presents, all through the device context's recording calls. Shared by the end-to-end test and the
// quad scene benchmark.
#include "api_state.h"
#include "device_context.h"
#include <drv3d/texMemMgr.h>
#include <drv3d/d3dShaders.h>
#include "pipeline_state.h"
#include "screen_update.h"
#include <gpuSupport/shaderQuadPass.h>

#include <textured_quad_fs.h>
#include <textured_quad_vs.h>

#include <string.h>
#include <string>

namespace quad_scene
{
using namespace drv3d_vulkan;

constexpr uint32_t W = 640, H = 480;
constexpr uint32_t TEX = 64, CELL = 8, CELLS = TEX / CELL;
constexpr uint32_t CLEAR_RGB = 0x3050A0;
// The quad covers the centre half: pixels [160, 480) x [120, 360).
constexpr uint32_t QX0 = W / 4, QX1 = W * 3 / 4, QY0 = H / 4, QY1 = H * 3 / 4;

// Each cell its own colour, so a flipped, mirrored or shifted texture shows.
inline uint32_t cell_rgb(uint32_t cx, uint32_t cy)
{
  return (cx * 32 + 16) << 16 | (cy * 32 + 16) << 8 | (((cx + cy) & 1) ? 0xF0u : 0x10u);
}

// What the frame should hold at a pixel.
inline uint32_t expected_rgb(uint32_t x, uint32_t y)
{
  if (x < QX0 || x >= QX1 || y < QY0 || y >= QY1) return CLEAR_RGB;
  const uint32_t tx = (x - QX0) * TEX / (QX1 - QX0), ty = (y - QY0) * TEX / (QY1 - QY0);
  return cell_rgb(tx / CELL, ty / CELL);
}

using vesta_gpu_test::ShaderBinary;
using vesta_gpu_test::shader_binary;

struct Scene
{
  Device *dev = nullptr;
  DeviceContext *ctx = nullptr;
  Image *tex = nullptr;
  Buffer *staging = nullptr;
  GenericBufferInterface *vb = nullptr;
  ShaderID vs, fs;
  ProgramID program;
  uint32_t layoutId = 0;
  shaders::DriverRenderStateId renderState = 0;
  ImageViewState texView;
  SamplerInfo *sampler = nullptr;
  uint32_t framesDone = 0;
  // Why the scene could not be made; empty when it was.
  std::string error;

  bool fail(const char *what)
  {
    error = what;
    return false;
  }

  // On the started driver; the upload is recorded into the first frame.
  bool create()
  {
    dev = &api_state.device;
    ctx = dev->getContext();
    if (!ctx) return fail("no device context");

    ImageInfo ii;
    ii.width = ii.height = TEX;
    ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ii.format.setIndex(0); // 8 bits per channel, B, G, R, A in memory
    tex = dev->createImage(ii);
    staging = dev->createBuffer(TEX * TEX * 4, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
    if (!tex || !staging || !staging->hasMappedMemory()) return fail("texture or its upload buffer not made");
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
    ctx->copyBufferToImage(staging, tex, 1, &region, true);
    texView.setFormat(tex->getFormat());
    texView.setMipCount(1);
    texView.setArrayCount(1);
    // Nearest filtering, clamped in u, v and w.
    sampler = dev->getSampler((2ull << 34) | (2ull << 37) | (2ull << 40));

    // Clip-space xy (y up, as the driver's viewport has it) and texture uv.
    {
      OSSpinlockScopedLock lock(api_state.bufferPoolLock);
      vb = api_state.bufferPool.allocate(16, 4, SBCF_BIND_VERTEX, FormatStore(), "quad vertices");
    }
    const float verts[4][4] = {
        {-0.5f, 0.5f, 0.f, 0.f}, {0.5f, 0.5f, 1.f, 0.f}, {-0.5f, -0.5f, 0.f, 1.f}, {0.5f, -0.5f, 1.f, 1.f}};
    if (!vb || !vb->updateData(0, sizeof(verts), verts, 0)) return fail("vertex buffer not filled");

    ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
    const uint64_t vdecl[] = {0x20000000, 0x40000000 | (3u << 16) | 0, 0xFFFFFFFF}; // stream 0, float4 in register 0
    InputLayout layout;
    if (!layout.fromVdecl(vdecl)) return fail("input layout refused");
    layoutId = db.addInputLayout(layout);
    spirv::ShaderHeader vh, fh;
    uint32_t spirvSize = 0;
    const char *fsScript = "u:0:t0:tex2d";
    if (!spirv::parse_spirv_header_definition_script("", 0, vh, spirvSize) ||
        !spirv::parse_spirv_header_definition_script(fsScript, strlen(fsScript), fh, spirvSize))
      return fail("shader header script refused");
    vh.inputMask = vh.outputMask = fh.inputMask = fh.outputMask = 1;
    const ShaderBinary vsBin = shader_binary(vh, textured_quad_vs, sizeof(textured_quad_vs));
    const ShaderBinary fsBin = shader_binary(fh, textured_quad_fs, sizeof(textured_quad_fs));
    vs = db.newShader(*ctx, VK_SHADER_STAGE_VERTEX_BIT, vsBin.chunks, vsBin.blob);
    fs = db.newShader(*ctx, VK_SHADER_STAGE_FRAGMENT_BIT, fsBin.chunks, fsBin.blob);
    if (!vs.valid() || !fs.valid()) return fail("shader binaries refused");
    program = db.createGraphicsProgram(*ctx, layoutId, vs, fs);

    shaders::RenderState rs;
    rs.cullMode = 1; // none
    rs.colorWriteMask = 0xFFFFFFFF;
    renderState = d3d::create_render_state(rs);
    if (!renderState) return fail("render state not registered");
    return true;
  }

  // One frame: clear, the quad, the capture (when given) and present.
  void frame(Buffer *capture = nullptr)
  {
    Image *targets[9] = {};
    ImageViewState views[9];
    views[0].setRenderTarget(true);
    E3DCOLOR clear[8];
    for (E3DCOLOR &c : clear) c = E3DCOLOR(0xFF000000u | CLEAR_RGB);
    ctx->setFramebuffer(targets, views, false, 1, false);
    ctx->beginPass({0, 0, W, H, 0.f, 1.f}, CLEAR_COLOR, clear, 1.f, 0);
    // The pass's area is not the draws' viewport: the front end sets that with the target.
    ctx->updateViewport({0, 0, W, H, 0.f, 1.f});
    ctx->setRenderState(renderState);
    ctx->setGraphicsPipeline(program);
    ctx->bindVertexDecl(InputLayoutID((int)layoutId));
    ctx->bindVertexBuffer(0, vb->getBuffer(), 0);
    ctx->bindVertexStride(0, 16);
    ctx->setSampledTexture(STAGE_PS, 0, tex, texView, sampler, false);
    ctx->draw(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 0, 4, 0, 1);
    ctx->endPass();
    if (capture) ctx->captureScreen(capture);
    d3d::update_screen(true);
    if (++framesDone == 1)
    {
      // The upload's source goes once the first frame is done with it.
      ctx->wait();
      ctx->destroyBuffer(staging);
      staging = nullptr;
    }
  }

  void destroy()
  {
    if (!ctx) return;
    ctx->wait();
    ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
    if (program.valid()) db.deleteProgram(*ctx, program);
    if (vs.valid()) db.deleteShader(*ctx, vs);
    if (fs.valid()) db.deleteShader(*ctx, fs);
    if (vb) vb->destroy();
    if (staging) ctx->destroyBuffer(staging);
    if (tex) ctx->destroyImage(tex);
    *this = Scene();
  }
};
} // namespace quad_scene
