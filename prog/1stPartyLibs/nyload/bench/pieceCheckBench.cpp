// The piece checker over 2 GiB of files (NYD_BENCH_MIB overrides the size) against sha1sum of
// the same files, both from a warm page cache, one core each; "ratio" is sha1sum's time over ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include <nyvora2/nyFs.h>

#include "../src/nydPieceChecker.h"

namespace
{
const int FILES = 8;
const int PIECE = 4 << 20;

struct Fixture
{
  Fixture()
  {
    const char *mib = getenv("NYD_BENCH_MIB");
    const int64_t total = (mib ? atoll(mib) : 2048) << 20;
    dir = NyFs::getTempFilePath("nyd_piece_bench").str();
    NyFs::removeTree(NyPath(dir), false);
    NyFs::createTree(NyPath(dir + "/root"));
    lt::file_storage fs;
    std::vector<uint8_t> chunk(1 << 20);
    uint32_t x = 12345;
    for (int f = 0; f < FILES; f++)
    {
      const std::string name = "root/f" + std::to_string(f) + ".bin";
      FILE *out = fopen((dir + "/" + name).c_str(), "wb");
      for (int64_t done = 0; done < total / FILES; done += (int64_t)chunk.size())
      {
        for (uint8_t &b : chunk)
          b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
        fwrite(chunk.data(), 1, chunk.size(), out);
      }
      fclose(out);
      fs.add_file(name, total / FILES);
      files += " " + dir + "/" + name;
    }
    lt::create_torrent ct(fs, PIECE, lt::create_torrent::v1_only);
    lt::set_piece_hashes(ct, dir);
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), ct.generate());
    info = std::make_shared<lt::torrent_info>(buf, lt::from_span);
    bytes = total;
  }
  ~Fixture() { NyFs::removeTree(NyPath(dir), false); }

  std::string dir, files;
  std::shared_ptr<lt::torrent_info> info;
  int64_t bytes = 0;
  double ourSeconds = 0, sha1sumSeconds = 0;
};

Fixture &fixture()
{
  static Fixture f;
  return f;
}

void BM_PieceChecker(benchmark::State &state)
{
  Fixture &f = fixture();
  const NyPath folder(f.dir + "/root");
  for (auto _ : state)
  {
    const auto t0 = std::chrono::steady_clock::now();
    NydPieceChecker checker(*f.info, folder);
    int good = 0;
    for (int p = 0; p < f.info->num_pieces(); p++)
      good += checker.checkPiece((unsigned)p);
    if (good != f.info->num_pieces())
      state.SkipWithError("a piece failed");
    f.ourSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetBytesProcessed(state.iterations() * f.bytes);
}

void BM_Sha1sum(benchmark::State &state)
{
  Fixture &f = fixture();
  for (auto _ : state)
  {
    const auto t0 = std::chrono::steady_clock::now();
    if (system(("sha1sum" + f.files + " > /dev/null").c_str()) != 0)
      state.SkipWithError("sha1sum failed");
    f.sha1sumSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetBytesProcessed(state.iterations() * f.bytes);
  if (f.ourSeconds > 0)
    state.counters["ratio"] = f.sha1sumSeconds / f.ourSeconds; // our throughput over sha1sum's
}
} // namespace

BENCHMARK(BM_PieceChecker)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sha1sum)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
