#include "nydLoader.h"

#include "nydDiskIo.h"
#include "nydProject.h"
#include "nydProjectPoll.h"
#include "nydSourceGuard.h"

#include <nyvora2/nyDebug.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/extensions/smart_ban.hpp>
#include <libtorrent/extensions/ut_metadata.hpp>
#include <libtorrent/extensions/ut_pex.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/session_stats.hpp>

namespace
{
// error, peer, storage, tracker, status, performance warning and file progress (file-completed alerts)
const int NYD_ALERT_MASK = 0x20025b;
const int NYD_CONNECTIONS_LIMIT = 50;
// libtorrent's tick, and the one while a download limit holds: the limiter hands out quota once a tick
// and lets a queued request go with what it has after 20 ticks, so at 500 ms the bytes come in lumps of
// up to ten seconds' worth. A web seed always asks for its whole range and so always waits the 20 ticks:
// at 3 ms its lumps are 60 ms' worth, small enough for every second to keep the limit.
const int NYD_DEFAULT_TICK_MS = 500;
const int NYD_LIMITED_TICK_MS = 3;
// libtorrent's block size and its default request queue, used unlimited.
const int NYD_BLOCK_SIZE = 16 * 1024;
const int NYD_DEFAULT_REQUEST_QUEUE = 500;
const int NYD_DEFAULT_URLSEED_REQUEST = 16 * 1024 * 1024;
// Threads of libtorrent's disk jobs. Buffered writes into one file hold its inode lock, and new files in one
// folder its lock: ten threads writing the blocks of one large file, or creating a game's many small files,
// spend their time queued on those locks (and the network thread's look at each new name waits behind them).
// Two keep a read of one piece from holding up the writes.
const int NYD_DISK_THREADS = 2;

uint32_t monotonicMs()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

// libtorrent puts peers on this machine and on the local networks in a peer class of their own that no rate
// limit reaches; the user's limits are meant for every byte, so every address goes to the global class.
void holdLocalPeersToLimits(lt::session &s)
{
  const std::uint32_t global = 1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
  lt::ip_filter classes;
  classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), global);
  classes.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), global);
  s.set_peer_class_filter(classes);
}

std::mutex alertPump; // pop_alerts is called from one thread at a time
std::mutex statsWait; // and getStats waits on the session's alerts alone
} // namespace

const char *NydLoader::trackerTypeName(int type)
{
  static const char *const names[] = {"global", "local", "seeder"};
  return type >= 0 && type < 3 ? names[type] : nullptr;
}

std::string NydLoader::peerFingerprint()
{
  static const std::string fp = lt::generate_fingerprint("ny", 3, 3, 1, 1);
  return fp;
}

NydLoader::NydLoader() : sessionStartTime(monotonicMs()) {}

NydLoader::~NydLoader()
{
  std::map<std::pair<std::string, NyPath>, NydProject *> owned;
  {
    std::lock_guard<NyCriticalSection> g(guard);
    owned.swap(projects);
  }
  for (auto &[key, project] : owned)
    delete project;
  storage.shutdown();
  std::unique_ptr<lt::session> s;
  {
    std::lock_guard<NyCriticalSection> g(guard);
    s = std::move(session);
  }
  if (s)
  {
    // Leaving trackers get one second, not half a minute, to answer the stop announce.
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::tracker_completion_timeout, 1);
    pack.set_int(lt::settings_pack::tracker_receive_timeout, 1);
    pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
    s->apply_settings(pack);
    NyDebug::out("Releasing LT session...");
    s.reset();
    NyDebug::out("LT session deleted");
  }
}

// ---- session ----

void NydLoader::applyEncryption(lt::settings_pack &pack) const
{
  pack.set_int(lt::settings_pack::out_enc_policy, outgoingEncryption ? lt::settings_pack::pe_forced : lt::settings_pack::pe_enabled);
  pack.set_int(lt::settings_pack::in_enc_policy, incomingEncryption ? lt::settings_pack::pe_forced : lt::settings_pack::pe_enabled);
  pack.set_int(lt::settings_pack::allowed_enc_level, encryptionLevel & 0xFF);
  pack.set_bool(lt::settings_pack::prefer_rc4, preferRc4);
}

