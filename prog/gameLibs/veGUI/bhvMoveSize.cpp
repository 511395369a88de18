// "moveobj" moves its parent by a handle such as a title bar; "sizeobj" resizes its parent by a grip.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>

#include <string.h>

namespace vegui
{
namespace
{
// Lets the user move or resize a parent object by dragging one of its children. A press captures
// the mouse and records the start state, each mouse move writes a new position or size to the
// parent's properties, and the release ends the drag. One shared instance serves all objects of a
// kind, so one drag of that kind runs at a time, marked by a non-null handle or grip. Moving
// measures from the press point, while sizing adds up the steps between events.
enum
{
  POSITION_MODE_STATIC = 0,
  DRAG_MASK = 0x34,
  NOT_ORDINARY_ROUTE = 0x60000000,
};

void mark_obj(Object *o)
{
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  o->scene->markChanged();
}

// Keeps one axis of a move inside [0, screen): a box already partly outside may not go farther out.
int limit_axis(int d, int start, int cur, int size, int screen)
{
  // With start = 50 and d = -80, a box now at 20 stops at the edge with d = -50. A box now at -10
  // may stay there but not go to -30, so d becomes -60.
  if (start + d < 0)
  {
    if (cur > 0)
      d = -start;
    else if (start + d < cur)
      d = cur - start;
  }
  else if (start + d + size > screen)
  {
    // With a size of 100, a screen of 800, start = 650 and d = 90, a box now at 660 stops at 700,
    // so d becomes 50.
    if (cur + size < screen)
      d = screen - size - start;
    else if (start + d > cur)
      d = cur - start;
  }
  return d;
}
} // namespace

class MoveObjBhv final : public IBehaviour
{
public:
  MoveObjBhv() { overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_MOVE; }

  bool init() override
  {
    if (!setBehaviourId("moveobj"))
      return false;
    eventMask = BHV_MASK_MOVEOBJ;
    handle = nullptr;
    return true;
  }

  int onAttach(Object *obj) override
  {
    Object *p = obj->parent;
    if (!p)
      return 0;
    // Only a static parent is made relative; any other positioning stays as it was set.
    if (p->stProps.getProp(PROPID_POSITION, POSITION_MODE_STATIC) == POSITION_MODE_STATIC)
    {
      p->props.setProp(PROPID_POSITION, BSID_relative);
      mark_obj(p);
    }
    // Read on attach only; any text but "yes" means no limit.
    const char *c = obj->props.getProp(PROPID_CHECK_OFF_SCREEN);
    checkOffScreen = c && strcmp(c, "yes") == 0;
    return 6;
  }

  int mouseLBtn(Object *obj, short, short, bool up, int btns) override
  {
    // The root is never moved.
    Object *p = obj->parent;
    if (!p || !p->parent)
      return 0;
    ObjScene *s = obj->scene;
    if (!up)
    {
      // A press during a running move is ignored, so a second handle cannot take it over.
      if ((btns & NOT_ORDINARY_ROUTE) || handle)
        return 0;
      handle = obj;
      // The press point and the later points in mouseMove both come from the scene's cursor, so
      // their difference is the distance moved.
      const IPoint2 c = s->getLastCursorPos();
      pressX = c.x;
      pressY = c.y;
      s->mouseCaptureReq = obj;
      setEvents(obj, DRAG_MASK);
      // Two start positions are kept: the screen one feeds limit_axis, the other is the base for
      // the position property.
      const IPoint2 sp = p->getScreenPos();
      startScrX = sp.x;
      startScrY = sp.y;
      const IPoint2 lp = p->calcObjPos(false, nullptr);
      startPosX = lp.x;
      startPosY = lp.y;
      p->props.setPropInt2(PROPID_POS, startPosX, startPosY);
      p->finalProps.setPropInt2(PROPID_POS, startPosX, startPosY);
      return 0;
    }
    handle = nullptr;
    s->mouseCaptureReq = nullptr;
    delEvents(obj, DRAG_MASK);
    s->updateObjectsUnderWindowState();
    return 0;
  }

