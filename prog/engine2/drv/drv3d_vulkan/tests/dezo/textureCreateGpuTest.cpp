// Texture creation, streamed allocation, locks and copies on the software driver: the parameter
// completion, the allocation rules worked by hand, lock protocols and their refusals, copies between
// textures, the system-memory copy and the mip scratch memory.
#include "dezoWorld.h"

#include <drv3d/timestampDriver.h>

using namespace drv3d_vulkan;
using namespace dezo_test;
using dezo::Header;

namespace
{
// Returns an empty vector when the lock is refused, so comparing with a non-empty pattern also
// catches a failed lock. extra adds lock flags to the read flag.
std::vector<uint8_t> tc_lock_read(BaseTex *t, int level, unsigned extra = 0)
{
  void *p = nullptr;
  int stride = 0;
  std::vector<uint8_t> r;
  if (!t->lockimg(&p, stride, level, TEXLOCK_READ | extra) || !p)
    return r;
  const LevelLayout lay = texture_level_layout(t->getFormat().index, t->width, t->height, 1, (uint32_t)level);
  r.assign((const uint8_t *)p, (const uint8_t *)p + lay.size);
  t->unlockimg();
  return r;
}

// Copies all of bytes in one run, so bytes must not be larger than the level and its rows must be
// packed. The result is that of the unlock, so a failure there is reported as well.
bool tc_lock_write(BaseTex *t, int level, const std::vector<uint8_t> &bytes, unsigned extra = 0)
{
  void *p = nullptr;
  int stride = 0;
  if (!t->lockimg(&p, stride, level, TEXLOCK_WRITE | extra) || !p)
    return false;
  memcpy(p, bytes.data(), bytes.size());
  return t->unlockimg();
}

// The values step by 7 modulo 256: seed 3 gives 3, 10, 17. As 7 is odd, 256 bytes pass before the
// sequence repeats, so a smaller shift of the data shows up. Different seeds differ at each
// position.
std::vector<uint8_t> tc_pattern(size_t n, uint8_t seed)
{
  std::vector<uint8_t> r(n);
  for (size_t i = 0; i < n; ++i)
    r[i] = uint8_t(i * 7 + seed);
  return r;
}

// Builds a linear-space header without skip levels. Block formats pass a shift and 0 bits per
// pixel (DXT1: 3 and 0), plain ones a shift of 0 and their bits (21: 0 and 32).
Header tc_header(uint32_t fmt, uint16_t w, uint16_t h, uint8_t levels, uint8_t shift, uint16_t bpp)
{
  Header hdr;
  memset(&hdr, 0, sizeof(hdr));
  hdr.label = dezo::LABEL;
  hdr.d3dFormat = fmt;
  hdr.flags = Header::FLG_LINEAR_SPACE;
  hdr.w = w;
  hdr.h = h;
  hdr.levels = levels;
  hdr.blockShift = shift;
  hdr.bitsPerPixel = bpp;
  // Comes last because the size is computed from the fields filled in above.
  hdr.memSz = (uint32_t)dezo::stored_chain_size(hdr);
  return hdr;
}
} // namespace

TEST_F(DezoGpu, FixupCompletesFlagsAndLevelCounts)
{
  // A level count of 0 asks for a chain, whose length follows the smaller side: 256 x 64 gives 7
  // levels (64 down to 1), not 9. Render targets stop at 4 texels, so 8 x 8 gives 2 levels and 256
  // x 256 gives 7. Any other count is kept.
  const struct
  {
    const char *what;
    int w, h;
    uint32_t flg;
    int levels;
    int wantLevels;
    uint32_t wantFlg;
  } rows[] = {
    {"1x1", 1, 1, TEXFMT_A8R8G8B8, 0, 1, TEXFMT_A8R8G8B8},
    {"256x64 full chain", 256, 64, TEXFMT_A8R8G8B8, 0, 7, TEXFMT_A8R8G8B8},
    {"render target 8x8 stops at 4", 8, 8, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 0, 2, TEXCF_RTARGET | TEXFMT_A8R8G8B8},
    {"render target 256x256", 256, 256, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 0, 7, TEXCF_RTARGET | TEXFMT_A8R8G8B8},
    {"given levels stay", 256, 256, TEXFMT_A8R8G8B8, 3, 3, TEXFMT_A8R8G8B8},
    {"R5G6B5 becomes A8R8G8B8", 16, 16, TEXFMT_R5G6B5, 1, 1, TEXFMT_A8R8G8B8},
    {"R5G6B5 render target stays", 16, 16, TEXCF_RTARGET | TEXFMT_R5G6B5, 1, 1, TEXCF_RTARGET | TEXFMT_R5G6B5},
    {"sRGB write adds sRGB read", 16, 16, TEXCF_SRGBWRITE | TEXFMT_DXT5, 1, 1, TEXCF_SRGBWRITE | TEXCF_SRGBREAD | TEXFMT_DXT5},
    {"sRGB write on A8R8G8B8 alone", 16, 16, TEXCF_SRGBWRITE | TEXFMT_A8R8G8B8, 1, 1, TEXCF_SRGBWRITE | TEXFMT_A8R8G8B8},
  };
  for (const auto &r : rows)
  {
    // The call changes both values in place, so each row works on copies.
    uint32_t flg = r.flg;
    int levels = r.levels;
    fixup_tex_params(r.w, r.h, flg, levels);
    EXPECT_EQ(levels, r.wantLevels) << r.what;
    EXPECT_EQ(flg, r.wantFlg) << r.what;
  }
  BaseTex *t = static_cast<BaseTex *>(keep(d3d::create_tex(nullptr, 16, 16, TEXFMT_R5G6B5, 1, "565")));
  ASSERT_NE(t, nullptr);
  // The texture's own flags carry the replaced format, not the one that was asked for.
  EXPECT_EQ(t->cflg & TEXFMT_MASK, TEXFMT_A8R8G8B8);
  EXPECT_EQ(t->tex.image->getFormat().index, 0);
}

