// The scroll bar: its children, value normalisation, slider placement, smoothing and input.
#include "scrollFixture.h"
#include <veGUI/accessKey.h>
#include <humanInput/hiGlobals.h>
#include <vestaTest/inputDoubles.h>

namespace
{
using namespace scroll_test;

// A vertical bar 20 wide and 140 high: buttons of 20, a track of 100.
std::string vbar(const char *extra, const char *id = "bar", const char *pos = "10, 10")
{
  // The extra text goes in just before the closing brace, so it may hold properties as well as
  // child blocks. With the default position the up button covers y 10 to 30, the track 30 to 130
  // and the down button 130 to 150; the mouse coordinates in the tests rely on this.
  return std::string("bar{ id:t=\"") + id + "\" behaviour:t=\"scrollbar\" flow:t=\"v-flow\" position:t=\"absolute\" pos:t=\"" +
         pos + "\" size:t=\"20, 140\" " + extra + " }\n";
}

// The accessors look the bar up by id on every call, so they follow a reload or a removal instead
// of keeping a stale pointer. The child indices depend on the order in which attaching creates the
// parts, which the first test pins down.
struct ScrollBar : ScrollFixture
{
  Object *b() { return h->byId("bar"); }
  Object *up() { return b()->children[0]; }
  Object *down() { return b()->children[1]; }
  Object *slider() { return b()->children[2]; }
  IRenderElem *se() { return slider()->rendElem; }
  // Returns what setValue reported, taken before the frame runs. The frame is needed because the
  // tests then read the slider's place and the buttons' enabled state.
  int set(int v)
  {
    int r = bar().setValue(b(), v, INITIALIZER_INTERNAL_EVENT, false, false, true);
    settle(1);
    return r;
  }
};

TEST_F(ScrollBar, AttachReplacesChildrenWithButtonsAndSlider)
{
  // The two old children are there to be thrown away: attaching must leave exactly its own three,
  // whatever the layout file put inside the bar.
  load(("root{ " + vbar("max:t=\"100\" old{ id:t=\"old1\" } old{ id:t=\"old2\" }") + " }").c_str());
  Object *o = b();
  ASSERT_EQ(o->children.size(), 3);
  const char *tags[] = {"ScrollButtonUp", "ScrollButtonDown", "ScrollSlider"};
  const char *classes[] = {"next", "prev", "slider"};
  for (int i = 0; i < 3; i++)
  {
    Object *c = o->children[i];
    EXPECT_STREQ(raw(c, PROPID_TAG), tags[i]);
    EXPECT_STREQ(raw(c, PROPID_CLASS), classes[i]);
    EXPECT_STREQ(raw(c, PROPID_POSITION), "absolute");
    EXPECT_EQ(c->parent, o);
    EXPECT_TRUE(c->stProps.stFlags & 0x40000000u);
  }
  EXPECT_EQ(h->byId("old1"), nullptr);
  EXPECT_STREQ(raw(o, PROPID_CLASS), "base");
  EXPECT_STREQ(raw(up(), PROPID_POS), "p.padding.left,p.padding.top");
  EXPECT_STREQ(raw(down(), PROPID_POS), "padding.left,ph-h-p.padding.bottom");
  EXPECT_EQ(raw(down(), PROPID_DISPLAY), nullptr) << "the down button shows after the first layout";
  EXPECT_FALSE(o->stProps.stFlags2 & 0x8000000u);
  EXPECT_EQ(countMsg("attached ScrollBar"), 1u);
  EXPECT_GE(countMsg("isChanged: [ScrollButtonUp][]"), 1u);
  EXPECT_EQ(o->stProps.findRow(bar().initTypeId), -1) << "the first layout consumed the initializer";
  // Buttons m by m, the slider at the track start.
  EXPECT_EQ(rawStr(up(), PROPID_SIZE), "20,20");
  EXPECT_EQ(se()->width, 20);
  EXPECT_EQ(se()->height, 50) << "track 100 * 100 / (100 + 100)";
  EXPECT_EQ(rawStr(slider(), PROPID_POS), "0,20");
  // The first layout announces the value once, as initialisation.
  std::vector<UserEventRec> ch = changes();
  ASSERT_EQ(ch.size(), 1u);
  EXPECT_EQ(ch[0].init, INITIALIZER_INIT);
  EXPECT_EQ(ch[0].uid, o->uid);
}

TEST_F(ScrollBar, HorizontalWithoutFlowPutsButtonsLeftAndRight)
{
  // No flow is given, so the bar is horizontal. Of its 140 pixels the buttons take 20 each, which
  // leaves a track of 100; a range of 300 makes the slider 100 * 100 / 400 = 25 long, starting at
  // x 20 behind the left button.
  load("root{ bar{ id:t=\"bar\" behaviour:t=\"scrollbar\" position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"140, 20\" "
       "max:t=\"300\" } }");
  EXPECT_STREQ(raw(down(), PROPID_POS), "pw-w-p.padding.right,p.padding.top");
  EXPECT_STREQ(raw(up(), PROPID_SIZE), "20,20");
  EXPECT_EQ(up()->rendElem->x, 0);
  EXPECT_EQ(down()->rendElem->x, 120);
  EXPECT_EQ(se()->width, 25);
  EXPECT_EQ(se()->height, 20);
  EXPECT_EQ(se()->x, 20);
}

TEST_F(ScrollBar, ValueIsNormalisedAndButtonsFollowTheEnds)
{
  // The up button is disabled when the value sits at min and the down button when it sits at max.
  // In the reversed row the fraction is (5 - 10) / (0 - 10) = 0.5, and trunc(-4.99) is -4, hence 6
  // and not 5. An empty range yields min and counts as standing at the start.
  struct Case
  {
    int mn, mx, in, out;
    bool upOn, downOn;
  } cases[] = {
    {0, 100, 150, 100, true, false},
    {0, 100, -5, 0, false, true},
    {0, 100, 40, 40, true, true},
    {10, 0, 5, 6, true, true}, // f = 0.5: 10 + trunc(-5 + 0.01)
    {0, 0, 33, 0, false, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.mn << ".." << c.mx << " <- " << c.in);
    SetUp();
    char extra[64];
    // Two ints of full length still fit: 17 fixed characters, at most 22 for the numbers and the
    // terminator.
    snprintf(extra, sizeof(extra), "min:t=\"%d\" max:t=\"%d\"", c.mn, c.mx);
    load(("root{ " + vbar(extra) + " }").c_str());
    // The returned value, the value read back and the stored property must agree; a caller may use
    // whichever it has at hand.
    EXPECT_EQ(set(c.in), c.out);
    EXPECT_EQ(value(b()), c.out);
    EXPECT_EQ(b()->props.getPropInt(PROPID_VALUE, -1), c.out);
    EXPECT_EQ(enabled(up()), c.upOn);
    EXPECT_EQ(enabled(down()), c.downOn);
    TearDown();
  }
  // gtest calls TearDown once more after the body, and the loop has already torn down its last
  // scene, so a live one has to exist again here.
  SetUp();
}

TEST_F(ScrollBar, SliderLengthFollowsTheRange)
{
  // The length is track * track / (track + range), raised to the shortest slider. A range of 10000
  // would give 100 * 100 / 10100, less than one pixel, so the default minimum of 10 applies. An
  // explicit slider-height replaces the 25 that the range alone would give.
  struct Case
  {
    const char *extra;
    int len;
  } cases[] = {
    {"max:t=\"300\"", 25},                          // 100 * 100 / 400
    {"max:t=\"300\" min-slider-size:t=\"40\"", 40}, // the shortest slider wins
    {"max:t=\"0\"", 100},                           // no range: the whole track
    {"min:t=\"300\" max:t=\"0\"", 100},             // a reversed range counts as none
    {"max:t=\"10000\"", 10},                        // default shortest slider
    {"max:t=\"300\" slider-height:t=\"30\"", 30},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.extra);
    SetUp();
    load(("root{ " + vbar(c.extra) + " }").c_str());
    EXPECT_EQ(se()->height, c.len);
    // The length must also reach the slider's computed property, not only its render element, or
    // the two would disagree about its size.
    EXPECT_EQ(finalInt(slider(), PROPID_HEIGHT), c.len);
    TearDown();
  }
  // Gives the automatic TearDown after the body a scene to work on.
  SetUp();
}

