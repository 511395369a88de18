#include <baseUtil/globalNameMap.h>
#include <gtest/gtest.h>
#include <string>
#include "testHooks.h"

TEST(GlobalNameMap, FirstNameAndRelease)
{
  GlobalNameMap m("cursors");
  EXPECT_EQ(m.addNameId("arrow"), 0);
  EXPECT_EQ(m.getNameRefCount(0), 1);
  EXPECT_STREQ(m.getName(0), "arrow");
  m.releaseNameId(0);
  EXPECT_STREQ(m.getName(0), "");
  EXPECT_EQ(m.getNameRefCount(0), 0);
  EXPECT_EQ(m.getNameId("arrow"), -1);
}

TEST(GlobalNameMap, FreedIdsReusedLastReleasedFirst)
{
  GlobalNameMap m("t");
  for (const char *s : {"a", "b", "c"})
    m.addNameId(s);
  m.releaseNameId(0);
  m.releaseNameId(1);
  m.releaseNameId(2);
  EXPECT_EQ(m.addNameId("x"), 2);
  EXPECT_EQ(m.addNameId("y"), 1);
  EXPECT_EQ(m.addNameId("z"), 0);
  EXPECT_EQ(m.addNameId("w"), 3);
  EXPECT_STREQ(m.getName(2), "x");
  EXPECT_EQ(m.idCount(), 4);
}

TEST(GlobalNameMap, ReferencesTakenByLookups)
{
  GlobalNameMap m("t");
  EXPECT_EQ(m.addNameId("n"), 0);
  EXPECT_EQ(m.addNameId("n"), 0); // a live name gains one reference, like a new one
  EXPECT_EQ(m.getNameRefCount(0), 2);
  EXPECT_EQ(m.getNameId("n"), 0);
  EXPECT_EQ(m.getNameRefCount(0), 3);
  m.addNameRef(0);
  EXPECT_EQ(m.getNameRefCount(0), 4);
  for (int i = 0; i < 4; i++)
    m.releaseNameId(0);
  EXPECT_EQ(m.getNameRefCount(0), 0);
  m.addNameRef(0); // a released id is not revived
  EXPECT_EQ(m.getNameRefCount(0), 0);
  EXPECT_STREQ(m.getName(0), "");
}

TEST(GlobalNameMap, BadInputsChangeNothing)
{
  GlobalNameMap m("t");
  EXPECT_EQ(m.addNameId(""), -1);
  EXPECT_EQ(m.addNameId(nullptr), -1);
  EXPECT_EQ(m.getNameId(""), -1);
  EXPECT_EQ(m.getNameId(nullptr), -1);
  EXPECT_EQ(m.idCount(), 0);
  for (int id : {-1, 0, 5})
  {
    EXPECT_STREQ(m.getName(id), "");
    EXPECT_EQ(m.getNameRefCount(id), 0);
    m.releaseNameId(id); // out of range: ignored
    m.addNameRef(id);
  }
}

TEST(GlobalNameMap, ReleaseBeyondCountIsFatal)
{
  CheckCapture cap;
  GlobalNameMap m("widgets");
  m.addNameId("knob");
  m.releaseNameId(0);
  m.releaseNameId(0);
  ASSERT_EQ(cap.fatals.size(), 1u);
  EXPECT_NE(cap.fatals[0].find("attempt to decrement refcount 0 of name='knob', id=0 in global name map widgets"),
    std::string::npos)
    << cap.fatals[0];
  EXPECT_EQ(m.getNameRefCount(0), 0);
}
