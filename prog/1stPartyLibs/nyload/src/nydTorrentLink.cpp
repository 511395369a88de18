/*
 * Wraps a libtorrent handle for the statistics and the balancer. refresh() takes a snapshot of
 * state, peers and URL seeds, and the readers answer from it without asking libtorrent again. Seed
 * URLs are translated on the way in and out, so callers see the seeds' own URLs. A torrent that
 * has left the session yields an empty snapshot, not an exception.
 */
#include "nydTorrentLink.h"

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <nyvora2/nyUrl.h>

static bool is_web_seed(const lt::peer_info &p) { return bool(p.connection_type & lt::peer_info::web_seed); }

NydLtTorrentLink::NydLtTorrentLink(const lt::torrent_handle &handle) : handle(handle)
{
  try
  {
    if (const std::shared_ptr<const lt::torrent_info> ti = handle.is_valid() ? handle.torrent_file() : nullptr)
      seedUrls = NydWebSeedUrls(*ti);
  }
  catch (const std::exception &)
  {
    // The torrent left the session already: the link has nothing to steer.
  }
}

void NydLtTorrentLink::refresh()
{
  peers.clear();
  urlSeeds.clear();
  currentState = 0;
  if (!handle.is_valid())
    return;
  try
  {
    // No optional status fields are requested, as the state is filled in regardless.
    currentState = int(handle.status(lt::status_flags_t{}).state);
    handle.get_peer_info(peers);
    for (const std::string &url : handle.url_seeds())
      urlSeeds.insert(seedUrls.toSeed(url));
  }
  catch (const std::exception &)
  {
    // The torrent left the session between the checks: nothing to steer this tick.
    currentState = 0;
    peers.clear();
    urlSeeds.clear();
  }
}

std::vector<NydTorrentLink::Connection> NydLtTorrentLink::connections() const
{
  std::vector<Connection> res;
  res.reserve(peers.size());
  for (const lt::peer_info &p : peers)
    res.push_back({is_web_seed(p), int64_t(p.payload_down_speed)});
  return res;
}

std::vector<NydTorrentLink::WebSeed> NydLtTorrentLink::webSeeds() const
{
  std::vector<WebSeed> res;
  // A connection is credited to one seed at most: if two URLs share a host and port but one
  // connection exists, the URL that sorts first gets it.
  std::vector<bool> used(peers.size(), false);
  for (const std::string &url : urlSeeds)
  {
    WebSeed ws;
    ws.url = url;
    const NyUrl u(url);
    const std::string host = u.host();
    // A URL without a port is matched on its scheme's default, 443 for https and 80 otherwise.
    const int port = u.port(u.proto() == "https" ? 443 : 80);
    // libtorrent names a web-seed connection after the host it connected to.
    for (size_t i = 0; i < peers.size(); i++)
      if (!used[i] && is_web_seed(peers[i]) && peers[i].client == host && peers[i].ip.port() == port)
      {
        used[i] = true;
        ws.connected = true;
        ws.downloadRate = peers[i].payload_down_speed;
        break;
      }
    res.push_back(ws);
  }
  return res;
}

void NydLtTorrentLink::addUrlSeed(const std::string &url)
{
  if (url.empty() || !handle.is_valid())
    return;
  try
  {
    handle.add_url_seed(seedUrls.toTorrent(url));
    // Listed at once, so webSeeds() shows it before the next refresh.
    urlSeeds.insert(url);
  }
  catch (const std::exception &)
  {
    // The torrent left the session meanwhile.
  }
}

void NydLtTorrentLink::removeUrlSeed(const std::string &url)
{
  if (url.empty() || !handle.is_valid())
    return;
  try
  {
    handle.remove_url_seed(seedUrls.toTorrent(url));
  }
  catch (const std::exception &)
  {
  }
  // Dropped from the snapshot even when libtorrent threw.
  urlSeeds.erase(url);
}

void NydLtTorrentLink::addTracker(const std::string &url)
{
  if (url.empty() || !handle.is_valid())
    return;
  try
  {
    handle.add_tracker(lt::announce_entry(url));
  }
  catch (const std::exception &)
  {
  }
}
