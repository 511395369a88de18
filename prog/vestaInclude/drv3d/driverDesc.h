#pragma once
// The driver's capability description: a sequence of 32-bit fields addressed by position, counted from 1,
// filled at start-up and lowered to what the device can do.
#include <stdint.h>

struct Driver3dDesc
{
  static constexpr int FIELD_COUNT = 40;
  int32_t fields[FIELD_COUNT] = {};

  int32_t &at(int position) { return fields[position - 1]; }
  int32_t at(int position) const { return fields[position - 1]; }
  uint32_t &word(int position) { return reinterpret_cast<uint32_t &>(fields[position - 1]); }
};
