// Shader functions of state code: names and descriptions, the register evaluator against a
// double-precision reference, the typed evaluator and the refused arguments.
#include "shFunc.h"
#include <shaders/shaderGlobalTime.h>

#include <baseUtil/tab.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <math.h>
#include <sstream>
#include <string>
#include <vector>

using namespace functional;
using vesta_test::CheckCapture;

namespace
{
// Each test starts with an empty capture, installed hooks and global time 0. Asserts and fatals
// are recorded as entries that a test can count or search once the call has returned.
struct ShFunc : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    // Has to precede the tests' absolute counts, such as asserts.size() == 3, which an entry left
    // by an earlier test would spoil.
    CheckCapture::clear();
    hooks.install();
    vd_init_local_conv(); // the case table the engine's start-up fills
    set_shader_global_time(0);
  }
  void TearDown() override
  {
    set_shader_global_time(0);
    hooks.restore();
  }
};

// One call, with its operands flattened into a single list. BF_VECPOW on (0.5, 2, 3, 0.25) with
// exponent 2 is five floats for two operands. The list must hold every value that on_registers
// reads for this id.
struct Case
{
  int id;
  uint32_t time;
  std::vector<float> ops; // reals, or a vector's four values first
};

// Runs the function on a register file: operands from register 8 on, result into register 1.
std::vector<float> on_registers(const Case &c)
{
  // -7 is a marker: register 0 and the register just past the result must still hold it after the
  // call. 32 registers are enough, as four operands at a stride of 4 end by register 23.
  std::vector<float> regs(32, -7.f);
  std::vector<uint32_t> in;
  uint32_t next = 8;
  size_t k = 0;
  for (int op = 0; op < getOpCount(c.id); op++)
  {
    bool vector = (c.id == BF_VECPOW && op == 0) || c.id == BF_SRGBREAD;
    in.push_back(next);
    for (int i = 0; i < (vector ? 4 : 1); i++)
      regs[next + i] = c.ops[k++];
    // The stride is 4 for scalars too, so operand n sits at 8 + 4n and the function must go by the
    // indices it is given, not by adjacency.
    next += 4;
  }
  // Set right before the call, because the time reaches the function through the global and not
  // through an operand.
  set_shader_global_time(c.time);
  callFunction(c.id, 1, in.data(), (char *)regs.data());
  // Type 0 is a real and yields one float, type 1 a vector of four. The guard register is
  // therefore 2 or 5, both below the first operand at 8.
  int n = getValueType(c.id) ? 4 : 1;
  std::vector<float> out(regs.begin() + 1, regs.begin() + 1 + n);
  EXPECT_EQ(regs[0], -7.f);
  EXPECT_EQ(regs[1 + n], -7.f) << "wrote past its result";
  return out;
}

// Pipes one text line per case through a Python script and reads back up to four numbers per line.
// Results are matched to cases by position alone, so the script has to print exactly one line for
// each input line, in order.
std::vector<std::vector<double>> reference(const std::vector<Case> &cases)
{
  std::string input;
  for (auto &c : cases)
  {
    std::ostringstream l;
    // Nine significant digits bring a 32-bit float back exactly, so both sides compute from the
    // same operands.
    l.precision(9);
    l << c.id << " " << c.time;
    for (float v : c.ops)
      l << " " << v;
    input += l.str() + "\n";
  }
  std::string script = std::string(VESTA_TEST_SRC_DIR) + "/tools/shfunc_ref.py";
  std::string in = std::string(testing::TempDir()) + "shfunc_in.txt";
  FILE *f = fopen(in.c_str(), "w");
  fputs(input.c_str(), f);
  fclose(f);
  std::string cmd = std::string(SHADERS_TEST_PYTHON) + " " + script + " < " + in;
  FILE *p = popen(cmd.c_str(), "r");
  std::vector<std::vector<double>> out;
  char line[512];
  while (p && fgets(line, sizeof(line), p))
  {
    std::istringstream s(line);
    // Starts as zeros, so a line with fewer than four numbers leaves the remaining components at
    // 0.
    std::vector<double> v(4);
    s >> v[0] >> v[1] >> v[2] >> v[3];
    out.push_back(v);
  }
  // A pipe that did not open counts as -1, so it fails here just like a script that exits with an
  // error.
  EXPECT_EQ(p ? pclose(p) : -1, 0);
  return out;
}
} // namespace

