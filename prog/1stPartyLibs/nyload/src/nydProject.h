#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <nyload/nydLook.h>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <nyload/nydBitset.h>
#include <nyload/nydLoader.h>
#include <nyload/nydLook.h>
#include <nyload/nydNyp.h>
#include <nyvora2/nyLocks.h>
#include <nyvora2/nyPath.h>
#include <nyvora2/nyStr.h>
#include <nyvora2/nyThread.h>

#include "nydAlerts.h"
#include "nydWebSeedUrls.h"

#include "nydFileRecord.h"
#include "nydZip.h"

class NydLoader;
class NydDownloadStats;
class NydPeerBalancer;
class NydTorrentPlugins;
class NydStorage;

// The errno an error carries: system errors and the portable conditions hold one; 0 for any other kind.
int nyd_errno_of(const boost::system::error_code &ec);
int nyd_errno_of(const std::error_code &ec);

typedef int NydTypeId;
const NydTypeId NYD_TYPE_DOWNLOAD = 0; // the download action family
const NydTypeId NYD_TYPE_PROGRESS = 1; // the progress message of a polling project

// The downloader's small run-time type base.
class NydRtti
{
public:
  virtual void *cast(NydTypeId) { return nullptr; }
  virtual ~NydRtti() = default;
};

// One game project in one folder. Commands become actions that run one at a time on the
// project's action thread; the actions report through the notifications below.
class NydProject : public INyvora2DownloaderProject
{
public:
  // Base of all project actions.
  class Action : public NydRtti
  {
  public:
    Action(NydProject &project, const std::string &name) : project(project), name(name) {}
    ~Action() override;

    virtual bool init();
    virtual void action() = 0;
    virtual void connectPeers(const std::set<lt::tcp::endpoint> &) {}
    virtual void pause() {}
    virtual void resume() {}
    virtual bool isPaused() { return false; }
    virtual void onPackPriorityChanged(const std::string &, unsigned) {}
    // One entry of the archive that processZip walks; false stops the walk.
    virtual bool onZipFile(const NydZipEntry &, const NyPath &, const zip_stat_t &, UnpackType) { return false; }
    virtual void onStop();

    bool initFilesOfInterest();
    bool loadOldNyp(NydNyp &old) const;
    bool diffFromOldNyp(NydBitset &files, NydNyp *old) const;
    // The removals of an update that a cut left unfinished: while the update list (or its mark) is there and
    // the previous manifest differs from the current one, the previous manifest's files that the current one
    // no longer lists are deleted where they still have its size and time. True when nothing is left to
    // delete; false when stopped or a file stays.
    bool finishPendingRemovals() const;
    // Nothing of an update is left and its removals are on the disk: before its list goes, the previous
    // manifest becomes a copy of the current one, so that no later start or download removes anything by it.
    // False when it could not be written; the list then stays.
    bool endPendingRemovals() const;
    bool processZip(const NyPath &archive, UnpackType type);
    // True only when no program started from the install folder runs (ignored programs aside);
    // nothing is ended here, so a running one, or no way to look, gives false.
    bool killExecutedFromTargetFolder() const;

    NydProject &project;
    NydBitset filesOfInterest;
    NyEvent stopEvent;
    std::string name;
    bool obsoleteRemoved = false; // this action's update removed the previous version's files
  };

  // The download action, base of the update, seed and uninstall actions: one libtorrent torrent
  // made from the manifest, driven from the action thread from its start to the action's stop.
  class Download : public Action
  {
  public:
    using Stats = NydDownloadStats;
    using PeerBalancer = NydPeerBalancer;

    Download(NydProject &project, NydStorage &storage);
    Download(NydProject &project, NydStorage &storage, const std::string &name);
    ~Download() override;
    void *cast(NydTypeId id) override { return id == NYD_TYPE_DOWNLOAD ? this : nullptr; }

    bool init() override;
    void action() override;
    void connectPeers(const std::set<lt::tcp::endpoint> &peers) override;
    void pause() override;
    void resume() override;
    bool isPaused() override;
    void onStop() override;
    virtual bool getResumeInfo(std::vector<char> &out);
    virtual int getResumeStatus() { return 1; } // checking_files

    // The last figures of the torrent; a download with a torrent refreshes them first.
    virtual void getNetStatus(Nyvora2DownloaderNetStatus &status);
    // Null while no torrent runs.
    virtual INyvora2DownloaderPeers *getPeersInfo();

