// DEZo files of every format, layout and compression kind loaded into driver textures on the software
// driver and read back through read locks; the level mapping, partial reads, widening, refusals and a
// bounded mutation run over the generated files.
#include "dezoWorld.h"

#include <ioSys/fileIo.h>
#include <ioSys/memIo.h>
#include <kernel/vestaFatal.h>
#include <atomic>
#include <cstddef>
#include <random>
#include <vestaTest/checkCapture.h>
#include <vestaTest/largestMalloc.h>

using namespace drv3d_vulkan;
using namespace dezo_test;
using dezo::Header;

namespace
{
uint32_t dl_extent(uint32_t v, uint32_t l) { return std::max(v >> l, 1u); }

// One level (a volume level: all its slices) through a read lock, rows of the lock's pitch.
std::vector<uint8_t> read_level(BaseTex *t, int face, int level)
{
  std::vector<uint8_t> r;
  void *p = nullptr;
  int stride = 0, slice = 0;
  const LevelLayout lay = texture_level_layout(t->getFormat().index, t->width, t->height, t->depth, (uint32_t)level);
  bool ok;
  if (t->resType == RES3D_VOLTEX)
    ok = t->lockbox(&p, stride, slice, level, TEXLOCK_READ);
  else if (t->resType == RES3D_CUBETEX)
    ok = t->lockimg(&p, stride, face, level, TEXLOCK_READ);
  else
    ok = t->lockimg(&p, stride, level, TEXLOCK_READ);
  if (!ok || !p)
    return r;
  r.assign((const uint8_t *)p, (const uint8_t *)p + lay.size);
  EXPECT_EQ((uint32_t)stride, lay.rowPitch);
  if (t->resType == RES3D_VOLTEX)
    t->unlockbox();
  else
    t->unlockimg();
  return r;
}

// Every face (or the one 2D layer) and level, in the reference's order.
std::vector<uint8_t> read_all(BaseTex *t)
{
  std::vector<uint8_t> r;
  const int faces = t->resType == RES3D_CUBETEX ? 6 : 1;
  for (int f = 0; f < faces; ++f)
    for (int l = 0; l < t->mipLevels; ++l)
    {
      const std::vector<uint8_t> lv = read_level(t, f, l);
      r.insert(r.end(), lv.begin(), lv.end());
    }
  return r;
}

testing::AssertionResult same_bytes(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want)
{
  if (got.size() != want.size())
    return testing::AssertionFailure() << got.size() << " bytes, not " << want.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return testing::AssertionFailure() << "byte " << i << " is " << (int)got[i] << ", not " << (int)want[i];
  return testing::AssertionSuccess();
}

BaseTex *load_file(const std::string &path, int flags = 0, int q = 0)
{
  FullFileLoadCB crd(path.c_str());
  if (!crd.fileHandle)
    return nullptr;
  return static_cast<BaseTex *>(d3d::create_dezo_tex(crd, flags, q, 0, path.c_str()));
}

// A stored DEZo in memory: the header, then the levels as given.
std::vector<uint8_t> dezo_blob(Header hdr, const std::vector<uint8_t> &data)
{
  hdr.label = dezo::LABEL;
  hdr.memSz = (uint32_t)data.size();
  std::vector<uint8_t> r((const uint8_t *)&hdr, (const uint8_t *)&hdr + sizeof(hdr));
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

Header dl_header(uint32_t fmt, uint32_t flags, uint16_t w, uint16_t h, uint8_t levels, uint16_t bpp, uint8_t shift = 0)
{
  Header hdr;
  memset(&hdr, 0, sizeof(hdr));
  hdr.label = dezo::LABEL;
  hdr.d3dFormat = fmt;
  hdr.flags = flags | Header::FLG_LINEAR_SPACE;
  hdr.w = w;
  hdr.h = h;
  hdr.levels = levels;
  hdr.bitsPerPixel = bpp;
  hdr.blockShift = shift;
  return hdr;
}

// Level l of a chain filled with the byte 'A' + l.
std::vector<uint8_t> marked_chain(const Header &hdr, int faces = 1)
{
  std::vector<uint8_t> r;
  for (int f = 0; f < faces; ++f)
    for (int l = 0; l < hdr.levels; ++l)
      r.insert(r.end(), (size_t)hdr.getSurfaceSz(l) * hdr.levelSlices(l), uint8_t('A' + l + f * 16));
  return r;
}

// Bytes of one image level and layer, copied out directly (for images of another shape than their texture).
std::vector<uint8_t> image_level(Image *img, uint32_t fmt, uint32_t w, uint32_t h, uint32_t level, uint32_t layer)
{
  DeviceContext &ctx = *api_state.device.getContext();
  const LevelLayout lay = texture_level_layout(fmt, w, h, 1, level);
  Buffer *host =
    api_state.device.createBuffer((uint32_t)lay.size, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
  std::vector<uint8_t> r;
  if (!host)
    return r;
  VkBufferImageCopy region = {};
  region.bufferOffset = host->bufOffset + host->getCurrentDiscardOffset();
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, layer, 1};
  region.imageExtent = {dl_extent(w, level), dl_extent(h, level), 1};
  ctx.copyImageToBuffer(img, host, 1, &region, nullptr);
  ctx.wait();
  host->markNonCoherentRange(0, (uint32_t)lay.size, false);
  const uint8_t *p = host->getMappedOffset(host->getCurrentDiscardOffset());
  r.assign(p, p + lay.size);
  ctx.destroyBuffer(host);
  return r;
}
} // namespace

TEST_F(DezoGpu, GeneratedFilesOfEveryFormatLayoutAndPackingReadBackExactly)
{
  const struct
  {
    const char *name;
    int type;
    uint32_t w, h, d, levels;
  } rows[] = {
    {"argb_fwd_stored", RES3D_TEX, 32, 16, 1, 6},
    {"argb_rev_stored", RES3D_TEX, 32, 16, 1, 6},
    {"argb_fwd_zlib", RES3D_TEX, 32, 16, 1, 6},
    {"argb_rev_zlib", RES3D_TEX, 32, 16, 1, 6},
    {"argb_fwd_lzma", RES3D_TEX, 32, 16, 1, 6},
    {"argb_rev_lzma", RES3D_TEX, 32, 16, 1, 6},
    {"argb_fwd_zstd", RES3D_TEX, 32, 16, 1, 6},
    {"argb_rev_zstd", RES3D_TEX, 32, 16, 1, 6},
    {"argb_fwd_kind5", RES3D_TEX, 32, 16, 1, 6},
    {"argb_rev_kind6", RES3D_TEX, 32, 16, 1, 6},
    {"argb_fwd_kind7", RES3D_TEX, 32, 16, 1, 6},
    {"abgr_zlib", RES3D_TEX, 16, 8, 1, 3},
    {"l8_zlib", RES3D_TEX, 16, 8, 1, 3},
    {"r565_zlib", RES3D_TEX, 16, 8, 1, 3},
    {"a1r5g5b5_zlib", RES3D_TEX, 16, 8, 1, 3},
    {"a4r4g4b4_zlib", RES3D_TEX, 16, 8, 1, 3},
    {"x4r4g4b4_zlib", RES3D_TEX, 16, 8, 1, 3},
    {"bc1_64", RES3D_TEX, 64, 64, 1, 7},
    {"bc3_64", RES3D_TEX, 64, 64, 1, 7},
    {"bc1_32x16_1", RES3D_TEX, 32, 16, 1, 1},
    {"bc3_32x16_1", RES3D_TEX, 32, 16, 1, 1},
    {"bc1_npot", RES3D_TEX, 22, 18, 1, 1},
    {"cube_fwd_zlib", RES3D_CUBETEX, 8, 8, 1, 4},
    {"cube_rev_stored", RES3D_CUBETEX, 8, 8, 1, 4},
    {"vol_fwd_lzma", RES3D_VOLTEX, 8, 8, 4, 3},
    {"vol_rev_zstd", RES3D_VOLTEX, 8, 8, 4, 3},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.name);
    BaseTex *t = load_file(world()->path(std::string(r.name) + ".dezo"));
    keep(t);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->resType, r.type);
    EXPECT_EQ(t->width, r.w);
    EXPECT_EQ(t->height, r.h);
    EXPECT_EQ(t->mipLevels, r.levels);
    EXPECT_FALSE(t->delayedCreate);
    ASSERT_NE(t->tex.image, nullptr);
    if (r.type == RES3D_VOLTEX)
    {
      std::vector<uint8_t> all;
      for (int l = 0; l < t->mipLevels; ++l)
      {
        const std::vector<uint8_t> lv = read_level(t, 0, l);
        all.insert(all.end(), lv.begin(), lv.end());
      }
      EXPECT_TRUE(same_bytes(all, world()->bytes(std::string(r.name) + ".ref")));
    }
    else
      EXPECT_TRUE(same_bytes(read_all(t), world()->bytes(std::string(r.name) + ".ref")));
  }
  // The file's address modes reach the sampler (0x33: clamp in U and V).
  BaseTex *t = static_cast<BaseTex *>(owned[2]);
  EXPECT_EQ((t->samplerState >> sampler_bits::ADDRESS) & 7, (uint64_t)(TEXADDR_CLAMP - 1));
  EXPECT_EQ((t->samplerState >> (sampler_bits::ADDRESS + 3)) & 7, (uint64_t)(TEXADDR_CLAMP - 1));
}

