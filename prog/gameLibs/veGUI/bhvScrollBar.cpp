// The "scrollbar" behaviour: an integer value between "min" and "max" shown by a slider between two buttons.
#include "bhvScroll.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/bhvUtils.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/calculator.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/factoryRendElem.h>
#include <kernel/vestaAssert.h>

#include <math.h>
#include <initializer_list>
#include <stdlib.h>

namespace vegui
{
namespace
{
// The state bits sit in stFlags2 of the bar and link calls that happen at different times.
// ST2_REFRESH_PENDING runs from onAttach() to the first successful placement in afterRecalc().
// ST2_REPEAT runs from a press on a button or the track until disarmRepeat(), and ST2_REPEAT_DELAY
// covers the wait before the first repeated step. The masks name the events switched on and off
// for dragging, repeating and smoothing.
enum : uint32_t
{
  ST2_REFRESH_PENDING = 0x8000000,
  ST2_REPEAT = 0x800000,
  ST2_REPEAT_DELAY = 0x1000000,
  CHILD_FLAGS = 0x40000000 | ObjStProps::BIT_OBJ_CHANGED,
  MASK_DRAG = 0x34,
  MASK_REPEAT = 0x8040,
  MASK_SMOOTH = EV_RENDER,
};

ScrollBarBhv bhv_scroll_bar;

// A bar whose "flow" has not been computed counts as horizontal.
inline bool is_vertical(const Object *o)
{
  int f;
  return o->stProps.getPropEx(PROPID_FLOW, f) && (f & 0x28);
}

// The edges themselves are outside: with x = 10 and width = 5, positions 11 to 14 hit. An object
// without an element is never hit.
inline bool inside(const IRenderElem *e, int x, int y)
{
  return e && x > e->x && x < e->x + e->width && y > e->y && y < e->y + e->height;
}

inline bool displayed(const Object *o) { return !(o->stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE)); }

inline void mark_changed(Object *o)
{
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  o->scene->markChanged();
}

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2, where a plain cast would
// cut towards zero.
inline int round_half_up(double v) { return (int)floor(v + 0.5); }

// Both coordinates of a child's raw "size" when it has no element yet.
IPoint2 raw_size(Object *c)
{
  const char *s = c->props.getProp(PROPID_SIZE);
  return s ? c->scene->calc->strToIPoint2(s, c) : IPoint2(0, 0);
}
// Before layout has made an element, both this and box_size() fall back to the size expression, so
// setValue() can still work out a track.
IPoint2 inner_size(Object *c) { return c->rendElem ? c->rendElem->getSize() : raw_size(c); }
IPoint2 box_size(Object *c) { return c->rendElem ? c->rendElem->getBoxSize() : raw_size(c); }
// Unlike the two above it reports zero without an element, so afterRecalc() notices a change once
// a button gets a real size.
IPoint2 elem_size_or_zero(Object *c) { return c->rendElem ? c->rendElem->getSize() : IPoint2(0, 0); }

// Writing both stores lets code that reads finalProps see the new value at once, without waiting
// for the properties to be computed again.
void set_both_int2(Object *o, int pid, int a, int b)
{
  o->props.setPropInt2(pid, a, b);
  o->finalProps.setPropInt2(pid, a, b);
}
void set_both_int(Object *o, int pid, int v)
{
  o->props.setPropInt(pid, v);
  o->finalProps.setPropInt(pid, v);
}

// Links a child by hand, so it must also pass on what the child takes from its parent: the
// disabled state and at least the parent's modal counter.
void append_child(Object *bar, Object *c)
{
  c->parent = bar;
  if (bar->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED))
    c->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
  if (c->modalCounter < bar->modalCounter)
    c->modalCounter = bar->modalCounter;
  Tab<Object *> &ch = bar->children;
  if (ch.size() == ch.capacity())
  {
    // Grows by half with a floor of 8: a capacity of 4 would give 6 and becomes 8, while 8 becomes
    // 12.
    intptr_t cap = ch.capacity() + ch.capacity() / 2;
    ch.reserve(cap < 8 ? 8 : cap);
  }
  ch.push_back(c);
}

void send_change(Object *o, InitializerType init) { o->autoSendEvent(EVENT_CHANGE_VALUE, init, nullptr, nullptr, nullptr, 7, -1); }
} // namespace

ScrollBarBhv &scroll_bar_bhv() { return bhv_scroll_bar; }

ScrollBarBhv::ScrollBarBhv()
{
  overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_WHEEL | BHV_SLOT_MOUSE_MOVE | BHV_SLOT_MOUSE_HOVER |
                    BHV_SLOT_JOYSTICK_EVENT | BHV_SLOT_PROCESS_SHORTCUT;
}

