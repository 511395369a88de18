/*
 * Feeds short BLK texts to blk_parse and DataBlock::loadText and checks the result from several
 * sides: the returned flag, the tree as the writer prints it, the reports caught in pipe, and the
 * messages kept by BlkHarness. Syntax errors and bad values arrive as reports, while directives
 * that miss their target are looked for in the log and leave the load successful. Both stores
 * gather entries until they are cleared, so tests empty them between cases that could be confused.
 * Several tests also flip static DataBlock switches, which act on parses made afterwards.
 */
#include "blkFmtTestUtil.h"
#include <osApiWrappers/basePath.h>
#include <string.h>
#include <sys/stat.h>

using BlkParser = BlkFmtTest;

// Each accepted text, and the tree it gives as written back by the writer (LF line ends).
TEST_F(BlkParser, AcceptedTexts)
{
  struct Case
  {
    const char *text;
    // Params are printed before sub-blocks at each level, so this text need not follow the order
    // of the input. Unknown "@" names, whether param or block, leave no trace in it.
    const char *tree;
  } cases[] = {
    {"a:i=0x10", "a:i=16\n"},
    {"a:i=010", "a:i=8\n"},
    {"a:i=;", "a:i=0\n"},
    {"a:i= -5 ", "a:i=-5\n"},
    {"a:i=0xFFFFFFFF", "a:i=-1\n"},
    {"a:r=;", "a:r=0\n"},
    {"a:r=1.5e3", "a:r=1500\n"},
    {"a:t=\"x\" b:t=\"y\"", "a:t=\"x\"\nb:t=\"y\"\n"},
    {"a:t=x // c", "a:t=\"x\"\n"},
    {"a:t=x/* c */y", "a:t=\"xy\"\n"},
    {"a:t=x /* multi\nline */ b:i=1", "a:t=\"x\"\nb:i=1\n"},
    {"a:t='~\"q~\" ~n'", "a:t='''\n\"q\" \n\n'''\n"},
    {"a:t=\"~t~~~z\"", "a:t=\"~t~~z\"\n"},
    {"a:t=\"semi\" ; b:i=2", "a:t=\"semi\"\nb:i=2\n"},
    {"a:t=\"next\"\n;b:i=2", "a:t=\"next\"\nb:i=2\n"},
    {"a:t=\"keep ~\nbreak\"", "a:t=\"\"\"\nkeep \nbreak\n\"\"\"\n"},
    {"a:t=\"\"\"\nl1\r\nl2\n\"\"\"", "a:t=\"\"\"\nl1\nl2\n\"\"\"\n"},
    {"a:t='''x''y'''", "a:t=\"x''y\"\n"},
    {"a:t=\"\"\"  \nonly\"\"\"", "a:t=\"only\"\n"},
    {"a:c=1,2,3", "a:c=1, 2, 3, 255\n"},
    {"a:c= 300 , 0 , 0 , 7", "a:c=44, 0, 0, 7\n"},
    {"a:p2=1,2 extra", "a:p2=1, 2\n"},
    {"a:p3= 1 , 2 , 3", "a:p3=1, 2, 3\n"},
    {"a:p4=1,2,3,4", "a:p4=1, 2, 3, 4\n"},
    {"a:ip2=0x10, 010", "a:ip2=16, 8\n"},
    {"a:ip3=1,-2,3", "a:ip3=1, -2, 3\n"},
    {"a:b=On\nb:b=off\nc:b=1\nd:b=False", "a:b=yes\nb:b=no\nc:b=yes\nd:b=no\n"},
    {"a:m=[[1,0,0] [0,1,0] [0,0,1] [4,5,6]]", "a:m=[[1, 0, 0] [0, 1, 0] [0, 0, 1] [4, 5, 6]]\n"},
    {"a:i64=-9223372036854775807 tail", "a:i64=-9223372036854775807\n"},
    {"a:i=1\na:i64=2", "a:i=1\na:i64=2\n"},
    {"\"a b\":i=1", "\"a b\":i=1\n"},
    {"'q n' { }", "\"q n\"{\n}\n"},
    {"a\x1A:i\x1A=\x1A" "1", "a:i=1\n"},
    {"/* outer /* inner */ still */ a:i=1", "a:i=1\n"},
    {"a:i=// comment\n1", "a:i=1\n"},
    {"x{a:i=1; y { b:i=2; } } z{}", "x{\n  a:i=1\n\n  y{\n    b:i=2\n  }\n}\n\nz{\n}\n"},
    {"x:\n t\n =v", "x:t=\"v\"\n"},
    {"\"@include\":t=\"f.blk\"", "include \"f.blk\"\n"},
    {"\"@commentCPP\":t=\" hi\"", "// hi\n"},
    {"\"@whatever\":i=1; a:i=2", "a:i=2\n"},
    {"\"@whatever\" { a:i=1; } b:i=2", "b:i=2\n"},
  };
  for (const Case &c : cases)
  {
    // Reports from an earlier row would otherwise show up in the failure text of this one.
    pipe.clear();
    DataBlock b;
    bool ok = blk_parse(b, c.text);
    if (!*c.tree && !ok)
      continue; // "a:i=\n..." is a line-break error, checked separately
    ASSERT_TRUE(ok) << c.text << " -> " << reports();
    EXPECT_EQ(lf_only(blk_text(b)), c.tree) << c.text;
  }
}

