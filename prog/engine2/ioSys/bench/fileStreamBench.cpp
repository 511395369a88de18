// File stream read throughput against plain read() on a 256 MiB file made here.
#include <ioSys/fileIo.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

static const int64_t FILE_SIZE = 256ll << 20;

// Makes the file on the first call and returns the same name afterwards. Both benchmarks call it
// before their loops, so the writing is not timed.
static const std::string &bench_file()
{
  static std::string name;
  if (name.empty())
  {
    const char *tmp = getenv("TMPDIR");
    name = std::string(tmp && *tmp ? tmp : "/tmp") + "/vesta_file_stream_bench.bin";
    int fd = ::open(name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    std::vector<char> chunk(1 << 20);
    // A pattern that repeats every 256 bytes: 0, 131, 6 and so on.
    for (size_t i = 0; i < chunk.size(); i++)
      chunk[i] = char(i * 131);
    for (int64_t done = 0; done < FILE_SIZE; done += chunk.size())
      if (::write(fd, chunk.data(), chunk.size()) != (ssize_t)chunk.size())
        break;
    ::close(fd);
    // Registered after the static name is constructed, so at exit it runs before that string is
    // destroyed.
    atexit([] { unlink(name.c_str()); });
  }
  return name;
}

static void BM_PlainRead(benchmark::State &state)
{
  const std::string &name = bench_file();
  std::vector<char> buf(state.range(0));
  for (auto _ : state)
  {
    int fd = ::open(name.c_str(), O_RDONLY);
    int64_t total = 0;
    // Zero at the end of the file and a negative result on error both end the loop.
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
      total += n;
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * FILE_SIZE);
}

static void BM_FullFileLoadCB(benchmark::State &state)
{
  const std::string &name = bench_file();
  std::vector<char> buf(state.range(0));
  for (auto _ : state)
  {
    // Opened anew each iteration to start from the first byte, so opening and closing are timed as
    // in the plain version.
    FullFileLoadCB crd(name.c_str());
    int64_t total = 0;
    for (int n; (n = crd.tryRead(buf.data(), (int)buf.size())) > 0;)
      total += n;
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * FILE_SIZE);
}

BENCHMARK(BM_PlainRead)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFileLoadCB)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
