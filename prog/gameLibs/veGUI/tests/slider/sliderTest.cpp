// The slider: normalisation on grids and reversed ranges, the set command's read-back, the button's place,
// clicks by points with the drag delay, the wheel, shortcuts, the refresh's default size and the button's
// lifetime.
#include "valueCtrlsFixture.h"

namespace vegui_test
{
namespace
{
struct SliderTest : ValueCtrlsFixture
{
  // Tests that call the behaviour through this pointer skip the scene's input routing, so the
  // codes they compare are the behaviour's own answers.
  IBehaviour *slider() { return bhv("slider"); }
};

// The grid is counted from min, not from 0. With a grid of 4 from 0, 7 leaves 3, more than half,
// and goes up to 8, while 10 leaves 2 and goes down to 8. From min -10, a set of -3 lies 7 above
// min, leaves 3 and goes up by 1 to -2, which is no multiple of 4 itself.
TEST_F(SliderTest, SetNormalisesAndReadsBackWhatItStored)
{
  load(R"(
box{ id:t="a4" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="10" optionAlign:t="4" }
box{ id:t="a6" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="10" optionAlign:t="6" }
box{ id:t="eq" behaviour:t="slider" re-type:t="fakeTrack" min:t="5" max:t="5" }
box{ id:t="rev" behaviour:t="slider" re-type:t="fakeTrack" min:t="10" max:t="0" }
box{ id:t="plain" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="10" value:t="5" }
box{ id:t="neg" behaviour:t="slider" re-type:t="fakeTrack" min:t="-10" max:t="10" optionAlign:t="4" }
)");
  struct Case
  {
    const char *id;
    int set, want;
  } cases[] = {
      {"a4", 7, 8},
      {"a4", 10, 8},
      {"a4", 6, 4}, // |r| = 2 is half the grid: down
      {"a6", 10, 12}, // rounding up passes "max"
      {"eq", 9, 5},
      {"eq", -3, 5},
      {"rev", 15, 10},
      {"rev", -3, 0},
      {"rev", 4, 4},
      {"plain", 15, 10}, // reads back what it shows, not the request
      {"plain", 0, 0},   // and a 0 is written too
      {"neg", -3, -2},   // r = 3 takes the sign of v - min: up to -2
      {"neg", -8, -10},  // r = 2: down
  };
  // The cases run in order on the same objects, so each set starts from the value the last one
  // left. That is how "plain" gets to prove that 0 is written: it holds 10 by then.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.id) + " set " + std::to_string(c.set));
    Object *o = obj(c.id);
    ASSERT_NE(o, nullptr);
    set_value_int(o, c.set);
    // None of the wanted values is -999, so a read that reports success without filling got still
    // fails.
    int got = -999;
    EXPECT_TRUE(get_value_int(o, got));
    EXPECT_EQ(got, c.want);
    // The command's answer, var and both property texts must agree; a set that updated just some
    // of them fails here.
    EXPECT_EQ(var(o), c.want);
    EXPECT_EQ(raw(o, PROPID_VALUE), std::to_string(c.want));
    EXPECT_EQ(fin(o, PROPID_VALUE), std::to_string(c.want));
  }
  // min 0, max 10 with a grid of 4 or 6 does not divide the range.
  clear();
  load(R"(box{ id:t="w" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="10" optionAlign:t="4" })");
  // The range 0 to 10 leaves 2 on a grid of 4, which gives the warning. The whole list is
  // compared, so a second warning would fail as well.
  EXPECT_EQ(h->messageTexts(ObjScene::MSG_WARNING),
    (std::vector<std::string>{"behaviour: 'slider' max or min value not multiple optionAlign: min:0 | max:10 | optionAlign:4"}));
}

TEST_F(SliderTest, CommandsOutsideTheValueAreAnsweredAsTheTableSays)
{
  load(R"(box{ id:t="s" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="10" })");
  Object *o = obj("s");
  h->messages.clear();
  // Commands 19 and 20 are answered with 1 but must leave the caller's data alone; 77 is there to
  // show a write.
  int data = 77;
  EXPECT_EQ(slider()->onCmd(o, 7, 1, &data), 0);
  EXPECT_EQ(slider()->onCmd(o, 19, 1, &data), 1);
  EXPECT_EQ(slider()->onCmd(o, 20, 0, &data), 1);
  EXPECT_EQ(data, 77);
  const char *s = nullptr;
  EXPECT_FALSE(get_value_str(o, &s));
  // The messages were cleared after the load, so this single entry also shows that commands 7, 19
  // and 20 drew no warning.
  EXPECT_EQ(h->messageTexts(ObjScene::MSG_WARNING), (std::vector<std::string>{"behaviour: 'slider' unsupported cmd: 1, type: 2"}));
}

// Value 3 of 0 to 10 lies 0.3 along a 200-pixel track, 60 pixels from its start. By default the
// button is pulled back by the same share of its own length, so it starts flush at min and ends
// flush at max; with "center" it is pulled back by half its length at any value.
TEST_F(SliderTest, TheButtonSitsAtTheValuesPlace)
{
  load(R"(
box{ id:t="h" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="10" value:t="3" }
box{ id:t="c" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="10" value:t="3" sliderButtonAlign:t="center" }
box{ id:t="v" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="10" value:t="3" flow:t="vertical" }
box{ id:t="r" behaviour:t="slider" re-type:t="fakeTrack" min:t="10" max:t="0" value:t="7" }
)");
  // One entry for each call of the fake track's handler 18: the direction it was given, then the
  // horizontal and the vertical fill.
  std::vector<std::pair<int, std::array<float, 2>>> fills;
  for (const char *id : {"h", "c", "v", "r"})
    fake(obj(id))->specData[18] = [&fills](const void *in, void *out) {
      const float *p = (const float *)out;
      fills.push_back({*(const int *)in, {p[0], p[1]}});
      return true;
    };
  setTrack("h", 10, 20, 200, 10);
  setTrack("c", 10, 40, 200, 10);
  setTrack("v", 10, 60, 10, 200, 10, 20);
  setTrack("r", 10, 40, 200, 10);
  struct Case
  {
    const char *id;
    int bx, by;
  } cases[] = {
      {"h", 10 + 60 - 3, 20},           // the button kept inside: minus 0.3 of its width
      {"c", 10 + 60 - 5, 40},           // centred
      {"v", 10, 60 + 60 - 6},           // vertical, a 10 x 20 button
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.id);
    Object *o = obj(c.id);
    ASSERT_EQ(o->children.size(), 1u);
    Object *b = o->children[0];
    EXPECT_EQ(raw(b, PROPID_TAG), "sliderButton");
    EXPECT_EQ(raw(b, PROPID_POSITION), "absolute");
    ASSERT_NE(b->rendElem, nullptr);
    EXPECT_EQ(b->rendElem->x, c.bx);
    EXPECT_EQ(b->rendElem->y, c.by);
    // The position property is relative to the slider, whereas rendElem holds screen coordinates.
    // For "h" the button at 67, 20 on a track at 10, 20 gives "57,0".
    const std::string pos = std::to_string(c.bx - o->rendElem->x) + "," + std::to_string(c.by - o->rendElem->y);
    EXPECT_EQ(raw(b, PROPID_POS), pos);
    EXPECT_EQ(fin(b, PROPID_POS), pos);
  }
  // A reversed slider is never inside its range for the refresh: its button waits for a change.
  Object *r = obj("r");
  EXPECT_EQ(r->children[0]->rendElem->x, 0);
  // The slider already holds 7, so this set is no change and the button stays where it was; the
  // set to 6 is what moves it.
  set_value_int(r, 7);
  EXPECT_EQ(r->children[0]->rendElem->x, 0);
  set_value_int(r, 6); // (6 - 10) / (0 - 10) = 0.4
  EXPECT_EQ(r->children[0]->rendElem->x, 10 + 80 - 4);
  EXPECT_EQ(r->children[0]->rendElem->y, 40);

