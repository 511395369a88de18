// Scene construction from its settings, destruction, the list of scenes and the process-wide resets.
#include "sceneFixture.h"
#include "support/recordingGuiRender.h"
#include <veGUI/calculator.h>
#include <veGUI/cssEntry.h>
#include <veGUI/keyRepeater.h>
#include <veGUI/stringHashTable.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <humanInput/hiPointing.h>
#include <ioSys/dataBlock.h>
#include <ioSys/msgIo.h>

using namespace vegui;
using namespace vegui_test;
using vesta_test::CheckCapture;

namespace
{
// Checks what a scene sets up when it is constructed, what it tears down and in which order, and
// the state shared by the whole process: the list behind get_scenes, the static switches of
// ObjScene, and the hotkey, device and shutdown calls. Tests build their own scenes here, as
// locals or with new, after SetUp has installed the capture hooks and a recording renderer.
// Behaviours write to the call log, so the order of destruction can be read as lines of text.
// Tests that change a static setting leave it at a neutral value for those that follow.
struct Lifetime : testing::Test
{
  CallLog log;
  // Its 640 by 480 is what turns up below as the root size of a scene without size settings.
  RecordingGuiRender gui{&log, 640, 480};
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    init_prop_names();
    CheckCapture::clear();
    hooks.install();
    set_gui_renderer(&gui);
  }
  void TearDown() override
  {
    // The renderer is a member of this fixture and dies with it, so the global pointer must be
    // dropped first.
    set_gui_renderer(nullptr);
    hooks.restore();
    vegui_test::reset_test_registries();
  }
};

