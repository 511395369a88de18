#include <gtest/gtest.h>

#include "src/nydFileRecord.h"

#include <nyvora2/nyFs.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "tests/nyTestSupport.h"

namespace
{
struct stat statOf(const std::string &path)
{
  struct stat st;
  memset(&st, 0, sizeof(st));
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<uint8_t> bytesOf(const NydFileRecord &r) { return r.bytes(); }
} // namespace

TEST(NydFileRecord, SitsBesideTheManifest)
{
  EXPECT_EQ(NydFileRecord::pathFor(NyPath("/games/sv/game.nyp")).str(), "/games/sv/game.nyp.stamps");
}

TEST(NydFileRecord, WrittenAndReadBackVouchesForTheFilesAsStamped)
{
  TempDir tmp;
  tmp.write("a.bin", "aaaa");
  tmp.write("b.bin", "bb");
  NydFileRecord r;
  r.put("a.bin", statOf(tmp.path("a.bin")));
  r.put("sub/b.bin", statOf(tmp.path("b.bin")));
  const NyPath file(tmp.path("game.nyp.stamps"));
  ASSERT_TRUE(r.save(file, true));

  NydFileRecord back;
  ASSERT_TRUE(back.load(file));
  EXPECT_EQ(back.size(), 2u);
  ASSERT_NE(back.find("a.bin"), nullptr);
  EXPECT_TRUE(*back.find("a.bin") == *r.find("a.bin"));
  EXPECT_EQ(back.writtenSec, r.writtenSec);
  EXPECT_EQ(back.writtenNsec, r.writtenNsec);
  // Settled: the record's time lies past every stamp it holds, so nothing in it is racily clean.
  const NydStamp &a = *back.find("a.bin");
  EXPECT_LT(std::make_pair(a.ctimeSec, a.ctimeNsec), std::make_pair(back.writtenSec, back.writtenNsec));
  EXPECT_EQ(back.word("a.bin", statOf(tmp.path("a.bin"))), NydFileRecord::Word::Same);
  EXPECT_EQ(back.word("sub/b.bin", statOf(tmp.path("b.bin"))), NydFileRecord::Word::Same);
  EXPECT_EQ(back.word("c.bin", statOf(tmp.path("a.bin"))), NydFileRecord::Word::None);
}

// Each way a file can differ from its stamp, the size and the modification time kept as they were.
TEST(NydFileRecord, AnotherInodeDeviceOrChangeTimeIsAChange)
{
  TempDir tmp;
  tmp.write("a.bin", "aaaa");
  const struct stat stamped = statOf(tmp.path("a.bin"));
  NydFileRecord r;
  r.put("a.bin", stamped);
  r.writtenSec = int64_t(stamped.st_ctim.tv_sec) + 1;
  r.writtenNsec = 0;
  struct Case
  {
    const char *what;
    std::function<void(struct stat &)> change;
    NydFileRecord::Word word;
  };
  const Case cases[] = {
    {"untouched", [](struct stat &) {}, NydFileRecord::Word::Same},
    {"another inode (a rename over it)", [](struct stat &s) { s.st_ino++; }, NydFileRecord::Word::Changed},
    {"another disk (the game moved)", [](struct stat &s) { s.st_dev++; }, NydFileRecord::Word::Changed},
    {"written in place (the change time moved on)", [](struct stat &s) { s.st_ctim.tv_nsec = (s.st_ctim.tv_nsec + 1) % 1000000000; },
      NydFileRecord::Word::Changed},
    {"changed in the record's own second", [](struct stat &s) { s.st_ctim.tv_sec++; s.st_ctim.tv_nsec = 0; }, NydFileRecord::Word::Changed},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    struct stat st = stamped;
    c.change(st);
    EXPECT_EQ(r.word("a.bin", st), c.word);
  }
  // Racily clean: a stamp as late as the record's own time may hide a later change; one a nanosecond
  // before it does not.
  struct Written
  {
    const char *what;
    int64_t sec;
    long nsec;
    NydFileRecord::Word word;
  };
  const int64_t sec = int64_t(stamped.st_ctim.tv_sec);
  const long nsec = stamped.st_ctim.tv_nsec;
  const Written written[] = {
    {"at the stamp's own time", sec, nsec, NydFileRecord::Word::Changed},
    {"before the stamp", nsec ? sec : sec - 1, nsec ? nsec - 1 : 999999999, NydFileRecord::Word::Changed},
    {"a nanosecond after it", nsec < 999999999 ? sec : sec + 1, nsec < 999999999 ? nsec + 1 : 0, NydFileRecord::Word::Same},
    {"in the same second, later", sec, 999999999, nsec < 999999999 ? NydFileRecord::Word::Same : NydFileRecord::Word::Changed},
  };
  for (const Written &w : written)
  {
    SCOPED_TRACE(w.what);
    r.writtenSec = w.sec;
    r.writtenNsec = uint32_t(w.nsec);
    EXPECT_EQ(r.word("a.bin", stamped), w.word);
  }
}

// The record's time comes from the file system that holds it: a file written in place right after the
// record, its size and times put back as they were, keeps nothing but a later change time, and that tells.
TEST(NydFileRecord, AChangeRightAfterASettledRecordIsSeen)
{
  TempDir tmp;
  for (int round = 0; round < 20; round++)
  {
    SCOPED_TRACE(round);
    tmp.write("a.bin", "aaaa");
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.path("a.bin").c_str(), times, 0), 0);
    NydFileRecord r;
    r.put("a.bin", statOf(tmp.path("a.bin")));
    const NyPath file(tmp.path("game.nyp.stamps"));
    ASSERT_TRUE(r.save(file, true));
    NydFileRecord back;
    ASSERT_TRUE(back.load(file));
    EXPECT_EQ(back.word("a.bin", statOf(tmp.path("a.bin"))), NydFileRecord::Word::Same);

