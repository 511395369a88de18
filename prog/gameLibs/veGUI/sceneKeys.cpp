// Keys, joystick buttons and gestures to the focus or the hovered object; shortcuts and access keys; the
// focus and tab navigation; enabling and disabling.
#include "sceneInternal.h"
#include <veGUI/inputStandIn.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stringHashTable.h>
#include <veGUI/tooltip.h>
#include <kernel/vestaAssert.h>

namespace vegui
{
// Carries key, joystick and gesture events to the behaviours of one chosen object, and moves the
// focus that mostly decides which object that is. A key event passes through stages until one
// takes it: the best matching shortcut, then the raw event for the target and its parents, then
// the access keys, which also reach the tree under the root. Joystick buttons are offered to
// objects under the pointer before that. Behaviours may destroy objects or move the focus while
// they run, so the walks hold an ObjLifeGuard and selectTrg reads focusedObj again after calling
// out. Enabling and disabling ends here too, since a disabled object has to give up the focus.
bool key_entry_counts(const AccessKey &entry, const KeyTableEvent &e, bool &by_release)
{
  const int n = entry.count();
  // An entry counts only if the event's own key is one of its codes; keys that merely happen to be
  // held don't trigger it. An entry with no codes therefore never counts.
  bool involves = false;
  by_release = false;
  bool joy_by_release = false;
  for (int i = 0; i < n; i++)
  {
    // A code holds the device in the high bits and the key in the low byte: 0x1C8 gives device 1
    // and key 200.
    const int dev = entry.codes[i] >> 8, k = entry.codes[i] & 0xFF;
    bool sat = false;
    switch (dev)
    {
    case AccessKey::DEV_KBD:
      if (e.dev == AccessKey::DEV_KBD)
      {
        // Codes above 239 may stand for more than one real key, so they get a second comparison
        // through cmpKbdKeyInternal.
        bool eq = k == e.key || (k > 239 && AccessKey::cmpKbdKeyInternal(k, e.key));
        involves |= eq;
        if (eq && e.release) by_release = true;
        // On a release the event's key may already read as up, so the event itself satisfies that
        // code; the other codes must still be held down.
        sat = (eq && e.release) || AccessKey::isKbdKeyDown(k);
      }
      else
        sat = AccessKey::isKbdKeyDown(k);
      break;
    case AccessKey::DEV_MOUSE:
      if (e.dev == AccessKey::DEV_MOUSE)
      {
        bool eq = k == e.key;
        involves |= eq;
        if (eq && e.release) by_release = true;
        sat = (eq && e.release) || AccessKey::isMouseBtnDown(k);
      }
      else
        sat = AccessKey::isMouseBtnDown(k);
      break;
    case AccessKey::DEV_JOY:
      if (e.dev == AccessKey::DEV_JOY)
      {
        // One virtual joystick key can map to several real buttons, so the test is whether the
        // event's button is among them.
        bool inv = AccessKey::getJoyRealKeys(e.joyNum, k).get((unsigned)e.joyBtn);
        involves |= inv;
        joy_by_release = inv && e.release;
        sat = joy_by_release || AccessKey::isJoyVirtualKeyPressed(e.joyNum, k);
      }
      else
        sat = AccessKey::isJoyVirtualKeyPressed(0, k); // the GUI's default joystick
      break;
    default:
      return false;
    }
    // One unsatisfied code rejects the whole entry. by_release may already be set by then, so
    // callers read it only after a true result.
    if (!sat) return false;
  }
  if (e.dev == AccessKey::DEV_JOY) by_release = joy_by_release;
  return involves;
}

// Scans from the last entry to the first and keeps the best match so far. More keys win, so with a
// two-key entry at index 0 and a one-key entry at index 2 both matching, index 2 is taken first
// and then replaced by 0. On equal counts the later entry stays, unless only the earlier one was
// matched by a release.
int choose_shortcut(const Tab<AccessKey> &table, const KeyTableEvent &e, bool &by_release)
{
  int best = -1, best_n = 0;
  bool best_rel = false;
  for (intptr_t i = table.size() - 1; i >= 0; i--)
  {
    bool rel = false;
    if (!key_entry_counts(table[i], e, rel)) continue;
    int n = table[i].count();
    if (best < 0 || n > best_n || (rel && !best_rel))
    {
      best = (int)i;
      best_n = n;
      best_rel = rel;
    }
  }
  by_release = best_rel;
  return best;
}

static bool is_arrow_key(int key)
{
  return key == 200 || key == 203 || key == 205 || key == 208;
}

// Access keys of the table that count for the event, last first, until one is taken.
static bool offer_access_keys(ObjScene &s, Object *target, const KeyTableEvent &e)
{
  // The index is tested again on each round because a behaviour may shorten the table during the
  // call. The target's chain of parents comes before the search from the root, so the object in
  // use has the first say.
  for (intptr_t i = s.accessKeys.size() - 1; i >= 0; i--)
  {
    if (i >= s.accessKeys.size()) continue;
    bool rel = false;
    if (!key_entry_counts(s.accessKeys[i], e, rel)) continue;
    if ((target && s.sendAccessKeyToBhvDown(target, (int)i, rel, nullptr)) ||
        (s.root && s.sendAccessKeyToBhvUp(s.root, (int)i, rel, nullptr)))
      return true;
  }
  return false;
}

// True means the key was taken. 0x1000 is the mask treated as a release here; any other mask
// counts as a press.
bool ObjScene::kbdEventStart(int ev_mask, int key)
{
  const bool released = ev_mask == 0x1000;
  const KeyTableEvent e{AccessKey::DEV_KBD, key, released, 0, 0};
  Object *target = getObjectForAction();
  if (target && !obj_modal_locked(target))
  {
    bool by_rel = false;
    int idx = choose_shortcut(shortcuts, e, by_rel);
    if (is_arrow_key(key) && !(idx >= 0 && by_rel))
    {
      // The flag is raised before the call so that it already holds while the behaviours run. It
      // stays up only if the shortcut is taken and is lowered again otherwise. An arrow key whose
      // shortcut matched by release goes through the other branch and leaves the flag alone.
      GamepadCursorController::isDirPadProcessed = true;
      if (idx >= 0 && sendShortcutToBhv(target, idx, true, nullptr)) return true;
      GamepadCursorController::isDirPadProcessed = false;
    }
    else if (idx >= 0 && sendShortcutToBhv(target, idx, !by_rel, nullptr))
      return true;
    // Only bits 0x6 count as handled. A result of 8 ends the walk inside kbdEvent, yet the key
    // still goes on to the access keys.
    if (!obj_hidden(target) && (kbdEvent(ev_mask, key, target) & 0x6))
    {
      isChanged = true;
      return true;
    }
  }
  else
  {
    if (is_arrow_key(key)) GamepadCursorController::isDirPadProcessed = false;
    // A modally locked target must not be the start of the access key walk; with null, only the
    // search from the root remains.
    target = nullptr;
  }
  return offer_access_keys(*this, target, e);
}

// Walks up from obj offering the event to the behaviours that share a bit of `bits` (any_bit) or have all of
// them; returns the results of the first object that answered.
template <class F> static int walk_up_bhvs(Object *obj, uint32_t bits, bool stop_below_hidden, F &&call)
{
  // Within one object the results are combined, and bits 0xA stop the remaining behaviours. With a
  // result of 2 the next behaviour is not called; with 4 it is, but the parent is not, because any
  // nonzero result ends the climb after that object.
  for (Object *o = obj; o;)
  {
    if (o->bhvCommonMask & bits)
    {
      int res = 0;
      ObjLifeGuard g(o);
      for (intptr_t i = o->behaviours.size() - 1; i >= 0; i--)
      {
        if (i >= o->behaviours.size()) continue;
        IBehaviour *b = o->behaviours[i];
        if (!(b->getEventMask() & bits)) continue;
        res |= call(b, o);
        // Once the object is destroyed its behaviour list and parent can't be read, so the walk
        // ends with what it has, even if that is 0.
        if (!g.alive() || (res & 0xA)) return res;
      }
      if (res) return res;
    }
    Object *p = o->parent;
    // For keys, a hidden parent ends the climb, so nothing above it hears the event.
    if (p && stop_below_hidden && obj_hidden(p)) return 0;
    o = p;
  }
  return 0;
}

// Returns the combined bits of the first object that answered, or 0. A behaviour that doesn't
// override the slot counts as 0, so the walk passes it by.
int ObjScene::kbdEvent(int ev_mask, int key, Object *obj, bool)
{
  if (!obj || obj_hidden(obj)) return 0;
  return walk_up_bhvs(obj, (uint32_t)ev_mask, true, [&](IBehaviour *b, Object *o) { return (b->overrides(BHV_SLOT_KBD_EVENT) ? b->kbdEvent(o, ev_mask, key) : 0); });
}

bool ObjScene::joystickEventStart(HumanInput::IGenJoystick *joy, int joy_num, int btn, bool up,
                                  const HumanInput::ButtonBits &buttons)
{
  // While the right stick scrolls and an object has captured the mouse, the button goes to that
  // object's chain alone; shortcuts and access keys are not tried.
  if (useRightStickForScroll && mouseCaptureObj) return joystickEvent(joy, btn, up, buttons, mouseCaptureObj) != 0;

  // Goes from the last entry of rendObjs to the first, with the index checked again because a
  // handler may shorten the list. Here any nonzero result takes the button, while the target's
  // result further down needs a bit of 0x6.
  for (intptr_t i = rendObjs.size() - 1; i >= 0; i--)
  {
    if (i >= rendObjs.size()) continue;
    Object *o = rendObjs[i];
    if (o->hitTest(lastMousePos[0], lastMousePos[1]) && joystickEvent(joy, btn, up, buttons, o) != 0) return true;
  }

  const KeyTableEvent e{AccessKey::DEV_JOY, 0, up, joy_num, btn};
  Object *target = getObjectForAction();
  if (!target)
    GamepadCursorController::isDirPadProcessed = false;
  else if (!obj_modal_locked(target) && target->isValid())
  {
    bool by_rel = false;
    int idx = choose_shortcut(shortcuts, e, by_rel);
    // Same flag protocol as for arrow keys in kbdEventStart, but used for every button that no
    // release matched, even when no shortcut was found.
    if (idx < 0 || !by_rel)
    {
      GamepadCursorController::isDirPadProcessed = true;
      if (idx >= 0 && sendShortcutToBhv(target, idx, true, nullptr)) return true;
      GamepadCursorController::isDirPadProcessed = false;
    }
    else if (sendShortcutToBhv(target, idx, false, nullptr))
      return true;
    if (joystickEvent(joy, btn, up, buttons, target) & 0x6)
    {
      isChanged = true;
      return true;
    }
  }
  else
  {
    GamepadCursorController::isDirPadProcessed = false;
    target = nullptr;
  }
  return offer_access_keys(*this, target, e);
}

// Unlike kbdEvent, neither a hidden object nor a hidden parent stops this walk.
int ObjScene::joystickEvent(HumanInput::IGenJoystick *joy, int btn, bool up, const HumanInput::ButtonBits &buttons, Object *obj)
{
  if (!obj) return 0;
  return walk_up_bhvs(obj, 0x100, false, [&](IBehaviour *b, Object *o) { return (b->overrides(BHV_SLOT_JOYSTICK_EVENT) ? b->joystickEvent(o, joy, btn, up, buttons) : 0); });
}

// Gestures have no shortcut or access key stage: without an unlocked target they are dropped.
bool ObjScene::gestureEventStart(int ev_mask, int value)
{
  Object *target = getObjectForAction();
  if (!target || obj_modal_locked(target)) return false;
  bool handled = (gestureEvent(target, ev_mask, value) & 0x6) != 0;
  if (handled) isChanged = true;
  return handled;
}

// A behaviour with either bit of 0x600 is called, whatever ev_mask is, so it has to look at
// ev_mask itself.
int ObjScene::gestureEvent(Object *obj, int ev_mask, int value)
{
  if (!obj) return 0;
  return walk_up_bhvs(obj, 0x600, false, [&](IBehaviour *b, Object *o) { return (b->overrides(BHV_SLOT_GESTURE_EVENT) ? b->gestureEvent(o, ev_mask, value) : 0); });
}

// Climbs from obj only through input-transparent objects; the first opaque one ends the search,
// whether or not it was able to answer. Any nonzero result counts as taken. The bits are added to
// *res, so the caller must initialise it.
bool ObjScene::sendShortcutToBhv(Object *obj, int index, bool pressed, int *res)
{
  VES_ASSERT(obj && "obj");
  for (Object *o = obj; o;)
  {
    // A disabled or locked object is not asked itself, but if it is transparent its parent still
    // gets a chance.
    if (obj_disabled(o) || obj_modal_locked(o))
    {
      if (!isObjInputTransparent(o)) return false;
      o = o->parent;
      continue;
    }
    if (o->bhvCommonMask & 0x20000000)
    {
      int r = 0;
      bool alive = for_bhv_rev(o, 0x20000000,
                               [&](IBehaviour *b)
                               {
                                 if (!b->skipShortcuts && b->overrides(BHV_SLOT_PROCESS_SHORTCUT)) r |= b->processShortcut(o, index, pressed);
                                 return (r & 0x10A) != 0;
                               });
      if (r)
      {
        // Tested before alive: a behaviour that took the shortcut and destroyed its object has
        // still taken it.
        if (res) *res |= r;
        return true;
      }
      if (!alive) return false;
    }
    if (!isObjInputTransparent(o)) return false;
    o = o->parent;
  }
  return false;
}

// Searches the subtree depth first, last child first, and asks an object only after its children
// have declined. A disabled object cuts off its whole subtree, while a modally locked one only
// keeps its own behaviours out.
bool ObjScene::sendAccessKeyToBhvUp(Object *obj, int index, bool released, int *res)
{
  VES_ASSERT(obj && "obj");
  if (!obj || !obj->isValid() || obj_disabled(obj)) return false;
  ObjLifeGuard g(obj);
  for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
  {
    if (i >= obj->children.size()) continue;
    if (sendAccessKeyToBhvUp(obj->children[i], index, released, res)) return true;
    if (!g.alive()) return false;
  }
  if (obj_modal_locked(obj) || !(obj->bhvCommonMask & 0x20000)) return false;
  int r = 0;
  for_bhv_rev(obj, 0x20000,
              [&](IBehaviour *b)
              {
                r |= (b->overrides(BHV_SLOT_PROCESS_ACCESS_KEYS) ? b->processAccessKeys(obj, index, released) : 0);
                // Answering false lets every access key behaviour of the object see the key, even
                // after one has taken it.
                return false;
              });
  if (res) *res |= r;
  return r != 0;
}

// Climbs from obj to the root; disabled and locked objects are passed over without ending the
// climb.
bool ObjScene::sendAccessKeyToBhvDown(Object *obj, int index, bool released, int *res)
{
  for (Object *o = obj; o && o->isValid(); o = o->parent)
  {
    if (obj_disabled(o) || obj_modal_locked(o) || !(o->bhvCommonMask & 0x20000)) continue;
    int r = 0;
    bool alive = for_bhv_rev(o, 0x20000,
                             [&](IBehaviour *b)
                             {
                               r |= (b->overrides(BHV_SLOT_PROCESS_ACCESS_KEYS) ? b->processAccessKeys(o, index, released) : 0);
                               return false;
                             });
    // A destroyed object counts as taken even with no result bits, since its parent can no longer
    // be followed.
    if (r || !alive)
    {
      if (res) *res |= r;
      return true;
    }
  }
  return false;
}

// The climb from `from` is tried first, and the subtree of `start` only if nobody took the key.
// Either pointer may be null.
bool ObjScene::sendAccessKeyToBhv(Object *from, Object *start, int index, bool released, int *res)
{
  if (from && sendAccessKeyToBhvDown(from, index, released, res)) return true;
  return start && sendAccessKeyToBhvUp(start, index, released, res);
}

// Shown: neither the object nor an ancestor is hidden.
static bool visible_in_tree(const Object *o)
{
  for (; o; o = o->parent)
    if (obj_hidden(o)) return false;
  return true;
}

bool ObjScene::isObjShortcutOnHover(Object *obj)
{
  return obj && obj->isValid() && (obj->stProps.stFlags2 & OBJFLAG2_HOVERED) && obj->modalCounter < 1 &&
         obj->finalProps.cmpProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes);
}

