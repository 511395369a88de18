#include "downloaderProject.h"
#include "nypSwap.h"

#include "app.h"
#include "appUtils.h"
#include "launcherGui.h"
#include "statWebServer.h"

#include <baseUtil/delayedAction.h>
#include <coreUtil/localization.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>
#include <nyload/nydNyp.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyBencode.h>
#include <nyvora2/nyFs.h>

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <vector>

std::string statsdProjectPrefix;
int32_t downloadSessionStartTime = 0;

int DownloaderProject::shutdownWaitMs = 30000;
int DownloaderProject::uninstallWaitMs = 600000;
int DownloaderProject::cdnConfTimeoutSec = 15;
void (*DownloaderProject::sequenceStartHook)() = nullptr;

std::string loc_text(const char *key)
{
  const char *t = get_localized_text(get_localized_text_id(key));
  return t ? t : "";
}

std::string loc_text_with_arg(const char *key, const char *arg)
{
  // The table's text is never used as a format: only its first "%s" takes the argument.
  std::string text = loc_text(key);
  size_t p = text.find("%s");
  return p == std::string::npos ? text : text.substr(0, p) + (arg ? arg : "") + text.substr(p + 2);
}

void send_stats(const std::vector<StatsdStat> &stats)
{
  if (StatSender *s = app::stat_sender)
    s->send(stats);
}

namespace
{
std::string vformat(const char *fmt, va_list ap)
{
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0)
    return std::string();
  std::string out((size_t)n, '\0');
  vsnprintf(out.data(), (size_t)n + 1, fmt, ap);
  return out;
}

NyPath launcher_folder() { return app::properties ? NyPath(app::properties->launcherDir.c_str()) : NyPath(); }

bool stopping() { return app::stop_evt.check(); }

bool manifestUsable(INyvora2DownloaderProject *p)
{
  INyvora2Nyp *nyp = p ? p->getNyp() : nullptr;
  if (!nyp)
    return false;
  nyp->free();
  return true;
}

struct ProxyLock
{
  explicit ProxyLock(const NyCriticalSection &l) : lock(l) { lock.lock(); }
  ~ProxyLock() { lock.unlock(); }
  const NyCriticalSection &lock;
};

class PauseButtonAction final : public DelayedAction
{
public:
  PauseButtonAction(const char *p, const char *v) : property(p), value(v) {}
  void performAction() override { gui::setElementProperty("pauseButton", property.c_str(), value.c_str()); }
  std::string property, value;
};
} // namespace

// ---- DownloaderAction, proxy, HTTP request ----

void DownloaderAction::wait() const
{
  const NyEvent *events[] = {&actionEvent, &app::stop_evt};
  NyEvent::waitMultiple(events, 2, -1);
}

void ProjectCbProxy::setCurrent(DownProjectCb *cb)
{
  ProxyLock l(proxyLock);
  current = cb;
}

#define PROXY_FORWARD(call)   \
  ProxyLock l(proxyLock);     \
  if (current)                \
    current->call;

void ProjectCbProxy::onProjectState(int32_t newState, int32_t oldState)
{
  if (newState != NYD_STATE_IDLE)
    owner->idleEvent.reset();
  {
    PROXY_FORWARD(onProjectState(newState, oldState));
  }
  if (newState == NYD_STATE_IDLE)
    owner->idleEvent.set();
  StatWebServer::notify();
}
void ProjectCbProxy::onProgress(float percent)
{
  {
    PROXY_FORWARD(onProgress(percent));
  }
  StatWebServer::notify();
}
void ProjectCbProxy::onNetworkStatus(const Nyvora2DownloaderNetStatus *s)
{
  {
    PROXY_FORWARD(onNetworkStatus(s));
  }
  StatWebServer::notify();
}
void ProjectCbProxy::onPackComplete(const char *pack) { PROXY_FORWARD(onPackComplete(pack)); }
void ProjectCbProxy::onActionTerminated() { PROXY_FORWARD(onActionTerminated()); }
void ProjectCbProxy::onBrokenFiles(const INyvora2Strings *files) { PROXY_FORWARD(onBrokenFiles(files)); }
void ProjectCbProxy::onFilesCheckDone() { PROXY_FORWARD(onFilesCheckDone()); }
void ProjectCbProxy::onDownloadDone() { PROXY_FORWARD(onDownloadDone()); }
void ProjectCbProxy::onUninstallDone() { PROXY_FORWARD(onUninstallDone()); }
void ProjectCbProxy::onPurifyDone() { PROXY_FORWARD(onPurifyDone()); }
void ProjectCbProxy::onError(int32_t code) { PROXY_FORWARD(onError(code)); }
void ProjectCbProxy::onFilesToDownload(const INyvora2Strings *files) { PROXY_FORWARD(onFilesToDownload(files)); }
#undef PROXY_FORWARD

