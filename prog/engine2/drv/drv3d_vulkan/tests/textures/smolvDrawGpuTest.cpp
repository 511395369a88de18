// Shaders delivered as compact SPIR-V chunks only, drawn on the software driver with the validation
// layer: the same module words and the same pixels as the plain chunks of the same shaders.
#include "../smolvEncode.h"
#include "shaders/shader_binary.h"
#include "startup/startupEnv.h"
#include "state.h"
#include "texture.h"

#include <drv3d/d3dBinding.h>
#include <drv3d/d3dDraw.h>
#include <gpuSupport/softwareDriverFixture.h>

#include <memory>
#include <vector>

using namespace drv3d_vulkan;
using namespace vk_startup_test;

namespace smolv_draw
{
constexpr uint32_t SIZE = 64, TEX = 4;

// The header chunk and a compact SPIR-V chunk, and no plain one.
vesta_gpu_test::ShaderBinary compact_binary(const spirv::ShaderHeader &header, const uint32_t *words, size_t bytes)
{
  const std::vector<uint8_t> enc = smolv_test::encode(words, bytes / 4);
  return vesta_gpu_test::shader_binary(header, enc.data(), enc.size(), spirv::CHUNK_SMOLV);
}

struct SmolvDraw : DriverStart
{
  vesta_gpu_test::ValidationOracle oracle;
  bool skip = false;
  DeviceContext *ctx = nullptr;
  std::unique_ptr<vesta_gpu_test::TexturedQuadPass> quad;
  std::vector<BaseTex *> textures;
  ShaderID vs, fs;
  int program = -1;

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
    d3d::update_screen(true);
    ctx->wait();
    api_state.state.onFrameEnd();
  }
  void TearDown() override
  {
    if (skip) return;
    if (ctx)
    {
      ctx->wait();
      ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
      if (program >= 0) db.deleteProgram(*ctx, ProgramID(program));
      if (vs.valid()) db.deleteShader(*ctx, vs);
      if (fs.valid()) db.deleteShader(*ctx, fs);
      for (BaseTex *t : textures)
      {
        t->setUsed();
        t->destroy();
      }
      quad.reset();
    }
    d3d::release_driver();
    oracle.expectClean();
  }

  BaseTex *texture(uint32_t flags, uint32_t w, uint32_t h, const char *name)
  {
    BaseTex *t = allocate_texture(RES3D_TEX, flags);
    t->setParams((int)w, (int)h, 1, 1, name);
    EXPECT_TRUE(t->allocateImage(w, h, 1, 1, false, 1)) << name;
    textures.push_back(t);
    return t;
  }
  void upload(BaseTex *t, const std::vector<uint8_t> &bgra)
  {
    Buffer *staging = api_state.device.createBuffer((uint32_t)bgra.size(),
                                                    DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
    ASSERT_TRUE(staging && staging->hasMappedMemory());
    memcpy(staging->getMappedOffset(staging->getCurrentDiscardOffset()), bgra.data(), bgra.size());
    staging->markNonCoherentRange(staging->getCurrentDiscardOffset(), (uint32_t)bgra.size(), true);
    VkBufferImageCopy region = {};
    region.bufferOffset = staging->getCurrentDiscardOffset();
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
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
    if (!host) return r;
    VkBufferImageCopy region = {};
    region.bufferOffset = host->getCurrentDiscardOffset();
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {SIZE, SIZE, 1};
    ctx->copyImageToBuffer(t->tex.image, host, 1, &region, nullptr);
    ctx->wait();
    host->markNonCoherentRange(host->getCurrentDiscardOffset(), SIZE * SIZE * 4, false);
    const uint8_t *p = host->getMappedOffset(host->getCurrentDiscardOffset());
    r.assign(p, p + SIZE * SIZE * 4);
    ctx->destroyBuffer(host);
    return r;
  }
};
} // namespace smolv_draw
using smolv_draw::SmolvDraw;

