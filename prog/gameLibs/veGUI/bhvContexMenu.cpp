// "contex-menu": a right press opens the popup child at the pointer, kept inside the root; a left press or a
// right release outside it, its shortcut or the hide-popup request closes it. The popup takes the focus while
// open and gives it back when closed by shortcut, by request or by an event without a position.
#include "bhvPopupOwner.h"
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>

namespace vegui
{
using namespace popup_owner;

// The handlers look up the popup child with get_popup() and leave things alone when there is none.
// The ways of opening meet in open(), which shows the popup, places it, notes which object had the
// focus and then selects the popup. afterRecalc() corrects the place once the popup has a real
// size. Closing is hide(), followed by returnFocus() where the focus has to go back. One static
// instance is registered, so rememberedFocusUid is shared by the objects that carry this
// behaviour.
class ContexMenuBhv final : public IBehaviour
{
public:
  ContexMenuBhv()
  {
    overriddenSlots =
      BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_EXT_BTN | BHV_SLOT_ON_ACCESS_KEY | BHV_SLOT_RECEIVE_EVENT | BHV_SLOT_PROCESS_SHORTCUT;
  }

  bool init() override
  {
    if (!setBehaviourId("contex-menu"))
      return false;
    eventMask = BHV_MASK_CONTEX_MENU;
    popupIndexPid = add_prop_name_id("contex_menu_behaviour_popup_obj_index");
    shortcutActivatePid = add_prop_name_id("shortcutActivate");
    return true;
  }

  int onAttach(Object *obj) override { return attach(obj, popupIndexPid); }
  void onDetach(Object *obj) override
  {
    clearHotKeys(obj);
    detach(obj, popupIndexPid);
  }
  void timerEvent(Object *, float) override {}

  void regHotKeys(Object *obj) override
  {
    Object *popup = get_popup(obj, popupIndexPid);
    if (!popup)
      return;
    // The shortcut is written on the popup, but its registered id is kept on obj, where
    // processShortcut() reads it and clearHotKeys() removes it.
    const char *sc = popup->finalProps.getProp(shortcutActivatePid);
    obj->stProps.setProp(shortcutActivatePid, obj->scene->regShortcut(sc ? sc : ""));
  }
  void clearHotKeys(Object *obj) override { obj->stProps.delProp(shortcutActivatePid); }

  int mouseLBtn(Object *obj, short x, short y, bool up, int) override
  {
    if (!up)
      closeByPointer(obj, x, y);
    return 0;
  }

  int mouseExtBtn(Object *obj, short x, short y, int button, bool up, int state) override
  {
    if (button != 2)
      return 0;
    // The two flag bits split the work: a press opens the menu when neither is set, and a release
    // closes it when at least one is set.
    const bool foreign = (state & (0x40000000 | 0x20000000)) != 0;
    if (up)
    {
      if (!foreign)
        return 0;
      closeByPointer(obj, x, y);
      return 6;
    }
    if (foreign)
      return 0;
    if (Object *popup = get_popup(obj, popupIndexPid))
    {
      int px = 0, py = 0;
      if (obj->rendElem)
        px = (int16_t)(x - obj->rendElem->x), py = (int16_t)(y - obj->rendElem->y);
      open(obj, popup, px, py, px == -1 || py == -1);
    }
    return 6;
  }

  int onAccessKey(Object *obj, bool released) override
  {
    // The access key acts on release, unlike the shortcut, which acts on press.
    if (!released)
      return 2;
    if (Object *popup = get_popup(obj, popupIndexPid))
      open(obj, popup, 0, 0, true);
    return 10;
  }

  int processShortcut(Object *obj, int sc, bool pressed) override
  {
    if (!obj->scene->isShortcutInGroup((int)obj->stProps.getProp(shortcutActivatePid, -1), sc))
      return 0;
    // The release of the same shortcut is answered before the popup is looked at, so one key
    // stroke toggles the menu once and not twice.
    if (!pressed)
      return 2;
    Object *popup = get_popup(obj, popupIndexPid);
    if (!popup)
      return 0;
    if (hidden(popup))
      open(obj, popup, 0, 0, true);
    else
    {
      hide(popup);
      returnFocus(obj);
    }
    return 10;
  }

  int receiveEvent(Object *obj, int ev, Object *, void *, InitializerType) override
  {
    if (ev != BHV_EVENT_HIDE_POPUP)
      return 0;
    if (Object *popup = get_popup(obj, popupIndexPid))
    {
      hide(popup);
      returnFocus(obj);
    }
    return 2;
  }

