// "listbox+slide": a one-line carousel. The items stay the box's children but are laid out and selected by an
// inner "select" list; the box draws that list clipped between two arrow buttons and slides it on a timer so
// that the selected item comes to rest in the middle (or at a set point).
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
#include <humanInput/hiPointing.h>
#include <initializer_list>
#include <stdlib.h>

namespace vegui
{
namespace
{
// The two ST2 bits live in stFlags2 of a box and describe its current slide. DRAG_BTN is compared
// with the button argument of mouseExtBtn, and DRAG_BITS are the mouse events a drag needs.
enum : uint32_t
{
  ST2_SLIDING = 0x800000,
  // Axis of the running slide, noted by runSlide when it starts, so timerEvent applies the saved
  // positions to the axis they were measured on even if the flow prop changes meanwhile.
  ST2_SLIDE_Y = 0x400000,
  DRAG_BTN = 0x100000,
  DRAG_BITS = EV_MOUSE_MOVE | EV_MOUSE_UNOWNED | EV_MOUSE_OUTSIDE,
};

// Only raises the flag; no layout runs here. Code that needs fresh positions straight away has to
// call relayout as well.
void mark(Object *o) { o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED; }

// True for an object disabled itself or through its parent, so an arrow in a disabled box counts
// as disabled too.
bool is_disabled(const Object *o) { return (o->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED)) != 0; }

const char *str_or(const char *s) { return s ? s : ""; }

// Sets a flag for the length of one call and gives the previous value back on every way out.
struct FlagScope
{
  // Refers to a flag in the behaviour object, not in a box, so the destructor can still write it
  // back when an event handler deletes the box during the call.
  bool &f;
  bool prev;
  explicit FlagScope(bool &flag) : f(flag), prev(flag) { f = true; }
  ~FlagScope() { f = prev; }
};
} // namespace

// A single instance serves all boxes. Whatever belongs to one box (helper pointers, slide
// positions, delay) is kept in that box's stProps and stFlags2; the fields here are prop ids and
// state shared by the boxes. The inner list does the selecting, and this class turns its select
// events and the arrows' clicks into slides.
class SlideListBoxBhv final : public IBehaviour
{
public:
  // Indexes both prop_names and pid, so an entry added here needs its name at the same place in
  // prop_names. P_SC_UP to P_SC_END must stay adjacent, because onAttach loops over that range.
  enum
  {
    P_BTN_UP,
    P_BTN_DOWN,
    P_LIST,
    P_CHILD_OFFSET,
    P_CONST_POS,
    P_START_POS,
    P_STOP_POS,
    P_ALIGN,
    P_SLIDE_TIME,
    P_SLIDE_DELAY,
    P_FAST_SLIDE_TIME,
    P_ITEM_INTERVAL,
    P_NO_MORE_SCROLL,
    P_QUICK_FIRST_RUN,
    P_CIRCULAR,
    P_LAST_SEL,
    P_SEL_OUT,
    P_SC_UP,
    P_SC_DOWN,
    P_SC_LEFT,
    P_SC_RIGHT,
    P_SC_ACTIVATE,
    P_SC_HOME,
    P_SC_END,
    P_COUNT
  };
  static constexpr const char *prop_names[P_COUNT] = {"slide_list_box_elemnt_button_up",
                                                      "slide_list_box_elemnt_button_down",
                                                      "slide_list_box_elemnt_list",
                                                      ":slide_list_box_child_offset",
                                                      ":slide_list_box_data_const_pos",
                                                      ":slide_list_box_data_start_pos",
                                                      ":slide_list_box_data_stop_pos",
                                                      ":slide_list_box_align_point",
                                                      "slide-time",
                                                      "slide-delay-on-click",
                                                      "fast-slide-time",
                                                      "itemInterval",
                                                      "no-more-scroll",
                                                      "quick-first-run",
                                                      "circular",
                                                      ":last_sel_id",
                                                      ":sel_out_of_scr_id",
                                                      "shortcutUp",
                                                      "shortcutDown",
                                                      "shortcutLeft",
                                                      "shortcutRight",
                                                      "shortcutActivate",
                                                      "shortcutHome",
                                                      "shortcutEnd"};

  // Prop ids filled by init from prop_names. One id can be used in two stores with different
  // content: for P_SLIDE_TIME, finalProps holds the styled string and stProps the number in force
  // for the running slide.
  int pid[P_COUNT];
  int bgColorPid = -1;
  // Set on the inner list: its clicks come through the box, which hit-tests the arrows first.
  int ownerRoutedPid = -1;
  // Number of boxes with ST2_SLIDING set, not of slides started. The timer event bit is shared by
  // the boxes, so it may be dropped only when this falls to 0.
  int sliding = 0;

  // One drag for the whole program; the box is kept by uid, so a box deleted mid-drag simply ends it.
  unsigned scrollUid = 0;
  // Pointer position at the press, and the list position at that moment. mouseMove works from
  // these fixed values, so rounding or skipped moves don't add up.
  int scrollSx = 0, scrollSy = 0, scrollSpx = 0, scrollSpy = 0;
  bool scrollMoving = false;
  // Re-entry guards. lockedEvent is up while mouse events are passed to the arrows or the list,
  // blockEvent while a shortcut is passed to the list; an event that comes back to a box during
  // that time is ignored.
  bool lockedEvent = false, blockEvent = false;

  SlideListBoxBhv()
  {
    for (int &p : pid) p = -1;
    overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_EXT_BTN | BHV_SLOT_MOUSE_WHEEL | BHV_SLOT_MOUSE_MOVE |
                      BHV_SLOT_RECEIVE_EVENT | BHV_SLOT_PROCESS_ACCESS_KEYS | BHV_SLOT_PROCESS_SHORTCUT;
  }

  bool init() override
  {
    if (!setBehaviourId("listbox+slide")) return false;
    eventMask = BHV_MASK_LISTBOX_SLIDE;
    for (int i = 0; i < P_COUNT; i++) pid[i] = add_prop_name_id(prop_names[i]);
    bgColorPid = add_prop_name_id("background-color");
    ownerRoutedPid = add_prop_name_id(":select_pointer_by_owner");
    sliding = 0;
    scrollUid = 0;
    return true;
  }

  // Helper objects are stored as integers in stProps. Before attach and after detach the prop is
  // absent and this gives null, which callers test for.
  Object *aux(Object *obj, int which) const { return (Object *)(intptr_t)obj->stProps.getProp(pid[which], 0); }
  Object *list(Object *obj) const { return aux(obj, P_LIST); }
  // The flow defaults to 1, which has neither tested bit, so a box without a flow prop is
  // horizontal.
  static bool vertical(const Object *obj) { return (obj->stProps.getProp(PROPID_FLOW, 1) & (8 | 0x20)) != 0; }
  bool circular(const Object *obj) const { return obj->finalProps.cmpProp(pid[P_CIRCULAR], BSID_yes); }
  // The default covers only an absent prop. Text that is not a number goes through atoi and gives
  // 0, so a malformed slide-time ends up in the T < 1 branch of timerEvent.
  int strInt(const Object *obj, int which, int def) const
  {
    const char *s = obj->finalProps.getProp(pid[which]);
    return s ? atoi(s) : def;
  }
  // Gives -1 when the list has no selection, so check the range before using the result as an
  // index.
  static int itemSel(Object *l) { return (int)l->stProps.getProp(PROPID_ITEM_SEL, -1); }