    // Torrent start, pause, stop.
    bool startTorrent();
    void pauseTorrent(bool wait);
    void stopTorrent();
    void flushCache();
    void addTrackers(int type);
    // The web seeds a torrent starts with, taken from the pool.
    // Up to room casual seeds of the pool; a high-band one when the pool has no casual one and room is the
    // start's whole number.
    std::vector<std::string> takeWebSeeds(int room);
    // Torrent plug-ins (statistics, peer balancer) are added here, in that order.
    void addTorrentPlugins();
    // Once a second while the torrent runs, with a status that has accurate counters.
    void secondTick(const lt::torrent_status &st, unsigned &finishWatchdog);
    unsigned getBalancerMinSpeed() const;
    unsigned getBalancerDesiredSpeed() const;

    // Alerts.
    void handleLtAlerts();
    bool waitLtAlert(NyEvent &event, uint32_t timeoutMs);
    bool waitLtAlert(NyEvent &event) { return waitLtAlert(event, 0xFFFFFFFFu); }
    void onLtAlert(const NydAlert *a);
    void onStateChanged(const NydAlert &a);

    // Resume data.
    bool getCheckedResumeInfo(std::vector<char> &out, const lt::torrent_info &torrent, const NydBitset &wanted, const NydBitset &pieces) const;
    bool getSeedingResumeInfo(std::vector<char> &out, const lt::torrent_info &torrent, const NydBitset &wanted) const;
    void saveTorrentResume(bool wait);
    void deleteTorrentResume(bool logRemoval);
    void onResumeData(const NydAlert &a);
    // Marks the resume file as belonging to a running torrent (or clears the mark).
    void markResumeRunning();
    // Takes back the claims of resume data that the files on disk no longer back: every claimed
    // piece after an unclean stop or without records of the files, else those of the files that
    // changed since the clean stop. False only when stopped.
    bool checkResumeClaims(lt::entry &e, bool unclean);
    // The size and modification time of every file, as a clean stop leaves them.
    lt::entry::list_type fileRecords() const;

    // Completion, broken files, errors and network figures.
    // pieces: the torrent's pieces as the caller has just asked for them (a pass over every file); without
    // them a file not reported complete is looked up in a status asked for once for the call.
    void fileCompleteAction(int storageIdx, bool checked, const lt::typed_bitfield<lt::piece_index_t> *pieces = nullptr);
    void cacheFlushedAction();
    void torrentComplete();
    bool torrentCompleteAction();
    bool packCompleteAction(const std::string &pack);
    // The pack's version file in the packs folder; empty for a name that would lead elsewhere.
    NyPath packVersionFile(const std::string &pack) const;
    // False, with the download's error, when a link on the file's way leads out of the install folder.
    bool writePackVersion(const NyPath &ver);
    bool onZipFile(const NydZipEntry &entry, const NyPath &target, const zip_stat_t &st, UnpackType type) override;
    void notifyDownload();
    // Before the files of a batch are stamped or reported complete: the data of the wanted files of the
    // pending packs (every wanted file at the end, with finalStepsPending or tree; those not in stillToFetch
    // when given) and their folders' entries on the disk, each file once in the run. With tree, every folder of the
    // game folder too, where files were removed, and the packs' version files. False after the disk error was
    // reported and the action told to stop.
    bool makeFilesDurable(bool tree = false, const std::vector<bool> *stillToFetch = nullptr);
    // The same for what the unpacks since the last call left to sync (unpacked).
    bool makeUnpackedDurable();
    bool diskSyncFailed(int err);
    std::vector<bool> durableFiles; // manifest index -> synced in this run since the files were last checked
    std::set<NyPath> durableEntries; // archive entries synced in this run
    int durableRefetches = 0;        // the rechecks durableFiles and durableEntries were gathered after
    NydUnzipDurable unpacked;
    // The files the check found complete, and those reported again when done already: counted, and logged
    // as counts, never one line a file.
    unsigned checkedFiles = 0, filesDoneAgain = 0;
    void logCompletionCounts();
    // Moves what the clean-up masks select and the download does not keep to the obsolete folder.
    void cleanupAfterDownload();
    void cleanupFolder(const NyPath &folder, const std::set<NyPath> &keep, std::set<NyPath> *visited) const;
    // The wanted files not yet complete (owned by the caller); null when stopped during the scan.
    // listed: by manifest index, the files of the list.
    NydStrings *getBrokenFiles(std::vector<bool> *listed = nullptr);
    void onPackPriorityChanged(const std::string &pack, unsigned priority) override;
    // The storage indices of a pack's files ("-" for the files outside every pack).
    std::vector<int> packFiles(const std::string &pack) const;
    // What a torrent's resume sets going: the pause control and the action's state check.
    void onTorrentResumed();
    void onError(int code);
    // Sends one statistics counter; false while no statistics plug-in runs.
    bool statsCounter(const char *name);
    void fillNetworkStatus(const lt::torrent_status &st);
    void forcePeersConnection(const std::set<lt::tcp::endpoint> &peers);

