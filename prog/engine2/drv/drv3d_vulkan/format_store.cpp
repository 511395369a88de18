/*
 * Maps the small format index kept in a FormatStore to Vulkan formats, block sizes and names, and
 * back. Queries on a stored index go through checkedRow into one shared table, which holds a
 * linear and an sRGB format per row; the isSrgb bit picks between them. The table can change at
 * run time: the 24-bit depth rows switch to 32-bit depth on request, which also changes the
 * answers of FormatStore values that already exist.
 */
#include "format_store.h"
#include <kernel/vestaAssert.h>

namespace drv3d_vulkan
{
namespace
{
#include "format_names.inc"

struct FormatInfoTable
{
  VkFormat linearFormatArray[FormatStore::RowCount];
  VkFormat srgbFormatArray[FormatStore::RowCount];
  FormatBlockInfo blockList[FormatStore::RowCount];
};

#define ROW(l, s, b, w, h) {VK_FORMAT_##l, VK_FORMAT_##s, {b, w, h}}
struct Row
{
  VkFormat linear, srgb;
  FormatBlockInfo block;
};
// The position is the format index, so rows may not be moved. The numbers are bytes per block,
// block width and block height: 8, 4, 4 for BC1. Where a row offers no sRGB variant, both columns
// name the same format.
constexpr Row rows[FormatStore::RowCount] = {
  ROW(B8G8R8A8_UNORM, B8G8R8A8_SRGB, 4, 1, 1),                             // 0
  ROW(A2B10G10R10_UNORM_PACK32, A2B10G10R10_UNORM_PACK32, 4, 1, 1),         // 1
  ROW(A2B10G10R10_UNORM_PACK32, A2B10G10R10_UNORM_PACK32, 4, 1, 1),         // 2
  ROW(R16G16B16A16_UNORM, R16G16B16A16_UNORM, 8, 1, 1),                     // 3
  ROW(R16G16B16A16_SFLOAT, R16G16B16A16_SFLOAT, 8, 1, 1),                   // 4
  ROW(R32G32B32A32_SFLOAT, R32G32B32A32_SFLOAT, 16, 1, 1),                  // 5
  ROW(R16G16_UNORM, R16G16_UNORM, 4, 1, 1),                                 // 6
  ROW(R16G16_SFLOAT, R16G16_SFLOAT, 4, 1, 1),                               // 7
  ROW(R32G32_SFLOAT, R32G32_SFLOAT, 8, 1, 1),                               // 8
  ROW(R16_SFLOAT, R16_SFLOAT, 2, 1, 1),                                     // 9
  ROW(R32_SFLOAT, R32_SFLOAT, 4, 1, 1),                                     // 10
  ROW(BC1_RGBA_UNORM_BLOCK, BC1_RGBA_SRGB_BLOCK, 8, 4, 4),                  // 11
  ROW(BC2_UNORM_BLOCK, BC2_SRGB_BLOCK, 16, 4, 4),                           // 12
  ROW(BC3_UNORM_BLOCK, BC3_SRGB_BLOCK, 16, 4, 4),                           // 13
  ROW(R32G32_UINT, R32G32_UINT, 8, 1, 1),                                   // 14
  ROW(R16G16_SNORM, R16G16_SNORM, 4, 1, 1),                                 // 15
  ROW(R16_UNORM, R16_UNORM, 2, 1, 1),                                       // 16
  ROW(R8_UNORM, R8_UNORM, 1, 1, 1),                                         // 17
  ROW(R8_UNORM, R8_UNORM, 1, 1, 1),                                         // 18
  ROW(B8G8R8A8_UNORM, B8G8R8A8_UNORM, 4, 1, 1),                             // 19
  ROW(B8G8R8A8_UNORM, B8G8R8A8_UNORM, 4, 1, 1),                             // 20
  ROW(B8G8R8A8_UNORM, B8G8R8A8_UNORM, 4, 1, 1),                             // 21
  ROW(R8G8_UNORM, R8G8_UNORM, 2, 1, 1),                                     // 22
  ROW(R16G16B16A16_SNORM, R16G16B16A16_SNORM, 8, 1, 1),                     // 23
  ROW(R16G16B16A16_UINT, R16G16B16A16_UINT, 8, 1, 1),                       // 24
  ROW(R32G32B32A32_UINT, R32G32B32A32_UINT, 16, 1, 1),                      // 25
  ROW(BC4_UNORM_BLOCK, BC4_UNORM_BLOCK, 8, 4, 4),                           // 26
  ROW(BC5_UNORM_BLOCK, BC5_UNORM_BLOCK, 16, 4, 4),                          // 27
  ROW(A8B8G8R8_UNORM_PACK32, A8B8G8R8_SRGB_PACK32, 4, 1, 1),                // 28
  ROW(R32_UINT, R32_UINT, 4, 1, 1),                                         // 29
  ROW(B10G11R11_UFLOAT_PACK32, B10G11R11_UFLOAT_PACK32, 4, 1, 1),           // 30
  ROW(R8G8_UNORM, R8G8_UNORM, 2, 1, 1),                                     // 31
  ROW(R8G8_SNORM, R8G8_SNORM, 2, 1, 1),                                     // 32
  ROW(BC6H_UFLOAT_BLOCK, BC6H_UFLOAT_BLOCK, 16, 4, 4),                      // 33
  ROW(BC7_UNORM_BLOCK, BC7_SRGB_BLOCK, 16, 4, 4),                           // 34
  ROW(R8_UINT, R8_UINT, 1, 1, 1),                                           // 35
  ROW(D24_UNORM_S8_UINT, D24_UNORM_S8_UINT, 4, 1, 1),                       // 36 (remappable)
  ROW(D16_UNORM, D16_UNORM, 2, 1, 1),                                       // 37
  ROW(D32_SFLOAT, D32_SFLOAT, 4, 1, 1),                                     // 38
  ROW(D32_SFLOAT_S8_UINT, D32_SFLOAT_S8_UINT, 5, 1, 1),                     // 39: 32-bit depth and 8-bit stencil
  ROW(D24_UNORM_S8_UINT, D24_UNORM_S8_UINT, 4, 1, 1),                       // 40 (remappable)
  ROW(PVRTC1_2BPP_UNORM_BLOCK_IMG, PVRTC1_2BPP_SRGB_BLOCK_IMG, 8, 8, 4),    // 41
  ROW(PVRTC1_2BPP_UNORM_BLOCK_IMG, PVRTC1_2BPP_SRGB_BLOCK_IMG, 8, 8, 4),    // 42
  ROW(PVRTC1_4BPP_UNORM_BLOCK_IMG, PVRTC1_4BPP_SRGB_BLOCK_IMG, 8, 4, 4),    // 43
  ROW(PVRTC1_4BPP_UNORM_BLOCK_IMG, PVRTC1_4BPP_SRGB_BLOCK_IMG, 8, 4, 4),    // 44
  ROW(ASTC_4x4_UNORM_BLOCK, ASTC_4x4_SRGB_BLOCK, 16, 4, 4),                 // 45
  ROW(ASTC_8x8_UNORM_BLOCK, ASTC_8x8_SRGB_BLOCK, 16, 8, 8),                 // 46
  ROW(ASTC_12x12_UNORM_BLOCK, ASTC_12x12_SRGB_BLOCK, 16, 12, 12),           // 47
  ROW(R8G8B8A8_UNORM, R8G8B8A8_SRGB, 4, 1, 1),                              // 48
};
#undef ROW

FormatInfoTable make_table()
{
  FormatInfoTable t;
  for (uint32_t i = 0; i < FormatStore::RowCount; ++i)
  {
    t.linearFormatArray[i] = rows[i].linear;
    t.srgbFormatArray[i] = rows[i].srgb;
    t.blockList[i] = rows[i].block;
  }
  return t;
}
// Filled during static initialisation, so another file's static initialiser may not rely on it.
FormatInfoTable table = make_table();
constexpr uint32_t DEPTH_ROWS[] = {36, 40};
} // namespace

// Values from RowCount up to Maximum pass here and are caught at use by checkedRow. Masking keeps
// the stored index from exceeding Maximum if the program goes on after the assert.
void FormatStore::setIndex(uint32_t v)
{
  VES_ASSERTF(v <= Maximum, "%d <= %d", (int)v, (int)Maximum);
  index = uint8_t(v & Maximum);
}

uint32_t FormatStore::checkedRow() const
{
  if (index < RowCount)
    return index;
  if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "index < sizeof...(Formats)", "Invalid index %u into format table",
        (uint32_t)index))
    VES_DEBUG_BREAK();
  // If the assert lets the program go on, an index outside the table is read as row 0.
  return 0;
}

