/*
 * Checks the manifest reader and the manifest maker by what they produce and by the exact reasons
 * they give for a refusal. Trees from manifest1 (format 1, the list under "nyp") and manifest2
 * (format 2, the list under "info") are encoded to bytes and read back, mostly through parse,
 * which also keeps the log lines. The NypFromTools suite instead reads manifests that one Python
 * script makes with libtorrent and mktorrent before its first test, and its tests share that
 * folder and the expected values. The NypMaker tests close the circle by giving the maker's output
 * to the reader.
 */
#include <gtest/gtest.h>

#include <nyload/nydMaker.h>
#include <nyload/nydNyp.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyJson.h>

#include <filesystem>
#include <map>

#include "nydTestTrees.h"
#include "tests/nyTestSupport.h"

using namespace nydt;

namespace
{
// Twenty raw bytes, the length of a SHA-1 digest, as format 2 stores it. The model holds the
// digest as hex text, so this one reads back as "61" twenty times.
const std::string SHA_A(20, 'a');

// A format 2 entry: the path is a list of parts and the digest is raw bytes, unlike entry1, where
// both are plain text.
NyParserVal entry2(const std::vector<std::string> &path, int64_t length, const std::string &sha1, int64_t mtime = 0)
{
  NyParserVal e = dict({{"length", num(length)}, {"path", strList(path)}, {"sha1", str(sha1)}});
  // Zero leaves the key out, so a test that expects an mtime of 0 covers an entry that has no time
  // at all.
  if (mtime)
    e.at("mtime").assign(mtime);
  return e;
}
// A padding entry, marked by "p" in attr and given no digest. The reader drops it from the model's
// files but still counts it in the file numbers of its messages.
NyParserVal pad2(int64_t length) { return dict({{"attr", str("p")}, {"length", num(length)}, {"path", strList({".pad", std::to_string(length)})}}); }

// A null tags value leaves the "tags" key out. The single 20-byte digest in "pieces" covers one
// piece of 32768 bytes, enough for the few bytes these tests list, which matters where libtorrent
// has to accept the same bytes.
NyParserVal manifest2(NyParserVal::Array files, NyParserVal tags = NyParserVal())
{
  NyParserVal nyp = dict({{"project", str("game")}, {"version", str("1.0.0.7")}, {"folder", str("Game")}, {"nyp_version", num(2)}});
  if (!tags.isNull())
    nyp.at("tags") = tags;
  NyParserVal info = dict({{"name", str("game")}, {"piece length", num(32768)}, {"pieces", str(std::string(20, 'P'))}});
  info.at("files").assign(files);
  return dict({{"info", info}, {"nyp", nyp}});
}

// A format 1 entry: the path is one string with its separators inside, and the hash is text that
// the reader takes as it stands, so "h" will do.
NyParserVal entry1(const std::string &path, const std::string &hash, int64_t size)
{
  return dict({{"hash", str(hash)}, {"path", str(path)}, {"size", num(size)}});
}
// There is no nyp_version here, which selects format 1. The default info has no file list, so the
// reader has nothing to hold the nyp list against; a test of that comparison passes its own info.
NyParserVal manifest1(NyParserVal::Array files, NyParserVal info = NyParserVal())
{
  NyParserVal nyp = dict({{"project", str("game")}, {"version", str("2")}});
  nyp.at("files").assign(files);
  if (info.isNull())
    info = dict({{"name", str("game")}, {"piece length", num(16384)}});
  return dict({{"info", info}, {"nyp", nyp}});
}

// The outcome of one read. The log is copied out because the capture itself ends with parse.
struct Parsed
{
  bool ok;
  NydNyp nyp;
  std::vector<std::string> log;
  bool logged(const std::string &l) const { return std::find(log.begin(), log.end(), l) != log.end(); }
};
// Goes through encoded bytes, so the reader meets the tree as it would meet a manifest from disk.
// The capture has to exist before the reader runs, or its messages would be missed.
Parsed parse(const NyParserVal &tree, unsigned flags = 0)
{
  LogCapture cap;
  Parsed p;
  p.ok = nyd_parse_nyp_from_buf(encode(tree), p.nyp, flags);
  p.log = cap.lines();
  return p;
}
} // namespace

TEST(Nyp, FormatSelection)
{
  // Both lists name a.bin with 5 bytes, so they agree and the hash alone tells which was read:
  // "h1" from the nyp list, the hex of SHA_A from the info list.
  const NyParserVal::Array f2 = {entry2({"a.bin"}, 5, SHA_A)};
  // nyp_version absent or 1: the nyp list counts, even beside an info list that agrees with it.
  NyParserVal m = manifest1({entry1("a.bin", "h1", 5)});
  m.at("info").at("files").assign(f2);
  Parsed p = parse(m);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.nyp.files.size(), 1u);
  EXPECT_EQ(p.nyp.files[0].hash, "h1");

  m.at("nyp").at("nyp_version").assign(int64_t(1));
  p = parse(m);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.nyp.files[0].hash, "h1");

  // The nyp list is still in the tree; version 2 makes the reader pass over it.
  m.at("nyp").at("nyp_version").assign(int64_t(2));
  p = parse(m);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.nyp.files[0].hash, nyd_hex_string(std::vector<uint8_t>(20, 'a')));
  EXPECT_EQ(p.nyp.project, "game");
  EXPECT_EQ(p.nyp.name, "game");
  EXPECT_EQ(p.nyp.pieceLength, 16384);
}

