#include <veGUI/behaviour.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>

namespace vegui
{
void IBehaviour::setEvents(Object *obj) { obj->bhvCommonMask |= eventMask; }

void IBehaviour::setEvents(Object *obj, unsigned bits)
{
  eventMask |= bits;
  obj->bhvCommonMask |= eventMask;
  // Every object that asks for the timer gets its own entry, also when other objects of this behaviour have one.
  if (!(bits & BHV_EV_TIMER) || (obj->stProps.stFlags & OBJFLAG_TOOLTIP_OBJ) || !obj->scene)
    return;
  Tab<ObjScene::TimerEntry> &timers = obj->scene->timers;
  for (const ObjScene::TimerEntry &e : timers)
    if (e.obj == obj && e.bhv == this)
      return;
  if (timers.size() == timers.capacity())
    timers.reserve(timers.capacity() + 32);
  ObjScene::TimerEntry e = {obj, this, 0};
  timers.push_back(e);
}

void IBehaviour::delEvents(Object *obj, unsigned bits)
{
  eventMask &= ~bits;
  obj->updateBhvCommonMask();
}
} // namespace vegui
