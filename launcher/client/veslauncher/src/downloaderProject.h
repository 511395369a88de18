#pragma once

// The launcher's downloader project driver: one thread per project sequence (folders, tag, registration,
// the choice between download, update and check, seeding or shutdown), the callback proxy that forwards the
// downloader's callbacks to the running action's callback object, and the state the script reads.

#include <nyload/nydLoader.h>
#include <nyvora2/nyHttp.h>
#include <nyvora2/nyLocks.h>
#include <nyvora2/nyPath.h>
#include <nyvora2/nyThread.h>

#include <atomic>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "gameResPacks.h"
#include "statSender.h"
#include "windowText.h"

// A value that several threads read: copies in and out under its own lock. That lock is a leaf: nothing
// else is locked while it is held, so a slow reader of one value never holds up another.
template <class T>
class CritHolder
{
public:
  explicit CritHolder(const T &v = T()) : value(v) {}
  CritHolder(const CritHolder &) = delete;
  CritHolder &operator=(const CritHolder &) = delete;

  T get() const
  {
    std::lock_guard<NyCriticalSection> g(*lock);
    return value;
  }
  CritHolder &operator=(const T &v)
  {
    std::lock_guard<NyCriticalSection> g(*lock);
    if (&v != &value)
      value = v;
    return *this;
  }

private:
  friend struct CritHolderTestAccess;
  T value;
  NyCriticalSection ownLock;
  NyCriticalSection *const lock = &ownLock;
};

class DownloaderProject;

// The done flag and wait of one downloader action.
class DownloaderAction
{
public:
  virtual ~DownloaderAction() = default;
  // Until the action is done or the application stops.
  virtual void wait() const;
  void actionDone(bool res)
  {
    result = res;
    actionEvent.set();
  }

  bool result = false;
  NyEvent actionEvent;
};

// Base of the per-action callbacks: every callback does nothing unless overridden.
class DownProjectCb : public INyvora2DownloaderProjectCB, public DownloaderAction
{
public:
  explicit DownProjectCb(DownloaderProject *o) : owner(o) {}
  void onProjectState(int32_t, int32_t) override {}
  void onProgress(float) override {}
  void onNetworkStatus(const Nyvora2DownloaderNetStatus *) override {}
  void onPackComplete(const char *) override {}
  void onActionTerminated() override {}
  void onBrokenFiles(const INyvora2Strings *) override {}
  void onFilesCheckDone() override {}
  void onDownloadDone() override {}
  void onUninstallDone() override {}
  void onPurifyDone() override {}
  void onError(int32_t) override {}
  void onTorrentPause(bool) override {}
  void onFilesToDownload(const INyvora2Strings *) override {}
  INyvora2String *onFileUnpack(const char *, const char *, UnpackType) override { return nullptr; }

  DownloaderProject *owner;
};

// Registered once with each downloader project; forwards to the current action callback under its lock.
class ProjectCbProxy final : public INyvora2DownloaderProjectCB
{
public:
  explicit ProjectCbProxy(DownloaderProject *o) : owner(o) {}
  void onProjectState(int32_t newState, int32_t oldState) override;
  void onProgress(float percent) override;
  void onNetworkStatus(const Nyvora2DownloaderNetStatus *status) override;
  void onPackComplete(const char *pack) override;
  void onActionTerminated() override;
  void onBrokenFiles(const INyvora2Strings *files) override;
  void onFilesCheckDone() override;
  void onDownloadDone() override;
  void onUninstallDone() override;
  void onPurifyDone() override;
  void onError(int32_t code) override;
  void onTorrentPause(bool paused) override;
  void onFilesToDownload(const INyvora2Strings *files) override;
  INyvora2String *onFileUnpack(const char *target, const char *entry, UnpackType type) override;
  // The state line tells that the files are being written to the disk, and gets its text back after.
  void onDiskWait(bool waiting) override;

  // The driver installs and clears its action callbacks only through this.
  void setCurrent(DownProjectCb *cb);
  // True while the run waits for its files to reach the disk: the line keeps saying so.
  bool diskWaiting() const { return diskWaitStanding; }

  DownProjectCb *current = nullptr;
  NyCriticalSection proxyLock;

private:
  DownloaderProject *owner;
  std::string diskWaitText;
  std::atomic<bool> diskWaitStanding{false};
};

// One form POST through the client library's transport; send() blocks until it has ended.
class HttpReq : public IHttpCallback
{
public:
  bool onHttpStart(const std::string &url) override;
  void onHttpError(const std::string &url, int code) override;
  void onHttpEnd(const std::string &url) override;
  void onHttpProgress(const std::string &, int) override {}