TEST_F(ShFunc, NamesAndDescriptions)
{
  // The position of a row is the function id it describes, so the order has to follow the BF_
  // numbering.
  struct Row
  {
    const char *source, *name;
    int ops, type;
    bool dynamic;
  } rows[] = {
    {"time_phase", "BF_TIME_PHASE", 2, 0, true}, {"sin", "BF_SIN", 1, 0, false}, {"cos", "BF_COS", 1, 0, false},
    {"pow", "BF_POW", 2, 0, false}, {"fsel", "BF_FSEL", 3, 0, false}, {"sqrt", "BF_SQRT", 1, 0, false},
    {"min", "BF_MIN", 2, 0, false}, {"max", "BF_MAX", 2, 0, false}, {"anim_frame", "BF_ANIM_FRAME", 4, 1, false},
    {"wind_coeff", "BF_WIND_COEFF", 2, 1, true}, {"fade_val", "BF_FADE_VAL", 4, 0, true},
    {"vecpow", "BF_VECPOW", 2, 1, false}, {"sRGBread", "BF_SRGBREAD", 1, 1, false},
  };
  for (int id = 0; id < 13; id++)
  {
    // Preset to an impossible id, so a lookup that returns true without storing anything is
    // caught.
    int got = -1;
    EXPECT_TRUE(getFuncId(rows[id].source, got));
    EXPECT_EQ(got, id);
    EXPECT_STREQ(getFuncName(id), rows[id].name);
    EXPECT_EQ(getOpCount(id), rows[id].ops);
    EXPECT_EQ(getValueType(id), rows[id].type);
    EXPECT_EQ(isAlwaysDynamic(id), rows[id].dynamic);
  }
  int id = 99;
  for (const char *n : {"SIN", "Sin", "sIn"})
  {
    EXPECT_TRUE(getFuncId(n, id));
    EXPECT_EQ(id, BF_SIN);
  }
  // 99 is no valid id; finding it intact after both lookups shows that a failed search leaves the
  // output alone.
  id = 99;
  EXPECT_FALSE(getFuncId("tan", id));
  EXPECT_FALSE(getFuncId("", id));
  EXPECT_EQ(id, 99);
  // An id outside the table is simply not dynamic here, with no assert, which is why the empty
  // check comes after these two calls.
  EXPECT_FALSE(isAlwaysDynamic(13));
  EXPECT_FALSE(isAlwaysDynamic(-1));
  EXPECT_TRUE(CheckCapture::asserts.empty());

  // These three queries assert on an unknown id and still return a fallback: a placeholder name, 0
  // operands or type -1. One assert each makes the count of 3.
  EXPECT_STREQ(getFuncName(13), "<?}");
  EXPECT_EQ(getOpCount(-1), 0);
  EXPECT_EQ(getValueType(13), -1);
  EXPECT_EQ(CheckCapture::asserts.size(), 3u);
  EXPECT_TRUE(CheckCapture::hasAssert("0"));
}

TEST_F(ShFunc, PrepareArgs)
{
  Tab<FuncArgument> args;
  // Deliberately too long: prepareArgs has to cut the table to the operand count, 2 for BF_VECPOW,
  // as well as set the kinds.
  args.resize(7);
  args[0].value[0] = 3.f;
  prepareArgs(BF_VECPOW, args);
  ASSERT_EQ(args.size(), 2);
  EXPECT_EQ(args[0].kind, FuncArgument::VECTOR);
  EXPECT_EQ(args[1].kind, FuncArgument::REAL);
  EXPECT_EQ(args[0].value[0], 3.f); // values stay as they were
  prepareArgs(BF_SRGBREAD, args);
  ASSERT_EQ(args.size(), 1);
  EXPECT_EQ(args[0].kind, FuncArgument::VECTOR);

  // The array form cannot resize, so the caller must provide room for all operands of the
  // function. Kind 9 is set beforehand to show that each of the four entries gets rewritten.
  FuncArgument raw[4];
  for (auto &a : raw)
    a.kind = 9;
  EXPECT_EQ(prepareArgs(BF_FADE_VAL, raw, 1), 4); // the count is the function's, not the caller's
  for (auto &a : raw)
    EXPECT_EQ(a.kind, FuncArgument::REAL);
  EXPECT_TRUE(CheckCapture::asserts.empty());
  // An unknown id gives -1 for an array and an empty table for a Tab, with one assert per call.
  EXPECT_EQ(prepareArgs(13, raw, 4), -1);
  prepareArgs(-2, args);
  EXPECT_EQ(args.size(), 0);
  EXPECT_EQ(CheckCapture::asserts.size(), 2u);
}

