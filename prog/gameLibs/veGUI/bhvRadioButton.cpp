// "radiobutton": one option of a group (the children of one parent with the same "re-type", compared without
// regard to case) in which a selection deselects the selected sibling and is reported to the listener.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <stdint.h>
#include <string.h>

namespace vegui
{
// Selection lives in two places that change together: the ST2_SELECTED state bit and the
// "selected" property. The mouse, access key, shortcut and command handlers all go through
// select(), which clears the selected sibling first, then marks the option and tells the listener.
// deselect() sends no event of its own. The object keeps no per-option data beyond the shortcut's
// property id, so one instance serves all radio buttons.
class RadioButtonBhv final : public IBehaviour
{
public:
  enum : uint32_t
  {
    ST2_SELECTED = 0x10000000,
  };

  // One id used in two stores: finalProps holds the key text, stProps the registered shortcut
  // handle. It is -1 until init() has run.
  int shortcutActivatePid = -1;

  RadioButtonBhv() { overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_ON_ACCESS_KEY | BHV_SLOT_PROCESS_SHORTCUT; }

  bool init() override
  {
    if (!setBehaviourId("radiobutton"))
      return false;
    eventMask = BHV_MASK_RADIOBUTTON;
    shortcutActivatePid = add_prop_name_id("shortcutActivate");
    return true;
  }

  int onAttach(Object *obj) override
  {
    // The yes is copied into props because onCmd() answers queries from props; a value present in
    // finalProps alone would be reported as not selected.
    if (obj->finalProps.cmpProp(PROPID_SELECTED, "yes"))
    {
      obj->stProps.stFlags2 |= ST2_SELECTED;
      obj->props.setProp(PROPID_SELECTED, BSID_yes);
    }
    obj->props.setProp(PROPID_INTERACTIVE, BSID_yes);
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes);
      obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    }
    return 2;
  }

  void onDetach(Object *obj) override
  {
    obj->props.setProp(PROPID_INTERACTIVE, BSID_no);
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_no);
      obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    }
    // Drops the stored handle, after which processShortcut() falls back to -1 for this object.
    clearHotKeys(obj);
  }

  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}

  void regHotKeys(Object *obj) override
  {
    // Space stands in for a missing property only; an empty string is passed on as it is.
    const char *sc = obj->finalProps.getProp(shortcutActivatePid);
    obj->stProps.setProp(shortcutActivatePid, obj->scene->regShortcut(sc ? sc : "Space"));
  }
  void clearHotKeys(Object *obj) override { obj->stProps.delProp(shortcutActivatePid); }

  int mouseLBtn(Object *obj, short, short, bool up, int) override
  {
    // The option reacts to the press. The release changes nothing.
    if (up)
      return 0;
    select(obj, INITIALIZER_INPUT);
    return 6;
  }

  int onAccessKey(Object *obj, bool released) override
  {
    if (released)
      return 2;
    select(obj, INITIALIZER_INPUT);
    return 10;
  }

  int processShortcut(Object *obj, int sc, bool pressed) override
  {
    if (!obj->scene->isShortcutInGroup((int)obj->stProps.getProp(shortcutActivatePid, -1), sc))
      return 0;
    // The release of a matching shortcut gives the same result code as the press but selects
    // nothing.
    if (pressed)
      select(obj, INITIALIZER_INPUT);
    return 10;
  }

  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }

  int onCmd(Object *obj, int cmd, int type, void *data) override
  {
    // These commands are turned down quietly, without the warning at the end.
    if (cmd >= 6 && cmd <= 18)
      return 0;
    if (cmd == 19 || cmd == 20)
      return 1;
    if (cmd == 0 && data && (type == VALUE_TYPE_INT || type == VALUE_TYPE_BOOL))
    {
      // Only the first byte counts, for an int as for a bool.
      if (*(const uint8_t *)data)
      {
        // Set before select(), which returns early for an already selected option and would then
        // mark nothing.
        obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
        select(obj, INITIALIZER_INTERNAL_EVENT);
      }
      else
        deselect(obj);
      return 1;
    }
    if (cmd == 1 && data && type == VALUE_TYPE_BOOL)
    {
      *(bool *)data = obj->props.getProp(PROPID_SELECTED) != nullptr;
      return 1;
    }
    if (cmd == 1 && data && type == VALUE_TYPE_STR)
    {
      // The caller receives a pointer, not a copy of the text, and must not free it.
      const char *v = obj->props.getProp(PROPID_SELECTED);
      *(const char **)data = v ? v : "no";
      return 1;
    }
    obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd,
      type);
    return 0;
  }

  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

private:
  static void markChanged(Object *o)
  {
    o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    o->scene->markChanged();
  }
  static void logChanged(Object *o)
  {
    // Both texts may be missing, and a null pointer must not reach %s.
    const char *text = o->props.getProp(PROPID_TEXT), *tag = o->props.getProp(PROPID_TAG);
    o->scene->errorMessageF(ObjScene::MSG_INFO, "isChanged: [%s][%s]", text ? text : "", tag ? tag : "");
  }
  // Two options without a "re-type" share a group, while one with and one without do not: null and
  // null match, "Size" and "size" match, null and "size" differ.
  static bool sameGroup(const Object *a, const Object *b)
  {
    const char *ta = a->finalProps.getProp(PROPID_RE_TYPE), *tb = b->finalProps.getProp(PROPID_RE_TYPE);
    if (!ta || !tb)
      return !ta && !tb;
    return vd_stricmp(ta, tb) == 0;
  }
  static void deselect(Object *o)
  {
    o->stProps.stFlags2 &= ~ST2_SELECTED;
    // Null rather than "no", since a bool query in onCmd() reports any non-null value as selected.
    o->props.setProp(PROPID_SELECTED, (const char *)nullptr);
    markChanged(o);
  }

  // Selecting an already selected option ends at once, so a repeated press sends no second event.
  static void select(Object *obj, InitializerType init)
  {
    // Any "selected" counts, "no" included: that is how options have always been described.
    if (obj->finalProps.getProp(PROPID_SELECTED) || !obj->parent)
      return;
    Object *was = nullptr;
    Tab<Object *> &sib = obj->parent->children;
    // The signed index lets the loop end at -1, also for an empty list. It stops at the first
    // selected sibling from the back, so one call deselects at most one.
    for (intptr_t i = (intptr_t)sib.size() - 1; i >= 0; i--)
    {
      Object *c = sib[i];
      if (c != obj && sameGroup(c, obj) && c->finalProps.cmpProp(PROPID_SELECTED, "yes"))
      {
        was = c;
        deselect(c);
        logChanged(c);
        break;
      }
    }
    obj->stProps.stFlags2 |= ST2_SELECTED;
    obj->props.setProp(PROPID_SELECTED, BSID_yes);
    markChanged(obj);
    logChanged(obj);
    // Called last, so the listener finds both options already updated. The previous option is null
    // when the group had no selection, and init tells user input from a command.
    if (ObjScene::IUserEventNotify *u = obj->scene->userEventNotify)
      u->onGuiEvent(EVENT_CHANGE_VALUE, obj, was, init);
  }
};

static RadioButtonBhv radio_button_bhv;

void register_std_behaviour_radio_button() { register_gui_behaviour(&radio_button_bhv); }
} // namespace vegui
