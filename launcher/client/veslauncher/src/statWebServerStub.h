#pragma once

// Stand-ins for the downloader project driver, the stat sender and the local web status server until they
// land: only their life cycle, as start-up and shutdown drive it.

#include <nyvora2/nyThread.h>

class DownloaderProject : public NyThread
{
public:
  DownloaderProject() : NyThread("DownloaderProject routine") {}
  void action() override {}
  void shutdownNyloadProject() {}
};

class StatSender
{
public:
  void init() { enabled = true; }
  void shutdown() { enabled = false; }
  bool enabled = false;
};

namespace StatWebServer
{
extern bool active;
void start(int port);
void stop();
} // namespace StatWebServer
