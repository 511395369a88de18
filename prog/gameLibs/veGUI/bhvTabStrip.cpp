// "tabstrip": the row of tab headers of a tabs container. A click, Left/Right/Home/End or a value set selects
// a header and shows its page; with "manualSwitch" the application is told which tab was asked for instead.
#include <veGUI/behaviour.h>
#include <veGUI/bhvUtils.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <string.h>

namespace vegui
{
namespace
{
// selectTab calls this for each header and page whose properties it writes. The flag is set before
// the report goes out, so whoever handles the report already finds the object marked.
void mark_reported(Object *obj)
{
  obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  report_changed(obj);
}

// Ignores case. A null v, meaning an absent property, matches nothing, not even an empty s. s
// itself must not be null, which onCmd ensures by testing data first.
bool same(const char *v, const char *s) { return v && !vd_stricmp(v, s); }

} // namespace

// One static instance serves every strip, so what belongs to a single strip lives in its stProps:
// the manualSwitch flag, the shortcut ids and, under PROPID_SELECTED, the index of the current
// header.
class TabStripBhv final : public IBehaviour
{
public:
  TabStripBhv() { overriddenSlots = BHV_SLOT_RECEIVE_EVENT | BHV_SLOT_PROCESS_SHORTCUT; }

  int manualSwitchPid = -1, panelPid = -1;
  // The order is shared with the defaults in regHotKeys and the switch in processShortcut; all
  // three have to change together.
  int shortcutPids[4] = {-1, -1, -1, -1}; // Left, Right, Home, End

  bool init() override
  {
    if (!setBehaviourId("tabstrip"))
      return false;
    manualSwitchPid = add_prop_name_id("manualSwitch");
    eventMask = BHV_MASK_TABSTRIP;
    shortcutPids[0] = add_prop_name_id("shortcutLeft");
    shortcutPids[1] = add_prop_name_id("shortcutRight");
    shortcutPids[2] = add_prop_name_id("shortcutHome");
    shortcutPids[3] = add_prop_name_id("shortcutEnd");
    panelPid = add_prop_name_id("panel");
    return true;
  }

  int onAttach(Object *obj) override
  {
    obj->scene->errorMessageF(ObjScene::MSG_INFO, "attached TabStrip to %p", (const void *)obj);
    // Read at attach only: later code looks at the 0 or 1 in stProps, so a changed property counts
    // from the next attach. The comparison is case-sensitive, so "Yes" gives 0.
    const char *m = obj->finalProps.getProp(manualSwitchPid);
    obj->stProps.setProp(manualSwitchPid, m && !strcmp(m, "yes") ? 1 : 0);
    return 0;
  }
  void onDetach(Object *obj) override { clearHotKeys(obj); }
  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}

  void clearHotKeys(Object *obj) override
  {
    for (int pid : shortcutPids)
      obj->stProps.delProp(pid);
  }
  void regHotKeys(Object *obj) override
  {
    static const char *const defaults[4] = {"Left", "Right", "Home", "End"};
    for (int k = 0; k < 4; k++)
    {
      // An absent and an empty property both fall back to the default key, so an empty string
      // doesn't switch a shortcut off.
      const char *s = obj->finalProps.getProp(shortcutPids[k]);
      obj->stProps.setProp(shortcutPids[k], obj->scene->regShortcut(s && *s ? s : defaults[k]));
    }
  }

  int receiveEvent(Object *obj, int ev, Object *sender, void *, InitializerType init) override
  {
    if (ev == EVENT_CLICK_REPEAT || ev == EVENT_PUSHED)
      return 10;
    if (ev != EVENT_CLICK)
      return 0;
    intptr_t i = obj->children.size() - 1;
    for (; i >= 0; i--)
      if (obj->children[i] == sender)
        break;
    // The sender has to be a direct child of the strip; a click from anything else is left
    // unhandled.
    if (i < 0)
      return 0;
    if (obj->stProps.getProp(manualSwitchPid, 0))
      notifySelect(obj, sender, init);
    else
      selectTab(obj, (int)i);
    return 10;
  }

