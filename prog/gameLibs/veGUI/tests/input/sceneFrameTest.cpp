// The frame pass: held-back buttons and double clicks, moves with the last button mask, keys, joystick
// events, the hidden scene, unknown messages, traces, the key repeater, and beforeRender's passes.
#include "inputFixture.h"
#include <veGUI/calculator.h>
#include <vestaTest/logCapture.h>
#include <math.h>
#include <stdio.h>

using namespace vegui_test;

namespace
{
// One object covers 0,0 to 100,100. Points inside it produce "b." lines and points outside go to
// the callback as "cb." lines, so the log shows who got each event.
struct Frame : InputScene
{
  InputBhv *b = nullptr;
  Object *o = nullptr;
  void SetUp() override
  {
    InputScene::SetUp();
    b = bhv("b", 0x1 | 0x80 | 0x4 | 0x8 | 0x3000 | 0x100 | 0x600);
    o = obj(s->root, "o", 0, 0, 100, 100, {b});
  }
};

TEST_F(Frame, APressAndADoubleClickInOneActReplaceTheHeldBackRelease)
{
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 10, 10, 1);
  s->onMouseEvent(IEV_MOUSE_UP, 0, 11, 11, 0);
  // Moves the fake clock only a little, so that the second press still counts as a double click.
  fake_now += 100;
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 12, 12, 1);
  s->onMouseEvent(IEV_MOUSE_UP, 0, 13, 13, 0);
  // Four queued events give three calls. The plain release at 11,11 is not sent as such; the
  // double click and its release both carry that position and the bit 80000000, and 12,12 and
  // 13,13 never show up.
  s->act(0.01f);
  // The double click is dispatched where the release that it replaces was.
  EXPECT_EQ(log.take(),
            (Lines{"b.lbtn(o, 10, 10, down, 00000001)", "b.lbtn(o, 11, 11, down, 80000001)", "b.lbtn(o, 11, 11, up, 80000000)"}));
}

TEST_F(Frame, AButtonHeldBackAtTheEndOfTheQueueIsSentByTheSameAct)
{
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 10, 10, 1);
  s->act(0.01f);
  EXPECT_EQ(log.take(), Lines{"b.lbtn(o, 10, 10, down, 00000001)"});
  s->onMouseEvent(IEV_MOUSE_UP, 0, 20, 20, 0);
  // A release is held back because a double click may still follow it in the queue. Here the queue
  // ends, so act has to send it before returning; otherwise the button would seem held for another
  // frame.
  s->act(0.01f);
  EXPECT_EQ(log.take(), Lines{"b.lbtn(o, 20, 20, up, 00000000)"});
}

TEST_F(Frame, AMoveUsesTheLastButtonMaskNotItsOwnByte)
{
  // The mask 5 carried by this wheel event becomes the last known one. The following move reports
  // 00000005 and ignores its own 0xFF.
  s->onMouseEvent(IEV_MOUSE_WHEEL, -1, 200, 200, 5); // nothing under the point: the wheel goes to the callback
  s->onMouseEvent(IEV_MOUSE_MOVE, 0, 30, 40, 0xFF);
  s->act(0.01f);
  Lines l = log.take();
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l[0], "cb.mouse(3, -1, 200, 200, 5)");
  EXPECT_EQ(l[1], "b.move(o, 30, 40, 00000005)");
  EXPECT_EQ(s->lastMousePos[0], 30);
}

TEST_F(Frame, UnconsumedInputReachesTheCallbackWithTheKeyCharacterOnRelease)
{
  // Tree and draw list are emptied before o is deleted, so neither keeps a pointer to it. With no
  // object left, all input falls through to the callback.
  s->root->children.clear();
  s->rendObjs.clear();
  delete o;
  s->onKbdEvent(IEV_KBD_DOWN, 30, 2, L'A');
  s->onKbdEvent(IEV_KBD_UP, 30, 0, L'z'); // the release's own character is not used
  // The first release used up the character remembered from the press (65), so a second release of
  // the same key reports 0.
  s->onKbdEvent(IEV_KBD_UP, 30, 0, L'z');
  s->onMouseEvent(IEV_MOUSE_DOWN, 1, 5, 6, 2);
  s->onGestureEvent(IEV_GESTURE_B, 3);
  s->act(0.01f);
  EXPECT_EQ(log.take(), (Lines{"cb.kbd(4, 30, 2, 65)", "cb.kbd(5, 30, 0, 65)", "cb.kbd(5, 30, 0, 0)", "cb.mouse(1, 1, 5, 6, 2)",
                               "cb.gesture(13, 3)"}));
}

