/*
 * Times reading and writing one large synthetic torrent with NyBencode and NyBencoder, and with
 * libtorrent for comparison. The input comes from torrent(), built once and fetched before the
 * timed loops, so its making is not measured. The readers make a fresh result per iteration and
 * its destruction counts too; the writers decode once beforehand and time only the output. Rates
 * are based on the input size, which makes the figures comparable.
 */
#include <benchmark/benchmark.h>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include <iterator>

#include <string>

#include <nyvora2/nyBencode.h>

namespace
{
// A torrent-shaped document of some 20 MiB: many files and a long pieces string.
const std::vector<uint8_t> &torrent()
{
  static const std::vector<uint8_t> data = [] {
    std::string files;
    for (int k = 0; k < 100000; ++k)
    {
      std::string name = "file" + std::to_string(k) + ".bin";
      // For k = 0 this gives d6:lengthi1000e4:pathl4:data9:file0.binee; the final "ee" closes the
      // path list and then the file's dictionary.
      files += "d6:lengthi" + std::to_string(1000 + k) + "e4:pathl4:data" + std::to_string(name.size()) + ":" + name + "ee";
    }
    std::string pieces(20u * 500000, 'x');
    // Dictionary keys must stand in raw byte order: "piece length" comes before "pieces" because a
    // space sorts before 's'.
    std::string info = "d5:filesl" + files + "e4:name4:game12:piece lengthi65536e6:pieces" +
                       std::to_string(pieces.size()) + ":" + pieces + "e";
    const std::string announce = "http://tracker.invalid/announce";
    std::string t = "d8:announce" + std::to_string(announce.size()) + ":" + announce + "4:info" + info + "e";
    return std::vector<uint8_t>(t.begin(), t.end());
  }();
  return data;
}

// Nearly the whole document is the "info" value, so the gap to BM_NyBencodeDecode is roughly the
// cost of hashing it.
void BM_NyBencodeTorrent(benchmark::State &state)
{
  const auto &data = torrent();
  for (auto _ : state)
  {
    NyBencode b;
    std::vector<uint8_t> digest;
    if (!b.decodeTorrent(data, digest))
      state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}

// The value tree alone, without the info hash.
void BM_NyBencodeDecode(benchmark::State &state)
{
  const auto &data = torrent();
  for (auto _ : state)
  {
    NyBencode b;
    if (!b.decode(data))
      state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}

// bdecode builds an index of tokens that point into the input and copies no strings, so it does
// less than a reader that makes a value tree.
void BM_LibtorrentBdecode(benchmark::State &state)
{
  const auto &data = torrent();
  for (auto _ : state)
  {
    lt::error_code ec;
    // The last two arguments cap nesting depth and token count; the document nests only five deep
    // but has several tokens for each of its 100,000 files.
    lt::bdecode_node n = lt::bdecode({(const char *)data.data(), (std::ptrdiff_t)data.size()}, ec, nullptr, 100, 10000000);
    if (ec)
      state.SkipWithError("bdecode failed");
    benchmark::DoNotOptimize(n.type());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
// libtorrent's own value tree: bdecode, then the entry made from its nodes.
void BM_LibtorrentBdecodeEntry(benchmark::State &state)
{
  const auto &data = torrent();
  for (auto _ : state)
  {
    lt::error_code ec;
    lt::bdecode_node n = lt::bdecode({(const char *)data.data(), (std::ptrdiff_t)data.size()}, ec, nullptr, 100, 10000000);
    if (ec)
      state.SkipWithError("bdecode failed");
    lt::entry e(n);
    benchmark::DoNotOptimize(e.type());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}

void BM_NyBencoderSave(benchmark::State &state)
{
  const auto &data = torrent();
  NyBencoder b;
  if (!b.decode(data))
    state.SkipWithError("decode failed");
  for (auto _ : state)
  {
    // A new string per pass makes the growth of the output part of the figure, as in
    // BM_LibtorrentBencode.
    std::string out;
    if (!b.save(out))
      state.SkipWithError("save failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}

void BM_LibtorrentBencode(benchmark::State &state)
{
  const auto &data = torrent();
  lt::error_code ec;
  lt::bdecode_node n = lt::bdecode({(const char *)data.data(), (std::ptrdiff_t)data.size()}, ec, nullptr, 100, 10000000);
  lt::entry e(n);
  for (auto _ : state)
  {
    std::string out;
    lt::bencode(std::back_inserter(out), e);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
} // namespace

BENCHMARK(BM_NyBencodeTorrent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NyBencodeDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtorrentBdecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtorrentBdecodeEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NyBencoderSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtorrentBencode)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
