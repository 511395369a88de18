// Style application: precedence of own properties, rules and inline style; the derived state; deferred
// second half in hidden subtrees; behaviour detach and attach order; effects; the two rule checks.
#include "support/recorders.h"
#include "veguiTestEnv.h"
#include <veGUI/cssEntry.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/stringHashTable.h>
#include <veGUI/tooltip.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>
#include <math.h>
#include <string>
#include <utility>
#include <vector>

using namespace vegui;
using namespace vegui_test;

namespace
{
using Props = std::vector<std::pair<const char *, const char *>>;
using Lines = std::vector<std::string>;

// The element creators are plain functions with no argument to carry a log, so they reach the
// running test's log through this pointer. SetUp sets it and TearDown clears it.
CallLog *elem_log = nullptr;
IRenderElem *make_box() { return new RecordingElem("box", elem_log); }
IRenderElem *make_panel() { return new RecordingElem("panel", elem_log); }

// Each test builds a small object tree with make(), optionally loads rules with sheet(), runs
// apply() and then compares final properties, flags or the call log. The recording behaviours,
// effects, elements and scene slices write to the same log, so the expected lines also fix the
// order of calls between them.
struct Style : testing::Test
{
  ObjScene scene{nullptr, 1 << 20};
  CallLog log;
  SliceLog slices{&log};
  Tab<CssConst> consts{uimem};
  // B alone carries the style-applied bit, so the two behaviours tell apart who is notified at the
  // end of a pass.
  RecordingBehaviour bhvA{"A", &log}, bhvB{"B", &log, BHV_EV_CSS_APPLIED};
  RecordingEffect fadeA{"fadeA", &log}, fadeB{"fadeB", &log};
  int boxType = -1, panelType = -1;

  void SetUp() override
  {
    init_prop_names();
    elem_log = &log;
    boxType = vegui_test::register_test_rendelem_type("box", &make_box);
    panelType = vegui_test::register_test_rendelem_type("panel", &make_panel);
    vegui_test::register_test_behaviour("A", &bhvA);
    vegui_test::register_test_behaviour("B", &bhvB);
    // The name gets an id but has no behaviour behind it, which is the case the unknown-behaviour
    // test needs.
    vegui_test::register_test_behaviour("ghost", nullptr);
    vegui_test::register_test_effect("fadeA", &fadeA);
    vegui_test::register_test_effect("fadeB", &fadeB);
    scene.sliceRecorder = &slices;
  }
  void TearDown() override
  {
    // The tree goes first, while the behaviours, the log and the registries its objects use still
    // exist.
    delete scene.root;
    scene.root = nullptr;
    clear_css_consts(consts);
    vegui_test::reset_test_registries();
    elem_log = nullptr;
  }

