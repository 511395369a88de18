// The element's state-code interpreter against a recording of the driver calls it makes: batching of
// constant registers, the registers sent at once, VPR_ARRAY, the division and register-operand mends,
// and the listing of a code.
#include "dumpTestUtil.h"
#include "fakeResources.h"
#include "scriptedShaderElement.h"
#include "shFunc.h"
#include "shaderDumpInfo.h"
#include "stateBlockStCode.h"

#include <3d/texMgr.h>
#include <3d/texMgrInternal.h>
#include <kernel/vestaProcess.h>
#include <math/tmatrix4.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <string.h>
#include <random>
#include <string>
#include <vector>

using namespace shaderbindump;
using namespace shaderopcode;
using vesta_test::CheckCapture;

namespace
{
// Shared by the recording calls below, which capture nothing. An entry ends in one space, so a
// reader that compares whole runs drops the last character first.
std::string trace;
// What maxVertexConsts reports to the element. Tests lower it to reach the device limit, and SetUp
// puts 256 back.
int maxVs = 256;
TMatrix4 mats[6];

// %g drops trailing zeros, so 1.0 is written "1" and 2.5 "2.5", the form the expected strings use.
std::string num(float f)
{
  char b[32];
  snprintf(b, sizeof(b), "%g", f);
  return b;
}

// Starts from the real driver table and replaces the members set below, so a member left out here
// keeps the driver's own function.
stcode_driver::Calls recording_calls()
{
  stcode_driver::Calls c = stcode_driver::driver_calls();
  // A register is four floats and only its first is written out, so data must hold n * 4 floats
  // with n at least 1. Three registers from 0 in stage 2, all starting with 1, give
  // "const(2,0,3)=1|1|1".
  c.setConst = [](unsigned stage, unsigned first, const void *data, unsigned n) {
    const float *f = (const float *)data;
    trace += "const(" + std::to_string(stage) + "," + std::to_string(first) + "," + std::to_string(n) + ")=" + num(f[0]);
    for (unsigned k = 1; k < n; k++)
      trace += "|" + num(f[k * 4]);
    trace += " ";
    return true;
  };
  // Only whether there is a texture is recorded, as its address would differ from run to run.
  c.setTex = [](unsigned stage, unsigned slot, BaseTexture *t, bool) {
    trace += "tex(" + std::to_string(stage) + "," + std::to_string(slot) + ")=" + (t ? "obj" : "null") + " ";
    return true;
  };
  c.setBuffer = [](unsigned stage, unsigned slot, Sbuffer *) {
    trace += "buf(" + std::to_string(stage) + "," + std::to_string(slot) + ") ";
    return true;
  };
  c.setConstBuffer = [](unsigned stage, unsigned slot, Sbuffer *, uint32_t, uint32_t) {
    trace += "cbuf(" + std::to_string(stage) + "," + std::to_string(slot) + ") ";
    return true;
  };
  // The global matrix is mats[3], so its values, 300 and up, tell it apart from the matrices
  // fetched by index.
  c.getGlobTm = [](TMatrix4 &m) {
    m = mats[3];
    return true;
  };
  c.getTm = [](int which, TMatrix4 *m) {
    *m = mats[which];
    return true;
  };
  c.getTmCref = [](int which) -> const TMatrix4 & { return mats[which]; };
  c.maxVertexConsts = []() { return maxVs; };
  // Stage 1, where fsh() constants go, has the small limit of 80: register 79 is its last. The
  // other stages get 4096, out of the way of these tests.
  c.stageRegisters = [](unsigned stage) { return stage == 1 ? 80u : 4096u; };
  return c;
}

// The instruction has room for the upper 16 bits of the float only. 1.0 is 0x3F800000 and goes in
// as 0x3F80, and 6.0 as 0x40C0. A value with bits set in the lower half, such as 0.1, would be
// cut, so the tests pass small whole numbers.
uint32_t imm_vec(uint32_t reg, float v) // IMM_SVEC1: all four slots
{
  uint32_t bits;
  memcpy(&bits, &v, 4);
  return makeOp2_8_16(SHCOD_IMM_SVEC1, reg, bits >> 16);
}
// dst is a constant register of the stage and src the first of four slots in the element's
// register file. This one shows in the trace as stage 2, fsh() as stage 1.
uint32_t vpr(uint32_t dst, uint32_t src) { return makeOp2(SHCOD_VPR_CONST, dst, src); }
uint32_t fsh(uint32_t dst, uint32_t src) { return makeOp2(SHCOD_FSH_CONST, dst, src); }

// Loads a dump with one class and one code into shBinDump and points the element at both, so a
// test needs only a list of words. The element's pointers hold until shBinDump is cleared: a test
// that loads another dump must set them again or use an element of its own.
struct StcodeExec : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  shdump_test::DumpBuf bytes;
  ScriptedShaderElement e;
  // Stands for the variable block of the element. Its 64 bytes must agree with varSize in the
  // dump, since offsets are tested against the block's end.
  std::vector<uint8_t> vars = std::vector<uint8_t>(64, 0);

