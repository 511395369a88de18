// The facade of the calling thread's script machine.

#include <sdplus/sdoradivObject.h>
#include <sdplus/sdoradivVM.h>
#include <sdstdlib/sdstdaux.h>
#include <sdstdlib/sdstdlib.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

SdoradivError::SdoradivError() : VestaException(1, nullptr), description(nullptr)
{
  const SDChar *text = nullptr;
  if (HSDORADIVVM v = SdoradivVM::_VM)
  {
    // the string stays on the stack, and as the last error, so the text outlives this call
    sd_getlasterror(v);
    if (sd_gettype(v, -1) != OT_STRING || SD_FAILED(sd_getstring(v, -1, &text)))
      text = nullptr;
  }
  if (!text)
    text = "unknown error";
  excDesc = text;
  description = text;
}

void SdoradivVM::Init(unsigned flags)
{
  // a second Init on this thread closes the machine it had, so its handles and memory do not leak
  if (_VM)
    Shutdown(true);
  _VM = sd_open(1024);
  if (!_VM)
    return;
  sd_setprintfunc(_VM, PrintFunc, PrintFunc);
  sd_pushroottable(_VM);
  if (!(flags & NO_STD_LIBS))
  {
    sdstd_register_mathlib(_VM);
    sdstd_register_stringlib(_VM);
  }
  sdstd_seterrorhandlers(_VM);
  _root = new SdoradivObject();
  _root->AttachToStackObject(-1);
  _nativeClassesTable = new SdoradivObject();
  sd_newtable(_VM);
  _nativeClassesTable->AttachToStackObject(-1);
  sd_pop(_VM, 1);
  sd_pop(_VM, 1);
}

void SdoradivVM::Shutdown(bool)
{
  if (!_VM)
    return;
  sd_pushnull(_VM);
  sd_setroottable(_VM);
  delete _root;
  _root = nullptr;
  delete _nativeClassesTable;
  _nativeClassesTable = nullptr;
  HSDORADIVVM v = _VM;
  _VM = nullptr;
  sd_close(v);
}

void SdoradivVM::Cleanup()
{
  if (!_VM)
    return;
  sd_pushnull(_VM);
  sd_setroottable(_VM);
}

void SdoradivVM::PrintFunc(HSDORADIVVM, const SDChar *fmt, ...)
{
  // one buffer per thread: machines run on several threads and each prints on its own
  static thread_local SDChar buf[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  puts(buf);
}

void SdoradivVM::PushRootTable()
{
  if (_VM)
    sd_pushroottable(_VM);
}

bool SdoradivVM::CompileBuffer(const SDChar *s, SdoradivObject &out, const SDChar *sourcename)
{
  if (!_VM || !s)
    return false;
  if (SD_FAILED(sd_compilebuffer(_VM, s, SDInteger(strlen(s)), sourcename, SDTrue, nullptr)))
    return false;
  out.AttachToStackObject(-1);
  sd_pop(_VM, 1);
  return true;
}

bool SdoradivVM::RunScript(const SdoradivObject &closure, SdoradivObject &result, const SdoradivObject *thisObj)
{
  if (!_VM)
    return false;
  sd_pushobject(_VM, closure.GetObjectHandle());
  if (thisObj)
    sd_pushobject(_VM, thisObj->GetObjectHandle());
  else
    sd_pushroottable(_VM);
  if (SD_FAILED(sd_call(_VM, 1, SDTrue, SDTrue)))
  {
    sd_pop(_VM, 1);
    return false;
  }
  result.AttachToStackObject(-1);
  sd_pop(_VM, 2);
  return true;
}

namespace
{
SdoradivObject take_top(HSDORADIVVM v)
{
  SdoradivObject ret;
  ret.AttachToStackObject(-1);
  sd_pop(v, 1);
  return ret;
}

// Makes the named closure and stores it in the object on top of the stack, which stays there. A mask that
// is too long throws with the stack as the caller had it (less the `pushed` values it pushed itself).
SdoradivObject named_function(HSDORADIVVM v, SDFUNCTION func, const SDChar *name, const SDChar *typeMask, int pushed)
{
  SDInteger top = sd_gettop(v) - pushed;
  SdoradivObject ret;
  sd_pushstring(v, name, -1);
  sd_newclosure(v, func, 0);
  ret.AttachToStackObject(-1);
  if (!typeMask)
    sd_setparamscheck(v, -99999, "t|y|x");
  else if (typeMask[0] != '*')
  {
    SDChar mask[64];
    int n = snprintf(mask, sizeof(mask), "t|y|x%s", typeMask);
    if (n < 0 || n > 63)
    {
      sd_settop(v, top);
      throw SdoradivError("CreateFunction: typeMask string too long.");
    }
    sd_setparamscheck(v, -99999, mask);
  }
  sd_setnativeclosurename(v, -1, name);
  sd_newslot(v, -3, SDFalse);
  return ret;
}
} // namespace

SdoradivObject SdoradivVM::CreateTable()
{
  sd_newtable(_VM);
  return take_top(_VM);
}

SdoradivObject SdoradivVM::CreateArray(int size)
{
  sd_newarray(_VM, size);
  return take_top(_VM);
}

SdoradivObject SdoradivVM::CreateUserData(int size)
{
  sd_newuserdata(_VM, SDUnsignedInteger(size));
  return take_top(_VM);
}

SdoradivObject SdoradivVM::CreateFunction(SDFUNCTION func)
{
  sd_newclosure(_VM, func, 0);
  return take_top(_VM);
}

SdoradivObject SdoradivVM::CreateInstance(const SdoradivObject &cls)
{
  SDInteger top = sd_gettop(_VM);
  sd_pushobject(_VM, cls.GetObjectHandle());
  if (SD_FAILED(sd_createinstance(_VM, -1)))
  {
    sd_settop(_VM, top);
    throw SdoradivError();
  }
  SdoradivObject ret;
  ret.AttachToStackObject(-1);
  sd_pop(_VM, 2);
  return ret;
}

SdoradivObject SdoradivVM::CreateFunction(SDFUNCTION func, const SDChar *name, const SDChar *typeMask)
{
  return named_function(_VM, func, name, typeMask, 0);
}

SdoradivObject SdoradivVM::CreateFunctionGlobal(SDFUNCTION func, const SDChar *name, const SDChar *typeMask)
{
  sd_pushroottable(_VM);
  SdoradivObject ret = named_function(_VM, func, name, typeMask, 1);
  sd_pop(_VM, 1);
  return ret;
}

SdoradivObject SdoradivVM::CreateFunction(const SdoradivObject &target, SDFUNCTION func, const SDChar *name,
  const SDChar *typeMask)
{
  sd_pushobject(_VM, target.GetObjectHandle());
  SdoradivObject ret = named_function(_VM, func, name, typeMask, 1);
  sd_pop(_VM, 1);
  return ret;
}
