// The math library: functions on 32-bit float arguments computed in extended precision and
// rounded once, the C library's generator, and three constants.

#include "sdstdlib.h"

#include <sdoradiv/sdbaselib.h>
#include <sdoradiv/sdtable.h>

#include <math.h>
#include <stdlib.h>

using namespace sdlib;

namespace
{
// Slot 1 holds `this`, so script arguments start at 2. An integer is narrowed to SDFloat before it
// is widened, so it loses the same digits as a float argument would: 16777217 enters the
// calculation as 16777216.
long double farg(HSDORADIVVM v, SDInteger n)
{
  const SDObjectPtr &o = arg(v, n);
  return sd_type(o) == OT_FLOAT ? (long double)_float(o) : (long double)SDFloat(_integer(o));
}

SDInteger pushf(HSDORADIVVM v, long double x) { return push(v, SDObjectPtr(SDFloat(x))); }

// The expression is pasted in as text and must refer to the argument by the local name x.
#define SINGLE_ARG_FUNC(name, expr)       \
  SDInteger math_##name(HSDORADIVVM v)    \
  {                                       \
    long double x = farg(v, 2);           \
    return pushf(v, (expr));              \
  }

// For asin and acos an x beyond -1 to 1 makes the root's operand negative, so the result is NaN.
// The round function takes halves away from zero: -2.5 becomes 2.5, then 3.0 after adding 0.5 and
// flooring, then -3.
SINGLE_ARG_FUNC(sqrt, sqrtl(x))
SINGLE_ARG_FUNC(sin, sinl(x))
SINGLE_ARG_FUNC(cos, cosl(x))
SINGLE_ARG_FUNC(asin, atan2l(x, sqrtl(1.0L - x * x)))
SINGLE_ARG_FUNC(acos, atan2l(sqrtl(1.0L - x * x), x))
SINGLE_ARG_FUNC(log, logl(x))
SINGLE_ARG_FUNC(log10, log10l(x))
SINGLE_ARG_FUNC(tan, tanl(x))
SINGLE_ARG_FUNC(atan, atanl(x))
SINGLE_ARG_FUNC(floor, floorl(x))
SINGLE_ARG_FUNC(ceil, ceill(x))
SINGLE_ARG_FUNC(round, copysignl(floorl(fabsl(x) + 0.5L), x))
SINGLE_ARG_FUNC(exp, expl(x))
SINGLE_ARG_FUNC(fabs, fabsl(x))
#undef SINGLE_ARG_FUNC

SDInteger math_atan2(HSDORADIVVM v) { return pushf(v, atan2l(farg(v, 2), farg(v, 3))); }
// Both operands and the power itself stay in single precision here, unlike the long double
// functions above.
SDInteger math_pow(HSDORADIVVM v) { return push(v, SDObjectPtr(powf(SDFloat(farg(v, 2)), SDFloat(farg(v, 3))))); }

SDInteger math_srand(HSDORADIVVM v)
{
  SDInteger n = 0;
  toint(arg(v, 2), n);
  srand(unsigned(uint32_t(n)));
  return 0;
}

SDInteger math_rand(HSDORADIVVM v) { return push(v, SDObjectPtr(SDInteger(rand()))); }

// The absolute value of the low 32 bits as a signed value; the most negative one stays as it is.
SDInteger math_abs(HSDORADIVVM v)
{
  SDInteger n = 0;
  toint(arg(v, 2), n);
  int32_t x = int32_t(uint32_t(uint64_t(n)));
  // Negating in unsigned arithmetic avoids signed overflow: -5 is 0xFFFFFFFB, and 0 minus that is
  // 5.
  uint32_t u = x < 0 ? 0u - uint32_t(x) : uint32_t(x);
  return push(v, SDObjectPtr(SDInteger(int32_t(u))));
}

// The argument counts include `this`, so a one-argument function has 2. The row with a null name
// ends the list.
const SDRegFunction mathlib_funcs[] = {{"sqrt", math_sqrt, 2, ".n"}, {"sin", math_sin, 2, ".n"}, {"cos", math_cos, 2, ".n"},
  {"asin", math_asin, 2, ".n"}, {"acos", math_acos, 2, ".n"}, {"log", math_log, 2, ".n"}, {"log10", math_log10, 2, ".n"},
  {"tan", math_tan, 2, ".n"}, {"atan", math_atan, 2, ".n"}, {"atan2", math_atan2, 3, ".nn"}, {"pow", math_pow, 3, ".nn"},
  {"floor", math_floor, 2, ".n"}, {"ceil", math_ceil, 2, ".n"}, {"round", math_round, 2, ".n"}, {"exp", math_exp, 2, ".n"},
  {"srand", math_srand, 2, ".n"}, {"rand", math_rand, 1, nullptr}, {"fabs", math_fabs, 2, ".n"}, {"abs", math_abs, 2, ".n"},
  {nullptr, nullptr, 0, nullptr}};
} // namespace

SDInteger sdstd_register_mathlib(HSDORADIVVM v)
{
  SDObjectPtr t(v->Top());
  sdlib_register(v, t, mathlib_funcs);
  v->NewSlot(t, SDObjectPtr(newstr(v, "RAND_MAX")), SDObjectPtr(SDInteger(2147483647)), false);
  v->NewSlot(t, SDObjectPtr(newstr(v, "PI")), SDObjectPtr(SDFloat(3.14159265358979323846f)), false);
  v->NewSlot(t, SDObjectPtr(newstr(v, "FLT_MAX")), SDObjectPtr(SDFloat(3.40282347e+38f)), false);
  return 0;
}
