// Textures made by name through the file factory on the software driver (one driver start for the
// program), read back and compared with the generator's Pillow-decoded pixels.
#include "../dezo/dezoTestSupport.h"

#include "api_state.h"
#include "device_context.h"
#include "state.h"
#include "texture.h"
#include "texture_create.h"

#include <arr_layers_fs.h>
#include <cmath>
#include <arr_layers_vs.h>
#include <drv3d/d3dBinding.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dShaders.h>

#include <3d/texMetaData.h>
#include <3d/dezoArrayTex.h>
#include <3d/texPackMgr2.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dTextures.h>
#include <gpuSupport/gpuTestEnv.h>
#include <gpuSupport/shaderQuadPass.h>
#include <gpuSupport/startedDriver.h>
#include <ioSys/dataBlock.h>
#include <startup/vestaSettings.h>

namespace
{
// The slices are in gamma space: sampling decodes their colour channels to linear values.
int srgb_to_linear(int c)
{
  // Standard sRGB decoding, with a straight segment near black and a power curve above it. For
  // example 10 is 0.039 and takes the straight segment, giving 1, while 128 is 0.502 and takes the
  // curve, giving 55.
  const double v = c / 255.0;
  return (int)std::lround(255.0 * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4)));
}

// A quad over a 192 x 64 target whose thirds sample layers 0, 1 and 2 of the array in t0 at level 0.
struct LayerSampler : vesta_gpu_test::ShaderQuadPass
{
  bool make()
  {
    return ShaderQuadPass::make(arr_layers_vs, sizeof(arr_layers_vs), arr_layers_fs, sizeof(arr_layers_fs), "u:0:t0:texa2d");
  }
};

// Level 0 of one layer of an ARGB array texture, copied out of its image.
std::vector<char> array_layer(BaseTexture *t, uint32_t w, uint32_t h, uint32_t layer)
{
  using namespace drv3d_vulkan;
  // An unchecked cast: the texture has to come from the Vulkan driver, not be one of the fakes.
  BaseTex *bt = static_cast<BaseTex *>(t);
  DeviceContext &ctx = *api_state.device.getContext();
  // The layout is asked for one level only, so lay.size is the byte count of a single layer.
  const LevelLayout lay = texture_level_layout(bt->getFormat().index, w, h, 1, 0);
  Buffer *host =
    api_state.device.createBuffer((uint32_t)lay.size, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
  std::vector<char> r;
  // Failure is reported as an empty vector, so callers check the size before they compare bytes.
  if (!host || !bt->tex.image)
    return r;
  VkBufferImageCopy region = {};
  // The copy target includes the buffer's own place in its memory and its current discard offset.
  // The mapped read below uses the same discard offset, otherwise it would look at other bytes.
  region.bufferOffset = host->bufOffset + host->getCurrentDiscardOffset();
  // Mip level 0, starting at the requested layer, one layer.
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, layer, 1};
  region.imageExtent = {w, h, 1};
  ctx.copyImageToBuffer(bt->tex.image, host, 1, &region, nullptr);
  // The copy runs on the GPU, so the bytes are not there until this wait returns.
  ctx.wait();
  // Has to come after the wait and before the read: in memory that is not host-coherent, Vulkan
  // does not guarantee that the CPU sees device writes until the range is invalidated.
  host->markNonCoherentRange(0, (uint32_t)lay.size, false);
  const char *p = (const char *)host->getMappedOffset(host->getCurrentDiscardOffset());
  // Copied out before the buffer, and its mapping with it, is destroyed.
  r.assign(p, p + lay.size);
  ctx.destroyBuffer(host);
  return r;
}

struct Driver : vesta_gpu_test::StartedDriver
{
  Driver() : StartedDriver("lib3d factory test") {}
};
// Shared by all tests of the suite: made in SetUpTestSuite, deleted and cleared in
// TearDownTestSuite. Its oracle therefore carries over from test to test and is cleared in SetUp.
Driver *driver = nullptr;

