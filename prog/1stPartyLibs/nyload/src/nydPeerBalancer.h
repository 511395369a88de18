#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "nydSpeedStats.h"

class NydHttpSeeds;
class NydLoader;
class NydTorrentLink;

// Keeps a download between its minimum and desired speeds by steering the torrent's web seeds: once a
// minute it adds a casual seed from the pool below the desired speed (dropping the slowest one at eight)
// or drops the slowest one at or above it; when the speed stays at the minimum or below for the foreign
// CDN timeout it adds a high-band seed and swaps it every 300 s until the speed has recovered.
class NydPeerBalancer
{
public:
  struct Settings
  {
    uint64_t minSpeed = 0;     // bytes per second; 0 is off
    uint64_t desiredSpeed = 0; // bytes per second; 0 is off
    uint64_t foreignCdnTimeout = 300;
    uint64_t firstForeignCheckTimeout = 60;

    // The loader's balancer settings, both speeds capped by its download limit.
    static Settings fromLoader(const NydLoader &loader);
  };

  NydPeerBalancer(NydTorrentLink &torrent, NydHttpSeeds &seeds, const std::string &project, const std::string &version,
    const Settings &settings);
  // Gives back every pool seed still on the torrent: the torrent is going away.
  ~NydPeerBalancer();

  // Once a second, on the action's thread.
  void tick();
  // A seed the torrent took elsewhere (at its start): given back with the others when the balancer goes.
  void holdSeed(const std::string &url) { heldSeeds.insert(url); }
  // Samples this tick's speeds; the full URL of the slowest casual web seed, or empty.
  std::string manageSpeedsAndHttpSeeds();
  void disconnectSlowestHttpSeed(const std::string &url);
  void rotateHighBand();
  void stopHighBand();

  SpeedStats speeds{60};
  std::map<std::string, SpeedStats> seedSpeeds;
  NydTorrentLink &torrent;
  NydHttpSeeds &seeds;
  std::string project, version;
  uint32_t downloadTicks = 0;
  uint32_t belowMinTicks = 0;
  uint32_t highBandTicks = 0;
  bool belowMinimum = false;
  bool highBandActive = false;
  std::string highBandSeed;
  uint64_t minSpeed = 0, desiredSpeed = 0;
  uint64_t foreignCdnTimeout = 0, firstForeignCheckTimeout = 0;

  // Pool seeds that the torrent holds, as last seen; one that leaves the torrent is given back.
  std::set<std::string> heldSeeds;

private:
  void trackHeldSeeds();
  void forgetSeed(const std::string &url);
  size_t urlSeedCount() const;
};
