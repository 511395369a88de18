// "flash": the opacity cap swings between the object's "transparent" level and 0, half the effect time each
// way, until the effect is stopped.
#include "effCommon.h"
#include <veGUI/stdBehaviours.h>

namespace vegui
{
// Swings a level by running one timed slope after another: act computes the level from the time
// since the last turn, and turn flips the direction and restarts that time. Start pins the top
// level in a property, so later opacity changes do not move the turning points of a run. Act
// returns 0 in both directions, so the end has to come from outside.
class FlashEffect final : public IEffect
{
public:
  bool init() override
  {
    if (!setEffectId("flash"))
      return false;
    dirId = add_prop_name_id("effectFlashDirection");
    maxId = add_prop_name_id("effectFlashTransparentMax");
    return true;
  }

  int start(Object *obj, bool) override
  {
    const int t = eff::opacity_of(obj);
    const int half = (int)obj->stProps.getProp(PROPID_EFFECT_TIME, 0) / 2;
    // Opacity 100 and 800 ms give 100 / 400 = 0.25 per ms, so the fall is at level 25 after 300
    // ms. A half time of 0 moves the whole range in 1 ms.
    eff::set_float(obj, PROPID_EFFECT_DELTA, half > 0 ? (float)t / (float)half : (float)t);
    obj->stProps.setProp(maxId, t);
    obj->stProps.setProp(dirId, 0);
    return 0;
  }

  int act(Object *obj, int full_time, int) override
  {
    ObjStProps &st = obj->stProps;
    const int m = (int)st.getProp(maxId, 100);
    const int n = eff::step_of(st.getPropFloat(PROPID_EFFECT_DELTA, 0.f), full_time);
    const int level = st.getProp(dirId, 0) == 1 ? n : m - n;
    if (level < 0)
      turn(obj, 1, 0);
    else if (level > m)
      turn(obj, 0, m);
    else
      st.setProp(PROPID_TRANSP_NOW_RE_1, level);
    return 0; // runs until stopped
  }

  void stop(Object *obj, int code) override
  {
    if (code == 1 || code == 3)
      obj->stProps.setProp(PROPID_TRANSP_NOW_RE_1, obj->stProps.getProp(maxId, 100));
    obj->stProps.delProp(dirId);
  }

  bool saveTo(Object *obj, ObjStProps &st, ObjDynProps &) override
  {
    eff::copy_st(obj, st, maxId);
    eff::copy_st(obj, st, dirId);
    return true;
  }

private:
  void turn(Object *obj, int dir, int level)
  {
    obj->stProps.setProp(dirId, dir);
    // The manager passes this property to act as full_time; left running, the next step would
    // overshoot again at once.
    obj->stProps.setProp(PROPID_EFFECT_FULL_TIME, 0);
    obj->stProps.setProp(PROPID_TRANSP_NOW_RE_1, level);
  }

  int dirId = -1, maxId = -1;
};

static FlashEffect effect_flash;
void register_std_effect_flash() { register_gui_effect(&effect_flash); }
} // namespace vegui
