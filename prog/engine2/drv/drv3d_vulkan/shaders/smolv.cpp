// Decoder of compact SPIR-V modules. Every read is bounded by the input and every write by the output,
// so damaged or cut data is refused, never read or written past.
#include "shaders/smolv.h"

#include <string.h>

namespace smolv
{
namespace
{
struct Reader
{
  const uint8_t *p, *end;

  bool varint(uint32_t &v)
  {
    v = 0;
    for (int shift = 0; shift < 35; shift += 7)
    {
      if (p == end) return false;
      const uint8_t b = *p++;
      if (shift == 28 && (b & 0xF0)) return false; // more than 32 bits
      v |= uint32_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
};

// Walks the module once; writes the words when out is given. Returns the decoded word count, or -1.
int64_t walk(const void *data, size_t size, uint32_t *out, size_t out_words)
{
  if (!data || size < sizeof(MAGIC) || memcmp(data, MAGIC, sizeof(MAGIC)) != 0) return -1;
  Reader r{static_cast<const uint8_t *>(data) + sizeof(MAGIC), static_cast<const uint8_t *>(data) + size};
  size_t n = 0;
  auto put = [&](uint32_t w)
  {
    if (out)
    {
      if (n >= out_words) return false;
      out[n] = w;
    }
    n++;
    return true;
  };
  if (!put(SPIRV_MAGIC)) return -1;
  for (int i = 0; i < 4; i++)
  {
    uint32_t w;
    if (!r.varint(w) || !put(w)) return -1;
  }
  while (r.p != r.end)
  {
    uint32_t head, count;
    if (!r.varint(head)) return -1;
    const uint32_t opcode = head >> 4;
    count = head & 15;
    if (count == 15 && !r.varint(count)) return -1;
    if (count == 0 || count > 0xFFFF || opcode > 0xFFFF || (count < 15 && (head & 15) == 15)) return -1;
    if (!put(count << 16 | opcode)) return -1;
    for (uint32_t i = 1; i < count; i++)
    {
      uint32_t w;
      if (!r.varint(w) || !put(w)) return -1;
    }
  }
  return int64_t(n);
}
} // namespace

size_t decoded_size(const void *data, size_t size)
{
  const int64_t words = walk(data, size, nullptr, 0);
  return words < 0 ? 0 : size_t(words) * 4;
}

bool decode(const void *data, size_t size, void *out, size_t out_size)
{
  if (!out) return false;
  const int64_t words = walk(data, size, static_cast<uint32_t *>(out), out_size / 4);
  return words >= 0;
}
} // namespace smolv
