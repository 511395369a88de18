// Behaviour-name lookup in a 60-name registry against std::lower_bound with strcasecmp over a sorted
// std::vector<std::string>, both asked the same names in mixed case.
#include <veGUI/factoryRendElem.h>
#include <veGUI/behaviour.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <ctype.h>
#include <string>
#include <strings.h>
#include <vector>

using namespace vegui;

// Times case-insensitive name lookup in the behaviour registry and in a sorted vector. names()
// fills the registry and returns copies of its 60 names, and queries() turns them into mixed-case
// lookups that both benchmarks use in the same order. Each benchmark shuts the registry down
// again, so a repeated call starts by refilling it.
static std::vector<std::string> names()
{
  std::vector<std::string> n;
  register_all_std_behaviours(); // 51 names
  for (int i = 0; i < 51; i++)
    n.push_back(get_behaviour_name_slow(i));
  for (int i = 0; n.size() < 60; i++)
    n.push_back("custom-bhv-" + std::to_string(i));
  for (int i = 51; i < 60; i++)
    get_gui_behaviour_id(n[i].c_str());
  return n;
}

// The queries: every name with its case flipped letter by letter at alternate positions.
static std::vector<std::string> queries(const std::vector<std::string> &n)
{
  std::vector<std::string> q;
  for (const std::string &s : n)
  {
    std::string t = s;
    // Flips even positions only: "custom-bhv-0" becomes "CuStOm-bHv-0", with '-' and digits
    // unchanged. The casts matter because the ctype functions are undefined for negative char
    // values.
    for (size_t i = 0; i < t.size(); i += 2)
      t[i] = (char)(isupper((unsigned char)t[i]) ? tolower((unsigned char)t[i]) : toupper((unsigned char)t[i]));
    q.push_back(t);
  }
  return q;
}

static void BM_RegistryLookup(benchmark::State &st)
{
  vd_init_local_conv();
  std::vector<std::string> q = queries(names());
  for (auto _ : st)
    for (const std::string &s : q)
      benchmark::DoNotOptimize(IBehaviour::getBhvNameId(s.c_str()));
  st.SetItemsProcessed(st.iterations() * (int64_t)q.size());
  shutdown_gui_behaviours();
}
BENCHMARK(BM_RegistryLookup);

static void BM_SortedVectorStrcasecmp(benchmark::State &st)
{
  std::vector<std::string> n = names();
  // The registry can go before the loop, since n holds its own string copies.
  shutdown_gui_behaviours();
  std::vector<std::string> q = queries(n);
  // Must use the same ordering as the lower_bound below, or the binary search would miss names.
  // The queries were built before this, so they keep registration order.
  std::sort(n.begin(), n.end(), [](const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  for (auto _ : st)
    for (const std::string &s : q)
    {
      auto it = std::lower_bound(n.begin(), n.end(), s,
        [](const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
      // lower_bound yields the first name not less than the query, so a hit still needs this
      // equality test.
      benchmark::DoNotOptimize(it != n.end() && strcasecmp(it->c_str(), s.c_str()) == 0);
    }
  st.SetItemsProcessed(st.iterations() * (int64_t)q.size());
}
BENCHMARK(BM_SortedVectorStrcasecmp);

BENCHMARK_MAIN();
