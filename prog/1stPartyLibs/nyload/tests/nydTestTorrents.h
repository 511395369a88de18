#pragma once
// Torrents made by the tests: files with varied content, libtorrent's own metadata over them,
// and a session that talks to nobody.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include <nyload/nydUtils.h>
#include <nyvora2/nyFs.h>

namespace nydt
{
const int PIECE = 16384;

// Files under root/ of the temporary folder, content that differs from byte to byte and file to file.
inline void makeFiles(const std::string &dir, const std::vector<std::pair<std::string, int>> &files, const std::string &root = "root")
{
  for (size_t f = 0; f < files.size(); f++)
  {
    std::vector<uint8_t> data((size_t)files[f].second);
    for (size_t i = 0; i < data.size(); i++)
      data[i] = uint8_t((i * 131 + f * 17 + (i >> 8)) & 0xff);
    const NyPath path(dir + "/" + root + "/" + files[f].first);
    NyFs::createTree(path.base());
    ASSERT_TRUE(NyFs::saveFile(path, data));
  }
}

// The bencoded metadata of files under dir/root; edit, when given, may add keys before encoding.
inline std::vector<char> makeTorrentData(const std::string &dir, const std::vector<std::pair<std::string, int>> &files, lt::create_torrent::flags_t flags,
  const std::string &root = "root", const std::function<void(lt::entry &)> &edit = nullptr, int pieceSize = PIECE)
{
  lt::file_storage fs;
  for (const auto &[name, size] : files)
    fs.add_file(root + "/" + name, size);
  lt::create_torrent ct(fs, pieceSize, flags);
  lt::set_piece_hashes(ct, dir);
  std::vector<char> buf;
  lt::entry e = ct.generate();
  if (edit)
    edit(e);
  lt::bencode(std::back_inserter(buf), e);
  return buf;
}

// A manifest over the files under dir/root: the torrent with each file's digest and time, and the
// "nyp" part for project "game"; tags map a tag ("pack_maps") to the path masks of its files.
inline std::vector<char> makeManifestData(const std::string &dir, const std::vector<std::pair<std::string, int>> &files, const std::string &root,
  const std::string &version, const std::map<std::string, std::vector<std::string>> &tags, int64_t mtime, int pieceSize = PIECE)
{
  const std::string base = dir + "/" + root;
  return makeTorrentData(dir, files, lt::create_torrent::v1_only, root, [&](lt::entry &e) {
    for (lt::entry &f : e["info"]["files"].list())
    {
      if (const lt::entry *attr = f.find_key("attr"); attr && attr->string().find('p') != std::string::npos)
        continue;
      std::string rel;
      for (const lt::entry &part : f["path"].list())
        rel += (rel.empty() ? "" : "/") + part.string();
      std::vector<uint8_t> content;
      NyFs::loadFile(NyPath(base + "/" + rel), content);
      const std::vector<uint8_t> h = nyd_sha1(content.data(), content.size());
      f["sha1"] = std::string(h.begin(), h.end());
      f["mtime"] = mtime;
    }
    e["nyp"]["project"] = "game";
    e["nyp"]["version"] = version;
    e["nyp"]["nyp_version"] = 2;
    e["nyp"]["tags"] = lt::entry::dictionary_type();
    for (const auto &[tag, masks] : tags)
    {
      lt::entry::list_type l;
      for (const std::string &m : masks)
        l.emplace_back(m);
      e["nyp"]["tags"][tag][""] = l;
    }
  }, pieceSize);
}

inline std::shared_ptr<lt::torrent_info> makeTorrent(const std::string &dir, const std::vector<std::pair<std::string, int>> &files, lt::create_torrent::flags_t flags)
{
  return std::make_shared<lt::torrent_info>(makeTorrentData(dir, files, flags), lt::from_span);
}

// Loopback only: no DHT, LSD, UPnP or NAT-PMP.
inline lt::settings_pack quietSettings()
{
  lt::settings_pack sp;
  sp.set_bool(lt::settings_pack::enable_dht, false);
  sp.set_bool(lt::settings_pack::enable_lsd, false);
  sp.set_bool(lt::settings_pack::enable_upnp, false);
  sp.set_bool(lt::settings_pack::enable_natpmp, false);
  sp.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  sp.set_int(lt::settings_pack::alert_mask, lt::alert_category::status | lt::alert_category::error);
  return sp;
}

} // namespace nydt