  // The position of the matching shortcut in shortcutPids picks the target tab. The release of a
  // matching key is answered with the same 2 as the press, but only the press switches.
  int processShortcut(Object *obj, int sc, bool pressed) override
  {
    int k = 0;
    for (; k < 4; k++)
      if (obj->scene->isShortcutInGroup((int)obj->stProps.getProp(shortcutPids[k], -1), sc))
        break;
    if (k == 4)
      return 0;
    if (!pressed)
      return 2;
    const int n = (int)obj->children.size();
    int t;
    // The defaults decide what happens with no current tab: Left starts from n and reaches the
    // last header, Right starts from -1 and reaches header 0.
    switch (k)
    {
      case 0: t = (int)obj->stProps.getProp(PROPID_SELECTED, n) - 1; break;
      case 1: t = (int)obj->stProps.getProp(PROPID_SELECTED, -1) + 1; break;
      case 2: t = 0; break;
      default: t = n - 1; break;
    }
    // There is no wrap-around: with three tabs and 2 selected, Right gives 3 and nothing changes.
    // An empty strip ends here too, since Home gives 0 and End gives -1.
    if (t < 0 || t >= n)
      return 2;
    if (obj->stProps.getProp(manualSwitchPid, 0))
      notifySelect(obj, obj->children[t], INITIALIZER_INPUT);
    else
      selectTab(obj, t);
    return 2;
  }

  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }

  int onCmd(Object *obj, int cmd, int type, void *data) override
  {
    if (cmd >= 6 && cmd <= 18)
      return 0;
    if (cmd == 19 || cmd == 20)
      return 1;
    // A value set goes straight to selectTab and doesn't look at manualSwitch, so an application
    // that was notified of a request can carry it out this way.
    if (cmd == 0 && type == 2 && data)
    {
      const char *s = (const char *)data;
      // Headers are tried from last to first, each against all four texts, so of several matches
      // the highest index wins. Without a match control reaches the warning below and 0 is
      // returned.
      for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
      {
        Object *hd = obj->children[i];
        if (same(hd->finalProps.getProp(panelPid), s) || same(hd->finalProps.getProp(PROPID_VALUE), s) ||
            same(hd->finalProps.getProp(PROPID_NAME), s) || same(pageValue(obj, hd), s))
        {
          selectTab(obj, (int)i);
          return 1;
        }
      }
    }
    else if (cmd == 1)
    {
      int sel;
      if (!obj->stProps.getPropEx(PROPID_SELECTED, sel) || sel < 0 || sel >= (int)obj->children.size())
      {
        obj->scene->errorMessageF(ObjScene::MSG_ERROR, "behaviour: '%s' has to be attached first", getBhvNameSlow());
        return 0;
      }
      if (type == 2 && data)
      {
        Object *hd = obj->children[sel];
        // Hands out the stored pointer, not a copy. An empty header value counts as missing and
        // the page's value takes its place; the result can still be null while 1 is returned.
        const char *v = hd->finalProps.getProp(PROPID_VALUE);
        *(const char **)data = v && *v ? v : pageValue(obj, hd);
        return 1;
      }
    }
    obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(),
      cmd, type);
    return 0;
  }

  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

  // Relies on the links TabsBhv::onAttach stores in each header: PROPID_TABID is the page's index
  // in the container, PROPID_TABID2 the header's own index in the strip.
  void selectTab(Object *strip, int i)
  {
    Object *c = strip->parent;
    if (i < 0 || i >= (int)strip->children.size() || !c)
      return;
    const int cn = (int)c->children.size();
    const int cur = (int)strip->stProps.getProp(PROPID_SELECTED, -1);
    Object *hd = strip->children[i];
    int p;
    // A header without a page carries -1. This and the range check below come before any write, so
    // a failed request leaves the current tab as it was.
    if (!hd->stProps.getPropEx(PROPID_TABID, p) || p < 0)
      return;
    if (p >= cn)
    {
      strip->scene->errorMessage(ObjScene::MSG_ERROR, "TabStrip index error[1]");
      return;
    }
    // The old tab is cleared before the new one is set. When the current tab is selected again,
    // both are the same objects, and the reverse order would leave its page hidden.
    if (cur >= 0 && cur < (int)strip->children.size())
    {
      Object *old = strip->children[cur];
      old->props.setProp(PROPID_SELECTED, (const char *)nullptr);
      mark_reported(old);
      const int64_t q = old->stProps.getProp(PROPID_TABID, 0);
      if (q >= 0 && q < cn)
      {
        Object *op = c->children[q];
        op->props.setProp(PROPID_DISPLAY, BSID_hide);
        mark_reported(op);
      }
    }
    Object *page = c->children[p];
    mark_reported(page);
    hd->props.setProp(PROPID_SELECTED, BSID_yes);
    mark_reported(hd);
    page->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
    strip->stProps.setProp(PROPID_SELECTED, hd->stProps.getProp(PROPID_TABID2, 0));
    strip->scene->markChanged();
  }

private:
  // The final "value" of a header's page, for a page index that is a child of the container and not the
  // strip itself (a page may well sit at index 0 when the strip comes last).
  static const char *pageValue(Object *strip, Object *hd)
  {
    Object *c = strip->parent;
    int p;
    if (!c || !hd->stProps.getPropEx(PROPID_TABID, p) || p < 0 || p >= (int)c->children.size() ||
        c->children[p] == strip)
      return nullptr;
    return c->children[p]->finalProps.getProp(PROPID_VALUE);
  }

  // Changes no state: the current tab stays until the application selects one itself, and without
  // a listener the request has no effect.
  static void notifySelect(Object *strip, Object *hd, InitializerType init)
  {
    if (ObjScene::IUserEventNotify *l = strip->scene->userEventNotify)
      l->onGuiEvent(EVENT_SELECT, hd, nullptr, init);
  }
};

static TabStripBhv tab_strip_bhv;

void register_std_behaviour_tab_strip() { register_gui_behaviour(&tab_strip_bhv); }
} // namespace vegui
