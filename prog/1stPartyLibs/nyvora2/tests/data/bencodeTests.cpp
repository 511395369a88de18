/*
 * Checks that bencoded text decodes to the right value tree and that trees encode back to the
 * right bytes, from single integers up to whole torrents. Decoding leaves its result in root,
 * which a failed decode resets to null; NyBencoder can also save that tree, so a round trip needs
 * just one object. Torrent decoding additionally yields the SHA-1 of the raw info value. The last
 * test compares against libtorrent and mktorrent, run through Python.
 */
#include <gtest/gtest.h>

#include <nyvora2/nyBencode.h>
#include <nyvora2/nyPath.h>
#include <nyvora2/nyStr.h>

#include "tests/nyTestSupport.h"

namespace
{
// Returns whatever was written even when saving fails, so that a test can look at the partial
// output; ok may be null when the result does not matter.
std::string encode(const NyParserVal &v, bool *ok = nullptr)
{
  NyBencoder w;
  std::string out;
  bool r = w.saveVal(out, v);
  if (ok)
    *ok = r;
  return out;
}

std::string hexOf(const std::vector<uint8_t> &b) { return NyStr::hexString(b.data(), b.size()); }
} // namespace

TEST(Bencode, IntegersAndStrings)
{
  struct Case
  {
    const char *in;
    bool ok;
    int64_t i;
  };
  // Missing digits count as zero, and leading zeros and "-0" are accepted, but a number one past
  // either end of the int64_t range is refused, not wrapped. The minimum is written as a
  // subtraction because its positive half does not fit in a long long literal.
  const Case ints[] = {
    {"i42e", true, 42},
    {"i-3e", true, -3},
    {"ie", true, 0},
    {"i-e", true, 0},
    {"i03e", true, 3},
    {"i-0e", true, 0},
    {"i9223372036854775807e", true, 9223372036854775807LL},
    {"i-9223372036854775808e", true, -9223372036854775807LL - 1},
    {"i9223372036854775808e", false, 0},
    {"i-9223372036854775809e", false, 0},
    {"i99999999999999999999999e", false, 0},
    {"i4", false, 0},
    {"i4xe", false, 0},
    {"i", false, 0},
    {"i-", false, 0},
    {"i1ex", false, 0}, // bytes after the value
    {" i1e", false, 0}, // nothing is skipped
  };
  for (const Case &c : ints)
  {
    SCOPED_TRACE(c.in);
    NyBencode b;
    EXPECT_EQ(b.decode(std::string(c.in)), c.ok);
    if (c.ok)
    {
      ASSERT_TRUE(b.root.isInt());
      EXPECT_EQ(b.root.i(), c.i);
    }
    else
      EXPECT_TRUE(b.root.isNull());
  }

  // Inputs are std::string here, not char pointers, so that the "a\0b" row keeps its NUL. The
  // length prefix must match the remaining bytes exactly: too few and too many both fail.
  struct SCase
  {
    std::string in;
    bool ok;
    std::string s;
  };
  const SCase strs[] = {
    {"4:spam", true, "spam"},
    {"0:", true, ""},
    {std::string("3:a\0b", 5), true, std::string("a\0b", 3)},
    {"5:abc", false, ""},
    {"4294967297:x", false, ""}, // would wrap to 1 at 32 bits
    {"4294967295:", false, ""},
    {"99999999999999999999:", false, ""},
    {"4spam", false, ""},
    {"4:spamx", false, ""},
  };
  for (const SCase &c : strs)
  {
    SCOPED_TRACE(c.in);
    NyBencode b;
    EXPECT_EQ(b.decode(c.in), c.ok);
    if (c.ok)
    {
      ASSERT_TRUE(b.root.isString());
      EXPECT_EQ(b.root.s(), c.s);
    }
  }
}

// The returned text points into the input, so the input must outlive it. The call also moves the
// cursor on: of 12 bytes, 2 of prefix and 5 of text are used, leaving 5. Unlike decode, it accepts
// bytes after the value.
TEST(Bencode, PointerFormGivesTheBytesInPlace)
{
  const std::string in = "5:hello rest";
  const uint8_t *cur = (const uint8_t *)in.data();
  uint32_t len = (uint32_t)in.size();
  const uint8_t *text = nullptr;
  uint32_t textLen = 0;
  NyBencode b;
  ASSERT_TRUE(b.decodeString(cur, len, text, textLen));
  EXPECT_EQ(text, (const uint8_t *)in.data() + 2);
  EXPECT_EQ(textLen, 5u);
  EXPECT_EQ(len, 5u);
}

