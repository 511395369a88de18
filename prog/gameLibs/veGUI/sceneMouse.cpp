// Mouse dispatch: presses, releases, double clicks, moves and hover, the wheel, focus by click, the pointer's
// cursor, transparency and under-window state.
#include "sceneInternal.h"
#include <veGUI/inputStandIn.h>
#include <veGUI/mousePointer.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stringHashTable.h>
#include <veGUI/renderElem.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/bhvUtils.h>
#include <veGUI/tooltip.h>
#include <humanInput/hiPointing.h>

namespace vegui
{
// Turns pointer presses, moves and wheel steps into object flags, focus changes and behaviour
// calls. mouseEventStart is the entry: it runs eventMouseObj on the captured object first, if
// there is one, and then on the objects of rendObjs from the end of the list. eventMouseObj
// updates one object's pressed and hovered bits and hands the event to findInputBehObj, which
// climbs the parents in search of a behaviour. Two sets of bits tie the steps together: the
// returned result, and the pass flags in out, through which one object closes the event for those
// visited later. A handled wheel step re-enters mouseEventStart as a move.
static bool in_list(const Tab<Object *> &l, const Object *o)
{
  for (const Object *e : l)
    if (e == o) return true;
  return false;
}

static int transparent_elem_type()
{
  // Looked up on the first call and kept for the rest of the run, so hit tests do no lookup by
  // name.
  static int t = get_gui_rendelem_type("transparent");
  return t;
}

bool ObjScene::isObjInputTransparent(const Object *obj)
{
  return (obj->rendElem && obj->rendElem->typeId == transparent_elem_type()) ||
         (obj->stProps.stFlags & OBJFLAG_INPUT_TRANSPARENT);
}

// Wider than isObjInputTransparent: whatever is transparent to input is also transparent to
// events, but not the other way round.
bool ObjScene::isObjEventTransparent(const Object *obj)
{
  return (obj->rendElem && obj->rendElem->typeId == transparent_elem_type()) ||
         (obj->stProps.stFlags & (OBJFLAG_INPUT_TRANSPARENT | OBJFLAG_EVENT_TRANSPARENT));
}

bool ObjScene::isObjHovered(const Object *obj)
{
  return obj->stProps.stFlags2 & OBJFLAG2_HOVERED;
}
bool ObjScene::isObjMouseOver(const Object *obj)
{
  return obj->stProps.stFlags2 & OBJFLAG2_MOUSE_OVER;
}

static void gui_event(ObjScene &s, int ev, Object *o, void *data)
{
  if (s.userEventNotify) s.userEventNotify->onGuiEvent(ev, o, data, INITIALIZER_INPUT);
}

// Returns true if the event was used: one of the top three result bits or bit 0x2 is set. A result
// of 0x18000000, a focus move plus an interactive release, does not count by itself. A move
// empties hoveredObjs, and the walk below fills it again.
bool ObjScene::mouseEventStart(short x, short y, int ev_mask, int btn, int btns, bool up)
{
  Object *saved = focusedObj;
  if (ev_mask & 0x4)
    hoveredObjs.clear();
  else if (focusedObj)
  {
    bool by_release = false;
    // A button is first tried as a shortcut of the focused object. If a behaviour there takes it,
    // no object under the pointer sees the event.
    int idx = choose_shortcut(shortcuts, KeyTableEvent{AccessKey::DEV_MOUSE, btn, up, 0, 0}, by_release);
    if (idx >= 0 && sendShortcutToBhv(focusedObj, idx, !by_release, nullptr)) return true;
  }

  tooltipHovered = false;
  char out = 0;
  // Moves come with btn -1 and get no bit; button 0 gives 1, button 1 gives 2 and button 2 gives
  // 4.
  int btn_bit = btn >= 0 ? 1 << btn : 0;
  int r;
  if (!mouseCaptureObj)
    r = eventMouseEx(x, y, ev_mask, btn_bit, btns, up, out);
  else
  {
    // Kept in a local, because a handler may change mouseCaptureObj during the first call and the
    // second must still skip the object already served. The second walk has pass flags of its own,
    // so the captured object does not block the others.
    Object *cap = mouseCaptureObj;
    r = eventMouseObj(x, y, ev_mask, btn_bit, btns, up, cap, out);
    r |= eventMouseEx(x, y, ev_mask, btn_bit, btns, up, cap);
  }
  // All three top bits together stand for a visible change; two of them only say that the object
  // was hit.
  if ((r & 0xE0000000) == 0xE0000000) isChanged = true;

  if (!(r & 0x2) && (((ev_mask & 0x2) && btn == 1) || ((ev_mask & 0x80) && !up)))
  {
    // Climbs from the focused object to the nearest one that lies under the pointer and is not
    // input transparent. An invalid object ends the climb, as its parent must not be read.
    Object *o = focusedObj;
    while (o && !(o->isValid() && o->hitTest(x, y) && !isObjInputTransparent(o))) o = o->isValid() ? o->parent : nullptr;
    if (o && userEventNotify)
    {
      // The listener gets the address of a local, which is good only for the duration of the call.
      if (btn == 1) gui_event(*this, EVENT_R_CLICK, o, &up);
      if ((ev_mask & 0x80) && !up) gui_event(*this, EVENT_DBL_CLICK, o, nullptr);
    }
  }

  // No object listed as hovered in this move fed the tooltip, so its old contents go.
  if ((ev_mask & 0x4) && !tooltipHovered && tooltip) tooltip->clearData();

  // Releasing a button on an interactive object drops the focus, provided this event left the
  // focus where it was and the focused object is not hovered. eventMouseObj sets the 0x08000000
  // bit for this test.
  if (up && (r & 0x08000000) && saved && saved == focusedObj && !(saved->stProps.stFlags2 & OBJFLAG2_HOVERED))
    selectTrg(nullptr, true, true);

  return (r & 0xE0000002) != 0;
}

// Pass flags after one object of a walk: whether it blocks, consumed the event or moved the focus.
static void note_pass(char &out, int r, const Object *o)
{
  if (r & 0xC0000000)
  {
    // 0x22 is two flags in one: 0x02 stops presses and move calls on later objects, 0x20 stops
    // them from becoming hovered.
    if (!ObjScene::isObjInputTransparent(o)) out |= 0x22;
    // Closes the behaviour search for later objects; an event-transparent object can be hit
    // without closing it.
    if ((r & 0x80000000) && !ObjScene::isObjEventTransparent(o)) out |= 0x08;
  }
  if (r & 0x10000000) out |= 0x40;
}

int ObjScene::eventMouseEx(short x, short y, int ev_mask, int btn_bit, int btns, bool up, char &out)
{
  Tab<Object *> objs(rendObjs); // behaviours may change the list
  int res = 0;
  for (intptr_t i = objs.size() - 1; i >= 0; i--)
  {
    Object *o = objs[i];
    // The copy may hold objects that a handler has removed since, so membership in the live list
    // is tested before anything reads the object.
    if (!in_list(rendObjs, o) || obj_disabled(o) || obj_modal_locked(o)) continue;
    int r = eventMouseObj(x, y, ev_mask, btn_bit, btns, up, o, out);
    res |= r;
    // The object may have left the list during its own call; its flags are read only if it is
    // still there.
    if (in_list(rendObjs, o)) note_pass(out, r, o);
  }
  return res;
}

// The walk used beside a captured object. It leaves out note_pass, so being hit does not close the
// event for later objects; only flags set inside eventMouseObj carry on.
int ObjScene::eventMouseEx(short x, short y, int ev_mask, int btn_bit, int btns, bool up, Object *except)
{
  Tab<Object *> objs(rendObjs);
  // Pass flags of this event's walk only, so that no bit carries over to later events.
  char flags = 0;
  int res = 0;
  for (intptr_t i = objs.size() - 1; i >= 0; i--)
  {
    Object *o = objs[i];
    if (o == except || !in_list(rendObjs, o) || obj_modal_locked(o) || obj_disabled(o)) continue;
    res |= eventMouseObj(x, y, ev_mask, btn_bit, btns, up, o, flags);
  }
  return res;
}

// Serves a subtree, children from last to first and then the object itself, so children can close
// the event for their parent. A popup is passed over once flag 0x01 is set.
int ObjScene::eventMouse(short x, short y, int ev_mask, int btn_bit, int btns, bool up, Object *obj, char &out)
{
  if (!obj || obj_hidden(obj) || obj_modal_locked(obj) || ((obj->stProps.stFlags & OBJFLAG_POPUP) && (out & 0x01))) return 0;
  int res = 0;
  for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
  {
    // A handler may have shortened the child list, so the index is tested again on each step.
    if (i >= obj->children.size()) continue;
    Object *c = obj->children[i];
    res |= eventMouse(x, y, ev_mask, btn_bit, btns, up, c, out);
    note_pass(out, res, c);
  }
  return res | eventMouseObj(x, y, ev_mask, btn_bit, btns, up, obj, out);
}

int ObjScene::eventMouseObj(short x, short y, int ev_mask, int btn_bit, int btns, bool up, Object *obj, char &out)
{
  if (!obj || !obj->isValid() || !obj->rendElem) return 0;
  // The state on entry is kept, because behaviours and the code below change both the flags and
  // out, while later decisions must compare with the state before the event.
  const uint32_t st2 = obj->stProps.stFlags2;
  const bool pressed0 = st2 & OBJFLAG2_PRESSED;
  const char out0 = out;
  const bool tr = isObjInputTransparent(obj);
  const bool hit = obj->hitTest(x, y);
  int res = hit && !tr ? (int)0x80000000 : 0;
  bool touch_hit = HumanInput::stg_pnt.touchScreen && obj->touchIncHitTest(x, y);
  // Tells behaviours through the top bit of btns that this press is a double click.
  if (ev_mask & 0x80) btns |= (int)0x80000000;

  int mask2 = 0, btns2 = 0;
  bool variant = false;
  if (ev_mask & 0x3)
  {
    if (!hit && !touch_hit)
    {
      // A button event off the object goes only to behaviours that also subscribe to 0x20. A left
      // press, mask 0x1, then needs 0x21.
      mask2 = ev_mask | 0x20;
      btns2 = btns | 0x40000000;
      variant = true;
    }
    else if (!up && !(out0 & 0x02) && !pressed0)
    {
      if (obj->stProps.stFlags & OBJFLAG_TRANSITION) regEffectObj(obj, false);
      // Focus moves at most once per pass as long as something is focused: 0x40 records that an
      // earlier object took it. Capture and input transparency also rule it out.
      if (!mouseCaptureObj && !((out & 0x40) && focusedObj) && !tr)
      {
        // The object's own property wins; the scene's default counts only where the property is
        // absent.
        bool focusable = obj->finalProps.findRow(PROPID_MOUSE_FOCUSABLE) >= 0
                             ? obj->finalProps.cmpProp(PROPID_MOUSE_FOCUSABLE, BSID_yes)
                             : mouseClickCanChangeFocus;
        if (focusable)
        {
          res |= 0x10000000;
          out |= 0x40;
          selectTrg(obj, true, true);
        }
      }
      obj->stProps.stFlags2 |= OBJFLAG2_PRESSED;
    }
    else if (up && pressed0)
    {
      if (obj->stProps.stFlags & OBJFLAG_TRANSITION) regEffectObj(obj, false);
      obj->stProps.stFlags2 &= ~OBJFLAG2_PRESSED;
      // Holds for button bits 1 and 2, but not for 4, the third button.
      if (obj->finalProps.cmpProp(PROPID_INTERACTIVE, BSID_yes) && btn_bit < 3) res |= 0x08000000;
    }
    else
    {
      // The pointer is on the object but the usual press and release pair does not apply, as with
      // a release whose press began elsewhere or a press that was blocked. Behaviours need 0x10 in
      // their mask to hear of it.
      mask2 = ev_mask | 0x10;
      btns2 = btns | 0x20000000;
      variant = true;
    }

    if (!variant)
    {
      mark_obj_changed(obj);
      report_changed(obj);
      if (!tr) res |= 0xE0000000;
      // hit is passed as true even if only the touch test succeeded, so a near touch acts like a
      // direct one.
      if (!(out & 0x08)) res |= findInputBehObj(obj, ev_mask, true, btn_bit, btns, up, out, x, y);
      return res;
    }
  }
  else if (ev_mask & 0x44)
  {
    // On a touch screen the touch test keeps hover alive only while the object is pressed.
    touch_hit = touch_hit && (obj->stProps.stFlags2 & OBJFLAG2_PRESSED);
    bool called = false;
    if (!(out0 & 0x02) && (obj->bhvCommonMask & ev_mask) == (uint32_t)ev_mask)
    {
      bool alive = true;
      // A captured object gets moves even when the pointer has left it. Others that are not hit
      // need 0x10 in their mask, and see 0x60000000 in btns as the sign of being outside.
      if (hit || obj == mouseCaptureObj)
        alive = for_bhv_rev(obj, ev_mask,
                            [&](IBehaviour *b)
                            {
                              called = true;
                              res |= (b->overrides(BHV_SLOT_MOUSE_MOVE) ? b->mouseMove(obj, x, y, btns) : 0);
                              return false;
                            });
      else if ((obj->bhvCommonMask & (ev_mask | 0x10)) == (uint32_t)(ev_mask | 0x10))
        alive = for_bhv_rev(obj, ev_mask | 0x10,
                            [&](IBehaviour *b)
                            {
                              called = true;
                              res |= (b->overrides(BHV_SLOT_MOUSE_MOVE) ? b->mouseMove(obj, x, y, btns | 0x60000000) : 0);
                              return false;
                            });
      // A behaviour may have destroyed the object; nothing of it may be read from here on.
      if (!alive) return res;
    }
    if (called) takeMouseCapture();
    if (hit && !tr) res |= 0xC0000000;

    auto hover_listed = [&]()
    {
      hoveredObjs.push_back(obj);
      // The first hovered object that supplies a tooltip keeps it for the whole move.
      if (!tooltipHovered && tooltip) tooltipHovered = tooltip->hoverOnObj(obj, x, y);
    };
    // During a capture the other objects keep their hover state as it was; they are only listed
    // again, since the list was emptied at the start of the move.
    if (mouseCaptureObj && obj != mouseCaptureObj)
    {
      if (st2 & OBJFLAG2_HOVERED) hover_listed();
      return res;
    }

    // Mouse-over follows the bare hit test, so covered objects get it too, whereas hover below
    // respects the blocking flag 0x20.
    if (((st2 & OBJFLAG2_MOUSE_OVER) != 0) != hit)
    {
      if (hit)
      {
        obj->stProps.stFlags2 |= OBJFLAG2_MOUSE_OVER;
        gui_event(*this, EVENT_MOUSE_ENTER, obj, nullptr);
      }
      else
      {
        obj->stProps.stFlags2 &= ~OBJFLAG2_MOUSE_OVER;
        gui_event(*this, EVENT_MOUSE_LEAVE, obj, nullptr);
      }
      mark_obj_changed(obj);
    }

    const bool want = (hit && !(out0 & 0x20)) || touch_hit;
    const bool hovered0 = st2 & OBJFLAG2_HOVERED;
    if (want == hovered0)
    {
      if (hovered0) hover_listed();
      return res;
    }
    if (want && !ObjScene::getGamepadCursorController()->isMovingToTarget())
    {
      obj->stProps.stFlags2 |= OBJFLAG2_HOVERED;
      hover_listed();
      if (out0 & 0x02)
        res |= 0xC0000000;
      else
      {
        // Leaving the object cleared its pressed bit along with hover, so a captured object looks
        // pressed again when the pointer comes back with the button held.
        if (obj == mouseCaptureObj)
        {
          if (obj->stProps.stFlags & OBJFLAG_TRANSITION) regEffectObj(obj, false);
          obj->stProps.stFlags2 |= OBJFLAG2_PRESSED;
        }
        mark_obj_changed(obj);
        res |= 0xE0000000;
        // The first object to choose a cursor sets 0x04, and objects visited later cannot replace
        // it.
        if (mousePointer && !(out0 & 0x04) && !tr)
        {
          mousePointer->setCursor(obj->finalProps.getProp(PROPID_CURSOR), false);
          out |= 0x04;
        }
      }
    }
    else if (!(!(out0 & 0x04) && hit) && (obj->stProps.stFlags2 & OBJFLAG2_HOVERED))
    {
      if (obj->stProps.stFlags & OBJFLAG_TRANSITION) regEffectObj(obj, false);
      // Pressed goes with hover, so a later release outside is not taken for a completed click.
      obj->stProps.stFlags2 &= ~(OBJFLAG2_HOVERED | OBJFLAG2_PRESSED);
      mark_obj_changed(obj);
      res |= 0x20000000;
      // The normal cursor returns only if no object in this walk has chosen one.
      if (mousePointer && !(out & 0x04) && !tr) mousePointer->setCursor(mousePointer->normalIdx, false);
    }
    gui_event(*this, hit ? EVENT_HOVER : EVENT_UNHOVER, obj, nullptr);
    res |= findInputBehObj(obj, 0x40, hit, 0, btns, up, out, x, y);
    return res;
  }

  if (variant && (obj->bhvCommonMask & mask2) == (uint32_t)mask2)
  {
    bool alive = for_bhv_rev(obj, mask2,
                             [&](IBehaviour *b)
                             {
                               // Either property may be missing, and a null pointer must not reach
                               // %s.
                               const char *tag = obj->props.getProp(PROPID_TAG), *text = obj->props.getProp(PROPID_TEXT);
                               errorMessageF(MSG_INFO, "EXT: [%s][%s]", tag ? tag : "", text ? text : "");
                               if (ev_mask & 0x1)
                                 res |= (b->overrides(BHV_SLOT_MOUSE_L_BTN) ? b->mouseLBtn(obj, x, y, up, btns2) : 0);
                               else
                                 res |= (b->overrides(BHV_SLOT_MOUSE_EXT_BTN) ? b->mouseExtBtn(obj, x, y, btn_bit, up, btns2) : 0);
                               return false;
                             });
    if (!alive) return res;
    takeMouseCapture();
  }
  if (!(out & 0x08)) res |= findInputBehObj(obj, ev_mask, hit, btn_bit, btns, up, out, x, y);
  return res;
}

// Offers the event to the behaviours of obj and, if they leave it alone, to its ancestors. The
// climb goes on only past input-transparent objects and past disabled or modally locked ones whose
// behaviours match; an opaque object ends it.
int ObjScene::findInputBehObj(Object *obj, int ev_mask, bool hit, int btn_bit, int btns, bool up, char &out, short x, short y)
{
  focusChangedInPass = false;
  if (!obj) return 0;
  int res = 0;
  for (Object *o = obj; o;)
  {
    // The parent of a destroyed object cannot be read: the walk ends there.
    if (!o->isValid()) break;
    // All bits of ev_mask must be present, and during a capture only the captured object
    // qualifies.
    if ((o->bhvCommonMask & ev_mask) == (uint32_t)ev_mask && (!mouseCaptureObj || o == mouseCaptureObj))
    {
      if (obj_disabled(o) || obj_modal_locked(o))
      {
        o = o->parent;
        continue;
      }
      if (hit)
      {
        bool alive = for_bhv_rev(o, ev_mask,
                                 [&](IBehaviour *b)
                                 {
                                   int t = 0;
                                   if (ev_mask & 0x4)
                                     t = (b->overrides(BHV_SLOT_MOUSE_MOVE) ? b->mouseMove(o, x, y, btns) : 0);
                                   else if (ev_mask & 0x1)
                                     t = (b->overrides(BHV_SLOT_MOUSE_L_BTN) ? b->mouseLBtn(o, x, y, up, btns) : 0);
                                   else if (ev_mask & 0x2)
                                     t = (b->overrides(BHV_SLOT_MOUSE_EXT_BTN) ? b->mouseExtBtn(o, x, y, btn_bit, up, btns) : 0);
                                   else if (ev_mask & 0x40)
                                     t = (b->overrides(BHV_SLOT_MOUSE_HOVER) ? b->mouseHover(o, true) : 0);
                                   // Result bits 0x2 and 0x4 close the behaviour search for
                                   // objects visited later, too.
                                   if (t & 0x6) out |= 0x08;
                                   if (t) res |= 0xE0000000;
                                   res |= t;
                                   return false;
                                 });
        if (!alive) break;
        takeMouseCapture();
        // Any answer other than zero sets the top bit above, so one interested behaviour ends the
        // climb.
        if (res & 0x80000000)
        {
          out |= 0x08;
          break;
        }
      }
      else
      {
        bool any = false;
        bool alive = for_bhv_rev(o, ev_mask,
                                 [&](IBehaviour *b)
                                 {
                                   int t = (b->overrides(BHV_SLOT_MOUSE_HOVER) ? b->mouseHover(o, false) : 0);
                                   if (t)
                                   {
                                     res |= 0x20000000 | t;
                                     any = true;
                                   }
                                   return false;
                                 });
        if (!alive || any) break;
      }
    }
    if (isObjInputTransparent(o))
    {
      o = o->parent;
      continue;
    }
    // Only the object the search began at counts as hit, not an ancestor reached through it.
    if (o == obj && hit) res |= 0xC0000000;
    break;
  }
  // Passes on a focus change made by a behaviour, so that later objects in the walk do not take
  // the focus again.
  if (focusChangedInPass) out |= 0x40;
  return res;
}

static bool takes_wheel(const Object *o)
{
  return !(o->stProps.stFlags & (OBJFLAG_EVENT_TRANSPARENT | OBJFLAG_DISABLED | OBJFLAG_HIDE | OBJFLAG_NONE)) &&
         !obj_modal_locked(o) && (o->bhvCommonMask & 0x8);
}

// The wheel on one object's behaviours; the OR of their results.
static int wheel_bhvs(Object *o, short x, short y, bool up, int btns)
{
  int res = 0;
  for_bhv_rev(o, 0x8,
              [&](IBehaviour *b)
              {
                res |= (b->overrides(BHV_SLOT_MOUSE_WHEEL) ? b->mouseWheel(o, x, y, up, btns) : 0);
                // Answers true as soon as the collected result holds 0x2 or 0x8.
                return (res & 0xA) != 0;
              });
  return res;
}

bool ObjScene::mouseWheelStart(short x, short y, int btns, bool up)
{
  // A capture is exclusive: if its object does not use the wheel, nothing else is tried.
  if (mouseCaptureObj)
  {
    Object *c = mouseCaptureObj;
    if (!takes_wheel(c)) return false;
    int res = wheel_bhvs(c, x, y, up, btns);
    takeMouseCapture();
    if (!res) return false;
    mouseEventStart(x, y, 4, -1, btns, false);
    return true;
  }
  for (intptr_t i = rendObjs.size() - 1; i >= 0; i--)
  {
    // Works on the live list, which a behaviour may shorten, so the index is tested before use.
    if (i >= rendObjs.size()) continue;
    Object *o = rendObjs[i];
    if (!takes_wheel(o) || !o->hitTest(x, y)) continue;
    if (wheel_bhvs(o, x, y, up, btns))
    {
      // Hovering follows the content that scrolled under the pointer.
      mouseEventStart(x, y, 4, -1, btns, false);
      return true;
    }
  }
  // With no taker under the pointer the focused object gets the wheel, wherever the pointer is.
  if (focusedObj) return mouseWheelEvent(focusedObj, x, y, up, btns) != 0;
  return false;
}

int ObjScene::mouseWheelEvent(Object *obj, short x, short y, bool up, int btns)
{
  if (!obj || !takes_wheel(obj)) return 0;
  int res = wheel_bhvs(obj, x, y, up, btns);
  if (res) mouseEventStart(x, y, 4, -1, btns, false);
  return res;
}

void ObjScene::updateObjectsUnderWindowState()
{
  for (Object *o : rendObjs) o->stProps.stFlags2 &= ~OBJFLAG2_UNDER_WINDOW;
  for (Object *w : windowObjs)
  {
    if (!w->rendElem || (w->stProps.stFlags & (OBJFLAG_EVENT_TRANSPARENT | OBJFLAG_DISABLED | OBJFLAG_HIDE | OBJFLAG_NONE)))
      continue;
    const IRenderElem *we = w->rendElem;
    for (intptr_t i = rendObjs.size() - 1; i >= 0; i--)
    {
      Object *o = rendObjs[i];
      // Bits that individual behaviours own keep an object out of the test.
      if (!o->rendElem || (o->stProps.stFlags2 & (0x02 | 0x08 | 0x40 | 0x80))) continue;
      // The anchor is in percent of the object's size, its centre by default. With x 100, width
      // 200 and an anchor of 25, the tested point is at 150.
      int ax = 50, ay = 50;
      int a = 0, b = 0;
      if (o->finalProps.getPropInt2(PROPID_MOUSE_POINTER_ANCHOR, a, b))
      {
        ax = a;
        ay = b;
      }
      const IRenderElem *e = o->rendElem;
      double px = e->x + ax * 0.01 * e->width, py = e->y + ay * 0.01 * e->height;
      // Only this one point decides, and the window's edges count as inside.
      if (px >= we->x && px <= we->x + we->width && py >= we->y && py <= we->y + we->height)
        o->stProps.stFlags2 |= OBJFLAG2_UNDER_WINDOW;
    }
  }
  // The contents of a window lie inside its own rectangle and were marked above. They are unmarked
  // after all windows are done, so a later window cannot mark them again.
  for (Object *w : windowObjs)
    if (w->rendElem && !obj_hidden(w)) clearUnderWindowBit(w);
}

void ObjScene::clearUnderWindowBit(const Object *obj)
{
  for (Object *c : obj->children)
  {
    c->stProps.stFlags2 &= ~OBJFLAG2_UNDER_WINDOW;
    clearUnderWindowBit(c);
  }
}

void ObjScene::clearAllUnderWindowFlag()
{
  for (Object *o : rendObjs) o->stProps.stFlags2 &= ~OBJFLAG2_UNDER_WINDOW;
}

bool ObjScene::pointInScene(short x, short y, Object *obj)
{
  if (!root) return false;
  if (!obj) obj = root;
  // Children are searched even if the parent misses the point, because a child may reach beyond
  // its parent.
  if (obj->rendElem && obj->pointInObj(x, y, isObjEventTransparent(obj))) return true;
  for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
  {
    Object *c = obj->children[i];
    if (!obj_hidden(c) && pointInScene(x, y, c)) return true;
  }
  return false;
}

Object *ObjScene::getObjUnderPos(int x, int y)
{
  // Coordinates are narrowed to 16 bits and so must lie between -32768 and 32767.
  return root ? root->getObjUnderPos((short)x, (short)y) : nullptr;
}
} // namespace vegui