  // timeoutSec bounds the connection and the whole request; 0 leaves the transport's defaults.
  bool send(const std::string &url, const std::map<std::string, std::string> &fields, uint32_t timeoutSec = 0);

  NyEvent doneEvent;

protected:
  ~HttpReq() = default;
};

// Newest-first speed samples (p2p, http) in bytes per second.
class DownloadStats
{
public:
  static constexpr size_t MAX_SAMPLES = 43200;

  void push(int32_t p2p, int32_t http);
  void clear() { samples.clear(); }
  size_t size() const { return samples.size(); }

  int32_t p2pAvg(int n) const;
  int32_t p2pMin(int n) const;
  int32_t p2pMax(int n) const;
  int32_t httpAvg(int n) const;
  int32_t httpMin(int n) const;
  int32_t httpMax(int n) const;
  int32_t totalAvg(int n) const;
  int32_t totalMin(int n) const;
  int32_t totalMax(int n) const;

private:
  enum Family
  {
    P2P,
    HTTP,
    TOTAL
  };
  enum Stat
  {
    AVG,
    MIN,
    MAX
  };
  int32_t calc(int n, Family f, Stat s) const;
  std::deque<std::pair<int32_t, int32_t>> samples;
};

// One resource patch of a manifest: the patch image and the game folders it applies to.
struct ResPatch
{
  std::set<NyPath> folders;
  std::vector<uint8_t> patch;
};

// Shows the resource patcher's stages and progress as the driver's status and progress.
class DownloadNyp final : public IGameResPatchProgressBar
{
public:
  explicit DownloadNyp(DownloaderProject *o) : owner(o) {}
  void setStage(int stage) override;
  void setPromilleDone(int promille) override;
  bool isCancelled() override;

private:
  DownloaderProject *owner;
};

extern std::string statsdProjectPrefix;
extern int32_t downloadSessionStartTime;

class DownloaderProject : public NyThread
{
public:
  struct NetStats
  {
    std::string downTotal = "0", downP2p = "0", downHttp = "0", upTotal = "0";
    int32_t p2pSeeds = 0, httpSeeds = 0;
  };

  DownloaderProject();
  ~DownloaderProject() override;
  void action() override;

