// "check": a two-state check box kept in the object's "value" ("yes" when checked, absent otherwise).
#include <veGUI/behaviour.h>
#include <veGUI/bhvUtils.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>
#include <string.h>

namespace vegui
{
// Keeps a check box whose truth is the "value" property, with the CHECKED bit as its mirror for
// styling. Mouse, access key, shortcuts and value commands work out the wanted state and hand it
// to applyState, the one place that changes it after the attach. applyState ignores a state that
// is already set, so one real change gives one event.
class CheckBoxBhv final : public IBehaviour
{
public:
  static constexpr uint32_t CHECKED = 0x10000000, PUSHED = 0x40000000;

  CheckBoxBhv() { overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_ON_ACCESS_KEY | BHV_SLOT_PROCESS_SHORTCUT; }

  bool init() override
  {
    if (!setBehaviourId("check"))
      return false;
    eventMask = BHV_MASK_CHECK;
    shortcutActivatePid = add_prop_name_id("shortcutActivate");
    shortcutSetPid = add_prop_name_id("shortcutSet");
    shortcutUnsetPid = add_prop_name_id("shortcutUnset");
    textCheckedPid = add_prop_name_id("textChecked");
    textUncheckedPid = add_prop_name_id("textUnchecked");
    return true;
  }

  int onAttach(Object *obj) override
  {
    // The old bits are kept to see whether the mirror was out of step with the value; only then is
    // the object marked for restyling here.
    const uint32_t was = obj->stProps.stFlags2;
    if (isChecked(obj))
      obj->stProps.stFlags2 |= CHECKED;
    else
      obj->stProps.stFlags2 &= ~CHECKED;
    // The style was applied before the attach: a box that comes checked is styled again.
    if (was != obj->stProps.stFlags2)
    {
      obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
      obj->scene->markChanged();
    }
    if (!obj->props.getProp(PROPID_PADDING))
      obj->props.setProp(PROPID_PADDING, "h,0,0,0");
    setCaption(obj, isChecked(obj));
    obj->props.setProp(PROPID_INTERACTIVE, BSID_yes);
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes);
      obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    }
    return 6;
  }

  void onDetach(Object *obj) override
  {
    // The bit goes but "value" stays, so a later attach finds the box in the same state.
    obj->stProps.stFlags2 &= ~CHECKED;
    clearHotKeys(obj);
    obj->props.setProp(PROPID_INTERACTIVE, BSID_no);
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_no);
      obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    }
  }

  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}

  void regHotKeys(Object *obj) override
  {
    const struct
    {
      int pid;
      const char *def;
    } keys[] = {{shortcutActivatePid, "Space"}, {shortcutSetPid, ""}, {shortcutUnsetPid, ""}};
    for (const auto &k : keys)
    {
      // Each text found, or its default, is registered, and the group is stored in stProps under
      // the same id for processShortcut.
      const char *s = obj->finalProps.getProp(k.pid);
      obj->stProps.setProp(k.pid, obj->scene->regShortcut(s ? s : k.def));
    }
  }

  void clearHotKeys(Object *obj) override
  {
    obj->stProps.delProp(shortcutActivatePid);
    obj->stProps.delProp(shortcutSetPid);
    obj->stProps.delProp(shortcutUnsetPid);
  }

  int mouseLBtn(Object *obj, short, short, bool up, int state) override
  {
    ObjScene *scene = obj->scene;
    const bool foreign = (state & (0x20000000 | 0x40000000)) != 0;
    if (!up)
    {
      // A press only asks for the capture, and not while some object already has it. The toggle
      // waits for the release over the captured box.
      if (!foreign && !scene->mouseCaptureObj)
        scene->mouseCaptureReq = obj;
      return 0;
    }
    if (obj != scene->mouseCaptureObj)
      return 0;
    scene->mouseCaptureReq = nullptr;
    // A foreign release frees the capture but leaves the state alone.
    if (!foreign)
      applyState(obj, !isChecked(obj), INITIALIZER_INPUT);
    return 6;
  }

  int onAccessKey(Object *obj, bool fire) override
  {
    // fire comes with the release: the pushed look ends first, then the state flips. This order
    // leaves obj untouched after the event.
    setPushed(obj, !fire);
    if (fire)
      applyState(obj, !isChecked(obj), INITIALIZER_INPUT);
    return 10;
  }

  int processShortcut(Object *obj, int sc, bool down) override
  {
    ObjScene *scene = obj->scene;
    if (scene->isShortcutInGroup((int)obj->stProps.getProp(shortcutActivatePid, -1), sc))
    {
      setPushed(obj, down);
      if (!down)
        applyState(obj, !isChecked(obj), INITIALIZER_INPUT);
      return 10;
    }
    // Unlike the activation key, these two act on the press and set a fixed state, so pressing
    // "shortcutSet" on a checked box changes nothing and sends no event. If a key is in both
    // groups, set wins.
    const bool set = scene->isShortcutInGroup((int)obj->stProps.getProp(shortcutSetPid, -1), sc);
    if (!set && !scene->isShortcutInGroup((int)obj->stProps.getProp(shortcutUnsetPid, -1), sc))
      return 0;
    if (!down)
      return 2;
    applyState(obj, set, INITIALIZER_INPUT);
    return 10;
  }

  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }

  int onCmd(Object *obj, int cmd, int type, void *data) override
  {
    if (cmd >= 6 && cmd <= 18)
      return 0;
    if (cmd == 19 || cmd == 20)
      return 1;
    if (cmd == 1 && type == VALUE_TYPE_BOOL && data)
    {
      *(bool *)data = isChecked(obj);
      return 1;
    }
    if (cmd == 0 && data && (type == VALUE_TYPE_BOOL || type == VALUE_TYPE_INT))
    {
      // Any integer but zero means checked, so 2 checks the box as 1 does. The command answers 1
      // even when the state was already the wanted one.
      const bool v = type == VALUE_TYPE_BOOL ? *(const bool *)data : *(const int *)data != 0;
      // A value set by the program is no click of the user.
      applyState(obj, v, INITIALIZER_INTERNAL_EVENT);
      return 1;
    }
    obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd,
      type);
    return 0;
  }

  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

  int shortcutActivatePid = -1, shortcutSetPid = -1, shortcutUnsetPid = -1, textCheckedPid = -1, textUncheckedPid = -1;

