/*
 * Drives one torrent's statistics and peer balancer from a polled clock. Both work on the same
 * link, which tick() refreshes first so that they see one snapshot.
 */
#include "nydTorrentPlugins.h"

#include <chrono>

#include "nydLoader.h"

static constexpr int64_t TICK_MS = 1000;

static int64_t monotonic_ms()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

NydTorrentPlugins::NydTorrentPlugins(std::unique_ptr<NydTorrentLink> link, const std::set<std::string> &seedTrackers,
  const std::string &statsdPrefix, NydHttpSeeds &seeds, const std::string &project, const std::string &version,
  const NydPeerBalancer::Settings &settings, Clock c)
  : torrentLink(std::move(link)),
    downloadStats(*torrentLink, seedTrackers, statsdPrefix),
    peerBalancer(*torrentLink, seeds, project, version, settings),
    clock(c ? std::move(c) : Clock(monotonic_ms)),
    lastTick(clock())
{
}

std::unique_ptr<NydTorrentPlugins> NydTorrentPlugins::create(const lt::torrent_handle &handle, const NydLoader &loader, NydHttpSeeds &seeds,
  const std::string &project, const std::string &version, Clock clock)
{
  return std::make_unique<NydTorrentPlugins>(std::make_unique<NydLtTorrentLink>(handle), loader.getTrackers(NydLoader::TRACKER_SEEDER),
    loader.statsdPrefix, seeds, project, version, NydPeerBalancer::Settings::fromLoader(loader), std::move(clock));
}

void NydTorrentPlugins::tick()
{
  torrentLink->refresh();
  downloadStats.tick();
  peerBalancer.tick();
}

bool NydTorrentPlugins::poll()
{
  const int64_t now = clock();
  if (now - lastTick < TICK_MS)
    return false;
  // Small delays don't add up: after a tick at 1000, a poll at 2300 records 2000 and the next is
  // due at 3000. A poll at 3500 records 3500, which skips the missed tick.
  lastTick = now - lastTick < 2 * TICK_MS ? lastTick + TICK_MS : now;
  tick();
  return true;
}
