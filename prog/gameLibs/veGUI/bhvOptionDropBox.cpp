// "dropright-select": a one-line chooser whose options are never drawn in place. Closed, it shows a copy of the
// selected option and a drop button; the options keep their parent link on the box.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>
#include <veGUI/renderElem.h>
#include <veGUI/sceneEventNames.h>
#include <kernel/vestaAssert.h>
#include <stdint.h>
#include <stdio.h>
#include <initializer_list>

namespace vegui
{
namespace
{
// Bits of stFlags2, apart from CLONE_FLAGS, which is the argument for cloneObject. ST2_OPEN only
// follows the state: the code below decides whether the popup is open by looking at P_BILLET.
enum : uint32_t
{
  ST2_OPEN = 0x200000,
  ST2_EDITABLE = 0x2000000,
  ST2_EFFECTS = 0x4000000,
  CLONE_FLAGS = 25,
};

// Flags one object for an update. Scene-wide changes also need scene->markChanged(), which this
// does not call.
void mark(Object *o) { o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED; }

class OptionDropBoxBhv final : public IBehaviour
{
public:
  // Indexes into prop_names and pid, so both lists must keep the same order. P_BUTTON, P_SELECTED
  // and P_BILLET hold object pointers in stProps. P_ROOT_MODAL and P_SHORTCUT are used twice: as a
  // style property in finalProps and, under the same id, as run-time state in stProps.
  enum
  {
    P_FIRST_RECALC,
    P_BUTTON,
    P_SELECTED,
    P_ROOT_MODAL,
    P_THIS,
    P_BILLET,
    P_BTN_TYPE,
    P_QUICK_FIRST_RUN,
    P_SHORTCUT,
    P_COUNT
  };
  // Entry i names the property of enum value i; init() pairs them by position alone.
  static constexpr const char *prop_names[P_COUNT] = {"option_drop_box_elemnt_first_recalc", "option_drop_box_elemnt_button",
    "option_drop_box_elemnt_selected", "root-modal", ":option_drop_box_elemnt_this", ":option_drop_box_elemnt_billet",
    ":option_drop_box_elemnt_btn_type", "quick-first-run", "shortcutActivate"};
  int pid[P_COUNT];
  unsigned cloneFlags = 0;

  OptionDropBoxBhv()
  {
    // The ids stay at -1 until init() registers the names.
    for (int &p : pid) p = -1;
    overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_EXT_BTN | BHV_SLOT_MOUSE_WHEEL | BHV_SLOT_MOUSE_MOVE |
                      BHV_SLOT_NOTIFY_EVENT | BHV_SLOT_RECEIVE_EVENT | BHV_SLOT_ON_ACCESS_KEY | BHV_SLOT_PROCESS_ACCESS_KEYS |
                      BHV_SLOT_PROCESS_SHORTCUT;
  }

  bool init() override
  {
    if (!setBehaviourId("dropright-select")) return false;
    eventMask = BHV_MASK_DROPRIGHT_SELECT;
    for (int i = 0; i < P_COUNT; i++) pid[i] = add_prop_name_id(prop_names[i]);
    cloneFlags = CLONE_FLAGS;
    // Kept in a static as well, because rootModal() is static and cannot read pid.
    pid_root_modal = pid[P_ROOT_MODAL];
    return true;
  }

  // Reads back an object pointer stored as an integer. A deleted property and a stored 0 both give
  // null, which is how hide() marks the popup as closed. The pointer is not checked for life, so
  // code that frees one of these objects while the box stays attached has to clear or overwrite
  // the property too.
  Object *aux(Object *obj, int which) const { return (Object *)(intptr_t)obj->stProps.getProp(pid[which], 0); }

  // An option without a value of its own takes its text as value, so that the lookup by value in
  // onCmd and the value query find something to work with.
  static void deriveValue(Object *o)
  {
    if (o->finalProps.getProp(PROPID_VALUE)) return;
    o->props.setProp(PROPID_VALUE, o->finalProps.getProp(PROPID_TEXT));
  }

  // Makes a fresh copy of option o the one shown in the closed box. The property is switched to
  // the new copy, or deleted when cloning fails, before the old copy is freed, so aux() does not
  // hand out a freed object. The copy belongs to objectPool and is not put into obj->children,
  // which therefore keeps counting options only.
  void replaceSelected(Object *obj, Object *o)
  {
    ObjScene *scene = obj->scene;
    Object *old = aux(obj, P_SELECTED);
    Object *c = scene->cloneObject(o, obj, cloneFlags);
    if (!c)
    {
      obj->stProps.delProp(pid[P_SELECTED]);
      if (old) scene->objectPool.delEntity(old);
      return;
    }
    obj->stProps.setProp(pid[P_SELECTED], (int64_t)(intptr_t)c);
    if (old) scene->objectPool.delEntity(old);
    scene->objectPool.addEntity(c);
    // The source option is marked as selected and is kept at "none" or "hide" while the box is
    // closed; the copy must carry neither, or it would not be seen.
    c->props.setProp(PROPID_SELECTED, (const char *)nullptr);
    c->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
    c->parent = obj;
    c->props.setProp(PROPID_TEXT_ALIGN, obj->finalProps.getProp(PROPID_TEXT_ALIGN));
  }