// The first match in hoveredObjs order wins.
Object *ObjScene::getHoveredObjectForSelect()
{
  for (Object *o : hoveredObjs)
    if (isObjShortcutOnHover(o)) return o;
  return nullptr;
}

// The focus has priority, but a locked, disabled or hidden focused object is passed over without
// losing the focus. The result may be null.
Object *ObjScene::getObjectForAction()
{
  Object *f = focusedObj;
  if (f && !obj_modal_locked(f) && !obj_disabled(f) && visible_in_tree(f)) return f;
  return getHoveredObjectForSelect();
}

// Climbs from obj to the root. Each behaviour gets both the object it belongs to and the one whose
// focus changes. A return value of exactly 10 ends the climb.
void ObjScene::notifyBhvOnFocus(Object *obj, bool lost)
{
  const uint32_t bit = lost ? 0x8000000 : 0x10000000;
  for (Object *o = obj; o && o->isValid(); o = o->parent)
  {
    if (!(o->bhvCommonMask & bit)) continue;
    bool stop = false;
    bool alive = for_bhv_rev(o, bit,
                             [&](IBehaviour *b)
                             {
                               stop = b->onFocus(o, obj, (int)bit) == 10;
                               return stop;
                             });
    if (stop || !alive) return;
  }
}

void ObjScene::selectTrg(Object *obj, bool notify, bool restart_transition)
{
  if (sliceRecorder) sliceRecorder->onSliceOp(SLICE_SELECT_TRG, obj, nullptr, notify, restart_transition);
  // Recorded before the early return below, so a silent request is noted even if the object
  // already has the focus.
  if (!notify && obj) focusChangedInPass = true;
  // A request for a locked object is refused and the old focus stays.
  if (obj == focusedObj || (obj && obj_modal_locked(obj))) return;

  if (Object *old = focusedObj)
  {
    if (old->stProps.stFlags & OBJFLAG_TRANSITION) regEffectObj(old, false);
    // The old object is told while focusedObj and its FOCUSED flag still name it; both change only
    // afterwards.
    notifyBhvOnFocus(old, true);
    if (old->isValid())
    {
      old->stProps.stFlags &= ~OBJFLAG_FOCUSED;
      mark_obj_changed(old);
    }
  }
  focusedObj = obj;
  // Clearing the focus ends here without setting isChanged; setEnable, which clears it this way,
  // sets that itself.
  if (!obj) return;

  notifyBhvOnFocus(obj, false);
  if (notify && userEventNotify) userEventNotify->onGuiEvent(EVENT_SET_FOCUS, obj, nullptr, INITIALIZER_INPUT);
  // Handlers may call selectTrg again, so focusedObj is read afresh instead of trusting obj.
  if (!focusedObj)
  {
    errorMessage(MSG_ERROR, "notifyBhvOnFocus or event deselected obj");
    return;
  }
  bringWindow(focusedObj);
  if (!focusedObj)
  {
    errorMessage(MSG_ERROR, "bringWindow deselected obj");
    return;
  }
  isChanged = true;
  if ((focusedObj->stProps.stFlags & OBJFLAG_TABSTOP) && restart_transition && (obj->stProps.stFlags & OBJFLAG_TRANSITION))
  {
    regEffectObj(obj, false);
    if (!focusedObj)
    {
      errorMessage(MSG_ERROR, "regTransitionEffect deselected obj");
      return;
    }
  }
  // Flags the object that holds the focus now, which may differ from obj if a handler moved it.
  focusedObj->stProps.stFlags |= OBJFLAG_FOCUSED;
  mark_obj_changed(focusedObj);
}

