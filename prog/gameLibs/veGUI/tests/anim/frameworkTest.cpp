// The shared timer, events, restart, removal and blend of the native animations.
#include "animFixture.h"

namespace anim_test
{
namespace
{
// With blend-time 0 each width follows directly from the timer: 100 + 100 * timer over a run of
// 1000 ms.
const char *const size_box = R"(
box{ id:t="a" position:t="absolute" pos:t="0, 0" size:t="100, 20" behaviour:t="basicSize"
  width-base:t="100" width-end:t="200" size-time:t="1000" blend-time:t="0" }
)";
} // namespace

TEST_F(AnimScene, SizeRunsFromBaseToEndThenRestsWithOneFinish)
{
  load(size_box);
  Object *a = byId("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(count(EVENT_ACTIVATE, a->uid), 1);
  setTimer(a, timer_size_propid, 0);
  // The activation from loading was counted above; clearing the list makes the later counts cover
  // this run alone.
  h->events.clear();
  // Steps of 0.125 are exact in binary, so four give a timer of exactly 0.5, width 150, and eight
  // give exactly 1, with no rounding to delay the finish.
  for (int i = 0; i < 4; i++)
    h->frame(0.125f);
  EXPECT_EQ(prop(a, "width"), "150");
  // The text property lags behind the state: the timer itself is at 0.5 here, while its text still
  // shows the first step. The text changes again at the end of the run.
  EXPECT_EQ(prop(a, "_size-timer"), "0.125000") << "the text of the first value after leaving 0";
  EXPECT_EQ(prop(a, "_size-direction"), "1");
  EXPECT_EQ(count(EVENT_ANIM_FINISH, a->uid), 0);
  for (int i = 0; i < 4; i++)
    h->frame(0.125f);
  EXPECT_EQ(prop(a, "width"), "200");
  EXPECT_EQ(prop(a, "_size-timer"), "1");
  EXPECT_EQ(prop(a, "_size-direction"), "0");
  EXPECT_EQ(count(EVENT_ANIM_FINISH, a->uid), 1);
  for (int i = 0; i < 3; i++)
    h->frame(0.125f);
  EXPECT_EQ(prop(a, "width"), "200");
  EXPECT_EQ(count(EVENT_ANIM_FINISH, a->uid), 1) << "a resting run sends no more";
  EXPECT_EQ(timer(a, timer_size_propid), 1.0f);
}

TEST_F(AnimScene, CycledRunWrapsWithoutFinishing)
{
  load(R"(box{ id:t="a" size:t="100, 20" behaviour:t="basicSize" width-base:t="100" width-end:t="200"
    size-time:t="1000" size-cycled:t="yes" blend-time:t="0" })");
  Object *a = byId("a");
  setTimer(a, timer_size_propid, 0.9f);
  h->events.clear();
  // Calling the behaviour directly gives one exact step: 0.9 + 0.35 = 1.25 passes the end and
  // wraps to 0.25, so the width is 125. The excess is kept rather than dropped to 0.
  bhv("basicSize").timerEvent(a, 0.35f);
  EXPECT_NEAR(timer(a, timer_size_propid), 0.25f, 1e-6f);
  EXPECT_EQ(count(EVENT_ANIM_FINISH, a->uid), 0);
  EXPECT_EQ(prop(a, "width"), "125");
}

