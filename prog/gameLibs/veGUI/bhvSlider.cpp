// "slider": an integer between "min" and "max" (optionally on an "optionAlign" grid or a row of rating points)
// shown by a button child that sits at the value's place on the track.
#include "sceneMsgLine.h"
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/bhvEdit.h>
#include <veGUI/gamepadCursor.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace vegui
{
namespace
{
// ST2_REFRESH_PENDING is kept in the slider's own stFlags2 and goes together with
// pendingRefreshCount: the flag says which slider waits, the counter how long the layout event is
// needed. A press carrying either FOREIGN_PRESS bit is ignored by mouseLBtn.
enum : uint32_t
{
  ST2_REFRESH_PENDING = 0x8000000,
  MASK_CAPTURE = EV_MOUSE_MOVE | EV_MOUSE_UNOWNED | EV_MOUSE_OUTSIDE,
  MASK_REFRESH = EV_AFTER_CHILDREN_POS,
  FOREIGN_PRESS = 0x20000000 | 0x40000000,
  BUTTON_FLAGS = 0x40000000 | ObjStProps::BIT_OBJ_CHANGED,
};
constexpr int SET_FILL = 18;

void mark_changed(Object *o)
{
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  o->scene->markChanged();
}
void log_changed(Object *o)
{
  const char *text = o->props.getProp(PROPID_TEXT), *tag = o->props.getProp(PROPID_TAG);
  o->scene->errorMessageF(ObjScene::MSG_INFO, "isChanged: [%s][%s]", text ? text : "", tag ? tag : "");
}
void send(Object *o, int ev, InitializerType init) { o->autoSendEvent(ev, init, nullptr, nullptr, nullptr, 7, -1); }
// Writes the raw and the computed property together, so code that reads finalProps sees the new
// value without waiting for another style pass.
void set_both(Object *o, int pid, const char *v)
{
  o->props.setProp(pid, v);
  o->finalProps.setProp(pid, v);
}
// A pid still at -1 or a missing property counts as "no"; the comparison is case sensitive.
bool is_yes(const Object *o, int pid)
{
  const char *v = pid >= 0 ? o->finalProps.getProp(pid) : nullptr;
  return v && strcmp(v, "yes") == 0;
}
} // namespace

// One instance serves every slider, so per-slider data (value, last range, capture time, shortcut
// ids) sits in the object's stProps, with the current value under PROPID_VAR. Input goes through
// applyPointer or a step, then normalise, then changeTo, which stores the value, moves the button
// and sends EVENT_CHANGE_VALUE. Layout-dependent work waits for afterRecalc, because the button
// can only be placed once the track has a size.
class SliderBhv final : public IBehaviour
{
public:
  enum
  {
    SC_UP,
    SC_DOWN,
    SC_LEFT,
    SC_RIGHT,
    SC_CANCEL,
    SC_BY_CURSOR,
    SC_WRAP_LEFT,
    SC_WRAP_RIGHT,
    SC_WRAP_UP,
    SC_WRAP_DOWN,
    SC_COUNT
  };

  // Used only with "clicks-by-points": mouse moves within this many milliseconds of the press are
  // ignored.
  int dragDelayMs = 300;
  // Shared by all sliders of this behaviour; afterRecalc drops the layout event when it reaches 0.
  int pendingRefreshCount = 0;
  int buttonCreatedPid = -1, initializerPid = -1, captureTimePid = -1, lastMinPid = -1, lastMaxPid = -1;
  int shortcutPids[SC_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int clicksByPointsPid = -1, buttonAlignPid = -1;

  SliderBhv()
  {
    overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_WHEEL | BHV_SLOT_MOUSE_MOVE | BHV_SLOT_RECEIVE_EVENT |
                      BHV_SLOT_PROCESS_SHORTCUT | BHV_SLOT_ON_CSS_APPLIED;
  }

  bool init() override
  {
    if (!setBehaviourId("slider"))
      return false;
    eventMask = BHV_MASK_SLIDER;
    pendingRefreshCount = 0;
    static const char *const names[] = {":slider_button_created", ":slider_event_initializer_type",
      ":slider_mouse_capture_time", ":slider_last_min", ":slider_last_max"};
    // Must stay in the same order as names, as the loop pairs the two arrays by index.
    int *ids[] = {&buttonCreatedPid, &initializerPid, &captureTimePid, &lastMinPid, &lastMaxPid};
    for (int i = 0; i < 5; i++)
      *ids[i] = add_prop_name_id(names[i]);
    for (int i = 0; i < SC_COUNT; i++)
      shortcutPids[i] = add_prop_name_id(shortcutNames[i]);
    clicksByPointsPid = add_prop_name_id("clicks-by-points");
    buttonAlignPid = add_prop_name_id("sliderButtonAlign");
    return true;
  }

  // Saves the object's properties with pushProps before writing its own state, so that popProps in
  // onDetach can undo it. The button must exist before place is called, and the final placing is
  // left to the first layout through the refresh flag.
  int onAttach(Object *obj) override
  {
    ObjScene *s = obj->scene;
    obj->props.setProp(PROPID_INTERACTIVE, BSID_yes);
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes);
      obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    }
    s->errorMessage(ObjScene::MSG_INFO, "attached Slider");
    obj->pushProps();
    setValue(obj, obj->finalProps.getPropInt(PROPID_VALUE, 0));

    const int mn = minOf(obj), mx = maxOf(obj), align = alignOf(obj);
    // Only a warning, the slider still works. With min 0, max 10 and optionAlign 3 the remainder
    // is not 0, and normalise turns 10 into 9, so the maximum cannot be reached.
    if (align >= 1 && (mn - mx) % align != 0)
      s->errorMessageF(ObjScene::MSG_WARNING,
        "behaviour: '%s' max or min value not multiple optionAlign: min:%d | max:%d | optionAlign:%d", getBhvNameSlow(), mn,
        mx, align);

    Object *button;
    // An empty slider gets a generated button, and buttonCreatedPid records that, so onDetach
    // destroys only what was made here. Otherwise the last child serves as the button; place
    // relies on the same rule.
    if (obj->children.empty())
    {
      button = s->createObject(obj, -1, -1);
      edit_internal::insert_generated_child(obj, button);
      obj->stProps.setProp(buttonCreatedPid, 1);
      button->props.setProp(PROPID_TAG, "sliderButton");
      button->applyCss(true, false);
    }
    else
    {
      button = obj->children.back();
      obj->stProps.delProp(buttonCreatedPid);
    }
    button->props.setProp(PROPID_POSITION, BSID_absolute);
    button->stProps.stFlags |= BUTTON_FLAGS;
    log_changed(button);

    // The first setValue stored the raw "value"; from here on the state holds the clamped and
    // snapped one, which is what the first change event reports.
    setValue(obj, normalise(obj, obj->finalProps.getPropInt(PROPID_VALUE, 0)));
    place(obj);
    send(obj, EVENT_CHANGE_VALUE, INITIALIZER_INIT);

    setEvents(obj, MASK_REFRESH);
    // Counter and flag are raised together; afterRecalc clears the flag and lowers the counter by
    // one.
    pendingRefreshCount++;
    obj->stProps.stFlags2 |= ST2_REFRESH_PENDING;
    // Read and removed by afterRecalc, which sends EVENT_END_EDIT only for INITIALIZER_INPUT, so
    // attaching does not look like a finished user edit.
    obj->stProps.setProp(initializerPid, INITIALIZER_INIT);
    obj->applyCss(true, false);
    mark_changed(obj);
    return 6;
  }

  void onDetach(Object *obj) override
  {
    ObjScene *s = obj->scene;
    obj->props.setProp(PROPID_INTERACTIVE, BSID_no);
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_no);
      obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    }
    // A slider detached in the middle of a drag has to give the mouse back, or the scene would go
    // on sending moves to an object without this behaviour.
    if (s->mouseCaptureObj == obj)
    {
      delEvents(obj, MASK_CAPTURE);
      s->mouseCaptureReq = nullptr;
    }
    clearHotKeys(obj);
    // The restore brings back the static properties and state of before the attach: read ours first.
    const bool pending = (obj->stProps.stFlags2 & ST2_REFRESH_PENDING) != 0;
    const bool created = obj->stProps.getProp(buttonCreatedPid, 0) == 1;
    obj->popProps();
    // Without this the shared counter would keep counting a slider that no longer gets its
    // refresh, and the layout event would stay on.
    if (pendingRefreshCount > 0 && pending)
      pendingRefreshCount--;
    obj->stProps.stFlags2 &= ~ST2_REFRESH_PENDING;
    if (created)
      edit_internal::destroy_children(obj);
  }

  void timerEvent(Object *, float) override {}

  // Catches a "min" or "max" altered by styles or script: place records the range it used, and a
  // difference from it schedules a refresh for the next layout. Nothing is compared while the
  // object has no render element.
  void onCssApplied(Object *obj) override
  {
    if (!obj->rendElem)
      return;
    if (minOf(obj) != obj->stProps.getProp(lastMinPid, 0) || maxOf(obj) != obj->stProps.getProp(lastMaxPid, 0))
    {
      pendingRefreshCount++;
      obj->stProps.stFlags2 |= ST2_REFRESH_PENDING;
      setEvents(obj, MASK_REFRESH);
    }
  }

  // Runs the postponed refresh once the track has its size. While a dimension is 0 the pending
  // flag stays set, so the next layout tries again with the fallback size of 100 by 10, or 10 by
  // 100 when vertical. Only the missing dimension is replaced.
  void afterRecalc(Object *obj, int) override
  {
    if (!(obj->stProps.stFlags2 & ST2_REFRESH_PENDING))
      return;
    const bool vertical = isVertical(obj);
    if (IRenderElem *re = obj->rendElem)
      if (re->width == 0 || re->height == 0)
      {
        // Without a size the button cannot be placed: give one and wait for the next layout.
        if (re->width == 0)
        {
          set_both(obj, PROPID_WIDTH, vertical ? "10" : "100");
          if (re->height == 0)
            set_both(obj, PROPID_HEIGHT, vertical ? "100" : "10");
        }
        else
          set_both(obj, PROPID_HEIGHT, vertical ? "100" : "10");
        obj->scene->markChanged();
        return;
      }
    pendingRefreshCount = pendingRefreshCount > 1 ? pendingRefreshCount - 1 : 0;
    obj->stProps.stFlags2 &= ~ST2_REFRESH_PENDING;
    if (pendingRefreshCount < 1)
      delEvents(obj, MASK_REFRESH);

    // The range may have shrunk since the value was stored: 80 with "max" lowered to 50 becomes
    // 50, and the change is announced as internal rather than as user input.
    const int v = valueOf(obj), mn = minOf(obj), mx = maxOf(obj);
    if (v < mn || v > mx)
    {
      const int n = normalise(obj, v);
      if (n != v)
      {
        setValue(obj, n);
        place(obj);
        send(obj, EVENT_CHANGE_VALUE, INITIALIZER_INTERNAL_EVENT);
      }
    }
    else
      place(obj);

    const int init = (int)obj->stProps.getProp(initializerPid, 0);
    obj->stProps.delProp(initializerPid);
    if (init == INITIALIZER_INPUT)
      send(obj, EVENT_END_EDIT, INITIALIZER_INPUT);
  }

  // The registered id is stored in stProps under the same pid that holds the key's name in
  // finalProps; processShortcut later compares against that id. A property on the element
  // overrides the default key.
  void regHotKeys(Object *obj) override
  {
    for (int i = 0; i < SC_COUNT; i++)
    {
      const char *sc = obj->finalProps.getProp(shortcutPids[i]);
      obj->stProps.setProp(shortcutPids[i], obj->scene->regShortcut(sc ? sc : shortcutDefaults[i]));
    }
  }

  void clearHotKeys(Object *obj) override
  {
    for (int pid : shortcutPids)
      obj->stProps.delProp(pid);
  }

  // A press moves the value at once, reports the end of that edit and asks for the mouse; the
  // release ends the drag with a second EVENT_END_EDIT. A release is ignored unless this slider
  // holds the capture, for example when the press began elsewhere.
  int mouseLBtn(Object *obj, short x, short y, bool up, int flags) override
  {
    ObjScene *s = obj->scene;
    if (!up)
    {
      if (flags & FOREIGN_PRESS)
        return 0;
      applyPointer(obj, x, y, true, INITIALIZER_INPUT);
      send(obj, EVENT_END_EDIT, INITIALIZER_INPUT);
      setEvents(obj, MASK_CAPTURE);
      s->mouseCaptureReq = obj;
      // Start of the delay that mouseMove checks for rating points.
      obj->stProps.setProp(captureTimePid, input_clock_msec());
      return 6;
    }
    if (s->mouseCaptureObj != obj)
      return 0;
    delEvents(obj, MASK_CAPTURE);
    s->mouseCaptureReq = nullptr;
    send(obj, EVENT_END_EDIT, INITIALIZER_INPUT);
    obj->stProps.setProp(captureTimePid, 0);
    return 6;
  }

  int mouseMove(Object *obj, short x, short y, int) override
  {
    if (obj->scene->mouseCaptureObj != obj)
      return 0;
    // A click on the current rating point steps one back, and a tiny move right after it would
    // select the point again. With a press at 1000 ms and a delay of 300, moves are ignored up to
    // 1299.
    if (is_yes(obj, clicksByPointsPid) && input_clock_msec() < obj->stProps.getProp(captureTimePid, 0) + dragDelayMs)
      return 0;
    applyPointer(obj, x, y, false, INITIALIZER_INPUT);
    return 6;
  }

  int mouseWheel(Object *obj, short, short, bool up, int) override
  {
    if (obj->finalProps.cmpProp(PROPID_DISABLE_WHEEL, "yes"))
      return 0;
    const int mn = minOf(obj), mx = maxOf(obj);
    // Wheel up moves towards "max" also in a reversed range: with min 10 and max 0 it gives -1, so
    // the value falls.
    const int d = ((mn > mx) != up) ? 1 : -1;
    changeTo(obj, normalise(obj, valueOf(obj) + d * increment(obj)), INITIALIZER_INPUT);
    send(obj, EVENT_END_EDIT, INITIALIZER_INPUT);
    return 6;
  }

  // The data is both input and output: the caller's integer is replaced by the normalised value,
  // so it learns what was really set. INITIALIZER_INIT sends the change event even when the value
  // stays the same.
  int receiveEvent(Object *obj, int ev, Object *, void *data, InitializerType init) override
  {
    if (ev != BHV_EVENT_SET_VALUE || !data)
      return 0;
    int *io = (int *)data;
    const int v = normalise(obj, *io);
    if (v != valueOf(obj) || init == INITIALIZER_INIT)
    {
      setValue(obj, v);
      place(obj);
      send(obj, EVENT_CHANGE_VALUE, init);
    }
    *io = v;
    if (init == INITIALIZER_INPUT)
      send(obj, EVENT_END_EDIT, init);
    return 2;
  }

  // Arrow keys act on press and swallow the release, while cancel and set-by-cursor claim the
  // press and act on release. Which arrows count depends on the flow: up and down for a vertical
  // slider, left and right otherwise.
  int processShortcut(Object *obj, int sc, bool pressed) override
  {
    ObjScene *s = obj->scene;
    auto in = [&](int which) { return s->isShortcutInGroup((int)obj->stProps.getProp(shortcutPids[which], -1), sc); };

    // The sign is chosen so that up or right leads towards "max". With min 10, max 0 and step 2,
    // right adds -2. If the increment is 0, delta stays 0 and the key falls through to the tests
    // below.
    int inc = abs(increment(obj));
    if (minOf(obj) > maxOf(obj))
      inc = -inc;
    const bool vertical = isVertical(obj);
    int delta = 0;
    if (vertical ? in(SC_UP) : in(SC_RIGHT))
      delta = inc;
    else if (vertical ? in(SC_DOWN) : in(SC_LEFT))
      delta = -inc;
    if (delta)
    {
      if (!pressed)
        return 10;
      changeTo(obj, normalise(obj, valueOf(obj) + delta), INITIALIZER_INPUT);
      send(obj, EVENT_END_EDIT, INITIALIZER_INPUT);
      return 10;
    }
    if (in(SC_CANCEL))
    {
      if (obj->finalProps.cmpProp(PROPID_IS_ACTIVE, "no"))
        return 0;
      if (pressed)
        return 2;
      send(obj, EVENT_CANCEL_EDIT, INITIALIZER_INPUT);
      return 0x10A;
    }
    if (in(SC_BY_CURSOR))
    {
      // The cursor position means something only while the pointer is over this slider; otherwise
      // the key is left to others.
      if (!ObjScene::isObjHovered(obj))
        return 0;
      if (pressed)
        return 2;
      const IPoint2 p = s->getLastCursorPosRC();
      applyPointer(obj, p.x, p.y, true, INITIALIZER_INPUT);
      return 0x10A;
    }
    static const struct
    {
      int sc, ev;
    } wraps[] = {{SC_WRAP_LEFT, EVENT_WRAP_LEFT}, {SC_WRAP_RIGHT, EVENT_WRAP_RIGHT}, {SC_WRAP_UP, EVENT_WRAP_UP},
      {SC_WRAP_DOWN, EVENT_WRAP_DOWN}};
    for (const auto &w : wraps)
      if (in(w.sc))
      {
        if (!pressed)
          return 2;
        ObjScene::IUserEventNotify *u = s->userEventNotify;
        // With no notifier, or one that declines the wrap event, the press is marked as not
        // processed by the direction pad.
        if (!u || !u->onGuiEvent(w.ev, obj, nullptr, INITIALIZER_INPUT))
          GamepadCursorController::isDirPadProcessed = false;
        return 10;
      }
    return 0;
  }

  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }

  // Command 0 sets the integer value and command 1 reads it. Commands 6 to 20 are answered early
  // with a fixed result, so they do not end in the "unsupported" warning.
  int onCmd(Object *obj, int cmd, int type, void *data) override
  {
    if (cmd >= 6 && cmd <= 18)
      return 0;
    if (cmd == 19 || cmd == 20)
      return 1;
    if (type == VALUE_TYPE_INT && data && cmd == 0)
    {
      const int v = normalise(obj, *(const int *)data);
      if (v != valueOf(obj))
      {
        setValue(obj, v);
        place(obj);
        send(obj, EVENT_CHANGE_VALUE, INITIALIZER_INTERNAL_EVENT);
      }
      // The stored value, also 0: "value" must read back what the slider shows.
      obj->props.setPropInt(PROPID_VALUE, v);
      // This is the only path that writes PROPID_VALUE back; changes by mouse, wheel or keys live
      // in PROPID_VAR alone.
      obj->finalProps.setPropInt(PROPID_VALUE, v);
      return 1;
    }
    if (type == VALUE_TYPE_INT && data && cmd == 1)
    {
      *(int *)data = valueOf(obj);
      return 1;
    }
    obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd,
      type);
    return 0;
  }

  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

  // Normalisation: clamp (a reversed range is raised to "max", then capped at "min"), then snap to the grid;
  // rounding up is not clamped again, so it may pass "max".
  static int normalise(const Object *obj, int v)
  {
    const int mn = minOf(obj), mx = maxOf(obj), align = alignOf(obj);
    if (mx >= mn)
      v = v < mn ? mn : (v > mx ? mx : v);
    else
    {
      if (v < mx)
        v = mx;
      if (v > mn)
        v = mn;
    }
    // The grid starts at "min", not at 0. With min 1 and optionAlign 5 the points are 1, 6, 11:
    // value 8 has remainder 2 and goes down to 6, value 9 has remainder 3 and goes up to 11. An
    // exact half goes down.
    if (align != 0)
    {
      const int r = (v - mn) % align;
      if (r != 0)
        v = abs(r) <= align * 0.5 ? v - r : v - r + align;
    }
    return v;
  }

  // Puts the button at the value's place on the track and tells the track element the fill.
  void place(Object *obj)
  {
    IRenderElem *re = obj->rendElem;
    if (!re)
      return;
    const int mn = minOf(obj), mx = maxOf(obj);
    // Recorded for onCssApplied, which compares the current range with the one last drawn.
    obj->stProps.setProp(lastMinPid, mn);
    obj->stProps.setProp(lastMaxPid, mx);
    // An empty range gives 0 instead of dividing by zero. A reversed one still yields 0 to 1: with
    // min 10, max 0 and value 4 it is -6 / -10 = 0.6.
    const double ratio = mn == mx ? 0.0 : (double)(valueOf(obj) - mn) / (double)(mx - mn);
    const bool vertical = isVertical(obj);
    int dir = mx < mn ? -1 : 1;
    const float f = mx >= mn ? 1.f : 0.f;
    float pair[2] = {vertical ? f : (float)ratio, vertical ? (float)ratio : f};
    re->specDataIo(SET_FILL, &dir, pair);

    if (obj->children.empty())
      return;
    Object *button = obj->children.back();
    IRenderElem *be = button->rendElem;
    if (!be)
      return;
    const int bw = be->width, bh = be->height, x = re->x, y = re->y, w = re->width, h = re->height;
    const char *align = obj->finalProps.getProp(buttonAlignPid);
    const bool center = align && strcmp(align, "center") == 0;
    // By default the button is pulled back by its share of the way, so it stays inside the track:
    // on a track of 100 with a button of 20, ratio 1 gives 100 - 20 = 80. With "center" its middle
    // sits on the value, here at 90, and half of it hangs over at each end.
    const double ox = center ? -0.5 * bw : -ratio * bw, oy = center ? -0.5 * bh : -ratio * bh;
    int bx, by;
    if (vertical)
    {
      bx = x + (w - bw) / 2;
      by = (int)(y + ratio * h + oy);
    }
    else
    {
      bx = (int)(x + ratio * w + ox);
      by = y + (h - bh) / 2;
    }
    // The element is moved at once, and the same place is stored as an offset from the track in
    // "pos", so that a later layout finds the button where it was put.
    be->x = bx;
    be->y = by;
    button->props.setPropInt2(PROPID_POS, bx - x, by - y);
    button->finalProps.setPropInt2(PROPID_POS, bx - x, by - y);
  }