  // Replaces the scene's whole rule list, so that table rows can each bring their own sheet. The
  // list holds plain pointers, so the entries are deleted before it is cleared. Objects are not
  // restyled until the next apply().
  void sheet(const char *text)
  {
    for (CssEntry *e : scene.cssRules)
      delete e;
    scene.cssRules.clear();
    CssErrorInformer informer(scene);
    ParserCss p(&informer, scene.strTable, scene.cssRules, consts, nullptr);
    p.parseCss(text, nullptr, "t.css");
  }
  // An object with own properties (by name); "re-type" is "box" unless given.
  Object *make(Object *parent, const char *id, const Props &props = {})
  {
    Object *o = new Object(scene, parent, -1, -1);
    if (parent)
      parent->children.push_back(o);
    else
    {
      // A null parent means a new root. The previous tree is deleted here, so pointers to its
      // objects from an earlier table row are dead after this call.
      delete scene.root;
      scene.root = o;
    }
    o->props.setProp(PROPID_ID, id);
    o->props.setProp(PROPID_RE_TYPE, "box");
    // Applied after the defaults, so a "re-type" in props replaces "box". The list may name a
    // property twice, which is how an object gets two behaviours.
    for (auto &p : props)
      o->props.setAnyProp(add_prop_name_id(p.first), p.second);
    return o;
  }
  // Changes an own property and marks the object for rebuilding. Without the mark the next pass
  // would leave the final properties as they were.
  void set(Object *o, const char *name, const char *value)
  {
    o->props.setAnyProp(add_prop_name_id(name), value);
    o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  }
  // Gives an absent property a printable value, so tests can compare strings without a null check.
  static std::string fin(Object *o, const char *name)
  {
    const char *v = o->finalProps.getProp(get_prop_name_id(name));
    return v ? v : "(none)";
  }
  void apply(Object *o = nullptr) { (o ? o : scene.root)->applyCss(true, false); }
};

// Each row ends in one colour, which shows who wrote last. With "item.k { color: r2 }" before
// "item { color: r1 }", the plain rule wins with r1 because it comes later in the sheet, although
// the other is more specific.
TEST_F(Style, OwnPropsThenRulesInOrderThenInlineStyle)
{
  struct Case
  {
    const char *what, *sheet;
    Props own;
    const char *expect;
  } cases[] = {
    {"own only", "", {{"color", "own"}}, "own"},
    {"a rule overrides own", "item { color: r1 }", {{"color", "own"}}, "r1"},
    {"later rule wins", "item { color: r1 }\nitem.k { color: r2 }", {{"color", "own"}, {"class", "k"}}, "r2"},
    {"rule order, not specificity", "item.k { color: r2 }\nitem { color: r1 }", {{"class", "k"}}, "r1"},
    {"a rule that does not match", "item { color: r1 }\nitem.zz { color: r2 }", {{"class", "k"}}, "r1"},
    {"any alternative matches", "nope, item { color: r1 }", {}, "r1"},
    {"style overrides all", "item { color: r1 }\nitem.k { color: r2 }",
      {{"color", "own"}, {"class", "k"}, {"style", "color: st"}}, "st"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    sheet(c.sheet);
    Object *o = make(nullptr, "o", c.own);
    // Gives the object the tag that the selectors ask for. It has to be there before apply()
    // matches the rules.
    o->props.setProp(PROPID_TAG, "item");
    apply();
    EXPECT_EQ(fin(o, "color"), c.expect);
  }
}

// The first pass takes the text out of the style property, and its parsed values must survive a
// second rebuild without it. The inline style names just the colour, so width still comes from the
// rule as 10.
TEST_F(Style, InlineStyleIsParsedOnceAndKeptOverLaterRules)
{
  sheet("item { color: r1; width: 10 }");
  Object *o = make(nullptr, "o", {{"style", "color: st"}});
  o->props.setProp(PROPID_TAG, "item");
  apply();
  EXPECT_EQ(o->props.getProp(PROPID_STYLE), nullptr);
  EXPECT_EQ(fin(o, "color"), "st");
  EXPECT_EQ(fin(o, "width"), "10");
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  apply();
  EXPECT_EQ(fin(o, "color"), "st");
}

TEST_F(Style, UnchangedObjectKeepsItsFinalPropsButItsChildrenAreStyled)
{
  sheet("item { color: r1 }");
  Object *root = make(nullptr, "root");
  root->props.setProp(PROPID_TAG, "item");
  Object *kid = make(root, "kid");
  kid->props.setProp(PROPID_TAG, "item");
  apply();
  // Neither value comes from a rule or an own property, so a rebuild would replace it with r1. The
  // root is not marked and keeps its value. The marked child is rebuilt, which shows that the pass
  // goes down through an unchanged parent.
  root->finalProps.setProp(PROPID_COLOR, "kept");
  kid->finalProps.setProp(PROPID_COLOR, "stale");
  kid->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  apply();
  EXPECT_EQ(fin(root, "color"), "kept");
  EXPECT_EQ(fin(kid, "color"), "r1");
}

// The second argument of applyCss forces a locked object. Without it neither the root nor the
// unlocked child below it gets styled.
TEST_F(Style, CssLockSkipsTheSubtreeUnlessForced)
{
  Object *root = make(nullptr, "root", {{"color", "a"}});
  Object *kid = make(root, "kid", {{"color", "b"}});
  root->stProps.stFlags |= OBJFLAG_CSS_LOCKED;
  root->applyCss(true, false);
  EXPECT_EQ(fin(root, "color"), "(none)");
  root->applyCss(true, true);
  EXPECT_EQ(fin(root, "color"), "a");
  EXPECT_EQ(fin(kid, "color"), "b");
  // A locked child is skipped: children are never forced.
  set(kid, "color", "c");
  kid->stProps.stFlags |= OBJFLAG_CSS_LOCKED;
  root->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  // The child's own colour is already c, so a final value still at b proves that forcing the root
  // did not reach it.
  root->applyCss(true, true);
  EXPECT_EQ(fin(kid, "color"), "b");
}

// Static property value, -1 when absent.
int64_t st(Object *o, int id) { return o->stProps.getProp(id, -1); }

// Each row builds one object, styles it and reads a single derived number. Values are matched
// exactly: "Vertical" and "diagonal" both fall back to flow 1, as does an object with no flow at
// all.
TEST_F(Style, DerivedValues)
{
  auto flag = [](uint32_t bit) { return [bit](Object *o) -> int64_t { return (o->stProps.stFlags & bit) ? 1 : 0; }; };
  auto prop = [](int id) { return [id](Object *o) -> int64_t { return st(o, id); }; };
  // The readers are named local variables because the rows store their addresses. They must
  // outlive the loop over the table.
  std::function<int64_t(Object *)> flow = prop(PROPID_FLOW), align = prop(PROPID_FLOW_ALIGN), pos = prop(PROPID_POSITION),
                                   ovx = prop(PROPID_OVERFLOW_X), ovy = prop(PROPID_OVERFLOW_Y),
                                   etime = prop(PROPID_EFFECT_TIME), ttime = prop(PROPID_TIMER_TIME),
                                   hide = flag(OBJFLAG_HIDE), none = flag(OBJFLAG_NONE), popup = flag(OBJFLAG_POPUP),
                                   table = flag(OBJFLAG_TABLE), tab = flag(OBJFLAG_TABSTOP),
                                   border = flag(OBJFLAG_SELECT_BORDER), appwin = flag(OBJFLAG_APP_WINDOW),
                                   transp = flag(OBJFLAG_INPUT_TRANSPARENT);
  // Some rows pin less obvious rules. A general overflow wins over overflow-y, so "auto" with
  // "scroll" reads 1. An application-window of "no" still sets its flag, and effect-time also
  // fills the timer time. The scene's input transparency holds unless the object says exactly "no"
  // or "yes", so "No" changes nothing.
  struct Case
  {
    Props own;
    std::function<int64_t(Object *)> *read;
    int64_t expect;
    bool sceneTransparent = true;
  } cases[] = {
    {{}, &flow, 1},
    {{{"flow", "vertical"}}, &flow, 8},
    {{{"flow", "v-flow"}}, &flow, 32},
    {{{"flow", "horizontal"}}, &flow, 4},
    {{{"flow", "h-flow"}}, &flow, 16},
    {{{"flow", "Vertical"}}, &flow, 1},
    {{{"flow", "diagonal"}}, &flow, 1},
    {{}, &align, 0},
    {{{"flow-align", "center"}}, &align, 1},
    {{{"flow-align", "reverse"}}, &align, 2},
    {{{"flow-align", "bottom"}}, &align, 2},
    {{{"flow-align", "right"}}, &align, 2},
    {{{"flow-align", "left"}}, &align, 0},
    {{}, &pos, 0},
    {{{"position", "static"}}, &pos, 0},
    {{{"position", "relative"}}, &pos, 1},
    {{{"position", "absolute"}}, &pos, 2},
    {{{"position", "root"}}, &pos, 3},
    {{{"position", "fixed"}}, &pos, 4},
    {{{"position", "sticky"}}, &pos, 0},
    {{{"position", "Absolute"}}, &pos, 0},
    {{{"overflow", "auto"}}, &ovx, 1},
    {{{"overflow", "auto"}}, &ovy, 1},
    {{{"overflow", "scroll"}}, &ovy, 2},
    {{{"overflow", "hidden"}}, &ovx, 0},
    {{{"overflow", "auto"}, {"overflow-y", "scroll"}}, &ovy, 1},
    {{{"overflow-x", "scroll"}}, &ovx, 2},
    {{{"overflow-x", "scroll"}}, &ovy, -1},
    {{{"overflow-y", "auto"}}, &ovy, 1},
    {{{"display", "hide"}}, &hide, 1},
    {{{"display", "hide"}}, &none, 0},
    {{{"display", "none"}}, &none, 1},
    {{{"display", "Hide"}}, &hide, 0},
    {{{"order-popup", "yes"}}, &popup, 1},
    {{{"order-popup", "Yes"}}, &popup, 0},
    {{{"tag", "table"}}, &table, 1},
    {{{"tag", "td"}}, &table, 0},
    {{{"effect-time", "250"}}, &etime, 250},
    {{{"effect-time", "250"}}, &ttime, 250},
    {{}, &etime, -1},
    {{{"tabStop", "yes"}}, &tab, 1},
    {{{"tabStop", "no"}}, &tab, 0},
    {{{"selected-border", "yes"}}, &border, 1},
    {{{"application-window", "no"}}, &appwin, 1},
    {{}, &appwin, 0},
    {{}, &transp, 1},
    {{{"input-transparent", "no"}}, &transp, 0},
    {{{"input-transparent", "No"}}, &transp, 1},
    {{}, &transp, 0, false},
    {{{"input-transparent", "yes"}}, &transp, 1, false},
    {{{"input-transparent", "no"}}, &transp, 0, false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
  {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    // Assigned in every row, so a false from one row does not carry over into the next.
    scene.isObjectsInputTransparent = c.sceneTransparent;
    Object *o = make(nullptr, "o", c.own);
    apply();
    EXPECT_EQ((*c.read)(o), c.expect);
  }
}

// Angles are given in degrees, reduced by whole turns and stored in radians: 390 becomes 30, or
// about 0.5236. A sign is kept, so -90 stays negative. When nothing remains, as with 0 or 720,
// rotRef is -2 for no rotation. Otherwise it takes rotation-cs, with 0 as the default.
TEST_F(Style, Rotation)
{
  const float deg = 0.017453294f;
  struct Case
  {
    Props own;
    int rotRef;
    float angle;
  } cases[] = {
    {{}, -2, 0},
    {{{"rotation", "30"}}, 0, 30 * deg},
    {{{"rotation", "390"}}, 0, 30 * deg},
    {{{"rotation", "-90"}}, 0, -90 * deg},
    {{{"rotation", "12.5"}}, 0, 12.5f * deg},
    {{{"rotation", "720"}}, -2, 0},
    {{{"rotation", "0"}}, -2, 0},
    {{{"rotation", "30"}, {"rotation-cs", "2"}}, 2, 30 * deg},
    {{{"rotation", "30"}, {"rotation-cs", "-1"}}, -1, 30 * deg},
    {{{"rotation", "30"}, {"rotation-cs", "-3"}}, -3, 0},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
  {
    SCOPED_TRACE("case " + std::to_string(i));
    Object *o = make(nullptr, "o", cases[i].own);
    apply();
    EXPECT_EQ(o->rotRef, cases[i].rotRef);
    // The angle is compared just for references from -1 up. In the rows that expect -2 or -3 the
    // angle column is a filler.
    if (cases[i].rotRef >= -1)
    {
      EXPECT_NEAR(o->rotAngle, cases[i].angle, 1e-6);
    }
  }
}

// Hiding an object prepares its children for removal once, on the change itself. Showing it again
// marks the scene as changed, and switching to "none" prepares the children a second time.
TEST_F(Style, DisplaySwitchingPreparesForRemovalAndAsksForNewLayout)
{
  Object *o = make(nullptr, "o", {{"display", "hide"}});
  apply();
  EXPECT_EQ(log.lines, Lines{"scene.childPrepareForDel(o, 0)"});
  EXPECT_TRUE(scene.needMouseUpdate);

  // Already hidden: nothing more.
  scene.needMouseUpdate = false;
  // Forces a rebuild with the same display value, so it is the unchanged value, and not a skipped
  // object, that keeps the log and the mouse flag as they are.
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  apply();
  EXPECT_EQ(log.lines.size(), 1u);
  EXPECT_FALSE(scene.needMouseUpdate);

  scene.isChanged = false;
  set(o, "display", "block");
  apply();
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_HIDE);
  EXPECT_TRUE(scene.isChanged);
  EXPECT_TRUE(scene.needMouseUpdate);

  set(o, "display", "none");
  apply();
  set(o, "color", "x");
  apply();
  // Skips the line from the first hide. What is left covers showing, switching to "none" and the
  // later colour change, and just the switch may add a line.
  EXPECT_EQ(log.since(1), Lines{"scene.childPrepareForDel(o, 0)"});
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_NONE);
}

// Going out of line replaces line and column with -2 and keeps the real ones in static properties.
// Coming back restores them, here 3 and 1.
TEST_F(Style, OutOfLinePositionsParkLineAndColumnAndBringBothBack)
{
  Object *root = make(nullptr, "root");
  // Built by hand because make() gives every object line and column -1, which would leave nothing
  // to recognise after the restore.
  Object *o = new Object(scene, root, 3, 1);
  root->children.push_back(o);
  o->props.setProp(PROPID_RE_TYPE, "box");
  for (const char *out : {"absolute", "root"})
  {
    SCOPED_TRACE(out);
    set(o, "position", out);
    apply();
    EXPECT_EQ(o->lineN, -2);
    EXPECT_EQ(o->colN, -2);
    set(o, "position", "relative");
    apply();
    EXPECT_EQ(o->lineN, 3);
    EXPECT_EQ(o->colN, 1);
    // The parked line must be removed on return. The second turn of the loop then parks and
    // restores afresh.
    EXPECT_LT(o->stProps.findRow(PROPID_LASTLINEN), 0);
  }
  // Staying out of line keeps what was parked.
  set(o, "position", "absolute");
  apply();
  set(o, "position", "root");
  // A second out-of-line position must not park again, or the stored 3 and 1 would be overwritten
  // by -2 and the return to "static" would bring back the wrong place.
  apply();
  set(o, "position", "static");
  apply();
  EXPECT_EQ(o->lineN, 3);
  EXPECT_EQ(o->colN, 1);
}

// Each change of state makes two calls, first for the children and then for the object. The colour
// change in between rebuilds the object with enable still "no" and must add nothing.
TEST_F(Style, EnableGoesThroughTheSceneOnlyOnAChange)
{
  Object *o = make(nullptr, "o", {{"enable", "no"}});
  apply();
  set(o, "color", "x");
  apply();
  set(o, "enable", "yes");
  apply();
  EXPECT_EQ(log.lines, (Lines{"scene.setEnableChild(o, 0)", "scene.setEnable(o, 0, 0)", "scene.setEnableChild(o, 1)",
                         "scene.setEnable(o, 1, 0)"}));
}

// The hidden object is the root, two levels above the leaf, so the deferral has to pass down
// through mid.
TEST_F(Style, HiddenSubtreeDefersFocusTabStopBorderAndTransparency)
{
  sheet("item { color: r1 }");
  Object *root = make(nullptr, "root", {{"display", "hide"}});
  Object *mid = make(root, "mid");
  Object *leaf = make(mid, "leaf", {{"tabStop", "yes"}, {"focus", "yes"}, {"selected-border", "yes"},
                                     {"application-window", "1"}, {"input-transparent", "no"}});
  leaf->props.setProp(PROPID_TAG, "item");
  // Set by hand against the leaf's own "no". The bit is still there after the hidden pass only if
  // the transparency step was put off.
  leaf->stProps.stFlags |= OBJFLAG_INPUT_TRANSPARENT;
  apply();
  const uint32_t deferred = OBJFLAG_TABSTOP | OBJFLAG_SELECT_BORDER | OBJFLAG_APP_WINDOW;
  EXPECT_EQ(leaf->stProps.stFlags & deferred, 0u);
  EXPECT_TRUE(leaf->stProps.stFlags & OBJFLAG_INPUT_TRANSPARENT);
  // This flag is what remembers the pending half. The leaf itself is not marked as changed later,
  // so the flag is what leads the next visible pass to finish it.
  EXPECT_TRUE(leaf->stProps.stFlags & OBJFLAG_CSS_PASS);
  EXPECT_EQ(fin(leaf, "color"), "r1"); // still styled
  // The focus request stays in the own properties while hidden. It is used up when the object is
  // shown and takes the focus.
  EXPECT_STREQ(leaf->props.getProp(PROPID_FOCUS), "yes");
  EXPECT_EQ(scene.focusedObj, nullptr);

  // Shown again: only the root is rebuilt, the leaf finishes its deferred half.
  size_t mark = log.lines.size();
  set(root, "display", "block");
  apply();
  EXPECT_EQ(leaf->stProps.stFlags & deferred, deferred);
  EXPECT_FALSE(leaf->stProps.stFlags & OBJFLAG_INPUT_TRANSPARENT);
  EXPECT_FALSE(leaf->stProps.stFlags & OBJFLAG_CSS_PASS);
  EXPECT_EQ(leaf->props.getProp(PROPID_FOCUS), nullptr);
  EXPECT_EQ(scene.focusedObj, leaf);
  // Showing the tree selects the leaf exactly once and makes no other recorded call.
  EXPECT_EQ(log.since(mark), (Lines{"scene.selectTrg(leaf, 0, 0)"}));
}

TEST_F(Style, SecondHalfTellsTheElementOnce)
{
  Object *o = make(nullptr, "o");
  RecordingElem *re = new RecordingElem("re", &log);
  // The type must match the object's "re-type", or the pass would drop this element as outdated
  // instead of updating it.
  re->typeId = boxType;
  re->addRef();
  o->rendElem = re;
  apply();
  apply(); // not changed, no pass pending
  EXPECT_EQ(log.lines, Lines{"re.update(o)"});
}

// Attaching runs from the deepest object up: leaf, kid, root. The leaf names B before A, yet A is
// attached first, so the order in the property list does not decide.
TEST_F(Style, BehavioursDetachDuringThePassAndAttachAfterTheSubtree)
{
  Object *root = make(nullptr, "root", {{"behaviour", "A"}});
  Object *kid = make(root, "kid", {{"behaviour", "A"}});
  Object *leaf = make(kid, "leaf", {{"behaviour", "B"}, {"behaviour", "A"}});
  apply();
  EXPECT_EQ(log.lines, (Lines{"scene.runBehAttach(leaf, A)", "A.onAttach(leaf)", "A.regHotKeys(leaf)",
                         "scene.runBehAttach(leaf, B)", "B.onAttach(leaf)", "B.regHotKeys(leaf)",
                         "scene.runBehAttach(kid, A)", "A.onAttach(kid)", "A.regHotKeys(kid)",
                         "scene.runBehAttach(root, A)", "A.onAttach(root)", "A.regHotKeys(root)"}));
  EXPECT_EQ(leaf->behaviours.size(), 2);

  log.lines.clear();
  // Setting a behaviour adds to the id list, so the list is emptied first to replace A by B.
  kid->props.bhvIds.clear();
  kid->props.setAnyProp(PROPID_BEHAVIOUR, "B");
  kid->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  leaf->props.bhvIds.clear();
  leaf->props.setAnyProp(PROPID_BEHAVIOUR, "A");
  leaf->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  // The root is rebuilt with the same behaviour, so A must be neither detached from it nor
  // attached again.
  root->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  apply();
  // The leaf's B had the style-applied bit but is gone before the end of its pass; the kid's new B is not
  // attached yet when its pass ends.
  EXPECT_EQ(log.lines, (Lines{"A.onDetach(kid)", "B.onDetach(leaf)", "scene.runBehAttach(kid, B)", "B.onAttach(kid)",
                         "B.regHotKeys(kid)"}));
  // The common mask follows the new sets: the kid now has B's bit, and the leaf, left with A
  // alone, has none.
  EXPECT_EQ(kid->bhvCommonMask, BHV_EV_CSS_APPLIED);
  EXPECT_EQ(leaf->bhvCommonMask, 0u);

  log.lines.clear();
  kid->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  leaf->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  // Both objects are rebuilt with their behaviours already in place, so B on the kid now gets the
  // notice it missed in the previous pass.
  apply();
  EXPECT_EQ(log.lines, Lines{"B.onCssApplied(kid)"});
}

// Both rules match and both name A, which must still be attached a single time. The unknown name
// is logged and adds no entry to the object's behaviours.
TEST_F(Style, RuleBehavioursAreAddedOnceAndUnknownOnesReported)
{
  sheet("item { behaviour: A }\nitem.k { behaviour: A; behaviour: ghost }");
  Object *o = make(nullptr, "o", {{"class", "k"}});
  o->props.setProp(PROPID_TAG, "item");
  LogCapture logs;
  apply();
  EXPECT_EQ(log.lines, (Lines{"scene.runBehAttach(o, A)", "A.onAttach(o)", "A.regHotKeys(o)"}));
  EXPECT_EQ(logs.count("can't find bhv: <ghost>"), 1);
  EXPECT_EQ(o->behaviours.size(), 1);
}

// A rebuild with the same type keeps the element and leaves the running effect alone. A new type
// resets the effect first and then releases the element, in that order.
TEST_F(Style, NewRenderElementTypeDropsTheElementAndResetsARunningEffect)
{
  Object *o = make(nullptr, "o");
  RecordingElem *re = new RecordingElem("re", &log);
  re->typeId = boxType;
  // Takes the reference that the object's pointer stands for. Dropping the element gives it back,
  // which shows as "re.released" in the log.
  re->addRef();
  o->rendElem = re;
  o->stProps.stFlags |= OBJFLAG_EFFECT_RUNNING;
  apply();
  EXPECT_EQ(o->rendElem, re);
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_NEED_RENDELEM);

  log.lines.clear();
  set(o, "re-type", "panel");
  apply();
  EXPECT_EQ(o->rendElem, nullptr);
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_NEED_RENDELEM);
  EXPECT_EQ(log.lines, (Lines{"scene.resetEffect(o, 2)", "re.released"}));

  // Without an element: always asked for.
  o->stProps.stFlags &= ~OBJFLAG_NEED_RENDELEM;
  set(o, "color", "x");
  // The type has not changed this time. The missing element alone makes the pass ask for one.
  apply();
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_NEED_RENDELEM);
}

