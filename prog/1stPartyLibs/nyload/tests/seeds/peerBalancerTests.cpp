/*
 * Runs the peer balancer against a fake torrent and a real seed pool, and checks which web seeds
 * it adds, removes and gives back. At each minute mark it compares the average speed with the
 * desired one, adding a seed when below and dropping the slowest when above. A separate count of
 * ticks below the minimum speed turns the high band on, rotates it and turns it off. The last
 * tests cover the settings taken from the loader and the clock that drives the ticks. A seed on
 * the torrent must also be marked taken in the pool, so the tests draw from the pool before they
 * place a seed.
 */
#include <gtest/gtest.h>

#include <nyload/nydHttpSeeds.h>

#include "fakeTorrent.h"
#include "src/nydLoader.h"
#include "src/nydPeerBalancer.h"
#include "src/nydTorrentPlugins.h"
#include "tests/nyTestSupport.h"

static uint32_t first_candidate() { return 0; }

class PeerBalancerTest : public ::testing::Test
{
protected:
  // The defaults leave the first foreign check off, as it runs only with a timeout below 60, and
  // set the high band to turn after 300 slow ticks.
  NydPeerBalancer::Settings settings(uint64_t minSpeed, uint64_t desired, uint64_t foreign = 300, uint64_t firstCheck = 60)
  {
    NydPeerBalancer::Settings s;
    s.minSpeed = minSpeed;
    s.desiredSpeed = desired;
    s.foreignCdnTimeout = foreign;
    s.firstForeignCheckTimeout = firstCheck;
    return s;
  }
  // Takes a seed from the pool and puts it on the torrent, as the action does at the torrent's start.
  std::string startWith(int64_t rate)
  {
    std::string url = pool.getSeed("p", "v");
    // A fatal ASSERT cannot be used here, since it needs a function returning void; a dry pool is
    // reported and the test goes on.
    EXPECT_FALSE(url.empty());
    t.seeds.push_back({url, true, rate});
    return url;
  }
  static void ticks(NydPeerBalancer &b, int n)
  {
    for (int i = 0; i < n; i++)
      b.tick();
  }
  static bool anyLine(const LogCapture &log, const std::string &part)
  {
    for (const std::string &l : log.lines())
      if (l.find(part) != std::string::npos)
        return true;
    return false;
  }

  LogCapture log;
  FakeTorrent t;
  NydHttpSeeds pool{first_candidate};
};

TEST_F(PeerBalancerTest, WithoutSpeedsItOnlySamples)
{
  pool.add("http://h/a", 1);
  pool.addHigh("http://h/high");
  startWith(100);
  NydPeerBalancer b(t, pool, "p", "v", settings(0, 0));
  // The sample window is capped at 60 however many ticks run, and with both speeds at 0 no seed is
  // ever added or dropped.
  ticks(b, 600);
  EXPECT_TRUE(t.added.empty());
  EXPECT_TRUE(t.removed.empty());
  EXPECT_FALSE(b.highBandActive);
  EXPECT_EQ(b.speeds.count, 60u);
  EXPECT_TRUE(log.has("Avg speed: p2p: 0.0B/s; http: 100.0B/s; total: 100.0B/s. Desired speed: n/a"));
}

TEST_F(PeerBalancerTest, NotDownloadingCountsNothing)
{
  t.torrentState = NydTorrentLink::SEEDING;
  NydPeerBalancer b(t, pool, "p", "v", settings(1000, 2000));
  ticks(b, 120);
  EXPECT_EQ(b.downloadTicks, 0u);
  EXPECT_EQ(b.speeds.count, 0u);
}

