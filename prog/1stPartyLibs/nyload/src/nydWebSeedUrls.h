#pragma once

#include <string>

#include <libtorrent/fwd.hpp>

// libtorrent asks the web seeds of a torrent with one file for the seed's URL itself, as for a torrent in
// single-file form; a torrent in multi-file form keeps that file inside its folder, below the seed like
// every multi-file torrent's, so libtorrent is given "<seed>/<file path>" for it. Everything of ours knows
// a seed by its own URL and translates where libtorrent is met.
class NydWebSeedUrls
{
public:
  NydWebSeedUrls() = default;
  explicit NydWebSeedUrls(const lt::torrent_info &ti);

  // The URL libtorrent is given for a seed.
  std::string toTorrent(const std::string &seed) const;
  // The seed that one of libtorrent's URLs stands for; a URL of no seed of ours comes back as it is.
  std::string toSeed(const std::string &url) const;

private:
  std::string filePart; // "/<escaped file path>"; empty when libtorrent asks the right path itself
};
