// The normal quantile tables, computed once at start-up.

#include <math/vestaRandom.h>

#include <math.h>

namespace
{
// The standard normal quantile by bisection on the cumulative distribution.
double normal_quantile(double p)
{
  double lo = -10, hi = 10;
  // Eighty halvings shrink the bracket from 20 to about 2e-23.
  for (int i = 0; i < 80; i++)
  {
    double mid = (lo + hi) / 2;
    if (0.5 * erfc(-mid / sqrt(2.0)) < p)
      lo = mid;
    else
      hi = mid;
  }
  return (lo + hi) / 2;
}

struct GaussTable
{
  float t[3 * 256][2];
  GaussTable()
  {
    const double sd[3] = {0.3, 0.2, 0.1};
    for (int n = 0; n < 3; n++)
    {
      double value[257];
      for (int i = 0; i <= 256; i++)
      {
        // The quantile is infinite at 0 and 1, so the outer edges are set to -1 and 1.
        double q = i == 0 ? -1.0 : i == 256 ? 1.0 : sd[n] * normal_quantile(i / 256.0);
        value[i] = q < -1 ? -1 : (q > 1 ? 1 : q);
      }
      for (int i = 0; i < 256; i++)
      {
        // Slope and start of one bin: start + 128 * slope reaches the start of the next.
        t[n * 256 + i][0] = float((value[i + 1] - value[i]) / 128.0);
        t[n * 256 + i][1] = float(value[i]);
      }
    }
  }
};

const GaussTable &table()
{
  // Built on the first call, so it is ready when the reference below is bound.
  static const GaussTable g;
  return g;
}
} // namespace

namespace vesta_random
{
const float (&_gauss_table)[3 * 256][2] = table().t;
}
