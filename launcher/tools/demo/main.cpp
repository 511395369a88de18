// demoServices: the maker's side of an update on 127.0.0.1, for a demo run of the launcher.
// Usage: demoServices <folder> [--launcher <launcher folder>] [--publish <version>] [--small] [--files <count>]
//        [--rate <bytes/s>]
// Generates the two-version demo game below <folder>, starts the web services, the web seed, the tracker,
// the seeder and the statsd sink, writes config.blk and demo_services.blk into the launcher folder
// (default <folder>/launcher), lists the endpoints in <folder>/endpoints.txt once all are up, and serves
// until SIGINT or SIGTERM. A GET of /demo/publish?version=2 (and &tag=production-rc) switches the
// published version, /demo/hold?on=1|0 holds and releases the web seed's and the seeder's sending,
// /demo/stats counts what they sent and the news requests, /demo/news.blk is the news feed.
// --rate limits the web seed and the seeder to that many bytes a second each; --files makes a game of that
// many small files (a large game, as the benchmarks measure).
#include "demoServices.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
    fprintf(stderr, "usage: %s <folder> [--launcher <folder>] [--publish <version>] [--small] [--files <count>] [--rate <bytes/s>]\n",
      argv[0]);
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
    else if (!strcmp(argv[i], "--rate") && i + 1 < argc)
    {
      char *end = nullptr;
      const long long rate = strtoll(argv[++i], &end, 10);
      if (end == argv[i] || *end || rate < 0 || rate > 1000000000)
      {
        fprintf(stderr, "--rate wants bytes a second from 0 (no limit) to 1000000000, not %s\n", argv[i]);
        return 2;
      }
      o.rateLimit = int(rate);
    }
    else if (!strcmp(argv[i], "--small"))
      o.game = demo::GameSpec::small();
    else if (!strcmp(argv[i], "--files") && i + 1 < argc)
    {
      char *end = nullptr;
      const long files = strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end || files < 2 || files > 1000000)
      {
        fprintf(stderr, "--files wants a count of small files from 2 to 1000000, not %s\n", argv[i]);
        return 2;
      }
      o.game.smallFiles = int(files);
    }
    else
    {
      fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  // A listing of an earlier run must not pass for this one.
  remove((o.folder + "/endpoints.txt").c_str());
  demo::Services s;
  std::string err;
  if (!s.start(o, err) || !s.writeLauncherConfig(launcherDir, err))
  {
    fprintf(stderr, "demoServices: %s\n", err.c_str());
    return 1;
  }
  s.publish("", version);
  s.publish("production-rc", version);
  char listing[2048];
  snprintf(listing, sizeof(listing),
    "web services  http://127.0.0.1:%d\nweb seed      %s\ntracker       %s\nseeder        127.0.0.1:%d\n"
    "statsd sink   127.0.0.1:%d\nstatus page   http://127.0.0.1:%d/ (the launcher's)\nlauncher files %s\npublished     %s\n"
    "rate limit    %d\n",
    s.httpPort(), s.webSeedBase().c_str(), s.trackerUrl().c_str(), s.seederPort(), s.statsdPort(), s.statusPort(),
    launcherDir.c_str(), version.c_str(), o.rateLimit);
  fputs(listing, stdout);
  fflush(stdout);
  // Written beside and renamed, so that a reader sees it whole once every service is up.
  const std::string endpoints = o.folder + "/endpoints.txt", part = endpoints + ".part";
  {
    std::ofstream f(part, std::ios::trunc);
    f << "web http://127.0.0.1:" << s.httpPort() << "\nwebSeed " << s.webSeedBase() << "\ntracker " << s.trackerUrl()
      << "\nseeder 127.0.0.1:" << s.seederPort() << "\nstatsd 127.0.0.1:" << s.statsdPort() << "\nstatus http://127.0.0.1:"
      << s.statusPort() << "/\nlauncher " << launcherDir << "\npublished " << version << "\nrate " << o.rateLimit << "\n";
    if (!f.flush() || rename(part.c_str(), endpoints.c_str()) != 0)
    {
      fprintf(stderr, "demoServices: cannot write %s\n", endpoints.c_str());
      s.stop();
      return 1;
    }
  }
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
