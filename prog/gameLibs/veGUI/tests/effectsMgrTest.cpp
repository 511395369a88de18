// The effects manager on a scriptable effect: start retries, frames, pause, reset, the forbid bit, copies.
#include "sceneFixture.h"
#include "support/valueBhv.h"
#include <veGUI/effectsMgr.h>

#include <math.h>

using namespace vegui_test;

namespace
{
// A bit of stFlags2, not of stFlags where the effect state bits live.
constexpr uint32_t NO_EFFECTS_BIT = 0x4000000;

// The tests drive the manager directly: restyle() applies the style and makes the first start, and
// frame() calls only the manager's act. The effect "fx" answers from its script and writes its
// calls to the shared log, so the order of calls can be compared line by line.
struct Effects : SceneFixture
{
  ScriptEffect fx{"fx", &log};
  EffectsMgr *mgr = nullptr;

  void SetUp() override
  {
    // The base comes first because the manager is built on the scene it creates.
    SceneFixture::SetUp();
    vegui_test::register_test_effect("fx", &fx);
    mgr = new EffectsMgr(*scene);
    scene->effectsMgr = mgr;
  }
  // An object whose style starts the effect "fx" when it is applied.
  Object *effectObj(const char *id)
  {
    // Nothing starts here: the two properties are only a request, which restyle() picks up.
    Object *o = add(scene->root, id);
    o->props.setProp(PROPID_EFFECT, "fx");
    o->props.setProp(PROPID_START_EFFECT, "1");
    return o;
  }
  void frame(float dt) { mgr->act(dt, *scene); }
  // The default -7 tells an absent property from a stored 0.
  static int64_t prop(Object *o, int id) { return o->stProps.getProp(id, -7); }
};

TEST_F(Effects, StartRetriesUntilItAnswersZeroAndActsTheFrameAfter)
{
  // One answer is used per start: the first by restyle(), the other two by the two frames that
  // follow.
  fx.startAnswers = {IEffect::START_RETRY, IEffect::START_RETRY, IEffect::START_OK};
  Object *o = effectObj("o");
  restyle();
  ASSERT_EQ(scene->effectObj.size(), 1);
  EXPECT_EQ(log.lines, (Lines{"fx.start(o, first)"}));
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_EFFECT_RETRY);
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_EFFECT_FIRST_ACT);
  EXPECT_EQ(o->props.getProp(PROPID_START_EFFECT), nullptr); // taken by the scene

  log.lines.clear();
  frame(0.010f);
  frame(0.010f);
  EXPECT_EQ(log.lines, (Lines{"fx.start(o, retry)", "fx.start(o, retry)"}));
  EXPECT_FALSE(o->stProps.stFlags & (OBJFLAG_EFFECT_RETRY | OBJFLAG_EFFECT_FIRST_ACT));
  // The 20 ms that passed during the retries are not counted; the effect's clock begins after the
  // start that answers 0.
  EXPECT_EQ(prop(o, PROPID_EFFECT_ACT_TIME), 0);
  EXPECT_EQ(prop(o, PROPID_EFFECT_FULL_TIME), 0);

  log.lines.clear();
  // The two numbers in the log are the full time and the time since the last act: 125 and 125,
  // then 375 and 250. Both frame lengths are exact in binary, so no rounding gets in.
  frame(0.125f);
  frame(0.25f);
  EXPECT_EQ(log.lines, (Lines{"fx.act(o, 125, 125)", "fx.act(o, 375, 250)"}));
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_EFFECT_RUNNING);
}

TEST_F(Effects, RefusedStartMissingEffectOrHiddenObjectUnregister)
{
  // The refusal comes on the retry, inside a frame, and the entry is gone when that frame ends.
  fx.startAnswers = {IEffect::START_RETRY, IEffect::START_REFUSED};
  Object *o = effectObj("o");
  restyle();
  frame(0.01f);
  EXPECT_EQ(log.lines, (Lines{"fx.start(o, first)", "fx.start(o, retry)"}));
  EXPECT_TRUE(scene->effectObj.empty());
  EXPECT_FALSE(o->stProps.stFlags & (OBJFLAG_EFFECT_RUNNING | OBJFLAG_EFFECT_ACTIVE));

  // A hidden object is not started.
  Object *h = effectObj("h");
  h->props.setProp(PROPID_DISPLAY, "hide");
  log.lines.clear();
  restyle();
  frame(0.01f);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(scene->effectObj.empty());
}

