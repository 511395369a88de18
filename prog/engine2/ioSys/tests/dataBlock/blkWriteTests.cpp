// Writing params: setters by index, by name id and by name, adders, removal, type conflicts and the
// int / int64 conversions.

#include "blkTestUtil.h"

namespace
{
struct BlkWrite : BlkTest
{
  DataBlock root{tmpmem, 0};
  CapturePipe pipe;

  std::string typesOf(const DataBlock &b)
  {
    std::string s;
    for (int i = 0; i < b.paramCount(); i++)
      s += std::string(b.getParamName(i) ? b.getParamName(i) : "?") + ":" + std::to_string(b.getParamType(i)) + " ";
    return s;
  }
};
} // namespace

TEST_F(BlkWrite, EveryTypeRoundTripsThroughEachForm)
{
  TMatrix tm = TMatrix::IDENT;
  tm.m[3][0] = 5.5f;
  int i0 = root.addStr("s", "text");
  root.addInt("i", -7);
  root.addReal("r", 2.5f);
  root.addPoint2("p2", Point2(1, 2));
  root.addPoint3("p3", Point3(1, 2, 3));
  root.addPoint4("p4", Point4(1, 2, 3, 4));
  root.addIPoint2("ip2", IPoint2(-1, 2));
  root.addIPoint3("ip3", IPoint3(-1, 2, -3));
  root.addBool("b", true);
  root.addE3dcolor("c", E3DCOLOR(1, 2, 3, 4));
  root.addTm("tm", tm);
  root.addInt64("i64", -(int64_t(1) << 50));
  EXPECT_EQ(i0, 0);
  ASSERT_EQ(root.paramCount(), 12);
  EXPECT_EQ(typesOf(root), "s:1 i:2 r:3 p2:4 p3:5 p4:6 ip2:7 ip3:8 b:9 c:10 tm:11 i64:12 ");
  EXPECT_EQ(root.complexParams.count(), 2 + 4 + 4 + 2 + 4 + 12 + 2);
  EXPECT_EQ(root.params[8].value.u, 1u); // bool holds 0 or 1 in its lowest byte

  EXPECT_STREQ(root.getStr("s", nullptr), "text");
  EXPECT_EQ(root.getInt("i", 0), -7);
  EXPECT_EQ(root.getReal("r", 0), 2.5f);
  EXPECT_EQ(root.getPoint2("p2", Point2(0, 0)), Point2(1, 2));
  EXPECT_EQ(root.getPoint3("p3", Point3(0, 0, 0)), Point3(1, 2, 3));
  EXPECT_EQ(root.getPoint4("p4", Point4(0, 0, 0, 0)), Point4(1, 2, 3, 4));
  EXPECT_EQ(root.getIPoint2("ip2", IPoint2(0, 0)), IPoint2(-1, 2));
  EXPECT_EQ(root.getIPoint3("ip3", IPoint3(0, 0, 0)), IPoint3(-1, 2, -3));
  EXPECT_TRUE(root.getBool("b", false));
  EXPECT_EQ(root.getE3dcolor("c", E3DCOLOR(0u)), E3DCOLOR(1, 2, 3, 4));
  EXPECT_EQ(root.getTm("tm", TMatrix::ZERO), tm);
  EXPECT_EQ(root.getInt64("i64", 0), -(int64_t(1) << 50));

  // by index
  EXPECT_TRUE(root.setStr(0, "other"));
  EXPECT_TRUE(root.setInt(1, 9));
  EXPECT_TRUE(root.setReal(2, -1.f));
  EXPECT_TRUE(root.setPoint2(3, Point2(7, 8)));
  EXPECT_TRUE(root.setPoint3(4, Point3(7, 8, 9)));
  EXPECT_TRUE(root.setPoint4(5, Point4(7, 8, 9, 10)));
  EXPECT_TRUE(root.setIPoint2(6, IPoint2(7, 8)));
  EXPECT_TRUE(root.setIPoint3(7, IPoint3(7, 8, 9)));
  EXPECT_TRUE(root.setBool(8, false));
  EXPECT_TRUE(root.setE3dcolor(9, E3DCOLOR(0xFFFFFFFFu)));
  EXPECT_TRUE(root.setTm(10, TMatrix::ZERO));
  EXPECT_TRUE(root.setInt64(11, 42));
  EXPECT_STREQ(root.getStr(0), "other");
  EXPECT_EQ(root.getInt(1), 9);
  EXPECT_EQ(root.getReal(2), -1.f);
  EXPECT_EQ(root.getPoint2(3), Point2(7, 8));
  EXPECT_EQ(root.getPoint3(4), Point3(7, 8, 9));
  EXPECT_EQ(root.getPoint4(5), Point4(7, 8, 9, 10));
  EXPECT_EQ(root.getIPoint2(6), IPoint2(7, 8));
  EXPECT_EQ(root.getIPoint3(7), IPoint3(7, 8, 9));
  EXPECT_FALSE(root.getBool(8));
  EXPECT_EQ(root.getE3dcolor(9), E3DCOLOR(0xFFFFFFFFu));
  EXPECT_EQ(root.getTm(10), TMatrix::ZERO);
  EXPECT_EQ(root.getInt64(11), 42);

  // by name and by name id: same params, same indexes
  EXPECT_EQ(root.setPoint3("p3", Point3(0, 1, 0)), 4);
  EXPECT_EQ(root.setTmByNameId(root.getNameId("tm"), tm), 10);
  EXPECT_EQ(root.setBool("b", true), 8);
  EXPECT_EQ(root.paramCount(), 12);
  EXPECT_EQ(root.getPoint3(4), Point3(0, 1, 0));
  EXPECT_EQ(root.getTm(10), tm);
  EXPECT_TRUE(BlkHarness::asserts.empty());
}