TEST_F(AnimScene, BlinkRestartsABackwardRunAtOne)
{
  load(R"(box{ id:t="a" size:t="100, 20" behaviour:t="basicSize" width-base:t="100" width-end:t="200"
    size-time:t="-1000" blend-time:t="0" _blink:t="yes" })");
  Object *a = byId("a");
  // A negative run time counts down, so 0 is already the end of this run, and without the blink
  // request there would be nothing left to play.
  setTimer(a, timer_size_propid, 0);
  h->events.clear();
  BasicSizeBhv &b = bhv("basicSize");
  // The request moves the timer to 1 before the step is applied, giving 1 - 0.25 = 0.75. The text
  // turns from "yes" to "now", which marks the restart as taken so that later steps do not restart
  // it.
  b.timerEvent(a, 0.25f);
  EXPECT_FLOAT_EQ(timer(a, timer_size_propid), 0.75f);
  EXPECT_EQ(prop(a, "_blink"), "now");
  EXPECT_EQ(prop(a, "width"), "175");
  // These two steps bring the timer from 0.75 to 0.25; the one after them reaches 0, clears the
  // blink text and sends the finish.
  for (int i = 0; i < 2; i++)
    b.timerEvent(a, 0.25f);
  EXPECT_EQ(prop(a, "_blink"), "now");
  b.timerEvent(a, 0.25f);
  EXPECT_EQ(timer(a, timer_size_propid), 0.0f);
  EXPECT_EQ(prop(a, "_blink"), "");
  EXPECT_EQ(prop(a, "_size-direction"), "0");
  EXPECT_EQ(count(EVENT_ANIM_FINISH, a->uid), 1);
}

TEST_F(AnimScene, RunTimeZeroFreezesTheTimer)
{
  load(R"(box{ id:t="a" size:t="100, 20" behaviour:t="basicSize" width-base:t="100" width-end:t="200"
    size-time:t="0" blend-time:t="0" })");
  Object *a = byId("a");
  setTimer(a, timer_size_propid, 0.4f);
  for (int i = 0; i < 3; i++)
  {
    // The width is still written from the frozen timer, 100 + 0.4 * 100 = 140, so a run time of 0
    // can hold an animation at a chosen point.
    bhv("basicSize").timerEvent(a, 0.5f);
    EXPECT_FLOAT_EQ(timer(a, timer_size_propid), 0.4f);
  }
  EXPECT_EQ(prop(a, "width"), "140");
}

TEST_F(AnimScene, SelfRemovalOnlyWhenTheRunPassesItsOwnEnd)
{
  // Removal needs the sign of selfRemoveOnFinish to match the direction of the run: 0.9 + 0.2
  // passes 1 going forward, 0.1 - 0.2 passes 0 going backward. A mismatched sign or 0 leaves the
  // object in place.
  const struct
  {
    const char *remove, *time;
    float from;
    bool removed;
  } cases[] = {{"1", "1000", 0.9f, true}, {"-1", "1000", 0.9f, false}, {"-1", "-1000", 0.1f, true},
    {"1", "-1000", 0.1f, false}, {"0", "1000", 0.9f, false}};
  for (const auto &c : cases)
  {
    const std::string scene = std::string("box{ id:t=\"p\" size:t=\"200, 100\" box{ id:t=\"a\" size:t=\"100, 20\" "
                                          "behaviour:t=\"basicSize\" width-base:t=\"100\" width-end:t=\"200\" "
                                          "blend-time:t=\"0\" selfRemoveOnFinish:t=\"") + c.remove +
                              "\" size-time:t=\"" + c.time + "\" } }";
    load(scene.c_str());
    Object *a = byId("a");
    ASSERT_TRUE(a);
    // The uid is copied first because the object pointer must not be used once the object has been
    // removed.
    const unsigned uid = a->uid;
    setTimer(a, timer_size_propid, c.from);
    h->events.clear();
    bhv("basicSize").timerEvent(a, 0.2f);
    EXPECT_EQ(count(EVENT_END_EDIT, uid), c.removed ? 1 : 0) << c.remove << " " << c.time;
    // The end-edit event is already out after the timer call; this frame with no elapsed time
    // comes before the lookup, so the removal is checked without advancing the animation.
    h->frame(0.0f);
    EXPECT_EQ(h->byUid(uid) == nullptr, c.removed) << c.remove << " " << c.time;
  }
}

TEST_F(AnimScene, DetachSendsDeactivateAndKeepsTheTimer)
{
  load(size_box);
  Object *a = byId("a");
  setTimer(a, timer_size_propid, 0.5f);
  h->events.clear();
  bhv("basicSize").onDetach(a);
  EXPECT_EQ(count(EVENT_DEACTIVATE, a->uid), 1);
  EXPECT_FLOAT_EQ(timer(a, timer_size_propid), 0.5f);
}