private:
  static const char *const shortcutNames[SC_COUNT];
  static const char *const shortcutDefaults[SC_COUNT];

  static int minOf(const Object *o) { return o->finalProps.getPropInt(PROPID_MIN, 0); }
  static int maxOf(const Object *o) { return o->finalProps.getPropInt(PROPID_MAX, 0); }
  static int alignOf(const Object *o) { return o->finalProps.getPropInt(PROPID_OPTION_ALIGN, 0); }
  static int valueOf(const Object *o) { return (int)o->stProps.getProp(PROPID_VAR, 0); }
  static void setValue(Object *o, int v) { o->stProps.setProp(PROPID_VAR, v); }
  // A slider whose flow has not been resolved yet counts as horizontal.
  static bool isVertical(const Object *o)
  {
    int f;
    return o->stProps.getPropEx(PROPID_FLOW, f) && (f & 0x28);
  }
  // A step smaller than the grid would be snapped straight back: with optionAlign 5 and step 1, 10
  // becomes 11 and then 10 again. Taking the larger of the two makes each step land on a new grid
  // point.
  static int increment(const Object *o)
  {
    const int step = o->finalProps.getPropInt(PROPID_STEP, 1), align = alignOf(o);
    return step > align ? step : align;
  }

  // Expects a normalised value. An unchanged one sends nothing, and the state is written before
  // the event, so a handler reading the slider gets the new value. EVENT_END_EDIT is left to the
  // callers.
  void changeTo(Object *obj, int v, InitializerType init)
  {
    if (v == valueOf(obj))
      return;
    setValue(obj, v);
    place(obj);
    send(obj, EVENT_CHANGE_VALUE, init);
  }

  // The value under a pointer position: the track's nearest grid point, or a rating point.
  void applyPointer(Object *obj, int px, int py, bool press, InitializerType init)
  {
    const IRenderElem *re = obj->rendElem;
    const bool vertical = isVertical(obj);
    double p = 0;
    if (re)
    {
      const int len = vertical ? re->height : re->width;
      // Without a measured track the position counts as 0, which also avoids dividing by zero.
      if (len >= 1)
        p = vertical ? (double)(py - re->y) / len : (double)(px - re->x) / len;
    }
    // Only the upper end is cut here; a pointer before the track gives a negative p, which
    // normalise later brings back into the range.
    if (p > 1)
      p = 1;
    const int mn = minOf(obj), mx = maxOf(obj), align = alignOf(obj);
    const int grid = align > 0 ? align : 1, diff = mx - mn;
    int v;
    if (is_yes(obj, clicksByPointsPid))
    {
      // Rounding up selects the point the pointer is on: with 0 to 5, p = 0.45 gives 2.25 and so
      // point 3. With a grid of 2 the 3 is then lowered to 2.
      const int f = (int)ceil(p * diff);
      v = mn + f - f % grid;
      // A click on the current point steps one point back, so the first point can be cleared.
      if (press && v == valueOf(obj))
        v = valueOf(obj) - grid;
    }
    else
    {
      // Rounds to the nearest grid point: with 0 to 100 and grid 10, p = 0.37 gives 3.7, then 4,
      // so the value is 40. A reversed range counts down from "min".
      const int k = (int)floor(p * abs(diff) / grid + 0.5);
      v = diff <= 0 ? mn - k * grid : mn + k * grid;
    }
    changeTo(obj, normalise(obj, v), init);
  }
};

// Indexed by the SC_ constants, as is shortcutDefaults; a new constant needs an entry at the same
// place in both arrays and in shortcutPids.
const char *const SliderBhv::shortcutNames[SC_COUNT] = {"shortcutUp", "shortcutDown", "shortcutLeft", "shortcutRight",
  "shortcutCancel", "shortcutSetValueByCursor", "shortcutWrapLeft", "shortcutWrapRight", "shortcutWrapUp",
  "shortcutWrapDown"};
const char *const SliderBhv::shortcutDefaults[SC_COUNT] = {"Up", "Down", "Left", "Right", "Esc", "", "", "", "", ""};

static SliderBhv slider_bhv;

void register_std_behaviour_slider() { register_gui_behaviour(&slider_bhv); }
} // namespace vegui