TEST_F(ScrollBar, SliderPositionFollowsTheFraction)
{
  load(("root{ " + vbar("max:t=\"300\"") + " }").c_str());
  // The slider is 25 long, so it can travel 75 pixels. For 150 the offset is 37.5 + 20 = 57.5,
  // truncated to 57, which puts the slider at y 67; for 300 it ends at 105, touching the down
  // button.
  for (int v : {0, 100, 150, 300})
  {
    set(v);
    // trunc((track - L) * f + up + padding) relative to the bar at y 10
    EXPECT_EQ(se()->y, 10 + (int)(75.0 * v / 300 + 20)) << v;
  }
}

TEST_F(ScrollBar, BarTooShortForItsSliderFailsAfterWritingTheValue)
{
  load("root{ bar{ id:t=\"bar\" behaviour:t=\"scrollbar\" flow:t=\"v-flow\" position:t=\"absolute\" pos:t=\"0, 0\" "
       "size:t=\"20, 45\" max:t=\"100\" } }");
  EXPECT_EQ(bar().setValue(b(), 50, INITIALIZER_INTERNAL_EVENT, false, true, true), (int)ScrollBarBhv::SET_VALUE_FAILED)
    << "a track of 5 cannot hold the 10 pixel slider";
  // The failure is about placing the slider only. The value was written before that, so a caller
  // that gets SET_VALUE_FAILED must not assume that the old value still stands.
  EXPECT_EQ(value(b()), 50);
}

