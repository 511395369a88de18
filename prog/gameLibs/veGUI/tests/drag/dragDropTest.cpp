// Drag and drop on a loaded scene: the start threshold, the floating copy, drops and cancels as the host
// hears them, "dragSupport", the source vanishing mid-drag and the running effect handed back.
#include "dragFixture.h"
#include "../support/spyBehaviour.h"
#include <veGUI/effect.h>
#include <veGUI/effectsMgr.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stringHashTable.h>

#include <string>
#include <vector>

namespace
{
using namespace vegui;
using namespace vegui_test;

// A container with a draggable source at (10,10)-(50,50), a drop target at (100,100)-(150,150) and a plain
// object at (100,10)-(150,60).
const char *const drag_scene = R"(
box{ id:t="cont" position:t="absolute" pos:t="0, 0" size:t="200, 200" behaviour:t="drag"
  box{ id:t="src" position:t="absolute" pos:t="10, 10" size:t="40, 40" behaviour:t="draggable" tooltip:t="tip"
    box{ id:t="k1" position:t="absolute" pos:t="0, 0" size:t="10, 10" }
    box{ id:t="k2" position:t="absolute" pos:t="10, 0" size:t="10, 10" } }
  box{ id:t="dst" position:t="absolute" pos:t="100, 100" size:t="50, 50" behaviour:t="dragDrop" }
  box{ id:t="other" position:t="absolute" pos:t="100, 10" size:t="50, 50" } }
)";

// Tests that loop over cases call TearDown and SetUp by hand at the end of each pass, so the next
// case loads into a fresh fixture and the last SetUp leaves one for gtest's own TearDown.
struct DragDrop : StdScene
{
  // The drag events the host heard, as "ev(uid or 0, data, initializer)".
  std::vector<std::string> dragEvents()
  {
    std::vector<std::string> r;
    // In the expected lists 12 is the start of a drag, 13 a drop on a target and 14 a cancel, so
    // "14(0, null, 2)" is a cancel with no object and no data.
    for (const UserEventRec &e : h->events)
      if (e.ev >= EVENT_DRAG_START && e.ev <= EVENT_DRAG_DROP_CANCEL)
        r.push_back(std::to_string(e.ev) + "(" + (e.uid == srcUid ? std::string("src") : std::to_string(e.uid)) + ", " +
                    (e.data ? "data" : "null") + ", " + std::to_string(e.init) + ")");
    return r;
  }
  // Has to be set before dragEvents is read: while it is 0, an event with uid 0 would print as
  // "src".
  unsigned srcUid = 0;
  Object *cont() { return byId("cont"); }
  // The scene gives the container three children and the copy is appended as the fourth. With
  // another count this returns null, so it cannot find a copy once the source is deleted.
  Object *clone() { return cont()->children.size() == 4 ? cont()->children.back() : nullptr; }

  void loadDrag(const char *css = nullptr)
  {
    load(drag_scene, css);
    srcUid = h->uid("src");
  }
  // Press on the source at (20,20) and move far enough to start.
  void startDrag()
  {
    move(20, 20);
    press(20, 20);
    move(30, 30);
  }
};

TEST_F(DragDrop, StartsOnlyStrictlyBeyondTheStartLength)
{
  struct Case
  {
    int dx, dy;
    // The length is Euclidean with a limit of 5: (3, 4) and (5, 0) are exactly 5 and do not start,
    // while (3, 5) is about 5.83 and (-4, -4) about 5.66 and do, although neither axis exceeds 5.
    bool starts;
  } cases[] = {{3, 4, false}, {5, 0, false}, {0, -5, false}, {6, 0, true}, {3, 5, true}, {-4, -4, true}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
    loadDrag();
    move(25, 25);
    press(25, 25);
    move(short(25 + c.dx), short(25 + c.dy));
    EXPECT_EQ(clone() != nullptr, c.starts);
    EXPECT_EQ(dragEvents(), c.starts ? std::vector<std::string>{"12(src, data, 1)"} : std::vector<std::string>{});
    release(short(25 + c.dx), short(25 + c.dy));
    h->frame();
    EXPECT_EQ(cont()->children.size(), 3) << "no copy stays after the release";
    TearDown();
    SetUp();
  }
}

