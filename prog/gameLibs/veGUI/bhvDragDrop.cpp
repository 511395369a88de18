// Drag and drop inside one scene: "draggable" arms and starts a drag, "drag" floats a copy of the dragged
// object under the pointer and finishes the drag, "dragDrop" accepts drops.
#include <veGUI/behaviour.h>
#include <veGUI/effectsMgr.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>

namespace vegui
{
namespace
{
// A left press on a draggable object records the press point and the object in the scene and
// captures the mouse. Once the pointer has gone further than dragStartLen, EVENT_DRAG_START climbs
// the ancestors to a DragBhv, which clones the object, takes the capture and makes the clone the
// scene's drag element. Its moves look for a target under the pointer, its release offers
// EVENT_DRAG_DROP to that target, and finishDrag() removes the clone and clears the scene state.
// So the drag element is the source while a drag is only armed and the clone while it floats, and
// much of the code below depends on which of the two it is.
enum
{
  EVENT_DRAG_OVER = 32,
  POSITION_MODE_STATIC = 0,
  POSITION_MODE_ABSOLUTE = 2,
  CLONE_ALL = 0x1F,
  CLONE_EFFECT_POOL = 0x4,
  DRAG_MASK = 0x37,
};

void mark_obj(Object *o)
{
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  o->scene->markChanged();
}

void notify_host(ObjScene *s, int ev, Object *obj, void *data, InitializerType init)
{
  if (s->userEventNotify)
    s->userEventNotify->onGuiEvent(ev, obj, data, init);
}

// Searches by uid instead of trusting s->dragElem, which may still be set when the object itself
// is gone; callers must handle nullptr.
Object *find_drag_elem(ObjScene *s) { return s->findObjByUid((unsigned)s->dragElemUid, nullptr); }

bool effect_continues(Object *src)
{
  // The text is not compared with anything, so whatever non-empty value the property holds turns
  // this on.
  const char *v = src->finalProps.getProp(PROPID_DRAG_EFFECT_CONTINUE);
  return v && *v;
}

// Does not mark anything changed; the caller has to do that.
void set_pos(Object *o, int x, int y)
{
  o->props.setPropInt2(PROPID_POS, x, y);
  o->finalProps.setPropInt2(PROPID_POS, x, y);
}

// Offers an event to the ancestors of obj, each one's behaviours last to first, until one answers exactly 10.
void offer_to_ancestors(Object *obj, int ev, void *data, InitializerType init)
{
  // The walk starts at the parent, so obj's own behaviours are not asked; they see obj as the
  // sender.
  for (Object *p = obj->parent; p; p = p->parent)
    for (intptr_t i = p->behaviours.size() - 1; i >= 0; i--)
    {
      // A handler may have shortened the list during the walk, so the index is checked again
      // before it is used.
      if (i >= p->behaviours.size())
        continue;
      IBehaviour *b = p->behaviours[i];
      if (b->overrides(BHV_SLOT_RECEIVE_EVENT) && b->receiveEvent(p, ev, obj, data, init) == BHV_RES_STOP_WALK)
        return;
    }
}
} // namespace

// Arms a drag on press and hands it over once the pointer has moved far enough. It has one
// registered instance, so handedOver describes the one current drag and not a particular object.
class DraggableBhv final : public IBehaviour
{
public:
  DraggableBhv() { overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_MOVE; }

  bool init() override
  {
    if (!setBehaviourId("draggable"))
      return false;
    eventMask = BHV_MASK_DRAGGABLE;
    handedOver = false;
    return true;
  }

  int onAttach(Object *obj) override
  {
    // A missing value reads as static through the default, so it is also turned into relative;
    // other position modes are left as they are.
    if (obj->stProps.getProp(PROPID_POSITION, POSITION_MODE_STATIC) == POSITION_MODE_STATIC)
    {
      obj->props.setProp(PROPID_POSITION, BSID_relative);
      mark_obj(obj);
    }
    return 6;
  }

