// The balancer and the statistics over a real libtorrent session that downloads from three throttled web
// seeds on 127.0.0.1; the seeds' request logs show seeds being added and dropped.

#include <gtest/gtest.h>

#include <libtorrent/alert.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_status.hpp>

#include <nyload/nydHttpSeeds.h>

#include <algorithm>
#include <memory>

#include "src/nydLoader.h"
#include "src/nydTorrentPlugins.h"
#include "tests/nyTestSupport.h"
#include "tests/nydTestTorrents.h"
#include "webSeedServer.h"

namespace
{
const char *PROJECT = "game";
const char *VERSION = "1.0";

class WebSeedBalancer : public ::testing::Test
{
protected:
  void SetUp() override
  {
    nydt::makeFiles(tmp.dir + "/src", files);
    ti = std::make_shared<lt::torrent_info>(nydt::makeTorrentData(tmp.dir + "/src", files, {}), lt::from_span);
    const std::string prefix = std::string("/seed/") + PROJECT + "/" + VERSION + "/";
    for (int64_t rate : {96 * 1024, 96 * 1024, 32 * 1024})
      servers.push_back(std::make_unique<WebSeedServer>(tmp.dir + "/src", prefix, rate));
    for (size_t i = 0; i < servers.size(); i++)
    {
      ASSERT_NE(servers[i]->port, 0);
      pool.add(servers[i]->baseUrl(), int32_t(i + 1));
    }
    session = std::make_unique<lt::session>(nydt::quietSettings());
  }

  // One balancer second: wait for libtorrent a little, drain its alerts, advance the clock by a second.
  void tick()
  {
    session->wait_for_alert(std::chrono::milliseconds(20));
    std::vector<lt::alert *> alerts;
    session->pop_alerts(&alerts);
    now += 1000;
    ASSERT_TRUE(plugins->poll());
  }
  void ticksTo(uint32_t downloadTick)
  {
    for (int guard = 0; plugins->balancer().downloadTicks < downloadTick && guard < 2000; guard++)
      tick();
    ASSERT_EQ(plugins->balancer().downloadTicks, downloadTick) << "the torrent stopped downloading";
  }
  std::string fullUrl(size_t i) const { return servers[i]->baseUrl() + "/" + PROJECT + "/" + VERSION; }

  LogCapture log;
  TempDir tmp;
  const std::vector<std::pair<std::string, int>> files{{"a.bin", 8 << 20}, {"b.bin", 8 << 20}};
  std::shared_ptr<lt::torrent_info> ti;
  std::vector<std::unique_ptr<WebSeedServer>> servers;
  NydHttpSeeds pool{[] { return 0u; }};
  std::unique_ptr<lt::session> session;
  int64_t now = 0;
  std::unique_ptr<NydTorrentPlugins> plugins;
};
} // namespace