TEST_F(Frame, RawJoystickEventsGoOnlyToTheCallbackAndGuiOnesReachObjects)
{
  // A made-up address that serves only as an identity. Registering it makes the queued events
  // count as coming from a joystick that is present.
  auto *joy = (HumanInput::IGenJoystick *)(uintptr_t)0x5000;
  register_gui_joystick(joy);
  s->focusedObj = o;
  s->lastMousePos[0] = 500; // nothing drawn under the pointer: the focus gets the button
  s->onJoystickBtnEvent(joy, IEV_JOY_DOWN, 3, 0, HumanInput::ButtonBits());
  s->onJoystickBtnEvent(joy, IEV_JOY_UP, 3, 0, HumanInput::ButtonBits());
  s->onJoystickBtnEvent(joy, IEV_GUI_JOY_DOWN, 4, 0, HumanInput::ButtonBits());
  s->onJoystickBtnEvent(joy, IEV_GUI_JOY_UP, 4, 0, HumanInput::ButtonBits());
  s->act(0.01f);
  // A raw event gives one callback line. A GUI event goes to the focused object first and then to
  // the callback, as b does not take it. Both kinds arrive there as 9 for down and 8 for up, told
  // apart by the last word.
  EXPECT_EQ(log.take(), (Lines{"cb.joy(0, 9, 3, raw)", "cb.joy(0, 8, 3, raw)", "b.joy(o, 4, down, 00000000)",
                               "cb.joy(0, 9, 4, gui)", "b.joy(o, 4, up, 00000000)", "cb.joy(0, 8, 4, gui)"}));
  // The registration is global and would outlast this test.
  unregister_gui_joystick(joy);
}

TEST_F(Frame, AJoystickThatWentAwayAfterQueuingIsNotCalledThrough)
{
  auto *joy = (HumanInput::IGenJoystick *)(uintptr_t)0x6000;
  register_gui_joystick(joy);
  s->focusedObj = o;
  s->onJoystickBtnEvent(joy, IEV_GUI_JOY_DOWN, 4, 0, HumanInput::ButtonBits());
  s->onJoystickBtnEvent(joy, IEV_JOY_DOWN, 5, 0, HumanInput::ButtonBits());
  unregister_gui_joystick(joy); // hot-unplugged before the frame
  LogCapture cap;
  // Whether the joystick still exists is decided when the queue is read, not when the event is
  // queued. Both events are dropped, each with one log line.
  s->act(0.01f);
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(cap.countPrefix("scene["), 2);
}

TEST_F(Frame, HiddenSceneHandsAllInputToTheCallbackTheWheelToo)
{
  b->answers["wheel"] = 1; // would take the wheel if a hidden scene offered it
  // With o focused and also lying under the point, both ways to b are open, and still only
  // callback lines may appear.
  s->focusedObj = o;
  s->hide();
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 10, 10, 1);
  s->onMouseEvent(IEV_MOUSE_WHEEL, 120, 10, 10, 0);
  s->onKbdEvent(IEV_KBD_DOWN, 30, 0, L'a');
  s->onGestureEvent(IEV_GESTURE_A, 1);
  s->act(0.01f);
  EXPECT_EQ(log.take(),
            (Lines{"cb.mouse(1, 0, 10, 10, 1)", "cb.mouse(3, 120, 10, 10, 0)", "cb.kbd(4, 30, 0, 97)", "cb.gesture(12, 1)"}));
}