void FormatStore::setFromFlagTexFlags(uint32_t flags)
{
  // Nothing is masked off after the shift, so the format must be the topmost field of flags.
  // Either the read or the write flag alone selects sRGB.
  setIndex(flags >> TEXFMT_SHIFT);
  isSrgb = (flags & (TEXCF_SRGBREAD | TEXCF_SRGBWRITE)) ? 1 : 0;
}

VkFormat FormatStore::asVkFormat() const
{
  uint32_t r = checkedRow();
  return isSrgb ? table.srgbFormatArray[r] : table.linearFormatArray[r];
}
VkFormat FormatStore::getLinearFormat() const { return table.linearFormatArray[checkedRow()]; }
VkFormat FormatStore::getSRGBFormat() const { return table.srgbFormatArray[checkedRow()]; }
bool FormatStore::isSrgbCapableFormatType() const
{
  // The answer is true for row 0 and false for row 19, though both have the same linear format.
  uint32_t r = checkedRow();
  return table.srgbFormatArray[r] != table.linearFormatArray[r];
}
bool FormatStore::isBlockFormat() const
{
  const FormatBlockInfo &b = table.blockList[checkedRow()];
  return b.width > 1 || b.height > 1;
}
uint32_t FormatStore::getBytesPerPixelBlock(uint32_t *block_x, uint32_t *block_y) const
{
  // For block formats the bytes are per block, not per pixel: an 8 by 8 BC1 image has 2 by 2
  // blocks of 8 bytes, 32 in all. Either pointer may be null.
  const FormatBlockInfo &b = table.blockList[checkedRow()];
  if (block_x)
    *block_x = b.width;
  if (block_y)
    *block_y = b.height;
  return b.bytes;
}
const char *FormatStore::getNameString() const { return format_name(asVkFormat()); }

