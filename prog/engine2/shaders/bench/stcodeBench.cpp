// The element's state-code interpreter: one pass over the words, constants of registers 0 to 31 sent as
// one call per run of dirty registers. Driver calls are counted, not made, so the interpreter is measured.
#include "scriptedShaderElement.h"
#include "shdumpWriter.h"
#include "stateBlockStCode.h"

#include <math/tmatrix4.h>

#include <benchmark/benchmark.h>

#include <string.h>
#include <cstddef>
#include <vector>

using namespace shaderopcode;

namespace
{
int calls_made = 0;
TMatrix4 ident = {};

// Starts from the driver's own table, so entries not replaced here stay real. In the lambdas the
// comma operator does the work first and then yields true as the result.
stcode_driver::Calls counting_calls()
{
  stcode_driver::Calls c = stcode_driver::driver_calls();
  c.setConst = [](unsigned, unsigned, const void *, unsigned) { return ++calls_made, true; };
  c.setTex = [](unsigned, unsigned, BaseTexture *, bool) { return ++calls_made, true; };
  c.getGlobTm = [](TMatrix4 &m) { return m = ident, true; };
  c.getTm = [](int, TMatrix4 *m) { return *m = ident, true; };
  c.getTmCref = [](int) -> const TMatrix4 & { return ident; };
  c.maxVertexConsts = []() { return 256; };
  c.stageRegisters = [](unsigned s) { return s == 1 ? 80u : 4096u; };
  return c;
}

// Loads a dump of one class with one pass into the global shBinDump and swaps the driver table;
// the destructor undoes both. As both are global, only one may live at a time. The dump is cleared
// in the destructor's body, before buf, which holds its bytes, is freed.
struct Loaded
{
  std::vector<std::max_align_t> buf;
  Loaded()
  {
    mkshdump::DumpDesc d;
    d.maxRegCount = 64;
    mkshdump::ClassDesc c;
    c.name = "c";
    c.code.emplace_back();
    c.code[0].passes.emplace_back();
    c.code[0].varSize = 64;
    d.classes.push_back(c);
    std::vector<uint8_t> b = mkshdump::write_dump(d);
    buf.resize(b.size() / sizeof(std::max_align_t) + 1);
    memcpy(buf.data(), b.data(), b.size());
    shaderbindump::shBinDump.loadData(buf.data(), (int)b.size(), true);
    stcode_driver::calls = counting_calls();
  }
  ~Loaded()
  {
    shaderbindump::shBinDump.clear();
    stcode_driver::calls = stcode_driver::driver_calls();
  }
};

// n vertex constants from the variable block: contiguous registers make one call, every other one n.
void run_consts(benchmark::State &state, bool contiguous)
{
  Loaded l;
  // As large as the varSize of 64 that Loaded gives the class.
  std::vector<uint8_t> vars(64, 0);
  ScriptedShaderElement e;
  e.shClass = &shaderbindump::shBinDump.classes[0];
  e.code = &e.shClass->code[0];
  e.vars = vars.data();
  const uint32_t n = (uint32_t)state.range(0);
  std::vector<uint32_t> code = {makeOp2(SHCOD_GET_VEC, 0, 0)};
  // Scattered registers are 0, 2, 4 and so on, so no two are neighbours. They stay distinct up to
  // n = 16, whose last is 30; k = 16 would wrap to 0 again.
  for (uint32_t k = 0; k < n; k++)
    code.push_back(makeOp2(SHCOD_VPR_CONST, contiguous ? k : (2 * k) % 32, 0));
  // Shared by all runs, so it starts again here, after the set-up.
  calls_made = 0;
  for (auto _ : state)
  {
    bool set = false;
    e.exec_stcode(shaderbindump::Slice<uint32_t>{code.data(), code.size()}, nullptr, nullptr, set);
  }
  state.counters["calls_per_run"] = double(calls_made) / double(state.iterations());
  // Items are code words: 16 constants make 17 with the leading SHCOD_GET_VEC.
  state.SetItemsProcessed(int64_t(state.iterations()) * (int64_t)code.size());
}
void BM_ConstsContiguous(benchmark::State &state) { run_consts(state, true); }
void BM_ConstsScattered(benchmark::State &state) { run_consts(state, false); }
BENCHMARK(BM_ConstsContiguous)->Arg(4)->Arg(16);
BENCHMARK(BM_ConstsScattered)->Arg(4)->Arg(16);
} // namespace

BENCHMARK_MAIN();