TEST_F(DezoGpu, FormatCodesConvertBothWays)
{
  EXPECT_EQ(texfmt_to_d3dformat(TEXFMT_A8R8G8B8), 21u);
  EXPECT_EQ(texfmt_to_d3dformat(TEXFMT_DXT1), 0x31545844u);
  EXPECT_EQ(texfmt_to_d3dformat(TEXFMT_DXT5), 0x35545844u);
  EXPECT_EQ(texfmt_to_d3dformat(TEXFMT_L8), 50u);
  EXPECT_EQ(dezo_d3dformat_to_texfmt(0x35545844), 0x0D000000u);
  // A value that already is a texture format comes back unchanged.
  EXPECT_EQ(dezo_d3dformat_to_texfmt(0x1A000000), 0x1A000000u);
  // The two conversions are not exact inverses: 22 also leads to A8R8G8B8, whose own code is 21.
  EXPECT_EQ(dezo_d3dformat_to_texfmt(22), (uint32_t)TEXFMT_A8R8G8B8);
  EXPECT_EQ(dezo_d3dformat_to_texfmt(30), (uint32_t)TEXFMT_A4R4G4B4);
  checkValidation = false; // the refusals below report through the assertion hook
  // A refused conversion still returns something: 21, the code of A8R8G8B8, in this direction, and
  // 0 in the other.
  EXPECT_EQ(texfmt_to_d3dformat(TEXFMT_R32UI), 21u);
  EXPECT_EQ(dezo_d3dformat_to_texfmt(24), 0u);
}

TEST_F(DezoGpu, CreationOfEveryKindAndItsRefusals)
{
  // Lives to the end of the test, so each count covers all messages so far; every message is
  // expected exactly once.
  LogCapture log;
  EXPECT_EQ(d3d::create_tex(nullptr, 16, 16, TEXCF_RTARGET | TEXCF_DYNAMIC, 1, "dyn rt"), nullptr);
  EXPECT_EQ(log.count("create_tex: can not create dynamic render target"), 1);
  EXPECT_EQ(d3d::create_cubetex(16, TEXCF_RTARGET | TEXCF_DYNAMIC, 1, "dyn rt"), nullptr);
  EXPECT_EQ(log.count("create_cubtex: can not create dynamic render target"), 1);
  EXPECT_EQ(d3d::create_voltex(4, 4, 4, TEXCF_RTARGET | TEXCF_DYNAMIC, 1, "dyn rt"), nullptr);
  EXPECT_EQ(log.count("create_voltex: can not create dynamic render target"), 1);

  // An image wider than the driver allows: the size error, the clamped size, no data.
  const int maxW = api_state.driverDesc.at(9);
  ASSERT_GT(maxW, 0);
  // One element for the width and height, then one row of maxW + 1 pixels.
  std::vector<uint32_t> wide(1 + (size_t)maxW + 1, 0xFF00FF00u);
  TexImage32 *img = reinterpret_cast<TexImage32 *>(wide.data());
  // The image's width is a 16-bit field, hence the cap at 65535, which the expected width repeats.
  img->w = (uint16_t)std::min(maxW + 1, 65535);
  img->h = 1;
  BaseTex *t = static_cast<BaseTex *>(keep(d3d::create_tex(img, 5, 5, TEXFMT_A8R8G8B8, 1, "too wide")));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, std::min(maxW, 65535));
  EXPECT_EQ(t->height, 1);
  EXPECT_EQ(log.countPrefix("create_tex: image size differs from texture size"), 1);

  // An image gives the size and its pixels; the arguments' size is ignored.
  std::vector<uint32_t> px(1 + 4 * 2);
  TexImage32 *small = reinterpret_cast<TexImage32 *>(px.data());
  small->w = 4;
  small->h = 2;
  // Multiplying by 1 to 8 gives each pixel its own value without a carry between bytes; the last
  // is 0x08101820. Swapped channels or pixels therefore can't pass the comparison.
  for (int i = 0; i < 8; ++i)
    small->pixels()[i] = 0x01020304u * (uint32_t)(i + 1);
  BaseTex *s = static_cast<BaseTex *>(keep(d3d::create_tex(small, 100, 100, TEXFMT_A8R8G8B8, 0, "pixels")));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 4);
  // Asking for 0 levels together with an image gives the one level the image fills, not a chain.
  EXPECT_EQ(s->mipLevels, 1);
  const std::vector<uint8_t> got = tc_lock_read(s, 0);
  ASSERT_EQ(got.size(), 32u);
  EXPECT_EQ(memcmp(got.data(), small->pixels(), 32), 0);

  BaseTex *cube = static_cast<BaseTex *>(keep(d3d::create_cubetex(5, TEXFMT_A8R8G8B8, 0, "cube")));
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->width, 8) << "rounded up to a power of two";
  // The levels follow the rounded size: 8, 4, 2 and 1.
  EXPECT_EQ(cube->mipLevels, 4);
  BaseTex *vol = static_cast<BaseTex *>(keep(d3d::create_voltex(8, 8, 4, TEXCF_RTARGET | TEXFMT_A8B8G8R8, 1, "vol rt")));
  ASSERT_NE(vol, nullptr);
  // Rendering to a volume needs either device support or the emulation target; one of the two must
  // be there.
  EXPECT_TRUE(vol->tex.renderTarget3DEmul != nullptr || api_state.device.canRenderTo3D());
  BaseTex *arr = static_cast<BaseTex *>(keep(d3d::create_array_tex(8, 8, 3, TEXFMT_A8R8G8B8, 2, "arr")));
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(arr->tex.image->getArrayLayers(), 3u);
  BaseTex *carr = static_cast<BaseTex *>(keep(d3d::create_cube_array_tex(8, 2, TEXFMT_A8R8G8B8, 1, "carr")));
  ASSERT_NE(carr, nullptr);
  // Two cubes of six faces each.
  EXPECT_EQ(carr->tex.image->getArrayLayers(), 12u);
  EXPECT_EQ(d3d::alias_tex(t, nullptr, 4, 4, 0, 1, "alias"), nullptr);
}

