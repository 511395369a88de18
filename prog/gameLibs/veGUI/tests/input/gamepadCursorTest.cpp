// The gamepad cursor on fake devices: stick motion against a Python oracle, the gates of act, sectors, axis
// distances, direction-pad navigation on fixture layouts, the hold timer and the glide onto a target.
#include "inputFixture.h"
#include "../support/recordingGuiRender.h"
#include <veGUI/gamepadCursor.h>
#include <humanInput/hiGlobals.h>
#include <vestaTest/inputDoubles.h>
#include <math.h>
#include <stdio.h>

extern bool vgs_app_active;

using namespace vegui_test;

namespace
{
// Stores the coordinates straight into the device state, so a move made by the controller can be
// read back at once through pos().
struct TestPointing : vesta_test::FakePointing
{
  void setPosition(int x, int y) override
  {
    state.x = (float)x;
    state.y = (float)y;
  }
};

struct TestJoy : vesta_test::FakeJoystick
{
  // Raw axis values that a test sets by hand; an index outside 0 to 7 reads as a centred stick
  // instead of running past the array.
  int axes[8] = {};
  HumanInput::ButtonBits btns;
  bool getButtonState(int b) const override { return btns.get(unsigned(b)); }
  int getAxisPosRaw(int a) const override { return a >= 0 && a < 8 ? axes[a] : 0; }
};

// Sticky wherever the proposed point lies in a rectangle; records what it was told.
struct RectTracer : IGamepadCursorTracer
{
  // The rectangle is half open: the left and top edges count as inside, the right and bottom ones
  // do not. With all four bounds 0 it holds no point, so such a tracer records its calls but never
  // answers sticky.
  int x0, y0, x1, y1;
  std::vector<std::string> calls;
  RectTracer(int a, int b, int c, int d) : x0(a), y0(b), x1(c), y1(d) {}
  bool isSticky(int x, int y) override
  {
    // Keeps both the position the pointer has and the one proposed, for example "10,100->15,100",
    // so a test can check that curX and curY were filled in before the question was asked.
    calls.push_back(std::to_string(curX) + "," + std::to_string(curY) + "->" + std::to_string(x) + "," + std::to_string(y));
    return x >= x0 && x < x1 && y >= y0 && y < y1;
  }
};

// Logs commands and gives one fixed answer to them. A mask of 0 makes a behaviour that the glide
// test expects to be passed over even though it would answer true.
struct CmdBhv : vegui_test::TestBehaviour
{
  std::string name;
  InputLog *log;
  bool answer;
  CmdBhv(const char *n, InputLog *l, bool a, uint32_t mask = 0x100000) : name(n), log(l), answer(a) { eventMask = mask; }
  int onCmd(Object *o, int cmd, int type, void *data) override
  {
    log->add(name + ".cmd(" + id_of(o) + ", " + std::to_string(cmd) + ", " + std::to_string(type) + (data ? ", data" : "") + ")");
    return answer;
  }
};

struct Gamepad : InputScene
{
  // Declared before the renderer, which is given its address.
  CallLog calls;
  RecordingGuiRender render{&calls, 256, 256};
  vesta_test::FakePointingDrv<TestPointing> pnt;
  vesta_test::FakeKeyboardDrv<> kbd;
  vesta_test::FakeJoystickDrv<TestJoy> joyDrv;
  GamepadCursorController gc;

