// The "ScrollBox" behaviour: children shifted by two scroll bars of the box's own and clipped to its inner
// rectangle. The bars live in the scene's object pool with the box as parent, so the box places, draws and
// feeds them itself.
#include "bhvScroll.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/factoryRendElem.h>
#include <humanInput/hiPointing.h>

#include <initializer_list>
#include <stdlib.h>
#include <string.h>

namespace vegui
{
namespace
{
// One shared behaviour object serves the boxes, so what belongs to a box, such as its two bar
// pointers and the pixels reserved for the bars, is kept in that object's stProps. onAttach builds
// the bars, and afterRecalc then runs twice per layout: after the box is placed it shifts the
// origin by the bar values, and after the children are placed it shifts it back and calls
// updateData. There the overflow becomes the range of the bars. Input handlers pass events to a
// bar or change its value, and the next layout and render read that value as the scroll offset.
enum : uint32_t
{
  MASK_BOX = 0x61930139,
  MASK_BOX_TOUCH = 0x6193013B,
  MASK_DRAG_SCROLL = 0x34,
  BAR_INACTIVE = OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED,
  BAR_UNUSABLE = OBJFLAG_HIDE | OBJFLAG_NONE | OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED,
  DRAG_SCROLL_BTN = 0x100000,
};

ScrollBoxBhv bhv_scroll_box;

// One drag-scroll at a time for the whole process.
Object *scrollObj = nullptr;
// Pointer position and scroll position at the moment the drag began; they mean something only
// while scrollObj is set.
int scrollSx = 0, scrollSy = 0, scrollSpx = 0, scrollSpy = 0;

inline void mark_changed(Object *o)
{
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  o->scene->markChanged();
}
inline int st_int(const Object *o, int pid, int def) { return (int)o->stProps.getProp(pid, def); }
inline int bar_value(const Object *bar) { return st_int(bar, PROPID_VALUE, 0); }

// Writes both tables, so code that reads finalProps sees the new string without waiting for the
// next applyCss.
void set_both(Object *o, int pid, const char *s)
{
  o->props.setProp(pid, s);
  o->finalProps.setProp(pid, s);
}

// The behaviours of bar with the mask bit, last to first, until one answers with any of the bits 0xE.
template <class F>
bool forward(Object *bar, uint32_t bit, F call)
{
  // The index is signed, so an empty list starts at -1 and the loop does not run.
  for (intptr_t i = bar->behaviours.size() - 1; i >= 0; i--)
  {
    // A called behaviour may shorten the list, so the index is checked against the current size
    // before each access.
    if (i >= bar->behaviours.size())
      continue;
    IBehaviour *b = bar->behaviours[i];
    if ((b->getEventMask() & bit) && (call(b) & 0xE))
      return true;
  }
  return false;
}
} // namespace

ScrollBoxBhv &scroll_box_bhv() { return bhv_scroll_box; }

ScrollBoxBhv::ScrollBoxBhv()
{
  overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_EXT_BTN | BHV_SLOT_MOUSE_WHEEL | BHV_SLOT_MOUSE_MOVE |
                    BHV_SLOT_JOYSTICK_EVENT | BHV_SLOT_RECEIVE_EVENT | BHV_SLOT_PROCESS_ACCESS_KEYS |
                    BHV_SLOT_PROCESS_SHORTCUT;
}

bool ScrollBoxBhv::init()
{
  if (!setBehaviourId("ScrollBox"))
    return false;
  eventMask = HumanInput::stg_pnt.touchScreen ? MASK_BOX_TOUCH : MASK_BOX;
  // The two arrays are matched by position: entry i of names gives the id stored through entry i
  // of ids. A new property must go at the same place in both, and the count 22 in the loop must
  // grow with them.
  int *ids[] = {&firstCalcFlagId, &rightVpId, &bottomVpId, &horizontalId, &verticalId, &lastExcessId, &autoScrollId,
    &autoIncVertFlagId, &resendShortcutId, &lastValueId, &shortcutUpId, &shortcutDownId, &shortcutLeftId, &shortcutRightId,
    &shortcutHomeId, &shortcutEndId, &accessUpId, &accessDownId, &accessLeftId, &accessRightId, &accessHomeId, &accessEndId};
  const char *names[] = {":scroll_box_elemnt_first_calc_flag", "scroll_box_elemnt_right_vp", "scroll_box_elemnt_bottom_vp",
    "scroll_box_elemnt_horizontal", "scroll_box_elemnt_vertical", "scroll_box_elemnt_last_excess",
    "scroll_box_elemnt_auto_scroll", ":scroll_box_elemnt_auto_inc_vert_scroll_flag", "scrollBox-resendShortcut",
    ":scroll_box_elemnt_last_value", "shortcutMoveUp", "shortcutMoveDown", "shortcutMoveLeft", "shortcutMoveRight",
    "shortcutMoveHome", "shortcutMoveEnd", "accesskeyMoveUp", "accesskeyMoveDown", "accesskeyMoveLeft",
    "accesskeyMoveRight", "accesskeyMoveHome", "accesskeyMoveEnd"};
  for (int i = 0; i < 22; i++)
    *ids[i] = add_prop_name_id(names[i]);
  return true;
}

// The pointer is stored as an integer property; 0 stands for no bar, so callers test the result
// before using it.
Object *ScrollBoxBhv::horBar(Object *obj) const { return (Object *)(intptr_t)obj->stProps.getProp(horizontalId, 0); }
Object *ScrollBoxBhv::vertBar(Object *obj) const { return (Object *)(intptr_t)obj->stProps.getProp(verticalId, 0); }

// Creates both bars, describes them through props and stores them on the box before its applyCss.
// The bars go to the object pool rather than to the box's children, so clipping and scrolling of
// the children leave them alone. pushProps here is paired with popProps in onDetach.
int ScrollBoxBhv::onAttach(Object *obj)
{
  ObjScene *scene = obj->scene;
  scene->errorMessageF(ObjScene::MSG_INFO, "attached ScrollBox to %p", (const void *)obj);
  obj->pushProps();
  Object *h = scene->createObject(obj, -1, -1), *v = scene->createObject(obj, -1, -1);
  scene->objectPool.addEntity(h);
  scene->objectPool.addEntity(v);

  const int sizeId = get_prop_name_id("scrollSize");
  int thickness = sizeId >= 0 ? obj->props.getPropInt(sizeId, 0) : 0;
  // A missing, zero or negative scrollSize falls back to 15 pixels.
  if (thickness < 1)
    thickness = 15;
  for (Object *b : {h, v})
  {
    const bool hor = b == h;
    b->props.setProp(PROPID_TAG, "ScrollBar");
    b->props.setProp(PROPID_ID, hor ? "horizontal" : "vertical");
    b->props.setProp(PROPID_FLOW, hor ? "horizontal" : "vertical");
    b->props.setProp(PROPID_POSITION, "absolute");
    if (hor)
    {
      b->props.setProp(PROPID_LEFT, "p.padding.left");
      b->props.setProp(PROPID_BOTTOM, "p.padding.bottom");
      // The bar's own height, which is its thickness, is taken off its width to leave the corner
      // to the vertical bar. With no padding, a box 200 wide and a thickness of 15 give a bar of
      // 185. updateData swaps in a formula without that term when the vertical bar is gone.
      b->props.setProp(PROPID_WIDTH, "pw-p.padding.x-h");
      b->props.setPropInt(PROPID_HEIGHT, thickness);
    }
    else
    {
      b->props.setProp(PROPID_RIGHT, "p.padding.right");
      b->props.setProp(PROPID_TOP, "p.padding.top");
      b->props.setPropInt(PROPID_WIDTH, thickness);
      b->props.setProp(PROPID_HEIGHT, "ph-w-p.padding.y");
    }
    for (int pid : {PROPID_MIN, PROPID_MAX, PROPID_VALUE})
      b->props.setProp(pid, (int)BSID_0);
    // Overflow 0 on an axis means no scrolling there, so its bar starts out of the layout.
    if (obj->stProps.getProp(hor ? PROPID_OVERFLOW_X : PROPID_OVERFLOW_Y, 0) == 0)
      b->props.setProp(PROPID_DISPLAY, "none");
  }
  // Both bars start disabled; updateData enables one once its content proves larger than the view.
  set_enable(h, false);
  set_enable(v, false);
  const char *as = obj->props.getProp(PROPID_AUTO_SCROLL);
  // The flag is set on the vertical bar alone, so rangeUpdate follows growing content vertically
  // but not horizontally. The comparison is exact: a value other than "yes" counts as off.
  v->stProps.setProp(autoScrollId, as && !strcmp(as, "yes") ? 1 : 0);
  for (Object *b : {h, v})
  {
    // render draws the bars itself, after the children, so they are kept off the render list.
    b->stProps.stFlags |= OBJFLAG_NO_RENDLIST;
    mark_changed(b);
  }
  // While this flag exists render skips the bars, because they have no range yet. updateData
  // deletes it at the end of its first full run.
  obj->stProps.setProp(firstCalcFlagId, 1);
  obj->stProps.setProp(horizontalId, (int64_t)(intptr_t)h);
  obj->stProps.setProp(verticalId, (int64_t)(intptr_t)v);
  obj->applyCss(true, false);
  mark_changed(obj);
  return 6;
}

// Drops a drag in progress first, so the process-wide scrollObj does not outlive the box's
// behaviour, then hands both bars to the pool for deletion.
void ScrollBoxBhv::onDetach(Object *obj)
{
  if (obj == scrollObj)
    scrollObj = nullptr;
  if (Object *h = horBar(obj))
    obj->scene->objectPool.delEntity(h);
  if (Object *v = vertBar(obj))
    obj->scene->objectPool.delEntity(v);
  obj->popProps();
}

// Accepts a value change from one of the box's own two bars and asks the scene for an update, so
// that the content follows the new value. Events from other senders, or with no sender, are left
// for others to handle.
int ScrollBoxBhv::receiveEvent(Object *obj, int ev, Object *sender, void *, InitializerType)
{
  if (ev != EVENT_CHANGE_VALUE || !sender || (sender != horBar(obj) && sender != vertBar(obj)))
    return 0;
  obj->scene->markChanged();
  return 2;
}

// The first enabled bar under the pointer decides the result. If its behaviours decline the click,
// the answer is 0 and the other bar is not tried. A disabled bar is skipped, so a click on it goes
// on as if the bar were not there.
int ScrollBoxBhv::mouseLBtn(Object *obj, short x, short y, bool up, int btns)
{
  Object *h = horBar(obj), *v = vertBar(obj);
  if (!h || !v)
    return 0;
  for (Object *bar : {h, v})
  {
    if ((bar->stProps.stFlags & BAR_INACTIVE) || !bar->hitTest(x, y))
      continue;
    // With either of these bits set the click is consumed over the bar but not passed to it.
    if (btns & 0x60000000)
      return 10;
    return forward(bar, EV_MOUSE_L_BTN, [&](IBehaviour *b) {
      return b->overrides(BHV_SLOT_MOUSE_L_BTN) ? b->mouseLBtn(bar, x, y, up, btns) : 0;
    }) ? 10 : 0;
  }
  return 0;
}

// Over a bar the wheel goes straight to that bar's behaviours. Elsewhere in the box it is sent
// through the scene to the vertical bar, or to the horizontal one when the vertical is hidden or
// disabled, so a box that scrolls only sideways still answers the wheel.
int ScrollBoxBhv::mouseWheel(Object *obj, short x, short y, bool up, int btns)
{
  Object *h = horBar(obj), *v = vertBar(obj);
  if (!h || !v)
    return 0;
  for (Object *bar : {h, v})
  {
    if ((bar->stProps.stFlags & BAR_INACTIVE) || !bar->hitTest(x, y))
      continue;
    return forward(bar, EV_MOUSE_WHEEL, [&](IBehaviour *b) {
      return b->overrides(BHV_SLOT_MOUSE_WHEEL) ? b->mouseWheel(bar, x, y, up, btns) : 0;
    }) ? 10 : 0;
  }
  Object *target = (v->stProps.stFlags & BAR_UNUSABLE) ? h : v;
  return obj->scene->mouseWheelEventSendTo(target, x, y, up, btns);
}

int ScrollBoxBhv::joystickEvent(Object *obj, HumanInput::IGenJoystick *joy, int btn, bool up,
  const HumanInput::ButtonBits &buttons)
{
  if (!ObjScene::useRightStickForScroll)
    return 0;
  Object *target;
  // Codes 22 and 23 drive the horizontal bar, 24 and 25 the vertical one; other codes are not
  // handled here.
  if (btn == 22 || btn == 23)
    target = horBar(obj);
  else if (btn == 24 || btn == 25)
    target = vertBar(obj);
  else
    return 0;
  if (!target || (target->stProps.stFlags & BAR_UNUSABLE))
    return 0;
  return forward(target, EV_JOYSTICK, [&](IBehaviour *b) {
    return b->overrides(BHV_SLOT_JOYSTICK_EVENT) ? b->joystickEvent(target, joy, btn, up, buttons) : 0;
  }) ? 10 : 0;
}

// Starts and ends drag scrolling. A press inside the box asks for the mouse capture and records
// the starting point for mouseMove. A release gives the capture back if the dragged box holds it,
// and returns 0 so that others can see the release too.
int ScrollBoxBhv::mouseExtBtn(Object *obj, short x, short y, int btn_bit, bool up, int)
{
  if (btn_bit != DRAG_SCROLL_BTN)
    return 0;
  ObjScene *scene = obj->scene;
  if (!up)
  {
    // A repeated press while this box already drags with the capture is ignored; otherwise the
    // starting point would jump in the middle of the drag.
    if (!obj->hitTest(x, y) || (scrollObj == obj && scene->mouseCaptureObj == obj))
      return 0;
    scene->mouseCaptureReq = obj;
    scrollObj = obj;
    scrollSx = x, scrollSy = y;
    scrollSpx = get_scroll_pos_x(obj), scrollSpy = get_scroll_pos_y(obj);
    setEvents(obj, MASK_DRAG_SCROLL);
    return 10;
  }
  if (scrollObj && scrollObj == scene->mouseCaptureObj)
    scene->mouseCaptureReq = nullptr;
  scrollObj = nullptr;
  delEvents(obj, MASK_DRAG_SCROLL);
  return 0;
}

int ScrollBoxBhv::mouseMove(Object *obj, short x, short y, int)
{
  if (obj != scrollObj)
    return 0;
  ObjScene *scene = obj->scene;
  const int dx = x - scrollSx, dy = y - scrollSy;
  const int thr = HumanInput::stg_pnt.dragThreshold;
  // Until the capture is held, small movements are ignored. With a threshold of 5, a move of (3,
  // -4) does nothing, while (3, -6) scrolls. Once captured, the threshold no longer applies, so
  // the user can drag back to the starting point.
  if (scene->mouseCaptureObj != obj && abs(dx) < thr && abs(dy) < thr)
    return 0;
  scene->mouseCaptureReq = obj;
  // Positions are computed from the start of the drag, not from the previous move, so rounding or
  // limiting at one step does not add up. The content follows the pointer: starting at scroll 100
  // and moving from y 300 to 260 gives dy -40 and a position of 140.
  set_scroll_pos_x(obj, scrollSpx - dx);
  set_scroll_pos_y(obj, scrollSpy - dy);
  return 10;
}

// Picks the bar that keyboard input controls: the vertical one if it is usable, else the
// horizontal. Both bars must exist, which the callers check beforehand.
Object *ScrollBoxBhv::keyTarget(Object *obj)
{
  Object *v = vertBar(obj);
  return (v->stProps.stFlags & BAR_UNUSABLE) ? horBar(obj) : v;
}

int ScrollBoxBhv::processShortcut(Object *obj, int sc_idx, bool pressed)
{
  // Set while a shortcut is being sent to the bar. If the send leads back to this method, the
  // nested call returns 0 instead of recursing. The flag is shared by all boxes, so it blocks
  // nested sends between them as well.
  static bool blockEvent = false;
  const char *resend = obj->finalProps.getProp(resendShortcutId);
  if (!resend || strcmp(resend, "yes") || !horBar(obj) || !vertBar(obj) || blockEvent)
    return 0;
  int res = 0;
  blockEvent = true;
  obj->scene->sendShortcutToBhv(keyTarget(obj), sc_idx, pressed, &res);
  blockEvent = false;
  return res;
}

// Turns an access key of the box into the matching shortcut of the target bar, so the bar needs to
// know only shortcuts. The first pair whose access key group contains the key wins and the rest
// are not looked at.
int ScrollBoxBhv::processAccessKeys(Object *obj, int ak_idx, bool released)
{
  static bool blockEvent = false;
  const char *resend = obj->finalProps.getProp(resendShortcutId);
  if (!resend || strcmp(resend, "yes") || !horBar(obj) || !vertBar(obj) || blockEvent)
    return 0;
  ObjScene *scene = obj->scene;
  const int pairs[6][2] = {{accessUpId, shortcutUpId}, {accessDownId, shortcutDownId}, {accessRightId, shortcutRightId},
    {accessLeftId, shortcutLeftId}, {accessHomeId, shortcutHomeId}, {accessEndId, shortcutEndId}};
  for (const auto &p : pairs)
  {
    if (!scene->isAccesskeyInGroup(st_int(obj, p[0], -1), ak_idx))
      continue;
    Object *target = keyTarget(obj);
    // The access key group was read from the box, but the shortcut group is read from the bar that
    // will receive it.
    const int sc = scene->getOneShortcutInGroup(st_int(target, p[1], -1));
    int res = 0;
    blockEvent = true;
    // Access keys report released while shortcuts expect pressed, hence the negation.
    scene->sendShortcutToBhv(target, sc, !released, &res);
    blockEvent = false;
    return res;
  }
  return 0;
}

void ScrollBoxBhv::regHotKeys(Object *obj)
{
  for (int id : {accessUpId, accessDownId, accessRightId, accessLeftId, accessHomeId, accessEndId})
  {
    const char *s = obj->finalProps.getProp(id);
    // The same id is used in two tables: finalProps holds the key as text, stProps the registered
    // group that processAccessKeys looks up. clearHotKeys removes the latter.
    obj->stProps.setProp(id, obj->scene->regAccesskey(s ? s : ""));
  }
}

void ScrollBoxBhv::clearHotKeys(Object *obj)
{
  for (int id : {accessUpId, accessDownId, accessRightId, accessLeftId, accessHomeId, accessEndId})
    obj->stProps.delProp(id);
}

// Handles the commands in two groups. Those of the first switch check data themselves, if they use
// it; the numbered ones after it need VALUE_TYPE_INT and a non-null data, which most of them use
// as an int to read or fill.
int ScrollBoxBhv::onCmd(Object *obj, int cmd, int type, void *data)
{
  Object *h = horBar(obj), *v = vertBar(obj);
  if (!h || !v)
    return false;
  IRenderElem *re = obj->rendElem;
  switch (cmd)
  {
    case GUI_CMD_FULL_CHANGE_QUERY:
      h->markFullChanged();
      v->markFullChanged();
      return true;
    case GUI_CMD_MODAL_DISABLE:
      for (Object *b : {h, v})
        if (data && *(int *)data == 1)
          b->incModalDisable();
        else
          b->decModalDisable();
      return true;
    case GUI_CMD_POINT_IN_OBJ:
    {
      if (!data)
        return false;
      const int32_t *pt = (const int32_t *)data;
      return h->hitTest(pt[0], pt[1]) || v->hitTest(pt[0], pt[1]);
    }
    default: break;
  }
  if (type != VALUE_TYPE_INT || !data)
    return false;
  int *io = (int *)data;
  switch (cmd)
  {
    case 6: set_value_int(h, *io); return true;
    case 7: set_value_int(v, *io); return true;
    case 8: return get_value_int(h, *io);
    case 9: return get_value_int(v, *io);
    case 10: *io = get_scroll_area_x(h); return true;
    case 11: *io = get_scroll_area_y(v); return true;
    // The view size without the strip reserved for the bar: a width of 200 with a reserve of 17
    // gives 183. Padding is still included.
    case 12: *io = (re ? re->width : 0) - st_int(obj, rightVpId, 0); return true;
    case 13: *io = (re ? re->height : 0) - st_int(obj, bottomVpId, 0); return true;
    case 14: *io = 0; return true;
    case 15:
      // The int is input and output at once: 1 on entry stops afterRecalc from widening an
      // automatic width by the bar's reserve, and on return it holds the width of the vertical
      // bar, or 0 if that is not shown.
      obj->stProps.setProp(autoIncVertFlagId, *io == 1 ? 1 : 0);
      *io = v->rendElem && !(v->stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE)) ? v->rendElem->width : 0;
      return true;
    case 16:
    case 17:
    {
      // Here data points to the object to bring into view, although the type check above asked for
      // an int. Its position already includes the current scroll, so scrollTo is called with
      // relative false. Command 16 aligns to the leading edge, 17 moves no further than needed.
      Object *t = (Object *)data;
      if (!t->rendElem || !re)
        return false;
      return scrollTo(obj, IPoint2(t->rendElem->x, t->rendElem->y), t->rendElem->getBoxSize(), cmd == 16, false);
    }
    case 18:
    {
      const ScrollToViewData &d = *(const ScrollToViewData *)data;
      return scrollTo(obj, d.pos, d.size, d.flag1, d.flag2);
    }
    default: return false;
  }
}

