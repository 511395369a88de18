// "fade", "blend", "pblend" and "flash" step by step: their starts, acts, stops and hand-overs with the
// static properties after each step, the registration order and the time errors.
#include "effectsFixture.h"
#include <veGUI/effectsMgr.h>

using namespace vegui_test;

namespace
{
using Lines = std::vector<std::string>;

// Both scenes give the box the id "a", which the "#a" sheets select and byId("a") finds. This one
// names no re-type, and a "pblend" started on its element is refused.
const char *const one_box = R"(
box{ id:t="a" position:t="absolute" pos:t="10, 20" size:t="40, 30" }
)";
// With the re-type "fake" the element is a FakeRenderElem that records its buffer calls and counts
// live instances. The casts in elem() hold only for objects loaded from this text.
const char *const one_fake = R"(
box{ id:t="a" re-type:t="fake" position:t="absolute" pos:t="10, 20" size:t="40, 30" }
)";

TEST_F(EffectScene, StandardEffectsTakeIdsZeroToSixAndCreateTheirNamesInOrder)
{
  h.reset(new SceneHarness);
  // Name ids are handed out one after another, so the test counts from the number of names taken
  // so far instead of from fixed ids.
  const int first = get_prop_names_count();
  register_all_std_effects();
  const char *order[] = {"fade", "blend", "pblend", "flash", "expand", "move", "sector"};
  for (int i = 0; i < 7; i++)
  {
    EXPECT_EQ(get_gui_effect_id(order[i]), i) << order[i];
    ASSERT_NE(get_gui_effect(i), nullptr);
    EXPECT_STREQ(get_gui_effect(i)->getEffectNameSlow(), order[i]);
  }
  // The order of this list is the expected order of creation: entry i must get the id first + i,
  // which fails as soon as an effect creates its names in another order or one more name slips in
  // between.
  const char *names[] = {"effectFadeDirection", "effectBlendStartVal1", "effectBlendStartVal2",
    ":effect_pblend_begin_buffer", ":effect_pblend_end_buffer", "effectFlashDirection", "effectFlashTransparentMax",
    "effectMovePosSaveX", "effectMovePosSaveY", "effectMoveSizeSaveX", "effectMoveSizeSaveY", "effectSectorStartAng1",
    "effectSectorStartAng2"};
  for (int i = 0; i < 13; i++)
    EXPECT_EQ(get_prop_name_id(names[i]), first + i) << names[i];
  EXPECT_EQ(get_prop_names_count(), first + 13);
  // A second round finds every name taken and changes nothing.
  register_all_std_effects();
  EXPECT_EQ(get_gui_effect_id("sector"), 6);
  EXPECT_EQ(get_prop_names_count(), first + 13);
}

