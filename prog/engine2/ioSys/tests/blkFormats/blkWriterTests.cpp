/*
 * Builds small DataBlock trees in memory, writes them out and compares the result with exact text,
 * so a change of one space or line end fails a test. blk_text gives the written form with CRLF
 * line ends, and lf_only is applied where the expected text uses plain LF. The quoting and naming
 * tests also pass that text to blk_parse and query a second tree, which shows that the reader
 * undoes the escapes the writer chose. Reals are compared with Python's %g, and the save tests go
 * through a file, a full device and a memory stream.
 */
#include "blkFmtTestUtil.h"
#include <stdio.h>
#include <string.h>

using BlkWriter = BlkFmtTest;

TEST_F(BlkWriter, LayoutOfParamsAndSubBlocks)
{
  DataBlock b;
  b.addInt("a", 1);
  b.addStr("b", "s");
  b.addNewBlock("x");
  // The blank line separates a block from what stands before it in the same parent. Here two
  // params precede x, so it gets one; in the next tree x comes first and gets none, while deep
  // (after a param) and y (after a block) do.
  EXPECT_EQ(blk_text(b), "a:i=1\r\nb:t=\"s\"\r\n\r\nx{\r\n}\r\n");

  DataBlock n;
  DataBlock *x = n.addNewBlock("x");
  x->addBool("on", true);
  x->addNewBlock("deep")->addInt("v", -3);
  n.addNewBlock("y");
  EXPECT_EQ(blk_text(n), "x{\r\n  on:b=yes\r\n\r\n  deep{\r\n    v:i=-3\r\n  }\r\n}\r\n\r\ny{\r\n}\r\n");
}

TEST_F(BlkWriter, EveryTypeLine)
{
  DataBlock b;
  b.addStr("s", "");
  b.addInt("i", -7);
  b.addReal("r", 0.5f);
  b.addPoint2("p2", Point2(1, 2.5f));
  b.addPoint3("p3", Point3(1, 2, 3));
  b.addPoint4("p4", Point4(1, 2, 3, 4));
  b.addIPoint2("ip2", IPoint2(-1, 2));
  b.addIPoint3("ip3", IPoint3(1, 2, -3));
  b.addBool("b", false);
  b.addE3dcolor("c", E3DCOLOR(255, 0, 0, 128));
  TMatrix m = TMatrix::IDENT;
  // Row 3 gets values of its own so that the last bracket group, [10, 20, 30], can be told from
  // the three identity rows written before it.
  m.m[3][0] = 10, m.m[3][1] = 20, m.m[3][2] = 30;
  b.addTm("m", m);
  b.addInt64("i64", -1234567890123ll);
  EXPECT_EQ(lf_only(blk_text(b)), "s:t=\"\"\n"
                                  "i:i=-7\n"
                                  "r:r=0.5\n"
                                  "p2:p2=1, 2.5\n"
                                  "p3:p3=1, 2, 3\n"
                                  "p4:p4=1, 2, 3, 4\n"
                                  "ip2:ip2=-1, 2\n"
                                  "ip3:ip3=1, 2, -3\n"
                                  "b:b=no\n"
                                  "c:c=255, 0, 0, 128\n"
                                  "m:m=[[1, 0, 0] [0, 1, 0] [0, 0, 1] [10, 20, 30]]\n"
                                  "i64:i64=-1234567890123\n");
}

TEST_F(BlkWriter, QuoteFormsAndEscapes)
{
  // With multi-line strings on, the delimiter depends on the content: double quotes by default,
  // apostrophes if the text holds only double quotes, and double quotes with ~ escapes if it holds
  // both. A line break selects the tripled form of the same choice, where one escaped quote is
  // enough to break up a run. With the switch off the text stays on one line in double quotes, and
  // line breaks become ~n or ~r.
  struct Case
  {
    const char *value;
    bool multiLine;
    const char *written;
  } cases[] = {
    {"plain", true, "\"plain\""},
    {"say \"hi\"", true, "'say \"hi\"'"},
    {"it's", true, "\"it's\""},
    {"a\"b'c", true, "\"a~\"b'c\""},
    {"l1\nl2", true, "\"\"\"\nl1\nl2\n\"\"\""},
    {"l1\n\"q\"", true, "'''\nl1\n\"q\"\n'''"},
    {"\n\"\"'", true, "\"\"\"\n\n~\"\"'\n\"\"\""},
    {"x~y\tz", true, "\"x~~y~tz\""},
    {"l1\nl2", false, "\"l1~nl2\""},
    {"say \"hi\"", false, "\"say ~\"hi~\"\""},
    {"cr\rhere", false, "\"cr~rhere\""},
  };
  for (const Case &c : cases)
  {
    // The switch belongs to the class, not to b, so it has to be set before the text is produced.
    DataBlock::allowMultiLineStr = c.multiLine;
    DataBlock b;
    b.addStr("v", c.value);
    EXPECT_EQ(blk_text(b), std::string("v:t=") + c.written + "\r\n") << c.value;

    // and the parser gives the text back
    DataBlock r;
    ASSERT_TRUE(blk_parse(r, blk_text(b))) << c.value << reports();
    EXPECT_STREQ(r.getStr("v", "?"), c.value);
  }
}