// During a cross-fade both pointers name the same element with a single reference. A type change
// clears rendElem but must leave the reference to prevRendElem, so the log stays empty.
TEST_F(Style, CrossFadingElementIsNotReleasedTwice)
{
  Object *o = make(nullptr, "o", {{"re-type", "panel"}});
  RecordingElem *re = new RecordingElem("re", &log);
  re->typeId = boxType;
  re->addRef();
  o->rendElem = o->prevRendElem = re;
  apply();
  EXPECT_EQ(o->rendElem, nullptr);
  EXPECT_EQ(o->prevRendElem, re);
  EXPECT_EQ(log.lines, Lines{});
}

// The steps run in order on one object, so each expected stop refers to the effect left by the
// step before. "effect" is preferred over "transition" when both are given. Going from effect
// fadeB to transition fadeB keeps the id, so nothing is stopped and just the transition flag
// changes.
TEST_F(Style, EffectIdChanges)
{
  Object *o = make(nullptr, "o");
  const int a = get_gui_effect_id("fadeA"), b = get_gui_effect_id("fadeB");
  struct Step
  {
    Props own;
    int64_t id;
    bool transition;
    Lines calls;
  } steps[] = {
    {{{"effect", "fadeA"}}, a, false, {}},
    {{{"effect", "fadeA"}}, a, false, {}},
    {{{"effect", "fadeB"}}, b, false, {"fadeA.stop(o, 2)"}},
    {{{"transition", "fadeB"}}, b, true, {}},
    {{{"transition", "fadeA"}, {"effect", "fadeB"}}, b, false, {}},
    {{{"transition", "fadeA"}}, a, true, {"fadeB.stop(o, 2)"}},
    {{}, -1, false, {"fadeA.stop(o, 2)"}},
  };
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++)
  {
    SCOPED_TRACE("step " + std::to_string(i));
    // Removes the previous step's effect and transition along with everything else, so the id and
    // the element type have to be put back.
    o->props.props.clear();
    o->props.setProp(PROPID_ID, "o");
    o->props.setProp(PROPID_RE_TYPE, "box");
    for (auto &p : steps[i].own)
      set(o, p.first, p.second);
    // The last step sets no properties, so set() does not mark the object there. Without this line
    // its effect would not be taken away.
    o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    size_t mark = log.lines.size();
    apply();
    EXPECT_EQ(st(o, PROPID_EFFECT), steps[i].id);
    EXPECT_EQ((o->stProps.stFlags & OBJFLAG_TRANSITION) != 0, steps[i].transition);
    EXPECT_EQ(log.since(mark), steps[i].calls);
  }
}

