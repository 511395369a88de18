// Reading containers and comparing values without touching the stack or the last error, and moving an
// instance to the class that replaced its own.

#include "sdclass.h"
#include "sdstate.h"
#include "sduserdata.h"
#include "sdvm.h"

#include <kernel/vestaAssert.h>

#include <string.h>

SDRESULT sd_direct_get(HSDORADIVVM v, const SDObject *obj, const SDObject *key, SDObject *out, bool raw)
{
  SDObjectPtr self(*obj), k(*key), res;
  SDObjectPtr saved = v->_lasterror;
  bool ok = v->Get(self, k, res, GETF_NO_ERROR | (raw ? GETF_RAW : 0), DONT_FALL_BACK);
  v->_lasterror = saved;
  // The container keeps the value alive; the caller gets it without a reference of its own.
  *out = ok ? static_cast<const SDObject &>(res) : SDObjectPtr();
  return ok ? SD_OK : SD_ERROR;
}

bool sd_direct_tobool(const SDObject *o) { return !SDVM::IsFalse(*o); }

bool sd_direct_cmp(HSDORADIVVM v, const SDObject *a, const SDObject *b, SDInteger *res)
{
  SDObjectType ta = sd_type(*a), tb = sd_type(*b);
  if (ta != tb && ta != OT_NULL && tb != OT_NULL && !(sd_isnumeric(*a) && sd_isnumeric(*b)))
    return false;
  SDObjectPtr saved = v->_lasterror;
  SDInteger r = 0;
  bool status = v->ObjCmp(SDObjectPtr(*a), SDObjectPtr(*b), r);
  v->_lasterror = saved;
  VES_ASSERT(status);
  if (!status)
    return false;
  *res = r;
  return true;
}

SDRESULT sd_direct_getuserdata(const SDObject *obj, SDUserPointer *p, SDUserPointer *typetag)
{
  if (sd_type(*obj) != OT_USERDATA)
    return SD_ERROR;
  *p = _userdata(*obj)->Payload();
  if (typetag)
    *typetag = _userdata(*obj)->_typetag;
  return SD_OK;
}

SDRESULT sd_direct_setinstanceclass(HSDORADIVVM v, SDObject *inst, const SDObject *cls)
{
  if (sd_type(*inst) != OT_INSTANCE || sd_type(*cls) != OT_CLASS || !_instance(*inst)->_class)
    return SD_ERROR;
  SDInstance *in = _instance(*inst);
  SDClass *oldc = in->_class, *newc = _class(*cls);
  if (oldc == newc)
    return SD_OK;
  // native data sits at the end of the block, where the old class put it
  if (oldc->_udsize != newc->_udsize)
    return SD_ERROR;
  uint64_t oldn = oldc->_defaultvalues.size(), newn = newc->_defaultvalues.size();
  uint64_t slots = oldn ? oldn : 1; // the block always holds one slot
  if (newn <= slots)
  {
    SDObjectPtr *vals = in->Values();
    for (uint64_t i = newn; i < oldn; i++)
      vals[i].Null();
    for (uint64_t i = oldn; i < newn; i++) // only slot 0 of a class without fields
      vals[i] = newc->_defaultvalues[i];
    if (!newc->_locked)
      newc->Lock();
    newc->_uiRef++;
    in->_class = newc;
    in->_delegate = newc->_members;
    SDObjectValue ov;
    ov.raw = 0;
    ov.pClass = oldc;
    __Release(OT_CLASS, ov);
    return SD_OK;
  }
  SDObjectPtr rebuilt(newc->CreateInstance());
  SDInstance *ni = _instance(rebuilt);
  for (uint64_t i = 0; i < oldn; i++)
    ni->Values()[i] = in->Values()[i];
  if (newc->_udsize)
    memcpy(ni->_userpointer, in->_userpointer, size_t(newc->_udsize));
  else
    ni->_userpointer = in->_userpointer;
  ni->_hook = in->_hook;
  in->_hook = nullptr; // the hook now belongs to the rebuilt instance alone
  if (!newc->_udsize)
    in->_userpointer = nullptr;
  SDObject old = *inst;
  *inst = rebuilt;
  inst->_flags = old._flags;
  sd_addref(v, inst);
  sd_release(v, &old);
  return SD_OK;
}
