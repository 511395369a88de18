/*
 * Checks the DXT block decompressors against independent answers: palettes worked out by hand, a
 * slow per-pixel reference decoder, libsquish, and textures made by the nvcompress tool. Blocks
 * come from a seeded generator, a packing helper or an encoded file, and a dispatcher picks the
 * decoder for the format. The decoders write BGRA while the reference and libsquish give RGBA, so
 * comparisons between them swap red and blue. Some destinations end against an inaccessible page,
 * which turns an overrun into a crash. The downsampling decoders must equal a full decode followed
 * by a box filter.
 */
#include <math/dxtDecompress.h>
#include <math/imageFunctions.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/tempDir.h>
#include <gtest/gtest.h>
#include <squish.h>
#include <fstream>
#include <random>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
// Destination whose last byte is followed by an inaccessible page, so a write past the image faults.
class GuardedBuffer
{
public:
  explicit GuardedBuffer(size_t n) : size(n)
  {
    // The size is rounded up to whole pages and one guard page is added. With 4096-byte pages and
    // n = 20, span is 8192 and data starts at offset 4076, so byte 20 is the first byte of the
    // guard page. The start is therefore often not 16-byte aligned, which also exercises unaligned
    // stores.
    const size_t pg = (size_t)sysconf(_SC_PAGESIZE);
    span = (n + pg - 1) / pg * pg + pg;
    base = (unsigned char *)mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mprotect(base + span - pg, pg, PROT_NONE);
    data = base + span - pg - n;
    memset(data, 0xCD, n);
  }
  ~GuardedBuffer() { munmap(base, span); }
  unsigned char *data;
  size_t size;

private:
  unsigned char *base;
  size_t span;
};

// F_DXT1 and F_DXT1A share one block layout and differ only in the alpha of index 3 in
// three-colour blocks. The numeric values feed the random seeds, so reordering them changes the
// tested data.
enum Fmt
{
  F_DXT1,
  F_DXT1A,
  F_DXT3,
  F_DXT5
};

// Reference S3TC decoder, one pixel at a time, in RGBA order.
void dxt_ref_pixel(Fmt f, const unsigned char *blk, int i, unsigned char rgba[4])
{
  // DXT3 and DXT5 blocks put 8 bytes of alpha before the colour half; DXT1 blocks are the colour
  // half alone.
  const unsigned char *c = (f == F_DXT1 || f == F_DXT1A) ? blk : blk + 8;
  int e[2] = {c[0] + 256 * c[1], c[2] + 256 * c[3]};
  int ch[2][3];
  for (int k = 0; k < 2; k++)
  {
    // Plain division and remainder split the 5:6:5 word, and the top bits are repeated in the low
    // ones so that full scale reaches 255: red 31 gives 248 + 7, green 63 gives 252 + 3.
    int r = e[k] / 2048, g = (e[k] / 32) % 64, b = e[k] % 32;
    ch[k][0] = r * 8 + r / 4;
    ch[k][1] = g * 4 + g / 16;
    ch[k][2] = b * 8 + b / 4;
  }
  // Each row of four pixels has one index byte, lowest bits first. Pixel 6 reads c[5] shifted
  // right by 4.
  int index = (c[4 + i / 4] >> (2 * (i % 4))) & 3;
  // Endpoint order selects the palette only for DXT1, where equal endpoints also mean three
  // colours. DXT3 and DXT5 use four colours whatever the order.
  bool four = f == F_DXT3 || f == F_DXT5 || e[0] > e[1];
  rgba[3] = 255;
  for (int k = 0; k < 3; k++)
  {
    int v;
    if (index < 2)
      v = ch[index][k];
    else if (four)
      v = index == 2 ? (2 * ch[0][k] + ch[1][k]) / 3 : (ch[0][k] + 2 * ch[1][k]) / 3;
    else
      v = index == 2 ? (ch[0][k] + ch[1][k]) / 2 : 0;
    rgba[k] = (unsigned char)v;
  }
  if (!four && index == 3 && f == F_DXT1A) rgba[3] = 0;
  if (f == F_DXT3)
  {
    // Two pixels share a byte, the even one in the low nibble. Multiplying by 17 repeats the
    // nibble, so 0xA becomes 0xAA.
    int nib = (blk[i / 2] >> (4 * (i % 2))) & 15;
    rgba[3] = (unsigned char)(nib * 17);
  }
  if (f == F_DXT5)
  {
    int a0 = blk[0], a1 = blk[1];
    uint64_t bits = 0;
    // The six index bytes are joined into one 48-bit little-endian number first, because a 3-bit
    // index can straddle two bytes: pixel 2 uses bits 6 to 8.
    for (int b = 5; b >= 0; b--) bits = bits * 256 + blk[2 + b];
    int ai = (int)((bits >> (3 * i)) & 7);
    // With a0 > a1 there are six blends in sevenths; otherwise four in fifths plus fixed 0 and
    // 255. For a0 = 255, a1 = 0, index 2 gives 6 * 255 / 7 = 218, and with the endpoints swapped
    // it gives 255 / 5 = 51. Division truncates, and the decoders must match that exactly.
    int a;
    if (ai == 0)
      a = a0;
    else if (ai == 1)
      a = a1;
    else if (a0 > a1)
      a = ((8 - ai) * a0 + (ai - 1) * a1) / 7;
    else if (ai < 6)
      a = ((6 - ai) * a0 + (ai - 1) * a1) / 5;
    else
      a = ai == 6 ? 0 : 255;
    rgba[3] = (unsigned char)a;
  }
}

