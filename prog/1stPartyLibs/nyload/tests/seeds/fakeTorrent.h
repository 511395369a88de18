#pragma once
// A torrent for the statistics and the balancer: its state, p2p connections and web seeds are set by the
// test; each connected web seed brings one web-seed connection at its rate.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nyload/nydStatsHooks.h>

#include "src/nydTorrentLink.h"

class FakeTorrent final : public NydTorrentLink
{
public:
  int state() const override { return torrentState; }
  std::vector<Connection> connections() const override
  {
    std::vector<Connection> res;
    for (int64_t r : p2pRates)
      res.push_back({false, r});
    for (const WebSeed &ws : seeds)
      if (ws.connected)
        res.push_back({true, ws.downloadRate});
    return res;
  }
  std::vector<WebSeed> webSeeds() const override { return seeds; }
  void addUrlSeed(const std::string &url) override
  {
    added.push_back(url);
    if (find(url))
      return;
    auto it = rateOf.find(url);
    seeds.push_back({url, true, it == rateOf.end() ? defaultRate : it->second});
  }
  void removeUrlSeed(const std::string &url) override
  {
    removed.push_back(url);
    seeds.erase(std::remove_if(seeds.begin(), seeds.end(), [&](const WebSeed &w) { return w.url == url; }), seeds.end());
  }
  void addTracker(const std::string &url) override { trackers.push_back(url); }

  WebSeed *find(const std::string &url)
  {
    for (WebSeed &w : seeds)
      if (w.url == url)
        return &w;
    return nullptr;
  }
  std::vector<std::string> urls() const
  {
    std::vector<std::string> res;
    for (const WebSeed &w : seeds)
      res.push_back(w.url);
    return res;
  }

  int torrentState = DOWNLOADING;
  std::vector<int64_t> p2pRates;
  std::vector<WebSeed> seeds;
  std::map<std::string, int64_t> rateOf; // rate of a seed when it is added
  int64_t defaultRate = 0;
  std::vector<std::string> added, removed, trackers;
};

// Captures what goes out through the downloader's statsd hook.
struct StatCapture
{
  struct Stat
  {
    std::string name;
    int64_t value;
    int kind;
    bool operator==(const Stat &o) const { return name == o.name && value == o.value && kind == o.kind; }
  };
  StatCapture()
  {
    current() = this;
    nyd_stats_hooks.sendStat = &StatCapture::send;
  }
  ~StatCapture()
  {
    nyd_stats_hooks.sendStat = nullptr;
    current() = nullptr;
  }
  static StatCapture *&current()
  {
    static StatCapture *c = nullptr;
    return c;
  }
  static bool send(const char *name, int64_t value, int kind)
  {
    current()->stats.push_back({name, value, kind});
    return true;
  }
  std::vector<Stat> stats;
};
