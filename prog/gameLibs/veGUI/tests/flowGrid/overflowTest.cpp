// The overflow scroller's cycle on a stepped clock: delay, moving, sleep with fading, jump back.
#include "flowGridFixture.h"
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>

using namespace vegui_test;

namespace
{
// Drives the scroller through its cycle by stepping frames and reading back the properties it
// keeps on the object. load builds a 100 px parent with a wider or narrower child, pastDelay
// brings a running one to the start of its movement, and tick advances the time from there. The
// move direction tells the phase: 0 is the delay, 1 the movement and 2 the sleep at the end. This
// bit marks an object the scroller is running, while EV_TIMER in the event mask belongs to the
// behaviour as a whole.
constexpr uint32_t RUNNING = 0x800000;

struct Overflow : FlowGridFixture
{
  Object *t = nullptr;
  // A 100 px parent at x 10 with a child of the given width and extra properties; excess = width - 100.
  void load(int width, const char *extra = "", const char *second = nullptr)
  {
    std::string text = std::string("root{ size:t=\"256, 256\"\n"
                                   " p{ position:t=\"absolute\" pos:t=\"10, 10\" size:t=\"100, 20\"\n"
                                   "  txt{ id:t=\"t\" behaviour:t=\"OverflowScroller\" size:t=\"") +
                       std::to_string(width) + ", 20\" " + extra + " } }\n" + (second ? second : "") + "}";
    ASSERT_TRUE(h->load(text.c_str()));
    settle();
    t = obj("t");
    ASSERT_NE(t->rendElem, nullptr);
  }
  // Half a millisecond more, so that the truncation to whole milliseconds gives exactly ms.
  void tick(int ms) { h->frame(((float)ms + 0.5f) / 1000.f); }
  // The odd default tells a property that is not set from one that holds 0, which the detach test
  // relies on.
  int64_t st(const char *name, int64_t def = -12345) { return t->stProps.getProp(get_prop_name_id(name), def); }
  int64_t st(int pid) { return t->stProps.getProp(pid, -12345); }
  int x() { return t->rendElem->x; }
  uint32_t bhvMask() { return bhv("OverflowScroller")->getEventMask(); }
  // Runs the delay out: the clock starts at whatever the loading frames left.
  void pastDelay()
  {
    ASSERT_EQ(st(":overflow_behaviour_move_direction"), 0);
    // One past the default delay of 300 ms. The timer is back at 0 afterwards, so later ticks
    // count from the start of the movement.
    tick(301);
    ASSERT_EQ(st(":overflow_behaviour_move_direction"), 1);
    ASSERT_EQ(st(PROPID_TIMER_FULL_TIME), 0);
  }
};

TEST_F(Overflow, NarrowContentNeverStarts)
{
  load(80);
  EXPECT_FALSE(t->stProps.stFlags2 & RUNNING);
  EXPECT_EQ(st(":overflow_behaviour_excess_x"), -20);
  // 2500 ms in all, well past the default delay, so a scroller that had started would have moved
  // by now.
  for (int i = 0; i < 5; i++)
    tick(500);
  EXPECT_EQ(x(), 10);
  EXPECT_FALSE(bhvMask() & EV_TIMER);
}

TEST_F(Overflow, SlowSpeedJumpsStraightToTheEnd)
{
  load(150); // the default 20 px "per second" gives a delta of 0
  EXPECT_TRUE(t->stProps.stFlags2 & RUNNING);
  EXPECT_TRUE(bhvMask() & EV_TIMER);
  EXPECT_EQ(st(PROPID_TIMER_DELTA), 0);
  EXPECT_EQ(st(":overflow_behaviour_excess_x"), 50);
  EXPECT_EQ(x(), 10);
  pastDelay();
  // With a delta of 0 a single millisecond covers the whole excess: the offset becomes 50 and x
  // becomes 10 - 50 = -40.
  tick(1);
  EXPECT_EQ(st(":overflow_behaviour_offset_x"), 50);
  EXPECT_EQ(x(), -40);
  EXPECT_EQ(st(":overflow_behaviour_move_direction"), 2);
  // Without fading the sleep ends in the jump back.
  tick(1000);
  EXPECT_EQ(x(), -40);
  // The default sleep is 1000 ms and must be exceeded: at exactly 1000 the text is still at the
  // end, at 1001 it jumps back.
  tick(1);
  EXPECT_EQ(x(), 10);
  EXPECT_EQ(st(":overflow_behaviour_offset_x"), 0);
  EXPECT_EQ(st(":overflow_behaviour_move_direction"), 0);
}

TEST_F(Overflow, SpeedInUnitsOfAThousandthPer4096Ms)
{
  load(400, "move-pixel-per-sec:t=\"409600\"");
  // 409600 / 1000 is cut to 409, just as the default 20 / 1000 is cut to 0.
  EXPECT_EQ(st(PROPID_TIMER_DELTA), 409);
  pastDelay();
  for (int i = 0; i < 10; i++)
    tick(100);
  // 409 * 1000 ms / 4096 = 99.85, cut to 99. Cutting each 100 ms step by itself would give 9 a
  // step and only 90, so the fraction must carry over between frames. The excess is 300, so the
  // end is not reached.
  EXPECT_EQ(st(":overflow_behaviour_offset_x"), 99);
  EXPECT_EQ(x(), 10 - 99);
}

TEST_F(Overflow, FadeHoldsThenFallsAndIsRestoredAtTheJump)
{
  load(150, "transparent:t=\"80\" fade-out-time:t=\"500\" move-sleep-time:t=\"1000\"");
  pastDelay();
  tick(1);
  ASSERT_EQ(st(":overflow_behaviour_move_direction"), 2);
  const struct
  {
    int step, transparentNow;
  } rows[] = {{250, 80}, {250, 80}, {250, 40}, {125, 20}, {125, 0}};
  // The fade takes the last 500 ms of the 1000 ms sleep, so 80 holds up to 500. After that it is
  // 80 * (1000 - t) / 500: 40 at 750, 20 at 875 and 0 at 1000.
  for (const auto &r : rows)
  {
    tick(r.step);
    EXPECT_EQ(st(PROPID_TRANSP_NOW_RE_1), r.transparentNow) << "at " << st(PROPID_TIMER_FULL_TIME);
  }
  tick(1);
  EXPECT_EQ(st(PROPID_TRANSP_NOW_RE_1), 80);
  EXPECT_EQ(x(), 10);
}

TEST_F(Overflow, FadeLongerThanTheSleepIsCut)
{
  load(150, "fade-out-time:t=\"2000\" move-sleep-time:t=\"1000\"");
  // The cut value is written back to the property itself, so reading it gives 1000 and not the
  // 2000 of the scene text.
  EXPECT_EQ(st("fade-out-time"), 1000);
  EXPECT_EQ(st("move-sleep-time"), 1000);
  EXPECT_EQ(st("move-delay-time"), 300);
}

TEST_F(Overflow, NewValueRestartsFromTheStart)
{
  load(400, "move-pixel-per-sec:t=\"409600\"");
  pastDelay();
  tick(500);
  ASSERT_GT(st(":overflow_behaviour_offset_x"), 0);
  EXPECT_EQ(bhv("OverflowScroller")->notifyEvent(t, BHVNOTIFY_STRING_VALUE_SET, t, INITIALIZER_INPUT), 2);
  EXPECT_EQ(st(":overflow_behaviour_offset_x"), 0);
  EXPECT_EQ(st(":overflow_behaviour_move_direction"), 0);
  EXPECT_EQ(st(PROPID_TIMER_FULL_TIME), 0);
  // The restart resets the stored offset at once, but x is checked only after the layout requested
  // here has run.
  EXPECT_TRUE(h->scene->isChanged);
  settle();
  EXPECT_EQ(x(), 10);
  // The restart did not count the object twice: one stop takes the timer away.
  t->stProps.setProp(get_prop_name_id(":overflow_behaviour_excess_x"), 0);
  bhv("OverflowScroller")->notifyEvent(t, BHVNOTIFY_STRING_VALUE_SET, t, INITIALIZER_INPUT);
  EXPECT_FALSE(t->stProps.stFlags2 & RUNNING);
  EXPECT_FALSE(bhvMask() & EV_TIMER);
}

TEST_F(Overflow, ShrinkStopsAndReturnsToTheLaidOutX)
{
  load(150);
  pastDelay();
  tick(1);
  ASSERT_EQ(x(), -40);
  t->props.setProp(PROPID_SIZE, "80, 20");
  // The new size is written straight into the properties, so the object and the scene are both
  // marked by hand to get it laid out again.
  t->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  h->scene->markChanged();
  settle();
  EXPECT_LE(st(":overflow_behaviour_excess_x"), 0);
  EXPECT_FALSE(t->stProps.stFlags2 & RUNNING);
  EXPECT_EQ(st(":overflow_behaviour_offset_x"), 0);
  EXPECT_EQ(x(), 10);
}

TEST_F(Overflow, TimerBitStaysWhileAnyObjectRuns)
{
  load(150, "", " q{ position:t=\"absolute\" pos:t=\"10, 50\" size:t=\"100, 20\"\n"
                "  txt{ id:t=\"u\" behaviour:t=\"OverflowScroller\" size:t=\"150, 20\" } }\n");
  Object *u = obj("u");
  ASSERT_TRUE(u->stProps.stFlags2 & RUNNING);
  IBehaviour *b = bhv("OverflowScroller");
  b->onDetach(t);
  EXPECT_FALSE(t->stProps.stFlags2 & RUNNING);
  // The mask is shared by the objects of the behaviour: u still runs, so the timer has to stay
  // until it is detached too.
  EXPECT_TRUE(bhvMask() & EV_TIMER);
  b->onDetach(u);
  EXPECT_FALSE(bhvMask() & EV_TIMER);
}

TEST_F(Overflow, DetachKeepsOnlyDelayAndFade)
{
  load(150, "fade-out-time:t=\"200\"");
  pastDelay();
  tick(1);
  bhv("OverflowScroller")->onDetach(t);
  for (const char *gone : {"timer-full-time", "timer-delta", ":overflow_behaviour_move_direction", ":overflow_behaviour_excess_x",
         ":overflow_behaviour_re_base_pos_x", "move-pixel-per-sec", "move-sleep-time"})
    EXPECT_EQ(st(gone), -12345) << gone;
  EXPECT_EQ(st("move-delay-time"), 300);
  EXPECT_EQ(st("fade-out-time"), 200);
  // The offset is reset to 0 but stays stored; had it been removed, st would return its default.
  EXPECT_EQ(st(":overflow_behaviour_offset_x"), 0);
}
} // namespace