TEST_F(DragDrop, TheCopyFloatsAbovePlacedAtThePointerOffset)
{
  loadDrag();
  startDrag();
  Object *c = clone();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(h->scene->dragElem, c);
  EXPECT_EQ(h->scene->mouseCaptureObj, cont());
  // One behaviour object serves the name "drag", so its event mask is shared state: it is widened
  // while a drag runs and has to be back at 0 after the release below.
  IBehaviour *drag = get_gui_behaviour(get_gui_behaviour_id("drag"));
  EXPECT_EQ(drag->getEventMask(), 0x37u) << "the container takes every pointer event while dragging";
  EXPECT_STREQ(c->props.getProp(PROPID_ID), "src");
  EXPECT_EQ(rawStr(c, PROPID_POSITION), "absolute");
  EXPECT_EQ(c->stProps.getProp(PROPID_POSITION, 0), 2);
  EXPECT_EQ(rawStr(c, PROPID_ORDER_POPUP), "yes");
  EXPECT_TRUE(c->stProps.stFlags & OBJFLAG_POPUP);
  EXPECT_EQ(raw(c, PROPID_TOOLTIP), nullptr);
  EXPECT_EQ(c->children.size(), 2) << "children are copied";
  EXPECT_EQ(rawStr(byId("src"), PROPID_DISPLAY), "none") << "the source is hidden";

  // The source lies at (10, 10) and was pressed at (20, 20), so the copy stays 10 left of and
  // above the pointer: (31, 33) gives (21, 23). The last point gives (-5, 110), which shows that
  // the copy is not held inside the container.
  for (IPoint2 p : {IPoint2(31, 33), IPoint2(90, 70), IPoint2(5, 120)})
  {
    move((short)p.x, (short)p.y);
    EXPECT_EQ(screen(c), IPoint2(10, 10) + p - IPoint2(20, 20)) << "the press point stays under the pointer";
  }
  release(5, 120);
  EXPECT_EQ(clone(), nullptr);
  EXPECT_EQ(h->scene->dragElem, nullptr);
  EXPECT_EQ(h->scene->dragAuxObj, nullptr);
  EXPECT_EQ(h->scene->mouseCaptureObj, nullptr);
  EXPECT_EQ(drag->getEventMask(), 0u);
}

