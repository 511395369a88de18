// A table loaded from scene text: the loader leaves the rows without elements, so the size pass must create
// them before it can measure any cell.
#include "support/sceneHarness.h"
#include <veGUI/stdRendElemsExt.h>

#include <gtest/gtest.h>

using namespace vegui;
using namespace vegui_test;

namespace
{
TEST(TableScene, RowsGetTheirElementsAndTheCellsAreMeasured)
{
  SceneHarness h;
  // Registered only when the name has no id yet, so the type is not added twice when another test
  // in the process got there first.
  if (IRenderElemFactory::getReNameId("tablebox") < 0)
    register_test_rendelem_type("tablebox", []() -> IRenderElem * { return new RendElemTable; });
  ASSERT_TRUE(h.load(R"(
box{ id:t="top" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  table{ id:t="t" re-type:t="tablebox" cellspacing:t="2" fixedRows:t="1" fixedCols:t="1"
    tr{ id:t="r0" height:t="8"
      td{ id:t="c00" size:t="10, 30" } td{ id:t="c01" size:t="10, 5" } td{ id:t="c02" size:t="10, 5" } }
    tr{ id:t="r1"
      td{ id:t="c10" size:t="10, 12" } td{ id:t="c11" size:t="10, 5" } td{ id:t="c12" size:t="10, 5" } }
  }
}
)"));
  h.frame();
  for (const MessageRec &m : h.messages)
    EXPECT_EQ(m.text.find("with no re"), std::string::npos) << m.text;

  Object *t = h.byId("t");
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->stProps.stFlags & OBJFLAG_TABLE);
  EXPECT_EQ(t->stProps.getProp(PROPID_NEED_SIZE_X, -1), 36) << "three columns of 10, each with spacing 2";
  EXPECT_EQ(t->stProps.getProp(PROPID_NEED_SIZE_Y, -1), 24) << "the fixed row's 8 and the measured 12, each with 2";

  const RendElemTable *te = dynamic_cast<const RendElemTable *>(t->rendElem);
  ASSERT_NE(te, nullptr);
  // Each span ends before its own spacing and the next one starts after it: columns end at 10, 12
  // + 10 = 22 and 24 + 10 = 34, and the last spacing brings the needed width to 36. Rows end at 8
  // and 10 + 12 = 22, which leads to 24 in the same way.
  std::vector<std::pair<int, int>> rows, cols;
  for (const TableSpan &s : te->rows)
    rows.push_back({s.end, s.spacing});
  for (const TableSpan &s : te->columns)
    cols.push_back({s.end, s.spacing});
  EXPECT_EQ(cols, (std::vector<std::pair<int, int>>{{10, 2}, {22, 2}, {34, 2}}));
  EXPECT_EQ(rows, (std::vector<std::pair<int, int>>{{8, 2}, {22, 2}})) << "the fixed row keeps 8 under a cell of 30";

  // r0 is the one fixed row and gets mode 6 as a whole. c10, the first cell of the row that is not
  // fixed, gets mode 5, while c00 keeps 0 although it stands in the same column.
  struct Case
  {
    const char *id;
    int position; // static position mode
  } cases[] = {
    {"r0", 6}, {"r1", 0},
    {"c00", 0}, // fixed rows get no fixed columns
    {"c01", 0}, {"c10", 5}, {"c11", 0}, {"c12", 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.id);
    Object *o = h.byId(c.id);
    ASSERT_NE(o, nullptr);
    ASSERT_NE(o->rendElem, nullptr);
    EXPECT_EQ(o->stProps.getProp(PROPID_POSITION, -1), c.position);
  }
}
} // namespace