  // Repeats the edge test of open() with the laid-out size, because open() counts a popup without
  // a render element as 0 by 0. A popup at x 700, 200 wide, in a root 800 wide reaches 900, so x
  // becomes 500; with obj at x 100 the stored offset is 400. When nothing sticks out it returns
  // without setPos(), which would otherwise mark the popup changed after each recalculation.
  void afterRecalc(Object *obj, int) override
  {
    Object *popup = get_popup(obj, popupIndexPid);
    if (!popup || hidden(popup) || !popup->rendElem || !obj->rendElem)
      return;
    int x = popup->rendElem->x, y = popup->rendElem->y;
    const IPoint2 box = popup->rendElem->getBoxSize(), root = obj->scene->getRootSize();
    if (x + box.x > root.x)
    {
      x -= box.x;
      if (y + box.y > root.y)
        y -= box.y;
    }
    else if (y + box.y > root.y)
      y -= box.y;
    else
      return;
    setPos(popup, x - obj->rendElem->x, y - obj->rendElem->y);
  }

  int onInsert(Object *obj, Object *child, int index) override { return on_insert(obj, popupIndexPid, child, index); }
  int onRemove(Object *obj, int index) override { return on_remove(this, obj, popupIndexPid, index); }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

  int popupIndexPid = -1, shortcutActivatePid = -1;
  // Uid of the object that had the focus when a context menu last opened, one for all of them; -1: none.
  int rememberedFocusUid = -1;

private:
  // Takes an offset from obj's corner, not a screen position. Both property sets are written so
  // that a reader of either one sees the new place at once.
  static void setPos(Object *popup, int x, int y)
  {
    popup->props.setPropInt2(PROPID_POS, x, y);
    popup->finalProps.setPropInt2(PROPID_POS, x, y);
    mark_changed(popup);
  }

  void open(Object *obj, Object *popup, int px, int py, bool by_keyboard)
  {
    ObjScene *scene = obj->scene;
    show(obj, popup);
    // Read before selectTrg() below moves the focus to the popup; read later, it would name the
    // popup itself.
    Object *focus = scene->focusedObj;
    if (by_keyboard)
    {
      // Without a pointer the popup goes to the corner of the focused element: focus at (340, 120)
      // and obj at (300, 100) give the offset (40, 20).
      if (focus && focus->rendElem && obj->rendElem)
        px = focus->rendElem->x - obj->rendElem->x, py = focus->rendElem->y - obj->rendElem->y;
      else
        px = py = 0;
    }
    const IPoint2 box = popup->rendElem ? popup->rendElem->getBoxSize() : IPoint2(0, 0), root = scene->getRootSize();
    const IPoint2 at = obj->rendElem ? IPoint2(obj->rendElem->x, obj->rendElem->y) : IPoint2(0, 0);
    // An overflowing popup is moved back by its full width, so its right edge lands on the
    // pointer. With obj at 600, offset 150, width 120 and root 800, 870 is too far and the offset
    // becomes 30.
    if (at.x + px + box.x > root.x)
      px = (int16_t)(px - box.x);
    if (at.y + py + box.y > root.y)
      py = (int16_t)(py - box.y);
    setPos(popup, px, py);
    rememberedFocusUid = focus ? (int)focus->uid : -1;
    scene->selectTrg(popup, true, true);
  }

  void returnFocus(Object *obj)
  {
    // The uid is looked up again because the object may have been deleted while the menu was open.
    // With nothing remembered, selectTrg() gets nullptr.
    Object *target = rememberedFocusUid == -1 ? nullptr : obj->scene->findObjByUid((unsigned)rememberedFocusUid, obj);
    obj->scene->selectTrg(target, true, true);
  }

  // A press (or a right release) delivered to the menu closes the popup when it lies outside it.
  void closeByPointer(Object *obj, int x, int y)
  {
    Object *popup = get_popup(obj, popupIndexPid);
    if (popup && point_outside(popup, x, y))
    {
      hide(popup);
      // Both coordinates at -1 mean an event without a position. After a real pointer press the
      // old focus is not restored.
      if (x == -1 && y == -1)
        returnFocus(obj);
    }
    rememberedFocusUid = -1;
  }
};

static ContexMenuBhv contex_menu_bhv;

void register_std_behaviour_contex_menu() { register_gui_behaviour(&contex_menu_bhv); }
} // namespace vegui
