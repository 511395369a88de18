// Filling a 2048x2048 bin with picture-sized rectangles: one at a time (best short side fit), as one
// list (best area fit, as a re-arrangement does), and a full bin churned by freeing and placing again.
#include <3d/guillotinePacker.h>

#include <benchmark/benchmark.h>
#include <random>
#include <vector>

namespace
{
constexpr int BIN = 2048;

std::vector<rbp::RectSize> pictures(int n)
{
  std::mt19937 rng(2048);
  std::uniform_int_distribution<int> side(8, 96);
  std::vector<rbp::RectSize> out;
  for (int i = 0; i < n; i++)
    out.push_back({side(rng), side(rng), i});
  return out;
}

void BM_SingleInserts(benchmark::State &state)
{
  const auto req = pictures(int(state.range(0)));
  int64_t placed = 0;
  for (auto _ : state)
  {
    rbp::GuillotineBinPack p(BIN, BIN);
    p.Insert(4, 4);
    for (const auto &q : req)
      placed += !p.Insert(q.width, q.height).isEmpty();
    benchmark::DoNotOptimize(p.freeRectangles().data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(req.size()));
  state.counters["placed"] = benchmark::Counter(double(placed) / double(state.iterations()));
}
BENCHMARK(BM_SingleInserts)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_ListInsert(benchmark::State &state)
{
  const auto req = pictures(int(state.range(0)));
  int64_t placed = 0;
  for (auto _ : state)
  {
    rbp::GuillotineBinPack p(BIN, BIN);
    p.Insert(4, 4);
    auto left = req;
    placed += int64_t(p.Insert(left).size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(req.size()));
  state.counters["placed"] = benchmark::Counter(double(placed) / double(state.iterations()));
}
BENCHMARK(BM_ListInsert)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// One free and one insert of the same size per item, in a bin already holding 1024 pictures.
void BM_FreeAndReinsert(benchmark::State &state)
{
  const auto req = pictures(1024);
  rbp::GuillotineBinPack p(BIN, BIN);
  std::vector<rbp::Rect> live;
  for (const auto &q : req)
    if (rbp::Rect r = p.Insert(q.width, q.height); !r.isEmpty())
      live.push_back(r);
  std::mt19937 rng(7);
  for (auto _ : state)
  {
    size_t k = std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng);
    p.freeUsedRect(live[k]);
    live[k] = p.Insert(live[k].width, live[k].height);
    if (live[k].isEmpty())
    {
      state.SkipWithError("a freed rectangle did not fit again");
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FreeAndReinsert);
} // namespace

BENCHMARK_MAIN();
