// Row and cell selection of the grid under clicks through the scene, with held modifier keys.
#include "flowGridFixture.h"
#include <veGUI/propNames.h>
#include <humanInput/hiDecl.h>

using namespace vegui_test;

namespace
{
enum
{
  KEY_LCTRL = 29,
  KEY_LSHIFT = 42,
  KEY_RSHIFT = 54,
  KEY_RCTRL = 157,
};

// Six rows of 10 px, each with two cells of 50 px.
std::string grid_scene(bool multiple)
{
  std::string rows;
  for (int i = 0; i < 6; i++)
    rows += "row{ size:t=\"100, 10\" flow:t=\"horizontal\" cell{ size:t=\"50, 10\" interactive:t=\"yes\" } cell{ size:t=\"50, 10\" interactive:t=\"yes\" } }\n";
  return std::string("root{ size:t=\"256, 256\"\n g{ id:t=\"g\" behaviour:t=\"grid\" position:t=\"absolute\" pos:t=\"10, 10\" "
                     "size:t=\"100, 80\" flow:t=\"vertical\" ") +
         (multiple ? "multiple:t=\"yes\"" : "") + "\n" + rows + "} }";
}

struct Grid : FlowGridFixture
{
  Object *g = nullptr;
  void load(bool multiple)
  {
    // Rows and cells take the clicks, which then come routed to the grid from inside.
    h->scene->isObjectsInputTransparent = false;
    ASSERT_TRUE(h->load(grid_scene(multiple).c_str()));
    settle();
    g = obj("g");
  }
  // Per row: checked bit, "selected", then the cells' "selected"; rows apart by spaces.
  std::string dump()
  {
    std::string r;
    for (Object *row : g->children)
    {
      if (!r.empty())
        r += " ";
      r += (row->stProps.stFlags2 & 0x10000000u) ? 'c' : '-';
      r += row->props.cmpProp(PROPID_SELECTED, "yes") ? 's' : row->props.getProp(PROPID_SELECTED) ? '?' : '-';
      r += ':';
      for (Object *cell : row->children)
        r += cell->props.cmpProp(PROPID_SELECTED, "yes") ? 's' : cell->props.getProp(PROPID_SELECTED) ? '?' : '-';
    }
    return r;
  }
  int anchor() { return (int)g->stProps.getProp(get_prop_name_id("table_grid_elemnt_selected_ind"), -1); }
  // The centre of a cell in screen coordinates.
  static int cx(int cell) { return 10 + 25 + 50 * cell; }
  static int cy(int row) { return 10 + 5 + 10 * row; }
  void click(int row, int cell, std::initializer_list<int> keys = {})
  {
    for (int k : keys)
      HumanInput::raw_state_kbd.setKeyDown(k);
    flow_grid_clock() += 1000;
    const short x = (short)cx(cell), y = (short)cy(row);
    h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, x, y, 0);
    h->scene->onMouseEvent(IEV_MOUSE_DOWN, 0, x, y, 1);
    h->frame(0.f);
    h->scene->onMouseEvent(IEV_MOUSE_UP, 0, x, y, 0);
    h->frame(0.f);
    HumanInput::raw_state_kbd.reset();
  }
};

TEST_F(Grid, RowsAreLaidOutWhereTheClicksLand)
{
  load(false);
  ASSERT_EQ(g->children.size(), 6u);
  EXPECT_TRUE(g->children[2]->children[1]->pointInObj((short)cx(1), (short)cy(2), false));
  EXPECT_FALSE(g->children[2]->children[1]->pointInObj((short)cx(1), (short)cy(3), false));
}

TEST_F(Grid, PlainClickSelectsOnlyTheClickedRowAndCell)
{
  load(true);
  click(1, 0);
  click(3, 1);
  EXPECT_EQ(dump(), "--:-- --:-- --:-- cs:-s --:-- --:--");
  EXPECT_EQ(anchor(), 3);
}

struct CaseKeys
{
  const char *name;
  bool multiple;
  int keys; // 0 none, 1 left ctrl, 2 right ctrl, 3 left shift, 4 right shift
  const char *after;
};

