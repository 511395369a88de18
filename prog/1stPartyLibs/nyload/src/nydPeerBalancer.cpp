/*
 * Adjusts a download's HTTP seeds tick by tick to hold its speed near a minimum and a desired
 * value. tick first matches heldSeeds with what the torrent really has, then samples speeds,
 * handles the highband seed and, once in 60 downloading ticks, swaps ordinary seeds by average
 * speed. Seeds come from the NydHttpSeeds pool and go back to it when they leave the torrent or
 * the balancer ends, so heldSeeds must stay in step with both.
 */
#include "nydPeerBalancer.h"

#include <nyload/nydHttpSeeds.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyStr.h>

#include <sys/types.h>

#include "nydLoader.h"
#include "nydTorrentLink.h"

static constexpr uint32_t MINUTE_TICKS = 60;
static constexpr uint32_t HIGH_BAND_TURN_TICKS = 300;
// The first check has to come before the first minute's evaluation at tick 60; a longer timeout
// switches the check off.
static constexpr uint64_t LAST_FIRST_CHECK = 59;
static constexpr size_t MAX_URL_SEEDS = 7; // one more is the eighth: then one is dropped before adding

static std::string speed_text(uint64_t bytesPerSecond)
{
  return NyStr::bytesString(int64_t(bytesPerSecond), "GB/s", "MB/s", "KB/s", "B/s");
}

// A limit of 0 means none. Speed 500 with limit 200 gives 200, while a speed of 0 stays 0.
static uint64_t capped(unsigned speed, unsigned limit) { return limit != 0 && limit < speed ? limit : speed; }

NydPeerBalancer::Settings NydPeerBalancer::Settings::fromLoader(const NydLoader &loader)
{
  Settings s;
  // Without the cap, a download held back by its own limit would look too slow and keep calling
  // for more seeds.
  s.minSpeed = capped(loader.balancerSpeedMin, loader.downloadLimit);
  s.desiredSpeed = capped(loader.balancerSpeedGood, loader.downloadLimit);
  s.foreignCdnTimeout = loader.foreignCdnTimeout;
  s.firstForeignCheckTimeout = loader.firstForeignCheckTimeout;
  return s;
}

// torrent and seeds are kept as references and used again in the destructor, so both must outlive
// the balancer.
NydPeerBalancer::NydPeerBalancer(NydTorrentLink &torrent, NydHttpSeeds &seeds, const std::string &project, const std::string &version,
  const Settings &settings)
  : torrent(torrent),
    seeds(seeds),
    project(project),
    version(version),
    minSpeed(settings.minSpeed),
    desiredSpeed(settings.desiredSpeed),
    foreignCdnTimeout(settings.foreignCdnTimeout),
    firstForeignCheckTimeout(settings.firstForeignCheckTimeout)
{
}

NydPeerBalancer::~NydPeerBalancer()
{
  // Seeds the torrent took at its start count too, even when it ends before the first tick.
  trackHeldSeeds();
  for (const std::string &url : heldSeeds)
    seeds.recall(url);
}

size_t NydPeerBalancer::urlSeedCount() const { return torrent.webSeeds().size(); }

void NydPeerBalancer::forgetSeed(const std::string &url)
{
  heldSeeds.erase(url);
  seedSpeeds.erase(url);
  if (url == highBandSeed)
    highBandSeed.clear();
}

void NydPeerBalancer::trackHeldSeeds()
{
  std::set<std::string> current;
  for (const NydTorrentLink::WebSeed &ws : torrent.webSeeds())
    current.insert(ws.url);
  for (auto it = heldSeeds.begin(); it != heldSeeds.end();)
  {
    // Copied, and the iterator moved on, before forgetSeed erases this element and ends the life
    // of both.
    const std::string url = *it++;
    if (current.count(url))
      continue;
    // libtorrent dropped it (an HTTP error, for one): back to the pool for the next torrent.
    NyDebug::out("HTTP seed %s left the torrent", url.c_str());
    seeds.recall(url);
    forgetSeed(url);
  }
  // Only seeds known to the pool are taken over, so a foreign URL is not recalled to it later.
  for (const std::string &url : current)
    if (!heldSeeds.count(url) && seeds.findFullUrl(url, project, version) != NydHttpSeeds::NO_SEED)
      heldSeeds.insert(url);
}