  // Besides starting a test, this is called again in the middle of one to put back the drivers and
  // switches that a case has cleared, so whatever a gate test changes has to be set here.
  void SetUp() override
  {
    // The base goes first because it creates the scene whose root is sized below.
    InputScene::SetUp();
    set_gui_renderer(&render);
    global_cls_drv_pnt = &pnt;
    global_cls_drv_kbd = &kbd;
    global_cls_drv_joy = &joyDrv;
    global_cls_composite_drv_joy = nullptr;
    vgs_app_active = true;
    ObjScene::useGamepadCursorControl = true;
    ObjScene::config = ObjScene::Config();
    GamepadCursorController::canControlMouse = true;
    // A real mouse used last would block targets that are not initial ones, and the navigation
    // tests would then see no glide.
    gc.mouseLastUsed = false;
    // The root gets the same 256 x 256 box as the renderer, so visibility against the root and
    // clamping to the screen use the same limits.
    IRenderElem *re = s->root->rendElem;
    re->x = re->y = 0;
    re->width = re->height = 256;
  }
  void TearDown() override
  {
    // The drivers are members of the fixture, so the globals must let go of them before it is
    // destroyed.
    global_cls_drv_pnt = nullptr;
    global_cls_drv_kbd = nullptr;
    global_cls_drv_joy = nullptr;
    ObjScene::useGamepadCursorControl = false;
    ObjScene::useRightStickForScroll = false;
    GamepadCursorController::canControlMouse = true;
    set_gui_renderer(nullptr);
    InputScene::TearDown();
  }
  TestPointing &mouse() { return pnt.devs[0]; }
  TestJoy &joy() { return joyDrv.devs[0]; }
  // Truncates the float state toward zero, so a glide to 125.5 is seen as 125.
  IPoint2 pos() { return IPoint2((int)mouse().state.x, (int)mouse().state.y); }
  void put(int x, int y) { mouse().setPosition(x, y); }
  // Adds a drawn child of the root and marks it interactive; the navigation layouts are built from
  // these.
  Object *target(const char *id, int x, int y, int w, int h)
  {
    Object *o = obj(s->root, id, x, y, w, h);
    o->finalProps.setProp(PROPID_INTERACTIVE, BSID_yes);
    return o;
  }
  // Acts until the glide started by the last navigation ends.
  void settle()
  {
    for (int i = 0; i < 10 && gc.moving; i++)
      gc.act(*s, 1.f / 60);
  }
  // Clears both devices, since a button or key left down would also count as held in the next
  // case.
  void releaseAll()
  {
    joy().btns.reset();
    kbd.devs[0].state.reset();
  }
};

// Runs the Python script and reads one "x y" pair per simulated frame. If the process cannot be
// started the result is empty, which the caller catches by comparing the count with its number of
// frames.
std::vector<IPoint2> oracle(const char *args)
{
  char cmd[512];
  snprintf(cmd, sizeof(cmd), "/usr/bin/python3 '" VESTA_TEST_SRC_DIR "/stickOracle.py' %s", args);
  std::vector<IPoint2> out;
  FILE *p = popen(cmd, "r");
  if (!p) return out;
  int x, y;
  // Stops at the end of the output or at the first text that is not a pair of integers; the points
  // read before that are kept.
  while (fscanf(p, "%d %d", &x, &y) == 2)
    out.push_back(IPoint2(x, y));
  EXPECT_EQ(pclose(p), 0) << "stickOracle.py needs /usr/bin/python3";
  return out;
}

TEST_F(Gamepad, StickMotionFollowsTheDeadZonePowerCurveAndHoverSlowDownOfTheOracle)
{
  // Each row gives the screen size, the frame time, the number of frames, the raw stick axes, the
  // starting point and a sticky rectangle. The same numbers go to the controller and to the
  // oracle.
  struct Case
  {
    const char *what;
    float w, h, dt;
    int frames, rx, ry, x0, y0;
    int sticky[4]; // all 0: no tracer
  } cases[] = {
    {"full right", 256, 256, 1.f / 60, 60, 32000, 0, 10, 100, {}},
    {"exactly the dead zone", 256, 256, 1.f / 60, 30, 4800, 0, 10, 100, {}},
    {"just past the dead zone", 256, 256, 1.f / 60, 60, 6000, 0, 10, 100, {}},
    {"half, up and left", 256, 256, 1.f / 60, 45, -11000, -11000, 200, 200, {}},
    {"down, beyond full", 256, 256, 1.f / 30, 20, 0, 40000, 100, 10, {}},
    {"wide screen", 3840, 256, 1.f / 60, 30, 32000, 0, 0, 100, {}},
    {"sticky band", 256, 256, 1.f / 60, 90, 32000, 0, 10, 100, {30, 0, 60, 256}},
    {"sticky everywhere", 256, 256, 1.f / 60, 90, 32000, 0, 10, 100, {0, 0, 256, 256}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    render.width = c.w;
    render.height = c.h;
    // A new controller for each case, so that a carried fraction, hover time or tracer from the
    // row before cannot shift the path.
    GamepadCursorController g;
    RectTracer tr(c.sticky[0], c.sticky[1], c.sticky[2], c.sticky[3]);
    // The right edge alone decides: with a right edge of 0 the rectangle could hold no point on
    // the screen anyway.
    bool sticky = c.sticky[2] != 0;
    if (sticky) g.registerTracer(&tr);
    put(c.x0, c.y0);
    joy().axes[0] = c.rx;
    joy().axes[1] = c.ry;
    char args[256];
    // Nine significant digits are enough to restore a float exactly, so the script steps by the
    // same frame time as the controller and rounding does not build up over 90 frames.
    snprintf(args, sizeof(args), "%g %g %.9g %d %d %d %d %d", c.w, c.h, c.dt, c.frames, c.rx, c.ry, c.x0, c.y0);
    std::string a = args;
    if (sticky)
      a += " " + std::to_string(c.sticky[0]) + " " + std::to_string(c.sticky[1]) + " " + std::to_string(c.sticky[2]) + " " +
           std::to_string(c.sticky[3]);
    std::vector<IPoint2> want = oracle(a.c_str());
    // Has to be fatal, because the loop below indexes the oracle's points by frame.
    ASSERT_EQ((int)want.size(), c.frames);
    for (int f = 0; f < c.frames; f++)
    {
      g.act(*s, c.dt);
      IPoint2 p = pos();
      // The horizontal and vertical errors together may be one pixel, which leaves room for
      // rounding at a pixel border. Every frame is compared, so a drift is reported where it
      // begins.
      ASSERT_LE(abs(p.x - want[f].x) + abs(p.y - want[f].y), 1) << "frame " << f << ": " << p.x << "," << p.y << " against "
                                                               << want[f].x << "," << want[f].y;
    }
  }
}

TEST_F(Gamepad, FullRightDeflectionForOneSecondMovesByTheReferenceSpeedScaledToTheScreen)
{
  put(10, 100);
  joy().axes[0] = 32000;
  // Sixty steps make one second. The distance is split between whole pixels and fracX: with 1.33
  // carried, the pointer would stand at 62, and 52 + 1.33 gives the expected 53.33.
  for (int f = 0; f < 60; f++)
    gc.act(*s, 1.f / 60);
  // 400 px/s on 1920 gives 53 1/3 on 256; the carry keeps up to 2 px back.
  EXPECT_NEAR(pos().x - 10 + gc.fracX, 400.f * 256 / 1920, 0.01f);
  EXPECT_EQ(pos().y, 100);
  // A stick pushed to the right has angle 0, which is sector 4.
  EXPECT_EQ(gc.sector, GamepadCursorController::calculateCurrentSector(0));

  IPoint2 at = pos();
  // The whole pixels still held back must be read before the next acts, because those are what
  // moves the pointer once the stick adds nothing.
  int carried = (int)gc.fracX;
  joy().axes[0] = 4800;
  for (int f = 0; f < 30; f++)
    gc.act(*s, 1.f / 60);
  EXPECT_EQ(pos(), IPoint2(at.x + carried, at.y)) << "exactly the dead zone gives k = 0; only the carried pixel lands";
  // Slightly less than the 4800 used above, so the stick now counts as released and the sector and
  // hover time are cleared.
  joy().axes[0] = 4700;
  gc.act(*s, 1.f / 60);
  EXPECT_EQ(gc.sector, -1) << "inside the dead zone";
  EXPECT_EQ(gc.hoverTime, 0);
}

TEST_F(Gamepad, TracersAreToldTheSceneAndTheCurrentPositionAndAreRegisteredOnce)
{
  // The first tracer is empty and never sticky; the other two cover the whole screen.
  RectTracer a(0, 0, 0, 0), b(0, 0, 256, 256), c(0, 0, 256, 256);
  gc.registerTracer(&a);
  gc.registerTracer(&b);
  gc.registerTracer(&a);
  gc.registerTracer(&c);
  // Four registrations leave three tracers, because the repeated one is dropped.
  EXPECT_EQ(gc.tracers.size(), 3);
  put(10, 100);
  joy().axes[0] = 32000;
  // A tenth of a second at 53.33 pixels per second is 5.33, so the proposed point is 15 and the
  // rest is carried.
  gc.act(*s, 0.1f);
  EXPECT_EQ(a.calls, (std::vector<std::string>{"10,100->15,100"}));
  EXPECT_EQ(b.calls, a.calls);
  EXPECT_TRUE(c.calls.empty()) << "the first sticky answer ends the asking";
  EXPECT_EQ(b.scene, s);
  // The hover time grows by the frame time once a tracer has answered sticky.
  EXPECT_FLOAT_EQ(gc.hoverTime, 0.1f);
  gc.clearTracers();
  EXPECT_EQ(gc.tracers.size(), 0);
}

TEST_F(Gamepad, ActDoesNothingWithoutItsPreconditions)
{
  struct Case
  {
    const char *what;
    // Breaks one precondition through globals, leaving the others as SetUp made them, so a pointer
    // that stays still can be put down to that one.
    std::function<void(Gamepad &)> set;
  } cases[] = {
    {"application inactive", [](Gamepad &) { vgs_app_active = false; }},
    {"no pointing device", [](Gamepad &) { global_cls_drv_pnt = nullptr; }},
    {"control of the mouse off", [](Gamepad &) { GamepadCursorController::canControlMouse = false; }},
    {"stick control off", [](Gamepad &) { ObjScene::useGamepadCursorControl = false; }},
    {"no joystick and no keyboard",
      [](Gamepad &) {
        global_cls_drv_joy = nullptr;
        global_cls_drv_kbd = nullptr;
      }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    GamepadCursorController g;
    // The fixture's device is used directly, so this works whether or not the global driver
    // pointer is set.
    put(100, 100);
    joy().axes[0] = 32000;
    c.set(*this);
    // Ten steps of 0.1 s at full deflection would carry the pointer about 53 pixels, far more than
    // rounding could hide.
    for (int f = 0; f < 10; f++)
      g.act(*s, 0.1f);
    EXPECT_EQ(mouse().state.x, 100.f);
    // Restores what the case cleared and makes a new scene, so the next row starts with its own
    // precondition as the one broken.
    SetUp();
  }
}

TEST_F(Gamepad, SectorsAndAxisDistances)
{
  const float pi = (float)M_PI;
  // The eight sectors are each a quarter of pi wide and are counted from -pi. For -pi / 2 the
  // offset is pi / 2, which is two widths and gives sector 2; pi itself comes round to sector 0.
  struct S
  {
    float angle;
    int sector;
  } sectors[] = {{-pi, 0}, {-pi + 0.01f, 0}, {-pi / 2, 2}, {0, 4}, {0.01f, 4}, {pi / 2, 6}, {pi - 0.01f, 7}, {pi, 0}};
  for (const S &c : sectors)
    EXPECT_EQ(GamepadCursorController::calculateCurrentSector(c.angle), c.sector) << c.angle;

  // The wrapped results follow from adding L = 1.5 * 256 = 384 to the signed distance and taking
  // the remainder by L. Forward from 90 to 40 is -50, and -50 + 384 = 334. From 500 it is -460,
  // and -460 + 384 = -76, which the remainder leaves negative.
  struct D
  {
    float p, a, b;
    int pct;
    bool wrap, fwd, centre;
    float want;
  } dists[] = {
    {50, 40, 60, 50, false, false, false, 0},     // inside the span
    {10, 40, 60, 50, false, false, false, 30},    // nearer end
    {90, 40, 60, 50, false, false, false, 30},
    {50, 40, 60, 50, false, false, true, 0},      // centre: both ends at the anchor
    {50, 40, 60, 0, false, false, true, 50},      // anchor (a + b) * 0 = 0
    {10, 40, 60, 50, true, true, false, 30},      // forward, ahead
    {90, 40, 60, 50, true, true, false, 334},     // forward, wrapped over 1.5 * 256
    {90, 40, 60, 50, true, false, false, 30},     // backward, behind
    {10, 40, 60, 50, true, false, false, 334},    // backward, wrapped
    {10, 40, 60, 50, true, true, false, 30},
    {-500, 40, 60, 50, true, true, false, 156},   // dividend over L keeps its remainder
    {500, 40, 60, 50, true, true, false, -76},    // a negative dividend keeps its sign
  };
  for (const D &c : dists)
    EXPECT_FLOAT_EQ(GamepadCursorController::calc_coord_dist(c.p, c.a, c.b, c.pct, 256, c.wrap, c.fwd, c.centre), c.want)
      << c.p << " " << c.a << ".." << c.b << (c.wrap ? " wrap" : "") << (c.fwd ? " fwd" : "");
}

struct Box
{
  // Also the key under which the object is looked up, so ids must be unique within a layout.
  const char *id;
  int x, y, w, h;
};

TEST_F(Gamepad, DirectionPadNavigationChoosesTheTargetOfEachFixtureLayout)
{
  // Boxes of 40 pixels set 80 apart, with the pointer at 120,120 in the exact centre of "c". The
  // straight neighbours are then nearer than the diagonal ones.
  const std::vector<Box> grid = {{"ul", 20, 20, 40, 40}, {"u", 100, 20, 40, 40}, {"ur", 180, 20, 40, 40},
    {"l", 20, 100, 40, 40}, {"c", 100, 100, 40, 40}, {"r", 180, 100, 40, 40}, {"dl", 20, 180, 40, 40},
    {"d", 100, 180, 40, 40}, {"dr", 180, 180, 40, 40}};
  // The second row has no third box, so going down from "c" has to settle for "e", which is the
  // nearer of the two.
  const std::vector<Box> wrapped = {{"a", 20, 20, 60, 30}, {"b", 100, 20, 60, 30}, {"c", 180, 20, 60, 30},
    {"d", 20, 60, 60, 30}, {"e", 100, 60, 60, 30}};
  // "hid" is nearer but mostly outside the root; "hid2" is a little outside and still counts.
  const std::vector<Box> hidden = {{"hid", 236, 110, 40, 20}, {"far", 180, 200, 40, 40}, {"off", 300, 110, 20, 20}};
  // Here 4 of the 30 pixels lie beyond the root's right edge at 256, against 20 of 40 for "hid".
  const std::vector<Box> hidden2 = {{"hid2", 230, 110, 30, 20}, {"far", 180, 200, 40, 40}};
  // "wide" straddles the pointer's x below it: the best score, but on the wrong side for right.
  const std::vector<Box> behind = {{"wide", 100, 150, 150, 20}, {"ahead", 240, 60, 15, 15}};
  // The same box without a rival. Its centre at 175 is to the right of the pointer, yet no move is
  // expected, so a box on the wrong side is ruled out and not merely ranked lower.
  const std::vector<Box> lone = {{"wide", 100, 150, 150, 20}};
  struct Case
  {
    const char *what;
    const std::vector<Box> *layout;
    int px, py;
    // Key codes as the rows use them: 200 is up, 203 left, 205 right and 208 down.
    int key;
    const char *want; // null: no move
  } cases[] = {
    {"grid right", &grid, 120, 120, 205, "r"},
    {"grid left", &grid, 120, 120, 203, "l"},
    {"grid up", &grid, 120, 120, 200, "u"},
    {"grid down", &grid, 120, 120, 208, "d"},
    {"grid right from the right column", &grid, 200, 120, 205, nullptr},
    {"grid left from the top left: the cell below straddles the pointer", &grid, 40, 40, 203, "l"},
    {"wrapped row down from its last", &wrapped, 210, 35, 208, "e"},
    {"wrapped row right from its last", &wrapped, 210, 35, 205, nullptr},
    {"wrapped row up from the second line", &wrapped, 130, 75, 200, "b"},
    {"half hidden", &hidden, 120, 120, 205, "far"},
    {"mostly visible", &hidden2, 120, 120, 205, "hid2"},
    {"a closer object behind", &behind, 120, 120, 205, "ahead"},
    {"only a candidate behind", &lone, 120, 120, 205, nullptr},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // A new scene drops the boxes of the previous layout, which would otherwise compete as
    // targets. It also has a new root, so the root's size must be set again.
    makeScene(nullptr);
    IRenderElem *re = s->root->rendElem;
    re->width = re->height = 256;
    std::map<std::string, Object *> objs;
    for (const Box &b : *c.layout)
      objs[b.id] = target(b.id, b.x, b.y, b.w, b.h);
    GamepadCursorController g;
    g.mouseLastUsed = false;
    put(c.px, c.py);
    kbd.devs[0].state.setKeyDown(c.key);
    // The answer tells that a direction is held, not that a target was found, so it is checked
    // before the rows without a move part ways.
    EXPECT_TRUE(g.dirPadNavigate(s, 0.016f, &mouse(), nullptr, &kbd.devs[0])) << "a held direction always answers true";
    kbd.devs[0].state.reset();
    if (!c.want)
    {
      EXPECT_FALSE(g.moving);
      continue;
    }
    EXPECT_TRUE(g.moving);
    // Goes on to the next layout, since the target of a glide that did not start means nothing.
    if (!g.moving) continue;
    const IRenderElem *e = objs[c.want]->rendElem;
    EXPECT_FLOAT_EQ(g.target.x, fminf(e->x + e->width * 0.5f, 256));
    EXPECT_FLOAT_EQ(g.target.y, e->y + e->height * 0.5f);
  }
}

TEST_F(Gamepad, DirectionSourcesAndTheirOrder)
{
  // One target on each side of the pointer at 110,110, so the direction that was read decides
  // which one is chosen.
  std::map<std::string, Object *> objs = {{"up", target("up", 100, 10, 20, 20)}, {"down", target("down", 100, 200, 20, 20)},
    {"left", target("left", 10, 100, 20, 20)}, {"right", target("right", 200, 100, 20, 20)}};
  struct Case
  {
    const char *what;
    std::vector<int> btns, keys;
    // Decides whether buttons 18 to 21 count as directions. They do when the stick does not move
    // the pointer, and are ignored when it does.
    bool stickControl;
    const char *want;
  } cases[] = {
    {"D-pad up", {0}, {}, true, "up"},
    {"D-pad down", {1}, {}, true, "down"},
    {"D-pad left", {2}, {}, true, "left"},
    {"D-pad right", {3}, {}, true, "right"},
    {"up wins over right", {3, 0}, {}, true, "up"},
    {"stick button 18 without stick control", {18}, {}, false, "right"},
    {"stick button 21 without stick control", {21}, {}, false, "down"},
    {"stick buttons ignored with stick control", {18, 19, 20, 21}, {}, true, nullptr},
    {"key left", {}, {203}, true, "left"},
    {"key down with button left", {2}, {208}, true, "down"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    GamepadCursorController g;
    g.mouseLastUsed = false;
    ObjScene::useGamepadCursorControl = c.stickControl;
    put(110, 110);
    // Buttons are added to the device and not replaced, so those of the previous row must go
    // first.
    releaseAll();
    for (int b : c.btns)
      joy().btns.set(unsigned(b));
    for (int k : c.keys)
      kbd.devs[0].state.setKeyDown(k);
    bool any = g.dirPadNavigate(s, 0.016f, &mouse(), &joy(), &kbd.devs[0]);
    EXPECT_EQ(any, c.want != nullptr);
    if (!c.want) continue;
    Object *o = objs[c.want];
    ASSERT_TRUE(g.moving);
    // Half of the 20 pixel width, which gives the centre of the target.
    EXPECT_FLOAT_EQ(g.target.x, o->rendElem->x + 10.f);
  }
  releaseAll();
  joy().btns.set(3u);
  GamepadCursorController::isDirPadProcessed = true;
  EXPECT_FALSE(gc.dirPadNavigate(s, 0.016f, &mouse(), &joy(), nullptr)) << "a direction the keys took as a shortcut";
  // Cleared again so that the two refusals below come from the missing scene and the missing
  // devices.
  GamepadCursorController::isDirPadProcessed = false;
  EXPECT_FALSE(gc.dirPadNavigate(nullptr, 0.016f, &mouse(), &joy(), nullptr));
  EXPECT_FALSE(gc.dirPadNavigate(s, 0.016f, &mouse(), nullptr, nullptr));
  // The failed check is recorded instead of stopping the test, because SetUp installed the
  // capturing handler.
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("(joy || keyboard) && mouse"));
}

TEST_F(Gamepad, AHeldDirectionMovesOnceAndThenAboutEverySecond)
{
  // The two centres, 160 and 210, are the positions expected below.
  target("a", 150, 100, 20, 20);
  target("b", 200, 100, 20, 20);
  put(110, 110);
  joy().btns.set(3u);
  std::vector<int> xs;
  for (int f = 0; f < 12; f++)
  {
    // A quarter of a second is longer than a whole glide, so a move started in one act has landed
    // by the end of the next.
    gc.act(*s, 0.25f);
    xs.push_back(pos().x);
  }
  // Moves at act 1 (lands at act 2), waits while the timer runs to past 1 s, moves again at act 6.
  EXPECT_EQ(xs, (std::vector<int>{110, 160, 160, 160, 160, 160, 210, 210, 210, 210, 210, 210}));
  releaseAll();
  gc.act(*s, 0.25f);
  // Letting go clears the timer, so the wait of a long hold does not carry over to the next press.
  EXPECT_EQ(gc.dirPadTimer, 0);
}

TEST_F(Gamepad, AGlideEndsOnTheExactTargetAndTheNextActTellsTheHoveredObjects)
{
  Object *t = target("t", 100, 100, 51, 31);
  put(0, 0);
  gc.setMouseTargetObj(t, false, false);
  ASSERT_TRUE(gc.moving);
  // Half of an odd size is kept: 100 + 51 / 2 = 125.5. The fraction is lost when the position is
  // read back as integers.
  EXPECT_FLOAT_EQ(gc.target.x, 125.5f);
  EXPECT_FLOAT_EQ(gc.target.y, 115.5f);
  std::vector<IPoint2> path;
  // The glide is still under way after four steps of 1/60 s and has arrived after five, so it
  // lasts between about 0.067 and 0.083 s.
  for (int f = 0; f < 5; f++)
  {
    gc.act(*s, 1.f / 60);
    path.push_back(pos());
  }
  EXPECT_EQ(path.back(), IPoint2(125, 115)) << "the truncated target";
  for (int f = 1; f < 4; f++)
    EXPECT_GT(path[f].x, path[f - 1].x);
  EXPECT_NE(path[3], IPoint2(125, 115)) << "still gliding at 4/60 s";
  EXPECT_FALSE(gc.moving);
  // Set by the act that lands and used up by the one after it, which is why the hovered objects
  // are told a frame later.
  EXPECT_TRUE(gc.moveFinished);

  // The next act offers command 24 to each valid hovered value-protocol object, last behaviour first.
  Object *h1 = target("h1", 0, 0, 10, 10), *h2 = target("h2", 20, 0, 10, 10), *h3 = target("h3", 40, 0, 10, 10);
  // Four outcomes: "second" accepts and so keeps "first" from being asked, "plain" has no events
  // in its mask, and "no" is asked but declines.
  CmdBhv first("first", &log, true), second("second", &log, true), plain("plain", &log, true, 0), no("no", &log, false);
  for (auto [o, b] : {std::pair{h1, &first}, {h1, &second}, {h2, &plain}, {h3, &no}})
  {
    o->behaviours.push_back(b);
    // Called after the behaviour has been attached, in the same order as the fixture's obj().
    b->setEvents(o);
  }
  s->hoveredObjs.push_back(h1);
  s->hoveredObjs.push_back(h2);
  s->hoveredObjs.push_back(h3);
  // Drops earlier lines so that the comparison sees the next act alone.
  log.take();
  gc.act(*s, 1.f / 60);
  EXPECT_EQ(log.take(), (Lines{"second.cmd(h1, 24, 2)", "no.cmd(h3, 24, 2)"}));
  EXPECT_FALSE(gc.moveFinished);
  gc.act(*s, 1.f / 60);
  EXPECT_TRUE(log.take().empty()) << "told once";
  // The behaviours live on this function's stack while the scene lasts until TearDown, so the
  // objects must let go of them here.
  for (Object *o : {h1, h2, h3})
    o->behaviours.clear();
  s->hoveredObjs.clear();
}

TEST_F(Gamepad, AFrameLongerThanTheRestEndsTheGlideAtOnceAndTargetsAreClampedToTheScreen)
{
  Object *t = target("t", 240, 200, 40, 80);
  put(10, 10);
  gc.setMouseTargetObj(t, false, false);
  // The centre would be 240 + 20 = 260, beyond the 256 pixel screen; the vertical centre of 240
  // fits and stays as it is.
  EXPECT_FLOAT_EQ(gc.target.x, 256);
  EXPECT_FLOAT_EQ(gc.target.y, 240);
  // The first step leaves part of the glide, and the second is much longer than what is left; the
  // pointer must stop at the target and not overshoot.
  gc.act(*s, 0.05f);
  gc.act(*s, 0.5f);
  EXPECT_EQ(pos(), IPoint2(256, 240));
  EXPECT_FALSE(gc.moving);

  // Gliding goes on while the stick may not move the pointer.
  GamepadCursorController::canControlMouse = false;
  gc.setMouseTargetObj(target("u", 0, 0, 20, 20), false, false);
  // One step of 0.1 s covers the whole glide to the centre of the 20 pixel box.
  gc.act(*s, 0.1f);
  EXPECT_EQ(pos(), IPoint2(10, 10));
}

TEST_F(Gamepad, TheRealMouseLastUsedBlocksNonInitialTargetsAndTheFocusIsKeptOnlyForTheTargetOrAnAncestor)
{
  Object *panel = target("panel", 0, 0, 200, 200);
  // Built by hand as a child of the panel, to give the target an ancestor that is not the root. It
  // is not put in the scene's list of drawn objects.
  Object *inner = new Object(*s, panel, -1, -1);
  panel->children.push_back(inner);
  inner->rendElem = new IRenderElem;
  // The object keeps a raw pointer to the element, so its reference is taken here by hand.
  inner->rendElem->addRef();
  inner->rendElem->x = inner->rendElem->y = 10;
  inner->rendElem->width = inner->rendElem->height = 20;
  Object *other = target("other", 210, 0, 20, 20);

  gc.mouseLastUsed = true;
  // The last argument marks an initial target; without it, a mouse used last stops the glide from
  // starting.
  gc.setMouseTargetObj(inner, true, false);
  EXPECT_FALSE(gc.moving);
  gc.setMouseTargetObj(inner, true, true);
  EXPECT_TRUE(gc.moving) << "an initial target moves even so";

  // The panel contains the target, so focus on it agrees with the move and is kept.
  s->focusedObj = panel;
  gc.setMouseTargetObj(inner, true, true);
  EXPECT_EQ(s->focusedObj, panel);
  // Neither the target nor one of its ancestors, so moving the pointer clears this focus.
  s->focusedObj = other;
  gc.setMouseTargetObj(inner, true, true);
  EXPECT_EQ(s->focusedObj, nullptr);

  Object *bare = new Object(*s, s->root, -1, -1);
  s->root->children.push_back(bare);
  // The earlier calls left a glide running, which would hide whether this one started another.
  gc.moving = false;
  gc.setMouseTargetObj(bare, true, true);
  EXPECT_FALSE(gc.moving) << "no render element";
}
TEST_F(Gamepad, BehavioursMoveThePointerOntoAnObjectOnlyWhileTheCursorMayControlTheMouse)
{
  // The controller that behaviours reach is the one shared through ObjScene and not the fixture's
  // gc, so its state is set here by hand.
  GamepadCursorController &g = *ObjScene::getGamepadCursorController();
  Object *t = target("t", 100, 100, 20, 20);
  g.mouseLastUsed = false;
  g.moving = false;
  GamepadCursorController::canControlMouse = false;
  IBehaviour::setMouseOnObj(t);
  EXPECT_FALSE(g.moving);
  GamepadCursorController::canControlMouse = true;
  // With control allowed again, a null object is the one reason left for not moving.
  IBehaviour::setMouseOnObj(nullptr);
  EXPECT_FALSE(g.moving);
  IBehaviour::setMouseOnObj(t);
  EXPECT_TRUE(g.moving);
  EXPECT_FLOAT_EQ(g.target.x, 110);
  // The shared controller outlives this test, so the glide is cancelled and no later test finds it
  // half done.
  g.moving = false;
  g.mouseLastUsed = true;
}
} // namespace
