// The asynchronous writer against plain write() for a stream of log-sized records, in place and beside the file.
#include <ioSys/asyncWrite.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

// Each iteration writes whole records until this many bytes are reached, so 4096-byte records need
// 16,384 calls and 100-byte ones 671,089, ending 36 bytes past the total.
static const int64_t TOTAL = 64ll << 20;

// An unset or empty TMPDIR falls back to /tmp. The three benchmarks use the same path, and each
// unlinks it after its last iteration.
static std::string bench_path()
{
  const char *tmp = getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/vesta_async_writer_bench.bin";
}

static void BM_PlainWrite(benchmark::State &state)
{
  std::string name = bench_path();
  std::string rec(state.range(0), 'r');
  for (auto _ : state)
  {
    // Opening and closing are timed too. The first iteration creates the file, later ones truncate
    // it.
    int fd = ::open(name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    for (int64_t done = 0; done < TOTAL; done += rec.size())
      if (::write(fd, rec.data(), rec.size()) < 0)
        break;
    ::close(fd);
  }
  unlink(name.c_str());
  state.SetBytesProcessed(state.iterations() * TOTAL);
}

// In place, as the log writes its files.
static void BM_AsyncWriter(benchmark::State &state)
{
  std::string name = bench_path();
  std::string rec(state.range(0), 'r');
  for (auto _ : state)
  {
    // A new writer per iteration, deleted inside the loop, so the time includes whatever its
    // destructor does to finish the file.
    AsyncWriterCB *w = new AsyncWriterCB(128 << 10);
    if (!w->openInPlace(name.c_str()))
      state.SkipWithError("cannot open");
    for (int64_t done = 0; done < TOTAL; done += rec.size())
      w->write(rec.data(), (int)rec.size());
    delete w;
  }
  unlink(name.c_str());
  state.SetBytesProcessed(state.iterations() * TOTAL);
}

// Beside the old file, synced and renamed over it at the end.
static void BM_AsyncWriterReplacing(benchmark::State &state)
{
  std::string name = bench_path();
  std::string rec(state.range(0), 'r');
  for (auto _ : state)
  {
    // The file is unlinked only after the loop, so from the second iteration on there is an old
    // file to replace.
    AsyncWriterCB *w = create_async_writer(name.c_str(), 128 << 10);
    if (!w)
      state.SkipWithError("cannot open");
    for (int64_t done = 0; done < TOTAL; done += rec.size())
      w->write(rec.data(), (int)rec.size());
    delete w;
  }
  unlink(name.c_str());
  state.SetBytesProcessed(state.iterations() * TOTAL);
}

BENCHMARK(BM_PlainWrite)->Arg(100)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsyncWriter)->Arg(100)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsyncWriterReplacing)->Arg(100)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