struct FactoryGpu : DezoTest
{
  static void SetUpTestSuite()
  {
    if (!driver)
      driver = new Driver;
  }
  static void TearDownTestSuite()
  {
    delete driver;
    driver = nullptr;
  }
  void SetUp() override
  {
    // GoogleTest still calls TearDown after a skip in SetUp, which is why TearDown repeats this
    // check: the base set-up has not run in that case.
    if (!driver->ok)
      GTEST_SKIP() << driver->why;
    DezoTest::SetUp();
    dezo::reset_driver_calls(); // the real driver
    hooks.restore();            // validation failures go to the oracle
    // Drops earlier messages so that expectClean in TearDown judges this test alone.
    driver->oracle.clear();
    register_common_game_tex_factories();
  }
  void TearDown() override
  {
    if (!driver->ok)
      return;
    // The hooks removed in SetUp go back in before the base class tears down.
    hooks.install();
    DezoTest::TearDown();
    // Checked last so that validation messages raised during the base tear-down count too.
    driver->oracle.expectClean();
  }

  // Level 0 of a 64 x 64 ARGB texture against the generator's reference bytes.
  static testing::AssertionResult matches(BaseTexture *t, const std::string &ref)
  {
    if (!t)
      return testing::AssertionFailure() << "no texture";
    std::vector<char> want = file_bytes(dezo_files() + "/" + ref);
    // Guards the row comparison below, which reads 64 rows of 256 bytes from the reference.
    if (want.size() != 64 * 64 * 4)
      return testing::AssertionFailure() << "reference of " << want.size() << " bytes";
    void *p = nullptr;
    int stride = 0;
    if (!t->lockimg(&p, stride, 0, TEXLOCK_READ) || !p)
      return testing::AssertionFailure() << "read lock refused";
    testing::AssertionResult r = testing::AssertionSuccess();
    // Rows are compared one by one because the locked stride may be larger than the 256 bytes of
    // pixels. The loop ends at the first row that differs, and the result is kept in r so that the
    // texture is unlocked on failure as well.
    for (int y = 0; y < 64 && r; y++)
      if (memcmp((const char *)p + y * stride, want.data() + y * 256, 256) != 0)
        r = testing::AssertionFailure() << "row " << y << " differs";
    t->unlockimg();
    return r;
  }
};

TEST_F(FactoryGpu, DezoAndAtlasFilesShowTheirPixels)
{
  copy_dezo("argb_draw.dezo", path("draw.dezo"));
  const std::string desc = "atlas description";
  // The atlas file is an 8-byte head with signature and description length, then the description,
  // then a whole DEZo file. With the 17 characters used here the DEZo data starts at offset 25.
  std::vector<char> atlas(8);
  const uint32_t sig = 0x2E415400u, len = uint32_t(desc.size());
  memcpy(atlas.data(), &sig, 4);
  memcpy(atlas.data() + 4, &len, 4);
  atlas.insert(atlas.end(), desc.begin(), desc.end());
  std::vector<char> dz = file_bytes(dezo_files() + "/argb_draw.dezo");
  atlas.insert(atlas.end(), dz.begin(), dz.end());
  write_bytes(path("draw.ta.bin"), atlas);

  // The second name has no extension, so the factory has to find the file by itself.
  for (const char *name : {"draw.dezo", "draw", "draw.ta.bin"})
  {
    SCOPED_TRACE(name);
    BaseTexture *t = create_texture(path(name).c_str(), 0, 0, false, nullptr);
    EXPECT_TRUE(matches(t, "argb_draw.ref"));
    if (t)
      t->destroy();
  }
}