int dxt_block_bytes(Fmt f)
{
  return f == F_DXT1 || f == F_DXT1A ? 8 : 16;
}

// Lets the tests loop over formats while still calling each public decoder directly. The pitch is
// in bytes between destination rows.
void dxt_decode(Fmt f, unsigned char *dst, int w, int h, int pitch, const unsigned char *src)
{
  switch (f)
  {
  case F_DXT1:
    decompress_dxt1(dst, w, h, pitch, src);
    break;
  case F_DXT1A:
    decompress_dxt1a(dst, w, h, pitch, src);
    break;
  case F_DXT3:
    decompress_dxt3(dst, w, h, pitch, src);
    break;
  case F_DXT5:
    decompress_dxt5(dst, w, h, pitch, src);
    break;
  }
}

// Decodes one block with 4x4 output and returns the 16 pixels as RGBA.
std::vector<unsigned char> dxt_decode_block_rgba(Fmt f, const unsigned char *blk)
{
  unsigned char bgra[64];
  dxt_decode(f, bgra, 4, 4, 16, blk);
  std::vector<unsigned char> out(64);
  for (int i = 0; i < 16; i++)
  {
    out[i * 4 + 0] = bgra[i * 4 + 2];
    out[i * 4 + 1] = bgra[i * 4 + 1];
    out[i * 4 + 2] = bgra[i * 4 + 0];
    out[i * 4 + 3] = bgra[i * 4 + 3];
  }
  return out;
}

// Packs a colour half in its little-endian byte order. Pixel 0 takes the lowest two bits of idx,
// so 0xE4 (binary 11 10 01 00) gives indices 0, 1, 2, 3 in the first row and 0 in the other rows.
std::vector<unsigned char> dxt_color_block(uint16_t c0, uint16_t c1, uint32_t idx)
{
  return {(unsigned char)c0,  (unsigned char)(c0 >> 8),  (unsigned char)c1,          (unsigned char)(c1 >> 8),
          (unsigned char)idx, (unsigned char)(idx >> 8), (unsigned char)(idx >> 16), (unsigned char)(idx >> 24)};
}

// A fixed seed makes a failing block reproducible from the format, size or block number in the
// failure message.
std::vector<unsigned char> dxt_random_blocks(size_t n, unsigned seed)
{
  std::mt19937 g(seed);
  std::vector<unsigned char> v(n);
  for (auto &b : v) b = (unsigned char)g();
  return v;
}
} // namespace

