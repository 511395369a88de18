// The GUI object: lifetime, live check, stashes, tree queries, hit tests and change marks.
#include "support/testRegistry.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/behaviour.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/factoryRendElem.h>
#include <vestaTest/checkCapture.h>
#include "veguiTestEnv.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>

using namespace vegui;

namespace
{
// Checks GUI objects against a small tree that the tests build by hand, from construction through
// property stashes, queries and change marks to destruction. Helper behaviours, render elements
// and scene callbacks append a line to one shared list when they are detached, released or told
// about user data, and tests compare that list with the expected order of events. The common
// fixture creates the root, links children itself and empties the behaviour lists before the scene
// goes away. Checks that end the program run in child processes under a derived fixture with a
// fixed uid counter. A long churn over thousands of objects and a registry test stand apart from
// that tree.
std::vector<std::string> journal;

// Records its detach and answers two queries. The mask given to the constructor decides which
// queries reach it: with the default 0 the object has no reason to ask it for point hits.
struct RecBhv : vegui_test::TestBehaviour
{
  std::string name;
  bool fullChangeAnswer = true;
  // The default lies outside the points the tests probe, so a behaviour claims a hit only after a
  // test sets this field.
  int hitX = -1000; // answers point queries at this x
  explicit RecBhv(const char *n, uint32_t mask = 0) : name(n) { eventMask = mask; }
  // The id is read from the object's own properties and joined to a string, so an object with a
  // recording behaviour must have PROPID_ID set before it is detached.
  void onDetach(Object *o) override { journal.push_back(name + " detach " + o->props.getProp(PROPID_ID)); }
  int onCmd(Object *, int cmd, int, void *data) override
  {
    if (cmd == GUI_CMD_FULL_CHANGE_QUERY)
    {
      // The answer travels through data, not through the return value. Agreement leaves the
      // caller's bool as it was; only a refusal writes to it.
      if (!fullChangeAnswer)
        *(bool *)data = false;
      return true;
    }
    if (cmd == GUI_CMD_POINT_IN_OBJ)
      return ((int32_t *)data)[0] == hitX;
    return false;
  }
};

struct RecElem : IRenderElem
{
  std::string name;
  RecElem(const char *n, int ax, int ay, int w, int h) : name(n) { x = ax, y = ay, width = w, height = h; }
  // Runs when the last reference is dropped, so the journal shows both the moment of release and
  // whether it happened once.
  ~RecElem() override { journal.push_back(name + " released"); }
};

struct Notify : ObjScene::IUserEventNotify
{
  bool onGuiEvent(int, Object *, void *, InitializerType) override { return true; }
  void onUserDataDelete(Object *o) override { journal.push_back(std::string("user data ") + o->props.getProp(PROPID_ID)); }
};

struct Messages : ObjScene::IErrorHandler
{
  std::vector<std::pair<std::string, int>> got;
  void onMessage(const char *text, ObjScene::MessageType t) override { got.push_back({text, (int)t}); }
};

// Fixture with a scene and an empty root. Members are destroyed in reverse order, so msgs is gone
// before the scene's destructor runs; that is why TearDown takes the error handler away first.
struct Tree : testing::Test
{
  ObjScene scene{nullptr, 65536};
  Notify notify;
  Messages msgs;

  void SetUp() override
  {
    // The list outlives a single test, so entries from an earlier one must be dropped here.
    journal.clear();
    scene.userEventNotify = &notify;
    scene.errorHandler = &msgs;
    scene.root = make(nullptr, "root");
  }
  void TearDown() override
  {
    // The tests' behaviours are gone by now; the tree must not call them while the scene is destroyed.
    if (scene.root)
      strip(scene.root);
    scene.errorHandler = nullptr;
  }
  // Empties the behaviour lists of the whole subtree directly. No onDetach call results, which
  // matters because the listed pointers refer to locals of a finished test body.
  static void strip(Object *o)
  {
    o->behaviours.clear();
    for (Object *c : o->children)
      strip(c);
  }

