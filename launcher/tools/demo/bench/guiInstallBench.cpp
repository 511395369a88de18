// A full install of the demo game at no rate limit, in one run against the same demo services: through
// the launcher binary with its window and the demo pack, and through the launcher's application layer
// alone (demoLauncher in demo_download_child). Each is timed from its process start to the game being
// complete: for the binary the pack's "demo: state=Ready" log line, for the child its trace's complete=1.
// Goal: the binary within 1.1 times the child's time. Needs an X display with Vulkan (run under xvfb-run).
// Options: --size-mib=N (default 256), then Google Benchmark's.
#include "demoServices.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
demo::Services services;
std::string work;
std::map<std::string, double> seconds;
constexpr int kLimitSeconds = 900;

std::string fresh_launcher(const char *name)
{
  const std::string dir = work + "/" + name;
  fs::remove_all(dir);
  std::string err;
  if (!services.writeLauncherConfig(dir, err))
    fprintf(stderr, "%s\n", err.c_str());
  fs::create_directories(dir + "/game/content");
  std::ofstream(dir + "/game/content/maps.rq2") << "";
  return dir;
}

pid_t spawn(const std::vector<std::string> &argv, const std::string &dir, int outFd)
{
  const pid_t pid = fork();
  if (pid == 0)
  {
    setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    if (chdir(dir.c_str()) != 0)
      _exit(126);
    if (outFd >= 0)
      dup2(outFd, 1);
    const std::string log = work + "/child.log";
    if (!freopen(log.c_str(), "a", stderr))
      _exit(126);
    std::vector<char *> args;
    for (const std::string &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void end_child(pid_t pid)
{
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; i++)
  {
    if (waitpid(pid, nullptr, WNOHANG) == pid)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The application layer alone: from the child's start until its trace says the game is complete.
double install_in_process()
{
  const std::string dir = fresh_launcher("in_process");
  std::error_code ec;
  fs::copy(LAUNCHER_RES, dir + "/launcher.rofs.bin", fs::copy_options::recursive, ec);
  const std::string trace = work + "/trace.txt";
  fs::remove(trace);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = spawn({DOWNLOAD_CHILD_EXE, dir, dir + "/game", trace, "57100"}, dir, -1);
  double found = -1;
  while (found < 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(kLimitSeconds))
  {
    std::ifstream in(trace);
    for (std::string l; std::getline(in, l);)
      if (l.find("complete=1") != std::string::npos)
        found = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (found < 0 && waitpid(pid, nullptr, WNOHANG) == pid)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  end_child(pid);
  return found;
}

// The launcher binary with the demo pack: the manifest already in the game folder makes the pack's
// script start the download at once, as it does to resume one.
double install_through_gui()
{
  const std::string dir = fresh_launcher("gui");
  const std::string pack = fs::exists(DEMO_PACK) ? DEMO_PACK : FALLBACK_PACK;
  std::error_code ec;
  fs::copy_file(VESLAUNCHER_EXE, dir + "/veslauncher", fs::copy_options::overwrite_existing, ec);
  fs::copy_file(pack, dir + "/launcher.rofs.bin", fs::copy_options::overwrite_existing, ec);
  fs::copy_file(services.version(1).nypPath, dir + "/game/" + services.options().game.project + ".nyp",
    fs::copy_options::overwrite_existing, ec);
  int fds[2];
  if (pipe(fds) != 0)
    return -1;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = spawn({dir + "/veslauncher", "-copy_log_to_stdout"}, dir, fds[1]);
  close(fds[1]);
  std::string buf;
  double found = -1;
  while (found < 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(kLimitSeconds))
  {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0)
      continue;
    char tmp[4096];
    const ssize_t n = read(fds[0], tmp, sizeof(tmp));
    if (n <= 0)
      break;
    buf.append(tmp, size_t(n));
    if (buf.find("demo: state=Ready") != std::string::npos)
      found = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Only the tail can still hold the start of the line.
    if (buf.size() > 65536)
      buf.erase(0, buf.size() - 64);
  }
  close(fds[0]);
  end_child(pid);
  return found;
}

void report(benchmark::State &state, const char *key, double s)
{
  if (s < 0)
  {
    state.SkipWithError((std::string(key) + " did not complete, see " + work + "/child.log").c_str());
    return;
  }
  state.SetIterationTime(s);
  seconds[key] = s;
}

void BM_InstallInProcess(benchmark::State &state)
{
  for (auto _ : state)
    report(state, "in_process", install_in_process());
}

void BM_InstallGui(benchmark::State &state)
{
  for (auto _ : state)
    report(state, "gui", install_through_gui());
}
} // namespace

int main(int argc, char **argv)
{
  int sizeMiB = 256;
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; i++)
    if (!strncmp(argv[i], "--size-mib=", 11))
      sizeMiB = atoi(argv[i] + 11);
    else
      rest.push_back(argv[i]);
  if (!getenv("DISPLAY"))
  {
    fprintf(stderr, "no DISPLAY: run under xvfb-run\n");
    return 2;
  }
  char tmpl[] = "/tmp/demo_gui_bench_XXXXXX";
  work = getenv("DEMO_BENCH_DIR") ? getenv("DEMO_BENCH_DIR") : mkdtemp(tmpl);
  demo::ServicesOptions o;
  o.folder = work + "/maker";
  o.mkrofs = MKROFS_EXE;
  o.game.bigSize = int64_t(sizeMiB) << 20;
  o.game.pieceSize = 1 << 20;
  std::string err;
  fprintf(stderr, "making the demo game (%d MiB) in %s...\n", sizeMiB, work.c_str());
  if (!services.start(o, err))
  {
    fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  services.publish("", "1");
  services.publish("production-rc", "1");
  for (auto [name, fn] : std::initializer_list<std::pair<const char *, void (*)(benchmark::State &)>>{
         {"install/in_process", BM_InstallInProcess}, {"install/gui_binary", BM_InstallGui}})
    benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (seconds.count("gui") && seconds.count("in_process"))
    printf("\nfull install: GUI binary / in process %.2f (goal <= 1.1)\n", seconds["gui"] / seconds["in_process"]);
  services.stop();
  std::error_code ec;
  // A failed run keeps its folder for the log.
  if (!getenv("DEMO_BENCH_DIR") && seconds.size() == 2)
    fs::remove_all(work, ec);
  return 0;
}
