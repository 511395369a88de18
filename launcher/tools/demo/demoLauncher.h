#pragma once
// The launcher's application layer in this process, pointed at the demo services by the files that the
// demo wrote into the launcher folder, with the downloader kept on the loopback.

#include <functional>
#include <string>
#include <vector>

namespace demo
{
struct LauncherOptions
{
  std::string launcherDir; // holds config.blk, demo_services.blk and launcher.rofs.bin (image or folder)
  std::string gameDir;     // the game folder, named like the project
  int firstPort = 0;       // first of ten listen ports of the downloader, 0 for its own default
  bool seeding = false;    // keep seeding after a download
};

// app::init, then the service endpoints, the statsd sink, the downloader's settings and the project driver.
// Changes the working folder to the launcher folder, as start-up does.
bool launcher_start(const LauncherOptions &o, std::string &err);
// app::shutdown (it starts the program to run after shutdown, when one is set).
void launcher_stop();

// What the interface shows of the project driver.
struct DriverView
{
  std::string status, error;
  int progress = 0;
  bool complete = false;
  bool operator==(const DriverView &) const = default;
  std::string line() const;
};

// Runs one project sequence of the driver (with check, the full check that the interface's repair asks
// for) and records every change of its view until the sequence ends (true) or ms pass (false); each change
// is also appended to traceFile when one is given ("t=<ms since the start> " and the view's line).
// With until, the watch also ends (false) once until accepts a view; the sequence then still runs.
bool run_driver(std::vector<DriverView> &views, int ms, const std::string &traceFile = "", bool check = false,
  const std::function<bool(const DriverView &)> &until = nullptr);
} // namespace demo
