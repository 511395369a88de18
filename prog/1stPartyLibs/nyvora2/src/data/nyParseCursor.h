#pragma once

#include <stdint.h>

#include <nyvora2/nyParserVal.h>

// Cursor moves and the nesting guard shared by the byte-level readers.
namespace nyparse
{
inline void advance(const uint8_t *&cur, uint32_t &len, uint32_t n)
{
  cur += n;
  len -= n;
}

// Counts the nesting of the reader for as long as one container is being read; ok is false past the limit.
struct DepthGuard
{
  unsigned &depth;
  bool ok;
  explicit DepthGuard(unsigned &d) : depth(d), ok(++d <= NyParser::maxDepth) {}
  ~DepthGuard() { --depth; }
};
} // namespace nyparse
