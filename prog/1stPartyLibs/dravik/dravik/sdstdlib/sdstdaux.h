#pragma once
// The standard error handlers: compile errors and uncaught run-time errors written through the
// machine's error function, with the script call stack and its locals.

#include <sdoradiv.h>

extern "C"
{
  void sdstd_seterrorhandlers(HSDORADIVVM v);
  void sdstd_printcallstack(HSDORADIVVM v);
}