TEST(Nyp, ReaderFailures)
{
  // Each tree has one defect and the exact line it must log, so a refusal for another reason fails
  // the test too.
  struct Case
  {
    const char *what;
    NyParserVal tree;
    const char *line; // expected log line, empty for none
  };
  // File numbers are positions in the manifest's own list, from 0 and with padding counted: in the
  // short digest case the padding is #0, "ok" is #1 and "x" is #2.
  const Case cases[] = {
    {"format 1 without files", manifest1({}), "No files node found"},
    {"format 1 empty path", manifest1({entry1("a", "h", 1), entry1("", "h", 1)}), "No file name found for file #1"},
    {"format 1 empty hash", manifest1({entry1("a", "", 1)}), "No hash found for file #0 a"},
    {"format 1 zero size", manifest1({entry1("a", "h", 0)}), "No file size found for file #0 a"},
    {"format 1 negative size", manifest1({entry1("a", "h", -4)}), "No file size found for file #0 a"},
    {"format 2 zero length", manifest2({entry2({"z"}, 0, SHA_A)}), "No file size found for file #0 z"},
    {"format 2 short digest after padding", manifest2({pad2(10), entry2({"ok"}, 1, SHA_A), entry2({"x"}, 1, std::string(19, 's'))}),
      "Wrong hash entry size 19 for file #2 x"},
    {"format 2 missing digest", manifest2({entry2({"x"}, 1, "")}), "Wrong hash entry size 0 for file #0 x"},
    {"format 2 empty path", manifest2({pad2(3), entry2({}, 1, SHA_A)}), "No file name found for file #1"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    Parsed p = parse(c.tree);
    EXPECT_FALSE(p.ok);
    if (*c.line)
    {
      EXPECT_TRUE(p.logged(c.line));
    }
  }

  // Broken bytes: false, no crash, no message of the reader's own.
  for (const std::string &bad : {std::string(), std::string("d4:info"), std::string("garbage"), std::string("d4:infod4:name1:ae3:nyp")})
  {
    // A new model for each input, so nothing carries over from the one before.
    NydNyp nyp;
    EXPECT_FALSE(nyd_parse_nyp_from_buf(bytesOf(bad), nyp, 1)) << bad;
  }
  // Started after the loop, so it holds nothing but the lines of the read below.
  LogCapture cap;
  NydNyp nyp;
  EXPECT_FALSE(nyd_parse_nyp(NyPath("/nonexistent/game.nyp"), nyp, 0));
  EXPECT_TRUE(cap.has("Couldn't load file /nonexistent/game.nyp"));
}

// libtorrent places the files that a download writes, the manifest reader feeds every other action:
// a manifest that the two read differently is refused, in both formats.
TEST(Nyp, ManifestsThatLibtorrentReadsOtherwiseAreRefused)
{
  // Bytes that libtorrent reads as a torrent: one piece of 32 KiB at most.
  auto format2 = [](const std::string &part) { return manifest2({entry2({"data", part}, 5, SHA_A)}); };
  // Both lists carry the same part, so the nyp path "data/sub/x.bin" equals the torrent's joined
  // path and the reader's own comparison passes. What is left to refuse is the difference to
  // libtorrent's reading.
  auto format1 = [](const std::string &part) {
    NyParserVal info = dict({{"name", str("game")}, {"piece length", num(32768)}, {"pieces", str(std::string(20, 'P'))}});
    info.at("files").assign(NyParserVal::Array{dict({{"length", num(5)}, {"path", strList({"data", part})}})});
    return manifest1({entry1("data/" + part, "h1", 5)}, info);
  };
  // The second "length" of the file entry: the manifest reader takes the last, libtorrent the first.
  auto twice = [](std::vector<uint8_t> bytes) {
    // The second key is spliced into the encoded bytes: "6:lengthi5e" becomes
    // "6:lengthi5e6:lengthi7e", so the two readers see 5 and 7. "piece length" cannot match, since
    // its prefix is 12 and not 6.
    const std::string s(bytes.begin(), bytes.end()), key = "6:lengthi5e";
    const size_t at = s.rfind(key);
    EXPECT_NE(at, std::string::npos);
    const std::string out = s.substr(0, at) + key + "6:lengthi7e" + s.substr(at + key.size());
    return std::vector<uint8_t>(out.begin(), out.end());
  };
  // Good and bad differ in one detail. As good must parse first, the refusal of bad can be put
  // down to that detail.
  struct Case
  {
    const char *what;
    std::vector<uint8_t> good, bad;
    const char *reason = "The manifest reads two ways";
  };
  // The byte e9 followed by "." is not valid UTF-8. In the last case the reader sees a length of 7
  // in the torrent list against a size of 5 in the nyp list, so its list comparison refuses before
  // the two readings are compared.
  const Case cases[] = {
    {"format 2, a separator inside a path part", encode(format2("x.bin")), encode(format2("sub/x.bin"))},
    {"format 2, a name that is not UTF-8", encode(format2("caf.bin")), encode(format2("caf\xe9.bin"))},
    {"format 2, a file entry with a key given twice", encode(format2("x.bin")), twice(encode(format2("x.bin")))},
    {"format 1, a separator inside a path part", encode(format1("x.bin")), encode(format1("sub/x.bin"))},
    {"format 1, a name that is not UTF-8", encode(format1("caf.bin")), encode(format1("caf\xe9.bin"))},
    // The first format's own list already disagrees with the torrent list as this reader takes it.
    {"format 1, a file entry with a key given twice", encode(format1("x.bin")), twice(encode(format1("x.bin"))), "File #0 data/x.bin doesn't match"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    NydNyp nyp;
    ASSERT_TRUE(nyd_parse_nyp_from_buf(c.good, nyp, NYD_NYP_KEEP_PIECES)); // the fixture itself reads one way
    LogCapture cap;
    std::string why;
    EXPECT_FALSE(nyd_parse_nyp_from_buf(c.bad, nyp, NYD_NYP_KEEP_PIECES, &why));
    // rfind from position 0 is a test for a prefix: the text after the fixed beginning may vary,
    // but the whole of it must also stand in the log.
    EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    EXPECT_TRUE(cap.has(why));
  }
}

// The reason of a refusal reaches the caller as the log has it.
TEST(Nyp, RefusalTellsItsReason)
{
  NydNyp nyp;
  std::string why;
  // The path is named in its joined form, "../x.bin", though the manifest holds it as two parts.
  EXPECT_FALSE(nyd_parse_nyp_from_buf(encode(manifest2({entry2({"..", "x.bin"}, 5, SHA_A)})), nyp, 0, &why));
  EXPECT_EQ(why, "Unsafe file path \"../x.bin\" for file #0: it must stay inside the install folder");
  EXPECT_FALSE(nyd_parse_nyp_from_buf(bytesOf("garbage"), nyp, 0, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(nyd_parse_nyp(NyPath("/nonexistent/game.nyp"), nyp, 0, &why));
  EXPECT_EQ(why, "Couldn't load file /nonexistent/game.nyp");
}

// An empty or absent list is a valid manifest in format 2, while format 1 answers the same with
// "No files node found".
TEST(Nyp, FormatTwoWithoutFilesIsEmpty)
{
  Parsed p = parse(manifest2({}));
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.nyp.files.empty());
  NyParserVal m = manifest2({});
  // An absent key must give the same result as the empty list above.
  m.at("info").unset("files");
  p = parse(m);
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.nyp.files.empty());
}

TEST(Nyp, PathsThatLeaveTheInstallFolderAreRefused)
{
  // Covers absolute paths, "." and ".." parts, empty parts and a trailing separator. A backslash
  // separates parts as well, so "a\..\..\x" climbs out like its slash form. The string with a NUL
  // needs its length of 3, or the constructor would stop after "a".
  const std::string unsafe[] = {"/etc/passwd", "../x", "a/../../x", "a/..", "..", ".", "a//b", "a/./b", "a\\..\\..\\x", "\\abs", "a/",
    std::string("a\0b", 3)};
  for (const std::string &raw : unsafe)
  {
    SCOPED_TRACE(raw);
    Parsed p = parse(manifest1({entry1(raw, "h", 1)}));
    EXPECT_FALSE(p.ok);
  }
  // A NUL inside a name (the C string above stops at it).
  EXPECT_FALSE(parse(manifest1({entry1(std::string("a\0/../../x", 10), "h", 1)})).ok);

  // In format 2 the separator may come from joining or hide inside a part: {"", "a"} would join to
  // the absolute "/a", and {"a", "b/../../.."} climbs although no part of it equals "..".
  const std::vector<std::vector<std::string>> unsafe2 = {{"..", "x"}, {"a", "..", "..", "x"}, {"a", ""}, {"", "a"}, {"/etc", "passwd"},
    {"a", "b/../../.."}, {"."}};
  for (const auto &path : unsafe2)
  {
    Parsed p = parse(manifest2({entry2(path, 1, SHA_A)}));
    EXPECT_FALSE(p.ok) << path.size() << " " << path[0];
  }
  // Ordinary names with dots pass.
  Parsed p = parse(manifest2({entry2({"a..b", ".hidden", "x.y"}, 1, SHA_A)}));
  ASSERT_TRUE(p.ok);
  // Dots are refused where a whole part is "." or ".."; inside a longer name such as "a..b" they
  // are ordinary characters.
  EXPECT_EQ(p.nyp.files[0].path.str(), "a..b/.hidden/x.y");
  EXPECT_TRUE(parse(manifest1({entry1("dir/..file", "h", 1)})).ok);
}

// One path named twice, as written or after the reader's normalisation, is refused in both formats
// with a line naming it; names that differ only in case are two files on this system.
TEST(Nyp, APathGivenTwiceIsRefused)
{
  struct Case
  {
    const char *what;
    NyParserVal tree;
    const char *line; // empty: the manifest is taken
  };
  // The second path of the normalisation case, "sub\b.bin", becomes "sub/b.bin" and meets the
  // first. Beside padding, the repeated "a" is #0 and #2, because the padding between them takes
  // #1. A shared folder, as in a/b and a/c, is no repeat.
  const Case cases[] = {
    {"format 1 as written", manifest1({entry1("a.bin", "h", 1), entry1("sub/b.bin", "h", 2), entry1("a.bin", "h", 3)}),
      "File path \"a.bin\" is given twice: file #0 and file #2"},
    {"format 1 after normalisation", manifest1({entry1("sub/b.bin", "h", 1), entry1("sub\\b.bin", "h", 1)}),
      "File path \"sub/b.bin\" is given twice: file #0 and file #1"},
    {"format 1 by case", manifest1({entry1("a.bin", "h", 1), entry1("A.bin", "h", 1)}), ""},
    {"format 2 as written", manifest2({entry2({"sub", "b.bin"}, 1, SHA_A), entry2({"x"}, 1, SHA_A), entry2({"sub", "b.bin"}, 2, SHA_A)}),
      "File path \"sub/b.bin\" is given twice: file #0 and file #2"},
    {"format 2 beside padding", manifest2({entry2({"a"}, 1, SHA_A), pad2(7), entry2({"a"}, 1, SHA_A)}),
      "File path \"a\" is given twice: file #0 and file #2"},
    {"format 2 folder and file", manifest2({entry2({"a", "b"}, 1, SHA_A), entry2({"a", "c"}, 1, SHA_A)}), ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    Parsed p = parse(c.tree);
    // An empty expected line has NUL as its first character, so !*c.line is true exactly for the
    // manifests that must be taken.
    EXPECT_EQ(p.ok, !*c.line) << ::testing::PrintToString(p.log);
    if (*c.line)
    {
      EXPECT_TRUE(p.logged(c.line)) << ::testing::PrintToString(p.log);
      // Read a second time without parse, to show that the caller's reason is the logged line word
      // for word.
      std::string why;
      NydNyp nyp;
      EXPECT_FALSE(nyd_parse_nyp_from_buf(encode(c.tree), nyp, 0, &why));
      EXPECT_EQ(why, c.line);
    }
  }
}

// A name that begins with "~" is a file or folder inside the install folder like any other: the
// reader keeps it as written, the home folder never comes into it.
TEST(Nyp, NamesBeginningWithATildeStayNames)
{
  // The tilde stands in a folder name, in a file name inside a folder, alone, alone as a folder,
  // and at both ends of a name.
  const std::vector<std::vector<std::string>> names2 = {{"~data", "x.bin"}, {"a", "~b"}, {"~"}, {"~", ".bashrc"}, {"~x~"}};
  NyParserVal::Array entries;
  for (const auto &n : names2)
    entries.push_back(entry2(n, 1, SHA_A));
  // Both tags use the empty key, which applies when there is no list for the running platform. The
  // mask "~b" has no folder and still matches a/~b by its last part.
  NyParserVal tags = dict({{"pack_cache", dict({{"", strList({"~data/*"})}})}, {"ignorable", dict({{"", strList({"~b"})}})}});
  Parsed p = parse(manifest2(entries, tags));
  ASSERT_TRUE(p.ok) << ::testing::PrintToString(p.log);
  std::vector<std::string> paths;
  for (const NydNyp::File &f : p.nyp.files)
    paths.push_back(f.path.str());
  EXPECT_EQ(paths, (std::vector<std::string>{"~data/x.bin", "a/~b", "~", "~/.bashrc", "~x~"}));
  // Masks are manifest text as well: "~data/*" is the folder ~data of the game.
  EXPECT_EQ(p.nyp.files[0].tags, NyStrISet{"pack_cache"});
  EXPECT_EQ(p.nyp.files[1].tags, NyStrISet{"ignorable"});
  // The numbers in tagFiles are indexes into the model's files; ~data/x.bin was entered first, so
  // it is 0.
  EXPECT_EQ(p.nyp.tagFiles["pack_cache"], std::vector<uint64_t>{0});

  // The same names as single strings, since format 1 takes its paths on another route.
  Parsed one = parse(manifest1({entry1("~data/x.bin", "h", 1), entry1("a/~b", "h", 2), entry1("~", "h", 3)}));
  ASSERT_TRUE(one.ok) << ::testing::PrintToString(one.log);
  ASSERT_EQ(one.nyp.files.size(), 3u);
  EXPECT_EQ(one.nyp.files[0].path.str(), "~data/x.bin");
  EXPECT_EQ(one.nyp.files[1].path.str(), "a/~b");
  EXPECT_EQ(one.nyp.files[2].path.str(), "~");

  // The folder name is a value apart from the file paths, so it is checked by itself.
  NyParserVal m = manifest2({entry2({"x.bin"}, 1, SHA_A)});
  m.at("nyp").at("folder").assign(std::string("~Game"));
  EXPECT_EQ(parse(m).nyp.folder.str(), "~Game");
}

TEST(Nyp, FormatOneListMustAgreeWithTheTorrent)
{
  // The padding sits between the two files on purpose: a comparison by raw position would set d/b
  // against the padding entry and refuse a good manifest.
  NyParserVal info = dict({{"name", str("game")}, {"piece length", num(16384)}});
  info.at("files").assign(NyParserVal::Array{entry2({"a"}, 3, SHA_A), pad2(100), entry2({"d", "b"}, 7, SHA_A)});
  const NyParserVal::Array same = {entry1("a", "h", 3), entry1("d/b", "h", 7)};
  EXPECT_TRUE(parse(manifest1(same, info)).ok); // padding aside they agree

  struct Case
  {
    const char *what;
    NyParserVal::Array files;
  };
  // Each list breaks one part of the agreement: order, size, number of files (one too few, one too
  // many) and name. Order counts because the files are matched to the torrent's entries by
  // position.
  const Case bad[] = {
    {"swapped", {entry1("d/b", "h", 7), entry1("a", "h", 3)}},
    {"size", {entry1("a", "h", 4), entry1("d/b", "h", 7)}},
    {"missing", {entry1("a", "h", 3)}},
    {"extra", {entry1("a", "h", 3), entry1("d/b", "h", 7), entry1("c", "h", 1)}},
    {"name", {entry1("a", "h", 3), entry1("d/c", "h", 7)}},
  };
  for (const Case &c : bad)
    EXPECT_FALSE(parse(manifest1(c.files, info)).ok) << c.what;

  // A single-file torrent is its name and length.
  NyParserVal single = dict({{"name", str("big.bin")}, {"length", num(9)}, {"piece length", num(16384)}});
  // There is no "files" key in this info, so "name" is the file's path and "length" its size: 9
  // agrees, the 8 below does not.
  EXPECT_TRUE(parse(manifest1({entry1("big.bin", "h", 9)}, single)).ok);
  EXPECT_FALSE(parse(manifest1({entry1("big.bin", "h", 8)}, single)).ok);
}

TEST(Nyp, TagsMasksAndPacks)
{
  // A tag maps a platform key to its masks. The expectations hold where the platform key is
  // "linux", which is why each tag differs in whether it has that key, the empty one, both or
  // neither.
  NyParserVal tags = dict({
    {"bin", dict({{"linux", strList({"*.bin"})}, {"", strList({"*"})}})}, // "linux" wins over the empty key
    {"exe", dict({{"", strList({"*.exe"})}})},                             // the empty key when "linux" is absent
    {"sign", dict({{"win64", strList({"*"})}})},                           // neither: no masks
    {"PACK_Hd", dict({{"linux", strList({"sub/*"})}})},
    {"pack_hd", dict({{"", strList({"a.bin"})}})},
    {"pack_empty", dict({{"linux", strList({})}})}, // no mask: no pack
    {"pack_unused", dict({{"linux", strList({"nothing/*"})}})},
    {"ignorable", dict({{"linux", strList({"*.txt"})}})},
    {"custom", dict({{"linux", strList({"sub/b.txt", "b.txt"})}})},
  });
  // The model's files are a.bin 0, sub/b.txt 1, sub/deep/c.exe 2 and z.bin.sign 3. The padding
  // after a.bin is dropped and noted in hasPadFiles, so the later files move down by one; the
  // indexes below count in this list.
  Parsed p = parse(manifest2({entry2({"a.bin"}, 10, SHA_A, 1700000001), pad2(5), entry2({"sub", "b.txt"}, 2, SHA_A),
                               entry2({"sub", "deep", "c.exe"}, 3, SHA_A), entry2({"z.bin.sign"}, 1, SHA_A)},
    tags));
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.nyp.files.size(), 4u);
  EXPECT_TRUE(p.nyp.hasPadFiles);
  const NydNyp::File &a = p.nyp.files[0], &b = p.nyp.files[1], &c = p.nyp.files[2], &z = p.nyp.files[3];
  EXPECT_EQ(a.mtime, 1700000001);
  EXPECT_EQ(b.mtime, 0);

  EXPECT_EQ(a.tags, (NyStrISet{"bin", "pack_hd"}));
  EXPECT_TRUE(a.unpackable);
  // The unpack type follows from the tag: 1 for bin, 2 for exe, 3 for sign, and 0 for a file with
  // none of them.
  EXPECT_EQ(a.unpackType, 1);
  EXPECT_TRUE(a.inPack);
  EXPECT_FALSE(a.ignorable);

  EXPECT_EQ(b.tags, (NyStrISet{"custom", "ignorable", "PACK_Hd"})); // the spelling of the tag whose mask matched
  EXPECT_TRUE(b.ignorable);
  EXPECT_TRUE(b.inPack);
  EXPECT_FALSE(b.unpackable);

  EXPECT_EQ(c.tags, (NyStrISet{"exe", "PACK_Hd"})); // "*.exe" crosses folders through the last component
  EXPECT_EQ(c.unpackType, 2);
  EXPECT_EQ(z.tags, NyStrISet{}); // "*.bin" does not match z.bin.sign; "sign" has no masks
  EXPECT_EQ(z.unpackType, 0);

  EXPECT_EQ(p.nyp.packs.size(), 2u); // "Hd" once however spelt, and "unused", which no file has
  // Packs are kept without the "pack_" prefix and looked up without regard to case, so "HD" finds
  // the pack that the manifest spells "Hd".
  EXPECT_EQ(p.nyp.packs.count("HD"), 1u);
  EXPECT_EQ(p.nyp.packs.count("unused"), 1u);
  EXPECT_EQ(p.nyp.packs.count("empty"), 0u);

  // For sub/b.txt the mask "sub/b.txt" matches the full path and "b.txt" the last part. Each match
  // adds an entry, so code that walks tagFiles has to bear a file that comes twice.
  EXPECT_EQ(p.nyp.tagFiles["custom"], (std::vector<uint64_t>{1, 1})); // two masks of one tag: listed twice
  EXPECT_EQ(p.nyp.tagFiles["bin"], (std::vector<uint64_t>{0}));
  // Both spellings share one list: a.bin comes from pack_hd, the two files under sub from PACK_Hd.
  EXPECT_EQ(p.nyp.tagFiles["pack_hd"], (std::vector<uint64_t>{0, 1, 2}));

  // This takes whole tags with their "pack_" prefix; isInPack further down takes the bare pack
  // name. Both ignore case.
  EXPECT_TRUE(a.inPackTags(NyStrISet{"PACK_HD"}));
  EXPECT_FALSE(z.inPackTags(NyStrISet{"pack_hd"}));

  // The launcher's copy.
  NydNypStatus *st = new NydNypStatus;
  // Set before init, since the status must reach the launcher's side through that call.
  p.nyp.files[1].status = 3;
  st->init(p.nyp);
  INyvora2Nyp *i = st;
  EXPECT_STREQ(i->getProject(), "game");
  EXPECT_STREQ(i->getVersion(), "1.0.0.7");
  EXPECT_EQ(i->getPieceSize(), 32768);
  ASSERT_EQ(i->getFileCount(), 4u);
  // An index equal to the count gives null, so a caller may walk until null; getTag does the same
  // below.
  EXPECT_EQ(i->getFile(4), nullptr);
  const INyvora2NypFile *fb = i->getFile(1);
  EXPECT_STREQ(fb->getPath(), "sub/b.txt");
  EXPECT_EQ(fb->getSize(), 2);
  EXPECT_EQ(fb->getStatus(), 3);
  // The order ignores case: custom, ignorable, PACK_Hd. By plain byte values the capital P would
  // come first.
  ASSERT_EQ(fb->getTagsCount(), 3u);
  EXPECT_STREQ(fb->getTag(0), "custom");
  EXPECT_STREQ(fb->getTag(1), "ignorable");
  EXPECT_STREQ(fb->getTag(2), "PACK_Hd");
  EXPECT_EQ(fb->getTag(3), nullptr);
  EXPECT_TRUE(fb->isInPack("HD"));
  // An empty name, a null and a pack the file is not in are each answered with false, so callers
  // need no check of their own.
  EXPECT_FALSE(fb->isInPack(""));
  EXPECT_FALSE(fb->isInPack(nullptr));
  EXPECT_FALSE(fb->isInPack("unused"));
  EXPECT_TRUE(i->getFile(0)->isUnpackable());
  EXPECT_EQ(i->getFile(2)->getUnpackType(), 2);
  // The object is given back through its interface and not with delete; the pointers i and fb must
  // not be used after this.
  i->free();
}

TEST(Nyp, UnpackTypeOfTheLastTag)
{
  // One file matches three tags. In case-insensitive order they are bin, exe, SIGN, so the last
  // one gives type 3; in byte order SIGN would come first and exe would leave 2.
  NyParserVal tags = dict({{"bin", dict({{"", strList({"*"})}})}, {"SIGN", dict({{"", strList({"*"})}})}, {"exe", dict({{"", strList({"*"})}})}});
  Parsed p = parse(manifest2({entry2({"f"}, 1, SHA_A)}, tags));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.nyp.files[0].unpackType, 3);
}

TEST(Nyp, FlagsAndReset)
{
  NyParserVal m = manifest2({entry2({"f"}, 1, SHA_A)});
  // Four extra keys beside "info" and "nyp": a string, a list, and the two usual notes on the
  // maker of a torrent.
  m.at("comment") = str("hello");
  m.at("announce-list") = list({strList({"http://127.0.0.1:1/announce"})});
  m.at("created by") = str("tool");
  m.at("creation date") = num(5);

  // Without flags the pieces and extra keys are read past and their fields stay empty.
  Parsed p = parse(m, 0);
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.nyp.pieceHashes.empty());
  EXPECT_TRUE(p.nyp.extraKeys.empty());

  p = parse(m, NYD_NYP_KEEP_PIECES | NYD_NYP_KEEP_EXTRA);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.nyp.pieceHashes, std::vector<uint8_t>(20, 'P'));
  // "created by" and "creation date" are not among the extras. "announce-list" is there by name
  // but with no bytes, because its value is a list and not a string.
  ASSERT_EQ(p.nyp.extraKeys.size(), 2u);
  EXPECT_EQ(p.nyp.extraKeys["comment"], bytesOf("hello"));
  EXPECT_TRUE(p.nyp.extraKeys["announce-list"].empty());
  EXPECT_EQ(p.nyp.folder.str(), "Game");
  // The info hash is kept as 20 raw bytes; tests that compare it with printed hashes turn it into
  // hex first.
  EXPECT_EQ(p.nyp.infoHash.size(), 20u);

  // A failed parse into a used model leaves nothing of the old one that looks usable.
  NydNyp &n = p.nyp;
  // This manifest fails for want of files, and p.nyp still holds the good one from above, so
  // leftovers would show in the two checks below.
  EXPECT_FALSE(nyd_parse_nyp_from_buf(encode(manifest1({})), n, 1));
  EXPECT_TRUE(n.files.empty());
  EXPECT_TRUE(n.pieceHashes.empty());
  // A failed read is checked for files and pieces; reset has to clear the remaining fields too.
  n.reset();
  EXPECT_EQ(n.pieceLength, 0);
  EXPECT_FALSE(n.hasPadFiles);
  EXPECT_TRUE(n.infoHash.empty());
  EXPECT_TRUE(n.folder.empty());
}

