// Recording and replaying small commands (a state set plus a draw) in each execution mode, against a
// loop that calls the same executor functions directly. Threaded: the recording side alone, then the
// whole run until the worker has replayed everything. The *_vs_direct runs alternate short stretches of
// the direct loop and of recording, so that both meet the same machine, and give the ratio as counters.
#include "device_context.h"

#include <benchmark/benchmark.h>
#include <time.h>
#include <algorithm>
#include <memory>
#include <vector>

using namespace drv3d_vulkan;

namespace
{
constexpr uint32_t PAIRS = 5000000; // 10 million records
constexpr uint32_t PAIRS_PER_FLUSH = 4096;

class CheapTarget final : public ReplayTarget
{
public:
  uint64_t sum = 0;
  void setStencilRefOverride(uint32_t r) override { sum += r; }
  void ensureActivePass() override { sum += 1; }
  void flushGrahpicsStateRessourceBindings() override { sum += 2; }
  void flushGrahpicsState(VkPrimitiveTopology t) override { sum += t; }
  void draw(uint32_t c, uint32_t i, uint32_t s, uint32_t f) override { sum += c + i + s + f; }
};

void direct_pairs(ReplayTarget *t, uint32_t pairs)
{
  for (uint32_t i = 0; i < pairs; ++i)
  {
    t->setStencilRefOverride(i);
    t->ensureActivePass();
    t->flushGrahpicsStateRessourceBindings();
    t->flushGrahpicsState(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    t->draw(3, 1, i, 0);
  }
}

void direct_loop(benchmark::State &state)
{
  CheapTarget impl;
  ReplayTarget *t = &impl;
  benchmark::DoNotOptimize(t);
  for (auto _ : state)
  {
    direct_pairs(t, PAIRS);
    benchmark::DoNotOptimize(impl.sum);
  }
  state.SetItemsProcessed(state.iterations() * PAIRS * 2);
}

struct Context
{
  Device dev;
  CheapTarget target;
  DeviceContext ctx{dev};
  explicit Context(uint32_t mode)
  {
    if (mode == DeviceContext::EXECUTION_MODE_THREADED)
      dev.configFlags = 1ull << Device::Config::EXECUTE_THREADED;
    if (mode == DeviceContext::EXECUTION_MODE_DEFERRED)
      dev.configFlags = 1ull << Device::Config::EXECUTE_DEFERRED;
    ctx.setReplayTarget(&target);
    ctx.initExecutionMode(dev.configFlags);
  }
  ~Context() { ctx.shutdownWorker(); }
};

void record(DeviceContext &ctx, uint32_t pairs = PAIRS)
{
  for (uint32_t i = 0; i < pairs; ++i)
  {
    ctx.recordCommand(CmdSetStencilRefOverride{i});
    ctx.recordCommand(CmdDraw{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, i, 3, 0, 1});
    if (i % PAIRS_PER_FLUSH == PAIRS_PER_FLUSH - 1)
      ctx.flushFromFront();
  }
  ctx.flushFromFront();
}

void mode_run(benchmark::State &state, uint32_t mode, bool drain)
{
  // On the heap, as the device's own context is.
  auto owned = std::make_unique<Context>(mode);
  Context &c = *owned;
  record(c.ctx); // warm-up: the works reach their steady capacities
  for (auto _ : state)
  {
    record(c.ctx);
    if (drain)
    {
      state.PauseTiming();
      c.ctx.waitForItemPushSpace();
      state.ResumeTiming();
    }
  }
  c.ctx.shutdownWorker();
  benchmark::DoNotOptimize(c.target.sum);
  state.SetItemsProcessed(state.iterations() * PAIRS * 2);
}

void immediate(benchmark::State &s) { mode_run(s, DeviceContext::EXECUTION_MODE_IMMEDIATE, false); }
void deferred(benchmark::State &s) { mode_run(s, DeviceContext::EXECUTION_MODE_DEFERRED, false); }
void threaded_recording(benchmark::State &s) { mode_run(s, DeviceContext::EXECUTION_MODE_THREADED, true); }

// Recording and replay together: the time until the worker has replayed the last work.
void threaded_total(benchmark::State &state)
{
  for (auto _ : state)
  {
    auto owned = std::make_unique<Context>(DeviceContext::EXECUTION_MODE_THREADED);
    Context &c = *owned;
    record(c.ctx);
    c.ctx.shutdownWorker(); // drains what is pending
    benchmark::DoNotOptimize(c.target.sum);
  }
  state.SetItemsProcessed(state.iterations() * PAIRS * 2);
}
double thread_cpu_ms()
{
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

// Rounds of one stretch of the direct loop and one of recording; counters: the median of the rounds'
// ratios and the ratio of the sums, in thread CPU time as the other runs.
void interleaved_run(benchmark::State &state, uint32_t mode, bool drain)
{
  constexpr uint32_t ROUNDS = 25, STRETCH = PAIRS / ROUNDS;
  auto owned = std::make_unique<Context>(mode);
  Context &c = *owned;
  CheapTarget impl;
  ReplayTarget *t = &impl;
  benchmark::DoNotOptimize(t);
  record(c.ctx, STRETCH); // warm-up
  c.ctx.waitForItemPushSpace();
  std::vector<double> ratios;
  double directMs = 0, recordMs = 0;
  for (auto _ : state)
  {
    for (uint32_t r = 0; r < ROUNDS; ++r)
    {
      const double t0 = thread_cpu_ms();
      direct_pairs(t, STRETCH);
      const double t1 = thread_cpu_ms();
      record(c.ctx, STRETCH);
      const double t2 = thread_cpu_ms();
      if (drain)
      {
        state.PauseTiming();
        c.ctx.waitForItemPushSpace();
        state.ResumeTiming();
      }
      directMs += t1 - t0;
      recordMs += t2 - t1;
      ratios.push_back((t2 - t1) / (t1 - t0));
    }
  }
  c.ctx.shutdownWorker();
  benchmark::DoNotOptimize(impl.sum);
  benchmark::DoNotOptimize(c.target.sum);
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.counters["ratio_of_sums"] = recordMs / directMs;
  state.SetItemsProcessed(state.iterations() * ROUNDS * STRETCH * 2);
}

void immediate_vs_direct(benchmark::State &s) { interleaved_run(s, DeviceContext::EXECUTION_MODE_IMMEDIATE, false); }
void threaded_recording_vs_direct(benchmark::State &s) { interleaved_run(s, DeviceContext::EXECUTION_MODE_THREADED, true); }
} // namespace

BENCHMARK(direct_loop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(immediate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(deferred)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(threaded_recording)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(threaded_total)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(immediate_vs_direct)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(threaded_recording_vs_direct)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
