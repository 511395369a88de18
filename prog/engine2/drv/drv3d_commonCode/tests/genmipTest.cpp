// Mip chains generated on the CPU against a texture double that records its locks and hands out level
// buffers with a guard page right behind each: the scratch plans and lock flags of large textures, RGBA
// chains against a plain box filter, DXT chains against the box filter of the decoded level 0, paired-base
// differences, refusals, and the critical section on a throwing stream.
#include <vestaTest/nullTexture.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/genmip.h>

#include <ioSys/baseIo.h>
#include <ioSys/genIo.h>
#include <ioSys/memIo.h>
#include <lib3d/dezoFormat.h>
#include <math/color.h>
#include <math/dxtDecompress.h>
#include <osApiWrappers/critSec.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <string>
#include <vector>

using namespace drv3d_vulkan;
using dezo::Header;
using vesta_test::CheckCapture;

namespace
{
// The letters are stored first to last from the low byte up, as in the format field of the file
// header.
constexpr uint32_t DXT1 = 0x31545844, DXT3 = 0x33545844, DXT5 = 0x35545844;

// A level buffer whose last byte is followed by an inaccessible page.
struct GuardedBuffer
{
  // base is the start of the mapping, needed to unmap it; ptr is where the n usable bytes begin,
  // usually somewhere inside the first page.
  unsigned char *base = nullptr, *ptr = nullptr;
  size_t mapped = 0, size = 0;
  explicit GuardedBuffer(size_t n) : size(n)
  {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    // Rounded up to whole pages. With 4096-byte pages, n = 5000 gives a body of 8192, a mapping of
    // 12288 and ptr at base + 3192.
    const size_t body = (n + page - 1) / page * page;
    mapped = body + page;
    base = (unsigned char *)mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The extra page loses all access, so reading or writing even one byte past the level stops
    // the test at once instead of damaging a neighbour.
    mprotect(base + body, page, PROT_NONE);
    // The data is pushed against the guard page. The price is that writes just before ptr land in
    // the same mapping and go unnoticed unless n fills whole pages.
    ptr = base + body - n;
  }
  ~GuardedBuffer() { munmap(base, mapped); }
  // The destructor unmaps, so a copy would unmap the same pages twice.
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;
};

// A 2D texture whose levels live in guarded buffers filled with 0xCD, and which records every lock.
class RecordingTexture final : public vestatest::NullTexture
{
public:
  struct Lock
  {
    int level;
    unsigned flags;
  };
  // Block formats count rows of blocks, rounded up: 22 x 18 with 8-byte blocks has (22 + 3) / 4 =
  // 6 blocks, a pitch of 48 and 5 rows. extra_pitch adds padding to each row, so that code which
  // takes the pitch for the row size is caught.
  RecordingTexture(uint32_t w, uint32_t h, int levels, bool dxt, uint32_t block_bytes = 8, uint32_t extra_pitch = 0)
  {
    for (int l = 0; l < levels; ++l)
    {
      const uint32_t lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
      const uint32_t pitch = (dxt ? (lw + 3) / 4 * block_bytes : lw * 4) + extra_pitch, rows = dxt ? (lh + 3) / 4 : lh;
      pitches.push_back(pitch);
      rowCounts.push_back(rows);
      levelBufs.emplace_back(new GuardedBuffer((size_t)pitch * rows));
      // The fill lets a test tell a level that was never written from one that was written with
      // zeros.
      memset(levelBufs.back()->ptr, 0xCD, (size_t)pitch * rows);
    }
  }
  ~RecordingTexture() override
  {
    // The list holds raw pointers and owns them.
    for (GuardedBuffer *b : levelBufs)
      delete b;
  }
  std::vector<Lock> locks;
  int unlocks = 0;
  // The level whose lock is refused; -1 refuses none of the valid ones.
  int failLockAt = -1;
  bool locked = false;
  std::vector<uint32_t> pitches, rowCounts;
  std::vector<GuardedBuffer *> levelBufs;

  // The level's bytes without the pitch padding.
  std::vector<uint8_t> level(int l, uint32_t row_bytes) const
  {
    std::vector<uint8_t> r;
    for (uint32_t y = 0; y < rowCounts[l]; ++y)
      r.insert(r.end(), levelBufs[l]->ptr + (size_t)y * pitches[l], levelBufs[l]->ptr + (size_t)y * pitches[l] + row_bytes);
    return r;
  }
  std::vector<unsigned> flags() const
  {
    std::vector<unsigned> f;
    for (const Lock &l : locks)
      f.push_back(l.flags);
    return f;
  }

  bool lockimg(void **data, int &stride, int level, unsigned fl) override
  {
    EXPECT_FALSE(locked) << "a lock while another is held";
    // Noted before the refusal below, so locks also lists failed attempts, and an empty list
    // proves that no lock was even tried.
    locks.push_back({level, fl});
    // A refused lock leaves data, stride and the locked flag alone, so the caller owes no unlock
    // for it.
    if (level == failLockAt || level < 0 || level >= (int)levelBufs.size())
      return false;
    locked = true;
    *data = levelBufs[level]->ptr;
    stride = (int)pitches[level];
    return true;
  }
  // The overload with one more index ignores it and goes through the same record.
  bool lockimg(void **data, int &stride, int, int level, unsigned fl) override { return lockimg(data, stride, level, fl); }
  bool unlockimg() override
  {
    EXPECT_TRUE(locked);
    locked = false;
    ++unlocks;
    return true;
  }

