// The driver texture object without a device: sampler words, information queries, view descriptions,
// quality sizes, use marks, swaps and release.
#include "frontStateEnv.h"
#include <drv3d/vestaFrameNo.h>
#include <drv3d/frameStateTM.h>
#include <math/color.h>

using namespace front_test;
using vesta_test::CheckCapture;

namespace
{
// The three address modes lie side by side from bit 34, three bits each: U in 34 to 36, V in 37 to
// 39 and W in 40 to 42.
uint64_t address_mode(const BaseTex *t, uint32_t i) { return (t->samplerState >> (34 + 3 * i)) & 7; }
// Reads n bits from a given position. The tests use the word as follows: LOD bias in bits 0 to 31,
// mip mode in 32, filter in 33, address modes from 34, anisotropy in 43 to 45 and border colour in
// 46 to 48. The mask is built by a shift, so n must stay below 64.
uint64_t bits(const BaseTex *t, uint32_t shift, uint32_t n) { return (t->samplerState >> shift) & ((1ull << n) - 1); }
} // namespace

using TextureObject = FrontFixture;

TEST_F(TextureObject, StartsWithRepeatOrClampedCubeFacesAndLinearFilters)
{
  BaseTex *flat = tex(RES3D_TEX, 0, 8, 8);
  BaseTex *cube = tex(RES3D_CUBETEX, 0, 8, 8);
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(address_mode(flat, i), (uint64_t)VK_SAMPLER_ADDRESS_MODE_REPEAT);
  EXPECT_EQ(address_mode(cube, 0), (uint64_t)VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
  EXPECT_EQ(address_mode(cube, 1), (uint64_t)VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
  // Only U and V of a cube are clamped, and W keeps the repeat mode that a flat texture has on all
  // three axes.
  EXPECT_EQ(address_mode(cube, 2), (uint64_t)VK_SAMPLER_ADDRESS_MODE_REPEAT);
  EXPECT_EQ(bits(flat, 32, 2), 3u) << "linear mip mode and filter";
  EXPECT_EQ(bits(flat, 0, 32), 0u);
  EXPECT_EQ(flat->maxMipLevel, 0) << "setParams with one level";
  // Allocated directly, without the step that sets size and levels, so it shows the initial
  // maximum level of 20. It is added to the fixture's list by hand because it did not come from
  // tex().
  BaseTex *bare = allocate_texture(RES3D_TEX, 0);
  textures.push_back(bare);
  EXPECT_EQ(bare->maxMipLevel, 20);
  EXPECT_EQ(api_state.texturePool.liveCount(), 3u);
}

TEST_F(TextureObject, AddressSettersWriteTheirModesAndRaiseEveryStagesRebind)
{
  BaseTex *flat = tex(RES3D_TEX, 0, 8, 8);
  BaseTex *vol = tex(RES3D_VOLTEX, 0, 8, 8, 4);
  // Cleared first, so that the 15 below, one bit for each of four stages, can only come from the
  // address setter.
  flat->stageRebindMask = 0;
  EXPECT_TRUE(flat->texaddr(TEXADDR_BORDER));
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(address_mode(flat, i), (uint64_t)VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
  EXPECT_EQ(flat->stageRebindMask, 15u);
  EXPECT_TRUE(flat->texaddru(TEXADDR_MIRROR));
  EXPECT_TRUE(flat->texaddrv(TEXADDR_CLAMP));
  EXPECT_EQ(address_mode(flat, 0), (uint64_t)VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
  EXPECT_EQ(address_mode(flat, 1), (uint64_t)VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);

  const uint64_t before = flat->samplerState;
  flat->stageRebindMask = 0;
  // The refusal must come before any write: neither the sampler word nor the rebind mask may
  // change, as a rebind would be wasted.
  EXPECT_FALSE(flat->texaddrw(TEXADDR_WRAP)) << "no W on 2D";
  EXPECT_EQ(flat->samplerState, before);
  EXPECT_EQ(flat->stageRebindMask, 0u);
  EXPECT_TRUE(vol->texaddrw(TEXADDR_MIRRORONCE));
  EXPECT_EQ(address_mode(vol, 2), (uint64_t)VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE);

  // A mode that does not fit is reported and leaves the neighbours alone.
  const uint64_t held = vol->samplerState;
  // 10 does not fit into a three-bit field. The mask in the check leaves out bits 34 to 36, since
  // the U field itself may hold anything after the bad write, while V, W and the rest must be
  // intact.
  vol->texaddru(10);
  EXPECT_TRUE(CheckCapture::hasAssert("v <= Maximum"));
  EXPECT_EQ(vol->samplerState & ~(7ull << 34), held & ~(7ull << 34));
}

TEST_F(TextureObject, AnisotropyFiltersAndLodBias)
{
  BaseTex *t = tex(RES3D_TEX, 0, 8, 8);
  const struct
  {
    int level;
    // The stored value is the base-two logarithm rounded down, so 16 gives 4 and 3 gives 1. Levels
    // outside 1 to 16 count as no anisotropy: 17 gives 0, not 4.
    uint64_t stored;
  } aniso[] = {{16, 4}, {8, 3}, {3, 1}, {2, 1}, {1, 0}, {17, 0}, {0, 0}, {-4, 0}};
  for (auto &a : aniso)
  {
    EXPECT_TRUE(t->setAnisotropy(a.level));
    EXPECT_EQ(bits(t, 43, 3), a.stored) << a.level;
  }
  const struct
  {
    int mode;
    uint64_t linear;
  } filters[] = {{0, 1}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 0}};
  // Modes 1 and 5 select the nearest filter and the others listed the linear one. The mip table
  // below differs: there mode 2 is nearest as well.
  for (auto &f : filters)
  {
    t->texfilter(f.mode);
    EXPECT_EQ(bits(t, 33, 1), f.linear) << "filter " << f.mode;
  }
  const struct
  {
    int mode;
    uint64_t linear;
  } mips[] = {{0, 1}, {1, 0}, {2, 0}, {3, 1}, {4, 1}};
  for (auto &m : mips)
  {
    t->texmipmap(m.mode);
    EXPECT_EQ(bits(t, 32, 1), m.linear) << "mip " << m.mode;
  }
  t->texlod(-1.5f);
  float bias;
  // The bias is kept as the raw bits of a float, not as a scaled integer, so it is copied back
  // bytewise before the comparison.
  const uint32_t raw = (uint32_t)bits(t, 0, 32);
  memcpy(&bias, &raw, 4);
  EXPECT_EQ(bias, -1.5f);
}

// Vulkan's fixed border colours allow no free value, so the colour is reduced to three cases. Zero
// alpha gives transparent black whatever the colour channels hold, any other alpha with zero
// colour gives opaque black, and the rest becomes opaque white. An integer format takes the
// integer variant of the same case.
TEST_F(TextureObject, BorderColoursFollowAlphaColourAndFormatClass)
{
  BaseTex *f = tex(RES3D_TEX, TEXFMT_A8R8G8B8, 8, 8);
  BaseTex *i = tex(RES3D_TEX, TEXFMT_R32UI, 8, 8);
  const struct
  {
    uint32_t colour;
    VkBorderColor asFloat, asInt;
  } rows[] = {
    {0x00FFFFFF, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, VK_BORDER_COLOR_INT_TRANSPARENT_BLACK},
    {0x00000000, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, VK_BORDER_COLOR_INT_TRANSPARENT_BLACK},
    {0xFF000000, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK, VK_BORDER_COLOR_INT_OPAQUE_BLACK},
    {0x01000000, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK, VK_BORDER_COLOR_INT_OPAQUE_BLACK},
    {0xFF102030, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE, VK_BORDER_COLOR_INT_OPAQUE_WHITE},
    {0x80000001, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE, VK_BORDER_COLOR_INT_OPAQUE_WHITE},
  };
  // The rows probe the edges: alpha 0x01 already counts as opaque and a blue of 1 already counts
  // as white, so both tests are for non-zero and not for a threshold.
  for (auto &r : rows)
  {
    f->texbordercolor(E3DCOLOR(r.colour));
    i->texbordercolor(E3DCOLOR(r.colour));
    EXPECT_EQ(bits(f, 46, 3), (uint64_t)r.asFloat) << std::hex << r.colour;
    EXPECT_EQ(bits(i, 46, 3), (uint64_t)r.asInt) << std::hex << r.colour;
  }
}

TEST_F(TextureObject, InfoBeyondTheChainReportsTheSmallestLevel)
{
  BaseTex *t = tex(RES3D_TEX, TEXFMT_A8R8G8B8, 256, 64, 1, 4);
  TextureInfo ti;
  for (int level : {0, 2, 3, 9})
  {
    ASSERT_TRUE(t->getinfo(ti, level));
    // The chain has 4 levels, so level 9 is answered like level 3, with 32x8.
    const int l = std::min(level, 3);
    EXPECT_EQ(ti.w, 256 >> l) << level;
    EXPECT_EQ(ti.h, 64 >> l) << level;
    EXPECT_EQ(ti.cflg, TEXFMT_A8R8G8B8);
  }
  BaseTex *vol = tex(RES3D_VOLTEX, 0, 16, 16, 8, 5);
  VolTextureInfo vi;
  // The depth 8 shifted by 4 would be 0 and is reported as 1. At level 1 it is 4, because a
  // volume's depth shrinks along with its sides.
  vol->getinfo(vi, 4);
  EXPECT_EQ(vi.w, 1u);
  EXPECT_EQ(vi.d, 1u);
  vol->getinfo(vi, 1);
  EXPECT_EQ(vi.d, 4u);
  BaseTex *arr = tex(RES3D_ARRTEX, 0, 16, 16, 3);
  arr->cubeArray = true;
  arr->getinfo(vi, 0);
  // For a cube array the depth is given in faces: 3 cubes of 6 faces make 18.
  EXPECT_EQ(vi.d, 18u);
  BaseTex *cube = tex(RES3D_CUBETEX, 0, 32, 32, 1, 2);
  CubeTextureInfo ci;
  // With 2 levels the last one is 1, so the request for level 7 gives 32 >> 1 = 16.
  cube->getinfo(ci, 7);
  EXPECT_EQ(ci.size, 16);
}

// Each level is at least one block in size. DXT1 at 8x8 takes 4 blocks, then 1 each for 4x4, 2x2
// and 1x1, so 7 blocks of 8 bytes make 56. Faces and array layers multiply the sum, while a
// volume's depth halves with the level: 64 + 8 + 1 texels.
TEST_F(TextureObject, SizesCountEveryLevelFaceAndLayerInBlocks)
{
  const struct
  {
    int type;
    uint32_t fmt;
    int w, h, d, levels;
    bool cubeArray;
    int bytes;
  } rows[] = {
    {RES3D_TEX, TEXFMT_A8R8G8B8, 4, 4, 1, 3, false, 4 * (16 + 4 + 1)},
    {RES3D_TEX, TEXFMT_DXT1, 8, 8, 1, 4, false, 8 * (4 + 1 + 1 + 1)},
    {RES3D_CUBETEX, TEXFMT_L8, 4, 4, 1, 1, false, 16 * 6},
    {RES3D_VOLTEX, TEXFMT_R32F, 4, 4, 4, 3, false, 4 * (64 + 8 + 1)},
    {RES3D_ARRTEX, TEXFMT_A8, 2, 2, 3, 1, true, 4 * 3 * 6},
  };
  for (auto &r : rows)
  {
    BaseTex *t = tex(r.type, r.fmt, r.w, r.h, r.d, r.levels, false);
    t->cubeArray = r.cubeArray;
    EXPECT_EQ(t->ressize(), r.bytes) << r.type << " " << (r.fmt >> 24);
    // Without streaming the size is rounded up to whole 4 KB steps, so even the 56 bytes of the
    // DXT1 row count as 4 KB.
    EXPECT_EQ(t->getQualityLevelDataSzKB(-2), (r.bytes + 4095) / 4096 * 4) << "not streamed: the whole size";
  }
  BaseTex *streamed = tex(RES3D_TEX, 0, 64, 64, 1, 1, false);
  // A stub index of 0 makes the texture count as streamed, and the size queries then read the
  // stored table instead of computing from the dimensions.
  streamed->tql.stubIdx = 0;
  streamed->tql.qlDataSzKB[0] = 3;
  streamed->tql.qlDataSzKB[1] = 7;
  streamed->tql.qlDataSzKB[2] = 5;
  // -2 reads entry 2, which holds the amount loaded at present, and -1, the stub level, has no
  // data of its own. Levels 0 and 1 read the entries of the same number.
  EXPECT_EQ(streamed->getQualityLevelDataSzKB(-2), 5) << "the data held now";
  EXPECT_EQ(streamed->getQualityLevelDataSzKB(-1), 0);
  EXPECT_EQ(streamed->getQualityLevelDataSzKB(0), 3);
  EXPECT_EQ(streamed->getQualityLevelDataSzKB(1), 7);
  CheckCapture::clear();
  streamed->getQualityLevelDataSzKB(4);
  EXPECT_TRUE(CheckCapture::hasAssert("q >= -2 && q <= 1"));
}

TEST_F(TextureObject, SampledViewsFollowTheMipRangeTypeAndStencilSwitch)
{
  BaseTex *t = tex(RES3D_TEX, TEXFMT_A8R8G8B8 | TEXCF_SRGBREAD, 64, 64, 1, 7);
  ImageViewState v = t->getViewInfo();
  EXPECT_EQ(v.getMipBase(), 0u);
  EXPECT_EQ(v.getMipCount(), 7u);
  EXPECT_EQ(v.getArrayCount(), 1u);
  EXPECT_TRUE(v.getFormat().isSrgb) << "sRGB read with sRGB on";
  // The second argument is the last level and not a count, so levels 2 to 4 give a view of 3.
  t->texmiplevel(2, 4);
  v = t->getViewInfo();
  EXPECT_EQ(v.getMipBase(), 2u);
  EXPECT_EQ(v.getMipCount(), 3u);
  // A negative last level means the end of the chain, which is 6 for 7 levels.
  t->texmiplevel(5, -1);
  EXPECT_EQ(t->maxMipLevel, 6);
  // The last level lies before the first here. The view then runs from 3 to the real last level 6,
  // which is 4 levels, instead of having a count of zero or less.
  t->texmiplevel(3, 1);
  EXPECT_EQ(t->getViewInfo().getMipCount(), 4u) << "an empty range reaches to the last real level";

  BaseTex *cube = tex(RES3D_CUBETEX, 0, 8, 8);
  v = cube->getViewInfo();
  EXPECT_TRUE(v.isCubemap());
  EXPECT_FALSE(v.isArray());
  EXPECT_EQ(v.getArrayCount(), 6u);
  BaseTex *arr = tex(RES3D_ARRTEX, 0, 8, 8, 4);
  arr->cubeArray = true;
  v = arr->getViewInfo();
  EXPECT_TRUE(v.isCubemap() && v.isArray());
  // Sampled views of a cube array count faces, so 4 cubes give 24 layers. The render target views
  // in the next test count differently.
  EXPECT_EQ(v.getArrayCount(), 24u);

  BaseTex *depth = tex(RES3D_TEX, TEXFMT_DEPTH24, 8, 8);
  BaseTex *depthOnly = tex(RES3D_TEX, TEXFMT_DEPTH32, 8, 8);
  depth->setReadStencil(true);
  // The switch is refused at the setter for a format without stencil, so the flag itself stays
  // false.
  depthOnly->setReadStencil(true);
  EXPECT_TRUE(depth->getViewInfo().sampleStencil());
  EXPECT_FALSE(depthOnly->readStencil) << "no stencil to read";
}

// A layer number selects a single slice, except 1023, which stands for the whole texture and gives
// an array view. Callers therefore cannot address a slice with that number.
TEST_F(TextureObject, RenderTargetViewsReachEveryLayerAndTheWholeTexture)
{
  BaseTex *arr = tex(RES3D_ARRTEX, TEXCF_RTARGET, 4, 4, 512);
  const struct
  {
    uint32_t layer;
    uint32_t base, count;
  } layers[] = {{0, 0, 1}, {3, 3, 1}, {255, 255, 1}, {256, 256, 1}, {300, 300, 1}, {1022, 1022, 1}};
  // Layers 256 and 300 go past 8 bits, and a narrower field would turn 300 into 44. Layer 1022
  // lies outside the 512 layers of the texture but passes through unchecked, as the marker is
  // compared for 1023 exactly.
  for (auto &l : layers)
  {
    const ImageViewState v = arr->getViewInfoRenderTarget(0, l.layer);
    EXPECT_EQ(v.getArrayBase(), l.base) << l.layer;
    EXPECT_EQ(v.getArrayCount(), l.count) << l.layer;
    EXPECT_FALSE(v.isArray());
    EXPECT_TRUE(v.isRenderTarget());
  }
  ImageViewState whole = arr->getViewInfoRenderTarget(0, 1023);
  EXPECT_TRUE(whole.isArray());
  EXPECT_EQ(whole.getArrayCount(), 512u);

  BaseTex *cube = tex(RES3D_CUBETEX, TEXCF_RTARGET, 8, 8);
  whole = cube->getViewInfoRenderTarget(0, 1023);
  EXPECT_TRUE(whole.isArray());
  // The 6 faces are seen as plain array layers, as needed to render to all of them in one pass.
  EXPECT_EQ(whole.getArrayCount(), 6u);
  BaseTex *cubeArr = tex(RES3D_ARRTEX, TEXCF_RTARGET, 8, 8, 3);
  cubeArr->cubeArray = true;
  EXPECT_EQ(cubeArr->getViewInfoRenderTarget(0, 1023).getArrayCount(), 3u) << "the layer count, not times 6";
  BaseTex *vol = tex(RES3D_VOLTEX, TEXCF_RTARGET, 8, 8, 8, 3);
  // A volume is rendered by depth slices, and these shrink with the level: 8 >> 2 leaves 2 at
  // level 2.
  EXPECT_EQ(vol->getViewInfoRenderTarget(2, 1023).getArrayCount(), 2u);
  // Level 20 is cut to 15, the largest base the view's field can hold, and not to the last level
  // of this 3-level texture.
  EXPECT_EQ(vol->getViewInfoRenderTarget(20, 0).getMipBase(), 15u);
  BaseTex *srgb = tex(RES3D_TEX, TEXCF_RTARGET | TEXCF_SRGBREAD, 8, 8);
  EXPECT_FALSE(srgb->getViewInfoRenderTarget(0, 0).getFormat().isSrgb) << "sRGB write decides for targets";
}

TEST_F(TextureObject, StorageViewsCheckTheirLayerAndIntegerReinterpretation)
{
  BaseTex *flat = tex(RES3D_TEX, TEXFMT_A8R8G8B8, 8, 8);
  BaseTex *cube = tex(RES3D_CUBETEX, TEXFMT_A8R8G8B8, 8, 8);
  BaseTex *arr = tex(RES3D_ARRTEX, TEXFMT_A16B16G16R16F, 8, 8, 5);
  // A storage view reaches from the given face or layer to the end: 6 - 2 = 4 faces for the cube
  // here and 5 - 3 = 2 layers for the array below.
  ImageViewState v = cube->getViewInfoUAV(1, 2, false);
  EXPECT_TRUE(v.isCubemap());
  EXPECT_EQ(v.getArrayBase(), 2u);
  EXPECT_EQ(v.getArrayCount(), 4u);
  EXPECT_EQ(v.getMipBase(), 1u);
  v = arr->getViewInfoUAV(0, 3, false);
  EXPECT_TRUE(v.isArray());
  EXPECT_EQ(v.getArrayCount(), 2u);
  // The integer view replaces the format by a single 32-bit channel, which works only because a
  // texel of this texture also has 4 bytes. The 8-byte format in the last row below is reported
  // for that reason.
  v = flat->getViewInfoUAV(0, 0, true);
  EXPECT_EQ(v.getFormat().index, TEXFMT_R32UI >> 24);
  EXPECT_TRUE(CheckCapture::asserts.empty());

  const struct
  {
    BaseTex *t;
    uint32_t layer;
    bool asUint;
    const char *cond, *msg;
  } bad[] = {
    {flat, 1, false, "layer == 0", "UAV view for layer/face 1 requested, but texture was 2d and has no layers/faces"},
    {cube, 6, false, "layer < 6", "UAV view for layer/face 6 requested, but texture was cubemap and has only 6 faces"},
    {arr, 5, false, "layer < n", "UAV view for layer/face 5 requested, but texture has only 5 layers"},
    {arr, 0, true, "getFormat().getBytesPerPixelBlock() == 4", ""},
  };
  // Each row uses the first value that is out of range, and exactly one assert may follow. The
  // capture is emptied per row so that index 0 belongs to the current one.
  for (auto &b : bad)
  {
    CheckCapture::clear();
    b.t->getViewInfoUAV(0, b.layer, b.asUint);
    ASSERT_EQ(CheckCapture::asserts.size(), 1u) << b.cond;
    EXPECT_EQ(CheckCapture::asserts[0].msg, b.msg);
  }
}

TEST_F(TextureObject, UseMarksOncePerFrameAndNeverWhileLoading)
{
  BaseTex *t = tex(RES3D_TEX, 0, 8, 8);
  int requests = 0;
  // The hook below takes no captures, so the lambda reaches the local count through this static
  // pointer.
  static int *counter = nullptr;
  counter = &requests;
  tql::load_tex_on_usage = [](const int *, int) { ++*counter; };
  // Streamed, with the stub as its current level: the state in which a use has to ask for the
  // data. The request carries the texture id set below.
  t->tql.stubIdx = 0;
  t->tql.curQL = -1;
  t->setTexId(42);
  EXPECT_EQ(t->getTexId(), 42);

  vesta_frame_no = 100;
  t->markLFU();
  EXPECT_EQ(t->getLFU(), 100u);
  EXPECT_EQ(TexQualityAndUsageControl::reqLD, std::vector<int>{42});
  TexQualityAndUsageControl::reqLD.clear();
  t->markLFU();
  EXPECT_TRUE(TexQualityAndUsageControl::reqLD.empty()) << "a second mark in the frame does nothing";

  // While loading, this special value takes the place of the frame number. A mark must not
  // overwrite it, or the texture would look idle and be requested again.
  t->tql.lastFrameUsed = LFU_IS_LOADING;
  vesta_frame_no = 101;
  t->markLFU();
  EXPECT_EQ(t->getLFU(), LFU_IS_LOADING);
  EXPECT_TRUE(TexQualityAndUsageControl::reqLD.empty());

  // A zeroed record decodes as broken.
  t->tql.lastFrameUsed = 0;
  t->tql.texId = 0;
  t->markLFU();
  EXPECT_TRUE(CheckCapture::fatalContains("Broken texture (tid="));
  // The hook, the request list and the frame number are global, so they are put back for the tests
  // that follow.
  tql::load_tex_on_usage = nullptr;
  TexQualityAndUsageControl::reqLD.clear();
  vesta_frame_no = 0;
}

// Image, size, level count, current quality and data sizes move between the two objects. Depth and
// requested quality stay, because a request belongs to the object its users hold and not to the
// data that was swapped in.
TEST_F(TextureObject, SwapTakesTheOthersImagesAndShapeButKeepsDepthAndRequest)
{
  BaseTex *a = tex(RES3D_TEX, 0, 64, 64, 1, 7);
  BaseTex *b = tex(RES3D_TEX, 0, 16, 8, 1, 5);
  Image *ia = a->tex.image, *ib = b->tex.image;
  a->tql.curQL = 1;
  a->tql.reqQL = 0;
  b->tql.curQL = 0;
  b->tql.reqQL = 1;
  a->tql.qlDataSzKB[2] = 20;
  b->tql.qlDataSzKB[2] = 2;
  a->depth = 3;
  a->swapTexResObject(b);
  EXPECT_EQ(a->tex.image, ib);
  EXPECT_EQ(b->tex.image, ia);
  EXPECT_EQ(a->width, 16);
  EXPECT_EQ(a->height, 8);
  EXPECT_EQ(a->mipLevels, 5);
  EXPECT_EQ(a->depth, 3);
  EXPECT_EQ(a->tql.curQL, 0);
  EXPECT_EQ(a->tql.reqQL, 0);
  EXPECT_EQ(b->tql.curQL, 1);
  EXPECT_EQ(a->tql.qlDataSzKB[2], 2u);
  // The other object now carries an image that may already have been drawn with, so it counts as
  // used, although neither was marked before.
  EXPECT_TRUE(b->wasUsed);
  a->swapTexResObject(nullptr);
  EXPECT_TRUE(CheckCapture::hasAssert("other_base"));
}

TEST_F(TextureObject, DestroyLogsNeverUsedTexturesAndLeavesEveryBinding)
{
  BaseTex *t = tex(RES3D_TEX, TEXCF_RTARGET, 8, 4);
  BaseTex *used = tex(RES3D_TEX, 0, 8, 4);
  // The test destroys both textures itself, so they are taken from the fixture first; otherwise it
  // would release them a second time.
  forget(t);
  forget(used);
  State &s = api_state.state;
  // The texture is bound as a sampled and as a storage resource, and as a requested and an active
  // target. Each of these holds a plain pointer that would dangle after the destroy.
  s.stageResources[STAGE_PS].tRegisterTextures[3] = t;
  s.stageResources[STAGE_CS].uRegisterTextures[1] = t;
  s.requestedTargets.setColor(2, t, 0, 0);
  s.activeTargets.setColor(2, t, 0, 0);
  s.dirty = 0;
  t->tex.image = nullptr;
  used->tex.image = nullptr;
  used->setUsed();
  const uint32_t live = api_state.texturePool.liveCount();
  t->destroy();
  used->destroy();
  EXPECT_EQ(api_state.texturePool.liveCount(), live - 2);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "of size 8x4x1 total=0bytes, name=front test was destroyed but was never used"), 1);
  // The shorter text matches once as well, so the texture marked as used logged nothing.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "was destroyed but was never used"), 1);
  EXPECT_EQ(s.stageResources[STAGE_PS].tRegisterTextures[3], nullptr);
  // Clearing the slot also marks it dirty, so the next flush replaces the old binding instead of
  // keeping it.
  EXPECT_EQ(s.stageResources[STAGE_PS].tRegisterDirty, 1u << 3);
  EXPECT_EQ(s.stageResources[STAGE_CS].uRegisterTextures[1], nullptr);
  EXPECT_FALSE(s.requestedTargets.isColorUsed(2));
  EXPECT_FALSE(s.activeTargets.isColorUsed(2));
  EXPECT_TRUE(s.isDirty(DirtyState::FRAMEBUFFER));
}

TEST_F(TextureObject, ThumbnailsKeepSmallLevelsOnly)
{
  BaseTex *t = tex(RES3D_TEX, 0, 256, 256, 1, 9, false);
  std::vector<uint8_t> data(256 * 256 * 4, 7);
  // The size judged is pitch times rows: 1024 * 256 is 256 KB and too large, 64 * 16 is 1 KB and
  // too small, and 128 * 32 is 4 KB and fits.
  t->processThumbOnMipDone(data.data(), 1024, 256, false, 256, 256, 0);
  EXPECT_EQ(t->thumbWidth, -1) << "256 KB is no thumbnail";
  t->processThumbOnMipDone(data.data(), 64, 16, false, 256, 256, 4);
  EXPECT_EQ(t->thumbWidth, -1) << "1 KB is below the range";
  t->processThumbOnMipDone(data.data(), 128, 32, false, 256, 256, 3);
  EXPECT_EQ(t->thumbWidth, 32) << "4 KB level";
  EXPECT_EQ(t->thumbHeight, 32);
  EXPECT_EQ(t->thumbPitch, 128);
  EXPECT_EQ(t->thumbCopySize, 4096u);
  // A thumbnail already exists, so the later level is ignored and the first accepted one stays.
  t->processThumbOnMipDone(data.data(), 64, 32, false, 256, 256, 4);
  EXPECT_EQ(t->thumbWidth, 32) << "one thumbnail only";
  BaseTex *late = tex(RES3D_TEX, 0, 256, 256, 1, 9, false);
  // The true argument marks the last chance to get a thumbnail, and with it a 64 KB level is
  // taken. A new texture is needed, as the first one already has its thumbnail.
  late->processThumbOnMipDone(data.data(), 512, 128, true, 256, 256, 1);
  EXPECT_EQ(late->thumbWidth, 128) << "64 KB on the last chance";
  // A texture with a system copy gets no thumbnail, even from a level whose 4 KB were accepted
  // above.
  BaseTex *copy = tex(RES3D_TEX, TEXCF_SYSTEXCOPY, 32, 32, 1, 1, false);
  copy->processThumbOnMipDone(data.data(), 128, 32, false, 32, 32, 0);
  EXPECT_EQ(copy->thumbWidth, -1);
}

TEST(ImageViewStateBits, FieldsKeepTheirNeighboursAndDumpAsCounts)
{
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  // This is a plain TEST without the fixture, so the capture is installed by hand and has to be
  // restored at the end.
  hooks.install();
  vgs_assertion_handler = &CheckCapture::onAssert;
  ImageViewState v;
  // The values are large on purpose, so that a field that is too narrow or overlaps its neighbour
  // would come back changed after all four writes.
  v.setArrayBase(600000);
  v.setArrayCount(4000000);
  v.setMipCount(16);
  v.setMipBase(15);
  EXPECT_EQ(v.getArrayBase(), 600000u);
  EXPECT_EQ(v.getArrayCount(), 4000000u);
  EXPECT_EQ(v.getMipCount(), 16u);
  EXPECT_TRUE(CheckCapture::asserts.empty());
  const uint64_t held = v.wrapper;
  v.setMipBase(16);
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "v <= Maximum");
  EXPECT_EQ(CheckCapture::asserts[0].msg, "16 <= 15");
  // The mip base takes up bits 11 to 14. The mask leaves them out, so the check says that the
  // refused 16 did not spill into the fields next to it.
  EXPECT_EQ(v.wrapper & ~(0xFull << 11), held & ~(0xFull << 11));
  FormatStore f;
  f.setIndex(0);
  ImageViewState d;
  d.setFormat(f);
  d.setMipCount(3);
  d.setArrayCount(6);
  d.setCubemap(true);
  // The dump shows the counts 3 and 6 as they were set, whatever form the packed fields use, and
  // names the format by its text.
  EXPECT_STREQ(d.toString().c_str(), (std::string("ImageViewState{ sampleStencil = 0, isRenderTarget = 0, isCubemap = 1, isArray = 0, format = ") +
                                       f.getNameString() + ", mipMapBase = 0, mipMapCount = 3, arrayBase = 0, arrayCount = 6 }")
                                        .c_str());
  hooks.restore();
}

