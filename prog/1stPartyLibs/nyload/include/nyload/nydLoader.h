/*
 * Declares the abstract interfaces through which a launcher drives downloads, with no
 * implementation behind them here. Control starts at nyvora2_create_downloader(), whose object
 * takes the session-wide settings; registerProject() then ties a name, a folder and a callback
 * object to a project, and the work on that one game goes through the project's own methods.
 * Lifetime follows the same path: the caller releases the downloader, while the projects belong to
 * it and are not released by the caller.
 */
#pragma once

#include <cstdint>

#include <nyload/nydProjectCB.h>

// A forward declaration is enough, as only pointers to it are passed here; code that calls its
// methods includes nydNyp.h.
class INyvora2Nyp;

// Totals of the downloader's BitTorrent session.
struct Nyvora2DownloaderStats
{
  int64_t totalDownload = 0;
  int64_t totalUpload = 0;
  int64_t sessionTime = 0;
};

// One game project in one folder, as the launcher drives it. The loader owns and deletes it.
class INyvora2DownloaderProject
{
public:
  // These methods are reached through the virtual table in the order declared, so inserting,
  // removing or moving one means rebuilding every caller together with the implementation.
  virtual int32_t getState() const = 0;
  virtual bool getNetStatus(Nyvora2DownloaderNetStatus *status) const = 0;
  virtual INyvora2DownloaderPeers *getPeersInfo() const = 0;
  virtual INyvora2Nyp *getNyp() = 0;
  virtual const char *getNypPath() const = 0;
  virtual bool poll() = 0;
  virtual void stop() = 0;
  virtual void shutdown() = 0;
  virtual bool pause() = 0;
  virtual bool resume() = 0;
  virtual bool isPaused() const = 0;
  virtual void checkFilesFast() = 0;
  virtual void download() = 0;
  virtual void update() = 0;
  virtual void seed() = 0;
  virtual void uninstall() = 0;
  virtual void purify(const char **keep, unsigned count) = 0;
  // Two separate arrays, each followed by its own count; the counts are the only lengths passed,
  // so swapping them would misread both arrays.
  virtual void purifyEx(const char **masks, unsigned count, const char **keepMasks, unsigned keepCount) = 0;
  virtual void setCacheFolder(const char *folder) = 0;
  virtual void setPacksFolder(const char *folder) = 0;
  virtual void enablePack(const char *pack) = 0;
  virtual void enableTag(const char *tag) = 0;
  virtual void enableAllPacks() = 0;
  virtual void setPackPriority(const char *pack, unsigned priority) = 0;
  virtual void downloadOnlyChangedFiles() = 0;
  virtual void downloadOnlyPackFiles() = 0;
  virtual void forceWin32Platform() = 0;
  virtual void setOldNypPath(const char *path) = 0;
  virtual void ignoreRunningProcess(const char *exe) = 0;
  virtual void useSamePacks(INyvora2DownloaderProject *other) = 0;
  virtual void addCleanupMask(const char *mask) = 0;
  virtual void addCleanupIgnoreMask(const char *mask) = 0;
  virtual const char *getErrorDesc() = 0;
  // The errno of the error's cause where one is known (0 where the description alone tells it).
  virtual int getErrorErrno() = 0;
  virtual void compareWithOldNyp() = 0;

protected:
  // Protected and not virtual: deleting a project through this interface does not compile, which
  // keeps its deletion with the loader.
  ~INyvora2DownloaderProject() = default;
};

// The downloader: the BitTorrent session, trackers, web seeds, limits and the registered projects.
// Released with free().
class INyvora2Downloader
{
public:
  virtual void free() = 0;
  virtual bool getStats(Nyvora2DownloaderStats *stats) = 0;
  virtual void enableStatsd(const char *prefix) = 0;
  // Lower tiers have special meanings in the seed pool: NydHttpSeeds::add turns a tier of 0 or
  // less into 1, since 0 is for high-band seeds and -1 for forced ones.
  virtual void addHttpSeed(const char *url, int tier) = 0;
  virtual void addHighbandHttpSeed(const char *url) = 0;
  virtual void forceHttpSeed(const char *url) = 0;
  virtual void setLookupPorts(unsigned short first, unsigned short last) = 0;
  virtual void setTrackers(const char **urls, unsigned int count) = 0;
  virtual void setLocalTrackers(const char **urls, unsigned int count) = 0;
  virtual void setSeedTrackers(const char **urls, unsigned int count) = 0;
  virtual void setBalancerSpeeds(unsigned int minimum, unsigned int good) = 0;
  virtual void setBalancerForeignCdnTimeout(unsigned int seconds) = 0;
  virtual void setBalancerFirstForeignCheckTimeout(unsigned int seconds) = 0;
  virtual void setSilentMode(bool on) = 0;
  virtual void setSilentModeSettings(unsigned int downloadLimit, unsigned int connectionsLimit) = 0;
  virtual void addPeer(const char *host, int port) = 0;
  virtual void setDHT(bool on) = 0;
  virtual void setLSD(bool on) = 0;
  virtual void setPeerExchange(bool on) = 0;
  virtual void setTorrentExchange(bool on) = 0;
  virtual void setTrackerExchange(bool on) = 0;
  virtual void setUTP(bool on) = 0;
  virtual void setIncomingEncryption(bool on) = 0;
  virtual void setOutcomingEncryption(bool on) = 0;
  virtual void setEncryptionLevel(int level) = 0;
  virtual void setPreferRc4(bool on) = 0;
  virtual void setDownloadLimit(unsigned int bytesPerSecond) = 0;
  virtual void setUploadLimit(unsigned int bytesPerSecond) = 0;
  virtual INyvora2DownloaderProject *registerProject(const char *name, const char *folder, INyvora2DownloaderProjectCB *cb) = 0;

protected:
  // As with the project, delete does not compile through this interface, so free() is the way to
  // release it.
  ~INyvora2Downloader() = default;
};

// Gives a raw pointer that a default smart pointer cannot own, because its delete would need the
// protected destructor; a wrapper needs a deleter that calls free().
INyvora2Downloader *nyvora2_create_downloader();
