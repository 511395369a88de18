// "accesskey": registers the object's "accesskey" combination and hands it, when it fires, to the object's
// other behaviours that take access keys.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/stdBehaviours.h>
#include <kernel/vestaAssert.h>

namespace vegui
{
// Connects an object's access key to its other behaviours. regHotKeys() registers the combination
// with the scene and keeps the returned id in stProps; processAccessKeys() checks an incoming
// combination against that id and passes a match on through onAccessKey(). The behaviour holds no
// state per object, so one static instance serves them all.
class AccessKeyBhv final : public IBehaviour
{
public:
  AccessKeyBhv() { overriddenSlots = BHV_SLOT_PROCESS_ACCESS_KEYS; }

  bool init() override
  {
    if (!setBehaviourId("accesskey"))
      return false;
    eventMask = BHV_MASK_ACCESSKEY;
    return true;
  }
  int onAttach(Object *) override { return 0; }
  void onDetach(Object *) override {}
  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}

  // Without the property the stored id is removed, so an earlier registration no longer matches.
  void regHotKeys(Object *obj) override
  {
    const char *ak = obj->finalProps.getProp(PROPID_ACCESSKEY);
    if (ak)
      obj->stProps.setProp(PROPID_ACCESSKEY, obj->scene->regAccesskey(ak));
    else
      obj->stProps.delProp(PROPID_ACCESSKEY);
  }
  void clearHotKeys(Object *obj) override { obj->stProps.delProp(PROPID_ACCESSKEY); }

  int processAccessKeys(Object *obj, int combination, bool released) override
  {
    if (!obj->scene->isAccesskeyInGroup((int)obj->stProps.getProp(PROPID_ACCESSKEY, -1), combination))
      return 0;
    // A matching key is still ignored while the object or a parent is disabled, modalCounter is
    // above zero, or the object is not visible.
    if ((obj->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED)) || obj->modalCounter > 0 ||
        !get_visible(obj, false))
      return 0;
    int res = 0;
    for (intptr_t i = obj->behaviours.size() - 1; i >= 0; i--)
    {
      // A handler may shrink the list during the walk. If four behaviours become two while i is 3,
      // index 2 is skipped and the walk resumes at 1.
      if (i >= obj->behaviours.size())
        continue;
      IBehaviour *b = obj->behaviours[i];
      // Skips this behaviour itself and those that do not both ask for the event and implement its
      // handler.
      if (b == this || !(b->getEventMask() & EV_ACCESS_KEY) || !b->overrides(BHV_SLOT_ON_ACCESS_KEY))
        continue;
      res |= b->onAccessKey(obj, released);
      // A handler can also invalidate the object, after which its list must not be read again.
      if (!obj->isValid())
      {
        VES_ASSERT(obj->isValid());
        break;
      }
    }
    return res;
  }

  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }
};

static AccessKeyBhv access_key_bhv;

void register_std_behaviour_access_key() { register_gui_behaviour(&access_key_bhv); }
} // namespace vegui