TEST(Bencode, ListsAndDictionaries)
{
  NyBencode b;
  ASSERT_TRUE(b.decode(std::string("le")));
  EXPECT_TRUE(b.root.isArray());
  EXPECT_TRUE(b.root.a().empty());

  ASSERT_TRUE(b.decode(std::string("li1ei2ee")));
  ASSERT_EQ(b.root.a().size(), 2u);
  EXPECT_EQ(b.root.a()[1].i(), 2);

  ASSERT_TRUE(b.decode(std::string("de")));
  EXPECT_TRUE(b.root.isDict());

  ASSERT_TRUE(b.decode(std::string("d3:bar4:spame")));
  EXPECT_EQ(b.root.at("bar").s(), "spam");

  ASSERT_TRUE(b.decode(std::string("d1:ai1e1:ai2ee")));
  EXPECT_EQ(b.root.at("a").i(), 2); // the last of repeated keys wins

  // Covers containers that are never closed, a key without a value, a key that is not a string,
  // and bytes that start no value.
  for (const char *bad : {"l", "d", "d3:fooe", "di1ei2ee", "li1e", "d1:a", "x", "lxe"})
  {
    SCOPED_TRACE(bad);
    // A value is planted first, so the null check proves that the failed decode cleared root.
    b.root.assign(5);
    EXPECT_FALSE(b.decode(std::string(bad)));
    EXPECT_TRUE(b.root.isNull());
  }
}

TEST(Bencode, NestingIsBounded)
{
  // Builds n lists inside each other, properly closed, so that only the depth decides: maxDepth
  // levels pass and one more fails.
  auto nested = [](unsigned n) { return std::string(n, 'l') + std::string(n, 'e'); };
  NyBencode b;
  EXPECT_TRUE(b.decode(nested(NyParser::maxDepth)));
  EXPECT_FALSE(b.decode(nested(NyParser::maxDepth + 1)));
  EXPECT_FALSE(b.decode(std::string(300000, 'l')));
  // Every "d1:a" opens a dictionary as the value of the previous one's key, so the limit must
  // count dictionaries as well. This input and the long run of "l" are also unclosed; what matters
  // is that decoding returns false instead of exhausting the stack.
  std::string dicts;
  for (int k = 0; k < 100000; ++k)
    dicts += "d1:a";
  EXPECT_FALSE(b.decode(dicts));
}

TEST(Bencode, Writer)
{
  NyBencoder b;
  // The keys arrive as b, a and must leave as a, b, since bencode wants dictionary keys sorted.
  ASSERT_TRUE(b.decode(std::string("d1:bi1e1:ai2ee")));
  std::string out;
  ASSERT_TRUE(b.save(out));
  EXPECT_EQ(out, "d1:ai2e1:bi1ee");

  NyParserVal t;
  t.assign(true);
  EXPECT_EQ(encode(t), "i1e");
  t.assign(false);
  EXPECT_EQ(encode(t), "i0e");

  NyParserVal d;
  d.at(std::string("k\0y", 3)).assign(std::string("v\0", 2));
  d.at("l").assign(NyParserVal::Array(1));
  // Assigning again replaces the one-element array, so the key ends up with an empty list.
  d.at("l").assign(NyParserVal::Array());
  // The literal is split after "\0" because a following "1" would be read as part of the octal
  // escape. The length 16 is given so that the embedded NULs do not cut the expected text.
  EXPECT_EQ(encode(d), std::string("d3:k\0y2:v\0" "1:llee", 16));

  LogCapture log;
  for (const char *bad : {"float", "null"})
  {
    SCOPED_TRACE(bad);
    NyParserVal v;
    // Calling at with a new key already creates it with a null value, which is all the "null" row
    // needs.
    if (std::string(bad) == "float")
      v.at("x").assign(0.5f);
    else
      v.at("x");
    bool ok = true;
    std::string partial = encode(v, &ok);
    EXPECT_FALSE(ok);
    // The dictionary start and the key are out before the value is found unwritable, and nothing
    // is closed afterwards.
    EXPECT_EQ(partial, "d1:x");
    EXPECT_TRUE(log.has("Value type incompatible with bencode"));
  }
}

// A float cannot be encoded, so the first save fails and must not have touched the existing file.
// After the entry gets a string, the same object saves and replaces the whole content.
TEST(Bencode, SaveToFileKeepsOldFileOnFailure)
{
  TempDir tmp;
  tmp.write("store.ben", "old");
  NyBencoder b;
  b.root.at("x").assign(0.5f);
  EXPECT_FALSE(b.save(NyPath(tmp.path("store.ben"))));
  EXPECT_EQ(tmp.read("store.ben"), "old");
  b.root.at("x").assign(std::string("new"));
  ASSERT_TRUE(b.save(NyPath(tmp.path("store.ben"))));
  EXPECT_EQ(tmp.read("store.ben"), "d1:x3:newe");
  NyBencode r;
  ASSERT_TRUE(r.decode(NyPath(tmp.path("store.ben"))));
  EXPECT_EQ(r.root.at("x").s(), "new");
}