// The start request stays in the own properties until the scene accepts the object, so a declined
// start is tried again at the next rebuild.
TEST_F(Style, EffectStartIsDroppedOnlyWhenTheSceneTakesIt)
{
  // Takes every object and starts its effect.
  struct AcceptingMgr : EffectsMgr
  {
    using EffectsMgr::EffectsMgr;
    bool possibleReg(Object *) override { return true; }
    bool startEffect(Object *) override { return true; }
  };
  Object *o = make(nullptr, "o", {{"effect", "fadeA"}, {"effect-start", "1"}});
  apply(); // no manager yet: declined
  EXPECT_STREQ(o->props.getProp(PROPID_START_EFFECT), "1");
  scene.effectsMgr = new AcceptingMgr(scene);
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  apply();
  EXPECT_EQ(o->props.getProp(PROPID_START_EFFECT), nullptr);
  // Both passes asked the scene. The first was declined and kept the property, and the second was
  // accepted and removed it.
  EXPECT_EQ(log.lines, (Lines{"scene.regEffectObj(o, 0)", "scene.regEffectObj(o, 0)"}));
}

// Children are marked for rebuilding when the object's behaviour answers yes and the child's does
// too. With "all" the marking goes on to the grandchild, and with "one" it stops at the child. A
// child that answers no is left unmarked and so is everything below it.
TEST_F(Style, HierarchyInvalidationMarksChildren)
{
  struct Case
  {
    const char *mode;
    bool ownAnswer, kidAnswer;
    bool kidMarked, grandMarked;
  } cases[] = {
    {"all", true, true, true, true},
    {"all", true, false, false, false},
    {"one", true, true, true, false},
    {"one", true, false, false, false},
    {"all", false, true, false, false},
  };
  RecordingBehaviour own{"own", &log, BHV_EV_VALUE_PROTOCOL}, kidBhv{"kb", &log, BHV_EV_VALUE_PROTOCOL};
  vegui_test::register_test_behaviour("own", &own);
  vegui_test::register_test_behaviour("kb", &kidBhv);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.mode) + (c.ownAnswer ? " yes" : " no") + (c.kidAnswer ? " yes" : " no"));
    Object *root = make(nullptr, "root", {{"behaviour", "own"}});
    Object *kid = make(root, "kid", {{"behaviour", "kb"}});
    Object *grand = make(kid, "grand");
    // The first pass attaches the behaviours and clears the changed marks of new objects, so marks
    // seen later come from the invalidation.
    apply();
    own.fullChangeAnswer = c.ownAnswer;
    kidBhv.fullChangeAnswer = c.kidAnswer;
    set(root, "css-hier-invalidate", c.mode);
    // Stop before the children so that the marks can be seen: lock them.
    kid->stProps.stFlags |= OBJFLAG_CSS_LOCKED;
    apply();
    EXPECT_EQ((kid->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED) != 0, c.kidMarked);
    EXPECT_EQ((grand->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED) != 0, c.grandMarked);
  }
  delete scene.root; // before its behaviours go
  scene.root = nullptr;
}