    // Local files, storage map and priorities. The storage is the torrent's file list re-rooted
    // under the project folder; padding files have no manifest record.
    void initTorrentStorage();
    void filePrioToStartTorrent(std::vector<uint8_t> &prio) const;
    void manageFilesOnStart();
    void prepareToDownload();
    bool checkFiles(const NydBitset &wanted, const lt::torrent_info &torrent, NydBitset &completeFiles, NydBitset &goodPieces,
      NydBitset &partlyPresent) const;
    // False when a folder of the tree may not be written; the first such folder and the errno of its
    // check go to the arguments.
    bool checkWritableTree(NyPath *firstNotWritable = nullptr, int *firstErrno = nullptr) const;
    void removeReadOnlyFromFiles() const;
    void removeReadOnlyFromFile(const NyPath &path, const struct stat &st) const;
    bool tryStorageFile(uint64_t nypIdx, const NyPath &target, bool &copying) const;
    // Gives the file the manifest's time; false only when that failed (errno tells why), not when
    // there was nothing to set. The file as the disk then has it goes into the run's stamps.
    bool setFileTime(uint64_t nypIdx, const NyPath &path);
    // The record of the game, read from its file before this run's first stamp; what this run stamped
    // (files and archive entries) is its own there. Written once a stamp pass is over (with settle at the
    // end, so that the next start can vouch for every file).
    NydFileRecord stampRecord;
    bool stampRecordRead = false;
    NydFileRecord &record();
    void noteStamped(const NyPath &path, const struct stat &st);
    void saveStampRecord(bool settle);
    // A file that could not be stamped ends the run at the disk's error naming it.
    void onStampFailed(const NyPath &path);
    // One file of a finished batch: its attribute, its stamp, then its archive unpacked (unpackedAny set).
    // False when the run ends here.
    bool finishFile(size_t nypIdx, bool &unpackedAny);
    // Whether the manifest marks the file executable (its "x" attribute), which libtorrent gives the
    // files it creates.
    bool manifestExecutable(uint64_t nypIdx) const;
    // Gives a file that libtorrent did not create the executable attribute the manifest marks it with.
    void setFileAttributes(uint64_t nypIdx, const NyPath &path) const;
    bool unzip(uint64_t nypIdx, const NyPath &path);
    unsigned storageIdxToNypIdx(int idx) const;
    int nypIdxToStorageIdx(uint64_t idx) const;
    // Full path of storage file i; empty (and logged) when it would lie outside the project folder.
    NyPath storageFilePath(int idx) const;
    // False, with the error reported, when a storage file would lie outside the project folder:
    // then no file of the torrent is written.
    bool placesStayInside();
    // False, with the error reported, when a link below the project folder leads a wanted file's path out
    // of it, or what stands at a wanted file's name is no file (lookAtWantedNames before the torrent).
    bool pathsStayInside();
    // The same, at the torrent's start.
    bool noSpecialFiles();
    // What stands at every wanted file's name (priority not dont_download) looked at before libtorrent
    // opens them anew (the start, a recheck, handles let go) and every few seconds while it runs: false,
    // with the run ended in the kind's error, when one is no file (a folder, a pipe, a link out or broken,
    // ...). Nothing there, or a file (also through a link inside), is fine. A pipe found is opened for
    // writing and closed at once, so that a disk thread caught in its open goes on.
    // most > 0: at most that many names, going on from where the last such look ended.
    bool lookAtWantedNames(int most = 0);
    // The error of one look at a game file's name that is no file; false.
    bool refuseLook(const NydLook &look);
    // The priorities the torrent starts with: the files of interest, then the packs' own.
    std::vector<uint8_t> startPriorities() const;
    // Releases a disk thread caught opening a pipe at a wanted name (the close, a found pipe).
    void releasePipes() const;
    uint32_t lastNamesLookMs = 0;
    int namesLookNext = 0; // where the next partial look at the wanted names starts
    // Logs the link that leads out of the project folder with what is not done, and reports it: false.
    bool linkLeadsOut(const std::string &link, const std::string &target, const char *consequence);
    // Reports that a file that libtorrent was to write shares its inode with other names and could not
    // be given one of its own (the disk layer gives it before every write); false.
    bool ownInodeFailed(const NyPath &path);
    // False, with the error reported, when the download could not write in the project folder (or,
    // while it does not exist, in the folder it would be made in).
    bool folderWritable();
    // A torrent that libtorrent stopped on its own (its error, or a pause nobody asked for): the run ends
    // at an error of that cause.
    void onTorrentStopped(const lt::error_code &ec, const std::string &file);
    // libtorrent's own copy of the torrent, its files at their places below the project folder, which is
    // its save path: what libtorrent keeps beside the files (its part file) stays in the folder too.
    std::shared_ptr<lt::torrent_info> torrentInFolder() const;
    // libtorrent's part file in the project folder, and where a start with the folder's parent as the
    // save path left it.
    NyPath partFilePath() const;
    // By torrent file index: the files not wanted, whose share of a piece libtorrent keeps in its part file.
    std::vector<bool> partFileFiles() const;
    NyPath oldPartFilePath() const;
    // Brings a part file left beside the project folder into it; false when it is there and stays.
    bool movePartFileIn();