  int level_count() const override { return (int)levelBufs.size(); }
  const char *getTexName() const override { return "recording"; }
};

Header header(uint32_t fmt, uint32_t flags, uint32_t w, uint32_t h, int levels)
{
  Header hdr{};
  hdr.label = dezo::LABEL;
  hdr.d3dFormat = fmt;
  hdr.flags = flags;
  hdr.w = (uint16_t)w;
  hdr.h = (uint16_t)h;
  hdr.levels = (uint8_t)levels;
  // Block formats give their block size as a shift, 3 for 8 bytes and 4 for 16, and leave
  // bitsPerPixel at 0; the plain format does the reverse.
  if (fmt == DXT1)
    hdr.blockShift = 3;
  else if (fmt == DXT3 || fmt == DXT5)
    hdr.blockShift = 4;
  else
    hdr.bitsPerPixel = 32;
  return hdr;
}

// A picture with what photographs have: smooth shading, soft detail, hard edges and a little grain. B, G, R, A.
std::vector<uint8_t> photo(uint32_t w, uint32_t h)
{
  // The picture depends on the size alone, with no random source, so calling this twice gives the
  // same bytes and failures repeat.
  std::vector<uint8_t> p((size_t)w * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
    {
      const float u = (float)x / w, v = (float)y / h;
      // The grain is a hash of the coordinates. Three of its bits give 0 to 7, shifted to -3.5 to
      // 3.5.
      uint32_t hsh = (x * 73856093u) ^ (y * 19349663u);
      hsh = (hsh ^ (hsh >> 13)) * 0x5bd1e995u;
      const float grain = (float)((hsh >> 24) & 7) - 3.5f;
      const float dx = u - 0.6f, dy = v - 0.4f;
      // A disc of radius 0.224 in picture units, with a hard edge that runs through 4 x 4 blocks.
      const bool disc = dx * dx + dy * dy < 0.05f;
      float r = 90 + 80 * u + 30 * sinf(v * 9.f) + grain, g = 60 + 120 * v + 25 * sinf(u * 7.f + v * 3.f) + grain,
            b = 140 - 60 * u + 20 * cosf((u + v) * 11.f) + grain;
      if (disc)
        r = 230 + grain, g = 200 + grain * 0.5f, b = 40 + grain;
      // Alpha falls from 255 in the first corner to about 155 in the opposite one, so the alpha
      // blocks have something to encode.
      const float a = 255 - 100 * u * v;
      uint8_t *o = &p[((size_t)y * w + x) * 4];
      // Clamped before the cast, because converting a float outside 0 to 255 to a byte is
      // undefined.
      o[0] = (uint8_t)std::clamp(b, 0.f, 255.f), o[1] = (uint8_t)std::clamp(g, 0.f, 255.f), o[2] = (uint8_t)std::clamp(r, 0.f, 255.f);
      o[3] = (uint8_t)std::clamp(a, 0.f, 255.f);
    }
  return p;
}

// The plain box filter: whole pairs (an odd last column or row is left out), truncated averages, lines halved
// alone, a side of 1 kept.
std::vector<uint8_t> box_half(const std::vector<uint8_t> &src, uint32_t &w, uint32_t &h)
{
  // A width of 3 becomes 1 and its third column is never read. A 1 x 1 image must not be passed
  // in: the first branch below reads two lines.
  const uint32_t dw = std::max(w / 2, 1u), dh = std::max(h / 2, 1u);
  std::vector<uint8_t> d((size_t)dw * dh * 4);
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x)
      for (int c = 0; c < 4; ++c)
      {
        // Uses the old width w for its row size, which is why w and h are replaced only after the
        // loops.
        auto at = [&](uint32_t sx, uint32_t sy) { return (int)src[((size_t)sy * w + sx) * 4 + c]; };
        int v;
        if (w == 1)
          v = (at(0, 2 * y) + at(0, 2 * y + 1)) >> 1;
        else if (h == 1)
          v = (at(2 * x, 0) + at(2 * x + 1, 0)) >> 1;
        else
          v = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) >> 2;
        // The shifts drop the fraction: 1, 2, 2, 2 add up to 7 and give 1, not 2. The chains are
        // compared byte for byte, so rounding here would break them.
        d[((size_t)y * dw + x) * 4 + c] = (uint8_t)v;
      }
  // The caller's sizes follow the image, so repeated calls walk down the chain.
  w = dw;
  h = dh;
  return d;
}

std::vector<uint8_t> dxt_encode(uint32_t fmt, const std::vector<uint8_t> &pix, uint32_t w, uint32_t h)
{
  // Sizes are rounded up to whole blocks, so a 2 x 2 level still takes one block.
  const uint32_t bb = fmt == DXT1 ? 8 : 16, pitch = (w + 3) / 4 * bb;
  std::vector<uint8_t> out((size_t)pitch * ((h + 3) / 4));
  ManualDXT(fmt == DXT1 ? 0 : fmt == DXT3 ? 1 : 2, pix.data(), (int)w, (int)h, (int)pitch, out.data(), 4);
  return out;
}

std::vector<uint8_t> dxt_decode(uint32_t fmt, const uint8_t *blocks, uint32_t w, uint32_t h)
{
  // Decoded rows are packed without padding, the same form that box_half reads and dxt_encode
  // takes.
  std::vector<uint8_t> p((size_t)w * h * 4);
  if (fmt == DXT1)
    decompress_dxt1(p.data(), (int)w, (int)h, (int)w * 4, blocks);
  else if (fmt == DXT3)
    decompress_dxt3(p.data(), (int)w, (int)h, (int)w * 4, blocks);
  else
    decompress_dxt5(p.data(), (int)w, (int)h, (int)w * 4, blocks);
  return p;
}

