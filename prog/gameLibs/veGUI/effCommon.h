#pragma once
// Small helpers shared by the standard effects: the time-based speed, the copy into another object's
// properties and the recalculation mark.
#include <veGUI/effect.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiProps.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>

#include <math.h>
#include <string.h>

namespace vegui
{
namespace eff
{
// Marks a static property as absent when one object's effect state is copied into another.
constexpr int64_t ABSENT_MARK = -9999;

// value per millisecond of the object's effect time; without a positive time the error is reported and the
// run goes as if it lasted 1 ms.
inline float speed(const IEffect &fx, Object *o, float value)
{
  int t = 0;
  if (o->stProps.getPropEx(PROPID_EFFECT_TIME, t) && t > 0)
    return value / (float)t;
  const char *name = fx.getEffectNameSlow();
  o->scene->errorMessageF(ObjScene::MSG_ERROR, "effect: '%s': effect-time <= 0!", name ? name : "");
  return value;
}

inline int step_of(float per_ms, int full_time) { return (int)floorf(per_ms * (float)full_time); }

inline void copy_st(const Object *o, ObjStProps &to, int prop_id)
{
  const int64_t v = o->stProps.getProp(prop_id, ABSENT_MARK);
  if (v == ABSENT_MARK)
    to.delProp(prop_id);
  else
    to.setProp(prop_id, v);
}

inline int final_int(const Object *o, int prop_id, int def) { return o->finalProps.getPropInt(prop_id, def); }
inline int opacity_of(const Object *o) { return final_int(o, PROPID_TRANSP, 100); }
inline bool hidden(const Object *o) { return (o->stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE)) != 0; }

inline void set_float(Object *o, int prop_id, float v) { o->stProps.setProp(prop_id, pack_float_prop(v)); }

// Raw and final, so that neither a restyle nor the layout loses the value.
inline void write_int(Object *o, int prop_id, int v)
{
  o->props.setPropInt(prop_id, v);
  o->finalProps.setPropInt(prop_id, v);
}
inline void write_int2(Object *o, int prop_id, int a, int b)
{
  o->props.setPropInt2(prop_id, a, b);
  o->finalProps.setPropInt2(prop_id, a, b);
}

inline void mark_scene(Object *o) { o->scene->markChanged(); }
inline void mark_obj(Object *o)
{
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  o->scene->markChanged();
}
} // namespace eff
} // namespace vegui
