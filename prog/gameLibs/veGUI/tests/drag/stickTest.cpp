// The on-screen stick: ring placement at the press, the knob inside the ring's box, the inverted axes, the
// release rules; and the touch-area properties.
#include "dragFixture.h"
#include <veGUI/propNames.h>

#include <math.h>
#include <string>

namespace
{
using namespace vegui;
using namespace vegui_test;

// A stick in the bottom left corner of the 256 x 256 root with an 80 x 60 ring and a 20 x 20 knob, a stick
// with a ring of no size, one with a single child and a touch area.
const char *const stick_scene = R"(
box{ id:t="stick" position:t="absolute" pos:t="0, 156" size:t="100, 100" behaviour:t="screenStick"
  box{ id:t="ring" position:t="absolute" pos:t="0, 0" size:t="80, 60" }
  box{ id:t="knob" position:t="absolute" pos:t="30, 20" size:t="20, 20" } }
box{ id:t="flat" position:t="absolute" pos:t="150, 0" size:t="100, 50" behaviour:t="screenStick"
  box{ id:t="fring" position:t="absolute" pos:t="0, 0" size:t="0, 0" }
  box{ id:t="fknob" position:t="absolute" pos:t="0, 0" size:t="10, 10" } }
box{ id:t="lone" position:t="absolute" pos:t="150, 60" size:t="100, 50" behaviour:t="screenStick"
  box{ id:t="only" position:t="absolute" pos:t="0, 0" size:t="40, 40" } }
box{ id:t="touch" position:t="absolute" pos:t="150, 120" size:t="20, 20" behaviour:t="touchArea" }
)";

// Reads the stick's output, two axis properties among the object's stProps, and calls the
// behaviour directly where a test needs button bits or capture states of its own.
struct Stick : StdScene
{
  IBehaviour *bhv() { return get_gui_behaviour(get_gui_behaviour_id("screenStick")); }
  float axis(const char *stick, const char *name)
  {
    // 99 lies outside the axis range of -1 to 1, so a stick that has published nothing differs
    // from one at rest.
    return byId(stick)->stProps.getPropFloat(get_prop_name_id(name), 99.f);
  }
  float ax(const char *stick = "stick") { return axis(stick, ":x-axis"); }
  float ay(const char *stick = "stick") { return axis(stick, ":y-axis"); }
  static IPoint2 centre(Object *o) { return screen(o) + IPoint2(elemSize(o).x / 2, elemSize(o).y / 2); }
};

TEST_F(Stick, AtRestAfterAttach)
{
  load(stick_scene);
  EXPECT_EQ(ax(), 0.f);
  EXPECT_EQ(ay(), 0.f);
  EXPECT_EQ(ax("lone"), 99.f) << "a stick without ring and knob publishes nothing";
}

// Centred on the press, the 80 wide ring would start at -30, so it is pushed to 0 and its centre
// lands at x = 40. The pointer is then 30 left of the centre, and 30 / 40 gives 0.75; left is
// positive. The knob is centred on the pointer, so its corner is at (0, 190).
TEST_F(Stick, APressNearTheLeftEdgePutsTheRingAtZeroAndDeflectsLeft)
{
  load(stick_scene);
  move(10, 200);
  press(10, 200);
  EXPECT_EQ(h->scene->mouseCaptureObj, byId("stick"));
  EXPECT_EQ(screen(byId("ring")), IPoint2(0, 170)) << "centred at (40, 200)";
  EXPECT_FLOAT_EQ(ax(), 0.75f);
  EXPECT_EQ(ay(), 0.f);
  EXPECT_EQ(screen(byId("knob")), IPoint2(0, 190));
  release(10, 200);
}