private:
  static bool isChecked(const Object *obj)
  {
    // The comparison is exact: "Yes" or "1" counts as unchecked. It reads props, so a value found
    // only in finalProps does not count.
    const char *v = obj->props.getProp(PROPID_VALUE);
    return v && strcmp(v, "yes") == 0;
  }
  void setCaption(Object *obj, bool checked) const
  {
    // A box without a text for the new state keeps the caption it has.
    if (const char *t = obj->props.getProp(checked ? textCheckedPid : textUncheckedPid))
      obj->props.setProp(PROPID_TEXT, t);
  }
  static void setPushed(Object *obj, bool on)
  {
    if (on)
      obj->stProps.stFlags2 |= PUSHED;
    else
      obj->stProps.stFlags2 &= ~PUSHED;
    obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    obj->scene->markChanged();
  }
  void applyState(Object *obj, bool checked, InitializerType init)
  {
    // This also ends loops: a listener that writes the same value back while handling the event
    // gets no further event.
    if (checked == isChecked(obj))
      return;
    if (checked)
    {
      obj->props.setProp(PROPID_VALUE, BSID_yes);
      obj->stProps.stFlags2 |= CHECKED;
    }
    else
    {
      obj->props.setProp(PROPID_VALUE, (const char *)nullptr);
      obj->stProps.stFlags2 &= ~CHECKED;
    }
    // Value, bit and caption are all in place before the event goes out, so its handlers read the
    // new state.
    setCaption(obj, checked);
    obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    report_changed(obj);
    obj->scene->markChanged();
    // Behaviours hear "click", the listener "change_value".
    obj->autoSendEvent(EVENT_CLICK, init, nullptr, nullptr, nullptr, 7, EVENT_CHANGE_VALUE);
  }
};

static CheckBoxBhv check_box_bhv;

void register_std_behaviour_check_box() { register_gui_behaviour(&check_box_bhv); }
} // namespace vegui