TEST_F(Effects, ANonZeroActStopsTheEffectAndTheEntryGoesNextFrame)
{
  Object *o = effectObj("o");
  restyle();
  // At 125 ms the answer is 0 and the effect goes on; at 250 ms it is 4, and the manager passes
  // that same code to stop.
  fx.onAct = [](Object *, int full, int) { return full >= 250 ? 4 : 0; };
  log.lines.clear();
  frame(0.125f);
  frame(0.125f);
  EXPECT_EQ(log.lines, (Lines{"fx.act(o, 125, 125)", "fx.act(o, 250, 125)", "fx.stop(o, 4)"}));
  ASSERT_EQ(scene->effectObj.size(), 1);
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE);
  // The entry outlives the stop by one frame, without the active flag. This frame removes it and
  // clears the running flag, with no further act.
  frame(0.010f);
  EXPECT_TRUE(scene->effectObj.empty());
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_EFFECT_RUNNING);
  EXPECT_EQ(fx.actCalls, 2);
}

TEST_F(Effects, PauseKeepsEntryAndTimesAndResetClearsThePause)
{
  Object *o = effectObj("o");
  restyle();
  frame(0.125f);
  // The pause comes after 125 ms have been counted. The two frames of 10 ms below must leave that
  // sum alone, so the effect could go on from there.
  scene->pauseEffect(o, true);
  log.lines.clear();
  frame(0.010f);
  frame(0.010f);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(scene->effectObj.size(), 1);
  EXPECT_EQ(prop(o, PROPID_EFFECT_FULL_TIME), 125);

  // A reset hands its code to the effect's stop, returns the full time to 0 and lifts the pause;
  // the entry itself leaves in the next frame.
  mgr->resetEffect(o, 1);
  EXPECT_EQ(log.lines, (Lines{"fx.stop(o, 1)"}));
  EXPECT_FALSE(o->stProps.stFlags & (OBJFLAG_EFFECT_PAUSED | OBJFLAG_EFFECT_ACTIVE));
  EXPECT_EQ(prop(o, PROPID_EFFECT_FULL_TIME), 0);
  frame(0.010f);
  EXPECT_TRUE(scene->effectObj.empty());

  // Stopping clears the state without calling the effect.
  Object *p = effectObj("p");
  restyle();
  log.lines.clear();
  mgr->stopEffect(p);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(p->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE);
}

TEST_F(Effects, TheForbidBitStopsAStartAndAPendingFirstAct)
{
  Object *o = effectObj("o");
  // Set before the restyle, so the request is turned down before the effect is asked to start.
  o->stProps.stFlags2 |= NO_EFFECTS_BIT;
  restyle();
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE);
  frame(0.01f);
  EXPECT_TRUE(scene->effectObj.empty());

  // Set while the start is being retried: the next frame drops the entry without asking the effect.
  fx.startAnswers = {IEffect::START_RETRY};
  Object *p = effectObj("p");
  restyle();
  p->stProps.stFlags2 |= NO_EFFECTS_BIT;
  log.lines.clear();
  frame(0.01f);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(scene->effectObj.empty());
  EXPECT_FALSE(p->stProps.stFlags & (OBJFLAG_EFFECT_FIRST_ACT | OBJFLAG_EFFECT_RETRY | OBJFLAG_EFFECT_ACTIVE));
}

// A restyle inside the first act asks to register the object again; the manager declines and only marks it.
TEST_F(Effects, RestyleDuringTheFirstActDoesNotRegisterTwice)
{
  // The first answer is used up by restyle(), which leaves the start pending. The frame below then
  // meets both the retry and the renewed request.
  fx.startAnswers = {IEffect::START_RETRY, IEffect::START_OK};
  Object *o = effectObj("o");
  restyle();
  // Asked to start again while the start is pending.
  o->props.setProp(PROPID_START_EFFECT, "1");
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  // The recorder is attached only for this one frame, so the log shows that the scene was asked to
  // register the object before the retry reached the effect.
  scene->sliceRecorder = &slices;
  log.lines.clear();
  frame(0.125f);
  scene->sliceRecorder = nullptr;
  EXPECT_EQ(log.lines, (Lines{"scene.regEffectObj(o, 0)", "fx.start(o, retry)"}));
  EXPECT_EQ(scene->effectObj.size(), 1);
  for (auto &f : vesta_test::CheckCapture::fatals)
    EXPECT_EQ(f.find("already exist"), std::string::npos) << f;
  EXPECT_FALSE(vesta_test::CheckCapture::hasAssert("lastEffectObjectCount == obj->getScene().getEffectObjCnt()"));
  EXPECT_STREQ(o->props.getProp(PROPID_START_EFFECT), "1"); // declined, so kept for a later rebuild
  EXPECT_TRUE(o->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  // The manager refuses registrations only during the first act; it must accept them again
  // afterwards, or no later effect could start.
  EXPECT_TRUE(mgr->acceptReg);
}

TEST_F(Effects, AUidChangedDuringItsStepIsReportedAndUnregistered)
{
  Object *o = effectObj("o");
  // A second running effect shows that only the entry with the changed uid is dropped and the list
  // stays usable.
  Object *keep = effectObj("keep");
  restyle();
  const uint32_t uid = o->uid;
  fx.onAct = [&](Object *x, int, int) {
    if (x == o)
      x->uid = uid + 100000;
    return 0;
  };
  frame(0.01f);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("obj->getId() == id"));
  ASSERT_EQ(scene->effectObj.size(), 1);
  EXPECT_EQ(scene->effectObj[0], keep);
  // The object gets its own uid back before the scene is torn down.
  o->uid = uid;
}

