#pragma once
// Helpers shared by the scene's mouse, key and focus dispatch.
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/behaviour.h>

namespace vegui
{
inline bool obj_disabled(const Object *o)
{
  return o->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED);
}
inline bool obj_modal_locked(const Object *o)
{
  return o->modalCounter > 0;
}
inline bool obj_hidden(const Object *o)
{
  return o->stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE);
}
inline void mark_obj_changed(Object *o)
{
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
}

// Holds an object's proxy while its behaviours run, to see whether a call destroyed it.
struct ObjLifeGuard
{
  ProxyObject *p;
  explicit ObjLifeGuard(Object *o) : p(o->proxy()) {}
  ~ObjLifeGuard() { ProxyObject::onRelease(p, 0); }
  ObjLifeGuard(const ObjLifeGuard &) = delete;
  ObjLifeGuard &operator=(const ObjLifeGuard &) = delete;
  bool alive() const { return p->obj != nullptr; }
};

// Calls f(bhv) for every behaviour of o whose mask has all bits of `all` (from the last attached to the first)
// until f answers true or the object is destroyed; false when it was destroyed.
template <class F> inline bool for_bhv_rev(Object *o, uint32_t all, F &&f)
{
  ObjLifeGuard g(o);
  for (intptr_t i = o->behaviours.size() - 1; i >= 0; i--)
  {
    if (i >= o->behaviours.size()) continue;
    IBehaviour *b = o->behaviours[i];
    if ((b->getEventMask() & all) != all) continue;
    bool stop = f(b);
    if (!g.alive()) return false;
    if (stop) break;
  }
  return true;
}

// The device, key and direction of an event matched against a hot-key table.
struct KeyTableEvent
{
  int dev; // 1 keyboard, 2 mouse button, 3 joystick
  int key; // key index or mouse button
  bool release;
  int joyNum;
  int joyBtn;
};
// The chosen shortcut's index, or -1; by_release tells whether a release matched it.
int choose_shortcut(const Tab<AccessKey> &table, const KeyTableEvent &e, bool &by_release);
// Whether the entry counts for the event, and whether a release matched it.
bool key_entry_counts(const AccessKey &entry, const KeyTableEvent &e, bool &by_release);
} // namespace vegui