TEST_F(BlkParser, SyntaxErrors)
{
  struct Case
  {
    const char *text;
    const char *message;
    // Counted from 1. Errors at the end of the text give one more than the number of its last
    // line, so "a" alone gives 2 and "a {\n b:i=1" gives 3. An unclosed string is the exception:
    // it is reported on the line where it was opened, so "\n\na:t=\"open\nb:i=1" gives 3.
    int line;
  } cases[] = {
    {"a:i=\nb:i=1", "unexpected CR/LF", 1},
    {"a:i=\r\n", "unexpected CR/LF", 1},
    {"a { } }", "unexpected '}' in top block", 1},
    {"a {\n b:i=1", "unexpected EOF", 3},
    {"a", "unexpected EOF", 2},
    {"a:p5=1", "unknown type", 1},
    {"a:T=1", "unknown type", 1},
    {"a:ip4=1", "unknown type", 1},
    {"a:=1", "expected type identifier", 1},
    {"a:i 5", "expected '='", 1},
    {"=1", "expected identifier", 1},
    {"a b", "syntax error", 1},
    {"\n\na:t=\"open\nb:i=1", "unclosed string", 3},
    {"a:t=\"open", "unclosed string", 1},
    {"a:t=\"\"\"never closed", "unexpected EOF", 2},
    {"/* /* */", "unexpected EOF inside comment", 2},
    {"a:t=x /* never", "unexpected EOF", 2},
    {"a:i=1\n\x01", "expected identifier", 2},
  };
  for (const Case &c : cases)
  {
    // Without this a report left by the previous row could satisfy the check below.
    pipe.clear();
    DataBlock b;
    EXPECT_FALSE(blk_parse(b, c.text)) << c.text;
    EXPECT_FALSE(b.isValid());
    // The closing colon marks the end of the message. It keeps "unexpected EOF" from being taken
    // for "unexpected EOF inside comment", which starts with the same words.
    std::string want = "BLK error 'test.blk'," + std::to_string(c.line) + ": " + c.message + ":";
    EXPECT_TRUE(reported(want)) << c.text << " wanted " << want << " got " << reports();
  }
}