TEST_F(Lifetime, SettingsAndTheirDefaults)
{
  struct Case
  {
    const char *name;
    const char *blk; // block text, null for no settings block
    // A value missing from the block falls back by itself: the "root" case gives a width of 300
    // but no height, so it expects 300 by 480.
    IPoint2 pos, size;
    int drag, dbl;
    // A KeyRepeater block alone creates no repeater; it needs useKeyRepeater to be set.
    bool repeater;
  } cases[] = {
    {"none", nullptr, {0, 0}, {640, 480}, 5, 250, false},
    {"empty", "", {0, 0}, {640, 480}, 5, 250, false},
    {"root", "rootX:i=10\nrootY:i=20\nrootW:i=300\n", {10, 20}, {300, 480}, 5, 250, false},
    {"timing", "dragdrop-start-len:i=12\ndouble-click-time:i=400\n", {0, 0}, {640, 480}, 12, 400, false},
    {"repeater off", "KeyRepeater{repeatDelay:r=0.3\n}\n", {0, 0}, {640, 480}, 5, 250, false},
    {"repeater on",
      "KeyRepeater{useKeyRepeater:b=yes\nrepeatDelay:i=300\nrepeatFrequency:i=20\nAccelerator{buildUpTime:i=2000\n}\n}\n",
      {0, 0}, {640, 480}, 5, 250, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    DataBlock blk;
    if (c.blk)
    {
      ASSERT_TRUE(blk.loadText(c.blk, (int)strlen(c.blk)));
    }
    // No settings at all and an empty block are separate inputs that must give the same defaults.
    ObjScene s(c.blk ? &blk : nullptr, 4096);
    EXPECT_EQ(s.rootPos, c.pos);
    EXPECT_EQ(s.rootSize, c.size);
    EXPECT_EQ(s.dragStartLen, c.drag);
    EXPECT_EQ(s.dblClickTime, c.dbl);
    ASSERT_EQ(s.keyRepeater != nullptr, c.repeater);
    if (c.repeater)
    {
      // The settings are in milliseconds and repeats per second, the repeater works in seconds:
      // 300 becomes 0.3, 20 per second becomes a period of 0.05, and 2000 becomes 2.
      EXPECT_FLOAT_EQ(s.keyRepeater->delay, 0.3f);
      EXPECT_FLOAT_EQ(s.keyRepeater->period, 1.f / 20);
      EXPECT_FLOAT_EQ(s.keyRepeater->buildUpTime, 2.f);
    }
    EXPECT_TRUE(s.isVisible);
    EXPECT_TRUE(s.updatesEnabled);
    EXPECT_FALSE(s.isChanged);
    EXPECT_FALSE(s.needMouseUpdate);
    // Construction makes no tree. The root comes from createEmptyScene or from loading a scene.
    EXPECT_EQ(s.root, nullptr);
    EXPECT_EQ(s.calc->rootWidth, c.size.x);
    EXPECT_EQ(s.calc->rootHeight, c.size.y);
    EXPECT_EQ(s.dragElemUid, -1);
    EXPECT_EQ(s.lastClickBtn, -1);
    EXPECT_EQ(s.curViewTmIdx, -1);
    EXPECT_EQ(s.asyncJobMgrId, -1);
    ASSERT_NE(s.msg_line, nullptr);
    EXPECT_EQ(s.msg_line->getBufferSize(), 16384);
  }
}

TEST_F(Lifetime, ZeroRootSizeLeavesTheCalculatorAlone)
{
  DataBlock blk;
  // A zero that is given counts as a value and is not replaced by the 640 by 480 of the renderer.
  blk.setInt("rootW", 0);
  blk.setInt("rootH", 0);
  ObjScene s(&blk, 4096);
  EXPECT_EQ(s.rootSize, IPoint2(0, 0));
  EXPECT_EQ(s.calc->rootWidth, 0);
  EXPECT_EQ(s.calc->rootHeight, 0);
}

TEST_F(Lifetime, TouchScreensWidenHitTestsByTheDragThreshold)
{
  // These settings are shared by the whole process, so the complete struct is saved here and put
  // back at the end.
  HumanInput::PointingSettings saved = HumanInput::stg_pnt;
  HumanInput::stg_pnt.touchScreen = true;
  HumanInput::stg_pnt.dragThreshold = 13;
  {
    ObjScene s(nullptr, 4096);
    EXPECT_EQ(s.touchMargin, 13);
  }
  HumanInput::stg_pnt.touchScreen = false;
  {
    ObjScene s(nullptr, 4096);
    // The threshold is still 13 at this point; without a touch screen it must not widen anything.
    EXPECT_EQ(s.touchMargin, 0);
  }
  HumanInput::stg_pnt = saved;
}

TEST_F(Lifetime, PoolBlockIsTheSizeRoundedAsTheHeaderWants)
{
  // (size + 15) rounded down to 8, of which 8 bytes are the header: the character area is size rounded up to 8.
  struct Case
  {
    int size;
    // For 4097: 4097 + 15 = 4112 is already a multiple of 8, and less the 8 header bytes it leaves
    // 4104.
    uint32_t area;
  } cases[] = {{4096, 4096}, {4097, 4104}, {4100, 4104}, {4103, 4104}, {4104, 4104}, {100001, 100008}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.size);
    ObjScene s(nullptr, c.size);
    EXPECT_EQ(s.strTable->poolSize(), c.area);
    // The scene remembers the size as requested, 4097 and not 4104; the rounding concerns the
    // block alone.
    EXPECT_EQ(s.strTableSize, c.size);
  }
}

TEST_F(Lifetime, SceneListGrowsToEightThenByHalf)
{
  std::vector<std::unique_ptr<ObjScene>> made;
  const Tab<ObjScene *> &l = get_scenes();
  // Scenes alive before this test are counted in, so the size checks don't depend on an empty
  // list.
  size_t base = l.size();
  made.emplace_back(new ObjScene(nullptr, 4096));
  // Not an exact 8, because the list belongs to the process and may have grown in an earlier test.
  EXPECT_GE(l.capacity(), 8);
  // Filled to the brim, so that the next scene forces exactly one growth, for example from 8 to
  // 12.
  while (l.size() < l.capacity())
    made.emplace_back(new ObjScene(nullptr, 4096));
  intptr_t cap = l.capacity();
  made.emplace_back(new ObjScene(nullptr, 4096));
  EXPECT_EQ(l.capacity(), cap + cap / 2);
  EXPECT_EQ(l.back(), made.back().get());
  EXPECT_EQ(l.size(), (intptr_t)(base + made.size()));
  // Removes a scene from among the others; the list must close the gap rather than keep a null in
  // it.
  made.erase(made.begin() + 1);
  EXPECT_EQ(l.size(), (intptr_t)(base + made.size()));
  for (intptr_t i = 0; i < l.size(); i++)
    EXPECT_NE(l[i], nullptr);
}

