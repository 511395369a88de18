// "fade": the object's opacity cap rises from 0 to its "transparent" level, or falls from it, over the
// effect time.
#include "effCommon.h"
#include <veGUI/stdBehaviours.h>

namespace vegui
{
// Drives one level property from the elapsed time: start stores a speed and a direction, act
// computes the level afresh from the total time, and stop settles it at one end. Because each step
// starts from the total and not from the last level, rounding does not add up over frames. The
// direction property must last until stop has picked the end level.
class FadeEffect final : public IEffect
{
public:
  bool init() override
  {
    if (!setEffectId("fade"))
      return false;
    dirId = add_prop_name_id("effectFadeDirection");
    return true;
  }

  int start(Object *obj, bool) override
  {
    const int t = eff::opacity_of(obj);
    const int64_t dir = obj->stProps.getProp(PROPID_EFFECT_DIRECTION, 1);
    eff::set_float(obj, PROPID_EFFECT_DELTA, eff::speed(*this, obj, (float)t));
    obj->stProps.setProp(PROPID_TRANSP_NOW_RE_1, (eff::hidden(obj) || dir != 0) ? 1 : t - 1);
    // Any non-zero direction is stored as 1, a rise; just 0 fades out.
    obj->stProps.setProp(dirId, dir != 0 ? 1 : 0);
    return 0;
  }

  int act(Object *obj, int full_time, int) override
  {
    const int t = eff::opacity_of(obj);
    const int n = eff::step_of(obj->stProps.getPropFloat(PROPID_EFFECT_DELTA, 0.f), full_time);
    int level;
    if (fadingOut(obj))
    {
      // With opacity 100 over 400 ms, 100 ms gives n = 25: level 75 here, 25 when rising. Level 0
      // is still drawn, and the run ends at n = 101, about 404 ms.
      level = t - n;
      if (level < 0)
        return 3;
    }
    else
    {
      level = n;
      if (level > t)
        return 3;
    }
    obj->stProps.setProp(PROPID_TRANSP_NOW_RE_1, level);
    eff::mark_scene(obj);
    return 0;
  }

  void stop(Object *obj, int code) override
  {
    if (code == 1 || code == 3)
    {
      const int t = eff::opacity_of(obj);
      // Finished: the end level of the direction; reset: the start level, the mirror image.
      const bool at_zero = fadingOut(obj) == (code == 3);
      obj->stProps.setProp(PROPID_TRANSP_NOW_RE_1, at_zero ? 0 : t);
    }
    // Deleted after the level is chosen, since fadingOut would read a missing direction as a rise.
    obj->stProps.delProp(dirId);
  }

  bool saveTo(Object *obj, ObjStProps &st, ObjDynProps &) override
  {
    eff::copy_st(obj, st, PROPID_TRANSP_NOW_RE_1);
    eff::copy_st(obj, st, dirId);
    return true;
  }

private:
  bool fadingOut(const Object *obj) const { return obj->stProps.getProp(dirId, 1) == 0; }

  int dirId = -1;
};

static FadeEffect effect_fade;
void register_std_effect_fade() { register_gui_effect(&effect_fade); }
} // namespace vegui
