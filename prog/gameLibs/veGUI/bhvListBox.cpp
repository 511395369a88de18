// "select": a container whose children are the items of a single-selection list. The selection moves by
// mouse, hot keys and access keys, is marked on the item with "selected", reported to the parent's behaviours
// and the user listener, and the items get one common width (vertical) or height (horizontal).
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/bhvUtils.h>
#include <veGUI/gamepadCursor.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>
#include <algorithm>

namespace vegui
{
// One static instance serves the lists, so what belongs to a single list (selected index, key
// groups, first-recalc mark) is kept in that list's stProps. The members hold only property ids,
// fixed after init, and the one tracked press.
class ListBoxBhv final : public IBehaviour
{
public:
  // Set in a list's stFlags when its selection changed but the parent has not been told.
  // afterRecalc clears it and sends the event.
  static constexpr uint32_t PENDING_SELECT = 0x100000;

  ListBoxBhv()
  {
    overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_EXT_BTN | BHV_SLOT_MOUSE_MOVE | BHV_SLOT_RECEIVE_EVENT |
                      BHV_SLOT_PROCESS_ACCESS_KEYS | BHV_SLOT_PROCESS_SHORTCUT;
  }

  bool init() override
  {
    if (!setBehaviourId("select"))
      return false;
    eventMask = BHV_MASK_SELECT;
    firstRecalcPid = add_prop_name_id(":select_first_recalc");
    upPid = add_prop_name_id("shortcutUp");
    downPid = add_prop_name_id("shortcutDown");
    leftPid = add_prop_name_id("shortcutLeft");
    rightPid = add_prop_name_id("shortcutRight");
    activatePid = add_prop_name_id("shortcutActivate");
    selectPid = add_prop_name_id("shortcutSelect");
    homePid = add_prop_name_id("shortcutHome");
    endPid = add_prop_name_id("shortcutEnd");
    cancelPid = add_prop_name_id("shortcutCancel");
    alwaysSendPid = add_prop_name_id("always-send-select");
    akPrevPid = add_prop_name_id("accesskeyPrev");
    akNextPid = add_prop_name_id("accesskeyNext");
    disableFocusParentPid = add_prop_name_id("disableFocusParent");
    ownerRoutedPid = add_prop_name_id(":select_pointer_by_owner");
    pressedItemUid = pressedListUid = 0;
    return true;
  }

  // Mouse.
  int mouseLBtn(Object *list, short x, short y, bool up, int state) override
  {
    // An owner that draws over the items (the slide list box's arrows) hands the clicks on from its own slot.
    if (list->stProps.getProp(ownerRoutedPid, 0))
      return 0;
    // With either bit set the list does not act on the click, but a release still ends a press
    // that began in this list; otherwise the press would stay recorded.
    if (state & (0x20000000 | 0x40000000))
    {
      if (up && pressedListUid == list->uid)
        forgetPress();
      return 0;
    }
    // A release that belongs to a press in another list is passed on, so that the other list can
    // finish it.
    if (up && pressedListUid && pressedListUid != list->uid)
      return 0;
    int idx = lastHit(list, x, y);
    if (idx < 0)
      return 0;
    Object *item = list->children[idx];
    // A click on a disabled item returns the same code as a handled one but changes nothing and
    // records no press.
    if (disabled(item))
      return 6;
    // The press half of a double click selects at once, and its release reports the double click.
    // The recorded press is dropped first, so neither half can also count as a plain click.
    if (state & (int)0x80000000)
    {
      forgetPress();
      if (!up)
        selectAndScroll(list, INITIALIZER_INPUT, false, idx, false);
      else
        list->autoSendEvent(EVENT_DBL_CLICK, INITIALIZER_INPUT, nullptr, nullptr, nullptr, 7, -1);
      return 6;
    }
    if (!up)
    {
      // A plain press only records the item. The selection waits for the release, which must hit
      // the same item.
      pressedItemUid = item->uid;
      pressedListUid = list->uid;
      return 6;
    }
    // A release on another item than the pressed one keeps the press.
    if (pressedItemUid == item->uid)
    {
      forgetPress();
      selectAndScroll(list, INITIALIZER_INPUT, false, idx, false);
      // The selection runs parent and listener handlers, which may have destroyed the list, so its
      // validity is checked before it sends anything more.
      if (list->isValid())
        list->autoSendEvent(EVENT_CLICK, INITIALIZER_INPUT, nullptr, nullptr, nullptr, 7, -1);
    }
    return 6;
  }

