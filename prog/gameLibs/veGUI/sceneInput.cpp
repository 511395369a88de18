// The scene's input queue and its frame pass: queuing, double clicks, coalesced moves, act, the key
// repeater's settings, beforeRender, recalc, render and the cursor.
#include <veGUI/guiScene.h>
#include <veGUI/guiObject.h>
#include <veGUI/keyRepeater.h>
#include <veGUI/inputStandIn.h>
#include <veGUI/mousePointer.h>
#include <veGUI/calculator.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/tooltip.h>
#include <veGUI/guiRenderSeam.h>
#include "sceneMsgLine.h"
#include <kernel/vestaLog.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaTime.h>
#include <string.h>

// Logs input twice when on: as it arrives in the on...Event methods and again, for mouse and
// keyboard, as act takes it from the queue.
bool vgs_trace_inpdev_line = false;

namespace vegui
{
float vegui_render_game_time = 0;
// Clock for double-click timing, held as a pointer so that another time source can be put in.
int (*input_clock_msec)() = &get_time_msec;

static constexpr int LOG_TAG_INP = vesta_log_tag("INP=");

bool check_input_buffer_capacity(ThreadSafeMsgIo *pipe, int n)
{
  VES_ASSERT_RETURN(pipe && "msg_line", false);
  // The comparison is strict: for n = 6 the pipe needs at least 14 free bytes. The cast requires
  // that the pipe really is a SceneMsgLine.
  return static_cast<SceneMsgLine *>(pipe)->freeSpace() > n + 7;
}

namespace
{
// Little-endian message body, the event word first.
struct MsgBytes
{
  // Writes are not checked against the size. The longest message built here is a joystick event
  // with 14 bytes: 4 for the event, 1 for the button, 1 for the joystick number and 8 for the
  // pointer.
  uint8_t b[24];
  int n = 0;
  void u8(int v) { b[n++] = (uint8_t)v; }
  // Keeps the low 16 bits, so a coordinate of -5 goes out as the bytes FB FF and s16() turns it
  // back into -5.
  void u16(int v)
  {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  void u32(uint32_t v)
  {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void u64(uint64_t v)
  {
    u32((uint32_t)v);
    u32((uint32_t)(v >> 32));
  }
  explicit MsgBytes(int ev) { u32((uint32_t)ev); }
};

// Writes one message; false when the pipe is busy or lacks room for cap payload bytes.
bool queue_msg(ThreadSafeMsgIo *pipe, int cap, const MsgBytes &m)
{
  if (!check_input_buffer_capacity(pipe, cap)) return false;
  IGenSave *w = pipe->startWrite();
  // A null writer means the pipe could not be opened. endWrite is owed only after a successful
  // startWrite, so this path leaves without it.
  if (!w) return false;
  w->beginBlock();
  w->write(m.b, m.n);
  w->endBlock(0);
  pipe->endWrite();
  return true;
}

// Counterpart of MsgBytes: fields must be read in the order and width in which they were written,
// as the message carries no field marks.
struct MsgReader
{
  IGenLoad *r;
  int u8()
  {
    uint8_t v = 0;
    r->read(&v, 1);
    return v;
  }
  int u16()
  {
    // The low byte is read in a statement of its own because C++ does not fix the order in which
    // the operands of | are evaluated; two reads in one expression could swap the bytes.
    int lo = u8();
    return lo | (u8() << 8);
  }
  int s16() { return (int16_t)u16(); }
  uint32_t u32()
  {
    uint32_t lo = (uint32_t)u16();
    return lo | ((uint32_t)u16() << 16);
  }
  uint64_t u64()
  {
    uint64_t lo = u32();
    return lo | ((uint64_t)u32() << 32);
  }
};

// Dispatch state of the frame pass, shared by all scenes: the button message held back for a double click.
struct HeldButton
{
  int16_t mPosX = 0, mPosY = 0;
  int32_t btn_shift = 0;
  int32_t btns = 0;
  // Code passed to mouseEventStart: 1 for button 0 and 2 for other buttons. A double click adds
  // 0x80 to it.
  int32_t event = 0;
  int32_t cbEvent = 0;
  bool up = false;
  // Tells whether a button message awaits dispatch. The other fields keep their values after it is
  // cleared: moves reuse btns, and a double click reuses the position and event.
  bool needSend = false;
} held;
} // namespace

void ObjScene::PendingMouseMove::flush(ThreadSafeMsgIo *pipe)
{
  // Sends the newest coalesced move as one message. The pending mark is cleared even if the pipe
  // has no room, so that move is dropped without an overflow report.
  if (pending)
  {
    MsgBytes m(IEV_MOUSE_MOVE);
    m.u16(x);
    m.u16(y);
    // Fills the button slot, which gives moves the same layout as button messages.
    m.u8(0);
    m.u8(btns & 0xFF);
    queue_msg(pipe, 6, m);
  }
  pending = false;
}

static void overflowed(ObjScene &s)
{
  s.errorMessageF(ObjScene::MSG_ERROR, "scene[%p] input buffer overflowed or locked!", (void *)&s);
}

// Sorts input by urgency: without a root it goes straight to the callback, a move just replaces
// the pending one, and buttons and wheel are queued for act. Double clicks are recognised here, at
// arrival time, so a slow frame does not distort the interval.
void ObjScene::onMouseEvent(InputEvent ev, int btn, short x, short y, int btns)
{
  if (vgs_trace_inpdev_line)
    logmessage(LOG_TAG_INP, "onMouseEvent(%d, %d, %d, %d, %d) %p", (int)ev, btn, (int)x, (int)y, btns, (void *)root);
  if (!root)
  {
    if (inputCallback) inputCallback->onMouseCallback(ev, btn, x, y, btns);
    return;
  }
  // Blocked mouse input is dropped altogether; the callback does not get it either.
  if (inputBlockCount != 0) return;
  if (ev == IEV_MOUSE_MOVE)
  {
    pendingMove.x = x;
    pendingMove.y = y;
    pendingMove.btns = btns;
    pendingMove.pending = true;
    return;
  }
  // The pending move goes out first, so that act sees the pointer arrive before the button or
  // wheel event that followed it.
  pendingMove.flush(msg_line);

  bool ok = false;
  if (ev == IEV_MOUSE_WHEEL)
  {
    MsgBytes m(IEV_MOUSE_WHEEL);
    m.u16(x);
    m.u16(y);
    // For a wheel event btn carries the signed wheel delta, hence 16 bits where a button gets 8.
    m.u16(btn);
    m.u16(btns);
    ok = queue_msg(msg_line, 6, m);
  }
  else if (check_input_buffer_capacity(msg_line, 6))
  {
    if (IGenSave *w = msg_line->startWrite())
    {
      int now = input_clock_msec();
      int qev = -1;
      if (ev == IEV_MOUSE_UP)
      {
        // The release that ends a double click is marked as such and clears dblClickPending, after
        // which presses are judged afresh.
        if (dblClickPending && btn == lastClickBtn)
        {
          dblClickPending = false;
          qev = IEV_MOUSE_DBL_UP;
        }
        else
          qev = IEV_MOUSE_UP;
      }
      else if (dblClickPending)
        qev = btn == lastClickBtn ? -1 : IEV_MOUSE_DOWN; // a further press of the double-clicked button is swallowed
      else if (now - lastClickTime < (int)dblClickTime && btn == lastClickBtn && btn != 5 && btn != 6)
      {
        lastClickTime = 0;
        dblClickPending = true;
        errorMessage(MSG_INFO, "double_click");
        qev = IEV_MOUSE_DBL_DOWN;
      }
      else
      {
        lastClickBtn = btn;
        lastClickTime = now;
        qev = IEV_MOUSE_DOWN;
      }
      // A swallowed press writes no message but still ends with ok set, so it is neither reported
      // as an overflow nor handed to the callback.
      if (qev >= 0)
      {
        MsgBytes m(qev);
        m.u16(x);
        m.u16(y);
        m.u8(btn);
        m.u8(btns & 0xFF);
        w->beginBlock();
        w->write(m.b, m.n);
        w->endBlock(0);
      }
      msg_line->endWrite();
      ok = true;
    }
  }
  if (!ok)
  {
    overflowed(*this);
    // Input that did not get into the queue still reaches the callback, at once rather than during
    // act.
    if (inputCallback) inputCallback->onMouseCallback(ev, btn, x, y, btns);
  }
}

void ObjScene::onKbdEvent(InputEvent ev, int key, int shifts, wchar_t ch)
{
  if (vgs_trace_inpdev_line)
    logmessage(LOG_TAG_INP, "onKbdEvent(%d, %d, %d, %d) %p", (int)ev, key, shifts, (int)ch, (void *)root);
  if (!root)
  {
    if (inputCallback) inputCallback->onKbdCallback(ev, key, shifts, ch);
    return;
  }
  // Unlike the mouse path, this one does not look at inputBlockCount. Keys pressed while input is
  // blocked wait in the queue, which act leaves unread until the count is back at 0.
  pendingMove.flush(msg_line);
  MsgBytes m(ev);
  // Key and shifts travel as one byte and the character as two, so larger values lose their upper
  // bits.
  m.u8(key);
  m.u8(shifts);
  m.u16((int)ch);
  if (!queue_msg(msg_line, 4, m))
  {
    overflowed(*this);
    if (inputCallback) inputCallback->onKbdCallback(ev, key, shifts, ch);
  }
}

void ObjScene::onJoystickBtnEvent(HumanInput::IGenJoystick *joy, InputEvent ev, int btn, int joy_num,
                                  const HumanInput::ButtonBits &buttons)
{
  bool queued = false;
  if (root)
  {
    pendingMove.flush(msg_line);
    MsgBytes m(ev);
    m.u8(btn);
    m.u8(joy_num);
    // The device pointer travels as 64 bits whatever the platform's pointer size, and
    // process_message checks it against the registered devices before using it.
    m.u64((uint64_t)(uintptr_t)joy);
    queued = queue_msg(msg_line, 6, m);
    if (!queued) overflowed(*this);
  }
  if (!queued && inputCallback)
    inputCallback->onJoystickCallback(joy, joy_num, (ev == IEV_JOY_UP || ev == IEV_GUI_JOY_UP) ? IEV_JOY_UP : IEV_JOY_DOWN, btn,
                                      buttons, ev == IEV_GUI_JOY_UP || ev == IEV_GUI_JOY_DOWN);
}

void ObjScene::onGestureEvent(InputEvent ev, int value)
{
  if (vgs_trace_inpdev_line) logmessage(LOG_TAG_INP, "onGestureEvent(%d, %d) %p", (int)ev, value, (void *)root);
  bool queued = false;
  if (root)
  {
    pendingMove.flush(msg_line);
    MsgBytes m(ev);
    // One byte is sent and read back unsigned, so the value arrives in the range 0 to 255.
    m.u8(value & 0xFF);
    queued = queue_msg(msg_line, 1, m);
    if (!queued) overflowed(*this);
  }
  if (!queued && inputCallback) inputCallback->onGestureCallback(ev, value);
}

void ObjScene::clearMsgLine()
{
  int n = 0;
  // Empties the queue by opening a read and closing it without taking messages out, which relies
  // on endRead discarding the unread ones.
  if (msg_line->startRead(n)) msg_line->endRead();
  pendingMove.pending = false;
  // The key release that would have stopped the repeater may be among the dropped messages.
  if (keyRepeater) keyRepeater->stop();
}

// Dispatches the button message held back for a double click.
static void send_held_button(ObjScene &s)
{
  // The callback is the fallback: it gets the event if the scene is hidden or mouseEventStart
  // reports it as not handled.
  if (!(s.isVisible && s.mouseEventStart(held.mPosX, held.mPosY, held.event, held.btn_shift, held.btns, held.up)) &&
      s.inputCallback)
    s.inputCallback->onMouseCallback((InputEvent)held.cbEvent, held.btn_shift, held.mPosX, held.mPosY, held.btns);
  held.needSend = false;
}

// Takes one message from the queue to the objects, or to the callback if they do not handle it.
// Plain button messages are stored in held first and go out when the next message arrives or the
// queue ends, which lets a double click replace them.
static void process_message(ObjScene &s, MsgReader &rd)
{
  const int ev = (int)rd.u32();
  ObjScene::IInputCallback *cb = s.inputCallback;
  if (ev == IEV_MOUSE_DBL_UP || ev == IEV_MOUSE_DBL_DOWN)
  {
    short x = (short)rd.s16(), y = (short)rd.s16();
    s.lastMousePos[0] = x;
    s.lastMousePos[1] = y;
    held.btn_shift = rd.u8();
    held.btns = rd.u8();
    AccessKey::setMouseState(held.btns);
    // Objects get the position and event code of the last plain button message, so a double click
    // lands where the first click did even if the mouse slipped. The callback gets the new
    // position.
    bool done = s.isVisible &&
                s.mouseEventStart(held.mPosX, held.mPosY, held.event | 0x80, held.btn_shift, held.btns, ev == IEV_MOUSE_DBL_UP);
    if (!done && cb) cb->onMouseCallback((InputEvent)held.cbEvent, held.btn_shift, x, y, held.btns);
    held.needSend = false; // the double click replaces the held-back button event
    return;
  }
  // The next message is not a double click, so the held button goes out now, before it, and the
  // events keep their order.
  if (held.needSend) send_held_button(s);

  switch (ev)
  {
  case IEV_MOUSE_MOVE:
  {
    short x = (short)rd.s16(), y = (short)rd.s16();
    s.lastMousePos[0] = x;
    s.lastMousePos[1] = y;
    if (vgs_trace_inpdev_line) logmessage(LOG_TAG_INP, "process:mouse(%d, %d, %d)", ev, (int)x, (int)y);
    held.needSend = false;
    // The move's own button byte is not used: the mask of the last button or wheel message stands.
    if (!(s.isVisible && s.mouseEventStart(x, y, 4, -1, held.btns, false)) && cb)
      cb->onMouseCallback(IEV_MOUSE_MOVE, -1, x, y, held.btns);
    break;
  }
  // With a visible scene this just records the message in held; a hidden one has no objects to
  // serve, so the callback gets it right away.
  case IEV_MOUSE_DOWN:
  case IEV_MOUSE_UP:
  {
    short x = (short)rd.s16(), y = (short)rd.s16();
    if (vgs_trace_inpdev_line) logmessage(LOG_TAG_INP, "process:mouse(%d, %d, %d)", ev, (int)x, (int)y);
    s.lastMousePos[0] = held.mPosX = x;
    s.lastMousePos[1] = held.mPosY = y;
    held.btn_shift = rd.u8();
    held.btns = rd.u8();
    AccessKey::setMouseState(held.btns);
    held.needSend = s.isVisible;
    if (!s.isVisible && cb) cb->onMouseCallback((InputEvent)ev, held.btn_shift, x, y, held.btns);
    held.cbEvent = ev;
    // Button 0 gives 1, while buttons 1, 2 and so on give 2.
    held.event = held.btn_shift != 0 ? 2 : 1;
    held.up = ev == IEV_MOUSE_UP;
    break;
  }
  case IEV_MOUSE_WHEEL:
  {
    short x = (short)rd.s16(), y = (short)rd.s16();
    s.lastMousePos[0] = x;
    s.lastMousePos[1] = y;
    int delta = rd.s16();
    held.btns = rd.s16();
    if (vgs_trace_inpdev_line)
      logmessage(LOG_TAG_INP, "process:wheel(%d, %d, %d, %d, %d)", 3, (int)x, (int)y, delta > 0 ? 1 : 0, held.btns);
    // A hidden scene draws nothing, so its objects do not take the wheel.
    if (s.isVisible && s.mouseWheelStart(x, y, held.btns, delta > 0))
      s.isChanged = true;
    else if (cb)
      cb->onMouseCallback(IEV_MOUSE_WHEEL, delta, x, y, held.btns);
    break;
  }
  case IEV_KBD_DOWN:
  {
    int key = rd.u8();
    if (vgs_trace_inpdev_line) logmessage(LOG_TAG_INP, "process:keyDown(%d)", key);
    KeyRepeater *kr = s.keyRepeater;
    // A period of 0, as setKeyRepeatFreq sets for a frequency of 0 or less, turns the scene's own
    // repeat off, and the system's repeats then pass through as ordinary presses.
    if (s.isVisible && kr && (kr->flags & KeyRepeater::FLAG_REPEAT_KEYS) && kr->period > 0)
    {
      // Leaves the rest of the message unread; the endBlock in act still closes the block before
      // the next message is opened.
      if (kr->isActive() && kr->key == key) break; // the system's own repeat of the held key
      kr->armKey(key);
    }
    int shifts = rd.u8();
    wchar_t ch = (wchar_t)rd.u16();
    // The key state is updated before dispatch, so handlers that query AccessKey find this key
    // already down.
    AccessKey::onKbdKeyDown(key, shifts, ch);
    if (!(s.isVisible && s.kbdEventStart(0x2000, key)) && cb) cb->onKbdCallback(IEV_KBD_DOWN, key, shifts, ch);
    break;
  }
  case IEV_KBD_UP:
  {
    int key = rd.u8();
    if (vgs_trace_inpdev_line) logmessage(LOG_TAG_INP, "process:keyUp(%d)", key);
    // Releasing a key ends the repeat, whichever key was being repeated.
    if (s.keyRepeater) s.keyRepeater->stop();
    int shifts = rd.u8();
    AccessKey::onKbdKeyUp(key, shifts);
    if (!(s.isVisible && s.kbdEventStart(0x1000, key)) && cb)
      cb->onKbdCallback(IEV_KBD_UP, key, shifts, AccessKey::getKeyChar(key));
    // Must stay after the callback, which still asks for the character of this key through
    // getKeyChar.
    AccessKey::onKbdClrSymbol(key);
    break;
  }
  case IEV_GESTURE_A:
  case IEV_GESTURE_B:
  {
    int value = rd.u8();
    if (!(s.isVisible && s.gestureEventStart(ev == IEV_GESTURE_A ? 0x200 : 0x400, value)) && cb)
      cb->onGestureCallback((InputEvent)ev, value);
    break;
  }
  case IEV_JOY_UP:
  case IEV_JOY_DOWN:
  case IEV_GUI_JOY_UP:
  case IEV_GUI_JOY_DOWN:
  {
    int btn = rd.u8();
    int joy_num = rd.u8();
    HumanInput::IGenJoystick *joy = (HumanInput::IGenJoystick *)(uintptr_t)rd.u64();
    // The device may have gone (hot-plug, refresh) since the message was queued.
    if (joy && !is_gui_joystick_registered(joy))
    {
      logmessage(LOGLEVEL_DEBUG, "scene[%p]: joystick %p of a queued button event is gone, event %d dropped", (void *)&s,
                 (void *)joy, ev);
      break;
    }
    // The state change comes before getKeys, so the buttons passed on below already include this
    // event.
    bool up = ev == IEV_JOY_UP || ev == IEV_GUI_JOY_UP;
    if (up)
      AccessKey::onJoyKeyUp(joy_num, btn);
    else
      AccessKey::onJoyKeyDown(joy_num, btn);
    HumanInput::ButtonBits buttons = AccessKey::getKeys(joy_num);
    // Plain joystick events go to the callback alone; the GUI variants are offered to the objects
    // first.
    if (ev == IEV_JOY_UP || ev == IEV_JOY_DOWN)
    {
      if (cb) cb->onJoystickCallback(joy, joy_num, ev, btn, buttons, false);
    }
    else if (ev == IEV_GUI_JOY_UP)
    {
      if (s.keyRepeater) s.keyRepeater->stop();
      if (!(s.isVisible && s.joystickEventStart(joy, joy_num, btn, true, buttons)) && cb)
        cb->onJoystickCallback(joy, joy_num, IEV_JOY_UP, btn, buttons, true);
    }
    else
    {
      bool done = false;
      if (s.isVisible)
      {
        KeyRepeater *kr = s.keyRepeater;
        if (kr && (kr->flags & KeyRepeater::FLAG_REPEAT_JOY) && kr->period > 0) kr->armJoy(joy, joy_num, btn, buttons.bits[0]);
        done = s.joystickEventStart(joy, joy_num, btn, false, buttons);
      }
      if (!done && cb) cb->onJoystickCallback(joy, joy_num, IEV_JOY_DOWN, btn, buttons, true);
    }
    break;
  }
  default:
    s.errorMessageF(ObjScene::MSG_ERROR, "error message line TAG: %d", ev);
    break;
  }
}

// One frame of scene logic. Detached jobs run first, then the last move is queued, behaviours are
// attached and the queue is dispatched. Effects, key repeat and timers follow, and requested
// deletions come last, when the handlers above are done with the objects.
void ObjScene::act(float dt)
{
  inAct = true;
  runDetachedJobs();
  pendingMove.flush(msg_line);
  gameTimeSumLocal += dt;
  objectPool.act();
  runBehAttach(pendingAttaches);
  if (needMouseUpdate)
  {
    // Cleared before the call, so a request made by a handler during this replay is kept for the
    // next act. The replayed move lets objects react to the pointer when they moved and it did
    // not.
    needMouseUpdate = false;
    mouseEventStart(lastMousePos[0], lastMousePos[1], 4, -1, AccessKey::getMouseState(), false);
    markChanged();
  }

  if (inputBlockCount == 0)
  {
    int count = 0;
    if (IGenLoad *r = msg_line->startRead(count))
    {
      MsgReader rd{r};
      for (int i = 0; i < count; i++)
      {
        // Each message sits in its own block, so a handler that reads less than was written does
        // not shift the messages after it.
        r->beginBlock();
        process_message(*this, rd);
        r->endBlock();
      }
      msg_line->endRead();
    }
    // Nothing followed the button in this batch, so it is sent now and does not wait for the next
    // act.
    if (held.needSend) send_held_button(*this);
  }

  if (isVisible)
  {
    if (tooltip) tooltip->timer(dt);
    if (effectsMgr && effectsMgr->act(dt, *this)) isChanged = true;
    if (keyRepeater) keyRepeater->act(dt);
    objectPool.act();
    for (intptr_t i = timers.size() - 1; i >= 0; i--)
    {
      // A timer handler may shrink the list, so the index is checked again on each turn, and the
      // entry is copied because its storage may move during the call.
      if (i >= timers.size()) break;
      TimerEntry t = timers[i];
      if (!t.bhv) continue;
      if (t.bhv->getEventMask() & BHV_EV_TIMER)
        t.bhv->timerEvent(t.obj, dt);
      else
        markChanged();
    }
  }

  if (!delayedDelete.empty())
  {
    if (customObjectRemover)
      customObjectRemover->deleteObjectsFromScene(delayedDelete);
    else
      for (intptr_t i = delayedDelete.size() - 1; i >= 0; i--)
      {
        Object *o = delayedDelete[i];
        // An object may already be gone, for instance together with a parent deleted earlier in
        // this loop. It is therefore looked up in the tree before o is dereferenced, and the order
        // of the tests matters. The parent test also spares a root without a parent.
        if (root && (o == root || root->isObjExist(o)) && o->isValid() && o->parent && o->parent->isValid())
        {
          markChanged();
          delObject(o->parent, o, false);
        }
      }
    delayedDelete.clear_and_shrink();
  }

  ObjScene::getGamepadCursorController()->act(*this, dt);
  inAct = false;
}

void ObjScene::beforeRender()
{
  // Handed over before the early return, so time does not pile up while the scene is hidden or
  // unchanged.
  vegui_render_game_time = gameTimeSumLocal;
  gameTimeSumLocal = 0;
  if (!isChanged || !isVisible || !root) return;

  // Applying styles can mark the scene changed again, so it is repeated until nothing changes, at
  // most four times.
  for (int pass = 0; pass < 4 && isChanged; pass++)
  {
    isChanged = false;
    root->applyCss(true, false);
  }
  if (isChanged)
  {
    errorMessage(MSG_ERROR, "4 iterations of applyCss() didn't clear changed state");
    // Starting recalc with a clear mark lets the test after it tell whether layout itself changed
    // something.
    isChanged = false;
  }

  recalc();

  if (isChanged)
  {
    isChanged = false;
    root->applyCss(true, false);
    // recalcStreak counts frames that needed a second recalc without one in between that did not.
    // On the tenth of them it is 9 before the increment, and inSecondRecalc is set for that one
    // pass.
    if (recalcStreak++ == 9) inSecondRecalc = true;
    recalc();
    inSecondRecalc = false;
    if (isChanged)
    {
      // Reported on the first frame of a streak only, so a scene that keeps changing does not fill
      // the log.
      if (recalcStreak == 1)
        errorMessage(MSG_ERROR, "SCENE_RECALC: 2 iterations of recalc() didn't clear changed state, cease it!");
      // The mark is dropped even though layout did not settle; otherwise the scene would be taken
      // as changed again in the next frame without a new cause.
      isChanged = false;
    }
    else if (recalcStreak == 1)
      errorMessage(MSG_WARNING, "SCENE_RECALC: recalc() marked scene changed, but second recalc solved the problem.");
  }
  else if (recalcStreak > 0)
  {
    if (recalcStreak > 1)
      errorMessageF(MSG_ERROR, "SCENE_RECALC: Finished dobule scene recalc streak. Was %d frames long.", recalcStreak);
    recalcStreak = 0;
  }
}

void ObjScene::recalc()
{
  if (!root) return;
  // Position and size missing on the root are taken from the scene's rectangle and written to both
  // props and finalProps. Values already there win, including those filled in by an earlier call.
  if (root->props.findRow(PROPID_POS) < 0)
  {
    root->props.setPropInt2(PROPID_POS, rootPos.x, rootPos.y);
    root->finalProps.setPropInt2(PROPID_POS, rootPos.x, rootPos.y);
  }
  if (root->props.findRow(PROPID_HEIGHT) < 0)
  {
    root->props.setPropInt(PROPID_HEIGHT, rootSize.y);
    root->finalProps.setPropInt(PROPID_HEIGHT, rootSize.y);
  }
  if (root->props.findRow(PROPID_WIDTH) < 0)
  {
    root->props.setPropInt(PROPID_WIDTH, rootSize.x);
    root->finalProps.setPropInt(PROPID_WIDTH, rootSize.x);
  }
  int w = root->props.getPropInt(PROPID_WIDTH, 0), h = root->props.getPropInt(PROPID_HEIGHT, 0);
  // The calculator must know the root size before recalcSize runs; it is notified only if width or
  // height differs from what it holds.
  if (w != calc->rootWidth || h != calc->rootHeight)
  {
    calc->rootWidth = w;
    calc->rootHeight = h;
    calc->onRootSizeChanged();
  }
  if (root->rendElem)
  {
    // Fixes the root at the size above, so that its content cannot stretch or shrink it.
    root->rendElem->flags |= IRenderElem::RE_FIXED_W | IRenderElem::RE_FIXED_H;
    root->rendElem->flags &= ~(IRenderElem::RE_AUTO_W | IRenderElem::RE_AUTO_H);
  }
  timers.clear(); // the size pass enters the timer behaviours again
  root->recalcSize(false);
  // Positions depend on sizes, so this follows recalcSize.
  root->recalcPos(IPoint2(0, 0), -1, -1, false);
}

void ObjScene::render()
{
  forgetDrawnAnims();
  if (!isVisible) return;
  // The previous scene is remembered and put back at the end, so one scene can be rendered from
  // within another.
  ObjScene *const outer = rendering;
  rendering = this;
  curViewTmIdx = -1;
  clearViewTms();
  gui_renderer()->resetViewTm();
  setViewportSimple(true);
  renderPopups.clear();
  rendObjs.clear();
  if (root)
  {
    // Popups met during the normal pass are collected rather than drawn, so that they end up above
    // the whole tree.
    root->render(renderPopups, RENDER_STAGE_NORMAL);
    Tab<Object *> nested(uimem);
    // Indexed because the list grows inside the loop. With popups A and B, where A brings up A1,
    // the drawing order becomes A, A1, B.
    for (intptr_t i = 0; i < renderPopups.size(); i++)
    {
      nested.clear();
      renderPopups[i]->render(nested, RENDER_STAGE_POPUP);
      // A popup's own popups are drawn right after it, above it.
      if (!nested.empty()) renderPopups.insert(i + 1, nested.size(), nested.data());
    }
  }
  gui_renderer()->setDrawStrAttr(0, 0, 0, 0, 0);
  gui_renderer()->resetViewTm();
  setViewportSimple(true);
  rendering = outer;
}

void ObjScene::renderCursor(const IPoint2 &pos)
{
  if (!isVisible) return;
  ObjScene *const outer = rendering;
  rendering = this;
  if (tooltip) tooltip->render(pos);
  // Restored before the mouse pointer is drawn, so just the tooltip renders with this scene as the
  // current one.
  rendering = outer;
  if (mousePointer) mousePointer->render(pos);
  lastCursorPos = pos;
  lastCursorPosRel = pos - rootPos;
}

// Turns repeats per second into a period in seconds: 20 gives 0.05. Zero or less switches
// repeating off and also ends a repeat in progress.
bool ObjScene::setKeyRepeatFreq(short f)
{
  if (!keyRepeater) return false;
  if (f <= 0)
  {
    keyRepeater->period = 0;
    keyRepeater->flags &= ~KeyRepeater::FLAG_ACTIVE;
  }
  else
    keyRepeater->period = 1.f / f;
  return true;
}

// Makes a setter that takes milliseconds and stores seconds, so 250 becomes 0.25. Without a key
// repeater it returns false and changes nothing.
#define REPEATER_MS_SETTER(NAME, FIELD)                                                                                          \
  bool ObjScene::NAME(short ms)                                                                                                  \
  {                                                                                                                              \
    if (!keyRepeater) return false;                                                                                              \
    keyRepeater->FIELD = ms * 0.001f;                                                                                            \
    return true;                                                                                                                 \
  }
REPEATER_MS_SETTER(setKeyRepeatDelay, delay)
REPEATER_MS_SETTER(setKeyAcceleratorRepeatDelay, accelDelay)
REPEATER_MS_SETTER(setKeyAcceleratorBuildUpTime, buildUpTime)
#undef REPEATER_MS_SETTER

bool ObjScene::setKeyAcceleratorRepeatFinalFreq(short f)
{
  if (!keyRepeater) return false;
  // Zero or less stores a period of 0, which also avoids dividing by zero.
  keyRepeater->finalPeriod = f <= 0 ? 0.f : 1.f / f;
  return true;
}

void ObjScene::sleepKeyRepeat(bool sleep)
{
  if (!keyRepeater) return;
  keyRepeater->sleep = sleep;
  // On waking, the old repeat is stopped, so a key held since before the sleep does not resume by
  // itself.
  if (!sleep) keyRepeater->stop();
}

bool ObjScene::loadCursorData(const DataBlock *blk)
{
  // Loading data or setting the size creates the pointer on demand. The setCursor calls do not and
  // return false until it exists.
  if (!mousePointer) mousePointer = new MousePointer;
  return mousePointer->loadData(blk) > 0;
}

bool ObjScene::setCursorSizeMul(float mul)
{
  if (!mousePointer) mousePointer = new MousePointer;
  mousePointer->setSizeMul(mul);
  return true;
}

bool ObjScene::setCursor(const char *name, bool force)
{
  return mousePointer && mousePointer->setCursor(name, force);
}
bool ObjScene::setCursor(int index, bool force)
{
  return mousePointer && mousePointer->setCursor(index, force);
}

void ObjScene::showCursor(bool show)
{
  if (mousePointer) mousePointer->hidden = !show;
}

bool ObjScene::isShowCursor() const
{
  return mousePointer && !mousePointer->hidden;
}
} // namespace vegui