TEST_F(ScrollBar, SetValueWithoutElementOrChildrenFails)
{
  load("root{ plain{ id:t=\"p\" } }");
  Object *p = h->byId("p");
  EXPECT_EQ(bar().setValue(p, 5, INITIALIZER_INTERNAL_EVENT, false, false, false), (int)ScrollBarBhv::SET_VALUE_FAILED);
  // Here the check comes before the write: an object without the bar's parts gets no value
  // property at all, unlike the bar that is merely too short.
  EXPECT_EQ(p->stProps.findRow(PROPID_VALUE), -1);
}

TEST_F(ScrollBar, SmoothingGlidesOneStepPerFrameAndSnaps)
{
  load(("root{ " + vbar("max:t=\"100\" smooth:t=\"50\"") + " }").c_str());
  // The counter holds how many bars are smoothed. While it is above zero the behaviour asks for
  // render events, which drive the glide.
  EXPECT_EQ(bar().smoothCount, 1);
  EXPECT_TRUE(bar().getEventMask() & EV_RENDER);
  // Drops the events of the load, so that the changes counted below start with the set.
  h->events.clear();
  set_value_int(b(), 100);
  std::vector<float> shown;
  std::vector<int> values;
  // With a factor of 50 each frame covers half of the remaining distance. From 100 it falls below
  // 0.02 after 13 frames, as 100 / 8192 is about 0.012, so 40 frames leave time to come to rest.
  for (int i = 0; i < 40; i++)
  {
    h->frame();
    shown.push_back(b()->stProps.getPropFloat(bar().curValueId, -1));
    values.push_back(value(b()));
  }
  EXPECT_FLOAT_EQ(shown[0], 50.f);
  EXPECT_FLOAT_EQ(shown[1], 75.f);
  EXPECT_FLOAT_EQ(shown[2], 87.5f);
  // The integer value is the shown one rounded, so 87.5 reads as 88.
  EXPECT_EQ(values[2], 88);
  EXPECT_FLOAT_EQ(shown.back(), 100.f) << "snapped once every distance was below 0.02";
  // One change per moving frame, each an internal event; none once it rests.
  std::vector<UserEventRec> ch = changes();
  // Counts the frames before the shown value is exactly 100. The exact comparison works because
  // the snap writes the target itself instead of creeping ever closer to it.
  size_t moving = 0;
  while (moving < shown.size() && shown[moving] != 100.f)
    moving++;
  EXPECT_EQ(ch.size(), 1 + moving + 1) << "the set itself, every step and the snap";
  for (const UserEventRec &e : ch)
    EXPECT_EQ(e.init, INITIALIZER_INTERNAL_EVENT);
  // The slider is 50 long on a track of 100, so at max it stands 50 below the up button's end.
  EXPECT_EQ(se()->y, 10 + 20 + 50);

  // Back to 100: the counter and the render bit go.
  b()->props.setProp(bar().smoothId, "100");
  // Changing the source property is not enough. The object's changed bit and the scene's mark make
  // the next frames compute the style again and bring the new factor into stProps.
  b()->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  h->scene->markChanged();
  settle(2);
  EXPECT_EQ(b()->stProps.getProp(bar().smoothId, -1), 100);
  EXPECT_EQ(bar().smoothCount, 0);
  EXPECT_FALSE(bar().getEventMask() & EV_RENDER);
}

