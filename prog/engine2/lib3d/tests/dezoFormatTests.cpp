// DEZo headers: surface sizes, pitches and row counts of every block rule, and forwarding of data stored
// smallest level first.
#include <lib3d/dezoFormat.h>

#include <gtest/gtest.h>
#include <numeric>
#include <string.h>
#include <vector>

using dezo::Header;

namespace
{
// All fields that are not passed stay zero, so a test that needs depth or memSz has to set it
// afterwards. The "volume of depth 0" row in the validation test relies on this.
Header make_header(uint32_t flags, uint16_t w, uint16_t h, uint8_t levels, uint8_t block_shift, uint16_t bpp = 0)
{
  Header hdr;
  memset(&hdr, 0, sizeof(hdr));
  hdr.label = dezo::LABEL;
  hdr.flags = flags;
  hdr.w = w;
  hdr.h = h;
  hdr.levels = levels;
  hdr.blockShift = block_shift;
  hdr.bitsPerPixel = bpp;
  return hdr;
}
} // namespace

TEST(DezoHeader, LayoutIsThe32LittleEndianBytesWritersShare)
{
  // Multi-byte fields are little endian: 0x10, 0x27 is 0x2710 = 10000 for memSz, and 0x20, 0x03 is
  // 0x320 = 800 for packedSz. Bytes 22 and 23 hold two 4-bit fields each, low half first: 0x21
  // gives lqSkip 1 and mqSkip 2, 0x53 gives blockShift 3 and uqSkip 5.
  const uint8_t bytes[32] = {'D', 'E', 'Z', 'o', 0x44, 0x58, 0x54, 0x31, 0x00, 0x80, 0x04, 0x80, 0x00, 0x01, 0x40, 0x00,
    9, 2, 4, 0, 32, 0, 0x21, 0x53, 0x10, 0x27, 0, 0, 0x20, 0x03, 0, 0};
  Header h;
  memcpy(&h, bytes, sizeof(h));
  EXPECT_EQ(h.label, dezo::LABEL);
  EXPECT_EQ(h.d3dFormat, 0x31545844u);
  EXPECT_EQ(h.flags, 0x80048000u);
  EXPECT_EQ(h.compressionType(), (uint32_t)Header::FLG_COMPR_ZLIB);
  EXPECT_EQ(h.w, 256);
  EXPECT_EQ(h.h, 64);
  EXPECT_EQ(h.levels, 9);
  EXPECT_EQ(h.hqPartLevels, 2);
  EXPECT_EQ(h.depth, 4);
  EXPECT_EQ(h.bitsPerPixel, 32);
  EXPECT_EQ(h.lqSkip, 1);
  EXPECT_EQ(h.mqSkip, 2);
  EXPECT_EQ(h.blockShift, 3);
  EXPECT_EQ(h.uqSkip, 5);
  EXPECT_EQ(h.memSz, 10000u);
  EXPECT_EQ(h.packedSz, 800u);
  dezo::DEZoDataPublicHdr pub;
  // Filled with a non-zero pattern so that the zero expected in reserved must have been written by
  // fill_public_header and not left over.
  memset(&pub, 0xCD, sizeof(pub));
  dezo::fill_public_header(pub, h);
  EXPECT_EQ(pub.reserved, 0);
  EXPECT_EQ(pub.levels, 9);
  EXPECT_EQ(pub.uqSkip, 5);
  EXPECT_EQ(pub.mqSkip, 2);
}

