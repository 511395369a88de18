// Table layout: column and row sizes, spacing, padding, fixed rows and columns, springs and bad rows.
#include "layoutFixture.h"
#include <veGUI/stdRendElemsExt.h>

#include <random>
#include <string>

using namespace vegui;
using namespace vegui_test;
using vesta_test::CheckCapture;

namespace
{
// Keeps the scene's messages with their types in the order they came, so tests can check that
// there were none, or which one was first.
struct Messages : ObjScene::IErrorHandler
{
  std::vector<std::pair<std::string, int>> got;
  void onMessage(const char *text, ObjScene::MessageType t) override { got.push_back({text, (int)t}); }
};

// Builds tables object by object instead of from BLK text, lays them out, and compares boxes and
// the table element's own spans with sums worked out by hand. The scene reports to msgs while a
// test runs.
struct Table : LayoutScene
{
  Messages msgs;
  void SetUp() override
  {
    LayoutScene::SetUp();
    scene.errorHandler = &msgs;
  }
  void TearDown() override
  {
    // The handler is a member of this fixture, so the scene must let go of it before the fixture
    // is gone.
    scene.errorHandler = nullptr;
    LayoutScene::TearDown();
  }
  Object *table(Object *parent, const Props &props)
  {
    Object *t = make<RendElemTable>(parent, props);
    // No scene loader runs here, so the table flag and the tag are set by hand.
    t->stProps.stFlags |= OBJFLAG_TABLE;
    tag(t, "table");
    return t;
  }
  // Written to both property sets, so that code reading either one sees the tag.
  static void tag(Object *o, const char *t)
  {
    o->props.setProp(PROPID_TAG, t);
    o->finalProps.setProp(PROPID_TAG, t);
  }
  Object *row(Object *t, const Props &props = {})
  {
    Object *r = make(t, props);
    tag(r, "tr");
    return r;
  }
  Object *cell(Object *r, const Props &props, const char *t = "td")
  {
    Object *c = make(r, props);
    tag(c, t);
    return c;
  }
  // The real table element's column and row spans as (end, spacing) pairs.
  struct Spans
  {
    // Index 0 holds the columns and index 1 the rows.
    std::vector<std::pair<int, int>> spans[2];
    // Lets elem(t)->spans read like an access through a pointer although elem returns a copy by
    // value.
    const Spans *operator->() const { return this; }
  };
  // The spans are a snapshot of the last layout; call it again after another one. With a wrong
  // element type the test fails and the spans stay empty. EXPECT is used because ASSERT cannot
  // stand in a function that returns a value.
  static Spans elem(Object *t)
  {
    Spans r;
    const RendElemTable *re = dynamic_cast<const RendElemTable *>(t->rendElem);
    EXPECT_NE(re, nullptr);
    if (re)
      for (int k = 0; k < 2; k++)
        for (const TableSpan &s : k ? re->rows : re->columns)
          r.spans[k].push_back({s.end, s.spacing});
    return r;
  }
};

TEST_F(Table, SpacingAndEnds)
{
  Object *t = table(nullptr, {{PROPID_CELLSPACING, "2"}, {PROPID_TR_INCSIZE, "9"}, {PROPID_TD_INCSIZE, "9"}});
  Object *r = row(t);
  std::vector<Object *> cells;
  // The middle cell is tagged "TH" to show that header cells count as cells and that the case of
  // the tag does not matter.
  for (int i = 0; i < 3; i++)
    cells.push_back(cell(r, {{PROPID_SIZE, "10, 8"}}, i == 1 ? "TH" : "td"));
  layout(t);
  // Every column adds its spacing, the last one too: 3 * (10 + 2) = 36 across, and 8 + 2 = 10
  // down.
  EXPECT_EQ(t->stProps.getProp(PROPID_NEED_SIZE_X, -1), 36) << "cellspacing overrides trspacing and tdspacing";
  EXPECT_EQ(t->stProps.getProp(PROPID_NEED_SIZE_Y, -1), 10);
  EXPECT_EQ(box(t), (Box{0, 0, 36, 10}));
  EXPECT_EQ(elem(t)->spans[0], (std::vector<std::pair<int, int>>{{10, 2}, {22, 2}, {34, 2}}));
  EXPECT_EQ(elem(t)->spans[1], (std::vector<std::pair<int, int>>{{8, 2}}));
  EXPECT_EQ(box(r), (Box{0, 0, 36, 8}));
  // Each cell reaches from separator to separator.
  EXPECT_EQ(box(cells[0]), (Box{0, 0, 11, 8}));
  // The separator between two columns is split in half. The first column ends at 10, so its cell
  // reaches to 11, and the middle cell runs from there to 22 + 1 = 23. The last cell stops at its
  // column's end, 34, without a half.
  EXPECT_EQ(box(cells[1]), (Box{11, 0, 12, 8}));
  EXPECT_EQ(box(cells[2]), (Box{23, 0, 11, 8}));
  EXPECT_TRUE(msgs.got.empty());
}

// Random grids: sizes against the sums of sizes and spacings, cell contents against the reported ends.
TEST_F(Table, RandomGridsAgainstTheEnds)
{
  // A fixed seed, so that a failing grid comes up again at the same iteration.
  std::mt19937 rnd(4711);
  auto rint = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rnd); };
  for (int iter = 0; iter < 200; iter++)
  {
    // Spacings are doubled to stay even, 0 to 10, so that half a spacing is a whole number of
    // pixels.
    int R = rint(1, 5), C = rint(1, 5), trs = 2 * rint(0, 5), tds = 2 * rint(0, 5);
    // Left, top, right, bottom, as the checks below use them.
    int pad[4] = {rint(0, 6), rint(0, 6), rint(0, 6), rint(0, 6)};
    std::string ps = std::to_string(pad[0]) + ", " + std::to_string(pad[1]) + ", " + std::to_string(pad[2]) + ", " +
                     std::to_string(pad[3]);
    std::string trsS = std::to_string(trs), tdsS = std::to_string(tds);
    Object *t = table(nullptr, {{PROPID_TR_INCSIZE, trsS.c_str()}, {PROPID_TD_INCSIZE, tdsS.c_str()}, {PROPID_PADDING, ps.c_str()},
                                 {PROPID_POS, "13, 17"}});
    setPosition(t, 2);
    std::vector<int> colW(C, 0), rowH(R, 0);
    std::vector<std::vector<Object *>> content(R);
    std::vector<std::vector<std::pair<int, int>>> sizes(R);
    for (int ri = 0; ri < R; ri++)
    {
      Object *r = row(t);
      for (int ci = 0; ci < C; ci++)
      {
        Object *c = cell(r, {});
        int w = rint(1, 40), h = rint(1, 30);
        std::string sz = std::to_string(w) + ", " + std::to_string(h);
        // The size sits on an object inside the cell, so the cell has to grow from its content.
        // The content also shows the exact start of the column, while the cell's own box is
        // shifted by half a spacing.
        content[ri].push_back(make(c, {{PROPID_SIZE, sz.c_str()}}));
        colW[ci] = std::max(colW[ci], w);
        rowH[ri] = std::max(rowH[ri], h);
      }
    }
    layout(t);
    SCOPED_TRACE(testing::Message() << "grid " << R << "x" << C << " spacing " << trs << "/" << tds << " iter " << iter);
    int W = 0, H = 0;
    std::vector<int> colStart, rowStart;
    // The start is stored before the column is added. Widths 5 and 8 with spacing 4 give starts 0
    // and 9 and a total W of 21, the trailing spacing included.
    for (int w : colW)
      colStart.push_back(W), W += w + tds;
    for (int h : rowH)
      rowStart.push_back(H), H += h + trs;
    ASSERT_EQ(box(t), (Box{13, 17, W + pad[0] + pad[2], H + pad[1] + pad[3]}));
    // The needed size leaves the padding out, while the box above includes it.
    ASSERT_EQ(t->stProps.getProp(PROPID_NEED_SIZE_X, -1), W);
    // Must stop the test on a mismatch, since the loop below indexes the spans by column.
    ASSERT_EQ((int)elem(t)->spans[0].size(), C);
    for (int ci = 0; ci < C; ci++)
      ASSERT_EQ(elem(t)->spans[0][ci].first, colStart[ci] + colW[ci]);
    for (int ri = 0; ri < R; ri++)
      for (int ci = 0; ci < C; ci++)
      {
        Box b = box(content[ri][ci]);
        ASSERT_EQ(b.x, 13 + pad[0] + colStart[ci]) << ri << "," << ci;
        ASSERT_EQ(b.y, 17 + pad[1] + rowStart[ri]) << ri << "," << ci;
      }
    // Cleared before the delete, so that the scene is not left pointing at a dead tree when the
    // next grid is built.
    scene.root = nullptr;
    delete t;
  }
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(Table, FixedRowsAndColumns)
{
  Object *t = table(nullptr, {{PROPID_FIXED_ROWS, "1"}, {PROPID_FIXED_COLS, "1"}});
  Object *r0 = row(t), *r1 = row(t);
  Object *a = cell(r0, {{PROPID_SIZE, "10, 10"}}), *b = cell(r0, {{PROPID_SIZE, "10, 10"}});
  Object *c = cell(r1, {{PROPID_SIZE, "10, 10"}}), *d = cell(r1, {{PROPID_SIZE, "10, 10"}});
  layout(t);
  // The fixed row gets position 6 and the fixed column's cell 5. The -1 is the fallback given to
  // getProp, so it stands for no position set.
  EXPECT_EQ(r0->stProps.getProp(PROPID_POSITION, -1), 6);
  EXPECT_EQ(r1->stProps.getProp(PROPID_POSITION, -1), -1);
  EXPECT_EQ(a->stProps.getProp(PROPID_POSITION, -1), -1) << "fixed rows get no fixed columns";
  EXPECT_EQ(b->stProps.getProp(PROPID_POSITION, -1), -1);
  EXPECT_EQ(c->stProps.getProp(PROPID_POSITION, -1), 5);
  EXPECT_EQ(d->stProps.getProp(PROPID_POSITION, -1), -1);
  // Fixed rows and columns still take up their room: the last cell starts after 10 pixels of each.
  EXPECT_EQ(box(d), (Box{10, 10, 10, 10}));
}

