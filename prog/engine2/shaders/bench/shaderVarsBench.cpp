// Shader variables: name lookup is two binary searches, so it grows with the log of the names; setters
// and getters are one index and one type byte, the same for any number of globals.
#include "shadersBinaryData.h"
#include "shadersInternal.h"
#include "shdumpWriter.h"
#include <shaders/shaderVars.h>

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>
#include <cstddef>
#include <string>
#include <vector>

namespace
{
struct LoadedVars
{
  std::vector<std::max_align_t> buf;
  std::vector<std::string> names;

  explicit LoadedVars(int n)
  {
    mkshdump::DumpDesc d;
    for (int i = 0; i < n; i++)
    {
      char name[32];
      snprintf(name, sizeof(name), "var_%05d", i * 7919 % 100003);
      names.push_back(name);
      d.globals.push_back(mkshdump::int_var(name, i));
      d.intervals.push_back({name, 2, 0, {0.5f, 2.f, 8.f}});
    }
    mkshdump::ClassDesc c;
    c.name = "cls";
    c.code.emplace_back();
    c.code[0].passes.emplace_back();
    d.classes.push_back(c);
    std::vector<uint8_t> bytes = mkshdump::write_dump(d);
    buf.resize(bytes.size() / sizeof(std::max_align_t) + 1);
    memcpy(buf.data(), bytes.data(), bytes.size());
    shaderbindump::shBinDump.loadData(buf.data(), (int)bytes.size(), true);
  }
  ~LoadedVars() { shaderbindump::shBinDump.clear(); }
};

// Lookups go through the texture manager's entry, as its users make them; the hooks are filled here.
int variable_id(const char *name) { return shader_vars_stub::hooks.getVariableId(name, false); }

void install_hooks() { shaders_internal::install_shader_var_hooks(); }

void BM_GetVariableId(benchmark::State &state)
{
  LoadedVars v((int)state.range(0));
  install_hooks();
  size_t i = 0;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(variable_id(v.names[i].c_str()));
    i = (i + 1) % v.names.size();
  }
}
BENCHMARK(BM_GetVariableId)->Arg(16)->Arg(4096);

void BM_SetIntWithInterval(benchmark::State &state)
{
  LoadedVars v((int)state.range(0));
  install_hooks();
  std::vector<int> ids;
  for (auto &n : v.names)
    ids.push_back(variable_id(n.c_str()));
  size_t i = 0;
  int val = 0;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(ShaderGlobal::set_int(ids[i], val++ & 15));
    i = (i + 1) % ids.size();
  }
}
BENCHMARK(BM_SetIntWithInterval)->Arg(16)->Arg(4096);

void BM_GetIntFast(benchmark::State &state)
{
  LoadedVars v((int)state.range(0));
  install_hooks();
  std::vector<int> ids;
  for (auto &n : v.names)
    ids.push_back(variable_id(n.c_str()));
  size_t i = 0;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(ShaderGlobal::get_int_fast(ids[i]));
    i = (i + 1) % ids.size();
  }
}
BENCHMARK(BM_GetIntFast)->Arg(16)->Arg(4096);
} // namespace

BENCHMARK_MAIN();
