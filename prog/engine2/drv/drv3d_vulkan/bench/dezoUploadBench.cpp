// A 2048 x 2048 RGBA picture as DEZo (zlib and zstd), decoded and uploaded into a driver texture, against
// libpng and stb_image decoding the same picture as PNG, in one run; at the end the ratio of the zlib DEZo
// load to the libpng decode is printed (the goal: within 1.5). The files come from the DEZo test generator
// (Debian's python3 with Pillow and zstandard). Needs an X display (run under xvfb-run).
#include "api_state.h"
#include "device_context.h"
#include "screen_update.h"
#include "texture.h"

#include <drv3d/d3dDriver.h>
#include <drv3d/d3dTextures.h>
#include <ioSys/dataBlock.h>
#include <ioSys/zlibIo.h>
#include <ioSys/zstdIo.h>
#include <ioSys/memIo.h>
#include <lib3d/dezoFormat.h>
#include <startup/vestaSettings.h>

#include <benchmark/benchmark.h>
#include <png.h>
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

using namespace drv3d_vulkan;

namespace
{
// Set once by main before the benchmarks run; bench_file resolves each picture's name against it.
std::string bench_dir;
// Mean seconds per iteration, keyed by file name, file name plus " decode", "libpng" or "stb". The
// benchmark functions fill it and main reads the same keys for the final ratios, so a key must be
// changed in both places.
std::map<std::string, double> seconds_per_load;

long bench_wnd_proc(void *, unsigned, unsigned long, long) { return 0; }

// Reads the whole file into memory before timing starts, so disk access is not part of any result.
// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> bench_file(const std::string &name)
{
  std::ifstream f(bench_dir + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Times texture creation together with the wait for the device context, so the figure covers
// decode and upload. Destroying the texture and ending the frame come after the clock has stopped.
void dezo_load(benchmark::State &state, const char *file)
{
  const std::vector<uint8_t> data = bench_file(file);
  DeviceContext *ctx = api_state.device.getContext();
  double total = 0;
  for (auto _ : state)
  {
    const auto start = std::chrono::steady_clock::now();
    BaseTexture *t = d3d::create_dds_tex((void *)data.data(), (int)data.size(), 0, 0, 0, file);
    // The clock stops only after this wait; without it, upload work still pending in the context
    // would be missed.
    ctx->wait();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
    if (!t)
    {
      state.SkipWithError("the DEZo file did not load");
      return;
    }
    static_cast<BaseTex *>(t)->setUsed();
    t->destroy();
    // A frame end, so that the upload's staging space is given back as in a running program.
    d3d::update_screen(true);
    // Drains the frame end as well, so that its work does not run into the next iteration's timed
    // part.
    ctx->wait();
  }
  // The library may call this function several times with growing iteration counts; plain
  // assignment keeps the mean of the last call.
  seconds_per_load[file] = total / (double)state.iterations();
}

// The decode alone: the packed data inflated into one buffer, as the loader reads it.
void dezo_decode(benchmark::State &state, const char *file, bool zstd)
{
  const std::vector<uint8_t> data = bench_file(file);
  dezo::Header hdr;
  memcpy(&hdr, data.data(), sizeof(hdr));
  // Sized once from the header's unpacked size and reused, so that allocation is not counted in
  // the decode time.
  std::vector<uint8_t> out(hdr.memSz);
  double total = 0;
  for (auto _ : state)
  {
    const auto start = std::chrono::steady_clock::now();
    // A new reader for each iteration starts again at the first packed byte, just behind the
    // header.
    InPlaceMemLoadCB src(data.data() + sizeof(hdr), (int)(data.size() - sizeof(hdr)));
    if (zstd)
    {
      ZstdLoadCB z(src, (int)hdr.packedSz);
      z.read(out.data(), (int)out.size());
    }
    else
    {
      ZlibLoadCB z(src, (int)hdr.packedSz, false, false);
      z.read(out.data(), (int)out.size());
    }
    // Keeps the compiler from dropping the decode, whose output nothing else reads.
    benchmark::DoNotOptimize(out.data());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
  }
  seconds_per_load[std::string(file) + " decode"] = total / (double)state.iterations();
}

// Both decoders produce four channels per pixel. libpng writes into a buffer allocated before the
// loop, while stb_image allocates and frees its own picture inside the timed part.
void png_decode(benchmark::State &state, bool with_stb)
{
  const std::vector<uint8_t> png = bench_file("big.png");
  // Four bytes per pixel: 2048 * 2048 * 4 = 16,777,216 bytes, which fixes the size big.png must
  // have.
  std::vector<uint8_t> pixels(2048 * 2048 * 4);
  double total = 0;
  for (auto _ : state)
  {
    const auto start = std::chrono::steady_clock::now();
    if (with_stb)
    {
      int w = 0, h = 0, n = 0;
      stbi_uc *p = stbi_load_from_memory(png.data(), (int)png.size(), &w, &h, &n, 4);
      benchmark::DoNotOptimize(p);
      stbi_image_free(p);
    }
    else
    {
      png_image img = {};
      img.version = PNG_IMAGE_VERSION;
      if (png_image_begin_read_from_memory(&img, png.data(), png.size()))
      {
        img.format = PNG_FORMAT_BGRA;
        // A row stride of 0 means tightly packed rows, which matches the size of the pixel buffer.
        png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr);
      }
      benchmark::DoNotOptimize(pixels.data());
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
  }
  seconds_per_load[with_stb ? "stb" : "libpng"] = total / (double)state.iterations();
}

void BM_DezoZlibLoad(benchmark::State &state) { dezo_load(state, "big_zlib.dezo"); }
void BM_DezoZstdLoad(benchmark::State &state) { dezo_load(state, "big_zstd.dezo"); }
void BM_DezoZlibDecode(benchmark::State &state) { dezo_decode(state, "big_zlib.dezo", false); }
void BM_DezoZstdDecode(benchmark::State &state) { dezo_decode(state, "big_zstd.dezo", true); }
void BM_PngLibpng(benchmark::State &state) { png_decode(state, false); }
void BM_PngStbImage(benchmark::State &state) { png_decode(state, true); }
// Manual time makes the library count just the seconds handed to SetIterationTime, also towards
// the two-second minimum, so cleanup between iterations does not count.
BENCHMARK(BM_DezoZlibLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DezoZlibDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DezoZstdDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PngLibpng)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DezoZstdLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PngStbImage)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  // A writable array, because mkdtemp replaces the six X characters in place with the unique name.
  char tmpl[] = "/tmp/dezo_bench_XXXXXX";
  if (!mkdtemp(tmpl))
    return 1;
  bench_dir = tmpl;
  // The two macros are string literals joined at compile time; the directory is quoted for the
  // shell.
  const std::string cmd = std::string(DEZO_BENCH_PYTHON " " DEZO_BENCH_GENERATOR " '") + bench_dir + "' --big";
  if (system(cmd.c_str()) != 0)
  {
    fprintf(stderr, "the DEZo generator failed: %s\n", cmd.c_str());
    return 1;
  }
  // The settings text is loaded before the driver starts: immediate execution and a 64 x 64
  // resolution.
  VestaSettingsBlkHolder holder;
  const char *text = "vulkan{executionMode:t=\"immediate\";} video{resolution:t=\"64 x 64\";}";
  get_settings_blk()->loadText(text, (int)strlen(text));
  bool windowed = true;
  void *wnd = nullptr;
  if (!d3d::init_driver() ||
      !d3d::init_video(nullptr, &bench_wnd_proc, windowed, "vesta", 0, wnd, nullptr, nullptr, "dezo bench", nullptr))
  {
    fprintf(stderr, "driver start failed: %s\n", d3d::get_last_error());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  d3d::release_driver();
  // A benchmark filter can leave entries out, hence the checks on the divisor. With 0.060 s for
  // the zlib load and 0.050 s for libpng the first ratio prints as 1.20.
  if (seconds_per_load.count("big_zlib.dezo") && seconds_per_load.count("libpng") && seconds_per_load["libpng"] > 0)
    printf("zlib DEZo load / libpng decode: %.2f (goal: at most 1.5); zlib DEZo decode alone / libpng decode: %.2f; "
           "zstd DEZo load / stb_image decode: %.2f\n",
      seconds_per_load["big_zlib.dezo"] / seconds_per_load["libpng"], seconds_per_load["big_zlib.dezo decode"] / seconds_per_load["libpng"],
      seconds_per_load.count("stb") && seconds_per_load["stb"] > 0 ? seconds_per_load["big_zstd.dezo"] / seconds_per_load["stb"] : 0.0);
  std::string rm = "rm -rf '" + bench_dir + "'";
  if (system(rm.c_str()) != 0)
    return 1;
  return 0;
}
