#pragma once
// A byte string as the sink and source of the compiled-closure stream in tests.

#include <sdoradiv.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace dravik_test
{
struct Bytes
{
  std::string data;
  size_t pos = 0;
  int writes = 0, zeroWrites = 0, reads = 0;
  SDInteger failWriteOfSize = -1; // that write returns one byte less
};

inline SDInteger writeBytes(SDUserPointer up, SDUserPointer p, SDInteger size)
{
  Bytes *b = (Bytes *)up;
  b->writes++;
  b->zeroWrites += size == 0;
  if (size == b->failWriteOfSize)
    return size - 1;
  b->data.append((const char *)p, size_t(size));
  return size;
}

inline SDInteger readBytes(SDUserPointer up, SDUserPointer p, SDInteger size)
{
  Bytes *b = (Bytes *)up;
  b->reads++;
  SDInteger n = std::min<SDInteger>(size, SDInteger(b->data.size() - b->pos));
  memcpy(p, b->data.data() + b->pos, size_t(n));
  b->pos += size_t(n);
  return n;
}
} // namespace dravik_test