TEST_F(ScrollBar, SmoothFactorOutsideRangeIsReported)
{
  load(("root{ " + vbar("max:t=\"100\" smooth:t=\"0\"") + " }").c_str());
  // The text is compared with the asserted expression, so rewording the condition in the behaviour
  // means changing it here too. A factor of 0 would never move the shown value.
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("(nSmooth > 0) && (nSmooth <= 100)"));
}

TEST_F(ScrollBar, WheelAndButtonsStepBySevenWithoutStep)
{
  load(("root{ " + vbar("max:t=\"100\"") + " }").c_str());
  EXPECT_EQ(bar().getStep(b()), 7);
  // The point (20, 80) lies on the bar, and a wheel amount of 0 counts as turning down.
  h->scene->onMouseEvent(IEV_MOUSE_WHEEL, 0, 20, 80, 0);
  settle(1);
  EXPECT_EQ(value(b()), 7) << "wheel down steps towards max";
  // A click on the down button (y 130..150) steps on release.
  click(*h, 20, 140, false);
  settle(1);
  EXPECT_EQ(value(b()), 7) << "the press only arms the repeat";
  click(*h, 20, 140, true);
  settle(1);
  EXPECT_EQ(value(b()), 14);
  // y 15 is on the up button, so the press and release take back one step, from 14 to 7.
  click(*h, 20, 15, false);
  click(*h, 20, 15, true);
  settle(1);
  EXPECT_EQ(value(b()), 7);
}

TEST_F(ScrollBar, StepExpressionThenStaticStep)
{
  load(("root{ " + vbar("max:t=\"100\" step:t=\"5*2\"") + vbar("max:t=\"100\"", "bar2", "40, 10") + " }").c_str());
  EXPECT_EQ(bar().getStep(b()), 10);
  Object *b2 = h->byId("bar2");
  // The second bar has no step expression, so the number in its computed properties decides. A
  // step of 0 could not move anything and is treated like no step, which gives 7.
  b2->stProps.setProp(PROPID_STEP, 40);
  EXPECT_EQ(bar().getStep(b2), 40);
  b2->stProps.setProp(PROPID_STEP, 0);
  EXPECT_EQ(bar().getStep(b2), 7);
}

TEST_F(ScrollBar, HeldButtonRepeatsAfterTheDelay)
{
  load(("root{ " + vbar("max:t=\"100\" effect-time:t=\"5\"") + " }").c_str());
  click(*h, 20, 140, false);
  // Nineteen frames of 0.01 s make 0.19 s, just short of the delay; the twentieth completes it.
  for (int i = 0; i < 19; i++)
    h->frame(0.01f);
  EXPECT_EQ(value(b()), 0) << "nothing before 0.2 s";
  h->frame(0.01f);
  EXPECT_EQ(value(b()), 7) << "the delay over, the first step comes at once";
  for (int i = 0; i < 5; i++)
    h->frame(0.01f);
  EXPECT_EQ(value(b()), 7) << "then one step each time 5 hundredths have passed";
  // The interval has to be exceeded: after five frames the value still stands at 7, and the sixth
  // brings the step.
  h->frame(0.01f);
  EXPECT_EQ(value(b()), 14);
  click(*h, 20, 140, true);
  settle(1);
  EXPECT_EQ(value(b()), 21) << "the release applies one more step";
  EXPECT_EQ(bar().repeatCount, 0);
  EXPECT_FALSE(bar().getEventMask() & 0x8000u);
}