TEST_F(DezoGpu, BrokenAndRefusedFilesGiveNullWithAnErrorAndLeakNothing)
{
  checkValidation = false; // the refusals report through the assertion hook too
  const char *names[] = {"oodle", "bad_short", "bad_label", "bad_levels17", "bad_w0", "bad_w65535", "bad_packed_past_end",
    "bad_trunc_zlib", "bad_trunc_zstd", "bad_trunc_lzma", "bad_corrupt_zstd", "bad_corrupt_lzma", "bad_stored_short",
    "bad_memsz_small",
    // A paired-base difference given no base.
    "paired_dxt1"};
  auto *prevFatal = vgs_fatal_handler;
  static int fatals = 0;
  vgs_fatal_handler = [](const char *, const char *, const char *, int) {
    ++fatals;
    return false;
  };
  const uint32_t poolBefore = (uint32_t)api_state.texturePool.liveCount();
  for (const char *n : names)
  {
    SCOPED_TRACE(n);
    LogCapture log;
    BaseTexture *t = nullptr;
    bool threw = false;
    try
    {
      t = load_file(world()->path(std::string(n) + ".dezo"));
    }
    catch (const IGenLoad::LoadException &)
    {
      threw = true;
    }
    keep(t);
    EXPECT_EQ(t, nullptr);
    const bool reported = threw || !log.texts(LOGLEVEL_ERR).empty() || !log.texts(LOGLEVEL_DEBUG).empty() || fatals;
    EXPECT_TRUE(reported) << "a refusal is reported";
  }
  vgs_fatal_handler = prevFatal;
  EXPECT_EQ(api_state.texturePool.liveCount(), poolBefore) << "every failed creation gives its pool object back";
}

