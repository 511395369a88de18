// The demo game's download and check against their peers, all in one run on 127.0.0.1:
//   our download of version 1 from the web seed alone vs aria2c -x4 and vs curl fetching the same files
//   from the same web seed; from the seeder alone vs a plain python3-libtorrent client; the full check of
//   the installed game vs sha1sum over the same files, with the check's peak memory.
// Every download of ours runs the launcher's project driver in demo_download_child, timed from its start
// (launcher start-up included) to its exit. Ours makes its files durable before it calls them done: beside
// curl, a durable curl (curl, then sync -f of its files) is the peer that does the same. Every step starts
// on a clean disk (a sync first); one more runs ours while another program's unsynced writes wait on the
// same disk, beside the time that sync -f of those writes takes.
// Options: --size-mib=N (default 512), --dirty-mib=N (default 2048), --iterations=N (default 1; the ratios
// take each step's best), then Google Benchmark's.
#include "bench/benchRun.h"
#include "demoServices.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
demo::Services services;
std::string work, launcherDir, installed;
std::map<std::string, double> seconds;
long checkPeakKiB = 0;
int64_t gameBytes = 0;
int dirtyMiB = 2048, iterations = 1;

using Run = demo::BenchRun;

Run run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {})
{
  return demo::bench_run(argv, work + "/child.log", env);
}