TEST_F(Lifetime, DestroyingOneSceneLeavesTheOtherWorking)
{
  RecordingBehaviour hk{"hk", &log};
  vegui_test::register_test_behaviour("hk", &hk);
  // Builds the root, an object with the given id and a ".kid" below it, both with the behaviour.
  // The style pass at the end is what attaches it, so without that pass the log would stay empty.
  auto make = [&](const char *id) {
    ObjScene *s = new ObjScene(nullptr, 1 << 16);
    s->createEmptyScene();
    Object *o = s->createObject(s->root, -1, -1);
    o->props.setProp(PROPID_ID, id);
    o->props.setAnyProp(PROPID_BEHAVIOUR, "hk");
    s->addObject(s->root, o, -1);
    Object *k = s->createObject(o, -1, -1);
    k->props.setProp(PROPID_ID, (std::string(id) + ".kid").c_str());
    k->props.setAnyProp(PROPID_BEHAVIOUR, "hk");
    s->addObject(o, k, -1);
    s->root->markFullChanged();
    s->applyCss(true);
    return s;
  };
  ObjScene *a = make("a");
  ObjScene *b = make("b");
  Object *pooled = b->createObject(nullptr, -1, -1);
  pooled->props.setProp(PROPID_ID, "b.pool");
  // The pooled object hangs in no tree, so the style pass doesn't reach it and the behaviour is
  // put in by hand.
  pooled->behaviours.push_back(&hk);
  b->objectPool.addEntity(pooled);
  delete a;
  const Tab<ObjScene *> &l = get_scenes();
  EXPECT_EQ(l.find(a), -1);
  EXPECT_GE(l.find(b), 0);
  // Drops the attach lines and those from the deletion of a, so that what follows belongs to b.
  log.lines.clear();
  reset_hotkeys();
  // Children before their parent, the tree before the pool.
  EXPECT_EQ(log.since(0), (Lines{"hk.regHotKeys(b.kid)", "hk.regHotKeys(b)", "hk.regHotKeys(b.pool)"}));
  log.lines.clear();
  clear_devices();
  EXPECT_EQ(log.lines, (Lines{"hk.clearHotKeys(b.kid)", "hk.clearHotKeys(b)", "hk.clearHotKeys(b.pool)"}));
  Object *given_up = b->createObject(nullptr, -1, -1);
  given_up->props.setProp(PROPID_ID, "b.given-up");
  given_up->behaviours.push_back(&hk);
  b->objectPool.addEntity(given_up);
  // Removal from the pool only queues the object. It stays alive until the scene's destructor,
  // which is why its detach line appears in the last check.
  b->objectPool.delEntity(given_up);
  log.lines.clear();
  // Here the parent is detached before its child, the opposite of the order of the two hotkey
  // passes above.
  delete b;
  // The tree, then the pool's pending deletions, then what is left in the pool.
  EXPECT_EQ(log.lines, (Lines{"hk.onDetach(b)", "hk.onDetach(b.kid)", "hk.onDetach(b.given-up)", "hk.onDetach(b.pool)"}));
}