  // The track element hears the direction and the fill: the last word of each slider.
  fills.clear();
  for (const char *id : {"h", "v", "r"})
    set_value_int(obj(id), 4);
  // One fill for each set, so the entries line up with h, v and r in that order.
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[0].first, 1);
  EXPECT_FLOAT_EQ(fills[0].second[0], 0.4f);
  EXPECT_FLOAT_EQ(fills[0].second[1], 1.f);
  EXPECT_FLOAT_EQ(fills[1].second[0], 1.f);
  EXPECT_FLOAT_EQ(fills[1].second[1], 0.4f);
  // On the range 10 to 0 the value 4 lies at (4 - 10) / (0 - 10) = 0.6. The direction turns to -1
  // and the cross fill is 0, where the forward slider has 1.
  EXPECT_EQ(fills[2].first, -1);
  EXPECT_FLOAT_EQ(fills[2].second[0], 0.6f);
  EXPECT_FLOAT_EQ(fills[2].second[1], 0.f);
}

TEST_F(SliderTest, ClicksByPointsStepBackOnTheCurrentPointAndWaitBeforeDragging)
{
  load(R"(box{ id:t="s" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="5" clicks-by-points:t="yes" value:t="3"
  pos:t="10, 20" position:t="absolute" })");
  setTrack("s", 10, 20, 200, 10, 2, 2);
  Object *o = obj("s");
  ASSERT_EQ(var(o), 3);
  clear();
  press(110, 25); // the middle: F = ceil(0.5 * 5) = 3, the current point
  EXPECT_EQ(var(o), 2);
  EXPECT_EQ(h->scene->mouseCaptureObj, o);
  // The press reports the change and ends the edit at once, and the release below ends it a second
  // time. Listeners must therefore cope with two ends for one click.
  EXPECT_EQ(eventsOf(o, INITIALIZER_INPUT), (std::vector<int>{EVENT_CHANGE_VALUE, EVENT_END_EDIT}));
  release(110, 25);
  EXPECT_EQ(eventsOf(o, INITIALIZER_INPUT), (std::vector<int>{EVENT_CHANGE_VALUE, EVENT_END_EDIT, EVENT_END_EDIT}));
  EXPECT_EQ(h->scene->mouseCaptureObj, nullptr);

  // Moves the value off point 3, so that the same press now goes to the point instead of stepping
  // back from it.
  set_value_int(o, 1);
  // The clock has to stand still from the press on, or the offsets of 299 and 300 that bracket the
  // delay would not be exact.
  clockFrozen = true;
  press(110, 25);
  EXPECT_EQ(var(o), 3);
  auto move = [&](int x) {
    h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, (short)x, 25, 1);
    h->frame();
  };
  controls_clock() += 299;
  move(205); // within the delay: nothing
  EXPECT_EQ(var(o), 3);
  controls_clock() += 1;
  // The delay is over at exactly 300. At x 205 the pointer is 0.975 along the track, 4.875 of 5
  // points, which gives 5.
  move(205);
  EXPECT_EQ(var(o), 5);
  release(205, 25);
  clockFrozen = false;
}

