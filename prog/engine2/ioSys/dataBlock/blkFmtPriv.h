#pragma once

// Helpers shared by the tree operations and the text and binary forms: raw param values, and the
// limits that keep hostile files from exhausting the stack or memory.

#include "blkPriv.h"
#include <string.h>

namespace blkfmt
{
// Deepest block nesting that the parser and the binary reader accept.
constexpr int MAX_NESTING = 256;
// Largest unpacked size a packed stream may declare.
constexpr int MAX_UNPACKED_SIZE = 64 << 20;
// Packed data inside packed data is followed this many levels.
constexpr int MAX_PACKED_NESTING = 4;
// Deepest include chain of one text.
constexpr int MAX_INCLUDE_DEPTH = 32;

inline const char *param_str(const DataBlock &b, const DataBlock::Param &p) { return b.nameMap->getStr(p.value.u); }

// Copies the words of a complex run; false (and zeros) when the run lies outside the array.
inline bool param_words(const DataBlock &b, const DataBlock::Param &p, void *dst, int words)
{
  if (int64_t(p.value.u) + words > b.complexParams.used)
  {
    memset(dst, 0, size_t(words) * 4);
    return false;
  }
  memcpy(dst, b.complexParams.dptr + p.value.u, size_t(words) * 4);
  return true;
}

template <class T>
inline T param_run(const DataBlock &b, const DataBlock::Param &p)
{
  T v;
  param_words(b, p, &v, int(sizeof(T) / 4));
  return v;
}

// True when `inner` is `outer` or lies somewhere in its subtree.
bool subtree_contains(const DataBlock *outer, const DataBlock *inner);
} // namespace blkfmt
