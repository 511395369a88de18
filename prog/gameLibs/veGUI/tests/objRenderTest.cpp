// Object rendering: pass order, popup and tooltip stages, behaviour-drawn objects, cross-fades, the list of
// drawn objects, rotation transforms, shifted drawing, element creation and the element defaults.
#include "support/testRegistry.h"
#include "support/recordingGuiRender.h"
#include "veguiTestEnv.h"
#include <veGUI/factoryRendElem.h>
#include <veGUI/stringHashTable.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vegui;
using namespace vegui_test;

namespace
{
using Lines = std::vector<std::string>;

// Keeps each message as "type:text", so one string comparison covers the severity number and the
// wording.
struct Messages : ObjScene::IErrorHandler
{
  Lines got;
  void onMessage(const char *text, ObjScene::MessageType t) override { got.push_back(std::to_string((int)t) + ":" + text); }
};

// Elements, behaviours and the renderer write into one shared log, so a comparison of its lines
// also checks the order of calls between them. The tests build a small tree with make, draw it
// with frame and compare the log, the list of drawn objects and the popups that were put off.
struct Render : testing::Test
{
  ObjScene scene{nullptr, 1 << 20};
  // Declared ahead of gui, which receives its address. As a fixture member it also outlives the
  // tree deleted in TearDown, whose elements still log their release.
  CallLog log;
  RecordingGuiRender gui{&log};
  Tab<Object *> popups{uimem};

  void SetUp() override
  {
    init_prop_names();
    set_gui_renderer(&gui);
    // Rotation switches this mode off while it is active, so the tests need a known starting value
    // to see that it comes back.
    setViewportSimple(true);
  }
  void TearDown() override
  {
    delete scene.root;
    // The scene is destroyed after this function and must not find the deleted tree.
    scene.root = nullptr;
    set_gui_renderer(nullptr);
    vegui_test::reset_test_registries();
  }

