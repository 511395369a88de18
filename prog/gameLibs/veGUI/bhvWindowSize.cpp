// "window-size": resize cursors over an object's border zones and resizing from the grabbed borders within
// the object's minimum and maximum size.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>

#include <string.h>

namespace vegui
{
namespace
{
// Turns a press near a border into a drag that changes an object's size and, for left and top
// edges, its position. analizeResizeType picks the edges under the pointer, the press stores the
// pointer position and the object's uid, each mouseMove applies the movement since the last one,
// and release or another button ends the drag. Without a drag, moves only choose the cursor. One
// instance serves all objects, so this state is shared and one drag runs at a time.
enum
{
  EDGE_LEFT = 1,
  EDGE_TOP = 2,
  EDGE_RIGHT = 4,
  EDGE_BOTTOM = 8,
  RESIZE_MASK = 0x32,
  NO_MAX_SIZE = 99999,
  // Without a minimum (or with one below it) a window keeps at least one pixel.
  MIN_SIZE = 1,
};

void mark_obj(Object *o)
{
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  o->scene->markChanged();
}

// Corners are tested first, since a single-edge test would match them too. No edges give null.
const char *cursor_name(int edges)
{
  if ((edges & EDGE_LEFT) && (edges & EDGE_TOP))
    return "resize-left-top";
  if ((edges & EDGE_LEFT) && (edges & EDGE_BOTTOM))
    return "resize-left-bottom";
  if ((edges & EDGE_RIGHT) && (edges & EDGE_TOP))
    return "resize-right-top";
  if ((edges & EDGE_RIGHT) && (edges & EDGE_BOTTOM))
    return "resize-right-bottom";
  if (edges & EDGE_LEFT)
    return "resize-left";
  if (edges & EDGE_TOP)
    return "resize-top";
  if (edges & EDGE_RIGHT)
    return "resize-right";
  if (edges & EDGE_BOTTOM)
    return "resize-bottom";
  return nullptr;
}

struct AxisLimits
{
  int minV, maxV;
};

// Needs an element. A minimum below 1 becomes 1; a maximum of 0 or less counts as none and becomes
// 99999.
AxisLimits read_limits(Object *obj, int min_id, int max_id)
{
  AxisLimits l;
  l.minV = obj->rendElem->readMultiVal(obj, min_id);
  if (l.minV < MIN_SIZE)
    l.minV = MIN_SIZE;
  l.maxV = obj->rendElem->readMultiVal(obj, max_id);
  if (l.maxV <= 0)
    l.maxV = NO_MAX_SIZE;
  return l;
}
} // namespace

class WindowSizeBhv final : public IBehaviour
{
public:
  WindowSizeBhv()
  {
    overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_MOVE | BHV_SLOT_MOUSE_EXT_BTN | BHV_SLOT_MOUSE_HOVER;
  }

  bool init() override
  {
    if (!setBehaviourId("window-size"))
      return false;
    eventMask = BHV_MASK_WINDOW_SIZE;
    offsetAreaId = add_prop_name_id("window-size-offset-area");
    borderMaskId = add_prop_name_id("window-size-border-mask");
    resizeUid = -1;
    edges = 0;
    return true;
  }

  // The grabbed edges at a point of the object; an object without an element has no zones.
  int analizeResizeType(Object *obj, int x, int y)
  {
    // The result is stored as well as returned. mouseMove reads edges throughout a drag, so this
    // must not run during one.
    edges = 0;
    IRenderElem *re = obj->rendElem;
    if (!re)
      return 0;
    const IPoint2 lt = obj->getScreenPos(), box = re->getBoxSize();
    const int left = lt.x, top = lt.y, right = left + box.x, bottom = top + box.y;
    if (x < left || x > right || y < top || y > bottom)
      return 0;
    const int area = obj->finalProps.getPropInt(offsetAreaId, 10);
    int e = 0;
    // With left 100, width 200 and area 10, x from 100 to 110 is the left zone and 290 to 300 the
    // right. Where the zones overlap in a narrow box left wins, so opposite edges are never set
    // together.
    if (x >= left && x <= left + area)
      e |= EDGE_LEFT;
    else if (x >= right - area)
      e |= EDGE_RIGHT;
    if (y >= top && y <= top + area)
      e |= EDGE_TOP;
    else if (y >= bottom - area)
      e |= EDGE_BOTTOM;
    const char *mask = obj->finalProps.getProp(borderMaskId);
    if (mask && *mask)
    {
      int allowed = 0;
      if (strchr(mask, 'L'))
        allowed |= EDGE_LEFT;
      if (strchr(mask, 'T'))
        allowed |= EDGE_TOP;
      if (strchr(mask, 'R'))
        allowed |= EDGE_RIGHT;
      if (strchr(mask, 'B'))
        allowed |= EDGE_BOTTOM;
      // A mask of RB in the top right corner gives 6 & 12 = 4, the right edge alone.
      e &= allowed;
    }
    edges = e;
    return e;
  }

