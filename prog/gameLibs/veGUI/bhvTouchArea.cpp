// "touchArea": marks an object as a touch area by its two static properties.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/propNames.h>
#include <veGUI/stdBehaviours.h>

namespace vegui
{
// Gives an object two static properties, both zero, on attach and removes them on detach; the
// remaining callbacks are empty or return zero, so the behaviour itself does not change the values
// in between.
class TouchAreaBhv final : public IBehaviour
{
public:
  bool init() override
  {
    if (!setBehaviourId("touchArea"))
      return false;
    eventMask = BHV_MASK_TOUCH_AREA;
    touchAreaId = add_prop_name_id("touch-area-id");
    touchAreaActivatedId = add_prop_name_id(":touch-area-activated");
    return true;
  }

  int onAttach(Object *obj) override
  {
    // Overwrites any value already there, so attaching again starts both from zero.
    obj->stProps.setProp(touchAreaId, 0);
    obj->stProps.setProp(touchAreaActivatedId, 0);
    return 6;
  }
  void onDetach(Object *obj) override
  {
    // Uses the ids obtained in init, which must have succeeded before an object is attached or
    // detached; until then both are -1.
    obj->stProps.delProp(touchAreaId);
    obj->stProps.delProp(touchAreaActivatedId);
  }

  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

private:
  int touchAreaId = -1;
  int touchAreaActivatedId = -1;
};

namespace
{
// Holds nothing but the two ids, so one instance can serve all objects.
TouchAreaBhv bhv_touch_area;
} // namespace

void register_std_behaviour_touch_area() { register_gui_behaviour(&bhv_touch_area); }
} // namespace vegui