TEST_F(PeerBalancerTest, BelowDesiredAddsOneSeedPerMinute)
{
  pool.add("http://h/a", 1);
  pool.add("http://h/b", 2);
  pool.add("http://h/c", 3);
  t.defaultRate = 100;
  NydPeerBalancer b(t, pool, "p", "v", settings(0, 1000));
  ticks(b, 59);
  EXPECT_TRUE(t.added.empty());
  b.tick();
  EXPECT_EQ(t.added, (std::vector<std::string>{"http://h/a/p/v"}));
  EXPECT_TRUE(log.has("HTTP seed http://h/a/p/v added"));
  ticks(b, 60);
  EXPECT_EQ(t.urls(), (std::vector<std::string>{"http://h/a/p/v", "http://h/b/p/v"}));
  EXPECT_TRUE(t.removed.empty());
  // The three seeds bring 300 of the 1000 wanted, so each mark still finds the speed too low but
  // has nothing left to draw. The minimum of 0 keeps the high band out of it.
  ticks(b, 600);
  EXPECT_FALSE(b.highBandActive);
  EXPECT_EQ(t.added.size(), 3u); // the pool ran dry
}

TEST_F(PeerBalancerTest, EighthSeedMakesRoomForANewOne)
{
  for (int i = 0; i < 9; i++)
    pool.add("http://h/" + std::to_string(i), 1);
  for (int i = 0; i < 8; i++)
    startWith(800 - 100 * i); // seed 7 is the slowest
  // Nine seeds are known and eight are on the torrent, at rates from 800 down to 100. The slowest
  // is dropped first, then id 8 is drawn.
  NydPeerBalancer b(t, pool, "p", "v", settings(0, 1000000));
  ticks(b, 60);
  EXPECT_EQ(t.removed, (std::vector<std::string>{"http://h/7/p/v"}));
  EXPECT_EQ(t.added, (std::vector<std::string>{"http://h/8/p/v"}));
  EXPECT_TRUE(log.has("Slowest HTTP seed http://h/7/p/v with average speed 100.0B/s"));
  EXPECT_TRUE(log.has("HTTP seed http://h/7/p/v removed"));
  // The dropped seed is given back and demoted below every tier.
  NydHttpSeeds::State s = pool.state();
  // The demotion gives 1 + 1 = 2, so seed 7 now ranks behind seed 8 in tier 1 and is not drawn
  // straight back.
  EXPECT_EQ(s.tiers[2], std::set<NydHttpSeeds::Id>{7});
  EXPECT_FALSE(s.taken[1].count(7));
}

TEST_F(PeerBalancerTest, SevenSeedsGetAnEighthWithoutDrop)
{
  for (int i = 0; i < 8; i++)
    pool.add("http://h/" + std::to_string(i), 1);
  for (int i = 0; i < 7; i++)
    startWith(100 + i);
  // Seven seeds are below the limit of eight, so the new one is added even though others are slow.
  NydPeerBalancer b(t, pool, "p", "v", settings(0, 1000000));
  ticks(b, 60);
  EXPECT_TRUE(t.removed.empty());
  EXPECT_EQ(t.added, (std::vector<std::string>{"http://h/7/p/v"}));
}

TEST_F(PeerBalancerTest, AtDesiredDropsCasualSeedsButNeverTheHighBand)
{
  pool.add("http://h/a", 1);
  pool.add("http://h/b", 1);
  pool.addHigh("http://h/high");
  startWith(300);
  startWith(200);
  const std::string high = pool.getHighSeed("p", "v");
  t.seeds.push_back({high, true, 100});
  // The total goes from 600 to 400 to 100 and stays above the desired 50 throughout. The high seed
  // is the slowest from the start, yet it is passed over and is the only one left.
  NydPeerBalancer b(t, pool, "p", "v", settings(0, 50));
  ticks(b, 60);
  EXPECT_EQ(t.removed, (std::vector<std::string>{"http://h/b/p/v"}));
  ticks(b, 60);
  EXPECT_EQ(t.removed, (std::vector<std::string>{"http://h/b/p/v", "http://h/a/p/v"}));
  ticks(b, 120);
  EXPECT_EQ(t.urls(), std::vector<std::string>{high});
  EXPECT_TRUE(t.added.empty());
}

TEST_F(PeerBalancerTest, EmptyPoolAddsNothingSilently)
{
  pool.add("http://h/a", 1);
  startWith(10);
  NydPeerBalancer b(t, pool, "p", "v", settings(0, 1000));
  ticks(b, 120);
  EXPECT_TRUE(t.added.empty());
  EXPECT_FALSE(anyLine(log, "added"));
}