void NydLoader::applyDownloadLimit(lt::settings_pack &pack, unsigned bytesPerSecond)
{
  using sp = lt::settings_pack;
  pack.set_int(sp::download_rate_limit, int(bytesPerSecond));
  // libtorrent lets a peer read only once the limiter has granted all it has asked for, and it asks for
  // every byte it has requested: with its default queue of 500 blocks a peer waits seconds for its grant
  // and then reads far past the limit in one go. Requests of a sixteenth of a second's worth keep the
  // flow even. A web seed's range is a second's worth (libtorrent asks for at least 1 MiB or a piece),
  // so that a peer next to it still finds blocks nobody has asked for. The socket's receive buffer of a
  // sixteenth of a second keeps the kernel from taking in much more than that ahead of the limiter, so a
  // web server does not see its answer sent long before the next request comes (and close the
  // connection as idle). These two apply to connections made after the change.
  // Near the end a peer with nothing left to ask for asks again for blocks already requested from
  // another; under a limit each such block costs the limited bandwidth twice, so while a limit holds a
  // block is asked for twice only once every piece left has been requested.
  pack.set_bool(sp::strict_end_game_mode, bytesPerSecond != 0);
  if (bytesPerSecond == 0)
  {
    pack.set_int(sp::tick_interval, NYD_DEFAULT_TICK_MS);
    pack.set_int(sp::max_out_request_queue, NYD_DEFAULT_REQUEST_QUEUE);
    pack.set_int(sp::urlseed_max_request_bytes, NYD_DEFAULT_URLSEED_REQUEST);
    pack.set_int(sp::recv_socket_buffer_size, 0);
    return;
  }
  pack.set_int(sp::tick_interval, NYD_LIMITED_TICK_MS);
  const int64_t slice = int64_t(bytesPerSecond) / 16;
  pack.set_int(sp::max_out_request_queue, int(std::clamp<int64_t>(slice / NYD_BLOCK_SIZE, 2, NYD_DEFAULT_REQUEST_QUEUE)));
  pack.set_int(sp::urlseed_max_request_bytes, int(std::clamp<int64_t>(int64_t(bytesPerSecond), NYD_BLOCK_SIZE, NYD_DEFAULT_URLSEED_REQUEST)));
  pack.set_int(sp::recv_socket_buffer_size, int(std::clamp<int64_t>(slice, NYD_BLOCK_SIZE, 4 * 1024 * 1024)));
}

void NydLoader::resetLimitFactor()
{
  std::lock_guard<std::mutex> g(limitLock);
  limitFactor = 1.0;
  limitLooks.clear();
}

void NydLoader::holdDownloadLimit()
{
  const unsigned limit = effectiveDownloadLimit();
  lt::session *s = nullptr;
  {
    std::lock_guard<NyCriticalSection> g(guard);
    s = session.get();
  }
  if (!s || limit == 0)
    return;
  std::lock_guard<std::mutex> g(limitLock);
  const uint32_t now = monotonicMs();
  if (!limitLooks.empty() && now - limitLooks.back().first < 900)
    return; // another download's second
  // The limiter holds the download back when a peer waits for its grant.
  int64_t received = 0;
  bool held = false;
  for (const lt::torrent_handle &h : s->get_torrents())
  {
    const lt::torrent_status st = h.status({});
    received += st.total_download;
    if (held || (st.flags & lt::torrent_flags::paused) || st.state != lt::torrent_status::downloading)
      continue;
    std::vector<lt::peer_info> peers;
    h.get_peer_info(peers);
    for (const lt::peer_info &p : peers)
      if (p.read_state & lt::peer_info::bw_limit)
        held = true;
  }
  if (!held || (!limitLooks.empty() && received < limitLooks.back().second))
  {
    limitLooks.clear(); // nothing to learn from a second the peers held back (or a torrent gone)
    if (held)
      limitLooks.emplace_back(now, received);
    return;
  }
  limitLooks.emplace_back(now, received);
  if (limitLooks.size() > 4)
    limitLooks.erase(limitLooks.begin());
  if (limitLooks.size() < 2)
    return;
  // libtorrent counts each tick's time in whole milliseconds and drops the rest, so with a fine tick
  // its limiter grants a few percent less than the limit, more on a busy machine. Half of what the last
  // seconds fell short of goes into the factor at a time, so that the quantum of one second does not
  // swing it; it never goes below the limit or far above it.
  const double span = double(limitLooks.back().first - limitLooks.front().first) / 1000.0;
  const double got = double(limitLooks.back().second - limitLooks.front().second) / span;
  if (got <= 0 || span <= 0)
    return;
  const double next = std::clamp(limitFactor * std::sqrt(double(limit) / got), 1.0, 1.2);
  if (std::abs(next - limitFactor) < 0.005)
    return;
  limitFactor = next;
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::download_rate_limit, int(std::min<double>(double(limit) * limitFactor, 2147483647.0)));
  s->apply_settings(pack);
}