// Manifests of torrents made by real tools, checked against libtorrent and sha1sum.
class NypFromTools : public ::testing::Test
{
protected:
  // Runs once for the suite, because starting Python and mktorrent for each test would be slow.
  // The tests therefore share one folder, and what one adds to it the others can see.
  static void SetUpTestSuite()
  {
    tmp = new TempDir;
    int st = 0;
    // The fixed seed gives the same file contents on each run. For format 2 the script skips
    // padding entries and cuts the first 5 characters, "game/", off each path. For format 1 it
    // passes mktorrent -l 15, pieces of 2^15 = 32768 bytes, and adds a nyp list in the torrent's
    // order, or reversed for f1rev.nyp. The output must be the JSON alone, so mktorrent's own
    // output is thrown away.
    std::string out = runPython(*tmp,
      "import libtorrent as lt, os, sys, json, hashlib, random, subprocess\n"
      "root = '" + tmp->root + "'\n"
      "os.chdir(root)\n"
      "random.seed(7)\n"
      "def put(p, n):\n"
      "  os.makedirs(os.path.dirname(p) or '.', exist_ok=True)\n"
      "  open(p, 'wb').write(bytes(random.getrandbits(8) for _ in range(n)))\n"
      "put('game/a.bin', 70000); put('game/sub/b.txt', 1000); put('game/sub/c.exe', 40000); put('big.bin', 100000)\n"
      "res = {}\n"
      "def v2(pad, out):\n"
      "  fs = lt.file_storage(); lt.add_files(fs, 'game')\n"
      "  fl = lt.create_torrent.v1_only | lt.create_torrent.modification_time\n"
      "  if pad: fl |= lt.create_torrent.canonical_files\n"
      "  ct = lt.create_torrent(fs, 32768, flags=fl); lt.set_piece_hashes(ct, '.')\n"
      "  files = []\n"
      "  for i in range(fs.num_files()):\n"
      "    if fs.file_flags(i) & lt.file_storage.flag_pad_file: continue\n"
      "    d = open(fs.file_path(i), 'rb').read(); ct.set_file_hash(i, hashlib.sha1(d).digest())\n"
      "    files.append([fs.file_path(i)[5:], str(fs.file_size(i)), hashlib.sha1(d).hexdigest(), str(int(os.path.getmtime(fs.file_path(i))))])\n"
      "  t = ct.generate()\n"
      "  t[b'nyp'] = {b'project': b'game', b'version': b'3.1', b'folder': b'game', b'nyp_version': 2,\n"
      "               b'tags': {b'exe': {b'linux': [b'*.exe']}}}\n"
      "  open(out, 'wb').write(lt.bencode(t))\n"
      "  res[out] = {'hash': str(lt.torrent_info(out).info_hashes().v1), 'files': files}\n"
      "v2(True, 'pad.nyp'); v2(False, 'nopad.nyp')\n"
      "def v1(target, out, reverse=False):\n"
      "  subprocess.check_call(['mktorrent', '-l', '15', '-d', '-a', 'http://127.0.0.1:1/announce', '-o', out + '.torrent', target], stdout=subprocess.DEVNULL)\n"
      "  t = lt.bdecode(open(out + '.torrent', 'rb').read())\n"
      "  info = t[b'info']\n"
      "  ents = [(b'/'.join(f[b'path']), f[b'length']) for f in info[b'files']] if b'files' in info else [(info[b'name'], info[b'length'])]\n"
      "  base = target + '/' if b'files' in info else ''\n"
      "  lst = [{b'path': p, b'size': n, b'hash': hashlib.sha1(open(base + p.decode(), 'rb').read()).hexdigest().encode()} for p, n in ents]\n"
      "  if reverse: lst.reverse()\n"
      "  t[b'nyp'] = {b'project': b'game', b'version': b'1', b'files': lst}\n"
      "  open(out, 'wb').write(lt.bencode(t))\n"
      "  res[out] = {'hash': str(lt.torrent_info(out).info_hashes().v1), 'files': [[p.decode(), str(n)] for p, n in ents]}\n"
      "v1('game', 'f1.nyp'); v1('game', 'f1rev.nyp', True); v1('big.bin', 'single.nyp')\n"
      "print(json.dumps(res))\n",
      &st);
    // On failure the script's output is shown, which is the quickest way to see that a tool is
    // absent.
    ASSERT_EQ(st, 0) << out;
    ASSERT_TRUE(expect.decode(out)) << out;
  }
  // The folder is held by pointer so that it goes here, with the suite's last test, and not at the
  // end of the program.
  static void TearDownTestSuite()
  {
    delete tmp;
    tmp = nullptr;
  }
  // Looks up a manifest by its file name. The reference points into the shared tree, which stays
  // unchanged while the tests run.
  static const NyParserVal &expected(const std::string &name) { return expect.root.at(name); }

