#pragma once
// BC7 (BPTC UNORM) block decoding.

// Decodes one 16-byte BC7 block into 4 x 4 pixels, row by row, as R, G, B, A bytes. A block of the
// reserved mode (no mode bit in its first byte) gives 16 zero pixels and false.
bool decode_bc7_block(const unsigned char *block, unsigned char *rgba);