TEST_F(BlkParser, ErrorTextFormatAndFatalFlag)
{
  DataBlock b;
  // The faulty line is the second, and the report quotes that line after an empty one, with its
  // own CR still in place.
  EXPECT_FALSE(blk_parse(b, "x:i=1\r\nbad:i=\r\n", "dir/f.blk"));
  ASSERT_EQ(pipe.reps.size(), 1u);
  EXPECT_EQ(pipe.reps[0].text, "BLK error 'dir/f.blk',2: unexpected CR/LF:\n\nbad:i=\r\n");
  EXPECT_TRUE(pipe.reps[0].fatal);
  EXPECT_EQ(b.getInt("x", 0), 1); // what came before the error stays

  pipe.clear();
  // The fatal mark on a report follows this switch, so the same kind of error is now reported with
  // fatal false.
  DataBlock::fatalOnLoadFailed = false;
  DataBlock m;
  // A null file name turns into '<unknown>' in the report. The text has no line end after the
  // brace, yet the quoted line still gets one.
  EXPECT_FALSE(m.loadText("\n}", 2, nullptr));
  ASSERT_EQ(pipe.reps.size(), 1u);
  EXPECT_EQ(pipe.reps[0].text, "BLK error '<unknown>',2: unexpected '}' in top block:\n\n}\n");
  EXPECT_FALSE(pipe.reps[0].fatal);
}

TEST_F(BlkParser, RobustLoadWithoutPipeIsSilent)
{
  // With the reporter gone, errors can be seen in the log instead of in pipe. The pointer is
  // nulled at once so that it never refers to a deleted object while the test runs.
  delete rep;
  rep = nullptr;
  DataBlock::fatalOnLoadFailed = false;
  DataBlock b;
  // Robust loading silences the message but not the result: the parse still returns false.
  b.setRobustLoad(true);
  EXPECT_FALSE(blk_parse(b, "a {"));
  EXPECT_FALSE(logged(LOGLEVEL_ERR, "BLK error"));

  // The same text without the robust flag does reach the log, which shows that the silence above
  // comes from the flag and not from the missing reporter.
  DataBlock loud;
  EXPECT_FALSE(blk_parse(loud, "a {"));
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "BLK error 'test.blk',2: unexpected EOF"));
  // Gives the fixture a live reporter again in place of the one deleted above.
  rep = new DataBlock::InstallReporterRAII(&pipe);
}

TEST_F(BlkParser, ValueConversionFailures)
{
  // An unquoted value reaches to the end of the line or to a semicolon. In "a:i=1 b:i=2" the int
  // value is therefore '1 b:i=2', and neither param is created. The report quotes the whole value
  // text, which makes a forgotten separator easy to spot.
  struct Case
  {
    const char *text;
    const char *report;
  } cases[] = {
    {"a:i=1 b:i=2", "invalid int value in line 1 of 'test.blk': '1 b:i=2'"},
    {"a:i=12abc", "invalid int value in line 1 of 'test.blk': '12abc'"},
    {"a:r=x", "invalid real value in line 1 of 'test.blk': 'x'"},
    {"\n a:c=1,2", "invalid e3dcolor value in line 2 of 'test.blk': '1,2'"},
    {"a:b=maybe", "invalid boolean value in line 1 of 'test.blk': 'maybe'"},
    {"a:p3=1,2", "invalid point3 value in line 1 of 'test.blk': '1,2'"},
    {"a:ip2=1", "invalid ipoint2 value in line 1 of 'test.blk': '1'"},
    {"a:m=[[1,0,0] [0,1,0]]", "invalid TMatrix value in line 1 of 'test.blk': '[[1,0,0] [0,1,0]]'"},
    {"a:i64=x", "invalid int64 value in line 1 of 'test.blk': 'x'"},
  };
  for (const Case &c : cases)
  {
    pipe.clear();
    BlkHarness::clear();
    DataBlock b;
    EXPECT_FALSE(blk_parse(b, c.text)) << c.text;
    EXPECT_TRUE(reported(c.report)) << c.text << ": " << reports();
    EXPECT_TRUE(logged(LOGLEVEL_ERR, "DataBlockParser: invalid value")) << c.text;
    // A value that fails to convert adds no param, not even one with a default.
    EXPECT_EQ(b.paramCount(), 0);
  }

  pipe.clear();
  DataBlock t;
  // Both values are valid here; the clash is between the types, int first and real second. The
  // param that came first stays and the second is not added.
  EXPECT_FALSE(blk_parse(t, "a:i=1\na:r=2"));
  EXPECT_TRUE(reported("BLK param 'a' already exists with type: TYPE_INT in file <test.blk>")) << reports();
  EXPECT_EQ(t.paramCount(), 1);
}

