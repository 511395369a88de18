#pragma once
// The standard error handlers: compile errors and uncaught run-time errors written through the
// machine's error function, with the script call stack and its locals.

#include <sdoradiv.h>

extern "C"
{
  void sdstd_seterrorhandlers(HSDORADIVVM v);
  void sdstd_printcallstack(HSDORADIVVM v);
  // The same listing as one string from the C heap (free it with free), or null when no buffer could be had.
  SDChar *sdstd_getcallstack(HSDORADIVVM v);
  // Pushes the listing as a string, or null; returns 1.
  SDInteger sdstd_pushcallstack(HSDORADIVVM v);
  // Raises the formatted text as the machine's error; a native function returns the result.
  SDRESULT sdstd_throwerrorf(HSDORADIVVM v, const SDChar *fmt, ...) __attribute__((format(printf, 2, 3)));
}