  // Creates an object and links it under its parent. The id goes into both stores because the
  // journal helpers read props while findObject searches finalProps. An element is added only when
  // both sizes are positive, so leaving them out gives an object without a box.
  Object *make(Object *parent, const char *id, int x = 0, int y = 0, int w = 0, int h = 0)
  {
    Object *o = new Object(scene, parent, -1, -1);
    o->props.setProp(PROPID_ID, id);
    o->finalProps.setProp(PROPID_ID, id);
    if (parent)
      parent->children.push_back(o);
    if (w > 0 && h > 0)
    {
      o->rendElem = new RecElem(id, x, y, w, h);
      // This is the reference the object owns and gives up in its destructor.
      o->rendElem->addRef();
    }
    return o;
  }
  // The list is edited directly, so the object's combined mask must be refreshed afterwards;
  // otherwise the object would not know about the events the new behaviour wants.
  static void attach(Object *o, IBehaviour *b)
  {
    o->behaviours.push_back(b);
    o->updateBhvCommonMask();
  }
};

TEST_F(Tree, ConstructionDefaults)
{
  // Made without the helper, so the parent never lists it and it can be deleted without touching
  // children.
  Object *o = new Object(scene, scene.root, 3, -2);
  EXPECT_EQ(o->stProps.stFlags, 0x400u);
  EXPECT_EQ(o->stProps.stFlags2, 0u);
  EXPECT_EQ(o->rotRef, -2);
  EXPECT_EQ(o->viewTmIdx, -1);
  EXPECT_EQ(o->childLineBase, -1);
  EXPECT_EQ(o->childColBase, -1);
  EXPECT_EQ(o->lineN, 3);
  EXPECT_EQ(o->colN, -2);
  EXPECT_EQ(o->parent, scene.root);
  EXPECT_TRUE(scene.root->children.empty()) << "the scene inserts, not the constructor";
  // Uids come from one running counter. The root was the last object created, so this one gets the
  // next number.
  EXPECT_EQ(o->uid, scene.root->uid + 1);
  EXPECT_EQ(o->props.strTable, scene.strTable);
  EXPECT_EQ(o->styleProps.strTable, scene.strTable);
  EXPECT_EQ(o->finalProps.strTable, scene.strTable);
  EXPECT_TRUE(o->isValid());
  EXPECT_TRUE(Object::isLiveObject(o));
  delete o;
  EXPECT_FALSE(Object::isLiveObject(o));
  EXPECT_FALSE(o->isValid()) << "answered from the live table, without reading the freed object";
}

// A wrong watermark must trip the check and make isValid answer false. The hooks record the failed
// check instead of letting it stop the run, and they are installed only around the one call that
// should fail.
TEST_F(Tree, DamagedWatermarkFailsTheCheck)
{
  Object *o = make(scene.root, "o");
  o->debug_watermark = 0x1234;
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  hooks.install();
  o->validate();
  hooks.restore();
  EXPECT_FALSE(o->isValid());
  // The object is still in the tree, so its mark is put back before teardown walks and destroys
  // it.
  o->debug_watermark = Object::WATERMARK;
  ASSERT_EQ(vesta_test::CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(vesta_test::CheckCapture::asserts[0].cond, "debug_watermark == _MAKE4C('VGUI')");
  // The message contains the object's address, so the expected text can only be built at run time.
  char want[128];
  snprintf(want, sizeof(want), "debug_watermark == _MAKE4C('VGUI') failed for 0x%p, watermark=0x1234", (void *)o);
  EXPECT_EQ(vesta_test::CheckCapture::asserts[0].msg, want);
  EXPECT_TRUE(vesta_test::CheckCapture::fatals.empty());
}

TEST_F(Tree, UidZeroFailsTheCheck)
{
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  // The counter is static and shared by all objects, so it is saved here and put back once the
  // object exists.
  int32_t saved = Object::objectIdCounter;
  Object::objectIdCounter = -1; // the next increment wraps to 0
  hooks.install();
  // With the hooks in place the failed check is only recorded, so construction finishes and the
  // object really carries uid 0.
  Object *o = new Object(scene, nullptr, -1, -1);
  hooks.restore();
  Object::objectIdCounter = saved;
  EXPECT_EQ(o->uid, 0u);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("id>0"));
  delete o;
}

// Fixes the order of teardown for an object and its subtree. The root has everything that needs
// releasing: two elements, two behaviours, user data, a proxy and two stashes.
TEST_F(Tree, DestructionOrder)
{
  RecBhv a("A"), b("B"), c("C"), d("D");
  Object *root = scene.root;
  root->rendElem = new RecElem("root element", 0, 0, 10, 10);
  root->rendElem->addRef();
  root->prevRendElem = new RecElem("root outgoing element", 0, 0, 10, 10);
  root->prevRendElem->addRef();
  attach(root, &a);
  attach(root, &b);
  int data = 0;
  root->setUserData(&data);
  Object *c1 = make(root, "c1");
  attach(c1, &c);
  Object *c2 = make(root, "c2", 0, 0, 5, 5);
  attach(c2, &d);
  c2->setUserData(&data);
  Object *gc = make(c2, "gc");
  attach(gc, &a);
  // One proxy belongs to the root and one to a grandchild, so the test also shows that proxies are
  // cut off from objects destroyed through recursion.
  ProxyObject *p = root->proxy();
  ProxyObject *pc = gc->proxy();
  root->pushProps();
  root->pushProps();

  journal.clear();
  delete scene.root;
  // Keeps TearDown from stripping the deleted tree and the scene from holding a pointer to it.
  scene.root = nullptr;
  // For one object the outgoing element goes first, then the current one, then the behaviours in
  // the order they were attached, then the user data, and only then the children. So c2 and its
  // child gc are finished before c1 starts. Objects without an element or user data simply have no
  // line for it.
  const std::vector<std::string> golden = {
    "root outgoing element released",
    "root element released",
    "A detach root",
    "B detach root",
    "user data root",
    // children from the last to the first, each going through the same steps
    "c2 released",
    "D detach c2",
    "user data c2",
    "A detach gc",
    "C detach c1",
  };
  EXPECT_EQ(journal, golden);
  EXPECT_EQ(p->obj, nullptr);
  EXPECT_EQ(pc->obj, nullptr);
  // The proxies outlive their objects with a null obj. Each was requested once, so one release
  // gives up its last reference.
  ProxyObject::onRelease(p, sizeof(*p));
  ProxyObject::onRelease(pc, sizeof(*pc));
}

TEST_F(Tree, SharedElementIsReleasedOnce)
{
  Object *o = make(scene.root, "o", 0, 0, 4, 4);
  // Both fields now name one element that was referenced once. The destructor has to notice this,
  // since dropping it per field would release it twice.
  o->prevRendElem = o->rendElem; // same element: one reference
  journal.clear();
  // The object is the last child, so this unlinks it. Deleting it while still listed would leave
  // the root with a dangling pointer for teardown to follow.
  scene.root->children.pop_back();
  delete o;
  EXPECT_EQ(journal, std::vector<std::string>({"o released"}));
}

// Each call to proxy() adds a reference to the same handle. Two calls give a count of 2: the first
// release leaves the object's link in place, the second ends the handle and clears scriptProxy.
// When the object dies first, the handle stays and its obj becomes null.
TEST_F(Tree, ProxiesOutliveObjects)
{
  Object *o = make(scene.root, "o");
  ProxyObject *p = o->proxy();
  EXPECT_EQ(o->proxy(), p);
  EXPECT_EQ(p->refCount, 2);
  ProxyObject::onRelease(p, sizeof(*p));
  EXPECT_EQ(o->scriptProxy, p);
  ProxyObject::onRelease(p, sizeof(*p));
  EXPECT_EQ(o->scriptProxy, nullptr);

  p = o->proxy();
  scene.root->children.pop_back();
  delete o;
  EXPECT_EQ(p->obj, nullptr);
  ProxyObject::onRelease(p, sizeof(*p)); // the script drops a handle to a deleted object

  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  hooks.install();
  ProxyObject::onRelease(nullptr, 0);
  hooks.restore();
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("ptr"));
}