TEST_F(Frame, AnUnknownMessageIsReportedAndSkipped)
{
  IGenSave *w = s->msg_line->startWrite();
  // Written straight into the queue, as none of the event methods produces such a message. The
  // first four bytes are the type, 14, and the other three are content that the reader must skip.
  const uint8_t bad[] = {14, 0, 0, 0, 1, 2, 3};
  w->beginBlock();
  w->write(bad, sizeof(bad));
  w->endBlock(0);
  s->msg_line->endWrite();
  s->focusedObj = o;
  // Queued behind the bad message to show that reading resumes at the right place. If the three
  // left-over bytes were taken for a new message, this gesture would be lost.
  s->onGestureEvent(IEV_GESTURE_A, 7);
  s->act(0.01f);
  EXPECT_EQ(host.notable(), Lines{"2:error message line TAG: 14"});
  EXPECT_EQ(log.take(), (Lines{"b.gesture(o, 00000200, 7)", "cb.gesture(12, 7)"}));
}

TEST_F(Frame, TraceLinesUnderTheInputTag)
{
  // Must be on before the events are queued: the "on..." lines are written on arrival and the
  // "process:" lines only in act, which is why the two groups do not mix.
  vgs_trace_inpdev_line = true;
  LogCapture cap;
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 1, 2, 1);
  s->onMouseEvent(IEV_MOUSE_WHEEL, -3, 4, 5, 1);
  s->onKbdEvent(IEV_KBD_DOWN, 30, 1, L'a');
  s->onKbdEvent(IEV_KBD_UP, 30, 1, L'a');
  s->onGestureEvent(IEV_GESTURE_A, 9);
  s->onJoystickBtnEvent(nullptr, IEV_GUI_JOY_DOWN, 1, 0, HumanInput::ButtonBits());
  s->act(0.01f);
  // Global switch, turned off again for the tests that follow.
  vgs_trace_inpdev_line = false;
  // Each arrival line ends with the address of the root, so the expected text is built with the
  // same %p format.
  char r[32];
  snprintf(r, sizeof(r), "%p", (void *)s->root);
  const std::string root = r;
  EXPECT_EQ(cap.texts(vesta_log_tag("INP=")),
            (Lines{"onMouseEvent(1, 0, 1, 2, 1) " + root, "onMouseEvent(3, -3, 4, 5, 1) " + root,
                   "onKbdEvent(4, 30, 1, 97) " + root, "onKbdEvent(5, 30, 1, 97) " + root, "onGestureEvent(12, 9) " + root,
                   "process:mouse(1, 1, 2)", "process:wheel(3, 4, 5, 0, 1)", "process:keyDown(30)", "process:keyUp(30)"}));
}

TEST_F(Frame, TimersRunFromTheEndAndDelayedDeletionsRunEvenWhenHidden)
{
  InputBhv *t1 = bhv("t1", 0x8000), *t2 = bhv("t2", 0);
  Object *a = obj(s->root, "a", 0, 0, 1, 1, {}, false);
  s->timers.push_back(ObjScene::TimerEntry{a, t1, 0});
  s->timers.push_back(ObjScene::TimerEntry{a, t2, 0}); // no timer bit: marks the scene changed
  s->timers.push_back(ObjScene::TimerEntry{o, t1, 0});
  // Cleared so that a true value after act can only come from this act, through the entry of t2.
  s->isChanged = false;
  s->act(0.01f);
  // The entry of o was added last and runs first. Going backwards lets an entry be removed without
  // shifting those still to be visited.
  EXPECT_EQ(log.take(), (Lines{"t1.timer(o)", "t1.timer(a)"}));
  EXPECT_TRUE(s->isChanged);

  s->delayedDelete.push_back(a);
  s->hide();
  s->act(0.01f);
  EXPECT_TRUE(log.take().empty()); // no timers while hidden
  EXPECT_EQ(s->root->children.size(), 1u);
  // The list gives its memory back too, not just its elements.
  EXPECT_EQ(s->delayedDelete.capacity(), 0);
}

// The key repeater

