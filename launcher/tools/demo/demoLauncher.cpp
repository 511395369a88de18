#include "demoLauncher.h"

#include "app.h"
#include "downloaderProject.h"
#include "statSender.h"

#include <nyvora2/nyWatchdog.h>

#include <ioSys/dataBlock.h>
#include <nyvora2/nyConfig.h>
#include <nyvora2/nyvora2Session.h>
#include <osApiWrappers/basePath.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <statsd/statsd.h>

#include "src/nydLoader.h"

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace demo
{
bool launcher_start(const LauncherOptions &o, std::string &err)
{
  DataBlock svc;
  const std::string svcPath = o.launcherDir + "/demo_services.blk";
  if (!svc.load(svcPath.c_str()))
  {
    err = "cannot read " + svcPath;
    return false;
  }
  if (chdir(o.launcherDir.c_str()) != 0)
  {
    err = "cannot enter " + o.launcherDir;
    return false;
  }
  // As start-up does: missing keys give defaults, relative names resolve against the launcher folder.
  DataBlock::fatalOnMissingFile = false;
  DataBlock::fatalOnLoadFailed = false;
  DataBlock::fatalOnBadVarType = false;
  DataBlock::fatalOnMissingVar = false;
  vd_init_local_conv();
  vd_add_base_path("");
  app::current_dir = NyPath(o.launcherDir);
  app::stop_evt.reset();
  NyConfig cmd;
  if (!app::init(cmd))
  {
    err = "the application layer did not start";
    return false;
  }

  // The keys a config.blk of the demo carries, taken from the demo's own file so that they hold whatever
  // config.blk says: the demo's web services, no failback calls (they would go to the maker's addresses),
  // and no DHT, local peer discovery or router port mapping.
  app::ServiceKeys keys;
  keys.gameVersionUrl = svc.getStr("gameVersionUrl", "");
  keys.nypDownloadUrl = svc.getStr("nypDownloadUrl", "");
  keys.nypVersionCheckUrl = svc.getStr("nypVersionCheckUrl", "");
  keys.failback = false;
  keys.dht = keys.lsd = keys.portMapping = false;
  if (o.firstPort > 0)
    keys.firstPort = o.firstPort;
  app::apply_service_keys(keys, app::nyvora2, app::nyload);
  // The session listens (and so announces) on 127.0.0.1 alone. The torrent session is made at the first
  // action, so it starts with all of these.
  static_cast<NydLoader *>(app::nyload)->setListenAddress("127.0.0.1");

  // Metrics go to the demo's sink once the sender's start-up thread is done.
  if (app::stat_sender && app::stat_sender->initThread)
    app::stat_sender->initThread->wait(5000);
  const std::string env = stat_sender_env_word(app::properties->appId.c_str()), platform = stat_sender_platform_word();
  const char *words[] = {env.c_str(), platform.c_str(), nullptr};
  statsd::shutdown();
  if (statsd::init(nullptr, words, svc.getStr("statsdHost", "127.0.0.1"), svc.getInt("statsdPort", STAT_SENDER_PORT)))
    stat_sender_arm_crash_counter();
  app::stat_sender->enabled = true;

  DownloaderProject *d = app::downloader_project;
  d->setDownloadFolder(NyPath(o.gameDir));
  d->setProject(svc.getStr("project", "game"));
  d->seedingOn = o.seeding;
  return true;
}

void launcher_stop() { app::shutdown(false); }

std::string DriverView::line() const
{
  return "progress=" + std::to_string(progress) + " complete=" + (complete ? "1" : "0") + " status=" + status + " error=" + error;
}

bool run_driver(std::vector<DriverView> &views, int ms, const std::string &traceFile, bool check,
  const std::function<bool(const DriverView &)> &until)
{
  DownloaderProject *d = app::downloader_project;
  const int fd = traceFile.empty() ? -1 : open(traceFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const auto start = std::chrono::steady_clock::now();
  auto look = [&] {
    DriverView v{d->status.get(), d->error.get(), d->progress.get(), d->complete.get()};
    if (!views.empty() && views.back() == v)
      return;
    views.push_back(v);
    if (fd >= 0)
    {
      // Milliseconds since the sequence began, then the view.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      const std::string l = "t=" + std::to_string(ms) + " " + v.line() + "\n";
      if (write(fd, l.data(), l.size()) < 0)
        views.back().error += " (trace not written)";
    }
  };
  if (check)
    d->checkFiles();
  else
    d->run();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline)
  {
    ended = d->wait(20);
    // This loop stands for the main loop, which keeps the hang detector quiet.
    if (app::watchdog)
      app::watchdog->secondsSincePing = 0;
    look();
    if (!ended && until && until(views.back()))
      break;
  }
  if (fd >= 0)
    close(fd);
  return ended;
}
} // namespace demo
