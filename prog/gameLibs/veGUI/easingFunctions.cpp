// Easing functions, evaluated in double precision with the single-precision constants of the curves.
#include <veGUI/easingFunctions.h>
#include <veGUI/cubicBezierSolver.h>
#include <math.h>
#include <string.h>

namespace easingfunction
{
// Turns a progress value into an eased one: func_index_by_name maps a curve's name to its place in
// the table, and basicFunction uses that number as its switch case. Table order and case numbers
// must therefore change together, as "elastic" sits at 7 and is computed by case 7. The elastic
// curves call basicFunction again for their squared part, and the two roulette curves go through
// the cubic Bezier solver.
const char *const func_names[FUNC_COUNT + 1] = {"linear", "square", "squareInv", "delayedSquareInv", "squareSym", "cube",
  "cubeInv", "elastic", "elasticSmall", "delayed_square", "projector", "doubleCos", "doubleBlink", "blink", "sin", "delayed",
  "delayedInv", "blinkSin", "blinkCos", "rouletteCubicBezier", "rouletteCubicBezierBackFunc", nullptr};

int func_index_by_name(const char *name)
{
  if (!name || !*name)
    return 0;
  // The closing nullptr ends this search, so it has to stay last in the table.
  for (int i = 0; func_names[i]; i++)
    if (!strcmp(func_names[i], name))
      return i;
  // An unknown name gives the same index as "linear".
  return 0;
}
} // namespace easingfunction

namespace
{
const double TWO_PI = 6.2831855f, FOUR_PI = 12.566371f, PI = 3.1415927f, TOOTH = 0.0125f;

// Climbs to 1 over the first tenth, then falls in a straight line: 0.55 gives about 0.5 and 1
// gives 0.
double blink(double x) { return x < 0.1 ? 10.0 * x : 1.0 + (0.1 - x) * 1.1111111111111112; }
double elastic_base(double x) { return x < 0.25 ? (double)basicFunction(1, (float)(4.0 * x)) : 1.0; }
double elastic_swing(double x) { return sin(TWO_PI * (double)basicFunction(1, (float)x)); }
} // namespace

float basicFunction(int index, float t)
{
  // The sign of t is dropped, so -0.3 eases like 0.3.
  const double a = fabs((double)t), x = a < 1.0 ? a : 1.0;
  double v;
  switch (index)
  {
    case 0: v = x; break;
    case 1: v = x * x; break;
    case 2: v = 1.0 - (1.0 - a) * (1.0 - a); break;
    case 3: v = x < 0.5 ? 1.0 - (1.0 - 2.0 * a) * (1.0 - 2.0 * a) : 1.0; break;
    case 4: v = x <= 0.5 ? 2.0 * x * x : 1.0 - 2.0 * (1.0 - a) * (1.0 - a); break;
    case 5: v = x * x * x; break;
    case 6: v = 1.0 - (1.0 - a) * (1.0 - a) * (1.0 - a); break;
    case 7: v = elastic_base(x) + (1.0 - x) * elastic_swing(x); break;
    case 8: v = elastic_base(x) + 0.1 * (1.0 - x) * elastic_swing(x); break;
    case 9: v = x <= 0.5 ? 0.0 : 4.0 * (x - 0.5) * (x - 0.5); break;
    // 80 sawteeth over the run, each rising from 0 towards 1: x = 0.00625 is half a tooth and
    // gives 0.5.
    case 10: v = 80.0 * fmod(x, TOOTH); break;
    case 11: v = (cos(FOUR_PI * x) + 1.0) * 0.5; break;
    case 12: v = (1.0 - cos(FOUR_PI * x)) * 0.5; break;
    case 13: v = blink(x); break;
    case 14: v = (sin(PI * (2.0 * x - 0.5)) + 1.0) * 0.5; break;
    case 15: v = x <= 0.25 ? 4.0 * x : 1.0; break;
    case 16: v = x <= 0.75 ? 0.0 : 4.0 * (x - 0.75); break;
    case 17: v = x < 0.5 ? blink(x) * (0.75 + 0.25 * sin(PI * (80.0 * x - 0.5))) : blink(x); break;
    case 18: v = x < 0.5 ? blink(x) * (0.75 + 0.25 * cos(PI * (40.0 * x - 0.5))) : blink(x); break;
    case 19: v = cubicbeziersolver::solve((float)x, 0.16f, 0.0f, 0.0f, 1.0f); break;
    // The curve is run backwards and flipped; the control value 1.42 lifts it above 1 near its
    // end, so this result dips below 0 early on.
    case 20: v = 1.0 - (double)cubicbeziersolver::solve((float)(1.0 - x), 0.55f, 0.0f, 0.32f, 1.42f); break;
    default: v = x; break;
  }
  return (float)v;
}