TEST_F(BlkParser, OverrideDeleteAndCloneDirectives)
{
  DataBlock b;
  // Ordinals in square brackets count from 1 among params of that name, so a[2] is the one holding
  // 2. It changes in its place, and its neighbours keep theirs.
  ASSERT_TRUE(blk_parse(b, "a:i=1; a:i=2; a:i=3;\n\"@override:a[2]\":i=5\n")) << reports();
  EXPECT_EQ(lf_only(blk_text(b)), "a:i=1\na:i=5\na:i=3\n");

  BlkHarness::clear();
  DataBlock one;
  // A directive without a target is logged but does not fail the load, and it adds nothing either.
  // A name without brackets means ordinal 1, as the message for zz shows.
  ASSERT_TRUE(blk_parse(one, "a:i=1\n\"@override:a[2]\":i=5\n\"@override:zz\":i=1\n"));
  EXPECT_EQ(one.getInt("a", 0), 1);
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "cannot find param <a> (ordinal 2) for override in file test.blk"));
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "cannot find param <zz> (ordinal 1) for override in file test.blk"));

  DataBlock clone;
  // The clone starts as a copy of the block before it, and its own body is then added as plain
  // params. That is why v appears twice, 1 from the copy and 2 from the body.
  ASSERT_TRUE(blk_parse(clone, "y { v:i=1; u:i=3; }\n\"@clone-last:x\" { v:i=2; }\n")) << reports();
  EXPECT_EQ(lf_only(blk_text(*clone.getBlock(1))), "v:i=1\nu:i=3\nv:i=2\n");
  EXPECT_STREQ(clone.getBlock(1)->getBlockName(), "x");
  DataBlock clone2;
  // To replace a copied value instead of adding a second one, the body has to use "@override"
  // itself. Copied sub-blocks such as s come along too.
  ASSERT_TRUE(blk_parse(clone2, "y { v:i=1; u:i=3; s{} }\n\"@clone-last:x\" { \"@override:v\":i=2; }\n\"@clone-last:e\"{}"));
  EXPECT_EQ(lf_only(blk_text(*clone2.getBlock(1))), "v:i=2\nu:i=3\n\ns{\n}\n");
  EXPECT_EQ(clone2.blockCount(), 3);
  DataBlock first;
  // With no block before it to copy, the directive makes an ordinary block named x.
  ASSERT_TRUE(blk_parse(first, "\"@clone-last:x\" { a:i=1; }"));
  EXPECT_EQ(lf_only(blk_text(first)), "x{\n  a:i=1\n}\n");

  BlkHarness::clear();
  DataBlock del;
  // Directives act in the order of the text, and ordinals count what exists at that moment.
  // "@override:k[3]" comes before "@delete:k[1]"; the other way round only two k blocks would be
  // left and ordinal 3 would find nothing. The override adds its body to the block, so the last k
  // ends with n values 3 and 30. The value or body given to a delete has to parse but is otherwise
  // dropped.
  ASSERT_TRUE(blk_parse(del, "a:i=1; b:i=2; a:i=3; c:t=x; c:t=y\n"
                             "\"@delete:a[2]\":i=0\n\"@delete-all:c\":t=\"\"\n\"@delete:nope\":i=0\n"
                             "k{n:i=1;} k{n:i=2;} k{n:i=3;} m{} m{}\n"
                             "\"@override:k[3]\" { n:i=30; }\n\"@delete:k[1]\" { ignored:i=1; }\n"
                             "\"@delete-all:m\" {}\n\"@override:none\" { z:i=1; }\n\"@delete:none[2]\"{}\n"));
  EXPECT_EQ(lf_only(blk_text(del)), "a:i=1\nb:i=2\n\nk{\n  n:i=2\n}\n\nk{\n  n:i=3\n  n:i=30\n}\n");
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "cannot find param nope (ordinal 1) for deletion in file test.blk"));
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "cannot find block <none> (ordinal 1) for override in file test.blk"));
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "cannot find block none (ordinal 2) for deletion in file test.blk"));

  // a syntax error in a dropped body still fails the load
  DataBlock drop;
  EXPECT_FALSE(blk_parse(drop, "\"@delete:x\" { a:i }"));
}

