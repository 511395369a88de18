#pragma once
// SMOL-V modules (type-1 chunks of shader binaries): SPIR-V as written by the shader compiler's SMOL-V
// encoder, and their decoding back into SPIR-V words.
//
// A stream is a 24-byte header ("LOMS", the SPIR-V version with the encoding version 0 or 1 in its top
// byte, generator, bound, schema, the decoded byte size), then the instructions back to back until the
// end of the data, each a varint packing opcode and length followed by its operands as varints, zig-zag
// differences to the last result or decoration target, raw words, or the packed forms of member
// decorations and short vector shuffles.

#include <stddef.h>
#include <stdint.h>

namespace smolv
{
constexpr uint32_t MAGIC = 0x534D4F4C; // "LOMS" on disk
constexpr uint32_t SPIRV_MAGIC = 0x07230203;
constexpr size_t HEADER_BYTES = 24;

// Bytes of the decoded SPIR-V (a multiple of 4): the header's size, given only when the whole stream
// decodes to exactly that many bytes; 0 for anything damaged, cut or not SMOL-V.
size_t decoded_size(const void *data, size_t size);
// Decodes into out, which must hold out_size >= decoded bytes; writes exactly the decoded bytes. False,
// with out left partly written at most and never written past, when the stream is damaged or does not fit.
bool decode(const void *data, size_t size, void *out, size_t out_size);
} // namespace smolv
