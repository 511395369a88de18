#include <gtest/gtest.h>

#include "src/nydPieceChecker.h"

#include <nyload/nydUtils.h>

#include <nyvora2/nyFs.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <unistd.h>

#include "nydTestTorrents.h"
#include "tests/nyTestSupport.h"

using namespace nydt;

namespace
{

struct Layout
{
  const char *name;
  lt::create_torrent::flags_t flags;
};

void PrintTo(const Layout &l, std::ostream *os) { *os << l.name; }

// libtorrent's own verdict on the same files: a full check in a session that talks to nobody.
std::vector<bool> libtorrentGoodPieces(const std::shared_ptr<lt::torrent_info> &ti, const std::string &dir)
{
  lt::session ses(quietSettings());
  lt::add_torrent_params atp;
  atp.ti = ti;
  atp.save_path = dir;
  atp.flags &= ~lt::torrent_flags::auto_managed;
  atp.flags &= ~lt::torrent_flags::paused;
  lt::torrent_handle h = ses.add_torrent(atp);
  bool checked = false;
  for (int i = 0; i < 300 && !checked; i++)
  {
    ses.wait_for_alert(std::chrono::milliseconds(100));
    std::vector<lt::alert *> alerts;
    ses.pop_alerts(&alerts);
    for (lt::alert *a : alerts)
      checked = checked || lt::alert_cast<lt::torrent_checked_alert>(a);
  }
  EXPECT_TRUE(checked);
  const lt::typed_bitfield<lt::piece_index_t> pieces = h.status(lt::torrent_handle::query_pieces).pieces;
  std::vector<bool> res;
  for (lt::piece_index_t p : ti->piece_range())
    res.push_back(pieces.size() > static_cast<int>(p) && pieces[p]);
  return res;
}

std::vector<bool> ourGoodPieces(const lt::torrent_info &ti, const NyPath &folder)
{
  NydPieceChecker checker(ti, folder);
  std::vector<bool> res;
  for (int p = 0; p < ti.num_pieces(); p++)
    res.push_back(checker.checkPiece((unsigned)p));
  return res;
}
} // namespace

class PieceCheckerTest : public ::testing::TestWithParam<Layout>
{};

TEST_P(PieceCheckerTest, AgreesWithLibtorrentsFullCheck)
{
  TempDir tmp;
  const std::vector<std::pair<std::string, int>> files = {{"a.bin", 40000}, {"b.bin", 100}, {"sub/c.bin", PIECE}, {"d.bin", 5000}, {"e.bin", 30000}};
  makeFiles(tmp.dir, files);
  const auto ti = makeTorrent(tmp.dir, files, GetParam().flags);
  const NyPath folder(tmp.dir + "/root");

  std::vector<bool> ours = ourGoodPieces(*ti, folder);
  EXPECT_EQ(ours, std::vector<bool>(ours.size(), true));

  // One byte off in a.bin's second piece, c.bin cut short, d.bin gone.
  std::vector<uint8_t> a;
  NyFs::loadFile(NyPath(tmp.dir + "/root/a.bin"), a);
  a[20000] ^= 1;
  NyFs::saveFile(NyPath(tmp.dir + "/root/a.bin"), a);
  ASSERT_EQ(truncate((tmp.dir + "/root/sub/c.bin").c_str(), 10000), 0);
  NyFs::removeFile(NyPath(tmp.dir + "/root/d.bin"));

  ours = ourGoodPieces(*ti, folder);
  EXPECT_EQ(ours, libtorrentGoodPieces(ti, tmp.dir));
  EXPECT_FALSE(ours[1]);
  EXPECT_TRUE(ours[0]);
  // e.bin's tail piece shares nothing with the damaged files in either layout.
  const lt::file_storage &fs = ti->files();
  for (lt::file_index_t f : fs.file_range())
  {
    if (fs.file_path(f) == "root/e.bin")
    {
      EXPECT_TRUE(ours[static_cast<int>(fs.map_file(f, fs.file_size(f) - 1, 1).piece)]);
    }
  }
}