  int mouseExtBtn(Object *list, short x, short y, int button, bool up, int state) override
  {
    if (!up || button != 2 || !(state & 0x20000000) || (state & 0x40000000))
      return 0;
    int idx = lastHit(list, x, y);
    if (idx >= 0)
    {
      // The event goes out from the item, not from the list. A release that hits no item sends
      // nothing, yet returns the same code.
      bool yes = true;
      list->children[idx]->autoSendEvent(EVENT_R_CLICK, INITIALIZER_INPUT, &yes, nullptr, nullptr, 7, -1);
    }
    return 2;
  }

  int mouseMove(Object *, short, short, int state) override { return (state & (0x20000000 | 0x40000000)) ? 0 : 10; }

  // Attach and detach.
  int onAttach(Object *list) override
  {
    ObjScene *scene = list->scene;
    scene->errorMessage(ObjScene::MSG_INFO, "attached ListBox");
    for (intptr_t i = list->children.size() - 1; i >= 0; i--)
    {
      Object *c = list->children[i];
      // Paired with popProps in onDetach, so this must come before the writes to the item's props
      // that follow.
      c->pushProps();
      deriveValue(c);
      c->stProps.stFlags |= OBJFLAG_EVENT_TRANSPARENT;
    }
    for (Object *c : list->children)
      if (!c->props.cmpProp(PROPID_INTERACTIVE, BSID_yes))
      {
        c->props.setProp(PROPID_INTERACTIVE, BSID_yes);
        flag(c);
      }
    if (ObjScene::isShortcutOnHover)
    {
      list->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes);
      flag(list);
    }
    if (list->stProps.getProp(PROPID_FLOW, 1) == 1)
      list->props.setProp(PROPID_FLOW, BSID_vertical);

    // An index already stored on the list wins over the marks on the items. Without a valid one,
    // the first item marked "selected" is taken and later marks are cleared: with items 1 and 3
    // marked, 1 stays and 3 loses its mark.
    int f = itemSel(list), found = -1;
    const int n = list->children.size();
    if (f >= 0 && f < n)
    {
      for (int i = 0; i < n; i++)
      {
        Object *c = list->children[i];
        flag(c);
        if (i == f)
          c->props.setProp(PROPID_SELECTED, BSID_yes);
        else
          c->props.setProp(PROPID_SELECTED, (const char *)nullptr);
      }
      found = f;
    }
    else
      for (int i = 0; i < n; i++)
      {
        Object *c = list->children[i];
        flag(c);
        if (found < 0 && c->props.getProp(PROPID_SELECTED))
          found = i;
        else
          c->props.setProp(PROPID_SELECTED, (const char *)nullptr);
      }
    if (n > 0 && found >= 0)
    {
      list->stProps.setProp(PROPID_ITEM_SEL, found);
      // Only a selection found through the marks is news to the parent. An index that was already
      // stored is restored without an event.
      if (found != f)
        list->stProps.stFlags |= PENDING_SELECT;
    }
    // Styling and spacing wait for the first afterRecalc, which looks for this mark and removes
    // it.
    list->stProps.setProp(firstRecalcPid, 1);
    flag(list);
    scene->markChanged();
    return 6;
  }