  void SetUp() override
  {
    init_main_thread_id();
    vd_init_local_conv();
    texmgr_internal::reset_for_tests();
    CheckCapture::clear();
    hooks.install();
    stcode_driver::calls = recording_calls();
    trace.clear();
    maxVs = 256;
    // A value spells out its place: matrix * 100 + row * 10 + column, so 203 in a trace is matrix
    // 2, row 0, column 3.
    for (int k = 0; k < 6; k++)
      for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
          mats[k].m[r][c] = float(k * 100 + r * 10 + c);

    mkshdump::DumpDesc d;
    d.maxRegCount = 60;
    // Opcodes name a global by its position in this list: 0 is the real, 1 the colour, 2 the int.
    // Index 3 is the first one past the end, which the bad-operand cases use.
    d.globals = {mkshdump::real_var("g_real", 2.5f), mkshdump::color_var("g_col", 1, 2, 3, 4), mkshdump::int_var("g_int", -7)};
    mkshdump::ClassDesc c;
    c.name = "stcode_cls";
    c.locals = {mkshdump::real_var("l_real", 0.f)};
    c.code.emplace_back();
    c.code[0].passes.emplace_back();
    c.code[0].varSize = 64;
    // The low half is the index of the local and the high half its byte offset in the block: local
    // 0, l_real, lies at byte 4.
    c.code[0].stVarMap = {0 | (4u << 16)};
    d.classes.push_back(c);
    bytes.assign(mkshdump::write_dump(d));
    ASSERT_TRUE(shBinDump.loadData(bytes.data(), (int)bytes.size, true));
    e.shClass = &shBinDump.classes[0];
    e.code = &shBinDump.classes[0].code[0];
    e.vars = vars.data();
    // The block gets 0.75 while the class keeps 0 as the default of l_real. Executed code
    // therefore reads 0.75, and the listing shows 0.000.
    float f = 0.75f;
    memcpy(vars.data() + 4, &f, 4);
  }
  void TearDown() override
  {
    // The dump, the driver table, the hooks and the texture manager are global, so they are put
    // back here for the tests that follow.
    shBinDump.clear();
    stcode_driver::calls = stcode_driver::driver_calls();
    hooks.restore();
    texmgr_internal::reset_for_tests();
  }
  // Takes the words by value: VPR_ARRAY rewrites its own word, and that change stays in the copy.
  // Use runIn when two runs must count as the same code.
  std::string run(std::vector<uint32_t> code, bool vprSet = false) { return runIn(code, vprSet); }
  // Runs the code where it is: a code is known by its words' address.
  std::string runIn(std::vector<uint32_t> &code, bool vprSet = false)
  {
    trace.clear();
    Slice<uint32_t> s{code.empty() ? nullptr : code.data(), code.size()};
    // The flag is a local copy here, so a caller does not see it change. A test that checks the
    // flag calls exec_stcode itself.
    e.exec_stcode(s, nullptr, nullptr, vprSet);
    if (!trace.empty())
      trace.pop_back();
    return trace;
  }
};
} // namespace

// Writes to low registers wait in a cache until the code ends, and then go out as runs of
// neighbouring registers, the pixel stage before the vertex stage. A write that does not fit the
// cache goes out at once, and so ahead of those waiting. With 32 cached registers a matrix at 28
// takes 28 to 31 and fits, while one at 29 would need register 32.
TEST_F(StcodeExec, ConstantsAreBatchedAndSentInRuns)
{
  struct Case
  {
    const char *what;
    std::vector<uint32_t> code;
    // Null means the code is run but its trace not compared; that result is worked out from the
    // matrices after the loop.
    const char *want;
  } cases[] = {
    {"no words", {}, ""},
    {"register 5 twice: the second value, one call", {imm_vec(0, 1), vpr(5, 0), imm_vec(4, 2), vpr(5, 4)}, "const(2,5,1)=2"},
    {"runs 0-2 and 7, pixel first",
      {imm_vec(0, 1), vpr(0, 0), vpr(7, 0), vpr(1, 0), vpr(2, 0), fsh(3, 0)}, "const(1,3,1)=1 const(2,0,3)=1|1|1 const(2,7,1)=1"},
    {"register 40 at once", {imm_vec(0, 1), vpr(5, 0), vpr(40, 0)}, "const(2,40,1)=1 const(2,5,1)=1"},
    {"pixel register past the stage's 80: nothing", {imm_vec(0, 1), fsh(80, 0), fsh(79, 0)}, "const(1,79,1)=1"},
    {"G_TM at 28 cached", {makeOp2_8_16(SHCOD_G_TM, 1, 28)}, "const(2,28,4)=200|201|202|203"},
    {"G_TM at 29 at once", {makeOp2_8_16(SHCOD_G_TM, 0, 29)}, "const(2,29,4)=300|301|302|303"},
    {"G_TM view x projection", {makeOp2_8_16(SHCOD_G_TM, 2, 0)}, nullptr},
    {"IMM_REAL1 0x3F80 is 1.0", {makeOp2_8_16(SHCOD_IMM_REAL1, 8, 0x3F80), fsh(0, 8)}, "const(1,0,1)=1"},
    {"GET_CHANNEL Y 8 Z 3 reads slot 11",
      {makeOp2_8_16(SHCOD_IMM_REAL, 0, 11), 0x40400000, makeOp3(SHCOD_GET_CHANNEL, 20, 8, 3), fsh(1, 20)}, "const(1,1,1)=3"},
    {"global and static reads",
      {makeOp2(SHCOD_GET_GREAL, 0, 0), makeOp2(SHCOD_GET_GINT_TOREAL, 4, 2), makeOp2(SHCOD_GET_REAL, 8, 4), makeOp2(SHCOD_GET_GVEC, 12, 1),
        fsh(0, 0), fsh(1, 4), fsh(2, 8), fsh(3, 12)},
      "const(1,0,4)=2.5|-7|0.75|1"},
    {"render states are stepped over",
      {makeOp2_8_16(SHCOD_CULL, 0, 1), makeOp3(SHCOD_STENCIL_ON, 1, 1, 2), 0x00040002, imm_vec(0, 5), fsh(0, 0)}, "const(1,0,1)=5"},
    {"compute constant at once", {imm_vec(0, 6), makeOp2(SHCOD_CS_CONST, 3, 0)}, "const(0,3,1)=6"},
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::string got = run(c.code);
    if (c.want)
    {
      EXPECT_EQ(got, c.want);
    }
  }
  // kind 2 is view times projection, transposed
  run({makeOp2_8_16(SHCOD_G_TM, 2, 0)});
  // Transposed, because the trace has the first float of a register: the four numbers are column 0
  // of the transposed product, one for each row sent.
  TMatrix4 want = (mats[1] * mats[2]).transpose();
  EXPECT_EQ(trace, "const(2,0,4)=" + num(want.m[0][0]) + "|" + num(want.m[1][0]) + "|" + num(want.m[2][0]) + "|" + num(want.m[3][0]));
  // Nothing clears the capture inside the loop, so this covers all the cases above together.
  EXPECT_TRUE(CheckCapture::asserts.empty());
  EXPECT_TRUE(CheckCapture::fatals.empty());
}

