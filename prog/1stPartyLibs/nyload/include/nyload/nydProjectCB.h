#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nyvora2/nyvora2Results.h>

// Unpack kind of a manifest file: what its "bin", "exe" or "sign" tag asks for.
enum UnpackType : int32_t
{
  NYD_UNPACK_NONE = 0,
  NYD_UNPACK_BIN = 1,
  NYD_UNPACK_EXE = 2,
  NYD_UNPACK_SIGN = 3,
};

// Project states reported through onProjectState and getState.
enum NydProjectState : int32_t
{
  NYD_STATE_IDLE = 0,
  NYD_STATE_CHECKING = 1,
  NYD_STATE_PREPARING = 2,
  NYD_STATE_COPYING = 3,
  NYD_STATE_DOWNLOADING = 4,
  NYD_STATE_FINISHED = 5,
  NYD_STATE_SEEDING = 6,
  NYD_STATE_OTHER = 7,
};

// Project error codes reported through onError; NYD_ERR_NONE is the project's own "no error" value.
enum NydProjectError : int32_t
{
  NYD_ERR_NONE = -1,
  NYD_ERR_UNKNOWN = 0,
  NYD_ERR_ACCESS = 1,
  NYD_ERR_SPACE = 2,
  NYD_ERR_RUNNING = 3,
  NYD_ERR_NYP = 4,
  NYD_ERR_DISK = 5,
  NYD_ERR_UNZIP = 6,
  NYD_ERR_LOCKED = 7,
  NYD_ERR_NETWORK = 8,
};

// "Idle" ... "Other" as the status page shows them; null for a value outside 0..7.
const char *nyd_state_name(int32_t state);
// "unknown" ... "network", the suffix of the "error." counters; null outside 0..8.
const char *nyd_error_name(int32_t code);

// Network figures of a project's torrent, filled by the download action.
struct Nyvora2DownloaderNetStatus
{
  float progress = 0.0f; // 0..1 of the wanted data present
  uint8_t torrentFlag = 0;
  int64_t projectSize = 0;
  int64_t toDownload = 0;
  int64_t wanted = 0;
  int64_t downloaded = 0;
  int64_t uploaded = 0;
  int32_t totalPeersUsed = 0;
  int32_t p2pPeers = 0;
  int32_t webPeers = 0;
  int64_t uploadSpeed = 0;
  int64_t p2pDownloadSpeed = 0;
  int64_t webDownloadSpeed = 0;
  int64_t eta = -1; // seconds; -1 when nothing is coming in
  int64_t activeTime = 0;
  int64_t finishedTime = 0;
  int64_t seedingTime = 0;
  int32_t webSeedsRefusing = 0; // web seeds whose last answer was an HTTP error (404: the files are not there)
};

// Seconds until toDownload arrives at the present speeds; -1 when no peer is connected or both speeds are 0.
int64_t nyd_net_status_eta(const Nyvora2DownloaderNetStatus &st);

// One connected peer of a torrent.
struct Nyvora2DownloaderPeerInfo
{
  char address[32] = {};
  int32_t port = 0;
  int32_t downloadSpeed = 0;
  int32_t uploadSpeed = 0;
  int64_t downloaded = 0;
  int64_t uploaded = 0;
  // sources
  bool fromTracker = false, fromDht = false, fromPex = false, fromLsd = false, fromResumeData = false;
  // state
  bool choked = false, remoteChoked = false, localConnection = false, handshake = false, connecting = false,
       queued = false, onParole = false, seed = false, snubbed = false, holepunched = false;
  int32_t failCount = 0;
  char client[512] = {};
  int32_t connectionKind = 0; // 0 TCP, 1 uTP, 2 web seed (BEP 19), 3 HTTP seed (BEP 17)
  int32_t sendQuota = 0;
  int32_t peakDownloadRate = 0;
  int32_t rtt = 0;
};

// Peer list handed to the caller, who releases it with free().
class INyvora2DownloaderPeers
{
public:
  virtual uint32_t count() const = 0;
  // Null when index is not below count().
  virtual const Nyvora2DownloaderPeerInfo *at(uint32_t index) const = 0;
  virtual void free() = 0;
};

class NydPeers final : public INyvora2DownloaderPeers
{
public:
  uint32_t count() const override { return (uint32_t)peers.size(); }
  const Nyvora2DownloaderPeerInfo *at(uint32_t index) const override { return index < peers.size() ? &peers[index] : nullptr; }
  void free() override { delete this; }

  std::vector<Nyvora2DownloaderPeerInfo> peers;
};

// The downloader's string list.
class NydStrings final : public INyvora2Strings
{
public:
  NydStrings() = default;
  explicit NydStrings(std::vector<std::string> list) : strings(std::move(list)) {}

  void free() override { delete this; }
  uint32_t count() const override { return (uint32_t)strings.size(); }
  const char *get(uint32_t index) const override { return index < strings.size() ? strings[index].c_str() : nullptr; }

  std::vector<std::string> strings;
};

// What a project tells its caller. Implemented by the caller; no destructor slot.
class INyvora2DownloaderProjectCB
{
public:
  virtual void onProjectState(int32_t newState, int32_t oldState) = 0;
  virtual void onProgress(float percent) = 0;
  virtual void onNetworkStatus(const Nyvora2DownloaderNetStatus *status) = 0;
  virtual void onPackComplete(const char *pack) = 0;
  virtual void onActionTerminated() = 0;
  virtual void onBrokenFiles(const INyvora2Strings *files) = 0;
  virtual void onFilesCheckDone() = 0;
  virtual void onDownloadDone() = 0;
  virtual void onUninstallDone() = 0;
  virtual void onPurifyDone() = 0;
  virtual void onError(int32_t code) = 0;
  virtual void onTorrentPause(bool paused) = 0;
  virtual void onFilesToDownload(const INyvora2Strings *files) = 0;
  virtual void onOldNypUpdateFiles(const INyvora2Strings *) {}
  // True while the files just written have taken longer than a moment to reach the disk, and the run waits
  // for them before it calls them done; false once they are there.
  virtual void onDiskWait(bool) {}
  // A returned string replaces the target path; the caller of onFileUnpack frees it.
  virtual INyvora2String *onFileUnpack(const char *, const char *, UnpackType) { return nullptr; }
  virtual bool usePoll() const { return false; }

protected:
  // Never deleted through this interface.
  ~INyvora2DownloaderProjectCB() = default;
};