TEST(DriverMatrices, ViewAndProjectionTravelTogetherWithThePerspective)
{
  ViewProjMatrixContainer vp;
  const TMatrix4 view = {{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {3, 4, 5, 1}}};
  d3d::settm(TM_VIEW, &view);
  d3d::setpersp({1.25f, 2.5f, 0.5f, 200.f, 0.125f, 0});
  ASSERT_TRUE(d3d_get_view_proj(vp));
  EXPECT_EQ(vp.view, view);
  EXPECT_TRUE(vp.persp_ok);
  EXPECT_EQ(vp.persp.ox, 0.125f);

  // Both matrices are overwritten first, so the values read back later can only have come from the
  // container.
  d3d::settm(TM_VIEW, &TMatrix4::IDENT);
  d3d::settm(TM_PROJ, &TMatrix4::IDENT);
  d3d_set_view_proj(vp);
  TMatrix4 p;
  d3d::gettm(TM_PROJ, &p);
  EXPECT_EQ(p, vp.proj) << "rebuilt from the perspective";
  Driver3dPerspective back;
  EXPECT_TRUE(d3d::getpersp(back));
  // A container with persp_ok set restores the perspective itself. Setting the projection matrix
  // alone would lose ox, which is why the pair has to travel together.
  EXPECT_EQ(back.ox, 0.125f) << "the offsets survive only through the perspective";
  TMatrix4 glob;
  d3d::getglobtm(glob);
  // The combined matrix is view times projection, in that order, and must follow the restored
  // values rather than the identity matrices.
  EXPECT_EQ(glob, view * p);
}

