// "increment": advances a numeric property of its object by a rate every act, clamped or wrapped between
// optional bounds (running counters, rotating angles, scrolling offsets).
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace vegui
{
// Each id stays -1 until init registers its name. final_prop takes a negative id as an absent
// property, so nothing is looked up through an unset one.
int inc_target_propid = -1, inc_factor_propid = -1, inc_min_propid = -1, inc_max_propid = -1,
    inc_is_cyclic_propid = -1, mark_changed_propid = -1;

namespace
{
// Text that does not start with a number parses as 0, so such a factor adds nothing and such a
// bound acts as 0.
float parse_float(const char *s) { return (float)strtod(s, nullptr); }

const char *final_prop(Object *obj, int pid) { return pid < 0 ? nullptr : obj->finalProps.getProp(pid); }
bool final_yes(Object *obj, int pid)
{
  const char *s = final_prop(obj, pid);
  return s && !strcmp(s, "yes");
}

// The shortest text that reads back as the same float: "%g" alone rounds to six digits, and a counter above
// 10^6 would stall on its own rounded text.
void print_float(char (&buf)[32], float v)
{
  char cand[32];
  buf[0] = 0;
  // Nine significant digits are enough for any finite float to survive the round trip. The loop
  // does not stop at the first match because more digits can give shorter text: 100 prints as
  // "1e+02" at precision 1 but as "100" at precision 3.
  for (int prec = 1; prec <= 9; prec++)
  {
    snprintf(cand, sizeof(cand), "%.*g", prec, (double)v);
    if (strtof(cand, nullptr) == v && (!buf[0] || strlen(cand) < strlen(buf)))
      memcpy(buf, cand, sizeof(cand));
  }
  if (!buf[0]) // nan never reads back as itself
    snprintf(buf, sizeof(buf), "%g", (double)v);
}

} // namespace

class IncrementBhv final : public IBehaviour
{
public:
  bool init() override
  {
    if (!setBehaviourId("increment"))
      return false;
    eventMask = BHV_MASK_INCREMENT;
    inc_target_propid = add_prop_name_id("inc-target");
    inc_factor_propid = add_prop_name_id("inc-factor");
    inc_min_propid = add_prop_name_id("inc-min");
    inc_max_propid = add_prop_name_id("inc-max");
    inc_is_cyclic_propid = add_prop_name_id("inc-is-cyclic");
    mark_changed_propid = add_prop_name_id("mark-obj-changed");
    return true;
  }

  // The number lives only as property text: each tick parses it, steps it, bounds it and prints it
  // back. An object without a target, or whose target has no value yet, is left alone.
  void timerEvent(Object *obj, float dt) override
  {
    const char *target = final_prop(obj, inc_target_propid);
    if (!target)
      return;
    int pid = add_prop_name_id(target);
    const char *cur = obj->finalProps.getProp(pid);
    if (!cur)
      return;
    float v = parse_float(cur);
    const char *factor = final_prop(obj, inc_factor_propid);
    // Without a factor the rate is 1 per unit of dt. With 10, a factor of 5 and dt 0.1 the result
    // is 10.5.
    v = factor ? v + parse_float(factor) * dt : v + dt;

    const char *smin = final_prop(obj, inc_min_propid), *smax = final_prop(obj, inc_max_propid);
    const bool cyclic = final_yes(obj, inc_is_cyclic_propid);
    if (smin && smax)
    {
      // Wrapping carries the overshoot over: between 0 and 360, 365 becomes 0 + 5 = 5 and -10
      // becomes 360 - 10 = 350. With a single bound there is no span to wrap in, so the value is
      // clamped even when cyclic.
      float lo = parse_float(smin), hi = parse_float(smax);
      // Equal bounds are settled first, since fmodf with a zero divisor gives nan.
      if (hi == lo)
        v = lo;
      else if (v > hi)
        v = cyclic ? lo + fmodf(v - hi, hi - lo) : hi;
      else if (v < lo)
        v = cyclic ? hi - fmodf(lo - v, hi - lo) : lo;
    }
    else if (smax)
      v = fminf(v, parse_float(smax));
    else if (smin)
      v = fmaxf(v, parse_float(smin));

    char buf[32];
    print_float(buf, v);
    // The next tick reads the text back from finalProps; props is kept equal to it.
    obj->props.setProp(pid, buf);
    obj->finalProps.setProp(pid, buf);
    if (obj->prevRendElem)
      obj->prevRendElem->update(obj);
    if (obj->rendElem)
      obj->rendElem->update(obj);
    if (final_yes(obj, mark_changed_propid))
    {
      obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
      obj->scene->markChanged();
    }
  }

  int onAttach(Object *) override { return 0; }
  void onDetach(Object *) override {}
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}
  void afterRecalc(Object *, int) override {}
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }
};

static IncrementBhv increment_bhv;

void register_std_behaviour_increment() { register_gui_behaviour(&increment_bhv); }
} // namespace vegui