// Raises every application window on the way up, inner ones before outer ones. An object without a
// parent has nothing to be raised within.
void ObjScene::bringWindow(Object *obj)
{
  for (Object *o = obj; o; o = o->parent)
    if (o->parent && (o->stProps.stFlags & OBJFLAG_APP_WINDOW)) o->bringToTop();
}

// focusedObj is not written here, so after the call it still points to obj if it did before.
void ObjScene::unselectTrg(Object *obj)
{
  if (!obj) return;
  if (obj == focusedObj)
  {
    if (obj->stProps.stFlags & OBJFLAG_TRANSITION) regEffectObj(obj, false);
    notifyBhvOnFocus(obj, true);
  }
  obj->stProps.stFlags &= ~OBJFLAG_FOCUSED;
  mark_obj_changed(obj);
}

// Takes one step of a depth-first walk: into the children, else to the next sibling, else to the
// sibling after the nearest parent that has one. It stays inside the nearest application window or
// the root and wraps there: forward from the last child B of a window with A and B, it climbs to
// the window and returns A.
Object *ObjScene::findNextElem(bool backward, Object *cur, bool no_descend)
{
  while (cur)
  {
    const Object *from = cur;
    auto eligible = [from](const Object *o)
    { return !(o->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_HIDE | OBJFLAG_NONE)) && from->modalCounter < 1; };
    if (!cur->parent || (cur->stProps.stFlags & OBJFLAG_APP_WINDOW))
    {
      if (!cur->children.empty()) return backward ? cur->children.back() : cur->children[0];
      return cur;
    }
    if (!cur->children.empty() && !no_descend)
    {
      if (backward)
      {
        for (intptr_t i = cur->children.size() - 1; i >= 0; i--)
          if (eligible(cur->children[i])) return cur->children[i];
      }
      else
        for (Object *c : cur->children)
          if (eligible(c)) return c;
    }
    Object *p = cur->parent;
    if (p->children.empty()) return nullptr;
    intptr_t idx = -1;
    for (intptr_t i = 0; i < p->children.size(); i++)
      if (p->children[i] == cur) idx = i;
    if (idx < 0) return nullptr;
    // Set before moving sideways or up, so the children of an ineligible sibling are skipped and a
    // climb doesn't re-enter the parent it just left.
    no_descend = true;
    if (backward)
    {
      if (idx == 0)
      {
        cur = p;
        continue;
      }
      Object *prev = p->children[idx - 1];
      if (eligible(prev)) return prev;
      cur = prev;
    }
    else
    {
      if (idx + 1 >= p->children.size())
      {
        cur = p;
        continue;
      }
      Object *next = p->children[idx + 1];
      if (eligible(next)) return next;
      cur = next;
    }
  }
  return nullptr;
}