// Scrolls so that a rectangle becomes visible, then moves the children by the change at once
// instead of waiting for a layout. With relative set, pos is measured in unscrolled content, so
// the bar value is subtracted to get the place on screen.
bool ScrollBoxBhv::scrollTo(Object *obj, const IPoint2 &pos, const IPoint2 &size, bool to_start, bool relative)
{
  Object *h = horBar(obj), *v = vertBar(obj);
  if (!h || !v)
    return false;
  IRenderElem *re = obj->rendElem;
  if (!re)
    return true;
  // New value of one bar: a negative offset or the start flag brings the object to the leading edge, an
  // object past the trailing edge is brought just inside it.
  auto axis = [&](Object *bar, int p, int s, int elemPos, int padLead, int padTrail, int extent, int reserve) {
    int offset = p - elemPos - padLead;
    if (relative)
      offset -= bar_value(bar);
    if (offset == 0)
      return 0;
    const int cur = bar_value(bar);
    int nv = cur;
    if (offset < 0 || to_start)
      nv = cur + offset - 1;
    else
    {
      // How far the object's end lies beyond the visible end. With no padding, extent 200, reserve
      // 17, offset 190 and size 20 this is 17 + 190 + 20 - 200 = 27, and the value grows by 28.
      // Zero or less means it already fits and the bar stays.
      const int over = reserve + padTrail + padLead + offset + s - extent;
      if (over >= 1)
        nv = cur + over + 1;
    }
    if (bar == h)
      set_scroll_pos_x(bar, nv);
    else
      set_scroll_pos_y(bar, nv);
    // The value is read back, so the children move by what the bar really took, even if that
    // differs from nv.
    return bar_value(bar) - cur;
  };
  int dx = 0, dy = 0;
  if (!(h->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_HIDE)))
    dx = axis(h, pos.x, size.x, re->x, re->paddingL, re->paddingR, re->width, st_int(obj, rightVpId, 0));
  if (!(v->stProps.stFlags & OBJFLAG_HIDE) && !(v->stProps.stFlags & OBJFLAG_DISABLED))
    dy = axis(v, pos.y, size.y, re->y, re->paddingT, re->paddingB, re->height, st_int(obj, bottomVpId, 0));
  if (dx || dy)
  {
    obj->moveChildsPos(IPoint2(-dx, -dy));
    obj->scene->updateObjectsUnderWindowState();
  }
  return true;
}

