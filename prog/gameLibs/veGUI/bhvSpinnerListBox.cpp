// "spinnerListBox": one child at a time between two arrow buttons; the strip of children slides linearly to the
// newly selected one, the short way across the seam when it wraps.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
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
#include <stdlib.h>
#include <string.h>

namespace vegui
{
namespace
{
enum : uint32_t
{
  // Kept in stFlags2 of an object whose slide is running. It also records that the object is
  // counted in SpinnerListBoxBhv::sliding, so flag and counter must change together.
  ST2_SLIDING = 0x800000,
};

void mark_changed(Object *o)
{
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  o->scene->markChanged();
}

bool is_disabled(const Object *o)
{
  return (o->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED)) != 0;
}

int iabs(int v)
{
  return v < 0 ? -v : v;
}
} // namespace

// A selection change first updates PROPID_ITEM_SEL and the children's selected marks, then calls
// runSlide(), which stores start and end positions in stProps. From there timerEvent() calls
// slide() with a growing fraction, slide() stores the strip position, and render() draws from it.
// Insertion and single removal leave the slide to afterRecalc(), since it needs the new layout.
// The two buttons are not in obj->children; their pointers sit in stProps, so layout, drawing,
// mouse input and some commands have to be passed on to them by hand.
class SpinnerListBoxBhv final : public IBehaviour
{
public:
  // These values index both prop_names and pid, so a new entry must go into the enum and the name
  // table at the same place. The six P_SC_ entries must stay consecutive and in the order of
  // sc_defaults, because the hot key loops use P_SC_UP + i.
  enum
  {
    P_BTN_INC,
    P_BTN_DEC,
    P_SC_UP,
    P_SC_DOWN,
    P_SC_LEFT,
    P_SC_RIGHT,
    P_SC_HOME,
    P_SC_END,
    P_SLIDE_TIME,
    P_CIRCULAR,
    P_INC_POS_LST,
    P_INC_POS_NEW,
    P_DEC_POS_LST,
    P_DEC_POS_NEW,
    P_PUSHED,
    P_SEL_ITEM_LST,
    P_SEL_ITEM_NEW,
    P_FIRST,
    P_ITEMS_POS,
    P_ITEMS_OFFSET,
    P_ITEMS_LAST_OFFSET,
    P_LAST_SEL_IND,
    P_QUICK_UPDATE,
    P_COUNT
  };
  static constexpr const char *prop_names[P_COUNT] = {":spinner_listbox_button_inc",
                                                      ":spinner_listbox_button_dec",
                                                      "shortcutUp",
                                                      "shortcutDown",
                                                      "shortcutLeft",
                                                      "shortcutRight",
                                                      "shortcutHome",
                                                      "shortcutEnd",
                                                      "slideTime",
                                                      "circular",
                                                      ":spinner_listbox_button_inc_pos_lst",
                                                      ":spinner_listbox_button_inc_pos_new",
                                                      ":spinner_listbox_button_dec_pos_lst",
                                                      ":spinner_listbox_button_dec_pos_new",
                                                      ":spinner_listbox_button_pushed",
                                                      ":spinner_listbox_sel_item_lst",
                                                      ":spinner_listbox_sel_item_new",
                                                      ":spinner_listbox_first",
                                                      ":spinner_listbox_items_pos",
                                                      ":spinner_listbox_items_offset",
                                                      ":spinner_listbox_items_last_offset",
                                                      ":spinner_listbox_last_sel_ind",
                                                      ":spinner_listbox_quick_update"};

  SpinnerListBoxBhv()
  {
    for (int &p : pid) p = -1;
    overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_EXT_BTN | BHV_SLOT_MOUSE_WHEEL | BHV_SLOT_MOUSE_MOVE |
                      BHV_SLOT_RECEIVE_EVENT | BHV_SLOT_PROCESS_SHORTCUT;
  }

  // Until this has run the property ids are -1, as the constructor left them. Registering the
  // names here gives the ids that the other methods use as keys.
  bool init() override
  {
    if (!setBehaviourId("spinnerListBox")) return false;
    eventMask = BHV_MASK_SPINNER_LISTBOX;
    for (int i = 0; i < P_COUNT; i++) pid[i] = add_prop_name_id(prop_names[i]);
    sliding = 0;
    return true;
  }

  int pid[P_COUNT];
  // Number of objects now sliding, shared by all objects with this behaviour because there is one
  // instance.
  int sliding = 0;

  // The pointer is stored as an integer property. The default of 0 turns into null when the button
  // is gone, which is what callers test for before and after attachment.
  Object *button(Object *obj, int which) const { return (Object *)(intptr_t)obj->stProps.getProp(pid[which], 0); }
  Object *nextBtn(Object *obj) const { return button(obj, P_BTN_INC); }
  Object *prevBtn(Object *obj) const { return button(obj, P_BTN_DEC); }
  static bool vertical(const Object *obj) { return (obj->stProps.getProp(PROPID_FLOW, 1) & (8 | 0x20)) != 0; }
  // Reads the setting from finalProps. The same id in stProps holds something else: the wrap
  // direction of the running slide, which slide() sets to 1 or -1 and deletes when there is none.
  bool circular(const Object *obj) const { return obj->finalProps.cmpProp(pid[P_CIRCULAR], BSID_yes); }

  // Keeps the object interactive just while it has children. The early return avoids marking it
  // changed when nothing differs, so it can be called after any insertion or removal.
  static void setInteractive(Object *obj)
  {
    int want = obj->children.empty() ? BSID_no : BSID_yes;
    if (obj->props.getPropBsId(PROPID_INTERACTIVE) == want) return;
    obj->props.setProp(PROPID_INTERACTIVE, want);
    mark_changed(obj);
  }

