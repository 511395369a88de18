// "dropdown-select": a one-line chooser over its children (the options). Closed it draws its own element, a
// copy of the selected option (the face) and a drop button; open, a list object of the pool borrows the
// options, carries the "select" behaviour and holds the focus until a choice or a close gives it back.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/bhvUtils.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>
#include <initializer_list>
#include <stdio.h>

namespace vegui
{
// Runs a drop-down from three helper objects that live in the scene's pool and not among the
// children: button, face and, while open, list. Their pointers are kept in the combo's stProps.
// show lends the options to the list and moves the focus there; close takes them back, deletes the
// list and returns the focus once no combo is open. Because the helpers are no children, layout,
// drawing, mouse input and some commands are passed on to them by hand. Focus changes and
// listeners can run foreign code, so the combo is checked with isValid before it is used again.
class ComboBoxBhv final : public IBehaviour
{
public:
  // ST_LIST_OPEN is not the same as having a list: getList answers from the moment the list object
  // is stored, the bit comes at the end of show and lets onFocus close the list.
  static constexpr uint32_t ST_LIST_OPEN = 0x200000, ST_EDITABLE = 0x2000000, ST_NO_OWN_EFFECT = 0x4000000;

  // Shared by every combo: lists open now, and who had the focus when the first one opened.
  static int openedCount;
  static uint32_t prevFocusObjId;

  ComboBoxBhv()
  {
    overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_EXT_BTN | BHV_SLOT_MOUSE_WHEEL | BHV_SLOT_MOUSE_MOVE |
                      BHV_SLOT_RECEIVE_EVENT | BHV_SLOT_ON_ACCESS_KEY | BHV_SLOT_PROCESS_SHORTCUT;
  }

  bool init() override
  {
    if (!setBehaviourId("dropdown-select"))
      return false;
    eventMask = BHV_MASK_DROPDOWN_SELECT;
    buttonPid = add_prop_name_id("combo_box_elemnt_button");
    listPid = add_prop_name_id("combo_box_elemnt_listbox");
    facePid = add_prop_name_id("combo_box_elemnt_selected");
    openPid = add_prop_name_id("shortcutOpen");
    closePid = add_prop_name_id("shortcutClose");
    cancelPid = add_prop_name_id("shortcutCancel");
    alignPid = add_prop_name_id("listboxAlign");
    pressedUid = 0;
    return true;
  }

