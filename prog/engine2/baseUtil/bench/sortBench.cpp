// ves_qsort against std::sort: random keys, and keys of only 4 distinct values (long runs of equal
// keys, the case that used to be quadratic).
#include <baseUtil/sort.h>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <random>
#include <vector>

static int int_cmp(const void *a, const void *b)
{
  int x = *(const int *)a, y = *(const int *)b;
  return x < y ? -1 : (x > y ? 1 : 0);
}

static std::vector<int> make_keys(int n, unsigned distinct)
{
  std::mt19937 rng(42);
  std::vector<int> v(n);
  for (int &k : v)
    k = distinct ? int(rng() % distinct) : int(rng());
  return v;
}

static void BM_VesQsort(benchmark::State &st)
{
  const std::vector<int> keys = make_keys(int(st.range(0)), unsigned(st.range(1)));
  std::vector<int> work;
  for (auto _ : st)
  {
    work = keys;
    ves_qsort(work.data(), int64_t(work.size()), 4, int_cmp);
    benchmark::DoNotOptimize(work.data());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

static void BM_StdSort(benchmark::State &st)
{
  const std::vector<int> keys = make_keys(int(st.range(0)), unsigned(st.range(1)));
  std::vector<int> work;
  for (auto _ : st)
  {
    work = keys;
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

// {count, distinct values (0: any int)}
BENCHMARK(BM_VesQsort)->Args({32768, 4})->Args({1 << 20, 4})->Args({32768, 0});
BENCHMARK(BM_StdSort)->Args({32768, 4})->Args({1 << 20, 4})->Args({32768, 0});

BENCHMARK_MAIN();