TEST_F(AnimScene, AttachStartsFromAGivenTimerText)
{
  load(R"(box{ id:t="a" size:t="100, 20" behaviour:t="basicSize" width-base:t="100" width-end:t="200"
    size-time:t="1000" blend-time:t="0" _size-timer:t="0.5" _size-direction:t="-1" })");
  Object *a = byId("a");
  // The default of 7 tells a missing direction apart from the -1 read from the text.
  EXPECT_EQ(a->stProps.getProp(direction_size_propid, 7), -1);
  EXPECT_FLOAT_EQ(timer(a, timer_size_propid), 0.5f);
  h->frame(0.25f);
  // The positive size-time decides the way the timer moves, so it rises from 0.5 to 0.75 although
  // the given direction was -1.
  EXPECT_FLOAT_EQ(timer(a, timer_size_propid), 0.75f);
  EXPECT_EQ(prop(a, "width"), "175");
}

// The minimum step of 1 goes toward the target, and without elapsed time nothing moves.
TEST(AnimBlend, StepTable)
{
  // The target v comes before the current value c. In the third row the gap is 15 and 0.4 of it is
  // 6, so 20 drops to 14.
  const struct
  {
    float v, c, dt, blend, want;
  } cases[] = {
    {200, 100, 0.01f, 0, 200},      // blend off: the target
    {20, 19.5f, 0.01f, 0.1f, 20},   // closer than 1: the target
    {5, 20, 0.01f, 0.1f, 14},       // k = 0.4
    {25, 20, 0.001f, 0.1f, 21},     // a small step becomes +1
    {15, 20, 0.001f, 0.1f, 19},     // and -1 below
    {30, 20, 1, 0.1f, 30},          // k > 1: the target
    {5, 20, 0, 0.1f, 20},           // dt = 0: no move (a +1 would go away from the target)
    {25, 20, 0, 0.1f, 20},
  };
  for (const auto &c : cases)
    EXPECT_FLOAT_EQ(anim_blend_step(c.v, c.c, c.dt, c.blend), c.want) << c.v << " " << c.c << " " << c.dt;
}

TEST_F(AnimScene, ValueReaders)
{
  load(R"(box{ id:t="p" size:t="200, 100" box{ id:t="a" size:t="40, 30" } })");
  Object *a = byId("a");
  // A name of its own keeps the test values apart from properties that layout or behaviours read.
  const int id = add_prop_name_id("anim-test-value");
  // The match is exact and case-sensitive; any other text, the empty one included, yields the
  // caller's default, which is why each text is read with both defaults.
  const struct
  {
    const char *text;
    int asBoolDefFalse, asBoolDefTrue;
  } bools[] = {{"yes", 1, 1}, {"true", 1, 1}, {"1", 1, 1}, {"no", 0, 0}, {"false", 0, 0}, {"0", 0, 0},
    {"Yes", 0, 1}, {"TRUE", 0, 1}, {"", 0, 1}, {"2", 0, 1}};
  for (const auto &b : bools)
  {
    a->finalProps.setProp(id, b.text);
    EXPECT_EQ(getBoolObjProp(a, id, false), (bool)b.asBoolDefFalse) << b.text;
    EXPECT_EQ(getBoolObjProp(a, id, true), (bool)b.asBoolDefTrue) << b.text;
  }
  a->finalProps.setProp(id, "12.7");
  // The integer reader drops the fraction instead of rounding, so 12.7 gives 12.
  EXPECT_EQ(getIntObjProp(a, id, 5), 12);
  EXPECT_FLOAT_EQ(getFloatObjProp(a, id, 5), 12.7f);
  a->finalProps.setProp(id, "");
  EXPECT_EQ(getIntObjProp(a, id, 5), 5);
  EXPECT_FLOAT_EQ(getFloatObjProp(a, id, 5), 5);
  // An empty text counts as missing for the number readers but is a real value for the string
  // reader, which falls back only when the property is absent.
  EXPECT_STREQ(getObjProp(a, id, "d"), "");
  const int absent = add_prop_name_id("anim-test-absent");
  EXPECT_STREQ(getObjProp(a, absent, "d"), "d");
  EXPECT_FALSE(getBoolObjProp(a, absent, false));
}

