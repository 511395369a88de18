#include "nydWebSeedUrls.h"

#include <libtorrent/torrent_info.hpp>

// libtorrent sends a one-file request's path as it is given.
static std::string escape_path(const std::string &path)
{
  static const char hex[] = "0123456789ABCDEF";
  std::string res;
  for (const char c : path)
  {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' ||
      u == '~' || u == '/';
    if (plain)
      res += c;
    else
    {
      res += '%';
      res += hex[u >> 4];
      res += hex[u & 15];
    }
  }
  return res;
}

NydWebSeedUrls::NydWebSeedUrls(const lt::torrent_info &ti)
{
  // The names the torrent was made with: the storage may be mapped elsewhere on disk.
  const lt::file_storage &fs = ti.orig_files();
  if (fs.num_files() == 1 && fs.file_path(lt::file_index_t(0)) != fs.name())
  {
    filePart = '/';
    filePart += escape_path(fs.file_path(lt::file_index_t(0)));
  }
}

std::string NydWebSeedUrls::toTorrent(const std::string &seed) const { return seed.empty() ? seed : seed + filePart; }

std::string NydWebSeedUrls::toSeed(const std::string &url) const
{
  if (filePart.empty() || url.size() <= filePart.size() || url.compare(url.size() - filePart.size(), filePart.size(), filePart) != 0)
    return url;
  return url.substr(0, url.size() - filePart.size());
}
