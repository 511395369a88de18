// A game of many small files, each step of ours beside the plain tool that bounds it on the same files,
// in one run on 127.0.0.1 (web seed only):
//   install                  vs cp -a of the server's copy            goal <= 5 x
//                            vs cp -a, then sync -f of the copy       goal <= 2 x (ours makes its files durable too)
//   start, game up to date   vs find -printf of every size and time   (the fast check)
//   full check               vs sha1sum of every file                 goal <= 2 x + 3 s
//   start with a list left by a check cut short, naming every file    goal <= the full check's own time
//   update to version 2      vs curl of the files that changed        goal <= 2 x the start + that fetch
// and the growth of each step from one size to the next (goal: at most linear).
// Ours runs the launcher's project driver in demo_download_child, timed from the sequence's start to its end
// as its trace tells (the launcher's start-up and shutdown around it are not counted). Its log lines are
// stamped as they arrive, so that the install and the full check are split into their phases (the list of
// files, the resume information, the torrent's start, the download, the syncs, the stamps, the unpack).
// Options: --files=N,M,... (default 3000,30000), then Google Benchmark's. DEMO_BENCH_DIR keeps the files.
#include "bench/benchRun.h"
#include "demoServices.h"

#include <nyload/nydProjectCB.h>
#include <nyload/nydUtils.h>

#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
std::string work;
std::map<std::string, double> seconds; // "<files>/<step>"
std::map<int, int64_t> updateBytes, changedBytes;
std::map<std::string, long> peakKiB; // "<files>/<step>": our process's peak resident size
std::unique_ptr<demo::Services> services;
int servicesFiles = 0;
std::string launcherDir, installed;
std::vector<std::string> files; // the manifest's files of version 1, relative to the game folder

using Run = demo::BenchRun;

Run run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {})
{
  return demo::bench_run(argv, work + "/child.log", env);
}

// The services and the launcher folder of a game of n small files, made once for all of its steps.
bool servicesFor(int n, std::string &err)
{
  if (servicesFiles == n)
    return true;
  if (services)
    services->stop();
  services = std::make_unique<demo::Services>();
  servicesFiles = n;
  const std::string dir = work + "/" + std::to_string(n);
  fs::remove_all(dir);
  launcherDir = dir + "/launcher";
  demo::ServicesOptions o;
  o.folder = dir + "/maker";
  o.mkrofs = MKROFS_EXE;
  o.game.smallFiles = n;
  o.game.bigSize = 1 << 20;
  fprintf(stderr, "making the demo game of %d small files in %s...\n", n, dir.c_str());
  if (!services->start(o, err) || !services->writeLauncherConfig(launcherDir, err))
    return false;
  services->offer(false, true);
  std::error_code ec;
  fs::copy(LAUNCHER_RES, launcherDir + "/launcher.rofs.bin", fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
  files.clear();
  const std::string root = services->version(1).root + "/game";
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      files.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(files.begin(), files.end());
  installed.clear();
  return true;
}

std::string fresh(int n, const char *name)
{
  const std::string d = work + "/" + std::to_string(n) + "/" + name + "/game";
  fs::remove_all(fs::path(d).parent_path());
  fs::create_directories(d + "/content");
  std::ofstream(d + "/content/maps.rq2") << "";
  return d;
}

// One log line of our run and the seconds since the run began at which it arrived.
struct Stamped
{
  double t;
  std::string line;
};
std::map<std::string, std::vector<Stamped>> lastLog; // "<files>/<step>"

// As bench_run, with the child's stderr read through a pipe and each line stamped on arrival (and kept in
// the run's log with its stamp).
Run runStamped(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env, std::vector<Stamped> &lines)
{
  lines.clear();
  Run r;
  int fds[2];
  if (pipe(fds) != 0)
    return r;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = demo::bench_spawn(argv, env, "", fds[1], fds[0]);
  ::close(fds[1]);
  if (pid < 0)
  {
    ::close(fds[0]);
    return r;
  }
  FILE *log = fopen((work + "/child.log").c_str(), "a");
  std::string part;
  char buf[1 << 16];
  for (;;)
  {
    const ssize_t n = read(fds[0], buf, sizeof(buf));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    part.append(buf, size_t(n));
    size_t start = 0;
    for (size_t nl; (nl = part.find('\n', start)) != std::string::npos; start = nl + 1)
    {
      lines.push_back({t, part.substr(start, nl - start)});
      if (log)
        fprintf(log, "[%9.3f] %s\n", t, lines.back().line.c_str());
    }
    part.erase(0, start);
  }
  ::close(fds[0]);
  if (log)
    fclose(log);
  return demo::bench_wait(pid, t0);
}

// Our project sequence on a game folder: from its start to its end, as the child's trace tells (its last
// change of view before the sequence ended).
Run ours(const std::string &game, bool check = false, std::vector<Stamped> *lines = nullptr)
{
  std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", launcherDir + "/../config"}};
  if (check)
    env.emplace("DEMO_CHILD_CHECK", "1");
  const std::string trace = work + "/trace.txt";
  fs::remove(trace);
  std::vector<Stamped> own;
  Run r = runStamped({DOWNLOAD_CHILD_EXE, launcherDir, game, trace, "57000"}, env, lines ? *lines : own);
  std::ifstream in(trace);
  double last = -1;
  for (std::string l; std::getline(in, l);)
    if (l.rfind("t=", 0) == 0)
      last = atof(l.c_str() + 2) / 1000;
  if (last >= 0)
    r.seconds = last;
  return r;
}

// A list of the manifest's files, NUL-separated, below a folder; for xargs -0.
std::string listFile(const std::string &root, const std::vector<std::string> &names)
{
  const std::string path = work + "/list.txt";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string &f : names)
    out << root << "/" << f << '\0';
  return path;
}

