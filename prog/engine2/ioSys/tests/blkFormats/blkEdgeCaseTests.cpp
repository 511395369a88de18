#include "blkFmtTestUtil.h"
#include <string.h>
#include <algorithm>
#include <utility>

using BlkEdge = BlkFmtTest;

// Whole report texts: the file, the line, the message and the text of the line the parser stood on.
TEST_F(BlkEdge, SyntaxErrorReportTexts)
{
  struct Case
  {
    const char *text;
    const char *report;
  } cases[] = {
    {"a {\n", "BLK error 'test.blk',3: unexpected EOF:\n\nunknown\n"},
    {"x:i=1\n  a:i=// c\r\n1\n", "BLK error 'test.blk',2: unexpected CR/LF:\n\n  a:i=// c\r\n"},
    {"a:i=1\nb:p5=2\n", "BLK error 'test.blk',2: unknown type:\n\nb:p5=2\n"},
    {"q{\n  a b\n}", "BLK error 'test.blk',2: syntax error:\n\n  a b\n"},
    {"a:t=\"x\n", "BLK error 'test.blk',1: unclosed string:\n\na:t=\"x\n"},
  };
  for (const Case &c : cases)
  {
    pipe.clear();
    DataBlock b;
    EXPECT_FALSE(blk_parse(b, c.text)) << c.text;
    ASSERT_EQ(pipe.reps.size(), 1u) << c.text << reports();
    EXPECT_EQ(pipe.reps[0].text, c.report) << c.text;
  }
}

TEST_F(BlkEdge, QuotedEscapesAndTripleQuotes)
{
  struct Case
  {
    const char *text;
    const char *value;
  } cases[] = {
    {"a:t=\"~\"q~\" ~n\"", "\"q\" \n"},
    {"a:t=\"\"\"\nline1\nline2\n\"\"\"", "line1\nline2"},
    {"a:t=\"\"\"x\"\"\"", "x"},
    {"a:t='''\n\n'''", "\n"},
    {"a:t=\"\"\"a~\"\"\"b\"\"\"", "a\"\"\"b"},
    {"a:t=\"~r~t\"", "\r\t"},
    {"a:t=''", ""},
    {"a:t=x  \t", "x"},
    {"a:t=x '~n' \"q\"", "x '~n' \"q\""},
    {"a:t=x/* c */ /* d */y;", "x y"},
  };
  for (const Case &c : cases)
  {
    pipe.clear();
    DataBlock b;
    ASSERT_TRUE(blk_parse(b, c.text)) << c.text << reports();
    EXPECT_STREQ(b.getStr("a", "?"), c.value) << c.text;
  }
}

TEST_F(BlkEdge, DirectiveOrdinals)
{
  BlkHarness::clear();
  DataBlock b;
  ASSERT_TRUE(blk_parse(b, "a:i=1; a:i64=2\n\"@override:a[0]\":i=5\n\"@override:a[2]\":i=6\n\"@delete:a[3]\":i=0\n"));
  EXPECT_EQ(lf_only(blk_text(b)), "a:i=1\na:i64=2\n");
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "cannot find param <a> (ordinal 0) for override in file test.blk"));
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "different types (2 != 12) of param <a> (ordinal 2) for override in file test.blk"));
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "cannot find param a (ordinal 3) for deletion in file test.blk"));
}

// Where the line counter stands at an error: LF counts, CR LF counts once, a lone CR not at all, and
// the line breaks inside comments and multi-line strings count too.
TEST_F(BlkEdge, LineCounting)
{
  struct Case
  {
    const char *text;
    int line;
  } cases[] = {
    {"a:i=1\rb:i=\n", 1},
    {"a:i=1\r\nb:i=\r\n", 2},
    {"a:t=\"\"\"\nx\ny\n\"\"\"\nb:i=\n", 5},
    {"a:t=x /* \n\n */\nb:i=\n", 4},
    {"/* 1\n 2 /* 3\n */ 4\n */ b:i=\n", 4},
    {"// c\n// d\r\nb:i=\n", 3},
    {"a:t=\"l1~\nl2\"\nb:i=\n", 3},
    {"a:i=\n  // c\n  1\nb:i=\n", 1},
  };
  for (const Case &c : cases)
  {
    pipe.clear();
    DataBlock b;
    EXPECT_FALSE(blk_parse(b, c.text)) << c.text;
    std::string want = "BLK error 'test.blk'," + std::to_string(c.line) + ": unexpected CR/LF:";
    EXPECT_TRUE(reported(want)) << c.text << " wanted " << want << " got " << reports();
  }
}