void NydPeerBalancer::tick()
{
  // Runs in any state, so lost seeds return to the pool even when the torrent is not downloading;
  // the counters below advance only while it is.
  trackHeldSeeds();
  if (torrent.state() != NydTorrentLink::DOWNLOADING)
    return;
  downloadTicks++;

  if (minSpeed != 0 && belowMinimum)
  {
    belowMinTicks++;
    // Equality makes this fire once per slow spell, as belowMinTicks goes back to 0 only when a
    // minute's average recovers. Zeroing highBandTicks makes the turn test below succeed in this
    // same tick.
    if (belowMinTicks == foreignCdnTimeout)
    {
      highBandActive = true;
      highBandTicks = 0;
      NyDebug::out("Couldn't reach average %s and turned on highband HTTP seed", speed_text(minSpeed).c_str());
    }
  }

  // Must precede the first check, which reads the sample pushed here.
  const std::string slowest = manageSpeedsAndHttpSeeds();

  bool firstCheckTurnedOn = false;
  if (downloadTicks == firstForeignCheckTimeout && firstForeignCheckTimeout <= LAST_FIRST_CHECK)
  {
    const SpeedStats::Sample byHttp = speeds.maxHttp(0), byP2p = speeds.maxP2p(0);
    const SpeedStats::Sample best = byHttp.first + byHttp.second > byP2p.first + byP2p.second ? byHttp : byP2p;
    const uint64_t total = best.first + best.second;
    if (minSpeed != 0 && minSpeed >= total)
    {
      NyDebug::out("After %zd sec downloading max p2p: %s; http: %s; total: %s that is less than minimal %s", ssize_t(firstForeignCheckTimeout),
        speed_text(best.first).c_str(), speed_text(best.second).c_str(), speed_text(total).c_str(), speed_text(minSpeed).c_str());
      NyDebug::out("Turned on highband HTTP seed usage");
      belowMinimum = true;
      highBandActive = true;
      highBandTicks = 0;
      // The rotation is done here, so firstCheckTurnedOn skips the block below and highBandTicks
      // advances once in this tick.
      rotateHighBand();
      highBandTicks++;
      firstCheckTurnedOn = true;
    }
    else
      NyDebug::out("After %zd sec downloading max p2p: %s; http: %s; total: %s that is more than minimal %s", ssize_t(firstForeignCheckTimeout),
        speed_text(best.first).c_str(), speed_text(best.second).c_str(), speed_text(total).c_str(), speed_text(minSpeed).c_str());
  }

  if (!firstCheckTurnedOn && highBandActive)
  {
    // A turn lasts 300 ticks, so the highband seed stays until its turn ends even if the speed
    // recovers earlier.
    if (highBandTicks % HIGH_BAND_TURN_TICKS == 0)
    {
      if (belowMinimum)
        rotateHighBand();
      else
        stopHighBand();
    }
    highBandTicks++;
  }

  if (downloadTicks % MINUTE_TICKS != 0)
    return;
  const SpeedStats::Sample avg = speeds.avg(0);
  const uint64_t total = avg.first + avg.second;
  NyDebug::out("Avg speed: p2p: %s; http: %s; total: %s. Desired speed: %s", speed_text(avg.first).c_str(), speed_text(avg.second).c_str(),
    speed_text(total).c_str(), desiredSpeed ? speed_text(desiredSpeed).c_str() : "n/a");
  if (minSpeed != 0)
  {
    // Leaving the slow state takes more than entering it. With minimum 100 and desired 300, an
    // average of 90 enters it, 200 keeps it and 300 ends it.
    if (belowMinimum)
      belowMinimum = total < (desiredSpeed ? desiredSpeed : minSpeed);
    else
      belowMinimum = total <= minSpeed;
    if (!belowMinimum)
      belowMinTicks = 0;
  }
  if (desiredSpeed == 0)
    return;
  // Below the desired speed, eight seeds drop to seven before one is added; at or above it, the
  // slowest ordinary seed is dropped and none is added.
  if (total < desiredSpeed)
  {
    if (urlSeedCount() > MAX_URL_SEEDS && !slowest.empty())
      disconnectSlowestHttpSeed(slowest);
    if (urlSeedCount() <= MAX_URL_SEEDS)
    {
      const std::string url = seeds.getSeed(project, version);
      if (!url.empty())
      {
        torrent.addUrlSeed(url);
        heldSeeds.insert(url);
        NyDebug::out("HTTP seed %s added", url.c_str());
      }
    }
  }
  else if (!slowest.empty())
    disconnectSlowestHttpSeed(slowest);
}

