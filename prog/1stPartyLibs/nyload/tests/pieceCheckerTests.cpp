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
#include <sys/stat.h>
#include <sstream>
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

// A game of many small files in a few folders: a piece spans dozens of them, and a file's bytes lie in two
// pieces that different workers hash. Every thread count agrees with one checker and with libtorrent.
TEST_P(PieceCheckerTest, ManySmallFilesAgreeOnEveryThreadCount)
{
  TempDir tmp;
  std::vector<std::pair<std::string, int>> files;
  for (int i = 0; i < 600; i++)
    files.push_back({"d" + std::to_string(i / 200) + "/s" + std::to_string(i) + ".txt", 1 + (i * 1237) % 1500});
  files.push_back({"empty.txt", 0});
  makeFiles(tmp.dir, files);
  const auto ti = makeTorrent(tmp.dir, files, GetParam().flags);
  const NyPath folder(tmp.dir + "/root");
  // One file changed in place, one cut, one gone; then one a folder (which libtorrent's own check stops at).
  std::vector<uint8_t> b;
  NyFs::loadFile(NyPath(tmp.dir + "/root/d0/s17.txt"), b);
  b[0] ^= 1;
  NyFs::saveFile(NyPath(tmp.dir + "/root/d0/s17.txt"), b);
  ASSERT_EQ(truncate((tmp.dir + "/root/d1/s301.txt").c_str(), 3), 0);
  NyFs::removeFile(NyPath(tmp.dir + "/root/d2/s450.txt"));
  ASSERT_EQ(ourGoodPieces(*ti, folder), libtorrentGoodPieces(ti, tmp.dir));
  NyFs::removeFile(NyPath(tmp.dir + "/root/d2/s451.txt"));
  ASSERT_EQ(mkdir((tmp.dir + "/root/d2/s451.txt").c_str(), 0700), 0);
  const std::vector<bool> expected = ourGoodPieces(*ti, folder);
  ASSERT_NE(std::count(expected.begin(), expected.end(), false), 0);
  ASSERT_NE(std::count(expected.begin(), expected.end(), true), 0);
  std::vector<unsigned> all((size_t)ti->num_pieces());
  for (size_t p = 0; p < all.size(); p++)
    all[p] = (unsigned)p;
  for (unsigned threads : {0u, 1u, 2u, 7u})
  {
    SCOPED_TRACE(threads);
    NydParallelPieceChecker checker(*ti, folder, all, threads);
    std::vector<bool> got;
    for (unsigned p : all)
      got.push_back(checker.checkPiece(p));
    EXPECT_EQ(got, expected);
  }
}

