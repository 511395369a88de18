// "button": presses of the left mouse button, the activation shortcut, the access key and the key push of the
// list behaviours become "pushed", "click", "click_repeat", "dbl_click" and "r_click".
#include <veGUI/behaviour.h>
#include <veGUI/bhvUtils.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>
#include <memory/vestaMem.h>

namespace vegui
{
// Turns mouse, shortcut, access key and key push input into button events along two separate
// paths. The mouse path rests on the scene's capture: a press asks for it, and a release counts
// only for the object that holds it. The key paths meet in keyPush, which remembers held objects
// by uid in a list shared by the buttons and mirrors that in OBJFLAG2_PRESSED. List and flag have
// to change together, and clearHotKeys and onFocus undo both when a press can no longer end
// normally.
class ButtonBhv final : public IBehaviour
{
public:
  ButtonBhv() : pushed(midmem)
  {
    overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_EXT_BTN | BHV_SLOT_RECEIVE_EVENT | BHV_SLOT_ON_ACCESS_KEY |
                      BHV_SLOT_PROCESS_SHORTCUT;
  }

  bool init() override
  {
    if (!setBehaviourId("button"))
      return false;
    eventMask = BHV_MASK_BUTTON;
    shortcutActivatePid = add_prop_name_id("shortcutActivate");
    upPid = add_prop_name_id("up");
    pushed.clear();
    return true;
  }

  int onAttach(Object *obj) override
  {
    obj->props.setProp(PROPID_INTERACTIVE, BSID_yes);
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes);
      markChanged(obj);
    }
    return 0;
  }

  void onDetach(Object *obj) override
  {
    obj->props.setProp(PROPID_INTERACTIVE, BSID_no);
    if (ObjScene::isShortcutOnHover)
    {
      obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_no);
      markChanged(obj);
    }
    intptr_t at = pushed.find((int)obj->uid);
    if (at >= 0)
      pushed.erase(at);
    clearHotKeys(obj);
  }

  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}

  void regHotKeys(Object *obj) override
  {
    const char *sc = obj->finalProps.getProp(shortcutActivatePid);
    obj->stProps.setProp(shortcutActivatePid, obj->scene->regShortcut(sc ? sc : "Space"));
  }

  void clearHotKeys(Object *obj) override
  {
    obj->stProps.delProp(shortcutActivatePid);
    // A held key is forgotten together with its shortcut, without a click. The search matters
    // because the object need not be in the list.
    intptr_t at = findPushed(obj);
    if (at >= 0)
      pushed.erase(at);
    obj->stProps.stFlags2 &= ~OBJFLAG2_PRESSED;
    regEffect(obj);
  }

  int mouseLBtn(Object *obj, short, short, bool up, int state) override
  {
    ObjScene *scene = obj->scene;
    if (!up)
    {
      if (state & (0x40000000 | 0x20000000))
        return 0;
      scene->mouseCaptureReq = obj;
      send(obj, EVENT_PUSHED, nullptr);
      return 6;
    }
    if (obj != scene->mouseCaptureObj)
      return 0;
    // The capture is given up before the state is tested, so a release that sends no click still
    // frees the mouse.
    scene->mouseCaptureReq = nullptr;
    if (state & 0x40000000)
      return 0;
    // Nothing touches obj after this call, because a handler of the event may delete it.
    send(obj, (state & (int)0x80000000) ? EVENT_DBL_CLICK : EVENT_CLICK, nullptr);
    return 6;
  }

  int mouseExtBtn(Object *obj, short, short, int button, bool up, int state) override
  {
    if (!up || button != 2 || (state & 0x40000000))
      return 0;
    bool yes = true;
    // The handlers get the address of a local variable, so the data is valid only while the event
    // is being sent.
    send(obj, EVENT_R_CLICK, &yes);
    return 2;
  }

  int processShortcut(Object *obj, int sc, bool pressed) override
  {
    if (!obj->scene->isShortcutInGroup((int)obj->stProps.getProp(shortcutActivatePid, -1), sc))
      return 0;
    return keyPush(obj, pressed);
  }

  // The access key reports the release, keyPush expects the press, hence the negation.
  int onAccessKey(Object *obj, bool released) override { return keyPush(obj, !released); }

  int receiveEvent(Object *obj, int ev, Object *, void *data, InitializerType) override
  {
    if (ev != BHV_EVENT_KEY_PUSH || !data)
      return 0;
    return keyPush(obj, *(const bool *)data);
  }

  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }

  int onFocus(Object *obj, Object *focus_obj, int ev) override
  {
    if (ev != 0x8000000 || !focus_obj)
      return 0;
    // The object looked up is focus_obj, which need not be obj. Its press is cancelled without a
    // click, and a key release that comes later finds no uid in keyPush and sends nothing.
    intptr_t at = pushed.find((int)focus_obj->uid);
    if (at < 0)
      return 0;
    pushed.erase(at);
    focus_obj->stProps.stFlags2 &= ~OBJFLAG2_PRESSED;
    regEffect(focus_obj);
    focus_obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    obj->scene->markChanged();
    report_changed(focus_obj);
    return 6;
  }

  int shortcutActivatePid = -1, upPid = -1;
  // Uids of the objects held down by a key, a shortcut or a key push.
  Tab<int> pushed;