bool ScrollBarBhv::init()
{
  if (!setBehaviourId("scrollbar"))
    return false;
  eventMask = BHV_MASK_SCROLLBAR;
  repeatCount = smoothCount = 0;
  // Pointers and names are paired by position, so a new id needs an entry at the same place in
  // both lists and a higher loop count.
  int *ids[] = {&smoothId, &sliderXPosId, &sliderYPosId, &sliderCurXPosId, &sliderCurYPosId, &curValueId, &striveValueId,
    &minSliderSizeId, &sliderHeightId, &sliderWidthId, &initTypeId, &dragPointId, &lastXSizeId, &lastYSizeId, &lastUpXId,
    &lastUpYId, &lastDownXId, &lastDownYId, &shortcutUpId, &shortcutDownId, &shortcutLeftId, &shortcutRightId,
    &shortcutHomeId, &shortcutEndId};
  const char *names[] = {"smooth", ":scroll_bar_slider_x_pos", ":scroll_bar_slider_y_pos",
    ":scroll_bar_slider_cyrrently_x_pos", ":scroll_bar_slider_currently_y_pos", ":scroll_bar_currently_value",
    ":scroll_bar_strive_value", "min-slider-size", "slider-height", "slider-width", ":scroll_bar_event_initializer_type",
    ":behaviour_scroll_bar_drag_point", ":behaviour_scroll_bar_last_x_size", ":behaviour_scroll_bar_last_y_size",
    ":behaviour_scroll_bar_last_btn_up_x_size", ":behaviour_scroll_bar_last_btn_up_y_size",
    ":behaviour_scroll_bar_last_btn_down_x_size", ":behaviour_scroll_bar_last_btn_down_y_size", "shortcutMoveUp",
    "shortcutMoveDown", "shortcutMoveLeft", "shortcutMoveRight", "shortcutMoveHome", "shortcutMoveEnd"};
  for (int i = 0; i < 24; i++)
    *ids[i] = add_prop_name_id(names[i]);
  return true;
}

// Steps start from the value being aimed at, not the one shown. With smoothing on, several quick
// steps therefore add up instead of restarting from a value still on its way.
int ScrollBarBhv::roundedStrive(Object *obj) { return round_half_up(obj->stProps.getPropFloat(striveValueId, 0.f)); }

// An expression that yields zero or less is ignored like a missing one. Next comes a stored step
// of at least 1, and finally 7.
int ScrollBarBhv::getStep(Object *obj)
{
  if (const char *s = obj->finalProps.getProp(PROPID_STEP))
  {
    int v = obj->scene->calc->strToInt(s, obj);
    if (v > 0)
      return v;
  }
  int64_t st = obj->stProps.getProp(PROPID_STEP, 0);
  return st >= 1 ? (int)st : 7;
}

// One step from the rounded strive value; dir is -1 or +1 before the reversed-range inversion.
int ScrollBarBhv::stepTarget(Object *obj, int dir)
{
  // With "min" 100 and "max" 0, the button at the "min" end passes -1, which turns into +1 and
  // moves the value towards 100.
  if (obj->finalProps.getPropInt(PROPID_MAX, 0) < obj->finalProps.getPropInt(PROPID_MIN, 0))
    dir = -dir;
  return roundedStrive(obj) + dir * getStep(obj);
}

void ScrollBarBhv::disarmRepeat(Object *obj)
{
  obj->stProps.stFlags2 &= ~ST2_REPEAT;
  // Events go when the last repeating bar stops; until then the others still need their timer.
  if (--repeatCount <= 0)
    delEvents(obj, MASK_REPEAT);
}