  // An object with a recording element named after it at (x, y, w, h); no element when w < 0.
  Object *make(Object *parent, const char *id, int x = 0, int y = 0, int w = 10, int h = 10)
  {
    // An object without a parent becomes the scene's root and replaces the pointer without
    // deleting what was there, so loops that build several trees delete the old root first.
    Object *o = new Object(scene, parent, -1, -1);
    if (parent)
      parent->children.push_back(o);
    else
      scene.root = o;
    o->props.setProp(PROPID_ID, id);
    if (w >= 0)
    {
      RecordingElem *re = new RecordingElem(id, &log);
      re->x = x, re->y = y, re->width = w, re->height = h;
      // This is the object's own reference, the one that is given up when the element is replaced
      // or the object dies.
      re->addRef();
      o->rendElem = re;
    }
    return o;
  }
  // Valid for elements created by make; the cast is not checked.
  static RecordingElem *elem(Object *o) { return static_cast<RecordingElem *>(o->rendElem); }
  // The names come from the scene's list, which the fixture does not empty between frames: two
  // calls of frame without a clear give the objects of both.
  std::vector<std::string> drawn() const
  {
    std::vector<std::string> r;
    for (Object *o : scene.rendObjs)
      r.push_back(obj_name(o));
    return r;
  }
  void frame(Object *o = nullptr, PopupRenderStage stage = RENDER_STAGE_NORMAL)
  {
    (o ? o : scene.root)->render(popups, stage);
  }
};

// The lines an object logs before its children are drawn. The default rectangle matches make's
// default arguments, so other geometry has to be passed in.
Lines passes(const std::string &n, int op = 100, const std::string &at = " @0,0 10x10")
{
  std::string o = std::to_string(op);
  return {n + ".bg(" + o + at + ")", n + ".setViewPort", n + ".testViewPort:yes", n + ".text(" + o + ")"};
}
// The lines logged after the children, which are therefore drawn inside the parent's viewport and
// below its foreground.
Lines closing(const std::string &n, int op = 100) { return {n + ".restoreViewPort", n + ".fg(" + std::to_string(op) + ")"}; }
Lines cat(std::initializer_list<Lines> parts)
{
  Lines r;
  for (const Lines &p : parts)
    r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Depth first, in child order: a1 is finished before a closes, and a is finished before b begins.
TEST_F(Render, PassOrderOverTheTree)
{
  Object *root = make(nullptr, "root");
  Object *a = make(root, "a");
  make(a, "a1");
  make(root, "b");
  frame();
  EXPECT_EQ(log.lines, cat({passes("root"), passes("a"), passes("a1"), closing("a1"), closing("a"), passes("b"),
                          closing("b"), closing("root")}));
  EXPECT_EQ(drawn(), (Lines{"root", "a", "a1", "b"}));
  EXPECT_TRUE(popups.empty());
}

// The flags decide together with the stage. A popup in the normal stage goes to the popups list,
// and is drawn when it is the starting object of a later stage. The tooltip flag wins over the
// popup flag, so an object with both is neither drawn nor put off in the normal stage, and a
// hidden popup is not put off either.
TEST_F(Render, StagesHiddenPopupAndTooltipObjects)
{
  struct Case
  {
    uint32_t flags;
    PopupRenderStage stage;
    bool drawn, deferred;
  } cases[] = {
    {0, RENDER_STAGE_NORMAL, true, false},
    {OBJFLAG_HIDE, RENDER_STAGE_NORMAL, false, false},
    {OBJFLAG_NONE, RENDER_STAGE_POPUP, false, false},
    {OBJFLAG_POPUP, RENDER_STAGE_NORMAL, false, true},
    {OBJFLAG_POPUP, RENDER_STAGE_POPUP, true, false},
    {OBJFLAG_POPUP, RENDER_STAGE_TOOLTIP, true, false},
    {OBJFLAG_POPUP | OBJFLAG_HIDE, RENDER_STAGE_NORMAL, false, false},
    {OBJFLAG_TOOLTIP_STAGE, RENDER_STAGE_NORMAL, false, false},
    {OBJFLAG_TOOLTIP_STAGE, RENDER_STAGE_POPUP, false, false},
    {OBJFLAG_TOOLTIP_STAGE, RENDER_STAGE_TOOLTIP, true, false},
    {OBJFLAG_TOOLTIP_STAGE | OBJFLAG_POPUP, RENDER_STAGE_NORMAL, false, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.flags) + " stage " + std::to_string((int)c.stage));
    // Deleted before the log is cleared, because releasing the old elements writes lines of its
    // own.
    delete scene.root;
    log.lines.clear();
    scene.rendObjs.clear();
    popups.clear();
    Object *o = make(nullptr, "o");
    make(o, "kid");
    o->stProps.stFlags |= c.flags;
    frame(o, c.stage);
    EXPECT_EQ(!log.lines.empty(), c.drawn);
    EXPECT_EQ(popups.size(), c.deferred ? 1 : 0);
    if (c.drawn) // children always take the normal stage
    {
      EXPECT_EQ(log.lines, cat({passes("o"), passes("kid"), closing("kid"), closing("o")}));
    }
  }
}

// The frame puts the popup off with its whole subtree and leaves the tooltip object out
// altogether. The caller then draws the collected popup in a second call.
TEST_F(Render, PopupChildIsDeferredAndDrawnInThePopupPass)
{
  Object *root = make(nullptr, "root");
  Object *pop = make(root, "pop");
  make(pop, "inner");
  pop->stProps.stFlags |= OBJFLAG_POPUP;
  Object *tip = make(root, "tip");
  tip->stProps.stFlags |= OBJFLAG_TOOLTIP_STAGE;
  frame();
  EXPECT_EQ(log.lines, cat({passes("root"), closing("root")}));
  ASSERT_EQ(popups.size(), 1);
  EXPECT_EQ(popups[0], pop);
  log.lines.clear();
  frame(popups[0], RENDER_STAGE_POPUP);
  EXPECT_EQ(log.lines, cat({passes("pop"), passes("inner"), closing("inner"), closing("pop")}));
  // The drawn list was not cleared between the two calls, so it holds root from the first and the
  // popup with its child from the second.
  EXPECT_EQ(drawn(), (Lines{"root", "pop", "inner"}));
}

// A negative answer leaves out the text pass alone: the viewport is still restored, the foreground
// still drawn and the child still visited. The shifted drawing further down treats the same answer
// as a reason to skip the subtree.
TEST_F(Render, FailedViewportTestSkipsOnlyTheText)
{
  Object *root = make(nullptr, "root");
  make(root, "kid");
  elem(root)->viewPortVisible = false;
  frame();
  EXPECT_EQ(log.lines, cat({{"root.bg(100 @0,0 10x10)", "root.setViewPort", "root.testViewPort:no"}, passes("kid"),
                          closing("kid"), closing("root")}));
  EXPECT_EQ(drawn(), (Lines{"root", "kid"}));
}

// Having no element, the root logs nothing and is missing from the drawn list, yet its children
// are reached.
TEST_F(Render, ObjectWithoutElementStillDrawsItsChildren)
{
  Object *root = make(nullptr, "root", 0, 0, -1);
  make(root, "kid");
  frame();
  EXPECT_EQ(log.lines, cat({passes("kid"), closing("kid")}));
  EXPECT_EQ(drawn(), Lines{"kid"});
}

// The result is the smaller of the two values, with a missing one counting as 100: 40 against 70
// gives 40, and 80 against 30 gives 30. At 0 the passes still run and receive 0.
TEST_F(Render, OpacityFromStaticAndFinalTransparency)
{
  struct Case
  {
    int st159;
    const char *transparent;
    int expect;
  } cases[] = {{-1, nullptr, 100}, {40, nullptr, 40}, {40, "70", 40}, {80, "30", 30}, {-1, "0", 0}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.expect);
    delete scene.root;
    log.lines.clear();
    Object *o = make(nullptr, "o");
    if (c.st159 >= 0)
      o->stProps.setProp(PROPID_TRANSP_NOW_RE_1, c.st159);
    if (c.transparent)
      o->finalProps.setProp(PROPID_TRANSP, c.transparent);
    frame();
    EXPECT_EQ(log.lines, cat({passes("o", c.expect), closing("o", c.expect)}));
  }
}