TEST_F(FactoryGpu, ALargeRegisteredFileArrivesThroughTheQueue)
{
  copy_dezo("argb_draw.dezo", path("big.dezo"), 200 << 10);
  const int id = add_managed_texture(path("big.dezo").c_str());
  BaseTexture *t = acquire_managed_tex(id);
  ASSERT_NE(t, nullptr);
  // The texture object exists as soon as it is acquired, but its file is still queued. Pixels can
  // be compared only after the queue has been processed.
  EXPECT_EQ(dezo::dezo_load_queue_pending(), 1);
  EXPECT_EQ(dezo::process_dezo_load_queue(), 1);
  EXPECT_TRUE(matches(t, "argb_draw.ref"));
  release_managed_res(id);
}

TEST_F(FactoryGpu, PackTexturesLoadThroughTheRegistry)
{
  const std::string dir = path("vez2");
  // Generates the packs and their reference pixels. A non-zero exit ends the test here, before it
  // looks for files that do not exist.
  ASSERT_EQ(system((DEZO_TEST_PYTHON " " VEZ2_TEST_GENERATOR " '" + dir + "' >/dev/null").c_str()), 0);
  int code = -1;
  ASSERT_TRUE(dezo::load_tex_pack2((dir + "/main.vez2").c_str(), &code));
  ASSERT_EQ(code, dezo::PACK_LOADED);
  struct Case
  {
    const char *name, *ref;
    int w, h;
  } cases[] = {
    {"plain*", "main.plain", 16, 8}, {"rev_zlib*", "main.rev_zlib", 16, 8}, {"lzma*", "main.lzma", 8, 8}, {"zstd*", "main.zstd", 32, 4}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<char> want = file_bytes(dir + "/" + c.ref + ".ref");
    // At least, not exactly: a reference may hold smaller levels after level 0, and only level 0
    // is compared here.
    ASSERT_GE(want.size(), size_t(c.w * c.h * 4));
    const int id = get_managed_res_id(c.name);
    BaseTexture *t = acquire_managed_tex(id);
    ASSERT_NE(t, nullptr);
    // Acquiring does not bring the pixels, so this step has to come before the lock.
    ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0)); // the data is streamed in
    EXPECT_TRUE(check_managed_texture_loaded(id));
    void *p = nullptr;
    int stride = 0;
    ASSERT_TRUE(t->lockimg(&p, stride, 0, TEXLOCK_READ) && p);
    for (int y = 0; y < c.h; y++)
      EXPECT_EQ(memcmp((const char *)p + y * stride, want.data() + y * c.w * 4, c.w * 4), 0) << "row " << y;
    t->unlockimg();
    release_managed_res(id);
  }
  EXPECT_TRUE(dezo::release_tex_pack2((dir + "/main.vez2").c_str(), &code));
  // Each texture acquired in the loop has been released by now, and the pack reports itself empty.
  EXPECT_EQ(code, dezo::PACK_EMPTY);
}

