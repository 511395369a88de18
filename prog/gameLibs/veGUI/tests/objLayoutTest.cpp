// Object layout: flows, margin collapse, breaks, springs, limits, out-of-line children, alignment and events.
#include "support/testRegistry.h"
#include "layoutFixture.h"
#include <veGUI/behaviour.h>

#include <stdio.h>
#include <stdlib.h>

using namespace vegui;
using namespace vegui_test;
using vesta_test::CheckCapture;

namespace
{
// One child of a FlowTable row. The rows fill it by position, as in {props, -1, -1, OBJFLAG_HIDE},
// so a reordered or inserted field silently changes what the rows mean.
struct Child
{
  Props props;
  int lineN = -1, colN = -1;
  uint32_t flags = 0;
  int position = -1; // -1: not set
};

// A row gives the input tree and the boxes it must end with. The loop reads boxes[i] for each
// child with no size check, so boxes needs an entry for every kid, hidden ones included; those
// expect -777, -777, 0, 0, the box of an element that layout never touched.
struct FlowCase
{
  const char *name;
  Props parent;
  // Flow 16 runs along a line, 8 and 32 run down a column. Align 0 leaves PROPID_FLOW_ALIGN unset,
  // 1 centres and 2 packs towards the end.
  int flow, align;
  std::vector<Child> kids;
  Box parentBox;
  std::vector<Box> boxes;
};

using Layout = LayoutScene;

// Builds each row's tree from scratch, lays it out once and compares whole boxes, so a wrong size
// shows up as well as a wrong position. The cases share no state, and a new row needs no code
// besides its table entry.
TEST_F(Layout, FlowTable)
{
  const char *W30 = "30", *W20 = "20", *H10 = "10";
  // Collapsing keeps the larger of two facing margins. In the first row padding 5 puts the first
  // child at 5, it ends at 35, the gap is max(10, 4) = 10, so the second starts at 45 and ends at
  // 65; the right padding makes 70. Centring works on the free width of a single line: (100 - 30)
  // / 2 = 35 above and (100 - 20) / 2 = 40 below. For the vertical end row the trailing margin
  // counts too: 100 - 10 - 10 - 5 = 75.
  const FlowCase cases[] = {
    {"margins collapse (right 10, then left 4)", {{PROPID_PADDING, "5"}}, 16, 0,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}, {PROPID_MARGIN_RIGHT, "10"}}},
        {{{PROPID_WIDTH, W20}, {PROPID_HEIGHT, H10}, {PROPID_MARGIN_LEFT, "4"}}}},
      {0, 0, 70, 20}, {{5, 5, 30, 10}, {45, 5, 20, 10}}},
    {"a hidden child takes no place", {}, 16, 0,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}}}, {{{PROPID_WIDTH, W20}, {PROPID_HEIGHT, "90"}}, -1, -1, OBJFLAG_HIDE},
        {{{PROPID_WIDTH, "10"}, {PROPID_HEIGHT, H10}}}},
      {0, 0, 40, 10}, {{0, 0, 30, 10}, {-777, -777, 0, 0}, {30, 0, 10, 10}}},
    {"display none keeps its place", {}, 16, 0,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}}}, {{{PROPID_WIDTH, W20}, {PROPID_HEIGHT, H10}}, -1, -1, OBJFLAG_NONE},
        {{{PROPID_WIDTH, "10"}, {PROPID_HEIGHT, H10}}}},
      {0, 0, 60, 10}, {{0, 0, 30, 10}, {30, 0, 20, 10}, {50, 0, 10, 10}}},
    {"a line break moves by thickness plus gap", {}, 16, 0,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}}}, {{{PROPID_WIDTH, W20}, {PROPID_HEIGHT, "15"}}, 5},
        {{{PROPID_WIDTH, "10"}, {PROPID_HEIGHT, H10}}}},
      {0, 0, 30, 30}, {{0, 0, 30, 10}, {0, 15, 20, 15}, {20, 15, 10, 10}}},
    {"vertical flow exchanges the axes", {}, 8, 0,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}}}, {{{PROPID_WIDTH, W20}, {PROPID_HEIGHT, "15"}, {PROPID_MARGIN_TOP, "3"}}},
        {{{PROPID_WIDTH, "10"}, {PROPID_HEIGHT, H10}}, -1, 0}},
      {0, 0, 40, 28}, {{0, 0, 30, 10}, {0, 13, 20, 15}, {30, 0, 10, 10}}},
    {"intervals move the child and widen an automatic parent", {}, 16, 0,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}}}, {{{PROPID_WIDTH, W20}, {PROPID_HEIGHT, H10}, {PROPID_INTERVAL, "6"}}}},
      {0, 0, 56, 10}, {{0, 0, 30, 10}, {36, 0, 20, 10}}},
    {"a fixed child adds no extent", {}, 16, 0,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}}}, {{{PROPID_WIDTH, "50"}, {PROPID_HEIGHT, "50"}}, -1, -1, 0, 4},
        {{{PROPID_WIDTH, "10"}, {PROPID_HEIGHT, H10}}}},
      {0, 0, 40, 10}, {{0, 0, 30, 10}, {30, 0, 50, 50}, {80, 0, 10, 10}}},
    {"paddings and margins in an automatic box", {{PROPID_PADDING, "3, 4"}}, 16, 0,
      {{{{PROPID_SIZE, "30, 10"}, {PROPID_MARGIN, "2"}}}}, {0, 0, 40, 22}, {{5, 6, 30, 10}}},
    {"min-width 100 on width 0 measures the children against 100", {{PROPID_MIN_WIDTH, "100"}}, 16, 0,
      {{{{PROPID_WIDTH, "50%pw"}, {PROPID_HEIGHT, H10}}}}, {0, 0, 100, 10}, {{0, 0, 50, 10}}},
    {"max-width caps an automatic width", {{PROPID_MAX_WIDTH, "40"}}, 16, 0,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}}}, {{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}}}}, {0, 0, 40, 10},
      {{0, 0, 30, 10}, {30, 0, 30, 10}}},
    {"a relative child's offset widens the content", {}, 16, 0,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}, {PROPID_LEFT, "7"}}, -1, -1, 0, 1},
        {{{PROPID_WIDTH, "10"}, {PROPID_HEIGHT, H10}}}},
      {0, 0, 47, 10}, {{7, 0, 30, 10}, {30, 0, 10, 10}}},
    {"a relative centred child centres in its parent, not in its place", {{PROPID_WIDTH, "100"}}, 16, 0,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}}}, {{{PROPID_WIDTH, W20}, {PROPID_HEIGHT, H10}, {PROPID_CENTER, "0, 0"}}, -1, -1, 0, 1}},
      {0, 0, 100, 10}, {{0, 0, 30, 10}, {40, 0, 20, 10}}},
    {"a popup does not enlarge its parent", {}, 16, 0,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}}}, {{{PROPID_WIDTH, "500"}, {PROPID_HEIGHT, "500"}}, -1, -1, OBJFLAG_POPUP}},
      {0, 0, 30, 10}, {{0, 0, 30, 10}, {30, 0, 500, 500}}},
    {"flow-align end", {{PROPID_WIDTH, "100"}}, 16, 2,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}}}, {{{PROPID_WIDTH, W20}, {PROPID_HEIGHT, H10}}}}, {0, 0, 100, 10},
      {{50, 0, 30, 10}, {80, 0, 20, 10}}},
    // A break with a gap starts a line for the alignment too.
    {"flow-align center, per line", {{PROPID_WIDTH, "100"}}, 16, 1,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}}}, {{{PROPID_WIDTH, W20}, {PROPID_HEIGHT, H10}}, 3}}, {0, 0, 100, 23},
      {{35, 0, 30, 10}, {40, 13, 20, 10}}},
    {"a hidden child's break starts no line for the alignment", {{PROPID_WIDTH, "100"}}, 16, 2,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}}}, {{{PROPID_WIDTH, W20}, {PROPID_HEIGHT, H10}}, 0, -1, OBJFLAG_HIDE},
        {{{PROPID_WIDTH, W20}, {PROPID_HEIGHT, H10}}}},
      {0, 0, 100, 10}, {{50, 0, 30, 10}, {-777, -777, 0, 0}, {80, 0, 20, 10}}},
    {"vertical flow-align end", {{PROPID_HEIGHT, "100"}}, 32, 2,
      {{{{PROPID_WIDTH, W30}, {PROPID_HEIGHT, H10}}}, {{{PROPID_WIDTH, W20}, {PROPID_HEIGHT, H10}, {PROPID_MARGIN_BOTTOM, "5"}}}},
      {0, 0, 30, 100}, {{0, 75, 30, 10}, {0, 85, 20, 10}}},
  };
  for (const FlowCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    Object *p = make(nullptr, c.parent);
    p->stProps.setProp(PROPID_FLOW, c.flow);
    if (c.align)
      p->stProps.setProp(PROPID_FLOW_ALIGN, c.align);
    std::vector<Object *> kids;
    for (const Child &k : c.kids)
    {
      Object *o = make(p, k.props, k.lineN, k.colN);
      // The flags are added to those already set on the new object, so whatever it starts with
      // stays in force.
      o->stProps.stFlags |= k.flags;
      if (k.position >= 0)
        setPosition(o, k.position);
      kids.push_back(o);
    }
    layout(p);
    EXPECT_EQ(box(p), c.parentBox);
    for (size_t i = 0; i < kids.size(); i++)
      EXPECT_EQ(box(kids[i]), c.boxes[i]) << "child " << i;
    // An expression that fails to parse gives zero and layout carries on, so a typing error in a
    // row could still produce plausible boxes. The empty capture list rules that out.
    EXPECT_TRUE(CheckCapture::asserts.empty());
    // The scene must not keep a pointer to the tree deleted on the next line, and the next row
    // starts without a root.
    scene.root = nullptr;
    delete p;
  }
}

