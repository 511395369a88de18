#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <libtorrent/torrent_handle.hpp>

#include "nydDownloadStats.h"
#include "nydPeerBalancer.h"
#include "nydTorrentLink.h"

class NydHttpSeeds;
class NydLoader;

// The statistics and the peer balancer of one started torrent, ticked once a second from the download
// action's loop (libtorrent 2.0 keeps the torrent internals that plug-ins once read to itself). Free it
// when the torrent leaves the session: the balancer gives the seeds the torrent holds back to the pool.
class NydTorrentPlugins
{
public:
  // Monotonic milliseconds.
  typedef std::function<int64_t()> Clock;

  NydTorrentPlugins(std::unique_ptr<NydTorrentLink> link, const std::set<std::string> &seedTrackers, const std::string &statsdPrefix,
    NydHttpSeeds &seeds, const std::string &project, const std::string &version, const NydPeerBalancer::Settings &settings,
    Clock clock = nullptr);

  // For a torrent of the loader's session, with the loader's seed trackers, statsd prefix and balancer
  // settings; project and version are those of the loaded manifest.
  static std::unique_ptr<NydTorrentPlugins> create(const lt::torrent_handle &handle, const NydLoader &loader, NydHttpSeeds &seeds,
    const std::string &project, const std::string &version, Clock clock = nullptr);

  // One tick: the torrent is read once, then the statistics and the balancer run, in that order.
  void tick();
  // Ticks when a second has passed since the last tick (no catching up after a stall); true when it did.
  bool poll();

  NydTorrentLink &link() { return *torrentLink; }
  NydDownloadStats &stats() { return downloadStats; }
  NydPeerBalancer &balancer() { return peerBalancer; }

private:
  std::unique_ptr<NydTorrentLink> torrentLink;
  NydDownloadStats downloadStats;
  NydPeerBalancer peerBalancer;
  Clock clock;
  int64_t lastTick;
};