// An error inside an included file names that file and its own line; the line shown is the line of
// the included text.
TEST_F(BlkEdge, ErrorInsideAnIncludedFile)
{
  writeFile("inc.blk", "ok:i=1\n  bad:i=\nnever:i=2\n");
  std::string mainName = path("main.blk");
  DataBlock b;
  EXPECT_FALSE(blk_parse(b, "first:i=0\nq {\n  include \"inc.blk\"\n}\n", mainName.c_str()));
  ASSERT_EQ(pipe.reps.size(), 1u) << reports();
  EXPECT_EQ(pipe.reps[0].text, "BLK error '" + path("inc.blk") + "',2: unexpected CR/LF:\n\n  bad:i=\n");
  // what came before the error stays, in the block that holds the directive
  EXPECT_EQ(lf_only(blk_text(b)), "first:i=0\n\nq{\n  ok:i=1\n}\n");
}

// A clone is a deep copy: changing it leaves the block it was copied from as it was.
TEST_F(BlkEdge, CloneLastIsADeepCopy)
{
  DataBlock b;
  ASSERT_TRUE(blk_parse(b, "y { v:i=1; s { w:i=1; } }\nz:i=0\n\"@clone-last:x\" { \"@override:s\" { w:i=2; } "
                           "\"@delete:v\":i=0; }\n"))
    << reports();
  EXPECT_EQ(lf_only(blk_text(b)), "z:i=0\n\ny{\n  v:i=1\n\n  s{\n    w:i=1\n  }\n}\n\nx{\n  s{\n    w:i=1\n    w:i=2\n  }\n}\n");
}

namespace
{
struct Bin
{
  std::vector<unsigned char> b;
  bool le = true;
  Bin &u8(unsigned v)
  {
    b.push_back((unsigned char)v);
    return *this;
  }
  Bin &u16(unsigned v) { return le ? u8(v & 0xFF).u8(v >> 8 & 0xFF) : u8(v >> 8 & 0xFF).u8(v & 0xFF); }
  Bin &u32(uint32_t v) { return le ? u16(v & 0xFFFF).u16(v >> 16) : u16(v >> 16).u16(v & 0xFFFF); }
};
} // namespace