std::vector<std::string> gameFiles()
{
  const std::string root = services.version(1).root + "/" + services.options().game.project;
  std::vector<std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

// Whatever an earlier step left unwritten goes to the disk first, outside the time of the next.
void cleanDisk() { ::sync(); }

// Another program's writes, left for the kernel to write back, on the disk of the work folder.
bool writeDirty()
{
  const std::string other = work + "/other_program.bin";
  fs::remove(other);
  return run({"dd", "if=/dev/zero", "of=" + other, "bs=1M", "count=" + std::to_string(dirtyMiB), "status=none"}).status == 0;
}

std::string fresh(const char *name)
{
  const std::string d = work + "/" + name + "/" + services.options().game.project;
  fs::remove_all(work + "/" + name);
  fs::create_directories(d + "/content");
  std::ofstream(d + "/content/maps.rq2") << "";
  return d;
}

void report(benchmark::State &state, const char *key, const Run &r)
{
  if (r.status != 0)
  {
    state.SkipWithError((std::string(key) + " failed, see " + work + "/child.log").c_str());
    return;
  }
  state.SetIterationTime(r.seconds);
  // The best of the iterations: the disk's own noise only ever adds.
  seconds[key] = seconds.count(key) ? std::min(seconds[key], r.seconds) : r.seconds;
  state.counters["MB/s"] = double(gameBytes) / r.seconds / 1e6;
}

// Our side: the project sequence's time from its start to the game being complete, as the child's trace
// tells it (the launcher's start-up and shutdown around it are not counted); the peak memory of the process.
Run ours(const std::string &game, bool check = false)
{
  std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", work + "/config"}};
  if (check)
    env.emplace("DEMO_CHILD_CHECK", "1");
  const std::string trace = work + "/trace.txt";
  fs::remove(trace);
  Run r = run({DOWNLOAD_CHILD_EXE, launcherDir, game, trace, "57000"}, env);
  std::ifstream in(trace);
  for (std::string l; std::getline(in, l);)
    if (l.find("complete=1") != std::string::npos)
    {
      r.seconds = atof(l.c_str() + 2) / 1000;
      break;
    }
  return r;
}

void BM_WebSeedOurs(benchmark::State &state)
{
  for (auto _ : state)
  {
    services.offer(false, true);
    installed = fresh("ours_web");
    cleanDisk();
    report(state, "webseed_ours", ours(installed));
  }
}

// Ours again, with another program's writes waiting on the same disk: only our own files' syncs may be waited for.
void BM_WebSeedOursBesideDirtyWrites(benchmark::State &state)
{
  for (auto _ : state)
  {
    services.offer(false, true);
    const std::string dir = fresh("ours_dirty");
    cleanDisk();
    if (!writeDirty())
    {
      state.SkipWithError("dd failed");
      return;
    }
    report(state, "webseed_ours_dirty", ours(dir));
    fs::remove_all(work + "/ours_dirty");
    fs::remove(work + "/other_program.bin");
  }
}

// What writing back another program's writes takes: the most a sync of the whole disk would add.
void BM_SyncOfDirtyWrites(benchmark::State &state)
{
  for (auto _ : state)
  {
    cleanDisk();
    if (!writeDirty())
    {
      state.SkipWithError("dd failed");
      return;
    }
    report(state, "sync_dirty", run({"sync", "-f", work + "/other_program.bin"}));
    fs::remove(work + "/other_program.bin");
  }
}

void BM_WebSeedAria2x4(benchmark::State &state)
{
  for (auto _ : state)
  {
    const std::string dir = fresh("aria2"), list = work + "/aria2.txt";
    std::ofstream l(list);
    for (const std::string &f : gameFiles())
      l << services.webSeedBase() << "game/1/game/" << f << "\n  out=" << f << "\n";
    l.close();
    cleanDisk();
    report(state, "webseed_aria2c",
      run({"aria2c", "-x4", "-s4", "-q", "--file-allocation=none", "--allow-overwrite=true", "-d", dir, "-i", list}));
  }
}

void BM_WebSeedCurl(benchmark::State &state)
{
  for (auto _ : state)
  {
    const std::string dir = fresh("curl"), cfg = work + "/curl.txt";
    std::ofstream c(cfg);
    for (const std::string &f : gameFiles())
      c << "url = \"" << services.webSeedBase() << "game/1/game/" << f << "\"\noutput = \"" << dir << "/" << f << "\"\n";
    c.close();
    cleanDisk();
    report(state, "webseed_curl", run({"curl", "-s", "--create-dirs", "-K", cfg}));
  }
}

// curl, then its files made durable: what ours does before it calls a download done.
void BM_WebSeedCurlDurable(benchmark::State &state)
{
  for (auto _ : state)
  {
    const std::string dir = fresh("curl_durable"), cfg = work + "/curl_durable.txt";
    std::ofstream c(cfg);
    std::vector<std::string> sync{"sync", "-f"};
    for (const std::string &f : gameFiles())
    {
      c << "url = \"" << services.webSeedBase() << "game/1/game/" << f << "\"\noutput = \"" << dir << "/" << f << "\"\n";
      sync.push_back(dir + "/" + f);
    }
    c.close();
    cleanDisk();
    const Run got = run({"curl", "-s", "--create-dirs", "-K", cfg});
    if (got.status != 0)
    {
      report(state, "webseed_curl_durable", got);
      continue;
    }
    Run synced = run(sync);
    synced.seconds += got.seconds;
    report(state, "webseed_curl_durable", synced);
  }
}

void BM_SeederOurs(benchmark::State &state)
{
  for (auto _ : state)
  {
    services.offer(true, false);
    const std::string dir = fresh("ours_p2p");
    cleanDisk();
    report(state, "seeder_ours", ours(dir));
  }
}

void BM_SeederPythonLibtorrent(benchmark::State &state)
{
  for (auto _ : state)
  {
    // The same torrent, announced to the same tracker.
    const std::string dir = fresh("python_lt");
    fs::remove_all(dir);
    cleanDisk();
    report(state, "seeder_python", run({"/usr/bin/python3", std::string(BENCH_DIR) + "/ltClient.py", services.version(1).nypPath,
                                         work + "/python_lt", services.trackerUrl()}));
  }
}

void BM_FullCheckOurs(benchmark::State &state)
{
  for (auto _ : state)
  {
    cleanDisk();
    const Run r = ours(installed, true);
    checkPeakKiB = r.maxRssKiB;
    state.counters["peak_MiB"] = double(r.maxRssKiB) / 1024;
    report(state, "check_ours", r);
  }
}

void BM_FullCheckSha1sum(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::vector<std::string> argv{"sha1sum"};
    for (const std::string &f : gameFiles())
      argv.push_back(installed + "/" + f);
    cleanDisk();
    report(state, "check_sha1sum", run(argv));
  }
}
} // namespace