// Peak signal-to-noise ratio in decibels. The 30 asked for below means a mean squared error of 65,
// about 8 steps of 255 per channel.
double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, bool alpha)
{
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
  {
    // Every fourth byte is alpha; the DXT1 rows leave it out.
    if (!alpha && (i & 3) == 3)
      continue;
    const double d = (double)a[i] - b[i];
    se += d * d;
    ++n;
  }
  // Identical images have no error to divide by and count as 99.
  return se == 0 ? 99.0 : 10 * log10(255.0 * 255.0 / (se / n));
}

// A stored stream: data, then the chain's trailing words (the Kaiser filter's alpha and stretch as well).
std::vector<uint8_t> layout7(const std::vector<uint8_t> &level0, bool kaiser)
{
  // After level 0 come 4 bytes for the box filter and 12 for the Kaiser filter. The generator
  // reads them as part of the stream, so a chain with the wrong tail fails.
  std::vector<uint8_t> s = level0;
  const uint32_t word = 0;
  const float alpha = 4.f, stretch = 1.f;
  s.insert(s.end(), (const uint8_t *)&word, (const uint8_t *)&word + 4);
  if (kaiser)
  {
    s.insert(s.end(), (const uint8_t *)&alpha, (const uint8_t *)&alpha + 4);
    s.insert(s.end(), (const uint8_t *)&stretch, (const uint8_t *)&stretch + 4);
  }
  return s;
}

struct Genmip : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    // The scratch memory is shared by the whole process. Giving it up here makes every test
    // reserve its own size and start from nothing.
    d3d_genmip_reserve(0);
    hooks.restore();
  }
  // Without a base the generator gets a null pointer, format 0 and size 0, which is also how the
  // refusal of a difference without its base is provoked.
  bool run(RecordingTexture &t, const Header &hdr, const std::vector<uint8_t> &stream, int skip, int count, int q = 0,
    const std::vector<uint8_t> *base = nullptr, uint32_t base_fmt = 0)
  {
    // Reads straight from the vector's memory, so the stream has to live until the chain is done.
    InPlaceMemLoadCB crd(stream.data(), (int)stream.size());
    return generate_mip_chain(&t, base ? base->data() : nullptr, base_fmt, base ? base->size() : 0, hdr, crd, skip, count, q, GenMipHooks{});
  }
};
} // namespace

TEST_F(Genmip, ScratchPlansFollowTheReservedSize)
{
  // Both sizes are 24 bytes for each pixel of the reserved square. For 32768 that is exactly 6 *
  // 2^32, which cut to 32 bits would be 0.
  EXPECT_EQ(genmip_mapping_size(1024), 25165824u) << "8 MiB + 16 MiB";
  EXPECT_EQ(genmip_mapping_size(32768), 25769803776ull) << "beyond 32 bits, not wrapped to a small block";
  d3d_genmip_reserve(256);
  uint64_t size = 0;
  // The size comes back through the argument; 256 * 256 * 24 is 1572864, and the plans below are
  // made for this block.
  ASSERT_NE(genmip_commit_phys_mem(size), nullptr);
  EXPECT_EQ(size, 1572864u) << "512 K + 1 M";
  const struct
  {
    uint32_t w, h, bb;
    // fits and half are independent: 2048 x 2048 is planned at half size and still does not fit.
    bool kaiser, fits, half;
  } rows[] = {
    {512, 512, 16, false, true, false}, // 512 x 512 x 6 is not above the block
    {512, 512, 16, true, true, false},  // the Kaiser temporary fits exactly behind the pixels
    {1024, 512, 16, false, true, true}, // 3 M needed at full size; 1024 x 512 x 2 + 1024 x 16 at half
    {1024, 512, 8, true, true, true},
    {4, 1024, 16, false, true, false},  // never halved while decoding when a side is 4
    {2048, 2048, 8, false, false, true}, // too large even at half size
    {1024, 1024, 16, false, false, true},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " block " << r.bb << (r.kaiser ? " kaiser" : " box"));
    const DxtScratchPlan p = plan_dxt_scratch(r.w, r.h, r.bb, size, r.kaiser);
    EXPECT_EQ(p.fits, r.fits);
    EXPECT_EQ(p.halfSize, r.half);
    // The offsets mean something only for a plan that fits.
    if (!p.fits)
      continue;
    // Nothing overlaps that is used at the same time: the pixels end before the blocks start (and before the
    // half-size decoder's rows), and the Kaiser temporary stays inside the block.
    const uint64_t pixels = p.halfSize ? (uint64_t)r.w * r.h : (uint64_t)r.w * r.h * 4;
    EXPECT_LE(pixels, p.halfSize ? p.decodeTmpOffset : p.packedOffset);
    if (p.halfSize)
    {
      // The half-size decoder works on four full rows at a time, w * 16 bytes, which is 16384 for
      // a width of 1024. They must end before the packed blocks that are still to be decoded.
      EXPECT_LE(p.decodeTmpOffset + r.w * 16, p.packedOffset);
    }
    EXPECT_LE(p.packedOffset + p.packedSize, size);
    if (r.kaiser)
    {
      // Asked only for the Kaiser filter, as the box filter has no use for a temporary.
      EXPECT_LE(p.kaiserTmpOffset + p.kaiserTmpSize, size);
    }
  }
}