TEST_F(DezoGpu, StreamedAllocationFollowsTheRulesWorkedByHand)
{
  // 256 x 256 DXT1, 9 levels: lqSkip 2, mqSkip 1, uqSkip 3.
  Header hdr = tc_header(0x31545844, 256, 256, 9, 3, 0);
  hdr.lqSkip = 2;
  hdr.mqSkip = 1;
  hdr.uqSkip = 3;
  const std::vector<int> bias = {0, 1, 2}, noBias;
  // Quality q picks the skip: 0 none, 1 mqSkip, 2 lqSkip, 3 uqSkip. Skipping s levels leaves a
  // width of 256 >> s and 9 - s levels, so lqSkip 2 gives 64 and 7. The hq columns are the full
  // version, the lq columns the low one, which the size limit, the split rule and the bias can
  // make smaller still. In the last row, lqSkip 2 plus bias 2 skips 4 levels: width 16, 5 levels.
  const struct
  {
    const char *what;
    int q;
    uint32_t lqMax;
    bool splitBq;
    const std::vector<int> *biasTab;
    uint8_t uq;
    uint16_t hqW, hqL, lqW, lqL;
    uint8_t lqSkip;
  } rows[] = {
    {"high quality", 0, 0x7FFFFFFF, false, nullptr, 3, 256, 9, 256, 9, 0},
    {"medium skips mqSkip", 1, 0x7FFFFFFF, false, nullptr, 3, 128, 8, 128, 8, 1},
    {"low skips lqSkip", 2, 0x7FFFFFFF, false, nullptr, 3, 64, 7, 64, 7, 2},
    {"ultralow skips uqSkip", 3, 0x7FFFFFFF, false, nullptr, 3, 32, 6, 32, 6, 3},
    // From level 2 the chain takes 2744 bytes, from level 3 696: a 2048-byte limit starts at 3.
    {"low-quality size limit", 2, 2048, false, nullptr, 3, 64, 7, 32, 6, 3},
    // Below quality 2 the limit is at least 8 MiB.
    {"medium ignores a small limit", 1, 2048, false, nullptr, 3, 128, 8, 128, 8, 1},
    {"not below the split level", 0, 0x7FFFFFFF, true, nullptr, 3, 256, 9, 64, 7, 2},
    // The nibble of uqSkip names bias group 1: entry 2 for quality 2.
    {"bias group", 2, 0x7FFFFFFF, false, &bias, 1, 64, 7, 16, 5, 4},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.what);
    // These settings are global, so each row sets all three of them, and the lines after the loop
    // put them back to no limit, no split rule and no bias for the allocations that follow.
    tql::lq_tex_max_size = r.lqMax;
    tql::lq_not_more_than_split_bq = r.splitBq;
    tql::mip_bias_gr = r.biasTab ? *r.biasTab : noBias;
    Header h = hdr;
    // Works on a copy of the header, because one row needs a different uqSkip.
    h.uqSkip = r.uq;
    BaseTex *t = static_cast<BaseTex *>(keep(d3d::alloc_dezo_tex(h, 0, r.q, 0, "streamed", nullptr, -1)));
    ASSERT_NE(t, nullptr);
    // Entry 1 describes the high-quality version and entry 0 the low one. The texture's own width
    // and level count follow entry 1, even where the low version is smaller.
    EXPECT_EQ(t->tql.qlDesc[1].w, r.hqW);
    EXPECT_EQ(t->tql.qlDesc[1].l, r.hqL);
    EXPECT_EQ(t->tql.qlDesc[0].w, r.lqW);
    EXPECT_EQ(t->tql.qlDesc[0].l, r.lqL);
    EXPECT_EQ(t->tql.lqSkipLevels, r.lqSkip);
    EXPECT_EQ(t->width, r.hqW);
    EXPECT_EQ(t->mipLevels, r.hqL);
    EXPECT_TRUE(t->delayedCreate && t->createdBeforeLoad);
    EXPECT_EQ(t->cflg & TEXFMT_MASK, TEXFMT_DXT1);
  }
  tql::lq_tex_max_size = 0x7FFFFFFF;
  tql::lq_not_more_than_split_bq = false;
  tql::mip_bias_gr.clear();

  // The data sizes in KB, rounded up to whole 4 KB: 43688 bytes from level 0, 2744 from level 2.
  BaseTex *q2 = static_cast<BaseTex *>(keep(d3d::alloc_dezo_tex(hdr, 0, 2, 0, "sizes", nullptr, -1)));
  // 2744 bytes are a little under 2.7 KB, which rounds up to 4. At quality 2, without a limit or
  // bias, both versions have the same size.
  EXPECT_EQ(q2->tql.qlDataSzKB[0], 4u);
  EXPECT_EQ(q2->tql.qlDataSzKB[1], 4u);
  BaseTex *q0 = static_cast<BaseTex *>(keep(d3d::alloc_dezo_tex(hdr, 0, 0, 0, "sizes", nullptr, -1)));
  EXPECT_EQ(q0->tql.qlDataSzKB[1], 44u);

  // Levels below the driver's smallest size move up: 16 x 16 with mqSkip 4 (1 x 1) stops at 4 x 4.
  Header tiny = tc_header(0x31545844, 16, 16, 5, 3, 0);
  // Of the four levels to skip only two can be: 16 x 16 goes down to 4 x 4, which leaves 3 of the
  // 5 levels (4, 2 and 1).
  tiny.mqSkip = 4;
  BaseTex *fit = static_cast<BaseTex *>(keep(d3d::alloc_dezo_tex(tiny, 0, 1, 0, "fit", nullptr, -1)));
  EXPECT_EQ(fit->width, 4);
  EXPECT_EQ(fit->mipLevels, 3);

  // Stubs: -1 keeps none and no image; 0 borrows the default stub of the type.
  BaseTex *none = static_cast<BaseTex *>(keep(d3d::alloc_dezo_tex(hdr, 0, 0, 0, "no stub", nullptr, -1)));
  // With no stub and nothing loaded there is no image at all, so code that uses such a texture
  // must expect a null image.
  EXPECT_EQ(none->tql.stubIdx, -1);
  EXPECT_EQ(none->tex.image, nullptr);
  ASSERT_FALSE(TexQualityAndUsageControl::texStub.empty());
  BaseTex *stubbed = static_cast<BaseTex *>(keep(d3d::alloc_dezo_tex(hdr, 0, 0, 0, "stub", nullptr, 0)));
  EXPECT_EQ(stubbed->tql.stubIdx, 0);
  EXPECT_EQ(stubbed->tql.curQL, -1);
  // The image is the stub's own and is shared, not copied; a current level of -1 marks that no
  // data of the texture's own is loaded.
  EXPECT_EQ(stubbed->tex.image, static_cast<BaseTex *>(TexQualityAndUsageControl::texStub[0])->tex.image);

  // Paired base textures.
  BaseTex *paired = static_cast<BaseTex *>(keep(d3d::alloc_dezo_tex(hdr, 0, 0, 0, "paired", none, -1)));
  EXPECT_EQ(d3d::get_paired_basetex(paired), none);
  d3d::update_paired_basetex(paired, nullptr);
  // Taking the base away leaves the marker 0x33, not null, so a texture that once had a base still
  // differs from one that never did. The marker is not a texture and must not be dereferenced.
  EXPECT_EQ((uintptr_t)d3d::get_paired_basetex(paired), 0x33u);
  d3d::update_paired_basetex(none, paired);
  EXPECT_EQ(d3d::get_paired_basetex(none), nullptr) << "a texture without a base keeps none";
  EXPECT_EQ(d3d::get_paired_basetex(nullptr), nullptr);
}