// Draws the background, then text and children clipped to the inner rectangle, then the bars, then
// the foreground. Both bar values are read once at the start, so each shift of the element's
// position is undone by the same amount.
bool ScrollBoxBhv::render(Object *obj, int opacity, Tab<Object *> &popups)
{
  Object *h = horBar(obj), *v = vertBar(obj);
  if (!h || !v)
    return false;
  IRenderElem *re = obj->rendElem;
  float l = 0, t = 0, r = 0, b = 0;
  if (re)
  {
    l = (float)(re->x + re->paddingL);
    t = (float)(re->y + re->paddingT);
    r = (float)(re->x + re->width - re->paddingR - st_int(obj, rightVpId, 0));
    b = (float)(re->y + re->height - re->paddingB - st_int(obj, bottomVpId, 0));
  }
  const int hv = bar_value(h), vv = bar_value(v);
  IGuiRenderer *gr = gui_renderer();
  if (re)
  {
    re->renderBg(opacity);
    re->setViewPort();
  }
  // Padding and reserves can exceed a small box and turn the edges around; ordering them keeps the
  // rectangle valid.
  gr->setViewport(l < r ? l : r, t < b ? t : b, l < r ? r : l, t < b ? b : t);
  if (re && re->testViewPort())
  {
    re->x -= hv, re->y -= vv;
    re->renderText(opacity);
    re->x += hv, re->y += vv;
  }
  for (intptr_t i = 0; i < obj->children.size(); i++)
    obj->children[i]->render(popups, RENDER_STAGE_NORMAL);
  // The inner clip must end before the bars are drawn, because they lie in the strip it cuts off.
  gr->restoreViewport();
  if (st_int(obj, firstCalcFlagId, -1) == -1)
  {
    h->render(popups, RENDER_STAGE_NORMAL);
    v->render(popups, RENDER_STAGE_NORMAL);
  }
  if (re)
  {
    re->restoreViewPort();
    re->x -= hv, re->y -= vv;
    re->renderFg(opacity);
    re->x += hv, re->y += vv;
  }
  return true;
}