lt::settings_pack NydLoader::sessionSettings() const
{
  using sp = lt::settings_pack;
  sp pack;
  pack.set_str(sp::peer_fingerprint, peerFingerprint());
  char agent[32];
  snprintf(agent, sizeof(agent), "nyload/3.3.%d%.d", 1, 1);
  pack.set_str(sp::user_agent, agent);
  pack.set_int(sp::mixed_mode_algorithm, sp::prefer_tcp);
  pack.set_int(sp::send_buffer_low_watermark, 2 * 1024 * 1024);
  pack.set_int(sp::send_buffer_watermark, 8 * 1024 * 1024);
  pack.set_int(sp::urlseed_wait_retry, 128);
  pack.set_bool(sp::announce_to_all_trackers, true);
  pack.set_bool(sp::announce_to_all_tiers, true);
  pack.set_int(sp::torrent_connect_boost, 16);
  pack.set_int(sp::peer_timeout, 90);
  pack.set_int(sp::peer_connect_timeout, 10);
  pack.set_int(sp::inactivity_timeout, 60);
  pack.set_int(sp::suggest_mode, sp::suggest_read_cache);
  pack.set_int(sp::handshake_timeout, 7);
  pack.set_int(sp::send_buffer_watermark_factor, 100);
  pack.set_int(sp::seed_choking_algorithm, sp::fastest_upload);
  pack.set_int(sp::connection_speed, 10);
  pack.set_int(sp::max_http_recv_buffer_size, 8 * 1024 * 1024);
  pack.set_int(sp::max_suggest_pieces, 15);
  pack.set_int(sp::dht_announce_interval, 600);
  pack.set_int(sp::unchoke_slots_limit, 16);
  pack.set_int(sp::connections_slack, 15);
  pack.set_bool(sp::anonymous_mode, false);
  pack.set_int(sp::alert_queue_size, 10000);
  pack.set_int(sp::aio_threads, NYD_DISK_THREADS);
  pack.set_int(sp::upload_rate_limit, int(uploadLimit));
  pack.set_int(sp::connections_limit, silentMode ? int(silentConnectionsLimit) : NYD_CONNECTIONS_LIMIT);
  applyDownloadLimit(pack, silentMode && silentDownloadLimit ? silentDownloadLimit : downloadLimit);
  pack.set_bool(sp::enable_outgoing_utp, silentMode ? false : utpEnabled);
  pack.set_bool(sp::enable_incoming_utp, silentMode ? false : utpEnabled);
  applyEncryption(pack);
  pack.set_int(sp::alert_mask, NYD_ALERT_MASK);
  // A source is what the ban falls on, not its address: a web seed and a peer (or two peers behind one
  // address) are separate sources, and one that sent bad data must not take the others with it.
  pack.set_bool(sp::allow_multiple_connections_per_ip, true);

  // The first free port of the range, on the listen address (all interfaces by default).
  pack.set_str(sp::listen_interfaces, listenAddress + ":" + std::to_string(listenPortFirst));
  pack.set_int(sp::max_retry_port_bind, listenPortLast > listenPortFirst ? listenPortLast - listenPortFirst : 0);

  pack.set_bool(sp::enable_dht, dhtEnabled);
  if (dhtEnabled)
    pack.set_str(sp::dht_bootstrap_nodes, dhtBootstrapRouter + ":6881");
  pack.set_bool(sp::enable_lsd, lsdEnabled);
  pack.set_bool(sp::enable_upnp, portMapping);
  pack.set_bool(sp::enable_natpmp, portMapping);
  return pack;
}

lt::session *NydLoader::getSession()
{
  std::lock_guard<NyCriticalSection> g(guard);
  if (session)
    return session.get();
  lt::session_params params(sessionSettings());
  params.extensions.clear(); // only the plug-ins chosen below
  params.disk_io_constructor = &nyd_disk_io_constructor;
  session = std::make_unique<lt::session>(std::move(params));
  if (peerExchange)
    session->add_extension(&lt::create_ut_pex_plugin);
  if (torrentExchange)
    session->add_extension(&lt::create_ut_metadata_plugin);
  session->add_extension(&lt::create_smart_ban_plugin);
  session->add_extension(&nyd_create_source_guard);
  holdLocalPeersToLimits(*session);
  sessionStartTime = monotonicMs();
  return session.get();
}

