// Tree operations of the scene: insertion, moves, clones, the three deletion forms, delayed deletion, the
// object pool, modal levels with focus restore, attachment retries, dependences, effects and child queries.
#include "sceneFixture.h"
#include "support/fakeRenderElem.h"
#include <veGUI/propNames.h>
#include <ioSys/dataBlock.h>

using namespace vegui;
using namespace vegui_test;
using vesta_test::CheckCapture;

namespace
{
// Base of the fixtures below. The behaviours are its members, so tests can change their answers
// while the scene calls them, and all of them write to one log. Most checks compare that log line
// by line, which is why tests clear it right before the step they examine.
struct SceneTree : SceneFixture
{
  // V is built with 0x100000 and P without it. ChildQueriesAskValueBehavioursFirst relies on this
  // difference: both are given an answer, but P must not be asked for it.
  TreeBhv x{"X", &log}, y{"Y", &log}, ins{"ins", &log, 0x80000}, v{"V", &log, 0x100000}, plain{"P", &log};
  // Asks to be dropped from o1, attaches elsewhere.
  struct Dropper : TreeBhv
  {
    using TreeBhv::TreeBhv;
    // 0x82 is the code that EveryResultCode shows as neither attached, kept nor queued. With 0 for
    // other objects, one instance can drop o1 and still attach to o2 in the same run.
    int onAttach(Object *o) override
    {
      add("onAttach(" + obj_name(o) + ")");
      return obj_name(o) == "o1" ? 0x82 : 0;
    }
  } d{"D", &log};

  void SetUp() override
  {
    // The base creates the scene first. The names must be registered before a test passes them to
    // add(), as in add(p, "a", "X").
    SceneFixture::SetUp();
    vegui_test::register_test_behaviour("V", &v);
    vegui_test::register_test_behaviour("P", &plain);
    vegui_test::register_test_behaviour("D", &d);
    vegui_test::register_test_behaviour("X", &x);
    vegui_test::register_test_behaviour("Y", &y);
    vegui_test::register_test_behaviour("ins", &ins);
  }
  // TheThreeForms calls TearDown and SetUp by hand inside a loop, and the framework calls TearDown
  // once more after the test. Both must therefore stay repeatable as a pair.
  void TearDown() override
  {
    log.lines.clear();
    SceneFixture::TearDown();
  }
};

TEST_F(SceneTree, ChildLineBaseAppliesOnceToTheNextChild)
{
  struct Case
  {
    int base, lineN, wantLine, wantBase;
  } cases[] = {
    {3, -1, 3, -1},
    {3, 2, 5, -1},
    {3, -2, -2, 3}, // out of line placement: the base waits for the next one
    {-1, 4, 4, -1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.base) + " " + std::to_string(c.lineN));
    Object *p = add(scene->root, "p");
    p->childLineBase = (int16_t)c.base;
    p->childColBase = (int16_t)c.base;
    Object *o = scene->createObject(p, c.lineN, c.lineN);
    // The base is applied by the insertion, so the expected numbers hold only after this call;
    // createObject() merely gets the raw c.lineN.
    scene->addObject(p, o, -1);
    EXPECT_EQ(o->lineN, c.wantLine);
    EXPECT_EQ(o->colN, c.wantLine);
    EXPECT_EQ(p->childLineBase, c.wantBase);
    EXPECT_EQ(p->childColBase, c.wantBase);
  }
}

TEST_F(SceneTree, InsertionIntoDisabledAndModalParents)
{
  Object *p = add(scene->root, "p");
  p->stProps.stFlags |= OBJFLAG_DISABLED;
  // A number other than 0 or 1 shows that the child takes over its parent's counter as it is,
  // rather than setting a counter of its own.
  p->modalCounter = 2;
  Object *o = add(p, "o");
  Object *g = scene->createObject(o, -1, -1);
  o->children.push_back(g);
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_PARENT_DISABLED);
  EXPECT_EQ(o->modalCounter, 2);
  EXPECT_EQ(o->parent, p);
  EXPECT_EQ(p->children.back(), o);
  EXPECT_TRUE(scene->isChanged);
  EXPECT_TRUE(scene->needMouseUpdate);

  // A parent disabled by its own parent passes it on as well.
  p->stProps.stFlags &= ~OBJFLAG_DISABLED;
  // p now has just the inherited flag and its counter is 0. The new child q must still end up with
  // the inherited flag, so disabling reaches further than one level down.
  p->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
  p->modalCounter = 0;
  Object *q = add(p, "q");
  EXPECT_TRUE(q->stProps.stFlags & OBJFLAG_PARENT_DISABLED);
  EXPECT_EQ(q->modalCounter, 0);
}

// The size pass makes the element that the object's style asks for.
TEST_F(SceneTree, TheSizePassCreatesTheElementAStyleAsksFor)
{
  register_fake_render_elem("root");
  const int box = register_fake_render_elem("box");
  // Built by hand instead of with add(), so that the element type is already in props when the
  // object enters the tree.
  Object *o = scene->createObject(scene->root, -1, -1);
  o->props.setProp(PROPID_RE_TYPE, "box");
  scene->addObject(scene->root, o, -1);
  scene->recalc();
  // ASSERT rather than EXPECT, because the next line reads through this pointer.
  ASSERT_NE(o->rendElem, nullptr);
  EXPECT_EQ(o->rendElem->typeId, box);
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_NEED_RENDELEM);
}

// Styling clears the changed bit, so the object's own check looks at it before that.
TEST_F(SceneTree, PlainInsertionsAndMovesPassTheirChecks)
{
  // Drops checks recorded during setup, so the loop at the end reports just those that failed in
  // the insertions and the move. Each one is reported with its condition text.
  CheckCapture::asserts.clear();
  Object *a = add(scene->root, "a");
  Object *b = add(a, "b");
  ASSERT_TRUE(scene->moveObjectTo(b, scene->root, 0));
  for (auto &f : CheckCapture::asserts)
    ADD_FAILURE() << "failed check: " << f.cond;
}