TEST(DezoHeader, SurfaceSizesFollowEveryBlockRule)
{
  // With this flag blockShift selects a format code and is no longer a power of two of bytes per
  // block. Code 4 shows the difference: 16-byte blocks without the flag, no size at all with it.
  const uint32_t P = Header::FLG_PVRTC_ASTC_SIZES;
  const struct
  {
    const char *what;
    Header hdr;
    // Example for 256 DXT1 at level 1: 128x128 pixels are 32x32 blocks of 1 << 3 = 8 bytes, so the
    // pitch is 256, the rows 32 and the size 8192. Partial blocks are dropped, but at least one
    // block remains: ASTC 12x12 at 100 pixels gives 8 blocks across, a pitch of 8 * 16 = 128.
    // PVRTC keeps at least two blocks each way, hence 16 bytes of pitch for an 8 pixel wide 2 bpp
    // surface.
    int level, size, pitch, rows;
  } rows[] = {
    {"256 DXT1 level 0", make_header(0, 256, 256, 9, 3), 0, 32768, 512, 64},
    {"256 DXT1 level 1", make_header(0, 256, 256, 9, 3), 1, 8192, 256, 32},
    {"256 DXT1 level 2", make_header(0, 256, 256, 9, 3), 2, 2048, 128, 16},
    {"256 DXT1 level 3", make_header(0, 256, 256, 9, 3), 3, 512, 64, 8},
    {"256 DXT1 level 4", make_header(0, 256, 256, 9, 3), 4, 128, 32, 4},
    {"256 DXT1 level 5", make_header(0, 256, 256, 9, 3), 5, 32, 16, 2},
    {"256 DXT1 level 6", make_header(0, 256, 256, 9, 3), 6, 8, 8, 1},
    {"256 DXT1 level 7 (2x2 is one block)", make_header(0, 256, 256, 9, 3), 7, 8, 8, 1},
    {"256 DXT1 level 8 (1x1 is one block)", make_header(0, 256, 256, 9, 3), 8, 8, 8, 1},
    {"6x6 DXT1 rounds blocks down", make_header(0, 6, 6, 1, 3), 0, 8, 8, 1},
    {"DXT5 16 bytes a block", make_header(0, 16, 8, 1, 4), 0, 128, 64, 2},
    {"uncompressed 32 bpp", make_header(0, 10, 3, 1, 0, 32), 0, 120, 40, 3},
    {"uncompressed 16 bpp level 2", make_header(0, 10, 3, 3, 0, 16), 2, 4, 4, 1},
    {"code 8 is 256-byte blocks", make_header(0, 8, 8, 1, 8), 0, 1024, 512, 2},
    {"ASTC 12x12 100x100", make_header(P, 100, 100, 1, 7), 0, 1024, 128, 8},
    {"ASTC 4x4 16x8", make_header(P, 16, 8, 1, 5), 0, 128, 64, 2},
    {"ASTC 8x8 level shrunk below a block", make_header(P, 16, 16, 3, 6), 2, 16, 16, 1},
    {"PVRTC 2 bpp 8x8", make_header(P, 8, 8, 1, 1, 2), 0, 2 * 16, 2 * 32 * 2 / 8, 2},
    {"PVRTC 4 bpp 16x16", make_header(P, 16, 16, 1, 2, 4), 0, 4 * 16 * 4 * 4 / 8, 4 * 16 * 4 / 8, 4},
    {"code 4 with the PVRTC/ASTC rules has no size", make_header(P, 64, 32, 1, 4), 1, 0, 0, 4},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.hdr.getSurfaceSz(r.level), r.size);
    EXPECT_EQ(r.hdr.getSurfacePitch(r.level), r.pitch);
    EXPECT_EQ(r.hdr.getSurfaceScanlines(r.level), r.rows);
  }
}

TEST(DezoHeader, ValidationRefusesWhatNoFileCanHold)
{
  const struct
  {
    const char *what;
    Header hdr;
    bool ok;
  } rows[] = {
    {"plain", make_header(0, 64, 64, 7, 3), true},
    {"17 levels", make_header(0, 64, 64, 17, 3), false},
    {"no levels", make_header(0, 64, 64, 0, 3), false},
    {"zero width", make_header(0, 0, 64, 1, 3), false},
    {"zero height", make_header(0, 64, 0, 1, 3), false},
    {"volume of depth 0", make_header(Header::FLG_VOLUME, 4, 4, 1, 0, 32), false},
    {"no size rule", make_header(Header::FLG_PVRTC_ASTC_SIZES, 64, 64, 1, 3), false},
  };
  // A null result means the header is accepted, so the comparison with null is what has to equal
  // ok.
  for (const auto &r : rows)
    EXPECT_EQ(dezo::validate_header(r.hdr) == nullptr, r.ok) << r.what;
  Header bad = make_header(0, 64, 64, 1, 3);
  // Differs from the real label in the lowest byte only, 0x45 where 0x44 belongs, so a comparison
  // of part of the label could miss it.
  bad.label = 0x6F5A4545;
  EXPECT_NE(dezo::validate_header(bad), nullptr);
  // Sizes of the largest headers stay exact in 64 bits.
  Header huge = make_header(Header::FLG_CUBE, 65535, 65535, 16, 0, 128);
  // One face of level 0 alone takes 65535 * 65535 * 16 bytes, about 6.9e10, while 32 bits end near
  // 4.3e9. A product cut to 32 bits anywhere would come out below the limit.
  EXPECT_GT(dezo::stored_chain_size(huge), (uint64_t)UINT32_MAX);
}

namespace
{
// Builds data from (count, letter) runs in order. Each level or slice gets its own letter, so a
// block moved to the wrong place changes the comparison.
std::vector<char> bytes_of(std::initializer_list<std::pair<int, char>> runs)
{
  std::vector<char> r;
  for (auto [n, c] : runs)
    r.insert(r.end(), (size_t)n, c);
  return r;
}
} // namespace

