#include <benchmark/benchmark.h>

#include <json/json.h>

#include <memory>
#include <string>

#include <nyvora2/nyJson.h>

namespace
{
// About 10 MiB of answers of the kind the web services send.
const std::string &document()
{
  static const std::string doc = [] {
    std::string d = "{\"items\":[";
    for (int k = 0; d.size() < 10u * 1024 * 1024; ++k)
    {
      if (k)
        d += ',';
      d += "{\"id\":" + std::to_string(1000000 + k) + ",\"name\":\"item \\u00e9 " + std::to_string(k) +
           "\",\"price\":" + std::to_string(k % 100) + "." + std::to_string(k % 10) +
           ",\"tags\":[\"a\",\"b\",\"c\"],\"owned\":" + (k % 2 ? "true" : "false") + ",\"meta\":{\"x\":null,\"y\":-1}}";
    }
    return d + "]}";
  }();
  return doc;
}

void BM_NyJsonDecode(benchmark::State &state)
{
  const std::string &doc = document();
  for (auto _ : state)
  {
    NyJson j;
    if (!j.decode(doc))
      state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}

void BM_JsonCppDecode(benchmark::State &state)
{
  const std::string &doc = document();
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state)
  {
    Json::Value v;
    std::string errs;
    bool ok = reader->parse(doc.data(), doc.data() + doc.size(), &v, &errs);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}

void BM_NyJsonerSave(benchmark::State &state)
{
  // The writer takes no floats or nulls: write a tree of the other kinds of the same size.
  NyJsoner j;
  std::string doc = document();
  for (size_t p = 0; (p = doc.find("\"price\":", p)) != std::string::npos;)
  {
    size_t e = doc.find(',', p);
    doc.replace(p, e - p, "\"price\":1");
    p += 9;
  }
  for (size_t p = 0; (p = doc.find("null", p)) != std::string::npos;)
    doc.replace(p, 4, "true");
  if (!j.decode(doc))
    state.SkipWithError("decode failed");
  for (auto _ : state)
  {
    std::string out;
    if (!j.save(out))
      state.SkipWithError("save failed");
    benchmark::DoNotOptimize(out.data());
  }
}
} // namespace

BENCHMARK(BM_NyJsonDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonCppDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NyJsonerSave)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
