// Name lookups and reference pairs on 50,000 managed names in a shuffled order, against a plain hash
// map lookup of the same names already normalised. Goal: the managed lookup, normalisation included,
// within 2x of the map's.
#include <3d/texFactory.h>
#include <3d/texMgr.h>
#include <drv3d/baseTexture.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>

#include "../tests/fakeResources.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <random>
#include <stdio.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
constexpr int NAMES = 50000;

struct Factory : TextureFactory
{
  bool changeTextureQuality(int, int) override { return true; }
  bool setTextureLoadPriority(int, int) override { return true; }
  BaseTexture *createTexture(int) override { return new FakeTexture; }
  void releaseTexture(BaseTexture *t, int) override { t->destroy(); }
};

struct World
{
  Factory factory;
  std::vector<std::string> names, keys; // as callers write them; normalised
  std::vector<int> ids;
  std::vector<size_t> order; // one shuffled visiting order for every benchmark
  std::unordered_map<std::string, int> map;

  World()
  {
    init_main_thread_id();
    vd_init_local_conv();
    char buf[96];
    for (int i = 0; i < NAMES; i++)
    {
      snprintf(buf, sizeof(buf), "Textures\\Level%02d/Ground_%05d.dds", i % 37, (i * 7919) % 100003);
      names.push_back(buf);
      snprintf(buf, sizeof(buf), "textures/level%02d/ground_%05d.dds", i % 37, (i * 7919) % 100003);
      keys.push_back(buf);
      ids.push_back(add_managed_texture(names.back().c_str(), &factory));
      map.emplace(keys.back(), ids.back());
      order.push_back(size_t(i));
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
  }
};

World &world()
{
  static World w;
  return w;
}

void BM_HashMapLookup(benchmark::State &state)
{
  World &w = world();
  size_t i = 0;
  for (auto _ : state)
  {
    auto it = w.map.find(w.keys[w.order[i]]);
    benchmark::DoNotOptimize(it);
    i = i + 1 < NAMES ? i + 1 : 0;
  }
}
BENCHMARK(BM_HashMapLookup);

void BM_ManagedLookup(benchmark::State &state)
{
  World &w = world();
  size_t i = 0;
  for (auto _ : state)
  {
    int id = get_managed_res_id(w.names[w.order[i]].c_str());
    benchmark::DoNotOptimize(id);
    i = i + 1 < NAMES ? i + 1 : 0;
  }
}
BENCHMARK(BM_ManagedLookup);

void BM_AcquireReleasePair(benchmark::State &state)
{
  World &w = world();
  for (int id : w.ids) // resident: a further reference costs no factory call
    acquire_managed_tex(id);
  size_t i = 0;
  for (auto _ : state)
  {
    int id = w.ids[w.order[i]];
    benchmark::DoNotOptimize(acquire_managed_tex(id));
    release_managed_res(id);
    i = i + 1 < NAMES ? i + 1 : 0;
  }
  for (int id : w.ids)
    release_managed_res(id);
}
BENCHMARK(BM_AcquireReleasePair);
} // namespace

BENCHMARK_MAIN();