  // False when no sequence started: the last one still runs (or seeds), or its thread could not start.
  bool run();
  void checkFiles();
  // Starts the thread unless a sequence still runs; the game reads incomplete from here on.
  bool startSequence();
  void setProject(const std::string &name);
  void setDownloadFolder(const NyPath &folder);
  // The game folder as the user wrote it (config.blk, the interface script): used as written, or refused,
  // with the reason in the window, where it cannot be (a "\" in it, which a NyPath turns into a folder's
  // separator; a path that leaves no room for the game's files), and then no folder is set or ever made.
  void setDownloadFolderAsWritten(const std::string &written);
  void setStatus(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void setStatusLoc(const char *key);
  void setError(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void setErrorLoc(const char *key);
  // An error whose paths are known: the log and error keep it whole, the window shows it shortened.
  void setErrorText(const window_text::ShownText &text);
  // The error as the window shows it.
  std::string shownError();
  void setProgress(int32_t percent);
  void setComplete(bool done);
  bool createFolders(int *err = nullptr); // err: the errno of a failure
  bool nypExists();
  bool fastCheck();
  bool keepSeeding();
  void uninstall();
  void shutdownNyloadProject();

  // Game update.
  bool updateGame(bool shouldDownload, bool shouldUpdate, bool shouldUpdateNyp);
  void saveFilesStatusBlk();
  // True when the last write of the files' status block was refused: link names the folder link on its
  // way that leads out of the game folder.
  bool statusBlkRefused(std::string &link) const;
  void setVersion();
  void addCacheFolder(NyPath &folder);
  void removeCache();
  bool setupNyload();

  // Version check and manifest update.
  bool newGameVersion();
  int compareGameVersions(const std::string &tag1, const std::string &tag2);
  // -1 when the first version text is older, 1 when newer, 0 when both name the same version.
  static int compareStrVersion(const char *first, const char *second);
  bool updateNyp();

  // Deploy statistics and metrics.
  void startDeploy(bool shouldDownload, bool shouldUpdate, bool shouldUpdateNyp);
  void endDeploy();
  int64_t updateTrafficStats(int64_t bytes);
  std::string getRegistryKey() const;
  void sendOnProgressMetrics();
  void setNetStatus(const Nyvora2DownloaderNetStatus *status = nullptr);
  static std::string getSpeedStr(int64_t bytesPerSecond);
  static std::string getTimeStr(int64_t seconds);
  // The deploy record's registry key (application regKey, backslash, getRegistryKey()).
  std::string deployRegKey() const;
  // Shows or hides the interface's pause button; handed to the main thread.
  static void setPauseButton(const char *property, const char *value);

  // Written by the driver thread, read by the script and the status server without a lock.
  std::atomic<INyvora2DownloaderProject *> nyloadProject{nullptr};
  NyEvent idleEvent;
  std::atomic<bool> seedingOn{true};
  DownloadStats downloadStats;
  int32_t netStatusTicks = 0;
  ProjectCbProxy proxy;
  // The driver's lock: keeps the values that are set together (download folder, project, manifest and packs
  // paths; the cache set's read-modify-write) consistent. Taken before a value's lock, never while holding one.
  NyCriticalSection fieldsLock;
  NyEvent checkRequested;
  CritHolder<NyPath> downloadFolder;
  // Why the game folder the user wrote was refused; every action ends with it until another one is set.
  CritHolder<std::optional<window_text::ShownText>> folderRefusal;
  CritHolder<NyPath> packsFolder;
  CritHolder<NyPath> nypPath;
  CritHolder<std::set<NyPath>> cacheFolders;
  CritHolder<std::string> project;
  CritHolder<std::string> tag;
  CritHolder<bool> useReleaseCandidate;
  CritHolder<std::string> version;
  CritHolder<std::string> status;
  CritHolder<std::string> error;
  // The window's form of the error, built with its paths shortened; it counts while its whole text is error's.
  CritHolder<window_text::ShownText> errorShown;
  CritHolder<int32_t> progress;
  CritHolder<bool> complete;
  CritHolder<NetStats> netStats;
  CritHolder<bool> checkGameUpdate;

  // Bounds of the waits that end only when the downloader answers (ms).
  static int shutdownWaitMs;
  static int uninstallWaitMs;
  // Bound of one CDN configuration request (s): a server that takes the connection and never answers
  // must not hold the download's start.
  static int cdnConfTimeoutSec;
  // The CDN configuration of this run named web seeds: the run has one.
  std::atomic<bool> cdnSeedsGiven{false};
  // Test seam: runs on the driver thread before a sequence does anything (a test holds the start back there,
  // as a loaded machine does). Null means none.
  static void (*sequenceStartHook)();

private:
  void mendManifest(const NyPath &nyp, const std::string &name);

  mutable std::mutex statusBlkLock; // one writer of the files' status block at a time
  std::string statusBlkLinkOut;     // under statusBlkLock
};

// The files' status block of a project: content/<project>.blk under the folder.
bool save_project_state_blk(const NyPath &folder, const std::string &project, INyvora2DownloaderProject *handle);
// The localized text of a key ("nyvora/..."), copied.
std::string loc_text(const char *key);
// The localized text with its one "%s" replaced by the argument.
std::string loc_text_with_arg(const char *key, const char *arg);
// The localized text with its "%s" places taken by the arguments in order.
std::string loc_text_with_args(const char *key, std::initializer_list<const char *> args);
// The same with paths for arguments: whole, and shortened for the window (a path inside gameFolder keeps
// the game folder's name).
window_text::ShownText loc_text_with_paths(const char *key, std::initializer_list<std::string> paths, const std::string &gameFolder);
// The window's text for an error the downloader reported: its code with the downloader's own description
// of the cause (getErrorDesc: a sentence, or the path of the file or folder at fault), never empty.
// A new code gets its general text in the switch of this function and a key in main.csv in every language.
// err is the errno of the cause where one is known (getErrorErrno), 0 where not; for any code it picks the
// text of its cause in the user's language (a read-only disk, a full one, a file in the way, ...).
std::string download_error_text(int32_t code, const std::string &description, const std::string &gameFolder, int err = 0);
// The same text, and its form for the window built from the paths shortened.
window_text::ShownText download_error(int32_t code, const std::string &description, const std::string &gameFolder, int err = 0);
// The metrics go out through app::stat_sender when it is there.
void send_stats(const std::vector<StatsdStat> &stats);

// CDN configuration checks: seeds must be http(s) and, unless allowed, not on this machine or the local
// network; trackers must be udp or http(s).
bool cdn_host_is_local(const std::string &host);
bool cdn_seed_url_ok(const std::string &url, bool allowLocal);
bool cdn_tracker_url_ok(const std::string &url);
// The configuration endpoint on the nyp master ("nypMasterHost" in config.blk) and the built-in trackers.
std::string cdn_conf_url();
std::vector<std::string> cdn_builtin_trackers();