TEST_F(Genmip, HalvingFormsBySize)
{
  const struct
  {
    uint32_t w, h;
    bool kaiser;
    // The Kaiser flag is a wish: a line is averaged in pairs anyway, and 16 x 16 falls back to the
    // box, while 34 x 4 keeps the filter despite its low height. Box widths of 2 and 4 take the
    // unaligned and the aligned form.
    HalvingForm form;
  } rows[] = {
    {2, 1, false, HalvingForm::LINE},         {1, 8, false, HalvingForm::LINE},
    {2, 1, true, HalvingForm::LINE},          {4, 4, false, HalvingForm::BOX_ALIGNED},
    {2, 8, false, HalvingForm::BOX_UNALIGNED}, {32, 32, true, HalvingForm::KAISER},
    {16, 16, true, HalvingForm::BOX_UNALIGNED}, {34, 4, true, HalvingForm::KAISER},
  };
  for (const auto &r : rows)
    EXPECT_EQ(halving_form(r.w, r.h, r.kaiser), r.form) << r.w << "x" << r.h << (r.kaiser ? " kaiser" : " box");
}

TEST_F(Genmip, LockFlagsOfLargeAndSmallChains)
{
  const struct
  {
    const char *name;
    uint32_t fmt, w, h;
    int reserve;
    // One lock for each level, from level 0 down. The last one differs from the others, and its
    // value depends on the format and on the reserved size.
    std::vector<unsigned> flags;
  } rows[] = {
    {"2048 DXT1", DXT1, 2048, 2048, 1024, {0x82, 0x82, 0x12}},
    {"1024x512 DXT5 at half size", DXT5, 1024, 512, 256, {0x82, 0x82, 0x42}},
    {"256 DXT5", DXT5, 256, 256, 256, {0x82, 0x82, 0x42}},
    {"256 RGBA", 21, 256, 256, 256, {0x82, 0x82, 0x2}},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.name);
    // Reserved again for each row, since the block size decides between decoding at full and at
    // half size: 1024 x 512 has to be halved in a block made for 256.
    d3d_genmip_reserve(r.reserve);
    const bool dxt = r.fmt != 21;
    const Header hdr = header(r.fmt, Header::FLG_GENMIP_BOX, r.w, r.h, 3);
    std::vector<uint8_t> level0((size_t)(uint32_t)hdr.getSurfaceSz(0));
    // Any bytes make valid blocks. i * 131 repeats after 256 bytes, so i >> 9 is added to keep
    // distant blocks from being equal.
    for (size_t i = 0; i < level0.size(); ++i)
      level0[i] = (uint8_t)(i * 131 + (i >> 9));
    RecordingTexture t(r.w, r.h, 3, dxt, r.fmt == DXT1 ? 8 : 16);
    EXPECT_TRUE(run(t, hdr, layout7(level0, false), 0, 3));
    EXPECT_EQ(t.flags(), r.flags);
    EXPECT_EQ(t.unlocks, 3);
    // The stored blocks go through the scratch memory but must reach the texture bit for bit, not
    // decoded and encoded again.
    EXPECT_EQ(t.level(0, dxt ? (uint32_t)hdr.getSurfacePitch(0) : r.w * 4), level0) << "level 0 as stored";
    if (dxt)
    {
      // Level 1, decoded at full size or straight to half size, is the encoding of the box filter of the
      // decoded level 0.
      uint32_t w = r.w, h = r.h;
      // box_half also halves w and h, so the next line encodes and compares with the size of level
      // 1.
      const std::vector<uint8_t> ref = box_half(dxt_decode(r.fmt, level0.data(), r.w, r.h), w, h);
      EXPECT_EQ(t.level(1, t.pitches[1]), dxt_encode(r.fmt, ref, w, h));
    }
  }
}

TEST_F(Genmip, RgbaChainsEqualThePlainBoxFilter)
{
  d3d_genmip_reserve(64);
  const struct
  {
    uint32_t w, h;
    int skip, count;
    // Only the last row has padding behind its lines; the other rows are tightly packed.
    uint32_t extraPitch;
  } rows[] = {{64, 64, 0, 7, 0}, {64, 16, 1, 6, 0}, {12, 20, 0, 5, 0}, {1, 8, 0, 4, 0}, {32, 32, 0, 6, 16}};
  for (const auto &r : rows)
  {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " skip " << r.skip << " pitch +" << r.extraPitch);
    const std::vector<uint8_t> pic = photo(r.w, r.h);
    const Header hdr = header(21, Header::FLG_GENMIP_BOX, r.w, r.h, r.skip + r.count);
    // The header describes the file, with its full size and all levels, while the texture below
    // starts at the first level that is kept: 64 x 16 with one level skipped makes a 32 x 8
    // texture.
    uint32_t w = r.w, h = r.h;
    std::vector<uint8_t> ref = pic;
    for (int k = 0; k < r.skip; ++k)
      ref = box_half(ref, w, h);
    RecordingTexture t(w, h, r.count, false, 0, r.extraPitch);
    ASSERT_TRUE(run(t, hdr, layout7(pic, false), r.skip, r.count));
    for (int l = 0; l < r.count; ++l)
    {
      // ref already has the size of texture level 0, so the first pass compares without halving.
      if (l)
        ref = box_half(ref, w, h);
      EXPECT_EQ(t.level(l, w * 4), ref) << "level " << l;
    }
  }
}

