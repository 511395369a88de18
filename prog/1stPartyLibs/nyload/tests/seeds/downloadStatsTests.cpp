/*
 * Drives the download statistics tick by tick against a fake torrent and compares the stats and
 * log lines that come out. One tick stands for one second, so 60 ticks reach the first report and
 * 300 ticks of seeding reach the seeder report. StatCapture installs itself in a global hook, so
 * it has to be alive while ticks run for a stat to be recorded.
 */
#include <gtest/gtest.h>

#include "fakeTorrent.h"
#include "src/nydDownloadStats.h"
#include "tests/nyTestSupport.h"

static void ticks(NydDownloadStats &s, int n)
{
  for (int i = 0; i < n; i++)
    s.tick();
}

TEST(DownloadStats, PrefixGetsOneDot)
{
  FakeTorrent t;
  struct Case
  {
    const char *given, *used;
  } cases[] = {{"", ""}, {"game", "game."}, {"game.", "game."}};
  for (const Case &c : cases)
    EXPECT_EQ(NydDownloadStats(t, {}, c.given).prefix, c.used) << c.given;
}

TEST(DownloadStats, EmptyPrefixSendsNothingButStillSamples)
{
  StatCapture sent;
  LogCapture log;
  FakeTorrent t;
  t.seeds.push_back({"http://a.b.c/seed/p/v", true, 100});
  NydDownloadStats s(t, {}, "");
  s.counter("error.finish");
  ticks(s, 60); // a stuck minute
  EXPECT_TRUE(sent.stats.empty());
  EXPECT_TRUE(log.lines().empty());
  // Sampling goes on without a prefix because the speeds and the host table are also read by
  // callers directly.
  EXPECT_EQ(s.speeds.count, 60u);
  EXPECT_EQ(s.hostSpeeds.count("a.b.c"), 1u);
}

TEST(DownloadStats, CounterSendsPrefixedName)
{
  StatCapture sent;
  LogCapture log;
  FakeTorrent t;
  NydDownloadStats s(t, {}, "pfx");
  s.counter("error.stuck");
  ASSERT_EQ(sent.stats.size(), 1u);
  EXPECT_EQ(sent.stats[0], (StatCapture::Stat{"pfx.error.stuck", 1, NYD_STAT_COUNTER}));
  EXPECT_TRUE(log.has("Stats \"pfx.error.stuck\" sent"));
}

TEST(DownloadStats, StuckBelow1024BytesPerSecond)
{
  struct Case
  {
    int64_t p2p, http;
    bool stuck;
  } cases[] = {{1023, 0, true}, {1000, 23, true}, {1024, 0, false}, {0, 1024, false}, {0, 0, true}};
  // The two sources are added before the comparison: 1000 + 23 = 1023 is stuck, 1024 from either
  // source alone is not. The 59 ticks send nothing, so the verdict falls exactly on the 60th.
  for (const Case &c : cases)
  {
    StatCapture sent;
    FakeTorrent t;
    t.p2pRates = {c.p2p};
    if (c.http)
      t.seeds.push_back({"http://h/s", true, c.http});
    NydDownloadStats s(t, {}, "x");
    ticks(s, 59);
    EXPECT_TRUE(sent.stats.empty());
    s.tick();
    bool stuck = false;
    for (const auto &st : sent.stats)
      stuck |= st.name == "x.error.stuck";
    EXPECT_EQ(stuck, c.stuck) << c.p2p << "+" << c.http;
  }
}

TEST(DownloadStats, HostGaugeInKibPerSecond)
{
  StatCapture sent;
  LogCapture log;
  FakeTorrent t;
  t.seeds.push_back({"http://cdn.example.net:8080/seed/p/v", true, 2560});
  NydDownloadStats s(t, {}, "pfx.");
  ticks(s, 60);
  // 2560 / 1024 = 2.5 is cut to 2. The port is dropped and the dots of the host become
  // underscores, since a dot separates the parts of a stat name.
  const StatCapture::Stat gauge{"pfx.http.hosts.cdn_example_net.speed", 2, NYD_STAT_GAUGE_INC};
  ASSERT_EQ(sent.stats.size(), 1u);
  EXPECT_EQ(sent.stats[0], gauge);
  EXPECT_TRUE(log.has("Stats \"pfx.http.hosts.cdn_example_net.speed\" 2 sent"));
}

