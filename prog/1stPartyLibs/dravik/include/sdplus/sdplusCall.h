#pragma once
// Plain native functions called from scripts: the function pointer rides in the closure's one free variable
// and the dispatcher checks and converts each argument before the call.

#include <sdplus/sdoradivObject.h>
#include <sdplus/sdoradivVM.h>

#include <string.h>
#include <tuple>
#include <type_traits>
#include <utility>

namespace SdPlus
{
template <class T>
struct Arg;

// Strings need a string.
template <>
struct Arg<const SDChar *>
{
  static bool get(HSDORADIVVM v, SDInteger idx, const SDChar *&out)
  {
    return sd_gettype(v, idx) == OT_STRING && SD_SUCCEEDED(sd_getstring(v, idx, &out));
  }
};
// A bool takes any value whose type can be false: null, bool, integer or float.
template <>
struct Arg<bool>
{
  static bool get(HSDORADIVVM v, SDInteger idx, bool &out)
  {
    if (!(sd_gettype(v, idx) & SDOBJECT_CANBEFALSE))
      return false;
    SDBool b = SDFalse;
    sd_tobool(v, idx, &b);
    out = b != 0;
    return true;
  }
};
// Numbers take integers and floats; an int keeps the low 32 bits.
template <>
struct Arg<int>
{
  static bool get(HSDORADIVVM v, SDInteger idx, int &out)
  {
    SDInteger n = 0;
    if (!(sd_gettype(v, idx) & SDOBJECT_NUMERIC) || SD_FAILED(sd_getinteger(v, idx, &n)))
      return false;
    out = int(int32_t(uint32_t(uint64_t(n))));
    return true;
  }
};
template <>
struct Arg<unsigned int>
{
  static bool get(HSDORADIVVM v, SDInteger idx, unsigned int &out)
  {
    SDInteger n = 0;
    if (!(sd_gettype(v, idx) & SDOBJECT_NUMERIC) || SD_FAILED(sd_getinteger(v, idx, &n)))
      return false;
    out = unsigned(uint32_t(uint64_t(n)));
    return true;
  }
};
// Any value, held by a handle. It is the one kind that also takes the free variable standing where a
// missing last argument would be.
template <>
struct Arg<SdoradivObject>
{
  static bool get(HSDORADIVVM, SDInteger idx, SdoradivObject &out)
  {
    out.AttachToStackObject(int(idx));
    return true;
  }
};
template <>
struct Arg<SDInteger>
{
  static bool get(HSDORADIVVM v, SDInteger idx, SDInteger &out)
  {
    return (sd_gettype(v, idx) & SDOBJECT_NUMERIC) && SD_SUCCEEDED(sd_getinteger(v, idx, &out));
  }
};
template <>
struct Arg<float>
{
  static bool get(HSDORADIVVM v, SDInteger idx, float &out)
  {
    return (sd_gettype(v, idx) & SDOBJECT_NUMERIC) && SD_SUCCEEDED(sd_getfloat(v, idx, &out));
  }
};

inline SDInteger push_result(HSDORADIVVM v, bool b)
{
  sd_pushbool(v, b);
  return 1;
}
inline SDInteger push_result(HSDORADIVVM v, int n)
{
  sd_pushinteger(v, n);
  return 1;
}
inline SDInteger push_result(HSDORADIVVM v, SDInteger n)
{
  sd_pushinteger(v, n);
  return 1;
}
inline SDInteger push_result(HSDORADIVVM v, float f)
{
  sd_pushfloat(v, f);
  return 1;
}
inline SDInteger push_result(HSDORADIVVM v, const SDChar *s)
{
  sd_pushstring(v, s, -1);
  return 1;
}
inline SDInteger push_result(HSDORADIVVM v, const SdoradivObject &o)
{
  sd_pushobject(v, o.GetObjectHandle());
  return 1;
}

template <class F>
struct DirectCallFunction;

template <class R, class... A>
struct DirectCallFunction<R (*)(A...)>
{
  typedef R (*Func)(A...);

  static SDInteger Dispatch(HSDORADIVVM v)
  {
    // the free variable is the last value of the frame
    SDUserPointer data = nullptr;
    if (SD_FAILED(sd_getuserdata(v, -1, &data, nullptr)) || !data)
      return sd_throwerror(v, "Incorrect function argument");
    Func f;
    memcpy(&f, data, sizeof(f));
    return call(v, f, std::index_sequence_for<A...>());
  }

private:
  template <size_t... I>
  static SDInteger call(HSDORADIVVM v, Func f, std::index_sequence<I...>)
  {
    // The free variable is on the stack too: a missing argument is checked against it, and only an
    // any-value argument accepts it.
    const SDInteger top = sd_gettop(v);
    std::tuple<std::decay_t<A>...> args;
    bool ok = ((SDInteger(I) + 2 <= top && Arg<std::decay_t<A>>::get(v, SDInteger(I) + 2, std::get<I>(args))) && ...);
    if (!ok)
      return sd_throwerror(v, "Incorrect function argument");
    if constexpr (std::is_void_v<R>)
    {
      f(std::get<I>(args)...);
      return 0;
    }
    else
      return push_result(v, f(std::get<I>(args)...));
  }
};

// Stores f as a named closure slot of the object on top of the stack.
template <class F>
void RegisterFunction(HSDORADIVVM v, F f, const SDChar *name)
{
  sd_pushstring(v, name, -1);
  void *data = sd_newuserdata(v, sizeof(F));
  memcpy(data, &f, sizeof(F));
  sd_newclosure(v, DirectCallFunction<F>::Dispatch, 1);
  sd_setnativeclosurename(v, -1, name);
  sd_newslot(v, -3, SDFalse);
}
} // namespace SdPlus