void ProjectCbProxy::onTorrentPause(bool) { DownloaderProject::setPauseButton("enable", "yes"); }

void ProjectCbProxy::onDiskWait(bool waiting)
{
  if (waiting)
  {
    owner->setStatusLoc("nyvora/state_syncing");
    diskWaitText = owner->status.get();
    diskWaitStanding = true;
  }
  else
  {
    diskWaitStanding = false;
    // Unless something else was told meanwhile (an error), the line says what the run does now: the text of
    // before the wait may be a download long done.
    if (!diskWaitText.empty() && owner->status.get() == diskWaitText)
    {
      INyvora2DownloaderProject *p = owner->nyloadProject;
      Nyvora2DownloaderNetStatus ns;
      const bool missing = p && p->getState() == NYD_STATE_DOWNLOADING && p->getNetStatus(&ns) && ns.toDownload > 0;
      owner->setStatusLoc(missing ? "nyvora/downloading" : "nyvora/finishing");
    }
    diskWaitText.clear();
  }
  StatWebServer::notify();
}

INyvora2String *ProjectCbProxy::onFileUnpack(const char *target, const char *entry, UnpackType type)
{
  ProxyLock l(proxyLock);
  return current ? current->onFileUnpack(target, entry, type) : nullptr;
}

bool HttpReq::onHttpStart(const std::string &) { return !app::stop_evt.check(); }
void HttpReq::onHttpError(const std::string &, int code) { debug("A curl error %d occured", code); }
void HttpReq::onHttpEnd(const std::string &) { doneEvent.set(); }

bool HttpReq::send(const std::string &url, const std::map<std::string, std::string> &fields, uint32_t timeoutSec)
{
  NyHttp *http = NyHttp::self();
  void *handle = !http ? nullptr : timeoutSec ? http->postTimeout(url, fields, timeoutSec, timeoutSec, this) : http->post(url, fields, this);
  if (!handle)
    return false;
  const NyEvent *events[] = {&doneEvent, &app::stop_evt};
  NyEvent::waitMultiple(events, 2, -1);
  // A stop counts even when the request ended at the same moment: the caller abandons the answer.
  if (doneEvent.check() && !app::stop_evt.check())
    return true;
  http->cancel(handle);
  doneEvent.wait(-1);
  return false;
}

// ---- the driver ----

DownloaderProject::DownloaderProject() :
  NyThread("DownloaderProject routine"),
  proxy(this),
  useReleaseCandidate(false),
  progress(0),
  complete(false),
  checkGameUpdate(true)
{
  setDownloadFolder(NyPath());
  setNetStatus(nullptr);
}

DownloaderProject::~DownloaderProject()
{
  // Never destroyed under a running sequence: its callbacks and holders live here.
  if (active())
  {
    stop();
    wait(-1);
  }
}

bool DownloaderProject::run()
{
  checkRequested.reset();
  return startSequence();
}

bool DownloaderProject::startSequence()
{
  // Only the main thread starts sequences, so a thread seen ended here stays ended until start(); one seen
  // running keeps its own state (seeding, say, on a complete game).
  if (active())
  {
    debug("Couldn't start \"%s\" thread because thread is still active", getName().c_str());
    return false;
  }
  // The game reads incomplete from the request on, not from when the thread begins: on a loaded machine
  // that can be well after the interface has looked again, and the files are replaced from then on.
  const bool was = complete.get();
  complete = false;
  if (start())
    return true;
  complete = was; // nothing runs, nothing changed
  return false;
}