TEST_F(BlkParser, OverrideTypeChanges)
{
  BlkHarness::clear();
  // With type changes forbidden, an override of another type is logged and skipped, and the load
  // still succeeds.
  DataBlock::allowVarTypeChange = false;
  DataBlock keep;
  ASSERT_TRUE(blk_parse(keep, "a:i=1\n\"@override:a\":r=2\n\"@override:a\":i64=3\n"));
  EXPECT_EQ(lf_only(blk_text(keep)), "a:i=1\n");
  // The message gives the new type first and the existing one second: 3 is the real and 12 the
  // int64 in the next check, both against int, 2.
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "different types (3 != 2) of param <a> (ordinal 1) for override in file test.blk"));
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "different types (12 != 2) of param <a> (ordinal 1) for override in file test.blk"));

  DataBlock::allowVarTypeChange = true;
  // A string takes over the slot of the first a, between x and y. The later a:i=2 disappears as
  // well, so no param of the old type is left under that name.
  DataBlock inPlace;
  ASSERT_TRUE(blk_parse(inPlace, "x:i=0; a:i=1; y:i=0; a:i=2\n\"@override:a\":t=\"s\"\n")) << reports();
  EXPECT_EQ(lf_only(blk_text(inPlace)), "x:i=0\na:t=\"s\"\ny:i=0\n");
  // A p2 value does not go into the old slot: the int is removed and the new param is added last,
  // after y.
  DataBlock atEnd;
  ASSERT_TRUE(blk_parse(atEnd, "a:i=1; y:i=0\n\"@override:a\":p2=1,2\n")) << reports();
  EXPECT_EQ(lf_only(blk_text(atEnd)), "y:i=0\na:p2=1, 2\n");
  // A bad value during a type change is not harmless, even where the load returns true. The old
  // int is already gone and no bool replaces it, so y alone remains.
  DataBlock badSimple;
  EXPECT_TRUE(blk_parse(badSimple, "a:i=1; y:i=0\n\"@override:a\":b=maybe\n"));
  EXPECT_EQ(lf_only(blk_text(badSimple)), "y:i=0\n");
  // For a p2 value the same mistake fails the whole load, unlike the bool above.
  DataBlock badComplex;
  EXPECT_FALSE(blk_parse(badComplex, "a:i=1\n\"@override:a\":p2=1\n"));

  // same type: an invalid new value keeps the old one
  DataBlock same;
  EXPECT_TRUE(blk_parse(same, "a:i=1\n\"@override:a\":i=zz\n"));
  EXPECT_EQ(same.getInt("a", 0), 1);
}

TEST_F(BlkParser, SimpleStrings)
{
  DataBlock::allowSimpleString = true;
  DataBlock b;
  // A name followed directly by "=" is a string param. Its value may start on the next line, which
  // a typed param such as a:i= does not allow. Overrides written this way are strings too, so
  // "@override:n" meets an int and leaves n at 1.
  ASSERT_TRUE(blk_parse(b, "a = hello world\nb=\n  \"q\"\nn:i=1\n\"@override:a\" = bye\n\"@override:n\" = 5\n"
                           "\"@delete:b\" = x\n\"@include\" = ignored\n"))
    << reports();
  EXPECT_EQ(lf_only(blk_text(b)), "a:t=\"bye\"\nn:i=1\n");
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "different types (1 != 2) of param <n> (ordinal 1) for override in file test.blk"));

  DataBlock::allowSimpleString = false;
  DataBlock off;
  EXPECT_FALSE(blk_parse(off, "a = hello"));
  EXPECT_TRUE(reported("syntax error"));
}

TEST_F(BlkParser, MultiLineSwitchOff)
{
  DataBlock::allowMultiLineStr = false;
  DataBlock b;
  // the first two quotes are an empty value, the third starts more text
  EXPECT_FALSE(blk_parse(b, "a:t=\"\"\"x\"\"\""));
  // The default "?" would come back if the param were missing, so an empty result proves that a
  // was stored before the parse failed.
  EXPECT_STREQ(b.getStr("a", "?"), "");
}

