// DEZo files that store only level 0 (generated chains, paired-base differences) loaded on the software
// driver: every level read back through read locks against the generator's box chain and nvdecompress's
// picture, a generated DXT level sampled by the GPU, and differences rebuilt into the target's blocks.
#include "dezoWorld.h"

#include <drv3d/genmip.h>
#include <ioSys/fileIo.h>
#include <math.h>
#include <math/dxtDecompress.h>

using namespace drv3d_vulkan;
using namespace dezo_test;

namespace
{
constexpr uint32_t GM_DXT1 = 0x31545844;

// Gives the level's bytes, or an empty vector when the lock fails. The stride is not used:
// lay.size bytes are taken in one run, so the rows must lie packed in the mapping.
std::vector<uint8_t> gm_read_level(BaseTex *t, int level)
{
  std::vector<uint8_t> r;
  void *p = nullptr;
  int stride = 0;
  const LevelLayout lay = texture_level_layout(t->getFormat().index, t->width, t->height, 1, (uint32_t)level);
  if (!t->lockimg(&p, stride, level, TEXLOCK_READ) || !p)
    return r;
  r.assign((const uint8_t *)p, (const uint8_t *)p + lay.size);
  t->unlockimg();
  return r;
}

BaseTex *gm_load(const std::string &path, BaseTexture *base = nullptr)
{
  FullFileLoadCB crd(path.c_str());
  if (!crd.fileHandle)
    return nullptr;
  return static_cast<BaseTex *>(d3d::create_dezo_tex(crd, 0, 0, 0, path.c_str(), base));
}

// Truncated averages of whole pairs, B, G, R, A.
std::vector<uint8_t> gm_box_half(const std::vector<uint8_t> &src, uint32_t &w, uint32_t &h)
{
  // w and h are the source size on entry and the halved size on return. They change only after the
  // loops, because the source index still needs the old width.
  const uint32_t dw = std::max(w / 2, 1u), dh = std::max(h / 2, 1u);
  std::vector<uint8_t> d((size_t)dw * dh * 4);
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x)
      for (int c = 0; c < 4; ++c)
      {
        int sum = 0, n = 0;
        // A side that is already 1 has no pair, so only its single row or column is read: 2 x 1
        // averages two texels and gives 1 x 1.
        for (uint32_t j = 0; j < (h > 1 ? 2u : 1u); ++j)
          for (uint32_t i = 0; i < (w > 1 ? 2u : 1u); ++i, ++n)
            sum += src[((size_t)(2 * y + j) * w + 2 * x + i) * 4 + c];
        d[((size_t)y * dw + x) * 4 + c] = (uint8_t)(sum / n);
      }
  w = dw;
  h = dh;
  return d;
}

// Peak signal-to-noise ratio in dB over the common length; without alpha, each fourth byte is left
// out. Equal input gives 99, and so does empty input, so callers must rule out a failed read
// themselves. As a scale, 30 dB is a mean square error of about 65, or roughly 8 steps per
// channel.
double gm_psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, bool alpha)
{
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (alpha || (i & 3) != 3)
    {
      se += ((double)a[i] - b[i]) * ((double)a[i] - b[i]);
      ++n;
    }
  return se == 0 ? 99.0 : 10 * log10(255.0 * 255.0 / (se / n));
}

// The mip generation memory for one test, given back at its end.
struct GenmipScratch
{
  // As a local of the test body it also gives the memory back when an ASSERT returns early, and it
  // does so before TearDown destroys the textures.
  GenmipScratch() { d3d_genmip_reserve(256); }
  ~GenmipScratch() { d3d_genmip_reserve(0); }
};
} // namespace