// Two spring widths and the whole pixels they must resolve to when 100 pixels are free.
struct SpringCase
{
  const char *a, *b;
  int wa, wb;
};

// The fixed child comes first, so the first spring starts at 100 and the second at 100 plus the
// width the first one received. For 150 and 50 the sum is 200, and 100 free pixels split into 75
// and 25; for 30 and 20 half of the free width stays empty.
TEST_F(Layout, SpringsShareTheFreeWidth)
{
  // 100 of the 200 pixels are taken by a fixed child; weights below 100 in sum take their percentage,
  // larger sums share the whole free width.
  const SpringCase cases[] = {
    {"30%fw", "20%fw", 30, 20},
    {"150%fw", "50%fw", 75, 25},
    {"100%fw", "0", 100, 0},
    {"50%fw + 5", "50%fw", 53, 48}, // weights 55 + 50: the unit is 100 * 100 / 105 = 95
  };
  for (const SpringCase &c : cases)
  {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    Object *p = make(nullptr, {{PROPID_WIDTH, "200"}, {PROPID_HEIGHT, "20"}});
    Object *f = make(p, {{PROPID_WIDTH, "100"}, {PROPID_HEIGHT, "10"}});
    Object *a = make(p, {{PROPID_WIDTH, c.a}, {PROPID_HEIGHT, "10"}});
    Object *b = make(p, {{PROPID_WIDTH, c.b}, {PROPID_HEIGHT, "10"}});
    layout(p);
    EXPECT_EQ(box(f), (Box{0, 0, 100, 10}));
    // Shares are rounded one by one, so they need not add up to the free width: the last row gives
    // 53 + 48 = 101 for 100 free pixels.
    EXPECT_EQ(box(a), (Box{100, 0, c.wa, 10}));
    EXPECT_EQ(box(b).x, 100 + c.wa);
    EXPECT_EQ(box(b).w, c.wb);
    EXPECT_EQ(p->springObjs.size(), 0) << "emptied after the pass";
    // Both lists are members of the object, so entries left behind by one pass would still be
    // there when the next one starts.
    EXPECT_EQ(p->flowLines.size(), 0);
    scene.root = nullptr;
    delete p;
  }
}