  // Opens the list; callers check that none is open.
  void show(Object *c)
  {
    ObjScene *scene = c->scene;
    const int n = c->children.size();
    // With fewer than two options there is nothing to choose. The button is disabled under the
    // same condition.
    if (n < 2)
      return;
    Object *l = scene->createObject(c, -1, -1);
    scene->objectPool.addEntity(l);
    // Stored early, so that getList finds the list during the rest of the opening. The pool holds
    // the object until close deletes it.
    c->stProps.setProp(listPid, (int64_t)(intptr_t)l);

    // Without a stored selection option 0 is marked, while a stored -1, left by typed text, marks
    // none. An index past the end is cut: 5 with three options becomes 2.
    int sel = (int)c->stProps.getProp(PROPID_ITEM_SEL, 0);
    if (sel >= n)
      sel = n - 1;
    for (int i = n - 1; i >= 0; i--)
    {
      Object *o = c->children[i];
      if (i == sel)
        o->props.setProp(PROPID_SELECTED, BSID_yes);
      else
        o->props.setProp(PROPID_SELECTED, (const char *)nullptr);
      flag(o);
    }
    scene->markChanged();

    // Combo and list now hold the same option pointers, and the parent link points to the list.
    // close has to undo both before the list is deleted.
    l->children = c->children;
    for (Object *o : l->children)
      o->parent = l;

    l->props.setSingleBehaviour("select");
    char buf[32];
    // The list is at least as wide as the combo: a width of 200 gives "200-padding.x".
    snprintf(buf, sizeof(buf), "%d-padding.x", c->rendElem ? (int)c->rendElem->width : 0);
    l->props.setProp(PROPID_MIN_WIDTH, buf);
    l->props.setProp(PROPID_TAG, "listBox");
    l->props.setProp(PROPID_FLOW, BSID_vertical);
    l->props.setProp(PROPID_POSITION, BSID_absolute);
    l->props.setProp(PROPID_LEFT, BSID_0);
    l->props.setProp(PROPID_MOVE_ONLY_HOVER, c->finalProps.cmpProp(PROPID_MOVE_ONLY_HOVER, BSID_yes) ? BSID_yes : BSID_no);
    const char *closeKey = c->finalProps.getProp(closePid);
    // The default has to match the one in regHotKeys, or the list and the combo would close on
    // different keys.
    l->props.setProp(cancelPid, closeKey ? closeKey : "Esc");
    const char *optAlign = c->finalProps.getProp(PROPID_OPTION_ALIGN);
    l->props.setProp(PROPID_TEXT_ALIGN, optAlign ? optAlign : "left");
    l->stProps.stFlags |= OBJFLAG_POPUP;
    l->props.setProp(PROPID_ORDER_POPUP, BSID_yes);
    l->finalProps.setProp(PROPID_ORDER_POPUP, BSID_yes);
    for (Object *o : l->children)
    {
      // onAttach and close hide the options; the list needs them visible.
      o->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
      flag(o);
    }
    l->props.setProp(PROPID_EFFECT_TIME, c->finalProps.getProp(PROPID_EFFECT_TIME));
    l->props.setProp(PROPID_EFFECT, c->finalProps.getProp(PROPID_EFFECT));
    l->stProps.setProp(PROPID_EFFECT, c->stProps.getProp(PROPID_EFFECT, 0));
    flag(l);

    l->applyCss(true, false);
    // A style may supply "notify", which shows only after the first applyCss. If none does, the
    // default is set and the styles are applied again.
    if (!l->finalProps.getProp(PROPID_NOTIFY))
    {
      l->props.setProp(PROPID_NOTIFY, BSID_SHARP);
      l->applyCss(true, false);
    }
    // The list has to be measured before a side is chosen, since need is taken from its height.
    l->recalcSize(false);
    l->recalcPos(IPoint2(0, 0), -1, -1, false);
    l->recalcSize(false);

    int off = 0;
    c->evalProp(PROPID_SCREEN_OFFSET, off);
    const int y = c->rendElem ? c->rendElem->y : 0, h = c->rendElem ? c->rendElem->height : 0;
    const int screenH = (int)gui_renderer()->screenHeight();
    const int above = y - off, below = screenH - y - h - off;
    // The list goes above only if it does not fit below and there is more room above. On a screen
    // of 1080 with offset 0, a combo at 900 and 30 high has 150 below, so a list of 400 opens
    // upward. At 100 need is cut to 100, the 950 below suffice, and even a list of 2000 opens
    // downward.
    const int need = std::min(l->rendElem ? (int)l->rendElem->height : 0, above);
    if (below < need)
    {
      l->props.setProp(PROPID_TOP, "-h-1");
      l->stProps.setProp(PROPID_MAX_HEIGHT, above);
      l->props.setProp(alignPid, BSID_top);
    }
    else
    {
      l->props.setProp(PROPID_TOP, "ph+1");
      l->stProps.setProp(PROPID_MAX_HEIGHT, below);
      l->props.setProp(alignPid, BSID_bottom);
    }
    if (c->finalProps.getProp(PROPID_EFFECT))
      scene->regEffectObj(l, false);

    // Only the first open list records the focus. A later one would record the list of another
    // combo, which is gone when the focus should return.
    if (openedCount <= 0)
      prevFocusObjId = scene->focusedObj ? scene->focusedObj->uid : ~0u;
    // Counted before the focus moves: that move can close another combo's list, and if the count
    // fell to zero there, close would pull the focus back to the old object.
    openedCount++;
    scene->selectTrg(l, false, true);
    // The focus change may have deleted the combo or closed the new list again.
    if (!c->isValid() || getList(c) != l)
      return;
    // Set only now: the focus loss reported to the combo above must not close the new list.
    c->stProps.stFlags2 |= ST_LIST_OPEN;
    markChanged(c);
    if (sel >= 0 && sel < l->children.size())
    {
      scroll_to_view(l, l->children[sel], false);
      setMouseOnObj(l->children[sel]);
    }
  }

  // Toggles the list.
  void showListBox(Object *c)
  {
    // getList decides, which keeps the conditions of both sides: show needs no list, close needs
    // one.
    if (getList(c))
      close(c);
    else
      show(c);
  }