  void onDetach(Object *list) override
  {
    // The press must not outlive the behaviour on this list, or releases over other lists would
    // keep being turned away in mouseLBtn.
    if (pressedListUid == list->uid)
      forgetPress();
    clearHotKeys(list);
    for (intptr_t i = list->children.size() - 1; i >= 0; i--)
    {
      Object *c = list->children[i];
      c->popProps();
      c->stProps.stFlags &= ~OBJFLAG_EVENT_TRANSPARENT;
      if (c->props.cmpProp(PROPID_INTERACTIVE, BSID_yes))
      {
        c->props.setProp(PROPID_INTERACTIVE, BSID_no);
        flag(c);
      }
    }
    if (ObjScene::isShortcutOnHover)
    {
      list->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_no);
      flag(list);
    }
  }

  void timerEvent(Object *, float) override {}

  // Events 34 and 35 of the slide list box.
  int receiveEvent(Object *list, int ev, Object *, void *, InitializerType) override
  {
    if (ev != BHV_EVENT_SELECT_FIRST && ev != BHV_EVENT_SELECT_LAST)
      return 0;
    if (list->children.empty())
      return 2;
    // Disabled items are skipped from either end. If all of them are disabled the event is
    // returned as not handled, while an empty list reports it as handled.
    int idx = ev == BHV_EVENT_SELECT_FIRST ? firstEnabled(list, 0, +1) : firstEnabled(list, list->children.size() - 1, -1);
    if (idx < 0)
      return 0;
    selectAndScroll(list, INITIALIZER_INPUT, false, idx, false);
    return 2;
  }

  void afterRecalc(Object *list, int) override
  {
    ObjScene *scene = list->scene;
    // Read once and kept, because the mark is deleted below while the end of the method still
    // needs to know. The first pass never sends the pending selection; a later one does.
    bool first = list->stProps.getProp(firstRecalcPid, 0) == 1;
    if (first)
    {
      recalcPosition(list);
      list->stProps.delProp(firstRecalcPid);
      list->applyCss(true, false);
      scene->markChanged();
    }
    for (intptr_t i = list->children.size() - 1; i >= 0; i--)
    {
      Object *c = list->children[i];
      // The item's minimum width follows its measured text. Comparing first keeps an unchanged
      // item from being flagged again on each recalculation.
      int tsx = (int)c->stProps.getProp(PROPID_TEXT_SIZE_X, 0);
      if (c->props.getPropInt(PROPID_MIN_WIDTH, 0) != tsx)
      {
        c->props.setPropInt(PROPID_MIN_WIDTH, tsx);
        flag(c);
      }
    }
    if (IRenderElem *re = list->rendElem)
    {
      // An unset flow counts as 8 here, the case where the items share a width; with 4 they share
      // a height.
      int64_t kind = list->stProps.getProp(PROPID_FLOW, 8);
      if (kind == 8)
      {
        int w;
        if (!(re->flags & IRenderElem::RE_FIXED_W))
        {
          int widest = 0;
          for (Object *c : list->children)
            if (c->rendElem && c->rendElem->width > widest)
              widest = c->rendElem->width;
          int mw = 0;
          list->evalProp(PROPID_MIN_WIDTH, mw);
          // The items fill the larger of the widest item and the list's own minimum width less its
          // padding. With a widest item of 80, a minimum of 120 and paddings of 10 and 10, each
          // gets max(80, 100) = 100.
          w = std::max(widest, mw - re->paddingL - re->paddingR);
        }
        else
          w = get_scroll_box_x(list) - re->paddingL - re->paddingR;
        bool changed = false;
        for (Object *c : list->children)
        {
          // Another recalculation is asked for only if some item's width really changed; asking
          // each time would keep the scene recalculating. An item with no stored width reads as -1
          // and so normally counts as changed.
          changed |= c->stProps.getProp(PROPID_WIDTH, -1) != w;
          c->stProps.setProp(PROPID_WIDTH, w);
        }
        if (changed)
          scene->markChanged();
      }
      else if (kind == 4)
      {
        int ht;
        if (!(re->flags & IRenderElem::RE_FIXED_H))
        {
          int tallest = 0;
          for (Object *c : list->children)
            if (c->rendElem && c->rendElem->height > tallest)
              tallest = c->rendElem->height;
          int mh = 0;
          list->evalProp(PROPID_MIN_HEIGHT, mh);
          ht = std::max(tallest, mh);
        }
        else
          ht = get_scroll_box_y(list) - re->paddingT - re->paddingB;
        for (Object *c : list->children)
        {
          c->stProps.setProp(PROPID_HEIGHT, ht);
          // Here the height is also put straight into the render element, and only the items whose
          // height differs are reported.
          if (c->rendElem && c->rendElem->height != ht)
          {
            c->rendElem->height = ht;
            report_changed(c);
          }
        }
      }
    }
    // The index is checked again because items may have come or gone since the flag was set. While
    // nothing is selected the flag stays set, and the event waits for a valid selection.
    int sel = itemSel(list);
    if (!first && (list->stProps.stFlags & PENDING_SELECT) && sel >= 0 && sel < list->children.size())
    {
      list->stProps.stFlags &= ~PENDING_SELECT;
      if (list->parent)
        list->children[sel]->sendEvent(list->parent, EVENT_SELECT, INITIALIZER_INIT, nullptr);
    }
  }

  // Access keys.
  int processAccessKeys(Object *list, int k, bool released) override
  {
    ObjScene *scene = list->scene;
    const int n = list->children.size();
    if (!n)
      return 0;
    // Access keys stop at the ends instead of wrapping: among 5 items, "next" from 4 stays at 4.
    // With no selection, "next" starts at the first item and "previous" at the last.
    int sel = itemSel(list), target;
    int step;
    if (scene->isAccesskeyInGroup((int)list->stProps.getProp(akNextPid, -1), k))
    {
      if (released)
        return 2;
      target = sel < 0 ? 0 : (sel >= n - 1 ? sel : sel + 1);
      step = +1;
    }
    else if (scene->isAccesskeyInGroup((int)list->stProps.getProp(akPrevPid, -1), k))
    {
      if (released)
        return 2;
      target = sel < 0 ? n - 1 : (sel == 0 ? 0 : sel - 1);
      step = -1;
    }
    else
      return 0;
    // Disabled items are passed over in the direction of travel. If none is left that way the
    // selection stays put, but the key still counts as used.
    target = firstEnabled(list, target, step);
    if (target >= 0)
      selectAndScroll(list, INITIALIZER_INPUT, false, target, false);
    return 10;
  }

  // Once an id is deleted, is_this_event reads -1 for it and matches no shortcut.
  void clearHotKeys(Object *list) override
  {
    for (int pid : {upPid, downPid, leftPid, rightPid, activatePid, selectPid, homePid, endPid, cancelPid, akPrevPid, akNextPid})
      list->stProps.delProp(pid);
  }

  void regHotKeys(Object *list) override
  {
    ObjScene *scene = list->scene;
    // The same property id is used in two stores: finalProps holds the key text from the markup,
    // stProps the registered group that is_this_event and processAccessKeys look up. Select, Home
    // and End have default keys.
    auto text = [&](int pid, const char *def) {
      const char *s = list->finalProps.getProp(pid);
      return s ? s : def;
    };
    const std::pair<int, const char *> keys[] = {{upPid, ""}, {downPid, ""}, {leftPid, ""}, {rightPid, ""},
      {activatePid, ""}, {selectPid, "Space"}, {homePid, "Home"}, {endPid, "End"}, {cancelPid, ""}};
    for (const auto &k : keys)
      list->stProps.setProp(k.first, scene->regShortcut(text(k.first, k.second)));
    list->stProps.setProp(akPrevPid, scene->regAccesskey(text(akPrevPid, "")));
    list->stProps.setProp(akNextPid, scene->regAccesskey(text(akNextPid, "")));
  }

  // Shortcuts.
  int processShortcut(Object *list, int s, bool pressed) override
  {
    // The first match wins, so a key bound to several actions takes the earliest one here.
    // Activate is tested before cancel, which is why activate looks at the cancel binding itself.
    if (is_this_event(list, s, downPid))
      return forward(list, true, pressed);
    if (is_this_event(list, s, rightPid))
      return forward(list, false, pressed);
    if (is_this_event(list, s, upPid))
      return backward(list, true, pressed);
    if (is_this_event(list, s, leftPid))
      return backward(list, false, pressed);
    if (is_this_event(list, s, homePid))
      return homeEnd(list, pressed, true);
    if (is_this_event(list, s, endPid))
      return homeEnd(list, pressed, false);
    if (is_this_event(list, s, activatePid))
      return activate(list, s, pressed);
    if (is_this_event(list, s, selectPid))
      return selectKey(list, pressed);
    if (is_this_event(list, s, cancelPid))
      return cancel(list, pressed);
    return 0;
  }

  // Insert and remove.
  int onInsert(Object *list, Object *c, int i) override
  {
    // The new item gets the same preparation as the items in onAttach, and also takes over the
    // list's disabled state and modal depth, which it has not received while outside the list.
    c->pushProps();
    c->parent = list;
    if (list->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED))
      c->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
    while (c->modalCounter < list->modalCounter)
      c->incModalDisable();
    if (i < 0 || i > list->children.size())
      list->children.push_back(c);
    else
      list->children.insert(i, 1, &c);
    c->stProps.stFlags |= OBJFLAG_EVENT_TRANSPARENT;
    deriveValue(c);
    const int n = list->children.size();
    // Where the item really landed. An index outside the range means appended: with 3 items and i
    // = 7, n is now 4 and p is 3.
    int p = (i < 0 || i >= n) ? n - 1 : i;
    int sel = itemSel(list);
    if (c->props.getProp(PROPID_SELECTED))
    {
      if (sel >= 0)
      {
        // sel was stored before the insertion, so an item at or after p has moved up by one. With
        // sel = 2 and p = 1, the item to unmark is now at 3.
        int old = sel < p ? sel : sel + 1;
        if (old >= 0 && old < n && old != p)
        {
          list->children[old]->props.setProp(PROPID_SELECTED, (const char *)nullptr);
          flag(list->children[old]);
        }
      }
      list->stProps.setProp(PROPID_ITEM_SEL, p);
      list->stProps.stFlags |= PENDING_SELECT;
    }
    else if (sel >= p)
    {
      // The same item stays selected but its index has grown, so the stored index follows and the
      // parent is told later.
      list->stProps.setProp(PROPID_ITEM_SEL, sel + 1);
      list->stProps.stFlags |= PENDING_SELECT;
    }
    if (!c->props.cmpProp(PROPID_INTERACTIVE, BSID_yes))
    {
      c->props.setProp(PROPID_INTERACTIVE, BSID_yes);
      flag(c);
    }
    recalcPosition(list);
    return 1;
  }

  // The list owns its items: removing one deletes it. An index of -1 removes them all.
  int onRemove(Object *list, int i) override
  {
    if (i == -1)
    {
      list->stProps.delProp(PROPID_ITEM_SEL);
      while (!list->children.empty())
      {
        // Each item leaves the array before it is deleted, so the list never holds a deleted one.
        // The press is dropped in between, while the item's uid can still be read.
        Object *c = list->children.back();
        list->children.pop_back();
        dropPressOf(c);
        delete c;
      }
      return 1;
    }
    if (i < 0 || i >= list->children.size())
    {
      list->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in removing children index", getBhvNameSlow());
      return 1;
    }
    Object *c = list->children[i];
    list->children.erase(i);
    dropPressOf(c);
    delete c;
    // The stored index still counts the removed item. With 3 selected and 1 removed it becomes 2;
    // if the selected item itself went, the list is left without a selection.
    int sel = itemSel(list);
    if (i == sel)
    {
      list->stProps.delProp(PROPID_ITEM_SEL);
      list->stProps.stFlags |= PENDING_SELECT;
    }
    else if (sel >= 0 && i < sel)
    {
      list->stProps.setProp(PROPID_ITEM_SEL, sel - 1);
      list->stProps.stFlags |= PENDING_SELECT;
    }
    return 1;
  }

  // Commands: the value protocol and the gamepad glide's command 24.
  int onCmd(Object *list, int cmd, int type, void *data) override
  {
    ObjScene *scene = list->scene;
    const int n = list->children.size();
    if (cmd == 0 && type == 1)
    {
      int idx = *(const int *)data;
      if (idx < 0 || idx >= n)
      {
        scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in index of children", getBhvNameSlow());
        return 0;
      }
      // A disabled item cannot be selected by command either; the caller sees 0, as for a bad
      // index, but no warning is logged.
      if (disabled(list->children[idx]))
        return 0;
      selectAndScroll(list, INITIALIZER_INTERNAL_EVENT, false, idx, false);
      return 1;
    }
    if (cmd == 0 && type == 2)
    {
      const char *text = (const char *)data; // the text itself, as set_value_str sends it
      // The search runs from the end, so of several items with the same value the last one is
      // taken. If that one is disabled the command fails without trying the others.
      for (int i = n - 1; i >= 0; i--)
        if (text && list->children[i]->finalProps.cmpiProp(PROPID_VALUE, text))
        {
          if (disabled(list->children[i]))
            return 0;
          selectAndScroll(list, INITIALIZER_INTERNAL_EVENT, false, i, false);
          return 1;
        }
      return 0;
    }
    if (cmd == 1 && type == 1)
    {
      *(int *)data = itemSel(list);
      return 1;
    }
    if (cmd == 1 && type == 2)
    {
      // Asking for the index of an empty selection simply gives -1, but asking for its value is an
      // error, as there is no item to read it from.
      int sel = itemSel(list);
      if (sel < 0 || sel >= n)
      {
        scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in children index", getBhvNameSlow());
        return 0;
      }
      *(const char **)data = list->children[sel]->finalProps.getProp(PROPID_VALUE);
      return 1;
    }
    // These commands are refused without a warning, and 19 and 20 are accepted without effect.
    // Other unknown commands reach the warning at the end.
    if (cmd >= 6 && cmd <= 18)
      return 0;
    if (cmd == 19 || cmd == 20)
      return 1;
    if (cmd == 24)
    {
      // The selection follows the item under the gliding cursor, unless the list lets the cursor
      // move without selecting. An item already selected is skipped, so a resting cursor sends no
      // repeated events.
      if (!list->finalProps.cmpProp(PROPID_MOVE_ONLY_HOVER, BSID_yes))
      {
        int h = firstHovered(list);
        if (h >= 0 && h != itemSel(list))
          selectAndScroll(list, INITIALIZER_INPUT, false, h, false);
      }
      return 1;
    }
    scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd, type);
    return 0;
  }

  bool render(Object *, int, Tab<Object *> &) override { return false; }

  int onFocus(Object *list, Object *, int) override
  {
    list->autoSendEvent(EVENT_SET_FOCUS, INITIALIZER_INPUT, nullptr, nullptr, nullptr, 7, -1);
    // The focus handlers may have destroyed the list, so it is checked before its items are
    // touched.
    if (!list->isValid())
      return 0;
    int sel = itemSel(list);
    if (sel >= 0 && sel < list->children.size())
    {
      flag(list->children[sel]);
      list->scene->markChanged();
    }
    return list->finalProps.cmpProp(disableFocusParentPid, BSID_yes) ? 10 : 0;
  }

  // Every selection change of a list runs through here; the caller checks the index.
  void selectAndScroll(Object *list, InitializerType init, bool activate, int n, bool quiet)
  {
    ObjScene *scene = list->scene;
    // Sampled before anything moves or scrolls. The pointer is brought to the new item only if the
    // list had focus or the pointer was on it, so a selection set from elsewhere does not pull the
    // cursor away.
    bool pointerOn = scene->focusedObj == list || ObjScene::isObjHovered(list);
    for (Object *c : list->children)
      pointerOn = pointerOn || ObjScene::isObjHovered(c);
    int old = itemSel(list);
    list->stProps.setProp(PROPID_ITEM_SEL, n);
    if (old >= 0 && old < list->children.size())
    {
      // The old mark goes before the new one is set. When the selected item is selected again both
      // are the same object, and the reverse order would leave it unmarked.
      Object *o = list->children[old];
      o->props.setProp(PROPID_SELECTED, (const char *)nullptr);
      flag(o);
      report_changed(o);
    }
    Object *item = list->children[n];
    item->props.setProp(PROPID_SELECTED, BSID_yes);
    flag(item);
    report_changed(item);
    flag(list);
    report_changed(list);
    scene->markChanged();
    scroll_to_view(list, item, false);
    if (pointerOn)
      setMouseOnObj(item);

    // Selecting the same item again counts as a change only for an activation or when the list
    // asks to have the event sent always.
    bool changed = list->finalProps.cmpProp(alwaysSendPid, BSID_yes) || n != old || activate;
    // A quiet change skips the parent and goes only to the user listener. Otherwise the parent
    // comes first, even for an unchanged selection, and the listener is reached only if the parent
    // did not take the event.
    if (quiet)
    {
      if (!changed)
        return;
    }
    else
    {
      if (needNotifyParent(list) && list->parent)
      {
        // Without a render element the list has not been laid out, so the event is left to
        // afterRecalc. The index and marks are already updated by now.
        if (!list->rendElem)
        {
          list->stProps.stFlags |= PENDING_SELECT;
          return;
        }
        if (item->sendEvent(list->parent, EVENT_SELECT, init, item))
        {
          if (activate && list->isValid() && item->isValid() && list->parent)
            item->sendEvent(list->parent, EVENT_ACTIVATE, init, item);
          return;
        }
      }
      if (!changed)
        return;
    }
    // The parent's handler may have destroyed either object, so both are checked here and again
    // between the two listener calls.
    if (!list->isValid() || !item->isValid())
      return;
    if (ObjScene::IUserEventNotify *u = scene->userEventNotify)
    {
      u->onGuiEvent(EVENT_SELECT, list, item, init);
      if (activate && list->isValid() && item->isValid())
        u->onGuiEvent(EVENT_DBL_CLICK, list, item, INITIALIZER_INPUT);
    }
  }

  // Styles and spaces the items.
  void recalcPosition(Object *list)
  {
    const char *font = list->finalProps.getProp(PROPID_FONT);
    const char *color = list->finalProps.getProp(PROPID_COLOR);
    const char *align = list->finalProps.getProp(PROPID_TEXT_ALIGN);
    int ivPid = get_prop_name_id("itemInterval");
    int interval = ivPid >= 0 ? list->finalProps.getPropInt(ivPid, 0) : 0;
    const int n = list->children.size();
    if (vertical(list))
      for (int j = 0; j < n; j++)
      {
        Object *c = list->children[j];
        // The interval is stored on the item as the gap before it, so the first gets none.
        // Vertical lists keep it in lineN, others in colN.
        c->lineN = (int16_t)(j == 0 ? 0 : interval);
        c->props.setProp(PROPID_FONT, font);
        c->props.setProp(PROPID_TEXT_ALIGN, align);
        c->finalProps.setProp(PROPID_TEXT_ALIGN, align);
        c->props.setProp(PROPID_COLOR, color);
        flag(c);
        report_changed(c);
      }
    else
    {
      for (int j = 0; j < n; j++)
      {
        Object *c = list->children[j];
        flag(c);
        c->colN = (int16_t)(j == 0 ? 0 : interval);
        report_changed(c);
      }
      // The gaps widen a list whose width is not fixed: 4 items with an interval of 5 add 3 * 5 =
      // 15. Taking at least 1 for n makes an empty list add 0 instead of -5.
      if (IRenderElem *re = list->rendElem)
        if (!(re->flags & IRenderElem::RE_FIXED_W))
          re->width += (std::max(n, 1) - 1) * interval;
    }
    flag(list);
    report_changed(list);
  }

  // Both values make the list report to its parent. They differ under the arrow, Home and End
  // keys, which select quietly when the value is BSID_TILDA, so the parent then hears only of the
  // other ways to select.
  static bool needNotifyParent(Object *list)
  {
    return list->finalProps.cmpProp(PROPID_NOTIFY, BSID_SHARP) || list->finalProps.cmpProp(PROPID_NOTIFY, BSID_TILDA);
  }

  static bool is_this_event(Object *obj, int s, int pid)
  {
    int group = (int)obj->stProps.getProp(pid, -1);
    return group != -1 && obj->scene->isShortcutInGroup(group, s);
  }

