// Reading the manifest of a game of many small files (30,000; NYD_BENCH_FILES overrides the count), as each
// start does, with and without the piece digests kept.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nyload/nydMaker.h>
#include <nyload/nydNyp.h>
#include <nyvora2/nyFs.h>

namespace
{
struct Manifest
{
  Manifest()
  {
    const char *count = getenv("NYD_BENCH_FILES");
    const int n = count ? atoi(count) : 30000;
    dir = NyFs::getTempFilePath("nyd_nyp_bench").str();
    // Whatever stands at that path goes first: the manifest lists every file below game, so
    // leftovers would change what is measured.
    NyFs::removeTree(NyPath(dir), false);
    for (int i = 0; i < n; i++)
    {
      char name[64];
      // File 12345 becomes game/data/k012/s012345.txt; every thousandth file starts a new folder,
      // which is made before that file is opened.
      snprintf(name, sizeof(name), "game/data/k%03d/s%06d.txt", i / 1000, i);
      if (i % 1000 == 0)
        NyFs::createTree(NyPath(dir + "/" + name).base());
      FILE *out = fopen((dir + "/" + name).c_str(), "wb");
      // One byte keeps the file small but not empty, since nyd_make_nyp fails on an empty file.
      fputc('a' + i % 26, out);
      fclose(out);
    }
    NyFs::createTree(NyPath(dir + "/game/content/maps"));
    NyFs::saveFile(NyPath(dir + "/game/content/maps/map0.bin"), std::string("map"));
    NydNypSpec spec;
    spec.folder = dir;
    spec.name = "game";
    spec.project = "game";
    spec.version = std::to_string(1);
    spec.tags["pack_maps"] = {"content/maps/*"};
    // Matches files 1000 to 1999, so a count of 1000 or less leaves this mask without a file.
    spec.tags["ignorable"] = {"data/k001/*"};
    spec.mtime = 1600000000;
    std::string err;
    if (!nyd_make_nyp(spec, data, err))
      fprintf(stderr, "no manifest: %s\n", err.c_str());
  }
  ~Manifest() { NyFs::removeTree(NyPath(dir), false); }

  std::string dir;
  std::vector<uint8_t> data;
};

Manifest &manifest()
{
  // Built at the first call, which parse() makes before its timed loop, so no timing includes
  // writing the files.
  static Manifest m;
  return m;
}

void parse(benchmark::State &state, unsigned flags)
{
  const Manifest &m = manifest();
  for (auto _ : state)
  {
    // A new object for each pass, so none reuses storage from the last; its destruction is timed
    // as well.
    NydNyp nyp;
    if (!nyd_parse_nyp_from_buf(m.data, nyp, flags))
      state.SkipWithError("the manifest does not read");
    benchmark::DoNotOptimize(nyp.files.data());
  }
  // Counts the small data files without the one map; an empty manifest gives 0.
  state.counters["files"] = double(manifest().data.empty() ? 0 : 1) * (getenv("NYD_BENCH_FILES") ? atoi(getenv("NYD_BENCH_FILES")) : 30000);
}

void BM_ParseNyp(benchmark::State &state) { parse(state, 0); }
void BM_ParseNypKeepPieces(benchmark::State &state) { parse(state, NYD_NYP_KEEP_PIECES); }
} // namespace

BENCHMARK(BM_ParseNyp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ParseNypKeepPieces)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
