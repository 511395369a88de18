// The user's download limit, end to end on the loopback: the demo services serve as fast as they can
// (web seed and seeder), the launcher's downloader is held to the limit, and what it receives is read
// from its torrent while the download runs.
#include "app.h"
#include "demoLauncher.h"
#include "demoServices.h"
#include "downloaderProject.h"

#include <vestaTest/tempDir.h>

#include <nyvora2/nyDebug.h>

#include "src/nydLoader.h"

#include <gtest/gtest.h>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// What the torrent had received at one moment, seconds since the watch began.
struct Sample
{
  double t = 0;
  int64_t received = 0;
  bool downloading = false, done = false;
  int64_t wanted = 0;
  int64_t all = 0, doneBytes = 0, web = 0, bt = 0, redundant = 0;
  bool paused = false;
};

// Reads the downloader's one torrent every 20 ms until stopped.
class TorrentWatch
{
public:
  explicit TorrentWatch(NydLoader *loader)
  {
    worker = std::thread([this, loader] {
      const auto start = std::chrono::steady_clock::now();
      while (!quit)
      {
        // The session is made by the first action; the watch waits for the action's torrent.
        lt::session *s = loader->hasSession() ? loader->getSession() : nullptr;
        const std::vector<lt::torrent_handle> all = s ? s->get_torrents() : std::vector<lt::torrent_handle>();
        if (!all.empty())
        {
          const lt::torrent_status st = all.front().status();
          Sample x;
          x.t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          x.received = st.total_payload_download;
          x.all = st.total_download;
          x.doneBytes = st.total_wanted_done;
          x.redundant = st.total_redundant_bytes;
          x.paused = bool(st.flags & lt::torrent_flags::paused);
          x.downloading = st.state == lt::torrent_status::downloading;
          x.done = st.total_wanted > 0 && st.total_wanted_done == st.total_wanted;
          x.wanted = st.total_wanted;
          if (getenv("DEMO_TEST_LOG"))
          {
            std::vector<lt::peer_info> peers;
            all.front().get_peer_info(peers);
            for (const lt::peer_info &p : peers)
              (p.connection_type & (lt::peer_info::web_seed | lt::peer_info::http_seed) ? x.web : x.bt) += p.total_download;
          }
          std::lock_guard<std::mutex> g(lock);
          samples.push_back(x);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~TorrentWatch() { stop(); }
  void stop()
  {
    quit = true;
    if (worker.joinable())
      worker.join();
  }
  std::vector<Sample> taken()
  {
    std::lock_guard<std::mutex> g(lock);
    return samples;
  }

private:
  std::atomic<bool> quit{false};
  std::mutex lock;
  std::vector<Sample> samples;
  std::thread worker;
};

// Bytes received by time t, read off the straight line between the samples around it.
double received_at(const std::vector<Sample> &s, double t)
{
  for (size_t i = 1; i < s.size(); i++)
    if (s[i].t >= t)
    {
      const double span = s[i].t - s[i - 1].t;
      const double f = span > 0 ? (t - s[i - 1].t) / span : 1;
      return double(s[i - 1].received) + f * double(s[i].received - s[i - 1].received);
    }
  return s.empty() ? 0 : double(s.back().received);
}

// A limit in MiB/s, and whether the demo's seeder serves next to its web seed.
struct Rate
{
  int mib;
  bool seeder;
};
void PrintTo(const Rate &r, std::ostream *os) { *os << r.mib << " MiB/s" << (r.seeder ? " with the seeder" : ""); }

class DownloadLimit : public testing::TestWithParam<Rate>
{
protected:
  void SetUp() override
  {
    ASSERT_FALSE(tmp.root.empty());
    if (getenv("DEMO_TEST_LOG"))
      NyDebug::setExternalDebug([](const char *t) {
        static const auto t0 = std::chrono::steady_clock::now();
        fprintf(stderr, "[%.3f] %s", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), t);
      });
    setenv("XDG_CONFIG_HOME", tmp.path("config").c_str(), 1);
    o.folder = tmp.path("maker");
    o.mkrofs = MKROFS_EXE;
    // About ten seconds of download at the limit, nearly all of it one big file.
    o.game.smallFiles = 20;
    o.game.midFiles = 4;
    o.game.bigSize = int64_t(GetParam().mib) * 10 * 1024 * 1024 - 800 * 1024;
    o.game.pieceSize = 64 * 1024;
    o.tracker = o.seeder = GetParam().seeder;
    launcherDir = tmp.path("launcher");
    gameDir = tmp.path("inst/game");
    firstPort = 30000 + (getpid() % 270) * 10; // below the ephemeral range, as the end-to-end test
  }
  void TearDown() override
  {
    if (app::downloader_project)
      demo::launcher_stop();
    services.stop();
    if (chdir("/") != 0)
      ADD_FAILURE() << "chdir";
  }

  vesta_test::TempDir tmp{"demo_limit_"};
  demo::ServicesOptions o;
  demo::Services services;
  std::string launcherDir, gameDir;
  int firstPort = 0;
};
} // namespace

TEST_P(DownloadLimit, EverySecondKeepsTheLimitAndTheDownloadTakesSizeOverLimit)
{
  const int64_t limit = int64_t(GetParam().mib) * 1024 * 1024;
  std::string err;
  ASSERT_TRUE(services.start(o, err)) << err;
  ASSERT_TRUE(services.writeLauncherConfig(launcherDir, err)) << err;
  std::error_code ec;
  fs::copy(LAUNCHER_RES, launcherDir + "/launcher.rofs.bin", fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
  ASSERT_FALSE(ec) << ec.message();
  demo::LauncherOptions lo;
  lo.launcherDir = launcherDir;
  lo.gameDir = gameDir;
  lo.firstPort = firstPort;
  ASSERT_TRUE(demo::launcher_start(lo, err)) << err;
  NydLoader *loader = static_cast<NydLoader *>(app::nyload);
  loader->setDownloadLimit(unsigned(limit));

  TorrentWatch watch(loader);
  std::vector<demo::DriverView> views;
  ASSERT_TRUE(demo::run_driver(views, 120000)) << "the sequence did not end";
  watch.stop();
  ASSERT_FALSE(views.empty());
  ASSERT_TRUE(views.back().complete) << views.back().line();

  // From the moment the torrent may download (running, no longer paused) to the moment it has every
  // wanted byte.
  const std::vector<Sample> all = watch.taken();
  std::vector<Sample> s;
  for (const Sample &x : all)
    if ((x.downloading && !x.paused) || (!s.empty() && !x.done))
      s.push_back(x);
    else if (!s.empty() && x.done)
    {
      s.push_back(x);
      break;
    }
  ASSERT_GE(s.size(), 2u);
  ASSERT_TRUE(s.back().done) << "the watch never saw the download end";
  const double t0 = s.front().t, t1 = s.back().t;
  const double size = double(s.back().wanted);
  std::ostringstream timeline;
  for (double t = t0; t + 1 <= t1; t += 1)
    timeline << " " << int64_t(received_at(s, t + 1) - received_at(s, t));
  SCOPED_TRACE("bytes per second:" + timeline.str());
  if (getenv("DEMO_TEST_LOG"))
    for (const demo::SeedRequest &r : services.seedRequests())
      fprintf(stderr, "SEEDREQ %s %s %d %lld\n", r.path.c_str(), r.range.c_str(), r.status, (long long)r.bytes);
  if (getenv("DEMO_TEST_LOG"))
    for (const Sample &x : all)
      fprintf(stderr, "SAMPLE %.3f %lld %lld %lld %d %d web %lld bt %lld red %lld paused %d\n", x.t, (long long)x.received, (long long)x.all, (long long)x.doneBytes, x.downloading, x.done, (long long)x.web, (long long)x.bt, (long long)x.redundant, x.paused);

  for (double t = t0 + 2; t + 1 <= t1; t += 1)
  {
    const double bytes = received_at(s, t + 1) - received_at(s, t);
    EXPECT_NEAR(bytes, double(limit), 0.10 * double(limit)) << "second " << int(t - t0);
  }
  const double ideal = size / double(limit);
  EXPECT_NEAR(t1 - t0, ideal, 0.15 * ideal) << size << " bytes";
}

// DEMO_TEST_LOG=1 prints the samples.
INSTANTIATE_TEST_SUITE_P(WebSeed, DownloadLimit, testing::Values(Rate{1, false}, Rate{2, false}, Rate{5, false}));
INSTANTIATE_TEST_SUITE_P(WebSeedAndSeeder, DownloadLimit, testing::Values(Rate{1, true}, Rate{2, true}, Rate{5, true}));
