// Reading: lookups of sub-blocks and params, getters by index, with a default and strict, and the
// missing / wrong-type reports.

#include "blkTestUtil.h"

namespace
{
// The pipe receives nothing until a test installs it. As a member it outlives the installer object
// that a test creates locally.
struct BlkRead : BlkTest
{
  DataBlock root{tmpmem, 0};
  CapturePipe pipe;
};
} // namespace

TEST_F(BlkRead, StructureLookups)
{
  root.addNewBlock("a");
  root.addNewBlock("b");
  root.addNewBlock("a");
  root.addNewBlock((const char *)nullptr);
  // Blocks 0 and 2 share this id and block 3 has none, which the lookups treat as id -1.
  int a = root.getNameId("a");
  EXPECT_EQ(root.blockCount(), 4);
  EXPECT_EQ(root.blockCountById(a), 2);
  EXPECT_EQ(root.blockCountById(-1), 1);
  EXPECT_EQ(root.findBlock(a), 0);
  // The second argument is the index after which the search resumes, so passing the last hit finds
  // the next one.
  EXPECT_EQ(root.findBlock(a, 0), 2);
  EXPECT_EQ(root.findBlock(a, 2), -1);
  EXPECT_EQ(root.findBlock(-1), 3);
  EXPECT_EQ(root.getBlockByName(a), root.getBlock(0));
  EXPECT_EQ(root.getBlockByName(a, 0), root.getBlock(2));
  EXPECT_EQ(root.getBlockByName(root.getNameId("zzz")), root.getBlock(3)); // -1 matches the unnamed one
  // The search starts behind block 3, the only unnamed one, so even id -1 finds nothing.
  EXPECT_EQ(root.getBlockByName(root.getNameId("zzz"), 3), nullptr);
  EXPECT_EQ(root.getBlock(-1), nullptr);
  EXPECT_EQ(root.getBlock(4), nullptr);
  EXPECT_STREQ(root.getBlock(1)->getBlockName(), "b");
  EXPECT_EQ(root.getBlock(3)->getBlockName(), nullptr);
  EXPECT_EQ(root.getBlockName(), nullptr);
}

TEST_F(BlkRead, SingleBlockCheck)
{
  root.addNewBlock("dup");
  root.addNewBlock("dup");
  int id = root.getNameId("dup");
  DataBlock::singleBlockChecking = false;
  // The check needs both the static setting and the argument. With either one off, a duplicate is
  // accepted silently, and in all three cases the first block is returned.
  EXPECT_EQ(root.getBlockByName(id, -1, true), root.getBlock(0));
  EXPECT_TRUE(BlkHarness::asserts.empty());
  DataBlock::singleBlockChecking = true;
  EXPECT_EQ(root.getBlockByName(id, -1, false), root.getBlock(0));
  EXPECT_TRUE(BlkHarness::asserts.empty());
  EXPECT_EQ(root.getBlockByName(id, -1, true), root.getBlock(0));
  ASSERT_EQ(BlkHarness::asserts.size(), 1u);
  EXPECT_EQ(BlkHarness::asserts[0].cond, "cnt<2");
  EXPECT_EQ(BlkHarness::asserts[0].msg, "BLK: more than one block 'dup' in <unknown>");
}

TEST_F(BlkRead, ParamLookups)
{
  root.addInt("x", 1);
  root.addReal("y", 1.f);
  root.addInt("x", 2);
  // Adds a record without a name. It counts under id -1 and has a null name, but findParam never
  // returns it, unlike findBlock, which does match unnamed blocks.
  root.addNewIntByNameId(-1, 3);
  int x = root.getNameId("x");
  EXPECT_EQ(root.paramCount(), 4);
  EXPECT_EQ(root.paramCountById(x), 2);
  EXPECT_EQ(root.paramCountById(-1), 1);
  EXPECT_EQ(root.findParam(x), 0);
  EXPECT_EQ(root.findParam(x, 0), 2);
  EXPECT_EQ(root.findParam(x, 2), -1);
  EXPECT_EQ(root.findParam(-1), -1); // even though an unnamed record exists
  // Type 0 is TYPE_NONE, the answer for an index on either side of the valid range.
  EXPECT_EQ(root.getParamType(-1), 0);
  EXPECT_EQ(root.getParamType(4), 0);
  EXPECT_EQ(root.getParamNameId(4), -1);
  EXPECT_EQ(root.getParamNameId(-1), -1);
  EXPECT_STREQ(root.getParamName(1), "y");
  EXPECT_EQ(root.getParamName(3), nullptr);
}

