#pragma once
// One quad over a whole target, drawn through the driver's front end with a test's own shaders. It uses
// the Vulkan driver's own headers, so only their targets include it.
#include "api_state.h"
#include "device_context.h"
#include "shaders/shader_binary.h"
#include "state.h"
#include "texture.h"

#include <drv3d/d3dBinding.h>
#include <drv3d/d3dShaders.h>
#include <drv3d/d3dTextures.h>

#include <string.h>

namespace vesta_gpu_test
{
// A shader binary as the compiler leaves it: the resource header chunk and the SPIR-V chunk.
struct ShaderBinary
{
  Tab<spirv::ChunkHeader> chunks;
  Tab<uint8_t> blob;
};
// The header chunk and one byte-code chunk of the given type (plain SPIR-V unless said otherwise).
inline ShaderBinary shader_binary(const spirv::ShaderHeader &header, const void *code, size_t bytes,
  uint32_t code_type = spirv::CHUNK_SPIRV)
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
  push(code_type, code, (uint32_t)bytes);
  return b;
}

// A program of the given shaders (the fragment shader's resources as a header script), a quad over the
// whole target with texture coordinates from uv0 to uv1, and a render state without culling. draw()
// clears the target (null: the back buffer) to grey and draws the quad once.
struct ShaderQuadPass
{
  static constexpr uint64_t DECL[] = {0x20000000, 0x40000000 | (3u << 16) | 0, 0xFFFFFFFF}; // stream 0, float4 in register 0
  drv3d_vulkan::DeviceContext *ctx = nullptr;
  drv3d_vulkan::ShaderID vs, fs;
  int program = -1, vdecl = -1;
  Sbuffer *vb = nullptr;

  bool make(const uint32_t *vs_words, size_t vs_bytes, const uint32_t *fs_words, size_t fs_bytes, const char *fs_script,
    float uv0 = 0.f, float uv1 = 1.f)
  {
    using namespace drv3d_vulkan;
    ctx = api_state.device.getContext();
    ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
    vdecl = d3d::create_vdecl(DECL);
    spirv::ShaderHeader vh, fh;
    uint32_t spirvSize = 0;
    if (!spirv::parse_spirv_header_definition_script("", 0, vh, spirvSize) ||
        !spirv::parse_spirv_header_definition_script(fs_script, strlen(fs_script), fh, spirvSize))
      return false;
    vh.inputMask = vh.outputMask = fh.inputMask = fh.outputMask = 1;
    const ShaderBinary vsBin = shader_binary(vh, vs_words, vs_bytes);
    const ShaderBinary fsBin = shader_binary(fh, fs_words, fs_bytes);
    vs = db.newShader(*ctx, VK_SHADER_STAGE_VERTEX_BIT, vsBin.chunks, vsBin.blob);
    fs = db.newShader(*ctx, VK_SHADER_STAGE_FRAGMENT_BIT, fsBin.chunks, fsBin.blob);
    if (!vs.valid() || !fs.valid())
      return false;
    program = db.createGraphicsProgram(*ctx, (uint32_t)vdecl, vs, fs).get();
    // The whole target (y up in clip space).
    const float verts[4][4] = {{-1, 1, uv0, uv0}, {1, 1, uv1, uv0}, {-1, -1, uv0, uv1}, {1, -1, uv1, uv1}};
    vb = d3d::create_vb(sizeof(verts), 0, "shader quad");
    if (!vb || !vb->updateData(0, sizeof(verts), verts, 0))
      return false;
    shaders::RenderState rs;
    rs.cullMode = 1;
    rs.colorWriteMask = 0xFFFFFFFF;
    State &s = api_state.state;
    s.renderState = d3d::create_render_state(rs);
    s.markDirty(DirtyState::RENDER_STATE);
    return s.renderState != 0;
  }
  ~ShaderQuadPass()
  {
    using namespace drv3d_vulkan;
    if (!ctx)
      return;
    ctx->wait();
    if (vb)
      vb->destroy();
    ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
    if (program >= 0)
      db.deleteProgram(*ctx, ProgramID(program));
    if (vs.valid())
      db.deleteShader(*ctx, vs);
    if (fs.valid())
      db.deleteShader(*ctx, fs);
  }

  void draw(BaseTexture *sampled, drv3d_vulkan::BaseTex *target, uint32_t layer = 0)
  {
    using namespace drv3d_vulkan;
    State &s = api_state.state;
    if (target)
      s.requestedTargets.setColor(0, target, 0, (uint16_t)layer);
    else
      s.requestedTargets.setBackbufColor();
    s.markDirty(DirtyState::FRAMEBUFFER);
    s.markDirty(DirtyState::VIEWPORT_FROM_TARGETS);
    s.passFlags |= PASS_CLEAR_COLOR;
    s.clearColors[0] = E3DCOLOR(0x80808080u);
    if (s.graphicsProgram != program)
    {
      s.graphicsProgram = program;
      s.markDirty(DirtyState::GRAPHICS_PROGRAM);
    }
    d3d::setvdecl(vdecl);
    d3d::setvsrc(0, vb, 16);
    d3d::set_tex(d3d::STAGE_PS, 0, sampled);
    s.flushGraphics(*ctx, api_state.device.swapchain, api_state.backBufferColorTex, api_state.backBufferDepthTex, false);
    ctx->draw(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 0, 4, 0, 1);
    ctx->endPass();
    // What the frame end does to the front state once the pass is over.
    s.requestedTargets.setBackbufColor();
    s.markDirty(DirtyState::FRAMEBUFFER);
    d3d::set_tex(d3d::STAGE_PS, 0, nullptr);
  }

  ShaderQuadPass() = default;
  ShaderQuadPass(const ShaderQuadPass &) = delete;
  ShaderQuadPass &operator=(const ShaderQuadPass &) = delete;
};
} // namespace vesta_gpu_test
