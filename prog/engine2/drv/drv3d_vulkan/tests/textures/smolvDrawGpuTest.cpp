// Shaders delivered as SMOL-V chunks only, drawn on the software driver with the validation layer: the
// encoder's streams of the GUI shaders give the same module words and the same pixels as plain chunks of
// the SPIR-V they decode to.
#include "../smolvVectors.h"
#include "shaders/shader_binary.h"
#include "startup/startupEnv.h"
#include "state.h"
#include "texture.h"

#include <drv3d/d3dBinding.h>
#include <drv3d/d3dDraw.h>
#include <gpuSupport/softwareDriverFixture.h>

#include <set>
#include <vector>

using namespace drv3d_vulkan;
using namespace vk_startup_test;

namespace smolv_draw
{
constexpr uint32_t SIZE = 64, TEX = 4;
// The GUI shaders' resources, as the GUI dump writer declares them.
constexpr const char *GUI_VS_SCRIPT = "u:0:b0:ubuf i:0 i:3 i:8 i:9";
constexpr const char *GUI_FS_SCRIPT = "u:0:t0:tex2d u:1:b0:ubuf u:2:t1:tex2d u:3:t2:tex2d o:0";

// The GUI vertex: position in quarter pixels, colour, texture coordinates in 1/4096, texture mode pair.
struct GuiVertex
{
  int16_t x, y;
  uint32_t color;
  int16_t u, v;
  int16_t mode[2];
};
// The size is also the stride given to setvsrc, and GUI_DECL describes the members as lying
// without gaps. Padding would shift what the shader reads.
static_assert(sizeof(GuiVertex) == 16);
// Stream 0: short2 in register 0, colour in 5, short2 in 7 and 8 (locations 0, 3, 8 and 9).
constexpr uint64_t GUI_DECL[] = {0x20000000, 0x40000000 | (6u << 16) | 0, 0x40000000 | (4u << 16) | 5, 0x40000000 | (6u << 16) | 7,
  0x40000000 | (6u << 16) | 8, 0xFFFFFFFF};

// Starts the driver for a test and records what the test creates, so that TearDown can release it
// in order even after a failed assertion.
struct SmolvDraw : DriverStart
{
  vesta_gpu_test::ValidationOracle oracle;
  // GoogleTest runs TearDown even when SetUp skips, so this flag keeps it from releasing a driver
  // that was not started.
  bool skip = false;
  DeviceContext *ctx = nullptr;
  std::vector<BaseTex *> textures;
  std::vector<ShaderID> shaders;
  std::vector<int> programs;
  Sbuffer *vb = nullptr;
  int vdecl = -1;

  void SetUp() override
  {
    if (const char *why = vesta_gpu_test::software_driver_unavailable())
    {
      skip = true;
      GTEST_SKIP() << why;
    }
    settings(vesta_gpu_test::IMMEDIATE_64_SETTINGS);
    ASSERT_TRUE(start()) << d3d::get_last_error();
    ctx = api_state.device.getContext();
    // One frame is presented and finished before the test, so its own draws start from the state
    // after a frame end.
    d3d::update_screen(true);
    ctx->wait();
    api_state.state.onFrameEnd();
  }
  void TearDown() override
  {
    if (skip) return;
    // The context stays null when the driver did not start; then there is nothing to delete, but
    // the driver is still released.
    if (ctx)
    {
      // The device has to finish before the objects that its commands use are deleted.
      ctx->wait();
      ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
      // Programs go before the shaders they were made from.
      for (int p : programs) db.deleteProgram(*ctx, ProgramID(p));
      for (ShaderID s : shaders) db.deleteShader(*ctx, s);
      for (BaseTex *t : textures)
      {
        t->setUsed();
        t->destroy();
      }
      if (vb) vb->destroy();
    }
    d3d::release_driver();
    // Checked after the driver's release, so messages from the tear-down count as well.
    oracle.expectClean();
  }

