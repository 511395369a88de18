#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <libtorrent/fwd.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/socket.hpp>

#include <nyload/nydHttpSeeds.h>
#include <nyload/nydLoader.h>
#include <nyload/nydStorage.h>
#include <nyvora2/nyLocks.h>

#include "nydAlerts.h"

// The downloader's root object: owns the one BitTorrent session (made when an action first needs
// it), the tracker lists, web seeds, explicit peers and the shared project store.
class NydProject;

class NydLoader final : public INyvora2Downloader
{
public:
  enum TrackerType
  {
    TRACKER_GLOBAL = 0,
    TRACKER_LOCAL = 1,
    TRACKER_SEEDER = 2,
  };
  static const char *trackerTypeName(int type);

  NydLoader();
  ~NydLoader();

  void free() override { delete this; }
  bool getStats(Nyvora2DownloaderStats *stats) override;
  void enableStatsd(const char *prefix) override;
  void addHttpSeed(const char *url, int tier) override;
  void addHighbandHttpSeed(const char *url) override;
  void forceHttpSeed(const char *url) override;
  void setLookupPorts(unsigned short first, unsigned short last) override;
  void setTrackers(const char **urls, unsigned int count) override { addTrackers(TRACKER_GLOBAL, urls, count); }
  void setLocalTrackers(const char **urls, unsigned int count) override { addTrackers(TRACKER_LOCAL, urls, count); }
  void setSeedTrackers(const char **urls, unsigned int count) override { addTrackers(TRACKER_SEEDER, urls, count); }
  void setBalancerSpeeds(unsigned int minimum, unsigned int good) override;
  void setBalancerForeignCdnTimeout(unsigned int seconds) override { foreignCdnTimeout = seconds; }
  void setBalancerFirstForeignCheckTimeout(unsigned int seconds) override { firstForeignCheckTimeout = seconds ? seconds : 60; }
  void setSilentMode(bool on) override;
  void setSilentModeSettings(unsigned int downloadLimit, unsigned int connectionsLimit) override;
  void addPeer(const char *host, int port) override;
  void setDHT(bool on) override;
  void setLSD(bool on) override;
  void setPeerExchange(bool on) override { peerExchange = on; }
  void setTorrentExchange(bool on) override { torrentExchange = on; }
  // Kept as a setting only: libtorrent 2.0 has no tracker exchange plug-in.
  void setTrackerExchange(bool on) override { trackerExchange = on; }
  void setUTP(bool on) override;
  void setIncomingEncryption(bool on) override;
  void setOutcomingEncryption(bool on) override;
  void setEncryptionLevel(int level) override;
  void setPreferRc4(bool on) override;
  void setDownloadLimit(unsigned int bytesPerSecond) override;
  void setUploadLimit(unsigned int bytesPerSecond) override;
  INyvora2DownloaderProject *registerProject(const char *name, const char *folder, INyvora2DownloaderProjectCB *cb) override;

  // Router port mapping (UPnP and NAT-PMP); on by default. Stored, applied to a running session.
  void setPortMapping(bool on);
  // The address the session listens on ("0.0.0.0", every interface, by default); an IPv6 address goes in
  // brackets. Stored; read when the session is made. Empty: nothing changes.
  void setListenAddress(const std::string &address);
  // Host of the DHT bootstrap router (port 6881). Stored; read when the DHT starts.
  void setDhtBootstrapRouter(const std::string &host);

  // The session, created on the first call. Safe to call from several threads.
  lt::session *getSession();
  // Whether the first action has made the session yet.
  bool hasSession() const;
  // Every setting the session is created with, as getSession would apply it now.
  lt::settings_pack sessionSettings() const;

  // Copies of the shared lists, taken under the loader's lock.
  std::set<std::string> getTrackers(int type) const;
  std::set<lt::tcp::endpoint> getPeers() const;
  NydHttpSeeds getHttpSeeds() const;
  // The pool itself: it locks itself, so the loader's lock is not needed around it.
  NydHttpSeeds &httpSeedPool() { return httpSeeds; }

  // The one place where the session's alerts are popped: an alert about a torrent whose action
  // registered a queue is copied into that queue, every other alert goes to onAlert. Any thread
  // may pump; the pops are taken one at a time.
  void pumpAlerts();
  void registerAlertQueue(const lt::sha1_hash &torrent, const std::shared_ptr<NydAlertQueue> &queue);
  // Drops the queue only when it is still the one registered for the torrent.
  void unregisterAlertQueue(const lt::sha1_hash &torrent, const NydAlertQueue *queue);

  // Alerts that no torrent's action takes go here.
  std::function<void(lt::alert *)> onAlert;

  static std::string peerFingerprint();

  // Once a second from a running download: while the limiter is what holds the download back, the
  // limit given to libtorrent is raised by what its limiter fell short of in the last seconds.
  void holdDownloadLimit();

  uint16_t listenPortFirst = 27032;
  uint16_t listenPortLast = 27042;
  bool dhtEnabled = true;
  bool lsdEnabled = true;
  bool peerExchange = true;
  bool trackerExchange = false;
  bool torrentExchange = true;
  bool utpEnabled = true;
  bool incomingEncryption = false;
  bool outgoingEncryption = false;
  int encryptionLevel = 3;
  bool preferRc4 = false;
  unsigned balancerSpeedMin = 0;
  unsigned balancerSpeedGood = 0;
  unsigned foreignCdnTimeout = 300;
  unsigned firstForeignCheckTimeout = 60;
  unsigned downloadLimit = 0;
  unsigned uploadLimit = 0;
  std::string statsdPrefix;
  bool silentMode = false;
  unsigned silentDownloadLimit = 0;
  unsigned silentConnectionsLimit = 50;
  bool portMapping = true;
  std::string listenAddress = "0.0.0.0";
  std::string dhtBootstrapRouter = "router.bittorrent.com";
  uint32_t sessionStartTime = 0;

  NydStorage storage;

  // Every registered project, by name and install folder.
  std::map<std::pair<std::string, NyPath>, NydProject *> projects;

private:
  void addTrackers(int type, const char **urls, unsigned count);
  void applyEncryption(lt::settings_pack &pack) const;
  // The download limit and the request sizes that let libtorrent keep it (0: unlimited).
  static void applyDownloadLimit(lt::settings_pack &pack, unsigned bytesPerSecond);
  void applyToSession(const lt::settings_pack &pack);
  // Stores a switch and gives its value to each of the session's settings named.
  void setSwitch(bool &stored, bool on, std::initializer_list<lt::settings_pack::bool_types> names);

  // Guards the session pointer, the projects, the tracker lists, the peers and the web seeds.
  NyCriticalSection guard;
  std::unique_ptr<lt::session> session;
  std::set<std::string> trackerLists[3];
  std::set<lt::tcp::endpoint> peers;
  NydHttpSeeds httpSeeds;

  void resetLimitFactor();
  unsigned effectiveDownloadLimit() const { return silentMode && silentDownloadLimit ? silentDownloadLimit : downloadLimit; }
  // The limit's correction: the factor on the user's limit, and the bytes received at the last looks
  // while the limiter held (a few seconds' worth).
  std::mutex limitLock;
  double limitFactor = 1.0;
  std::vector<std::pair<uint32_t, int64_t>> limitLooks;

  std::mutex alertsLock; // guards the queues and the last statistics
  std::map<lt::sha1_hash, std::shared_ptr<NydAlertQueue>> alertQueues;
  uint64_t statsSeq = 0;
  int64_t statsRecv = 0, statsSent = 0;
};
