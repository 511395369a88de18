/*
 * Runs short scripts that use DataBlock inside a script VM and compares the text of the outcome
 * with an expected string. The fixture adds the math and DataBlock bindings to the VM that
 * HostFixture opens, and its eval turns a value or an error into one string, so failing scripts
 * are checked like succeeding ones. Tables of script and wanted text hold many of the cases, and
 * the file test also reads a saved file back through the C++ DataBlock. Engine checks that fail on
 * the way are collected by CheckCapture and must be cleared by a test that expects them.
 */
#include "sdHostEnv.h"

#include <ioSys/dataBlock.h>

using namespace dravik_host_test;

namespace
{
struct BlkFixture : public HostFixture
{
  void SetUp() override
  {
    // The base SetUp opens the VM, so it has to run before anything is registered or put into the
    // root table.
    HostFixture::SetUp();
    binddravik::register_math_classes();
    binddravik::register_data_block();
    // Lets a script build a path inside the test's own temporary folder, such as DIR + "/t.blk".
    SdoradivVM::GetRootTable()->SetValue("DIR", dir.root.c_str());
  }
  // Errors come back as text behind "error: ", so a table can list them beside plain values.
  // Tables, arrays and instances all read as "other", so a script has to return a simple value to
  // be told apart.
  std::string eval(const std::string &code)
  {
    SdoradivObject res;
    const char *err = binddravik::exec_script_code(code.c_str(), &res);
    if (err)
      return std::string("error: ") + err;
    switch (res.GetType())
    {
      case OT_NULL: return "null";
      case OT_BOOL: return res.ToBool() ? "true" : "false";
      case OT_INTEGER: return std::to_string(res.ToInteger());
      case OT_STRING: return res.ToString();
      case OT_FLOAT:
      {
        char buf[32];
        // %g drops trailing zeros: 2 + 3 from two point fields compares as "5", not "5.000000".
        snprintf(buf, sizeof(buf), "%g", double(res.ToFloat()));
        return buf;
      }
      default: return "other";
    }
  }
};
struct Case
{
  const char *code, *want;
};
} // namespace

