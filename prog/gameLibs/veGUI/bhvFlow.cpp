// "flow": children wrap into rows at the object's width (or columns at its height). The flow only writes the
// children's break markers after each layout; the next layout pass places the children from them.
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>

namespace vegui
{
// Each break marker is lineN for rows or colN for columns: 0 starts a new line, -1 continues the
// current one, and a child at -2 is left out. A static property on the child records that the flow
// manages its marker, which keeps breaks set by others apart from its own.
class FlowBhv final : public IBehaviour
{
public:
  bool init() override
  {
    if (!setBehaviourId("flow"))
      return false;
    eventMask = BHV_MASK_FLOW;
    return true;
  }

  int onAttach(Object *) override
  {
    breakSetPid = add_prop_name_id("flow_behaviour_break_set");
    return 0;
  }

  void onDetach(Object *obj) override
  {
    // Still -1 if onAttach never ran, in which case no child can carry the mark.
    if (breakSetPid < 0)
      return;
    for (int i = (int)obj->children.size() - 1; i >= 0; i--)
    {
      Object *c = obj->children[i];
      // Resets breaks on children the flow has marked; a break on an unmarked child stays.
      if (c->stProps.getProp(breakSetPid, 0) != 0 && (c->lineN >= 0 || c->colN >= 0))
        c->lineN = c->colN = -1;
    }
  }

  void afterRecalc(Object *obj, int) override
  {
    IRenderElem *re = obj->rendElem;
    if (!re || breakSetPid < 0)
      return;
    const int64_t dir = obj->stProps.getProp(PROPID_FLOW, 0);
    // These two direction values wrap into columns; all others, including the default 0, wrap into
    // rows.
    const bool cols = dir == 8 || dir == 0x20;
    const int available = cols ? get_scroll_box_y(obj) - (int16_t)(re->paddingT + re->paddingB)
                               : get_scroll_box_x(obj) - (int16_t)(re->paddingL + re->paddingR);
    const int springPid = cols ? PROPID_SPRING_Y : PROPID_SPRING_X;
    const uint32_t parentSizeFlag = cols ? OBJFLAG_SPRING_H : OBJFLAG_SPRING_W;

    int extent = 0, prevTrail = 0, springSum = 0;
    bool rowStarted = false, changed = false;
    for (Object *c : obj->children)
    {
      IRenderElem *ce = c->rendElem;
      if (!ce || c->lineN == -2 || c->colN == -2 || !get_visible(c, false))
        continue;
      int16_t &marker = cols ? c->colN : c->lineN;
      const bool managed = c->stProps.getProp(breakSetPid, 0) != 0;
      // A break set by someone else starts a fresh line, so the width used so far no longer
      // counts.
      if (!managed && marker >= 0)
        extent = 0, prevTrail = 0;

      const int w = cols ? ce->height : ce->width;
      const int lead = cols ? ce->marginT : ce->marginL;
      const int trail = cols ? ce->marginB : ce->marginR;
      int spring = 0;
      const bool hasSpring = c->stProps.getPropEx(springPid, spring);
      if (hasSpring)
        springSum += spring;

      // Neighbouring margins overlap and the larger one counts. With 100 available and children 40
      // wide with margins of 5, the extent runs 45, 90, 135. The second needs 95 with its trailing
      // margin and fits; the third needs 140 and wraps.
      extent += w + (lead > prevTrail ? lead : prevTrail);
      prevTrail = trail;
      // A child with this flag need not fit its trailing margin: at 92 available, the second child
      // above would still fit with 90.
      const int need = extent + ((c->stProps.stFlags & parentSizeFlag) ? 0 : trail);
      // Springs also break a line: 60 and 60 make 120, so the second wraps and the sum restarts at
      // 60, while exactly 100 stays together.
      if (available < need || springSum > 100)
      {
        springSum = hasSpring ? spring : 0;
        extent = w + lead;
        rowStarted = false;
      }

      // A foreign break is left alone; an unmarked child at -1 is taken over and managed from now
      // on.
      if (managed || marker == -1)
      {
        const int16_t want = rowStarted ? -1 : 0;
        if (marker != want)
          changed = true;
        marker = want;
        c->stProps.setProp(breakSetPid, 1);
      }
      rowStarted = true;
    }
    // Another pass is requested only if a marker moved, so the layout settles once the breaks are
    // stable.
    if (changed)
      obj->scene->markChanged();
  }

  void timerEvent(Object *, float) override {}
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

private:
  int breakSetPid = -1;
};

namespace
{
FlowBhv bhv_flow;
} // namespace

void register_std_behaviour_flow() { register_gui_behaviour(&bhv_flow); }
} // namespace vegui
