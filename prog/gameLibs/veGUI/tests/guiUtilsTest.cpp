// Object values through the behaviours' value commands, and the shared object helpers.
#include "sceneFixture.h"
#include "support/valueBhv.h"
#include <veGUI/guiUtils.h>
#include <veGUI/stringHashTable.h>

#include <random>

using namespace vegui_test;

namespace
{
// Checks the helpers that pass values and scroll commands to an object's behaviours, and what they
// do with properties when no behaviour answers. The behaviours write each command they receive
// into one shared log, and return true just for the command numbers a test switches on in their
// answers table. A test builds its objects with obj(), calls ready() so that later log lines and
// change marks come from the call under test, then compares the whole log. The later tests work on
// plain scenes or on no scene at all: visible area, tables, text, visibility, enabling, colours
// and UTF-8.
struct ValueFixture : SceneFixture
{
  ValueBhv a{"a", &log}, b{"b", &log};
  ValueBhv plain{"plain", &log, 0}; // no value-protocol bit
  RecordingBehaviour notifier{"n", &log};
  // SetUp leaves these three and the notifier unregistered; the tests that need them register them
  // before creating their objects.
  ValueBhv outerB{"outer", &log}, innerB{"inner", &log}, flat{"flat", &log};

  void SetUp() override
  {
    SceneFixture::SetUp();
    vegui_test::register_test_behaviour("a", &a);
    vegui_test::register_test_behaviour("b", &b);
    vegui_test::register_test_behaviour("plain", &plain);
  }
  // An object under root with behaviours attached in the order given (the last is asked first).
  Object *obj(const char *id, std::initializer_list<const char *> bhvs, Object *parent = nullptr)
  {
    Object *o = scene->createObject(parent ? parent : scene->root, -1, -1);
    // The id is also the name the log prints for the object, as in "flat.cmd10(mid, 1, 0)", so
    // objects in one test need different ids.
    o->props.setProp(PROPID_ID, id);
    // One call per name under the same property id, so the object collects all the names in list
    // order instead of keeping just the last one.
    for (const char *n : bhvs)
      o->props.setAnyProp(PROPID_BEHAVIOUR, n);
    scene->addObject(parent ? parent : scene->root, o, -1);
    return o;
  }
  // Clears the log and the scene's change mark after the restyle, so nothing the setup logged or
  // marked can leak into a test's expectations. Call it once all objects exist and before the
  // first checked call.
  void ready()
  {
    restyle();
    log.lines.clear();
    scene->isChanged = false;
  }
};

using Fn = std::function<void(Object *)>;

// Every "all answer" setter reaches every value-protocol behaviour, last first, even when the first answers,
// and without looking at the common mask.
TEST_F(ValueFixture, AllAnswerSettersAskEveryValueBehaviourLastFirst)
{
  // An expected line names the behaviour, the command and the object, then the kind of value and
  // the value. "b.cmd0(o, 1, 5)" is b receiving command 0 for o with the int 5; here kind 1 is an
  // int, 2 a string and 3 a bool.
  struct Case
  {
    const char *what;
    // The two scroll setters return whether they were answered, so their lambdas check that result
    // themselves.
    Fn call;
    Lines expect;
  } cases[] = {
    {"int", [](Object *o) { set_value_int(o, 5); }, {"b.cmd0(o, 1, 5)", "a.cmd0(o, 1, 5)"}},
    {"bool", [](Object *o) { set_value_bool(o, true); }, {"b.cmd0(o, 3, true)", "a.cmd0(o, 3, true)"}},
    {"str", [](Object *o) { set_value_str(o, "x"); }, {"b.cmd0(o, 2, \"x\")", "a.cmd0(o, 2, \"x\")"}},
    {"noscroll", [](Object *o) { set_value_str_noscroll(o, "x"); }, {"b.cmd22(o, 2, \"x\")", "a.cmd22(o, 2, \"x\")"}},
    {"add", [](Object *o) { add_value_str(o, "y"); }, {"b.cmd2(o, 2, \"y\")", "a.cmd2(o, 2, \"y\")"}},
    {"scroll x", [](Object *o) { EXPECT_TRUE(set_scroll_pos_x(o, 3)); }, {"b.cmd6(o, 1, 3)", "a.cmd6(o, 1, 3)"}},
    {"scroll y", [](Object *o) { EXPECT_TRUE(set_scroll_pos_y(o, 4)); }, {"b.cmd7(o, 1, 4)", "a.cmd7(o, 1, 4)"}},
  };
  // "plain" sits between the two value behaviours: a walk that ignored its missing protocol bit
  // would put a plain line between b's and a's.
  Object *o = obj("o", {"a", "plain", "b"});
  ready();
  // Both behaviours answer every command used below. A walk that stopped at the first answer would
  // log b's line alone and fail the comparison.
  for (int cmd : {0, 2, 6, 7, 22})
    a.answers[cmd] = b.answers[cmd] = true;
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    log.lines.clear();
    o->bhvCommonMask = 0; // not consulted by these setters
    scene->isChanged = false;
    o->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
    c.call(o);
    EXPECT_EQ(log.lines, c.expect);
  }
  // An answered value setter only marks the object; it writes no property.
  scene->isChanged = false;
  set_value_int(o, 6);
  // a and b still answer command 0, so the property fallback is not taken and the lookup finds no
  // value.
  EXPECT_EQ(o->props.getProp(PROPID_VALUE), nullptr);
  EXPECT_EQ(o->finalProps.getProp(PROPID_TEXT), nullptr);
  EXPECT_TRUE(o->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_TRUE(scene->isChanged);
}

TEST_F(ValueFixture, RawSetterAndScrollResetNeedTheCommonMaskBit)
{
  Object *o = obj("o", {"a", "b"});
  ready();
  int v = 9;
  // The raw setter passes the caller's own kind, 7, along with the pointer. The scroll reset then
  // sends 0 twice, command 6 to both behaviours and after that command 7 to both, which makes six
  // lines in all.
  set_value_raw(o, 7, &v);
  reset_scroll_view(o);
  EXPECT_EQ(log.lines, (Lines{"b.cmd0(o, 7, raw)", "a.cmd0(o, 7, raw)", "b.cmd6(o, 1, 0)", "a.cmd6(o, 1, 0)",
                         "b.cmd7(o, 1, 0)", "a.cmd7(o, 1, 0)"}));
  log.lines.clear();
  // Only the object's combined mask loses the bit; a and b keep their own. The empty log therefore
  // shows that these two helpers look at the object before they walk its behaviours, unlike the
  // setters in the test above.
  o->bhvCommonMask &= ~BHV_EV_VALUE_PROTOCOL;
  set_value_raw(o, 7, &v);
  reset_scroll_view(o);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(ValueFixture, GettersTakeTheFirstTrueAnswerFromTheLastAttached)
{
  Object *o = obj("o", {"a", "b"});
  ready();
  // One command, number 1, serves the int, string and bool getters, so one switch per behaviour
  // covers all three. The two behaviours hold different outputs so that the result tells which one
  // answered.
  a.answers[1] = true, a.intOut = 5, a.strOut = "from a", a.boolOut = false;
  b.answers[1] = true, b.intOut = 7, b.strOut = "from b", b.boolOut = true;
  int i = 0;
  EXPECT_TRUE(get_value_int(o, i));
  EXPECT_EQ(i, 7);
  // The last number is what the out variable held when the behaviour was asked: 0 here, and 7 in
  // the later lines because the first call left 7 in it. a is missing since b's answer ended the
  // walk.
  EXPECT_EQ(log.lines, (Lines{"b.cmd1(o, 1, 0)"}));
  const char *s = nullptr;
  bool flag = false;
  EXPECT_TRUE(get_value_str(o, &s));
  EXPECT_STREQ(s, "from b");
  EXPECT_TRUE(get_value_bool(o, flag));
  EXPECT_TRUE(flag);

  // A behaviour that returns false is passed over, even though its intOut is still 7, and the next
  // one supplies the 5.
  b.answers[1] = false;
  log.lines.clear();
  EXPECT_TRUE(get_value_int(o, i));
  EXPECT_EQ(i, 5);
  EXPECT_EQ(log.lines, (Lines{"b.cmd1(o, 1, 7)", "a.cmd1(o, 1, 7)"}));

  a.answers[1] = false;
  EXPECT_FALSE(get_value_int(o, i));
  // Without the bit in the common mask nobody is asked.
  a.answers[1] = true;
  o->bhvCommonMask &= ~BHV_EV_VALUE_PROTOCOL;
  log.lines.clear();
  EXPECT_FALSE(get_value_int(o, i));
  // The scroll position getter obeys the same mask and reports 0 when nobody may be asked.
  EXPECT_EQ(get_scroll_pos_x(o), 0);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(ValueFixture, SendCmdToBhvByIdAllOrNone)
{
  Object *o = obj("o", {"a", "plain", "b"});
  ready();
  // plain would answer too, so its absence from the BHV_ID_ALL lines proves that it was skipped
  // and not that it refused.
  a.answers[40] = b.answers[40] = plain.answers[40] = true;
  int v = 0;
  // BHV_ID_ALL asks the value behaviours from the last attached and stops at the first true
  // answer, so b alone is logged. A specific id reaches just that behaviour, even plain without
  // the protocol bit of its own. An id nobody has, 99, gives false and asks no one.
  struct Case
  {
    int id;
    bool answered;
    Lines expect;
  } cases[] = {
    {BHV_ID_NONE, false, {}},
    {BHV_ID_ALL, true, {"b.cmd40(o, 1, 0)"}},
    {a.getBehaviourId(), true, {"a.cmd40(o, 1, 0)"}},
    {plain.getBehaviourId(), true, {"plain.cmd40(o, 1, 0)"}},
    {99, false, {}},
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.id);
    log.lines.clear();
    EXPECT_EQ(send_cmd_to_bhv(o, 40, 1, &v, c.id), c.answered);
    EXPECT_EQ(log.lines, c.expect);
  }
  // With b refusing, the walk goes on to a and the call still succeeds. plain stands between them
  // and would have answered first had it been asked.
  b.answers[40] = false;
  log.lines.clear();
  EXPECT_TRUE(send_cmd_to_bhv(o, 40, 1, &v, BHV_ID_ALL));
  EXPECT_EQ(log.lines, (Lines{"b.cmd40(o, 1, 0)", "a.cmd40(o, 1, 0)"}));
  o->bhvCommonMask &= ~BHV_EV_VALUE_PROTOCOL;
  log.lines.clear();
  // The object's mask is checked before the id is matched, so without the bit even a known id gets
  // nothing.
  EXPECT_FALSE(send_cmd_to_bhv(o, 40, 1, &v, a.getBehaviourId()));
  EXPECT_TRUE(log.lines.empty());
}

// The scene's child queries and modal notification go through the same walk.
TEST_F(ValueFixture, SceneChildQueriesUseTheValueCommands)
{
  Object *o = obj("o", {"a", "b"});
  Object *c = obj("c", {}, o);
  ready();
  // Nobody answers command 3 yet, so the count falls back to the real child list, which holds c
  // alone.
  EXPECT_EQ(scene->getChildrenCount(o), 1);
  a.answers[3] = true, a.intOut = 4;
  // An answer replaces the real count: the object still has one child but reports 4.
  EXPECT_EQ(scene->getChildrenCount(o), 4);
  a.answers[4] = true, a.childOut = c;
  // Index 2 lies beyond the one real child, so the returned c can only come from the behaviour's
  // answer.
  EXPECT_EQ(scene->getChild(o, 2), c);
  // Three queries with two lines each: b is asked first every time and refuses, then a is asked.
  // The count made before a could answer is in the log as well.
  EXPECT_EQ(log.lines, (Lines{"b.cmd3(o, 1, ?)", "a.cmd3(o, 1, ?)", "b.cmd3(o, 1, ?)", "a.cmd3(o, 1, ?)",
                         "b.cmd4(o, 1, ?)", "a.cmd4(o, 1, ?)"}));
}

TEST_F(ValueFixture, IntAndBoolFallbacksWriteValueInBothSetsAndMarkOnlyOnChange)
{
  Object *o = obj("o", {"a"});
  ready();
  // a is attached but answers nothing in this test, so each setter falls through to writing
  // properties. The int is stored as decimal text.
  set_value_int(o, 42);
  EXPECT_STREQ(o->props.getProp(PROPID_VALUE), "42");
  EXPECT_STREQ(o->finalProps.getProp(PROPID_VALUE), "42");
  EXPECT_TRUE(scene->isChanged);
  EXPECT_TRUE(o->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);

  scene->isChanged = false;
  o->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
  // The same value again must leave both marks down; otherwise a caller that sets its value on
  // every update would keep forcing the scene to recalculate.
  set_value_int(o, 42);
  EXPECT_FALSE(scene->isChanged);
  EXPECT_FALSE(o->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);

  set_value_bool(o, true);
  // EXPECT_EQ on two char pointers compares addresses: the property must hold the built-in string
  // itself, not a copy with equal text.
  EXPECT_EQ(o->props.getProp(PROPID_VALUE), o->props.getBuiltinStr(BSID_yes));
  EXPECT_EQ(o->finalProps.getProp(PROPID_VALUE), o->props.getBuiltinStr(BSID_yes));
  EXPECT_TRUE(scene->isChanged);
  set_value_bool(o, false);
  EXPECT_EQ(o->finalProps.getProp(PROPID_VALUE), o->props.getBuiltinStr(BSID_no));

  // The scene's first mark is taken once: counted through its report during a second recalculation.
  auto first_marks = [] {
    // Counts the captured log entries that carry the scene's report, since the report is the only
    // trace of how often the first mark was taken. Callers compare with an earlier count, so
    // entries already captured do no harm.
    int n = 0;
    for (auto &l : vesta_test::CheckCapture::logs)
      n += l.second.find("onFirstMarkChanged on second recalc") != std::string::npos;
    return n;
  };
  scene->inSecondRecalc = true;
  scene->isChanged = false;
  const int before = first_marks();
  // isChanged is down, so this change takes the first mark and adds one report. The 8 and the "s"
  // that follow also change the value, but find the mark already up and add none.
  set_value_int(o, 7);
  EXPECT_EQ(first_marks(), before + 1);
  set_value_int(o, 8);
  EXPECT_EQ(first_marks(), before + 1);
  set_value_str(o, "s");
  EXPECT_EQ(first_marks(), before + 1);
  // With the mark down again a change would be reported, so the steady count shows that the equal
  // string was recognised before any marking.
  scene->isChanged = false;
  set_value_str(o, "s"); // unchanged: no mark
  EXPECT_EQ(first_marks(), before + 1);
  scene->inSecondRecalc = false;
}

TEST_F(ValueFixture, StringFallbackWritesTextAndValueClearsParedTextAndNotifies)
{
  vegui_test::register_test_behaviour("n", &notifier);
  Object *o = obj("o", {"n"});
  ready();
  // Stands for a parse result left from an earlier text. It has to go when the text changes, or it
  // would no longer match the text beside it.
  o->props.setProp(PROPID_PARED_TEXT, "old parse");
  for (auto *setter : {&set_value_str, &set_value_str_noscroll})
  {
    log.lines.clear();
    scene->isChanged = false;
    // The two rounds need different texts: setting "hello" a second time would be no change, and
    // the second setter would then notify nobody.
    const char *s = setter == &set_value_str ? "hello" : "there";
    setter(o, s);
    // The fallback writes text and value alike into the object's own set and the final set, so all
    // four places must agree.
    for (const ObjDynProps *p : {&o->props, &o->finalProps})
    {
      EXPECT_STREQ(p->getProp(PROPID_TEXT), s);
      EXPECT_STREQ(p->getProp(PROPID_VALUE), s);
    }
    EXPECT_EQ(o->props.getProp(PROPID_PARED_TEXT), nullptr);
    EXPECT_EQ(log.lines, (Lines{"n.notify(o, 0, o, 2)"}));
    EXPECT_TRUE(scene->isChanged);
  }
  // The same text again changes nothing: no notification, no mark.
  log.lines.clear();
  scene->isChanged = false;
  set_value_str(o, "there");
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(scene->isChanged);
}

TEST_F(ValueFixture, AddValueStrJoinsWithANewline)
{
  Object *o = obj("o", {"a"});
  Object *empty = obj("e", {"a"});
  ready();
  // Only the final set holds "A", yet both sets end up with "A\nB": the text to extend is read
  // from the final set, and the joined result is written to both.
  o->finalProps.setProp(PROPID_TEXT, "A");
  add_value_str(o, "B");
  EXPECT_STREQ(o->props.getProp(PROPID_TEXT), "A\nB");
  EXPECT_STREQ(o->finalProps.getProp(PROPID_TEXT), "A\nB");
  EXPECT_TRUE(scene->isChanged);

  // With no text to extend, the addition is stored as it is, without a leading newline.
  add_value_str(empty, "B");
  EXPECT_STREQ(empty->props.getProp(PROPID_TEXT), "B");
  EXPECT_STREQ(empty->finalProps.getProp(PROPID_TEXT), "B");

  // A null addition changes and marks nothing, with or without a text.
  for (Object *x : {o, empty})
  {
    scene->isChanged = false;
    x->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
    // Kept as a pointer and compared as one, so the property must still hold the same string
    // afterwards and not merely an equal one.
    const char *before = x->finalProps.getProp(PROPID_TEXT);
    add_value_str(x, nullptr);
    EXPECT_EQ(x->finalProps.getProp(PROPID_TEXT), before);
    EXPECT_FALSE(scene->isChanged);
    EXPECT_FALSE(x->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  }
}

TEST_F(ValueFixture, ScrollBoxesFallBackToTheElementAndContentOffsetNeedsAContentBit)
{
  Object *o = obj("o", {"a"});
  Object *bare = obj("bare", {"a"});
  ready();
  o->rendElem = new IRenderElem;
  // The element is reference counted, and this is the count held for the object's rendElem
  // pointer.
  o->rendElem->addRef();
  o->rendElem->width = 30, o->rendElem->height = 20;
  // No behaviour answers yet, so the box size comes from the element's width and height. Without
  // an element, as on bare, it is 0.
  EXPECT_EQ(get_scroll_box_x(o), 30);
  EXPECT_EQ(get_scroll_box_y(o), 20);
  EXPECT_EQ(get_scroll_box_x(bare), 0);
  // The scroll area has no such fallback: unanswered, it is 0 even though the element is 30 wide.
  EXPECT_EQ(get_scroll_area_x(o), 0);
  // From here a answers each of the four size commands with 11, which differs from the element's
  // 30 and 20, so a result shows which source was used.
  a.answers[12] = a.answers[13] = a.answers[14] = a.answers[15] = true;
  a.intOut = 11;
  EXPECT_EQ(get_scroll_box_x(o), 11);
  EXPECT_EQ(get_scroll_box_y(o), 11);

  log.lines.clear();
  EXPECT_EQ(get_scroll_cont_area_offset(o), 0);
  EXPECT_TRUE(log.lines.empty()); // an element without a content-size bit is not asked about
  // Having no element at all does not block the question; only an element whose flags lack both
  // overflow bits does.
  EXPECT_EQ(get_scroll_cont_area_offset(bare), 11);
  // Either axis is enough by itself. The flags are assigned, not added, so the second round runs
  // with the Y bit alone.
  for (uint32_t bit : {IRenderElem::RE_OVERFLOW_X, IRenderElem::RE_OVERFLOW_Y})
  {
    o->rendElem->flags = bit;
    EXPECT_EQ(get_scroll_cont_area_offset(o), 11);
  }
  log.lines.clear();
  EXPECT_EQ(get_vertical_scroll_size(o, true), 11);
  // The bool argument reaches the behaviour as the int 1, and the answer comes back through the
  // same int.
  EXPECT_EQ(log.lines, (Lines{"a.cmd15(o, 1, 1)"}));
}

// Nested scroll boxes: the inner one brings the item into view first, then the outer one the inner box.
TEST_F(ValueFixture, ScrollToViewWalksNestedScrollBoxesInnerFirst)
{
  vegui_test::register_test_behaviour("outer", &outerB);
  vegui_test::register_test_behaviour("inner", &innerB);
  vegui_test::register_test_behaviour("flat", &flat);
  // The chain is root, outer, mid, inner, item. The walk starts at the item's parent and climbs
  // from there.
  Object *outer = obj("outer", {"outer"});
  Object *mid = obj("mid", {"flat"}, outer); // asked, answers nothing positive
  Object *inner = obj("inner", {"inner"}, mid);
  Object *item = obj("item", {}, inner);
  ready();
  // A positive command 10 is enough to count as scrollable, so outer is never asked command 11.
  // inner answers 0 to command 10 and needs its 50 from command 11.
  outerB.answers[10] = true, outerB.intOuts[10] = 100;
  innerB.answers[10] = innerB.answers[11] = true;
  innerB.intOuts[10] = 0, innerB.intOuts[11] = 50; // no width to scroll: the height counts
  flat.answers[10] = flat.answers[11] = true;    // answers 0: passed over
  // flag picks the command, 16 for true and 17 for false. With recursive set, the climb goes on
  // after inner has scrolled, and the target changes: outer is told to show inner, not item. mid
  // answers 0 on both axes, so it gets no scroll command and does not become the target. Without
  // recursive the climb ends at the first box that scrolls.
  struct Case
  {
    bool flag, recursive;
    Lines expect;
  } cases[] = {
    {true, true,
      {"inner.cmd10(inner, 1, 0)", "inner.cmd11(inner, 1, 0)", "inner.cmd16(inner, 1, item)", "flat.cmd10(mid, 1, 0)",
        "flat.cmd11(mid, 1, 0)", "outer.cmd10(outer, 1, 0)", "outer.cmd16(outer, 1, inner)"}},
    {false, false, {"inner.cmd10(inner, 1, 0)", "inner.cmd11(inner, 1, 0)", "inner.cmd17(inner, 1, item)"}},
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.recursive);
    log.lines.clear();
    scroll_to_view(item, c.flag, c.recursive);
    EXPECT_EQ(log.lines, c.expect);
  }
  // The container form asks the container only; the coordinate form sends command 18.
  log.lines.clear();
  ScrollToViewData d;
  // No command 10 or 11 comes first here: the caller has named the container, so its sizes are not
  // checked.
  scroll_to_view(outer, item, false);
  scroll_to_view_coord(inner, d);
  EXPECT_EQ(log.lines, (Lines{"outer.cmd17(outer, 1, item)", "inner.cmd18(inner, 1, ?)"}));
}

} // namespace

namespace
{
struct Rect
{
  int x, y, w, h;
};

// A parent and a child with bare render elements, whose boxes run() sets directly. No layout is
// involved, so any pair of boxes can be tried.
struct VisibleFixture : SceneFixture
{
  Object *parent = nullptr, *child = nullptr;
  void SetUp() override
  {
    SceneFixture::SetUp();
    parent = add(scene->root, "p");
    child = add(parent, "c");
    for (Object *o : {parent, child})
    {
      o->rendElem = new IRenderElem;
      o->rendElem->addRef();
    }
  }
  // Both boxes are given in the same coordinates; the child's position is not relative to the
  // parent. Returns the visible share of the child and fills pos and size with the visible part.
  float run(Rect p, Rect e, IPoint2 &pos, IPoint2 &size)
  {
    IRenderElem &pe = *parent->rendElem, &ce = *child->rendElem;
    pe.x = p.x, pe.y = p.y, pe.width = p.w, pe.height = p.h;
    ce.x = e.x, ce.y = e.y, ce.width = e.w, ce.height = e.h;
    return get_visible_part(child, pos, size);
  }
};

// Cut on at most one side per axis, the visible part is the intersection's share of the element.
TEST_F(VisibleFixture, OneSidedCutsGiveTheIntersectionShare)
{
  // The fixed seed makes the same build draw the same boxes on each run, so a failing case can be
  // met again.
  std::mt19937 rng(144);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int n = 0; n < 5000; n++)
  {
    Rect p = {rnd(-50, 50), rnd(-50, 50), rnd(2, 120), rnd(2, 120)};
    int e0[2], len[2];
    const int p0[2] = {p.x, p.y}, pl[2] = {p.w, p.h};
    // Each axis draws its kind separately, so the boxes also cover mixed cases, such as inside in
    // x and cut in y. An element never sticks out on both sides of one axis, because there the
    // share follows another rule.
    for (int a = 0; a < 2; a++)
    {
      int kind = rnd(0, 2);
      if (kind == 0) // inside
      {
        len[a] = rnd(1, pl[a]);
        // The offset leaves room for the whole length: in a parent 10 wide an element of 4 starts
        // at 0 to 6.
        e0[a] = p0[a] + rnd(0, pl[a] - len[a]);
      }
      else if (kind == 1) // sticks out below the low edge, ends inside
      {
        // The end lies at least 1 inside the parent, so something is visible. With the parent from
        // 0 to 100, an end of 30 and a start of -20 give a length of 50, of which 30 shows: a
        // share of 0.6 on this axis.
        int end = p0[a] + rnd(1, pl[a]);
        e0[a] = p0[a] - rnd(1, 80);
        len[a] = end - e0[a];
      }
      else // starts inside, sticks out past the high edge
      {
        // Starting at the last position at the latest keeps at least 1 inside; the length then
        // runs to the parent's high edge and 1 to 80 further.
        e0[a] = p0[a] + rnd(0, pl[a] - 1);
        len[a] = p0[a] + pl[a] - e0[a] + rnd(1, 80);
      }
    }
    Rect e = {e0[0], e0[1], len[0], len[1]};
    IPoint2 pos, size;
    float got = run(p, e, pos, size);
    int ix0 = std::max(p.x, e.x), iy0 = std::max(p.y, e.y);
    int ix1 = std::min(p.x + p.w, e.x + e.w), iy1 = std::min(p.y + p.h, e.y + e.h);
    // The product is formed in double and divided by the element's own area, not the parent's, so
    // a small element wholly inside gives 1.
    double expect = double(ix1 - ix0) * (iy1 - iy0) / (double(e.w) * e.h);
    ASSERT_NEAR(got, expect, 1e-6) << "parent " << p.x << "," << p.y << " " << p.w << "x" << p.h << " elem " << e.x << ","
                                   << e.y << " " << e.w << "x" << e.h;
    EXPECT_EQ(pos, IPoint2(ix0, iy0));
    EXPECT_EQ(size, IPoint2(ix1 - ix0, iy1 - iy0));
  }
}

TEST_F(VisibleFixture, TouchingEdgesBothSidedCutsAndEmptyBoxes)
{
  const Rect p = {0, 0, 100, 100};
  // The share is a product of one factor per axis. {-50, 90, 200, 40} spans the parent in x with
  // its centre at 50, which counts as 1, and shows 10 of its 40 in y, so 0.25. {-50, 10, 300, 20}
  // has its centre at 100, on the parent's edge, which already counts as outside and gives 0. {90,
  // 90, 20, 20} shows half on each axis: 0.5 times 0.5.
  struct Case
  {
    const char *what;
    Rect e;
    float expect;
  } cases[] = {
    {"touches the right edge from outside", {100, 10, 20, 20}, 0.f},
    {"touches the top edge from outside", {10, -20, 20, 20}, 0.f},
    {"touches the left edge from inside", {0, 10, 20, 20}, 1.f},
    {"the parent's box exactly", {0, 0, 100, 100}, 1.f},
    {"zero width", {10, 10, 0, 20}, 0.f},
    // Wider than the parent on both sides: one piece centred on the element, counted whole.
    {"cut on both sides, centre inside", {-50, 10, 200, 20}, 1.f},
    {"cut on both sides, centre on the parent's edge", {-50, 10, 300, 20}, 0.f},
    {"both sides in x, low cut in y", {-50, 90, 200, 40}, 0.25f},
    // Low cut across x (a quarter cut off), wider on both sides in y with the centre inside.
    {"one side in x, both in y", {-10, -10, 40, 120}, 0.75f},
    {"corner overlap", {90, 90, 20, 20}, 0.25f},
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    IPoint2 pos, size;
    EXPECT_NEAR(run(p, c.e, pos, size), c.expect, 1e-6);
  }
  // A missing parent element: 0, the outputs untouched.
  parent->rendElem->delRef();
  parent->rendElem = nullptr;
  // Filled with 7 so that a write of zeros on the early return would be noticed.
  IPoint2 pos(7, 7), size(7, 7);
  EXPECT_EQ(get_visible_part(child, pos, size), 0.f);
  EXPECT_EQ(pos, IPoint2(7, 7));
  EXPECT_EQ(size, IPoint2(7, 7));
  EXPECT_EQ(get_visible_part(nullptr, pos, size), 0.f);
}

TEST_F(SceneFixture, TablesGainRowsAndCells)
{
  Object *t = add(scene->root, "t");
  Object *notTable = add(scene->root, "n");
  // This flag alone makes the object a table to the helpers; the second object stays without it
  // for the checks at the end.
  t->stProps.stFlags |= OBJFLAG_TABLE;
  table::add_lines(t, 3);
  ASSERT_EQ(table::calc_line_count(t), 3);
  // Rows without cells make 0 columns, which differs from the -1 given for an object that is not a
  // table.
  EXPECT_EQ(table::calc_column_count(t), 0);
  for (Object *row : t->children)
  {
    EXPECT_STREQ(row->props.getProp(PROPID_TAG), "tr");
    EXPECT_STREQ(row->finalProps.getProp(PROPID_TAG), "tr");
    EXPECT_EQ(row->lineN, -1);
    EXPECT_EQ(row->colN, -1);
  }
  // One row gets two cells by hand; the supplement evens the others up.
  Object *r1 = t->children[1];
  add(r1, "x");
  add(r1, "y");
  // The longest row sets the width: r1 has two cells and the others none, so each of the others
  // gains two.
  table::column_supplement(t);
  for (Object *row : t->children)
    ASSERT_EQ(row->children.size(), 2);
  EXPECT_STREQ(t->children[0]->children[1]->finalProps.getProp(PROPID_TAG), "td");
  // Adds to the present width for every row: 2 and 2 make 4.
  table::add_columns(t, 2);
  EXPECT_EQ(table::calc_column_count(t), 4);
  for (Object *row : t->children)
    EXPECT_EQ(row->children.size(), 4);

  // The arguments are the row and then the column, both from 0. With 3 rows and 4 columns, row 3
  // and column 4 are the first values out of range, and they give null like a negative one.
  EXPECT_EQ(table::get_cell(t, 1, 0), r1->children[0]);
  EXPECT_EQ(table::get_cell(t, 2, 3), t->children[2]->children[3]);
  EXPECT_EQ(table::get_cell(t, 3, 0), nullptr);
  EXPECT_EQ(table::get_cell(t, 0, 4), nullptr);
  EXPECT_EQ(table::get_cell(t, -1, 0), nullptr);

  // clear empties the cells and keeps them.
  add(r1->children[0], "content");
  table::clear(t);
  EXPECT_EQ(table::calc_line_count(t), 3);
  EXPECT_EQ(r1->children.size(), 4);
  EXPECT_EQ(r1->children[0]->children.size(), 0);

  EXPECT_EQ(table::calc_line_count(notTable), -1);
  EXPECT_EQ(table::calc_column_count(notTable), -1);
  table::add_lines(notTable, 2);
  // On an object that is not a table, adding rows does nothing at all.
  EXPECT_EQ(notTable->children.size(), 0);
  EXPECT_EQ(table::get_cell(notTable, 0, 0), nullptr);
}

TEST_F(SceneFixture, TextObjectSearchAndSetText)
{
  Object *o = add(scene->root, "o");
  Object *c1 = add(o, "c1");
  Object *c2 = add(o, "c2");
  EXPECT_EQ(get_text_object(o), nullptr);
  EXPECT_EQ(get_text(o), nullptr);
  // The second child gets its text first, so finding c1 below shows that the order of the children
  // decides, not the order of writing.
  c2->finalProps.setProp(PROPID_TEXT, "second");
  c1->finalProps.setProp(PROPID_TEXT, "first");
  EXPECT_EQ(get_text_object(o), c1);
  // The child takes over the parent's change mark when its text is read through the parent.
  c1->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
  o->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
  EXPECT_STREQ(get_text(o), "first");
  EXPECT_FALSE(c1->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  // Reading the text passes the parent's mark down to the child that holds it, so a get_text call
  // can change flags and is not a pure query.
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  EXPECT_STREQ(get_text(o), "first");
  EXPECT_TRUE(c1->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);

  c1->props.setProp(PROPID_PARED_TEXT, "parsed");
  scene->isChanged = false;
  // With true the text goes to the object the search finds, here c1, and its old parse result is
  // dropped along with the old text.
  EXPECT_TRUE(set_text(o, "new", true));
  EXPECT_STREQ(c1->props.getProp(PROPID_TEXT), "new");
  EXPECT_STREQ(c1->finalProps.getProp(PROPID_TEXT), "new");
  EXPECT_EQ(c1->props.getProp(PROPID_PARED_TEXT), nullptr);
  EXPECT_TRUE(scene->isChanged);
  // With false the text goes to o itself although a child has one. From then on the search stops
  // at o, before its children.
  EXPECT_TRUE(set_text(o, "own", false));
  EXPECT_STREQ(o->finalProps.getProp(PROPID_TEXT), "own");
  EXPECT_EQ(get_text_object(o), o);
}

TEST_F(SceneFixture, VisibilityLooksAtEveryAncestor)
{
  Object *a = add(scene->root, "a");
  Object *b = add(a, "b");
  // The second flag of an expectation is for get_visible called with true: OBJFLAG_HIDE hides in
  // both modes, OBJFLAG_NONE only in that one. Either object's flag is enough to hide b.
  struct Case
  {
    uint32_t aFlags, bFlags;
    bool visible, visibleAlsoNone;
  } cases[] = {
    {0, 0, true, true},
    {OBJFLAG_HIDE, 0, false, false},
    {0, OBJFLAG_HIDE, false, false},
    {OBJFLAG_NONE, 0, true, false},
    {0, OBJFLAG_NONE, true, false},
  };
  for (auto &c : cases)
  {
    // Only the two tested flags are replaced; the other state bits the scene keeps in the same
    // word must survive.
    a->stProps.stFlags = (a->stProps.stFlags & ~(OBJFLAG_HIDE | OBJFLAG_NONE)) | c.aFlags;
    b->stProps.stFlags = (b->stProps.stFlags & ~(OBJFLAG_HIDE | OBJFLAG_NONE)) | c.bFlags;
    EXPECT_EQ(get_visible(b, false), c.visible);
    EXPECT_EQ(get_visible(b, true), c.visibleAlsoNone);
  }
  EXPECT_FALSE(get_visible(nullptr, false));
}

TEST_F(SceneFixture, SetEnableWritesTheOwnPropertyAndCallsTheSceneInOrder)
{
  Object *o = add(scene->root, "o");
  add(o, "kid");
  // With the recorder attached, the scene's enable calls appear in the log next to any behaviour
  // calls.
  scene->sliceRecorder = &slices;
  set_enable(o, true); // already enabled: nothing
  EXPECT_TRUE(log.lines.empty());
  set_enable(o, false);
  EXPECT_EQ(o->props.getProp(PROPID_ENABLE), o->props.getBuiltinStr(BSID_no));
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_DISABLED);
  // The children are handled before the object itself: kid is disabled with a last argument of 1,
  // and o comes last with 0.
  EXPECT_EQ(log.lines, (Lines{"scene.setEnableChild(o, 0)", "scene.setEnable(kid, 0, 1)", "scene.setEnableChild(kid, 0)",
                         "scene.setEnable(o, 0, 0)"}));
  log.lines.clear();
  set_enable(o, true);
  // Enabling stores the built-in BSID_EMPTY string in the object's own property, not a "yes".
  EXPECT_EQ(o->props.getProp(PROPID_ENABLE), o->props.getBuiltinStr(BSID_EMPTY));
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_DISABLED);
  EXPECT_EQ(log.lines.front(), "scene.setEnableChild(o, 1)");
  EXPECT_EQ(log.lines.back(), "scene.setEnable(o, 1, 0)");
  scene->sliceRecorder = nullptr;
}