// The third argument of insObject() is the sibling to insert after. From [a, b], c after a gives
// [a, c, b]. The sibling given for d is not among the root's children, so d goes to the front: [d,
// a, c, b].
TEST_F(SceneTree, InsObjectPlacesAfterItsSiblingOrFirst)
{
  Object *a = add(scene->root, "a"), *b = add(scene->root, "b");
  Object *foreign = scene->createObject(nullptr, -1, -1);
  Object *c = scene->createObject(scene->root, -1, -1);
  c->props.setProp(PROPID_ID, "c");
  scene->insObject(scene->root, c, a);
  Object *d = scene->createObject(scene->root, -1, -1);
  d->props.setProp(PROPID_ID, "d");
  scene->insObject(scene->root, d, foreign);
  ASSERT_EQ(scene->root->children.size(), 4);
  EXPECT_EQ(scene->root->children[0], d);
  EXPECT_EQ(scene->root->children[1], a);
  EXPECT_EQ(scene->root->children[2], c);
  EXPECT_EQ(scene->root->children[3], b);
  EXPECT_EQ(scene->getObjInd(scene->root, c), 2);
  EXPECT_EQ(scene->getObjInd(scene->root, foreign), -1);
  // This object was created without a parent and was not inserted, so the test has to free it
  // itself.
  delete foreign;
}

TEST_F(SceneTree, BehaviourThatInsertsOrRemovesItselfDoesTheWork)
{
  Object *p = add(scene->root, "p", "ins");
  Object *k = add(p, "k");
  restyle();
  // With this answer the scene hands the insertion over: addObject() makes the call below and
  // leaves p->children alone. The same goes for removeAnswer and the two deletion calls further
  // down.
  ins.insertAnswer = true;
  log.lines.clear();
  Object *o = scene->createObject(p, -1, -1);
  o->props.setProp(PROPID_ID, "o");
  scene->addObject(p, o, 1);
  EXPECT_EQ(log.lines, (Lines{"ins.onInsert(p, o, 1)"}));
  EXPECT_EQ(p->children.size(), 1); // the behaviour keeps it
  EXPECT_EQ(p->behaviours.size(), 1);
  EXPECT_TRUE(scene->needMouseUpdate);

  ins.removeAnswer = true;
  log.lines.clear();
  // The result is true although k stays in the list: it says that the request was handled, not
  // that the child is gone. The behaviour gets the child's index, or -1 when all children are
  // meant.
  EXPECT_TRUE(scene->delObject(p, 0));
  EXPECT_TRUE(scene->delObjectChilds(p));
  EXPECT_EQ(log.lines, (Lines{"ins.onRemove(p, 0)", "ins.onRemove(p, -1)"}));
  EXPECT_EQ(p->children.size(), 1);
  EXPECT_EQ(p->children[0], k);
  // The test behaviour logs the insertion without storing the object, and o is not in p->children,
  // so nothing else would free it.
  delete o;
}

// p(X) > a(X) > a1(Y), b
struct Deletion : SceneTree
{
  // SetUp() assigns all four again, so after a manual TearDown() and SetUp() they point into the
  // new tree, not the old one.
  Object *p = nullptr, *a = nullptr, *a1 = nullptr, *b = nullptr;
  void SetUp() override
  {
    SceneTree::SetUp();
    p = add(scene->root, "p", "X");
    a = add(p, "a", "X");
    a1 = add(a, "a1", "Y");
    b = add(p, "b");
    restyle();
    // Removes what building and styling the tree has logged, so the tests start from an empty log.
    log.lines.clear();
  }
};

// The order has three stages. The parent's behaviour hears of the loss first, then message 28
// passes through the whole doomed subtree, and then the subtree is detached. Both passes visit an
// object before its children and take the last child first: a, a2, a1.
TEST_F(Deletion, FullDeletionNotifiesParentFirstChildrenFromTheLast)
{
  add(a, "a2", "Y");
  restyle();
  log.lines.clear();
  EXPECT_TRUE(scene->delObject(p, 0));
  EXPECT_EQ(log.lines, (Lines{"X.onDetach(p)", "X.receive(a, 28, a, 2)", "Y.receive(a2, 28, a2, 2)",
                         "Y.receive(a1, 28, a1, 2)", "X.onDetach(a)", "Y.onDetach(a2)", "Y.onDetach(a1)"}));
  ASSERT_EQ(p->children.size(), 1);
  EXPECT_EQ(p->children[0], b);
  // a1 was not named in the call; it goes because its parent a was deleted. The pointer is only
  // looked up here, as reading through it would no longer be valid.
  EXPECT_FALSE(Object::isLiveObject(a1));
}