TEST_F(BlkWrite, IndexSetterOutOfRangeIsQuiet)
{
  root.setInt("a", 1);
  DataBlock::InstallReporterRAII r(&pipe);
  for (int i : {-1, 1, 100})
  {
    EXPECT_FALSE(root.setInt(i, 5));
    EXPECT_FALSE(root.removeParam(i));
  }
  EXPECT_TRUE(pipe.reps.empty());
}

TEST_F(BlkWrite, IntAndInt64ConvertByIndex)
{
  root.setInt64("big", int64_t(1) << 40);
  root.setPoint2("after", Point2(3, 4));
  EXPECT_TRUE(root.setInt(0, 12));
  EXPECT_EQ(root.getParamType(0), DataBlock::TYPE_INT);
  EXPECT_EQ(root.getInt(0), 12);
  EXPECT_EQ(root.getPoint2(1), Point2(3, 4));

  // int to int64 before a complex param: the new run goes in front of the later run
  EXPECT_TRUE(root.setInt64(0, -(int64_t(3) << 33)));
  EXPECT_EQ(root.getParamType(0), DataBlock::TYPE_INT64);
  EXPECT_EQ(root.getInt64(0), -(int64_t(3) << 33));
  EXPECT_EQ(root.getPoint2(1), Point2(3, 4));
  EXPECT_LT(root.params[0].value.u, root.params[1].value.u);
  // removing the int64 keeps the later value intact
  EXPECT_TRUE(root.removeParam(0));
  EXPECT_EQ(root.getPoint2(0), Point2(3, 4));
}

TEST_F(BlkWrite, ConvertedRunKeepsLaterRemovalsSound)
{
  // int param between two complex params converted to int64, then the first complex one removed
  root.addPoint4("p", Point4(1, 2, 3, 4));
  root.addInt("n", 5);
  root.addIPoint3("q", IPoint3(7, 8, 9));
  root.addTm("m", TMatrix::IDENT);
  ASSERT_TRUE(root.setInt64(1, int64_t(1) << 60));
  ASSERT_TRUE(root.removeParam(0));
  EXPECT_EQ(root.getInt64(0), int64_t(1) << 60);
  EXPECT_EQ(root.getIPoint3(1), IPoint3(7, 8, 9));
  EXPECT_EQ(root.getTm(2), TMatrix::IDENT);
  ASSERT_TRUE(root.removeParam(0));
  EXPECT_EQ(root.getIPoint3(0), IPoint3(7, 8, 9));
  EXPECT_EQ(root.getTm(1), TMatrix::IDENT);
}

