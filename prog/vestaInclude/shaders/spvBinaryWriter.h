#pragma once
// Writes a shader program in the "@SPV" form: the magic, the header script, a zero, the SPIR-V
// words, padded to whole words. Used by the shader dump generator and the driver's binary tests.
#include <stdint.h>
#include <string>
#include <vector>

inline std::vector<uint8_t> spv_binary(const std::string &script, const std::vector<uint8_t> &spirv)
{
  std::vector<uint8_t> b = {'@', 'S', 'P', 'V'};
  // Room for all of it first: GCC 12 takes growing the 4-byte vector for an out-of-bounds copy (-Warray-bounds).
  b.reserve(4 + script.size() + 1 + spirv.size() + 3);
  b.insert(b.end(), script.begin(), script.end());
  b.push_back(0);
  b.insert(b.end(), spirv.begin(), spirv.end());
  b.resize((b.size() + 3) & ~size_t(3)); // the decoder reads words; keep the buffer word sized
  return b;
}