// Streamed at each quality: level 0 of the texture is the source level the quality skips to; released
// between qualities, so each is made anew.
TEST_F(FactoryGpu, PackTexturesStreamAtEachQuality)
{
  const std::string dir = path("vez2q");
  ASSERT_EQ(system((DEZO_TEST_PYTHON " " VEZ2_TEST_GENERATOR " '" + dir + "' >/dev/null").c_str()), 0);
  int code = -1;
  ASSERT_TRUE(dezo::load_tex_pack2((dir + "/main.vez2").c_str(), &code));
  const std::vector<char> want = file_bytes(dir + "/main.plain.ref"); // 16x8, 8x4, 4x2
  const int saved = vgs_tex_quality;
  struct Case
  {
    int quality, skip;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}}; // plain* skips 1 level at low; at medium its 2 would leave 4 x 2, below the
                                          // driver's smallest size, which stops at 8 x 4
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.quality);
    // Set before the texture is acquired, since the levels to skip are chosen for the texture made
    // then.
    vgs_tex_quality = c.quality;
    const int id = get_managed_res_id("plain*");
    BaseTexture *t = acquire_managed_tex(id);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
    const int w = 16 >> c.skip, h = 8 >> c.skip;
    size_t at = 0;
    // Adds up the bytes of the skipped levels. With a skip of 1 that is 16 * 8 * 4 = 512, where
    // the 8x4 level starts in the reference.
    for (int l = 0; l < c.skip; l++)
      at += size_t(16 >> l) * size_t(8 >> l) * 4;
    TextureInfo ti;
    ASSERT_TRUE(t->getinfo(ti, 0));
    EXPECT_EQ(ti.w, w);
    EXPECT_EQ(ti.h, h);
    void *p = nullptr;
    int stride = 0;
    ASSERT_TRUE(t->lockimg(&p, stride, 0, TEXLOCK_READ) && p);
    for (int y = 0; y < h; y++)
      EXPECT_EQ(memcmp((const char *)p + y * stride, want.data() + at + y * w * 4, w * 4), 0) << "row " << y;
    t->unlockimg();
    release_managed_res(id);
    // No reference may remain, or the next quality could be handed the texture made for this one.
    EXPECT_EQ(get_managed_res_refcount(id, 2), 0);
  }
  vgs_tex_quality = saved;
  EXPECT_TRUE(dezo::release_tex_pack2((dir + "/main.vez2").c_str(), &code));
}

