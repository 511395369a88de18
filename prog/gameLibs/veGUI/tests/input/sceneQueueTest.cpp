// The input queue: message bytes, capacity at the exact boundary, overflow, coalesced moves, double clicks,
// input before a root and while input is blocked.
#include "inputFixture.h"

using namespace vegui_test;
using Bytes = std::vector<uint8_t>;

namespace
{
// One input call and the body of the single message it must leave in the queue. The block header
// isn't part of the body, so a gesture has 5 bytes here while it takes 7 of the queue.
struct QueueBytesCase
{
  const char *name;
  std::function<void(ObjScene &)> send;
  Bytes body;
};

TEST_F(InputScene, EachInputFunctionQueuesItsMessageByteForByte)
{
  // A made-up address that must never be dereferenced. Its eight bytes all differ, so a wrong byte
  // order in the queued pointer shows: 0x11..88 comes out as 88, 77 and so on down to 11. The
  // expected bodies assume 64-bit pointers.
  auto *joy = (HumanInput::IGenJoystick *)(uintptr_t)0x1122334455667788ull;
  HumanInput::ButtonBits bb;
  // Each body starts with the event number in four bytes, low byte first, and coordinates take two
  // bytes each. In the press, x -2 gives FE FF, y 300 (0x12C) gives 2C 01, and the mask 0x1FF is
  // cut to FF. The wheel message differs: its delta -120 is stored as 88 FF and its mask keeps 16
  // bits, 34 12.
  const QueueBytesCase cases[] = {
      {"press",
       [](ObjScene &sc) { sc.onMouseEvent(IEV_MOUSE_DOWN, 0, -2, 300, 0x1FF); },
       {1, 0, 0, 0, 0xFE, 0xFF, 0x2C, 0x01, 0, 0xFF}},
      {"release", [](ObjScene &sc) { sc.onMouseEvent(IEV_MOUSE_UP, 3, 7, -300, 0x08); }, {2, 0, 0, 0, 7, 0, 0xD4, 0xFE, 3, 0x08}},
      {"wheel",
       [](ObjScene &sc) { sc.onMouseEvent(IEV_MOUSE_WHEEL, -120, 5, 6, 0x1234); },
       {3, 0, 0, 0, 5, 0, 6, 0, 0x88, 0xFF, 0x34, 0x12}},
      {"key down",
       [](ObjScene &sc) { sc.onKbdEvent(IEV_KBD_DOWN, 0x1E, 3, (wchar_t)0x0416); },
       {4, 0, 0, 0, 0x1E, 3, 0x16, 0x04}},
      {"key up", [](ObjScene &sc) { sc.onKbdEvent(IEV_KBD_UP, 0xC8, 0x81, L'a'); }, {5, 0, 0, 0, 0xC8, 0x81, 'a', 0}},
      {"gui joystick press",
       [&](ObjScene &sc) { sc.onJoystickBtnEvent(joy, IEV_GUI_JOY_DOWN, 7, 2, bb); },
       {11, 0, 0, 0, 7, 2, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {"raw joystick release",
       [&](ObjScene &sc) { sc.onJoystickBtnEvent(joy, IEV_JOY_UP, 200, 0, bb); },
       {8, 0, 0, 0, 200, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {"gesture keeps the low byte", [](ObjScene &sc) { sc.onGestureEvent(IEV_GESTURE_B, 0x1F3); }, {13, 0, 0, 0, 0xF3}},
      {"move: button byte 0, low byte of the mask",
       [](ObjScene &sc)
       {
         // A move is held back as pending and isn't written at once, so without the flush below
         // the queue would still be empty. Button 9 must come out as 0 and the mask 0x103 as 03.
         sc.onMouseEvent(IEV_MOUSE_MOVE, 9, 10, 20, 0x103);
         sc.pendingMove.flush(sc.msg_line); // as the frame pass does first
       },
       {0, 0, 0, 0, 10, 0, 20, 0, 0, 0x03}},
  };
  for (const QueueBytesCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    s->inputCallback = nullptr;
    c.send(*s);
    auto msgs = drain();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], c.body);
  }
}

// Free space starts at 16384 - 8; a key message takes 10 bytes with its block header, a gesture 7.
struct BoundaryCase
{
  int keys, gestures, freeLeft;
  bool accepted;
};

TEST_F(InputScene, KeyCapacityCheckAtTheExactFreeSpaceBoundary)
{
  // 1635 keys and 2 gestures use 16350 + 14 of 16376 bytes and leave 12; 1633 keys and 5 gestures
  // use 16330 + 35 and leave 11. The key message itself takes 10, yet 11 is refused, so the check
  // wants two bytes more than the message uses.
  for (BoundaryCase c : {BoundaryCase{1635, 2, 12, true}, BoundaryCase{1633, 5, 11, false}})
  {
    SCOPED_TRACE(c.freeLeft);
    makeScene(nullptr);
    for (int i = 0; i < c.keys; i++) s->onKbdEvent(IEV_KBD_DOWN, 1, 0, 0);
    for (int i = 0; i < c.gestures; i++) s->onGestureEvent(IEV_GESTURE_A, 1);
    ASSERT_EQ(static_cast<SceneMsgLine *>(s->msg_line)->freeSpace(), c.freeLeft);
    // Whatever filling the queue logged is thrown away, so the checks below see the effect of the
    // one extra key alone.
    log.take();
    host.messages.clear();
    s->onKbdEvent(IEV_KBD_DOWN, 42, 1, L'x');
    if (c.accepted)
    {
      EXPECT_TRUE(log.lines.empty());
      EXPECT_TRUE(host.messages.empty());
      auto ev = drainEvents();
      EXPECT_EQ(ev.size(), size_t(c.keys + c.gestures + 1));
    }
    else
    {
      char want[64];
      snprintf(want, sizeof(want), "2:scene[%p] input buffer overflowed or locked!", (void *)s);
      EXPECT_EQ(host.messages, Lines{want});
      // The refused key isn't lost: it reaches the callback at once, as event 4 with key 42,
      // modifier 1 and the character code 120 of 'x'.
      EXPECT_EQ(log.take(), Lines{"cb.kbd(4, 42, 1, 120)"});
      EXPECT_EQ(drainEvents().size(), size_t(c.keys + c.gestures)); // nothing was lost of what was queued
    }
  }
}

// The filling loop stops with at most 13 bytes free. A mouse message takes 12 with its header and,
// with the two spare bytes the key test shows, needs 14, so neither the mouse messages nor the
// longer joystick message fit any more.
TEST_F(InputScene, OverflowHandsTheEventToTheCallbackAndDropsAPendingMoveSilently)
{
  while (static_cast<SceneMsgLine *>(s->msg_line)->freeSpace() > 13) s->onGestureEvent(IEV_GESTURE_A, 0);
  log.take();
  host.messages.clear();
  // The move just becomes pending here. The press that follows tries to queue it first, fails, and
  // drops it: there is no callback line for it, and the three messages belong to the press, the
  // wheel and the joystick button.
  s->onMouseEvent(IEV_MOUSE_MOVE, 0, 1, 2, 0);
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 3, 4, 1);
  s->onMouseEvent(IEV_MOUSE_WHEEL, 120, 5, 6, 0);
  s->onJoystickBtnEvent(nullptr, IEV_GUI_JOY_DOWN, 4, 1, HumanInput::ButtonBits());
  EXPECT_EQ(log.take(), (Lines{"cb.mouse(1, 0, 3, 4, 1)", "cb.mouse(3, 120, 5, 6, 0)", "cb.joy(1, 9, 4, gui)"}));
  EXPECT_EQ(host.messages.size(), 3u);
  EXPECT_FALSE(s->pendingMove.pending);
  for (int ev : drainEvents()) EXPECT_EQ(ev, IEV_GESTURE_A);
}

TEST_F(InputScene, ABusyWriterIsAnOverflowToo)
{
  // Holding the writer open keeps the press from getting one of its own, although the queue has
  // plenty of room. The write must be ended before the test goes on, or the queue stays locked.
  IGenSave *w = s->msg_line->startWrite();
  ASSERT_NE(w, nullptr);
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 3, 4, 1);
  s->msg_line->endWrite();
  EXPECT_EQ(log.take(), Lines{"cb.mouse(1, 0, 3, 4, 1)"});
  EXPECT_EQ(host.notable().size(), 1u);
}

TEST_F(InputScene, WithoutARootEverythingGoesToTheCallback)
{
  delete s->root;
  // The pointer is cleared by hand after the delete, since a null root is what sends events past
  // the queue and a stale one would be used as a live object.
  s->root = nullptr;
  s->onMouseEvent(IEV_MOUSE_MOVE, -1, 1, 2, 0);
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 1, 2, 1);
  s->onKbdEvent(IEV_KBD_DOWN, 30, 0, L'a');
  s->onJoystickBtnEvent(nullptr, IEV_GUI_JOY_UP, 3, 0, HumanInput::ButtonBits());
  s->onJoystickBtnEvent(nullptr, IEV_JOY_DOWN, 3, 1, HumanInput::ButtonBits());
  s->onGestureEvent(IEV_GESTURE_B, 9);
  // The move arrives at once and keeps its button -1, unlike a queued move, whose button byte is
  // 0. GUI joystick events reach the callback under the raw numbers 8 (up) and 9 (down), with the
  // gui flag telling them apart.
  EXPECT_EQ(log.take(), (Lines{"cb.mouse(0, -1, 1, 2, 0)", "cb.mouse(1, 0, 1, 2, 1)", "cb.kbd(4, 30, 0, 97)",
                               "cb.joy(0, 8, 3, gui)", "cb.joy(1, 9, 3, raw)", "cb.gesture(13, 9)"}));
  EXPECT_TRUE(drain().empty());
}