struct SpringCase
{
  const char *name;
  // One entry per column; expect needs the same number of entries, as both are indexed by cell.
  std::vector<const char *> widths; // null: no width
  std::vector<int> expect;
};

TEST_F(Table, SpringsShareTheFreeWidth)
{
  // Spring weights count only against each other. With 50 fixed out of 200, the remaining 150 is
  // split 30 to 20 into 90 and 60; 0.3 to 0.1 splits the whole 200 into 150 and 50.
  const SpringCase cases[] = {
    {"30/20 take the whole free width 3:2", {"30%fw", "20%fw"}, {120, 80}},
    {"after a fixed column", {"50", "30%fw", "20%fw"}, {50, 90, 60}},
    {"an unsized column of a fixed table becomes a spring", {"50", nullptr}, {50, 150}},
    {"weights summing below 100 are scaled too", {"0.3fw", "0.1fw"}, {150, 50}},
  };
  for (const SpringCase &sc : cases)
  {
    SCOPED_TRACE(sc.name);
    Object *t = table(nullptr, {{PROPID_WIDTH, "200"}});
    Object *r = row(t);
    std::vector<Object *> cells;
    for (const char *w : sc.widths)
    {
      Props p{{PROPID_HEIGHT, "10"}};
      if (w)
        p.push_back({PROPID_WIDTH, w});
      cells.push_back(cell(r, p));
    }
    layout(t);
    // There is no spacing here, so each cell has to start where the widths before it add up to.
    int x = 0;
    for (size_t i = 0; i < cells.size(); i++)
    {
      EXPECT_EQ(box(cells[i]).w, sc.expect[i]) << "cell " << i;
      EXPECT_EQ(box(cells[i]).x, x) << "cell " << i;
      x += sc.expect[i];
    }
    // The objects now carry the results of the first layout, which must not change the outcome of
    // the next one.
    layout(t);
    for (size_t i = 0; i < cells.size(); i++)
      EXPECT_EQ(box(cells[i]).w, sc.expect[i]) << "cell " << i << " after a second pass";
    scene.root = nullptr;
    delete t;
  }
}

