// Counted handles on script values; every member works through the calling thread's machine and leaves
// the stack as it found it, unless it says otherwise.

#include <sdplus/sdoradivObject.h>
#include <sdplus/sdoradivVM.h>
#include <sdplus/sdplus.h>
#include <sdstdlib/sdstdstream.h>

#include <string.h>

// Reads the thread-local pointer anew at each use. It is null while the thread has no open
// machine, so members test it before they touch the stack.
#define VM SdoradivVM::_VM

namespace
{
// These overloads let the slot templates below serve integer, text and handle keys with the same
// code; each pushes exactly one value.
void push_key(HSDORADIVVM v, SDInteger key) { sd_pushinteger(v, key); }
void push_key(HSDORADIVVM v, const SDChar *key) { sd_pushstring(v, key, -1); }
void push_key(HSDORADIVVM v, const SdoradivObject &key) { sd_pushobject(v, key.GetObjectHandle()); }

SDObject null_object()
{
  SDObject o;
  // Clears the payload and the flags, so null also reads as false through raw. The type has to
  // follow, because OT_NULL is not zero.
  memset(&o, 0, sizeof(o));
  o._type = OT_NULL;
  return o;
}

// Restores the stack top on leaving.
struct TopGuard
{
  // Declare the guard before the first push. It is destroyed after the return expression has been
  // evaluated, so a result can still be read from the stack in that expression.
  explicit TopGuard(HSDORADIVVM vm) : v(vm), top(sd_gettop(vm)) {}
  ~TopGuard() { sd_settop(v, top); }
  HSDORADIVVM v;
  SDInteger top;
};
} // namespace

SdoradivObject::SdoradivObject() : _o(null_object()) {}

SdoradivObject::SdoradivObject(const SdoradivObject &o) : _o(o._o)
{
  // The record was copied bit by bit, so the new handle needs its own reference: two handles on
  // one table count as two, and destroying either leaves the other valid.
  if (VM)
    sd_addref(VM, &_o);
}

SdoradivObject::SdoradivObject(const SDObject &o) : _o(o)
{
  // The caller's own reference, if it has one, is untouched and remains the caller's to release.
  if (VM)
    sd_addref(VM, &_o);
}

SdoradivObject::~SdoradivObject() { Reset(); }

void SdoradivObject::Reset()
{
  // The handle becomes null before the old value is released. The release may run a hook, and code
  // reached from there must not find a value in this handle that is being destroyed.
  SDObject old = _o;
  _o = null_object();
  if (VM)
    sd_release(VM, &old);
}

void SdoradivObject::store(const SDObject &o)
{
  // Copied first because o may be this handle's own record. Taking the new reference before
  // dropping the old one makes self-assignment work: a count of 1 goes to 2 and back to 1, while
  // the reverse order would reach 0 and free the object.
  SDObject n = o;
  if (VM)
  {
    sd_addref(VM, &n);
    sd_release(VM, &_o);
  }
  _o = n;
}

SdoradivObject &SdoradivObject::operator=(const SdoradivObject &o)
{
  store(o._o);
  return *this;
}

SdoradivObject &SdoradivObject::operator=(int n)
{
  if (!VM)
    return *this;
  // Passes through the stack so that the machine builds the integer record; the pop is fine
  // because the handle has its own copy by then.
  sd_pushinteger(VM, n);
  AttachToStackObject(-1);
  sd_pop(VM, 1);
  return *this;
}

void SdoradivObject::AttachToStackObject(int idx)
{
  // Starts as null, so an index that yields nothing leaves the handle null instead of keeping its
  // former value.
  SDObject o = null_object();
  if (VM)
    sd_getstackobj(VM, idx, &o);
  store(o);
}

SdoradivObject SdoradivObject::Clone() const
{
  SdoradivObject ret;
  // Other types give a null handle, not a second handle on the same object.
  if (!VM || (_o._type != OT_TABLE && _o._type != OT_ARRAY))
    return ret;
  TopGuard g(VM);
  sd_pushobject(VM, _o);
  // The copy lands above the original. The returned handle takes its reference before the guard
  // drops both from the stack.
  if (SD_SUCCEEDED(sd_clone(VM, -1)))
    ret.AttachToStackObject(-1);
  return ret;
}

const SDChar *SdoradivObject::ToString() const { return _o._type == OT_STRING ? sd_objtostring(&_o) : nullptr; }

