#pragma once
// Counted handles on script values for native code that keeps values between calls: each handle owns one
// reference to its value and names the VM that the value belongs to.

#include <sdoradiv.h>

namespace Sdrat
{
class Object
{
public:
  Object() { sd_resetobject(&obj); }
  // Takes a reference of its own to o.
  Object(HSDORADIVVM v, const SDObject &o) : vm(v), obj(o), release(true) { sd_addref(vm, &obj); }
  Object(const Object &o) : vm(o.vm), obj(o.obj), release(true)
  {
    if (vm)
      sd_addref(vm, &obj);
  }
  Object &operator=(const Object &o)
  {
    if (this == &o)
      return *this;
    SDObject held = o.obj; // o may be owned by the value about to be released
    HSDORADIVVM hv = o.vm;
    if (hv)
      sd_addref(hv, &held);
    Release();
    vm = hv;
    obj = held;
    release = true;
    return *this;
  }
  virtual ~Object() { Release(); }
  virtual const SDObject &GetObject() const { return obj; }
  virtual SDObject &GetObject() { return obj; }

  // Drops the reference; the handle then holds null.
  void Release()
  {
    if (release && vm)
      sd_release(vm, &obj);
    sd_resetobject(&obj);
    release = false;
  }
  HSDORADIVVM GetVM() const { return vm; }
  bool IsNull() const { return obj._type == OT_NULL; }
  SDObjectType GetType() const { return obj._type; }
  // Same object: same type and same payload.
  bool IsSame(const Object &o) const { return obj._type == o.obj._type && obj._unVal.raw == o.obj._unVal.raw; }

protected:
  HSDORADIVVM vm = nullptr;
  SDObject obj;
  bool release = false;
};

template <class T>
struct Var;

// The value at a stack index, with a reference of its own.
template <>
struct Var<Object>
{
  Object value;
  Var(HSDORADIVVM v, SDInteger idx)
  {
    SDObject o;
    if (SD_SUCCEEDED(sd_getstackobj(v, idx, &o)))
      value = Object(v, o);
  }
};
} // namespace Sdrat
