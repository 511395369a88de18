// "move": slides the object by "effect-move-x/y" and grows it by "effect-size-x/y" over the effect time,
// from the place and size its style gives when the run starts.
#include "effCommon.h"
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>

namespace vegui
{
namespace
{
// Distances (final properties); the speeds live under the same static ids. Position pair, then size pair.
const int dist_ids[4] = {PROPID_E_MOVE_X, PROPID_E_MOVE_Y, PROPID_E_SIZE_X, PROPID_E_SIZE_Y};
} // namespace

class MoveEffect final : public IEffect
{
public:
  bool init() override
  {
    if (!setEffectId("move"))
      return false;
    saveIds[0] = add_prop_name_id("effectMovePosSaveX");
    saveIds[1] = add_prop_name_id("effectMovePosSaveY");
    saveIds[2] = add_prop_name_id("effectMoveSizeSaveX");
    saveIds[3] = add_prop_name_id("effectMoveSizeSaveY");
    return true;
  }

  int start(Object *obj, bool resume) override
  {
    // The first call only asks for the style once more; the run starts from what it gives.
    if (!resume || !obj->rendElem)
      return START_RETRY;
    ObjStProps &st = obj->stProps;
    const IPoint2 p = obj->calcObjPos(false, nullptr);
    st.setProp(saveIds[0], p.x);
    st.setProp(saveIds[1], p.y);
    if (storeSpeeds(obj, 0))
      eff::write_int2(obj, PROPID_POS, p.x, p.y); // fixed numerically from here on
    const int w = obj->rendElem->width, h = obj->rendElem->height;
    st.setProp(saveIds[2], w);
    st.setProp(saveIds[3], h);
    if (storeSpeeds(obj, 2))
      eff::write_int2(obj, PROPID_SIZE, w, h);
    return START_OK;
  }

  int act(Object *obj, int full_time, int) override
  {
    ObjStProps &st = obj->stProps;
    if (st.getProp(PROPID_EFFECT_TIME, 0) < full_time)
      return 3;
    int v[4];
    for (int i = 0; i < 4; i++)
      v[i] = eff::step_of(st.getPropFloat(dist_ids[i], 0.f), full_time) + (int)st.getProp(saveIds[i], 0);
    eff::write_int2(obj, PROPID_POS, v[0], v[1]);
    eff::write_int2(obj, PROPID_SIZE, v[2], v[3]);
    eff::mark_scene(obj);
    return 0;
  }

  void stop(Object *obj, int code) override
  {
    if (code != 1 && code != 3)
      return;
    int v[4];
    for (int i = 0; i < 4; i++)
      v[i] = (int)obj->stProps.getProp(saveIds[i], 0) + (code == 3 ? eff::final_int(obj, dist_ids[i], 0) : 0);
    eff::write_int2(obj, PROPID_POS, v[0], v[1]);
    eff::write_int2(obj, PROPID_SIZE, v[2], v[3]);
    // The saved start stays; only the speeds go.
    for (int id : dist_ids)
      obj->stProps.delProp(id);
    eff::mark_scene(obj);
  }

  bool saveTo(Object *, ObjStProps &, ObjDynProps &) override { return false; }

private:
  // Speeds of one pair of distances; a zero distance keeps no speed. True when either distance is set.
  bool storeSpeeds(Object *obj, int first)
  {
    bool any = false;
    for (int i = first; i < first + 2; i++)
    {
      const int d = eff::final_int(obj, dist_ids[i], 0);
      if (d == 0)
        obj->stProps.delProp(dist_ids[i]);
      else
      {
        eff::set_float(obj, dist_ids[i], eff::speed(*this, obj, (float)d));
        any = true;
      }
    }
    return any;
  }

  int saveIds[4] = {-1, -1, -1, -1};
};

static MoveEffect effect_move;
void register_std_effect_move() { register_gui_effect(&effect_move); }
} // namespace vegui
