// Shader dump loading and lookups: patching a dump in place, class search by name, and the shared
// vertex declaration lookup (cached against first creation).
#include "shadersBinaryData.h"
#include "shdumpWriter.h"
#include <shaders/dynRender.h>

#include <benchmark/benchmark.h>

#include <string.h>
#include <cstddef>
#include <string>
#include <vector>

namespace
{
// Adds n copies of the description's first class under distinct names. 7919 and 100003 share no
// factor, so numbers repeat only after 100003 classes, and they come unsorted: 0, 7919 and so on
// to 95028, then 13 * 7919 = 102947 gives 2944.
mkshdump::DumpDesc many_classes(int n)
{
  mkshdump::DumpDesc d = mkshdump::gui_description(mkshdump::GuiOptions{});
  for (int i = 0; i < n; i++)
  {
    mkshdump::ClassDesc c = d.classes[0];
    c.name = "cls_" + std::to_string(i * 7919 % 100003);
    d.classes.push_back(c);
  }
  return d;
}

void BM_LoadDataPatch(benchmark::State &state)
{
  std::vector<uint8_t> bytes = mkshdump::write_dump(many_classes((int)state.range(0)));
  // Units of max_align_t align the dump for any ordinary type, and the + 1 covers a remainder: 100
  // bytes in 16-byte units take 6 + 1.
  std::vector<std::max_align_t> buf(bytes.size() / sizeof(std::max_align_t) + 1);
  for (auto _ : state)
  {
    // loadData patches the bytes in place, so each pass needs a fresh copy; the copying is part of
    // the time measured.
    memcpy(buf.data(), bytes.data(), bytes.size());
    ScriptedShadersBinDump d;
    benchmark::DoNotOptimize(d.loadData(buf.data(), (int)bytes.size(), true));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_LoadDataPatch)->Arg(10)->Arg(200);

void BM_FindShaderClass(benchmark::State &state)
{
  std::vector<uint8_t> bytes = mkshdump::write_dump(many_classes(500));
  std::vector<std::max_align_t> buf(bytes.size() / sizeof(std::max_align_t) + 1);
  memcpy(buf.data(), bytes.data(), bytes.size());
  ScriptedShadersBinDump d;
  d.loadData(buf.data(), (int)bytes.size(), true);
  for (auto _ : state)
    benchmark::DoNotOptimize(d.findShaderClass("gui_default"));
}
BENCHMARK(BM_FindShaderClass);

const CompiledShaderChannelId stdgui[] = {{0x60000, 0, 0}, {0x40000, 2, 0}, {0x60000, 3, 0}, {0x60000, 3, 1}};

void BM_VdeclCached(benchmark::State &state)
{
  // Makes the declaration beforehand, so the loop measures only the lookup.
  dynrender::addShaderVdecl(stdgui, 4);
  for (auto _ : state)
    benchmark::DoNotOptimize(dynrender::addShaderVdecl(stdgui, 4));
  close_vdecl();
}
BENCHMARK(BM_VdeclCached);

void BM_VdeclFirstUse(benchmark::State &state)
{
  for (auto _ : state)
  {
    state.PauseTiming();
    // Without this the second pass would find the declaration of the first. The timer is paused so
    // that closing is not counted.
    close_vdecl();
    state.ResumeTiming();
    benchmark::DoNotOptimize(dynrender::addShaderVdecl(stdgui, 4));
  }
  close_vdecl();
}
BENCHMARK(BM_VdeclFirstUse);
} // namespace

BENCHMARK_MAIN();