TEST_F(Tree, UserDataReplacementIsAnnounced)
{
  int d1 = 0, d2 = 0;
  Object *o = make(scene.root, "o");
  o->setUserData(&d1);
  // The first assignment replaces nothing, so nobody is told. Only overwriting or destroying held
  // data produces a notice.
  EXPECT_TRUE(journal.empty());
  o->setUserData(&d2);
  EXPECT_EQ(journal, std::vector<std::string>({"user data o"}));
  EXPECT_EQ(o->getUserData(), &d2);
}

// Two pushes build a chain: the older stash holds "first", value 1 and position 1,2, the newer one
// "second", value 2 and position 3,4. Pops return them newest first, and a pop with nothing
// stashed reports a message and leaves the properties alone.
TEST_F(Tree, StashChainTwoDeep)
{
  Object *o = make(scene.root, "o");
  o->lineN = 1, o->colN = 2;
  o->props.setProp(PROPID_TEXT, "first");
  o->stProps.setProp(PROPID_VALUE, 1);
  o->stProps.stFlags |= OBJFLAG_TABSTOP;
  o->pushProps();

  o->lineN = 3, o->colN = 4;
  o->props.setProp(PROPID_TEXT, "second");
  o->stProps.setProp(PROPID_VALUE, 2);
  o->pushProps();

  o->lineN = 5, o->colN = 6;
  o->props.setProp(PROPID_TEXT, "third");
  // Set only after the last push, so its absence after the pop shows that the stored set replaces
  // the current one instead of being merged into it.
  o->props.setProp(PROPID_COLOR, "red");
  o->stProps.setProp(PROPID_VALUE, 3);
  o->stProps.stFlags &= ~OBJFLAG_TABSTOP;
  // Two flags changed after the push behave differently: the focus flag survives the pop, while
  // the disabled flag goes back to its stashed state.
  o->stProps.stFlags |= OBJFLAG_FOCUSED | OBJFLAG_DISABLED;

  o->popProps();
  EXPECT_STREQ(o->props.getProp(PROPID_TEXT), "second");
  EXPECT_EQ(o->props.getProp(PROPID_COLOR), nullptr);
  EXPECT_EQ(o->stProps.getProp(PROPID_VALUE, 0), 2);
  EXPECT_EQ(o->lineN, 3);
  EXPECT_EQ(o->colN, 4);
  EXPECT_EQ(o->stProps.getProp(PROPID_LINEN, -99), -99) << "the stash's own marks are dropped";
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_FOCUSED) << "focus stays as it is now";
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_DISABLED);
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_TABSTOP);

  // Focus is dropped on the live object this time, and the second pop must not bring it back.
  o->stProps.stFlags &= ~OBJFLAG_FOCUSED;
  o->popProps();
  EXPECT_STREQ(o->props.getProp(PROPID_TEXT), "first");
  EXPECT_EQ(o->stProps.getProp(PROPID_VALUE, 0), 1);
  EXPECT_EQ(o->lineN, 1);
  EXPECT_EQ(o->colN, 2);
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_FOCUSED);
  // A zero here means that the chain is empty. The churn test below relies on the same value
  // before it pops.
  EXPECT_EQ(o->stProps.getProp(PROPID_LASTDYNPROPSPTR, 0), 0);

  EXPECT_TRUE(msgs.got.empty());
  o->popProps();
  ASSERT_EQ(msgs.got.size(), 1u);
  char want[64];
  snprintf(want, sizeof(want), "no props to pop: %p", (void *)o);
  EXPECT_EQ(msgs.got[0].first, want);
  EXPECT_EQ(msgs.got[0].second, 2);
  EXPECT_STREQ(o->props.getProp(PROPID_TEXT), "first");

  // A chain left behind is freed with the object (the leak checker watches).
  o->pushProps();
  o->pushProps();
}

// Stashed strings live in the scene's pool too, but hang off the object's integer store. A rebuild
// has to find and redirect them as well; the second rebuild shows that they are followed each
// time, not just once.
TEST_F(Tree, StashesFollowPoolRebuilds)
{
  Object *o = make(scene.root, "o");
  o->props.setProp(PROPID_TEXT, "stashed text");
  o->pushProps();
  o->props.setProp(PROPID_TEXT, "current");
  scene.regatherStrTable(0);
  scene.regatherStrTable(0);
  o->popProps();
  EXPECT_STREQ(o->props.getProp(PROPID_TEXT), "stashed text");
  EXPECT_TRUE(scene.strTable->isInPool(o->props.getProp(PROPID_TEXT)));
}