    const int fd = open(tmp.path("a.bin").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "bbbb", 4, 0), 4);
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
    const struct stat now = statOf(tmp.path("a.bin"));
    ASSERT_EQ(now.st_size, 4);
    ASSERT_EQ(now.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(back.word("a.bin", now), NydFileRecord::Word::Changed);
  }
}

// A stamp's change time just ahead of the file system's clock is waited for: the record's time ends past
// it. One far ahead (another machine's) is no stamp of this pass: the settle does not wait for it, and the
// file stays one to be checked.
TEST(NydFileRecord, TheSettleWaitsForAStampJustAheadButNotForOneFarAhead)
{
  TempDir tmp;
  tmp.write("a.bin", "aaaa");
  struct Case
  {
    const char *what;
    int64_t aheadNs;
    NydFileRecord::Word word;
  };
  const Case cases[] = {
    {"30 ms ahead", 30000000, NydFileRecord::Word::Same},
    {"an hour ahead", int64_t(3600) * 1000000000, NydFileRecord::Word::Changed},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    struct stat ahead = statOf(tmp.path("a.bin"));
    const int64_t ns = int64_t(ahead.st_ctim.tv_nsec) + c.aheadNs;
    ahead.st_ctim.tv_sec += time_t(ns / 1000000000);
    ahead.st_ctim.tv_nsec = long(ns % 1000000000);
    NydFileRecord r;
    r.put("a.bin", ahead);
    const NyPath file(tmp.path("game.nyp.stamps"));
    ASSERT_TRUE(r.save(file, true));
    NydFileRecord back;
    ASSERT_TRUE(back.load(file));
    EXPECT_EQ(std::make_pair(int64_t(ahead.st_ctim.tv_sec), int64_t(ahead.st_ctim.tv_nsec)) <
                std::make_pair(back.writtenSec, int64_t(back.writtenNsec)),
      c.word == NydFileRecord::Word::Same);
    EXPECT_EQ(back.word("a.bin", ahead), c.word);
  }
}

// One record holds the game's stamps and this run's own among them: each path once, and only what this run
// put since it last let go of its own vouches as its stamp.
TEST(NydFileRecord, ThisRunsStampsAreItsOwnAmongTheRecordsEntries)
{
  TempDir tmp;
  tmp.write("a.bin", "aaaa");
  tmp.write("b.bin", "bb");
  const NyPath file(tmp.path("game.nyp.stamps"));
  {
    NydFileRecord earlier;
    earlier.put("a.bin", statOf(tmp.path("a.bin")));
    earlier.put("b.bin", statOf(tmp.path("b.bin")));
    EXPECT_NE(earlier.findOwn("a.bin"), nullptr);
    ASSERT_TRUE(earlier.save(file));
  }
  NydFileRecord r;
  ASSERT_TRUE(r.load(file));
  // What an earlier run stamped is no stamp of this one.
  EXPECT_NE(r.find("a.bin"), nullptr);
  EXPECT_EQ(r.findOwn("a.bin"), nullptr);
  EXPECT_EQ(r.findOwn("b.bin"), nullptr);

  tmp.write("a.bin", "aaaaaa");
  const struct stat now = statOf(tmp.path("a.bin"));
  r.put("a.bin", now);
  EXPECT_EQ(r.size(), 2u); // the path once, its stamp the new one
  ASSERT_NE(r.findOwn("a.bin"), nullptr);
  EXPECT_TRUE(*r.findOwn("a.bin") == NydStamp::of(now));
  EXPECT_EQ(r.findOwn("b.bin"), nullptr);
  EXPECT_EQ(r.findOwn("c.bin"), nullptr);

  // A refetch lets go of the run's own: the entries stay in the record, none is the run's any more.
  r.disownAll();
  EXPECT_EQ(r.findOwn("a.bin"), nullptr);
  ASSERT_NE(r.find("a.bin"), nullptr);
  EXPECT_TRUE(*r.find("a.bin") == NydStamp::of(now));
  r.put("b.bin", statOf(tmp.path("b.bin")));
  EXPECT_NE(r.findOwn("b.bin"), nullptr);

  // Written and read back: the same entries, the same bytes, none of them anyone's own.
  ASSERT_TRUE(r.save(file));
  NydFileRecord back;
  ASSERT_TRUE(back.load(file));
  EXPECT_EQ(back.bytes(), r.bytes());
  EXPECT_EQ(back.findOwn("b.bin"), nullptr);
}