void DownloaderProject::checkFiles()
{
  checkRequested.set();
  wait(2000);
  if (active())
  {
    error = loc_text("nyvora/err_downloader_busy");
    return;
  }
  NyPath resume = nyd_get_resume_file_path(nypPath.get());
  if (NyFs::fileExists(resume))
    NyFs::removeFile(resume);
  startSequence();
}

void DownloaderProject::setProject(const std::string &name)
{
  NyPath nyp;
  {
    // the manifest path follows the folder read here: under the driver's lock against setDownloadFolder
    std::lock_guard<NyCriticalSection> g(fieldsLock);
    nyp = NyPath::combine(downloadFolder.get(), name);
    nyp.setExt(".nyp");
    nypPath = nyp;
    project = name;
    const DataBlock *cfg = app::get_config();
    statsdProjectPrefix = name + "." + (cfg ? cfg->getStr("curCircuitSel", "production") : "production");
  }
  mendManifest(nyp, name);
}

// What a cut during an earlier manifest update left is mended as soon as the game's place is known, before
// the script asks whether the game is there or which version it is.
void DownloaderProject::mendManifest(const NyPath &nyp, const std::string &name)
{
  if (!name.empty() && !active())
    nyp_put_back_manifest(nyp);
}

void DownloaderProject::setDownloadFolder(const NyPath &folder)
{
  folderRefusal = std::nullopt;
  NyPath nyp;
  std::string name;
  {
    // the manifest path follows the project read here: under the driver's lock against setProject
    std::lock_guard<NyCriticalSection> g(fieldsLock);
    NyPath f = folder;
    if (!f.full())
      f = NyPath::combine(launcher_folder(), f.str());
    f.simplify();
    debug("Download folder is set to %s", f.c_str());
    if (f == downloadFolder.get())
      return;
    downloadFolder = f;
    name = project.get();
    nyp = NyPath::combine(f, name);
    nyp.setExt(".nyp");
    nypPath = nyp;
    packsFolder = NyPath::combine(f, "content");
    debug("Packs folder is set to %s", packsFolder.get().c_str());
  }
  mendManifest(nyp, name);
}

void DownloaderProject::setDownloadFolderAsWritten(const std::string &written)
{
  // The name a NyPath cannot hold: its normal form would make "C:\Games\Halden" three folders elsewhere and
  // let "..\.." climb out of every folder the user named.
  std::optional<window_text::ShownText> refusal;
  if (written.find('\\') != std::string::npos)
    refusal = loc_text_with_paths("nyvora/err_folder_backslash", {written}, std::string());
  else
  {
    NyPath f(written);
    if (!f.full())
      f = NyPath::combine(launcher_folder(), f.str());
    f.simplify();
    // Room for one whole name below it at least: a longer folder fails at its first file with a cause that
    // says nothing of its length.
    if (f.length() + 1 + NAME_MAX >= PATH_MAX)
      refusal = loc_text_with_paths("nyvora/err_folder_too_long", {f.str(), std::to_string(f.length())}, std::string());
  }
  if (!refusal)
  {
    setDownloadFolder(NyPath(written));
    return;
  }
  {
    std::lock_guard<NyCriticalSection> g(fieldsLock);
    downloadFolder = NyPath();
    nypPath = NyPath();
    packsFolder = NyPath();
  }
  folderRefusal = refusal;
  debug("Download folder %s refused", written.c_str());
  setErrorText(*refusal);
  setStatusLoc("nyvora/error");
}

void DownloaderProject::setStatus(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  status = text;
  debug("Downloader status: %s", text.c_str());
}

void DownloaderProject::setStatusLoc(const char *key)
{
  std::string text = loc_text(key);
  status = text;
  debug("Downloader status: %s", text.c_str());
}

void DownloaderProject::setError(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  error = text;
  debug("Downloader error: %s", text.c_str());
}

void DownloaderProject::setErrorLoc(const char *key)
{
  std::string text = loc_text(key);
  error = text;
  debug("Downloader error: %s", text.c_str());
}

void DownloaderProject::setErrorText(const window_text::ShownText &text)
{
  {
    // both forms together, so that the window never pairs one error with another's form
    std::lock_guard<NyCriticalSection> g(fieldsLock);
    error = text.whole;
    errorShown = text;
  }
  debug("Downloader error: %s", text.whole.c_str());
}