  static inline TempDir *tmp = nullptr;
  static inline NyJson expect;
};

TEST_F(NypFromTools, FormatTwoMatchesLibtorrent)
{
  for (const char *name : {"pad.nyp", "nopad.nyp"})
  {
    SCOPED_TRACE(name);
    NydNyp nyp;
    ASSERT_TRUE(nyd_parse_nyp(NyPath(tmp->path(name)), nyp, NYD_NYP_KEEP_PIECES));
    EXPECT_EQ(nyd_hex_string(nyp.infoHash), expected(name).at("hash").s());
    // Of the two, pad.nyp alone was made with canonical_files, which fills the end of a file's
    // last piece with padding entries.
    EXPECT_EQ(nyp.hasPadFiles, std::string(name) == "pad.nyp");
    const NyParserVal::Array &files = expected(name).at("files").a();
    ASSERT_EQ(nyp.files.size(), files.size());
    // The columns are path, size, SHA-1 and time, in the order the script appended them; size and
    // time were written as strings and are read as numbers with i().
    for (size_t i = 0; i < files.size(); i++)
    {
      EXPECT_EQ(nyp.files[i].path.str(), files[i].a()[0].s());
      EXPECT_EQ(nyp.files[i].size, files[i].a()[1].i());
      EXPECT_EQ(nyp.files[i].hash, files[i].a()[2].s());
      EXPECT_EQ(nyp.files[i].mtime, files[i].a()[3].i());
      // The script gives the one tag exe with the mask "*.exe", so sub/c.exe has type 2 and the
      // others 0.
      EXPECT_EQ(nyp.files[i].unpackType, nyp.files[i].path.str() == "sub/c.exe" ? 2 : 0);
    }
    EXPECT_EQ(nyp.pieceLength, 32768);
  }
}

