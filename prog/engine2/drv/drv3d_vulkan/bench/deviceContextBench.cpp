// Recording and replaying small commands (a state set plus a draw) in each execution mode, against a
// loop that calls the same executor functions directly. Threaded: the recording side alone, then the
// whole run until the worker has replayed everything.
#include "device_context.h"

#include <benchmark/benchmark.h>
#include <memory>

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

void direct_loop(benchmark::State &state)
{
  CheapTarget impl;
  ReplayTarget *t = &impl;
  benchmark::DoNotOptimize(t);
  for (auto _ : state)
  {
    for (uint32_t i = 0; i < PAIRS; ++i)
    {
      t->setStencilRefOverride(i);
      t->ensureActivePass();
      t->flushGrahpicsStateRessourceBindings();
      t->flushGrahpicsState(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
      t->draw(3, 1, i, 0);
    }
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

void record(DeviceContext &ctx)
{
  for (uint32_t i = 0; i < PAIRS; ++i)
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
} // namespace

BENCHMARK(direct_loop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(immediate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(deferred)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(threaded_recording)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(threaded_total)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
