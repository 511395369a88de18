// How long the launcher core takes to go down once nothing runs: right after a project sequence has
// ended (the download done, the driver's thread gone), against the same run where the session has sat
// idle for a while before the request. Both shut down the application layer of a finished install of the
// demo game; the goal is at most 0.5 s after the sequence's end.
#include "app.h"
#include "demoLauncher.h"
#include "demoServices.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
demo::Services services;
std::string work, launcherDir;
std::map<std::string, std::pair<double, int>> seconds; // total and count, over the interleaved rounds
int round = 0;

// A fresh install of the demo game through the project driver, to its end; then, after idleMs, the
// application layer's shutdown, timed.
double install_then_stop(benchmark::State &state, int idleMs)
{
  demo::LauncherOptions lo;
  lo.launcherDir = launcherDir;
  lo.gameDir = work + "/inst" + std::to_string(round++) + "/game";
  lo.firstPort = 58000;
  std::string err;
  if (!demo::launcher_start(lo, err))
  {
    state.SkipWithError(err.c_str());
    return -1;
  }
  std::vector<demo::DriverView> views;
  if (!demo::run_driver(views, 60000) || views.empty() || !views.back().complete)
  {
    demo::launcher_stop();
    state.SkipWithError("the install did not complete");
    return -1;
  }
  if (idleMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
  const auto t0 = std::chrono::steady_clock::now();
  demo::launcher_stop();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fs::remove_all(fs::path(lo.gameDir).parent_path());
  return s;
}

void run(benchmark::State &state, const char *key, int idleMs)
{
  for (auto _ : state)
  {
    const double s = install_then_stop(state, idleMs);
    if (s < 0)
      return;
    state.SetIterationTime(s);
    seconds[key].first += s;
    seconds[key].second++;
  }
}

void BM_ShutdownRightAfterTheSequence(benchmark::State &state) { run(state, "after", 0); }
void BM_ShutdownOfAnIdleSession(benchmark::State &state) { run(state, "idle", 5000); }
} // namespace

int main(int argc, char **argv)
{
  char tmpl[] = "/tmp/shutdown_bench_XXXXXX";
  work = mkdtemp(tmpl);
  launcherDir = work + "/launcher";
  setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
  demo::ServicesOptions o;
  o.folder = work + "/maker";
  o.mkrofs = MKROFS_EXE;
  o.game.smallFiles = 20;
  o.game.midFiles = 4;
  o.game.bigSize = 1 << 20;
  std::string err;
  if (!services.start(o, err) || !services.writeLauncherConfig(launcherDir, err))
  {
    fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::error_code ec;
  fs::copy(LAUNCHER_RES, launcherDir + "/launcher.rofs.bin", fs::copy_options::recursive | fs::copy_options::skip_existing, ec);

  // Interleaved, so that both see the same machine.
  for (int i = 0; i < 3; i++)
  {
    benchmark::RegisterBenchmark("shutdown/right_after_the_sequence", BM_ShutdownRightAfterTheSequence)
      ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("shutdown/idle_session", BM_ShutdownOfAnIdleSession)
      ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto mean = [](const char *k) { return seconds.count(k) ? seconds[k].first / seconds[k].second : 0.0; };
  if (mean("after") > 0 && mean("idle") > 0)
    printf("\nshutdown right after the sequence %.3f s, of an idle session %.3f s: ratio %.2f (goal: both <= 0.5 s)\n",
      mean("after"), mean("idle"), mean("after") / mean("idle"));
  services.stop();
  if (chdir("/") == 0)
    fs::remove_all(work, ec);
  return 0;
}
