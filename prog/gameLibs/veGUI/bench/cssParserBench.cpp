// Parsing a generated sheet (rules, constants and 20,000 comments a megabyte) into a scene's rules, against
// tinycss2 tokenising the same text in the same run, and the growth from 1 MB to 4 MB.
#include <veGUI/cssEntry.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string>

using namespace vegui;

static std::string make_sheet(size_t mb)
{
  std::string s;
  s.reserve(mb << 20);
  char buf[256];
  for (int i = 0; s.size() < (mb << 20); i++)
  {
    // Two comments for every 105 bytes or so: 20,000 a megabyte.
    snprintf(buf, sizeof(buf),
      "/* rule %d */\nframe > item.c%d:hover, .x%d { width: %d; text: \"a b\"; }\n// note %d\n", i, i % 50, i % 7,
      i % 300, i);
    s += buf;
    if (i % 100 == 0)
    {
      snprintf(buf, sizeof(buf), "@const k%d: %d;\n", i, i);
      s += buf;
    }
  }
  return s;
}

static double parse_once(const std::string &text)
{
  ObjScene scene(nullptr, 1 << 22);
  Tab<CssEntry *> rules(uimem);
  Tab<CssConst> consts(uimem);
  auto t0 = std::chrono::steady_clock::now();
  {
    ParserCss p(nullptr, scene.strTable, rules, consts, nullptr);
    p.parseCss(text.c_str(), nullptr, "bench.css");
  }
  double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  benchmark::DoNotOptimize(rules.size());
  for (CssEntry *e : rules)
    delete e;
  clear_css_consts(consts);
  return dt;
}

static double best_of(const std::string &text, int n)
{
  double best = 1e9;
  for (int i = 0; i < n; i++)
    best = std::min(best, parse_once(text));
  return best;
}

// The peer: tinycss2 tokenising the file (comments kept), best of the repeats, printed in seconds.
static const char peer_script[] = R"(import sys, time, tinycss2
text = open(sys.argv[1], encoding='utf-8').read()
best = None
for _ in range(int(sys.argv[2])):
    t0 = time.perf_counter()
    tinycss2.parse_component_value_list(text, skip_comments=False)
    dt = time.perf_counter() - t0
    best = dt if best is None or dt < best else best
print('%.6f' % best)
)";

static std::string temp_file(const char *data, size_t n)
{
  char path[] = "/tmp/cssBenchXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0)
    return "";
  FILE *f = fdopen(fd, "wb");
  fwrite(data, 1, n, f);
  fclose(f);
  return path;
}

static double tinycss2_seconds(const std::string &text, int repeats)
{
  std::string sheet = temp_file(text.data(), text.size()), script = temp_file(peer_script, sizeof(peer_script) - 1);
  std::string cmd = "/usr/bin/python3 " + script + " " + sheet + " " + std::to_string(repeats);
  FILE *p = popen(cmd.c_str(), "r");
  double s = -1;
  if (p)
  {
    if (fscanf(p, "%lf", &s) != 1)
      s = -1;
    pclose(p);
  }
  remove(sheet.c_str());
  remove(script.c_str());
  return s;
}

static void setup()
{
  static bool once = (vd_init_local_conv(), init_prop_names(), true);
  (void)once;
}

static void BM_ParseSheet(benchmark::State &st)
{
  setup();
  std::string text = make_sheet((size_t)st.range(0));
  for (auto _ : st)
    st.SetIterationTime(parse_once(text));
  st.SetBytesProcessed(st.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ParseSheet)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// The goals as counters: peer time over ours at 1 MB (above 1 is faster), and 4 MB over 1 MB (at most 4.5).
static void BM_Goals(benchmark::State &st)
{
  setup();
  std::string t1 = make_sheet(1), t4 = make_sheet(4);
  double ours1 = 0, ours4 = 0, peer1 = 0;
  for (auto _ : st)
  {
    ours1 = best_of(t1, 5);
    ours4 = best_of(t4, 5);
    peer1 = tinycss2_seconds(t1, 3);
    st.SetIterationTime(ours1);
  }
  st.counters["ours_1MB_ms"] = ours1 * 1e3;
  st.counters["ours_4MB_ms"] = ours4 * 1e3;
  st.counters["tinycss2_1MB_ms"] = peer1 * 1e3;
  st.counters["peer_over_ours"] = peer1 > 0 ? peer1 / ours1 : 0;
  st.counters["growth_4MB_over_1MB"] = ours4 / ours1;
}
BENCHMARK(BM_Goals)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