  void logChanged(Object *o)
  {
    o->scene->errorMessageF(ObjScene::MSG_INFO, "isChanged: [%s][%s]", str_or(o->props.getProp(PROPID_TEXT)),
                            str_or(o->props.getProp(PROPID_TAG)));
  }
  // Styles, then size, then position: each stage uses the result of the one before. Circular code
  // calls this after each change of an offset, because span reads the positions it leaves in the
  // render elements.
  static void relayout(Object *obj, Object *l)
  {
    l->applyCss(true, false);
    l->recalcSize(false);
    l->recalcPos(obj->rendElem ? IPoint2(obj->rendElem->x, obj->rendElem->y) : IPoint2(0, 0), -1, -1, false);
  }
  // Both sets are written because both are read without a style pass in between: mouseExtBtn takes
  // the drag's start from finalProps, and the quick first run in runSlide calls recalcPos with no
  // applyCss before it.
  static void setPos(Object *l, int x, int y)
  {
    l->props.setPropInt2(PROPID_POS, x, y);
    l->finalProps.setPropInt2(PROPID_POS, x, y);
  }
  static void setBoth(Object *o, int prop, int v)
  {
    o->props.setPropInt(prop, v);
    o->finalProps.setPropInt(prop, v);
  }

  // Attach and detach.
  int onAttach(Object *obj) override
  {
    // Builds the three helpers and moves the items under the inner list. The box keeps its own
    // children array, so from here on two arrays hold the same pointers, and onInsert and onRemove
    // must change both.
    ObjScene *scene = obj->scene;
    scene->errorMessage(ObjScene::MSG_INFO, "attached SlideListBox");
    bool any = false;
    for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
    {
      Object *c = obj->children[i];
      // Paired with popProps in onDetach, which undoes the prop changes made while the item was in
      // the carousel.
      c->pushProps();
      mark(c);
      if (c->props.cmpProp(PROPID_SELECTED, BSID_yes))
      {
        // The loop runs from the last item to the first, so if several items are marked selected,
        // the one with the lowest index supplies the text.
        obj->props.setProp(PROPID_TEXT, c->props.getProp(PROPID_TEXT));
        any = true;
      }
    }
    // With items but no selection, item 0 becomes the selected one, so the list has something to
    // centre. An empty box is left as it is.
    if (!any && !obj->children.empty())
    {
      obj->props.setProp(PROPID_TEXT, obj->children[0]->props.getProp(PROPID_TEXT));
      obj->children[0]->props.setProp(PROPID_SELECTED, BSID_yes);
    }
    const bool vert = vertical(obj);
    const char *font = obj->finalProps.getProp(PROPID_FONT), *color = obj->finalProps.getProp(PROPID_COLOR);

    Object *l = scene->createObject(obj, -1, -1);
    Object *btnUp = scene->createObject(obj, -1, -1);
    Object *btnDown = scene->createObject(obj, -1, -1);
    // The helpers are not in the box's children array, so they are registered with the pool by
    // hand, and onDetach gives them back by hand.
    scene->objectPool.addEntity(btnUp);
    scene->objectPool.addEntity(btnDown);
    scene->objectPool.addEntity(l);

    l->props.setSingleBehaviour("select");
    l->props.setProp(PROPID_TAG, "SlideListBoxSelect");
    l->props.setProp(PROPID_ID, "listbox");
    l->props.setProp(PROPID_RE_TYPE, "select");
    l->props.setProp(PROPID_POSITION, BSID_absolute);
    l->props.setProp(PROPID_NOTIFY, BSID_SHARP);
    l->props.setProp(PROPID_FONT, font);
    l->props.setProp(PROPID_COLOR, color);
    l->props.setProp(bgColorPid, "#00000000");
    for (int i = P_SC_UP; i <= P_SC_END; i++) l->props.setProp(pid[i], "");
    l->props.setProp(pid[P_ITEM_INTERVAL], obj->finalProps.getProp(pid[P_ITEM_INTERVAL]));
    l->props.setProp(PROPID_POS, "0,0");
    // Size across the flow: the parent's extent less its padding and the helper's own margin. The
    // arrows use it for both width and height, which makes them square.
    const char *cross = vert ? "pw-p.padding.x-margin.x" : "ph-p.padding.y-margin.y";
    l->props.setProp(vert ? PROPID_WIDTH : PROPID_HEIGHT, cross);
    l->props.setProp(PROPID_FLOW, vert ? BSID_vertical : BSID_horizontal);
    l->props.setProp(PROPID_TEXT_ALIGN, BSID_center);
    logChanged(l);

    btnUp->props.setProp(PROPID_POS, vert ? "p.padding.left+(pw-w)/2,p.padding.top" : "p.padding.left,p.padding.top+(ph-h)/2");
    btnUp->props.setProp(PROPID_ID, vert ? "up" : "left");
    btnDown->props.setProp(PROPID_POS, vert ? "p.padding.left+(pw-w)/2,ph-h-p.padding.y" : "pw-w-p.padding.x,p.padding.top+(ph-h)/2");
    btnDown->props.setProp(PROPID_ID, vert ? "down" : "right");
    for (Object *b : {btnUp, btnDown})
    {
      b->props.setProp(PROPID_WIDTH, cross);
      b->props.setProp(PROPID_HEIGHT, cross);
      b->props.setProp(PROPID_RE_TYPE, "9rect");
      b->props.setProp(PROPID_TAG, "SlideListBoxButton");
      b->props.setProp(PROPID_POSITION, BSID_absolute);
      b->props.setProp(PROPID_FONT, font);
      b->props.setProp(PROPID_COLOR, color);
    }

    obj->stProps.setProp(pid[P_LIST], (int64_t)(intptr_t)l);
    l->stProps.setProp(ownerRoutedPid, 1);
    obj->stProps.setProp(pid[P_BTN_UP], (int64_t)(intptr_t)btnUp);
    obj->stProps.setProp(pid[P_BTN_DOWN], (int64_t)(intptr_t)btnDown);
    // Keeps the helpers out of the scene's render list. The box draws them itself in render, where
    // it can clip the list and put the arrows on top.
    for (Object *o : {l, btnUp, btnDown}) o->stProps.stFlags |= OBJFLAG_NO_RENDLIST;

    // The items are shared, not moved: the box's array stays filled, while parent now points at
    // the list, so layout and selection go through the list.
    l->children = obj->children;
    for (Object *c : l->children) c->parent = l;

    // An empty box starts with both arrows disabled. With items both start enabled, and setButtons
    // narrows this after the first selection or step.
    const bool has = !l->children.empty();
    set_enable(btnUp, has);
    set_enable(btnDown, has);
    mark(btnUp);
    mark(btnDown);

    obj->applyCss(true, false);
    logChanged(btnUp);
    logChanged(btnDown);
    scene->markChanged();
    return 6;
  }

  void onDetach(Object *obj) override
  {
    ObjScene *scene = obj->scene;
    // The list pointer tells whether the box was attached at all. The items go back to the box
    // through its own children array, which was kept in step with the list's.
    if (Object *l = list(obj))
    {
      for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
      {
        Object *c = obj->children[i];
        c->popProps();
        mark(c);
        c->parent = obj;
      }
      // Emptied before the list is given up, so that deleting the list cannot reach items that now
      // belong to the box again.
      l->children.clear();
      scene->objectPool.delEntity(l);
    }
    for (int which : {(int)P_BTN_UP, (int)P_BTN_DOWN})
      if (Object *b = aux(obj, which)) scene->objectPool.delEntity(b);
    // A box detached in mid-slide must leave the shared count, or the timer would be kept running
    // for it. The event bit itself is dropped by the next timerEvent that finds the count below 1.
    if (obj->stProps.stFlags2 & ST2_SLIDING)
    {
      obj->stProps.stFlags2 &= ~(ST2_SLIDING | ST2_SLIDE_Y);
      if (--sliding <= 0) sliding = 0;
    }
    if (scrollUid == obj->uid) scrollUid = 0;
    obj->stProps.delProp(pid[P_LIST]);
    obj->stProps.delProp(pid[P_BTN_UP]);
    obj->stProps.delProp(pid[P_BTN_DOWN]);
  }

