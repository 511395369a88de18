// Standard error handlers. Every fragment goes to the error function as a call of its own, so a host
// that logs each call keeps one message per line.

#include "sdstdaux.h"

#include <sdoradiv/sdvm.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace
{
// Prints the value on top of the stack, which sd_getlocal has just left there, and leaves it for
// the caller to pop. Containers and other objects are shown by type name only, so nothing nested
// is walked and a table that contains itself cannot cause a loop. An unlisted type prints nothing.
template <class Out>
void print_local(HSDORADIVVM v, Out &&pf, const SDChar *name)
{
  SDObject o;
  sd_getstackobj(v, -1, &o);
  switch (o._type)
  {
    case OT_NULL: pf("[%s] NULL\n", name); break;
    case OT_INTEGER: pf("[%s] %ld\n", name, long(o._unVal.nInteger)); break;
    case OT_FLOAT: pf("[%s] %.14g\n", name, double(o._unVal.fFloat)); break;
    case OT_BOOL: pf("[%s] %s\n", name, o._unVal.nInteger == 1 ? "true" : "false"); break;
    case OT_STRING: pf("[%s] \"%s\"\n", name, sd_objtostring(&o)); break;
    case OT_TABLE: pf("[%s] TABLE\n", name); break;
    case OT_ARRAY: pf("[%s] ARRAY\n", name); break;
    case OT_CLOSURE: pf("[%s] CLOSURE\n", name); break;
    case OT_NATIVECLOSURE: pf("[%s] NATIVECLOSURE\n", name); break;
    case OT_GENERATOR: pf("[%s] GENERATOR\n", name); break;
    case OT_USERDATA: pf("[%s] USERDATA\n", name); break;
    case OT_THREAD: pf("[%s] THREAD\n", name); break;
    case OT_CLASS: pf("[%s] CLASS\n", name); break;
    case OT_INSTANCE: pf("[%s] INSTANCE\n", name); break;
    case OT_WEAKREF: pf("[%s] WEAKREF\n", name); break;
    case OT_USERPOINTER: pf("[%s] USERPOINTER\n", name); break;
    default: break;
  }
}

// Stays silent when the host has set no error function. A null source or description becomes an
// empty string, as passing null to %s is undefined.
void compile_error_printer(HSDORADIVVM v, const SDChar *desc, const SDChar *source, SDInteger line, SDInteger column,
  const SDChar *)
{
  if (SDPRINTFUNCTION pf = sd_geterrorfunc(v))
    pf(v, "%s line = (%d) column = (%d) : error %s\n", source ? source : "", int(line), int(column), desc ? desc : "");
}

// Runs as a native closure, so slot 1 is the receiver and slot 2 the thrown value. Only a string
// is shown as the message; any other thrown value is reported as unknown.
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

// The listing, fragment by fragment, through out(fmt, ...).
template <class Out>
static void list_callstack(HSDORADIVVM v, Out &&out)
{
  // Out is called once per fragment. It binds by reference, so a DynText passed in keeps its
  // growing buffer between calls instead of filling a copy.
  out("\nCALLSTACK\n");
  SDStackInfos si;
  for (SDInteger level = 1; SD_SUCCEEDED(sd_stackinfos(v, level, &si)); level++)
    out("*FUNCTION [%s()] %s line [%d]\n", si.funcname ? si.funcname : "unknown", si.source ? si.source : "unknown",
      int(si.line));
  out("\nLOCALS\n");
  // At most ten frames, levels 0 to 9, have their locals listed. In a frame idx counts up until
  // sd_getlocal returns null, and in that case there is no value to pop.
  for (SDUnsignedInteger level = 0; level < 10; level++)
    for (SDUnsignedInteger idx = 0;; idx++)
    {
      const SDChar *name = sd_getlocal(v, level, idx);
      if (!name)
        break;
      print_local(v, out, name);
      sd_pop(v, 1);
    }
}

namespace
{
// Appends formatted text, growing the C-heap buffer in steps of 128 bytes; a failed growth drops the fragment.
struct DynText
{
  SDChar *buf = nullptr;
  SDChar *pos = nullptr;
  size_t size = 0;

  int operator()(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
  {
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (len < 0)
      return 0;
    size_t room = size - size_t(pos - buf);
    // Equality also grows, because the terminating zero needs a byte. With size 128 and 120 used,
    // room is 8; a fragment of 20 gives grow = 12 / 128 * 128 + 128 = 128, and room becomes 136.
    if (size_t(len) >= room)
    {
      size_t grow = (size_t(len) - room) / 128 * 128 + 128;
      SDChar *nb = (SDChar *)realloc(buf, size + grow);
      if (!nb)
        return 0;
      // The write position is carried over as an offset, since realloc may have moved the text.
      pos = nb + (pos - buf);
      buf = nb;
      size += grow;
      room += grow;
    }
    // The first vsnprintf used up the argument list, so it is started again for the real write.
    va_start(ap, fmt);
    int n = vsnprintf(pos, room, fmt, ap);
    va_end(ap);
    pos += n;
    return n;
  }
};
} // namespace

extern "C" void sdstd_printcallstack(HSDORADIVVM v)
{
  SDPRINTFUNCTION pf = sd_geterrorfunc(v);
  if (!pf)
    return;
  list_callstack(v, [&](const char *fmt, auto... a) { pf(v, fmt, a...); });
}

extern "C" SDChar *sdstd_getcallstack(HSDORADIVVM v)
{
  DynText t;
  t.buf = (SDChar *)malloc(128);
  if (!t.buf)
    return nullptr;
  t.pos = t.buf;
  t.size = 128;
  // Makes the result a valid empty string even if no fragment is ever added.
  t.buf[0] = 0;
  list_callstack(v, t);
  return t.buf;
}

extern "C" SDInteger sdstd_pushcallstack(HSDORADIVVM v)
{
  if (SDChar *text = sdstd_getcallstack(v))
  {
    // The text is freed right after the push, so the VM must hold its own copy by then.
    sd_pushstring(v, text, -1);
    free(text);
  }
  else
    sd_pushnull(v);
  return 1;
}

// Formats into the VM's scratch pad, first with 256 bytes. A text of 300 characters does not fit,
// so limit becomes 301 and the second pass succeeds. The list is restarted in each pass because
// vsnprintf consumes it.
extern "C" SDRESULT sdstd_throwerrorf(HSDORADIVVM v, const SDChar *fmt, ...)
{
  SDInteger limit = 256;
  for (;;)
  {
    SDChar *buf = sd_getscratchpad(v, limit);
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(buf, size_t(limit), fmt, ap);
    va_end(ap);
    if (len < 0)
      return sd_throwerror(v, "@failed to generate formatted error message");
    if (len < limit)
      return sd_throwerror(v, buf);
    limit = len + 1;
  }
}

extern "C" void sdstd_seterrorhandlers(HSDORADIVVM v)
{
  sd_setcompilererrorhandler(v, compile_error_printer);
  // The new closure is left on the stack, where sd_seterrorhandler picks it up; the two calls must
  // stay together.
  sd_newclosure(v, runtime_error_printer, 0);
  sd_seterrorhandler(v);
}