// Packed data the decoder rejects is a refused texture with the decoder's message and the file
// name in the log; the program goes on (no fatal error) and nothing leaks.
TEST_F(DezoGpu, CorruptZstdAndLzmaDataIsRefusedNotFatal)
{
  checkValidation = false;
  struct Case
  {
    const char *name, *message;
  } cases[] = {{"bad_corrupt_zstd", "zstd error "}, {"bad_corrupt_lzma", "7zip error "}};
  auto *prevFatal = vgs_fatal_handler;
  static int fatals = 0;
  fatals = 0;
  vgs_fatal_handler = [](const char *, const char *, const char *, int) {
    ++fatals;
    return false;
  };
  const uint32_t poolBefore = (uint32_t)api_state.texturePool.liveCount();
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = world()->path(std::string(c.name) + ".dezo");
    LogCapture log;
    BaseTexture *t = nullptr;
    bool threw = false;
    try
    {
      t = load_file(path);
    }
    catch (const IGenLoad::LoadException &)
    {
      threw = true;
    }
    keep(t);
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(threw);
    bool named = false;
    for (const std::string &e : log.texts(LOGLEVEL_ERR))
      named |= e.rfind(c.message, 0) == 0 && e.find("source: '" + path + "'") != std::string::npos;
    EXPECT_TRUE(named) << "the decoder's message names the file";
  }
  vgs_fatal_handler = prevFatal;
  EXPECT_EQ(fatals, 0);
  EXPECT_EQ(api_state.texturePool.liveCount(), poolBefore) << "every failed creation gives its pool object back";
}

TEST_F(DezoGpu, HeaderLevelsMapOntoTextureLevels)
{
  // 1024 x 1024 DXT1, 11 levels, each level filled with its own byte.
  Header hdr = dl_header(0x31545844, 0, 1024, 1024, 11, 0, 3);
  const std::vector<uint8_t> blob = dezo_blob(hdr, marked_chain(hdr));
  hdr.memSz = (uint32_t)(blob.size() - sizeof(Header));

  // Into 256 x 256 with 9 levels: header levels 2 to 10 land in texture levels 0 to 8.
  BaseTex *small = static_cast<BaseTex *>(keep(d3d::create_tex(nullptr, 256, 256, TEXFMT_DXT1, 9, "map small")));
  ASSERT_NE(small, nullptr);
  {
    InPlaceMemLoadCB crd(blob.data() + sizeof(Header), (int)blob.size() - (int)sizeof(Header));
    ASSERT_TRUE(d3d::load_dezo_tex_contents(small, hdr, crd, 1));
  }
  for (int l = 0; l < 9; ++l)
  {
    const std::vector<uint8_t> lv = read_level(small, 0, l);
    ASSERT_FALSE(lv.empty()) << "level " << l;
    EXPECT_EQ(lv.front(), uint8_t('A' + l + 2)) << "texture level " << l;
    EXPECT_EQ(lv.back(), uint8_t('A' + l + 2)) << "texture level " << l;
  }

  // Into 2048 x 2048 with 12 levels: the 11 header levels land in texture levels 1 to 11, uploaded as an
  // image of their own (1024 x 1024, 11 levels) and kept for the missing top level.
  BaseTex *large = static_cast<BaseTex *>(keep(d3d::create_tex(nullptr, 2048, 2048, TEXFMT_DXT1, 12, "map large")));
  ASSERT_NE(large, nullptr);
  {
    InPlaceMemLoadCB crd(blob.data() + sizeof(Header), (int)blob.size() - (int)sizeof(Header));
    ASSERT_TRUE(d3d::load_dezo_tex_contents(large, hdr, crd, 1));
  }
  ASSERT_NE(large->tex.image, nullptr);
  EXPECT_EQ(large->tex.image->getBaseExtent().width, 1024u);
  EXPECT_EQ(large->tex.realMipLevels, 11u);
  EXPECT_EQ(large->lqSRDLevels, 11u);
  for (uint32_t l : {0u, 5u, 10u})
    EXPECT_EQ(image_level(large->tex.image, TEXFMT_DXT1 >> 24, 1024, 1024, l, 0).front(), uint8_t('A' + l)) << "image level " << l;

  // Start level 20 on a 5-level header into a one-level texture reads header level 4.
  const Header five = dl_header(21, 0, 64, 64, 5, 32);
  const std::vector<uint8_t> fiveBlob = dezo_blob(five, marked_chain(five));
  BaseTex *one = static_cast<BaseTex *>(keep(d3d::create_tex(nullptr, 4, 4, TEXFMT_A8R8G8B8, 1, "start 20")));
  {
    InPlaceMemLoadCB crd(fiveBlob.data(), (int)fiveBlob.size());
    ASSERT_TRUE(one->loadDezo(crd, 0, 20));
  }
  EXPECT_TRUE(same_bytes(read_level(one, 0, 0), std::vector<uint8_t>(4 * 4 * 4, 'A' + 4)));

  // A size that no level matches is refused.
  BaseTex *odd = static_cast<BaseTex *>(keep(d3d::create_tex(nullptr, 24, 24, TEXFMT_A8R8G8B8, 1, "odd")));
  {
    LogCapture log;
    InPlaceMemLoadCB crd(fiveBlob.data(), (int)fiveBlob.size());
    EXPECT_FALSE(odd->loadDezo(crd, 1, 0));
    EXPECT_EQ(log.countPrefix("non-matching DEZo size"), 1);
  }
}

