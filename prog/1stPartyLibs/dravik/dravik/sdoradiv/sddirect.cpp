// Reading containers and comparing values without touching the stack or the last error.

#include "sdstate.h"
#include "sduserdata.h"
#include "sdvm.h"

#include <kernel/vestaAssert.h>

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
