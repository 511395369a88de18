// The downloading side of the end-to-end test as a process of its own, so that the test can kill it:
// starts the launcher's application layer in the given launcher folder, runs one project sequence and
// appends every change of what the interface would show to the trace file.
// Usage: demo_download_child <launcher folder> <game folder> <trace file> <first listen port> [download limit B/s]
// With DEMO_CHILD_STOP_AT=<percent> the launcher shuts down cleanly once the download has got that far.
// Exit code: 0 when the game is complete, 1 when the sequence ended without it, 2 on a set-up failure,
// 3 after a clean stop.
#include "app.h"
#include "demoLauncher.h"

#include <nyload/nydLoader.h>
#include <nyvora2/nyDebug.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
  if (argc < 5)
  {
    fprintf(stderr, "usage: %s <launcher folder> <game folder> <trace file> <first port> [limit]\n", argv[0]);
    return 2;
  }
  // The client library's debug log goes to standard error, which the test keeps.
  NyDebug::setExternalDebug([](const char *t) { fputs(t, stderr); });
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
  const char *stopAt = getenv("DEMO_CHILD_STOP_AT");
  const int stopPercent = stopAt && *stopAt ? atoi(stopAt) : -1;
  std::vector<demo::DriverView> views;
  const bool ended = demo::run_driver(views, 300000, argv[3], false,
    [&](const demo::DriverView &v) { return stopPercent >= 0 && v.progress >= stopPercent && v.status.find("ETA") != std::string::npos; });
  if (!ended && stopPercent >= 0)
  {
    demo::launcher_stop();
    return 3;
  }
  const bool complete = ended && !views.empty() && views.back().complete;
  demo::launcher_stop();
  return complete ? 0 : 1;
}