TEST_F(DezoGpu, CubeReadsStopWhereTheWantedLevelsEnd)
{
  // Reversed, 3 levels, first header level 1: faces of level 2, then of level 1; level 0 is not read.
  Header rev = dl_header(21, Header::FLG_CUBE | Header::FLG_REVERSED_MIPS, 8, 8, 3, 32);
  rev.memSz = (uint32_t)dezo::stored_chain_size(rev);
  std::vector<uint8_t> data;
  for (int l = 2; l >= 0; --l)
    for (int f = 0; f < 6; ++f)
      data.insert(data.end(), (size_t)rev.getSurfaceSz(l), uint8_t(f * 16 + l));
  BaseTex *cube = static_cast<BaseTex *>(keep(d3d::create_cubetex(4, TEXFMT_A8R8G8B8, 2, "rev cube")));
  ASSERT_NE(cube, nullptr);
  {
    MemGeneralLoadCB crd(data.data(), (int)data.size());
    ASSERT_TRUE(d3d::load_dezo_tex_contents(cube, rev, crd, 1));
    EXPECT_EQ(crd.tell(), 6 * (rev.getSurfaceSz(2) + rev.getSurfaceSz(1)));
  }
  for (int f : {0, 5})
    EXPECT_EQ(read_level(cube, f, 1).front(), uint8_t(f * 16 + 2)) << "face " << f;

  // Forward, 2 of 5 levels: faces 0 to 4 seek over their unwanted levels; reading stops after level 1 of face 5.
  Header fwd = dl_header(21, Header::FLG_CUBE, 16, 16, 5, 32);
  fwd.memSz = (uint32_t)dezo::stored_chain_size(fwd);
  std::vector<uint8_t> fdata;
  for (int f = 0; f < 6; ++f)
    for (int l = 0; l < 5; ++l)
      fdata.insert(fdata.end(), (size_t)fwd.getSurfaceSz(l), uint8_t(f * 16 + l));
  BaseTex *cube2 = static_cast<BaseTex *>(keep(d3d::create_cubetex(16, TEXFMT_A8R8G8B8, 2, "fwd cube")));
  {
    MemGeneralLoadCB crd(fdata.data(), (int)fdata.size());
    ASSERT_TRUE(d3d::load_dezo_tex_contents(cube2, fwd, crd, 1));
    int chain = 0;
    for (int l = 0; l < 5; ++l)
      chain += fwd.getSurfaceSz(l);
    EXPECT_EQ(crd.tell(), 5 * chain + fwd.getSurfaceSz(0) + fwd.getSurfaceSz(1));
  }
  EXPECT_EQ(read_level(cube2, 3, 1).back(), uint8_t(3 * 16 + 1));
}