TEST_F(PeerBalancerTest, ZeroForeignTimeoutNeverTurnsOnTheHighBand)
{
  pool.addHigh("http://h/high");
  // The speed is still recorded as too low; the zero timeout only stops the high band from acting
  // on it.
  NydPeerBalancer b(t, pool, "p", "v", settings(1000, 0, 0));
  ticks(b, 1000);
  EXPECT_TRUE(b.belowMinimum);
  EXPECT_FALSE(b.highBandActive);
  EXPECT_TRUE(t.added.empty());
}

TEST_F(PeerBalancerTest, HighBandAfterTheForeignTimeoutAndBackOff)
{
  pool.addHigh("http://h/high");
  NydPeerBalancer b(t, pool, "p", "v", settings(1000, 2000));
  ticks(b, 60);
  EXPECT_TRUE(b.belowMinimum); // the first minute mark found 0 <= 1000
  // The count starts after the mark at tick 60, so the high band comes on at tick 360, not at 300.
  ticks(b, 299);
  EXPECT_FALSE(b.highBandActive);
  b.tick(); // 300 ticks with the speed too low
  EXPECT_TRUE(b.highBandActive);
  EXPECT_TRUE(log.has("Couldn't reach average 1.0KB/s and turned on highband HTTP seed"));
  EXPECT_TRUE(log.has("Current highband HTTP seed changed from  to http://h/high/p/v"));
  EXPECT_EQ(t.urls(), std::vector<std::string>{"http://h/high/p/v"});

  // The speed recovers: the next minute mark clears the flag, the next 300-tick turn stops the high band.
  t.p2pRates = {5000};
  // The mark at tick 420 sees a window holding only the new rate and clears the flag. The high
  // band itself changes only on its own turn, 300 ticks after it came on: 360 + 300 = 660, so tick
  // 659 still finds it active.
  ticks(b, 60);
  EXPECT_FALSE(b.belowMinimum);
  EXPECT_EQ(b.belowMinTicks, 0u);
  EXPECT_TRUE(b.highBandActive);
  ticks(b, 239);
  EXPECT_TRUE(b.highBandActive);
  b.tick();
  EXPECT_FALSE(b.highBandActive);
  EXPECT_TRUE(log.has("Highband HTTP seed http://h/high/p/v removed"));
  EXPECT_TRUE(t.urls().empty());
  EXPECT_NE(pool.getFreeSeedId(0), NydHttpSeeds::NO_SEED); // given back
}

TEST_F(PeerBalancerTest, MinuteMarkInBetweenKeepsTheHighBandOff)
{
  pool.addHigh("http://h/high");
  NydPeerBalancer b(t, pool, "p", "v", settings(1000, 2000));
  ticks(b, 100);
  t.p2pRates = {3000};
  // The flag set at tick 60 would turn the high band on at tick 360. By the mark at tick 180 all
  // 60 samples are at 3000, so the flag is gone in time.
  ticks(b, 500);
  EXPECT_FALSE(b.belowMinimum);
  EXPECT_FALSE(b.highBandActive);
  EXPECT_TRUE(t.added.empty());
}

TEST_F(PeerBalancerTest, SoleHighBandSeedSurvivesRotation)
{
  pool.addHigh("http://h/high");
  NydPeerBalancer b(t, pool, "p", "v", settings(1000, 2000, 300, 30));
  // A first check at 30 turns the high band on at once, without the 300 slow ticks, and the next
  // turn falls on tick 330.
  ticks(b, 30);
  EXPECT_TRUE(b.highBandActive);
  log.clear();
  ticks(b, 300); // the next turn rotates
  EXPECT_FALSE(anyLine(log, "Current highband"));
  EXPECT_EQ(t.urls(), std::vector<std::string>{"http://h/high/p/v"});
  // The turn draws the same seed again, so it must stay on the torrent: removing and adding it
  // would break a working connection for nothing.
  EXPECT_EQ(t.removed.size(), 0u);
  EXPECT_EQ(pool.getFreeSeedId(0), NydHttpSeeds::NO_SEED);
}