void ScrollBoxBhv::afterRecalc(Object *obj, int code)
{
  Object *h = horBar(obj), *v = vertBar(obj);
  if (!h || !v)
    return;
  ObjStProps &st = obj->stProps;
  const int hv = bar_value(h), vv = bar_value(v);
  IRenderElem *re = obj->rendElem;
  if (code == EV_AFTER_POS)
  {
    // Flags and sizes of the bars must be current before they are measured below.
    h->applyCss(true, false);
    v->applyCss(true, false);
    if (!re)
      return;
    // The inner edge that bounds an automatic size: the root's for popups, else the parent's. A box with
    // neither has no bound (the limit would otherwise be -1).
    Object *ref = (st.stFlags & OBJFLAG_POPUP) ? obj->scene->root : obj->parent;
    IRenderElem *pe = ref ? ref->rendElem : nullptr;
    // Limits an automatic size to the space left in the reference element and to the maximum
    // property, whichever is smaller. With 300 available and a maximum of 250, a size of 400
    // becomes 250. A maximum of 0 or less is ignored, and with no bound at all the size stays.
    auto clamp = [&](int32_t &size, int avail, bool bounded, int max_prop) {
      const int mx = re->readMultiVal(obj, max_prop);
      if (mx > 0 && (!bounded || mx < avail))
        avail = mx, bounded = true;
      if (bounded && avail < size)
        size = avail;
    };
    if (!(re->flags & IRenderElem::RE_FIXED_W))
    {
      if (!st.getProp(autoIncVertFlagId, 0))
        re->width += st_int(obj, rightVpId, 0);
      clamp(re->width, pe ? pe->x + pe->getSize().x + pe->paddingL - re->x : 0, pe != nullptr, PROPID_MAX_WIDTH);
    }
    if (!(re->flags & IRenderElem::RE_FIXED_H))
    {
      re->height += st_int(obj, bottomVpId, 0);
      clamp(re->height, pe ? pe->y + pe->getSize().y + pe->paddingT - re->y : 0, pe != nullptr, PROPID_MAX_HEIGHT);
    }
    // The bars are placed from the unshifted origin, so they stay put while the content scrolls.
    const IPoint2 origin(re->x, re->y);
    h->recalcSize(false);
    v->recalcSize(false);
    h->recalcPos(origin, -1, -1, false);
    v->recalcPos(origin, -1, -1, false);
    // The children are laid out next, from this shifted origin. The second pass adds the same
    // values back, so the bar values must not change between the two.
    re->x -= hv, re->y -= vv;
    return;
  }
  if (code != EV_AFTER_CHILDREN_POS || !re)
    return;
  // Must come before updateData, which may change the bar values and so make the shift impossible
  // to undo.
  re->x += hv, re->y += vv;
  // Refreshes the strip kept free for a bar: its thickness plus a gap of 2, so 15 gives 17, or 0
  // if it is hidden. The horizontal bar takes its strip from the bottom, the vertical one from the
  // right. On an axis without overflow the strip is 0 and a bar still showing is hidden.
  auto reserve = [&](Object *bar, int overflow_pid, int vp_id, bool hor) {
    if (!bar->rendElem)
      return;
    int ov;
    if (st.getPropEx(overflow_pid, ov) && ov != 0)
    {
      const IPoint2 bs = bar->rendElem->getBoxSize();
      st.setProp(vp_id, (bar->stProps.stFlags & OBJFLAG_HIDE) ? 0 : (hor ? bs.y : bs.x) + 2);
      return;
    }
    st.setProp(vp_id, 0);
    if (!(bar->stProps.stFlags & OBJFLAG_HIDE))
    {
      bar->props.setProp(PROPID_DISPLAY, "hide");
      mark_changed(bar);
    }
  };
  reserve(h, PROPID_OVERFLOW_X, bottomVpId, true);
  reserve(v, PROPID_OVERFLOW_Y, rightVpId, false);
  int step;
  if (st.getPropEx(PROPID_STEP, step) && step >= 1)
    v->stProps.setProp(PROPID_STEP, step);
  else
    v->stProps.delProp(PROPID_STEP);
  updateData(obj, true);
  // The last scroll offsets are kept negated on the bars. When one differs, content has moved
  // under a pointer that may be still, so the mouse state has to be refreshed.
  if (st_int(h, lastValueId, 0) != -hv || st_int(v, lastValueId, 0) != -vv)
  {
    h->stProps.setProp(lastValueId, -hv);
    v->stProps.setProp(lastValueId, -vv);
    obj->scene->needMouseUpdate = true;
    obj->scene->markChanged();
  }
}