TEST(GuiColors, StringToColorInBothOrders)
{
  // Missing digits are filled with F. In the default order, up to six digits start at red and
  // alpha becomes FF: "12" gives FF12FFFF. Seven digits fill from the right, so "1234567" gives
  // F1234567. With rgba set the alpha comes last in the text: "1234567" is filled to 1234567F, and
  // its 7F moves to the top as 7F123456. Reading stops at the first other character or after eight
  // digits, and digits reports how many were used.
  struct Case
  {
    bool rgba;
    const char *text;
    uint32_t expect;
    int digits;
  } cases[] = {
    {false, "80FF0000", 0x80FF0000u, 8},
    {false, "80ff0000tail", 0x80FF0000u, 8},
    {false, "1234567", 0xF1234567u, 7},
    {false, "FF0000", 0xFFFF0000u, 6},
    {false, "FF00", 0xFFFF00FFu, 4},
    {false, "12", 0xFF12FFFFu, 2},
    {false, "xyz", 0xFFFFFFFFu, 0},
    {false, "", 0xFFFFFFFFu, 0},
    {false, "123456789", 0x12345678u, 8},
    {true, "FF000080", 0x80FF0000u, 8},
    {true, "1234567", 0x7F123456u, 7},
    {true, "FF0000", 0xFFFF0000u, 6},
    {true, "FF00", 0xFFFF00FFu, 4},
    {true, "xyz", 0xFFFFFFFFu, 0},
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.text);
    // The order is a global setting and not an argument, so it is set for each case and put back
    // to false at the end for later tests.
    set_color_format(c.rgba);
    int digits = -1;
    EXPECT_EQ(string_to_color(c.text, &digits), c.expect);
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(string_to_color(c.text, nullptr), c.expect);
  }
  set_color_format(false);
}

