#pragma once
// Vertex input layout built from the engine's vertex declaration tokens.

#include <stdint.h>

namespace drv3d_vulkan
{
// One attribute as a word of bit fields: used (bit 0), location (1-5), binding (6-7), format (8-14), offset (15-31).
struct VertexAttributeDesc
{
  uint32_t word = 0;

  bool used() const { return word & 1; }
  uint32_t location() const { return (word >> 1) & 31; }
  uint32_t binding() const { return (word >> 6) & 3; }
  uint32_t format() const { return (word >> 8) & 127; }
  uint32_t offset() const { return word >> 15; }

  void setUsed(bool v) { word = (word & ~1u) | (v ? 1u : 0u); }
  void setLocation(uint32_t v) { set(1, 31, v); }
  void setBinding(uint32_t v) { set(6, 3, v); }
  void setFormat(uint32_t v) { set(8, 127, v); }
  void setOffset(uint32_t v) { set(15, 0x1FFFF, v); }

  bool operator==(const VertexAttributeDesc &) const = default;

private:
  void set(uint32_t shift, uint32_t maximum, uint32_t v);
};

// Sort order of attribute words: by location.
int attrib_sorter(const VertexAttributeDesc &l, const VertexAttributeDesc &r);

struct InputLayout
{
  static constexpr uint32_t MAX_ATTRIBUTES = 16;
  static constexpr uint32_t MAX_STREAMS = 4;

  uint8_t usedStreams : 4 = 0;
  uint8_t instanceStreams : 4 = 0;
  VertexAttributeDesc attributes[MAX_ATTRIBUTES];

  // Rebuilds the layout from tokens ended by 0xFFFFFFFF. A stream above 3, a register without a
  // location or more than 16 attributes is reported and refused: the layout is left empty, result false.
  bool fromVdecl(const uint64_t *tokens);
  bool isSame(const InputLayout &other) const;
};
} // namespace drv3d_vulkan