TEST_F(DezoGpu, SixteenBitFormatsWidenWithReplicatedBits)
{
  const struct
  {
    uint32_t d3d;
    uint16_t pixel;
    uint8_t b, g, r, a;
  } rows[] = {
    {26, 0x8F31, 17, 51, 255, 136},
    {30, 0x8F31, 17, 51, 255, 136},
    {23, 0xF800, 0, 0, 255, 255},
    {23, 0xFFFF, 255, 255, 255, 255},
    {23, 0x07E0, 0, 255, 0, 255},
    {25, 0xFFFF, 255, 255, 255, 255},
    {25, 0x7C00, 0, 0, 255, 0},
    {25, 0x801F, 255, 0, 0, 255},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(testing::Message() << "format " << r.d3d << " pixel " << std::hex << r.pixel);
    const Header hdr = dl_header(r.d3d, 0, 1, 1, 1, 16);
    const std::vector<uint8_t> blob = dezo_blob(hdr, {uint8_t(r.pixel & 0xFF), uint8_t(r.pixel >> 8)});
    BaseTexture *t = keep(d3d::create_dds_tex((void *)blob.data(), (int)blob.size(), 0, 0, 0, "px"));
    ASSERT_NE(t, nullptr);
    const std::vector<uint8_t> got = read_level(static_cast<BaseTex *>(t), 0, 0);
    EXPECT_TRUE(same_bytes(got, {r.b, r.g, r.r, r.a}));
  }
}

// Volumes loaded into volumes made by create_voltex read back what the files hold, as the same files
// made by create_dezo_tex do. A level count of 0 means all of the file's levels, as for 2D loads; the
// texture takes the shape of the image it gets. A made texture is not waiting for a load: that is a failed
// check, after which the load goes on.
TEST_F(DezoGpu, VolumesLoadedIntoMadeVolumesReadBackTheirFiles)
{
  Header hdr = dl_header(21, Header::FLG_VOLUME, 8, 8, 1, 32);
  hdr.depth = 2;
  std::vector<uint8_t> slices(8 * 8 * 4 * 2);
  for (size_t i = 0; i < slices.size(); ++i)
    slices[i] = uint8_t(i * 13 + 5);
  const std::vector<uint8_t> small = dezo_blob(hdr, slices);
  const std::vector<uint8_t> lzma = world()->bytes("vol_fwd_lzma.dezo"), lzmaRef = world()->bytes("vol_fwd_lzma.ref");
  const std::vector<uint8_t> zstd = world()->bytes("vol_rev_zstd.dezo"), zstdRef = world()->bytes("vol_rev_zstd.ref");
  const std::vector<uint8_t> lzmaLevel0(lzmaRef.begin(), lzmaRef.begin() + 8 * 8 * 4 * 4);

  const struct
  {
    const char *name;
    const std::vector<uint8_t> &file;
    int w, h, d, madeLevels, levels;
    const std::vector<uint8_t> &want;
    int wantLevels;
  } cases[] = {
    {"8 x 8 x 2, one level", small, 8, 8, 2, 1, 1, slices, 1},
    {"8 x 8 x 2, levels 0", small, 8, 8, 2, 1, 0, slices, 1},
    {"three levels, levels 0", lzma, 8, 8, 4, 3, 0, lzmaRef, 3},
    {"reversed levels, levels 0", zstd, 8, 8, 4, 3, 0, zstdRef, 3},
    {"one level into a volume of three", lzma, 8, 8, 4, 3, 1, lzmaLevel0, 1},
    {"a file larger than the made volume", small, 4, 4, 1, 1, 1, slices, 1},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    BaseTex *made = static_cast<BaseTex *>(keep(d3d::create_voltex(c.w, c.h, c.d, TEXFMT_A8R8G8B8, c.madeLevels, "made volume")));
    ASSERT_NE(made, nullptr);
    vesta_test::CheckCaptureHooks hooks;
    vesta_test::CheckCapture::clear();
    hooks.install();
    InPlaceMemLoadCB crd(c.file.data(), (int)c.file.size());
    const bool loaded = made->loadDezo(crd, c.levels, 0);
    hooks.restore();
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("delayedCreate"));
    EXPECT_EQ(made->mipLevels, c.wantLevels);
    std::vector<uint8_t> all;
    for (int l = 0; l < made->mipLevels; ++l)
    {
      const std::vector<uint8_t> lv = read_level(made, 0, l);
      all.insert(all.end(), lv.begin(), lv.end());
    }
    EXPECT_TRUE(same_bytes(all, c.want));
  }

  BaseTex *fromFile = static_cast<BaseTex *>(keep(d3d::create_dds_tex((void *)small.data(), (int)small.size(), 0, 0, 0, "dezo volume")));
  ASSERT_NE(fromFile, nullptr);
  EXPECT_TRUE(same_bytes(read_level(fromFile, 0, 0), slices)) << "made from the file";
}

namespace
{
// What the memory reservation made just before the new volume image sees of the texture being loaded.
struct SeenShape
{
  int calls = 0, reserveKb = 0, w = 0, h = 0, d = 0, levels = 0;
};
BaseTex *shape_probe = nullptr;
SeenShape seen_shape;
void record_shape(int reserve_kb, bool)
{
  ++seen_shape.calls;
  seen_shape.reserveKb = reserve_kb;
  seen_shape.w = shape_probe->width, seen_shape.h = shape_probe->height;
  seen_shape.d = shape_probe->depth, seen_shape.levels = shape_probe->mipLevels;
}
} // namespace