TEST_F(BlkRead, SearchesStartingAtOrPastTheEnd)
{
  root.addInt("x", 1);
  root.addNewBlock("x");
  int x = root.getNameId("x");
  // The search begins after start, so 1 is already past the single entry. INT32_MAX is there
  // because start + 1 would overflow.
  for (int start : {1, 2, 1000, INT32_MAX})
  {
    EXPECT_EQ(root.findParam(x, start), -1) << start;
    EXPECT_EQ(root.findBlock(x, start), -1) << start;
    EXPECT_EQ(root.getBlockByName(x, start), nullptr) << start;
  }
  // Negative starts other than -1 also mean "from the beginning"; INT32_MIN + 1 is still negative
  // and must not be used as an index.
  for (int start : {-1, -2, INT32_MIN})
  {
    EXPECT_EQ(root.findParam(x, start), 0) << start;
    EXPECT_EQ(root.findBlock(x, start), 0) << start;
  }
}

TEST_F(BlkRead, ByIndexFailuresAreSilent)
{
  root.addStr("s", "t");
  DataBlock::InstallReporterRAII r(&pipe);
  // The only param is a string at index 0, so this index is out of range while most of the reads
  // below hit a wrong type. Both give the same quiet failure value.
  EXPECT_EQ(root.getStr(1), nullptr);
  EXPECT_EQ(root.getInt(0), 0);
  EXPECT_EQ(root.getBool(0), false);
  EXPECT_EQ(root.getReal(0), 0.f);
  EXPECT_EQ(root.getPoint2(0), Point2(0, 0));
  EXPECT_EQ(root.getPoint3(0), Point3(0, 0, 0));
  EXPECT_EQ(root.getPoint4(0), Point4(0, 0, 0, 0));
  EXPECT_EQ(root.getIPoint2(0), IPoint2(0, 0));
  EXPECT_EQ(root.getIPoint3(-1), IPoint3(0, 0, 0));
  EXPECT_EQ(root.getE3dcolor(0), E3DCOLOR(0u));
  // Reading a matrix by index fails with identity, whereas the strict read by name in
  // StrictFailureResults fails with the zero matrix.
  EXPECT_EQ(root.getTm(0), TMatrix::IDENT);
  EXPECT_EQ(root.getTm(5), TMatrix::IDENT);
  EXPECT_EQ(root.getInt64(0), 0);
  EXPECT_TRUE(pipe.reps.empty());
}

TEST_F(BlkRead, StrictFailureResults)
{
  DataBlock::InstallReporterRAII r(&pipe);
  root.addStr("s", "t");
  EXPECT_EQ(root.getStr("nope"), nullptr);
  EXPECT_EQ(root.getInt("s"), 0);
  EXPECT_EQ(root.getBool("s"), false);
  EXPECT_EQ(root.getReal("s"), 0.f);
  EXPECT_EQ(root.getPoint2("s"), Point2(0, 0));
  EXPECT_EQ(root.getPoint3("s"), Point3(0, 0, 0));
  EXPECT_EQ(root.getPoint4("s"), Point4(0, 0, 0, 0));
  EXPECT_EQ(root.getIPoint2("s"), IPoint2(0, 0));
  EXPECT_EQ(root.getIPoint3("s"), IPoint3(0, 0, 0));
  EXPECT_EQ(root.getE3dcolor("s"), E3DCOLOR(0u));
  EXPECT_EQ(root.getTm("s"), TMatrix::ZERO);
  EXPECT_EQ(root.getTm("missing"), TMatrix::ZERO);
  EXPECT_EQ(root.getInt64("s"), 0);
  EXPECT_EQ(root.getStr((const char *)nullptr), nullptr);
  EXPECT_STREQ(root.getStr("s"), "t");
  // One report for each of the fourteen failing calls, including the null name. The successful
  // read of "s" adds none.
  EXPECT_EQ(pipe.reps.size(), 14u);
}