// The outgoing element is drawn first, so it lies under the current one, and it uses the current
// element's rectangle. Its opacity comes from its own property. The current one takes min(60, 90)
// = 60.
TEST_F(Render, OutgoingElementCrossFadesAndIsReleasedOnceAtZero)
{
  Object *o = make(nullptr, "o", 5, 6, 20, 30);
  RecordingElem *prev = new RecordingElem("prev", &log);
  // Stands for the reference the object holds on an outgoing element; the release at the end of
  // the fade gives it back.
  prev->addRef();
  o->prevRendElem = prev;
  o->stProps.setProp(PROPID_TRANSP_NOW_RE_1, 60);
  o->stProps.setProp(PROPID_TRANSP_NOW_RE_2, 40);
  o->finalProps.setProp(PROPID_TRANSP, "90");
  frame();
  Lines prevPasses = {"prev.bg(40 @5,6 20x30)", "prev.setViewPort", "prev.text(40)", "prev.restoreViewPort", "prev.fg(40)"};
  EXPECT_EQ(log.lines, cat({prevPasses, passes("o", 60, " @5,6 20x30"), closing("o", 60)}));
  EXPECT_EQ(o->prevRendElem, prev);

  // The fade has ended: drawn once more at 0, then released.
  log.lines.clear();
  // A missing value counts as 0 for the outgoing element, unlike the current one, where it means
  // 100. This is what marks the fade as finished.
  o->stProps.delProp(PROPID_TRANSP_NOW_RE_2);
  frame();
  EXPECT_EQ(log.lines, cat({{"prev.bg(0 @5,6 20x30)", "prev.setViewPort", "prev.text(0)", "prev.restoreViewPort",
                              "prev.fg(0)", "prev.released"},
                          passes("o", 60, " @5,6 20x30"), closing("o", 60)}));
  EXPECT_EQ(o->prevRendElem, nullptr);
  log.lines.clear();
  frame();
  EXPECT_EQ(log.lines, cat({passes("o", 60, " @5,6 20x30"), closing("o", 60)}));
}