// The first line has 100 - 60 = 40 pixels free and the second 100 - 20 = 80. The lines are 10 and
// 20 high, which leaves 70 for the height spring; it adds nothing to the height of its own line
// while that is measured.
TEST_F(Layout, SpringsPerLineAndAcross)
{
  // Each line shares its own free width; a height spring takes the free height below the lines.
  Object *p = make(nullptr, {{PROPID_WIDTH, "100"}, {PROPID_HEIGHT, "100"}});
  Object *a = make(p, {{PROPID_WIDTH, "60"}, {PROPID_HEIGHT, "10"}});
  Object *sa = make(p, {{PROPID_WIDTH, "100%fw"}, {PROPID_HEIGHT, "10"}});
  // Line value 0 starts a new line without a gap, so this child sits directly under the first line
  // at y 10.
  Object *b = make(p, {{PROPID_WIDTH, "20"}, {PROPID_HEIGHT, "20"}}, 0);
  Object *sb = make(p, {{PROPID_WIDTH, "100%fw"}, {PROPID_HEIGHT, "100%fh"}});
  layout(p);
  EXPECT_EQ(box(a), (Box{0, 0, 60, 10}));
  EXPECT_EQ(box(sa), (Box{60, 0, 40, 10}));
  EXPECT_EQ(box(b), (Box{0, 10, 20, 20}));
  EXPECT_EQ(box(sb), (Box{20, 10, 80, 70})) << "free height 100 - 30";
  EXPECT_TRUE(sb->stProps.stFlags & OBJFLAG_SPRING_H);
}