TEST_F(DezoGpu, LocksWriteReadAndRefuse)
{
  // A write lock, then a read lock, give the same bytes; every level has its own place.
  BaseTex *t = static_cast<BaseTex *>(keep(d3d::create_tex(nullptr, 16, 8, TEXFMT_A8R8G8B8, 2, "locks")));
  ASSERT_NE(t, nullptr);
  // Taken before the first lock, as the counter runs on across tests. The two writes and two reads
  // below must add exactly 4.
  const uint32_t locksBefore = Stat3D::g_draw_stat.val[3];
  const std::vector<uint8_t> l0 = tc_pattern(16 * 8 * 4, 3), l1 = tc_pattern(8 * 4 * 4, 90);
  ASSERT_TRUE(tc_lock_write(t, 0, l0));
  ASSERT_TRUE(tc_lock_write(t, 1, l1, TEXLOCK_RELEASE_STAGING));
  EXPECT_EQ(t->tex.stagingBuffer, nullptr) << "released after the unlock";
  // Level 0 is read only after level 1 was written, so a write that landed in the wrong level
  // would show here.
  EXPECT_EQ(tc_lock_read(t, 0), l0);
  EXPECT_EQ(tc_lock_read(t, 1), l1);
  EXPECT_EQ(Stat3D::g_draw_stat.val[3], locksBefore + 4);
  {
    LogCapture log;
    void *p = nullptr;
    int stride = 0, slice = 0;
    // A null pointer is refused for a plain texture. On a render target the same call is valid and
    // starts a read-back.
    EXPECT_FALSE(t->lockimg(nullptr, stride, 0, TEXLOCK_READ));
    EXPECT_EQ(log.count("nullptr in lockimg"), 1);
    EXPECT_FALSE(t->lockbox(&p, stride, slice, 0, TEXLOCK_READ));
    EXPECT_EQ(log.count("Vulkan: called lockbox on a non volume texture"), 1);
    // This overload takes a face before the level; the arguments are face 0 and level 0.
    EXPECT_FALSE(t->lockimg(&p, stride, 0, 0, TEXLOCK_READ)) << "a face lock on a 2D texture";
  }

  // Volumes lock by box; unlockimg is not theirs.
  BaseTex *vol = static_cast<BaseTex *>(keep(d3d::create_voltex(4, 4, 2, TEXFMT_A8R8G8B8, 1, "box")));
  ASSERT_NE(vol, nullptr);
  EXPECT_FALSE(vol->unlockimg());
  {
    void *p = nullptr;
    int row = 0, slice = 0;
    const std::vector<uint8_t> box = tc_pattern(4 * 4 * 2 * 4, 11);
    ASSERT_TRUE(vol->lockbox(&p, row, slice, 0, TEXLOCK_WRITE));
    // A row is 4 texels of 4 bytes, and a slice is 4 such rows. As both are packed, the whole box
    // can be copied at once.
    EXPECT_EQ(row, 16);
    EXPECT_EQ(slice, 64);
    memcpy(p, box.data(), box.size());
    ASSERT_TRUE(vol->unlockbox());
    ASSERT_TRUE(vol->lockbox(&p, row, slice, 0, TEXLOCK_READ));
    EXPECT_EQ(memcmp(p, box.data(), box.size()), 0);
    vol->unlockbox();
  }

  // A write-only lock on a streamed texture that has no image yet creates it.
  Header hdr = tc_header(21, 8, 8, 1, 0, 32);
  // Stub index -1 leaves the texture without an image, which is the state this case needs.
  BaseTex *delayed = static_cast<BaseTex *>(keep(d3d::alloc_dezo_tex(hdr, 0, 0, 0, "delayed", nullptr, -1)));
  ASSERT_EQ(delayed->tex.image, nullptr);
  ASSERT_TRUE(tc_lock_write(delayed, 0, tc_pattern(8 * 8 * 4, 5)));
  EXPECT_NE(delayed->tex.image, nullptr);
  EXPECT_EQ(tc_lock_read(delayed, 0), tc_pattern(8 * 8 * 4, 5));

  // A cube that keeps a whole-texture staging buffer maps no face: the lock fails.
  BaseTex *rcube = static_cast<BaseTex *>(keep(d3d::create_cubetex(8, TEXCF_READABLE | TEXFMT_A8R8G8B8, 1, "readable cube")));
  ASSERT_NE(rcube, nullptr);
  void *p = nullptr;
  int stride = 0;
  // p is still null from its declaration, so the check after this shows that the refused lock
  // wrote no address.
  EXPECT_FALSE(rcube->lockimg(&p, stride, 2, 0, TEXLOCK_READ));
  EXPECT_EQ(p, nullptr);
  // A plain cube face: written, then read back.
  BaseTex *cube = static_cast<BaseTex *>(keep(d3d::create_cubetex(8, TEXFMT_A8R8G8B8, 1, "cube faces")));
  const std::vector<uint8_t> face = tc_pattern(8 * 8 * 4, 77);
  // Face 3, level 0. Using a face other than 0 means that the face index matters to the lock.
  ASSERT_TRUE(cube->lockimg(&p, stride, 3, 0, TEXLOCK_WRITE));
  memcpy(p, face.data(), face.size());
  ASSERT_TRUE(cube->unlockimg());
  ASSERT_TRUE(cube->lockimg(&p, stride, 3, 0, TEXLOCK_READ));
  EXPECT_EQ(memcmp(p, face.data(), face.size()), 0);
  cube->unlockimg();
}

