#pragma once
// Piecewise-linear normal quantiles for cheap bell-shaped random numbers.

namespace vesta_random
{
// Tables n = 0, 1, 2 for the standard deviations 0.3, 0.2 and 0.1, clamped to [-1, 1]: segment i holds
// (slope, offset) over the cumulative probabilities i/256 to (i+1)/256, offset the value at i/256 and 128
// slopes the rise to the next offset.
extern const float (&_gauss_table)[3 * 256][2];
} // namespace vesta_random
