// The scroll box: its two pool bars, content ranges per overflow mode, scrolling to view, commands, drawing.
#include "scrollFixture.h"

namespace
{
using namespace scroll_test;

// A box with a 200 by 200 inner area (no paddings) at (10, 10) holding one child of the given height.
std::string boxScene(const char *box_extra, int content_h, const char *child_extra = "")
{
  // snprintf cuts the text at 511 characters, which would lose the closing braces, so much longer
  // extras need a bigger buffer. The panel of 240 by 240 gives the box a parent with a known inner
  // edge.
  char b[512];
  snprintf(b, sizeof(b),
    "root{ panel{ id:t=\"panel\" position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"240, 240\" sb{ id:t=\"box\" "
    "behaviour:t=\"ScrollBox\" position:t=\"absolute\" pos:t=\"10, 10\" size:t=\"200, 200\" flow:t=\"vertical\" %s "
    "item{ id:t=\"item\" size:t=\"100, %d\" %s } } } }",
    box_extra, content_h, child_extra);
  return b;
}

// The bars are reached through the behaviour, since they are not among the box's children and a
// walk over the tree would miss them.
struct ScrollBox : ScrollFixture
{
  Object *bx() { return h->byId("box"); }
  Object *hb() { return box().horBar(bx()); }
  Object *vb() { return box().vertBar(bx()); }
  // The odd default tells a missing property from one that holds 0, a value which several checks
  // expect.
  int st(Object *o, int pid) { return (int)o->stProps.getProp(pid, -12345); }
  bool shown(Object *o) { return !(o->stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE)); }
  // Writes a new size as a style change would and marks both object and scene, without which the
  // layout would not run again. It then settles fully, since the box reacts to the new content
  // size only after the layout has measured it.
  void setContentHeight(int hgt)
  {
    Object *it = h->byId("item");
    char s[32];
    snprintf(s, sizeof(s), "100, %d", hgt);
    it->props.setProp(PROPID_SIZE, s);
    it->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    h->scene->markChanged();
    settle();
  }
};

TEST_F(ScrollBox, AttachMakesTwoDisabledPoolBars)
{
  load(boxScene("", 50).c_str());
  Object *h1 = hb(), *v1 = vb();
  ASSERT_NE(h1, nullptr);
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(h1->parent, bx());
  EXPECT_EQ(bx()->children.size(), 1) << "the bars are not children";
  // Both bars must be registered in the scene's pool; this is counted over the whole pool, so a
  // bar entered twice would show up as well.
  int inPool = 0;
  for (Object *e : h->scene->objectPool.entities)
    inPool += e == h1 || e == v1;
  EXPECT_EQ(inPool, 2);
  for (Object *b : {h1, v1})
  {
    EXPECT_STREQ(raw(b, PROPID_TAG), "ScrollBar");
    EXPECT_FALSE(enabled(b));
    EXPECT_TRUE(b->stProps.stFlags & 0x200000u);
    EXPECT_FALSE(shown(b)) << "no overflow: no bar";
    EXPECT_STREQ(raw(b, PROPID_MAX), "0");
  }
  EXPECT_STREQ(raw(h1, PROPID_ID), "horizontal");
  EXPECT_STREQ(raw(v1, PROPID_FLOW), "vertical");
  EXPECT_EQ(h1->props.getPropInt(PROPID_HEIGHT, 0), 15);
  EXPECT_EQ(v1->props.getPropInt(PROPID_WIDTH, 0), 15);
  EXPECT_STREQ(raw(v1, PROPID_HEIGHT), "ph-p.padding.y") << "no horizontal bar below it";
  EXPECT_EQ(bx()->stProps.findRow(box().firstCalcFlagId), -1) << "gone after the first content update";
  EXPECT_EQ(get_gui_behaviour(v1->behaviours.size() ? v1->behaviours[0]->getBehaviourId() : -1), &bar())
    << "the style gave the bars the scroll bar";
  // Only the start of the message is compared, as rfind with position 0 matches nowhere else; what
  // follows the prefix is left open.
  bool attachedMsg = false;
  for (const MessageRec &m : h->messages)
    attachedMsg |= m.text.rfind("attached ScrollBox to ", 0) == 0;
  EXPECT_TRUE(attachedMsg);
}