TEST_F(SliderTest, DragOnAPlainTrackSnapsToTheGrid)
{
  load(R"(box{ id:t="s" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="100" optionAlign:t="10"
  pos:t="0, 100" position:t="absolute" })");
  // The track is 100 pixels for 100 values, so a pixel is about one value: 34 snaps down to 30 and
  // 36 up to 40.
  setTrack("s", 0, 100, 100, 10, 2, 2);
  Object *o = obj("s");
  press(34, 105);
  EXPECT_EQ(var(o), 30);
  h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, 36, 105, 1);
  h->frame();
  EXPECT_EQ(var(o), 40);
  h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, 250, 105, 1); // beyond the end: p is limited to 1
  h->frame();
  EXPECT_EQ(var(o), 100);
  release(250, 105);
  // The mask bits 0x34 must be off again once the drag has ended.
  EXPECT_EQ(slider()->getEventMask() & 0x34u, 0u);
  // A press delivered only for the inside or outside masks is not the slider's.
  EXPECT_EQ(slider()->mouseLBtn(o, 10, 105, false, 0x20000000), 0);
  EXPECT_EQ(slider()->mouseLBtn(o, 10, 105, false, 0x40000000), 0);
  EXPECT_EQ(var(o), 100);
}

TEST_F(SliderTest, WheelStepsTowardItsEndsAndAlwaysEndsTheEdit)
{
  load(R"(
box{ id:t="n" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="10" step:t="3" value:t="9" }
box{ id:t="r" behaviour:t="slider" re-type:t="fakeTrack" min:t="10" max:t="0" value:t="5" }
box{ id:t="off" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="10" disable_wheel:t="yes" }
)");
  Object *n = obj("n"), *r = obj("r");
  clear();
  EXPECT_EQ(slider()->mouseWheel(n, 0, 0, true, 0), 6);
  // A step of 3 from 9 would give 12, which is limited to 10. The next turn changes nothing, yet
  // it is still taken and adds an end of edit without a change.
  EXPECT_EQ(var(n), 10);
  EXPECT_EQ(slider()->mouseWheel(n, 0, 0, true, 0), 6); // at the limit
  EXPECT_EQ(eventsOf(n), (std::vector<int>{EVENT_CHANGE_VALUE, EVENT_END_EDIT, EVENT_END_EDIT}));
  EXPECT_EQ(slider()->mouseWheel(r, 0, 0, true, 0), 6);
  EXPECT_EQ(var(r), 4) << "forward moves a reversed slider toward max";
  EXPECT_EQ(slider()->mouseWheel(obj("off"), 0, 0, true, 0), 0);
}

