// Driver textures drawn through the front end on the software driver, with the validation layer: one
// driver start, each case one draw into a 64 x 64 target, read back and compared with a CPU sampler.
// Covers the address modes (mirror-once also on a device without it) and border colours, grey luminance textures, and a layer above 255 of a
// large array as render target.
#include "startup/startupEnv.h"
#include "state.h"
#include "texture.h"

#include <drv3d/d3dDraw.h>
#include <gpuSupport/softwareDriverFixture.h>

#include <drv3d/d3dBinding.h>
#include <functional>
#include <math.h>
#include <memory>

using namespace drv3d_vulkan;
using namespace vk_startup_test;

namespace
{
constexpr uint32_t SIZE = 64;
constexpr uint32_t TEX = 4;
// Texture coordinates over the target: from -1 to 2, so that three repeats of the texture show.
constexpr float UV0 = -1.f, UV1 = 2.f;

struct Rgba
{
  uint8_t r, g, b, a;
};

Rgba texel(uint32_t x, uint32_t y) { return {uint8_t(40 + x * 60), uint8_t(30 + y * 70), uint8_t(((x + y) & 1) ? 230 : 20), 255}; }

// What the sampler reads at one coordinate (nearest filtering); false outside for a border.
bool address(int mode, float u, uint32_t &i)
{
  const float t = u * TEX;
  int c = (int)floorf(t);
  switch (mode)
  {
    case TEXADDR_WRAP: c = ((c % (int)TEX) + (int)TEX) % (int)TEX; break;
    case TEXADDR_MIRROR:
    {
      const int period = c >= 0 ? c / (int)TEX : (c - (int)TEX + 1) / (int)TEX;
      const int inCell = c - period * (int)TEX;
      c = (period & 1) ? (int)TEX - 1 - inCell : inCell;
      break;
    }
    case TEXADDR_CLAMP: c = std::clamp(c, 0, (int)TEX - 1); break;
    case TEXADDR_MIRRORONCE: c = std::clamp(c < 0 ? -1 - c : c, 0, (int)TEX - 1); break;
    case TEXADDR_BORDER:
      if (c < 0 || c >= (int)TEX)
        return false;
      break;
  }
  i = (uint32_t)c;
  return true;
}

Rgba cpu_sample(int mode, Rgba border, uint32_t px, uint32_t py)
{
  const float u = UV0 + (UV1 - UV0) * (px + 0.5f) / SIZE, v = UV0 + (UV1 - UV0) * (py + 0.5f) / SIZE;
  uint32_t x, y;
  if (!address(mode, u, x) || !address(mode, v, y))
    return border;
  return texel(x, y);
}

// RGBA8 rows of a 64 x 64 image: from the image's level and layer, or from the back buffer by the screen
// capture (given in the swapchain's B, G, R, A order).
std::vector<Rgba> read_rgba8(DeviceContext &ctx, Image *img, uint32_t layer, bool bgra)
{
  Device &dev = api_state.device;
  Buffer *host = dev.createBuffer(SIZE * SIZE * 4, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
  std::vector<Rgba> r;
  if (!host)
    return r;
  if (img)
  {
    VkBufferImageCopy region = {};
    region.bufferOffset = host->getCurrentDiscardOffset();
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, layer, 1};
    region.imageExtent = {SIZE, SIZE, 1};
    ctx.copyImageToBuffer(img, host, 1, &region, nullptr);
  }
  else
    ctx.captureScreen(host);
  ctx.wait();
  host->markNonCoherentRange(host->getCurrentDiscardOffset(), SIZE * SIZE * 4, false);
  const uint8_t *p = host->getMappedOffset(host->getCurrentDiscardOffset());
  r.resize(SIZE * SIZE);
  for (uint32_t i = 0; i < SIZE * SIZE; ++i)
    r[i] = bgra ? Rgba{p[i * 4 + 2], p[i * 4 + 1], p[i * 4], p[i * 4 + 3]} : Rgba{p[i * 4], p[i * 4 + 1], p[i * 4 + 2], p[i * 4 + 3]};
  ctx.destroyBuffer(host);
  return r;
}

testing::AssertionResult within_one(const std::vector<Rgba> &got, const std::function<Rgba(uint32_t, uint32_t)> &want, bool alpha = true)
{
  if (got.size() != SIZE * SIZE)
    return testing::AssertionFailure() << got.size() << " pixels";
  for (uint32_t y = 0; y < SIZE; ++y)
    for (uint32_t x = 0; x < SIZE; ++x)
    {
      const Rgba g = got[y * SIZE + x], w = want(x, y);
      if (abs(g.r - w.r) > 1 || abs(g.g - w.g) > 1 || abs(g.b - w.b) > 1 || (alpha && abs(g.a - w.a) > 1))
        return testing::AssertionFailure() << "pixel " << x << "," << y << " is " << (int)g.r << "," << (int)g.g << "," << (int)g.b
                                           << "," << (int)g.a << ", not " << (int)w.r << "," << (int)w.g << "," << (int)w.b << ","
                                           << (int)w.a;
    }
  return testing::AssertionSuccess();
}

struct TextureSampling : DriverStart
{
  vesta_gpu_test::ValidationOracle oracle;
  bool skip = false;
  DeviceContext *ctx = nullptr;
  std::unique_ptr<vesta_gpu_test::TexturedQuadPass> quad;
  std::vector<BaseTex *> textures;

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
    d3d::update_screen(true);
    ctx->wait();
    api_state.state.onFrameEnd();
  }
  void TearDown() override
  {
    if (skip)
      return;
    if (ctx)
    {
      ctx->wait();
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

  // Texture coordinates from UV0 to UV1 over the target.
  bool makeProgram()
  {
    quad = std::make_unique<vesta_gpu_test::TexturedQuadPass>();
    if (!quad->make(UV0, UV1))
      return false;
    EXPECT_EQ(d3d::create_vdecl(vesta_gpu_test::TexturedQuadPass::DECL), quad->vdecl) << "equal declarations share an id";
    return true;
  }

  BaseTex *texture(int type, uint32_t flags, uint32_t w, uint32_t h, uint32_t layers, const char *name)
  {
    BaseTex *t = allocate_texture(type, flags);
    t->setParams((int)w, (int)h, (int)layers, 1, name);
    EXPECT_TRUE(t->allocateImage(w, h, 1, 1, false, layers)) << name;
    textures.push_back(t);
    return t;
  }
  void upload(BaseTex *t, const void *data, uint32_t bytes_per_texel)
  {
    const uint32_t size = TEX * TEX * bytes_per_texel;
    Buffer *staging = api_state.device.createBuffer(size, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
    ASSERT_TRUE(staging && staging->hasMappedMemory());
    memcpy(staging->getMappedOffset(staging->getCurrentDiscardOffset()), data, size);
    staging->markNonCoherentRange(staging->getCurrentDiscardOffset(), size, true);
    VkBufferImageCopy region = {};
    region.bufferOffset = staging->getCurrentDiscardOffset();
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {TEX, TEX, 1};
    ctx->copyBufferToImage(staging, t->tex.image, 1, &region, true);
    ctx->wait();
    ctx->destroyBuffer(staging);
  }

  // One draw of the quad through the front end into the target (null: the back buffer) at a layer.
  void draw(BaseTex *sampled, BaseTex *target, uint32_t layer = 0) { quad->draw(sampled, target, layer); }
};
} // namespace

TEST_F(TextureSampling, AddressModesBordersGreyAndHighArrayLayersMatchTheCpu)
{
  ASSERT_TRUE(makeProgram());
  std::vector<uint8_t> bgra(TEX * TEX * 4);
  for (uint32_t y = 0; y < TEX; ++y)
    for (uint32_t x = 0; x < TEX; ++x)
    {
      const Rgba c = texel(x, y);
      uint8_t *p = &bgra[(y * TEX + x) * 4];
      p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = c.a;
    }
  BaseTex *checker = texture(RES3D_TEX, TEXFMT_A8R8G8B8, TEX, TEX, 1, "checker");
  upload(checker, bgra.data(), 4);
  checker->texfilter(TEXFILTER_POINT);
  checker->texmipmap(TEXMIPMAP_POINT);
  BaseTex *target = texture(RES3D_TEX, TEXCF_RTARGET | TEXFMT_A8B8G8R8, SIZE, SIZE, 1, "sampling target");

  const struct
  {
    const char *name;
    int mode;
    uint32_t border;
    Rgba borderRgba;
  } cases[] = {
    {"wrap", TEXADDR_WRAP, 0, {}},
    {"mirror", TEXADDR_MIRROR, 0, {}},
    {"clamp", TEXADDR_CLAMP, 0, {}},
    {"mirror once", TEXADDR_MIRRORONCE, 0, {}},
    {"border transparent black", TEXADDR_BORDER, 0x00FFFFFF, {0, 0, 0, 0}},
    {"border opaque black", TEXADDR_BORDER, 0xFF000000, {0, 0, 0, 255}},
    {"border opaque white", TEXADDR_BORDER, 0xFF102030, {255, 255, 255, 255}},
  };
  // The software driver offers mirror-once, so the device was created with it.
  ASSERT_TRUE(api_state.device.hasMirrorOnceAddressing());
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    checker->texaddr(c.mode);
    checker->texbordercolor(E3DCOLOR(c.border));
    draw(checker, target);
    const std::vector<Rgba> px = read_rgba8(*ctx, target->tex.image, 0, false);
    EXPECT_TRUE(within_one(px, [&](uint32_t x, uint32_t y) { return cpu_sample(c.mode, c.borderRgba, x, y); }));
  }

  // A device without mirror-once samples the edge texels, and says so once. The border colours (unused by
  // these modes) make sampler states not seen above, so each draw makes a new sampler.
  {
    SCOPED_TRACE("mirror once without the extension");
    api_state.device.mirrorOnceAddressing = false;
    checker->texaddr(TEXADDR_MIRRORONCE);
    for (uint32_t border : {0xFF102030u, 0xFF000000u})
    {
      checker->texbordercolor(E3DCOLOR(border));
      draw(checker, target);
      EXPECT_TRUE(within_one(read_rgba8(*ctx, target->tex.image, 0, false),
        [&](uint32_t x, uint32_t y) { return cpu_sample(TEXADDR_CLAMP, {}, x, y); }));
    }
    api_state.device.mirrorOnceAddressing = true;
    EXPECT_EQ(log.count("vulkan: the device has no mirror-once addressing, clamping to the edge instead"), 1);
  }

  // Luminance: grey through the view's swizzle, in a texture target and on the back buffer.
  std::vector<uint8_t> lum(TEX * TEX);
  for (uint32_t i = 0; i < TEX * TEX; ++i)
    lum[i] = uint8_t(17 + i * 13);
  BaseTex *grey = texture(RES3D_TEX, TEXFMT_L8, TEX, TEX, 1, "luminance");
  upload(grey, lum.data(), 1);
  grey->texfilter(TEXFILTER_POINT);
  grey->texaddr(TEXADDR_WRAP);
  auto greyAt = [&](uint32_t x, uint32_t y) {
    uint32_t tx, ty;
    const float u = UV0 + (UV1 - UV0) * (x + 0.5f) / SIZE, v = UV0 + (UV1 - UV0) * (y + 0.5f) / SIZE;
    address(TEXADDR_WRAP, u, tx);
    address(TEXADDR_WRAP, v, ty);
    const uint8_t l = lum[ty * TEX + tx];
    return Rgba{l, l, l, 255};
  };
  draw(grey, target);
  EXPECT_TRUE(within_one(read_rgba8(*ctx, target->tex.image, 0, false), greyAt)) << "L8 into a texture";
  draw(grey, nullptr);
  EXPECT_TRUE(within_one(read_rgba8(*ctx, nullptr, 0, true), greyAt, false)) << "L8 on the back buffer";

  // Layer 300 of a 512-layer array of 64 x 64: the draw lands there and nowhere else.
  BaseTex *arr = texture(RES3D_ARRTEX, TEXCF_RTARGET | TEXFMT_A8B8G8R8, SIZE, SIZE, 512, "layers");
  const float zero[4] = {0, 0, 0, 0};
  for (uint32_t l : {44u, 299u, 300u, 301u})
    d3d::clear_rwtexf(arr, zero, l, 0);
  checker->texaddr(TEXADDR_WRAP);
  draw(checker, arr, 300);
  EXPECT_TRUE(within_one(read_rgba8(*ctx, arr->tex.image, 300, false),
    [&](uint32_t x, uint32_t y) { return cpu_sample(TEXADDR_WRAP, {}, x, y); }))
    << "layer 300";
  for (uint32_t l : {44u, 299u, 301u})
    EXPECT_TRUE(within_one(read_rgba8(*ctx, arr->tex.image, l, false), [](uint32_t, uint32_t) { return Rgba{0, 0, 0, 0}; }))
      << "layer " << l << " untouched";
}