  void onDetach(Object *obj) override
  {
    ObjScene *s = obj->scene;
    Object *de = find_drag_elem(s);
    // Another live drag element means that the scene state belongs to its drag. That is also the
    // case for the source while its clone floats: detaching the source leaves the state to
    // DragBhv::finishDrag(), which copes with a missing source.
    if (de && de != obj)
      return;
    s->mouseCaptureReq = nullptr;
    // Sent before the drag element is cleared, and just when obj itself is that element, so that a
    // DragBhv above can end its part.
    if (de == obj)
      offer_to_ancestors(obj, EVENT_DRAG_DROP_CANCEL, nullptr, INITIALIZER_INTERNAL_EVENT);
    s->setDragElem(nullptr);
    delEvents(obj, EV_MOUSE_MOVE);
    handedOver = false;
  }

  int mouseLBtn(Object *obj, short x, short y, bool up, int btns) override
  {
    ObjScene *s = obj->scene;
    if (!up)
    {
      // Only the ordinary route to the object under the pointer arms a drag.
      if (btns & 0x60000000)
        return 0;
      // The press point is kept both to measure the distance in mouseMove() and to tell
      // startDrag() where the object was gripped.
      s->dragAuxPos[0] = x;
      s->dragAuxPos[1] = y;
      s->setDragElem(obj);
      s->mouseCaptureReq = obj;
      handedOver = false;
      setEvents(obj, EV_MOUSE_MOVE);
      return 0;
    }
    delEvents(obj, EV_MOUSE_MOVE);
    s->mouseCaptureReq = nullptr;
    // After the hand-over the drag element is the clone, and finishDrag() finds the clone through
    // it. Clearing it here would leave the clone drawn in its parent.
    if (!handedOver)
      s->setDragElem(nullptr);
    handedOver = false;
    return 0;
  }

  int mouseMove(Object *obj, short x, short y, int) override
  {
    ObjScene *s = obj->scene;
    Object *de = s->dragElem ? find_drag_elem(s) : nullptr;
    if (!de)
    {
      s->setDragElem(nullptr);
      s->mouseCaptureReq = nullptr;
      delEvents(obj, EV_MOUSE_MOVE);
      return 0;
    }
    if (de != obj)
      return 0;
    const int dx = x - s->dragAuxPos[0], dy = y - s->dragAuxPos[1];
    const int len = s->dragStartLen;
    // Compares squares, so no root is needed, and the distance must be exceeded: with a length of
    // 5, a move of (3, 4) gives 25 against 25 and waits, while (4, 4) gives 32 and starts the
    // drag.
    if (len * len >= dx * dx + dy * dy)
      return 0;
    // Released before the event goes out, because startDrag() requests the capture for its own
    // object during that call; clearing it afterwards would undo this.
    s->mouseCaptureReq = nullptr;
    // A local copy that lives as long as the call, so a receiver must read it at once, as
    // startDrag() does.
    int start[2] = {s->dragAuxPos[0], s->dragAuxPos[1]};
    offer_to_ancestors(obj, EVENT_DRAG_START, start, INITIALIZER_INPUT);
    delEvents(obj, EV_MOUSE_MOVE);
    handedOver = true;
    return 0;
  }

  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

private:
  bool handedOver = false;
};

// Sits on an ancestor of the draggable objects and runs the drag from the clone's creation to its
// removal. Its fields hold one drag at a time, since one instance is registered.
class DragBhv final : public IBehaviour
{
public:
  DragBhv() { overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_EXT_BTN | BHV_SLOT_MOUSE_MOVE | BHV_SLOT_RECEIVE_EVENT; }

  bool init() override
  {
    if (!setBehaviourId("drag"))
      return false;
    eventMask = BHV_MASK_DRAG;
    lastX = lastY = 0;
    source = target = nullptr;
    sourceUid = -1;
    return true;
  }

  int receiveEvent(Object *obj, int ev, Object *sender, void *data, InitializerType) override
  {
    if (ev == EVENT_DRAG_START)
      return startDrag(obj, sender, (const int *)data);
    if (ev == EVENT_DRAG_DROP_CANCEL)
    {
      finishDrag(obj, false);
      return BHV_RES_STOP_WALK;
    }
    return 0;
  }