// Every change of value passes through here: clamp, store the target, write the value unless
// smoothing will do so, then set the buttons, place the slider and report. only_event ends after
// the report, no_event leaves the report out, and immediate bypasses smoothing.
int ScrollBarBhv::setValue(Object *obj, int value, InitializerType init, bool only_event, bool no_event, bool immediate)
{
  IRenderElem *re = obj->rendElem;
  if (!re || obj->children.size() <= 2)
    return SET_VALUE_FAILED;
  ObjStProps &st = obj->stProps;
  const int mn = obj->finalProps.getPropInt(PROPID_MIN, 0), mx = obj->finalProps.getPropInt(PROPID_MAX, 0);
  const int d = mx - mn;
  long double f = 0;
  if (d != 0)
  {
    // f is the position along the range, limited to 0..1. In the range 0 to 100 a request for 120
    // gives 1.2, which is cut to 1 and ends at 100.
    f = (long double)(value - mn) / (long double)d;
    f = f < 0 ? 0 : (f > 1 ? 1 : f);
    value = mn + (int)(double)((long double)d * f + 0.01L);
  }
  else
    value = mn;

  bool smoothed = false, write = true;
  // Stored even when smoothing delays the visible value, as render() moves towards it and the next
  // step counts from it.
  st.setProp(striveValueId, pack_float_prop((float)value));
  if (!immediate)
  {
    int s;
    if (st.getPropEx(smoothId, s) && s != 100)
    {
      smoothed = true;
      // A current value of -1 stands for none yet. The first value is then written directly, as
      // there is nothing to move from.
      if (st.getPropFloat(curValueId, -1.f) != -1.f)
        write = false; // the smoothing step writes the value
    }
  }
  if (write)
  {
    set_both_int(obj, PROPID_VALUE, value);
    st.setProp(PROPID_VALUE, value);
    st.setProp(curValueId, pack_float_prop((float)value));
  }
  // Used while dragging, when mouseMove() has already placed the slider and placing it again from
  // the rounded value would pull it off the pointer.
  if (only_event)
  {
    send_change(obj, init);
    return value;
  }

  Object *up = obj->children[0], *down = obj->children[1], *slider = obj->children[2];
  // The button at the end that has been reached is disabled.
  if (f == 1)
  {
    set_enable(up, true);
    set_enable(down, false);
  }
  else
  {
    set_enable(up, f != 0);
    set_enable(down, true);
  }

  const IPoint2 ss = inner_size(slider), us = box_size(up), ds = box_size(down), bs = re->getSize();
  const int pl = re->paddingL, pt = re->paddingT;
  const bool vertical = is_vertical(obj);
  auto expr = [&](int pid, int &out) {
    const char *s = obj->finalProps.getProp(pid);
    if (!s)
      return false;
    out = obj->scene->calc->strToInt(s, obj);
    return true;
  };
  // The room the slider can move in: the bar's inner length less both buttons.
  const int track = vertical ? bs.y - us.y - ds.y : bs.x - us.x - ds.x;
  int len;
  if (!expr(vertical ? sliderHeightId : sliderWidthId, len))
  {
    if (d > 0)
      len = track + d == 0 ? 0 : (int)((float)track * (float)track / (float)(track + d));
    else
      len = track;
  }
  int thick;
  if (!expr(vertical ? sliderWidthId : sliderHeightId, thick))
    thick = vertical ? ss.x : ss.y;
  const int minLen = (int)st.getProp(minSliderSizeId, 10);
  if (len < minLen)
    len = minLen;
  int x, y, w, h;
  if (!vertical)
  {
    x = (int)((long double)(track - len) * f + us.x + pl);
    // A slider longer than its track would slide back over the first button. With a track of 4, a
    // length of 10, a button of 20 and no padding, f = 1 gives 14, below 20. The value and button
    // states are already stored by now; only the placement and the event are left undone.
    if (x < us.x)
      return SET_VALUE_FAILED;
    y = (bs.y - pt - thick) / 2;
    w = len, h = thick;
  }
  else
  {
    y = (int)((long double)(track - len) * f + us.y + pt);
    if (y < us.y)
      return SET_VALUE_FAILED;
    x = (bs.x - pl - thick) / 2;
    w = thick, h = len;
  }

  if (smoothed)
  {
    // With smoothing, the computed place is a target that render() approaches.
    st.setProp(sliderXPosId, pack_float_prop((float)x));
    st.setProp(sliderYPosId, pack_float_prop((float)y));
    // A current position of 0,0 is taken as not yet placed, so the slider jumps to its first place
    // instead of gliding in from the corner.
    if (st.getPropFloat(sliderCurXPosId, 0.f) == 0.f && st.getPropFloat(sliderCurYPosId, 0.f) == 0.f)
    {
      set_both_int2(slider, PROPID_POS, x, y);
      st.setProp(sliderCurXPosId, pack_float_prop((float)x));
      st.setProp(sliderCurYPosId, pack_float_prop((float)y));
    }
  }
  else
    set_both_int2(slider, PROPID_POS, x, y);
  set_both_int(slider, PROPID_WIDTH, w);
  set_both_int(slider, PROPID_HEIGHT, h);
  // Updates the element as well, so hit tests and drags use the new length before the next layout.
  if (IRenderElem *se = slider->rendElem)
    se->width = w, se->height = h;

  // Sent after the slider has its new geometry, so a listener that looks at the bar finds it up to
  // date.
  if (!no_event)
    send_change(obj, init);

  slider->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  report_changed(slider);
  mark_changed(obj);
  report_changed(obj);
  return value;
}

// 100 means no smoothing. smoothCount changes only on the way between 100 and another factor:
// going from 100 to 30 adds this bar, 30 to 50 just stores the factor, and 50 to 100 takes it off
// again.
void ScrollBarBhv::checkProperty(Object *obj)
{
  ObjStProps &st = obj->stProps;
  int nSmooth = obj->finalProps.getPropInt(smoothId, 100);
  int lSmooth = (int)st.getProp(smoothId, 100);
  VES_ASSERT((nSmooth > 0) && (nSmooth <= 100));
  VES_ASSERT((lSmooth > 0) && (lSmooth <= 100));
  // Out of range is taken as the nearest valid factor.
  nSmooth = nSmooth < 1 ? 1 : (nSmooth > 100 ? 100 : nSmooth);
  if (nSmooth == lSmooth)
    return;
  if (nSmooth != 100)
  {
    if (lSmooth == 100)
    {
      smoothCount++;
      setEvents(obj, MASK_SMOOTH);
    }
    st.setProp(smoothId, nSmooth);
    return;
  }
  int cur;
  if (st.getPropEx(smoothId, cur) && cur != 100 && --smoothCount <= 0)
  {
    smoothCount = 0;
    delEvents(obj, MASK_SMOOTH);
  }
  st.setProp(smoothId, 100);
}