// Later children win where boxes overlap, and a child wins over its parent. Box a covers 0 to 99
// and b covers 50 to 149, so 55,55 lies in both and goes to b, while 65,65 goes to its child b1.
// At 200,200 nothing is hit, as the root has no element of its own.
TEST_F(Tree, ObjectUnderPoint)
{
  Object *a = make(scene.root, "a", 0, 0, 100, 100);
  Object *b = make(scene.root, "b", 50, 50, 100, 100);
  Object *b1 = make(b, "b1", 60, 60, 10, 10);
  Object *a1 = make(a, "a1", 10, 10, 10, 10);
  struct
  {
    short x, y;
    Object *want;
  } cases[] = {{5, 5, a}, {15, 15, a1}, {55, 55, b}, {65, 65, b1}, {120, 120, b}, {200, 200, nullptr}};
  for (auto &c : cases)
    EXPECT_EQ(scene.root->getObjUnderPos(c.x, c.y), c.want) << c.x << "," << c.y;

  for (uint32_t flag : {OBJFLAG_POPUP, OBJFLAG_HIDE, OBJFLAG_NONE, OBJFLAG_DISABLED})
  {
    // A flag on b takes its whole subtree out, so 65,65 falls through to a. The same flag on b1
    // removes only that child and b answers. Each flag is cleared again so that the rounds stay
    // independent.
    b->stProps.stFlags |= flag;
    EXPECT_EQ(scene.root->getObjUnderPos(65, 65), a) << flag;
    b->stProps.stFlags &= ~flag;
    b1->stProps.stFlags |= flag;
    EXPECT_EQ(scene.root->getObjUnderPos(65, 65), b) << flag;
    b1->stProps.stFlags &= ~flag;
  }
  b->modalCounter = 1;
  EXPECT_EQ(scene.root->getObjUnderPos(65, 65), b) << "a modal lock skips the children only";
  // The root's children are now skipped, and without an element the root cannot answer either.
  scene.root->modalCounter = 1;
  EXPECT_EQ(scene.root->getObjUnderPos(65, 65), nullptr);
}