// Both behaviours are attached and the object is rebuilt, but A lacks the bit and must stay out of
// the log.
TEST_F(Style, OnCssAppliedGoesOnlyToBehavioursWithItsBit)
{
  Object *o = make(nullptr, "o", {{"behaviour", "A"}, {"behaviour", "B"}});
  apply();
  log.lines.clear();
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  apply();
  apply(); // not rebuilt: no notice
  EXPECT_EQ(log.lines, Lines{"B.onCssApplied(o)"});
}

// A finding needs the same property with values that differ in letter case alone: "Red" against
// "red" counts, while a width of "Red" against a colour rule does not. The check looks at values,
// not at whether the selector matches: the "kind" row reports the item's own value although the
// selector asks for it on a panel.
TEST_F(Style, CaseSensitivityCheck)
{
  struct Case
  {
    const char *sheet;
    Props own;
    bool ok;
    Lines findings;
  } cases[] = {
    {"item { color: Red }", {{"color", "red"}}, false,
      {"CSS case-sensitivity dependence: prop=<color> objval=<red> cssval=<Red>"}},
    {"item { color: red }", {{"color", "red"}}, true, {}},
    {"item { color: red }", {{"width", "Red"}}, true, {}},
    {"item.Big { }", {{"class", "big"}}, false,
      {"CSS case-sensitivity dependence: prop=<class> objval=<big> cssval=<Big>"}},
    {"panel[kind=Wide] > item { }", {{"kind", "wide"}}, false,
      {"CSS case-sensitivity dependence: prop=<kind> objval=<wide> cssval=<Wide>"}},
    {"item { color: ReD }\nitem.Big { }", {{"color", "red"}, {"class", "big"}}, false,
      {"CSS case-sensitivity dependence: prop=<color> objval=<red> cssval=<ReD>",
        "CSS case-sensitivity dependence: prop=<class> objval=<big> cssval=<Big>"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.sheet);
    sheet(c.sheet);
    Object *root = make(nullptr, "root");
    Object *o = make(root, "o", c.own);
    o->props.setProp(PROPID_TAG, "item");
    apply();
    // Taken after styling, so that the comparison at the end shows the check has left the final
    // properties as it found them.
    std::string before = fin(o, "color") + fin(o, "class");
    // Started after apply(), so messages from the styling pass are not captured.
    LogCapture logs;
    // Called on the root while the differing values sit on its child, so the check has to cover
    // the subtree.
    EXPECT_EQ(root->testCssCaseSensitivity(), c.ok);
    Lines got;
    // Other messages may be logged as well. Only lines starting with the check's own prefix are
    // compared.
    for (auto &l : logs.all())
      if (l.text.rfind("CSS case", 0) == 0)
        got.push_back(l.text);
    EXPECT_EQ(got, c.findings);
    EXPECT_EQ(fin(o, "color") + fin(o, "class"), before);
  }
}

// All three objects match "panel", so a search that began at the object itself would return it
// instead of its parent. For "panel > panel", mid qualifies because the root is its parent. From
// mid the one candidate is the root, which has no parent, so the result is null.
TEST_F(Style, NearestMatchingAncestorStartsAtTheParent)
{
  Object *root = make(nullptr, "root", {{"class", "box"}});
  root->props.setProp(PROPID_TAG, "panel");
  Object *mid = make(root, "mid", {{"class", "box"}});
  mid->props.setProp(PROPID_TAG, "panel");
  Object *leaf = make(mid, "leaf", {{"class", "box"}});
  leaf->props.setProp(PROPID_TAG, "panel");
  apply();
  struct Case
  {
    Object *from;
    const char *selector;
    Object *expect;
  } cases[] = {
    {leaf, "panel", mid},
    {mid, "panel", root},
    {root, "panel", nullptr},
    {leaf, "nope", nullptr},
    {leaf, "nope, panel.box", mid},
    {leaf, "panel > panel", mid},
    {mid, "panel > panel", nullptr},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(obj_name(c.from) + " " + c.selector);
    EXPECT_EQ(c.from->searchNearestParentCss(c.selector), c.expect);
  }
}
} // namespace
