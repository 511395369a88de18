#pragma once

namespace statstd
{
// Robust mean of count samples: drops outliers with a two-sided Student's t test at the confidence
// level (0: 90 %, 1: 95 %, 2: 99 %, 3: 99.9 %) and averages the samples that are kept, copying them
// in order into kept (count entries or more; may be null). Optional outputs: the deviation of the
// kept samples, the low and high bounds (mean -/+ k deviations, k = 1.644, 2, 3, 4 by level) and the
// largest sample. With clamp the low bound becomes the smallest sample and the high bound is limited
// to the largest one. Counts above 120 use the row for an infinite sample; one kept sample has a
// deviation of 0.
double calc_good_average(const float *samples, int count, int level, double *out_deviation, double *out_low,
  double *out_high, double *out_max, float *kept, bool clamp);

// The critical value of Student's t that calc_good_average uses for count samples at the level.
double student_t_critical(int count, int level);
} // namespace statstd