TEST_F(AnimScene, ScaleFactorTable)
{
  load(R"(box{ id:t="p" position:t="absolute" size:t="200, 100" box{ id:t="a" size:t="40, 30" } })");
  Object *a = byId("a"), *root = h->scene->root;
  const IPoint2 rs = root->rendElem->getSize();
  const int id = add_prop_name_id("anim-test-scale");
  // Factors are per percent: the parent of 200 x 100 gives 2 and 1, the object's own 40 x 30 gives
  // 0.4 and 0.3. "selfsize" swaps the axes, "sh" uses the screen height for both, and an empty or
  // unknown word gives 1.
  const struct
  {
    const char *text;
    float x, y;
  } cases[] = {{"", 1, 1}, {"p", 2, 1}, {"Parent", 2, 1}, {"self", 0.4f, 0.3f}, {"selfsize", 0.3f, 0.4f},
    {"sh", rs.y * 0.01f, rs.y * 0.01f}, {"screenheight", rs.y * 0.01f, rs.y * 0.01f}, {"s", rs.x * 0.01f, rs.y * 0.01f},
    {"Screen", rs.x * 0.01f, rs.y * 0.01f}, {"half", 1, 1}};
  for (const auto &c : cases)
  {
    a->finalProps.setProp(id, c.text);
    const Point2 k = getScaleK(a, id);
    EXPECT_FLOAT_EQ(k.x, c.x) << c.text;
    EXPECT_FLOAT_EQ(k.y, c.y) << c.text;
  }
  root->finalProps.setProp(id, "parent");
  const Point2 k = getScaleK(root, id);
  EXPECT_EQ(k.x, 0.0f) << "the root has no parent";
  EXPECT_EQ(k.y, 0.0f);
}

TEST_F(AnimScene, ElevenAnimationsAskForTheTimerOnly)
{
  // Loading is what registers the animations, so the lookups below need it even though this box
  // uses none of them.
  load("box{ id:t=\"a\" }");
  const char *names[] = {"basicSize", "basicPos", "basicRotation", "basicTransparency", "syncTransparency",
    "massTransparency", "basicFontSize", "basicFontSizeTextArea", "multiLayerImage", "shakePos", "shakeRotation"};
  int prev = -1;
  for (const char *n : names)
  {
    EXPECT_EQ(bhv(n).getEventMask(), (uint32_t)EV_TIMER) << n;
    // The ids must rise in the order of the list, which pins the relative order of the behaviours;
    // starting from -1 lets the first id be 0.
    EXPECT_GT(bhv(n).getBehaviourId(), prev) << n << " keeps its place";
    prev = bhv(n).getBehaviourId();
  }
  // Kinds share their timers.
  EXPECT_EQ(bhv("basicFontSize").getTimerPid(), timer_size_propid);
  EXPECT_EQ(bhv("multiLayerImage").getDirectionPid(), direction_size_propid);
  EXPECT_EQ(bhv("shakePos").getTimerPid(), timer_pos_propid);
  EXPECT_EQ(bhv("shakeRotation").getTimerPid(), timer_rot_propid);
  EXPECT_EQ(bhv("massTransparency").getDirectionPid(), direction_transp_propid);
  // Registering the animations must reuse the built-in ids for these names; with a separate id,
  // the animated width would be written to a property other than the built-in one.
  EXPECT_EQ(get_prop_name_id("width"), (int)PROPID_WIDTH);
  EXPECT_EQ(width_propid, (int)PROPID_WIDTH);
  EXPECT_EQ(font_ht_propid, (int)PROPID_FONT_HT);
}
} // namespace anim_test
