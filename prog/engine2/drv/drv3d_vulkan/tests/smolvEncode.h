#pragma once
// The tests' encoder of compact SPIR-V modules, the inverse of smolv::decode. Empty for words that are
// not a whole SPIR-V module.
#include "shaders/smolv.h"

#include <stdint.h>
#include <vector>

namespace smolv_test
{
inline void put_varint(std::vector<uint8_t> &out, uint32_t v)
{
  while (v >= 0x80)
  {
    out.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  out.push_back(uint8_t(v));
}

inline std::vector<uint8_t> encode(const uint32_t *words, size_t count)
{
  std::vector<uint8_t> out(smolv::MAGIC, smolv::MAGIC + 4);
  if (count < 5 || words[0] != smolv::SPIRV_MAGIC) return {};
  for (int i = 1; i < 5; i++) put_varint(out, words[i]);
  for (size_t i = 5; i < count;)
  {
    const uint32_t n = words[i] >> 16, opcode = words[i] & 0xFFFF;
    if (n == 0 || i + n > count) return {};
    put_varint(out, opcode << 4 | (n < 15 ? n : 15));
    if (n >= 15) put_varint(out, n);
    for (uint32_t k = 1; k < n; k++) put_varint(out, words[i + k]);
    i += n;
  }
  return out;
}
inline std::vector<uint8_t> encode(const std::vector<uint32_t> &words)
{
  return encode(words.data(), words.size());
}
} // namespace smolv_test