// Each row drives "fade" by hand through start, steps and stop, without the manager. The level
// follows the full time: with 100 percent over 500 ms the speed is 0.2 per ms, so 250 ms give 50.
// A step answers 0 while the fade runs and 3 once the level has passed its end; the stop code then
// decides which level stays.
TEST_F(EffectScene, FadeStartsStepsAndStopsByDirection)
{
  struct Case
  {
    const char *name;
    const char *css;
    // With -1 the property is left unset and the fade goes in, as it does with 1. The value 7 in a
    // later row also goes in and is stored as 1; the rows with 0 go out.
    int direction; // -1: absent
    bool hide;
    const char *afterStart;
    // The times are full times since the start, not increments, so a row can jump straight past
    // the end. The level is compared once after the last step, while the answer is compared at
    // each one.
    std::vector<std::pair<int, int>> steps; // fullTime, answer
    const char *afterSteps;
    // Code 3 leaves the end level, 1 puts back the level from before the fade (0 for a fade-in,
    // the object's own value for a fade-out), and 2 leaves the level where it is. In each row the
    // direction is removed.
    int stopCode;
    const char *afterStop;
  } cases[] = {
    {"fade-in", "#a { effect: fade; effect-time: 500; }", -1, false, "transparentNow=1 effectFadeDirection=1",
      {{250, 0}, {500, 0}, {504, 0}}, "transparentNow=100 effectFadeDirection=1", 3,
      "transparentNow=100 effectFadeDirection=-"},
    {"fade-in past its end", "#a { effect: fade; effect-time: 500; }", 1, false,
      "transparentNow=1 effectFadeDirection=1", {{505, 3}}, "transparentNow=1 effectFadeDirection=1", 3,
      "transparentNow=100 effectFadeDirection=-"},
    {"fade-in reset", "#a { effect: fade; effect-time: 600; transparent: 60; }", 7, false,
      "transparentNow=1 effectFadeDirection=1", {{300, 0}}, "transparentNow=30 effectFadeDirection=1", 1,
      "transparentNow=0 effectFadeDirection=-"},
    {"fade-out", "#a { effect: fade; effect-time: 400; transparent: 80; }", 0, false,
      "transparentNow=79 effectFadeDirection=0", {{100, 0}, {400, 0}, {405, 3}},
      "transparentNow=0 effectFadeDirection=0", 3, "transparentNow=0 effectFadeDirection=-"},
    {"fade-out reset", "#a { effect: fade; effect-time: 400; transparent: 80; }", 0, false,
      "transparentNow=79 effectFadeDirection=0", {{100, 0}}, "transparentNow=60 effectFadeDirection=0", 1,
      "transparentNow=80 effectFadeDirection=-"},
    {"fade-out of a hidden object", "#a { effect: fade; effect-time: 400; display: hide; }", 0, true,
      "transparentNow=1 effectFadeDirection=0", {{100, 0}}, "transparentNow=75 effectFadeDirection=0", 2,
      "transparentNow=75 effectFadeDirection=-"},
  };
  for (const Case &c : cases)
  {
    // At 0.2 per ms, 504 ms give 100.8, which still counts as 100 and runs on, while 505 ms give
    // 101 and end the fade. The ending step writes no level: the row that jumps to 505 still shows
    // 1 until stop sets 100. The fade-out from 80 over 400 ms also moves by 0.2 per ms: 60 after
    // 100 ms, 0 at 400, and the end at 405.
    SCOPED_TRACE(c.name);
    load(one_box, c.css);
    Object *o = byId("a");
    ASSERT_EQ(o->stProps.getProp(PROPID_EFFECT, -1), 0);
    ASSERT_EQ((o->stProps.stFlags & OBJFLAG_HIDE) != 0, c.hide);
    // The direction has to be in place before start, which reads it to choose the first level: 1
    // for a fade-in, one below the full value for a fade-out (79 of 80). The hidden object's
    // fade-out begins at 1 instead.
    if (c.direction >= 0)
      o->stProps.setProp(PROPID_EFFECT_DIRECTION, c.direction);
    IEffect *f = fx("fade");
    EXPECT_EQ(f->start(o, false), 0);
    EXPECT_EQ(EffectScene::st(o, {"transparentNow", "effectFadeDirection"}), c.afterStart);
    for (auto s : c.steps)
      EXPECT_EQ(step(f, o, s.first), s.second) << s.first;
    EXPECT_EQ(EffectScene::st(o, {"transparentNow", "effectFadeDirection"}), c.afterSteps);
    f->stop(o, c.stopCode);
    EXPECT_EQ(EffectScene::st(o, {"transparentNow", "effectFadeDirection"}), c.afterStop);
    EXPECT_TRUE(errors().empty());
    // The test framework sets the fixture up once per test, so each row tears the scene down and
    // builds a new one itself. Ending on SetUp leaves a live fixture for the framework's own
    // TearDown.
    TearDown();
    SetUp();
  }
}

