// Standard error handlers. Every fragment goes to the error function as a call of its own, so a host
// that logs each call keeps one message per line.

#include "sdstdaux.h"

#include <sdoradiv/sdvm.h>

namespace
{
void print_local(HSDORADIVVM v, SDPRINTFUNCTION pf, const SDChar *name)
{
  SDObject o;
  sd_getstackobj(v, -1, &o);
  switch (o._type)
  {
    case OT_NULL: pf(v, "[%s] NULL\n", name); break;
    case OT_INTEGER: pf(v, "[%s] %ld\n", name, long(o._unVal.nInteger)); break;
    case OT_FLOAT: pf(v, "[%s] %.14g\n", name, double(o._unVal.fFloat)); break;
    case OT_BOOL: pf(v, "[%s] %s\n", name, o._unVal.nInteger == 1 ? "true" : "false"); break;
    case OT_STRING: pf(v, "[%s] \"%s\"\n", name, sd_objtostring(&o)); break;
    case OT_TABLE: pf(v, "[%s] TABLE\n", name); break;
    case OT_ARRAY: pf(v, "[%s] ARRAY\n", name); break;
    case OT_CLOSURE: pf(v, "[%s] CLOSURE\n", name); break;
    case OT_NATIVECLOSURE: pf(v, "[%s] NATIVECLOSURE\n", name); break;
    case OT_GENERATOR: pf(v, "[%s] GENERATOR\n", name); break;
    case OT_USERDATA: pf(v, "[%s] USERDATA\n", name); break;
    case OT_THREAD: pf(v, "[%s] THREAD\n", name); break;
    case OT_CLASS: pf(v, "[%s] CLASS\n", name); break;
    case OT_INSTANCE: pf(v, "[%s] INSTANCE\n", name); break;
    case OT_WEAKREF: pf(v, "[%s] WEAKREF\n", name); break;
    case OT_USERPOINTER: pf(v, "[%s] USERPOINTER\n", name); break;
    default: break;
  }
}

void compile_error_printer(HSDORADIVVM v, const SDChar *desc, const SDChar *source, SDInteger line, SDInteger column,
  const SDChar *)
{
  if (SDPRINTFUNCTION pf = sd_geterrorfunc(v))
    pf(v, "%s line = (%d) column = (%d) : error %s\n", source ? source : "", int(line), int(column), desc ? desc : "");
}

SDInteger runtime_error_printer(HSDORADIVVM v)
{
  SDPRINTFUNCTION pf = sd_geterrorfunc(v);
  if (!pf || sd_gettop(v) < 1)
    return 0;
  const SDChar *err = nullptr;
  if (sd_gettop(v) >= 2 && sd_gettype(v, 2) == OT_STRING && SD_SUCCEEDED(sd_getstring(v, 2, &err)))
    pf(v, "\nAN ERROR HAS OCCURRED [%s]\n", err);
  else
    pf(v, "\nAN ERROR HAS OCCURRED [unknown]\n");
  sdstd_printcallstack(v);
  return 0;
}
} // namespace

extern "C" void sdstd_printcallstack(HSDORADIVVM v)
{
  SDPRINTFUNCTION pf = sd_geterrorfunc(v);
  if (!pf)
    return;
  pf(v, "\nCALLSTACK\n");
  SDStackInfos si;
  for (SDInteger level = 1; SD_SUCCEEDED(sd_stackinfos(v, level, &si)); level++)
    pf(v, "*FUNCTION [%s()] %s line [%d]\n", si.funcname ? si.funcname : "unknown", si.source ? si.source : "unknown",
      int(si.line));
  pf(v, "\nLOCALS\n");
  for (SDUnsignedInteger level = 0; level < 10; level++)
    for (SDUnsignedInteger idx = 0;; idx++)
    {
      const SDChar *name = sd_getlocal(v, level, idx);
      if (!name)
        break;
      print_local(v, pf, name);
      sd_pop(v, 1);
    }
}

extern "C" void sdstd_seterrorhandlers(HSDORADIVVM v)
{
  sd_setcompilererrorhandler(v, compile_error_printer);
  sd_newclosure(v, runtime_error_printer, 0);
  sd_seterrorhandler(v);
}