// Makes the bar's maximum equal to the excess in pixels, so its value can serve directly as the
// scroll offset. An unchanged excess returns early, and a value beyond the new end is pulled back
// to it.
void ScrollBoxBhv::rangeUpdate(Object *bar, int excess)
{
  ObjStProps &st = bar->stProps;
  int last;
  if (st.getPropEx(lastExcessId, last) && last == excess)
    return;
  st.setProp(lastExcessId, excess);
  int cur = 0;
  get_value_int(bar, cur);
  const int mx = bar->props.getPropInt(PROPID_MAX, 0);
  auto setMax = [&]() {
    bar->props.setPropInt(PROPID_MAX, excess);
    bar->finalProps.setPropInt(PROPID_MAX, excess);
  };
  // With a maximum and value of 100, an excess of 140 moves both to 140; a value of 60 would stay
  // where it is. A new bar has 0 for both, so it counts as being at the end and starts there.
  if (st.getProp(autoScrollId, 0) != 0 && cur == mx)
  {
    // At the end of growing content the view keeps following the end.
    if (mx != excess)
      setMax();
    set_value_int(bar, excess);
  }
  else if (mx != excess)
  {
    setMax();
    if (excess < cur)
      set_value_int(bar, excess);
    else
      send_cmd_to_bhv(bar, 5, VALUE_TYPE_NONE, nullptr, BHV_ID_ALL);
  }
  else if (excess < cur)
    set_value_int(bar, excess);
}

