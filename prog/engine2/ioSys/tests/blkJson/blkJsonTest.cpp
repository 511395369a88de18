/*
 * Exports DataBlock trees as JSON text and checks them in two ways: by exact comparison, and by
 * handing the text to Python's json.tool. The exact comparisons mostly use unquoted keys, which
 * json.tool would reject, so the validity checks export again with quoted keys. Params or blocks
 * that share a name are merged into one array at the place of the first one. The two budgets
 * decide between one line and many, and several tests probe the value at which the layout flips.
 */
#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <memory/vestaMem.h>

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>

namespace
{
std::string export_json(const DataBlock &blk, bool unquoted, int param_budget, int block_budget)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 256);
  // A failed export is recorded but does not stop the caller, which then compares whatever text
  // was written.
  EXPECT_TRUE(blk.exportToJsonTextStream(cwr, unquoted, param_budget, block_budget));
  return std::string((const char *)cwr.data(), size_t(cwr.size()));
}

// Runs Debian's json.tool over the text; true when it parses as JSON.
bool json_tool_accepts(const std::string &text, std::string *err = nullptr)
{
  // Has to be a writable array, because mkstemp replaces the X characters with the name it picked.
  char path[] = "/tmp/blkjson_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0)
    return false;
  // After a short write the tool is not run at all; rc stays -1 and the function returns false, so
  // a cut file cannot be taken for valid JSON.
  bool wrote = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  // The order of the redirections matters: stderr is first joined to the pipe, then stdout alone
  // is dropped. Swapped, both would go to /dev/null and err would stay empty.
  std::string cmd = std::string("/usr/bin/python3 -m json.tool ") + path + " 2>&1 >/dev/null";
  FILE *p = wrote ? popen(cmd.c_str(), "r") : nullptr;
  std::string out;
  int rc = -1;
  if (p)
  {
    char buf[256];
    // Reading to the end before pclose lets the tool finish writing its message, so its exit
    // status is its own verdict.
    while (fgets(buf, sizeof(buf), p))
      out += buf;
    rc = pclose(p);
  }
  unlink(path);
  if (err)
    *err = out;
  return rc == 0;
}

// The tree of the documented example: a = 1, b = "x", a = 2, then s { c = true } and an empty s.
void fill_example(DataBlock &root)
{
  root.addInt("a", 1);
  root.addStr("b", "x");
  root.addInt("a", 2);
  root.addNewBlock("s")->addBool("c", true);
  root.addNewBlock("s");
}
} // namespace

TEST(BlkJson, DocumentedExampleMultiLine)
{
  DataBlock root;
  fill_example(root);
  // The second a joins the first in one array ahead of b, although it was added after b. With
  // budgets of zero the tree is spread over lines with one space of indent per level, yet the
  // empty s still prints as {}.
  EXPECT_EQ(export_json(root, true, 0, 0), "{\n"
                                           "a:[\n"
                                           " 1,\n"
                                           " 2\n"
                                           "],\n"
                                           "b:\"x\",\n"
                                           "\n"
                                           "s:[\n"
                                           " {\n"
                                           "  c:true\n"
                                           " },\n"
                                           " {}\n"
                                           "]\n"
                                           "}");
}

TEST(BlkJson, DocumentedExampleOneLine)
{
  DataBlock root;
  fill_example(root);
  EXPECT_EQ(export_json(root, true, 10, 10), "{ a:[1, 2], b:\"x\", s:[{ c:true}, {}] }");
}

TEST(BlkJson, QuotedNamesGiveValidJson)
{
  DataBlock root;
  fill_example(root);
  // The values run from a negative budget to one that holds the entire example, so valid output is
  // required on both sides of the switch between layouts.
  for (int budget : {-1, 0, 1, 2, 10})
  {
    std::string text = export_json(root, false, budget, budget), err;
    EXPECT_TRUE(json_tool_accepts(text, &err)) << "budget " << budget << ":\n" << text << "\n" << err;
  }
}