TEST_F(ScrollBox, ScrollSizeSetsTheBarThickness)
{
  for (const char *sz : {"scrollSize:t=\"9\"", "scrollSize:t=\"0\""})
  {
    SCOPED_TRACE(sz);
    SetUp();
    // The name gets its id after SetUp and before the load, so that the property is known by the
    // time the box is attached.
    add_prop_name_id("scrollSize");
    load(boxScene(sz, 50).c_str());
    // A size of 0 counts as not given and falls back to 15, so a bar cannot vanish through its
    // thickness.
    EXPECT_EQ(vb()->props.getPropInt(PROPID_WIDTH, 0), strstr(sz, "9") ? 9 : 15);
    TearDown();
  }
  // Leaves a live scene for the TearDown that gtest calls after the body.
  SetUp();
}

TEST_F(ScrollBox, FirstCalcFlagKeepsTheBarsUndrawn)
{
  load(boxScene("overflow:t=\"scroll\"", 300).c_str());
  Object *o = bx();
  // Renders the box alone and looks for drawn objects whose parent is a bar, meaning its buttons
  // or slider. The list is emptied first, so that entries of earlier frames do not count.
  auto barDrawn = [&]() {
    h->scene->rendObjs.clear();
    Tab<Object *> popups(tmpmem);
    EXPECT_TRUE(box().render(o, 100, popups));
    bool drawn = false;
    for (Object *r : h->scene->rendObjs)
      drawn |= r->parent == vb() || r->parent == hb();
    return drawn;
  };
  EXPECT_TRUE(barDrawn());
  // Puts the box back by hand into the state before its first content update. Until that update
  // the range is not known, so the bars must not be drawn even though the overflow mode shows
  // them.
  o->stProps.setProp(box().firstCalcFlagId, 1);
  EXPECT_FALSE(barDrawn());
  box().updateData(o, true);
  EXPECT_EQ(o->stProps.findRow(box().firstCalcFlagId), -1) << "the content update ends the first-calc state";
  EXPECT_TRUE(barDrawn());
}

TEST_F(ScrollBox, AutoOverflowShowsAndHidesTheVerticalBar)
{
  load(boxScene("overflow:t=\"auto\"", 300).c_str());
  Object *v = vb(), *hbar = hb();
  EXPECT_TRUE(shown(v));
  EXPECT_TRUE(enabled(v));
  EXPECT_FALSE(shown(hbar)) << "the width fits";
  // Content of 300 in a view of 200 leaves 100 to scroll. The shown bar reserves its 15 pixels and
  // 2 more on the right, and the other bar's width expression gives way by the same thickness.
  EXPECT_EQ(finalInt(v, PROPID_MAX), 100);
  EXPECT_EQ(st(bx(), box().rightVpId), 15 + 2);
  EXPECT_STREQ(raw(hbar, PROPID_WIDTH), "pw-p.padding.x-h");
  EXPECT_EQ(st(bx(), box().bottomVpId), 0);
  EXPECT_EQ(v->rendElem->height, 200) << "the hidden horizontal bar leaves it the full height";

  set_scroll_pos_y(bx(), 60);
  settle();
  EXPECT_EQ(get_scroll_pos_y(bx()), 60);
  EXPECT_EQ(h->byId("item")->rendElem->y, 10 - 60) << "the child moves up by the offset";

  // The offset is 60 at this point. Once the content fits, hiding the bar is not enough: its
  // value, range and reserve must all return to 0, or the child would stay shifted with no bar
  // left to bring it back.
  setContentHeight(150);
  EXPECT_FALSE(shown(v));
  EXPECT_STREQ(raw(v, PROPID_DISPLAY), "hide");
  EXPECT_EQ(value(v), 0);
  EXPECT_EQ(finalInt(v, PROPID_MAX), 0);
  EXPECT_EQ(st(bx(), box().rightVpId), 0);
  EXPECT_STREQ(raw(hbar, PROPID_WIDTH), "pw-p.padding.x");
  EXPECT_EQ(h->byId("item")->rendElem->y, 10);
}