// Free height is 100 - 60 = 40. The free width across is what remains beside the column, whose
// thickness comes from the 10 pixel child: 50 - 10 = 40. The spring therefore gets 40 and not 50,
// although it starts at x 0 and has no neighbour in its row.
TEST_F(Layout, SpringsInVerticalFlow)
{
  // Along a column the height springs share the free height, across it the width springs the free width.
  Object *p = make(nullptr, {{PROPID_SIZE, "50, 100"}});
  p->stProps.setProp(PROPID_FLOW, 32);
  Object *a = make(p, {{PROPID_SIZE, "10, 60"}});
  Object *s = make(p, {{PROPID_WIDTH, "100%fw"}, {PROPID_HEIGHT, "100%fh"}});
  layout(p);
  EXPECT_EQ(box(a), (Box{0, 0, 10, 60}));
  EXPECT_EQ(box(s), (Box{0, 60, 40, 40}));
  EXPECT_EQ(s->stProps.getProp(PROPID_SPRING_Y, -1), 100) << "the weight along the column";
  // The parent keeps the free space it shared out, in pixels, while the child above keeps its
  // weight.
  EXPECT_EQ(p->stProps.getProp(PROPID_HEIGHT_SPRING, -1), 40);
  EXPECT_EQ(p->stProps.getProp(PROPID_WIDTH_SPRING, -1), 40);
}

// Guards the width of the line sums: a signed 16-bit total would already overflow after 327
// children. The last child starts at 599 * 100 = 59900.
TEST_F(Layout, LongLinesKeepTheirLength)
{
  // 600 children of 100 pixels: one line of 60000 pixels, beyond 16 bits.
  Object *p = make(nullptr, {});
  Object *last = nullptr;
  for (int i = 0; i < 600; i++)
    last = make(p, {{PROPID_WIDTH, "100"}, {PROPID_HEIGHT, "10"}});
  Object *spring = make(p, {{PROPID_WIDTH, "100%fw"}, {PROPID_HEIGHT, "10"}});
  // The spring adds nothing to the automatic width, so the children alone make 60000. The minimum
  // lifts that to 70000 before the free width is shared, which is where the spring's 10000 come
  // from.
  p->finalProps.setProp(PROPID_MIN_WIDTH, "70000");
  layout(p);
  EXPECT_EQ(box(p).w, 70000);
  EXPECT_EQ(box(last).x, 59900);
  EXPECT_EQ(box(spring), (Box{60000, 0, 10000, 10})) << "free width 70000 - 60000";
}