TEST_F(Deletion, TheThreeForms)
{
  struct Case
  {
    const char *name;
    // Forms 0 and 1 give the same calls, so the index is just another way to name the child. The
    // direct form skips both the notice to the parent and message 28, and leaves the detach calls.
    int form; // 0 by index, 1 by object, 2 direct
    bool result;
    Lines calls;
  } cases[] = {
    {"index", 0, true, {"X.onDetach(p)", "X.receive(a, 28, a, 2)", "Y.receive(a1, 28, a1, 2)", "X.onDetach(a)", "Y.onDetach(a1)"}},
    {"object", 1, true, {"X.onDetach(p)", "X.receive(a, 28, a, 2)", "Y.receive(a1, 28, a1, 2)", "X.onDetach(a)", "Y.onDetach(a1)"}},
    {"direct", 2, true, {"X.onDetach(a)", "Y.onDetach(a1)"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // A deletion uses up the tree, so each case gets a new one. The first case also replaces the
    // tree that the framework has just set up.
    TearDown();
    SetUp();
    bool r = c.form == 0 ? scene->delObject(p, 0) : scene->delObject(p, a, c.form == 2);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(log.lines, c.calls);
    EXPECT_EQ(p->children.size(), 1);
    EXPECT_TRUE(scene->isChanged);
  }
}

TEST_F(Deletion, WhatIsNotAChildIsRefused)
{
  Object *stray = scene->createObject(nullptr, -1, -1);
  // p has two children, so 5 lies past the end. This and the negative index must be refused before
  // the child list is read.
  EXPECT_FALSE(scene->delObject(p, 5));
  EXPECT_FALSE(scene->delObject(p, -1));
  EXPECT_FALSE(scene->delObject(p, stray, false));
  EXPECT_FALSE(scene->delObject(nullptr, a, false));
  // In the subtree but not a direct child.
  EXPECT_FALSE(scene->delObject(p, a1, false));
  // Set to false by hand so that the check after the refused direct deletion can tell whether that
  // call set it.
  scene->isChanged = false;
  EXPECT_FALSE(scene->delObject(p, a1, true));
  EXPECT_TRUE(scene->isChanged); // the direct form marks the scene all the same
  EXPECT_EQ(p->children.size(), 2);
  // A refused deletion must not reach any behaviour; otherwise p would be told of a loss that did
  // not happen.
  EXPECT_TRUE(log.lines.empty());
  delete stray;
}

// p is notified once for the whole call, not once per child: b goes as well but has no behaviour,
// so it leaves no line. Unlike delObject() by index, this path sends no message 28.
TEST_F(Deletion, AllChildrenGoFromTheLast)
{
  EXPECT_TRUE(scene->delObjectChilds(p));
  EXPECT_EQ(log.lines, (Lines{"X.onDetach(p)", "X.onDetach(a)", "Y.onDetach(a1)"}));
  EXPECT_TRUE(p->children.empty());
  EXPECT_TRUE(scene->needMouseUpdate);
}

TEST_F(Deletion, DelayedDeletionQueuesOnceAndRefusesTheRoot)
{
  EXPECT_TRUE(scene->delObjectDelayed(a));
  // The second request for a also returns true, but adds no entry, so the queue holds a and b. A
  // repeated entry would have the same object deleted twice.
  EXPECT_TRUE(scene->delObjectDelayed(a));
  EXPECT_TRUE(scene->delObjectDelayed(b));
  EXPECT_FALSE(scene->delObjectDelayed(scene->root));
  EXPECT_FALSE(scene->delObjectDelayed(nullptr));
  ASSERT_EQ(scene->delayedDelete.size(), 2);
  EXPECT_EQ(scene->delayedDelete[0], a);
  EXPECT_EQ(scene->delayedDelete[1], b);
  EXPECT_EQ(p->children.size(), 2); // nothing goes before the frame's end
}

TEST_F(Deletion, MovingDropsDependencesAndReinserts)
{
  Object *q = add(scene->root, "q");
  // The focus is on a1, a child of the moved object, so the check below proves that the whole
  // subtree is released and not just a itself.
  scene->focusedObj = a1;
  scene->hoveredObjs.push_back(a);
  scene->rendObjs.push_back(a);
  scene->rendObjs.push_back(a1);
  // a is listed twice, with a1 in between, so a removal that stopped at the first match would
  // leave an entry behind.
  scene->rendObjs.push_back(a);
  restyle();
  log.lines.clear();
  EXPECT_TRUE(scene->moveObjectTo(a, q, 0));
  EXPECT_EQ(a->parent, q);
  EXPECT_EQ(q->children[0], a);
  EXPECT_EQ(p->children.size(), 1);
  EXPECT_EQ(scene->focusedObj, nullptr);
  EXPECT_TRUE(scene->hoveredObjs.empty());
  EXPECT_TRUE(scene->rendObjs.empty());
  EXPECT_TRUE(a->stProps.stFlags & OBJFLAG_DETACHED_DEPS);
  EXPECT_TRUE(a1->stProps.stFlags & OBJFLAG_DETACHED_DEPS);
  // Only the old parent is notified. a keeps its behaviours through the move, so there is no
  // "X.onDetach(a)" here, unlike in a deletion.
  EXPECT_EQ(log.lines, (Lines{"X.onDetach(p)"}));

  // A parent that lost track of the object: nothing is inserted.
  p->children.clear();
  b->parent = p;
  EXPECT_FALSE(scene->moveObjectTo(b, q, -1));
  EXPECT_EQ(q->children.size(), 1);
  // b is in no child list at this point. Clearing the stale parent and inserting it into q gives
  // it an owner again, so it goes with the tree.
  b->parent = nullptr;
  scene->addObject(q, b, -1);
}

TEST_F(SceneTree, CloneCopiesWhatIsAsked)
{
  struct Notify : ObjScene::IUserEventNotify
  {
    CallLog *log;
    bool onGuiEvent(int, Object *, void *, InitializerType) override { return true; }
    void onUserDataDelete(Object *) override {}
    void cloneObjectEventHandlers(Object *dst, Object *src) override
    {
      // The source's name is logged rather than the copy's, since a copy made without properties
      // has no id to show.
      log->add("cloneHandlers(" + std::to_string(dst != src) + ", " + obj_name(src) + ")");
    }
  } notify;
  notify.log = &log;
  scene->userEventNotify = &notify;
  Object *src = add(scene->root, "src");
  add(src, "k1");
  add(src, "k2");
  // The source gets something to copy for each bit: a final property, an active effect, a flag and
  // a state value, besides its id and two children.
  src->finalProps.setProp(PROPID_TEXT, "final");
  src->stProps.stFlags |= OBJFLAG_EFFECT_ACTIVE | OBJFLAG_TABSTOP;
  src->stProps.setProp(PROPID_LINEN, 7);

  struct Case
  {
    // Each bit is tried alone and then all together: 1 copies props and finalProps, 2 the state
    // flags and values, 4 the effect, 8 the children and 0x10 the event handlers. 1 + 2 + 4 + 8 +
    // 0x10 gives 0x1F.
    unsigned what;
    bool props, st, effect, kids, handlers;
  } cases[] = {
    {0, false, false, false, false, false},  {1, true, false, false, false, false},
    {2, false, true, false, false, false},   {4, false, false, true, false, false},
    {8, false, false, false, true, false},   {0x10, false, false, false, false, true},
    {0x1F, true, true, true, true, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    log.lines.clear();
    scene->effectObj.clear();
    Object *dst = scene->cloneObject(src, scene->root, c.what);
    EXPECT_EQ(dst->parent, scene->root);
    EXPECT_EQ(scene->getObjInd(scene->root, dst), -1); // the caller inserts it
    EXPECT_EQ(dst->props.getProp(PROPID_ID) != nullptr, c.props);
    EXPECT_EQ(dst->finalProps.getProp(PROPID_TEXT) != nullptr, c.props);
    EXPECT_EQ((dst->stProps.stFlags & OBJFLAG_TABSTOP) != 0, c.st);
    EXPECT_EQ(dst->stProps.getProp(PROPID_LINEN, -1), c.st ? 7 : -1);
    // One entry even when the children are cloned too, because the effect flag was set on src and
    // not on k1 or k2.
    EXPECT_EQ(scene->effectObj.size(), c.effect ? (c.kids ? 1 : 1) : 0);
    ASSERT_EQ(dst->children.size(), c.kids ? 2 : 0);
    if (c.kids)
    {
      EXPECT_EQ(dst->children[0]->parent, dst);
      // The bits apply to the children as well. With 8 alone they are created without their ids,
      // and obj_name() then gives "?".
      EXPECT_EQ(obj_name(dst->children[0]), c.props ? "k1" : "?");
      EXPECT_EQ(obj_name(dst->children[1]), c.props ? "k2" : "?");
    }
    // Children are cloned from the last, each after its parent.
    EXPECT_EQ(log.lines, c.handlers ? (c.kids ? Lines{"cloneHandlers(1, src)", "cloneHandlers(1, k2)", "cloneHandlers(1, k1)"}
                                              : Lines{"cloneHandlers(1, src)"})
                                    : Lines{});
    // Holds for what = 0 as well: a new copy is marked as changed whatever was copied into it.
    EXPECT_TRUE(dst->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
    // The list may still hold dst, so it is emptied before dst is freed. The delete is left to the
    // test because the clone has a parent but is not in its child list.
    scene->effectObj.clear();
    delete dst;
  }
  // notify lives on this function's stack while the scene outlives the test body, so the pointer
  // must be cleared before returning.
  scene->userEventNotify = nullptr;
}

// Slots 0 to 2 hold e0, e1 and e2. Slot 1 is freed first and slot 0 second, so e3 gets slot 0 and
// e4 slot 1, and the pool stays at 3 entries.
TEST_F(SceneTree, PoolReusesFreeSlotsLastInFirstOut)
{
  ObjectPool &pool = scene->objectPool;
  Object *e[5];
  for (int i = 0; i < 5; i++)
  {
    e[i] = scene->createObject(nullptr, -1, -1);
    e[i]->props.setProp(PROPID_ID, ("e" + std::to_string(i)).c_str());
  }
  pool.addEntity(e[0]);
  pool.addEntity(e[1]);
  pool.addEntity(e[2]);
  EXPECT_TRUE(e[0]->stProps.stFlags & OBJFLAG_POOL_ENTITY);
  scene->focusedObj = e[1];
  pool.delEntity(e[1]);
  pool.delEntity(e[0]);
  pool.delEntity(e[0]); // gone already: nothing
  EXPECT_EQ(scene->focusedObj, nullptr);
  EXPECT_TRUE(Object::isLiveObject(e[1])); // destroyed by the next pass only
  // Three calls but two entries: the repeated removal of e[0] finds it in no slot and must not
  // queue it again, or act() would destroy it twice.
  ASSERT_EQ(pool.pendingDeletes.size(), 2);
  EXPECT_GE(pool.freeSlots.capacity(), 16);
  pool.addEntity(e[3]);
  pool.addEntity(e[4]);
  EXPECT_EQ(pool.entities[0], e[3]);
  EXPECT_EQ(pool.entities[1], e[4]);
  EXPECT_EQ(pool.entities.size(), 3);
  // Destruction is put off to this call. Until then a removed entity has left its slot but can
  // still be reached by code that holds a pointer to it.
  pool.act();
  EXPECT_FALSE(Object::isLiveObject(e[0]));
  EXPECT_FALSE(Object::isLiveObject(e[1]));
  EXPECT_TRUE(pool.pendingDeletes.empty());
  pool.addEntity(nullptr);
  EXPECT_TRUE(CheckCapture::hasAssert("e"));
}

// Focus f0 under the root; popups opened from blocks.
struct SceneModal : SceneTree
{
  Object *f0 = nullptr;
  DataBlock blk;
  void SetUp() override
  {
    SceneTree::SetUp();
    f0 = add(scene->root, "f0");
    // This is the focus that the first modal level saves, so f0 is what the tests expect back once
    // all levels are closed.
    scene->selectTrg(f0, true, true);
    blk.setStr("id", "popup");
    blk.addBlock("item")->setStr("id", "item");
  }
};

TEST_F(SceneModal, LoadModalMarksThePopupAndSavesTheFocus)
{
  Object *hov = add(scene->root, "hov");
  // Flags and list are set by hand to imitate an object under the mouse. Opening a popup must
  // clear both, or hov would go on looking hovered, pressed and focused behind it.
  hov->stProps.stFlags2 |= OBJFLAG2_HOVERED | OBJFLAG2_PRESSED;
  hov->stProps.stFlags |= OBJFLAG_FOCUSED;
  scene->hoveredObjs.push_back(hov);
  Object *m = scene->loadModal(blk, "popup", scene->root);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->props.getProp(PROPID_ORDER_POPUP), "yes");
  EXPECT_STREQ(m->finalProps.getProp(PROPID_ORDER_POPUP), "yes");
  EXPECT_STREQ(m->props.getProp(PROPID_TAG), "popup");
  EXPECT_TRUE(m->stProps.stFlags & OBJFLAG_POPUP);
  EXPECT_EQ(m->parent, scene->root);
  EXPECT_EQ(m->children.size(), 1);
  EXPECT_TRUE(scene->loadingObjs.empty());
  EXPECT_EQ(scene->modalDepth, 1);
  ASSERT_EQ(scene->modalSelSaver.size(), 1);
  // The saved focus is a uid and not a pointer, so an object deleted while the popup is open
  // leaves no dangling address behind.
  EXPECT_EQ(scene->modalSelSaver[0], (int32_t)f0->uid);
  // The counter tells how many modal levels lie over an object: f0 is behind the popup and gets 1,
  // while the popup itself stays at 0.
  EXPECT_EQ(f0->modalCounter, 1);
  EXPECT_EQ(m->modalCounter, 0);
  EXPECT_TRUE(scene->hoveredObjs.empty());
  EXPECT_EQ(hov->stProps.stFlags2 & (OBJFLAG2_HOVERED | OBJFLAG2_PRESSED), 0u);
  EXPECT_EQ(hov->stProps.stFlags & OBJFLAG_FOCUSED, 0u);

  DataBlock invalid;
  // Needed so that the unclosed block in the next line gives an invalid DataBlock to pass on,
  // instead of stopping the test.
  invalid.setRobustLoad(true);
  invalid.loadText("a{", 2);
  ASSERT_FALSE(invalid.isValid());
  EXPECT_EQ(scene->loadModal(invalid, "popup", scene->root), nullptr);
  // A failed load must not open a level, since there would be no popup whose closing could end it.
  EXPECT_EQ(scene->modalDepth, 1);
  EXPECT_EQ(scene->loadModal(blk, "popup", nullptr), nullptr);
  EXPECT_TRUE(CheckCapture::hasAssert("insert_in"));
}

// The saved focus goes from [f0] to [f0, item1] as the popups open. Closing m1 first removes
// item1, which belonged to the closed popup, and leaves f0 for m2 to restore.
TEST_F(SceneModal, NestedLevelsAndTheFocusTheyRestore)
{
  Object *m1 = scene->loadModal(blk, "popup", scene->root);
  Object *item1 = m1->children[0];
  scene->selectTrg(item1, true, true);
  Object *m2 = scene->loadModal(blk, "popup", scene->root);
  ASSERT_EQ(scene->modalSelSaver.size(), 2);
  EXPECT_EQ(scene->modalSelSaver[1], (int32_t)item1->uid);
  EXPECT_EQ(m1->modalCounter, 1);
  EXPECT_EQ(scene->focusedObj, nullptr); // disabled with m1

  Object *item2 = m2->children[0];
  scene->selectTrg(item2, true, true);
  // Closing the outer level while the inner one is open: its entry goes, the focus stays.
  scene->delModal(m1);
  EXPECT_EQ(scene->focusedObj, item2);
  EXPECT_EQ(scene->modalDepth, 1);
  ASSERT_EQ(scene->modalSelSaver.size(), 1);
  EXPECT_EQ(scene->modalSelSaver[0], (int32_t)f0->uid);

  // Deleting the inner popup ends its level and brings the saved focus back.
  EXPECT_TRUE(scene->delObject(scene->root, m2, false));
  EXPECT_EQ(scene->focusedObj, f0);
  EXPECT_EQ(scene->modalDepth, 0);
  EXPECT_TRUE(scene->modalSelSaver.empty());
}

TEST_F(SceneModal, DoModalMovesTheFocusAndAClosedLevelRestoresIt)
{
  Object *dlg = add(scene->root, "dlg");
  Object *btn = add(dlg, "btn");
  scene->doModal(dlg, btn);
  EXPECT_EQ(scene->focusedObj, btn);
  EXPECT_EQ(scene->modalDepth, 1);
  EXPECT_EQ(f0->modalCounter, 1);
  // This ends the modal level but leaves dlg in the tree, so the same dialog can be opened again
  // below.
  scene->delModal(dlg);
  EXPECT_EQ(scene->focusedObj, f0);
  EXPECT_EQ(f0->modalCounter, 0);
  EXPECT_EQ(scene->modalDepth, 0);

  // A saved focus that has gone since: the focus goes to nothing.
  scene->doModal(dlg, btn);
  // f0 goes while its uid is still saved. When the level closes the uid finds no object, and the
  // focus must not stay on btn either.
  scene->delObject(scene->root, f0, false);
  scene->delModal(dlg);
  EXPECT_EQ(scene->focusedObj, nullptr);
}

struct Attach : SceneTree
{
  Object *o1 = nullptr, *o2 = nullptr;
  // A list apart from scene->pendingAttaches, so tests can tell what a run does to the list it was
  // given from what it adds to the scene's own.
  Tab<ObjBehaviourPair> list{uimem};
  void SetUp() override
  {
    SceneTree::SetUp();
    o1 = add(scene->root, "o1");
    o2 = add(scene->root, "o2");
    // Gives x a bit of its own, so that an attachment can be seen in the object's bhvCommonMask.
    x.setMask(0x1000);
    log.lines.clear();
  }
  void push(Tab<ObjBehaviourPair> &l, Object *o, IBehaviour *b, int attempts = 0)
  {
    ObjBehaviourPair p = {o, b, (uint8_t)attempts};
    l.push_back(p);
  }
};

TEST_F(Attach, EveryResultCode)
{
  struct Case
  {
    // A special outcome needs 0x02 together with a second bit: 0x08 keeps the entry, 0x20 keeps it
    // and queues a retry, 0x80 drops it. So 0x0A is 0x02 + 0x08, while a bare 0x02 counts as a
    // plain success. Hot keys are registered only after a success.
    int result;
    bool attached, stays, queued;
    Lines calls;
  } cases[] = {
    {0, true, false, false, {"X.onAttach(o1)", "X.regHotKeys(o1)"}},
    {1, true, false, false, {"X.onAttach(o1)", "X.regHotKeys(o1)"}},
    {0x02, true, false, false, {"X.onAttach(o1)", "X.regHotKeys(o1)"}}, // one bit of a pair is not the pair
    {0x0A, false, true, false, {"X.onAttach(o1)"}},
    {0x22, false, true, true, {"X.onAttach(o1)"}},
    {0x2A, false, true, true, {"X.onAttach(o1)"}}, // retry wins over keep
    {0x82, false, false, false, {"X.onAttach(o1)"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.result);
    log.lines.clear();
    list.clear();
    scene->pendingAttaches.clear();
    // Put back for each case, since a bit left from an earlier success would make a failed
    // attachment look like a good one.
    o1->bhvCommonMask = 0;
    x.attachResult = c.result;
    push(list, o1, &x);
    bool attached = false;
    int r = scene->runBehAttach(list, attached);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(attached, c.attached);
    EXPECT_EQ(list.size(), c.stays ? 1 : 0);
    EXPECT_EQ(scene->pendingAttaches.size(), c.queued ? 1 : 0);
    EXPECT_EQ((o1->bhvCommonMask & 0x1000) != 0, c.attached);
    EXPECT_EQ(log.lines, c.calls);
  }
}

// The first failed run copies the entry to the scene's list with 1 attempt. The second raises the
// original to 2 but adds no second copy and leaves the copy at 1. Two runs of the scene's own list
// bring the copy to 3, the number in the warning.
TEST_F(Attach, RetriesQueueOnceAndAreReportedWhenTheyEnd)
{
  x.attachResult = 0x22;
  push(list, o1, &x);
  scene->runBehAttach(list);
  scene->runBehAttach(list);
  ASSERT_EQ(scene->pendingAttaches.size(), 1);
  EXPECT_EQ(list[0].attempts, 2);
  EXPECT_EQ(scene->pendingAttaches[0].attempts, 1);
  scene->runBehAttach(scene->pendingAttaches);
  scene->runBehAttach(scene->pendingAttaches);
  EXPECT_EQ(scene->pendingAttaches[0].attempts, 3);
  // The warning comes when the retries end, here by a success, and not at each failed attempt.
  x.attachResult = 0;
  bool attached = false;
  scene->runBehAttach(scene->pendingAttaches, attached);
  EXPECT_TRUE(attached);
  EXPECT_TRUE(scene->pendingAttaches.empty());
  char want[128];
  snprintf(want, sizeof(want), "[beh] error attaching behaviour[%d]:'X' for object:[%p] 3 times", x.getBehaviourId(),
    (void *)o1);
  EXPECT_EQ(msgs.count(want, ObjScene::MSG_WARNING), 1);
}

TEST_F(Attach, AttemptsSaturateAt255)
{
  x.attachResult = 0x22;
  push(scene->pendingAttaches, o1, &x);
  // The counter is a uint8_t, so 300 failures would wrap round to 300 - 256 = 44 if it did not
  // stop at 255. The report then says "more than 255", as the exact number is lost.
  for (int i = 0; i < 300; i++)
    scene->runBehAttach(scene->pendingAttaches);
  EXPECT_EQ(scene->pendingAttaches[0].attempts, 255);
  // Dropped with its object: the report says how often it failed.
  scene->clrAttachBehObj(o1);
  EXPECT_TRUE(scene->pendingAttaches.empty());
  EXPECT_EQ(msgs.count("for object:[", ObjScene::MSG_WARNING), 1);
  EXPECT_EQ(msgs.count("more than 255 times", ObjScene::MSG_WARNING), 1);
}

TEST_F(Attach, DropRemovesTheObjectFromTheRunningListAndGoesOn)
{
  // o1 asks to be dropped; its other entry goes with it, o2's entries are still run. On a list other than the
  // scene's own a restart without the removal never ended.
  push(list, o2, &y);
  push(list, o1, &x);
  push(list, o2, &d);
  push(list, o1, &d);
  // Dropping o1 from a private list must also clear its retries in the scene's list. The 4
  // attempts given here show up in the warning checked below.
  push(scene->pendingAttaches, o1, &x, 4);
  bool attached = false;
  scene->runBehAttach(list, attached);
  EXPECT_TRUE(attached);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(scene->pendingAttaches.empty());
  EXPECT_EQ(log.lines, (Lines{"D.onAttach(o1)", "D.onAttach(o2)", "D.regHotKeys(o2)", "Y.onAttach(o2)", "Y.regHotKeys(o2)"}));
  EXPECT_EQ(msgs.count("4 times", ObjScene::MSG_WARNING), 1);

  // The same on the scene's list.
  log.lines.clear();
  push(scene->pendingAttaches, o2, &y);
  push(scene->pendingAttaches, o1, &x);
  // Here the drop comes second, between two entries for o2. The removal shortens the list while it
  // is being run, yet Y on o2 must be neither skipped nor run twice.
  push(scene->pendingAttaches, o1, &d);
  push(scene->pendingAttaches, o2, &d);
  scene->runBehAttach(scene->pendingAttaches);
  EXPECT_TRUE(scene->pendingAttaches.empty());
  EXPECT_EQ(log.lines, (Lines{"D.onAttach(o2)", "D.regHotKeys(o2)", "D.onAttach(o1)", "Y.onAttach(o2)", "Y.regHotKeys(o2)"}));
}

TEST_F(Attach, ResetBehavioursDetachesInOrderAndForgetsPending)
{
  Object *o = add(scene->root, "o", "X", "Y");
  restyle();
  push(scene->pendingAttaches, o, &x, 2);
  log.lines.clear();
  scene->isChanged = false;
  scene->resetBehaviours(o);
  // Behaviours are detached from first to last here, the opposite of the order in which attach
  // lists are run.
  EXPECT_EQ(log.lines, (Lines{"X.onDetach(o)", "Y.onDetach(o)"}));
  EXPECT_TRUE(o->behaviours.empty());
  EXPECT_TRUE(scene->pendingAttaches.empty());
  EXPECT_TRUE(o->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_TRUE(scene->isChanged);
  EXPECT_EQ(msgs.count("2 times", ObjScene::MSG_WARNING), 1);
}

TEST_F(SceneTree, RemovedObjectLeavesNothingBehind)
{
  Object *o = add(scene->root, "o");
  Object *other = add(scene->root, "other");
  // Must come before the tooltip is used below, since this call creates it.
  scene->cssLoaded(); // tooltip and effects manager
  ASSERT_NE(scene->tooltip, nullptr);
  scene->focusedObj = o;
  scene->mouseCaptureObj = o;
  scene->mouseCaptureReq = o;
  scene->hoveredObjs.push_back(o);
  scene->hoveredObjs.push_back(other);
  scene->rendObjs.push_back(o);
  scene->rendObjs.push_back(other);
  // o stands on both sides of other here and in timers, so the removal has to catch repeated
  // entries and still leave the neighbour in place.
  scene->rendObjs.push_back(o);
  ObjScene::TimerEntry t1 = {o, &x, 0}, t2 = {other, &x, 0};
  scene->timers.push_back(t1);
  scene->timers.push_back(t2);
  scene->timers.push_back(t1);
  scene->tooltip->multiObj = o;
  o->stProps.stFlags2 |= OBJFLAG2_HOVERED | OBJFLAG2_PRESSED | OBJFLAG2_MOUSE_OVER | 0x20000000 | OBJFLAG2_UNDER_WINDOW;
  o->stProps.stFlags |= OBJFLAG_FOCUSED;
  scene->removeObjDependences(o, true);
  EXPECT_EQ(scene->focusedObj, nullptr);
  EXPECT_EQ(scene->mouseCaptureObj, nullptr);
  EXPECT_EQ(scene->mouseCaptureReq, nullptr);
  ASSERT_EQ(scene->hoveredObjs.size(), 1);
  ASSERT_EQ(scene->rendObjs.size(), 1);
  ASSERT_EQ(scene->timers.size(), 1);
  EXPECT_EQ(scene->timers[0].obj, other);
  EXPECT_EQ(scene->tooltip->multiObj, nullptr);
  // The hover, press and mouse-over bits and 0x20000000 go, but OBJFLAG2_UNDER_WINDOW must
  // survive: the cleanup clears chosen bits and not the whole word.
  EXPECT_EQ(o->stProps.stFlags2, (uint32_t)OBJFLAG2_UNDER_WINDOW);
  EXPECT_EQ(o->stProps.stFlags & OBJFLAG_FOCUSED, 0u);
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_DETACHED_DEPS);
  scene->timers.clear();
}

// Accepts all objects, unlike the manager made by cssLoaded(), and logs its calls, so registration
// can be followed past the acceptance check.
struct AcceptingMgr : EffectsMgr
{
  CallLog *log;
  AcceptingMgr(ObjScene &s, CallLog *l) : EffectsMgr(s), log(l) {}
  bool possibleReg(Object *) override { return true; }
  bool startEffect(Object *o) override
  {
    log->add("start(" + obj_name(o) + ")");
    return true;
  }
  void resetEffect(Object *o, int mode) override { log->add("reset(" + obj_name(o) + ", " + std::to_string(mode) + ")"); }
  void stopEffect(Object *o) override { log->add("stop(" + obj_name(o) + ")"); }
};

TEST_F(SceneTree, EffectRegistration)
{
  Object *o = add(scene->root, "o");
  EXPECT_FALSE(scene->regEffectObj(o, true)); // no manager
  scene->cssLoaded();
  EXPECT_FALSE(scene->regEffectObj(o, true)); // this manager takes nothing
  // The old manager is freed before its pointer is overwritten. The test does not delete the new
  // one, as the scene holds it from here on.
  delete scene->effectsMgr;
  scene->effectsMgr = new AcceptingMgr(*scene, &log);
  log.lines.clear();
  EXPECT_TRUE(scene->regEffectObj(o, true));
  EXPECT_TRUE(scene->regEffectObj(o, false));
  EXPECT_TRUE(scene->regEffectObj(o, true));
  // Each registration resets the effect and starts it again, with mode 1 for true and 2 for false.
  // Doing so three times still leaves a single entry in effectObj.
  EXPECT_EQ(log.lines, (Lines{"reset(o, 1)", "start(o)", "reset(o, 2)", "start(o)", "reset(o, 1)", "start(o)"}));
  ASSERT_EQ(scene->effectObj.size(), 1);
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_EFFECT_RUNNING);

  scene->pauseEffect(o, true);
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_EFFECT_PAUSED);
  scene->pauseEffect(o, false);
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_EFFECT_PAUSED);
  EXPECT_EQ(scene->effectObj.size(), 1);

  // Leaving without unregistering only clears the active flag; a transition is reset rather than stopped.
  log.lines.clear();
  o->stProps.stFlags |= OBJFLAG_EFFECT_ACTIVE | OBJFLAG_TRANSITION;
  // With false the object stays registered, and because of the transition flag the manager gets
  // reset(o, 3). The second call, with true and without that flag, gives stop(o) and removes the
  // entry.
  scene->removeEffectDependences(o, false);
  EXPECT_EQ(scene->effectObj.size(), 1);
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE);
  o->stProps.stFlags &= ~OBJFLAG_TRANSITION;
  scene->removeEffectDependences(o, true);
  EXPECT_TRUE(scene->effectObj.empty());
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_EFFECT_RUNNING);
  EXPECT_EQ(log.lines, (Lines{"reset(o, 3)", "stop(o)"}));
}