  // Layout and drawing.
  void afterRecalc(Object *obj, int code) override
  {
    // The helpers are absolutely positioned and absent from the box's children, so the normal
    // layout pass does not place them. They are placed here from the box's corner, which needs a
    // render element.
    if (!obj->rendElem) return;
    const IPoint2 origin(obj->rendElem->x, obj->rendElem->y);
    auto place = [&](Object *o)
    {
      o->applyCss(true, false);
      o->recalcSize(false);
      o->recalcPos(origin, -1, -1, false);
    };
    if (code & EV_AFTER_POS)
    {
      Object *btnUp = aux(obj, P_BTN_UP), *down = aux(obj, P_BTN_DOWN);
      if (btnUp && down)
      {
        place(btnUp);
        place(down);
      }
    }
    else if (code & EV_AFTER_CHILDREN_POS)
    {
      // The list is placed once the children's positions are done, separately from the arrows,
      // which only need the box's own position.
      if (Object *l = list(obj)) place(l);
    }
  }

  // The part of the box the list is drawn in: inside the padding, between the arrows.
  static void listView(Object *obj, Object *up, Object *down, int &left, int &top, int &right, int &bottom)
  {
    // Gives screen coordinates. For a horizontal box at x 100, 300 wide, with padding 10 and
    // arrows 40 wide, left is 100 + 10 + 40 = 150 and right is 400 - 10 - 40 = 350. An arrow that
    // is missing or has no render element counts as 0. Both render and inListView use this, so
    // what is drawn and what can be clicked agree.
    const IRenderElem *re = obj->rendElem;
    const IPoint2 ub = up && up->rendElem ? up->rendElem->getBoxSize() : IPoint2(0, 0);
    const IPoint2 db = down && down->rendElem ? down->rendElem->getBoxSize() : IPoint2(0, 0);
    left = re->x + re->paddingL, top = re->y + re->paddingT, right = re->x + re->width - re->paddingR,
    bottom = re->y + re->height - re->paddingB;
    if (vertical(obj))
      top += ub.y, bottom -= db.y;
    else
      left += ub.x, right -= db.x;
  }

  // Only a point the list is drawn under may reach its items: the list's own hit test knows nothing of the
  // box's clipping, so an item slid out of sight would still take it.
  bool inListView(Object *obj, short x, short y)
  {
    if (!obj->rendElem || !obj->hitTest(x, y)) return false;
    int px = x, py = y;
    // hitTest above takes the raw point, but the rectangle from listView is in layout coordinates,
    // so under a view transform the point has to be converted first.
    if (obj->viewTmIdx >= 0) obj->scene->convertToLocal(obj->viewTmIdx, px, py);
    int left, top, right, bottom;
    listView(obj, aux(obj, P_BTN_UP), aux(obj, P_BTN_DOWN), left, top, right, bottom);
    return px >= left && px < right && py >= top && py < bottom;
  }

  bool render(Object *obj, int alpha, Tab<Object *> &popups) override
  {
    Object *l = list(obj), *up = aux(obj, P_BTN_UP), *down = aux(obj, P_BTN_DOWN);
    IRenderElem *re = obj->rendElem;
    // Before attach there are no helpers to draw, and false reports that nothing was drawn here.
    if (!l || !up || !down || !re) return false;
    re->renderBg(alpha);
    re->setViewPort();
    if (re->testViewPort()) re->renderText(alpha);
    re->restoreViewPort();
    re->renderFg(alpha);
    int left, top, right, bottom;
    listView(obj, up, down, left, top, right, bottom);
    // Clips the items to the space between the arrows. The arrows are drawn after this viewport is
    // removed, since they lie outside it.
    gui_renderer()->setViewport((float)left, (float)top, (float)right, (float)bottom);
    l->render(popups, RENDER_STAGE_NORMAL);
    gui_renderer()->restoreViewport();
    up->render(popups, RENDER_STAGE_NORMAL);
    down->render(popups, RENDER_STAGE_NORMAL);
    re->restoreViewPort();
    return true;
  }

  int onFocus(Object *, Object *, int) override { return 0; }

  // The slide.
  void runSlide(Object *listBox, Object *slListBox, Object *selChild, InitializerType init, bool send_select, bool relayout_now,
                bool only_if_moved = false)
  {
    // Silently does nothing until the list, the box and the item all have render elements, because
    // all the measuring below reads them. Callers must have the layout up to date.
    if (!slListBox || !slListBox->rendElem || !selChild || !selChild->rendElem || !listBox || !listBox->rendElem) return;
    IRenderElem *bre = slListBox->rendElem, *lre = listBox->rendElem, *sre = selChild->rendElem;
    const bool vert = vertical(slListBox);
    // The centre is taken from the slListBox, not the list: measured from the list, a row already moved off 0 would
    // be offset once more and never come to rest on the point.
    const int selCentre = (vert ? sre->y - bre->y : sre->x - bre->x) + (vert ? sre->getBoxSize().y : sre->getBoxSize().x) / 2;
    int rest;
    int align;
    if (!slListBox->stProps.getPropEx(pid[P_ALIGN], align) || align == -1)
      rest = (vert ? bre->getSize().y : bre->getSize().x) / 2;
    else
      rest = vert ? align - bre->y : align;
    // List position relative to the box, split into the part along the flow, which slides, and the
    // part across it, which is carried through unchanged.
    const int curX = lre->x - bre->x, curY = lre->y - bre->y;
    const int cur = vert ? curY : curX, across = vert ? curX : curY;
    // Moves the list by the item's distance from the rest point. With a box 400 wide the rest
    // point is 200; an item centred at 290 in a list at -30 gives -30 - (290 - 200) = -120.
    const int target = cur - (selCentre - rest);
    const int tx = vert ? across : target, ty = vert ? target : across;

    // The first placement can jump instead of slide. Only the presence of the prop counts, not its
    // value, and it is skipped when a select event has to be sent.
    if (!send_select && slListBox->finalProps.getProp(pid[P_QUICK_FIRST_RUN]))
    {
      setPos(listBox, tx, ty);
      // Removed from both sets so the jump happens once; later calls take the timed path.
      slListBox->props.setProp(pid[P_QUICK_FIRST_RUN], (const char *)nullptr);
      slListBox->finalProps.setProp(pid[P_QUICK_FIRST_RUN], (const char *)nullptr);
      // There is no travel direction after a jump, so wrapped items are filled in on both sides of
      // the selected one.
      if (circular(slListBox))
      {
        if (relayout_now) relayout(slListBox, listBox);
        updateChildPos(slListBox, listBox, false, vert);
        updateChildPos(slListBox, listBox, true, vert);
      }
      else
        listBox->recalcPos(IPoint2(bre->x, bre->y), -1, -1, false);
      checkNoMoreElemnt(slListBox, target, true);
      return;
    }

    // A re-centring that has nothing to move starts no slide; otherwise every circular slide's end would start
    // the next one and the timer would never stop.
    if (only_if_moved && target == cur) return;
    // Taken from the style for each slide, so a fast time that updateChildPos left in stProps does
    // not carry over into the next one.
    const int T = strInt(slListBox, P_SLIDE_TIME, 500);
    // A slide started while another runs in the same box only gets a new target. Counting it again
    // would leave the shared count above 0 for good.
    if (!(slListBox->stProps.stFlags2 & ST2_SLIDING)) sliding++;
    // The start is where the list is now, so a slide that is redirected halfway goes on from there
    // without a jump. The clock restarts at 0 below.
    slListBox->stProps.setProp(pid[P_START_POS], cur);
    slListBox->stProps.setProp(pid[P_STOP_POS], target);
    slListBox->stProps.setProp(pid[P_SLIDE_TIME], T);
    slListBox->stProps.setProp(pid[P_CONST_POS], across);
    slListBox->stProps.setProp(PROPID_TIMER_TIMENOW, 0);
    if (vert)
      slListBox->stProps.stFlags2 |= ST2_SLIDE_Y;
    else
      slListBox->stProps.stFlags2 &= ~ST2_SLIDE_Y;
    slListBox->stProps.stFlags2 |= ST2_SLIDING;
    setEvents(slListBox, EV_TIMER);
    slListBox->scene->markChanged();
    // Sent last, because a handler may delete the box; nothing here touches it afterwards, and
    // callers check isValid before going on.
    if (send_select) slListBox->autoSendEvent(EVENT_SELECT, init, selChild, slListBox->parent, selChild, 0, EVENT_SELECT);
  }

