/*
 * Reads and writes integers in a chosen byte order and pads a stream to 4 bytes, for saving and
 * loading a name table. With `le` set the host order is left as it is, otherwise the bytes are
 * swapped, so the flag matches its name on a little-endian host. The padding length is not stored,
 * so the reader must count the same span as the writer.
 */
#pragma once

#include <ioSys/genIo.h>
#include <kernel/vestaAssert.h>
#include <stdint.h>

namespace namemap_detail
{
inline uint16_t bswap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
inline uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }

inline void write_u16(IGenSave &cwr, unsigned v, bool le)
{
  // Only the low 16 bits are kept: 0x12345 is written as 0x2345.
  uint16_t w = uint16_t(v);
  if (!le)
    w = bswap16(w);
  cwr.write(&w, 2);
}
inline void write_u32(IGenSave &cwr, uint32_t v, bool le)
{
  if (!le)
    v = bswap32(v);
  cwr.write(&v, 4);
}
inline uint16_t read_u16(IGenLoad &crd, bool le)
{
  uint16_t w;
  crd.read(&w, 2);
  return le ? w : bswap16(w);
}
inline uint32_t read_u32(IGenLoad &crd, bool le)
{
  uint32_t v;
  crd.read(&v, 4);
  return le ? v : bswap32(v);
}
// Zero bytes until `written` is a multiple of 4.
inline void write_pad(IGenSave &cwr, int written)
{
  static const char zeros[4] = {0, 0, 0, 0};
  int m = written & 3;
  if (m)
    cwr.write(zeros, 4 - m);
}
inline void skip_pad(IGenLoad &crd, int consumed)
{
  int m = consumed & 3;
  // After 9 bytes, 9 & 3 is 1 and 3 bytes are skipped; a multiple of 4 skips none.
  if (m)
    crd.seekrel(4 - m);
}
} // namespace namemap_detail

// A failed check with a fixed condition text (the expression here need not spell it).
#define NAMEMAP_CHECK(expr, text)                                                                             \
  do                                                                                                          \
  {                                                                                                           \
    if (__builtin_expect(!(expr), 0) && vesta_assert_failed(false, __FILE__, __LINE__, __func__, text, nullptr)) \
      VES_DEBUG_BREAK();                                                                                      \
  } while (0)
