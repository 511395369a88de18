// Parsing 5 MiB of BLK text, the same data as JSON through JsonCpp, and loading the same tree from
// its binary form. Throughput is reported in bytes per second of input.

#include <benchmark/benchmark.h>
#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <memory/vestaMem.h>
#include <json/json.h>
#include <memory>
#include <string>

namespace
{
// The size is checked before a block is added, never inside one, so the text ends with a whole
// block slightly past 5 MiB.
constexpr size_t TARGET_BYTES = 5u << 20;

// One tree in three encodings. The constructor writes the BLK and JSON texts side by side, then
// gets the binary form by parsing the BLK text and saving the result.
struct Inputs
{
  std::string blk, json;
  std::string bin;
  Inputs()
  {
    // blocks of mixed params until the text reaches the target size
    json = "{\"blocks\":[";
    // Only the BLK text decides when to stop. The JSON gets the same blocks but has its own
    // length, which is why each benchmark reports the size of the input it reads.
    for (int b = 0; blk.size() < TARGET_BYTES; b++)
    {
      std::string name = "block_" + std::to_string(b);
      blk += name + "{\n";
      json += (b ? ",{" : "{");
      json += "\"name\":\"" + name + "\"";
      for (int p = 0; p < 20; p++)
      {
        std::string pn = "param_" + std::to_string(p);
        // Five params of each kind per block: integer, real, string and point. Both branches of a
        // case must write the same value or the parsers no longer do comparable work.
        switch (p % 4)
        {
          case 0:
            // Values vary by block and param: block 2, param 4 gives 2 * 31 + 4 = 66.
            blk += "  " + pn + ":i=" + std::to_string(b * 31 + p) + "\n";
            json += ",\"" + pn + "\":" + std::to_string(b * 31 + p);
            break;
          case 1:
            // Appending the fraction as text gives 3.25 for block 3 without any float formatting.
            blk += "  " + pn + ":r=" + std::to_string(b) + ".25\n";
            json += ",\"" + pn + "\":" + std::to_string(b) + ".25";
            break;
          case 2:
            blk += "  " + pn + ":t=\"value text " + std::to_string(p) + "\"\n";
            json += ",\"" + pn + "\":\"value text " + std::to_string(p) + "\"";
            break;
          default:
            // JSON has no point type, so the three components become an array: param 3 is
            // [1.5,2.5,3].
            blk += "  " + pn + ":p3=1.5, 2.5, " + std::to_string(p) + "\n";
            json += ",\"" + pn + "\":[1.5,2.5," + std::to_string(p) + "]";
            break;
        }
      }
      blk += "}\n";
      json += "}";
    }
    json += "]}";

    DataBlock tree;
    tree.loadText(blk.data(), int(blk.size()), "bench.blk");
    DynamicMemGeneralSaveCB cwr(tmpmem, 0, 1 << 20);
    tree.saveToStream(cwr, true);
    // Copied out because the stream and its memory end with the constructor.
    bin.assign((const char *)cwr.data(), size_t(cwr.size()));
  }
};
// Built on the first call. The benchmarks call this before their timed loops, so generating the
// data is not measured.
const Inputs &inputs()
{
  static Inputs in;
  return in;
}

void BM_ParseBlkText(benchmark::State &state)
{
  const std::string &t = inputs().blk;
  for (auto _ : state)
  {
    // A fresh tree each time, so no iteration adds to an earlier one; its construction and
    // destruction are timed.
    DataBlock b;
    bool ok = b.loadText(t.data(), int(t.size()), "bench.blk");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_ParseBlkText)->Unit(benchmark::kMillisecond);

void BM_ParseJsonCpp(benchmark::State &state)
{
  const std::string &t = inputs().json;
  // The reader is made once and reused, leaving only the parse and the value's lifetime in the
  // loop.
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state)
  {
    Json::Value v;
    std::string err;
    bool ok = reader->parse(t.data(), t.data() + t.size(), &v, &err);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_ParseJsonCpp)->Unit(benchmark::kMillisecond);

void BM_LoadBlkBinary(benchmark::State &state)
{
  const std::string &bin = inputs().bin;
  for (auto _ : state)
  {
    DataBlock b;
    InPlaceMemLoadCB crd(bin.data(), int(bin.size()));
    bool ok = b.loadFromStream(crd, "bench.bin", unsigned(bin.size()));
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bin.size()));
}
BENCHMARK(BM_LoadBlkBinary)->Unit(benchmark::kMillisecond);

void BM_WriteBlkText(benchmark::State &state)
{
  // Parsed once ahead of the loop, so only the writing is timed.
  DataBlock tree;
  tree.loadText(inputs().blk.data(), int(inputs().blk.size()), "bench.blk");
  int64_t bytes = 0;
  for (auto _ : state)
  {
    DynamicMemGeneralSaveCB cwr(tmpmem, 8 << 20, 1 << 20);
    tree.saveText(cwr, 0);
    // Counts the text produced, whose length need not equal the input's. The sum already covers
    // all iterations and is not multiplied again below.
    bytes += cwr.size();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_WriteBlkText)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