  void endSlideBookkeeping(Object *obj)
  {
    // Clears the slide's state but does not move the list; callers set the final position
    // themselves.
    obj->stProps.setProp(PROPID_TIMER_TIMENOW, 0);
    if (obj->stProps.stFlags2 & ST2_SLIDING)
    {
      obj->stProps.stFlags2 &= ~ST2_SLIDING;
      sliding--;
    }
    // The timer bit is shared, so it stays while another box is still sliding.
    if (sliding <= 0)
    {
      sliding = 0;
      delEvents(obj, EV_TIMER);
    }
    for (int p : {(int)P_START_POS, (int)P_STOP_POS, (int)P_SLIDE_TIME, (int)P_CONST_POS}) obj->stProps.delProp(pid[p]);
  }

  void timerEvent(Object *obj, float dt) override
  {
    // Catches the case where the last sliding box was detached: onDetach lowers the count but
    // leaves the event bit, which is dropped here.
    if (sliding < 1)
    {
      delEvents(obj, EV_TIMER);
      return;
    }
    // While one box slides, ticks also reach boxes that don't, since the event bit is shared.
    if (!(obj->stProps.stFlags2 & ST2_SLIDING)) return;
    Object *l = list(obj);
    if (!l) return;
    const int now = (int)obj->stProps.incProp(PROPID_TIMER_TIMENOW, (int64_t)(dt * 1000.f));
    // Negative while a click's delay lasts: 50 ms into a delay of 200 this is -150, k is clamped
    // to 0 and the list is held at its start.
    const int elapsed = now - (int)obj->stProps.getProp(pid[P_SLIDE_DELAY], 0);
    int T = (int)obj->stProps.getProp(pid[P_SLIDE_TIME], 0);
    int64_t k;
    // A zero or negative time would divide by zero below, so it is reported and the list is put at
    // its end position at once.
    if (T < 1)
    {
      obj->scene->errorMessageF(ObjScene::MSG_ERROR, "behaviour: '%s': slide time <= 0!", getBhvNameSlow());
      k = 1024, T = 0;
    }
    else
    {
      // Progress in fixed point, 0 to 1024, in 64 bits so the products can't overflow. From 0 to
      // -120 in 500 ms, 250 ms elapsed gives k = 512 and a position of -60.
      k = (int64_t)elapsed * 1024 / T;
      k = k < 0 ? 0 : (k > 1024 ? 1024 : k);
    }
    const int start = (int)obj->stProps.getProp(pid[P_START_POS], 0), stop = (int)obj->stProps.getProp(pid[P_STOP_POS], 0);
    const int across = (int)obj->stProps.getProp(pid[P_CONST_POS], 0);
    const int pos = start + (int)(k * (int64_t)(stop - start) / 1024);
    const bool vert = (obj->stProps.stFlags2 & ST2_SLIDE_Y) != 0;
    setPos(l, vert ? across : pos, vert ? pos : across);
    if (elapsed < T)
    {
      if (circular(obj))
      {
        relayout(obj, l);
        // A list moving to lower coordinates uncovers space at its far end, so items are wrapped
        // forward; otherwise backward. With no distance to travel, both sides are filled.
        if (start != stop)
          updateChildPos(obj, l, start > stop, vert);
        else
        {
          updateChildPos(obj, l, false, vert);
          updateChildPos(obj, l, true, vert);
        }
      }
    }
    else
    {
      // Must come before resetChildOffsets, which may start a re-centring slide through runSlide;
      // clearing afterwards would wipe that slide's state. The delay is deleted first as well, so
      // the re-centring does not wait.
      endSlideBookkeeping(obj);
      obj->stProps.delProp(pid[P_SLIDE_DELAY]);
      if (circular(obj)) resetChildOffsets(obj, l);
    }
    checkNoMoreElemnt(obj, pos, false);
    obj->scene->markChanged();
    mark(l);
  }

  // Circular mode.
  struct Span
  {
    // An item's extent along the flow only, in the same coordinates as the box's render element.
    int start, size;
  };
  // An item without a render element gives an empty span at 0 instead of failing.
  static Span span(Object *c, bool vert)
  {
    if (!c->rendElem) return {0, 0};
    return {vert ? c->rendElem->y : c->rendElem->x, vert ? c->rendElem->getBoxSize().y : c->rendElem->getBoxSize().x};
  }
  // The total offset is kept in stProps so later wraps can add to it; top or left is what the
  // layout uses.
  void setOffset(Object *c, bool vert, int off)
  {
    c->stProps.setProp(pid[P_CHILD_OFFSET], off);
    setBoth(c, vert ? PROPID_TOP : PROPID_LEFT, off);
  }

  // Walks outward from the selected item in one direction and moves items that would wrap round to
  // the next free place, so the row looks endless. It needs current positions, so callers lay the
  // list out first.
  void updateChildPos(Object *box, Object *l, bool forward, bool vert)
  {
    const int n = (int)l->children.size();
    if (n < 1 || !box->rendElem) return;
    const int boxStart = vert ? box->rendElem->y : box->rendElem->x;
    const int boxEnd = boxStart + (vert ? box->rendElem->getSize().y : box->rendElem->getSize().x);
    const int gap = strInt(box, P_ITEM_INTERVAL, 0);
    const int sel = itemSel(l);
    if (sel < 0 || sel >= n) return;

    const Span ss = span(l->children[sel], vert);
    // Nonzero when the selected item is wholly past the edge on the side being filled, that is,
    // still on its way in. mouseWheel reads the stored value and ignores the wheel meanwhile.
    const int out = forward ? (boxEnd < ss.start) : (ss.start + ss.size < boxStart);
    if (out != (int)box->stProps.getProp(pid[P_SEL_OUT], 0))
    {
      box->stProps.setProp(pid[P_SEL_OUT], out);
      // With a fast time set, the running slide is sped up while the selected item is out of view
      // and put back to the normal time when it enters. timerEvent picks up the new time on its
      // next tick.
      const int fast = strInt(box, P_FAST_SLIDE_TIME, 0);
      if (fast != 0) box->stProps.setProp(pid[P_SLIDE_TIME], out ? fast : strInt(box, P_SLIDE_TIME, 500));
    }
    // One pass over the items at most: items and gaps of size 0 never fill the range.
    int prev = sel;
    for (int step = 1; step < n; step++)
    {
      const int next = forward ? (prev + 1) % n : (prev + n - 1) % n;
      const Span ps = span(l->children[prev], vert), ns = span(l->children[next], vert);
      // Stops once the next place would begin beyond the box edge; what lies further out can't be
      // seen and needs no move.
      if (forward ? ps.start + ps.size + gap > boxEnd : ps.start - gap < boxStart) break;
      int add = 0;
      // The neighbour in index order lies before this item, so it has wrapped. With ps at 200 and
      // 50 wide, gap 10 and ns at 0, add is 200 + 50 + 10 = 260, which puts it right after ps.
      if (forward && ns.start < ps.start)
        add = (ps.start - ns.start) + ps.size + gap;
      else if (!forward && ns.start > ps.start)
        add = (ps.start - ns.start) - ns.size - gap;
      if (add != 0)
      {
        Object *c = l->children[next];
        setOffset(c, vert, (int)c->stProps.getProp(pid[P_CHILD_OFFSET], 0) + add);
        // Needed inside the loop: the next step measures from the item just moved.
        relayout(box, l);
      }
      prev = next;
    }
  }