TEST_F(ShFunc, RegisterResultsMatchTheReference)
{
  // Inputs sit on edges as well as in the middle: a zero period, a selector of -0 (which tells a
  // comparison with zero from a sign-bit test), and a negative square root, which the register
  // evaluator accepts.
  std::vector<Case> cases = {
    {BF_TIME_PHASE, 30000, {2.f, 0.f}},   // 3 s over 2 s: 0.5
    {BF_TIME_PHASE, 12345, {0.f, 5.f}},   // period 0: the time itself
    {BF_TIME_PHASE, 7000, {0.3f, 0.05f}},
    {BF_SIN, 0, {0.5f}}, {BF_SIN, 0, {-3.f}}, {BF_COS, 0, {1.25f}}, {BF_COS, 0, {0.f}},
    {BF_POW, 0, {2.f, 0.5f}}, {BF_POW, 0, {3.f, 3.f}},
    {BF_FSEL, 0, {0.f, 1.f, 2.f}}, {BF_FSEL, 0, {-0.5f, 1.f, 2.f}}, {BF_FSEL, 0, {-0.f, 1.f, 2.f}},
    {BF_SQRT, 0, {2.f}}, {BF_SQRT, 0, {0.f}}, {BF_SQRT, 0, {-4.f}},
    {BF_MIN, 0, {1.f, -1.f}}, {BF_MAX, 0, {1.f, -1.f}},
    {BF_ANIM_FRAME, 0, {0.5f, 4.f, 4.f, 16.f}}, {BF_ANIM_FRAME, 0, {0.5f, 4.f, 2.f, 8.f}},
    {BF_ANIM_FRAME, 0, {0.99f, 3.f, 5.f, 30.f}},
    {BF_WIND_COEFF, 0, {1.f, 0.f}}, {BF_WIND_COEFF, 0, {1.f, 0.05f}}, {BF_WIND_COEFF, 0, {1.f, 0.14f}},
    {BF_WIND_COEFF, 0, {1.f, 0.5f}}, {BF_WIND_COEFF, 0, {1.f, 0.95f}}, {BF_WIND_COEFF, 25000, {3.f, 0.1f}},
    {BF_FADE_VAL, 0, {1.f, 0.f, 0.25f, 0.f}}, {BF_FADE_VAL, 0, {1.f, 0.5f, 0.25f, 0.f}},
    {BF_FADE_VAL, 0, {1.f, 0.25f, 0.25f, 0.f}}, {BF_FADE_VAL, 0, {1.f, 0.8f, 0.6f, 9.f}},
    {BF_VECPOW, 0, {0.5f, 2.f, 3.f, 0.25f, 2.f}},
    {BF_SRGBREAD, 0, {0.5f, 0.25f, 1.f, 0.3f}},
  };
  std::vector<std::vector<double>> want = reference(cases);
  // Must be fatal, since the loop below indexes want by case number.
  ASSERT_EQ(want.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++)
  {
    std::vector<float> got = on_registers(cases[i]);
    for (size_t k = 0; k < got.size(); k++)
      EXPECT_NEAR(got[k], want[i][k], 1e-5) << getFuncName(cases[i].id) << " case " << i << " component " << k;
  }
}

TEST_F(ShFunc, KnownValues)
{
  // Literal results that need no script. BF_SRGBREAD raises the first three components to the
  // power 2.2, 0.5 becoming 0.2176376, and keeps the fourth; BF_VECPOW squares all four here. want
  // may be shorter than the result, but not longer.
  struct Known
  {
    Case c;
    std::vector<float> want;
  } known[] = {
    {{BF_ANIM_FRAME, 0, {0.5f, 4.f, 4.f, 16.f}}, {0.75f, 0.25f, 0, 0}},
    {{BF_ANIM_FRAME, 0, {0.5f, 4.f, 2.f, 8.f}}, {0.75f, 0.5f, 0, 0}},
    {{BF_WIND_COEFF, 0, {1.f, 0.f}}, {0, 1, 0, 0}},
    {{BF_WIND_COEFF, 0, {1.f, 0.14f}}, {0.4746f, 1.2373f, 0, 0}},
    {{BF_WIND_COEFF, 0, {1.f, 0.5f}}, {0.7125f, 1.3219f, 0, 0}},
    {{BF_FADE_VAL, 0, {1.f, 0.25f, 0.25f, 0.f}}, {0.8125f}},
    {{BF_FADE_VAL, 0, {1.f, 0.5f, 0.25f, 0.f}}, {0.25f}},
    {{BF_TIME_PHASE, 30000, {2.f, 0.f}}, {0.5f}},
    {{BF_SQRT, 0, {-1.f}}, {0.f}},
    {{BF_SRGBREAD, 0, {0.5f, 0.5f, 0.5f, 0.5f}}, {0.2176376f, 0.2176376f, 0.2176376f, 0.5f}},
    {{BF_VECPOW, 0, {0.5f, 0.5f, 0.5f, 0.5f, 2.f}}, {0.25f, 0.25f, 0.25f, 0.25f}},
  };
  for (auto &k : known)
  {
    std::vector<float> got = on_registers(k.c);
    for (size_t i = 0; i < k.want.size(); i++)
      EXPECT_NEAR(got[i], k.want[i], 1e-4) << getFuncName(k.c.id) << " " << i;
  }
}