  // Pointer.
  int mouseLBtn(Object *c, short x, short y, bool up, int state) override
  {
    int r = 0;
    if (Object *b = getButton(c))
    {
      char out = 8;
      // Only the low byte of state is passed on, so the high bits tested below do not reach the
      // button.
      r = c->scene->eventMouse(x, y, 1, 0, state & 0xff, up, b, out);
    }
    const bool foreign = (state & (0x20000000 | 0x40000000)) != 0;
    if (up && !foreign)
    {
      showListBox(c);
      return 6;
    }
    if (up && foreign)
      if (Object *l = getList(c))
        if (!l->hitTest(x, y))
        {
          close(c);
          return 6;
        }
    return r;
  }

  int mouseExtBtn(Object *c, short x, short y, int button, bool up, int state) override
  {
    if (up && (state & (0x20000000 | 0x40000000)))
      if (Object *l = getList(c))
        if (!l->hitTest(x, y))
          close(c);
    if (Object *b = getButton(c))
    {
      char out = 8;
      return c->scene->eventMouse(x, y, 2, button, state & 0xff, up, b, out);
    }
    return 0;
  }

  int mouseWheel(Object *c, short x, short y, bool up, int) override
  {
    Object *l = getList(c);
    // A closed combo does not take the wheel, so scrolling over it leaves the selection alone.
    if (!l)
      return 0;
    char out = 8;
    return c->scene->eventMouse(x, y, 8, 0, 0, up, l, out);
  }

  int mouseMove(Object *c, short x, short y, int state) override
  {
    Object *b = getButton(c);
    if (!b)
      return 0;
    char out = 8;
    return c->scene->eventMouse(x, y, 4, 0, state & 0xff, false, b, out);
  }

  // Attach and detach.
  int onAttach(Object *c) override
  {
    ObjScene *scene = c->scene;
    scene->errorMessage(ObjScene::MSG_INFO, "attached ComboBox");
    c->pushProps();
    if (!c->finalProps.getProp(PROPID_OPTION_ALIGN))
    {
      c->props.setProp(PROPID_TEXT_ALIGN, BSID_left);
      c->finalProps.setProp(PROPID_TEXT_ALIGN, BSID_left);
    }
    c->props.setProp(PROPID_FLOW, BSID_vertical);
    c->stProps.stFlags2 |= ST_NO_OWN_EFFECT;
    if (c->finalProps.getProp(PROPID_EDITABLE))
    {
      c->stProps.stFlags2 |= ST_EDITABLE;
      c->props.setProp(PROPID_NOTIFY, BSID_SHARP);
    }
    else
      c->stProps.stFlags2 &= ~ST_EDITABLE;

    int s = -1;
    // Going from the end, the last option marked as selected wins: with 0 and 2 marked, s becomes
    // 2 and the mark on 0 is removed.
    for (intptr_t i = c->children.size() - 1; i >= 0; i--)
    {
      Object *o = c->children[i];
      o->pushProps();
      if (o->props.getProp(PROPID_SELECTED))
      {
        if (s >= 0)
          o->props.setProp(PROPID_SELECTED, (const char *)nullptr);
        else
          s = (int)i;
      }
      deriveValue(o);
      o->props.setProp(PROPID_DISPLAY, BSID_none);
      flag(o);
    }
    if (s >= 0)
    {
      c->stProps.setProp(PROPID_ITEM_SEL, s);
      faceUpdate(c, c->children[s]);
    }
    else
    {
      // Deleted and not set to -1; the readers with a default of 0 tell the two apart.
      c->stProps.delProp(PROPID_ITEM_SEL);
      faceUpdate(c, nullptr);
    }

    Object *b = scene->createObject(c, -1, -1);
    scene->objectPool.addEntity(b);
    b->props.setProp(PROPID_RE_TYPE, "9rect");
    b->props.setProp(PROPID_TAG, "button");
    b->props.setProp(PROPID_POSITION, BSID_absolute);
    b->props.setProp(PROPID_FONT, c->finalProps.getProp(PROPID_FONT));
    b->props.setProp(PROPID_COLOR, c->finalProps.getProp(PROPID_COLOR));
    b->props.setProp(PROPID_RIGHT, BSID_0);
    b->props.setProp(PROPID_WIDTH, "ph");
    b->props.setProp(PROPID_HEIGHT, "ph");
    // The button stays out of the render list because render draws it itself, in its place after
    // the face.
    b->stProps.stFlags |= OBJFLAG_NO_RENDLIST | (uint32_t)ObjStProps::BIT_OBJ_CHANGED;
    c->stProps.setProp(buttonPid, (int64_t)(intptr_t)b);
    if (c->children.size() < 2)
      set_enable(b, false);

    updateInteractive(c);
    if (ObjScene::isShortcutOnHover)
    {
      c->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes);
      flag(c);
    }
    c->applyCss(true, false);
    flag(c);
    return 6;
  }