// Loads run on decoder threads while flushes record: a made volume keeps its old shape until its new image
// goes in, so nothing reads the file's shape against the old image. The reservation still counts the new one.
TEST_F(DezoGpu, AVolumeTakesTheFileShapeOnlyTogetherWithItsNewImage)
{
  Header hdr = dl_header(21, Header::FLG_VOLUME, 64, 64, 1, 32);
  hdr.depth = 2;
  std::vector<uint8_t> slices(64 * 64 * 4 * 2);
  for (size_t i = 0; i < slices.size(); ++i)
    slices[i] = uint8_t(i * 7 + 3);
  const std::vector<uint8_t> file = dezo_blob(hdr, slices);
  BaseTex *made = static_cast<BaseTex *>(keep(d3d::create_voltex(4, 4, 1, TEXFMT_A8R8G8B8, 1, "reshaped volume")));
  ASSERT_NE(made, nullptr);
  ASSERT_GE(made->tql.curQL, 0) << "the reservation is asked for";

  shape_probe = made;
  seen_shape = {};
  auto *const was = tql::unload_tex_to_reserve;
  tql::unload_tex_to_reserve = &record_shape;
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  hooks.install();
  InPlaceMemLoadCB crd(file.data(), (int)file.size());
  const bool loaded = made->loadDezo(crd, 1, 0);
  hooks.restore();
  tql::unload_tex_to_reserve = was;

  EXPECT_TRUE(loaded);
  ASSERT_EQ(seen_shape.calls, 1);
  EXPECT_EQ(seen_shape.reserveKb, 64 * 64 * 4 * 2 / 1024);
  EXPECT_EQ(seen_shape.w, 4);
  EXPECT_EQ(seen_shape.h, 4);
  EXPECT_EQ(seen_shape.d, 1);
  EXPECT_EQ(seen_shape.levels, 1);
  EXPECT_EQ(made->width, 64);
  EXPECT_EQ(made->height, 64);
  EXPECT_EQ(made->depth, 2);
  EXPECT_EQ(made->mipLevels, 1);
  EXPECT_EQ(made->tex.memSize, 64u * 64 * 4 * 2);
  EXPECT_TRUE(same_bytes(read_level(made, 0, 0), slices));
}

TEST_F(DezoGpu, MemoryEntryPointRefusesWhatIsNotDezo)
{
  LogCapture log;
  uint8_t four[4] = {'D', 'E', 'Z', 'o'};
  EXPECT_EQ(d3d::create_dds_tex(four, 4, 0, 0, 0, "four"), nullptr);
  EXPECT_TRUE(log.all().empty()) << "4 bytes give null silently";
  EXPECT_EQ(d3d::create_dds_tex(nullptr, 100, 0, 0, 0, "null"), nullptr);
  EXPECT_EQ(log.count("nullptr in create_dds_tex"), 1);
  uint8_t dds[16] = {'D', 'D', 'S', ' '};
  EXPECT_EQ(d3d::create_dds_tex(dds, 16, 0, 0, 0, "dds"), nullptr);
  EXPECT_EQ(log.count("DDS textures unsupported"), 1);
  uint8_t other[16] = {'P', 'N', 'G'};
  EXPECT_EQ(d3d::create_dds_tex(other, 16, 0, 0, 0, "other"), nullptr);
}

TEST_F(DezoGpu, SystemCopyKeepsTheStoredBytesAndLoadsFromThem)
{
  const std::vector<uint8_t> file = world()->bytes("argb_fwd_zlib.dezo");
  BaseTex *t = static_cast<BaseTex *>(keep(d3d::create_dds_tex((void *)file.data(), (int)file.size(), TEXCF_SYSTEXCOPY, 0, 0, "sys")));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->thumbCopySize, file.size());
  EXPECT_EQ(memcmp(t->thumbCopy, file.data(), file.size()), 0) << "the copy keeps the data as stored, still packed";
  EXPECT_EQ(t->thumbWidth, -1);
  EXPECT_TRUE(same_bytes(read_all(t), world()->bytes("argb_fwd_zlib.ref")));
}

TEST_F(DezoGpu, ArraySlicesBuildTheImageOnceEverySliceIsIn)
{
  BaseTex *arr = static_cast<BaseTex *>(keep(d3d::create_array_tex(16, 16, 2, TEXFMT_A8R8G8B8, 5, "slices")));
  ASSERT_NE(arr, nullptr);
  const std::vector<uint8_t> file = world()->bytes("slice_zlib.dezo");
  Header hdr;
  memcpy(&hdr, file.data(), sizeof(hdr));
  arr->delayedCreate = true;
  for (int s = 0; s < 2; ++s)
  {
    InPlaceMemLoadCB crd(file.data() + sizeof(Header), (int)file.size() - (int)sizeof(Header));
    ASSERT_TRUE(arr->loadDEZoToSlice(s, hdr, crd, 0));
    EXPECT_EQ(arr->lqSRD == nullptr, s == 1) << "the slices are kept until the last one is in";
  }
  const std::vector<uint8_t> ref = world()->bytes("slice_zlib.ref");
  const std::vector<uint8_t> level0 = image_level(arr->tex.image, 0, 16, 16, 0, 1);
  ASSERT_EQ(level0.size(), 16u * 16 * 4);
  EXPECT_TRUE(same_bytes(level0, std::vector<uint8_t>(ref.begin(), ref.begin() + 16 * 16 * 4)));
}