TEST_F(DezoGpu, RenderTargetReadBackIsIssuedThenCollected)
{
  BaseTex *rt = static_cast<BaseTex *>(keep(d3d::create_tex(nullptr, 16, 16, TEXCF_RTARGET | TEXFMT_A8B8G8R8, 1, "rt")));
  ASSERT_NE(rt, nullptr);
  int stride = 0;
  // Reading back takes two locks. This one has no pointer and only issues the copy, leaving a
  // marker in lockFlags; a later lock with a pointer collects the bytes. The unlock between them
  // must not clear the marker, or the collecting lock could not tell that a copy was issued.
  ASSERT_TRUE(rt->lockimg(nullptr, stride, 0, TEXLOCK_READ));
  EXPECT_EQ(rt->lockFlags, 0x40000000u);
  EXPECT_TRUE(rt->unlockimg());
  EXPECT_EQ(rt->lockFlags, 0x40000000u) << "the marker stays for the collecting lock";
  void *p = nullptr;
  // The copy may already be finished at this point, so the non-blocking refusal is tested only
  // while it is pending. A refused lock leaves the marker in place, and the collection can be
  // tried again.
  if (rt->asyncState.state.load() == ASYNC_COMPLETION_PENDING)
  {
    EXPECT_FALSE(rt->lockimg(&p, stride, 0, TEXLOCK_READ | TEXLOCK_NOBLOCK)) << "the copy is still pending";
    EXPECT_EQ(rt->lockFlags, 0x40000000u);
  }
  // Without the no-block flag the lock has to deliver the data, whatever state the copy was in.
  ASSERT_TRUE(rt->lockimg(&p, stride, 0, TEXLOCK_READ));
  ASSERT_NE(p, nullptr);
  // 16 texels of 4 bytes, so the rows are packed and one comparison covers the level.
  EXPECT_EQ(stride, 64);
  // Render targets are cleared to zero when they are made.
  const std::vector<uint8_t> zero(16 * 16 * 4, 0);
  EXPECT_EQ(memcmp(p, zero.data(), zero.size()), 0);
  rt->unlockimg();
  {
    LogCapture log;
    BaseTex *depth = static_cast<BaseTex *>(keep(d3d::create_tex(nullptr, 16, 16, TEXCF_RTARGET | TEXFMT_DEPTH16, 1, "depth")));
    ASSERT_NE(depth, nullptr);
    EXPECT_FALSE(depth->lockimg(&p, stride, 0, TEXLOCK_READ));
    EXPECT_EQ(log.count("can't lock depth format"), 1);
  }
}