// Checks typed accessors against slot access on the same block. 5000000000 does not fit in 32
// bits, so the first row needs 64-bit storage on both paths. <- with a used name adds another
// entry instead of replacing the first, while null removes what the name holds: two x params, or
// two k blocks, end at a count of 0.
TEST_F(BlkFixture, ParamsAndSlots)
{
  // With params and blocks under one name, % returns the params alone: two a params and one a
  // block give 2, and once q has a param its two blocks no longer show. foreach visits blocks
  // before params, hence "abcd". Integer points truncate toward zero, so -2.9 becomes -2.
  const Case cases[] = {
    {"local b = DataBlock()\nb.setInt(\"big\", 5000000000)\nreturn b.getInt(\"big\") + \",\" + b.big", "5000000000,5000000000"},
    {"local b = DataBlock()\nb.setInt(\"s\", 7)\nreturn b.getInt(\"s\", 0) + \",\" + b.paramCount()", "7,1"},
    {"local b = DataBlock()\nb.x <- 1\nb.x <- 2\nb.x = null\nreturn b.paramCount()", "0"},
    {"local b = DataBlock()\nb.addNewBlock(\"k\")\nb.addNewBlock(\"k\")\nb.k <- null\nreturn b.blockCount()", "0"},
    {"local b = DataBlock()\nb.f = 1.5\nb.s = \"t\"\nb.t = true\nreturn typeof b.f + b.s + b.t", "floatttrue"},
    {"local b = DataBlock()\nb.p = Point3(1, 2, 3)\nreturn b.p.y + b.getPoint3(\"p\", Point3()).z", "5"},
    {"local b = DataBlock()\nb.p = Point2(1, 2)\nreturn b.getPoint2(\"p\", Point2()).y", "2"},
    {"local b = DataBlock()\nb.m = TMatrix() * 2\nreturn b.getTm(\"m\", TMatrix())[1].y", "2"},
    {"local b = DataBlock()\nreturn b.nothere", "error: the index 'nothere' does not exist"},
    {"local b = DataBlock()\nreturn b.getStr(\"a\", null)", "error: Incorrect function argument"},
    {"local b = DataBlock()\nreturn b.getStr(\"a\", \"dflt\")", "dflt"},
    {"local b = DataBlock()\nb.a <- 1\nb.a <- 2\nb.addBlock(\"a\")\nreturn (b % \"a\").len() + \",\" + (b % \"zz\").len()", "2,0"},
    {"local b = DataBlock()\nb.addNewBlock(\"q\")\nb.addNewBlock(\"q\")\nlocal n = (b % \"q\").len()\nb.q <- 5\nreturn n + \",\" + (b % \"q\").len() + \",\" + (b % \"q\")[0]",
      "2,1,5"},
    {"local b = DataBlock()\nb.addBlock(\"a\")\nb.addBlock(\"b\")\nb.c <- 1\nb.d <- 2\nlocal k = \"\"\nforeach (n, x in b) k += n\nreturn k",
      "abcd"},
    {"local b = DataBlock()\nreturn b.getBlock(b.blockCount())", "null"},
    {"local b = DataBlock()\nb.setIPoint3(\"ip\", Point3(1.9, -2.9, 3))\nreturn b.getIPoint3(\"ip\", Point3()).y", "-2"},
    {"local b = DataBlock()\nb.changeBlockName(\"root\")\nreturn b.getBlockName()", "root"},
    {"local b = DataBlock()\nb.setStr(\"x\", \"1\")\nreturn b.findParam(\"x\") + \",\" + b.findParam(\"y\") + \",\" + b.paramExists(\"x\")",
      "0,-1,true"},
    {"return DataBlock(1, 2)", "error: Invalid params count in DataBlock ctor. Expected 0 or 1"},
    {"local b = DataBlock()\nreturn b.blockCount.call({})", "error: GetInstance: Invalid argument type"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(eval(c.code), c.want) << c.code;
}

TEST_F(BlkFixture, TextLoadsColoursAndCopies)
{
  // Colour channels come back scaled to 0..1, so they are multiplied by 255 and rounded by adding
  // 0.5 before the cut to an integer. The p4 param reads as null through a slot.
  EXPECT_EQ(eval("local b = DataBlock()\nb.loadFromText(\"c:c=255,0,0,128\\np:p4=1,2,3,4\\n\", 30)\n"
                 "local c = b.c\nreturn (c.r * 255 + 0.5).tointeger() + \",\" + (c.a * 255 + 0.5).tointeger() + \",\" + b.p"),
    "255,128,null");
  // rfind from position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the message free.
  EXPECT_EQ(eval("local b = DataBlock()\nreturn b.loadFromText(\"x:i=\", 4)").rfind("error: Failed to load BLK\n", 0), 0u);
  // a length beyond the text is cut to the text
  EXPECT_EQ(eval("local b = DataBlock()\nb.loadFromText(\"x:i=3\", 1000)\nreturn b.x"), "3");
  // The constructor copies its argument: writing 9 through b leaves 1 in a.
  EXPECT_EQ(eval("local a = DataBlock()\na.v <- 1\nlocal b = DataBlock(a)\nb.v = 9\nreturn a.v + \",\" + b.v"), "1,9");
  EXPECT_EQ(eval("local a = DataBlock()\na.addBlock(\"s\").v <- 4\nlocal b = DataBlock()\nb.inner = a\nreturn b.inner.s.v"), "4");
}

TEST_F(BlkFixture, FilesAndErrors)
{
  // The order matters here, since this call writes the t.blk that later lines read.
  EXPECT_EQ(eval("local b = DataBlock()\nb.v <- 3\nb.addBlock(\"sub\").w <- \"x\"\nreturn b.saveToTextFile(DIR + \"/t.blk\")"), "true");
  EXPECT_EQ(eval("local b = DataBlock()\nb.load(DIR + \"/t.blk\")\nreturn b.v + b.sub.w"), "3x");
  // The name has no extension, yet t.blk is found.
  EXPECT_EQ(eval("local b = DataBlock()\nreturn b.tryLoad(DIR + \"/t\")"), "true");
  EXPECT_EQ(eval("local b = DataBlock()\nreturn b.tryLoad(DIR + \"/none\")"), "false");
  // load raises a script error for a missing file, where tryLoad above returns false.
  EXPECT_EQ(eval("local b = DataBlock()\nreturn b.load(DIR + \"/none\")").rfind("error: Failed to load '" + dir.path("none") + "'", 0), 0u);
  EXPECT_EQ(eval("local b = DataBlock()\nreturn b.load(5)").rfind("error: ", 0), 0u);
  EXPECT_EQ(eval("local b = DataBlock()\nreturn b.tryLoad(5)"), "error: Filename required");
  // The file exists but its param has no value, so false here stands for a parse failure.
  dir.write("bad.blk", "x:i=");
  EXPECT_EQ(eval("local b = DataBlock()\nreturn b.tryLoad(DIR + \"/bad.blk\", true)"), "false");
  // round trip against the engine's own reader
  DataBlock check;
  ASSERT_TRUE(check.load(dir.path("t.blk").c_str()));
  EXPECT_EQ(check.getInt("v", 0), 3);
  EXPECT_STREQ(check.getBlockByName(check.getNameId("sub"))->getStr("w", ""), "x");
}

// A script object for a nested block is a view into its owner's tree. It keeps that tree alive
// after the owner's variable is gone, but once its block leaves the tree, any use is a script
// error. clearData on the root does this to deeper blocks too, as the s.t row shows.
TEST_F(BlkFixture, ViewsNeverDangle)
{
  const Case cases[] = {
    // the owner goes away while a view lives
    {"local b = DataBlock()\nb.addBlock(\"s\").v <- 7\n::view <- b.s\nb = null\ncollectgarbage()\nreturn ::view.v", "7"},
    // the viewed block is removed, cleared or replaced
    {"local b = DataBlock()\nlocal s = b.addBlock(\"s\")\nb.removeBlock(\"s\")\nreturn s.paramCount()",
      "error: GetInstance: Invalid argument type"},
    {"local b = DataBlock()\nlocal s = b.addBlock(\"s\").addBlock(\"t\")\nb.clearData()\nreturn s.blockCount()",
      "error: GetInstance: Invalid argument type"},
    {"local b = DataBlock()\nlocal s = b.addBlock(\"s\")\nb.setFrom(DataBlock())\nreturn s.blockCount()",
      "error: GetInstance: Invalid argument type"},
    // a view stays good while its block is part of the tree
    {"local b = DataBlock()\nlocal s = b.addBlock(\"s\")\nb.addBlock(\"t\")\ns.q <- 1\nreturn b.s.q", "1"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(eval(c.code), c.want) << c.code;
  // The root table outlives the script that filled it, so the view is let go here.
  EXPECT_EQ(eval("::view <- null\nreturn 0"), "0");
}

TEST_F(BlkFixture, ForeachWithRepeatedNamesIsChecked)
{
  // The loop body never runs: the repeated name is found before the first step, so n stays 0.
  EXPECT_EQ(eval("local b = DataBlock()\nb.c <- 1\nb.c <- 2\nlocal n = 0\nforeach (k, x in b) n++\nreturn n"), "0");
  // The asserts are copied and cleared before the checks because TearDown reports any that remain
  // as failures.
  auto a = CheckCapture::asserts;
  CheckCapture::asserts.clear();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].cond, "0");
  EXPECT_EQ(a[0].msg, "can't use foreach with datablock, it contains non-unique name 'c'");
}