// Both pointers name one element that has a single reference. Releasing it through the outgoing
// pointer would destroy the element still in use, so that pointer may just be dropped.
TEST_F(Render, OutgoingElementThatIsTheCurrentOneIsNotReleased)
{
  Object *o = make(nullptr, "o");
  o->prevRendElem = o->rendElem;
  frame();
  EXPECT_EQ(o->prevRendElem, nullptr);
  ASSERT_NE(o->rendElem, nullptr);
  EXPECT_EQ(o->rendElem->getRefCount(), 1);
}

// Behaviours with the render bit are asked in list order until one answers true; that one replaces
// the element passes and the children. The quiet one stands first in the list but lacks the bit,
// so it never appears in the log.
TEST_F(Render, BehaviourDrawnObjects)
{
  RecordingBehaviour one{"one", &log, BHV_EV_RENDER}, two{"two", &log, BHV_EV_RENDER}, quiet{"quiet", &log};
  struct Case
  {
    const char *what;
    bool oneAnswer, twoAnswer;
    uint32_t flags;
    Lines calls, drawn;
  } cases[] = {
    {"first draws", true, true, 0, {"one.render(o, 70)"}, {"o"}},
    {"second draws", false, true, 0, {"one.render(o, 70)", "two.render(o, 70)"}, {"o"}},
    {"none draws", false, false, 0,
      cat({{"one.render(o, 70)", "two.render(o, 70)"}, passes("o", 70), passes("kid"), closing("kid"), closing("o", 70)}),
      {"o", "kid"}},
    {"not listed", true, true, OBJFLAG_NO_RENDLIST, {"one.render(o, 70)"}, {}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    delete scene.root;
    log.lines.clear();
    Object *o = make(nullptr, "o");
    make(o, "kid");
    o->behaviours.push_back(&quiet);
    o->behaviours.push_back(&one);
    o->behaviours.push_back(&two);
    o->updateBhvCommonMask();
    o->stProps.stFlags |= c.flags;
    o->stProps.setProp(PROPID_TRANSP_NOW_RE_1, 70);
    one.renderAnswer = c.oneAnswer;
    two.renderAnswer = c.twoAnswer;
    // Entries of the object from earlier in the frame go too when a behaviour declines.
    scene.rendObjs.clear();
    scene.addRendObj(scene.root);
    frame();
    // The list starts with one entry for o. If the first behaviour draws, that entry stays and a
    // second is added, so the leading one is removed before comparing. A refusal wipes the old
    // entry, and nothing needs removing. With OBJFLAG_NO_RENDLIST no new entry comes, so taking
    // away the old one leaves the list empty.
    Lines d = drawn();
    if (c.oneAnswer && !(c.flags & OBJFLAG_NO_RENDLIST))
      d.erase(d.begin()); // the earlier entry stays when the first behaviour draws
    else if (c.flags & OBJFLAG_NO_RENDLIST)
      d.erase(d.begin());
    EXPECT_EQ(log.lines, c.calls);
    EXPECT_EQ(d, c.drawn);
    o->behaviours.clear();
  }
}

TEST_F(Render, RotationTransformsAreSetAndRestored)
{
  Object *root = make(nullptr, "root", 100, 50, 40, 40);
  Object *o = make(root, "o", 10, 20);
  Object *kid = make(o, "kid", 12, 22);
  o->rotRef = 0;
  o->rotAngle = 0.5f;
  o->rotCentreX = 5;
  o->rotCentreY = 5;
  frame();
  EXPECT_EQ(log.lines, cat({passes("root", 100, " @100,50 40x40"),
                          {"gui.getViewTm(false) = [1 0 0; 0 1 0]", "gui.setRotViewTm(15, 25, 0.5, 0, true)",
                            "gui.getViewTm(true) = [0.8776 -0.4794 13.82; 0.4794 0.8776 -4.131]"},
                          passes("o", 100, " @10,20 10x10"), passes("kid", 100, " @12,22 10x10"), closing("kid"),
                          closing("o"), {"gui.setViewTm([1 0 0; 0 1 0])"}, closing("root")}));
  EXPECT_EQ(root->viewTmIdx, -1);
  EXPECT_EQ(o->viewTmIdx, 0);
  // The child does not rotate itself but is drawn under its parent's transform, so it records the
  // same index. The root was drawn before any rotation and has -1.
  EXPECT_EQ(kid->viewTmIdx, 0);
  EXPECT_EQ(scene.curViewTmIdx, -1);
  EXPECT_EQ(scene.viewTms.size(), 1);
  EXPECT_TRUE(isViewportSimple());
}

TEST_F(Render, NestedRotationsRestoreIndexAndViewportMode)
{
  // Reports the state at the moment an object is drawn. It answers false so that drawing goes on
  // to the children.
  struct Probe : RecordingBehaviour
  {
    using RecordingBehaviour::RecordingBehaviour;
    bool render(Object *o, int, Tab<Object *> &) override
    {
      add(obj_name(o) + " idx " + std::to_string(o->scene->curViewTmIdx) + (isViewportSimple() ? " simple" : " full"));
      return false;
    }
  } probe{"probe", &log, BHV_EV_RENDER};
  Object *root = make(nullptr, "root", 0, 0, -1);
  Object *outer = make(root, "outer", 0, 0, -1);
  Object *inner = make(outer, "inner", 0, 0, -1);
  Object *after = make(outer, "after", 0, 0, -1);
  for (Object *o : {root, outer, inner, after})
  {
    o->behaviours.push_back(&probe);
    o->updateBhvCommonMask();
  }
  outer->rotRef = inner->rotRef = -1;
  outer->rotAngle = inner->rotAngle = 0.25f;
  frame();
  Lines got;
  // The transform calls are logged as well; here just the index and the mode count, so the other
  // lines are filtered out.
  for (auto &l : log.lines)
    if (l.rfind("probe.", 0) == 0)
      got.push_back(l);
  // The sibling after the inner rotation is the telling entry: it must be back at index 0 and
  // still in full mode, since the outer rotation is in force until its subtree ends.
  EXPECT_EQ(got, (Lines{"probe.root idx -1 simple", "probe.outer idx 0 full", "probe.inner idx 1 full",
                   "probe.after idx 0 full"}));
  EXPECT_EQ(inner->viewTmIdx, 1);
  EXPECT_EQ(after->viewTmIdx, 0);
  EXPECT_EQ(scene.curViewTmIdx, -1);
  EXPECT_TRUE(isViewportSimple());
  for (Object *o : {root, outer, inner, after})
    o->behaviours.clear();
}

// rotRef counts levels up from the object, and the position found there is added to the centre 3,
// 4. Level 0 gives 30 + 3 and 40 + 4, level 1 gives 20 + 3 and 30 + 4, level 2 gives 1 + 3 and 2 +
// 4. A level without an element, one above the root, or -1 adds nothing and leaves the bare
// centre.
TEST_F(Render, RotationReferencePoint)
{
  struct Case
  {
    int rotRef;
    bool grandHasElem;
    const char *expect;
  } cases[] = {
    {0, true, "gui.setRotViewTm(33, 44, 1, 0, true)"},
    {1, true, "gui.setRotViewTm(23, 34, 1, 0, true)"},
    {2, true, "gui.setRotViewTm(4, 6, 1, 0, true)"},
    {2, false, "gui.setRotViewTm(3, 4, 1, 0, true)"},
    {3, true, "gui.setRotViewTm(3, 4, 1, 0, true)"},
    {-1, true, "gui.setRotViewTm(3, 4, 1, 0, true)"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.rotRef);
    delete scene.root;
    log.lines.clear();
    Object *grand = make(nullptr, "grand", 1, 2, c.grandHasElem ? 10 : -1);
    Object *parent = make(grand, "parent", 20, 30);
    Object *o = make(parent, "o", 30, 40);
    o->rotRef = c.rotRef;
    o->rotAngle = 1;
    o->rotCentreX = 3;
    o->rotCentreY = 4;
    frame();
    Lines rot;
    for (auto &l : log.lines)
      if (l.rfind("gui.setRotViewTm", 0) == 0)
        rot.push_back(l);
    EXPECT_EQ(rot, Lines{c.expect});
  }
}

// A behaviour that draws ends the object's rendering early. The saved matrix, the index and the
// viewport mode have to be restored on that path too.
TEST_F(Render, BehaviourDrawnRotatedObjectRestoresTheTransform)
{
  RecordingBehaviour painter{"painter", &log, BHV_EV_RENDER};
  painter.renderAnswer = true;
  Object *o = make(nullptr, "o", 0, 0);
  o->behaviours.push_back(&painter);
  o->updateBhvCommonMask();
  o->rotRef = -1;
  o->rotAngle = 0.5f;
  frame();
  EXPECT_EQ(log.lines, (Lines{"gui.getViewTm(false) = [1 0 0; 0 1 0]", "gui.setRotViewTm(0, 0, 0.5, 0, true)",
                         "gui.getViewTm(true) = [0.8776 -0.4794 0; 0.4794 0.8776 0]", "painter.render(o, 100)",
                         "gui.setViewTm([1 0 0; 0 1 0])"}));
  EXPECT_EQ(scene.curViewTmIdx, -1);
  EXPECT_TRUE(isViewportSimple());
  o->behaviours.clear();
}

// Positions move by 3, -4 for the calls: the root goes from 10, 10 to 13, 6 and its far corner to
// 33, 26. The order differs from render: the viewport is tested before the background, and the
// parent has finished its passes when the child starts. No transform call appears although the
// root has an angle.
TEST_F(Render, ShiftedDrawing)
{
  Object *root = make(nullptr, "root", 10, 10, 20, 20);
  Object *kid = make(root, "kid", 12, 14, 5, 5);
  make(root, "bare", 0, 0, -1);
  root->rotRef = 0; // not applied here
  root->rotAngle = 1;
  root->renderObjOffset(0, 3, -4, false);
  EXPECT_EQ(log.lines, (Lines{"root.testViewPort(13,6,33,26):yes", "root.bg(100 @13,6 20x20)", "root.setViewPort",
                         "root.text(100)", "root.restoreViewPort", "root.fg(100)", "kid.testViewPort(15,10,20,15):yes",
                         "kid.bg(100 @15,10 5x5)", "kid.setViewPort", "kid.text(100)", "kid.restoreViewPort",
                         "kid.fg(100)"}));
  EXPECT_EQ(drawn(), (Lines{"root", "kid"}));
  // The offset must not stay in the elements, or the next frame would draw them displaced.
  EXPECT_EQ(root->rendElem->x, 10);
  EXPECT_EQ(kid->rendElem->y, 14);

  // Outside the viewport: the subtree is not drawn.
  log.lines.clear();
  elem(root)->viewPortVisible = false;
  root->renderObjOffset(0, 3, -4, false);
  EXPECT_EQ(log.lines, Lines{"root.testViewPort(13,6,33,26):no"});
}

TEST_F(Render, ShiftedCrossFade)
{
  Object *o = make(nullptr, "o", 10, 10, 20, 20);
  RecordingElem *prev = new RecordingElem("prev", &log);
  prev->addRef();
  o->prevRendElem = prev;
  o->renderObjOffset(0, 5, 5, false);
  EXPECT_EQ(log.lines[0], "prev.bg(0 @15,15 20x20)");
  EXPECT_EQ(log.lines[5], "prev.released");
  EXPECT_EQ(o->prevRendElem, nullptr);
}

// The factories below take no arguments, so the log reaches them through this pointer. It has to
// be set before an element is created.
CallLog *factory_log = nullptr;
IRenderElem *make_box() { return new RecordingElem("box", factory_log); }
// Stands for a factory that fails, which renderCreate has to report without leaving an element
// behind.
IRenderElem *make_nothing() { return nullptr; }

// Covers a replacement that works and one that fails. In the first the old element is released
// before the new one gets its update, and the object ends up holding the single reference.
TEST_F(Render, ElementCreation)
{
  factory_log = &log;
  const int box = vegui_test::register_test_rendelem_type("box", &make_box);
  const int broken = vegui_test::register_test_rendelem_type("broken", &make_nothing);
  Messages msgs;
  scene.errorHandler = &msgs;
  Object *o = make(nullptr, "o");
  o->finalProps.setProp(PROPID_RE_TYPE, "box");
  // Assigned and not added, so the exact comparison below shows that the request bit is gone and
  // just the change bit remains.
  o->stProps.stFlags = OBJFLAG_NEED_RENDELEM;
  o->renderCreate();
  EXPECT_EQ(log.lines, (Lines{"o.released", "box.update(o)"}));
  ASSERT_NE(o->rendElem, nullptr);
  EXPECT_EQ(o->rendElem->typeId, box);
  EXPECT_EQ(o->rendElem->getRefCount(), 1);
  EXPECT_EQ(o->stProps.stFlags, (uint32_t)ObjStProps::BIT_OBJ_CHANGED);

  // The element shared with a cross-fade stays with it.
  log.lines.clear();
  IRenderElem *old = o->rendElem;
  // No reference is added here: the one held through rendElem has to pass over to the outgoing
  // pointer. The empty log afterwards proves that renderCreate did not release the element.
  o->prevRendElem = old;
  // The two property sets differ on purpose. The type is looked up by the final value "broken",
  // while the message quotes the object's own text "own-broken", followed by the type number.
  o->props.setProp(PROPID_RE_TYPE, "own-broken");
  o->finalProps.setProp(PROPID_RE_TYPE, "broken");
  o->renderCreate();
  EXPECT_EQ(o->rendElem, nullptr);
  EXPECT_EQ(o->prevRendElem, old);
  EXPECT_EQ(log.lines, Lines{});
  EXPECT_EQ(msgs.got, Lines{"3:not 're' created: own-broken | " + std::to_string(broken)});
  // The handler is a local and must be detached before it goes out of scope.
  scene.errorHandler = nullptr;
  factory_log = nullptr;
}

// Overrides update alone, so whatever else the test calls runs the base class's default.
struct PlainElem : IRenderElem
{
  int updates = 0;
  bool update(Object *) override
  {
    updates++;
    return false;
  }
};

TEST(RenderElemDefaults, PassesSizesAndHits)
{
  PlainElem e;
  e.x = 10, e.y = 20, e.width = 30, e.height = 40;
  e.render(50); // every pass is the default: nothing to see, nothing to break
  e.applyedCss(nullptr, true);
  e.afterCreate(nullptr);
  // applyedCss and afterCreate together make two update calls; the render call before them adds
  // none.
  EXPECT_EQ(e.updates, 2);
  EXPECT_TRUE(e.testViewPort());
  EXPECT_TRUE(e.testViewPort(0, 0, 1, 1));
  EXPECT_FALSE(e.specDataIo(0, nullptr, nullptr));

  e.paddingL = 3, e.paddingR = 4, e.paddingT = 5, e.paddingB = 6;
  // Paddings are taken off the element's size: 30 - 3 - 4 = 23 and 40 - 5 - 6 = 29.
  EXPECT_EQ(e.getSize(), IPoint2(23, 29));
  e.paddingL = e.paddingR = 20000; // the sum wraps as a 16-bit value
  // 20000 + 20000 = 40000 becomes -25536 in 16 bits, so the width grows to 30 + 25536 = 25566
  // while the height is unaffected.
  EXPECT_EQ(e.getSize(), IPoint2(30 - (int16_t)40000, 29));

  // The near edges belong to the element and the far ones do not: x runs from 10 to 39 and y from
  // 20 to 59. The square reaches r pixels to each side, so with r 2 a point at x 8 touches 10,
  // while 7 ends at 9 and 42 begins at 40, both outside. With r 0 it shrinks to the point test.
  struct Hit
  {
    int x, y, r;
    bool in, near;
  } hits[] = {
    {10, 20, 2, true, true},  {39, 59, 2, true, true},   {40, 20, 2, false, true}, {10, 60, 2, false, true},
    {8, 18, 2, false, true},  {7, 20, 2, false, false},  {41, 61, 2, false, true}, {42, 20, 2, false, false},
    {9, 20, 0, false, false}, {40, 59, 0, false, false},
  };
  for (const Hit &h : hits)
  {
    SCOPED_TRACE(std::to_string(h.x) + "," + std::to_string(h.y) + " r" + std::to_string(h.r));
    EXPECT_EQ(e.pointInObj(h.x, h.y), h.in);
    EXPECT_EQ(e.squareCrossObj(h.x, h.y, h.r), h.near);
  }
}
} // namespace