TEST_F(DezoGpu, MutatedFilesNeverCrashAndEveryFailureIsReported)
{
  checkValidation = false;
  auto *prevFatal = vgs_fatal_handler;
  static int fatals = 0;
  fatals = 0;
  vgs_fatal_handler = [](const char *, const char *, const char *, int) {
    ++fatals;
    return false;
  };
  std::mt19937 rng(12345);
  const char *seeds[] = {"argb_fwd_zlib", "argb_rev_zstd", "argb_fwd_lzma", "cube_rev_stored", "vol_fwd_lzma", "bc1_npot"};
  int loaded = 0, refused = 0;
  for (const char *seed : seeds)
  {
    const std::vector<uint8_t> good = world()->bytes(std::string(seed) + ".dezo");
    ASSERT_GT(good.size(), 32u);
    for (int m = 0; m < 40; ++m)
    {
      std::vector<uint8_t> bad = good;
      const int kind = (int)(rng() % 4);
      if (kind == 0)
        bad[rng() % 32] ^= uint8_t(1u << (rng() % 8)); // a header bit
      else if (kind == 1)
        bad[rng() % bad.size()] = uint8_t(rng());
      else if (kind == 2)
        bad.resize(rng() % bad.size());
      else
        for (int i = 0; i < 8; ++i)
          bad[32 + rng() % (bad.size() - 32)] = uint8_t(rng());
      LogCapture log;
      BaseTexture *t = nullptr;
      bool threw = false;
      try
      {
        t = d3d::create_dds_tex(bad.data(), (int)bad.size(), 0, 0, 0, "mutant");
      }
      catch (const IGenLoad::LoadException &)
      {
        threw = true;
      }
      if (t)
      {
        ++loaded;
        static_cast<BaseTex *>(t)->setUsed();
        t->destroy();
      }
      else
      {
        ++refused;
        // Memory that does not begin with the label is not DEZo and gives null without a word.
        const bool notDezo = bad.size() <= 4 || memcmp(bad.data(), "DEZo", 4) != 0;
        EXPECT_TRUE(threw || !log.all().empty() || notDezo) << seed << " mutant " << m << " failed silently";
      }
    }
  }
  vgs_fatal_handler = prevFatal;
  EXPECT_EQ(fatals, 0) << "damaged packed data is a load error, never the fatal path";
  EXPECT_GT(refused, 0);
  EXPECT_GT(loaded + refused, 200);
}

TEST_F(DezoGpu, LoadHoldIsReleasedWhenTheStreamThrows)
{
  checkValidation = false;
  const std::vector<uint8_t> whole = world()->bytes("argb_fwd_zlib.dezo");
  Header hdr;
  memcpy(&hdr, whole.data(), sizeof(hdr));
  BaseTex *t = static_cast<BaseTex *>(keep(d3d::alloc_dezo_tex(hdr, 0, 0, 0, "held", nullptr, -1)));
  ASSERT_NE(t, nullptr);
  // The packed bytes with their middle overwritten: inflating them fails inside the load.
  std::vector<uint8_t> broken(whole.begin() + sizeof(Header), whole.end());
  for (size_t i = 8; i < broken.size() - 8; ++i)
    broken[i] = uint8_t(i * 31);
  bool threw = false, loaded = true;
  try
  {
    InPlaceMemLoadCB crd(broken.data(), (int)broken.size());
    loaded = d3d::load_dezo_tex_contents(t, hdr, crd, 0);
  }
  catch (const IGenLoad::LoadException &)
  {
    threw = true;
  }
  EXPECT_TRUE(threw || !loaded);
  EXPECT_NE(t->getLFU(), LFU_IS_LOADING) << "the loading hold is given back";
  // A later load of sound data goes through.
  InPlaceMemLoadCB good(whole.data() + sizeof(Header), (int)whole.size() - (int)sizeof(Header));
  EXPECT_TRUE(d3d::load_dezo_tex_contents(t, hdr, good, 0));
  EXPECT_NE(t->tex.image, nullptr);
}

