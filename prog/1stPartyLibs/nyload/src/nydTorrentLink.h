#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "nydWebSeedUrls.h"

// What the download statistics and the peer balancer need of one torrent. The action's thread drives
// them through this, never libtorrent's network thread, so tests can stand a fake in for the torrent.
class NydTorrentLink
{
public:
  struct Connection
  {
    bool urlSeed = false; // a web-seed connection; everything else counts as p2p
    int64_t downloadRate = 0; // payload bytes per second
  };
  struct WebSeed
  {
    std::string url;
    bool connected = false;
    int64_t downloadRate = 0; // of its current connection, 0 without one
  };

  // libtorrent's torrent_status::state_t values.
  enum
  {
    CHECKING_FILES = 1,
    DOWNLOADING = 3,
    FINISHED = 4,
    SEEDING = 5,
    CHECKING_RESUME_DATA = 7,
  };

  virtual ~NydTorrentLink() = default;
  // Takes what the readers below return for this tick.
  virtual void refresh() {}
  virtual int state() const = 0;
  virtual std::vector<Connection> connections() const = 0;
  // The torrent's URL seeds in its order.
  virtual std::vector<WebSeed> webSeeds() const = 0;
  virtual void addUrlSeed(const std::string &url) = 0;
  virtual void removeUrlSeed(const std::string &url) = 0;
  virtual void addTracker(const std::string &url) = 0;
};

// The link over a torrent of the loader's session: one status, one peer list and one URL-seed list per
// refresh. A web-seed connection belongs to the URL seed whose host and port it talks to.
class NydLtTorrentLink final : public NydTorrentLink
{
public:
  explicit NydLtTorrentLink(const lt::torrent_handle &handle);

  void refresh() override;
  int state() const override { return currentState; }
  std::vector<Connection> connections() const override;
  std::vector<WebSeed> webSeeds() const override;
  void addUrlSeed(const std::string &url) override;
  void removeUrlSeed(const std::string &url) override;
  void addTracker(const std::string &url) override;

private:
  lt::torrent_handle handle;
  NydWebSeedUrls seedUrls;
  int currentState = 0;
  std::vector<lt::peer_info> peers;
  std::set<std::string> urlSeeds; // by the seeds' own URLs
};