// Moves a smoothed bar one step towards its target per call. It returns false throughout, whether
// or not something moved.
bool ScrollBarBhv::render(Object *obj, int, Tab<Object *> &)
{
  ObjStProps &st = obj->stProps;
  int s;
  if (!st.getPropEx(smoothId, s) || s > 99 || obj->children.size() < 3)
    return false;
  const float tx = st.getPropFloat(sliderXPosId, 0.f), ty = st.getPropFloat(sliderYPosId, 0.f);
  const float cx = st.getPropFloat(sliderCurXPosId, 0.f), cy = st.getPropFloat(sliderCurYPosId, 0.f);
  const float R = (float)round_half_up(st.getPropFloat(striveValueId, 0.f)), V = st.getPropFloat(curValueId, 0.f);
  // At rest nothing is written and no event is sent.
  if (cx == tx && cy == ty && V == R)
    return false;
  float nx, ny, nv;
  // Each step covers just a share of what is left, so the target would be approached without a
  // clear end. Once position and value are all within 0.02 they snap to it.
  if (fabsf(tx - cx) < 0.02f && fabsf(ty - cy) < 0.02f && fabsf(R - V) < 0.02f)
    nx = tx, ny = ty, nv = R;
  else
  {
    // The factor is a percentage of the remaining distance: with 25, a way from 0 to 100 goes to
    // 25, then 43.75.
    const float P = (float)s * 0.01f;
    const long double k = 1.0L - P;
    nx = (float)(cx * k + (long double)tx * P);
    ny = (float)(cy * k + (long double)ty * P);
    nv = (float)(V * k + (long double)R * P);
  }
  st.setProp(sliderCurXPosId, pack_float_prop(nx));
  st.setProp(sliderCurYPosId, pack_float_prop(ny));
  Object *slider = obj->children[2];
  const int px = round_half_up(nx), py = round_half_up(ny);
  set_both_int2(slider, PROPID_POS, px, py);
  // The element is moved directly too, in screen coordinates, while the property holds the
  // position relative to the bar.
  if (slider->rendElem && obj->rendElem)
    slider->rendElem->x = obj->rendElem->x + px, slider->rendElem->y = obj->rendElem->y + py;
  mark_changed(slider);

  const int value = round_half_up(nv);
  set_both_int(obj, PROPID_VALUE, value);
  st.setProp(PROPID_VALUE, value);
  // The unrounded value is kept, since small steps would be lost if the next call started from the
  // rounded one.
  st.setProp(curValueId, pack_float_prop(nv));
  send_change(obj, INITIALIZER_INTERNAL_EVENT);
  return false;
}

int ScrollBarBhv::onAttach(Object *obj)
{
  ObjScene *scene = obj->scene;
  scene->errorMessage(ObjScene::MSG_INFO, "attached ScrollBar");
  // Paired with popProps() in onDetach(); changes to the bar's own properties come after it.
  obj->pushProps();
  obj->props.setProp(PROPID_CLASS, "base");

  Object *made[3];
  // The creation order fixes the indices used everywhere else: 0 and 1 are the buttons, 2 is the
  // slider.
  for (Object *&m : made)
    m = scene->createObject(obj, -1, -1);
  while (!obj->children.empty())
  {
    Object *c = obj->children.back();
    delete c;
    obj->children.pop_back();
  }
  for (Object *m : made)
    append_child(obj, m);

  // Read once, at attach; setValue() uses this stored copy.
  obj->stProps.setProp(minSliderSizeId, obj->finalProps.getPropInt(minSliderSizeId, 10));

  const bool vertical = is_vertical(obj);
  const char *tags[3] = {"ScrollButtonUp", "ScrollButtonDown", "ScrollSlider"};
  const char *classes[3] = {"next", "prev", "slider"};
  for (int i = 0; i < 3; i++)
  {
    Object *c = made[i];
    c->props.setProp(PROPID_TAG, tags[i]);
    c->props.setProp(PROPID_CLASS, classes[i]);
    c->props.setProp(PROPID_POSITION, "absolute");
    c->stProps.stFlags |= CHILD_FLAGS;
    // The slider gets no position or size here because setValue() computes both.
    if (i == 2)
      continue;
    if (i == 0)
      c->props.setProp(PROPID_POS, "p.padding.left,p.padding.top");
    else
    {
      c->props.setProp(PROPID_POS, vertical ? "padding.left,ph-h-p.padding.bottom" : "pw-w-p.padding.right,p.padding.top");
      // Hidden until afterRecalc() has placed the slider for the first time and clears this
      // property.
      c->props.setProp(PROPID_DISPLAY, "none");
    }
    c->props.setProp(PROPID_SIZE, vertical ? "pw, pw" : "ph, ph");
    report_changed(c);
  }

  mark_changed(obj);
  obj->applyCss(true, false);
  // Makes the next afterRecalc() place everything whatever sizes are stored, and lets that first
  // placement send a change event with the initializer kept below.
  obj->stProps.stFlags2 |= ST2_REFRESH_PENDING;
  obj->stProps.setProp(initTypeId, INITIALIZER_INIT);
  return 6;
}

