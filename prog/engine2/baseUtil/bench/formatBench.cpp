/*
 * Times the same formatting work in three ways, VestaSafeArg::print_fmt, snprintf and
 * fmt::format_to_n, each writing into a 256-byte stack buffer. There are three workloads: a mixed
 * log line, integers and strings. The first two ways share one printf-style format string per
 * workload, while the fmt versions spell out the same text in their own syntax, so a change to a
 * shared format must be repeated there by hand. A last benchmark times the length count alone.
 */
#include <baseUtil/vestaSafeArg.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdio.h>

// Six conversions take an argument and %% takes none, which is why the print_fmt and count_len
// calls pass 6.
static const char *mixed_fmt = "frame %d: %s took %.3f ms (%5.1f%%) at %p, id=%x";

static void BM_SafeArgPrintFmt(benchmark::State &state)
{
  char buf[256];
  int frame = 1234;
  for (auto _ : state)
  {
    // The array is built inside the loop, so wrapping the arguments is part of the measured time,
    // as a real call would pay for it.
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

static void BM_Fmt(benchmark::State &state)
{
  char buf[256];
  int frame = 1234;
  for (auto _ : state)
  {
    // format_to_n writes no terminator. It is given 255 bytes, so r.out is at most buf + 255 and
    // the zero stored there still fits.
    auto r = fmt::format_to_n(buf, sizeof(buf) - 1, "frame {}: {} took {:.3f} ms ({:5.1f}%) at {}, id={:x}", frame++, "render",
      16.667, 42.5, (const void *)buf, 0xBEEF);
    *r.out = 0;
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_Fmt);

// Integer and string formats, the ones log lines are made of.
static const char *int_fmt = "id=%d count=%u hex=%x size=%lld off=%5d";
static const char *str_fmt = "%s/%s: %s (%-8s)";

static void BM_SafeArgPrintFmtInts(benchmark::State &state)
{
  char buf[256];
  int frame = 1234;
  for (auto _ : state)
  {
    // The cast comes before the shift because shifting a 32-bit int by 40 is undefined, and %lld
    // needs a 64-bit argument.
    const VestaSafeArg args[] = {frame++, 4000000000u, 0xBEEF, (long long)1 << 40, -42};
    benchmark::DoNotOptimize(VestaSafeArg::print_fmt(buf, sizeof(buf), int_fmt, args, 5));
  }
}
BENCHMARK(BM_SafeArgPrintFmtInts);

static void BM_SnprintfInts(benchmark::State &state)
{
  char buf[256];
  int frame = 1234;
  for (auto _ : state)
    benchmark::DoNotOptimize(snprintf(buf, sizeof(buf), int_fmt, frame++, 4000000000u, 0xBEEF, (long long)1 << 40, -42));
}
BENCHMARK(BM_SnprintfInts);

static void BM_FmtInts(benchmark::State &state)
{
  char buf[256];
  int frame = 1234;
  for (auto _ : state)
  {
    auto r = fmt::format_to_n(buf, sizeof(buf) - 1, "id={} count={} hex={:x} size={} off={:5}", frame++, 4000000000u, 0xBEEF,
      (long long)1 << 40, -42);
    *r.out = 0;
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_FmtInts);

static void BM_SafeArgPrintFmtStrings(benchmark::State &state)
{
  char buf[256];
  for (auto _ : state)
  {
    const VestaSafeArg args[] = {"content", "gui/skin.blk", "file not found", "load"};
    benchmark::DoNotOptimize(VestaSafeArg::print_fmt(buf, sizeof(buf), str_fmt, args, 4));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SafeArgPrintFmtStrings);

static void BM_SnprintfStrings(benchmark::State &state)
{
  char buf[256];
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(snprintf(buf, sizeof(buf), str_fmt, "content", "gui/skin.blk", "file not found", "load"));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SnprintfStrings);

static void BM_FmtStrings(benchmark::State &state)
{
  char buf[256];
  for (auto _ : state)
  {
    auto r = fmt::format_to_n(buf, sizeof(buf) - 1, "{}/{}: {} ({:<8})", "content", "gui/skin.blk", "file not found", "load");
    *r.out = 0;
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FmtStrings);

static void BM_SafeArgCountLen(benchmark::State &state)
{
  // Built once outside the loop, unlike the printing benchmarks, so the wrapping cost is not in
  // this result.
  const VestaSafeArg args[] = {1234, "render", 16.667, 42.5, (void *)nullptr, 0xBEEF};
  for (auto _ : state)
    benchmark::DoNotOptimize(VestaSafeArg::count_len(mixed_fmt, args, 6));
}
BENCHMARK(BM_SafeArgCountLen);

BENCHMARK_MAIN();