    std::shared_ptr<lt::torrent_info> torrentInfo;
    bool seedMode = false;
    // A file error made the claims of the resume data suspect: none is saved, the next start checks the files.
    bool resumeDropped = false;
    bool finishHandled = false;
    bool downloadStarted = false;
    lt::file_storage downloadStorage;
    // Both index maps of downloadStorage, built with it in one pass: their users read them, never count.
    std::vector<unsigned> storageToNyp; // storage index (0..num_files) -> manifest index
    std::vector<int> nypToStorage;      // manifest index -> storage index
    lt::torrent_handle torrentHandle;
    Nyvora2DownloaderNetStatus netStatus; // read by other threads through getNetStatus
    std::mutex netStatusLock;
    Stats *stats = nullptr;
    // Statistics and peer balancer of the running torrent; freeing it gives the torrent's pool seeds back.
    std::unique_ptr<NydTorrentPlugins> plugins;
    NyEvent resumeDataEvent;
    NyEvent torrentRemovedEvent;
    NyEvent torrentPausedEvent;
    NyEvent pauseRequestEvent;
    // A pause of ours is on its way: the next paused alert is not libtorrent's own.
    bool pauseAsked = false;
    NyTimer tickTimer;
    bool finalStepsPending = false;
    // Each of the files (manifest indices) at its path is the one the download wrote or checked: the inode
    // the disk layer vouches for, at the manifest's size; a longer one is cut to its size and its last piece
    // checked, one the disk layer knows nothing of is checked piece by piece. False when one is not: bad is
    // the first (what stands there), and refetch tells whether fetching
    // again mends it (gone, short, another file) or what stands there is the error.
    bool wantedFilesInPlace(const std::vector<size_t> &which, NydLook &bad, bool &refetch);
    // The manifest removed under the download is written again from the bytes it started with; false after
    // the error.
    bool manifestInPlace();
    std::vector<uint8_t> manifestBytes;
    // The previous manifest an update keeps beside the current one, as it started: written again the same way.
    std::vector<uint8_t> oldManifestBytes;
    // The game folder removed under the download is made again in its parent, where the user put it.
    void gameFolderBack();
    // Files changed under the torrent: its handles are let go and the files checked again, so what is
    // missing is fetched again. False when that happened too often (the run then ends at the disk error).
    bool refetchChangedFiles(const char *why);
    int completionRefetches = 0;
    NyEvent torrentResumedEvent;
    bool resumeCheckPending = false;
    NyStrISet completedPacks, pendingPacks, deferredPacks;
    // What completion knows of a pack tag's files ("" for those outside every pack): their storage
    // indices in manifest order, listed once, and how many of them lead the list with all their pieces
    // seen present; each completed file then costs its own pieces, not its whole pack's.
    struct PackWatch
    {
      std::vector<int> members;
      size_t present = 0;
    };
    std::map<std::string, PackWatch, NyStrILess> packWatches;
    std::vector<bool> completionSeen; // storage index -> its completion was reported
    PackWatch &packWatch(const std::string &tag);
    // A recheck may take back pieces seen before: what completion knew is gathered again.
    void forgetPackWatches();
    int32_t unpackError = NYD_ERR_UNZIP;
    std::string unpackRefusal; // why an entry was not unpacked, when a link below the folder refused it
    std::string unpackFailedAt; // with unpackErrno: the part of an entry's path that failed, and why
    int unpackErrno = 0;
    NydStorage &storage;
    std::set<NyPath> *unpackCollectSet = nullptr;
    int64_t downloadBaseBytes = 0;
    bool globalTrackersAdded = false;

