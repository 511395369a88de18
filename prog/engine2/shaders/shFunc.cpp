// Built-in shader functions of state code.
#include "shFunc.h"
#include <shaders/shaderGlobalTime.h>

#include <baseUtil/tab.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <math.h>
#include <string.h>

namespace functional
{
// Computes the built-in functions of state code, both for running code and for constant
// evaluation. callFunction takes operands from a register file and evaluate from an argument list;
// both hand them to compute and copy its result out only when it returns true. The funcs table,
// indexed by function id, gives both the operand count and the result width. The arrays here
// describe the segments that BF_WIND_COEFF walks through.
const float times[11] = {1.0f, 0.66f, 0.8f, 1.0f, 0.66f, 0.8f, 1.0f, 0.66f, 0.8f, 1.0f, 1.0f};
// Each segment's maxPowers entry equals the next segment's minPowers entry, and the last equals
// the first, so the curve has no jumps even on wrap-around. Change the two arrays together.
const float minPowers[11] = {1.0f, 1.0f, 1.5f, 1.25f, 1.0f, 1.5f, 1.25f, 1.0f, 1.5f, 1.25f, 1.0f};
const float maxPowers[11] = {1.0f, 1.5f, 1.25f, 1.0f, 1.5f, 1.25f, 1.0f, 1.5f, 1.25f, 1.0f, 1.0f};

namespace
{
struct FuncInfo
{
  const char *source, *name;
  int ops;
  int vectorResult;
  bool alwaysDynamic;
};
// The position in this table is the function id, so the rows must keep the order of the FunctionId
// enum.
const FuncInfo funcs[] = {
  {"time_phase", "BF_TIME_PHASE", 2, 0, true},
  {"sin", "BF_SIN", 1, 0, false},
  {"cos", "BF_COS", 1, 0, false},
  {"pow", "BF_POW", 2, 0, false},
  {"fsel", "BF_FSEL", 3, 0, false},
  {"sqrt", "BF_SQRT", 1, 0, false},
  {"min", "BF_MIN", 2, 0, false},
  {"max", "BF_MAX", 2, 0, false},
  {"anim_frame", "BF_ANIM_FRAME", 4, 1, false},
  {"wind_coeff", "BF_WIND_COEFF", 2, 1, true},
  {"fade_val", "BF_FADE_VAL", 4, 0, true},
  {"vecpow", "BF_VECPOW", 2, 1, false},
  {"sRGBread", "BF_SRGBREAD", 1, 1, false},
};
constexpr int FUNC_COUNT = sizeof(funcs) / sizeof(funcs[0]);

bool known(int id) { return id >= 0 && id < FUNC_COUNT; }

int operand_kind(int id, int op)
{
  if ((id == BF_VECPOW && op == 0) || id == BF_SRGBREAD)
    return FuncArgument::VECTOR;
  return FuncArgument::REAL;
}

// Operands as the function reads them: four floats each (a real uses the first).
struct Operands
{
  const float *v[4];
  float a(int i) const { return v[i][0]; }
};

// Returns false after a fatal report that returned: the output is then left alone.
bool compute(int id, const Operands &in, float out[4], bool from_registers)
{
  switch (id)
  {
    case BF_TIME_PHASE: out[0] = get_shader_global_time_phase(in.a(0), in.a(1)); return true;
    case BF_SIN: out[0] = (float)sinl((long double)in.a(0)); return true;
    case BF_COS: out[0] = (float)cosl((long double)in.a(0)); return true;
    case BF_POW: out[0] = powf(in.a(0), in.a(1)); return true;
    // Zero and NaN fail the comparison and take the second operand: (-1, 5, 7) gives 7, (0, 5, 7)
    // gives 5.
    case BF_FSEL: out[0] = in.a(0) < 0 ? in.a(2) : in.a(1); return true;
    case BF_SQRT:
      // With operands from registers a negative value quietly gives 0; only evaluate gets the
      // fatal report.
      if (from_registers)
      {
        out[0] = in.a(0) > 0 ? sqrtf(in.a(0)) : 0.f;
        return true;
      }
      if (in.a(0) < 0)
      {
        VES_FATAL("invalid arguments in shader function 'sqrt(%.4f)'", in.a(0));
        return false;
      }
      out[0] = sqrtf(in.a(0));
      return true;
    case BF_MIN: out[0] = in.a(0) < in.a(1) ? in.a(0) : in.a(1); return true;
    case BF_MAX: out[0] = in.a(0) > in.a(1) ? in.a(0) : in.a(1); return true;
    case BF_ANIM_FRAME:
    {
      // The operands are cut to integers before the zero test, so a divisor of 0.5 is refused like
      // 0.
      int a = (int)in.a(1), b = (int)in.a(2), n = (int)in.a(3);
      if (n == 0 || b == 0 || a == 0)
      {
        VES_FATAL("invalid arguments in shader function 'anim_frame(%.4f, %d, %d, %d)'", in.a(0), a, b, n);
        return false;
      }
      float product = in.a(0) * float(n - 1);
      int f = (int)product;
      out[0] = float(f % a) / float(a);
      out[1] = float(f / b) / float(b);
      out[2] = out[3] = 0;
      return true;
    }
    case BF_WIND_COEFF:
    {
      float p = get_shader_global_time_phase(in.a(0), in.a(1));
      float total = 0;
      for (float t : times)
        total += t;
      float bounds[11], run = 0;
      for (int i = 0; i < 11; i++)
      {
        run += times[i];
        // Running sum over total turns lengths into end points between 0 and 1. With a total of
        // 9.38 the first segment ends near 0.107 and the second near 0.177, so a phase of 0.15
        // picks k = 1, with x about 0.62 and a power of about 1.31.
        bounds[i] = run / total;
      }
      int k = 0;
      while (k < 11 && p > bounds[k])
        k++;
      if (k == 11)
        k = 0;
      float start = k ? bounds[k - 1] : 0.f;
      float x = (p - start) / (bounds[k] - start);
      out[0] = x;
      out[1] = (1 - x) * minPowers[k] + x * maxPowers[k];
      out[2] = out[3] = 0;
      return true;
    }
    case BF_FADE_VAL:
    {
      float t = get_shader_global_time_phase(in.a(0), in.a(1)), k = in.a(2);
      // d rises from 0 to 1 at mid-phase and falls back, so the result goes from 1 down to k and
      // up again: t = 0.25 with k = 0.2 gives s = 0.25 and a result of 0.8.
      float d = t <= 0.5f ? 2 * t : 2 - 2 * t;
      float s = d * d;
      out[0] = (1 - s) * (1 - k) + k;
      return true;
    }
    case BF_VECPOW:
      for (int i = 0; i < 4; i++)
        out[i] = powf(in.v[0][i], in.a(1));
      return true;
    case BF_SRGBREAD:
      for (int i = 0; i < 3; i++)
        out[i] = powf(in.v[0][i], 2.2f);
      out[3] = in.v[0][3];
      return true;
  }
  return false;
}
} // namespace

bool getFuncId(const char *name, int &out_id)
{
  if (!name)
    return false;
  for (int i = 0; i < FUNC_COUNT; i++)
    if (vd_stricmp(name, funcs[i].source) == 0)
    {
      out_id = i;
      return true;
    }
  return false;
}

const char *getFuncName(int id)
{
  if (!known(id))
  {
    VES_ASSERT_FAIL(nullptr);
    return "<?}";
  }
  return funcs[id].name;
}

int getOpCount(int id)
{
  if (!known(id))
  {
    VES_ASSERT_FAIL(nullptr);
    return 0;
  }
  return funcs[id].ops;
}

int getValueType(int id)
{
  if (!known(id))
  {
    VES_ASSERT_FAIL(nullptr);
    return -1;
  }
  return funcs[id].vectorResult;
}

bool isAlwaysDynamic(int id) { return known(id) && funcs[id].alwaysDynamic; }

void prepareArgs(int id, Tab<FuncArgument> &args)
{
  if (!known(id))
  {
    VES_ASSERT_FAIL(nullptr);
    args.clear();
    return;
  }
  // Only kind is set here; the values are the caller's to fill.
  args.resize(funcs[id].ops);
  for (int i = 0; i < funcs[id].ops; i++)
    args[i].kind = operand_kind(id, i);
}

int prepareArgs(int id, FuncArgument *args, int)
{
  if (!known(id))
  {
    VES_ASSERT_FAIL(nullptr);
    return -1;
  }
  for (int i = 0; i < funcs[id].ops; i++)
    args[i].kind = operand_kind(id, i);
  return funcs[id].ops;
}

void callFunction(int id, uint32_t out_reg, const uint32_t *in_regs, char *regs)
{
  if (!known(id))
  {
    VES_FATAL("Invalid stcode function id %d", id);
    return;
  }
  float *r = (float *)regs;
  Operands in{};
  // Register numbers are not checked here; the caller must have done it, as run_words does.
  for (int i = 0; i < funcs[id].ops; i++)
    in.v[i] = r + in_regs[i];
  // The result is built in a local, so out_reg may overlap an operand. A real result fills out[0]
  // alone, so only one float is copied then.
  float out[4];
  if (!compute(id, in, out, true))
    return;
  memcpy(r + out_reg, out, (funcs[id].vectorResult ? 4 : 1) * sizeof(float));
}

bool evaluate(int id, Color4 &out, const Tab<FuncArgument> &args)
{
  if (!known(id))
  {
    VES_FATAL("evaluate - no code for evaluate: id=%d name='%s'", id, getFuncName(id));
    return true;
  }
  static const float zero[4] = {};
  Operands in{};
  for (int i = 0; i < funcs[id].ops; i++)
    in.v[i] = i < args.size() ? args[i].value : zero;
  float res[4];
  // A failure shows only in out staying unchanged; the return value is true on every path.
  if (!compute(id, in, res, false))
    return true;
  out.r = res[0];
  if (funcs[id].vectorResult)
  {
    out.g = res[1];
    out.b = res[2];
    out.a = res[3];
  }
  return true;
}
} // namespace functional