// Every byte of a small tree as written, in both byte orders.
TEST_F(BlkEdge, BinaryGoldenBytes)
{
  DataBlock t(tmpmem, 0); // 64 buckets
  t.addBool("f", true);
  t.addE3dcolor("c", E3DCOLOR(1, 2, 3, 4));
  t.addStr("s", "x");
  t.addNewBlock("sub")->addInt("n", -2);

  const char *names[] = {"f", "c", "s", "sub", "n"};
  auto id = [&](const char *n) { return uint32_t(t.getNameId(n)); };
  std::vector<const char *> order(names, names + 5);
  std::sort(order.begin(), order.end(), [&](const char *a, const char *b) {
    return std::make_pair(id(a) % 64, id(a) / 64) < std::make_pair(id(b) % 64, id(b) / 64);
  });

  for (bool le : {true, false})
  {
    std::vector<unsigned char> f = blk_bytes(t, le);
    ASSERT_GE(f.size(), 12u);
    uint32_t hw = uint32_t(f[4]) | uint32_t(f[5]) << 8 | uint32_t(f[6]) << 16 | uint32_t(f[7]) << 24;

    Bin w;
    w.le = le;
    w.u8(0x00).u8(0x42).u8(0x42).u8(0x46);
    // the header word is little-endian in both orders
    w.u8(3).u8(0).u8((hw >> 16) & 0xFF).u8(((hw >> 24) & 0x7F) | (le ? 0 : 0x80));
    size_t lenAt = w.b.size();
    w.u32(0);
    size_t names0 = w.b.size();
    w.u16(64 | 1u << 14).u8(5);
    for (const char *n : order)
    {
      w.u8(unsigned(strlen(n)));
      for (const char *p = n; *p; p++)
        w.u8((unsigned char)*p);
    }
    while ((w.b.size() - names0) % 4)
      w.u8(0);
    w.u32(2u | 1u << 30).u8(1).u8(1).u8('x').u8(0);
    w.u16(3).u16(1);
    w.u32(id("f") | uint32_t(DataBlock::TYPE_BOOL) << 24 | 0x80000000u);
    w.u32(id("c") | uint32_t(DataBlock::TYPE_E3DCOLOR) << 24);
    w.u32(id("s") | uint32_t(DataBlock::TYPE_STRING) << 24);
    w.u32(0x01020304u).u32(0);
    w.u32(id("sub")).u16(1).u16(0).u32(id("n") | uint32_t(DataBlock::TYPE_INT) << 24).u32(uint32_t(-2));
    Bin len;
    len.le = le;
    len.u32(uint32_t(w.b.size() - 12));
    std::copy(len.b.begin(), len.b.end(), w.b.begin() + long(lenAt));

    EXPECT_EQ(f, w.b) << (le ? "le" : "be");
    DataBlock r;
    ASSERT_TRUE(blk_from_bytes(r, w.b)) << reports();
    EXPECT_TRUE(r == t);
  }
}

// A tree the binary form can't hold is refused by the file save too: false, and the old file stays.
TEST_F(BlkEdge, RefusedBinarySaveKeepsTheOldFile)
{
  DataBlock old;
  old.addInt("v", 1);
  std::string p = path("keep.bin");
  ASSERT_TRUE(old.saveToBinaryFile(p.c_str()));
  std::string before = readFile(p);

  DataBlock big;
  big.addStr("big", std::string(0x300000, 'x').c_str());
  for (bool le : {true, false})
  {
    pipe.clear();
    EXPECT_FALSE(big.saveToBinaryFile(p.c_str(), le));
    EXPECT_TRUE(reported("BLK binary save failed")) << reports();
    EXPECT_EQ(readFile(p), before);
  }
  DataBlock r;
  ASSERT_TRUE(r.load(p.c_str())) << reports();
  EXPECT_EQ(r.getInt("v", 0), 1);
}

