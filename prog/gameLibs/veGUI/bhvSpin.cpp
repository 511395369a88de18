// "spin": an unbounded counter stepped by an up and a down button child, the wheel and two hot keys.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/bhvEdit.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>

namespace vegui
{
// One static instance serves every object with this behaviour, so what differs between objects
// lives in their stProps: the counter under PROPID_VAR and the two registered shortcut ids. Button
// clicks, the wheel and the hot keys all end in step(), which changes the counter and then
// announces it, while onCmd() writes the counter without an event.
class SpinBhv final : public IBehaviour
{
public:
  int shortcutDownPid = -1, shortcutUpPid = -1;

  SpinBhv() { overriddenSlots = BHV_SLOT_MOUSE_WHEEL | BHV_SLOT_RECEIVE_EVENT | BHV_SLOT_PROCESS_SHORTCUT; }

  bool init() override
  {
    if (!setBehaviourId("spin"))
      return false;
    eventMask = BHV_MASK_SPIN;
    shortcutDownPid = add_prop_name_id("shortcutDown");
    shortcutUpPid = add_prop_name_id("shortcutUp");
    return true;
  }

  int onAttach(Object *obj) override
  {
    ObjScene *s = obj->scene;
    s->errorMessage(ObjScene::MSG_INFO, "attached Spin");
    // Seeds the counter from the value property, or with 0 when there is none. Later changes go to
    // PROPID_VAR in stProps and are not written back to the value property.
    obj->stProps.setProp(PROPID_VAR, obj->finalProps.getPropInt(PROPID_VALUE, 0));

    Object *up = s->createObject(obj, -1, -1);
    Object *down = s->createObject(obj, -1, -1);
    // Old children go before the generated pair comes in. Up must be inserted first and down
    // second, because receiveEvent() adds 1 for child 0 and subtracts 1 for child 1.
    edit_internal::destroy_children(obj);
    edit_internal::insert_generated_child(obj, up);
    edit_internal::insert_generated_child(obj, down);

    // Looked up without adding names: a scene that never mentions them has nothing to copy.
    const int fgPid = get_prop_name_id("buttonForegroundTex"), bgPid = get_prop_name_id("buttonbackground-image");
    // A negative id means the name is unknown, so the lookup is skipped and the buttons get a null
    // image property.
    const char *fg = fgPid >= 0 ? obj->finalProps.getProp(fgPid) : nullptr;
    const char *bg = bgPid >= 0 ? obj->finalProps.getProp(bgPid) : nullptr;
    const struct
    {
      Object *b;
      const char *tag, *pos;
    } buttons[] = {{up, "SpinButtonUp", "0,0"}, {down, "SpinButtonDown", "0, ph-h"}};
    for (const auto &b : buttons)
    {
      ObjDynProps &p = b.b->props;
      p.setProp(PROPID_TAG, b.tag);
      p.setProp(PROPID_RE_TYPE, "9rect");
      p.setProp(PROPID_POSITION, BSID_absolute);
      p.setProp(PROPID_POS, b.pos);
      p.setProp(PROPID_FONT, obj->finalProps.getProp(PROPID_FONT));
      p.setProp(PROPID_COLOR, obj->finalProps.getProp(PROPID_COLOR));
      p.setProp(PROPID_FG_IMG, fg);
      p.setProp(PROPID_BG_IMG, bg);
    }
    for (const auto &b : buttons)
    {
      b.b->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
      const char *text = b.b->props.getProp(PROPID_TEXT);
      s->errorMessageF(ObjScene::MSG_INFO, "isChanged: [%s][%s]", text ? text : "", b.tag);
    }
    obj->applyCss(true, false);
    s->markChanged();
    return 6;
  }

  void onDetach(Object *obj) override
  {
    clearHotKeys(obj);
    edit_internal::destroy_children(obj);
  }

  void timerEvent(Object *, float) override {}

  void afterRecalc(Object *obj, int) override
  {
    // The sizes come from the object's own element, so nothing is done until that exists and
    // exactly two children are present.
    if (obj->children.size() != 2 || !obj->rendElem)
      return;
    // Half the height by integer division: an element of 100 by 41 gives two buttons of 100 by 20.
    const int w = obj->rendElem->width, h = obj->rendElem->height / 2;
    for (Object *b : obj->children)
    {
      // Written to both containers: props feeds later style passes, and finalProps makes the size
      // available at once.
      b->props.setPropInt2(PROPID_SIZE, w, h);
      b->finalProps.setPropInt2(PROPID_SIZE, w, h);
    }
  }