TEST_F(WebSeedBalancer, AddsSeedsBelowTheDesiredSpeedAndDropsThemAboveIt)
{
  // Nothing of this session reaches beyond the loopback.
  const lt::settings_pack sp = session->get_settings();
  EXPECT_FALSE(sp.get_bool(lt::settings_pack::enable_dht));
  EXPECT_FALSE(sp.get_bool(lt::settings_pack::enable_lsd));
  EXPECT_FALSE(sp.get_bool(lt::settings_pack::enable_upnp));
  EXPECT_FALSE(sp.get_bool(lt::settings_pack::enable_natpmp));

  lt::add_torrent_params p;
  p.ti = ti;
  p.save_path = tmp.dir + "/dl";
  lt::torrent_handle h = session->add_torrent(p);
  ASSERT_TRUE(h.is_valid());

  // As the download action starts its torrent: one casual seed from the pool.
  const std::string first = pool.getSeed(PROJECT, VERSION);
  ASSERT_EQ(first, fullUrl(0));
  h.add_url_seed(first);

  NydLoader loader;
  loader.setBalancerSpeeds(0, 64 << 20); // out of reach: a seed is added every minute
  plugins = NydTorrentPlugins::create(h, loader, pool, PROJECT, VERSION, [this] { return now; });

  ASSERT_NO_FATAL_FAILURE(ticksTo(59));
  EXPECT_TRUE(servers[0]->waitFor([&] { return servers[0]->requestCount() > 0; }, 10000));
  EXPECT_EQ(servers[1]->requestCount(), 0u);
  EXPECT_EQ(servers[2]->requestCount(), 0u);
  EXPECT_EQ(plugins->balancer().heldSeeds, std::set<std::string>{first});

  ASSERT_NO_FATAL_FAILURE(ticksTo(60));
  EXPECT_TRUE(log.has("HTTP seed " + fullUrl(1) + " added"));
  // libtorrent connects a new web seed on its own time; the balancer's clock stands still meanwhile.
  EXPECT_TRUE(servers[1]->waitFor([&] { return servers[1]->requestCount() > 0; }, 10000)) << "the second seed got no request";
  EXPECT_EQ(servers[2]->requestCount(), 0u);

  ASSERT_NO_FATAL_FAILURE(ticksTo(120));
  EXPECT_TRUE(log.has("HTTP seed " + fullUrl(2) + " added"));
  EXPECT_TRUE(servers[2]->waitFor([&] { return servers[2]->requestCount() > 0; }, 10000)) << "the third seed got no request";
  // Rates are libtorrent's own, measured over real seconds: sample them once the seeds deliver.
  EXPECT_TRUE(servers[0]->waitFor([&] { return h.status().download_payload_rate > 0; }, 10000)) << "no web seed delivers";
  // One tick while they deliver: the statistics see traffic from the web seeds' one host. (The ticks
  // after it pass faster than real time, so a host may show no rate in all of them.)
  tick();
  EXPECT_EQ(plugins->stats().hostSpeeds.count("127.0.0.1"), 1u);
  ASSERT_NO_FATAL_FAILURE(ticksTo(180));
  EXPECT_EQ(h.url_seeds(), (std::set<std::string>{fullUrl(0), fullUrl(1), fullUrl(2)}));
  EXPECT_GT(plugins->stats().speeds.avg(0).second, 0u);

  // At the desired speed the slowest seed goes, one per minute; its server hears from us no more.
  plugins->balancer().desiredSpeed = 1;
  for (uint32_t mark : {240u, 300u})
  {
    const std::set<std::string> before = h.url_seeds();
    ASSERT_NO_FATAL_FAILURE(ticksTo(mark));
    const std::set<std::string> after = h.url_seeds();
    ASSERT_EQ(after.size() + 1, before.size());
    std::string dropped;
    for (const std::string &u : before)
      if (!after.count(u))
        dropped = u;
    EXPECT_TRUE(log.has("HTTP seed " + dropped + " removed"));
    size_t idx = 0;
    while (idx < servers.size() && fullUrl(idx) != dropped)
      idx++;
    ASSERT_LT(idx, servers.size());
    WebSeedServer &srv = *servers[idx];
    EXPECT_TRUE(srv.waitFor([&] { return srv.openConnections() == 0; }, 10000)) << "still connected to " << dropped;
    const size_t requests = srv.requestCount();
    const int connections = srv.connectionsSeen();
    ASSERT_NO_FATAL_FAILURE(ticksTo(mark + 30));
    EXPECT_EQ(srv.requestCount(), requests) << dropped;
    EXPECT_EQ(srv.connectionsSeen(), connections) << dropped;
    // Given back and demoted below the three tiers.
    const NydHttpSeeds::State s = pool.state();
    for (const auto &[tier, ids] : s.tiers)
      if (ids.count(NydHttpSeeds::Id(idx)))
      {
        EXPECT_GT(tier, 3) << dropped;
      }
    for (const auto &[tier, ids] : s.taken)
      EXPECT_FALSE(ids.count(NydHttpSeeds::Id(idx))) << tier;
  }

  // The torrent leaves the session: the seed it still holds goes back to the pool.
  EXPECT_EQ(h.url_seeds().size(), 1u);
  session->remove_torrent(h);
  plugins.reset();
  for (const auto &[tier, ids] : pool.state().taken)
    EXPECT_TRUE(ids.empty()) << tier;
}

// A torrent that is gone: the link reads nothing and drops its changes; nothing throws.
TEST_F(WebSeedBalancer, LinkToAGoneTorrentIsQuiet)
{
  {
    NydLtTorrentLink never{lt::torrent_handle()};
    never.refresh();
    EXPECT_EQ(never.state(), 0);
    never.addUrlSeed(fullUrl(0));
    EXPECT_TRUE(never.webSeeds().empty());
  }
  lt::add_torrent_params p;
  p.ti = ti;
  p.save_path = tmp.dir + "/dl";
  lt::torrent_handle h = session->add_torrent(p);
  NydLtTorrentLink link(h);
  link.addUrlSeed(fullUrl(0));
  link.refresh();
  EXPECT_NE(link.state(), 0);
  EXPECT_EQ(link.webSeeds().size(), 1u);
  session.reset(); // the torrent goes with its session
  link.refresh();
  EXPECT_EQ(link.state(), 0);
  EXPECT_TRUE(link.webSeeds().empty());
  EXPECT_TRUE(link.connections().empty());
  link.addUrlSeed(fullUrl(1));
  link.removeUrlSeed(fullUrl(0));
  link.addTracker("http://127.0.0.1:1/announce");
  EXPECT_TRUE(link.webSeeds().empty());
}
