// The curve is solved in double precision from single-precision coefficients; only the answer is narrowed.
#include <veGUI/cubicBezierSolver.h>
#include <math.h>

namespace cubicbeziersolver
{
namespace
{
struct Coefs
{
  double a, b, c;
  Coefs(float p1, float p2)
  {
    const float cf = 3.0f * p1;
    const float bf = 3.0f * (p2 - p1) - cf;
    const float af = 1.0f - cf - bf;
    a = af, b = bf, c = cf;
  }
};

double sample(double t, double a, double b, double c) { return ((a * t + b) * t + c) * t; }
double derivative(double t, double a, double b, double c) { return (3.0 * a * t + 2.0 * b) * t + c; }

double solve_x(double x, double eps, double a, double b, double c)
{
  double t = x;
  for (int i = 0; i < 8; i++)
  {
    const double e = sample(t, a, b, c) - x;
    if (fabs(e) < eps)
      return t;
    const double d = derivative(t, a, b, c);
    if (fabs(d) < eps)
      break;
    t -= e / d;
  }
  // Newton stalled on a flat stretch: bisect from the start again.
  double lo = 0.0, hi = 1.0;
  t = x;
  if (t < lo)
    return lo;
  if (t > hi)
    return hi;
  while (lo < hi)
  {
    const double e = sample(t, a, b, c);
    if (fabs(e - x) < eps)
      return t;
    if (x > e)
      lo = t;
    else
      hi = t;
    t = lo + (hi - lo) * 0.5;
  }
  return t;
}
} // namespace

float sampleCurveX(float t, float ax, float bx, float cx) { return (float)sample(t, ax, bx, cx); }
float sampleCurveY(float t, float ay, float by, float cy) { return (float)sample(t, ay, by, cy); }
float sampleCurveDerivativeX(float t, float ax, float bx, float cx) { return (float)derivative(t, ax, bx, cx); }

float solveCurveX(float x, float epsilon, float ax, float bx, float cx) { return (float)solve_x(x, epsilon, ax, bx, cx); }

float solve(float x, float p1x, float p1y, float p2x, float p2y)
{
  const Coefs cx(p1x, p2x), cy(p1y, p2y);
  const double eps = 1e-6f;
  // Outside [0, 1] a stalled Newton ends at the curve's ends: y(0) = 0 below, y(1) = ay + by + cy above.
  return (float)sample(solve_x(x, eps, cx.a, cx.b, cx.c), cy.a, cy.b, cy.c);
}
} // namespace cubicbeziersolver