std::string DownloaderProject::shownError()
{
  std::string whole;
  window_text::ShownText built;
  {
    std::lock_guard<NyCriticalSection> g(fieldsLock);
    whole = error.get();
    built = errorShown.get();
  }
  // A text set without its paths known (by the script, or from a table's key) has them found in it.
  return !whole.empty() && built.whole == whole ? built.shown : window_text::shorten_paths(whole);
}

void DownloaderProject::setProgress(int32_t percent) { progress = percent < 0 ? 0 : percent > 100 ? 100 : percent; }

void DownloaderProject::setComplete(bool done)
{
  if (done)
  {
    progress = 100;
    setStatusLoc("nyvora/download_complete");
  }
  complete = done;
}

bool DownloaderProject::createFolders(int *err)
{
  debug("Creating folders...");
  NyPath f = downloadFolder.get();
  if (NyFs::isDir(f))
    return true;
  // Made part by part, so that the cause of a failure (access rights, a read-only disk, a file in the
  // way, a network folder that dropped) goes with the error: each from the call that failed.
  for (const NyPath &part : f.tree())
  {
    struct stat st;
    int e = 0;
    if (stat(part.c_str(), &st) == 0)
    {
      if (S_ISDIR(st.st_mode))
        continue;
      e = EEXIST; // a file, or a link to one: the text says what lstat finds there
    }
    else if (errno != ENOENT && errno != ELOOP)
      e = errno; // there, but it cannot be looked at (a network folder whose connection dropped, a disk error)
    else if (mkdir(part.c_str(), 0777) == 0)
      continue;
    else
    {
      e = errno;
      if (e == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        continue; // made by another in between
      if (e == EEXIST && lstat(part.c_str(), &st) != 0 && errno != ENOENT)
        e = errno;
      else if (e == EEXIST && S_ISLNK(st.st_mode))
        e = ELOOP; // a link that loops or leads nowhere (stat found no folder behind it), not a file

    }
    debug("Couldn't create download folder %s: %s (%s)", f.c_str(), strerror(e), part.c_str());
    if (err)
      *err = e;
    return false;
  }
  return true;
}

bool DownloaderProject::nypExists() { return NyFs::fileExists(nypPath.get()); }

void DownloaderProject::setPauseButton(const char *property, const char *value)
{
  // The GUI belongs to the main thread; callbacks arrive on the downloader's threads.
  add_delayed_action(new PauseButtonAction(property, value), "pauseButton");
}

namespace
{
class FastCheckCb final : public DownProjectCb
{
public:
  using DownProjectCb::DownProjectCb;
  void onFilesCheckDone() override
  {
    owner->saveFilesStatusBlk();
    actionDone(true);
  }
  void onBrokenFiles(const INyvora2Strings *files) override
  {
    owner->saveFilesStatusBlk();
    if (files)
      debug("%d potentially broken files", (int)files->count());
    actionDone(false);
  }
  void onError(int32_t code) override
  {
    debug("An error %d occured", code);
    errorSeen = true;
    actionDone(false);
  }
  // A check that could not start reports its error (once until cleared), then its end; a check that
  // ends without a result of its own is a failed one too.
  void onActionTerminated() override
  {
    endedEvent.set();
    if (!actionEvent.check())
    {
      debug("Fast check ended without a result");
      actionDone(false);
    }
  }
  NyEvent endedEvent;
  std::atomic<bool> errorSeen{false};
};

class SeedingCb final : public DownProjectCb
{
public:
  using DownProjectCb::DownProjectCb;
  void onNetworkStatus(const Nyvora2DownloaderNetStatus *s) override
  {
    owner->setNetStatus(s);
    owner->netStatusTicks++;
    owner->sendOnProgressMetrics();
  }
  void onError(int32_t code) override { debug("An error %d occured", code); }
  void wait() const override
  {
    const NyEvent *events[] = {&actionEvent, &app::stop_evt, &owner->checkRequested};
    NyEvent::waitMultiple(events, 3, -1);
  }
};

// The uninstall ends with the files it could not remove (which stay), with its end, with its stop, or
// with the error of an uninstall that could not start.
class UninstallCb final : public DownProjectCb
{
public:
  using DownProjectCb::DownProjectCb;
  void onBrokenFiles(const INyvora2Strings *files) override
  {
    for (uint32_t i = 0; files && i < files->count(); i++)
      debug("Couldn't uninstall %s", files->get(i));
    uninstalledEvent.set();
  }
  void onUninstallDone() override { uninstalledEvent.set(); }
  void onActionTerminated() override { uninstalledEvent.set(); }
  void onError(int32_t code) override
  {
    debug("Uninstall failed with error %d", code);
    uninstalledEvent.set();
  }
  NyEvent uninstalledEvent;
};
} // namespace

bool DownloaderProject::fastCheck()
{
  debug("Fast checking files in %s...", downloadFolder.get().c_str());
  setStatusLoc("nyvora/checking_files");
  FastCheckCb cb(this);
  proxy.setCurrent(&cb);
  nyloadProject.load()->checkFilesFast();
  cb.wait();
  // Without a result the check ends with its termination, which must reach this callback and not the
  // next action's, where it would pass for the end of that action.
  if (cb.errorSeen)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(shutdownWaitMs);
    while (!cb.endedEvent.wait(50) && !stopping())
      if (std::chrono::steady_clock::now() >= deadline)
      {
        debug("Fast check didn't end in %d ms", shutdownWaitMs);
        break;
      }
  }
  proxy.setCurrent(nullptr);
  return cb.result;
}