private:
  int firstRecalcPid = -1, upPid = -1, downPid = -1, leftPid = -1, rightPid = -1, activatePid = -1, selectPid = -1,
      homePid = -1, endPid = -1, cancelPid = -1, alwaysSendPid = -1, akPrevPid = -1, akNextPid = -1,
      disableFocusParentPid = -1, ownerRoutedPid = -1;
  // The one press tracked in the whole program, as uids: either object may go before the release.
  unsigned pressedItemUid = 0, pressedListUid = 0;

  void forgetPress() { pressedItemUid = pressedListUid = 0; }
  // Called before an item is deleted, so that the press does not keep the uid of an object that is
  // gone.
  void dropPressOf(Object *c)
  {
    if (c->uid == pressedItemUid)
      forgetPress();
  }
  static void flag(Object *o) { o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED; }
  // Looks only at the item's own flag. An item that merely sits in a disabled parent does not
  // count as disabled here.
  static bool disabled(const Object *o) { return (o->stProps.stFlags & OBJFLAG_DISABLED) != 0; }
  static int itemSel(const Object *list) { return (int)list->stProps.getProp(PROPID_ITEM_SEL, -1); }
  // Any flow except 4 and 16 counts as vertical, including the 1 assumed when none is set.
  static bool vertical(const Object *list)
  {
    int64_t k = list->stProps.getProp(PROPID_FLOW, 1);
    return k != 4 && k != 16;
  }
  // An item without a value takes its text as its value, which gives the value commands in onCmd
  // something to match.
  static void deriveValue(Object *c)
  {
    if (c->finalProps.getProp(PROPID_VALUE))
      return;
    c->props.setProp(PROPID_VALUE, c->finalProps.getProp(PROPID_TEXT));
  }
  // Searches from the end, so where items overlap the later child gets the click. Disabled items
  // are found too; the caller decides what to do with them.
  static int lastHit(Object *list, int x, int y)
  {
    for (intptr_t i = list->children.size() - 1; i >= 0; i--)
      if (list->children[i]->hitTest(x, y))
        return (int)i;
    return -1;
  }
  // The start index itself is tested first. With items 2 and 3 disabled, starting at 2 with step 1
  // gives 4. Starting outside the list, or running off its end, gives -1.
  static int firstEnabled(Object *list, int from, int step)
  {
    for (int i = from; i >= 0 && i < list->children.size(); i += step)
      if (!disabled(list->children[i]))
        return i;
    return -1;
  }
  static int firstHovered(Object *list)
  {
    for (int i = 0; i < list->children.size(); i++)
      if (ObjScene::isObjHovered(list->children[i]))
        return i;
    return -1;
  }

  // The key leads out of the list. The user listener is asked first, and if it takes the event the
  // D-pad flag is left untouched; otherwise the flag says whether this list reports to its parent.
  static int wrap(Object *list, int ev)
  {
    ObjScene::IUserEventNotify *u = list->scene->userEventNotify;
    if (u && u->onGuiEvent(ev, list, nullptr, INITIALIZER_INPUT))
      return 0x10a;
    GamepadCursorController::isDirPadProcessed = needNotifyParent(list);
    return 0x10a;
  }

  // Arrow keys act on the press; the release is only acknowledged. along_first is true for Up and
  // Down, false for Left and Right.
  int step(Object *list, bool along_first, bool forward_dir, bool pressed)
  {
    if (!pressed)
      return 2;
    const int ev = forward_dir ? (along_first ? EVENT_WRAP_DOWN : EVENT_WRAP_RIGHT) : (along_first ? EVENT_WRAP_UP : EVENT_WRAP_LEFT);
    const int n = list->children.size();
    // Down/Up run along a vertical list, Right/Left along a horizontal one.
    if (!n || along_first != vertical(list))
      return wrap(list, ev);
    const bool hoverOnly = list->finalProps.cmpProp(PROPID_MOVE_ONLY_HOVER, BSID_yes);
    // In hover-only mode the step starts from the item under the pointer, since the selection does
    // not move with the keys. If no item is hovered it starts from the selection.
    int cur = hoverOnly ? firstHovered(list) : -1;
    if (cur < 0)
      cur = itemSel(list);
    int next;
    if (cur < 0 || cur >= n)
      next = forward_dir ? 0 : n - 1;
    else if (forward_dir ? cur == n - 1 : cur == 0)
      return wrap(list, ev);
    else
      next = cur + (forward_dir ? 1 : -1);
    // Disabled items are stepped over. If only disabled ones remain in that direction, the key
    // leaves the list just as it does from the last item.
    next = firstEnabled(list, next, forward_dir ? 1 : -1);
    if (next < 0)
      return wrap(list, ev);
    Object *item = list->children[next];
    // Hover-only lists scroll and move the pointer but leave the selection alone. The next press
    // then continues from the item now under the pointer.
    if (hoverOnly)
    {
      scroll_to_view(list, item, false);
      setMouseOnObj(item);
    }
    else
      selectAndScroll(list, INITIALIZER_INPUT, false, next, list->finalProps.cmpProp(PROPID_NOTIFY, BSID_TILDA));
    return 0x10a;
  }
  int forward(Object *list, bool down, bool pressed) { return step(list, down, true, pressed); }
  int backward(Object *list, bool up, bool pressed) { return step(list, up, false, pressed); }

  int homeEnd(Object *list, bool pressed, bool home)
  {
    const int n = list->children.size();
    if (!n)
      return 0x10a;
    if (!pressed)
      return 2;
    int idx = home ? firstEnabled(list, 0, 1) : firstEnabled(list, n - 1, -1);
    if (idx >= 0)
      selectAndScroll(list, INITIALIZER_INPUT, false, idx, list->finalProps.cmpProp(PROPID_NOTIFY, BSID_TILDA));
    return 0x10a;
  }

  int activate(Object *list, int s, bool pressed)
  {
    // One key may be bound to both activate and cancel. While the list is active it cancels;
    // otherwise it goes on to activate the selected item.
    if (is_this_event(list, s, cancelPid) && list->finalProps.cmpProp(PROPID_IS_ACTIVE, BSID_yes))
    {
      if (pressed)
        return 2;
      list->autoSendEvent(EVENT_CANCEL_EDIT, INITIALIZER_INPUT, nullptr, nullptr, nullptr, 7, -1);
      return 0x10a;
    }
    if (list->children.empty())
      return 0x10a;
    // Activate, select and cancel act on the release, unlike the arrows, Home and End.
    if (pressed)
      return 2;
    int sel = itemSel(list);
    if (sel < 0 || sel >= list->children.size())
      return 0x10a;
    // Selects the same index again with activate set, which forces the change to be reported and
    // adds the activation event.
    selectAndScroll(list, INITIALIZER_INPUT, true, sel, false);
    return 0x10a;
  }

  int selectKey(Object *list, bool pressed)
  {
    if (list->children.empty())
      return 0x10a;
    if (pressed)
      return 2;
    IPoint2 p = list->scene->getLastCursorPosRC();
    int idx = -1;
    // Unlike lastHit this skips disabled items, so an enabled item beneath a disabled one can
    // still be picked.
    for (intptr_t i = list->children.size() - 1; i >= 0 && idx < 0; i--)
      if (!disabled(list->children[i]) && list->children[i]->hitTest(p.x, p.y))
        idx = (int)i;
    if (idx < 0)
      return 2;
    // Pressing select on the item already selected counts as a double click on the list.
    if (idx == itemSel(list))
      list->autoSendEvent(EVENT_DBL_CLICK, INITIALIZER_INPUT, nullptr, nullptr, nullptr, 7, -1);
    else
      selectAndScroll(list, INITIALIZER_INPUT, false, idx, false);
    return 0x10a;
  }

  int cancel(Object *list, bool pressed)
  {
    // A list marked as not active leaves the key to others. An unset property does not match, so
    // such a list still handles cancel.
    if (list->finalProps.cmpProp(PROPID_IS_ACTIVE, BSID_no))
      return 0;
    if (pressed)
      return 2;
    // A list that reports to its parent sends the cancel there directly; any other sends it
    // through autoSendEvent.
    if (needNotifyParent(list) && list->parent)
      list->sendEvent(list->parent, EVENT_CANCEL_EDIT, INITIALIZER_INPUT, list);
    else
      list->autoSendEvent(EVENT_CANCEL_EDIT, INITIALIZER_INPUT, nullptr, nullptr, nullptr, 7, -1);
    return 0x10a;
  }
};

static ListBoxBhv list_box_bhv;

void register_std_behaviour_list_box() { register_gui_behaviour(&list_box_bhv); }
} // namespace vegui
