// "popup": on the popup object itself; a click on an item inside it closes the popup through the nearest
// drop-down or context menu above it.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/stdBehaviours.h>

namespace vegui
{
class PopupBhv final : public IBehaviour
{
public:
  PopupBhv() { overriddenSlots = BHV_SLOT_MOUSE_L_BTN; }

  bool init() override
  {
    if (!setBehaviourId("popup"))
      return false;
    eventMask = BHV_MASK_POPUP;
    return true;
  }
  int onAttach(Object *) override { return 0; }
  void onDetach(Object *) override {}
  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}

  int mouseLBtn(Object *obj, short, short, bool up, int state) override
  {
    // Only presses and releases that an item inside took.
    if (!(state & 0x20000000))
      return 0;
    if (!up)
      pressedPopupUid = (int)obj->uid;
    else if (pressedPopupUid == (int)obj->uid)
      obj->scene->hidePopupForObj(obj, INITIALIZER_INPUT, false);
    return 0;
  }

  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

  // The popup that last had an item pressed, one for all popups; kept by uid, as it may be deleted meanwhile.
  int pressedPopupUid = -1;
};

static PopupBhv popup_bhv;

void register_std_behaviour_popup() { register_gui_behaviour(&popup_bhv); }
} // namespace vegui