bool NydLoader::hasSession() const
{
  std::lock_guard<const NyCriticalSection> g(guard);
  return session != nullptr;
}

void NydLoader::applyToSession(const lt::settings_pack &pack)
{
  std::lock_guard<NyCriticalSection> g(guard);
  if (session)
    session->apply_settings(pack);
}

// ---- statistics ----

bool NydLoader::getStats(Nyvora2DownloaderStats *stats)
{
  lt::session *s = nullptr;
  {
    std::lock_guard<NyCriticalSection> g(guard);
    s = session.get();
  }
  if (!stats || !s)
    return false;
  std::lock_guard<std::mutex> one(statsWait); // one waiter on the session's alerts at a time
  uint64_t seq0;
  {
    std::lock_guard<std::mutex> g(alertsLock);
    seq0 = statsSeq;
  }
  s->post_session_stats();
  // Whoever pumps next, this thread or an action's, records the answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline)
  {
    s->wait_for_alert(std::chrono::milliseconds(50));
    pumpAlerts();
    std::lock_guard<std::mutex> g(alertsLock);
    if (statsSeq != seq0)
    {
      stats->totalDownload = statsRecv;
      stats->totalUpload = statsSent;
      stats->sessionTime = (monotonicMs() - sessionStartTime) / 1000;
      return true;
    }
  }
  return false;
}

namespace
{
// The copy of one alert that the download action's handlers read.
NydAlert copyAlert(lt::torrent_alert *a)
{
  NydAlert r;
  r.type = a->type();
  r.category = uint32_t(static_cast<std::uint32_t>(a->category()));
  r.message = a->message();
  r.handle = a->handle;
  if (auto *sc = lt::alert_cast<lt::state_changed_alert>(a))
  {
    r.newState = int(sc->state);
    r.prevState = int(sc->prev_state);
  }
  else if (auto *fc = lt::alert_cast<lt::file_completed_alert>(a))
    r.fileIndex = static_cast<int>(fc->index);
  else if (auto *fe = lt::alert_cast<lt::file_error_alert>(a))
  {
    r.error = fe->error;
    r.fileName = fe->filename();
    r.operation = fe->op;
  }
  else if (auto *te = lt::alert_cast<lt::torrent_error_alert>(a))
  {
    r.error = te->error;
    r.fileName = te->filename();
  }
  else if (auto *fr = lt::alert_cast<lt::fastresume_rejected_alert>(a))
    r.error = fr->error;
  else if (auto *sf = lt::alert_cast<lt::save_resume_data_failed_alert>(a))
    r.error = sf->error;
  else if (auto *sr = lt::alert_cast<lt::save_resume_data_alert>(a))
  {
    r.resume = sr->params;
    r.hasResume = true;
  }
  else if (auto *pb = lt::alert_cast<lt::peer_ban_alert>(a))
    r.endpoint = pb->endpoint;
  else if (auto *us = lt::alert_cast<lt::url_seed_alert>(a))
  {
    r.error = us->error;
    r.url = us->server_url();
  }
  return r;
}
} // namespace

void NydLoader::pumpAlerts()
{
  lt::session *s = nullptr;
  {
    std::lock_guard<NyCriticalSection> g(guard);
    s = session.get();
  }
  if (!s)
    return;
  static const int recvIdx = lt::find_metric_idx("net.recv_payload_bytes");
  static const int sentIdx = lt::find_metric_idx("net.sent_payload_bytes");
  // The popped alerts stay valid until the next pop, so everything is copied or handed on here.
  std::lock_guard<std::mutex> pump(alertPump);
  std::vector<lt::alert *> alerts;
  s->pop_alerts(&alerts);
  for (lt::alert *a : alerts)
  {
    if (auto *st = lt::alert_cast<lt::session_stats_alert>(a))
    {
      const auto counters = st->counters();
      std::lock_guard<std::mutex> g(alertsLock);
      statsRecv = recvIdx >= 0 ? counters[recvIdx] : 0;
      statsSent = sentIdx >= 0 ? counters[sentIdx] : 0;
      statsSeq++;
      continue;
    }
    std::shared_ptr<NydAlertQueue> target;
    if (auto *ta = dynamic_cast<lt::torrent_alert *>(a))
    {
      // A removed torrent's handle no longer knows its hash; the removal alert carries it.
      lt::sha1_hash hash;
      if (auto *rm = lt::alert_cast<lt::torrent_removed_alert>(a))
        hash = rm->info_hashes.get_best();
      else
        hash = ta->handle.info_hashes().get_best();
      std::lock_guard<std::mutex> g(alertsLock);
      auto it = alertQueues.find(hash);
      if (it != alertQueues.end())
        target = it->second;
      if (target)
        target->push(copyAlert(ta));
    }
    if (!target && onAlert)
      onAlert(a);
  }
}

