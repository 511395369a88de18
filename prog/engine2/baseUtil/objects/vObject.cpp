/*
 * Deletes reference-counted objects when their last reference goes, and logs registered objects
 * that have not been unregistered.
 */
#include <baseUtil/vObject.h>
#include <baseUtil/tab.h>
#include <kernel/vestaLog.h>

const VClassID NullCID = 0;
const VClassID VObjectCID = 1;

static Tab<VObject *> vobjects_registry(inimem);

void VObject::delRef()
{
  // The fetch returns the old count, so 1 means this call dropped the last reference.
  if (__atomic_fetch_sub(&refCount, 1, __ATOMIC_ACQ_REL) == 1)
    delete this;
}

void register_vobject(VObject *obj) { vobjects_registry.push_back(obj); }

void unregister_vobject(VObject *obj)
{
  for (VObject *&o : vobjects_registry)
    if (o == obj)
    {
      // The slot is nulled rather than erased, so the registry does not shrink.
      o = nullptr;
      return;
    }
}

void check_lost_vobjects()
{
  if (vobjects_registry.empty())
    return;
  int cnt = 0;
  for (VObject *o : vobjects_registry)
    if (o)
      cnt++;
  if (!cnt)
    return;
  debug("\n%d lost object%s!", cnt, cnt == 1 ? "" : "s");
  int n = 0;
  for (VObject *o : vobjects_registry)
    if (o)
      debug("%5d/%d: %s %p rc=%d", ++n, cnt, o->class_name(), (void *)o, o->getRefCount());
}
