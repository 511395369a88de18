// The URLs libtorrent is given for web seeds, and the way back to the seeds' own names.
#include <gtest/gtest.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include "src/nydWebSeedUrls.h"

namespace
{
const std::string SEED = "http://127.0.0.1:8080/seed/game/1";

// Metadata without content: only the names count here.
std::shared_ptr<lt::torrent_info> torrent(const std::vector<std::string> &paths)
{
  lt::file_storage fs;
  for (const std::string &p : paths)
    fs.add_file(p, 40000);
  lt::create_torrent ct(fs, 16384, lt::create_torrent::v1_only);
  for (lt::piece_index_t i : fs.piece_range())
    ct.set_hash(i, lt::sha1_hash("01234567890123456789")); // any but zero, which counts as unset
  std::vector<char> buf;
  lt::bencode(std::back_inserter(buf), ct.generate());
  return std::make_shared<lt::torrent_info>(buf, lt::from_span);
}
} // namespace

TEST(WebSeedUrls, OneFileInAFolderIsAskedBelowTheSeed)
{
  struct Case
  {
    const char *what;
    std::vector<std::string> paths;
    std::string url; // what libtorrent is given for SEED
  };
  const Case cases[] = {
    {"single-file form", {"big.bin"}, SEED},
    {"one file in the folder", {"game/big.bin"}, SEED + "/game/big.bin"},
    {"one file deeper, with names to escape", {"game/sub dir/100% \xc3\xa9#?.bin"}, SEED + "/game/sub%20dir/100%25%20%C3%A9%23%3F.bin"},
    {"two files", {"game/a.bin", "game/b.bin"}, SEED},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::shared_ptr<lt::torrent_info> ti = torrent(c.paths);
    // The download maps the storage into the install folder first: the names the torrent was made with count.
    lt::file_storage mapped = ti->orig_files();
    for (lt::file_index_t i : mapped.file_range())
      mapped.rename_file(i, "/install/elsewhere/" + std::to_string(int(i)));
    ti->remap_files(mapped);
    const NydWebSeedUrls urls(*ti);
    EXPECT_EQ(urls.toTorrent(SEED), c.url);
    EXPECT_EQ(urls.toSeed(c.url), SEED);
    EXPECT_EQ(urls.toTorrent(""), "");
    // URLs that are no seed of ours, or only the file part, stay as they are.
    EXPECT_EQ(urls.toSeed("http://127.0.0.1:8080/other"), "http://127.0.0.1:8080/other");
    EXPECT_EQ(urls.toSeed("/game/big.bin"), "/game/big.bin");
  }
  EXPECT_EQ(NydWebSeedUrls().toTorrent(SEED), SEED);
  EXPECT_EQ(NydWebSeedUrls().toSeed(SEED + "/game/big.bin"), SEED + "/game/big.bin");
}