TEST_F(SceneTree, BrokenEffectStateIsFatal)
{
  Object *o = add(scene->root, "o");
  scene->effectsMgr = new AcceptingMgr(*scene, &log);
  // The scene keeps two records of a running effect, the list and OBJFLAG_EFFECT_RUNNING, and they
  // must agree. Filling in just one of them makes the next registration report a fatal error,
  // which CheckCapture records so that the test can go on.
  scene->effectObj.push_back(o); // listed without its running flag
  scene->regEffectObj(o, false);
  EXPECT_TRUE(CheckCapture::fatalContains("[effects]: registered object is already exist in pool!"));
  scene->effectObj.clear();
  // The list is empty, so the message reads index 3 out of a count of 0.
  scene->delEffectObj(3);
  EXPECT_TRUE(CheckCapture::fatalContains("unregister effect fail: 3 in 0"));
  EXPECT_TRUE(CheckCapture::hasAssert("(effectObj.count() > ind) && effectObj[ind]"));
  o->stProps.stFlags &= ~OBJFLAG_EFFECT_RUNNING;
}

TEST_F(SceneTree, CaptureAskedDuringAPassTakesEffectAfterIt)
{
  struct Grabber : TreeBhv
  {
    using TreeBhv::TreeBhv;
    int onAttach(Object *o) override
    {
      // Only a request is made here. The check in the next line shows that the capture itself is
      // still unset during the pass; it has taken effect by the time add() returns.
      o->scene->mouseCaptureReq = o;
      EXPECT_EQ(o->scene->mouseCaptureObj, nullptr);
      return 0;
    }
  } g{"G", &log};
  vegui_test::register_test_behaviour("G", &g);
  Object *o = add(scene->root, "o", "G");
  EXPECT_EQ(scene->mouseCaptureObj, o);
  // Withdraws the request, so it cannot set the capture again while o is being deleted. The
  // deletion also releases g, a local that ends with this test, before the scene is torn down.
  scene->mouseCaptureReq = nullptr;
  EXPECT_TRUE(scene->delObject(scene->root, o, false));
  EXPECT_EQ(scene->mouseCaptureObj, nullptr);
}