// VPR_ARRAY sends the element's array from the register named in its first operand. The flag
// passed by the caller tells whether the array has been sent already, so of two such instructions
// in a run only the first acts.
TEST_F(StcodeExec, VprArrayRewritesItsCountAndAppliesOncePerRun)
{
  static const float arr[3][4] = {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}};
  e.vprArray = arr;
  e.vprArrayLen = 3;
  std::vector<uint32_t> code = {makeOp2(SHCOD_VPR_ARRAY, 10, 0), makeOp2(SHCOD_VPR_ARRAY, 10, 0)};
  trace.clear();
  bool set = false;
  // Called directly, as both the changed flag and the rewritten words of this very vector are
  // examined below.
  e.exec_stcode(Slice<uint32_t>{code.data(), code.size()}, nullptr, nullptr, set);
  EXPECT_TRUE(set);
  // The stored number is the room left on the device, not the array's length: three registers are
  // sent although 246 would fit.
  EXPECT_EQ(getOp2p2(code[0]), 246u); // 256 - 10, stored in the word
  EXPECT_EQ(getOp2p1(code[0]), 10u);
  EXPECT_EQ(trace, "const(2,10,3)=1|2|3 "); // the second sends nothing
  // a compute dispatch starts with the flag set: nothing
  EXPECT_EQ(run({makeOp2(SHCOD_VPR_ARRAY, 10, 0)}, true), "");
  // past register 32: at once
  EXPECT_EQ(run({makeOp2(SHCOD_VPR_ARRAY, 30, 0)}), "const(2,30,3)=1|2|3");
  // a start past the device's registers is fatal
  maxVs = 8;
  // Register 10 is not below the limit of 8, so there is no room at all for the array.
  run({makeOp2(SHCOD_VPR_ARRAY, 10, 0)});
  EXPECT_TRUE(CheckCapture::fatalContains("shader 'stcode_cls' arrayStartIndex is 10, but hardware support only 8 VPR constants"));
}

// A zero divisor is replaced by one and the run goes on. The report is tied to the address of the
// code, which is why runIn is used here: with run the second pass would work on another copy.
TEST_F(StcodeExec, DivisionByZeroIsReportedOnceAndUsesOne)
{
  std::vector<uint32_t> code = {imm_vec(0, 6), imm_vec(4, 0), makeOp3(SHCOD_DIV_REAL, 8, 0, 4), fsh(0, 8)};
  EXPECT_EQ(runIn(code), "const(1,0,1)=6"); // 6 / 1, not a stale register
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "divide by zero [real] while exec shader code. stopped at operand #2"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "shclass: stcode_cls"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "   2: DIV_REAL: dest=8 left=0 right=4"), 1);
  // The value stays 6 on the second run; only the message is left out.
  EXPECT_EQ(runIn(code), "const(1,0,1)=6");
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "divide by zero"), 1); // once per code

  // The divisor becomes (0, 2, 0, 0), because 0x40000000 is 2.0 and goes into slot 5. The report
  // names component 0 and operand 4: IMM_REAL takes words 2 and 3, so the division is word 4. A
  // new vector has a new address, so this code is reported although the first one was before.
  std::vector<uint32_t> vec = {imm_vec(0, 6), imm_vec(4, 0), makeOp2_8_16(SHCOD_IMM_REAL, 0, 5), 0x40000000, makeOp3(SHCOD_DIV_VEC, 8, 0, 4),
    fsh(0, 8)};
  EXPECT_EQ(runIn(vec), "const(1,0,1)=6");
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "divide by zero [color4[0]] while exec shader code. stopped at operand #4"), 1);
  EXPECT_TRUE(CheckCapture::fatals.empty());
}