SDInteger SdoradivObject::ToInteger() const
{
  if (_o._type == OT_INTEGER)
    return _o._unVal.nInteger;
  // Types that are not numeric, bool included, give 0: a held true is not turned into 1.
  if (_o._type == OT_FLOAT)
    return sd_objtointeger(&_o);
  return 0;
}

SDFloat SdoradivObject::ToFloat() const
{
  if (_o._type == OT_FLOAT)
    return _o._unVal.fFloat;
  if (_o._type == OT_INTEGER)
    return SDFloat(_o._unVal.nInteger);
  return 0.0f;
}

bool SdoradivObject::ToBool() const
{
  // Floats cannot use the raw test: negative zero has its sign bit set and would count as true.
  // The comparison with itself fails only for NaN, which therefore counts as false.
  if (_o._type == OT_FLOAT)
    return _o._unVal.fFloat != 0.0f && _o._unVal.fFloat == _o._unVal.fFloat;
  // For the other types any set bit means true, so a held object is true even when it is an empty
  // table.
  return _o._unVal.raw != 0;
}

bool SdoradivObject::GetTypeTag(SDUserPointer *typeTag) const { return SD_SUCCEEDED(sd_getobjtypetag(&_o, typeTag)); }

int SdoradivObject::Len() const
{
  if (!VM || (_o._type != OT_ARRAY && _o._type != OT_TABLE && _o._type != OT_STRING))
    return 0;
  TopGuard g(VM);
  sd_pushobject(VM, _o);
  return int(sd_getsize(VM, -1));
}

// Slot writes

template <class K, class F>
bool SdoradivObject::setSlot(const K &key, F pushValue)
{
  // The stack holds object, key and value at -3, -2 and -1. pushValue must push exactly one value,
  // or -3 would no longer name the object.
  if (!VM)
    return false;
  TopGuard g(VM);
  sd_pushobject(VM, _o);
  push_key(VM, key);
  pushValue(VM);
  return SD_SUCCEEDED(sd_rawset(VM, -3));
}

bool SdoradivObject::SetValue(SDInteger key, const SdoradivObject &val)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushobject(v, val._o); });
}
bool SdoradivObject::SetValue(const SDChar *key, const SdoradivObject &val)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushobject(v, val._o); });
}
bool SdoradivObject::SetValue(const SdoradivObject &key, const SdoradivObject &val)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushobject(v, val._o); });
}
bool SdoradivObject::SetValue(SDInteger key, int n)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushinteger(v, n); });
}
bool SdoradivObject::SetValue(const SDChar *key, int n)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushinteger(v, n); });
}
bool SdoradivObject::SetValue(SDInteger key, SDInteger n)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushinteger(v, n); });
}
bool SdoradivObject::SetValue(const SDChar *key, SDInteger n)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushinteger(v, n); });
}
bool SdoradivObject::SetValue(SDInteger key, float f)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushfloat(v, f); });
}
bool SdoradivObject::SetValue(const SDChar *key, float f)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushfloat(v, f); });
}
bool SdoradivObject::SetValue(SDInteger key, const SDChar *s)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushstring(v, s, -1); });
}
bool SdoradivObject::SetValue(const SDChar *key, const SDChar *s)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushstring(v, s, -1); });
}
// Without an overload of its own a bool would be promoted to int, and the slot would hold 1
// instead of true.
bool SdoradivObject::SetValue(SDInteger key, bool b)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushbool(v, b); });
}
bool SdoradivObject::SetValue(const SDChar *key, bool b)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushbool(v, b); });
}
// Use this name for addresses: a void pointer given to SetValue converts to bool, and the slot
// would hold true.
bool SdoradivObject::SetUserPointer(SDInteger key, SDUserPointer p)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushuserpointer(v, p); });
}
bool SdoradivObject::SetUserPointer(const SDChar *key, SDUserPointer p)
{
  return setSlot(key, [&](HSDORADIVVM v) { sd_pushuserpointer(v, p); });
}

bool SdoradivObject::NewUserData(const SDChar *key, int size, SDUserPointer *typeTag)
{
  return setSlot(key, [&](HSDORADIVVM v) {
    sd_newuserdata(v, SDUnsignedInteger(size));
    // The tag is the address of the caller's variable, not its content, so that variable must stay
    // in place for as long as tags are compared with it.
    if (typeTag)
      sd_settypetag(v, -1, SDUserPointer(typeTag));
  });
}