TEST(DxtDecode, RedBlueEndpointsGiveThePaletteInByteOrderBGRA)
{
  // Indices 0, 1, 2, 3 along the first row.
  auto blk = dxt_color_block(0xF800, 0x001F, 0xE4);
  unsigned char px[64];
  decompress_dxt1(px, 4, 4, 16, blk.data());
  // 0xF800 > 0x001F selects four colours. Index 2 is two thirds red and one third blue, so red is
  // 2 * 255 / 3 = 170 and blue is 85.
  const unsigned char want[4][4] = {{0, 0, 255, 255}, {255, 0, 0, 255}, {85, 0, 170, 255}, {170, 0, 85, 255}};
  for (int i = 0; i < 4; i++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(px[i * 4 + c], want[i][c]) << i;
}

TEST(DxtDecode, ThreeColourBlocks)
{
  // The first two rows have c0 < c1 and the next two have c0 == c1, and both must give three
  // colours. The midpoint of 0 and 255 truncates to 127, and index 3 is black, transparent only
  // for the dxt1a decoder.
  struct Case
  {
    uint16_t c0, c1;
    bool a;
    unsigned char p2[4], p3[4]; // BGRA of indices 2 and 3
  } cases[] = {
      {0x001F, 0xF800, false, {127, 0, 127, 255}, {0, 0, 0, 255}},  {0x001F, 0xF800, true, {127, 0, 127, 255}, {0, 0, 0, 0}},
      {0x07E0, 0x07E0, false, {0, 255, 0, 255}, {0, 0, 0, 255}},    {0x07E0, 0x07E0, true, {0, 255, 0, 255}, {0, 0, 0, 0}},
      {0xF800, 0x001F, true, {85, 0, 170, 255}, {170, 0, 85, 255}}, // four-colour in dxt1a too
  };
  for (const Case &k : cases)
  {
    auto blk = dxt_color_block(k.c0, k.c1, 0xE4);
    unsigned char px[64];
    (k.a ? decompress_dxt1a : decompress_dxt1)(px, 4, 4, 16, blk.data());
    EXPECT_EQ(0, memcmp(px + 8, k.p2, 4)) << std::hex << k.c0 << " " << k.c1 << " " << k.a;
    EXPECT_EQ(0, memcmp(px + 12, k.p3, 4)) << std::hex << k.c0 << " " << k.c1 << " " << k.a;
  }
}

TEST(DxtDecode, Expansion565IsBitReplication)
{
  for (int v = 0; v < 64; v++)
  {
    // Values below 32 go into red and blue together. Larger ones do not fit in five bits, so from
    // there on only the green block is checked. All indices are 0, which yields c0 in either
    // palette mode, so the order of the endpoints does not matter.
    uint16_t word = v < 32 ? (uint16_t)((v << 11) | v) : (uint16_t)((v - 32) << 5);
    uint16_t g = (uint16_t)(v << 5);
    auto blk = dxt_color_block(word, 0, 0);
    auto gb = dxt_color_block(g, 0, 0);
    unsigned char px[64], gp[64];
    decompress_dxt1(px, 4, 4, 16, blk.data());
    decompress_dxt1(gp, 4, 4, 16, gb.data());
    if (v < 32)
    {
      // For v = 21 this expects 168 | 5 = 173.
      EXPECT_EQ(px[2], (v << 3) | (v >> 2));
      EXPECT_EQ(px[0], (v << 3) | (v >> 2));
    }
    EXPECT_EQ(gp[1], (v << 2) | (v >> 4));
  }
}

TEST(DxtDecode, Dxt5AlphaPalettes)
{
  struct Case
  {
    // One row for each endpoint order plus equal endpoints, which must fall into the mode with
    // fixed 0 and 255 at indices 6 and 7.
    unsigned char a0, a1, want[8];
  } cases[] = {{255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
               {0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
               {100, 100, {100, 100, 100, 100, 100, 100, 0, 255}}};
  for (const Case &k : cases)
  {
    // Pixel i takes alpha index i % 8.
    std::vector<unsigned char> blk(16, 0);
    blk[0] = k.a0;
    blk[1] = k.a1;
    uint64_t bits = 0;
    for (int i = 0; i < 16; i++) bits |= (uint64_t)(i % 8) << (3 * i);
    for (int b = 0; b < 6; b++) blk[2 + b] = (unsigned char)(bits >> (8 * b));
    unsigned char px[64];
    decompress_dxt5(px, 4, 4, 16, blk.data());
    for (int i = 0; i < 16; i++) EXPECT_EQ(px[i * 4 + 3], k.want[i % 8]) << (int)k.a0 << " " << (int)k.a1 << " pixel " << i;
  }
}

TEST(DxtDecode, Dxt3AlphaExpandsEachNibble)
{
  std::vector<unsigned char> blk(16, 0);
  // Pixel 0 is the low nibble 5 and pixel 1 the high nibble A. Byte 7 covers the last two pixels,
  // so both ends of the alpha half are checked.
  blk[0] = 0xA5;
  blk[7] = 0xF0;
  unsigned char px[64];
  decompress_dxt3(px, 4, 4, 16, blk.data());
  EXPECT_EQ(px[3], 0x55);
  EXPECT_EQ(px[7], 0xAA);
  EXPECT_EQ(px[14 * 4 + 3], 0x00);
  EXPECT_EQ(px[15 * 4 + 3], 0xFF);
}

// Any size: only the image's own pixels are written, at row_pitch apart, and each one is the reference decode.
TEST(DxtDecode, AnySizeMatchesReferenceAndStaysInsideTheImage)
{
  for (Fmt f : {F_DXT1, F_DXT1A, F_DXT3, F_DXT5})
    for (int w : {1, 2, 5, 8, 12, 16, 20, 33})
      for (int h : {1, 3, 4, 8, 9})
      {
        // Partial blocks at the right and bottom edges still take a whole source block: 5x3 needs
        // 2x1 blocks, and the surplus pixels must be dropped.
        const int bw = (w + 3) / 4, bh = (h + 3) / 4;
        auto src = dxt_random_blocks((size_t)bw * bh * dxt_block_bytes(f), w * 100 + h + f);
        // With a tightly packed pitch the last pixel touches the guard page, so storing a full 4x4
        // block at the bottom right corner of a partial one would fault.
        GuardedBuffer dst((size_t)w * h * 4);
        dxt_decode(f, dst.data, w, h, w * 4, src.data());
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++)
          {
            unsigned char r[4];
            // The first term finds the block and the second the pixel in it. For w = 8, pixel (5,
            // 6) lies in block 1 * 2 + 1 = 3 at position 2 * 4 + 1 = 9.
            dxt_ref_pixel(f, src.data() + ((size_t)(y / 4) * bw + x / 4) * dxt_block_bytes(f), (y % 4) * 4 + x % 4, r);
            const unsigned char *p = dst.data + ((size_t)y * w + x) * 4;
            ASSERT_TRUE(p[0] == r[2] && p[1] == r[1] && p[2] == r[0] && p[3] == r[3])
                << "fmt " << f << " " << w << "x" << h << " at " << x << "," << y;
          }
      }
  // A zero width or negative height must return before touching either pointer; the null source
  // would fault on a read.
  unsigned char untouched = 0x5A;
  decompress_dxt5(&untouched, 0, 4, 0, nullptr);
  decompress_dxt1(&untouched, 4, -4, 16, nullptr);
  EXPECT_EQ(untouched, 0x5A);
}

TEST(DxtDecode, DecodeByFlag)
{
  // Sized for the DXT5 case: 8x8 is four blocks of 16 bytes. The DXT1 case reads only the first 32
  // bytes.
  auto src = dxt_random_blocks(16 * 4, 9);
  unsigned char a[256], b[256];
  decompress_dxt(a, 8, 8, 32, src.data(), true);
  decompress_dxt1(b, 8, 8, 32, src.data());
  EXPECT_EQ(0, memcmp(a, b, sizeof(a)));
  decompress_dxt(a, 8, 8, 32, src.data(), false);
  decompress_dxt5(b, 8, 8, 32, src.data());
  EXPECT_EQ(0, memcmp(a, b, sizeof(a)));
}

TEST(DxtDecode, DownsampleVariantsEqualBoxOfTheDecode)
{
  using Dn = void (*)(unsigned char *, int, int, int, const unsigned char *, unsigned char *);
  struct Variant
  {
    Fmt f;
    Dn fn;
  } variants[] = {
      {F_DXT1, &decompress_dxt1_downsample4x}, {F_DXT3, &decompress_dxt3_downsample4x}, {F_DXT5, &decompress_dxt5_downsample4x}};
  for (const Variant &v : variants)
    for (int w : {4, 8, 12, 20, 32})
      for (int h : {4, 8, 12})
      {
        auto src = dxt_random_blocks((size_t)(w / 4) * (h / 4) * dxt_block_bytes(v.f), w * 7 + h);
        // Halving both sides leaves (w / 2) * (h / 2) pixels of 4 bytes, which is w * h bytes. The
        // box filter takes the size of the destination, not of the source.
        std::vector<unsigned char> full((size_t)w * h * 4), want((size_t)w * h);
        dxt_decode(v.f, full.data(), w, h, w * 4, src.data());
        imagefunctions::downsample4x_c(want.data(), full.data(), w / 2, h / 2);
        // The scratch area holds four full-width rows of 4-byte pixels, one row of blocks. It is
        // guarded too, so a decoder that needs more faults.
        GuardedBuffer dst((size_t)w * h), scratch((size_t)w * 16);
        v.fn(dst.data, w, h, w * 4, src.data(), scratch.data);
        ASSERT_EQ(0, memcmp(dst.data, want.data(), want.size())) << v.f << " " << w << "x" << h;
      }
}

TEST(DxtDecode, DownsampleVariantsRejectWrongSizes)
{
  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  vesta_test::CheckCapture::clear();
  auto src = dxt_random_blocks(16 * 16, 2);
  unsigned char dst[256], scratch[1024];
  memset(dst, 0x11, sizeof(dst));
  struct Case
  {
    // The first three rows have a matching pitch and a bad width or height; the last has a good
    // size and a pitch of 40 instead of 32. Each must raise one assert and leave dst alone.
    int w, h, pitch;
  } cases[] = {{2, 4, 8}, {6, 4, 24}, {8, 6, 32}, {8, 4, 40}};
  for (const Case &k : cases) decompress_dxt5_downsample4x(dst, k.w, k.h, k.pitch, src.data(), scratch);
  hooks.restore();
  EXPECT_EQ(vesta_test::CheckCapture::asserts.size(), 4u);
  // The captured text is compared literally, so rewording the condition in the decoder means
  // updating this string.
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("lw >= 4 && (lw&3) == 0 && (lh&3) == 0 && (row_pitch == lw*4)"));
  for (unsigned char b : dst) ASSERT_EQ(b, 0x11);
  unsigned char two[16];
  // 4x4 is the smallest accepted size and gives a 2x2 result of 16 bytes.
  decompress_dxt1_downsample4x(two, 4, 4, 16, src.data(), scratch);
  unsigned char full[64], want[16];
  decompress_dxt1(full, 4, 4, 16, src.data());
  imagefunctions::downsample4x_c(want, full, 2, 2);
  EXPECT_EQ(0, memcmp(two, want, 16));
}

// Random blocks (both DXT1 modes, every alpha mode) against libsquish.
TEST(DxtOracle, RandomBlocksAgreeWithSquish)
{
  struct Pair
  {
    Fmt f;
    int sq;
  } pairs[] = {{F_DXT1, squish::kDxt1}, {F_DXT1A, squish::kDxt1}, {F_DXT3, squish::kDxt3}, {F_DXT5, squish::kDxt5}};
  for (const Pair &p : pairs)
  {
    auto src = dxt_random_blocks(4000 * dxt_block_bytes(p.f), 40 + p.f);
    for (int b = 0; b < 4000; b++)
    {
      const unsigned char *blk = src.data() + (size_t)b * dxt_block_bytes(p.f);
      auto ours = dxt_decode_block_rgba(p.f, blk);
      unsigned char sq[64];
      squish::Decompress(sq, blk, p.sq);
      const bool threeColour = (blk[0] | blk[1] << 8) <= (blk[2] | blk[3] << 8);
      for (int i = 0; i < 64; i++)
      {
        // squish decodes DXT1 index 3 of three-colour blocks as transparent; plain DXT1 keeps it opaque.
        if (p.f == F_DXT1 && threeColour && i % 4 == 3) continue;
        ASSERT_EQ(ours[i], sq[i]) << "fmt " << p.f << " block " << b << " byte " << i;
      }
    }
  }
}

namespace
{
// Writes a 32-bit top-down TGA of a smooth picture with soft edges and a varying alpha.
void dxt_write_tga(const std::string &path, int w, int h)
{
  // An 18-byte TGA header: uncompressed true colour, little-endian sizes, 32 bits per pixel, and a
  // descriptor with 8 alpha bits and the top-down flag. Without that flag the picture would be
  // read upside down.
  std::vector<unsigned char> f(18, 0);
  f[2] = 2;
  f[12] = (unsigned char)w, f[13] = (unsigned char)(w >> 8);
  f[14] = (unsigned char)h, f[15] = (unsigned char)(h >> 8);
  f[16] = 32;
  f[17] = 8 | 0x20;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
    {
      double dx = x - w / 2.0, dy = y - h / 3.0;
      f.push_back((unsigned char)(128 + 127 * sin(x * 0.21)));                      // B
      f.push_back((unsigned char)((x * 3 + y * 5) & 255));                          // G
      f.push_back((unsigned char)(dx * dx + dy * dy < w * w / 9.0 ? 230 : 20 + y)); // R
      f.push_back((unsigned char)((x + y) * 255 / (w + h)));                        // A
    }
  std::ofstream(path, std::ios::binary).write((const char *)f.data(), f.size());
}

// Skips the 128 bytes of magic and header and returns the top-level blocks. A missing, short or
// foreign file yields an empty vector, which the caller turns into a test failure.
std::vector<unsigned char> dxt_read_dds_blocks(const std::string &path, size_t want)
{
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (all.size() < 128 + want || memcmp(all.data(), "DDS ", 4) != 0) return {};
  return std::vector<unsigned char>(all.begin() + 128, all.begin() + 128 + want);
}
} // namespace

// Blocks from a real encoder: nvcompress BC1/BC2/BC3, decoded by ours, the reference and libsquish.
TEST(DxtOracle, NvcompressTexturesAgreeWithSquishAndReference)
{
  vesta_test::TempDir dir("dxtnv_");
  const int w = 64, h = 32;
  dxt_write_tga(dir.path("pic.tga"), w, h);
  struct Job
  {
    const char *opt;
    Fmt f;
    int sq;
  } jobs[] = {{"-bc1", F_DXT1, squish::kDxt1},
              {"-bc1a", F_DXT1A, squish::kDxt1},
              {"-bc2", F_DXT3, squish::kDxt3},
              {"-bc3", F_DXT5, squish::kDxt5}};
  for (const Job &j : jobs)
  {
    std::string dds = dir.path(std::string(j.opt + 1) + ".dds");
    std::string cmd =
        std::string("nvcompress -nocuda -nomips ") + j.opt + " '" + dir.path("pic.tga") + "' '" + dds + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto blocks = dxt_read_dds_blocks(dds, (size_t)(w / 4) * (h / 4) * dxt_block_bytes(j.f));
    ASSERT_FALSE(blocks.empty()) << j.opt;
    std::vector<unsigned char> ours((size_t)w * h * 4), sq((size_t)w * h * 4);
    dxt_decode(j.f, ours.data(), w, h, w * 4, blocks.data());
    squish::DecompressImage(sq.data(), w, h, blocks.data(), j.sq);
    int threeColourBlocks = 0;
    for (int b = 0; b < (w / 4) * (h / 4); b++)
    {
      const unsigned char *blk = blocks.data() + (size_t)b * dxt_block_bytes(j.f);
      const unsigned char *c = dxt_block_bytes(j.f) == 8 ? blk : blk + 8;
      // Counted from the colour half, so the sum is meaningful for every format, though only the
      // -bc1a job requires a nonzero count. Without such blocks the transparent index would go
      // untested.
      threeColourBlocks += (c[0] | c[1] << 8) <= (c[2] | c[3] << 8);
    }
    if (j.f == F_DXT1A)
    {
      EXPECT_GT(threeColourBlocks, 0) << "the alpha picture should give three-colour blocks";
    }
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
      {
        const size_t o = ((size_t)y * w + x) * 4;
        const unsigned char *blk = blocks.data() + ((size_t)(y / 4) * (w / 4) + x / 4) * dxt_block_bytes(j.f);
        unsigned char r[4];
        dxt_ref_pixel(j.f, blk, (y % 4) * 4 + x % 4, r);
        const unsigned char *p = &ours[o];
        ASSERT_TRUE(p[0] == r[2] && p[1] == r[1] && p[2] == r[0] && p[3] == r[3]) << j.opt << " " << x << "," << y;
        const bool three = (blk[0] | blk[1] << 8) <= (blk[2] | blk[3] << 8);
        for (int c = 0; c < 4; c++)
        {
          if (j.f == F_DXT1 && three && c == 3) continue;
          // Maps the RGBA channel to our BGRA byte: 0 to 2, 1 to 1, 2 to 0, and alpha stays at 3.
          ASSERT_EQ(p[c == 3 ? 3 : 2 - c], sq[o + c]) << j.opt << " " << x << "," << y << " channel " << c;
        }
      }
  }
}