void NydLoader::registerAlertQueue(const lt::sha1_hash &torrent, const std::shared_ptr<NydAlertQueue> &queue)
{
  std::lock_guard<std::mutex> g(alertsLock);
  alertQueues[torrent] = queue;
}

void NydLoader::unregisterAlertQueue(const lt::sha1_hash &torrent, const NydAlertQueue *queue)
{
  std::lock_guard<std::mutex> g(alertsLock);
  auto it = alertQueues.find(torrent);
  if (it != alertQueues.end() && it->second.get() == queue)
    alertQueues.erase(it);
}

void NydLoader::enableStatsd(const char *prefix)
{
  if (!prefix || !*prefix)
    return;
  statsdPrefix = prefix;
  NyDebug::out("Enabled statsd with prefix %s", prefix);
}

// ---- trackers, seeds, peers ----

void NydLoader::addTrackers(int type, const char **urls, unsigned count)
{
  if (!urls)
    return;
  std::lock_guard<NyCriticalSection> g(guard);
  for (unsigned i = 0; i < count; i++)
    if (urls[i] && *urls[i])
      trackerLists[type].insert(urls[i]);
}

std::set<std::string> NydLoader::getTrackers(int type) const
{
  std::lock_guard<const NyCriticalSection> g(guard);
  return type >= 0 && type < 3 ? trackerLists[type] : std::set<std::string>();
}

void NydLoader::addHttpSeed(const char *url, int tier)
{
  if (!url || !*url)
    return;
  std::lock_guard<NyCriticalSection> g(guard);
  httpSeeds.add(url, tier);
}

void NydLoader::addHighbandHttpSeed(const char *url)
{
  if (!url || !*url)
    return;
  std::lock_guard<NyCriticalSection> g(guard);
  httpSeeds.addHigh(url);
}

void NydLoader::forceHttpSeed(const char *url)
{
  if (!url || !*url)
    return;
  std::lock_guard<NyCriticalSection> g(guard);
  httpSeeds.addSeed(url, -1);
}

NydHttpSeeds NydLoader::getHttpSeeds() const
{
  std::lock_guard<const NyCriticalSection> g(guard);
  return httpSeeds;
}

void NydLoader::addPeer(const char *host, int port)
{
  if (!host || !*host)
    return;
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
    return;
  const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
  lt::tcp::endpoint ep(lt::address_v4(ntohl(sin->sin_addr.s_addr)), uint16_t(port));
  freeaddrinfo(res);
  std::set<lt::tcp::endpoint> all;
  std::vector<NydProject *> targets;
  {
    std::lock_guard<NyCriticalSection> g(guard);
    peers.insert(ep);
    all = peers;
    for (auto &[key, project] : projects)
      targets.push_back(project);
  }
  // Outside the loader's lock: a project's action may need the session while it connects.
  for (NydProject *project : targets)
    project->connectPeers(all);
}

std::set<lt::tcp::endpoint> NydLoader::getPeers() const
{
  std::lock_guard<const NyCriticalSection> g(guard);
  return peers;
}

INyvora2DownloaderProject *NydLoader::registerProject(const char *name, const char *folder, INyvora2DownloaderProjectCB *cb)
{
  if (!name || !*name || !folder || !*folder || !cb)
    return nullptr;
  const NyPath path{std::string(folder)};
  const std::pair<std::string, NyPath> key(name, path);
  std::lock_guard<NyCriticalSection> g(guard);
  auto it = projects.find(key);
  if (it != projects.end())
    return it->second;
  storage.loadProject(name);
  storage.registerFolder(path, name);
  NydProject *project = cb->usePoll() ? new NydProjectPoll(*this, name, path, cb) : new NydProject(*this, name, path, cb);
  projects[key] = project;
  return project;
}