// Gives back what this bar added to the shared counters before its children and properties go.
void ScrollBarBhv::onDetach(Object *obj)
{
  clearHotKeys(obj);
  int s;
  if (obj->stProps.getPropEx(smoothId, s) && s != 100 && --smoothCount <= 0)
  {
    smoothCount = 0;
    delEvents(obj, MASK_SMOOTH);
  }
  // A bar that goes while its buttons repeat would keep the shared repeat count and timer up for good.
  if (obj->stProps.stFlags2 & ST2_REPEAT)
    disarmRepeat(obj);
  if (obj->children.size() != 3 &&
      vesta_assert_failed(false, __FILE__, __LINE__, __func__, "obj->childrenCount() == 3", nullptr))
    VES_DEBUG_BREAK();
  while (!obj->children.empty())
  {
    Object *c = obj->children.back();
    delete c;
    obj->children.pop_back();
  }
  obj->popProps();
}

// Places the slider again when the bar or its buttons have changed size. The stored sizes are
// updated after a successful placement, so a failed one is tried again at the next layout.
void ScrollBarBhv::afterRecalc(Object *obj, int)
{
  IRenderElem *re = obj->rendElem;
  if (!re || obj->children.size() <= 2)
    return;
  checkProperty(obj);
  ObjStProps &st = obj->stProps;
  Object *up = obj->children[0], *down = obj->children[1], *slider = obj->children[2];
  const IPoint2 in = re->getSize(), us = elem_size_or_zero(up), ds = elem_size_or_zero(down);
  const bool pending = (st.stFlags2 & ST2_REFRESH_PENDING) != 0;
  auto buttonsChanged = [&]() {
    return st.getProp(lastUpXId, -1) != us.x || st.getProp(lastUpYId, -1) != us.y || st.getProp(lastDownXId, -1) != ds.x ||
           st.getProp(lastDownYId, -1) != ds.y;
  };
  auto storeButtons = [&]() {
    st.setProp(lastUpXId, us.x);
    st.setProp(lastUpYId, us.y);
    st.setProp(lastDownXId, ds.x);
    st.setProp(lastDownYId, ds.y);
  };

  if (pending || st.getProp(lastXSizeId, -1) != in.x || st.getProp(lastYSizeId, -1) != in.y)
  {
    // The shorter side sets the size of the square buttons: a bar of 20 by 300 gets 20 by 20.
    // Without a usable side it leaves before anything is stored, and a pending refresh stays
    // pending.
    const int m = in.x < in.y ? in.x : in.y;
    if (m < 1)
      return;
    set_both_int2(up, PROPID_SIZE, m, m);
    set_both_int2(down, PROPID_SIZE, m, m);
    set_both_int(slider, PROPID_WIDTH, m);
    set_both_int(slider, PROPID_HEIGHT, m);
    if (slider->rendElem)
      slider->rendElem->width = slider->rendElem->height = m;
    for (Object *c : obj->children)
      c->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    obj->scene->markChanged();
    // Only the first placement after attaching reports a change; later size changes move the
    // slider without an event.
    const int r = setValue(obj, roundedStrive(obj), (InitializerType)st.getProp(initTypeId, 0), false, !pending, false);
    if (r == SET_VALUE_FAILED)
      return;
    st.delProp(initTypeId);
    st.setProp(lastXSizeId, in.x);
    st.setProp(lastYSizeId, in.y);
    // These sizes were measured before the buttons were resized above. If layout then gives them
    // another size, the next pass sees the difference and places the slider again.
    storeButtons();
    if (pending)
    {
      st.stFlags2 &= ~ST2_REFRESH_PENDING;
      down->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
      mark_changed(down);
    }
  }
  else if (buttonsChanged())
  {
    // The value has not changed here, so no event is sent and the slider goes straight to its
    // place, without smoothing.
    if (setValue(obj, roundedStrive(obj), INITIALIZER_INIT, false, true, true) != SET_VALUE_FAILED)
      storeButtons();
  }
}

