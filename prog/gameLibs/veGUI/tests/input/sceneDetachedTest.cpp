// Detached content: job ids and their order across frames, work done at once, the frame defaults of the
// layout pass, objects of other scenes, deleted targets, and input blocking with its counts and cursors.
#include "inputFixture.h"
#include "fakePictures.h"
#include <veGUI/mousePointer.h>

using namespace vegui_test;

namespace
{
// The tests work on panel, an empty child of the root. The root rectangle has distinct values, so
// a default copied from it can be recognised in the results.
struct Detached : InputScene
{
  FakePictures pictures;
  Object *panel = nullptr;

  void SetUp() override
  {
    // Must run first: the lines below already use s and its root.
    InputScene::SetUp();
    s->rootPos = IPoint2(5, 7);
    s->rootSize = IPoint2(200, 100);
    panel = obj(s->root, "panel", 0, 0, 10, 10, {}, false);
    panel->props.setProp(PROPID_TAG, "panel");
  }
  static DataBlock block(const char *text)
  {
    DataBlock blk;
    EXPECT_TRUE(blk.loadText(text, (int)strlen(text)));
    return blk;
  }
  Lines children(Object *o)
  {
    Lines r;
    for (Object *c : o->children)
      r.push_back(id_of(c));
    return r;
  }
  // Turns a missing property into the text "null". Building a std::string from a null pointer is
  // undefined, and this way a mismatch prints readably.
  std::string prop(const ObjDynProps &p, int pid)
  {
    const char *v = p.getProp(pid);
    return v ? v : "null";
  }
};

TEST_F(Detached, AsyncRequestsGetIdsFromOneAndRunInOrderAtTheNextAct)
{
  // Each document gives its target a single child with its own id, so the child found under panel
  // tells which load ran last.
  DataBlock a = block("re-type:t=\"plain\" a{ id:t=\"a\" re-type:t=\"plain\" }"), b = block("re-type:t=\"plain\" b{ id:t=\"b\" re-type:t=\"plain\" }");
  s->markObjectDetached(panel, true);
  EXPECT_TRUE(panel->stProps.stFlags & OBJFLAG_CSS_LOCKED);
  // Loads and applies draw their ids from one shared counter, hence 1, 2 and then 3 for the apply.
  EXPECT_EQ(s->loadSceneDetached(panel, a, true), 1);
  EXPECT_EQ(s->loadSceneDetached(panel, b, true), 2);
  EXPECT_EQ(s->applyPendingChangesForDetached(panel, true), 3);
  EXPECT_EQ(s->asyncJobMgrId, -1) << "no job manager";
  EXPECT_EQ(s->lastDetachedJobId, 0);
  EXPECT_TRUE(panel->children.empty()) << "nothing runs before the next act";

  // One act works through the whole queue, and lastDetachedJobId ends at the id of the last job
  // done.
  s->act(0.016f);
  EXPECT_EQ(s->lastDetachedJobId, 3);
  EXPECT_EQ(children(panel), Lines{"b"}) << "the second load replaced the first";
  EXPECT_TRUE(panel->stProps.stFlags & OBJFLAG_CSS_LOCKED) << "the mark stays until the caller lifts it";

  // Work done at once answers -1 and records 0; later ids go on counting.
  EXPECT_EQ(s->loadSceneDetached(panel, a, false), -1);
  EXPECT_EQ(s->lastDetachedJobId, 0);
  EXPECT_EQ(children(panel), Lines{"a"});
  EXPECT_EQ(s->applyPendingChangesForDetached(panel, false), -1);
  EXPECT_EQ(s->lastDetachedJobId, 0);
  // Gets 4, right after 3: the two immediate calls used up no id.
  EXPECT_EQ(s->applyPendingChangesForDetached(panel, true), 4);
  s->act(0.016f);
  EXPECT_EQ(s->lastDetachedJobId, 4);
  // An act with nothing queued leaves the last id alone; it does not fall back to 0.
  s->act(0.016f);
  EXPECT_EQ(s->lastDetachedJobId, 4);

  s->markObjectDetached(panel, false);
  EXPECT_FALSE(panel->stProps.stFlags & OBJFLAG_CSS_LOCKED);
}

TEST_F(Detached, TheLayoutPassGivesAFrameFromTheRootRectangleOnlyWhereOneIsMissing)
{
  // Each property is filled on its own. With only a width of 30 given, the position comes from
  // rootPos (5,7) and the height from rootSize (100), while the width stays 30.
  struct Case
  {
    const char *what;
    const char *pos, *width, *height;
    const char *wantPos, *wantWidth, *wantHeight;
  } cases[] = {
    {"none", nullptr, nullptr, nullptr, "5,7", "200", "100"},
    {"all", "1,2", "30", "40", "1,2", "30", "40"},
    {"width only", nullptr, "30", nullptr, "5,7", "30", "100"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    Object *o = obj(s->root, "o", 0, 0, 10, 10, {}, false);
    o->props.setProp(PROPID_TAG, "o");
    if (c.pos) o->props.setProp(PROPID_POS, c.pos);
    if (c.width) o->props.setProp(PROPID_WIDTH, c.width);
    if (c.height) o->props.setProp(PROPID_HEIGHT, c.height);
    o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    // Starts from automatic sizes, so that the switch to fixed ones can be seen below.
    o->rendElem->flags = IRenderElem::RE_AUTO_H | IRenderElem::RE_AUTO_W;
    s->markObjectDetached(o, true);
    // The counters are global and keep growing from case to case, so only the difference to this
    // copy means anything.
    PerfCounters before = perf_counters;
    EXPECT_EQ(s->applyPendingChangesForDetached(o, false), -1);
    // The default has to arrive in both property sets, not just in the final one.
    for (const ObjDynProps *p : {&o->props, &o->finalProps})
    {
      EXPECT_EQ(prop(*p, PROPID_POS), c.wantPos);
      EXPECT_EQ(prop(*p, PROPID_WIDTH), c.wantWidth);
      EXPECT_EQ(prop(*p, PROPID_HEIGHT), c.wantHeight);
    }
    // Compared for equality under the mask: the two fixed bits must be set and the remaining bits
    // of 0x3C clear.
    EXPECT_EQ(o->rendElem->flags & 0x3C, IRenderElem::RE_FIXED_H | IRenderElem::RE_FIXED_W);
    EXPECT_EQ(perf_counters.cssCount, before.cssCount + 1);
    EXPECT_EQ(perf_counters.layoutCount, before.layoutCount + 1);
    // Not strictly greater, because a short pass can take less than a microsecond.
    EXPECT_GE(perf_counters.cssTimeUs, before.cssTimeUs);
    EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_CSS_LOCKED);
  }
}

TEST_F(Detached, ObjectsOfOtherScenesNullAndDeletedTargetsAreLeftAlone)
{
  // A second scene with its own root; calls on s must notice that this root does not belong to it.
  ObjScene other(nullptr, 1 << 16);
  other.createEmptyScene();
  Object *foreign = other.root;
  DataBlock a = block("re-type:t=\"plain\" a{ id:t=\"a\" re-type:t=\"plain\" }");
  s->markObjectDetached(foreign, true);
  s->markObjectDetached(nullptr, true);
  EXPECT_FALSE(foreign->stProps.stFlags & OBJFLAG_CSS_LOCKED);
  EXPECT_EQ(s->loadSceneDetached(foreign, a, true), -1);
  EXPECT_EQ(s->applyPendingChangesForDetached(nullptr, true), -1);
  // Refused requests return -1 and use up no id, so the next real job still gets 1.
  EXPECT_EQ(s->nextDetachedJobId, 1);
  EXPECT_TRUE(foreign->children.empty());

  // A target deleted before its job runs is not touched; the job still counts as done.
  Object *gone = obj(s->root, "gone", 0, 0, 10, 10, {}, false);
  gone->props.setProp(PROPID_TAG, "gone");
  EXPECT_EQ(s->loadSceneDetached(gone, a, true), 1);
  EXPECT_EQ(s->applyPendingChangesForDetached(gone, true), 2);
  // Deletes the target between queuing and running. The jobs must not follow their pointer to it,
  // yet both ids count as done, so a caller waiting for id 2 is not left waiting.
  s->delObject(s->root, gone, true);
  s->act(0.016f);
  EXPECT_EQ(s->lastDetachedJobId, 2);

  // Jobs still queued when the scene goes are dropped with it.
  EXPECT_EQ(s->loadSceneDetached(panel, a, true), 3);
  // Destroys the scene with job 3 still in its queue. s only points into what scenePtr owned, so
  // it is cleared as well.
  scenePtr.reset();
  s = nullptr;
}

TEST_F(Detached, BlockingCountsNestAndShowTheWaitingCursorAndABlockedSceneLeavesItsQueueUnread)
{
  // "normal" gets index 0 and "wait" index 1, the numbers compared with curIdx below.
  DataBlock cursors = block("normal{path:t=\"n\"} wait{path:t=\"w\"}");
  s->loadCursorData(&cursors);
  ASSERT_TRUE(s->setCursor("normal", false));
  InputBhv *b = bhv("b", 0x1 | 0x4 | 0x40);
  Object *o = obj(s->root, "o", 0, 0, 100, 100, {b});
  s->focusedObj = o;

  s->blockSceneInput("wait");
  // A null name raises the count but leaves the cursor of the first block showing.
  s->blockSceneInput(nullptr);
  EXPECT_EQ(s->inputBlockCount, 2);
  EXPECT_EQ(s->mousePointer->curIdx, 1);
  // The key and the mouse press are treated differently: the key waits in the queue until the
  // scene is unblocked, the press is thrown away on arrival.
  s->onKbdEvent(IEV_KBD_DOWN, 30, 0, L'a');
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 10, 10, 1);
  s->act(0.016f);
  EXPECT_TRUE(log.take().empty()) << "nothing is read while blocked";