TEST_F(DezoGpu, CopiesBetweenTexturesCheckShapesBoundsAndStubs)
{
  BaseTex *a = static_cast<BaseTex *>(keep(d3d::create_tex(nullptr, 8, 8, TEXFMT_A8R8G8B8, 2, "a")));
  BaseTex *b = static_cast<BaseTex *>(keep(d3d::create_tex(nullptr, 8, 8, TEXFMT_A8R8G8B8, 2, "b")));
  BaseTex *other = static_cast<BaseTex *>(keep(d3d::create_tex(nullptr, 16, 8, TEXFMT_A8R8G8B8, 2, "other")));
  ASSERT_TRUE(a && b && other);
  const std::vector<uint8_t> l0 = tc_pattern(8 * 8 * 4, 1), l1 = tc_pattern(4 * 4 * 4, 2);
  ASSERT_TRUE(tc_lock_write(a, 0, l0));
  ASSERT_TRUE(tc_lock_write(a, 1, l1));
  // Copies the whole texture, so both levels are compared afterwards.
  ASSERT_TRUE(b->update(a));
  EXPECT_EQ(tc_lock_read(b, 0), l0);
  EXPECT_EQ(tc_lock_read(b, 1), l1);
  {
    LogCapture log;
    // other is 16 x 8 and a is 8 x 8. The message names the source texture.
    EXPECT_FALSE(other->update(a)) << "shapes differ";
    EXPECT_EQ(log.countPrefix("update(): <a>"), 1);
  }

  // A 2 x 2 region of a's level 0 at (3, 1) into other's level 0 at (10, 5).
  ASSERT_TRUE(other->updateSubRegion(a, 0, 3, 1, 0, 2, 2, 1, 0, 10, 5, 0));
  const std::vector<uint8_t> got = tc_lock_read(other, 0);
  // The offsets use each texture's own width. For the first row that is byte (5 * 16 + 10) * 4 =
  // 360 in other and (1 * 8 + 3) * 4 = 44 in a, and 8 bytes are the two texels copied.
  for (int y = 0; y < 2; ++y)
    EXPECT_EQ(memcmp(&got[((5 + y) * 16 + 10) * 4], &l0[((1 + y) * 8 + 3) * 4], 8), 0) << "row " << y;
  LogCapture log;
  // 7 + 2 = 9 exceeds the source's width of 8; in the next call 15 + 2 = 17 exceeds the
  // destination's 16. The third names subresource 5 of a texture that has two.
  EXPECT_FALSE(other->updateSubRegion(a, 0, 7, 0, 0, 2, 2, 1, 0, 0, 0, 0)) << "past the source's edge";
  EXPECT_FALSE(other->updateSubRegion(a, 0, 0, 0, 0, 2, 2, 1, 0, 15, 0, 0)) << "past the destination's edge";
  EXPECT_FALSE(other->updateSubRegion(a, 5, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0)) << "no such subresource";

  // A texture that shows its stub is neither source nor destination.
  Header hdr = tc_header(21, 8, 8, 2, 0, 32);
  BaseTex *stubbed = static_cast<BaseTex *>(keep(d3d::alloc_dezo_tex(hdr, 0, 0, 0, "stubbed", nullptr, 0)));
  // The copies below are refused because of this state, so it is checked first. The two messages
  // differ in whether the stub is the source or the destination.
  ASSERT_TRUE(stubbed->isStub());
  EXPECT_FALSE(b->update(stubbed));
  EXPECT_EQ(log.countPrefix("updateSubRegion() called with src tex=<stubbed> in stub state"), 1);
  EXPECT_FALSE(stubbed->update(b));
  EXPECT_EQ(log.countPrefix("updateSubRegion() called for tex=<stubbed> in stub state"), 1);
}

