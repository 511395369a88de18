// DXT1/DXT5 decoding of a 2048 x 2048 texture, ours against libsquish's DecompressImage. The goal is to be at
// least as fast; the ratios (squish / ours) of real and CPU time are printed after the table.
#include <math/dxtDecompress.h>
#include <benchmark/benchmark.h>
#include <squish.h>
#include <map>
#include <random>
#include <stdio.h>
#include <string>
#include <vector>

namespace
{
// Must stay a multiple of 4, since the input is sized in 4 x 4 blocks: 512 * 512 blocks make 2 MiB
// at 8 bytes each.
const int TEX = 2048;

// Random blocks made once per block size. The fixed seed gives both decoders the same input on
// each run, and std::map keeps returned references valid when another size is added.
const std::vector<unsigned char> &bench_blocks(int bytes_per_block)
{
  static std::map<int, std::vector<unsigned char>> cache;
  auto &v = cache[bytes_per_block];
  if (v.empty())
  {
    std::mt19937 g(1234);
    v.resize((size_t)(TEX / 4) * (TEX / 4) * bytes_per_block);
    for (auto &b : v) b = (unsigned char)g();
  }
  return v;
}

void BM_Ours(benchmark::State &st, bool dxt1)
{
  const auto &src = bench_blocks(dxt1 ? 8 : 16);
  std::vector<unsigned char> dst((size_t)TEX * TEX * 4);
  for (auto _ : st)
  {
    // Source and destination are prepared before the loop, so only decoding is timed;
    // DoNotOptimize keeps the output from being discarded as unused.
    decompress_dxt(dst.data(), TEX, TEX, TEX * 4, src.data(), dxt1);
    benchmark::DoNotOptimize(dst.data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)dst.size());
}

void BM_Squish(benchmark::State &st, bool dxt1)
{
  const auto &src = bench_blocks(dxt1 ? 8 : 16);
  std::vector<unsigned char> dst((size_t)TEX * TEX * 4);
  for (auto _ : st)
  {
    squish::DecompressImage(dst.data(), TEX, TEX, src.data(), dxt1 ? squish::kDxt1 : squish::kDxt5);
    benchmark::DoNotOptimize(dst.data());
  }
  // Throughput counts decoded RGBA output, 16 MiB per iteration, not compressed input.
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)dst.size());
}

class RatioReporter : public benchmark::ConsoleReporter
{
public:
  void ReportRuns(const std::vector<Run> &runs) override
  {
    // Aggregates such as mean or median are skipped; when a benchmark is repeated, its last run
    // replaces the earlier ones.
    for (const Run &r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        times[r.benchmark_name()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override
  {
    ConsoleReporter::Finalize();
    for (const char *f : {"DXT1", "DXT5"})
    {
      // Both results are needed, so a format left out by a filter prints no ratio. With squish at
      // 30 ms and ours at 20 ms it prints 1.50.
      auto o = times.find(std::string("Decode/ours/") + f), s = times.find(std::string("Decode/squish/") + f);
      if (o != times.end() && s != times.end() && o->second.first > 0 && o->second.second > 0)
        printf("%s 2048x2048 decode, squish / ours (goal >= 1): real time %.2f, CPU time %.2f\n", f,
               s->second.first / o->second.first, s->second.second / o->second.second);
    }
  }

private:
  std::map<std::string, std::pair<double, double>> times;
};
} // namespace

// These names must match the keys built in Finalize, and both sides of a pair need the same unit,
// because the stored times are already scaled to it.
BENCHMARK_CAPTURE(BM_Ours, DXT1, true)->Name("Decode/ours/DXT1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Squish, DXT1, true)->Name("Decode/squish/DXT1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, DXT5, false)->Name("Decode/ours/DXT5")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Squish, DXT5, false)->Name("Decode/squish/DXT5")->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  // A custom main is needed to pass in the reporter that collects the times for the ratios.
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  return 0;
}