TEST_F(SceneTree, ChildQueriesAskValueBehavioursFirst)
{
  Object *list = add(scene->root, "list", "V");
  Object *k0 = add(list, "k0"), *k1 = add(list, "k1");
  Object *other = add(scene->root, "other", "P");
  restyle();
  log.lines.clear();
  // Without an answer: the children.
  EXPECT_EQ(scene->getChildrenCount(list), 2);
  EXPECT_EQ(scene->getChild(list, 1), k1);
  EXPECT_EQ(scene->getChild(list, 2), nullptr);
  EXPECT_EQ(scene->getChild(list, -1), nullptr);
  EXPECT_EQ(scene->getClonedObject(list, 0), nullptr);
  // From here V answers with values the real children could not give: 7 against 2 children, and k0
  // for index 5, which is out of range.
  v.countAnswer = 7;
  v.childAnswer = k0;
  plain.countAnswer = 9;
  EXPECT_EQ(scene->getChildrenCount(list), 7);
  EXPECT_EQ(scene->getChild(list, 5), k0);
  EXPECT_EQ(scene->getClonedObject(list, 6), k0);
  EXPECT_EQ(scene->getChildrenCount(other), 0); // no value-protocol bit: not asked
  // The first asks go unanswered; a negative index is never asked.
  EXPECT_EQ(log.lines, (Lines{"V.cmd3(list)", "V.cmd4(list)", "V.cmd4(list)", "V.cmd23(list)", "V.cmd3(list)",
                         "V.cmd4(list, 5)", "V.cmd23(list, 6)"}));
  (void)k1;
}