TEST_F(Stick, TheKnobStaysInsideTheRingsBox)
{
  load(stick_scene);
  // There is room on the left here, so the ring is centred on the press, from (50, 170) to (130,
  // 230), and nothing is deflected yet.
  move(90, 200);
  press(90, 200);
  EXPECT_EQ(ax(), 0.f);
  EXPECT_EQ(ay(), 0.f);
  // Offsets count from the press. An axis is the offset over the half size of the ring, 40 or 30,
  // cut to that part of the unit direction, with the sign turned. For (-30, 10), x is 30 / 40 =
  // 0.75, below its direction part of 0.949, while y is 10 / 30 = 0.333 and is cut to 0.316.
  struct Case
  {
    int dx, dy;
    float x, y;
  } cases[] = {
    {100, 0, -1.f, 0.f},    // straight right
    {-100, 0, 1.f, 0.f},    // straight left
    {0, 100, 0.f, -1.f},    // straight down
    {400, 300, -0.8f, -0.6f}, // far along a diagonal: on the direction, both below 1
    {20, 15, -0.5f, -0.5f}, // inside
    {-30, 30, 0.70710677f, -0.70710677f}, // both cut on the direction
    {-30, 10, 0.75f, -0.31622776f},       // the vertical limit cuts y alone
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
    move((short)(90 + c.dx), (short)(200 + c.dy));
    EXPECT_NEAR(ax(), c.x, 1e-6);
    EXPECT_NEAR(ay(), c.y, 1e-6);
    EXPECT_LE(fabsf(ax()), 1.f);
    EXPECT_LE(fabsf(ay()), 1.f);
    EXPECT_EQ(screen(byId("ring")), IPoint2(50, 170)) << "the ring stays";
  }
  // Released away from the centre, so the zeros below come from the reset and not from the
  // pointer's place.
  release(70, 230);
  EXPECT_EQ(ax(), 0.f);
  EXPECT_EQ(ay(), 0.f);
  EXPECT_EQ(centre(byId("knob")), centre(byId("ring"))) << "the knob goes back to the ring's centre";
  move(130, 200);
  EXPECT_EQ(ax(), 0.f) << "moves after the release do nothing";
}

TEST_F(Stick, TheReleaseResetsOnlyForTheCaptureHolderOrWithThePointerBit)
{
  load(stick_scene);
  move(60, 200);
  press(60, 200);
  move(90, 200);
  ASSERT_FLOAT_EQ(ax(), -0.75f);
  Object *stick = byId("stick");
  Object *other = byId("touch");
  // The capture is handed to another object while the stick is deflected. A release without the
  // bit is then ignored with 0; with the bit 0x10000000 it is handled, returns 6 and leaves the
  // other object's capture in place.
  h->scene->mouseCaptureObj = h->scene->mouseCaptureReq = other;
  EXPECT_EQ(bhv()->mouseLBtn(stick, 90, 200, true, 0), 0);
  EXPECT_FLOAT_EQ(ax(), -0.75f) << "still deflected";
  EXPECT_EQ(bhv()->mouseLBtn(stick, 90, 200, true, 0x10000000), 6);
  EXPECT_EQ(ax(), 0.f);
  EXPECT_EQ(h->scene->mouseCaptureReq, other) << "another holder keeps its capture";
  // Set by hand above, so cleared by hand before TearDown sends its own button release.
  h->scene->mouseCaptureObj = h->scene->mouseCaptureReq = nullptr;
}

TEST_F(Stick, ThePointerBitWorksWithoutCapture)
{
  load(stick_scene);
  Object *stick = byId("stick");
  EXPECT_EQ(bhv()->mouseLBtn(stick, 100, 200, false, 0x10000000), 6);
  EXPECT_EQ(h->scene->mouseCaptureReq, nullptr);
  // 30 up over the half height of 30 gives a full 1. The move takes effect although it returns 0,
  // so the axis has to be checked and not the result.
  EXPECT_EQ(bhv()->mouseMove(stick, 100, 170, 0x10000000), 0);
  EXPECT_FLOAT_EQ(ay(), 1.f);
  EXPECT_EQ(bhv()->mouseLBtn(stick, 100, 170, false, 0x20000000), 0) << "a press inside a descendant is not one";
  EXPECT_EQ(bhv()->mouseLBtn(stick, 100, 170, true, 0x10000000), 6);
  EXPECT_EQ(ay(), 0.f);
}

