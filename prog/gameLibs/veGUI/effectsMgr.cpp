// Frame-by-frame driving of object effects.
#include <veGUI/effectsMgr.h>
#include <veGUI/effect.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/factoryRendElem.h>
#include <kernel/vestaAssert.h>

#include <math.h>

namespace vegui
{
namespace
{
// Set by some behaviours (the combo box) on objects that must not run effects.
constexpr uint32_t OBJFLAG2_NO_EFFECTS = 0x4000000;
// The state bits that saveTo carries over to another object's properties.
constexpr uint32_t EFFECT_STATE_FLAGS = OBJFLAG_TRANSITION | OBJFLAG_EFFECT_ACTIVE | OBJFLAG_EFFECT_RETRY |
                                        OBJFLAG_EFFECT_FIRST_ACT | OBJFLAG_EFFECT_RUNNING | OBJFLAG_EFFECT_PAUSED;

// Breaks into the debugger when the check fails and the assert handler returns true; otherwise
// execution goes on, so callers still need their own handling.
#define EFFECT_CHECK(expr, text)                                                             \
  do                                                                                       \
  {                                                                                        \
    if (!(expr) && vesta_assert_failed(false, __FILE__, __LINE__, __func__, text, nullptr)) \
      VES_DEBUG_BREAK();                                                                   \
  } while (0)

// Resets the manager's flags and clocks; properties an effect stored for itself are left for its
// own stop.
void clear_state(Object *o)
{
  o->stProps.stFlags &= ~(OBJFLAG_EFFECT_PAUSED | OBJFLAG_EFFECT_FIRST_ACT | OBJFLAG_EFFECT_RETRY);
  o->stProps.setProp(PROPID_EFFECT_ACT_TIME, 0);
  o->stProps.setProp(PROPID_EFFECT_FULL_TIME, 0);
  o->stProps.stFlags &= ~OBJFLAG_EFFECT_ACTIVE;
}

bool forbidden(const Object *o) { return (o->stProps.stFlags2 & OBJFLAG2_NO_EFFECTS) != 0; }

IEffect *effect_of(const Object *o) { return get_gui_effect((int)o->stProps.getProp(PROPID_EFFECT, -1)); }
} // namespace

// Refuses registration while runFirstAct applies the style, and marks the object changed instead.
// This keeps the effect list from growing while act walks it.
bool EffectsMgr::possibleReg(Object *obj)
{
  if (!acceptReg)
    obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  return acceptReg;
}

bool EffectsMgr::startEffect(Object *obj)
{
  obj->stProps.stFlags |= OBJFLAG_EFFECT_ACTIVE | OBJFLAG_EFFECT_FIRST_ACT;
  // Without the retry flag, the effect's start sees resume = false and treats this as a new run.
  obj->stProps.stFlags &= ~OBJFLAG_EFFECT_RETRY;
  return firstAct(obj);
}

bool EffectsMgr::firstAct(Object *obj)
{
  if (forbidden(obj))
  {
    clear_state(obj);
    return false;
  }
  return runFirstAct(obj);
}

bool EffectsMgr::runFirstAct(Object *obj)
{
  int lastEffectObjectCount = (int)scene.effectObj.size();
  acceptReg = false;
  obj->applyCss(true, false);
  acceptReg = true;
  if (obj->stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE))
    return false;
  if (obj->stProps.stFlags & OBJFLAG_NEED_RENDELEM)
    scene.markChanged();
  EFFECT_CHECK(lastEffectObjectCount == (int)scene.effectObj.size(),
    "lastEffectObjectCount == obj->getScene().getEffectObjCnt()");

  IEffect *fx = effect_of(obj);
  if (!fx)
    return false;
  // The retry flag becomes the resume argument. "move" relies on it: its first call asks for a
  // retry, and the second, after the style is applied again, takes the start position.
  int r = fx->start(obj, (obj->stProps.stFlags & OBJFLAG_EFFECT_RETRY) != 0);
  if (r == IEffect::START_REFUSED)
    return false;
  if (r == IEffect::START_RETRY)
    obj->stProps.stFlags |= OBJFLAG_EFFECT_RETRY;
  else if (r == IEffect::START_OK)
  {
    // The clocks restart here, so time spent on retries does not count towards the effect time.
    obj->stProps.stFlags &= ~(OBJFLAG_EFFECT_FIRST_ACT | OBJFLAG_EFFECT_RETRY);
    obj->stProps.setProp(PROPID_EFFECT_ACT_TIME, 0);
    obj->stProps.setProp(PROPID_EFFECT_FULL_TIME, 0);
  }
  obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  scene.markChanged();
  return true;
}

