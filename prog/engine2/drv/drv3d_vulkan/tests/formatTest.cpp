/*
 * Checks the format store against a hand-written table of 49 rows: what a row number and the sRGB
 * flag convert to, how a Vulkan format is looked up again, and the block size that goes with it.
 * Stores are built through the texture-flag path, as row() does, so the flag decoding is tested
 * along with the table. The fixture captures asserts so that tests can expect them, and puts the
 * shared depth remap back after each test. The last test stands apart from the fixture and
 * compares the format names with the installed Vulkan header.
 */
#include "format_store.h"
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using drv3d_vulkan::FormatStore;
using vesta_test::CheckCapture;

namespace
{
// The array position is the format code. A row whose two formats are equal has no sRGB variant,
// and the tests derive sRGB capability from that.
struct Row
{
  VkFormat linear, srgb;
  // Bytes are per block, not per texel: row 11 (BC1) takes 8 bytes for 4x4 texels, while an
  // uncompressed row has a 1x1 block.
  uint32_t bytes, w, h;
};
// The table as the engine's format codes define it.
const Row expected[49] = {
  {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB, 4, 1, 1},
  {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4, 1, 1},
  {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4, 1, 1},
  {VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_UNORM, 8, 1, 1},
  {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT, 8, 1, 1},
  {VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT, 16, 1, 1},
  {VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_UNORM, 4, 1, 1},
  {VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_SFLOAT, 4, 1, 1},
  {VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, 8, 1, 1},
  {VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16_SFLOAT, 2, 1, 1},
  {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32_SFLOAT, 4, 1, 1},
  {VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_SRGB_BLOCK, 8, 4, 4},
  {VK_FORMAT_BC2_UNORM_BLOCK, VK_FORMAT_BC2_SRGB_BLOCK, 16, 4, 4},
  {VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC3_SRGB_BLOCK, 16, 4, 4},
  {VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_UINT, 8, 1, 1},
  {VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16_SNORM, 4, 1, 1},
  {VK_FORMAT_R16_UNORM, VK_FORMAT_R16_UNORM, 2, 1, 1},
  {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM, 1, 1, 1},
  {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM, 1, 1, 1},
  {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, 4, 1, 1},
  {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, 4, 1, 1},
  {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, 4, 1, 1},
  {VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM, 2, 1, 1},
  {VK_FORMAT_R16G16B16A16_SNORM, VK_FORMAT_R16G16B16A16_SNORM, 8, 1, 1},
  {VK_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_UINT, 8, 1, 1},
  {VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_UINT, 16, 1, 1},
  {VK_FORMAT_BC4_UNORM_BLOCK, VK_FORMAT_BC4_UNORM_BLOCK, 8, 4, 4},
  {VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_UNORM_BLOCK, 16, 4, 4},
  {VK_FORMAT_A8B8G8R8_UNORM_PACK32, VK_FORMAT_A8B8G8R8_SRGB_PACK32, 4, 1, 1},
  {VK_FORMAT_R32_UINT, VK_FORMAT_R32_UINT, 4, 1, 1},
  {VK_FORMAT_B10G11R11_UFLOAT_PACK32, VK_FORMAT_B10G11R11_UFLOAT_PACK32, 4, 1, 1},
  {VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM, 2, 1, 1},
  {VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8_SNORM, 2, 1, 1},
  {VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_UFLOAT_BLOCK, 16, 4, 4},
  {VK_FORMAT_BC7_UNORM_BLOCK, VK_FORMAT_BC7_SRGB_BLOCK, 16, 4, 4},
  {VK_FORMAT_R8_UINT, VK_FORMAT_R8_UINT, 1, 1, 1},
  {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT, 4, 1, 1},
  {VK_FORMAT_D16_UNORM, VK_FORMAT_D16_UNORM, 2, 1, 1},
  {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT, 4, 1, 1},
  {VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT, 5, 1, 1},
  {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT, 4, 1, 1},
  {VK_FORMAT_PVRTC1_2BPP_UNORM_BLOCK_IMG, VK_FORMAT_PVRTC1_2BPP_SRGB_BLOCK_IMG, 8, 8, 4},
  {VK_FORMAT_PVRTC1_2BPP_UNORM_BLOCK_IMG, VK_FORMAT_PVRTC1_2BPP_SRGB_BLOCK_IMG, 8, 8, 4},
  {VK_FORMAT_PVRTC1_4BPP_UNORM_BLOCK_IMG, VK_FORMAT_PVRTC1_4BPP_SRGB_BLOCK_IMG, 8, 4, 4},
  {VK_FORMAT_PVRTC1_4BPP_UNORM_BLOCK_IMG, VK_FORMAT_PVRTC1_4BPP_SRGB_BLOCK_IMG, 8, 4, 4},
  {VK_FORMAT_ASTC_4x4_UNORM_BLOCK, VK_FORMAT_ASTC_4x4_SRGB_BLOCK, 16, 4, 4},
  {VK_FORMAT_ASTC_8x8_UNORM_BLOCK, VK_FORMAT_ASTC_8x8_SRGB_BLOCK, 16, 8, 8},
  {VK_FORMAT_ASTC_12x12_UNORM_BLOCK, VK_FORMAT_ASTC_12x12_SRGB_BLOCK, 16, 12, 12},
  {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB, 4, 1, 1},
};

// Makes a store for a table row the way a texture's creation flags would.
FormatStore row(uint32_t r, bool srgb = false)
{
  FormatStore f;
  // The format code sits in the top byte of the flags, so row 36 becomes 0x24000000. The field
  // behind it holds six bits, which limits the row to 63.
  f.setFromFlagTexFlags((r << 24) | (srgb ? (uint32_t)TEXCF_SRGBREAD : 0u));
  return f;
}

// Captured asserts and the depth remap are static and outlive a test, so both are handled around
// each one.
struct Formats : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    // Cleared before the test because several tests expect an empty list or read element 0.
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    hooks.restore();
    // The remap changes rows 36 and 40 for all stores. Left on, it would break the table
    // comparison in whichever test ran next.
    drv3d_vulkan::FormatStore::setRemapDepth24BitsToDepth32Bits(false);
  }
};
} // namespace