  // Gives a child without a value its text as value, so that selecting and reading by string in
  // onCmd() works for plain text children. An existing non-empty value is left alone.
  static void fillValue(Object *c)
  {
    const char *v = c->finalProps.getProp(PROPID_VALUE);
    if (v && *v) return;
    // A child inserted from code has no final props before its first style pass.
    const char *text = c->finalProps.getProp(PROPID_TEXT);
    // The condition groups as (text || size) ? text : fallback. The raw props are consulted just
    // when the final ones hold no text and are entirely empty.
    c->props.setProp(PROPID_VALUE, text || c->finalProps.props.size() ? text : c->props.getProp(PROPID_TEXT));
  }

  Object *makeButton(Object *obj, const char *name)
  {
    ObjScene *scene = obj->scene;
    Object *b = scene->createObject(obj, -1, -1);
    b->props.setSingleBehaviour("button");
    b->props.setProp(PROPID_TAG, "button");
    b->props.setProp(PROPID_CLASS, name);
    b->props.setProp(PROPID_ID, name);
    b->props.setProp(PROPID_POSITION, BSID_absolute);
    // The pool entry made here is matched by delEntity() in onDetach().
    scene->objectPool.addEntity(b);
    // Keeps the button out of the common render list, as render() draws it itself after the items.
    b->stProps.stFlags |= OBJFLAG_NO_RENDLIST;
    return b;
  }

