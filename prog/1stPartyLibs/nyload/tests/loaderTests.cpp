/*
 * Drives a NydLoader through its setters and checks what comes out, either in the settings pack it
 * would start a session with, in the running libtorrent session, or in its own stored fields. A
 * scratch configuration folder stands under each loader, and most tests add a wrapper that turns
 * discovery off and binds to loopback before a session can exist. Creation of the session is put
 * off until getSession, so a test picks its moment: setters called earlier must arrive through the
 * pack, later ones must reach the live session. The last test goes further and has a second
 * libtorrent session in a Python process report the peer id it receives.
 */
#include <gtest/gtest.h>

#include "src/nydLoader.h"

#include <chrono>
#include <unistd.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>

#include "nydTestLoader.h"
#include "tests/nyTestSupport.h"

using sp = lt::settings_pack;

namespace
{
// The loader's project store goes to a scratch configuration folder, not the user's.
struct ScratchConfig
{
  // Has to run before a loader is created, since it works by changing the environment of the whole
  // process.
  ScratchConfig()
  {
    // The old value is copied into a string because setenv may invalidate the pointer getenv gave.
    // The flag keeps "not set" apart from "set but empty", which the destructor must restore
    // differently.
    const char *old = getenv("XDG_CONFIG_HOME");
    had = old != nullptr;
    if (old)
      previous = old;
    setenv("XDG_CONFIG_HOME", dir.path("config").c_str(), 1);
  }
  // The body runs before the members are destroyed, so the variable points back to its old place
  // before dir goes.
  ~ScratchConfig()
  {
    if (had)
      setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  TempDir dir;
  bool had = false;
  std::string previous;
};

// A loader whose session sends nothing beyond the loopback: no DHT, LSD or router port mapping,
// and a listen range of its own so that test programs running side by side do not meet.
struct LocalLoader
{
  LocalLoader()
  {
    // Base to base + 9 makes ten ports: one first choice and nine to fall back on, which
    // SessionSettingsReadBack sees as max_retry_port_bind 9.
    const unsigned short base = nydt::listen_port_base();
    loader->setLookupPorts(base, (unsigned short)(base + 9));
    loader->setDHT(false);
    loader->setLSD(false);
    loader->setPortMapping(false);
    loader->setListenAddress("127.0.0.1");
  }
  // A test that frees the loader itself must set the pointer to null, or it would be freed a
  // second time here.
  ~LocalLoader()
  {
    if (loader)
      loader->free();
  }
  NydLoader *operator->() { return loader; }
  ScratchConfig config;
  // Declared after config on purpose: members are initialised in order, so the scratch folder is
  // in the environment before the loader is created. On the way out the loader is freed in the
  // destructor's body, before config puts the environment back.
  NydLoader *loader = static_cast<NydLoader *>(nyvora2_create_downloader());
};

// Pops alerts until one of type A arrives or the time is up.
template <class A>
std::string waitForAlert(lt::session &s, int seconds, std::function<bool(const A &)> accept = nullptr)
{
  // Returns the message of the first alert that matches, or an empty string at the deadline.
  // Alerts of other types, and those behind the match in the same batch, are dropped, so a later
  // call cannot find them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline)
  {
    // The short wait caps how far the loop can overrun its deadline when no alert comes.
    s.wait_for_alert(std::chrono::milliseconds(100));
    std::vector<lt::alert *> alerts;
    // libtorrent owns these alerts and keeps them only until the next pop_alerts, hence a string
    // is returned and not a pointer.
    s.pop_alerts(&alerts);
    for (lt::alert *a : alerts)
      if (const A *x = lt::alert_cast<A>(a))
        if (!accept || accept(*x))
          return x->message();
  }
  return std::string();
}
} // namespace

TEST(Loader, DefaultsThatReachOutAreReadBackNotRun)
{
  // Not a LocalLoader, whose constructor would overwrite the very defaults under test. Reading the
  // pack without calling getSession keeps DHT, LSD and port mapping from starting.
  ScratchConfig config;
  NydLoader *l = static_cast<NydLoader *>(nyvora2_create_downloader());
  const lt::settings_pack pack = l->sessionSettings();
  EXPECT_TRUE(pack.get_bool(sp::enable_dht));
  EXPECT_EQ(pack.get_str(sp::dht_bootstrap_nodes), "router.bittorrent.com:6881");
  EXPECT_TRUE(pack.get_bool(sp::enable_lsd));
  EXPECT_TRUE(pack.get_bool(sp::enable_upnp));
  EXPECT_TRUE(pack.get_bool(sp::enable_natpmp));
  EXPECT_EQ(pack.get_str(sp::listen_interfaces), "0.0.0.0:27032");
  // libtorrent moves one port up after each failed bind, so ten retries from 27032 reach as far as
  // 27042.
  EXPECT_EQ(pack.get_int(sp::max_retry_port_bind), 10);
  EXPECT_TRUE(l->peerExchange);
  EXPECT_TRUE(l->torrentExchange);
  EXPECT_FALSE(l->trackerExchange);
  EXPECT_TRUE(l->utpEnabled);
  EXPECT_EQ(l->encryptionLevel, 3);
  EXPECT_EQ(l->foreignCdnTimeout, 300u);
  EXPECT_EQ(l->firstForeignCheckTimeout, 60u);
  EXPECT_EQ(l->silentConnectionsLimit, 50u);
  Nyvora2DownloaderStats st;
  EXPECT_FALSE(l->getStats(&st)); // no session was made, so nothing was opened or contacted
  // The capture covers free() alone. Without a session neither release line may appear; the end of
  // SessionSettingsReadBack checks the opposite case.
  LogCapture log;
  l->free();
  EXPECT_FALSE(log.has("Releasing LT session..."));
  EXPECT_FALSE(log.has("LT session deleted"));
}

TEST(Loader, SessionSettingsReadBack)
{
  LocalLoader l;
  l->setUTP(false);
  l->setPeerExchange(false);
  l->setUploadLimit(12345);
  // Of 0x102 the session is expected to show 2, the low byte, as allowed_enc_level.
  l->setEncryptionLevel(0x102);
  l->setOutcomingEncryption(true);
  // The setters above ran before this call, so their values can reach the session only through its
  // creation.
  lt::session *s = l->getSession();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(l->getSession(), s); // made once

  const lt::settings_pack got = s->get_settings();
  struct IntCase
  {
    int name, value;
  };
  const IntCase ints[] = {
    {sp::mixed_mode_algorithm, 0}, {sp::send_buffer_low_watermark, 2097152}, {sp::send_buffer_watermark, 8388608},
    {sp::urlseed_wait_retry, 128}, {sp::torrent_connect_boost, 16}, {sp::peer_timeout, 90}, {sp::peer_connect_timeout, 10},
    {sp::inactivity_timeout, 60}, {sp::suggest_mode, 1}, {sp::handshake_timeout, 7}, {sp::send_buffer_watermark_factor, 100},
    {sp::seed_choking_algorithm, 1}, {sp::connection_speed, 10}, {sp::max_http_recv_buffer_size, 8388608},
    {sp::max_suggest_pieces, 15}, {sp::dht_announce_interval, 600}, {sp::unchoke_slots_limit, 16}, {sp::connections_slack, 15},
    {sp::alert_queue_size, 10000}, {sp::upload_rate_limit, 12345}, {sp::connections_limit, 50}, {sp::download_rate_limit, 0},
    {sp::out_enc_policy, sp::pe_forced}, {sp::in_enc_policy, sp::pe_enabled}, {sp::allowed_enc_level, 2},
    {sp::alert_mask, 0x20025b},
  };
  // The settings are plain integers here, so a failure prints the setting's name to tell the rows
  // apart.
  for (const IntCase &c : ints)
    EXPECT_EQ(got.get_int(c.name), c.value) << lt::name_for_setting(c.name);
  EXPECT_TRUE(got.get_bool(sp::announce_to_all_trackers));
  EXPECT_TRUE(got.get_bool(sp::announce_to_all_tiers));
  EXPECT_FALSE(got.get_bool(sp::anonymous_mode));
  EXPECT_FALSE(got.get_bool(sp::strict_end_game_mode));
  EXPECT_FALSE(got.get_bool(sp::enable_outgoing_utp));
  EXPECT_FALSE(got.get_bool(sp::enable_incoming_utp));
  EXPECT_FALSE(got.get_bool(sp::prefer_rc4));
  EXPECT_FALSE(got.get_bool(sp::enable_dht));
  EXPECT_FALSE(got.get_bool(sp::enable_lsd));
  EXPECT_FALSE(got.get_bool(sp::enable_upnp));
  EXPECT_FALSE(got.get_bool(sp::enable_natpmp));
  EXPECT_EQ(got.get_str(sp::user_agent), "nyload/3.3.11");
  EXPECT_EQ(got.get_str(sp::peer_fingerprint), "-ny3311-");
  EXPECT_EQ(got.get_int(sp::max_retry_port_bind), 9);
  EXPECT_EQ(got.get_str(sp::listen_interfaces), "127.0.0.1:" + std::to_string(l->listenPortFirst));

  // The port it listens on, from the listen alert.
  int port = 0;
  // The lambda stores the port of each listen alert but accepts only TCP, so the TCP port is the
  // one left in the variable. If no listen alert comes, port stays 0 and the lower bound below
  // fails.
  waitForAlert<lt::listen_succeeded_alert>(*s, 10, [&](const lt::listen_succeeded_alert &a) {
    port = a.port;
    return a.socket_type == lt::socket_type_t::tcp;
  });
  // A range and not the exact first port, because a port already taken makes libtorrent move on to
  // the next.
  EXPECT_GE(port, l->listenPortFirst);
  EXPECT_LE(port, l->listenPortLast);

  // Applied to the running session.
  LogCapture log;
  l->setDownloadLimit(1048576);
  EXPECT_TRUE(log.has("Set download limit to 1048576 (1.00 MB/sec)"));
  l->setUTP(true);
  l->setPreferRc4(true);
  l->setIncomingEncryption(true);
  l->setPeerExchange(true); // stored only
  // A snapshot: it does not follow later changes, so it is fetched again after each switch below.
  lt::settings_pack now = s->get_settings();
  EXPECT_EQ(now.get_int(sp::download_rate_limit), 1048576);
  EXPECT_TRUE(now.get_bool(sp::enable_outgoing_utp));
  EXPECT_TRUE(now.get_bool(sp::enable_incoming_utp));
  EXPECT_TRUE(now.get_bool(sp::prefer_rc4));
  EXPECT_EQ(now.get_int(sp::in_enc_policy), sp::pe_forced);

  // Silent mode with a silent limit of 0 lifts the download limit while it lasts.
  l->setSilentModeSettings(0, 7);
  // Connections drop from 50 to 7 and uTP goes off. A rate limit of 0 means unlimited to
  // libtorrent.
  l->setSilentMode(true);
  EXPECT_TRUE(log.has("Silent mode on"));
  now = s->get_settings();
  EXPECT_EQ(now.get_int(sp::download_rate_limit), 0);
  EXPECT_EQ(now.get_int(sp::connections_limit), 7);
  EXPECT_FALSE(now.get_bool(sp::enable_outgoing_utp));
  // Leaving silent mode must bring back the stored values, 1048576, 50 and uTP on, not the
  // defaults.
  l->setSilentMode(false);
  now = s->get_settings();
  EXPECT_EQ(now.get_int(sp::download_rate_limit), 1048576);
  EXPECT_EQ(now.get_int(sp::connections_limit), 50);
  EXPECT_TRUE(now.get_bool(sp::enable_incoming_utp));

  Nyvora2DownloaderStats st;
  // A value getStats could not produce, so the check for 0 or more proves the field was really
  // written.
  st.sessionTime = -1;
  ASSERT_TRUE(l->getStats(&st));
  EXPECT_EQ(st.totalDownload, 0);
  EXPECT_EQ(st.totalUpload, 0);
  EXPECT_GE(st.sessionTime, 0);
  EXPECT_LT(st.sessionTime, 60); // from the session's creation
  EXPECT_FALSE(l->getStats(nullptr));

  log.clear();
  l->free();
  l.loader = nullptr;
  const std::vector<std::string> lines = log.lines();
  // The second search starts from this line's position, so the test checks the order of the two
  // messages and not just their presence.
  auto rel = std::find(lines.begin(), lines.end(), "Releasing LT session...");
  ASSERT_NE(rel, lines.end());
  EXPECT_NE(std::find(rel, lines.end(), "LT session deleted"), lines.end());
}

// The three switches store their value and hand it to each of their session settings.
TEST(Loader, SwitchesReachTheirSettings)
{
  LocalLoader l;
  const struct
  {
    void (NydLoader::*set)(bool);
    std::vector<int> names;
  } cases[] = {
    {&NydLoader::setLSD, {sp::enable_lsd}},
    {&NydLoader::setPortMapping, {sp::enable_upnp, sp::enable_natpmp}},
    {&NydLoader::setUTP, {sp::enable_outgoing_utp, sp::enable_incoming_utp}},
  };
  // Both values are tried, so a switch that ignores its argument fails on one of them. No session
  // is made, which means turning these on sends nothing.
  for (const auto &c : cases)
    for (bool on : {true, false})
    {
      (l.loader->*c.set)(on);
      const lt::settings_pack pack = l->sessionSettings();
      for (int name : c.names)
        EXPECT_EQ(pack.get_bool(name), on) << lt::name_for_setting(name);
    }
  // An empty address keeps the one set before.
  l->setListenAddress("");
  EXPECT_EQ(l->sessionSettings().get_str(sp::listen_interfaces), "127.0.0.1:" + std::to_string(l->listenPortFirst));
}

// A limit holds for every peer, those on this machine and the local networks too, and the request sizes and
// the tick follow it, so that no peer waits long for a grant and then reads past the limit in one go.
TEST(Loader, DownloadLimitReachesEveryPeerInEvenSteps)
{
  LocalLoader l;
  lt::session *s = l->getSession();
  // The filter gives a bit mask with one bit per peer class. Equality demands the global class and
  // no other, since libtorrent by default puts local addresses in a class of their own that
  // escapes the global limit.
  const std::uint32_t global = 1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
  const lt::ip_filter classes = s->get_peer_class_filter();
  for (const char *address : {"127.0.0.1", "10.1.2.3", "192.168.1.1", "172.16.0.1", "169.254.1.1", "8.8.8.8", "::1", "fe80::1"})
    EXPECT_EQ(classes.access(lt::make_address(address)), global) << address;

  // The rows fit a sixteenth of a second of traffic for queue and receive buffer. At 5242880 that
  // is 327680 bytes, or 20 blocks of 16384. At 100000 it would be 6250 bytes, so the floors of 2
  // blocks and 16384 bytes hold; at 2000000000 the caps of 500 and 4194304 do. The web range is
  // one second's worth, capped at 16777216.
  const struct
  {
    unsigned limit;
    int queue, tick, webRange, recvBuffer;
  } cases[] = {
    {0, 500, 500, 16777216, 0},
    {1048576, 4, 3, 1048576, 65536},
    {5 * 1048576, 20, 3, 5242880, 327680},
    {100000, 2, 3, 100000, 16384},
    {2000000000u, 500, 3, 16777216, 4194304},
    // Cleared again: libtorrent's own tick and sizes, no fine tick left running.
    {0, 500, 500, 16777216, 0},
  };
  // The rows share one running session, so their order matters: the last one can only show a reset
  // because limits were set before it.
  for (const auto &c : cases)
  {
    l->setDownloadLimit(c.limit);
    const lt::settings_pack now = s->get_settings();
    EXPECT_EQ(now.get_int(sp::download_rate_limit), int(c.limit));
    EXPECT_EQ(now.get_int(sp::max_out_request_queue), c.queue) << c.limit;
    EXPECT_EQ(now.get_int(sp::tick_interval), c.tick) << c.limit;
    EXPECT_EQ(now.get_int(sp::urlseed_max_request_bytes), c.webRange) << c.limit;
    EXPECT_EQ(now.get_int(sp::recv_socket_buffer_size), c.recvBuffer) << c.limit;
    EXPECT_EQ(now.get_bool(sp::strict_end_game_mode), c.limit != 0) << c.limit;
  }
}

TEST(Loader, SilentAtCreationKeepsTheDownloadLimit)
{
  // Differs from the running case in SessionSettingsReadBack: there a silent limit of 0 lifts the
  // download limit, here the session starts with the 5000 still in force. The connection limit and
  // uTP follow silent mode in both.
  LocalLoader l;
  l->setDownloadLimit(5000);
  l->setSilentModeSettings(0, 9);
  l->setSilentMode(true);
  lt::settings_pack got = l->getSession()->get_settings();
  EXPECT_EQ(got.get_int(sp::download_rate_limit), 5000);
  EXPECT_EQ(got.get_int(sp::connections_limit), 9);
  EXPECT_FALSE(got.get_bool(sp::enable_outgoing_utp));
}

TEST(Loader, TrackersSeedsPeersAndStoredValues)
{
  LocalLoader l;
  const char *a[] = {"http://127.0.0.1:1/announce", nullptr, "http://127.0.0.1:2/announce", ""};
  const char *b[] = {"http://127.0.0.1:2/announce", "http://127.0.0.1:3/announce"};
  // Calls add to the set instead of replacing it. Null and empty entries are skipped, the tracker
  // on port 2 is held once though given twice, and a count of 0 or a null array changes nothing,
  // which leaves three.
  l->setTrackers(a, 4);
  l->setTrackers(b, 2);
  l->setTrackers(b, 0);
  l->setTrackers(nullptr, 3);
  EXPECT_EQ(l->getTrackers(NydLoader::TRACKER_GLOBAL),
    (std::set<std::string>{"http://127.0.0.1:1/announce", "http://127.0.0.1:2/announce", "http://127.0.0.1:3/announce"}));
  l->setLocalTrackers(b, 1);
  l->setSeedTrackers(b + 1, 1);
  EXPECT_EQ(l->getTrackers(NydLoader::TRACKER_LOCAL), (std::set<std::string>{"http://127.0.0.1:2/announce"}));
  EXPECT_EQ(l->getTrackers(NydLoader::TRACKER_SEEDER), (std::set<std::string>{"http://127.0.0.1:3/announce"}));
  EXPECT_STREQ(NydLoader::trackerTypeName(0), "global");
  EXPECT_STREQ(NydLoader::trackerTypeName(1), "local");
  EXPECT_STREQ(NydLoader::trackerTypeName(2), "seeder");

  // Tiers 0 and -5 both end up as 1, while 3 is kept. Tier 0 is left to highband seeds and -1 to
  // forced ones, so an ordinary seed cannot get into either by its number.
  l->addHttpSeed("127.0.0.1:8080/seed", 0);
  l->addHttpSeed("http://127.0.0.1:8081/seed", -5);
  l->addHttpSeed("http://127.0.0.1:8082/seed", 3);
  l->addHighbandHttpSeed("http://127.0.0.1:8083/seed");
  l->forceHttpSeed("http://127.0.0.1:8084/seed");
  l->addHttpSeed(nullptr, 2);
  l->addHttpSeed("", 2);
  NydHttpSeeds::State seeds = l->getHttpSeeds().state();
  ASSERT_EQ(seeds.baseUrls.size(), 5u);
  EXPECT_EQ(seeds.baseUrls[0].str(), "http://127.0.0.1:8080/seed"); // a scheme is added
  // Ids follow the order of adding: 0 and 1 are the seeds on ports 8080 and 8081, 4 is the forced
  // one.
  EXPECT_EQ(seeds.tiers[1], (std::set<NydHttpSeeds::Id>{0, 1}));
  EXPECT_EQ(seeds.tiers[3], (std::set<NydHttpSeeds::Id>{2}));
  EXPECT_EQ(seeds.tiers[0], (std::set<NydHttpSeeds::Id>{3}));
  EXPECT_EQ(seeds.tiers[-1], (std::set<NydHttpSeeds::Id>{4}));
  EXPECT_EQ(seeds.maxTier, 3);
  // The seed on port 8082 keeps its id 2 and leaves tier 3 for tier 0, so the number of URLs stays
  // at five.
  l->addHighbandHttpSeed("http://127.0.0.1:8082/seed"); // a known URL moves
  seeds = l->getHttpSeeds().state();
  EXPECT_EQ(seeds.baseUrls.size(), 5u);
  EXPECT_TRUE(seeds.tiers[3].empty());
  EXPECT_EQ(seeds.tiers[0], (std::set<NydHttpSeeds::Id>{2, 3}));

  // 70000 becomes 70000 - 65536 = 4464. The repeated call below adds no second entry, the host
  // name is stored resolved, and the null host is dropped, so two peers remain.
  l->addPeer("127.0.0.1", 70000); // the port is cut to 16 bits
  l->addPeer("localhost", 6881);
  l->addPeer("127.0.0.1", 70000);
  l->addPeer(nullptr, 1);
  std::set<lt::tcp::endpoint> peers = l->getPeers();
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers.count(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"), 70000 & 0xFFFF)), 1u);
  EXPECT_EQ(peers.count(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"), 6881)), 1u);

  // Zero is refused here and the default of 60 stays, whereas the foreign CDN timeout accepts
  // zero.
  l->setBalancerFirstForeignCheckTimeout(0);
  EXPECT_EQ(l->firstForeignCheckTimeout, 60u);
  l->setBalancerForeignCdnTimeout(0);
  EXPECT_EQ(l->foreignCdnTimeout, 0u);
  l->setBalancerSpeeds(100, 200);
  EXPECT_EQ(l->balancerSpeedMin, 100u);
  EXPECT_EQ(l->balancerSpeedGood, 200u);

  LogCapture log;
  // Null and empty prefixes neither replace the first one nor log; comparing the whole log proves
  // the single line.
  l->enableStatsd("game.launcher");
  l->enableStatsd(nullptr);
  l->enableStatsd("");
  EXPECT_EQ(l->statsdPrefix, "game.launcher");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Enabled statsd with prefix game.launcher"}));

  // Without a session the switches are only stored.
  l->setDHT(true);
  EXPECT_TRUE(l->dhtEnabled);
  l->setDHT(false);
  Nyvora2DownloaderStats st;
  EXPECT_FALSE(l->getStats(&st));
}

// The peer id prefix as a seeder on 127.0.0.1 sees it.
TEST(Loader, PeerIdAsSeenByASeeder)
{
  TempDir tmp;
  int st = 0;
  // The seeder: its own libtorrent session on loopback, nothing that reaches out.
  const std::string seeder =
    "import libtorrent as lt, os, sys, time, random\n"
    "os.chdir('" + tmp.root + "')\n"
    "os.makedirs('seed', exist_ok=True)\n"
    "open('seed/data.bin', 'wb').write(bytes(random.getrandbits(8) for _ in range(65536)))\n"
    "fs = lt.file_storage(); lt.add_files(fs, 'seed/data.bin')\n"
    "ct = lt.create_torrent(fs, 16384); lt.set_piece_hashes(ct, 'seed')\n"
    "open('data.torrent', 'wb').write(lt.bencode(ct.generate()))\n"
    "s = lt.session({'listen_interfaces': '127.0.0.1:0', 'enable_dht': False, 'enable_lsd': False,\n"
    "  'enable_upnp': False, 'enable_natpmp': False, 'alert_mask': lt.alert.category_t.connect_notification})\n"
    "h = s.add_torrent({'ti': lt.torrent_info('data.torrent'), 'save_path': 'seed'})\n"
    "while s.listen_port() == 0: time.sleep(0.01)\n"
    "open('port.tmp', 'w').write(str(s.listen_port())); os.rename('port.tmp', 'port')\n"
    "end = time.time() + 15\n"
    "while time.time() < end:\n"
    "  s.wait_for_alert(100)\n"
    "  for a in s.pop_alerts():\n"
    "    pid = bytes(a.pid.to_bytes()) if hasattr(a, 'pid') else b''\n"
    "    if pid[:1] == b'-':\n"
    "      print(pid[:8].decode('latin-1')); sys.exit(0)\n"
    "sys.exit(3)\n";
  tmp.write("seeder.py", seeder);
  FILE *proc = popen(("/usr/bin/python3 " + tmp.path("seeder.py")).c_str(), "r");
  ASSERT_NE(proc, nullptr);
  std::string portText;
  // Longer than the 15 seconds the script waits for a peer, counted from when its port file is in
  // place.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (portText.empty() && std::chrono::steady_clock::now() < deadline)
  {
    // The script writes the port under another name and renames it, so this reads a whole number
    // or nothing. The torrent file is written earlier still and is there once the port is.
    portText = tmp.read("port");
    if (portText.empty())
      usleep(10000);
  }
  // A failed ASSERT returns from the test at once, so the process has to be collected before it.
  if (portText.empty())
    pclose(proc);
  ASSERT_FALSE(portText.empty());

  LocalLoader l;
  lt::session *s = l->getSession();
  lt::add_torrent_params atp;
  lt::error_code ec;
  atp.ti = std::make_shared<lt::torrent_info>(tmp.path("data.torrent"), ec);
  ASSERT_FALSE(ec) << ec.message();
  // A folder apart from the seeder's, so the loader's session does not start out with the data.
  atp.save_path = tmp.path("leech");
  atp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed); // so that connect_peer is not dropped
  lt::torrent_handle h = s->add_torrent(atp);
  h.connect_peer(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"), (unsigned short)std::stoi(portText)));

  std::string out;
  // The output must be read before pclose, which closes the pipe. pclose then waits for the
  // script, whose status is 0 only when it has printed a prefix and 3 when its time ran out.
  append_stream(proc, out);
  st = pclose(proc);
  ASSERT_EQ(st, 0) << out;
  // These eight characters are the peer_fingerprint checked in SessionSettingsReadBack, this time
  // as they arrive in a real handshake.
  EXPECT_EQ(out.substr(0, 8), "-ny3311-") << out;
}