TEST_F(BlkWrite, IndexedConflictReport)
{
  root.setInt("a", 1);
  {
    DataBlock::InstallReporterRAII r(&pipe);
    DataBlock::fatalOnBadVarType = true;
    EXPECT_FALSE(root.setReal(0, 2.f));
  }
  ASSERT_EQ(pipe.reps.size(), 1u);
  EXPECT_EQ(pipe.reps[0].text, "BLK param #0 (a) conflicting type 2 (TYPE_INT) != 3 (TYPE_REAL) in file <unknown>");
  EXPECT_TRUE(pipe.reps[0].fatal);
  EXPECT_EQ(root.getInt(0), 1);

  // without a pipe: fatal error when set, error log line when clear
  DataBlock::fatalOnBadVarType = true;
  EXPECT_FALSE(root.setReal(0, 2.f));
  EXPECT_TRUE(BlkHarness::fatalContains("conflicting type 2 (TYPE_INT) != 3 (TYPE_REAL)"));
  BlkHarness::clear();
  DataBlock::fatalOnBadVarType = false;
  EXPECT_FALSE(root.setReal(0, 2.f));
  EXPECT_TRUE(BlkHarness::fatals.empty());
  EXPECT_EQ(BlkHarness::errorLogsWith("BLK param #0 (a) conflicting type 2 (TYPE_INT) != 3 (TYPE_REAL) in file <unknown>"), 1);
}

TEST_F(BlkWrite, NamedConflictWithoutTypeChange)
{
  DataBlock::allowVarTypeChange = false;
  root.setInt("a", 1);
  root.setInt("b", 2);
  DataBlock::InstallReporterRAII r(&pipe);
  EXPECT_EQ(root.setStr("a", "x"), -1);
  EXPECT_EQ(root.setStr("fresh", "x"), 2); // absent name is appended
  int before = root.nameMap->nameCount();
  EXPECT_EQ(root.setStrByNameId(root.getNameId("b"), "y"), -1);
  EXPECT_EQ(root.setPoint2("a", Point2(1, 1)), -1);
  EXPECT_EQ(root.nameMap->nameCount(), before);
  ASSERT_EQ(pipe.reps.size(), 3u);
  EXPECT_EQ(pipe.reps[0].text, "BLK param 'a' already exists with type: TYPE_INT in file <unknown>");
  EXPECT_EQ(pipe.reps[1].text, "BLK param 'b' already exists with type: TYPE_INT in file <unknown>");
  EXPECT_EQ(typesOf(root), "a:2 b:2 fresh:1 ");
  EXPECT_EQ(root.getInt("a", 0), 1);
}

TEST_F(BlkWrite, TypeChangeReplacesAllParamsOfTheName)
{
  DataBlock::allowVarTypeChange = true;
  struct Case
  {
    bool complex;
    int expectIdx;
    const char *expect;
  } cases[] = {{false, 0, "a:1 b:2 "}, {true, 1, "b:2 a:4 "}};
  for (const Case &c : cases)
  {
    DataBlock blk(tmpmem, 0);
    blk.addInt("a", 1);
    blk.addInt("b", 2);
    blk.addInt("a", 3);
    int idx = c.complex ? blk.setPoint2("a", Point2(5, 6)) : blk.setStr("a", "s");
    EXPECT_EQ(idx, c.expectIdx);
    EXPECT_EQ(typesOf(blk), c.expect);
    EXPECT_EQ(blk.getInt("b", 0), 2);
    if (c.complex)
      EXPECT_EQ(blk.getPoint2(1), Point2(5, 6));
    else
      EXPECT_STREQ(blk.getStr(0), "s");
  }
}