TEST_F(DezoGpu, GeneratedRgbaChainsHaveEveryLevel)
{
  GenmipScratch scratch;
  const std::vector<uint8_t> ref = world()->bytes("genmip_box.ref");
  BaseTex *box = static_cast<BaseTex *>(keep(gm_load(world()->path("genmip_box.dezo"))));
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->mipLevels, 6);
  std::vector<uint8_t> all;
  // The reference holds the levels back to back, from 32 x 16 down to 1 x 1: 2048 + 512 + 128 + 32
  // + 8 + 4 bytes. Joining the levels read here in the same order lets one comparison cover the
  // whole chain.
  for (int l = 0; l < 6; ++l)
  {
    const std::vector<uint8_t> lv = gm_read_level(box, l);
    all.insert(all.end(), lv.begin(), lv.end());
  }
  EXPECT_EQ(all, ref) << "the generator's box chain of level 0";

  // With TEXCF_SYSTEXCOPY the stored file stays as the texture's copy.
  const std::vector<uint8_t> file = world()->bytes("genmip_box.dezo");
  BaseTex *sys = static_cast<BaseTex *>(keep(d3d::create_dds_tex((void *)file.data(), (int)file.size(), TEXCF_SYSTEXCOPY, 0, 0, "sys")));
  ASSERT_NE(sys, nullptr);
  ASSERT_EQ(sys->thumbCopySize, file.size());
  EXPECT_EQ(std::vector<uint8_t>(sys->thumbCopy, sys->thumbCopy + sys->thumbCopySize), file);
  // Level 2 is 8 x 4 texels, 128 bytes, and starts after the 2048 bytes of level 0 and the 512 of
  // level 1.
  EXPECT_EQ(gm_read_level(sys, 2), std::vector<uint8_t>(ref.begin() + 2048 + 512, ref.begin() + 2048 + 512 + 128));

  BaseTex *kaiser = static_cast<BaseTex *>(keep(gm_load(world()->path("genmip_kaiser.dezo"))));
  ASSERT_NE(kaiser, nullptr);
  ASSERT_EQ(kaiser->mipLevels, 6);
  const std::vector<uint8_t> k0 = gm_read_level(kaiser, 0);
  EXPECT_EQ(k0, std::vector<uint8_t>(ref.begin(), ref.begin() + 32 * 16 * 4)) << "level 0 as stored";
  // The Kaiser filter is not the box filter, but it stays near it on this picture's smooth parts: each
  // generated level is written (not left zero) and close on average.
  size_t at = 32 * 16 * 4;
  for (int l = 1; l < 6; ++l)
  {
    const std::vector<uint8_t> lv = gm_read_level(kaiser, l);
    // The slice takes its length from the level just read, and the offset moves on only after the
    // slice is made.
    const std::vector<uint8_t> boxLevel(ref.begin() + at, ref.begin() + at + lv.size());
    at += lv.size();
    // This also fails for an empty read, which gm_psnr would rate as a perfect match.
    EXPECT_NE(lv, std::vector<uint8_t>(lv.size(), 0)) << "level " << l;
    EXPECT_GT(gm_psnr(lv, boxLevel, true), 10.0) << "level " << l;
  }
}