// ---- settings ----

void NydLoader::setLookupPorts(unsigned short first, unsigned short last)
{
  listenPortFirst = first;
  listenPortLast = last;
}

void NydLoader::setBalancerSpeeds(unsigned int minimum, unsigned int good)
{
  balancerSpeedMin = minimum;
  balancerSpeedGood = good;
}

void NydLoader::setSilentMode(bool on)
{
  silentMode = on;
  NyDebug::out("Silent mode %s", on ? "on" : "off");
  lt::settings_pack pack;
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, on ? false : utpEnabled);
  pack.set_bool(lt::settings_pack::enable_incoming_utp, on ? false : utpEnabled);
  pack.set_int(lt::settings_pack::connections_limit, on ? int(silentConnectionsLimit) : NYD_CONNECTIONS_LIMIT);
  applyDownloadLimit(pack, on ? silentDownloadLimit : downloadLimit);
  resetLimitFactor();
  applyToSession(pack);
}

void NydLoader::setSilentModeSettings(unsigned int limit, unsigned int connections)
{
  silentDownloadLimit = limit;
  silentConnectionsLimit = connections;
}

void NydLoader::setDHT(bool on)
{
  dhtEnabled = on;
  lt::settings_pack pack;
  pack.set_bool(lt::settings_pack::enable_dht, on);
  if (on)
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, dhtBootstrapRouter + ":6881");
  applyToSession(pack);
}

void NydLoader::setDhtBootstrapRouter(const std::string &host)
{
  if (!host.empty())
    dhtBootstrapRouter = host;
}

void NydLoader::setSwitch(bool &stored, bool on, std::initializer_list<lt::settings_pack::bool_types> names)
{
  stored = on;
  lt::settings_pack pack;
  for (lt::settings_pack::bool_types name : names)
    pack.set_bool(name, on);
  applyToSession(pack);
}

void NydLoader::setLSD(bool on) { setSwitch(lsdEnabled, on, {lt::settings_pack::enable_lsd}); }

void NydLoader::setPortMapping(bool on)
{
  setSwitch(portMapping, on, {lt::settings_pack::enable_upnp, lt::settings_pack::enable_natpmp});
}

// Also while silent mode is on, which turns uTP off only until it ends.
void NydLoader::setUTP(bool on)
{
  setSwitch(utpEnabled, on, {lt::settings_pack::enable_outgoing_utp, lt::settings_pack::enable_incoming_utp});
}

void NydLoader::setListenAddress(const std::string &address)
{
  if (!address.empty())
    listenAddress = address;
}

void NydLoader::setIncomingEncryption(bool on)
{
  incomingEncryption = on;
  lt::settings_pack pack;
  applyEncryption(pack);
  applyToSession(pack);
}

void NydLoader::setOutcomingEncryption(bool on)
{
  outgoingEncryption = on;
  lt::settings_pack pack;
  applyEncryption(pack);
  applyToSession(pack);
}

void NydLoader::setEncryptionLevel(int level)
{
  encryptionLevel = level;
  lt::settings_pack pack;
  applyEncryption(pack);
  applyToSession(pack);
}

void NydLoader::setPreferRc4(bool on)
{
  preferRc4 = on;
  lt::settings_pack pack;
  applyEncryption(pack);
  applyToSession(pack);
}

void NydLoader::setDownloadLimit(unsigned int bytesPerSecond)
{
  downloadLimit = bytesPerSecond;
  NyDebug::out("Set download limit to %u (%.2f MB/sec)", bytesPerSecond, bytesPerSecond / 1048576.0);
  lt::settings_pack pack;
  applyDownloadLimit(pack, bytesPerSecond);
  resetLimitFactor();
  applyToSession(pack);
}

void NydLoader::setUploadLimit(unsigned int bytesPerSecond)
{
  uploadLimit = bytesPerSecond;
  NyDebug::out("Set upload limit to %u (%.2f MB/sec)", bytesPerSecond, bytesPerSecond / 1048576.0);
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::upload_rate_limit, int(bytesPerSecond));
  applyToSession(pack);
}

INyvora2Downloader *nyvora2_create_downloader() { return new NydLoader; }