  int mouseMove(Object *obj, short x, short y, int) override
  {
    ObjScene *s = obj->scene;
    static bool lastCnsl = false;
    // startDrag() sets dragAuxObj and finishDrag() clears it, so null means that no drag is
    // running.
    if (!s->dragAuxObj)
      return 0;
    Object *under = obj->getObjUnderPos(x, y);
    Object *de = find_drag_elem(s);
    if (!de)
    {
      s->errorMessage(ObjScene::MSG_ERROR, "can't get drag element");
      return 0;
    }
    // Found afresh on each move, so a drop goes to what lay under the pointer at the last move and
    // not to a target passed earlier.
    target = nullptr;
    // Climbs from the innermost object under the pointer and stops below obj; the first one that
    // accepts wins over those around it.
    for (Object *o = under; o && o != obj && !target; o = o->parent)
      for (intptr_t i = o->behaviours.size() - 1; i >= 0; i--)
      {
        if (i >= o->behaviours.size())
          continue;
        // Tests a bit, unlike the exact comparison in offer_to_ancestors(): both 2 and 10 count as
        // acceptance, since 10 & 2 is 2.
        if (o->behaviours[i]->receiveEvent(o, EVENT_DRAG_OVER, de, s->dragAuxObj, INITIALIZER_INPUT) & 2)
        {
          target = o;
          lastCnsl = false;
          break;
        }
      }
    // The flag limits this to the first move without a target; further moves over empty ground do
    // not write the property again.
    if (!target && !lastCnsl)
    {
      de->props.setProp(PROPID_DRAG_SUPPORT, nullptr);
      mark_obj(de);
      lastCnsl = true;
    }
    const IPoint2 p = de->calcObjPos(false, nullptr);
    // Adds the step since the last move: a clone at 50 with the pointer going from 100 to 104
    // lands on 54. lastX and lastY must follow, or the same step would be added again next time.
    set_pos(de, p.x + x - lastX, p.y + y - lastY);
    lastX = x;
    lastY = y;
    s->markChanged();
    return 10;
  }

  int mouseLBtn(Object *obj, short, short, bool up, int) override
  {
    if (!up)
    {
      // A press while a source is still set means that the previous drag was not finished, so it
      // is cancelled first.
      if (!source)
        return 0;
      finishDrag(obj, false);
      return 2;
    }
    bool dropped = false;
    Object *src = sourceUid >= 0 ? obj->scene->findObjByUid((unsigned)sourceUid, nullptr) : nullptr;
    if (src)
    {
      // Takes back the BSID_none from startDrag() before the drop is offered. It has to happen
      // here, because finishDrag() restores the display itself just for a cancelled drag.
      src->props.setProp(PROPID_DISPLAY, nullptr);
      mark_obj(src);
      // The target may have gone since the pointer last moved over it.
      Object *t = target && obj->scene->isObjExist(target, nullptr) ? target : nullptr;
      if (t)
        for (intptr_t i = t->behaviours.size() - 1; i >= 0 && !dropped; i--)
        {
          if (i >= t->behaviours.size())
            continue;
          IBehaviour *b = t->behaviours[i];
          if (b->overrides(BHV_SLOT_RECEIVE_EVENT) &&
              (b->receiveEvent(t, EVENT_DRAG_DROP, src, obj->scene->dragAuxObj, INITIALIZER_INPUT) & 2))
            dropped = true;
        }
    }
    // Also reached when the source has vanished or nobody accepted; dropped is then false and the
    // drag ends as cancelled.
    finishDrag(obj, dropped);
    return 2;
  }

  int mouseExtBtn(Object *obj, short, short, int btn_bit, bool up, int) override
  {
    if (!up && (btn_bit & 0x2) && source)
      finishDrag(obj, false);
    return 0;
  }

  int onAttach(Object *) override { return 0; }
  void onDetach(Object *) override {}
  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

private:
  int startDrag(Object *obj, Object *sender, const int *start)
  {
    ObjScene *s = obj->scene;
    Object *src = find_drag_elem(s);
    // A parent is required because the clone is added to the parent's children. Returning 0 lets
    // the event climb on to further ancestors.
    if (!src || !src->parent)
    {
      s->setDragElem(nullptr);
      s->errorMessage(ObjScene::MSG_ERROR, "can't get drag element");
      return 0;
    }
    source = src;
    sourceUid = (int)src->uid;

    Object *parent = src->parent;
    // Without the continue property the effect bit is masked out: 0x1F without 0x4 is 0x1B.
    Object *clone = s->cloneObject(src, parent, effect_continues(src) ? CLONE_ALL : CLONE_ALL & ~CLONE_EFFECT_POOL);
    clone->parent = parent;
    // The clone is pushed straight into the children list below, so the parent's disabled state
    // and modal count are carried over by hand first.
    if (parent->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED))
      clone->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
    while (clone->modalCounter < parent->modalCounter)
      clone->incModalDisable();
    parent->children.push_back(clone);

