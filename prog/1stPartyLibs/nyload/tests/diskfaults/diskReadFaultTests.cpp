// A read of the game's own files that fails while a fetched piece is checked, with the failure put into
// the read itself: this program takes libtorrent's pread64 and fails the reads of one file on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>

#include "tests/nydTestCB.h"
#include "tests/nydTestLoader.h"
#include "tests/nydTestSwarm.h"
#include "tests/nyTestSupport.h"

namespace
{
// The file whose reads fail while armed, and the errno they fail with.
std::mutex faultLock;
std::string faultPath;
std::atomic<int> faultErrno{0};
std::atomic<int> faultsDone{0};
// What happens to the file at the first failed read: it stays, it is removed, or it is cut to nothing
// (and the read ends at its end), or cut short with the read giving zeros, as a mapped page past the new
// end does (the piece then hashes wrong), or cut to nothing with the read failing as one through a
// mapping past the new end does (EIO).
enum class FileFate
{
  STAYS,
  REMOVED,
  CUT,
  SHRUNK,
  CUT_FAILING
};
std::atomic<FileFate> faultFate{FileFate::STAYS};
std::atomic<int> faultLimit{INT_MAX}; // reads failed before the fault goes

bool readsFaultyFile(int fd)
{
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof(target) - 1);
  if (n <= 0)
    return false;
  std::lock_guard<std::mutex> g(faultLock);
  return faultPath == std::string(target, size_t(n));
}

void armFault(const std::string &path, int err, FileFate fate = FileFate::STAYS, int limit = INT_MAX)
{
  std::lock_guard<std::mutex> g(faultLock);
  faultPath = path;
  faultsDone = 0;
  faultFate = fate;
  faultLimit = limit;
  faultErrno = err;
}

void disarmFault() { faultErrno = 0; }
} // namespace

// libtorrent reads a file that does not fit its memory-map cutoff with pread64; the next one (the
// sanitizer's or libc's) does the real read.
extern "C" ssize_t pread64(int fd, void *buf, size_t n, __off64_t off)
{
  using Fn = ssize_t (*)(int, void *, size_t, __off64_t);
  static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pread64"));
  const int err = faultErrno.load();
  if (err && readsFaultyFile(fd) && faultsDone.load() < faultLimit.load())
  {
    if (faultsDone++ == 0 && faultFate != FileFate::STAYS)
    {
      std::lock_guard<std::mutex> g(faultLock);
      if (faultFate == FileFate::REMOVED)
        unlink(faultPath.c_str());
      else if (truncate(faultPath.c_str(), faultFate == FileFate::SHRUNK ? 1 : 0) != 0)
        return -1;
    }
    if (faultFate == FileFate::CUT)
      return 0;
    if (faultFate == FileFate::SHRUNK)
    {
      memset(buf, 0, n);
      return ssize_t(n);
    }
    errno = err;
    return -1;
  }
  return next(fd, buf, n, off);
}

using namespace nydt;

namespace
{
const int BLOCK = 16384;
// b.bin lies inside one block of a piece, after the end of a.bin, with blocks of c.bin after it in the
// piece: libtorrent's own hash job read on past its failed read and hashed the piece without it. Every
// file is small enough to be read with pread.
const std::vector<std::pair<std::string, int>> SMALL_PIECES = {{"a.bin", 90000}, {"b.bin", 5000}, {"c.bin", 250000}};
// Pieces of 32 blocks: b.bin in the 21st block, past the first reads of the piece; the last piece ends
// inside a block.
const std::vector<std::pair<std::string, int>> LARGE_PIECES = {{"a.bin", 20 * BLOCK + 1000}, {"b.bin", 5000}, {"c.bin", 600000}};
} // namespace

// The piece fails for the disk: no source is blamed, and the download ends at the disk error naming the
// file. Once the file reads again a new start completes with every file right.
TEST_F(DownloadTest, AFailedReadOfAFetchedPieceBlamesNoSourceAndEndsAtTheDiskError)
{
  struct Case
  {
    const char *what;
    int err;
    const std::vector<std::pair<std::string, int>> &files;
    int pieceSize;
  };
  const Case cases[] = {{"EIO", EIO, SMALL_PIECES, 4 * BLOCK}, {"EINTR", EINTR, SMALL_PIECES, 4 * BLOCK},
    {"EIO in a large piece", EIO, LARGE_PIECES, 32 * BLOCK}, {"EMFILE, too many open files", EMFILE, SMALL_PIECES, 4 * BLOCK}};
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(n++);
    setenv("XDG_CONFIG_HOME", tmp.path("config" + tag).c_str(), 1);
    folder = tmp.path("inst" + tag + "/game");
    Game game(tmp.path("game" + tag), c.files, "1", {}, c.pieceSize);
    const std::string webRoot = webRootFor(game);
    game.install(folder);
    WebSeed web(webRoot);
    ASSERT_GT(web.port, 0);
    Seeder seeder(game);
    makeLoader();
    // Blocks come in one at a time, each written before the next: a piece's check reads its first
    // blocks from the files, not from the blocks still waiting to be written.
    loader->setDownloadLimit(128 << 10);
    loader->addHttpSeed(web.base().c_str(), 1);
    loader->addPeer("127.0.0.1", seeder.port);
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = registerGame(cb);
    LogCapture log;
    // b.bin is not there yet: its first read is the check of a piece fetched into it.
    const std::string faulty = folder + "/b.bin";
    armFault(faulty, c.err);
    p->download();
    const bool failed = waitEvent(cb, "error ");
    const bool ended = waitEvent(cb, "terminated");
    disarmFault();
    const std::vector<std::string> lines = log.lines();
    ASSERT_TRUE(failed && ended) << joined(cb.events()) << joined(lines);
    EXPECT_GT(faultsDone.load(), 0);
    EXPECT_TRUE(contains(cb.events(), "error " + std::to_string(NYD_ERR_DISK))) << joined(cb.events());
    EXPECT_EQ(std::string(p->getErrorDesc()), faulty);
    EXPECT_EQ(p->getErrorErrno(), c.err); // the kind goes with the path to the window's text
    EXPECT_FALSE(contains(cb.events(), "download done"));
    EXPECT_TRUE(log.has("Reading file " + faulty + " failed: " + std::strerror(c.err) + "; no source is blamed")) << joined(lines);
    for (const std::string &l : lines)
    {
      EXPECT_EQ(l.find("corrupt"), std::string::npos) << l;
      EXPECT_EQ(l.find("banned"), std::string::npos) << l;
      EXPECT_EQ(l.find(" hash for piece "), std::string::npos) << l;
    }

    loader->setDownloadLimit(0);
    p->download();
    ASSERT_TRUE(waitEvent(cb, "download done")) << joined(cb.events()) << joined(log.lines());
    EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
    for (const std::string &l : log.lines())
      EXPECT_EQ(l.find("corrupt"), std::string::npos) << l;
    stopAndWait(p, cb);
  }
}