TEST_F(BlkWrite, TypeChangeReplacingComplexRunsKeepsOthersIntact)
{
  DataBlock::allowVarTypeChange = true;
  root.addTm("m", TMatrix::IDENT);
  root.addPoint3("x", Point3(1, 2, 3));
  root.addIPoint2("m", IPoint2(4, 5));
  root.addPoint4("y", Point4(6, 7, 8, 9));
  EXPECT_EQ(root.setInt("m", 10), 0); // record type: at the first index
  EXPECT_EQ(typesOf(root), "m:2 x:5 y:6 ");
  EXPECT_EQ(root.getPoint3(1), Point3(1, 2, 3));
  EXPECT_EQ(root.getPoint4(2), Point4(6, 7, 8, 9));
  EXPECT_EQ(root.complexParams.count(), 8);
  EXPECT_EQ(root.setInt64("x", 77), 2); // complex type: at the end
  EXPECT_EQ(typesOf(root), "m:2 y:6 x:12 ");
  EXPECT_EQ(root.getPoint4(1), Point4(6, 7, 8, 9));
  EXPECT_EQ(root.getInt64(2), 77);
}

TEST_F(BlkWrite, IntInt64ConvertByNameIdWithoutTypeChange)
{
  DataBlock::allowVarTypeChange = false;
  root.setInt64("a", int64_t(1) << 40);
  root.setInt("b", 1);
  root.setInt("c", 2);
  EXPECT_EQ(root.setIntByNameId(root.getNameId("a"), 3), 0); // same index
  EXPECT_EQ(typesOf(root), "a:2 b:2 c:2 ");
  EXPECT_EQ(root.setInt64ByNameId(root.getNameId("b"), -5), 2); // to the end
  EXPECT_EQ(typesOf(root), "a:2 c:2 b:12 ");
  EXPECT_EQ(root.getInt64("b", 0), -5);
  EXPECT_EQ(root.setInt64("a", 9), 2);
  EXPECT_EQ(typesOf(root), "c:2 b:12 a:12 ");
}

TEST_F(BlkWrite, AddersCheckOnlyTheFirstParam)
{
  root.addStr("a", "s");
  root.addNewIntByNameId(root.getNameId("a"), 1);
  DataBlock::InstallReporterRAII r(&pipe);
  EXPECT_EQ(root.addStr("a", "t"), 2);
  EXPECT_EQ(root.addReal("a", 1.f), -1);
  EXPECT_EQ(pipe.reps.size(), 1u);
  EXPECT_EQ(pipe.reps[0].text, "BLK param 'a' already exists with type: TYPE_STRING in file <unknown>");

  DataBlock b2(tmpmem, 0);
  b2.addInt64("a", 5);
  EXPECT_EQ(b2.addInt("a", 1), 1);
  EXPECT_EQ(b2.addInt64("a", 2), 2);
  b2.addInt("x", 1);
  EXPECT_EQ(b2.addInt64("x", 3), 4);
  EXPECT_EQ(b2.addReal("x", 1.f), -1);
  EXPECT_EQ(b2.paramCount(), 5);
}

TEST_F(BlkWrite, AddNewByNameIdChecksNothing)
{
  int id = addNameId(root.nameMap, "z");
  EXPECT_EQ(root.addNewIntByNameId(id, 1), 0);
  EXPECT_EQ(root.addNewStrByNameId(id, "s"), 1);
  EXPECT_EQ(root.addNewTmByNameId(id, TMatrix::IDENT), 2);
  EXPECT_EQ(root.paramCountById(id), 3);
  EXPECT_TRUE(BlkHarness::asserts.empty());
  EXPECT_EQ(root.addNewIntByNameId(-1, 4), 3);
  EXPECT_TRUE(BlkHarness::hasAssert("-1 != paramNameId"));
  EXPECT_EQ(root.getParamNameId(3), -1);
}

TEST_F(BlkWrite, SetByNameIdMinusOneAssertsThenAppends)
{
  EXPECT_EQ(root.setIntByNameId(-1, 4), 0);
  EXPECT_TRUE(BlkHarness::hasAssert("-1 != paramNameId"));
  EXPECT_EQ(root.setIntByNameId(-1, 5), 1); // never found: -1 names nothing
}

TEST_F(BlkWrite, SetStrByNameAppendsThenReuses)
{
  EXPECT_EQ(root.setStr("x", "1"), 0);
  EXPECT_EQ(root.setStr("x", "2"), 0);
  EXPECT_EQ(root.paramCount(), 1);
  EXPECT_STREQ(root.getStr("x", nullptr), "2");
}