TEST_F(DezoGpu, SplitBaseLevelsWaitForTheirHighQualityPart)
{
  // A 32 x 32 chain of 6 levels split in two: the HQ part holds levels 0 and 1, the base part 2 to 5.
  Header full = dl_header(21, 0, 32, 32, 6, 32);
  const std::vector<uint8_t> chain = marked_chain(full);
  const size_t hqBytes = (size_t)full.getSurfaceSz(0) + full.getSurfaceSz(1);
  Header base = dl_header(21, 0, 8, 8, 4, 32);
  base.hqPartLevels = 2;
  base.memSz = (uint32_t)(chain.size() - hqBytes);
  Header hq = dl_header(21, Header::FLG_SPLIT_HQ_PART, 32, 32, 2, 32);
  hq.memSz = (uint32_t)hqBytes;

  BaseTex *t = static_cast<BaseTex *>(keep(d3d::create_tex(nullptr, 32, 32, TEXFMT_A8R8G8B8, 6, "split")));
  ASSERT_NE(t, nullptr);
  {
    InPlaceMemLoadCB crd(chain.data() + hqBytes, (int)(chain.size() - hqBytes));
    ASSERT_TRUE(d3d::load_dezo_tex_contents(t, base, crd, 1));
  }
  EXPECT_EQ(t->tex.image->getBaseExtent().width, 8u) << "the base levels form an image of their own";
  EXPECT_EQ(t->lqSRDLevels, 4u);
  ASSERT_NE(t->lqSRD, nullptr) << "and are kept for the HQ part";
  {
    InPlaceMemLoadCB crd(chain.data(), (int)hqBytes);
    ASSERT_TRUE(d3d::load_dezo_tex_contents(t, hq, crd, 1));
  }
  EXPECT_EQ(t->lqSRD, nullptr) << "the kept levels went into the full image";
  EXPECT_EQ(t->tex.image->getBaseExtent().width, 32u);
  EXPECT_FALSE(t->delayedCreate);
  for (int l = 0; l < 6; ++l)
  {
    const std::vector<uint8_t> lv = read_level(t, 0, l);
    ASSERT_FALSE(lv.empty()) << "level " << l;
    EXPECT_EQ(lv.front(), uint8_t('A' + l)) << "level " << l;
  }
}

namespace
{
// A memory stream that, like a decoder's, cannot tell its size.
struct UntoldSizeLoad final : InPlaceMemLoadCB
{
  using InPlaceMemLoadCB::InPlaceMemLoadCB;
  int64_t getTargetDataSize() override { return -1; }
};
} // namespace

// The system copy is allocated before the stored bytes are read. A stream that knows its size was checked
// to hold them; from one that cannot tell, the copy grows with the bytes really read, so a size word of 2 GiB
// in front of a few bytes costs no 2 GiB block, and a whole texture still loads.
TEST_F(DezoGpu, SystemCopyFromAStreamThatCannotTellItsSizeGrowsWithTheBytesRead)
{
  if (!vesta_test::LargestMalloc::available())
    GTEST_SKIP() << "allocations can be noted only under the sanitizer";
  // 256 x 256 ARGB, one level: 256 KiB, more than the copy's first step
  const Header hdr = dl_header(21, 0, 256, 256, 1, 32);
  const std::vector<uint8_t> chain = marked_chain(hdr);
  const std::vector<uint8_t> whole = dezo_blob(hdr, chain);
  {
    UntoldSizeLoad crd(whole.data(), (int)whole.size());
    BaseTex *t = static_cast<BaseTex *>(keep(d3d::create_dezo_tex(crd, TEXCF_SYSTEXCOPY, 0, 0, "untold")));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->thumbCopySize, whole.size());
    EXPECT_EQ(memcmp(t->thumbCopy, whole.data(), whole.size()), 0);
    EXPECT_TRUE(same_bytes(read_all(t), chain));
  }

  struct Case
  {
    const char *what;
    std::vector<uint8_t> file;
  } cases[] = {
    {"stored, memSz 2 GiB - 256", [&] {
       std::vector<uint8_t> f = whole;
       const uint32_t big = 0x7FFFFF00u;
       memcpy(f.data() + offsetof(Header, memSz), &big, 4);
       f.resize(sizeof(Header) + 64);
       return f;
     }()},
    {"zstd, packedSz 2 GiB - 256", [&] {
       Header z = hdr;
       z.flags |= Header::FLG_COMPR_ZSTD;
       std::vector<uint8_t> f = dezo_blob(z, std::vector<uint8_t>(64, 'A'));
       const uint32_t big = 0x7FFFFF00u, mem = (uint32_t)chain.size();
       memcpy(f.data() + offsetof(Header, packedSz), &big, 4);
       memcpy(f.data() + offsetof(Header, memSz), &mem, 4);
       return f;
     }()},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    LogCapture log;
    UntoldSizeLoad crd(c.file.data(), (int)c.file.size());
    BaseTexture *t = nullptr;
    size_t largest = 0;
    {
      const vesta_test::LargestMalloc noted;
      t = keep(d3d::create_dezo_tex(crd, TEXCF_SYSTEXCOPY, 0, 0, "untold"));
      largest = noted.bytes();
    }
    EXPECT_EQ(t, nullptr);
    EXPECT_LT(largest, size_t(64) << 20);
    EXPECT_EQ(log.countPrefix("inconsistent input tex data, data_sz="), 1);
  }
}
