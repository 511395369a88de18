// The piece checker over 2 GiB of files (NYD_BENCH_MIB overrides the size) against sha1sum of
// the same files, both from a warm page cache, one core each; "ratio" is sha1sum's time over ours.
// Then a game of 30,000 small files (NYD_BENCH_FILES overrides the count) as the download's check reads
// it, on its worker threads and on one, against sha1sum of each file (goal: at most 2 x + 3 s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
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
// 4 MiB. At the default size each of the 8 files is 256 MiB, or 64 pieces, which makes 512 pieces
// in all.
const int PIECE = 4 << 20;

struct Fixture
{
  Fixture()
  {
    const char *mib = getenv("NYD_BENCH_MIB");
    // MiB to bytes in 64 bits: atoll makes the whole expression long long, so 2048 << 20 =
    // 2147483648 does not overflow an int.
    const int64_t total = (mib ? atoll(mib) : 2048) << 20;
    dir = NyFs::getTempFilePath("nyd_piece_bench").str();
    NyFs::removeTree(NyPath(dir), false);
    NyFs::createTree(NyPath(dir + "/root"));
    lt::file_storage fs;
    std::vector<uint8_t> chunk(1 << 20);
    // A fixed seed, so every run hashes the same bytes.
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
      // The leading space lets the list be appended directly to the command name in BM_Sha1sum.
      files += " " + dir + "/" + name;
    }
    // v1 only, so the pieces carry SHA-1 hashes and the comparison with sha1sum is between the
    // same digests.
    lt::create_torrent ct(fs, PIECE, lt::create_torrent::v1_only);
    // Reads the files back from disk, so they must be written and closed by now. The names begin
    // with root/, hence the parent folder here, while the checker gets dir/root.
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
  // One instance for both benchmarks: the files are made once, outside the timed loops, and the
  // seconds measured by one benchmark are there for the other.
  static Fixture f;
  return f;
}

void BM_PieceChecker(benchmark::State &state)
{
  Fixture &f = fixture();
  const NyPath folder(f.dir + "/root");
  for (auto _ : state)
  {
    // Timed by hand besides the library's own timing, because the ratio needs the seconds in
    // another benchmark; the last iteration's value stays. Building the checker is part of the
    // time.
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
  // Holds only when BM_PieceChecker ran earlier in this process; if it was filtered out,
  // ourSeconds is 0 and no ratio is given. For example, 6 s for sha1sum and 3 s for the checker
  // give 2.
  if (f.ourSeconds > 0)
    state.counters["ratio"] = f.sha1sumSeconds / f.ourSeconds; // our throughput over sha1sum's
}

// Small files of 1 to 4096 bytes, a folder for each thousand, in 64 KiB pieces: a piece spans many files.
struct SmallFiles
{
  SmallFiles()
  {
    const char *count = getenv("NYD_BENCH_FILES");
    const int n = count ? atoi(count) : 30000;
    dir = NyFs::getTempFilePath("nyd_small_bench").str();
    NyFs::removeTree(NyPath(dir), false);
    lt::file_storage fs;
    std::vector<uint8_t> data(4096);
    uint32_t x = 777;
    // The list lies beside the folder, not in it, so the destructor has to remove it separately.
    FILE *list = fopen((dir + ".list").c_str(), "wb");
    for (int i = 0; i < n; i++)
    {
      char name[64];
      snprintf(name, sizeof(name), "root/k%03d/s%06d.txt", i / 1000, i);
      // Adding 1000 and dropping the first digit pads the number to match %03d above: for file
      // 12000, 1012 becomes "012".
      if (i % 1000 == 0)
        NyFs::createTree(NyPath(dir + "/root/k" + std::to_string(1000 + i / 1000).substr(1)));
      // File 0 gets 1 byte, file 1 gets 1238, file 4 gets 4948 % 4096 + 1 = 853. As 1237 is odd,
      // any 4096 files in a row take each size once; the mean is about 2 KiB, so a piece covers
      // about 32 files.
      const size_t size = size_t(1 + (i * 1237) % 4096);
      for (size_t b = 0; b < size; b++)
        data[b] = uint8_t((x = x * 1103515245u + 12345u) >> 24);
      const std::string path = dir + "/" + name;
      FILE *out = fopen(path.c_str(), "wb");
      fwrite(data.data(), 1, size, out);
      fclose(out);
      fs.add_file(name, (int64_t)size);
      fputs(path.c_str(), list);
      // A NUL ends each path, as xargs -0 expects.
      fputc('\0', list);
      bytes += (int64_t)size;
    }
    fclose(list);
    lt::create_torrent ct(fs, 64 << 10, lt::create_torrent::v1_only);
    lt::set_piece_hashes(ct, dir);
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), ct.generate());
    info = std::make_shared<lt::torrent_info>(buf, lt::from_span);
    // Every piece in rising order; the same list tells the parallel checker what to hash and sets
    // the order in which the verdicts are asked for.
    for (int p = 0; p < info->num_pieces(); p++)
      pieces.push_back((unsigned)p);
  }
  ~SmallFiles()
  {
    NyFs::removeTree(NyPath(dir), false);
    remove((dir + ".list").c_str());
  }

  std::string dir;
  std::shared_ptr<lt::torrent_info> info;
  std::vector<unsigned> pieces;
  int64_t bytes = 0;
  double sha1sumSeconds = 0;
};