// Every code point against Python's encoder: the character's length both ways and its encoding into buffers
// of 1 to 5 bytes, which never write past the given size.
TEST(GuiUtf8, EveryCodePointAgainstPythonsCodec)
{
  // The script prints one line per code point, the encoded bytes in hex or "-" where the codec
  // refuses.
  FILE *p = popen("/usr/bin/python3 '" VESTA_TEST_SRC_DIR "/utf8Oracle.py'", "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> enc;
  // Code points 0 to 0x10FFFF and one past the end, 0x110000, which has to be refused as well.
  enc.reserve(0x110001);
  char line[32];
  while (fgets(line, sizeof(line), p))
  {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
      s.pop_back();
    if (s == "-")
      enc.push_back(std::string()); // refused by the codec
    else
    {
      std::string bytes;
      // Two hex digits make one byte, so "c3a9" becomes the two bytes C3 A9.
      for (size_t i = 0; i + 1 < s.size(); i += 2)
        bytes.push_back((char)std::stoi(s.substr(i, 2), nullptr, 16));
      enc.push_back(bytes);
    }
  }
  pclose(p);
  // The index into enc is the code point, so a script that did not run or broke off must stop the
  // test here, before the loop reads past the end.
  ASSERT_EQ(enc.size(), 0x110001u) << "utf8Oracle.py needs /usr/bin/python3";
  char buf[16];
  int mismatches = 0;
  // Ten failures are enough to see a pattern; a systematic error would otherwise print over a
  // million lines.
  for (int cp = 0; cp <= 0x110000 && mismatches < 10; cp++)
  {
    const std::string &e = enc[cp];
    const bool refused = e.empty();
    // Code point 0 is left out of the stepping check because its single byte is the string
    // terminator.
    if (!refused && cp > 0)
    {
      std::string z = e + '\0';
      // Forward stepping starts at the first byte. Backward stepping starts at the character's
      // last byte and may look at as many bytes as the character has.
      if (getNextCharOfs(z.c_str()) != (int)e.size() || getPrevCharOfs(z.c_str() + e.size() - 1, (int)e.size()) != (int)e.size())
      {
        ADD_FAILURE() << "stepping over U+" << std::hex << cp;
        mismatches++;
      }
    }
    for (int sz = 1; sz <= 5; sz++)
    {
      // The known filler shows afterwards whether bytes from index sz onward were written.
      memset(buf, 0x7E, sizeof(buf));
      int got = convertWcharToSymbol((wchar_t)cp, buf, sz);
      // Nothing is produced for refused code points, for control characters up to 31, or when the
      // character needs more than sz - 2 bytes. So an ASCII letter needs a size of 3 and a
      // three-byte character 5, while four-byte characters fit none of the sizes tried.
      int expect = (refused || cp <= 31 || (int)e.size() > sz - 2) ? 0 : (int)e.size();
      bool ok = got == expect;
      if (ok && expect)
        ok = std::string(buf, got) == e && buf[got] == 0;
      for (int i = sz; i < (int)sizeof(buf); i++)
        ok = ok && buf[i] == 0x7E;
      if (!ok)
      {
        ADD_FAILURE() << "U+" << std::hex << cp << " size " << std::dec << sz << ": got " << got << " expected " << expect;
        mismatches++;
      }
    }
  }
  EXPECT_EQ(getNextCharOfs(nullptr), 0);
  // At the terminator the step is still 1, so a loop over a string must test for its end before
  // stepping.
  EXPECT_EQ(getNextCharOfs(""), 1);
}

TEST(GuiUtf8, MalformedBytes)
{
  // Forward stepping counts the first byte and every continuation byte after it, without a limit:
  // F0 9F 98 80 80 gives 5. Backward stepping looks for a byte that is not a continuation within
  // prevAvail bytes, and any such byte will do, so "a\x80" gives 2. If none is found it steps by
  // 1: with E2 82 AC and 2 available, only 82 and AC are seen.
  struct Case
  {
    const char *what, *bytes;
    int next;
    int prevAvail, prev; // at the last byte, looking back over prevAvail bytes
  } cases[] = {
    {"lone continuation", "\x80", 1, 1, 1},
    {"two continuations", "\x80\x80", 2, 2, 1},
    {"lead without continuation", "\xC3", 1, 1, 1},
    {"cut three-byte", "\xE2\x82", 2, 2, 2},
    {"continuation after ascii", "a\x80", 1, 2, 2},
    {"too many continuations", "\xF0\x9F\x98\x80\x80", 5, 5, 5},
    {"available cut short", "\xE2\x82\xAC", 3, 2, 1},
    {"nothing available", "\xE2\x82\xAC", 3, 0, 1},
    {"lead byte as last", "\xF0", 1, 1, 1},
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(getNextCharOfs(c.bytes), c.next);
    const char *last = c.bytes + strlen(c.bytes) - 1;
    EXPECT_EQ(getPrevCharOfs(last, c.prevAvail), c.prev);
  }
}

TEST_F(SceneFixture, ConvertWcharToSymbolAssertsOnAnEmptyBuffer)
{
  // Filled with ones so that the check after the refused call can tell an untouched buffer from
  // one with a terminator written into it.
  char buf[4] = {1, 1, 1, 1};
  EXPECT_EQ(convertWcharToSymbol(L'A', buf, 0), 0);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("buffer_sz > 0"));
  EXPECT_EQ(buf[0], 1);
  // 3 is the smallest size that takes an ASCII letter, since the character may use at most the
  // size less 2.
  EXPECT_EQ(convertWcharToSymbol(L'A', buf, 3), 1);
  EXPECT_STREQ(buf, "A");
  EXPECT_EQ(convertWcharToSymbol(L'\n', buf, 3), 0);
}
} // namespace
