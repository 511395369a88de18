#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "nydSpeedStats.h"

class NydTorrentLink;

// The download's statistics: once a second it samples the p2p and http speeds and the speed per web-seed
// host, once a minute it reports a stuck download and the host speeds, and after five minutes of seeding it
// announces to the seed trackers and counts seeding once a minute. The action sends its own counters
// through counter(). Metrics leave through nyd_stats_hooks; an empty prefix sends none.
class NydDownloadStats
{
public:
  NydDownloadStats(NydTorrentLink &torrent, const std::set<std::string> &seedTrackers, const std::string &statsdPrefix);

  void counter(const char *name) const;
  // Adds the connections' download rates (http for web seeds, p2p for the rest) without clearing first.
  void getSpeed(int32_t &p2p, int32_t &http) const;
  // Host of each connected web seed to its connection's download rate; a later seed of a host wins.
  std::map<std::string, int32_t> getDownloads() const;
  // Once a second, on the action's thread.
  void tick();

  NydTorrentLink &torrent;
  std::set<std::string> seedTrackers;
  bool seedTrackersAdded = false;
  std::map<std::string, SpeedStats> hostSpeeds;
  SpeedStats speeds{60};
  uint32_t seedingTicks = 0;
  uint32_t downloadTicks = 0;
  std::string prefix;
};