  void resetChildOffsets(Object *box, Object *l)
  {
    // Returns the items to their natural order once a slide is over, so offsets don't grow from
    // slide to slide. The selected item may shift by this, hence the new centring at the end.
    if (!box->rendElem || !l->rendElem || l->children.empty()) return;
    const bool vert = vertical(box);
    for (Object *c : l->children) setOffset(c, vert, 0);
    relayout(box, l);
    const int sel = itemSel(l);
    if (sel >= 0 && sel < (int)l->children.size()) runSlide(l, box, l->children[sel], INITIALIZER_INIT, false, true, true);
  }

  void setNoMore(Object *b, bool yes)
  {
    // Presence stands for yes. Leaving early when nothing changes keeps timerEvent, which gets
    // here on each sliding tick, from marking the arrows changed every time.
    const bool has = b->props.getProp(pid[P_NO_MORE_SCROLL]) != nullptr;
    if (has == yes) return;
    b->props.setProp(pid[P_NO_MORE_SCROLL], yes ? b->props.getBuiltinStr(BSID_yes) : nullptr);
    mark(b);
  }

  void checkNoMoreElemnt(Object *box, int pos, bool apply_now)
  {
    // Marks an arrow whose side has nothing left to scroll in. This is a prop for styling only;
    // whether the arrow can be clicked is decided by set_enable elsewhere.
    Object *l = list(box), *up = aux(box, P_BTN_UP), *down = aux(box, P_BTN_DOWN);
    if (!l || !up || !down || !box->rendElem || !l->rendElem || !up->rendElem || !down->rendElem) return;
    const bool vert = vertical(box);
    auto along = [vert](IRenderElem *re) { return vert ? re->getBoxSize().y : re->getBoxSize().x; };
    // With a box of 400, arrows of 40 and a list of 1000, the down arrow is marked when pos + 1000
    // < 360, so below -640, and the up arrow when pos is above 40.
    setNoMore(down, pos + along(l->rendElem) < along(box->rendElem) - along(down->rendElem));
    setNoMore(up, along(up->rendElem) < pos);
    // Used by the quick first run, which restyles the arrows at once; otherwise the changed mark
    // set by setNoMore is relied on.
    if (apply_now)
      for (Object *b : {up, down})
      {
        b->applyCss(true, false);
        b->recalcSize(false);
      }
  }

  // Children added or removed.
  void finishSlideNow(Object *obj, Object *l)
  {
    // Called before items are added or removed: the stored stop position was worked out for the
    // old set of items, so the slide is brought to its end first.
    if (!(obj->stProps.stFlags2 & ST2_SLIDING)) return;
    const bool vert = (obj->stProps.stFlags2 & ST2_SLIDE_Y) != 0;
    const int stop = (int)obj->stProps.getProp(pid[P_STOP_POS], 0), across = (int)obj->stProps.getProp(pid[P_CONST_POS], 0);
    setPos(l, vert ? across : stop, vert ? stop : across);
    if (circular(obj)) resetChildOffsets(obj, l);
    checkNoMoreElemnt(obj, stop, false);
    mark(l);
    // Comes after resetChildOffsets, so a re-centring started there is ended too. The sliding flag
    // was still set at that point, so the count went up only once and one decrement is right.
    endSlideBookkeeping(obj);
  }

  int onInsert(Object *obj, Object *child, int index) override
  {
    // The item goes into the box's array and then into the inner list at the same index, which
    // keeps the two arrays parallel.
    Object *l = list(obj);
    if (l) finishSlideNow(obj, l);
    child->parent = obj;
    // A new item takes over the box's disabled state, and the loop below raises its modal counter
    // to the box's, so it is blocked as long as its siblings are.
    if (is_disabled(obj)) child->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
    while (child->modalCounter < obj->modalCounter) child->incModalDisable();
    // Any index out of range, negative ones included, means append.
    if (index < 0 || index > (int)obj->children.size())
      obj->children.push_back(child);
    else
      obj->children.insert(index, 1, &child);
    if (l)
    {
      obj->scene->addObject(l, child, index);
      if (circular(obj))
      {
        // updateChildPos adds to this value, so a new item begins with no shift.
        child->stProps.setProp(pid[P_CHILD_OFFSET], 0);
        child->props.setProp(PROPID_POSITION, "relative");
      }
    }
    return 1;
  }

  int onRemove(Object *obj, int index) override
  {
    // Index -1 removes all the items. With a list, the items are destroyed through it and only
    // dropped from the box's array; without one the box deletes them itself.
    Object *l = list(obj);
    ObjScene *scene = obj->scene;
    const int cnt = (int)obj->children.size();
    if (index == -1)
    {
      if (!l)
      {
        while (!obj->children.empty())
        {
          Object *c = obj->children.back();
          obj->children.pop_back();
          delete c;
        }
        return 1;
      }
      finishSlideNow(obj, l);
      // Dropped here before delObject destroys the items, so the box holds no pointers to deleted
      // objects while that runs.
      obj->children.clear();
      while (!l->children.empty()) scene->delObject(l, (int)l->children.size() - 1);
      for (int which : {(int)P_BTN_UP, (int)P_BTN_DOWN})
        if (Object *b = aux(obj, which)) set_enable(b, false);
      // Forgets the old selection, so the next one is seen as a change by receiveEvent.
      l->stProps.setProp(pid[P_LAST_SEL], -1);
      return 1;
    }
    if (index < 0 || index >= cnt)
    {
      scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' error in removing children index", getBhvNameSlow());
      return 1;
    }
    if (!l)
    {
      Object *c = obj->children[index];
      obj->children.erase(index);
      delete c;
      return 1;
    }
    finishSlideNow(obj, l);
    obj->children.erase(index);
    int s = itemSel(l);
    int last;
    // The remembered selection must follow its item: with 3 remembered, removing item 1 makes it
    // 2. If the selected item itself goes, -1 makes whatever is selected next count as new.
    if (l->stProps.getPropEx(pid[P_LAST_SEL], last))
    {
      if (index == s)
        l->stProps.setProp(pid[P_LAST_SEL], -1);
      else if (index < last)
        l->stProps.setProp(pid[P_LAST_SEL], last - 1);
    }
    // s was read before the deletion, so it is shifted by hand to match the new numbering used for
    // the arrows below.
    if (index < s) s--;
    if (index < (int)l->children.size()) scene->delObject(l, index);
    const int n = (int)l->children.size();
    Object *btnUp = aux(obj, P_BTN_UP), *down = aux(obj, P_BTN_DOWN);
    if (btnUp && down)
    {
      const bool circ = circular(obj);
      if (s < 1 && !circ)
      {
        set_enable(btnUp, false);
        set_enable(down, n > 1);
      }
      else if (s == n - 1 && !circ)
      {
        set_enable(btnUp, true);
        set_enable(down, false);
      }
      else
      {
        set_enable(btnUp, true);
        set_enable(down, true);
      }
    }
    return 1;
  }