TEST_F(BlkParser, DeepNestingIsAnErrorNotACrash)
{
  std::string deep;
  // All the braces sit on one line, and none is ever closed. Without a depth limit the parser
  // would run into its end at level 100000 instead of giving the expected report.
  for (int i = 0; i < 100000; i++)
    deep += "a{";
  DataBlock b;
  EXPECT_FALSE(blk_parse(b, deep));
  // Reports quote the faulty line, which is 200000 characters long here, so the failure text is
  // cut short.
  EXPECT_TRUE(reported("blocks nested too deep")) << reports().substr(0, 200);

  std::string ok;
  // The limit must leave room for 200 levels, so it cannot be lowered below that without failing
  // here.
  for (int i = 0; i < 200; i++)
    ok += "a{";
  ok += "v:i=1;";
  for (int i = 0; i < 200; i++)
    ok += "}";
  DataBlock fine;
  EXPECT_TRUE(blk_parse(fine, ok));
}

TEST_F(BlkParser, SubBlockPatchFailureEmptiesIt)
{
  DataBlock root;
  DataBlock *s = root.addNewBlock("s");
  s->addInt("old", 1);
  // Loading into a sub-block adds to what it holds: old stays and n joins it.
  EXPECT_TRUE(s->loadText("n:i=2", 5, ".patch"));
  EXPECT_EQ(lf_only(blk_text(*s)), "old:i=1\nn:i=2\n");
  // A failed load takes the earlier content with it, so both old and n are gone. A root differs:
  // ErrorTextFormatAndFatalFlag shows it keeping what was read before the error.
  EXPECT_FALSE(s->loadText("n:i=", 4, ".patch"));
  EXPECT_EQ(s->paramCount(), 0);
  EXPECT_FALSE(s->isValid());
}

TEST_F(BlkParser, TextFromMemoryIsNamedByItsStart)
{
  DataBlock b;
  std::string t = "a:i=1";
  ASSERT_TRUE(b.loadText(t.data(), int(t.size())));
  // Without a file name the map stores "BLK", a line feed and the start of the text as its name.
  // resolveFilename(true) does not pass this off as a path and answers "unknown".
  EXPECT_STREQ(b.nameMap->filename, "BLK\na:i=1");
  EXPECT_STREQ(b.resolveFilename(true), "unknown");
  std::string big(600, ' ');
  big += "a:i=1";
  ASSERT_TRUE(b.loadText(big.data(), int(big.size())));
  // Four characters of prefix and at most 512 of text: the 605 characters given here are cut.
  EXPECT_EQ(strlen(b.nameMap->filename), 4u + 512u);

  // text after a NUL byte is not parsed
  std::string nul("a:i=1\0garbage{", 14);
  // The brace after the NUL is never closed, so reading on would fail the load with an unexpected
  // EOF.
  ASSERT_TRUE(b.loadText(nul.data(), int(nul.size()), "n.blk"));
  EXPECT_EQ(lf_only(blk_text(b)), "a:i=1\n");
  // Empty text is a valid tree with nothing in it. It also replaces the a left by the load before,
  // since b is a root.
  ASSERT_TRUE(b.loadText("", 0, "e.blk"));
  EXPECT_EQ(b.paramCount(), 0);
  EXPECT_TRUE(b.isValid());

  b.setBinaryOnly(true);
  // A block marked binary-only refuses text, even text that is correct.
  EXPECT_FALSE(b.loadText("a:i=1", 5, "x.blk"));
}

// Includes