TEST(DownloadStats, SilentHostIsDroppedAfterAMinute)
{
  FakeTorrent t;
  t.seeds.push_back({"http://h1/s", true, 500});
  NydDownloadStats s(t, {}, "");
  ticks(s, 5);
  t.seeds[0].connected = false; // lost its connection
  // The window holds 60 samples. After 5 + 59 = 64 ticks it covers ticks 5 to 64, so the traffic
  // of tick 5 still keeps the host; one more tick pushes it out.
  ticks(s, 59);
  EXPECT_EQ(s.hostSpeeds.count("h1"), 1u); // one sample of traffic still in the last 60
  s.tick();
  EXPECT_EQ(s.hostSpeeds.count("h1"), 0u);
}

TEST(DownloadStats, DownloadsByHostAndSpeedSums)
{
  FakeTorrent t;
  t.p2pRates = {10, 20};
  t.seeds = {{"http://same/a", true, 100}, {"http://same:81/b", true, 300}, {"http://off/c", false, 0}};
  NydDownloadStats s(t, {}, "");
  std::map<std::string, int32_t> d = s.getDownloads();
  // Both ports fold into one host key, whose value is 300, not the sum 400. The unconnected seed
  // gets no entry.
  EXPECT_EQ(d, (std::map<std::string, int32_t>{{"same", 300}}));
  int32_t p2p = 1, http = 2;
  s.getSpeed(p2p, http);
  // getSpeed adds to what the caller passes in: 1 + 10 + 20 = 31 and 2 + 100 + 300 = 402. A caller
  // that wants plain speeds must start from zero.
  EXPECT_EQ(p2p, 31);
  EXPECT_EQ(http, 402);
}

TEST(DownloadStats, SeedTrackersAfterFiveMinutesOfSeedingOnce)
{
  StatCapture sent;
  LogCapture log;
  FakeTorrent t;
  t.torrentState = NydTorrentLink::FINISHED;
  NydDownloadStats s(t, {"http://127.0.0.1:1/announce", "http://127.0.0.1:2/announce"}, "pfx");
  // FINISHED counts towards the wait just as SEEDING does, so 299 ticks here and one in the other
  // state make the 300.
  ticks(s, 299);
  EXPECT_TRUE(t.trackers.empty());
  EXPECT_TRUE(sent.stats.empty());
  t.torrentState = NydTorrentLink::SEEDING;
  s.tick();
  EXPECT_EQ(t.trackers, (std::vector<std::string>{"http://127.0.0.1:1/announce", "http://127.0.0.1:2/announce"}));
  EXPECT_TRUE(log.has("Using seed tracker http://127.0.0.1:1/announce"));
  ASSERT_EQ(sent.stats.size(), 1u);
  EXPECT_EQ(sent.stats[0].name, "pfx.p2p.seeder");
  ticks(s, 59);
  EXPECT_EQ(sent.stats.size(), 1u);
  s.tick(); // 360
  EXPECT_EQ(sent.stats.size(), 2u);

  // A pause restarts the wait; the trackers are not added again.
  t.torrentState = 0;
  s.tick();
  EXPECT_EQ(s.seedingTicks, 0u);
  t.torrentState = NydTorrentLink::SEEDING;
  ticks(s, 299);
  EXPECT_EQ(sent.stats.size(), 2u);
  s.tick();
  EXPECT_EQ(sent.stats.size(), 3u);
  EXPECT_EQ(t.trackers.size(), 2u);
}

TEST(DownloadStats, LeavingDownloadingRestartsTheMinute)
{
  StatCapture sent;
  FakeTorrent t;
  NydDownloadStats s(t, {}, "x");
  ticks(s, 59);
  t.torrentState = NydTorrentLink::CHECKING_FILES;
  s.tick();
  EXPECT_EQ(s.downloadTicks, 0u);
  t.torrentState = NydTorrentLink::DOWNLOADING;
  // Had the first 59 ticks been kept, the report would come on the first tick of this run instead
  // of the 60th.
  ticks(s, 59);
  EXPECT_TRUE(sent.stats.empty());
  s.tick();
  EXPECT_EQ(sent.stats.size(), 1u);
}
