// Overhead of entering and leaving a profiler scope on the hot path (node already created).

#include <perfMon/timeIntervalProfiler.h>

#include <benchmark/benchmark.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>

// Called first in each benchmark function. The library may call such a function several times
// while it looks for a suitable iteration count, so this must tolerate being repeated.
static void setup()
{
  init_main_thread_id();
  init_profile_timer();
  g_profiler_enabled = true;
  TimeIntervalProfiler::MakeThreadData();
}

static void BM_PushPopPrecomputedHash(benchmark::State &state)
{
  setup();
  // Computed at compile time, so the loop measures the scope alone without the cost of hashing.
  constexpr uint32_t hash = TimeIntervalProfiler::nameHash("act");
  for (auto _ : state)
  {
    TimeIntervalProfiler::Push("act", hash);
    TimeIntervalProfiler::Pop();
  }
  // Stands after the loop, so its cost stays out of the measured time.
  TimeIntervalProfiler::Tick(false);
}
BENCHMARK(BM_PushPopPrecomputedHash);

static void BM_PushPopHashedByName(benchmark::State &state)
{
  setup();
  for (auto _ : state)
  {
    TimeIntervalProfiler::Push("actGui");
    TimeIntervalProfiler::Pop();
  }
  TimeIntervalProfiler::Tick(false);
}
BENCHMARK(BM_PushPopHashedByName);

// A parent with many children: the lookup is a binary search over their hashes.
static void BM_PushPopAmongSiblings(benchmark::State &state)
{
  setup();
  static char names[256][8];
  // Creates the children before timing starts. The second bound keeps the index inside names, and
  // the longest name, "n255", fits its 8 bytes with the terminator.
  for (int i = 0; i < state.range(0) && i < 256; i++)
  {
    snprintf(names[i], sizeof(names[i]), "n%03d", i);
    TimeIntervalProfiler::Push(names[i]);
    TimeIntervalProfiler::Pop();
  }
  int i = 0;
  for (auto _ : state)
  {
    TimeIntervalProfiler::Push(names[i]);
    TimeIntervalProfiler::Pop();
    // Visits the siblings in turn: with 4 of them the order is 0, 1, 2, 3, 0.
    i = (i + 1) % state.range(0);
  }
  TimeIntervalProfiler::Tick(false);
}
BENCHMARK(BM_PushPopAmongSiblings)->Arg(4)->Arg(64)->Arg(256);

static void BM_PushPopDisabled(benchmark::State &state)
{
  setup();
  // Must follow setup(), which switches the flag on.
  g_profiler_enabled = false;
  for (auto _ : state)
  {
    TimeIntervalProfiler::Push("act");
    TimeIntervalProfiler::Pop();
  }
  g_profiler_enabled = true;
}
BENCHMARK(BM_PushPopDisabled);

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TimeIntervalProfiler::Shutdown();
  return 0;
}