// Positions 2 and 3 take a child out of the line: 2 measures from the parent's outer box at 50, 60
// and ignores its padding of 10, while 3 measures from rootPos at 300, 200. The distinct origins
// make a mix-up visible in the numbers.
TEST_F(Layout, OutOfLineChildren)
{
  scene.rootPos = IPoint2(300, 200);
  Object *p = make(nullptr, {{PROPID_SIZE, "400, 300"}, {PROPID_PADDING, "10"}, {PROPID_POS, "50, 60"}});
  setPosition(p, 2);
  // Expected boxes are in scene coordinates, mostly written as origin plus offset. A centre offset
  // is subtracted: (400 - 100) / 2 - 10 = 140. With left 10 and right 20 and no width given, the
  // width is 400 - 10 - 20 = 370.
  struct Case
  {
    const char *name;
    int position;
    Props props;
    Box expect;
  } cases[] = {
    {"root from rootPos", 3, {{PROPID_SIZE, "100, 50"}, {PROPID_LEFT, "10"}, {PROPID_TOP, "20"}}, {310, 220, 100, 50}},
    {"root centre uses the root size", 3, {{PROPID_SIZE, "100, 50"}, {PROPID_CENTER, "0, 0"}}, {300 + 450, 200 + 375, 100, 50}},
    {"absolute centre uses the parent size", 2, {{PROPID_SIZE, "100, 50"}, {PROPID_CENTER, "10, 0"}}, {50 + 140, 60 + 125, 100, 50}},
    {"absolute from right and bottom", 2, {{PROPID_SIZE, "100, 50"}, {PROPID_RIGHT, "5"}, {PROPID_BOTTOM, "6"}},
      {50 + 295, 60 + 244, 100, 50}},
    {"absolute with both edges takes its width from them", 2, {{PROPID_HEIGHT, "50"}, {PROPID_LEFT, "10"}, {PROPID_RIGHT, "20"}},
      {60, 60, 370, 50}},
    {"root with pos", 3, {{PROPID_SIZE, "10, 10"}, {PROPID_POS, "-5, 7"}}, {295, 207, 10, 10}},
  };
  std::vector<Object *> kids;
  for (auto &c : cases)
  {
    Object *o = make(p, c.props, -2, -2);
    setPosition(o, c.position);
    kids.push_back(o);
  }
  // Added after the out-of-line children on purpose: had one of them used up room in the line,
  // this child would not land on the parent's position plus padding, 50 + 10 and 60 + 10.
  Object *inFlow = make(p, {{PROPID_SIZE, "20, 20"}});
  // Sizes have to be known before positions, because centring and the right and bottom edges
  // subtract the child's size from that of its reference box.
  p->recalcSize(false);
  p->recalcPos(IPoint2(0, 0), -1, -1, false);
  EXPECT_EQ(box(p), (Box{50, 60, 400, 300}));
  for (size_t i = 0; i < kids.size(); i++)
    EXPECT_EQ(box(kids[i]), cases[i].expect) << cases[i].name;
  EXPECT_EQ(box(inFlow), (Box{60, 70, 20, 20})) << "out-of-line children take no place in the line";

  // A packed static position of an absolute object is used as it is.
  kids[2]->stProps.setProp(PROPID_POS, pack_2x16_prop(-3, 4));
  // No size has changed since the last pass, so the position pass can run again by itself.
  p->recalcPos(IPoint2(0, 0), -1, -1, false);
  EXPECT_EQ(box(kids[2]).x, 50 - 3);
  EXPECT_EQ(box(kids[2]).y, 60 + 4);
}