TEST(Bencode, InfoHashIsTheDigestOfTheRawInfoBytes)
{
  // The digest covers exactly these bytes, from the opening "d" to its matching "e", without the
  // "4:info" key before them.
  const std::string info = "d6:lengthi5e4:name1:a12:piece lengthi16384ee";
  const std::string torrent = "d8:announce3:url4:info" + info + "e";
  NyBencode b;
  std::vector<uint8_t> digest;
  ASSERT_TRUE(b.decodeTorrent(bytesOf(torrent), digest));
  EXPECT_EQ(hexOf(digest), NyStr::sha1String(info.data(), info.size()));
  EXPECT_EQ(b.root.at("info").at("name").s(), "a");

  // No "info" at the top: the digest output is left alone, nested ones do not count.
  std::vector<uint8_t> untouched{1, 2, 3};
  ASSERT_TRUE(b.decodeTorrent(bytesOf("d1:xd4:infoi1eee"), untouched));
  EXPECT_EQ(untouched, (std::vector<uint8_t>{1, 2, 3}));

  // A list at the top is read like any value.
  ASSERT_TRUE(b.decodeTorrent(bytesOf("li1ee"), untouched));
  EXPECT_TRUE(b.root.isArray());

  // A later "info" replaces the digest.
  ASSERT_TRUE(b.decodeTorrent(bytesOf("d4:infoi1e4:infoi2ee"), digest));
  EXPECT_EQ(hexOf(digest), NyStr::sha1String("i2e", 3));

  EXPECT_FALSE(b.decodeTorrent(std::vector<uint8_t>(), digest));
  EXPECT_FALSE(b.decodeTorrent(bytesOf("d4:infoi1e"), digest)); // truncated
  EXPECT_TRUE(b.root.isNull());
}

// Torrents made by libtorrent and by mktorrent: our info hash must match libtorrent's, and writing
// the tree back must give the same bytes (their keys are already in byte order).
TEST(Bencode, RealTorrentsMatchLibtorrent)
{
  // Needs Python with the libtorrent module and the mktorrent program; without them the script
  // fails and so does the test.
  TempDir tmp;
  std::string script = R"PY(
import libtorrent as lt, os, subprocess
d = 'DIR'
os.makedirs(d + '/game/sub', exist_ok=True)
for name, size in (('game/a.bin', 70000), ('game/sub/b.txt', 123), ('game/sub/c.dat', 0)):
    with open(d + '/' + name, 'wb') as f:
        f.write(bytes((i * 7) % 251 for i in range(size)))
fs = lt.file_storage()
lt.add_files(fs, d + '/game')
ct = lt.create_torrent(fs, 16384)
ct.add_tracker('http://tracker.invalid/announce')
ct.add_url_seed('http://seed.invalid/game/')
lt.set_piece_hashes(ct, d)
open(d + '/lt.torrent', 'wb').write(lt.bencode(ct.generate()))
subprocess.run(['mktorrent', '-l', '15', '-a', 'http://tracker.invalid/announce', '-o', d + '/mk.torrent', d + '/game'], check=True, stdout=subprocess.DEVNULL)
for t in ('lt', 'mk'):
    ti = lt.torrent_info(d + '/' + t + '.torrent')
    print(t, str(ti.info_hashes().v1))
)PY";
  // Replacing the first occurrence is enough, as the script builds its paths from d.
  script.replace(script.find("DIR"), 3, tmp.dir);
  int status = -1;
  std::string out = runPython(tmp, script, &status);
  ASSERT_EQ(status, 0) << out;

  std::map<std::string, std::string> hashes;
  size_t pos = 0;
  while (pos < out.size())
  {
    // On a last line without a line end nl is npos; substr then clamps the length, and pos is set
    // to the end to stop the loop.
    size_t nl = out.find('\n', pos);
    std::string line = out.substr(pos, nl - pos);
    pos = nl == std::string::npos ? out.size() : nl + 1;
    size_t sp = line.find(' ');
    if (sp != std::string::npos)
      hashes[line.substr(0, sp)] = line.substr(sp + 1);
  }
  // Both torrents must have reported a hash, otherwise the loop below could pass without checking
  // anything.
  ASSERT_EQ(hashes.size(), 2u) << out;

  for (const auto &kv : hashes)
  {
    SCOPED_TRACE(kv.first);
    std::string raw = tmp.read(kv.first + ".torrent");
    NyBencoder b;
    std::vector<uint8_t> digest;
    ASSERT_TRUE(b.decodeTorrent(bytesOf(raw), digest));
    EXPECT_EQ(hexOf(digest), kv.second);
    EXPECT_EQ(b.root.at("info").at("name").s(), "game");
    EXPECT_EQ(b.root.at("announce").s(), "http://tracker.invalid/announce");
    std::string back;
    ASSERT_TRUE(b.save(back));
    EXPECT_EQ(back, raw);
  }
}