TEST_F(Genmip, KaiserChainKeepsAConstantImageAndAveragesTwoByTwo)
{
  d3d_genmip_reserve(64);
  // The bytes of every pixel are 90, 120, 150 and 200. Different values per channel reveal a
  // filter that mixes channels.
  std::vector<uint8_t> flat(64 * 64 * 4);
  for (size_t i = 0; i < flat.size(); ++i)
    flat[i] = (uint8_t)(i % 4 == 3 ? 200 : 90 + 30 * (i % 4));
  RecordingTexture t(64, 64, 7, false);
  ASSERT_TRUE(run(t, header(21, Header::FLG_GENMIP_KAISER, 64, 64, 7), layout7(flat, true), 0, 7));
  for (int l = 1; l < 7; ++l)
  {
    const uint32_t s = 64u >> l;
    const std::vector<uint8_t> got = t.level(l, s * 4);
    // A filter whose weights add up to 1 leaves a flat image alone at the borders too; one step is
    // allowed for rounding.
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], flat[i % 4], 1) << "level " << l << " byte " << i;
  }
  // 2 x 2 to 1 x 1 is the plain average.
  std::vector<uint8_t> four = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
  RecordingTexture small(2, 2, 2, false);
  ASSERT_TRUE(run(small, header(21, Header::FLG_GENMIP_KAISER, 2, 2, 2), layout7(four, true), 0, 2));
  const std::vector<uint8_t> one = small.level(1, 4);
  for (int c = 0; c < 4; ++c)
    EXPECT_NEAR(one[c], (four[c] + four[4 + c] + four[8 + c] + four[12 + c]) / 4, 1) << "channel " << c;
}

TEST_F(Genmip, DxtChainsAreRealEncodingsOfTheFilteredPicture)
{
  d3d_genmip_reserve(256);
  const struct
  {
    const char *name;
    uint32_t fmt, w, h, flags;
    int skip, count;
  } rows[] = {
    {"DXT1 box", DXT1, 256, 256, Header::FLG_GENMIP_BOX, 0, 9},
    {"DXT3 box", DXT3, 128, 64, Header::FLG_GENMIP_BOX, 0, 8},
    {"DXT5 kaiser", DXT5, 256, 128, Header::FLG_GENMIP_KAISER, 0, 9},
    {"DXT5 box, one level passed over", DXT5, 256, 256, Header::FLG_GENMIP_BOX, 1, 8},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.name);
    const std::vector<uint8_t> pic = photo(r.w, r.h);
    const std::vector<uint8_t> level0 = dxt_encode(r.fmt, pic, r.w, r.h);
    const bool kaiser = r.flags & Header::FLG_GENMIP_KAISER;
    const Header hdr = header(r.fmt, r.flags, r.w, r.h, r.skip + r.count);
    const uint32_t bb = r.fmt == DXT1 ? 8 : 16;
    // The kept chain starts r.skip levels down, and max keeps a side from reaching 0.
    RecordingTexture t(std::max(r.w >> r.skip, 1u), std::max(r.h >> r.skip, 1u), r.count, true, bb);
    ASSERT_TRUE(run(t, hdr, layout7(level0, kaiser), r.skip, r.count));
    uint32_t w = r.w, h = r.h;
    // Taken from the encoded level 0, not from the picture: the generator sees only the blocks,
    // and their loss must not count against it.
    std::vector<uint8_t> ref = dxt_decode(r.fmt, level0.data(), w, h);
    std::vector<uint8_t> allGot, allRef;
    for (int l = 0; l < r.count; ++l)
    {
      // With one level passed over, the texture's level 0 is already a halved image, so the
      // reference needs its first halving at once. This holds for a skip of 0 or 1, as in the
      // table.
      if (l || r.skip)
        ref = box_half(ref, w, h);
      const std::vector<uint8_t> blocks = t.level(l, (w + 3) / 4 * bb);
      // Neither the buffer's fill nor all zeros, so a level that was skipped or merely cleared is
      // caught before any comparison of quality.
      EXPECT_NE(blocks, std::vector<uint8_t>(blocks.size(), 0xCD)) << "level " << l << " is written";
      EXPECT_NE(blocks, std::vector<uint8_t>(blocks.size(), 0)) << "level " << l;
      if (l == 0 && !r.skip)
      {
        EXPECT_EQ(blocks, level0) << "level 0 as stored";
        continue;
      }
      // The box chain hands the encoder exactly the box-filtered picture.
      if (!kaiser)
      {
        EXPECT_EQ(blocks, dxt_encode(r.fmt, ref, w, h)) << "level " << l << " " << w << "x" << h;
      }
      const std::vector<uint8_t> got = dxt_decode(r.fmt, blocks.data(), w, h);
      allGot.insert(allGot.end(), got.begin(), got.end());
      allRef.insert(allRef.end(), ref.begin(), ref.end());
      // Small levels have too few blocks for a steady figure; they count only in the joint one
      // after the loop.
      if (w >= 32 && h >= 32)
      {
        EXPECT_GE(psnr(got, ref, r.fmt != DXT1), 30.0) << "level " << l << " " << w << "x" << h;
      }
    }
    EXPECT_GE(psnr(allGot, allRef, r.fmt != DXT1), 30.0) << "the generated levels together";
  }
}

TEST_F(Genmip, ManualDxtAlphaOfDxt3IsRoundedToFourBits)
{
  std::vector<uint8_t> px(16 * 4);
  // The values sit around the rounding borders: 8 gives 0.47 and so 0, 9 gives 0.53 and so 1, 127
  // gives 7 and 128 gives 8, 246 gives 14 and 247 gives 15. Cutting off the low bits instead would
  // turn 9 into 0.
  const uint8_t alphas[16] = {0, 8, 9, 17, 26, 127, 128, 136, 137, 200, 238, 246, 247, 250, 254, 255};
  for (int i = 0; i < 16; ++i)
    px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = 100, px[i * 4 + 3] = alphas[i];
  uint8_t blk[16];
  ManualDXT(1, px.data(), 4, 4, 16, blk, 4);
  for (int i = 0; i < 16; ++i)
  {
    // Two alphas share a byte, the earlier pixel in the low half: pixel 5 is the high half of byte
    // 2.
    const int nib = (blk[i / 2] >> ((i & 1) * 4)) & 15;
    EXPECT_EQ(nib, (int)lround(alphas[i] * 15.0 / 255.0)) << "alpha " << (int)alphas[i];
  }
  // The colour half is a BC1 block of the grey.
  std::vector<uint8_t> back(16 * 4);
  decompress_dxt3(back.data(), 4, 4, 16, blk);
  // The end colours have 5 or 6 bits a channel and cannot hold 100 exactly, hence the slack.
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(back[i * 4], 100, 4);
}