    // From here on the drag element is the clone, and the source is reached through sourceUid.
    s->setDragElem(clone);
    clone->props.setProp(PROPID_TOOLTIP, nullptr);
    clone->finalProps.setProp(PROPID_TOOLTIP, nullptr);
    clone->props.setProp(PROPID_POSITION, BSID_absolute);
    clone->stProps.setProp(PROPID_POSITION, POSITION_MODE_ABSOLUTE);
    clone->stProps.stFlags |= OBJFLAG_POPUP;
    clone->props.setProp(PROPID_ORDER_POPUP, BSID_yes);
    clone->finalProps.setProp(PROPID_ORDER_POPUP, BSID_yes);

    // Done after cloning, so that the clone is not made from an object already set to be hidden.
    // With the drag-clone property set to yes, the original stays visible during the drag.
    if (!src->finalProps.cmpProp(PROPID_DRAG_CLONE, BSID_yes))
      src->props.setProp(PROPID_DISPLAY, BSID_none);

    // Starts from the press point, not the present pointer position, so the first move covers the
    // whole way already gone. Pressed at 100 with the next move at 110, the clone shifts by 10 and
    // the gripped spot stays under the pointer.
    lastX = start ? start[0] : 0;
    lastY = start ? start[1] : 0;
    const IPoint2 sp = src->getScreenPos(), pp = parent->getScreenPos();
    // The clone's position counts from its parent: a source at 340 on the screen in a parent at
    // 300 gives 40.
    set_pos(clone, sp.x - pp.x, sp.y - pp.y);
    mark_obj(clone);
    mark_obj(src);

    if (!s->dragAuxObj)
      s->dragAuxObj = sender;
    // The capture passes to the object with this behaviour, which has to receive the moves and the
    // release wherever the pointer is.
    s->mouseCaptureReq = obj;
    notify_host(s, EVENT_DRAG_START, src, clone, INITIALIZER_INPUT);
    setEvents(obj, DRAG_MASK);
    return BHV_RES_STOP_WALK;
  }

  // The clone's running effect goes back to the object it was copied from.
  static void hand_back_effect(ObjScene *s, Object *from, Object *to)
  {
    if ((from->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE) && s->effectsMgr->saveTo(from, to->stProps, to->props))
    {
      // The search keeps an object from being listed twice. When no effect is active or saveTo()
      // fails, the effect of the target object is reset instead.
      if (s->effectObj.find(to) < 0)
        s->effectObj.push_back(to);
    }
    else
      s->effectsMgr->resetEffect(to, 3);
  }

  void forget()
  {
    source = target = nullptr;
    sourceUid = -1;
  }