TEST_F(Lifetime, RebuildReinternsTheHoldersInTheirOrder)
{
  // After a rebuild the pool holds the strings in the order the holders gave them: pool entities, the tree,
  // objects being loaded, the rules, the tooltip's object.
  ObjScene s(nullptr, 1 << 16);
  s.createEmptyScene();
  s.loadCssText("rule { text: from-rule; }", nullptr);
  s.cssLoaded();
  Object *pooled = s.createObject(nullptr, -1, -1);
  s.objectPool.addEntity(pooled);
  Object *loading = s.createObject(nullptr, -1, -1);
  s.loadingObjs.push_back(loading);
  // The texts are set in the reverse of the expected order, and the rule's text was interned
  // before them. A rebuild that copied the pool in its old order would therefore fail.
  s.tooltip->obj->props.setProp(PROPID_TEXT, "from-tooltip");
  loading->props.setProp(PROPID_TEXT, "from-loading");
  s.root->props.setProp(PROPID_TEXT, "from-root");
  pooled->props.setProp(PROPID_TEXT, "from-pool");
  s.regatherStrTable(0);
  // Read only after the rebuild, as earlier pointers lead into the old block.
  const char *order[] = {pooled->props.getProp(PROPID_TEXT), s.root->props.getProp(PROPID_TEXT),
    loading->props.getProp(PROPID_TEXT), s.cssRules[0]->props.getProp(PROPID_TEXT),
    s.tooltip->obj->props.getProp(PROPID_TEXT)};
  for (int i = 0; i < 5; i++)
  {
    ASSERT_TRUE(s.strTable->isInPool(order[i])) << i;
    if (i)
    {
      // The new pool is filled from front to back, so a lower address means that the string was
      // interned earlier.
      EXPECT_LT(order[i - 1], order[i]) << i;
    }
  }
  EXPECT_STREQ(order[2], "from-loading");
  // The list must let go of the object before it is deleted, or the scene's destructor would find
  // a dangling pointer. The pooled object stays with its pool.
  s.loadingObjs.clear();
  delete loading;
}

TEST_F(Lifetime, DestructionReportsAndRefusesToRunInsideAct)
{
  Messages msgs;
  ObjScene *s = new ObjScene(nullptr, 4096);
  s->errorHandler = &msgs;
  s->createEmptyScene();
  TreeBhv late{"late", &log};
  ObjBehaviourPair p = {s->root, &late, 3};
  s->pendingAttaches.push_back(p);
  // The hooks capture the assert instead of stopping the process, so the destructor runs to its
  // end and the reports below still come out.
  s->inAct = true;
  void *addr = s;
  delete s;
  EXPECT_TRUE(CheckCapture::hasAssert("inAct == 0"));
  ASSERT_FALSE(CheckCapture::asserts.empty());
  EXPECT_EQ(CheckCapture::asserts[0].msg, "Trying to delete scene from within ObjScene::act()");
  char want[128];
  // The text stops at "maxStrTableUsed=" because the number after it depends on what was interned;
  // count() looks for a part of the message.
  snprintf(want, sizeof(want), "scene %p: strTableSize=4096, maxStrTableUsed=", addr);
  EXPECT_EQ(msgs.count(want, ObjScene::MSG_INFO), 1);
  EXPECT_EQ(msgs.count("for object:[", ObjScene::MSG_WARNING), 1); // the attachment that never succeeded
  snprintf(want, sizeof(want), "%p.~ObjScene", addr);
  int named = 0, stack = 0;
  for (auto &l : CheckCapture::logs)
  {
    // This line must match in full, while the stack dump is known by its prefix alone.
    named += l.second == want;
    stack += l.second.rfind("~ObjScene: ", 0) == 0;
  }
  EXPECT_EQ(named, 1);
  EXPECT_EQ(stack, 1);
}

TEST_F(Lifetime, PatternSizeBoundsAreExclusiveAndTheValueStays)
{
  struct Case
  {
    float mul;
    bool fails;
  } cases[] = {{0.1f, true}, {10.f, true}, {0.11f, false}, {9.99f, false}, {-1.f, true}, {1.f, false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.mul);
    CheckCapture::clear();
    ObjScene::setPatternSizeMul(c.mul);
    EXPECT_EQ(CheckCapture::hasAssert("mul > 0.1 && mul < 10"), c.fails);
    // The assert does not reject the value: even -1 is stored after it fires.
    EXPECT_EQ(patternSizeMul, c.mul);
  }
  // The multiplier is static and outlives the test, so it goes back to 1.
  ObjScene::setPatternSizeMul(1.f);
}

