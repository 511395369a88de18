#pragma once
// The engine's script error handlers: the call-stack imprint into a buffer or through the print function,
// and the override that hands every run-time error report to a host function.

#include <sdoradiv.h>

extern "C"
{
  // Reports (report text, source name or "unknown", line or -1).
  typedef void (*SDVestaErrorHandler)(const SDChar *report, const SDChar *source, int line);

  SDInteger sdvesta_printcallstack(HSDORADIVVM v, SDChar *buf, int size, bool compact);
  SDInteger sdvesta_imprint_exception_stack(HSDORADIVVM v, SDChar *buf, int size, bool compact);
  SDRESULT sdvesta_savelasterrorstack(HSDORADIVVM v);
  void sdvesta_seterrorhandlers(HSDORADIVVM v);
  void sdvesta_override_error_handler(HSDORADIVVM v, SDVestaErrorHandler handler, SDChar *buf, SDInteger bufSize);
  bool ves_sd_is_errhandler_overriden(HSDORADIVVM v);
}

// The last saved error stack (process-wide; read by tests and debuggers only).
struct SDVestaSavedErrorStack
{
  static constexpr int MAX_LEVELS = 32;
  struct Level
  {
    char funcName[64];
    char source[256];
    SDInteger line;
  };
  Level levels[MAX_LEVELS];
  int count;
};
const SDVestaSavedErrorStack &sdvesta_saved_error_stack();