  int onAttach(Object *obj) override
  {
    ObjScene *scene = obj->scene;
    scene->errorMessage(ObjScene::MSG_INFO, "attached ComboBox");
    // Saves the box's properties before the changes below; onDetach takes them back with popProps.
    obj->pushProps();
    const char *font = obj->finalProps.getProp(PROPID_FONT), *color = obj->finalProps.getProp(PROPID_COLOR);
    // The alignment goes into finalProps too, because replaceSelected() reads it from there
    // further down, before applyCss() has run.
    if (!obj->finalProps.getProp(PROPID_OPTION_ALIGN))
    {
      obj->props.setProp(PROPID_TEXT_ALIGN, BSID_left);
      obj->finalProps.setProp(PROPID_TEXT_ALIGN, BSID_left);
    }
    obj->props.setProp(PROPID_FLOW, BSID_vertical);
    obj->stProps.stFlags2 |= ST2_EFFECTS;
    if (obj->finalProps.getProp(PROPID_EDITABLE))
    {
      obj->stProps.stFlags2 |= ST2_EDITABLE;
      obj->props.setProp(PROPID_NOTIFY, BSID_SHARP);
    }
    else
      obj->stProps.stFlags2 &= ~ST2_EDITABLE;

    // The highest-index mark wins, so that a later option set by a script beats a default one.
    intptr_t sel = -1;
    // With marks on options 1 and 3 the walk meets 3 first and keeps it, then clears the mark on
    // 1. Each option also gets its pushProps here, to be matched by one popProps in onDetach.
    for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
    {
      Object *c = obj->children[i];
      c->pushProps();
      if (c->props.getProp(PROPID_SELECTED))
      {
        if (sel < 0)
          sel = i;
        else
          c->props.setProp(PROPID_SELECTED, (const char *)nullptr);
      }
      deriveValue(c);
      c->props.setProp(PROPID_DISPLAY, BSID_none);
      mark(c);
    }
    // The index and the copy are set or cleared together; the rest of the class treats a missing
    // PROPID_ITEM_SEL as no selection.
    if (sel >= 0)
    {
      obj->stProps.setProp(PROPID_ITEM_SEL, sel);
      replaceSelected(obj, obj->children[sel]);
    }
    else
    {
      obj->stProps.delProp(PROPID_ITEM_SEL);
      if (Object *old = aux(obj, P_SELECTED)) scene->objectPool.delEntity(old);
      obj->stProps.delProp(pid[P_SELECTED]);
    }

    // The button has the box as parent but is not added to obj->children, so it does not count as
    // an option. In return the box must lay it out in afterRecalc, draw it in render and feed it
    // pointer events in passOn.
    Object *b = scene->createObject(obj, -1, -1);
    b->props.setProp(PROPID_RE_TYPE, "9rect");
    b->props.setProp(PROPID_TAG, "button");
    b->props.setProp(PROPID_POSITION, BSID_absolute);
    b->props.setProp(PROPID_FONT, font);
    b->props.setProp(PROPID_COLOR, color);
    b->props.setProp(PROPID_RIGHT, "0");
    b->props.setProp(PROPID_WIDTH, "ph");
    b->props.setProp(PROPID_HEIGHT, "ph");
    // The type tells receiveEvent which button was clicked: 0 cancels, 1 accepts and 2 opens the
    // popup.
    b->stProps.setProp(pid[P_BTN_TYPE], 2);
    b->stProps.stFlags |= OBJFLAG_NO_RENDLIST;
    mark(b);
    scene->objectPool.addEntity(b);
    // With fewer than two options there is nothing to choose; showListBox refuses to open on the
    // same condition.
    if (obj->children.size() < 2) set_enable(b, false);
    obj->stProps.setProp(pid[P_BUTTON], (int64_t)(intptr_t)b);
    // The first layout pass turns the options' "none" into "hide".
    obj->stProps.setProp(pid[P_FIRST_RECALC], 1);

    if (!obj->props.getProp(PROPID_INTERACTIVE))
    {
      obj->props.setProp(PROPID_INTERACTIVE, obj->children.empty() ? BSID_no : BSID_yes);
      mark(obj);
    }
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes);
      mark(obj);
    }
    // Runs after all the property writes above, so that the computed style includes them.
    obj->applyCss(true, false);
    mark(obj);
    scene->markChanged();
    return 6;
  }