bool EffectsMgr::objectAct(Object *obj, int ms)
{
  // A paused entry stays in the list, but its clocks stand still.
  if (obj->stProps.stFlags & OBJFLAG_EFFECT_PAUSED)
    return true;
  obj->stProps.incProp(PROPID_EFFECT_ACT_TIME, ms);
  obj->stProps.incProp(PROPID_EFFECT_FULL_TIME, ms);

  if (obj->stProps.stFlags & OBJFLAG_EFFECT_FIRST_ACT)
  {
    if (forbidden(obj))
    {
      clear_state(obj);
      return false;
    }
    // A successful first act ends this step; the effect's act runs from the next one.
    if (runFirstAct(obj))
      return true;
    obj->stProps.stFlags &= ~OBJFLAG_EFFECT_ACTIVE;
    return false;
  }

  int act_time = (int)obj->stProps.getProp(PROPID_EFFECT_ACT_TIME, 0);
  // Less than a whole millisecond has passed since the last act, so the effect waits.
  if (act_time < 1)
    return true;
  IEffect *fx = effect_of(obj);
  if (!fx)
  {
    clear_state(obj);
    return false;
  }
  // The effect gets the total time and the time since its last act. A non-zero result goes to stop
  // as its code: 3 for finished, or 2 when "pblend" has lost its render element.
  int r = fx->act(obj, (int)obj->stProps.getProp(PROPID_EFFECT_FULL_TIME, 0), act_time);
  if (r != 0)
  {
    fx->stop(obj, r);
    // The entry goes at the next frame.
    obj->stProps.stFlags &= ~OBJFLAG_EFFECT_ACTIVE;
  }
  obj->stProps.setProp(PROPID_EFFECT_ACT_TIME, 0);
  return true;
}

bool EffectsMgr::act(float dt, ObjScene &s)
{
  // The fraction is carried over: with 16.6 ms frames the first step is 16 and the next 17, so
  // short frames do not slow effects down.
  double total = double(dt) * 1000.0 + msRest;
  int ms = 0;
  if (isfinite(total) && total > 0)
  {
    // The cap keeps the conversion within int range.
    ms = total < 2e9 ? (int)total : 2000000000;
    msRest = total < 2e9 ? total - ms : 0;
  }
  else
    msRest = 0;

  bool any = false;
  // Walking backwards means that deleting entry i leaves the lower ones, still to be visited, in
  // place. The signed index lets an empty list start at -1 and skip the loop.
  for (intptr_t i = s.effectObj.size() - 1; i >= 0; i--)
  {
    // One step may remove several entries, so the index can lie past the end.
    if (i >= (intptr_t)s.effectObj.size())
    {
      EFFECT_CHECK(false, "scene->getEffectObjCnt() > i");
      continue;
    }
    Object *obj = s.effectObj[i];
    if (!(obj->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE))
    {
      s.delEffectObj((int)i);
      continue;
    }
    // Remembered before the step, to notice afterwards that the same address now carries another
    // identity.
    uint32_t id = obj->uid;
    bool keep = objectAct(obj, ms);
    // A frame that merely sweeps out inactive entries returns false.
    any = true;
    // An entry that went during its own step (its object was removed) is not touched again.
    if (i >= (intptr_t)s.effectObj.size() || s.effectObj[i] != obj)
      continue;
    if (obj->uid != id)
    {
      EFFECT_CHECK(false, "obj->getId() == id");
      keep = false;
    }
    if (!keep)
      s.delEffectObj((int)i);
  }
  return any;
}

void EffectsMgr::resetEffect(Object *obj, int mode)
{
  obj->stProps.stFlags &= ~OBJFLAG_EFFECT_PAUSED;
  // The effect's stop comes before the state is cleared, and mode decides the look left behind:
  // for "fade", 1 restores the start level and 3 the end level.
  if (IEffect *fx = effect_of(obj))
    fx->stop(obj, mode);
  clear_state(obj);
}

// The effect's own stop is not called, so the look stays as the last step left it. The list entry
// goes when act next meets the cleared active flag.
void EffectsMgr::stopEffect(Object *obj) { clear_state(obj); }

bool EffectsMgr::saveTo(Object *obj, ObjStProps &st, ObjDynProps &dyn)
{
  int id = (int)obj->stProps.getProp(PROPID_EFFECT, -1);
  IEffect *fx = get_gui_effect(id);
  // Effects that return false, such as "move" and "pblend", are not carried over.
  if (!fx || !fx->saveTo(obj, st, dyn))
    return false;
  st.setProp(PROPID_EFFECT, id);
  static const int copied[] = {PROPID_EFFECT_ACT_TIME, PROPID_EFFECT_FULL_TIME, PROPID_EFFECT_TIME, PROPID_EFFECT_DELTA,
    PROPID_EFFECT_DIRECTION};
  for (int p : copied)
  {
    // Looking up the row tells a missing property from a stored zero, and a missing one is removed
    // from the target too.
    int row = obj->stProps.findRow(p);
    if (row >= 0)
      st.setProp(p, obj->stProps.props[row].value);
    else
      st.delProp(p);
  }
  dyn.setProp(PROPID_START_EFFECT, obj->props.getProp(PROPID_START_EFFECT));
  // Bits are added to the target; those it already had stay set.
  st.stFlags |= obj->stProps.stFlags & EFFECT_STATE_FLAGS;
  return true;
}
} // namespace vegui
