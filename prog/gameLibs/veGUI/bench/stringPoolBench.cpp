// Interning property texts and reading properties: the scene's pool and the object's sorted rows against
// std::unordered_map doing the same jobs.
#include <veGUI/guiProps.h>
#include <veGUI/guiScene.h>
#include <veGUI/stringHashTable.h>

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string>
#include <unordered_map>
#include <vector>

using namespace vegui;

static std::vector<std::string> texts(int n)
{
  std::vector<std::string> t;
  char buf[48];
  for (int i = 0; i < n; i++)
  {
    snprintf(buf, sizeof(buf), "%s-%d", i % 3 ? "button-label" : "img/ui/icon", i * 7919 % 100003);
    t.push_back(buf);
  }
  return t;
}

// Looking up texts that are already interned (the common case once a scene is loaded).
static void BM_PoolInternExisting(benchmark::State &st)
{
  std::vector<std::string> t = texts((int)st.range(0));
  ObjScene scene(nullptr, 1 << 22);
  for (const std::string &s : t)
    scene.strTable->addStr(s.c_str());
  for (auto _ : st)
    for (const std::string &s : t)
      benchmark::DoNotOptimize(scene.strTable->addStr(s.c_str()));
  st.SetItemsProcessed(st.iterations() * (int64_t)t.size());
}
BENCHMARK(BM_PoolInternExisting)->Arg(1000)->Arg(20000);

static void BM_UnorderedMapInternExisting(benchmark::State &st)
{
  std::vector<std::string> t = texts((int)st.range(0));
  std::unordered_map<std::string, const char *> pool;
  for (const std::string &s : t)
    pool.emplace(s, nullptr);
  for (auto &kv : pool)
    kv.second = kv.first.c_str();
  for (auto _ : st)
    for (const std::string &s : t)
    {
      // Keyed by text as the pool is: a C string in, the shared copy out.
      auto it = pool.find(s);
      benchmark::DoNotOptimize(it->second);
    }
  st.SetItemsProcessed(st.iterations() * (int64_t)t.size());
}
BENCHMARK(BM_UnorderedMapInternExisting)->Arg(1000)->Arg(20000);

// Reading properties of one object: a typical object holds a dozen of the ~200 ids; most reads miss.
static const int held_ids[] = {0, 1, 3, 4, 10, 12, 15, 18, 33, 44, 68, 77, 102, 120};

static void BM_PropsRead(benchmark::State &st)
{
  ObjScene scene(nullptr, 1 << 16);
  ObjDynProps p(scene.strTable);
  for (int id : held_ids)
    p.setPropInt(id, id);
  for (auto _ : st)
    for (int id = 0; id < 203; id++)
      benchmark::DoNotOptimize(p.getProp(id));
  st.SetItemsProcessed(st.iterations() * 203);
}
BENCHMARK(BM_PropsRead);

static void BM_UnorderedMapPropsRead(benchmark::State &st)
{
  ObjScene scene(nullptr, 1 << 16);
  std::unordered_map<int, const char *> p;
  char buf[16];
  for (int id : held_ids)
  {
    snprintf(buf, sizeof(buf), "%d", id);
    p[id] = scene.strTable->addStr(buf);
  }
  for (auto _ : st)
    for (int id = 0; id < 203; id++)
    {
      auto it = p.find(id);
      benchmark::DoNotOptimize(it == p.end() ? nullptr : it->second);
    }
  st.SetItemsProcessed(st.iterations() * 203);
}
BENCHMARK(BM_UnorderedMapPropsRead);

BENCHMARK_MAIN();