  void regHotKeys(Object *obj) override
  {
    const char *up = obj->finalProps.getProp(shortcutUpPid), *down = obj->finalProps.getProp(shortcutDownPid);
    // The registered id is kept in stProps under the same key that holds the shortcut's text in
    // finalProps, so clearHotKeys() can drop it without touching the text.
    obj->stProps.setProp(shortcutUpPid, obj->scene->regShortcut(up ? up : "Up"));
    obj->stProps.setProp(shortcutDownPid, obj->scene->regShortcut(down ? down : "Down"));
  }

  void clearHotKeys(Object *obj) override
  {
    obj->stProps.delProp(shortcutDownPid);
    obj->stProps.delProp(shortcutUpPid);
  }

  int mouseWheel(Object *obj, short, short, bool up, int) override
  {
    if (obj->finalProps.cmpProp(PROPID_DISABLE_WHEEL, "yes"))
      return 0;
    step(obj, up ? 1 : -1, INITIALIZER_INPUT);
    return 2;
  }

  int receiveEvent(Object *obj, int ev, Object *sender, void *, InitializerType init) override
  {
    const int which = buttonIndex(obj, sender);
    if (ev == EVENT_CLICK || ev == EVENT_CLICK_REPEAT)
    {
      if (which < 0)
        return 0;
      step(obj, which == 0 ? 1 : -1, init);
      return 10;
    }
    if (ev == EVENT_PUSHED)
      return which < 0 ? 0 : 10;
    return 0;
  }

  int processShortcut(Object *obj, int sc, bool pressed) override
  {
    ObjScene *s = obj->scene;
    int d;
    // Up is tested first, so a shortcut that belongs to both groups counts up.
    if (s->isShortcutInGroup((int)obj->stProps.getProp(shortcutUpPid, -1), sc))
      d = 1;
    else if (s->isShortcutInGroup((int)obj->stProps.getProp(shortcutDownPid, -1), sc))
      d = -1;
    else
      return 0;
    // A release is answered but changes nothing, so a press and its release move the counter once.
    if (!pressed)
      return 2;
    step(obj, d, INITIALIZER_INPUT);
    return 10;
  }

  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }

  int onCmd(Object *obj, int cmd, int type, void *data) override
  {
    // These commands return 0 without the warning that unsupported ones get below.
    if (cmd >= 6 && cmd <= 18)
      return 0;
    if (cmd == 19 || cmd == 20)
      return 1;
    if (type == VALUE_TYPE_INT && data && cmd == 0)
    {
      obj->stProps.setProp(PROPID_VAR, *(const int *)data);
      return 1;
    }
    if (type == VALUE_TYPE_INT && data && cmd == 1)
    {
      *(int *)data = (int)obj->stProps.getProp(PROPID_VAR, -1);
      return 1;
    }
    obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd,
      type);
    return 0;
  }

  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

private:
  // Gives 0 for up, 1 for down and -1 for a null or unrelated sender. The bound on the child count
  // keeps it valid while the pair is incomplete.
  static int buttonIndex(const Object *obj, const Object *sender)
  {
    for (int i = 0; i < 2 && i < (int)obj->children.size(); i++)
      if (sender && obj->children[i] == sender)
        return i;
    return -1;
  }
  static void step(Object *obj, int d, InitializerType init)
  {
    // The new value is stored before the event goes out, so a handler that asks for it through
    // onCmd() gets the new one: from 4 with d = -1 it reads 3. No limit is applied.
    obj->stProps.setProp(PROPID_VAR, obj->stProps.getProp(PROPID_VAR, 0) + d);
    obj->autoSendEvent(EVENT_CHANGE_VALUE, init, nullptr, nullptr, nullptr, 7, -1);
  }
};

static SpinBhv spin_bhv;

void register_std_behaviour_spin() { register_gui_behaviour(&spin_bhv); }
} // namespace vegui