TEST_F(InputScene, ABurstOfMovesQueuesOneMoveWithTheLastPositionBeforeTheNextEvent)
{
  for (int i = 0; i < 50; i++) s->onMouseEvent(IEV_MOUSE_MOVE, 0, (short)i, (short)(2 * i), 0);
  EXPECT_TRUE(drain().empty()); // still pending
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 60, 61, 1);
  auto m = drain();
  ASSERT_EQ(m.size(), 2u);
  // The last of the 50 moves has i = 49, so x is 49 and y is 98; the earlier positions were
  // overwritten while the move was pending.
  EXPECT_EQ(m[0], (Bytes{0, 0, 0, 0, 49, 0, 98, 0, 0, 0}));
  EXPECT_EQ(m[1][0], IEV_MOUSE_DOWN);
}

TEST_F(InputScene, TwoPressesGivePressReleaseDoubleDownDoubleUpAndAThirdPressIsSwallowed)
{
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 1, 1, 1);
  s->onMouseEvent(IEV_MOUSE_UP, 0, 1, 1, 0);
  fake_now += 249;
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 1, 1, 1);
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 1, 1, 1); // while the double click is pending
  s->onMouseEvent(IEV_MOUSE_DOWN, 1, 1, 1, 3); // another button passes
  s->onMouseEvent(IEV_MOUSE_UP, 0, 1, 1, 2);
  s->onMouseEvent(IEV_MOUSE_UP, 1, 1, 1, 0);
  // Events 7 and 6 are the press and release of the double click. The third press of button 0
  // leaves nothing, button 1 gives its usual 1 and 2 in between, and the release of button 0
  // becomes 6 because its press was the double one.
  EXPECT_EQ(drainEvents(), (std::vector<int>{1, 2, 7, 1, 6, 2}));
  EXPECT_EQ(host.notable(), Lines{"0:double_click"});
}