TEST_P(PieceCheckerTest, ParallelAgreesWithSingleChecker)
{
  TempDir tmp;
  const std::vector<std::pair<std::string, int>> files = {{"a.bin", 40000}, {"b.bin", 100}, {"sub/c.bin", PIECE}, {"d.bin", 5000}, {"e.bin", 30000}};
  makeFiles(tmp.dir, files);
  const auto ti = makeTorrent(tmp.dir, files, GetParam().flags);
  const NyPath folder(tmp.dir + "/root");
  std::vector<uint8_t> a;
  NyFs::loadFile(NyPath(tmp.dir + "/root/a.bin"), a);
  a[20000] ^= 1;
  NyFs::saveFile(NyPath(tmp.dir + "/root/a.bin"), a);
  ASSERT_EQ(truncate((tmp.dir + "/root/sub/c.bin").c_str(), 10000), 0);
  NyFs::removeFile(NyPath(tmp.dir + "/root/d.bin"));
  const std::vector<bool> expected = ourGoodPieces(*ti, folder);
  ASSERT_NE(expected, std::vector<bool>(expected.size(), true));

  const unsigned n = (unsigned)ti->num_pieces();
  std::vector<unsigned> all(n), odd;
  for (unsigned p = 0; p < n; p++)
  {
    all[p] = p;
    if (p % 2)
      odd.push_back(p);
  }
  struct Case
  {
    const char *name;
    std::vector<unsigned> listed;
    unsigned threads;
  };
  // Unlisted pieces are checked by the caller; an empty list starts no worker.
  for (const Case &c : {Case{"all, auto", all, 0}, Case{"all, one", all, 1}, Case{"all, three", all, 3}, Case{"odd only", odd, 2}, Case{"none", {}, 4}})
  {
    SCOPED_TRACE(c.name);
    NydParallelPieceChecker checker(*ti, folder, c.listed, c.threads);
    EXPECT_LE(checker.threadCount(), std::max<size_t>(c.listed.size(), 1));
    std::vector<bool> got;
    for (unsigned p = 0; p < n; p++)
      got.push_back(checker.checkPiece(p));
    EXPECT_EQ(got, expected);
    // Asking again, as for a piece two files share, gives the same verdict.
    for (unsigned p = 0; p < n; p++)
      EXPECT_EQ(checker.checkPiece(p), expected[p]);
    LogCapture log;
    EXPECT_FALSE(checker.checkPiece(n));
    EXPECT_TRUE(log.has("Wrong piece id " + std::to_string(n)));
  }
}

TEST(ParallelPieceCheckerTest, StopsEarlyWithoutWaitingForTheRest)
{
  TempDir tmp;
  std::vector<std::pair<std::string, int>> files;
  for (int i = 0; i < 8; i++)
    files.push_back({"f" + std::to_string(i) + ".bin", PIECE * 4});
  makeFiles(tmp.dir, files);
  const auto ti = makeTorrent(tmp.dir, files, lt::create_torrent::v1_only);
  std::vector<unsigned> all((size_t)ti->num_pieces());
  for (size_t p = 0; p < all.size(); p++)
    all[p] = (unsigned)p;
  const NyPath folder(tmp.dir + "/root");
  for (unsigned threads : {1u, 4u})
  {
    // Left after its first verdict, as a stopped check leaves it; the workers end after their piece.
    NydParallelPieceChecker checker(*ti, folder, all, threads);
    EXPECT_TRUE(checker.checkPiece(0));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PieceCheckerTest,
  ::testing::Values(Layout{"padded", lt::create_torrent::v1_only | lt::create_torrent::canonical_files}, Layout{"packed", lt::create_torrent::v1_only}),
  [](const auto &info) { return std::string(info.param.name); });

TEST(PieceCheckerHashTest, HashFormEdges)
{
  const std::string data = "abc";
  std::vector<uint8_t> hashes(40, 0);
  std::string padded = data + std::string(13, '\0');
  const std::vector<uint8_t> h = nyd_sha1(padded.data(), padded.size());
  std::copy(h.begin(), h.end(), hashes.begin() + 20);
  EXPECT_TRUE(NydPieceChecker::checkPiece(hashes, 1, (const uint8_t *)data.data(), 3, 16)); // zeros up to the piece size
  EXPECT_FALSE(NydPieceChecker::checkPiece(hashes, 0, (const uint8_t *)data.data(), 3, 16));
  LogCapture log;
  EXPECT_FALSE(NydPieceChecker::checkPiece(hashes, 2, (const uint8_t *)data.data(), 3, 16));
  EXPECT_TRUE(log.has("Piece #2 lays out of 40 bytes piece hash"));
}

TEST(FileReaderTest, ReadsInPlaceAndFailsShort)
{
  TempDir tmp;
  const NyPath p(tmp.path("f"));
  NyFs::saveFile(p, std::string("0123456789"));
  NydFileReader r;
  char buf[8] = {};
  ASSERT_TRUE(r.open(p, 10, -1));
  EXPECT_TRUE(r.read(buf, 2, 3));
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_TRUE(r.read(buf, 5, 5)); // continues without a seek
  EXPECT_EQ(std::string(buf, 5), "56789");
  EXPECT_TRUE(r.read(buf, 0, 2)); // back again
  EXPECT_FALSE(r.read(buf, 8, 4)); // past the end on disk
  EXPECT_EQ(r.closeLastFile(), 0);
  EXPECT_EQ(r.closeLastFile(), 0);

  const NyPath empty(tmp.path("empty"));
  NyFs::saveFile(empty, std::string());
  EXPECT_TRUE(r.open(empty, 0, 0));
  LogCapture log;
  EXPECT_FALSE(r.open(NyPath(tmp.path("none")), 5, -1));
  EXPECT_TRUE(r.error);
  EXPECT_TRUE(log.has("Couldn't open file " + tmp.path("none") + ", error 2"));
}