TEST_F(SmolvDraw, CompactChunksDrawTheSamePixelsAsPlainOnes)
{
  using smolv_draw::SIZE, smolv_draw::TEX, smolv_draw::compact_binary;
  // The module words of both shaders survive the round trip unchanged.
  for (auto [words, bytes] :
       {std::pair{textured_quad_vs, sizeof(textured_quad_vs)}, std::pair{textured_quad_fs, sizeof(textured_quad_fs)}})
  {
    spirv::ShaderHeader h{};
    const vesta_gpu_test::ShaderBinary b = compact_binary(h, words, bytes);
    ASSERT_LT(b.blob.size() - sizeof(h), bytes) << "smaller than the plain words";
    const ShaderModuleBlob m = spirv_extractor::getBlob(b.chunks, b.blob, 0);
    ASSERT_EQ(size_t(m.blob.size()) * 4, bytes);
    EXPECT_EQ(memcmp(m.blob.data(), words, bytes), 0);
    EXPECT_EQ(m.hash, spirv::HashValue::calculate(words, bytes));
  }

  quad = std::make_unique<vesta_gpu_test::TexturedQuadPass>();
  ASSERT_TRUE(quad->make(-1.f, 2.f));
  std::vector<uint8_t> bgra(TEX * TEX * 4);
  for (uint32_t i = 0; i < TEX * TEX; ++i)
  {
    bgra[i * 4 + 0] = uint8_t(20 + i * 13);
    bgra[i * 4 + 1] = uint8_t(200 - i * 9);
    bgra[i * 4 + 2] = uint8_t((i & 1) ? 230 : 30);
    bgra[i * 4 + 3] = 255;
  }
  BaseTex *checker = texture(TEXFMT_A8R8G8B8, TEX, TEX, "checker");
  upload(checker, bgra);
  checker->texfilter(TEXFILTER_POINT);
  checker->texmipmap(TEXMIPMAP_POINT);
  checker->texaddr(TEXADDR_MIRROR);
  BaseTex *plainTarget = texture(TEXCF_RTARGET | TEXFMT_A8B8G8R8, SIZE, SIZE, "plain target");
  BaseTex *compactTarget = texture(TEXCF_RTARGET | TEXFMT_A8B8G8R8, SIZE, SIZE, "compact target");

  // The same program from binaries whose byte code comes compact only.
  ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
  spirv::ShaderHeader vh, fh;
  uint32_t spirvSize = 0;
  ASSERT_TRUE(spirv::parse_spirv_header_definition_script("", 0, vh, spirvSize));
  ASSERT_TRUE(spirv::parse_spirv_header_definition_script("u:0:t0:tex2d", 12, fh, spirvSize));
  vh.inputMask = vh.outputMask = fh.inputMask = fh.outputMask = 1;
  const vesta_gpu_test::ShaderBinary vsBin = compact_binary(vh, textured_quad_vs, sizeof(textured_quad_vs));
  const vesta_gpu_test::ShaderBinary fsBin = compact_binary(fh, textured_quad_fs, sizeof(textured_quad_fs));
  vs = db.newShader(*ctx, VK_SHADER_STAGE_VERTEX_BIT, vsBin.chunks, vsBin.blob);
  fs = db.newShader(*ctx, VK_SHADER_STAGE_FRAGMENT_BIT, fsBin.chunks, fsBin.blob);
  ASSERT_TRUE(vs.valid() && fs.valid());
  program = db.createGraphicsProgram(*ctx, (uint32_t)quad->vdecl, vs, fs).get();
  ASSERT_GE(program, 0);

  quad->draw(checker, plainTarget);
  const std::vector<uint8_t> plain = read(plainTarget);
  const int plainProgram = quad->program;
  quad->program = program;
  quad->draw(checker, compactTarget);
  quad->program = plainProgram;
  const std::vector<uint8_t> compact = read(compactTarget);

  ASSERT_EQ(plain.size(), SIZE * SIZE * 4u);
  EXPECT_EQ(plain, compact);
  // Not an empty frame: the first texel (B 20, G 200, R 30) shows where u and v are in 0..1/4.
  const uint8_t *px = &plain[(SIZE / 3 + 2) * SIZE * 4 + (SIZE / 3 + 2) * 4];
  EXPECT_EQ(px[0], 30);
  EXPECT_EQ(px[1], 200);
  EXPECT_EQ(px[2], 20);
}