bool SdoradivObject::NewBlob(SDInteger key, int size)
{
  return setSlot(key, [&](HSDORADIVVM v) {
    // A failed creation pushes null in the blob's place, which keeps the one-value rule of
    // setSlot.
    if (!sdstd_createblob(v, size))
      sd_pushnull(v);
  });
}
bool SdoradivObject::NewBlob(const SDChar *key, int size)
{
  return setSlot(key, [&](HSDORADIVVM v) {
    if (!sdstd_createblob(v, size))
      sd_pushnull(v);
  });
}

// Slot reads

template <class K>
bool SdoradivObject::pushGet(const K &key, bool raw) const
{
  // Neither tests the machine nor restores the stack, so callers do both. On success the value is
  // at -1 and the object at -2.
  sd_pushobject(VM, _o);
  push_key(VM, key);
  return SD_SUCCEEDED(raw ? sd_rawget(VM, -2) : sd_get(VM, -2));
}

SdoradivObject SdoradivObject::GetValue(SDInteger key) const
{
  SdoradivObject ret;
  if (!VM)
    return ret;
  TopGuard g(VM);
  if (pushGet(key, false))
    ret.AttachToStackObject(-1);
  return ret;
}
SdoradivObject SdoradivObject::GetValue(const SDChar *key) const
{
  SdoradivObject ret;
  if (!VM)
    return ret;
  TopGuard g(VM);
  if (pushGet(key, false))
    ret.AttachToStackObject(-1);
  return ret;
}

// Forms a whole function body, return included. The default is returned when there is no machine
// or the lookup fails. The reader may contain several statements, but a comma outside parentheses
// would split the macro argument.
#define READ_SLOT(key, def, type, reader)  \
  type out = def;                          \
  if (!VM)                                 \
    return out;                            \
  TopGuard g(VM);                          \
  if (pushGet(key, false))                 \
  {                                        \
    reader;                                \
  }                                        \
  return out;

SDInteger SdoradivObject::GetInt(SDInteger key) const
{
  READ_SLOT(key, 0, SDInteger, sd_getinteger(VM, -1, &out))
}
SDInteger SdoradivObject::GetInt(const SDChar *key, SDInteger def) const
{
  READ_SLOT(key, def, SDInteger, sd_getinteger(VM, -1, &out))
}
SDFloat SdoradivObject::GetFloat(SDInteger key) const { READ_SLOT(key, 0.0f, SDFloat, sd_getfloat(VM, -1, &out)) }
SDFloat SdoradivObject::GetFloat(const SDChar *key, SDFloat def) const
{
  READ_SLOT(key, def, SDFloat, sd_getfloat(VM, -1, &out))
}
const SDChar *SdoradivObject::GetString(SDInteger key) const
{
  // The type is tested first, so a slot holding the number 5 gives null and not the text "5".
  READ_SLOT(key, nullptr, const SDChar *, if (sd_gettype(VM, -1) == OT_STRING) sd_getstring(VM, -1, &out))
}
const SDChar *SdoradivObject::GetString(const SDChar *key, const SDChar *def) const
{
  READ_SLOT(key, def, const SDChar *, if (sd_gettype(VM, -1) == OT_STRING) sd_getstring(VM, -1, &out))
}
bool SdoradivObject::GetBool(SDInteger key) const
{
  READ_SLOT(key, false, bool, SDBool b; sd_tobool(VM, -1, &b); out = b != 0)
}
bool SdoradivObject::GetBool(const SDChar *key, bool def) const
{
  // The default covers only a failed lookup. A slot that exists and holds null gives false even
  // when def is true.
  READ_SLOT(key, def, bool, SDBool b; sd_tobool(VM, -1, &b); out = b != 0)
}
SDUserPointer SdoradivObject::GetUserPointer(SDInteger key) const
{
  READ_SLOT(key, nullptr, SDUserPointer, sd_getuserpointer(VM, -1, &out))
}
SDUserPointer SdoradivObject::GetUserPointer(const SDChar *key) const
{
  READ_SLOT(key, nullptr, SDUserPointer, sd_getuserpointer(VM, -1, &out))
}

bool SdoradivObject::Exists(const SDChar *key) const
{
  if (!VM)
    return false;
  TopGuard g(VM);
  // Only the success of the lookup counts, so a slot that holds null exists.
  return pushGet(key, false);
}

bool SdoradivObject::GetUserData(const SDChar *key, SDUserPointer *data, SDUserPointer *typeTag) const
{
  if (!VM)
    return false;
  TopGuard g(VM);
  if (!pushGet(key, false))
    return false;
  sd_getuserdata(VM, -1, data, typeTag);
  return true;
}