TEST_F(Lifetime, EmptySceneRootAndItsRectangle)
{
  DataBlock blk;
  blk.setInt("rootX", 5);
  blk.setInt("rootY", 6);
  blk.setInt("rootW", 70);
  blk.setInt("rootH", 80);
  ObjScene s(&blk, 1 << 16);
  s.createEmptyScene();
  ASSERT_NE(s.root, nullptr);
  EXPECT_STREQ(s.root->props.getProp(PROPID_TAG), "root");
  EXPECT_STREQ(s.root->finalProps.getProp(PROPID_TAG), "root");
  EXPECT_EQ(s.root->parent, nullptr);
  EXPECT_EQ(s.root->lineN, -1);
  EXPECT_EQ(s.getRootPos(), IPoint2(5, 6));
  EXPECT_EQ(s.getRootSize(), IPoint2(70, 80));
  // Making the empty scene marks it as changed, whereas a newly built scene is unmarked.
  EXPECT_TRUE(s.isChanged);
  s.cssLoaded();
  ASSERT_NE(s.tooltip, nullptr);
  EXPECT_TRUE(s.tooltip->obj->stProps.stFlags & OBJFLAG_TOOLTIP_OBJ);
  ASSERT_NE(s.effectsMgr, nullptr);
  Object *old = s.root;
  // A second call destroys the old root and drops the tooltip and the effects manager too; it was
  // cssLoaded above that had created the tooltip.
  s.createEmptyScene();
  EXPECT_FALSE(Object::isLiveObject(old));
  EXPECT_EQ(s.tooltip, nullptr);
  EXPECT_EQ(s.effectsMgr, nullptr);

  // The root holds a reference to its render element, so it is released before the pointer is
  // cleared. Without an element the size reads as -1, -1, but the position as 0, 0.
  s.root->rendElem->delRef();
  s.root->rendElem = nullptr;
  EXPECT_EQ(s.getRootSize(), IPoint2(-1, -1));
  EXPECT_EQ(s.getRootPos(), IPoint2(0, 0));
}

TEST_F(Lifetime, HideIsPermanentAndStopsTheRepeater)
{
  DataBlock blk;
  // Without this switch keyRepeater would be null and there would be nothing to arm.
  blk.addBlock("KeyRepeater")->setBool("useKeyRepeater", true);
  ObjScene s(&blk, 4096);
  s.keyRepeater->armKey(30);
  s.hide();
  EXPECT_FALSE(s.isVisible);
  EXPECT_FALSE(s.keyRepeater->isActive());
}

TEST_F(Lifetime, FirstMarkDuringTheSecondRecalcDumpsTheStack)
{
  ObjScene s(nullptr, 4096);
  auto dumps = [] {
    int n = 0;
    for (auto &l : CheckCapture::logs)
      n += l.second.find("SCENE_RECALC: guiScene::onFirstMarkChanged on second recalc:") != std::string::npos;
    return n;
  };
  s.markChanged();
  EXPECT_EQ(dumps(), 0);
  // Only the step from unmarked to marked can dump the stack, so the mark left by the first call
  // is taken off by hand.
  s.isChanged = false;
  s.inSecondRecalc = true;
  s.markChanged();
  s.markChanged(); // already marked
  EXPECT_EQ(dumps(), 1);
  EXPECT_TRUE(s.isChanged);
}

TEST_F(Lifetime, GamepadSwitchesGoTogether)
{
  ObjScene::setUseGamepadCursorControl(true);
  EXPECT_TRUE(ObjScene::useGamepadCursorControl);
  EXPECT_TRUE(ObjScene::useRightStickForScroll);
  ObjScene::setUseGamepadCursorControl(false);
  EXPECT_FALSE(ObjScene::useGamepadCursorControl);
  EXPECT_FALSE(ObjScene::useRightStickForScroll);
}

TEST_F(Lifetime, ShutdownDestroysEveryScene)
{
  new ObjScene(nullptr, 4096);
  new ObjScene(nullptr, 4096);
  // The raw pointers are not kept, because the scene list holds them and shutdown() deletes
  // through it. Other scenes may be alive, hence "at least 2".
  EXPECT_GE(get_scenes().size(), 2);
  shutdown();
  EXPECT_EQ(get_scenes().size(), 0);
}
} // namespace