TEST(BlkJson, EveryTypeIsValidJson)
{
  DataBlock root;
  // The space after \x1f is needed: a hex escape takes in as many hex digits as follow, and the
  // 'e' of "end" would become part of it.
  root.addStr("s", "line1\nline2\t\"quoted\" back\\slash \x01\x1f end");
  root.addInt("i", -7);
  root.addReal("r", 0.5f);
  root.addPoint2("p2", Point2(1, 2));
  root.addPoint3("p3", Point3(1, 2, 3));
  root.addPoint4("p4", Point4(1, 2, 3, 4));
  root.addIPoint2("ip2", IPoint2(-1, 2));
  root.addIPoint3("ip3", IPoint3(1, -2, 3));
  root.addBool("b", false);
  root.addE3dcolor("c", E3DCOLOR(10, 20, 30, 40));
  TMatrix tm;
  // Elements get the values 0 to 11 in row order (row 2, column 1 is 2 * 3 + 1 = 7), so a swapped
  // row or column would show in the output.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      tm.m[r][c] = float(r * 3 + c);
  root.addTm("tm", tm);
  root.addInt64("i64", -1234567890123ll);
  // JSON has no literal for infinity, so null is expected in its place.
  root.addReal("inf", INFINITY);
  DataBlock *sub = root.addNewBlock("sub");
  sub->addInt("x", 1);
  sub->addNewBlock("deeper")->addStr("q", "\"");
  root.addNewBlock("weird name\n");

  for (int budget : {0, 100})
  {
    std::string text = export_json(root, false, budget, budget), err;
    EXPECT_TRUE(json_tool_accepts(text, &err)) << text << "\n" << err;
  }
  std::string text = export_json(root, true, 100, 100);
  EXPECT_NE(text.find("s:\"line1\\nline2\\t\\\"quoted\\\" back\\\\slash \\u0001\\u001f end\""), std::string::npos) << text;
  EXPECT_NE(text.find("i:-7"), std::string::npos);
  EXPECT_NE(text.find("r:0.5"), std::string::npos);
  EXPECT_NE(text.find("p2:[1, 2]"), std::string::npos);
  EXPECT_NE(text.find("p3:[1, 2, 3]"), std::string::npos);
  EXPECT_NE(text.find("p4:[1, 2, 3, 4]"), std::string::npos);
  EXPECT_NE(text.find("ip2:[-1, 2]"), std::string::npos);
  EXPECT_NE(text.find("ip3:[1, -2, 3]"), std::string::npos);
  EXPECT_NE(text.find("b:false"), std::string::npos);
  EXPECT_NE(text.find("c:[10, 20, 30, 40]"), std::string::npos);
  EXPECT_NE(text.find("tm:[0, 1, 2,  3, 4, 5,  6, 7, 8,  9, 10, 11]"), std::string::npos) << text;
  EXPECT_NE(text.find("i64:-1234567890123"), std::string::npos);
  EXPECT_NE(text.find("inf:null"), std::string::npos);
  EXPECT_NE(text.find("\"weird name\\n\":{}"), std::string::npos) << text;
}

TEST(BlkJson, GroupsKeepFirstOccurrenceOrder)
{
  DataBlock root;
  root.addInt("x", 1);
  root.addInt("y", 2);
  root.addInt("z", 3);
  EXPECT_EQ(export_json(root, true, 10, 10), "{ x:1, y:2, z:3}");

  DataBlock mixed;
  mixed.addInt("a", 1);
  mixed.addInt("b", 2);
  mixed.addInt("a", 3);
  EXPECT_EQ(export_json(mixed, true, 10, 10), "{ a:[1, 3], b:2}");
}

TEST(BlkJson, KeysQuotedUnlessIdentifiers)
{
  // The words true, false and null have the shape of identifiers but are quoted as well, since
  // bare they would read as JSON literals. With quoting on, plain names get quotes too.
  struct Case
  {
    const char *name;
    const char *key;
  } cases[] = {
    {"plain_1", "plain_1"},
    {"_x", "_x"},
    {"true", "\"true\""},
    {"false", "\"false\""},
    {"null", "\"null\""},
    {"1abc", "\"1abc\""},
    {"has space", "\"has space\""},
    {"dash-ed", "\"dash-ed\""},
  };
  for (const Case &c : cases)
  {
    DataBlock root;
    root.addInt(c.name, 1);
    EXPECT_EQ(export_json(root, true, 10, 10), std::string("{ ") + c.key + ":1}") << c.name;
    EXPECT_EQ(export_json(root, false, 10, 10), std::string("{ \"") + c.name + "\":1}") << c.name;
  }
}

TEST(BlkJson, MatrixCountsFourAgainstTheBudget)
{
  DataBlock root;
  root.addTm("m", TMatrix());
  std::string three = export_json(root, true, 3, 3);
  // rfind with start position 0 can match only at the beginning, so this is a starts-with test.
  // One param spreads over lines at budget 3 and fits on one line at 4, which shows that a matrix
  // costs four.
  EXPECT_EQ(three.rfind("{\n", 0), 0u) << three;
  std::string four = export_json(root, true, 4, 4);
  EXPECT_EQ(four.rfind("{ m:[", 0), 0u) << four;
}

TEST(BlkJson, EmptyRoot)
{
  DataBlock root;
  // An empty tree costs nothing and so fits a budget of zero; only a negative budget forces the
  // line break.
  EXPECT_EQ(export_json(root, true, 0, 0), "{ }");
  EXPECT_EQ(export_json(root, true, -1, -1), "{\n}");
  EXPECT_TRUE(json_tool_accepts(export_json(root, false, -1, -1)));
}

TEST(BlkJson, BudgetsBoundEveryPathNotTheWholeTree)
{
  // Two children with two params each: four params in all, but at most two along any path.
  DataBlock root;
  for (const char *n : {"p", "q"})
  {
    DataBlock *b = root.addNewBlock(n);
    b->addInt("u", 1);
    b->addInt("v", 2);
  }
  EXPECT_EQ(export_json(root, true, 2, 2), "{ p:{ u:1, v:2}, q:{ u:1, v:2} }");
  // The params are one over budget inside each child, and that is enough to put the root on
  // several lines too.
  std::string tight = export_json(root, true, 1, 2);
  EXPECT_EQ(tight.rfind("{\n", 0), 0u) << tight;
  EXPECT_TRUE(json_tool_accepts(export_json(root, false, 1, 2)));
}