TEST_F(BlkParser, IncludeSplicesIntoTheBlock)
{
  // The three bytes at the start are a UTF-8 byte order mark, which must not become part of the
  // name inc.
  writeFile("b.blk", "\xEF\xBB\xBFinc:i=1\nsub{ v:t=\"in\" }\n");
  std::string main = "q {\n  include \"b.blk\"\n  after:i=2\n}\n";
  std::string p = writeFile("main.blk", main);
  DataBlock b;
  ASSERT_TRUE(blk_parse(b, main, p.c_str())) << reports();
  EXPECT_EQ(lf_only(blk_text(b)), "q{\n  inc:i=1\n  after:i=2\n\n  sub{\n    v:t=\"in\"\n  }\n}\n");
}

TEST_F(BlkParser, IncludeLinesCountPerFile)
{
  writeFile("three.blk", "a:i=1\nb:i=2\nc:i=3\n");
  std::string main = "x:i=1\ninclude three.blk\ny:i=\n";
  DataBlock b;
  EXPECT_FALSE(blk_parse(b, main, path("main.blk").c_str()));
  EXPECT_TRUE(reported("BLK error '" + path("main.blk") + "',3: unexpected CR/LF")) << reports();

  pipe.clear();
  writeFile("bad.blk", "ok:i=1\n\nbroken:i=\n");
  DataBlock c;
  EXPECT_FALSE(blk_parse(c, "include 'bad.blk'\n", path("m.blk").c_str()));
  // An error inside the included file carries that file's name and line, not those of the include
  // statement.
  EXPECT_TRUE(reported("BLK error '" + path("bad.blk") + "',3: unexpected CR/LF")) << reports();
}

TEST_F(BlkParser, IncludeResolution)
{
  writeFile("inc.blk", "v:i=7\n");
  struct Notify : DataBlock::IFileNotify
  {
    std::vector<std::string> names;
    void onFileLoaded(const char *f) override { names.push_back(f); }
  } notify;
  // Stores a pointer to a local object, so it has to be reset before the test returns.
  DataBlock::setFileNotify(&notify);

  DataBlock rel;
  // A plain name is looked up beside the including file, although main.blk itself does not exist
  // on disk.
  ASSERT_TRUE(blk_parse(rel, "include inc.blk", path("main.blk").c_str())) << reports();
  EXPECT_EQ(rel.getInt("v", 0), 7);
  ASSERT_EQ(notify.names.size(), 1u);
  EXPECT_EQ(notify.names[0], path("inc.blk"));

  DataBlock upper;
  ASSERT_TRUE(blk_parse(upper, "InClUdE inc.blk", path("main.blk").c_str())) << reports();
  EXPECT_EQ(upper.getInt("v", 0), 7);

  DataBlock abs;
  ASSERT_TRUE(blk_parse(abs, "include \"" + path("inc.blk") + "\"", "elsewhere/main.blk")) << reports();
  EXPECT_EQ(abs.getInt("v", 0), 7);

  // ":/" names the top of the base paths
  ASSERT_TRUE(vd_add_base_path((dir + "/").c_str()));
  DataBlock colon;
  // The result is kept in a variable so that the base path is removed before ASSERT_TRUE can leave
  // the test.
  bool colonOk = blk_parse(colon, "include \":/inc.blk\"", "elsewhere/main.blk");
  vd_remove_base_path((dir + "/").c_str());
  ASSERT_TRUE(colonOk) << reports();
  EXPECT_EQ(colon.getInt("v", 0), 7);

  // From here a name starting with "#" is looked up below dir, wherever the including file lies.
  DataBlock::setRootIncludeResolver(dir.c_str());
  DataBlock root;
  ASSERT_TRUE(blk_parse(root, "include \"#inc.blk\"", "elsewhere/main.blk")) << reports();
  EXPECT_EQ(root.getInt("v", 0), 7);
  EXPECT_EQ(notify.names.back(), dir + "/inc.blk");
  DataBlock::setIncludeResolver(nullptr);
  DataBlock::setFileNotify(nullptr);

  pipe.clear();
  BlkHarness::clear();
  DataBlock missing;
  EXPECT_FALSE(blk_parse(missing, "include \"nope.blk\"", path("main.blk").c_str()));
  EXPECT_TRUE(reported("can't open include file")) << reports();
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "can't open include file '" + path("nope.blk") + "' for '" + path("main.blk") + "'"));

  // The include is now kept as a string param named "@include" and no file is opened, so a missing
  // nope.blk does no harm. The writer turns the param back into an include line.
  DataBlock::parseIncludesAsParams = true;
  DataBlock asParam;
  ASSERT_TRUE(blk_parse(asParam, "include \"nope.blk\""));
  EXPECT_STREQ(asParam.getStr("@include", ""), "nope.blk");
  EXPECT_EQ(lf_only(blk_text(asParam)), "include \"nope.blk\"\n");
}