TEST_F(Genmip, OneLevelDxtChainWritesLevelZeroUnchanged)
{
  d3d_genmip_reserve(64);
  const std::vector<uint8_t> level0 = dxt_encode(DXT5, photo(32, 32), 32, 32);
  RecordingTexture t(32, 32, 1, true, 16);
  // The header promises six levels but one is asked for, so level 0 is also the last, and its lock
  // has the flags that end the DXT5 chains above.
  EXPECT_TRUE(run(t, header(DXT5, Header::FLG_GENMIP_BOX, 32, 32, 6), layout7(level0, false), 0, 1));
  EXPECT_EQ(t.flags(), std::vector<unsigned>{0x42});
  // 32 pixels are 8 blocks of 16 bytes, 128 bytes a row.
  EXPECT_EQ(t.level(0, 128), level0);
}

TEST_F(Genmip, NpotDxtLevelZeroKeepsItsWholeBlocksAndZeroEdges)
{
  d3d_genmip_reserve(64);
  // 22 x 18 DXT1: the file holds 5 x 4 whole blocks, the image rounds up to 6 x 5.
  const Header hdr = header(DXT1, Header::FLG_GENMIP_BOX, 22, 18, 3);
  // The file counts 22 / 4 = 5 and 18 / 4 = 4 blocks, rounded down, so the last 2 pixels each way
  // have no data.
  ASSERT_EQ(hdr.getSurfaceSz(0), 5 * 4 * 8);
  std::vector<uint8_t> level0 = dxt_encode(DXT1, photo(20, 16), 20, 16);
  RecordingTexture t(22, 18, 3, true);
  ASSERT_TRUE(run(t, hdr, layout7(level0, false), 0, 3));
  // The texture has 6 x 5 blocks. Each stored row of 40 bytes goes to the start of a 48-byte row,
  // and the sixth column and fifth row are zeros, not the 0xCD of the buffer.
  std::vector<uint8_t> want(6 * 5 * 8, 0);
  for (int y = 0; y < 4; ++y)
    memcpy(&want[y * 48], &level0[y * 40], 40);
  EXPECT_EQ(t.level(0, 48), want);
  // 11 x 9 rounds up to 3 x 3 blocks, 24 bytes a row, which gives the 72 bytes compared next.
  EXPECT_EQ(t.pitches[1], 3u * 8) << "11 x 9 in round-up blocks";
  EXPECT_NE(t.level(1, 24), std::vector<uint8_t>(24 * 3, 0xCD));
}

// Records of a difference: base and target are blocks of their formats, block_equal marks blocks left alone.
std::vector<uint8_t> difference(uint32_t fmt, uint32_t base_fmt, const std::vector<uint8_t> &base, const std::vector<uint8_t> &target,
  uint32_t n, const std::vector<bool> &has_record, bool kaiser)
{
  const uint32_t bb = fmt == DXT5 ? 16 : 8, baseBb = base_fmt == DXT5 ? 16 : 8;
  // Counts the blocks without a record, the number that the stream stores in its fourth word.
  uint32_t equal = 0;
  for (bool r : has_record)
    equal += !r;
  const float alpha = 4.f, stretch = 1.f;
  // The filter's alpha and stretch sit between the first word and the count. The box filter keeps
  // both words, as zeros, so the head is 16 bytes either way.
  uint32_t words[4] = {0, 0, 0, equal};
  if (kaiser)
    memcpy(&words[1], &alpha, 4), memcpy(&words[2], &stretch, 4);
  std::vector<uint8_t> s((const uint8_t *)words, (const uint8_t *)words + 16);
  // A count of 0 or n already says which blocks have records, so the mask is left out. Writing it
  // anyway would shift every record behind it.
  if (equal != 0 && equal != n)
  {
    // One bit a block, lowest first, set where a record follows; 128 blocks take 4 words.
    std::vector<uint32_t> mask((n + 31) / 32, 0);
    for (uint32_t i = 0; i < n; ++i)
      if (has_record[i])
        mask[i / 32] |= 1u << (i % 32);
    s.insert(s.end(), (const uint8_t *)mask.data(), (const uint8_t *)mask.data() + mask.size() * 4);
  }
  // Each colour field is subtracted on its own and wraps within its bits, so no borrow reaches its
  // neighbour: blue 1 minus 2 is 31, and 2 + 31 cut to five bits is 1 again.
  auto sub565 = [](uint16_t t, uint16_t b) {
    return (uint16_t)((((t & 0xF800) - (b & 0xF800)) & 0xF800) | (((t & 0x07E0) - (b & 0x07E0)) & 0x07E0) | (((t & 0x1F) - (b & 0x1F)) & 0x1F));
  };
  // All alpha records come before the first colour record, which is why there are two loops over
  // the blocks and not one.
  if (fmt == DXT5)
    for (uint32_t i = 0; i < n; ++i)
      if (has_record[i])
      {
        const uint8_t *t = &target[i * bb];
        uint8_t rec[8];
        if (base_fmt == DXT5)
        {
          // The two end values are differences that wrap at 256; the six bytes of indices are
          // XORed. Over a DXT1 base, which has no alpha half, the target's 8 bytes are stored as
          // they are.
          const uint8_t *b = &base[i * baseBb];
          rec[0] = (uint8_t)(t[0] - b[0]), rec[1] = (uint8_t)(t[1] - b[1]);
          for (int k = 2; k < 8; ++k)
            rec[k] = t[k] ^ b[k];
        }
        else
          memcpy(rec, t, 8);
        s.insert(s.end(), rec, rec + 8);
      }
  for (uint32_t i = 0; i < n; ++i)
    if (has_record[i])
    {
      // In a 16-byte block the colour half starts at byte 8. Target and base are stepped
      // separately because their block sizes may differ.
      const uint8_t *t = &target[i * bb + (fmt == DXT5 ? 8 : 0)], *b = &base[i * baseBb + (base_fmt == DXT5 ? 8 : 0)];
      uint8_t rec[8];
      for (int e = 0; e < 2; ++e)
      {
        // The end colours are little-endian words and are joined before the subtraction, since
        // green lies across both bytes.
        const uint16_t v = sub565((uint16_t)(t[e * 2] | t[e * 2 + 1] << 8), (uint16_t)(b[e * 2] | b[e * 2 + 1] << 8));
        rec[e * 2] = (uint8_t)v, rec[e * 2 + 1] = (uint8_t)(v >> 8);
      }
      for (int k = 4; k < 8; ++k)
        rec[k] = t[k] ^ b[k];
      s.insert(s.end(), rec, rec + 8);
    }
  return s;
}