TEST_F(NypFromTools, PaddedPieceTailsHashAsZeroFilled)
{
  NydNyp nyp;
  ASSERT_TRUE(nyd_parse_nyp(NyPath(tmp->path("pad.nyp")), nyp, NYD_NYP_KEEP_PIECES));
  // a.bin has 70000 bytes: two full pieces, then 4464 bytes whose piece ends in padding.
  std::vector<uint8_t> data;
  ASSERT_TRUE(NyFs::loadFile(NyPath(tmp->path("game/a.bin")), data));
  ASSERT_GE(nyp.pieceHashes.size(), 3u * 20);
  // Piece hashes lie end to end, 20 raw bytes each, so piece n starts at n * 20 and the third one
  // fills bytes 40 to 59.
  const std::vector<uint8_t> piece2(nyp.pieceHashes.begin() + 40, nyp.pieceHashes.begin() + 60);
  // The tail starts at 2 * 32768 = 65536 and has 4464 bytes; the other 28304 bytes of the piece
  // count as zeros. Hashing the tail without them would give another digest.
  EXPECT_EQ(nyd_zero_filled_sha1(data.data() + 65536, data.size() - 65536, 32768), piece2);
  // The first piece lies wholly inside a.bin, so a plain SHA-1 of its 32768 bytes has to match.
  const std::vector<uint8_t> piece0(nyp.pieceHashes.begin(), nyp.pieceHashes.begin() + 20);
  EXPECT_EQ(nyd_sha1(data.data(), 32768), piece0);
  nyd_clear_zero_filled_sha1_buf();
}