// The same fade run by whole frames: the manager starts it from the start property and adds up the
// 5 ms frames. Each frame adds one percent (5 * 0.2), so a lost or doubled millisecond shows up at
// the frame where it happens.
TEST_F(EffectScene, FadeInThroughTheManagerReachesFullAt500msAndEndsAt505ms)
{
  load(one_box, "#a { effect: fade; effect-time: 500; }");
  Object *o = byId("a");
  o->props.setProp(PROPID_START_EFFECT, "1");
  // Setting the property is not enough: the object has to be marked as changed and the scene told
  // about it, so that the next frame styles the object and sees the request.
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  h->scene->markChanged();
  // A frame of zero length starts the effect without using up any of its time, so the loop below
  // counts from exactly 0 ms.
  h->frame(0.f);
  ASSERT_TRUE(o->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE) << "started";
  EXPECT_EQ(st(o, {"transparentNow", "~effectDelta"}), "transparentNow=1 effectDelta=0.2f");
  int last = 1;
  for (int ms = 5; ms <= 500; ms += 5)
  {
    h->frame(0.005f);
    const int now = (int)o->stProps.getProp(PROPID_TRANSP_NOW_RE_1, -1);
    ASSERT_EQ(now, ms / 5) << ms;
    ASSERT_GE(now, last);
    last = now;
  }
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE) << "still running at 500 ms";
  // The 101st frame brings the time to 505 ms and the level to 101, past the end, so the manager
  // stops the fade within this same frame and the full level is set.
  h->frame(0.005f);
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE) << "ended at 505 ms";
  EXPECT_EQ(st(o, {"transparentNow", "effectFadeDirection"}), "transparentNow=100 effectFadeDirection=-");
}

// A missing, zero or negative time leaves the speed at the whole value, here 100 per ms. The fade
// therefore reaches 100 after 1 ms and ends at 2 ms, where the level would be 200. The error comes
// from start, and the effect runs on in spite of it.
TEST_F(EffectScene, WithoutAPositiveTimeTheSpeedIsTheValuePerMillisecondAndTheErrorNamesTheEffect)
{
  const char *sheets[] = {"#a { effect: fade; }", "#a { effect: fade; effect-time: 0; }",
    "#a { effect: fade; effect-time: -20; }"};
  for (const char *css : sheets)
  {
    SCOPED_TRACE(css);
    load(one_box, css);
    Object *o = byId("a");
    fx("fade")->start(o, false);
    EXPECT_EQ(errors(), (Lines{"effect: 'fade': effect-time <= 0!"}));
    EXPECT_EQ(st(o, {"~effectDelta"}), "effectDelta=100f");
    EXPECT_EQ(step(fx("fade"), o, 1), 0);
    EXPECT_EQ(st(o, {"transparentNow"}), "transparentNow=100");
    EXPECT_EQ(step(fx("fade"), o, 2), 3);
    TearDown();
    SetUp();
  }
}

// saveTo makes the target match the source: a present value overwrites, and an absent one deletes
// what the target held, so a copy can't keep a stale level or direction of its own.
TEST_F(EffectScene, SaveToCopiesPresentValuesAndRemovesAbsentOrMarkedOnes)
{
  load(one_box, "#a { effect: fade; effect-time: 500; }");
  Object *o = byId("a");
  const int dir = pid("effectFadeDirection");
  ObjStProps to;
  ObjDynProps dyn(o->props.strTable);
  to.setProp(PROPID_TRANSP_NOW_RE_1, 55);
  to.setProp(dir, 0);
  // Nothing in the source: both go from the target.
  EXPECT_TRUE(fx("fade")->saveTo(o, to, dyn));
  EXPECT_EQ(to.findRow(PROPID_TRANSP_NOW_RE_1), -1);
  EXPECT_EQ(to.findRow(dir), -1);

  o->stProps.setProp(PROPID_TRANSP_NOW_RE_1, 42);
  // The value -9999 in a present row counts as absent, so the 1 set in the target on the next line
  // must be deleted, not overwritten with the marker.
  o->stProps.setProp(dir, -9999);
  to.setProp(dir, 1);
  EXPECT_TRUE(fx("fade")->saveTo(o, to, dyn));
  EXPECT_EQ(to.getProp(PROPID_TRANSP_NOW_RE_1, -1), 42);
  EXPECT_EQ(to.findRow(dir), -1) << "the absent marker";
  // The fade hands over static properties only; the dynamic set stays empty.
  EXPECT_TRUE(dyn.props.empty());
}

// Helpers for the blend tests. A blend keeps two levels: the first belongs to the current element
// and the second to the previous one, each with a stored start value.
struct Blend : EffectScene
{
  FakeRenderElem *elem(Object *o) { return static_cast<FakeRenderElem *>(o->rendElem); }
  static std::string levels(Object *o)
  {
    return st(o, {"transparentNow", "transparentNowRe2", "effectBlendStartVal1", "effectBlendStartVal2"});
  }
};