TEST_F(BlkRead, WrongTypeWithDefault)
{
  root.addStr("a", "text");
  root.setBlockName("blk");
  struct Case
  {
    // With a pipe the report goes there and nowhere else, and strong only sets its fatal flag.
    // Without one a robust block stays silent, and otherwise strong decides between a fatal error
    // and an error log line.
    bool strong, robust, withPipe;
    int pipeReps, errLogs, fatals;
  } cases[] = {
    {false, false, true, 1, 0, 0},
    {false, false, false, 0, 1, 0},
    {true, false, false, 0, 0, 1},
    {false, true, false, 0, 0, 0},
    {true, true, false, 0, 0, 0},
    {true, true, true, 1, 0, 0},
  };
  // In "2!=1" the expected type comes first: 2 is TYPE_INT and 1 is TYPE_STRING, the type stored.
  const char *text = "BLK param wrong type: block='blk', param='a' TYPE_INT expected (type 2!=1) in file<unknown>";
  for (const Case &c : cases)
  {
    BlkHarness::clear();
    pipe.clear();
    DataBlock::strongTypeChecking = c.strong;
    root.robustLoad = c.robust;
    {
      // Passing null leaves the current pipe in place, and as none is installed between rows,
      // those rows run without a pipe.
      DataBlock::InstallReporterRAII r(c.withPipe ? &pipe : nullptr);
      EXPECT_EQ(root.getInt("a", 5), 5);
    }
    ASSERT_EQ((int)pipe.reps.size(), c.pipeReps);
    if (c.pipeReps)
    {
      EXPECT_EQ(pipe.reps[0].text, text);
      EXPECT_EQ(pipe.reps[0].fatal, c.strong);
    }
    EXPECT_EQ(BlkHarness::errorLogsWith(text), c.errLogs);
    EXPECT_EQ((int)BlkHarness::fatals.size(), c.fatals);
  }
}

TEST_F(BlkRead, Int64ThroughGetInt)
{
  // 4294967296 is 1 << 32, one bit too wide for int. By name with a default the result is the
  // default, by index it is 0, and each form has its own report text.
  root.setInt64("big", int64_t(4294967296));
  root.setInt64("small", -12);
  DataBlock::InstallReporterRAII r(&pipe);
  DataBlock::strongTypeChecking = false;
  EXPECT_EQ(root.getInt("big", 7), 7);
  ASSERT_EQ(pipe.reps.size(), 1u);
  EXPECT_EQ(pipe.reps[0].text, "getInt() for 0x100000000");
  EXPECT_FALSE(pipe.reps[0].fatal);
  EXPECT_EQ(root.getInt(0), 0);
  ASSERT_EQ(pipe.reps.size(), 2u);
  EXPECT_EQ(pipe.reps[1].text, "getInt() for int64=0x100000000");
  EXPECT_FALSE(pipe.reps[1].fatal);
  EXPECT_EQ(root.getInt64("big", 0), int64_t(4294967296));
  // A value that fits is narrowed without a report, so the pipe still holds two entries.
  EXPECT_EQ(root.getInt("small", 0), -12);
  EXPECT_EQ(root.getInt(1), -12);
  EXPECT_EQ(pipe.reps.size(), 2u);
  EXPECT_EQ(root.getInt("big"), 0); // the strict form takes only int
  EXPECT_EQ(pipe.reps.size(), 3u);
}

TEST_F(BlkRead, IntThroughGetInt64)
{
  root.setInt("neg", -1);
  DataBlock::InstallReporterRAII r(&pipe);
  // Widening keeps the sign: the result is -1, not 4294967295.
  EXPECT_EQ(root.getInt64(0), -1);
  EXPECT_EQ(root.getInt64("neg", 5), -1);
  EXPECT_TRUE(pipe.reps.empty());
  // The strict form accepts only a stored int64, so even an int that would widen without loss is
  // reported and gives 0.
  EXPECT_EQ(root.getInt64("neg"), 0);
  ASSERT_EQ(pipe.reps.size(), 1u);
  EXPECT_EQ(pipe.reps[0].text, "BLK type error: block='(null)', param='neg' (TYPE_INT64 expected) in file <unknown>");
}