TEST_F(Effects, SaveToCopiesTheEffectStateIntoAnotherPropertySet)
{
  Object *o = effectObj("o");
  restyle();
  frame(0.125f);
  // These values are written straight into the source so that each copied property has a distinct
  // number to look for.
  o->stProps.setProp(PROPID_EFFECT_TIME, 300);
  o->stProps.setProp(PROPID_EFFECT_DELTA, 7);
  o->stProps.delProp(PROPID_EFFECT_DIRECTION);
  o->props.setProp(PROPID_START_EFFECT, "go");
  o->stProps.stFlags |= OBJFLAG_EFFECT_PAUSED | OBJFLAG_TRANSITION | OBJFLAG_HIDE;

  ObjStProps st;
  ObjDynProps dyn(scene->strTable);
  st.setProp(PROPID_EFFECT_DIRECTION, 1); // absent in the source: deleted
  // A flag of the destination's own. It must survive the copy, while the source's hide flag must
  // not come along: only effect and transition bits are carried over.
  st.stFlags = OBJFLAG_TABLE;
  log.lines.clear();
  ASSERT_TRUE(mgr->saveTo(o, st, dyn));
  EXPECT_EQ(log.lines, (Lines{"fx.saveTo(o)"}));
  EXPECT_EQ(st.getProp(PROPID_EFFECT, -1), o->stProps.getProp(PROPID_EFFECT, -2));
  // The 125 ms were already given to the effect, so no time is pending, while the full time keeps
  // the sum.
  EXPECT_EQ(st.getProp(PROPID_EFFECT_ACT_TIME, -1), 0);
  EXPECT_EQ(st.getProp(PROPID_EFFECT_FULL_TIME, -1), 125);
  EXPECT_EQ(st.getProp(PROPID_EFFECT_TIME, -1), 300);
  EXPECT_EQ(st.getProp(PROPID_EFFECT_DELTA, -1), 7);
  EXPECT_EQ(st.findRow(PROPID_EFFECT_DIRECTION), -1);
  EXPECT_STREQ(dyn.getProp(PROPID_START_EFFECT), "go");
  EXPECT_EQ(st.stFlags, OBJFLAG_TABLE | OBJFLAG_EFFECT_PAUSED | OBJFLAG_TRANSITION | OBJFLAG_EFFECT_RUNNING |
                          OBJFLAG_EFFECT_ACTIVE);

  // Declined by the effect, or no effect at all: false and the destination is left alone.
  ObjStProps st2;
  ObjDynProps dyn2(scene->strTable);
  fx.saveAnswer = false;
  EXPECT_FALSE(mgr->saveTo(o, st2, dyn2));
  Object *plain = add(scene->root, "plain");
  EXPECT_FALSE(mgr->saveTo(plain, st2, dyn2));
  EXPECT_TRUE(st2.props.empty());
  EXPECT_EQ(st2.stFlags, 0u);
  EXPECT_TRUE(dyn2.props.empty());
}

// Frames of a 144 Hz display: the effect's milliseconds add up to the clock's, not to 6 per frame.
TEST_F(Effects, FractionalFramesCarryTheirRestToTheNextFrame)
{
  Object *o = effectObj("o");
  restyle();
  // A frame lasts about 6.944 ms. The first gives 6 ms and keeps 0.944; the second brings the
  // clock to 13.888, so the effect gets 7 and the total is 13.
  const float dt = 1.f / 144.f;
  double clock_ms = 0;
  for (int n = 1; n <= 1440; n++)
  {
    frame(dt);
    clock_ms += double(dt) * 1000.0;
    // The milliseconds the effect received plus those still waiting in the act time must together
    // equal the clock, so a rest can be neither lost nor counted twice.
    const int64_t given = fx.actMsSum + prop(o, PROPID_EFFECT_ACT_TIME);
    // The small addend keeps a sum that rounding left just below a whole millisecond from being
    // floored to the one before.
    ASSERT_EQ(given, (int64_t)floor(clock_ms + 1e-6)) << "frame " << n;
    ASSERT_EQ(prop(o, PROPID_EFFECT_FULL_TIME), given);
  }
  EXPECT_EQ(fx.actCalls, 1440);
}

TEST_F(Effects, ASubMillisecondFrameAddsNothing)
{
  Object *o = effectObj("o");
  restyle();
  log.lines.clear();
  // A frame of 0.4 ms holds no whole millisecond, so the effect isn't called at all, but its entry
  // stays for the next frame.
  frame(0.0004f);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(prop(o, PROPID_EFFECT_FULL_TIME), 0);
  EXPECT_EQ(scene->effectObj.size(), 1);
}
} // namespace