// A press on the slider starts a drag; a press elsewhere just arms the repeat. The release ends
// the drag or takes one step, so a short click moves the value once.
int ScrollBarBhv::mouseLBtn(Object *obj, short x, short y, bool up, int btns)
{
  if (obj->children.size() < 3)
    return 0;
  ObjScene *scene = obj->scene;
  ObjStProps &st = obj->stProps;
  Object *upBtn = obj->children[0], *downBtn = obj->children[1], *slider = obj->children[2];
  IRenderElem *se = slider->rendElem;
  const bool vertical = is_vertical(obj);
  const bool sliderShown = displayed(slider) && se;
  const int mn = obj->finalProps.getPropInt(PROPID_MIN, 0), mx = obj->finalProps.getPropInt(PROPID_MAX, 0);

  if (!up)
  {
    if (btns & 0x60000000)
      return 0;
    if (sliderShown && inside(se, x, y))
    {
      setEvents(obj, MASK_DRAG);
      scene->mouseCaptureReq = obj;
      // Remembers where the slider was gripped: a press at 57 on a slider starting at 50 stores 7,
      // and mouseMove() subtracts it so the slider does not jump.
      st.setProp(dragPointId, vertical ? y - se->y : x - se->x);
      return 0;
    }
    int dir;
    if (inside(upBtn->rendElem, x, y))
      dir = -1;
    else if (inside(downBtn->rendElem, x, y))
      dir = 1;
    else if (!sliderShown)
      return 6;
    else
      dir = (vertical ? y >= se->y : x >= se->x) ? 1 : -1;
    // The repeat goes the way the release and the wheel go, also on a reversed range.
    if (mx < mn)
      dir = -dir;
    // The signed step is fixed at the press; timerEvent() adds it as it stands.
    st.setProp(PROPID_VAR, dir * getStep(obj));
    setEvents(obj, MASK_REPEAT);
    scene->markChanged();
    // A second press without a release must not count the same bar twice.
    if (!(st.stFlags2 & ST2_REPEAT))
      repeatCount++;
    st.stFlags2 |= ST2_REPEAT | ST2_REPEAT_DELAY;
    st.setProp(PROPID_TIMER_TIMENOW, 0);
    return 6;
  }

  if (scene->mouseCaptureObj)
  {
    mark_changed(obj);
    scene->mouseCaptureReq = nullptr;
    delEvents(obj, MASK_DRAG);
    st.delProp(dragPointId);
    IRenderElem *re = obj->rendElem, *ue = upBtn->rendElem, *de = downBtn->rendElem;
    float fraction = 0;
    if (re && se)
    {
      double num, div;
      if (vertical)
      {
        num = se->y - (ue ? ue->y + ue->height : 0);
        div = re->height - se->height - (ue ? ue->height : 0) - (de ? de->height : 0) - re->paddingT - re->paddingB;
      }
      else
      {
        num = se->x - (ue ? ue->x + ue->width : 0);
        div = re->width - se->width - (ue ? ue->width : 0) - (de ? de->width : 0) - re->paddingL - re->paddingR;
      }
      // When the slider fills the whole track there is no way to travel, and the division is
      // replaced by 0, which stands for "min".
      fraction = fabs(div) <= 4e-19 ? 0.f : (float)(num / div);
    }
    setValue(obj, mn + (int)((float)(mx - mn) * fraction), INITIALIZER_INPUT, false, false, false);
    return 6;
  }
  // Stopped before the step below, so the timer cannot add to it after the release.
  if (st.stFlags2 & ST2_REPEAT)
    disarmRepeat(obj);
  int target;
  if (inside(upBtn->rendElem, x, y))
    target = stepTarget(obj, -1);
  else if (inside(downBtn->rendElem, x, y))
    target = stepTarget(obj, 1);
  else
  {
    // A release over the slider without a drag leaves the value alone.
    if (!sliderShown || inside(se, x, y))
      return 6;
    const IPoint2 b = se->getBoxSize();
    const bool before = vertical ? y < se->y + b.y / 2 : x < se->x + b.x / 2;
    target = stepTarget(obj, before ? -1 : 1);
  }
  setValue(obj, target, INITIALIZER_INPUT, false, false, false);
  return 6;
}