// Follows one blend from start to release. The old element moves to the previous slot and a new
// one takes its place with the same box, so both looks can be drawn on top of each other until the
// blend has ended.
TEST_F(Blend, AFreshStartKeepsTheOldElementAsPreviousUnderANewOne)
{
  load(one_fake, "#a { effect: blend; effect-time: 500; }");
  Object *o = byId("a");
  FakeRenderElem *old = elem(o);
  ASSERT_NE(old, nullptr);
  // The new element has to take over this box. It is set by hand so that the four coordinates
  // checked below can come only from the old element.
  old->setBox(10, 20, 40, 30);
  // The bit 0x1000 is set beforehand to show that the start clears it on the element that becomes
  // the previous one, while 0x800 is set there.
  old->flags |= 0x1000;
  const int refs = old->getRefCount();
  EXPECT_EQ(fx("blend")->start(o, false), 0);
  EXPECT_EQ(o->prevRendElem, old);
  ASSERT_NE(o->rendElem, nullptr);
  EXPECT_NE(o->rendElem, old);
  EXPECT_EQ(old->getRefCount(), refs) << "the object's reference moved to the previous slot";
  EXPECT_EQ(old->flags & 0x1800, 0x800u);
  EXPECT_EQ(o->rendElem->x, 10);
  EXPECT_EQ(o->rendElem->y, 20);
  EXPECT_EQ(o->rendElem->width, 40);
  EXPECT_EQ(o->rendElem->height, 30);
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_NEED_RENDELEM);
  EXPECT_TRUE(o->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_EQ(levels(o), "transparentNow=1 transparentNowRe2=99 effectBlendStartVal1=0 effectBlendStartVal2=99");
  EXPECT_EQ(st(o, {"~effectDelta"}), "effectDelta=0.2f");

  EXPECT_EQ(step(fx("blend"), o, 250), 0);
  EXPECT_EQ(levels(o), "transparentNow=50 transparentNowRe2=100 effectBlendStartVal1=0 effectBlendStartVal2=99");
  EXPECT_EQ(step(fx("blend"), o, 499), 0);
  // A blend ends when its level reaches 100, at 500 * 0.2, and not only when it passes it as a
  // fade does. One millisecond earlier, at 99.8, it still runs.
  EXPECT_EQ(step(fx("blend"), o, 500), 3);
  fx("blend")->stop(o, 3);
  EXPECT_EQ(levels(o), "transparentNow=- transparentNowRe2=- effectBlendStartVal1=- effectBlendStartVal2=-");
  // A normal end clears the four levels but keeps the previous element until the next frame. An
  // interrupt with code 2, by contrast, releases it inside stop.
  EXPECT_EQ(o->prevRendElem, old) << "the renderer lets it go";
  h->frame(0.f);
  EXPECT_EQ(o->prevRendElem, nullptr);
  EXPECT_EQ(FakeRenderElem::live().size(), 1u);
}