bool DownloaderProject::keepSeeding()
{
  debug("Keep seeding...");
  SeedingCb cb(this);
  proxy.setCurrent(&cb);
  cb.wait();
  proxy.setCurrent(nullptr);
  return true;
}

void DownloaderProject::uninstall()
{
  if (!nyloadProject)
    return;
  debug("Uninstalling game in %s", downloadFolder.get().c_str());
  UninstallCb cb(this);
  proxy.setCurrent(&cb);
  nyloadProject.load()->uninstall();
  if (!cb.uninstalledEvent.wait(uninstallWaitMs))
    debug("Uninstall didn't end in %d ms", uninstallWaitMs);
  proxy.setCurrent(nullptr);
}

void DownloaderProject::shutdownNyloadProject()
{
  if (!nyloadProject)
    return;
  nyloadProject.load()->shutdown();
  // A project that runs no action reports no Idle state: its own state says so. The wait is bounded so
  // that a downloader that never answers cannot hold the application's shutdown.
  for (int waited = 0; !idleEvent.wait(50); waited += 50)
  {
    if (nyloadProject.load()->getState() == NYD_STATE_IDLE)
      break;
    if (waited >= shutdownWaitMs)
    {
      debug("Downloader project didn't become idle in %d ms", shutdownWaitMs);
      break;
    }
  }
  proxy.setCurrent(nullptr);
  setNetStatus(nullptr);
  Nyvora2DownloaderStats st{};
  if (!app::nyload || !app::nyload->getStats(&st))
    return;
  updateTrafficStats(st.totalDownload);
  int64_t upKiB = st.totalUpload >> 10, downKiB = st.totalDownload >> 10;
  send_stats({
    {"on_shutdown.occurences", 1, 0},
    {"on_shutdown.session.upload.size", upKiB, 3},
    {"on_shutdown.session.download.size", downKiB, 3},
    {"on_shutdown.session.time", st.sessionTime * 1000, 1},
  });
  debug("Total download (KiB): %d; Total upload: %d", (int)downKiB, (int)upKiB);
}

