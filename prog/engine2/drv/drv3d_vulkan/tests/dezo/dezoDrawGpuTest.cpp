// One generated file per format drawn through the front end into a 64 x 64 target with validation: the
// pixels equal the source decoded by Pillow (uncompressed) or nvdecompress's picture of the same DDS
// (DXT). The software driver rounds interpolated DXT colours by its own rule: colour channels may differ
// by one step and DXT5's interpolated alpha by two; the blocks themselves are compared exactly elsewhere.
#include "dezoWorld.h"
#include "endToEnd/quadScene.h"
#include "state.h"

#include <drv3d/d3dBinding.h>
#include <ioSys/memIo.h>

#include <textured_quad_fs.h>
#include <textured_quad_vs.h>

using namespace drv3d_vulkan;
using namespace dezo_test;

namespace
{
// Draws three texture files as a full-target quad through the driver's global state and compares
// the pixels read back with reference pictures. The kit builds its shaders, program, vertex buffer
// and target once; each draw then sets that shared state, flushes it, records the draw, ends the
// pass and reads the target through a lock. The test allows a per-format difference for each
// channel. The kit must be made before it draws, and its destructor releases the objects it
// created.
constexpr uint32_t DRAW = 64;

struct DrawKit
{
  DeviceContext *ctx = nullptr;
  ShaderID vs, fs;
  int program = -1, vdecl = -1;
  Sbuffer *vb = nullptr;
  BaseTex *target = nullptr;

  // Returns false at the first step that fails. The context is stored before anything is created,
  // so the destructor can release a half-built kit.
  bool make()
  {
    ctx = api_state.device.getContext();
    ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
    const uint64_t decl[] = {0x20000000, 0x40000000 | (3u << 16) | 0, 0xFFFFFFFF};
    vdecl = d3d::create_vdecl(decl);
    spirv::ShaderHeader vh, fh;
    uint32_t spirvSize = 0;
    // The t0 in this script has to agree with texture slot 0, which draw() binds for the pixel
    // stage.
    const char *fsScript = "u:0:t0:tex2d";
    if (!spirv::parse_spirv_header_definition_script("", 0, vh, spirvSize) ||
        !spirv::parse_spirv_header_definition_script(fsScript, strlen(fsScript), fh, spirvSize))
      return false;
    vh.inputMask = vh.outputMask = fh.inputMask = fh.outputMask = 1;
    const quad_scene::ShaderBinary vsBin = quad_scene::shader_binary(vh, textured_quad_vs, sizeof(textured_quad_vs));
    const quad_scene::ShaderBinary fsBin = quad_scene::shader_binary(fh, textured_quad_fs, sizeof(textured_quad_fs));
    vs = db.newShader(*ctx, VK_SHADER_STAGE_VERTEX_BIT, vsBin.chunks, vsBin.blob);
    fs = db.newShader(*ctx, VK_SHADER_STAGE_FRAGMENT_BIT, fsBin.chunks, fsBin.blob);
    if (!vs.valid() || !fs.valid())
      return false;
    program = db.createGraphicsProgram(*ctx, (uint32_t)vdecl, vs, fs).get();
    // Four floats per vertex, position then texture coordinate, which gives the 16-byte stride
    // passed in draw(). Corners at -1 and 1 make the strip cover the whole target.
    const float verts[4][4] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {-1, -1, 0, 1}, {1, -1, 1, 1}};
    vb = d3d::create_vb(sizeof(verts), 0, "dezo quad");
    if (!vb || !vb->updateData(0, sizeof(verts), verts, 0))
      return false;
    shaders::RenderState rs;
    rs.cullMode = 1;
    rs.colorWriteMask = 0xFFFFFFFF;
    State &s = api_state.state;
    s.renderState = d3d::create_render_state(rs);
    s.markDirty(DirtyState::RENDER_STATE);
    target = static_cast<BaseTex *>(d3d::create_tex(nullptr, DRAW, DRAW, TEXCF_RTARGET | TEXFMT_A8B8G8R8, 1, "dezo target"));
    return s.renderState != 0 && target;
  }
  // With no context make() never ran, so there is nothing to release. Otherwise the wait comes
  // first, since submitted work may still use these objects, and the program goes before the
  // shaders it was built from.
  ~DrawKit()
  {
    if (!ctx)
      return;
    ctx->wait();
    if (target)
    {
      target->setUsed();
      target->destroy();
    }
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

  // The texture over the whole target, nearest sampling; the target's R, G, B, A bytes.
  std::vector<uint8_t> draw(BaseTex *tex)
  {
    // The references are 64 x 64, one texel per pixel, so point sampling returns each texel
    // unblended.
    tex->texfilter(TEXFILTER_POINT);
    tex->texmipmap(TEXMIPMAP_POINT);
    tex->texaddr(TEXADDR_CLAMP);
    State &s = api_state.state;
    s.requestedTargets.setColor(0, target, 0, 0);
    s.markDirty(DirtyState::FRAMEBUFFER);
    s.markDirty(DirtyState::VIEWPORT_FROM_TARGETS);
    s.passFlags |= PASS_CLEAR_COLOR;
    // A pixel the quad misses stays at 128 in all four channels; equal bytes make the channel
    // order irrelevant here.
    s.clearColors[0] = E3DCOLOR(0x80808080u);
    // The program is marked dirty only when it changes, so later draws with the same kit skip
    // this.
    if (s.graphicsProgram != program)
    {
      s.graphicsProgram = program;
      s.markDirty(DirtyState::GRAPHICS_PROGRAM);
    }
    d3d::setvdecl(vdecl);
    d3d::setvsrc(0, vb, 16);
    d3d::set_tex(d3d::STAGE_PS, 0, tex);
    // The draw below goes straight to the context, so the state set above has to be flushed first.
    s.flushGraphics(*ctx, api_state.device.swapchain, api_state.backBufferColorTex, api_state.backBufferDepthTex, false);
    ctx->draw(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 0, 4, 0, 1);
    ctx->endPass();
    // The global state outlives this call, so the target and the texture are unbound before their
    // owners destroy them.
    s.requestedTargets.setBackbufColor();
    s.markDirty(DirtyState::FRAMEBUFFER);
    d3d::set_tex(d3d::STAGE_PS, 0, nullptr);
    void *p = nullptr;
    int stride = 0;
    std::vector<uint8_t> r;
    // A failed lock gives an empty vector, which the caller's size check catches.
    if (!target->lockimg(&p, stride, 0, TEXLOCK_READ) || !p)
      return r;
    // Copied as one block of 64 * 64 * 4 = 16384 bytes, which relies on rows of 256 bytes without
    // padding.
    r.assign((const uint8_t *)p, (const uint8_t *)p + DRAW * DRAW * 4);
    target->unlockimg();
    return r;
  }
};

} // namespace

