// The native animations. Each kind reads its base, end and common properties into an AnimProps at every
// timer event, steps the timer kept in the object's static properties and writes the eased values.
#include <veGUI/bhvNativeAnim.h>
#include <veGUI/easingFunctions.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <kernel/vestaAssert.h>
#include <startup/vestaInitRoutines.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <string>

namespace vegui
{
// Animates objects by stepping a timer between 0 and 1 and writing eased values into their
// properties. The size behaviour is also the framework: its timer event reads the parameters,
// advances the timer and applies the values, and the other kinds replace single steps of this. The
// timer is kept in each object's static properties, so one instance of a kind serves many objects.
// The property ids are shared between the kinds and stay at -1 until an init registers them.
int timer_size_propid = -1, direction_size_propid = -1, width_base_propid = -1, height_base_propid = -1,
    width_end_propid = -1, height_end_propid = -1, width_propid = -1, height_propid = -1, size_time_propid = -1,
    size_cycled_propid = -1, size_func_propid = -1, size_backfunc_propid = -1, blend_time_propid = -1,
    size_scale_propid = -1, self_remove_on_finish_propid = -1, blink_propid = -1;
int timer_pos_propid = -1, direction_pos_propid = -1, left_propid = -1, top_propid = -1, left_base_propid = -1,
    left_end_propid = -1, right_base_propid = -1, right_end_propid = -1, top_base_propid = -1, top_end_propid = -1,
    bottom_base_propid = -1, bottom_end_propid = -1, pos_time_propid = -1, pos_cycled_propid = -1,
    pos_func_propid = -1, pos_backfunc_propid = -1, pos_scale_propid = -1;
int timer_rot_propid = -1, direction_rot_propid = -1, rotation_propid = -1, rot_base_propid = -1, rot_end_propid = -1,
    rot_time_propid = -1, rot_cycled_propid = -1, rot_func_propid = -1, rot_backfunc_propid = -1;
int timer_transp_propid = -1, direction_transp_propid = -1, color_factor_propid = -1, transp_base_propid = -1,
    transp_end_propid = -1, transp_time_propid = -1, transp_cycled_propid = -1, transp_func_propid = -1,
    transp_backfunc_propid = -1, last_transp_propid = -1;
int font_ht_base_propid = -1, font_ht_end_propid = -1, font_ht_propid = -1;
int last_mx_propid = -1, rotation_base_propid = -1, layer_sensitivity_propid = -1, rotation_sensitivity_propid = -1;
int deviation_propid = -1;

namespace
{
// An id that is not registered yet counts as an absent property, so the getters built on this
// return their defaults.
const char *final_str(Object *obj, int pid) { return pid < 0 ? nullptr : obj->finalProps.getProp(pid); }

// Marks the object alone; callers that also have to wake the scene call markChanged themselves.
void mark_obj(Object *obj) { obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED; }

// Raw and final properties get the same text; true when either stored text changed.
bool write_str(Object *obj, int pid, const char *s)
{
  // Both stores are written before the results are joined: with || on the calls themselves, a
  // change in the raw store would skip the final one.
  const bool a = obj->props.setProp(pid, s);
  const bool b = obj->finalProps.setProp(pid, s);
  return a || b;
}
bool write_int(Object *obj, int pid, int v)
{
  char buf[16]; // formatted once for both stores
  // The longest int, -2147483648, takes 12 bytes with its terminator, so 16 are enough.
  snprintf(buf, sizeof(buf), "%d", v);
  return write_str(obj, pid, buf);
}
void send_named_event(Object *obj, const char *name)
{
  const int eventId = get_event_name_id(name);
  VES_ASSERT_RETURN(eventId >= 0);
  obj->autoSendEvent(eventId, INITIALIZER_INPUT, nullptr, nullptr, nullptr, 7, -1);
}

// A negative time plays from end to base with the back function. The timer is not mirrored: it
// runs down from 1 to 0, and 0 still stands for the base.
float eased(const AnimProps &p) { return basicFunction(p.time < 0 ? p.backFunc : p.func, p.timer); }
// Exact comparison works because updateTimer clamps to exactly 0 and 1.
bool at_end(float t) { return t == 0.0f || t == 1.0f; }
} // namespace

// Only a missing property gives def; an empty text is returned as it is, while the numeric getters
// treat it as missing.
const char *getObjProp(Object *obj, int pid, const char *def)
{
  const char *s = final_str(obj, pid);
  return s ? s : def;
}

// Reads up to the first character that is no decimal digit, so "1.9" gives 1. Text without a
// leading number gives 0, not def.
int getIntObjProp(Object *obj, int pid, int def)
{
  const char *s = final_str(obj, pid);
  return s && *s ? (int)strtol(s, nullptr, 10) : def;
}

float getFloatObjProp(Object *obj, int pid, float def)
{
  const char *s = final_str(obj, pid);
  return s && *s ? (float)strtod(s, nullptr) : def;
}

// Case matters, and any text outside these six, the empty one included, gives def.
bool getBoolObjProp(Object *obj, int pid, bool def)
{
  const char *s = final_str(obj, pid);
  if (!s)
    return def;
  if (!strcmp(s, "yes") || !strcmp(s, "true") || !strcmp(s, "1"))
    return true;
  if (!strcmp(s, "no") || !strcmp(s, "false") || !strcmp(s, "0"))
    return false;
  return def;
}

// The factor that base and end values are multiplied by. A known reference gives hundredths of its
// box, so values are percent: 50 with "parent" and a parent 800 wide is 50 * 8 = 400. No text or
// an unknown one gives (1, 1), which leaves values as they are; a reference without an element
// gives (0, 0).
Point2 getScaleK(Object *obj, int pid)
{
  const char *s = final_str(obj, pid);
  if (!s || !*s)
    return Point2(1, 1);
  auto box = [](Object *o, bool crossed) {
    if (!o || !o->rendElem)
      return Point2(0, 0);
    const float w = o->rendElem->width * 0.01f, h = o->rendElem->height * 0.01f;
    // "selfsize" crosses the axes: x scales by the object's height and y by its width.
    return crossed ? Point2(h, w) : Point2(w, h);
  };
  auto root_size = [obj]() {
    Object *root = obj->scene ? obj->scene->root : nullptr;
    if (!root || !root->rendElem)
      return Point2(0, 0);
    const IPoint2 sz = root->rendElem->getSize();
    return Point2(sz.x * 0.01f, sz.y * 0.01f);
  };
  if (!strcasecmp(s, "p") || !strcasecmp(s, "parent"))
    return box(obj->parent, false); // the root has no parent: (0, 0), as for a parent without an element
  if (!strcasecmp(s, "self"))
    return box(obj, false);
  if (!strcasecmp(s, "selfsize"))
    return box(obj, true);
  if (!strcasecmp(s, "sh") || !strcasecmp(s, "screenheight"))
  {
    const Point2 r = root_size();
    // Both axes use the screen height, so equal values on both axes give equal lengths whatever
    // the screen's shape.
    return Point2(r.y, r.y);
  }
  if (!strcasecmp(s, "s") || !strcasecmp(s, "screen"))
    return root_size();
  return Point2(1, 1);
}

// Moves the current value c toward v by a share of the distance left, so it slows down on the way.
// With c = 0, v = 100, dt = 0.01 and blend_time = 0.1 the share is 0.4: the first call gives 40,
// the next 64. A distance below 1 or a blend time of 0 or less gives v at once.
float anim_blend_step(float v, float c, float dt, float blend_time)
{
  if (blend_time <= 0 || fabsf(v - c) < 1)
    return v;
  // Without elapsed time nothing moves; a fixed +1 here would push a value away from a target below it.
  if (dt == 0)
    return c;
  const float k = dt * 4 / blend_time;
  float s = (v - c) * k;
  // At least one whole unit per step: callers cut the result to an int, and a smaller step would
  // be lost each time.
  if (fabsf(s) < 1)
    s = v - c >= 0 ? 1.0f : -1.0f;
  // Above k = 1 the share would pass the target, so the target itself is returned.
  return k <= 1 ? c + s : v;
}

float shake_count_prop(float base, float end, int func, float timer, float scale, Object *obj)
{
  const float d = end - base;
  // Between the ends the value is random around the base; at timer 0 or 1 it is the plain eased
  // value without noise.
  if (!at_end(timer))
  {
    const int dev = getIntObjProp(obj, deviation_propid, 0);
    unsigned &seed = vesta_random::g_rnd_seed;
    // One step of a linear congruential generator on the shared global seed. The arithmetic is
    // unsigned, so overflow wraps.
    seed = seed * 1103515245u + 12345u;
    // Gives even numbers from -32768 to 32766, so the noise goes to both sides of the base.
    const int r = (int)((seed >> 16) & 0x7FFF) * 2 - 32768;
    // The constant is 1 / 32768 / 100, which makes the deviation a percentage of the distance from
    // base to end: with d = 200 and dev = 10 the value stays within 20 of the base, before
    // scaling.
    return (base + r * dev * 3.0517577e-07f * d) * scale;
  }
  return (base + d * basicFunction(func, timer)) * scale;
}

// ---- the framework ----

int BasicSizeBhv::getTimerPid() { return timer_size_propid; }
int BasicSizeBhv::getDirectionPid() { return direction_size_propid; }

void BasicSizeBhv::readCommon(Object *obj, AnimProps &p, int time_pid, int cycled_pid, int func_pid, int backfunc_pid)
{
  // The property holds thousandths of the unit that dt is counted in: the default 1000 becomes 1.
  p.time = getIntObjProp(obj, time_pid, 1000) * 0.001f;
  p.cycled = getBoolObjProp(obj, cycled_pid, false);
  // The forward name is also the default for the way back, so an animation without a back function
  // uses one curve in both directions.
  const char *fwd = getObjProp(obj, func_pid, "");
  p.func = easingfunction::func_index_by_name(fwd);
  p.backFunc = easingfunction::func_index_by_name(getObjProp(obj, backfunc_pid, fwd));
  // The blend and removal ids come from the init of "basicSize"; while they are unregistered, the
  // defaults 100 and 0 hold.
  p.blendTime = getIntObjProp(obj, blend_time_propid, 100) * 0.001f;
  p.selfRemoveOnFinish = getIntObjProp(obj, self_remove_on_finish_propid, 0);
}

// The deletion is the delayed one because this runs inside the object's own timer event, which
// goes on using the object afterwards.
void BasicSizeBhv::selfRemove(Object *obj)
{
  send_named_event(obj, "end_edit");
  obj->scene->delObjectDelayed(obj);
}

void BasicSizeBhv::attachSteps(Object *obj)
{
  const int tpid = getTimerPid(), dpid = getDirectionPid();
  // A timer already stored is kept, so attaching again does not restart the animation. Without
  // one, the start comes from the property, or is 0.
  if (obj->stProps.getPropFloat(tpid, -1) < 0)
    obj->stProps.setProp(tpid, pack_float_prop(getFloatObjProp(obj, tpid, 0)));
  // A stored -1 looks the same as a missing direction, so it is read from the properties again.
  if (obj->stProps.getProp(dpid, -1) == -1)
    obj->stProps.setProp(dpid, getIntObjProp(obj, dpid, 0));
  // Sent last, when the timer and the direction are in place.
  send_named_event(obj, "activate");
}

int BasicSizeBhv::onAttach(Object *obj)
{
  attachSteps(obj);
  return 0;
}

void BasicSizeBhv::onDetach(Object *obj) { send_named_event(obj, "deactivate"); }

void BasicSizeBhv::timerEvent(Object *obj, float dt)
{
  AnimProps p = getProps(obj);
  const int tpid = getTimerPid();
  // prevTimer keeps the stored value for the comparisons at the end, even when the blink below
  // moves the timer.
  p.timer = p.prevTimer = obj->stProps.getPropFloat(tpid, 0);

  const char *blinkText = final_str(obj, blink_propid);
  if (blinkText)
  {
    strncpy(p.blink, blinkText, 7);
    // "yes" asks for one run from the start: the timer goes to the end where this direction
    // begins, and the text becomes "now". It stays so until the run reaches the other end, where
    // the text is emptied.
    if (!strcmp(p.blink, "yes"))
    {
      strcpy(p.blink, "now");
      p.timer = p.time >= 0 ? 0.0f : 1.0f;
    }
  }

  p.timer = updateTimer(obj, dt, p);
  updateProps(obj, dt, p);

  if (!strcmp(p.blink, "now") && ((p.timer >= 1 && p.time > 0) || (p.timer <= 0 && p.time < 0)))
    p.blink[0] = 0;
  if (blinkText)
    write_str(obj, blink_propid, p.blink);

  // The static properties get the timer on every call; the timer text in the properties is written
  // only when a run reaches or leaves an end.
  obj->stProps.setProp(tpid, pack_float_prop(p.timer));
  // A timer at rest ends the call here, so a run that has stopped does not send its finish event
  // again.
  if (p.timer == p.prevTimer)
    return;

  const int dpid = getDirectionPid();
  const char *dir = nullptr;
  // The direction is written as "0" on arrival and as "1" or "-1" on leaving the start. With a
  // positive time, the step from 0 to 0.1 writes "1" and the one from 0.9 to 1 writes "0"; the
  // steps between leave the text alone.
  if (p.time >= 0)
    dir = p.timer == 1.0f ? "0" : (p.prevTimer == 0.0f ? "1" : nullptr);
  else
    dir = p.timer == 0.0f ? "0" : (p.prevTimer == 1.0f ? "-1" : nullptr);
  if (dir)
    write_str(obj, dpid, dir);

  if (at_end(p.timer))
  {
    // The cast loses nothing, as the timer is exactly 0 or 1 here.
    write_int(obj, tpid, (int)p.timer);
    mark_obj(obj);
    // A cycled run has no finish, so landing exactly on an end in passing sends no event.
    if (!p.cycled)
      obj->autoSendEvent(EVENT_ANIM_FINISH, INITIALIZER_INPUT, nullptr, nullptr, nullptr, 7, -1);
  }
  else if (at_end(p.prevTimer))
  {
    // Reached only on the step that leaves an end. The later steps of the run write no timer text
    // and do not mark the object for it.
    char buf[16];
    const int n = snprintf(buf, sizeof(buf), "%f", (double)p.timer);
    VES_ASSERT(n < (int)sizeof(buf));
    write_str(obj, tpid, buf);
    mark_obj(obj);
  }
}

// Time is signed: with dt = 0.1, a time of 0.5 adds 0.2 and one of -0.5 takes 0.2 away. A time of
// 0 leaves the timer where it is.
float BasicSizeBhv::updateTimer(Object *obj, float dt, const AnimProps &p)
{
  float t = p.timer;
  if (p.time != 0)
    t += dt / (p.time + 4e-19f);
  if (t < 0)
  {
    // fmodf keeps the sign, hence the + 1: a cycled -0.25 becomes 0.75. Without cycling the timer
    // is set to the exact end, which at_end relies on.
    t = p.cycled ? fmodf(t, 1.0f) + 1.0f : 0.0f;
    // A negative setting removes the object when the timer passes the start, a positive one when
    // it passes the end. Both tests are strict, so a timer that lands exactly on an end removes
    // nothing until a later step goes beyond it.
    if (p.selfRemoveOnFinish < 0)
      selfRemove(obj);
  }
  if (t > 1)
  {
    t = p.cycled ? fmodf(t, 1.0f) : 1.0f;
    if (p.selfRemoveOnFinish > 0)
      selfRemove(obj);
  }
  return t;
}

// ---- "basicSize" ----

bool BasicSizeBhv::init()
{
  if (!setBehaviourId("basicSize"))
    return false;
  eventMask = EV_TIMER;
  timer_size_propid = add_prop_name_id("_size-timer");
  direction_size_propid = add_prop_name_id("_size-direction");
  width_base_propid = add_prop_name_id("width-base");
  height_base_propid = add_prop_name_id("height-base");
  width_end_propid = add_prop_name_id("width-end");
  height_end_propid = add_prop_name_id("height-end");
  width_propid = add_prop_name_id("width");
  height_propid = add_prop_name_id("height");
  size_time_propid = add_prop_name_id("size-time");
  size_cycled_propid = add_prop_name_id("size-cycled");
  size_func_propid = add_prop_name_id("size-func");
  size_backfunc_propid = add_prop_name_id("size-backfunc");
  blend_time_propid = add_prop_name_id("blend-time");
  size_scale_propid = add_prop_name_id("size-scale");
  self_remove_on_finish_propid = add_prop_name_id("selfRemoveOnFinish");
  blink_propid = add_prop_name_id("_blink");
  return true;
}

AnimProps BasicSizeBhv::getProps(Object *obj)
{
  AnimProps p;
  readCommon(obj, p, size_time_propid, size_cycled_propid, size_func_propid, size_backfunc_propid);
  // A base of -1, also the default, means that the axis is not animated.
  p.baseSize = Point2(getFloatObjProp(obj, width_base_propid, -1), getFloatObjProp(obj, height_base_propid, -1));
  p.endSize = Point2(getFloatObjProp(obj, width_end_propid, 0), getFloatObjProp(obj, height_end_propid, 0));
  p.scaleK = getScaleK(obj, size_scale_propid);
  return p;
}

void BasicSizeBhv::updateProps(Object *obj, float dt, const AnimProps &p)
{
  if (!obj->rendElem) // nothing to measure the current size against
    return;
  const float f = eased(p);
  const IPoint2 cur = obj->rendElem->getSize();
  const int pids[2] = {width_propid, height_propid};
  for (int axis = 0; axis < 2; axis++)
  {
    // The limit lies between the -1 of an unused axis and 0, so a base of 0 is still animated.
    if (!(p.baseSize[axis] > -0.5f))
      continue;
    const float c = (float)(axis ? cur.y : cur.x);
    // A base of 100, an end of 300 and an eased value of 0.25 give 150, before scaling.
    const float v = (p.baseSize[axis] + (p.endSize[axis] - p.baseSize[axis]) * f) * p.scaleK[axis];
    const float n = anim_blend_step(v, c, dt, p.blendTime);
    // Compared with the measured size first, and write_int is false for unchanged text, so an axis
    // that has settled does not mark the object again.
    if (n != c && write_int(obj, pids[axis], (int)n))
    {
      mark_obj(obj);
      obj->scene->markChanged();
      // Asks for the mouse update only when the target size is reached with the timer at an end,
      // not on each step of the way.
      if (n == v && at_end(p.timer))
        obj->scene->needMouseUpdate = true;
    }
  }
}

// ---- "basicPos" ----

bool BasicPosBhv::init()
{
  if (!setBehaviourId("basicPos"))
    return false;
  eventMask = EV_TIMER;
  timer_pos_propid = add_prop_name_id("_pos-timer");
  direction_pos_propid = add_prop_name_id("_pos-direction");
  add_prop_name_id("right");
  add_prop_name_id("bottom");
  left_propid = add_prop_name_id("left");
  top_propid = add_prop_name_id("top");
  left_base_propid = add_prop_name_id("left-base");
  left_end_propid = add_prop_name_id("left-end");
  right_base_propid = add_prop_name_id("right-base");
  right_end_propid = add_prop_name_id("right-end");
  top_base_propid = add_prop_name_id("top-base");
  top_end_propid = add_prop_name_id("top-end");
  bottom_base_propid = add_prop_name_id("bottom-base");
  bottom_end_propid = add_prop_name_id("bottom-end");
  pos_time_propid = add_prop_name_id("pos-time");
  pos_cycled_propid = add_prop_name_id("pos-cycled");
  pos_func_propid = add_prop_name_id("pos-func");
  pos_backfunc_propid = add_prop_name_id("pos-backfunc");
  pos_scale_propid = add_prop_name_id("pos-scale");
  return true;
}

void BasicPosBhv::onDetach(Object *obj) { send_named_event(obj, "deactivate"); }

namespace
{
// A distance from the leading edge when either leading value is given, else from the trailing edge
// (mode 2 only when the trailing pair moves at all).
void pick_pos_axis(Object *obj, int lbase, int lend, int tbase, int tend, float &base, float &end, uint8_t &mode)
{
  // Lies just below the limit of the next test, so an absent value can be told from a given one. A
  // given value below -30000 counts as absent too.
  const float MISSING = -30001.0f;
  float b = getFloatObjProp(obj, lbase, MISSING), e = getFloatObjProp(obj, lend, MISSING);
  const bool bm = b < -30000.0f, em = e < -30000.0f;
  if (bm && em)
  {
    base = getFloatObjProp(obj, tbase, 0);
    end = getFloatObjProp(obj, tend, 0);
    // Equal trailing values are used as a leading distance. With none of the four values given,
    // both are 0 and the object goes to the leading edge.
    mode = base != end ? 2 : 1;
    return;
  }
  // One leading value is enough to choose the leading edge: the other counts as 0 and the trailing
  // pair is ignored.
  base = bm ? 0.0f : b;
  end = em ? 0.0f : e;
  mode = 1;
}
} // namespace

AnimProps BasicPosBhv::getProps(Object *obj)
{
  AnimProps p;
  readCommon(obj, p, pos_time_propid, pos_cycled_propid, pos_func_propid, pos_backfunc_propid);
  pick_pos_axis(obj, left_base_propid, left_end_propid, right_base_propid, right_end_propid, p.basePos.x, p.endPos.x,
    p.posModeX);
  pick_pos_axis(obj, top_base_propid, top_end_propid, bottom_base_propid, bottom_end_propid, p.basePos.y, p.endPos.y,
    p.posModeY);
  p.scaleK = getScaleK(obj, pos_scale_propid);
  return p;
}

void BasicPosBhv::updateProps(Object *obj, float dt, const AnimProps &p)
{
  IRenderElem *re = obj->rendElem;
  Object *parentObj = obj->parent;
  // All three are needed: the current position is measured against the parent's element, and mode
  // 2 needs both sizes.
  VES_ASSERT_RETURN(re && "obj->re");
  VES_ASSERT_RETURN(parentObj && "parentObj");
  VES_ASSERT_RETURN(parentObj->rendElem && "parentObj->re");
  IRenderElem *pre = parentObj->rendElem;
  const float f = eased(p);
  float xy[2];
  for (int axis = 0; axis < 2; axis++)
    xy[axis] = (p.basePos[axis] + (p.endPos[axis] - p.basePos[axis]) * f) * p.scaleK[axis];
  const IPoint2 own = re->getSize(), par = pre->getSize();
  // Turns a distance from the right edge into one from the left: a parent 800 wide, an object 100
  // wide and a distance of 20 give 680. The bottom edge works alike.
  if (p.posModeX == 2)
    xy[0] = (float)(par.x - own.x) - xy[0];
  if (p.posModeY == 2)
    xy[1] = (float)(par.y - own.y) - xy[1];
  // Kept before blending, so the loop below can tell an arrival from a step on the way.
  const float target[2] = {xy[0], xy[1]};
  if (p.blendTime > 0)
  {
    // Both elements hold absolute positions; their difference is the current offset inside the
    // parent, in the same terms as the target.
    xy[0] = anim_blend_step(xy[0], (float)(re->x - pre->x), dt, p.blendTime);
    xy[1] = anim_blend_step(xy[1], (float)(re->y - pre->y), dt, p.blendTime);
  }
  const int pids[2] = {left_propid, top_propid};
  for (int axis = 0; axis < 2; axis++)
  {
    const int v = (int)xy[axis];
    if (!write_int(obj, pids[axis], v))
      continue;
    mark_obj(obj);
    obj->scene->markChanged();
    if ((float)v == target[axis] && at_end(p.timer))
      obj->scene->needMouseUpdate = true;
  }
}

// ---- "basicRotation" ----

bool BasicRotationBhv::init()
{
  if (!setBehaviourId("basicRotation"))
    return false;
  eventMask = EV_TIMER;
  timer_rot_propid = add_prop_name_id("_rot-timer");
  direction_rot_propid = add_prop_name_id("_rot-direction");
  add_prop_name_id("right");
  rotation_propid = add_prop_name_id("rotation");
  rot_base_propid = add_prop_name_id("rot-base");
  rot_end_propid = add_prop_name_id("rot-end");
  rot_time_propid = add_prop_name_id("rot-time");
  rot_cycled_propid = add_prop_name_id("rot-cycled");
  rot_func_propid = add_prop_name_id("rot-func");
  rot_backfunc_propid = add_prop_name_id("rot-backfunc");
  return true;
}

AnimProps BasicRotationBhv::getProps(Object *obj)
{
  AnimProps p;
  readCommon(obj, p, rot_time_propid, rot_cycled_propid, rot_func_propid, rot_backfunc_propid);
  p.rotBase = (float)getIntObjProp(obj, rot_base_propid, 0);
  p.rotEnd = (float)getIntObjProp(obj, rot_end_propid, 0);
  // Without a rotation yet, the base is taken as the current angle, so blending does not start
  // from 0.
  p.rotCur = (float)getIntObjProp(obj, rotation_propid, (int)p.rotBase);
  return p;
}

void BasicRotationBhv::updateProps(Object *obj, float dt, const AnimProps &p)
{
  // rotCur is the whole number read from the property. Without the minimum step of 1 in
  // anim_blend_step, a small advance would be cut off by the cast and the angle would stand still.
  const float r = anim_blend_step(p.rotBase + (p.rotEnd - p.rotBase) * eased(p), p.rotCur, dt, p.blendTime);
  write_int(obj, rotation_propid, (int)r);
  mark_obj(obj);
}

// ---- "basicTransparency" and its variants ----

bool BasicTransparencyBhv::init()
{
  if (!setBehaviourId("basicTransparency"))
    return false;
  eventMask = EV_TIMER;
  timer_transp_propid = add_prop_name_id("_transp-timer");
  direction_transp_propid = add_prop_name_id("_transp-direction");
  color_factor_propid = add_prop_name_id("color-factor");
  transp_base_propid = add_prop_name_id("transp-base");
  transp_end_propid = add_prop_name_id("transp-end");
  transp_time_propid = add_prop_name_id("transp-time");
  transp_cycled_propid = add_prop_name_id("transp-cycled");
  transp_func_propid = add_prop_name_id("transp-func");
  transp_backfunc_propid = add_prop_name_id("transp-backfunc");
  return true;
}

AnimProps BasicTransparencyBhv::getProps(Object *obj)
{
  AnimProps p;
  readCommon(obj, p, transp_time_propid, transp_cycled_propid, transp_func_propid, transp_backfunc_propid);
  // With neither value given, both ends are 255 and the factor is the same for the whole run.
  p.transpBase = (float)getIntObjProp(obj, transp_base_propid, 255);
  p.transpEnd = (float)getIntObjProp(obj, transp_end_propid, 255);
  p.transpCur = (float)getIntObjProp(obj, color_factor_propid, (int)p.transpBase);
  return p;
}

void BasicTransparencyBhv::updateProps(Object *obj, float dt, const AnimProps &p)
{
  // Checked before anything is written, as the element has to be told of the new factor at the
  // end.
  VES_ASSERT_RETURN(obj->rendElem && "obj->re");
  const float v =
    anim_blend_step(p.transpBase + (p.transpEnd - p.transpBase) * eased(p), p.transpCur, dt, p.blendTime);
  write_int(obj, color_factor_propid, (int)v);
  obj->rendElem->applyedCss(obj, true);
}

bool SyncTransparencyBhv::init()
{
  if (!setBehaviourId("syncTransparency"))
    return false;
  eventMask = EV_TIMER;
  return true;
}

// Derives the timer from the game clock instead of adding dt, so objects with the same time run in
// step, whenever they were attached. At clock 7.5 and time 2 the rest is 1.5 and the timer 0.75; a
// cycled time of -2 gives -0.75, which wraps to 0.25.
float SyncTransparencyBhv::updateTimer(Object *obj, float dt, const AnimProps &p)
{
  AnimProps q = p;
  // A run time of 0 would give 0/0: the timer stays at its start.
  q.timer = p.time != 0 ? fmodf(vegui_render_game_time, p.time) / p.time : 0.0f;
  q.time = 0; // the clamping, wrapping and removal of the common step, without a further advance
  return BasicTransparencyBhv::updateTimer(obj, dt, q);
}

bool MassTransparencyBhv::init()
{
  if (!setBehaviourId("massTransparency"))
    return false;
  eventMask = EV_TIMER;
  last_transp_propid = add_prop_name_id("_last_transp");
  return true;
}

int MassTransparencyBhv::onAttach(Object *obj)
{
  attachSteps(obj);
  // A step with dt = 0 applies the starting value at once and not at the first timer event. It
  // needs the timer that attachSteps has just stored.
  timerEvent(obj, 0);
  return 0;
}

void MassTransparencyBhv::updateProps(Object *obj, float dt, const AnimProps &p)
{
  int v = (int)(p.transpBase + (p.transpEnd - p.transpBase) * eased(p));
  // Held to 0..255, whatever the base, the end and the easing function give.
  v = v < 0 ? 0 : (v > 255 ? 255 : v);
  const int last = obj->finalProps.getPropInt(last_transp_propid, -1);
  // While no value has been applied, last is -1: the first one is written without blending, and to
  // the whole subtree. Later the tree is walked only when the value changes.
  if (last >= 0)
  {
    v = (int)anim_blend_step((float)v, p.transpCur, dt, p.blendTime);
    if (v == last)
      return;
  }
  write_int(obj, last_transp_propid, v);
  write_int(obj, color_factor_propid, v);
  if (obj->rendElem)
    obj->rendElem->applyedCss(obj, true);
  for (Object *c : obj->children)
    setTranspRecursive(c, v);
}

// Each descendant gets the same absolute value; a factor of its own is overwritten, not
// multiplied.
void MassTransparencyBhv::setTranspRecursive(Object *obj, int v)
{
  write_int(obj, color_factor_propid, v);
  if (obj->rendElem)
    obj->rendElem->applyedCss(obj, true);
  for (Object *c : obj->children)
    setTranspRecursive(c, v);
}

// ---- font sizes ----

bool BasicFontSizeBhv::init()
{
  if (!setBehaviourId("basicFontSize"))
    return false;
  eventMask = EV_TIMER;
  font_ht_base_propid = add_prop_name_id("font-ht-base");
  font_ht_end_propid = add_prop_name_id("font-ht-end");
  font_ht_propid = add_prop_name_id("font-ht");
  return true;
}

int BasicFontSizeBhv::onAttach(Object *obj)
{
  attachSteps(obj);
  // Applies the starting height at once; with dt = 0 the timer itself does not advance.
  timerEvent(obj, 0);
  return 0;
}

AnimProps BasicFontSizeBhv::getProps(Object *obj)
{
  // Timing, easing and scale are those of the size animation, so they are read from the size
  // properties.
  AnimProps p = BasicSizeBhv::getProps(obj);
  p.fontHtBase = (float)getIntObjProp(obj, font_ht_base_propid, 10);
  // Without an end the height stays at the base for the whole run.
  p.fontHtEnd = (float)getIntObjProp(obj, font_ht_end_propid, (int)p.fontHtBase);
  p.fontHtCur = (float)getIntObjProp(obj, font_ht_propid, -1);
  return p;
}

void BasicFontSizeBhv::updateProps(Object *obj, float dt, const AnimProps &p)
{
  float h = (p.fontHtBase + (p.fontHtEnd - p.fontHtBase) * eased(p)) * p.scaleK.y;
  h = anim_blend_step(h, p.fontHtCur, dt, p.blendTime);
  // Compared as whole numbers, because the property holds an int: 12.7 would be written as 12, so
  // a current 12 needs no new write.
  if ((float)(int)h != p.fontHtCur)
    setFontHt(obj, (int)h);
}

// The step in which the two font kinds differ: this one marks the object for new styling, the text
// area sets its value again.
void BasicFontSizeBhv::setFontHt(Object *obj, int ht)
{
  if (write_int(obj, font_ht_propid, ht))
  {
    mark_obj(obj);
    obj->scene->markChanged();
  }
}

bool BasicFontSizeTextAreaBhv::init()
{
  if (!setBehaviourId("basicFontSizeTextArea"))
    return false;
  eventMask = EV_TIMER;
  return true;
}

void BasicFontSizeTextAreaBhv::setFontHt(Object *obj, int ht)
{
  write_int(obj, font_ht_propid, ht);
  // Setting the value again makes a text area format its text with the new height.
  const char *value = nullptr;
  get_value_str(obj, &value);
  // A null value is passed on as null, as a std::string cannot be built from it.
  if (!value)
  {
    set_value_str(obj, nullptr);
    return;
  }
  const std::string copy(value); // the pool may move while the value is set
  set_value_str(obj, copy.c_str());
}

// ---- "multiLayerImage" ----

bool MultiLayerImageBhv::init()
{
  if (!setBehaviourId("multiLayerImage"))
    return false;
  eventMask = EV_TIMER;
  last_mx_propid = add_prop_name_id("last_mx");
  rotation_base_propid = add_prop_name_id("_rotation_base");
  layer_sensitivity_propid = add_prop_name_id("layerSensitivity");
  rotation_sensitivity_propid = add_prop_name_id("rotation-sensitivity");
  return true;
}

void MultiLayerImageBhv::timerEvent(Object *obj, float dt)
{
  // There is no run from base to end here: the layers follow the cursor's x with a blend, and
  // nothing is done while the followed position equals it.
  const int mx = obj->scene->getLastCursorPosRC().x;
  const int last = (int)obj->stProps.getProp(last_mx_propid, 0);
  if (mx == last)
    return;
  const float b = getIntObjProp(obj, blend_time_propid, 100) * 0.001f;
  float nv = (float)mx;
  if (b > 0 && abs(mx - last) >= 1)
  {
    // The same share as in anim_blend_step: from 0 toward a cursor at 200, with dt = 0.01 and b =
    // 0.1, the position goes to 80.
    const float k = dt * 4 / b;
    float s = (mx - last) * k;
    // At least one unit, so the cast to int below does not hold the position back.
    if (fabsf(s) < 1)
      s = s >= 0 ? 1.0f : -1.0f;
    nv = k <= 1 ? last + s : (float)mx;
  }
  const int m = (int)nv;
  updateChilds(obj, m, 0);
  // Stores the followed position, not the cursor's, and the next call goes on from there.
  obj->stProps.setProp(last_mx_propid, m);
}

void MultiLayerImageBhv::updateChilds(Object *obj, int x, int)
{
  Object *root = obj->scene->root;
  const int W = root && root->rendElem ? root->rendElem->getSize().x : 0;
  // Kept inside the root's width, so the offset from the middle is at most half of it to either
  // side.
  const int c = x < 0 ? 0 : (x > W ? W : x);
  const double o = c - W * 0.5; // the sensitivities are percent in double: 10 % of -500 is exactly -50
  for (Object *child : obj->children)
  {
    const char *ls = final_str(child, layer_sensitivity_propid);
    if (ls && *ls)
    {
      const double s = getFloatObjProp(child, layer_sensitivity_propid, 0) * 0.01;
      // A positive sensitivity moves the layer with the cursor and a negative one against it; with
      // 0 its left property is not touched.
      if (s != 0)
      {
        write_int(child, left_propid, (int)(s * o));
        if (child->rendElem && child->stProps.getProp(PROPID_POSITION, 0) == 2)
        {
          Object *par = child->parent;
          const IPoint2 origin =
            par && par->rendElem ? IPoint2(par->rendElem->x, par->rendElem->y) : IPoint2(0, 0);
          child->recalcPos(origin, 0, 0, false);
        }
        obj->scene->markChanged();
      }
    }
    const char *rs = final_str(child, rotation_sensitivity_propid);
    if (rs && *rs)
    {
      const double r = getFloatObjProp(child, rotation_sensitivity_propid, 0) * 0.01;
      if (r != 0)
      {
        // The rotation found at the first use is kept as the base, because the property is
        // overwritten below: reading it back each time would add the offsets up. -65535 means that
        // no base is stored yet.
        float base = child->stProps.getPropFloat(rotation_base_propid, -65535.0f);
        if (base == -65535.0f)
        {
          base = getFloatObjProp(child, rotation_propid, 0);
          child->stProps.setProp(rotation_base_propid, pack_float_prop(base));
        }
        char buf[16];
        // A sensitivity of 10, an offset of -500 and a base of 30 give 0.1 * -500 + 30, written as
        // -20.00.
        const int n = snprintf(buf, sizeof(buf), "%.2f", r * o + base);
        VES_ASSERT(n < (int)sizeof(buf));
        write_str(child, rotation_propid, buf);
        mark_obj(child);
      }
    }
  }
}

// ---- shakes ----

bool ShakePosBhv::init()
{
  if (!setBehaviourId("shakePos"))
    return false;
  eventMask = EV_TIMER;
  // Until this id is set, shake_count_prop reads a deviation of 0 and gives the bare base between
  // the ends.
  deviation_propid = add_prop_name_id("deviation");
  return true;
}

bool ShakeRotationBhv::init()
{
  if (!setBehaviourId("shakeRotation"))
    return false;
  eventMask = EV_TIMER;
  deviation_propid = add_prop_name_id("deviation");
  return true;
}

namespace
{
BasicSizeBhv basicSizeBhv;
BasicPosBhv basicPosBhv;
BasicRotationBhv basicRotationBhv;
BasicTransparencyBhv basicTransparencyBhv;
SyncTransparencyBhv syncTransparencyBhv;
MassTransparencyBhv massTransparencyBhv;
BasicFontSizeBhv basicFontSizeBhv;
BasicFontSizeTextAreaBhv basicFontSizeTextAreaBhv;
MultiLayerImageBhv multiLayerImageBhv;
ShakePosBhv shakePosBhv;
ShakeRotationBhv shakeRotationBhv;

// Paired by index with the names below, so both tables must keep the same order and length.
BasicSizeBhv *const all_anims[] = {&basicSizeBhv, &basicPosBhv, &basicRotationBhv, &basicTransparencyBhv,
  &syncTransparencyBhv, &massTransparencyBhv, &basicFontSizeBhv, &basicFontSizeTextAreaBhv, &multiLayerImageBhv,
  &shakePosBhv, &shakeRotationBhv};
const char *const all_anim_names[] = {"basicSize", "basicPos", "basicRotation", "basicTransparency",
  "syncTransparency", "massTransparency", "basicFontSize", "basicFontSizeTextArea", "multiLayerImage", "shakePos",
  "shakeRotation"};
} // namespace

// An unknown name is reported and gets the size behaviour, as a reference cannot be null. The 11
// in the loop has to match the length of both tables.
BasicSizeBhv &native_anim_behaviour(const char *name)
{
  for (int i = 0; i < 11; i++)
    if (!strcmp(all_anim_names[i], name))
      return *all_anims[i];
  VES_ASSERT_FAIL("unknown animation %s", name);
  return basicSizeBhv;
}

// Order matters: the variants' init relies on the ids their bases registered.
void register_std_behaviour_native_anim()
{
  // Going by the table, "basicSize" comes first; the blend, blink and removal ids that the other
  // kinds read are registered by its init.
  for (BasicSizeBhv *b : all_anims)
    register_gui_behaviour(b);
}
} // namespace vegui
