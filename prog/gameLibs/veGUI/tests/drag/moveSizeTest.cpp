// Moving a window by its handle (kept on screen or not), sizing it by a grip, and resizing it from its border
// zones with resize cursors and limits.
#include "dragFixture.h"
#include "../input/fakePictures.h"
#include <veGUI/mousePointer.h>
#include <veGUI/propNames.h>

#include <string.h>
#include <string>

namespace
{
using namespace vegui;
using namespace vegui_test;

// Shared setup for the tests of moving by a handle and sizing by a grip. Both drag areas are
// children of the window "win", and the tests check what happens to that parent.
struct MoveSize : StdScene
{
  // A window at (wx, 50), 100 x 80, with a title bar along its top and a grip in its bottom right corner.
  void loadWindow(int wx, bool keep_on_screen)
  {
    // With wx = 50 the bar covers x 50 to 150 at y 50 to 60, and the grip covers x 140 to 150 at y
    // 120 to 130. The press points in the tests, such as (60, 55) and (145, 125), depend on these
    // places.
    std::string blk = "box{ id:t=\"win\" position:t=\"absolute\" pos:t=\"" + std::to_string(wx) +
                      ", 50\" size:t=\"100, 80\"\n"
                      "  box{ id:t=\"bar\" position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"100, 10\" behaviour:t=\"moveobj\"" +
                      (keep_on_screen ? " check-off-screen:t=\"yes\"" : "") +
                      " }\n"
                      "  box{ id:t=\"grip\" position:t=\"absolute\" pos:t=\"90, 70\" size:t=\"10, 10\" behaviour:t=\"sizeobj\" } }\n";
    load(blk.c_str());
  }
  IPoint2 win() { return screen(byId("win")); }
};

TEST_F(MoveSize, TheHandleMovesItsParentByThePointerPosition)
{
  // The press at (60, 55) is 10 right of and 5 below the window's corner, and the window keeps
  // that offset: pointer (80, 65) gives 70, 60.
  loadWindow(50, false);
  move(60, 55);
  press(60, 55);
  move(80, 65);
  EXPECT_EQ(win(), IPoint2(70, 60));
  // The scene's last cursor position counts, not the event's.
  cursor(100, 55);
  // Sent through the queue directly, because the fixture's move() would also set the cursor to the
  // event's position. The window follows the cursor, 100 - 10 = 90, and ignores the 10, 10 of the
  // event.
  q().move(10, 10, held);
  h->frame();
  EXPECT_EQ(win(), IPoint2(90, 50));
  // Without the check the window goes off screen.
  move(-100, 55);
  EXPECT_EQ(win(), IPoint2(-110, 50));
  release(-100, 55);
  move(-90, 55);
  EXPECT_EQ(win(), IPoint2(-110, 50)) << "the release ends the move";
}

TEST_F(MoveSize, TheRootIsNeverMoved)
{
  // The bar is the top box here, so the parent it would move is the root.
  load(R"(box{ id:t="bar" position:t="absolute" pos:t="0, 0" size:t="100, 10" behaviour:t="moveobj" })");
  Object *root = h->scene->root;
  IPoint2 before = screen(root);
  // The stored position is compared as well as the screen place, so a write that the layout
  // happens to ignore still fails the test. rawStr also handles a root with no position set.
  const std::string pos_before = rawStr(root, PROPID_POS);
  move(10, 5);
  press(10, 5);
  move(60, 40);
  EXPECT_EQ(screen(root), before);
  EXPECT_EQ(rawStr(root, PROPID_POS), pos_before);
  release(60, 40);
}

// The limit is the screen edge or the start position, whichever is farther out. The root is 256
// wide and the window 100, so from 50 the left side stops at 156. From 200, already past that, a
// step of 10 stays at 200 and a step of -10 gives 190.
TEST_F(MoveSize, KeptOnScreenAWindowCannotGoFartherOutButComesBack)
{
  struct Step
  {
    // Counted from the press point, not from the step before.
    int dx;
    int expectX;
  };
  struct Case
  {
    const char *name;
    int startX;
    std::vector<Step> steps;
  } cases[] = {
    {"inside, to the left edge", 50, {{-30, 20}, {-100, 0}, {-150, 0}, {10, 60}}},
    {"inside, to the right edge", 50, {{80, 130}, {200, 156}, {-10, 40}}},
    {"partly out on the left", -30, {{-10, -30}, {-50, -30}, {20, -10}, {40, 10}}},
    {"partly out on the right", 200, {{10, 200}, {60, 200}, {-10, 190}, {-60, 140}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    loadWindow(c.startX, true);
    // 40 into the bar keeps the press on screen for each start: -30 gives 10 and 200 gives 240.
    const short px = (short)(c.startX + 40), py = 55;
    move(px, py);
    press(px, py);
    for (const Step &s : c.steps)
    {
      SCOPED_TRACE(s.dx);
      move((short)(px + s.dx), py);
      EXPECT_EQ(win(), IPoint2(s.expectX, 50));
    }
    // This must come before the restart below, since SetUp does not clear the held buttons.
    release((short)(px + c.steps.back().dx), py);
    // Each case gets a new scene and clean registries. The order keeps the calls paired with the
    // SetUp and TearDown that gtest itself runs around the test body.
    TearDown();
    SetUp();
  }
}

TEST_F(MoveSize, TheGripNeverWritesBelowOneButKeepsTheWantedSize)
{
  loadWindow(50, false);
  Object *w = byId("win");
  move(145, 125);
  press(145, 125);
  // The press alone already writes the current size as width and height; the moves after it write
  // the size property.
  EXPECT_STREQ(w->props.getProp(PROPID_WIDTH), "100");
  EXPECT_STREQ(w->props.getProp(PROPID_HEIGHT), "80");
  move(165, 135);
  EXPECT_STREQ(w->props.getProp(PROPID_SIZE), "120,90");
  EXPECT_EQ(elemSize(w), IPoint2(120, 90));
  move(-100, -100);
  EXPECT_STREQ(w->props.getProp(PROPID_SIZE), "1,1");
  EXPECT_STREQ(w->finalProps.getProp(PROPID_SIZE), "1,1");
  // Still 145 and 135 below zero: coming back part of the way keeps 1 x 1.
  move(10, 0);
  EXPECT_STREQ(w->props.getProp(PROPID_SIZE), "1,1");
  // The wanted size still counts from the press: 100 + (200 - 145) = 155 and 80 + (150 - 125) =
  // 105. Had the clamped 1 x 1 become the new base, the window would come back too large.
  move(200, 150);
  EXPECT_STREQ(w->props.getProp(PROPID_SIZE), "155,105");
  release(200, 150);
  move(220, 160);
  EXPECT_STREQ(w->props.getProp(PROPID_SIZE), "155,105");
}

// Used both to define the cursors and to name the current one. A cursor missing from this list
// shows up as "?" in the tests.
const char *const cursor_names[] = {"normal", "resize-left-top", "resize-left-bottom", "resize-right-top",
  "resize-right-bottom", "resize-left", "resize-top", "resize-right", "resize-bottom"};

// Setup for the border zones: four windows with different masks and sizes, plus a set of named
// cursors so that a test can tell which zone the pointer is in.
struct WindowSize : StdScene
{
  // As a fixture member it exists before SetUp and is destroyed after TearDown, so it outlives the
  // scene.
  FakePictures pictures;
  void loadCursors()
  {
    std::string text;
    for (const char *n : cursor_names)
      text += std::string(n) + "{path:t=\"" + n + "\"}\n";
    DataBlock blk;
    // A failed ASSERT in a helper leaves the helper alone; the test body that called it goes on.
    ASSERT_TRUE(blk.loadText(text.c_str(), (int)text.size()));
    h->scene->loadCursorData(&blk);
    ASSERT_TRUE(h->scene->setCursor("normal", true));
  }
  void loadWindows(const char *extra_css = nullptr)
  {
    load(R"(
box{ id:t="ws" position:t="absolute" pos:t="50, 50" size:t="100, 80" behaviour:t="window-size" window-size-border-mask:t="LTRB" }
box{ id:t="narrow" position:t="absolute" pos:t="200, 50" size:t="15, 15" behaviour:t="window-size" window-size-border-mask:t="LTRB" }
box{ id:t="lr" position:t="absolute" pos:t="50, 150" size:t="100, 80" behaviour:t="window-size" window-size-border-mask:t="LR" }
box{ id:t="plain" position:t="absolute" pos:t="180, 150" size:t="60, 60" behaviour:t="window-size" }
)",
      extra_css);
    // Must follow load(), which replaces the whole scene and with it the mouse pointer that holds
    // the cursors.
    loadCursors();
  }
  // Turns the pointer's current index back into a name, so failures print something readable.
  std::string cursor()
  {
    MousePointer *mp = h->scene->mousePointer;
    for (const char *n : cursor_names)
      if (mp->findName(n) == mp->curIdx)
        return n;
    return "?";
  }
  bool locked() { return h->scene->mousePointer->forced; }
  Object *ws() { return byId("ws"); }
  // -777 means the property is not set, which is how a test sees that no resize has written a
  // size.
  int stW(Object *o) { return (int)o->stProps.getProp(PROPID_WIDTH, -777); }
  int stH(Object *o) { return (int)o->stProps.getProp(PROPID_HEIGHT, -777); }
};

// Zones are 10 wide by default with both ends included: "ws" starts at 50, so 60 is still left and
// 61 is not. "narrow" spans 200 to 215, where the left zone ends at 210 and the right one begins
// at 205; 207 is in both and counts as left, 213 is right.
TEST_F(WindowSize, HoverZonesIncludeBothEndsAndPreferLeftAndTop)
{
  loadWindows();
  struct Case
  {
    int x, y;
    const char *cursor;
  } cases[] = {
    {50, 90, "resize-left"}, {60, 90, "resize-left"}, {61, 90, "normal"}, {139, 90, "normal"}, {140, 90, "resize-right"},
    {149, 90, "resize-right"}, {100, 50, "resize-top"}, {100, 60, "resize-top"}, {100, 120, "resize-bottom"},
    {100, 129, "resize-bottom"}, {55, 55, "resize-left-top"}, {55, 125, "resize-left-bottom"},
    {145, 55, "resize-right-top"}, {145, 125, "resize-right-bottom"},
    // Narrower than two zones: left and top win.
    {207, 57, "resize-left-top"}, {209, 59, "resize-left-top"}, {213, 63, "resize-right-bottom"},
    // Left and right only: a corner grabs one edge.
    {55, 155, "resize-left"}, {145, 225, "resize-right"}, {100, 155, "normal"},
    // No mask and no application window: the cursors still show.
    {182, 190, "resize-left"}, {235, 205, "resize-right-bottom"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    // The scene's own hover picks the object's cursor when the pointer comes in; the zone follows it.
    move((short)c.x, (short)c.y);
    move((short)c.x, (short)c.y);
    EXPECT_EQ(cursor(), c.cursor);
    EXPECT_FALSE(locked()) << "hover selects without lock";
  }
  move(252, 10);
  EXPECT_EQ(cursor(), "normal") << "leaving the object";
}

TEST_F(WindowSize, ZoneWidthFromTheOffsetArea)
{
  // The left zone now runs from 50 to 70 with its end included, so 71 is the first column outside
  // it.
  loadWindows("#ws { window-size-offset-area: 20; }");
  for (int x : {70, 71})
  {
    move((short)x, 90);
    move((short)x, 90);
    EXPECT_EQ(cursor(), x == 70 ? "resize-left" : "normal") << x;
  }
}

TEST_F(WindowSize, TheLeftEdgeStopsAtTheMinimumAndIsRegrabbedWhereItStopped)
{
  loadWindows("#ws { min-width: 60; }");
  move(52, 90);
  move(52, 90);
  press(52, 90);
  EXPECT_EQ(cursor(), "resize-left");
  EXPECT_TRUE(locked());
  EXPECT_EQ(ws()->props.getProp(PROPID_SIZE), nullptr) << "the static size rules while resizing";
  EXPECT_EQ(stW(ws()), 100);
  EXPECT_EQ(stH(ws()), 80);

  struct Step
  {
    int x;
    int left, width;
  } steps[] = {{72, 70, 80}, {102, 90, 60}, {97, 90, 60}, {92, 90, 60}, {91, 89, 61}, {32, 30, 120}};
  // The press is 2 right of the edge at 50, and the right edge is fixed at 150. Pointer 102 asks
  // for left 100 and width 50, so the minimum of 60 holds the edge at 90. It stays there until the
  // pointer is back at 92, 2 right of it; 91 then gives 89 and 61.
  for (const Step &s : steps)
  {
    SCOPED_TRACE(s.x);
    move((short)s.x, 90);
    EXPECT_EQ(screen(ws()).x, s.left);
    EXPECT_EQ(elemSize(ws()).x, s.width);
    EXPECT_EQ(stW(ws()), s.width);
    EXPECT_EQ(screen(ws()).x + elemSize(ws()).x, 150) << "the right edge stays";
  }
  move(40, 100);
  EXPECT_EQ(elemSize(ws()).y, 80) << "the left edge alone sizes no height";
  release(40, 100);
  EXPECT_EQ(cursor(), "normal");
  EXPECT_FALSE(locked());
  move(60, 100);
  // 38 is 40 - 2 from the last move before the release; a resize still running would give 58.
  EXPECT_EQ(screen(ws()).x, 38) << "the release ends the resize";
}

TEST_F(WindowSize, TheMaximumAndTheTopEdge)
{
  loadWindows("#ws { max-width: 110; max-height: 90; }");
  move(100, 52);
  move(100, 52);
  press(100, 52);
  EXPECT_EQ(cursor(), "resize-top");
  // 20 up asks for a height of 100. The maximum of 90 counts from the fixed bottom edge at 130, so
  // the top stops at 40 and not at 30.
  move(100, 32);
  EXPECT_EQ(screen(ws()).y, 40);
  EXPECT_EQ(elemSize(ws()).y, 90);
  EXPECT_EQ(elemSize(ws()).x, 100);
  release(100, 32);
}

TEST_F(WindowSize, WithoutAMinimumAWindowKeepsOnePixel)
{
  loadWindows();
  move(145, 90);
  move(145, 90);
  press(145, 90);
  EXPECT_EQ(cursor(), "resize-right");
  // The pointer goes 205 left of the press, which asks for a width of -105.
  move(-60, 90);
  EXPECT_EQ(stW(ws()), 1);
  EXPECT_EQ(elemSize(ws()).x, 1);
  release(-60, 90);
}

TEST_F(WindowSize, AnotherButtonAbortsAndKeepsTheSize)
{
  loadWindows();
  move(145, 125);
  move(145, 125);
  press(145, 125);
  EXPECT_EQ(cursor(), "resize-right-bottom");
  move(165, 135);
  EXPECT_EQ(elemSize(ws()), IPoint2(120, 90));
  // The first button is still down here, so the queue's button byte carries both.
  press(165, 135, 1);
  EXPECT_EQ(cursor(), "normal");
  EXPECT_FALSE(locked());
  EXPECT_EQ(h->scene->mouseCaptureObj, nullptr);
  move(185, 145);
  EXPECT_EQ(elemSize(ws()), IPoint2(120, 90)) << "the size reached stays";
  release(185, 145, 1);
  release(185, 145);
  EXPECT_EQ(elemSize(ws()), IPoint2(120, 90));
}

TEST_F(WindowSize, PressesThatDoNotResize)
{
  loadWindows();
  // No border mask and no application window.
  move(182, 190);
  move(182, 190);
  press(182, 190);
  move(160, 190);
  // If the left zone had started a resize, 22 to the left would have made it 82 wide.
  EXPECT_EQ(elemSize(byId("plain")).x, 60);
  release(160, 190);
  // Inside, away from the zones: the default cursor with lock.
  move(100, 90);
  press(100, 90);
  EXPECT_EQ(cursor(), "normal");
  move(120, 90);
  EXPECT_EQ(elemSize(ws()), IPoint2(100, 80));
  release(120, 90);
  // "LR": a corner resizes only horizontally.
  move(145, 225);
  move(145, 225);
  press(145, 225);
  // The pointer moves 10 both ways, but the mask has no bottom edge, so the height stays 80.
  move(155, 235);
  EXPECT_EQ(elemSize(byId("lr")), IPoint2(110, 80));
  release(155, 235);
}

TEST_F(WindowSize, AnApplicationWindowResizesWithoutABorderMask)
{
  loadWindows("#plain { application-window: yes; }");
  ASSERT_TRUE(byId("plain")->stProps.stFlags & OBJFLAG_APP_WINDOW);
  move(235, 190);
  move(235, 190);
  press(235, 190);
  move(245, 190);
  EXPECT_EQ(elemSize(byId("plain")).x, 70);
  release(245, 190);
}

// The behaviour is called directly with the element taken away. At (55, 90) the press would
// otherwise hit the left zone; here it returns 0 and requests no capture.
TEST_F(WindowSize, AnObjectWithoutAnElementHasNoZones)
{
  loadWindows();
  IBehaviour *b = get_gui_behaviour(get_gui_behaviour_id("window-size"));
  ASSERT_NE(b, nullptr);
  Object *o = ws();
  IRenderElem *re = o->rendElem;
  o->rendElem = nullptr;
  EXPECT_EQ(b->mouseLBtn(o, 55, 90, false, 1), 0);
  EXPECT_EQ(b->mouseMove(o, 75, 90, 1), 0);
  EXPECT_EQ(h->scene->mouseCaptureReq, nullptr);
  // Put back before TearDown, which still runs a frame on this scene.
  o->rendElem = re;
  EXPECT_EQ(stW(o), -777) << "nothing resized";
}
} // namespace
