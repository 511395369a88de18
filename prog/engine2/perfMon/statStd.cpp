/*
 * Averages samples after discarding outliers. A first pass takes the mean and deviation of the
 * whole set, a second drops samples too many deviations away from that mean, and the average and
 * deviation are then computed again from the rest. The reported range is built around this second
 * average. One level from 0 to 3 selects both the rejection limit and the width of the range. The
 * functions keep no state between calls.
 */
#include <perfMon/statStd.h>

#include <math.h>

namespace
{
// Two-sided critical values of Student's t for 90 %, 95 %, 99 % and 99.9 %, by degrees of freedom
// 1..30, 40, 50, 60, 80, 100, 120 and infinity (the last row).
const double t_table[37][4] = {
  {6.314, 12.71, 63.66, 636.6},
  {2.920, 4.303, 9.925, 31.60},
  {2.353, 3.182, 5.841, 12.92},
  {2.132, 2.776, 4.604, 8.610},
  {2.015, 2.571, 4.032, 6.869},
  {1.943, 2.447, 3.707, 5.959},
  {1.895, 2.365, 3.499, 5.408},
  {1.860, 2.306, 3.355, 5.041},
  {1.833, 2.262, 3.250, 4.781},
  {1.812, 2.228, 3.169, 4.587},
  {1.796, 2.201, 3.106, 4.437},
  {1.782, 2.179, 3.055, 4.318},
  {1.771, 2.160, 3.012, 4.221},
  {1.761, 2.145, 2.977, 4.140},
  {1.753, 2.131, 2.947, 4.073},
  {1.746, 2.120, 2.921, 4.015},
  {1.740, 2.110, 2.898, 3.965},
  {1.734, 2.101, 2.878, 3.922},
  {1.729, 2.093, 2.861, 3.883},
  {1.725, 2.086, 2.845, 3.850},
  {1.721, 2.080, 2.831, 3.819},
  {1.717, 2.074, 2.819, 3.792},
  {1.714, 2.069, 2.807, 3.768},
  {1.711, 2.064, 2.797, 3.745},
  {1.708, 2.060, 2.787, 3.725},
  {1.706, 2.056, 2.779, 3.707},
  {1.703, 2.052, 2.771, 3.690},
  {1.701, 2.048, 2.763, 3.674},
  {1.699, 2.045, 2.756, 3.659},
  {1.697, 2.042, 2.750, 3.646},
  {1.684, 2.021, 2.704, 3.551}, // 40
  {1.676, 2.009, 2.678, 3.496}, // 50
  {1.671, 2.000, 2.660, 3.460}, // 60
  {1.664, 1.990, 2.639, 3.416}, // 80
  {1.660, 1.984, 2.626, 3.390}, // 100
  {1.658, 1.980, 2.617, 3.373}, // 120
  {1.645, 1.960, 2.576, 3.291}, // infinity
};

// Half-width of the reported range in deviations, indexed by the same level as the columns of
// t_table.
const double k_factor[4] = {1.644, 2.0, 3.0, 4.0};

int t_row(int n)
{
  if (n <= 31)
    return n - 1;
  if (n <= 40)
    return 31;
  if (n <= 50)
    return 32;
  if (n <= 60)
    return 33;
  if (n <= 80)
    return 34;
  if (n <= 100)
    return 35;
  return 36; // 101 and more: the sample is large enough for the normal limit
}
} // namespace

namespace statstd
{
double student_t_critical(int count, int level)
{
  // A count of 0 would otherwise make t_row() return -1 and index before the table.
  if (count < 1)
    count = 1;
  level = level < 0 ? 0 : (level > 3 ? 3 : level);
  return t_table[t_row(count)][level];
}

double calc_good_average(const float *samples, int count, int level, double *out_deviation, double *out_low,
  double *out_high, double *out_max, float *kept, bool clamp)
{
  // Limited here as well as in student_t_critical(), because the level also indexes k_factor
  // directly.
  if (level < 0)
    level = 0;
  else if (level > 3)
    level = 3;
  // With nothing to average, the requested outputs become 0 and kept is left untouched.
  if (count <= 0 || !samples)
  {
    if (out_deviation)
      *out_deviation = 0;
    if (out_low)
      *out_low = 0;
    if (out_high)
      *out_high = 0;
    if (out_max)
      *out_max = 0;
    return 0;
  }

  long double sum = 0;
  for (int i = 0; i < count; i++)
    sum += samples[i];
  long double mean = sum / count;
  long double var = 0;
  // The sample variance divides by count - 1, which would be zero for a single sample.
  if (count > 1)
  {
    for (int i = 0; i < count; i++)
    {
      long double d = samples[i] - mean;
      var += d * d;
    }
    var /= (count - 1);
  }

  const double t = student_t_critical(count, level);
  // With practically equal samples the deviation is about zero, so dividing by it would be
  // meaningless. Rejection is then switched off, and the short-circuit in the tests below skips
  // the division.
  const bool keep_all = var <= 1.6e-37L || count == 1;
  const long double sd = keep_all ? 0 : sqrtl(var);

  long double ksum = 0;
  int kcnt = 0;
  for (int i = 0; i < count; i++)
  {
    long double x = samples[i];
    // For 119 samples of 2 and one of 50 at level 0, the mean is 2.4 and the deviation about 4.38.
    // The 50 lies about 10.9 deviations away, above the limit of 1.645, and is dropped, while each
    // 2 lies about 0.09 away and stays.
    if (!keep_all && fabsl(x - mean) / sd > t)
      continue;
    // Survivors are packed from the front in their original order. The buffer needs room for count
    // values, since all of them may be kept.
    if (kept)
      kept[kcnt] = samples[i];
    ksum += x;
    kcnt++;
  }

  long double good = kcnt ? ksum / kcnt : 0;
  long double dev = 0;
  if (kcnt > 1)
  {
    long double kvar = 0;
    for (int i = 0; i < count; i++)
    {
      long double x = samples[i];
      // Has to be the same test as in the pass above, so that the deviation covers exactly the
      // samples behind the new average. It is repeated because kept may be null.
      if (!keep_all && fabsl(x - mean) / sd > t)
        continue;
      kvar += (x - good) * (x - good);
    }
    dev = sqrtl(kvar / (kcnt - 1));
  }

  double low = double(good - k_factor[level] * dev);
  double high = double(good + k_factor[level] * dev);
  if (out_deviation)
    *out_deviation = double(dev);

  if (out_max || clamp)
  {
    // The extremes cover the rejected samples too, so out_max still shows a spike that the average
    // ignores.
    float mn = samples[0], mx = samples[0];
    for (int i = 1; i < count; i++)
    {
      if (samples[i] < mn)
        mn = samples[i];
      if (samples[i] > mx)
        mx = samples[i];
    }
    if (out_max)
      *out_max = mx;
    if (clamp)
    {
      low = mn;
      if (high > mx)
        high = mx;
    }
  }
  if (out_low)
    *out_low = low;
  if (out_high)
    *out_high = high;
  return double(good);
}
} // namespace statstd