TEST_F(BlkWrite, StringSlotReuse)
{
  root.setStr("s", "ab");
  root.setStr("t", "neighbour");
  unsigned ref = root.params[0].value.u;
  struct Case
  {
    const char *text;
    bool same;
  } cases[] = {{"abc", true}, {"x", true}, {"abc", true}, {"abcd", false}};
  for (const Case &c : cases)
  {
    EXPECT_TRUE(root.setStr(0, c.text));
    EXPECT_EQ(root.params[0].value.u == ref, c.same) << c.text;
    EXPECT_STREQ(root.getStr(0), c.text);
    EXPECT_STREQ(root.getStr(1), "neighbour");
  }
  for (const char *empty : {(const char *)nullptr, ""})
  {
    EXPECT_TRUE(root.setStr(0, empty));
    EXPECT_EQ(root.params[0].value.u, 0u);
    EXPECT_STREQ(root.getStr(0), "");
  }
  // the same pointer changes nothing
  const char *cur = root.getStr(1);
  unsigned r1 = root.params[1].value.u;
  EXPECT_TRUE(root.setStr(1, cur));
  EXPECT_EQ(root.params[1].value.u, r1);
  // a tail of its own text
  EXPECT_TRUE(root.setStr(1, root.getStr(1) + 5));
  EXPECT_STREQ(root.getStr(1), "bour");
}

TEST_F(BlkWrite, RobustBlockStaysSilent)
{
  DataBlock::fatalOnBadVarType = true;
  DataBlock::allowVarTypeChange = false;
  root.robustLoad = 1;
  root.setInt("a", 1);
  EXPECT_FALSE(root.setStr(0, "x"));
  EXPECT_EQ(root.setStr("a", "x"), -1);
  EXPECT_EQ(root.addReal("a", 1.f), -1);
  EXPECT_TRUE(BlkHarness::fatals.empty());
  EXPECT_TRUE(BlkHarness::logs.empty());
  EXPECT_EQ(root.getInt(0), 1);
}

TEST_F(BlkWrite, RemoveParamByName)
{
  root.addInt("a", 1);
  root.addPoint2("b", Point2(1, 2));
  root.addInt("a", 2);
  root.addIPoint3("c", IPoint3(4, 5, 6));
  root.addStr("a", "x");
  EXPECT_TRUE(root.removeParam("a"));
  EXPECT_EQ(typesOf(root), "b:4 c:8 ");
  EXPECT_FALSE(root.removeParam("a"));
  EXPECT_FALSE(root.removeParam("never"));
  EXPECT_FALSE(root.removeParam((const char *)nullptr));
  EXPECT_EQ(root.getIPoint3(1), IPoint3(4, 5, 6));
}

TEST_F(BlkWrite, RemovingComplexParamShiftsLaterRuns)
{
  root.addPoint3("a", Point3(1, 2, 3));
  root.addPoint2("b", Point2(4, 5));
  root.addInt("i", 6);
  root.addTm("m", TMatrix::IDENT);
  root.addIPoint2("c", IPoint2(7, 8));
  uint32_t m0 = root.params[3].value.u, c0 = root.params[4].value.u;
  EXPECT_TRUE(root.removeParam(1));
  EXPECT_EQ(root.params[2].value.u, m0 - 2);
  EXPECT_EQ(root.params[3].value.u, c0 - 2);
  EXPECT_EQ(root.getPoint3(0), Point3(1, 2, 3));
  EXPECT_EQ(root.getInt(1), 6);
  EXPECT_EQ(root.getTm(2), TMatrix::IDENT);
  EXPECT_EQ(root.getIPoint2(3), IPoint2(7, 8));
  EXPECT_EQ(root.complexParams.count(), 4 + 12 + 2);
}

TEST_F(BlkWrite, ComplexArrayGrowth)
{
  root.addPoint2("a", Point2(0, 0));
  EXPECT_EQ(root.complexParams.capacity(), 16);
  for (int i = 0; i < 8; i++)
    root.addPoint2("a", Point2(0, 0));
  EXPECT_EQ(root.complexParams.capacity(), 24);
  root.addTm("m", TMatrix::IDENT);
  EXPECT_EQ(root.complexParams.capacity(), 36);
}