void ScrollBoxBhv::rangeReset(Object *bar)
{
  int last;
  if (bar->stProps.getPropEx(lastExcessId, last) && last == 0)
    return;
  // Storing 0 matters for later: if an excess of 40 is reset and 40 comes back, rangeUpdate would
  // otherwise take it as unchanged and leave the maximum at 0.
  bar->stProps.setProp(lastExcessId, 0);
  if (bar->props.getPropInt(PROPID_MAX, 0) != 0)
    bar->props.setPropInt(PROPID_MAX, 0);
  if (bar->finalProps.getPropInt(PROPID_MAX, 0) != 0)
    bar->finalProps.setPropInt(PROPID_MAX, 0);
  set_value_int(bar, 0);
}

// Compares content with view on each axis and shows, hides, enables or disables the bars. Overflow
// 0 means no bar, 1 a bar that appears when needed, and other values a bar that stays but is
// disabled while the content fits. Until both bars have render elements nothing is done.
void ScrollBoxBhv::updateData(Object *obj, bool second_pass)
{
  IRenderElem *re = obj->rendElem;
  Object *h = horBar(obj), *v = vertBar(obj);
  if (!re || !h || !v || !h->rendElem || !v->rendElem)
    return;
  ObjStProps &st = obj->stProps;
  const IPoint2 in = re->getSize();
  const int W = in.x, H = in.y;
  const int CW = st_int(obj, PROPID_NEED_SIZE_X, W), CH = st_int(obj, PROPID_NEED_SIZE_Y, H);
  const int R0 = st_int(obj, rightVpId, 0);
  const int ox = st_int(obj, PROPID_OVERFLOW_X, 0), oy = st_int(obj, PROPID_OVERFLOW_Y, 0);

  // Content width less the visible width: content of 250 in a box of 200 with 17 reserved gives
  // 250 - 183 = 67 pixels to scroll.
  const int EX = CW - (W - R0);
  if (ox == 0)
  {
    set_both(v, PROPID_HEIGHT, "ph-p.padding.y");
    st.setProp(bottomVpId, 0);
  }
  else if (EX > 0)
  {
    bool changed = false;
    if (h->stProps.stFlags & OBJFLAG_DISABLED)
    {
      set_enable(h, true);
      changed = true;
    }
    if (ox == 1 && h->props.getProp(PROPID_DISPLAY))
    {
      h->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
      // A visible horizontal bar takes the corner, so the vertical bar is shortened by its own
      // width.
      set_both(v, PROPID_HEIGHT, "ph-w-p.padding.y");
      st.setProp(bottomVpId, h->rendElem->getBoxSize().y + 2);
      changed = true;
    }
    rangeUpdate(h, EX);
    if (changed)
      mark_changed(h);
  }
  else if (ox == 1)
  {
    if (!(h->stProps.stFlags & OBJFLAG_HIDE))
    {
      set_both(v, PROPID_HEIGHT, "ph-p.padding.y");
      st.setProp(bottomVpId, 0);
      rangeReset(h);
      h->props.setProp(PROPID_DISPLAY, "hide");
      mark_changed(h);
    }
  }
  else if (!(h->stProps.stFlags & OBJFLAG_DISABLED))
  {
    rangeReset(h);
    set_enable(h, false);
    mark_changed(h);
  }

  // Read after the horizontal part, which may just have changed the bottom strip and with it the
  // visible height.
  const int B = st_int(obj, bottomVpId, 0);
  const int S0 = get_vertical_scroll_size(obj, true);
  const int EY = CH - (H - B);
  bool finish = false;
  if (oy == 0)
  {
    set_both(h, PROPID_WIDTH, "pw-p.padding.x");
    st.setProp(rightVpId, 0);
  }
  else if (EY >= 1)
  {
    if (v->stProps.stFlags & OBJFLAG_DISABLED)
    {
      set_enable(v, true);
      finish = true;
    }
    if (oy == 1 && v->props.getProp(PROPID_DISPLAY))
    {
      v->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
      set_both(h, PROPID_WIDTH, "pw-p.padding.x-h");
      st.setProp(rightVpId, v->rendElem->getBoxSize().x + 2);
      finish = true;
    }
    rangeUpdate(v, EY);
  }
  else if (oy == 1)
  {
    if (!(v->stProps.stFlags & OBJFLAG_HIDE))
    {
      set_both(h, PROPID_WIDTH, "pw-p.padding.x");
      st.setProp(rightVpId, 0);
      rangeReset(v);
      v->props.setProp(PROPID_DISPLAY, "hide");
      finish = true;
    }
  }
  else if (!(v->stProps.stFlags & OBJFLAG_DISABLED))
  {
    rangeReset(v);
    set_enable(v, false);
    finish = true;
  }
  if (finish)
  {
    mark_changed(v);
    v->applyCss(true, false);
    // applyCss has brought the bar's flags up to date, so the size can be compared with the one
    // taken before the changes; listeners are told only if it differs.
    if (get_vertical_scroll_size(obj, true) != S0)
      obj->sendNotify(BHVNOTIFY_SCROLL_UPDATED, INITIALIZER_INTERNAL_EVENT);
  }

  if (st_int(obj, firstCalcFlagId, 0) == 1)
    st.delProp(firstCalcFlagId);
  // A change of the right strip alters the visible width, so the horizontal part must be redone.
  // In a 200 by 100 box with content 190 by 150, the vertical bar takes 17, leaving 183, and now a
  // horizontal bar is needed too. Passing false limits this to one repeat, so two bars that affect
  // each other cannot loop.
  if (second_pass && st_int(obj, rightVpId, 0) != R0)
    updateData(obj, false);
}

void register_std_behaviour_scroll_box() { register_gui_behaviour(&bhv_scroll_box); }
} // namespace vegui