// Block-compressed and plain formats of the same block size copy into each other, with the extent
// counted in source texels: a DXT1 level of 8 x 8 is 2 x 2 blocks of 8 bytes, one texel of R32G32UI each.
TEST_F(DezoGpu, CopiesBetweenBlockAndPlainFormatsCountTheExtentInSourceTexels)
{
  auto make = [&](uint32_t w, uint32_t h, uint32_t fmt, const char *name) {
    return static_cast<BaseTex *>(keep(d3d::create_tex(nullptr, (int)w, (int)h, (int)fmt, 1, name)));
  };
  BaseTex *dxt = make(8, 8, TEXFMT_DXT1, "dxt1");
  BaseTex *plain = make(2, 2, TEXFMT_R32G32UI, "blocks as texels");
  BaseTex *part = make(2, 2, TEXFMT_R32G32UI, "one block");
  BaseTex *back = make(8, 8, TEXFMT_DXT1, "texels as blocks");
  ASSERT_TRUE(dxt && plain && part && back);
  // Four blocks of 8 bytes make 32 bytes, which is also the size of 2 x 2 texels of R32G32UI, so
  // the same vector fits both kinds of texture.
  const std::vector<uint8_t> blocks = tc_pattern(4 * 8, 21), zero(4 * 8, 0);
  ASSERT_TRUE(tc_lock_write(dxt, 0, blocks));
  // Clears the destination first, so the comparison also shows that the other three texels were
  // left alone.
  ASSERT_TRUE(tc_lock_write(part, 0, zero));

  // The extent 8 x 8 is in DXT1 texels and covers 2 x 2 texels of the destination.
  ASSERT_TRUE(plain->updateSubRegion(dxt, 0, 0, 0, 0, 8, 8, 1, 0, 0, 0, 0));
  EXPECT_EQ(tc_lock_read(plain, 0), blocks) << "the blocks, read through the plain texture";
  // The lower right block (source texels 4..7) into texel (1, 0).
  ASSERT_TRUE(part->updateSubRegion(dxt, 0, 4, 4, 0, 4, 4, 1, 0, 1, 0, 0));
  std::vector<uint8_t> want = zero;
  // The lower right block is the fourth, at byte 24; texel (1, 0) starts at byte 8.
  memcpy(&want[8], &blocks[24], 8);
  EXPECT_EQ(tc_lock_read(part, 0), want);
  // And back: each plain texel fills one block.
  ASSERT_TRUE(back->updateSubRegion(plain, 0, 0, 0, 0, 2, 2, 1, 0, 0, 0, 0));
  EXPECT_EQ(tc_lock_read(back, 0), blocks);

  // Worked in texels of the side that fails. First row: 8 source texels are 2 plain ones, and 1 +
  // 2 exceeds 2. Second: 4 + 8 = 12 exceeds the source's 8. Third: 2 plain texels fill 8 block
  // texels, and 4 + 8 = 12 exceeds 8.
  const struct
  {
    const char *name;
    BaseTex *dst, *src;
    int sx, sw, sh, dx;
  } refused[] = {
    {"a block source one texel past a plain destination", plain, dxt, 0, 8, 8, 1},
    {"a block source past its own edge", plain, dxt, 4, 8, 8, 0},
    {"a plain source past a block destination", back, plain, 0, 2, 2, 4},
  };
  for (const auto &c : refused)
  {
    // A new capture for each row, so that each refusal must log its own message once.
    LogCapture log;
    EXPECT_FALSE(c.dst->updateSubRegion(c.src, 0, c.sx, 0, 0, c.sw, c.sh, 1, 0, c.dx, 0, 0)) << c.name;
    EXPECT_EQ(log.countPrefix("updateSubRegion(): region out of bounds"), 1) << c.name;
  }
}