TEST_F(SceneTree, Searches)
{
  Object *a = add(scene->root, "a"), *b = add(a, "b"), *c = add(scene->root, "c");
  b->finalProps.setProp(PROPID_TEXT, "t");
  c->finalProps.setProp(PROPID_TEXT, "t");
  a->finalProps.setProp(PROPID_TEXT, "t");
  EXPECT_EQ(scene->findObject("b", nullptr, PROPID_ID), b);
  // The capital letter is intended: ids are matched without regard to case.
  EXPECT_EQ(scene->findObject("B", a, PROPID_ID), b);
  EXPECT_EQ(scene->findObject("c", a, PROPID_ID), nullptr);
  EXPECT_EQ(scene->findObjByUid(b->uid, nullptr), b);
  EXPECT_EQ(scene->findObjByUid(scene->root->uid, nullptr), scene->root);
  EXPECT_EQ(scene->findObjByUid(0xFFFFFFFFu, nullptr), nullptr);
  EXPECT_TRUE(scene->isObjExist(b, nullptr));
  EXPECT_TRUE(scene->isObjExist(scene->root, nullptr));
  EXPECT_FALSE(scene->isObjExist(c, a));
  Tab<Object *> out(uimem);
  scene->searchObjects("text", out, nullptr);
  ASSERT_EQ(out.size(), 3);
  EXPECT_EQ(out[0], b); // children before their parent, in order
  EXPECT_EQ(out[1], a);
  EXPECT_EQ(out[2], c);
  out.clear();
  scene->searchObjects("no-such-property-name", out, nullptr);
  EXPECT_TRUE(out.empty());

  delete scene->root;
  // Must follow the delete, since a null start means the search begins at the root and would
  // otherwise walk freed memory. With no root, findObject() asserts and returns null, while
  // isObjExist() simply gives false.
  scene->root = nullptr;
  EXPECT_EQ(scene->findObject("b", nullptr, PROPID_ID), nullptr);
  EXPECT_TRUE(CheckCapture::hasAssert("start_from_obj"));
  EXPECT_FALSE(scene->isObjExist(b, nullptr));
}

TEST_F(SceneTree, PopupHidingClimbsUntilABehaviourTakesIt)
{
  Object *p = add(scene->root, "p", "X"), *q = add(p, "q", "Y"), *r = add(q, "r", "Y");
  restyle();
  log.lines.clear();
  // With this answer r's own behaviour takes the message, so the first call stops there. Passing
  // true makes the second call climb on through q to p in spite of the same answer.
  y.receiveAnswer = 2;
  scene->hidePopupForObj(r, INITIALIZER_INPUT, false);
  EXPECT_EQ(log.lines, (Lines{"Y.receive(r, 33, r, 1)"}));
  log.lines.clear();
  scene->hidePopupForObj(r, INITIALIZER_INPUT, true);
  EXPECT_EQ(log.lines, (Lines{"Y.receive(r, 33, r, 1)", "Y.receive(q, 33, r, 1)", "X.receive(p, 33, r, 1)"}));
  scene->setDragElem(q);
  // The drag element is kept as a uid, like the saved focus, and -1 stands for none.
  EXPECT_EQ(scene->dragElemUid, (int32_t)q->uid);
  scene->setDragElem(nullptr);
  EXPECT_EQ(scene->dragElemUid, -1);
}
} // namespace
