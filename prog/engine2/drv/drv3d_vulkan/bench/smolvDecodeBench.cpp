// SMOL-V decoding speed over the encoder's reference streams, in bytes of decoded SPIR-V per second:
// the largest stream, and smaller ones to show the cost is linear in the stream. The peer is a plain
// copy of the same decoded bytes, the least any loader of that byte code pays.
#include "shaders/smolv.h"
#include "smolvVectors.h"

#include <benchmark/benchmark.h>

#include <string.h>
#include <string>
#include <vector>

namespace
{
const char *const LARGEST = "large_lighting_frag_g.none";
const char *const SIZES[] = {"gui_blur_frag.strip", "gui_default_frag.strip", LARGEST};

struct Stream
{
  std::vector<uint8_t> smolv, spirv;
  explicit Stream(const char *name)
  {
    const smolv_vectors::Vector v = smolv_vectors::find(name);
    smolv = v.smolv();
    spirv = v.spirv();
  }
  bool ok(benchmark::State &state) const
  {
    if (!spirv.empty() && smolv::decoded_size(smolv.data(), smolv.size()) == spirv.size())
      return true;
    state.SkipWithError(("no reference stream in " + smolv_vectors::dir()).c_str());
    return false;
  }
};

void BM_SmolvDecode(benchmark::State &state)
{
  const Stream s(SIZES[state.range(0)]);
  if (!s.ok(state))
    return;
  std::vector<uint8_t> out(s.spirv.size());
  for (auto _ : state)
  {
    bool done = smolv::decode(s.smolv.data(), s.smolv.size(), out.data(), out.size());
    benchmark::DoNotOptimize(done);
    benchmark::ClobberMemory();
  }
  if (out != s.spirv)
    state.SkipWithError("decoded words differ");
  state.SetLabel(SIZES[state.range(0)]);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.spirv.size()));
}
BENCHMARK(BM_SmolvDecode)->DenseRange(0, 2);

// The size query walks the whole stream to refuse damaged ones: what a chunk costs on top of decoding.
void BM_SmolvDecodedSize(benchmark::State &state)
{
  const Stream s(LARGEST);
  if (!s.ok(state))
    return;
  for (auto _ : state)
  {
    size_t bytes = smolv::decoded_size(s.smolv.data(), s.smolv.size());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(LARGEST);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.spirv.size()));
}
BENCHMARK(BM_SmolvDecodedSize);

void BM_MemcpyDecodedSpirv(benchmark::State &state)
{
  const Stream s(LARGEST);
  if (!s.ok(state))
    return;
  std::vector<uint8_t> out(s.spirv.size());
  for (auto _ : state)
  {
    memcpy(out.data(), s.spirv.data(), s.spirv.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(LARGEST);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.spirv.size()));
}
BENCHMARK(BM_MemcpyDecodedSpirv);
} // namespace

BENCHMARK_MAIN();
