// Vertex declaration tokens to vertex input attributes.
#include "input_layout.h"

#include <kernel/vestaAssert.h>
#include <vulkan/vulkan_core.h>

#include <algorithm>
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
// Turns a token list into attribute words. A stream token selects the stream and restarts the byte
// offset, a skip token advances the offset, and a data token adds an attribute at the current
// stream and offset. Register numbers index this table and type codes the next one, so the order
// of both is fixed. Several registers share a location: 1, 2 and 22 all map to location 1. The
// finished attributes are sorted by location so that layouts can be compared word by word.
const uint8_t register_to_location[] = {0, 1, 1, 2, 5, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 6, 7, 5, 5, 4, 14, 15, 1, 6, 7};
constexpr uint32_t REGISTER_COUNT = sizeof(register_to_location);

struct TypeDef
{
  VkFormat format;
  uint32_t size;
};
// Indexed by the token's type code; size 0 marks a code without a type.
const TypeDef vdecl_types[] = {
  {VK_FORMAT_R32_SFLOAT, 4},
  {VK_FORMAT_R32G32_SFLOAT, 8},
  {VK_FORMAT_R32G32B32_SFLOAT, 12},
  {VK_FORMAT_R32G32B32A32_SFLOAT, 16},
  {VK_FORMAT_B8G8R8A8_UNORM, 4},
  {VK_FORMAT_R8G8B8A8_UINT, 4},
  {VK_FORMAT_R16G16_SINT, 4},
  {VK_FORMAT_R16G16B16A16_SINT, 8},
  {VK_FORMAT_UNDEFINED, 0}, // code 8 is not a type
  {VK_FORMAT_R16G16_SNORM, 4},
  {VK_FORMAT_R16G16B16A16_SNORM, 8},
  {VK_FORMAT_R16G16_UNORM, 4},
  {VK_FORMAT_R16G16B16A16_UNORM, 8},
  {VK_FORMAT_A2B10G10R10_UINT_PACK32, 4},
  {VK_FORMAT_A2B10G10R10_SNORM_PACK32, 4},
  {VK_FORMAT_R16G16_SFLOAT, 4},
  {VK_FORMAT_R16G16B16A16_SFLOAT, 8},
  {VK_FORMAT_R32_SINT, 4},
  {VK_FORMAT_R32G32_SINT, 8},
  {VK_FORMAT_R32G32B32_SINT, 12},
  {VK_FORMAT_R32G32B32A32_SINT, 16},
  {VK_FORMAT_R32_UINT, 4},
  {VK_FORMAT_R32G32_UINT, 8},
  {VK_FORMAT_R32G32B32_UINT, 12},
  {VK_FORMAT_R32G32B32A32_UINT, 16},
};
constexpr uint32_t TYPE_COUNT = sizeof(vdecl_types) / sizeof(vdecl_types[0]);

constexpr uint64_t TOKEN_END = 0xFFFFFFFFull;
constexpr uint64_t CLASS_STREAM = 0x20000000, CLASS_DATA = 0x40000000;

bool index_check(bool ok)
{
  if (!ok)
    vesta_assert_failed(false, __FILE__, __LINE__, __func__, "i >= 0 && i < NumItems", nullptr);
  return ok;
}
} // namespace

void VertexAttributeDesc::set(uint32_t shift, uint32_t maximum, uint32_t v)
{
  if (v > maximum)
    vesta_assert_failed(false, __FILE__, __LINE__, __func__, "v <= Maximum", "%d <= %d", (int)v, (int)maximum);
  // An oversized value is cut to its field so it cannot spill into the neighbours: binding 5 would
  // be stored as 5 & 3 = 1.
  word = (word & ~(maximum << shift)) | ((v & maximum) << shift);
}

int attrib_sorter(const VertexAttributeDesc &l, const VertexAttributeDesc &r) { return (int)l.location() - (int)r.location(); }

bool InputLayout::fromVdecl(const uint64_t *tokens)
{
  *this = InputLayout();
  uint32_t stream = 0, offset = 0, count = 0;
  for (; *tokens != TOKEN_END; tokens++)
  {
    uint64_t t = *tokens;
    // Keeps bit 29 and up as the class. 0x20000011 is a stream token for stream 1 with the
    // instance bit set; 0x50030000 is a data token with bit 28 set, which skips 3 * 4 = 12 bytes.
    uint64_t cls = t & ~uint64_t(0x1FFFFFFF);
    if (cls == CLASS_STREAM)
    {
      stream = (uint32_t)(t & 15);
      if (!index_check(stream < MAX_STREAMS))
      {
        *this = InputLayout();
        return false;
      }
      usedStreams |= 1u << stream;
      if (t & 16)
        instanceStreams |= 1u << stream;
      else
        instanceStreams &= ~(1u << stream);
      // Selecting a stream again also starts at offset 0, not where that stream was left.
      offset = 0;
    }
    else if (cls == CLASS_DATA && (t & (1u << 28)))
      offset += 4 * (uint32_t)((t >> 16) & 15);
    else if (cls == CLASS_DATA)
    {
      uint32_t reg = (uint32_t)(t & 31), type = (uint32_t)((t >> 16) & 31);
      if (!index_check(reg < REGISTER_COUNT && count < MAX_ATTRIBUTES))
      {
        *this = InputLayout();
        return false;
      }
      VertexAttributeDesc &a = attributes[count++];
      a.setUsed(true);
      a.setLocation(register_to_location[reg]);
      a.setBinding(stream);
      a.setOffset(offset);
      // 0x40020003 is register 3 with type 2: location 2, three floats, and the offset grows by
      // 12. For an invalid type the attribute keeps format 0 and the offset stays.
      if (type < TYPE_COUNT && vdecl_types[type].size)
      {
        a.setFormat((uint32_t)vdecl_types[type].format);
        offset += vdecl_types[type].size;
      }
      else
        vesta_assert_failed(false, __FILE__, __LINE__, __func__, "false", "invalid vertex declaration type");
    }
    else
      vesta_assert_failed(false, __FILE__, __LINE__, __func__, "false", "Invalid vsd opcode 0x%08X", (uint32_t)t);
  }
  // Unused entries are zero words and read as location 0, so they land after the attributes at
  // location 0 and before all others. Readers must test used() on every entry instead of stopping
  // at the first unused one.
  std::stable_sort(attributes, attributes + MAX_ATTRIBUTES,
    [](const VertexAttributeDesc &l, const VertexAttributeDesc &r) { return attrib_sorter(l, r) < 0; });
  return true;
}

bool InputLayout::isSame(const InputLayout &other) const
{
  // Each attribute is a single word without padding, so comparing bytes compares values.
  return usedStreams == other.usedStreams && instanceStreams == other.instanceStreams &&
         memcmp(attributes, other.attributes, sizeof(attributes)) == 0;
}
} // namespace drv3d_vulkan