TEST_F(BlkRead, OnlyFirstParamOfANameCounts)
{
  root.addInt("x", 1);
  root.addReal("x", 2.f);
  DataBlock::InstallReporterRAII r(&pipe);
  // The lookup stops at the int in front and does not go on to the real of the same name.
  EXPECT_EQ(root.getReal("x", 9.f), 9.f);
  EXPECT_EQ(pipe.reps.size(), 1u);
}

TEST_F(BlkRead, StrDefaults)
{
  const char *def = "dflt";
  root.addStr("e", "");
  // These two compare pointers, not text: the caller's own default comes back, not a copy. An
  // existing empty string is a found value and wins over the default.
  EXPECT_EQ(root.getStr("missing", def), def);
  EXPECT_EQ(root.getStrByNameId(-1, def), def);
  EXPECT_STREQ(root.getStr("e", def), "");
  EXPECT_STREQ(root.getStr(0), "");
  // a reference to a page that doesn't exist reads as empty, never as the default
  root.params[0].value.u = 77u << 14;
  EXPECT_STREQ(root.getStr("e", def), "");
}

TEST_F(BlkRead, NoConversionBetweenOtherTypes)
{
  root.addInt("i", 1);
  root.addReal("r", 1.f);
  root.addBool("b", true);
  DataBlock::InstallReporterRAII r(&pipe);
  // Numerically harmless conversions are refused too: each of the four reads returns its default
  // and makes one report.
  EXPECT_EQ(root.getReal("i", 3.f), 3.f);
  EXPECT_EQ(root.getInt("r", 3), 3);
  EXPECT_EQ(root.getInt("b", 3), 3);
  EXPECT_EQ(root.getBool("i", false), false);
  EXPECT_EQ(pipe.reps.size(), 4u);
}

TEST_F(BlkRead, MissingParamsWithDefault)
{
  root.setBlockName("top");
  DataBlock::InstallReporterRAII r(&pipe);
  DataBlock::logMissingParameters = false;
  EXPECT_EQ(root.getInt("nothing", 4), 4);
  EXPECT_TRUE(BlkHarness::logs.empty());
  DataBlock::logMissingParameters = true;
  // Puts the name into the map without creating a param, so the lookup gets a valid id that no
  // record carries.
  addNameId(root.nameMap, "known");
  EXPECT_EQ(root.getInt("known", 4), 4);
  EXPECT_TRUE(pipe.reps.empty()); // a warning line, not an error report
  ASSERT_EQ(BlkHarness::logs.size(), 1u);
  EXPECT_EQ(BlkHarness::logs[0].first, LOGLEVEL_WARN);
  EXPECT_EQ(BlkHarness::logs[0].second, "BLK param missing: datablock='top', param='known'");
}

TEST_F(BlkRead, StrictMissingReport)
{
  root.setBlockName("top");
  root.nameMap->setFilename("f.blk");
  DataBlock::fatalOnMissingVar = true;
  DataBlock::InstallReporterRAII r(&pipe);
  EXPECT_EQ(root.getPoint2("p"), Point2(0, 0));
  ASSERT_EQ(pipe.reps.size(), 1u);
  EXPECT_EQ(pipe.reps[0].text, "BLK param missing: block='top', param='p' in file <f.blk>");
  // The fatal flag of a report follows the setting for its own kind: fatalOnMissingVar for an
  // absent param here, fatalOnBadVarType for the wrong type below.
  EXPECT_TRUE(pipe.reps[0].fatal);
  root.setStr("p", "x");
  DataBlock::fatalOnBadVarType = false;
  root.getPoint2("p");
  ASSERT_EQ(pipe.reps.size(), 2u);
  EXPECT_EQ(pipe.reps[1].text, "BLK type error: block='top', param='p' (TYPE_POINT2 expected) in file <f.blk>");
  EXPECT_FALSE(pipe.reps[1].fatal);
}

TEST_F(BlkRead, BrokenComplexIndexReadsFailureValue)
{
  root.addPoint4("p", Point4(1, 2, 3, 4));
  root.params[0].value.u = 1000; // corrupted run index: never read out of bounds
  EXPECT_EQ(root.getPoint4(0), Point4(0, 0, 0, 0));
  // The type matches, so the param counts as found and the caller's default is not used; the bad
  // index then gives the zero value.
  EXPECT_EQ(root.getPoint4("p", Point4(9, 9, 9, 9)), Point4(0, 0, 0, 0));
}
