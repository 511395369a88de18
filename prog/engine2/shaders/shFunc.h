#pragma once
// Built-in functions that state code calls to compute shader constants on the processor.
#include <math/color.h>
#include <stdint.h>

template <class T>
class Tab;

namespace functional
{
enum FunctionId : int32_t
{
  BF_TIME_PHASE = 0,
  BF_SIN,
  BF_COS,
  BF_POW,
  BF_FSEL,
  BF_SQRT,
  BF_MIN,
  BF_MAX,
  BF_ANIM_FRAME,
  BF_WIND_COEFF,
  BF_FADE_VAL,
  BF_VECPOW,
  BF_SRGBREAD,
};

struct FuncArgument
{
  enum : int32_t
  {
    REAL = 0,
    VECTOR = 1,
  };
  float value[4];
  int32_t kind;
};

extern const float times[11];
extern const float minPowers[11];
extern const float maxPowers[11];

bool getFuncId(const char *name, int &out_id);
const char *getFuncName(int id);
int getOpCount(int id);
// 1 for a vector result, 0 for a real, -1 for an unknown id.
int getValueType(int id);
bool isAlwaysDynamic(int id);
void prepareArgs(int id, Tab<FuncArgument> &args);
int prepareArgs(int id, FuncArgument *args, int count);

// Computes function id on the register file regs (32-bit floats by register number): operands from
// the registers in_regs lists, the result into out_reg (four registers for a vector).
void callFunction(int id, uint32_t out_reg, const uint32_t *in_regs, char *regs);
bool evaluate(int id, Color4 &out, const Tab<FuncArgument> &args);
} // namespace functional