// Moves the slider with the pointer first and derives the value from where it ends up, the reverse
// of setValue().
int ScrollBarBhv::mouseMove(Object *obj, short x, short y, int btns)
{
  if ((btns & 0x60000000) || obj->children.size() < 3)
    return 0;
  IRenderElem *re = obj->rendElem, *se = obj->children[2]->rendElem;
  if (!re || !se)
    return 0;
  Object *upBtn = obj->children[0], *downBtn = obj->children[1], *slider = obj->children[2];
  IRenderElem *ue = upBtn->rendElem, *de = downBtn->rendElem;
  ObjStProps &st = obj->stProps;
  const bool vertical = is_vertical(obj);
  const IPoint2 ub = box_size(upBtn), db = box_size(downBtn);
  const int drag = (int)st.getProp(dragPointId, 0);
  int pos, lo, hi, len;
  if (vertical)
  {
    pos = y - drag;
    lo = re->y + re->paddingT + ub.y;
    hi = re->y + re->height - re->paddingB - db.y;
    len = se->height;
  }
  else
  {
    pos = x - drag;
    lo = re->x + re->paddingL + ub.x;
    hi = re->x + re->width - re->paddingR - db.x;
    len = se->width;
  }
  // The far end is checked first so that the near end wins when the slider is longer than its
  // track. With limits 20 and 60 and a length of 50, a position of 30 goes back to 10 and then to
  // 20.
  if (pos + len > hi)
    pos = hi - len;
  if (pos < lo)
    pos = lo;
  if (vertical)
    se->y = pos;
  else
    se->x = pos;
  const int rx = se->x - re->x, ry = se->y - re->y;
  set_both_int2(slider, PROPID_POS, rx, ry);
  int s;
  const bool smoothing = st.getPropEx(smoothId, s) && s != 100;
  // Target and current position are set to the same place, so render() does not make the slider
  // lag behind the pointer.
  if (smoothing)
  {
    st.setProp(sliderXPosId, pack_float_prop((float)rx));
    st.setProp(sliderYPosId, pack_float_prop((float)ry));
    st.setProp(sliderCurXPosId, pack_float_prop((float)rx));
    st.setProp(sliderCurYPosId, pack_float_prop((float)ry));
  }
  double num, div;
  if (vertical)
  {
    num = se->y - (ue ? ue->y + ue->height : 0);
    div = re->height - se->height - (ue ? ue->height : 0) - (de ? de->height : 0) - re->paddingT - re->paddingB;
  }
  else
  {
    num = se->x - (ue ? ue->x + ue->width : 0);
    div = re->width - se->width - (ue ? ue->width : 0) - (de ? de->width : 0) - re->paddingL - re->paddingR;
  }
  const long double fraction = fabs(div) <= 4e-19 ? 0 : (long double)num / div;
  const int mn = obj->finalProps.getPropInt(PROPID_MIN, 0), mx = obj->finalProps.getPropInt(PROPID_MAX, 0);
  const long double v = mn + (long double)(mx - mn) * fraction;
  const int value = (int)floorl(v + 0.5L);
  if (smoothing)
  {
    // Gives the current value directly, since setValue() leaves the writing to render() when
    // smoothing is on.
    st.setProp(striveValueId, pack_float_prop((float)v));
    st.setProp(curValueId, pack_float_prop((float)v));
    set_both_int(obj, PROPID_VALUE, value);
    st.setProp(PROPID_VALUE, value);
  }
  // Here only the value and the event are wanted; the slider is already in place.
  setValue(obj, value, INITIALIZER_INPUT, true, false, false);
  obj->scene->markChanged();
  return 6;
}

void ScrollBarBhv::timerEvent(Object *obj, float dt)
{
  // The shared count is zero, so no bar is repeating and the timer is of no use.
  if (repeatCount <= 0)
  {
    delEvents(obj, MASK_REPEAT);
    return;
  }
  ObjStProps &st = obj->stProps;
  // The events may be on for another bar; this one has nothing to repeat.
  if (!(st.stFlags2 & ST2_REPEAT))
    return;
  const int64_t now = st.incProp(PROPID_TIMER_TIMENOW, (int)(dt * 100.0f));
  if (st.stFlags2 & ST2_REPEAT_DELAY)
  {
    // The first repeat waits until the counter reaches 20. With dt = 0.05 each call adds 5, so the
    // fourth call passes.
    if (now < 20)
      return;
    st.stFlags2 &= ~ST2_REPEAT_DELAY;
  }
  if (st.getProp(PROPID_TIMER_TIME, 0) >= now)
    return;
  const int var = (int)st.getProp(PROPID_VAR, 0);
  const int target = roundedStrive(obj) + var;
  const int r = setValue(obj, target, INITIALIZER_INPUT, false, false, false);
  st.setProp(PROPID_TIMER_TIMENOW, 0);
  obj->scene->markChanged();
  // A result short of the target means the end of the range was reached: from 98 with a step of 7
  // and a maximum of 100 the target is 105 and the result 100, so the repeat stops.
  if ((var > 0 && r < target) || (var < 0 && r > target))
    disarmRepeat(obj);
}

int ScrollBarBhv::mouseHover(Object *obj, bool over)
{
  // Takes away just the events; the repeat bit and the shared count are left to disarmRepeat().
  if (!over)
    delEvents(obj, MASK_REPEAT);
  return 0;
}

int ScrollBarBhv::mouseWheel(Object *obj, short, short, bool up, int)
{
  // Turning up moves towards "min", as the first button does.
  setValue(obj, stepTarget(obj, up ? -1 : 1), INITIALIZER_INPUT, false, false, false);
  return 10;
}

int ScrollBarBhv::joystickEvent(Object *obj, HumanInput::IGenJoystick *, int btn, bool, const HumanInput::ButtonBits &)
{
  // Without this setting the input is left to others.
  if (!ObjScene::useRightStickForScroll)
    return 0;
  int dir;
  if (btn == 22 || btn == 25)
    dir = 1;
  else if (btn == 23 || btn == 24)
    dir = -1;
  else
    return 0;
  setValue(obj, stepTarget(obj, dir), INITIALIZER_INPUT, false, false, false);
  return 10;
}

