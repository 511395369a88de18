#include <veGUI/behaviour.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>

namespace vegui
{
void IBehaviour::setEvents(Object *obj) { obj->bhvCommonMask |= eventMask; }

void IBehaviour::setEvents(Object *obj, unsigned bits)
{
  bool new_timer = (bits & BHV_EV_TIMER) && !(eventMask & BHV_EV_TIMER);
  eventMask |= bits;
  obj->bhvCommonMask |= eventMask;
  if (new_timer && !(obj->stProps.stFlags & OBJFLAG_TOOLTIP_OBJ) && obj->scene)
  {
    ObjScene::TimerEntry e = {obj, this, 0};
    obj->scene->timers.push_back(e);
  }
}
} // namespace vegui
