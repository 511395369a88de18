#pragma once
// The maker's side on 127.0.0.1 only: the web service endpoints of an update (published versions of
// production and the release candidate, the nyp master, the CDN configuration), a Range-capable web
// seed, a BitTorrent tracker (opentracker, started here), a seeding libtorrent session, and a statsd
// sink; and the files that point the launcher at them.

#include "demoGame.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class NydSeeder;
namespace webserver
{
struct Context;
struct Connection;
} // namespace webserver

namespace demo
{
struct ServicesOptions
{
  std::string folder;           // the maker's files: web/, nyp/, tracker/, logs/
  GameSpec game;
  const char *mkrofs = nullptr; // writes the resource header images
  bool tracker = true;
  bool seeder = true;
  bool webSeed = true;          // listed in the CDN configuration
  int rateLimit = 0;            // bytes per second for the web seed and for the seeder each, 0: none
};

// One web seed request: path, Range header ("-" without one), status, body bytes sent.
struct SeedRequest
{
  std::string path, range;
  int status = 0;
  int64_t bytes = 0;
};

class Services
{
public:
  Services();
  ~Services();
  Services(const Services &) = delete;
  Services &operator=(const Services &) = delete;

  bool start(const ServicesOptions &o, std::string &err);
  void stop();

  // The version the web services publish for a tag ("" production, "production-rc" release candidate).
  void publish(const std::string &tag, const std::string &version);
  std::string published(const std::string &tag) const;
  // The manifest that the nyp master hands out for a version from now on, in place of the one made
  // with it (empty: the made one again); the seeder keeps the made one.
  void serveManifest(int version, const std::vector<uint8_t> &nyp);
  // What the CDN configuration offers from now on; without the tracker it names a closed loopback port,
  // so that neither the built-in trackers nor the seeder are reached.
  void offer(bool tracker, bool webSeed);

  // Writes config.blk (the launcher's keys, the service and torrent blocks that keep it on the loopback,
  // the demo block for the demo pack, a window size when none is set) and demo_services.blk (the
  // session's endpoints, the statsd sink) into the launcher folder; an existing config.blk keeps its
  // other keys.
  bool writeLauncherConfig(const std::string &launcherDir, std::string &err) const;

  // Holds (true) or releases the web seed's and the seeder's sending; a held web seed answer waits
  // between two writes, the seeder sends at one byte a second.
  void hold(bool on);
  bool held() const { return holding; }
  // Web seed body bytes written so far (also of answers still running).
  int64_t webSeedSent() const { return webSeedBytes; }
  int newsRequests() const { return newsCount; }
  // The news feed's answer: three items in the form the launcher inserts into its news container, each
  // "newsItem" with the id "news_item_<n>" and a "newsTitle" child with the text and a loopback link.
  std::string newsText() const;
  // The counters of /demo/stats as JSON.
  std::string statsJson() const;

  std::vector<SeedRequest> seedRequests() const;
  void clearSeedRequests();
  std::vector<std::string> statsdLines() const;
  int64_t seederUploaded() const;
  int seederPeers() const; // peers connected to the seeder now

  int httpPort() const { return port; }
  int trackerPort() const { return trackerPortNo; }
  int seederPort() const;
  int statsdPort() const { return statsdPortNo; }
  int statusPort() const { return statusPortNo; }
  std::string webSeedBase() const;
  std::string trackerUrl() const;

  const GameVersion &version(int n) const { return n == 1 ? v1 : v2; }
  const GameChanges &changes() const { return diff; }
  const ServicesOptions &options() const { return opts; }

private:
  static int onRequest(webserver::Connection *conn);
  int handle(webserver::Connection *conn);
  void serveSeed(webserver::Connection *conn, const std::string &rel, bool head);
  bool startTracker(std::string &err);
  void statsdLoop();
  void pace(size_t bytes);
  const GameVersion *byVersion(const std::string &v) const;
  std::vector<uint8_t> servedManifest(const GameVersion &v) const;

  ServicesOptions opts;
  GameVersion v1, v2;
  GameChanges diff;
  webserver::Context *web = nullptr;
  int port = 0;
  int trackerPortNo = 0;
  int statusPortNo = 0;
  pid_t trackerPid = -1;
  std::unique_ptr<NydSeeder> seeder;
  int statsdFd = -1, statsdPortNo = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> offerTracker{true}, offerWebSeed{true};
  std::thread statsdThread;

  mutable std::mutex lock;
  std::map<std::string, std::string> versions; // tag to version
  std::map<std::string, std::vector<uint8_t>> servedNyp; // version to the manifest served in its place
  std::vector<SeedRequest> requests;
  std::vector<std::string> metrics;
  std::atomic<bool> holding{false};
  std::atomic<int64_t> webSeedBytes{0};
  std::atomic<int> newsCount{0};
  std::mutex holdLock;
  std::condition_variable holdCv;
  std::mutex paceLock;
  std::chrono::steady_clock::time_point nextSend{};
};

// A port of 127.0.0.1, free a moment ago for TCP and UDP, that no outgoing connection is given meanwhile.
int free_loopback_port();
} // namespace demo
