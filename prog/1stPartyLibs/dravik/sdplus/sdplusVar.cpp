// Native variables behind the _get and _set metamethods of tables and bound classes, and the classes
// that wrap native objects.

#include <sdplus/sdplus.h>

#include <stdio.h>
#include <string.h>

namespace SdPlus
{
// The member of every bound class through which a view of a native member holds the object it lies in.
static const SDChar OWNER_FIELD[] = "__sdplus_owner";

void makeVarKey(const SDChar *name, SDChar (&out)[2 + MAX_VAR_NAME + 1])
{
  out[0] = '_';
  out[1] = 'v';
  size_t n = strnlen(name, MAX_VAR_NAME);
  memcpy(out + 2, name, n);
  out[2 + n] = 0;
}

VarRef *createVarRef(SdoradivObject &so, const SDChar *name)
{
  SDChar key[2 + MAX_VAR_NAME + 1];
  makeVarKey(name, key);
  SDUserPointer data = nullptr;
  if (!so.RawGetUserData(key, &data, nullptr) || !data)
  {
    if (!so.NewUserData(key, int(sizeof(VarRef))) || !so.RawGetUserData(key, &data, nullptr) || !data)
      throw SdoradivError("Could not create UserData.");
    memset(data, 0, sizeof(VarRef));
  }
  return (VarRef *)data;
}

SDUserPointer sdplus_rawgetinstanceup(HSDORADIVVM v, SDInteger idx, SDUserPointer typeTag)
{
  SDUserPointer up = nullptr;
  if (sd_gettype(v, idx) != OT_INSTANCE)
    return nullptr;
  if (SD_FAILED(sd_getinstanceup(v, idx, &up, typeTag)))
  {
    sd_reseterror(v);
    return nullptr;
  }
  return up;
}

namespace
{
// Reads the record under "_v" + key from `this`; a missing one is raised as null, which the machine takes
// for a missing slot.
SDInteger find_record(StackHandler &sa, VarRef *&vr)
{
  HSDORADIVVM v = sa.v;
  const SDChar *name = nullptr;
  if (sa.GetParamCount() < 2 || sd_gettype(v, 2) != OT_STRING || SD_FAILED(sd_getstring(v, 2, &name)))
  {
    sd_pushnull(v);
    return sd_throwobject(v);
  }
  SDChar key[2 + MAX_VAR_NAME + 1];
  makeVarKey(name, key);
  SDUserPointer data = nullptr;
  sd_push(v, 1);
  sd_pushstring(v, key, -1);
  bool found = SD_SUCCEEDED(sd_rawget(v, -2)) && sd_gettype(v, -1) == OT_USERDATA &&
               SD_SUCCEEDED(sd_getuserdata(v, -1, &data, nullptr)) && data;
  sd_settop(v, sa.top);
  if (!found)
  {
    sd_reseterror(v);
    sd_pushnull(v);
    return sd_throwobject(v);
  }
  vr = (VarRef *)data;
  return 0;
}

SDInteger raise_key_error(HSDORADIVVM v, const SDChar *fmt)
{
  const SDChar *key = "";
  if (sd_gettop(v) >= 2 && sd_gettype(v, 2) == OT_STRING)
    sd_getstring(v, 2, &key);
  SDChar buf[256];
  snprintf(buf, sizeof(buf), fmt, key);
  return sd_throwerror(v, buf);
}

// A view of a native member: the instance points into the owner's native object, so it holds the owner
// while it lives.
bool push_view(HSDORADIVVM v, VarRef *vr, void *data)
{
  if (!vr->typeName || !CreateNativeClassInstance(v, vr->typeName, data, nullptr))
    return false;
  if (sd_gettype(v, 1) == OT_INSTANCE)
  {
    SDInteger top = sd_gettop(v);
    sd_pushstring(v, OWNER_FIELD, -1);
    sd_push(v, 1);
    if (SD_FAILED(sd_rawset(v, -3)))
      sd_reseterror(v); // a class made elsewhere has no owner field: the view is as before
    sd_settop(v, top);
  }
  return true;
}
} // namespace

SDInteger getVarInfo(StackHandler &sa, VarRef *&vr) { return find_record(sa, vr); }

SDInteger getInstanceVarInfo(StackHandler &sa, VarRef *&vr, void *&data)
{
  data = nullptr;
  SDInteger res = find_record(sa, vr);
  if (SD_FAILED(res))
    return res;
  if (vr->access & (VAR_ACCESS_CONSTANT | VAR_ACCESS_STATIC))
  {
    data = vr->offsetOrAddrOrConst;
    return 0;
  }
  // the offset is only meaningful inside an object of the class that owns the variable
  SDUserPointer up = sdplus_rawgetinstanceup(sa.v, 1, vr->instanceType);
  if (!up)
    return SD_ERROR;
  data = (char *)up + (uintptr_t)vr->offsetOrAddrOrConst;
  return 0;
}

SDInteger getVar(StackHandler &sa, VarRef *vr, void *data)
{
  HSDORADIVVM v = sa.v;
  const bool constant = (vr->access & VAR_ACCESS_CONSTANT) != 0;
  const uint64_t raw = (uint64_t)(uintptr_t)vr->offsetOrAddrOrConst;
  switch (vr->type)
  {
    case VAR_TYPE_INT:
      if (constant)
        sd_pushinteger(v, SDInteger(int32_t(uint32_t(raw))));
      else if (!data)
        return SD_ERROR;
      else
        sd_pushinteger(v, *(const int32_t *)data);
      return 1;
    case VAR_TYPE_FLOAT:
      if (constant)
      {
        uint32_t bits = uint32_t(raw);
        float f;
        memcpy(&f, &bits, sizeof(f));
        sd_pushfloat(v, f);
      }
      else if (!data)
        return SD_ERROR;
      else
        sd_pushfloat(v, *(const float *)data);
      return 1;
    case VAR_TYPE_BOOL:
      if (constant)
        sd_pushbool(v, (raw & 0xFF) != 0);
      else if (!data)
        return SD_ERROR;
      else
        sd_pushbool(v, *(const unsigned char *)data != 0);
      return 1;
    case VAR_TYPE_CONST_STRING:
      if (!constant)
        return sd_throwerror(v, "getVar(): Invalid type+access: 'const SDChar *' without VAR_ACCESS_CONSTANT");
      sd_pushstring(v, (const SDChar *)vr->offsetOrAddrOrConst, -1);
      return 1;
    case VAR_TYPE_STRING:
      if (constant)
        return sd_throwerror(v,
          "getVar(): Invalid type+access: 'ScriptStringVarBase' with VAR_ACCESS_CONSTANT (use VAR_ACCESS_READ_ONLY instead)");
      if (!data)
        return SD_ERROR;
      {
        const ScriptStringVarBase *s = (const ScriptStringVarBase *)data;
        sd_pushstring(v, s->s, SDInteger(strnlen(s->s, s->maxLength)));
      }
      return 1;
    case VAR_TYPE_USER_POINTER:
      // the pointer the variable holds, never the variable's own address
      if (constant)
        sd_pushuserpointer(v, vr->offsetOrAddrOrConst);
      else if (!data)
        return SD_ERROR;
      else
        sd_pushuserpointer(v, *(SDUserPointer *)data);
      return 1;
    case VAR_TYPE_INSTANCE:
      if (!push_view(v, vr, data))
      {
        SDChar buf[256];
        snprintf(buf, sizeof(buf), "getVar(): Could not create instance: %s", vr->typeName ? vr->typeName : "");
        return sd_throwerror(v, buf);
      }
      return 1;
    default: return SD_ERROR;
  }
}

SDInteger setVar(StackHandler &sa, VarRef *vr, void *data)
{
  HSDORADIVVM v = sa.v;
  if (vr->access & (VAR_ACCESS_READ_ONLY | VAR_ACCESS_CONSTANT))
    return raise_key_error(v, "setVar(): Cannot write to constant: %s");
  const bool hasValue = sa.GetParamCount() >= 3;
  switch (vr->type)
  {
    case VAR_TYPE_INT:
    {
      if (!data)
        return SD_ERROR;
      SDInteger n = 0;
      if (!hasValue || SD_FAILED(sd_getinteger(v, 3, &n)))
        n = 0;
      int32_t stored = int32_t(uint32_t(uint64_t(n)));
      *(int32_t *)data = stored;
      sd_pushinteger(v, stored);
      return 1;
    }
    case VAR_TYPE_FLOAT:
    {
      if (!data)
        return SD_ERROR;
      SDFloat f = 0.0f;
      if (!hasValue || SD_FAILED(sd_getfloat(v, 3, &f)))
        f = 0.0f;
      *(float *)data = f;
      sd_pushfloat(v, f);
      return 1;
    }
    case VAR_TYPE_BOOL:
    {
      if (!data)
        return SD_ERROR;
      SDBool b = SDFalse;
      if (!hasValue || SD_FAILED(sd_getbool(v, 3, &b)))
        b = SDFalse;
      *(unsigned char *)data = b ? 1 : 0;
      sd_pushbool(v, b);
      return 1;
    }
    case VAR_TYPE_CONST_STRING: return SD_ERROR;
    case VAR_TYPE_STRING:
    {
      const SDChar *s = nullptr;
      if (!data || !hasValue || sd_gettype(v, 3) != OT_STRING || SD_FAILED(sd_getstring(v, 3, &s)))
        return SD_ERROR;
      ScriptStringVarBase *dst = (ScriptStringVarBase *)data;
      size_t n = strnlen(s, dst->maxLength);
      memcpy(dst->s, s, n);
      dst->s[n] = 0;
      sd_pushstring(v, dst->s, SDInteger(n));
      return 1;
    }
    case VAR_TYPE_USER_POINTER: return raise_key_error(v, "setVar(): Cannot write to an SDUserPointer: %s");
    case VAR_TYPE_INSTANCE:
    {
      SDUserPointer src = hasValue ? sdplus_rawgetinstanceup(v, 3, vr->varType) : nullptr;
      if (!src || !data || !vr->copyFunc)
        return sd_throwerror(v, "INSTANCE type assignment mismatch");
      vr->copyFunc(data, src);
      return 0;
    }
    default: return SD_ERROR;
  }
}

SDInteger getVarFunc(HSDORADIVVM v)
{
  StackHandler sa(v);
  if (sa.GetParamCount() < 1 || sd_gettype(v, 1) != OT_TABLE)
    return SD_ERROR;
  VarRef *vr = nullptr;
  SDInteger res = getVarInfo(sa, vr);
  if (SD_FAILED(res))
    return res;
  return getVar(sa, vr, vr->offsetOrAddrOrConst);
}

SDInteger setVarFunc(HSDORADIVVM v)
{
  StackHandler sa(v);
  if (sa.GetParamCount() < 1 || sd_gettype(v, 1) != OT_TABLE)
    return SD_ERROR;
  VarRef *vr = nullptr;
  SDInteger res = getVarInfo(sa, vr);
  if (SD_FAILED(res))
    return res;
  return setVar(sa, vr, vr->offsetOrAddrOrConst);
}

SDInteger getInstanceVarFunc(HSDORADIVVM v)
{
  StackHandler sa(v);
  if (sa.GetParamCount() < 1 || sd_gettype(v, 1) != OT_INSTANCE)
    return SD_ERROR;
  VarRef *vr = nullptr;
  void *data = nullptr;
  SDInteger res = getInstanceVarInfo(sa, vr, data);
  if (SD_FAILED(res))
    return res;
  return getVar(sa, vr, data);
}

SDInteger setInstanceVarFunc(HSDORADIVVM v)
{
  StackHandler sa(v);
  if (sa.GetParamCount() < 1 || sd_gettype(v, 1) != OT_INSTANCE)
    return SD_ERROR;
  VarRef *vr = nullptr;
  void *data = nullptr;
  SDInteger res = getInstanceVarInfo(sa, vr, data);
  if (SD_FAILED(res))
    return res;
  return setVar(sa, vr, data);
}

bool CreateClass(HSDORADIVVM v, SdoradivObject &newClass, SDUserPointer classType, const SDChar *name,
  const SDChar *baseName)
{
  SDInteger top = sd_gettop(v);
  sd_pushroottable(v);
  sd_pushstring(v, name, -1);
  bool hasBase = false;
  if (baseName)
  {
    sd_pushstring(v, baseName, -1);
    if (SD_FAILED(sd_get(v, -3)))
    {
      sd_settop(v, top);
      return false;
    }
    hasBase = true;
  }
  if (SD_FAILED(sd_newclass(v, hasBase ? SDTrue : SDFalse)))
  {
    sd_settop(v, top);
    return false;
  }
  newClass.AttachToStackObject(-1);
  sd_settypetag(v, -1, classType);
  if (!hasBase)
  {
    // a derived class inherits the field from its base
    sd_pushstring(v, OWNER_FIELD, -1);
    sd_pushnull(v);
    sd_newslot(v, -3, SDFalse);
  }
  sd_newslot(v, -3, SDFalse);
  sd_settop(v, top);
  return true;
}

bool CreateNativeClassInstance(HSDORADIVVM v, const SDChar *className, SDUserPointer ud, SDRELEASEHOOK hook)
{
  SDInteger top = sd_gettop(v);
  sd_pushroottable(v);
  sd_pushstring(v, className, -1);
  if (SD_FAILED(sd_rawget(v, -2)) || SD_FAILED(sd_createinstance(v, -1)))
  {
    sd_settop(v, top);
    return false;
  }
  sd_remove(v, -2);
  sd_remove(v, -2);
  if (SD_FAILED(sd_setinstanceup(v, -1, ud)))
  {
    sd_settop(v, top);
    return false;
  }
  sd_setreleasehook(v, -1, hook);
  return true;
}
} // namespace SdPlus