// The conversion of value texts, called directly: the index of the new param, or -1 with the report.
TEST_F(BlkEdge, AddParamConvertsOrReports)
{
  struct Case
  {
    const char *name;
    int type;
    const char *value;
    const char *tree;   // the block as written after the call, or null when the call fails
    const char *report; // the report of a failed call
  } cases[] = {
    {"a", DataBlock::TYPE_INT, "0x10", "a:i=16\n", nullptr},
    {"a", DataBlock::TYPE_INT, "  -010", "a:i=-8\n", nullptr},
    {"a", DataBlock::TYPE_INT, "", "a:i=0\n", nullptr},
    {"a", DataBlock::TYPE_INT, "5 ", nullptr, "invalid int value in line 7 of 'f.blk': '5 '"},
    {"a", DataBlock::TYPE_REAL, "", "a:r=0\n", nullptr},
    {"a", DataBlock::TYPE_REAL, "2.5x", nullptr, "invalid real value in line 7 of 'f.blk': '2.5x'"},
    {"a", DataBlock::TYPE_BOOL, "TRUE", "a:b=yes\n", nullptr},
    {"a", DataBlock::TYPE_BOOL, "Off", "a:b=no\n", nullptr},
    {"a", DataBlock::TYPE_BOOL, "2", nullptr, "invalid boolean value in line 7 of 'f.blk': '2'"},
    {"a", DataBlock::TYPE_E3DCOLOR, "1, 2, 3", "a:c=1, 2, 3, 255\n", nullptr},
    {"a", DataBlock::TYPE_E3DCOLOR, "-1,256,3,4", "a:c=255, 0, 3, 4\n", nullptr},
    {"a", DataBlock::TYPE_IPOINT3, " 0x1 , 07 , -3", "a:ip3=1, 7, -3\n", nullptr},
    {"a", DataBlock::TYPE_POINT4, "1,2,3", nullptr, "invalid point4 value in line 7 of 'f.blk': '1,2,3'"},
    {"a", DataBlock::TYPE_INT64, "123456789012 rest", "a:i64=123456789012\n", nullptr},
    {"a", DataBlock::TYPE_STRING, "any ~ text", "a:t=\"any ~~ text\"\n", nullptr},
  };
  for (const Case &c : cases)
  {
    pipe.clear();
    DataBlock b;
    b.addStr("pre", "x");
    int idx = b.addParam(c.name, c.type, c.value, 7, "f.blk");
    if (c.tree)
    {
      EXPECT_EQ(idx, 1) << c.value;
      EXPECT_EQ(lf_only(blk_text(b)), std::string("pre:t=\"x\"\n") + c.tree) << c.value;
      EXPECT_TRUE(pipe.reps.empty()) << c.value << reports();
    }
    else
    {
      EXPECT_EQ(idx, -1) << c.value;
      EXPECT_EQ(b.paramCount(), 1) << c.value;
      ASSERT_EQ(pipe.reps.size(), 1u) << c.value;
      EXPECT_EQ(pipe.reps[0].text, c.report);
    }
  }

  // a name that already holds another type; int and int64 count as one type
  pipe.clear();
  DataBlock t;
  t.nameMap->setFilename("t.blk");
  ASSERT_EQ(t.addParam("n", DataBlock::TYPE_INT64, "1", 1, "t.blk"), 0);
  EXPECT_EQ(t.addParam("n", DataBlock::TYPE_INT, "2", 2, "t.blk"), 1);
  EXPECT_EQ(t.addParam("n", DataBlock::TYPE_STRING, "s", 3, "t.blk"), -1);
  ASSERT_EQ(pipe.reps.size(), 1u);
  EXPECT_EQ(pipe.reps[0].text, "BLK param 'n' already exists with type: TYPE_INT64 in file <t.blk>");
  EXPECT_EQ(t.paramCount(), 2);
}

// Text wrapped in a 12-byte header: loads when all its bytes are there, else fails quietly.
TEST_F(BlkEdge, WrappedText)
{
  auto wrapped = [](uint32_t len, const std::string &text) {
    return std::string("\0\0SB", 4) + std::string((const char *)&len, 4) + std::string("\0blk", 4) + text;
  };
  struct Case
  {
    const char *what;
    std::string data;
    bool ok;
    const char *tree;
  } cases[] = {
    {"exact", wrapped(6, "v:i=4\n"), true, "v:i=4\n"},
    {"longer stream", wrapped(5, "v:i=4\ngarbage{"), true, "v:i=4\n"},
    {"short", wrapped(7, "v:i=4\n"), false, ""},
    {"empty", wrapped(0, ""), true, ""},
  };
  for (const Case &c : cases)
  {
    pipe.clear();
    DataBlock b;
    InPlaceMemLoadCB crd(c.data.data(), int(c.data.size()));
    EXPECT_EQ(b.loadFromStream(crd, "w.blk", unsigned(c.data.size())), c.ok) << c.what << reports();
    EXPECT_EQ(b.isValid(), c.ok) << c.what;
    EXPECT_EQ(lf_only(blk_text(b)), c.tree) << c.what;
    EXPECT_TRUE(pipe.reps.empty()) << c.what << reports();
  }
  DataBlock bin;
  bin.setBinaryOnly(true);
  std::string d = wrapped(6, "v:i=4\n");
  InPlaceMemLoadCB crd(d.data(), int(d.size()));
  EXPECT_FALSE(bin.loadFromStream(crd, "w.blk", unsigned(d.size())));
}