TEST_F(ScrollBox, BothAxesOverflowingReserveRoomForEachOther)
{
  load(boxScene("overflow:t=\"auto\"", 300, "width:t=\"260\"").c_str());
  h->byId("item")->props.setProp(PROPID_SIZE, "260, 300");
  h->byId("item")->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  h->scene->markChanged();
  settle();
  EXPECT_TRUE(shown(vb()));
  EXPECT_TRUE(shown(hb()));
  EXPECT_EQ(st(bx(), box().bottomVpId), 17);
  EXPECT_EQ(st(bx(), box().rightVpId), 17);
  // The two reserves leave a view of 183 by 183, so the ranges are 300 - 183 = 117 and 260 - 183 =
  // 77.
  EXPECT_EQ(finalInt(vb(), PROPID_MAX), 100 + 17) << "the horizontal reserve adds to the vertical excess";
  EXPECT_EQ(finalInt(hb(), PROPID_MAX), 60 + 17);
}

TEST_F(ScrollBox, ScrollOverflowKeepsFittingBarsVisibleAndDisabled)
{
  // In this mode a bar stays visible even with nothing to scroll. It is then only disabled, and it
  // still takes its 17 pixels.
  load(boxScene("overflow:t=\"scroll\"", 100).c_str());
  for (Object *b : {hb(), vb()})
  {
    EXPECT_TRUE(shown(b));
    EXPECT_FALSE(enabled(b));
    EXPECT_EQ(finalInt(b, PROPID_MAX), 0);
  }
  setContentHeight(260);
  EXPECT_TRUE(enabled(vb()));
  // The horizontal bar remains visible, so its reserve counts although the width fits: 260 - 183 =
  // 77.
  EXPECT_EQ(finalInt(vb(), PROPID_MAX), 60 + 17);
  setContentHeight(100);
  EXPECT_FALSE(enabled(vb()));
  EXPECT_EQ(finalInt(vb(), PROPID_MAX), 0);
}

TEST_F(ScrollBox, AutoScrollFollowsGrowthOnlyAtTheEnd)
{
  load(boxScene("overflow-y:t=\"auto\" auto-scroll:t=\"yes\"", 300).c_str());
  EXPECT_EQ(st(vb(), box().autoScrollId), 1);
  // Moves to the very end first, because only there does the view stay attached to growing
  // content.
  set_scroll_pos_y(bx(), 100);
  settle();
  EXPECT_EQ(get_scroll_pos_y(bx()), 100);
  setContentHeight(350);
  EXPECT_EQ(finalInt(vb(), PROPID_MAX), 150);
  EXPECT_EQ(get_scroll_pos_y(bx()), 150) << "at the end, the view follows";
  set_scroll_pos_y(bx(), 40);
  settle();
  setContentHeight(400);
  EXPECT_EQ(get_scroll_pos_y(bx()), 40) << "scrolled up, growth leaves the view alone";
  // The range shrinks from 200 to 20, so the offset of 40 no longer exists and is held at the new
  // end.
  setContentHeight(220);
  EXPECT_EQ(get_scroll_pos_y(bx()), 20) << "shrinking below the offset pulls it back to the end";
}

