#pragma once
// Shared records (render states, override states) are keyed by their whole bytes, hashed with 32-bit
// FNV-1 where each byte is sign-extended before it is mixed in.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace shaders_internal
{
inline uint32_t fnv1_signed_bytes(const void *p, size_t n)
{
  const int8_t *b = (const int8_t *)p;
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; ++i)
    h = (h * 0x01000193u) ^ (uint32_t)(int32_t)b[i];
  return h;
}

template <class R>
struct RecordBytesHash
{
  size_t operator()(const R &r) const { return fnv1_signed_bytes(&r, sizeof(R)); }
};
template <class R>
struct RecordBytesEqual
{
  bool operator()(const R &a, const R &b) const { return memcmp(&a, &b, sizeof(R)) == 0; }
};
} // namespace shaders_internal
