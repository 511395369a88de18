// "expand": the object's visible zone grows from nothing down to the element's full height.
#include "effCommon.h"
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>

namespace vegui
{
class ExpandEffect final : public IEffect
{
public:
  bool init() override { return setEffectId("expand"); }

  int start(Object *obj, bool) override
  {
    obj->stProps.setProp(PROPID_VZ_SIZE, pack_2x16_prop(-1, 0));
    if (!obj->rendElem)
      return START_RETRY;
    eff::set_float(obj, PROPID_EFFECT_DELTA, eff::speed(*this, obj, (float)obj->rendElem->height));
    return START_OK;
  }

  int act(Object *obj, int full_time, int) override
  {
    int w = -1, h = -1;
    obj->stProps.getProp2x16(PROPID_VZ_SIZE, w, h);
    const int full = obj->rendElem ? obj->rendElem->height : 0;
    if (full == 0 || h < 0 || h > full)
      return 3;
    const int n = eff::step_of(obj->stProps.getPropFloat(PROPID_EFFECT_DELTA, 0.f), full_time);
    // One row past the height, so that the step after it ends the run.
    obj->stProps.setProp(PROPID_VZ_SIZE, pack_2x16_prop(w, n > full ? full + 1 : n));
    eff::mark_scene(obj);
    return 0;
  }

  void stop(Object *obj, int code) override
  {
    if (code != 1 && code != 3)
      return;
    obj->stProps.delProp(PROPID_VZ_SIZE);
    eff::mark_scene(obj);
  }

  bool saveTo(Object *obj, ObjStProps &st, ObjDynProps &) override
  {
    eff::copy_st(obj, st, PROPID_VZ_SIZE);
    return true;
  }
};

static ExpandEffect effect_expand;
void register_std_effect_expand() { register_gui_effect(&effect_expand); }
} // namespace vegui