// A second start while a blend runs reuses its two elements. If the current look is at least as
// strong as the previous one, they swap, and the second level starts from the level the old
// current look had reached: 60 against 40 gives 60. If the previous look is stronger, as with 20
// against 100, both stay in place and the second level remains 100.
TEST_F(Blend, ARestartMidBlendSwapsBackUnlessThePreviousLookIsStronger)
{
  struct Case
  {
    const char *name;
    int now, re2;
    bool swapped;
    const char *after;
  } cases[] = {
    {"previous weaker: swap back", 60, 40, true,
      "transparentNow=1 transparentNowRe2=60 effectBlendStartVal1=0 effectBlendStartVal2=60"},
    {"levels equal: swap back", 50, 50, true,
      "transparentNow=1 transparentNowRe2=50 effectBlendStartVal1=0 effectBlendStartVal2=50"},
    {"previous stronger: keep", 20, 100, false,
      "transparentNow=1 transparentNowRe2=100 effectBlendStartVal1=0 effectBlendStartVal2=100"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    load(one_fake, "#a { effect: blend; effect-time: 500; }");
    Object *o = byId("a");
    ASSERT_EQ(fx("blend")->start(o, false), 0);
    IRenderElem *prev = o->prevRendElem, *cur = o->rendElem;
    // Both bits are set so that the check after the swap can tell which of them is cleared when
    // the current element becomes the previous one.
    cur->flags |= 0x1000 | 0x800;
    // The levels are written directly instead of being reached by steps, which also allows the
    // equal pair 50 and 50, the limit case of the comparison.
    o->stProps.setProp(PROPID_TRANSP_NOW_RE_1, c.now);
    o->stProps.setProp(PROPID_TRANSP_NOW_RE_2, c.re2);
    EXPECT_EQ(fx("blend")->start(o, false), 0);
    EXPECT_EQ(o->rendElem, c.swapped ? prev : cur);
    EXPECT_EQ(o->prevRendElem, c.swapped ? cur : prev);
    if (c.swapped)
    {
      EXPECT_EQ(cur->flags & 0x1800, 0x800u) << "only 0x1000 goes";
    }
    EXPECT_EQ(Blend::levels(o), c.after);
    EXPECT_EQ(FakeRenderElem::live().size(), 2u) << "no third element";
    TearDown();
    SetUp();
  }
}

// First a hidden object: start sets the levels and the speed (100 / 400 = 0.25) but creates no
// second element. Then a visible one is interrupted: code 2 drops the previous element and the two
// levels at once, yet the stored start values stay, and a further stop with code 4 leaves them
// too.
TEST_F(Blend, HiddenStartsWithoutANewElementAndInterruptReleasesThePreviousAtOnce)
{
  load(one_fake, "#a { effect: blend; effect-time: 400; display: hide; }");
  Object *o = byId("a");
  IRenderElem *cur = o->rendElem;
  EXPECT_EQ(fx("blend")->start(o, false), 0);
  EXPECT_EQ(o->rendElem, cur);
  EXPECT_EQ(o->prevRendElem, nullptr);
  EXPECT_EQ(Blend::levels(o), "transparentNow=1 transparentNowRe2=99 effectBlendStartVal1=0 effectBlendStartVal2=99");
  EXPECT_EQ(st(o, {"~effectDelta"}), "effectDelta=0.25f");
  TearDown();
  SetUp();

  load(one_fake, "#a { effect: blend; effect-time: 400; }");
  o = byId("a");
  ASSERT_EQ(fx("blend")->start(o, false), 0);
  EXPECT_EQ(FakeRenderElem::live().size(), 2u);
  EXPECT_EQ(step(fx("blend"), o, 100), 0);
  ObjStProps to;
  ObjDynProps dyn(o->props.strTable);
  // Saved in mid-blend, 100 ms at 0.25 per ms: the level 25, the second level and the start value
  // all go to the copy, so it can carry on from the same point.
  EXPECT_TRUE(fx("blend")->saveTo(o, to, dyn));
  EXPECT_EQ(to.getProp(PROPID_TRANSP_NOW_RE_1, -1), 25);
  EXPECT_EQ(to.getProp(PROPID_TRANSP_NOW_RE_2, -1), 100);
  EXPECT_EQ(to.getProp(pid("effectBlendStartVal2"), -1), 99);
  fx("blend")->stop(o, 2);
  EXPECT_EQ(o->prevRendElem, nullptr);
  EXPECT_EQ(FakeRenderElem::live().size(), 1u) << "released at once";
  EXPECT_EQ(Blend::levels(o), "transparentNow=- transparentNowRe2=- effectBlendStartVal1=0 effectBlendStartVal2=99");
  fx("blend")->stop(o, 4);
  EXPECT_EQ(Blend::levels(o), "transparentNow=- transparentNowRe2=- effectBlendStartVal1=0 effectBlendStartVal2=99");
}

TEST_F(Blend, InterruptWhenThePreviousIsAlsoTheCurrentDropsNoReference)
{
  load(one_fake, "#a { effect: blend; effect-time: 400; }");
  Object *o = byId("a");
  IRenderElem *cur = o->rendElem;
  o->prevRendElem = cur;
  // Counted after both slots point to the same element, so the check sees just what stop does.
  // Releasing the previous slot here would take a reference that the current slot still relies on.
  const int refs = cur->getRefCount();
  fx("blend")->stop(o, 2);
  EXPECT_EQ(o->prevRendElem, nullptr);
  EXPECT_EQ(o->rendElem, cur);
  EXPECT_EQ(cur->getRefCount(), refs);
}

struct Pblend : EffectScene
{
  FakeRenderElem *elem(Object *o) { return static_cast<FakeRenderElem *>(o->rendElem); }
};

// A "pblend" needs two starts: the first takes the begin snapshot and answers 1 to be asked again,
// the second (retry set) takes the end snapshot and answers 0. Between the two the object can take
// on its new style. Answer 2 refuses, here without an element or on a retry with no begin
// snapshot.
TEST_F(Pblend, TwoSnapshotsBlendedByTheTimeClampedAtTheEnd)
{
  load(one_fake, "#a { effect: pblend; effect-time: 200; }");
  Object *o = byId("a");
  FakeRenderElem *e = elem(o);
  IEffect *f = fx("pblend");

  // The element is taken out of the object by hand and put back afterwards, so the object has it
  // again for the rest of the test.
  IRenderElem *keep = o->rendElem;
  o->rendElem = nullptr;
  EXPECT_EQ(f->start(o, false), 2) << "no element";
  EXPECT_EQ(f->start(o, true), 2);
  o->rendElem = keep;
  EXPECT_EQ(f->start(o, true), 2) << "no begin snapshot yet";
  // A refused start must not touch the element; a snapshot taken here would have no later stop to
  // delete it.
  EXPECT_TRUE(e->calls.empty());

  EXPECT_EQ(f->start(o, false), 1);
  EXPECT_EQ(e->calls, (Lines{"getBlendBuffer"}));
  EXPECT_NE(o->stProps.getProp(pid(":effect_pblend_begin_buffer"), 0), 0);
  EXPECT_EQ(f->start(o, true), 0);
  // The second start also draws the blend at factor 0, so the object shows its begin look until
  // the first step.
  EXPECT_EQ(e->calls, (Lines{"getBlendBuffer", "getBlendBuffer", "blendBuffers(1, 2, 0)"}));
  e->calls.clear();

  // The factor is the full time over the effect time: 50 / 200 = 0.25 and 199 / 200 = 0.995. At
  // 216 ms the quotient would be 1.08 and is held at 1.
  EXPECT_EQ(step(f, o, 50), 0);
  EXPECT_EQ(step(f, o, 199), 0);
  EXPECT_EQ(step(f, o, 200), 3);
  EXPECT_EQ(step(f, o, 216), 3);
  EXPECT_EQ(e->calls, (Lines{"blendBuffers(1, 2, 0.25)", "blendBuffers(1, 2, 0.995)", "blendBuffers(1, 2, 1)",
                        "blendBuffers(1, 2, 1)"}))
    << "past the time the factor stays at the end look";

  // The property overrides that a completed "pblend" removes from the object. Each gets a value
  // first, so that its absence after stop means it was deleted.
  const int overrides[] = {PROPID_FONT_KERNING, PROPID_FONT_SCALE, PROPID_FONT_ANGLE, PROPID_COLOR, PROPID_BG_COLOR,
    PROPID_FG_COLOR, PROPID_BG_SATURATE, PROPID_FG_SATURATE, PROPID_TEXT_SHADE_X, PROPID_TEXT_SHADE_Y,
    PROPID_TEXT_SHADE_F, PROPID_BG_ROTATION, PROPID_FG_ROTATION};
  for (int id : overrides)
    o->stProps.setProp(id, 7);
  o->stProps.setProp(PROPID_TEXT_SHADE, 7); // not one of them
  e->calls.clear();
  // The bit is cleared here so that finding it set afterwards proves that stop itself marks the
  // object as changed.
  o->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
  f->stop(o, 3);
  for (int id : overrides)
    EXPECT_EQ(o->stProps.findRow(id), -1) << id;
  EXPECT_EQ(o->stProps.getProp(PROPID_TEXT_SHADE, 0), 7);
  EXPECT_TRUE(o->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_EQ(e->calls, (Lines{"delBlendBuffer(1)", "delBlendBuffer(2)"}));
  EXPECT_EQ(st(o, {":effect_pblend_begin_buffer", ":effect_pblend_end_buffer"}),
    ":effect_pblend_begin_buffer=- :effect_pblend_end_buffer=-");
  EXPECT_TRUE(errors().empty());

  ObjStProps to;
  ObjDynProps dyn(o->props.strTable);
  // Snapshots belong to one element, and the effect declines to be copied: it answers false and
  // writes nothing to the target.
  EXPECT_FALSE(f->saveTo(o, to, dyn));
  EXPECT_TRUE(to.props.empty());
}

// Unlike the fade, "pblend" looks at its time in the step and not in the start. Without one, the
// first step goes straight to factor 1 and answers 3, and the error is reported again at each
// further step.
TEST_F(Pblend, WithoutATimeEveryStepReportsAndTheFirstEnds)
{
  load(one_fake, "#a { effect: pblend; }");
  Object *o = byId("a");
  IEffect *f = fx("pblend");
  ASSERT_EQ(f->start(o, false), 1);
  ASSERT_EQ(f->start(o, true), 0);
  EXPECT_TRUE(errors().empty()) << "start needs no time";
  EXPECT_EQ(step(f, o, 1), 3);
  EXPECT_EQ(errors(), (Lines{"effect: 'pblend': effect-time <= 0!"}));
  EXPECT_EQ(step(f, o, 2), 3);
  EXPECT_EQ(errors().size(), 2u) << "once per step";
  EXPECT_EQ(elem(o)->calls.back(), "blendBuffers(1, 2, 1)");

  // Interrupted: the buffers go, the overrides stay.
  o->stProps.setProp(PROPID_COLOR, 3);
  f->stop(o, 2);
  EXPECT_EQ(o->stProps.getProp(PROPID_COLOR, 0), 3);
  EXPECT_EQ(st(o, {":effect_pblend_begin_buffer", ":effect_pblend_end_buffer"}),
    ":effect_pblend_begin_buffer=- :effect_pblend_end_buffer=-");
  // Each start took one snapshot; neither the steps nor the stop took another.
  EXPECT_EQ(elem(o)->snapshots, 2);
}

TEST_F(Pblend, AnElementWithoutSnapshotsRefusesAndTheManagerRetriesAfterRestyling)
{
  load(one_box, "#a { effect: pblend; effect-time: 100; }");
  Object *o = byId("a");
  EXPECT_EQ(fx("pblend")->start(o, false), 2);
  EXPECT_EQ(o->stProps.findRow(pid(":effect_pblend_begin_buffer")), -1);
  TearDown();
  SetUp();

  load(one_fake, "#a { effect: pblend; effect-time: 100; }");
  o = byId("a");
  o->props.setProp(PROPID_START_EFFECT, "1");
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  h->scene->markChanged();
  h->frame(0.f);
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_EFFECT_RETRY) << "first snapshot taken";
  // This frame makes the second start. Its 10 ms are not counted as effect time, which is why the
  // first blend below is at 0.2 (20 of 100 ms) and not at 0.3.
  h->frame(0.01f);
  EXPECT_FALSE(o->stProps.stFlags & (OBJFLAG_EFFECT_RETRY | OBJFLAG_EFFECT_FIRST_ACT)) << "running";
  // Five frames of 20 ms finish the effect; the limit of ten keeps a run that fails to end from
  // looping forever.
  for (int i = 0; i < 10 && (o->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE); i++)
    h->frame(0.02f);
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE);
  // The whole life of the effect in order: two snapshots, the start at factor 0, one blend per
  // frame and, after the end, each buffer deleted once.
  EXPECT_EQ(static_cast<FakeRenderElem *>(o->rendElem)->calls,
    (Lines{"getBlendBuffer", "getBlendBuffer", "blendBuffers(1, 2, 0)", "blendBuffers(1, 2, 0.2)",
      "blendBuffers(1, 2, 0.4)", "blendBuffers(1, 2, 0.6)", "blendBuffers(1, 2, 0.8)", "blendBuffers(1, 2, 1)",
      "delBlendBuffer(1)", "delBlendBuffer(2)"}));
}