TEST_F(DezoGpu, GeneratedDxtChainsFollowTheBoxFilterAndSampleOnTheGpu)
{
  GenmipScratch scratch;
  vesta_gpu_test::TexturedQuadPass quad;
  ASSERT_TRUE(quad.make());
  BaseTex *target = static_cast<BaseTex *>(keep(d3d::create_tex(nullptr, 64, 64, TEXCF_RTARGET | TEXFMT_A8B8G8R8, 1, "genmip target")));
  ASSERT_NE(target, nullptr);
  for (const char *name : {"genmip_bc1", "genmip_bc3"})
  {
    SCOPED_TRACE(name);
    const bool dxt1 = std::string(name) == "genmip_bc1";
    BaseTex *t = static_cast<BaseTex *>(keep(gm_load(world()->path(std::string(name) + ".dezo"))));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->mipLevels, 7);
    EXPECT_EQ(gm_read_level(t, 0), world()->bytes(std::string(name) + ".ref")) << "level 0 as stored";
    // Level 0 (2048 or 4096 bytes) is the first level that qualifies as the thumbnail.
    EXPECT_EQ(t->thumbWidth, 64);
    EXPECT_EQ(std::vector<uint8_t>(t->thumbCopy, t->thumbCopy + t->thumbCopySize), world()->bytes(std::string(name) + ".ref"));
    // nvdecompress's picture of level 0 (R, G, B, A), box-filtered, against our decoding of each level.
    const std::vector<uint8_t> rgba = world()->bytes(std::string(name) + ".rgba");
    ASSERT_EQ(rgba.size(), 64u * 64 * 4);
    std::vector<uint8_t> ref(rgba.size());
    // Swaps R and B, since the decoders below write B, G, R, A and gm_psnr compares byte by byte.
    for (size_t i = 0; i < rgba.size(); i += 4)
      ref[i] = rgba[i + 2], ref[i + 1] = rgba[i + 1], ref[i + 2] = rgba[i], ref[i + 3] = rgba[i + 3];
    uint32_t w = 64, h = 64;
    std::vector<uint8_t> level1, allGot, allRef;
    for (int l = 1; l < 7; ++l)
    {
      // Each reference level is made from the previous reference, not from the decoded blocks, so
      // compression errors don't add up in it. The call also halves w and h, which the buffer and
      // the decoder below rely on.
      ref = gm_box_half(ref, w, h);
      const std::vector<uint8_t> blocks = gm_read_level(t, l);
      ASSERT_FALSE(blocks.empty());
      std::vector<uint8_t> got((size_t)w * h * 4);
      if (dxt1)
        decompress_dxt1(got.data(), (int)w, (int)h, (int)w * 4, blocks.data());
      else
        decompress_dxt5(got.data(), (int)w, (int)h, (int)w * 4, blocks.data());
      // Only the 32 and 16 wide levels are judged alone. The smaller ones count in the joint
      // figure after the loop, where level 1 supplies 1024 of the 1365 texels.
      if (w >= 16)
      {
        EXPECT_GE(gm_psnr(got, ref, !dxt1), 30.0) << "level " << l << " " << w << "x" << h;
      }
      allGot.insert(allGot.end(), got.begin(), got.end());
      allRef.insert(allRef.end(), ref.begin(), ref.end());
      if (l == 1)
        level1 = got;
    }
    EXPECT_GE(gm_psnr(allGot, allRef, !dxt1), 30.0) << "the generated levels together";
    // The GPU samples level 1 (32 x 32) over the 64 x 64 target: each texel covers 2 x 2 pixels.
    t->texfilter(TEXFILTER_POINT);
    t->texmipmap(TEXMIPMAP_POINT);
    t->texaddr(TEXADDR_CLAMP);
    // Limits sampling to level 1, so that the result can be compared with that level's decoded
    // texels alone.
    t->texmiplevel(1, 1);
    quad.draw(t, target);
    void *p = nullptr;
    int stride = 0;
    ASSERT_TRUE(target->lockimg(&p, stride, 0, TEXLOCK_READ) && p);
    int off = 0;
    // The break leaves only the inner loop; off ends the outer one, so a wrong picture reports one
    // pixel instead of thousands.
    for (uint32_t y = 0; y < 64 && !off; ++y)
      for (uint32_t x = 0; x < 64; ++x)
      {
        const uint8_t *g = (const uint8_t *)p + (size_t)y * stride + x * 4; // R, G, B, A
        const uint8_t *e = &level1[((size_t)(y / 2) * 32 + x / 2) * 4];     // B, G, R, A
        // The two buffers order their channels differently, so index 0 is compared with index 2
        // and the other way round. One step of difference is accepted for colour and two for
        // alpha.
        const int d[4] = {abs(g[0] - e[2]), abs(g[1] - e[1]), abs(g[2] - e[0]), abs(g[3] - e[3])};
        if (d[0] > 1 || d[1] > 1 || d[2] > 1 || d[3] > 2)
        {
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << (int)g[0] << "," << (int)g[1] << "," << (int)g[2] << "," << (int)g[3];
          ++off;
          break;
        }
      }
    target->unlockimg();
  }
}

TEST_F(DezoGpu, PairedDifferencesRebuildTheirTargetBlocks)
{
  GenmipScratch scratch;
  BaseTex *base = static_cast<BaseTex *>(keep(gm_load(world()->path("paired_base.dezo"))));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(gm_read_level(base, 0), world()->bytes("paired_base.ref"));
  ASSERT_NE(base->sysMemCopy, nullptr) << "the base keeps its level 0";
  dezo::Header copyHdr;
  // The copy begins with a header, followed directly by the level's bytes. It is a byte pointer,
  // so the header is copied out rather than read through a cast.
  memcpy(&copyHdr, base->sysMemCopy, sizeof(copyHdr));
  EXPECT_EQ(copyHdr.d3dFormat, GM_DXT1);
  EXPECT_EQ(copyHdr.levels, 1);
  // 128 bytes are 16 DXT1 blocks of 8 bytes.
  EXPECT_EQ(copyHdr.memSz, 128u) << "a plain one-level DEZo of the level's bytes";
  EXPECT_FALSE(copyHdr.isGenMip());
  EXPECT_EQ(std::vector<uint8_t>(base->sysMemCopy + sizeof(copyHdr), base->sysMemCopy + base->sysMemCopySize),
    world()->bytes("paired_base.ref"));
  // Both differences are applied to the same DXT1 base, including the one whose target is BC3, so
  // the base must be loaded first and stay alive through the loop.
  for (const char *name : {"paired_diff_bc1", "paired_diff_bc3"})
  {
    SCOPED_TRACE(name);
    BaseTex *t = static_cast<BaseTex *>(keep(gm_load(world()->path(std::string(name) + ".dezo"), base)));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mipLevels, 5);
    EXPECT_EQ(gm_read_level(t, 0), world()->bytes(std::string(name) + ".ref")) << "the target's blocks, bit for bit";
    // Only shows that a generated level can be read; its contents are not compared.
    EXPECT_FALSE(gm_read_level(t, 1).empty());
  }
}