    // Sources banned for data that failed the piece hashes (endpoints, web seed URLs); once one was,
    // a download that has nothing else left ends with an error.
    std::set<std::string> bannedSources;
    std::set<std::string> bannedSeeds; // by the seeds' own URLs
    // A web seed banned for a corrupt piece is put back this many times before its ban holds for the
    // run: a CDN may send one bad range and good ones after it. By the seeds' own URLs.
    std::map<std::string, int> seedChancesTaken;
    std::set<std::string> knownSeeds;       // every web seed the torrent had, by their own URLs
    std::set<std::string> webSeedEndpoints; // where the web seeds' connections went
    bool isWebSeedEndpoint(const std::string &endpoint) const;
    NydWebSeedUrls seedUrls;
    bool noSourceLeft(const lt::torrent_status &st);
    unsigned hashFailures = 0;
    unsigned unverifiedTicks = 0; // status ticks with every wanted byte in but the torrent not complete
    unsigned unreachableTicks = 0;   // status ticks downloading with bytes missing and none coming
    int64_t lastPayloadDownload = 0; // the torrent's payload bytes at the last tick
    // Web seeds whose last answer was an HTTP error (a server that lacks the files), until bytes come.
    std::set<std::string> refusingSeeds;
    std::atomic<int32_t> refusingSeedCount{0}; // read by network status fills on the caller's thread
    // A run short of web seeds while no bytes come takes the pool's free ones as soon as it has some (a
    // configuration that came late, with the network).
    void takeMoreWebSeeds();
    // The loader's trackers of the kinds in use that the torrent does not have yet.
    void addNewTrackers();

    // The torrent's alerts, routed here by the loader while the torrent is in the session.
    std::shared_ptr<NydAlertQueue> alerts = std::make_shared<NydAlertQueue>();
    lt::sha1_hash alertsKey;
    // Web seeds this action took from the loader's pool.
    // The resume file was read back from a run that did not stop cleanly: its pieces are checked first.
    bool resumeFromUncleanStop = false;
  };

  class NypCompare;
  class CheckFast;
  class Purify;
  class Uninstall;
  class Update;
  class Seed;

  // Runs the project's actions on its own thread: one running, at most one waiting.
  class ActionManager : public NyBetterThread, public NydRtti
  {
  public:
    ActionManager(NydProject &project, const std::string &projectName);
    ~ActionManager() override;

    void action() override;
    void *cast(NydTypeId id) override;

    // The running action, kept alive for as long as the caller holds it.
    std::shared_ptr<Action> running();
    void add(Action *a);
    void stopAll();
    void cancelPendingAction();
    void switchActions();
    void pause();
    void resume();
    bool isPaused();
    void connectPeers(const std::set<lt::tcp::endpoint> &peers);
    void onPackPriorityChanged(const std::string &pack, unsigned priority);
    // An action that threw ends at an error of the run, with err (an errno, 0 when none) as its cause.
    void endFailedRun(Action &run, int err, const char *what);

    NydProject &project;
    NyCriticalSection actionsLock;
    NyEvent newActionEvent;
    // Shared, so that a caller on another thread may go on using the running action after the
    // lock is released while the action thread drops it.
    std::shared_ptr<Action> currentAction;
    std::shared_ptr<Action> pendingAction;
  };

  // Empties the install folder's obsolete area once, in the background.
  class ClearObsolete : public NyBetterThread
  {
  public:
    explicit ClearObsolete(const NyPath &folder) : NyBetterThread("Clear obsolete"), folder(folder) {}
    ~ClearObsolete() override;
    void action() override;

    NyPath folder;
  };

  NydProject(NydLoader &loader, const std::string &name, const NyPath &folder, INyvora2DownloaderProjectCB *cb);
  virtual ~NydProject();