// The overflow bits on an element ask layout to store its content measure. For the parent that is
// 30 + 20 = 50 by max(10, 15) = 15, without the paddings of 5 and without the out-of-line leaf.
// The default of -1 passed to getProp tells a property that is not set from a stored value.
TEST_F(Layout, ReportedContentSize)
{
  Object *p = make(nullptr, {{PROPID_PADDING, "5"}});
  make(p, {{PROPID_SIZE, "30, 10"}});
  make(p, {{PROPID_SIZE, "20, 15"}});
  Object *leaf = make(p, {{PROPID_SIZE, "1, 1"}}, -2, -2);
  setPosition(leaf, 2);
  p->rendElem->flags |= IRenderElem::RE_OVERFLOW_X | IRenderElem::RE_OVERFLOW_Y;
  leaf->rendElem->flags |= IRenderElem::RE_OVERFLOW_X | IRenderElem::RE_OVERFLOW_Y;
  leaf->stProps.setProp(PROPID_TEXT_SIZE_X, 77);
  layout(p);
  EXPECT_EQ(p->stProps.getProp(PROPID_NEED_SIZE_X, -1), 50);
  EXPECT_EQ(p->stProps.getProp(PROPID_NEED_SIZE_Y, -1), 15);
  EXPECT_EQ(leaf->stProps.getProp(PROPID_NEED_SIZE_X, -1), 77) << "without children: the text size";
  EXPECT_EQ(leaf->stProps.getProp(PROPID_NEED_SIZE_Y, -1), -1) << "no text height: nothing stored";

  p->finalProps.setProp(PROPID_WIDTH, "200");
  layout(p);
  EXPECT_EQ(p->stProps.getProp(PROPID_NEED_SIZE_X, -1), 50) << "a fixed width keeps the content measure";
  // The property from the earlier passes is still stored at this point, so the next layout has to
  // delete it; merely not writing it would leave 50 behind.
  p->rendElem->flags &= ~IRenderElem::RE_OVERFLOW_X;
  layout(p);
  EXPECT_EQ(p->stProps.getProp(PROPID_NEED_SIZE_X, -1), -1) << "without the bit the value goes";
}

// Every string is used for a padding, a width, an offset and a minimum at once. The neighbour
// landing at 0, 0 shows that the failed padding and the failed width both count as 0 and that the
// siblings after the failure are still laid out.
TEST_F(Layout, BadExpressionsGiveZeroAndCarryOn)
{
  const char *bad[] = {"pw * ph", "abc", "10 / 0", "10 em", "1e5", "w $max 3", "#zz"};
  for (const char *b : bad)
  {
    SCOPED_TRACE(b);
    // Cleared for each string, otherwise a report from an earlier one would satisfy the check at
    // the end of the loop.
    CheckCapture::clear();
    Object *p = make(nullptr, {{PROPID_PADDING, b}});
    Object *c = make(p, {{PROPID_WIDTH, b}, {PROPID_HEIGHT, "10"}, {PROPID_LEFT, b}, {PROPID_MIN_WIDTH, b}});
    Object *d = make(p, {{PROPID_WIDTH, "20"}, {PROPID_HEIGHT, "10"}});
    // Position 1 is the relative one from FlowTable, where left shifts a child, so the broken left
    // value belongs to a child that uses it.
    setPosition(c, 1);
    layout(p);
    EXPECT_EQ(box(c).w, 0);
    EXPECT_EQ(box(d), (Box{0, 0, 20, 10}));
    EXPECT_FALSE(CheckCapture::asserts.empty()) << "the failure is reported";
    scene.root = nullptr;
    delete p;
  }
}

TEST_F(Layout, ChildWithoutElementIsReported)
{
  Object *p = make(nullptr, {});
  // Objects from make come with an element, so this one is built by hand and then put into the
  // parent's child list.
  Object *bare = new Object(scene, p, -1, -1);
  p->children.push_back(bare);
  Object *d = make(p, {{PROPID_SIZE, "20, 10"}});
  layout(p);
  // The text is matched against the expression in the layout code's assertion, so rewording that
  // expression breaks this test even when the behaviour stays the same.
  EXPECT_TRUE(CheckCapture::hasAssert("child[i]->re != NULL"));
  EXPECT_EQ(box(d), (Box{0, 0, 20, 10}));
  EXPECT_EQ(box(p), (Box{0, 0, 20, 10}));
}