TEST(DezoForwarding, Reversed2DChainBecomesForward)
{
  // 32x32 A8R8G8B8: 4096, 1024, 256 bytes, stored smallest first.
  Header hdr = make_header(Header::FLG_REVERSED_MIPS, 32, 32, 3, 0, 32);
  std::vector<char> data = bytes_of({{256, 'c'}, {1024, 'b'}, {4096, 'a'}});
  hdr.memSz = (uint32_t)data.size();
  // The 4096-byte level moves from offset 1280 to 0 and the 256-byte one from 0 to 5120. Source
  // and target ranges overlap within the one buffer.
  ASSERT_TRUE(dezo_forward_mips_inplace(hdr, data.data(), (int)data.size()));
  EXPECT_EQ(data, bytes_of({{4096, 'a'}, {1024, 'b'}, {256, 'c'}}));
  // The flag must go together with the move, or a later reader would take the forward data for
  // reversed data.
  EXPECT_FALSE(hdr.flags & Header::FLG_REVERSED_MIPS);

  // A generated chain, or data one byte short, is left as it is; the short one is refused.
  for (bool genmip : {true, false})
  {
    Header h2 = make_header(Header::FLG_REVERSED_MIPS | (genmip ? Header::FLG_GENMIP_BOX : 0u), 32, 32, 3, 0, 32);
    std::vector<char> d2 = bytes_of({{256, 'c'}, {1024, 'b'}, {4096, 'a'}});
    h2.memSz = (uint32_t)d2.size();
    const std::vector<char> before = d2;
    const int size = genmip ? (int)d2.size() : (int)d2.size() - 1;
    // True does not mean that the data is now forward: a generated chain returns true with its
    // bytes and its reversed flag unchanged. Only the copy with 5375 of its 5376 bytes returns
    // false.
    EXPECT_EQ(dezo_forward_mips_inplace(h2, d2.data(), size), genmip) << (genmip ? "generated chain" : "short data");
    EXPECT_EQ(d2, before);
    EXPECT_TRUE(h2.flags & Header::FLG_REVERSED_MIPS);
  }
}

TEST(DezoForwarding, ReversedCubeBecomesFaceMajor)
{
  // 2 levels of 8x8 and 4x4 A8R8G8B8 (A = 256, B = 64 bytes): stored B0..B5 then A0..A5.
  Header hdr = make_header(Header::FLG_REVERSED_MIPS | Header::FLG_CUBE, 8, 8, 2, 0, 32);
  std::vector<char> data;
  for (int f = 0; f < 6; ++f)
    data.insert(data.end(), 64, char('a' + f));
  for (int f = 0; f < 6; ++f)
    data.insert(data.end(), 256, char('A' + f));
  hdr.memSz = (uint32_t)data.size();
  ASSERT_TRUE(dezo_forward_mips_inplace(hdr, data.data(), (int)data.size()));
  // Each face now owns 320 contiguous bytes. Face 1, for example, has its large level moved from
  // 384 + 256 = 640 to 320, and its small one from 64 to 576.
  std::vector<char> want;
  for (int f = 0; f < 6; ++f)
  {
    want.insert(want.end(), 256, char('A' + f));
    want.insert(want.end(), 64, char('a' + f));
  }
  EXPECT_EQ(data, want);
}

TEST(DezoForwarding, ReversedVolumeKeepsEachLevelsSlicesTogether)
{
  Header hdr = make_header(Header::FLG_REVERSED_MIPS | Header::FLG_VOLUME, 4, 4, 2, 0, 8);
  // Depth halves along with width and height, so level 1 has a single 2x2 slice. Only the order of
  // levels is reversed: slice x stays ahead of slice y.
  hdr.depth = 2;
  // Level 0: 2 slices of 16 bytes, level 1: 1 slice of 4 bytes.
  std::vector<char> data = bytes_of({{4, 'z'}, {16, 'x'}, {16, 'y'}});
  hdr.memSz = (uint32_t)data.size();
  ASSERT_TRUE(dezo_forward_mips_inplace(hdr, data.data(), (int)data.size()));
  EXPECT_EQ(data, bytes_of({{16, 'x'}, {16, 'y'}, {4, 'z'}}));
}

TEST(DezoHeader, GeneratedChainsReadToEveryLevelTheyWillHave)
{
  // An 8 x 8 x 4 volume of 4 levels at 32 bits: every level with its slices, not memSz.
  Header vol = make_header(Header::FLG_VOLUME | Header::FLG_GENMIP_BOX, 8, 8, 4, 0, 32);
  vol.depth = 4;
  // 1028 here against 1172 for the full chain (1024 + 128 + 16 + 4), so returning memSz by mistake
  // would fail the check below.
  vol.memSz = 8 * 8 * 4 * 4 + 4;
  EXPECT_EQ(dezo::texture_data_size(vol), 8u * 8 * 4 * 4 + 4 * 4 * 4 * 2 + 2 * 2 * 4 + 1 * 1 * 4);
  // An array's slices are not counted; a cube's faces are.
  Header arr = make_header(Header::FLG_ARRAY | Header::FLG_GENMIP_KAISER, 8, 8, 2, 0, 32);
  arr.depth = 5;
  EXPECT_EQ(dezo::texture_data_size(arr), 8u * 8 * 4 + 4 * 4 * 4);
  Header cube = make_header(Header::FLG_CUBE | Header::FLG_GENMIP_BOX, 4, 4, 2, 0, 32);
  EXPECT_EQ(dezo::texture_data_size(cube), 6u * (64 + 16));
  Header stored = make_header(Header::FLG_VOLUME, 8, 8, 4, 0, 32);
  // A number that does not match the dimensions: without a generation flag memSz is returned as it
  // stands.
  stored.memSz = 12345;
  EXPECT_EQ(dezo::texture_data_size(stored), 12345u);
}
