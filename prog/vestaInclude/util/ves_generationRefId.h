#pragma once
// A 32-bit id into a slot table: the low INDEX_BITS are the slot index, the high GENERATION_BITS the
// slot's generation when the id was made, so an id kept past its slot's release no longer resolves.
// The tag keeps id kinds of different tables apart; all ones is the invalid id.
#include <stdint.h>

template <int GEN_BITS, class Tag>
class GenerationRefId
{
public:
  static constexpr int GENERATION_BITS = GEN_BITS;
  static constexpr int INDEX_BITS = 32 - GEN_BITS;
  static constexpr uint32_t INVALID = 0xFFFFFFFFu;
  static_assert(GEN_BITS > 0 && GEN_BITS < 32);

  constexpr GenerationRefId() = default;
  constexpr explicit GenerationRefId(uint32_t h) : handle(h) {}
  static constexpr GenerationRefId make(uint32_t index, uint32_t generation)
  {
    return GenerationRefId((generation << INDEX_BITS) | (index & INDEX_MASK));
  }
  static constexpr GenerationRefId Invalid() { return GenerationRefId(); }

  constexpr uint32_t index() const { return handle & INDEX_MASK; }
  constexpr uint32_t generation() const { return handle >> INDEX_BITS; }
  constexpr explicit operator uint32_t() const { return handle; }
  constexpr explicit operator bool() const { return handle != INVALID; }
  constexpr bool operator==(const GenerationRefId &) const = default;

private:
  static constexpr uint32_t INDEX_MASK = (1u << INDEX_BITS) - 1;
  uint32_t handle = INVALID;
};
