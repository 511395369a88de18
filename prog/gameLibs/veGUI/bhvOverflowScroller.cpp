// "OverflowScroller": an object wider than its parent's content area slides left after a delay until its
// right end shows, waits (optionally fading out) and jumps back, for as long as it overflows.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>
#include <math.h>

namespace vegui
{
class OverflowScroller final : public IBehaviour
{
public:
  static constexpr uint32_t RUNNING = 0x800000;

  OverflowScroller() { overriddenSlots = BHV_SLOT_NOTIFY_EVENT; }

  bool init() override
  {
    if (!setBehaviourId("OverflowScroller"))
      return false;
    eventMask = BHV_MASK_OVERFLOW;
    directionPid = add_prop_name_id(":overflow_behaviour_move_direction");
    offsetPid = add_prop_name_id(":overflow_behaviour_offset_x");
    excessPid = add_prop_name_id(":overflow_behaviour_excess_x");
    basePid = add_prop_name_id(":overflow_behaviour_re_base_pos_x");
    speedPid = add_prop_name_id("move-pixel-per-sec");
    delayPid = add_prop_name_id("move-delay-time");
    sleepPid = add_prop_name_id("move-sleep-time");
    fadePid = add_prop_name_id("fade-out-time");
    return true;
  }

  int onAttach(Object *obj) override
  {
    obj->scene->markChanged();
    return 0;
  }

  void onDetach(Object *obj) override
  {
    stop(obj);
    obj->stProps.setProp(offsetPid, 0);
    obj->scene->markChanged();
    const int gone[] = {PROPID_TIMER_FULL_TIME, PROPID_TIMER_DELTA, directionPid, excessPid, basePid, speedPid, sleepPid};
    for (int pid : gone)
      obj->stProps.delProp(pid);
  }

  void afterRecalc(Object *obj, int) override
  {
    IRenderElem *re = obj->rendElem;
    if (!re)
      return;
    IRenderElem *pre = obj->parent ? obj->parent->rendElem : nullptr;
    if (!pre)
    {
      re->x -= (int)obj->stProps.getProp(offsetPid, 0);
      return;
    }
    const int excess = re->getBoxSize().x + re->x - (pre->x + pre->paddingL + pre->getSize().x);
    obj->stProps.setProp(excessPid, excess);
    obj->stProps.setProp(basePid, re->x);
    if (excess > 0)
    {
      if (!(obj->stProps.stFlags2 & RUNNING))
        start(obj);
    }
    else
      stopAndReset(obj);
    re->x -= (int)obj->stProps.getProp(offsetPid, 0);
  }

  void timerEvent(Object *obj, float dt) override
  {
    if (runningCount < 1)
    {
      delEvents(obj, EV_TIMER);
      return;
    }
    IRenderElem *re = obj->rendElem;
    if (!(obj->stProps.stFlags2 & RUNNING) || !re)
      return;
    ObjStProps &st = obj->stProps;
    const int t = (int)st.getProp(PROPID_TIMER_FULL_TIME, 0) + (int)(dt * 1000.0);
    st.setProp(PROPID_TIMER_FULL_TIME, t);
    const int base = (int)st.getProp(basePid, re->x);
    switch (st.getProp(directionPid, 0))
    {
      case 0:
        if (t > st.getProp(delayPid, 300))
        {
          st.setProp(PROPID_TIMER_FULL_TIME, 0);
          st.setProp(directionPid, 1);
        }
        break;
      case 1:
      {
        const int64_t delta = st.getProp(PROPID_TIMER_DELTA, 0);
        int64_t offset = delta > 0 ? (int64_t)t * delta / 4096 : 1000;
        const int64_t excess = st.getProp(excessPid, 0);
        if (offset >= excess)
        {
          offset = excess;
          st.setProp(directionPid, 2);
          st.setProp(PROPID_TIMER_FULL_TIME, 0);
        }
        st.setProp(offsetPid, offset);
        re->x = base - (int)offset;
        break;
      }
      case 2:
      {
        const int sleep = (int)st.getProp(sleepPid, 1000);
        const int fade = (int)st.getProp(fadePid, 0);
        const int T = obj->finalProps.getPropInt(PROPID_TRANSP, 100);
        if (t <= sleep)
        {
          if (fade != 0)
          {
            const int into = fade + t - sleep > 0 ? fade + t - sleep : 0;
            st.setProp(PROPID_TRANSP_NOW_RE_1, (int64_t)floor((1.0 - (double)into / fade) * T));
          }
          break;
        }
        st.setProp(offsetPid, 0);
        st.setProp(PROPID_TIMER_FULL_TIME, 0);
        st.setProp(directionPid, 0);
        if (fade != 0)
          st.setProp(PROPID_TRANSP_NOW_RE_1, T);
        re->x = base;
        break;
      }
      default: break;
    }
  }

  int notifyEvent(Object *obj, BhvNotifys n, Object *, InitializerType) override
  {
    if (n == BHVNOTIFY_STRING_VALUE_SET)
    {
      if (obj->stProps.getProp(excessPid, 0) > 0)
      {
        stop(obj);
        start(obj);
      }
      else
        stopAndReset(obj);
    }
    obj->scene->markChanged();
    return 2;
  }

  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

private:
  int32_t runningCount = 0;
  int directionPid = -1, offsetPid = -1, excessPid = -1, basePid = -1;
  int speedPid = -1, delayPid = -1, sleepPid = -1, fadePid = -1;

  void start(Object *obj)
  {
    ObjStProps &st = obj->stProps;
    const ObjDynProps &fp = obj->finalProps;
    st.setProp(offsetPid, 0);
    st.setProp(directionPid, 0);
    st.setProp(PROPID_TIMER_FULL_TIME, 0);
    st.setProp(PROPID_TIMER_DELTA, fp.getPropInt(speedPid, 20) / 1000);
    st.setProp(delayPid, fp.getPropInt(delayPid, 300));
    const int sleep = fp.getPropInt(sleepPid, 1000);
    st.setProp(sleepPid, sleep);
    const int fade = fp.getPropInt(fadePid, 0);
    st.setProp(fadePid, fade < sleep ? fade : sleep);
    runningCount++;
    st.stFlags2 |= RUNNING;
    setEvents(obj, EV_TIMER);
  }

  void stop(Object *obj)
  {
    if (!(obj->stProps.stFlags2 & RUNNING))
      return;
    if (--runningCount <= 0)
      delEvents(obj, EV_TIMER);
    obj->stProps.stFlags2 &= ~RUNNING;
  }

  // Once the content fits again the element goes back to its laid-out x instead of keeping the last shift.
  void stopAndReset(Object *obj)
  {
    stop(obj);
    obj->stProps.setProp(offsetPid, 0);
  }
};

namespace
{
OverflowScroller bhv_overflow;
} // namespace

void register_std_behaviour_overflow() { register_gui_behaviour(&bhv_overflow); }
} // namespace vegui