// An operand is checked for its full width. A vector at slot 61 would need 61 to 64 while the last
// slot is 63, channel 4 from 60 is slot 64, and a vector read from byte 60 would end at 76 in a
// block of 64.
TEST_F(StcodeExec, BadOperandsStopTheRunWithoutReadingOutside)
{
  // the register file holds maxRegCount + 4 = 64 slots
  int fs = -1;
  ASSERT_TRUE(functional::getFuncId("fsel", fs));
  // The cases use this count on purpose: with three arguments announced the words may be missing
  // or name a bad slot, and with two the announced count itself is wrong.
  const uint32_t fsel = (uint32_t)fs; // three arguments
  struct Case
  {
    const char *what;
    std::vector<uint32_t> code;
  } cases[] = {
    {"vector register past the file", {imm_vec(0, 1), vpr(3, 61)}},
    {"immediate into register 64", {makeOp2_8_16(SHCOD_IMM_REAL, 0, 64), 0}},
    {"immediate cut off by the end", {makeOp2_8_16(SHCOD_IMM_VEC, 0, 0), 0, 0}},
    {"channel past the file", {makeOp3(SHCOD_GET_CHANNEL, 0, 60, 4)}},
    {"make_vec without its second word", {makeOp3(SHCOD_MAKE_VEC, 0, 1, 2)}},
    {"make_vec register past the file", {makeOp3(SHCOD_MAKE_VEC, 0, 1, 2), 0x00FF0003}},
    {"global past the list", {makeOp2(SHCOD_GET_GREAL, 0, 3)}},
    {"vector read of a real global", {makeOp2(SHCOD_GET_GVEC, 0, 0)}},
    {"static read past the block", {makeOp2(SHCOD_GET_VEC, 0, 60)}},
    {"function arguments past the code", {makeOp3(SHCOD_CALL_FUNCTION, fsel, 0, 3), 1}},
    {"fewer arguments than the function takes", {makeOp3(SHCOD_CALL_FUNCTION, fsel, 0, 2), 1, 2}},
    {"function argument register past the file", {makeOp3(SHCOD_CALL_FUNCTION, fsel, 0, 3), 1, 2, 200}},
    {"function result past the file", {makeOp3(SHCOD_CALL_FUNCTION, fsel, 64, 3), 1, 2, 3}},
    {"matrix row 4", {makeOp2(SHCOD_WTM, 0, 4)}},
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so the count of one below belongs to this code alone.
    CheckCapture::clear();
    // A valid constant write comes first. It is still waiting in the cache when the bad word is
    // reached, so the empty trace shows that a stopped run does not send what it had gathered.
    std::vector<uint32_t> code = {imm_vec(0, 1), fsh(0, 0)};
    code.insert(code.end(), c.code.begin(), c.code.end());
    EXPECT_EQ(run(code), "");
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "exec_stcode: bad operand"), 1);
  }
  // an opcode the element does not run is fatal
  for (uint32_t o : {uint32_t(SHCOD_SET_GINT), uint32_t(SHCOD_STATIC_BLOCK), uint32_t(SHCOD_DIFFUSE), 54u, 68u})
  {
    CheckCapture::clear();
    // The bare number is a whole instruction, as the opcode sits in the low byte and the operands
    // are zero.
    run({o});
    EXPECT_TRUE(CheckCapture::fatalContains("exec_stcode: illegal instruction " + std::to_string(o))) << o;
  }
}