TEST(NydFileRecord, NamesOutsideTheGameAreNeverRecorded)
{
  for (const char *bad : {"", "/etc/passwd", "..", "../x", "a/../../x", "a//b", "./a", "a/.", "a\\b"})
  {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(nyd_record_name_ok(bad));
  }
  EXPECT_TRUE(nyd_record_name_ok("a/b.c/..d"));
}

// What the reader gets when the record was cut, damaged, grown or forged: no record at all, never a part.
TEST(NydFileRecord, ADamagedRecordVouchesForNothing)
{
  TempDir tmp;
  tmp.write("a.bin", "aaaa");
  NydFileRecord r;
  r.put("a.bin", statOf(tmp.path("a.bin")));
  r.put("b/c.bin", statOf(tmp.path("a.bin")));
  r.writtenSec = 1700000000;
  const std::vector<uint8_t> good = bytesOf(r);
  ASSERT_TRUE(NydFileRecord().parse(good.data(), good.size()));

  // A record that names a path outside the game, with a right checksum: forged, or from someone else.
  auto forged = [&](const std::string &name) {
    NydFileRecord one;
    one.put("x", statOf(tmp.path("a.bin")));
    std::vector<uint8_t> b = one.bytes();
    // The name's length and bytes follow the 24 bytes of header; rewrite them and the checksum.
    std::vector<uint8_t> out(b.begin(), b.begin() + 24);
    out.push_back(uint8_t(name.size()));
    out.push_back(uint8_t(name.size() >> 8));
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), b.begin() + 24 + 2 + 1, b.end() - 4);
    const uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), out.data(), uInt(out.size())));
    for (int i = 0; i < 4; i++)
      out.push_back(uint8_t(crc >> (8 * i)));
    return out;
  };
  struct Case
  {
    const char *what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {{"empty", {}}, {"cut in its header", {good.begin(), good.begin() + 10}},
    {"cut in an entry", {good.begin(), good.begin() + long(good.size()) - 20}}, {"one byte more", good}, {"a byte flipped", good},
    {"another magic", good}, {"an absolute path", forged("/etc/passwd")}, {"a path up and out", forged("../../x")},
    {"an empty name", forged("")}};
  cases[3].bytes.push_back(0);
  cases[4].bytes[good.size() / 2] ^= 0x10;
  cases[5].bytes[7] = 9;
  ASSERT_TRUE(NydFileRecord().parse(forged("ok").data(), forged("ok").size())) << "the forging itself is right";
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    NydFileRecord read;
    read.put("left/over", statOf(tmp.path("a.bin")));
    EXPECT_FALSE(read.parse(c.bytes.data(), c.bytes.size()));
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(read.word("a.bin", statOf(tmp.path("a.bin"))), NydFileRecord::Word::None);
  }
}

TEST(NydFileRecord, AMissingRecordOrOneThatIsNoFileIsNoRecord)
{
  TempDir tmp;
  tmp.write("a.bin", "aaaa");
  NydFileRecord r;
  r.put("a.bin", statOf(tmp.path("a.bin")));
  ASSERT_TRUE(r.save(NyPath(tmp.path("real.stamps"))));
  // A link at the name is not followed, whatever it leads to; nor is a pipe waited on.
  ASSERT_EQ(symlink(tmp.path("real.stamps").c_str(), tmp.path("link.stamps").c_str()), 0);
  ASSERT_EQ(mkfifo(tmp.path("fifo.stamps").c_str(), 0644), 0);
  for (const char *name : {"missing.stamps", "link.stamps", "fifo.stamps"})
  {
    SCOPED_TRACE(name);
    NydFileRecord read;
    EXPECT_FALSE(read.load(NyPath(tmp.path(name))));
    EXPECT_TRUE(read.empty());
  }
  // Saved over a link, the record replaces the link and leaves what it led to alone.
  tmp.write("theirs.txt", "keep");
  ASSERT_EQ(symlink(tmp.path("theirs.txt").c_str(), tmp.path("over.stamps").c_str()), 0);
  ASSERT_TRUE(r.save(NyPath(tmp.path("over.stamps"))));
  EXPECT_EQ(tmp.read("theirs.txt"), "keep");
  NydFileRecord read;
  EXPECT_TRUE(read.load(NyPath(tmp.path("over.stamps"))));
  EXPECT_EQ(read.size(), 1u);
}
