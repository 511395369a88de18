// "expand", "sector" and "move" step by step: the visible zone, the two angles and the place and size written
// at each step, their resets and ends, and what they hand over.
#include "effectsFixture.h"

using namespace vegui_test;

namespace
{
using Lines = std::vector<std::string>;

// Drives the effects by hand: start prepares the speeds and start values, step sets the clock and
// acts, stop ends the run and saveTo copies its state to another object's properties. The numbers
// passed around are codes. From start, 0 means ready and 1 means ask again; from a step, 0 means
// go on and 3 means finished; stop takes 1 for a reset, 2 for an interrupt and 3 for a finish. The
// last test leaves these calls to the manager and checks the element after whole frames.
const char *const one_fake = R"(
box{ id:t="a" re-type:t="fake" position:t="absolute" pos:t="10, 20" size:t="40, 30" }
)";

// The zone as width,height, or a dash when the property is absent. Expand keeps the width at -1
// and changes just the height.
std::string vz(Object *o)
{
  int w = 0, h = 0;
  if (!o->stProps.getProp2x16(PROPID_VZ_SIZE, w, h))
    return "-";
  return std::to_string(w) + "," + std::to_string(h);
}

// 30 rows in 300 ms make 0.1 row per ms: 150 ms gives 15, and 309 ms gives 30.9, cut to 30. At 310
// ms the zone becomes 31, one row past the element, and the answer is still 0. The next step
// answers 3 and leaves 31 in place.
TEST_F(EffectScene, ExpandUncoversRowByRowAndEndsTheStepAfterTheFullHeight)
{
  struct Case
  {
    const char *name;
    int height;
    std::vector<std::tuple<int, int, const char *>> steps; // fullTime, answer, vzSize after
  } cases[] = {
    {"height 30 in 300 ms", 30, {{150, 0, "-1,15"}, {300, 0, "-1,30"}, {309, 0, "-1,30"}, {310, 0, "-1,31"}, {320, 3, "-1,31"}}},
    {"height 0 ends at once", 0, {{10, 3, "-1,0"}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    load(one_fake, "#a { effect: expand; effect-time: 300; }");
    Object *o = byId("a");
    static_cast<FakeRenderElem *>(o->rendElem)->setBox(10, 20, 40, c.height);
    IEffect *f = fx("expand");
    EXPECT_EQ(f->start(o, false), 0);
    EXPECT_EQ(vz(o), "-1,0");
    for (auto s : c.steps)
    {
      EXPECT_EQ(step(f, o, std::get<0>(s)), std::get<1>(s)) << std::get<0>(s);
      EXPECT_EQ(vz(o), std::get<2>(s)) << std::get<0>(s);
    }
    ObjStProps to;
    ObjDynProps dyn(o->props.strTable);
    EXPECT_TRUE(f->saveTo(o, to, dyn));
    int w = 0, h = 0;
    EXPECT_TRUE(to.getProp2x16(PROPID_VZ_SIZE, w, h));
    EXPECT_EQ(vz(o), std::to_string(w) + "," + std::to_string(h));
    // The interrupt is tried first because it must leave a zone for the finish to remove.
    f->stop(o, 2);
    EXPECT_NE(vz(o), "-") << "an interrupt leaves the zone";
    f->stop(o, 3);
    EXPECT_EQ(vz(o), "-");
    EXPECT_TRUE(errors().empty());
    // Called by hand to give the next case fresh registries and a new scene; the last SetUp is
    // matched by GoogleTest's own TearDown.
    TearDown();
    SetUp();
  }
}

TEST_F(EffectScene, ExpandWithoutAnElementAsksAgainAndAnAbsentZoneEnds)
{
  load(one_fake, "#a { effect: expand; }");
  Object *o = byId("a");
  IRenderElem *keep = o->rendElem;
  // Without an element start already hides everything with 0 rows, but asks again and reports
  // nothing; the missing time is reported once the element is there.
  o->rendElem = nullptr;
  EXPECT_EQ(fx("expand")->start(o, false), 1);
  EXPECT_EQ(vz(o), "-1,0");
  EXPECT_TRUE(errors().empty());
  o->rendElem = keep;
  static_cast<FakeRenderElem *>(keep)->setBox(0, 0, 10, 8);
  EXPECT_EQ(fx("expand")->start(o, true), 0);
  EXPECT_EQ(errors(), (Lines{"effect: 'expand': effect-time <= 0!"}));
  // With no effect time the first step uncovers all 8 rows.
  EXPECT_EQ(step(fx("expand"), o, 1), 0);
  EXPECT_EQ(vz(o), "-1,8");
  fx("expand")->stop(o, 1);
  EXPECT_EQ(vz(o), "-");
  EXPECT_EQ(step(fx("expand"), o, 2), 3) << "no zone reads as (-1, -1)";
}

// The first angle turns 90 degrees in 300 ms, 0.3 per ms, so 100 ms gives 10 + 30 = 40. The second
// has no turn and stays at 200. At 300 ms the run still goes on; 301 ms ends it.
TEST_F(EffectScene, SectorTurnsBothAnglesFromTheirStartAndPutsThemBackOnReset)
{
  load(one_fake, "#a { effect: sector; effect-time: 300; effect-angle-1: 90; sector-angle-1: 10; sector-angle-2: 200; }");
  Object *o = byId("a");
  IEffect *f = fx("sector");
  EXPECT_EQ(f->start(o, false), 0);
  EXPECT_EQ(st(o, {"~effect-angle-1", "~effect-angle-2", "effectSectorStartAng1", "effectSectorStartAng2"}),
    "effect-angle-1=0.3f effect-angle-2=0f effectSectorStartAng1=10 effectSectorStartAng2=200");
  struct Step
  {
    int full, answer;
    const char *a1, *a2;
  } steps[] = {{100, 0, "40|40", "200|200"}, {300, 0, "100|100", "200|200"}, {301, 3, "100|100", "200|200"}};
  for (const Step &s : steps)
  {
    EXPECT_EQ(step(f, o, s.full), s.answer) << s.full;
    EXPECT_EQ(rawFinal(o, PROPID_ANGLE_1), s.a1) << s.full;
    EXPECT_EQ(rawFinal(o, PROPID_ANGLE_2), s.a2) << "the second angle is rewritten with its start " << s.full;
  }

  ObjStProps to;
  ObjDynProps dyn(o->props.strTable);
  // A stale value in the target, to show that saveTo overwrites it even when the speed is 0.
  to.setProp(PROPID_E_ANGLE_2, 5);
  EXPECT_TRUE(f->saveTo(o, to, dyn));
  EXPECT_EQ(to.getPropFloat(PROPID_E_ANGLE_1, -1.f), 0.3f);
  EXPECT_EQ(to.getPropFloat(PROPID_E_ANGLE_2, -1.f), 0.f);
  EXPECT_EQ(to.getProp(pid("effectSectorStartAng1"), -1), 10);
  EXPECT_EQ(to.getProp(pid("effectSectorStartAng2"), -1), 200);
  EXPECT_STREQ(dyn.getProp(PROPID_ANGLE_1), "100");
  EXPECT_STREQ(dyn.getProp(PROPID_ANGLE_2), "200");

  ObjDynProps empty(o->props.strTable);
  empty.setProp(PROPID_ANGLE_1, "5");
  // Just the final value is dropped while the raw one stays 100, so the removal below shows that
  // saveTo reads the final one.
  o->finalProps.setProp(PROPID_ANGLE_1, (const char *)nullptr);
  EXPECT_TRUE(f->saveTo(o, to, empty));
  EXPECT_EQ(empty.getProp(PROPID_ANGLE_1), nullptr) << "an absent final angle is removed from the target";

  f->stop(o, 1);
  EXPECT_EQ(rawFinal(o, PROPID_ANGLE_1), "10|10");
  EXPECT_EQ(rawFinal(o, PROPID_ANGLE_2), "200|200");
  EXPECT_EQ(st(o, {"effect-angle-1", "effect-angle-2", "effectSectorStartAng1", "effectSectorStartAng2"}),
    "effect-angle-1=- effect-angle-2=- effectSectorStartAng1=- effectSectorStartAng2=-");
  EXPECT_TRUE(errors().empty());
}

// The first angle has no start given and counts from 0, so finishing gives 0 + 30 = 30 and 50 - 45
// = 5, though no step moved them. Two speeds without a time make two errors.
TEST_F(EffectScene, SectorFinishesAtStartPlusTurnAndReportsAMissingTimeOncePerSpeed)
{
  load(one_fake, "#a { effect: sector; effect-angle-1: 30; effect-angle-2: -45; sector-angle-2: 50; }");
  Object *o = byId("a");
  IEffect *f = fx("sector");
  IRenderElem *keep = o->rendElem;
  o->rendElem = nullptr;
  EXPECT_EQ(f->start(o, false), 1) << "no element yet";
  EXPECT_TRUE(errors().empty());
  o->rendElem = keep;
  EXPECT_EQ(f->start(o, true), 0);
  EXPECT_EQ(errors(), (Lines{"effect: 'sector': effect-time <= 0!", "effect: 'sector': effect-time <= 0!"}));
  EXPECT_EQ(step(f, o, 1), 3) << "a time of 0 is passed by the first step";
  f->stop(o, 3);
  EXPECT_EQ(rawFinal(o, PROPID_ANGLE_1), "30|30");
  EXPECT_EQ(rawFinal(o, PROPID_ANGLE_2), "5|5");
  f->stop(o, 2);
  EXPECT_EQ(rawFinal(o, PROPID_ANGLE_2), "5|5") << "an interrupt writes nothing";
}

struct Move : EffectScene
{
  static std::string place(Object *o) { return rawFinal(o, PROPID_POS) + " " + rawFinal(o, PROPID_SIZE); }
  static std::string speeds(Object *o)
  {
    return st(o, {"~effect-move-x", "~effect-move-y", "~effect-size-x", "~effect-size-y"});
  }
  static std::string saved(Object *o)
  {
    return st(o, {"effectMovePosSaveX", "effectMovePosSaveY", "effectMoveSizeSaveX", "effectMoveSizeSaveY"});
  }
};

const char *const move_box = R"(
box{ id:t="a" position:t="absolute" pos:t="20, 10" size:t="40, 30" }
)";

TEST_F(Move, AskForTheStyleFirstThenSlideFromTheStartPlace)
{
  load(move_box, "#a { effect: move; effect-time: 1000; effect-move-x: 100; effect-move-y: 0; }");
  Object *o = byId("a");
  ASSERT_EQ(o->rendElem->width, 40);
  IEffect *f = fx("move");
  o->stProps.setProp(PROPID_E_MOVE_Y, 77); // a stale speed: a zero distance removes it
  // The first call asks for the style to be applied again and saves nothing yet; the repeated call
  // takes the start place.
  EXPECT_EQ(f->start(o, false), 1);
  EXPECT_EQ(saved(o), "effectMovePosSaveX=- effectMovePosSaveY=- effectMoveSizeSaveX=- effectMoveSizeSaveY=-");
  EXPECT_EQ(f->start(o, true), 0);
  EXPECT_EQ(saved(o), "effectMovePosSaveX=20 effectMovePosSaveY=10 effectMoveSizeSaveX=40 effectMoveSizeSaveY=30");
  EXPECT_EQ(speeds(o), "effect-move-x=0.1f effect-move-y=- effect-size-x=- effect-size-y=-");
  EXPECT_EQ(place(o), "20,10|20,10 40, 30|40, 30") << "the place is fixed numerically, the size untouched";

  // At 0.1 pixel per ms, 5 ms moves half a pixel, which is cut off, and 10 ms moves one. The steps
  // also rewrite the size, visible by the lost space in 40,30.
  struct Step
  {
    int full, answer;
    const char *place;
  } steps[] = {{5, 0, "20,10|20,10 40,30|40,30"}, {10, 0, "21,10|21,10 40,30|40,30"},
    {500, 0, "70,10|70,10 40,30|40,30"}, {1000, 0, "120,10|120,10 40,30|40,30"},
    {1001, 3, "120,10|120,10 40,30|40,30"}};
  for (const Step &s : steps)
  {
    EXPECT_EQ(step(f, o, s.full), s.answer) << s.full;
    EXPECT_EQ(place(o), s.place) << s.full;
  }
  EXPECT_TRUE(errors().empty());
}

// At half time x is 20 - 20 = 0, y is 10 + 12.5 cut to 22, and the size is 46 by 26. A reset or a
// finish replaces this with the start or the full distance and drops the speeds; an interrupt
// keeps both.
TEST_F(Move, ResetGoesBackToTheStartAndFinishToStartPlusDistance)
{
  struct Case
  {
    const char *name;
    int code;
    const char *place;
  } cases[] = {
    {"reset", 1, "20,10|20,10 40,30|40,30"},
    {"finished", 3, "-20,35|-20,35 52,22|52,22"},
    {"interrupted", 2, "0,22|0,22 46,26|46,26"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    load(move_box, "#a { effect: move; effect-time: 200; effect-move-x: -40; effect-move-y: 25; effect-size-x: 12; "
                   "effect-size-y: -8; }");
    Object *o = byId("a");
    IEffect *f = fx("move");
    ASSERT_EQ(f->start(o, true), 0);
    EXPECT_EQ(Move::speeds(o), "effect-move-x=-0.2f effect-move-y=0.125f effect-size-x=0.06f effect-size-y=-0.04f");
    ASSERT_EQ(step(f, o, 100), 0);
    EXPECT_EQ(Move::place(o), "0,22|0,22 46,26|46,26");
    f->stop(o, c.code);
    EXPECT_EQ(Move::place(o), c.place);
    EXPECT_EQ(Move::speeds(o), c.code == 2 ? "effect-move-x=-0.2f effect-move-y=0.125f effect-size-x=0.06f effect-size-y=-0.04f"
                                           : "effect-move-x=- effect-move-y=- effect-size-x=- effect-size-y=-");
    EXPECT_EQ(Move::saved(o), "effectMovePosSaveX=20 effectMovePosSaveY=10 effectMoveSizeSaveX=40 effectMoveSizeSaveY=30")
      << "the saved start stays";
    ObjStProps to;
    ObjDynProps dyn(o->props.strTable);
    EXPECT_FALSE(f->saveTo(o, to, dyn));
    EXPECT_TRUE(to.props.empty());
    TearDown();
    SetUp();
  }
}

TEST_F(Move, WithoutDistancesThePlaceStaysAnExpressionAndAMissingTimeIsReportedPerSpeed)
{
  load(R"(
box{ id:t="p" position:t="absolute" pos:t="8, 4" size:t="100, 100"
  box{ id:t="a" position:t="relative" pos:t="pw-w-10, 6" size:t="20, 20" } }
)",
    "#a { effect: move; effect-size-x: 10; effect-size-y: 4; }");
  Object *o = byId("a");
  IEffect *f = fx("move");
  ASSERT_EQ(f->start(o, true), 0);
  EXPECT_EQ(errors(), (Lines{"effect: 'move': effect-time <= 0!", "effect: 'move': effect-time <= 0!"}));
  // The saved place is relative to the parent: 100 - 20 - 10 = 70, without the parent's own 8.
  EXPECT_EQ(Move::saved(o), "effectMovePosSaveX=70 effectMovePosSaveY=6 effectMoveSizeSaveX=20 effectMoveSizeSaveY=20");
  EXPECT_EQ(rawFinal(o, PROPID_POS), "pw-w-10, 6|pw-w-10, 6");
  EXPECT_EQ(rawFinal(o, PROPID_SIZE), "20,20|20,20") << "a size distance fixes the size numerically";
  EXPECT_EQ(step(f, o, 1), 3);
  // Finishing writes the place as numbers, so x stays 70, although the expression would give 60
  // with the new width of 30.
  f->stop(o, 3);
  EXPECT_EQ(Move::place(o), "70,6|70,6 30,24|30,24");
}

TEST_F(Move, ThroughTheManagerTheRunStartsFromTheRestyledPlace)
{
  load(move_box, "#a { effect: move; effect-time: 100; effect-move-y: 50; }");
  Object *o = byId("a");
  o->props.setProp(PROPID_START_EFFECT, "1");
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  h->scene->markChanged();
  h->frame(0.f);
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_EFFECT_RETRY) << "asked for the style once more";
  h->frame(0.01f);
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_EFFECT_RETRY);
  // The clock starts at 0 in the frame of the repeated start, whose 10 ms don't count. At 0.5
  // pixel per ms the first 20 ms frame brings y to 10 + 10 = 20.
  for (int ms = 20; ms <= 100; ms += 20)
  {
    h->frame(0.02f);
    EXPECT_EQ(o->rendElem->y, 10 + ms / 2) << ms;
    EXPECT_EQ(o->rendElem->x, 20) << ms;
  }
  // This frame takes the clock to 120 ms, past the effect time, so the manager ends the run at 10
  // + 50 = 60.
  h->frame(0.02f);
  EXPECT_FALSE(o->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE);
  EXPECT_EQ(Move::place(o), "20,60|20,60 40,30|40,30");
}
} // namespace