  int mouseLBtn(Object *obj, short x, short y, bool up, int) override
  {
    ObjScene *s = obj->scene;
    if (!up)
    {
      if (resizeUid != -1)
        return 0;
      const char *mask = obj->finalProps.getProp(borderMaskId);
      // Application windows need no mask; other objects resize only with a non-empty one.
      if (!(obj->stProps.stFlags & OBJFLAG_APP_WINDOW) && !(mask && *mask))
        return 0;
      if (s->mouseCaptureObj)
        return 0;
      if (!analizeResizeType(obj, x, y))
      {
        s->setCursor((const char *)nullptr, true);
        return 0;
      }
      s->mouseCaptureReq = obj;
      lastX = x;
      lastY = y;
      resizeUid = (int)obj->uid;
      setEvents(obj, RESIZE_MASK);
      // The nonzero result above means the element exists. The drag starts from the element's
      // current size, and mouseMove then keeps the size in these two stProps values.
      obj->stProps.setProp(PROPID_WIDTH, obj->rendElem->width);
      obj->stProps.setProp(PROPID_HEIGHT, obj->rendElem->height);
      obj->props.setProp(PROPID_SIZE, nullptr);
      obj->props.setProp(PROPID_WIDTH, nullptr);
      obj->props.setProp(PROPID_HEIGHT, nullptr);
      mark_obj(obj);
      s->setCursor(cursor_name(edges), true);
      return 2;
    }
    if (resizeUid != (int)obj->uid)
      return 0;
    delEvents(obj, RESIZE_MASK);
    resizeUid = -1;
    edges = 0;
    s->setCursor((const char *)nullptr, true);
    s->mouseCaptureReq = nullptr;
    s->updateObjectsUnderWindowState();
    return 2;
  }

  int mouseMove(Object *obj, short x, short y, int) override
  {
    ObjScene *s = obj->scene;
    if (resizeUid == -1)
    {
      s->setCursor(cursor_name(analizeResizeType(obj, x, y)), false);
      return 0;
    }
    if (resizeUid != (int)obj->uid || !obj->rendElem)
      return 0;

    const IPoint2 p = obj->calcObjPos(false, nullptr);
    int nx = p.x, ny = p.y;
    int px = x, py = y;
    bool sized = false;
    // Handles one axis for either edge. Dragging the right edge from 300 to 320 turns width 200
    // into 220; dragging the left edge from 100 to 80 does the same and shifts the position by
    // -20, so the right edge stays put.
    auto axis = [&](int lead, int trail, int cur, int last, int size_id, int min_id, int max_id, int &npos, int &ptr) {
      if (!(edges & (lead | trail)))
        return;
      const int d = cur - last;
      int growth = d;
      if (edges & lead)
      {
        npos += d;
        growth = -d;
      }
      const int old = (int)obj->stProps.getProp(size_id, 0);
      const int want = old + growth;
      const AxisLimits l = read_limits(obj, min_id, max_id);
      if (want >= l.minV && want <= l.maxV)
      {
        if (want != old)
        {
          obj->stProps.setProp(size_id, want);
          sized = true;
        }
        return;
      }
      // At a limit the edge stops; the pointer must come back to it before the edge moves again.
      const int lim = want < l.minV ? l.minV : l.maxV;
      // With width 200, maximum 210 and the right edge dragged from 300 to 320, want is 220 and
      // the stored pointer becomes 310. Coming back to 315 changes nothing; 305 then gives 205.
      ptr = (int16_t)((edges & lead) ? cur + want - lim : cur + lim - want);
      if (old != lim)
      {
        obj->stProps.setProp(size_id, lim);
        sized = true;
      }
      // The position took the full step above, so the part beyond the limit is given back: a step
      // of -20 with room for 10 ends as -10.
      if (edges & lead)
        npos -= lim - want;
    };
    axis(EDGE_LEFT, EDGE_RIGHT, x, lastX, PROPID_WIDTH, PROPID_MIN_WIDTH, PROPID_MAX_WIDTH, nx, px);
    axis(EDGE_TOP, EDGE_BOTTOM, y, lastY, PROPID_HEIGHT, PROPID_MIN_HEIGHT, PROPID_MAX_HEIGHT, ny, py);

    // Right and bottom edges leave the position alone; they mark the object only when its size
    // changed.
    if ((edges & (EDGE_LEFT | EDGE_TOP)) && (nx != p.x || ny != p.y))
    {
      obj->props.setPropInt2(PROPID_POS, nx, ny);
      obj->finalProps.setPropInt2(PROPID_POS, nx, ny);
      mark_obj(obj);
    }
    else if (sized)
      mark_obj(obj);
    lastX = px;
    lastY = py;
    return 10;
  }

  // Ends a running drag at the size reached so far, without restoring the earlier one.
  int mouseExtBtn(Object *obj, short, short, int, bool, int) override
  {
    if (resizeUid == -1)
      return 0;
    ObjScene *s = obj->scene;
    delEvents(obj, RESIZE_MASK);
    resizeUid = -1;
    edges = 0;
    s->setCursor((const char *)nullptr, true);
    s->mouseCaptureReq = nullptr;
    return 0;
  }

  int mouseHover(Object *obj, bool over) override
  {
    // The pointer may leave the object during a drag, and edges must survive for the next
    // mouseMove.
    if (!over && resizeUid == -1)
    {
      edges = 0;
      obj->scene->setCursor((const char *)nullptr, false);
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

private:
  int lastX = 0, lastY = 0;
  int resizeUid = -1;
  int offsetAreaId = -1;
  int borderMaskId = -1;
  int edges = 0;
};

namespace
{
WindowSizeBhv bhv_window_size;
} // namespace

void register_std_behaviour_window_size() { register_gui_behaviour(&bhv_window_size); }
} // namespace vegui