TEST_F(Tree, HitTests)
{
  Object *o = make(scene.root, "o", 10, 10, 20, 20);
  Object *bare = make(scene.root, "bare");
  struct
  {
    int x, y;
    // The box spans 10 to 29 on both axes, with the far edge excluded, so 30,30 misses it. The
    // touch margin of 3 widens it: 7 is 10 - 3 and still counts, 5 does not.
    bool hit, touch;
  } cases[] = {{10, 10, true, true}, {29, 29, true, true}, {30, 30, false, true}, {7, 20, false, true},
    {5, 20, false, false}};
  scene.touchMargin = 3;
  for (auto &c : cases)
  {
    EXPECT_EQ(o->hitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
    EXPECT_EQ(o->touchIncHitTest(c.x, c.y), c.touch) << c.x << "," << c.y;
  }
  EXPECT_FALSE(bare->hitTest(0, 0));
  o->stProps.stFlags |= OBJFLAG_NONE;
  EXPECT_TRUE(o->hitTest(15, 15)) << "a display:none object still answers";
  o->stProps.stFlags |= OBJFLAG_HIDE;
  EXPECT_FALSE(o->hitTest(15, 15));
  EXPECT_FALSE(o->touchIncHitTest(15, 15));
  // Both flags are cleared so that the checks below depend on the transform alone.
  o->stProps.stFlags &= ~(OBJFLAG_HIDE | OBJFLAG_NONE);

  // Drawn under a translation by (100, 0): screen points map back through its inverse.
  ObjScene::ViewTm tm = {{1, 0, 100}, {0, 1, 0}};
  // With this transform the box is seen 100 further right. Screen x 115 maps back to 15, inside 10
  // to 29, while 15 maps back to -85 and misses.
  o->viewTmIdx = scene.pushViewTm(tm);
  EXPECT_TRUE(o->hitTest(115, 15));
  EXPECT_FALSE(o->hitTest(15, 15));
}

// A point counts as inside when the element's box contains it or a behaviour claims it. Passing
// true as the last argument leaves the box out, so 5,5 is accepted with false and refused with
// true. Behaviours are asked only if their mask contains BHV_EV_HIT_TEST.
TEST_F(Tree, BehavioursAnswerPointQueries)
{
  RecBhv plain("plain"), query("query", BHV_EV_HIT_TEST);
  query.hitX = 500;
  Object *o = make(scene.root, "o", 0, 0, 10, 10);
  attach(o, &plain);
  EXPECT_TRUE(o->pointInObj(5, 5, false));
  EXPECT_FALSE(o->pointInObj(5, 5, true));
  EXPECT_FALSE(o->pointInObj(500, 5, false)) << "no behaviour asks for point queries";
  attach(o, &query);
  EXPECT_TRUE(o->pointInObj(500, 5, false));
  EXPECT_TRUE(o->pointInObj(500, 5, true));
  EXPECT_FALSE(o->pointInObj(501, 5, false));
}

TEST_F(Tree, Geometry)
{
  Object *o = make(scene.root, "o", 10, 20, 100, 50);
  Object *bare = make(scene.root, "bare");
  EXPECT_EQ(o->getScreenPos(), IPoint2(10, 20));
  EXPECT_EQ(bare->getScreenPos(), IPoint2(-1, -1));
  struct
  {
    const char *centering;
    // The text gives percentages of the box at 10,20 with size 100 by 50. Without it both are 50:
    // 10 + 50 = 60 and 20 + 25 = 45. "25,10" gives 10 + 25 = 35 and 20 + 5 = 25. "80" sets x alone
    // to 10 + 80 = 90, and y keeps the middle, 45.
    float x, y;
  } cases[] = {{nullptr, 60, 45}, {"0,100", 10, 70}, {"25,10", 35, 25}, {"80", 90, 45}};
  for (auto &c : cases)
  {
    o->finalProps.setProp(PROPID_MOUSE_POINTER_ANCHOR, c.centering);
    Point2 p = o->getCenterCoord();
    EXPECT_FLOAT_EQ(p.x, c.x) << (c.centering ? c.centering : "default");
    EXPECT_FLOAT_EQ(p.y, c.y) << (c.centering ? c.centering : "default");
  }
  Point2 z = bare->getCenterCoord();
  EXPECT_EQ(z.x, 0.f);
  EXPECT_EQ(z.y, 0.f);
}

TEST_F(Tree, Interactivity)
{
  Object *o = make(scene.root, "o");
  EXPECT_FALSE(o->isInteractive()) << "needs interactive:yes";
  o->finalProps.setProp(PROPID_INTERACTIVE, "yes");
  EXPECT_TRUE(o->isInteractive());
  o->props.setProp(PROPID_INTERACTIVE, "no");
  EXPECT_TRUE(o->isInteractive()) << "only final properties count";
  struct
  {
    uint32_t flags, flags2;
    int modal;
    const char *enable, *skip;
    // Each row changes one condition. Hiding, lying under a window, a modal lock, enable "no" and
    // skip "yes" block interaction; a disabled object stays interactive.
    bool want;
  } cases[] = {{OBJFLAG_HIDE, 0, 0, nullptr, nullptr, false}, {OBJFLAG_NONE, 0, 0, nullptr, nullptr, false},
    {0, OBJFLAG2_UNDER_WINDOW, 0, nullptr, nullptr, false}, {0, 0, 1, nullptr, nullptr, false},
    {0, 0, 0, "no", nullptr, false}, {0, 0, 0, "yes", nullptr, true}, {0, 0, 0, nullptr, "yes", false},
    {0, 0, 0, nullptr, "no", true}, {OBJFLAG_DISABLED, 0, 0, nullptr, nullptr, true}};
  for (auto &c : cases)
  {
    // Plain assignment, not OR, so nothing carries over from the previous row. Null texts likewise
    // remove the two properties that an earlier row set.
    o->stProps.stFlags = c.flags;
    o->stProps.stFlags2 = c.flags2;
    o->modalCounter = (int16_t)c.modal;
    o->finalProps.setProp(PROPID_ENABLE, c.enable);
    o->finalProps.setProp(PROPID_SKIP_NAVIGATION, c.skip);
    EXPECT_EQ(o->isInteractive(), c.want) << c.flags << " " << c.flags2 << " " << c.modal;
  }
  o->stProps.stFlags2 = OBJFLAG2_UNDER_WINDOW;
  EXPECT_TRUE(o->isUnderWindow());
}

// The search covers descendants only, reads final properties and goes depth first. With true as
// the last argument letter case is ignored.
TEST_F(Tree, FindObject)
{
  scene.root->finalProps.setProp(PROPID_NAME, "target");
  Object *a = make(scene.root, "a");
  Object *b = make(scene.root, "b");
  Object *a1 = make(a, "a1");
  Object *a1x = make(a1, "a1x");
  Object *b1 = make(b, "b1");
  a1x->finalProps.setProp(PROPID_NAME, "target");
  b1->finalProps.setProp(PROPID_NAME, "Target");
  b->finalProps.setProp(PROPID_NAME, "other");
  a1->props.setProp(PROPID_NAME, "target"); // own properties are not searched

  EXPECT_EQ(scene.root->findObject("TARGET", PROPID_NAME, false), nullptr) << "the object itself is never compared";
  EXPECT_EQ(scene.root->findObject("other", PROPID_NAME, false), b);
  // Three candidates must lose here: the root, which has the same name, a1, which has it only in
  // its own properties, and b1, which is nearer to the root but in the second child's subtree.
  EXPECT_EQ(scene.root->findObject("target", PROPID_NAME, true), a1x) << "the first child's subtree comes first";
  EXPECT_EQ(b->findObject("target", PROPID_NAME, true), b1);
  EXPECT_EQ(scene.root->findObject("a1", PROPID_ID, true), a1);
  // Objects without a name exist in this tree, yet a null text must not match them.
  EXPECT_EQ(scene.root->findObject(nullptr, PROPID_NAME, true), nullptr);

  EXPECT_TRUE(scene.root->isObjExist(a1x));
  EXPECT_FALSE(scene.root->isObjExist(scene.root));
  EXPECT_FALSE(b->isObjExist(a1));
  EXPECT_EQ(scene.root->findObjByUid(b1->uid), b1);
  EXPECT_EQ(scene.root->findObjByUid(scene.root->uid), nullptr);
}

// Moves the object to the end of its parent's list, where it wins overlapping hits, and keeps the
// order of the others: a, b, c becomes b, c, a. Repeating it changes nothing, and an object
// without a parent is left alone.
TEST_F(Tree, BringToTop)
{
  Object *a = make(scene.root, "a");
  Object *b = make(scene.root, "b");
  Object *c = make(scene.root, "c");
  a->bringToTop();
  EXPECT_EQ(scene.root->children[0], b);
  EXPECT_EQ(scene.root->children[1], c);
  EXPECT_EQ(scene.root->children[2], a);
  a->bringToTop();
  EXPECT_EQ(scene.root->children[2], a);
  scene.root->bringToTop(); // no parent
  EXPECT_EQ(scene.root->children.size(), 3);
}

TEST_F(Tree, SwapObject)
{
  RecBhv x("X"), y("Y");
  Object *p1 = make(scene.root, "p1");
  Object *p2 = make(scene.root, "p2");
  Object *a = make(p1, "a");
  // A neighbour that must keep its slot. It tells an exchange in place from removing one object
  // and appending the other.
  Object *k = make(p1, "k");
  Object *b = make(p2, "b");
  attach(a, &x);
  attach(b, &y);
  // New objects start with flags set, so they are cleared here, and the scene's mark below, to
  // make sure that what is seen later comes from the swap.
  a->stProps.stFlags = b->stProps.stFlags = 0;
  scene.isChanged = false;
  a->swapObject(b);
  EXPECT_EQ(journal, std::vector<std::string>({"X detach a", "Y detach b"}));
  EXPECT_EQ(p1->children[0], b);
  EXPECT_EQ(p1->children[1], k);
  EXPECT_EQ(p2->children[0], a);
  EXPECT_EQ(a->parent, p2);
  EXPECT_EQ(b->parent, p1);
  EXPECT_TRUE(a->behaviours.empty());
  EXPECT_TRUE(b->behaviours.empty());
  EXPECT_TRUE(a->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_TRUE(scene.isChanged);
}

TEST_F(Tree, SwapWithAnUnfoundObjectOnlyDropsBehaviours)
{
  RecBhv x("X"), y("Y");
  Object *p1 = make(scene.root, "p1");
  Object *a = make(p1, "a");
  Object *stray = new Object(scene, p1, -1, -1); // claims a parent that does not list it
  // Needed by the detach record, which reads this id.
  stray->props.setProp(PROPID_ID, "stray");
  attach(a, &x);
  attach(stray, &y);
  a->stProps.stFlags = stray->stProps.stFlags = 0;
  scene.isChanged = false;
  // The search for the stray's slot fails, so both lists and parents stay as they are. The
  // behaviours are still detached and both objects marked, because that does not depend on finding
  // the slots.
  a->swapObject(stray);
  EXPECT_EQ(p1->children.size(), 1);
  EXPECT_EQ(p1->children[0], a);
  EXPECT_EQ(a->parent, p1);
  EXPECT_EQ(journal, std::vector<std::string>({"X detach a", "Y detach stray"}));
  EXPECT_TRUE(a->behaviours.empty());
  EXPECT_TRUE(stray->behaviours.empty());
  EXPECT_TRUE(a->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_TRUE(stray->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_TRUE(scene.isChanged);
  // No child list holds it, so the tree would never free it.
  delete stray;
}

// An object whose behaviour refuses keeps itself and its whole subtree unmarked, while its
// siblings are marked as usual. The value protocol bit in the mask lets the query reach the
// behaviour.
TEST_F(Tree, MarkFullChangedSkipsRefusingSubtrees)
{
  RecBhv refuse("refuse", BHV_EV_VALUE_PROTOCOL);
  refuse.fullChangeAnswer = false;
  Object *a = make(scene.root, "a");
  Object *a1 = make(a, "a1");
  Object *b = make(scene.root, "b");
  Object *b1 = make(b, "b1");
  attach(b, &refuse);
  for (Object *o : {scene.root, a, a1, b, b1})
    o->stProps.stFlags = 0;
  scene.root->markFullChanged();
  EXPECT_TRUE(scene.root->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_TRUE(a->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_TRUE(a1->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_FALSE(b->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_FALSE(b1->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  a->stProps.stFlags = 0;
  // The object has no flags, so it is not hidden and the call must leave it untouched.
  a->markHiddenObjChanged();
  EXPECT_EQ(a->stProps.stFlags, 0u);
}

// Detaches all behaviours in order and marks the object and the scene as changed. The combined
// mask is the OR of the attached ones, 0x10 | 0x20 = 0x30, and falls to 0 when recomputed from the
// empty list. With nothing attached a second call marks nothing.
TEST_F(Tree, UpdateDataDetachesAndMarks)
{
  RecBhv x("X", 0x10), y("Y", 0x20);
  Object *o = make(scene.root, "o");
  attach(o, &x);
  attach(o, &y);
  EXPECT_EQ(o->bhvCommonMask, 0x30u);
  o->stProps.stFlags = 0;
  scene.isChanged = false;
  o->updateData();
  EXPECT_EQ(journal, std::vector<std::string>({"X detach o", "Y detach o"}));
  EXPECT_TRUE(o->behaviours.empty());
  EXPECT_TRUE(o->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_TRUE(scene.isChanged);
  o->updateBhvCommonMask();
  EXPECT_EQ(o->bhvCommonMask, 0u);
  o->stProps.stFlags = 0;
  scene.isChanged = false;
  o->updateData();
  EXPECT_FALSE(scene.isChanged);
  EXPECT_EQ(o->stProps.stFlags, 0u);
}

TEST_F(Tree, CopyPropsToFinalCoversTheSubtree)
{
  Object *a = make(scene.root, "a");
  Object *a1 = make(a, "a1");
  a1->props.setProp(PROPID_TEXT, "t");
  // Exists only in the final set, so its disappearance shows that the copy replaces that set and
  // does not merge into it.
  a1->finalProps.setProp(PROPID_COLOR, "stale");
  scene.root->copyPropsToFinal();
  EXPECT_STREQ(a1->finalProps.getProp(PROPID_TEXT), "t");
  EXPECT_EQ(a1->finalProps.getProp(PROPID_COLOR), nullptr);
}

// The scene keeps one timer entry per pair of object and behaviour. Asking again adds no
// duplicate, a second object gets its own entry, and a tooltip object gets none.
TEST_F(Tree, TimerRequestsEnterTheSceneOnce)
{
  RecBhv t("T");
  Object *o = make(scene.root, "o");
  Object *tip = make(scene.root, "tip");
  tip->stProps.stFlags |= OBJFLAG_TOOLTIP_OBJ;
  t.setEvents(o, BHV_EV_TIMER | 0x1);
  EXPECT_EQ(o->bhvCommonMask, BHV_EV_TIMER | 0x1u);
  ASSERT_EQ(scene.timers.size(), 1);
  EXPECT_EQ(scene.timers[0].obj, o);
  EXPECT_EQ(scene.timers[0].bhv, &t);
  t.setEvents(o, BHV_EV_TIMER);
  EXPECT_EQ(scene.timers.size(), 1);
  Object *o2 = make(scene.root, "o2");
  t.setEvents(o2, BHV_EV_TIMER); // the behaviour already has the bit; the second object still gets its entry
  ASSERT_EQ(scene.timers.size(), 2);
  EXPECT_EQ(scene.timers[1].obj, o2);
  RecBhv t2("T2");
  t2.setEvents(tip, BHV_EV_TIMER);
  EXPECT_EQ(scene.timers.size(), 2);
  t2.setEvents(o2, 0x4);
  // The 0x5 is 0x1 from t plus 0x4 from t2. The call for o2 passed only the timer bit, but t still
  // had 0x1 from its call for o, and its whole mask was merged into the object.
  EXPECT_EQ(o2->bhvCommonMask, BHV_EV_TIMER | 0x5u);
  // Although t2 already has the timer bit from the tooltip call, this call did not request it, so
  // no entry is added.
  EXPECT_EQ(scene.timers.size(), 2);
}

// The live check stops the program; it runs in a child process.
bool print_and_exit(const char *msg, const char *, const char *, int)
{
  fprintf(stderr, "%s\n", msg ? msg : "");
  return true;
}

// Fixture for checks that end the process. In the threadsafe style the child starts the test
// program anew and runs setup again, so the uids in the messages must not depend on earlier tests.
struct LiveCheckDeathTest : Tree
{
  void SetUp() override
  {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs the test again from here, so both see the same uids.
    Object::objectIdCounter = 5000000;
    // Must come after the counter is set: the root takes 5000001 here, so the first object a test
    // makes gets 5000002.
    Tree::SetUp();
    vgs_fatal_handler = &print_and_exit;
  }
  void TearDown() override
  {
    vgs_fatal_handler = nullptr;
    Tree::TearDown();
  }
};

TEST_F(LiveCheckDeathTest, UseOfADestroyedObject)
{
  Object *o = make(scene.root, "o");
  scene.root->children.pop_back();
  unsigned id = o->uid;
  delete o;
  EXPECT_FALSE(Object::isLiveObject(o));
  // The expected message spells this number out, so a mismatch should stop the test here and not
  // show up as a confusing text difference.
  ASSERT_EQ(id, 5000002u);
  // The text is used as a regular expression, hence the escaped brackets. The first number is the
  // object's uid, the bracketed one the current counter.
  std::string want = "ERROR: object with id = 5000002 \\[5000002\\] has been deleted or not exist!";
  EXPECT_EXIT(o->validate(), testing::ExitedWithCode(1), want);
  EXPECT_EXIT(o->popProps(), testing::ExitedWithCode(1), want);
}

TEST_F(LiveCheckDeathTest, NeverMadeObject)
{
  // Zeroed storage of the right size and alignment that no constructor has touched, so it is not
  // in the live table. The message gives its id as -1.
  alignas(Object) static char fake[sizeof(Object)] = {};
  EXPECT_EXIT(((Object *)fake)->validate(), testing::ExitedWithCode(1),
    "ERROR: object with id = -1 \\[[0-9]+\\] has been deleted or not exist!");
}

TEST_F(LiveCheckDeathTest, UidAboveTheCounter)
{
  Object *o = make(scene.root, "o");
  ASSERT_EQ(Object::objectIdCounter, 5000002);
  EXPECT_EXIT(
    {
      o->uid = 5000007;
      o->validate();
    },
    testing::ExitedWithCode(1), "ERROR: object with id = 5000007 \\[5000002\\] has been deleted or not exist!");
  o->validate(); // untouched in this process
}

TEST_F(LiveCheckDeathTest, DestroyingTwice)
{
  Object *o = make(scene.root, "o");
  scene.root->children.pop_back();
  delete o;
  // The destructor makes the live check too, so the second delete ends the child before anything
  // is freed again.
  EXPECT_EXIT(delete o, testing::ExitedWithCode(1), "has been deleted or not exist!");
}

// Every string held by the object, its stashes and its subtree lies in the current pool and reads as text.
void expect_all_pooled(const Object *o, const StringHashTable &t, int &rows)
{
  std::vector<const ObjDynProps *> stores = {&o->props, &o->finalProps, &o->styleProps};
  for (const ObjStProps *st = &o->stProps; st;)
  {
    // Stash addresses are kept as integers in the integer store. Each stash's own integer store
    // points to the next older one, and a zero ends the walk.
    const ObjDynProps *dyn = (const ObjDynProps *)(intptr_t)st->getProp(PROPID_LASTDYNPROPSPTR, 0);
    if (!dyn)
      break;
    stores.push_back(dyn);
    st = (const ObjStProps *)(intptr_t)st->getProp(PROPID_LASTSTPROPSPTR, 0);
  }
  for (const ObjDynProps *d : stores)
    for (const ObjDynProps::Row &r : d->props)
    {
      ASSERT_TRUE(t.isInPool(r.str)) << "object " << o->uid << " property " << r.propId;
      // The churn test formats its texts in a 64 byte buffer, so a longer one means the pointer no
      // longer leads to a proper string.
      ASSERT_LT(strlen(r.str), 64u);
      rows++;
    }
  for (const Object *c : o->children)
    expect_all_pooled(c, t, rows);
}

// Many objects churning texts through many rebuilds: any pointer left in a freed block fails under ASan at once.
TEST(PoolChurn, ObjectsSurviveManyRebuilds)
{
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  hooks.install();
  ObjScene scene(nullptr, 16384);
  scene.root = new Object(scene, nullptr, -1, -1);
  const int n = 5000;
  std::vector<Object *> objs;
  for (int i = 0; i < n; i++)
  {
    // Builds three levels: the first 50 objects sit under the root and the others are spread over
    // those 50. Object 137, for example, goes under object 37.
    Object *parent = i < 50 ? scene.root : objs[i % 50];
    Object *o = new Object(scene, parent, -1, -1);
    parent->children.push_back(o);
    objs.push_back(o);
  }
  for (int i = 0; i < 10; i++)
  {
    // Pool entities have no parent and cannot be reached from the root, so a rebuild must visit
    // them separately.
    Object *p = new Object(scene, nullptr, -1, -1);
    p->stProps.stFlags |= OBJFLAG_POOL_ENTITY;
    scene.objectPool.addEntity(p);
  }
  char buf[64];
  // A fixed seed keeps every run the same. The arithmetic is unsigned and wraps as intended.
  uint32_t rng = 86;
  auto next = [&rng]() { return rng = rng * 1664525u + 1013904223u; };
  for (int round = 0; round < 6; round++)
  {
    for (int i = 0; i < n; i++)
    {
      Object *o = objs[i];
      snprintf(buf, sizeof(buf), "text %d/%u", i, next() % 97);
      o->props.setProp(PROPID_TEXT, buf);
      snprintf(buf, sizeof(buf), "final %u", next() % 5000);
      o->finalProps.setProp(PROPID_TEXT, buf);
      if (next() % 7 == 0)
        o->styleProps.setProp(PROPID_COLOR, o->props.getProp(PROPID_TEXT)); // a pooled pointer handed on
      if (next() % 50 == 0)
        o->pushProps();
      else if (next() % 60 == 0 && o->stProps.getProp(PROPID_LASTDYNPROPSPTR, 0))
        o->popProps();
      Object *p = scene.objectPool.entities[i % 10];
      snprintf(buf, sizeof(buf), "pool %u", next() % 300);
      p->props.setProp(PROPID_VALUE, buf);
    }
    int rows = 0;
    expect_all_pooled(scene.root, *scene.strTable, rows);
    for (Object *p : scene.objectPool.entities)
      expect_all_pooled(p, *scene.strTable, rows);
    // Each object has a text in its own and in its final store, which gives 2 * n rows, and the
    // pool entities add more. This guards against a walk that passes because it saw nothing.
    ASSERT_GT(rows, 2 * n);
  }
  hooks.restore();
  int rebuilds = 0;
  for (auto &l : vesta_test::CheckCapture::logs)
    rebuilds += l.second.find(".regatherStrTable done") != std::string::npos;
  EXPECT_GT(rebuilds, 10);
  for (int i = 0; i < n; i++)
  {
    // Pops may have brought back an older text, so the number after the slash is unknown. The part
    // with the index must match, since an object's stashes only ever hold its own texts.
    snprintf(buf, sizeof(buf), "text %d/", i);
    const char *t = objs[i]->props.getProp(PROPID_TEXT);
    ASSERT_TRUE(t && strncmp(t, buf, strlen(buf)) == 0) << i;
    ASSERT_TRUE(scene.strTable->isInPool(t));
    // The copy has a different address, so getting the same pointer back shows that the table
    // still recognises its strings after the rebuilds.
    ASSERT_EQ(scene.strTable->addStr(std::string(t).c_str()), t);
  }
  EXPECT_TRUE(vesta_test::CheckCapture::fatals.empty());
}

// The registries are shared by the whole process, so they are emptied both before and after each
// test.
struct Registries : testing::Test
{
  void SetUp() override { vegui_test::reset_test_registries(); }
  void TearDown() override { vegui_test::reset_test_registries(); }
};

IRenderElem *make_plain() { return new IRenderElem; }

TEST_F(Registries, ElementTypesAndBehaviours)
{
  RecBhv b("b");
  // Ids are handed out from 0 in order of registration. That is why "root" goes first: an unknown
  // type name falls back to id 0, with one error in the log.
  EXPECT_EQ(vegui_test::register_test_rendelem_type("root", &make_plain), 0);
  EXPECT_EQ(vegui_test::register_test_rendelem_type("box", &make_plain), 1);
  EXPECT_EQ(get_gui_rendelem_type("BOX"), 1);
  IRenderElem *re = create_gui_rendelem(1);
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->getRefCount(), 1) << "handed over with its one reference";
  // The caller owns the reference it was given and has to drop it.
  re->delRef();
  EXPECT_EQ(create_gui_rendelem(7), nullptr);

  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  hooks.install();
  EXPECT_EQ(get_gui_rendelem_type("nope"), 0) << "an unknown type takes the id of root";
  EXPECT_EQ(get_gui_effect_id("nofx"), -1);
  hooks.restore();
  EXPECT_TRUE(vesta_test::CheckCapture::fatals.empty()) << "a bad type name is not fatal";
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR, "not exist element: 'nope'"), 1);

  // Behaviours are numbered separately from element types, again from 0, and the behaviour learns
  // its own id. Lookup ignores case, while the name is returned as registered.
  EXPECT_EQ(vegui_test::register_test_behaviour("Button", &b), 0);
  EXPECT_EQ(b.getBehaviourId(), 0);
  EXPECT_EQ(get_gui_behaviour_id("button"), 0);
  EXPECT_EQ(get_gui_behaviour(0), &b);
  EXPECT_EQ(get_gui_behaviour(1), nullptr);
  EXPECT_STREQ(get_behaviour_name_slow(0), "Button");
  EXPECT_EQ(get_gui_effect(-1), nullptr);
}
} // namespace
