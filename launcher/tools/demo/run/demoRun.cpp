// demoRun: the launcher's main job on its built-in settings, for the run command while the launcher has no
// interface. Starts the demo services on 127.0.0.1, installs or updates the demo game through the launcher's
// application layer and project driver (one progress line a second), starts the game, stops the services.
// Usage: demoRun <folder> [--publish <version>] [--small]
// The maker's side lives in <folder>/maker, the launcher folder in <folder>/launcher, the game in
// <folder>/game. Without --publish, the first run installs version 1 and a later one updates to version 2.
#include "app.h"
#include "demoLauncher.h"
#include "demoServices.h"
#include "downloaderProject.h"
#include "statWebServer.h"

#include <nyload/nydLoader.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace
{
volatile sig_atomic_t quit = 0;
void on_signal(int) { quit = 1; }

// What the project shows once a second: the downloader's state, the percentage, the download speed, the
// driver's status text.
void print_progress(double seconds, const demo::DriverView &v)
{
  DownloaderProject *d = app::downloader_project;
  std::string state = "Starting", speed = "0";
  if (INyvora2DownloaderProject *p = d->nyloadProject)
  {
    char name[32];
    state = StatWebServer::nyloadStateToString(p->getState(), name, sizeof(name));
    Nyvora2DownloaderNetStatus st;
    p->getNetStatus(&st);
    speed = DownloaderProject::getSpeedStr(int64_t(st.p2pDownloadSpeed) + st.webDownloadSpeed);
  }
  if (speed == "0")
    speed = "0B/s";
  if (!v.error.empty())
    state = "Error";
  printf("%4.0fs  %-11s %3d%%  %-9s  %s\n", seconds, state.c_str(), v.progress, speed.c_str(), v.status.c_str());
  fflush(stdout);
}

int usage(const char *self)
{
  fprintf(stderr, "usage: %s <folder> [--publish <version>] [--small]\n", self);
  return 2;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc < 2 || argv[1][0] == '-')
    return usage(argv[0]);
  std::error_code ec;
  const std::string folder = fs::absolute(argv[1], ec).lexically_normal().string();
  demo::ServicesOptions o;
  o.folder = folder + "/maker";
  o.mkrofs = MKROFS_EXE;
  // Each source of the maker's side sends at most this much a second, so that the progress shows for a
  // few seconds as over a real line; on the loopback the download would be over at once.
  o.rateLimit = 1 << 20;
  std::string version;
  for (int i = 2; i < argc; i++)
  {
    if (!strcmp(argv[i], "--publish") && i + 1 < argc)
      version = argv[++i];
    else if (!strcmp(argv[i], "--small"))
      o.game = demo::GameSpec::small();
    else
      return usage(argv[0]);
  }
  if (!version.empty() && version != "1" && version != "2")
  {
    fprintf(stderr, "demoRun: the demo game has versions 1 and 2\n");
    return 2;
  }
  const std::string launcherDir = folder + "/launcher", gameDir = folder + "/" + o.game.project;
  const std::string nyp = gameDir + "/" + o.game.project + ".nyp";
  if (version.empty())
    version = fs::exists(nyp) ? "2" : "1";
  // The downloader's shared project store stays with the demo, away from the user's own.
  fs::create_directories(folder + "/config", ec);
  setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);

  printf("Starting the demo services on 127.0.0.1...\n");
  fflush(stdout);
  demo::Services services;
  std::string err;
  if (!services.start(o, err) || !services.writeLauncherConfig(launcherDir, err))
  {
    fprintf(stderr, "demoRun: %s\n", err.c_str());
    services.stop();
    return 1;
  }
  // The launcher's own resource pack, as built.
  fs::copy_file(LAUNCHER_PACK, launcherDir + "/launcher.rofs.bin", fs::copy_options::overwrite_existing, ec);
  if (ec)
  {
    fprintf(stderr, "demoRun: cannot copy %s: %s\n", LAUNCHER_PACK, ec.message().c_str());
    services.stop();
    return 1;
  }
  services.publish("", version);
  printf("web services http://127.0.0.1:%d, tracker %s, web seed %s\n", services.httpPort(), services.trackerUrl().c_str(),
    services.webSeedBase().c_str());
  if (fs::exists(nyp))
    printf("Bringing the demo game in %s to version %s\n", gameDir.c_str(), version.c_str());
  else
    printf("Installing version %s of the demo game into %s\n", version.c_str(), gameDir.c_str());
  printf("status page  http://127.0.0.1:%d/\n", services.statusPort());
  fflush(stdout);

  demo::LauncherOptions lo;
  lo.launcherDir = launcherDir;
  lo.gameDir = gameDir;
  if (!demo::launcher_start(lo, err))
  {
    fprintf(stderr, "demoRun: %s\n", err.c_str());
    services.stop();
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  double nextLine = 1;
  std::vector<demo::DriverView> views;
  const bool ended = demo::run_driver(views, 30 * 60 * 1000, "", false, [&](const demo::DriverView &v) {
    if (elapsed() >= nextLine)
    {
      print_progress(nextLine, v);
      nextLine += 1;
    }
    return quit != 0;
  });
  const demo::DriverView last = views.empty() ? demo::DriverView() : views.back();
  print_progress(elapsed(), last);

  int rc = 0;
  if (!ended || !last.complete)
  {
    fprintf(stderr, "demoRun: %s\n",
      quit ? "stopped" : !ended ? "the update did not end in time" : last.error.empty() ? last.status.c_str() : last.error.c_str());
    demo::launcher_stop();
    rc = 1;
  }
  else
  {
    printf("The demo game, version %s, is installed in %s\n", app::downloader_project->version.get().c_str(), gameDir.c_str());
    // The launcher starts the game as it closes; the game notes its arguments beside itself.
    const std::string program = gameDir + "/" + demo::GAME_PROGRAM;
    const std::string record = fs::path(program).parent_path().string() + "/started.txt";
    fs::remove(record, ec);
    app::properties->executeOnExit = program.c_str();
    app::properties->executeOnExitArgs = "-windowed";
    demo::launcher_stop();
    for (int i = 0; i < 500 && !fs::exists(record) && !quit; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (fs::exists(record))
      printf("Started the demo game %s\n", program.c_str());
    else
    {
      fprintf(stderr, "demoRun: the demo game %s did not start\n", program.c_str());
      rc = 1;
    }
  }
  services.stop();
  printf("Demo services stopped\n");
  return rc;
}