  // The GUI program from binaries whose byte code chunks are of the given type.
  int gui_program(const std::vector<uint8_t> &vs_code, const std::vector<uint8_t> &fs_code, uint32_t chunk_type)
  {
    // Builds both headers from the scripts, wraps the code in chunks of the given type and links
    // the two shaders. Returns the program id, or -1 when a step fails. The vertex declaration
    // goes into the program, so make_quad has to run first.
    ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
    spirv::ShaderHeader vh, fh;
    uint32_t spirvSize = 0;
    if (!spirv::parse_spirv_header_definition_script(GUI_VS_SCRIPT, strlen(GUI_VS_SCRIPT), vh, spirvSize) ||
        !spirv::parse_spirv_header_definition_script(GUI_FS_SCRIPT, strlen(GUI_FS_SCRIPT), fh, spirvSize))
      return -1;
    const vesta_gpu_test::ShaderBinary vsBin = vesta_gpu_test::shader_binary(vh, vs_code.data(), vs_code.size(), chunk_type);
    const vesta_gpu_test::ShaderBinary fsBin = vesta_gpu_test::shader_binary(fh, fs_code.data(), fs_code.size(), chunk_type);
    const ShaderID vs = db.newShader(*ctx, VK_SHADER_STAGE_VERTEX_BIT, vsBin.chunks, vsBin.blob);
    const ShaderID fs = db.newShader(*ctx, VK_SHADER_STAGE_FRAGMENT_BIT, fsBin.chunks, fsBin.blob);
    // Stored one by one, so that a valid shader is still deleted when its partner was refused.
    if (vs.valid()) shaders.push_back(vs);
    if (fs.valid()) shaders.push_back(fs);
    if (!vs.valid() || !fs.valid()) return -1;
    const int p = db.createGraphicsProgram(*ctx, (uint32_t)vdecl, vs, fs).get();
    if (p >= 0) programs.push_back(p);
    return p;
  }

  // A quad over the whole target: corner colours, the texture over it once, modulated by the colour.
  bool make_quad()
  {
    vdecl = d3d::create_vdecl(GUI_DECL);
    // The far edge is 64 * 4 = 256 quarter pixels, and 4096 is a texture coordinate of 1.
    const int16_t e = SIZE * 4, t = 4096;
    // The corners are in triangle strip order: top left, top right, bottom left, bottom right. The
    // last one is half transparent, so alpha varies over the quad too.
    const GuiVertex verts[4] = {{0, 0, 0xFFFF4020, 0, 0, {0, 1}}, {e, 0, 0xFF20FF40, t, 0, {0, 1}},
      {0, e, 0xFF4020FF, 0, t, {0, 1}}, {e, e, 0x80FFFFFF, t, t, {0, 1}}};
    vb = d3d::create_vb(sizeof(verts), 0, "gui quad");
    if (vdecl < 0 || !vb || !vb->updateData(0, sizeof(verts), verts, 0)) return false;
    shaders::RenderState rs;
    rs.cullMode = 1;
    rs.colorWriteMask = 0xFFFFFFFF;
    State &s = api_state.state;
    s.renderState = d3d::create_render_state(rs);
    // The render state is written straight into the driver state, so it has to be marked as
    // changed before the next flush picks it up.
    s.markDirty(DirtyState::RENDER_STATE);
    return s.renderState != 0;
  }

  void draw(int program, BaseTex *sampled, BaseTex *target)
  {
    // Sets target and program directly on the driver state, with a dirty mark for each, and the
    // remaining inputs through the d3d calls. Both programs go through this same path, so a
    // difference in the pixels can come only from the program.
    State &s = api_state.state;
    s.requestedTargets.setColor(0, target, 0, 0);
    s.markDirty(DirtyState::FRAMEBUFFER);
    s.markDirty(DirtyState::VIEWPORT_FROM_TARGETS);
    s.passFlags |= PASS_CLEAR_COLOR;
    s.clearColors[0] = E3DCOLOR(0x80808080u);
    s.graphicsProgram = program;
    s.markDirty(DirtyState::GRAPHICS_PROGRAM);
    // Quarter pixels to device coordinates; no second font texture, no mask, no effect.
    const float vsConsts[5][4] = {{2.f / (SIZE * 4), 2.f / (SIZE * 4), -1.f, -1.f}};
    const float psConsts[8][4] = {};
    d3d::set_const(d3d::STAGE_VS, 0, vsConsts, 5);
    d3d::set_const(d3d::STAGE_PS, 0, psConsts, 8);
    d3d::setvdecl(vdecl);
    d3d::setvsrc(0, vb, sizeof(GuiVertex));
    // The fragment shader declares textures at t0, t1 and t2, so all three slots get a valid
    // texture even though one would do for the picture.
    for (unsigned slot = 0; slot < 3; slot++) d3d::set_tex(d3d::STAGE_PS, slot, sampled);
    // Turns the collected state into commands; it has to come before the draw, which relies on the
    // pass and pipeline it sets up.
    s.flushGraphics(*ctx, api_state.device.swapchain, api_state.backBufferColorTex, api_state.backBufferDepthTex, false);
    ctx->draw(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 0, 4, 0, 1);
    ctx->endPass();
    // Leaves neither the target nor the texture bound, so later work does not refer to them after
    // TearDown destroys them.
    s.requestedTargets.setBackbufColor();
    s.markDirty(DirtyState::FRAMEBUFFER);
    for (unsigned slot = 0; slot < 3; slot++) d3d::set_tex(d3d::STAGE_PS, slot, nullptr);
  }