// A split texture: the base's levels first, then the part from the other pack; read back whole.
TEST_F(FactoryGpu, ASplitTextureGetsItsPartFromTheOtherPack)
{
  const std::string dir = path("vez2s");
  ASSERT_EQ(system((DEZO_TEST_PYTHON " " VEZ2_TEST_GENERATOR " '" + dir + "' >/dev/null").c_str()), 0);
  int code = -1;
  ASSERT_TRUE(dezo::load_tex_pack2((dir + "/split2_base.vez2").c_str(), &code));
  const int id = get_managed_texture_id(get_managed_res_id("t*"), 1);
  // With only the base pack loaded the texture lacks its larger levels. Loading the second pack
  // clears this state without the texture being acquired.
  EXPECT_TRUE(is_managed_texture_incomplete(id));
  ASSERT_TRUE(dezo::load_tex_pack2((dir + "/split2_hq.vez2").c_str(), &code));
  EXPECT_FALSE(is_managed_texture_incomplete(id));
  BaseTexture *t = acquire_managed_tex(id);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(dezo::tex_pack2_perform_delayed_data_loading(0));
  EXPECT_TRUE(check_managed_texture_loaded(id, true));
  const std::vector<char> hq = file_bytes(dir + "/split2_hq.t_hq.ref"), base = file_bytes(dir + "/split2_base.t.ref");
  struct Level
  {
    int level, w;
    const std::vector<char> *src;
    // Byte offset of the level in its own reference file, each of which starts with its largest
    // level: level 1 follows 32 * 32 * 4 = 4096 bytes in the hq file, level 3 follows 8 * 8 * 4 =
    // 256 bytes in the base file.
    size_t at;
  } levels[] = {{0, 32, &hq, 0}, {1, 16, &hq, 32 * 32 * 4}, {2, 8, &base, 0}, {3, 4, &base, 8 * 8 * 4}};
  for (const Level &l : levels)
  {
    SCOPED_TRACE(l.level);
    void *p = nullptr;
    int stride = 0;
    ASSERT_TRUE(t->lockimg(&p, stride, l.level, TEXLOCK_READ) && p);
    for (int y = 0; y < l.w; y++)
      EXPECT_EQ(memcmp((const char *)p + y * stride, l.src->data() + l.at + y * l.w * 4, l.w * 4), 0) << "row " << y;
    t->unlockimg();
  }
  release_managed_res(id);
  EXPECT_TRUE(dezo::release_tex_pack2((dir + "/split2_hq.vez2").c_str(), &code));
  EXPECT_TRUE(dezo::release_tex_pack2((dir + "/split2_base.vez2").c_str(), &code));
}
// An array texture of three 64 x 64 pack slices (stored, zstd, zlib), filled through the queue; every
// layer reads back as its slice's source pixels.
TEST_F(FactoryGpu, AnArrayTextureShowsEachSliceInItsLayer)
{
  const std::string dir = path("vez2a");
  ASSERT_EQ(system((DEZO_TEST_PYTHON " " VEZ2_TEST_GENERATOR " '" + dir + "' >/dev/null").c_str()), 0);
  int code = -1;
  ASSERT_TRUE(dezo::load_tex_pack2((dir + "/arr_slices.vez2").c_str(), &code));
  // The order matters: slice i must end up in layer i, and the checks below pick their reference
  // file by that index.
  const char *slices[] = {"sa", "sb", "sc"};
  const int id = add_managed_array_texture("arr", GenSlice<const char *const>(slices, 3));
  ASSERT_GE(id, 0);
  BaseTexture *t = acquire_managed_tex(id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->restype(), (int)RES3D_ARRTEX);
  EXPECT_FALSE(check_managed_texture_loaded(id));
  dezo::tex_pack2_perform_delayed_data_loading(0);
  EXPECT_TRUE(check_managed_texture_loaded(id, true));
  for (int layer = 0; layer < 3; layer++)
  {
    SCOPED_TRACE(layer);
    const std::vector<char> want = file_bytes(dir + "/arr_slices." + slices[layer] + ".ref");
    ASSERT_GE(want.size(), size_t(64 * 64 * 4));
    const std::vector<char> got = array_layer(t, 64, 64, (uint32_t)layer);
    ASSERT_EQ(got.size(), size_t(64 * 64 * 4));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
  }
  // Sampled by a shader, each third of the target shows its layer (linear values, within one step of rounding).
  LayerSampler sampler;
  ASSERT_TRUE(sampler.make());
  // Three thirds of 64 pixels, one for each layer, at the same scale as the slices.
  BaseTexture *target = d3d::create_tex(nullptr, 192, 64, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, "layers");
  ASSERT_NE(target, nullptr);
  sampler.draw(t, static_cast<drv3d_vulkan::BaseTex *>(target));
  const std::vector<char> shown = array_layer(target, 192, 64, 0);
  ASSERT_EQ(shown.size(), size_t(192 * 64 * 4));
  for (int layer = 0; layer < 3; layer++)
  {
    SCOPED_TRACE(layer);
    const std::vector<char> want = file_bytes(dir + "/arr_slices." + slices[layer] + ".ref");
    int off = 0, worst = 0;
    for (int y = 0; y < 64; y++)
      for (int x = 0; x < 64 * 4; x++)
      {
        // Goes through uint8_t because char may be signed: a byte of 200 would otherwise read as
        // -56.
        const int src = (uint8_t)want[(size_t)y * 256 + x];
        // Byte 3 of each pixel is alpha, which sRGB sampling leaves as it is. The three colour
        // bytes are decoded first.
        const int exp = (x & 3) == 3 ? src : srgb_to_linear(src);
        // A target row is 192 * 4 = 768 bytes and each third takes 256 of them, so layer 2 starts
        // at byte 512 of the row.
        const int d = std::abs((int)(uint8_t)shown[(size_t)y * 192 * 4 + layer * 256 + x] - exp);
        worst = std::max(worst, d);
        // Counts the bytes that are off by more than one, while worst keeps the largest difference
        // for the failure message.
        off += d > 1;
      }
    EXPECT_EQ(off, 0) << "worst difference " << worst;
  }
  static_cast<drv3d_vulkan::BaseTex *>(target)->setUsed();
  target->destroy();
  release_managed_res(id);
  // The array entry is dropped after its last reference and before the pack that supplies its
  // slices.
  unregister_managed_res(id);
  EXPECT_TRUE(dezo::release_tex_pack2((dir + "/arr_slices.vez2").c_str(), &code));
}
} // namespace
