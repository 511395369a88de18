// Sequential reader against plain read() over a 256 MiB file.
#include <ioSys/seqRead.h>
#include <osApiWrappers/asyncRead.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int FILE_SIZE = 256 << 20;

struct BenchFile
{
  std::string path;
  BenchFile()
  {
    char tmpl[] = "/tmp/vesta_seqbench_XXXXXX";
    int fd = mkstemp(tmpl);
    path = tmpl;
    std::vector<unsigned char> block(1 << 20);
    uint32_t x = 1;
    for (auto &b : block)
      b = (unsigned char)((x = x * 1103515245 + 12345) >> 16);
    for (int i = 0; i < FILE_SIZE / (int)block.size(); i++)
      if (write(fd, block.data(), block.size()) != (ssize_t)block.size())
        break;
    close(fd);
  }
  ~BenchFile() { unlink(path.c_str()); }
};

const BenchFile &bench_file()
{
  static BenchFile f;
  return f;
}

void BM_PlainRead(benchmark::State &state)
{
  const int piece = (int)state.range(0);
  std::vector<char> buf(piece);
  for (auto _ : state)
  {
    int fd = open(bench_file().path.c_str(), O_RDONLY);
    int64_t total = 0;
    ssize_t n;
    while ((n = read(fd, buf.data(), piece)) > 0)
      total += n;
    close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)FILE_SIZE);
}

void BM_FastSeqReader(benchmark::State &state)
{
  const int piece = (int)state.range(0);
  std::vector<char> buf(piece);
  FastSeqReadCB rd;
  for (auto _ : state)
  {
    if (!rd.open(bench_file().path.c_str()))
    {
      state.SkipWithError("cannot open the bench file");
      break;
    }
    int64_t total = 0;
    int n;
    while ((n = rd.tryRead(buf.data(), piece)) > 0)
      total += n;
    rd.close();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)FILE_SIZE);
}
} // namespace

BENCHMARK(BM_PlainRead)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastSeqReader)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