// The linear column is searched first, so a match sets isSrgb only if the format stands in the
// sRGB column alone. Repeated formats give the first row: index 20 turned into a Vulkan format and
// back becomes 0. With the depth remap on, D32_SFLOAT_S8_UINT gives row 36, not 39.
FormatStore FormatStore::fromVkFormat(VkFormat fmt)
{
  FormatStore fs;
  for (uint32_t i = 0; i < RowCount; ++i)
    if (table.linearFormatArray[i] == fmt)
    {
      fs.index = uint8_t(i);
      return fs;
    }
  for (uint32_t i = 0; i < RowCount; ++i)
    if (table.srgbFormatArray[i] == fmt)
    {
      fs.index = uint8_t(i);
      fs.isSrgb = 1;
      return fs;
    }
  if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "false", "Can not find index for format %u", (uint32_t)fmt))
    VES_DEBUG_BREAK();
  fs.isSrgb = 1;
  return fs;
}

// Asks the current table: with the depth remap on, D24_UNORM_S8_UINT is not found.
bool FormatStore::canBeStored(VkFormat fmt)
{
  for (uint32_t i = 0; i < RowCount; ++i)
    if (table.linearFormatArray[i] == fmt || table.srgbFormatArray[i] == fmt)
      return true;
  return false;
}

// Settle this before sizes or Vulkan formats are taken from rows 36 and 40: it changes both for
// all holders, the size from 4 to 5 bytes with remap on. It works in both directions, and no lock
// guards the table.
void FormatStore::setRemapDepth24BitsToDepth32Bits(bool remap)
{
  for (uint32_t r : DEPTH_ROWS)
  {
    VkFormat f = remap ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D24_UNORM_S8_UINT;
    table.linearFormatArray[r] = f;
    table.srgbFormatArray[r] = f;
    table.blockList[r] = FormatBlockInfo{uint8_t(remap ? 5 : 4), 1, 1};
  }
}

const char *format_name(VkFormat fmt)
{
  const int64_t v = (int64_t)fmt;
  constexpr int64_t CORE = sizeof(core_format_names) / sizeof(core_format_names[0]);
  constexpr int64_t PVRTC_BASE = 1000054000, YCBCR_BASE = 1000156000;
  constexpr int64_t PVRTC = sizeof(pvrtc_format_names) / sizeof(pvrtc_format_names[0]);
  constexpr int64_t YCBCR = sizeof(ycbcr_format_names) / sizeof(ycbcr_format_names[0]);
  // Extension formats lie in ranges of their own far above the core values, so each range has its
  // own table: 1000054003 becomes entry 3 of the PVRTC names. The assert ties the tables to the
  // lengths the ranges are built on.
  static_assert(CORE == 185 && PVRTC == 8 && YCBCR == 34);
  if (v >= 0 && v < CORE)
    return core_format_names[v];
  if (v >= PVRTC_BASE && v < PVRTC_BASE + PVRTC)
    return pvrtc_format_names[v - PVRTC_BASE];
  if (v >= YCBCR_BASE && v < YCBCR_BASE + YCBCR)
    return ycbcr_format_names[v - YCBCR_BASE];
  return "missing format to name";
}
} // namespace drv3d_vulkan