  void onDetach(Object *c) override
  {
    ObjScene *scene = c->scene;
    clearHotKeys(c);
    c->props.setProp(PROPID_INTERACTIVE, BSID_no);
    if (ObjScene::isShortcutOnHover)
    {
      c->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_no);
      flag(c);
    }
    // The normal close, so that the count stays balanced and the focus goes back.
    if (getList(c))
      close(c);
    if (Object *b = getButton(c))
      scene->objectPool.delEntity(b);
    if (Object *f = getFace(c))
      scene->objectPool.delEntity(f);
    // The pointers must go along with the pool objects, or the getters would return deleted ones.
    c->stProps.delProp(buttonPid);
    c->stProps.delProp(listPid);
    c->stProps.delProp(facePid);
    c->stProps.stFlags2 &= ~ST_LIST_OPEN;
    if (pressedUid == c->uid)
      pressedUid = 0;
    for (intptr_t i = c->children.size() - 1; i >= 0; i--)
      c->children[i]->popProps();
    c->popProps();
  }

  void timerEvent(Object *, float) override {}

  // Events of the button, of the list and of the combo itself.
  int receiveEvent(Object *c, int ev, Object *sender, void *data, InitializerType init) override
  {
    ObjScene *scene = c->scene;
    Object *b = getButton(c);
    switch (ev)
    {
      case EVENT_CLICK:
        if (!sender || sender != b)
          return 0;
        showListBox(c);
        // Opening or closing moves the focus, and a handler may have deleted the combo by now.
        if (c->isValid())
          flag(c);
        return 2;
      case EVENT_CLICK_REPEAT:
      case EVENT_PUSHED: return sender && sender == b ? 10 : 0;
      case EVENT_CHANGE_VALUE:
        if (sender != c)
          return 0;
        // Typed text no longer stands for an option. The marks are cleared once and -1 is stored;
        // further typing finds -1 and skips the loop.
        if (c->stProps.getProp(PROPID_ITEM_SEL, -1) != -1)
        {
          for (Object *o : c->children)
          {
            o->props.setProp(PROPID_SELECTED, (const char *)nullptr);
            flag(o);
          }
          scene->markChanged();
          c->stProps.setProp(PROPID_ITEM_SEL, -1);
        }
        // The text-entry behaviour sends along the automatic route with the listener in it: reporting here as
        // well would give the listener the one change twice.
        (void)init;
        return 10;
      case EVENT_SELECT: return onSelect(c, sender, data, init);
      case EVENT_ACTIVATE:
        if (!sender)
          return 0;
        if (getList(c))
          close(c);
        // Forgets a half-done open key, so that its release does not open the list again.
        pressedUid = 0;
        return 2;
      case EVENT_CANCEL_EDIT:
      case EVENT_DBL_CLICK:
        if (!sender)
          return 0;
        if (getList(c))
          close(c);
        return 10;
      case BHV_EVENT_OBJ_RESET:
        if (getList(c))
          close(c);
        return 2;
      default: return 0;
    }
  }

  // Layout.
  void afterRecalc(Object *c, int reason) override
  {
    IRenderElem *re = c->rendElem;
    if (reason == (int)EV_AFTER_POS)
    {
      if (!re)
        return;
      // The helpers are laid out by hand, the button from the combo's corner and the face inside
      // the padding: a combo at 100, 50 with paddings 4 and 2 puts the face at 104, 52.
      if (Object *b = getButton(c))
      {
        b->applyCss(true, false);
        b->recalcSize(false);
        b->recalcPos(IPoint2(re->x, re->y), -1, -1, false);
      }
      if (Object *f = getFace(c))
      {
        f->applyCss(true, false);
        f->recalcSize(false);
        f->recalcPos(IPoint2(re->x + re->paddingL, re->y + re->paddingT), -1, -1, false);
      }
      return;
    }
    if (reason != (int)EV_AFTER_CHILDREN_POS)
      return;
    if (Object *l = getList(c))
    {
      l->applyCss(true, false);
      l->recalcSize(false);
      if (re)
        l->recalcPos(IPoint2(re->x, re->y), -1, -1, false);
    }
    updateInteractive(c);
    // A combo without a fixed size takes that of its largest option plus padding: options 80 and
    // 120 wide with paddings 5 and 5 give 130. If no option has been measured yet, the stored size
    // is left as it is.
    int maxW = 0, maxH = 0;
    for (Object *o : c->children)
      if (o->rendElem)
      {
        maxW = std::max(maxW, (int)o->rendElem->width);
        maxH = std::max(maxH, (int)o->rendElem->height);
      }
    if (!re)
      return;
    if (!(re->flags & IRenderElem::RE_FIXED_W) && maxW)
      c->stProps.setProp(PROPID_WIDTH, maxW + re->paddingL + re->paddingR);
    if (!(re->flags & IRenderElem::RE_FIXED_H) && maxH)
      c->stProps.setProp(PROPID_HEIGHT, maxH + re->paddingT + re->paddingB);
  }

  int onAccessKey(Object *c, bool released) override
  {
    if (Object *b = getButton(c))
      setPushed(b, !released);
    if (released)
      showListBox(c);
    return 10;
  }

  void clearHotKeys(Object *c) override
  {
    c->stProps.delProp(openPid);
    c->stProps.delProp(closePid);
  }

  void regHotKeys(Object *c) override
  {
    const char *o = c->finalProps.getProp(openPid), *cl = c->finalProps.getProp(closePid);
    c->stProps.setProp(openPid, c->scene->regShortcut(o ? o : "Down"));
    c->stProps.setProp(closePid, c->scene->regShortcut(cl ? cl : "Esc"));
  }

  int processShortcut(Object *c, int s, bool pressed) override
  {
    static bool blockEvent = false;
    // A key handed to the list below may travel back to a combo. The flag makes that inner call
    // return 0 instead of sending it round again; being static, it holds for all combos.
    if (blockEvent)
      return 0;
    ObjScene *scene = c->scene;
    Object *l = getList(c);
    if (inGroup(c, openPid, s))
    {
      if (l)
      {
        // The open key also closes, on its release. Both halves are answered with 2, so the press
        // does not reach the list.
        if (!pressed)
        {
          pressedUid = 0;
          close(c);
        }
        return 2;
      }
      if (Object *b = getButton(c))
        setPushed(b, pressed);
      if (pressed)
        pressedUid = c->uid;
      else if (pressedUid == c->uid)
      {
        pressedUid = 0;
        showListBox(c);
      }
      return 2;
    }
    if (inGroup(c, closePid, s))
    {
      // With no list open the close key is not taken and stays free for others.
      if (!l)
        return 0;
      if (!pressed)
      {
        pressedUid = 0;
        close(c);
      }
      return 2;
    }
    if (!l)
      return 0;
    blockEvent = true;
    int res = 0;
    scene->sendShortcutToBhv(l, s, pressed, &res);
    blockEvent = false;
    return res;
  }

  // Insert and remove. While the list is open it borrows the options: it is closed first, so that it never
  // holds an option that is gone or misses one that came.
  int onInsert(Object *c, Object *child, int index) override
  {
    if (getList(c))
      close(c);
    child->pushProps();
    child->parent = c;
    if (c->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED))
      child->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
    // The new option catches up with the modal disables already counted on the combo, so that
    // later decrements balance.
    while (c->modalCounter > child->modalCounter)
      child->incModalDisable();
    if (index < 0 || index > c->children.size())
      c->children.push_back(child);
    else
      c->children.insert(index, 1, &child);
    child->props.setProp(PROPID_DISPLAY, getList(c) ? BSID_hide : BSID_none);
    if (!child->finalProps.getProp(PROPID_VALUE))
      child->props.setProp(PROPID_VALUE, child->finalProps.getProp(PROPID_TEXT));
    const int sel = (int)c->stProps.getProp(PROPID_ITEM_SEL, -1);
    // An option put at or before the selected one pushes it along: with 1 selected, an insert at 0
    // makes it 2.
    if (index >= 0 && sel >= index)
      c->stProps.setProp(PROPID_ITEM_SEL, sel + 1);
    if (child->finalProps.getProp(PROPID_SELECTED))
    {
      const int n = c->children.size();
      const int p = (index == -1 || index >= n) ? n - 1 : index;
      selectOnly(c, p);
      c->stProps.setProp(PROPID_ITEM_SEL, p);
      faceUpdate(c, child);
    }
    updateButtonAndInteractive(c);
    return 1;
  }

  int onRemove(Object *c, int index) override
  {
    if (getList(c))
      close(c);
    if (index == -1)
    {
      // The face is a copy and is dropped on its own; it does not vanish with the options.
      faceUpdate(c, nullptr);
      c->stProps.delProp(PROPID_ITEM_SEL);
      while (!c->children.empty())
      {
        Object *o = c->children.back();
        c->children.pop_back();
        delete o;
      }
    }
    else if (index < 0 || index >= c->children.size())
      c->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in removing children index", getBhvNameSlow());
    else
    {
      const int sel = (int)c->stProps.getProp(PROPID_ITEM_SEL, -1);
      if (index == sel)
      {
        c->stProps.delProp(PROPID_ITEM_SEL);
        faceUpdate(c, nullptr);
      }
      else if (index < sel)
        c->stProps.setProp(PROPID_ITEM_SEL, sel - 1);
      // Taken out of children first, so the array does not hold a deleted option while the
      // destructor runs.
      Object *o = c->children[index];
      c->children.erase(index);
      delete o;
    }
    updateButtonAndInteractive(c);
    return 1;
  }

  int onCmd(Object *c, int cmd, int type, void *data) override
  {
    ObjScene *scene = c->scene;
    const int n = c->children.size();
    if (cmd >= 6 && cmd <= 18)
      return 0;
    if (cmd == GUI_CMD_POINT_IN_OBJ)
    {
      Object *l = getList(c);
      const int *xy = (const int *)data;
      return l && xy ? l->hitTest(xy[0], xy[1]) : 0;
    }
    if (cmd == 19 && type == 3)
    {
      // The helpers are not in children, so commands meant for the whole subtree are repeated for
      // them here.
      for (Object *o : {getList(c), getFace(c), getButton(c)})
        if (o)
          o->markFullChanged();
      return 1;
    }
    if (cmd == 20 && type == 1)
    {
      const bool inc = data && *(const int *)data == 1;
      for (Object *o : {getList(c), getFace(c), getButton(c)})
        if (o)
        {
          if (inc)
            o->incModalDisable();
          else
            o->decModalDisable();
        }
      return 0;
    }
    if (cmd == 0 && type == 1)
    {
      const int idx = *(const int *)data;
      if (idx < 0 || idx >= n)
      {
        scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in index of children", getBhvNameSlow());
        return 0;
      }
      selectIndex(c, idx);
      return 1;
    }
    if (cmd == 0 && type == 2)
    {
      const char *text = (const char *)data; // the text itself, as set_value_str sends it
      // The last option with the value wins. A text that fits none changes nothing and is still
      // answered with 1.
      for (int i = n - 1; i >= 0 && text; i--)
        if (c->children[i]->finalProps.cmpiProp(PROPID_VALUE, text))
        {
          selectIndex(c, i);
          break;
        }
      return 1;
    }
    if (cmd == 1 && (type == 1 || type == 2))
    {
      const int sel = (int)c->stProps.getProp(PROPID_ITEM_SEL, 0);
      const bool editable = (c->stProps.stFlags2 & ST_EDITABLE) != 0;
      // An editable combo may stand at -1: type 1 then yields -1 and type 2 the typed text. An
      // empty combo fails in both modes, because the default 0 is already not below n.
      if (sel >= n || (sel < 0 && !editable))
      {
        scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in index of children", getBhvNameSlow());
        return 0;
      }
      if (type == 1)
        *(int *)data = sel;
      else
        *(const char **)data = editable ? c->finalProps.getProp(PROPID_TEXT) : c->children[sel]->props.getProp(PROPID_VALUE);
      return 1;
    }
    if (cmd == 23)
    {
      *(Object **)data = getFace(c);
      return 1;
    }
    scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd, type);
    return 0;
  }

  bool render(Object *c, int alpha, Tab<Object *> &tab) override
  {
    Object *b = getButton(c);
    IRenderElem *re = c->rendElem;
    if (!b)
      return false;
    // Taken even without an element: the scene must never draw the options inside the closed combo.
    if (!re)
      return true;
    re->renderBg(alpha);
    re->setViewPort();
    if (re->testViewPort())
    {
      re->renderText(alpha);
      if (Object *f = getFace(c))
      {
        f->stProps.stFlags |= OBJFLAG_NO_RENDLIST;
        f->render(tab, RENDER_STAGE_NORMAL);
        f->stProps.stFlags &= ~OBJFLAG_NO_RENDLIST;
      }
      b->render(tab, RENDER_STAGE_NORMAL);
    }
    re->restoreViewPort();
    re->renderFg(alpha);
    // Drawn last and after the view port is restored, so the list can reach beyond the combo's box
    // and covers its foreground.
    if (Object *l = getList(c))
      l->render(tab, RENDER_STAGE_NORMAL);
    return true;
  }

  int onFocus(Object *c, Object *, int ev) override
  {
    // The bit is not yet set while show moves the focus, so the combo's own opening does not end
    // here.
    if (ev != 0x8000000 || !(c->stProps.stFlags2 & ST_LIST_OPEN))
      return 0;
    if (getList(c))
      close(c);
    return 2;
  }