TEST_F(NypFromTools, FormatOneFromMktorrent)
{
  NydNyp nyp;
  ASSERT_TRUE(nyd_parse_nyp(NyPath(tmp->path("f1.nyp")), nyp, 0));
  // Adding the nyp part must leave the info hash alone, as that is taken over the "info"
  // dictionary.
  EXPECT_EQ(nyd_hex_string(nyp.infoHash), expected("f1.nyp").at("hash").s());
  const NyParserVal::Array &files = expected("f1.nyp").at("files").a();
  ASSERT_EQ(nyp.files.size(), files.size());
  for (size_t i = 0; i < files.size(); i++)
    EXPECT_EQ(nyp.files[i].path.str(), files[i].a()[0].s());

  // The same list in another order would map files onto the wrong torrent entries.
  LogCapture log;
  EXPECT_FALSE(nyd_parse_nyp(NyPath(tmp->path("f1rev.nyp")), nyp, 0));
}

TEST_F(NypFromTools, PieceHashesMatchSha1sum)
{
  NydNyp nyp;
  ASSERT_TRUE(nyd_parse_nyp(NyPath(tmp->path("single.nyp")), nyp, NYD_NYP_KEEP_PIECES));
  EXPECT_EQ(nyd_hex_string(nyp.infoHash), expected("single.nyp").at("hash").s());
  ASSERT_EQ(nyp.files.size(), 1u);
  EXPECT_EQ(nyp.files[0].size, 100000);
  int st = 0;
  // Cuts the file at the torrent's piece size. The numeric suffixes p00, p01 and so on make the
  // shell list the parts in piece order, which the comparison below relies on.
  std::string sums = runCommand("cd '" + tmp->root + "' && mkdir -p pieces && split -b 32768 -d big.bin pieces/p && sha1sum pieces/p*", &st);
  ASSERT_EQ(st, 0);
  std::string fromManifest, fromTool;
  for (size_t i = 0; i + 20 <= nyp.pieceHashes.size(); i += 20)
    fromManifest += nyd_hex_string(std::vector<uint8_t>(nyp.pieceHashes.begin() + i, nyp.pieceHashes.begin() + i + 20)) + "\n";
  // A sha1sum line begins with 40 hex digits, followed by the file name, which is cut off here.
  for (const std::string &line : NyStr::explode(sums, '\n'))
    fromTool += line.substr(0, 40) + "\n";
  EXPECT_EQ(fromManifest, fromTool);
  // 100000 bytes make three full pieces of 32768 and a last one of 1696, so four digests.
  EXPECT_EQ(nyp.pieceHashes.size(), 4u * 20);
}