TEST_F(BlkWriter, NamesQuotedWhenNotIdentifiers)
{
  DataBlock b;
  b.addInt("a b", 1);
  b.addInt("", 2);
  b.addInt("ok_name-1.x~", 3);
  b.addInt("@other", 4);
  b.addNewBlock("line\nbreak")->addInt("v", 5);
  // Letters, digits, '_', '-', '.' and '~' leave a name bare; a space, an empty name or a leading
  // '@' forces quotes. A line break in a block name gives the triple-quoted form, with the brace
  // right behind the closing quotes.
  EXPECT_EQ(lf_only(blk_text(b)), "\"a b\":i=1\n\"\":i=2\nok_name-1.x~:i=3\n\"@other\":i=4\n\n\"\"\"\nline\nbreak\n\"\"\"{\n  v:i=5\n}\n");

  DataBlock r;
  ASSERT_TRUE(blk_parse(r, blk_text(b))) << reports();
  EXPECT_EQ(r.getInt("a b", 0), 1);
  EXPECT_EQ(r.getInt("", 0), 2);
  EXPECT_EQ(r.getInt("ok_name-1.x~", 0), 3);
  EXPECT_EQ(r.getInt("@other", 0), 0); // unknown directives are dropped by the parser
  ASSERT_EQ(r.blockCount(), 1);
  EXPECT_STREQ(r.getBlock(0)->getBlockName(), "line\nbreak");
}

TEST_F(BlkWriter, DirectiveParams)
{
  DataBlock b;
  b.addStr("@include", "other.blk");
  b.addStr("@commentCPP", " note");
  b.addStr("@commentC", "block note");
  b.addStr("@commentCPP", "");
  DataBlock *s = b.addNewBlock("s");
  s->addStr("@commentCPP", "inner");
  // The comment text follows the slashes with no space added: " note" gives "// note", but "inner"
  // gives "//inner". The C form puts its markers on lines of their own.
  EXPECT_EQ(lf_only(blk_text(b)), "include \"other.blk\"\n// note\n/*\nblock note\n*/\n//\n\ns{\n  //inner\n}\n");
}

TEST_F(BlkWriter, RealsFollowPrintfG)
{
  const float values[] = {0.1f, 1e-7f, 123456789.f, -0.0f, 3.14159265f, 1e20f, 65536.f, 100000.f, 1000000.f, 2.5e-5f};
  std::string script = "import struct\nfor h in [";
  for (float v : values)
  {
    uint32_t u;
    memcpy(&u, &v, 4);
    // The bit pattern is passed as an integer, so Python unpacks exactly the same float and no
    // decimal rounding creeps in on the way. For 0.1f it sees 0.10000000149..., which %g cuts to
    // six digits and prints as 0.1.
    script += std::to_string(u) + ",";
  }
  script += "]:\n  print('%g' % struct.unpack('<f', struct.pack('<I', h))[0])\n";
  std::string py = writeFile("g.py", script);
  FILE *p = popen(("/usr/bin/python3 '" + py + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> expected;
  char line[128];
  while (fgets(line, sizeof(line), p))
  {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
      s.pop_back();
    expected.push_back(s);
  }
  ASSERT_EQ(pclose(p), 0);
  // The loop below pairs values[i] with expected[i], so a missing or extra output line must stop
  // the test first.
  ASSERT_EQ(expected.size(), sizeof(values) / sizeof(values[0]));

  for (size_t i = 0; i < expected.size(); i++)
  {
    DataBlock b;
    b.addReal("r", values[i]);
    EXPECT_EQ(blk_text(b), "r:r=" + expected[i] + "\r\n");
  }
}

TEST_F(BlkWriter, SaveToTextFile)
{
  DataBlock b;
  b.addNewBlock("q")->addStr("k", "v");
  std::string p = path("out.blk");
  ASSERT_TRUE(b.saveToTextFile(p.c_str()));
  EXPECT_EQ(readFile(p), "q{\r\n  k:t=\"v\"\r\n}\r\n");

  // an existing file is truncated
  DataBlock small;
  ASSERT_TRUE(small.saveToTextFile(p.c_str()));
  EXPECT_EQ(readFile(p), "");

  EXPECT_FALSE(b.saveToTextFile(path("no/such/dir/out.blk").c_str()));
  EXPECT_FALSE(b.saveToTextFile(""));

  // a device that takes no bytes: the save must not pass for a success
  if (access("/dev/full", W_OK) == 0)
  {
    DataBlock big;
    // Every entry takes 44 bytes as text, so the whole is about 880000 bytes, and the device
    // refuses writes while the save is still running, not just when the file is closed.
    for (int i = 0; i < 20000; i++)
      big.addStr("key", "some text to fill the stdio buffer");
    EXPECT_FALSE(big.saveToTextFile("/dev/full"));
    EXPECT_FALSE(big.saveToBinaryFile("/dev/full"));
  }
}

TEST_F(BlkWriter, SaveToTextStreamMatchesSaveText)
{
  DataBlock b;
  b.addInt("a", 1);
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 64);
  EXPECT_TRUE(b.saveToTextStream(cwr));
  // The string is built from pointer and size, as the stream's bytes are not to be relied on to
  // end in a zero.
  EXPECT_EQ(std::string((const char *)cwr.data(), size_t(cwr.size())), blk_text(b));
}

TEST_F(BlkWriter, CommentBreakingMarkersDoNotSurviveAsOneComment)
{
  DataBlock b;
  b.addStr("@commentC", "a */ b:i=3");
  DataBlock r;
  // the text after "*/" is read as statements again, so the reader sees something that is not a comment
  blk_parse(r, blk_text(b));
  EXPECT_NE(blk_text(r), "");
}