private:
  int buttonPid = -1, listPid = -1, facePid = -1, openPid = -1, closePid = -1, cancelPid = -1, alignPid = -1;
  // The combo whose "shortcutOpen" went down while closed, by uid: it may be deleted before the release.
  uint32_t pressedUid = 0;

  static void flag(Object *o) { o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED; }
  static void markChanged(Object *o)
  {
    flag(o);
    o->scene->markChanged();
  }
  // Pointers are stored as integers, with 0 for none. The property does not own the object; the
  // pool does.
  static Object *objProp(Object *c, int pid) { return (Object *)(intptr_t)c->stProps.getProp(pid, 0); }
  Object *getButton(Object *c) const { return objProp(c, buttonPid); }
  Object *getList(Object *c) const { return objProp(c, listPid); }
  Object *getFace(Object *c) const { return objProp(c, facePid); }
  bool inGroup(Object *c, int pid, int s) const
  {
    int g = (int)c->stProps.getProp(pid, -1);
    // After clearHotKeys the group reads as -1 and matches no key.
    return g != -1 && c->scene->isShortcutInGroup(g, s);
  }
  static void deriveValue(Object *o)
  {
    if (!o->finalProps.getProp(PROPID_VALUE))
      o->props.setProp(PROPID_VALUE, o->finalProps.getProp(PROPID_TEXT));
  }
  static void setPushed(Object *b, bool on)
  {
    if (on)
      b->stProps.stFlags2 |= OBJFLAG2_PRESSED;
    else
      b->stProps.stFlags2 &= ~OBJFLAG2_PRESSED;
    flag(b);
    b->applyCss(true, false);
  }
  static void updateInteractive(Object *c)
  {
    const bool yes = c->props.cmpProp(PROPID_INTERACTIVE, BSID_yes);
    // afterRecalc calls this during layout. Writing only on a real change keeps a settled combo
    // from marking itself changed again.
    if (!c->children.empty() && !yes)
    {
      c->props.setProp(PROPID_INTERACTIVE, BSID_yes);
      flag(c);
    }
    else if (c->children.empty() && yes)
    {
      c->props.setProp(PROPID_INTERACTIVE, BSID_no);
      flag(c);
    }
  }
  void updateButtonAndInteractive(Object *c)
  {
    if (Object *b = getButton(c))
      set_enable(b, c->children.size() > 1);
    updateInteractive(c);
  }
  static void selectOnly(Object *c, int p)
  {
    for (intptr_t i = c->children.size() - 1; i >= 0; i--)
    {
      Object *o = c->children[i];
      if (i == p)
        o->props.setProp(PROPID_SELECTED, BSID_yes);
      else
        o->props.setProp(PROPID_SELECTED, (const char *)nullptr);
      flag(o);
    }
    c->scene->markChanged();
  }
  void selectIndex(Object *c, int n)
  {
    // The index must be in range, which the callers in onCmd check, as children is indexed with it
    // directly. The listener is told with the internal initializer, which sets this apart from a
    // user's choice.
    selectOnly(c, n);
    c->stProps.setProp(PROPID_ITEM_SEL, n);
    Object *o = c->children[n];
    faceUpdate(c, o);
    if (ObjScene::IUserEventNotify *u = c->scene->userEventNotify)
      u->onGuiEvent(EVENT_SELECT, c, o, INITIALIZER_INTERNAL_EVENT);
  }

  void dropFace(Object *c)
  {
    Object *f = getFace(c);
    // Forgotten before it is deleted, so getFace cannot return a dying object.
    c->stProps.delProp(facePid);
    if (f)
      c->scene->objectPool.delEntity(f);
  }

  void faceUpdate(Object *c, Object *o)
  {
    if (!o)
    {
      c->props.setProp(PROPID_TEXT, (const char *)nullptr);
      c->finalProps.setProp(PROPID_TEXT, (const char *)nullptr);
      dropFace(c);
      return;
    }
    // An editable combo shows the option as its own text, which can then be edited, and needs no
    // face.
    if (c->stProps.stFlags2 & ST_EDITABLE)
    {
      const char *t = o->finalProps.getProp(PROPID_TEXT);
      c->props.setProp(PROPID_TEXT, t);
      c->finalProps.setProp(PROPID_TEXT, t);
      dropFace(c);
      return;
    }
    Object *clone = c->scene->cloneObject(o, c, 25);
    if (!clone)
    {
      dropFace(c);
      return;
    }
    Object *old = getFace(c);
    c->stProps.setProp(facePid, (int64_t)(intptr_t)clone);
    if (old)
      c->scene->objectPool.delEntity(old);
    c->scene->objectPool.addEntity(clone);
    // The copy brings along the marks of the option, which may be hidden in the closed combo;
    // without this the face could stay hidden too.
    clone->props.setProp(PROPID_SELECTED, (const char *)nullptr);
    clone->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
    clone->parent = c;
    clone->props.setProp(PROPID_TEXT_ALIGN, c->finalProps.getProp(PROPID_TEXT_ALIGN));
  }

  int onSelect(Object *c, Object *sender, void *data, InitializerType init)
  {
    ObjScene *scene = c->scene;
    scene->removeTooltip();
    int i = -1;
    for (intptr_t k = c->children.size() - 1; k >= 0 && sender; k--)
      if (c->children[k] == sender)
      {
        i = (int)k;
        break;
      }
    // An unknown or null sender gives -1, which clears the face if something was selected before.
    if (i != (int)c->stProps.getProp(PROPID_ITEM_SEL, -1))
    {
      c->stProps.setProp(PROPID_ITEM_SEL, i);
      faceUpdate(c, sender && i >= 0 ? sender : nullptr);
    }
    // Without data only selection and face follow, and the list stays open. With data the choice
    // is final: the list closes first, so the listener meets a closed combo.
    if (data)
    {
      if (getList(c))
        close(c);
      if (scene->userEventNotify)
        scene->userEventNotify->onGuiEvent(EVENT_SELECT, c, data, init);
    }
    if (c->isValid())
      flag(c);
    return 10;
  }

  void close(Object *c)
  {
    ObjScene *scene = c->scene;
    Object *l = getList(c);
    // The callers make sure that a list exists, as the count drops in any case. Clearing the
    // pointer first makes nested calls see a closed combo, so the list is not closed twice.
    c->stProps.setProp(listPid, 0);
    if (l)
    {
      // The list gives up the options before it is deleted, because they still belong to the
      // combo.
      l->children.clear();
      scene->objectPool.delEntity(l);
    }
    for (intptr_t i = c->children.size() - 1; i >= 0; i--)
    {
      Object *o = c->children[i];
      o->popProps();
      o->parent = c;
      o->props.setProp(PROPID_DISPLAY, BSID_hide);
      flag(o);
    }
    c->stProps.stFlags2 &= ~ST_LIST_OPEN;
    flag(c);
    openedCount--;
    // With another list still open the focus stays there. If the saved object no longer exists,
    // the focus is not moved.
    if (openedCount < 1)
    {
      if (Object *prev = scene->findObjByUid(prevFocusObjId, nullptr))
      {
        scene->selectTrg(prev, false, true);
        prevFocusObjId = ~0u;
      }
    }
    if (!c->isValid())
      return;
    if (Object *b = getButton(c))
    {
      flag(b);
      b->applyCss(true, false);
    }
    setMouseOnObj(c);
  }
};

int ComboBoxBhv::openedCount = 0;
uint32_t ComboBoxBhv::prevFocusObjId = ~0u;

static ComboBoxBhv combo_box_bhv;

void register_std_behaviour_combo_box() { register_gui_behaviour(&combo_box_bhv); }

// For tests and hosts that check the balance of open lists.
int combo_box_opened_count() { return ComboBoxBhv::openedCount; }
} // namespace vegui