TEST_F(Genmip, PairedDifferencesRebuildTheTargetBlocksExactly)
{
  d3d_genmip_reserve(64);
  // 16 x 8 blocks, so N is 128.
  constexpr uint32_t W = 64, H = 32, N = (W / 4) * (H / 4);
  const struct
  {
    const char *name;
    uint32_t fmt, baseFmt;
    int records; // 0 every block, 1 some, 2 none
    bool kaiser;
  } rows[] = {
    {"DXT1 on DXT1, some blocks", DXT1, DXT1, 1, false}, {"DXT5 on DXT5, every block", DXT5, DXT5, 0, true},
    {"DXT5 on DXT1", DXT5, DXT1, 1, false},            {"DXT1 on DXT5", DXT1, DXT5, 1, true},
    {"DXT5 on DXT5, no block", DXT5, DXT5, 2, false},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.name);
    const std::vector<uint8_t> basePic = photo(W, H);
    std::vector<uint8_t> targetPic = basePic;
    // Blue and alpha change while red and green stay, so colour and alpha records are both far
    // from zero.
    for (size_t i = 0; i < targetPic.size(); i += 4)
      targetPic[i] = (uint8_t)(targetPic[i] ^ 0x5A), targetPic[i + 3] = (uint8_t)(255 - targetPic[i + 3]);
    const std::vector<uint8_t> base = dxt_encode(r.baseFmt, basePic, W, H);
    std::vector<uint8_t> target = dxt_encode(r.fmt, targetPic, W, H);
    // All true for 0, all false for the other two; the loop then fills in the mixed case.
    std::vector<bool> has(N, r.records == 0);
    const uint32_t bb = r.fmt == DXT5 ? 16 : 8, baseBb = r.baseFmt == DXT5 ? 16 : 8;
    for (uint32_t i = 0; i < N; ++i)
    {
      // True unless i is a multiple of 3, so 43 of the 128 blocks have no record and the mask is
      // needed.
      if (r.records == 1)
        has[i] = (i * 7) % 3 != 0;
      if (has[i])
        continue;
      // A block without a record is the base block in the texture's format.
      uint8_t *t = &target[i * bb];
      const uint8_t *b = &base[i * baseBb];
      if (r.fmt == DXT5 && r.baseFmt == DXT1)
      {
        static const uint8_t opaque[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
        memcpy(t, opaque, 8), memcpy(t + 8, b, 8);
      }
      else if (r.fmt == DXT1 && r.baseFmt == DXT5)
        memcpy(t, b + 8, 8);
      else
        memcpy(t, b, bb);
    }
    const uint32_t flags = (r.kaiser ? Header::FLG_GENMIP_KAISER : Header::FLG_GENMIP_BOX) | Header::FLG_NEED_PAIRED_BASETEX;
    RecordingTexture t(W, H, 3, true, bb);
    ASSERT_TRUE(run(t, header(r.fmt, flags, W, H, 3), difference(r.fmt, r.baseFmt, base, target, N, has, r.kaiser), 0, 3, 0, &base,
      r.baseFmt));
    EXPECT_EQ(t.level(0, W / 4 * bb), target);
  }
}