TEST_F(Table, RowsOfAFixedHeightShareTheFreeHeight)
{
  struct Case
  {
    const char *firstRowHeight;
    std::vector<std::pair<int, int>> rowEnds;
  } cases[] = {
    {nullptr, {{35, 0}, {70, 0}}}, // both rows become springs: 100 - 30 shared, each at least its cells
    {"30", {{30, 0}, {90, 0}}},    // a row with its own height keeps it, the other takes the rest
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.firstRowHeight ? c.firstRowHeight : "none");
    Object *t = table(nullptr, {{PROPID_SIZE, "50, 100"}});
    Props rp;
    if (c.firstRowHeight)
      rp.push_back({PROPID_HEIGHT, c.firstRowHeight});
    Object *r0 = row(t, rp), *r1 = row(t);
    // The two rows' cells need 20 and 10, which leaves 70 of the 100 in the first case, 35 for
    // each row.
    cell(r0, {{PROPID_SIZE, "10, 20"}});
    Object *lower = cell(r1, {{PROPID_SIZE, "10, 10"}});
    layout(t);
    EXPECT_EQ(elem(t)->spans[1], c.rowEnds);
    // A row without a height of its own is turned into a spring by writing "fh" into its final
    // properties.
    EXPECT_STREQ(r1->finalProps.getProp(PROPID_HEIGHT), "fh");
    // The spacing is 0, so the second row's height is the distance between the two ends: 70 - 35 =
    // 35, or 90 - 30 = 60.
    EXPECT_EQ(box(r1).h, c.rowEnds[1].first - c.rowEnds[0].first);
    EXPECT_EQ(box(lower).y, c.rowEnds[0].first);
    EXPECT_EQ(box(t), (Box{0, 0, 50, 100}));
    scene.root = nullptr;
    delete t;
  }
}