// A flash goes down to 0 and back up within its time, so its speed is twice the level over the
// time: 2 * 100 / 400 = 0.5 per ms. When the level goes past either end it is held there, the
// direction flips and the full time returns to 0. Each step answers 0, so only a stop from outside
// ends it.
TEST_F(EffectScene, FlashSwingsBetweenItsLevelAndZeroAndNeverEnds)
{
  struct Case
  {
    const char *name;
    const char *css;
    float delta;
    int max;
    std::vector<std::pair<int, const char *>> steps; // fullTime, state after
  } cases[] = {
    {"time 400", "#a { effect: flash; effect-time: 400; }", 0.5f, 100,
      {{100, "transparentNow=50 effectFlashDirection=0 effectFullTime=100"},
        {200, "transparentNow=0 effectFlashDirection=0 effectFullTime=200"},
        {202, "transparentNow=0 effectFlashDirection=1 effectFullTime=0"},
        {100, "transparentNow=50 effectFlashDirection=1 effectFullTime=100"},
        {202, "transparentNow=100 effectFlashDirection=0 effectFullTime=0"},
        {2, "transparentNow=99 effectFlashDirection=0 effectFullTime=2"}}},
    {"time 1 steps by T", "#a { effect: flash; effect-time: 1; transparent: 70; }", 70.f, 70,
      {{1, "transparentNow=0 effectFlashDirection=0 effectFullTime=1"},
        {2, "transparentNow=0 effectFlashDirection=1 effectFullTime=0"},
        {1, "transparentNow=70 effectFlashDirection=1 effectFullTime=1"},
        {2, "transparentNow=70 effectFlashDirection=0 effectFullTime=0"}}},
    {"no time", "#a { effect: flash; transparent: 30; }", 30.f, 30,
      {{1, "transparentNow=0 effectFlashDirection=0 effectFullTime=1"}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    load(one_box, c.css);
    Object *o = byId("a");
    IEffect *f = fx("flash");
    EXPECT_EQ(f->start(o, false), 0);
    EXPECT_FLOAT_EQ(o->stProps.getPropFloat(PROPID_EFFECT_DELTA, -1.f), c.delta);
    EXPECT_EQ(st(o, {"effectFlashDirection", "effectFlashTransparentMax"}),
      "effectFlashDirection=0 effectFlashTransparentMax=" + std::to_string(c.max));
    // In the first row 200 ms land exactly on 0 and do not turn; 202 ms would give -1, so the
    // level is held at 0 and the direction becomes 1. Going up, 202 ms give 101, held at 100, and
    // the next 2 ms lead down to 99.
    for (auto s : c.steps)
    {
      EXPECT_EQ(step(f, o, s.first), 0) << s.first;
      EXPECT_EQ(st(o, {"transparentNow", "effectFlashDirection", "effectFullTime"}), s.second) << s.first;
    }
    EXPECT_TRUE(errors().empty()) << "a flash without a time says nothing";

    ObjStProps to;
    ObjDynProps dyn(o->props.strTable);
    EXPECT_TRUE(f->saveTo(o, to, dyn));
    EXPECT_EQ(to.getProp(pid("effectFlashTransparentMax"), -1), c.max);
    EXPECT_EQ(to.findRow(PROPID_TRANSP_NOW_RE_1), -1) << "the level is not handed over";
    // A level that no step left behind, so the two stops can be told apart: code 2 keeps the 5,
    // and code 1 puts the stored maximum back even though the direction is already gone.
    o->stProps.setProp(PROPID_TRANSP_NOW_RE_1, 5);
    f->stop(o, 2);
    EXPECT_EQ(st(o, {"transparentNow", "effectFlashDirection"}), "transparentNow=5 effectFlashDirection=-");
    f->stop(o, 1);
    EXPECT_EQ(st(o, {"transparentNow"}), "transparentNow=" + std::to_string(c.max));
    TearDown();
    SetUp();
  }
}
} // namespace