// One of the game's files removed, or cut to nothing, under the check of a piece just fetched into it:
// no disk fault and no source's. The piece is left unhashed, the files are checked again and what is
// missing is fetched again: the download completes with every file right, no source blamed. A piece
// that keeps finding its file gone ends at the disk error after a few tries instead of looping.
TEST_F(DownloadTest, AFileGoneUnderTheCheckOfAFetchedPieceIsFetchedAgain)
{
  struct Case
  {
    const char *what;
    FileFate fate;
    int limit; // failed reads
    bool completes;
    int err = ENOENT;
  };
  const Case cases[] = {{"removed", FileFate::REMOVED, 1, true}, {"cut to nothing", FileFate::CUT, 1, true},
    {"cut short, read as zeros: the piece would hash wrong", FileFate::SHRUNK, 1, true},
    {"cut to nothing, the read failing with EIO", FileFate::CUT_FAILING, 1, true, EIO}, {"gone at every read", FileFate::STAYS, INT_MAX, false}};
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(n++);
    setenv("XDG_CONFIG_HOME", tmp.path("config" + tag).c_str(), 1);
    folder = tmp.path("inst" + tag + "/game");
    Game game(tmp.path("game" + tag), SMALL_PIECES, "1", {}, 4 * BLOCK);
    const std::string webRoot = webRootFor(game);
    game.install(folder);
    WebSeed web(webRoot);
    ASSERT_GT(web.port, 0);
    Seeder seeder(game);
    makeLoader();
    loader->setDownloadLimit(128 << 10); // each block written before the next comes: the check reads them back
    loader->addHttpSeed(web.base().c_str(), 1);
    loader->addPeer("127.0.0.1", seeder.port);
    RecordingCB &cb = cbs.emplace_back();
    NydProject *p = registerGame(cb);
    LogCapture log;
    const std::string faulty = folder + "/b.bin";
    armFault(faulty, c.err, c.fate, c.limit);
    p->download();
    const bool ended = waitEvent(cb, c.completes ? "download done" : "terminated", 120);
    disarmFault();
    const std::vector<std::string> lines = log.lines();
    ASSERT_TRUE(ended) << joined(cb.events()) << joined(lines);
    EXPECT_GT(faultsDone.load(), 0);
    const std::string why = c.fate == FileFate::CUT ? "End of file"
      : c.fate == FileFate::SHRUNK                  ? "changed since it was written"
      : c.fate == FileFate::CUT_FAILING             ? std::string("changed since it was written: ") + std::strerror(EIO)
                                                    : std::strerror(ENOENT);
    EXPECT_TRUE(log.has("Piece 1 found file game/b.bin gone (" + why + "): the files are checked again and what is missing is fetched"))
      << joined(lines);
    for (const std::string &l : lines)
    {
      EXPECT_EQ(l.find("corrupt"), std::string::npos) << l;
      EXPECT_EQ(l.find("banned"), std::string::npos) << l;
      EXPECT_EQ(l.find(" hash for piece "), std::string::npos) << l;
    }
    if (c.completes)
    {
      EXPECT_FALSE(std::any_of(cb.events().begin(), cb.events().end(), [](const std::string &e) { return e.rfind("error ", 0) == 0; }))
        << joined(cb.events());
      EXPECT_EQ(game.sha1sums(folder), game.sha1sums(game.seed + "/game"));
      stopAndWait(p, cb);
    }
    else
    {
      EXPECT_TRUE(contains(cb.events(), "error " + std::to_string(NYD_ERR_DISK))) << joined(cb.events());
      EXPECT_EQ(std::string(p->getErrorDesc()), faulty);
      EXPECT_FALSE(contains(cb.events(), "download done"));
    }
    freeLoader();
  }
}
