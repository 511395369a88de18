// Render state selection: set is meant to cost two small lookups and the driver calls, with or without
// an override; creating an existing record one hash lookup.
#include <shaders/renderStates.h>

#include <benchmark/benchmark.h>
#include <vector>

using namespace shaders;

namespace
{
std::vector<RenderStateId> make_states(int n, float tag)
{
  std::vector<RenderStateId> ids;
  for (int i = 0; i < n; ++i)
  {
    RenderState s = default_render_state();
    s.slopeDepthBias = tag + (float)i;
    s.cullMode = 1 + i % 3;
    ids.push_back(render_states::create(s));
  }
  return ids;
}

void BM_SetWithoutOverride(benchmark::State &st)
{
  const std::vector<RenderStateId> ids = make_states(64, 1000.f);
  size_t i = 0;
  for (auto _ : st)
    render_states::set(ids[i++ & 63]);
}
BENCHMARK(BM_SetWithoutOverride);

void BM_SetUnderOverride(benchmark::State &st)
{
  const std::vector<RenderStateId> ids = make_states(64, 2000.f);
  OverrideState o;
  o.flags = OverrideState::CULL_FLIP | OverrideState::DEPTH_WRITE_OFF;
  OverrideStateId ov = overrides::create(o);
  overrides::set(ov);
  size_t i = 0;
  for (auto _ : st)
    render_states::set(ids[i++ & 63]);
  overrides::set(OverrideStateId());
  overrides::destroy(ov);
}
BENCHMARK(BM_SetUnderOverride);

void BM_CreateExisting(benchmark::State &st)
{
  RenderState s = default_render_state();
  s.slopeDepthBias = 3000.f;
  render_states::create(s);
  for (auto _ : st)
    benchmark::DoNotOptimize(render_states::create(s));
}
BENCHMARK(BM_CreateExisting);
} // namespace

BENCHMARK_MAIN();
