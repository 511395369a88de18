#pragma once
// Compact SPIR-V modules ("SMOL-V" chunks of shader binaries) and their decoding.
//
// A module is the magic "VSM1", the four SPIR-V header words after the SPIR-V magic as varints, then
// one record per instruction until the end of the data: a varint of opcode << 4 | word count (word
// counts of 15 and more store 15 there and the count in a varint of its own), then each operand word as
// a varint. Varints are little-endian base-128, at most 5 bytes for a 32-bit value.

#include <stddef.h>
#include <stdint.h>

namespace smolv
{
constexpr uint8_t MAGIC[4] = {'V', 'S', 'M', '1'};
constexpr uint32_t SPIRV_MAGIC = 0x07230203;

// Bytes of the decoded SPIR-V (a multiple of 4); 0 when the data is not a whole, well-formed module.
size_t decoded_size(const void *data, size_t size);
// Decodes into out_size bytes at out. False, with out left partly written at most, when the data is not
// a well-formed module or does not fit.
bool decode(const void *data, size_t size, void *out, size_t out_size);
} // namespace smolv