  s->unblockSceneInput();
  EXPECT_EQ(s->inputBlockCount, 1);
  EXPECT_EQ(s->mousePointer->curIdx, 1) << "still blocked";
  s->unblockSceneInput();
  EXPECT_EQ(s->inputBlockCount, 0);
  EXPECT_EQ(s->mousePointer->curIdx, 0) << "the default cursor is back";
  // Goes one past the matching number of calls. A count of -1 would make the next block bring it
  // to 0 and so block nothing.
  s->unblockSceneInput();
  EXPECT_EQ(s->inputBlockCount, 0) << "an extra unblock cannot drive the count below 0";

  s->act(0.016f);
  Lines got = log.take();
  EXPECT_FALSE(got.empty()) << "the key queued while blocked is read now";
  bool mouse = false;
  // rfind with position 0 matches only at the start of the line, so this is a prefix test.
  for (const std::string &l : got)
    mouse = mouse || l.rfind("b.lbtn", 0) == 0;
  EXPECT_FALSE(mouse) << "mouse input is dropped while blocked";

  // A complete block and unblock with no act in between; the click queued afterwards has to reach
  // b.
  s->blockSceneInput("wait");
  s->unblockSceneInput();
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 10, 10, 1);
  s->onMouseEvent(IEV_MOUSE_UP, 0, 10, 10, 0);
  s->act(0.016f);
  s->act(0.016f);
  got = log.take();
  bool pressed = false;
  for (const std::string &l : got)
    pressed = pressed || l.rfind("b.lbtn", 0) == 0;
  EXPECT_TRUE(pressed) << "input is not blocked for good";
}
} // namespace
