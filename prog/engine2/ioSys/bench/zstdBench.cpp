// ZstdLoadCB decoding against the library's own streaming loop on the same frame.

#include <ioSys/memIo.h>
#include <ioSys/zstdIo.h>
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <random>
#include <string.h>
#include <string>
#include <vector>

static const std::string &plain_data()
{
  static std::string s = [] {
    std::mt19937 rng(5);
    const char *words[] = {"texture ", "script ", "scene ", "font ", "\n"};
    std::string d;
    while (d.size() < (8u << 20))
      d += (rng() % 4) ? words[rng() % 5] : std::string(1, char(rng()));
    return d;
  }();
  return s;
}

static const std::string &frame()
{
  static std::string f = [] {
    const std::string &d = plain_data();
    std::string out(ZSTD_compressBound(d.size()), '\0');
    out.resize(ZSTD_compress(&out[0], out.size(), d.data(), d.size(), 3));
    return out;
  }();
  return f;
}

static void BM_ZstdLoadCB(benchmark::State &state)
{
  const std::string &f = frame();
  std::vector<char> out(plain_data().size());
  const int chunk = int(state.range(0));
  for (auto _ : state)
  {
    InPlaceMemLoadCB src(f.data(), int(f.size()));
    ZstdLoadCB z(src, int(f.size()));
    for (size_t p = 0; p < out.size(); p += size_t(chunk))
      z.read(out.data() + p, int(std::min(out.size() - p, size_t(chunk))));
    z.ceaseReading();
    z.close();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_ZstdLoadCB)->Arg(4096)->Arg(1 << 20);

static void BM_RawDecompressStream(benchmark::State &state)
{
  const std::string &f = frame();
  std::vector<char> out(plain_data().size());
  const size_t chunk = size_t(state.range(0));
  std::vector<char> inBuf(32768);
  for (auto _ : state)
  {
    ZSTD_DStream *ds = ZSTD_createDStream();
    ZSTD_initDStream(ds);
    size_t srcPos = 0;
    ZSTD_inBuffer in = {inBuf.data(), 0, 0};
    for (size_t p = 0; p < out.size(); p += chunk)
    {
      ZSTD_outBuffer o = {out.data() + p, std::min(out.size() - p, chunk), 0};
      while (o.pos < o.size)
      {
        if (in.pos == in.size)
        {
          size_t n = std::min(inBuf.size(), f.size() - srcPos);
          memcpy(inBuf.data(), f.data() + srcPos, n); // the same copy ZstdLoadCB makes from its source
          srcPos += n;
          in = {inBuf.data(), n, 0};
        }
        if (ZSTD_decompressStream(ds, &o, &in) == 0)
          break;
      }
    }
    ZSTD_freeDStream(ds);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_RawDecompressStream)->Arg(4096)->Arg(1 << 20);

BENCHMARK_MAIN();
