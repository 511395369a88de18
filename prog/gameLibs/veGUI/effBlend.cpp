// "blend": cross-fades from the object's previous render element to a fresh one made from its new style.
#include "effCommon.h"
#include <veGUI/renderElem.h>
#include <veGUI/stdRendElems.h>
#include <veGUI/stdBehaviours.h>

namespace vegui
{
// Cross-fades two render elements held by one object: start moves the current element to the
// previous slot and has another built, act raises the new one's level, and stop removes the
// levels. Levels and start values live in the object's static properties, while the effect
// instance holds just their ids, so one instance can serve many objects. The run finishes with
// code 3 once the new level reaches the object's opacity.
class BlendEffect final : public IEffect
{
public:
  bool init() override
  {
    if (!setEffectId("blend"))
      return false;
    startVal1Id = add_prop_name_id("effectBlendStartVal1");
    startVal2Id = add_prop_name_id("effectBlendStartVal2");
    return true;
  }

  int start(Object *obj, bool resume) override
  {
    ObjStProps &st = obj->stProps;
    // A resumed start leaves both elements and their levels alone and just works out the speed
    // again.
    if (!resume)
    {
      if (eff::hidden(obj))
        setLevels(obj, 99, 99);
      else if (obj->prevRendElem)
      {
        // Restarted mid-blend: go on from whichever look is drawn stronger now.
        const int64_t now = st.getProp(PROPID_TRANSP_NOW_RE_1, 100);
        // Without stored levels the current element counts as 100 and the previous as 0, which
        // leads to the swap below.
        const int64_t re2 = st.getProp(PROPID_TRANSP_NOW_RE_2, 0);
        if (re2 > now)
          st.setProp(startVal2Id, re2);
        else
        {
          // Both slots trade pointers, so no reference is taken or dropped; the level has to move
          // to the second property along with its element.
          IRenderElem *cur = obj->rendElem;
          obj->rendElem = obj->prevRendElem;
          obj->prevRendElem = cur;
          if (cur)
            cur->flags &= ~RE_FOCUS_FRAME;
          st.setProp(PROPID_TRANSP_NOW_RE_2, now);
          st.setProp(startVal2Id, now);
        }
        st.setProp(PROPID_TRANSP_NOW_RE_1, 1);
        st.setProp(startVal1Id, 0);
      }
      else
      {
        IRenderElem *old = obj->rendElem;
        if (old)
          old->flags = (old->flags & ~(uint32_t(IRenderElem::RE_SKIP_UPDATE) | RE_FOCUS_FRAME)) | IRenderElem::RE_SKIP_UPDATE;
        // The object's reference moves to the previous slot, so renderCreate keeps the old element.
        obj->prevRendElem = old;
        setLevels(obj, 99, 99);
        st.stFlags |= OBJFLAG_NEED_RENDELEM;
        obj->renderCreate();
        if (old && obj->rendElem)
        {
          // The new element begins with the old one's box, so both looks cover the same area.
          IRenderElem *re = obj->rendElem;
          re->x = old->x, re->y = old->y, re->width = old->width, re->height = old->height;
        }
        eff::mark_obj(obj);
      }
    }
    // Opacity 100 over 400 ms gives 0.25 per ms, so act reaches level 50 at 200 ms.
    eff::set_float(obj, PROPID_EFFECT_DELTA, eff::speed(*this, obj, (float)eff::opacity_of(obj)));
    return 0;
  }

  int act(Object *obj, int full_time, int) override
  {
    ObjStProps &st = obj->stProps;
    const int level =
      eff::step_of(st.getPropFloat(PROPID_EFFECT_DELTA, 0.f), full_time) + (int)st.getProp(startVal1Id, 0);
    // The full level itself is not written here: code 3 makes the manager call stop, which deletes
    // the level properties instead.
    if (level >= eff::opacity_of(obj))
      return 3;
    st.setProp(PROPID_TRANSP_NOW_RE_1, level);
    st.setProp(PROPID_TRANSP_NOW_RE_2, 100);
    eff::mark_scene(obj);
    return 0;
  }

  void stop(Object *obj, int code) override
  {
    ObjStProps &st = obj->stProps;
    if (code == 1 || code == 3)
    {
      // The renderer lets the previous element go once its level is gone.
      st.delProp(PROPID_TRANSP_NOW_RE_1);
      st.delProp(PROPID_TRANSP_NOW_RE_2);
      st.delProp(startVal1Id);
      st.delProp(startVal2Id);
      eff::mark_scene(obj);
    }
    else if (code == 2)
    {
      if (IRenderElem *prev = obj->prevRendElem)
      {
        // When both slots hold the same element, its reference still belongs to rendElem and must
        // not be dropped.
        if (prev != obj->rendElem)
          prev->delRef();
        obj->prevRendElem = nullptr;
      }
      st.delProp(PROPID_TRANSP_NOW_RE_1);
      st.delProp(PROPID_TRANSP_NOW_RE_2);
    }
  }

  // A property missing on the source is deleted on the target, so an older blend there leaves no
  // stale level.
  bool saveTo(Object *obj, ObjStProps &st, ObjDynProps &) override
  {
    eff::copy_st(obj, st, PROPID_TRANSP_NOW_RE_1);
    eff::copy_st(obj, st, PROPID_TRANSP_NOW_RE_2);
    eff::copy_st(obj, st, startVal1Id);
    eff::copy_st(obj, st, startVal2Id);
    return true;
  }

private:
  // The new look starts invisible over the old one.
  void setLevels(Object *obj, int re2, int start2)
  {
    obj->stProps.setProp(PROPID_TRANSP_NOW_RE_1, 1);
    obj->stProps.setProp(PROPID_TRANSP_NOW_RE_2, re2);
    obj->stProps.setProp(startVal1Id, 0);
    obj->stProps.setProp(startVal2Id, start2);
  }

  int startVal1Id = -1, startVal2Id = -1;
};

static BlendEffect effect_blend;
void register_std_effect_blend() { register_gui_effect(&effect_blend); }
} // namespace vegui