struct Repeater : InputScene
{
  InputBhv *k = nullptr;
  Object *f = nullptr;
  // Builds a new scene from the settings, so k and f are made anew on every call and pointers from
  // an earlier call are stale. The answer of k to keys keeps them from going on to the callback,
  // so the log holds only "k." lines.
  void init(const char *settings)
  {
    makeSceneText(settings);
    k = bhv("k", 0x3000 | 0x100);
    k->answers["kbd"] = 2;
    f = obj(s->root, "f", 0, 0, 10, 10, {k}, false);
    s->focusedObj = f;
  }
  // Key-down calls per frame, the queued press in frame 0 left out.
  std::vector<std::pair<int, int>> hold(int key, float dt, int frames)
  {
    // One press and no release: all further key-down calls come from the repeater. The result
    // pairs a frame number with the calls made in it and leaves out frames without any.
    s->onKbdEvent(IEV_KBD_DOWN, key, 0, 0);
    std::vector<std::pair<int, int>> fires;
    for (int i = 0; i < frames; i++)
    {
      s->act(dt);
      int n = 0;
      // Key-down lines are recognised by their event mask, 00002000.
      for (const std::string &l : log.take()) n += l.find("00002000") != std::string::npos;
      // Frame 0 also delivers the queued press itself, which is not a repeat.
      if (i == 0) n--;
      if (n) fires.push_back({i, n});
    }
    return fires;
  }
};

// Turns on keyboard repeat and leaves all timings at their defaults.
const char *const DEFAULT_REPEATER = "KeyRepeater{ useKeyRepeater:b=yes; keyRepeaterRepeatKeyboard:b=yes; }";