private:
  static void send(Object *obj, int ev, void *data)
  {
    obj->autoSendEvent(ev, INITIALIZER_INPUT, data, nullptr, nullptr, 7, -1);
  }
  static void regEffect(Object *obj)
  {
    if (obj->stProps.stFlags & OBJFLAG_TRANSITION)
      obj->scene->regEffectObj(obj, false);
  }
  static void markChanged(Object *obj)
  {
    obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    obj->scene->markChanged();
  }
  intptr_t findPushed(const Object *obj) const
  {
    for (intptr_t i = pushed.size() - 1; i >= 0; i--)
      if (pushed[i] == (int)obj->uid)
        return i;
    return -1;
  }

  int keyPush(Object *obj, bool pressed)
  {
    // The handlers of the events may delete obj: only the scene is used after them.
    ObjScene *scene = obj->scene;
    if (pressed)
    {
      regEffect(obj);
      // The flag tells a first press from a repeat: press, press, release gives "pushed",
      // "click_repeat", "click".
      if (!(obj->stProps.stFlags2 & OBJFLAG2_PRESSED))
      {
        int uid = (int)obj->uid;
        pushed.insert(pushed.size(), 1, &uid, 16);
        obj->stProps.stFlags2 |= OBJFLAG2_PRESSED;
        send(obj, EVENT_PUSHED, nullptr);
      }
      else
        send(obj, EVENT_CLICK_REPEAT, nullptr);
    }
    else
    {
      // A release without a remembered press, for example after onFocus cancelled it, is logged
      // and answered with 0, so the button does not click.
      intptr_t at = findPushed(obj);
      if (at < 0)
      {
        if (!obj->isValid())
          return 10;
        const char *name = obj->props.getProp(PROPID_NAME), *up = obj->props.getProp(upPid);
        scene->errorMessageF(ObjScene::MSG_INFO, "bhvButton key not precessed: [%s][%s]", name ? name : "", up ? up : "");
        return 0;
      }
      // The press is wiped before "click" goes out. A handler then sees the button released, and
      // if it deletes the object no uid is left in the list.
      pushed.erase(at);
      obj->stProps.stFlags2 &= ~OBJFLAG2_PRESSED;
      regEffect(obj);
      send(obj, EVENT_CLICK, nullptr);
    }
    // Checked after the events and before obj is written to again; a deleted object ends the call
    // here.
    if (!obj->isValid())
      return 10;
    obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    report_changed(obj);
    scene->markChanged();
    return 10;
  }
};

// Built on first use: its list lives on an allocator that static initialisation may not have yet.
static ButtonBhv &button_bhv()
{
  static ButtonBhv b;
  return b;
}

void register_std_behaviour_button() { register_gui_behaviour(&button_bhv()); }
} // namespace vegui