TEST_F(Table, HiddenAndFixedRowsAndCellPadding)
{
  Object *t = table(nullptr, {{PROPID_CELLSPACING, "4"}, {PROPID_CELLPADDING, "3"}});
  Object *r0 = row(t), *r1 = row(t), *r2 = row(t, {{PROPID_HEIGHT, "5"}});
  Object *a = cell(r0, {{PROPID_SIZE, "10, 10"}});
  Object *b = cell(r0, {{PROPID_SIZE, "60, 10"}});
  b->stProps.stFlags |= OBJFLAG_HIDE;
  cell(r1, {{PROPID_SIZE, "90, 50"}});
  r1->stProps.stFlags |= OBJFLAG_HIDE;
  Object *c = cell(r2, {{PROPID_SIZE, "20, 20"}, {PROPID_PADDING, "1"}});
  cell(r2, {{PROPID_SIZE, "30, 20"}});
  layout(t);
  // Columns: max(10, 20) and 30 (the hidden cell and the hidden row count 0), each with spacing 4.
  EXPECT_EQ(elem(t)->spans[0], (std::vector<std::pair<int, int>>{{20, 4}, {54, 4}}));
  // Rows: 10, 0 (hidden) and 5 (its height is fixed though its cells are taller).
  EXPECT_EQ(elem(t)->spans[1], (std::vector<std::pair<int, int>>{{10, 4}, {14, 4}, {23, 4}}));
  // Across, 20 + 4 + 30 + 4 = 58. Down, 10 + 4, then 0 + 4 for the hidden row, which loses its
  // height but not its spacing, then 5 + 4, making 27. The cells' padding adds nothing, since
  // their given sizes already include it.
  EXPECT_EQ(box(t).w, 58);
  EXPECT_EQ(box(t).h, 27);
  EXPECT_STREQ(a->finalProps.getProp(PROPID_PADDING), "3");
  EXPECT_EQ(a->rendElem->paddingL, 3) << "cellpadding for cells without padding";
  EXPECT_EQ(c->rendElem->paddingL, 1) << "an own padding is kept";
}