// Covers a function call, a texture variable from its first use to its release, and the two buffer
// opcodes.
TEST_F(StcodeExec, FunctionsTexturesAndBuffers)
{
  int fsel = -1;
  ASSERT_TRUE(functional::getFuncId("fsel", fsel));
  // Asked from the function table, so the call below announces exactly as many arguments as the
  // function takes.
  int ops = functional::getOpCount(fsel);
  ASSERT_GE(ops, 1);
  std::vector<uint32_t> code = {imm_vec(0, 1), imm_vec(4, 2), imm_vec(8, 3), makeOp3(SHCOD_CALL_FUNCTION, (uint32_t)fsel, 12, (uint32_t)ops)};
  // Argument words are slot numbers. They step by four to meet the vectors loaded at 0, 4 and 8,
  // and the result goes to slot 12.
  for (int k = 0; k < ops; k++)
    code.push_back(uint32_t(k * 4));
  code.push_back(fsh(0, 12));
  std::string got = run(code);
  // rfind from position 0 tests only the start of the string: one pixel constant is sent, and its
  // value is left open.
  EXPECT_EQ(got.rfind("const(1,0,1)=", 0), 0u) << got;
  EXPECT_TRUE(CheckCapture::logs.empty() || CheckCapture::logsWith(LOGLEVEL_ERR, "bad operand") == 0);

  // a static texture is acquired on first use and kept in its entry
  FakeTexture *t = new FakeTexture;
  int id = register_managed_tex("t", t);
  // The entry begins with an id and no object; the first GET_TEX has to fill the object in.
  TexValue tv{id, 0, nullptr};
  memcpy(vars.data() + 16, &tv, sizeof(tv));
  // GET_TEX reads the entry at byte 16 and leaves the texture in the register file at slot 20,
  // from where two stages bind it: pixel slot 2 and vertex slot 1.
  std::vector<uint32_t> tex = {makeOp2(SHCOD_GET_TEX, 20, 16), makeOp2(SHCOD_TEXTURE, 2, 20), makeOp2(SHCOD_TEXTURE_VS, 1, 20)};
  EXPECT_EQ(run(tex), "tex(1,2)=obj tex(2,1)=obj");
  EXPECT_EQ(get_managed_res_refcount(id), 1);
  // The second run finds the object in the entry, so the count must stay at one.
  EXPECT_EQ(run(tex), "tex(1,2)=obj tex(2,1)=obj");
  EXPECT_EQ(get_managed_res_refcount(id), 1); // taken once
  memcpy(&tv, vars.data() + 16, sizeof(tv));
  EXPECT_EQ(tv.obj, t);
  // Gives back the reference the element took. It must come before unregistering, and destroying
  // the object comes last.
  release_managed_res(id);
  EXPECT_TRUE(unregister_managed_res(id));
  t->destroy();

  EXPECT_EQ(run({makeOpStageSlot(SHCOD_BUFFER, 2, 5, 20), makeOpStageSlot(SHCOD_CONST_BUFFER, 0, 3, 20)}), "buf(2,5) cbuf(0,3)");
}

// In this kind of code the first operand names the variable, not a destination: 2 is the global
// g_int and 4 the byte offset of l_real. The values are appended in the order of the instructions.
TEST_F(StcodeExec, DynamicValueCaptureAppendsCurrentValues)
{
  static const float arr[1][4] = {{9, 8, 7, 6}};
  e.vprArray = arr;
  e.vprArrayLen = 1;
  // From register 10 a device with 12 has room for two, so the array takes 2 * 16 bytes in the
  // output though it has one row.
  maxVs = 12;
  std::vector<uint32_t> code = {makeOp2(SHCOD_GET_GREAL, 0, 0), makeOp2(SHCOD_GET_GINT_TOREAL, 2, 0), makeOp2(SHCOD_GET_REAL, 4, 0),
    makeOp2(SHCOD_VPR_ARRAY, 10, 0)};
  std::vector<uint8_t> out;
  e.exec_dynvarcode(Slice<uint32_t>{code.data(), code.size()}, out);
  // Three numbers of 4 bytes, an int and two registers: 48 bytes.
  ASSERT_EQ(out.size(), 4u + 4 + 4 + 4 + 2 * 16);
  float f[3];
  memcpy(f, out.data(), 12);
  EXPECT_EQ(f[0], 2.5f);
  EXPECT_EQ(f[1], -7.f);
  EXPECT_EQ(f[2], 0.75f);
  int32_t n;
  memcpy(&n, out.data() + 12, 4);
  EXPECT_EQ(n, 1);
  // The numbers and the int take 16 bytes and the first register 16 more, so this is byte 5 of the
  // second register.
  EXPECT_EQ(out[16 + 16 + 5], 0); // the register past the array is zero
  std::vector<uint32_t> bad = {makeOp2(SHCOD_MUL_REAL, 0, 0)};
  e.exec_dynvarcode(Slice<uint32_t>{bad.data(), bad.size()}, out);
  EXPECT_TRUE(CheckCapture::fatalContains("exec_dynvarcode: illegal instruction 19 MUL_REAL (index=0)"));
}