TEST_F(DragDrop, DropOnATargetAndCancelElsewhere)
{
  struct Case
  {
    const char *name;
    IPoint2 at;
    // A drop still carries the drag data, a cancel carries null.
    std::vector<std::string> events;
  } cases[] = {
    {"on the target", IPoint2(120, 120), {"12(src, data, 1)", "13(src, data, 1)"}},
    {"on a plain object", IPoint2(120, 30), {"12(src, data, 1)", "14(src, null, 1)"}},
    {"on the container", IPoint2(180, 180), {"12(src, data, 1)", "14(src, null, 1)"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    loadDrag();
    startDrag();
    move((short)c.at.x, (short)c.at.y);
    release((short)c.at.x, (short)c.at.y);
    EXPECT_EQ(dragEvents(), c.events);
    EXPECT_EQ(raw(byId("src"), PROPID_DISPLAY), nullptr) << "the source shows again";
    EXPECT_EQ(clone(), nullptr);
    TearDown();
    SetUp();
  }
}

TEST_F(DragDrop, DragCloneYesKeepsTheSourceVisible)
{
  for (bool keep : {true, false})
  {
    SCOPED_TRACE(keep);
    loadDrag(keep ? "#src { drag-clone: yes; }" : "#src { drag-clone: no; }");
    startDrag();
    ASSERT_NE(clone(), nullptr);
    EXPECT_EQ(rawStr(byId("src"), PROPID_DISPLAY), keep ? "<none>" : "none");
    h->frame();
    EXPECT_EQ((byId("src")->stProps.stFlags & OBJFLAG_NONE) != 0, !keep);
    release(30, 30);
    EXPECT_EQ(byId("src")->stProps.stFlags & OBJFLAG_NONE, 0u);
    TearDown();
    SetUp();
  }
}

TEST_F(DragDrop, DragSupportWhileOverATargetAndRemovedOnceAfterIt)
{
  loadDrag();
  startDrag();
  Object *c = clone();
  ASSERT_NE(c, nullptr);
  move(110, 110);
  EXPECT_EQ(rawStr(c, PROPID_DRAG_SUPPORT), "yes");
  move(130, 130);
  EXPECT_EQ(rawStr(c, PROPID_DRAG_SUPPORT), "yes");
  move(120, 30);
  EXPECT_EQ(rawStr(c, PROPID_DRAG_SUPPORT), "<none>") << "the first move over no target removes it";
  // A second move over no target leaves what someone else set.
  c->props.setProp(PROPID_DRAG_SUPPORT, "mine");
  move(125, 35);
  EXPECT_EQ(rawStr(c, PROPID_DRAG_SUPPORT), "mine");
  // Back over the target and off again: removed again.
  move(120, 120);
  // Entering a target overwrites what was set from outside, so "mine" is gone and leaving the
  // target removes the property again.
  EXPECT_EQ(rawStr(c, PROPID_DRAG_SUPPORT), "yes");
  move(180, 180);
  EXPECT_EQ(rawStr(c, PROPID_DRAG_SUPPORT), "<none>");
}

TEST_F(DragDrop, ButtonOnePressCancelsAndOtherButtonsDoNot)
{
  struct Case
  {
    const char *name;
    int btn;
    bool down;
    bool cancels;
  } cases[] = {{"button 1 down", 1, true, true}, {"button 1 up", 1, false, false}, {"middle down", 2, true, false},
    {"drag button down", 20, true, false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    loadDrag();
    startDrag();
    // The pointer stands on the drop target, so a cancel here shows that button 1 wins over a
    // possible drop.
    move(120, 120);
    // The state keeps bit 0 for the held left button and adds the pressed one: button 1 gives 3,
    // button 2 gives 5. The shift for button 20 falls outside the low byte and is masked off,
    // leaving 1.
    q().button(c.down ? IEV_MOUSE_DOWN : IEV_MOUSE_UP, 120, 120, c.btn, c.down ? (1 | (1 << c.btn)) & 0xFF : 1);
    h->frame();
    if (c.cancels)
    {
      EXPECT_EQ(dragEvents(), (std::vector<std::string>{"12(src, data, 1)", "14(src, null, 1)"}));
      EXPECT_EQ(clone(), nullptr);
      EXPECT_EQ(h->scene->mouseCaptureObj, nullptr);
    }
    else
    {
      EXPECT_EQ(dragEvents(), std::vector<std::string>{"12(src, data, 1)"});
      EXPECT_NE(clone(), nullptr);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(DragDrop, ALeftPressDuringTheDragCancels)
{
  loadDrag();
  startDrag();
  // Over the target, so that a drop would show as 13 instead of the expected 14.
  move(120, 120);
  // The release never came: a second press finishes the drag as a cancel.
  q().button(IEV_MOUSE_DOWN, 120, 120, 0, 1);
  h->frame();
  EXPECT_EQ(dragEvents(), (std::vector<std::string>{"12(src, data, 1)", "14(src, null, 1)"}));
  EXPECT_EQ(clone(), nullptr);
}

TEST_F(DragDrop, WithoutAContainerNoCopyAndNoEvent)
{
  load(R"(
box{ id:t="cont" position:t="absolute" pos:t="0, 0" size:t="200, 200"
  box{ id:t="src" position:t="absolute" pos:t="10, 10" size:t="40, 40" behaviour:t="draggable" } }
)");
  move(20, 20);
  press(20, 20);
  // The press already makes the source itself the drag element; when a container takes the start,
  // the copy replaces it.
  EXPECT_EQ(h->scene->dragElem, byId("src")) << "armed";
  move(60, 60);
  move(80, 80);
  EXPECT_EQ(byId("cont")->children.size(), 1);
  EXPECT_EQ(raw(byId("src"), PROPID_DISPLAY), nullptr);
  release(80, 80);
  for (const UserEventRec &e : h->events)
    EXPECT_FALSE(e.ev >= EVENT_DRAG_START && e.ev <= EVENT_DRAG_DROP_CANCEL) << e.ev;
  // Handed over to nobody: the draggable stays the drag element until the next press arms again.
  EXPECT_EQ(h->scene->dragElem, byId("src"));
  EXPECT_EQ(h->scene->mouseCaptureObj, nullptr);
}

TEST_F(DragDrop, ASourceDeletedMidDragCancelsWithNoObjectAndTakesItsCopy)
{
  loadDrag();
  startDrag();
  move(120, 120);
  ASSERT_NE(clone(), nullptr);
  Object *src = byId("src");
  ASSERT_TRUE(h->scene->delObject(cont(), src, false));
  h->frame();
  // Input goes on after the source is gone; the single 14 in the list shows that neither the move
  // nor the release reports a second cancel.
  move(125, 125);
  release(125, 125);
  EXPECT_EQ(dragEvents(), (std::vector<std::string>{"12(src, data, 1)", "14(0, null, 2)"}));
  // Three children plus the copy, less the source and the copy, leave 2. clone() would return null
  // here even with a copy left over, as the count would then be 3.
  EXPECT_EQ(cont()->children.size(), 2) << "no orphan copy stays in the parent";
  EXPECT_EQ(byId("src"), nullptr);
  EXPECT_EQ(h->scene->dragElem, nullptr);
  EXPECT_EQ(h->scene->dragAuxObj, nullptr);
  EXPECT_EQ(h->scene->mouseCaptureObj, nullptr);
  EXPECT_TRUE(h->messageTexts(ObjScene::MSG_ERROR).empty());
}

TEST_F(DragDrop, ACopyDeletedMidDragIsReportedAndTheSourceComesBack)
{
  loadDrag();
  startDrag();
  move(120, 120);
  Object *c = clone();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(h->scene->delObject(cont(), c, false));
  h->frame();
  move(125, 125);
  EXPECT_EQ(h->messageTexts(ObjScene::MSG_ERROR), std::vector<std::string>{"can't get drag element"});
  // Released over the target it last accepted: still a drop.
  release(125, 125);
  EXPECT_EQ(dragEvents(), (std::vector<std::string>{"12(src, data, 1)", "13(src, data, 1)"}));
  EXPECT_EQ(raw(byId("src"), PROPID_DISPLAY), nullptr) << "the source shows again";
  EXPECT_EQ(h->scene->dragElem, nullptr);
  EXPECT_EQ(h->scene->dragAuxObj, nullptr) << "the next drag takes its own source";
  EXPECT_EQ(cont()->children.size(), 3);
  // A second drag works as the first.
  h->events.clear();
  // The scene is not reloaded, so state left behind by the broken first drag would show here.
  startDrag();
  EXPECT_NE(clone(), nullptr);
  release(30, 30);
  EXPECT_EQ(dragEvents(), (std::vector<std::string>{"12(src, data, 1)", "14(src, null, 1)"}));
}

TEST_F(DragDrop, TheStartOfferStopsOnlyAtAnExactTen)
{
  // "row" sits between the source and the container; its spy answers the start offer.
  const char *const nested = R"(
box{ id:t="cont" position:t="absolute" pos:t="0, 0" size:t="200, 200" behaviour:t="drag"
  box{ id:t="row" position:t="absolute" pos:t="0, 0" size:t="200, 100" behaviour:t="rowspy"
    box{ id:t="src" position:t="absolute" pos:t="10, 10" size:t="40, 40" behaviour:t="draggable" } } }
)";
  // The four answers have the bit 0x2 in common, and 0x1A has each bit of 0xA plus one more, so a
  // bit test in place of an exact comparison would fail here.
  for (int answer : {2, 6, 0xA, 0x1A})
  {
    SCOPED_TRACE(answer);
    SpyLog log;
    // The event mask is 0 and receiveEvent is still called, so these offers do not depend on the
    // mask.
    SpyBehaviour spy("rowspy", &log, 0, {{"receiveEvent", answer}});
    register_test_behaviour("rowspy", &spy);
    load(nested);
    srcUid = h->uid("src");
    move(20, 20);
    press(20, 20);
    move(30, 30);
    const bool accepted = answer == 0xA;
    // Not taken, the drag runs and the copy then asks the row whether it accepts the drag.
    std::vector<std::string> asked = {"rowspy.receiveEvent(row, 12, src, 1)"};
    if (!accepted)
      asked.push_back("rowspy.receiveEvent(row, 32, src, 1)");
    EXPECT_EQ(only_slots(log.take(), {"receiveEvent"}), asked);
    EXPECT_EQ(dragEvents(), accepted ? std::vector<std::string>{} : std::vector<std::string>{"12(src, data, 1)"})
      << "the container is asked only when the row did not answer exactly 10";
    // The copy is put beside the source in the source's own parent, so it is row that gains a
    // child, not the container that runs the drag.
    EXPECT_EQ(byId("row")->children.size(), accepted ? 1 : 2);
    release(30, 30);
    TearDown();
    SetUp();
  }
}

TEST_F(DragDrop, TheCopyInheritsTheParentsInputExclusion)
{
  loadDrag();
  move(20, 20);
  press(20, 20);
  // Set between the press and the move, so the press arms the drag without the flag and the start
  // finds it on the source's parent.
  cont()->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
  move(30, 30);
  // Cleared before the check: the copy has to hold a flag of its own, taken when it was made, and
  // not one read from the parent.
  cont()->stProps.stFlags &= ~OBJFLAG_PARENT_DISABLED;
  ASSERT_NE(clone(), nullptr);
  EXPECT_TRUE(clone()->stProps.stFlags & OBJFLAG_PARENT_DISABLED);
  release(30, 30);
}

TEST_F(DragDrop, ADraggableDetachedWhileArmedAsksTheContainerToCancel)
{
  // Deleting a child detaches its parent's behaviours first, so the container sits one level higher.
  load(R"(
box{ id:t="cont" position:t="absolute" pos:t="0, 0" size:t="200, 200" behaviour:t="drag"
  box{ id:t="row" position:t="absolute" pos:t="0, 0" size:t="200, 100"
    box{ id:t="src" position:t="absolute" pos:t="10, 10" size:t="40, 40" behaviour:t="draggable" } } }
)");
  move(20, 20);
  press(20, 20);
  ASSERT_EQ(h->scene->dragElem, byId("src"));
  // Taken while the source still exists. With srcUid at 0 the expected event would print as "src"
  // instead of 0.
  srcUid = h->uid("src");
  ASSERT_TRUE(h->scene->delObject(byId("row"), byId("src"), false));
  EXPECT_EQ(h->scene->dragElem, nullptr);
  EXPECT_EQ(h->scene->mouseCaptureReq, nullptr);
  EXPECT_EQ(dragEvents(), std::vector<std::string>{"14(0, null, 2)"}) << "the container finishes a drag it never had";
  release(20, 20);
}

// An effect that records what the drag asks of it.
struct SpyEffect : TestEffect
{
  std::vector<std::string> *log = nullptr;
  // The answer of saveTo: true lets the effect go on in the source, false has it reset and stopped
  // there.
  bool canContinue = true;
  int start(Object *, bool) override { return START_OK; }
  int act(Object *, int, int) override { return 0; }
  void stop(Object *o, int mode) override { log->push_back("stop(" + id(o) + ", " + std::to_string(mode) + ")"); }
  bool saveTo(Object *o, ObjStProps &, ObjDynProps &) override
  {
    // The copied children have the ids of the originals and are told apart by the popup flag of
    // their parent, the copied root. Without " copy" the log could not show which of the two was
    // saved.
    log->push_back("saveTo(" + id(o) + (o->stProps.stFlags & OBJFLAG_POPUP || (o->parent && o->parent->stProps.stFlags & OBJFLAG_POPUP) ? " copy" : "") + ")");
    return canContinue;
  }
  static std::string id(Object *o)
  {
    const char *s = o->props.getProp(PROPID_ID);
    return s ? s : "?";
  }
};

struct SpyEffects : EffectsMgr
{
  std::vector<std::string> *log;
  SpyEffects(ObjScene &s, std::vector<std::string> *l) : EffectsMgr(s), log(l) {}
  void resetEffect(Object *o, int mode) override
  {
    // Logged before the call is passed on, so "resetEffect" stands ahead of the "stop" that the
    // real manager causes.
    log->push_back("resetEffect(" + SpyEffect::id(o) + ", " + std::to_string(mode) + ")");
    EffectsMgr::resetEffect(o, mode);
  }
};

TEST_F(DragDrop, ARunningEffectGoesBackToTheSource)
{
  struct Case
  {
    const char *name;
    bool continueProp;
    bool canContinue;
    bool k1Running;
    // The hand-back visits the source first, then its children from last to first, so k2 comes
    // before k1.
    std::vector<std::string> log;
  } cases[] = {
    {"continued", true, true, true, {"saveTo(src copy)", "saveTo(k2 copy)", "saveTo(k1 copy)"}},
    {"the effect refuses", true, false, true,
      {"saveTo(src copy)", "resetEffect(src, 3)", "stop(src, 3)", "saveTo(k2 copy)", "resetEffect(k2, 3)", "stop(k2, 3)",
        "saveTo(k1 copy)", "resetEffect(k1, 3)", "stop(k1, 3)"}},
    {"a child without a running effect", true, true, false,
      {"saveTo(src copy)", "saveTo(k2 copy)", "resetEffect(k1, 3)", "stop(k1, 3)"}},
    {"not asked for", false, true, true, {}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    SpyEffect fx;
    fx.log = &log;
    fx.canContinue = c.canContinue;
    // Registered before the scene is loaded, because the css refers to the effect by name and the
    // computed property has to hold this id.
    const int fxId = register_test_effect("spy", &fx);
    ASSERT_GE(fxId, 0);
    std::string css = "#src { effect: spy; } #k1 { effect: spy; } #k2 { effect: spy; }";
    if (c.continueProp)
      css += " #src { draggable-effect-continue: yes; }";
    loadDrag(css.c_str());
    // The old manager is freed because its pointer is overwritten; the swap comes after the load
    // and before the drag, so that resets during the drag are logged.
    delete h->scene->effectsMgr;
    h->scene->effectsMgr = new SpyEffects(*h->scene, &log);
    for (const char *id : {"src", "k1", "k2"})
    {
      Object *o = byId(id);
      ASSERT_EQ(o->stProps.getProp(PROPID_EFFECT, -1), fxId);
      // The running state is set by hand before the start, where the copies are made. k1 may stay
      // without it, and is then reset at the release with no saveTo.
      if (strcmp(id, "k1") != 0 || c.k1Running)
        o->stProps.stFlags |= OBJFLAG_EFFECT_RUNNING | OBJFLAG_EFFECT_ACTIVE;
    }
    startDrag();
    ASSERT_NE(clone(), nullptr);
    const bool pooled = h->scene->effectObj.find(clone()) >= 0;
    EXPECT_EQ(pooled, c.continueProp) << "the copy runs the effect on only when asked";
    // The sources' own flags go, so that only what the hand-back sets is seen.
    for (const char *id : {"src", "k1", "k2"})
      byId(id)->stProps.stFlags &= ~OBJFLAG_EFFECT_ACTIVE;
    // Drops what the start logged; the expected lists cover the release alone.
    log.clear();
    release(30, 30);
    EXPECT_EQ(log, c.log);
    const bool srcPooled = h->scene->effectObj.find(byId("src")) >= 0;
    EXPECT_EQ(srcPooled, c.continueProp && c.canContinue) << "the source joins the effect pool when it continues";
    EXPECT_EQ(clone(), nullptr);
    // fx and log are locals of this pass, so the scene that uses them has to go first.
    TearDown();
    SetUp();
  }
}
} // namespace
