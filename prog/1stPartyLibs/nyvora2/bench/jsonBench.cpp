/*
 * Measures how fast NyJson reads and NyJsoner writes a large generated document, with JsonCpp and
 * RapidJSON as peers for reading and RapidJSON for writing. The readers share document(); the
 * writers share writableDocument(), derived from it. Both texts are built once and fetched before
 * timing starts. BM_NyTreeBuiltDirectly makes the same kind of tree without parsing, which splits
 * the reader's cost into tree building and text handling.
 */
#include <benchmark/benchmark.h>

#include <json/json.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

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

// The document's tree made through the tree's own interface, no text read: the least any reader into
// this tree can cost, to weigh the reader's figure against.
void BM_NyTreeBuiltDirectly(benchmark::State &state)
{
  // Decodes once, outside the timing, just to learn how many items the tree needs to match the
  // document.
  const size_t items = [] {
    NyJson j;
    j.decode(document());
    return j.root.at("items").a().size();
  }();
  for (auto _ : state)
  {
    NyParserVal root;
    auto list = nyvora2_pool::makeShared<NyParserVal::Array>(items);
    int64_t k = 0;
    for (NyParserVal &item : *list)
    {
      auto members = nyvora2_pool::makeShared<NyParserVal::Dict>();
      NyParserVal::Dict &m = *members;
      // id, name, price and tags come in ascending order, so the end is the right hint for them.
      // owned and meta belong before keys already present and are inserted without a hint.
      m.emplace_hint(m.end(), "id", NyParserVal())->second.assign(1000000 + k);
      const std::string name = "item \xc3\xa9 " + std::to_string(k);
      m.emplace_hint(m.end(), "name", NyParserVal())->second.assign(name);
      m.emplace_hint(m.end(), "price", NyParserVal())->second.assign((float)(k % 100) + 0.1f * (float)(k % 10));
      auto tags = nyvora2_pool::makeShared<NyParserVal::Array>(3);
      for (size_t t = 0; t < 3; ++t)
        (*tags)[t].assign(std::string(1, (char)('a' + t)));
      m.emplace_hint(m.end(), "tags", NyParserVal())->second.assign(std::move(tags));
      m.emplace(std::piecewise_construct, std::forward_as_tuple("owned"), std::forward_as_tuple())
        .first->second.assign(k % 2 == 1);
      NyParserVal &meta = m.emplace(std::piecewise_construct, std::forward_as_tuple("meta"), std::forward_as_tuple())
                            .first->second;
      // Makes the member and assigns nothing, which stands for the document's null.
      meta.at("x");
      meta.at("y").assign(-1);
      item.assign(std::move(members));
      ++k;
    }
    root.at("items").assign(std::move(list));
    benchmark::DoNotOptimize(root.isDict());
  }
  // No text is read here; the document's size is used so that the rate can be set beside the
  // readers' rates.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)document().size());
}

void BM_JsonCppDecode(benchmark::State &state)
{
  const std::string &doc = document();
  Json::CharReaderBuilder builder;
  // One reader serves all iterations, so its construction is not timed.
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

void BM_RapidJsonDecode(benchmark::State &state)
{
  const std::string &doc = document();
  for (auto _ : state)
  {
    rapidjson::Document d;
    // This form of Parse leaves the source text unchanged, so the same document can be parsed
    // again in the next pass.
    d.Parse(doc.data(), doc.size());
    if (d.HasParseError())
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(d.IsObject());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}

// The writer takes no floats or nulls: a document of the other kinds of the same size.
const std::string &writableDocument()
{
  static const std::string doc = [] {
    // One pass: every price becomes 1 and every null true.
    const std::string &src = document();
    const std::string price = "\"price\":";
    std::string d;
    // Enough for the whole result: a price only gets shorter or stays as long, and "null" and
    // "true" have the same length.
    d.reserve(src.size());
    for (size_t p = 0; p < src.size();)
    {
      if (src.compare(p, price.size(), price) == 0)
      {
        d += price + "1";
        // Jumps to the comma after the number and leaves it to be copied next: "price":7.7,"tags"
        // becomes "price":1,"tags". This relies on a price never being the last member of its
        // object.
        p = src.find(',', p);
        continue;
      }
      // Matches at any position, even inside a string; that is harmless here because the generated
      // names and tags never contain "null".
      if (src.compare(p, 4, "null") == 0)
      {
        d += "true";
        p += 4;
        continue;
      }
      d += src[p++];
    }
    return d;
  }();
  return doc;
}

// The tree is decoded once before the loop, so only save() and the growth of a fresh output string
// are timed.
void BM_NyJsonerSave(benchmark::State &state)
{
  NyJsoner j;
  const std::string &doc = writableDocument();
  if (!j.decode(doc))
    state.SkipWithError("decode failed");
  for (auto _ : state)
  {
    std::string out;
    if (!j.save(out))
      state.SkipWithError("save failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}

void BM_RapidJsonWriterSave(benchmark::State &state)
{
  const std::string &doc = writableDocument();
  rapidjson::Document d;
  d.Parse(doc.data(), doc.size());
  if (d.HasParseError())
    state.SkipWithError("parse failed");
  for (auto _ : state)
  {
    // A new buffer per pass, so its growth is counted just as the string's is in BM_NyJsonerSave.
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    d.Accept(w);
    benchmark::DoNotOptimize(buf.GetString());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}
} // namespace

// A warm-up first: the figures are of a reader in use, not of the first touch of its memory.
BENCHMARK(BM_NyJsonDecode)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(BM_RapidJsonDecode)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(BM_NyTreeBuiltDirectly)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(BM_JsonCppDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NyJsonerSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonWriterSave)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