  void onDetach(Object *obj) override
  {
    ObjScene *scene = obj->scene;
    obj->props.setProp(PROPID_INTERACTIVE, BSID_no);
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_no);
      mark(obj);
    }
    clearHotKeys(obj);
    Object *b = aux(obj, P_BUTTON);
    // onAttach stores a button on every attach, so a missing one means there are no saved
    // properties to take back.
    if (!b) return;
    scene->objectPool.delEntity(b);
    // Must come before the popProps calls: closing gives the options their parent back and writes
    // "hide" on them, and the pop then discards that write.
    hide(obj);
    if (Object *c = aux(obj, P_SELECTED)) scene->objectPool.delEntity(c);
    // One pop for each option, matching the push made in onAttach or, for options added later, in
    // onInsert.
    for (intptr_t i = obj->children.size() - 1; i >= 0; i--) obj->children[i]->popProps();
    obj->popProps();
  }

  static bool rootModal(Object *obj) { return obj->finalProps.cmpProp(pid_root_modal, BSID_yes); }
  static inline int pid_root_modal = -1;

  // A popup object: a child of `parent` that takes over its disabled and modal state.
  static Object *child(ObjScene *scene, Object *parent)
  {
    Object *o = scene->createObject(parent, -1, -1);
    // The order of the calls to this helper fixes the child indexes that getListBox relies on.
    parent->children.push_back(o);
    if (parent->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED)) o->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
    return o;
  }

  // Structure faults go to the assertion handler; the callers go on without the list.
  static void reportCheck(const char *cond)
  {
    // The condition is passed as false, so every call is a report; the debugger break follows only
    // if the handler asks for it.
    if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, cond, nullptr)) VES_DEBUG_BREAK();
  }

  // Finds the list from the popup root by position: root holds area, arrow and the selected copy,
  // and area holds cancel, accept, header and then the list. Any child added to or removed from
  // either in showListBox needs the counts and indexes here changed as well. A null root is the
  // normal closed state and gives null without a report.
  static Object *getListBox(Object *billet)
  {
    if (!billet) return nullptr;
    if (billet->children.size() != 3)
    {
      reportCheck("billetObj->childrenCount() == 3");
      return nullptr;
    }
    Object *area = billet->children[0];
    if (area->children.size() != 4)
    {
      reportCheck("area->childrenCount() == 4");
      return nullptr;
    }
    return area->children[3];
  }

  // Sets up one of the popup's own buttons. Its type is what receiveEvent uses to tell accept (1)
  // from cancel (0).
  void setupButton(Object *b, Object *obj, const char *id, const char *left, int type)
  {
    b->props.setProp(PROPID_TAG, "button");
    b->props.setProp(PROPID_TEXT, id);
    b->props.setProp(PROPID_ID, id);
    b->props.setProp(PROPID_NOTIFY, "!#");
    b->stProps.setProp(PROPID_NOTIFY, 2);
    b->props.setProp(PROPID_POSITION, BSID_absolute);
    b->props.setProp(PROPID_LEFT, left);
    b->props.setProp(PROPID_BOTTOM, "p.padding.top");
    b->stProps.setProp(pid[P_THIS], (int64_t)(intptr_t)obj);
    b->stProps.setProp(pid[P_BTN_TYPE], type);
  }

  // Builds the popup and lends the options to its list. Returns true only when this call opened
  // it; a popup already open or fewer than two options gives false, and several callers rely on
  // that instead of testing first.
  bool showListBox(Object *obj)
  {
    static char buf[256];
    ObjScene *scene = obj->scene;
    if (obj->stProps.getProp(pid[P_BILLET], 0) || obj->children.size() < 2) return false;
    // The root is owned by objectPool and only points to the box as its parent; it is not one of
    // the box's children, so the option indexes stay unchanged.
    Object *root = scene->createObject(obj, -1, -1);
    scene->objectPool.addEntity(root);
    root->props.setProp(PROPID_TAG, "fadePlane");
    Object *area = child(scene, root);
    area->props.setProp(PROPID_POSITION, BSID_root);
    area->props.setProp(PROPID_TAG, "area");
    area->props.setProp(PROPID_LEFT, "p.p.pos.x+p.p.w");
    area->props.setProp(PROPID_TOP, "p.pos.y+p.padding.top");
    area->props.setProp(PROPID_WIDTH, "pw+p.pos.x-(p.p.pos.x+p.p.w)-p.padding.right");
    area->props.setProp(PROPID_HEIGHT, "ph+p.pos.y-(p.pos.y+p.padding.top)-p.padding.bottom");
    setupButton(child(scene, area), obj, "cancel", "p.padding.left+w+50", 0);
    setupButton(child(scene, area), obj, "accept", "p.padding.left", 1);
    Object *header = child(scene, area);
    header->props.setProp(PROPID_TAG, "header");
    header->props.setProp(PROPID_TEXT, obj->finalProps.getProp(PROPID_TEXT));
    // Has to be the fourth child of area, after both buttons and the header, because getListBox
    // takes children[3].
    Object *l = child(scene, area);

    Object *arrow = child(scene, root);
    arrow->props.setProp(PROPID_TAG, "arrow");
    arrow->props.setProp(PROPID_TEXT_ALIGN, obj->finalProps.getProp(PROPID_TEXT_ALIGN));
    arrow->props.setProp(PROPID_POSITION, BSID_root);
    Object *btn = aux(obj, P_BUTTON);
    // The arrow goes exactly where the drop button was last laid out. A button without a render
    // element has no position yet, so an expression puts the arrow beside the box instead.
    if (btn && btn->rendElem)
    {
      snprintf(buf, sizeof(buf), "%d,%d", btn->rendElem->x, btn->rendElem->y);
      arrow->props.setProp(PROPID_POS, buf);
    }
    else
      arrow->props.setProp(PROPID_POS, "p.p.pos.x+p.p.w,p.p.pos.y");

    Object *sel = aux(obj, P_SELECTED);
    // cloneObject does not add the clone to root's children, so that is done here, while child()
    // does it itself. Either way root ends up with exactly three children, as getListBox expects.
    Object *copy = sel ? scene->cloneObject(sel, root, cloneFlags) : nullptr;
    if (copy)
      root->children.push_back(copy);
    else
      copy = child(scene, root);
    copy->props.setProp(PROPID_SELECTED, (const char *)nullptr);
    copy->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
    copy->props.setProp(PROPID_TEXT_ALIGN, obj->finalProps.getProp(PROPID_TEXT_ALIGN));
    copy->props.setProp(PROPID_TAG, "selectedObject");
    copy->props.setProp(PROPID_POSITION, BSID_root);
    if (sel && sel->rendElem)
    {
      snprintf(buf, sizeof(buf), "%d,%d", sel->rendElem->x, sel->rendElem->y);
      copy->props.setProp(PROPID_POS, buf);
    }
    else
      copy->props.setProp(PROPID_POS, "p.p.pos.x,p.p.pos.y");

    const int isel = (int)obj->stProps.getProp(PROPID_ITEM_SEL, -1);
    for (int i = (int)obj->children.size() - 1; i >= 0; i--)
    {
      Object *o = obj->children[i];
      // Rewrites the marks from the stored index, since choice() changes the index without
      // touching them. With isel 2 only option 2 gets "yes"; with -1 all marks are cleared.
      o->props.setProp(PROPID_SELECTED, i == isel ? "yes" : nullptr);
      mark(o);
    }
    scene->markChanged();
    // The array is copied, not moved: both the box and the list now hold the same option pointers,
    // and only the parent links change over. The box can still count and index its options while
    // open, but hide() has to empty the list's array before the popup is freed.
    l->children = obj->children;
    for (Object *o : l->children) o->parent = l;

    l->props.setSingleBehaviour("listbox+slide");
    l->props.setProp(PROPID_TAG, "SlideListBox");
    l->props.setProp(PROPID_FLOW, BSID_vertical);
    l->props.setProp(PROPID_NOTIFY, "~");
    l->stProps.setProp(PROPID_NOTIFY, 2);
    l->props.setProp(PROPID_POSITION, BSID_absolute);
    l->props.setProp(PROPID_POS, "p.padding.left,p.padding.top");
    l->props.setProp(PROPID_HEIGHT, "ph-p.padding.y-60");
    l->props.setProp(pid[P_QUICK_FIRST_RUN], BSID_yes);
    l->props.setProp(PROPID_FOCUS, BSID_yes);
    l->props.setProp(pid[P_SHORTCUT], "");
    const char *align = obj->finalProps.getProp(PROPID_OPTION_ALIGN);
    l->props.setProp(PROPID_TEXT_ALIGN, align ? align : "left");
    // Written to finalProps too, so the value is there before the next style pass.
    l->props.setProp(PROPID_ORDER_POPUP, BSID_yes);
    l->finalProps.setProp(PROPID_ORDER_POPUP, BSID_yes);
    l->stProps.stFlags |= 0x1;
    mark(l);
    // Closed options carry "hide"; without clearing it the list would show nothing.
    for (Object *o : obj->children)
    {
      o->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
      mark(o);
    }
    // The raise is remembered, so that a style change while open cannot leave the root disabled for good.
    if (rootModal(obj) && scene->root)
    {
      scene->root->incModalDisable();
      obj->stProps.setProp(pid[P_ROOT_MODAL], 1);
    }
    scene->doModal(obj, nullptr);
    obj->stProps.stFlags2 |= ST2_OPEN;
    // From here on aux() reports the popup as open. It is set after the root's modal raise, and
    // hide() clears it before the matching decrease, so a GUI_CMD_MODAL_DISABLE that reaches onCmd
    // during either one leaves the popup's own count alone.
    obj->stProps.setProp(pid[P_BILLET], (int64_t)(intptr_t)root);
    scene->markChanged();
    obj->applyCss(true, false);
    obj->autoSendEvent(EVENT_CLICK, INITIALIZER_INPUT, nullptr, nullptr, nullptr, 7, -1);
    return true;
  }

  // Closes the popup and returns the options to the box. It does nothing when already closed, so
  // callers need not test first, and it sends no select or cancel event: those that want one send
  // it themselves.
  void hide(Object *obj)
  {
    ObjScene *scene = obj->scene;
    Object *root = aux(obj, P_BILLET);
    if (!root) return;
    Object *l = getListBox(root);
    // Cleared before anything is torn down, so that a nested call to hide() returns at once and
    // the event handlers no longer find the popup.
    obj->stProps.setProp(pid[P_BILLET], 0);
    // The list's behaviours go first, so that they give back their own property copies before ours.
    if (l)
    {
      l->props.setSingleBehaviour("");
      scene->resetBehaviours(l);
      // The list shares its option pointers with the box; they must leave its array before the
      // root is freed, so that the options do not go with it.
      l->children.clear();
    }
    scene->objectPool.delEntity(root);
    for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
    {
      Object *o = obj->children[i];
      o->parent = obj;
      // "hide" rather than "none", so that the options keep a size for afterRecalc to measure.
      o->props.setProp(PROPID_DISPLAY, BSID_hide);
      mark(o);
    }
    scene->delModal(obj);
    // Tests the record left by showListBox in stProps and not the style, so exactly the raise that
    // was made is undone.
    if (obj->stProps.getProp(pid[P_ROOT_MODAL], 0))
    {
      obj->stProps.delProp(pid[P_ROOT_MODAL]);
      if (scene->root) scene->root->decModalDisable();
    }
    scene->selectTrg(obj, true, true);
    obj->stProps.stFlags2 &= ~ST2_OPEN;
    mark(obj);
  }

  // Takes the option the list currently points at, closes the popup and reports EVENT_SELECT.
  // Choosing the option that is already selected skips the new copy but still closes and reports.
  int choice(Object *obj, InitializerType init)
  {
    ObjScene *scene = obj->scene;
    Object *l = getListBox(aux(obj, P_BILLET));
    // A request while the popup is closed has nothing to choose from.
    if (!l)
    {
      reportCheck("listBox");
      return 10;
    }
    int index = 0;
    // A list that gives no value counts as pointing at its first option.
    if (!get_value_int(l, index)) index = 0;
    Object *o = index >= 0 && index < (int)l->children.size() ? l->children[index] : nullptr;
    // An index out of range or a disabled option is turned down: the selection stays and the popup
    // remains open.
    if (!o || (o->stProps.stFlags & OBJFLAG_DISABLED))
    {
      obj->autoSendEvent(EVENT_R_CLICK, INITIALIZER_INPUT, nullptr, nullptr, nullptr, 7, -1);
      return 10;
    }
    if (obj->stProps.getProp(PROPID_ITEM_SEL, -1) != index)
    {
      // The options' own "selected" marks are left as they are; the next showListBox sets them
      // from this index.
      obj->stProps.setProp(PROPID_ITEM_SEL, index);
      replaceSelected(obj, o);
    }
    // The option stays valid across this call, because hide() only hands it back to the box, so it
    // can still be passed to the event below.
    hide(obj);
    mark(obj);
    if (scene->userEventNotify) scene->userEventNotify->onGuiEvent(EVENT_SELECT, obj, o, init);
    return 10;
  }

  int receiveEvent(Object *obj, int ev, Object *sender, void *, InitializerType init) override
  {
    // The default is -1 and not 0, because 0 is the cancel button: a sender without a type must
    // not close the popup.
    const int type = sender ? (int)sender->stProps.getProp(pid[P_BTN_TYPE], -1) : -1;
    switch (ev)
    {
      case EVENT_CLICK:
        if (type == 2)
        {
          if (showListBox(obj)) mark(obj);
          return 2;
        }
        if (type == 0)
        {
          hide(obj);
          if (obj->scene->userEventNotify) obj->scene->userEventNotify->onGuiEvent(EVENT_CANCEL_EDIT, obj, nullptr, init);
          return 2;
        }
        return type == 1 ? choice(obj, init) : 0;
      case EVENT_CLICK_REPEAT:
      // Presses of the box's own buttons are answered here, so they go no further; the action
      // itself waits for the click.
      case EVENT_PUSHED: return type >= 0 && type != 3 ? 10 : 0;
      // A change of value or a double click coming from the list chooses right away, without the
      // accept button.
      case EVENT_CHANGE_VALUE:
      case EVENT_DBL_CLICK:
        // A request without a sender while closed finds no list, which the choice reports.
        if (sender == getListBox(aux(obj, P_BILLET))) return choice(obj, init);
        return 0;
      // Closes without notifying the application, unlike the cancel button above.
      case EVENT_CANCEL_EDIT:
      case BHV_EVENT_OBJ_RESET: hide(obj); return 2;
    }
    return 0;
  }

  void timerEvent(Object *, float) override {}
  // Works in two modes. With bit 0x1000000 set it places the button, the copy and the list from
  // the box's position; otherwise it lays out the popup and derives the box's size from its
  // options.
  void afterRecalc(Object *obj, int reason) override
  {
    IRenderElem *re = obj->rendElem;
    if (reason & 0x1000000)
    {
      if (!re) return;
      if (Object *b = aux(obj, P_BUTTON))
      {
        b->applyCss(true, false);
        b->recalcSize(false);
        // The button starts from the box's corner, the copy from inside the padding: a box at
        // 100,40 with left padding 4 and top padding 2 puts them at 100,40 and 104,42.
        b->recalcPos(IPoint2(re->x, re->y), -1, -1, false);
      }
      if (Object *c = aux(obj, P_SELECTED))
      {
        c->applyCss(true, false);
        c->recalcSize(false);
        c->recalcPos(IPoint2(re->x + re->paddingL, re->y + re->paddingT), -1, -1, false);
      }
      if (Object *l = getListBox(aux(obj, P_BILLET)))
      {
        // Hands the list the vertical middle of the box: a top of 40 and a height of 30 give 55.
        int y = re->y + re->getBoxSize().y / 2;
        send_cmd_to_bhv(l, 21, 1, &y, -2);
      }
      return;
    }
    // The first pass takes the options out of sight but keeps them laid out, so their sizes are known.
    if (obj->stProps.getProp(pid[P_FIRST_RECALC], 0))
    {
      // Removed first, so that this step runs once per attach. Only options still at "none" are
      // changed; those already shown by an open popup are left alone.
      obj->stProps.delProp(pid[P_FIRST_RECALC]);
      for (Object *o : obj->children)
        if (o->props.cmpProp(PROPID_DISPLAY, BSID_none))
        {
          o->props.setProp(PROPID_DISPLAY, BSID_hide);
          mark(o);
        }
    }
    if (Object *root = aux(obj, P_BILLET))
    {
      // The popup root is not among the box's children, so it is styled, sized and placed by hand
      // here.
      root->applyCss(true, false);
      root->recalcSize(false);
      root->recalcPos(re ? IPoint2(re->x, re->y) : IPoint2(0, 0), -1, -1, false);
    }
    updateButtonAndInteractive(obj);
    int maxW = 0, maxH = 0;
    // The box is sized to fit its largest option, so that its size does not change with the
    // selection. Width and height are taken separately: options of 80x20 and 120x18 give 120x20.
    for (Object *o : obj->children)
      if (o->rendElem)
      {
        maxW = maxW > (int)o->rendElem->width ? maxW : (int)o->rendElem->width;
        maxH = maxH > (int)o->rendElem->height ? maxH : (int)o->rendElem->height;
      }
    if (!re) return;
    // The padding is added on top: 120 with 5 on each side stores 130. A fixed size, or options
    // that have no size yet, leave the stored value alone.
    if (!(re->flags & IRenderElem::RE_FIXED_W) && maxW) obj->stProps.setProp(PROPID_WIDTH, maxW + re->paddingL + re->paddingR);
    if (!(re->flags & IRenderElem::RE_FIXED_H) && maxH) obj->stProps.setProp(PROPID_HEIGHT, maxH + re->paddingT + re->paddingB);
  }
  void clearHotKeys(Object *obj) override { obj->stProps.delProp(pid[P_SHORTCUT]); }
  void regHotKeys(Object *obj) override
  {
    // The text comes from finalProps and the registered group goes into stProps under the same id;
    // processShortcut reads the latter. A box without the property opens with Enter.
    const char *sc = obj->finalProps.getProp(pid[P_SHORTCUT]);
    obj->stProps.setProp(pid[P_SHORTCUT], obj->scene->regShortcut(sc ? sc : "Enter"));
  }

  int processShortcut(Object *obj, int s, bool pressed) override
  {
    // A static guard, shared by all boxes: while the list is handling a shortcut, one that comes
    // back to a box is ignored, which prevents endless recursion.
    static bool blockEvent = false;
    if (blockEvent) return 0;
    int group = 0;
    // The press is answered without any action and the release opens the popup. A release that
    // cannot open it is reported as not handled.
    if (obj->stProps.getPropEx(pid[P_SHORTCUT], group) && obj->scene->isShortcutInGroup(group, s))
      return !pressed || showListBox(obj) ? 10 : 0;
    Object *l = getListBox(aux(obj, P_BILLET));
    if (!l) return 0;
    int res = 0;
    blockEvent = true;
    obj->scene->sendShortcutToBhv(l, s, pressed, &res);
    blockEvent = false;
    return res;
  }

  int processAccessKeys(Object *obj, int k, bool released) override
  {
    // Same guard as in processShortcut, since keys sent up from the popup root can arrive at the
    // box again.
    static bool blockEvent = false;
    Object *root = aux(obj, P_BILLET);
    if (blockEvent || !root) return 0;
    int res = 0;
    blockEvent = true;
    obj->scene->sendAccessKeyToBhvUp(root, k, released, &res);
    blockEvent = false;
    return res;
  }

  // The box's own access key presses the drop button while it is held and opens the popup on its release.
  int onAccessKey(Object *obj, bool released) override
  {
    if (Object *b = aux(obj, P_BUTTON))
    {
      mark(b);
      if (released)
        b->stProps.stFlags2 &= ~0x40000000u;
      else
        b->stProps.stFlags2 |= 0x40000000u;
      b->applyCss(true, false);
    }
    // While the popup is open, the key is answered but opens nothing.
    if (!released || aux(obj, P_BILLET)) return 10;
    if (showListBox(obj)) mark(obj);
    return 10;
  }

  // Passes a pointer event to the popup, then to the drop button, which the scene's walks do not reach.
  int passOn(Object *obj, short x, short y, int kind, int btn, int state, bool up)
  {
    // Both targets get the event even if the popup has answered, and their results are combined
    // with OR.
    int r = 0;
    char out = 0;
    if (Object *root = aux(obj, P_BILLET)) r |= obj->scene->eventMouse(x, y, kind, btn, state, up, root, out);
    out |= 0x08; // the button is reached as below an object that answered
    if (Object *b = aux(obj, P_BUTTON)) r |= obj->scene->eventMouse(x, y, kind, btn, state, up, b, out);
    return r;
  }

  int mouseLBtn(Object *obj, short x, short y, bool up, int state) override
  {
    static bool blockEvent = false;
    if (blockEvent) return 0;
    // Taken before the event is passed on, because a click on cancel or accept closes the popup
    // inside passOn. Without this the same release would find the box closed and open it again.
    const bool wasOpen = aux(obj, P_BILLET) != nullptr;
    blockEvent = true;
    int r = passOn(obj, x, y, 1, 0, state & 0xff, up);
    blockEvent = false;
    // If the release landed on the drop button, passOn has already opened the popup, and
    // showListBox then returns false instead of building a second one.
    if (!wasOpen && up && !(state & (0x20000000 | 0x40000000)) && showListBox(obj)) r |= 6;
    return r;
  }
  int mouseExtBtn(Object *obj, short x, short y, int btn, bool up, int state) override
  {
    static bool blockEvent = false;
    if (blockEvent) return 0;
    blockEvent = true;
    int r = passOn(obj, x, y, 2, btn, state & 0xff, up);
    blockEvent = false;
    return r;
  }
  int mouseMove(Object *obj, short x, short y, int state) override { return passOn(obj, x, y, 4, 0, state & 0xff, false); }
  int mouseWheel(Object *obj, short x, short y, bool up, int) override { return passOn(obj, x, y, 8, 0, 0, up); }
  int notifyEvent(Object *, BhvNotifys, Object *, InitializerType) override { return 0; }
  void dropSelected(Object *obj)
  {
    if (Object *c = aux(obj, P_SELECTED)) obj->scene->objectPool.delEntity(c);
    obj->stProps.delProp(pid[P_SELECTED]);
  }

  void updateButtonAndInteractive(Object *obj)
  {
    if (Object *b = aux(obj, P_BUTTON)) set_enable(b, obj->children.size() > 1);
    const int want = obj->children.empty() ? BSID_no : BSID_yes;
    // Writes and marks only on a real change. This runs from afterRecalc, so marking each time
    // would flag the box as changed on every layout pass.
    if (!obj->props.cmpProp(PROPID_INTERACTIVE, want))
    {
      obj->props.setProp(PROPID_INTERACTIVE, want);
      mark(obj);
    }
  }

  // The popup lends the options, so it closes (without a report) before the array changes.
  int onInsert(Object *obj, Object *child, int index) override
  {
    hide(obj);
    // Matches the popProps that onDetach makes for each option.
    child->pushProps();
    child->parent = obj;
    // The new option takes over the box's disabled state and then catches up with its modal
    // counter, as if it had been there all along.
    if (obj->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED)) child->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
    while (obj->modalCounter > child->modalCounter) child->incModalDisable();
    // An index outside the array appends.
    if (index < 0 || index > (int)obj->children.size())
      obj->children.push_back(child);
    else
      obj->children.insert(index, 1, &child);
    child->props.setProp(PROPID_DISPLAY, BSID_none);
    deriveValue(child);
    const int sel = (int)obj->stProps.getProp(PROPID_ITEM_SEL, -1);
    // Keeps the index on the same option: with 2 selected, inserting at 1 or 2 makes it 3, while
    // inserting at 3 leaves it at 2. An append with -1 moves nothing.
    if (index >= 0 && sel >= index) obj->stProps.setProp(PROPID_ITEM_SEL, sel + 1);
    if (child->finalProps.getProp(PROPID_SELECTED))
    {
      // Counted after the insertion, so the last option is n - 1: inserting at 7 into three
      // options appends it, n is 4 and p becomes 3.
      const int n = obj->children.size();
      const int p = (index == -1 || index >= n) ? n - 1 : index;
      for (int i = 0; i < n; i++)
      {
        // An option that arrives marked as selected takes the selection over, so all other marks
        // are cleared.
        obj->children[i]->props.setProp(PROPID_SELECTED, i == p ? "yes" : nullptr);
        mark(obj->children[i]);
      }
      obj->scene->markChanged();
      obj->stProps.setProp(PROPID_ITEM_SEL, p);
      replaceSelected(obj, child);
    }
    updateButtonAndInteractive(obj);
    return 1;
  }

  int onRemove(Object *obj, int index) override
  {
    hide(obj);
    // An index of -1 removes all options, together with the selection and its copy.
    if (index == -1)
    {
      dropSelected(obj);
      obj->stProps.delProp(PROPID_ITEM_SEL);
      while (!obj->children.empty())
      {
        Object *o = obj->children.back();
        // Taken out of the array before it is deleted, so that the array never holds a freed
        // option.
        obj->children.pop_back();
        delete o;
      }
    }
    else if (index < 0 || index >= (int)obj->children.size())
      obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in removing children index", getBhvNameSlow());
    else
    {
      const int sel = (int)obj->stProps.getProp(PROPID_ITEM_SEL, -1);
      // Removing the selected option leaves the box without a selection; removing an earlier one
      // shifts the index: with 3 selected, removing 1 gives 2.
      if (index == sel)
      {
        obj->stProps.delProp(PROPID_ITEM_SEL);
        dropSelected(obj);
      }
      else if (index < sel)
        obj->stProps.setProp(PROPID_ITEM_SEL, sel - 1);
      Object *o = obj->children[index];
      obj->children.erase(index);
      delete o;
    }
    updateButtonAndInteractive(obj);
    return 1;
  }
  // Set commands take any option, a disabled one too, and leave an open popup as it is.
  void selectOption(Object *obj, int n)
  {
    // n must be a valid index, which both callers in onCmd make sure of.
    for (int i = 0; i < (int)obj->children.size(); i++)
    {
      obj->children[i]->props.setProp(PROPID_SELECTED, i == n ? "yes" : nullptr);
      mark(obj->children[i]);
    }
    obj->scene->markChanged();
    obj->stProps.setProp(PROPID_ITEM_SEL, n);
    replaceSelected(obj, obj->children[n]);
    // Reported as an internal event, so the application can tell a selection set by command from
    // one made by the user.
    if (obj->scene->userEventNotify)
      obj->scene->userEventNotify->onGuiEvent(EVENT_SELECT, obj, obj->children[n], INITIALIZER_INTERNAL_EVENT);
  }

  int onCmd(Object *obj, int cmd, int type, void *data) override
  {
    ObjScene *scene = obj->scene;
    const int n = obj->children.size();
    // These commands are turned down quietly; further down they would end in the "unsupported cmd"
    // warning.
    if (cmd >= 6 && cmd <= 18) return 0;
    Object *root = aux(obj, P_BILLET), *copy = aux(obj, P_SELECTED), *btn = aux(obj, P_BUTTON);
    if (cmd == BHV_EV_LAYOUT_CHILD_FILTER)
    {
      Object *c = (Object *)data;
      return (!root && c == copy) || (c && !c->rendElem) ? 1 : 0;
    }
    if (cmd == GUI_CMD_POINT_IN_OBJ)
    {
      const int32_t *pt = (const int32_t *)data;
      // The popup lies outside the box and is not its child, so a point over it has to be claimed
      // here.
      return root && pt && root->hitTest(pt[0], pt[1]) ? 1 : 0;
    }
    if (cmd == GUI_CMD_FULL_CHANGE_QUERY && type == VALUE_TYPE_BOOL)
    {
      // The popup, the copy and the button are not in obj->children, so the request is passed to
      // them by hand.
      for (Object *o : {root, copy, btn})
        if (o) o->markFullChanged();
      if (!root && data) *(bool *)data = false;
      return 1;
    }
    if (cmd == GUI_CMD_MODAL_DISABLE && type == VALUE_TYPE_INT)
    {
      // Exactly 1 raises the count; any other value, or no data, lowers it, for the same three
      // objects as above.
      const bool inc = data && *(const int *)data == 1;
      for (Object *o : {root, copy, btn})
        if (o)
        {
          if (inc)
            o->incModalDisable();
          else
            o->decModalDisable();
        }
      return 0;
    }
    if (cmd == 23)
    {
      // Gives the shown copy, not the option itself; it is null when nothing is selected.
      if (data) *(Object **)data = aux(obj, P_SELECTED);
      return 1;
    }
    if (cmd == 0 && type == 1 && data)
    {
      const int i = *(int *)data;
      if (i < 0 || i >= n)
      {
        scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in index of children", getBhvNameSlow());
        return 0;
      }
      selectOption(obj, i);
      return 1;
    }
    if (cmd == 0 && type == 2)
    {
      const char *text = (const char *)data;
      // Searches from the end, so among options with equal values the last one is taken. The
      // command returns 1 even when nothing matches.
      for (int i = n - 1; i >= 0 && text; i--)
        if (obj->children[i]->finalProps.cmpiProp(PROPID_VALUE, text) || obj->children[i]->props.cmpiProp(PROPID_VALUE, text))
        {
          selectOption(obj, i);
          break;
        }
      return 1;
    }
    if (cmd == 0 && type == 3 && data)
    {
      // A request for the state the popup is already in changes nothing and still counts as
      // handled.
      const bool on = *(bool *)data, open = aux(obj, P_BILLET) != nullptr;
      if (on && !open)
      {
        if (showListBox(obj)) mark(obj);
      }
      else if (!on && open)
      {
        hide(obj);
        if (scene->userEventNotify) scene->userEventNotify->onGuiEvent(EVENT_CANCEL_EDIT, obj, nullptr, INITIALIZER_INTERNAL_EVENT);
      }
      return 1;
    }
    if (cmd == 1 && (type == 1 || type == 2) && data)
    {
      const bool editable = (obj->stProps.stFlags2 & ST2_EDITABLE) != 0;
      const int sel = (int)obj->stProps.getProp(PROPID_ITEM_SEL, 0);
      if ((sel < 0 && !editable) || sel >= n)
      {
        // A box without options fails the query without a warning.
        if (n) scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in index of children", getBhvNameSlow());
        return 0;
      }
      if (type == 1)
        *(int *)data = sel;
      else
        *(const char **)data = editable ? obj->finalProps.getProp(PROPID_TEXT) : obj->children[sel]->props.getProp(PROPID_VALUE);
      return 1;
    }
    scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd, type);
    return 0;
  }
  bool render(Object *obj, int alpha, Tab<Object *> &popups) override
  {
    Object *b = aux(obj, P_BUTTON);
    // Without its button the box is not attached, and false reports that nothing was drawn here.
    if (!b) return false;
    Object *root = aux(obj, P_BILLET);
    if (IRenderElem *re = obj->rendElem)
    {
      re->renderBg(alpha);
      re->setViewPort();
      if (re->testViewPort())
      {
        re->renderText(alpha);
        Object *c = aux(obj, P_SELECTED);
        // While the popup is open it shows its own copy of the selected option, so the box leaves
        // its copy out.
        if (c && !root)
        {
          // The flag is set just for the length of this call and cleared again right after it.
          c->stProps.stFlags |= OBJFLAG_NO_RENDLIST;
          c->render(popups, RENDER_STAGE_NORMAL);
          c->stProps.stFlags &= ~OBJFLAG_NO_RENDLIST;
        }
        b->render(popups, RENDER_STAGE_NORMAL);
      }
      // Restored even if the viewport test failed, since setViewPort has run in both cases.
      re->restoreViewPort();
      re->renderFg(alpha);
    }
    // The popup is handed to the caller's list instead of being drawn here, so the box's viewport
    // does not clip it. This happens even when the box has no render element.
    if (root) popups.push_back(root);
    return true;
  }
  int onFocus(Object *, Object *, int) override { return 0; }
};

// One instance serves all boxes, so state that belongs to a single box must be kept in that
// object's stProps and not in members.
static OptionDropBoxBhv option_drop_box_bhv;
} // namespace

void register_std_behaviour_option_drop_box() { register_gui_behaviour(&option_drop_box_bhv); }
} // namespace vegui