TEST_F(PeerBalancerTest, RotationSwapsHighBandSeeds)
{
  uint32_t pick = 0;
  NydHttpSeeds seeds([&] { return pick; });
  seeds.addHigh("http://h/high1");
  seeds.addHigh("http://h/high2");
  NydPeerBalancer b(t, seeds, "p", "v", settings(1000, 2000, 300, 30));
  ticks(b, 30);
  EXPECT_EQ(t.urls(), std::vector<std::string>{"http://h/high1/p/v"});
  // The old seed is given back before the draw, so both are candidates at the turn.
  pick = 1;
  ticks(b, 300);
  EXPECT_EQ(t.urls(), std::vector<std::string>{"http://h/high2/p/v"});
  EXPECT_EQ(t.removed, std::vector<std::string>{"http://h/high1/p/v"});
  EXPECT_TRUE(log.has("Current highband HTTP seed changed from http://h/high1/p/v to http://h/high2/p/v"));
  NydHttpSeeds::State s = seeds.state();
  // Only the new seed is marked as taken; a mark left on id 0 would keep it out of every later
  // rotation.
  EXPECT_EQ(s.taken[0], std::set<NydHttpSeeds::Id>{1});
}

TEST_F(PeerBalancerTest, FirstForeignCheck)
{
  // The log divides by 1024 and keeps one decimal: 5000 / 1024 is shown as 4.9KB/s and the minimum
  // of 1000 as 1.0KB/s.
  struct Case
  {
    int64_t p2p;
    bool on;
    const char *line;
  } cases[] = {
    {0, true, "After 30 sec downloading max p2p: 0.0B/s; http: 0.0B/s; total: 0.0B/s that is less than minimal 1.0KB/s"},
    {5000, false, "After 30 sec downloading max p2p: 4.9KB/s; http: 0.0B/s; total: 4.9KB/s that is more than minimal 1.0KB/s"},
  };
  for (const Case &c : cases)
  {
    FakeTorrent torrent;
    NydHttpSeeds seeds;
    seeds.addHigh("http://h/high");
    torrent.p2pRates = {c.p2p};
    log.clear();
    NydPeerBalancer b(torrent, seeds, "p", "v", settings(1000, 0, 300, 30));
    // The check must fall on tick 30 exactly, so the tick before it has to leave the high band
    // off.
    ticks(b, 29);
    EXPECT_FALSE(b.highBandActive);
    b.tick();
    EXPECT_EQ(b.highBandActive, c.on) << c.p2p;
    EXPECT_TRUE(log.has(c.line)) << c.p2p;
    EXPECT_EQ(log.has("Turned on highband HTTP seed usage"), c.on);
    EXPECT_EQ(torrent.urls().size(), c.on ? 1u : 0u);
  }
  // A timeout of 60 or more never runs the first check.
  FakeTorrent torrent;
  log.clear();
  NydPeerBalancer b(torrent, pool, "p", "v", settings(1000, 0, 300, 60));
  ticks(b, 61);
  EXPECT_FALSE(anyLine(log, "After "));
}

TEST_F(PeerBalancerTest, SlowestByTheLastTickOnly)
{
  pool.add("http://h/a", 1);
  pool.add("http://h/b", 1);
  const std::string a = startWith(100), b = startWith(500);
  NydPeerBalancer bal(t, pool, "p", "v", settings(0, 1));
  ticks(bal, 59);
  // On average a is still far slower, (59 * 100 + 900) / 60 = 113 against 500, but at the mark
  // itself it runs at 900, so b is dropped.
  t.find(a)->downloadRate = 900;
  bal.tick();
  EXPECT_EQ(t.removed, std::vector<std::string>{b});
}