TEST_F(ScrollBox, BoxStepDrivesTheVerticalBar)
{
  load(boxScene("overflow:t=\"auto\"", 300).c_str());
  // Written straight into the computed properties; the scene's mark then makes the box run its
  // update, which passes the step on to the bar.
  bx()->stProps.setProp(PROPID_STEP, 40);
  h->scene->markChanged();
  settle();
  EXPECT_EQ(vb()->stProps.getProp(PROPID_STEP, 0), 40);
  // The wheel over the content goes to the vertical bar.
  h->scene->onMouseEvent(IEV_MOUSE_WHEEL, 0, 60, 60, 0);
  settle();
  EXPECT_EQ(get_scroll_pos_y(bx()), 40);
  // Taking the step away must reach the bar too. Otherwise it would keep the old 40, and the next
  // turn of the wheel would end at 80 instead of 40 + 7.
  bx()->stProps.delProp(PROPID_STEP);
  h->scene->markChanged();
  settle();
  EXPECT_EQ(vb()->stProps.findRow(PROPID_STEP), -1);
  h->scene->onMouseEvent(IEV_MOUSE_WHEEL, 0, 60, 60, 0);
  settle();
  EXPECT_EQ(get_scroll_pos_y(bx()), 47);
}

TEST_F(ScrollBox, ClickOnTheBarButtonScrolls)
{
  load(boxScene("overflow:t=\"auto\"", 300).c_str());
  IRenderElem *ve = vb()->rendElem;
  // The down button is the last 15 pixels of the bar.
  const int x = ve->x + ve->width / 2, y = ve->y + ve->height - 7;
  click(*h, x, y, false);
  click(*h, x, y, true);
  settle();
  EXPECT_EQ(get_scroll_pos_y(bx()), 7);
  EXPECT_TRUE(changes().empty()) << "the box keeps its bars' changes from the host";
}

TEST_F(ScrollBox, ScrollToViewMovesByTheOffsetAndOne)
{
  load(boxScene("overflow:t=\"auto\"", 400).c_str());
  set_scroll_pos_y(bx(), 100);
  settle();
  Object *o = bx();
  // The box shows y 10 to 210. Content of 400 allows offsets from 0 to 200, so starting at 100 no
  // case runs into an end and the bare delta is seen. A bottom edge at 220 is 10 too low and gives
  // 10 + 1; to the start, a top at 60 is 50 below the box's top and gives 50 - 1.
  struct Case
  {
    // The position is on screen, with the current scrolling already in it, not relative to the
    // content.
    int y, hgt;
    bool toStart;
    int delta;
  } cases[] = {
    {10 - 30, 20, false, -31},       // 30 above the visible area
    {10 + 200 + 10 - 20, 20, false, 11}, // bottom 10 below
    {10 + 50, 20, false, 0},         // inside: no move
    {10 + 50, 20, true, 49},         // to the start even when visible
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.delta);
    // Each case starts from the same offset, since the one before has moved the view.
    set_scroll_pos_y(o, 100);
    settle();
    const int before = get_scroll_pos_y(o);
    EXPECT_TRUE(box().scrollTo(o, IPoint2(10, c.y), IPoint2(20, c.hgt), c.toStart, false));
    EXPECT_EQ(get_scroll_pos_y(o) - before, c.delta);
  }
}

TEST_F(ScrollBox, ScrollToViewOfAChildThroughTheCommand)
{
  load("root{ sb{ id:t=\"box\" behaviour:t=\"ScrollBox\" position:t=\"absolute\" pos:t=\"10, 10\" size:t=\"200, 200\" "
       "flow:t=\"vertical\" overflow:t=\"auto\" item{ size:t=\"100, 250\" } item{ id:t=\"far\" size:t=\"100, 30\" } } }");
  Object *far = h->byId("far");
  // The child ends at 280, which is 80 beyond the view. The move asks for 81, but the range is
  // only 280 - 200 = 80.
  scroll_to_view(far, false, false);
  settle();
  EXPECT_EQ(get_scroll_pos_y(bx()), 250 + 30 - 200) << "one past the edge, held by the range";
  EXPECT_EQ(far->rendElem->y + far->rendElem->height, 10 + 200);
}