void ScrollBarBhv::regHotKeys(Object *obj)
{
  const struct
  {
    int id;
    const char *def;
  } keys[] = {{shortcutUpId, "PageUp"}, {shortcutDownId, "PageDown"}, {shortcutRightId, "PageUp"},
    {shortcutLeftId, "PageDown"}, {shortcutHomeId, "Home"}, {shortcutEndId, "End"}};
  for (const auto &k : keys)
  {
    // An empty text counts as missing and gets the default key as well.
    const char *s = obj->finalProps.getProp(k.id);
    obj->stProps.setProp(k.id, obj->scene->regShortcut(s && *s ? s : k.def));
  }
}

void ScrollBarBhv::clearHotKeys(Object *obj)
{
  for (int id : {shortcutUpId, shortcutDownId, shortcutRightId, shortcutLeftId, shortcutHomeId, shortcutEndId})
    obj->stProps.delProp(id);
}

// Finds the target first and applies it on the press; the release of a matching key is answered
// without a change.
int ScrollBarBhv::processShortcut(Object *obj, int sc_idx, bool pressed)
{
  ObjScene *scene = obj->scene;
  auto match = [&](int pid) { return scene->isShortcutInGroup((int)obj->stProps.getProp(pid, -1), sc_idx); };
  const bool vertical = is_vertical(obj);
  const int step = getStep(obj), base = roundedStrive(obj);
  int target;
  // Up and down share their default keys with right and left. They must be tested first, or
  // PageDown on a vertical bar would match the left shortcut and be turned down.
  if (vertical && match(shortcutUpId))
    target = base - step;
  else if (vertical && match(shortcutDownId))
    target = base + step;
  else if (match(shortcutLeftId))
  {
    // A vertical bar leaves the sideways keys unhandled.
    if (vertical)
      return 0;
    target = base - step;
  }
  else if (match(shortcutRightId))
  {
    if (vertical)
      return 0;
    target = base + step;
  }
  else if (match(shortcutHomeId))
    target = obj->finalProps.getPropInt(PROPID_MIN, 0);
  else if (match(shortcutEndId))
    target = obj->finalProps.getPropInt(PROPID_MAX, 0);
  else
    return 0;
  if (!pressed)
    return 2;
  setValue(obj, target, INITIALIZER_INPUT, false, false, false);
  return 10;
}

void ScrollBarBhv::warnCmd(Object *obj, int cmd, int type)
{
  // A missing name becomes an empty text, as a null pointer must not reach %s.
  const char *name = getBhvNameSlow();
  obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", name ? name : "", cmd, type);
}

int ScrollBarBhv::onCmd(Object *obj, int cmd, int type, void *data)
{
  if (cmd == 15)
    return false;
  if (cmd == GUI_CMD_FULL_CHANGE_QUERY || cmd == GUI_CMD_MODAL_DISABLE)
    return true;
  // The cases below read data as an int, so other types are refused before it is touched.
  if (type != VALUE_TYPE_NONE && type != VALUE_TYPE_INT)
  {
    warnCmd(obj, cmd, type);
    return false;
  }
  const bool vertical = is_vertical(obj);
  // Null data counts as 0, which setValue() then brings into the range.
  const int in = data ? *(const int *)data : 0;
  switch (cmd)
  {
    case 0: setValue(obj, in, INITIALIZER_INTERNAL_EVENT, false, false, false); return true;
    case 1:
      if (data)
        *(int *)data = obj->props.getPropInt(PROPID_VALUE, 0);
      return true;
    case 5:
      if (type != VALUE_TYPE_NONE)
        break;
      // Applies the bar's own value again, which clamps it to the present limits and places the
      // slider anew.
      setValue(obj, obj->props.getPropInt(PROPID_VALUE, 0), INITIALIZER_INTERNAL_EVENT, false, false, false);
      return true;
    case 6:
    case 7:
      // Command 6 is for horizontal bars and 7 for vertical ones. A mismatch is refused without a
      // warning, so a caller may offer both to a bar.
      if (vertical != (cmd == 7))
        return false;
      setValue(obj, in, INITIALIZER_INTERNAL_EVENT, false, false, true);
      return true;
    case 10:
    case 11:
      if (vertical != (cmd == 11))
        return false;
      // The length of the range without its direction: limits of 100 and 0 give 100.
      if (data)
        *(int *)data = abs(obj->finalProps.getPropInt(PROPID_MAX, 0) - obj->finalProps.getPropInt(PROPID_MIN, 0));
      return true;
    default: break;
  }
  warnCmd(obj, cmd, type);
  return false;
}

void register_std_behaviour_scroll_bar() { register_gui_behaviour(&bhv_scroll_bar); }
} // namespace vegui