TEST_F(PeerBalancerTest, SeedsLeavingTheTorrentGoBackToThePool)
{
  pool.add("http://h/a", 1);
  pool.add("http://h/b", 1);
  pool.add("http://h/c", 2);
  const std::string a = startWith(100), b = startWith(100);
  // A URL seed of the torrent's own that merely begins with a pool base URL is not the pool's to take back.
  const std::string other = pool.getSeed("p", "v");
  t.seeds.push_back({"http://h/c/elsewhere", true, 1});
  {
    // The block ends the balancer's life before the pool is checked, because its destructor is
    // what gives back the seeds it still holds.
    NydPeerBalancer bal(t, pool, "p", "v", settings(0, 0));
    bal.tick();
    EXPECT_EQ(bal.heldSeeds, (std::set<std::string>{a, b}));
    // The seed is removed behind the balancer's back, which notices on its next tick by comparing
    // the torrent's seeds with heldSeeds.
    t.removeUrlSeed(a); // libtorrent dropped it
    bal.tick();
    EXPECT_TRUE(log.has("HTTP seed " + a + " left the torrent"));
    EXPECT_EQ(bal.heldSeeds, std::set<std::string>{b});
    EXPECT_EQ(pool.getFreeSeedId(1), 0u);
  }
  // The torrent went away: b is free again, the seed another torrent holds stays taken.
  NydHttpSeeds::State s = pool.state();
  EXPECT_TRUE(s.taken[1].empty());
  EXPECT_EQ(s.taken[2], std::set<NydHttpSeeds::Id>{2});
  EXPECT_EQ(other, "http://h/c/p/v");
}

TEST(PeerBalancerSettings, SpeedsCappedByTheDownloadLimit)
{
  NydLoader loader;
  loader.setBalancerSpeeds(500000, 800000);
  // Both speeds are cut to the limit, since a torrent held to 300000 could never reach 500000 and
  // would look slow forever. A limit of 0, used further down, means no cap.
  loader.downloadLimit = 300000;
  loader.setBalancerForeignCdnTimeout(120);
  loader.setBalancerFirstForeignCheckTimeout(0);
  NydPeerBalancer::Settings s = NydPeerBalancer::Settings::fromLoader(loader);
  EXPECT_EQ(s.minSpeed, 300000u);
  EXPECT_EQ(s.desiredSpeed, 300000u);
  EXPECT_EQ(s.foreignCdnTimeout, 120u);
  // The 0 given above comes back as 60, the value at which the first check no longer runs.
  EXPECT_EQ(s.firstForeignCheckTimeout, 60u);
  loader.downloadLimit = 0;
  s = NydPeerBalancer::Settings::fromLoader(loader);
  EXPECT_EQ(s.minSpeed, 500000u);
  EXPECT_EQ(s.desiredSpeed, 800000u);
}

TEST(TorrentPlugins, TicksOncePerSecondOfTheClock)
{
  int64_t now = 5000;
  auto link = std::make_unique<FakeTorrent>();
  // The reference is taken before the link is moved into the plugins, which then own the torrent;
  // it stays valid because the object itself does not move.
  FakeTorrent &t = *link;
  NydHttpSeeds pool;
  NydTorrentPlugins plugins(std::move(link), {}, "", pool, "p", "v", NydPeerBalancer::Settings(), [&] { return now; });
  EXPECT_FALSE(plugins.poll());
  now += 999;
  EXPECT_FALSE(plugins.poll());
  now += 1;
  EXPECT_TRUE(plugins.poll());
  EXPECT_EQ(plugins.stats().downloadTicks, 1u);
  EXPECT_EQ(plugins.balancer().downloadTicks, 1u);
  // The beat stays on whole seconds from the start: the poll at 7500 counts for 7000, so the next
  // is due at 8000, only 500 later. The stall up to 18000 yields a single tick, which makes 4 in
  // all.
  now += 1500; // a late poll keeps the beat
  EXPECT_TRUE(plugins.poll());
  now += 500;
  EXPECT_TRUE(plugins.poll());
  now += 10000; // a stall is not caught up
  EXPECT_TRUE(plugins.poll());
  EXPECT_FALSE(plugins.poll());
  EXPECT_EQ(plugins.balancer().downloadTicks, 4u);
  t.torrentState = NydTorrentLink::SEEDING;
  // tick() bypasses the clock, so the new state is counted without moving the time on.
  plugins.tick();
  EXPECT_EQ(plugins.stats().seedingTicks, 1u);
}