  int mouseMove(Object *obj, short, short, int) override
  {
    Object *p = obj->parent;
    if (obj != handle || !p)
      return 0;
    ObjScene *s = obj->scene;
    const IPoint2 c = s->getLastCursorPos();
    // Counted from the press and not from the last event, so a limited move leaves no drift: the
    // box meets the pointer again where it left it.
    int dx = c.x - pressX, dy = c.y - pressY;
    // Without an element there is no box size to limit with, and the offset is used as it is.
    if (checkOffScreen && p->rendElem)
    {
      const IPoint2 box = p->rendElem->getBoxSize();
      const IPoint2 root = s->getRootSize();
      const IPoint2 cur = p->getScreenPos();
      dx = limit_axis(dx, startScrX, cur.x, box.x, root.x);
      dy = limit_axis(dy, startScrY, cur.y, box.y, root.y);
    }
    p->props.setPropInt2(PROPID_POS, startPosX + dx, startPosY + dy);
    p->finalProps.setPropInt2(PROPID_POS, startPosX + dx, startPosY + dy);
    mark_obj(p);
    return 0;
  }

  // A handle deleted mid-move must not keep the move in progress for ever.
  void onDetach(Object *obj) override
  {
    if (obj == handle)
      handle = nullptr;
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
  // Null while no move runs; mouseMove ignores any object but this one.
  Object *handle = nullptr;
  int pressX = 0, pressY = 0;
  int startScrX = 0, startScrY = 0;
  int startPosX = 0, startPosY = 0;
  bool checkOffScreen = false;
};

class SizeObjBhv final : public IBehaviour
{
public:
  SizeObjBhv() { overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_MOVE; }

  bool init() override
  {
    if (!setBehaviourId("sizeobj"))
      return false;
    eventMask = BHV_MASK_SIZEOBJ;
    grip = nullptr;
    return true;
  }

  int mouseLBtn(Object *obj, short x, short y, bool up, int btns) override
  {
    Object *p = obj->parent;
    if (!p)
      return 0;
    ObjScene *s = obj->scene;
    if (!up)
    {
      if ((btns & NOT_ORDINARY_ROUTE) || grip)
        return 0;
      grip = obj;
      lastX = x;
      lastY = y;
      s->mouseCaptureReq = obj;
      setEvents(obj, DRAG_MASK);
      // Sizing starts from the element's current size, or from 0 without an element, and writes it
      // out as numbers before the first move.
      width = p->rendElem ? p->rendElem->width : 0;
      height = p->rendElem ? p->rendElem->height : 0;
      p->props.setPropInt(PROPID_WIDTH, width);
      p->finalProps.setPropInt(PROPID_WIDTH, width);
      p->props.setPropInt(PROPID_HEIGHT, height);
      p->finalProps.setPropInt(PROPID_HEIGHT, height);
      return 0;
    }
    grip = nullptr;
    s->mouseCaptureReq = nullptr;
    delEvents(obj, DRAG_MASK);
    return 0;
  }

  int mouseMove(Object *obj, short x, short y, int) override
  {
    Object *p = obj->parent;
    if (obj != grip || !p)
      return 0;
    // The wanted size keeps following the pointer below the 1 x 1 that is written.
    width += x - lastX;
    height += y - lastY;
    // A width of 20 dragged by -50 becomes -30 and 1 is written. Dragging back by 40 gives 10, so
    // the edge is under the pointer again.
    const int w = width > 1 ? width : 1, h = height > 1 ? height : 1;
    p->props.setPropInt2(PROPID_SIZE, w, h);
    p->finalProps.setPropInt2(PROPID_SIZE, w, h);
    // Only the step since the last event is added above, so the reference point has to move along
    // each time.
    lastX = x;
    lastY = y;
    mark_obj(p);
    return 0;
  }

  int onAttach(Object *) override { return 0; }
  void onDetach(Object *obj) override
  {
    // Detaching the grip ends the drag; otherwise the check in mouseLBtn would refuse later
    // presses.
    if (obj == grip)
      grip = nullptr;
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
  Object *grip = nullptr;
  int lastX = 0, lastY = 0;
  // The unlimited size, which may be 0 or negative during a drag.
  int width = 0, height = 0;
};

namespace
{
MoveObjBhv bhv_move_obj;
SizeObjBhv bhv_size_obj;
} // namespace

void register_std_behaviour_move_obj() { register_gui_behaviour(&bhv_move_obj); }
void register_std_behaviour_size_obj() { register_gui_behaviour(&bhv_size_obj); }
} // namespace vegui