void DownloaderProject::action()
{
  if (sequenceStartHook)
    sequenceStartHook();
  setComplete(false);
  if (const std::optional<window_text::ShownText> refusal = folderRefusal.get())
  {
    debug("No game folder to act in");
    setErrorText(*refusal);
    setStatusLoc("nyvora/error");
    return;
  }
  int err = 0;
  if (!createFolders(&err))
  {
    debug("Couldn't complete all nested actions");
    // told by its cause: a file in the way, a read-only disk, access rights
    const std::string folder = downloadFolder.get().str();
    setErrorText(download_error(NYD_ERR_ACCESS, folder, folder, err));
    setStatusLoc("nyvora/error");
    return;
  }
  // What a cut during an earlier manifest update left: the manifest is put back before anything asks for it.
  nyp_recover_at_start(nypPath.get());
  if (useReleaseCandidate.get())
  {
    setStatusLoc("nyvora/looking_for_updates");
    int r = compareGameVersions("production-rc", "");
    if (r < 0)
      debug("Release candidate is older than production");
    else
    {
      debug(r > 0 ? "Release candidate is newer than production" : "Release candidate is same as production");
      tag = std::string("production-rc");
    }
    debug("Tag is set to \"%s\"", tag.get().c_str());
  }
  if (!app::nyload)
    return;
  // the project, its folder and packs folder as one setting: under the driver's lock, which stores them together
  std::string proj;
  NyPath folder, packs;
  {
    std::lock_guard<NyCriticalSection> g(fieldsLock);
    proj = project.get();
    folder = downloadFolder.get();
    packs = packsFolder.get();
  }
  nyloadProject = app::nyload->registerProject(proj.c_str(), folder.c_str(), &proxy);
  if (!nyloadProject)
  {
    debug("Couldn't register project %s", proj.c_str());
    return;
  }
  nyloadProject.load()->setPacksFolder(packs.c_str());
  // The launcher's own updater, still closing after a self-update, is no game running from the folder.
  nyloadProject.load()->ignoreRunningProcess(NyPath::combine(app::current_dir, "halden_selfupdater").c_str());

  bool shouldDownload = false, shouldUpdate = false, shouldUpdateNyp = false;
  bool requested = checkRequested.check();
  const bool manifest = nypExists();
  bool newer = false;
  if (manifest && !requested && checkGameUpdate.get())
  {
    // Offline the request takes its whole time-out: the window says what the start waits for.
    setStatusLoc("nyvora/looking_for_updates");
    newer = newGameVersion();
  }
  if (!manifest)
  {
    shouldDownload = shouldUpdateNyp = true;
    setVersion();
    if (stopping())
      return;
  }
  else if (requested)
  {
    shouldDownload = true;
    setVersion();
    if (stopping())
      return;
  }
  else if (newer)
  {
    if (stopping())
      return;
    shouldUpdate = shouldUpdateNyp = true;
  }
  else
  {
    setVersion();
    if (stopping())
      return;
    shouldDownload = !fastCheck();
    // A stored manifest that the downloader cannot use would fail the repair in the same way: it is
    // fetched again, as when there is none.
    if (shouldDownload && !stopping() && !manifestUsable(nyloadProject.load()))
    {
      debug("The manifest %s cannot be used, fetching it again", nypPath.get().c_str());
      shouldUpdateNyp = true;
    }
  }
  debug("SHOULD UPDATE: %d, SHOULD DOWNLOAD: %d, SHOULD UPDATE NYP: %d", shouldUpdate ? 1 : 0, shouldDownload ? 1 : 0,
    shouldUpdateNyp ? 1 : 0);
  if (stopping())
    return;

  bool fetchNyp = false, runUpdate = true;
  if (shouldUpdate)
  {
    removeCache();
    fetchNyp = shouldUpdateNyp;
  }
  else if (!shouldDownload)
  {
    debug("Fast check complete, ready to game");
    runUpdate = false;
  }
  else if (shouldUpdateNyp)
  {
    removeCache();
    fetchNyp = true;
  }
  if (fetchNyp && !updateNyp())
  {
    debug("Couldn't complete all nested actions");
    return;
  }
  if (runUpdate)
  {
    setVersion();
    if (stopping())
      return;
    downloadSessionStartTime = (int32_t)time(nullptr);
    if (!updateGame(shouldDownload, shouldUpdate, shouldUpdateNyp))
    {
      debug("Couldn't complete all nested actions");
      return;
    }
    if (stopping())
      return;
  }
  // The game's files are there, but what says so could not be written: the link that refused it is told,
  // not "Ready" over a status block that never reached the game folder.
  std::string link;
  if (statusBlkRefused(link))
  {
    debug("Couldn't complete all nested actions");
    setErrorText(download_error(NYD_ERR_DISK, nyd_link_out_incomplete_text(link, folder), folder.str()));
    setStatusLoc("nyvora/error");
    return;
  }
  setComplete(true);
  if (seedingOn)
    keepSeeding();
  else
    shutdownNyloadProject();
  // What the sequence's last passes over the manifest left (its version read, the status block) goes
  // back before the window idles on "Ready".
  nyd_release_idle_memory();
}