void report(benchmark::State &state, int n, const char *step, const Run &r)
{
  if (r.status != 0)
  {
    state.SkipWithError((std::string(step) + " failed, see " + work + "/child.log").c_str());
    return;
  }
  state.SetIterationTime(r.seconds);
  seconds[std::to_string(n) + "/" + step] = r.seconds;
  peakKiB[std::to_string(n) + "/" + step] = r.maxRssKiB;
}

using Step = void (*)(benchmark::State &, int);

void installOurs(benchmark::State &state, int n)
{
  for (auto _ : state)
  {
    installed = fresh(n, "ours");
    ::sync();
    report(state, n, "install_ours", ours(installed, false, &lastLog[std::to_string(n) + "/install_ours"]));
  }
}

void installCp(benchmark::State &state, int n)
{
  for (auto _ : state)
  {
    const std::string dst = work + "/" + std::to_string(n) + "/cp";
    fs::remove_all(dst);
    report(state, n, "install_cp", run({"cp", "-a", services->version(1).root + "/game", dst}));
  }
}

void installCpSync(benchmark::State &state, int n)
{
  for (auto _ : state)
  {
    const std::string dst = work + "/" + std::to_string(n) + "/cp_sync";
    fs::remove_all(dst);
    ::sync(); // what an earlier step left unwritten is not this one's
    Run r = run({"cp", "-a", services->version(1).root + "/game", dst});
    if (r.status == 0)
    {
      const Run synced = run({"sync", "-f", dst});
      r.status = synced.status;
      r.seconds += synced.seconds;
    }
    report(state, n, "install_cp_sync", r);
  }
}

void startOurs(benchmark::State &state, int n)
{
  for (auto _ : state)
    report(state, n, "start_ours", ours(installed));
}

void startFind(benchmark::State &state, int n)
{
  for (auto _ : state)
    report(state, n, "start_find", run({"find", installed, "-printf", "%s %T@ %p\\n"}));
}

void checkOurs(benchmark::State &state, int n)
{
  for (auto _ : state)
    report(state, n, "check_ours", ours(installed, true, &lastLog[std::to_string(n) + "/check_ours"]));
}

void checkSha1sum(benchmark::State &state, int n)
{
  for (auto _ : state)
    report(state, n, "check_sha1sum", run({"xargs", "-0", "-a", listFile(installed, files), "sha1sum"}));
}

void leftoverOurs(benchmark::State &state, int n)
{
  for (auto _ : state)
  {
    // What a full check or an update cut short leaves: every file of the game still to fetch.
    NydStrings all;
    all.strings = files;
    if (!nyd_save_file_list(NyPath(installed + "/game.nyp"), all))
    {
      state.SkipWithError("cannot write the update list");
      return;
    }
    report(state, n, "leftover_ours", ours(installed));
  }
}

// The files that version 2 changes or adds, as the web seed hands them out.
std::vector<std::string> changedFiles()
{
  std::vector<std::string> out;
  const demo::GameChanges &c = services->changes();
  for (const auto *list : {&c.changed, &c.movedTo, &c.added})
    out.insert(out.end(), list->begin(), list->end());
  return out;
}