// The wrapping walk may never meet a tab stop, so it is limited to 1000 steps; the object reached
// by then is selected even without the flag.
void ObjScene::selectNextTrg(bool backward)
{
  if (!root) return;
  Object *cur = focusedObj ? focusedObj : root;
  for (int i = 0; i < 1000; i++)
  {
    Object *next = findNextElem(backward, cur, false);
    if (!next || next == cur) break;
    cur = next;
    if (cur->stProps.stFlags & OBJFLAG_TABSTOP) break;
  }
  selectTrg(cur, true, true);
}

int ObjScene::selectNextTrgWithShortcut(bool backward)
{
  if (!root) return 0;
  Object *cur = focusedObj ? focusedObj : root;
  for (int i = 0; i < 1000; i++)
  {
    Object *next = findNextElem(backward, cur, false);
    if (!next || next == cur) break;
    cur = next;
  }
  selectTrg(cur, true, true);
  return 0;
}

static void tell_parent_enable(Object *obj)
{
  Object *p = obj->parent;
  if (!p || !(p->bhvCommonMask & 0x4000000)) return;
  ObjLifeGuard g(p);
  for (intptr_t i = 0; i < p->behaviours.size() && g.alive(); i++)
    if ((p->behaviours[i]->getEventMask() & 0x4000000) && p->behaviours[i]->overrides(BHV_SLOT_ON_CHILD_ENABLE)) p->behaviours[i]->onChildEnable(p);
}