bool SdoradivObject::RawGetUserData(const SDChar *key, SDUserPointer *data, SDUserPointer *typeTag) const
{
  if (!VM)
    return false;
  TopGuard g(VM);
  // The raw lookup finds only what the object itself stores, without running a _get metamethod.
  if (!pushGet(key, true))
    return false;
  sd_getuserdata(VM, -1, data, typeTag);
  return true;
}

bool SdoradivObject::GetBlob(SDInteger key, SDUserPointer *data, SDInteger *size) const
{
  if (!VM)
    return false;
  TopGuard g(VM);
  if (!pushGet(key, false))
    return false;
  sdstd_getblob(VM, -1, data);
  if (size)
    *size = sdstd_getblobsize(VM, -1);
  sd_reseterror(VM); // a value that is no blob is an answer here, not an error
  // True says that the slot was found; whether it holds a blob shows in *data.
  return true;
}
bool SdoradivObject::GetBlob(const SDChar *key, SDUserPointer *data, SDInteger *size) const
{
  if (!VM)
    return false;
  TopGuard g(VM);
  if (!pushGet(key, false))
    return false;
  sdstd_getblob(VM, -1, data);
  if (size)
    *size = sdstd_getblobsize(VM, -1);
  sd_reseterror(VM);
  return true;
}

bool SdoradivObject::GetSlot(SDInteger key) const
{
  if (!VM)
    return false;
  // No guard here, since the values must survive the call. From a top of 4, success ends at 6 with
  // the slot's value at -1 and the object at -2; failure ends at 5 with the object alone. The
  // caller pops accordingly.
  SDInteger top = sd_gettop(VM);
  bool ok = pushGet(key, false);
  if (!ok)
    sd_settop(VM, top + 1); // the held value stays for the caller
  return ok;
}
bool SdoradivObject::GetSlot(const SDChar *key) const
{
  if (!VM)
    return false;
  SDInteger top = sd_gettop(VM);
  bool ok = pushGet(key, false);
  if (!ok)
    sd_settop(VM, top + 1); // the held value stays for the caller
  return ok;
}
bool SdoradivObject::RawGetSlot(const SDChar *key) const
{
  if (!VM)
    return false;
  SDInteger top = sd_gettop(VM);
  bool ok = pushGet(key, true);
  if (!ok)
    sd_settop(VM, top + 1); // the held value stays for the caller
  return ok;
}

// Arrays

#define ARRAY_APPEND(pushValue)              \
  if (!VM || _o._type != OT_ARRAY)           \
    return;                                  \
  TopGuard g(VM);                            \
  sd_pushobject(VM, _o);                     \
  pushValue;                                 \
  sd_arrayappend(VM, -2);

// All the append forms do nothing when the handle holds no array. The array lies at -2 under the
// pushed element, and the guard then drops what is left of both.
void SdoradivObject::ArrayAppend(const SdoradivObject &o) { ARRAY_APPEND(sd_pushobject(VM, o._o)) }
void SdoradivObject::ArrayAppend(bool b) { ARRAY_APPEND(sd_pushbool(VM, b)) }
void SdoradivObject::ArrayAppend(int n) { ARRAY_APPEND(sd_pushinteger(VM, n)) }
void SdoradivObject::ArrayAppend(SDInteger n) { ARRAY_APPEND(sd_pushinteger(VM, n)) }
void SdoradivObject::ArrayAppend(float f) { ARRAY_APPEND(sd_pushfloat(VM, f)) }
void SdoradivObject::ArrayAppend(const SDChar *s) { ARRAY_APPEND(sd_pushstring(VM, s, -1)) }
void SdoradivObject::ArrayAppendStr(const SDChar *s) { ARRAY_APPEND(sd_pushstring(VM, s, -1)) }

bool SdoradivObject::ArrayResize(int newSize)
{
  if (!VM)
    return false;
  TopGuard g(VM);
  sd_pushobject(VM, _o);
  return SD_SUCCEEDED(sd_arrayresize(VM, -1, newSize));
}

// The amount is relative: a length of 3 with 2 gives 5, and with -1 gives 2.
bool SdoradivObject::ArrayExtend(int amount) { return ArrayResize(Len() + amount); }

bool SdoradivObject::ArrayReverse()
{
  if (!VM)
    return false;
  TopGuard g(VM);
  sd_pushobject(VM, _o);
  return SD_SUCCEEDED(sd_arrayreverse(VM, -1));
}