  int onAttach(Object *obj) override
  {
    ObjScene *scene = obj->scene;
    scene->errorMessage(ObjScene::MSG_INFO, "attached spinnerListBox");
    // Paired with popProps() in onDetach(), for the object here and for its children in the loop
    // below.
    obj->pushProps();
    obj->stProps.setProp(pid[P_BTN_INC], (int64_t)(intptr_t)makeButton(obj, "next"));
    obj->stProps.setProp(pid[P_BTN_DEC], (int64_t)(intptr_t)makeButton(obj, "prev"));

    int sel = -1;
    for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
    {
      Object *c = obj->children[i];
      c->pushProps();
      fillValue(c);
      c->stProps.stFlags |= OBJFLAG_NO_RENDLIST;
      // The loop runs from the last child to the first, so with several marked children the lowest
      // index wins: marks on 1 and 3 give 1.
      if (c->props.cmpProp(PROPID_SELECTED, BSID_yes)) sel = (int)i;
      mark_changed(c);
    }
    if (sel < 0 && !obj->children.empty()) sel = 0;
    obj->stProps.setProp(PROPID_ITEM_SEL, sel);
    obj->stProps.setProp(pid[P_QUICK_UPDATE], 1);
    // Makes the next afterRecalc() do the initial placement. That cannot happen here because the
    // buttons and children need their elements and sizes first.
    obj->stProps.setProp(pid[P_FIRST], 1);
    setInteractive(obj);
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes);
      mark_changed(obj);
    }
    obj->applyCss(true, false);
    scene->markChanged();
    return 6;
  }

  void onDetach(Object *obj) override
  {
    obj->props.setProp(PROPID_INTERACTIVE, BSID_no);
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_no);
      mark_changed(obj);
    }
    for (int which : {(int)P_BTN_INC, (int)P_BTN_DEC})
      if (Object *b = button(obj, which)) obj->scene->objectPool.delEntity(b);
    // With the pointers gone, button() returns null and the methods that need the buttons return
    // early instead of using deleted objects.
    obj->stProps.delProp(pid[P_BTN_INC]);
    obj->stProps.delProp(pid[P_BTN_DEC]);
    // An object detached in the middle of a slide must leave the shared count, or the count would
    // never reach 0 and other objects would keep their timers.
    if (obj->stProps.stFlags2 & ST2_SLIDING)
    {
      obj->stProps.stFlags2 &= ~ST2_SLIDING;
      if (--sliding <= 0) sliding = 0;
    }
    for (intptr_t i = obj->children.size() - 1; i >= 0; i--) obj->children[i]->popProps();
    obj->popProps();
  }

  static const char *const sc_defaults[6];

  void regHotKeys(Object *obj) override
  {
    for (int i = 0; i < 6; i++)
    {
      const char *s = obj->finalProps.getProp(pid[P_SC_UP + i]);
      // An empty string counts as missing here and gets the default too.
      obj->stProps.setProp(pid[P_SC_UP + i], obj->scene->regShortcut(s && *s ? s : sc_defaults[i]));
    }
  }
  void clearHotKeys(Object *obj) override
  {
    for (int i = 0; i < 6; i++) obj->stProps.delProp(pid[P_SC_UP + i]);
  }

  // Offers a mouse event to both buttons and joins their answers with a bitwise or. If
  // eventMouse() leads back into this method, the static flag makes the inner call return 0, which
  // stops endless recursion. The flag is shared by all objects, so it has to be cleared before
  // every return that follows its setting.
  int sendEventToObj(Object *obj, short x, short y, int kind, int btn, bool up, int state)
  {
    static bool forwarding = false;
    if (forwarding) return 0;
    Object *n = nextBtn(obj), *p = prevBtn(obj);
    if (!n || !p) return 0;
    forwarding = true;
    char marker = 0;
    int r = obj->scene->eventMouse(x, y, kind, btn, state & 0xFF, up, n, marker);
    r |= obj->scene->eventMouse(x, y, kind, btn, state & 0xFF, up, p, marker);
    forwarding = false;
    return r;
  }

  int mouseLBtn(Object *obj, short x, short y, bool up, int state) override { return sendEventToObj(obj, x, y, 1, 0, up, state); }
  int mouseMove(Object *obj, short x, short y, int state) override { return sendEventToObj(obj, x, y, 4, 0, false, state); }
  int mouseExtBtn(Object *obj, short x, short y, int btn, bool up, int state) override
  {
    return sendEventToObj(obj, x, y, 2, btn, up, state);
  }

  int mouseWheel(Object *obj, short, short, bool up, int) override
  {
    if (obj->finalProps.cmpProp(PROPID_DISABLE_WHEEL, BSID_yes)) return 0;
    // Wheel up acts as a click on the next button, which moves towards index 0.
    Object *b = up ? nextBtn(obj) : prevBtn(obj);
    if (!b) return 0;
    // Goes straight to receiveEvent(), so a disabled button has to be checked here. The answer is
    // 6 even when the button is disabled, so the wheel is still reported as handled.
    if (!is_disabled(b)) receiveEvent(obj, EVENT_CLICK, b, nullptr, INITIALIZER_INPUT);
    return 6;
  }

  static void setSelMark(Object *c, bool yes)
  {
    // Unmarking stores null rather than "no", because onRemove() treats any non-null selected
    // property as a mark.
    c->props.setProp(PROPID_SELECTED, yes ? c->props.getBuiltinStr(BSID_yes) : nullptr);
    mark_changed(c);
  }

  int receiveEvent(Object *obj, int ev, Object *sender, void *, InitializerType init) override
  {
    Object *n = nextBtn(obj), *p = prevBtn(obj);
    const bool from_btn = sender && (sender == n || sender == p);
    if (ev == EVENT_CLICK || ev == EVENT_CLICK_REPEAT)
    {
      if (!from_btn) return 0;
      const int old = (int)obj->stProps.getProp(PROPID_ITEM_SEL, -1), cnt = (int)obj->children.size();
      const bool circ = circular(obj);
      int nw;
      if (sender == n)
      {
        if (old >= 0)
        {
          if (old < cnt) setSelMark(obj->children[old], false);
          // The next button lowers the index. With 5 children, a click at index 0 gives 4 when
          // circular and stays at 0 otherwise; with no selection it starts from the last child.
          nw = old == 0 ? (circ ? cnt - 1 : 0) : old - 1;
        }
        else
          nw = cnt - 1;
      }
      else if (old == -1)
        nw = 0;
      else
      {
        if (old < cnt) setSelMark(obj->children[old], false);
        nw = old + 1;
        // The previous button raises the index. At 4 of 5 it goes to 0 when circular and stays at
        // 4 otherwise.
        if (nw >= cnt) nw = circ ? 0 : old;
      }
      // Catches the empty list, where the next button yields -1 and the previous button yields 0
      // with a count of 0.
      if (nw < 0 || nw >= cnt) return 0;
      setSelMark(obj->children[nw], true);
      obj->stProps.setProp(PROPID_ITEM_SEL, nw);
      // Set by EVENT_PUSHED. When a push came before the click, the spinner itself becomes the
      // selected target, and the note is removed so that the next click needs a push of its own.
      if (obj->stProps.getProp(pid[P_PUSHED], 0))
      {
        obj->scene->selectTrg(obj, true, true);
        obj->stProps.delProp(pid[P_PUSHED]);
      }
      runSlide(obj, old, nw, init, false);
      return 10;
    }
    if (ev == EVENT_PUSHED)
    {
      if (!from_btn) return 0;
      obj->stProps.setProp(pid[P_PUSHED], 1);
      return 10;
    }
    if (ev == EVENT_SELECT) return 2;
    return 0;
  }

  int onFocus(Object *obj, Object *, int ev) override
  {
    if (ev != 0x8000000) // focus lost
      return 0;
    // Sends both buttons a key release, so that a button held down by a hot key does not stay
    // pressed once the focus has gone.
    bool no = false;
    for (int which : {(int)P_BTN_INC, (int)P_BTN_DEC})
      if (Object *b = button(obj, which)) obj->sendEvent(b, BHV_EVENT_KEY_PUSH, INITIALIZER_INPUT, &no);
    return 0;
  }

  int processShortcut(Object *obj, int sc, bool pressed) override
  {
    ObjScene *scene = obj->scene;
    const bool vert = vertical(obj);
    // The axis decides which pair of keys counts. Up or Left goes to the next button and so to a
    // lower index, Down or Right to the previous button and a higher one.
    const int tests[2] = {vert ? P_SC_UP : P_SC_LEFT, vert ? P_SC_DOWN : P_SC_RIGHT};
    for (int i = 0; i < 2; i++)
    {
      if (!scene->isShortcutInGroup((int)obj->stProps.getProp(pid[tests[i]], -1), sc)) continue;
      Object *b = i == 0 ? nextBtn(obj) : prevBtn(obj);
      if (!b) return 0;
      if (is_disabled(b)) return 2;
      bool data = pressed;
      // Press and release are both passed on, so the button shows its pressed state and takes part
      // in the usual click path, which ends in receiveEvent().
      obj->sendEvent(b, BHV_EVENT_KEY_PUSH, INITIALIZER_INPUT, &data);
      // Handlers run during sendEvent() may have invalidated the object, so it is checked before
      // being touched again.
      if (obj->isValid()) mark_changed(obj);
      return 10;
    }
    const int cnt = (int)obj->children.size();
    for (int end = 0; end < 2; end++)
    {
      if (!scene->isShortcutInGroup((int)obj->stProps.getProp(pid[end ? P_SC_END : P_SC_HOME], -1), sc)) continue;
      const int target = end ? cnt - 1 : 0;
      const int old = (int)obj->stProps.getProp(PROPID_ITEM_SEL, -1);
      // The pressed argument is not looked at for Home and End. The press moves the selection, and
      // the release then finds old equal to target and returns here, so the slide starts once.
      if (cnt <= 0 || old == target) return 0;
      if (old >= 0 && old < cnt) setSelMark(obj->children[old], false);
      setSelMark(obj->children[target], true);
      obj->stProps.setProp(PROPID_ITEM_SEL, target);
      runSlide(obj, old, target, INITIALIZER_INPUT, false);
      mark_changed(obj);
      return 10;
    }
    return 0;
  }

  void afterRecalc(Object *obj, int) override
  {
    Object *n = nextBtn(obj), *p = prevBtn(obj);
    if (n && p && obj->rendElem)
    {
      const IPoint2 origin(obj->rendElem->x, obj->rendElem->y);
      // The buttons are outside obj->children, so they are styled, measured and placed here,
      // relative to the spinner's own corner. runSlide() below reads their elements and therefore
      // has to come after.
      for (Object *b : {n, p})
      {
        b->applyCss(true, false);
        b->recalcSize(false);
        b->recalcPos(origin, -1, -1, false);
      }
    }
    if (obj->stProps.getProp(pid[P_FIRST], 0) == 1)
    {
      // The size along the sliding axis must be fixed, since the button positions are computed
      // from it. Otherwise an error is reported and the placement still goes on.
      const uint32_t need = vertical(obj) ? IRenderElem::RE_FIXED_H : IRenderElem::RE_FIXED_W;
      if (!obj->rendElem || !(obj->rendElem->flags & need))
      {
        const char *id = obj->finalProps.getProp(PROPID_ID);
        obj->scene->errorMessageF(ObjScene::MSG_ERROR, "behaviour: '%s' unsupported auto size id='%s'", getBhvNameSlow(),
                                  id ? id : "");
      }
      runSlide(obj, -1, (int)obj->stProps.getProp(PROPID_ITEM_SEL, -1), INITIALIZER_INIT, false);
      obj->stProps.delProp(pid[P_FIRST]);
      obj->applyCss(true, false);
      obj->scene->markChanged();
      return;
    }
    int from;
    if (obj->stProps.getPropEx(pid[P_LAST_SEL_IND], from) && from != -2)
    {
      // Removed before the slide starts, so that a recorded selection change is handled by one
      // layout pass and not repeated by the next.
      obj->stProps.delProp(pid[P_LAST_SEL_IND]);
      runSlide(obj, from, (int)obj->stProps.getProp(PROPID_ITEM_SEL, -1), INITIALIZER_INTERNAL_EVENT,
               obj->stProps.getProp(pid[P_QUICK_UPDATE], 0) == 1);
    }
  }

  // Prepares a move from one index to another; the caller has already changed the selection. It
  // sets the buttons' enabled state, records where buttons and strip are now and where the buttons
  // must end, then jumps or starts the timer. Either index may be -1 for no child. Without the
  // elements of the spinner and both buttons it returns and stores nothing.
  void runSlide(Object *obj, int from, int to, InitializerType init, bool immediate)
  {
    Object *nb = nextBtn(obj), *pb = prevBtn(obj);
    IRenderElem *re = obj->rendElem;
    if (!nb || !pb || !nb->rendElem || !pb->rendElem || !re) return;
    const int cnt = (int)obj->children.size();
    if (circular(obj))
    {
      set_enable(nb, cnt > 1);
      set_enable(pb, cnt > 1);
    }
    else if (to <= 0)
    {
      set_enable(nb, false);
      set_enable(pb, cnt > 1);
    }
    else if (to == cnt - 1)
    {
      set_enable(nb, true);
      set_enable(pb, false);
    }
    else
    {
      set_enable(nb, true);
      set_enable(pb, true);
    }
    // The start is where the button is now, not where the last slide meant to end, so a selection
    // made during a slide continues without a jump. Positions are relative to the spinner and
    // packed as two 16-bit halves.
    obj->stProps.setProp(pid[P_INC_POS_LST], pack_2x16_prop(nb->rendElem->x - re->x, nb->rendElem->y - re->y));
    obj->stProps.setProp(pid[P_DEC_POS_LST], pack_2x16_prop(pb->rendElem->x - re->x, pb->rendElem->y - re->y));

    const IPoint2 in = re->getSize(), bb = nb->rendElem->getBoxSize();
    IPoint2 ib(2, 2);
    if (to >= 0 && to < cnt && obj->children[to]->rendElem) ib = obj->children[to]->rendElem->getBoxSize();
    const int W = in.x, H = in.y, bw = bb.x, bh = bb.y, iw = ib.x, ih = ib.y;
    const int cx = (W - bw) / 2, cy = (H - bh) / 2;
    const char *al = obj->finalProps.getProp(PROPID_OPTION_ALIGN);
    const bool centre = !al || !*al || !strcmp(al, "center");
    // Default for an unknown alignment: both buttons stay at the centre of the spinner and
    // reportAlign() logs the value.
    IPoint2 nt(cx, cy), pt(cx, cy);
    if (vertical(obj))
    {
      if (centre)
        nt = IPoint2(cx, (H - ih - 2 * bh) / 2), pt = IPoint2(cx, (ih + H) / 2);
      else if (!strcmp(al, "top"))
        nt = IPoint2(cx, 0), pt = IPoint2(cx, bh + ih);
      else if (!strcmp(al, "bottom"))
        nt = IPoint2(cx, H - 2 * bh - ih), pt = IPoint2(cx, H - bh);
      else
        reportAlign(obj, al, "vertical");
    }
    else
    {
      if (centre)
        nt = IPoint2((W - iw - 2 * bw) / 2, cy), pt = IPoint2((iw + W) / 2, cy);
      else if (!strcmp(al, "left"))
        nt = IPoint2(0, cy), pt = IPoint2(iw + bw, cy);
      else if (!strcmp(al, "right"))
        nt = IPoint2(W - 2 * bw - iw, cy), pt = IPoint2(W - bw, cy);
      else
        reportAlign(obj, al, "horizontal");
    }
    obj->stProps.setProp(pid[P_INC_POS_NEW], pack_2x16_prop(nt.x, nt.y));
    obj->stProps.setProp(pid[P_DEC_POS_NEW], pack_2x16_prop(pt.x, pt.y));
    // The strip also starts from its present offset, whatever an unfinished slide had reached.
    obj->stProps.setProp(pid[P_ITEMS_LAST_OFFSET], obj->stProps.getProp(pid[P_ITEMS_OFFSET], 0));
    obj->stProps.setProp(pid[P_SEL_ITEM_LST], from);
    obj->stProps.setProp(pid[P_SEL_ITEM_NEW], to);

    if (init == INITIALIZER_INIT || immediate)
    {
      slide(obj, 1.f);
      mark_changed(obj);
      // The initial placement sends no notification, whereas an immediate move goes on to the one
      // below.
      if (!immediate) return;
    }
    else
    {
      // Counts the object once, even if another child is chosen while it is still sliding. The
      // elapsed time restarts in both cases.
      if (!(obj->stProps.stFlags2 & ST2_SLIDING))
      {
        obj->stProps.stFlags2 |= ST2_SLIDING;
        sliding++;
      }
      obj->stProps.setProp(PROPID_TIMER_TIMENOW, 0);
      setEvents(obj, EV_TIMER);
    }
    // Sent when the slide starts, not when it ends. The child is null when the selection became
    // empty.
    if (obj->scene->userEventNotify)
      obj->scene->userEventNotify->onGuiEvent(EVENT_SELECT, obj, to >= 0 && to < cnt ? obj->children[to] : nullptr, init);
  }

  void reportAlign(Object *obj, const char *al, const char *flow)
  {
    const char *id = obj->finalProps.getProp(PROPID_ID);
    obj->scene->errorMessageF(ObjScene::MSG_ERROR,
                              !strcmp(flow, "vertical")
                                  ? "behaviour: '%s' invalid optionAlign=%s for object id='%s' with flow=vertical"
                                  : "behaviour: '%s' invalid optionAlign=%s for object id='%s' with flow=horizontal",
                              getBhvNameSlow(), al, id ? id : "");
  }

  void finishSlide(Object *obj)
  {
    obj->stProps.setProp(PROPID_TIMER_TIMENOW, 0);
    if (obj->stProps.stFlags2 & ST2_SLIDING)
    {
      obj->stProps.stFlags2 &= ~ST2_SLIDING;
      sliding--;
    }
    // The timer is dropped here just when no object slides any more. Others that still have theirs
    // lose it at the top of their next timerEvent().
    if (sliding <= 0)
    {
      sliding = 0;
      delEvents(obj, EV_TIMER);
    }
  }

  void timerEvent(Object *obj, float dt) override
  {
    if (sliding <= 0)
    {
      delEvents(obj, EV_TIMER);
      return;
    }
    // Another object may be the one that is sliding, so a timer call alone does not mean this one
    // has work to do.
    if (!(obj->stProps.stFlags2 & ST2_SLIDING)) return;
    // Elapsed time is kept in thousandths of the unit of dt, the same scale as slideTime. With
    // slideTime 200 and 50 elapsed, t is 0.25.
    const int e = (int)obj->stProps.incProp(PROPID_TIMER_TIMENOW, (int64_t)(dt * 1000.f));
    const char *st = obj->finalProps.getProp(pid[P_SLIDE_TIME]);
    const int s = st ? atoi(st) : 0;
    if (s < 0)
    {
      obj->scene->errorMessageF(ObjScene::MSG_ERROR, "behaviour: '%s': slide-time < 0!", getBhvNameSlow());
      slide(obj, 1.f);
      finishSlide(obj);
      return;
    }
    // A missing slideTime reads as 0, so the move completes on the first timer call and the
    // division below never sees a zero.
    if (s == 0)
    {
      slide(obj, 1.f);
      finishSlide(obj);
      return;
    }
    const float t = (float)e / (float)s;
    if (t < 0)
    {
      slide(obj, 0.f);
      return;
    }
    if (t > 1)
    {
      slide(obj, 1.f);
      finishSlide(obj);
      return;
    }
    slide(obj, t);
    // Covers t of exactly 1, which the test above lets through.
    if (t >= 1) finishSlide(obj);
  }

  // Along the axis, relative to the spinner's element.
  struct Span
  {
    int start = 0, len = 0;
    int far() const { return start + len; }
  };
  // Gives a zero span when either element is missing, so slide() can calculate with children that
  // have no layout yet.
  static Span span(Object *obj, Object *c, bool vert)
  {
    Span s;
    if (c && c->rendElem && obj->rendElem)
    {
      s.start = vert ? c->rendElem->y - obj->rendElem->y : c->rendElem->x - obj->rendElem->x;
      s.len = vert ? c->rendElem->height : c->rendElem->width;
    }
    return s;
  }

  // Places buttons and strip for fraction t of the prepared move, from 0 at the start to 1 at the
  // end. It works from the stored start values each time rather than adding up steps, so rounding
  // does not accumulate. The strip offset is the point of the strip that should lie midway between
  // the buttons.
  void slide(Object *obj, float t)
  {
    Object *nb = nextBtn(obj), *pb = prevBtn(obj);
    if (!nb || !pb) return;
    const bool vert = vertical(obj);
    int lo = 0, hi = 0;
    for (int i = 0; i < 2; i++)
    {
      Object *b = i ? pb : nb;
      int sx = 0, sy = 0, tx = 0, ty = 0;
      obj->stProps.getProp2x16(pid[i ? P_DEC_POS_LST : P_INC_POS_LST], sx, sy);
      obj->stProps.getProp2x16(pid[i ? P_DEC_POS_NEW : P_INC_POS_NEW], tx, ty);
      const int x = sx + (int)((tx - sx) * t), y = sy + (int)((ty - sy) * t);
      b->props.setPropInt2(PROPID_POS, x, y);
      mark_changed(b);
      const int len = b->rendElem ? (vert ? b->rendElem->height : b->rendElem->width) : 0;
      // lo is the far edge of the next button and hi the near edge of the previous one; the items
      // show in the gap between them.
      if (i == 0)
        lo = (vert ? y : x) + len;
      else
        hi = vert ? y : x;
    }
    const int cnt = (int)obj->children.size();
    const int last = (int)obj->stProps.getProp(pid[P_ITEMS_LAST_OFFSET], 0);
    const int nw = (int)obj->stProps.getProp(pid[P_SEL_ITEM_NEW], -1);
    const int from = (int)obj->stProps.getProp(pid[P_SEL_ITEM_LST], -1);
    const bool has_new = nw >= 0 && nw < cnt;
    const Span ns = has_new ? span(obj, obj->children[nw], vert) : Span();
    const int centre = ns.start + ns.len / 2;
    const int d = has_new ? centre - last : -last;
    int wrap = (int)obj->stProps.getProp(pid[P_CIRCULAR], 0);
    int r = d;
    const Span first = cnt ? span(obj, obj->children[0], vert) : Span();
    const Span lastc = cnt ? span(obj, obj->children[cnt - 1], vert) : Span();
    if (t >= 1 || !has_new)
    {
      r = d;
      // At the end the direct distance is used, so the strip lands exactly on the chosen child and
      // no second copy is needed.
      if (t >= 1) wrap = 0;
    }
    else if (circular(obj) && (wrap != 0 || (from == cnt - 1 && nw == 0) || (from == 0 && nw == cnt - 1)))
    {
      const int a = iabs(d);
      // The distance to the target in a copy of the strip laid before the first child; fwd is the
      // same for a copy after the last. Take three children of 100 and a move from 2 to 0: last is
      // 250 and the target centre 50, so d = -200, back = -500 and fwd = 50 + 300 - 250 = 100. The
      // forward way is shortest, so r = 100 and wrap = 1.
      const int back = (ns.start - lastc.start) - ns.len / 2 - last;
      const int fwd = centre + lastc.far() - last;
      if (a < iabs(back))
        r = a <= iabs(fwd) ? d : fwd;
      else
        r = iabs(fwd) < iabs(back) ? fwd : back;
      wrap = iabs(fwd) < (a < iabs(back) ? a : iabs(back)) ? 1 : -1;
    }
    int cur = last + (int)(r * t);
    if (wrap != 0)
      if ((wrap == -1 && cur < (lo - hi) / 2) || (wrap == 1 && cur > lastc.far() + first.start + (hi - lo) / 2))
      {
        wrap = 0;
        // Moves the start onto the real strip so that the direct distance equals r from the next
        // call on. Going from 0 to 2 of three children of 100, centre is 250 and r is -100, so the
        // start becomes 350 and the direct way is again -100.
        obj->stProps.setProp(pid[P_ITEMS_LAST_OFFSET], centre - r);
        cur = last + (int)(d * t);
      }
    if (wrap)
      obj->stProps.setProp(pid[P_CIRCULAR], wrap);
    else
      obj->stProps.delProp(pid[P_CIRCULAR]);
    // Shift that brings the strip point cur to the middle of the gap. With a gap from 60 to 140
    // and a child of 80 starting at 80, cur is 120 and the shift is 100 - 120 = -20, which puts
    // the child at 60.
    obj->stProps.setProp(pid[P_ITEMS_POS], (lo + hi) / 2 - cur);
    obj->stProps.setProp(pid[P_ITEMS_OFFSET], cur);
    obj->scene->markChanged();
  }

  bool render(Object *obj, int alpha, Tab<Object *> &popups) override
  {
    Object *nb = nextBtn(obj), *pb = prevBtn(obj);
    IRenderElem *re = obj->rendElem;
    if (!nb || !pb || !re) return false;
    re->setViewPort();
    if (re->testViewPort())
    {
      re->renderBg(alpha);
      re->renderText(alpha);
      re->renderFg(alpha);
    }
    const bool vert = vertical(obj);
    IRenderElem *n = nb->rendElem, *p = pb->rendElem;
    float l, t, r, b;
    if (vert)
    {
      l = (float)(re->x + re->paddingL), r = (float)(re->x + re->width - re->paddingR);
      // The clip area reaches one pixel under each button, so no seam shows between button and
      // item. Buttons are drawn after the items and cover that pixel.
      t = n ? (float)(n->y + n->height - 1) : (float)re->y;
      b = p ? (float)(p->y + 1) : (float)(re->y + re->height);
    }
    else
    {
      l = n ? (float)(n->x + n->width - 1) : (float)re->x;
      r = p ? (float)(p->x + 1) : (float)(re->x + re->width);
      t = (float)(re->y + re->paddingT), b = (float)(re->y + re->height - re->paddingB);
    }
    gui_renderer()->setViewport(l, t, r, b);
    const int pos = (int)obj->stProps.getProp(pid[P_ITEMS_POS], 0);
    const IPoint2 in = re->getSize();
    const int cnt = (int)obj->children.size();
    // Along the sliding axis an item follows the strip position; across it, the item is centred in
    // the spinner.
    auto draw = [&](Object *c, int shift)
    {
      if (vert)
        c->renderObjOffset(alpha, (in.x - (c->rendElem ? c->rendElem->getBoxSize().x : 0)) / 2, pos + shift, false);
      else
        c->renderObjOffset(alpha, pos + shift, (in.y - (c->rendElem ? c->rendElem->getBoxSize().y : 0)) / 2, false);
    };
    // During a slide several children can be in the gap, so the whole strip is drawn and the
    // viewport cuts it. At rest the selected child is enough.
    if (obj->stProps.stFlags2 & ST2_SLIDING)
    {
      for (intptr_t i = cnt - 1; i >= 0; i--) draw(obj->children[i], 0);
      const int wrap = (int)obj->stProps.getProp(pid[P_CIRCULAR], 0);
      if (wrap != 0 && cnt > 0)
      {
        IRenderElem *f = obj->children[0]->rendElem, *lc = obj->children[cnt - 1]->rendElem;
        const int first_start = f ? (vert ? f->y : f->x) : (vert ? re->y : re->x);
        const int last_far = lc ? (vert ? lc->y + lc->height : lc->x + lc->width) : (vert ? re->y : re->x);
        // Offset of the second copy that fills the gap beyond the seam. With three children of 100
        // starting at the spinner's edge it is 300 for a forward wrap and -300 for a backward one.
        const int shift = wrap > 0 ? last_far - (vert ? re->y : re->x) : first_start - last_far;
        for (intptr_t i = cnt - 1; i >= 0; i--) draw(obj->children[i], shift);
      }
    }
    else
    {
      const int sel = (int)obj->stProps.getProp(PROPID_ITEM_SEL, -1);
      if (sel >= 0 && sel < cnt) draw(obj->children[sel], 0);
    }
    // The inner clip has to end before the buttons are drawn, or they would be cut down to the gap
    // between them.
    gui_renderer()->restoreViewport();
    nb->render(popups, RENDER_STAGE_NORMAL);
    pb->render(popups, RENDER_STAGE_NORMAL);
    re->restoreViewPort();
    return true;
  }

  // The index must be valid; onCmd() checks it or finds it by searching before calling.
  void selectIndex(Object *obj, int index)
  {
    const int old = (int)obj->stProps.getProp(PROPID_ITEM_SEL, -1), cnt = (int)obj->children.size();
    setSelMark(obj->children[index], true);
    obj->stProps.setProp(PROPID_ITEM_SEL, index);
    // The comparison keeps the mark when the current child is selected again, as it was set just
    // above.
    if (old != index && old >= 0 && old < cnt) setSelMark(obj->children[old], false);
    runSlide(obj, old, index, INITIALIZER_INTERNAL_EVENT, false);
    obj->scene->markChanged();
  }

  int onCmd(Object *obj, int cmd, int type, void *data) override
  {
    const int cnt = (int)obj->children.size();
    if (cmd >= 6 && cmd <= 18) return 0;
    if (cmd == 0 && type == VALUE_TYPE_INT && data)
    {
      const int index = *(const int *)data;
      if (index < 0 || index >= cnt)
      {
        obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in index of children", getBhvNameSlow());
        return 0;
      }
      selectIndex(obj, index);
      return 1;
    }
    if (cmd == 0 && type == VALUE_TYPE_STR && data)
    {
      // The comparison ignores case and runs from the end, so with equal values the child with the
      // highest index is chosen.
      for (intptr_t i = cnt - 1; i >= 0; i--)
        if (obj->children[i]->finalProps.cmpiProp(PROPID_VALUE, (const char *)data))
        {
          selectIndex(obj, (int)i);
          return 1;
        }
      return 0;
    }
    if (cmd == 1 && type == VALUE_TYPE_INT && data)
    {
      *(int *)data = (int)obj->stProps.getProp(PROPID_ITEM_SEL, -1);
      return 1;
    }
    if (cmd == 1 && type == VALUE_TYPE_STR && data)
    {
      const int sel = (int)obj->stProps.getProp(PROPID_ITEM_SEL, -1);
      if (sel < 0 || sel >= cnt)
      {
        obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in children index", getBhvNameSlow());
        return 0;
      }
      *(const char **)data = obj->children[sel]->finalProps.getProp(PROPID_VALUE);
      return 1;
    }
    if (cmd == GUI_CMD_FULL_CHANGE_QUERY)
    {
      for (int which : {(int)P_BTN_INC, (int)P_BTN_DEC})
        if (Object *b = button(obj, which)) b->markFullChanged();
      if (!(obj->stProps.stFlags2 & ST2_SLIDING))
      {
        // At rest the selected child is the one being drawn, so marking it is enough and false is
        // written back to the caller. During a slide the caller's flag stays as it was.
        const int sel = (int)obj->stProps.getProp(PROPID_ITEM_SEL, -1);
        if (sel >= 0 && sel < cnt) obj->children[sel]->markFullChanged();
        if (data) *(bool *)data = false;
      }
      return 1;
    }
    if (cmd == GUI_CMD_MODAL_DISABLE)
    {
      // Null data counts as a request to decrement.
      const bool inc = data && *(const int *)data == 1;
      for (int which : {(int)P_BTN_INC, (int)P_BTN_DEC})
        if (Object *b = button(obj, which))
        {
          if (inc)
            b->incModalDisable();
          else
            b->decModalDisable();
        }
      return 1;
    }
    obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd,
                              type);
    return 0;
  }

  int onInsert(Object *obj, Object *child, int index) override
  {
    child->pushProps();
    child->parent = obj;
    // The child takes over the disabled state and the modal count of its new parent, so that later
    // decrements applied to both stay in balance.
    if (obj->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED)) child->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
    while (obj->modalCounter > child->modalCounter) child->incModalDisable();
    child->stProps.stFlags |= OBJFLAG_NO_RENDLIST;
    if (index < 0 || index > obj->children.size())
      obj->children.push_back(child);
    else
      obj->children.insert(index, 1, &child);
    fillValue(child);
    const int cnt = (int)obj->children.size();
    // The place the child really got. With 3 children and index 7 it was appended, so cnt is 4 and
    // pos is 3.
    const int pos = index >= 0 && index < cnt ? index : cnt - 1;
    const int old = (int)obj->stProps.getProp(PROPID_ITEM_SEL, -1);
    int nsel;
    if (child->props.cmpProp(PROPID_SELECTED, BSID_yes))
    {
      // The old selection moved up by one if the child went in at or before it: old 2 with pos 1
      // is now found at 3.
      const int prev = old < pos ? old : old + 1;
      if (old >= 0 && prev >= 0 && prev < cnt && obj->children[prev] != child) setSelMark(obj->children[prev], false);
      nsel = pos;
    }
    else if (old < pos)
    {
      setInteractive(obj);
      return 1;
    }
    else
    {
      obj->stProps.setProp(pid[P_QUICK_UPDATE], 1);
      // Inserted at or before the selected child, so the same child is now one place further on.
      nsel = old + 1;
    }
    obj->stProps.setProp(PROPID_ITEM_SEL, nsel >= 0 && nsel < cnt ? nsel : -1);
    if (nsel >= 0 && nsel < cnt) setSelMark(obj->children[nsel], true);
    // Before the first layout the index only follows the insertion: that layout places whatever it names.
    if (obj->stProps.getProp(pid[P_FIRST], 0) != 1) obj->stProps.setProp(pid[P_LAST_SEL_IND], old);
    obj->scene->markChanged();
    setInteractive(obj);
    return 1;
  }

  int onRemove(Object *obj, int index) override
  {
    const int cnt = (int)obj->children.size();
    // Index -1 removes and deletes all children. The slide can run at once here, as there is no
    // target child whose layout would have to be awaited.
    if (index == -1)
    {
      while (!obj->children.empty())
      {
        Object *c = obj->children.back();
        obj->children.pop_back();
        delete c;
      }
      obj->stProps.setProp(pid[P_QUICK_UPDATE], 1);
      const int old = (int)obj->stProps.getProp(PROPID_ITEM_SEL, -1);
      obj->stProps.setProp(PROPID_ITEM_SEL, -1);
      runSlide(obj, old, -1, INITIALIZER_INTERNAL_EVENT, false);
      obj->scene->markChanged();
      setInteractive(obj);
      return 1;
    }
    if (index < -1 || index >= cnt)
    {
      obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in removing children index", getBhvNameSlow());
      return 1;
    }
    int s;
    // A removal behind the selection leaves the index correct, so just the cases at or before it
    // need work.
    if (obj->stProps.getPropEx(PROPID_ITEM_SEL, s) && s >= 0 && index <= s)
    {
      obj->stProps.setProp(pid[P_QUICK_UPDATE], 1);
      // Index after the removal: the same child one place down, the one before it, or the one that follows the
      // removed first child.
      int nsel = index < s ? s - 1 : (s > 0 ? s - 1 : (cnt > 1 ? 0 : -1));
      for (int i = 0; i < cnt; i++)
        if (i != index && obj->children[i]->props.getProp(PROPID_SELECTED)) setSelMark(obj->children[i], false);
      // The child is still in the array, so the new index is turned back into one from before the
      // removal. Removing child 0 while it is selected gives nsel = 0 and keep = 1.
      const int keep = nsel < 0 ? -1 : (nsel >= index ? nsel + 1 : nsel);
      if (keep >= 0) setSelMark(obj->children[keep], true);
      obj->stProps.setProp(PROPID_ITEM_SEL, nsel);
      obj->stProps.setProp(pid[P_LAST_SEL_IND], s);
      obj->scene->markChanged();
    }
    // The pointer is fetched first because erase() shifts the later children down, after which the
    // index names another child. The list owns its children, so the removed one is deleted here.
    Object *c = obj->children[index];
    obj->children.erase(index);
    delete c;
    obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    setInteractive(obj);
    return 1;
  }
};

const char *const SpinnerListBoxBhv::sc_defaults[6] = {"Up", "Down", "Left", "Right", "Home", "End"};

static SpinnerListBoxBhv spinner_listbox_bhv;

void register_std_behaviour_spiiner_listbox()
{
  register_gui_behaviour(&spinner_listbox_bhv);
}
} // namespace vegui