// Half of the ring's size is 0 here, so dividing the offset by it would give infinity or NaN. The
// axes must stay at 0 even though the pointer moves by 30 and 20.
TEST_F(Stick, ARingWithoutSizeLeavesTheAxesAtRest)
{
  load(stick_scene);
  move(200, 20);
  press(200, 20);
  move(230, 40);
  EXPECT_EQ(ax("flat"), 0.f);
  EXPECT_EQ(ay("flat"), 0.f);
  release(230, 40);
}

TEST_F(Stick, AStickWithOneChildIgnoresInputAndLeavesOtherSticksAlone)
{
  load(stick_scene);
  // Taken before the input, to show that a press on "lone" does not place the ring or knob of
  // another stick.
  const IPoint2 ring = screen(byId("ring")), knob = screen(byId("knob"));
  move(200, 80);
  press(200, 80);
  EXPECT_EQ(h->scene->mouseCaptureObj, nullptr);
  move(230, 90);
  release(230, 90);
  EXPECT_EQ(screen(byId("ring")), ring);
  EXPECT_EQ(screen(byId("knob")), knob);
  EXPECT_EQ(screen(byId("only")), IPoint2(150, 60));
  EXPECT_EQ(ax("lone"), 99.f);
  EXPECT_EQ(ax(), 0.f);
}

TEST_F(Stick, TheReleaseSkipsAKnobWithoutElement)
{
  load(stick_scene);
  Object *stick = byId("stick"), *knob = byId("knob");
  ASSERT_EQ(bhv()->mouseLBtn(stick, 100, 200, false, 0x10000000), 6);
  IRenderElem *re = knob->rendElem;
  knob->rendElem = nullptr;
  // Read after the press, which places the knob itself; from here on the stored position must not
  // change.
  const std::string pos = rawStr(knob, PROPID_POS);
  EXPECT_EQ(bhv()->mouseMove(stick, 120, 200, 0), 0);
  // The release still returns 6 and resets the axes; just the knob's return to the centre is left
  // out.
  EXPECT_EQ(bhv()->mouseLBtn(stick, 120, 200, true, 0x10000000), 6);
  EXPECT_EQ(rawStr(knob, PROPID_POS), pos);
  EXPECT_EQ(ax(), 0.f);
  // Restored before TearDown runs its last frame.
  knob->rendElem = re;
}

TEST_F(Stick, TouchAreaPropertiesAtAttachAndDetach)
{
  load(stick_scene);
  Object *t = byId("touch");
  // Looked up after load(), since creating the harness refills the property names.
  const int id = get_prop_name_id("touch-area-id"), act = get_prop_name_id(":touch-area-activated");
  ASSERT_GE(id, 0);
  ASSERT_GE(act, 0);
  // A row has to exist: the value 0 alone would not show whether the property was set, which is
  // also why the reads below default to -1.
  EXPECT_GE(t->stProps.findRow(id), 0);
  EXPECT_EQ(t->stProps.getProp(id, -1), 0);
  EXPECT_EQ(t->stProps.getProp(act, -1), 0);
  move(160, 130);
  press(160, 130);
  release(160, 130);
  EXPECT_EQ(t->stProps.getProp(act, -1), 0) << "input changes nothing";
  // Detaching removes both rows altogether instead of setting them to 0.
  h->scene->resetBehaviours(t);
  EXPECT_LT(t->stProps.findRow(id), 0);
  EXPECT_LT(t->stProps.findRow(act), 0);
  h->frame();
  EXPECT_EQ(t->stProps.getProp(id, -1), 0) << "attached again with the next style pass";
}
} // namespace