std::string NydPeerBalancer::manageSpeedsAndHttpSeeds()
{
  uint64_t p2p = 0, http = 0;
  for (const NydTorrentLink::Connection &c : torrent.connections())
    (c.urlSeed ? http : p2p) += uint64_t(c.downloadRate > 0 ? c.downloadRate : 0);
  speeds.push(p2p, http);

  for (const NydTorrentLink::WebSeed &ws : torrent.webSeeds())
  {
    if (seeds.isHighSeed(ws.url))
      continue;
    // An unconnected seed is sampled as 0, which pulls its average down and makes it likelier to
    // be picked.
    const uint64_t rate = ws.connected && ws.downloadRate > 0 ? uint64_t(ws.downloadRate) : 0;
    seedSpeeds.try_emplace(ws.url, SpeedStats(1)).first->second.push(0, rate);
  }

  const std::string *pick = nullptr;
  uint64_t pickSpeed = 0;
  for (const auto &[url, history] : seedSpeeds)
  {
    if (seeds.isHighSeed(url))
      continue;
    const uint64_t v = history.avg(0).second;
    // On a tie the seed visited first stays picked; with no ordinary seeds the result is empty.
    if (!pick || v < pickSpeed)
    {
      pick = &url;
      pickSpeed = v;
    }
  }
  return pick ? *pick : std::string();
}

void NydPeerBalancer::disconnectSlowestHttpSeed(const std::string &url)
{
  NyDebug::out("Slowest HTTP seed %s with average speed %s", url.c_str(), speed_text(seedSpeeds[url].avg(0).second).c_str());
  torrent.removeUrlSeed(url);
  seeds.recallLowerTier(url);
  NyDebug::out("HTTP seed %s removed", url.c_str());
  forgetSeed(url);
}

void NydPeerBalancer::rotateHighBand()
{
  const std::string old = highBandSeed;
  if (!old.empty())
    seeds.recall(old);
  // The old seed was recalled first, so the pool may offer it again, and then the torrent is left
  // alone. An empty answer still removes the old seed, and the next turn asks again.
  highBandSeed = seeds.getHighSeed(project, version);
  if (highBandSeed == old)
    return;
  NyDebug::out("Current highband HTTP seed changed from %s to %s", old.c_str(), highBandSeed.c_str());
  if (!old.empty())
  {
    torrent.removeUrlSeed(old);
    heldSeeds.erase(old);
    seedSpeeds.erase(old);
  }
  if (!highBandSeed.empty())
  {
    torrent.addUrlSeed(highBandSeed);
    heldSeeds.insert(highBandSeed);
  }
}

void NydPeerBalancer::stopHighBand()
{
  if (!highBandActive)
    return;
  NyDebug::out("Highband HTTP seed %s removed", highBandSeed.c_str());
  highBandActive = false;
  const std::string url = highBandSeed;
  // Empty when the pool had no highband seed to give or the seed already left the torrent;
  // clearing the flag is then enough.
  if (url.empty())
    return;
  torrent.removeUrlSeed(url);
  seeds.recall(url);
  forgetSeed(url);
}