TEST_F(Repeater, DefaultTimelineFollowsTheFormulaFromOneThirtiethToOneHundredth)
{
  init(DEFAULT_REPEATER);
  // 1300 frames of 1/240 s make about 5.4 s, enough to pass the delay and the speeding up and to
  // reach the final rate.
  const float dt = 1.f / 240;
  const int frames = 1300;
  auto got = hold(30, dt, frames);

  char cmd[512];
  // The expected frames come from a separate script given the same step. Nine significant digits
  // reproduce a float exactly, so both sides add up the same dt.
  snprintf(cmd, sizeof(cmd), "/usr/bin/python3 '" VESTA_TEST_SRC_DIR "/repeaterOracle.py' %.9g %d", dt, frames);
  FILE *p = popen(cmd, "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::pair<int, int>> want;
  int fr, n;
  while (fscanf(p, "%d %d", &fr, &n) == 2) want.push_back({fr, n});
  // The exit status tells a script that could not run from one that printed different frames.
  ASSERT_EQ(pclose(p), 0) << "repeaterOracle.py needs /usr/bin/python3";
  // Keeps two nearly empty lists from passing as equal.
  ASSERT_GT(want.size(), 200u);
  EXPECT_EQ(got, want);

  // The shape: the first repeat one base interval after the delay, 100 per second at the end.
  ASSERT_GT(got.size(), 20u);
  // The delay is 1 s and the base interval 1/30 s, so the first repeat is due at 1.033 s, which is
  // frame 248.
  EXPECT_NEAR(got[0].first * dt, 1.0 + 1.0 / 30, 2 * dt);
  // 240 / 30 = 8 frames between the first two repeats, before the speeding up has had much effect.
  EXPECT_NEAR(got[1].first - got[0].first, 240 / 30.0, 1.0);
  // At 100 per second the repeats are 2.4 frames apart, so single gaps vary between 2 and 3. The
  // mean over ten gaps evens that out; the size check above covers the index.
  int last = got.back().first, tenBefore = got[got.size() - 11].first;
  EXPECT_NEAR((last - tenBefore) * dt / 10, 0.01, 0.002);
}

TEST_F(Repeater, TheSystemRepeatOfTheHeldKeyIsIgnoredAndAnotherKeyTakesOver)
{
  init(DEFAULT_REPEATER);
  s->onKbdEvent(IEV_KBD_DOWN, 30, 0, 0);
  s->act(0.5f);
  EXPECT_EQ(log.take(), Lines{"k.kbd(f, 00002000, 30)"});
  s->onKbdEvent(IEV_KBD_DOWN, 30, 0, 0); // the system's own repeat
  // A step of 0 reads the queue without moving the repeat time.
  s->act(0.f);
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(s->keyRepeater->state, 0);
  // 0.5 and 0.6 add up to 1.1, past the delay of 1 s. Had the system's repeat restarted the wait,
  // 0.6 alone would have left the state at 0.
  s->act(0.6f); // past the delay: state 1, nothing fires
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(s->keyRepeater->state, 1);
  // A different key is a real press: it is delivered, and the repeater starts again from state 0
  // with the new key.
  s->onKbdEvent(IEV_KBD_DOWN, 31, 0, 0);
  s->act(0.f);
  EXPECT_EQ(log.take(), Lines{"k.kbd(f, 00002000, 31)"});
  EXPECT_EQ(s->keyRepeater->key, 31);
  EXPECT_EQ(s->keyRepeater->state, 0);
  s->onKbdEvent(IEV_KBD_UP, 44, 0, 0); // any release stops it
  s->act(0.f);
  EXPECT_FALSE(s->keyRepeater->isActive());
}

TEST_F(Repeater, ZeroAndNanIntervalsStopTheRepeaterInsteadOfHanging)
{
  // The first three cases spoil the final interval and stay in state 3, where it is used. The
  // other two go back to state 1, which uses the base interval.
  struct Case
  {
    const char *name;
    std::function<void(KeyRepeater &)> spoil;
  };
  const Case cases[] = {
      {"final frequency 0 in the final state", [](KeyRepeater &r) { r.finalPeriod = 0; }},
      {"negative interval", [](KeyRepeater &r) { r.finalPeriod = -0.01f; }},
      {"not a number", [](KeyRepeater &r) { r.finalPeriod = NAN; }},
      {"infinite base interval",
       [](KeyRepeater &r)
       {
         r.state = 1;
         r.period = INFINITY;
       }},
      {"zero base interval",
       [](KeyRepeater &r)
       {
         r.state = 1;
         r.period = 0;
       }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    init(DEFAULT_REPEATER);
    s->onKbdEvent(IEV_KBD_DOWN, 30, 0, 0);
    s->act(0.f);
    // Discards the press itself, so that an empty log below means no repeat.
    log.take();
    KeyRepeater &r = *s->keyRepeater;
    r.state = 3;
    r.time = 0.5f;
    // Comes after the lines that set state 3, because some cases put their own state in its place.
    c.spoil(r);
    // Stepping by an interval of 0 or less would never use up the elapsed time, and comparisons
    // with NaN are false, so such values need a check of their own. That this call returns is part
    // of the test.
    s->act(0.01f);
    EXPECT_TRUE(log.take().empty());
    EXPECT_FALSE(r.isActive());
    EXPECT_EQ(r.state, 0);
  }
}

TEST_F(Repeater, JoystickRepeatPacksTheFirstWordTimesTwoAndLosesItsTopBit)
{
  init("KeyRepeater{ useKeyRepeater:b=yes; keyRepeaterRepeatJoystick:b=yes; repeatDelay:i=100; }");
  // The stand-in key state holds no joystick buttons; the repeat packs whatever set the event carried.
  s->keyRepeater->armJoy(nullptr, 2, 5, 0x80000021u);
  // 0x80000021 * 2 is 0x100000042, and 32 bits keep 0x42. Halved again on firing, this gives the
  // 00000021 in the log below, without the top bit.
  EXPECT_EQ(s->keyRepeater->event, 0x42);
  // Joystick and button share one number, 2 * 256 + 5 = 517, from which the button 5 is taken
  // again when the repeat fires.
  EXPECT_EQ(s->keyRepeater->key, 2 * 256 + 5);
  // The first step passes the delay of 100 ms without firing. The second, 0.04 s, is a little
  // longer than the base interval of 1/30 s and so gives exactly one repeat.
  s->act(0.2f);
  s->act(0.04f);
  EXPECT_EQ(log.take(), Lines{"k.joy(f, 5, down, 00000021)"});
}

TEST_F(Repeater, SettingsSettersAndSleep)
{
  init("KeyRepeater{ useKeyRepeater:b=yes; repeatFrequency:i=20; repeatDelay:i=300;"
       " Accelerator{ repeatDelay:i=0; buildUpTime:i=500; repeatFinalFrequency:i=0; } }");
  // Refers to the repeater of the current scene, so it must not be used after makeScene below.
  KeyRepeater &r = *s->keyRepeater;
  EXPECT_EQ(r.flags, 0); // keyboard and joystick repeat are off by default
  // Settings are in repeats per second and milliseconds, the fields in seconds: 20 becomes 1/20 =
  // 0.05 and 300 becomes 0.3. A frequency of 0 is stored as interval 0 and not divided by.
  EXPECT_FLOAT_EQ(r.period, 0.05f);
  EXPECT_FLOAT_EQ(r.delay, 0.3f);
  EXPECT_FLOAT_EQ(r.accelDelay, 0.f);
  EXPECT_FLOAT_EQ(r.buildUpTime, 0.5f);
  EXPECT_FLOAT_EQ(r.finalPeriod, 0.f);

  // Armed first, so that the stop caused by the new frequency can be seen.
  r.armKey(30);
  EXPECT_TRUE(s->setKeyRepeatFreq(0));
  EXPECT_FALSE(r.isActive());
  EXPECT_FLOAT_EQ(r.period, 0.f);
  EXPECT_TRUE(s->setKeyAcceleratorRepeatFinalFreq(50));
  EXPECT_FLOAT_EQ(r.finalPeriod, 0.02f);
  EXPECT_TRUE(s->setKeyAcceleratorBuildUpTime(1500));
  EXPECT_FLOAT_EQ(r.buildUpTime, 1.5f);
  r.armKey(30);
  // Putting the repeater to sleep leaves it armed; waking it drops the armed key, so a key let go
  // in the meantime cannot go on repeating.
  s->sleepKeyRepeat(true);
  EXPECT_TRUE(r.isActive());
  s->sleepKeyRepeat(false);
  EXPECT_FALSE(r.isActive());

  // Without settings there is no repeater, and the setters report false.
  makeScene(nullptr);
  EXPECT_FALSE(s->setKeyRepeatFreq(10));
  EXPECT_FALSE(s->setKeyRepeatDelay(10));
}

// beforeRender

struct Restyler : vegui_test::TestBehaviour
{
  ObjScene *s;
  int cssFrames = 0, recalcMarks = 0; // how many more passes mark the scene changed
  bool sawSecondRecalc = false;
  Restyler(ObjScene *sc, uint32_t mask) : s(sc) { eventMask = mask; }
  // Nothing here counts cssFrames down, so while it is above 0 every style pass marks the object
  // and the scene again and the passes cannot settle.
  void onCssApplied(Object *o) override
  {
    if (cssFrames > 0)
    {
      o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
      s->isChanged = true;
    }
  }
  // Uses up one mark for each layout pass: 1 spoils only the first pass of a frame, 2 also the
  // second. sawSecondRecalc, once set, stays set.
  void afterRecalc(Object *, int) override
  {
    sawSecondRecalc |= s->inSecondRecalc;
    if (recalcMarks > 0)
    {
      recalcMarks--;
      s->markChanged();
    }
  }
};

TEST_F(InputScene, BeforeRenderStopsAfterFourStylePassesEveryFrame)
{
  // Static because it is registered by address under a name, which outlasts the test. The scene
  // differs from run to run and is filled in below.
  static Restyler r(nullptr, 0x80000000u);
  r.s = s;
  vegui_test::register_test_behaviour("restyler", &r);
  Object *a = obj(s->root, "a", 0, 0, 5, 5, {}, false);
  a->behaviours.push_back(&r);
  r.setEvents(a);
  a->props.setSingleBehaviour("restyler");
  a->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  r.cssFrames = 1;
  // Two frames, since this message has to come every time, unlike the recalc messages, which are
  // given once for a streak.
  for (int frame = 0; frame < 2; frame++)
  {
    s->isChanged = true;
    host.messages.clear();
    s->beforeRender();
    EXPECT_EQ(host.notable(), Lines{"2:4 iterations of applyCss() didn't clear changed state"});
    // After giving up the scene clears the mark, so an object that never settles costs at most
    // four style passes for each change.
    EXPECT_FALSE(s->isChanged);
  }
  r.cssFrames = 0;
  s->isChanged = true;
  host.messages.clear();
  s->beforeRender();
  EXPECT_TRUE(host.notable().empty());
  a->behaviours.clear();
}

TEST_F(InputScene, BeforeRenderRecalcStreakMessages)
{
  Restyler r(s, 0x1000000u);
  Object *a = obj(s->root, "a", 0, 0, 5, 5, {}, false);
  a->behaviours.push_back(&r);
  r.setEvents(a);
  // A streak is a run of frames whose first layout pass marks the scene changed. Its first frame
  // is reported, further ones are silent, and the first quiet frame reports the length if it was
  // more than one: marks 2, 2, 2, 0 give "3 frames long".
  struct Step
  {
    int marks; // layout passes of this frame that mark the scene changed
    Lines want;
  };
  const Step steps[] = {
      {2, {"2:SCENE_RECALC: 2 iterations of recalc() didn't clear changed state, cease it!"}},
      {2, {}},
      {2, {}},
      {0, {"2:SCENE_RECALC: Finished dobule scene recalc streak. Was 3 frames long."}},
      {1, {"1:SCENE_RECALC: recalc() marked scene changed, but second recalc solved the problem."}},
      {1, {}},
      {0, {"2:SCENE_RECALC: Finished dobule scene recalc streak. Was 2 frames long."}},
      {1, {"1:SCENE_RECALC: recalc() marked scene changed, but second recalc solved the problem."}},
      {0, {}}, // a streak of one frame ends without a message
  };
  int i = 0;
  for (const Step &st : steps)
  {
    SCOPED_TRACE(i++);
    r.recalcMarks = st.marks;
    s->isChanged = true;
    host.messages.clear();
    s->beforeRender();
    EXPECT_EQ(host.notable(), st.want);
  }
  // None of these streaks reaches the tenth frame, where the second pass starts to be watched.
  EXPECT_FALSE(r.sawSecondRecalc);
  // The scene outlives the local r, so a must not keep a pointer to it.
  a->behaviours.clear();
}

TEST_F(InputScene, TheTenthFrameOfAStreakRunsTheSecondRecalcUnderWatch)
{
  Restyler r(s, 0x1000000u);
  Object *a = obj(s->root, "a", 0, 0, 5, 5, {}, false);
  a->behaviours.push_back(&r);
  r.setEvents(a);
  LogCapture cap;
  for (int frame = 1; frame <= 10; frame++)
  {
    // Two marks, so that in the tenth frame the watched second pass also marks the scene and has
    // something to report.
    r.recalcMarks = 2;
    s->isChanged = true;
    s->beforeRender();
    EXPECT_EQ(r.sawSecondRecalc, frame == 10) << frame;
    // The flag holds only during the second pass; left on, it would make later ordinary marks look
    // like part of it.
    EXPECT_FALSE(s->inSecondRecalc);
  }
  EXPECT_EQ(cap.countPrefix("SCENE_RECALC: guiScene::onFirstMarkChanged on second recalc:"), 1);
  a->behaviours.clear();
}

TEST_F(InputScene, RecalcGivesTheRootItsFrameUnlessItHasOne)
{
  makeSceneText("rootX:i=5; rootY:i=6; rootW:i=300; rootH:i=200;");
  // An entry present before the layout pass; recalc starts the timer list afresh and must not
  // leave it there.
  s->timers.push_back(ObjScene::TimerEntry{s->root, nullptr, 0});
  s->recalc();
  EXPECT_STREQ(s->root->props.getProp(PROPID_WIDTH), "300");
  EXPECT_EQ(s->calc->rootWidth, 300);
  EXPECT_EQ(s->calc->rootHeight, 200);
  EXPECT_TRUE(s->timers.empty());
  EXPECT_EQ(s->root->rendElem->flags & 0x3C, 0xCu);

  // A width set on the root itself wins over rootW, and the calculator takes 120 from it too.
  s->root->props.setProp(PROPID_WIDTH, "120");
  s->recalc();
  EXPECT_STREQ(s->root->props.getProp(PROPID_WIDTH), "120");
  EXPECT_EQ(s->calc->rootWidth, 120);
}
} // namespace

namespace
{
TEST_F(InputScene, RenderDrawsPopupsAfterTheTreeAndAPopupsOwnPopupsRightAfterIt)
{
  obj(s->root, "a", 0, 0, 1, 1, {}, false);
  Object *p = obj(s->root, "p", 0, 0, 1, 1, {}, false);
  Object *q = obj(p, "q", 0, 0, 1, 1, {}, false);
  obj(p, "p1", 0, 0, 1, 1, {}, false);
  Object *r = obj(s->root, "r", 0, 0, 1, 1, {}, false);
  // q lies inside p and both are popups. p waits for the end of the tree, then draws p1 but puts q
  // off until p is finished; r, found before that, still comes after q.
  for (Object *o : {p, q, r}) o->stProps.stFlags |= OBJFLAG_POPUP;
  s->render();
  Lines order;
  for (Object *o : s->rendObjs) order.push_back(id_of(o));
  EXPECT_EQ(order, (Lines{"root", "a", "p", "p1", "q", "r"}));
  EXPECT_EQ(s->renderPopups.size(), 3u);

  s->hide();
  // Emptied by hand, so that entries of the earlier render are not mistaken for new ones.
  s->rendObjs.clear();
  s->render();
  EXPECT_TRUE(s->rendObjs.empty()) << "a hidden scene draws nothing";
}

TEST_F(InputScene, RenderCursorKeepsTheLastPositionOnlyWhileVisible)
{
  makeSceneText("rootX:i=10; rootY:i=20;");
  s->renderCursor(15, 27);
  EXPECT_EQ(s->getLastCursorPos(), IPoint2(15, 27));
  // Relative to the corner of the root: 15 - 10 = 5 and 27 - 20 = 7.
  EXPECT_EQ(s->getLastCursorPosRC(), IPoint2(5, 7));
  s->hide();
  s->renderCursor(99, 99);
  EXPECT_EQ(s->getLastCursorPos(), IPoint2(15, 27));
}

TEST_F(InputScene, ANeededMouseUpdateDispatchesAMoveAtTheLastPositionWithTheHeldButtons)
{
  InputBhv *b = bhv("b", 0x4);
  obj(s->root, "o", 0, 0, 50, 50, {b});
  s->lastMousePos[0] = 7;
  s->lastMousePos[1] = 8;
  // No mouse event is queued, so the mask 00000003 of the move can come only from this state.
  AccessKey::setMouseState(3);
  s->needMouseUpdate = true;
  // Cleared to show that the update itself marks the scene changed.
  s->isChanged = false;
  s->act(0.f);
  EXPECT_EQ(log.take(), (Lines{"b.move(o, 7, 8, 00000003)", "ev(26, o)", "ev(17, o)"}));
  EXPECT_FALSE(s->needMouseUpdate);
  EXPECT_TRUE(s->isChanged);
}

TEST_F(InputScene, DelayedDeletionsGoToACustomRemoverWhenTheHostHasOne)
{
  // Only counts what it is given and deletes nothing. So a is still a child afterwards, which
  // shows that the scene leaves the deletion to the remover, while its own list is emptied.
  struct Remover : ObjScene::ICustomObjectRemover
  {
    size_t seen = 0;
    void deleteObjectsFromScene(const Tab<Object *> &objs) override { seen = objs.size(); }
  } rm;
  s->customObjectRemover = &rm;
  Object *a = obj(s->root, "a", 0, 0, 1, 1, {}, false);
  s->delayedDelete.push_back(a);
  s->delayedDelete.push_back(s->root); // the root has no parent: skipped by the scene's own deletion
  s->act(0.f);
  EXPECT_EQ(rm.seen, 2u);
  EXPECT_EQ(s->root->children.size(), 1u);
  EXPECT_TRUE(s->delayedDelete.empty());

  s->customObjectRemover = nullptr;
  // The root now comes first: skipping it must not keep a, the next entry, from being deleted.
  s->delayedDelete.push_back(s->root);
  s->delayedDelete.push_back(a);
  s->act(0.f);
  EXPECT_TRUE(s->root->children.empty());
  ASSERT_NE(s->root, nullptr);
}
} // namespace

namespace
{
TEST_F(InputScene, ConvertToLocalMapsThroughTheInverseOfAPushedTransform)
{
  // Scales by 2 and shifts by 10,20. Going back, (30 - 10) / 2 = 10 and (40 - 20) / 2 = 10.
  const ObjScene::ViewTm shift = {{2, 0, 10}, {0, 2, 20}};
  s->pushViewTm(shift);
  int x = 30, y = 40;
  EXPECT_TRUE(s->convertToLocal(0, x, y));
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 10);
  x = 7, y = 8;
  // Only index 0 was pushed. Any other index returns false and leaves the caller's x and y as they
  // were.
  EXPECT_FALSE(s->convertToLocal(1, x, y));
  EXPECT_FALSE(s->convertToLocal(-1, x, y));
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 8);
}
} // namespace