TEST_F(ScrollBar, RepeatStopsWhenTheValueCannotFollow)
{
  // The delay ends after 20 of the 40 frames. Then the value goes from 0 to 7 and is held at 10,
  // where a further step changes nothing; the repeat must end by itself, without a release, and
  // clear both the shared count and the object's bit.
  load(("root{ " + vbar("max:t=\"10\"") + " }").c_str());
  click(*h, 20, 140, false);
  for (int i = 0; i < 40; i++)
    h->frame(0.01f);
  EXPECT_EQ(value(b()), 10);
  EXPECT_EQ(bar().repeatCount, 0);
  EXPECT_FALSE(b()->stProps.stFlags2 & 0x800000u);
}

TEST_F(ScrollBar, TwoRepeatingBarsShareTheCount)
{
  load(("root{ " + vbar("max:t=\"100\"") + vbar("max:t=\"100\"", "bar2", "40, 10") + " }").c_str());
  Object *a = b(), *c = h->byId("bar2");
  // The handlers are called directly, which lets both bars be held at once. The second press on
  // the same bar must not count again, or one release would leave the count above zero and the
  // timer running.
  EXPECT_EQ(bar().mouseLBtn(a, 20, 140, false, 1), 6);
  EXPECT_EQ(bar().mouseLBtn(a, 20, 140, false, 1), 6);
  EXPECT_EQ(bar().repeatCount, 1) << "counted once per object";
  bar().mouseLBtn(c, 50, 140, false, 1);
  EXPECT_EQ(bar().repeatCount, 2);
  bar().mouseLBtn(a, 20, 140, true, 0);
  EXPECT_EQ(bar().repeatCount, 1);
  // The event bits belong to the behaviour as a whole, so they stay as long as one bar still
  // repeats and go only with the last release.
  EXPECT_EQ(bar().getEventMask() & 0x8040u, 0x8040u);
  bar().mouseLBtn(c, 50, 140, true, 0);
  EXPECT_EQ(bar().repeatCount, 0);
  EXPECT_EQ(bar().getEventMask() & 0x8040u, 0u);
}

TEST_F(ScrollBar, HoverEndStopsTheTimerButKeepsTheRepeatBit)
{
  load(("root{ " + vbar("max:t=\"100\"") + " }").c_str());
  bar().mouseLBtn(b(), 20, 140, false, 1);
  bar().mouseHover(b(), false);
  EXPECT_EQ(bar().getEventMask() & 0x8040u, 0u);
  EXPECT_TRUE(b()->stProps.stFlags2 & 0x800000u);
  // The object's own bit is what tells the release that there is a repeat to end. Had the hover
  // cleared it as well, the count might never be given back.
  bar().mouseLBtn(b(), 20, 140, true, 0);
  EXPECT_EQ(bar().repeatCount, 0);
}

// With max below min the repeat armed by a press goes the same way as the release and the wheel.
TEST_F(ScrollBar, ReversedRangeRepeatGoesTheWayOfTheRelease)
{
  load(("root{ " + vbar("min:t=\"100\" max:t=\"0\"") + " }").c_str());
  set(50);
  EXPECT_EQ(bar().mouseLBtn(b(), 20, 15, false, 1), 6);
  // PROPID_VAR holds the signed step armed by the press. The up button goes towards min, and min
  // is 100 here, so the step is +7.
  EXPECT_EQ(b()->stProps.getProp(PROPID_VAR, 0), 7) << "up button on a reversed range raises the value";
  for (int i = 0; i < 21; i++)
    h->frame(0.01f);
  // On a reversed range truncation pulls towards min: 50 is stored as 51, since 100 + trunc(-50 +
  // 0.01) is 100 - 49. The bounds therefore leave some room instead of naming one value.
  const int held = value(b());
  EXPECT_GT(held, 50);
  EXPECT_LT(held, 70);
  bar().mouseLBtn(b(), 20, 15, true, 0);
  EXPECT_GT(value(b()), held) << "the release goes the same way";
  const int released = value(b());
  EXPECT_EQ(bar().mouseWheel(b(), 20, 80, true, 0), 10);
  EXPECT_GT(value(b()), released) << "wheel up raises it too";
}