TEST_F(SliderTest, ShortcutsStepCancelAndWrap)
{
  load(R"(
box{ id:t="s" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="10" value:t="5" shortcutWrapLeft:t="Space" }
box{ id:t="v" behaviour:t="slider" re-type:t="fakeTrack" min:t="10" max:t="0" value:t="5" flow:t="vertical" }
box{ id:t="quiet" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="10" is_active:t="no" }
)");
  Object *s = obj("s"), *v = obj("v");
  // The object stores a shortcut group under the property name, while processShortcut wants one
  // shortcut, so this picks one out of the group; -1 is passed on when the property is not set.
  auto sc = [&](Object *o, const char *name) {
    return h->scene->getOneShortcutInGroup((int)o->stProps.getProp(add_prop_name_id(name), -1));
  };
  clear();
  EXPECT_EQ(slider()->processShortcut(s, sc(s, "shortcutRight"), true), 10);
  EXPECT_EQ(var(s), 6);
  // The release is taken as well but does not step: Left then goes from 6 to 5.
  EXPECT_EQ(slider()->processShortcut(s, sc(s, "shortcutRight"), false), 10);
  EXPECT_EQ(slider()->processShortcut(s, sc(s, "shortcutLeft"), true), 10);
  EXPECT_EQ(var(s), 5);
  EXPECT_EQ(slider()->processShortcut(s, sc(s, "shortcutUp"), true), 0) << "a horizontal slider has no Up";
  EXPECT_EQ(slider()->processShortcut(v, sc(v, "shortcutUp"), true), 10);
  EXPECT_EQ(var(v), 4) << "Up on a reversed slider moves toward max";
  EXPECT_EQ(slider()->processShortcut(s, sc(s, "shortcutCancel"), true), 2);
  EXPECT_EQ(slider()->processShortcut(s, sc(s, "shortcutCancel"), false), 0x10A);
  // Counted after both the press and the release, so a cancel sent on each half would fail.
  EXPECT_EQ(countOf(s, EVENT_CANCEL_EDIT), 1);
  Object *q = obj("quiet");
  EXPECT_EQ(slider()->processShortcut(q, sc(q, "shortcutCancel"), false), 0);

  // Nobody takes the wrap: the direction pad counts as unhandled.
  GamepadCursorController::isDirPadProcessed = true;
  EXPECT_EQ(slider()->processShortcut(s, sc(s, "shortcutWrapLeft"), false), 2);
  EXPECT_TRUE(GamepadCursorController::isDirPadProcessed);
  EXPECT_EQ(slider()->processShortcut(s, sc(s, "shortcutWrapLeft"), true), 10);
  EXPECT_EQ(countOf(s, EVENT_WRAP_LEFT), 1);
  EXPECT_TRUE(GamepadCursorController::isDirPadProcessed) << "the listener took it";
  h->scene->userEventNotify = nullptr;
  // The wrap is reported as handled even with no listener; what tells the two apart is the flag,
  // which is cleared here.
  EXPECT_EQ(slider()->processShortcut(s, sc(s, "shortcutWrapLeft"), true), 10);
  EXPECT_FALSE(GamepadCursorController::isDirPadProcessed);
  h->scene->userEventNotify = h.get();
  GamepadCursorController::isDirPadProcessed = false;
}