TEST_F(TextureObject, DroppingTheDataOfAStreamedTextureFallsBackToItsStub)
{
  BaseTex *stub = tex(RES3D_TEX, 0, 4, 4);
  // Stub index 0 refers to this first entry, so it must be filled before the data is dropped and
  // the texture looks for an image to show.
  TexQualityAndUsageControl::texStub = {stub};
  BaseTex *t = tex(RES3D_TEX, 0, 64, 64, 1, 7);
  t->tql.stubIdx = 0;
  t->createdBeforeLoad = true;
  t->tql.qlDataSzKB[2] = 16;
  // The texture takes over this block: the discard below clears the pointer, and the test never
  // frees it.
  t->sysMemCopy = (uint8_t *)malloc(8);
  t->sysMemCopySize = 8;

  // While loading, nothing is dropped.
  t->tql.lastFrameUsed = LFU_IS_LOADING;
  Image *own = t->tex.image;
  // The loader may still be writing to the image, so the request leaves image and current level as
  // they are.
  t->setReqQualityLevel(-1);
  EXPECT_EQ(t->tex.image, own);
  EXPECT_EQ(t->getCurQualityLevel(), 1);

  t->tql.lastFrameUsed = 0;
  t->setReqQualityLevel(-1);
  EXPECT_EQ(t->getReqQualityLevel(), -1);
  EXPECT_EQ(t->getCurQualityLevel(), -1);
  EXPECT_EQ(t->tex.image, stub->tex.image) << "shows the stub";
  EXPECT_TRUE(t->isStub());
  // The texture was marked as created before its data arrived, so after the drop its own image
  // counts as still to be created.
  EXPECT_TRUE(t->delayedCreate);
  EXPECT_EQ(t->getQualityLevelDataSzKB(-2), 0);
  EXPECT_EQ(t->getViewInfo().getMipCount(), 1u) << "the stub's one level";

  // The level is forced back to 1 while the image is still the stub's, so the discard runs once
  // more. It must not destroy that image, which is shared by every texture that shows this stub.
  t->tql.curQL = 1;
  t->discardTexAndSysmemCopy();
  EXPECT_EQ(t->getCurQualityLevel(), -1);
  EXPECT_EQ(t->sysMemCopy, nullptr);
  EXPECT_EQ(stub->tex.image, t->tex.image) << "releasing a texture in stub state leaves the stub's image";

  // A texture that is not streamed keeps its data but loses its system copy.
  BaseTex *plain = tex(RES3D_TEX, 0, 8, 8);
  plain->sysMemCopy = (uint8_t *)malloc(8);
  Image *kept = plain->tex.image;
  // Without a stub there is nothing to fall back to, so the request for level -1 must not take the
  // image away. Only the system copy goes.
  plain->setReqQualityLevel(-1);
  plain->discardTexAndSysmemCopy();
  EXPECT_EQ(plain->tex.image, kept);
  EXPECT_EQ(plain->sysMemCopy, nullptr);
}