TEST_F(Table, RowWithoutElementIsReported)
{
  Object *t = table(nullptr, {{PROPID_CELLSPACING, "2"}});
  // Built directly and not through make, so it has no render element; it is also put into the
  // child list by hand.
  Object *bare = new Object(scene, t, -1, -1);
  t->children.push_back(bare);
  tag(bare, "TR");
  Object *r = row(t);
  Object *c = cell(r, {{PROPID_SIZE, "10, 10"}});
  Object *noElemCell = new Object(scene, r, -1, -1);
  r->children.push_back(noElemCell);
  tag(noElemCell, "td");
  Object *third = cell(r, {{PROPID_SIZE, "30, 10"}});
  Object *r2 = row(t);
  cell(r2, {{PROPID_SIZE, "10, 10"}});
  // Sets the width of the second column, as the cell above it has no element and adds nothing.
  cell(r2, {{PROPID_SIZE, "20, 10"}});
  Object *c3 = cell(r2, {{PROPID_SIZE, "5, 10"}});
  layout(t);
  // The rows and columns that have elements keep their places in the tables.
  EXPECT_EQ(elem(t)->spans[0], (std::vector<std::pair<int, int>>{{10, 2}, {32, 2}, {64, 2}}));
  // Three rows went in but only two have a span: the row without an element takes neither an entry
  // nor spacing.
  EXPECT_EQ(elem(t)->spans[1], (std::vector<std::pair<int, int>>{{10, 2}, {22, 2}}));
  EXPECT_EQ(box(c), (Box{0, 0, 11, 11}));
  // The second column ends at 32, so this cell starts half a spacing later at 33 and runs to the
  // last end, 64, which makes it 31 wide.
  EXPECT_EQ(box(third), (Box{33, 0, 31, 11}));
  EXPECT_EQ(box(c3), (Box{33, 11, 6, 11})) << "a fixed width is kept, widened by the half spacing";
  int found = 0;
  // The text holds an address that differs between runs, so messages are matched by fragments.
  for (auto &m : msgs.got)
    if (m.first.find("trying to access gui object 0x") != std::string::npos)
    {
      EXPECT_EQ(m.second, (int)ObjScene::MSG_ERROR);
      EXPECT_NE(m.first.find(" (0) with no re"), std::string::npos) << m.first;
      found++;
    }
  EXPECT_EQ(found, 3) << "recalcTableSize, setTableSize and recalcTablePos";
  // A search backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(msgs.got[0].first.rfind("recalcTableSize ", 0), 0u) << msgs.got[0].first;
}

TEST_F(Table, EmptyTableAndTableInAFlow)
{
  Object *p = make(nullptr, {{PROPID_PADDING, "2"}});
  Object *before = make(p, {{PROPID_SIZE, "7, 7"}});
  Object *empty = table(p, {{PROPID_SIZE, "0, 0"}});
  Object *t = table(p, {{PROPID_CELLSPACING, "2"}});
  Object *r = row(t);
  Object *c = cell(r, {{PROPID_SIZE, "10, 10"}});
  layout(p);
  EXPECT_EQ(box(empty).w, 0);
  EXPECT_EQ(box(before), (Box{2, 2, 7, 7}));
  // The empty table takes no room in the flow: this one starts right after the 7 pixel box, at 2 +
  // 7 = 9. It is 10 + 2 = 12 in both directions.
  EXPECT_EQ(box(t), (Box{9, 2, 12, 12}));
  // A single cell is first and last at once, so it gets no half spacing on any side and keeps its
  // 10 by 10.
  EXPECT_EQ(box(c), (Box{9, 2, 10, 10}));
  EXPECT_EQ(box(p), (Box{0, 0, 2 + 7 + 12 + 2, 2 + 12 + 2}));
}
} // namespace
