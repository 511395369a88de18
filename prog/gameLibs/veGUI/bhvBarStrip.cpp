// "barstrip": the children are the bars of an accordion. The first layout stacks them, a click, Up/Down or a
// value set starts a slide of 10 pixels a step, and the content panel of the selected bar (a child of the
// strip's parent, linked by the bar's "tabId") is shown once the slide ends.
#include <veGUI/behaviour.h>
#include <veGUI/bhvUtils.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace vegui
{
namespace
{
// Runs an accordion with one shared behaviour object, while the state of a strip sits in its own
// properties and flag bits. onAttach flags the strip for a first layout, which afterRecalc does
// once. Clicks, shortcuts and set commands all end in startSwitch, which hides the old panel,
// stores the old and the target index and arms the timer; timerEvent then moves the bars step by
// step. The selection changes in the last step, so until then the strip still reports the old bar.
// endAnimation ends a slide and drops the timer once the shared count runs out.
enum : uint32_t
{
  ST2_ANIMATING = 0x800000,
  ST2_FIRST_LAYOUT = 0x8000000,
};

void mark_changed(Object *obj)
{
  obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  obj->scene->markChanged();
}

// These read layout results and give 0 for an object without a render element, so such a bar takes
// no room in the sums below.
int height_of(Object *o) { return o->rendElem ? o->rendElem->height : 0; }
int box_height(Object *o) { return o->rendElem ? o->rendElem->getBoxSize().y : 0; }
int margin_t(Object *o) { return o->rendElem ? o->rendElem->marginT : 0; }
int margin_b(Object *o) { return o->rendElem ? o->rendElem->marginB : 0; }
int margin_l(Object *o) { return o->rendElem ? o->rendElem->marginL : 0; }

void set_pos(Object *o, int x, int y)
{
  o->props.setPropInt2(PROPID_POS, x, y);
  o->finalProps.setPropInt2(PROPID_POS, x, y);
}

// The content panel of a bar, or null.
Object *panel_of(Object *strip, Object *bar)
{
  Object *parent = strip->parent;
  if (!parent)
    return nullptr;
  // A bar without a tabId counts as 0, the parent's first child. The id stays in 64 bits until the
  // range check, so a huge value cannot wrap round to a valid index.
  int64_t id = bar->stProps.getProp(PROPID_TABID, 0);
  Object *p = id >= 0 && id < (int64_t)parent->children.size() ? parent->children[id] : nullptr;
  // The strip is itself among the parent's children. Without this test an id that names the strip
  // would make startSwitch hide the strip.
  return p == strip ? nullptr : p;
}

} // namespace

class BarStripBhv final : public IBehaviour
{
public:
  BarStripBhv() { overriddenSlots = BHV_SLOT_RECEIVE_EVENT | BHV_SLOT_PROCESS_SHORTCUT; }

  // bar_strip_bhv is the one object registered, so both counts run over the strips together and
  // belong to none of them.
  int layoutCount = 0, animCount = 0;
  int shortcutUpPid = -1, shortcutDownPid = -1, paddingTabsPid = -1, fracPid = -1;

  bool init() override
  {
    if (!setBehaviourId("barstrip"))
      return false;
    eventMask = BHV_MASK_BARSTRIP;
    shortcutUpPid = add_prop_name_id("shortcutUp");
    shortcutDownPid = add_prop_name_id("shortcutDown");
    paddingTabsPid = add_prop_name_id("padding-tabs");
    fracPid = add_prop_name_id(":bar-strip-frac");
    return true;
  }

  int onAttach(Object *obj) override
  {
    obj->scene->errorMessage(ObjScene::MSG_INFO, "attached BarStrip");
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes);
      obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    }
    if (obj->children.empty())
      return 0;
    // The first layout overwrites position, pos and width of the bars; popProps in onDetach
    // answers this push.
    for (Object *c : obj->children)
      c->pushProps();
    obj->scene->markChanged();
    setEvents(obj, EV_AFTER_CHILDREN_POS);
    layoutCount++;
    obj->stProps.stFlags2 |= ST2_FIRST_LAYOUT;
    return 2;
  }

  void onDetach(Object *obj) override
  {
    clearHotKeys(obj);
    for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
    {
      Object *c = obj->children[i];
      c->popProps();
      c->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    }
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_no);
      obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    }
  }

  void regHotKeys(Object *obj) override
  {
    // finalProps holds the shortcut as text. The group that regShortcut returns goes into stProps
    // under the same property id, where processShortcut looks it up.
    const char *up = obj->finalProps.getProp(shortcutUpPid), *down = obj->finalProps.getProp(shortcutDownPid);
    obj->stProps.setProp(shortcutUpPid, obj->scene->regShortcut(up ? up : "Up"));
    obj->stProps.setProp(shortcutDownPid, obj->scene->regShortcut(down ? down : "Down"));
  }

  void clearHotKeys(Object *obj) override
  {
    obj->stProps.delProp(shortcutUpPid);
    obj->stProps.delProp(shortcutDownPid);
  }

  void afterRecalc(Object *obj, int) override
  {
    // The flag is cleared at the end, so later recalculations leave the bars where a slide has put
    // them. Without a render element the flag stays set and the layout waits for another call.
    if (!(obj->stProps.stFlags2 & ST2_FIRST_LAYOUT) || !obj->rendElem)
      return;
    if (!obj->children.empty())
    {
      // timerEvent takes its lowest stop from the same element, so the two choices have to agree.
      IRenderElem *area = obj->parent && obj->parent->rendElem ? obj->parent->rendElem : obj->rendElem;
      const IPoint2 size = area->getSize();
      const char *pad_s = obj->finalProps.getProp(paddingTabsPid);
      const int pad = pad_s ? atoi(pad_s) : 5;
      int y = 0;
      for (intptr_t i = 0; i < obj->children.size(); i++)
      {
        Object *c = obj->children[i];
        c->props.setProp(PROPID_POSITION, BSID_absolute);
        c->props.setPropInt2(PROPID_POS, 0, y);
        c->finalProps.setPropInt2(PROPID_POS, 0, y);
        c->props.setPropInt(PROPID_WIDTH, size.x);
        c->finalProps.setPropInt(PROPID_WIDTH, size.x);
        mark_changed(c);
        const char *sel = c->props.getProp(PROPID_SELECTED);
        if (sel && *sel)
        {
          // Bars after the selected one go to the bottom and leave a gap for the panel. rest
          // includes the selected bar itself: with size.y 400, three bars of 30, "padding-tabs" 5
          // and bar 0 selected, rest is 90 and y becomes 305, so bar 1 lands at 305 and bar 2 at
          // 335.
          int rest = 0;
          for (intptr_t j = i; j < obj->children.size(); j++)
            rest += box_height(obj->children[j]);
          y = size.y - (pad + rest);
        }
        else
          y += box_height(c);
      }
    }
    obj->stProps.stFlags2 &= ~ST2_FIRST_LAYOUT;
    layoutCount = layoutCount <= 0 ? 0 : layoutCount - 1;
    if (layoutCount == 0)
      delEvents(obj, EV_AFTER_CHILDREN_POS);
  }

  int receiveEvent(Object *obj, int ev, Object *sender, void *, InitializerType) override
  {
    if (ev == 1 || ev == 2)
      return 10;
    if (ev != 0)
      return 0;
    intptr_t i = obj->children.size() - 1;
    for (; i >= 0; i--)
      if (obj->children[i] == sender)
        break;
    if (i < 0)
      obj->scene->errorMessage(ObjScene::MSG_ERROR, "element not found");
    else
      startSwitch(obj, (int)i);
    return 2;
  }

  int processShortcut(Object *obj, int sc, bool down) override
  {
    ObjScene *scene = obj->scene;
    const int n = (int)obj->children.size();
    int step;
    int64_t from;
    // With bar 1 of 3 selected, Up asks for 0 and Down for 2. There is no wrap-around: from bar 0
    // Up asks for -1, which startSwitch drops.
    if (scene->isShortcutInGroup((int)obj->stProps.getProp(shortcutUpPid, -1), sc))
      step = -1, from = obj->stProps.getProp(PROPID_SELECTED, n);
    else if (scene->isShortcutInGroup((int)obj->stProps.getProp(shortcutDownPid, -1), sc))
      step = 1, from = obj->stProps.getProp(PROPID_SELECTED, 0);
    else
      return 0;
    if (down)
      startSwitch(obj, (int)(from + step));
    return 2;
  }

  void timerEvent(Object *obj, float dt) override
  {
    if (animCount <= 0)
    {
      delEvents(obj, EV_TIMER);
      return;
    }
    if (!(obj->stProps.stFlags2 & ST2_ANIMATING))
      return;
    // Whole hundredths go to "timer-timenow"; the rest is kept, so acts shorter than 0.01 s still add up.
    // The small bias stops a float step such as 0.005 s from falling just short of a whole hundredth.
    const double total = obj->stProps.getPropFloat(fracPid, 0.f) + (double)dt * 100.0;
    const double whole = floor(total + 1e-4);
    // The bias can lift whole above total: 0.99995 gives 1, and the clamp keeps the remainder from
    // going below zero. For a total of 1.6, one is counted and 0.6 is kept.
    obj->stProps.setProp(fracPid, pack_float_prop((float)fmax(0.0, total - whole)));
    const int64_t now = obj->stProps.incProp(PROPID_TIMER_TIMENOW, (int64_t)whole);
    if (now <= obj->stProps.getProp(PROPID_TIMER_TIME, 0))
      return;

    const int o = (int)obj->stProps.getProp(PROPID_TIMER_VAR, 0), t = (int)obj->stProps.getProp(PROPID_VAR, 0);
    if (o == t)
    {
      endAnimation(obj);
      return;
    }
    const int n = (int)obj->children.size();
    if (n == 0)
    {
      obj->scene->errorMessage(ObjScene::MSG_ERROR, "children count = 0");
      endAnimation(obj);
      return;
    }
    // The indices were stored when the slide began and the bars may have changed since, so they
    // are checked again before children is indexed with them.
    if (o < 0 || o >= n || t < 0 || t >= n)
    {
      obj->scene->errorMessageF(ObjScene::MSG_ERROR, "behaviour: '%s' index error", getBhvNameSlow());
      endAnimation(obj);
      return;
    }
    IRenderElem *sre = obj->rendElem;
    const int sx = sre ? sre->x : 0, sy = sre ? sre->y : 0;
    auto rel_x = [&](Object *c) { return c->rendElem ? c->rendElem->x - sx : 0; };
    auto rel_y = [&](Object *c) { return c->rendElem ? c->rendElem->y - sy : 0; };
    Object *bo = obj->children[o];
    const int L = rel_y(bo);
    bool last = false;
    if (t < o)
    {
      // Bars t + 1 to o slide down, led by the old bar, which stops 2 pixels above the next bar or
      // above the bottom of the area. A last bar of 30 without margins in an area of 400 stops at
      // 368: from 360 the step to 370 is cut to 368 and ends the slide.
      int limit;
      if (o + 1 < n)
        limit = rel_y(obj->children[o + 1]) - height_of(bo) - margin_b(bo) - margin_t(bo) - 2;
      else
      {
        IRenderElem *pre = obj->parent && obj->parent->rendElem ? obj->parent->rendElem : sre;
        limit = (pre ? pre->getSize().y : 0) - height_of(bo) - margin_b(bo) - margin_t(bo) - 2;
      }
      // The margin comes off because set_pos wants the position before margins; otherwise the bar
      // would gain its top margin again on each step.
      int y = L - margin_t(bo) + 10;
      if (y > limit)
        y = limit, last = true;
      const int x = rel_x(bo) - margin_l(bo);
      set_pos(bo, x, y);
      // The other bars are stacked upward from the leading one instead of being moved on their
      // own, which keeps the gaps between them at 2 pixels.
      for (int j = o - 1; j > t; j--)
      {
        Object *b = obj->children[j];
        y -= height_of(b) + margin_b(b) + 2;
        set_pos(b, x, y);
      }
    }
    else
    {
      // Here t > o, so o + 1 is a valid index. Bars o + 1 to t slide up until the first sits 2
      // pixels under the old bar: with that bar at 0 and 30 high the limit is 32, and a step from
      // 35 to 25 stops there.
      Object *next = obj->children[o + 1];
      const int limit = L + height_of(bo) + 2;
      int y = rel_y(next) - margin_t(next) - 10;
      if (y < limit)
        y = limit, last = true;
      const int x = rel_x(next) - margin_l(next);
      for (int j = o + 1; j <= t; j++)
      {
        Object *b = obj->children[j];
        set_pos(b, x, y);
        y += height_of(b) + 2;
      }
    }
    for (Object *c : obj->children)
      c->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    if (last)
    {
      endAnimation(obj);
      if (Object *p = panel_of(obj, obj->children[t]))
      {
        p->stProps.stFlags &= ~OBJFLAG_HIDE;
        p->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
        p->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
      }
      Object *bt = obj->children[t];
      // The marks on the bars and the index on the strip have to change together: afterRecalc
      // reads the marks, startSwitch and onCmd the index.
      bo->props.setProp(PROPID_SELECTED, (const char *)nullptr);
      bt->props.setProp(PROPID_SELECTED, BSID_yes);
      obj->stProps.setProp(PROPID_SELECTED, t);
      bo->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
      bt->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
      obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    }
    obj->stProps.setProp(PROPID_TIMER_TIMENOW, 0);
    obj->scene->markChanged();
  }

  int onCmd(Object *obj, int cmd, int type, void *data) override
  {
    if (cmd >= 6 && cmd <= 18)
      return 0;
    if (cmd == 19 || cmd == 20)
      return 1;
    const int n = (int)obj->children.size();
    if (cmd == 0 && type == 1 && data)
    {
      startSwitch(obj, *(const int *)data);
      return 1;
    }
    if (cmd == 0 && type == 2)
    {
      const char *s = (const char *)data;
      // The search runs from the end, so of several bars with the same value the last one wins. A
      // string that matches nothing falls through to the warning and 0.
      for (int i = n - 1; s && i >= 0; i--)
      {
        Object *bar = obj->children[i];
        if (matches(bar->finalProps.getProp(PROPID_VALUE), s) || matches(pageValue(obj, bar), s))
        {
          startSwitch(obj, i);
          return 1;
        }
      }
    }
    else if (cmd == 1 && (type == 1 || type == 2) && data)
    {
      int sel;
      if (!obj->stProps.getPropEx(PROPID_SELECTED, sel) || sel < 0 || sel >= n)
      {
        obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' index error", getBhvNameSlow());
        return 0;
      }
      if (type == 1)
        *(int *)data = sel;
      else
      {
        Object *bar = obj->children[sel];
        // The bar's own value goes before that of its panel. The caller gets the stored pointer
        // and not a copy, and it is null when neither has a value.
        const char *v = bar->finalProps.getProp(PROPID_VALUE);
        *(const char **)data = v ? v : pageValue(obj, bar);
      }
      return 1;
    }
    obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(),
      cmd, type);
    return 0;
  }

  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

