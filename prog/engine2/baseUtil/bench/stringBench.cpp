// String append and formatting against std::string.
#include <baseUtil/vestaString.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string>

static void BM_StringAppend(benchmark::State &state)
{
  for (auto _ : state)
  {
    // The string starts empty in each iteration, so the cost of growing it is included. With 1024
    // appends of 6 characters it ends at 6144.
    String s;
    for (int i = 0; i < state.range(0); i++)
      s.append("chunk-", 6);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StringAppend)->Arg(16)->Arg(1024);

static void BM_StdStringAppend(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::string s;
    for (int i = 0; i < state.range(0); i++)
      s.append("chunk-", 6);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StdStringAppend)->Arg(16)->Arg(1024);

static void BM_StringAddChar(benchmark::State &state)
{
  for (auto _ : state)
  {
    String s;
    // The mask cycles through 'a' to 'p', so the appended character is not a constant.
    for (int i = 0; i < state.range(0); i++)
      s += char('a' + (i & 15));
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StringAddChar)->Arg(16)->Arg(4096);

static void BM_StdStringAddChar(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::string s;
    for (int i = 0; i < state.range(0); i++)
      s += char('a' + (i & 15));
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StdStringAddChar)->Arg(16)->Arg(4096);

static void BM_StringAddShort(benchmark::State &state)
{
  // The mask i & 7 needs exactly eight entries. One round adds 22 characters, so 4096 appends give
  // 512 * 22 = 11264. The std::string twin below must keep the same list.
  static const char *const words[] = {"a", "bc", "def", "ghij", "/", "name", ".blk", "x=1"};
  for (auto _ : state)
  {
    String s;
    for (int i = 0; i < state.range(0); i++)
      s += words[i & 7];
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StringAddShort)->Arg(16)->Arg(4096);

static void BM_StdStringAddShort(benchmark::State &state)
{
  static const char *const words[] = {"a", "bc", "def", "ghij", "/", "name", ".blk", "x=1"};
  for (auto _ : state)
  {
    std::string s;
    for (int i = 0; i < state.range(0); i++)
      s += words[i & 7];
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StdStringAddShort)->Arg(16)->Arg(4096);

static void BM_StringFormat(benchmark::State &state)
{
  // Lives across iterations, unlike in the append benchmarks, so storage from earlier passes can
  // be reused and formatting dominates.
  String s;
  int i = 0;
  for (auto _ : state)
  {
    s.printf(0, "file %s line %d value %.3f", "name.blk", i++, 3.25);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StringFormat);

static void BM_StdStringFormat(benchmark::State &state)
{
  std::string s;
  int i = 0;
  for (auto _ : state)
  {
    // The first call measures the text and the second writes it. Only the second increments i, so
    // both see the same value and n stays correct.
    int n = snprintf(nullptr, 0, "file %s line %d value %.3f", "name.blk", i, 3.25);
    // One extra character gives snprintf room for its terminator; the later resize to n drops it
    // from the length again.
    s.resize(n + 1);
    snprintf(s.data(), n + 1, "file %s line %d value %.3f", "name.blk", i++, 3.25);
    s.resize(n);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StdStringFormat);

static void BM_StringAppendFormatted(benchmark::State &state)
{
  for (auto _ : state)
  {
    String s;
    // The pieces run from "0," to "63,", 10 * 2 + 54 * 3 = 182 characters in all.
    for (int i = 0; i < 64; i++)
      s.aprintf(0, "%d,", i);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StringAppendFormatted);

static void BM_StdStringAppendFormatted(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::string s;
    // The longest piece, "63,", needs 4 bytes with its terminator, so n is the full length and
    // nothing is cut.
    char buf[16];
    for (int i = 0; i < 64; i++)
    {
      int n = snprintf(buf, sizeof(buf), "%d,", i);
      s.append(buf, n);
    }
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StdStringAppendFormatted);

BENCHMARK_MAIN();