  // The common end of a drag, for a drop, a cancel or a lost source. It gives back the events and
  // the capture, removes the clone and clears the scene's drag fields.
  void finishDrag(Object *obj, bool dropped)
  {
    ObjScene *s = obj->scene;
    Object *src = sourceUid >= 0 ? s->findObjByUid((unsigned)sourceUid, nullptr) : nullptr;
    if (!src)
    {
      // Must be read before forget() clears source. It tells a running drag, whose drag element is
      // the clone to delete, from one that was only armed, whose drag element is the original
      // object and must not be deleted.
      const bool started = source != nullptr;
      forget();
      delEvents(obj, DRAG_MASK);
      s->mouseCaptureReq = s->mouseCaptureObj = nullptr;
      // Once the drag element is cleared, a repeated call sends no second cancel event.
      if (s->dragElem)
      {
        // The floating copy goes with its source, so no orphan stays drawn in the parent.
        Object *clone = started ? find_drag_elem(s) : nullptr;
        s->setDragElem(nullptr);
        if (clone && clone->parent)
          s->delObject(clone->parent, clone, false);
        notify_host(s, EVENT_DRAG_DROP_CANCEL, nullptr, nullptr, INITIALIZER_INTERNAL_EVENT);
        s->dragAuxObj = nullptr;
        s->markChanged();
      }
      return;
    }

    delEvents(obj, DRAG_MASK);
    s->mouseCaptureReq = s->mouseCaptureObj = nullptr;

    // A copy deleted by someone else is not touched again, and its source still shows again.
    Object *clone = s->dragElem ? find_drag_elem(s) : nullptr;
    if (clone && clone != src)
    {
      if (effect_continues(src) && s->effectsMgr)
      {
        hand_back_effect(s, clone, src);
        // Children are paired by index, so this needs equal counts, and it goes one level deep.
        if (src->children.size() == clone->children.size())
          for (intptr_t i = src->children.size() - 1; i >= 0; i--)
            hand_back_effect(s, clone->children[i], src->children[i]);
      }
      // Must precede the deletion. If the clone were still the drag element when a DraggableBhv on
      // it is detached, onDetach() would send EVENT_DRAG_DROP_CANCEL and enter this method again.
      s->setDragElem(src);
      if (clone->parent)
        s->delObject(clone->parent, clone, false);
    }

    if (!dropped)
    {
      // A cancel is reported here while the drag fields are still set; a drop was already reported
      // by DragDropBhv when it accepted.
      notify_host(s, EVENT_DRAG_DROP_CANCEL, src, nullptr, INITIALIZER_INPUT);
      s->setDragElem(nullptr);
      s->dragAuxObj = nullptr;
      src->props.setProp(PROPID_DISPLAY, nullptr);
      mark_obj(src);
    }
    else
    {
      s->setDragElem(nullptr);
      s->dragAuxObj = nullptr;
    }
    forget();
    s->markChanged();
  }

  int lastX = 0, lastY = 0;
  // Tested against null to see whether a drag runs, but not dereferenced; the object itself is
  // looked up by sourceUid, as it may be deleted during the drag.
  Object *source = nullptr;
  // A plain pointer kept between events, so mouseLBtn() asks isObjExist() before using it.
  Object *target = nullptr;
  int sourceUid = -1;
};

// The receiving side: it accepts whatever is dragged over it, marks the clone as supported, and
// leaves the meaning of a drop to the host.
class DragDropBhv final : public IBehaviour
{
public:
  DragDropBhv() { overriddenSlots = BHV_SLOT_RECEIVE_EVENT | BHV_SLOT_MOUSE_HOVER; }

  bool init() override
  {
    if (!setBehaviourId("dragDrop"))
      return false;
    eventMask = BHV_MASK_DRAG_DROP;
    return true;
  }

  int receiveEvent(Object *obj, int ev, Object *sender, void *, InitializerType) override
  {
    if (ev == EVENT_DRAG_OVER)
    {
      if (Object *de = find_drag_elem(obj->scene))
      {
        de->props.setProp(PROPID_DRAG_SUPPORT, BSID_yes);
        mark_obj(de);
      }
      return 2;
    }
    if (ev == EVENT_DRAG_DROP)
    {
      notify_host(obj->scene, EVENT_DRAG_DROP, sender, obj, INITIALIZER_INPUT);
      // The value 10 contains the bit 2 that DragBhv::mouseLBtn() tests, so the drop counts as
      // accepted.
      return BHV_RES_STOP_WALK;
    }
    return 0;
  }

  int mouseHover(Object *obj, bool over) override
  {
    // When the pointer leaves, the mark set by EVENT_DRAG_OVER is withdrawn, so the clone does not
    // keep looking accepted.
    if (!over)
      if (Object *de = find_drag_elem(obj->scene))
      {
        de->props.setProp(PROPID_DRAG_SUPPORT, nullptr);
        mark_obj(de);
      }
    return 0;
  }

  int onAttach(Object *) override { return 0; }
  void onDetach(Object *) override {}
  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }
};

namespace
{
// The registration functions below pass the addresses of these objects, so they need static
// lifetime.
DraggableBhv bhv_draggable;
DragBhv bhv_drag;
DragDropBhv bhv_drag_drop;
} // namespace

void register_std_behaviour_draggable() { register_gui_behaviour(&bhv_draggable); }
void register_std_behaviour_drag() { register_gui_behaviour(&bhv_drag); }
void register_std_behaviour_drag_drop() { register_gui_behaviour(&bhv_drag_drop); }
} // namespace vegui