TEST_F(ShFunc, EvaluateOverTypedArguments)
{
  Tab<FuncArgument> args;
  // Goes first, because it sizes the table to four entries; the values can only be stored after
  // that.
  prepareArgs(BF_ANIM_FRAME, args);
  float ops[4] = {0.5f, 4.f, 4.f, 16.f};
  for (int i = 0; i < 4; i++)
    args[i].value[0] = ops[i];
  Color4 out(9, 9, 9, 9);
  EXPECT_TRUE(evaluate(BF_ANIM_FRAME, out, args));
  EXPECT_EQ(out, Color4(0.75f, 0.25f, 0, 0));

  // a real result writes the first component only
  prepareArgs(BF_MAX, args);
  args[0].value[0] = 2;
  args[1].value[0] = 5;
  // Refilled because the vector result above overwrote all four components, its zeros included.
  out = Color4(9, 9, 9, 9);
  EXPECT_TRUE(evaluate(BF_MAX, out, args));
  EXPECT_EQ(out, Color4(5, 9, 9, 9));

  prepareArgs(BF_SQRT, args);
  args[0].value[0] = 9;
  EXPECT_TRUE(evaluate(BF_SQRT, out, args));
  EXPECT_EQ(out.r, 3.f);
  EXPECT_TRUE(CheckCapture::fatals.empty());
}

TEST_F(ShFunc, RefusedArguments)
{
  // evaluate: a negative square root is an error
  Tab<FuncArgument> args;
  prepareArgs(BF_SQRT, args);
  args[0].value[0] = -2;
  // Four different values, so that a write to any one component would show.
  Color4 out(1, 2, 3, 4);
  evaluate(BF_SQRT, out, args);
  EXPECT_TRUE(CheckCapture::fatalContains("invalid arguments in shader function 'sqrt(-2.0000)'"));
  EXPECT_EQ(out, Color4(1, 2, 3, 4));

  struct Bad
  {
    // The message prints the first operand as a real and the other three as integers. 0.9 appears
    // as 0 and is refused like a plain 0.
    std::vector<float> ops;
    const char *text;
  } bad[] = {
    {{0.5f, 0.f, 4.f, 16.f}, "anim_frame(0.5000, 0, 4, 16)"},
    {{0.5f, 4.f, 0.9f, 16.f}, "anim_frame(0.5000, 4, 0, 16)"},
    {{0.5f, 4.f, 4.f, 0.f}, "anim_frame(0.5000, 4, 4, 0)"},
  };
  for (auto &b : bad)
  {
    // Cleared per row, so a message from the previous row cannot satisfy this one.
    CheckCapture::clear();
    std::vector<float> regs(32, 0.f);
    // Adjacent registers will do here, as all four operands are scalars.
    uint32_t in[4] = {8, 9, 10, 11};
    for (int i = 0; i < 4; i++)
      regs[8 + i] = b.ops[i];
    regs[1] = 42;
    callFunction(BF_ANIM_FRAME, 1, in, (char *)regs.data());
    EXPECT_TRUE(CheckCapture::fatalContains(std::string("invalid arguments in shader function '") + b.text + "'")) << b.text;
    EXPECT_EQ(regs[1], 42.f);
  }

  CheckCapture::clear();
  std::vector<float> regs(8, 0.f);
  uint32_t in[1] = {0};
  callFunction(13, 1, in, (char *)regs.data());
  EXPECT_TRUE(CheckCapture::fatalContains("Invalid stcode function id 13"));
  CheckCapture::clear();
  evaluate(-1, out, args);
  EXPECT_TRUE(CheckCapture::fatalContains("evaluate - no code for evaluate: id=-1 name='<?}'"));
}