// An object is enabled only when both its own DISABLED flag and the inherited PARENT_DISABLED flag
// are clear. If both are set, enabling with inherited true clears the second and returns at once,
// the object still being disabled.
void ObjScene::setEnable(Object *obj, bool enable, bool inherited)
{
  if (sliceRecorder) sliceRecorder->onSliceOp(SLICE_SET_ENABLE, obj, nullptr, enable, inherited);
  if (!obj) return;
  uint32_t &fl = obj->stProps.stFlags;
  if (enable)
  {
    if (inherited)
    {
      fl &= ~OBJFLAG_PARENT_DISABLED;
      if (fl & OBJFLAG_DISABLED) return;
    }
    else
    {
      fl &= ~OBJFLAG_DISABLED;
      if (fl & OBJFLAG_PARENT_DISABLED) return;
      tell_parent_enable(obj);
    }
  }
  else
  {
    // Sent before the flags change, so handlers still find the object in its former state.
    obj->sendEvent(obj, 28, INITIALIZER_INTERNAL_EVENT, nullptr);
    obj->stProps.stFlags2 &= ~(OBJFLAG2_HOVERED | OBJFLAG2_PRESSED | OBJFLAG2_MOUSE_OVER | 0x20000000u);
    fl &= ~OBJFLAG_FOCUSED;
    if (inherited)
      fl |= OBJFLAG_PARENT_DISABLED;
    else
    {
      fl |= OBJFLAG_DISABLED;
      tell_parent_enable(obj);
    }
  }
  mark_obj_changed(obj);
  obj->markHiddenObjChanged();
  if (tooltip) tooltip->unHover(obj);
  // The FOCUSED flag is already gone, but focusedObj may still point here; selectTrg tells the
  // behaviours and clears it.
  if (obj == focusedObj) selectTrg(nullptr, false, true);
  isChanged = true;
}

// Covers all descendants but not obj itself. Only the inherited flag is touched, so a child's own
// DISABLED setting survives a round of disabling and enabling.
void ObjScene::setEnableChild(Object *obj, bool enable)
{
  if (sliceRecorder) sliceRecorder->onSliceOp(SLICE_SET_ENABLE_CHILD, obj, nullptr, enable, 0);
  if (!obj) return;
  for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
  {
    if (i >= obj->children.size()) continue;
    Object *c = obj->children[i];
    setEnable(c, enable, true);
    setEnableChild(c, enable);
  }
}
} // namespace vegui