TEST_F(DezoGpu, DrawnFilesMatchTheirIndependentDecodings)
{
  // A local, so it is destroyed even when an ASSERT leaves the test early.
  DrawKit kit;
  ASSERT_TRUE(kit.make());
  const struct
  {
    const char *name;
    int colourStep, alphaStep;
  } rows[] = {{"argb_draw", 0, 0}, {"bc1_draw", 1, 0}, {"bc3_draw", 1, 2}};
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.name);
    const std::vector<uint8_t> file = world()->bytes(std::string(r.name) + ".dezo");
    BaseTex *t = static_cast<BaseTex *>(keep(d3d::create_dds_tex((void *)file.data(), (int)file.size(), 0, 0, 0, r.name)));
    ASSERT_NE(t, nullptr);
    const std::vector<uint8_t> got = kit.draw(t);
    ASSERT_EQ(got.size(), DRAW * DRAW * 4u);
    std::vector<uint8_t> want;
    const std::vector<uint8_t> ref = world()->bytes(std::string(r.name) + ".ref");
    if (std::string(r.name) == "argb_draw")
    {
      // The texture's bytes are B, G, R, A.
      want.resize(ref.size());
      // Swaps the first and third bytes: 10, 20, 30, 40 becomes 30, 20, 10, 40, the order draw()
      // returns.
      for (size_t i = 0; i < ref.size(); i += 4)
        want[i] = ref[i + 2], want[i + 1] = ref[i + 1], want[i + 2] = ref[i], want[i + 3] = ref[i + 3];
    }
    else
      want = world()->bytes(std::string(r.name) + ".rgba");
    // The loops index both arrays with one offset, so their sizes must match first.
    ASSERT_EQ(want.size(), got.size());
    int worst = 0, off = 0;
    for (uint32_t y = 0; y < DRAW; ++y)
      for (uint32_t x = 0; x < DRAW; ++x)
        for (int c = 0; c < 4; ++c)
        {
          // Pixel x = 3, y = 2, channel 1 is at (2 * 64 + 3) * 4 + 1 = 525.
          const size_t i = (y * DRAW + x) * 4 + c;
          const int d = abs((int)got[i] - (int)want[i]);
          // In bc3_draw, 200 against 202 passes for alpha but fails for red.
          const int allowed = c == 3 ? r.alphaStep : r.colourStep;
          if (d > allowed)
          {
            // Only the first bad channel of a file is printed; the rest are just counted.
            if (!off++)
              ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << " is " << (int)got[i] << ", not " << (int)want[i];
          }
          // Includes differences within the allowance.
          worst = std::max(worst, d);
        }
    EXPECT_EQ(off, 0) << "channels off: " << off << ", worst difference " << worst;
  }
}
