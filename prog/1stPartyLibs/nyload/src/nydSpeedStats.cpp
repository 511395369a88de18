/*
 * Keeps a bounded window of speed samples and answers averages and peaks over its newest part.
 */
#include "nydSpeedStats.h"

void SpeedStats::push(uint64_t p2p, uint64_t http)
{
  // count goes along with the deque's size; at capacity 3 a fourth push first drops the oldest
  // sample.
  if (count >= uint64_t(capacity))
  {
    samples.pop_back();
    count--;
  }
  samples.emplace_front(p2p, http);
  count++;
}

SpeedStats::Sample SpeedStats::avg(uint64_t n) const
{
  const uint64_t k = used(n);
  if (k == 0)
    return {0, 0};
  uint64_t p2p = 0, http = 0;
  for (uint64_t i = 0; i < k; i++)
  {
    p2p += samples[i].first;
    http += samples[i].second;
  }
  return {p2p / k, http / k};
}

SpeedStats::Sample SpeedStats::maxHttp(uint64_t n) const
{
  const uint64_t k = used(n);
  Sample best{0, 0};
  // Taking index 0 unconditionally returns a lone (5, 0) whole, not as (0, 0).
  for (uint64_t i = 0; i < k; i++)
    if (i == 0 || samples[i].second > best.second)
      best = samples[i];
  return best;
}

SpeedStats::Sample SpeedStats::maxP2p(uint64_t n) const
{
  const uint64_t k = used(n);
  Sample best{0, 0};
  for (uint64_t i = 0; i < k; i++)
    if (i == 0 || samples[i].first > best.first)
      best = samples[i];
  return best;
}