struct DblCase
{
  const char *name;
  int btn1, btn2, gap;
  std::vector<int> events;
};

TEST_F(InputScene, DoubleClickNeedsTheSameButtonInTimeAndNotButtonsFiveOrSix)
{
  // The time limit lies between a gap of 249, which still pairs the presses, and 250, which
  // doesn't. Each case runs on a new scene.
  const DblCase cases[] = {
      {"in time", 0, 0, 249, {1, 2, 7, 6}}, {"too late", 0, 0, 250, {1, 2, 1, 2}}, {"other button", 0, 2, 10, {1, 2, 1, 2}},
      {"button 5", 5, 5, 10, {1, 2, 1, 2}}, {"button 6", 6, 6, 10, {1, 2, 1, 2}},  {"right button", 1, 1, 10, {1, 2, 7, 6}},
  };
  for (const DblCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    makeScene(nullptr);
    s->onMouseEvent(IEV_MOUSE_DOWN, c.btn1, 1, 1, 1);
    s->onMouseEvent(IEV_MOUSE_UP, c.btn1, 1, 1, 0);
    fake_now += c.gap;
    s->onMouseEvent(IEV_MOUSE_DOWN, c.btn2, 1, 1, 1);
    s->onMouseEvent(IEV_MOUSE_UP, c.btn2, 1, 1, 0);
    EXPECT_EQ(drainEvents(), c.events);
    // Moves the clock far past the limit, so the last click of one case can't pair with the first
    // press of the next.
    fake_now += 10000;
  }
}

TEST_F(InputScene, BlockedInputDropsMouseEventsAndKeepsTheRestQueued)
{
  s->inputBlockCount = 1;
  s->onMouseEvent(IEV_MOUSE_DOWN, 0, 1, 1, 1);
  s->onMouseEvent(IEV_MOUSE_MOVE, 0, 1, 1, 1);
  s->onMouseEvent(IEV_MOUSE_WHEEL, 1, 1, 1, 1);
  s->onKbdEvent(IEV_KBD_DOWN, 30, 0, L'a');
  s->onGestureEvent(IEV_GESTURE_A, 2);
  s->act(0.01f);
  s->act(0.01f);
  EXPECT_TRUE(log.take().empty());
  s->inputBlockCount = 0;
  s->act(0.01f);
  // The key and the gesture waited through two frame passes and come out in their order. None of
  // the three mouse events appears, so they were dropped on arrival and not put off.
  EXPECT_EQ(log.take(), (Lines{"cb.kbd(4, 30, 0, 97)", "cb.gesture(12, 2)"}));
}

TEST_F(InputScene, ClearMsgLineDropsTheQueueThePendingMoveAndStopsTheRepeater)
{
  makeSceneText("KeyRepeater{ useKeyRepeater:b=yes; keyRepeaterRepeatKeyboard:b=yes; }");
  s->onKbdEvent(IEV_KBD_DOWN, 30, 0, L'a');
  // The frame pass delivers the key, and the repeater is active after that. The second key and the
  // move below are sent without a frame, so one stays in the queue and the other stays pending
  // when the line is cleared.
  s->act(0);
  ASSERT_TRUE(s->keyRepeater->isActive());
  s->onKbdEvent(IEV_KBD_DOWN, 31, 0, L'b');
  s->onMouseEvent(IEV_MOUSE_MOVE, 0, 1, 1, 1);
  log.take();
  s->clearMsgLine();
  EXPECT_FALSE(s->pendingMove.pending);
  EXPECT_FALSE(s->keyRepeater->isActive());
  s->act(0);
  EXPECT_TRUE(log.take().empty());
}
} // namespace
