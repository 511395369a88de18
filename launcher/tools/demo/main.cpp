// demoServices: the maker's side of an update on 127.0.0.1, for a demo run of the launcher.
// Usage: demoServices <folder> [--launcher <launcher folder>] [--publish <version>] [--small]
// Generates the two-version demo game below <folder>, starts the web services, the web seed, the tracker,
// the seeder and the statsd sink, writes config.blk and demo_services.blk into the launcher folder
// (default <folder>/launcher), and serves until SIGINT or SIGTERM. A GET of /demo/publish?version=2
// (and &tag=production-rc) switches the published version.
#include "demoServices.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
volatile sig_atomic_t quit = 0;
void on_signal(int) { quit = 1; }
} // namespace

int main(int argc, char **argv)
{
  if (argc < 2 || argv[1][0] == '-')
  {
    fprintf(stderr, "usage: %s <folder> [--launcher <folder>] [--publish <version>] [--small]\n", argv[0]);
    return 2;
  }
  demo::ServicesOptions o;
  o.folder = argv[1];
  o.mkrofs = MKROFS_EXE;
  std::string launcherDir = o.folder + "/launcher", version = "1";
  for (int i = 2; i < argc; i++)
  {
    if (!strcmp(argv[i], "--launcher") && i + 1 < argc)
      launcherDir = argv[++i];
    else if (!strcmp(argv[i], "--publish") && i + 1 < argc)
      version = argv[++i];
    else if (!strcmp(argv[i], "--small"))
      o.game = demo::GameSpec::small();
    else
    {
      fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  demo::Services s;
  std::string err;
  if (!s.start(o, err) || !s.writeLauncherConfig(launcherDir, err))
  {
    fprintf(stderr, "demoServices: %s\n", err.c_str());
    return 1;
  }
  s.publish("", version);
  s.publish("production-rc", version);
  printf("web services  http://127.0.0.1:%d\nweb seed      %s\ntracker       %s\nseeder        127.0.0.1:%d\n"
         "statsd sink   127.0.0.1:%d\nstatus page   http://127.0.0.1:%d/ (the launcher's)\nlauncher files %s\npublished     %s\n",
    s.httpPort(), s.webSeedBase().c_str(), s.trackerUrl().c_str(), s.seederPort(), s.statsdPort(), s.statusPort(),
    launcherDir.c_str(), version.c_str());
  fflush(stdout);
  size_t shown = 0;
  while (!quit)
  {
    usleep(200000);
    const std::vector<std::string> m = s.statsdLines();
    for (; shown < m.size(); shown++)
      printf("statsd %s\n", m[shown].c_str());
    fflush(stdout);
  }
  s.stop();
  return 0;
}