// Plays two parts, depending on its mask: it records the layout notifications an object receives,
// in order, and answers the child filter of a parent by turning down the objects in refused.
struct RecBhv : vegui_test::TestBehaviour
{
  std::vector<std::pair<Object *, int>> events;
  std::vector<Object *> refused;
  explicit RecBhv(uint32_t mask) { eventMask = mask; }
  void afterRecalc(Object *o, int code) override { events.push_back({o, code}); }
  int onCmd(Object *, int cmd, int, void *data) override
  {
    // Other commands get a plain false, so the filter's answer cannot leak into them.
    if (cmd != (int)BHV_EV_LAYOUT_CHILD_FILTER)
      return false;
    // For this command data points to the child being asked about; the comparison is by address.
    for (Object *r : refused)
      if (r == data)
        return false;
    return true;
  }
};

// Runs the same tree twice, first with b refused and then with it admitted, so the difference
// between the passes comes from the filter alone.
TEST_F(Layout, EventsTimersAndChildFilter)
{
  RecBhv layoutEvents(0x1000000 | 0x10000), shiftEvents(0x200000), timer(BHV_EV_TIMER),
    filter(BHV_EV_LAYOUT_CHILD_FILTER);
  Object *p = make(nullptr, {{PROPID_WIDTH, "100"}});
  p->stProps.setProp(PROPID_FLOW_ALIGN, 2);
  Object *a = make(p, {{PROPID_SIZE, "30, 10"}});
  Object *b = make(p, {{PROPID_SIZE, "20, 10"}});
  Object *tip = make(p, {{PROPID_SIZE, "1, 1"}}, -2, -2);
  setPosition(tip, 2);
  tip->stProps.stFlags |= OBJFLAG_TOOLTIP_OBJ;
  // The common mask is the union of the attached behaviours' masks and has to be extended along
  // with the list.
  auto attach = [](Object *o, IBehaviour *bh) {
    o->behaviours.push_back(bh);
    o->bhvCommonMask |= bh->getEventMask();
  };
  attach(p, &layoutEvents);
  attach(p, &filter);
  attach(a, &shiftEvents);
  attach(b, &timer);
  attach(tip, &timer);
  filter.refused.push_back(b);
  layout(p);
  ASSERT_EQ(layoutEvents.events.size(), 2u);
  EXPECT_EQ(layoutEvents.events[0].second, 0x1000000);
  EXPECT_EQ(layoutEvents.events[1].second, 0x10000);
  EXPECT_EQ(box(b), (Box{-777, -777, 0, 0})) << "refused by the filter: never placed";
  // Without b the free width is 100 - 30, so a starts at 70. Once b is admitted it takes the last
  // 20 pixels and starts at 80.
  EXPECT_EQ(box(a).x, 70) << "aligned to the end without the refused child";
  ASSERT_EQ(shiftEvents.events.size(), 1u);
  EXPECT_EQ(shiftEvents.events[0], std::make_pair(a, 0x200000));
  EXPECT_EQ(scene.timers.size(), 0) << "refused children are not size-passed, tooltips never enter";

  // Timers are registered during the size pass. With the refusal lifted b goes through it and gets
  // its entry, while the tooltip object still gets none.
  filter.refused.clear();
  layout(p);
  ASSERT_EQ(scene.timers.size(), 1);
  EXPECT_EQ(scene.timers[0].obj, b);
  EXPECT_EQ(scene.timers[0].bhv, &timer);
  EXPECT_EQ(box(b).x, 80);
  // The behaviours are locals and die at the end of this function, before the fixture is torn
  // down, so no object may keep a pointer to them.
  for (Object *o : {p, a, b, tip})
    o->behaviours.clear();
}

