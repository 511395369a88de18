// Loading a 20,000-key, 10-language table and looking every key up.

#include <benchmark/benchmark.h>
#include <coreUtil/localization.h>
#include <ioSys/memIo.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <string>
#include <vector>

namespace
{
// csv() loops to a literal 10 over this list, so the two must stay in step.
const char *const LANGS[] = {"English", "German", "French", "Spanish", "Italian",
  "Russian", "Polish", "Czech", "Turkish", "Japanese"};
constexpr int KEYS = 20000;

// Built on the first call and kept, so both benchmarks share one text and the readers' pointers
// into it stay valid.
const std::string &csv()
{
  static std::string s = [] {
    std::string t = "Key";
    for (const char *l : LANGS)
      t += std::string(";") + l;
    t += "\n";
    for (int k = 0; k < KEYS; k++)
    {
      // Cells are quoted with doubled inner quotes: for k = 5 the German one is ;"text 5 in
      // German, with ""quotes""", which parses to text 5 in German, with "quotes".
      t += "ui/key_" + std::to_string(k);
      for (int l = 0; l < 10; l++)
        t += ";\"text " + std::to_string(k) + " in " + LANGS[l] + ", with \"\"quotes\"\"\"";
      t += "\n";
    }
    return t;
  }();
  return s;
}

// Spelled exactly as in csv(), so the lookups hit the table instead of the missing-key report.
std::vector<std::string> keys()
{
  std::vector<std::string> v;
  for (int k = 0; k < KEYS; k++)
    v.push_back("ui/key_" + std::to_string(k));
  return v;
}

void BM_LoadTable(benchmark::State &state)
{
  vd_init_local_conv();
  const std::string &data = csv();
  for (auto _ : state)
  {
    MemGeneralLoadCB mem(data.data(), (int)data.size());
    bool ok = load_localization_table_from_csv_V2(&mem, "Russian");
    benchmark::DoNotOptimize(ok);
    // The table is dropped outside the timing. If it stayed, the next pass would meet every key as
    // a duplicate.
    state.PauseTiming();
    shutdown_localization();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t)data.size());
}
BENCHMARK(BM_LoadTable)->Unit(benchmark::kMillisecond);

void BM_LookupEveryKey(benchmark::State &state)
{
  vd_init_local_conv();
  const std::string &data = csv();
  MemGeneralLoadCB mem(data.data(), (int)data.size());
  load_localization_table_from_csv_V2(&mem, "Russian");
  std::vector<std::string> k = keys();
  // Arg 1 takes the lower-cased copy path in find_key_id, Arg 0 goes straight to the map.
  bool ci = state.range(0) != 0;
  for (auto _ : state)
    for (const std::string &key : k)
      benchmark::DoNotOptimize(get_localized_text(get_localized_text_id(key.c_str(), ci)));
  state.SetItemsProcessed(int64_t(state.iterations()) * KEYS);
  shutdown_localization();
}
BENCHMARK(BM_LookupEveryKey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
