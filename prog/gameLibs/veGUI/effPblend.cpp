// "pblend": the render element draws the mix of two snapshots of itself, taken before and after the
// object's style is applied again.
#include "effCommon.h"
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>

#include <stdint.h>

namespace vegui
{
namespace
{
// Numeric overrides of the visual properties that the blend may leave behind.
const int override_ids[] = {PROPID_FONT_KERNING, PROPID_FONT_SCALE, PROPID_FONT_ANGLE, PROPID_COLOR, PROPID_BG_COLOR,
  PROPID_FG_COLOR, PROPID_BG_SATURATE, PROPID_FG_SATURATE, PROPID_TEXT_SHADE_X, PROPID_TEXT_SHADE_Y,
  PROPID_TEXT_SHADE_F, PROPID_BG_ROTATION, PROPID_FG_ROTATION};

void *as_buffer(int64_t v) { return (void *)(intptr_t)v; }
int64_t as_prop(void *buf) { return (int64_t)(intptr_t)buf; }
} // namespace

class PblendEffect final : public IEffect
{
public:
  bool init() override
  {
    if (!setEffectId("pblend"))
      return false;
    beginId = add_prop_name_id(":effect_pblend_begin_buffer");
    endId = add_prop_name_id(":effect_pblend_end_buffer");
    return true;
  }

  int start(Object *obj, bool resume) override
  {
    IRenderElem *re = obj->rendElem;
    if (!re)
      return START_REFUSED;
    if (!resume)
    {
      void *begin = re->getBlendBuffer();
      if (!begin)
        return START_REFUSED;
      obj->stProps.setProp(beginId, as_prop(begin));
      return START_RETRY; // the end look comes from the style applied again
    }
    void *begin = as_buffer(obj->stProps.getProp(beginId, 0));
    if (!begin)
      return START_REFUSED;
    void *end = re->getBlendBuffer();
    if (!end)
      return START_REFUSED;
    obj->stProps.setProp(endId, as_prop(end));
    re->blendBuffers(obj, begin, end, 0.f);
    return START_OK;
  }

  int act(Object *obj, int full_time, int) override
  {
    int t = 0;
    const bool timed = obj->stProps.getPropEx(PROPID_EFFECT_TIME, t) && t > 0;
    float factor = eff::speed(*this, obj, (float)full_time);
    if (!timed)
      factor = 1.f;
    // The last step lands past the effect time; past 1 the mix would run beyond the end look.
    if (!(factor >= 0.f))
      factor = 0.f;
    else if (factor > 1.f)
      factor = 1.f;
    IRenderElem *re = obj->rendElem;
    if (!re)
      return 2;
    re->blendBuffers(obj, as_buffer(obj->stProps.getProp(beginId, 0)), as_buffer(obj->stProps.getProp(endId, 0)),
      factor);
    return obj->stProps.getProp(PROPID_EFFECT_FULL_TIME, 0) >= (timed ? t : 0) ? 3 : 0;
  }

  void stop(Object *obj, int code) override
  {
    if (code == 1 || code == 3)
    {
      for (int id : override_ids)
        obj->stProps.delProp(id);
      eff::mark_obj(obj);
    }
    IRenderElem *re = obj->rendElem;
    if (!re)
      return;
    const int ids[2] = {beginId, endId};
    for (int id : ids)
    {
      if (void *buf = as_buffer(obj->stProps.getProp(id, 0)))
        re->delBlendBuffer(buf);
      obj->stProps.delProp(id);
    }
  }

  bool saveTo(Object *, ObjStProps &, ObjDynProps &) override { return false; }

private:
  int beginId = -1, endId = -1;
};

static PblendEffect effect_pblend;
void register_std_effect_pblend() { register_gui_effect(&effect_pblend); }
} // namespace vegui