TEST_F(StcodeExec, ListingNamesOperandsAndVariables)
{
  // Word numbers in the listing count all words. The second word of STENCIL_ON, 0x00040002, gives
  // zfail 2 from its low half and pass 4 from its high half and has no line of its own, so the
  // next number is 7. BLK_ICODE_LEN covers one opcode, and the dashes follow that opcode.
  std::vector<uint32_t> code = {makeOp2(SHCOD_GET_GREAL, 0, 0), makeOp2(SHCOD_GET_REAL, 4, 4), makeOp2_8_16(SHCOD_BLK_ICODE_LEN, 0, 1),
    imm_vec(0, 1), makeOp2_8_16(SHCOD_COLORWRITE, 0, 0x0207), makeOp3(SHCOD_STENCIL_ON, 1, 1, 2), 0x00040002, 48,
    makeOpStageSlot(SHCOD_BUFFER, 1, 5, 20)};
  // Every captured line is joined below, so lines from before the listing must go first.
  CheckCapture::clear();
  ShUtils::shcod_dump(Slice<uint32_t>{code.data(), code.size()}, &shBinDump.globVars, &e.shClass->localVars, e.code->stVarMap, true);
  std::string s;
  for (auto &l : CheckCapture::logs)
    s += l.second + "\n";
  char head[64];
  // The heading holds the address of the words, which is known only at run time, so it cannot be
  // part of a fixed text.
  snprintf(head, sizeof(head), "dump shcode (%p)-----\n", (void *)code.data());
  EXPECT_EQ(s, std::string(head) +
                 "   0: GET_GREAL: reg=0 var_ofs=0  |  0: g_real[2]= real(2.500)\n"
                 "   1: GET_REAL: reg=4 var_ofs=4  |  0: l_real[3]= real(0.000)\n"
                 "   2: BLK_ICODE_LEN:  1 opcodes\n"
                 "   3: IMM_SVEC1: reg=0 val=1.0000 1.0000 1.0000 1.0000\n"
                 "   ---\n"
                 "   4: COLORWRITE: val[1]=0x7\n"
                 "   5: STENCIL/ON: func=1 ref=1 fail=2 zfail=2 pass=4\n"
                 "unkonwn <48>\n"
                 "   7: ?: reg=0\n"
                 "   8: BUFFER: stage = ps slot=5 ofs=20\n"
                 "dump shcode ok--\n");
}

// Random words with register, variable and count operands around the file's edges: the interpreter and
// the listing stop or go on, and never read or write outside the registers, the variables or the code.
TEST_F(StcodeExec, RandomCodesStayInsideTheirBounds)
{
  // A fixed seed: the generator yields the same numbers everywhere, so a failure can be repeated.
  std::mt19937 rng(20261218);
  int refused = 0, sent = 0;
  auto small = [&](uint32_t lim) { return uint32_t(rng() % lim); };
  for (int iter = 0; iter < 3000; iter++)
  {
    std::vector<uint32_t> code(1 + small(12));
    for (uint32_t &w : code)
    {
      // Opcodes up to 71 take in numbers the element refuses, such as 54 and 68. Operands up to 69
      // fall on both sides of the last slot, 63, and the last shape fills all three operand bytes
      // at random.
      uint32_t o = small(72);
      switch (small(3))
      {
        case 0: w = makeOp2(o, small(70), small(70)); break;
        case 1: w = makeOp3(o, small(70), small(70), small(6)); break;
        default: w = o | uint32_t(rng()) << 8; break;
      }
    }
    static const float arr[2][4] = {};
    // Runs alternate between no array and one of two rows, and the sent flag starts as true in
    // every third, so the VPR_ARRAY paths are mixed as well.
    e.vprArray = iter % 2 ? arr : nullptr;
    e.vprArrayLen = 2;
    bool set = iter % 3 == 0;
    // Taken before the run, because executing VPR_ARRAY changes the word. The capture and the
    // listing get the words as they were generated.
    std::vector<uint32_t> copy = code;
    e.exec_stcode(Slice<uint32_t>{code.data(), code.size()}, nullptr, nullptr, set);
    std::vector<uint8_t> out;
    e.exec_dynvarcode(Slice<uint32_t>{copy.data(), copy.size()}, out);
    ShUtils::shcod_dump(Slice<uint32_t>{copy.data(), copy.size()}, &shBinDump.globVars, &e.shClass->localVars, e.code->stVarMap, true);
    refused += CheckCapture::logsWith(LOGLEVEL_ERR, "exec_stcode: bad operand");
    sent += !trace.empty();
    CheckCapture::clear();
    trace.clear();
  }
  // Without these two a change to the generator could leave the loop running codes that are all
  // refused, or none, and the test would still pass.
  EXPECT_GT(refused, 100); // the edges were reached
  EXPECT_GT(sent, 100);
  memset(vars.data(), 0, vars.size()); // drop texture pointers a random GET_TEX may have stored
}

namespace
{
// A small dump around the given codes: 16 slots, two globals and a block of 32 bytes. The limits
// are tight so that operands just past them are easy to write.
mkshdump::DumpDesc code_description(const std::vector<std::vector<uint32_t>> &codes)
{
  mkshdump::DumpDesc d;
  d.maxRegCount = 12; // a file of 16 slots
  d.globals = {mkshdump::real_var("g_real", 1.f), mkshdump::color_var("g_col", 1, 2, 3, 4)};
  d.stcode = codes;
  mkshdump::ClassDesc c;
  c.name = "c";
  c.code.emplace_back();
  c.code[0].passes.emplace_back();
  c.code[0].varSize = 32;
  d.classes.push_back(c);
  return d;
}
} // namespace