void updateOurs(benchmark::State &state, int n)
{
  for (auto _ : state)
  {
    services->publish("", "2");
    const int64_t before = services->webSeedSent();
    report(state, n, "update_ours", ours(installed));
    updateBytes[n] = services->webSeedSent() - before;
  }
}

void updateCurl(benchmark::State &state, int n)
{
  for (auto _ : state)
  {
    const std::string dir = work + "/" + std::to_string(n) + "/curl", cfg = work + "/curl.txt";
    fs::remove_all(dir);
    std::ofstream c(cfg);
    int64_t bytes = 0;
    for (const std::string &f : changedFiles())
    {
      c << "url = \"" << services->webSeedBase() << "game/2/game/" << f << "\"\noutput = \"" << dir << "/" << f << "\"\n";
      bytes += int64_t(fs::file_size(services->version(2).root + "/game/" + f));
    }
    c.close();
    changedBytes[n] = bytes;
    report(state, n, "update_curl", run({"curl", "-s", "--create-dirs", "-K", cfg}));
  }
}
// A phase of our run: from the first line that begins with from (the last one, with fromLast) to the first
// line after it that begins with to (the last one, with toLast), both looked for from the first line that
// begins with after ("" from the run's start, which from "" stands for too).
struct Phase
{
  const char *name, *after, *from;
  bool fromLast;
  const char *to;
  bool toLast;
};

const char *const STARTED = "Torrent resumed", *const DONE = "Download complete, doing final steps";
const Phase INSTALL_PHASES[] = {
  {"start and manifest", "", "", false, "Going to action", false},
  {"look and preparation", "", "Going to action", false, "Checking ", false},
  {"check of absent files", "", "Checking ", false, "Files checked for", false},
  {"resume information", "", "Files checked for", false, "Resume info with manually checked files used", false},
  {"torrent's start", "", "Resume info with manually checked files used", false, STARTED, false},
  {"download", "", STARTED, false, DONE, false},
  {" of it the list", STARTED, "Update file ", false, "Will download ", false},
  {"final look and syncs", "", DONE, false, "Doing final steps for pack", false},
  {"stamps", DONE, "Set file ", false, "Set file ", true},
  {"unpack", DONE, "Processing ", false, "Torrent complete", false},
};

const Phase CHECK_PHASES[] = {
  {"start and manifest", "", "", false, "Going to action", false},
  {"look and preparation", "", "Going to action", false, "Checking ", false},
  {"hashing", "", "Checking ", false, "Files checked for", false},
  {"resume information", "", "Files checked for", false, "Resume info with manually checked files used", false},
  {"torrent's start", "", "Resume info with manually checked files used", false, STARTED, false},
  {"to the final steps", "", STARTED, false, "Doing final steps for pack", false},
  {"final steps", "", "Doing final steps for pack", false, "Torrent complete", false},
};

// Seconds of a phase in a stamped log; -1 where its lines are not there.
double phaseSeconds(const std::vector<Stamped> &lines, const Phase &ph)
{
  auto starts = [](const Stamped &l, const char *prefix) { return l.line.rfind(prefix, 0) == 0; };
  size_t begin = 0;
  while (*ph.after && begin < lines.size() && !starts(lines[begin], ph.after))
    begin++;
  if (!*ph.from)
    return begin < lines.size() ? phaseSeconds(lines, {ph.name, ph.after, lines[begin].line.c_str(), false, ph.to, ph.toLast}) + lines[begin].t : -1;
  size_t from = lines.size();
  for (size_t i = begin; i < lines.size(); i++)
    if (starts(lines[i], ph.from))
    {
      from = i;
      if (!ph.fromLast)
        break;
    }
  if (from == lines.size())
    return -1;
  double to = -1;
  for (size_t i = from; i < lines.size(); i++)
    if (starts(lines[i], ph.to) && (i > from || ph.toLast))
    {
      to = lines[i].t;
      if (!ph.toLast)
        break;
    }
  return to < 0 ? -1 : to - lines[from].t;
}

template <size_t N>
void printPhases(int n, const char *step, const Phase (&phases)[N], double peer, const char *peerName)
{
  const auto it = lastLog.find(std::to_string(n) + "/" + step);
  if (it == lastLog.end() || it->second.empty())
    return;
  for (const Phase &ph : phases)
  {
    const double s = phaseSeconds(it->second, ph);
    if (s < 0)
      printf("    %-24s      -\n", ph.name);
    else
      printf("    %-24s %6.2f s  %5.2f x %s\n", ph.name, s, peer > 0 ? s / peer : 0.0, peerName);
  }
}
} // namespace