TEST_F(Genmip, RefusalsGiveFalseAndTouchNothing)
{
  // Nothing reserved: false before any lock, and no critical section exists.
  d3d_genmip_reserve(0);
  EXPECT_EQ(genmip_lock(), nullptr);
  const std::vector<uint8_t> rgba = photo(32, 32);
  {
    RecordingTexture t(32, 32, 2, false);
    EXPECT_FALSE(run(t, header(21, Header::FLG_GENMIP_BOX, 32, 32, 2), layout7(rgba, false), 0, 2));
    EXPECT_TRUE(t.locks.empty());
  }
  // Level 0 larger than the scratch block, for both forms.
  d3d_genmip_reserve(16);
  const struct
  {
    const char *name;
    uint32_t fmt, w, h;
  } rows[] = {{"RGBA 256", 21, 256, 256}, {"DXT5 512", DXT5, 512, 512}, {"DXT1 NPOT too large", DXT1, 300, 300}};
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.name);
    const Header hdr = header(r.fmt, Header::FLG_GENMIP_BOX, r.w, r.h, 2);
    RecordingTexture t(r.w, r.h, 2, r.fmt != 21, 16);
    // The stream is complete, trailing word included, so the size alone causes the refusal.
    EXPECT_FALSE(run(t, hdr, std::vector<uint8_t>((size_t)(uint32_t)hdr.getSurfaceSz(0) + 4, 7), 0, 2));
    EXPECT_TRUE(t.locks.empty());
  }
  // Short data, a short trailing word, a failed lock, a difference without its base.
  d3d_genmip_reserve(64);
  const std::vector<uint8_t> dxt = dxt_encode(DXT1, photo(32, 32), 32, 32);
  {
    RecordingTexture t(32, 32, 3, true);
    std::vector<uint8_t> s = layout7(dxt, false);
    // First one byte of level 0 is missing, then half of the trailing word. Both are found before
    // a lock, so the texture keeps its old contents.
    s.resize(dxt.size() - 1);
    EXPECT_FALSE(run(t, header(DXT1, Header::FLG_GENMIP_BOX, 32, 32, 3), s, 0, 3));
    s = layout7(dxt, false);
    s.resize(s.size() - 2);
    EXPECT_FALSE(run(t, header(DXT1, Header::FLG_GENMIP_BOX, 32, 32, 3), s, 0, 3));
    EXPECT_TRUE(t.locks.empty());
  }
  {
    RecordingTexture t(32, 32, 3, true);
    // Unlike the other refusals this one comes late: level 0 has already been written when the
    // chain fails.
    t.failLockAt = 1;
    EXPECT_FALSE(run(t, header(DXT1, Header::FLG_GENMIP_BOX, 32, 32, 3), layout7(dxt, false), 0, 3));
    EXPECT_EQ(t.unlocks, 1) << "level 0 was written and unlocked, then the lock of level 1 failed";
  }
  {
    RecordingTexture t(32, 32, 3, true);
    // A count of 0 equal blocks means that every block has a record and no mask follows, so the
    // 512 bytes of blocks are a complete set of records.
    const uint32_t words[4] = {0, 0, 0, 0};
    std::vector<uint8_t> s((const uint8_t *)words, (const uint8_t *)words + 16);
    s.insert(s.end(), dxt.begin(), dxt.end());
    EXPECT_FALSE(run(t, header(DXT1, Header::FLG_GENMIP_BOX | Header::FLG_NEED_PAIRED_BASETEX, 32, 32, 3), s, 0, 3));
    // 4 blocks against the 64 of a 32 x 32 level; reading on would leave the base's memory.
    const std::vector<uint8_t> smallBase(8 * 4, 0);
    EXPECT_FALSE(run(t, header(DXT1, Header::FLG_GENMIP_BOX | Header::FLG_NEED_PAIRED_BASETEX, 32, 32, 3), s, 0, 3, 0, &smallBase, DXT1))
      << "a base with fewer blocks than the difference";
    EXPECT_TRUE(t.locks.empty());
  }
}

namespace
{
// A stream that throws after a number of bytes, as a decoder does on broken data.
class ThrowingLoad final : public IBaseLoad
{
public:
  explicit ThrowingLoad(int n) : left(n) {}
  void read(void *ptr, int size) override
  {
    // A short read counts as broken data here, so read either fills the whole buffer or throws.
    if (tryRead(ptr, size) != size)
      throw LoadException("broken", 0);
  }
  int tryRead(void *ptr, int size) override
  {
    // The read that crosses the limit still returns what is left; the one after it throws. A
    // caller that retries after a short read therefore cannot loop forever.
    if (left <= 0)
      throw LoadException("broken", 0);
    const int n = std::min(size, left);
    memset(ptr, 0x11, n);
    left -= n;
    return n;
  }
  int tell() override { return 0; }
  // Seeks do nothing and the position stays 0, so the stream suits only code that reads straight
  // ahead.
  void seekto(int) override {}
  void seekrel(int) override {}
  const char *getTargetName() override { return "throwing"; }
  int64_t getTargetDataSize() override { return -1; }

private:
  int left;
};
} // namespace

TEST_F(Genmip, AThrowingStreamLeavesTheCriticalSectionFree)
{
  d3d_genmip_reserve(64);
  RecordingTexture t(32, 32, 2, false);
  // Level 0 needs 32 * 32 * 4 = 4096 bytes, so the stream breaks off in the middle of it, while
  // the generator is at work.
  ThrowingLoad crd(1000);
  EXPECT_THROW(generate_mip_chain(&t, nullptr, 0, 0, header(21, Header::FLG_GENMIP_BOX, 32, 32, 2), crd, 0, 2, 0, GenMipHooks{}),
    IGenLoad::LoadException);
  ASSERT_NE(genmip_lock(), nullptr);
  // The exception has to release the section as it leaves; a count left at 1 would block every
  // other thread that generates mips.
  EXPECT_EQ(genmip_lock()->lockCount(), 0);
  // The next chain runs.
  const std::vector<uint8_t> pic = photo(32, 32);
  // The scratch block must still be usable after the interrupted chain, without being reserved
  // again.
  EXPECT_TRUE(run(t, header(21, Header::FLG_GENMIP_BOX, 32, 32, 2), layout7(pic, false), 0, 2));
}
