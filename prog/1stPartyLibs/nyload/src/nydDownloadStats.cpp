/*
 * Samples a torrent's transfer rates and turns them into named metrics handed to a replaceable
 * hook. The torrent's state picks one of three paths in tick(): seeding, downloading or neither,
 * and each clears the tick counts of the others. Speed history grows only while downloading.
 */
#include "nydDownloadStats.h"

#include <nyload/nydStatsHooks.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyStr.h>
#include <nyvora2/nyUrl.h>

#include "nydTorrentLink.h"

NydStatsHooks nyd_stats_hooks;

static constexpr uint32_t SEED_TRACKER_TICKS = 300;
static constexpr uint32_t MINUTE_TICKS = 60;
static constexpr uint64_t STUCK_SPEED = 1024;

static bool send_stat(const std::string &name, int64_t value, int kind)
{
  // Loaded once, so the pointer tested is the one called even if the hook is swapped meanwhile;
  // without a hook the result is false and callers log nothing.
  NydSendStatFunc send = nyd_stats_hooks.sendStat.load();
  return send && send(name.c_str(), value, kind);
}

NydDownloadStats::NydDownloadStats(NydTorrentLink &torrent, const std::set<std::string> &seedTrackers, const std::string &statsdPrefix)
  : torrent(torrent), seedTrackers(seedTrackers), prefix(statsdPrefix)
{
  if (!prefix.empty() && prefix.back() != '.')
    prefix += '.';
}

void NydDownloadStats::counter(const char *name) const
{
  if (prefix.empty() || !name)
    return;
  const std::string full = prefix + name;
  if (send_stat(full, 1, NYD_STAT_COUNTER))
    NyDebug::out("Stats \"%s\" sent", full.c_str());
}

void NydDownloadStats::getSpeed(int32_t &p2p, int32_t &http) const
{
  for (const NydTorrentLink::Connection &c : torrent.connections())
    (c.urlSeed ? http : p2p) += int32_t(c.downloadRate);
}

std::map<std::string, int32_t> NydDownloadStats::getDownloads() const
{
  std::map<std::string, int32_t> res;
  for (const NydTorrentLink::WebSeed &ws : torrent.webSeeds())
    if (ws.connected)
      res[NyUrl(ws.url).host()] = int32_t(ws.downloadRate);
  return res;
}

void NydDownloadStats::tick()
{
  const int state = torrent.state();
  if (state == NydTorrentLink::FINISHED || state == NydTorrentLink::SEEDING)
  {
    seedingTicks++;
    if (seedingTicks >= SEED_TRACKER_TICKS)
    {
      // The flag outlives a return to downloading, so a later seeding spell adds no tracker twice.
      if (!seedTrackersAdded)
      {
        for (const std::string &url : seedTrackers)
        {
          NyDebug::out("Using seed tracker %s", url.c_str());
          torrent.addTracker(url);
        }
        seedTrackersAdded = true;
      }
      // 300 is a multiple of 60, so the first count goes out on the tick that adds the trackers,
      // the next at 360.
      if (seedingTicks % MINUTE_TICKS == 0)
        counter("p2p.seeder");
    }
    downloadTicks = 0;
    return;
  }
  seedingTicks = 0;
  if (state != NydTorrentLink::DOWNLOADING)
  {
    downloadTicks = 0;
    return;
  }

  downloadTicks++;
  uint64_t p2p = 0, http = 0;
  // A negative rate counts as 0, since the unsigned cast would make it a huge speed.
  for (const NydTorrentLink::Connection &c : torrent.connections())
    (c.urlSeed ? http : p2p) += uint64_t(c.downloadRate > 0 ? c.downloadRate : 0);
  speeds.push(p2p, http);

  const std::map<std::string, int32_t> downloads = getDownloads();
  for (const auto &[host, rate] : downloads)
    hostSpeeds.try_emplace(host, SpeedStats(60));
  // A host with no connected seed gets a 0 sample, so its average can sink to zero.
  for (auto &[host, history] : hostSpeeds)
  {
    auto it = downloads.find(host);
    history.push(0, it == downloads.end() || it->second < 0 ? 0 : uint64_t(it->second));
  }
  // Only a full history is dropped, so a host that just appeared at speed 0 stays.
  for (auto it = hostSpeeds.begin(); it != hostSpeeds.end();)
    if (it->second.count == uint64_t(it->second.capacity) && it->second.avg(0).second == 0)
      it = hostSpeeds.erase(it);
    else
      ++it;

  if (downloadTicks % MINUTE_TICKS != 0)
    return;
  const SpeedStats::Sample avg = speeds.avg(0);
  if (avg.first + avg.second < STUCK_SPEED)
    counter("error.stuck");
  if (prefix.empty())
    return;
  for (const auto &[host, history] : hostSpeeds)
  {
    const std::string name = prefix + "http.hosts." + NyStr::replace(host, '.', '_') + ".speed";
    // Whole units of 1024: an average of 1536 is sent as 1, and one below 1024 as 0.
    const int value = int(history.avg(0).second / 1024);
    if (send_stat(name, value, NYD_STAT_GAUGE_INC))
      NyDebug::out("Stats \"%s\" %d sent", name.c_str(), value);
  }
}