SmallFiles &smallFiles()
{
  static SmallFiles f;
  return f;
}

// As the download's check does: the workers hash ahead, the caller takes the verdicts in order.
void smallFilesCheck(benchmark::State &state, unsigned threads)
{
  SmallFiles &f = smallFiles();
  const NyPath folder(f.dir + "/root");
  double seconds = 0;
  for (auto _ : state)
  {
    const auto t0 = std::chrono::steady_clock::now();
    // Built inside the timed part, so starting the workers counts too. The loop below must ask for
    // the pieces in the order of the list given here.
    NydParallelPieceChecker checker(*f.info, folder, f.pieces, threads);
    size_t good = 0;
    for (unsigned p : f.pieces)
      good += checker.checkPiece(p);
    if (good != f.pieces.size())
      state.SkipWithError("a piece failed");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["threads"] = checker.threadCount();
  }
  state.SetBytesProcessed(state.iterations() * f.bytes);
  // Our time over sha1sum's, the inverse of "ratio" above, so lower is better: 3 s against 2 s
  // gives 1.5. Left out when the sha1sum benchmark has not run first.
  if (f.sha1sumSeconds > 0)
    state.counters["x_sha1sum"] = seconds / f.sha1sumSeconds;
}

void BM_SmallFilesSha1sum(benchmark::State &state)
{
  SmallFiles &f = smallFiles();
  for (auto _ : state)
  {
    const auto t0 = std::chrono::steady_clock::now();
    // xargs splits the paths over as many sha1sum runs as the argument limit needs, one after
    // another, and returns nonzero if one of them fails.
    if (system(("xargs -0 -a " + f.dir + ".list sha1sum > /dev/null").c_str()) != 0)
      state.SkipWithError("sha1sum failed");
    f.sha1sumSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetBytesProcessed(state.iterations() * f.bytes);
}

// A thread count of 0 leaves the number to the checker; the "threads" counter shows what it used.
void BM_SmallFilesChecker(benchmark::State &state) { smallFilesCheck(state, 0); }
void BM_SmallFilesOneThread(benchmark::State &state) { smallFilesCheck(state, 1); }
} // namespace

// Benchmarks run in the order registered here, and two of them depend on it: BM_Sha1sum needs the
// checker's time before it, and both small-file checks need the time of BM_SmallFilesSha1sum.
BENCHMARK(BM_PieceChecker)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sha1sum)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SmallFilesSha1sum)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SmallFilesChecker)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SmallFilesOneThread)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