int main(int argc, char **argv)
{
  std::vector<int> sizes{3000, 30000};
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; i++)
    if (!strncmp(argv[i], "--files=", 8))
    {
      sizes.clear();
      for (const char *p = argv[i] + 8; *p;)
      {
        char *end = nullptr;
        const long v = strtol(p, &end, 10);
        if (end == p || v < 2)
        {
          fprintf(stderr, "--files wants counts of 2 or more, separated by commas\n");
          return 2;
        }
        sizes.push_back(int(v));
        p = *end == ',' ? end + 1 : end;
      }
    }
    else
      rest.push_back(argv[i]);
  char tmpl[] = "/tmp/demo_scale_XXXXXX";
  work = getenv("DEMO_BENCH_DIR") ? getenv("DEMO_BENCH_DIR") : mkdtemp(tmpl);
  fs::create_directories(work);

  const std::pair<const char *, Step> steps[] = {{"install/ours", installOurs}, {"install/cp_a", installCp}, {"install/cp_a_sync", installCpSync}, {"start/ours", startOurs},
    {"start/find", startFind}, {"check/ours", checkOurs}, {"check/sha1sum", checkSha1sum}, {"leftover_list/ours", leftoverOurs},
    {"update/ours", updateOurs}, {"update/curl_changed", updateCurl}};
  for (int n : sizes)
    for (const auto &[name, fn] : steps)
    {
      const Step step = fn;
      benchmark::RegisterBenchmark((std::to_string(n) + "/" + name).c_str(),
        [n, step](benchmark::State &state) {
          std::string err;
          if (!servicesFor(n, err))
          {
            state.SkipWithError(err.c_str());
            for (auto _ : state)
            {
            }
            return;
          }
          step(state, n);
        })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    }
  int argn = int(rest.size());
  benchmark::Initialize(&argn, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (services)
    services->stop();

  auto t = [](int n, const char *step) {
    auto it = seconds.find(std::to_string(n) + "/" + step);
    return it == seconds.end() ? 0.0 : it->second;
  };
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  printf("\n");
  for (int n : sizes)
  {
    printf("%d small files:\n", n);
    printf("  install      ours / cp -a              %6.2f (goal <= 5)\n", ratio(t(n, "install_ours"), t(n, "install_cp")));
    printf("  install      ours / (cp -a + sync -f)  %6.2f (goal <= 2; bound 3 x + 1 s = %.2f s, ours %.2f s)\n",
      ratio(t(n, "install_ours"), t(n, "install_cp_sync")), 3 * t(n, "install_cp_sync") + 1, t(n, "install_ours"));
    printPhases(n, "install_ours", INSTALL_PHASES, t(n, "install_cp_sync"), "cp -a + sync -f");
    printf("    peak resident size       %6.1f MiB\n", double(peakKiB[std::to_string(n) + "/install_ours"]) / 1024);
    printf("  start        ours / find -printf       %6.2f\n", ratio(t(n, "start_ours"), t(n, "start_find")));
    printf("  full check   ours / sha1sum            %6.2f (bound 2 x + 3 s = %.2f s, ours %.2f s)\n", ratio(t(n, "check_ours"), t(n, "check_sha1sum")),
      2 * t(n, "check_sha1sum") + 3, t(n, "check_ours"));
    printPhases(n, "check_ours", CHECK_PHASES, t(n, "check_sha1sum"), "sha1sum");
    printf("  leftover     ours / our full check     %6.2f (goal <= 1)\n", ratio(t(n, "leftover_ours"), t(n, "check_ours")));
    printf("  update       ours / (2 x start + curl) %6.2f (goal <= 1); %lld bytes from the web seed, %lld in the changed files\n",
      ratio(t(n, "update_ours"), 2 * t(n, "start_ours") + t(n, "update_curl")), (long long)updateBytes[n], (long long)changedBytes[n]);
  }
  for (size_t i = 1; i < sizes.size(); i++)
  {
    const int a = sizes[i - 1], b = sizes[i];
    printf("growth from %d to %d files (%.1f x the files; goal: at most that):\n", a, b, double(b) / a);
    for (const char *step : {"install_ours", "start_ours", "check_ours", "leftover_ours", "update_ours"})
      printf("  %-14s %6.2f x\n", step, ratio(t(b, step), t(a, step)));
  }
  if (!getenv("DEMO_BENCH_DIR"))
  {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return 0;
}