// The maker and the reader agree: a folder holding an empty file makes no manifest (the reader would
// refuse it) and the reason names the file; without it, the manifest it makes is read.
TEST(NypMaker, AnEmptyFileIsRefusedByName)
{
  TempDir tmp;
  std::filesystem::create_directories(tmp.path("src/game/sub"));
  tmp.write("src/game/a.bin", "abc");
  tmp.write("src/game/sub/empty.dat", "");
  NydNypSpec spec;
  // The spec names the parent folder, and name picks the game's folder below it; the paths in the
  // manifest start below that, as in "a.bin".
  spec.folder = tmp.path("src");
  spec.name = "game";
  spec.project = "game";
  spec.version = "1";
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_FALSE(nyd_make_nyp(spec, out, err));
  // The message gives the path on disk and not the manifest path, so whoever makes the manifest
  // can find the file.
  EXPECT_EQ(err, "empty file " + tmp.path("src/game/sub/empty.dat") + ": a manifest cannot list a file of 0 bytes");

  // remove returns false when there was nothing to delete, so this also shows that the refusal
  // left the source file in place.
  ASSERT_TRUE(std::filesystem::remove(tmp.path("src/game/sub/empty.dat")));
  // Emptied so that a text printed by the next check belongs to the second attempt.
  err.clear();
  ASSERT_TRUE(nyd_make_nyp(spec, out, err)) << err;
  NydNyp nyp;
  ASSERT_TRUE(nyd_parse_nyp_from_buf(out, nyp, 0));
  ASSERT_EQ(nyp.files.size(), 1u);
  EXPECT_EQ(nyp.files[0].path.str(), "a.bin");
}

