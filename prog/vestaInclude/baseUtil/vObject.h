#pragma once

#include <stdint.h>

// Class identity used by VObject::isSubOf.
typedef uint32_t VClassID;
extern const VClassID NullCID;    // 0
extern const VClassID VObjectCID; // 1

// Base of the engine's reference-counted objects that know their class. A new object has a count of 0;
// every holder, the first one included, adds its reference.
class VObject
{
public:
  VObject() = default;
  VObject(const VObject &) : refCount(0) {}
  VObject &operator=(const VObject &) { return *this; }
  virtual ~VObject() {}

  virtual void destroy() {}
  virtual bool isSubOf(VClassID id) const { return id == VObjectCID; }
  virtual const char *class_name() const { return "VObject"; }
  virtual void *get_interface(int /*id*/) { return nullptr; }

  void addRef() { __atomic_add_fetch(&refCount, 1, __ATOMIC_ACQ_REL); }
  // Drops one reference; the thread that drops the last one deletes the object.
  void delRef();
  int getRefCount() const { return __atomic_load_n(&refCount, __ATOMIC_ACQUIRE); }

protected:
  volatile int32_t refCount = 0;
};

// Registry of live objects, reported by check_lost_vobjects. Unregistering leaves an empty slot.
void register_vobject(VObject *obj);
void unregister_vobject(VObject *obj);
// Logs the objects still registered: "\n%d lost object%s!" and one "%5d/%d: %s %p rc=%d" line each.
void check_lost_vobjects();