// An include that ends an included file sits right before that file's end-of-include marker: its
// name must still be resolved against the file it is written in, and the lines must still add up.
TEST_F(BlkParser, IncludeAtTheEndOfAnIncludedFile)
{
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  // No line feed follows the include, so the end of mid.blk comes directly after it.
  writeFile("sub/mid.blk", "m:i=1\ninclude \"leaf.blk\"");
  writeFile("sub/leaf.blk", "l:i=2");
  // A decoy: it would be picked up if leaf.blk were looked up beside main.blk instead of beside
  // mid.blk.
  writeFile("leaf.blk", "wrong:i=3\n");
  DataBlock b;
  ASSERT_TRUE(blk_parse(b, "include 'sub/mid.blk'\nafter:i=4\n", path("main.blk").c_str())) << reports();
  EXPECT_EQ(lf_only(blk_text(b)), "m:i=1\nl:i=2\nafter:i=4\n");

  DataBlock bad;
  EXPECT_FALSE(blk_parse(bad, "include 'sub/mid.blk'\n\nbroken:i=\n", path("main.blk").c_str()));
  EXPECT_TRUE(reported("BLK error '" + path("main.blk") + "',3: unexpected CR/LF")) << reports();
}

TEST_F(BlkParser, IncludeCyclesAndChainsAreBounded)
{
  writeFile("self.blk", "a:i=1\ninclude self.blk\n");
  DataBlock self;
  EXPECT_FALSE(self.load(path("self.blk").c_str()));
  EXPECT_TRUE(reported("include cycle")) << reports();

  pipe.clear();
  writeFile("p.blk", "include q.blk\n");
  // The leading "./" spells the path differently each time round, so comparing names as written
  // would not see the cycle. The test therefore asks just for a failure and some report, not for
  // the cycle message.
  writeFile("q.blk", "include ./p.blk\n");
  DataBlock pq;
  EXPECT_FALSE(pq.load(path("p.blk").c_str()));
  EXPECT_FALSE(pipe.reps.empty());

  // the same file twice in a row is no cycle
  writeFile("leaf.blk", "n:i=1\n");
  writeFile("twice.blk", "include leaf.blk\ninclude leaf.blk\n");
  DataBlock twice;
  ASSERT_TRUE(twice.load(path("twice.blk").c_str())) << reports();
  EXPECT_EQ(twice.paramCount(), 2);
}

TEST_F(BlkParser, IncludeOfBinaryAndOfNulBytes)
{
  DataBlock src;
  src.addStr("s", "from binary");
  src.addNewBlock("b")->addInt("i", 4);
  ASSERT_TRUE(src.saveToBinaryFile(path("bin.blk").c_str()));
  // The explicit length 13 keeps the NUL and what follows it. In an included file parsing goes on
  // past a NUL, so b is read, whereas loadText stops there.
  writeFile("nul.blk", std::string("a:i=1;\0b:i=2\n", 13));

  BlkHarness::clear();
  DataBlock b;
  // The binary tree is spliced into x like text would be, params and sub-block alike, at the price
  // of a warning.
  ASSERT_TRUE(blk_parse(b, "x {\n include bin.blk\n}\ninclude nul.blk\n", path("main.blk").c_str())) << reports();
  EXPECT_EQ(lf_only(blk_text(b)), "a:i=1\nb:i=2\n\nx{\n  s:t=\"from binary\"\n\n  b{\n    i:i=4\n  }\n}\n");
  EXPECT_TRUE(logged(LOGLEVEL_WARN, "including binary file '" + path("bin.blk") + "', not fastest codepath"));
}
