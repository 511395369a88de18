#pragma once
// The driver's one-byte texel format: a row of the format table and whether its sRGB variant is meant.
#include "vulkan_api.h"
#include <drv3d/baseTexture.h>
#include <stdint.h>

namespace drv3d_vulkan
{
// The format code sits in the top byte of the texture creation flags (TEXCF_SRGBWRITE and TEXCF_SRGBREAD
// select the sRGB variant).
constexpr uint32_t TEXFMT_SHIFT = 24;

struct FormatBlockInfo
{
  uint8_t bytes, width, height;
};

class FormatStore
{
public:
  static constexpr uint32_t Maximum = 63; // largest value of the 6-bit row field
  static constexpr uint32_t RowCount = 49;

  uint8_t index : 6;
  uint8_t isSrgb : 1;
  uint8_t reserved : 1;

  FormatStore() : index(0), isSrgb(0), reserved(0) {}
  // Checked assignment of the row field.
  void setIndex(uint32_t v);

  void setFromFlagTexFlags(uint32_t flags);
  VkFormat asVkFormat() const;
  VkFormat getLinearFormat() const;
  VkFormat getSRGBFormat() const;
  bool isSrgbCapableFormatType() const;
  bool isBlockFormat() const;
  uint32_t getBytesPerPixelBlock(uint32_t *block_x = nullptr, uint32_t *block_y = nullptr) const;
  const char *getNameString() const;
  uint8_t asByte() const { return uint8_t(index | (isSrgb << 6) | (reserved << 7)); }

  static FormatStore fromVkFormat(VkFormat fmt);
  static bool canBeStored(VkFormat fmt);
  static void setRemapDepth24BitsToDepth32Bits(bool remap);

private:
  // The row to read; a bad index is reported and row 0 is read instead, never outside the table.
  uint32_t checkedRow() const;
};
static_assert(sizeof(FormatStore) == 1);

// Enumerator name of any Vulkan format value, or "missing format to name".
const char *format_name(VkFormat fmt);
} // namespace drv3d_vulkan