  int onCmd(Object *obj, int cmd, int type, void *data) override
  {
    // Value and child queries are answered by the inner list, while commands about the whole
    // control are spread to the list and both arrows. A wrong type or missing data breaks out of
    // the switch to the warning at the end.
    Object *l = list(obj);
    ObjScene *scene = obj->scene;
    if (!l)
    {
      scene->errorMessageF(ObjScene::MSG_ERROR, "behaviour: '%s' has to be attached first", getBhvNameSlow());
      return 0;
    }
    Object *btnUp = aux(obj, P_BTN_UP), *down = aux(obj, P_BTN_DOWN);
    switch (cmd)
    {
      case 0: set_value_raw(l, type, data); return 1;
      case 1: return get_value_raw(l, type, data) ? 1 : 0;
      case 3:
        if (type != VALUE_TYPE_INT || !data) break;
        *(int *)data = scene->getChildrenCount(l);
        return 1;
      case 4:
        if (type != VALUE_TYPE_INT || !data) break;
        *(Object **)data = scene->getChild(l, *(int *)data);
        return 1;
      case GUI_CMD_FULL_CHANGE_QUERY:
        if (type != VALUE_TYPE_BOOL) break;
        for (Object *o : {l, btnUp, down})
          if (o) o->markFullChanged();
        return 1;
      case GUI_CMD_MODAL_DISABLE:
        if (type != VALUE_TYPE_INT) break;
        for (Object *o : {l, btnUp, down})
          if (o)
          {
            // Only a value of 1 raises the counter; anything else, null data included, lowers it.
            // Calls must therefore come in pairs.
            if (data && *(const int *)data == 1)
              o->incModalDisable();
            else
              o->decModalDisable();
          }
        return 1;
      case 21:
        if (type != VALUE_TYPE_INT || !data) break;
        // Sets the rest point for later slides; -1 means the middle of the box. The list does not
        // move until the next runSlide.
        obj->stProps.setProp(pid[P_ALIGN], *(const int *)data);
        return 1;
      default:
        // These commands are refused without a warning; other unknown ones are logged.
        if (cmd >= 6 && cmd <= 18) return 0;
        break;
    }
    scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd, type);
    return 0;
  }

  // Input.
  void setButtons(Object *obj, int sel, int n, bool circ)
  {
    // Without wrapping, the arrow at the reached end is disabled: of 3 items, item 0 turns up off
    // and item 2 turns down off, and a single item turns both off. No selection (-1) is treated
    // like item 0. In circular mode both stay on.
    Object *btnUp = aux(obj, P_BTN_UP), *down = aux(obj, P_BTN_DOWN);
    if (!btnUp || !down) return;
    if (!circ && sel < 1)
    {
      set_enable(btnUp, false);
      set_enable(down, n > 1);
    }
    else
    {
      set_enable(btnUp, true);
      set_enable(down, n != sel + 1 || circ);
    }
  }

  void replaceSelChildPos(Object *obj, Object *l, int cur, int nw)
  {
    // Run before a circular step so the slide goes on to a neighbour. With 5 items 100 wide and
    // gap 10, stepping from item 4 at 440 to item 0 at 0 adds 440 + 100 + 10 - 0 = 550, so item 0
    // lies just after item 4 and the list moves on by one place.
    const int n = (int)l->children.size();
    const bool vert = vertical(obj);
    const int gap = strInt(obj, P_ITEM_INTERVAL, 0);
    Object *oc = l->children[cur], *nc = l->children[nw];
    const Span os = span(oc, vert), ns = span(nc, vert);
    int add = 0;
    if ((nw == 0 && cur == n - 1) || cur < nw)
    {
      if (ns.start < os.start) add = os.start + os.size + gap - ns.start;
    }
    else if ((cur == 0 && nw == n - 1) || cur > nw)
    {
      if (ns.start > os.start) add = os.start - ns.start - ns.size - gap;
    }
    if (add == 0) return;
    setOffset(nc, vert, (int)nc->stProps.getProp(pid[P_CHILD_OFFSET], 0) + add);
    relayout(obj, l);
  }

  int stepByButton(Object *obj, Object *btn, InitializerType init)
  {
    // Moves the selection itself instead of asking the list to, then starts a slide that also
    // sends the select event. Arrow clicks, their repeats and the wheel all come through here.
    Object *l = list(obj), *up = aux(obj, P_BTN_UP);
    if (!l) return 0;
    const int n = (int)l->children.size(), cur = itemSel(l);
    const bool circ = circular(obj);
    int nw;
    // Up from item 0 of 5 gives 4 in circular mode and stays at 0 otherwise. With nothing
    // selected, up picks the last item in circular mode and item 0 otherwise.
    if (btn == up)
      nw = cur == -1 ? (circ ? n - 1 : 0) : cur == 0 ? (circ ? n - 1 : 0) : cur - 1;
    else
      nw = cur == -1 ? 0 : cur + 1 < n ? cur + 1 : (circ ? 0 : cur);
    // Done before the early return, so the arrows are brought up to date even when the step
    // changes nothing.
    setButtons(obj, nw, n, circ);
    if (nw < 0 || nw >= n || nw == cur || !obj->rendElem || !l->children[nw]->rendElem) return 0;
    if (cur >= 0 && cur < n)
    {
      Object *c = l->children[cur];
      c->props.setProp(PROPID_SELECTED, (const char *)nullptr);
      mark(c);
      logChanged(c);
      if (circ) replaceSelChildPos(obj, l, cur, nw);
    }
    l->stProps.setProp(PROPID_ITEM_SEL, nw);
    // Remembered at once, so a select event that reports this same item later is not taken for a
    // new change.
    l->stProps.setProp(pid[P_LAST_SEL], nw);
    Object *c = l->children[nw];
    c->props.setProp(PROPID_SELECTED, BSID_yes);
    mark(c);
    logChanged(c);
    mark(l);
    // runSlide measures the new item through its render element, so the list is laid out again
    // after the selected props have moved.
    relayout(obj, l);
    runSlide(l, obj, c, init, true, false);
    // The select event sent by runSlide may have removed the box.
    if (!obj->isValid()) return 10;
    // Arrow steps slide at once; only a direct click on an item waits.
    obj->stProps.delProp(pid[P_SLIDE_DELAY]);
    mark(obj);
    return 10;
  }

  int receiveEvent(Object *obj, int ev, Object *sender, void *data, InitializerType init) override
  {
    // Gathers the events of the three helpers: clicks from an arrow become steps, and a select
    // from the list becomes a slide to the chosen item. The event's sender tells them apart.
    Object *l = list(obj), *up = aux(obj, P_BTN_UP), *down = aux(obj, P_BTN_DOWN);
    const bool fromBtn = sender && (sender == up || sender == down);
    if (ev == EVENT_CLICK || ev == EVENT_CLICK_REPEAT) return fromBtn ? stepByButton(obj, sender, init) : 0;
    if (ev == EVENT_PUSHED) return fromBtn ? 10 : 0;
    if (ev == EVENT_SELECT)
    {
      if (!l) return 0;
      // The list has already changed its selection when this arrives, so the previous one has to
      // come from P_LAST_SEL.
      const int prev = (int)l->stProps.getProp(pid[P_LAST_SEL], -1), now = itemSel(l);
      l->stProps.setProp(pid[P_LAST_SEL], now);
      setButtons(obj, now, (int)l->children.size(), circular(obj));
      if (init == INITIALIZER_INPUT)
      {
        // Announced before the slide and even if the same item was picked again; only the slide
        // depends on a change. The handler may remove the box, hence the check that follows.
        obj->autoSendEvent(EVENT_CHANGE_VALUE, INITIALIZER_INPUT, nullptr, nullptr, nullptr, 7, -1);
        if (!obj->isValid() || prev == now) return 0;
        runSlide(l, obj, sender, INITIALIZER_INPUT, data != nullptr, false);
        if (!obj->isValid()) return 10;
        const char *d = obj->finalProps.getProp(pid[P_SLIDE_DELAY]);
        // Holds the list still for a moment after a click, 200 ms unless styled, which leaves time
        // for a second click on the same spot. timerEvent subtracts it from the elapsed time.
        obj->stProps.setProp(pid[P_SLIDE_DELAY], d ? atoi(d) : 200);
      }
      else
      {
        if (prev == now) return 0;
        runSlide(l, obj, sender, init, data != nullptr, false);
        if (!obj->isValid()) return 10;
        obj->stProps.delProp(pid[P_SLIDE_DELAY]);
      }
      mark(obj);
      return 10;
    }
    if (ev == EVENT_DBL_CLICK && l && sender && (sender == l || sender->parent == l))
    {
      obj->autoSendEvent(EVENT_DBL_CLICK, INITIALIZER_INPUT, nullptr, nullptr, nullptr, 7, -1);
      return 10;
    }
    return 0;
  }

  static const char *const sc_defaults[7];
  // Parallel to sc_defaults, not to the enum, where activate comes before home; change the two
  // arrays together.
  static constexpr int sc_order[7] = {P_SC_UP, P_SC_DOWN, P_SC_LEFT, P_SC_RIGHT, P_SC_HOME, P_SC_END, P_SC_ACTIVATE};

  void regHotKeys(Object *obj) override
  {
    // The key text is read from finalProps and the registered shortcut is stored in stProps under
    // the same id, where inGroup finds it. The defaults apply only when the prop is absent.
    for (int i = 0; i < 7; i++)
    {
      const char *s = obj->finalProps.getProp(pid[sc_order[i]]);
      obj->stProps.setProp(pid[sc_order[i]], obj->scene->regShortcut(s ? s : sc_defaults[i]));
    }
  }
  void clearHotKeys(Object *obj) override
  {
    for (int i = 0; i < 7; i++) obj->stProps.delProp(pid[sc_order[i]]);
  }

  bool inGroup(Object *obj, int which, int sc) const
  {
    // After clearHotKeys the prop is gone and -1 is passed as the shortcut.
    return obj->scene->isShortcutInGroup((int)obj->stProps.getProp(pid[which], -1), sc);
  }

  int processShortcut(Object *obj, int sc, bool pressed) override
  {
    // Set while the list is handling a shortcut passed on below, so one that comes back here does
    // not go round in a loop.
    if (blockEvent) return 0;
    ObjScene *scene = obj->scene;
    const bool vert = vertical(obj);
    for (int i = 0; i < 2; i++)
    {
      // Only the pair of keys along the flow drives the arrows: left and right for a horizontal
      // box, up and down for a vertical one. The other pair falls through to the tests below.
      if (!inGroup(obj, i ? (vert ? P_SC_DOWN : P_SC_RIGHT) : (vert ? P_SC_UP : P_SC_LEFT), sc)) continue;
      Object *b = aux(obj, i ? P_BTN_DOWN : P_BTN_UP);
      if (!b) return 0;
      if (is_disabled(b)) return 2;
      bool flag = pressed;
      // The key is played as a push on the arrow, so press and release both go there and the step
      // follows from the arrow's own click event.
      b->sendEvent(b, BHV_EVENT_KEY_PUSH, INITIALIZER_INPUT, &flag);
      if (obj->isValid()) mark(obj);
      return 10;
    }
    Object *l = list(obj);
    for (int end = 0; end < 2; end++)
    {
      if (!inGroup(obj, end ? P_SC_END : P_SC_HOME, sc)) continue;
      // Home, End and activate act on the press; the release is answered without doing anything.
      if (!pressed) return 2;
      if (!l || l->children.empty()) return 0;
      return obj->sendEvent(l, end ? BHV_EVENT_SELECT_LAST : BHV_EVENT_SELECT_FIRST, INITIALIZER_INPUT, nullptr) ? 10 : 0;
    }
    if (inGroup(obj, P_SC_ACTIVATE, sc))
    {
      if (!pressed) return 2;
      if (!l || l->children.empty()) return 10;
      const int sel = itemSel(l);
      if (sel < 0 || sel >= (int)l->children.size()) return 10;
      Object *item = l->children[sel];
      // Kept because the select handler may delete the box, and the pointer alone could not show
      // that. The uid lookup proves the box is still there before the second event goes out.
      const unsigned uid = obj->uid;
      if (item->sendEvent(obj->parent, EVENT_SELECT, INITIALIZER_INPUT, item))
      {
        if (scene->findObjByUid(uid, nullptr) == obj && item->isValid())
          item->sendEvent(obj->parent, EVENT_ACTIVATE, INITIALIZER_INPUT, item);
      }
      else if (scene->userEventNotify)
      {
        // If the parent did not take the event, the scene's listener gets a select and then a
        // double click in place of activate.
        scene->userEventNotify->onGuiEvent(EVENT_SELECT, obj, item, INITIALIZER_INPUT);
        if (scene->findObjByUid(uid, nullptr) == obj && item->isValid())
          scene->userEventNotify->onGuiEvent(EVENT_DBL_CLICK, obj, item, INITIALIZER_INPUT);
      }
      return 10;
    }
    if (!l) return 0;
    int res = 0;
    bool taken;
    {
      FlagScope g(blockEvent);
      taken = scene->sendShortcutToBhv(l, sc, pressed, &res);
    }
    return taken ? 1 : 0;
  }

  int processAccessKeys(Object *obj, int ak, bool released) override
  {
    int res = 0;
    bool done = false;
    // The up arrow is asked first, and the down arrow only if the key was not taken and the box
    // still exists.
    if (Object *btnUp = aux(obj, P_BTN_UP)) done = obj->scene->sendAccessKeyToBhvUp(btnUp, ak, released, &res);
    if (!done && obj->isValid())
      if (Object *btnDown = aux(obj, P_BTN_DOWN)) obj->scene->sendAccessKeyToBhvUp(btnDown, ak, released, &res);
    return res;
  }

  int sendEventToObj(Object *obj, short x, short y, int kind, int btn, bool up, int state)
  {
    // Passes a mouse event to both arrows and combines their answers. The guard stops the event
    // from coming back to the box while the scene handles it; the second arrow is looked up only
    // if the box outlived the first.
    if (lockedEvent) return 0;
    FlagScope g(lockedEvent);
    char marker = 0;
    int r = 0;
    if (Object *b = aux(obj, P_BTN_UP)) r |= obj->scene->eventMouse(x, y, kind, btn, state & 0xFF, up, b, marker);
    if (obj->isValid())
      if (Object *b = aux(obj, P_BTN_DOWN)) r |= obj->scene->eventMouse(x, y, kind, btn, state & 0xFF, up, b, marker);
    return r;
  }

  // A left-button event on the list's visible part, off both arrows, goes to the inner list as well (its items
  // may lie under the arrows, which are drawn over them). The box also hears clicks outside it: those, and
  // any other release that misses the visible part, only tell the list to drop a press it holds.
  int mouseLBtn(Object *obj, short x, short y, bool up, int state) override
  {
    if (lockedEvent) return 0;
    Object *btnUp = aux(obj, P_BTN_UP), *btnDown = aux(obj, P_BTN_DOWN);
    const bool onArrow = (btnUp && btnUp->hitTest(x, y)) || (btnDown && btnDown->hitTest(x, y));
    // Decided before the arrows get the event, because their handlers may step the list or remove
    // the box, and the answer has to fit what was under the pointer when the button moved.
    const bool toList = !onArrow && !(state & 0x40000000) && inListView(obj, x, y);
    int r = sendEventToObj(obj, x, y, 1, 0, up, state);
    if (!obj->isValid()) return r;
    if (toList)
      r |= sendEventToList(obj, x, y, up, state & (0xFF | (int)0x80000000));
    else if (up)
      sendEventToList(obj, x, y, up, (state & 0xFF) | 0x40000000);
    return r;
  }

  // Straight to the inner list's behaviours: the scene's own pass over the list would add its pressed-state
  // variants from the list's own flags, which never see these events.
  int sendEventToList(Object *obj, short x, short y, bool up, int state)
  {
    Object *l = list(obj);
    if (!l || lockedEvent || (l->stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE | OBJFLAG_DISABLED)) || l->modalCounter > 0)
      return 0;
    FlagScope g(lockedEvent);
    // Lifted only while the list's behaviours handle this event and put back if the list still
    // exists.
    l->stProps.setProp(ownerRoutedPid, 0);
    int r = 0;
    // Runs backwards and checks the list each time, since a handler may remove it.
    for (intptr_t i = l->behaviours.size() - 1; i >= 0 && l->isValid(); i--)
    {
      IBehaviour *b = l->behaviours[i];
      if ((b->getEventMask() & 0x1) && b->overrides(BHV_SLOT_MOUSE_L_BTN))
        r |= b->mouseLBtn(l, x, y, up, state);
    }
    if (l->isValid()) l->stProps.setProp(ownerRoutedPid, 1);
    return r;
  }

  Object *dragBox(ObjScene *scene)
  {
    // Turns the stored uid back into an object. If that object no longer exists, the uid is
    // cleared and the drag is over.
    if (!scrollUid) return nullptr;
    Object *o = scene->findObjByUid(scrollUid, nullptr);
    if (!o) scrollUid = 0;
    return o;
  }

  int mouseExtBtn(Object *obj, short x, short y, int btn, bool up, int state) override
  {
    if (btn != DRAG_BTN) return sendEventToObj(obj, x, y, 2, btn, up, state);
    ObjScene *scene = obj->scene;
    if (!up)
    {
      // A press that misses the box, or a repeated one while this box is already dragging with the
      // capture, is treated as an ordinary button event for the arrows.
      if (!obj->hitTest(x, y) || (dragBox(scene) == obj && scene->mouseCaptureObj == obj))
        return sendEventToObj(obj, x, y, 2, btn, up, state);
      Object *l = list(obj);
      scene->mouseCaptureReq = obj;
      scrollUid = obj->uid;
      scrollMoving = false;
      scrollSx = x, scrollSy = y;
      scrollSpx = scrollSpy = 0;
      if (l) l->finalProps.getPropInt2(PROPID_POS, scrollSpx, scrollSpy);
      // Only bits the shared mask lacks are added, so the release takes nothing that init set.
      setEvents(obj, DRAG_BITS & ~BHV_MASK_LISTBOX_SLIDE);
      return 10;
    }
    // Gives up the capture only if this box holds it and the drag is its own.
    if (scene->mouseCaptureObj == obj && dragBox(scene) == obj) scene->mouseCaptureReq = nullptr;
    scrollUid = 0;
    if (DRAG_BITS & ~BHV_MASK_LISTBOX_SLIDE) delEvents(obj, DRAG_BITS & ~BHV_MASK_LISTBOX_SLIDE);
    return 0;
  }

  int mouseMove(Object *obj, short x, short y, int state) override
  {
    ObjScene *scene = obj->scene;
    Object *l = list(obj);
    // Without a drag on this box, moves go to the arrows. During one, the list follows the pointer
    // directly and the selection does not change.
    if (dragBox(scene) != obj || !l) return sendEventToObj(obj, x, y, 4, 0, false, state);
    const int dx = x - scrollSx, dy = y - scrollSy;
    const int thr = HumanInput::stg_pnt.dragThreshold;
    // The press already holds the capture, so the threshold is kept per drag: a press that stays put moves
    // nothing.
    if (!scrollMoving && abs(dx) < thr && abs(dy) < thr) return 0;
    scrollMoving = true;
    scene->mouseCaptureReq = obj;
    int px = scrollSpx, py = scrollSpy;
    const IPoint2 bs = obj->rendElem ? IPoint2(obj->rendElem->width, obj->rendElem->height) : IPoint2(0, 0);
    const IPoint2 ls = l->rendElem ? IPoint2(l->rendElem->width, l->rendElem->height) : IPoint2(0, 0);
    if (vertical(obj))
    {
      py = scrollSpy + dy;
      // Moves that go too far are dropped, not clamped. With a box 400 and a list 1000 high, py
      // may run from 200 - 1000 = -800 to 200, so either end of the list can reach the middle.
      // Only the direction of the drag is checked, so the pointer can always bring the list back.
      if ((dy > 0 && py > bs.y / 2) || (dy < 0 && py < bs.y / 2 - ls.y)) return 10;
    }
    else
    {
      px = scrollSpx + dx;
      if ((dx > 0 && px > bs.x / 2) || (dx < 0 && px < bs.x / 2 - ls.x)) return 10;
    }
    setPos(l, px, py);
    scene->markChanged();
    mark(l);
    return 10;
  }

  int mouseWheel(Object *obj, short, short, bool up, int) override
  {
    // In circular mode the wheel waits until the selected item is in view again, so quick turns
    // cannot run the selection far ahead of the slide.
    if (circular(obj) && obj->stProps.getProp(pid[P_SEL_OUT], 0) != 0) return 0;
    if (obj->finalProps.cmpProp(PROPID_DISABLE_WHEEL, BSID_yes)) return 0;
    Object *b = aux(obj, up ? P_BTN_UP : P_BTN_DOWN);
    if (!b) return 0;
    if (is_disabled(b)) return 2;
    // Plays the turn as a click on the matching arrow, so it wraps, stops at the ends and sends
    // events exactly as a click does.
    receiveEvent(obj, EVENT_CLICK, b, nullptr, INITIALIZER_INPUT);
    return 6;
  }
};

const char *const SlideListBoxBhv::sc_defaults[7] = {"Up", "Down", "Left", "Right", "Home", "End", "Enter"};

static SlideListBoxBhv slide_list_box_bhv;

void register_std_behaviour_slideList_box() { register_gui_behaviour(&slide_list_box_bhv); }
} // namespace vegui