TEST_F(ScrollBox, Commands)
{
  load(boxScene("overflow:t=\"auto\"", 300).c_str());
  Object *o = bx();
  int v = 0;
  EXPECT_TRUE(box().onCmd(o, 12, VALUE_TYPE_INT, &v));
  EXPECT_EQ(v, 200 - 17);
  EXPECT_TRUE(box().onCmd(o, 13, VALUE_TYPE_INT, &v));
  EXPECT_EQ(v, 200);
  // Set to something else beforehand, so that the 0 must come from the command: the width fits and
  // there is no horizontal range.
  v = 5;
  EXPECT_TRUE(box().onCmd(o, 14, VALUE_TYPE_INT, &v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(box().onCmd(o, 11, VALUE_TYPE_INT, &v));
  EXPECT_EQ(v, 100);
  // This command uses its argument in both directions: the 0 or 1 passed in is stored as the flag,
  // and the bar's thickness of 15 comes back in the same variable. That is why it is set again
  // before the second call.
  v = 0;
  EXPECT_TRUE(box().onCmd(o, 15, VALUE_TYPE_INT, &v));
  EXPECT_EQ(v, 15);
  EXPECT_EQ(o->stProps.getProp(box().autoIncVertFlagId, -1), 0);
  v = 1;
  box().onCmd(o, 15, VALUE_TYPE_INT, &v);
  EXPECT_EQ(o->stProps.getProp(box().autoIncVertFlagId, -1), 1);
  EXPECT_FALSE(box().onCmd(o, 6, VALUE_TYPE_STR, (void *)"1"));
  // A point on the vertical bar is accepted, while x 20, which is inside the box but over its
  // content, is not. The command thus answers for the bars and not for the box's whole area.
  int32_t pt[2] = {vb()->rendElem->x + 3, vb()->rendElem->y + 3};
  EXPECT_TRUE(box().onCmd(o, GUI_CMD_POINT_IN_OBJ, 0, pt));
  pt[0] = 20;
  EXPECT_FALSE(box().onCmd(o, GUI_CMD_POINT_IN_OBJ, 0, pt));

  // Without its bars the box answers nothing.
  const int64_t saved = o->stProps.getProp(box().verticalId, 0);
  // The box finds its bar through this property, so removing it is enough to make the bar
  // unreachable. The value is put back at the end, so that the teardown can find the bar again.
  o->stProps.delProp(box().verticalId);
  for (int cmd : {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 20})
    EXPECT_FALSE(box().onCmd(o, cmd, VALUE_TYPE_INT, &v)) << cmd;
  EXPECT_FALSE(box().scrollTo(o, IPoint2(0, 0), IPoint2(1, 1), false, false));
  o->stProps.setProp(box().verticalId, saved);
}

// A box with nothing above it keeps its automatic width instead of shrinking to -1.
TEST_F(ScrollBox, ParentlessBoxTakesNoWidthLimit)
{
  load(boxScene("overflow:t=\"auto\"", 300).c_str());
  Object *o = bx();
  IRenderElem *re = o->rendElem;
  Object *parent = o->parent;
  // The parent is taken away for this call only and restored below, as the scene still holds the
  // box in its tree.
  o->parent = nullptr;
  // With the fixed-size flags set the box would keep its given size; clearing them lets the
  // reserve widen it.
  re->flags &= ~(IRenderElem::RE_FIXED_W | IRenderElem::RE_FIXED_H);
  re->width = 120, re->height = 80;
  o->stProps.setProp(box().rightVpId, 17);
  o->stProps.setProp(box().autoIncVertFlagId, 0); // the content update's size query sets it
  o->stProps.setProp(box().bottomVpId, 0);
  box().afterRecalc(o, EV_AFTER_POS);
  // The right reserve is added to the content's width, giving 137. The bottom reserve is 0, so the
  // height stays as it was.
  EXPECT_EQ(re->width, 120 + 17);
  EXPECT_EQ(re->height, 80);
  box().afterRecalc(o, EV_AFTER_CHILDREN_POS);
  o->parent = parent;
  // With a parent the parent's inner right edge bounds it.
  re->flags &= ~IRenderElem::RE_FIXED_W;
  // 400 and the reserve would run past the panel. From x 10 only 230 pixels are left up to its
  // inner edge.
  re->width = 400;
  box().afterRecalc(o, EV_AFTER_POS);
  EXPECT_EQ(re->width, 240 - re->x) << "the panel's inner right edge";
  box().afterRecalc(o, EV_AFTER_CHILDREN_POS);
}

struct ViewportRecorder : RecordingGuiRender
{
  using RecordingGuiRender::RecordingGuiRender;
  // Only writes the call to the log and does not pass it to the base class, so the rectangle shows
  // up in order with the elements' own calls.
  void setViewport(float l, float t, float r, float b) override
  {
    log->add("gui.setViewport(" + num(l) + "," + num(t) + " " + num(r) + "," + num(b) + ")");
  }
  void restoreViewport() override { log->add("gui.restoreViewport"); }
};

// Outlives the scene, whose elements write their release into it.
CallLog order_log_lines;
// The element factories below are lambdas without captures, so the log has to be reachable at
// namespace scope.
CallLog *order_log = &order_log_lines;

// Keeps the base element's overflow state, so that the box measures its content.
struct RecBoxElem : RecordingElem
{
  using RecordingElem::RecordingElem;
  // Calls the base element directly and so bypasses the recording class's own update.
  bool update(Object *o) override { return IRenderElem::update(o); }
};

TEST_F(ScrollBox, DrawingOrder)
{
  CallLog &log = order_log_lines;
  ViewportRecorder rec(&log);
  // The types must be registered before the load, which creates the elements by the names given in
  // re-type.
  register_test_rendelem_type("recbox", [] { return (IRenderElem *)new RecBoxElem("box", order_log); });
  register_test_rendelem_type("recitem", [] { return (IRenderElem *)new RecordingElem("item", order_log); });
  load(boxScene("re-type:t=\"recbox\" overflow:t=\"auto\"", 300, "re-type:t=\"recitem\"").c_str());
  set_scroll_pos_y(bx(), 30);
  settle();
  // The recorder is active for the one render call only. It is a local object, so the old renderer
  // is set again before the first ASSERT, which could leave the body.
  set_gui_renderer(&rec);
  Tab<Object *> popups(tmpmem);
  // Loading and settling have filled the log already; from here it holds this one drawing.
  log.lines.clear();
  EXPECT_TRUE(box().render(bx(), 100, popups));
  set_gui_renderer(&h->gui);
  std::vector<std::string> order;
  // Keeps the lines of the box, its item and the viewport calls. What the bars and their parts
  // draw is dropped, so changes there do not disturb the order checked here.
  for (const std::string &l : log.lines)
    if (l.rfind("box.", 0) == 0 || l.rfind("item.", 0) == 0 || l.rfind("gui.setViewport", 0) == 0 ||
        l == "gui.restoreViewport")
      order.push_back(l);
  ASSERT_GE(order.size(), 8u);
  EXPECT_EQ(order[0], "box.bg(100 @10,10 200x200)");
  EXPECT_EQ(order[1], "box.setViewPort");
  // The right edge is 210 - 17 = 193, so the content is clipped before it reaches the bar.
  EXPECT_EQ(order[2], "gui.setViewport(10,10 193,210)") << "less the vertical bar's reserve";
  EXPECT_EQ(order[3], "box.testViewPort:yes");
  EXPECT_EQ(order[4], "box.text(100)");
  EXPECT_EQ(order[5], "item.bg(100 @10,-20 100x300)") << "scrolled by 30";
  // Skips the item's remaining calls, however many it makes, to find the point where the content's
  // viewport ends.
  size_t i = 6;
  while (i < order.size() && order[i].rfind("item.", 0) == 0)
    i++;
  // Makes sure that three lines are left from here: the end of the viewport and the box's two
  // closing calls, which are indexed from the back.
  ASSERT_LT(i + 3, order.size() + 1);
  EXPECT_EQ(order[i], "gui.restoreViewport");
  EXPECT_EQ(order[order.size() - 2], "box.restoreViewPort");
  EXPECT_EQ(order.back(), "box.fg(100)");
}
} // namespace