TEST_F(ScrollBar, TrackClicksStepTowardsThePointer)
{
  load(("root{ " + vbar("max:t=\"300\"") + " }").c_str());
  set(150);
  // The slider starts at y 67 and ends at 92, so a point 30 below its top lies on the free track
  // beneath it.
  const int sy = se()->y;
  bar().mouseLBtn(b(), 20, sy + 30, false, 1);
  EXPECT_EQ(b()->stProps.getProp(PROPID_VAR, 0), 7);
  bar().mouseLBtn(b(), 20, sy + 30, true, 0);
  EXPECT_EQ(value(b()), 157);
  // y 32 is on the track, which begins at 30, and above the slider, so the step turns negative.
  // The press only stores it; the release applies it.
  bar().mouseLBtn(b(), 20, 32, false, 1);
  EXPECT_EQ(b()->stProps.getProp(PROPID_VAR, 0), -7);
  bar().mouseLBtn(b(), 20, 32, true, 0);
  EXPECT_EQ(value(b()), 150);
}

TEST_F(ScrollBar, SliderDragSetsTheValueFromThePosition)
{
  load(("root{ " + vbar("max:t=\"300\"") + " }").c_str());
  const int sy = se()->y; // 30
  // The slider is gripped 5 pixels below its top, and this offset must stay the same during the
  // drag, or the slider would jump to the pointer.
  click(*h, 20, sy + 5, false);
  settle(1);
  // With the capture the bar keeps getting moves and the release while the pointer is outside it,
  // which the steps at y 400 depend on.
  EXPECT_EQ(h->scene->mouseCaptureObj, b());
  EXPECT_EQ(bar().getEventMask() & 0x34u, 0x34u);
  h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, 20, (short)(sy + 5 + 30), 1);
  settle(1);
  EXPECT_EQ(se()->y, sy + 30);
  // The slider can travel 75 pixels, so 30 of them are 300 * 30 / 75 = 120.
  const int expect = (int)floor(300.0 * 30 / 75 + 0.5);
  EXPECT_EQ(value(b()), expect);
  // Past the end it stops at the down button.
  h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, 20, 400, 1);
  settle(1);
  EXPECT_EQ(se()->y, 10 + 140 - 20 - 25);
  EXPECT_EQ(value(b()), 300);
  // Ending a drag adds no step, in contrast to a release on a button or on the track.
  click(*h, 20, 400, true);
  settle(1);
  EXPECT_EQ(h->scene->mouseCaptureObj, nullptr);
  EXPECT_EQ(bar().getEventMask() & 0x34u, 0u);
  EXPECT_EQ(value(b()), 300);
}

TEST_F(ScrollBar, ShortcutsStepOnPressAndAnswerTheRelease)
{
  // Key names resolve only with a keyboard known; the special names need no names of the device's own.
  struct Kbd : vesta_test::FakeKeyboard
  {
    int getKeyCount() const override { return 256; }
    const char *getKeyName(int) const override { return nullptr; }
  };
  vesta_test::FakeKeyboardDrv<Kbd> drv{1};
  HumanInput::IGenKeyboardClassDrv *prev = global_cls_drv_kbd;
  global_cls_drv_kbd = &drv;
  // Has to come before the load, as the bar resolves the key names of its shortcuts while it is
  // being set up.
  register_device_keyboard();
  load(("root{ " + vbar("max:t=\"100\"") + " }").c_str());
  ObjScene &s = *h->scene;
  // The property holds the id of a shortcut group; one shortcut out of that group is enough to
  // trigger the action.
  auto key = [&](int pid) { return s.getOneShortcutInGroup((int)b()->stProps.getProp(pid, -1)); };
  // The release is answered but moves nothing, so one key stroke gives one step.
  EXPECT_EQ(bar().processShortcut(b(), key(bar().shortcutDownId), false), 2);
  EXPECT_EQ(value(b()), 0);
  EXPECT_EQ(bar().processShortcut(b(), key(bar().shortcutDownId), true), 10);
  EXPECT_EQ(value(b()), 7);
  EXPECT_EQ(bar().processShortcut(b(), key(bar().shortcutEndId), true), 10);
  EXPECT_EQ(value(b()), 100);
  EXPECT_EQ(bar().processShortcut(b(), key(bar().shortcutUpId), true), 10);
  EXPECT_EQ(value(b()), 93);
  EXPECT_EQ(bar().processShortcut(b(), key(bar().shortcutHomeId), true), 10);
  EXPECT_EQ(value(b()), 0);
  // PageDown is also the default of "left", which a vertical bar turns down; an unknown key is no match.
  EXPECT_EQ(bar().processShortcut(b(), -1, true), 0);
  // The driver is a local object, so the devices must be dropped and the old pointer put back
  // before it dies. The checks above are all EXPECT, which carry on after a failure; an ASSERT
  // could leave the body and skip this.
  clear_devices();
  global_cls_drv_kbd = prev;
}

