// "progress": maps an integer between "min" and "max" to a fill fraction for the object's render element and
// its children, and refreshes it after each layout until the element has taken it.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>

namespace vegui
{
class ProgressBarBhv final : public IBehaviour
{
public:
  enum : uint32_t
  {
    ST2_REFRESH_PENDING = 0x8000000,
  };
  static constexpr int SET_FILL = 18, CHILD_FILL_EVENT = 37;

  int pendingRefreshCount = 0;

  ProgressBarBhv() { overriddenSlots = 0; }

  bool init() override
  {
    if (!setBehaviourId("progress"))
      return false;
    eventMask = BHV_MASK_PROGRESS;
    pendingRefreshCount = 0;
    return true;
  }

  int onAttach(Object *obj) override
  {
    obj->scene->errorMessage(ObjScene::MSG_INFO, "attached ProgressBar");
    obj->pushProps();
    setEvents(obj, EV_AFTER_CHILDREN_POS);
    pendingRefreshCount++;
    obj->stProps.stFlags2 |= ST2_REFRESH_PENDING;
    obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    obj->scene->markChanged();
    return 2;
  }

  void onDetach(Object *obj) override
  {
    // The restore brings back the static properties of before the attach: read the pending bit and the
    // value first, and write the value over the restored one.
    const bool pending = (obj->stProps.stFlags2 & ST2_REFRESH_PENDING) != 0;
    const int var = (int)obj->stProps.getProp(PROPID_VAR, 0);
    obj->popProps();
    if (pendingRefreshCount > 0 && pending)
      pendingRefreshCount--;
    obj->stProps.stFlags2 &= ~ST2_REFRESH_PENDING;
    obj->props.setPropInt(PROPID_VALUE, var);
  }

  void timerEvent(Object *, float) override {}

  void afterRecalc(Object *obj, int) override
  {
    if (!(obj->stProps.stFlags2 & ST2_REFRESH_PENDING))
      return;
    const int v = obj->props.getPropInt(PROPID_VALUE, -1);
    if (sized(obj) && fill(obj, v))
    {
      pendingRefreshCount = pendingRefreshCount > 1 ? pendingRefreshCount - 1 : 0;
      obj->stProps.stFlags2 &= ~ST2_REFRESH_PENDING;
      if (pendingRefreshCount < 1)
        delEvents(obj, EV_AFTER_CHILDREN_POS);
      return;
    }
    obj->scene->markChanged();
  }

  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }

  int onCmd(Object *obj, int cmd, int type, void *data) override
  {
    if (cmd >= 6 && cmd <= 18)
      return 0;
    if (cmd == 19 || cmd == 20)
      return 1;
    if (type == VALUE_TYPE_INT && data && cmd == 0)
    {
      const int v = *(const int *)data;
      // An unsized bar only keeps the value: the pending refresh draws it.
      if (!sized(obj) || !fill(obj, v) || (obj->stProps.stFlags2 & ST2_REFRESH_PENDING))
        setValueProps(obj, v);
      return 1;
    }
    if (type == VALUE_TYPE_INT && data && cmd == 1)
    {
      *(int *)data = (int)obj->stProps.getProp(PROPID_VAR, 0);
      return 1;
    }
    obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd,
      type);
    return 0;
  }

  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

private:
  static bool sized(const Object *obj) { return obj->rendElem && obj->rendElem->width != 0 && obj->rendElem->height != 0; }
  static void setValueProps(Object *obj, int v)
  {
    obj->props.setPropInt(PROPID_VALUE, v);
    obj->finalProps.setPropInt(PROPID_VALUE, v);
  }
  static bool isVertical(const Object *o)
  {
    int f;
    return o->stProps.getPropEx(PROPID_FLOW, f) && (f & 0x28);
  }

  // Quantises v, hands the fill to the element and the children; whether the element took it.
  static bool fill(Object *obj, int v)
  {
    const int mn = obj->finalProps.getPropInt(PROPID_MIN, 0), mx = obj->finalProps.getPropInt(PROPID_MAX, 0);
    const int range = mx - mn;
    int q = mn;
    double ratio = 0;
    if (range != 0)
    {
      ratio = (double)(v - mn) / (double)range;
      ratio = ratio < 0 ? 0 : (ratio > 1 ? 1 : ratio);
      // The small bias keeps 2/3 of 3 from truncating to 1.
      q = mn + (int)(ratio * range + 0.01);
    }
    obj->stProps.setProp(PROPID_VAR, q);
    setValueProps(obj, q);

    int dir = mx > mn ? 1 : -1;
    const float f = mx > mn ? 1.f : 0.f;
    float pair[2];
    if (isVertical(obj))
      pair[0] = f, pair[1] = 1.f - (float)ratio;
    else
      pair[0] = (float)ratio, pair[1] = f;
    const bool accepted = obj->rendElem && obj->rendElem->specDataIo(SET_FILL, &dir, pair);
    float childData[3] = {pair[0], pair[1], (float)dir};
    for (intptr_t i = 0; i < (intptr_t)obj->children.size(); i++)
      if (obj->sendEvent(obj->children[i], CHILD_FILL_EVENT, INITIALIZER_INTERNAL_EVENT, childData))
        break;
    return accepted;
  }
};

static ProgressBarBhv progress_bar_bhv;

void register_std_behaviour_progress_bar() { register_gui_behaviour(&progress_bar_bhv); }
} // namespace vegui
