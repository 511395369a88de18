// "sector": turns the two angles of a sector element by "effect-angle-1" and "effect-angle-2" over the
// effect time.
#include "effCommon.h"
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>

namespace vegui
{
namespace
{
// The speeds live under the static ids of the turning distances.
const int angle_ids[2] = {PROPID_ANGLE_1, PROPID_ANGLE_2};
// Index i pairs a distance here with angle_ids[i] and startIds[i], so the three arrays must keep
// the same order.
const int turn_ids[2] = {PROPID_E_ANGLE_1, PROPID_E_ANGLE_2};
} // namespace

class SectorEffect final : public IEffect
{
public:
  bool init() override
  {
    if (!setEffectId("sector"))
      return false;
    startIds[0] = add_prop_name_id("effectSectorStartAng1");
    startIds[1] = add_prop_name_id("effectSectorStartAng2");
    return true;
  }

  int start(Object *obj, bool) override
  {
    // On a retry the manager keeps the first-act flag and calls start again on a later step.
    if (!obj->rendElem)
      return START_RETRY;
    // The distance is read from the final properties and the speed goes to the static ones, so one
    // id holds both and stop can still read the distance.
    for (int i = 0; i < 2; i++)
      eff::set_float(obj, turn_ids[i], eff::speed(*this, obj, (float)eff::final_int(obj, turn_ids[i], 0)));
    for (int i = 0; i < 2; i++)
      obj->stProps.setProp(startIds[i], eff::final_int(obj, angle_ids[i], 0));
    return START_OK;
  }

  int act(Object *obj, int full_time, int) override
  {
    // A step landing exactly on the effect time is still drawn; the one after it ends the run.
    if (obj->stProps.getProp(PROPID_EFFECT_TIME, 0) < full_time)
      return 3;
    for (int i = 0; i < 2; i++)
    {
      // 90 over 360 ms is 0.25 per ms, so 100 ms adds 25. The step is floored, so a turn of -90 at
      // 101 ms gives -26.
      const int a = eff::step_of(obj->stProps.getPropFloat(turn_ids[i], 0.f), full_time) + startAngle(obj, i);
      eff::write_int(obj, angle_ids[i], a);
    }
    eff::mark_obj(obj);
    return 0;
  }

  void stop(Object *obj, int code) override
  {
    if (code == 1 || code == 3)
    {
      // Code 3 adds the whole distance, so the end angle does not depend on when the last step
      // fell; code 1 returns to the start angle.
      for (int i = 0; i < 2; i++)
        eff::write_int(obj, angle_ids[i], startAngle(obj, i) + (code == 3 ? eff::final_int(obj, turn_ids[i], 0) : 0));
      eff::mark_obj(obj);
    }
    for (int i = 0; i < 2; i++)
      obj->stProps.delProp(turn_ids[i]);
    // The start angles go last because the lines above still read them.
    for (int i = 0; i < 2; i++)
      obj->stProps.delProp(startIds[i]);
  }

  bool saveTo(Object *obj, ObjStProps &st, ObjDynProps &dyn) override
  {
    for (int i = 0; i < 2; i++)
      eff::copy_st(obj, st, turn_ids[i]);
    for (int i = 0; i < 2; i++)
      eff::copy_st(obj, st, startIds[i]);
    // The angles reached so far travel as well, through the dynamic properties.
    for (int i = 0; i < 2; i++)
      dyn.setProp(angle_ids[i], obj->finalProps.getProp(angle_ids[i]));
    return true;
  }

private:
  int startAngle(const Object *obj, int i) const { return (int)obj->stProps.getProp(startIds[i], 0); }

  int startIds[2] = {-1, -1};
};

static SectorEffect effect_sector;
void register_std_effect_sector() { register_gui_effect(&effect_sector); }
} // namespace vegui