// The loader makes the same kind of checks before anything runs. The last vector may start at slot
// 12 and fill 12 to 15; at 13 it would need slot 16. With two globals, index 2 is already unknown,
// and the high half of 0x00100003 names slot 16.
TEST_F(StcodeExec, LoadingRefusesCodeOutsideTheRegisterFile)
{
  shBinDump.clear();
  struct Case
  {
    const char *what;
    std::vector<uint32_t> code;
    const char *error; // null: accepted
  } cases[] = {
    {"last vector of the file", {imm_vec(12, 1), vpr(0, 12)}, nullptr},
    {"vector across the end", {imm_vec(13, 1)}, "state code names a register outside the register file"},
    {"constant from past the end", {fsh(0, 16)}, "state code names a register outside the register file"},
    {"immediate into slot 16", {makeOp2_8_16(SHCOD_IMM_REAL, 0, 16), 0}, "state code names a register outside the register file"},
    {"immediate without its value", {makeOp2_8_16(SHCOD_IMM_REAL, 0, 1)}, "a state code instruction is cut short"},
    {"vector immediate cut short", {makeOp2_8_16(SHCOD_IMM_VEC, 0, 0), 0, 0, 0}, "a state code instruction is cut short"},
    {"make_vec operand past the end", {makeOp3(SHCOD_MAKE_VEC, 0, 1, 2), 0x00100003}, "state code names a register outside the register file"},
    {"function arguments cut short", {makeOp3(SHCOD_CALL_FUNCTION, 0, 0, 3), 1, 2}, "a state code instruction is cut short"},
    {"function argument past the end", {makeOp3(SHCOD_CALL_FUNCTION, 0, 0, 1), 40}, "state code names a register outside the register file"},
    {"unknown global", {makeOp2(SHCOD_GET_GREAL, 0, 2)}, "state code names an unknown global variable"},
    {"colour mask from a register past the end", {makeOp2_8_16(SHCOD_COLORWRITE, 0, 0x8000 | 20)}, "state code names a register outside the register file"},
    {"stencil without its second word", {makeOp3(SHCOD_STENCIL_ON, 1, 1, 1)}, "a state code instruction is cut short"},
    {"words the interpreters refuse are left to them", {68, 0xFFFFFFFF}, nullptr},
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    CheckCapture::clear();
    shdump_test::DumpBuf b(mkshdump::write_dump(code_description({c.code})));
    ScriptedShadersBinDump d;
    bool ok = d.loadData(b.data(), (int)b.size, true);
    // A case with no message must load, and one with a message must fail, so the table needs no
    // separate flag.
    EXPECT_EQ(ok, c.error == nullptr);
    if (c.error)
    {
      EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, std::string("[SH] broken shader dump: ") + c.error), 1);
    }
    // Also done after a refused load, so nothing of it is left when the object goes out of scope.
    d.clear();
  }
}

// Flipped operand bits in the state code of a dump: what the loader accepts runs through the
// interpreter and the listing without a read outside the registers or the code.
TEST_F(StcodeExec, MutatedDumpCodeIsRefusedOrRunsSafely)
{
  // The test loads its own dumps into shBinDump, so the one from SetUp has to go. The fixture's
  // element is not used from here on.
  shBinDump.clear();
  std::vector<std::vector<uint32_t>> codes = {
    {imm_vec(0, 1), makeOp2(SHCOD_GET_GVEC, 4, 1), makeOp3(SHCOD_MUL_VEC, 8, 0, 4), vpr(3, 8), fsh(40, 8)},
    {makeOp2_8_16(SHCOD_IMM_REAL, 0, 2), 0x3F000000, makeOp3(SHCOD_MAKE_VEC, 4, 2, 2), 0x00020002, makeOp3(SHCOD_DIV_VEC, 8, 4, 4), fsh(1, 8)},
    {makeOp2(SHCOD_GET_REAL, 0, 4), makeOp3(SHCOD_CALL_FUNCTION, 0, 4, 3), 0, 0, 0, makeOp2(SHCOD_VPR_ARRAY, 2, 0), makeOp2_8_16(SHCOD_G_TM, 0, 8)},
  };
  std::vector<uint8_t> plain = mkshdump::write_dump(code_description(codes));
  // where the code words lie in the file
  std::vector<size_t> at;
  // Finds the words by value at aligned offsets. An offset is added once for each equal code word,
  // so zero words, which stand for arguments in the third code, are drawn more often.
  for (size_t ofs = 0x110; ofs + 4 <= plain.size(); ofs += 4)
    for (auto &c : codes)
      for (uint32_t w : c)
        if (memcmp(&plain[ofs], &w, 4) == 0)
          at.push_back(ofs);
  ASSERT_GE(at.size(), 10u);
  std::mt19937 rng(7);
  int accepted = 0, refused = 0;
  for (int iter = 0; iter < 1500; iter++)
  {
    std::vector<uint8_t> m = plain;
    // One to three flips, by the number of the round. Some leave the operands in range and others
    // push them out, which gives both outcomes counted below.
    for (int k = 0; k < 1 + iter % 3; k++)
    {
      size_t ofs = at[rng() % at.size()];
      m[ofs + 1 + rng() % 3] ^= uint8_t(1u << (rng() % 8)); // an operand byte, not the opcode
    }
    CheckCapture::clear();
    shdump_test::DumpBuf b(m);
    if (!shBinDump.loadData(b.data(), (int)b.size, true))
    {
      refused++;
      continue;
    }
    accepted++;
    // A new element for each accepted dump, as its pointers lead into the dump that is cleared at
    // the end of the round.
    ScriptedShaderElement el;
    el.shClass = &shBinDump.classes[0];
    el.code = &shBinDump.classes[0].code[0];
    // Must be the varSize of code_description, or an offset the loader accepted could lie past the
    // vector.
    std::vector<uint8_t> v(32, 0);
    el.vars = v.data();
    for (auto &cod : shBinDump.stcode)
    {
      bool set = false;
      el.exec_stcode(cod, nullptr, nullptr, set);
      ShUtils::shcod_dump(cod, &shBinDump.globVars, &el.shClass->localVars, el.code->stVarMap, true);
    }
    shBinDump.clear();
  }
  EXPECT_GT(accepted, 50);
  EXPECT_GT(refused, 50);
}