TEST_F(Grid, SecondClickWithModifiers)
{
  // First a plain click on row 1, cell 0, then the second click on row 4, cell 1 with the keys.
  const CaseKeys cases[] = {
    {"plain", true, 0, "--:-- --:-- --:-- --:-- cs:-s --:--"},
    {"ctrl keeps rows, clears their cells", true, 1, "--:-- cs:-- --:-- --:-- cs:-s --:--"},
    {"right ctrl too", true, 2, "--:-- cs:-- --:-- --:-- cs:-s --:--"},
    {"ctrl without multiple", false, 1, "--:-- --:-- --:-- --:-- cs:-s --:--"},
    {"shift gives the range", true, 3, "--:-- cs:-- c-:-- c-:-- cs:-s --:--"},
    {"right shift too", true, 4, "--:-- cs:-- c-:-- c-:-- cs:-s --:--"},
    {"shift without multiple is plain", false, 3, "--:-- --:-- --:-- --:-- cs:-s --:--"},
  };
  const int keyOf[] = {0, KEY_LCTRL, KEY_RCTRL, KEY_LSHIFT, KEY_RSHIFT};
  for (const CaseKeys &c : cases)
  {
    SCOPED_TRACE(c.name);
    SetUp();
    load(c.multiple);
    click(1, 0);
    if (c.keys)
      click(4, 1, {keyOf[c.keys]});
    else
      click(4, 1);
    EXPECT_EQ(dump(), c.after);
  }
}
TEST_F(Grid, CtrlOnASelectedCellDeselectsItsRowOnce)
{
  load(true);
  click(1, 0);
  click(3, 1, {KEY_LCTRL});
  ASSERT_EQ(dump(), "--:-- cs:-- --:-- cs:-s --:-- --:--");
  // Press and release both reach the grid; only the press acts, so the row stays deselected.
  click(3, 1, {KEY_LCTRL});
  EXPECT_EQ(dump(), "--:-- cs:-- --:-- --:-- --:-- --:--");
}

TEST_F(Grid, RangeAfterCtrlTakesTheLastPlainRowAsAnchor)
{
  load(true);
  click(4, 0);
  click(1, 1, {KEY_RCTRL});
  ASSERT_EQ(anchor(), 1);
  click(3, 0, {KEY_LSHIFT});
  // Row 4 leaves the range: it loses the checked state, its "selected" is only cleared for a missing anchor.
  EXPECT_EQ(dump(), "--:-- cs:-- c-:-- cs:s- -s:-- --:--");
}

TEST_F(Grid, AnchorPastTheLastRowIsLowered)
{
  load(true);
  g->stProps.setProp(get_prop_name_id("table_grid_elemnt_selected_ind"), 40);
  click(3, 0, {KEY_LSHIFT});
  EXPECT_EQ(dump(), "--:-- --:-- --:-- cs:s- c-:-- c-:--");
}

TEST_F(Grid, ShiftWithoutAnyAnchorIsAPlainClick)
{
  load(true);
  click(2, 1, {KEY_LSHIFT});
  EXPECT_EQ(dump(), "--:-- --:-- cs:-s --:-- --:-- --:--");
  EXPECT_EQ(anchor(), 2);
}

TEST_F(Grid, ClicksNotRoutedFromInsideAreIgnored)
{
  load(true);
  click(1, 0);
  ASSERT_EQ(dump(), "--:-- cs:s- --:-- --:-- --:-- --:--");
  // Below the last row the grid itself is under the pointer: the event comes without the inside flag.
  h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, 20, 80, 0);
  h->scene->onMouseEvent(IEV_MOUSE_DOWN, 0, 20, 80, 1);
  h->frame(0.f);
  h->scene->onMouseEvent(IEV_MOUSE_UP, 0, 20, 80, 0);
  h->frame(0.f);
  EXPECT_EQ(dump(), "--:-- cs:s- --:-- --:-- --:-- --:--");
  EXPECT_EQ(bhv("grid")->mouseLBtn(g, (short)cx(0), (short)cy(4), false, 0), 6);
  EXPECT_EQ(dump(), "--:-- cs:s- --:-- --:-- --:-- --:--");
  // The same point routed from inside selects.
  EXPECT_EQ(bhv("grid")->mouseLBtn(g, (short)cx(0), (short)cy(4), false, 0x20000000), 6);
  EXPECT_EQ(dump(), "--:-- --:-- --:-- --:-- cs:s- --:--");
}
} // namespace