// A file changed under the reader that holds it open: cut shorter, the read past its new end fails and is
// not taken for good data; replaced by another file, the open one is still what is read, and the next open
// reads the new one.
TEST(FileReaderTest, AFileChangedUnderItsOpenReader)
{
  TempDir tmp;
  const NyPath p(tmp.path("f"));
  NyFs::saveFile(p, std::string("0123456789abcdef"));
  NydFileReader r;
  char buf[16] = {};
  ASSERT_TRUE(r.open(p, 16, -1));
  ASSERT_TRUE(r.read(buf, 0, 4));
  ASSERT_EQ(truncate(p.c_str(), 6), 0);
  EXPECT_TRUE(r.read(buf, 4, 2));
  EXPECT_EQ(std::string(buf, 2), "45");
  EXPECT_FALSE(r.read(buf, 6, 4));
  EXPECT_FALSE(r.read(buf, 4, 4)); // a read that reaches past the end fails whole

  NyFs::saveFile(p, std::string("0123456789abcdef"));
  ASSERT_TRUE(r.open(p, 16, -1));
  const NyPath other(tmp.path("g"));
  NyFs::saveFile(other, std::string("ZYXWVUTSRQPONMLK"));
  ASSERT_EQ(rename(other.c_str(), p.c_str()), 0);
  ASSERT_TRUE(r.read(buf, 8, 8));
  EXPECT_EQ(std::string(buf, 8), "89abcdef");
  ASSERT_TRUE(r.open(p, 16, -1));
  ASSERT_TRUE(r.read(buf, 8, 8));
  EXPECT_EQ(std::string(buf, 8), "RQPONMLK");

  // Neither a folder nor a pipe at the name is opened, and the open never blocks.
  LogCapture log;
  EXPECT_FALSE(r.open(NyPath(tmp.dir), 1, -1));
  EXPECT_TRUE(log.has("Couldn't open file " + tmp.dir + ", error 21"));
  const std::string fifo = tmp.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(r.open(NyPath(fifo), 1, -1));
  EXPECT_TRUE(r.error);
  EXPECT_EQ(r.closeLastFile(), 0);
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

// A file not wanted that is not at its path (one of a pack) has its share of a piece in libtorrent's part file
// (its header: piece count and length, then each piece's slot, big-endian, rounded up to 1 KiB; then the
// slots, one piece length each). Those bytes count only for a file not wanted, when the part file is the
// torrent's and the piece's hash agrees; a pipe at its name holds nothing up.
TEST_P(PieceCheckerTest, AFileNotAtItsPathIsReadFromThePartFile)
{
  TempDir tmp;
  const std::vector<std::pair<std::string, int>> files = {{"a.bin", 40000}, {"b.bin", 100}, {"e.bin", 30000}};
  makeFiles(tmp.dir, files);
  const auto ti = makeTorrent(tmp.dir, files, GetParam().flags);
  const lt::file_storage &fs = ti->files();
  lt::file_index_t b{};
  for (lt::file_index_t f : fs.file_range())
    if (fs.file_path(f) == "root/b.bin")
      b = f;
  const lt::piece_index_t piece = fs.map_file(b, 0, 1).piece;
  const unsigned pieceNo = (unsigned)static_cast<int>(piece);
  // The piece as libtorrent would keep it, b.bin's share included.
  std::string bytes((size_t)ti->piece_length(), '\0');
  size_t at = 0;
  for (const lt::file_slice &sl : fs.map_block(piece, 0, ti->piece_size(piece)))
  {
    if (!fs.pad_file_at(sl.file_index))
    {
      std::vector<uint8_t> data;
      ASSERT_TRUE(NyFs::loadFile(NyPath(tmp.dir + "/" + fs.file_path(sl.file_index)), data));
      memcpy(&bytes[at], data.data() + sl.offset, (size_t)sl.size);
    }
    at += (size_t)sl.size;
  }
  ASSERT_EQ(unlink((tmp.dir + "/root/b.bin").c_str()), 0);
  std::ostringstream name;
  name << tmp.dir << "/root/." << ti->info_hashes().get_best() << ".parts";
  const std::string partPath = name.str();
  auto partFile = [&](uint32_t pieces, const std::string &slot) {
    std::string head;
    auto put = [&](uint32_t v) {
      for (int sh = 24; sh >= 0; sh -= 8)
        head.push_back(char((v >> sh) & 0xff));
    };
    put(pieces);
    put((uint32_t)ti->piece_length());
    for (uint32_t p = 0; p < (uint32_t)ti->num_pieces(); p++)
      put(p == pieceNo ? 0u : 0xffffffffu);
    head.resize(((size_t)ti->num_pieces() * 4 + 8 + 1023) & ~size_t(1023), '\0');
    return head + slot;
  };
  std::string wrong = bytes;
  wrong[(size_t)(fs.file_offset(b) - static_cast<int>(piece) * (int64_t)ti->piece_length())] ^= 1;
  struct Case
  {
    const char *what;
    std::string part; // "" none, "|" a pipe
    bool wanted;      // b.bin is a file to download, not one kept in the part file
    bool good;
  } cases[] = {
    {"the part file holds the piece", partFile((uint32_t)ti->num_pieces(), bytes), false, true},
    {"the file is wanted: it is missing, whatever the part file holds", partFile((uint32_t)ti->num_pieces(), bytes), true, false},
    {"its bytes there are not the piece's", partFile((uint32_t)ti->num_pieces(), wrong), false, false},
    {"the part file of another torrent", partFile((uint32_t)ti->num_pieces() + 1, bytes), false, false},
    {"a part file cut in its header", partFile((uint32_t)ti->num_pieces(), bytes).substr(0, 10), false, false},
    {"no part file", "", false, false},
    {"a pipe at its name", "|", false, false},
  };
  const NyPath folder(tmp.dir + "/root");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    unlink(partPath.c_str());
    if (c.part == "|")
    {
      ASSERT_EQ(mkfifo(partPath.c_str(), 0600), 0);
    }
    else if (!c.part.empty())
    {
      ASSERT_TRUE(NyFs::saveFile(NyPath(partPath), c.part));
    }
    NydPieceChecker checker(*ti, folder);
    checker.partFileFiles.assign((size_t)fs.num_files(), false);
    checker.partFileFiles[(size_t)static_cast<int>(b)] = !c.wanted;
    EXPECT_EQ(checker.checkPiece(pieceNo), c.good);
    // The pieces of a.bin and e.bin that b.bin has no share of are read from their files alone.
    for (int p = 0; p < ti->num_pieces(); p++)
      EXPECT_TRUE(p == static_cast<int>(piece) || checker.checkPiece((unsigned)p)) << p;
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