TEST_F(SliderTest, EditBuddyEventWritesBackTheNormalisedValue)
{
  load(R"(box{ id:t="s" behaviour:t="slider" re-type:t="fakeTrack" min:t="0" max:t="10" optionAlign:t="2" })");
  Object *o = obj("s");
  clear();
  int v = 7;
  EXPECT_EQ(slider()->receiveEvent(o, BHV_EVENT_SET_VALUE, nullptr, &v, INITIALIZER_INPUT), 2);
  // The caller's own variable is rewritten: 7 is 1 past a grid line of 2, exactly half, so it goes
  // down to 6.
  EXPECT_EQ(v, 6);
  EXPECT_EQ(var(o), 6);
  v = 6;
  EXPECT_EQ(slider()->receiveEvent(o, BHV_EVENT_SET_VALUE, nullptr, &v, INITIALIZER_INTERNAL_EVENT), 2);
  EXPECT_EQ(eventsOf(o), (std::vector<int>{EVENT_CHANGE_VALUE, EVENT_END_EDIT})) << "no change and no end without input";
  EXPECT_EQ(slider()->receiveEvent(o, 30, nullptr, &v, INITIALIZER_INPUT), 0);
}

TEST_F(SliderTest, RefreshGivesAnUnsizedSliderItsDefaultSize)
{
  load(R"(
box{ id:t="h" behaviour:t="slider" re-type:t="fakeTrack" }
box{ id:t="v" behaviour:t="slider" re-type:t="fakeTrack" flow:t="vertical" }
)");
  EXPECT_EQ(raw(obj("h"), PROPID_WIDTH), "100");
  EXPECT_EQ(raw(obj("h"), PROPID_HEIGHT), "10");
  EXPECT_EQ(fin(obj("v"), PROPID_WIDTH), "10");
  EXPECT_EQ(fin(obj("v"), PROPID_HEIGHT), "100");
  EXPECT_TRUE(obj("h")->stProps.stFlags2 & 0x8000000u) << "still waiting for a size";
  // The mask belongs to the behaviour and not to one slider, so both sliders get a track before it
  // is compared with BHV_MASK_SLIDER.
  EXPECT_TRUE(slider()->getEventMask() & 0x10000u);
  setTrack("h", 0, 0, 100, 10);
  setTrack("v", 0, 20, 10, 100);
  EXPECT_FALSE(obj("h")->stProps.stFlags2 & 0x8000000u);
  EXPECT_EQ(slider()->getEventMask(), BHV_MASK_SLIDER);
}

TEST_F(SliderTest, ACreatedButtonGoesWithTheDetachADescribedOneStays)
{
  load(R"(
box{ id:t="made" behaviour:t="slider" re-type:t="fakeTrack" }
box{ id:t="own" behaviour:t="slider" re-type:t="fakeTrack" knob{ id:t="k" re-type:t="fakeKnob" } }
)");
  Object *made = obj("made"), *own = obj("own");
  ASSERT_EQ(made->children.size(), 1u);
  ASSERT_EQ(own->children.size(), 1u);
  EXPECT_EQ(raw(own->children[0], PROPID_TAG), "knob");
  // A described child serves as the button whatever its tag. It keeps the tag, but its position is
  // set to absolute as for a created one.
  EXPECT_EQ(raw(own->children[0], PROPID_POSITION), "absolute");
  slider()->onDetach(made);
  slider()->onDetach(own);
  EXPECT_TRUE(made->children.empty());
  EXPECT_EQ(own->children.size(), 1u);
}
} // namespace
} // namespace vegui_test
