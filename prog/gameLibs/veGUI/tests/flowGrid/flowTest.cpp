// The flow's break markers on scenes of fixed-size children.
#include "flowGridFixture.h"
#include <veGUI/propNames.h>

using namespace vegui_test;

namespace
{
// Builds small panels from scene text, lets the flow behaviour lay them out and compares the break
// markers of the children as one string. In that string 0 opens a row or column, -1 continues it,
// and "*" shows that the flow's own flag is set on the child. loadPanel loads and settles a scene,
// and dump reads the markers back. Some tests then change a child by hand and call afterRecalc
// directly, which measures again without a frame in between. The panel is 100 x 100 px throughout,
// so a run that needs more than 100 px breaks.
struct FlowCase
{
  const char *name;
  std::string children; // scene text inside the panel
  const char *markers;  // per child: its marker, "*" when the flow manages it
  bool columns = false;
  const char *outside = nullptr; // id of a child taken out of the flow (-2)
  int spring = 0;                // "springX" of every child
};

std::string child(const char *id, int w, int h, const char *extra = "")
{
  return std::string("b{ id:t=\"") + id + "\" size:t=\"" + std::to_string(w) + ", " + std::to_string(h) + "\" " + extra + " }\n";
}

struct Flow : FlowGridFixture
{
  // Looked up on each call and not kept: the name has no id until the flow is first attached, and
  // SetUp resets the registries between cases. dump therefore checks for a negative id before
  // reading the flag.
  int breakSetPid() { return get_prop_name_id("flow_behaviour_break_set"); }
  std::string dump(Object *panel, bool columns)
  {
    std::string r;
    for (Object *c : panel->children)
    {
      if (!r.empty())
        r += " ";
      r += std::to_string(columns ? c->colN : c->lineN);
      if (breakSetPid() >= 0 && c->stProps.getProp(breakSetPid(), 0))
        r += "*";
    }
    return r;
  }
  Object *loadPanel(const std::string &kids, bool columns, const char *prep_id = nullptr, int spring = 0)
  {
    std::string text = std::string("root{ size:t=\"256, 256\"\n panel{ id:t=\"p\" behaviour:t=\"flow\" position:t=\"absolute\" "
                                   "pos:t=\"0, 0\" size:t=\"100, 100\" flow:t=\"") +
                       (columns ? "v-flow" : "h-flow") + "\"\n" + kids + "} }";
    EXPECT_TRUE(h->load(text.c_str()));
    Object *p = obj("p");
    if (prep_id || spring)
    {
      for (Object *c : p->children)
      {
        if (prep_id && c->props.cmpProp(PROPID_ID, prep_id))
          c->lineN = -2;
        if (spring)
          c->stProps.setProp(PROPID_SPRING_X, spring);
      }
      // settle stops as soon as isChanged is false, so this makes sure at least one more layout
      // runs with the values written above.
      h->scene->markChanged();
    }
    settle();
    return p;
  }
};

TEST_F(Flow, MarkersOfEachCase)
{
  // Widths against the 100 px limit: four 30 px children reach 90 at the third and 120 at the
  // fourth, which wraps. Collapsed margins give 10 + 35 + 10 + 35 + 10 = 100, which still fits,
  // while summed ones would give 110. With a spring of 50 two children fill the row, though three
  // at their written 10 px would fit. "_newline{}" makes no child of its own: it shows as the
  // unflagged 5 on b, and b, c and d then fit because counting starts again there.
  const FlowCase cases[] = {
    {"first child opens the row", (child("a", 30, 10) + child("b", 30, 10) + child("c", 30, 10) + child("d", 30, 10)),
      "0* -1* -1* 0*"},
    {"too wide child alone", (child("a", 40, 10) + child("b", 150, 10) + child("c", 40, 10)), "0* 0* 0*"},
    {"margins collapse", (child("a", 35, 10, "margin:t=\"10, 0, 10, 0\"") + child("b", 35, 10, "margin:t=\"10, 0, 10, 0\"")),
      "0* -1*"},
    {"hidden child takes no space", (child("a", 30, 10) + child("h", 30, 10, "display:t=\"hide\"") + child("b", 30, 10) + child("c", 30, 10) + child("d", 30, 10)),
      "0* -1 -1* -1* 0*"},
    {"three halves make two rows", (child("a", 10, 10) + child("b", 10, 10) + child("c", 10, 10)), "0* -1* 0*", false, nullptr, 50},
    {"child outside the flow takes no space", (child("a", 30, 10) + child("x", 30, 10) + child("b", 30, 10) + child("c", 30, 10) + child("d", 30, 10)),
      "0* -2* -1* -1* 0*", false, "x"},
    {"scene break kept and measure restarts", (child("a", 30, 10) + "_newline{}\n" + child("b", 30, 10) + child("c", 30, 10) + child("d", 30, 10)),
      "0* 5 -1* -1*"},
    {"columns by height", (child("a", 10, 40) + child("b", 10, 40) + child("c", 10, 40)), "0* -1* 0*", true},
  };
  for (const FlowCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Runs again for each case, so that no case sees the scene or the registered names of the one
    // before.
    SetUp();
    Object *p = loadPanel(c.children, c.columns, c.outside, c.spring);
    EXPECT_EQ(dump(p, c.columns), c.markers);
  }
}
TEST_F(Flow, BreakFlagNameComesWithTheFirstAttach)
{
  EXPECT_LT(get_prop_name_id("flow_behaviour_break_set"), 0) << "not registered by the behaviour's init";
  loadPanel(child("a", 30, 10), false);
  EXPECT_GE(get_prop_name_id("flow_behaviour_break_set"), 0);
}

TEST_F(Flow, ColumnsLeaveTheBottomMarginOutForParentHeightChildren)
{
  Object *p = loadPanel(child("a", 10, 50) + child("b", 10, 40, "margin:t=\"0, 0, 0, 20\""), true);
  ASSERT_EQ(dump(p, true), "0* 0*");
  // With its bottom margin b needs 50 + 40 + 20 = 110 and opens a column; with this bit set the 20
  // is left out, and 90 fits.
  p->children[1]->stProps.stFlags |= OBJFLAG_SPRING_H;
  bhv("flow")->afterRecalc(p, 0);
  EXPECT_EQ(dump(p, true), "0* -1*");
}

TEST_F(Flow, SettledLayoutIsNotMarkedAgain)
{
  Object *p = loadPanel(child("a", 30, 10) + child("b", 60, 10) + child("c", 30, 10), false);
  ASSERT_EQ(dump(p, false), "0* -1* 0*");
  ASSERT_FALSE(h->scene->isChanged);
  bhv("flow")->afterRecalc(p, 0);
  EXPECT_FALSE(h->scene->isChanged);
  EXPECT_EQ(dump(p, false), "0* -1* 0*");
  // A marker someone else reset is written again, and only then is the scene marked.
  p->children[2]->lineN = -1;
  bhv("flow")->afterRecalc(p, 0);
  EXPECT_TRUE(h->scene->isChanged);
  EXPECT_EQ(dump(p, false), "0* -1* 0*");
}

TEST_F(Flow, ParentSizedChildLeavesItsTrailingMarginOut)
{
  // The same rule across a row: 50 + 40 + 20 = 110 wraps, and 50 + 40 = 90 does not once the right
  // margin is dropped.
  Object *p = loadPanel(child("a", 50, 10) + child("b", 40, 10, "margin:t=\"0, 0, 20, 0\""), false);
  ASSERT_EQ(dump(p, false), "0* 0*");
  // The bit the calculator sets when one of the child's expressions uses the parent's width.
  p->children[1]->stProps.stFlags |= OBJFLAG_SPRING_W;
  bhv("flow")->afterRecalc(p, 0);
  EXPECT_EQ(dump(p, false), "0* -1*");
}

TEST_F(Flow, ChildrenAreReallyPlacedInRows)
{
  Object *p = loadPanel(child("a", 30, 10) + child("b", 30, 10) + child("c", 30, 10) + child("d", 30, 10), false);
  ASSERT_EQ(dump(p, false), "0* -1* -1* 0*");
  EXPECT_EQ(p->children[2]->rendElem->x, 60);
  EXPECT_EQ(p->children[3]->rendElem->x, 0);
  EXPECT_EQ(p->children[3]->rendElem->y, 10);
}

TEST_F(Flow, DetachTurnsOpenedRowsBackAndKeepsTheFlag)
{
  // b carries the scene's break as 5, and c wraps because 80 + 30 = 110 is counted from b, not
  // from a.
  Object *p = loadPanel(child("a", 30, 10) + "_newline{}\n" + child("b", 80, 10) + child("c", 30, 10), false);
  ASSERT_EQ(dump(p, false), "0* 5 0*");
  bhv("flow")->onDetach(p);
  // The scene file's break belongs to the scene, not to the flow.
  EXPECT_EQ(dump(p, false), "-1* 5 -1*");
}
} // namespace