// A new version's manifest: a file with the bytes the version before had keeps that version's time, one whose
// bytes changed (at its size too) or that is new takes the new version's, so an older copy put back is a
// time mismatch.
TEST(NypMaker, AFileKeepsTheTimeOfTheVersionThatLastChangedIt)
{
  TempDir tmp;
  std::filesystem::create_directories(tmp.path("v1/game"));
  std::filesystem::create_directories(tmp.path("v2/game"));
  tmp.write("v1/game/same.bin", "unchanged");
  tmp.write("v1/game/hdr.bin", "version 1");
  tmp.write("v2/game/same.bin", "unchanged");
  tmp.write("v2/game/hdr.bin", "version 2"); // the same size
  tmp.write("v2/game/new.bin", "new");
  NydNypSpec spec;
  spec.name = spec.project = "game";
  std::vector<uint8_t> first, second;
  std::string err;
  spec.folder = tmp.path("v1");
  spec.version = "1";
  // The time handed to files that this version adds or changes. With no previous manifest that is
  // both files of version 1.
  spec.mtime = 1600000000;
  ASSERT_TRUE(nyd_make_nyp(spec, first, err)) << err;
  spec.folder = tmp.path("v2");
  spec.version = "2";
  spec.mtime = 1600086400;
  // The previous version is given as manifest bytes, not as a folder: its digests are enough to
  // tell which files changed.
  spec.previous = first;
  ASSERT_TRUE(nyd_make_nyp(spec, second, err)) << err;
  NydNyp nyp;
  ASSERT_TRUE(nyd_parse_nyp_from_buf(second, nyp, 0));
  // Keyed by path, so the check does not depend on the order in which the maker lists the files.
  std::map<std::string, int64_t> times;
  for (const NydNyp::File &f : nyp.files)
    times[f.path.str()] = f.mtime;
  // hdr.bin has 9 bytes in both versions, so its size cannot give the change away and the content
  // must: it gets 1600086400, as does new.bin. same.bin keeps 1600000000.
  EXPECT_EQ(times, (std::map<std::string, int64_t>{{"hdr.bin", 1600086400}, {"new.bin", 1600086400}, {"same.bin", 1600000000}}));

  // Bytes that are no manifest make the maker fail. Going on without them would give unchanged
  // files the new time without a word.
  spec.previous = {1, 2, 3};
  EXPECT_FALSE(nyd_make_nyp(spec, second, err));
}
