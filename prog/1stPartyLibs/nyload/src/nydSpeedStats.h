#pragma once

#include <cstdint>
#include <deque>
#include <utility>

// Newest-first history of (p2p, http) speed samples in bytes per second, bounded to a capacity.
class SpeedStats
{
public:
  typedef std::pair<uint64_t, uint64_t> Sample; // p2p, http

  explicit SpeedStats(int32_t capacity = 1) : capacity(capacity < 1 ? 1 : capacity) {}

  void push(uint64_t p2p, uint64_t http);
  // Over the n newest samples; n = 0 (or more than are kept) means all of them. Empty: (0, 0).
  Sample avg(uint64_t n) const;
  // The sample with the largest speed of that kind; among equal ones the newest.
  Sample maxHttp(uint64_t n) const;
  Sample maxP2p(uint64_t n) const;

  std::deque<Sample> samples;
  uint64_t count = 0;
  int32_t capacity;

private:
  uint64_t used(uint64_t n) const { return n == 0 || n > count ? count : n; }
};
