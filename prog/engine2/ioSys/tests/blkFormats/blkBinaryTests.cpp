/*
 * Tests the binary form of DataBlock by saving trees and reading them back, by comparing exact
 * bytes, and by loading files assembled by hand. Out writes numbers in a chosen byte order, and
 * compact_names, string_table and v3_file use it to build the name map, the string table and the
 * header around records that the tests supply. Damaged files must make loading return false, and
 * the table of malformed cases also expects an invalid block and a report. Many tests run in both
 * byte orders.
 */
#include "blkFmtTestUtil.h"
#include <string.h>

using BlkBinary = BlkFmtTest;
using Bytes = std::vector<unsigned char>;

namespace
{
// Little builder of hand-made binary files.
struct Out
{
  Bytes b;
  // Affects u16 and u32 only. It may change midway, as v3_file does after the version word.
  bool le = true;
  Out &u8(unsigned v)
  {
    b.push_back((unsigned char)v);
    return *this;
  }
  Out &u16(unsigned v) { return le ? u8(v & 0xFF).u8(v >> 8 & 0xFF) : u8(v >> 8 & 0xFF).u8(v & 0xFF); }
  // Splitting into ordered halves gives the full order: 0x11223344 becomes 44 33 22 11, or 11 22
  // 33 44 when le is false.
  Out &u32(uint32_t v) { return le ? u16(v & 0xFFFF).u16(v >> 16) : u16(v >> 16).u16(v & 0xFFFF); }
  Out &str(const std::string &s)
  {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // Alignment counts from the start of a section, given by from, and not from the start of the
  // buffer: a section of 5 bytes gets 3 zeros.
  Out &pad(size_t from)
  {
    while ((b.size() - from) % 4)
      u8(0);
    return *this;
  }
  Out &bytes(const Bytes &x)
  {
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
};

// Compact name map with a single bucket (ids are positions), as version 3 stores it.
Bytes compact_names(const std::vector<std::string> &names, bool le)
{
  Out o;
  o.le = le;
  size_t n = names.size();
  // The top two bits of the header tell how the name count is stored: 0 for no names, 1 for one
  // byte, 2 for two bytes. For {"a", "b"} the header is 0x4001, followed by 02, 01 'a', 01 'b' and
  // one byte of padding, 8 bytes in all.
  unsigned code = n == 0 ? 0 : n < 256 ? 1 : 2;
  o.u16(1u | (code << 14));
  if (code == 1)
    o.u8(unsigned(n));
  else if (code == 2)
    o.u16(unsigned(n));
  for (const std::string &s : names)
    o.u8(unsigned(s.size())).str(s);
  o.pad(0);
  return o.b;
}

// Strings are referred to by their position in this list. The count is written as one byte and so
// are the lengths, which limits callers to 255 strings of at most 127 characters.
Bytes string_table(const std::vector<std::string> &strs, bool le)
{
  Out o;
  o.le = le;
  if (strs.empty())
    return o.u32(0).b;
  uint32_t size = 0;
  for (const std::string &s : strs)
    size += 1 + uint32_t(s.size());
  // The low 30 bits hold the size of the entries without the count byte, and the 1 above them says
  // that the count takes one byte. For {"", "hi"} the size is 1 + 3 = 4, so the word is
  // 0x40000004.
  o.u32(size | (1u << 30)).u8(unsigned(strs.size()));
  for (const std::string &s : strs)
    o.u8(unsigned(s.size())).str(s);
  // The count byte is part of the padded length but not of size, hence the 1: size 4 makes 5 bytes
  // and needs 3 zeros.
  while ((1 + size) % 4)
    o.u8(0), size++;
  return o.b;
}

// Puts the 12-byte file header before a body. A nonzero body_len_delta makes the declared length
// disagree with the real one, and version lets tests label the body as another format.
Bytes v3_file(const Bytes &body, bool le = true, int body_len_delta = 0, unsigned version = 3)
{
  Out o;
  // The explicit length of 4 is needed because the magic starts with a zero byte. The version word
  // is written before le is set, so it stays little-endian; its top bit announces a big-endian
  // body.
  o.str(std::string("\0BBF", 4)).u32(version | (le ? 0u : 0x80000000u));
  o.le = le;
  o.u32(uint32_t(body.size() + body_len_delta));
  return o.bytes(body).b;
}

// A parameter header holds the name id in the low 24 bits, the type above it and a bool's value in
// the top bit: id 9 with type 2 is 0x02000009.
uint32_t hdr(unsigned id, unsigned type, bool bit = false) { return id | (type << 24) | (bit ? 0x80000000u : 0u); }

// Builds a tree that covers the awkward cases along with the value types: an empty string, quotes
// and a line break, both bool values, a repeated string, an unnamed block and two blocks with the
// same name.
void fill_all_types(DataBlock &b)
{
  b.addStr("s", "text with \"quotes\" and\nbreak");
  b.addStr("e", "");
  b.addInt("i", -123456);
  b.addReal("r", 3.25f);
  b.addPoint2("p2", Point2(1.5f, -2));
  b.addPoint3("p3", Point3(1, 2, 3));
  b.addPoint4("p4", Point4(4, 3, 2, 1));
  b.addIPoint2("ip2", IPoint2(7, -8));
  b.addIPoint3("ip3", IPoint3(-1, 0, 1));
  b.addBool("yes", true);
  b.addBool("no", false);
  b.addE3dcolor("c", E3DCOLOR(10, 20, 30, 40));
  TMatrix m;
  // Multiples of 0.5 are exact in binary, so comparisons after a trip through text don't suffer
  // from rounding. Element 7 lands in m[2][1] as 3.5.
  for (int i = 0; i < 12; i++)
    m.m[i / 3][i % 3] = float(i) * 0.5f;
  b.addTm("m", m);
  // Needs more than 32 bits and has different halves, so losing or swapping a half would show.
  b.addInt64("i64", -(1ll << 50) + 3);
  DataBlock *c = b.addNewBlock("child");
  c->addStr("s", "text with \"quotes\" and\nbreak"); // shares the table entry
  c->addNewBlock("grand")->addStr("deep", "x");
  c->addNewBlock("");
  b.addNewBlock("child")->addInt("second", 2);
}
} // namespace

TEST_F(BlkBinary, EmptyRootGoldenBytes)
{
  DataBlock b;
  // The first row is the magic, version 3 with 1 in the upper half of the word, and a body length
  // of 12, which covers the three words below it.
  Bytes expect = {0x00, 0x42, 0x42, 0x46, 0x03, 0x00, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, //
    0x00, 0x01, 0x00, 0x00,                                                             // 256 buckets, no names
    0x00, 0x00, 0x00, 0x00,                                                             // no strings
    0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(blk_bytes(b), expect);

  DataBlock r;
  // Loading must replace the old contents, so this parameter has to be gone afterwards.
  r.addInt("junk", 1);
  ASSERT_TRUE(blk_from_bytes(r, expect)) << reports();
  EXPECT_EQ(r.paramCount(), 0);
  EXPECT_TRUE(r.isValid());
  EXPECT_STREQ(r.nameMap->filename, "mem.bin");
}

// Strings are added out of order and "a" twice, so the indices show both the sorting and the
// sharing: "" is 0, "a" is 1 and "b" is 2.
TEST_F(BlkBinary, StringTableIsSortedAndShared)
{
  DataBlock b(tmpmem, 0); // 64 buckets
  b.addStr("x", "b");
  b.addStr("y", "a");
  b.addStr("z", "");
  b.addStr("w", "a");
  Bytes f = blk_bytes(b);
  // skip the name map: u16 header, 1-byte count, four names of one byte with their prefixes, pad
  size_t at = 12;
  EXPECT_EQ(f[at] | f[at + 1] << 8, 64 | 1 << 14);
  EXPECT_EQ(f[at + 2], 4);
  at += 2 + 1 + 4 * 2 + 1;
  // The table takes 12 bytes: a four-byte word, the count 3, five bytes of entries (1 + 2 + 2) and
  // two of padding.
  Bytes table(f.begin() + long(at), f.begin() + long(at) + 12);
  EXPECT_EQ(table, (Bytes{0x05, 0x00, 0x00, 0x40, 0x03, 0x00, 0x01, 'a', 0x01, 'b', 0x00, 0x00}));
  at += 12;
  // record: 4 params, no blocks; headers; string indices b->2, a->1, ""->0, a->1
  EXPECT_EQ(f[at], 4);
  EXPECT_EQ(f[at + 2], 0);
  // The values start after 4 bytes of counts and four 4-byte headers.
  size_t vals = at + 4 + 16;
  uint32_t idx[4];
  // The bytes are copied unconverted, so the comparisons expect a little-endian host.
  memcpy(idx, f.data() + vals, 16);
  EXPECT_EQ(idx[0], 2u);
  EXPECT_EQ(idx[1], 1u);
  EXPECT_EQ(idx[2], 0u);
  EXPECT_EQ(idx[3], 1u);
  EXPECT_EQ(f.size(), vals + 16);
}

TEST_F(BlkBinary, BoolAndColourEncoding)
{
  DataBlock b(tmpmem, 0);
  b.addBool("f", true);
  b.addE3dcolor("c", E3DCOLOR(1, 2, 3, 4));
  Bytes f = blk_bytes(b);
  // record at the end: counts, two headers, one colour value
  size_t rec = f.size() - 4 - 8 - 4;
  uint32_t h0, h1, v;
  memcpy(&h0, f.data() + rec + 4, 4);
  memcpy(&h1, f.data() + rec + 8, 4);
  memcpy(&v, f.data() + rec + 12, 4);
  // A true bool lives in the top bit of its header, next to the type.
  EXPECT_EQ(h0 >> 24, 0x80u | DataBlock::TYPE_BOOL);
  EXPECT_EQ((h1 >> 24) & 15u, unsigned(DataBlock::TYPE_E3DCOLOR));
  // The first colour argument ends up in the highest byte.
  EXPECT_EQ(v, 0x01020304u);
}

TEST_F(BlkBinary, RoundTripBothByteOrders)
{
  DataBlock b;
  fill_all_types(b);
  for (bool le : {true, false})
  {
    Bytes f = blk_bytes(b, le);
    // Read as little-endian in both passes, because only the fields after the version word follow
    // the body's byte order.
    uint32_t hw = uint32_t(f[4]) | uint32_t(f[5]) << 8 | uint32_t(f[6]) << 16 | uint32_t(f[7]) << 24;
    EXPECT_EQ(hw & 0xFFFF, 3u);
    EXPECT_EQ((hw >> 31) != 0, !le);
    EXPECT_GE((hw >> 16) & 0x7FFF, 1u);
    uint32_t body = le ? (f[8] | f[9] << 8 | f[10] << 16 | uint32_t(f[11]) << 24)
                       : (uint32_t(f[8]) << 24 | f[9] << 16 | f[10] << 8 | f[11]);
    // The stored length leaves out the 12 header bytes.
    EXPECT_EQ(body, f.size() - 12);

    DataBlock r;
    ASSERT_TRUE(blk_from_bytes(r, f)) << reports();
    EXPECT_TRUE(r == b) << (le ? "le" : "be");
    EXPECT_EQ(blk_text(r), blk_text(b));

    // text -> tree -> binary -> tree -> text
    DataBlock t;
    ASSERT_TRUE(blk_parse(t, blk_text(b)));
    DataBlock t2;
    ASSERT_TRUE(blk_from_bytes(t2, blk_bytes(t, le)));
    EXPECT_EQ(blk_text(t2), blk_text(t));
  }
}

// A name id combines the bucket with the position inside it, so it depends on the bucket count:
// with 64 buckets, position 1 in bucket 3 is id 3 + 64 = 67. Loading into a map with 2048 buckets
// must therefore translate the ids, not copy them.
TEST_F(BlkBinary, DifferentBucketCountsConvertIds)
{
  DataBlock b(tmpmem, 0);
  fill_all_types(b);
  Bytes f = blk_bytes(b);
  DataBlock r(tmpmem, 5);
  ASSERT_TRUE(blk_from_bytes(r, f)) << reports();
  EXPECT_TRUE(r == b);
  EXPECT_EQ(r.getNameMap()->bucketCount(), 64 << 5);
}

// The saved block becomes the root of the new file, so even its own name "grand" is left out and
// "deep" is the only name.
TEST_F(BlkBinary, SavingASubBlockWritesOnlyItsNames)
{
  DataBlock b;
  fill_all_types(b);
  DataBlock *grand = b.getBlock(0)->getBlock(0);
  Bytes f = blk_bytes(*grand);
  DataBlock r;
  ASSERT_TRUE(blk_from_bytes(r, f));
  EXPECT_EQ(r.getNameMap()->nameCount(), 1);
  EXPECT_STREQ(r.getStr("deep", ""), "x");
}

TEST_F(BlkBinary, SaveToBinaryFile)
{
  DataBlock b;
  fill_all_types(b);
  std::string p = path("tree.bin");
  ASSERT_TRUE(b.saveToBinaryFile(p.c_str(), false));
  DataBlock r;
  ASSERT_TRUE(r.load(p.c_str())) << reports();
  EXPECT_TRUE(r == b);
  // The directory "none" is not created here, so the save has to fail with a return value.
  EXPECT_FALSE(b.saveToBinaryFile(path("none/x.bin").c_str()));
}

TEST_F(BlkBinary, TooLongStringIsRefused)
{
  DataBlock b;
  // One character over the longest string accepted below, 0x2FFFFF.
  std::string big(0x300000, 'x');
  b.addStr("big", big.c_str());
  Bytes f = blk_bytes(b);
  // A refused save gives no bytes at all, not a partial file.
  EXPECT_TRUE(f.empty());
  EXPECT_TRUE(reported("BLK binary save failed")) << reports();

  DataBlock ok;
  ok.addStr("long", std::string(0x2FFFFF, 'y').c_str());
  // 0x4000 is the first length that needs a three-byte prefix; 0x3FFF still fits in two.
  ok.addStr("mid", std::string(0x4000, 'z').c_str());
  DataBlock r;
  ASSERT_TRUE(blk_from_bytes(r, blk_bytes(ok)));
  EXPECT_EQ(strlen(r.getStr("long", "")), 0x2FFFFFu);
  EXPECT_EQ(strlen(r.getStr("mid", "")), 0x4000u);
}

TEST_F(BlkBinary, HandMadeVersion3)
{
  // names "a", "blk", "n"; strings "", "hi"; root: a:t="hi", n:i=5, sub-block blk { a:b=yes }
  for (bool le : {true, false})
  {
    Out rec;
    rec.le = le;
    // A record starts with the parameter and block counts, then lists the headers together and the
    // values after them. Here string index 1 is "hi", and 5 is the int.
    rec.u16(2).u16(1).u32(hdr(0, DataBlock::TYPE_STRING)).u32(hdr(2, DataBlock::TYPE_INT)).u32(1).u32(5);
    // A sub-block begins with its name id, 1 for "blk", and then has the same layout. The bool
    // sits in its header, so no value follows.
    rec.u32(1).u16(1).u16(0).u32(hdr(0, DataBlock::TYPE_BOOL, true));
    Out body;
    body.bytes(compact_names({"a", "blk", "n"}, le)).bytes(string_table({"", "hi"}, le)).bytes(rec.b);
    DataBlock r;
    ASSERT_TRUE(blk_from_bytes(r, v3_file(body.b, le))) << reports();
    EXPECT_EQ(lf_only(blk_text(r)), "a:t=\"hi\"\nn:i=5\n\nblk{\n  a:b=yes\n}\n");
  }
}

TEST_F(BlkBinary, MalformedFilesFailCleanly)
{
  // Joins the three body sections in file order; an empty record leaves the file ending after the
  // string table.
  auto body = [](const Bytes &names, const Bytes &strs, const Bytes &rec) {
    Out o;
    return o.bytes(names).bytes(strs).bytes(rec).b;
  };
  Bytes names = compact_names({"a", "b"}, true);
  Bytes strs = string_table({"x"}, true);
  // The valid parts are kept minimal, so the limits are easy to see: name ids 0 and 1 exist, and
  // string index 0 is the only one. In "string runs past the table" an entry claims 5 characters
  // in a table of 2 bytes, and in "more strings than bytes" a table of 1 byte claims 9 strings.
  struct Case
  {
    const char *what;
    Bytes file;
  } cases[] = {
    {"unknown name id", v3_file(body(names, strs, Out().u16(1).u16(0).u32(hdr(9, 2)).u32(1).b))},
    {"string index past the table", v3_file(body(names, strs, Out().u16(1).u16(0).u32(hdr(0, 1)).u32(1).b))},
    {"type 0", v3_file(body(names, strs, Out().u16(1).u16(0).u32(hdr(0, 0)).b))},
    {"type 13", v3_file(body(names, strs, Out().u16(1).u16(0).u32(hdr(0, 13)).u32(0).b))},
    {"unknown block name", v3_file(body(names, strs, Out().u16(0).u16(1).u32(7).u16(0).u16(0).b))},
    {"string table larger than the stream", v3_file(body(names, Out().u32(0x0FFFFFFF | 1u << 30).u8(1).b, {}))},
    {"string table over the limit", v3_file(body(names, Out().u32(0x20000000 | 1u << 30).u8(1).b, {}))},
    {"string runs past the table", v3_file(body(names, Out().u32(2 | 1u << 30).u8(1).u8(5).u8('x').u8(0).b, {}))},
    {"more strings than bytes", v3_file(body(names, Out().u32(1 | 1u << 30).u8(9).u8(0).u8(0).u8(0).b, {}))},
    {"body length one too large", v3_file(body(names, strs, Out().u16(0).u16(0).b), true, 1)},
    {"body length one too small", v3_file(body(names, strs, Out().u16(0).u16(0).b), true, -1)},
    {"version 4", v3_file(body(names, strs, Out().u16(0).u16(0).b), true, 0, 4)},
    {"version 0", v3_file(body(names, strs, Out().u16(0).u16(0).b), true, 0, 0)},
    {"truncated record", v3_file(body(names, strs, Out().u16(3).u16(0).u32(hdr(0, 2)).b))},
  };
  for (const Case &c : cases)
  {
    // Old reports are cleared so that each case has to produce its own.
    pipe.clear();
    DataBlock r;
    EXPECT_FALSE(blk_from_bytes(r, c.file)) << c.what;
    EXPECT_FALSE(r.isValid()) << c.what;
    EXPECT_FALSE(pipe.reps.empty()) << c.what;
  }
  pipe.clear();
  DataBlock r;
  // Cases are picked by position, 11 being "version 4" and 9 "body length one too large", so
  // inserting an entry before them would break these checks.
  EXPECT_FALSE(blk_from_bytes(r, cases[11].file, "v4.bin"));
  EXPECT_TRUE(reported("wrong format: 4, required 3, <v4.bin>")) << reports();
  pipe.clear();
  EXPECT_FALSE(blk_from_bytes(r, cases[9].file, "long.bin"));
  EXPECT_TRUE(reported("BLK read error: 'long.bin'")) << reports();
}

TEST_F(BlkBinary, EveryTruncationFails)
{
  DataBlock b;
  fill_all_types(b);
  for (bool le : {true, false})
  {
    Bytes f = blk_bytes(b, le);
    // Starts at 12 so that the file header is complete and the body is what gets cut. The full
    // length is left out because that file is valid.
    for (size_t n = 12; n < f.size(); n++)
    {
      Bytes cut(f.begin(), f.begin() + long(n));
      DataBlock r;
      EXPECT_FALSE(blk_from_bytes(r, cut)) << n;
    }
  }
}

// The file is well formed apart from its depth, so the depth alone must cause the refusal.
TEST_F(BlkBinary, DeepNestingIsRejected)
{
  Bytes names = compact_names({"a"}, true);
  Out rec;
  // Each level takes 8 bytes: no parameters, one sub-block and that block's name id 0. The pair of
  // zero counts after the loop closes the innermost block.
  for (int i = 0; i < 5000; i++)
    rec.u16(0).u16(1).u32(0);
  rec.u16(0).u16(0);
  Out body;
  body.bytes(names).bytes(string_table({}, true)).bytes(rec.b);
  DataBlock r;
  EXPECT_FALSE(blk_from_bytes(r, v3_file(body.b)));

  Out ok;
  // A depth of 100 must still load, which keeps the limit from being set too low.
  for (int i = 0; i < 100; i++)
    ok.u16(0).u16(1).u32(0);
  ok.u16(0).u16(0);
  Out okBody;
  okBody.bytes(names).bytes(string_table({}, true)).bytes(ok.b);
  DataBlock r2;
  EXPECT_TRUE(blk_from_bytes(r2, v3_file(okBody.b))) << reports();
}

TEST_F(BlkBinary, OlderVersions)
{
  for (bool le : {true, false})
  {
    // version 2: plain hashed name map with one bucket, strings as a plain name map
    Out v2;
    v2.le = le;
    v2.u32(2);
    size_t start = v2.b.size();
    // One bucket with two names, whose lengths 1 and 3 come before the joined characters. Unlike
    // version 3, there are no prefixes between the names.
    v2.u16(1).u16(2).u16(1).u16(3).str("a").str("sub");
    v2.pad(start);
    v2.u32(2);
    start = v2.b.size();
    // Two lengths and five characters make 9 bytes, so three zeros follow.
    v2.u16(5).u16(0).str("hello").pad(start);
    // root: a:t="hello", a:t=(-1: empty), sub-block sub { a:i=3 }
    v2.u16(2).u16(1).u32(hdr(0, DataBlock::TYPE_STRING)).u32(0).u32(hdr(0, DataBlock::TYPE_STRING)).u32(0xFFFFFFFFu);
    // The sub-block's name id 1 is "sub", and its parameter reuses id 0, "a".
    v2.u32(1).u16(1).u16(0).u32(hdr(0, DataBlock::TYPE_INT)).u32(3);
    DataBlock r2;
    ASSERT_TRUE(blk_from_bytes(r2, v3_file(v2.b, le, 0, 2))) << reports();
    EXPECT_EQ(lf_only(blk_text(r2)), "a:t=\"hello\"\na:t=\"\"\n\nsub{\n  a:i=3\n}\n");

    // version 1: names as a plain name map too
    Out v1;
    v1.le = le;
    v1.u32(2);
    start = v1.b.size();
    // Without buckets an id is simply the position, so "p" is 0 and "q" is 1.
    v1.u16(1).u16(1).str("p").str("q").pad(start);
    v1.u32(1);
    start = v1.b.size();
    v1.u16(2).str("zz").pad(start);
    v1.u16(2).u16(1).u32(hdr(1, DataBlock::TYPE_STRING)).u32(0).u32(hdr(0, DataBlock::TYPE_BOOL, true));
    // 0x3FC00000 is the bit pattern of the float 1.5. The block uses id 0 and is therefore called
    // "p", like the bool parameter.
    v1.u32(0).u16(1).u16(0).u32(hdr(1, DataBlock::TYPE_REAL)).u32(0x3FC00000u);
    DataBlock r1;
    ASSERT_TRUE(blk_from_bytes(r1, v3_file(v1.b, le, 0, 1))) << reports();
    EXPECT_EQ(lf_only(blk_text(r1)), "q:t=\"zz\"\np:b=yes\n\np{\n  q:r=1.5\n}\n");

    // an unknown version-1 name id
    Out bad;
    bad.le = le;
    // Both maps are empty, so id 4 can't be resolved.
    bad.u32(0).u32(0).u16(1).u16(0).u32(hdr(4, DataBlock::TYPE_INT)).u32(1);
    DataBlock rb;
    EXPECT_FALSE(blk_from_bytes(rb, v3_file(bad.b, le, 0, 1)));
  }
}

// An independent writer of version 3 (Python's struct), with its own hash and bucket layout.
TEST_F(BlkBinary, PythonWrittenFilesLoad)
{
  // The script places names by its own hash and computes ids as bucket plus bucket count times
  // position, so a reader that assumed another hash would resolve the wrong names. The
  // 200-character string exercises the two-byte prefix, 80 C8. Sorting gives "" index 0, "hello"
  // index 1 and the long string index 2.
  const char *script = R"PY(
import struct, sys
out = sys.argv[1]
def djb2(s):
    h = 5381
    for c in s.encode():
        h = (h * 33 + c) & 0xFFFFFFFF
    return h
def prefix(n):
    if n < 0x80: return bytes([n])
    if n < 0x4000: return bytes([0x80 | (n >> 8), n & 0xFF])
    return bytes([0xC0 | (n >> 16), (n >> 8) & 0xFF, n & 0xFF])
def write(path, le, buckets):
    e = '<' if le else '>'
    names = ['s', 'i', 'r', 'p3', 'flag', 'c', 'big', 'blk', 'inner', 'long']
    bk = [[] for _ in range(buckets)]
    for n in names:
        b = djb2(n) % buckets
        if n not in bk[b]: bk[b].append(n)
    def nid(n):
        b = djb2(n) % buckets
        return b + buckets * bk[b].index(n)
    body = bytearray()
    body += struct.pack(e + 'H', buckets | (1 << 14)) + bytes([len(names)])
    for b in bk:
        for n in b: body += prefix(len(n)) + n.encode()
    while len(body) % 4: body += b'\0'
    strs = sorted(set(['hello', '', 'z' * 200]))
    ent = b''.join(prefix(len(s)) + s.encode() for s in strs)
    body += struct.pack(e + 'I', len(ent) | (1 << 30)) + bytes([len(strs)]) + ent
    while (1 + len(ent)) % 4: ent += b'\0'; body += b'\0'
    def hdr(n, t, bit=0): return struct.pack(e + 'I', nid(n) | (t << 24) | (bit << 31))
    body += struct.pack(e + 'HH', 7, 1)
    body += hdr('s', 1) + hdr('i', 2) + hdr('r', 3) + hdr('p3', 5) + hdr('flag', 9, 1) + hdr('c', 10) + hdr('big', 12)
    body += struct.pack(e + 'I', strs.index('hello')) + struct.pack(e + 'i', -42) + struct.pack(e + 'f', 0.25)
    body += struct.pack(e + 'fff', 1, 2, 3) + struct.pack(e + 'I', (200 << 24) | (100 << 16) | (50 << 8) | 25)
    body += struct.pack(e + 'q', -(1 << 40))
    body += struct.pack(e + 'I', nid('blk')) + struct.pack(e + 'HH', 2, 1)
    body += hdr('inner', 1) + hdr('long', 1) + struct.pack(e + 'II', strs.index(''), strs.index('z' * 200))
    body += struct.pack(e + 'I', nid('inner')) + struct.pack(e + 'HH', 0, 0)
    pool = 1
    head = b'\0BBF' + struct.pack('<I', 3 | (pool << 16) | (0 if le else 1 << 31)) + struct.pack(e + 'I', len(body))
    open(path, 'wb').write(head + body)
for le in (True, False):
    for buckets in (64, 256, 16):
        write('%s/py_%s_%d.bin' % (out, 'le' if le else 'be', buckets), le, buckets)
)PY";
  std::string py = writeFile("writer.py", script);
  // Needs an interpreter at this path. A failure stops the test here, as the files to load would
  // not exist.
  ASSERT_EQ(system(("/usr/bin/python3 '" + py + "' '" + dir + "'").c_str()), 0);

  // Must mirror the names, values and order written by the script.
  DataBlock expect;
  expect.addStr("s", "hello");
  expect.addInt("i", -42);
  expect.addReal("r", 0.25f);
  expect.addPoint3("p3", Point3(1, 2, 3));
  expect.addBool("flag", true);
  expect.addE3dcolor("c", E3DCOLOR(200, 100, 50, 25));
  expect.addInt64("big", -(1ll << 40));
  DataBlock *blk = expect.addNewBlock("blk");
  blk->addStr("inner", "");
  blk->addStr("long", std::string(200, 'z').c_str());
  blk->addNewBlock("inner");

  // The list matches the file names the script generates: three bucket counts in each byte order.
  // The reader has to take both settings from the file, since load() is given only a path.
  for (const char *f : {"py_le_64.bin", "py_le_256.bin", "py_le_16.bin", "py_be_64.bin", "py_be_256.bin", "py_be_16.bin"})
  {
    DataBlock r;
    ASSERT_TRUE(r.load(path(f).c_str())) << f << reports();
    EXPECT_TRUE(r == expect) << f << "\n" << blk_text(r);
  }
}