SdoradivObject SdoradivObject::ArrayPop(bool returnValue)
{
  SdoradivObject ret;
  if (!VM)
    return ret;
  TopGuard g(VM);
  sd_pushobject(VM, _o);
  // When no value was requested, the top of the stack is still the array, so attaching would
  // return the array itself. The element is removed in either case.
  if (SD_SUCCEEDED(sd_arraypop(VM, -1, returnValue ? SDTrue : SDFalse)) && returnValue)
    ret.AttachToStackObject(-1);
  return ret;
}

// Delegates, instances, iteration

bool SdoradivObject::SetDelegate(const SdoradivObject &o)
{
  // A null is accepted as the delegate besides a table. Instances are refused as targets although
  // their type carries the delegable bit.
  if (!VM || (o._o._type != OT_TABLE && o._o._type != OT_NULL) || (_o._type != OT_TABLE && _o._type != OT_USERDATA))
    return false;
  TopGuard g(VM);
  sd_pushobject(VM, _o);
  sd_pushobject(VM, o._o);
  return SD_SUCCEEDED(sd_setdelegate(VM, -2));
}

SdoradivObject SdoradivObject::GetDelegate()
{
  SdoradivObject ret;
  if (!VM || (_o._type != OT_TABLE && _o._type != OT_USERDATA))
    return ret;
  TopGuard g(VM);
  sd_pushobject(VM, _o);
  if (SD_SUCCEEDED(sd_getdelegate(VM, -1)))
    ret.AttachToStackObject(-1);
  return ret;
}

SDUserPointer SdoradivObject::GetInstanceUP(SDUserPointer typeTag) const
{
  if (!VM)
    return nullptr;
  TopGuard g(VM);
  SDUserPointer up = nullptr;
  sd_pushobject(VM, _o);
  if (SD_FAILED(sd_getinstanceup(VM, -1, &up, typeTag)))
  {
    // A wrong type or tag is an ordinary answer here, so the error must not stay behind as the
    // machine's last one.
    sd_reseterror(VM);
    return nullptr;
  }
  return up;
}

bool SdoradivObject::SetInstanceUP(SDUserPointer p)
{
  if (!VM || _o._type != OT_INSTANCE)
    return false;
  TopGuard g(VM);
  // Only the address is stored; this handle takes no ownership of what p points to.
  sd_pushobject(VM, _o);
  return SD_SUCCEEDED(sd_setinstanceup(VM, -1, p));
}

bool SdoradivObject::BeginIteration()
{
  if (!VM || (_o._type != OT_TABLE && _o._type != OT_ARRAY && _o._type != OT_CLASS))
    return false;
  // The container and a null iterator stay on the stack for Next. From a top of 3, this gives 5,
  // each Next rises to 7 and returns to 5, and EndIteration restores 3.
  sd_pushobject(VM, _o);
  sd_pushnull(VM);
  return true;
}

bool SdoradivObject::Next(SdoradivObject &key, SdoradivObject &value)
{
  // The container is at -2, under the iterator. False marks the end as well as a failure, and in
  // both cases EndIteration is still due.
  if (!VM || SD_FAILED(sd_next(VM, -2)))
    return false;
  key.AttachToStackObject(-2);
  value.AttachToStackObject(-1);
  // Drops the key and the value, both now held by the handles, and uncovers the iterator for the
  // next step.
  sd_pop(VM, 2);
  return true;
}

void SdoradivObject::EndIteration()
{
  // Removes the iterator and the container, so it must not be called when BeginIteration returned
  // false.
  if (VM)
    sd_pop(VM, 2);
}

const SDChar *SdoradivObject::GetTypeName(const SDChar *varName)
{
  if (!VM || !varName)
    return nullptr;
  // Room for the "_v" prefix, 255 characters and the NUL: 258 in all. A longer name is cut to its
  // first 255 characters, as it was when the variable was bound.
  SDChar key[2 + SdPlus::MAX_VAR_NAME + 1];
  SdPlus::makeVarKey(varName, key);
  TopGuard g(VM);
  // Read raw, so the lookup reaches the stored record itself and does not go through the _get
  // metamethod that serves bound variables.
  if (!pushGet(key, true))
  {
    sd_reseterror(VM);
    return nullptr;
  }
  SDUserPointer data = nullptr, tag = nullptr;
  if (sd_gettype(VM, -1) != OT_USERDATA || SD_FAILED(sd_getuserdata(VM, -1, &data, &tag)) || !data)
    return nullptr;
  return ((SdPlus::VarRef *)data)->typeName;
}