// Walks the table in both directions: from row to format, with and without the flag, and from
// format back to a row.
TEST_F(Formats, EveryRowInBothColumns)
{
  for (uint32_t r = 0; r < 49; ++r)
  {
    SCOPED_TRACE(r);
    FormatStore lin = row(r), srgb = row(r, true);
    EXPECT_EQ(lin.index, r);
    EXPECT_EQ(lin.asVkFormat(), expected[r].linear);
    EXPECT_EQ(srgb.asVkFormat(), expected[r].srgb);
    // The linear and sRGB getters must ignore the store's own flag, so each is asked of the store
    // with the opposite setting.
    EXPECT_EQ(srgb.getLinearFormat(), expected[r].linear);
    EXPECT_EQ(lin.getSRGBFormat(), expected[r].srgb);
    // Row 0 has two different formats and is capable; row 1 repeats one format and is not.
    EXPECT_EQ(lin.isSrgbCapableFormatType(), expected[r].linear != expected[r].srgb);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(lin.getBytesPerPixelBlock(&w, &h), expected[r].bytes);
    EXPECT_EQ(w, expected[r].w);
    EXPECT_EQ(h, expected[r].h);
    // One side above 1 is enough to make a block format; the PVRTC 2bpp rows are 8x4, the others
    // square.
    EXPECT_EQ(lin.isBlockFormat(), expected[r].w > 1 || expected[r].h > 1);
    // Every stored format maps back to the lowest row that holds it, linear before sRGB.
    FormatStore back = FormatStore::fromVkFormat(expected[r].linear);
    EXPECT_EQ(FormatStore::fromVkFormat(expected[r].linear).asVkFormat(), expected[r].linear);
    // At most r, not equal to r, because formats repeat: rows 1 and 2 hold the same one, so row 2
    // comes back as 1.
    EXPECT_LE(back.index, r);
    EXPECT_TRUE(FormatStore::canBeStored(expected[r].srgb));
  }
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

// Pins the byte layout: the row in bits 0 to 5, sRGB in bit 6 and a reserved bit 7. Row 36 with
// sRGB is 36 | 0x40 = 0x64.
TEST_F(Formats, SrgbFlagsAndBitSeven)
{
  FormatStore f = row(36);
  EXPECT_EQ(f.asByte(), 36);
  EXPECT_EQ(row(36, true).asByte(), 36 | 0x40);
  f.setFromFlagTexFlags(0x24000000 | 0x200000);
  EXPECT_TRUE(f.isSrgb);
  // Setting from flags must rewrite the low seven bits and keep this one: the sRGB bit set above
  // goes away and the byte ends as 0x80 | 36 = 0xA4.
  f.reserved = 1;
  f.setFromFlagTexFlags(0x24000000);
  EXPECT_EQ(f.asByte(), 0x80 | 36) << "bit 7 stays as it was";
  // The flag is stored even for a format without an sRGB variant; it then leaves the Vulkan format
  // unchanged.
  EXPECT_EQ(row(36, true).asVkFormat(), VK_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_FALSE(row(36, true).isSrgbCapableFormatType());
}

TEST_F(Formats, LookupPrefersLowestRowAndLinear)
{
  // Most of these formats occur in several rows: R8_UNORM is in 17 and 18, R8G8_UNORM in 22 and
  // 31, D24S8 in 36 and 40. The expected row is the first of them.
  struct
  {
    VkFormat fmt;
    uint32_t row;
    bool srgb;
  } cases[] = {{VK_FORMAT_B8G8R8A8_UNORM, 0, false}, {VK_FORMAT_R8_UNORM, 17, false}, {VK_FORMAT_R8G8_UNORM, 22, false},
    {VK_FORMAT_D24_UNORM_S8_UINT, 36, false}, {VK_FORMAT_B8G8R8A8_SRGB, 0, true}, {VK_FORMAT_D32_SFLOAT_S8_UINT, 39, false},
    {VK_FORMAT_R8G8B8A8_SRGB, 48, true}, {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 1, false}};
  for (auto &c : cases)
  {
    FormatStore f = FormatStore::fromVkFormat(c.fmt);
    EXPECT_EQ(f.index, c.row) << c.fmt;
    EXPECT_EQ((bool)f.isSrgb, c.srgb) << c.fmt;
  }
  EXPECT_TRUE(FormatStore::canBeStored(VK_FORMAT_R8G8B8A8_SRGB));
  // Asking whether a format can be stored is a plain query: a no raises no assert, as the empty
  // list below shows.
  EXPECT_FALSE(FormatStore::canBeStored(VK_FORMAT_R8G8B8_UNORM));
  EXPECT_TRUE(CheckCapture::asserts.empty());

  // Converting a format that is in no row does assert, once, and yields row 0 with the sRGB bit
  // set, hence the byte 0x40.
  FormatStore unknown = FormatStore::fromVkFormat(VK_FORMAT_R8G8B8_UNORM);
  EXPECT_EQ(unknown.asByte(), 0x40);
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "false");
  EXPECT_EQ(CheckCapture::asserts[0].msg, "Can not find index for format 23");
}

// The remap swaps D24S8 for D32S8 in the two rows that hold it; the other 47 must read as before.
TEST_F(Formats, DepthRemapChangesTwoRowsOnly)
{
  FormatStore::setRemapDepth24BitsToDepth32Bits(true);
  for (uint32_t r = 0; r < 49; ++r)
  {
    bool remapped = r == 36 || r == 40;
    EXPECT_EQ(row(r).asVkFormat(), remapped ? VK_FORMAT_D32_SFLOAT_S8_UINT : expected[r].linear) << r;
    // The size has to follow the remapped format: 4 bytes of depth and 1 of stencil make 5, where
    // D24S8 packs into 4.
    EXPECT_EQ(row(r).getBytesPerPixelBlock(), remapped ? 5u : expected[r].bytes) << r;
  }
  // Row 36 now holds D32S8 as well and comes before row 39, so the lookup stops there. With the
  // remap off it finds 39 again.
  EXPECT_EQ(FormatStore::fromVkFormat(VK_FORMAT_D32_SFLOAT_S8_UINT).index, 36);
  EXPECT_FALSE(FormatStore::canBeStored(VK_FORMAT_D24_UNORM_S8_UINT));
  FormatStore::setRemapDepth24BitsToDepth32Bits(false);
  EXPECT_EQ(row(40).asVkFormat(), VK_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(row(40).getBytesPerPixelBlock(), 4u);
  EXPECT_EQ(FormatStore::fromVkFormat(VK_FORMAT_D32_SFLOAT_S8_UINT).index, 39);
}

// The width and height outputs are optional, together or one at a time.
TEST_F(Formats, BlockSizesWithNullPointers)
{
  uint32_t w = 0, h = 0;
  EXPECT_EQ(row(11).getBytesPerPixelBlock(&w, &h), 8u);
  // Folds both sides into one number: a 4x4 block gives 4 * 10 + 4 = 44.
  EXPECT_EQ(w * 10 + h, 44u);
  // Row 41 has an 8x4 block, so mixing up the two outputs would show, which a square block would
  // hide.
  EXPECT_EQ(row(41).getBytesPerPixelBlock(&w, nullptr), 8u);
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(row(41).getBytesPerPixelBlock(nullptr, &h), 8u);
  EXPECT_EQ(h, 4u);
  EXPECT_EQ(row(39).getBytesPerPixelBlock(), 5u);
}

// Two limits apply: the six-bit field takes values up to 63, while the table ends at row 48. Rows
// 49 to 63 can be stored and are reported on conversion.
TEST_F(Formats, BadRowsAreReportedAndStayInsideTheTable)
{
  FormatStore f;
  f.setFromFlagTexFlags(49u << 24);
  EXPECT_TRUE(CheckCapture::asserts.empty()) << "49 fits the 6-bit field";
  // An index past the table reads as row 0 after the assert, so the caller still gets a valid
  // format.
  EXPECT_EQ(f.asVkFormat(), VK_FORMAT_B8G8R8A8_UNORM);
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "index < sizeof...(Formats)");
  EXPECT_EQ(CheckCapture::asserts[0].msg, "Invalid index 49 into format table");
  f.setFromFlagTexFlags(63u << 24);
  EXPECT_EQ(f.getBytesPerPixelBlock(), 4u);
  EXPECT_STREQ(f.getNameString(), "VK_FORMAT_B8G8R8A8_UNORM");
  // The reads above may have added asserts; the check below needs element 0 to come from the next
  // call.
  CheckCapture::clear();
  // 64 needs a seventh bit, so here the assert comes from storing the value, not from using it.
  f.setFromFlagTexFlags(64u << 24);
  ASSERT_GE(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "v <= Maximum");
  EXPECT_EQ(CheckCapture::asserts[0].msg, "64 <= 63");
}

// The names come from the installed API header, the public list of the enumerators.
TEST(FormatNames, MatchTheApiHeader)
{
  std::ifstream in("/usr/include/vulkan/vulkan_core.h");
  if (!in)
    GTEST_SKIP() << "vulkan_core.h not installed";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Cuts out the VkFormat enumeration alone, since the header has other lines that mention format
  // names.
  size_t from = text.find("typedef enum VkFormat {"), to = text.find("} VkFormat;");
  ASSERT_NE(from, std::string::npos);
  std::string body = text.substr(from, to - from);
  std::map<long long, std::string> byValue;
  // Lines of the form "    VK_FORMAT_NAME = 123," (aliases name another enumerator instead of a number).
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);)
  {
    size_t at = line.find("VK_FORMAT_"), eq = line.find(" = ");
    // The character after " = " must be a digit, which skips aliases. The cast is needed because
    // isdigit is undefined for a negative char.
    if (at == std::string::npos || eq == std::string::npos || eq + 3 >= line.size() || !isdigit((unsigned char)line[eq + 3]))
      continue;
    byValue.emplace(std::stoll(line.substr(eq + 3)), line.substr(at, eq - at));
  }
  int covered = 0;
  for (auto &[v, name] : byValue)
  {
    const char *got = drv3d_vulkan::format_name((VkFormat)v);
    // Values 0 to 184 are the core formats and the eight from 1000054000 are the PVRTC ones; both
    // use the header's name as it is.
    if (v <= 184 || (v >= 1000054000 && v <= 1000054007))
    {
      EXPECT_EQ(std::string(got), name);
      ++covered;
    }
    else if (v >= 1000156000 && v <= 1000156033)
    {
      // For this range the driver's name carries a _KHR suffix. The header must list that spelling
      // as an alias of the plain name, which the next check confirms.
      EXPECT_EQ(std::string(got), name + "_KHR");
      EXPECT_NE(body.find(name + "_KHR = " + name + ","), std::string::npos) << name;
      ++covered;
    }
    else
      EXPECT_STREQ(got, "missing format to name") << v;
  }
  // Guards against a parse that finds too little and passes without comparing: 185 + 8 + 34 = 227
  // names must have been checked.
  EXPECT_EQ(covered, 185 + 8 + 34);
  // The first value past the core range, a negative one and the first past the _KHR range all get
  // the fallback text, not a null pointer.
  EXPECT_STREQ(drv3d_vulkan::format_name((VkFormat)185), "missing format to name");
  EXPECT_STREQ(drv3d_vulkan::format_name((VkFormat)-1), "missing format to name");
  EXPECT_STREQ(drv3d_vulkan::format_name((VkFormat)1000156034), "missing format to name");
  EXPECT_STREQ(row(48, true).getNameString(), "VK_FORMAT_R8G8B8A8_SRGB");
}
