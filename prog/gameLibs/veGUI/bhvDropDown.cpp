// "dropdown": a left press on the object opens its popup child just below it, a left release outside both
// closes it. The popup child handling here is shared with the context menu.
#include "bhvPopupOwner.h"
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>

namespace vegui
{
namespace popup_owner
{
Object *get_popup(Object *obj, int index_pid, int *index)
{
  int i = -1;
  if (!obj->stProps.getPropEx(index_pid, i) || i < 0 || i >= obj->children.size())
    return nullptr;
  if (index)
    *index = i;
  return obj->children[i];
}

void mark_changed(Object *obj)
{
  obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  obj->scene->markChanged();
}

int attach(Object *obj, int index_pid)
{
  obj->scene->errorMessage(ObjScene::MSG_INFO, "attached dropDown");
  obj->pushProps();
  Object *popup = nullptr;
  intptr_t at = obj->children.size() - 1;
  for (; at >= 0; at--)
    if (obj->children[at]->finalProps.cmpiProp(PROPID_CLASS, "popup"))
    {
      popup = obj->children[at];
      break;
    }
  if (!popup)
  {
    obj->stProps.delProp(index_pid);
    return 0;
  }
  obj->stProps.setProp(index_pid, (int64_t)at);
  popup->pushProps();
  popup->props.setProp(PROPID_DISPLAY, BSID_none);
  popup->finalProps.setProp(PROPID_DISPLAY, BSID_none);
  popup->props.setProp(PROPID_POSITION, BSID_absolute);
  popup->props.setProp(PROPID_ORDER_POPUP, BSID_yes);
  popup->finalProps.setProp(PROPID_ORDER_POPUP, BSID_yes);
  popup->stProps.stFlags |= OBJFLAG_POPUP;
  // The popup's style was applied before the attach; styled again, it starts hidden.
  mark_changed(popup);
  return 6;
}

void detach(Object *obj, int index_pid)
{
  Object *popup = get_popup(obj, index_pid);
  obj->popProps();
  if (popup)
    popup->popProps();
}

void show(Object *obj, Object *popup)
{
  popup->props.setPropInt(PROPID_TOP, obj->rendElem ? obj->rendElem->height : 0);
  popup->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
  mark_changed(popup);
}

void hide(Object *popup)
{
  popup->props.setProp(PROPID_DISPLAY, BSID_none);
  mark_changed(popup);
}

bool hidden(const Object *popup) { return (popup->stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE)) != 0; }

bool point_outside(Object *popup, int x, int y) { return x < 0 || y < 0 || !popup->pointInObj((short)x, (short)y, false); }

int on_insert(Object *obj, int index_pid, Object *child, int index)
{
  int pidx = -1;
  if (!get_popup(obj, index_pid, &pidx))
    return 0;
  if (index >= 0 && index <= pidx)
    obj->stProps.setProp(index_pid, pidx + 1);
  child->parent = obj;
  if (obj->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED))
    child->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
  while (obj->modalCounter > child->modalCounter)
    child->incModalDisable();
  if (index < 0 || index > obj->children.size())
    obj->children.push_back(child);
  else
    obj->children.insert(index, 1, &child);
  return 1;
}

int on_remove(const IBehaviour *bhv, Object *obj, int index_pid, int index)
{
  int pidx = -1;
  if (!get_popup(obj, index_pid, &pidx) || index == -1)
    return 0;
  if (index < 0 || index >= obj->children.size())
  {
    obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in removing children index", bhv->getBhvNameSlow());
    return 1;
  }
  // Once the popup itself is gone the object has none: no later child takes its place.
  if (index == pidx)
    obj->stProps.delProp(index_pid);
  else if (index < pidx)
    obj->stProps.setProp(index_pid, pidx - 1);
  Object *child = obj->children[index];
  obj->children.erase(index);
  delete child;
  mark_changed(obj);
  return 1;
}
} // namespace popup_owner

using namespace popup_owner;

class DropDownBhv final : public IBehaviour
{
public:
  DropDownBhv() { overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_ON_ACCESS_KEY | BHV_SLOT_RECEIVE_EVENT; }

  bool init() override
  {
    if (!setBehaviourId("dropdown"))
      return false;
    eventMask = BHV_MASK_DROPDOWN;
    popupIndexPid = add_prop_name_id("dropdown_behaviour_popup_obj_index");
    return true;
  }

  int onAttach(Object *obj) override { return attach(obj, popupIndexPid); }
  void onDetach(Object *obj) override { detach(obj, popupIndexPid); }
  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}

  int mouseLBtn(Object *obj, short x, short y, bool up, int state) override
  {
    const bool foreign = (state & (0x40000000 | 0x20000000)) != 0;
    if (up)
    {
      if (!foreign)
        return 0;
      Object *popup = get_popup(obj, popupIndexPid);
      if (popup && point_outside(popup, x, y))
        hide(popup);
      return 6;
    }
    if (foreign)
      return 0;
    // Shown again while open: a press never closes it.
    if (Object *popup = get_popup(obj, popupIndexPid))
      show(obj, popup);
    return 6;
  }

  int onAccessKey(Object *obj, bool released) override
  {
    if (!released)
      if (Object *popup = get_popup(obj, popupIndexPid))
        show(obj, popup);
    return 10;
  }

  int receiveEvent(Object *obj, int ev, Object *, void *, InitializerType) override
  {
    if (ev != BHV_EVENT_HIDE_POPUP)
      return 0;
    if (Object *popup = get_popup(obj, popupIndexPid))
      hide(popup);
    return 2;
  }

  int onInsert(Object *obj, Object *child, int index) override { return on_insert(obj, popupIndexPid, child, index); }
  int onRemove(Object *obj, int index) override { return on_remove(this, obj, popupIndexPid, index); }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

  int popupIndexPid = -1;
};

static DropDownBhv dropdown_bhv;

void register_std_behaviour_dropdown() { register_gui_behaviour(&dropdown_bhv); }
} // namespace vegui