private:
  static bool matches(const char *v, const char *s) { return v && !vd_stricmp(v, s); }

  // The final "value" of a bar's content panel, for a panel index that is a child of the parent and not the
  // strip itself.
  static const char *pageValue(Object *strip, Object *bar)
  {
    Object *p = panel_of(strip, bar);
    int id;
    // panel_of reads a missing tabId as 0. Asking for it here keeps an unlinked bar from answering
    // to the value of the parent's first child.
    if (!p || p == strip || !bar->stProps.getPropEx(PROPID_TABID, id))
      return nullptr;
    return p->finalProps.getProp(PROPID_VALUE);
  }

  void startSwitch(Object *obj, int t)
  {
    const char *tag = obj->props.getProp(PROPID_TAG);
    if (!tag || vd_stricmp(tag, "bar_strip"))
      return;
    const int n = (int)obj->children.size();
    int s;
    if (!obj->stProps.getPropEx(PROPID_SELECTED, s) || s < 0)
    {
      obj->scene->errorMessage(ObjScene::MSG_ERROR, "element 'BarStrip' not flag selected");
      return;
    }
    if (s >= n)
    {
      obj->scene->errorMessage(ObjScene::MSG_ERROR, "BarStrip index error");
      return;
    }
    // Requests past either end and for the bar already selected stop here, before any state is
    // touched.
    if (t < 0 || t >= n || t == s)
      return;
    obj->stProps.setProp(PROPID_VAR, t);
    obj->stProps.setProp(PROPID_TIMER_VAR, s);
    obj->stProps.stFlags2 |= ST2_ANIMATING;
    setEvents(obj, EV_TIMER);
    obj->scene->markChanged();
    animCount++;
    if (Object *p = panel_of(obj, obj->children[s]))
    {
      p->props.setProp(PROPID_DISPLAY, BSID_hide);
      mark_changed(p);
    }
  }

  void endAnimation(Object *obj)
  {
    obj->stProps.stFlags2 &= ~ST2_ANIMATING;
    // Another strip may still be sliding, so the timer event stays until the shared count is used
    // up.
    if (--animCount <= 0)
    {
      animCount = 0;
      delEvents(obj, EV_TIMER);
    }
  }
};

static BarStripBhv bar_strip_bhv;

void register_std_behaviour_bar_strip() { register_gui_behaviour(&bar_strip_bhv); }
} // namespace vegui