int main(int argc, char **argv)
{
  int sizeMiB = 512;
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; i++)
    if (!strncmp(argv[i], "--size-mib=", 11))
      sizeMiB = atoi(argv[i] + 11);
    else if (!strncmp(argv[i], "--dirty-mib=", 12))
      dirtyMiB = atoi(argv[i] + 12);
    else if (!strncmp(argv[i], "--iterations=", 13))
      iterations = std::max(1, atoi(argv[i] + 13));
    else
      rest.push_back(argv[i]);
  char tmpl[] = "/tmp/demo_bench_XXXXXX";
  work = getenv("DEMO_BENCH_DIR") ? getenv("DEMO_BENCH_DIR") : mkdtemp(tmpl);
  launcherDir = work + "/launcher";
  setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);

  demo::ServicesOptions o;
  o.folder = work + "/maker";
  o.mkrofs = MKROFS_EXE;
  o.game.bigSize = int64_t(sizeMiB) << 20;
  o.game.pieceSize = 1 << 20;
  std::string err;
  fprintf(stderr, "making the demo game (%d MiB) in %s...\n", sizeMiB, work.c_str());
  if (!services.start(o, err) || !services.writeLauncherConfig(launcherDir, err))
  {
    fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::error_code ec;
  fs::copy(LAUNCHER_RES, launcherDir + "/launcher.rofs.bin", fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
  for (const std::string &f : gameFiles())
    gameBytes += int64_t(fs::file_size(services.version(1).root + "/game/" + f));

  for (auto [name, fn] : std::initializer_list<std::pair<const char *, void (*)(benchmark::State &)>>{
         {"webseed/ours", BM_WebSeedOurs}, {"webseed/aria2c_x4", BM_WebSeedAria2x4}, {"webseed/curl", BM_WebSeedCurl},
         {"webseed/curl_durable", BM_WebSeedCurlDurable}, {"webseed/ours_beside_dirty_writes", BM_WebSeedOursBesideDirtyWrites},
         {"disk/sync_of_dirty_writes", BM_SyncOfDirtyWrites},
         {"seeder/ours", BM_SeederOurs}, {"seeder/python_libtorrent", BM_SeederPythonLibtorrent},
         {"check/ours", BM_FullCheckOurs}, {"check/sha1sum", BM_FullCheckSha1sum}})
    benchmark::RegisterBenchmark(name, fn)->Iterations(iterations)->UseManualTime()->Unit(benchmark::kMillisecond);
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  auto ratio = [](const char *a, const char *b) {
    return seconds.count(a) && seconds.count(b) ? seconds[b] / seconds[a] : 0.0;
  };
  printf("\n%.1f MiB of game files\n", double(gameBytes) / 1048576);
  printf("web seed: ours / aria2c -x4 throughput %.2f (goal >= 1.2)\n", ratio("webseed_ours", "webseed_aria2c"));
  printf("web seed: ours / curl throughput       %.2f (goal >= 0.7)\n", ratio("webseed_ours", "webseed_curl"));
  printf("web seed: ours / durable curl time     %.2f (goal <= 1.25)\n", ratio("webseed_curl_durable", "webseed_ours"));
  if (seconds.count("webseed_ours") && seconds.count("webseed_ours_dirty") && seconds.count("sync_dirty") && seconds["sync_dirty"] > 0)
    printf("beside %d MiB of another program's unsynced writes: ours grows by %.2f s, %.2f of their sync -f's %.2f s (goal < 0.5)\n",
      dirtyMiB, seconds["webseed_ours_dirty"] - seconds["webseed_ours"],
      (seconds["webseed_ours_dirty"] - seconds["webseed_ours"]) / seconds["sync_dirty"], seconds["sync_dirty"]);
  printf("seeder:   ours / python3-libtorrent    %.2f (goal >= 1.0)\n", ratio("seeder_ours", "seeder_python"));
  printf("check:    ours / sha1sum throughput    %.2f (goal >= 2), peak memory %.1f MiB (goal < 64)\n",
    ratio("check_ours", "check_sha1sum"), double(checkPeakKiB) / 1024);
  services.stop();
  if (!getenv("DEMO_BENCH_DIR"))
    fs::remove_all(work, ec);
  return 0;
}
