#include <baseUtil/vestaSafeArg.h>

#include <benchmark/benchmark.h>
#include <stdio.h>

static const char *mixed_fmt = "frame %d: %s took %.3f ms (%5.1f%%) at %p, id=%x";

static void BM_SafeArgPrintFmt(benchmark::State &state)
{
  char buf[256];
  int frame = 1234;
  for (auto _ : state)
  {
    const VestaSafeArg args[] = {frame++, "render", 16.667, 42.5, (void *)buf, 0xBEEF};
    benchmark::DoNotOptimize(VestaSafeArg::print_fmt(buf, sizeof(buf), mixed_fmt, args, 6));
  }
}
BENCHMARK(BM_SafeArgPrintFmt);

static void BM_Snprintf(benchmark::State &state)
{
  char buf[256];
  int frame = 1234;
  for (auto _ : state)
    benchmark::DoNotOptimize(snprintf(buf, sizeof(buf), mixed_fmt, frame++, "render", 16.667, 42.5, (void *)buf, 0xBEEF));
}
BENCHMARK(BM_Snprintf);

static void BM_SafeArgCountLen(benchmark::State &state)
{
  const VestaSafeArg args[] = {1234, "render", 16.667, 42.5, (void *)nullptr, 0xBEEF};
  for (auto _ : state)
    benchmark::DoNotOptimize(VestaSafeArg::count_len(mixed_fmt, args, 6));
}
BENCHMARK(BM_SafeArgCountLen);

BENCHMARK_MAIN();
