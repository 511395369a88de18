// The downloading side of the end-to-end test as a process of its own, so that the test can kill it:
// starts the launcher's application layer in the given launcher folder, runs one project sequence and
// appends every change of what the interface would show to the trace file.
// Usage: demo_download_child <launcher folder> <game folder> <trace file> <first listen port> [download limit B/s]
// Exit code: 0 when the game is complete, 1 when the sequence ended without it, 2 on a set-up failure.
#include "app.h"
#include "demoLauncher.h"

#include <nyload/nydLoader.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
  if (argc < 5)
  {
    fprintf(stderr, "usage: %s <launcher folder> <game folder> <trace file> <first port> [limit]\n", argv[0]);
    return 2;
  }
  demo::LauncherOptions o;
  o.launcherDir = argv[1];
  o.gameDir = argv[2];
  o.firstPort = atoi(argv[4]);
  std::string err;
  if (!demo::launcher_start(o, err))
  {
    fprintf(stderr, "%s\n", err.c_str());
    return 2;
  }
  if (argc > 5)
    app::nyload->setDownloadLimit(unsigned(atoi(argv[5])));
  std::vector<demo::DriverView> views;
  const bool ended = demo::run_driver(views, 300000, argv[3]);
  const bool complete = ended && !views.empty() && views.back().complete;
  demo::launcher_stop();
  return complete ? 0 : 1;
}