// Without the property the centre is half the size, 40 / 2 and 30 / 2. With it the expression is
// resolved against the object: 40 / 4 + 0.25 = 10.25, a fraction that a pixel position would lose.
TEST_F(Layout, RotationCentre)
{
  Object *p = make(nullptr, {{PROPID_SIZE, "40, 30"}});
  p->rotRef = -1;
  layout(p);
  EXPECT_FLOAT_EQ(p->rotCentreX, 20);
  EXPECT_FLOAT_EQ(p->rotCentreY, 15);
  p->finalProps.setProp(PROPID_ROTATION_CENTRE, "w/4 + 0.25, 3");
  layout(p);
  EXPECT_FLOAT_EQ(p->rotCentreX, 10.25f) << "kept unrounded";
  EXPECT_FLOAT_EQ(p->rotCentreY, 3);
}

// Random single- and multi-line flows against flowOracle.py.
TEST_F(Layout, FlowsAgainstClosedFormulas)
{
  FILE *f = popen("/usr/bin/python3 '" VESTA_TEST_SRC_DIR "/flowOracle.py'", "r");
  ASSERT_NE(f, nullptr);
  // A case must fit into this buffer with its line end; fgets would hand a longer one over in
  // pieces. Static storage keeps the 64 KB off the stack.
  static char line[1 << 16];
  int cases = 0;
  char buf[8][16];
  while (fgets(line, sizeof(line), f))
  {
    // A line holds the flow, four paddings, the expected parent width and height, and the child
    // count. Ten numbers per child follow: size (2), margins (4), interval, break, expected x and
    // y.
    std::vector<int> v;
    for (char *s = line; *s && *s != '\n';)
    {
      char *e;
      v.push_back((int)strtol(s, &e, 10));
      if (e == s)
        break;
      s = e;
    }
    // The child count is read from v[7], so the header has to be complete before anything else is
    // looked at. The exact length is checked once the count is known.
    ASSERT_GE(v.size(), 8u);
    bool vertical = v[0] == 32;
    // Four two-digit paddings take 8 digits, 6 separator characters and the terminator, 15 of the
    // 16 bytes; snprintf cuts longer text.
    snprintf(buf[0], 16, "%d, %d, %d, %d", v[1], v[2], v[3], v[4]);
    Object *p = make(nullptr, {{PROPID_PADDING, buf[0]}});
    p->stProps.setProp(PROPID_FLOW, v[0]);
    int n = v[7];
    ASSERT_EQ((int)v.size(), 8 + n * 10);
    std::vector<Object *> kids;
    for (int i = 0; i < n; i++)
    {
      const int *k = &v[8 + i * 10];
      char sz[32], mg[48], iv[16];
      snprintf(sz, sizeof(sz), "%d, %d", k[0], k[1]);
      snprintf(mg, sizeof(mg), "%d, %d, %d, %d", k[2], k[3], k[4], k[5]);
      snprintf(iv, sizeof(iv), "%d", k[6]);
      Props props{{PROPID_SIZE, sz}, {PROPID_MARGIN, mg}};
      // A zero interval is left unset, so the case without the property is covered as well.
      if (k[6])
        props.push_back({PROPID_INTERVAL, iv});
      // The break value goes to the column argument in a vertical flow and to the line argument
      // otherwise.
      kids.push_back(make(p, props, vertical ? -1 : k[7], vertical ? k[7] : -1));
    }
    layout(p);
    std::string ctx = line;
    ASSERT_EQ(box(p).w, v[5]) << ctx;
    ASSERT_EQ(box(p).h, v[6]) << ctx;
    for (int i = 0; i < n; i++)
    {
      const int *k = &v[8 + i * 10];
      ASSERT_EQ(box(kids[i]).x, k[8]) << "child " << i << " of " << ctx;
      ASSERT_EQ(box(kids[i]).y, k[9]) << "child " << i << " of " << ctx;
    }
    scene.root = nullptr;
    delete p;
    cases++;
  }
  pclose(f);
  // popen succeeds even when the command it starts fails, and the loop then simply runs zero
  // times. The fixed count turns a missing or shortened run into a failure.
  EXPECT_EQ(cases, 3000);
  EXPECT_TRUE(CheckCapture::asserts.empty());
}
} // namespace
