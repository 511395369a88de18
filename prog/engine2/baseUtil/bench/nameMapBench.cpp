// Adding and looking up names: the linear NameMap, the hashed HashNameMap and a standard hash map.
#include <baseUtil/hashNameMap.h>
#include <baseUtil/nameMap.h>
#include <benchmark/benchmark.h>
#include <string>
#include <unordered_map>
#include <vector>

static std::vector<std::string> make_names(int n)
{
  std::vector<std::string> v;
  v.reserve(n);
  // 100003 is prime, so the names are distinct for any n up to 100003, and their numbers do not
  // simply rise: i = 12 gives 95028 and i = 13 gives 102947 % 100003 = 2944.
  for (int i = 0; i < n; i++)
    v.push_back("param_name_" + std::to_string(i * 7919 % 100003));
  return v;
}

static void BM_NameMapAdd(benchmark::State &st)
{
  auto names = make_names((int)st.range(0));
  for (auto _ : st)
  {
    // A fresh map per iteration keeps each add a first insertion; its construction and destruction
    // are therefore timed too.
    NameMap m;
    for (auto &s : names)
      benchmark::DoNotOptimize(m.addNameId(s.c_str()));
  }
  // Counts names rather than passes, so runs with different sizes can be compared per name.
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_NameMapAdd)->Arg(16)->Arg(256)->Arg(2048);

static void BM_NameMapLookup(benchmark::State &st)
{
  auto names = make_names((int)st.range(0));
  NameMap m;
  for (auto &s : names)
    m.addNameId(s.c_str());
  size_t i = 0;
  // The index wraps round the list that filled the map, so each lookup is a hit; misses are not
  // measured.
  for (auto _ : st)
    benchmark::DoNotOptimize(m.getNameId(names[i++ % names.size()].c_str()));
  st.SetItemsProcessed(st.iterations());
}
// Stops at 2048, while the hashed maps also run with 16384, so compare the maps at the three
// shared sizes.
BENCHMARK(BM_NameMapLookup)->Arg(16)->Arg(256)->Arg(2048);

static void BM_HashNameMapAdd(benchmark::State &st)
{
  auto names = make_names((int)st.range(0));
  for (auto _ : st)
  {
    // The argument stays 256 for each name count, here and in the lookup benchmark.
    HashNameMap m(256);
    for (auto &s : names)
      benchmark::DoNotOptimize(m.addNameId(s.c_str()));
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_HashNameMapAdd)->Arg(16)->Arg(256)->Arg(2048)->Arg(16384);

static void BM_HashNameMapLookup(benchmark::State &st)
{
  auto names = make_names((int)st.range(0));
  HashNameMap m(256);
  for (auto &s : names)
    m.addNameId(s.c_str());
  size_t i = 0;
  for (auto _ : st)
    benchmark::DoNotOptimize(m.getNameId(names[i++ % names.size()].c_str()));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_HashNameMapLookup)->Arg(16)->Arg(256)->Arg(2048)->Arg(16384);

static void BM_UnorderedMapAdd(benchmark::State &st)
{
  auto names = make_names((int)st.range(0));
  for (auto _ : st)
  {
    std::unordered_map<std::string, int> m;
    // The size is read before the insertion, so ids run 0, 1, 2 in order of adding; first->second
    // is that id, the counterpart of what addNameId returns.
    for (auto &s : names)
      benchmark::DoNotOptimize(m.emplace(s, (int)m.size()).first->second);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_UnorderedMapAdd)->Arg(16)->Arg(256)->Arg(2048)->Arg(16384);

static void BM_UnorderedMapLookup(benchmark::State &st)
{
  auto names = make_names((int)st.range(0));
  std::unordered_map<std::string, int> m;
  for (auto &s : names)
    m.emplace(s, (int)m.size());
  size_t i = 0;
  for (auto _ : st)
  {
    // Lookups by C string pay for the key string, as the engine's callers would.
    auto it = m.find(names[i++ % names.size()].c_str());
    benchmark::DoNotOptimize(it);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_UnorderedMapLookup)->Arg(16)->Arg(256)->Arg(2048)->Arg(16384);

BENCHMARK_MAIN();