// Fills the variables of the gui class by name, runs the state code of its first pass and compares
// every constant sent. The same values are offered to a full and to a minimal dump.
TEST_F(StcodeExec, GuiCodeHandsTheEffectsToTheirConstantsAndSwitchesOffWhatTheDumpLacks)
{
  FakeTexture *t2 = new FakeTexture;
  const int t2id = register_managed_tex("t2", t2);
  struct Case
  {
    const char *what;
    bool full;
    const char *want;
  } cases[] = {
      // Switches, effect offset and colour, texture ids + 1 and matrix rows in pixel registers 0 to 7; the
      // viewport, the second texture's mapping and rotation and the mask lines in vertex registers 0 to 4,
      // and the switches again in vertex registers 5 and 6, for the pixel stage's flat inputs.
      {"full dump", true,
       "tex(1,0)=null tex(1,1)=obj tex(1,2)=null const(1,0,8)=4|2|0.5|T2|1|0|0|0 const(2,0,7)=0.25|0.125|0|1|0|4|T2"},
      // Only the switches go out, as zeros, whatever the other shaders left there.
      {"minimal dump", false, "tex(1,0)=null const(1,0,1)=0 const(1,3,1)=0 const(2,0,1)=0.25 const(2,5,2)=0|0"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    shBinDump.clear();
    const mkshdump::DumpDesc d = mkshdump::gui_description(shdump_test::gui_options(c.full));
    shdump_test::DumpBuf buf(mkshdump::write_dump(d));
    ASSERT_TRUE(shBinDump.loadData(buf.data(), (int)buf.size, true));
    const ShaderClass *cls = shBinDump.findShaderClass("gui_default");
    ASSERT_NE(cls, nullptr);
    // The description supplies what the block is built from, names, defaults and offsets, so it
    // must be of the same class that was found in the dump.
    const mkshdump::ClassDesc &desc = d.classes[0];
    ASSERT_EQ(desc.name, "gui_default");
    std::vector<uint8_t> block(desc.code[0].varSize, 0);
    // A name the class lacks is passed over without a word. That lets the minimal dump share the
    // calls below, but a misspelt name goes unnoticed as well.
    auto put = [&](const char *name, const void *v, size_t n) {
      for (size_t i = 0; i < desc.locals.size(); i++)
        if (desc.locals[i].name == name) memcpy(block.data() + (desc.code[0].stVarMap[i] >> 16), v, n);
    };
    // Defaults go in first so that the values set afterwards win. Ints and reals take 4 bytes, the
    // other types 16.
    for (const mkshdump::VarDesc &v : desc.locals) put(v.name.c_str(), v.value.data(), v.type == mkshdump::VT_INT || v.type == mkshdump::VT_REAL ? 4 : 16);
    // The trace has only the first float of a register, so these first floats differ from one
    // another where they can: 0.25, 2, 0.5 and 0.125.
    const float vp[4] = {0.25f, 0, 0, 0}, ofs[4] = {2, 1, 0.5f, 0.5f}, col[4] = {0.5f, 0, 0, 1}, map[4] = {0.125f, 0, 0, 0};
    const int fx = 4, on = 1;
    const TexValue tex2{t2id, 0, nullptr};
    put("viewportRect", vp, 16), put("fontFxType", &fx, 4), put("fontFxOfs", ofs, 16), put("fontFxColor", col, 16);
    put("fontTex2", &tex2, 16), put("fontTex2ofs", map, 16), put("useColorMatrix", &on, 4);
    e.shClass = cls;
    e.code = &cls->code[0];
    e.vars = block.data();
    bool vprSet = false;
    trace.clear();
    e.exec_stcode(shBinDump.stcode[cls->code[0].passes[0].shRef[0].ptr->stcodeId], nullptr, nullptr, vprSet);
    if (!trace.empty()) trace.pop_back();
    std::string want = c.want;
    // The texture id is handed out at run time, so the table holds the mark T2 and the sent value,
    // id + 1, is put in here.
    for (size_t at; (at = want.find("T2")) != std::string::npos;) want.replace(at, 2, std::to_string(t2id + 1));
    EXPECT_EQ(trace, want);
    // Only the full dump uses the second texture, so only that run took a reference. Releasing it
    // lets the texture be unregistered after the loop.
    if (c.full) release_managed_res(t2id); // the element's reference of its first use
  }
  shBinDump.clear();
  EXPECT_TRUE(unregister_managed_res(t2id));
  t2->destroy();
  EXPECT_TRUE(CheckCapture::fatals.empty());
}