  // INyvora2DownloaderProject
  int32_t getState() const override { return state; }
  bool getNetStatus(Nyvora2DownloaderNetStatus *status) const override;
  INyvora2DownloaderPeers *getPeersInfo() const override;
  INyvora2Nyp *getNyp() override;
  const char *getNypPath() const override { return nypPath.c_str(); }
  bool poll() override { return false; }
  void stop() override;
  void shutdown() override { stopCurrentAction(); }
  bool pause() override;
  bool resume() override;
  bool isPaused() const override;
  void checkFilesFast() override;
  void download() override;
  void update() override;
  void seed() override;
  void uninstall() override;
  void purify(const char **keep, unsigned count) override;
  void purifyEx(const char **masks, unsigned count, const char **keepMasks, unsigned keepCount) override;
  void setCacheFolder(const char *folder) override;
  void setPacksFolder(const char *folder) override;
  void enablePack(const char *pack) override;
  void enableTag(const char *tag) override;
  void enableAllPacks() override { enableAll = true; }
  void setPackPriority(const char *pack, unsigned priority) override;
  void downloadOnlyChangedFiles() override { onlyChangedFiles = true; }
  void downloadOnlyPackFiles() override;
  void forceWin32Platform() override;
  void setOldNypPath(const char *path) override;
  void ignoreRunningProcess(const char *exe) override;
  void useSamePacks(INyvora2DownloaderProject *other) override;
  void addCleanupMask(const char *mask) override;
  void addCleanupIgnoreMask(const char *mask) override;
  const char *getErrorDesc() override { return errorDesc.c_str(); }
  int getErrorErrno() override { return errorErrno; }
  void compareWithOldNyp() override;

  // Notifications from the actions (action thread).
  virtual void onStateChanged(int32_t newState, int32_t oldState);
  virtual void onProgress(float percent);
  virtual void onNewError(int32_t code);
  virtual void onNetStatus(const Nyvora2DownloaderNetStatus *status);
  virtual void onTerminated();
  virtual void onCheckDone(NydStrings *broken);
  virtual void onDownloadDone();
  virtual void onUninstallDone();
  virtual void onPurifyDone();
  virtual void onFilesToDownload(NydStrings *files);
  virtual void onPackComplete(const std::string &pack);
  virtual void onTorrentPause(bool paused);
  virtual void onDiskWait(bool waiting);
  virtual void onOldNypUpdateFiles(NydStrings *files);
  virtual void stopCurrentAction();

  void onState(int32_t newState, bool force);
  void onError(int32_t code);
  void onMainActionDone();
  void clearError();
  bool initNyp(bool resetStatus);
  bool isFileEnabled(const NydNyp::File &file) const;
  void doEnableAllPacks();
  INyvora2String *onFileUnpack(const NyPath &target, const std::string &nameInArchive, UnpackType type);
  void connectPeers(const std::set<lt::tcp::endpoint> &peers);
  // Every command ends here: the pack selection refreshed when asked for, then the action queued.
  void queueAction(Action *a);

  INyvora2DownloaderProjectCB *callback;
  NydLoader &loader;
  std::string name;
  NydNyp manifest;
  int64_t manifestSize = 0;
  int64_t manifestTime = 0;
  NyPath folder;
  NyPath nypPath;
  NyPath oldNypPath;
  int32_t state = NYD_STATE_IDLE;
  int32_t error = NYD_ERR_NONE;
  std::string errorDesc;
  int errorErrno = 0; // the cause of errorDesc, where an errno gave it
  // The running action told its error: it is the run's last word, no state but its end follows.
  std::atomic<bool> runErrorTold{false};
  ActionManager *actionManager = nullptr;
  NyPath cacheFolder;
  NyPath packsFolder;
  NyStrISet enabledPacks;
  NyStrISet enabledTags;
  std::map<std::string, unsigned> packPriorities;
  bool enableAll = false;
  bool onlyChangedFiles = false;
  bool onlyPackFiles = false;
  bool skippedFilesLogged = false;
  bool coarseTime = false; // file times kept in whole even seconds; never so on this platform
  std::set<NyPath> ignoredProcesses;
  std::set<std::string> cleanupMasks;
  std::set<std::string> cleanupIgnoreMasks;
  ClearObsolete obsoleteCleaner;

private:
  bool loadManifest(bool resetStatus, bool keepStatus);
};

unsigned storage_idx_to_nyp_idx(int idx, const lt::file_storage &fs);

// Process-wide, set by forceWin32Platform; nothing reads it.
extern bool treat_win64_as_win32;
