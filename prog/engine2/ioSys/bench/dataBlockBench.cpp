// Building a configuration tree of 100,000 params and looking each up by name, against the same
// data in a JsonCpp value.

#include <benchmark/benchmark.h>
#include <ioSys/dataBlock.h>
#include <memory/vestaMem.h>
#include <json/json.h>
#include <string>
#include <vector>

namespace
{
constexpr int BLOCKS = 1000;
constexpr int PARAMS = 100; // per block: 100,000 in all

// Names are formatted once and shared, so neither the builds nor the lookups time the making of
// strings.
struct Names
{
  std::vector<std::string> blocks, params;
  Names()
  {
    for (int i = 0; i < BLOCKS; i++)
      blocks.push_back("block_" + std::to_string(i));
    for (int i = 0; i < PARAMS; i++)
      params.push_back("param_" + std::to_string(i));
  }
};
const Names &names()
{
  static Names n;
  return n;
}

// Gives each block 34 integers, 33 reals and 33 strings, chosen by p % 3. The lookup loops step
// through the params by the same rule, so a change here must be made there and in build_json too.
void build_blk(DataBlock &root)
{
  const Names &n = names();
  for (int b = 0; b < BLOCKS; b++)
  {
    DataBlock *blk = root.addNewBlock(n.blocks[b].c_str());
    for (int p = 0; p < PARAMS; p++)
      switch (p % 3)
      {
        // Each integer is unique in the tree: block 2, param 3 holds 203, and the last one is
        // 99,999.
        case 0: blk->setInt(n.params[p].c_str(), b * PARAMS + p); break;
        case 1: blk->setReal(n.params[p].c_str(), float(p) * 0.5f); break;
        // The block's name is never empty, so the lookups can read its first character.
        default: blk->setStr(n.params[p].c_str(), n.blocks[b].c_str()); break;
      }
  }
}

void build_json(Json::Value &root)
{
  const Names &n = names();
  for (int b = 0; b < BLOCKS; b++)
  {
    // The non-const operator[] inserts a missing member, which is how the block gets created.
    Json::Value &blk = root[n.blocks[b]];
    for (int p = 0; p < PARAMS; p++)
      switch (p % 3)
      {
        case 0: blk[n.params[p]] = b * PARAMS + p; break;
        case 1: blk[n.params[p]] = float(p) * 0.5f; break;
        default: blk[n.params[p]] = n.blocks[b]; break;
      }
  }
}

void BM_DataBlockBuild(benchmark::State &st)
{
  // Makes the shared names before timing starts, otherwise the first iteration would pay for them.
  names();
  for (auto _ : st)
  {
    DataBlock root(tmpmem, 7);
    build_blk(root);
    benchmark::DoNotOptimize(root.blockCount());
  }
  // An item is one param, so an iteration counts 100,000; the blocks themselves are not counted.
  st.SetItemsProcessed(st.iterations() * BLOCKS * PARAMS);
}
BENCHMARK(BM_DataBlockBuild)->Unit(benchmark::kMillisecond);

void BM_JsonBuild(benchmark::State &st)
{
  names();
  for (auto _ : st)
  {
    Json::Value root(Json::objectValue);
    build_json(root);
    benchmark::DoNotOptimize(root.size());
  }
  st.SetItemsProcessed(st.iterations() * BLOCKS * PARAMS);
}
BENCHMARK(BM_JsonBuild)->Unit(benchmark::kMillisecond);

void BM_DataBlockLookup(benchmark::State &st)
{
  // The tree is built once outside the loop and only read inside it.
  DataBlock root(tmpmem, 7);
  build_blk(root);
  const Names &n = names();
  for (auto _ : st)
  {
    int64_t sum = 0;
    for (int b = 0; b < BLOCKS; b++)
    {
      // Two steps: the name is turned into an id, then the id finds the block. This happens once
      // per block, while the params below are looked up by string each time.
      const DataBlock *blk = root.getBlockByName(root.getNameId(n.blocks[b].c_str()));
      if (!blk)
        blk = &DataBlock::emptyBlock;
      // Params 0, 3, ... 99, the ones stored as integers.
      for (int p = 0; p < PARAMS; p += 3)
        sum += blk->getInt(n.params[p].c_str(), 0);
      // The cast drops the fraction: param 7 holds 3.5 and adds 3.
      for (int p = 1; p < PARAMS; p += 3)
        sum += int64_t(blk->getReal(n.params[p].c_str(), 0.f));
      for (int p = 2; p < PARAMS; p += 3)
        sum += blk->getStr(n.params[p].c_str(), "")[0];
    }
    // The sum depends on every value read, so the compiler cannot drop the lookups.
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * BLOCKS * PARAMS);
}
BENCHMARK(BM_DataBlockLookup)->Unit(benchmark::kMillisecond);

void BM_JsonLookup(benchmark::State &st)
{
  Json::Value root(Json::objectValue);
  build_json(root);
  const Json::Value &croot = root; // lookups only, never inserting
  const Names &n = names();
  for (auto _ : st)
  {
    int64_t sum = 0;
    for (int b = 0; b < BLOCKS; b++)
    {
      const Json::Value &blk = croot[n.blocks[b]];
      for (int p = 0; p < PARAMS; p += 3)
        sum += blk[n.params[p]].asInt();
      for (int p = 1; p < PARAMS; p += 3)
        sum += int64_t(blk[n.params[p]].asFloat());
      // asCString accepts only string values, so this stride must stay in step with build_json.
      for (int p = 2; p < PARAMS; p += 3)
        sum += blk[n.params[p]].asCString()[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * BLOCKS * PARAMS);
}
BENCHMARK(BM_JsonLookup)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