TEST_F(ScrollBar, ValueCommands)
{
  load(("root{ " + vbar("max:t=\"100\"") + " }").c_str());
  Object *o = b();
  int v = 30;
  EXPECT_TRUE(bar().onCmd(o, 7, VALUE_TYPE_INT, &v)) << "scroll y on a vertical bar";
  EXPECT_EQ(value(o), 30);
  EXPECT_FALSE(bar().onCmd(o, 6, VALUE_TYPE_INT, &v)) << "scroll x is not its axis";
  // Cleared first, so that the 100 below can only have been written by the command.
  v = 0;
  EXPECT_TRUE(bar().onCmd(o, 11, VALUE_TYPE_INT, &v));
  EXPECT_EQ(v, 100);
  EXPECT_FALSE(bar().onCmd(o, 10, VALUE_TYPE_INT, &v));
  v = 0;
  EXPECT_TRUE(bar().onCmd(o, 1, VALUE_TYPE_INT, &v));
  EXPECT_EQ(v, 30);
  EXPECT_FALSE(bar().onCmd(o, 15, VALUE_TYPE_INT, &v));
  bool full = true;
  EXPECT_TRUE(bar().onCmd(o, GUI_CMD_FULL_CHANGE_QUERY, VALUE_TYPE_BOOL, &full));
  EXPECT_TRUE(full);
  // Leaves out what was logged so far: the comparison below covers the whole list, so one message
  // too many or a different order would fail it.
  h->messages.clear();
  EXPECT_FALSE(bar().onCmd(o, 9, VALUE_TYPE_INT, &v));
  EXPECT_FALSE(bar().onCmd(o, 0, VALUE_TYPE_STR, (void *)"5"));
  EXPECT_FALSE(bar().onCmd(o, 5, VALUE_TYPE_INT, &v));
  EXPECT_EQ(h->messageTexts(ObjScene::MSG_WARNING),
    (std::vector<std::string>{"behaviour: 'scrollbar' unsupported cmd: 9, type: 1",
      "behaviour: 'scrollbar' unsupported cmd: 0, type: 2", "behaviour: 'scrollbar' unsupported cmd: 5, type: 1"}));
}

TEST_F(ScrollBar, DetachChecksTheChildrenAndRestoresTheObject)
{
  load(("root{ " + vbar("max:t=\"100\" smooth:t=\"40\"") + " }").c_str());
  Object *o = b();
  EXPECT_EQ(bar().smoothCount, 1);
  // A fourth child breaks the count that detaching expects. The check must report it and the
  // clean-up must still run to its end.
  Object *extra = h->scene->createObject(o, -1, -1);
  o->children.push_back(extra);
  bar().onDetach(o);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("obj->childrenCount() == 3"));
  EXPECT_TRUE(o->children.empty());
  EXPECT_EQ(bar().smoothCount, 0);
  EXPECT_EQ(raw(o, PROPID_CLASS), nullptr) << "the stashed properties are back";
  // onDetach was called by hand; without this the scene's own teardown would detach the same
  // object a second time.
  o->behaviours.clear();
}

// A bar removed while its button repeats gives the shared count back.
TEST_F(ScrollBar, DetachWhileRepeatingReleasesTheRepeat)
{
  load(("root{ " + vbar("max:t=\"100\"") + vbar("max:t=\"100\"", "bar2", "40, 10") + " }").c_str());
  bar().mouseLBtn(b(), 20, 140, false, 1);
  EXPECT_EQ(bar().repeatCount, 1);
  // No release will ever arrive for a deleted bar, so detaching has to return its share of the
  // count. Otherwise the timer bits would stay set for the bar that remains.
  h->scene->delObject(b()->parent, b(), true);
  settle(1);
  EXPECT_EQ(bar().repeatCount, 0);
  EXPECT_EQ(bar().getEventMask() & 0x8040u, 0u);
}
} // namespace
