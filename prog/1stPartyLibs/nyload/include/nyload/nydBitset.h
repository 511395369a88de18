#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// Fixed-size flag vector over manifest files. Four flags per 32-bit word (bits 0 to 3): the layout
// the resume and check code were written against.
class NydBitset
{
public:
  NydBitset() = default;
  explicit NydBitset(uint64_t count) { resize(count); }

  void resize(uint64_t newCount)
  {
    words.resize((size_t)((newCount + 3) / 4), 0);
    count = newCount;
  }
  void clear() { std::fill(words.begin(), words.end(), 0u); }
  void set(uint64_t i, bool v)
  {
    if (i >= count)
      return;
    const uint32_t bit = 1u << (i % 4);
    if (v)
      words[(size_t)(i / 4)] |= bit;
    else
      words[(size_t)(i / 4)] &= ~bit;
  }
  bool operator[](uint64_t i) const { return i < count && (words[(size_t)(i / 4)] >> (i % 4)) & 1u; }
  uint64_t size() const { return count; }
  uint64_t countSet() const
  {
    uint64_t n = 0;
    for (uint64_t i = 0; i < count; i++)
      n += (*this)[i];
    return n;
  }

  std::vector<uint32_t> words;
  uint64_t count = 0;
};