  BaseTex *texture(uint32_t flags, uint32_t w, uint32_t h, const char *name)
  {
    BaseTex *t = allocate_texture(RES3D_TEX, flags);
    t->setParams((int)w, (int)h, 1, 1, name);
    EXPECT_TRUE(t->allocateImage(w, h, 1, 1, false, 1)) << name;
    // Recorded even when the allocation failed, so that TearDown destroys the object either way.
    textures.push_back(t);
    return t;
  }
  void upload(BaseTex *t, const std::vector<uint8_t> &bgra)
  {
    Buffer *staging = api_state.device.createBuffer((uint32_t)bgra.size(),
                                                    DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
    ASSERT_TRUE(staging && staging->hasMappedMemory());
    memcpy(staging->getMappedOffset(staging->getCurrentDiscardOffset()), bgra.data(), bgra.size());
    // The host write has to be made visible before the device reads it. In read() the same call,
    // with false, makes a device write visible to the host.
    staging->markNonCoherentRange(staging->getCurrentDiscardOffset(), (uint32_t)bgra.size(), true);
    VkBufferImageCopy region = {};
    region.bufferOffset = staging->getCurrentDiscardOffset();
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // The copied area is fixed at 4 by 4 texels, so bgra must hold at least 64 bytes and the
    // texture must be that large.
    region.imageExtent = {TEX, TEX, 1};
    ctx->copyBufferToImage(staging, t->tex.image, 1, &region, true);
    ctx->wait();
    ctx->destroyBuffer(staging);
  }
  std::vector<uint8_t> read(BaseTex *t)
  {
    Buffer *host =
        api_state.device.createBuffer(SIZE * SIZE * 4, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
    std::vector<uint8_t> r;
    // An empty result tells the caller that the read failed; the test checks the size before it
    // trusts a comparison.
    if (!host) return r;
    VkBufferImageCopy region = {};
    region.bufferOffset = host->getCurrentDiscardOffset();
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {SIZE, SIZE, 1};
    ctx->copyImageToBuffer(t->tex.image, host, 1, &region, nullptr);
    // The mapped bytes are valid only after the copy has finished on the device, so the wait
    // cannot move below the read.
    ctx->wait();
    host->markNonCoherentRange(host->getCurrentDiscardOffset(), SIZE * SIZE * 4, false);
    const uint8_t *p = host->getMappedOffset(host->getCurrentDiscardOffset());
    // No row length was set for the copy, so rows lie close together, 64 * 4 = 256 bytes each.
    r.assign(p, p + SIZE * SIZE * 4);
    ctx->destroyBuffer(host);
    return r;
  }
};
} // namespace smolv_draw
using smolv_draw::SmolvDraw;

TEST_F(SmolvDraw, CompactChunksDrawTheSamePixelsAsPlainOnes)
{
  using smolv_draw::SIZE, smolv_draw::TEX;
  const smolv_vectors::Vector vsVector = smolv_vectors::find("gui_default_vert.strip");
  const smolv_vectors::Vector fsVector = smolv_vectors::find("gui_default_frag.strip");
  const std::vector<uint8_t> vsSmolv = vsVector.smolv(), vsSpirv = vsVector.spirv();
  const std::vector<uint8_t> fsSmolv = fsVector.smolv(), fsSpirv = fsVector.spirv();
  ASSERT_FALSE(vsSmolv.empty() || vsSpirv.empty() || fsSmolv.empty() || fsSpirv.empty()) << smolv_vectors::dir();
  // The chunks give the module words the encoder's decoder gives, named as the plain words are.
  for (auto [smolv, spirv] : {std::pair{&vsSmolv, &vsSpirv}, std::pair{&fsSmolv, &fsSpirv}})
  {
    spirv::ShaderHeader h{};
    const vesta_gpu_test::ShaderBinary b = vesta_gpu_test::shader_binary(h, smolv->data(), smolv->size(), spirv::CHUNK_SMOLV);
    const ShaderModuleBlob m = spirv_extractor::getBlob(b.chunks, b.blob, 0);
    // The blob counts 32-bit words and the vector counts bytes, hence the factor of 4. This has to
    // be an assertion, because the comparison below reads spirv->size() bytes from both.
    ASSERT_EQ(size_t(m.blob.size()) * 4, spirv->size());
    EXPECT_EQ(memcmp(m.blob.data(), spirv->data(), spirv->size()), 0);
    // The hash covers the decoded words and not the compact bytes, so the same shader gets the
    // same identity in either form.
    EXPECT_EQ(m.hash, spirv::HashValue::calculate(spirv->data(), spirv->size()));
  }

  ASSERT_TRUE(make_quad());
  const int plainProgram = gui_program(vsSpirv, fsSpirv, spirv::CHUNK_SPIRV);
  const int compactProgram = gui_program(vsSmolv, fsSmolv, spirv::CHUNK_SMOLV);
  ASSERT_GE(plainProgram, 0);
  ASSERT_GE(compactProgram, 0);

  std::vector<uint8_t> bgra(TEX * TEX * 4);
  for (uint32_t i = 0; i < TEX * TEX; ++i)
  {
    // Blue rises from 20 to 215 and green falls from 200 to 65 over the 16 texels without
    // wrapping, and red alternates, so no two texels are alike.
    bgra[i * 4 + 0] = uint8_t(20 + i * 13);
    bgra[i * 4 + 1] = uint8_t(200 - i * 9);
    bgra[i * 4 + 2] = uint8_t((i & 1) ? 230 : 30);
    bgra[i * 4 + 3] = 255;
  }
  BaseTex *checker = texture(TEXFMT_A8R8G8B8, TEX, TEX, "checker");
  upload(checker, bgra);
  // Point sampling gives each texel a sharp block of 16 by 16 pixels, without blending between
  // neighbours.
  checker->texfilter(TEXFILTER_POINT);
  checker->texmipmap(TEXMIPMAP_POINT);
  checker->texaddr(TEXADDR_CLAMP);
  // Each program draws into its own target, so the second picture cannot be left over from the
  // first.
  BaseTex *plainTarget = texture(TEXCF_RTARGET | TEXFMT_A8B8G8R8, SIZE, SIZE, "plain target");
  BaseTex *compactTarget = texture(TEXCF_RTARGET | TEXFMT_A8B8G8R8, SIZE, SIZE, "compact target");

  draw(plainProgram, checker, plainTarget);
  const std::vector<uint8_t> plain = read(plainTarget);
  draw(compactProgram, checker, compactTarget);
  const std::vector<uint8_t> compact = read(compactTarget);

  // Two failed reads would both be empty and compare equal, so the size is checked first.
  ASSERT_EQ(plain.size(), SIZE * SIZE * 4u);
  EXPECT_EQ(plain, compact);
  // Not an empty frame: the quad covers the grey clear everywhere, with the texels times the colours.
  std::set<uint32_t> colours;
  size_t grey = 0;
  for (size_t i = 0; i < plain.size(); i += 4)
  {
    const uint32_t c = uint32_t(plain[i]) | uint32_t(plain[i + 1]) << 8 | uint32_t(plain[i + 2]) << 16 | uint32_t(plain[i + 3]) << 24;
    colours.insert(c);
    // The four bytes of the clear colour are equal, so this test works whatever the order of the
    // channels.
    grey += c == 0x80808080u;
  }
  EXPECT_EQ(grey, 0u);
  // The texture alone could give 16 colours at most. More than 100 shows that the interpolated
  // corner colours reach the pixels too.
  EXPECT_GT(colours.size(), 100u);
}