TEST_F(DezoGpu, SystemCopyTakesLockedWritesWithinItsBounds)
{
  // The first element is the width and height, set two lines below; the other 16 are the pixels.
  std::vector<uint32_t> px(1 + 4 * 4, 0x11223344u);
  TexImage32 *img = reinterpret_cast<TexImage32 *>(px.data());
  img->w = img->h = 4;
  BaseTex *t = static_cast<BaseTex *>(keep(d3d::create_tex(img, 0, 0, TEXCF_SYSTEXCOPY | TEXFMT_A8R8G8B8, 1, "sys")));
  ASSERT_NE(t, nullptr);
  // A 32-byte header followed by 4 x 4 texels of 4 bytes.
  ASSERT_EQ(t->thumbCopySize, 32u + 64u);
  Header hdr;
  memcpy(&hdr, t->thumbCopy, sizeof(hdr));
  EXPECT_EQ(hdr.label, dezo::LABEL);
  EXPECT_EQ(hdr.d3dFormat, 21u);
  EXPECT_EQ(hdr.bitsPerPixel, 32);
  EXPECT_EQ(hdr.memSz, 64u);
  EXPECT_TRUE(hdr.flags & Header::FLG_LINEAR_SPACE);
  const std::vector<uint8_t> bytes = tc_pattern(64, 9);
  ASSERT_TRUE(tc_lock_write(t, 0, bytes));
  EXPECT_EQ(memcmp(t->thumbCopy + 32, bytes.data(), 64), 0) << "the unlock writes the copy back";

  // A copy whose header promises more than it holds is refused, not written past.
  hdr.w = 64;
  // A width of 64 makes the header promise rows of 256 bytes, while the texture's rows have 16.
  memcpy(t->thumbCopy, &hdr, sizeof(hdr));
  LogCapture log;
  // The lock and unlock still succeed; only the update of the copy is refused, so the copy keeps
  // the earlier pattern.
  ASSERT_TRUE(tc_lock_write(t, 0, tc_pattern(64, 50)));
  EXPECT_EQ(log.countPrefix("4x4: tex.pitch=16 copy.pitch=256"), 1);
  EXPECT_EQ(memcmp(t->thumbCopy + 32, bytes.data(), 64), 0);
}

TEST_F(DezoGpu, ThumbnailKeepsTheFirstLevelThatQualifies)
{
  const struct
  {
    const char *what;
    uint32_t rowBytes, rows;
    bool last;
    uint32_t level;
    bool kept;
  } rows[] = {
    {"1024 bytes are too few", 256, 4, false, 3, false},
    {"2048 bytes are kept at once", 256, 8, false, 2, true},
    {"4096 bytes are kept", 512, 8, false, 1, true},
    {"8192 bytes are too many", 1024, 8, false, 1, false},
    {"the last level up to 128 KiB", 1024, 128, true, 1, true},
    {"not above 128 KiB", 1024, 129, true, 1, false},
    {"a small level of the full size", 8, 2, false, 0, true},
  };
  std::vector<uint8_t> data(1024 * 129, 0x5A);
  for (const auto &r : rows)
  {
    // These textures are not handed to keep(), so each is released by hand at the end of its pass.
    BaseTex *t = allocate_texture(RES3D_TEX, 0);
    // A 2 x 2 texture: only the last row offers a level of that size.
    t->width = 2;
    t->height = 2;
    // The full size the level is said to belong to. Level 3 gives 512, which doesn't match the 2 x
    // 2 texture; only level 0 gives 2. That match is why the last row's 16 bytes are kept although
    // 1024 are too few elsewhere.
    const uint32_t full = r.level ? 64u << r.level : 2u;
    t->processThumbOnMipDone(data.data(), r.rowBytes, r.rows, r.last, full, full, r.level);
    // A negative thumbWidth means that no thumbnail was kept.
    EXPECT_EQ(t->thumbWidth >= 0, r.kept) << r.what;
    if (r.kept)
    {
      EXPECT_EQ(t->thumbCopySize, r.rowBytes * r.rows) << r.what;
    }
    t->setUsed();
    t->destroyObject();
  }
  // With a source pitch the rows are packed.
  BaseTex *t = allocate_texture(RES3D_TEX, 0);
  // 40 rows of 64 bytes in which each byte holds its row number.
  std::vector<uint8_t> pitched(64 * 40);
  for (size_t i = 0; i < pitched.size(); ++i)
    pitched[i] = uint8_t(i / 64);
  // The overload with a source pitch: 40 useful bytes per row, 64 from one row to the next, 40
  // rows.
  t->processThumbOnMipDone(pitched.data(), 40, 64, 40, true, 10, 40, 0);
  ASSERT_EQ(t->thumbCopySize, 1600u);
  // Packed, byte 40 is the first of row 1 and holds 1. Had the padding been copied too, it would
  // still belong to row 0 and hold 0.
  EXPECT_EQ(t->thumbCopy[40], 1);
  EXPECT_EQ(t->thumbPitch, 40);
  t->setUsed();
  t->destroyObject();
}

TEST_F(DezoGpu, MipScratchIsOneMappingOfTheTwoAreas)
{
  EXPECT_EQ(genmip_mapping_size(1024), 25165824u) << "8 MiB + 16 MiB";
  LogCapture log;
  d3d_genmip_reserve(1024);
  uint64_t size = 0;
  // Returns the address and writes the size of the mapping into its argument.
  void *mem = genmip_commit_phys_mem(size);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(size, 25165824u);
  memset(mem, 1, size); // every byte is usable
  EXPECT_NE(genmip_lock(), nullptr);
  d3d_genmip_reserve(0);
  EXPECT_EQ(genmip_lock(), nullptr);
  // 25165824 bytes are 24576 KB. The address is formatted the way a stream prints a pointer, to
  // match the log text.
  EXPECT_EQ(log.count("release(" + std::string(testing::internal::StreamableToString(mem)) + ", 24576K)"), 1);
  d3d_genmip_reserve(0); // nothing reserved: nothing to do
  // Both calls with 0 are logged, but only the first had memory to release.
  EXPECT_EQ(log.count("d3d_genmip_reserve(0)"), 2);
  EXPECT_EQ(log.countPrefix("release("), 1);
}
